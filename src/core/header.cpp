// Header probe, header-size rule, header check and moving a blob.
#include "blob.h"

using namespace tovu;

extern "C" int fdt_header_size_(uint32_t version) {
    if (version <= 1) return 28;
    if (version == 2) return 32;
    if (version <= 16) return 36;
    return 40;
}

extern "C" int fdt_ro_probe_(const void *fdt) {
    const uint32_t magic = hdr_magic(fdt);
    if (magic == FDT_BLOB_MAGIC) {
        if (hdr_version(fdt) < FDT_OLDEST_VERSION) return -FDT_ERR_BADVERSION;
        if (hdr_last_comp_version(fdt) > FDT_NEWEST_VERSION) return -FDT_ERR_BADVERSION;
        return 0;
    }
    if (magic == FDT_INCOMPLETE_MAGIC) {
        // The sequential writer has not emitted any structure yet.
        if (hdr_size_dt_struct(fdt) == 0) return -FDT_ERR_BADSTATE;
        return 0;
    }
    return -FDT_ERR_BADMAGIC;
}

namespace {

// A block [start, start + len) must lie between the header and totalsize.
bool block_fits(uint32_t start, uint32_t len, uint32_t hsize, uint32_t total) {
    if (start < hsize || start > total) return false;
    if (add_overflows(start, len)) return false;
    const uint32_t end = start + len;
    return end >= hsize && end <= total;
}

}  // namespace

extern "C" int fdt_check_header(const void *fdt) {
    if (hdr_magic(fdt) != FDT_BLOB_MAGIC) return -FDT_ERR_BADMAGIC;
    const uint32_t version = hdr_version(fdt);
    const uint32_t last_comp = hdr_last_comp_version(fdt);
    if (version < FDT_OLDEST_VERSION) return -FDT_ERR_BADVERSION;
    if (last_comp > FDT_NEWEST_VERSION) return -FDT_ERR_BADVERSION;
    if (version < last_comp) return -FDT_ERR_BADVERSION;

    const uint32_t hsize = as_u32(fdt_header_size_(version));
    const uint32_t total = hdr_totalsize(fdt);
    if (total < hsize) return -FDT_ERR_TRUNCATED;
    if (total >= 0x80000000u) return -FDT_ERR_TRUNCATED;

    const uint32_t rsvmap = hdr_off_mem_rsvmap(fdt);
    if (rsvmap < hsize || rsvmap > total) return -FDT_ERR_TRUNCATED;

    const uint32_t off_struct = hdr_off_dt_struct(fdt);
    if (version < 17) {
        if (off_struct < hsize || off_struct > total) return -FDT_ERR_TRUNCATED;
    } else if (!block_fits(off_struct, hdr_size_dt_struct(fdt), hsize, total)) {
        return -FDT_ERR_TRUNCATED;
    }
    // Version 2 headers end at byte 32; the word there is taken as the
    // strings size all the same.
    if (!block_fits(hdr_off_dt_strings(fdt), hdr_size_dt_strings(fdt), hsize, total))
        return -FDT_ERR_TRUNCATED;
    return 0;
}

extern "C" int fdt_move(const void *fdt, void *buf, int bufsize) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    const uint32_t total = hdr_totalsize(fdt);
    if (bufsize < 0 || as_u32(bufsize) < total) return -FDT_ERR_NOSPACE;
    memmove(buf, fdt, total);
    return 0;
}
