// Header fields and the bounded views every access derives from them.
#ifndef TOVU_FDT_BLOB_H
#define TOVU_FDT_BLOB_H

#include "bytes.h"
#include "platform.h"
#include "tovu_fdt_internal.h"

#if defined(__GNUC__)
#define TOVU_HIDDEN __attribute__((visibility("hidden")))
#else
#define TOVU_HIDDEN
#endif

namespace tovu {

// Byte offsets of the header fields.
enum HeaderField : uint32_t {
    kMagic = 0,
    kTotalSize = 4,
    kOffDtStruct = 8,
    kOffDtStrings = 12,
    kOffMemRsvmap = 16,
    kVersion = 20,
    kLastCompVersion = 24,
    kBootCpuidPhys = 28,
    kSizeDtStrings = 32,
    kSizeDtStruct = 36,
};

constexpr uint32_t kHeaderSizeV17 = 40;
constexpr uint32_t kReserveEntrySize = 16;
constexpr uint32_t kPropHeaderSize = 12;  // tag, len, nameoff

inline uint32_t header_field(const void *fdt, HeaderField f) {
    return load_be32(bytes_of(fdt) + f);
}
inline void set_header_field(void *fdt, HeaderField f, uint32_t v) {
    store_be32(bytes_of(fdt) + f, v);
}

inline uint32_t hdr_magic(const void *fdt) { return header_field(fdt, kMagic); }
inline uint32_t hdr_totalsize(const void *fdt) { return header_field(fdt, kTotalSize); }
inline uint32_t hdr_off_dt_struct(const void *fdt) { return header_field(fdt, kOffDtStruct); }
inline uint32_t hdr_off_dt_strings(const void *fdt) { return header_field(fdt, kOffDtStrings); }
inline uint32_t hdr_off_mem_rsvmap(const void *fdt) { return header_field(fdt, kOffMemRsvmap); }
inline uint32_t hdr_version(const void *fdt) { return header_field(fdt, kVersion); }
inline uint32_t hdr_last_comp_version(const void *fdt) {
    return header_field(fdt, kLastCompVersion);
}
inline uint32_t hdr_size_dt_strings(const void *fdt) {
    return header_field(fdt, kSizeDtStrings);
}
inline uint32_t hdr_size_dt_struct(const void *fdt) { return header_field(fdt, kSizeDtStruct); }

// Old blobs (below 16) put a 4-byte gap before values of 8 or more bytes
// that would not start 8-aligned (relative to the structure block).
inline bool has_value_gap(uint32_t version, uint32_t propoffset, uint32_t len) {
    return version < 16 && len >= 8 && ((propoffset + kPropHeaderSize) % 8) != 0;
}
inline uint32_t value_offset(uint32_t version, uint32_t propoffset, uint32_t len) {
    return propoffset + kPropHeaderSize + (has_value_gap(version, propoffset, len) ? 4u : 0u);
}

// The structure block as the walker may read it: a structure offset off
// with len bytes is readable when off + len <= limit (no wrap-around).
// The bounds come from totalsize and, from version 17 on, size_dt_struct.
struct StructView {
    const u8 *base = nullptr;  // first byte of the structure block
    uint32_t limit = 0;
    uint32_t version = 0;
    bool valid = false;  // false when off_dt_struct lies beyond totalsize

    // Every field is given explicitly: a default-initialised copy that
    // is filled in afterwards makes size-optimising compilers clear it
    // with a call to memset, which kernel code does not have here.
    static StructView of(const void *fdt) {
        const uint32_t off = hdr_off_dt_struct(fdt);
        const uint32_t total = hdr_totalsize(fdt);
        const uint32_t version = hdr_version(fdt);
        if (off > total) return StructView{nullptr, 0, version, false};
        uint32_t limit = total - off;
        if (version >= 17 && hdr_size_dt_struct(fdt) < limit) limit = hdr_size_dt_struct(fdt);
        return StructView{bytes_of(fdt) + off, limit, version, true};
    }

    bool contains(uint32_t off, uint32_t len) const {
        return valid && off <= limit && len <= limit - off;
    }
    const u8 *ptr(uint32_t off, uint32_t len) const {
        return contains(off, len) ? base + off : nullptr;
    }
};

// One step of the tag walk over a view derived once for the whole call:
// the tag at startoffset, with the offset of the next tag in *nextoffset,
// or FDT_END with -FDT_ERR_TRUNCATED when no tag word lies inside the view
// and -FDT_ERR_BADSTRUCTURE for an unknown tag or a record that runs past
// it. Inline, tested in order of frequency: every tree walk spends most of
// its time here.
inline uint32_t next_tag(const StructView &sv, int startoffset, int *nextoffset) {
    const uint32_t start = as_u32(startoffset);
    if (!sv.contains(start, 4)) {
        *nextoffset = -FDT_ERR_TRUNCATED;
        return FDT_END;
    }
    const u8 *p = sv.base + start;
    const uint32_t room = sv.limit - start;  // bytes from the tag to the view's end, 4 or more
    const uint32_t tag = load_be32(p);
    uint64_t end;  // tag offset + record size, before padding
    if (tag == FDT_PROP) {
        if (room < 8) {
            *nextoffset = -FDT_ERR_BADSTRUCTURE;
            return FDT_END;
        }
        const uint32_t len = load_be32(p + 4);
        uint64_t size = uint64_t{kPropHeaderSize} + len;
        if (has_value_gap(sv.version, start, len)) size += 4;
        if (size > room) {  // the value runs past the view
            *nextoffset = -FDT_ERR_BADSTRUCTURE;
            return FDT_END;
        }
        end = start + size;
    } else if (tag == FDT_BEGIN_NODE) {
        // The name runs to its first NUL, which must lie inside the view.
        const void *nul = memchr(p + 4, 0, room - 4);
        if (!nul) {
            *nextoffset = -FDT_ERR_BADSTRUCTURE;
            return FDT_END;
        }
        end = uint64_t{start} + static_cast<uint32_t>(static_cast<const u8 *>(nul) - p) + 1;
    } else if (tag == FDT_END_NODE || tag == FDT_NOP || tag == FDT_END) {
        end = uint64_t{start} + 4;
    } else {
        *nextoffset = -FDT_ERR_BADSTRUCTURE;
        return FDT_END;
    }
    // end lies inside the view, below 2^32.
    *nextoffset = as_int(align4(static_cast<uint32_t>(end)));
    return tag;
}
// fdt_check_node_offset_ / fdt_check_prop_offset_ over a view.
TOVU_HIDDEN int check_tag_offset(const StructView &sv, int offset, uint32_t want);
// fdt_next_node over a view.
TOVU_HIDDEN int next_node(const StructView &sv, int offset, int *depth);

// Length of a NUL-terminated argument as the API's signed length.
inline int str_len(const char *s) { return as_int(static_cast<uint32_t>(strlen(s))); }

inline bool is_finished(const void *fdt) { return hdr_magic(fdt) == FDT_BLOB_MAGIC; }

}  // namespace tovu

#endif
