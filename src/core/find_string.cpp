// The strings-table search the writers use to share stored names.
//
// The result is the first byte position p at which the name and its NUL
// stand; p need not start a stored string (a name may be the tail of a
// longer one). Candidates are the positions where one chosen byte of the
// name stands at its place, found with memchr and so visited in table
// order: the same first match as a byte-by-byte scan. The chosen byte is
// the one that is rarest in property names, which makes the candidates
// few and the memchr runs long.
#include "blob.h"

using namespace tovu;

namespace {

// How common a byte is in devicetree property names: 0 for bytes outside
// kCommonBytes (digits, upper case, most punctuation), then rising with
// the byte's frequency in real names.
struct ByteRanks {
    u8 rank[128] = {};

    constexpr ByteRanks() {
        constexpr char kCommonBytes[] = "jzq#xwfk_v,byhgdumnoacrptlis-e";  // rarest first
        for (u8 i = 0; kCommonBytes[i]; ++i) rank[static_cast<u8>(kCommonBytes[i])] = static_cast<u8>(i + 1);
    }
    constexpr u8 of(char c) const {
        const u8 b = static_cast<u8>(c);
        return b < 128 ? rank[b] : 0;
    }
};
constexpr ByteRanks kRanks;

// Index of the rarest byte among the first len bytes of s (len >= 1).
uint32_t rarest_byte(const char *s, uint32_t len) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < len && kRanks.of(s[best]) != 0; ++i)
        if (kRanks.of(s[i]) < kRanks.of(s[best])) best = i;
    return best;
}

}  // namespace

extern "C" const char *fdt_find_string_(const char *strtab, int tabsize, const char *s) {
    const size_t len = strlen(s);
    if (tabsize < 0 || static_cast<size_t>(tabsize) <= len) return nullptr;
    const uint32_t n = static_cast<uint32_t>(len) + 1;  // with the NUL; at most tabsize
    const uint32_t last = static_cast<uint32_t>(tabsize) - n;  // the last candidate position
    // The empty name matches the first NUL.
    if (n == 1) return static_cast<const char *>(memchr(strtab, 0, last + 1));
    const uint32_t k = rarest_byte(s, n - 1);
    // Candidate p holds the chosen byte at p + k, for p from 0 to last.
    const char *hit = strtab + k;
    const char *const hit_end = strtab + last + k + 1;
    while ((hit = static_cast<const char *>(memchr(hit, s[k], static_cast<size_t>(hit_end - hit))))) {
        const char *p = hit - k;
        // The NUL n - 1 bytes on rules out most candidates before the full compare.
        if (p[n - 1] == '\0' && memcmp(p, s, n - 1) == 0) return p;
        if (++hit == hit_end) break;
    }
    return nullptr;
}
