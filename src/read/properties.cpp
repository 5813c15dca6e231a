// Property access: enumerating a node's properties and reading them by
// offset or by name. Every pointer returned points into the caller's blob.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// Next FDT_PROP of the same node from offset; NOPs are skipped and a
// child or the node's end stops the scan.
int scan_to_property(const StructView &sv, int offset) {
    for (;;) {
        int next;
        switch (next_tag(sv, offset, &next)) {
        case FDT_PROP:
            return offset;
        case FDT_NOP:
            break;
        case FDT_BEGIN_NODE:
        case FDT_END_NODE:
            return -FDT_ERR_NOTFOUND;
        default:  // FDT_END: a failure, or the real end inside a node
            return next < 0 ? next : -FDT_ERR_BADSTRUCTURE;
        }
        offset = next;
    }
}

int first_property(const StructView &sv, int nodeoffset) {
    const int behind = check_tag_offset(sv, nodeoffset, FDT_BEGIN_NODE);
    if (behind < 0) return -FDT_ERR_BADOFFSET;
    return scan_to_property(sv, behind);
}

int next_property(const StructView &sv, int offset) {
    const int behind = check_tag_offset(sv, offset, FDT_PROP);
    if (behind < 0) return -FDT_ERR_BADOFFSET;
    return scan_to_property(sv, behind);
}

// True when the name at nameoff is exactly the namelen bytes at name.
// The query holds no NUL (checked by the caller), so a stored NUL at
// position namelen means the stored name has that length.
bool name_matches(const StringsView &strings, int nameoff, const char *name, uint32_t namelen) {
    const char *s;
    uint32_t avail;
    if (strings.bounds(nameoff, &s, &avail) != 0) return false;
    return avail > namelen && s[namelen] == '\0' && memcmp(s, name, namelen) == 0;
}

void set_len(int *lenp, int v) {
    if (lenp) *lenp = v;
}

}  // namespace

int fdt_scan_to_property_(const void *fdt, int offset) {
    return scan_to_property(StructView::of(fdt), offset);
}

extern "C" int fdt_first_property_offset(const void *fdt, int nodeoffset) {
    return first_property(StructView::of(fdt), nodeoffset);
}

extern "C" int fdt_next_property_offset(const void *fdt, int offset) {
    return next_property(StructView::of(fdt), offset);
}

const fdt_property_record *fdt_property_at_(const void *fdt, int offset, int *lenp) {
    const StructView sv = StructView::of(fdt);
    if (check_tag_offset(sv, offset, FDT_PROP) < 0) {
        set_len(lenp, -FDT_ERR_BADOFFSET);
        return nullptr;
    }
    // The walker checked that the whole record, value included, is inside.
    const u8 *rec = sv.base + as_u32(offset);
    set_len(lenp, as_int(load_be32(rec + 4)));
    return reinterpret_cast<const fdt_property_record *>(rec);
}

extern "C" const fdt_property_record *fdt_get_property_by_offset(const void *fdt, int offset,
                                                                  int *lenp) {
    // Old records may hold their value behind a gap: not handed out.
    if (hdr_version(fdt) < 16) {
        set_len(lenp, -FDT_ERR_BADVERSION);
        return nullptr;
    }
    return fdt_property_at_(fdt, offset, lenp);
}

const fdt_property_record *fdt_find_property_(const void *fdt, int nodeoffset, const char *name,
                                              int namelen, int *lenp, int *poffset) {
    // A negative length is a malformed argument, never a huge count.
    if (namelen < 0) {
        set_len(lenp, -FDT_ERR_BADVALUE);
        return nullptr;
    }
    const uint32_t qlen = as_u32(namelen);
    // A query with a NUL inside its namelen bytes can equal no stored name.
    const bool matchable = memchr(name, 0, qlen) == nullptr;
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    int offset = first_property(sv, nodeoffset);
    for (; offset >= 0; offset = next_property(sv, offset)) {
        const u8 *rec = sv.base + as_u32(offset);
        const int nameoff = as_int(load_be32(rec + 8));
        if (matchable && name_matches(strings, nameoff, name, qlen)) {
            set_len(lenp, as_int(load_be32(rec + 4)));
            if (poffset) *poffset = offset;
            return reinterpret_cast<const fdt_property_record *>(rec);
        }
    }
    set_len(lenp, offset);
    return nullptr;
}

extern "C" const fdt_property_record *fdt_get_property_namelen(const void *fdt, int nodeoffset,
                                                                const char *name, int namelen,
                                                                int *lenp) {
    if (hdr_version(fdt) < 16) {
        set_len(lenp, -FDT_ERR_BADVERSION);
        return nullptr;
    }
    return fdt_find_property_(fdt, nodeoffset, name, namelen, lenp, nullptr);
}

extern "C" const fdt_property_record *fdt_get_property(const void *fdt, int nodeoffset,
                                                        const char *name, int *lenp) {
    return fdt_get_property_namelen(fdt, nodeoffset, name, str_len(name),
                                    lenp);
}

extern "C" const void *fdt_getprop_namelen(const void *fdt, int nodeoffset, const char *name,
                                           int namelen, int *lenp) {
    int offset = 0;
    const fdt_property_record *rec =
        fdt_find_property_(fdt, nodeoffset, name, namelen, lenp, &offset);
    if (!rec) return nullptr;
    return property_value(fdt, rec, offset);
}

extern "C" const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name, int *lenp) {
    return fdt_getprop_namelen(fdt, nodeoffset, name, str_len(name),
                               lenp);
}

extern "C" const void *fdt_getprop_by_offset(const void *fdt, int offset, const char **namep,
                                             int *lenp) {
    const fdt_property_record *rec = fdt_property_at_(fdt, offset, lenp);
    if (!rec) return nullptr;
    if (namep) {
        int err = 0;
        const char *name = fdt_get_string(fdt, record_nameoff(rec), &err);
        if (!name) {
            set_len(lenp, err);
            return nullptr;
        }
        *namep = name;
    }
    return property_value(fdt, rec, offset);
}
