// The lint's rules, one fixture node for each, and the corpus blobs'
// findings staying within the rules' own kinds.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lint.h"
#include "overlay_support.h"
#include "support/corpus.h"

using namespace tovu::tool;

namespace {

struct Expected {
    const char *path;
    const char *property;
    const char *message_part;
};

TEST(Lint, EveryRuleFindsItsProblemAndNothingElse) {
    const Tree t = load_tree(tooltest::lint_board());
    const Expected expected[] = {
        {"/soc/timer@3000", "phandle", "phandle 1 also belongs to /soc/interrupt-controller@2000"},
        {"/soc/timer@3000", "reg", "12 bytes, not a multiple of (1 + 1) cells"},
        {"/soc/gpio@5000", "#gpio-cells", "a cell count must be one cell, not 8 bytes"},
        {"/soc/gpio@5000", "reg", "first address 0x5100 differs from the unit address 5000"},
        {"/soc/dma@6000", "status", "unknown value \"broken\""},
        {"/soc/dma@6000", "", "unit address but no reg property"},
        {"/soc/dma@6000", "interrupt-parent", "phandle 9 points nowhere"},
        {"/soc/Bad Name", "", "character ' ' not allowed in a node name"},
        {"/soc/Bad Name", "odd=prop", "character '=' not allowed in a property name"},
        {"/aliases", "serial1", "path \"/soc/serial@9999\" points nowhere"},
        {"/__symbols__", "gone", "path \"/nowhere\" points nowhere"},
    };
    const auto found = lint(t);
    ASSERT_EQ(found.size(), std::size(expected)) << [&] {
        std::string all;
        for (const auto &f : found) all += finding_text(f) + "\n";
        return all;
    }();
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].path, expected[i].path) << i;
        EXPECT_EQ(found[i].property, expected[i].property) << i;
        EXPECT_NE(found[i].message.find(expected[i].message_part), std::string::npos) << found[i].message;
    }
}

TEST(Lint, SoundFixtureHasNoFinding) { EXPECT_TRUE(lint(load_tree(tooltest::tiny_board())).empty()); }

using ovtest::cells;
using ovtest::N;
using ovtest::str;

std::vector<Finding> lint_of(const N &root) { return lint(load_tree(ovtest::assemble(root))); }

TEST(Lint, StatusValues) {
    for (const char *ok : {"okay", "disabled", "reserved", "fail", "fail-sss"})
        EXPECT_TRUE(lint_of(N{"", {}, {N{"n", {{"status", str(ok)}}, {}}}}).empty()) << ok;
    for (const char *bad : {"ok", "enabled", "failed", "Okay", ""})
        EXPECT_EQ(lint_of(N{"", {}, {N{"n", {{"status", str(bad)}}, {}}}}).size(), 1u) << bad;
    EXPECT_EQ(lint_of(N{"", {}, {N{"n", {{"status", cells({1})}}, {}}}})[0].message, "not a string");
}

TEST(Lint, RegUsesTheParentsCellCountsAndDefaults) {
    // Without cell counts the parent's are 2 and 1: 12 bytes make one entry.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"m@0", {{"reg", cells({0, 0, 16})}}, {}}}}).empty());
    EXPECT_EQ(lint_of(N{"", {}, {N{"m@0", {{"reg", cells({0, 16})}}, {}}}}).size(), 1u);
    // Two address cells: the unit address is compared with both.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"m@100000000", {{"reg", cells({1, 0, 16})}}, {}}}}).empty());
    EXPECT_EQ(lint_of(N{"", {}, {N{"m@100000000", {{"reg", cells({0, 1, 16})}}, {}}}}).size(), 1u);
    // A unit address that is not plain hex is the bus's own business.
    EXPECT_TRUE(lint_of(N{"", {{"#address-cells", cells({2})}, {"#size-cells", cells({0})}},
                          {N{"d@1,0", {{"reg", cells({1, 0})}}, {}}}})
                    .empty());
    // A bus node with ranges and an overlay fragment need no reg.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"bus@0", {{"ranges", {}}}, {}}}}).empty());
    EXPECT_TRUE(lint_of(N{"", {}, {N{"fragment@0", {}, {N{"__overlay__", {}, {}}}}}}).empty());
}

TEST(Lint, DuplicateNamesAndOverlayBookkeeping) {
    const auto f = lint_of(N{"", {}, {N{"a", {}, {}}, N{"a", {}, {}}}});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, "node name appears twice under its parent");
    // Labels in __symbols__ and __fixups__ are not property names, and the
    // bookkeeping nodes' own names start with "__" by convention.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"__fixups__", {{"my-label", str("/fragment@0:target:0")}}, {}}}}).empty());
}

TEST(Lint, TopLevelNodesAfterTheRoot) {
    testblob::Asm a(17);
    a.begin("").end_node().begin("second").end_node().begin("third").end_node().end();
    const auto blob = a.build();
    ASSERT_EQ(fdt_check_full(blob.data(), uint32_t(blob.size())), 0);
    const auto f = lint(load_tree(blob));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(finding_text(f[0]), "/: 2 more top-level node(s) after the root, which readers of the tree ignore");
}

TEST(Lint, CorpusFindingsNameExistingNodes) {
    for (const std::string &f : testblob::corpus_blobs()) {
        const Tree t = load_tree(testblob::corpus_blob(f));
        for (const Finding &x : lint(t)) {
            EXPECT_GE(t.find(x.path), 0) << f << " " << finding_text(x);
            if (!x.property.empty()) {
                EXPECT_TRUE(t.property(t.find(x.path), x.property)) << f << " " << finding_text(x);
            }
        }
    }
}

}  // namespace
