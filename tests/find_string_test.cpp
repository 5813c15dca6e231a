// The strings-table search against its plain byte-by-byte form: fixed
// cases for overlaps, tails and table ends, every name and tail of every
// corpus strings block, and random tables over a tiny alphabet where
// overlapping near-matches are everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/reference_forms.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Result as a position in the table, -1 for none: readable failures.
long position(const char *table, const char *found) { return found ? long(found - table) : -1; }

// Both searches get the same pointer, size and name, and their answers are compared as positions.
// The size is a separate argument, so a caller can pass less than the real table and check that
// nothing beyond the limit is matched. The name travels as a C string, so it ends at its first
// NUL.
void expect_same(const std::string &table, int tabsize, const std::string &name) {
    const char *t = table.data();
    EXPECT_EQ(position(t, fdt_find_string_(t, tabsize, name.c_str())),
              position(t, reference::find_string(t, tabsize, name.c_str())))
        << "name \"" << name << "\" in a table of " << tabsize << " bytes";
}

struct SearchCase {
    const char *what;
    std::string table;
    std::string name;
    long want;  // position, -1 for none
};

// A match needs the name's bytes followed by a NUL inside the table. In "aaaa\0aa\0" the name "aa"
// therefore matches at 2, the first place where a NUL follows it, and not at 0.
TEST(FindString, FixedCases) {
    using namespace std::string_literals;
    const std::string long_name(300, 'x');
    // The s suffix builds each string from its full literal length, so NULs inside a table
    // survive. In the near-miss case fourteen 3-byte strings fill 0 to 41 and "zeg" with its NUL
    // takes 42 to 45, which puts "reg" at 46.
    const SearchCase cases[] = {
        {"empty name: first NUL", "ab\0c\0"s, "", 2},
        {"empty name in a table without NUL", "abc"s, "", -1},
        {"whole first string", "reg\0status\0"s, "reg", 0},
        {"tail of a longer string", "linux,phandle\0"s, "phandle", 6},
        {"tail comes before the full string", "xreg\0reg\0"s, "reg", 1},
        {"one-byte name, tail", "ab\0b\0"s, "b", 1},
        {"one-byte name at position 0", "b\0"s, "b", 0},
        {"name without its NUL at the table end", "ab\0reg"s, "reg", -1},
        {"name ending exactly at the table end", "ab\0reg\0"s, "reg", 3},
        {"prefix only", "regs\0"s, "reg", -1},
        {"overlapping repeats", "aaaa\0aa\0"s, "aa", 2},
        {"name longer than the table", "ab\0"s, "abcd", -1},
        {"name as long as the table without room for NUL", "abc"s, "abc", -1},
        {"NUL inside the window", "re\0g\0reg\0"s, "reg", 5},
        {"long name, word-sized steps", long_name + "\0"s + long_name + "\0"s, long_name, 0},
        {"long name as a tail", "y"s + long_name + "\0"s, long_name, 1},
        {"match after many near-misses",
         "ag\0bg\0cg\0dg\0eg\0fg\0gg\0hg\0ig\0jg\0kg\0lg\0rg\0eg\0zeg\0reg\0"s, "reg", 46},
        {"bytes above 0x7f", "\x80\xff\0\xff\0"s, "\xff", 1},
        {"0x80 bytes around the NUL", "\x80\x80\x80\0\x80\0"s, "\x80", 2},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.what);
        const char *t = c.table.data();
        const int size = int(c.table.size());
        EXPECT_EQ(position(t, fdt_find_string_(t, size, c.name.c_str())), c.want);
        // The position above is a literal, so agreeing with it and then with the reference ties
        // the reference to the expected answer as well.
        expect_same(c.table, size, c.name);
    }
}

// The buffer stays whole while the stated size runs from -2 up to its 23 bytes. "reg" starts at 19
// with its NUL at 22, so at size 22 the bytes after the limit would still complete a match if they
// were read.
TEST(FindString, SizeLimitsMatchTheReference) {
    using namespace std::string_literals;
    const std::string table = "ab\0linux,phandle\0b\0reg\0"s;
    for (const char *name : {"", "b", "reg", "phandle", "linux,phandle", "absent"})
        for (int size = -2; size <= int(table.size()); ++size) expect_same(table, size, name);
}

// The strings block of a blob, as a string.
std::string strings_block(const Bytes &b) {
    // Header bytes 12 and 32 hold the offset and the size of the strings block. Passing the length
    // explicitly keeps the NULs between the names.
    return std::string(reinterpret_cast<const char *>(b.data()) + peek32(b, 12), peek32(b, 32));
}

TEST(FindString, EveryCorpusNameAndTailMatchesTheReference) {
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const std::string table = strings_block(corpus_blob(file));
        ASSERT_FALSE(table.empty());
        for (size_t at = 0; at < table.size(); ++at) {
            // When the position is itself a NUL the tail is empty, so the empty name is searched
            // for too.
            const std::string tail(table.c_str() + at);  // every byte position's string
            expect_same(table, int(table.size()), tail);
            expect_same(table, int(table.size()), tail + "x");  // absent, mostly
        }
        // Also every prefix length of the table, so that matches meet its end.
        for (int size = 0; size <= int(table.size()); size += 37)
            for (const char *name : {"reg", "compatible", "#address-cells", "status", "phandle", "s"})
                expect_same(table, size, name);
    }
}

TEST(FindString, RandomTablesMatchTheReference) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 rng(14);
    // There is no terminator in this array, so symbols may be at most 5. The last two values have
    // the high bit set and are negative where char is signed.
    const char alphabet[] = {'a', 'b', '\0', '\x80', '\xff'};
    auto random_text = [&](size_t n, int symbols) {
        std::string s;
        std::uniform_int_distribution<int> pick(0, symbols - 1);
        for (size_t i = 0; i < n; ++i) s += alphabet[pick(rng)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string table = random_text(std::uniform_int_distribution<size_t>(0, 80)(rng), 5);
        // Names without NUL: drawn from the table's own bytes or at random.
        std::string name = random_text(std::uniform_int_distribution<size_t>(0, 6)(rng), 5);
        // A NUL left in the name would cut it short at c_str(). Erasing can leave fewer than the
        // drawn 0 to 6 bytes, or none.
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        expect_same(table, int(table.size()), name);
        // With an empty table, size() - 1 would wrap to a huge upper bound and the position would
        // fall outside the table.
        if (!table.empty()) {
            const size_t at = std::uniform_int_distribution<size_t>(0, table.size() - 1)(rng);
            // This name does occur in the table, but if no NUL follows it there, its terminator is
            // the string's own and lies outside the stated size.
            expect_same(table, int(table.size()), std::string(table.c_str() + at));
        }
    }
}

}  // namespace
