// Adding an empty child node and deleting a node with its subtree.
#include "edit/edit_internal.h"

using namespace tovu;

namespace {

// The offset at which a new child of the node goes: behind the node's
// properties and the NOP tags among or after them, where its first child
// or its end tag stands. Any other tag there is a damaged structure.
int insertion_offset(const void *fdt, int parent) {
    const StructView sv = StructView::of(fdt);
    int next;
    if (next_tag(sv, parent, &next) != FDT_BEGIN_NODE) return -FDT_ERR_BADOFFSET;
    for (;;) {
        const int offset = next;
        switch (next_tag(sv, offset, &next)) {
        case FDT_PROP:
        case FDT_NOP:
            continue;
        case FDT_BEGIN_NODE:
        case FDT_END_NODE:
            return offset;
        default:
            return next < 0 ? next : -FDT_ERR_BADSTRUCTURE;
        }
    }
}

// fdt_add_subnode_namelen; with look_up false the caller vouches that no
// child of the parent matches the name, so the lookup would end in
// -FDT_ERR_NOTFOUND (its read probe is part of the editor's probe).
int add_subnode(void *fdt, int parentoffset, const char *name, int namelen, bool look_up) {
    SourceBytes src;
    source_begin(&src, fdt, name, namelen > 0 ? as_u32(namelen) : 0);
    int err = fdt_edit_probe_(fdt);
    if (err) return err;
    // A failed lookup's result passes through; nothing is written.
    if (parentoffset < 0) return parentoffset;
    if (namelen < 0) return -FDT_ERR_BADVALUE;
    // A NUL inside the name would end it early and leave its remaining
    // bytes to be read as tags.
    if (namelen > 0 && memchr(name, 0, as_u32(namelen))) return -FDT_ERR_BADVALUE;
    err = source_check(&src, fdt);
    if (err) return err;

    if (look_up) {
        const int existing = fdt_subnode_offset_namelen(fdt, parentoffset, name, namelen);
        if (existing >= 0) return -FDT_ERR_EXISTS;
        if (existing != -FDT_ERR_NOTFOUND) return existing;
    }

    const int offset = insertion_offset(fdt, parentoffset);
    if (offset < 0) return offset;
    const uint32_t k = align4(as_u32(namelen) + 1);
    u8 *p = bytes_of(fdt) + hdr_off_dt_struct(fdt) + as_u32(offset);
    err = splice_struct_with(fdt, p, 0, 8 + k, p + 4, &src);
    if (err) return err;
    store_be32(p, FDT_BEGIN_NODE);
    zero_fill(p + 4 + namelen, k - as_u32(namelen));
    store_be32(p + 4 + k, FDT_END_NODE);
    return offset;
}

}  // namespace

extern "C" int fdt_add_subnode_namelen(void *fdt, int parentoffset, const char *name,
                                       int namelen) {
    return add_subnode(fdt, parentoffset, name, namelen, true);
}

int fdt_add_absent_subnode_(void *fdt, int parentoffset, const char *name, int namelen) {
    return add_subnode(fdt, parentoffset, name, namelen, false);
}

extern "C" int fdt_add_subnode(void *fdt, int parentoffset, const char *name) {
    return fdt_add_subnode_namelen(fdt, parentoffset, name, as_int(static_cast<uint32_t>(strlen(name))));
}

extern "C" int fdt_del_node(void *fdt, int nodeoffset) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    const int end = fdt_node_end_offset_(fdt, nodeoffset);
    if (end < 0) return end;
    u8 *p = bytes_of(fdt) + hdr_off_dt_struct(fdt) + as_u32(nodeoffset);
    return fdt_shift_struct_(fdt, p, as_u32(end - nodeoffset), 0);
}
