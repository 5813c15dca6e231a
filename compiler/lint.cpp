// The lint: every rule over a tree, findings as data.
#include "tovu_fdt/lint.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "tovu_fdt.h"
#include "tovu_fdt/names.hpp"
#include "tovu_fdt/phandle_refs.hpp"
#include "tovu_fdt/unit_address.hpp"

namespace tovu::dts {
namespace {

// Checks a device tree against a fixed table of rules and returns the findings as data. A Linter
// first gathers the properties it needs by name from each node into NodeFacts and builds an index
// from phandle to node. It then goes through the nodes in order, and last through the entries of
// /aliases and /__symbols__. The checks pass their findings to add(), which drops those whose rule
// is not enabled. Views and pointers into the tree are kept throughout, so the tree must not
// change during a run. The table also supplies the rule sets and the names shown in messages.
constexpr RuleInfo kRules[] = {
    {Rule::kNodeName, "node-name", "node names outside letters, digits and , . _ + - (or empty), a named root", false},
    {Rule::kPropertyName, "property-name", "property names outside letters, digits and , . _ + ? # - (or empty)", false},
    {Rule::kNameLength, "name-length", "node names (before the @) and property names longer than 31 characters", true},
    {Rule::kNameStart, "name-start", "node names that do not start with a letter", true},
    {Rule::kDuplicateName, "duplicate-name", "two properties, or two child nodes, of one node with the same name", false},
    {Rule::kDuplicatePhandle, "duplicate-phandle", "two nodes with the same phandle", false},
    {Rule::kCellsProperty, "cells-property", "a #...-cells property that is not one cell", false},
    {Rule::kStatusValue, "status-value", "a status other than okay, disabled, reserved, fail or fail-...", false},
    {Rule::kRegLength, "reg-length", "a reg that is not whole (#address-cells + #size-cells) entries of the parent",
     false},
    {Rule::kUnitAddressVsReg, "unit-address-vs-reg",
     "a unit address that spells the first reg address in none of the forms buses use", false},
    {Rule::kUnitAddressWithoutReg, "unit-address-without-reg", "a unit address but neither reg nor ranges", false},
    {Rule::kRangesLength, "ranges-length",
     "ranges or dma-ranges that are not whole entries of the node's and its parent's cell counts", false},
    {Rule::kInterruptsCells, "interrupts-cells",
     "interrupts that are not whole entries of the interrupt parent's #interrupt-cells", false},
    {Rule::kPhandleReference, "phandle-reference",
     "a phandle in interrupt-parent, clocks, gpios and the like that no node has", false},
    {Rule::kPhandleProvider, "phandle-provider",
     "a node referred to with arguments that lacks the #...-cells property giving their count", false},
    {Rule::kPhandleArguments, "phandle-arguments",
     "a clocks, gpios, ... value whose length does not match the argument cells its references take", false},
    {Rule::kPathReference, "path-reference", "an /aliases or /__symbols__ entry that is not a path or names no node",
     false},
    {Rule::kExtraRoot, "extra-root", "top-level nodes after the root, which readers of the tree ignore", false},
};
// Guards the number of rows, not their order: rule_info() uses the enumerator's value as an index,
// so a new rule's row has to stand at the same place as its enumerator.
static_assert(std::size(kRules) == kRuleCount);

std::string hex(std::uint64_t n) {
    // Large enough for "0x", the 16 digits of a 64-bit number and the closing NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

// Cells as source writes them between < and >: "0x1 0x2".
std::string cells_text(std::span<const std::uint8_t> v) {
    std::string out;
    // Stops before a last group of fewer than four bytes; check_reg() passes whole cells, so
    // nothing is lost there.
    for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
        if (i) out += ' ';
        out += hex(fdt_load_be32(v.data() + i));
    }
    return out;
}

std::string cells_count(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); }

// Accepts a null pointer, so an absent property and one of the wrong size get the same answer, and
// callers can pass a NodeFacts slot without a test of their own.
bool is_cell(const Property *p) { return p && p->value.size() == 4; }
// Reads big-endian, the byte order of cells in a tree. The value must hold at least 4 * (i + 1)
// bytes; callers establish that with is_cell().
std::uint32_t cell(const Property &p, std::size_t i = 0) { return fdt_load_be32(p.value.data() + 4 * i); }

// Nodes the overlay conventions create: their names start with "__".
bool is_overlay_bookkeeping(std::string_view name) {
    // The length and the two underscores are tested first, so ordinary names are dismissed without
    // four string comparisons. Other names that start with "__" do not count.
    return name.size() > 2 && name[0] == '_' && name[1] == '_' &&
           (name == "__symbols__" || name == "__fixups__" || name == "__local_fixups__" || name == "__overlay__");
}

// A property's value as one NUL-terminated string, if it is one.
std::optional<std::string_view> single_string(const Property &p) {
    // Wants exactly one NUL, at the end: "okay\0" gives "okay", a single NUL gives the empty
    // string, and the list "a\0b\0" gives nothing. The view points into the property's value.
    if (p.value.empty() || p.value.back() != 0) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char *>(p.value.data()), p.value.size() - 1);
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    return s;
}

