// Checks of a structurally sound tree for what can still be wrong in it,
// as named rules: names outside the Devicetree Specification's character
// set, duplicate names and phandles, references that point nowhere or
// carry the wrong number of argument cells, reg, ranges and interrupts
// lengths that disagree with the cell counts, unit addresses that match
// no form of the first reg address, unknown status values.
//
// A finding is data (rule, node index, property name, message), so that
// a layer which knows where a node came from (the compiler's source
// positions) can attach its own location to it.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tree_model.h"

namespace tovu::tool {

enum class Rule : std::uint8_t {
    kNodeName,
    kPropertyName,
    kNameLength,
    kNameStart,
    kDuplicateName,
    kDuplicatePhandle,
    kCellsProperty,
    kStatusValue,
    kRegLength,
    kUnitAddressVsReg,
    kUnitAddressWithoutReg,
    kRangesLength,
    kInterruptsCells,
    kPhandleReference,
    kPhandleProvider,
    kPhandleArguments,
    kPathReference,
    kExtraRoot,
};
inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::kExtraRoot) + 1;

struct RuleInfo {
    Rule rule;
    const char *name;     // as shown with a finding and picked with -W
    const char *summary;  // one line for --help and the manual
    bool strict_only;     // off unless --lint=strict or -W NAME
};

// Every rule, in the order of the Rule enumeration.
std::span<const RuleInfo> lint_rules();
const RuleInfo &rule_info(Rule rule);
std::optional<Rule> rule_named(std::string_view name);

// The rules a lint run applies.
class RuleSet {
  public:
    // Every rule but the strict-only ones.
    static RuleSet defaults();
    // Every rule.
    static RuleSet strict();

    void enable(Rule r) { bits_.set(index(r)); }
    void disable(Rule r) { bits_.reset(index(r)); }
    bool has(Rule r) const { return bits_.test(index(r)); }

  private:
    static std::size_t index(Rule r) { return static_cast<std::size_t>(r); }
    std::bitset<kRuleCount> bits_;
};

struct Finding {
    Rule rule;
    int node;              // index into Tree::nodes
    std::string property;  // empty when the finding is about the node
    std::string message;
};

// Every finding of the rules in the set, in document order of the node
// concerned.
std::vector<Finding> lint(const Tree &tree, const RuleSet &rules = RuleSet::defaults());

// "PATH: PROPERTY: message [rule]" or "PATH: message [rule]".
std::string finding_text(const Tree &tree, const Finding &f);

}  // namespace tovu::tool
