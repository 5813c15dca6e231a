// The lint's rules, a good and a bad fixture node for each, the unit
// address forms buses use, rule selection, and the corpus blobs'
// findings naming existing nodes and properties.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lint.h"
#include "overlay_support.h"
#include "support/corpus.h"

using namespace tovu::tool;

namespace {

using ovtest::cells;
using ovtest::N;
using ovtest::str;

// One finding to a line, streamed into failed assertions so that a wrong count also shows which
// findings turned up.
std::string all_text(const Tree &t, const std::vector<Finding> &found) {
    std::string all;
    for (const auto &f : found) all += finding_text(t, f) + "\n";
    return all;
}

// One row describes one finding. An empty property means that the finding is about the node
// itself. The message part may be a substring, while the path, the property and the rule's printed
// name must match exactly.
struct Expected {
    const char *path;
    const char *property;
    const char *message_part;
    const char *rule;
};

TEST(Lint, EveryRuleFindsItsProblemAndNothingElse) {
    const Tree t = load_tree(tooltest::lint_board());
    // The rows stand in the order in which lint returns its findings, since the loop below
    // compares them index by index. A fault added to the board needs its row at the matching
    // place, not simply at the end.
    const Expected expected[] = {
        {"/soc/timer@3000", "phandle", "phandle 0x1 also belongs to /soc/interrupt-controller@2000", "duplicate-phandle"},
        {"/soc/timer@3000", "reg", "12 bytes, not a multiple of (1 + 1) cells", "reg-length"},
        {"/soc/gpio@5000", "#gpio-cells", "a cell count must be one cell, not 8 bytes", "cells-property"},
        {"/soc/gpio@5000", "reg", "unit address 5000 does not match the first address <0x5100>", "unit-address-vs-reg"},
        {"/soc/dma@6000", "status", "unknown value \"broken\"", "status-value"},
        {"/soc/dma@6000", "", "unit address but no reg property", "unit-address-without-reg"},
        {"/soc/dma@6000", "interrupt-parent", "phandle 0x9 points nowhere", "phandle-reference"},
        {"/soc/Bad Name", "", "character ' ' not allowed in a node name", "node-name"},
        {"/soc/Bad Name", "odd=prop", "character '=' not allowed in a property name", "property-name"},
        {"/aliases", "serial1", "path \"/soc/serial@9999\" points nowhere", "path-reference"},
        {"/__symbols__", "gone", "path \"/nowhere\" points nowhere", "path-reference"},
    };
    const auto found = lint(t);
    // This has to be an ASSERT: the loop runs to found.size() and would read past the end of
    // expected if there were more findings than rows.
    ASSERT_EQ(found.size(), std::size(expected)) << all_text(t, found);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(t.path(found[i].node), expected[i].path) << i;
        EXPECT_EQ(found[i].property, expected[i].property) << i;
        EXPECT_NE(found[i].message.find(expected[i].message_part), std::string::npos) << found[i].message;
        // Compares the characters of the two C strings; EXPECT_EQ would compare their pointers.
        EXPECT_STREQ(rule_info(found[i].rule).name, expected[i].rule) << i;
    }
    // Row 3, counted from 0, checked as a whole line: path, property, message, then the rule in
    // brackets.
    EXPECT_EQ(finding_text(t, found[3]),
              "/soc/gpio@5000: reg: unit address 5000 does not match the first address <0x5100> [unit-address-vs-reg]");
}

TEST(Lint, SoundFixtureHasNoFinding) {
    // Runs with the strict set, so the board must also satisfy the rules that are off by default.
    EXPECT_TRUE(lint(load_tree(tooltest::tiny_board()), RuleSet::strict()).empty());
}

// Assembles the node tree into a blob, loads it and lints it. The strict rules apply unless a test
// passes others, so the small trees below must also keep the strict naming rules or count an extra
// finding.
std::vector<Finding> lint_of(const N &root, const RuleSet &rules = RuleSet::strict()) {
    return lint(load_tree(ovtest::assemble(root)), rules);
}

