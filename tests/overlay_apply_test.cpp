// Applying overlays: the driver's probes and invalidation, merging
// fragments and publishing symbols.
#include "overlay_support.h"
// After the test headers: they bring the C library declarations first.
#include "overlay/overlay_internal.h"

using namespace ovtest;

namespace {

// A base with /soc (phandle 1) and /soc/bus (phandle 2) holding "a" = 1.
N small_base() {
    // The highest phandle here is 2, so an overlay's own phandles are raised by 2 when it is
    // applied to this base.
    return N{"",
             {{"model", str("m")}},
             {N{"soc",
                {{"phandle", cells({1})}},
                {N{"bus", {{"phandle", cells({2})}, {"a", cells({1})}}, {}}}}}};
}

N fragment(const std::string &name, std::vector<P> target, std::vector<P> props,
           std::vector<N> kids = {}) {
    // The target properties sit on the fragment node itself, while everything to be merged goes
    // into its "__overlay__" child. Pass an empty target to get a fragment that can't be aimed.
    return N{name, std::move(target), {N{"__overlay__", std::move(props), std::move(kids)}}};
}

Bytes overlay_of(std::vector<N> root_kids) { return assemble(N{"", {}, std::move(root_kids)}); }

// Header words to overwrite: (byte offset, new value).
using HeaderEdits = std::vector<std::pair<uint32_t, uint32_t>>;

void edit_header(Bytes &b, const HeaderEdits &edits) {
    // The offsets used below follow the standard header layout: 0 magic, 4 total size, 8 structure
    // offset, 20 version, 24 last compatible version, 36 structure size.
    for (const auto &[at, word] : edits) testblob::poke32(b, at, word);
}

TEST(OverlayApply, ProbeFailuresLeaveBothBlobsUntouched) {
    const Bytes good_base = opened(assemble(small_base()));
    // This overlay applies to good_base without error, so a failure below comes from the header
    // edits alone.
    const Bytes good_overlay = overlay_of({fragment("f", {{"target", cells({2})}}, {{"x", cells({1})}})});
    const HeaderEdits garbage = {{0, 0x12345678}};
    // 0xffffffff is the magic that fdt_overlay_apply leaves in a blob it has used up or
    // invalidated.
    const HeaderEdits consumed = {{0, 0xffffffff}};
    const HeaderEdits old_version = {{20, 1}};
    // Both words are raised. A high version alone can still be readable if the last compatible
    // version is low enough; 99 in word 24 rules that out.
    const HeaderEdits future_version = {{20, 99}, {24, 99}};
    // An unfinished blob that holds no structure yet.
    const HeaderEdits unstarted = {{0, 0x2ff20112}, {36, 0}};
    struct Case {
        const char *what;
        HeaderEdits base, overlay;
        int result;
    } cases[] = {
        {"base magic garbage", garbage, {}, -FDT_ERR_BADMAGIC},
        {"base already consumed", consumed, {}, -FDT_ERR_BADMAGIC},
        {"base version 1", old_version, {}, -FDT_ERR_BADVERSION},
        {"base of a future version", future_version, {}, -FDT_ERR_BADVERSION},
        {"base unfinished without structure", unstarted, {}, -FDT_ERR_BADSTATE},
        {"overlay magic garbage", {}, garbage, -FDT_ERR_BADMAGIC},
        {"overlay already consumed", {}, consumed, -FDT_ERR_BADMAGIC},
        {"overlay of a future version", {}, future_version, -FDT_ERR_BADVERSION},
        {"overlay unfinished without structure", {}, unstarted, -FDT_ERR_BADSTATE},
        {"both bad: the base's code first", old_version, garbage, -FDT_ERR_BADVERSION},
        // Garbage in every word that would bound a walk: the probe alone
        // decides, the base is never walked.
        {"base header garbage", {{0, 0x01020304}, {4, 0xffffffff}, {8, 0xfffffff0}, {36, 0xffffffff}},
         {}, -FDT_ERR_BADMAGIC},
    };
    for (const Case &c : cases) {
        Bytes base = good_base, overlay = good_overlay;
        edit_header(base, c.base);
        edit_header(overlay, c.overlay);
        // The snapshots are taken after the edits, so the comparisons below catch every write by
        // the call, including an invalidated magic. This is what separates a probe failure from a
        // later one, which marks both blobs.
        const Bytes b0 = base, o0 = overlay;
        EXPECT_EQ(fdt_overlay_apply(base.data(), overlay.data()), c.result) << c.what;
        EXPECT_EQ(base, b0) << c.what;
        EXPECT_EQ(overlay, o0) << c.what;
    }
}

TEST(OverlayApply, EmptyOverlayIsConsumedAndBaseKept) {
    Bytes base = opened(assemble(small_base()));
    Bytes overlay = overlay_of({});
    const Bytes b0 = base, o0 = overlay;
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_EQ(base, b0);
    EXPECT_EQ(magic(overlay), 0xffffffffu);
    // The first four bytes are left out because the magic is the one word that changes. With no
    // phandles, fixups or fragments in the overlay, nothing else is rewritten.
    EXPECT_EQ(Bytes(overlay.begin() + 4, overlay.end()), Bytes(o0.begin() + 4, o0.end()));
}

TEST(OverlayApply, MergesByPhandleAndConsumesTheOverlay) {
    Bytes base = opened(assemble(small_base()));
    Bytes overlay = overlay_of(
        {fragment("fragment@0", {{"target", cells({2})}},
                  {{"a", str("a much longer value")}, {"b", cells({5})}},
                  {N{"child", {{"c", str("x")}}, {N{"grand", {{"g", cells({9})}}, {}}}}})});
    // Kept as the unmodified counterpart of the overlay, which the call rewrites in place.
    const Bytes o0 = overlay;
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_EQ(magic(base), FDT_BLOB_MAGIC);
    // The base holds "a" as one 4-byte cell and the new text takes 20 bytes with its NUL, so the
    // merge has to enlarge the property and move what follows it.
    EXPECT_EQ(text(base, "/soc/bus", "a"), "a much longer value");
    EXPECT_EQ(u32(base, "/soc/bus", "b"), 5u);
    EXPECT_EQ(text(base, "/soc/bus/child", "c"), "x");
    EXPECT_EQ(u32(base, "/soc/bus/child/grand", "g"), 9u);
    EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);
    // Consumed: a second application is refused.
    EXPECT_EQ(fdt_overlay_apply(base.data(), overlay.data()), -FDT_ERR_BADMAGIC);
    // The refused second call fails in the probe, and a probe failure leaves the base usable.
    EXPECT_EQ(magic(base), FDT_BLOB_MAGIC);
}

