#include "tree_model.h"

#include "tovu_fdt.h"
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

namespace {

void load_properties(const void *fdt, int offset, Node &node) {
    for (int p = fdt_first_property_offset(fdt, offset); p >= 0; p = fdt_next_property_offset(fdt, p)) {
        const char *name = nullptr;
        int len = 0;
        const auto *v = static_cast<const std::uint8_t *>(fdt_getprop_by_offset(fdt, p, &name, &len));
        if (!v || !name) throw ToolError(kBadBlob, "", "unreadable property");
        node.properties.push_back({name, Bytes(v, v + len)});
    }
}

}  // namespace

Tree load_tree(std::span<const std::uint8_t> blob) {
    const void *fdt = blob.data();
    Tree t;
    const int count = fdt_num_mem_rsv(fdt);
    for (int i = 0; i < count; ++i) {
        std::uint64_t a = 0, s = 0;
        fdt_get_mem_rsv(fdt, i, &a, &s);
        t.reservations.push_back({a, s});
    }
    std::vector<int> open;  // indices of the nodes enclosing the walk
    int depth = 0;
    for (int off = 0; off >= 0 && depth >= 0; off = fdt_next_node(fdt, off, &depth)) {
        if (depth < 0 || (depth == 0 && !t.nodes.empty())) break;  // the first root only
        Node n;
        int len = 0;
        const char *name = fdt_get_name(fdt, off, &len);
        if (!name) throw ToolError(kBadBlob, "", "unreadable node name");
        n.name.assign(name, static_cast<std::size_t>(len));
        n.depth = depth;
        open.resize(static_cast<std::size_t>(depth));
        if (depth > 0) {
            n.parent = open.back();
            Node &parent = t.nodes[static_cast<std::size_t>(n.parent)];
            n.path = child_path(parent.path, n.name);
            parent.children.push_back(static_cast<int>(t.nodes.size()));
        } else {
            n.path = "/";
        }
        load_properties(fdt, off, n);
        open.push_back(static_cast<int>(t.nodes.size()));
        t.by_path.emplace(n.path, static_cast<int>(t.nodes.size()));
        t.nodes.push_back(std::move(n));
    }
    if (t.nodes.empty()) throw ToolError(kBadBlob, "", "no root node");
    return t;
}

}  // namespace tovu::tool