bool is_cell_count_name(std::string_view name) {
    // "#-cells" is seven characters long and has nothing between '#' and '-', so the shortest name
    // accepted has eight, as "#x-cells".
    return name.size() > 7 && name[0] == '#' && name.substr(name.size() - 6) == "-cells";
}

bool status_allowed(std::string_view s) {
    // The prefix test accepts whatever follows "fail-". substr() cuts at the end of a shorter
    // string, so no length check is needed.
    return s == "okay" || s == "disabled" || s == "reserved" || s == "fail" || s.substr(0, 5) == "fail-";
}

// What the rules read of a node, found in one pass over its properties:
// the lint visits every property of a tree once, and looks nothing up
// by name afterwards.
struct NodeFacts {
    // Null means that the node lacks the property. The pointers lead into the tree's own property
    // lists and hold as long as those are not changed.
    const Property *phandle = nullptr, *linux_phandle = nullptr, *reg = nullptr, *ranges = nullptr,
                   *dma_ranges = nullptr, *status = nullptr, *address_cells = nullptr, *size_cells = nullptr,
                   *device_type = nullptr, *interrupts = nullptr, *interrupts_extended = nullptr,
                   *interrupt_parent = nullptr, *interrupt_cells = nullptr, *gpio_hog = nullptr;
    bool bookkeeping = false;  // is or lies below an overlay bookkeeping node
    bool fragment = false;     // has an __overlay__ child
};

// The property slot for a name, or nullptr: by length first, so that
// each name is compared with one or two candidates at most.
const Property *NodeFacts::*slot_for(std::string_view name) {
    using F = NodeFacts;
    // Returns a pointer to member, so that facts_of() can both test and fill the slot. A name
    // added here must go under its exact length and have a field in NodeFacts; under another
    // length it would never match.
    switch (name.size()) {
    case 3: return name == "reg" ? &F::reg : nullptr;
    case 6: return name == "ranges" ? &F::ranges : name == "status" ? &F::status : nullptr;
    case 7: return name == "phandle" ? &F::phandle : nullptr;
    case 8: return name == "gpio-hog" ? &F::gpio_hog : nullptr;
    case 10: return name == "interrupts" ? &F::interrupts : name == "dma-ranges" ? &F::dma_ranges : nullptr;
    case 11: return name == "#size-cells" ? &F::size_cells : name == "device_type" ? &F::device_type : nullptr;
    case 13: return name == "linux,phandle" ? &F::linux_phandle : nullptr;
    case 14: return name == "#address-cells" ? &F::address_cells : nullptr;
    case 16:
        return name == "interrupt-parent"   ? &F::interrupt_parent
               : name == "#interrupt-cells" ? &F::interrupt_cells
                                            : nullptr;
    case 19: return name == "interrupts-extended" ? &F::interrupts_extended : nullptr;
    default: return nullptr;
    }
}

