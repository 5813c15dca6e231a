/**
 * @file tree_model.hpp
 * @brief A devicetree held in ordinary containers: the tree that the source
 *        compiler builds and that tovu-fdt reads a blob into.
 *
 * Nodes live in one vector in document order (the root first), each with its
 * depth, parent, children and properties, so that code walking a tree needs
 * no recursion: depth is data, not a call stack. Paths are built only when
 * asked for, so memory stays linear in the tree's size however deep it is.
 *
 * A tree compiled from source also knows where each node, property and
 * reservation was written, the labels on them, and the references inside
 * property values; a tree read from a blob knows the structure offset of
 * each node instead.
 *
 * Hosted C++20, built on the C++ interface (tovu_fdt.hpp).
 */
#ifndef TOVU_FDT_TREE_MODEL_HPP
#define TOVU_FDT_TREE_MODEL_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The devicetree source layer: the tree model and the compiler.
namespace tovu::dts {

/// Bytes of a property value.
using Bytes = std::vector<std::uint8_t>;

/// A place in source text.
struct Position {
    int file = -1;   ///< index into Tree::files; -1 when the place is unknown
    int line = 0;    ///< line, from 1
    int column = 0;  ///< column, from 1, counted in bytes
    /// Whether the place is known.
    /// @return true for a position in source text.
    bool known() const noexcept { return file >= 0; }
};

/// A reference to a node written inside a property value: `&label` or
/// `&{/path}`, standing for the node's phandle inside `<cells>` and for its
/// full path as a string elsewhere.
struct Reference {
    /// What the reference became in the value.
    enum class Kind : std::uint8_t {
        kPhandle,  ///< a 32-bit cell holding the target's phandle
        kPath,     ///< the target's full path and a NUL
    };
    Kind kind = Kind::kPhandle;  ///< what it became
    bool by_path = false;     ///< written as `&{/path}` rather than `&label`
    std::string target;       ///< the label, or the path between the braces
    std::uint32_t offset = 0; ///< byte offset of the cell or of the path's first byte in the value
    Position where;           ///< the `&`
};

/// A label written inside a value (`reg = <a: 1 b: 2>;`).
struct ValueLabel {
    std::string name;          ///< the label
    std::uint32_t offset = 0;  ///< byte offset in the value where the label stands
    Position where;            ///< the label in source
};

/// A property: a name and its value.
struct Property {
    std::string name;                      ///< the property's name
    Bytes value;                           ///< its value
    Position where;                        ///< the name in source, when compiled
    std::vector<std::string> labels;       ///< labels on the property, when compiled
    std::vector<Reference> references;     ///< references inside the value, when compiled
    std::vector<ValueLabel> value_labels;  ///< labels inside the value, when compiled
};

/// A node of the tree.
struct Node {
    std::string name;  ///< with its unit address; "" for the root
    int offset = 0;    ///< structure offset of the node in its blob
    int depth = 0;     ///< the root 0
    int parent = -1;   ///< index into Tree::nodes; -1 for the root
    std::vector<Property> properties; ///< in document order
    std::vector<int> children;        ///< indices into Tree::nodes, in document order
    Position where;                   ///< the first definition in source, when compiled
    std::vector<std::string> labels;  ///< labels on the node, when compiled, in the order met
};

/// A memory reservation.
struct Reservation {
    std::uint64_t address = 0;  ///< first byte of the range
    std::uint64_t size = 0;     ///< its length in bytes
    Position where;             ///< the /memreserve/ in source, when compiled
};

/// A whole tree: nodes in document order (nodes[0] is the root) and the
/// memory reservations.
struct Tree {
    std::vector<Node> nodes;                ///< document order; nodes[0] is the root
    std::vector<Reservation> reservations;  ///< in blob order
    /// Top-level nodes behind the first: a blob may hold them and pass its
    /// check, but a tree has one root and the rest is not read.
    int extra_top_level_nodes = 0;
    /// The source files that positions name (Position::file indexes it).
    std::vector<std::string> files;

    /// The node at an absolute path ("/" is the root) whose every name
    /// matches exactly (the first such child at each step).
    /// @param path an absolute path; empty components ("//", a trailing "/") are skipped
    /// @return the node's index, or -1.
    int find(std::string_view path) const;
    /// The first child of a node with exactly this name.
    /// @param n the parent's index
    /// @param name the child's full name, unit address included
    /// @return the child's index, or -1.
    int child(int n, std::string_view name) const;
    /// The node at a structure offset (trees read from a blob).
    /// @param offset a structure offset
    /// @return the node's index, or -1.
    int at_offset(int offset) const;
    /// The full path of a node.
    /// @param n the node's index
    /// @return "/" for the root, else "/a/b".
    std::string path(int n) const;
    /// A property of a node.
    /// @param n the node's index
    /// @param name the property's name
    /// @return the first property of that name, or nullptr.
    const Property *property(int n, std::string_view name) const;
    /// A property of a node, for changing it.
    /// @param n the node's index
    /// @param name the property's name
    /// @return the first property of that name, or nullptr.
    Property *property(int n, std::string_view name);
    /// The node at an index.
    /// @param n an index into nodes
    /// @return nodes[n].
    const Node &node(int n) const { return nodes[static_cast<std::size_t>(n)]; }
    /// The node at an index, for changing it.
    /// @param n an index into nodes
    /// @return nodes[n].
    Node &node(int n) { return nodes[static_cast<std::size_t>(n)]; }
    /// The file name of a position.
    /// @param where a position in this tree
    /// @return the file's name; "" for an unknown position.
    const std::string &file_of(const Position &where) const;

    /// Adds a node as the last child of parent (or the root, for parent -1
    /// in an empty tree) and indexes it by name.
    /// @param parent the parent's index, -1 for the root
    /// @param name the new node's full name
    /// @return the new node's index (the last of nodes).
    int add_node(int parent, std::string name);
    /// Rebuilds children_by_name from the nodes' children lists.
    void index_children();

    /// "parent index/name" to the first child of that name, so that lookups
    /// stay fast in wide trees; kept by add_node() and index_children().
    std::unordered_map<std::string, int> children_by_name;
};

/// The tree of a blob that has passed the full structural check
/// (fdt_check_full), with every node's structure offset.
/// @param blob the blob's bytes
/// @return the tree; no nodes at all when the blob holds none.
Tree read_tree(std::span<const std::uint8_t> blob);

/// A path joined with a child's name.
/// @param parent a full path ("/" for the root)
/// @param name the child's name
/// @return "/name" under the root, else "parent/name".
std::string child_path(const std::string &parent, std::string_view name);

}  // namespace tovu::dts

#endif  // TOVU_FDT_TREE_MODEL_HPP