TEST(OverlayApply, MergeRules) {
    // An existing child (also by the unit-address rule) is merged into;
    // new children come first, each inserted at the front: B before A.
    Bytes base = opened(assemble(N{"",
                                   {},
                                   {N{"t",
                                      {{"phandle", cells({3})}, {"keep", cells({1})}},
                                      {N{"old@1", {{"v", cells({1})}}, {}}}}}}));
    // The third root child has a 1-byte "target", which would be an error in a fragment. It has no
    // "__overlay__" child, so it is passed over and its target isn't judged.
    Bytes overlay = overlay_of({fragment("f", {{"target-path", str("/t")}}, {},
                                         {N{"A", {}, {}}, N{"B", {}, {}},
                                          N{"old", {{"v", cells({2})}, {"w", cells({3})}}, {}}}),
                                fragment("g", {{"target", cells({3})}}, {}),  // empty __overlay__
                                N{"not-a-fragment", {{"target", Bytes{1}}}, {}},
                                fragment("h", {{"target-path", str("/t")}}, {{"keep", cells({7})}})});
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    // Three names prove that the overlay's "old" was matched to "old@1" and not added as a fourth
    // child.
    EXPECT_EQ(children(base, "/t"), (std::vector<std::string>{"B", "A", "old@1"}));
    EXPECT_EQ(u32(base, "/t/old@1", "v"), 2u);
    EXPECT_EQ(u32(base, "/t/old@1", "w"), 3u);
    EXPECT_EQ(u32(base, "/t", "keep"), 7u);  // second fragment over the first
    EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);
}

