// The resizing editor's frame: the probe that admits a blob for editing,
// the block-order test, the splice primitives that keep the header right,
// property insertion and the block copier shared by open and pack.
#ifndef TOVU_FDT_EDIT_INTERNAL_H
#define TOVU_FDT_EDIT_INTERNAL_H

#include "core/blob.h"

// 0 when the blob may be edited (a finished or structure-phase blob of
// version 17 in canonical block order); lowers a higher version to 17.
TOVU_HIDDEN int fdt_edit_probe_(void *fdt);

// 0 when header, reservation list (rsv bytes), structure block (st bytes)
// and strings block follow each other inside totalsize; 1 otherwise.
TOVU_HIDDEN int fdt_layout_noncanonical_(const void *fdt, uint32_t rsv, uint32_t st);

// Replaces the oldlen bytes at p by room for newlen bytes, moving the data
// behind them. No header field changes.
TOVU_HIDDEN int fdt_shift_tail_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen);
// The same for oldn reservation entries at p becoming newn; the offsets of
// the later blocks follow.
TOVU_HIDDEN int fdt_shift_rsvmap_(void *fdt, void *p, uint32_t oldn, uint32_t newn);
// The same inside the structure block; its size and the strings offset follow.
TOVU_HIDDEN int fdt_shift_struct_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen);

// fdt_add_subnode_namelen without the search for an existing child, for
// a caller that knows no child of the parent matches the name.
TOVU_HIDDEN int fdt_add_absent_subnode_(void *fdt, int parentoffset, const char *name, int namelen);

// Adds a property record of len value bytes (left unwritten) as the first
// property of the node; its address goes to *recp.
TOVU_HIDDEN int fdt_insert_property_(void *fdt, int nodeoffset, const char *name, uint32_t len,
                                     fdt_property_record **recp);

// Copies the three blocks back to back behind a 40-byte header at dst.
TOVU_HIDDEN void fdt_relayout_(const void *fdt, void *dst, uint32_t rsv, uint32_t st);

namespace tovu {

// Number of reservation entries of an editable blob, or a negated code:
// -FDT_ERR_TRUNCATED when the list has no end inside the blob,
// -FDT_ERR_BADLAYOUT when it runs into the structure block.
TOVU_HIDDEN int edit_count_mem_rsv(const void *fdt);

// The caller's bytes passed to an edit may lie inside the blob itself; a
// splice moves them. A SourceBytes remembers where they were and what the
// header said at the call, so they can be copied as they were.
struct SourceBytes {
    const u8 *src;
    uint32_t len;
    u8 header[kHeaderSizeV17];  // the header as it was at the call
};

// Takes the header snapshot; call before anything writes to the blob.
TOVU_HIDDEN void source_begin(SourceBytes *s, const void *fdt, const void *src, uint32_t len);

// -FDT_ERR_BADVALUE when the bytes overlap the free space behind the end
// of data (an edit grows into it), else 0.
TOVU_HIDDEN int source_check(const SourceBytes *s, const void *fdt);

// A move made by a splice: the olda bytes at p became newa bytes, and the
// data from p + olda up to old_end moved by newa - olda.
struct SpliceMove {
    const u8 *p;
    uint32_t olda, newa;
    const u8 *old_end;
};

// Copies the caller's bytes to dst after the move (or before one that
// shrinks, with move.newa == move.olda meaning no move at all).
TOVU_HIDDEN void source_copy(const SourceBytes *s, const void *fdt, u8 *dst,
                             const SpliceMove &move);

// Splices the structure block at p (olda bytes become newa) and stores
// the caller's bytes at dst, which lies inside the new range. On failure
// nothing has changed.
TOVU_HIDDEN int splice_struct_with(void *fdt, u8 *p, uint32_t olda, uint32_t newa, u8 *dst,
                                   const SourceBytes *s);

inline u8 *end_of_data(void *fdt) {
    return bytes_of(fdt) + hdr_off_dt_strings(fdt) + hdr_size_dt_strings(fdt);
}

}  // namespace tovu

#endif
