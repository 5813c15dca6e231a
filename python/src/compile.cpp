// tovu_fdt.compile(): devicetree source (text or a file) to a Tree through
// the C++ compile call; failures raise CompileError carrying every
// diagnostic with its file, line and column.
#include "compile.h"

#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "text.h"
#include "tovu_fdt/compile.hpp"
#include "tree.h"

namespace tovu::python {

namespace {

// A value outside the three named ones is reported as an error.
const char *severity_name(dts::Diagnostic::Severity s) {
    switch (s) {
    case dts::Diagnostic::Severity::kError: return "error";
    case dts::Diagnostic::Severity::kWarning: return "warning";
    case dts::Diagnostic::Severity::kNote: return "note";
    }
    return "error";
}

// The arguments are passed by position, so their order must match the fields of the Python record.
// The last one is the whole diagnostic as formatted text.
py::object diagnostic(const dts::Diagnostic &d) {
    return py::module_::import("tovu_fdt._records")
        .attr("Diagnostic")(severity_name(d.severity), shown(d.file), d.line, d.column, shown(d.message),
                            shown(d.source_line), d.rule, shown(d.text()));
}

std::vector<std::string> string_list(py::handle values, const char *what) {
    std::vector<std::string> out;
    // A str is itself iterable: "inc" would otherwise be taken as the three folders "i", "n" and
    // "c".
    if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()))
        throw py::type_error(std::string(what) + " takes a list of str, not one str");
    for (py::handle v : py::iter(values)) {
        // bytes items are refused here too, since they are neither str nor have __fspath__.
        if (!PyUnicode_Check(v.ptr()) && !PyObject_HasAttrString(v.ptr(), "__fspath__"))
            throw py::type_error(std::string(what) + ": every item must be a str or os.PathLike");
        out.emplace_back(file_name(v).path.string());
    }
    return out;
}

// Warnings of a successful compilation, as Python warnings (CompileWarning).
void warn(const std::vector<dts::Diagnostic> &warnings) {
    // PyErr_WarnEx() returns nonzero when the program's filters turn the warning into an
    // exception. The loop then stops, and that exception leaves compile() without a Tree.
    const py::object category = py::module_::import("tovu_fdt._errors").attr("CompileWarning");
    for (const dts::Diagnostic &w : warnings)
        if (PyErr_WarnEx(category.ptr(), std::string(shown(w.text())).c_str(), 1) != 0) throw py::error_already_set();
}

[[noreturn]] void raise_diagnostics(const dts::Diagnostics &failed) {
    py::list list;
    for (const dts::Diagnostic &d : failed.list) list.append(diagnostic(d));
    std::string text = failed.text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The exception object is built by hand so that it can carry the list as well as the text.
    // error_already_set then picks up the error just set and takes it through C++ to the caller.
    py::object type = py::module_::import("tovu_fdt._errors").attr("CompileError");
    py::object error = type(shown(text), FDT_ERR_BADVALUE, list);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// Runs in three stages: Python arguments become C++ values, the compiler runs on those alone
// without the GIL, and the outcome becomes warnings and a Tree, or an exception.
py::object compile(py::handle source, py::handle name, py::handle include_dirs, bool symbols, bool preprocess,
                   py::handle cpp_include_dirs, py::handle defines, bool warnings_are_errors, py::handle pad) {
    dts::Options options;
    options.include_dirs = string_list(include_dirs, "include_dirs");
    options.symbols = symbols;
    options.preprocess = preprocess;
    options.cpp_include_dirs = string_list(cpp_include_dirs, "cpp_include_dirs");
    for (py::handle d : py::iter(defines)) options.cpp_defines.emplace_back(text_of(d).view());
    options.warnings_are_errors = warnings_are_errors;
    // Up to 31 bits, so a pad of 2147483647 is the largest accepted.
    options.layout.pad = static_cast<std::size_t>(to_unsigned(pad, 31, "pad"));

    // A str or bytes is the source itself; an os.PathLike names a file.
    const bool is_text = PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr());
    if (!is_text && !PyObject_HasAttrString(source.ptr(), "__fspath__"))
        throw py::type_error("compile() takes source text (str or bytes) or a file (os.PathLike)");
    std::string text, file;
    if (is_text) {
        // Copied into a string of its own, so the compiler does not read a Python object's memory
        // while other threads run.
        text = text_of(source).view();
        // name applies to source text only; a file is reported under its own path.
        file = name.is_none() ? "<string>" : std::string(text_of(name).view());
    } else {
        file = file_name(source).path.string();
        // A missing or unreadable top file is an OSError, as open() gives.
        py::module_::import("os").attr("stat")(source);
    }
    // Declared outside the block because the result must outlive the release of the GIL, and
    // filled inside it.
    std::optional<dts::CompileResult> result;
    {
        // Nothing in this block may touch a Python object; source, name and the lists were
        // converted above for that reason.
        py::gil_scoped_release unlocked;
        result.emplace(is_text ? dts::compile_text(text, file, options) : dts::compile_file(file, options));
    }
    // Back under the GIL, which raising and warning both need.
    if (!*result) raise_diagnostics(result->error());
    warn((*result)->warnings);
    const auto &blob = (*result)->blob;
    // The compiled bytes are loaded as a Tree through the usual call. A failure here has no
    // diagnostics, so it is raised by its error code under the file's name.
    auto tree = fdt::Tree::from_bytes(std::as_bytes(std::span(blob.data(), blob.size())));
    if (!tree) raise_error(tree.error(), file);
    return make_tree(std::move(*tree));
}

}  // namespace

void bind_compile(py::module_ &m) {
    // Only source and name may be given by position; everything after them needs its keyword. The
    // list options default to empty tuples, which calls can share because they cannot be changed.
    m.def("compile", &compile, py::arg("source"), py::arg("name") = py::none(), py::kw_only(),
          py::arg("include_dirs") = py::tuple(), py::arg("symbols") = false, py::arg("preprocess") = false,
          py::arg("cpp_include_dirs") = py::tuple(), py::arg("defines") = py::tuple(),
          py::arg("warnings_are_errors") = false, py::arg("pad") = 0, R"doc(
Compiles devicetree source into a Tree.

source is the source text (a str or bytes, named ``name`` in messages,
"<string>" by default) or a file (a pathlib.Path or other os.PathLike:
a str is always taken as text). include_dirs are searched for /include/
and /incbin/ after the including file's folder; symbols=True writes
/__symbols__ for the labels (for overlays); preprocess=True runs the C
preprocessor first (cpp_include_dirs as -I, defines as -D NAME[=VALUE]);
pad adds free bytes to the blob.

Warnings are issued as CompileWarning (warnings_are_errors=True makes them
fail). A failure raises CompileError: its text is every diagnostic as
compilers print them ("FILE:LINE:COLUMN: error: ...", the line and a caret),
its ``diagnostics`` a list of Diagnostic records, and ``file``, ``line``
and ``column`` those of the first error.
)doc");
}

}  // namespace tovu::python
