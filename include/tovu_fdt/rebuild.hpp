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

/// A name written by a filtered rebuild, and whether the filter gave it.
struct RebuiltName {
    std::string name;
    bool renamed = false;
};

/// Whether name, renamed or not, collides with one of the names already
/// written beside it. A rename may not take a name in use; names the
/// source itself repeats are copied as they are.
inline bool collides(const std::vector<RebuiltName> &written, std::string_view name, bool renamed) {
    return std::ranges::any_of(written, [&](const RebuiltName &w) { return (renamed || w.renamed) && w.name == name; });
}

/// Copies the properties of source into the node builder b has open.
/// False (nothing written) when a rename would give two properties one name.
inline bool rebuild_properties(Builder &b, const Node &source, std::string_view path, const RebuildFilter &filter,
                               std::vector<RebuiltName> &scratch) {
    if (!filter.property) {
        for (const Property p : source.properties()) b.bytes(p.name(), p.bytes());
        return true;
    }
    scratch.clear();
    std::vector<std::span<const std::byte>> values;
    for (const Property p : source.properties()) {
        RebuildAction action = filter.property(path, p);
        if (action.drops()) continue;
        const bool renamed = action.renames();
        std::string name = renamed ? std::move(action).take_name() : std::string(p.name());
        if (collides(scratch, name, renamed)) return false;
        scratch.push_back({std::move(name), renamed});
        values.push_back(p.bytes());
    }
    for (std::size_t i = 0; i < scratch.size(); ++i) b.bytes(scratch[i].name, values[i]);
    return true;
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
        Builder b(blob.total_size());
        for (const Reservation &r : blob.reservations()) b.reserve(r.address, r.size);
        const bool paths = filter.node || filter.property;
        detail::WalkPath path;
        std::vector<Builder::NodeGuard> open;  // the nodes being written, innermost last
        // With a node filter: the names written under each open node, so
        // that a rename cannot give two siblings one name.
        std::vector<std::vector<detail::RebuiltName>> children;
        std::vector<detail::RebuiltName> scratch;
        int skip_below = -1;  // while >= 0: the depth of a dropped node
        for (const auto &[node, depth] : blob.nodes()) {
            if (skip_below >= 0 && depth > skip_below) continue;
            skip_below = -1;
            while (static_cast<int>(open.size()) > depth) open.pop_back();
            if (paths && depth > 0) path.enter(depth, node.name());
            const std::string_view here = depth == 0 ? std::string_view("/") : path.path();
            std::string renamed;
            bool is_renamed = false;
            if (filter.node && depth > 0) {
                RebuildAction action = filter.node(here, node);
                if (action.drops()) {
                    skip_below = depth;
                    continue;
                }
                is_renamed = action.renames();
                if (is_renamed) renamed = std::move(action).take_name();
                const std::string_view name = is_renamed ? std::string_view(renamed) : node.name();
                auto &siblings = children[static_cast<std::size_t>(depth) - 1];
                if (detail::collides(siblings, name, is_renamed)) return errc::exists;
                siblings.push_back({std::string(name), is_renamed});
            }
            if (filter.node) {
                children.resize(static_cast<std::size_t>(depth) + 1);
                children.back().clear();
            }
            open.push_back(b.node(is_renamed ? std::string_view(renamed) : node.name()));
            if (!detail::rebuild_properties(b, node, here, filter, scratch)) return errc::exists;
        }
        open.clear();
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