// The names of the rules that found something, in order.
std::vector<std::string> rules_found(const N &root) {
    std::vector<std::string> out;
    for (const Finding &f : lint_of(root)) out.push_back(rule_info(f.rule).name);
    return out;
}

using Names = std::vector<std::string>;

TEST(Lint, StatusValues) {
    // The value is compared whole and with case: "fail-sss" passes as "fail" with a suffix after
    // the hyphen, but "failed" and "Okay" are unknown values.
    for (const char *ok : {"okay", "disabled", "reserved", "fail", "fail-sss"})
        EXPECT_TRUE(lint_of(N{"", {}, {N{"n", {{"status", str(ok)}}, {}}}}).empty()) << ok;
    for (const char *bad : {"ok", "enabled", "failed", "Okay", ""})
        EXPECT_EQ(lint_of(N{"", {}, {N{"n", {{"status", str(bad)}}, {}}}}).size(), 1u) << bad;
    // The cell 1 is the bytes 00 00 00 01, which do not end in a NUL, so the finding is about the
    // type and not about an unknown value.
    EXPECT_EQ(lint_of(N{"", {}, {N{"n", {{"status", cells({1})}}, {}}}})[0].message, "not a string");
}

TEST(Lint, RegUsesTheParentsCellCountsAndDefaults) {
    // Without cell counts the parent's are 2 and 1: 12 bytes make one entry.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"m@0", {{"reg", cells({0, 0, 16})}}, {}}}}).empty());
    // Two cells are 8 bytes, and with the default counts one entry takes (2 + 1) * 4 = 12.
    EXPECT_EQ(rules_found(N{"", {}, {N{"m@0", {{"reg", cells({0, 16})}}, {}}}}), Names{"reg-length"});
    // A bus node with ranges and an overlay fragment need no reg.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"bus@0", {{"ranges", {}}}, {}}}}).empty());
    EXPECT_TRUE(lint_of(N{"", {}, {N{"fragment@0", {}, {N{"__overlay__", {}, {}}}}}}).empty());
}

// A bus with the given cell counts and one child of that name and reg.
N bus_child(uint32_t address_cells, uint32_t size_cells, const std::string &child, testblob::Bytes reg,
            const char *device_type = nullptr) {
    // The empty ranges property lets bus@0 go without a reg of its own, so that a finding can come
    // from the child alone.
    N bus{"bus@0",
          {{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}, {"ranges", {}}},
          {N{child, {{"reg", std::move(reg)}}, {}}}};
    // The device type is what switches on the PCI address forms; the table holds the same PCI
    // child with and without it.
    if (device_type) bus.props.push_back({"device_type", str(device_type)});
    return N{"", {{"#address-cells", cells({1})}, {"#size-cells", cells({1})}}, {bus}};
}

// One child node on one bus. With matches false, exactly one finding is expected, and it must be
// of the unit address rule. A null device_type leaves that property out of the bus.
struct UnitCase {
    const char *what;
    uint32_t address_cells, size_cells;
    const char *child;
    testblob::Bytes reg;
    bool matches;
    const char *device_type = nullptr;
};

