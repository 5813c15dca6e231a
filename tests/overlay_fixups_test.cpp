// External references through /__fixups__ and the base's symbols
// (stage C), and fragment target resolution.
#include "overlay_support.h"
// After the test headers: they bring the C library declarations first.
#include "overlay/overlay_internal.h"

using namespace ovtest;

namespace {

// The base: /soc/dev has phandle 0x42, /old only a linux,phandle 0x43,
// /bare none. Labels: dev, old, bare, gone (a path not in the base).
N fixup_base(bool with_symbols = true) {
    // The two phandles differ, so a patched cell shows which label it was resolved through: 0x42
    // for dev, 0x43 for old.
    N root{"",
           {},
           {N{"soc", {}, {N{"dev", {{"phandle", cells({0x42})}}, {}}}},
            N{"old", {{"linux,phandle", cells({0x43})}}, {}},
            N{"bare", {}, {}}}};
    // The flag leaves out only this node, so a base built with false still has the same nodes and
    // phandles, and a failed lookup can only come from the absent labels. "unterminated" holds a
    // real path without its closing NUL, unlike "gone", whose string is well formed but leads
    // nowhere.
    if (with_symbols)
        root.kids.push_back(N{"__symbols__",
                              {{"dev", str("/soc/dev")},
                               {"old", str("/old")},
                               {"bare", str("/bare")},
                               {"gone", str("/nowhere")},
                               {"unterminated", raw("/soc/dev")}},
                              {}});
    return root;
}

// The overlay: /f/__overlay__/u has the 8-byte "p" <0x11111111 0x22222222>
// and the 4-byte "q" <0xffffffff>.
Bytes fixup_overlay(std::vector<P> fixups) {
    // The filler cells repeat one byte value each, so a four-byte write at any offset, aligned or
    // not, shows exactly which bytes it replaced.
    return assemble(
        N{"",
          {},
          {N{"f",
             {},
             {N{"__overlay__", {}, {N{"u", {{"p", cells({0x11111111, 0x22222222})},
                                            {"q", cells({0xffffffff})}},
                                       {}}}}}},
           N{"__fixups__", fixups, {}}}});
}

// Builds a fixup value as a string list, each entry followed by its NUL: {"a", "b"} gives the four
// bytes a 0 b 0. An empty string adds a lone NUL, which is how a case makes an empty entry; for a
// value that lacks its last NUL the cases use raw() instead.
Bytes entries(std::initializer_list<std::string> list) {
    Bytes b;
    for (const std::string &e : list) {
        b.insert(b.end(), e.begin(), e.end());
        b.push_back(0);
    }
    return b;
}

// An empty p or q stands for the value fixup_overlay() started with, also in the cases that fail.
// A failing case whose earlier entries were already written must therefore spell out the changed
// value.
struct FixupCase {
    const char *what;
    std::vector<P> fixups;
    int result;
    Bytes p = {}, q = {};  // values afterwards; empty: unchanged
};

TEST(OverlayExternalFixups, Entries) {
    const std::string u = "/f/__overlay__/u";
    // The offset cases sit on the edges. At offset 2 of "p" the bytes 2 to 5 become 00 00 00 42,
    // leaving 11 11 before and 22 22 after. Offset 5 fails as 5 + 4 is more than 8. 4294967292 + 4
    // would wrap to 0 in 32 bits, so it must not pass the length test. 18446744073709551620 is
    // 2^64 + 4 and would look like a valid 4 if the digits were summed in 64 bits. Malformed text
    // gives BADOVERLAY, while a well-formed offset that does not fit gives NOSPACE.
    const FixupCase cases[] = {
        {"two entries, in order", {{"dev", entries({u + ":p:0", u + ":q:0"})}}, 0,
         cells({0x42, 0x22222222}), cells({0x42})},
        {"offset 4 of 8 bytes", {{"dev", entries({u + ":p:4"})}}, 0, cells({0x11111111, 0x42})},
        {"offset 2", {{"dev", entries({u + ":p:2"})}}, 0, Bytes{0x11, 0x11, 0, 0, 0, 0x42, 0x22, 0x22}},
        {"leading zeros", {{"dev", entries({u + ":p:0004"})}}, 0, cells({0x11111111, 0x42})},
        {"linux,phandle of the base node", {{"old", entries({u + ":q:0"})}}, 0, {}, cells({0x43})},
        {"two labels", {{"dev", entries({u + ":p:0"})}, {"old", entries({u + ":p:4"})}}, 0,
         cells({0x42, 0x43})},
        {"no properties", {}, 0},
        {"last entry unterminated", {{"dev", raw(u + ":p:0")}}, -FDT_ERR_BADOVERLAY},
        {"empty entry after the last", {{"dev", entries({u + ":p:0", ""})}}, -FDT_ERR_BADOVERLAY,
         cells({0x42, 0x22222222})},
        {"empty value", {{"dev", Bytes{}}}, -FDT_ERR_BADOVERLAY},
        {"no colon", {{"dev", entries({u})}}, -FDT_ERR_BADOVERLAY},
        {"ends after its first colon", {{"dev", entries({u + ":"})}}, -FDT_ERR_BADOVERLAY},
        {"no second colon", {{"dev", entries({u + ":p"})}}, -FDT_ERR_BADOVERLAY},
        {"empty property name", {{"dev", entries({u + "::0"})}}, -FDT_ERR_BADOVERLAY},
        {"empty offset", {{"dev", entries({u + ":p:"})}}, -FDT_ERR_BADOVERLAY},
        {"trailing letter", {{"dev", entries({u + ":p:4x"})}}, -FDT_ERR_BADOVERLAY},
        {"third colon", {{"dev", entries({u + ":p:0:4"})}}, -FDT_ERR_BADOVERLAY},
        {"leading sign", {{"dev", entries({u + ":p:+4"})}}, -FDT_ERR_BADOVERLAY},
        {"leading space", {{"dev", entries({u + ":p: 4"})}}, -FDT_ERR_BADOVERLAY},
        {"offset beyond 32 bits", {{"dev", entries({u + ":p:4294967296"})}}, -FDT_ERR_BADOVERLAY},
        {"offset of 20 digits", {{"dev", entries({u + ":p:18446744073709551620"})}},
         -FDT_ERR_BADOVERLAY},
        {"offset 4294967292", {{"dev", entries({u + ":p:4294967292"})}}, -FDT_ERR_NOSPACE},
        {"offset 4294967295", {{"dev", entries({u + ":p:04294967295"})}}, -FDT_ERR_NOSPACE},
        {"offset 5 of 8 bytes", {{"dev", entries({u + ":p:5"})}}, -FDT_ERR_NOSPACE},
        {"label the base lacks", {{"nolabel", entries({u + ":p:0"})}}, -FDT_ERR_NOTFOUND},
        {"label path not in the base", {{"gone", entries({u + ":p:0"})}}, -FDT_ERR_NOTFOUND},
        {"base node without phandle", {{"bare", entries({u + ":p:0"})}}, -FDT_ERR_NOTFOUND},
        {"base symbol value unterminated", {{"unterminated", entries({u + ":p:0"})}},
         -FDT_ERR_BADVALUE},
        {"node path not in the overlay", {{"dev", entries({"/f/x:p:0"})}}, -FDT_ERR_BADOVERLAY},
        {"undefined label before a wrong path", {{"nolabel", entries({"/f/x:p:0"})}},
         -FDT_ERR_NOTFOUND},
        {"property the node lacks", {{"dev", entries({u + ":z:0"})}}, -FDT_ERR_NOTFOUND},
        {"bad alias in the node path", {{"dev", entries({"alias/x:p:0"})}}, -FDT_ERR_BADPATH},
    };
    const Bytes base = assemble(fixup_base());
    for (const FixupCase &c : cases) {
        // The patch is done in place, so each case needs a newly assembled overlay; a shared one
        // would carry the values of the case before.
        Bytes o = fixup_overlay(c.fixups);
        const Bytes b = base;
        EXPECT_EQ(fdt_patch_external_refs_(b.data(), o.data()), c.result) << c.what;
        // Both values are checked whatever the result. In "empty entry after the last" the call
        // fails, yet "p" already holds 0x42: entries are applied as they are read and are not
        // rolled back on an error.
        EXPECT_EQ(value(o, u, "p"), c.p.empty() ? cells({0x11111111, 0x22222222}) : c.p) << c.what;
        EXPECT_EQ(value(o, u, "q"), c.q.empty() ? cells({0xffffffff}) : c.q) << c.what;
        // Only the overlay may change at this stage. The call gets the copy b, so a write into the
        // base would show as a difference from the original.
        EXPECT_EQ(b, base) << c.what;
    }
}

TEST(OverlayExternalFixups, BaseWithoutSymbols) {
    const Bytes base = assemble(fixup_base(false));
    const std::string u = "/f/__overlay__/u";
    // The entry is well formed, so the result comes from the label lookup: without /__symbols__ it
    // is the same NOTFOUND as for a label the base lacks.
    Bytes good = fixup_overlay({{"dev", entries({u + ":p:0"})}});
    EXPECT_EQ(fdt_patch_external_refs_(base.data(), good.data()), -FDT_ERR_NOTFOUND);
    // Syntax is checked before any lookup.
    Bytes bad = fixup_overlay({{"dev", entries({u + ":p"})}});
    EXPECT_EQ(fdt_patch_external_refs_(base.data(), bad.data()), -FDT_ERR_BADOVERLAY);
    // With no label to resolve, the missing base symbols do not matter: an empty /__fixups__ and,
    // below, an overlay without that node both succeed.
    Bytes empty = fixup_overlay({});
    EXPECT_EQ(fdt_patch_external_refs_(base.data(), empty.data()), 0);
    Bytes none = assemble(N{"", {}, {N{"a", {}, {}}}});
    EXPECT_EQ(fdt_patch_external_refs_(base.data(), none.data()), 0);
}

// Fragment targets: base /soc/bus has phandle 7; alias "bus" names it.
struct TargetCase {
    const char *what;
    std::vector<P> fragment;
    int result;          // > 0: the offset of this base path (see path)
    // The failing cases leave this field and the next out, so they are null and false; the loop
    // must not use them before it has dealt with a negative result.
    const char *path;    // expected target node, when result is 0
    bool through_path;   // the path slot receives the target-path value
};

TEST(OverlayFragmentTarget, Resolution) {
    // The alias lets a target-path without a leading slash, "bus", resolve to /soc/bus. An unknown
    // name in that position gives BADPATH, whereas an absolute path to a missing node gives
    // NOTFOUND.
    const Bytes base = assemble(
        N{"",
          {},
          {N{"aliases", {{"bus", str("/soc/bus")}}, {}},
           N{"soc", {}, {N{"bus", {{"phandle", cells({7})}}, {}}}}}});
    // A "target" other than 0 decides alone: when it has the wrong size, is 0xffffffff or names no
    // base node, the call fails even though a usable target-path of "/" stands beside it. Only the
    // value 0 counts as absent and lets target-path take over.
    const TargetCase cases[] = {
        {"phandle of a base node", {{"target", cells({7})}}, 0, "/soc/bus", false},
        {"phandle wins over target-path", {{"target", cells({7})}, {"target-path", str("/")}}, 0,
         "/soc/bus", false},
        {"3-byte target", {{"target", Bytes{0, 0, 7}}, {"target-path", str("/")}},
         -FDT_ERR_BADPHANDLE},
        {"target 0xffffffff", {{"target", cells({0xffffffff})}, {"target-path", str("/")}},
         -FDT_ERR_BADPHANDLE},
        {"target 0 falls back to target-path", {{"target", cells({0})}, {"target-path", str("/")}},
         0, "/", true},
        {"target 0 without target-path", {{"target", cells({0})}}, -FDT_ERR_BADOVERLAY},
        {"unknown phandle, target-path ignored", {{"target", cells({9})}, {"target-path", str("/")}},
         -FDT_ERR_NOTFOUND},
        {"target-path only", {{"target-path", str("/soc/bus")}}, 0, "/soc/bus", true},
        {"target-path through an alias", {{"target-path", str("bus")}}, 0, "/soc/bus", true},
        {"target-path absent from the base", {{"target-path", str("/soc/nope")}}, -FDT_ERR_NOTFOUND},
        {"target-path of an unknown alias", {{"target-path", str("nope")}}, -FDT_ERR_BADPATH},
        {"target-path unterminated", {{"target-path", raw("/soc")}}, -FDT_ERR_BADOVERLAY},
        {"target-path empty", {{"target-path", Bytes{}}}, -FDT_ERR_BADOVERLAY},
        {"neither property", {}, -FDT_ERR_BADOVERLAY},
    };
    for (const TargetCase &c : cases) {
        const Bytes o = assemble(N{"", {}, {N{"frag", c.fragment, {N{"__overlay__", {}, {}}}}}});
        const int frag = node(o, "/frag");
        // Starting from a known pointer keeps three outcomes apart: still the sentinel after a
        // failure, null when the phandle was used, and the overlay's own string when target-path
        // was used.
        const char *sentinel = "untouched";
        const char *path = sentinel;
        const int got = fdt_fragment_target_(base.data(), o.data(), frag, &path);
        if (c.result < 0) {
            EXPECT_EQ(got, c.result) << c.what;
            EXPECT_EQ(path, sentinel) << c.what;
            continue;
        }
        // Node offsets depend on how the blob was laid out, so the table names a path and the
        // expected offset is looked up in the base here.
        EXPECT_EQ(got, node(base, c.path)) << c.what;
        if (c.through_path) {
            int len = 0;
            // This compares addresses, not text: the slot must point at the property value inside
            // the overlay blob, so it is of use only while that buffer lives and is not
            // rearranged.
            EXPECT_EQ(path, fdt_getprop(o.data(), frag, "target-path", &len)) << c.what;
        } else {
            EXPECT_EQ(path, nullptr) << c.what;
        }
        // The path slot is optional; passing null must not change which node is found.
        EXPECT_EQ(fdt_fragment_target_(base.data(), o.data(), frag, nullptr), got) << c.what;
    }
}

}  // namespace