std::vector<NodeFacts> facts_of(const Tree &t) {
    // Sized for the whole tree at the start, so entries can be reached by node number and a child
    // can write into its parent's entry.
    std::vector<NodeFacts> facts(t.nodes.size());
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const Node &n = t.nodes[i];
        NodeFacts &f = facts[i];
        for (const Property &p : n.properties)
            if (const auto slot = slot_for(p.name); slot && !(f.*slot)) f.*slot = &p;  // the first of a name
        // One pass: a parent comes before its children.
        f.bookkeeping = is_overlay_bookkeeping(n.name) || (n.parent >= 0 && facts[static_cast<std::size_t>(n.parent)].bookkeeping);
        // The fact runs the other way here, from child to parent: a fragment is recognised when
        // its __overlay__ child is reached. All of this is finished before the checks start, so
        // they may read it in whatever order they like.
        if (n.name == "__overlay__" && n.parent >= 0) facts[static_cast<std::size_t>(n.parent)].fragment = true;
    }
    return facts;
}

std::uint32_t phandle_in(const NodeFacts &f) {
    // linux,phandle also serves when phandle is there but is not one cell. The result 0 stands for
    // "no phandle", and a property that holds 0 is treated the same way.
    if (is_cell(f.phandle)) return cell(*f.phandle);
    if (is_cell(f.linux_phandle)) return cell(*f.linux_phandle);
    return 0;
}

PhandleIndex index_of(const std::vector<NodeFacts> &facts) {
    std::vector<std::pair<std::uint32_t, int>> pairs;
    // Nodes without a phandle stay out, so looking up 0 cannot lead to one of them. The pairs come
    // in node order, with a shared phandle entered once for each node that has it.
    for (std::size_t i = 0; i < facts.size(); ++i)
        if (const std::uint32_t ph = phandle_in(facts[i])) pairs.emplace_back(ph, static_cast<int>(i));
    return PhandleIndex(std::move(pairs));
}

// #address-cells and #size-cells as a node gives them to its children,
// with the Devicetree Specification's defaults of 2 and 1.
struct CellCounts {
    std::uint32_t address = 2, size = 1;
};
CellCounts cell_counts(const NodeFacts &f) {
    CellCounts c;
    // A count that is not exactly one cell is treated as absent and leaves the default;
    // check_cell_counts() reports the property itself.
    if (is_cell(f.address_cells)) c.address = cell(*f.address_cells);
    if (is_cell(f.size_cells)) c.size = cell(*f.size_cells);
    return c;
}

bool is_pci_bus(const NodeFacts &f) {
    // The answer goes to the unit address comparison, which takes a flag for PCI. A missing or
    // malformed device_type counts as no PCI bus.
    const auto s = f.device_type ? single_string(*f.device_type) : std::nullopt;
    return s && (*s == "pci" || *s == "pciex");
}

// The rules run node by node, in document order.
class Linter {
  public:
    // index_ is built from facts_, and members are initialised in the order of their declaration,
    // so facts_ must stay declared before index_. The tree and the rule set are held by reference
    // and must outlive the linter.
    Linter(const Tree &t, const RuleSet &rules) : t_(t), rules_(rules), facts_(facts_of(t)), index_(index_of(facts_)) {}

    // Moves the findings out at the end, so a Linter is good for one run. Findings come in node
    // order, followed by the one for extra roots and those for the path entries.
    std::vector<Finding> run() {
        for (std::size_t i = 0; i < t_.nodes.size(); ++i) check_node(static_cast<int>(i));
        if (t_.extra_top_level_nodes)
            add(Rule::kExtraRoot, 0, "",
                std::to_string(t_.extra_top_level_nodes) +
                    " more top-level node(s) after the root, which readers of the tree ignore");
        check_path_references("/aliases");
        check_path_references("/__symbols__");
        return std::move(out_);
    }

  private:
    const Node &node(int n) const { return t_.nodes[static_cast<std::size_t>(n)]; }
    const NodeFacts &facts(int n) const { return facts_[static_cast<std::size_t>(n)]; }

    void add(Rule r, int node, std::string_view property, std::string message) {
        // The one place where the rule set is consulted. Checks therefore need not ask whether a
        // rule is on, at the price of building some messages that are then dropped.
        if (rules_.has(r)) out_.push_back({r, node, std::string(property), std::move(message)});
    }

