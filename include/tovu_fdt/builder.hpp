/**
 * @file tovu_fdt/builder.hpp
 * @brief Builder: a new blob written front to back, growing its buffer by itself.
 *
 * A Builder::NodeGuard refers to its Builder: do not move the Builder
 * while a guard is alive.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_BUILDER_HPP
#define TOVU_FDT_BUILDER_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovu_fdt/tree.hpp"

namespace tovu::fdt {

namespace detail {

/// Hashes names for lookups by std::string_view, without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace detail

/// Builds a blob front to back over the sequential writer, growing its
/// buffer by itself. The first error sticks: later calls do nothing and
/// finish() reports it. Reservations come before the first node.
///
/// The bytes are those of the plain writer calls (fdt_property() and the
/// others) made in the same order. Property names are not searched for in
/// the blob: the builder remembers where it stored each one.
class Builder {
public:
    /// Closes a node when it goes out of scope.
    class NodeGuard {
    public:
        /// Closes the node.
        ~NodeGuard() {
            if (builder_) builder_->end_node();
        }
        /// Moves the duty to close.
        /// @param other the guard whose duty passes to this one (it then closes nothing)
        NodeGuard(NodeGuard &&other) noexcept : builder_(std::exchange(other.builder_, nullptr)) {}
        NodeGuard(const NodeGuard &) = delete;             ///< Not copyable.
        NodeGuard &operator=(const NodeGuard &) = delete;  ///< Not copyable.
        NodeGuard &operator=(NodeGuard &&) = delete;       ///< Not assignable.

    private:
        friend class Builder;
        explicit NodeGuard(Builder *builder) noexcept : builder_(builder) {}
        Builder *builder_;
    };

    /// A builder with an initial buffer (it grows as needed).
    /// @param initial_size the first buffer's size in bytes (256 at least are used)
    explicit Builder(std::size_t initial_size = 4096) : buf_(std::max<std::size_t>(initial_size, 256)) {
        check(fdt_create(buf_.data(), static_cast<std::uint32_t>(buf_.size())));
    }

    /// Adds a memory reservation (before any node). errc::badvalue for a
    /// size of 0: such an entry reads as the end of the list.
    /// @param address the range's start
    /// @param size the range's length in bytes, 1 or more
    /// @return this builder. Errors kept for error() and finish_bytes(): errc::badstate once a node
    ///   has been opened; errc::badvalue for a size of 0; errc::nospace beyond 2 GiB - 1 bytes.
    Builder &reserve(std::uint64_t address, std::uint64_t size) {
        if (nodes_started_) return fail(errc::badstate);
        if (size == 0) return fail(errc::badvalue);
        return call([&] { return fdt_add_reservemap_entry(buf_.data(), address, size); });
    }
    /// Opens a node ("" for the root); the guard closes it.
    /// @param name the node's name, with its unit address if any ("" for the root)
    /// @return the guard that closes the node when it goes out of scope. Errors are kept for error()
    ///   and finish_bytes(): errc::badvalue for a named root, or for another node whose name is empty
    ///   or holds a '/' or a NUL; errc::badstate after finish_bytes(); errc::nospace beyond
    ///   2 GiB - 1 bytes.
    [[nodiscard]] NodeGuard node(std::string_view name) {
        begin_node(name);
        return NodeGuard(this);
    }
    /// Opens a node, runs body(builder) to fill it, and closes it.
    /// @tparam Body a callable taking a Builder &
    /// @param name the node's name, with its unit address if any ("" for the root)
    /// @param body called with this builder to add the node's properties and children
    /// @return this builder; errors are kept as by node(std::string_view).
    template <class Body>
    Builder &node(std::string_view name, Body &&body) {
        begin_node(name);
        std::invoke(std::forward<Body>(body), *this);
        end_node();
        return *this;
    }

    /// A property with raw bytes.
    /// @param name the property's name
    /// @param value the value (empty for a flag)
    /// @return this builder. Errors kept for error() and finish_bytes(): errc::badstate before the
    ///   first node or after finish_bytes(); errc::nospace beyond 2 GiB - 1 bytes.
    Builder &bytes(std::string_view name, std::span<const std::byte> value) {
        if (value.size() > detail::max_blob_size) return fail(errc::nospace);
        if (error_) return *this;
        const int len = static_cast<int>(value.size());
        if (!finished_) {
            if (const int nameoff = stored_name(name); nameoff != 0)
                return call([&] { return tovu_fdt_property_at_name_(buf_.data(), nameoff, value.data(), len); });
        }
        const auto n = detail::c_name(name);
        if (!n) return fail(errc::badvalue);
        if (finished_) return fail(errc::badstate);  // the bytes have been handed out
        // A name met for the first time: the writer's search shares it or
        // stores it, and the table learns where it stands.
        const std::uint32_t before = strings_size();
        call([&] { return fdt_property(buf_.data(), n->c_str(), value.data(), len); });
        if (!error_) learn(*n, before, len);
        return *this;
    }
    /// A property without a value (a flag).
    /// @param name the property's name
    /// @return this builder; errors are kept as by bytes().
    Builder &empty(std::string_view name) { return bytes(name, {}); }
    /// A string property; errc::badvalue if the string holds a NUL.
    /// @param name the property's name
    /// @param value the string, without a NUL
    /// @return this builder; errors are kept as by bytes(), and errc::badvalue when @p value holds a
    ///   NUL.
    Builder &string(std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        return strings(name, one);
    }
    /// A string-list property.
    /// @param name the property's name
    /// @param values the strings, in order, without NULs
    /// @return this builder; errors are kept as by bytes(), and errc::badvalue when a string holds a
    ///   NUL.
    Builder &strings(std::string_view name, std::initializer_list<std::string_view> values) {
        return strings(name, std::span<const std::string_view>(values.begin(), values.size()));
    }
    /// A string-list property from any range of string-like items.
    /// @tparam R an input range whose items convert to std::string_view
    /// @param name the property's name
    /// @param values the strings, in order, without NULs
    /// @return this builder; errors are kept as by bytes(), and errc::badvalue when a string holds a
    ///   NUL.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<const R &>, std::string_view>
    Builder &strings(std::string_view name, const R &values) {
        auto encoded = detail::encode_strings(values);
        if (!encoded) return fail(errc::badvalue);
        return bytes(name, *encoded);
    }
    /// A u32 property.
    /// @param name the property's name
    /// @param value the number
    /// @return this builder; errors are kept as by bytes().
    Builder &u32(std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return bytes(name, detail::encode_cells(one));
    }
    /// A u64 property.
    /// @param name the property's name
    /// @param value the number, stored high word first
    /// @return this builder; errors are kept as by bytes().
    Builder &u64(std::string_view name, std::uint64_t value) { return bytes(name, detail::encode_u64(value)); }
    /// A cells property.
    /// @param name the property's name
    /// @param values the cells, in order
    /// @return this builder; errors are kept as by bytes().
    Builder &cells(std::string_view name, std::span<const std::uint32_t> values) {
        return bytes(name, detail::encode_cells(values));
    }
    /// A cells property.
    /// @param name the property's name
    /// @param values the cells, in order
    /// @return this builder; errors are kept as by bytes().
    Builder &cells(std::string_view name, std::initializer_list<std::uint32_t> values) {
        return cells(name, std::span<const std::uint32_t>(values.begin(), values.size()));
    }

    /// The first error so far (empty when none).
    /// @return the first error; an empty code while every call has succeeded.
    std::error_code error() const noexcept { return error_; }

    /// Finishes the blob and returns its bytes (exactly totalsize of them).
    /// errc::badstate while a node is still open.
    /// @return the blob's bytes, moved out of the builder (every later call fails with
    ///   errc::badstate); the first error kept so far; errc::badstate while a node is open, when no
    ///   node was added, or on a second call; errc::nospace beyond 2 GiB - 1 bytes.
    Result<std::vector<std::byte>> finish_bytes() {
        if (!error_ && open_nodes_ != 0) fail(errc::badstate);
        if (!error_ && !nodes_started_) fail(errc::badstate);
        call([&] { return fdt_finish(buf_.data()); });
        if (error_) return error_;
        finished_ = true;
        buf_.resize(fdt_load_be32(buf_.data() + 4));
        return std::move(buf_);
    }
    /// Finishes the blob into an editable Tree.
    /// @return the tree; the errors of finish_bytes(), then those of Tree::from_bytes().
    Result<Tree> finish_tree() {
        auto bytes = finish_bytes();
        if (!bytes) return bytes.error();
        return Tree::from_bytes(*bytes);
    }

private:
    Builder &fail(errc e) {
        if (!error_) error_ = make_error_code(e);
        return *this;
    }
    void check(int err) {
        if (err < 0 && !error_) error_ = detail::from_c(err);
    }
    // Runs a writer call, moving to a buffer twice as big on -FDT_ERR_NOSPACE.
    template <class Op>
    Builder &call(Op op) {
        if (finished_) return fail(errc::badstate);  // the bytes have been handed out
        while (!error_) {
            const int err = op();
            if (err != -FDT_ERR_NOSPACE) {
                check(err);
                break;
            }
            if (buf_.size() >= detail::max_blob_size) return fail(errc::nospace);
            std::vector<std::byte> bigger;
            try {
                bigger.resize(std::min(buf_.size() * 2, detail::max_blob_size));
            } catch (const std::bad_alloc &) {  // reported, as every other failure, by finish_bytes()
                if (!error_) error_ = std::make_error_code(std::errc::not_enough_memory);
                break;
            }
            check(fdt_resize(buf_.data(), bigger.data(), static_cast<std::uint32_t>(bigger.size())));
            buf_ = std::move(bigger);
        }
        return *this;
    }
    // size_dt_strings of the unfinished blob: the bytes of the names stored.
    std::uint32_t strings_size() const {
        return fdt_load_be32(buf_.data() + offsetof(fdt_header, size_dt_strings));
    }
    // The offset the writer's search would find for name, or 0 when the
    // table has not met it. A name is looked up first by where its bytes
    // lie (a rebuild passes the same source bytes for every use of a
    // name), checked against the table entry's text, then by its text.
    int stored_name(std::string_view name) {
        RecentName &recent = recent_.at(recent_slot(name.data()));
        if (recent.data == name.data() && recent.entry && recent.entry->first == name) return recent.entry->second;
        const auto known = names_.find(name);
        if (known == names_.end()) return 0;
        recent = {name.data(), &*known};
        return known->second;
    }
    static std::size_t recent_slot(const char *p) noexcept {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9e3779b97f4a7c15u) >> 54) &
               (kRecentNames - 1);
    }
    // After fdt_property() named a property name: records the offset its
    // search found (read back from the record just written) or, when it
    // stored the name, where the name now stands.
    //
    // The search shares the lowest stored bytes holding a name and its
    // NUL: the tail of the newest stored name ending in it. A new name
    // stands lowest, so every known name that is a tail of it (down to the
    // empty name at its NUL) now resolves into it.
    void learn(const std::string &name, std::uint32_t strings_before, int len) {
        const std::uint32_t after = strings_size();
        if (after == strings_before) {
            const std::uint32_t head = fdt_load_be32(buf_.data() + offsetof(fdt_header, off_dt_struct)) +
                                       fdt_load_be32(buf_.data() + offsetof(fdt_header, size_dt_struct));
            const std::uint32_t record = head - (12 + ((static_cast<std::uint32_t>(len) + 3) & ~3u));
            learn_known(name, static_cast<int>(fdt_load_be32(buf_.data() + record + 8)));
            return;
        }
        const int first = -static_cast<int>(after);
        for (std::size_t i = 1; i <= name.size(); ++i) {
            const std::string_view tail = std::string_view(name).substr(i);
            if (!may_know(tail)) continue;
            const auto known = names_.find(tail);
            if (known != names_.end()) known->second = first + static_cast<int>(i);
        }
        names_.insert_or_assign(name, first);
        note_known(name);
    }
    void learn_known(const std::string &name, int nameoff) {
        names_.insert_or_assign(name, nameoff);
        note_known(name);
    }
    // A filter on the names met, by length and first byte, that spares
    // most table lookups of a new name's tails.
    static std::size_t head_bit(std::string_view name) noexcept {
        const std::size_t length = std::min<std::size_t>(name.size(), 63);
        return length * 256 + (name.empty() ? 0 : static_cast<unsigned char>(name[0]));
    }
    bool may_know(std::string_view name) const noexcept {
        const std::size_t bit = head_bit(name);
        return (known_heads_[bit / 64] >> (bit % 64)) & 1u;
    }
    void note_known(std::string_view name) noexcept {
        const std::size_t bit = head_bit(name);
        known_heads_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    void begin_node(std::string_view name) {
        if (!nodes_started_) {
            nodes_started_ = true;
            call([&] { return fdt_finish_reservemap(buf_.data()); });
        }
        // The root is unnamed; every other node has a name that a path can reach.
        const auto n = open_nodes_ == 0 ? (name.empty() ? detail::c_name(name) : Result<std::string>(errc::badvalue))
                                        : detail::node_name(name);
        if (!n) fail(errc::badvalue);
        else call([&] { return fdt_begin_node(buf_.data(), n->c_str()); });
        ++open_nodes_;
    }
    void end_node() {
        --open_nodes_;
        call([&] { return fdt_end_node(buf_.data()); });
    }

    // A name looked up lately, by where its bytes lay, and its table entry
    // (entries stay put as the table grows); a hit is a match only when
    // the bytes there still read as the entry's name.
    struct RecentName {
        const char *data = nullptr;
        const std::pair<const std::string, int> *entry = nullptr;
    };
    static constexpr std::size_t kRecentNames = 1024;
    // The cache's slots, made on first use. A copied or moved builder starts
    // with an empty cache (and the moved-from one is left with one): the
    // entries point into the table of the builder that made them.
    struct RecentNames {
        std::vector<RecentName> slots;
        RecentNames() = default;
        RecentNames(const RecentNames &) {}
        RecentNames(RecentNames &&other) noexcept { other.slots.clear(); }
        RecentNames &operator=(const RecentNames &) {
            slots.clear();
            return *this;
        }
        RecentNames &operator=(RecentNames &&other) noexcept {
            slots.clear();
            other.slots.clear();
            return *this;
        }
        RecentName &at(std::size_t slot) {
            if (slots.empty()) slots.resize(kRecentNames);
            return slots[slot];
        }
    };

    std::vector<std::byte> buf_;
    // Every name met, with the offset (counted back from the buffer's end,
    // which fdt_resize() keeps) that the writer's search finds for it.
    std::unordered_map<std::string, int, detail::NameHash, std::equal_to<>> names_;
    RecentNames recent_;
    std::array<std::uint64_t, 64 * 256 / 64> known_heads_{};  // one bit per (length, first byte)
    std::error_code error_;
    int open_nodes_ = 0;
    bool nodes_started_ = false;
    bool finished_ = false;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_BUILDER_HPP
