// The packed view of a checked blob: one pass over the structure block into
// flat node and property records.
#include "tovu_fdt/blob_view.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tovu_fdt.h"
#include "path_lookup.h"

namespace tovu::dts {
namespace {

std::uint32_t header_word(const std::uint8_t *blob, std::size_t field) { return fdt_load_be32(blob + field); }

std::uint32_t align4(std::uint32_t n) { return (n + 3u) & ~3u; }

// FNV-1a: names are short, and one multiply a byte is all it may cost.
std::uint32_t hash_of(std::string_view s, std::uint32_t seed = 2166136261u) {
    std::uint32_t h = seed;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::uint32_t child_hash(int parent, std::string_view name) {
    return hash_of(name, 2166136261u ^ (static_cast<std::uint32_t>(parent) * 2654435761u));
}

// A power of two at least twice n, so that open addressing stays short.
std::size_t table_size_for(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    return size;
}

}  // namespace

bool BlobView::assign(std::span<const std::uint8_t> blob) {
    blob_ = blob;
    nodes_.clear();
    properties_.clear();
    names_.clear();
    extra_top_level_ = 0;
    child_table_.clear();
    std::fill(name_table_.begin(), name_table_.end(), 0u);
    if (blob.size() < sizeof(fdt_header)) return false;
    if (header_word(blob.data(), offsetof(fdt_header, version)) < 16 || !walk_structure()) walk_with_library();
    return !nodes_.empty();
}

int BlobView::add_node(int parent, std::uint32_t name_offset, std::uint32_t name_size) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back({name_offset, name_size, parent, static_cast<std::uint32_t>(properties_.size()), 0, -1, -1});
    last_child_.push_back(-1);
    if (parent >= 0) {
        const auto p = static_cast<std::size_t>(parent);
        if (last_child_[p] < 0)
            nodes_[p].first_child = index;
        else
            nodes_[static_cast<std::size_t>(last_child_[p])].next_sibling = index;
        last_child_[p] = index;
    }
    return index;
}

void BlobView::add_property(std::uint32_t name, std::uint32_t value_offset, std::uint32_t value_size) {
    properties_.push_back({name, value_offset, value_size});
    ++nodes_.back().property_count;
}

// The id of the name at a strings-block offset: looked up by offset, and on
// the first sight of an offset by the name's text, so that a name the
// strings block holds twice still has one id.
std::uint32_t BlobView::intern(int name_offset) {
    const auto slot = static_cast<std::size_t>(name_offset);
    if (slot < name_of_offset_.size() && name_of_offset_[slot]) return name_of_offset_[slot] - 1;
    int len = 0;
    const char *s = fdt_get_string(blob_.data(), name_offset, &len);
    const std::uint32_t id = intern(s ? std::string_view(s, static_cast<std::size_t>(len)) : std::string_view{});
    if (slot < name_of_offset_.size()) name_of_offset_[slot] = id + 1;
    return id;
}

std::uint32_t BlobView::intern(std::string_view name) {
    if (name_table_.size() < 2 * (names_.size() + 1)) {  // grow, and place every name again
        name_table_.assign(table_size_for(names_.size() + 1), 0u);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            std::size_t at = hash_of(names_[i]) & (name_table_.size() - 1);
            while (name_table_[at]) at = (at + 1) & (name_table_.size() - 1);
            name_table_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::size_t at = hash_of(name) & (name_table_.size() - 1);
    std::uint32_t id = 0;
    for (; name_table_[at]; at = (at + 1) & (name_table_.size() - 1))
        if (names_[name_table_[at] - 1] == name) {
            id = name_table_[at];
            break;
        }
    if (!id) {
        names_.push_back(name);
        id = static_cast<std::uint32_t>(names_.size());
        name_table_[at] = id;
    }
    return id - 1;
}

// The tags read directly (version 16 and later, where a node's name is
// stored as it is and a value follows its record without a gap). Any
// record that does not lie whole inside the structure block stops it, and
// the caller walks with the library instead.
bool BlobView::walk_structure() {
    const std::uint8_t *b = blob_.data();
    const auto total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(header_word(b, offsetof(fdt_header, totalsize)), blob_.size()));
    const std::uint32_t struct_off = header_word(b, offsetof(fdt_header, off_dt_struct));
    if (struct_off > total) return false;
    std::uint32_t limit = total - struct_off;
    if (header_word(b, offsetof(fdt_header, version)) >= 17)
        limit = std::min(limit, header_word(b, offsetof(fdt_header, size_dt_struct)));
    name_of_offset_.assign(header_word(b, offsetof(fdt_header, size_dt_strings)), 0u);
    last_child_.clear();
    if (limit < 4) return false;
    // Room for every record the block could hold, kept for the next blob.
    properties_.reserve(limit / 12);
    nodes_.reserve(limit / 12);
    last_child_.reserve(limit / 12);
    const std::uint8_t *s = b + struct_off;
    std::vector<int> open;  // the nodes enclosing the walk
    bool root_closed = false;
    int depth_after_root = 0;
    for (std::uint32_t off = 0;;) {
        if (off > limit || limit - off < 4) return false;
        const std::uint32_t tag = fdt_load_be32(s + off);
        switch (tag) {
        case FDT_BEGIN_NODE: {
            const void *end = std::memchr(s + off + 4, 0, limit - off - 4);
            if (!end) return false;
            const auto len = static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(end) - (s + off + 4));
            if (root_closed) {
                if (depth_after_root++ == 0) ++extra_top_level_;
            } else {
                open.push_back(add_node(open.empty() ? -1 : open.back(), struct_off + off + 4, len));
            }
            off = align4(off + 4 + len + 1);
            break;
        }
        case FDT_END_NODE:
            if (root_closed) {
                --depth_after_root;
            } else if (!open.empty()) {
                open.pop_back();
                root_closed = open.empty();
            }
            off += 4;
            break;
        case FDT_PROP: {
            // A node's properties are those before its first child: the
            // node last added, while it has none.
            const bool kept = !root_closed && !open.empty() && open.back() == static_cast<int>(nodes_.size()) - 1;
            // Properties come in runs: read the run in a loop of its own.
            do {
                if (limit - off < 12) return false;
                const std::uint32_t len = fdt_load_be32(s + off + 4);
                if (len > limit - off - 12) return false;
                if (kept) {
                    const std::uint32_t name_off = fdt_load_be32(s + off + 8);
                    if (name_off >= name_of_offset_.size()) return false;
                    const std::uint32_t known = name_of_offset_[name_off];
                    properties_.push_back({known ? known - 1 : intern(static_cast<int>(name_off)), struct_off + off + 12, len});
                    ++nodes_.back().property_count;
                }
                off = align4(off + 12 + len);
            } while (off <= limit - 4 && fdt_load_be32(s + off) == FDT_PROP);
            break;
        }
        case FDT_NOP: off += 4; break;
        case FDT_END: return root_closed;
        default: return false;
        }
        if (off == 0) return false;  // wrapped round
    }
}