    void check_node(int n) {
        const NodeFacts &f = facts(n);
        check_names(n, f.bookkeeping);
        check_phandle(n);
        check_duplicates(n);
        check_cell_counts(n);
        check_status(n);
        // An __overlay__ node and what lies below it count as bookkeeping too, so the contents of
        // overlay fragments get the name, phandle, duplicate, cell count and status checks and
        // stop here.
        if (f.bookkeeping) return;  // reg, ranges and references of a base tree only
        // Both checks read the parent's cell counts, and the root has no parent to ask.
        if (n != 0) {
            check_reg(n);
            check_ranges(n);
        }
        check_references(n);
        check_interrupts(n);
    }

    void check_names(int n, bool bookkeeping) {
        const Node &nd = node(n);
        if (n == 0) {
            // The root is the one node that must have an empty name, so the ordinary name rules,
            // which object to an empty name, are not applied to it.
            if (!nd.name.empty()) add(Rule::kNodeName, 0, "", "the root node has a name, " + quoted(nd.name));
        } else if (!is_overlay_bookkeeping(nd.name)) {
            // The three tests are independent, so one name can give several findings, such as one
            // that is too long and also starts with a digit.
            if (auto p = node_name_problem(nd.name)) add(Rule::kNodeName, n, "", *p);
            if (node_name_too_long(nd.name))
                add(Rule::kNameLength, n, "", "node name longer than " + std::to_string(kMaxNameLength) + " characters");
            if (!node_name_starts_with_letter(nd.name))
                add(Rule::kNameStart, n, "", "node name does not start with a letter");
        }
        if (bookkeeping) return;  // labels and fixup names, not property names
        for (const Property &p : nd.properties) {
            if (auto problem = property_name_problem(p.name)) add(Rule::kPropertyName, n, p.name, *problem);
            if (property_name_too_long(p.name))
                add(Rule::kNameLength, n, p.name,
                    "property name longer than " + std::to_string(kMaxNameLength) + " characters");
        }
    }

    void check_phandle(int n) {
        const std::uint32_t ph = phandle_in(facts(n));
        if (ph == 0) return;
        // The index gives one node for a phandle. That node is not reported; others with the same
        // value are, and their messages point to it.
        const int first = index_.node(ph);
        if (first != n) add(Rule::kDuplicatePhandle, n, "phandle", "phandle " + hex(ph) + " also belongs to " + t_.path(first));
    }

