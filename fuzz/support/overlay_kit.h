// Blobs for the overlay fuzz targets and their seeds, made with the
// library itself: a base given a "__symbols__" node whose labels name
// nodes with phandles, and a small overlay that uses every convention
// (targets by phandle, by path and through a fixup, local fixups,
// symbols).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tovu_fdt.h"

namespace fuzz {

using Blob = std::vector<uint8_t>;

inline void be32_into(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The labels an overlay asks the base for: the property names of its
// "/__fixups__" node.
inline std::vector<std::string> fixup_labels(const Blob &overlay) {
    std::vector<std::string> labels;
    int node = fdt_path_offset(overlay.data(), "/__fixups__");
    for (int p = fdt_first_property_offset(overlay.data(), node); p >= 0;
         p = fdt_next_property_offset(overlay.data(), p)) {
        const char *name = nullptr;
        int len = 0;
        if (fdt_getprop_by_offset(overlay.data(), p, &name, &len) && name) labels.push_back(name);
    }
    return labels;
}

// The base with a "__symbols__" node holding the labels, the i-th naming
// the i-th node (after the root) that has or is given a phandle; packed.
// Empty when the base cannot be opened.
inline Blob with_symbols(const Blob &base, const std::vector<std::string> &labels) {
    Blob buf(base.size() + 4096 + 128 * labels.size());
    if (fdt_open_into(base.data(), buf.data(), static_cast<int>(buf.size())) != 0) return {};
    void *fdt = buf.data();
    uint32_t next = fdt_get_max_phandle(fdt);
    int node = 0;
    for (const std::string &label : labels) {
        node = fdt_next_node(fdt, node, nullptr);
        if (node < 0) node = fdt_next_node(fdt, 0, nullptr);
        if (node < 0) break;
        if (fdt_get_phandle(fdt, node) == 0 && next < 0xfffffffeu) {
            uint8_t v[4];
            be32_into(v, ++next);
            if (fdt_setprop(fdt, node, "phandle", v, 4) != 0) break;
        }
        char path[512];
        if (fdt_get_path(fdt, node, path, sizeof path) != 0) continue;
        int symbols = fdt_subnode_offset(fdt, 0, "__symbols__");
        if (symbols < 0) symbols = fdt_add_subnode(fdt, 0, "__symbols__");
        if (symbols < 0) break;
        if (fdt_setprop(fdt, symbols, label.c_str(), path, static_cast<int>(strlen(path) + 1)) != 0) break;
        node = fdt_path_offset(fdt, path);  // the edits moved it
        if (node < 0) break;
    }
    fdt_pack(fdt);
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

// A small overlay: fragments targeting "/" by path, phandle 1, and a
// base label through "/__fixups__"; a node with a phandle that another
// property cites through "/__local_fixups__"; and two symbols.
inline Blob sample_overlay() {
    Blob buf(4096);
    void *f = buf.data();
    auto cell = [&](const char *name, std::initializer_list<uint32_t> cells) {
        uint8_t v[16];
        size_t n = 0;
        for (uint32_t c : cells) be32_into(v + 4 * n++, c);
        fdt_property(f, name, v, static_cast<int>(4 * n));
    };
    auto text = [&](const char *name, const char *s) { fdt_property(f, name, s, static_cast<int>(strlen(s) + 1)); };
    fdt_create(f, static_cast<uint32_t>(buf.size()));
    fdt_finish_reservemap(f);
    fdt_begin_node(f, "");
    fdt_begin_node(f, "fragment@0");
    text("target-path", "/");
    fdt_begin_node(f, "__overlay__");
    text("fuzz-added", "yes");
    fdt_begin_node(f, "widget@10");
    cell("phandle", {1});
    cell("self", {1, 7});
    cell("peer", {0});
    fdt_begin_node(f, "inner");
    text("compatible", "fuzz,inner");
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_begin_node(f, "fragment@1");
    cell("target", {1});
    fdt_begin_node(f, "__overlay__");
    text("status", "okay");
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_begin_node(f, "fragment@2");
    cell("target", {0xffffffffu});
    fdt_begin_node(f, "__overlay__");
    cell("fuzz-cells", {2, 3});
    fdt_begin_node(f, "sub");
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_begin_node(f, "__fixups__");
    text("l0", "/fragment@2:target:0");
    text("l1", "/fragment@0/__overlay__/widget@10:peer:0");
    fdt_end_node(f);
    fdt_begin_node(f, "__local_fixups__");
    fdt_begin_node(f, "fragment@0");
    fdt_begin_node(f, "__overlay__");
    fdt_begin_node(f, "widget");
    cell("self", {0});
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_begin_node(f, "__symbols__");
    text("widget", "/fragment@0/__overlay__/widget@10");
    text("extra", "/fragment@2/__overlay__/sub");
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_finish(f);
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

}  // namespace fuzz
