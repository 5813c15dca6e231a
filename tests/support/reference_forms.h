// Plain reference forms of the library's faster searches and scans: the
// straightforward byte-by-byte or tag-by-tag versions, kept on the test
// side so that differential tests and fuzz targets can hold the
// library's results to them exactly.
#pragma once

#include <cstdint>
#include <cstring>

#include "tovu_fdt_internal.h"

namespace reference {

// First byte position p of strtab with p + n <= tabsize at which the n
// bytes of s and its NUL stand, or null.
inline const char *find_string(const char *strtab, int tabsize, const char *s) {
    const size_t n = std::strlen(s) + 1;
    if (tabsize < 0) return nullptr;
    for (size_t p = 0; p + n <= size_t(tabsize); ++p)
        if (std::memcmp(strtab + p, s, n) == 0) return strtab + p;
    return nullptr;
}

// The node walk, one fdt_next_tag step at a time: the node found is
// returned only after its name has been scanned.
inline int next_node(const void *fdt, int offset, int *depth) {
    int next = 0;
    if (offset >= 0) {
        next = fdt_check_node_offset_(fdt, offset);
        if (next < 0) return -FDT_ERR_BADOFFSET;
    }
    for (;;) {
        offset = next;
        switch (fdt_next_tag(fdt, offset, &next)) {
        case FDT_PROP:
        case FDT_NOP:
            break;
        case FDT_BEGIN_NODE:
            if (depth) ++*depth;
            return offset;
        case FDT_END_NODE:
            if (depth && --*depth < 0) return next;
            break;
        default:
            if (next >= 0) return -FDT_ERR_NOTFOUND;
            if (!depth && next == -FDT_ERR_TRUNCATED) return -FDT_ERR_NOTFOUND;
            return next;
        }
    }
}

// The whole-blob check, every property name looked up with
// fdt_get_string on its own.
inline int check_full(const void *fdt, uint32_t bufsize) {
    if (bufsize < 28) return -FDT_ERR_TRUNCATED;
    if (bufsize < 40) {
        const uint32_t version = fdt_load_be32(static_cast<const uint8_t *>(fdt) + 20);
        const uint32_t last_comp = fdt_load_be32(static_cast<const uint8_t *>(fdt) + 24);
        if (fdt_load_be32(fdt) != FDT_BLOB_MAGIC) return -FDT_ERR_BADMAGIC;
        if (version < FDT_OLDEST_VERSION || last_comp > FDT_NEWEST_VERSION || version < last_comp)
            return -FDT_ERR_BADVERSION;
        return -FDT_ERR_TRUNCATED;
    }
    if (const int err = fdt_check_header(fdt)) return err;
    if (bufsize < fdt_load_be32(static_cast<const uint8_t *>(fdt) + 4)) return -FDT_ERR_TRUNCATED;
    if (const int rsv = fdt_num_mem_rsv(fdt); rsv < 0) return rsv;
    int depth = 0;
    for (int offset = 0, next = 0;; offset = next) {
        const uint32_t tag = fdt_next_tag(fdt, offset, &next);
        if (next < 0) return next;
        if (tag == FDT_BEGIN_NODE) {
            if (depth == 0x7fffffff) return -FDT_ERR_BADSTRUCTURE;
            ++depth;
        } else if (tag == FDT_END_NODE) {
            if (depth-- <= 0) return -FDT_ERR_BADSTRUCTURE;
        } else if (tag == FDT_PROP) {
            const void *rec = fdt_offset_ptr(fdt, offset, 12);
            int len = 0;
            const int nameoff = int(fdt_load_be32(static_cast<const uint8_t *>(rec) + 8));
            if (!fdt_get_string(fdt, nameoff, &len)) return len;
        } else if (tag == FDT_END) {
            return depth == 0 ? 0 : -FDT_ERR_BADSTRUCTURE;
        }
    }
}

// The overlay graft with the existing-child search run for every node:
// the base node dst receives the overlay node src's properties and
// subtree, through the public editor calls only.
inline int copy_properties(void *fdt, int dst, const void *fdto, int src) {
    for (int prop = fdt_first_property_offset(fdto, src); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *name = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(fdto, prop, &name, &len);
        if (!value) return len == -FDT_ERR_NOTFOUND ? -FDT_ERR_INTERNAL : len;
        if (const int err = fdt_setprop(fdt, dst, name, value, len)) return err;
    }
    return 0;
}

inline int graft_node(void *fdt, int dst, const void *fdto, int src) {
    if (const int err = copy_properties(fdt, dst, fdto, src)) return err;
    int top_depth = -1, receiver = dst, receiver_depth = 0;
    int depth = 0;
    for (int node = src;;) {
        node = fdt_next_node(fdto, node, &depth);
        if (node < 0 || depth <= 0) return 0;
        int parent = receiver;
        if (depth <= receiver_depth) {
            if (top_depth < 0 && (top_depth = fdt_node_depth(fdt, dst)) < 0) return top_depth;
            parent = fdt_supernode_atdepth_offset(fdt, receiver, top_depth + depth - 1, nullptr);
            if (parent < 0) return parent;
        }
        int namelen = 0;
        const char *name = fdt_get_name(fdto, node, &namelen);
        if (!name) return namelen;
        int child = fdt_add_subnode_namelen(fdt, parent, name, namelen);
        if (child == -FDT_ERR_EXISTS) {
            child = fdt_subnode_offset_namelen(fdt, parent, name, namelen);
            if (child == -FDT_ERR_NOTFOUND) return -FDT_ERR_INTERNAL;
        }
        if (child < 0) return child;
        receiver = child;
        receiver_depth = depth;
        if (const int err = copy_properties(fdt, receiver, fdto, node)) return err;
    }
}

}  // namespace reference
