// The extension module tovu_fdt._tovu_fdt; the package tovu_fdt re-exports it.
#include <pybind11/pybind11.h>

#include "builder.h"
#include "compile.h"
#include "errors.h"
#include "file_io.h"
#include "tree.h"
#include "views.h"

namespace py = pybind11;

PYBIND11_MODULE(_tovu_fdt, m) {
    m.doc() = "tovu_fdt's compiled core; use the package tovu_fdt.";
    m.attr("__version__") = TOVU_FDT_VERSION_STRING;
    // Runs before any class is bound, so a failure to load the exception classes stops the import
    // at once.
    tovu::python::init_errors(m);
    // The classes are the package's own: named tovu_fdt.Tree (not
    // tovu_fdt._tovu_fdt.Tree) in signatures, help() and reprs.
    const py::object own_name = m.attr("__name__");
    // own_name already holds a reference to the real name, so overwriting the attribute loses
    // nothing. The bind calls must stay between this line and the restoring one.
    m.attr("__name__") = "tovu_fdt";
    tovu::python::bind_node(m);
    tovu::python::bind_property(m);
    tovu::python::bind_blob(m);
    tovu::python::bind_tree(m);
    tovu::python::bind_builder(m);
    tovu::python::bind_compile(m);
    // Restored before load is defined: pybind11 takes a function's __module__ from the module's
    // name at that moment, so load carries the extension's own name.
    m.attr("__name__") = own_name;
    m.def("load", &tovu::python::load_blob, py::arg("path"), py::arg("max_size") = tovu::fdt::default_read_limit,
          R"doc(
Reads a blob file (a str or os.PathLike) and checks it in full: a Blob of
its bytes. The file is read header first, then exactly its totalsize
bytes; a blob above max_size (256 MiB unless raised, 2 GiB - 1 at most)
raises NoSpaceError. OSError when the file cannot be read; BadBlobError
naming the file when it fails the check.
)doc");
}
