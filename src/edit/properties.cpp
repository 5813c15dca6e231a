// Setting, appending to and deleting properties, growing or shrinking
// the structure block inside the blob's free space.
#include "edit/edit_internal.h"

using namespace tovu;

namespace {

u8 *value_of(fdt_property_record *rec) { return bytes_of(rec) + kPropHeaderSize; }

fdt_property_record *writable(const fdt_property_record *rec) {
    return const_cast<fdt_property_record *>(rec);
}

// Zeroes the alignment bytes behind a value of len bytes at v: the format
// asks for zeros there, and moved data would otherwise leave stale bytes.
void zero_padding(u8 *v, uint32_t len) { zero_fill(v + len, align4(len) - len); }

// The property as the editor sees it: found (rec set), absent (-NOTFOUND)
// or a lookup error.
int find(void *fdt, int nodeoffset, const char *name, fdt_property_record **rec, int *oldlen) {
    const fdt_property_record *r = fdt_get_property(fdt, nodeoffset, name, oldlen);
    if (!r) return *oldlen;
    *rec = writable(r);
    return 0;
}

// Makes the named property's value len bytes long; the value's address
// goes to *valp. With src set, the caller's bytes are stored there.
int set_value(void *fdt, int nodeoffset, const char *name, int len, SourceBytes *src,
              u8 **valp) {
    fdt_property_record *rec = nullptr;
    int oldlen = 0;
    int err = find(fdt, nodeoffset, name, &rec, &oldlen);
    const uint32_t ulen = as_u32(len);
    if (err == 0) {
        u8 *v = value_of(rec);
        const uint32_t olda = align4(as_u32(oldlen)), newa = align4(ulen);
        if (src)
            err = splice_struct_with(fdt, v, olda, newa, v, src);
        else
            err = fdt_shift_struct_(fdt, v, olda, newa);
        if (err) return err;
        store_be32(bytes_of(rec) + 4, ulen);
        zero_padding(v, ulen);
        *valp = v;
        return 0;
    }
    if (err != -FDT_ERR_NOTFOUND) return err;
    const u8 *old_end = end_of_data(fdt);
    err = fdt_insert_property_(fdt, nodeoffset, name, ulen, &rec);
    if (err) return err;
    u8 *v = value_of(rec);
    if (src)
        source_copy(src, fdt, v,
                    SpliceMove{bytes_of(rec), 0, kPropHeaderSize + align4(ulen), old_end});
    zero_padding(v, ulen);
    *valp = v;
    return 0;
}

// The checks every edit that stores a caller's value starts with: the
// blob, the length, and where the value lies. The value may lie inside this
// blob (a copy of another property): it is stored as it was at the call,
// wherever the splice moves it.
int begin_value_edit(void *fdt, const void *val, int len, SourceBytes *src) {
    source_begin(src, fdt, val, len > 0 ? as_u32(len) : 0);
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    if (len < 0) return -FDT_ERR_BADVALUE;
    return source_check(src, fdt);
}

}  // namespace

extern "C" int fdt_setprop_placeholder(void *fdt, int nodeoffset, const char *name, int len,
                                       void **prop_data) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    // Lengths are counts: a negative one is refused, nothing written.
    if (len < 0) return -FDT_ERR_BADVALUE;
    u8 *v;
    const int r = set_value(fdt, nodeoffset, name, len, nullptr, &v);
    if (r == 0) *prop_data = v;
    return r;
}

extern "C" int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val,
                           int len) {
    SourceBytes src;
    const int err = begin_value_edit(fdt, val, len, &src);
    if (err) return err;
    u8 *v;
    return set_value(fdt, nodeoffset, name, len, &src, &v);
}

extern "C" int fdt_appendprop(void *fdt, int nodeoffset, const char *name, const void *val,
                              int len) {
    SourceBytes src;
    int err = begin_value_edit(fdt, val, len, &src);
    if (err) return err;
    const uint32_t ulen = as_u32(len);

    fdt_property_record *rec = nullptr;
    int oldlen = 0;
    if (find(fdt, nodeoffset, name, &rec, &oldlen) == 0) {
        const uint32_t old = as_u32(oldlen);
        // Both lengths lie below 2^31, so the sum does not wrap; one
        // longer than the blob can never fit.
        const uint32_t sum = old + ulen;
        if (sum > hdr_totalsize(fdt)) return -FDT_ERR_NOSPACE;
        u8 *v = value_of(rec);
        err = splice_struct_with(fdt, v, align4(old), align4(sum), v + old, &src);
        if (err) return err;
        store_be32(bytes_of(rec) + 4, sum);
        zero_padding(v, sum);
        return 0;
    }
    // Absent, whatever the lookup said: a new property with these bytes
    // (a bad node offset is refused by the insertion).
    const u8 *old_end = end_of_data(fdt);
    err = fdt_insert_property_(fdt, nodeoffset, name, ulen, &rec);
    if (err) return err;
    u8 *v = value_of(rec);
    source_copy(&src, fdt, v, SpliceMove{bytes_of(rec), 0, kPropHeaderSize + align4(ulen), old_end});
    zero_padding(v, ulen);
    return 0;
}

extern "C" int fdt_delprop(void *fdt, int nodeoffset, const char *name) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    fdt_property_record *rec = nullptr;
    int len = 0;
    const int r = find(fdt, nodeoffset, name, &rec, &len);
    if (r) return r;
    return fdt_shift_struct_(fdt, rec, kPropHeaderSize + align4(as_u32(len)), 0);
}
