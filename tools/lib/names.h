// The Devicetree Specification's naming rules (include/tovu_fdt/names.hpp)
// under the tool's own names.
#pragma once

#include "tovu_fdt/names.hpp"

namespace tovu::tool {

using dts::base_name;
using dts::is_label;
using dts::kMaxNameLength;
using dts::node_name_problem;
using dts::node_name_rule;
using dts::node_name_starts_with_letter;
using dts::node_name_too_long;
using dts::property_name_problem;
using dts::property_name_rule;
using dts::property_name_too_long;
using dts::unit_address;

}  // namespace tovu::tool
