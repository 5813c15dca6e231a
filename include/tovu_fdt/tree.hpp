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
 * Tree::load() and Tree::save() touch files: they are defined in
 * tovu_fdt/file_io.hpp, which a program calling them includes (tovu_fdt.hpp
 * does).
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_TREE_HPP
#define TOVU_FDT_TREE_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ranges>
#include <span>
#include <string_view>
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

}  // namespace detail

/// An editable blob that owns its bytes. Every edit grows the buffer and
/// retries when the blob runs out of room. A failed edit leaves the tree
/// as it was. Views from blob() are invalidated by every edit; see the
/// lifetime rules at the top of this header.
///
/// Errors that every edit of a node may report, besides its own: for a path, the errors of
/// Blob::find() (errc::notfound when a component names no child, errc::badpath, ...); for a
/// TreeNode, errc::stale_handle; errc::nospace when the edit needs the buffer to grow past
/// max_size(); errc::badvalue when a node or property name holds a NUL. A value, name or path
/// may view this tree's own bytes (from blob()): an edit copies what it needs before it grows.
class Tree {
public:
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
    /// @return the tree, a version 17 copy opened for editing; the errors of Blob::open();
    ///   errc::badversion for a version 2 blob; errc::truncated or a walk error for an old blob whose
    ///   structure cannot be followed; errc::nospace when the copy does not fit 2 GiB - 1 bytes.
    static Result<Tree> from_bytes(std::span<const std::byte> bytes) {
        auto blob = Blob::open(bytes);
        if (!blob) return blob.error();
        Tree t;
        const std::size_t want = std::min<std::size_t>(blob->total_size() + initial_room, detail::max_blob_size);
        if (auto s = t.open_from(blob->data(), want); !s) return s.error();
        return t;
    }
    /// Reads and checks a blob file.
    /// @param path the blob file
    /// @return the tree; an std::generic_category() code (errno's) when the file cannot be opened or
    ///   read, EISDIR for a folder, EFBIG for a file above 2 GiB - 1 bytes; then the errors of
    ///   from_bytes().
    ///   (Defined in tovu_fdt/file_io.hpp.)
    static Result<Tree> load(const std::filesystem::path &path);

