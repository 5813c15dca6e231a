// The forms buses write unit addresses in
// (include/tovu_fdt/unit_address.hpp) under the tool's own names.
#pragma once

#include "tovu_fdt/unit_address.hpp"
#include "value_text.h"

namespace tovu::tool {

using dts::unit_address_forms;
using dts::unit_address_matches;

}  // namespace tovu::tool
