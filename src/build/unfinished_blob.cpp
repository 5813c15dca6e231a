// The unfinished blob: phase probes, structure claims, creation and
// moving to another buffer.
#include "build/build_internal.h"

using namespace tovu;

int fdt_build_probe_(const void *fdt) {
    const uint32_t magic = hdr_magic(fdt);
    if (magic == FDT_INCOMPLETE_MAGIC) return 0;
    if (magic == FDT_BLOB_MAGIC) return -FDT_ERR_BADSTATE;
    return -FDT_ERR_BADMAGIC;
}

int fdt_build_tree_probe_(const void *fdt) {
    const int err = fdt_build_probe_(fdt);
    if (err) return err;
    // The structure phase is marked by off_dt_strings equal to totalsize.
    if (hdr_off_dt_strings(fdt) != hdr_totalsize(fdt)) return -FDT_ERR_BADSTATE;
    return 0;
}

void *fdt_build_claim_(void *fdt, uint32_t n) {
    const BuildLayout l = BuildLayout::of(fdt);
    if (n > l.gap()) return nullptr;
    set_header_field(fdt, kSizeDtStruct, l.struct_size + n);
    return bytes_of(fdt) + l.head();
}

u8 *fdt_build_property_record_(void *fdt, int nameoff, int len) {
    u8 *rec = static_cast<u8 *>(fdt_build_claim_(fdt, kPropHeaderSize + align4(as_u32(len))));
    if (!rec) return nullptr;
    store_be32(rec, FDT_PROP);
    store_be32(rec + 4, as_u32(len));
    store_be32(rec + 8, as_u32(nameoff));
    return rec;
}

extern "C" int fdt_create(void *buf, uint32_t bufsize) {
    if (bufsize < kBuildRsvmapOffset) return -FDT_ERR_NOSPACE;
    zero_fill(buf, bufsize);
    set_header_field(buf, kMagic, FDT_INCOMPLETE_MAGIC);
    set_header_field(buf, kTotalSize, bufsize);
    set_header_field(buf, kOffMemRsvmap, kBuildRsvmapOffset);
    set_header_field(buf, kOffDtStruct, kBuildRsvmapOffset);
    set_header_field(buf, kOffDtStrings, 0);  // reservation phase
    set_header_field(buf, kVersion, 17);
    set_header_field(buf, kLastCompVersion, FDT_OLDEST_VERSION);
    return 0;
}

extern "C" int fdt_resize(void *fdt, void *buf, uint32_t bufsize) {
    const int err = fdt_build_probe_(fdt);
    if (err) return err;
    const BuildLayout l = BuildLayout::of(fdt);
    if (!l.consistent) return -FDT_ERR_INTERNAL;
    const uint32_t head = l.head();
    const uint32_t tail = l.strings_size;
    if (head + tail > bufsize) return -FDT_ERR_NOSPACE;

    u8 *const src = bytes_of(fdt);
    u8 *const dst = bytes_of(buf);
    // Move the strings area to the new end and the head to the front. The
    // region moved first is the one whose old copy the other move could
    // overwrite when the buffers overlap.
    if (reinterpret_cast<uintptr_t>(src) >= reinterpret_cast<uintptr_t>(dst)) {
        memmove(dst, src, head);
        memmove(dst + (bufsize - tail), src + l.strings_start(), tail);
    } else {
        memmove(dst + (bufsize - tail), src + l.strings_start(), tail);
        memmove(dst, src, head);
    }
    // The free gap is zero-filled: emitted records rely on zero alignment
    // bytes, and an in-place grow would otherwise expose the old strings.
    zero_fill(dst + head, bufsize - tail - head);

    const bool structure_phase = hdr_off_dt_strings(buf) != 0;
    set_header_field(buf, kTotalSize, bufsize);
    if (structure_phase) set_header_field(buf, kOffDtStrings, bufsize);
    return 0;
}