TEST(OverlayApply, GraftClimbsBackToTheRightParent) {
    Bytes base = opened(assemble(N{"", {}, {N{"t", {}, {}}, N{"u", {}, {}}}}));
    // Going from "c" to "b2" the walk climbs two levels and must land in "a"; going from "b2" to
    // "d" it climbs two again and must land in "t". A miscounted climb would put the node under
    // the wrong parent.
    Bytes overlay = overlay_of({fragment(
        "f", {{"target-path", str("/t")}}, {},
        {N{"a", {{"p", cells({1})}}, {N{"b", {}, {N{"c", {{"p", cells({3})}}, {}}}}, N{"b2", {}, {}}}},
         N{"d", {{"p", cells({4})}}, {}}})});
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_EQ(u32(base, "/t/a", "p"), 1u);
    EXPECT_EQ(u32(base, "/t/a/b/c", "p"), 3u);
    EXPECT_GE(node(base, "/t/a/b2"), 0);
    EXPECT_EQ(u32(base, "/t/d", "p"), 4u);
    // "b2" was grafted after "b" and inserted in front of it, hence the reversed order.
    EXPECT_EQ(children(base, "/t/a"), (std::vector<std::string>{"b2", "b"}));
    // "u" directly follows "t" in the base, so a node placed one step too far would show up here.
    EXPECT_EQ(children(base, "/u"), std::vector<std::string>{});
}

TEST(OverlayApply, DeeplyNestedOverlayApplies) {
    // 300 levels: far deeper than real overlays; no stage recurses.
    constexpr int kDepth = 300;
    testblob::Asm a;
    a.begin("").begin("f").prop("target-path", str("/")).begin("__overlay__");
    // Level i, counted from 0, gets phandle i + 1, so the overlay uses 1 to 300.
    for (int i = 0; i < kDepth; ++i) a.begin("n").prop_u32("phandle", uint32_t(i + 1));
    for (int i = 0; i < kDepth; ++i) a.end_node();
    a.end_node().end_node().end_node().end();
    Bytes overlay = a.build();
    // The root's phandle 10 makes the delta 10. The larger second argument gives the buffer room
    // for 300 grafted nodes.
    Bytes base = opened(assemble(N{"", {{"phandle", cells({10})}}, {}}), 64 * 1024);
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    std::string path;
    for (int i = 0; i < kDepth; ++i) path += "/n";
    // The deepest node had phandle 300 and ends with 300 + 10 = 310, which shows that the
    // renumbering also reached the last level.
    EXPECT_EQ(u32(base, path, "phandle"), uint32_t(kDepth + 10));
    EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);
}

// Nodes "n" nested depth levels deep below the current node; each level
// i (1 = outermost) ends, after its nested "n", with a child "leaf"
// holding property name = leaf_value(i). A flat walk climbs back one
// level at every leaf.
template <typename LeafValue>
void emit_comb(testblob::Asm &a, int depth, const std::string &name, LeafValue leaf_value) {
    // All levels are opened first, then closed from the inside out, so i counts down to keep leaf
    // i inside the i-th "n". For depth 2 the order is: n, n, leaf(2), end, leaf(1), end.
    for (int i = 1; i <= depth; ++i) a.begin("n");
    for (int i = depth; i >= 1; --i) {
        a.begin("leaf").prop(name, leaf_value(i)).end_node();
        a.end_node();
    }
}

std::string comb_path(const std::string &top, int level) {
    // A top of "/" is dropped because each level adds its own slash; otherwise the path would
    // begin with "//n". Example: comb_path("/t", 2) gives "/t/n/n/leaf".
    std::string path = top == "/" ? "" : top;
    for (int i = 0; i < level; ++i) path += "/n";
    return path + "/leaf";
}

