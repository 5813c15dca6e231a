// A node's full path and the node at a full path, for any tree that can
// give a node's parent and name and find a child by name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The full path of node n ("/" for the root, node 0), through parent(n)
// and name(n).
template <class Parent, class Name>
std::string path_of(int n, Parent parent, Name name) {
    if (n <= 0) return "/";
    std::vector<int> chain;
    for (int i = n; i > 0; i = parent(i)) chain.push_back(i);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += '/';
        out += name(*it);
    }
    return out;
}

}  // namespace tovu::dts::detail