    /// A read-only view of the current bytes; invalidated by the next edit.
    /// @return an unchecked view of the current totalsize bytes.
    Blob blob() const noexcept { return Blob::unchecked(std::span<const std::byte>(buf_.data(), used_size())); }
    /// The current bytes (totalsize of them, free room included).
    /// @return a view of the current totalsize bytes; invalidated by the next edit.
    std::span<const std::byte> bytes() const noexcept { return {buf_.data(), used_size()}; }
    /// A packed copy of the bytes (no free room), as save() writes them.
    /// @return a packed copy of the blob, its totalsize lowered to the bytes in use.
    std::vector<std::byte> packed_bytes() const {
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

    /// Counts successful edits; handles from older generations are stale.
    /// @return the generation, 1 for a new tree (an empty TreeNode's 0 is never current).
    std::uint64_t generation() const noexcept { return generation_; }

    /// A handle to the node at path, valid until the next successful edit.
    /// @param path a path as Blob::find() takes it
    /// @return the handle; the errors of Blob::find().
    Result<TreeNode> node(std::string_view path) const {
        const int off = fdt_path_offset_namelen(buf_.data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return TreeNode(off, generation_, this);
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
        return set_property(at, name, value, false);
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
        auto encoded = detail::encode_strings(values);
        if (!encoded) return encoded.error();
        return set_property(at, name, *encoded, false);
    }
    /// Sets a property to one big-endian u32.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return set_property(at, name, detail::encode_cells(one), false);
    }
    /// Sets a property to one big-endian u64.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number, stored high word first
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_u64(NodeRef at, std::string_view name, std::uint64_t value) {
        return set_property(at, name, detail::encode_u64(value), false);
    }
    /// Sets a property to big-endian cells.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param cells the cells, in order
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status set_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return set_property(at, name, detail::encode_cells(cells), false);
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
    Status set_empty(NodeRef at, std::string_view name) { return set_property(at, name, {}, false); }

    /// Appends raw bytes to a property (creating it when missing).
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the bytes to append
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::nospace also for a value above 2 GiB - 1 bytes.
    Status append_bytes(NodeRef at, std::string_view name, std::span<const std::byte> value) {
        return set_property(at, name, value, true);
    }
    /// Appends a string (with its NUL) to a property's string list.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the string, without a NUL
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::badvalue when @p value holds a NUL.
    Status append_string(NodeRef at, std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        auto encoded = detail::encode_strings(one);
        if (!encoded) return encoded.error();
        return set_property(at, name, *encoded, true);
    }
    /// Appends one big-endian u32 to a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param value the number
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status append_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return set_property(at, name, detail::encode_cells(one), true);
    }
    /// Appends big-endian cells to a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @param cells the cells, in order
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status append_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return set_property(at, name, detail::encode_cells(cells), true);
    }

    /// Removes a property.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param name the property's name
    /// @return success, with a new generation; the errors of every edit (see Tree);
    ///   errc::notfound when the node has no such property.
    Status remove_property(NodeRef at, std::string_view name) {
        const auto n = detail::c_name(name);
        if (!n) return n.error();
        return edit(at, [&](void *fdt, int node) { return fdt_delprop(fdt, node, n->c_str()); });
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
        if (path.empty() || path.front() != '/') return errc::badpath;
        const std::size_t slash = path.find_last_of('/');
        const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        const auto name = detail::c_name(path.substr(slash + 1));
        if (!name) return name.error();
        if (name->empty()) return errc::badpath;
        if (make_parents && parent != "/" && !node(parent)) {
            if (auto s = add_node(parent, true); !s && s.error() != make_error_code(errc::exists)) return s;
        }
        return edit(NodeRef(parent), [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, name->c_str()); });
    }
    /// Adds a child named name under a node.
    /// @param parent the parent: a path, looked up afresh, or a handle from this tree
    /// @param name the new child's name, which may carry a unit address
    /// @return success, with a new generation; errc::exists when the parent has a child of that name
    ///   (a name without unit address also clashes with one that has one); the errors of every edit
    ///   (see Tree).
    Status add_child(NodeRef parent, std::string_view name) {
        const auto n = detail::c_name(name);
        if (!n) return n.error();
        return edit(parent, [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, n->c_str()); });
    }
    /// Removes a node and everything under it.
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status remove_node(NodeRef at) {
        return edit(at, [](void *fdt, int node) { return fdt_del_node(fdt, node); });
    }
    /// Renames a node (the name may carry a unit address).
    /// @param at the node: a path, looked up afresh, or a handle from this tree
    /// @param new_name the new name (siblings are not searched: a duplicate name is allowed)
    /// @return success, with a new generation; the errors of every edit (see Tree).
    Status rename_node(NodeRef at, std::string_view new_name) {
        const auto n = detail::c_name(new_name);
        if (!n) return n.error();
        return edit(at, [&](void *fdt, int node) { return fdt_set_name(fdt, node, n->c_str()); });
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
        return retry([&](void *fdt) { return fdt_add_mem_rsv(fdt, address, size); });
    }
    /// Removes the reservation at an index.
    /// @param index the entry's index, from 0
    /// @return success, with a new generation; errc::notfound when @p index is not below the number
    ///   of entries (nothing changed).
    Status remove_reservation(std::size_t index) {
        if (index > static_cast<std::size_t>(std::numeric_limits<int>::max())) return errc::notfound;
        return retry([&](void *fdt) { return fdt_del_mem_rsv(fdt, static_cast<int>(index)); });
    }

    /// Packs the blob: no free room left (the next edit grows it again).
    /// @return success, with a new generation (older handles become stale); errc::truncated for a
    ///   reservation list without end; errc::badlayout for a reservation list that runs into the
    ///   structure block.
    Status pack() {
        const int err = fdt_pack(buf_.data());
        if (err < 0) return detail::from_c(err);
        buf_.resize(used_size());
        ++generation_;
        return {};
    }

    /// Writes the packed blob to a file atomically: a failure never leaves a
    /// half-written file at path.
    /// @param path the file to write; an existing file is replaced and keeps its mode (new: 0644)
    /// @return success; an std::generic_category() code (errno's) when the temporary file beside
    ///   @p path cannot be created, written, synced, closed or renamed over it: @p path is then as it
    ///   was. (Defined in tovu_fdt/file_io.hpp.)
    Status save(const std::filesystem::path &path) const;

    /// Applies one overlay as a transaction (see apply_overlays).
    /// @param overlay the overlay blob's bytes (read, never written)
    /// @return success, with a new generation; an OverlayError with index 0 and the code (see
    ///   apply_overlays()).
    Result<void, OverlayError> apply_overlay(std::span<const std::byte> overlay) {
        const std::span<const std::byte> one[1] = {overlay};
        return apply_overlays(one);
    }
    /// Applies overlays in order as one transaction: on any failure the tree
    /// is byte-identical to before, and the caller's overlay bytes are never
    /// written (the work is done on copies). Each overlay is checked in full
    /// first. Room is grown, and the apply retried from the saved copy, when
    /// an overlay runs out of space.
    /// @param overlays the overlays' bytes, applied in this order (read, never written)
    /// @return success, with a new generation; else an OverlayError with the failing overlay's index
    ///   and code: the errors of Blob::open() for a malformed overlay blob; errc::badoverlay,
    ///   errc::badphandle, errc::nophandles, errc::badvalue, errc::notfound, errc::badpath or
    ///   errc::internal for a malformed overlay or missing targets or labels; errc::nospace when the
    ///   result would grow past max_size().
    Result<void, OverlayError> apply_overlays(std::span<const std::span<const std::byte>> overlays) {
        std::vector<std::byte> work(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_size()));
        for (std::size_t i = 0; i < overlays.size(); ++i) {
            const int err = apply_one(work, overlays[i]);
            if (err < 0) return OverlayError{i, detail::from_c(err)};
        }
        buf_ = std::move(work);
        ++generation_;
        return {};
    }

