// The editing frame: the probe, the block-order test, the splice
// primitives and property insertion.
#include <gtest/gtest.h>

#include <cstring>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

// The frame's private entry points (src/edit/edit_internal.h, which pulls
// in the library's own platform declarations and so is not included here).
int fdt_edit_probe_(void *fdt);
int fdt_layout_noncanonical_(const void *fdt, uint32_t rsv, uint32_t st);
int fdt_shift_tail_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen);
int fdt_shift_rsvmap_(void *fdt, void *p, uint32_t oldn, uint32_t newn);
int fdt_shift_struct_(void *fdt, void *p, uint32_t oldlen, uint32_t newlen);
int fdt_insert_property_(void *fdt, int nodeoffset, const char *name, uint32_t len,
                         fdt_property_record **recp);

using namespace testblob;

namespace {

// root { compatible = "x"; child { } }, with extra free bytes at the end.
Bytes small_blob(uint32_t free_bytes = 0, uint32_t version = 17) {
    Asm a(version);
    a.begin("").prop_str("compatible", "x").begin("child").end_node().end_node().end();
    a.tail_padding = free_bytes;
    return a.build();
}

uint32_t data_end(const Bytes &b) { return peek32(b, 12) + peek32(b, 32); }

TEST(EditProbe, AdmitsVersionsAndLayouts) {
    struct Case {
        const char *what;
        uint32_t version, last_comp;
        std::optional<uint32_t> rsvmap;
        int want;
    };
    const Case cases[] = {
        {"v17", 17, 16, {}, 0},
        {"v16", 16, 16, {}, -FDT_ERR_BADVERSION},
        {"v18 lcv 17", 18, 17, {}, 0},
        {"v17 lcv 18", 17, 18, {}, -FDT_ERR_BADVERSION},
        {"rsvmap at 36", 17, 16, 36u, -FDT_ERR_BADLAYOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Asm a(17);
        a.begin("").end_node().end();
        a.version = c.version;
        a.last_comp_version = c.last_comp;
        a.off_mem_rsvmap = c.rsvmap;
        Bytes b = a.build();
        EXPECT_EQ(fdt_edit_probe_(b.data()), c.want);
    }
}

TEST(EditProbe, LowersNewerVersionEvenWhenTheEditFails) {
    Bytes b = small_blob();
    poke32(b, 20, 18);
    poke32(b, 24, 17);
    EXPECT_EQ(fdt_setprop(b.data(), 0, "new", "abcd", 4), -FDT_ERR_NOSPACE);
    EXPECT_EQ(peek32(b, 20), 17u);
}

TEST(EditProbe, BlockOrder) {
    // Strings placed before the structure block.
    Asm a;
    a.begin("").prop_u32("p", 1).end_node().end();
    Bytes b = a.build();
    Bytes swapped(b.begin(), b.begin() + 56);  // header and the empty list
    const uint32_t st = peek32(b, 8), st_size = peek32(b, 36);
    const uint32_t str = peek32(b, 12), str_size = peek32(b, 32);
    swapped.insert(swapped.end(), b.begin() + str, b.begin() + str + str_size);
    while (swapped.size() % 4) swapped.push_back(0);
    const uint32_t new_st = static_cast<uint32_t>(swapped.size());
    swapped.insert(swapped.end(), b.begin() + st, b.begin() + st + st_size);
    poke32(swapped, 4, static_cast<uint32_t>(swapped.size()));
    poke32(swapped, 8, new_st);
    poke32(swapped, 12, 56);
    EXPECT_EQ(fdt_edit_probe_(swapped.data()), -FDT_ERR_BADLAYOUT);

    // A list that starts exactly 16 bytes before the structure block passes.
    Bytes c = small_blob();
    EXPECT_EQ(peek32(c, 8) - peek32(c, 16), 16u);
    EXPECT_EQ(fdt_edit_probe_(c.data()), 0);
    // A strings block ending one byte beyond totalsize does not.
    poke32(c, 32, peek32(c, 32) + 1);
    EXPECT_EQ(fdt_layout_noncanonical_(c.data(), 16, peek32(c, 36)), 1);
    // Sums past 32 bits count as larger than any header value.
    Bytes d = small_blob();
    EXPECT_EQ(fdt_layout_noncanonical_(d.data(), 16, 0xffffffffu), 1);
}

TEST(Splice, GrowsExactlyIntoTheFreeSpace) {
    Bytes b = small_blob(8);
    const Bytes before = b;
    uint8_t *end = b.data() + data_end(b);
    // One byte more than the free space: nothing moves.
    EXPECT_EQ(fdt_shift_tail_(b.data(), end - 4, 0, 9), -FDT_ERR_NOSPACE);
    EXPECT_EQ(b, before);
    EXPECT_EQ(fdt_shift_struct_(b.data(), b.data() + peek32(b, 8), 0, 8), 0);
    EXPECT_EQ(data_end(b), b.size());
    EXPECT_EQ(peek32(b, 36), peek32(before, 36) + 8);
    EXPECT_EQ(peek32(b, 12), peek32(before, 12) + 8);
}

TEST(Splice, RefusesRangesOutsideTheData) {
    Bytes b = small_blob(16);
    const Bytes before = b;
    uint8_t *end = b.data() + data_end(b);
    EXPECT_EQ(fdt_shift_tail_(b.data(), end - 2, 4, 0), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_shift_tail_(b.data(), b.data() - 4, 0, 4), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_shift_tail_(b.data(), end + 1, 0, 0), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(b, before);
    // Removal: the reservation shift subtracts from both offsets.
    Asm a;
    a.reservations = {{0x1000, 0x10}};
    a.begin("").end_node().end();
    Bytes r = a.build();
    const uint32_t st = peek32(r, 8);
    EXPECT_EQ(fdt_shift_rsvmap_(r.data(), r.data() + 40, 1, 0), 0);
    EXPECT_EQ(peek32(r, 8), st - 16);
}

TEST(InsertProperty, ReusesATailAndGoesFirst) {
    Asm a;
    a.begin("").prop_u32("linux,phandle", 1).begin("c").end_node().end_node().end();
    a.tail_padding = 64;
    Bytes b = a.build();
    const uint32_t strings_size = peek32(b, 32);
    fdt_property_record *rec = nullptr;
    ASSERT_EQ(fdt_insert_property_(b.data(), 0, "phandle", 4, &rec), 0);
    EXPECT_EQ(peek32(b, 32), strings_size);  // no string appended
    EXPECT_EQ(fdt_load_be32(&rec->nameoff), 6u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(rec), b.data() + peek32(b, 8) + 8);
    EXPECT_EQ(fdt_first_property_offset(b.data(), 0), 8);
    std::memcpy(rec + 1, "\0\0\0\2", 4);
    const char *name = nullptr;
    fdt_getprop_by_offset(b.data(), 8, &name, nullptr);
    EXPECT_STREQ(name, "phandle");

    // A new name that fits while its record does not stays behind.
    Bytes c = small_blob(10);
    ASSERT_EQ(fdt_insert_property_(c.data(), 0, "abc", 0, &rec), -FDT_ERR_NOSPACE);
    EXPECT_EQ(peek32(c, 32), peek32(small_blob(), 32) + 4);
    EXPECT_EQ(fdt_insert_property_(c.data(), 4, "abc", 0, &rec), -FDT_ERR_BADOFFSET);
}

TEST(EditProbe, UnfinishedBlobHasNoRoomToGrow) {
    std::vector<uint8_t> buf(256);
    ASSERT_EQ(fdt_create(buf.data(), 256), 0);
    ASSERT_EQ(fdt_finish_reservemap(buf.data()), 0);
    EXPECT_EQ(fdt_edit_probe_(buf.data()), -FDT_ERR_BADSTATE);  // no structure yet
    ASSERT_EQ(fdt_begin_node(buf.data(), ""), 0);
    EXPECT_EQ(fdt_edit_probe_(buf.data()), 0);
    EXPECT_EQ(fdt_appendprop(buf.data(), 0, "a", "b", 1), -FDT_ERR_NOSPACE);
}

}  // namespace
