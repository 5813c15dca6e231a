// The lint over a blob's packed view against the lint over its tree model:
// the same nodes, names and values, and the same findings, rule, node,
// property and message, on every corpus blob, on hand-made blobs of the
// odd layouts a checked blob may have, and on mutated corpus blobs that
// still pass the full check.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "lint.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace tovu::tool;

namespace {

std::string as_text(const std::vector<Finding> &found) {
    std::string out;
    for (const Finding &f : found)
        out += std::string(rule_info(f.rule).name) + " " + std::to_string(f.node) + " " + f.property + ": " + f.message + "\n";
    return out;
}

// The first way the view differs from the tree, or "" when it does not.
std::string view_differs(const BlobView &v, const Tree &t) {
    if (v.node_count() != t.nodes.size()) return "node count";
    if (v.extra_top_level_nodes() != t.extra_top_level_nodes) return "extra top-level nodes";
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const int n = static_cast<int>(i);
        const Node &tn = t.nodes[i];
        if (v.node_name(n) != tn.name || v.node(n).parent != tn.parent) return "node " + t.path(n);
        const auto props = v.properties(n);
        if (props.size() != tn.properties.size()) return "property count of " + t.path(n);
        for (std::size_t k = 0; k < props.size(); ++k) {
            const auto value = v.value(props[k]);
            if (v.property_name(props[k]) != tn.properties[k].name ||
                !std::equal(value.begin(), value.end(), tn.properties[k].value.begin(), tn.properties[k].value.end()))
                return "property " + tn.properties[k].name + " of " + t.path(n);
        }
        std::vector<int> children;
        for (int c = v.node(n).first_child; c >= 0; c = v.node(c).next_sibling) children.push_back(c);
        if (children != tn.children) return "children of " + t.path(n);
        if (v.find(t.path(n)) != t.find(t.path(n))) return "find " + t.path(n);
    }
    return "";
}

// Both forms of a blob that passed the full check, compared.
void expect_same_lint(const testblob::Bytes &blob, const std::string &what) {
    ASSERT_EQ(fdt_check_full(blob.data(), static_cast<std::uint32_t>(blob.size())), 0) << what;
    const Tree tree = tovu::dts::read_tree(blob);
    BlobView view;
    EXPECT_EQ(view.assign(blob), !tree.nodes.empty()) << what;
    EXPECT_EQ(view_differs(view, tree), "") << what;
    for (const RuleSet &rules : {RuleSet::defaults(), RuleSet::strict()}) {
        const auto from_view = lint(view, rules);
        const auto from_tree = lint(tree, rules);
        ASSERT_EQ(as_text(from_view), as_text(from_tree)) << what;
        for (std::size_t i = 0; i < from_view.size(); ++i)
            EXPECT_EQ(finding_text(view, from_view[i]), finding_text(tree, from_tree[i])) << what;
    }
}

std::vector<std::string> corpus_files() {
    auto files = testblob::corpus_blobs();
    files.push_back("salvator-panel-aa104xd12.dtbo");
    return files;
}

TEST(LintView, EveryCorpusBlobAndFixtureLintsAsItsTree) {
    for (const std::string &f : corpus_files()) expect_same_lint(testblob::corpus_blob(f), f);
    expect_same_lint(tooltest::tiny_board(), "tiny board");
    expect_same_lint(tooltest::lint_board(), "lint board");
    expect_same_lint(tooltest::panel_base(), "panel base");
}

TEST(LintView, OneViewServesBlobAfterBlob) {
    BlobView view;
    for (const std::string &f : corpus_files()) {
        const auto blob = testblob::corpus_blob(f);
        ASSERT_TRUE(view.assign(blob)) << f;
        const Tree tree = tovu::dts::read_tree(blob);
        EXPECT_EQ(view_differs(view, tree), "") << f;
        EXPECT_EQ(as_text(lint(view)), as_text(lint(tree))) << f;
    }
}

using testblob::Asm;
using testblob::be32;

struct OddLayout {
    const char *name;
    testblob::Bytes blob;
};

