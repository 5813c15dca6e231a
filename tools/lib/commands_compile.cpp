// compile: devicetree source to a blob, with the compiler's diagnostics on
// standard error and the blob written atomically.
#include <cstdio>
#include <ostream>

#include "commands.h"
#include "tool_error.h"
#include "tovu_fdt/compile.hpp"

namespace tovu::tool {
namespace {

// "all" is accepted here although it is not one of the compiler's names; apply_warning_words
// expands it.
bool known_warning(const std::string &name) {
    for (const std::string &w : dts::warning_names())
        if (w == name) return true;
    return name == "all";
}

// The names joined with commas for the error message, or "none" if the compiler has no warnings to
// name.
std::string known_warnings() {
    std::string out;
    for (const std::string &w : dts::warning_names()) out += (out.empty() ? "" : ", ") + w;
    return out.empty() ? "none" : out;
}

// An option left out arrives as empty text and gives 0, the same as an explicit 0. The name serves
// only the error message.
std::size_t size_option(const std::string &text, const char *name) {
    if (text.empty()) return 0;
    const auto n = parse_number(text, 0x7fffffff);
    if (!n) throw ToolError(kUsage, "", std::string(name) + ": \"" + text + "\" is not a size in bytes");
    return static_cast<std::size_t>(*n);
}

// -W RULE and -W no-RULE in order, the last word on a rule counting;
// "all" stands for every rule; -W error and -W no-error.
void apply_warning_words(const std::vector<std::string> &words, dts::Options &o) {
    for (const std::string &w : words) {
        // Must come before the prefix is stripped: "no-error" would otherwise be looked up as a
        // rule called "error".
        if (w == "error" || w == "no-error") {
            o.warnings_are_errors = w == "error";
            continue;
        }
        const bool off = w.rfind("no-", 0) == 0;
        const std::string rule = off ? w.substr(3) : w;
        if (!known_warning(rule))
            throw ToolError(kUsage, "", "-W " + w + ": no such warning (warnings: " + known_warnings() + ")");
        const std::vector<std::string> rules = rule == "all" ? dts::warning_names() : std::vector{rule};
        for (const std::string &r : rules) {
            // Taking the rule out of both lists first keeps it in at most one of them, and once.
            // After "all" and then "no-x", for a rule x, x has moved from enabled to disabled
            // while the others stay enabled.
            std::erase(o.enabled_warnings, r);
            std::erase(o.disabled_warnings, r);
            (off ? o.disabled_warnings : o.enabled_warnings).push_back(r);
        }
    }
}

void print(std::ostream &out, const std::vector<dts::Diagnostic> &list) {
    out.flush();  // what came before on standard output goes first
    // fputs adds no newline, so each diagnostic's text has to bring its own.
    for (const dts::Diagnostic &d : list) std::fputs(d.text().c_str(), stderr);
}

}  // namespace

// Sizes, preprocessor options and warning words are checked before the source is compiled, so a
// usage error stops the command before any diagnostics or output.
int cmd_compile(std::ostream &out, const CompileArgs &a) {
    dts::Options o;
    o.include_dirs = a.include_dirs;
    o.symbols = a.symbols;
    o.preprocess = a.preprocess;
    o.cpp_include_dirs = a.cpp_include_dirs;
    o.cpp_defines = a.cpp_defines;
    o.layout.pad = size_option(a.pad, "--pad");
    o.layout.space = size_option(a.space, "--space");
    o.layout.align = size_option(a.align, "--align");
    if (!a.cpp_include_dirs.empty() && !a.preprocess)
        throw ToolError(kUsage, "", "-I is for the preprocessor: add --cpp, or use -i for /include/");
    if (!a.cpp_defines.empty() && !a.preprocess) throw ToolError(kUsage, "", "-D is for the preprocessor: add --cpp");
    apply_warning_words(a.warnings, o);
    const dts::CompileResult result = dts::compile_file(a.source, o);
    // A failed compile is reported through the returned status, not a ToolError, because its
    // diagnostics are already printed. No output is written, so an earlier blob at that path stays
    // as it was.
    if (!result) {
        print(out, result.error().list);
        return kUsage;
    }
    // Warnings of a successful compile go to standard error, apart from the blob, and are printed
    // even if writing the blob then fails.
    print(out, result->warnings);
    write_output(a.out, result->blob, out);
    return kOk;
}

}  // namespace tovu::tool