TEST(OverlayApply, DeepOverlayClimbsBackAtEveryLevel) {
    // Every stage that pairs nodes (B: local fixups with overlay nodes, D:
    // overlay nodes with base nodes) must find the right partner after
    // each climb, however deep.
    for (int depth : {1, 2, 63, 64, 65, 300}) {
        SCOPED_TRACE(depth);
        testblob::Asm a;
        a.begin("").begin("f").prop("target-path", str("/t")).begin("__overlay__");
        // Each leaf holds its own level number, so a value that ends up at the wrong level can be
        // told from the right one.
        emit_comb(a, depth, "r", [](int i) { return cells({uint32_t(i)}); });
        a.end_node().end_node();
        a.begin("__local_fixups__").begin("f").begin("__overlay__");
        // The local fixups repeat the overlay's shape. The value 0 in each leaf is a byte offset:
        // it says that the cell at the start of that leaf's "r" is a phandle and needs the delta.
        emit_comb(a, depth, "r", [](int) { return cells({0}); });
        a.end_node().end_node().end_node();
        const std::string deepest = comb_path("/f/__overlay__", depth);
        // The symbol names the innermost leaf by its path within the overlay; publishing has to
        // swap "/f/__overlay__" for "/t" and keep the long remainder.
        a.begin("__symbols__").prop("deep", str(deepest)).end_node();
        a.end_node().end();
        Bytes overlay = a.build();
        // Phandle 1000 gives a delta well above the largest level number, 300, so an unshifted
        // cell can't be mistaken for a shifted one.
        Bytes base = opened(assemble(N{"", {{"phandle", cells({1000})}}, {N{"t", {}, {}}, N{"u", {}, {}}}}),
                            64 * 1024);
        ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
        ASSERT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);
        // Level 3, for example, must read 1000 + 3 = 1003. A leaf paired wrongly would keep 3 or
        // receive the delta twice.
        for (int i = 1; i <= depth; ++i)
            ASSERT_EQ(u32(base, comb_path("/t", i), "r"), uint32_t(1000 + i)) << "level " << i;
        EXPECT_EQ(children(base, "/u"), std::vector<std::string>{});
        EXPECT_EQ(text(base, "/__symbols__", "deep"), comb_path("/t", depth));
    }
}

struct FailCase {
    const char *what;
    Bytes overlay;
    int result;
    bool merged = false;  // stage D grafted /soc/bus/u before the failure
};

// One fragment aimed at /soc/bus whose __overlay__ node /f/__overlay__/u
// carries the 8-byte "p", with extra root children.
Bytes aimed_overlay(std::vector<N> extra, std::vector<P> target = {{"target", cells({2})}}) {
    // "p" is 8 bytes long, so a 4-byte phandle fits at offsets 0 to 4. The out-of-range cases use
    // 5 and 6, which would end at bytes 9 and 10.
    std::vector<N> kids = {fragment("f", std::move(target), {}, {N{"u", {{"p", cells({0, 0})}}, {}}})};
    // The extra nodes follow the fragment, so "__fixups__" or "__symbols__" stands after the nodes
    // it refers to.
    for (N &n : extra) kids.push_back(std::move(n));
    return overlay_of(std::move(kids));
}