std::vector<OddLayout> odd_layouts() {
    std::vector<OddLayout> out;
    {  // a property after a child belongs to no node's list
        Asm a;
        a.begin("").prop_u32("#address-cells", 1).prop_u32("#size-cells", 0);
        a.begin("dev@1").prop_u32("reg", 2).end_node();
        a.prop_u32("late", 1).end_node().end();
        out.push_back({"property after a child", a.build()});
    }
    {  // NOPs everywhere, and top-level nodes after the root
        Asm a;
        a.nop().begin("").nop().prop_str("status", "odd").nop();
        a.begin("x@1").nop().end_node().nop().end_node();
        a.begin("second").begin("deep").end_node().end_node().begin("third").end_node().end();
        out.push_back({"NOPs and extra roots", a.build()});
    }
    {  // one name stored twice in the strings block: still a duplicate
        Asm a;
        a.begin("").prop_u32("phandle", 1);
        a.strings += std::string("phandle") + '\0';
        const auto second = static_cast<std::uint32_t>(a.strings.size() - 8);
        a.prop_nameoff(second, be32(1));
        a.begin("a").prop_u32("phandle", 1).end_node();
        a.begin("a").end_node().end_node().end();
        out.push_back({"a name stored twice", a.build()});
    }
    {  // version 16: no structure size in the header
        Asm a(16);
        a.begin("").prop_u32("#address-cells", 2).prop_u32("#size-cells", 0);
        a.begin("pmic@a").prop("reg", {0, 0, 0, 0xa, 0, 0, 0, 0}).end_node();
        a.begin("bad@b").prop("reg", {0, 0, 0, 0xc, 0, 0, 0, 0}).end_node().end_node().end();
        out.push_back({"version 16", a.build()});
    }
    {  // version 3: full paths as node names, value gaps; read through the library
        Asm a(3);
        a.begin("").prop_u32("#address-cells", 1).prop_u32("#size-cells", 1);
        a.begin("soc@10").prop("reg", {0, 0, 0, 0x10, 0, 0, 0, 4, 0, 0, 0, 0}).prop_u32("interrupts", 1);
        a.begin("x y").end_node().end_node().end_node().end();
        out.push_back({"version 3", a.build()});
    }
    {  // references through /aliases and /__symbols__, some of them dangling
        Asm a;
        a.begin("").begin("aliases").prop_str("serial0", "/soc//uart@1/").prop_str("gone", "/soc/uart@2");
        a.prop("bytes", {1, 2}).end_node();
        a.begin("soc").begin("uart@1").prop_u32("phandle", 5).end_node().end_node();
        a.begin("__symbols__").prop_str("uart", "/soc/uart@1").end_node();
        a.begin("node").prop("clocks", {0, 0, 0, 5, 0, 0, 0, 1}).prop_u32("interrupt-parent", 5).end_node();
        a.end_node().end();
        out.push_back({"path references", a.build()});
    }
    return out;
}

TEST(LintView, OddLayoutsLintAsTheirTrees) {
    for (const OddLayout &l : odd_layouts()) expect_same_lint(l.blob, l.name);
}

// Bytes changed at random in a corpus blob; the copies that still pass
// the full check (most changes land in values and names) are compared.
TEST(LintView, MutatedCorpusBlobsLintAsTheirTrees) {
    std::mt19937 rng(19);
    const char interesting[] = {'@', ',', ' ', '/', '\0', 'a', '0', 'f', '#', '_'};
    std::size_t compared = 0;
    for (const std::string &f : corpus_files()) {
        const auto original = testblob::corpus_blob(f);
        for (int round = 0; round < 150; ++round) {
            auto blob = original;
            const int changes = 1 + static_cast<int>(rng() % 8);
            for (int c = 0; c < changes; ++c) {
                const std::size_t at = 40 + rng() % (blob.size() - 40);
                const auto pick = rng() % 3;
                blob[at] = pick == 0   ? static_cast<std::uint8_t>(rng())
                           : pick == 1 ? static_cast<std::uint8_t>(interesting[rng() % sizeof interesting])
                                       : static_cast<std::uint8_t>(blob[at] ^ 1);
            }
            if (fdt_check_full(blob.data(), static_cast<std::uint32_t>(blob.size())) != 0) continue;
            expect_same_lint(blob, f + " round " + std::to_string(round));
            ++compared;
        }
    }
    EXPECT_GT(compared, 250u);  // the changes must leave most copies checkable
}

}  // namespace
