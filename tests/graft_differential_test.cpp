// Grafting an overlay node onto a base node against the plain form that
// searches for an existing child before every insertion: the same result
// and the same base bytes, for wide overlays whose names repeat, carry or
// lack unit addresses, and meet the base's own children, at sizes past
// the point where the library's filter of child names fills up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "overlay/overlay_internal.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/reference_forms.h"
#include "tovu_fdt.h"

using namespace testblob;

namespace {

// Names of the root's children in the base, with and without their unit
// addresses: the names an overlay's top level collides with.
std::vector<std::string> root_child_names(const Bytes &base) {
    std::vector<std::string> names;
    for (int n = fdt_first_subnode(base.data(), 0); n >= 0; n = fdt_next_subnode(base.data(), n)) {
        const std::string name = fdt_get_name(base.data(), n, nullptr);
        names.push_back(name);
        names.push_back(name.substr(0, name.find('@')));
    }
    return names;
}

// An overlay node (the root of the returned blob's only child) with width
// children drawn from a pool that mixes fresh names, repeats, bare and
// unit-address forms and the base's own names; each child carries a
// property and, now and then, a child of its own.
Bytes wide_overlay(int width, const std::vector<std::string> &base_names, std::mt19937 &rng) {
    const char *const pool[] = {"a", "a@1", "a@2", "b@1", "b", "c@0,1", "node"};
    Asm a;
    a.begin("").begin("__overlay__").prop_u32("top", 1);
    for (int i = 0; i < width; ++i) {
        std::string name;
        switch (rng() % 4) {
        case 0: name = pool[rng() % 7]; break;
        case 1: name = base_names.empty() ? "x" : base_names[rng() % base_names.size()]; break;
        default: name = "fresh-" + std::to_string(rng() % 4096) + (rng() % 2 ? "@" + std::to_string(i) : "");
        }
        a.begin(name).prop_u32("index", uint32_t(i));
        if (rng() % 3 == 0) a.begin(rng() % 2 ? "child" : "child@1").prop_str("status", "okay").end_node();
        a.end_node();
    }
    a.end_node().end_node().end();
    return a.build();
}

TEST(GraftDifferential, WideOverlaysOnCorpusBasesMatchThePlainGraft) {
    std::mt19937 rng(1406);
    int grafts = 0;
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes orig = corpus_blob(file);
        Bytes pristine(orig.size() + 256 * 1024);
        ASSERT_EQ(fdt_open_into(orig.data(), pristine.data(), int(pristine.size())), 0);
        const std::vector<std::string> names = root_child_names(pristine);
        for (int width : {1, 7, 40, 300, 700}) {
            const Bytes overlay = wide_overlay(width, names, rng);
            const int src = fdt_subnode_offset(overlay.data(), 0, "__overlay__");
            ASSERT_GE(src, 0);
            Bytes got = pristine, want = pristine;
            const int got_err = fdt_graft_node_(got.data(), 0, overlay.data(), src);
            const int want_err = reference::graft_node(want.data(), 0, overlay.data(), src);
            ASSERT_EQ(got_err, want_err) << "width " << width;
            ASSERT_TRUE(got == want) << "width " << width << ": the bases differ";
            ++grafts;
        }
    }
    EXPECT_GT(grafts, 0);
}

// Overlay top levels with the names in the given order, each child with
// a property: sorted runs, and the cases where a sorted run meets a name
// that matches an earlier one.
TEST(GraftDifferential, NameOrdersMatchThePlainGraft) {
    const std::vector<std::vector<std::string>> orders = {
        {"a", "a@1", "a@2", "b", "b@1", "c"},            // increasing throughout
        {"a@1", "a@2", "a"},                             // a bare name after its unit forms
        {"a", "b", "a"},                                 // a repeat after a larger name
        {"dev@9", "dev@10", "dev@100", "dev@1000"},      // unit addresses by length first
        {"dev@10", "dev@9"},                             // out of order
        {"x", "x@1", "x@1", "y"},                        // a repeat right after itself
        {"cpus", "memory", "zz"},                        // names the base already has
        {"chosen@1", "cpus@0", "memory@80000000"},       // unit forms of the base's names
        {"", "a"},                                       // an empty name
    };
    const Bytes orig = largest_corpus_blob();
    Bytes pristine(orig.size() + 64 * 1024);
    ASSERT_EQ(fdt_open_into(orig.data(), pristine.data(), int(pristine.size())), 0);
    for (const auto &order : orders) {
        Asm a;
        a.begin("").begin("__overlay__");
        for (size_t i = 0; i < order.size(); ++i) a.begin(order[i]).prop_u32("index", uint32_t(i)).end_node();
        a.end_node().end_node().end();
        const Bytes overlay = a.build();
        const int src = fdt_subnode_offset(overlay.data(), 0, "__overlay__");
        Bytes got = pristine, want = pristine;
        std::string what;
        for (const std::string &n : order) what += "\"" + n + "\" ";
        EXPECT_EQ(fdt_graft_node_(got.data(), 0, overlay.data(), src),
                  reference::graft_node(want.data(), 0, overlay.data(), src)) << what;
        EXPECT_TRUE(got == want) << what;
    }
}

// A base too small for the whole graft: both stop at the same insertion
// with the same code and leave the same bytes.
TEST(GraftDifferential, RunningOutOfRoomStopsAtTheSamePlace) {
    std::mt19937 rng(7);
    const Bytes orig = largest_corpus_blob();
    for (int extra : {64, 700, 5000}) {
        Bytes pristine(orig.size() + size_t(extra));
        ASSERT_EQ(fdt_open_into(orig.data(), pristine.data(), int(pristine.size())), 0);
        const Bytes overlay = wide_overlay(200, root_child_names(pristine), rng);
        const int src = fdt_subnode_offset(overlay.data(), 0, "__overlay__");
        Bytes got = pristine, want = pristine;
        EXPECT_EQ(fdt_graft_node_(got.data(), 0, overlay.data(), src),
                  reference::graft_node(want.data(), 0, overlay.data(), src));
        EXPECT_TRUE(got == want) << "room " << extra;
    }
}

// A target below the root, with children of its own, and a target that
// is itself one of many siblings.
TEST(GraftDifferential, TargetsBelowTheRoot) {
    std::mt19937 rng(99);
    Asm b;
    b.begin("").begin("soc");
    for (int i = 0; i < 50; ++i) b.begin("dev@" + std::to_string(i)).prop_u32("reg", uint32_t(i)).end_node();
    b.end_node().begin("tail").end_node().end_node().end();
    const Bytes built = b.build();
    Bytes pristine(built.size() + 128 * 1024);
    ASSERT_EQ(fdt_open_into(built.data(), pristine.data(), int(pristine.size())), 0);
    const int soc = fdt_path_offset(pristine.data(), "/soc");
    std::vector<std::string> names = {"dev", "dev@3", "dev@49", "tail"};
    for (int width : {5, 100, 600}) {
        const Bytes overlay = wide_overlay(width, names, rng);
        const int src = fdt_subnode_offset(overlay.data(), 0, "__overlay__");
        Bytes got = pristine, want = pristine;
        EXPECT_EQ(fdt_graft_node_(got.data(), soc, overlay.data(), src),
                  reference::graft_node(want.data(), soc, overlay.data(), src));
        EXPECT_TRUE(got == want) << "width " << width;
    }
}

}  // namespace
