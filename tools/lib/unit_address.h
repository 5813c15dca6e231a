// How buses write a unit address (the part of a node name after '@') for
// the first address of the node's reg property. With one address cell it
// is that cell in hex; with more, buses differ: the first cell alone
// (SPMI, SLIMbus: "pmic@a" for <0xa 0x0>), the cells as one number
// ("memory@880000000" for <0x8 0x80000000>), or the cells separated by
// commas ("@1,0"); PCI writes the device and function numbers of the
// first cell ("@2" or "@2,1").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "value_text.h"

namespace tovu::tool {

// The spellings of an address (its cells, big-endian) in lower-case hex
// without leading zeros, the one-number form first. Empty for no cells.
std::vector<std::string> unit_address_forms(Value address, bool pci_bus);

// Whether unit spells the address in one of those forms; leading zeros
// and the case of hex digits do not matter.
bool unit_address_matches(std::string_view unit, Value address, bool pci_bus);

}  // namespace tovu::tool