// The walk of the C interface, which reads every version: the root's
// subtree node by node, each node's properties up to its first child.
void BlobView::walk_with_library() {
    nodes_.clear();
    properties_.clear();
    names_.clear();
    name_of_offset_.clear();
    std::fill(name_table_.begin(), name_table_.end(), 0u);
    last_child_.clear();
    extra_top_level_ = 0;
    const void *fdt = blob_.data();
    const auto offset_in_blob = [&](const void *p) {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(p) - blob_.data());
    };
    std::vector<int> open;
    int depth = 0;
    for (int off = fdt_next_node(fdt, -1, nullptr); off >= 0;) {
        open.resize(static_cast<std::size_t>(depth));
        int len = 0;
        const char *name = fdt_get_name(fdt, off, &len);
        const int n = add_node(open.empty() ? -1 : open.back(), name ? offset_in_blob(name) : 0,
                               name ? static_cast<std::uint32_t>(len) : 0);
        for (int p = fdt_first_property_offset(fdt, off); p >= 0; p = fdt_next_property_offset(fdt, p)) {
            const char *pname = nullptr;
            int vlen = 0;
            const void *value = fdt_getprop_by_offset(fdt, p, &pname, &vlen);
            if (!value || !pname || vlen < 0) continue;
            add_property(intern(std::string_view(pname)), offset_in_blob(value), static_cast<std::uint32_t>(vlen));
        }
        open.push_back(n);
        const int next = fdt_next_node(fdt, off, &depth);
        off = (next < 0 || depth < 0) ? -1 : next;
    }
    if (nodes_.empty()) return;
    // Nodes at the top level after the first, by the walk's depth counter.
    int top_depth = 0, extra = -1;
    for (int off = fdt_next_node(fdt, -1, &top_depth); off >= 0; off = fdt_next_node(fdt, off, &top_depth))
        if (top_depth == 1) ++extra;
    extra_top_level_ = extra < 0 ? 0 : extra;
}

std::int64_t BlobView::name_id(std::string_view name) const {
    if (name_table_.empty()) return -1;
    for (std::size_t at = hash_of(name) & (name_table_.size() - 1); name_table_[at];
         at = (at + 1) & (name_table_.size() - 1))
        if (names_[name_table_[at] - 1] == name) return name_table_[at] - 1;
    return -1;
}

// The children of one parent into the (parent, name) table, on the first
// lookup under it: paths name a few parents of a tree, so only those are
// hashed. Linear probing keeps the entries of one key in the order they
// were placed, so a lookup meets the first child of a name first.
void BlobView::index_children(int parent) const {
    if (child_table_.empty()) {
        child_table_.assign(table_size_for(nodes_.size()), -1);
        parent_indexed_.assign(nodes_.size(), 0);
    }
    const std::size_t mask = child_table_.size() - 1;
    for (int c = node(parent).first_child; c >= 0; c = node(c).next_sibling) {
        std::size_t at = child_hash(parent, node_name(c)) & mask;
        while (child_table_[at] >= 0) at = (at + 1) & mask;
        child_table_[at] = c;
    }
    parent_indexed_[static_cast<std::size_t>(parent)] = 1;
}

int BlobView::child(int parent, std::string_view name) const {
    if (child_table_.empty() || !parent_indexed_[static_cast<std::size_t>(parent)]) index_children(parent);
    const std::size_t mask = child_table_.size() - 1;
    for (std::size_t at = child_hash(parent, name) & mask; child_table_[at] >= 0; at = (at + 1) & mask) {
        const int c = child_table_[at];
        if (node(c).parent == parent && node_name(c) == name) return c;
    }
    return -1;
}

int BlobView::find(std::string_view path) const {
    return detail::find_by_path(path, nodes_.empty(), [this](int n, std::string_view name) { return child(n, name); });
}

std::string BlobView::path(int n) const {
    return detail::path_of(
        n, [this](int i) { return node(i).parent; }, [this](int i) -> std::string_view { return node_name(i); });
}

}  // namespace tovu::dts
