// Stage B: adds the phandle delta wherever the overlay cites one of its
// own phandles, as its /__local_fixups__ tree lists them.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

// Patches the cells that one local-fixup property lists.
int patch_listed_cells(void *fdto, int node, const char *name, const u8 *offsets,
                       uint32_t count, uint32_t delta) {
    int tlen = 0;
    const void *target = fdt_getprop(fdto, node, name, &tlen);
    if (!target) return tlen == -FDT_ERR_NOTFOUND ? -FDT_ERR_BADOVERLAY : tlen;
    const int namelen = str_len(name);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = load_be32(offsets + 4 * i);
        if (off > as_u32(tlen) || as_u32(tlen) - off < 4) return -FDT_ERR_BADOVERLAY;
        // No overflow test: a cited cell is a reference, not a definition.
        u8 cell[4];
        store_be32(cell, load_be32(bytes_of(target) + off) + delta);
        const int err = fdt_setprop_inplace_namelen_partial(fdto, node, name, namelen, off, cell, 4);
        if (err == -FDT_ERR_NOSPACE) return -FDT_ERR_BADOVERLAY;
        if (err) return err;
    }
    return 0;
}

// Every property of fixnode lists offsets into node's property of the
// same name.
int patch_node_cells(void *fdto, int node, int fixnode, uint32_t delta) {
    for (int prop = fdt_first_property_offset(fdto, fixnode); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *name = nullptr;
        int len = 0;
        const void *offsets = fdt_getprop_by_offset(fdto, prop, &name, &len);
        if (!offsets) return len;
        if (as_u32(len) % 4 != 0) return -FDT_ERR_BADOVERLAY;
        const int err =
            patch_listed_cells(fdto, node, name, bytes_of(offsets), as_u32(len) / 4, delta);
        if (err) return err;
    }
    return 0;
}

}  // namespace

int fdt_patch_local_refs_(void *fdto, uint32_t delta) {
    const int fixups = fdt_path_offset(fdto, "/__local_fixups__");
    if (fixups == -FDT_ERR_NOTFOUND) return 0;
    if (fixups < 0) return fixups;
    return fdt_patch_local_node_(fdto, 0, fixups, delta);
}

// Walks the local-fixup subtree flat, keeping only the overlay node that
// mirrors the current local-fixup node. When the walk climbs back up, the
// mirror's parent is re-derived as its ancestor at the right depth: the
// writes here are in place, so every offset stays valid.
int fdt_patch_local_node_(void *fdto, int node, int fixnode, uint32_t delta) {
    int err = patch_node_cells(fdto, node, fixnode, delta);
    if (err) return err;

    int top_depth = 0;
    if (node != 0) {
        top_depth = fdt_node_depth(fdto, node);
        if (top_depth < 0) return top_depth;
    }
    int mirror = node;
    int mirror_depth = 0;
    SubtreeCursor cursor(fixnode);
    while (cursor.next(fdto)) {
        int parent = mirror;
        if (cursor.depth <= mirror_depth) {
            parent = fdt_supernode_atdepth_offset(fdto, mirror, top_depth + cursor.depth - 1,
                                                  nullptr);
            if (parent < 0) return parent;
        }
        int namelen = 0;
        const char *name = fdt_get_name(fdto, cursor.offset, &namelen);
        if (!name) return namelen;
        const int child = fdt_subnode_offset_namelen(fdto, parent, name, namelen);
        if (child == -FDT_ERR_NOTFOUND) return -FDT_ERR_BADOVERLAY;
        if (child < 0) return child;
        mirror = child;
        mirror_depth = cursor.depth;
        err = patch_node_cells(fdto, mirror, cursor.offset, delta);
        if (err) return err;
    }
    return 0;
}
