// Error texts, the read probe, the header check and moving a blob.
#include <gtest/gtest.h>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Feeds small, deliberately altered blobs to the probe, the header check and the move, and
// compares the exact error codes. The blob tests start from a tree holding just an empty root and
// overwrite single header words by byte offset: 0 is the magic, 4 totalsize, 8 and 12 the starts
// of structure and strings, 16 the reservations, 32 and 36 the sizes of strings and structure.
Bytes minimal(uint32_t version = 17) {
    Asm a(version);
    a.begin("").end_node().end();
    return a.build();
}

TEST(StrError, Texts) {
    EXPECT_STREQ(fdt_strerror(1), "<valid offset/length>");
    EXPECT_STREQ(fdt_strerror(0), "<no error>");
    EXPECT_STREQ(fdt_strerror(-1), "FDT_ERR_NOTFOUND");
    EXPECT_STREQ(fdt_strerror(-8), "FDT_ERR_TRUNCATED");
    EXPECT_STREQ(fdt_strerror(-17), "FDT_ERR_NOPHANDLES");
    EXPECT_STREQ(fdt_strerror(-18), "<unknown error>");
    // This is INT_MIN, whose negation does not fit an int, so a lookup that flips the sign before
    // its range check would go wrong here.
    EXPECT_STREQ(fdt_strerror(-2147483647 - 1), "<unknown error>");
}

TEST(HeaderSize, ByVersion) {
    // The size steps up at versions 2, 3 and 17, and the cases stand on both sides of each step;
    // versions later than 17 keep 40 bytes.
    const std::pair<uint32_t, int> cases[] = {{0, 28}, {1, 28}, {2, 32}, {3, 36}, {16, 36},
                                              {17, 40}, {18, 40}, {0xffffffff, 40}};
    for (auto [v, size] : cases) EXPECT_EQ(fdt_header_size_(v), size) << v;
}

struct VersionCase {
    uint32_t version, last_comp;
    int probe, check;
};

TEST(Probe, VersionRules) {
    // The pair 16/17 is where the two functions part: a last compatible version above the version
    // itself passes the probe but not the full check. 20/16 shows that a newer blob is accepted as
    // long as it declares itself compatible with an old enough reader.
    const VersionCase cases[] = {
        {1, 1, -FDT_ERR_BADVERSION, -FDT_ERR_BADVERSION},
        {2, 18, -FDT_ERR_BADVERSION, -FDT_ERR_BADVERSION},
        {16, 17, 0, -FDT_ERR_BADVERSION},
        {20, 16, 0, 0},
        {17, 16, 0, 0},
        {2, 2, 0, 0},
    };
    for (const auto &c : cases) {
        Asm a(c.version);
        a.last_comp_version = c.last_comp;
        a.begin("").end_node().end();
        Bytes b = a.build();
        EXPECT_EQ(fdt_ro_probe_(b.data()), c.probe) << c.version << "/" << c.last_comp;
        EXPECT_EQ(fdt_check_header(b.data()), c.check) << c.version << "/" << c.last_comp;
    }
}

TEST(Probe, MagicAndUnfinished) {
    Bytes b = minimal();
    // The bitwise complement of the magic 0xd00dfeed. The probe takes it for a tree still being
    // written and then wants a structure size other than zero; the header check refuses it either
    // way.
    poke32(b, 0, 0x2ff20112);
    poke32(b, 36, 0);
    EXPECT_EQ(fdt_ro_probe_(b.data()), -FDT_ERR_BADSTATE);
    EXPECT_EQ(fdt_check_header(b.data()), -FDT_ERR_BADMAGIC);
    poke32(b, 36, 12);
    EXPECT_EQ(fdt_ro_probe_(b.data()), 0);
    EXPECT_EQ(fdt_check_header(b.data()), -FDT_ERR_BADMAGIC);
    poke32(b, 0, 0x12345678);
    EXPECT_EQ(fdt_ro_probe_(b.data()), -FDT_ERR_BADMAGIC);
}

TEST(CheckHeader, BlockBounds) {
    Bytes ok = minimal();
    ASSERT_EQ(fdt_check_header(ok.data()), 0);
    // The first case below depends on this end being exactly totalsize, so that a single extra
    // byte is already too many.
    const uint32_t strings_end = peek32(ok, 12) + peek32(ok, 32);
    ASSERT_EQ(strings_end, peek32(ok, 4));  // strings block ends at totalsize

    struct Case {
        size_t field;
        uint32_t value;
        int expect;
    };
    const Case cases[] = {
        {32, peek32(ok, 32) + 1, -FDT_ERR_TRUNCATED},  // strings run one byte past
        {12, 0x100, -FDT_ERR_TRUNCATED},              // with the size below: wraps
        {4, 39, -FDT_ERR_TRUNCATED},                  // totalsize below the header
        {4, 0x80000000u, -FDT_ERR_TRUNCATED},
        {16, 39, -FDT_ERR_TRUNCATED},                 // reservations inside the header
        {16, peek32(ok, 4) + 1, -FDT_ERR_TRUNCATED},
        {36, peek32(ok, 36) + 100, -FDT_ERR_TRUNCATED},
        {8, 12, -FDT_ERR_TRUNCATED},
    };
    for (const auto &c : cases) {
        Bytes b = ok;
        poke32(b, c.field, c.value);
        // 0x100 + 0xffffff80 is 0x100000080, which 32 bits cut down to 0x80, an end that lies
        // before the start.
        if (c.field == 12 && c.value == 0x100) poke32(b, 32, 0xffffff80);
        EXPECT_EQ(fdt_check_header(b.data()), c.expect) << c.field << "=" << c.value;
    }
}

TEST(CheckHeader, Version16StructOnlyStartChecked) {
    Bytes b = minimal(16);
    ASSERT_EQ(fdt_check_header(b.data()), 0);
    poke32(b, 8, 35);  // inside the 36-byte header
    EXPECT_EQ(fdt_check_header(b.data()), -FDT_ERR_TRUNCATED);
    b = minimal(16);
    poke32(b, 36, 0xffffffff);  // not a version 16 field
    EXPECT_EQ(fdt_check_header(b.data()), 0);
}

TEST(Move, ExactAndShortBuffers) {
    Bytes b = minimal();
    const int total = static_cast<int>(b.size());
    Bytes dst(b.size(), 0xaa);
    EXPECT_EQ(fdt_move(b.data(), dst.data(), total), 0);
    EXPECT_EQ(dst, b);
    Bytes untouched(b.size(), 0xaa);
    EXPECT_EQ(fdt_move(b.data(), untouched.data(), total - 1), -FDT_ERR_NOSPACE);
    EXPECT_EQ(fdt_move(b.data(), untouched.data(), -1), -FDT_ERR_NOSPACE);
    // A refused move must not have written even part of the blob.
    EXPECT_EQ(untouched, Bytes(b.size(), 0xaa));
    // Overlapping move towards higher addresses.
    Bytes big(b.size() + 8, 0);
    std::copy(b.begin(), b.end(), big.begin());
    // The two ranges overlap in all but 8 bytes, so a plain forward copy would overwrite source
    // bytes before reading them.
    EXPECT_EQ(fdt_move(big.data(), big.data() + 8, total), 0);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), big.begin() + 8));
    Bytes bad = b;
    poke32(bad, 0, 1);
    EXPECT_EQ(fdt_move(bad.data(), dst.data(), total), -FDT_ERR_BADMAGIC);
}

}  // namespace
