// The lint of tovu-fdt check --lint: the devicetree layer's lint
// (include/tovu_fdt/lint.hpp), which the compiler's warnings share, under
// the tool's own names.
#pragma once

#include "tovu_fdt/lint.hpp"
#include "tree_model.h"

namespace tovu::tool {

using dts::BlobView;
using dts::Finding;
using dts::finding_text;
using dts::kRuleCount;
using dts::lint;
using dts::lint_rules;
using dts::Rule;
using dts::rule_info;
using dts::rule_named;
using dts::RuleInfo;
using dts::RuleSet;

}  // namespace tovu::tool
