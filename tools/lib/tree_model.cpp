#include "tree_model.h"

#include "tovu_fdt.hpp"
#include "tool_error.h"

namespace tovu::tool {

std::string child_path(const std::string &parent, std::string_view name) {
    std::string p = parent;
    if (p != "/") p += '/';
    p += name;
    return p;
}

int Tree::find(std::string_view path) const {
    const auto it = by_path.find(std::string(path));
    return it == by_path.end() ? -1 : it->second;
}

const Property *Tree::property(int n, std::string_view name) const {
    for (const Property &p : nodes[static_cast<std::size_t>(n)].properties)
        if (p.name == name) return &p;
    return nullptr;
}

Tree load_tree(std::span<const std::uint8_t> bytes) {
    const auto blob = fdt::Blob::unchecked(std::as_bytes(bytes));
    Tree t;
    for (const fdt::Reservation &r : blob.reservations()) t.reservations.push_back({r.address, r.size});
    std::vector<int> open;  // indices of the nodes enclosing the walk, by depth
    for (const fdt::NodeWithPath &at : blob.nodes_with_paths()) {
        Node n;
        n.name = at.node.name();
        n.path = at.path;
        n.depth = at.depth;
        open.resize(static_cast<std::size_t>(at.depth));
        const int index = static_cast<int>(t.nodes.size());
        if (at.depth > 0) {
            n.parent = open.back();
            t.nodes[static_cast<std::size_t>(n.parent)].children.push_back(index);
        }
        for (const fdt::Property &p : at.node.properties()) {
            const auto v = p.bytes();
            const auto *data = reinterpret_cast<const std::uint8_t *>(v.data());
            n.properties.push_back({std::string(p.name()), Bytes(data, data + v.size())});
        }
        open.push_back(index);
        t.by_path.emplace(n.path, index);
        t.nodes.push_back(std::move(n));
    }
    if (t.nodes.empty()) throw ToolError(kBadBlob, "", "no root node");
    return t;
}

}  // namespace tovu::tool
