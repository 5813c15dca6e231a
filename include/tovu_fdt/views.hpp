/**
 * @file tovu_fdt/views.hpp
 * @brief Read-only views: Blob, Node and the ranges over nodes, properties and reservations.
 *
 * Views point into bytes that the caller (or a Tree) owns, which must
 * outlive them.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_VIEWS_HPP
#define TOVU_FDT_VIEWS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovu_fdt/values.hpp"

namespace tovu::fdt {

// ---------------------------------------------------------------------------
// Ranges
// ---------------------------------------------------------------------------

/// Forward range over the properties of one node, in blob order.
class PropertyRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding Property handles.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = Property;                          ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = Property;                           ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// The property at a structure offset (negative: the end).
        /// @param fdt the blob
        /// @param offset a property's structure offset; a negative value, or a property whose record
        ///   cannot be read, gives the end iterator
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt) { load(offset); }
        /// The current property.
        /// @return the current property; an empty handle at the end.
        Property operator*() const noexcept { return current_; }
        /// Steps to the next property of the node.
        /// @return this iterator, on the node's next property; the end iterator after the last one,
        ///   or when the next record cannot be read.
        iterator &operator++() noexcept {
            load(fdt_next_property_offset(fdt_, current_.offset()));
            return *this;
        }
        /// Steps to the next property, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same property (all ends are equal).
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same property (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.current_.offset() == b.current_.offset();
        }

    private:
        // A property whose record cannot be read ends the walk.
        void load(int offset) noexcept {
            const char *name = nullptr;
            int len = 0;
            const void *value = offset >= 0 ? fdt_getprop_by_offset(fdt_, offset, &name, &len) : nullptr;
            current_ = value ? Property(fdt_, offset, name, value, len) : Property();
        }
        const void *fdt_ = nullptr;
        Property current_;
    };

    /// The properties of the node at offset in fdt.
    /// @param fdt the blob
    /// @param node the node's structure offset
    PropertyRange(const void *fdt, int node) noexcept : fdt_(fdt), node_(node) {}
    /// First property.
    /// @return an iterator on the node's first property; the end iterator when the node has none or
    ///   cannot be read (an offset that is not a node included).
    iterator begin() const noexcept { return {fdt_, fdt_first_property_offset(fdt_, node_)}; }
    /// Past the last property.
    /// @return the end iterator, which every iterator reaches after the last property.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    int node_;
};

/// Forward range over the memory reservations of a blob.
class ReservationRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding Reservation values.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = Reservation;                       ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = Reservation;                        ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// Entry index of fdt (index == -1: the end).
        /// @param fdt the blob
        /// @param index the entry's index, from 0 (-1 or an index of @p count or more: the end)
        /// @param count the number of entries
        iterator(const void *fdt, int index, int count) noexcept : fdt_(fdt), index_(index), count_(count) {
            if (index_ >= count_) index_ = -1;
        }
        /// The current entry ({0, 0} if it cannot be read).
        /// @return the current entry's address and size; {0, 0} when it cannot be read.
        Reservation operator*() const noexcept {
            Reservation r;
            if (fdt_get_mem_rsv(fdt_, index_, &r.address, &r.size) < 0) r = {};
            return r;
        }
        /// Steps to the next entry.
        /// @return this iterator, on the next entry; the end iterator after the last one.
        iterator &operator++() noexcept {
            if (++index_ >= count_) index_ = -1;
            return *this;
        }
        /// Steps to the next entry, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same entry.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same entry (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }

    private:
        const void *fdt_ = nullptr;
        int index_ = -1;
        int count_ = 0;
    };

    /// The reservations of fdt.
    /// @param fdt the blob; a reservation list without end inside it gives an empty range
    explicit ReservationRange(const void *fdt) noexcept : fdt_(fdt), count_(std::max(fdt_num_mem_rsv(fdt), 0)) {}
    /// First entry.
    /// @return an iterator on the first entry; the end iterator when there is none.
    iterator begin() const noexcept { return {fdt_, 0, count_}; }
    /// Past the last entry.
    /// @return the end iterator, which every iterator reaches after the last entry.
    iterator end() const noexcept { return {}; }
    /// Number of entries.
    /// @return the number of entries before the terminating all-zero entry.
    std::size_t size() const noexcept { return static_cast<std::size_t>(count_); }
    /// True when there are none.
    /// @return true when the blob reserves no memory, false otherwise.
    bool empty() const noexcept { return count_ == 0; }

private:
    const void *fdt_;
    int count_;
};

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------

class ChildRange;
class NodeRange;

/// A node of a blob: a structure offset inside a blob view.
class Node {
public:
    /// An empty handle.
    Node() = default;
    /// The node at a structure offset of fdt.
    /// @param fdt the blob
    /// @param offset the structure offset of the node's FDT_BEGIN_NODE tag
    Node(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset) {}

    /// The structure offset of the node's FDT_BEGIN_NODE tag.
    /// @return the structure offset (0 for the root); -1 for an empty handle.
    int offset() const noexcept { return offset_; }
    /// The blob the node lies in.
    /// @return the address of the blob's first byte; a null pointer for an empty handle.
    const void *blob_data() const noexcept { return fdt_; }
    /// Same blob and offset.
    /// @param a one node
    /// @param b the other
    /// @return true when both designate the same offset of the same blob.
    friend bool operator==(const Node &a, const Node &b) noexcept {
        return a.fdt_ == b.fdt_ && a.offset_ == b.offset_;
    }

    /// The node's name with its unit address ("serial@1000"; "" for the root).
    /// @return the name, viewing the blob; empty for the root and when the name cannot be read (an
    ///   offset that is not a node included).
    std::string_view name() const noexcept {
        int len = 0;
        const char *n = fdt_get_name(fdt_, offset_, &len);
        return n ? std::string_view(n, static_cast<std::size_t>(len)) : std::string_view();
    }
    /// The name without the unit address ("serial").
    /// @return the name up to its first '@' (the whole name when it has none).
    std::string_view base_name() const noexcept {
        const std::string_view n = name();
        return n.substr(0, n.find('@'));
    }
    /// The unit address after the '@' ("1000"), empty when there is none.
    /// @return the text after the name's first '@'; empty when the name has none.
    std::string_view unit_address() const noexcept {
        const std::string_view n = name();
        const std::size_t at = n.find('@');
        return at == std::string_view::npos ? std::string_view() : n.substr(at + 1);
    }
    /// The full path from the root ("/soc/serial@1000").
    /// @return the path ("/" for the root); errc::badmagic, errc::badversion or errc::badstate for an
    ///   unreadable blob; errc::badoffset when the offset is not a node of the tree;
    ///   errc::badstructure or another walk error for a malformed structure block; errc::nospace
    ///   for a path that does not fit 32 MiB.
    Result<std::string> path() const {
        return detail::guard_alloc([this]() -> Result<std::string> {
            std::string buf(128, '\0');
            for (;;) {
                const int err = fdt_get_path(fdt_, offset_, buf.data(), static_cast<int>(buf.size()));
                if (err == 0) {
                    buf.resize(std::strlen(buf.c_str()));
                    return buf;
                }
                if (err != -FDT_ERR_NOSPACE || buf.size() > (1u << 24)) return detail::from_c(err);
                buf.resize(buf.size() * 2);
            }
        });
    }
    /// The parent node; errc::notfound for the root.
    /// @return the parent node; errc::notfound for the root; errc::badoffset when the offset is not a
    ///   node; errc::badmagic, errc::badversion or errc::badstate for an unreadable blob;
    ///   errc::badstructure or another walk error for a malformed structure block.
    Result<Node> parent() const {
        if (offset_ == 0) return errc::notfound;
        const int p = fdt_parent_offset(fdt_, offset_);
        if (p < 0) return detail::from_c(p);
        return Node(fdt_, p);
    }
    /// Nesting depth: 0 for the root.
    /// @return the depth, 0 or more; the errors of parent() other than errc::notfound.
    Result<int> depth() const {
        const int d = fdt_node_depth(fdt_, offset_);
        if (d < 0) return detail::from_c(d);
        return d;
    }
    /// The node's phandle, 0 when it has none.
    /// @return the "phandle" (else the "linux,phandle") value as stored; 0 when the node has neither
    ///   or cannot be read.
    std::uint32_t phandle() const noexcept { return fdt_get_phandle(fdt_, offset_); }

    /// The direct children, in blob order.
    /// @return a range over the children; empty when there are none or the node cannot be read.
    ChildRange children() const noexcept;
    /// This node and all its descendants, depth-first; depths relative to this node (0).
    /// @return a range that starts with this node at depth 0.
    NodeRange subtree() const noexcept;
    /// The properties, in blob order.
    /// @return a range over the properties; empty when there are none or the node cannot be read.
    PropertyRange properties() const noexcept { return {fdt_, offset_}; }

    /// The property of that name.
    /// @param name the property's name (no NUL needed)
    /// @return the first property of that name in blob order; errc::notfound when the node has none
    ///   (also when the blob cannot be read); errc::badoffset when the offset is not a node;
    ///   errc::badstructure or errc::truncated for a malformed structure block.
    Result<Property> property(std::string_view name) const {
        // The C search compares names by length first and reads no name
        // twice; the record's offset then gives the whole Property.
        int len = 0;
        const fdt_property_record *record =
            fdt_get_property_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()), &len);
        if (!record && len == -FDT_ERR_BADVERSION) return property_by_walk(name);  // below version 16
        if (!record) return detail::from_c(len);
        const int offset = static_cast<int>(reinterpret_cast<const std::byte *>(record) -
                                            static_cast<const std::byte *>(fdt_) -
                                            fdt_load_be32(static_cast<const std::byte *>(fdt_) + 8));
        const char *found = nullptr;
        const void *value = fdt_getprop_by_offset(fdt_, offset, &found, &len);
        if (!value) return detail::from_c(len);
        return Property(fdt_, offset, found, value, len);
    }
    /// True when the node has a property of that name.
    /// @param name the property's name
    /// @return true when the node has it, false when not or the node cannot be read.
    bool has_property(std::string_view name) const noexcept {
        int len = 0;
        return fdt_getprop_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()), &len) != nullptr;
    }
    /// A property's value as a string (see Property::as_string).
    /// @param name the property's name
    /// @return the text before the value's first NUL, viewing the blob; the errors of property()
    ///   (errc::notfound when the node has no such property); errc::badvalue when the value holds
    ///   no NUL.
    Result<std::string_view> string(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_string();
    }
    /// A property's value as a string list (see Property::as_strings).
    /// @param name the property's name
    /// @return the string list, viewing the blob; the errors of property() (errc::notfound when the
    ///   node has no such property); errc::badvalue when the value's last byte is not a NUL.
    Result<StringList> strings(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_strings();
    }
    /// A property's value as a u32 (see Property::as_u32).
    /// @param name the property's name
    /// @return the number; the errors of property() (errc::notfound when the node has no such
    ///   property); errc::badvalue when the value is not exactly 4 bytes long.
    Result<std::uint32_t> u32(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_u32();
    }
    /// A property's value as a u64 (see Property::as_u64).
    /// @param name the property's name
    /// @return the number; the errors of property() (errc::notfound when the node has no such
    ///   property); errc::badvalue when the value is not exactly 8 bytes long.
    Result<std::uint64_t> u64(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_u64();
    }
    /// A property's value as cells (see Property::as_cells).
    /// @param name the property's name
    /// @return the cells in order; the errors of property() (errc::notfound when the node has no such
    ///   property); errc::badvalue when the length is not a multiple of 4.
    Result<std::vector<std::uint32_t>> cells(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_cells();
    }

    /// The direct child of that name; a name without unit address also
    /// matches a child that has one, as in the C lookup.
    /// @param name the child's name, with or without its unit address ("cpu" finds "cpu@0")
    /// @return the first matching child in blob order; errc::notfound when none matches;
    ///   errc::badoffset when this offset is not a node; errc::badmagic, errc::badversion or
    ///   errc::badstate for an unreadable blob; a structure error of the walk.
    Result<Node> child(std::string_view name) const {
        const int c = fdt_subnode_offset_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()));
        if (c < 0) return detail::from_c(c);
        return Node(fdt_, c);
    }
    /// The descendant at a relative path ("ports/port@1"); empty components
    /// (leading, repeated or trailing slashes) are skipped.
    /// @param relative_path child names separated by '/', each matched as by child()
    /// @return the descendant (this node for a path without components); the error of child() for
    ///   the first component that cannot be followed (errc::notfound when it names no child).
    Result<Node> find(std::string_view relative_path) const {
        Node at = *this;
        while (!relative_path.empty()) {
            const std::size_t slash = relative_path.find('/');
            const std::string_view part = relative_path.substr(0, slash);
            relative_path = slash == std::string_view::npos ? std::string_view() : relative_path.substr(slash + 1);
            if (part.empty()) continue;
            auto next = at.child(part);
            if (!next) return next;
            at = *next;
        }
        return at;
    }
    /// True when one of the node's "compatible" strings equals compatible.
    /// @param compatible the string sought, matched exactly
    /// @return true when a NUL-terminated string of the node's "compatible" equals @p compatible;
    ///   false otherwise, also when the node has no "compatible" or cannot be read.
    bool is_compatible(std::string_view compatible) const noexcept {
        int len = 0;
        const void *v = fdt_getprop_namelen(fdt_, offset_, "compatible", 10, &len);
        if (!v || len <= 0) return false;
        const char *p = static_cast<const char *>(v);
        const char *end = p + len;
        while (p < end) {
            const void *nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            const char *stop = nul ? static_cast<const char *>(nul) : end;
            if (std::string_view(p, static_cast<std::size_t>(stop - p)) == compatible) return nul != nullptr;
            p = stop + 1;
        }
        return false;
    }

    /// This node's "\#address-cells", for its children: default_address_cells (2) when absent, as
    /// the Devicetree Specification says (and as fdt_address_cells() answers).
    /// @return the count, 1 to 4; 2 when the property is absent or cannot be read; errc::badncells
    ///   when its value is not 4 bytes long or not within 1 to 4.
    Result<int> address_cells() const {
        const int n = fdt_address_cells(fdt_, offset_);
        if (n < 0) return detail::from_c(n);
        return n;
    }
    /// This node's "\#size-cells", for its children: default_size_cells (1) when absent, as the
    /// Devicetree Specification says (fdt_size_cells() answers 2 there). An explicit 0, as buses
    /// without sizes carry, is returned as 0.
    /// @return the count, 0 to 4; 1 when the property is absent or cannot be read; errc::badncells
    ///   when its value is not 4 bytes long or above 4.
    Result<int> size_cells() const {
        int len = 0;
        const void *v = fdt_getprop_namelen(fdt_, offset_, "#size-cells", 11, &len);
        if (!v) return default_size_cells;
        if (len == 4 && fdt_load_be32(v) == 0) return 0;
        const int n = fdt_size_cells(fdt_, offset_);
        if (n < 0) return detail::from_c(n);
        return n;
    }
    /// "reg" as (address, size) entries of cells, for any cell counts: the parent's
    /// "\#address-cells" and "\#size-cells", read as address_cells() and size_cells() do (missing
    /// ones counting as 2 and 1). Each address and size gives its cells and, where it fits, a u64.
    /// @return a range over the entries, viewing the blob (none for an empty "reg"); errc::notfound
    ///   for the root, the other errors of parent(); the parent's errors of address_cells() and
    ///   size_cells(); the errors of property() (errc::notfound without "reg"); errc::badvalue
    ///   when the length is not a whole number of entries.
    Result<RegRange> reg_cells() const {
        auto up = parent();
        if (!up) return up.error();
        auto ac = up->address_cells();
        if (!ac) return ac.error();
        auto sc = up->size_cells();
        if (!sc) return sc.error();
        auto p = property("reg");
        if (!p) return p.error();
        const auto a = static_cast<std::size_t>(*ac), s = static_cast<std::size_t>(*sc);
        if (p->size() % (4 * (a + s))) return errc::badvalue;
        return RegRange(p->bytes(), a, s);
    }
    /// "reg" decoded into (address, size) pairs of numbers with the parent's cell counts (missing
    /// ones counting as 2 and 1, see reg_cells()). errc::badncells for counts above 2: such
    /// entries need not fit 64 bits; read them with reg_cells().
    /// @return the pairs in order (none for an empty "reg"); the errors of reg_cells();
    ///   errc::badncells for counts above 2.
    Result<std::vector<RegEntry>> reg() const {
        auto entries = reg_cells();
        if (!entries) return entries.error();
        if (entries->address_cells() > 2 || entries->size_cells() > 2) return errc::badncells;
        return detail::guard_alloc([&]() -> Result<std::vector<RegEntry>> {
            std::vector<RegEntry> out;
            out.reserve(entries->size());
            for (const RegCells e : *entries) out.push_back({*e.address.u64(), *e.size.u64()});
            return out;
        });
    }

private:
    // The property of that name, found by walking the node's properties:
    // the form for old versions, whose records the C search does not give.
    Result<Property> property_by_walk(std::string_view name) const {
        for (Property p : properties())
            if (p.name() == name) return p;
        int len = 0;  // tells a missing property from a node that cannot be read
        fdt_getprop_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()), &len);
        return len < 0 ? detail::from_c(len) : make_error_code(errc::notfound);
    }
    const void *fdt_ = nullptr;
    int offset_ = -1;
};

/// Forward range over the direct children of a node, in blob order.
class ChildRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding Node handles.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = Node;                              ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = Node;                               ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// The child at offset (negative: the end).
        /// @param fdt the blob
        /// @param offset the child's structure offset (negative: the end iterator)
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset < 0 ? -1 : offset) {}
        /// The current child.
        /// @return the current child.
        Node operator*() const noexcept { return {fdt_, offset_}; }
        /// Steps to the next sibling.
        /// @return this iterator, on the next sibling; the end iterator after the last sibling and on
        ///   any failure to read the structure.
        iterator &operator++() noexcept {
            const int next = fdt_next_subnode(fdt_, offset_);
            offset_ = next < 0 ? -1 : next;
            return *this;
        }
        /// Steps to the next sibling, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same child.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same child (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        const void *fdt_ = nullptr;
        int offset_ = -1;
    };

    /// The children of the node at parent in fdt.
    /// @param fdt the blob
    /// @param parent the parent's structure offset
    ChildRange(const void *fdt, int parent) noexcept : fdt_(fdt), parent_(parent) {}
    /// First child.
    /// @return an iterator on the first child; the end iterator when the node has none or cannot be
    ///   read.
    iterator begin() const noexcept { return {fdt_, fdt_first_subnode(fdt_, parent_)}; }
    /// Past the last child.
    /// @return the end iterator, which every iterator reaches after the last child.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    int parent_;
};

/// A node met in a depth-first walk, with its depth.
struct NodeAt {
    Node node;      ///< The node.
    int depth = 0;  ///< Depth relative to where the walk began (the root: 0).
};

/// Forward range over a subtree, depth-first in blob order, with depths.
class NodeRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding NodeAt values.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = NodeAt;                            ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = NodeAt;                             ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// A walk positioned on the node at offset, its top (offset < 0: the end).
        /// @param fdt the blob
        /// @param offset the walk's top node's structure offset (negative: the end iterator)
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset < 0 ? -1 : offset) {}
        /// The current node and its depth.
        /// @return the current node and its depth below the walk's top node (the top: 0).
        NodeAt operator*() const noexcept { return {Node(fdt_, offset_), depth_}; }
        /// Steps to the next node in document order, ending after the subtree.
        /// @return this iterator, on the next node of the subtree; the end iterator after the subtree's
        ///   last node and on any failure to read the structure.
        iterator &operator++() noexcept {
            const int next = fdt_next_node(fdt_, offset_, &depth_);
            offset_ = (next < 0 || depth_ < 0) ? -1 : next;
            return *this;
        }
        /// Steps on, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node (all ends are equal).
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same node (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        // The C depth counter, relative to the top node: its own
        // FDT_END_NODE takes it below 0, which ends the walk.
        const void *fdt_ = nullptr;
        int offset_ = -1;
        int depth_ = 0;
    };

    /// The subtree of the node at offset in fdt.
    /// @param fdt the blob
    /// @param offset the top node's structure offset (negative: an empty range)
    NodeRange(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset) {}
    /// The subtree's top node, at depth 0.
    /// @return an iterator on the top node, at depth 0; the end iterator for an empty range.
    iterator begin() const noexcept { return {fdt_, offset_}; }
    /// Past the last node.
    /// @return the end iterator, which every iterator reaches after the last node.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    int offset_;
};

inline ChildRange Node::children() const noexcept { return {fdt_, offset_}; }
inline NodeRange Node::subtree() const noexcept { return {fdt_, offset_}; }

/// Forward range over the nodes whose "compatible" lists a given string,
/// in blob order. The range keeps its own copy of the string.
class CompatibleRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding Node handles.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = Node;                              ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = Node;                               ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// The first match at or after the node at offset (the string must outlive the iterator).
        /// @param fdt the blob
        /// @param offset the structure offset where the search starts (that node is examined first;
        ///   negative: the end iterator)
        /// @param compatible the string sought, which must outlive the iterator
        iterator(const void *fdt, int offset, const std::string *compatible) noexcept
            : fdt_(fdt), compatible_(compatible), offset_(offset) {
            settle();
        }
        /// The current match.
        /// @return the current matching node.
        Node operator*() const noexcept { return {fdt_, offset_}; }
        /// Steps to the next match.
        /// @return this iterator, on the next matching node in blob order; the end iterator after the
        ///   last match and on any failure to read the structure.
        iterator &operator++() noexcept {
            offset_ = fdt_next_node(fdt_, offset_, nullptr);
            settle();
            return *this;
        }
        /// Steps on, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same node (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        void settle() noexcept {
            while (offset_ >= 0 && !Node(fdt_, offset_).is_compatible(*compatible_))
                offset_ = fdt_next_node(fdt_, offset_, nullptr);
            if (offset_ < 0) offset_ = -1;
        }
        const void *fdt_ = nullptr;
        const std::string *compatible_ = nullptr;
        int offset_ = -1;
    };

    /// The nodes of fdt compatible with compatible.
    /// @param fdt the blob
    /// @param compatible the string sought (copied into the range)
    CompatibleRange(const void *fdt, std::string_view compatible) : fdt_(fdt), compatible_(compatible) {}
    /// First match.
    /// @return an iterator on the first matching node, the root examined first; the end iterator when
    ///   no node matches.
    iterator begin() const noexcept { return {fdt_, 0, &compatible_}; }
    /// Past the last match.
    /// @return the end iterator, which every iterator reaches after the last node.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    std::string compatible_;
};

/// A node met in a depth-first walk, with its depth and full path.
struct NodeWithPath {
    Node node;              ///< The node.
    int depth = 0;          ///< Depth from the root (0).
    std::string_view path;  ///< Full path; valid until the iterator moves.
};

/// Forward range over every node, depth-first, carrying each node's path.
/// The path is built as the walk goes (one append per node), not rebuilt
/// from the root for every node.
class PathRange : public std::ranges::view_base {
public:
    /// Forward iterator yielding NodeWithPath values.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;   ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = NodeWithPath;                      ///< Yielded type.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = NodeWithPath;                       ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// A walk starting at the root of fdt.
        /// @param fdt the blob; one without a readable root gives the end iterator
        explicit iterator(const void *fdt) : fdt_(fdt), offset_(fdt_next_node(fdt, -1, nullptr)) {
            if (offset_ < 0) {
                offset_ = -1;
                return;
            }
            path_.push_back('/');
            lengths_.push_back(1);
        }
        /// The current node, its depth and path.
        /// @return the current node, its depth from the root and its path (valid until the iterator moves).
        NodeWithPath operator*() const noexcept { return {Node(fdt_, offset_), counter_, std::string_view(path_)}; }
        /// Steps to the next node in document order, ending when the root closes.
        /// @return this iterator, on the next node with its path; the end iterator after the last node
        ///   and on any failure to read the structure.
        /// @throws std::bad_alloc when the path cannot grow.
        iterator &operator++() {
            const int next = fdt_next_node(fdt_, offset_, &counter_);
            if (next < 0 || counter_ < 0) {
                offset_ = -1;
                return *this;
            }
            offset_ = next;
            // lengths_[d] is the path length of the open node at depth d;
            // a node met here is at depth 1 or more.
            const std::size_t depth = static_cast<std::size_t>(counter_);
            lengths_.resize(depth);
            path_.resize(lengths_.back());
            if (path_.size() > 1) path_ += '/';
            path_ += Node(fdt_, offset_).name();
            lengths_.push_back(path_.size());
            return *this;
        }
        /// Steps on, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same node (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        const void *fdt_ = nullptr;
        int offset_ = -1;
        int counter_ = 0;
        std::string path_;
        std::vector<std::size_t> lengths_;
    };

    /// Every node of fdt.
    /// @param fdt the blob
    explicit PathRange(const void *fdt) noexcept : fdt_(fdt) {}
    /// The root.
    /// @return an iterator on the root, whose path is "/"; the end iterator when the blob has no
    ///   readable root.
    iterator begin() const { return iterator(fdt_); }
    /// Past the last node.
    /// @return the end iterator, which every iterator reaches after the last node.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
};

// ---------------------------------------------------------------------------
// Blob: a read-only view
// ---------------------------------------------------------------------------

/// A read-only view of a blob in memory that the caller owns.
class Blob {
public:
    /// An empty view: a blob holding only an unnamed root with nothing in
    /// it, so that every query on it is safe and finds nothing (this is what
    /// a moved-from Tree's blob() gives).
    Blob() noexcept : bytes_(empty_tree_bytes()) {}

    /// Opens caller-owned bytes after the full structural check
    /// (fdt_check_full against the span's size): the safe default for bytes
    /// of doubtful origin.
    /// @param bytes the caller's bytes: the blob, possibly followed by others (only the first
    ///   4 GiB - 1 are examined)
    /// @return a view of the blob's first totalsize bytes; errc::truncated for fewer than 28 bytes or
    ///   fewer than totalsize, a reservation list without end or a structure block that stops before
    ///   its end; errc::badmagic for a wrong magic word (an unfinished blob included);
    ///   errc::badversion for an unusable version; errc::badstructure for an invalid tag or
    ///   unbalanced nodes; errc::badoffset or errc::truncated for a property name outside the strings
    ///   block.
    static Result<Blob> open(std::span<const std::byte> bytes) {
        const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
        const int err = fdt_check_full(bytes.data(), static_cast<std::uint32_t>(std::min(bytes.size(), limit)));
        if (err < 0) return detail::from_c(err);
        return Blob(bytes.first(fdt_load_be32(bytes.data() + 4)));
    }
    /// Opens size bytes at data after the full structural check.
    /// @param data the first byte of the caller's bytes
    /// @param size the number of bytes held from @p data on
    /// @return as open(std::span<const std::byte>).
    static Result<Blob> open(const void *data, std::size_t size) {
        return open(std::span<const std::byte>(static_cast<const std::byte *>(data), size));
    }
    /// Views trusted memory without any check: the header's totalsize is
    /// believed. Only for blobs already checked or built by trusted code.
    /// @param fdt the blob's first byte; totalsize bytes from there must be readable
    /// @return a view of totalsize bytes.
    static Blob unchecked(const void *fdt) noexcept {
        const std::byte *p = static_cast<const std::byte *>(fdt);
        return Blob(std::span<const std::byte>(p, fdt_load_be32(p + 4)));
    }
    /// Views trusted bytes without any check.
    /// @param bytes the blob's bytes, taken whole (not cut to totalsize)
    /// @return a view of @p bytes.
    static Blob unchecked(std::span<const std::byte> bytes) noexcept { return Blob(bytes); }

    /// Address of the blob's first byte.
    /// @return the address (never null).
    const void *data() const noexcept { return bytes_.data(); }
    /// The blob's bytes (totalsize of them).
    /// @return a view of the bytes.
    std::span<const std::byte> bytes() const noexcept { return bytes_; }
    /// The header's totalsize.
    /// @return the blob's size in bytes, as the header states it.
    std::uint32_t total_size() const noexcept { return header(4); }
    /// The header's version.
    /// @return the format version, as the header states it.
    std::uint32_t version() const noexcept { return header(20); }
    /// The header's boot_cpuid_phys.
    /// @return the boot CPU's physical ID, as the header states it.
    std::uint32_t boot_cpu() const noexcept { return header(28); }

    /// The root node.
    /// @return the node at structure offset 0.
    Node root() const noexcept { return {data(), 0}; }
    /// Every node, depth-first in blob order, with depths (root: 0).
    /// @return a range over every node; empty when the blob has no readable root.
    NodeRange nodes() const noexcept { return {data(), fdt_next_node(data(), -1, nullptr)}; }
    /// Every node with its full path, built incrementally.
    /// @return a range over every node with its depth and path.
    PathRange nodes_with_paths() const noexcept { return PathRange(data()); }
    /// The nodes whose "compatible" lists compatible.
    /// @param compatible the string sought, matched exactly (copied into the range)
    /// @return a range over the matching nodes, in blob order.
    CompatibleRange compatible_nodes(std::string_view compatible) const { return {data(), compatible}; }
    /// The memory reservations.
    /// @return a range over the entries before the terminating one; empty when the list has no end
    ///   inside the blob.
    ReservationRange reservations() const noexcept { return ReservationRange(data()); }

    /// The node at an absolute path or alias-led path, as fdt_path_offset.
    /// @param path a path beginning with '/', or with an alias name resolved through "/aliases";
    ///   repeated and trailing slashes are allowed; a name without unit address also matches one with it
    /// @return the node; errc::notfound when a component names no child; errc::badpath for a
    ///   relative path whose alias does not exist or is not a NUL-terminated path, and for a chain of
    ///   aliases more than 8 deep; errc::badmagic, errc::badversion or errc::badstate for an
    ///   unreadable blob; a structure error of the walk.
    Result<Node> find(std::string_view path) const {
        const int off = fdt_path_offset_namelen(data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return Node(data(), off);
    }
    /// The node carrying a phandle.
    /// @param phandle the phandle sought
    /// @return the first node in blob order that carries it; errc::badphandle for 0 and 0xffffffff,
    ///   which no node can carry; errc::notfound when no node carries it; errc::badmagic,
    ///   errc::badversion or errc::badstate for an unreadable blob; a walk error.
    Result<Node> by_phandle(std::uint32_t phandle) const {
        const int off = fdt_node_offset_by_phandle(data(), phandle);
        if (off < 0) return detail::from_c(off);
        return Node(data(), off);
    }
    /// The path an alias in "/aliases" stands for.
    /// @param name the alias's name
    /// @return the alias's value up to its first NUL, viewing the blob; errc::notfound when there is
    ///   no "/aliases" node or no such alias; errc::badvalue when the value holds no NUL.
    Result<std::string_view> alias(std::string_view name) const {
        const int aliases = fdt_path_offset(data(), "/aliases");
        if (aliases < 0) return detail::from_c(aliases);
        int len = 0;
        const void *p = fdt_getprop_namelen(data(), aliases, name.data(), static_cast<int>(name.size()), &len);
        if (!p) return detail::from_c(len);
        // The value is read no further than its own length.
        const std::string_view value(static_cast<const char *>(p), static_cast<std::size_t>(len));
        const std::size_t nul = value.find('\0');
        if (nul == std::string_view::npos) return errc::badvalue;
        return value.substr(0, nul);
    }
    /// The largest phandle in the blob (0 when none).
    /// @return the largest phandle (0xffffffff values ignored); 0 when no node has one; 0xffffffff
    ///   when the walk fails.
    std::uint32_t max_phandle() const noexcept { return fdt_get_max_phandle(data()); }

private:
    explicit Blob(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}
    // The smallest valid blob: header, the reservation list's end, the root
    // opened and closed, the end tag, no strings (version 17, 72 bytes).
    static std::span<const std::byte> empty_tree_bytes() noexcept {
        static constexpr std::array<std::byte, 72> bytes = [] {
            constexpr std::uint32_t words[18] = {
                0xd00dfeed, 72, 56, 72, 40, 17, 16, 0, 0, 16,  // header
                0,          0,  0,  0,                         // end of the reservations
                1,          0,  2,  9,                         // root, unnamed and empty; end
            };
            std::array<std::byte, 72> out{};
            for (std::size_t i = 0; i < 18; ++i)
                for (std::size_t b = 0; b < 4; ++b)
                    out[i * 4 + b] = static_cast<std::byte>(words[i] >> (24 - 8 * b));
            return out;
        }();
        return bytes;
    }
    std::uint32_t header(std::size_t at) const noexcept { return fdt_load_be32(bytes_.data() + at); }
    std::span<const std::byte> bytes_;
};

}  // namespace tovu::fdt

/// \cond
// These ranges hold only a blob pointer and an offset, so their iterators
// outlive them and algorithms may return iterators into temporaries.
// (CompatibleRange keeps the string it seeks, which its iterators view.)
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::PropertyRange> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::ReservationRange> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::ChildRange> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::NodeRange> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::PathRange> = true;
/// \endcond

#endif  // TOVU_FDT_VIEWS_HPP
