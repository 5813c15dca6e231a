// Paths, depths, parents and ancestors: hand-made trees and the corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/tree_facts.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// / { prop; a { b { leaf } }; long-sibling-name { }; c { } }
struct Tree {
    Bytes blob;
    // Offsets in the structure block, keyed by path. The root is not in the map, because its tag
    // comes first and its offset is 0.
    std::map<std::string, int> at;
    int prop_at = 0;

    explicit Tree(uint32_t version = 17) {
        Asm a(version);
        a.begin("");
        // Taken before the property is written, so this is the offset of its tag. It serves as an
        // offset that is valid in the block but is not a node.
        prop_at = static_cast<int>(a.offset());
        a.prop_u32("p", 1);
        mark(a, "/a").begin("a");
        mark(a, "/a/b").begin("b");
        mark(a, "/a/b/leaf").begin("leaf").end_node();
        a.end_node().end_node();
        mark(a, "/long-sibling-name").begin("long-sibling-name").end_node();
        mark(a, "/c").begin("c").end_node();
        a.end_node();
        // The root is closed by now, so the next tag, FDT_END, lies at this offset.
        at["end-of-root"] = static_cast<int>(a.offset());
        a.end();
        blob = a.build();
    }
    // Records where the next tag will start, so it has to come before begin. It returns the
    // assembler so that the call can be chained.
    Asm &mark(Asm &a, const std::string &path) {
        at[path] = static_cast<int>(a.offset());
        return a;
    }
    // Points into blob, so it holds only while this Tree lives and its blob is not changed.
    const void *fdt() const { return blob.data(); }
};

// fdt_get_path into a buffer of exactly buflen bytes followed by a guard;
// fails the test if anything past buflen was written.
int path_into(const void *fdt, int node, int buflen, std::string *out) {
    // A negative buflen gives a room of 0 bytes, but is still passed on as it is, so that the call
    // under test sees the negative value.
    const size_t n = static_cast<size_t>(buflen > 0 ? buflen : 0);
    std::vector<char> buf(n + 16, '\x5a');
    const int r = fdt_get_path(fdt, node, buf.data(), buflen);
    for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5a') << "wrote past " << buflen;
    if (r == 0) {
        // Looks for the terminator within the first buflen bytes only, as one found in the guard
        // would not count. On an error, out keeps its old value.
        EXPECT_NE(std::memchr(buf.data(), 0, n), nullptr);
        *out = buf.data();
    }
    return r;
}

TEST(GetPath, NodesOfAHandMadeTree) {
    for (uint32_t version : {17u, 16u, 15u}) {
        Tree t(version);
        for (const char *p : {"/", "/a", "/a/b", "/a/b/leaf", "/long-sibling-name", "/c"}) {
            // The offsets come from the tree built for this version, so the test does not rely on
            // equal layouts.
            const int node = std::strcmp(p, "/") == 0 ? 0 : t.at[p];
            const int n = static_cast<int>(std::strlen(p));
            std::string got;
            EXPECT_EQ(path_into(t.fdt(), node, n + 1, &got), 0) << p << " v" << version;
            EXPECT_EQ(got, p);
            // n leaves no room for the NUL: "/a/b" needs 5 bytes, and 4 must fail.
            EXPECT_EQ(path_into(t.fdt(), node, n, &got), -FDT_ERR_NOSPACE) << p;
            EXPECT_EQ(path_into(t.fdt(), node, 256, &got), 0) << p;
            EXPECT_EQ(got, p);
        }
    }
}

