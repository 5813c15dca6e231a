// The editing frame: admission of a blob for editing, the block-order
// test, the splice primitives and the insertion of a new property.
//
// An editable blob keeps its blocks in canonical order (header,
// reservations, structure, strings) inside totalsize; the bytes from the
// end of the strings block to totalsize are free space that edits grow
// into. A splice moves everything behind its change point, gaps included.
#include "edit/edit_internal.h"

using namespace tovu;

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The checks of a splice without the move: 0, -FDT_ERR_BADOFFSET for a
// range outside the data, -FDT_ERR_NOSPACE when the data would grow past
// totalsize. Sums are formed in 64 bits, so nothing wraps.
int splice_check(const void *fdt, const void *p, uint32_t oldlen, uint32_t newlen,
                 uint64_t *pos, uint64_t *end) {
    const uint64_t total = hdr_totalsize(fdt);
    const uint64_t data_end = uint64_t{hdr_off_dt_strings(fdt)} + hdr_size_dt_strings(fdt);
    if (addr(p) < addr(fdt)) return -FDT_ERR_BADOFFSET;
    const uint64_t at = uint64_t{addr(p) - addr(fdt)};
    // The data itself must lie inside the blob, whoever called.
    if (data_end > total || at + oldlen > data_end) return -FDT_ERR_BADOFFSET;
    if (data_end - oldlen + newlen > total) return -FDT_ERR_NOSPACE;
    *pos = at;
    *end = data_end;
    return 0;
}

// Copies the part [lo, hi) of the caller's range [a, b), now found at
// [lo + shift, hi + shift), to the matching place of dst.
void copy_piece(u8 *dst, uintptr_t a, uintptr_t b, uintptr_t lo, uintptr_t hi, uintptr_t shift) {
    if (lo < a) lo = a;
    if (hi > b) hi = b;
    if (lo >= hi) return;
    memmove(dst + (lo - a), reinterpret_cast<const u8 *>(lo + shift), hi - lo);
}

}  // namespace

int fdt_layout_noncanonical_(const void *fdt, uint32_t rsv, uint32_t st) {
    const uint64_t rsvmap = hdr_off_mem_rsvmap(fdt);
    const uint64_t off_struct = hdr_off_dt_struct(fdt);
    const uint64_t off_strings = hdr_off_dt_strings(fdt);
    if (rsvmap < kHeaderSizeV17) return 1;
    if (rsvmap + rsv > off_struct) return 1;
    if (off_struct + st > off_strings) return 1;
    if (off_strings + hdr_size_dt_strings(fdt) > hdr_totalsize(fdt)) return 1;
    return 0;
}

int fdt_edit_probe_(void *fdt) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    if (hdr_version(fdt) < 17) return -FDT_ERR_BADVERSION;
    // Room for one entry: the all-zero entry every list ends with.
    if (fdt_layout_noncanonical_(fdt, kReserveEntrySize, hdr_size_dt_struct(fdt)))
        return -FDT_ERR_BADLAYOUT;
    // The editor writes version 17; newer fields are not kept up to date.
    if (hdr_version(fdt) != 17) set_header_field(fdt, kVersion, 17);
    return 0;
}

int fdt_shift_tail_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen) {
    uint64_t at, end;
    const int err = splice_check(fdt, p, oldlen, newlen, &at, &end);
    if (err) return err;
    if (oldlen == newlen) return 0;  // same size: nothing moves
    u8 *b = bytes_of(fdt);
    memmove(b + at + newlen, b + at + oldlen, static_cast<size_t>(end - at - oldlen));
    return 0;
}

int fdt_shift_rsvmap_(void *fdt, void *p, uint32_t oldn, uint32_t newn) {
    const uint32_t oldlen = oldn * kReserveEntrySize, newlen = newn * kReserveEntrySize;
    const int err = fdt_shift_tail_(fdt, p, oldlen, newlen);
    if (err) return err;
    // Wrapping addition: a removal subtracts.
    const uint32_t delta = newlen - oldlen;
    set_header_field(fdt, kOffDtStruct, hdr_off_dt_struct(fdt) + delta);
    set_header_field(fdt, kOffDtStrings, hdr_off_dt_strings(fdt) + delta);
    return 0;
}

int fdt_shift_struct_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen) {
    const int err = fdt_shift_tail_(fdt, p, oldlen, newlen);
    if (err) return err;
    const uint32_t delta = newlen - oldlen;
    set_header_field(fdt, kSizeDtStruct, hdr_size_dt_struct(fdt) + delta);
    set_header_field(fdt, kOffDtStrings, hdr_off_dt_strings(fdt) + delta);
    return 0;
}

