// Searches by property value and "compatible", string lists, cell counts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/tree_facts.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Checks the searches that find nodes by a "compatible" entry or by a property's exact value,
// along with the string-list and cell-count readers. Node searches start at -1, so that the root
// is examined too, and resume from the last match until a negative code ends them. SearchTree is
// built with near misses for them, while the list and count tests use a root with just the
// properties under test. The corpus test then collects every string's holders through the list
// readers and demands the same nodes from the search.
Bytes raw(const std::string &s) { return Bytes(s.begin(), s.end()); }

// / { compatible = "board", "soc";
//     a { compatible = "x", "soc"; k = <1>; a1 { compatible = "soc"; k = <1>; } };
//     b { k = [empty]; }; c { compatible = "socket"; k = <1 2>; } }
struct SearchTree {
    Bytes blob;
    // Maps a node name to its structure offset. Looking up a name that was never marked inserts 0,
    // which is the root's offset, so a misspelt name quietly stands for the root.
    std::map<std::string, int> at;

    // Offsets are recorded while assembling and not written as constants, because the root's
    // ten-byte list is long enough to be placed differently at version 15.
    explicit SearchTree(uint32_t version = 17) {
        Asm a(version);
        a.begin("").prop_strs("compatible", {"board", "soc"});
        mark(a, "a").begin("a").prop_strs("compatible", {"x", "soc"}).prop_u32("k", 1);
        mark(a, "a1").begin("a1").prop_strs("compatible", {"soc"}).prop_u32("k", 1).end_node();
        a.end_node();
        mark(a, "b").begin("b").prop("k", {}).end_node();
        mark(a, "c").begin("c").prop_strs("compatible", {"socket"});
        // Builds the eight bytes of <1 2>. Its first four equal <1>, so a search that compared
        // only the wanted length would wrongly stop at c.
        Bytes two = be32(1);
        for (uint8_t x : be32(2)) two.push_back(x);
        a.prop("k", two).end_node();
        a.end_node().end();
        blob = a.build();
    }
    // Has to run before begin(), while the offset is still that of the node's opening tag.
    // Returning the assembler lets begin() follow in the same chain.
    Asm &mark(Asm &a, const std::string &n) {
        at[n] = static_cast<int>(a.offset());
        return a;
    }
    const void *fdt() const { return blob.data(); }
};

// Each match becomes the next starting point, and the search continues behind it. The code that
// ended the loop goes to *last, so a caller can tell a finished search from a broken one.
std::vector<int> all_by_compatible(const void *fdt, const char *c, int *last) {
    std::vector<int> out;
    int off;
    for (off = fdt_node_offset_by_compatible(fdt, -1, c); off >= 0;
         off = fdt_node_offset_by_compatible(fdt, off, c))
        out.push_back(off);
    *last = off;
    return out;
}

TEST(ByCompatible, VisitsEveryMatchInDocumentOrder) {
    // Both layouts must give the same matches: the root and a hold "soc" as their second entry,
    // and a1 is nested within a.
    for (uint32_t version : {17u, 15u}) {
        SearchTree t(version);
        int last = 0;
        EXPECT_EQ(all_by_compatible(t.fdt(), "soc", &last),
                  (std::vector<int>{0, t.at["a"], t.at["a1"]}))
            << version;
        EXPECT_EQ(last, -FDT_ERR_NOTFOUND);
        EXPECT_EQ(all_by_compatible(t.fdt(), "socket", &last), (std::vector<int>{t.at["c"]}));
        // "so" begins both "soc" and "socket", but only whole entries count.
        EXPECT_TRUE(all_by_compatible(t.fdt(), "so", &last).empty());
        EXPECT_EQ(last, -FDT_ERR_NOTFOUND);
    }
    SearchTree t;
    // Four bytes past the tag is a's name, so there is no node to resume from.
    EXPECT_EQ(fdt_node_offset_by_compatible(t.fdt(), t.at["a"] + 4, "soc"), -FDT_ERR_BADOFFSET);
    Bytes bad = t.blob;
    // Byte 20 of the header is the version field, and 1 is too old to be read.
    poke32(bad, 20, 1);
    EXPECT_EQ(fdt_node_offset_by_compatible(bad.data(), -1, "soc"), -FDT_ERR_BADVERSION);
}

