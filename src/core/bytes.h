// Big-endian field access at any address. Blobs carry no alignment
// guarantee, so every multi-byte field goes through these helpers; the
// compiler turns the byte loads into single loads where the target allows.
#ifndef TOVU_FDT_BYTES_H
#define TOVU_FDT_BYTES_H

#include <stdint.h>

namespace tovu {

using u8 = unsigned char;

inline const u8 *bytes_of(const void *p) { return static_cast<const u8 *>(p); }
inline u8 *bytes_of(void *p) { return static_cast<u8 *>(p); }

inline uint32_t load_be32(const void *p) {
    const u8 *b = bytes_of(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
           uint32_t{b[3]};
}

inline uint64_t load_be64(const void *p) {
    return (uint64_t{load_be32(p)} << 32) | load_be32(bytes_of(p) + 4);
}

inline void store_be32(void *p, uint32_t v) {
    u8 *b = bytes_of(p);
    b[0] = static_cast<u8>(v >> 24);
    b[1] = static_cast<u8>(v >> 16);
    b[2] = static_cast<u8>(v >> 8);
    b[3] = static_cast<u8>(v);
}

inline void store_be64(void *p, uint64_t v) {
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(bytes_of(p) + 4, static_cast<uint32_t>(v));
}

// True when a + b does not fit in 32 bits.
inline bool add_overflows(uint32_t a, uint32_t b) { return a + b < a; }

inline uint32_t align4(uint32_t v) { return (v + 3u) & ~3u; }

// Converts between the API's signed offsets/lengths and unsigned
// arithmetic without implicit-conversion warnings.
inline uint32_t as_u32(int v) { return static_cast<uint32_t>(v); }
inline int as_int(uint32_t v) { return static_cast<int>(v); }

}  // namespace tovu

#endif