int fdt_insert_property_(void *fdt, int nodeoffset, const char *name, uint32_t len,
                         fdt_property_record **recp) {
    const int behind = fdt_check_node_offset_(fdt, nodeoffset);
    if (behind < 0) return behind;
    if (len > hdr_totalsize(fdt)) return -FDT_ERR_NOSPACE;  // can never fit

    const uint32_t size_strings = hdr_size_dt_strings(fdt);
    const char *strtab = reinterpret_cast<const char *>(bytes_of(fdt) + hdr_off_dt_strings(fdt));
    const char *found = fdt_find_string_(strtab, as_int(size_strings), name);
    uint32_t nameoff;
    if (found) {
        nameoff = static_cast<uint32_t>(found - strtab);
    } else {
        const uint32_t n = static_cast<uint32_t>(strlen(name)) + 1;
        u8 *end = end_of_data(fdt);
        const int err = fdt_shift_tail_(fdt, end, 0, n);
        if (err) return err;
        set_header_field(fdt, kSizeDtStrings, size_strings + n);
        memmove(end, name, n);  // the name may itself lie in the free space
        nameoff = size_strings;
    }

    u8 *p = bytes_of(fdt) + hdr_off_dt_struct(fdt) + as_u32(behind);
    *recp = reinterpret_cast<fdt_property_record *>(p);
    // A name appended above stays when the record finds no room: a later
    // insertion of the same name reuses it.
    const int err = fdt_shift_struct_(fdt, p, 0, kPropHeaderSize + align4(len));
    if (err) return err;
    store_be32(p, FDT_PROP);
    store_be32(p + 4, len);
    store_be32(p + 8, nameoff);
    return 0;
}

namespace tovu {

int edit_count_mem_rsv(const void *fdt) {
    const int n = fdt_num_mem_rsv(fdt);
    if (n < 0) return n;
    // A damaged list counted past off_dt_struct: a splice or copy made
    // from its length would work inside the structure block.
    const uint64_t list_end =
        uint64_t{hdr_off_mem_rsvmap(fdt)} + (uint64_t{as_u32(n)} + 1) * kReserveEntrySize;
    if (list_end > hdr_off_dt_struct(fdt)) return -FDT_ERR_BADLAYOUT;
    return n;
}

void source_begin(SourceBytes *s, const void *fdt, const void *src, uint32_t len) {
    s->src = bytes_of(src);
    s->len = len;
    memcpy(s->header, fdt, kHeaderSizeV17);
}

int source_check(const SourceBytes *s, const void *fdt) {
    if (s->len == 0) return 0;
    const uintptr_t a = addr(s->src), b = a + s->len;
    const uintptr_t free_lo = addr(fdt) + hdr_off_dt_strings(fdt) + hdr_size_dt_strings(fdt);
    const uintptr_t free_hi = addr(fdt) + hdr_totalsize(fdt);
    // Bytes in the free space are overwritten as the data grows into it;
    // no copy of them could be kept without storage of our own.
    if (a < free_hi && b > free_lo) return -FDT_ERR_BADVALUE;
    return 0;
}

void source_copy(const SourceBytes *s, const void *fdt, u8 *dst, const SpliceMove &move) {
    if (s->len == 0) return;
    const uintptr_t a = addr(s->src), b = a + s->len;
    if (move.newa > move.olda) {
        // The bytes behind p + olda moved up; those before it stayed.
        // Every moved byte now lies at or behind p + newa, past dst's end,
        // so the pieces may be copied in order.
        const uintptr_t lo = addr(move.p) + move.olda, hi = addr(move.old_end);
        copy_piece(dst, a, b, 0, lo, 0);
        copy_piece(dst, a, b, lo, hi, move.newa - move.olda);
        copy_piece(dst, a, b, hi, UINTPTR_MAX, 0);
    } else {
        memmove(dst, s->src, s->len);
    }
    // Header fields written since the call (sizes, offsets, the probe's
    // version) are restored from the snapshot.
    const uintptr_t h = addr(fdt);
    uintptr_t lo = a > h ? a : h;
    const uintptr_t hi = b < h + kHeaderSizeV17 ? b : h + kHeaderSizeV17;
    for (; lo < hi; ++lo) dst[lo - a] = s->header[lo - h];
}

int splice_struct_with(void *fdt, u8 *p, uint32_t olda, uint32_t newa, u8 *dst,
                       const SourceBytes *s) {
    if (newa <= olda) {
        // Shrinking keeps the bytes before p + newa in place: copy first,
        // while the caller's bytes still lie where they were.
        uint64_t at, end;
        const int err = splice_check(fdt, p, olda, newa, &at, &end);
        if (err) return err;
        source_copy(s, fdt, dst, SpliceMove{p, olda, olda, nullptr});
        return fdt_shift_struct_(fdt, p, olda, newa);
    }
    const u8 *old_end = end_of_data(fdt);
    const int err = fdt_shift_struct_(fdt, p, olda, newa);
    if (err) return err;
    source_copy(s, fdt, dst, SpliceMove{p, olda, newa, old_end});
    return 0;
}

}  // namespace tovu