TEST(GetPath, Errors) {
    Tree t;
    std::string got;
    struct Case {
        // Both are passed unchanged to path_into. The root with a buflen of 1 fails because "/"
        // and its NUL need 2 bytes.
        int node, buflen, want;
    } cases[] = {
        {0, 1, -FDT_ERR_NOSPACE},
        {0, 0, -FDT_ERR_NOSPACE},
        {0, -5, -FDT_ERR_NOSPACE},
        {t.at["/c"], 1, -FDT_ERR_NOSPACE},
        {-1, 64, -FDT_ERR_BADOFFSET},
        {t.prop_at, 64, -FDT_ERR_BADOFFSET},                     // a property
        {t.at["/a"] + 2, 64, -FDT_ERR_BADOFFSET},                // unaligned
        {t.at["end-of-root"], 64, -FDT_ERR_BADOFFSET},           // the FDT_END tag
        {t.at["end-of-root"] + 400, 64, -FDT_ERR_BADOFFSET},     // past the tree
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_into(t.fdt(), c.node, c.buflen, &got), c.want) << c.node << "/" << c.buflen;

    Bytes bad = t.blob;
    // The first word of the header is the magic number. The change is made in a copy, so t stays
    // usable.
    poke32(bad, 0, 0x12345678);
    EXPECT_EQ(path_into(bad.data(), 0, 64, &got), -FDT_ERR_BADMAGIC);
}

TEST(GetPath, ASiblingThatDoesNotFitDoesNotSpoilALaterOne) {
    Tree t;
    std::string got;
    // "/c" needs 3 bytes; "/long-sibling-name/" before it never fits in 3.
    EXPECT_EQ(path_into(t.fdt(), t.at["/c"], 3, &got), 0);
    EXPECT_EQ(got, "/c");
    // With the same 3 bytes the long name must fail when it is the target itself and not merely a
    // sibling passed on the way.
    EXPECT_EQ(path_into(t.fdt(), t.at["/long-sibling-name"], 3, &got), -FDT_ERR_NOSPACE);
}

TEST(GetPath, ANameHoldingASlashDoesNotSpoilItsSiblings) {
    // A malformed name with a "/" in it: the components around it keep
    // their true boundaries.
    Asm a;
    a.begin("");
    const int odd = static_cast<int>(a.offset());
    a.begin("x/y");
    const int inner = static_cast<int>(a.offset());
    a.begin("z").end_node().end_node();
    const int c = static_cast<int>(a.offset());
    a.begin("c").end_node().end_node().end();
    Bytes b = a.build();
    std::string got;
    EXPECT_EQ(path_into(b.data(), odd, 64, &got), 0);
    EXPECT_EQ(got, "/x/y");
    EXPECT_EQ(path_into(b.data(), inner, 64, &got), 0);
    EXPECT_EQ(got, "/x/y/z");
    // Leaving "x/y" has to remove the whole name. Cutting back to the last slash would leave "/x"
    // behind and give "/x/c" here.
    EXPECT_EQ(path_into(b.data(), c, 64, &got), 0);
    EXPECT_EQ(got, "/c");
}

