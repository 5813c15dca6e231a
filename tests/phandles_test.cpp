// Phandles: which property wins, the largest in use, lookup by phandle.
#include <gtest/gtest.h>

#include <map>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/tree_facts.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// A root with one child per entry; each child carries the given
// properties in order.
struct PhandleTree {
    // The nodes hold offsets into this blob's structure block, so the fixture keeps both together
    // and lends the blob out through fdt().
    Bytes blob;
    // nodes[i] is the structure offset of child "n" + i, in the order given. The root takes 8
    // bytes, a tag and a padded empty name, so nodes[0] is 8.
    std::vector<int> nodes;

    // Each offset is taken just before begin() writes the child's opening tag, because the lookups
    // want the offset of that tag. Property names may repeat or be left out, which lets a test set
    // up duplicates and missing values.
    explicit PhandleTree(const std::vector<std::vector<std::pair<std::string, Bytes>>> &children,
                         uint32_t version = 17) {
        Asm a(version);
        a.begin("");
        for (size_t i = 0; i < children.size(); ++i) {
            nodes.push_back(static_cast<int>(a.offset()));
            a.begin("n" + std::to_string(i));
            for (const auto &[name, value] : children[i]) a.prop(name, value);
            a.end_node();
        }
        a.end_node().end();
        blob = a.build();
    }
    const void *fdt() const { return blob.data(); }
};

// Gives a phandle value of the wrong length: eight bytes where the lookup accepts just four.
Bytes be64(uint64_t v) {
    Bytes b;
    put64(b, v);
    return b;
}

// Pins the choice: "phandle" is tried first wherever it stands, then "linux,phandle", and 0 means
// that neither was usable. A value is usable at exactly four bytes. Only the first property of a
// name is looked at, so a one-byte "phandle" followed by a good one still gives 0.
TEST(GetPhandle, WhichPropertyWins) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, Bytes>> props;
        uint32_t want;
    } cases[] = {
        {"both usable: phandle wins", {{"phandle", be32(5)}, {"linux,phandle", be32(7)}}, 5},
        {"linux first, both usable", {{"linux,phandle", be32(7)}, {"phandle", be32(5)}}, 5},
        {"phandle 8 bytes", {{"phandle", be64(5)}, {"linux,phandle", be32(7)}}, 7},
        {"only linux", {{"linux,phandle", be32(9)}}, 9},
        {"neither", {{"reg", be32(1)}}, 0},
        {"no properties", {}, 0},
        {"first phandle unusable, second usable", {{"phandle", Bytes{1}}, {"phandle", be32(3)}}, 0},
        {"first linux unusable", {{"linux,phandle", Bytes{}}, {"linux,phandle", be32(3)}}, 0},
        {"all ones returned as stored", {{"phandle", be32(0xffffffff)}}, 0xffffffff},
        {"after other properties", {{"a", be32(1)}, {"b", Bytes{}}, {"phandle", be32(42)}}, 42},
    };
    // The eight-byte case matters most at version 15, where values of that size are placed
    // differently in the record.
    for (uint32_t version : {17u, 16u, 15u}) {
        for (const auto &c : cases) {
            PhandleTree t({c.props}, version);
            EXPECT_EQ(fdt_get_phandle(t.fdt(), t.nodes[0]), c.want) << c.what << " v" << version;
        }
    }
    PhandleTree t({{{"phandle", be32(5)}}});
    EXPECT_EQ(fdt_get_phandle(t.fdt(), -1), 0u);
    // Four bytes past the opening tag lies the child's name, which is no node, so the result is 0
    // and not an error code.
    EXPECT_EQ(fdt_get_phandle(t.fdt(), t.nodes[0] + 4), 0u);
    EXPECT_EQ(fdt_get_phandle(t.fdt(), t.nodes[0] + 12), 0u);  // the property
}

TEST(GetPhandle, TailOfAStoredNameCounts) {
    // "phandle" read as the tail of a stored "linux,phandle".
    Asm a;
    a.begin("");
    // "linux," is six characters long, so the offset plus 6 points at "phandle" and ends at the
    // same NUL. Names therefore have to be compared by their text and not by where a stored string
    // begins.
    const uint32_t tail = a.name("linux,phandle") + 6;
    a.prop_nameoff(tail, be32(11));
    a.end_node().end();
    Bytes b = a.build();
    EXPECT_EQ(fdt_get_phandle(b.data(), 0), 11u);
}

