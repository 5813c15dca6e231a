// Node searches by property value and by "compatible" string.
//
// Each search reads the tree's tags once: it scans a node's properties
// and resumes the node walk where the scan stopped, which visits the same
// nodes in the same order as stepping with fdt_next_node and looking the
// property up on each node.
#include "read/node_scan.h"

using namespace tovu;

namespace {

constexpr char kCompatible[] = "compatible";
constexpr uint32_t kCompatibleLen = sizeof(kCompatible) - 1;

// Scans the properties of the node whose name ends at behind for the
// first one named name. Returns its offset, or a negated code with the
// tag offset where the node walk resumes in *resume: -FDT_ERR_NOTFOUND
// when the node's properties end without it, else the scan's failure.
int find_in_node(const StringsView &strings, const StructView &sv, int behind, const char *name,
                 uint32_t namelen, int *resume) {
    int offset = behind;
    for (;;) {
        *resume = offset;
        int next;
        switch (next_tag(sv, offset, &next)) {
        case FDT_PROP:
            if (property_named(strings, sv.base + as_u32(offset), name, namelen)) return offset;
            break;
        case FDT_NOP:
            break;
        case FDT_BEGIN_NODE:
        case FDT_END_NODE:
            return -FDT_ERR_NOTFOUND;
        default:  // FDT_END: a failure, or the real end inside a node
            return next < 0 ? next : -FDT_ERR_BADSTRUCTURE;
        }
        offset = next;
    }
}

// Offset behind the property at offset (a tag the scan has just read).
int behind_property(const StructView &sv, int offset) {
    int next;
    next_tag(sv, offset, &next);
    return next;
}

}  // namespace

extern "C" int fdt_node_offset_by_prop_value(const void *fdt, int startoffset,
                                             const char *propname, const void *propval,
                                             int proplen) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    const uint32_t namelen = static_cast<uint32_t>(strlen(propname));
    int resume = search_resume_offset(sv, startoffset);
    if (resume < 0) return resume;
    for (;;) {
        int behind;
        const int node = walk_to_node(sv, resume, &behind);
        if (node < 0) return node;
        // A property that cannot be read does not match.
        const int prop = find_in_node(strings, sv, behind, propname, namelen, &resume);
        if (prop < 0) continue;
        const u8 *rec = sv.base + as_u32(prop);
        const uint32_t len = load_be32(rec + 4);
        // A negative length matches no value.
        if (proplen >= 0 && len == as_u32(proplen) &&
            memcmp(property_value(fdt, reinterpret_cast<const fdt_property_record *>(rec), prop),
                   propval, len) == 0)
            return node;
        resume = behind_property(sv, prop);
    }
}

extern "C" int fdt_node_check_compatible(const void *fdt, int nodeoffset, const char *compatible) {
    int len = 0;
    const char *list = static_cast<const char *>(
        fdt_getprop_namelen(fdt, nodeoffset, kCompatible, as_int(kCompatibleLen), &len));
    if (!list) return len;
    return fdt_stringlist_contains(list, len, compatible) ? 0 : 1;
}

extern "C" int fdt_node_offset_by_compatible(const void *fdt, int startoffset,
                                             const char *compatible) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    int resume = search_resume_offset(sv, startoffset);
    if (resume < 0) return resume;
    for (;;) {
        int behind;
        const int node = walk_to_node(sv, resume, &behind);
        if (node < 0) return node;
        const int prop = find_in_node(strings, sv, behind, kCompatible, kCompatibleLen, &resume);
        if (prop == -FDT_ERR_NOTFOUND) continue;  // no "compatible": next node
        if (prop < 0) return prop;
        const u8 *rec = sv.base + as_u32(prop);
        const int len = as_int(load_be32(rec + 4));
        const char *list = reinterpret_cast<const char *>(
            property_value(fdt, reinterpret_cast<const fdt_property_record *>(rec), prop));
        if (fdt_stringlist_contains(list, len, compatible)) return node;
        resume = behind_property(sv, prop);
    }
}
