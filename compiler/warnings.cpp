// Warnings: the lint run over the compiled tree, its findings placed at
// the source positions that the tree keeps.
#include "warnings.h"

#include <algorithm>

#include "tovu_fdt/lint.hpp"

namespace tovu::dts {

const std::vector<std::string> &warning_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const RuleInfo &r : lint_rules()) out.emplace_back(r.name);
        return out;
    }();
    return names;
}

namespace detail {
namespace {

bool listed(const std::vector<std::string> &names, const char *name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

RuleSet rules_of(const Options &o) {
    RuleSet set = RuleSet::defaults();
    for (const RuleInfo &r : lint_rules()) {
        if (listed(o.enabled_warnings, r.name)) set.enable(r.rule);
        if (listed(o.disabled_warnings, r.name)) set.disable(r.rule);
    }
    return set;
}

// Where a finding is shown: the property's definition, else the node's,
// else that of the nearest node above it that the source wrote (the
// compiler's own nodes, such as /__symbols__, have no place of their own).
Position place_of(const Tree &tree, const Finding &f) {
    if (!f.property.empty())
        if (const Property *p = tree.property(f.node, f.property); p && p->where.known()) return p->where;
    for (int n = f.node; n >= 0; n = tree.node(n).parent)
        if (tree.node(n).where.known()) return tree.node(n).where;
    return {};
}

}  // namespace

void add_warnings(const Tree &tree, Reporter &report, const Options &options) {
    for (const Finding &f : lint(tree, rules_of(options))) {
        std::string text = tree.path(f.node) + ": ";
        if (!f.property.empty()) text += f.property + ": ";
        report.warning(place_of(tree, f), rule_info(f.rule).name, text + f.message);
    }
}

}  // namespace detail
}  // namespace tovu::dts
