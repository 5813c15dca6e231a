// The tree model's lookups, and the tree of a checked blob.
#include "tovu_fdt/tree_model.hpp"

#include <algorithm>

#include "tovu_fdt.hpp"
#include "path_lookup.h"

namespace tovu::dts {
namespace {

// Builds the tree model, from a blob or node by node, and answers lookups by name, path and
// offset. Nodes refer to each other by index, and children_by_name maps a parent's index and a
// child's name to the child, so child "cpus" of node 0 has the key "0/cpus". add_node() fills that
// map, child() reads it and find() follows a path through child(). Code that renames or renumbers
// nodes directly must call index_children() before the next lookup.
std::string child_key(int parent, std::string_view name) {
    std::string key = std::to_string(parent);
    key += '/';
    key += name;
    return key;
}

// Nodes at the top level after the first, by the C walk, whose depth
// counter reads 1 at the top level; offsets only grow, so the walk ends.
int count_extra_top_level(const void *fdt) {
    // extra starts at -1 so that the first top-level node brings it to 0; two such nodes give 1.
    // With no node at all it stays -1, which is returned as 0.
    int depth = 0, extra = -1;
    for (int off = fdt_next_node(fdt, -1, &depth); off >= 0; off = fdt_next_node(fdt, off, &depth))
        if (depth == 1) ++extra;
    return extra < 0 ? 0 : extra;
}

}  // namespace

// The root's path already ends in a slash, so "/" and "cpus" give "/cpus", while "/cpus" and
// "cpu@0" need one put between them.
std::string child_path(const std::string &parent, std::string_view name) {
    std::string p = parent;
    if (p != "/") p += '/';
    p += name;
    return p;
}

int Tree::find(std::string_view path) const {
    return detail::find_by_path(path, nodes.empty(), [this](int n, std::string_view name) { return child(n, name); });
}

int Tree::child(int n, std::string_view name) const {
    const auto it = children_by_name.find(child_key(n, name));
    return it == children_by_name.end() ? -1 : it->second;
}

int Tree::at_offset(int offset) const {
    // Nodes are in document order, so their offsets ascend.
    const auto it = std::lower_bound(nodes.begin(), nodes.end(), offset,
                                     [](const Node &n, int off) { return n.offset < off; });
    // Only a node's exact offset matches; an offset between two nodes gives -1.
    return it != nodes.end() && it->offset == offset ? static_cast<int>(it - nodes.begin()) : -1;
}

std::string Tree::path(int n) const {
    return detail::path_of(
        n, [this](int i) { return node(i).parent; }, [this](int i) -> std::string_view { return node(i).name; });
}

// The pointer goes into the node's property vector, so adding or removing properties there can
// leave it dangling.
const Property *Tree::property(int n, std::string_view name) const {
    for (const Property &p : node(n).properties)
        if (p.name == name) return &p;
    return nullptr;
}

Property *Tree::property(int n, std::string_view name) {
    for (Property &p : node(n).properties)
        if (p.name == name) return &p;
    return nullptr;
}

const std::string &Tree::file_of(const Position &where) const {
    // Static, so that the reference returned for an unknown position stays valid after the call.
    static const std::string unknown;
    if (where.file < 0 || static_cast<std::size_t>(where.file) >= files.size()) return unknown;
    return files[static_cast<std::size_t>(where.file)];
}

int Tree::add_node(int parent, std::string name) {
    const int index = static_cast<int>(nodes.size());
    Node n;
    n.parent = parent;
    if (parent >= 0) {
        n.depth = node(parent).depth + 1;
        // Has to run before name is moved from below. emplace() keeps an existing key, so among
        // siblings of one name the first is found by name, though later ones still join children.
        children_by_name.emplace(child_key(parent, name), index);
    }
    n.name = std::move(name);
    nodes.push_back(std::move(n));
    // The parent is looked up again because push_back() may have moved every node. For the same
    // reason callers must not keep a Node reference across add_node().
    if (parent >= 0) node(parent).children.push_back(index);
    return index;
}

// Works from the children lists, so a node that no list holds can't be found by name afterwards.
void Tree::index_children() {
    children_by_name.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (int c : nodes[i].children) children_by_name.emplace(child_key(static_cast<int>(i), node(c).name), c);
}

Tree read_tree(std::span<const std::uint8_t> bytes) {
    // Nothing is checked here, so the bytes must have passed a full check beforehand.
    const auto blob = fdt::Blob::unchecked(std::as_bytes(bytes));
    Tree t;
    for (const fdt::Reservation &r : blob.reservations()) t.reservations.push_back({r.address, r.size, {}});
    std::vector<int> open;  // indices of the nodes enclosing the walk, by depth
    for (const fdt::NodeAt &at : blob.nodes()) {
        // Cuts the list to the ancestors of this node, leaving its parent last. After a node at
        // depth 2 the list has three entries; a next node at depth 1 cuts it to one, the root.
        open.resize(static_cast<std::size_t>(at.depth));
        const int index = t.add_node(at.depth > 0 ? open.back() : -1, std::string(at.node.name()));
        Node &n = t.node(index);
        n.offset = at.node.offset();
        n.depth = at.depth;
        for (const fdt::Property &p : at.node.properties()) {
            const auto v = p.bytes();
            const auto *data = reinterpret_cast<const std::uint8_t *>(v.data());
            Property prop;
            prop.name = p.name();
            prop.value.assign(data, data + v.size());
            n.properties.push_back(std::move(prop));
        }
        open.push_back(index);
    }
    if (!t.nodes.empty()) t.extra_top_level_nodes = count_extra_top_level(bytes.data());
    return t;
}

}  // namespace tovu::dts
