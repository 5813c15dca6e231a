// The structure-block walker: the only code that reads tags. The tag
// step itself, next_tag, is inline in blob.h so that every walk loop
// takes it without a call.
//
// Each public entry derives the structure bounds from the header once
// (StructView) and walks over that view; the blob cannot change during a
// read-only call, so the results are those of re-reading the header at
// every step.
#include "blob.h"

using namespace tovu;

namespace tovu {

int check_tag_offset(const StructView &sv, int offset, uint32_t want) {
    if (offset < 0 || (offset & 3) != 0) return -FDT_ERR_BADOFFSET;
    int next;
    if (next_tag(sv, offset, &next) != want) return -FDT_ERR_BADOFFSET;
    return next;
}

namespace {

// Whether a node name starting at name_off surely has its NUL inside the
// view, told from the view's last four bytes alone: a structure block
// closes with the FDT_END tag, three of whose bytes are NUL. The first
// test is the common case in one load (the tag's third byte); false sends
// the caller to the full scan.
bool name_surely_ends(const StructView &sv, uint32_t name_off) {
    if (sv.limit >= 2 && name_off <= sv.limit - 2 && sv.base[sv.limit - 2] == 0) return true;
    for (uint32_t back = 1; back <= 4 && back <= sv.limit; ++back) {
        const uint32_t at = sv.limit - back;
        if (at < name_off) return false;
        if (sv.base[at] == 0) return true;
    }
    return false;
}

}  // namespace

int next_node(const StructView &sv, int offset, int *depth) {
    int next = 0;
    if (offset >= 0) {
        next = check_tag_offset(sv, offset, FDT_BEGIN_NODE);
        if (next < 0) return -FDT_ERR_BADOFFSET;
    }
    for (;;) {
        offset = next;
        // The node found is returned as soon as its name is known to end:
        // the result next_tag's own scan of the name would give.
        const uint32_t at = as_u32(offset);
        if (sv.contains(at, 4) && load_be32(sv.base + at) == FDT_BEGIN_NODE &&
            name_surely_ends(sv, at + 4)) {
            if (depth) ++*depth;
            return offset;
        }
        switch (next_tag(sv, offset, &next)) {
        case FDT_PROP:
        case FDT_NOP:
            break;
        case FDT_BEGIN_NODE:
            if (depth) ++*depth;
            return offset;
        case FDT_END_NODE:
            if (depth && --*depth < 0) return next;
            break;
        default:  // FDT_END
            if (next >= 0) return -FDT_ERR_NOTFOUND;
            // A structure that simply stops ends an uncounted walk.
            if (!depth && next == -FDT_ERR_TRUNCATED) return -FDT_ERR_NOTFOUND;
            return next;
        }
    }
}

}  // namespace tovu

extern "C" const void *fdt_offset_ptr(const void *fdt, int offset, uint32_t len) {
    return StructView::of(fdt).ptr(as_u32(offset), len);
}

extern "C" uint32_t fdt_next_tag(const void *fdt, int startoffset, int *nextoffset) {
    return next_tag(StructView::of(fdt), startoffset, nextoffset);
}

extern "C" int fdt_check_node_offset_(const void *fdt, int offset) {
    return check_tag_offset(StructView::of(fdt), offset, FDT_BEGIN_NODE);
}

extern "C" int fdt_check_prop_offset_(const void *fdt, int offset) {
    return check_tag_offset(StructView::of(fdt), offset, FDT_PROP);
}

extern "C" int fdt_next_node(const void *fdt, int offset, int *depth) {
    return next_node(StructView::of(fdt), offset, depth);
}

extern "C" int fdt_first_subnode(const void *fdt, int offset) {
    int depth = 0;
    const int child = next_node(StructView::of(fdt), offset, &depth);
    if (child < 0 || depth != 1) return -FDT_ERR_NOTFOUND;
    return child;
}

extern "C" int fdt_next_subnode(const void *fdt, int offset) {
    const StructView sv = StructView::of(fdt);
    int depth = 1;
    for (;;) {
        offset = next_node(sv, offset, &depth);
        if (offset < 0 || depth < 1) return -FDT_ERR_NOTFOUND;
        if (depth == 1) return offset;
    }
}
