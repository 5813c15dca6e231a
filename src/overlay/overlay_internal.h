// The stages of overlay application and the helpers they share. Every
// stage returns 0 or a negated FDT_ERR_* code and is run by
// fdt_overlay_apply in a fixed order: renumber the overlay's phandles,
// patch its local and external references, graft its fragments onto
// the base, publish its labels in the base.
#ifndef TOVU_FDT_OVERLAY_INTERNAL_H
#define TOVU_FDT_OVERLAY_INTERNAL_H

#include "core/blob.h"

// Stage A: adds delta to the node's 4-byte property name (a phandle).
TOVU_HIDDEN int fdt_bump_phandle_prop_(void *fdto, int node, const char *name, uint32_t delta);
// Stage A: adds delta to every phandle defined in the node's subtree.
TOVU_HIDDEN int fdt_bump_subtree_phandles_(void *fdto, int node, uint32_t delta);

// Stage B: adds delta to every reference listed under /__local_fixups__.
TOVU_HIDDEN int fdt_patch_local_refs_(void *fdto, uint32_t delta);
// Stage B for one overlay node and the local-fixup node mirroring it,
// with both subtrees below them.
TOVU_HIDDEN int fdt_patch_local_node_(void *fdto, int node, int fixnode, uint32_t delta);

// Stage C: writes the base's phandles into the places /__fixups__ lists.
TOVU_HIDDEN int fdt_patch_external_refs_(const void *fdt, void *fdto);

// Stage D: grafts every fragment's __overlay__ node onto its target.
TOVU_HIDDEN int fdt_merge_fragments_(void *fdt, const void *fdto);
// Copies the overlay node src (properties and whole subtree) onto the
// base node dst.
TOVU_HIDDEN int fdt_graft_node_(void *fdt, int dst, const void *fdto, int src);

// Stage E: publishes the overlay's __symbols__ in the base's.
TOVU_HIDDEN int fdt_publish_symbols_(void *fdt, const void *fdto);
// Length of a base node's full path without its NUL (1 for the root).
TOVU_HIDDEN int fdt_node_path_len_(const void *fdt, int node);

// The base node a fragment targets. *pathp (optional) receives, on
// success, the fragment's "target-path" value when the target was found
// through it, and null when it was found through "target".
TOVU_HIDDEN int fdt_fragment_target_(const void *fdt, const void *fdto, int fragment,
                                     const char **pathp);

namespace tovu {

// Document-order walk over the nodes strictly below a subtree's top.
// It is a flat walk, so the stack stays the same size however deep the
// tree is nested: callers that need a node's parent re-derive it from
// offsets. depth is relative to the top (1 for its children). The walk
// ends on leaving the top node and, silently, at any walker error.
struct SubtreeCursor {
    int offset;
    int depth = 0;

    explicit SubtreeCursor(int top) : offset(top) {}

    bool next(const void *fdt) {
        offset = fdt_next_node(fdt, offset, &depth);
        return offset >= 0 && depth > 0;
    }
};

constexpr uint32_t kNoPhandle = 0xffffffffu;

}  // namespace tovu

#endif