TEST(Lint, UnitAddressFormsOfBuses) {
    // Only the address cells of the first reg entry count. With two of them, 0x8 and 0x80000000
    // join to 0x880000000, which is how memory@880000000 is written. On a PCI bus the first cell
    // holds the device number from bit 11 and the function in bits 8 to 10: 0x1000 is device 2,
    // function 0, written "2", and 0x1100 is device 2, function 1, written "2,1". Without the PCI
    // device type the same 0x1000 does not match "2".
    const UnitCase cases[] = {
        {"one cell", 1, 1, "uart@1000", cells({0x1000, 0x100}), true},
        {"one cell, leading zeros and capitals", 1, 1, "uart@00001A00", cells({0x1a00, 0x100}), true},
        {"one cell, another address", 1, 1, "uart@1000", cells({0x1100, 0x100}), false},
        {"SPMI: the first cell alone", 2, 0, "pmic@a", cells({0xa, 0x0}), true},
        {"SLIMbus: the first cell alone", 2, 0, "codec@1", cells({0x1, 0x217}), true},
        {"the cells as one number", 2, 2, "memory@880000000", cells({0x8, 0x80000000, 0, 0x1000}), true},
        {"the cells as one number, high cell zero", 2, 2, "memory@80000000", cells({0x0, 0x80000000, 0, 0x1000}), true},
        {"cells separated by commas", 2, 0, "d@1,0", cells({1, 0}), true},
        {"the first cells separated by commas", 3, 0, "d@1,2", cells({1, 2, 3}), true},
        {"all cells separated by commas", 3, 0, "d@1,2,3", cells({1, 2, 3}), true},
        {"commas, a wrong cell", 2, 0, "d@1,1", cells({1, 0}), false},
        {"the second cell alone", 2, 0, "pmic@b", cells({0xa, 0xb}), false},
        {"PCI device", 3, 2, "ethernet@2", cells({0x1000, 0, 0, 0, 0}), true, "pci"},
        {"PCI device and function", 3, 2, "ethernet@2,1", cells({0x1100, 0, 0, 0, 0}), true, "pciex"},
        {"PCI, another device", 3, 2, "ethernet@3", cells({0x1000, 0, 0, 0, 0}), false, "pci"},
        {"PCI forms only on a PCI bus", 3, 2, "ethernet@2", cells({0x1000, 0, 0, 0, 0}), false},
        {"not hex", 1, 1, "uart@serial", cells({0x1000, 0x100}), false},
    };
    for (const UnitCase &c : cases) {
        const auto found = lint_of(bus_child(c.address_cells, c.size_cells, c.child, c.reg, c.device_type));
        if (c.matches) {
            // The streamed part is evaluated only when the expectation fails, so found[0] is not
            // touched while the list is empty.
            EXPECT_TRUE(found.empty()) << c.what << ": " << found[0].message;
        } else {
            // A fatal check, because the next line reads found[0]. It also ends the whole test, so
            // later cases are not tried after a wrong count.
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0].rule, Rule::kUnitAddressVsReg) << c.what;
        }
    }
    // The message spells the forms that would have matched.
    const auto f = lint_of(bus_child(2, 0, "d@1,1", cells({1, 0})));
    // Joined as 64 bits, the cells 1 and 0 give 0x100000000; the other two spellings are the first
    // cell alone and both cells with a comma.
    EXPECT_EQ(f[0].message, "unit address 1,1 does not match the first address <0x1 0x0> (written 100000000, 1 or 1,0)");
}

TEST(Lint, RangesMatchTheCellCountsOfTheNodeAndItsParent) {
    // Child address 1, parent address 2 (the default), child size 1: 4 cells an entry.
    const auto bus = [](testblob::Bytes ranges, const char *name = "ranges") {
        // The root sets no cell counts, which gives the parent address its 2 cells. The node's
        // name has no unit address, so no reg is asked for. The property name is a parameter so
        // that dma-ranges goes through the same check.
        return N{"", {}, {N{"bus", {{"#address-cells", cells({1})}, {"#size-cells", cells({1})}, {name, ranges}}, {}}}};
    };
    // Read as child address 0, parent address 0 0x10000000 and size 0x1000.
    EXPECT_TRUE(lint_of(bus(cells({0, 0, 0x10000000, 0x1000}))).empty());
    EXPECT_TRUE(lint_of(bus(cells({0, 0, 0x10000000, 0x1000, 0x1000, 0, 0x20000000, 0x1000}))).empty());
    // An empty ranges is valid, as zero bytes hold no incomplete entry.
    EXPECT_TRUE(lint_of(bus({})).empty());
    // Here the parent address has one cell instead of two, so the value is 12 bytes where an entry
    // takes 16.
    EXPECT_EQ(rules_found(bus(cells({0, 0x10000000, 0x1000}))), Names{"ranges-length"});
    EXPECT_EQ(rules_found(bus(cells({0, 0x10000000, 0x1000}), "dma-ranges")), Names{"ranges-length"});
}

