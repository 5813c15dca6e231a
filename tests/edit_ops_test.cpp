// The editing operations on small hand-made blobs: reservations, names,
// properties, nodes, values that lie inside the blob being edited, and
// arguments that must be refused before anything moves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/blob_asm.h"
#include "support/tree_text.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Runs the editing calls on a small tree built in memory and checks the outcome through the read
// calls and the size and offset words of the header. Each test builds its own blob with fixture()
// or Asm, edits it in place, and derives the expected sizes from the record layout, where names
// and values are padded to whole 4-byte words. Node and property offsets count from the start of
// the structure block, so an offset goes stale once something ahead of it grows or shrinks, and
// paths are then looked up again. Many refusals are checked by comparing the whole blob with a
// copy taken before the call.
constexpr uint32_t kFree = 256;

// root { compatible = "vendor,board"; reg = <1 2>; cpus { cpu@0 { } } soc { } }
Bytes fixture(uint32_t free_bytes = kFree) {
    // Literal offsets in the tests rest on this layout. In the structure block the root is at 0,
    // "compatible" at 8 (12 + 13 padded to 16), "reg" at 36 (12 + 8), cpus at 56, cpu@0 at 68 and
    // soc at 88. Reordering or resizing anything here changes those numbers.
    Asm a;
    a.reservations = {{0x1000, 0x100}, {0x2000, 0x200}};
    a.begin("").prop_str("compatible", "vendor,board");
    Bytes reg = be32(1);
    const Bytes two = be32(2);
    reg.insert(reg.end(), two.begin(), two.end());
    a.prop("reg", reg);
    a.begin("cpus").begin("cpu@0").end_node().end_node();
    a.begin("soc").end_node().end_node().end();
    // The padding behind the strings is the room that growing edits use up. With 0 the blob is
    // full, and adding a node to it gives NOSPACE.
    a.tail_padding = free_bytes;
    return a.build();
}

// Returns the value with its exact length, NUL bytes included, so a string property compares equal
// only if the expected text counts its terminator. A failed lookup gives the negative code in
// angle brackets, which keeps it apart from an empty value, "".
std::string prop(const Bytes &b, const char *path, const char *name) {
    const int node = fdt_path_offset(b.data(), path);
    int len = 0;
    const void *v = fdt_getprop(b.data(), node, name, &len);
    if (!v) return "<" + std::to_string(len) + ">";
    return std::string(static_cast<const char *>(v), static_cast<size_t>(len));
}

// Both sizes are read from the header at the time of the call, so a test has to save them before
// an edit to measure its effect.
uint32_t size_struct(const Bytes &b) { return peek32(b, 36); }
uint32_t size_strings(const Bytes &b) { return peek32(b, 32); }
void *data(Bytes &b) { return b.data(); }

