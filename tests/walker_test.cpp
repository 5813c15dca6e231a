// The structure-block walker: tags, offsets checks, node walks, subnodes
// and the strings-table search.
#include <gtest/gtest.h>

#include <cstring>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// root { a = <1>; cpus { cpu@0 { }; cpu@1 { }; }; leaf { }; }
Asm sample_tree(uint32_t version = 17) {
    // The offsets that later tests expect follow from this layout: root at 0, property a at 8,
    // cpus at 24, cpu@0 at 36, cpu@1 at 52, leaf at 72, the root's end tag at 88. Any change here
    // moves them.
    Asm a(version);
    a.begin("").prop_u32("a", 1);
    a.begin("cpus").begin("cpu@0").end_node().begin("cpu@1").end_node().end_node();
    a.begin("leaf").end_node();
    a.end_node().end();
    return a;
}

// One structure block with the tag expected at offset 0. next is the offset behind that tag, or a
// negative error code, in which case tag is FDT_END.
struct TagCase {
    const char *what;
    Bytes structure;
    uint32_t tag;
    int next;
};

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws) put32(b, w);
    return b;
}

TEST(NextTag, TokensAndFailures) {
    // A record's size is rounded up to 4: 12 bytes of tag, length and name offset plus a 5-byte
    // value make 17, so next is 20. The wrapping length 0xfffffff4 plus those 12 bytes is 0 in 32
    // bits, so a check done on the wrapped sum would let it pass.
    const TagCase cases[] = {
        {"end token", words({9}), FDT_END, 4},
        {"nop", words({4, 9}), FDT_NOP, 4},
        {"end node", words({2, 9}), FDT_END_NODE, 4},
        {"invalid token 5", words({5, 9}), FDT_END, -FDT_ERR_BADSTRUCTURE},
        {"invalid token 0", words({0, 9}), FDT_END, -FDT_ERR_BADSTRUCTURE},
        {"fewer than 4 bytes", Bytes{0, 0, 0}, FDT_END, -FDT_ERR_TRUNCATED},
        {"name without NUL", Bytes{0, 0, 0, 1, 'a', 'b', 'c', 'd'}, FDT_END,
         -FDT_ERR_BADSTRUCTURE},
        {"name cpu@0", Bytes{0, 0, 0, 1, 'c', 'p', 'u', '@', '0', 0, 0, 0, 0, 0, 0, 9},
         FDT_BEGIN_NODE, 12},
        {"prop value one past", words({3, 5, 0, 0}), FDT_END, -FDT_ERR_BADSTRUCTURE},
        {"prop len unreadable", words({3}), FDT_END, -FDT_ERR_BADSTRUCTURE},
        {"prop len wraps", words({3, 0xfffffff4u, 0, 0}), FDT_END, -FDT_ERR_BADSTRUCTURE},
        {"prop of 4 bytes", words({3, 4, 0, 7, 9}), FDT_PROP, 16},
        {"prop of 5 bytes", words({3, 5, 0, 7, 7, 9}), FDT_PROP, 20},
    };
    for (const auto &c : cases) {
        Asm a;
        a.structure = c.structure;
        Bytes b = a.build();
        // A value that no case expects, so a path that forgets to write next fails the test.
        int next = 12345;
        EXPECT_EQ(fdt_next_tag(b.data(), 0, &next), c.tag) << c.what;
        EXPECT_EQ(next, c.next) << c.what;
    }
}

TEST(NextTag, Version17BoundsBySizeDtStruct) {
    Asm a;
    a.structure = words({4, 9});
    a.size_dt_struct = 4;  // the FDT_END lies inside totalsize, beyond the block
    Bytes b = a.build();
    int next;
    EXPECT_EQ(fdt_next_tag(b.data(), 0, &next), FDT_NOP);
    EXPECT_EQ(fdt_next_tag(b.data(), 4, &next), FDT_END);
    EXPECT_EQ(next, -FDT_ERR_TRUNCATED);
    // The structure block starts at 56 in this blob. An empty range at the very end of the block
    // is still valid, one byte more is not, and a negative offset is refused even where offset
    // plus length comes to 0.
    EXPECT_EQ(fdt_offset_ptr(b.data(), 4, 0), b.data() + 56 + 4);
    EXPECT_EQ(fdt_offset_ptr(b.data(), 4, 1), nullptr);
    EXPECT_EQ(fdt_offset_ptr(b.data(), -4, 4), nullptr);
}

TEST(NextTag, OldVersionValueGap) {
    // root at 0 (8 bytes), then a property at structure offset 8.
    for (uint32_t len : {4u, 8u}) {
        // Below version 16 a value of 8 bytes or more starts at a multiple of 8. This value would
        // start at 20: 4 bytes stay there and end at 24, while 8 bytes move to 24 and end at 32.
        Asm a(15);
        a.begin("").prop("p", Bytes(len, 0xab)).end_node().end();
        Bytes b = a.build();
        int next;
        ASSERT_EQ(fdt_next_tag(b.data(), 8, &next), FDT_PROP);
        EXPECT_EQ(next, len == 8 ? 32 : 24) << len;
    }
    // At structure offset 12 an 8-byte value is already 8-aligned.
    Asm a(15);
    a.begin("").nop().prop("p", Bytes(8, 1)).end_node().end();
    Bytes b = a.build();
    int next;
    ASSERT_EQ(fdt_next_tag(b.data(), 12, &next), FDT_PROP);
    EXPECT_EQ(next, 32);
}