private:
    static constexpr std::size_t initial_room = 4096;

    Tree() = default;

    std::size_t used_size() const noexcept { return buf_.empty() ? 0 : fdt_load_be32(buf_.data() + 4); }

    // Copies a readable blob into a fresh buffer of size bytes.
    Status open_from(const void *fdt, std::size_t size) {
        std::vector<std::byte> fresh(size);
        const int err = fdt_open_into(fdt, fresh.data(), static_cast<int>(size));
        if (err < 0) return detail::from_c(err);
        buf_ = std::move(fresh);
        return {};
    }
    // Doubles the room; errc::nospace once the cap is reached.
    Status grow() {
        const std::size_t size = used_size();
        if (size >= max_size_) return errc::nospace;
        return open_from(buf_.data(), std::min(std::max<std::size_t>(2 * size, initial_room), max_size_));
    }
    // Runs op on the blob, growing and retrying on -FDT_ERR_NOSPACE; a
    // success starts a new generation.
    template <class Op>
    Status retry(Op op) {
        for (;;) {
            const int err = op(static_cast<void *>(buf_.data()));
            if (err >= 0) {
                ++generation_;
                return {};
            }
            if (err != -FDT_ERR_NOSPACE) return detail::from_c(err);
            if (auto s = grow(); !s) return s;
        }
    }
    Result<int> resolve(const NodeRef &at) const {
        if (const TreeNode *n = std::get_if<TreeNode>(&at.target_)) return resolve(*n);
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
    Status edit(const NodeRef &at, Op op) {
        auto off = resolve(at);
        if (!off) return off.error();
        const int node = *off;
        return retry([&](void *fdt) { return op(fdt, node); });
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
        return edit(at, [&](void *fdt, int node) {
            return append ? fdt_appendprop(fdt, node, n->c_str(), value.data(), len)
                          : fdt_setprop(fdt, node, n->c_str(), value.data(), len);
        });
    }
    // Applies one overlay to work; on -FDT_ERR_NOSPACE starts again from
    // the saved copy with more room. Returns 0 or a negated code.
    int apply_one(std::vector<std::byte> &work, std::span<const std::byte> overlay) const {
        const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
        int err = fdt_check_full(overlay.data(), static_cast<std::uint32_t>(std::min(overlay.size(), limit)));
        if (err < 0) return err;
        const std::vector<std::byte> saved = work;
        // A small first guess on top of the room the tree already has; each
        // retry doubles the whole buffer.
        std::size_t room = saved.size() + std::max<std::size_t>(overlay.size() / 8, 64);
        for (;;) {
            room = std::max(std::min(room, max_size_), saved.size());
            std::vector<std::byte> base(room);
            err = fdt_open_into(saved.data(), base.data(), static_cast<int>(room));
            if (err < 0) return err;
            const auto overlay_size = static_cast<std::ptrdiff_t>(fdt_load_be32(overlay.data() + 4));
            std::vector<std::byte> copy(overlay.begin(), overlay.begin() + overlay_size);
            err = fdt_overlay_apply(base.data(), copy.data());
            if (err == 0) {
                work = std::move(base);
                return 0;
            }
            if (err != -FDT_ERR_NOSPACE || room >= max_size_) return err;
            room *= 2;
        }
    }

    std::vector<std::byte> buf_;
    std::uint64_t generation_ = 1;
    std::size_t max_size_ = detail::max_blob_size;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_TREE_HPP