TEST(GetPath, AFailedCallLeavesTheBufferUnterminated) {
    Tree t;
    // The path has 9 characters and needs 10 bytes, so even 9 is one too few. The buffer starts
    // without a zero byte, so any zero found would have been written by the call.
    for (int buflen : {2, 3, 6, 9}) {
        std::vector<char> buf(static_cast<size_t>(buflen), '\x5a');
        ASSERT_EQ(fdt_get_path(t.fdt(), t.at["/a/b/leaf"], buf.data(), buflen), -FDT_ERR_NOSPACE);
        EXPECT_EQ(std::memchr(buf.data(), 0, buf.size()), nullptr) << buflen;
    }
    // What fitted stays there, each component followed by "/".
    std::vector<char> buf(8, '\x5a');
    // "/a/b/" takes 5 of the 8 bytes, and the 3 that are left cannot hold "leaf".
    ASSERT_EQ(fdt_get_path(t.fdt(), t.at["/a/b/leaf"], buf.data(), 8), -FDT_ERR_NOSPACE);
    EXPECT_EQ(std::string(buf.data(), 5), "/a/b/");
    // A target past the tree: the walk has written, and dropped, components.
    std::vector<char> past(64, '\x5a');
    ASSERT_EQ(fdt_get_path(t.fdt(), t.at["end-of-root"] + 400, past.data(), 64), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(std::memchr(past.data(), 0, past.size()), nullptr);
}

TEST(GetPath, RootWithoutANodeAtOffsetZero) {
    Asm a;
    // The NOP takes the first 4 bytes, so the root begins at offset 4. Even that correct offset is
    // refused, because no node starts at 0.
    a.nop().begin("").end_node().end();
    Bytes b = a.build();
    std::string got;
    EXPECT_EQ(path_into(b.data(), 4, 64, &got), -FDT_ERR_BADOFFSET);
}

TEST(Position, DepthParentAndAncestors) {
    for (uint32_t version : {17u, 15u}) {
        Tree t(version);
        const void *f = t.fdt();
        EXPECT_EQ(fdt_node_depth(f, 0), 0);
        // The root has no parent, which is NOTFOUND; a bad offset gives a different code in the
        // tests below.
        EXPECT_EQ(fdt_parent_offset(f, 0), -FDT_ERR_NOTFOUND);
        EXPECT_EQ(fdt_parent_offset(f, t.at["/a"]), 0);
        EXPECT_EQ(fdt_parent_offset(f, t.at["/a/b/leaf"]), t.at["/a/b"]);
        EXPECT_EQ(fdt_node_depth(f, t.at["/a/b/leaf"]), 3);
        EXPECT_EQ(fdt_node_depth(f, t.at["/c"]), 1);

        // A depth the call cannot report, so that the check below proves that it was written.
        int depth = -7;
        const int leaf = t.at["/a/b/leaf"];
        EXPECT_EQ(fdt_supernode_atdepth_offset(f, leaf, 0, &depth), 0);
        EXPECT_EQ(depth, 3);
        EXPECT_EQ(fdt_supernode_atdepth_offset(f, leaf, 1, nullptr), t.at["/a"]);
        // At its own depth a node is its own supernode.
        EXPECT_EQ(fdt_supernode_atdepth_offset(f, leaf, 3, nullptr), leaf);
        depth = -7;
        // The leaf lies at depth 3, so there is nothing at level 4 above it.
        EXPECT_EQ(fdt_supernode_atdepth_offset(f, leaf, 4, &depth), -FDT_ERR_NOTFOUND);
        EXPECT_EQ(depth, 3);  // written all the same
    }
}

TEST(Position, Errors) {
    Tree t;
    const void *f = t.fdt();
    const int end_of_root = t.at["end-of-root"];
    // The order of the checks matters here: with both arguments negative, the result is the one
    // for the depth.
    struct Case {
        int node, supdepth, want;
    } cases[] = {
        {-1, -1, -FDT_ERR_NOTFOUND},            // negative depth comes first
        {t.at["/a"], -1, -FDT_ERR_NOTFOUND},
        {-1, 0, -FDT_ERR_BADOFFSET},
        {t.prop_at, 0, -FDT_ERR_BADOFFSET},     // passed over by the walk
        {t.at["/a"] + 4, 0, -FDT_ERR_BADOFFSET},
        {end_of_root, 0, -FDT_ERR_NOTFOUND},    // reached at depth -1
        {end_of_root + 4, 0, -FDT_ERR_BADSTRUCTURE},
        {end_of_root + 400, 0, -FDT_ERR_BADSTRUCTURE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fdt_supernode_atdepth_offset(f, c.node, c.supdepth, nullptr), c.want)
            << c.node << "@" << c.supdepth;

    int depth = 99;
    EXPECT_EQ(fdt_supernode_atdepth_offset(f, end_of_root, 0, &depth), -FDT_ERR_NOTFOUND);
    // The walk has already closed the root when it reaches this offset, which takes the depth from
    // 0 to -1.
    EXPECT_EQ(depth, -1);
    depth = 99;
    EXPECT_EQ(fdt_supernode_atdepth_offset(f, t.prop_at, 0, &depth), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(depth, 99);  // not written on a walk failure

    EXPECT_EQ(fdt_node_depth(f, t.prop_at), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_parent_offset(f, t.prop_at), -FDT_ERR_BADOFFSET);
    // An error code passed on as an offset is negative and is refused as a bad offset, so a failed
    // lookup does not pass for a node.
    EXPECT_EQ(fdt_parent_offset(f, -FDT_ERR_NOTFOUND), -FDT_ERR_BADOFFSET);

    Bytes bad = t.blob;
    // The word at byte 20 of the header is the version, and version 1 is too old to be read.
    poke32(bad, 20, 1);
    EXPECT_EQ(fdt_node_depth(bad.data(), 0), -FDT_ERR_BADVERSION);
    EXPECT_EQ(fdt_parent_offset(bad.data(), t.at["/a"]), -FDT_ERR_BADVERSION);
}

TEST(Position, TruncatedStructureReportsTheWalkersCode) {
    // The structure stops inside the root: the counted walk reports it.
    Asm a;
    // The root is never closed and there is no end tag. The root takes 8 bytes, a 4-byte tag and
    // its padded empty name, so "a" starts at 8.
    a.begin("").begin("a").end_node();
    Bytes b = a.build();
    std::string got;
    EXPECT_EQ(fdt_node_depth(b.data(), 100), -FDT_ERR_TRUNCATED);
    EXPECT_EQ(path_into(b.data(), 100, 64, &got), -FDT_ERR_TRUNCATED);
    // Node "a" is reached before the structure breaks off, so its depth is still found.
    EXPECT_EQ(fdt_node_depth(b.data(), 8), 1);
}

class CorpusPosition : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        blob = corpus_blob(GetParam());
        // The expected values come from a separate walk, against which the position functions are
        // compared.
        facts = tree_facts(blob.data());
        // A fatal failure in SetUp keeps the test body from running, so the tests may index facts
        // without checking that it has entries.
        ASSERT_FALSE(facts.empty());
    }
    const void *fdt() const { return blob.data(); }
    Bytes blob;
    std::vector<NodeFact> facts;
};

TEST_P(CorpusPosition, DepthParentAndAncestorsAgreeWithACountedWalk) {
    for (const NodeFact &n : facts) {
        ASSERT_EQ(fdt_node_depth(fdt(), n.offset), n.depth) << n.path;
        // A negative parent in the facts stands for the root, for which the library answers
        // NOTFOUND.
        ASSERT_EQ(fdt_parent_offset(fdt(), n.offset), n.parent >= 0 ? n.parent : -FDT_ERR_NOTFOUND)
            << n.path;
        // Runs up to and including the node's own depth, so the last entry of ancestors is the
        // node itself.
        for (int d = 0; d <= n.depth; ++d) {
            int depth = -1;
            ASSERT_EQ(fdt_supernode_atdepth_offset(fdt(), n.offset, d, &depth),
                      n.ancestors[static_cast<size_t>(d)])
                << n.path << " at " << d;
            ASSERT_EQ(depth, n.depth);
        }
        // One level below the node must fail, which fixes the upper end of the valid range.
        ASSERT_EQ(fdt_supernode_atdepth_offset(fdt(), n.offset, n.depth + 1, nullptr),
                  -FDT_ERR_NOTFOUND);
    }
}

TEST_P(CorpusPosition, PathsRoundTripAndNeverOverrunTheBuffer) {
    // Index of the first node with the greatest depth. It is always in the sample below, so the
    // longest chain of components is tried too.
    size_t deepest = 0;
    for (size_t i = 0; i < facts.size(); ++i)
        if (facts[i].depth > facts[deepest].depth) deepest = i;
    for (size_t i = 0; i < facts.size(); ++i) {
        const NodeFact &n = facts[i];
        const int len = static_cast<int>(n.path.size());
        std::string got;
        ASSERT_EQ(path_into(fdt(), n.offset, len + 1, &got), 0) << n.path;
        ASSERT_EQ(got, n.path);
        // The path is looked up again and must lead back to the same offset, which checks the two
        // directions against each other.
        ASSERT_EQ(fdt_path_offset(fdt(), got.c_str()), n.offset) << got;
        ASSERT_EQ(path_into(fdt(), n.offset, len, &got), -FDT_ERR_NOSPACE) << n.path;
        // Every shorter buffer, for a sample of nodes (each call walks the tree).
        if (i % 37 == 0 || i == deepest) {
            // Stops before len, since a buffer of exactly len bytes was tried just above for every
            // node.
            for (int b = 0; b < len; ++b) {
                ASSERT_EQ(path_into(fdt(), n.offset, b, &got), -FDT_ERR_NOSPACE) << n.path << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPosition, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "a-b.dtb" becomes "a_b_dtb". Names must also stay unique, so two
                             // blobs may not differ in punctuation alone.
                             std::string n = info.param;
                             // The cast in the loop matters: isalnum is undefined for a negative
                             // char, which a byte above 0x7f can be.
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