// A root holding a clock provider (phandle 1, #clock-cells as given,
// none when negative), an interrupt controller (phandle 2, two
// #interrupt-cells) and one device node with the given properties.
N provider_tree(int clock_cells, std::vector<ovtest::P> device) {
    N clk{"clk", {{"phandle", cells({1})}}, {}};
    // A count of 0 still adds the property, which says that a reference takes no arguments.
    // Leaving it out is a different case, reported as phandle-provider.
    if (clock_cells >= 0) clk.props.push_back({"#clock-cells", cells({uint32_t(clock_cells)})});
    N intc{"intc", {{"phandle", cells({2})}, {"#interrupt-cells", cells({2})}, {"interrupt-controller", {}}}, {}};
    // The interrupt-parent on the root is what gives /dev a controller in the cases that set none
    // on the device itself. No node here has a unit address, so none needs a reg.
    return N{"", {{"interrupt-parent", cells({2})}}, {clk, intc, N{"dev", std::move(device), {}}}};
}

// The device's properties are the part under test; the clock cell count shapes the provider they
// refer to. The expected rules must match in number and order.
struct RefCase {
    const char *what;
    int clock_cells;
    std::vector<ovtest::P> device;
    Names rules;  // found, in order; empty for a good node
};

TEST(Lint, PhandleReferencesAndTheirArgumentCells) {
    // A reference list is read from the left: a phandle, then as many argument cells as its target
    // asks for. With #clock-cells 1, <1 3 1 4> is two whole references. In <1 3 4> the 4 is taken
    // for the next phandle, which no node has, so the rule is phandle-reference. In <1 3 1> the
    // last 1 does name /clk but no argument follows, so it is phandle-arguments. A phandle of 0 is
    // an empty entry of one cell, and 0xffffffff is accepted as a reference that an overlay has
    // yet to resolve.
    const RefCase cases[] = {
        {"clocks, one argument each", 1, {{"clocks", cells({1, 3, 1, 4})}}, {}},
        {"clocks, no arguments", 0, {{"clocks", cells({1, 1})}}, {}},
        {"an empty entry takes one cell", 1, {{"assigned-clock-parents", cells({0, 1, 5})}}, {}},
        {"clocks naming no node", 1, {{"clocks", cells({7, 3})}}, {"phandle-reference"}},
        {"clocks, provider without #clock-cells", -1, {{"clocks", cells({1, 3})}}, {"phandle-provider"}},
        {"clocks, an argument short", 2, {{"clocks", cells({1, 3})}}, {"phandle-arguments"}},
        {"clocks, a cell too many reads as a phandle", 1, {{"clocks", cells({1, 3, 4})}}, {"phandle-reference"}},
        {"clocks, the last reference short", 1, {{"clocks", cells({1, 3, 1})}}, {"phandle-arguments"}},
        {"clocks, not whole cells", 1, {{"clocks", ovtest::raw(std::string("\0\0\0\1\0", 5))}}, {"phandle-arguments"}},
        {"msi-parent, #msi-cells optional", -1, {{"msi-parent", cells({1})}}, {}},
        {"*-gpios and gpios use #gpio-cells", -1, {{"reset-gpios", cells({1, 5})}}, {"phandle-provider"}},
        {"nr-gpios is a count", -1, {{"snps,nr-gpios", cells({32})}}, {}},
        {"single phandle", -1, {{"phy-handle", cells({1})}}, {}},
        {"single phandle naming no node", -1, {{"remote-endpoint", cells({9})}}, {"phandle-reference"}},
        {"single phandle of two cells", -1, {{"vcc-supply", cells({1, 1})}}, {"phandle-reference"}},
        {"an overlay's unresolved reference", -1, {{"clocks", cells({0xffffffff, 3})}}, {}},
        {"interrupts of two cells", -1, {{"interrupts", cells({0, 5, 0, 6})}}, {}},
        {"interrupts not whole entries", -1, {{"interrupts", cells({0, 5, 0})}}, {"interrupts-cells"}},
        {"interrupts-extended", -1, {{"interrupts-extended", cells({2, 0, 5})}}, {}},
        {"interrupts-extended short", -1, {{"interrupts-extended", cells({2, 0})}}, {"phandle-arguments"}},
        // /clk has no #interrupt-cells: the walk goes on to its parent,
        // the root, whose interrupt-parent is /intc with two.
        {"interrupt-parent without #interrupt-cells, walked past", 1,
         {{"interrupt-parent", cells({1})}, {"interrupts", cells({5, 6})}}, {}},
        {"interrupt-parent without #interrupt-cells, then short", 1,
         {{"interrupt-parent", cells({1})}, {"interrupts", cells({5})}}, {"interrupts-cells"}},
    };
    for (const RefCase &c : cases) {
        const N root = provider_tree(c.clock_cells, c.device);
        // Loaded a second time just to spell out the findings if the comparison fails; rules_found
        // builds its own tree from the same root.
        const Tree t = load_tree(ovtest::assemble(root));
        EXPECT_EQ(rules_found(root), c.rules) << c.what << "\n" << all_text(t, lint(t));
    }
}

