// The lint: every rule over a tree, findings as data.
#include "tovu_fdt/lint.hpp"

#include <algorithm>
#include <charconv>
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
    char buf[24] = {'0', 'x'};
    const auto end = std::to_chars(buf + 2, buf + sizeof buf, n, 16).ptr;
    return std::string(buf, end);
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

// The tree model as the rules read it.
class TreeSource {
  public:
    using Prop = Property;
    explicit TreeSource(const Tree &t) : t_(t) {}
    std::size_t size() const { return t_.nodes.size(); }
    std::string_view name(int n) const { return t_.node(n).name; }
    int parent(int n) const { return t_.node(n).parent; }
    std::span<const Property> properties(int n) const { return t_.node(n).properties; }
    std::string_view name_of(const Property &p) const { return p.name; }
    std::span<const std::uint8_t> value(const Property &p) const { return p.value; }
    template <class F>
    void each_child(int n, F f) const {
        for (int c : t_.node(n).children) f(c);
    }
    std::optional<std::span<const std::uint8_t>> property_value(int n, const char *name) const {
        if (const Property *p = t_.property(n, name)) return std::span(p->value);
        return std::nullopt;
    }
    int find(std::string_view path) const { return t_.find(path); }
    std::string path(int n) const { return t_.path(n); }
    int extra_top_level() const { return t_.extra_top_level_nodes; }

  private:
    const Tree &t_;
};

// A blob's packed view as the rules read it: its names interned, so that
// what the rules make of a property name is worked out once a name.
class ViewSource {
  public:
    using Prop = BlobView::PropertyRecord;
    explicit ViewSource(const BlobView &v) : v_(v) {}
    std::size_t size() const { return v_.node_count(); }
    std::string_view name(int n) const { return v_.node_name(n); }
    int parent(int n) const { return v_.node(n).parent; }
    std::span<const Prop> properties(int n) const { return v_.properties(n); }
    std::string_view name_of(const Prop &p) const { return v_.property_name(p); }
    std::span<const std::uint8_t> value(const Prop &p) const { return v_.value(p); }
    std::uint32_t name_id(const Prop &p) const { return p.name; }
    std::span<const std::string_view> names() const { return v_.names(); }
    template <class F>
    void each_child(int n, F f) const {
        for (int c = v_.node(n).first_child; c >= 0; c = v_.node(c).next_sibling) f(c);
    }
    std::optional<std::span<const std::uint8_t>> property_value(int n, const char *name) const {
        const std::int64_t id = id_of(name);
        if (id < 0) return std::nullopt;
        if (const Prop *p = v_.property(n, static_cast<std::uint32_t>(id))) return v_.value(*p);
        return std::nullopt;
    }
    int find(std::string_view path) const { return v_.find(path); }
    std::string path(int n) const { return v_.path(n); }
    int extra_top_level() const { return v_.extra_top_level_nodes(); }
    int first_of_name(int n) const { return v_.child(v_.node(n).parent, v_.node_name(n)); }

  private:
    // The provider names come from one table of literals: a few pointers,
    // each looked up once.
    std::int64_t id_of(const char *name) const {
        for (const auto &[known, id] : ids_)
            if (known == name) return id;
        const std::int64_t id = v_.name_id(name);
        ids_.emplace_back(name, id);
        return id;
    }
    const BlobView &v_;
    mutable std::vector<std::pair<const char *, std::int64_t>> ids_;
};

template <class Source>
concept InternedNames = requires(const Source &s, const typename Source::Prop &p) { s.name_id(p); };

// Nodes the overlay conventions create: their names start with "__".
bool is_overlay_bookkeeping(std::string_view name) {
    // The length and the two underscores are tested first, so ordinary names are dismissed without
    // four string comparisons. Other names that start with "__" do not count.
    return name.size() > 2 && name[0] == '_' && name[1] == '_' &&
           (name == "__symbols__" || name == "__fixups__" || name == "__local_fixups__" || name == "__overlay__");
}

std::uint32_t be32(std::span<const std::uint8_t> v, std::size_t i = 0) { return fdt_load_be32(v.data() + 4 * i); }

