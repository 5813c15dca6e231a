// Node names, child lookup with the unit-address rule, paths and aliases.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// /{ aliases{...}; cpus{ cpu@0{ child{} }; cpu@1{}; cpu{}; }; soc{ uart@1000{ child{} } } }
struct Tree {
    // Offsets in `at` are valid for this blob alone: another version or alias list changes the
    // bytes laid down before the nodes.
    Bytes blob;
    // Structure offset of each marked node, keyed by full path. A lookup with operator[] of a path
    // that was never marked inserts 0, which is also the root's offset, so a misspelt key compares
    // against the root instead of failing.
    std::map<std::string, int> at;

    explicit Tree(uint32_t version = 17,
                  std::vector<std::pair<std::string, Bytes>> aliases = {
                      {"serial0", str_bytes("/soc/uart@1000")}}) {
        Asm a(version);
        a.begin("");
        a.begin("aliases");
        for (auto &[n, v] : aliases) a.prop(n, v);
        a.end_node();
        // mark() stores the offset before the chained begin() writes anything, so the value points
        // at the node's own start. Calling it after begin() would record a position inside the
        // node.
        mark(a, "/cpus").begin("cpus");
        mark(a, "/cpus/cpu@0").begin("cpu@0");
        mark(a, "/cpus/cpu@0/child").begin("child").end_node().end_node();
        mark(a, "/cpus/cpu@1").begin("cpu@1").end_node();
        mark(a, "/cpus/cpu").begin("cpu").end_node();
        a.end_node();
        mark(a, "/soc").begin("soc");
        mark(a, "/soc/uart@1000").begin("uart@1000");
        mark(a, "/soc/uart@1000/child").begin("child").end_node();
        a.end_node().end_node();
        a.end_node().end();
        blob = a.build();
    }
    Asm &mark(Asm &a, const std::string &path) {
        at[path] = static_cast<int>(a.offset());
        return a;
    }
};