TEST(CheckOffsets, NodeAndProperty) {
    Bytes b = sample_tree().build();
    // Success returns the offset behind the whole record: the root's tag and padded empty name
    // take 8 bytes.
    EXPECT_EQ(fdt_check_node_offset_(b.data(), 0), 8);
    EXPECT_EQ(fdt_check_node_offset_(b.data(), 8), -FDT_ERR_BADOFFSET);  // a property
    EXPECT_EQ(fdt_check_node_offset_(b.data(), 2), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_check_node_offset_(b.data(), -4), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_check_prop_offset_(b.data(), 8), 24);
    EXPECT_EQ(fdt_check_prop_offset_(b.data(), 0), -FDT_ERR_BADOFFSET);
}

TEST(NextNode, WalksWithAndWithoutDepth) {
    Bytes b = sample_tree().build();
    const void *fdt = b.data();
    std::vector<std::pair<int, int>> seen;
    int depth = 0;
    // The counter is 0 before the root, so the root is seen at depth 1 and its children at 2.
    for (int off = fdt_next_node(fdt, -1, &depth); off >= 0 && depth >= 0;
         off = fdt_next_node(fdt, off, &depth))
        seen.emplace_back(off, depth);
    const std::vector<std::pair<int, int>> expect = {
        {0, 1}, {24, 2}, {36, 3}, {52, 3}, {72, 2}};
    EXPECT_EQ(seen, expect);

    std::vector<int> plain;
    int off;
    for (off = fdt_next_node(fdt, -1, nullptr); off >= 0; off = fdt_next_node(fdt, off, nullptr))
        plain.push_back(off);
    EXPECT_EQ(off, -FDT_ERR_NOTFOUND);
    EXPECT_EQ(plain, (std::vector<int>{0, 24, 36, 52, 72}));

    // From the last node with a counter at 0: just behind its FDT_END_NODE.
    depth = 0;
    // The end tag of leaf at 84 takes the counter to -1 and stops the walk. The result is not
    // negative although no node starts at 88, so a caller that passes a counter must test it as
    // well as the offset.
    EXPECT_EQ(fdt_next_node(fdt, 72, &depth), 88);
    EXPECT_EQ(depth, -1);
    EXPECT_EQ(fdt_next_node(fdt, 2, nullptr), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_next_node(fdt, 8, nullptr), -FDT_ERR_BADOFFSET);
}

TEST(NextNode, StructureThatStopsInsideANode) {
    Asm a;
    a.begin("").begin("child");  // no ends: an unfinished structure
    Bytes b = a.build();
    int off = fdt_next_node(b.data(), 0, nullptr);
    EXPECT_EQ(off, 8);
    // Without a counter, running out of structure counts as the end of the walk; with one, the
    // same place is reported as truncated.
    EXPECT_EQ(fdt_next_node(b.data(), off, nullptr), -FDT_ERR_NOTFOUND);
    int depth = 0;
    EXPECT_EQ(fdt_next_node(b.data(), off, &depth), -FDT_ERR_TRUNCATED);
}

TEST(Subnodes, FirstAndNext) {
    Bytes b = sample_tree().build();
    const void *fdt = b.data();
    EXPECT_EQ(fdt_first_subnode(fdt, -1), 0);
    EXPECT_EQ(fdt_first_subnode(fdt, 0), 24);
    EXPECT_EQ(fdt_next_subnode(fdt, 24), 72);  // the sibling, not a child
    EXPECT_EQ(fdt_next_subnode(fdt, 72), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_first_subnode(fdt, 36), -FDT_ERR_NOTFOUND);  // childless, has a sibling
    EXPECT_EQ(fdt_next_subnode(fdt, 36), 52);
    // Offset 8 is a property, yet the subnode calls answer "not found" here, where fdt_next_node
    // gives a bad offset.
    EXPECT_EQ(fdt_first_subnode(fdt, 8), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_next_subnode(fdt, 2), -FDT_ERR_NOTFOUND);
}

TEST(FindString, BytePositionsAndTails) {
    const char tab[] = "linux,phandle";  // 14 bytes with the NUL
    EXPECT_EQ(fdt_find_string_(tab, 14, "phandle"), tab + 6);
    EXPECT_EQ(fdt_find_string_(tab, 14, "linux,phandle"), tab);
    // A size of 13 cuts off the NUL, and a string without its terminator inside the table is no
    // match.
    EXPECT_EQ(fdt_find_string_(tab, 13, "phandle"), nullptr);
    EXPECT_EQ(fdt_find_string_("phandle", 7, "phandle"), nullptr);
    EXPECT_EQ(fdt_find_string_(tab, 14, ""), tab + 13);
    EXPECT_EQ(fdt_find_string_(tab, -1, ""), nullptr);
    // The tail of "ab" at 1 is found before the separate "b" at 3, as the search tries byte
    // positions in order.
    const char two[] = "ab\0b\0";
    EXPECT_EQ(fdt_find_string_(two, 5, "b"), two + 1);
}

}  // namespace