// A value as one NUL-terminated string, if it is one.
std::optional<std::string_view> single_string(std::span<const std::uint8_t> v) {
    if (v.empty() || v.back() != 0) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char *>(v.data()), v.size() - 1);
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

// The properties the rules read of every node, each node's first of a name.
enum Slot : std::uint8_t {
    kPhandleSlot,
    kLinuxPhandleSlot,
    kRegSlot,
    kRangesSlot,
    kDmaRangesSlot,
    kStatusSlot,
    kAddressCellsSlot,
    kSizeCellsSlot,
    kDeviceTypeSlot,
    kInterruptsSlot,
    kInterruptsExtendedSlot,
    kInterruptParentSlot,
    kInterruptCellsSlot,
    kGpioHogSlot,
    kSlotCount,
    kNoSlot = kSlotCount,
};

// The slot of a name: by length first, so that each name is compared
// with one or two candidates at most.
Slot slot_for(std::string_view name) {
    switch (name.size()) {
    case 3: return name == "reg" ? kRegSlot : kNoSlot;
    case 6: return name == "ranges" ? kRangesSlot : name == "status" ? kStatusSlot : kNoSlot;
    case 7: return name == "phandle" ? kPhandleSlot : kNoSlot;
    case 8: return name == "gpio-hog" ? kGpioHogSlot : kNoSlot;
    case 10: return name == "interrupts" ? kInterruptsSlot : name == "dma-ranges" ? kDmaRangesSlot : kNoSlot;
    case 11: return name == "#size-cells" ? kSizeCellsSlot : name == "device_type" ? kDeviceTypeSlot : kNoSlot;
    case 13: return name == "linux,phandle" ? kLinuxPhandleSlot : kNoSlot;
    case 14: return name == "#address-cells" ? kAddressCellsSlot : kNoSlot;
    case 16:
        return name == "interrupt-parent"   ? kInterruptParentSlot
               : name == "#interrupt-cells" ? kInterruptCellsSlot
                                            : kNoSlot;
    case 19: return name == "interrupts-extended" ? kInterruptsExtendedSlot : kNoSlot;
    default: return kNoSlot;
    }
}

// What the rules make of a property name, whatever node it is on.
struct NameClass {
    Slot slot = kNoSlot;
    bool bad_characters = false;  // property-name has a finding
    bool too_long = false;        // name-length has a finding
    bool cell_count = false;      // a #...-cells name
    bool gpios = false;           // exactly "gpios"
    bool phandle = false;         // "phandle" or "linux,phandle"
    std::optional<PhandleProperty> references;
};

NameClass classify(std::string_view name) {
    NameClass c;
    c.slot = slot_for(name);
    c.bad_characters = property_name_problem(name).has_value();
    c.too_long = property_name_too_long(name);
    c.cell_count = is_cell_count_name(name);
    c.gpios = name == "gpios";
    c.phandle = c.slot == kPhandleSlot || c.slot == kLinuxPhandleSlot;
    c.references = phandle_property(name);
    return c;
}

// What the rules read of a node, found in one pass over its properties:
// the lint visits every property of a tree once, and looks nothing up
// by name afterwards.
// What a node's property names ask of the rules beyond its slots: the
// loops over its properties run only when one of them has something to
// look at.
enum Work : std::uint8_t {
    kNameWork = 1,        // a property name with a finding
    kCellCountWork = 2,   // a #...-cells property
    kReferenceWork = 4,   // a property holding phandles
    kDuplicateWork = 8,   // a property name that repeats
};

struct NodeFacts {
    // Each slot's property as its place among the node's properties,
    // plus one (0: none): half the size of pointers, for a lint that
    // fills one of these per node.
    std::uint32_t slots[kSlotCount] = {};
    bool bookkeeping = false;  // is or lies below an overlay bookkeeping node
    bool fragment = false;     // has an __overlay__ child
    std::uint8_t work = 0;     // Work bits
};

std::uint8_t work_of(const NameClass &c) {
    return static_cast<std::uint8_t>((c.bad_characters || c.too_long ? kNameWork : 0) |
                                     (c.cell_count ? kCellCountWork : 0) | (c.references ? kReferenceWork : 0));
}