// The expected names are the same for every version, although formats before 16 store a full path
// in each node and the name has to be taken from behind its last slash.
TEST(GetName, RootPropertiesAndOldVersions) {
    for (uint32_t version : {17u, 16u, 15u, 2u}) {
        Tree t(version);
        int len = -1;
        EXPECT_STREQ(fdt_get_name(t.blob.data(), 0, &len), "") << version;
        EXPECT_EQ(len, 0);
        EXPECT_STREQ(fdt_get_name(t.blob.data(), t.at["/cpus/cpu@0"], &len), "cpu@0") << version;
        EXPECT_EQ(len, 5);
        // Offset 4 is aligned but falls inside the root's begin tag and name, so no node starts
        // there. The null return carries no reason; the negative code arrives through len.
        EXPECT_EQ(fdt_get_name(t.blob.data(), 4, &len), nullptr);
        EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
    }
    // In version 15 a stored name without a slash has no last component to return, so it counts as
    // a damaged structure.
    Asm a(15);
    a.begin_raw("noslash").end_node().end();
    Bytes b = a.build();
    int len;
    EXPECT_EQ(fdt_get_name(b.data(), 0, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADSTRUCTURE);
}

TEST(SubnodeOffset, UnitAddressRule) {
    Tree t;
    const void *fdt = t.blob.data();
    const int cpus = t.at["/cpus"];
    struct Case {
        const char *query;
        int expect;
    };
    const Case cases[] = {
        {"cpu", t.at["/cpus/cpu@0"]},  // first match wins over the later exact "cpu"
        {"cpu@1", t.at["/cpus/cpu@1"]},
        {"cpu@", -FDT_ERR_NOTFOUND},
        {"cp", -FDT_ERR_NOTFOUND},
        {"child", -FDT_ERR_NOTFOUND},  // a grandchild is not a child
    };
    for (const auto &c : cases) EXPECT_EQ(fdt_subnode_offset(fdt, cpus, c.query), c.expect) << c.query;
    // A negative parent offset comes back unchanged, so the error of an earlier lookup can pass
    // straight through a chain of calls.
    EXPECT_EQ(fdt_subnode_offset(fdt, -4, "cpu"), -4);
    // Tags are 4-byte aligned, so offset 2 can't start a node.
    EXPECT_EQ(fdt_subnode_offset(fdt, 2, "cpu"), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_subnode_offset_namelen(fdt, cpus, "cpu", -1), -FDT_ERR_BADPATH);
    // Only the first 5 characters, "cpu@1", take part in the match; "xyz" lies beyond the given
    // length.
    EXPECT_EQ(fdt_subnode_offset_namelen(fdt, cpus, "cpu@1xyz", 5), t.at["/cpus/cpu@1"]);
}

TEST(PathOffset, PathsAndSlashes) {
    for (uint32_t version : {17u, 15u}) {
        Tree t(version);
        const void *fdt = t.blob.data();
        struct Case {
            const char *path;
            int expect;
        };
        // A path without a leading slash starts with an alias: "serial0/child" becomes
        // /soc/uart@1000 plus child. The codes differ by cause: an unknown alias is BADPATH, a
        // missing node NOTFOUND. Repeated and trailing slashes add no component.
        const Case cases[] = {
            {"/", 0},
            {"/cpus/cpu@0/child", t.at["/cpus/cpu@0/child"]},
            {"//cpus///cpu@0//child//", t.at["/cpus/cpu@0/child"]},
            {"/cpus/cpu", t.at["/cpus/cpu@0"]},
            {"/cpus/nothing", -FDT_ERR_NOTFOUND},
            {"/nothing/cpu", -FDT_ERR_NOTFOUND},
            {"serial0", t.at["/soc/uart@1000"]},
            {"serial0/child", t.at["/soc/uart@1000/child"]},
            {"serial0/", t.at["/soc/uart@1000"]},
            {"nosuch/child", -FDT_ERR_BADPATH},
            {"", -FDT_ERR_BADPATH},
        };
        for (const auto &c : cases) EXPECT_EQ(fdt_path_offset(fdt, c.path), c.expect) << c.path;
        // Five characters of "/cpus/cpu@0" are "/cpus", so the lookup stops at the parent.
        EXPECT_EQ(fdt_path_offset_namelen(fdt, "/cpus/cpu@0", 5), t.at["/cpus"]);
        EXPECT_EQ(fdt_path_offset_namelen(fdt, "/cpus", -1), -FDT_ERR_BADPATH);
    }
}

TEST(Aliases, ValuesCyclesAndTermination) {
    Tree t(17, {{"serial0", str_bytes("/soc/uart@1000")},
                {"chain", str_bytes("serial0/child")},
                {"gone", str_bytes("/soc/none")},
                {"loop1", str_bytes("loop2")},
                {"loop2", str_bytes("loop1/x")},
                {"self", str_bytes("self")},
                {"unterminated", Bytes{'/', 's', 'o', 'c'}},
                {"", str_bytes("/cpus")}});
    const void *fdt = t.blob.data();
    EXPECT_STREQ(fdt_get_alias(fdt, "serial0"), "/soc/uart@1000");
    EXPECT_EQ(fdt_get_alias(fdt, "missing"), nullptr);
    // Two expansions: "chain" gives "serial0/child", whose first component is again an alias and
    // gives /soc/uart@1000, then child.
    EXPECT_EQ(fdt_path_offset(fdt, "chain"), t.at["/soc/uart@1000/child"]);
    // The alias itself resolves, only its node is absent, hence NOTFOUND and not BADPATH.
    EXPECT_EQ(fdt_path_offset(fdt, "gone"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_path_offset(fdt, "gone/child"), -FDT_ERR_NOTFOUND);
    // loop1 leads to loop2, which leads back to loop1/x, so the remainder would grow on every
    // round. The expansion has to stop and report BADPATH.
    EXPECT_EQ(fdt_path_offset(fdt, "loop1"), -FDT_ERR_BADPATH);
    EXPECT_EQ(fdt_path_offset(fdt, "self/x"), -FDT_ERR_BADPATH);
    EXPECT_EQ(fdt_path_offset(fdt, "unterminated"), -FDT_ERR_BADPATH);
    EXPECT_EQ(fdt_path_offset(fdt, ""), t.at["/cpus"]);  // an alias with the empty name
}

TEST(Lookup, ProbeFailures) {
    Tree t;
    poke32(t.blob, 0, 0x12345678);
    const void *fdt = t.blob.data();
    int len;
    EXPECT_EQ(fdt_get_name(fdt, 0, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADMAGIC);
    // Given a good header, -4 would be returned as it is. BADMAGIC here shows that the header is
    // checked before the offset.
    EXPECT_EQ(fdt_subnode_offset(fdt, -4, "x"), -FDT_ERR_BADMAGIC);
    EXPECT_EQ(fdt_path_offset(fdt, "/"), -FDT_ERR_BADMAGIC);
    // fdt_get_alias has no len argument, so a bad header and a missing alias look the same to its
    // caller.
    EXPECT_EQ(fdt_get_alias(fdt, "serial0"), nullptr);
}

}  // namespace
