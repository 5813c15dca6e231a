// Removing a property or a whole node in place by overwriting it with
// FDT_NOP tags, which every walk passes over.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// Writes FDT_NOP over the 4-byte words [from, to) of the structure block.
void fill_nops(void *fdt, uint32_t from, uint32_t to) {
    u8 *p = bytes_of(fdt) + hdr_off_dt_struct(fdt);
    for (uint32_t at = from; at < to; at += 4) store_be32(p + at, FDT_NOP);
}

}  // namespace

extern "C" int fdt_nop_property(void *fdt, int nodeoffset, const char *name) {
    int len = 0;
    const fdt_property_record *rec = fdt_get_property(fdt, nodeoffset, name, &len);
    if (!rec) return len;
    const StructView sv = StructView::of(fdt);
    const uint32_t offset = static_cast<uint32_t>(bytes_of(rec) - sv.base);
    const uint32_t end = align4(offset + kPropHeaderSize + as_u32(len));
    // The walker vouches for the record's 12 + len bytes only. A record
    // whose padding would reach past the structure block (a malformed
    // blob that ends right after it) is refused and nothing is written.
    if (!sv.contains(offset, end - offset)) return -FDT_ERR_BADSTRUCTURE;
    fill_nops(fdt, offset, end);
    return 0;
}

extern "C" int fdt_node_end_offset_(const void *fdt, int nodeoffset) {
    if (nodeoffset < 0) return nodeoffset;
    const StructView sv = StructView::of(fdt);
    int depth = 0;
    int offset = nodeoffset;
    do {
        offset = next_node(sv, offset, &depth);
    } while (offset >= 0 && depth >= 0);
    return offset;
}

extern "C" int fdt_nop_node(void *fdt, int nodeoffset) {
    const int end = fdt_node_end_offset_(fdt, nodeoffset);
    if (end < 0) return end;
    fill_nops(fdt, as_u32(nodeoffset), as_u32(end));
    return 0;
}
