// tovu_fdt_property_at_name_: a property named by the offset of a name
// already stored. Given the offset fdt_property's search finds, it writes
// the same bytes; any other offset outside the stored names is refused
// with nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/blob_asm.h"
#include "tovu_fdt.h"

using namespace testblob;

namespace {

constexpr size_t kSizeStrings = 32;

// An unfinished blob in the structure phase with the root begun.
Bytes open_root(uint32_t size) {
    Bytes b(size, 0xee);
    EXPECT_EQ(fdt_create(b.data(), size), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), 0);
    EXPECT_EQ(fdt_begin_node(b.data(), ""), 0);
    return b;
}

int32_t strings_size(const Bytes &b) { return int32_t(peek32(b, kSizeStrings)); }

// Every stored name and tail, by offset counted back from the buffer's
// end: for each, at_name writes what fdt_property writes.
TEST(BuildAtName, SameBytesAsTheSearch) {
    struct Case {
        std::vector<const char *> stored;  // names stored first, in order
        const char *name;                  // the property then added
        int nameoff;                       // where the search finds it
    };
    const Case cases[] = {
        {{"reg"}, "reg", -4},
        {{"compatible", "reg"}, "compatible", -11},
        {{"linux,phandle"}, "phandle", -14 + 6},
        {{"linux,phandle"}, "", -1},
        // The newest name ending in it is shared, not the oldest.
        {{"phandle", "linux,phandle"}, "phandle", -22 + 6},
        {{"a-foo", "b-foo"}, "foo", -12 + 2},
        {{"foo", "b-foo"}, "foo", -10 + 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes searched = open_root(256);
        for (const char *s : c.stored) ASSERT_EQ(fdt_property(searched.data(), s, "", 0), 0);
        Bytes named = searched;
        ASSERT_EQ(fdt_property(searched.data(), c.name, "value", 5), 0);
        ASSERT_EQ(tovu_fdt_property_at_name_(named.data(), c.nameoff, "value", 5), 0);
        EXPECT_EQ(named, searched);
        ASSERT_EQ(fdt_end_node(named.data()), 0);
        ASSERT_EQ(fdt_finish(named.data()), 0);
        EXPECT_EQ(fdt_check_full(named.data(), 256), 0);
        const char *got = nullptr;
        int len = 0;
        const int last = 8 + 12 * int(c.stored.size());
        ASSERT_NE(fdt_getprop_by_offset(named.data(), last, &got, &len), nullptr);
        EXPECT_STREQ(got, c.name);
        EXPECT_EQ(len, 5);
    }
}

// Offsets stay valid when the blob moves to a larger buffer.
TEST(BuildAtName, OffsetsSurviveAResize) {
    Bytes b = open_root(128);
    ASSERT_EQ(fdt_property(b.data(), "clock-names", "", 0), 0);
    Bytes big(512, 0x55);
    ASSERT_EQ(fdt_resize(b.data(), big.data(), 512), 0);
    ASSERT_EQ(tovu_fdt_property_at_name_(big.data(), -12 + 6, "x", 1), 0);
    int len = 0;
    const char *got = nullptr;
    ASSERT_NE(fdt_getprop_by_offset(big.data(), 20, &got, &len), nullptr);
    EXPECT_STREQ(got, "names");
}

TEST(BuildAtName, Refusals) {
    Bytes stored = open_root(256);
    ASSERT_EQ(fdt_property(stored.data(), "reg", "", 0), 0);  // 4 bytes of names
    Bytes unterminated = stored;
    poke32(unterminated, 252, 0x72656778);  // "regx" in place of "reg\0"
    Bytes finished = stored;
    ASSERT_EQ(fdt_end_node(finished.data()), 0);
    ASSERT_EQ(fdt_finish(finished.data()), 0);
    Bytes reservations(256, 0);
    ASSERT_EQ(fdt_create(reservations.data(), 256), 0);
    Bytes none = open_root(256);
    Bytes overrun = stored;
    poke32(overrun, kSizeStrings, 300);  // names reaching before the buffer
    Bytes full = stored;
    poke32(full, 36, 256 - peek32(full, 8) - 4 - 8);  // 8 bytes free
    Bytes junk(256, 0);

    struct Case {
        const char *what;
        Bytes *blob;
        int nameoff;
        int len;
        int want;
    };
    const Case cases[] = {
        {"offset 0", &stored, 0, 0, -FDT_ERR_BADOFFSET},
        {"a positive offset", &stored, 1, 0, -FDT_ERR_BADOFFSET},
        {"before the names", &stored, -5, 0, -FDT_ERR_BADOFFSET},
        {"the lowest int", &stored, int(0x80000000u), 0, -FDT_ERR_BADOFFSET},
        {"no names stored", &none, -1, 0, -FDT_ERR_BADOFFSET},
        {"names without their NUL", &unterminated, -4, 0, -FDT_ERR_BADOFFSET},
        {"names outside the buffer", &overrun, -4, 0, -FDT_ERR_BADOFFSET},
        {"a negative length", &stored, -4, -1, -FDT_ERR_BADVALUE},
        {"no room for the record", &full, -4, 0, -FDT_ERR_NOSPACE},
        {"a finished blob", &finished, -4, 0, -FDT_ERR_BADSTATE},
        {"the reservation phase", &reservations, -4, 0, -FDT_ERR_BADSTATE},
        {"no blob", &junk, -4, 0, -FDT_ERR_BADMAGIC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = *c.blob;
        EXPECT_EQ(tovu_fdt_property_at_name_(c.blob->data(), c.nameoff, "abcd", c.len), c.want);
        EXPECT_EQ(*c.blob, before);
    }
    // The edges that are accepted: the first stored byte and the last NUL.
    for (int nameoff : {-4, -1}) {
        Bytes b = stored;
        EXPECT_EQ(tovu_fdt_property_at_name_(b.data(), nameoff, "", 0), 0);
    }
    EXPECT_EQ(strings_size(stored), 4);
}

}  // namespace
