// The compiler's driver: reading, preprocessing, parsing, the passes, the
// warnings and the blob, or the diagnostics of the first step that failed.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics.h"
#include "lexer.h"
#include "parser.h"
#include "preprocessor.h"
#include "resolve.h"
#include "source_map.h"
#include "source_tree.h"
#include "warnings.h"

namespace tovu::dts {
namespace {

using detail::Reporter;
using detail::SourceMap;

constexpr int kMaxIncludeDepth = 32;
constexpr char kStdinName[] = "<stdin>";

Diagnostics one_error(const std::string &file, std::string message) {
    Diagnostic d;
    d.file = file;
    d.message = std::move(message);
    return Diagnostics{{std::move(d)}};
}

bool has_error(const std::vector<Diagnostic> &list) {
    for (const Diagnostic &d : list)
        if (d.severity == Diagnostic::Severity::kError) return true;
    return false;
}

// The source after --cpp: the preprocessor's output, whose line markers
// lead back to the original files; its warnings go to early.
std::optional<std::string> preprocessed(const std::string &text, const std::string &name,
                                        const std::string &cpp_input, const Options &options,
                                        std::vector<Diagnostic> &early) {
    detail::PreprocessRequest request;
    request.program = options.cpp_program;
    request.include_dirs = options.cpp_include_dirs;
    request.defines = options.cpp_defines;
    request.input = cpp_input;
    if (cpp_input == "-") {
        request.input_text = text;
        // Text on standard input has no folder of its own: #include "..."
        // looks beside the file that the text is named after.
        if (const auto slash = name.rfind('/'); slash != std::string::npos)
            request.include_dirs.insert(request.include_dirs.begin(), name.substr(0, slash + 1));
    }
    detail::Preprocessed out = detail::preprocess(request);
    for (Diagnostic &d : out.messages) early.push_back(std::move(d));
    if (!out.ok) return std::nullopt;
    return std::move(out.text);
}

// name: what messages call the source; cpp_input: what the preprocessor
// reads ("-" for text on its standard input).
CompileResult compile_source(std::string text, const std::string &name, const std::string &cpp_input,
                             const Options &options) {
    std::vector<Diagnostic> early;
    if (options.preprocess) {
        auto out = preprocessed(text, name, cpp_input, options, early);
        if (!out) return Diagnostics{std::move(early)};
        text = std::move(*out);
    }
    Tree tree;
    SourceMap map(tree.files);
    Reporter report(map, options.max_errors);
    report.set_warnings_are_errors(options.warnings_are_errors);
    const int file = map.file_index(name);
    if (options.preprocess) {
        // The preprocessor names its input as it was given to it.
        map.alias(kStdinName, file);
        map.alias(detail::preprocessor_input_name(cpp_input), file);
    }
    detail::SourceBuffer &buffer = map.add_buffer(std::move(text), file);
    buffer.preprocessed = options.preprocess;
    if (cpp_input == "-") map.set_not_on_disk(file);
    detail::Lexer lexer(map, report, {options.include_dirs, kMaxIncludeDepth});
    lexer.push(buffer, name == kStdinName ? std::string() : detail::canonical_name(name));
    detail::SourceTree source(tree, report);
    detail::Parser parser(lexer, source, report, options.include_dirs);
    parser.parse();
    if (!report.failed()) detail::resolve(source, report, {parser.plugin(), options.symbols});
    if (!report.failed()) detail::add_warnings(tree, report, options);
    std::vector<Diagnostic> found = report.take();
    early.insert(early.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    if (has_error(early)) return Diagnostics{std::move(early)};
    auto blob = write_blob(tree, options.layout);
    if (!blob) return one_error(name, "cannot write the blob: " + blob.error().message());
    return Compiled{std::move(tree), std::move(*blob), std::move(early)};
}

std::string read_standard_input(std::string &error) {
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = strerror(errno);
            return "";
        }
        if (n == 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

CompileResult compile_file(const std::string &path, const Options &options) {
    if (path == "-") {
        std::string error;
        std::string text = read_standard_input(error);
        if (!error.empty()) return one_error(kStdinName, "cannot read: " + error);
        return compile_source(std::move(text), kStdinName, "-", options);
    }
    detail::FileText file = detail::read_text_file(path);
    if (!file.error.empty()) return one_error(path, "cannot read: " + file.error);
    return compile_source(std::move(file.text), path, path, options);
}

CompileResult compile_text(std::string_view text, const std::string &name, const Options &options) {
    return compile_source(std::string(text), name, "-", options);
}

}  // namespace tovu::dts
