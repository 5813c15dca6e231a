// Name offsets in finished and unfinished blobs, and the reservation list.
#include <gtest/gtest.h>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

struct StrCase {
    const char *what;
    int stroffset;
    const char *text;  // null: failure
    int code;          // length on success, else the negated code
};

TEST(GetString, FinishedVersion17) {
    Asm a;
    a.strings = std::string("abc\0de\0f", 8);  // "f" has no NUL inside the block
    a.tail_padding = 4;                            // NUL bytes beyond size_dt_strings
    a.begin("").end_node().end();
    Bytes b = a.build();
    const StrCase cases[] = {
        {"first", 0, "abc", 3},
        {"tail of a string", 1, "bc", 2},
        {"second", 4, "de", 2},
        {"NUL only beyond the block", 7, nullptr, -FDT_ERR_TRUNCATED},
        {"at size_dt_strings", 8, nullptr, -FDT_ERR_BADOFFSET},
        {"negative", -1, nullptr, -FDT_ERR_BADOFFSET},
    };
    for (const auto &c : cases) {
        int len = 999;
        const char *s = fdt_get_string(b.data(), c.stroffset, &len);
        EXPECT_EQ(len, c.code) << c.what;
        if (c.text)
            EXPECT_STREQ(s, c.text) << c.what;
        else
            EXPECT_EQ(s, nullptr) << c.what;
        EXPECT_EQ(fdt_string(b.data(), c.stroffset), s) << c.what;
    }
}

TEST(GetString, Version16RunsToTotalsize) {
    Asm a(16);
    a.begin("").end_node().end();
    a.strings = std::string("xy\0", 3);
    a.size_dt_strings = 1;  // not consulted below version 17
    Bytes b = a.build();
    int len;
    EXPECT_STREQ(fdt_get_string(b.data(), 0, &len), "xy");
    EXPECT_EQ(len, 2);
    b.back() = 'z';  // now the last name runs to totalsize without a NUL
    EXPECT_EQ(fdt_get_string(b.data(), 0, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_TRUNCATED);
}

// An unfinished blob in its structure phase: strings at the very end,
// counted back from off_dt_strings == totalsize.
Bytes unfinished(const std::string &strings, uint32_t struct_size) {
    Bytes b(48 + 16, 0);
    put32(b, 1), put32(b, 0), put32(b, 0), put32(b, 2), put32(b, 9);  // root + ends
    b.insert(b.end(), strings.begin(), strings.end());
    const uint32_t total = static_cast<uint32_t>(b.size());
    poke32(b, 0, 0x2ff20112);
    poke32(b, 4, total);
    poke32(b, 8, 64);
    poke32(b, 12, total);
    poke32(b, 16, 48);
    poke32(b, 20, 17);
    poke32(b, 24, 2);
    poke32(b, 32, static_cast<uint32_t>(strings.size()));
    poke32(b, 36, struct_size);
    return b;
}

TEST(GetString, UnfinishedNegativeOffsets) {
    Bytes b = unfinished(std::string("second\0first\0", 13).substr(3), 20);  // 10 bytes
    int len;
    EXPECT_STREQ(fdt_get_string(b.data(), -10, &len), "ond");
    EXPECT_STREQ(fdt_get_string(b.data(), -6, &len), "first");
    EXPECT_EQ(fdt_get_string(b.data(), -11, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_get_string(b.data(), 0, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADOFFSET);

    Bytes none = unfinished("", 20);
    EXPECT_EQ(fdt_get_string(none.data(), -1, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
    Bytes empty = unfinished("ab", 0);
    EXPECT_EQ(fdt_get_string(empty.data(), -2, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADSTATE);
}

TEST(Reservations, CountAndRead) {
    Asm a;
    a.reservations = {{0x1000, 0x100}, {0xffffffff00000000ull, 0x2000}};
    a.begin("").end_node().end();
    Bytes b = a.build();
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), 2);
    uint64_t addr = 1, size = 1;
    EXPECT_EQ(fdt_get_mem_rsv(b.data(), 1, &addr, &size), 0);
    EXPECT_EQ(addr, 0xffffffff00000000ull);
    EXPECT_EQ(size, 0x2000u);
    EXPECT_EQ(fdt_get_mem_rsv(b.data(), 2, &addr, &size), 0);  // the terminator
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fdt_get_mem_rsv(b.data(), -1, &addr, &size), -FDT_ERR_BADOFFSET);
    const int past = static_cast<int>(b.size() / 16);
    EXPECT_EQ(fdt_get_mem_rsv(b.data(), past, &addr, &size), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_get_mem_rsv(b.data(), 0x7fffffff, &addr, &size), -FDT_ERR_BADOFFSET);

    Bytes bad = b;
    poke32(bad, 0, 0);
    EXPECT_EQ(fdt_num_mem_rsv(bad.data()), 2);  // counts without a probe
    EXPECT_EQ(fdt_get_mem_rsv(bad.data(), 0, &addr, &size), -FDT_ERR_BADMAGIC);
}

TEST(Reservations, TerminatorRules) {
    Asm a;
    a.reservations = {{0x1000, 0}};  // size 0 ends the list whatever the address
    a.terminate_reservations = false;
    a.begin("").end_node().end();
    EXPECT_EQ(fdt_num_mem_rsv(a.build().data()), 0);

    Bytes b(64, 0xff);  // no entry of size 0 inside totalsize
    poke32(b, 4, 64);
    poke32(b, 16, 40);
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), -FDT_ERR_TRUNCATED);
    poke32(b, 16, 0xfffffff8u);  // an entry whose end would wrap around
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), -FDT_ERR_TRUNCATED);
}

}  // namespace
