// Runs the C preprocessor over a source file, as kernel builds run it for
// devicetree sources, and collects its output and messages.
#pragma once

#include <string>
#include <vector>

#include "tovu_fdt/compile.hpp"

namespace tovu::dts::detail {

struct PreprocessRequest {
    std::string program;  // "cpp", found on PATH unless it holds a slash
    std::vector<std::string> include_dirs;
    std::vector<std::string> defines;
    std::string input;       // a file name, or "-" for input_text on standard input
    std::string input_text;  // for "-"
};

struct Preprocessed {
    bool ok = false;
    std::string text;  // the output, with line markers
    std::vector<Diagnostic> messages;  // the preprocessor's errors and warnings
};

// The input as the preprocessor is given it (and names it in its line
// markers): a name starting with '-' becomes ./NAME so that it cannot
// read as an option.
std::string preprocessor_input_name(const std::string &input);

// The argument vector: program, -nostdinc -undef -D__DTS__ -x
// assembler-with-cpp, each -I and -D, then the input.
std::vector<std::string> preprocessor_arguments(const PreprocessRequest &request);

// Runs it directly (no shell) and waits for it.
Preprocessed preprocess(const PreprocessRequest &request);

}  // namespace tovu::dts::detail
