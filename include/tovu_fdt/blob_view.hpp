/**
 * @file blob_view.hpp
 * @brief A packed, read-only view of a checked blob: flat arrays of node and
 *        property records built in one pass, every name and value a span
 *        into the blob itself.
 *
 * The tree model (tree_model.hpp) copies every name and value into heap
 * objects of its own, which a compiler needs and a read-only pass over many
 * blobs does not: tovu-fdt check --lint reads each blob into one of these
 * instead, and keeps it (its arrays) from blob to blob. Node indices are
 * those of read_tree() on the same bytes: the root's subtree in document
 * order, each node's properties those before its first child.
 *
 * Property names are interned: two properties with the same name have the
 * same name id, however the strings block stores them, so that code which
 * classifies names does so once per distinct name.
 *
 * Hosted C++20, built on the C interface (tovu_fdt.h).
 */
#ifndef TOVU_FDT_BLOB_VIEW_HPP
#define TOVU_FDT_BLOB_VIEW_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::dts {

/// A view of a blob that has passed the full structural check.
class BlobView {
  public:
    /// A node: its name in the blob, its place in the tree, its properties.
    struct NodeRecord {
        std::uint32_t name_offset;     ///< byte offset of the name in the blob
        std::uint32_t name_size;       ///< the name's length
        std::int32_t parent;           ///< the parent's index; -1 for the root
        std::uint32_t first_property;  ///< index of its first property record
        std::uint32_t property_count;  ///< how many it has
        std::int32_t first_child;      ///< the first child's index; -1 for none
        std::int32_t next_sibling;     ///< the next child of the parent; -1 for none
    };
    /// A property: its interned name and where its value lies in the blob.
    struct PropertyRecord {
        std::uint32_t name;          ///< the name's id (name(id) gives it)
        std::uint32_t value_offset;  ///< byte offset of the value in the blob
        std::uint32_t value_size;    ///< the value's length
    };

    /// Views a blob, replacing what the view held; the arrays keep their
    /// room for the next blob. The blob must outlive the view's use.
    /// @param blob the bytes of a blob that passed fdt_check_full
    /// @return false (and an empty view) when the blob holds no node.
    bool assign(std::span<const std::uint8_t> blob);

    /// How many nodes the view holds.
    /// @return the node count; 0 for an empty view.
    std::size_t node_count() const noexcept { return nodes_.size(); }
    /// A node's record.
    /// @param n a node index
    /// @return its record.
    const NodeRecord &node(int n) const { return nodes_[static_cast<std::size_t>(n)]; }
    /// A node's name.
    /// @param n a node index
    /// @return its name, unit address included; "" for the root.
    std::string_view node_name(int n) const {
        const NodeRecord &r = node(n);
        return {reinterpret_cast<const char *>(blob_.data()) + r.name_offset, r.name_size};
    }
    /// A node's properties, in blob order.
    /// @param n a node index
    /// @return its property records.
    std::span<const PropertyRecord> properties(int n) const {
        const NodeRecord &r = node(n);
        return std::span<const PropertyRecord>(properties_).subspan(r.first_property, r.property_count);
    }
    /// A property's name.
    /// @param p one of this view's property records
    /// @return its name.
    std::string_view property_name(const PropertyRecord &p) const { return names_[p.name]; }
    /// A property's value.
    /// @param p one of this view's property records
    /// @return its bytes, in the blob.
    std::span<const std::uint8_t> value(const PropertyRecord &p) const {
        return blob_.subspan(p.value_offset, p.value_size);
    }
    /// The distinct property names.
    /// @return every name, indexed by name id.
    std::span<const std::string_view> names() const noexcept { return names_; }
    /// The id of a property name.
    /// @param name a property name
    /// @return its id, or -1 when no property of the blob has that name.
    std::int64_t name_id(std::string_view name) const;
    /// A property of a node by name id.
    /// @param n a node index
    /// @param name a name id
    /// @return the first property of that name, or nullptr.
    const PropertyRecord *property(int n, std::uint32_t name) const {
        for (const PropertyRecord &p : properties(n))
            if (p.name == name) return &p;
        return nullptr;
    }
    /// Top-level nodes behind the root, which the view leaves out.
    /// @return their count.
    int extra_top_level_nodes() const noexcept { return extra_top_level_; }

    /// The node at an absolute path ("/" is the root) whose every name
    /// matches exactly (the first such child at each step), as
    /// Tree::find() finds it.
    /// @param path an absolute path; empty components are skipped
    /// @return the node's index, or -1.
    int find(std::string_view path) const;
    /// The first child of a node with exactly this name.
    /// @param parent the parent's index
    /// @param name the child's full name, unit address included
    /// @return the child's index, or -1.
    int child(int parent, std::string_view name) const;
    /// The full path of a node.
    /// @param n a node index
    /// @return "/" for the root, else "/a/b".
    std::string path(int n) const;

  private:
    bool walk_structure();
    void walk_with_library();
    std::uint32_t intern(int name_offset);
    std::uint32_t intern(std::string_view name);
    int add_node(int parent, std::uint32_t name_offset, std::uint32_t name_size);
    void add_property(std::uint32_t name, std::uint32_t value_offset, std::uint32_t value_size);
    void index_children(int parent) const;

    std::span<const std::uint8_t> blob_;
    std::vector<NodeRecord> nodes_;
    std::vector<PropertyRecord> properties_;
    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> name_of_offset_;  // strings-block offset to name id + 1; 0 unseen
    std::vector<std::uint32_t> name_table_;      // open addressing of name id + 1 by the name's hash
    std::vector<std::int32_t> last_child_;       // during the walk: each node's last child so far
    int extra_top_level_ = 0;
    // (parent, name) to child, filled parent by parent as child() is asked
    // (most blobs for /aliases and a few paths); empty until then.
    mutable std::vector<std::int32_t> child_table_;
    mutable std::vector<std::uint8_t> parent_indexed_;
};

}  // namespace tovu::dts

#endif  // TOVU_FDT_BLOB_VIEW_HPP
