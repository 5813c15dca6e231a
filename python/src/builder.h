// The Python Builder: a new blob front to back, nodes opened by `with`.
#pragma once

#include <pybind11/pybind11.h>

namespace tovu::python {

void bind_builder(pybind11::module_ &m);

}  // namespace tovu::python