    // Each repeated name after its first, in document order; a linear
    // scan for the few names most nodes have, a hash set for the many of
    // /__symbols__ and the like.
    template <class Report>
    void each_repeat(const std::vector<std::string_view> &names, Report report) {
        // At 16 names the pairwise scan makes at most 16 * 15 / 2 = 120 comparisons and allocates
        // nothing.
        constexpr std::size_t kLinear = 16;
        if (names.size() <= kLinear) {
            for (std::size_t i = 1; i < names.size(); ++i)
                for (std::size_t k = 0; k < i; ++k)
                    if (names[k] == names[i]) {
                        // The break limits a name to one report per place: for a, b, a, a the
                        // indexes 2 and 3 are reported once each, just as the hash set below does
                        // it.
                        report(i);
                        break;
                    }
            return;
        }
        // Holds views, not copies, so the strings behind names must live until the function
        // returns. insert() fails for a name already seen, which leaves the first one unreported.
        std::unordered_set<std::string_view> seen;
        seen.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!seen.insert(names[i]).second) report(i);
    }

    void check_duplicates(int n) {
        const Node &nd = node(n);
        // The member vector is cleared but keeps its memory from node to node. The lambdas below
        // use it during the scan, so it must not be refilled before each_repeat() returns.
        names_.clear();
        for (const Property &p : nd.properties) names_.push_back(p.name);
        each_repeat(names_, [&](std::size_t i) { add(Rule::kDuplicateName, n, names_[i], "property appears twice"); });
        names_.clear();
        // Filled in the order of nd.children, so index i in the report is also the index of the
        // child. The finding goes to the repeated child, not to the parent. Names include the unit
        // address: "uart@0" and "uart@1" do not clash.
        for (int c : nd.children) names_.push_back(node(c).name);
        each_repeat(names_, [&](std::size_t i) {
            add(Rule::kDuplicateName, nd.children[i], "", "node name appears twice under its parent");
        });
    }

    void check_cell_counts(int n) {
        // Goes through the properties themselves and not NodeFacts, which knows just three of
        // these names, while the rule covers whatever fits the pattern, such as #clock-cells or
        // #gpio-cells.
        for (const Property &p : node(n).properties)
            if (is_cell_count_name(p.name) && p.value.size() != 4)
                add(Rule::kCellsProperty, n, p.name,
                    "a cell count must be one cell, not " + std::to_string(p.value.size()) + " bytes");
    }

    void check_status(int n) {
        const Property *p = facts(n).status;
        // A missing status is no finding. An empty string does get one, as an unknown value.
        if (!p) return;
        const auto s = single_string(*p);
        if (!s)
            add(Rule::kStatusValue, n, "status", "not a string");
        else if (!status_allowed(*s))
            add(Rule::kStatusValue, n, "status",
                "unknown value " + quoted(*s) + " (okay, disabled, reserved, fail, fail-...)");
    }

    void check_reg(int n) {
        const Node &nd = node(n);
        const NodeFacts &f = facts(n);
        const std::string_view unit = unit_address(nd.name);
        if (!f.reg) {
            // A bus node may take its unit address from ranges instead, and an
            // overlay's fragment@N numbers its fragments.
            if (!unit.empty() && !f.ranges && !f.fragment)
                add(Rule::kUnitAddressWithoutReg, n, "", "unit address but no reg property");
            return;
        }
        const Property &reg = *f.reg;
        const NodeFacts &parent = facts(nd.parent);
        const CellCounts c = cell_counts(parent);
        // The counts come from the parent. With 2 and 1 an entry takes 4 * (2 + 1) = 12 bytes, so
        // 24 bytes are two entries and 16 bytes are a finding. The sum is made in 64 bits because
        // two large 32-bit counts would wrap.
        const std::uint64_t entry = 4ull * (std::uint64_t{c.address} + c.size);
        // An entry of 0 bytes, from both counts being 0, is reported even for an empty reg, and
        // testing it first also avoids a division by zero. With other counts an empty reg passes
        // and ends at the next return.
        if (entry == 0 || reg.value.size() % entry) {
            add(Rule::kRegLength, n, "reg",
                std::to_string(reg.value.size()) + " bytes, not a multiple of (" + std::to_string(c.address) + " + " +
                    std::to_string(c.size) + ") cells from the parent's #address-cells and #size-cells");
            return;
        }
        if (unit.empty() || c.address == 0 || reg.value.empty()) return;
        // Long enough because of the checks above: reg is not empty and holds whole entries, so
        // the first one supplies 4 * address bytes. Only this first address is compared with the
        // name.
        const std::span<const std::uint8_t> address(reg.value.data(), 4 * std::size_t{c.address});
        const bool pci = is_pci_bus(parent);
        if (unit_address_matches(unit, address, pci)) return;
        // Worked out only after the match has failed, for the message alone.
        const auto forms = unit_address_forms(address, pci);
        std::string spelled;
        // Joins the forms as a sentence would: two give "a or b", three give "a, b or c".
        for (std::size_t i = 0; i < forms.size(); ++i)
            spelled += (i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ") + forms[i];
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about a literal joined to a temporary string.
        std::string message = "unit address ";
        message += unit;
        message += " does not match the first address <";
        message += cells_text(address);
        message += '>';
        // With a single form the address in the message already says what is expected, so the
        // spelling is left out.
        if (forms.size() > 1) {
            message += " (written ";
            message += spelled;
            message += ')';
        }
        add(Rule::kUnitAddressVsReg, n, "reg", std::move(message));
    }

    void check_ranges(int n) {
        const NodeFacts &f = facts(n);
        for (const Property *p : {f.ranges, f.dma_ranges}) {
            // An empty ranges says that child and parent addresses are the same, so it has no
            // entries to measure.
            if (!p || p->value.empty()) continue;
            const CellCounts own = cell_counts(f);
            const CellCounts parent = cell_counts(facts(node(n).parent));
            // An entry is a child address, a parent address and a size, and the size is counted by
            // the node itself. With own counts 1 and 1 under a parent with 2, that makes 1 + 2 + 1
            // = 4 cells, or 16 bytes. A total of 0 cells cannot hold a value that is not empty, so
            // it is reported.
            const std::uint64_t cells = std::uint64_t{own.address} + parent.address + own.size;
            if (cells != 0 && p->value.size() % (4 * cells) == 0) continue;
            add(Rule::kRangesLength, n, p->name,
                std::to_string(p->value.size()) + " bytes, not a multiple of (" + std::to_string(own.address) + " + " +
                    std::to_string(parent.address) + " + " + std::to_string(own.size) +
                    ") cells from the node's #address-cells, its parent's #address-cells and the node's #size-cells");
        }
    }

    void check_references(int n) {
        // A GPIO hog's gpios name lines of its parent, without a phandle.
        const bool hog = facts(n).gpio_hog != nullptr;
        for (const Property &p : node(n).properties) {
            // The property's name decides whether it holds phandles and how they are laid out;
            // other properties are passed over.
            const auto how = phandle_property(p.name);
            if (!how || (hog && p.name == "gpios")) continue;
            // Carries at most one problem for a property, so a list with several bad entries gives
            // one finding at a time.
            const PhandleReferences r = read_references(t_, index_, p, *how);
            if (r.problem == ReferenceProblem::kNone) continue;
            const std::string at = "cell " + std::to_string(r.at.cell) + ": ";
            // Each case picks the rule that fits the cause: a value of the wrong shape, a phandle
            // that no node has, a target without its count property, or too few arguments. The
            // three cases grouped first add nothing.
            switch (r.problem) {
            case ReferenceProblem::kNone:
            case ReferenceProblem::kUnresolved:
            case ReferenceProblem::kBadProvider:  // the provider's cells-property finding says it
                break;
            case ReferenceProblem::kNotCells:
                add(Rule::kPhandleArguments, n, p.name, std::to_string(p.value.size()) + " bytes, not whole cells");
                break;
            case ReferenceProblem::kNotOneCell:
                add(Rule::kPhandleReference, n, p.name,
                    std::to_string(p.value.size()) + " bytes, not one phandle cell");
                break;
            // The cell number is left out for a property that holds a single phandle, where it
            // would tell nothing.
            case ReferenceProblem::kNoTarget:
                add(Rule::kPhandleReference, n, p.name,
                    (how->single ? "" : at) + "phandle " + hex(r.at.phandle) + " points nowhere");
                break;
            case ReferenceProblem::kNoProvider:
                add(Rule::kPhandleProvider, n, p.name,
                    at + t_.path(r.at.target) + " has no " + how->provider_cells + " for the arguments");
                break;
            // Cells are numbered from 0, so what follows the phandle is cells - cell - 1: in a
            // value of 4 cells with the phandle at cell 2, one cell follows.
            case ReferenceProblem::kShort:
                add(Rule::kPhandleArguments, n, p.name,
                    at + t_.path(r.at.target) + " takes " + cells_count(r.at.arguments) + " (" + how->provider_cells +
                        ") after its phandle, but " + cells_count(r.cells - r.at.cell - 1) + " follow");
                break;
            }
        }
    }

    // The interrupt parent: the node interrupt-parent names (or, without
    // one, the parent in the tree), passed over while it has no
    // #interrupt-cells. -1 when there is none, or when an
    // interrupt-parent on the way names no node (phandle-reference says
    // so) or the walk goes round in a loop.
    int interrupt_parent(int n) const {
        // A walk without a loop meets no node twice, so it ends within as many steps as there are
        // nodes; the limit stops two nodes that name each other as interrupt parent.
        for (std::size_t steps = 0; steps <= t_.nodes.size(); ++steps) {
            const NodeFacts &f = facts(n);
            // Asks the current node, which after the first step is one of those passed over. A
            // device without interrupt-parent goes to its bus; if the bus has no #interrupt-cells
            // but does have interrupt-parent, the walk goes on to the node that names. A malformed
            // interrupt-parent ends it with -1.
            const int next = f.interrupt_parent ? (is_cell(f.interrupt_parent) ? index_.node(cell(*f.interrupt_parent)) : -1)
                                                : node(n).parent;
            if (next < 0) return -1;
            // Tests for presence only; whether the value is one cell is left to the caller. The
            // starting node's own #interrupt-cells is not considered on the first step.
            if (facts(next).interrupt_cells) return next;
            n = next;
        }
        return -1;
    }

    void check_interrupts(int n) {
        const NodeFacts &f = facts(n);
        if (!f.interrupts || f.interrupts_extended) return;  // which takes precedence
        // Without an interrupt parent (some platforms have a default one)
        // there is no count to compare with.
        const int parent = interrupt_parent(n);
        if (parent < 0) return;
        const Property *cells = facts(parent).interrupt_cells;
        if (!is_cell(cells)) return;  // the cells-property finding says it
        const Property &p = *f.interrupts;
        const std::uint64_t entry = 4ull * cell(*cells);
        // With a count of 3 an entry has 12 bytes: 24 bytes pass and 20 are reported. With a count
        // of 0 only an empty value passes, and the separate branch avoids a division by zero.
        if (entry == 0 ? p.value.empty() : p.value.size() % entry == 0) return;
        add(Rule::kInterruptsCells, n, "interrupts",
            std::to_string(p.value.size()) + " bytes, not a multiple of the " + cells_count(cell(*cells)) +
                " of the interrupt parent " + t_.path(parent) + "'s #interrupt-cells");
    }

    // Every property of the node names a path: /aliases and /__symbols__.
    void check_path_references(const char *holder) {
        const int n = t_.find(holder);
        // Both holders are optional, so a tree without them has nothing to check.
        if (n < 0) return;
        for (const Property &p : node(n).properties) {
            // The holder node may have a phandle of its own, whose value is a number and not a
            // path.
            if (p.name == "phandle" || p.name == "linux,phandle") continue;
            const auto path = single_string(p);
            if (!path)
                add(Rule::kPathReference, n, p.name, "not a path string");
            else if (t_.find(*path) < 0)
                add(Rule::kPathReference, n, p.name, "path " + quoted(*path) + " points nowhere");
        }
    }

    const Tree &t_;
    const RuleSet &rules_;
    std::vector<NodeFacts> facts_;
    PhandleIndex index_;
    std::vector<std::string_view> names_;  // reused by check_duplicates
    std::vector<Finding> out_;
};

}  // namespace

