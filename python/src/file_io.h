// Blob files: reading them for tovu_fdt.load() and Tree.load(), writing a
// tree atomically for Tree.save(). The file calls run without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "tovu_fdt.hpp"
#include "tovu_fdt/file_io.hpp"

namespace tovu::python {

namespace py = pybind11;
namespace fdt = tovu::fdt;

// A checked Blob of a file's bytes (a blob larger than max_size is refused).
py::object load_blob(py::handle path, std::size_t max_size);
// A checked Tree of a file's bytes.
fdt::Tree load_tree(py::handle path, std::size_t max_size);
// Writes the packed tree to path atomically.
void save_tree(const fdt::Tree &tree, py::handle path);

}  // namespace tovu::python
