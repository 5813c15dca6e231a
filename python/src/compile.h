// tovu_fdt.compile(): devicetree source to a Tree.
#pragma once

#include <pybind11/pybind11.h>

namespace tovu::python {

void bind_compile(pybind11::module_ &m);

}  // namespace tovu::python
