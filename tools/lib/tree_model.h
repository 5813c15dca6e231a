// A blob's tree held in ordinary containers: nodes in document order with
// their depth, parent, children and properties, and the memory
// reservations. The read-side subcommands (dump, ls, find, lint, diff) work
// on it, so none of them recurses: depth is data, not a call stack. Paths
// are built only when asked for, so memory stays linear in the blob's size
// however deep its tree.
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
    int offset = 0;    // structure offset in the blob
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
    // Top-level nodes behind the first: a blob may hold them and pass its
    // check, but a tree has one root and the rest is not read.
    int extra_top_level_nodes = 0;

    // The node at an absolute path ("/" is the root) whose every name
    // matches exactly (the first such child at each step), or -1.
    int find(std::string_view path) const;
    // The first child of node n named exactly name, or -1.
    int child(int n, std::string_view name) const;
    // The node at a structure offset, or -1.
    int at_offset(int offset) const;
    // The full path of node n.
    std::string path(int n) const;
    // The property of that name on node n, or nullptr.
    const Property *property(int n, std::string_view name) const;

    // "parent index/name" to the first child of that name, so that
    // lookups stay fast in wide trees; built by load_tree.
    std::unordered_map<std::string, int> children_by_name;
};

// The tree of a blob that passed the full structural check.
Tree load_tree(std::span<const std::uint8_t> blob);

// "/a/b" joined with a child name.
std::string child_path(const std::string &parent, std::string_view name);

}  // namespace tovu::tool
