// The memory reservation block: a list of 16-byte entries ended by the
// first entry whose size is zero.
#include "read/read_internal.h"

using namespace tovu;

const fdt_reserve_entry *fdt_reserve_entry_at_(const void *fdt, int n) {
    if (n < 0) return nullptr;
    // 64-bit sum: the entry's end must not wrap around.
    const uint64_t start = uint64_t{hdr_off_mem_rsvmap(fdt)} + (uint64_t{as_u32(n)} << 4);
    if (start + kReserveEntrySize > hdr_totalsize(fdt)) return nullptr;
    return reinterpret_cast<const fdt_reserve_entry *>(bytes_of(fdt) + start);
}

extern "C" int fdt_num_mem_rsv(const void *fdt) {
    for (int n = 0;; ++n) {
        const fdt_reserve_entry *e = fdt_reserve_entry_at_(fdt, n);
        if (!e) return -FDT_ERR_TRUNCATED;  // no terminator inside the blob
        if (load_be64(bytes_of(e) + 8) == 0) return n;
    }
}

extern "C" int fdt_get_mem_rsv(const void *fdt, int n, uint64_t *address, uint64_t *size) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    const fdt_reserve_entry *e = fdt_reserve_entry_at_(fdt, n);
    if (!e) return -FDT_ERR_BADOFFSET;
    *address = load_be64(bytes_of(e));
    *size = load_be64(bytes_of(e) + 8);
    return 0;
}
