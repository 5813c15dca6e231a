// The node walk and the whole-blob check against their plain reference
// forms (tests/support/reference_forms.h): same results, codes and
// depths on every corpus blob, on the same blobs damaged at random, and
// on hand-made structures whose last node name meets the end of the
// structure block, and on property names at each end of the strings
// block the check derives once.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/reference_forms.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// One fdt_next_node call from offset, with no counter and with counters
// at 0 and 1, against the reference.
void expect_same_step(const void *fdt, int offset) {
    EXPECT_EQ(fdt_next_node(fdt, offset, nullptr), reference::next_node(fdt, offset, nullptr))
        << "from " << offset << ", no counter";
    for (int start : {0, 1}) {
        int got_depth = start, want_depth = start;
        EXPECT_EQ(fdt_next_node(fdt, offset, &got_depth), reference::next_node(fdt, offset, &want_depth))
            << "from " << offset << ", counter " << start;
        EXPECT_EQ(got_depth, want_depth) << "from " << offset << ", counter " << start;
    }
}

// The whole walk from before the root, and a step from every offset in
// [first, last] that is a multiple of stride (and a few odd ones).
void expect_same_walks(const Bytes &b, int stride) {
    const void *fdt = b.data();
    int depth = 0, want_depth = 0;
    for (int n = -1, m = -1, steps = 0; steps < 100000; ++steps) {
        n = fdt_next_node(fdt, n, &depth);
        m = reference::next_node(fdt, m, &want_depth);
        ASSERT_EQ(n, m) << "step " << steps;
        ASSERT_EQ(depth, want_depth) << "step " << steps;
        if (n < 0 || depth < 0) break;
    }
    const int limit = int(b.size()) + 8;
    for (int offset = -4; offset < limit; offset += stride) expect_same_step(fdt, offset);
    for (int offset : {1, 2, 3, 5}) expect_same_step(fdt, offset);
}

void expect_same_check(const Bytes &b) {
    for (uint32_t size : {uint32_t(b.size()), uint32_t(b.size()) - 1, 39u, 27u})
        EXPECT_EQ(fdt_check_full(b.data(), size), reference::check_full(b.data(), size))
            << "buffer of " << size << " bytes";
}

TEST(ScanDifferential, EveryCorpusBlobAtEveryWordOffset) {
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes b = corpus_blob(file);
        expect_same_walks(b, 4);
        expect_same_check(b);
    }
}

// A corpus blob with a few bytes changed: in the structure block, in the
// strings block, or in the header's block sizes.
Bytes damaged(const Bytes &orig, std::mt19937 &rng) {
    Bytes b = orig;
    const uint32_t st = peek32(b, 8), st_size = peek32(b, 36);
    const uint32_t strs = peek32(b, 12), strs_size = peek32(b, 32);
    auto pick = [&](uint32_t lo, uint32_t n) {
        return lo + std::uniform_int_distribution<uint32_t>(0, n ? n - 1 : 0)(rng);
    };
    switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
    case 0:  // bytes of structure, zeros and tag values most likely
        for (int i = 0; i < 3; ++i) {
            const uint8_t values[] = {0, 1, 2, 3, 9, 0xff, uint8_t(rng())};
            b[pick(st, st_size)] = values[rng() % 7];
        }
        break;
    case 1:  // the structure block ends early, maybe inside a name
        poke32(b, 36, pick(0, st_size));
        break;
    case 2:  // the strings block ends early, maybe inside a name
        poke32(b, 32, pick(0, strs_size));
        break;
    case 3:  // the strings block's last byte is no NUL
        if (strs_size) b[strs + strs_size - 1] = 'x';
        break;
    case 4:  // totalsize cuts the blob; version 16 ignores the block sizes
        poke32(b, 4, pick(st, uint32_t(b.size()) - st));
        if (rng() % 2) poke32(b, 20, 16);
        break;
    }
    return b;
}

TEST(ScanDifferential, DamagedCorpusBlobs) {
    std::mt19937 rng(1414);
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes orig = corpus_blob(file);
        for (int round = 0; round < 40; ++round) {
            const Bytes b = damaged(orig, rng);
            SCOPED_TRACE("round " + std::to_string(round));
            expect_same_walks(b, 60);  // a sample of offsets: not multiples of 8 only
            expect_same_check(b);
        }
    }
}

// root { a { }; <last> } with the structure block cut right after the
// last node's name bytes, so that its NUL does or does not lie inside.
TEST(ScanDifferential, LastNameMeetsTheEndOfTheStructureBlock) {
    for (const std::string name : {"", "b", "bc", "bcd", "bcde", "long-node-name@1000"}) {
        Asm a;
        a.begin("").begin("a").end_node().begin(name);
        const uint32_t name_at = a.offset() - uint32_t((name.size() + 4) & ~3u);
        a.end_node().end_node().end();
        const Bytes full = a.build();
        for (uint32_t cut = name_at; cut <= name_at + uint32_t(name.size()) + 8; ++cut) {
            Bytes b = full;
            poke32(b, 36, cut);  // size_dt_struct
            SCOPED_TRACE("name \"" + name + "\", structure cut at " + std::to_string(cut));
            expect_same_walks(b, 4);
            expect_same_check(b);
        }
    }
}

