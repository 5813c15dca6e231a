/**
 * @file tovu_fdt/tree.hpp
 * @brief Tree: an editable blob that owns its bytes, its node handles and overlay transactions.
 *
 * A Tree owns its bytes. Any edit may move or reallocate them, so every
 * view taken from Tree::blob() is invalidated by the next edit, like an
 * iterator into a std::vector. Edits therefore name their node by path,
 * or by a TreeNode handle that carries the tree's edit generation: a
 * handle taken before a successful edit (pack() and overlay transactions
 * included) is refused with errc::stale_handle instead of touching
 * whatever now lies at its offset.
 *
 * Tree::load(), Tree::apply_overlay_files() and Tree::save() touch files:
 * they are defined in tovu_fdt/file_io.hpp, which a program calling them
 * includes (tovu_fdt.hpp does).
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_TREE_HPP
#define TOVU_FDT_TREE_HPP

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "tovu_fdt/views.hpp"

namespace tovu::fdt {

// ---------------------------------------------------------------------------
// Tree: an editable blob owning its bytes
// ---------------------------------------------------------------------------

/// A handle to a node of a Tree, valid until the tree's next successful
/// edit; after that the tree refuses it with errc::stale_handle. Another
/// tree (a copy included) and a moved-to tree refuse it the same way.
class TreeNode {
public:
    /// An empty handle (always stale).
    TreeNode() = default;
    /// Structure offset of the node when the handle was taken.
    /// @return the structure offset; -1 for an empty handle.
    int offset() const noexcept { return offset_; }
    /// The tree's edit generation when the handle was taken.
    /// @return the generation; 0 for an empty handle, which no tree ever has.
    std::uint64_t generation() const noexcept { return generation_; }

private:
    friend class Tree;
    TreeNode(int offset, std::uint64_t generation, const void *tree) noexcept
        : offset_(offset), generation_(generation), tree_(tree) {}
    int offset_ = -1;
    std::uint64_t generation_ = 0;
    const void *tree_ = nullptr;
};

/// Where an edit applies: a path (looked up afresh by every edit) or a
/// TreeNode handle (checked for staleness).
class NodeRef {
public:
    /// A path such as "/chosen" (or an alias-led path).
    /// @param path the path, viewed and not copied: it must outlive the edit that uses it
    NodeRef(std::string_view path) : target_(path) {}  // NOLINT: implicit on purpose
    /// A path such as "/chosen".
    /// @param path the NUL-terminated path, viewed and not copied: it must outlive the edit
    NodeRef(const char *path) : target_(std::string_view(path)) {}  // NOLINT
    /// A path such as "/chosen".
    /// @param path the path, viewed and not copied: it must outlive the edit
    NodeRef(const std::string &path) : target_(std::string_view(path)) {}  // NOLINT
    /// A handle taken from the tree.
    /// @param node the handle (a copy is kept)
    NodeRef(const TreeNode &node) : target_(node) {}  // NOLINT

private:
    friend class Tree;
    std::variant<std::string_view, TreeNode> target_;
};

namespace detail {

/// Whether bytes lie inside buffer (an edit's value viewing the tree's own
/// bytes must be copied before the buffer can move).
inline bool views_into(std::span<const std::byte> bytes, std::span<const std::byte> buffer) {
    const std::less<const std::byte *> before;
    return !bytes.empty() && !buffer.empty() && !before(bytes.data(), buffer.data()) &&
           before(bytes.data(), buffer.data() + buffer.size());
}

/// The source of Tree generations, shared by every tree in the process.
inline std::atomic<std::uint64_t> generation_counter{0};

/// A generation no tree has had.
inline std::uint64_t next_generation() noexcept {
    return generation_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

/// A node or a new node's name: errc::badvalue when it is empty or holds a
/// '/', as no path could then reach the node, or holds a NUL.
inline Result<std::string> node_name(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return errc::badvalue;
    return c_name(name);
}

/// The bytes fdt_open_into needs for a blob that passed the full check:
/// its totalsize, or its three blocks laid back to back behind a 40-byte
/// header when they lie otherwise (overlapping blocks can need more than
/// totalsize). Before version 17 the structure block's size is not
/// recorded; the bytes from its start to the blob's end bound it.
inline std::uint64_t open_size(const void *fdt) noexcept {
    const auto word = [fdt](std::size_t at) -> std::uint64_t {
        return fdt_load_be32(static_cast<const std::byte *>(fdt) + at);
    };
    const std::uint64_t total = word(4);
    const std::uint64_t reservations = 16 * (static_cast<std::uint64_t>(std::max(fdt_num_mem_rsv(fdt), 0)) + 1);
    const std::uint64_t structure = word(20) >= 17 ? word(36) : total - word(8);
    return std::max(total, 40 + reservations + structure + word(32));
}

/// Sizes met in one walk of a blob, for bounding what an overlay can add.
struct BlobExtent {
    std::uint64_t records = 0;        ///< Node and property records, names and padding included.
    std::uint64_t longest_path = 1;   ///< The longest node path, without its NUL.
    std::uint64_t longest_value = 0;  ///< The longest property value.
};

/// Walks a checked blob once (no recursion: one path length per open level).
inline BlobExtent measure(const void *fdt) {
    BlobExtent e;
    std::vector<std::uint64_t> path_at_depth(1);  // [d]: path length of the open node at depth d
    int depth = 0;                                 // the root comes back at depth 1
    for (int node = fdt_next_node(fdt, -1, &depth); node >= 0 && depth > 0;
         node = fdt_next_node(fdt, node, &depth)) {
        int len = 0;
        const std::uint64_t name = fdt_get_name(fdt, node, &len) ? static_cast<std::uint64_t>(len) : 0;
        const auto level = static_cast<std::size_t>(depth);
        path_at_depth.resize(level + 1);
        // The root's path is "/"; below it each level adds "/" and a name
        // (its own "/" for the root's children).
        path_at_depth[level] = level == 1 ? 0 : path_at_depth[level - 1] + 1 + name;
        e.longest_path = std::max(e.longest_path, path_at_depth[level]);
        e.records += 8 + name + 4;
        for (int p = fdt_first_property_offset(fdt, node); p >= 0; p = fdt_next_property_offset(fdt, p)) {
            const char *pname = nullptr;
            int vlen = 0;
            if (!fdt_getprop_by_offset(fdt, p, &pname, &vlen) || !pname) continue;
            const auto v = static_cast<std::uint64_t>(std::max(vlen, 0));
            e.records += 12 + v + 3 + std::strlen(pname) + 1;
            e.longest_value = std::max(e.longest_value, v);
        }
    }
    return e;
}

/// The most room applying overlay to base can need: the base's data, every
/// record of the overlay with its name (merged properties and nodes), and
/// for each of the overlay's symbols a path of the merged tree or a
/// "target-path" text in place of its "/fragment/__overlay__" part, plus a
/// margin for the "__symbols__" node. An apply that asks for more is a
/// malformed overlay that the C apply reports as a lack of room.
inline std::uint64_t overlay_room_bound(const void *base, const void *overlay) {
    const auto word = [](const void *fdt, std::size_t at) -> std::uint64_t {
        return fdt_load_be32(static_cast<const std::byte *>(fdt) + at);
    };
    const BlobExtent b = measure(base), o = measure(overlay);
    std::uint64_t symbols = 0;
    const int node = fdt_subnode_offset(overlay, 0, "__symbols__");
    for (int p = node >= 0 ? fdt_first_property_offset(overlay, node) : -1; p >= 0;
         p = fdt_next_property_offset(overlay, p))
        ++symbols;
    const std::uint64_t target_path = std::max(b.longest_path + o.longest_path, o.longest_value);
    const std::uint64_t base_data = word(base, 12) + word(base, 32);
    return base_data + o.records + symbols * (target_path + 4) + 4096;
}

}  // namespace detail

/// An editable blob that owns its bytes. Every edit grows the buffer and
/// retries when the blob runs out of room. A failed edit leaves the tree
/// byte-identical to before, its size included. Views from blob() are
/// invalidated by every edit; see the lifetime rules at the top of this
/// header.
///
/// Copying a tree copies its bytes; a copy, a moved-to tree and an assigned
/// tree (by copy or by move) each start a generation of their own, so that
/// no handle of the assigned-to or moved-from tree survives. A moved-from tree is empty: bytes() is empty, blob() the empty
/// view (an unnamed root with nothing in it, safe to walk), and every edit and lookup is refused with errc::badstate until it
/// is assigned again.
///
/// Errors that every edit of a node may report, besides its own: for a path, the errors of
/// Blob::find() (errc::notfound when a component names no child, errc::badpath, ...); for a
/// TreeNode, errc::stale_handle; errc::nospace when the edit needs the buffer to grow past
/// max_size(); errc::badvalue when a node or property name holds a NUL; errc::badstate on a
/// moved-from tree; std::errc::not_enough_memory when memory for the edit cannot be had (no
/// call throws std::bad_alloc). A value, name or path may view this tree's own bytes (from
/// blob()): an edit copies what it needs before it grows.
class Tree {
public:
    /// A copy of another tree's bytes and cap, in a generation of its own (the other tree's
    /// handles stay the other tree's).
    /// @param other the tree to copy
    Tree(const Tree &other) : buf_(other.buf_), max_size_(other.max_size_) {}
    /// Takes another tree's bytes; the other tree is left empty (see Tree).
    /// @param other the tree to take from; its handles are refused by both trees afterwards
    Tree(Tree &&other) noexcept : buf_(std::move(other.buf_)), max_size_(other.max_size_) { other.become_empty(); }
    /// Replaces this tree's contents with a copy of another's; every handle of this tree becomes stale.
    /// @param other the tree to copy (this tree itself included)
    /// @return this tree.
    /// @throws std::bad_alloc when the copy cannot be allocated; the tree is then unchanged.
    Tree &operator=(const Tree &other) {
        if (this != &other) {
            std::vector<std::byte> copy(other.buf_);
            buf_ = std::move(copy);
            max_size_ = other.max_size_;
        }
        generation_ = detail::next_generation();
        return *this;
    }
    /// Takes another tree's bytes, leaving it empty; every handle of both trees becomes stale.
    /// @param other the tree to take from (this tree itself included)
    /// @return this tree.
    Tree &operator=(Tree &&other) noexcept {
        if (this != &other) {
            buf_ = std::move(other.buf_);
            max_size_ = other.max_size_;
            other.become_empty();
        }
        generation_ = detail::next_generation();
        return *this;
    }
    /// Frees the bytes.
    ~Tree() = default;

    /// The empty tree: a root node and nothing else.
    /// @return a tree holding only an empty root node, with 4 KiB of room.
    static Tree empty() {
        Tree t;
        t.buf_.resize(initial_room);
        fdt_create_empty_tree(t.buf_.data(), static_cast<int>(t.buf_.size()));
        return t;
    }
    /// Copies a blob of doubtful origin after the full structural check.
    /// @param bytes the blob, possibly followed by other bytes; copied, never kept
    /// @return the tree, a version 17 copy opened for editing with 4 KiB of room or more; the errors
    ///   of Blob::open(); errc::badversion for a version 2 blob; errc::truncated or a walk error for an
    ///   old blob whose structure cannot be followed; errc::nospace when the copy does not fit
    ///   2 GiB - 1 bytes; std::errc::not_enough_memory when it cannot be allocated.
    static Result<Tree> from_bytes(std::span<const std::byte> bytes) {
        return detail::guard_alloc([&]() -> Result<Tree> {
            auto blob = Blob::open(bytes);
            if (!blob) return blob.error();
            Tree t;
            if (auto s = t.open_checked(blob->data()); !s) return s.error();
            return t;
        });
    }
    /// Reads and checks a blob file of up to default_read_limit (256 MiB) bytes; see
    /// load(const std::filesystem::path &, std::size_t). (Defined in tovu_fdt/file_io.hpp.)
    /// @param path the blob file
    /// @return as load(const std::filesystem::path &, std::size_t).
    static Result<Tree> load(const std::filesystem::path &path);
    /// Reads a blob file by its header with read_blob() (the header first, then exactly totalsize
    /// bytes) and checks it in full; the bytes read become the tree's own, opened in place.
    /// (Defined in tovu_fdt/file_io.hpp.)
    /// @param path the blob file (a device or FIFO too)
    /// @param max_size the largest totalsize accepted, at most max_read_limit (2 GiB - 1)
    /// @return the tree; an std::generic_category() code (errno's) when the file cannot be opened or
    ///   read, EISDIR for a folder; errc::too_large for a header giving more than @p max_size;
    ///   errc::badmagic, errc::badversion or errc::truncated for a header refused at once or a file
    ///   shorter than its totalsize; then the errors of from_bytes().
    static Result<Tree> load(const std::filesystem::path &path, std::size_t max_size);

    /// A read-only view of the current bytes; invalidated by the next edit.
    /// @return an unchecked view of the current totalsize bytes; the empty view for a moved-from tree.
    Blob blob() const noexcept {
        return buf_.empty() ? Blob() : Blob::unchecked(std::span<const std::byte>(buf_.data(), used_size()));
    }
    /// The current bytes (totalsize of them, free room included).
    /// @return a view of the current totalsize bytes; invalidated by the next edit.
    std::span<const std::byte> bytes() const noexcept { return {buf_.data(), used_size()}; }
    /// A packed copy of the bytes (no free room), as save() writes them.
    /// @return a packed copy of the blob, its totalsize lowered to the bytes in use; empty for a
    ///   moved-from tree.
    /// @throws std::bad_alloc when the copy cannot be allocated.
    std::vector<std::byte> packed_bytes() const {
        if (buf_.empty()) return {};
        std::vector<std::byte> copy(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_size()));
        fdt_pack(copy.data());
        copy.resize(fdt_load_be32(copy.data() + 4));
        return copy;
    }
    /// Caps how far edits and overlays may grow the buffer (bytes); an edit
    /// that needs more fails with errc::nospace and changes nothing. The
    /// default is the C interface's own limit, 2 GiB - 1.
    /// @param bytes the cap in bytes; a larger value than 2 GiB - 1 means 2 GiB - 1
    void set_max_size(std::size_t bytes) noexcept { max_size_ = std::min(bytes, detail::max_blob_size); }
    /// The cap set by set_max_size().
    /// @return the cap in bytes.
    std::size_t max_size() const noexcept { return max_size_; }

    /// The format version of the bytes: 17 for every tree, whatever version it was read from.
    /// @return the header's version; 0 for a moved-from tree.
    std::uint32_t version() const noexcept { return buf_.empty() ? 0 : header(20); }
    /// The header's boot_cpuid_phys, kept from the blob the tree was made of.
    /// @return the boot CPU's physical ID; 0 for a moved-from tree.
    std::uint32_t boot_cpu() const noexcept { return buf_.empty() ? 0 : header(28); }
    /// The free room: bytes behind the blob's data that edits can grow into before the buffer
    /// itself has to grow.
    /// @return totalsize less the end of the strings block; 0 after pack() and for a moved-from tree.
    std::size_t free_space() const noexcept {
        if (buf_.empty()) return 0;
        const std::uint64_t end = std::uint64_t{header(12)} + header(32);
        return end < used_size() ? static_cast<std::size_t>(used_size() - end) : 0;
    }

    /// The edit generation: a number drawn anew for every tree made, every successful edit and
    /// every assignment, never the same twice in a process (so that a handle is refused by
    /// everything but the tree and generation it was taken from, even by a later tree that
    /// happens to lie at the same address). Handles from other generations are stale.
    /// @return the generation, 1 or more (an empty TreeNode's 0 is never current).
    std::uint64_t generation() const noexcept { return generation_; }

    /// A handle to the node at path, valid until the next successful edit.
    /// @param path a path as Blob::find() takes it
    /// @return the handle; the errors of Blob::find(); errc::badstate for a moved-from tree.
    Result<TreeNode> node(std::string_view path) const {
        if (buf_.empty()) return errc::badstate;
        const int off = fdt_path_offset_namelen(buf_.data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return TreeNode(off, generation_, this);
    }
    /// A handle to a node met in a view of this tree's current bytes: a walk of blob(), a
    /// lookup in it, or read().
    /// @param node a node viewing this tree's current bytes (views of earlier bytes are invalidated
    ///   by every edit, as iterators are; such a view is refused only when the bytes have moved)
    /// @return the handle, valid until the next successful edit; errc::stale_handle when @p node
    ///   views other bytes (another tree's, a copy's, or bytes this tree has since replaced);
    ///   errc::badoffset when its offset is not a node's; errc::badstate for a moved-from tree.
    Result<TreeNode> handle(const Node &node) const {
        if (buf_.empty()) return errc::badstate;
        if (node.blob_data() != static_cast<const void *>(buf_.data())) return errc::stale_handle;
        int len = 0;
        if (!fdt_get_name(buf_.data(), node.offset(), &len)) return detail::from_c(len);
        return TreeNode(node.offset(), generation_, this);
    }
    /// The node a handle designates, if the handle is still fresh.
    /// @param node a handle from this tree
    /// @return the node in the current bytes (a view, invalidated by the next edit);
    ///   errc::stale_handle for an empty handle, one from another tree, or one taken before the last
    ///   successful edit.
    Result<Node> read(const TreeNode &node) const {
        auto off = resolve(node);
        if (!off) return off.error();
        return Node(buf_.data(), *off);
    }

    /// Sets a property to raw bytes.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the new value (empty for a flag)
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::nospace also for a value above 2 GiB - 1 bytes.
    Status set_bytes(NodeRef at, std::string_view name, std::span<const std::byte> value) {
        return detail::guard_alloc([&] { return set_property(at, name, value, false); });
    }
    /// Sets a property to a string (NUL added); errc::badvalue if it holds a NUL.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the string, without a NUL
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::badvalue when @p value holds a NUL.
    Status set_string(NodeRef at, std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        return set_strings(at, name, one);
    }
    /// Sets a property to a string list.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param values the strings, in order, without NULs
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::badvalue when a string holds a NUL.
    Status set_strings(NodeRef at, std::string_view name, std::initializer_list<std::string_view> values) {
        return set_strings(at, name, std::span<const std::string_view>(values.begin(), values.size()));
    }
    /// Sets a property to a string list from any range of string-like items.
    /// @tparam R an input range whose items convert to std::string_view
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param values the strings, in order, without NULs
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::badvalue when a string holds a NUL.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<const R &>, std::string_view>
    Status set_strings(NodeRef at, std::string_view name, const R &values) {
        return strings_property(at, name, values, false);
    }
    /// Sets a property to one big-endian u32.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return set_cells(at, name, one);
    }
    /// Sets a property to one big-endian u64.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number, stored high word first
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_u64(NodeRef at, std::string_view name, std::uint64_t value) {
        const std::uint32_t two[2] = {static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
        return set_cells(at, name, two);
    }
    /// Sets a property to big-endian cells.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param cells the cells, in order
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return detail::guard_alloc([&] { return set_property(at, name, detail::encode_cells(cells), false); });
    }
    /// Sets a property to big-endian cells.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param cells the cells, in order
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_cells(NodeRef at, std::string_view name, std::initializer_list<std::uint32_t> cells) {
        return set_cells(at, name, std::span<const std::uint32_t>(cells.begin(), cells.size()));
    }
    /// Sets a property without a value (a flag).
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_empty(NodeRef at, std::string_view name) {
        return detail::guard_alloc([&] { return set_property(at, name, {}, false); });
    }

    /// Appends raw bytes to a property (creating it when missing).
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the bytes to append
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::nospace also for a value above 2 GiB - 1 bytes.
    Status append_bytes(NodeRef at, std::string_view name, std::span<const std::byte> value) {
        return detail::guard_alloc([&] { return set_property(at, name, value, true); });
    }
    /// Appends a string (with its NUL) to a property's string list.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the string, without a NUL
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::badvalue when @p value holds a NUL.
    Status append_string(NodeRef at, std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        return strings_property(at, name, one, true);
    }
    /// Appends one big-endian u32 to a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status append_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return append_cells(at, name, one);
    }
    /// Appends big-endian cells to a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param cells the cells, in order
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status append_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return detail::guard_alloc([&] { return set_property(at, name, detail::encode_cells(cells), true); });
    }

    /// Removes a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::notfound when the node has no such property.
    Status remove_property(NodeRef at, std::string_view name) {
        return detail::guard_alloc([&]() -> Status {
            const auto n = detail::c_name(name);
            if (!n) return n.error();
            return edit(at, [&](void *fdt, int node) { return fdt_delprop(fdt, node, n->c_str()); });
        });
    }
    /// Adds a node at an absolute path; with make_parents, missing parents
    /// are added too. errc::exists if the node is already there.
    /// @param path the new node's absolute path; its last component is the new node's name
    /// @param make_parents whether to add missing ancestors too (those added stay when a later step
    ///   fails)
    /// @return success, with a new generation; errc::badpath when @p path does not begin with '/' or
    ///   ends with '/'; errc::exists when the parent has a child of that name (a name without unit
    ///   address also clashes with one that has one); errc::notfound when the parent is missing and
    ///   @p make_parents is false; the errors of every edit (see Tree).
    Status add_node(std::string_view path, bool make_parents = false) {
        return detail::guard_alloc([&]() -> Status {
            if (path.empty() || path.front() != '/') return errc::badpath;
            const std::size_t slash = path.find_last_of('/');
            const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
            if (slash + 1 == path.size()) return errc::badpath;  // no name after the last '/'
            const auto name = detail::node_name(path.substr(slash + 1));
            if (!name) return name.error();
            if (make_parents && parent != "/" && !node(parent)) {
                if (auto s = add_node(parent, true); !s && s.error() != make_error_code(errc::exists)) return s;
            }
            return edit(NodeRef(parent), [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, name->c_str()); });
        });
    }
    /// Adds a child named name under a node.
    /// @param parent the parent: a path, looked up afresh, or a handle from this tree
    /// @param name the new child's name, which may carry a unit address
    /// @return success, with a new generation; errc::badvalue for an empty name or one holding a
    ///   '/' (no path could reach the node); errc::exists when the parent has a child of that name
    ///   (a name without unit address also clashes with one that has one); the errors of every edit
    ///   (see Tree).
    Status add_child(NodeRef parent, std::string_view name) {
        return detail::guard_alloc([&]() -> Status {
            const auto n = detail::node_name(name);
            if (!n) return n.error();
            return edit(parent, [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, n->c_str()); });
        });
    }
    /// Removes a node and everything under it.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @return success, with a new generation; errc::badpath for the root, which every blob must
    ///   keep; the errors of every edit (see Tree).
    Status remove_node(NodeRef at) {
        return detail::guard_alloc([&] {
            return edit(at, [](void *fdt, int node) { return node == 0 ? -FDT_ERR_BADPATH : fdt_del_node(fdt, node); });
        });
    }
    /// Renames a node (the name may carry a unit address).
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param new_name the new name (siblings are not searched: a duplicate name is allowed)
    /// @return success, with a new generation; errc::badvalue for an empty name or one holding a
    ///   '/'; errc::badpath for the root, whose name is empty; the errors of every edit (see Tree).
    Status rename_node(NodeRef at, std::string_view new_name) {
        return detail::guard_alloc([&]() -> Status {
            const auto n = detail::node_name(new_name);
            if (!n) return n.error();
            return edit(at, [&](void *fdt, int node) {
                return node == 0 ? -FDT_ERR_BADPATH : fdt_set_name(fdt, node, n->c_str());
            });
        });
    }

    /// Adds a memory reservation. errc::badvalue for a size of 0: such an
    /// entry reads as the end of the list and would hide itself.
    /// @param address the range's start
    /// @param size the range's length in bytes, 1 or more
    /// @return success, with a new generation; errc::badvalue for a size of 0; errc::truncated when
    ///   the reservation list has no end inside the blob; errc::nospace when the buffer would grow past
    ///   max_size().
    Status add_reservation(std::uint64_t address, std::uint64_t size) {
        if (size == 0) return errc::badvalue;
        return detail::guard_alloc([&] { return retry([&](void *fdt) { return fdt_add_mem_rsv(fdt, address, size); }); });
    }
    /// Removes the reservation at an index.
    /// @param index the entry's index, from 0
    /// @return success, with a new generation; errc::notfound when @p index is not below the number
    ///   of entries (nothing changed).
    Status remove_reservation(std::size_t index) {
        if (buf_.empty()) return errc::badstate;
        if (index > static_cast<std::size_t>(std::numeric_limits<int>::max())) return errc::notfound;
        return detail::guard_alloc([&] { return retry([&](void *fdt) { return fdt_del_mem_rsv(fdt, static_cast<int>(index)); }); });
    }

    /// Packs the blob: no free room left (the next edit grows it again).
    /// @return success, with a new generation (older handles become stale); errc::truncated for a
    ///   reservation list without end; errc::badlayout for a reservation list that runs into the
    ///   structure block; errc::badstate for a moved-from tree.
    Status pack() {
        if (buf_.empty()) return errc::badstate;
        const int err = fdt_pack(buf_.data());
        if (err < 0) return detail::from_c(err);
        buf_.resize(used_size());
        generation_ = detail::next_generation();
        return {};
    }

    /// Writes the packed blob to a file with write_file(): atomically, a
    /// failure never leaves a half-written file at path; a file the caller
    /// could not open for writing is refused; owner, group and mode are kept
    /// where the caller may set them; a symbolic link is followed; a device
    /// or FIFO is written as it is.
    /// @param path the file to write (see write_file())
    /// @return success; the reason of write_file()'s WriteError (errno's code, std::generic_category()),
    ///   @p path then as it was; errc::badstate for a moved-from tree; std::errc::not_enough_memory
    ///   when the packed copy cannot be allocated. Call write_file() with packed_bytes() for the
    ///   step that failed. (Defined in tovu_fdt/file_io.hpp.)
    Status save(const std::filesystem::path &path) const;

    /// Applies one overlay as a transaction (see apply_overlays).
    /// @param overlay the overlay blob's bytes (read, never written)
    /// @return success, with a new generation; an OverlayError with index 0 and the code (see
    ///   apply_overlays()).
    Result<void, OverlayError> apply_overlay(std::span<const std::byte> overlay) {
        const std::span<const std::byte> one[1] = {overlay};
        return apply_overlays(one);
    }
    /// Applies overlay files, each of up to default_read_limit bytes, as one transaction; see
    /// apply_overlay_files(std::span<const std::filesystem::path>, std::size_t).
    /// (Defined in tovu_fdt/file_io.hpp.)
    /// @param paths the overlay files, applied in this order
    /// @return as apply_overlay_files(std::span<const std::filesystem::path>, std::size_t).
    Result<void, OverlayError> apply_overlay_files(std::span<const std::filesystem::path> paths);
    /// Reads overlay files with read_blob() (no Tree is made of them) and applies them in order as
    /// one transaction, as apply_overlays() does. (Defined in tovu_fdt/file_io.hpp.)
    /// @param paths the overlay files, applied in this order
    /// @param max_size the largest totalsize accepted for each, at most max_read_limit
    /// @return success, with a new generation; an OverlayError with the index of the file that could
    ///   not be read (the codes of read_blob()) or applied (those of apply_overlays()).
    Result<void, OverlayError> apply_overlay_files(std::span<const std::filesystem::path> paths,
                                                   std::size_t max_size);
    /// Applies overlays in order as one transaction: on any failure the tree
    /// is byte-identical to before, and the caller's overlay bytes are never
    /// written (the work is done on copies). Each overlay is checked in full
    /// first. Room is grown, and the apply retried from the saved copy, when
    /// an overlay runs out of space.
    /// @param overlays the overlays' bytes, applied in this order (read, never written)
    /// @return success, with a new generation; else an OverlayError with the failing overlay's index
    ///   and code: the errors of Blob::open() for a malformed overlay blob; errc::badoverlay,
    ///   errc::badphandle, errc::nophandles, errc::badvalue, errc::notfound, errc::badpath or
    ///   errc::internal for a malformed overlay or missing targets or labels; errc::badoverlay also
    ///   when the apply asks for more room than base and overlay can need (the C apply reports
    ///   some malformed fixups as a lack of room); errc::nospace when the result would grow past
    ///   max_size(); errc::badstate (index 0) for a moved-from tree; std::errc::not_enough_memory
    ///   when the copies cannot be allocated.
    Result<void, OverlayError> apply_overlays(std::span<const std::span<const std::byte>> overlays) {
        if (buf_.empty()) return OverlayError{0, make_error_code(errc::badstate)};
        std::size_t i = 0;
        try {
            std::vector<std::byte> work(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_size()));
            for (; i < overlays.size(); ++i) {
                const int err = apply_one(work, overlays[i]);
                if (err < 0) return OverlayError{i, detail::from_c(err)};
            }
            buf_ = std::move(work);
        } catch (const std::bad_alloc &) {
            return OverlayError{i, std::make_error_code(std::errc::not_enough_memory)};
        }
        generation_ = detail::next_generation();
        return {};
    }

private:
    static constexpr std::size_t initial_room = 4096;

    Tree() = default;

    std::size_t used_size() const noexcept { return buf_.empty() ? 0 : fdt_load_be32(buf_.data() + 4); }
    std::uint32_t header(std::size_t at) const noexcept { return fdt_load_be32(buf_.data() + at); }

    // What is left after a move: no bytes, and a generation no handle has.
    void become_empty() noexcept {
        std::vector<std::byte>().swap(buf_);
        generation_ = detail::next_generation();
    }
    Status succeeded() noexcept {
        generation_ = detail::next_generation();
        return {};
    }

    // A tree of bytes read for it (with room reserved behind them): checked,
    // then opened where they lie when the room suffices, else copied.
    static Result<Tree> adopt(std::vector<std::byte> bytes) {
        auto blob = Blob::open(bytes);
        if (!blob) return blob.error();
        const std::size_t total = blob->total_size();
        Tree t;
        bytes.resize(total + initial_room);
        if (fdt_open_into(bytes.data(), bytes.data(), static_cast<int>(bytes.size())) == 0) {
            t.buf_ = std::move(bytes);
            return t;
        }
        // An odd layout needing more room; the failed open wrote nothing.
        if (auto s = t.open_checked(bytes.data()); !s) return s.error();
        return t;
    }
    // Opens a checked blob into a buffer of its own, sized from its blocks
    // (an odd layout can need more than totalsize) with the usual room on
    // top, and grown should the open still ask for more.
    Status open_checked(const void *fdt) {
        std::uint64_t size = std::min<std::uint64_t>(detail::open_size(fdt) + initial_room, detail::max_blob_size);
        for (;;) {
            std::vector<std::byte> fresh(static_cast<std::size_t>(size));
            const int err = fdt_open_into(fdt, fresh.data(), static_cast<int>(size));
            if (err == 0) {
                buf_ = std::move(fresh);
                return {};
            }
            if (err != -FDT_ERR_NOSPACE || size >= detail::max_blob_size) return detail::from_c(err);
            size = std::min<std::uint64_t>(2 * size, detail::max_blob_size);
        }
    }

    // What a failing C edit may leave behind: a new property name appended
    // to the strings block (the header's count raised, the name written
    // into the free room). Saved before the edit, put back after a failure.
    class Undo {
    public:
        Undo(const std::vector<std::byte> &buf, std::size_t name_room) {
            std::copy_n(buf.begin(), header_.size(), header_.begin());
            const std::size_t end = std::size_t{fdt_load_be32(buf.data() + 12)} + fdt_load_be32(buf.data() + 32);
            const std::size_t total = fdt_load_be32(buf.data() + 4);
            if (name_room == 0 || end >= total) return;
            at_ = end;
            const auto from = buf.begin() + static_cast<std::ptrdiff_t>(end);
            tail_.assign(from, from + static_cast<std::ptrdiff_t>(std::min(name_room, total - end)));
        }
        void restore(std::vector<std::byte> &buf) const {
            std::copy(header_.begin(), header_.end(), buf.begin());
            std::copy(tail_.begin(), tail_.end(), buf.begin() + static_cast<std::ptrdiff_t>(at_));
        }

    private:
        std::array<std::byte, 40> header_{};  // an opened tree's header is 40 bytes
        std::size_t at_ = 0;
        std::vector<std::byte> tail_;
    };

    // Runs op on the blob. On -FDT_ERR_NOSPACE it runs op again on fresh
    // copies with twice the room, up to the cap. The tree's bytes change
    // only when op succeeds (which starts a new generation): what a failed
    // try left is undone, and a bigger copy is dropped unless op succeeded
    // on it. name_room is the length of a name op may add, with its NUL.
    template <class Op>
    Status retry(Op op, std::size_t name_room = 0) {
        if (buf_.empty()) return errc::badstate;
        const Undo undo(buf_, name_room);
        int err = op(static_cast<void *>(buf_.data()));
        if (err >= 0) return succeeded();
        undo.restore(buf_);
        std::uint64_t size = used_size();
        while (err == -FDT_ERR_NOSPACE) {
            if (size >= max_size_) return errc::nospace;
            size = std::min<std::uint64_t>(std::max<std::uint64_t>(2 * size, initial_room), max_size_);
            std::vector<std::byte> bigger(static_cast<std::size_t>(size));
            if (const int e = fdt_open_into(buf_.data(), bigger.data(), static_cast<int>(size)); e < 0)
                return detail::from_c(e);
            err = op(static_cast<void *>(bigger.data()));
            if (err >= 0) {
                buf_ = std::move(bigger);
                return succeeded();
            }
        }
        return detail::from_c(err);
    }
    Result<int> resolve(const NodeRef &at) const {
        if (const TreeNode *n = std::get_if<TreeNode>(&at.target_)) return resolve(*n);
        if (buf_.empty()) return errc::badstate;
        const std::string_view path = std::get<std::string_view>(at.target_);
        const int off = fdt_path_offset_namelen(buf_.data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return off;
    }
    Result<int> resolve(const TreeNode &n) const {
        if (n.tree_ != this || n.generation_ != generation_ || n.offset_ < 0) return errc::stale_handle;
        return n.offset_;
    }
    // An edit of the node at: resolved afresh on every try (growing keeps
    // structure offsets, so a handle stays valid across retries).
    template <class Op>
    Status edit(const NodeRef &at, Op op, std::size_t name_room = 0) {
        auto off = resolve(at);
        if (!off) return off.error();
        const int node = *off;
        return retry([&](void *fdt) { return op(fdt, node); }, name_room);
    }
    template <class R>
    Status strings_property(const NodeRef &at, std::string_view name, const R &values, bool append) {
        return detail::guard_alloc([&]() -> Status {
            auto encoded = detail::encode_strings(values);
            if (!encoded) return encoded.error();
            return set_property(at, name, *encoded, append);
        });
    }
    Status set_property(const NodeRef &at, std::string_view name, std::span<const std::byte> value, bool append) {
        if (value.size() > detail::max_blob_size) return errc::nospace;
        const auto n = detail::c_name(name);
        if (!n) return n.error();
        // Growing moves the buffer: a value viewing it is copied first.
        std::vector<std::byte> own;
        if (detail::views_into(value, buf_)) {
            own.assign(value.begin(), value.end());
            value = own;
        }
        const int len = static_cast<int>(value.size());
        const auto op = [&](void *fdt, int node) {
            return append ? fdt_appendprop(fdt, node, n->c_str(), value.data(), len)
                          : fdt_setprop(fdt, node, n->c_str(), value.data(), len);
        };
        return edit(at, op, n->size() + 1);
    }
    // Applies one overlay to work; on -FDT_ERR_NOSPACE starts again from
    // the saved copy with more room, up to the most that base and overlay
    // can need. Returns 0 or a negated code.
    int apply_one(std::vector<std::byte> &work, std::span<const std::byte> overlay) const {
        const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
        int err = fdt_check_full(overlay.data(), static_cast<std::uint32_t>(std::min(overlay.size(), limit)));
        if (err < 0) return err;
        const std::vector<std::byte> saved = work;
        const std::size_t overlay_size = fdt_load_be32(overlay.data() + 4);
        // A small first guess on top of the room the tree already has; each
        // retry doubles the whole buffer.
        std::uint64_t room = saved.size() + std::max<std::size_t>(overlay_size / 8, 64);
        std::uint64_t most = max_size_;  // lowered to what the apply can need at the first retry
        for (bool bounded = false;; room *= 2) {
            room = std::max<std::uint64_t>(std::min(room, most), saved.size());
            std::vector<std::byte> base(static_cast<std::size_t>(room));
            err = fdt_open_into(saved.data(), base.data(), static_cast<int>(room));
            if (err < 0) return err;
            std::vector<std::byte> copy(overlay.begin(), overlay.begin() + static_cast<std::ptrdiff_t>(overlay_size));
            err = fdt_overlay_apply(base.data(), copy.data());
            if (err == 0) {
                work = std::move(base);
                return 0;
            }
            if (err != -FDT_ERR_NOSPACE) return err;
            if (room >= most) return most < max_size_ ? -FDT_ERR_BADOVERLAY : err;  // no sound overlay needs more
            if (!bounded) {
                bounded = true;
                const std::uint64_t need = std::max<std::uint64_t>(
                    detail::overlay_room_bound(saved.data(), overlay.data()), saved.size());
                most = std::min<std::uint64_t>(need, max_size_);
            }
        }
    }

    std::vector<std::byte> buf_;
    std::uint64_t generation_ = detail::next_generation();
    std::size_t max_size_ = detail::max_blob_size;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_TREE_HPP
