/*
 * Walks a devicetree in node order and collects findings on names, duplicates, cell counts,
 * status, reg and phandles. lint first builds two tables over the whole tree, the first owner of
 * each phandle and the nodes inside overlay bookkeeping, because the per-node checks need facts
 * from beyond their own node. The checks share nothing but the tree, these tables and the findings
 * list they append to, so their call order sets only the order of the output. Stray top-level
 * nodes and the paths in /aliases and /__symbols__ follow after the walk.
 */
#include "lint.h"

#include <cstdio>
#include <map>
#include <set>

#include "names.h"
#include "tovu_fdt.h"
#include "value_text.h"

namespace tovu::tool {
namespace {

using Findings = std::vector<Finding>;

std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

const Node &node_at(const Tree &t, int i) { return t.nodes[static_cast<std::size_t>(i)]; }

// False for a missing property too, so a lookup result can be passed straight in.
bool is_cell(const Property *p) { return p && p->value.size() == 4; }
// Reads the i-th big-endian cell without checking the length, which is up to the caller.
std::uint32_t cell(const Property &p, std::size_t i = 0) { return fdt_load_be32(p.value.data() + 4 * i); }

// Nodes the overlay conventions create: their names start with "__".
bool is_overlay_bookkeeping(std::string_view name) {
    return name == "__symbols__" || name == "__fixups__" || name == "__local_fixups__" || name == "__overlay__";
}

// For each node, whether it is or lies below an overlay bookkeeping node;
// one pass, since a parent comes before its children.
std::vector<bool> bookkeeping_nodes(const Tree &t) {
    std::vector<bool> under(t.nodes.size());
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const Node &n = t.nodes[i];
        // A negative parent index means no parent, so such a node is judged by its name alone.
        // Otherwise the flag carries down: /__symbols__ sets it and its children inherit it.
        under[i] = is_overlay_bookkeeping(n.name) || (n.parent >= 0 && under[static_cast<std::size_t>(n.parent)]);
    }
    return under;
}

bool is_fragment(const Tree &t, int n) {
    for (int c : node_at(t, n).children)
        if (node_at(t, c).name == "__overlay__") return true;
    return false;
}

// A property's value as one NUL-terminated string, if it is one.
std::optional<std::string> single_string(const Property &p) {
    // The value must end in NUL and hold no other: "okay\0" gives okay, "a\0b\0" gives nothing,
    // and a lone NUL gives an empty string.
    if (p.value.empty() || p.value.back() != 0) return std::nullopt;
    std::string s(reinterpret_cast<const char *>(p.value.data()), p.value.size() - 1);
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return s;
}

// #address-cells and #size-cells that a node's children use, with the
// Devicetree Specification's defaults of 2 and 1.
struct CellCounts {
    std::uint32_t address = 2, size = 1;
};
// Looks only at the parent itself, not further up. A count property that is not one cell leaves
// the default standing; check_cell_counts reports it.
CellCounts cells_for_children_of(const Tree &t, int parent) {
    CellCounts c;
    if (const Property *a = t.property(parent, "#address-cells"); is_cell(a)) c.address = cell(*a);
    if (const Property *s = t.property(parent, "#size-cells"); is_cell(s)) c.size = cell(*s);
    return c;
}

void check_names(const Tree &t, int n, bool bookkeeping, Findings &out) {
    const Node &node = node_at(t, n);
    if (n == 0 && !node.name.empty()) out.push_back({"/", "", "the root node has a name, " + quoted(node.name)});
    // Bookkeeping nodes are exempt from the node name rules; nodes below them are still checked.
    if (n != 0 && !is_overlay_bookkeeping(node.name))
        if (auto p = node_name_problem(node.name)) out.push_back({t.path(n), "", *p});
    if (bookkeeping) return;  // labels and fixup names, not property names
    for (const Property &p : node.properties)
        if (auto problem = property_name_problem(p.name)) out.push_back({t.path(n), p.name, *problem});
}

void check_duplicates(const Tree &t, int n, Findings &out) {
    const Node &node = node_at(t, n);
    std::set<std::string_view> seen;
    // insert fails for a name already seen, so a name occurring three times yields two findings
    // and the first occurrence none.
    for (const Property &p : node.properties)
        if (!seen.insert(p.name).second) out.push_back({t.path(n), p.name, "property appears twice"});
    std::set<std::string_view> children;
    for (int c : node.children)
        if (!children.insert(node_at(t, c).name).second)
            out.push_back({t.path(c), "", "node name appears twice under its parent"});
}

bool is_cell_count_name(std::string_view name) {
    // The shortest match is eight characters, as in "#x-cells"; the length test also keeps substr
    // in range.
    return name.size() > 7 && name[0] == '#' && name.substr(name.size() - 6) == "-cells";
}

void check_cell_counts(const Tree &t, int n, Findings &out) {
    const Node &node = node_at(t, n);
    for (const Property &p : node.properties)
        if (is_cell_count_name(p.name) && p.value.size() != 4)
            out.push_back({t.path(n), p.name, "a cell count must be one cell, not " +
                                                  std::to_string(p.value.size()) + " bytes"});
}

bool status_allowed(const std::string &s) {
    // rfind with position 0 tests for a prefix: "fail-sss" passes, "failed" does not.
    return s == "okay" || s == "disabled" || s == "reserved" || s == "fail" || s.rfind("fail-", 0) == 0;
}

void check_status(const Tree &t, int n, Findings &out) {
    const Property *p = t.property(n, "status");
    if (!p) return;
    const auto s = single_string(*p);
    if (!s)
        out.push_back({t.path(n), "status", "not a string"});
    else if (!status_allowed(*s))
        out.push_back({t.path(n), "status",
                       "unknown value " + quoted(*s) + " (okay, disabled, reserved, fail, fail-...)"});
}

// The unit address as a number, when it is plain hex (buses with other
// address forms, such as "1,0", are left alone).
std::optional<std::uint64_t> hex_unit_address(std::string_view unit) {
    // More than sixteen hex digits could exceed 64 bits. The 0x added below makes the rest read as
    // hex, so unit "10" is 16.
    if (unit.empty() || unit.size() > 16) return std::nullopt;
    return parse_number("0x" + std::string(unit), UINT64_MAX);
}

// Checks the length of reg against the parent's cell counts, then its first address against the
// unit address. With 1 address and 1 size cell an entry is 8 bytes, so 16 bytes pass and 12 are
// reported.
void check_reg(const Tree &t, int n, bool bookkeeping, Findings &out) {
    const Node &node = node_at(t, n);
    // The root has no parent to take cell counts from, so it must leave before node.parent is used
    // as an index.
    if (n == 0 || bookkeeping) return;
    const Property *reg = t.property(n, "reg");
    const std::string_view unit = unit_address(node.name);
    if (!reg) {
        // A bus node may take its unit address from ranges instead, and an
        // overlay's fragment@N numbers its fragments.
        if (!unit.empty() && !t.property(n, "ranges") && !is_fragment(t, n))
            out.push_back({t.path(n), "", "unit address but no reg property"});
        return;
    }
    const CellCounts c = cells_for_children_of(t, node.parent);
    const std::uint64_t entry = 4ull * (c.address + c.size);
    // Counts of 0 and 0 give an entry of no bytes; testing that first avoids a division by zero.
    if (entry == 0 || reg->value.size() % entry) {
        out.push_back({t.path(n), "reg", std::to_string(reg->value.size()) + " bytes, not a multiple of (" +
                                             std::to_string(c.address) + " + " + std::to_string(c.size) +
                                             ") cells from the parent's #address-cells and #size-cells"});
        return;
    }
    const auto wanted = hex_unit_address(unit);
    // Nothing is compared when the unit is not plain hex, when there is no address, or when it is
    // wider than 64 bits.
    if (!wanted || c.address == 0 || c.address > 2 || reg->value.empty()) return;
    // The high cell comes first: 0x1 and 0x80000000 make 0x180000000.
    const std::uint64_t first = c.address == 1 ? cell(*reg) : (std::uint64_t{cell(*reg)} << 32) | cell(*reg, 1);
    if (first != *wanted)
        out.push_back({t.path(n), "reg", "first address " + hex(first) + " differs from the unit address " +
                                             std::string(unit)});
}

// A phandle of one cell wins over linux,phandle; one of the wrong size is passed over. The result
// 0 stands for none, whether absent or stored as 0.
std::uint32_t phandle_of(const Tree &t, int n) {
    if (const Property *p = t.property(n, "phandle"); is_cell(p)) return cell(*p);
    if (const Property *p = t.property(n, "linux,phandle"); is_cell(p)) return cell(*p);
    return 0;
}

// Phandle to the first node carrying it.
std::map<std::uint32_t, int> phandle_owners(const Tree &t) {
    std::map<std::uint32_t, int> owners;
    // emplace keeps an existing entry, so the lowest node index owns a shared phandle; 0 never
    // becomes a key.
    for (std::size_t i = 0; i < t.nodes.size(); ++i)
        if (const std::uint32_t ph = phandle_of(t, static_cast<int>(i))) owners.emplace(ph, static_cast<int>(i));
    return owners;
}

void check_phandle(const Tree &t, const std::map<std::uint32_t, int> &owners, int n, Findings &out) {
    const std::uint32_t ph = phandle_of(t, n);
    if (ph == 0) return;
    // at finds an entry here, since owners was built with the same phandle_of over all nodes of
    // this tree.
    const int first = owners.at(ph);
    if (first != n)
        out.push_back({t.path(n), "phandle",
                       "phandle " + std::to_string(ph) + " also belongs to " + t.path(first)});
}

void check_interrupt_parent(const Tree &t, const std::map<std::uint32_t, int> &owners, int n, Findings &out) {
    const Property *p = t.property(n, "interrupt-parent");
    if (!p) return;
    // A stored 0 has no owner in the map and is reported as pointing nowhere.
    if (!is_cell(p))
        out.push_back({t.path(n), p->name, "not one cell"});
    else if (!owners.count(cell(*p)))
        out.push_back({t.path(n), p->name, "phandle " + std::to_string(cell(*p)) + " points nowhere"});
}

// Every property of the node names a path: /aliases and /__symbols__.
void check_path_references(const Tree &t, const char *holder, Findings &out) {
    const int n = t.find(holder);
    if (n < 0) return;
    for (const Property &p : node_at(t, n).properties) {
        // The holder's own phandle is a number, not a path.
        if (p.name == "phandle" || p.name == "linux,phandle") continue;
        const auto path = single_string(p);
        if (!path)
            out.push_back({holder, p.name, "not a path string"});
        else if (t.find(*path) < 0)
            out.push_back({holder, p.name, "path " + quoted(*path) + " points nowhere"});
    }
}

}  // namespace

std::vector<Finding> lint(const Tree &t) {
    Findings out;
    const auto owners = phandle_owners(t);
    const auto bookkeeping = bookkeeping_nodes(t);
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const int n = static_cast<int>(i);
        check_names(t, n, bookkeeping[i], out);
        check_phandle(t, owners, n, out);
        check_duplicates(t, n, out);
        check_cell_counts(t, n, out);
        check_status(t, n, out);
        check_reg(t, n, bookkeeping[i], out);
        check_interrupt_parent(t, owners, n, out);
    }
    if (t.extra_top_level_nodes)
        out.push_back({"/", "", std::to_string(t.extra_top_level_nodes) +
                                    " more top-level node(s) after the root, which readers of the tree ignore"});
    check_path_references(t, "/aliases", out);
    check_path_references(t, "/__symbols__", out);
    return out;
}

std::string finding_text(const Finding &f) {
    // Gives "/soc/uart: status: not a string" with a property, and only path and message without
    // one.
    return f.property.empty() ? f.path + ": " + f.message : f.path + ": " + f.property + ": " + f.message;
}

}  // namespace tovu::tool