// A new entry goes in ahead of the all-zero terminator, so it gets index 2 behind the two of the
// fixture. The structure and strings blocks both slide by one 16-byte entry, while the structure's
// own size stays the same.
TEST(EditReservations, AddAndDelete) {
    Bytes b = fixture();
    const uint32_t st = peek32(b, 8), str = peek32(b, 12), sst = size_struct(b);
    ASSERT_EQ(fdt_add_mem_rsv(data(b), 0x3000, 0x300), 0);
    EXPECT_EQ(fdt_num_mem_rsv(data(b)), 3);
    uint64_t a = 0, s = 0;
    ASSERT_EQ(fdt_get_mem_rsv(data(b), 2, &a, &s), 0);
    EXPECT_EQ(a, 0x3000u);
    EXPECT_EQ(s, 0x300u);
    EXPECT_EQ(peek32(b, 8), st + 16);
    EXPECT_EQ(peek32(b, 12), str + 16);
    EXPECT_EQ(size_struct(b), sst);
    EXPECT_EQ(prop(b, "/", "compatible"), std::string("vendor,board", 13));

    const Bytes before = b;
    // Three entries have the indexes 0 to 2, so 3 is the terminator's place and counts as not
    // found, while a negative index is a bad offset.
    EXPECT_EQ(fdt_del_mem_rsv(data(b), 3), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_del_mem_rsv(data(b), -1), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(b, before);
    // Deleting closes the gap, so the next entry takes over index 0. That is why the same index is
    // deleted three times to empty the list.
    ASSERT_EQ(fdt_del_mem_rsv(data(b), 0), 0);
    ASSERT_EQ(fdt_get_mem_rsv(data(b), 0, &a, &s), 0);
    EXPECT_EQ(a, 0x2000u);
    ASSERT_EQ(fdt_del_mem_rsv(data(b), 0), 0);
    ASSERT_EQ(fdt_del_mem_rsv(data(b), 0), 0);
    EXPECT_EQ(fdt_num_mem_rsv(data(b)), 0);
    EXPECT_EQ(peek32(b, 8), 56u);  // only the all-zero entry is left
}

// A damaged list whose counted entries run into the structure block:
// refused before a byte is written.
TEST(EditReservations, ListRunningIntoTheStructureIsRefused) {
    // The list starts at 40 and its two entries take 32 bytes, so the terminator fills bytes 72 to
    // 87 and offset 84 is the low word of its size.
    Bytes b = fixture();
    // Overwrite the terminator with a non-zero size: the count now reads
    // structure words as entries.
    poke32(b, 40 + 32 + 12, 1);
    ASSERT_GT(fdt_num_mem_rsv(data(b)), 2);
    const Bytes before = b;
    EXPECT_EQ(fdt_add_mem_rsv(data(b), 1, 1), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(fdt_del_mem_rsv(data(b), 0), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(fdt_pack(data(b)), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(b, before);
}

// A name takes its length plus the NUL, rounded up to 4. So "abc" fits the 4 bytes of "soc",
// "abcd" needs 5 and takes 8 (grows by 4), and "abcdefgh" needs 9 and takes 12 (grows by 8).
TEST(EditNames, WordsDecideWhetherAnythingMoves) {
    struct Case {
        const char *name;
        int grows;
    };
    // "soc" takes 4 bytes with its NUL.
    const Case cases[] = {{"a", 0}, {"abc", 0}, {"abcd", 4}, {"", 0}, {"abcdefgh", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = fixture();
        const int soc = fdt_path_offset(data(b), "/soc");
        const uint32_t sst = size_struct(b);
        ASSERT_EQ(fdt_set_name(data(b), soc, c.name), 0);
        EXPECT_EQ(size_struct(b), sst + static_cast<uint32_t>(c.grows));
        int len = 0;
        EXPECT_STREQ(fdt_get_name(data(b), soc, &len), c.name);
        // Zero bytes follow the name up to the next tag.
        const uint8_t *p = b.data() + peek32(b, 8) + soc + 4;
        // The second condition lets the loop start when the length is already a multiple of 4. For
        // "abcd" it checks bytes 4 to 7 and stops at 8; without it the terminator of such a name
        // would go unchecked.
        for (size_t i = std::strlen(c.name); i % 4 || i == std::strlen(c.name); ++i)
            EXPECT_EQ(p[i], 0) << i;
    }
    Bytes b = fixture();
    // Offset 4 is the word holding the root's empty name, not a tag, so it cannot name a node.
    EXPECT_EQ(fdt_set_name(data(b), 4, "x"), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_set_name(data(b), -1, "x"), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(b, fixture());
}

// Only the padded size decides whether the records behind a value move. Lengths 3 and 4 both take
// one word, so switching between them leaves the structure size alone.
TEST(EditProperties, SetReplacesInPlaceAndGrowsOrShrinks) {
    Bytes b = fixture();
    const uint32_t sst = size_struct(b);
    // 8 -> 4 bytes: the structure shrinks by 4.
    ASSERT_EQ(fdt_setprop(data(b), 0, "reg", "\0\0\0\7", 4), 0);
    EXPECT_EQ(size_struct(b), sst - 4);
    EXPECT_EQ(prop(b, "/", "reg"), std::string("\0\0\0\7", 4));
    // 4 -> 3 -> 4: nothing moves.
    ASSERT_EQ(fdt_setprop(data(b), 0, "reg", "abc", 3), 0);
    ASSERT_EQ(fdt_setprop(data(b), 0, "reg", "wxyz", 4), 0);
    EXPECT_EQ(size_struct(b), sst - 4);
    EXPECT_EQ(prop(b, "/", "reg"), "wxyz");
    // Existing properties keep their place.
    EXPECT_EQ(fdt_first_property_offset(data(b), 0), 8);
}

// A new property record goes in at the front of its node, and its name is appended to the strings
// block only if no stored string ends with it. "model" costs 6 bytes once; "patible" costs none,
// because it is the tail of "compatible".
TEST(EditProperties, NewPropertyGoesFirstAndItsNameIsReused) {
    Bytes b = fixture();
    const uint32_t strs = size_strings(b);
    const int cpus = fdt_path_offset(data(b), "/cpus");
    ASSERT_EQ(fdt_setprop(data(b), 0, "model", "M", 2), 0);
    EXPECT_EQ(size_strings(b), strs + 6);
    const char *name = nullptr;
    fdt_getprop_by_offset(data(b), fdt_first_property_offset(data(b), 0), &name, nullptr);
    EXPECT_STREQ(name, "model");
    // Same name elsewhere, and a tail of an existing name: no new string.
    ASSERT_EQ(fdt_setprop(data(b), fdt_path_offset(data(b), "/cpus"), "model", "", 0), 0);
    ASSERT_EQ(fdt_setprop(data(b), 0, "patible", nullptr, 0), 0);
    EXPECT_EQ(size_strings(b), strs + 6);
    EXPECT_EQ(prop(b, "/cpus", "model"), "");
    // The records added to the root stand ahead of /cpus, so the offset saved at the start no
    // longer points at that node.
    EXPECT_GT(fdt_path_offset(data(b), "/cpus"), cpus);
    // len 0 with a null pointer empties an existing property.
    ASSERT_EQ(fdt_setprop(data(b), 0, "compatible", nullptr, 0), 0);
    EXPECT_EQ(prop(b, "/", "compatible"), "");
}

// The placeholder call resizes the value and hands out a pointer into the blob for the caller to
// fill. The pointer holds only until the next edit that moves the value.
TEST(EditProperties, PlaceholderHandsOutTheValue) {
    Bytes b = fixture();
    void *v = nullptr;
    ASSERT_EQ(fdt_setprop_placeholder(data(b), 0, "reg", 12, &v), 0);
    // The old bytes that still fit stay at the front.
    EXPECT_EQ(std::memcmp(v, "\0\0\0\1\0\0\0\2", 8), 0);
    std::memcpy(static_cast<char *>(v) + 8, "\0\0\0\3", 4);
    int len = 0;
    // The same pointer coming back shows that the caller wrote into the stored value itself and
    // not into a copy.
    EXPECT_EQ(fdt_getprop(data(b), 0, "reg", &len), v);
    EXPECT_EQ(len, 12);
    // A node offset that is not a node: the lookup's error, no change.
    const Bytes before = b;
    EXPECT_EQ(fdt_setprop_placeholder(data(b), 8, "x", 4, &v), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_setprop(data(b), -1, "x", "a", 1), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(b, before);
}

// Appending starts right behind the value's real length, not behind its padding. "ab" takes 12 + 4
// = 16 bytes; with "cde" the length is 5, padded to 8, and the record takes 20. If the property
// does not exist, it is created at the front of the node.
TEST(EditProperties, AppendExtendsOrCreates) {
    Bytes b = fixture();
    ASSERT_EQ(fdt_setprop(data(b), 0, "two", "ab", 2), 0);
    const int off = fdt_first_property_offset(data(b), 0);
    const int next = fdt_next_property_offset(data(b), off);
    EXPECT_EQ(next - off, 16);
    ASSERT_EQ(fdt_appendprop(data(b), 0, "two", "cde", 3), 0);
    EXPECT_EQ(fdt_next_property_offset(data(b), off) - off, 20);
    EXPECT_EQ(prop(b, "/", "two"), "abcde");
    ASSERT_EQ(fdt_appendprop(data(b), 0, "fresh", "xyz", 3), 0);
    EXPECT_EQ(prop(b, "/", "fresh"), "xyz");
    EXPECT_EQ(fdt_first_property_offset(data(b), 0), 8);
    const Bytes before = b;
    EXPECT_EQ(fdt_appendprop(data(b), 4, "x", "a", 1), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(b, before);
}

// Deleting "reg" takes out its 12-byte record head and 8 value bytes, 20 in total. The string
// stays in the strings block, so setting the property again adds no name, but the record now comes
// first instead of returning to its old place.
TEST(EditProperties, DeleteRemovesTheRecordButKeepsTheName) {
    Bytes b = fixture();
    const uint32_t strs = size_strings(b), sst = size_struct(b);
    EXPECT_EQ(fdt_delprop(data(b), 0, "absent"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_delprop(data(b), 4, "reg"), -FDT_ERR_BADOFFSET);
    ASSERT_EQ(fdt_delprop(data(b), 0, "reg"), 0);
    EXPECT_EQ(size_struct(b), sst - 20);
    EXPECT_EQ(size_strings(b), strs);
    EXPECT_EQ(prop(b, "/", "reg"), "<-1>");
    // Setting it again puts it at the front of the node.
    ASSERT_EQ(fdt_setprop(data(b), 0, "reg", "r", 1), 0);
    EXPECT_EQ(size_strings(b), strs);
    const char *name = nullptr;
    fdt_getprop_by_offset(data(b), 8, &name, nullptr);
    EXPECT_STREQ(name, "reg");
}

TEST(EditProperties, NegativeLengthsAreRefused) {
    Bytes b = fixture();
    const Bytes before = b;
    void *v = nullptr;
    EXPECT_EQ(fdt_setprop(data(b), 0, "reg", "x", -1), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_setprop_placeholder(data(b), 0, "reg", -4, &v), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_appendprop(data(b), 0, "reg", "x", -1), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_add_subnode_namelen(data(b), 0, "x", -1), -FDT_ERR_BADVALUE);
    EXPECT_EQ(b, before);
}

// A new child is inserted behind the parent's properties and ahead of its existing children. Each
// insertion therefore lands at the same offset and pushes the earlier ones back, which gives the
// reverse order.
TEST(EditNodes, NewChildrenGoFirstInReverseOrder) {
    Asm a;
    a.begin("").prop_u32("p", 1).nop().begin("n").prop_u32("q", 2).end_node().end_node().end();
    a.tail_padding = kFree;
    Bytes b = a.build();
    const int n = fdt_path_offset(data(b), "/n");
    // The node's tag and padded name take 8 bytes and the record of "q" takes 12 + 4 = 16.
    const int expected = n + 8 + 16;  // behind the node's name and its property
    for (const char *name : {"one", "two", "three"})
        EXPECT_EQ(fdt_add_subnode(data(b), n, name), expected) << name;
    std::vector<std::string> names;
    for (int c = fdt_first_subnode(data(b), n); c >= 0; c = fdt_next_subnode(data(b), c))
        names.push_back(fdt_get_name(data(b), c, nullptr));
    EXPECT_EQ(names, (std::vector<std::string>{"three", "two", "one"}));
    // Under the root the new node stands behind the NOP after "p".
    EXPECT_EQ(fdt_add_subnode(data(b), 0, "first"), 8 + 16 + 4);
    EXPECT_EQ(fdt_first_subnode(data(b), 0), 8 + 16 + 4);
}

// A name without a unit address also matches a node that has one, so "cpu" is taken once "cpu@0"
// exists. The reverse does not hold: "cpu@0" can be added beside a plain "cpu". An empty node
// costs its begin tag, padded name and end tag, so 5 letters need 4 + 8 + 4 = 16.
TEST(EditNodes, UnitAddressRuleAndSizes) {
    Bytes b = fixture();
    const int cpus = fdt_path_offset(data(b), "/cpus");
    const Bytes before = b;
    EXPECT_EQ(fdt_add_subnode(data(b), cpus, "cpu"), -FDT_ERR_EXISTS);
    EXPECT_EQ(fdt_add_subnode(data(b), cpus, "cpu@0"), -FDT_ERR_EXISTS);
    EXPECT_EQ(b, before);
    uint32_t sst = size_struct(b);
    EXPECT_GE(fdt_add_subnode(data(b), cpus, "cpu@1"), 0);  // 5 bytes: 16
    EXPECT_EQ(size_struct(b), sst + 16);
    sst = size_struct(b);
    const int c = fdt_add_subnode(data(b), fdt_path_offset(data(b), "/soc"), "cpu");
    ASSERT_GE(c, 0);
    EXPECT_EQ(size_struct(b), sst + 12);  // 3 bytes: 12
    EXPECT_GE(fdt_add_subnode(data(b), c, "abcd"), 0);  // 4 bytes: 16
    EXPECT_EQ(size_struct(b), sst + 28);
    EXPECT_GE(fdt_add_subnode(data(b), fdt_path_offset(data(b), "/soc"), "cpu@0"), 0);
    // Even a full blob answers EXISTS for a taken name.
    Bytes full = fixture(0);
    EXPECT_EQ(fdt_add_subnode(data(full), fdt_path_offset(data(full), "/cpus"), "cpu"),
              -FDT_ERR_EXISTS);
    EXPECT_EQ(fdt_add_subnode(data(full), 0, "new"), -FDT_ERR_NOSPACE);
}

// The edit must write the padding itself, since the bytes it grows into may hold anything. "abcde"
// leaves 3 of its 8 name bytes over, and the end tag follows at 4 + 8 = 12 from the node.
TEST(EditNodes, NameIsZeroPaddedWhateverLayThere) {
    Bytes b = fixture();
    std::fill(b.end() - kFree, b.end(), 0xff);  // stale bytes in the free space
    const int n = fdt_add_subnode(data(b), 0, "abcde");
    ASSERT_GE(n, 0);
    const uint8_t *p = b.data() + peek32(b, 8) + n;
    EXPECT_EQ(std::memcmp(p + 4, "abcde\0\0\0", 8), 0);
    EXPECT_EQ(peek32(b, peek32(b, 8) + n + 12), FDT_END_NODE);
}

// Passing a negative parent through lets a caller nest the path lookup in the call and still get
// the lookup's own error. Non-negative offsets have to be those of a node's begin tag: 8 is a
// property and 2 is not on a word boundary.
TEST(EditNodes, BadParentsChangeNothing) {
    Bytes b = fixture();
    const Bytes before = b;
    // A failed lookup's result passes through unchanged.
    EXPECT_EQ(fdt_add_subnode(data(b), -FDT_ERR_NOTFOUND, "x"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_add_subnode(data(b), fdt_path_offset(data(b), "/nowhere"), "x"),
              -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_add_subnode(data(b), 8, "x"), -FDT_ERR_BADOFFSET);  // a property
    EXPECT_EQ(fdt_add_subnode(data(b), 2, "x"), -FDT_ERR_BADOFFSET);
    // The explicit length would let a NUL into the middle of the name, where later reads would see
    // only "a", so it is refused.
    EXPECT_EQ(fdt_add_subnode_namelen(data(b), 0, "a\0b", 3), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_del_node(data(b), 8), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_del_node(data(b), -FDT_ERR_NOTFOUND), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(b, before);
}

// The node goes with its properties, children and end tag, so /soc moves up to the offset /cpus
// had. Deleting the root leaves just the 4-byte FDT_END.
TEST(EditNodes, DeleteRemovesTheSubtree) {
    Bytes b = fixture();
    const int cpus = fdt_path_offset(data(b), "/cpus");
    const int soc = fdt_path_offset(data(b), "/soc");
    ASSERT_EQ(fdt_del_node(data(b), cpus), 0);
    EXPECT_EQ(fdt_path_offset(data(b), "/cpus"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_path_offset(data(b), "/soc"), cpus);
    EXPECT_EQ(soc - cpus, 12 + 16 + 4);  // cpus record, cpu@0 record + end, end
    ASSERT_EQ(fdt_del_node(data(b), 0), 0);
    EXPECT_EQ(size_struct(b), 4u);
    EXPECT_EQ(peek32(b, peek32(b, 8)), FDT_END);
}

// Values, names and node names that point into the blob being edited:
// stored as they were at the call, wherever the splice moves them.
TEST(EditAliasing, SourcesInsideTheBlob) {
    // run must copy the expected bytes into the string before it edits, because the source pointer
    // refers to blob memory that the edit may move or overwrite.
    struct Case {
        const char *what;
        // Runs the edit; returns its result and the bytes expected.
        std::function<int(Bytes &, std::string *)> run;
        std::function<std::string(Bytes &)> read;
    };
    // The pointer returned leads into the blob, so it is good only up to the edit it is passed to.
    auto value_ptr = [](Bytes &b, const char *path, const char *name, int *len) {
        return static_cast<const char *>(
            fdt_getprop(b.data(), fdt_path_offset(b.data(), path), name, len));
    };
    const Case cases[] = {
        {"setprop at the root from a later node's name, growing",
         [&](Bytes &b, std::string *want) {
             // The source lies behind the insertion point. The new record takes 12 + 8 = 20 bytes,
             // so the name has moved 20 bytes on by the time the splice is done.
             const char *n = fdt_get_name(b.data(), fdt_path_offset(b.data(), "/cpus/cpu@0"), nullptr);
             *want = std::string(n, 6);
             return fdt_setprop(b.data(), 0, "copy", n, 6);
         },
         [](Bytes &b) { return prop(b, "/", "copy"); }},
        {"setprop at the root from a later node's name, shrinking",
         [&](Bytes &b, std::string *want) {
             // Here the source moves the other way: the value goes from 8 bytes to 3, padded to 4,
             // and what follows slides down by 4.
             const char *n = fdt_get_name(b.data(), fdt_path_offset(b.data(), "/cpus/cpu@0"), nullptr);
             *want = std::string(n, 3);
             return fdt_setprop(b.data(), 0, "reg", n, 3);
         },
         [](Bytes &b) { return prop(b, "/", "reg"); }},
        {"setprop of its own tail, shrinking",
         [&](Bytes &b, std::string *want) {
             int len;
             // v + 7 is "board" with its NUL, 6 bytes. The padded value shrinks from 16 to 8, so
             // the next record slides down to value byte 8, onto the source at bytes 7 to 12. The
             // source must be saved before that move.
             const char *v = value_ptr(b, "/", "compatible", &len);
             *want = std::string(v + 7, static_cast<size_t>(len - 7));
             return fdt_setprop(b.data(), 0, "compatible", v + 7, len - 7);
         },
         [](Bytes &b) { return prop(b, "/", "compatible"); }},
        {"setprop of its own value and the next record, growing",
         [&](Bytes &b, std::string *want) {
             int len;
             // The 28 bytes are the padded value (16) and the head of the "reg" record (12). The
             // source straddles the splice point: growing from 16 to 28 leaves its first part in
             // place and moves the second by 12.
             const char *v = value_ptr(b, "/", "compatible", &len);
             *want = std::string(v, 28);
             return fdt_setprop(b.data(), 0, "compatible", v, 28);
         },
         [](Bytes &b) { return prop(b, "/", "compatible"); }},
        {"setprop of the header bytes",
         [&](Bytes &b, std::string *want) {
             *want = std::string(reinterpret_cast<const char *>(b.data()), 40);
             // The edit itself changes size and offset words in the header, yet the stored value
             // must show them as they were before the call.
             return fdt_setprop(b.data(), 0, "hdr", b.data(), 40);
         },
         [](Bytes &b) { return prop(b, "/", "hdr"); }},
        {"appendprop of its own value",
         [&](Bytes &b, std::string *want) {
             int len;
             // The source ends exactly where the appended bytes begin, and the 8-byte value comes
             // out doubled.
             const char *v = value_ptr(b, "/", "reg", &len);
             *want = std::string(v, static_cast<size_t>(len)) + std::string(v, static_cast<size_t>(len));
             return fdt_appendprop(b.data(), 0, "reg", v, len);
         },
         [](Bytes &b) { return prop(b, "/", "reg"); }},
        {"appendprop creating from an earlier value",
         [&](Bytes &b, std::string *want) {
             int len;
             // /soc has no "reg", so the append takes the creating path; the source lies ahead of
             // the insertion and does not move.
             const char *v = value_ptr(b, "/", "reg", &len);
             *want = std::string(v, static_cast<size_t>(len));
             return fdt_appendprop(b.data(), fdt_path_offset(b.data(), "/soc"), "reg", v, len);
         },
         [](Bytes &b) { return prop(b, "/soc", "reg"); }},
        {"set_name from a later node's name",
         [&](Bytes &b, std::string *want) {
             // The root's name grows from 4 to 8 bytes and pushes its own source 4 bytes on. Paths
             // do not contain the root's name, so the lookups after the edit still work.
             const char *n = fdt_get_name(b.data(), fdt_path_offset(b.data(), "/cpus/cpu@0"), nullptr);
             *want = n;
             return fdt_set_name(b.data(), 0, n);
         },
         [](Bytes &b) { return std::string(fdt_get_name(b.data(), 0, nullptr)); }},
        {"add_subnode named from a property value",
         [&](Bytes &b, std::string *want) {
             int len;
             const char *v = value_ptr(b, "/", "compatible", &len);
             *want = std::string(v, 6);
             // The value goes on with a comma after "vendor", so the length has to be given.
             // Success returns the new node's offset, which is mapped to 0 for the check shared by
             // the cases.
             return fdt_add_subnode_namelen(b.data(), 0, v, 6) < 0 ? -1 : 0;
         },
         [](Bytes &b) {
             return std::string(fdt_get_name(b.data(), fdt_first_subnode(b.data(), 0), nullptr));
         }},
        {"setprop named by a string of the strings block",
         [&](Bytes &b, std::string *want) {
             // Both arguments point into the blob: the name into the strings block, which shifts
             // when the structure grows, and the value into the structure block.
             const char *name = nullptr;
             int len;
             const char *v = static_cast<const char *>(fdt_getprop_by_offset(
                 b.data(), fdt_first_property_offset(b.data(), 0), &name, &len));
             *want = std::string(v, static_cast<size_t>(len));
             return fdt_setprop(b.data(), fdt_path_offset(b.data(), "/soc"), name, v, len);
         },
         [](Bytes &b) { return prop(b, "/soc", "compatible"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = fixture();
        std::string want;
        ASSERT_EQ(c.run(b, &want), 0);
        EXPECT_EQ(c.read(b), want);
        // The rest of the tree is intact.
        EXPECT_GE(fdt_path_offset(b.data(), "/cpus/cpu@0"), 0);
        // /soc is the last node, so finding it shows that the records up to there can still be
        // walked after the splice.
        EXPECT_GE(fdt_path_offset(b.data(), "/soc"), 0);
    }
}

// Bytes behind the strings block are not part of the tree, and a growing edit may overwrite them,
// so a source there is refused instead of followed. Both the first free byte and one near the end
// of the blob are tried.
TEST(EditAliasing, SourceInTheFreeSpaceIsRefused) {
    Bytes b = fixture();
    std::memcpy(b.data() + b.size() - 8, "abc", 4);
    const Bytes before = b;
    const uint8_t *free_space = b.data() + peek32(b, 12) + peek32(b, 32);
    EXPECT_EQ(fdt_setprop(data(b), 0, "x", free_space, 4), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_set_name(data(b), 0, reinterpret_cast<const char *>(b.data() + b.size() - 8)),
              -FDT_ERR_BADVALUE);
    EXPECT_EQ(b, before);
}

}  // namespace
