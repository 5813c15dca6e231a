/*
 * Rebuilds a blob from the offsets and sizes in its header, so the source must carry the structure
 * size at byte 36 and keep its reservations ahead of the structure.
 */
#include "support/blob_layout.h"

namespace testblob {

Bytes strings_first(const Bytes &b, uint32_t tail) {
    const uint32_t rsv = peek32(b, 16), st = peek32(b, 8), st_size = peek32(b, 36);
    const uint32_t str = peek32(b, 12), str_size = peek32(b, 32);
    Bytes out(b.begin(), b.begin() + st);  // header and reservations
    const uint32_t new_str = static_cast<uint32_t>(out.size());
    out.insert(out.end(), b.begin() + str, b.begin() + str + str_size);
    while (out.size() % 4) out.push_back(0);
    // With st 56 and 10 string bytes, the strings end at 66 and the structure starts at 68.
    const uint32_t new_st = static_cast<uint32_t>(out.size());
    out.insert(out.end(), b.begin() + st, b.begin() + st + st_size);
    out.resize(out.size() + tail, 0);
    poke32(out, 4, static_cast<uint32_t>(out.size()));
    poke32(out, 8, new_st);
    poke32(out, 12, new_str);
    poke32(out, 16, rsv);
    return out;
}

}  // namespace testblob
