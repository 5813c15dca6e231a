// The module area: modules placed at chosen offsets, never overlapping,
// their places given back when they go.
#include <gtest/gtest.h>

#include <cstring>

#include "module_area.h"

namespace {

constexpr size_t kPage = 4096;

size_t offset_of(const koload::ModuleArea &area, void *p) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - area.base());
}

TEST(ModuleArea, PlacesAtTheFirstFreePageAtOrAfterTheOffset) {
    koload::ModuleArea area(64 * kPage);
    struct Step {
        size_t size, offset, want;  // want: expected offset, or ~0 for no room
    } steps[] = {
        {100, 0, 0},                 // rounded up to one page
        {kPage, 0, kPage},           // behind the first
        {kPage, 5, 2 * kPage},       // offset rounded up to a page, then behind what is in use
        {2 * kPage, 10 * kPage, 10 * kPage},
        {kPage, 11 * kPage, 12 * kPage},  // inside a place in use: just behind it
        {3 * kPage, 3 * kPage, 3 * kPage},  // fits in the gap before 10
        {4 * kPage, 7 * kPage, 13 * kPage}, // does not fit in the gap 7..10
        {kPage, 63 * kPage, 63 * kPage},    // the last page
        {kPage, 64 * kPage, ~size_t{0}},    // beyond the end
        {2 * kPage, 62 * kPage, ~size_t{0}},  // would run past the end
    };
    for (const Step &s : steps) {
        void *p = area.map(s.size, s.offset);
        if (s.want == ~size_t{0}) {
            EXPECT_EQ(p, nullptr) << s.offset;
            continue;
        }
        ASSERT_NE(p, nullptr) << s.offset;
        EXPECT_EQ(offset_of(area, p), s.want) << s.offset;
        std::memset(p, 0x5a, s.size);  // writable
    }
}

TEST(ModuleArea, AGivenBackPlaceIsReusedAndZero) {
    koload::ModuleArea area(8 * kPage);
    void *a = area.map(kPage, 0);
    void *b = area.map(kPage, 0);
    ASSERT_TRUE(a && b);
    std::memset(a, 0xff, kPage);
    area.unmap(a);
    void *again = area.map(kPage, 0);
    EXPECT_EQ(again, a);
    const unsigned char *bytes = static_cast<const unsigned char *>(again);
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(offset_of(area, area.map(kPage, 0)), 2 * kPage);
}

}  // namespace