// #address-cells and #size-cells as a node gives them to its children,
// with the Devicetree Specification's defaults of 2 and 1.
struct CellCounts {
    std::uint32_t address = 2, size = 1;
};

// The arrays a run fills, kept from run to run by a caller that lints
// many blobs.
template <class Prop>
struct LintArrays {
    std::vector<NodeFacts> facts;
    std::vector<NameClass> classes;
    std::vector<std::uint8_t> works;
    std::vector<std::uint32_t> seen;
    void swap(LintArrays &o) noexcept {
        facts.swap(o.facts);
        classes.swap(o.classes);
        works.swap(o.works);
        seen.swap(o.seen);
    }
};

// The rules run node by node, in document order.
template <class Source>
class Linter {
    using Prop = typename Source::Prop;
    using Facts = NodeFacts;

  public:
    Linter(const Source &s, const RuleSet &rules, LintArrays<Prop> *spare = nullptr) : s_(s), rules_(rules), spare_(spare) {
        if (spare_) arrays_.swap(*spare_);
        classes_.clear();
        works_.clear();
        if constexpr (InternedNames<Source>) {
            classes_.reserve(s_.names().size());
            works_.reserve(s_.names().size());
            for (const std::string_view name : s_.names()) {
                classes_.push_back(classify(name));
                works_.push_back(work_of(classes_.back()));
            }
            seen_.assign(s_.names().size(), 0u);
        }
        facts_of();
        index_.emplace(phandle_pairs());
    }
    ~Linter() {
        if (spare_) arrays_.swap(*spare_);
    }
    Linter(const Linter &) = delete;
    Linter &operator=(const Linter &) = delete;

    std::vector<Finding> run() {
        for (std::size_t i = 0; i < s_.size(); ++i) check_node(static_cast<int>(i));
        if (const int extra = s_.extra_top_level())
            add(Rule::kExtraRoot, 0, "",
                std::to_string(extra) + " more top-level node(s) after the root, which readers of the tree ignore");
        check_path_references("/aliases");
        check_path_references("/__symbols__");
        return std::move(out_);
    }

  private:
    const Facts &facts(int n) const { return facts_[static_cast<std::size_t>(n)]; }
    // A slot's property of the node whose facts these are.
    const Prop *get(const Facts &f, Slot s) const {
        const std::uint32_t place = f.slots[s];
        return place ? &s_.properties(static_cast<int>(&f - facts_.data()))[place - 1] : nullptr;
    }
    std::span<const std::uint8_t> value(const Prop &p) const { return s_.value(p); }
    bool is_cell(const Prop *p) const { return p && s_.value(*p).size() == 4; }
    std::uint32_t cell(const Prop &p) const { return be32(s_.value(p)); }

    const NameClass &class_of(const Prop &p) {
        if constexpr (InternedNames<Source>)
            return classes_[s_.name_id(p)];
        else
            return scratch_ = classify(s_.name_of(p));
    }

    void facts_of() {
        facts_.assign(s_.size(), Facts{});
        for (std::size_t i = 0; i < s_.size(); ++i) {
            const int n = static_cast<int>(i);
            Facts &f = facts_[i];
            if constexpr (InternedNames<Source>) {
                // A mark per name id, two per node: this pass's, then the
                // duplicates check's.
                const std::uint32_t mark = 2 * static_cast<std::uint32_t>(n) + 1;
                std::uint32_t place = 0;
                for (const Prop &p : s_.properties(n)) {
                    ++place;
                    const std::uint32_t id = s_.name_id(p);
                    const NameClass &c = classes_[id];
                    f.work |= works_[id];
                    if (seen_[id] == mark) f.work |= kDuplicateWork;
                    seen_[id] = mark;
                    if (c.slot != kNoSlot && !f.slots[c.slot]) f.slots[c.slot] = place;  // the first of a name
                }
            } else {
                std::uint32_t place = 0;
                for (const Prop &p : s_.properties(n)) {
                    ++place;
                    const NameClass c = classify(s_.name_of(p));
                    f.work |= static_cast<std::uint8_t>(work_of(c) | kDuplicateWork);
                    if (c.slot != kNoSlot && !f.slots[c.slot]) f.slots[c.slot] = place;  // the first of a name
                }
            }
            // One pass: a parent comes before its children.
            const std::string_view name = s_.name(n);
            const int parent = s_.parent(n);
            f.bookkeeping = is_overlay_bookkeeping(name) || (parent >= 0 && facts(parent).bookkeeping);
            if (name == "__overlay__" && parent >= 0) facts_[static_cast<std::size_t>(parent)].fragment = true;
        }
    }

