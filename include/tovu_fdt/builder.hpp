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
#include <cstddef>
#include <cstdint>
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
        if (const auto stored = names_.find(name); stored != names_.end())
            return call([&] { return tovu_fdt_property_at_name_(buf_.data(), stored->second, value.data(), len); });
        // A name the table lacks is in no stored name, so the writer's
        // search finds nothing and stores it.
        const auto n = detail::c_name(name);
        if (!n) return fail(errc::badvalue);
        if (finished_) return fail(errc::badstate);  // the bytes have been handed out
        const std::uint32_t before = strings_size();
        call([&] { return fdt_property(buf_.data(), n->c_str(), value.data(), len); });
        if (!error_ && strings_size() != before) remember(*n, strings_size());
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
    // Records a name just stored, which now stands first (lowest) among the
    // stored names at -stored_size. The writer's search shares the lowest
    // bytes holding a name and its NUL: the tail of the newest name that
    // ends in it. So every tail of this name, down to the empty one at its
    // NUL, takes the place of the same tail of any older name.
    void remember(std::string_view name, std::uint32_t stored_size) {
        const int first = -static_cast<int>(stored_size);
        for (std::size_t i = 0; i <= name.size(); ++i)
            names_.insert_or_assign(std::string(name.substr(i)), first + static_cast<int>(i));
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

    std::vector<std::byte> buf_;
    // Every stored name and every tail of one, with the offset (counted
    // back from the buffer's end, which fdt_resize() keeps) that the
    // writer's search would find for it.
    std::unordered_map<std::string, int, detail::NameHash, std::equal_to<>> names_;
    std::error_code error_;
    int open_nodes_ = 0;
    bool nodes_started_ = false;
    bool finished_ = false;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_BUILDER_HPP
