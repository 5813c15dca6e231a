// Opening a blob into a buffer for editing, and packing it afterwards.
//
// fdt_open_into copies a blob whose blocks are already in canonical order
// whole (gaps and old free space included) and lays every other blob out
// afresh, back to back behind a 40-byte header. fdt_pack closes every gap
// of an editable blob and shrinks totalsize to the bytes in use.
#include "edit/edit_internal.h"
#include "edit/old_version.h"

using namespace tovu;

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

bool ranges_overlap(const void *a, uint64_t alen, const void *b, uint64_t blen) {
    return addr(a) < addr(b) + blen && addr(b) < addr(a) + alen;
}

bool block_inside(uint32_t off, uint64_t len, uint32_t total) {
    return uint64_t{off} + len <= total;
}

// The structure size the walker finds: the offset behind FDT_END.
int walked_structure_size(const void *fdt) {
    const StructView sv = StructView::of(fdt);
    int offset = 0, next;
    while (next_tag(sv, offset, &next) != FDT_END || next < 0) {
        if (next < 0) return next;
        offset = next;
    }
    return next;
}

// Copies the three blocks back to back behind a 40-byte header at dst,
// with strings_size bytes of strings. Every source field is read before
// anything is written, so dst may be the blob itself: each block then
// moves down or stays. With convert, the structure is turned from the
// form below version 16 into version 17 form (own names, no value gaps);
// dst must then not overlap the source.
void lay_out(const void *fdt, u8 *dst, uint32_t rsv, uint32_t st, uint32_t strings_size, bool convert) {
    const u8 *src = bytes_of(fdt);
    const uint32_t rsv_off = hdr_off_mem_rsvmap(fdt);
    const uint32_t struct_off = hdr_off_dt_struct(fdt);
    const uint32_t strings_off = hdr_off_dt_strings(fdt);
    memmove(dst + kHeaderSizeV17, src + rsv_off, rsv);
    if (convert)
        convert_old_structure(fdt, dst + kHeaderSizeV17 + rsv);
    else
        memmove(dst + kHeaderSizeV17 + rsv, src + struct_off, st);
    memmove(dst + kHeaderSizeV17 + rsv + st, src + strings_off, strings_size);
    set_header_field(dst, kOffMemRsvmap, kHeaderSizeV17);
    set_header_field(dst, kOffDtStruct, kHeaderSizeV17 + rsv);
    set_header_field(dst, kSizeDtStruct, st);
    set_header_field(dst, kOffDtStrings, kHeaderSizeV17 + rsv + st);
    set_header_field(dst, kSizeDtStrings, strings_size);
}

}  // namespace

void fdt_relayout_(const void *fdt, void *dst, uint32_t rsv, uint32_t st) {
    lay_out(fdt, bytes_of(dst), rsv, st, hdr_size_dt_strings(fdt), false);
}

extern "C" int fdt_open_into(const void *fdt, void *buf, int bufsize) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    // An unfinished blob keeps its names at the end of its buffer, outside
    // any block order: it is finished (fdt_finish) before it is opened.
    if (!is_finished(fdt)) return -FDT_ERR_BADSTATE;
    const uint32_t version = hdr_version(fdt);
    const uint32_t total = hdr_totalsize(fdt);
    // Version 2 has no strings size to bound the strings block.
    if (version < 3) return -FDT_ERR_BADVERSION;
    if (total < as_u32(fdt_header_size_(version))) return -FDT_ERR_TRUNCATED;
    const uint32_t cpuid = header_field(fdt, kBootCpuidPhys);

    const int n = fdt_num_mem_rsv(fdt);
    if (n < 0) return n;
    const uint32_t rsv = (as_u32(n) + 1) * kReserveEntrySize;  // n + 1 entries fit in total

    uint32_t st;
    uint32_t new_st;
    if (version >= 17) {
        st = new_st = hdr_size_dt_struct(fdt);
    } else {
        const int walked = walked_structure_size(fdt);
        if (walked < 0) return walked;
        st = new_st = as_u32(walked);
        if (version < 16) {
            // Full-path names and value gaps are converted into version 17
            // form, which is what every reader of the opened blob expects.
            const int converted = convert_old_structure(fdt, nullptr);
            if (converted < 0) return converted;
            new_st = as_u32(converted);
        }
    }

    // Below version 17 a name may run past size_dt_strings to the blob's
    // end; the opened blob's strings block grows to hold every name its
    // properties use, so that they still read under version 17's bound.
    const uint32_t strings_size =
        version < 17 ? old_strings_extent(fdt, hdr_size_dt_strings(fdt)) : hdr_size_dt_strings(fdt);

    if (version >= 16 && !fdt_layout_noncanonical_(fdt, rsv, st)) {
        const int moved = fdt_move(fdt, buf, bufsize);
        if (moved) return moved;
        set_header_field(buf, kTotalSize, as_u32(bufsize));
        set_header_field(buf, kVersion, 17);
        set_header_field(buf, kSizeDtStruct, st);
        set_header_field(buf, kSizeDtStrings, strings_size);
        return 0;
    }

    // Rearranged: each block is read where the header places it, and only
    // when it lies inside the source's totalsize bytes.
    if (!block_inside(hdr_off_mem_rsvmap(fdt), rsv, total) ||
        !block_inside(hdr_off_dt_struct(fdt), st, total) ||
        !block_inside(hdr_off_dt_strings(fdt), strings_size, total))
        return -FDT_ERR_TRUNCATED;
    const uint64_t newsize = uint64_t{kHeaderSizeV17} + rsv + new_st + strings_size;
    if (bufsize < 0 || newsize > as_u32(bufsize)) return -FDT_ERR_NOSPACE;

    u8 *place = bytes_of(buf);
    if (ranges_overlap(buf, newsize, fdt, total)) {
        // The scratch area is the caller's buffer right behind the source.
        place = const_cast<u8 *>(bytes_of(fdt)) + total;
        if (addr(place) + newsize > uint64_t{addr(buf)} + as_u32(bufsize)) return -FDT_ERR_NOSPACE;
    }
    lay_out(fdt, place, rsv, new_st, strings_size, version < 16);
    if (place != buf) memmove(buf, place, static_cast<size_t>(newsize));

    set_header_field(buf, kMagic, FDT_BLOB_MAGIC);
    set_header_field(buf, kTotalSize, as_u32(bufsize));
    set_header_field(buf, kVersion, 17);
    set_header_field(buf, kLastCompVersion, 16);
    set_header_field(buf, kBootCpuidPhys, cpuid);
    return 0;
}

extern "C" int fdt_pack(void *fdt) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    // A list counted past off_dt_struct is refused (-FDT_ERR_BADLAYOUT):
    // copying it would overrun the structure and the blob's end.
    const int n = edit_count_mem_rsv(fdt);
    if (n < 0) return n;
    const uint32_t rsv = (as_u32(n) + 1) * kReserveEntrySize;
    fdt_relayout_(fdt, fdt, rsv, hdr_size_dt_struct(fdt));
    set_header_field(fdt, kTotalSize, hdr_off_dt_strings(fdt) + hdr_size_dt_strings(fdt));
    return 0;
}
