// Emitting calls of the sequential writer: reservation entries, then the
// node and property records of the structure, each appended at the end of
// what has been emitted so far.
#include "build/build_internal.h"

using namespace tovu;

namespace {

constexpr uint32_t kMaxStringsSize = 0x7fffffffu;

// Bytes of a node record: tag, name, NUL and alignment. Names too long
// for any 32-bit buffer get a size that no claim can satisfy.
uint32_t node_record_size(size_t namelen) {
    if (namelen > 0xfffffff0u) return 0xffffffffu;
    return FDT_TAGSIZE + align4(static_cast<uint32_t>(namelen) + 1u);
}

// Offset (negative, from the end of the buffer) of the stored name name
// with its NUL, storing it below the names already there when it is new;
// 0 when a new name does not fit.
int find_or_add_name(void *fdt, const BuildLayout &l, const char *name) {
    // A header whose regions overrun the buffer places the strings area
    // outside it: nothing there is searched, and there is no room.
    if (!l.consistent) return 0;
    const char *strtab = reinterpret_cast<const char *>(bytes_of(fdt) + l.strings_start());
    const char *found = fdt_find_string_(strtab, as_int(l.strings_size), name);
    if (found) return as_int(static_cast<uint32_t>(found - strtab)) - as_int(l.strings_size);

    const size_t stored = strlen(name) + 1;
    if (stored > l.gap()) return 0;
    // Negative offsets must stay representable as 32-bit signed values.
    if (l.strings_size > kMaxStringsSize || stored > kMaxStringsSize - l.strings_size) return 0;
    const uint32_t new_size = l.strings_size + static_cast<uint32_t>(stored);
    memmove(bytes_of(fdt) + (l.total - new_size), name, stored);
    set_header_field(fdt, kSizeDtStrings, new_size);
    return -as_int(new_size);
}

}  // namespace

extern "C" int fdt_add_reservemap_entry(void *fdt, uint64_t address, uint64_t size) {
    const int err = fdt_build_probe_(fdt);
    if (err) return err;
    if (hdr_off_dt_strings(fdt) != 0) return -FDT_ERR_BADSTATE;  // reservations are closed
    const BuildLayout l = BuildLayout::of(fdt);
    // In this phase nothing follows the entries, so the gap is all that
    // is left of the buffer after them.
    if (l.gap() < kReserveEntrySize) return -FDT_ERR_NOSPACE;
    u8 *entry = bytes_of(fdt) + l.struct_off;
    store_be64(entry, address);
    store_be64(entry + 8, size);
    set_header_field(fdt, kOffDtStruct, l.struct_off + kReserveEntrySize);
    return 0;
}

extern "C" int fdt_finish_reservemap(void *fdt) {
    const int err = fdt_add_reservemap_entry(fdt, 0, 0);
    if (err) return err;
    // off_dt_strings equal to totalsize marks the structure phase.
    set_header_field(fdt, kOffDtStrings, hdr_totalsize(fdt));
    return 0;
}

extern "C" int fdt_begin_node(void *fdt, const char *name) {
    const int err = fdt_build_tree_probe_(fdt);
    if (err) return err;
    const size_t namelen = strlen(name);
    u8 *rec = static_cast<u8 *>(fdt_build_claim_(fdt, node_record_size(namelen)));
    if (!rec) return -FDT_ERR_NOSPACE;
    store_be32(rec, FDT_BEGIN_NODE);
    // The alignment bytes after the NUL stay as the free gap left them.
    memmove(rec + FDT_TAGSIZE, name, namelen + 1);
    return 0;
}

extern "C" int fdt_end_node(void *fdt) {
    const int err = fdt_build_tree_probe_(fdt);
    if (err) return err;
    void *tag = fdt_build_claim_(fdt, FDT_TAGSIZE);
    if (!tag) return -FDT_ERR_NOSPACE;
    store_be32(tag, FDT_END_NODE);
    return 0;
}

extern "C" int fdt_property_placeholder(void *fdt, const char *name, int len, void **valp) {
    const int err = fdt_build_tree_probe_(fdt);
    if (err) return err;
    // A negative length has no record to describe it: refused before
    // anything is written.
    if (len < 0) return -FDT_ERR_BADVALUE;

    const int nameoff = find_or_add_name(fdt, BuildLayout::of(fdt), name);
    if (nameoff == 0) return -FDT_ERR_NOSPACE;
    // A name stored just now stays when the record finds no room; the
    // repeated call after a resize finds it again.
    u8 *rec = fdt_build_property_record_(fdt, nameoff, len);
    if (!rec) return -FDT_ERR_NOSPACE;
    *valp = rec + kPropHeaderSize;
    return 0;
}

extern "C" int fdt_property(void *fdt, const char *name, const void *val, int len) {
    void *dst = nullptr;
    const int err = fdt_property_placeholder(fdt, name, len, &dst);
    if (err) return err;
    // memmove: the value may be a copy of bytes already in this buffer.
    if (len > 0) memmove(dst, val, as_u32(len));
    return 0;
}
