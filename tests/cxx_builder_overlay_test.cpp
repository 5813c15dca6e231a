// The C++ Builder over the sequential writer, and overlays applied to a
// Tree as transactions: on every failure the tree is byte-identical to
// before and the caller's overlay bytes are untouched.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
using testblob::Bytes;

namespace {

// Checks the Builder by reading its finished bytes back through Blob, and overlays by applying
// them to a Tree. Small builders supply the bases and simple overlays, while a panel overlay from
// the corpus supplies a real one, sometimes with a fixup spoiled. The overlay fixture keeps a
// snapshot of the tree's bytes and generation, and expect_refused compares against it after a
// failure. A test that replaces or packs the tree must therefore take the snapshot again before it
// expects a refusal.
std::span<const std::byte> span_of(const Bytes &b) { return fdt::as_bytes_of(b); }
std::vector<std::byte> copy_of(std::span<const std::byte> s) { return {s.begin(), s.end()}; }

// What a reader sees: every path, property name and value, in order.
std::vector<std::pair<std::string, std::vector<std::byte>>> contents(const fdt::Blob &blob) {
    // Entries look like "/chosen:flag". A node without properties leaves no entry, so its presence
    // alone is not compared.
    std::vector<std::pair<std::string, std::vector<std::byte>>> out;
    for (const auto &n : blob.nodes_with_paths())
        for (fdt::Property p : n.node.properties())
            out.emplace_back(std::string(n.path) + ":" + std::string(p.name()), copy_of(p.bytes()));
    return out;
}

// ---- Builder ---------------------------------------------------------------

TEST(CxxBuilder, BuildsWhatItIsToldWithTypedProperties) {
    fdt::Builder b;
    // Reservations have to come before the first node; the misuse test below shows the error for
    // the other order.
    b.reserve(0x1000, 0x200).reserve(0x80000000u, 0x10000);
    {
        // The node stays open for as long as this object lives, so the braces decide the nesting:
        // memory is closed before chosen begins, and the root before finish_bytes is called. The
        // form that takes a function closes its node when the function returns.
        auto root = b.node("");
        b.string("model", "acme board").strings("compatible", {"acme,board", "acme,soc"});
        b.u32("#address-cells", 1).u32("#size-cells", 1);
        {
            auto memory = b.node("memory@40000000");
            b.string("device_type", "memory").cells("reg", {0x40000000u, 0x20000000u});
        }
        b.node("chosen", [](fdt::Builder &c) {
            c.string("bootargs", "console=ttyS0").u64("linux,initrd-start", 0x1'2345'6789ull).empty("flag");
            const Bytes raw = {1, 2, 3};
            c.bytes("raw", span_of(raw));
        });
    }
    const std::vector<std::byte> bytes = b.finish_bytes().value();
    const fdt::Blob blob = fdt::Blob::open(bytes).value();
    EXPECT_EQ(bytes.size(), blob.total_size());
    EXPECT_EQ(blob.root().string("model").value(), "acme board");
    EXPECT_TRUE(blob.root().is_compatible("acme,soc"));
    // The two cells make one entry because the root sets one address cell and one size cell; with
    // other counts the same bytes would be split differently.
    EXPECT_EQ(blob.find("/memory@40000000").value().reg().value(),
              (std::vector<fdt::RegEntry>{{0x40000000u, 0x20000000u}}));
    const fdt::Node chosen = blob.find("/chosen").value();
    EXPECT_EQ(chosen.u64("linux,initrd-start").value(), 0x1'2345'6789ull);
    EXPECT_TRUE(chosen.property("flag").value().empty());
    EXPECT_EQ(chosen.property("raw").value().size(), 3u);
    const auto r = blob.reservations();
    EXPECT_EQ(std::vector<fdt::Reservation>(r.begin(), r.end()),
              (std::vector<fdt::Reservation>{{0x1000, 0x200}, {0x80000000u, 0x10000}}));
    std::vector<std::string> paths;
    for (const auto &n : blob.nodes_with_paths()) paths.emplace_back(n.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/memory@40000000", "/chosen"}));
}

TEST(CxxBuilder, GrowsFromATinyBuffer) {
    // Starting from one byte forces the buffer to grow while nodes are open, so whatever the
    // writer remembers about its position must survive the growth.
    fdt::Builder b(1);
    b.node("", [](fdt::Builder &r) {
        for (int i = 0; i < 200; ++i)
            r.node("n@" + std::to_string(i), [i](fdt::Builder &n) {
                n.u32("index", static_cast<uint32_t>(i)).string("label", "node number " + std::to_string(i));
            });
    });
    fdt::Tree t = b.finish_tree().value();
    // The 200 children and the root.
    EXPECT_EQ(std::ranges::distance(t.blob().nodes()), 201);
    EXPECT_EQ(t.blob().find("/n@199").value().u32("index").value(), 199u);
    ASSERT_TRUE(t.set_u32("/n@5", "edited", 1));  // a finished tree is editable
}

TEST(CxxBuilder, MisuseIsReportedAtFinish) {
    struct Case {
        const char *what;
        std::function<void(fdt::Builder &)> steps;
        fdt::errc expected;
    };
    // The steps return no error themselves; the builder remembers it until the finish. The length
    // 3 is given for "a\0b" because a view made from the literal alone would end at the NUL and be
    // the acceptable string "a".
    const std::vector<Case> cases = {
        {"no node at all", [](fdt::Builder &) {}, fdt::errc::badstate},
        {"reservation after a node",
         [](fdt::Builder &b) { b.node("", [](fdt::Builder &r) { r.reserve(1, 2); }); }, fdt::errc::badstate},
        {"string with a NUL",
         [](fdt::Builder &b) { b.node("", [](fdt::Builder &r) { r.string("s", std::string_view("a\0b", 3)); }); },
         fdt::errc::badvalue},
    };
    for (const Case &c : cases) {
        fdt::Builder b;
        c.steps(b);
        EXPECT_EQ(b.finish_bytes().error(), c.expected) << c.what;
    }
    fdt::Builder open;
    {
        auto root = open.node("");
        // root is still in scope here, so its node has not been closed and the tree is incomplete.
        EXPECT_EQ(open.finish_bytes().error(), fdt::errc::badstate);
    }
    // Once the bytes are handed out, the builder refuses more work.
    fdt::Builder done;
    done.node("", [](fdt::Builder &) {});
    ASSERT_TRUE(done.finish_bytes());
    done.u32("late", 1);
    EXPECT_EQ(done.error(), fdt::errc::badstate);
    EXPECT_EQ(done.finish_bytes().error(), fdt::errc::badstate);
}

// ---- Overlays ------------------------------------------------------------------

// The base the corpus panel overlay needs: the labels its fixups name
// ("backlight", "lvds0"), nodes carrying phandles, and the LVDS encoder's
// port@1 for the merge to land in.
std::vector<std::byte> panel_base(bool with_backlight_label = true) {
    fdt::Builder b;
    b.node("", [&](fdt::Builder &root) {
        root.string("model", "salvator base");
        root.node("backlight", [](fdt::Builder &n) { n.string("compatible", "pwm-backlight").u32("phandle", 5); });
        root.node("soc", [](fdt::Builder &soc) {
            soc.node("lvds@feb90000", [](fdt::Builder &lvds) {
                lvds.string("status", "disabled").u32("phandle", 6);
                lvds.node("ports", [](fdt::Builder &ports) {
                    ports.node("port@0", [](fdt::Builder &p) {
                        p.node("endpoint", [](fdt::Builder &e) { e.u32("phandle", 7); });
                    });
                    ports.node("port@1", [](fdt::Builder &p) { p.u32("reg", 1); });
                });
            });
        });
        root.node("__symbols__", [&](fdt::Builder &s) {
            // Without the label the backlight node and its phandle are still there; only the name
            // the overlay's fixup looks up is missing.
            if (with_backlight_label) s.string("backlight", "/backlight");
            s.string("lvds0", "/soc/lvds@feb90000");
        });
    });
    return b.finish_bytes().value();
}

// A one-fragment overlay that adds a property to the root.
std::vector<std::byte> root_overlay(const char *property) {
    fdt::Builder b;
    b.node("", [&](fdt::Builder &root) {
        root.node("fragment@0", [&](fdt::Builder &f) {
            // Naming the target by path means this overlay needs neither fixups nor symbols in the
            // base.
            f.string("target-path", "/");
            f.node("__overlay__", [&](fdt::Builder &o) { o.string(property, "yes"); });
        });
    });
    return b.finish_bytes().value();
}

// The panel overlay with one fixup entry replaced.
std::vector<std::byte> panel_with_fixup(const char *label, const char *entry) {
    fdt::Tree t = fdt::Tree::from_bytes(span_of(testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"))).value();
    // An entry has the form path:property:offset and says where in the overlay the label's phandle
    // is to be written. The label's whole value is replaced, along with any other entries it held.
    // The check is an EXPECT because the fatal ASSERT form cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(t.set_string("/__fixups__", label, entry));
    return t.packed_bytes();
}

// Each test gets a fresh base and its own copy of the panel overlay; before and generation
// describe the tree as SetUp left it and do not follow later changes.
class CxxOverlay : public ::testing::Test {
  protected:
    void SetUp() override {
        panel = testblob::corpus_blob("salvator-panel-aa104xd12.dtbo");
        tree = fdt::Tree::from_bytes(panel_base()).value();
        before = copy_of(tree.bytes());
        generation = tree.generation();
    }
    // The failure, and the tree and the overlays exactly as before.
    void expect_refused(const fdt::Result<void, fdt::OverlayError> &r, size_t index, fdt::errc code) {
        // Guards the reads of r.error() below. A failure here leaves only this helper, and the
        // calling test goes on.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().index, index);
        EXPECT_EQ(r.error().code, code) << r.error().message();
        EXPECT_TRUE(std::ranges::equal(tree.bytes(), before));
        // Handles are judged by the generation, so a refusal that raised it would make them stale
        // although the bytes are the same.
        EXPECT_EQ(tree.generation(), generation);
        EXPECT_EQ(panel, testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"));
    }
    Bytes panel;
    fdt::Tree tree = fdt::Tree::empty();
    std::vector<std::byte> before;
    uint64_t generation = 0;
};

TEST_F(CxxOverlay, PanelOverlayAppliesAsTheCCallDoes) {
    ASSERT_TRUE(tree.apply_overlay(span_of(panel)));
    EXPECT_EQ(panel, testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"));  // the caller's copy untouched
    const fdt::Blob blob = tree.blob();
    EXPECT_EQ(blob.find("/soc/lvds@feb90000").value().string("status").value(), "okay");
    EXPECT_EQ(blob.find("/panel").value().u32("width-mm").value(), 210u);
    const uint32_t backlight = blob.find("/panel").value().u32("backlight").value();
    // Following the number back to a path proves that the fixup was resolved, without relying on
    // which phandle the base uses.
    EXPECT_EQ(blob.by_phandle(backlight).value().path().value(), "/backlight");
    EXPECT_GT(tree.generation(), generation);

    // The same application through the C interface on a roomy copy.
    std::vector<std::byte> base(before.size() + 65536);
    // Copies the blob and makes totalsize the size of the larger buffer, which is where the apply
    // finds its room; the C call cannot enlarge the buffer itself.
    ASSERT_EQ(fdt_open_into(before.data(), base.data(), static_cast<int>(base.size())), 0);
    // The C apply modifies the overlay it is given, so it gets a copy.
    Bytes consumed = panel;
    ASSERT_EQ(fdt_overlay_apply(base.data(), consumed.data()), 0);
    ASSERT_EQ(fdt_pack(base.data()), 0);
    // Packing shrinks the blob but not the vector. The word at byte 4 is the new totalsize, and
    // cutting to it lets the two results be compared byte for byte.
    base.resize(fdt_load_be32(base.data() + 4));
    EXPECT_EQ(tree.packed_bytes(), base);
}

TEST_F(CxxOverlay, APackedTreeGrowsAndRetriesFromTheSavedCopy) {
    // Packing removes the spare room, so the overlay cannot fit at the first attempt.
    ASSERT_TRUE(tree.pack());
    const size_t packed = tree.bytes().size();
    fdt::Tree roomy = fdt::Tree::from_bytes(tree.packed_bytes()).value();
    ASSERT_TRUE(roomy.set_bytes("/", "pad", std::vector<std::byte>(100000)));  // grow well beyond need
    // The property was only a means of enlarging the buffer; with it gone, both trees have the
    // same contents and differ in free room.
    ASSERT_TRUE(roomy.remove_property("/", "pad"));
    ASSERT_TRUE(tree.apply_overlay(span_of(panel)));
    ASSERT_TRUE(roomy.apply_overlay(span_of(panel)));
    // The buffers differ in size, so the trees are compared by what a reader sees, not by their
    // bytes.
    EXPECT_EQ(contents(tree.blob()), contents(roomy.blob()));
    EXPECT_GE(tree.bytes().size(), 2 * packed);  // the first try ran out of room
    const auto b = tree.bytes();
    EXPECT_EQ(fdt_check_full(b.data(), static_cast<uint32_t>(b.size())), 0);
}

TEST_F(CxxOverlay, AMissingLabelChangesNothing) {
    tree = fdt::Tree::from_bytes(panel_base(false)).value();
    // The tree has just been replaced, so the snapshot from SetUp describes another one and must
    // be retaken.
    before = copy_of(tree.bytes());
    generation = tree.generation();
    expect_refused(tree.apply_overlay(span_of(panel)), 0, fdt::errc::notfound);
}

TEST_F(CxxOverlay, ABadFixupChangesNothing) {
    // The offset must be a number to its last character; "4x" is refused, not read as 4.
    const auto bad_offset = panel_with_fixup("lvds0", "/fragment@2:target:4x");
    expect_refused(tree.apply_overlay(bad_offset), 0, fdt::errc::badoverlay);
    // The path in a fixup is looked up in the overlay, so a node missing there makes the overlay
    // malformed, unlike a label missing from the base, which gives notfound.
    const auto no_such_node = panel_with_fixup("backlight", "/fragment@9/__overlay__:backlight:0");
    expect_refused(tree.apply_overlay(no_such_node), 0, fdt::errc::badoverlay);
}

TEST_F(CxxOverlay, AFixupOutsideItsPropertyIsAMalformedOverlayNotAMemoryHunt) {
    // The C apply answers such a fixup with "no room", however large the base.
    const auto outside = panel_with_fixup("lvds0", "/fragment@2:target:4000");
    // Retrying with ever larger buffers would show up as peak memory. ru_maxrss is the highest
    // value since the process began, in KiB on Linux, so the bound below is 64 MiB and the
    // difference grows only when this call sets a new peak.
    rusage before_use{};
    ::getrusage(RUSAGE_SELF, &before_use);
    expect_refused(tree.apply_overlay(outside), 0, fdt::errc::badoverlay);
    rusage after_use{};
    ::getrusage(RUSAGE_SELF, &after_use);
    EXPECT_LT(after_use.ru_maxrss - before_use.ru_maxrss, 64 * 1024) << "KiB of peak memory";
}

TEST(CxxOverlayRoom, ManySymbolsUnderADeepTargetStillApply) {
    // Each published symbol spells out the target's 290-byte path: the
    // result outgrows base and overlay together many times over, and the
    // bound on the room must still allow it.
    fdt::Builder b;
    b.node("", [](fdt::Builder &root) {
        // A std::function, because the lambda has to call itself by name. It captures itself by
        // reference, which holds since all the nested calls finish before nest goes out of scope.
        std::function<void(fdt::Builder &, int)> nest = [&](fdt::Builder &n, int level) {
            // Each name has 28 characters, 29 with its slash, so the ten levels from 0 to 9 make
            // the 290-byte path.
            n.node("level-" + std::to_string(level) + "-of-a-rather-deep-bus", [&](fdt::Builder &c) {
                if (level == 9) c.u32("phandle", 1);
                else nest(c, level + 1);
            });
        };
        nest(root, 0);
    });
    fdt::Tree tree = b.finish_tree().value();
    ASSERT_TRUE(tree.pack());
    fdt::Builder o;
    o.node("", [](fdt::Builder &root) {
        root.node("fragment@0", [](fdt::Builder &f) {
            // The phandle given to the deepest node is written here as a plain number, so no fixup
            // is needed to find the target.
            f.u32("target", 1);
            // Nothing is merged into the target, so the growth comes from the symbols alone.
            f.node("__overlay__", [](fdt::Builder &) {});
        });
        root.node("__symbols__", [](fdt::Builder &s) {
            // On publishing, the part up to __overlay__ is replaced by the target's path:
            // "/fragment@0/__overlay__/x199" is 28 bytes and becomes 290 + 5 = 295. The nodes x0
            // to x199 exist nowhere; only the text is rewritten.
            for (int i = 0; i < 200; ++i) s.string("s" + std::to_string(i), "/fragment@0/__overlay__/x" + std::to_string(i));
        });
    });
    const std::vector<std::byte> overlay = o.finish_bytes().value();
    const std::size_t before = tree.bytes().size();
    auto r = tree.apply_overlay(overlay);
    ASSERT_TRUE(r) << r.error().message();
    const std::string_view target = tree.blob().find("/__symbols__").value().string("s199").value();
    EXPECT_EQ(target.substr(target.size() - 5), "/x199");
    EXPECT_GT(target.size(), 280u);
    // 200 values of up to 296 bytes with their NUL come to about 59,000 bytes, against 4096 * 10 =
    // 40,960 on top of the two inputs.
    EXPECT_GT(tree.bytes().size(), before + overlay.size() + 4096 * 10);
}

TEST_F(CxxOverlay, NoRoomChangesNothing) {
    ASSERT_TRUE(tree.pack());
    before = copy_of(tree.bytes());
    generation = tree.generation();
    // The limit is taken from the packed size, so just 64 bytes of growth are allowed, less than
    // the panel overlay needs. The snapshot is taken after packing, which itself changes the
    // bytes.
    tree.set_max_size(tree.bytes().size() + 64);
    expect_refused(tree.apply_overlay(span_of(panel)), 0, fdt::errc::nospace);
}

TEST_F(CxxOverlay, ADamagedOverlayIsRefusedBeforeAnythingIsTried) {
    // The header still gives the full size, so the span is now 16 bytes shorter than its
    // totalsize.
    Bytes truncated(panel.begin(), panel.end() - 16);
    expect_refused(tree.apply_overlay(span_of(truncated)), 0, fdt::errc::truncated);
    Bytes not_a_blob(64, 0);
    expect_refused(tree.apply_overlay(span_of(not_a_blob)), 0, fdt::errc::badmagic);
}

TEST_F(CxxOverlay, SeveralOverlaysAreOneTransaction) {
    const auto first = root_overlay("first");
    const auto bad = panel_with_fixup("lvds0", "no colon here");
    // The bad overlay comes last, so two overlays that apply well have to be undone when it fails.
    const std::span<const std::byte> failing[] = {first, span_of(panel), bad};
    auto r = tree.apply_overlays(failing);
    expect_refused(r, 2, fdt::errc::badoverlay);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the overlay's index.
    EXPECT_EQ(r.error().message().rfind("overlay 2: ", 0), 0u) << r.error().message();
    try {
        // Asking a failed result for its value throws, and the exception has to carry both the
        // code and the index.
        r.value();
        FAIL() << "no exception";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), fdt::errc::badoverlay);
        EXPECT_NE(std::string(e.what()).find("overlay 2"), std::string::npos) << e.what();
    }

    const auto second = root_overlay("second");
    const std::span<const std::byte> good[] = {first, span_of(panel), second};
    // The same tree is used again after the refusal, which must not have left it unusable.
    ASSERT_TRUE(tree.apply_overlays(good));
    const fdt::Node root = tree.blob().root();
    EXPECT_EQ(root.string("first").value(), "yes");
    EXPECT_EQ(root.string("second").value(), "yes");
    EXPECT_TRUE(tree.blob().find("/panel"));
}

TEST_F(CxxOverlay, HandlesTakenBeforeASuccessfulApplyAreStale) {
    const fdt::TreeNode soc = tree.node("/soc").value();
    // The temporary Bytes lives until the end of this full expression, so the span stays valid
    // throughout the call.
    ASSERT_FALSE(tree.apply_overlay(span_of(Bytes(64, 0))));
    EXPECT_TRUE(tree.read(soc));  // a refused transaction ages nothing
    ASSERT_TRUE(tree.apply_overlay(span_of(panel)));
    // The apply may have moved nodes, so the old handle is refused even though /soc still exists;
    // it has to be looked up again.
    EXPECT_EQ(tree.read(soc).error(), fdt::errc::stale_handle);
}

}  // namespace
