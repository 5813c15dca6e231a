// Finishing: closes the structure, moves the names behind it and turns
// the unfinished blob into a finished one.
#include "build/build_internal.h"

using namespace tovu;

namespace {

// Turns every property's offset counted back from the end of the buffer
// into one counted from the start of the moved strings block. Returns 0,
// or the walker's error when the structure cannot be walked to FDT_END.
int rebase_name_offsets(void *fdt, uint32_t strings_size) {
    const StructView sv = StructView::of(fdt);
    u8 *const structure = bytes_of(fdt) + hdr_off_dt_struct(fdt);
    int offset = 0;
    int next = 0;
    for (;;) {
        const uint32_t tag = next_tag(sv, offset, &next);
        if (tag == FDT_END) return next < 0 ? next : 0;
        if (tag == FDT_PROP) {
            // The walker has checked that the whole record lies in the view.
            u8 *nameoff = structure + as_u32(offset) + 8;
            store_be32(nameoff, load_be32(nameoff) + strings_size);
        }
        offset = next;
    }
}

}  // namespace

extern "C" int fdt_finish(void *fdt) {
    int err = fdt_build_tree_probe_(fdt);
    if (err) return err;
    void *end = fdt_build_claim_(fdt, FDT_TAGSIZE);
    if (!end) return -FDT_ERR_NOSPACE;
    store_be32(end, FDT_END);

    // The claim succeeded, so the header is consistent.
    const BuildLayout l = BuildLayout::of(fdt);
    u8 *const base = bytes_of(fdt);
    memmove(base + l.head(), base + l.strings_start(), l.strings_size);
    set_header_field(fdt, kOffDtStrings, l.head());

    err = rebase_name_offsets(fdt, l.strings_size);
    if (err) return err;  // left part-way: the structure was changed by other means

    set_header_field(fdt, kMagic, FDT_BLOB_MAGIC);
    set_header_field(fdt, kTotalSize, l.head() + l.strings_size);
    return 0;
}
