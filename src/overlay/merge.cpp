// Stage D: grafts the "__overlay__" node of every fragment onto its
// target in the base, through the resizing editor.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

// Sets every property of src on dst, replacing values of the same name.
int copy_properties(void *fdt, int dst, const void *fdto, int src) {
    for (int prop = fdt_first_property_offset(fdto, src); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *name = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(fdto, prop, &name, &len);
        if (!value) return len == -FDT_ERR_NOTFOUND ? -FDT_ERR_INTERNAL : len;
        const int err = fdt_setprop(fdt, dst, name, value, len);
        if (err) return err;
    }
    return 0;
}

// The child of parent named like the overlay node src: created, or the
// existing one (a bare name also matches a child with a unit address).
int find_or_add_child(void *fdt, int parent, const void *fdto, int src) {
    int namelen = 0;
    const char *name = fdt_get_name(fdto, src, &namelen);
    if (!name) return namelen;
    int child = fdt_add_subnode_namelen(fdt, parent, name, namelen);
    if (child == -FDT_ERR_EXISTS) {
        child = fdt_subnode_offset_namelen(fdt, parent, name, namelen);
        if (child == -FDT_ERR_NOTFOUND) return -FDT_ERR_INTERNAL;
    }
    return child;
}

}  // namespace

int fdt_merge_fragments_(void *fdt, const void *fdto) {
    for (int fragment = fdt_first_subnode(fdto, 0); fragment >= 0;
         fragment = fdt_next_subnode(fdto, fragment)) {
        const int overlay = fdt_subnode_offset(fdto, fragment, "__overlay__");
        if (overlay == -FDT_ERR_NOTFOUND) continue;  // not a fragment
        if (overlay < 0) return overlay;
        // Resolved afresh: earlier grafts may have moved the target.
        const int target = fdt_fragment_target_(fdt, fdto, fragment, nullptr);
        if (target < 0) return target;
        const int err = fdt_graft_node_(fdt, target, fdto, overlay);
        if (err) return err;
    }
    return 0;
}

// A flat walk over src's subtree (the overlay does not change here),
// keeping only the base node that receives the current overlay node. A
// node's properties are set before its children are grafted, in document
// order. Every edit lands behind the header of the node it changes, so
// the receiving node and all its ancestors keep their offsets: when the
// walk climbs back up, the receiving parent is its ancestor at the right
// depth.
int fdt_graft_node_(void *fdt, int dst, const void *fdto, int src) {
    int err = copy_properties(fdt, dst, fdto, src);
    if (err) return err;

    int top_depth = -1;  // dst's depth in the base, taken when first needed
    int receiver = dst;
    int receiver_depth = 0;
    SubtreeCursor cursor(src);
    while (cursor.next(fdto)) {
        int parent = receiver;
        if (cursor.depth <= receiver_depth) {
            if (top_depth < 0) {
                top_depth = fdt_node_depth(fdt, dst);
                if (top_depth < 0) return top_depth;
            }
            parent = fdt_supernode_atdepth_offset(fdt, receiver, top_depth + cursor.depth - 1,
                                                  nullptr);
            if (parent < 0) return parent;
        }
        const int child = find_or_add_child(fdt, parent, fdto, cursor.offset);
        if (child < 0) return child;
        receiver = child;
        receiver_depth = cursor.depth;
        err = copy_properties(fdt, receiver, fdto, cursor.offset);
        if (err) return err;
    }
    return 0;
}