TEST(Lint, ReferenceMessagesNameTheCellAndTheTarget) {
    // Returns the first finding as text, or an empty string if there is none, so a missing finding
    // fails the comparison instead of indexing an empty list.
    const auto text = [](int clock_cells, testblob::Bytes clocks) {
        const Tree t = load_tree(ovtest::assemble(provider_tree(clock_cells, {{"clocks", clocks}})));
        const auto f = lint(t);
        return f.empty() ? std::string() : finding_text(t, f[0]);
    };
    // Cell 0 is the phandle of /clk, which asks for two arguments, and only the cell 3 is left
    // after it.
    EXPECT_EQ(text(2, cells({1, 3})),
              "/dev: clocks: cell 0: /clk takes 2 cells (#clock-cells) after its phandle, but 1 cell follow "
              "[phandle-arguments]");
    EXPECT_EQ(text(-1, cells({1, 3})), "/dev: clocks: cell 0: /clk has no #clock-cells for the arguments [phandle-provider]");
    // With #clock-cells 0 the first reference ends after its phandle, so cell 1 is the next
    // phandle. Cells are counted from 0 within the property.
    EXPECT_EQ(text(0, cells({1, 8})), "/dev: clocks: cell 1: phandle 0x8 points nowhere [phandle-reference]");
}

TEST(Lint, GpioHogsNameLinesWithoutAPhandle) {
    // In the hog, gpios holds a line number and flags, two cells as the parent's #gpio-cells says.
    // Read as an ordinary reference, the 5 would be a phandle that points nowhere.
    const N root{"", {}, {N{"gpio", {{"gpio-controller", {}}, {"#gpio-cells", cells({2})}, {"phandle", cells({1})}},
                            {N{"hog", {{"gpio-hog", {}}, {"gpios", cells({5, 0})}, {"output-high", {}}}, {}}}}}};
    EXPECT_TRUE(lint_of(root).empty());
}