// These overlays all pass the header probe and fail later. From that point on the call works in
// place without undoing anything, so both blobs are marked unusable whatever the stage.
TEST(OverlayApply, StageFailuresInvalidateBothBlobs) {
    const std::string u = "/f/__overlay__/u";
    // Worked numbers: the base's highest phandle is 2, so 0xfffffffd + 2 gives 0xffffffff, which
    // isn't a valid phandle. The fixup offset 4294967300 is 2^32 + 4; cut to 32 bits it would
    // become 4 and fit into "p", so it has to be refused while it is parsed. An offset outside the
    // value has two codes: BADOVERLAY for local fixups, NOSPACE for "__fixups__".
    const FailCase cases[] = {
        // Stage A.
        {"phandle overflow", overlay_of({N{"n", {{"phandle", cells({0xfffffffd})}}, {}}}),
         -FDT_ERR_NOPHANDLES},
        {"2-byte phandle", overlay_of({N{"n", {{"phandle", Bytes{0, 1}}}, {}}}), -FDT_ERR_BADPHANDLE},
        {"8-byte linux,phandle", overlay_of({N{"n", {{"linux,phandle", cells({1, 2})}}, {}}}),
         -FDT_ERR_BADPHANDLE},
        // Stage B.
        {"local fixup names a missing property",
         overlay_of({N{"__local_fixups__", {{"nope", cells({0})}}, {}}}), -FDT_ERR_BADOVERLAY},
        {"6-byte local fixup", aimed_overlay({N{"__local_fixups__", {{"x", Bytes(6, 0)}}, {}}}),
         -FDT_ERR_BADOVERLAY},
        {"local fixup names a missing node",
         aimed_overlay({N{"__local_fixups__", {}, {N{"g", {{"p", cells({0})}}, {}}}}}), -FDT_ERR_BADOVERLAY},
        {"local fixup offset outside the value",
         aimed_overlay({N{"__local_fixups__",
                          {},
                          {N{"f", {}, {N{"__overlay__", {}, {N{"u", {{"p", cells({5})}}, {}}}}}}}}}),
         -FDT_ERR_BADOVERLAY},
        // Stage C.
        {"unresolvable label", overlay_of({N{"__fixups__", {{"lbl", str("/:x:0")}}, {}}}),
         -FDT_ERR_NOTFOUND},
        {"fixup entry without its offset", aimed_overlay({N{"__fixups__", {{"bus", str(u + ":p:")}}, {}}}),
         -FDT_ERR_BADOVERLAY},
        {"fixup entry unterminated", aimed_overlay({N{"__fixups__", {{"bus", raw(u + ":p:0")}}, {}}}),
         -FDT_ERR_BADOVERLAY},
        {"fixup offset beyond 32 bits",
         aimed_overlay({N{"__fixups__", {{"bus", str(u + ":p:4294967300")}}, {}}}), -FDT_ERR_BADOVERLAY},
        {"fixup offset outside the value", aimed_overlay({N{"__fixups__", {{"bus", str(u + ":p:6")}}, {}}}),
         -FDT_ERR_NOSPACE},
        {"fixup names a missing property", aimed_overlay({N{"__fixups__", {{"bus", str(u + ":q:0")}}, {}}}),
         -FDT_ERR_NOTFOUND},
        {"fixup names a missing node", aimed_overlay({N{"__fixups__", {{"bus", str("/g:p:0")}}, {}}}),
         -FDT_ERR_BADOVERLAY},
        {"base label without a NUL", aimed_overlay({N{"__fixups__", {{"raw", str(u + ":p:0")}}, {}}}),
         -FDT_ERR_BADVALUE},
        // Stage D.
        {"3-byte target", overlay_of({fragment("f", {{"target", Bytes{0, 0, 2}}}, {{"x", cells({1})}})}),
         -FDT_ERR_BADPHANDLE},
        {"target 0xffffffff", aimed_overlay({}, {{"target", cells({0xffffffff})}}), -FDT_ERR_BADPHANDLE},
        {"unknown target phandle", overlay_of({fragment("f", {{"target", cells({77})}}, {})}),
         -FDT_ERR_NOTFOUND},
        {"fragment without target", overlay_of({fragment("f", {}, {})}), -FDT_ERR_BADOVERLAY},
        {"target 0 without target-path", aimed_overlay({}, {{"target", cells({0})}}), -FDT_ERR_BADOVERLAY},
        {"target-path without a NUL", aimed_overlay({}, {{"target-path", raw("/soc")}}), -FDT_ERR_BADOVERLAY},
        {"target-path absent from the base", aimed_overlay({}, {{"target-path", str("/soc/nope")}}),
         -FDT_ERR_NOTFOUND},
        {"target-path of an unknown alias", aimed_overlay({}, {{"target-path", str("nope")}}),
         -FDT_ERR_BADPATH},
        // Stage E.
        {"bad symbol", overlay_of({N{"__symbols__", {{"s", str("nope")}}, {}}}), -FDT_ERR_BADVALUE},
        {"symbol without a NUL", aimed_overlay({N{"__symbols__", {{"s", raw("/f/__overlay__/u")}}, {}}}),
         -FDT_ERR_BADVALUE, true},
        {"symbol outside __overlay__", aimed_overlay({N{"__symbols__", {{"s", str("/f/u")}}, {}}}),
         -FDT_ERR_BADOVERLAY, true},
        {"symbol of an unknown fragment",
         aimed_overlay({N{"__symbols__", {{"s", str("/g/__overlay__/u")}}, {}}}), -FDT_ERR_BADOVERLAY,
         true},
    };
    // The base of every case: small_base with labels "bus" (/soc/bus) and
    // "raw" (a value without its NUL).
    N root = small_base();
    // Stage C looks up fixup labels in the base's "__symbols__". "bus" lets the cases get past
    // that lookup to the fault they are about, while "raw" is itself the fault.
    root.kids.push_back(N{"__symbols__", {{"bus", str("/soc/bus")}, {"raw", raw("/soc/bus")}}, {}});
    const Bytes pristine = opened(assemble(root));
    for (const FailCase &c : cases) {
        // Each case needs fresh copies because the call writes into both buffers.
        Bytes base = pristine;
        Bytes overlay = c.overlay;
        EXPECT_EQ(fdt_overlay_apply(base.data(), overlay.data()), c.result) << c.what;
        EXPECT_EQ(magic(base), 0xffffffffu) << c.what;
        EXPECT_EQ(magic(overlay), 0xffffffffu) << c.what;
        // Only the three symbol cases that also carry a fragment get this far: they fail in stage
        // E, after the merge. "bad symbol" has no fragment, so its base stays as it was.
        // revalidated() supplies a readable blob, since lookups refuse the invalidated magic.
        if (c.merged) {
            // What was merged stays in the buffer.
            EXPECT_EQ(value(revalidated(base), "/soc/bus/u", "p"), cells({0, 0})) << c.what;
        } else {
            // Nothing merged: the invalidation is the base's only change.
            EXPECT_EQ(revalidated(base), pristine) << c.what;
        }
        // The invalidated base is refused by ordinary lookups too, so a half-merged tree can't be
        // used by mistake when the result code is ignored.
        EXPECT_EQ(fdt_path_offset(base.data(), "/soc"), -FDT_ERR_BADMAGIC) << c.what;
    }
}

