// Adding and removing memory reservation entries; the structure and
// strings blocks move by 16 bytes per entry.
#include "edit/edit_internal.h"

using namespace tovu;

namespace {

u8 *entry_address(void *fdt, int n) {
    return bytes_of(fdt) + hdr_off_mem_rsvmap(fdt) + as_u32(n) * kReserveEntrySize;
}

}  // namespace

extern "C" int fdt_add_mem_rsv(void *fdt, uint64_t address, uint64_t size) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    const int n = edit_count_mem_rsv(fdt);
    if (n < 0) return n;
    // The new entry takes the place of the all-zero entry, which moves on.
    u8 *p = entry_address(fdt, n);
    const int r = fdt_shift_rsvmap_(fdt, p, 0, 1);
    if (r) return r;
    store_be64(p, address);
    store_be64(p + 8, size);
    return 0;
}

extern "C" int fdt_del_mem_rsv(void *fdt, int n) {
    const int err = fdt_edit_probe_(fdt);
    if (err) return err;
    // Negative index: refused as the reservation reader refuses it.
    if (n < 0) return -FDT_ERR_BADOFFSET;
    const int count = edit_count_mem_rsv(fdt);
    // A list with no end inside the blob has no entry that may be removed.
    if (count == -FDT_ERR_TRUNCATED) return -FDT_ERR_NOTFOUND;
    if (count < 0) return count;
    if (n >= count) return -FDT_ERR_NOTFOUND;
    return fdt_shift_rsvmap_(fdt, entry_address(fdt, n), 1, 0);
}