// A structure block whose last word is not FDT_END: the walk's quick test
// of the block's last bytes meets NULs in other places, or none, with
// the block cut at every byte from the last node's name on.
TEST(ScanDifferential, StructureBlockEndingInAnyFourBytes) {
    for (uint32_t last : {0x00000009u, 0x01010100u, 0x01010001u, 0x01000101u, 0x00010101u, 0x01010101u, 0u}) {
        Asm a;
        a.begin("").begin("a").end_node().begin("bc");
        const uint32_t name_at = a.offset() - 4;
        a.word(last);
        const Bytes full = a.build();
        for (uint32_t cut = name_at; cut <= a.offset(); ++cut) {
            Bytes b = full;
            poke32(b, 36, cut);  // size_dt_struct
            SCOPED_TRACE("last word " + std::to_string(last) + ", structure cut at " + std::to_string(cut));
            expect_same_walks(b, 4);
            expect_same_check(b);
        }
    }
}

// Property records that meet the end of the structure block: values of
// lengths around the old versions' 8-byte gap rule, the block cut at every
// byte from the last record's tag to past its end (by size_dt_struct from
// version 17 on, by totalsize before, where the gap applies below 16).
TEST(ScanDifferential, PropertyRecordMeetsTheEndOfTheStructureBlock) {
    for (uint32_t version : {17u, 16u, 3u}) {
        for (uint32_t len : {0u, 3u, 4u, 7u, 8u, 12u, 13u}) {
            for (bool shifted : {false, true}) {  // the record 4 bytes on: the gap comes or goes
                Asm a(version);
                a.begin("").prop_u32("a", 1);
                if (shifted) a.nop();
                const uint32_t record_at = a.offset();
                a.prop("v", Bytes(len, 0x5a)).end_node().end();
                const Bytes full = a.build();
                const uint32_t st = peek32(full, 8);
                for (uint32_t cut = record_at; cut <= record_at + len + 20; ++cut) {
                    Bytes b = full;
                    if (version >= 17) poke32(b, 36, cut);  // size_dt_struct
                    else poke32(b, 4, st + cut);           // totalsize
                    SCOPED_TRACE("version " + std::to_string(version) + ", value of " + std::to_string(len) +
                                 (shifted ? " bytes, shifted" : " bytes") + ", structure cut at " +
                                 std::to_string(cut));
                    expect_same_walks(b, 4);
                    expect_same_check(b);
                }
            }
        }
    }
}

// The strings block the check bounds every name by, at each of its ends:
// the strings size (from version 17 on), totalsize (16, where bytes after
// the block count), with and without a NUL as the last byte, and name
// offsets on either side of each end, negative ones among them.
TEST(ScanDifferential, PropertyNameAtEachEndOfTheStringsBlock) {
    struct Layout {
        const char *what;
        uint32_t version;
        std::string strings;  // the block as stored
        int strings_size_change;  // added to the size written in the header
        uint32_t tail_padding;  // bytes after the block, inside totalsize
    };
    const Layout layouts[] = {
        {"closing NUL", 17, std::string("abc\0de\0", 7), 0, 0},
        {"no closing NUL", 17, std::string("abc\0de", 6), 0, 0},
        {"size cuts the last name", 17, std::string("abc\0de\0", 7), -2, 0},
        {"size cuts to one byte", 17, std::string("abc\0de\0", 7), -6, 0},
        {"size 0", 17, std::string("abc\0de\0", 7), -7, 0},
        {"padding after, size ends the block", 17, std::string("abc\0de", 6), 0, 8},
        {"version 16, no closing NUL", 16, std::string("abc\0de", 6), 0, 0},
        {"version 16, padding after the block", 16, std::string("abc\0de", 6), 0, 8},
        {"version 16, size cuts the last name", 16, std::string("abc\0de", 6), -2, 0},
        {"version 16, size 0", 16, std::string("abc\0de\0", 7), -7, 4},
    };
    std::set<int> seen;
    for (const Layout &l : layouts) {
        const uint32_t size = uint32_t(int(l.strings.size()) + l.strings_size_change);
        const uint32_t limit = l.version >= 17 ? size : uint32_t(l.strings.size()) + l.tail_padding;
        for (uint32_t nameoff : {0u, 3u, 4u, limit - 2, limit - 1, limit, limit + 1, limit + 4, 0x7fffffffu,
                                 0x80000000u, 0xfffffffcu, 0xffffffffu}) {
            Asm a(l.version);
            a.strings = l.strings;
            a.size_dt_strings = size;
            a.tail_padding = l.tail_padding;
            a.begin("").prop_nameoff(nameoff, be32(2)).begin("n").prop_nameoff(nameoff, {});
            a.end_node().end_node().end();
            const Bytes b = a.build();
            SCOPED_TRACE(std::string(l.what) + ", name offset " + std::to_string(nameoff));
            expect_same_check(b);
            seen.insert(fdt_check_full(b.data(), uint32_t(b.size())));
        }
    }
    // The layouts reach every verdict of the name check.
    EXPECT_EQ(seen, (std::set<int>{0, -FDT_ERR_BADOFFSET, -FDT_ERR_TRUNCATED}));
}

}  // namespace
