/**
 * @file lint.hpp
 * @brief Checks of a structurally sound tree for what can still be wrong in
 *        it, as named rules: names outside the Devicetree Specification's
 *        character set, duplicate names and phandles, references that point
 *        nowhere or carry the wrong number of argument cells, reg, ranges and
 *        interrupts lengths that disagree with the cell counts, unit addresses
 *        that match no form of the first reg address, unknown status values.
 *
 * A finding is data (rule, node index, property name, message), so that a
 * layer which knows where a node came from (the compiler's source positions)
 * can attach its own location to it. tovu-fdt check --lint and the
 * compiler's warnings both come from here.
 */
#ifndef TOVU_FDT_LINT_HPP
#define TOVU_FDT_LINT_HPP

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovu_fdt/blob_view.hpp"
#include "tovu_fdt/tree_model.hpp"

namespace tovu::dts {

/// A lint rule.
enum class Rule : std::uint8_t {
    kNodeName,               ///< "node-name"
    kPropertyName,           ///< "property-name"
    kNameLength,             ///< "name-length" (strict)
    kNameStart,              ///< "name-start" (strict)
    kDuplicateName,          ///< "duplicate-name"
    kDuplicatePhandle,       ///< "duplicate-phandle"
    kCellsProperty,          ///< "cells-property"
    kStatusValue,            ///< "status-value"
    kRegLength,              ///< "reg-length"
    kUnitAddressVsReg,       ///< "unit-address-vs-reg"
    kUnitAddressWithoutReg,  ///< "unit-address-without-reg"
    kRangesLength,           ///< "ranges-length"
    kInterruptsCells,        ///< "interrupts-cells"
    kPhandleReference,       ///< "phandle-reference"
    kPhandleProvider,        ///< "phandle-provider"
    kPhandleArguments,       ///< "phandle-arguments"
    kPathReference,          ///< "path-reference"
    kExtraRoot,              ///< "extra-root"
};
/// The number of rules.
inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::kExtraRoot) + 1;

/// A rule's name and description.
struct RuleInfo {
    Rule rule;            ///< the rule
    const char *name;     ///< as shown with a finding and picked with -W
    const char *summary;  ///< one line for --help and the manual
    bool strict_only;     ///< off unless --lint=strict or -W NAME
};

/// Every rule.
/// @return the rules, in the order of the Rule enumeration.
std::span<const RuleInfo> lint_rules();
/// A rule's description.
/// @param rule the rule
/// @return its entry of lint_rules().
const RuleInfo &rule_info(Rule rule);
/// The rule of a name.
/// @param name a rule name such as "unit-address-vs-reg"
/// @return the rule, or nothing for an unknown name.
std::optional<Rule> rule_named(std::string_view name);

/// The rules a lint run applies.
class RuleSet {
  public:
    /// Every rule but the strict-only ones.
    /// @return the default set.
    static RuleSet defaults();
    /// Every rule.
    /// @return the strict set.
    static RuleSet strict();

    /// Adds a rule.
    /// @param r the rule
    void enable(Rule r) { bits_.set(index(r)); }
    /// Leaves a rule out.
    /// @param r the rule
    void disable(Rule r) { bits_.reset(index(r)); }
    /// Whether a rule is in the set.
    /// @param r the rule
    /// @return true when the rule applies.
    bool has(Rule r) const { return bits_.test(index(r)); }

  private:
    static std::size_t index(Rule r) { return static_cast<std::size_t>(r); }
    std::bitset<kRuleCount> bits_;
};

/// One thing a rule found.
struct Finding {
    Rule rule;             ///< the rule that found it
    int node;              ///< index into Tree::nodes
    std::string property;  ///< empty when the finding is about the node
    std::string message;   ///< what is wrong, in words
};

/// Runs the rules of a set over a tree.
/// @param tree the tree
/// @param rules the rules to apply
/// @return every finding, in document order of the node concerned.
std::vector<Finding> lint(const Tree &tree, const RuleSet &rules = RuleSet::defaults());
/// Runs the rules of a set over a blob's packed view: the findings that
/// lint() gives on read_tree() of the same bytes, node indices included.
/// @param blob the view
/// @param rules the rules to apply
/// @return every finding, in document order of the node concerned.
std::vector<Finding> lint(const BlobView &blob, const RuleSet &rules = RuleSet::defaults());

/// A finding as one line.
/// @param tree the tree it was found in
/// @param f the finding
/// @return "PATH: PROPERTY: message [rule]" or "PATH: message [rule]".
std::string finding_text(const Tree &tree, const Finding &f);
/// A finding on a blob's view as one line.
/// @param blob the view it was found in
/// @param f the finding
/// @return as finding_text() on the tree.
std::string finding_text(const BlobView &blob, const Finding &f);

}  // namespace tovu::dts

#endif  // TOVU_FDT_LINT_HPP
