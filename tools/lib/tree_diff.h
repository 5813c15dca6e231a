// What changed between two trees, by path: reservations, nodes and
// properties added ("+"), removed ("-") and changed ("~"). A node added or
// removed is listed once, not with everything below it.
#pragma once

#include <string>
#include <vector>

#include "tree_model.h"

namespace tovu::tool {

// One line per difference, without a newline; empty when the trees match.
std::vector<std::string> tree_diff(const Tree &a, const Tree &b);

}  // namespace tovu::tool
