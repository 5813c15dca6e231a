// Phandle renumbering and local references of the overlay (stages A, B).
#include "overlay_support.h"
// After the test headers: they bring the C library declarations first.
#include "overlay/overlay_internal.h"

using namespace ovtest;

namespace {

// A case that leaves the last two fields out gets 0 for both, which skips the check. An expected
// phandle of 0 therefore cannot be tested through this table.
struct BumpCase {
    const char *what;
    std::vector<P> props;  // of node /a
    uint32_t delta;
    int result;
    uint32_t phandle, linux_phandle;  // expected afterwards (0: not checked)
};

TEST(OverlayRenumber, PhandlesOfOneNode) {
    // The highest phandle allowed is 0xfffffffe: 0xfffffff0 + 0xe just reaches it, and + 0xf gives
    // the refused 0xffffffff. That value is refused even when delta 0 would leave it as it is. 2 +
    // 0xffffffff wraps to 1, which looks like a normal phandle, so the overflow has to be noticed
    // separately from the result. A property that is not exactly four bytes long gives BADPHANDLE
    // under either name.
    const BumpCase cases[] = {
        {"both names bumped independently", {{"phandle", cells({5})}, {"linux,phandle", cells({7})}},
         10, 0, 15, 17},
        {"delta 0 keeps the value", {{"phandle", cells({5})}}, 0, 0, 5, 0},
        {"old 0 becomes the delta", {{"phandle", cells({0})}}, 9, 0, 9, 0},
        {"sum 0xfffffffe accepted", {{"phandle", cells({0xfffffff0})}}, 0xe, 0, 0xfffffffe, 0},
        {"sum 0xffffffff refused", {{"phandle", cells({0xfffffff0})}}, 0xf, -FDT_ERR_NOPHANDLES},
        {"0xffffffff with delta 0", {{"phandle", cells({0xffffffff})}}, 0, -FDT_ERR_NOPHANDLES},
        {"wrap-around refused", {{"phandle", cells({2})}}, 0xffffffff, -FDT_ERR_NOPHANDLES},
        {"2-byte phandle", {{"phandle", Bytes{0, 1}}, {"linux,phandle", cells({7})}}, 1,
         -FDT_ERR_BADPHANDLE},
        {"8-byte linux,phandle", {{"linux,phandle", cells({1, 2})}}, 1, -FDT_ERR_BADPHANDLE},
    };
    for (const BumpCase &c : cases) {
        Bytes o = assemble(N{"", {}, {N{"a", c.props, {}}}});
        // Offset 0 is the root node, so the call has to walk down to reach /a.
        EXPECT_EQ(fdt_bump_subtree_phandles_(o.data(), 0, c.delta), c.result) << c.what;
        // For a failing case only the return code is checked; nothing is said about what the
        // overlay holds afterwards.
        if (c.result == 0 && c.phandle) {
            EXPECT_EQ(u32(o, "/a", "phandle"), c.phandle) << c.what;
        }
        if (c.result == 0 && c.linux_phandle) {
            EXPECT_EQ(u32(o, "/a", "linux,phandle"), c.linux_phandle) << c.what;
        }
    }
}

TEST(OverlayRenumber, EveryNodeOfTheTreeIsMoved) {
    Bytes o = assemble(N{"",
                         {{"phandle", cells({1})}},
                         {N{"f", {}, {N{"__overlay__", {}, {N{"x", {{"phandle", cells({2})}}, {}}}}}},
                          N{"deep", {}, {N{"er", {}, {N{"est", {{"phandle", cells({3})}}, {}}}}}},
                          N{"__symbols__", {{"phandle", cells({4})}}, {}}}});
    const Bytes before = o;
    // The old values 1 to 4 differ, so each sum identifies its node, and a node that was skipped
    // or bumped twice would show. The expected 104 in /__symbols__ means the walk makes no
    // exception for nodes with special names.
    ASSERT_EQ(fdt_bump_subtree_phandles_(o.data(), 0, 100), 0);
    EXPECT_EQ(u32(o, "/", "phandle"), 101u);
    EXPECT_EQ(u32(o, "/f/__overlay__/x", "phandle"), 102u);
    EXPECT_EQ(u32(o, "/deep/er/est", "phandle"), 103u);
    EXPECT_EQ(u32(o, "/__symbols__", "phandle"), 104u);
    EXPECT_EQ(o.size(), before.size());

    // The property "x" holds a number that could be a phandle, but nothing marks it as one: it has
    // another name and there is no /__local_fixups__. Both stages must succeed and leave every
    // byte as it was.
    Bytes none = assemble(N{"", {{"x", cells({1})}}, {N{"a", {}, {}}}});
    const Bytes copy = none;
    EXPECT_EQ(fdt_bump_subtree_phandles_(none.data(), 0, 100), 0);
    EXPECT_EQ(fdt_patch_local_refs_(none.data(), 100), 0);
    EXPECT_EQ(none, copy);
}

// The overlay of the local-fixup cases: /f/__overlay__/n carries the
// 8-byte "ref" <1 2>, /n@1 the 4-byte "ref" <3>, and the root "rootref".
N local_overlay(std::vector<N> fixup_kids, std::vector<P> fixup_props = {}) {
    // The kids passed in become the mirror tree below /__local_fixups__, and the properties passed
    // in sit on that node itself, where they stand for properties of the overlay's root.
    return N{"",
             {{"rootref", cells({7})}},
             {N{"f", {}, {N{"__overlay__", {}, {N{"n", {{"ref", cells({1, 2})}}, {}}}}}},
              N{"n@1", {{"ref", cells({3})}}, {}},
              N{"__local_fixups__", fixup_props, fixup_kids}}};
}

// Repeats the path /f/__overlay__/n inside the mirror. The property has the name of the one to
// patch, and its value is not a phandle but a list of big-endian 32-bit byte offsets into it.
N fix_ref(Bytes offsets) {
    return N{"f", {}, {N{"__overlay__", {}, {N{"n", {{"ref", offsets}}, {}}}}}};
}

struct LocalCase {
    const char *what;
    N overlay;
    int result;
    Bytes ref;  // /f/__overlay__/n "ref" afterwards (empty: not checked)
};

TEST(OverlayLocalFixups, Offsets) {
    const uint32_t d = 0x10;
    // With offset 2 the bytes 2 to 5 of <1 2> are 00 01 00 00; adding 0x10 gives 00 01 00 10, so
    // the two cells read back as 1 and 0x00100002. Offset 5 fails because 5 + 4 exceeds 8, and
    // 0xfffffffc must fail too although adding 4 wraps to 0 in 32 bits. An empty offset list is
    // accepted, but only if the property it names exists in the overlay.
    const LocalCase cases[] = {
        {"offset 4 patches the last cell", local_overlay({fix_ref(cells({4}))}), 0, cells({1, 0x12})},
        {"two offsets", local_overlay({fix_ref(cells({0, 4}))}), 0, cells({0x11, 0x12})},
        {"offset 2 patches bytes 2 to 5", local_overlay({fix_ref(cells({2}))}), 0,
         cells({1, 0x00100002})},
        {"offset 5 out of range", local_overlay({fix_ref(cells({5}))}), -FDT_ERR_BADOVERLAY,
         cells({1, 2})},
        {"offset 0xfffffffc out of range", local_overlay({fix_ref(cells({0xfffffffc}))}),
         -FDT_ERR_BADOVERLAY, cells({1, 2})},
        {"6-byte fixup property", local_overlay({fix_ref(Bytes{0, 0, 0, 4, 0, 0})}),
         -FDT_ERR_BADOVERLAY, cells({1, 2})},
        {"empty fixup property", local_overlay({fix_ref(Bytes{})}), 0, cells({1, 2})},
        {"empty fixup naming a missing property",
         local_overlay({N{"f", {}, {N{"__overlay__", {}, {N{"n", {{"nope", Bytes{}}}, {}}}}}}}),
         -FDT_ERR_BADOVERLAY},
        {"fixup child naming a missing node",
         local_overlay({N{"f", {}, {N{"__overlay__", {}, {N{"m", {{"ref", cells({0})}}, {}}}}}}}),
         -FDT_ERR_BADOVERLAY},
        {"no __local_fixups__ at all",
         N{"", {}, {N{"f", {}, {N{"__overlay__", {}, {N{"n", {{"ref", cells({1, 2})}}, {}}}}}}}},
         0, cells({1, 2})},
    };
    for (const LocalCase &c : cases) {
        Bytes o = assemble(c.overlay);
        EXPECT_EQ(fdt_patch_local_refs_(o.data(), d), c.result) << c.what;
        // The two cases that name a missing property or node leave ref empty and check only the
        // code; the other failing cases do assert that "ref" kept its old cells.
        if (!c.ref.empty()) {
            EXPECT_EQ(value(o, "/f/__overlay__/n", "ref"), c.ref) << c.what;
        }
    }
}

TEST(OverlayLocalFixups, MirrorRules) {
    // A bare local-fixup name finds the overlay child with a unit address;
    // a property placed in /__local_fixups__ itself patches the root.
    Bytes o = assemble(local_overlay({N{"n", {{"ref", cells({0})}}, {}}}, {{"rootref", cells({0})}}));
    // Both fixups add 5 at offset 0: 3 becomes 8 in /n@1 and 7 becomes 12 in the root.
    ASSERT_EQ(fdt_patch_local_refs_(o.data(), 5), 0);
    EXPECT_EQ(u32(o, "/n@1", "ref"), 8u);
    EXPECT_EQ(u32(o, "/", "rootref"), 12u);

    // No overflow test on citations: 0xffffffff + 1 becomes 0.
    Bytes w = assemble(N{"",
                         {{"r", cells({0xffffffff})}},
                         {N{"__local_fixups__", {{"r", cells({0})}}, {}}}});
    // This differs from the phandles themselves, where fdt_bump_subtree_phandles_() refuses a sum
    // that wraps.
    ASSERT_EQ(fdt_patch_local_refs_(w.data(), 1), 0);
    EXPECT_EQ(u32(w, "/", "r"), 0u);
}

TEST(OverlayLocalFixups, WalkClimbsBackToTheRightMirror) {
    // After descending a/b/c the walk climbs to a, then to the root: each
    // later fixup node must pair with the overlay node of its own path.
    N overlay{"",
              {},
              {N{"a",
                 {{"r", cells({1})}},
                 {N{"b", {{"r", cells({2})}}, {N{"c", {{"r", cells({3})}}, {}}}},
                  N{"b2", {{"r", cells({4})}}, {}}}},
               N{"d", {{"r", cells({5})}}, {N{"b", {{"r", cells({6})}}, {}}}},
               N{"__local_fixups__",
                 {},
                 {N{"a",
                    {},
                    {N{"b", {}, {N{"c", {{"r", cells({0})}}, {}}}},
                     N{"b2", {{"r", cells({0})}}, {}}}},
                  N{"d", {{"r", cells({0})}}, {N{"b", {{"r", cells({0})}}, {}}}}}}}};
    Bytes o = assemble(overlay);
    ASSERT_EQ(fdt_patch_local_refs_(o.data(), 100), 0);
    // /a and /a/b are only passed through: their mirror nodes hold no property, so 1 and 2 must
    // stay. As "b" occurs under both a and d, a walk that failed to climb back would patch /a/b
    // instead of /d/b.
    EXPECT_EQ(u32(o, "/a", "r"), 1u);
    EXPECT_EQ(u32(o, "/a/b", "r"), 2u);
    EXPECT_EQ(u32(o, "/a/b/c", "r"), 103u);
    EXPECT_EQ(u32(o, "/a/b2", "r"), 104u);
    EXPECT_EQ(u32(o, "/d", "r"), 105u);
    EXPECT_EQ(u32(o, "/d/b", "r"), 106u);
}

TEST(OverlayLocalFixups, DeeplyNestedTreeUsesNoRecursion) {
    // 500 levels: far deeper than any real overlay; the walk is flat.
    constexpr int kDepth = 500;
    // The blob is written token by token with loops, since a nested N literal of this depth could
    // not reasonably be spelled out.
    testblob::Asm a;
    a.begin("");
    for (int i = 0; i < kDepth; ++i) a.begin("n");
    // Properties must come before the subnodes and the end of their node, so this one is added
    // while the innermost "n" is still open.
    a.prop_u32("r", 1);
    for (int i = 0; i < kDepth; ++i) a.end_node();
    a.begin("__local_fixups__");
    // The mirror has to be just as deep, as each of its nodes pairs with the overlay node at the
    // same level.
    for (int i = 0; i < kDepth; ++i) a.begin("n");
    a.prop("r", cells({0}));
    for (int i = 0; i < kDepth; ++i) a.end_node();
    // Closes /__local_fixups__, then the root, then the structure block.
    a.end_node().end_node().end();
    Bytes o = a.build();
    ASSERT_EQ(fdt_patch_local_refs_(o.data(), 41), 0);
    std::string deepest;
    for (int i = 0; i < kDepth; ++i) deepest += "/n";
    // The single citation at the bottom was 1, and 1 + 41 is 42.
    EXPECT_EQ(u32(o, deepest, "r"), 42u);
}

}  // namespace
