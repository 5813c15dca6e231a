// The Python Tree: an editable blob that owns its bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "tree_state.h"

namespace tovu::python {

struct PyTree {
    std::shared_ptr<TreeState> state;
};

// A Python Tree holding t.
py::object make_tree(fdt::Tree t);

void bind_tree(py::module_ &m);

}  // namespace tovu::python
