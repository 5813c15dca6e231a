// Phandles in property values (include/tovu_fdt/phandle_refs.hpp) under
// the tool's own names.
#pragma once

#include "tovu_fdt/phandle_refs.hpp"
#include "tree_model.h"

namespace tovu::tool {

using dts::phandle_of;
using dts::phandle_property;
using dts::PhandleIndex;
using dts::PhandleProperty;
using dts::read_references;
using dts::ReferenceProblem;
using Reference = dts::PhandleReference;
using References = dts::PhandleReferences;

}  // namespace tovu::tool