TEST(OverlayApply, FailureInSecondFragmentKeepsFirstMergeInTheBuffer) {
    Bytes base = opened(assemble(small_base()));
    // Fragments are merged in order and each target is looked up when its turn comes. "f1" has
    // therefore already changed /soc when "f2" turns out to have no target.
    Bytes overlay = overlay_of({fragment("f1", {{"target", cells({1})}}, {{"first", cells({1})}}),
                                fragment("f2", {{"target-path", str("/missing")}}, {{"x", cells({1})}})});
    EXPECT_EQ(fdt_overlay_apply(base.data(), overlay.data()), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(magic(base), 0xffffffffu);
    EXPECT_EQ(magic(overlay), 0xffffffffu);
    EXPECT_EQ(fdt_path_offset(base.data(), "/soc"), -FDT_ERR_BADMAGIC);
    const Bytes readable = revalidated(base);
    // The value from "f1" is still there, which confirms that a failure isn't rolled back. A
    // caller who needs the old base must keep a copy.
    EXPECT_EQ(u32(readable, "/soc", "first"), 1u);
}

TEST(OverlayApply, BaseWithoutRoomOrNotEditable) {
    const Bytes overlay0 =
        overlay_of({fragment("f", {{"target", cells({2})}}, {{"big", Bytes(256, 7)}})});
    // The 256-byte property can't fit into a base opened with only 64 here, so the merge runs out
    // of space after the probe has passed.
    Bytes tight = opened(assemble(small_base()), 64);
    Bytes overlay = overlay0;
    EXPECT_EQ(fdt_overlay_apply(tight.data(), overlay.data()), -FDT_ERR_NOSPACE);
    EXPECT_EQ(magic(tight), 0xffffffffu);
    EXPECT_EQ(magic(overlay), 0xffffffffu);

    // A version-16 blob reads fine but is not open for editing.
    Bytes old = assemble(small_base(), 16);
    // The first call has used up the overlay. Without a fresh copy this one would stop at the
    // overlay's magic and never reach the version check.
    overlay = overlay0;
    EXPECT_EQ(fdt_overlay_apply(old.data(), overlay.data()), -FDT_ERR_BADVERSION);
    // Version 16 passes the read probe, so the refusal comes at a later step and invalidates both
    // blobs, unlike the version errors of the probe test.
    EXPECT_EQ(magic(old), 0xffffffffu);
    EXPECT_EQ(magic(overlay), 0xffffffffu);
}

TEST(OverlayApply, PhandleDelta) {
    // A base without phandles: delta 0, the overlay's phandles kept.
    Bytes plain = opened(assemble(N{"", {}, {N{"t", {}, {}}}}));
    // The overlay's phandle 1 becomes 1 + 0 = 1.
    Bytes overlay = overlay_of({fragment("f", {{"target-path", str("/t")}}, {},
                                         {N{"n", {{"phandle", cells({1})}}, {}}})});
    ASSERT_EQ(fdt_overlay_apply(plain.data(), overlay.data()), 0);
    EXPECT_EQ(u32(plain, "/t/n", "phandle"), 1u);

    // A base whose header passes but whose walk fails: delta 0xffffffff.
    testblob::Asm a;
    // 0x77 isn't a structure tag, so a walk over the base breaks off right after the root's
    // phandle property.
    a.begin("").prop_u32("phandle", 1).word(0x77).end_node().end();
    Bytes broken = opened(a.build());
    overlay = overlay_of({N{"n", {{"phandle", cells({1})}}, {}}});
    // Adding 0xffffffff to the overlay's phandle 1 overflows 32 bits, so the failed walk surfaces
    // as NOPHANDLES and not as a structure error.
    EXPECT_EQ(fdt_overlay_apply(broken.data(), overlay.data()), -FDT_ERR_NOPHANDLES);
    EXPECT_EQ(magic(broken), 0xffffffffu);
}

// Symbols: base /soc/bus (phandle 2) with alias "bus"; the base's
// __symbols__ stands before /late (phandle 3), so a "target" symbol
// aimed at /late must be resolved again after the value is reserved.
N symbol_base(bool with_symbols) {
    // Both aliases lead to the same node and differ only in the length of their names, which
    // decides the published path in two of the cases below.
    N root{"",
           {},
           {N{"aliases", {{"bus", str("/soc/bus")}, {"b", str("/soc/bus")}}, {}},
            N{"soc", {{"phandle", cells({1})}}, {N{"bus", {{"phandle", cells({2})}}, {}}}}}};
    // The position matters: pushed before "late", this node makes the offset of /late move as soon
    // as a symbol value is inserted.
    if (with_symbols) root.kids.push_back(N{"__symbols__", {{"mine", str("/soc")}}, {}});
    root.kids.push_back(N{"late", {{"phandle", cells({3})}}, {}});
    return root;
}

struct SymbolCase {
    const char *what;
    std::vector<P> target;
    Bytes symbol;  // value of overlay label "led"
    // If this isn't 0, `published` stays null and must not be read.
    int result;
    const char *published = nullptr;  // the base's /__symbols__ "led" afterwards
};

TEST(OverlayPublishSymbols, Values) {
    // The published value is the fragment's target path followed by what comes after
    // "/__overlay__" in the symbol: "/soc" and "/led" give "/soc/led". A root target adds nothing,
    // so the result is "/led" and not "//led". In the inner NUL case the length 21 is given
    // explicitly, because a string built from the literal alone would end at the NUL.
    const SymbolCase cases[] = {
        {"target-path", {{"target-path", str("/soc")}}, str("/frag/__overlay__/led"), 0, "/soc/led"},
        {"target by phandle", {{"target", cells({2})}}, str("/frag/__overlay__/led"), 0,
         "/soc/bus/led"},
        {"target after the symbols node", {{"target", cells({3})}}, str("/frag/__overlay__/led"), 0,
         "/late/led"},
        {"root by path", {{"target-path", str("/")}}, str("/frag/__overlay__/led"), 0, "/led"},
        {"root by phandle", {{"target", cells({10})}}, str("/frag/__overlay__/led"), 0, "/led"},
        {"empty remainder", {{"target-path", str("/soc")}}, str("/frag/__overlay__/"), 0, "/soc/"},
        {"alias path kept as written", {{"target-path", str("bus")}}, str("/frag/__overlay__/led"), 0,
         "bus/led"},
        {"one-character alias gives the resolved path", {{"target-path", str("b")}},
         str("/frag/__overlay__/led"), 0, "/soc/bus/led"},
        {"nested remainder", {{"target", cells({1})}}, str("/frag/__overlay__/a/b"), 0, "/soc/a/b"},
        {"no __overlay__ part", {{"target-path", str("/soc")}}, str("/frag/__overlay__"),
         -FDT_ERR_BADOVERLAY},
        {"other part", {{"target-path", str("/soc")}}, str("/frag/other/led"), -FDT_ERR_BADOVERLAY},
        {"only a slash", {{"target-path", str("/soc")}}, str("/"), -FDT_ERR_BADOVERLAY},
        {"no leading slash", {{"target-path", str("/soc")}}, str("frag/__overlay__/led"),
         -FDT_ERR_BADVALUE},
        {"inner NUL", {{"target-path", str("/soc")}}, raw(std::string("/frag/__overlay__/l\0d", 21) + '\0'),
         -FDT_ERR_BADVALUE},
        {"unterminated", {{"target-path", str("/soc")}}, raw("/frag/__overlay__/led"),
         -FDT_ERR_BADVALUE},
        {"empty", {{"target-path", str("/soc")}}, Bytes{}, -FDT_ERR_BADVALUE},
        {"unknown fragment", {{"target-path", str("/soc")}}, str("/nope/__overlay__/led"),
         -FDT_ERR_BADOVERLAY},
        {"fragment without __overlay__", {{"target-path", str("/soc")}}, str("/__symbols__/__overlay__/x"),
         -FDT_ERR_BADOVERLAY},
    };
    // Every case runs against a base that has "__symbols__" and one that doesn't, so the label is
    // once added to an existing node and once to a node the call has to create.
    for (bool with_symbols : {true, false}) {
        for (const SymbolCase &c : cases) {
            N root = symbol_base(with_symbols);
            // The root gets a phandle so that a case can aim at it by number. The overlay has no
            // local fixups, so its "target" cells aren't shifted and name base phandles as
            // written.
            root.props.push_back({"phandle", cells({10})});
            Bytes base = opened(assemble(root));
            Bytes overlay = overlay_of({fragment("frag", c.target, {}),
                                        N{"__symbols__", {{"led", c.symbol}}, {}}});
            EXPECT_EQ(fdt_overlay_apply(base.data(), overlay.data()), c.result) << c.what;
            // After a failure the base is invalidated, so the lookups below would fail as well.
            if (c.result) continue;
            // Whole values are compared, so the terminating NUL is checked along with the text.
            EXPECT_EQ(value(base, "/__symbols__", "led"), str(c.published)) << c.what;
            if (with_symbols) {
                // Publishing a new label must leave the base's own labels alone.
                EXPECT_EQ(text(base, "/__symbols__", "mine"), "/soc") << c.what;
            }
            EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0) << c.what;
        }
    }
}

