// Properties of the read side checked over every real-world blob.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/corpus.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Runs every test once for each corpus blob and compares two routes to the same answer, such as a
// raw tag walk against node iteration, or an offset against a lookup by name or path. No expected
// values are stored, so a blob added to the corpus is covered without edits here. SetUp loads the
// bytes and requires a sound header first; when that fails, the test body does not run. The
// pointers the library returns point into blob, which lives as long as the test.
class CorpusRead : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        blob = corpus_blob(GetParam());
        ASSERT_EQ(fdt_check_header(blob.data()), 0);
    }
    const void *fdt() const { return blob.data(); }
    Bytes blob;
};

// Every FDT_BEGIN_NODE of the structure block, by a raw tag walk.
std::vector<int> all_node_offsets(const void *fdt) {
    std::vector<int> nodes;
    int off = 0, next;
    for (;;) {
        uint32_t tag = fdt_next_tag(fdt, off, &next);
        if (tag == FDT_END) break;
        if (tag == FDT_BEGIN_NODE) nodes.push_back(off);
        off = next;
    }
    // A damaged structure also ends the walk with FDT_END, but leaves a negative error in next, so
    // this tells a broken walk from a complete one.
    EXPECT_GE(next, 0);
    return nodes;
}

TEST_P(CorpusRead, WalksVisitEveryNode) {
    const std::vector<int> nodes = all_node_offsets(fdt());
    ASSERT_FALSE(nodes.empty());
    std::vector<int> plain, counted;
    int off;
    for (off = fdt_next_node(fdt(), -1, nullptr); off >= 0; off = fdt_next_node(fdt(), off, nullptr))
        plain.push_back(off);
    // The loop stops at any negative value; only this one means the nodes ran out rather than that
    // an error cut the walk short.
    EXPECT_EQ(off, -FDT_ERR_NOTFOUND);
    int depth = 0;
    // Counting starts from 0 before the root, so the root itself is reported at depth 1 and a
    // depth of 0 means the tree has been left.
    for (off = fdt_next_node(fdt(), -1, &depth); off >= 0 && depth > 0;
         off = fdt_next_node(fdt(), off, &depth))
        counted.push_back(off);
    EXPECT_EQ(plain, nodes);
    EXPECT_EQ(counted, nodes);

    // Children by subnode iteration, counted over the whole tree.
    size_t children = 0;
    for (int n : nodes)
        for (int c = fdt_first_subnode(fdt(), n); c >= 0; c = fdt_next_subnode(fdt(), c)) ++children;
    // Each node except the root is the child of exactly one parent, hence the one added.
    EXPECT_EQ(children + 1, nodes.size());
}

TEST_P(CorpusRead, PropertiesByOffsetEqualByName) {
    for (int node : all_node_offsets(fdt())) {
        std::map<std::string, int> first_of;
        for (int p = fdt_first_property_offset(fdt(), node); p >= 0;
             p = fdt_next_property_offset(fdt(), p)) {
            const char *name = nullptr;
            int len = -1;
            const void *v = fdt_getprop_by_offset(fdt(), p, &name, &len);
            ASSERT_NE(v, nullptr);
            // A lookup by name stops at the first match, so a later property with the same name
            // has nothing to be compared with.
            if (first_of.count(name)) continue;
            first_of[name] = p;
            int len2 = -1;
            // The pointers are compared, not the bytes: both routes must reach the same place in
            // the blob.
            EXPECT_EQ(fdt_getprop(fdt(), node, name, &len2), v) << name;
            EXPECT_EQ(len2, len);
            EXPECT_EQ(fdt_get_property_by_offset(fdt(), p, &len2),
                      fdt_get_property(fdt(), node, name, &len2));
        }
    }
}

TEST_P(CorpusRead, PathsResolveToTheirNodes) {
    // Build each node's path from a counted walk and look it up again.
    std::vector<std::string> stack;
    int depth = 0;
    for (int off = fdt_next_node(fdt(), -1, &depth); off >= 0 && depth > 0;
         off = fdt_next_node(fdt(), off, &depth)) {
        // Drops the names of the branch just left. After a node at depth 3, a node at depth 2 cuts
        // the stack to 1, leaving the root as its parent.
        stack.resize(static_cast<size_t>(depth - 1));
        const char *name = fdt_get_name(fdt(), off, nullptr);
        ASSERT_NE(name, nullptr);
        stack.push_back(name);
        std::string path;
        // Entry 0 is the root's empty name; starting there would put a second slash at the front.
        for (size_t i = 1; i < stack.size(); ++i) path += "/" + stack[i];
        if (path.empty()) path = "/";
        // A path without unit addresses may match an earlier sibling; the
        // full names are unique among siblings in these blobs.
        EXPECT_EQ(fdt_path_offset(fdt(), path.c_str()), off) << path;
    }
}

TEST_P(CorpusRead, AliasesResolveToTheNodesTheirPathsName) {
    const int aliases = fdt_path_offset(fdt(), "/aliases");
    if (aliases < 0) GTEST_SKIP() << "no aliases";
    for (int p = fdt_first_property_offset(fdt(), aliases); p >= 0;
         p = fdt_next_property_offset(fdt(), p)) {
        const char *name;
        int len;
        const char *value = static_cast<const char *>(fdt_getprop_by_offset(fdt(), p, &name, &len));
        ASSERT_NE(value, nullptr);
        // The string comparisons below read up to a NUL, so there must be one within the value's
        // length.
        ASSERT_NE(std::memchr(value, 0, static_cast<size_t>(len)), nullptr);
        EXPECT_STREQ(fdt_get_alias(fdt(), name), value);
        // A path without a leading slash begins with an alias, so the bare name has to lead to the
        // same node as the path it stands for.
        EXPECT_EQ(fdt_path_offset(fdt(), name), fdt_path_offset(fdt(), value)) << name;
    }
}

TEST_P(CorpusRead, ReservationsAreTerminated) {
    const int n = fdt_num_mem_rsv(fdt());
    ASSERT_GE(n, 0);
    uint64_t a, s;
    // The count leaves out the terminator, so index n, one past the last reservation, is still
    // readable and must hold a size of zero.
    EXPECT_EQ(fdt_get_mem_rsv(fdt(), n, &a, &s), 0);
    EXPECT_EQ(s, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRead, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique: two blobs whose names differ only
                             // in punctuation would clash.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
