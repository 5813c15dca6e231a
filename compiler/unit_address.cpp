// The forms of a unit address, and matching one against reg.
#include "tovu_fdt/unit_address.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "tovu_fdt.h"

namespace tovu::dts {
namespace {

std::string hex_digits(std::uint32_t n) {
    char buf[12];
    const auto end = std::to_chars(buf, buf + sizeof buf, n, 16).ptr;
    return std::string(buf, end);
}

std::uint32_t cell_at(std::span<const std::uint8_t> v, std::size_t i) { return fdt_load_be32(v.data() + 4 * i); }

// The cells as one number: each cell's eight hex digits in a row, without
// the leading zeros of the whole.
std::string one_number(std::span<const std::uint8_t> address) {
    std::string digits;
    for (std::size_t i = 0; i < address.size() / 4; ++i) {
        char buf[8];
        std::uint32_t cell = cell_at(address, i);
        for (int k = 7; k >= 0; --k, cell >>= 4) buf[k] = "0123456789abcdef"[cell & 15];
        digits.append(buf, sizeof buf);
    }
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// A unit address as the forms are written: each comma-separated part in
// lower case, without leading zeros.
std::string normalised(std::string_view unit) {
    std::string out;
    std::size_t i = 0;
    while (i <= unit.size()) {
        const std::size_t end = std::min(unit.find(',', i), unit.size());
        std::string_view part = unit.substr(i, end - i);
        while (part.size() > 1 && part[0] == '0') part.remove_prefix(1);
        if (i) out += ',';
        for (char c : part) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        i = end + 1;
    }
    return out;
}

// PCI's first address cell holds bus, device and function:
// bbbbbbbb ddddd fff in bits 23..8.
void add_pci_forms(std::span<const std::uint8_t> address, std::vector<std::string> &forms) {
    const std::uint32_t hi = cell_at(address, 0);
    const std::uint32_t device = (hi >> 11) & 0x1f, function = (hi >> 8) & 0x7;
    if (function == 0) forms.push_back(hex_digits(device));
    forms.push_back(hex_digits(device) + "," + hex_digits(function));
}

}  // namespace

std::vector<std::string> unit_address_forms(std::span<const std::uint8_t> address, bool pci_bus) {
    const std::size_t n = address.size() / 4;
    std::vector<std::string> forms;
    if (n == 0) return forms;
    forms.push_back(one_number(address));
    if (n >= 2) forms.push_back(hex_digits(cell_at(address, 0)));
    std::string commas = hex_digits(cell_at(address, 0));
    for (std::size_t i = 1; i < n; ++i) {
        commas += ',';
        commas += hex_digits(cell_at(address, i));
        forms.push_back(commas);
    }
    if (pci_bus && n == 3) add_pci_forms(address, forms);
    std::vector<std::string> unique;
    for (std::string &f : forms)
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(std::move(f));
    return unique;
}

namespace {

// A unit address without commas of at most 16 hex digits, as a number.
std::optional<std::uint64_t> plain_hex(std::string_view unit) {
    while (unit.size() > 1 && unit[0] == '0') unit.remove_prefix(1);
    if (unit.empty() || unit.size() > 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : unit) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        n = (n << 4) | static_cast<unsigned>(d);
    }
    return n;
}

// The forms of a plain number, compared without building text: the
// lint asks this of every node with a reg.
std::optional<bool> plain_match(std::string_view unit, std::span<const std::uint8_t> address, bool pci_bus) {
    const std::size_t n = address.size() / 4;
    const auto u = plain_hex(unit);
    if (!u || n > 2 || (pci_bus && n == 3)) return std::nullopt;  // the general way
    const std::uint64_t first = cell_at(address, 0);
    if (n == 1) return *u == first;
    const std::uint64_t whole = (first << 32) | cell_at(address, 1);
    return *u == first || *u == whole;
}

}  // namespace

bool unit_address_matches(std::string_view unit, std::span<const std::uint8_t> address, bool pci_bus) {
    if (address.size() < 4) return true;
    if (const auto quick = plain_match(unit, address, pci_bus)) return *quick;
    const std::vector<std::string> forms = unit_address_forms(address, pci_bus);
    return forms.empty() || std::find(forms.begin(), forms.end(), normalised(unit)) != forms.end();
}

}  // namespace tovu::dts
