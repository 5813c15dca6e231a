// Finding a node by its full path, one name at a time, in any tree that
// can find a node's child by name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tovu::dts::detail {

// The node at path ("/a/b@1", empty names skipped as in "//" and a
// trailing "/") from the root, node 0, through child(node, name) (-1 when
// absent); -1 when the tree is empty, the path not absolute or a name missing.
template <class Child>
int find_by_path(std::string_view path, bool empty_tree, Child child) {
    if (empty_tree || path.empty() || path[0] != '/') return -1;
    int n = 0;
    std::size_t i = 1;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view name = path.substr(i, end - i);
        i = end + 1;
        if (name.empty()) continue;
        n = child(n, name);
        if (n < 0) return -1;
    }
    return n;
}

}  // namespace tovu::dts::detail