TEST(ByCompatible, AStructureErrorInsideANodeEndsTheSearch) {
    // The node's property list runs into the real FDT_END.
    Asm a;
    // x opens at structure offset 8, and both it and the root are still open when FDT_END comes.
    a.begin("").begin("x").prop_u32("k", 1).end();
    Bytes b = a.build();
    // A node that merely lacks "compatible", like the root here, is passed over. The failure
    // inside x's property list is a different code and ends the search.
    EXPECT_EQ(fdt_node_offset_by_compatible(b.data(), -1, "soc"), -FDT_ERR_BADSTRUCTURE);
    EXPECT_EQ(fdt_node_check_compatible(b.data(), 8, "soc"), -FDT_ERR_BADSTRUCTURE);
    // The value search takes the same failure as no match.
    EXPECT_EQ(fdt_node_offset_by_prop_value(b.data(), -1, "k", "\0\0\0\2", 4), -FDT_ERR_NOTFOUND);
}

// Three kinds of answer: 0 for a match, 1 for a list without the string, and a negative code when
// there is no list to read or the offset is not a node.
TEST(CheckCompatible, Cases) {
    SearchTree t;
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["a"], "soc"), 0);  // second in the list
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["a"], "x"), 0);
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["c"], "soc"), 1);  // prefix of an entry
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["a"], "socx"), 1);
    // b has no "compatible" at all, which must not be reported as the 1 of a plain mismatch.
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["b"], "soc"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_node_check_compatible(t.fdt(), t.at["b"] + 4, "soc"), -FDT_ERR_BADOFFSET);
}

TEST(ByPropValue, LengthAndBytesMustBothMatch) {
    SearchTree t;
    const void *f = t.fdt();
    // The stored form of the cell 1: four bytes, big-endian.
    const char one[] = {0, 0, 0, 1};
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, -1, "k", one, 4), t.at["a"]);
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, t.at["a"], "k", one, 4), t.at["a1"]);
    // Only c is left with a k that starts with these bytes, and its value is eight bytes long.
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, t.at["a1"], "k", one, 4), -FDT_ERR_NOTFOUND);
    // Three zero bytes begin the value in a, but the lengths differ.
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, -1, "k", one, 3), -FDT_ERR_NOTFOUND);
    // A zero length is a real query, for a property that is present and empty, and only b has one.
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, -1, "k", "", 0), t.at["b"]);
    // A negative length can equal no stored length, so it ends as no match and not as a bad
    // argument.
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, -1, "k", one, -4), -FDT_ERR_NOTFOUND);
    const Bytes c = str_bytes("board");
    // The value search knows nothing of string lists, so all ten bytes of "board\0soc\0" have to
    // be given.
    Bytes list = c;
    for (uint8_t x : str_bytes("soc")) list.push_back(x);
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, -1, "compatible", list.data(),
                                            static_cast<int>(list.size())),
              0);  // the root is examined
    // b's tag and padded name take 8 bytes, so this is the offset of its property k.
    EXPECT_EQ(fdt_node_offset_by_prop_value(f, t.at["b"] + 8, "k", one, 4), -FDT_ERR_BADOFFSET);
}

// An entry counts only if its NUL lies within len. In "a\0bc" with length 4 the last two letters
// have no NUL, so "bc" is not found even though the bytes are there.
TEST(StringListContains, WholeEntriesOnlyAndNothingBeyondTheList) {
    struct Case {
        std::string list;
        // Because -1 is taken as the marker, the negative-length case uses -3.
        int len;  // -1: the list's size
        const char *s;
        int want;
    } cases[] = {
        {std::string("a\0bc\0", 5), -1, "bc", 1},
        {std::string("a\0bc\0", 5), -1, "b", 0},
        {std::string("a\0bc\0", 5), -1, "bcd", 0},
        {std::string("a\0\0bc\0", 6), -1, "", 1},    // an empty entry
        {std::string("a\0bc\0", 5), -1, "", 0},      // no empty entry
        {std::string("", 0), -1, "", 0},             // an empty list has no entry
        {std::string("a\0bc", 4), -1, "bc", 0},      // unterminated last entry
        {std::string("abc", 3), -1, "abc", 0},
        {std::string("a\0bc\0", 5), 1, "a", 0},      // shorter than the string and its NUL
        {std::string("a\0bc\0", 5), -3, "a", 0},
    };
    for (const auto &c : cases) {
        // The list alone in a heap block of its exact size: ASan catches
        // any read past it.
        const size_t n = c.list.size();
        std::unique_ptr<char[]> p(new char[n ? n : 1]);
        std::memcpy(p.get(), c.list.data(), n);
        const int len = c.len == -1 ? static_cast<int>(n) : c.len;
        EXPECT_EQ(fdt_stringlist_contains(p.get(), len, c.s), c.want)
            << "\"" << c.s << "\" in " << n << " bytes, len " << len;
    }
}

