/*
 * Reads a blob into a tree and refuses one without nodes, whose root cannot be used.
 */
#include "tree_model.h"

#include "tool_error.h"

namespace tovu::tool {

Tree load_tree(std::span<const std::uint8_t> bytes) {
    Tree t = dts::read_tree(bytes);
    if (t.nodes.empty()) throw ToolError(kBadBlob, "", "no root node");
    return t;
}

}  // namespace tovu::tool