TEST(Lint, StrictRulesAreOffByDefaultAndEachRuleCanBePicked) {
    // Each node breaks one strict rule and nothing else: 1w@0 begins with a digit but has a reg of
    // the default 3 cells, and the second name is 32 characters long, one over the limit.
    const N root{"", {}, {N{"1w@0", {{"reg", cells({0, 0, 1})}}, {}}, N{std::string(32, 'n'), {}, {}}}};
    // The parentheses around Names are needed because braces do not stop the preprocessor from
    // splitting macro arguments at the comma.
    EXPECT_EQ(rules_found(root), (Names{"name-start", "name-length"}));
    EXPECT_TRUE(lint_of(root, RuleSet::defaults()).empty());
    RuleSet some = RuleSet::defaults();
    // Enabling adds to the default set; 1w@0 still gives no finding, because its rule stays off.
    some.enable(Rule::kNameLength);
    ASSERT_EQ(lint_of(root, some).size(), 1u);
    EXPECT_EQ(lint_of(root, some)[0].rule, Rule::kNameLength);
    for (const RuleInfo &r : lint_rules()) {
        EXPECT_EQ(rule_named(r.name), r.rule) << r.name;
        // Compares addresses: rule_info must return the very entry of the table that lint_rules
        // walks, not an equal copy.
        EXPECT_EQ(&rule_info(r.rule), &r);
        // The default set must be exactly the rules not marked strict_only, so a new rule is
        // tested here as soon as it is in the table.
        EXPECT_EQ(RuleSet::defaults().has(r.rule), !r.strict_only) << r.name;
    }
    EXPECT_FALSE(rule_named("no-such-rule"));
}

TEST(Lint, DuplicateNamesAndOverlayBookkeeping) {
    const auto f = lint_of(N{"", {}, {N{"a", {}, {}}, N{"a", {}, {}}}});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, "node name appears twice under its parent");
    // Nodes are numbered in tree order with the root as 0, so the first "a" is 1. The finding
    // belongs to the repeat and not to the first use.
    EXPECT_EQ(f[0].node, 2);  // the second "a"
    // Many properties: the hash-set path finds the same repeats.
    std::vector<ovtest::P> many;
    // The names run from p0 to p29 and then repeat p0 to p9, so 40 properties hold 10 repeats,
    // each a finding of its own.
    for (int i = 0; i < 40; ++i) many.push_back({"p" + std::to_string(i % 30), cells({1})});
    EXPECT_EQ(lint_of(N{"", many, {}}).size(), 10u);
    // Labels in __symbols__ and __fixups__ are not property names, and the
    // bookkeeping nodes' own names start with "__" by convention.
    EXPECT_TRUE(lint_of(N{"", {}, {N{"__fixups__", {{"my-label", str("/fragment@0:target:0")}}, {}}}}).empty());
}

TEST(Lint, TopLevelNodesAfterTheRoot) {
    testblob::Asm a(17);
    // Each end_node closes its node before the next begin, which makes three nodes side by side at
    // the top level. The blob is written tag by tag because the N helper describes a single root.
    a.begin("").end_node().begin("second").end_node().begin("third").end_node().end();
    const auto blob = a.build();
    // The full check accepts the blob, so what follows shows a finding on a tree that libfdt
    // itself does not refuse.
    ASSERT_EQ(fdt_check_full(blob.data(), uint32_t(blob.size())), 0);
    const Tree t = load_tree(blob);
    const auto f = lint(t);
    // Both extra nodes are counted in one finding, which is placed on the root.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(finding_text(t, f[0]),
              "/: 2 more top-level node(s) after the root, which readers of the tree ignore [extra-root]");
}

TEST(Lint, CorpusFindingsNameExistingNodesAndProperties) {
    for (const std::string &f : testblob::corpus_blobs()) {
        const Tree t = load_tree(testblob::corpus_blob(f));
        // The corpus may have any number of findings; the test asks only that each one refers to
        // something in the tree it came from.
        for (const Finding &x : lint(t, RuleSet::strict())) {
            // Both bounds are fatal checks, because the index is used below to look up the
            // property.
            ASSERT_GE(x.node, 0) << f;
            ASSERT_LT(static_cast<std::size_t>(x.node), t.nodes.size()) << f;
            // An empty property marks a finding about the node as a whole, such as a missing reg,
            // so there is nothing to look up.
            if (!x.property.empty()) {
                EXPECT_TRUE(t.property(x.node, x.property)) << f << " " << finding_text(t, x);
            }
        }
    }
}

}  // namespace
