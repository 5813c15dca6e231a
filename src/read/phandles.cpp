// Phandles: reading a node's, finding the largest, finding a node by one.
//
// A node's phandle comes from one scan of its properties, which also
// tells the tree walk where to resume, so the whole-tree searches read
// each tag once.
#include "read/node_scan.h"

using namespace tovu;

namespace {

constexpr char kPhandle[] = "phandle";
constexpr char kLinuxPhandle[] = "linux,phandle";

// A usable phandle property holds exactly 4 bytes.
bool usable(const u8 *rec, uint32_t *value) {
    if (load_be32(rec + 4) != 4) return false;
    *value = load_be32(rec + kPropHeaderSize);
    return true;
}

// The phandle of the node whose name ends at behind: the first "phandle"
// property if it is usable, else the first "linux,phandle" if it is, else
// 0. A property that cannot be read counts as missing. *resume receives
// the tag offset where a walk over the tree goes on.
uint32_t node_phandle(const StringsView &strings, const StructView &sv, int behind, int *resume) {
    bool seen_phandle = false, seen_linux = false;
    uint32_t linux_value = 0;
    int offset = behind;
    for (;;) {
        *resume = offset;
        int next;
        const uint32_t tag = next_tag(sv, offset, &next);
        if (tag == FDT_PROP) {
            const u8 *rec = sv.base + as_u32(offset);
            if (!seen_phandle && property_named(strings, rec, kPhandle, sizeof(kPhandle) - 1)) {
                seen_phandle = true;
                uint32_t v;
                if (usable(rec, &v)) {
                    *resume = next;  // "phandle" wins: the rest need not be read
                    return v;
                }
            } else if (!seen_linux &&
                       property_named(strings, rec, kLinuxPhandle, sizeof(kLinuxPhandle) - 1)) {
                seen_linux = true;
                if (!usable(rec, &linux_value)) linux_value = 0;
            }
        } else if (tag != FDT_NOP) {
            return linux_value;  // the node's properties end here
        }
        offset = next;
    }
}

}  // namespace

extern "C" uint32_t fdt_get_phandle(const void *fdt, int nodeoffset) {
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    const int behind = check_tag_offset(sv, nodeoffset, FDT_BEGIN_NODE);
    if (behind < 0) return 0;
    int resume;
    return node_phandle(strings, sv, behind, &resume);
}

extern "C" uint32_t fdt_get_max_phandle(const void *fdt) {
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    uint32_t max = 0;
    int resume = 0;
    for (;;) {
        int behind;
        const int node = walk_to_node(sv, resume, &behind);
        if (node == -FDT_ERR_NOTFOUND) return max;  // 0 when there is no node at all
        if (node < 0) return 0xffffffffu;
        const uint32_t ph = node_phandle(strings, sv, behind, &resume);
        if (ph != 0xffffffffu && ph > max) max = ph;
    }
}

extern "C" int fdt_node_offset_by_phandle(const void *fdt, uint32_t phandle) {
    if (phandle == 0 || phandle == 0xffffffffu) return -FDT_ERR_BADPHANDLE;
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    int resume = 0;
    for (;;) {
        int behind;
        const int node = walk_to_node(sv, resume, &behind);
        if (node < 0) return node;
        if (node_phandle(strings, sv, behind, &resume) == phandle) return node;
    }
}
