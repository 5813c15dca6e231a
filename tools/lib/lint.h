// Checks of a structurally sound tree for what can still be wrong in it:
// duplicate phandles, references that point nowhere, reg lengths and unit
// addresses that disagree with the cell counts, cell-count properties of
// the wrong size, unknown status values, and names outside the
// Devicetree Specification's character set.
#pragma once

#include <string>
#include <vector>

#include "tree_model.h"

namespace tovu::tool {

struct Finding {
    std::string path;
    std::string property;  // empty when the finding is about the node
    std::string message;
};

// Every finding, in document order of the node concerned.
std::vector<Finding> lint(const Tree &tree);

// "PATH: PROPERTY: message" or "PATH: message".
std::string finding_text(const Finding &f);

}  // namespace tovu::tool
