/**
 * @file unit_address.hpp
 * @brief How buses write a unit address (the part of a node name after '@')
 *        for the first address of the node's reg property.
 *
 * With one address cell it is that cell in hex; with more, buses differ: the
 * first cell alone (SPMI, SLIMbus: "pmic@a" for <0xa 0x0>), the cells as one
 * number ("memory@880000000" for <0x8 0x80000000>), or the cells separated by
 * commas ("@1,0"); PCI writes the device and function numbers of the first
 * cell ("@2" or "@2,1").
 */
#ifndef TOVU_FDT_UNIT_ADDRESS_HPP
#define TOVU_FDT_UNIT_ADDRESS_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::dts {

/// The spellings of an address.
/// @param address the address cells, big-endian
/// @param pci_bus whether the node sits on a PCI bus
/// @return the forms in lower-case hex without leading zeros, the one-number form first; empty for no cells.
std::vector<std::string> unit_address_forms(std::span<const std::uint8_t> address, bool pci_bus);

/// Whether a unit address spells an address in one of its forms; leading
/// zeros and the case of hex digits do not matter.
/// @param unit the unit address
/// @param address the address cells, big-endian
/// @param pci_bus whether the node sits on a PCI bus
/// @return true when one form matches.
bool unit_address_matches(std::string_view unit, std::span<const std::uint8_t> address, bool pci_bus);

}  // namespace tovu::dts

#endif  // TOVU_FDT_UNIT_ADDRESS_HPP