    std::uint32_t phandle_in(const Facts &f) const {
        if (is_cell(get(f, kPhandleSlot))) return cell(*get(f, kPhandleSlot));
        if (is_cell(get(f, kLinuxPhandleSlot))) return cell(*get(f, kLinuxPhandleSlot));
        return 0;
    }

    std::vector<std::pair<std::uint32_t, int>> phandle_pairs() const {
        std::vector<std::pair<std::uint32_t, int>> pairs;
        for (std::size_t i = 0; i < facts_.size(); ++i)
            if (const std::uint32_t ph = phandle_in(facts_[i])) pairs.emplace_back(ph, static_cast<int>(i));
        return pairs;
    }

    CellCounts cell_counts(const Facts &f) const {
        CellCounts c;
        if (is_cell(get(f, kAddressCellsSlot))) c.address = cell(*get(f, kAddressCellsSlot));
        if (is_cell(get(f, kSizeCellsSlot))) c.size = cell(*get(f, kSizeCellsSlot));
        return c;
    }

    bool is_pci_bus(const Facts &f) const {
        const auto s = get(f, kDeviceTypeSlot) ? single_string(value(*get(f, kDeviceTypeSlot))) : std::nullopt;
        return s && (*s == "pci" || *s == "pciex");
    }

    void add(Rule r, int node, std::string_view property, std::string message) {
        // The one place where the rule set is consulted. Checks therefore need not ask whether a
        // rule is on, at the price of building some messages that are then dropped.
        if (rules_.has(r)) out_.push_back({r, node, std::string(property), std::move(message)});
    }

    void check_node(int n) {
        const Facts &f = facts(n);
        check_names(n, f.bookkeeping);
        check_phandle(n);
        check_duplicates(n);
        check_cell_counts(n);
        check_status(n);
        if (f.bookkeeping) return;  // reg, ranges and references of a base tree only
        if (n != 0) {
            check_reg(n);
            check_ranges(n);
        }
        check_references(n);
        check_interrupts(n);
    }

    void check_names(int n, bool bookkeeping) {
        const std::string_view name = s_.name(n);
        if (n == 0) {
            if (!name.empty()) add(Rule::kNodeName, 0, "", "the root node has a name, " + quoted(name));
        } else if (!is_overlay_bookkeeping(name)) {
            if (!node_name_is_sound(name))
                if (auto p = node_name_problem(name)) add(Rule::kNodeName, n, "", *p);
            if (node_name_too_long(name))
                add(Rule::kNameLength, n, "", "node name longer than " + std::to_string(kMaxNameLength) + " characters");
            if (!node_name_starts_with_letter(name)) add(Rule::kNameStart, n, "", "node name does not start with a letter");
        }
        if (bookkeeping || !(facts(n).work & kNameWork)) return;  // labels and fixup names, not property names
        for (const Prop &p : s_.properties(n)) {
            const NameClass &c = class_of(p);
            if (!c.bad_characters && !c.too_long) continue;
            const std::string_view pname = s_.name_of(p);
            if (c.bad_characters) add(Rule::kPropertyName, n, pname, *property_name_problem(pname));
            if (c.too_long)
                add(Rule::kNameLength, n, pname,
                    "property name longer than " + std::to_string(kMaxNameLength) + " characters");
        }
    }

    void check_phandle(int n) {
        const std::uint32_t ph = phandle_in(facts(n));
        if (ph == 0) return;
        const int first = index_->node(ph);
        if (first != n) add(Rule::kDuplicatePhandle, n, "phandle", "phandle " + hex(ph) + " also belongs to " + s_.path(first));
    }

    static constexpr std::size_t kLinearRepeats = 16;

