// Read-side helpers shared by the query, in-place and editing code.
#ifndef TOVU_FDT_READ_INTERNAL_H
#define TOVU_FDT_READ_INTERNAL_H

#include "core/blob.h"

// Pointer to the 16 bytes of reservation entry n, or null when n is
// negative or the entry would end beyond totalsize.
TOVU_HIDDEN const fdt_reserve_entry *fdt_reserve_entry_at_(const void *fdt, int n);

// Offset of the next property of the same node from a structure offset
// behind a node's name or behind a property, or a negated code.
TOVU_HIDDEN int fdt_scan_to_property_(const void *fdt, int offset);

// The record at a property offset, without any version test.
TOVU_HIDDEN const fdt_property_record *fdt_property_at_(const void *fdt, int offset, int *lenp);

// The first property of the node named by the namelen bytes at name;
// its len in *lenp and its offset in *poffset (optional).
TOVU_HIDDEN const fdt_property_record *fdt_find_property_(const void *fdt, int nodeoffset,
                                                          const char *name, int namelen,
                                                          int *lenp, int *poffset);

namespace tovu {

// Records may sit at any address: read their fields by byte offset, never
// through the structure members.
inline uint32_t record_len(const fdt_property_record *rec) { return load_be32(bytes_of(rec) + 4); }
inline int record_nameoff(const fdt_property_record *rec) {
    return as_int(load_be32(bytes_of(rec) + 8));
}

// The strings block as name lookups may read it, derived once per call.
struct StringsView {
    const u8 *blob = nullptr;
    uint32_t off_strings = 0;
    uint32_t total = 0;
    uint32_t size = 0;  // size_dt_strings
    uint32_t version = 0;
    bool finished = false;
    int probe = 0;  // the read probe's result: every lookup fails with it

    static StringsView of(const void *fdt);

    // Where the name at stroffset starts and how many bytes may hold it up
    // to its NUL; 0 or a negated code.
    int bounds(int stroffset, const char **start, uint32_t *avail) const;
};

// Address of a property's value given its record and offset (applies the
// old-version gap).
inline const u8 *property_value(const void *fdt, const fdt_property_record *rec, int offset) {
    const uint32_t len = record_len(rec);
    return bytes_of(rec) + (value_offset(hdr_version(fdt), as_u32(offset), len) - as_u32(offset));
}

}  // namespace tovu

#endif
