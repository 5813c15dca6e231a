/**
 * @file tovu_fdt/rebuild.hpp
 * @brief rebuild(): a blob or tree written anew through the Builder, leaving out or renaming the
 * nodes and properties a filter names.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_REBUILD_HPP
#define TOVU_FDT_REBUILD_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovu_fdt/builder.hpp"

namespace tovu::fdt {

/// What a rebuild does with one node or property: keep it as it is, drop
/// it (a node with all it holds), or keep it under another name.
class RebuildAction {
public:
    /// Keeps the node or property.
    /// @return the action that keeps it
    static RebuildAction keep() { return RebuildAction(Kind::keep, {}); }
    /// Leaves the node (with its properties and subtree) or the property out.
    /// @return the action that drops it
    static RebuildAction drop() { return RebuildAction(Kind::drop, {}); }
    /// Keeps the node or property under a new name (a node's with its unit
    /// address, if any). A node name must be non-empty without '/' or NUL;
    /// a property name without NUL: the rebuild fails with errc::badvalue
    /// otherwise.
    /// @param name the new name
    /// @return the action that renames it
    static RebuildAction rename(std::string name) { return RebuildAction(Kind::rename, std::move(name)); }

    /// Whether the node or property is left out.
    /// @return true for drop()
    bool drops() const noexcept { return kind_ == Kind::drop; }
    /// Whether the node or property gets a new name.
    /// @return true for rename()
    bool renames() const noexcept { return kind_ == Kind::rename; }
    /// The new name of rename().
    /// @return the new name; empty for keep() and drop()
    const std::string &new_name() const noexcept { return name_; }
    /// Moves the new name out.
    /// @return the new name of rename(); empty for keep() and drop()
    std::string take_name() && noexcept { return std::move(name_); }

private:
    enum class Kind { keep, drop, rename };
    RebuildAction(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

/// What a rebuild leaves out or renames. Either callback may be empty,
/// which keeps everything of its kind; with both empty the rebuild copies
/// the tree.
struct RebuildFilter {
    /// Called for every node but the root, parents before children, with
    /// the node's path in the source ("/soc/serial@1000"). A dropped node's
    /// subtree is not visited.
    std::function<RebuildAction(std::string_view path, const Node &node)> node;
    /// Called for every property of every node kept, with the path of the
    /// node in the source that holds it ("/" for the root).
    std::function<RebuildAction(std::string_view node_path, const Property &property)> property;
};

namespace detail {

/// The paths of the nodes a walk is in, one string grown and cut back as
/// the walk goes down and up.
class WalkPath {
public:
    /// Moves to a node at depth (1 for the root's children) named name.
    void enter(int depth, std::string_view name) {
        ends_.resize(static_cast<std::size_t>(depth));
        path_.resize(depth == 1 ? 0 : ends_[static_cast<std::size_t>(depth) - 2]);
        path_ += '/';
        path_ += name;
        ends_.back() = path_.size();
    }
    /// The current node's path ("/" at the root).
    std::string_view path() const noexcept { return path_.empty() ? std::string_view("/") : path_; }

private:
    std::string path_;
    std::vector<std::size_t> ends_;  // path_'s length at each depth
};

/// What a one-pass walk does with a node its visitor was shown.
enum class Visit { go, skip, fail };

/// The structure and strings blocks of a blob, read in one pass. The views
/// re-derive and re-check every offset on each call; this reader walks the
/// records front to back once, still bounding every read by its block, and
/// reports the blob as not flat (the caller then walks it with the views)
/// for anything it does not read: a version before 17 (no structure size;
/// names as paths before 16), blocks outside the blob, any record that does
/// not fit, a second root, or a property after a child node (which the
/// views do not list).
class FlatReader {
public:
    explicit FlatReader(const Blob &blob) noexcept : blob_(blob.bytes()) {}

    /// The blob's first byte, which node and property handles are made against.
    const void *fdt() const noexcept { return blob_.data(); }

    /// Shows v every node and property in blob order: v.begin(name,
    /// offset, depth) (Visit::skip leaves the node's subtree out),
    /// v.property(name, value, offset) and v.end(). False when the blob is
    /// not one this reader takes, or when v failed; v may have been shown a
    /// part of the tree either way.
    template <class Visitor>
    bool walk(Visitor &v) {
        if (!struct_ && !read_header()) return false;
        std::size_t at = 0;
        int depth = 0;             // the nodes open, skipped ones included
        int skipping = 0;          // the open nodes inside a skipped subtree
        bool rooted = false;       // the root has been opened
        bool after_child = false;  // a child of the current node has been closed
        for (;;) {
            if (!fits(at, 4)) return false;
            const std::size_t tag_at = at;
            const std::uint32_t tag = fdt_load_be32(struct_ + at);
            at += 4;
            switch (tag) {
            case FDT_BEGIN_NODE: {
                const auto name = node_name(at);
                if (!name || (depth == 0 && rooted)) return false;  // a second root
                rooted = true;
                after_child = false;
                at += (name->size() + 4) & ~std::size_t{3};
                if (skipping > 0) {
                    ++skipping;
                } else {
                    const Visit seen = v.begin(*name, static_cast<int>(tag_at), depth);
                    if (seen == Visit::fail) return false;
                    if (seen == Visit::skip) skipping = 1;
                }
                ++depth;
                break;
            }
            case FDT_END_NODE:
                if (depth == 0) return false;
                --depth;
                after_child = true;
                if (skipping > 0) --skipping;
                else v.end();
                break;
            case FDT_PROP: {
                if (depth == 0 || after_child || !fits(at, 8)) return false;
                const std::size_t len = fdt_load_be32(struct_ + at);
                const auto name = string_at(fdt_load_be32(struct_ + at + 4));
                if (!name || !fits(at + 8, len)) return false;
                const std::span<const std::byte> value{reinterpret_cast<const std::byte *>(struct_ + at + 8), len};
                at += 8 + ((len + 3) & ~std::size_t{3});
                if (at > struct_size_) return false;
                if (skipping == 0 && !v.property(*name, value, static_cast<int>(tag_at))) return false;
                break;
            }
            case FDT_NOP:
                break;
            case FDT_END:
                return depth == 0 && rooted;
            default:
                return false;
            }
        }
    }

    /// Whether walk() takes the whole blob, shown to no one.
    bool flat() {
        struct Nothing {
            Visit begin(std::string_view, int, int) { return Visit::go; }
            bool property(std::string_view, std::span<const std::byte>, int) { return true; }
            void end() {}
        } nothing;
        return walk(nothing);
    }

private:
    bool read_header() {
        const std::byte *base = blob_.data();
        if (blob_.size() < 40) return false;
        const auto field = [&](std::size_t off) { return fdt_load_be32(base + off); };
        if (field(offsetof(fdt_header, version)) < 17) return false;
        const std::uint64_t struct_off = field(offsetof(fdt_header, off_dt_struct));
        const std::uint64_t struct_size = field(offsetof(fdt_header, size_dt_struct));
        const std::uint64_t strings_off = field(offsetof(fdt_header, off_dt_strings));
        const std::uint64_t strings_size = field(offsetof(fdt_header, size_dt_strings));
        if (struct_off + struct_size > blob_.size() || strings_off + strings_size > blob_.size()) return false;
        struct_ = reinterpret_cast<const char *>(base + struct_off);
        struct_size_ = static_cast<std::size_t>(struct_size);
        strings_ = reinterpret_cast<const char *>(base + strings_off);
        strings_size_ = static_cast<std::size_t>(strings_size);
        name_ends_.assign(strings_size_, 0);
        return true;
    }
    bool fits(std::size_t at, std::size_t n) const noexcept { return at <= struct_size_ && n <= struct_size_ - at; }
    std::optional<std::string_view> node_name(std::size_t at) const noexcept {
        if (at > struct_size_) return std::nullopt;
        const void *nul = std::memchr(struct_ + at, 0, struct_size_ - at);
        if (!nul) return std::nullopt;
        const std::string_view name(struct_ + at, static_cast<std::size_t>(static_cast<const char *>(nul) - (struct_ + at)));
        if (!fits(at, (name.size() + 4) & ~std::size_t{3})) return std::nullopt;
        return name;
    }
    // The name at a strings-block offset; each offset's length is found
    // once, as names repeat across the tree.
    std::optional<std::string_view> string_at(std::uint32_t off) {
        if (off >= strings_size_) return std::nullopt;
        std::uint32_t &end = name_ends_[off];  // 1 + the name's length, 0 until read
        if (end == 0) {
            const void *nul = std::memchr(strings_ + off, 0, strings_size_ - off);
            if (!nul) return std::nullopt;
            end = static_cast<std::uint32_t>(static_cast<const char *>(nul) - (strings_ + off)) + 1;
        }
        return std::string_view(strings_ + off, end - 1);
    }

    std::span<const std::byte> blob_;
    const char *struct_ = nullptr;
    std::size_t struct_size_ = 0;
    const char *strings_ = nullptr;
    std::size_t strings_size_ = 0;
    std::vector<std::uint32_t> name_ends_;  // by strings-block offset
};

/// A walk's visitor that copies every node and property into a Builder.
class PlainCopy {
public:
    explicit PlainCopy(Builder &b) : b_(b) {}
    Visit begin(std::string_view name, int, int) {
        open_.push_back(b_.node(name));
        return Visit::go;
    }
    bool property(std::string_view name, std::span<const std::byte> value, int) {
        b_.bytes(name, value);
        return true;
    }
    void end() { open_.pop_back(); }

private:
    Builder &b_;
    std::vector<Builder::NodeGuard> open_;  // the nodes being written, innermost last
};

/// A walk's visitor that copies what a filter keeps, under the names it
/// gives, with the same calls of the filter in the same order as the
/// views' walk makes them. Names kept as they are stay views of the blob,
/// so the Builder finds each again by where its bytes lie.
class FilteredCopy {
public:
    FilteredCopy(Builder &b, const RebuildFilter &filter, const void *fdt) : b_(b), filter_(filter), fdt_(fdt) {}

    /// The error that stopped the walk, if a filter's rename did.
    std::optional<errc> error;

    Visit begin(std::string_view name, int offset, int depth) {
        if (depth > 0) path_.enter(depth, name);
        at_root_ = depth == 0;
        std::string_view written = name;
        if (filter_.node && depth > 0) {
            RebuildAction action = filter_.node(path_.path(), Node(fdt_, offset));
            if (action.drops()) return Visit::skip;
            const bool renamed = action.renames();
            if (renamed) written = renamed_nodes_.emplace_back(std::move(action).take_name());
            if (!children_[static_cast<std::size_t>(depth) - 1].add(written, renamed)) return fail(errc::exists);
        }
        if (filter_.node) {
            children_.resize(static_cast<std::size_t>(depth) + 1);
            children_.back().clear();
        }
        open_.push_back(b_.node(written));
        properties_.clear();
        renamed_properties_.clear();
        return Visit::go;
    }
    bool property(std::string_view name, std::span<const std::byte> value, int offset) {
        if (!filter_.property) {
            b_.bytes(name, value);
            return true;
        }
        const Property p(fdt_, offset, name.data(), value.data(), static_cast<int>(value.size()));
        RebuildAction action = filter_.property(at_root_ ? std::string_view("/") : path_.path(), p);
        if (action.drops()) return true;
        const bool renamed = action.renames();
        const std::string_view written =
            renamed ? std::string_view(renamed_properties_.emplace_back(std::move(action).take_name())) : name;
        if (!properties_.add(written, renamed)) {
            error = errc::exists;
            return false;
        }
        b_.bytes(written, value);
        return true;
    }
    void end() { open_.pop_back(); }

private:
    // The names written beside each other (under one node, or in one
    // node): a rename may not take a name in use; names the source itself
    // repeats are copied as they are, so with no rename among them there
    // is nothing to compare.
    class WrittenNames {
    public:
        bool add(std::string_view name, bool renamed) {
            if (renamed || any_renamed_) {
                for (const auto &[other, other_renamed] : names_)
                    if ((renamed || other_renamed) && other == name) return false;
            }
            any_renamed_ |= renamed;
            names_.emplace_back(name, renamed);
            return true;
        }
        void clear() noexcept {
            names_.clear();
            any_renamed_ = false;
        }

    private:
        std::vector<std::pair<std::string_view, bool>> names_;
        bool any_renamed_ = false;
    };

    Visit fail(errc e) {
        error = e;
        return Visit::fail;
    }

    Builder &b_;
    const RebuildFilter &filter_;
    const void *fdt_;
    WalkPath path_;
    bool at_root_ = true;
    std::vector<Builder::NodeGuard> open_;  // the nodes being written, innermost last
    std::vector<WrittenNames> children_;    // with a node filter: under each open node
    WrittenNames properties_;               // the current node's
    // The names renames gave, where the views above point (a deque keeps
    // its elements in place as it grows).
    std::deque<std::string> renamed_nodes_;
    std::deque<std::string> renamed_properties_;
};

/// The views' walk, showing v what FlatReader::walk() would: for blobs
/// the one-pass reader does not take (and for tests, which compare the two).
/// @param blob the source
/// @param v the visitor
/// @return false when v failed
template <class Visitor>
bool walk_by_views(const Blob &blob, Visitor &v) {
    int open = 0;           // the nodes v has been shown and not closed
    int skip_below = -1;    // while >= 0: the depth of a skipped node
    for (const auto &[node, depth] : blob.nodes()) {
        if (skip_below >= 0 && depth > skip_below) continue;
        skip_below = -1;
        for (; open > depth; --open) v.end();
        const Visit seen = v.begin(node.name(), node.offset(), depth);
        if (seen == Visit::fail) return false;
        if (seen == Visit::skip) {
            skip_below = depth;
            continue;
        }
        ++open;
        for (const Property p : node.properties())
            if (!v.property(p.name(), p.bytes(), p.offset())) return false;
    }
    for (; open > 0; --open) v.end();
    return true;
}

/// A rebuild by the views' walk into b, its reservations written.
/// @param b the builder
/// @param blob the source
/// @param filter what to leave out or rename
/// @return nothing, or errc::exists for a rename that gives two siblings or properties one name
inline Status rebuild_by_views(Builder &b, const Blob &blob, const RebuildFilter &filter) {
    if (!filter.node && !filter.property) {
        PlainCopy copy(b);
        walk_by_views(blob, copy);
        return {};
    }
    FilteredCopy copy(b, filter, blob.bytes().data());
    if (!walk_by_views(blob, copy)) return copy.error.value_or(errc::exists);
    return {};
}
}  // namespace detail

/// Writes a blob's tree anew through a Builder: its reservations, then
/// every node and property the filter keeps, in their order, renamed as
/// it says. The walk is flat (no recursion), however deep the tree.
/// @param blob the source, a checked view (Blob::open()) or a tree's blob()
/// @param filter what to leave out or rename (none by default)
/// @return the new blob's bytes, packed; errc::badvalue for a rename to an invalid name;
///   errc::exists for a rename to the name of a sibling node or of another property of the node
///   (names the source itself repeats are copied); the errors of Builder::finish_bytes().
inline Result<std::vector<std::byte>> rebuild_bytes(const Blob &blob, const RebuildFilter &filter = {}) {
    return detail::guard_alloc([&]() -> Result<std::vector<std::byte>> {
        // Room for the copy and the writer's working space: a buffer of
        // the source's size alone would be doubled (and zero-filled) near the end.
        const std::size_t room = blob.total_size() + blob.total_size() / 16 + 1024;
        const auto start = [&] {
            Builder b(room);
            for (const Reservation &r : blob.reservations()) b.reserve(r.address, r.size);
            return b;
        };
        Builder b = start();
        detail::FlatReader reader(blob);
        if (!filter.node && !filter.property) {
            detail::PlainCopy copy(b);
            if (reader.walk(copy)) return b.finish_bytes();
        } else if (reader.flat()) {
            // Known to be taken whole, so the filter is called once for
            // each node and property, as the views' walk would call it.
            detail::FilteredCopy copy(b, filter, reader.fdt());
            if (reader.walk(copy)) return b.finish_bytes();
            if (copy.error) return *copy.error;
        }
        b = start();  // an odd layout: start again through the views
        if (auto done = detail::rebuild_by_views(b, blob, filter); !done) return done.error();
        return b.finish_bytes();
    });
}

/// A blob's tree written anew as an editable Tree; see rebuild_bytes().
/// @param blob the source
/// @param filter what to leave out or rename (none by default)
/// @return the new tree; the errors of rebuild_bytes(), then those of Tree::from_bytes().
inline Result<Tree> rebuild(const Blob &blob, const RebuildFilter &filter = {}) {
    auto bytes = rebuild_bytes(blob, filter);
    if (!bytes) return bytes.error();
    return Tree::from_bytes(*bytes);
}

/// A tree written anew; see rebuild_bytes().
/// @param tree the source
/// @param filter what to leave out or rename (none by default)
/// @return as rebuild(const Blob &, const RebuildFilter &).
inline Result<Tree> rebuild(const Tree &tree, const RebuildFilter &filter = {}) {
    return rebuild(tree.blob(), filter);
}

}  // namespace tovu::fdt

#endif  // TOVU_FDT_REBUILD_HPP