    // Each repeated name after its first, in document order; a linear
    // scan for the few names most nodes have, a hash set for the many of
    // /__symbols__ and the like.
    template <class Report>
    void each_repeat(const std::vector<std::string_view> &names, Report report) {
        if (names.size() <= kLinearRepeats) {
            for (std::size_t i = 1; i < names.size(); ++i)
                for (std::size_t k = 0; k < i; ++k)
                    if (names[k] == names[i]) {
                        report(i);
                        break;
                    }
            return;
        }
        seen_names_.clear();
        seen_names_.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!seen_names_.insert(names[i]).second) report(i);
    }

    void check_duplicates(int n) {
        if constexpr (InternedNames<Source>) {
            // Interned names repeat exactly when their ids do: a mark per
            // id, the node's own number.
            const std::uint32_t mark = 2 * static_cast<std::uint32_t>(n) + 2;
            if (facts(n).work & kDuplicateWork)
                for (const Prop &p : s_.properties(n)) {
                    std::uint32_t &seen = seen_[s_.name_id(p)];
                    if (seen == mark)
                        add(Rule::kDuplicateName, n, s_.name_of(p), "property appears twice");
                    else
                        seen = mark;
                }
        } else {
            names_.clear();
            for (const Prop &p : s_.properties(n)) names_.push_back(s_.name_of(p));
            each_repeat(names_, [&](std::size_t i) { add(Rule::kDuplicateName, n, names_[i], "property appears twice"); });
        }
        if constexpr (requires { s_.first_of_name(n); }) {
            // A child repeats a name when the view's first child of that
            // name is another.
            std::size_t count = 0;
            s_.each_child(n, [&](int) { ++count; });
            if (count > kLinearRepeats) {
                s_.each_child(n, [&](int c) {
                    if (s_.first_of_name(c) != c)
                        add(Rule::kDuplicateName, c, "", "node name appears twice under its parent");
                });
                return;
            }
        }
        names_.clear();
        children_.clear();
        s_.each_child(n, [&](int c) {
            names_.push_back(s_.name(c));
            children_.push_back(c);
        });
        each_repeat(names_, [&](std::size_t i) {
            add(Rule::kDuplicateName, children_[i], "", "node name appears twice under its parent");
        });
    }

    void check_cell_counts(int n) {
        if (!(facts(n).work & kCellCountWork)) return;
        for (const Prop &p : s_.properties(n))
            if (class_of(p).cell_count && value(p).size() != 4)
                add(Rule::kCellsProperty, n, s_.name_of(p),
                    "a cell count must be one cell, not " + std::to_string(value(p).size()) + " bytes");
    }

    void check_status(int n) {
        const Prop *p = get(facts(n), kStatusSlot);
        if (!p) return;
        const auto s = single_string(value(*p));
        if (!s)
            add(Rule::kStatusValue, n, "status", "not a string");
        else if (!status_allowed(*s))
            add(Rule::kStatusValue, n, "status", "unknown value " + quoted(*s) + " (okay, disabled, reserved, fail, fail-...)");
    }

    void check_reg(int n) {
        const Facts &f = facts(n);
        const std::string_view unit = unit_address(s_.name(n));
        if (!get(f, kRegSlot)) {
            // A bus node may take its unit address from ranges instead, and an
            // overlay's fragment@N numbers its fragments.
            if (!unit.empty() && !get(f, kRangesSlot) && !f.fragment)
                add(Rule::kUnitAddressWithoutReg, n, "", "unit address but no reg property");
            return;
        }
        const std::span<const std::uint8_t> reg = value(*get(f, kRegSlot));
        const Facts &parent = facts(s_.parent(n));
        const CellCounts c = cell_counts(parent);
        const std::uint64_t entry = 4ull * (std::uint64_t{c.address} + c.size);
        if (entry == 0 || reg.size() % entry) {
            add(Rule::kRegLength, n, "reg",
                std::to_string(reg.size()) + " bytes, not a multiple of (" + std::to_string(c.address) + " + " +
                    std::to_string(c.size) + ") cells from the parent's #address-cells and #size-cells");
            return;
        }
        if (unit.empty() || c.address == 0 || reg.empty()) return;
        const std::span<const std::uint8_t> address = reg.first(4 * std::size_t{c.address});
        const bool pci = is_pci_bus(parent);
        if (unit_address_matches(unit, address, pci)) return;
        const auto forms = unit_address_forms(address, pci);
        std::string spelled;
        for (std::size_t i = 0; i < forms.size(); ++i)
            spelled += (i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ") + forms[i];
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about a literal joined to a temporary string.
        std::string message = "unit address ";
        message += unit;
        message += " does not match the first address <";
        message += cells_text(address);
        message += '>';
        if (forms.size() > 1) {
            message += " (written ";
            message += spelled;
            message += ')';
        }
        add(Rule::kUnitAddressVsReg, n, "reg", std::move(message));
    }

    void check_ranges(int n) {
        const Facts &f = facts(n);
        for (const Prop *p : {get(f, kRangesSlot), get(f, kDmaRangesSlot)}) {
            if (!p || value(*p).empty()) continue;
            const CellCounts own = cell_counts(f);
            const CellCounts parent = cell_counts(facts(s_.parent(n)));
            const std::uint64_t cells = std::uint64_t{own.address} + parent.address + own.size;
            if (cells != 0 && value(*p).size() % (4 * cells) == 0) continue;
            add(Rule::kRangesLength, n, s_.name_of(*p),
                std::to_string(value(*p).size()) + " bytes, not a multiple of (" + std::to_string(own.address) + " + " +
                    std::to_string(parent.address) + " + " + std::to_string(own.size) +
                    ") cells from the node's #address-cells, its parent's #address-cells and the node's #size-cells");
        }
    }

    void check_references(int n) {
        // A GPIO hog's gpios name lines of its parent, without a phandle.
        if (!(facts(n).work & kReferenceWork)) return;
        const bool hog = get(facts(n), kGpioHogSlot) != nullptr;
        for (const Prop &p : s_.properties(n)) {
            const NameClass &c = class_of(p);
            if (!c.references || (hog && c.gpios)) continue;
            const PhandleProperty &how = *c.references;
            const auto provider = [&](int target) { return s_.property_value(target, how.provider_cells); };
            const PhandleReferences r = read_reference_cells(value(p), *index_, how, provider);
            if (r.problem == ReferenceProblem::kNone) continue;
            report_reference(n, s_.name_of(p), value(p).size(), how, r);
        }
    }

    void report_reference(int n, std::string_view property, std::size_t size, const PhandleProperty &how,
                          const PhandleReferences &r) {
        const std::string at = "cell " + std::to_string(r.at.cell) + ": ";
        switch (r.problem) {
        case ReferenceProblem::kNone:
        case ReferenceProblem::kUnresolved:
        case ReferenceProblem::kBadProvider:  // the provider's cells-property finding says it
            break;
        case ReferenceProblem::kNotCells:
            add(Rule::kPhandleArguments, n, property, std::to_string(size) + " bytes, not whole cells");
            break;
        case ReferenceProblem::kNotOneCell:
            add(Rule::kPhandleReference, n, property, std::to_string(size) + " bytes, not one phandle cell");
            break;
        case ReferenceProblem::kNoTarget:
            add(Rule::kPhandleReference, n, property, (how.single ? "" : at) + "phandle " + hex(r.at.phandle) + " points nowhere");
            break;
        case ReferenceProblem::kNoProvider:
            add(Rule::kPhandleProvider, n, property,
                at + s_.path(r.at.target) + " has no " + how.provider_cells + " for the arguments");
            break;
        case ReferenceProblem::kShort:
            add(Rule::kPhandleArguments, n, property,
                at + s_.path(r.at.target) + " takes " + cells_count(r.at.arguments) + " (" + how.provider_cells +
                    ") after its phandle, but " + cells_count(r.cells - r.at.cell - 1) + " follow");
            break;
        }
    }

    // The interrupt parent: the node interrupt-parent names (or, without
    // one, the parent in the tree), passed over while it has no
    // #interrupt-cells. -1 when there is none, or when an
    // interrupt-parent on the way names no node (phandle-reference says
    // so) or the walk goes round in a loop.
    int interrupt_parent(int n) const {
        for (std::size_t steps = 0; steps <= s_.size(); ++steps) {
            const Facts &f = facts(n);
            const Prop *ip = get(f, kInterruptParentSlot);
            const int next = ip ? (is_cell(ip) ? index_->node(cell(*ip)) : -1) : s_.parent(n);
            if (next < 0) return -1;
            if (get(facts(next), kInterruptCellsSlot)) return next;
            n = next;
        }
        return -1;
    }

    void check_interrupts(int n) {
        const Facts &f = facts(n);
        if (!get(f, kInterruptsSlot) || get(f, kInterruptsExtendedSlot)) return;  // which takes precedence
        // Without an interrupt parent (some platforms have a default one)
        // there is no count to compare with.
        const int parent = interrupt_parent(n);
        if (parent < 0) return;
        const Prop *cells = get(facts(parent), kInterruptCellsSlot);
        if (!is_cell(cells)) return;  // the cells-property finding says it
        const std::span<const std::uint8_t> v = value(*get(f, kInterruptsSlot));
        const std::uint64_t entry = 4ull * cell(*cells);
        if (entry == 0 ? v.empty() : v.size() % entry == 0) return;
        add(Rule::kInterruptsCells, n, "interrupts",
            std::to_string(v.size()) + " bytes, not a multiple of the " + cells_count(cell(*cells)) +
                " of the interrupt parent " + s_.path(parent) + "'s #interrupt-cells");
    }

    // Every property of the node names a path: /aliases and /__symbols__.
    void check_path_references(const char *holder) {
        const int n = s_.find(holder);
        if (n < 0) return;
        for (const Prop &p : s_.properties(n)) {
            if (class_of(p).phandle) continue;
            const auto path = single_string(value(p));
            if (!path)
                add(Rule::kPathReference, n, s_.name_of(p), "not a path string");
            else if (s_.find(*path) < 0)
                add(Rule::kPathReference, n, s_.name_of(p), "path " + quoted(*path) + " points nowhere");
        }
    }

    const Source &s_;
    const RuleSet &rules_;
    LintArrays<Prop> *spare_;
    LintArrays<Prop> arrays_;
    std::vector<Facts> &facts_ = arrays_.facts;
    std::vector<NameClass> &classes_ = arrays_.classes;  // by name id, for interned names
    std::vector<std::uint8_t> &works_ = arrays_.works;    // by name id: its Work bits
    std::vector<std::uint32_t> &seen_ = arrays_.seen;     // by name id: the last mark of a node that had the name
    std::optional<PhandleIndex> index_;
    NameClass scratch_;               // the class of the name at hand, for names not interned
    std::vector<std::string_view> names_;  // reused by check_duplicates
    std::vector<int> children_;
    std::unordered_set<std::string_view> seen_names_;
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

std::vector<Finding> lint(const Tree &tree, const RuleSet &rules) {
    const TreeSource source(tree);
    return Linter<TreeSource>(source, rules).run();
}

std::vector<Finding> lint(const BlobView &blob, const RuleSet &rules) {
    // Whoever lints blob after blob on a thread (check --lint's workers)
    // reuses the arrays of the thread's last run.
    thread_local LintArrays<BlobView::PropertyRecord> spare;
    const ViewSource source(blob);
    return Linter<ViewSource>(source, rules, &spare).run();
}

std::string finding_text(const Tree &tree, const Finding &f) {
    // Gives a line such as "/soc/uart@0: reg: 8 bytes, ... [reg-length]". Findings about the node
    // itself have an empty property, and that part is left out. The tree must be the one that was
    // linted, since the finding holds a node number and not a path.
    std::string text = tree.path(f.node) + ": ";
    if (!f.property.empty()) text += f.property + ": ";
    return text + f.message + " [" + rule_info(f.rule).name + "]";
}

std::string finding_text(const BlobView &blob, const Finding &f) {
    std::string text = blob.path(f.node) + ": ";
    if (!f.property.empty()) text += f.property + ": ";
    return text + f.message + " [" + rule_info(f.rule).name + "]";
}

}  // namespace tovu::dts
