// Blob files: reading them for tovu_fdt.load() and Tree.load(), writing a
// tree atomically for Tree.save(). The file calls run without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "tovu_fdt.hpp"

namespace tovu::python {

namespace py = pybind11;
namespace fdt = tovu::fdt;

// A checked Blob of a file's bytes.
py::object load_blob(py::handle path);
// A checked Tree of a file's bytes.
fdt::Tree load_tree(py::handle path);
// Writes the packed tree to path atomically.
void save_tree(const fdt::Tree &tree, py::handle path);

}  // namespace tovu::python