TEST(OverlayPublishSymbols, NodeCreationAndReplacement) {
    // No overlay __symbols__: the base gains none.
    Bytes base = opened(assemble(symbol_base(false)));
    Bytes overlay = overlay_of({fragment("frag", {{"target", cells({2})}}, {})});
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    // The fragment alone was merged; the node is created only on behalf of an overlay that has
    // "__symbols__".
    EXPECT_EQ(node(base, "/__symbols__"), -FDT_ERR_NOTFOUND);

    // An empty overlay __symbols__: the base gains an empty one.
    base = opened(assemble(symbol_base(false)));
    overlay = overlay_of({N{"__symbols__", {}, {}}});
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_GE(node(base, "/__symbols__"), 0);
    // NOTFOUND for the first property means that the node exists but is empty.
    EXPECT_EQ(fdt_first_property_offset(base.data(), node(base, "/__symbols__")), -FDT_ERR_NOTFOUND);

    // A label the base already has is replaced.
    base = opened(assemble(symbol_base(true)));
    // The label "mine" is in both trees. The base has "/soc"; the overlay's value translates to
    // "/soc/bus" plus "/x".
    overlay = overlay_of({fragment("frag", {{"target", cells({2})}}, {}, {N{"x", {}, {}}}),
                          N{"__symbols__", {{"mine", str("/frag/__overlay__/x")}}, {}}});
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_EQ(text(base, "/__symbols__", "mine"), "/soc/bus/x");
    // Following the published path finds the grafted node, so label and merged tree agree.
    EXPECT_GE(node(base, text(base, "/__symbols__", "mine")), 0);
}

TEST(OverlayPublishSymbols, NodePathLength) {
    const Bytes base = assemble(symbol_base(true));
    // The length leaves out the terminating NUL. The root counts 1 for "/"; below it each level
    // adds a slash and its name, so /soc/bus is 4 + 4 = 8.
    EXPECT_EQ(fdt_node_path_len_(base.data(), 0), 1);
    EXPECT_EQ(fdt_node_path_len_(base.data(), node(base, "/soc")), 4);
    EXPECT_EQ(fdt_node_path_len_(base.data(), node(base, "/soc/bus")), 8);
    Bytes bad = base;
    testblob::poke32(bad, 0, 0);
    // Errors come back as negative numbers, so a caller must check the sign before using the
    // result as a size.
    EXPECT_EQ(fdt_node_path_len_(bad.data(), 0), -FDT_ERR_BADMAGIC);
}

}  // namespace