struct ListTree {
    Bytes blob;
    // The root holds the value as its only property "l", so the tests read it at node offset 0.
    explicit ListTree(const Bytes &value) {
        Asm a;
        a.begin("").prop("l", value).end_node().end();
        blob = a.build();
    }
};

TEST(StringLists, CountSearchGet) {
    // Three entries: "a", an empty one and "bc". Two NULs in a row make the empty entry, which has
    // index 1 and can be searched for.
    const Bytes six = raw(std::string("a\0\0bc\0", 6));
    ListTree t(six);
    const void *f = t.blob.data();
    EXPECT_EQ(fdt_stringlist_count(f, 0, "l"), 3);
    EXPECT_EQ(fdt_stringlist_search(f, 0, "l", "bc"), 2);
    EXPECT_EQ(fdt_stringlist_search(f, 0, "l", ""), 1);
    EXPECT_EQ(fdt_stringlist_search(f, 0, "l", "b"), -FDT_ERR_NOTFOUND);
    struct Get {
        int index;
        const char *want;
        int len;
    } gets[] = {{0, "a", 1}, {1, "", 0}, {2, "bc", 2}, {3, nullptr, -FDT_ERR_NOTFOUND},
                {-1, nullptr, -FDT_ERR_NOTFOUND}, {INT32_MIN, nullptr, -FDT_ERR_NOTFOUND}};
    for (const auto &g : gets) {
        // Starts at a value no case expects, so a call that fails to set len is noticed.
        int len = 99;
        const char *s = fdt_stringlist_get(f, 0, "l", g.index, &len);
        EXPECT_EQ(len, g.len) << g.index;
        if (g.want) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, g.want);
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
    // The length pointer is optional, on the failing path too.
    EXPECT_EQ(fdt_stringlist_get(f, 0, "l", 3, nullptr), nullptr);
    int len = 0;
    EXPECT_EQ(fdt_stringlist_get(f, 0, "missing", 0, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_stringlist_count(f, 0, "missing"), -FDT_ERR_NOTFOUND);
    // Offset 4 is the root's empty name, not a node.
    EXPECT_EQ(fdt_stringlist_search(f, 4, "l", "a"), -FDT_ERR_BADOFFSET);

    ListTree empty(Bytes{});
    // An empty property is a valid list of no entries, unlike a missing one, and so even the empty
    // string is not in it.
    EXPECT_EQ(fdt_stringlist_count(empty.blob.data(), 0, "l"), 0);
    EXPECT_EQ(fdt_stringlist_search(empty.blob.data(), 0, "l", ""), -FDT_ERR_NOTFOUND);

    ListTree unterminated(raw("ab"));
    // Without a closing NUL the list can't be counted, and the whole count fails.
    EXPECT_EQ(fdt_stringlist_count(unterminated.blob.data(), 0, "l"), -FDT_ERR_BADVALUE);

    ListTree xy(raw(std::string("x\0y", 3)));
    const void *g = xy.blob.data();
    // The search stops at the first hit, so it never gets to the unterminated "y". Looking for
    // "y", or for entry 1, does get there and reports the bad value.
    EXPECT_EQ(fdt_stringlist_search(g, 0, "l", "x"), 0);
    EXPECT_EQ(fdt_stringlist_search(g, 0, "l", "y"), -FDT_ERR_BADVALUE);
    EXPECT_STREQ(fdt_stringlist_get(g, 0, "l", 0, &len), "x");
    EXPECT_EQ(fdt_stringlist_get(g, 0, "l", 1, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVALUE);
    // No entry matches index -1, so the walk goes on to the malformed end. In the well-formed list
    // above the same index gave -FDT_ERR_NOTFOUND.
    EXPECT_EQ(fdt_stringlist_get(g, 0, "l", -1, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVALUE);  // the malformed string comes first
}

// The count must be exactly one cell. Of the values tried, 1, 2 and 4 pass, while 0 and 5 fall
// outside the range. 0x80000001 would be negative as an int, and it must still come back as the
// proper error code.
TEST(CellCounts, Cases) {
    struct Case {
        Bytes value;
        int want;
    } cases[] = {
        {be32(1), 1},
        {be32(2), 2},
        {be32(4), 4},
        {be32(0), -FDT_ERR_BADNCELLS},
        {be32(5), -FDT_ERR_BADNCELLS},
        {be32(0x80000001), -FDT_ERR_BADNCELLS},
        {Bytes{0, 1}, -FDT_ERR_BADNCELLS},
        {Bytes{0, 0, 0, 1, 0, 0, 0, 1}, -FDT_ERR_BADNCELLS},
        {Bytes{}, -FDT_ERR_BADNCELLS},
    };
    for (const auto &c : cases) {
        for (const char *name : {"#address-cells", "#size-cells"}) {
            Asm a;
            a.begin("").prop(name, c.value).end_node().end();
            Bytes b = a.build();
            // Picks the reader that belongs to the property just written. The other one would find
            // nothing and return its default, hiding the case.
            const int got = std::strcmp(name, "#size-cells") == 0 ? fdt_size_cells(b.data(), 0)
                                                                   : fdt_address_cells(b.data(), 0);
            EXPECT_EQ(got, c.want) << name << " " << c.value.size();
        }
    }
    // Only the node itself counts; unreadable means the default.
    Asm a;
    // The root says 1 for both counts, so a child that inherited from its parent would give 1 and
    // not the default 2.
    a.begin("").prop_u32("#address-cells", 1).prop_u32("#size-cells", 1);
    a.begin("child").end_node().end_node().end();
    Bytes b = a.build();
    // The root's tag and name take 8 bytes, and each one-cell property takes 12 + 4 = 16, so the
    // child opens at 40. The assertion below guards this sum.
    const int child = 8 + 2 * 16;
    ASSERT_EQ(fdt_first_subnode(b.data(), 0), child);
    EXPECT_EQ(fdt_address_cells(b.data(), child), 2);
    EXPECT_EQ(fdt_size_cells(b.data(), child), 2);
    // An offset that is no node gives the default, not an error, so callers can't use these
    // readers to validate an offset.
    EXPECT_EQ(fdt_address_cells(b.data(), -1), 2);
    EXPECT_EQ(fdt_size_cells(b.data(), 8), 2);  // a property offset
}

class CorpusSearch : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusSearch, EveryCompatibleStringIsFoundByIteration) {
    const Bytes blob = corpus_blob(GetParam());
    const void *fdt = blob.data();
    // For each string, the nodes that list it. The comparison at the end includes order, so the
    // nodes must be added in the order in which the search visits them.
    std::map<std::string, std::vector<int>> holders;  // in document order
    for (const NodeFact &n : tree_facts(fdt)) {
        const int count = fdt_stringlist_count(fdt, n.offset, "compatible");
        // Only a missing property is skipped. An empty list or any other error fails the assertion
        // that follows.
        if (count == -FDT_ERR_NOTFOUND) continue;
        ASSERT_GT(count, 0) << n.path;
        std::set<std::string> seen;
        for (int i = 0; i < count; ++i) {
            int len = -1;
            const char *s = fdt_stringlist_get(fdt, n.offset, "compatible", i, &len);
            ASSERT_NE(s, nullptr);
            // The reported length leaves out the NUL.
            ASSERT_EQ(static_cast<size_t>(len), std::strlen(s));
            // A string repeated within one list must add its node only once, and the list search
            // is expected to give the first index, so later repeats skip both steps.
            if (seen.insert(s).second) {
                holders[s].push_back(n.offset);
                EXPECT_EQ(fdt_stringlist_search(fdt, n.offset, "compatible", s), i);
            }
            EXPECT_EQ(fdt_node_check_compatible(fdt, n.offset, s), 0);
        }
    }
    // Without this, a blob with no "compatible" at all would pass with nothing compared.
    ASSERT_FALSE(holders.empty());
    for (const auto &[s, nodes] : holders) {
        int last = 0;
        ASSERT_EQ(all_by_compatible(fdt, s.c_str(), &last), nodes) << s;
        ASSERT_EQ(last, -FDT_ERR_NOTFOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSearch, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // The suffix may hold only letters, digits and underscores, and the
                             // cast matters because isalnum is undefined for negative char values.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
