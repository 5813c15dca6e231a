// Stage A: moves every phandle the overlay defines above the base's.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

// Both phandle names are renumbered independently: a node may carry both.
int bump_node_phandles(void *fdto, int node, uint32_t delta) {
    int err = fdt_bump_phandle_prop_(fdto, node, "phandle", delta);
    if (err && err != -FDT_ERR_NOTFOUND) return err;
    err = fdt_bump_phandle_prop_(fdto, node, "linux,phandle", delta);
    if (err && err != -FDT_ERR_NOTFOUND) return err;
    return 0;
}

}  // namespace

int fdt_bump_phandle_prop_(void *fdto, int node, const char *name, uint32_t delta) {
    int len = 0;
    const void *value = fdt_getprop(fdto, node, name, &len);
    if (!value) return len;
    if (len != 4) return -FDT_ERR_BADPHANDLE;
    const uint32_t old = load_be32(value);
    const uint32_t bumped = old + delta;
    if (bumped == kNoPhandle || bumped < old) return -FDT_ERR_NOPHANDLES;
    u8 cell[4];
    store_be32(cell, bumped);
    return fdt_setprop_inplace(fdto, node, name, cell, 4);
}

// Preorder over the node and its whole subtree, the bookkeeping nodes
// included.
int fdt_bump_subtree_phandles_(void *fdto, int node, uint32_t delta) {
    int err = bump_node_phandles(fdto, node, delta);
    if (err) return err;
    SubtreeCursor cursor(node);
    while (cursor.next(fdto)) {
        err = bump_node_phandles(fdto, cursor.offset, delta);
        if (err) return err;
    }
    return 0;
}
