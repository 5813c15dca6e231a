// Diagnostics: collecting them, and their text as compilers print it.
#include "diagnostics.h"

namespace tovu::dts {

std::string Diagnostic::text() const {
    static const char *const kSeverity[] = {"error", "warning", "note"};
    std::string out;
    if (!file.empty()) {
        out += file;
        if (line > 0) out += ':' + std::to_string(line) + ':' + std::to_string(column);
        out += ": ";
    }
    // Indexed by the enum's value, so kSeverity must keep the order of Severity.
    out += kSeverity[static_cast<int>(severity)];
    out += ": ";
    out += message;
    if (!rule.empty()) out += " [-W" + rule + "]";
    out += '\n';
    if (line > 0 && !source_line.empty()) {
        out += source_line;
        out += '\n';
        // Tabs stay tabs, so the caret stands under the column however the
        // terminal expands them.
        for (int i = 0; i + 1 < column && static_cast<std::size_t>(i) < source_line.size(); ++i)
            out += source_line[static_cast<std::size_t>(i)] == '\t' ? '\t' : ' ';
        // Columns count from 1: column 5 puts four characters before the caret. Past the end of
        // the line, the padding stops at the line's length.
        out += "^\n";
    }
    return out;
}

// Carries the text of the first error only, passing over warnings before it; with no error in the
// list, the bare code.
std::system_error Diagnostics::to_system_error() const {
    for (const Diagnostic &d : list)
        if (d.severity == Diagnostic::Severity::kError) return {fdt::make_error_code(fdt::errc::badvalue), d.text()};
    return std::system_error(fdt::make_error_code(fdt::errc::badvalue));
}

std::string Diagnostics::text() const {
    std::string out;
    for (const Diagnostic &d : list) out += d.text();
    return out;
}

namespace detail {

// Does not look at stopped_, since count_error() adds its closing note after setting it.
void Reporter::add(Diagnostic::Severity severity, const Position &at, std::string message, std::string rule) {
    Diagnostic d;
    d.severity = severity;
    d.file = map_.file_name(at.file);
    d.line = at.known() ? at.line : 0;
    d.column = at.known() ? at.column : 0;
    d.message = std::move(message);
    d.rule = std::move(rule);
    if (at.known()) d.source_line = map_.line_text(at);
    list_.push_back(std::move(d));
}

// Called after the error is stored: with a limit of 3, the third error is kept, the note follows
// it, and later reports are dropped.
void Reporter::count_error() {
    ++errors_;
    if (max_errors_ != 0 && errors_ >= max_errors_) {
        stopped_ = true;
        add(Diagnostic::Severity::kNote, {}, "stopping after " + std::to_string(errors_) + " errors", "");
    }
}

void Reporter::error(const Position &at, std::string message) {
    if (stopped_) return;
    add(Diagnostic::Severity::kError, at, std::move(message), "");
    count_error();
}

void Reporter::warning(const Position &at, std::string rule, std::string message) {
    if (stopped_) return;
    // A promoted warning keeps its rule name and counts towards failed() and the limit.
    add(warnings_are_errors_ ? Diagnostic::Severity::kError : Diagnostic::Severity::kWarning, at, std::move(message),
        std::move(rule));
    if (warnings_are_errors_) count_error();
}

void Reporter::note(const Position &at, std::string message) {
    if (stopped_) return;
    add(Diagnostic::Severity::kNote, at, std::move(message), "");
}

}  // namespace detail
}  // namespace tovu::dts
