/**
 * @file compile.hpp
 * @brief The devicetree source compiler: source text (.dts, .dtsi, overlay
 *        .dtso) to a tree and a blob, or a list of diagnostics with the file,
 *        line and column of each.
 *
 * The language is the source format of the Devicetree Specification as board
 * files use it: /dts-v1/, /plugin/ overlays, /memreserve/, /include/, labels
 * and references, cell expressions, /bits/, byte strings, /incbin/, merging,
 * /delete-node/, /delete-property/ and /omit-if-no-ref/. With
 * Options::preprocess the C preprocessor runs first, and positions follow its
 * line markers back to the original files.
 *
 * Hosted C++20, built on the C++ interface (include/tovu_fdt/); the blob is
 * written with the library's sequential writer (tovu_fdt/builder.hpp).
 */
#ifndef TOVU_FDT_COMPILE_HPP
#define TOVU_FDT_COMPILE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovu_fdt/error.hpp"
#include "tovu_fdt/tree_model.hpp"

namespace tovu::dts {

/// One message of the compiler about the source.
struct Diagnostic {
    /// How serious the message is.
    enum class Severity : std::uint8_t {
        kError,    ///< no output is written
        kWarning,  ///< output is written unless warnings are made errors
        kNote,     ///< more about the message before it
    };
    Severity severity = Severity::kError;  ///< error, warning or note
    std::string file;         ///< the original file; "" for a message about no file
    int line = 0;             ///< from 1; 0 when the message has no position
    int column = 0;           ///< from 1, counted in bytes
    std::string message;      ///< one line, without the position or severity
    std::string source_line;  ///< the line as the compiler read it, without its newline
    std::string rule;         ///< the warning's -W name; "" for errors and notes

    /// The message as compilers print it: "FILE:LINE:COLUMN: error: MESSAGE"
    /// (with " [-WRULE]" for a warning), then the source line and a caret
    /// under the column, each line ending in a newline.
    /// @return the text to print on standard error.
    std::string text() const;
};

/// The diagnostics of a failed compilation: at least one error.
struct Diagnostics {
    std::vector<Diagnostic> list;  ///< errors, warnings and notes, in the order found

    /// What Result::value() throws for a failed compilation.
    /// @return a std::system_error of errc::badvalue whose text is the first error's text().
    std::system_error to_system_error() const;
    /// Every diagnostic's text(), in order.
    /// @return the texts joined.
    std::string text() const;
};

/// Room to grow in the written blob, as its totalsize.
struct Layout {
    std::size_t pad = 0;    ///< bytes of free space after the data (--pad)
    std::size_t space = 0;  ///< totalsize at least this (--space)
    std::size_t align = 0;  ///< totalsize a multiple of this, 0 or 1 for none (--align)
};

/// The warnings the compiler can give: the rules of the lint (lint.hpp),
/// by their -W names.
/// @return the names, e.g. "unit-address-vs-reg".
const std::vector<std::string> &warning_names();

/// How to compile.
struct Options {
    /// Folders searched, in order, for /include/ and /incbin/ files after the
    /// folder of the including file (-i DIR).
    std::vector<std::string> include_dirs;
    /// Write /__symbols__ for every node label, and give every labelled node
    /// a phandle, so that overlays can target and refer to them (-@).
    bool symbols = false;
    /// Run the C preprocessor first (--cpp): `cpp -nostdinc -undef -D__DTS__
    /// -x assembler-with-cpp`, with cpp_include_dirs as -I and cpp_defines as -D.
    bool preprocess = false;
    std::vector<std::string> cpp_include_dirs;  ///< -I DIR, for the preprocessor's \#include
    std::vector<std::string> cpp_defines;       ///< -D NAME[=VALUE], for the preprocessor
    std::string cpp_program = "cpp";           ///< found on PATH unless it holds a slash
    /// Warnings to give besides the default ones (every lint rule but the
    /// strict-only ones), by their -W names (see warning_names()).
    std::vector<std::string> enabled_warnings;
    /// Warnings to leave out, by their -W names; this wins over enabled_warnings.
    std::vector<std::string> disabled_warnings;
    bool warnings_are_errors = false;  ///< -Werror: a warning fails the compilation
    std::size_t max_errors = 50;       ///< errors reported before the compiler stops; 0 for no limit
    Layout layout;                     ///< room to grow in the blob
};

/// A successful compilation.
struct Compiled {
    Tree tree;                         ///< the tree as written to the blob, with source positions and labels
    Bytes blob;                        ///< the finished blob, with the room Options::layout asks for
    std::vector<Diagnostic> warnings;  ///< warnings, in the order found
};

/// The result of a compilation: the tree and blob, or the diagnostics.
using CompileResult = fdt::Result<Compiled, Diagnostics>;

/// Compiles a source file.
/// @param path the file; "-" reads standard input
/// @param options how to compile
/// @return the compiled tree and blob, or every error found (with the warnings met before).
CompileResult compile_file(const std::string &path, const Options &options = {});

/// Compiles source text held in memory.
/// @param text the source
/// @param name the file name that messages give and whose folder /include/ searches first
/// @param options how to compile
/// @return the compiled tree and blob, or every error found.
CompileResult compile_text(std::string_view text, const std::string &name, const Options &options = {});

/// Writes a tree as a blob with the library's sequential writer, in document
/// order, and records each node's structure offset in the tree.
/// @param tree the tree (nodes in document order, nodes[0] the root)
/// @param layout room to grow
/// @return the finished blob; errc::badvalue for a reservation of size 0 or a name holding a NUL;
///   errc::nospace beyond 2 GiB - 1 bytes.
fdt::Result<Bytes> write_blob(Tree &tree, const Layout &layout = {});

}  // namespace tovu::dts

#endif  // TOVU_FDT_COMPILE_HPP