TEST(MaxPhandle, LargestIgnoringAllOnes) {
    // The all-ones value stands in the middle child, so the walk has to pass over it and still
    // reach the 3 behind it.
    PhandleTree t({{{"phandle", be32(1)}}, {{"phandle", be32(0xffffffff)}}, {{"phandle", be32(3)}}});
    EXPECT_EQ(fdt_get_max_phandle(t.fdt()), 3u);
    PhandleTree none({{{"reg", be32(1)}}, {}});
    EXPECT_EQ(fdt_get_max_phandle(none.fdt()), 0u);
    PhandleTree high({{{"linux,phandle", be32(0x80000000)}}, {{"phandle", be32(2)}}});
    EXPECT_EQ(fdt_get_max_phandle(high.fdt()), 0x80000000u);  // compared unsigned

    // A structure error after a phandle.
    Asm a;
    // 5 is not a structure tag, so the walk fails after it has already seen phandle 4. The result
    // is then all ones and not the 4, and it can't be mistaken for a real maximum because all ones
    // is never counted as one.
    a.begin("").prop_u32("phandle", 4).begin("x").word(5);
    Bytes bad = a.build();
    EXPECT_EQ(fdt_get_max_phandle(bad.data()), 0xffffffffu);
    // No node at all: the structure is just FDT_END.
    Asm e;
    e.end();
    Bytes empty = e.build();
    EXPECT_EQ(fdt_get_max_phandle(empty.data()), 0u);
}

TEST(NodeByPhandle, FirstInDocumentOrderAndErrors) {
    // The first and third child share phandle 4, and the search must settle on the first.
    PhandleTree t({{{"phandle", be32(4)}}, {{"linux,phandle", be32(8)}}, {{"phandle", be32(4)}}});
    EXPECT_EQ(fdt_node_offset_by_phandle(t.fdt(), 4), t.nodes[0]);
    EXPECT_EQ(fdt_node_offset_by_phandle(t.fdt(), 8), t.nodes[1]);
    EXPECT_EQ(fdt_node_offset_by_phandle(t.fdt(), 5), -FDT_ERR_NOTFOUND);

    Bytes bad = t.blob;
    // With the magic gone, the order of the checks shows: 0 and all ones are refused as phandles
    // before the header is looked at, while 4 gets as far as the magic.
    poke32(bad, 0, 0);
    EXPECT_EQ(fdt_node_offset_by_phandle(bad.data(), 0), -FDT_ERR_BADPHANDLE);
    EXPECT_EQ(fdt_node_offset_by_phandle(bad.data(), 0xffffffff), -FDT_ERR_BADPHANDLE);
    EXPECT_EQ(fdt_node_offset_by_phandle(bad.data(), 4), -FDT_ERR_BADMAGIC);

    // The root's own phandle is found.
    Asm a;
    a.begin("").prop_u32("phandle", 1).end_node().end();
    Bytes root = a.build();
    // 0 is the root's offset and a valid answer, so failure has to be tested as a negative result.
    EXPECT_EQ(fdt_node_offset_by_phandle(root.data(), 1), 0);

    // A walk failure before a match is returned unchanged.
    Asm s;
    s.begin("").begin("x").word(7);
    Bytes broken = s.build();
    EXPECT_EQ(fdt_node_offset_by_phandle(broken.data(), 1), -FDT_ERR_BADSTRUCTURE);
}

class CorpusPhandles : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusPhandles, EveryPhandleLeadsBackToItsNode) {
    const Bytes blob = corpus_blob(GetParam());
    const void *fdt = blob.data();
    // emplace leaves an existing entry alone, so a phandle shared by several nodes keeps the first
    // one. That agrees with the search only while tree_facts lists nodes in document order.
    std::map<uint32_t, int> first;
    uint32_t max = 0;
    for (const NodeFact &n : tree_facts(fdt)) {
        // The oracle: the property lookups one by one.
        uint32_t want = 0;
        int len = 0;
        const void *v = fdt_getprop(fdt, n.offset, "phandle", &len);
        if (v && len == 4) {
            want = fdt_load_be32(v);
        } else {
            v = fdt_getprop(fdt, n.offset, "linux,phandle", &len);
            if (v && len == 4) want = fdt_load_be32(v);
        }
        ASSERT_EQ(fdt_get_phandle(fdt, n.offset), want) << n.path;
        // Neither value can be searched for, and neither counts towards the maximum.
        if (want == 0 || want == 0xffffffff) continue;
        first.emplace(want, n.offset);
        if (want > max) max = want;
    }
    for (const auto &[ph, node] : first) ASSERT_EQ(fdt_node_offset_by_phandle(fdt, ph), node) << ph;
    EXPECT_EQ(fdt_get_max_phandle(fdt), max);
    if (max != 0) {
        // Nothing in the blob is above max, so max + 1 must be missing. This needs max below
        // 0xfffffffe, since all ones would give -FDT_ERR_BADPHANDLE instead.
        EXPECT_EQ(fdt_node_offset_by_phandle(fdt, max + 1), -FDT_ERR_NOTFOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPhandles, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "a-b.dtb" would become "a_b_dtb". The results
                             // must also stay distinct, so two blobs must not differ in
                             // punctuation alone.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
