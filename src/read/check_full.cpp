// The whole-blob check a caller runs once on a blob of doubtful origin.
//
// Every later read of the library bounds itself by totalsize and the
// header's block fields; this check ties totalsize to the caller's buffer,
// validates the header, the reservation terminator, the tag sequence and
// every property name, in one pass with a depth counter.
#include "read/read_internal.h"

using namespace tovu;

namespace {

constexpr uint32_t kMinProbeBytes = 28;  // magic and both version words lie inside

// For a buffer too short to hold a full header: the header check's verdict
// on the words inside the first 28 bytes, else truncation. No blob that
// fits in fewer than 40 bytes can pass (a header and a reservation
// terminator alone need 48).
int check_short_buffer(const void *fdt) {
    if (hdr_magic(fdt) != FDT_BLOB_MAGIC) return -FDT_ERR_BADMAGIC;
    const uint32_t version = hdr_version(fdt);
    const uint32_t last_comp = hdr_last_comp_version(fdt);
    if (version < FDT_OLDEST_VERSION || last_comp > FDT_NEWEST_VERSION || version < last_comp)
        return -FDT_ERR_BADVERSION;
    return -FDT_ERR_TRUNCATED;
}

// The name of the property record at rec must end inside the strings
// block: the lookup of fdt_get_string over bounds derived once.
int check_name(const StringsView &strings, const u8 *rec) {
    const char *s;
    uint32_t avail;
    const int err = strings.bounds(as_int(load_be32(rec + 8)), &s, &avail);
    if (err) return err;
    return memchr(s, 0, avail) ? 0 : -FDT_ERR_TRUNCATED;
}

// The bounds fdt_get_string gives every name of a finished blob, derived
// once for the whole check: a name offset is good when it lies below
// limit (any other offset is a bad one) and a NUL stands between it and
// limit. The names share one end, most often the block's closing NUL:
// then that NUL ends every name and no name needs a search.
struct NameBounds {
    const u8 *strings = nullptr;  // the strings block
    uint32_t limit = 0;           // bytes a name may use, from the block's start
    bool ends_in_nul = false;     // the byte before limit is a NUL

    // Only for a finished blob that passes the read probe; the limit is
    // that of StringsView::bounds: totalsize and, from version 17 on,
    // size_dt_strings.
    static NameBounds of(const StringsView &sv) {
        if (sv.off_strings >= sv.total) return NameBounds{sv.blob, 0, false};  // no name is good
        uint32_t limit = sv.total - sv.off_strings;
        if (sv.version >= 17 && sv.size < limit) limit = sv.size;
        const u8 *strings = sv.blob + sv.off_strings;
        return NameBounds{strings, limit, limit > 0 && strings[limit - 1] == 0};
    }

    int check(const u8 *rec) const {
        const uint32_t off = load_be32(rec + 8);  // negative offsets come out above limit
        if (off >= limit) return -FDT_ERR_BADOFFSET;
        if (ends_in_nul) return 0;
        return memchr(strings + off, 0, limit - off) ? 0 : -FDT_ERR_TRUNCATED;
    }
};

int check_structure(const void *fdt) {
    const StructView sv = StructView::of(fdt);
    const StringsView strings = StringsView::of(fdt);
    // The header check has passed, so the blob is a finished one that
    // the probe accepts and totalsize is below 2^31 (no name offset read
    // as negative lies below the limit); the general lookup stays for
    // any other.
    const bool fast_names = strings.finished && strings.probe == 0 && strings.total < 0x80000000u;
    const NameBounds names = fast_names ? NameBounds::of(strings) : NameBounds{};
    int depth = 0;
    int offset = 0;
    for (;;) {
        int next;
        const uint32_t tag = next_tag(sv, offset, &next);
        if (next < 0) return next;
        switch (tag) {
        case FDT_BEGIN_NODE:
            if (depth == 0x7fffffff) return -FDT_ERR_BADSTRUCTURE;
            ++depth;
            break;
        case FDT_END_NODE:
            if (depth <= 0) return -FDT_ERR_BADSTRUCTURE;
            --depth;
            break;
        case FDT_PROP: {
            // The record lies inside the block (the walker checked it);
            // its name must lie inside the strings block.
            const u8 *rec = sv.base + as_u32(offset);
            const int err = fast_names ? names.check(rec) : check_name(strings, rec);
            if (err) return err;
            break;
        }
        case FDT_NOP:
            break;
        case FDT_END:
            return depth == 0 ? 0 : -FDT_ERR_BADSTRUCTURE;
        default:
            return -FDT_ERR_INTERNAL;
        }
        offset = next;
    }
}

}  // namespace

extern "C" int fdt_check_full(const void *fdt, uint32_t bufsize) {
    if (bufsize < kMinProbeBytes) return -FDT_ERR_TRUNCATED;
    if (bufsize < kHeaderSizeV17) return check_short_buffer(fdt);
    const int err = fdt_check_header(fdt);
    if (err) return err;
    if (bufsize < hdr_totalsize(fdt)) return -FDT_ERR_TRUNCATED;
    const int rsv = fdt_num_mem_rsv(fdt);
    if (rsv < 0) return rsv;
    return check_structure(fdt);
}
