// Single-pass tree searches: the node walk and the property scan of each
// node share one tag stream, so every tag of the tree is read once.
#ifndef TOVU_FDT_NODE_SCAN_H
#define TOVU_FDT_NODE_SCAN_H

#include "read/read_internal.h"

namespace tovu {

// Resumes an uncounted node walk at the tag at offset: the next
// FDT_BEGIN_NODE from there, with the offset behind its name in *behind.
// Results are those of fdt_next_node without a depth counter.
inline int walk_to_node(const StructView &sv, int offset, int *behind) {
    for (;;) {
        int next;
        switch (next_tag(sv, offset, &next)) {
        case FDT_PROP:
        case FDT_NOP:
        case FDT_END_NODE:
            break;
        case FDT_BEGIN_NODE:
            *behind = next;
            return offset;
        default:  // FDT_END
            if (next >= 0 || next == -FDT_ERR_TRUNCATED) return -FDT_ERR_NOTFOUND;
            return next;
        }
        offset = next;
    }
}

// Where an uncounted search walk resumes for a start offset: 0 (before
// the root) for a negative start, else behind the start node's name.
inline int search_resume_offset(const StructView &sv, int startoffset) {
    if (startoffset < 0) return 0;
    const int behind = check_tag_offset(sv, startoffset, FDT_BEGIN_NODE);
    return behind < 0 ? -FDT_ERR_BADOFFSET : behind;
}

// True when the property record at rec is named by exactly the namelen
// bytes at name (which hold no NUL), its name read as fdt_get_string
// bounds it.
inline bool property_named(const StringsView &strings, const u8 *rec, const char *name,
                           uint32_t namelen) {
    const char *s;
    uint32_t avail;
    if (strings.bounds(as_int(load_be32(rec + 8)), &s, &avail) != 0) return false;
    return avail > namelen && s[namelen] == '\0' && memcmp(s, name, namelen) == 0;
}

}  // namespace tovu

#endif
