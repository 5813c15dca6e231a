/**
 * @file tovu_fdt/index.hpp
 * @brief Index: path and phandle lookups built in one walk.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_INDEX_HPP
#define TOVU_FDT_INDEX_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovu_fdt/views.hpp"

namespace tovu::fdt {

namespace detail {

/// Stable storage for the Index's path texts: chunks that never move, so
/// the keys can be views and no path gets an allocation of its own.
class PathArena {
public:
    /// Copies text into the arena and returns a view of the copy.
    std::string_view store(std::string_view text) {
        if (text.size() > left_) {
            const std::size_t size = std::max<std::size_t>(chunk_size, text.size());
            chunks_.push_back(std::make_unique<char[]>(size));
            next_ = chunks_.back().get();
            left_ = size;
        }
        if (!text.empty()) std::memcpy(next_, text.data(), text.size());
        const std::string_view copy(next_, text.size());
        next_ += text.size();
        left_ -= text.size();
        return copy;
    }

private:
    static constexpr std::size_t chunk_size = 65536;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char *next_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace detail

/// Path and phandle lookups built in one walk, for programs that look up
/// many nodes. Holds hosted memory; refers to the blob, which must outlive
/// it and not change. Paths are exact full paths (no aliases, no names
/// without unit address: use Blob::find for those). Copies share the
/// path texts, which never change once built.
class Index {
public:
    /// Indexes every node of blob.
    /// @param blob the blob, which must outlive the index and its copies and not change
    /// @return the index of every node the walk reaches (a walk that fails part-way indexes the nodes
    ///   before the failure).
    /// @throws std::bad_alloc when the tables cannot be allocated.
    static Index build(const Blob &blob) {
        Index index;
        index.fdt_ = blob.data();
        auto arena = std::make_shared<detail::PathArena>();
        index.by_path_.reserve(blob.bytes().size() / 64 + 16);  // about one node per 64 bytes of blob
        for (const NodeWithPath &n : blob.nodes_with_paths()) {
            index.by_path_.emplace(arena->store(n.path), n.node.offset());
            if (const std::uint32_t ph = n.node.phandle(); ph != 0 && ph != 0xffffffffu)
                index.by_phandle_.emplace(ph, n.node.offset());
        }
        index.arena_ = std::move(arena);
        return index;
    }
    /// The node at an exact full path.
    /// @param path an exact full path ("/" for the root)
    /// @return the node; std::nullopt when no node has that path.
    std::optional<Node> find(std::string_view path) const {
        const auto it = by_path_.find(path);
        if (it == by_path_.end()) return std::nullopt;
        return Node(fdt_, it->second);
    }
    /// The node carrying a phandle (the first in blob order if several do).
    /// @param phandle the phandle sought
    /// @return the node; std::nullopt when no node carries it (always for 0 and 0xffffffff).
    std::optional<Node> by_phandle(std::uint32_t phandle) const {
        const auto it = by_phandle_.find(phandle);
        if (it == by_phandle_.end()) return std::nullopt;
        return Node(fdt_, it->second);
    }
    /// Number of nodes indexed.
    /// @return the number of distinct paths indexed.
    std::size_t size() const noexcept { return by_path_.size(); }

private:
    const void *fdt_ = nullptr;
    std::shared_ptr<const detail::PathArena> arena_;  // owns the texts the keys view
    std::unordered_map<std::string_view, int> by_path_;
    std::unordered_map<std::uint32_t, int> by_phandle_;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_INDEX_HPP
