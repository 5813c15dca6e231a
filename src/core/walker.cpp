// The structure-block walker: the only code that reads tags.
//
// Each public entry derives the structure bounds from the header once
// (StructView) and walks over that view; the blob cannot change during a
// read-only call, so the results are those of re-reading the header at
// every step.
#include "blob.h"

using namespace tovu;

namespace tovu {

uint32_t next_tag(const StructView &sv, int startoffset, int *nextoffset) {
    const uint32_t start = as_u32(startoffset);
    *nextoffset = -FDT_ERR_TRUNCATED;
    const u8 *tokp = sv.ptr(start, 4);
    if (!tokp) return FDT_END;
    const uint32_t tag = load_be32(tokp);

    *nextoffset = -FDT_ERR_BADSTRUCTURE;
    uint32_t end = start + 4;  // cannot wrap: the token lies inside the view
    switch (tag) {
    case FDT_BEGIN_NODE: {
        // The name runs to its first NUL, which must lie inside the view.
        const void *nul = memchr(sv.base + end, 0, sv.limit - end);
        if (!nul) return FDT_END;
        end = static_cast<uint32_t>(static_cast<const u8 *>(nul) - sv.base) + 1;
        break;
    }
    case FDT_PROP: {
        const u8 *lenp = sv.ptr(start + 4, 4);
        if (!lenp) return FDT_END;
        const uint32_t len = load_be32(lenp);
        uint64_t wide = uint64_t{start} + kPropHeaderSize + len;
        if (has_value_gap(sv.version, start, len)) wide += 4;
        if (wide > 0xffffffffu) return FDT_END;
        end = static_cast<uint32_t>(wide);
        break;
    }
    case FDT_END_NODE:
    case FDT_NOP:
    case FDT_END:
        break;
    default:
        return FDT_END;
    }
    if (!sv.contains(start, end - start)) return FDT_END;
    *nextoffset = as_int(align4(end));
    return tag;
}

int check_tag_offset(const StructView &sv, int offset, uint32_t want) {
    if (offset < 0 || (offset & 3) != 0) return -FDT_ERR_BADOFFSET;
    int next;
    if (next_tag(sv, offset, &next) != want) return -FDT_ERR_BADOFFSET;
    return next;
}

int next_node(const StructView &sv, int offset, int *depth) {
    int next = 0;
    if (offset >= 0) {
        next = check_tag_offset(sv, offset, FDT_BEGIN_NODE);
        if (next < 0) return -FDT_ERR_BADOFFSET;
    }
    for (;;) {
        offset = next;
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

extern "C" const char *fdt_find_string_(const char *strtab, int tabsize, const char *s) {
    const size_t n = strlen(s) + 1;
    if (tabsize < 0 || static_cast<size_t>(tabsize) < n) return nullptr;
    // Byte positions, not string starts: a match may be a stored tail.
    const char *last = strtab + (static_cast<size_t>(tabsize) - n);
    for (const char *p = strtab; p <= last; ++p) {
        p = static_cast<const char *>(memchr(p, s[0], static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        // The match must end in a NUL exactly n - 1 bytes on: a one-byte
        // test that rules out most candidates before the full compare.
        if (p[n - 1] == '\0' && memcmp(p, s, n) == 0) return p;
    }
    return nullptr;
}