std::span<const RuleInfo> lint_rules() { return kRules; }

// A plain index into kRules, so the argument must be one of the table's rules; nothing checks the
// range.
const RuleInfo &rule_info(Rule rule) { return kRules[static_cast<std::size_t>(rule)]; }

// Compares with the short names of the table, letter for letter. An unknown name gives an empty
// result and leaves the message to the caller.
std::optional<Rule> rule_named(std::string_view name) {
    for (const RuleInfo &r : kRules)
        if (r.name == name) return r.rule;
    return std::nullopt;
}

// Leaves out the rows marked strict_only, which are name-length and name-start. Since the table
// decides, a new rule joins this set or not by its last field.
RuleSet RuleSet::defaults() {
    RuleSet s;
    for (const RuleInfo &r : kRules)
        if (!r.strict_only) s.enable(r.rule);
    return s;
}

// Takes the whole table, so it contains the default set and a new row is included without a change
// here.
RuleSet RuleSet::strict() {
    RuleSet s;
    for (const RuleInfo &r : kRules) s.enable(r.rule);
    return s;
}

std::vector<Finding> lint(const Tree &tree, const RuleSet &rules) { return Linter(tree, rules).run(); }

std::string finding_text(const Tree &tree, const Finding &f) {
    // Gives a line such as "/soc/uart@0: reg: 8 bytes, ... [reg-length]". Findings about the node
    // itself have an empty property, and that part is left out. The tree must be the one that was
    // linted, since the finding holds a node number and not a path.
    std::string text = tree.path(f.node) + ": ";
    if (!f.property.empty()) text += f.property + ": ";
    return text + f.message + " [" + rule_info(f.rule).name + "]";
}

}  // namespace tovu::dts
