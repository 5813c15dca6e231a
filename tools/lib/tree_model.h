// A blob's tree held in ordinary containers: nodes in document order with
// their depth, parent, path and properties, and the memory reservations.
// The read-side subcommands (dump, ls, find, lint, diff) work on it, so
// none of them recurses: depth is data, not a call stack.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_io.h"

namespace tovu::tool {

struct Property {
    std::string name;
    Bytes value;
};

struct Node {
    std::string name;  // "" for the root
    std::string path;  // "/" for the root
    int depth = 0;     // root 0
    int parent = -1;   // index into Tree::nodes; -1 for the root
    std::vector<Property> properties;
    std::vector<int> children;
};

struct Reservation {
    std::uint64_t address;
    std::uint64_t size;
};

struct Tree {
    std::vector<Node> nodes;  // document order; nodes[0] is the root
    std::vector<Reservation> reservations;

    // The node at an absolute path ("/" is the root), or -1.
    int find(std::string_view path) const;
    // The property of that name on node n, or nullptr.
    const Property *property(int n, std::string_view name) const;
    // Index of every path, built by load_tree.
    std::unordered_map<std::string, int> by_path;
};

// The tree of a blob that passed the full structural check.
Tree load_tree(std::span<const std::uint8_t> blob);

// "/a/b" joined with a child name.
std::string child_path(const std::string &parent, std::string_view name);

}  // namespace tovu::tool
