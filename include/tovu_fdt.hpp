/**
 * @file tovu_fdt.hpp
 * @brief C++20 interface to tovu_fdt: checked blob views, typed values, an
 *        editable tree, a builder, overlay transactions and a path index.
 *
 * Header-only and hosted; it is built on the plain C interface of
 * tovu_fdt.h alone, so it works with the static and the shared library.
 *
 * Lifetime rules, in one place:
 * - Blob, Node, Property and every range are views: they point into bytes
 *   that the caller (or a Tree) owns and must outlive them.
 * - A Tree owns its bytes. Any edit may move or reallocate them, so every
 *   view taken from Tree::blob() is invalidated by the next edit, like an
 *   iterator into a std::vector. Edits therefore name their node by path,
 *   or by a TreeNode handle that carries the tree's edit generation: a
 *   handle taken before a successful edit (pack() and overlay
 *   transactions included) is refused with errc::stale_handle instead of
 *   touching whatever now lies at its offset.
 * - A Builder::NodeGuard refers to its Builder: do not move the Builder
 *   while a guard is alive.
 */
#ifndef TOVU_FDT_HPP
#define TOVU_FDT_HPP

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovu_fdt.h"

/// The tovu_fdt C++ interface.
namespace tovu::fdt {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

/// The library's error codes (positive, as std::error_code values), plus the
/// few that only this C++ layer reports.
enum class errc : int {
    notfound = FDT_ERR_NOTFOUND,          ///< The thing sought does not exist.
    exists = FDT_ERR_EXISTS,              ///< A node of that name already exists.
    nospace = FDT_ERR_NOSPACE,            ///< A buffer is too small.
    badoffset = FDT_ERR_BADOFFSET,        ///< An offset or index designates nothing suitable.
    badpath = FDT_ERR_BADPATH,            ///< A path is neither absolute nor an alias.
    badphandle = FDT_ERR_BADPHANDLE,      ///< A phandle that can never be valid.
    badstate = FDT_ERR_BADSTATE,          ///< A blob is in the wrong construction state.
    truncated = FDT_ERR_TRUNCATED,        ///< Something reaches beyond the blob.
    badmagic = FDT_ERR_BADMAGIC,          ///< Not a blob (wrong magic word).
    badversion = FDT_ERR_BADVERSION,      ///< A blob version that cannot be used here.
    badstructure = FDT_ERR_BADSTRUCTURE,  ///< The structure block is malformed.
    badlayout = FDT_ERR_BADLAYOUT,        ///< Blocks not in the order editing needs.
    internal = FDT_ERR_INTERNAL,          ///< An inconsistency that earlier checks should exclude.
    badncells = FDT_ERR_BADNCELLS,        ///< A bad \#address-cells or \#size-cells.
    badvalue = FDT_ERR_BADVALUE,          ///< A property value malformed for its use.
    badoverlay = FDT_ERR_BADOVERLAY,      ///< A malformed overlay.
    nophandles = FDT_ERR_NOPHANDLES,      ///< Phandle numbers are exhausted.
    /// C++ layer only: a TreeNode handle taken before the tree's last edit.
    stale_handle = 1000,
};

/// Implementation details; not part of the interface.
namespace detail {

/// The category behind errc: messages in words, name of the code appended.
class error_category_impl final : public std::error_category {
public:
    /// Category name, "tovu_fdt".
    const char *name() const noexcept override { return "tovu_fdt"; }
    /// What went wrong, in words.
    std::string message(int code) const override {
        return std::string(describe(code));
    }

    /// The message text for a code, without allocation.
    static const char *describe(int code) noexcept {
        switch (code) {
        case 0: return "no error";
        case FDT_ERR_NOTFOUND:
            return "the node, property, alias, phandle, string or reservation sought does not exist";
        case FDT_ERR_EXISTS: return "a node of that name already exists under the parent";
        case FDT_ERR_NOSPACE: return "the buffer is too small for the blob or the result";
        case FDT_ERR_BADOFFSET:
            return "an offset or index does not designate a node, property, string or reservation";
        case FDT_ERR_BADPATH: return "the path does not begin with '/' and names no alias";
        case FDT_ERR_BADPHANDLE:
            return "a phandle value that can never be valid, or a phandle property of the wrong size";
        case FDT_ERR_BADSTATE:
            return "the blob is in the wrong construction state for this operation";
        case FDT_ERR_TRUNCATED:
            return "the blob is truncated: its header, a string or the reservation list reaches beyond its end";
        case FDT_ERR_BADMAGIC: return "not a devicetree blob (bad magic word)";
        case FDT_ERR_BADVERSION: return "the blob's version is not supported by this operation";
        case FDT_ERR_BADSTRUCTURE:
            return "the structure block is malformed (bad tag, unbalanced nodes or a tag past its end)";
        case FDT_ERR_BADLAYOUT: return "the blob's blocks are not in the order that editing needs";
        case FDT_ERR_INTERNAL: return "internal inconsistency in the blob or the library";
        case FDT_ERR_BADNCELLS:
            return "#address-cells or #size-cells has the wrong size or an out-of-range value";
        case FDT_ERR_BADVALUE: return "the property value is malformed for this use";
        case FDT_ERR_BADOVERLAY: return "the overlay blob is malformed";
        case FDT_ERR_NOPHANDLES: return "phandle numbers are exhausted";
        case static_cast<int>(errc::stale_handle):
            return "the node handle is stale: the tree was edited after it was taken";
        default: return "unknown tovu_fdt error";
        }
    }
};

}  // namespace detail

/// The error category of every errc value.
inline const std::error_category &error_category() noexcept {
    static const detail::error_category_impl category;
    return category;
}

/// Makes an std::error_code from an errc (found by argument-dependent lookup).
inline std::error_code make_error_code(errc e) noexcept {
    return {static_cast<int>(e), error_category()};
}

}  // namespace tovu::fdt

/// \cond
// Lets errc convert to std::error_code implicitly.
template <>
struct std::is_error_code_enum<tovu::fdt::errc> : std::true_type {};
/// \endcond

namespace tovu::fdt {

namespace detail {

/// The error code for a negative C result (-FDT_ERR_*).
inline std::error_code from_c(int result) noexcept {
    return {result < 0 ? -result : static_cast<int>(errc::internal), error_category()};
}

/// Throws what Result::value() throws: a std::system_error made from the
/// error (an error type other than std::error_code provides to_system_error()).
template <class E>
[[noreturn]] void throw_error(const E &error) {
    if constexpr (std::is_same_v<E, std::error_code>)
        throw std::system_error(error);
    else
        throw error.to_system_error();
}

}  // namespace detail

/// A value or the error that prevented it. No exceptions unless value() is
/// called on an error.
template <class T, class E = std::error_code>
class [[nodiscard]] Result {
public:
    /// Success holding a value.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    /// Failure holding an error.
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    /// Failure from a library error code.
    Result(errc error)
        requires std::is_same_v<E, std::error_code>
        : state_(std::in_place_index<1>, make_error_code(error)) {}

    /// True when a value is held.
    bool has_value() const noexcept { return state_.index() == 0; }
    /// True when a value is held.
    explicit operator bool() const noexcept { return has_value(); }

    /// The value; throws std::system_error on an error.
    T &value() & {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::get<0>(state_);
    }
    /// The value; throws std::system_error on an error.
    const T &value() const & {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::get<0>(state_);
    }
    /// The value, moved out (by value, so that a temporary Result in a
    /// range-for cannot leave a dangling reference); throws std::system_error on an error.
    T value() && {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::move(std::get<0>(state_));
    }
    /// The value or a fallback.
    T value_or(T fallback) const & { return has_value() ? std::get<0>(state_) : std::move(fallback); }

    /// The held value (must hold one).
    T &operator*() & noexcept { return *std::get_if<0>(&state_); }
    /// The held value (must hold one).
    const T &operator*() const & noexcept { return *std::get_if<0>(&state_); }
    /// Member access to the held value (must hold one).
    T *operator->() noexcept { return std::get_if<0>(&state_); }
    /// Member access to the held value (must hold one).
    const T *operator->() const noexcept { return std::get_if<0>(&state_); }

    /// The error; a default (empty) error when a value is held.
    E error() const {
        if (const E *e = std::get_if<1>(&state_)) return *e;
        return E{};
    }

private:
    std::variant<T, E> state_;
};

/// A success with no value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    /// Success.
    Result() = default;
    /// Failure holding an error.
    Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT
    /// Failure from a library error code.
    Result(errc error)
        requires std::is_same_v<E, std::error_code>
        : error_(make_error_code(error)), failed_(true) {}

    /// True on success.
    bool has_value() const noexcept { return !failed_; }
    /// True on success.
    explicit operator bool() const noexcept { return !failed_; }
    /// Throws std::system_error on an error; nothing otherwise.
    void value() const {
        if (failed_) detail::throw_error(error_);
    }
    /// The error; a default (empty) error on success.
    E error() const { return failed_ ? error_ : E{}; }

private:
    E error_{};
    bool failed_ = false;
};

/// Success of a Result<void>.
using Status = Result<void>;

/// Views a contiguous range of trivially copyable objects as bytes.
template <class T>
std::span<const std::byte> as_bytes_of(std::span<const T> s) noexcept {
    return std::as_bytes(s);
}

/// Views a byte-like container (std::vector<uint8_t>, std::string...) as bytes.
template <std::ranges::contiguous_range R>
    requires(sizeof(std::ranges::range_value_t<R>) == 1)
std::span<const std::byte> as_bytes_of(const R &r) noexcept {
    return std::as_bytes(std::span(std::ranges::data(r), std::ranges::size(r)));
}

/// One memory reservation: a physical range the kernel must not use.
struct Reservation {
    std::uint64_t address = 0;  ///< Start of the range.
    std::uint64_t size = 0;     ///< Length of the range in bytes.
    /// Member-wise equality.
    friend bool operator==(const Reservation &, const Reservation &) = default;
};

/// One (address, size) pair of a "reg" property.
struct RegEntry {
    std::uint64_t address = 0;  ///< Address, from the parent's \#address-cells.
    std::uint64_t size = 0;     ///< Size, from the parent's \#size-cells (0 when that is 0).
    /// Member-wise equality.
    friend bool operator==(const RegEntry &, const RegEntry &) = default;
};

class Node;
class Blob;

// ---------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------

/// The strings of a validated string list (every string NUL-terminated).
class StringList {
public:
    /// Forward iterator over the strings.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;  ///< Models forward_iterator.
        using iterator_category = std::forward_iterator_tag;  ///< Legacy category.
        using value_type = std::string_view;                  ///< Each string, without its NUL.
        using difference_type = std::ptrdiff_t;               ///< Distance type.
        using reference = std::string_view;                   ///< Yielded by value.

        /// An end iterator.
        iterator() = default;
        /// The string starting at pos inside [pos, end).
        iterator(const char *pos, const char *end) noexcept : pos_(pos), end_(end) {}
        /// The current string.
        std::string_view operator*() const noexcept { return {pos_, std::strlen(pos_)}; }
        /// Steps to the next string.
        iterator &operator++() noexcept {
            pos_ += std::strlen(pos_) + 1;
            if (pos_ >= end_) pos_ = end_ = nullptr;
            return *this;
        }
        /// Steps to the next string, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same position.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.pos_ == b.pos_; }

    private:
        const char *pos_ = nullptr;
        const char *end_ = nullptr;
    };

    /// An empty list.
    StringList() = default;
    /// Wraps a value already known to end in NUL (or to be empty).
    explicit StringList(std::span<const std::byte> value) noexcept : value_(value) {}

    /// First string.
    iterator begin() const noexcept {
        if (value_.empty()) return {};
        const char *p = reinterpret_cast<const char *>(value_.data());
        return {p, p + value_.size()};
    }
    /// Past the last string.
    iterator end() const noexcept { return {}; }
    /// Number of strings.
    std::size_t size() const noexcept {
        return static_cast<std::size_t>(std::ranges::count(value_, std::byte{0}));
    }
    /// True when there are no strings.
    bool empty() const noexcept { return value_.empty(); }
    /// True when one of the strings equals s.
    bool contains(std::string_view s) const noexcept {
        return std::ranges::find(*this, s) != end();
    }
    /// The strings copied into a vector.
    std::vector<std::string> to_vector() const {
        std::vector<std::string> out;
        for (std::string_view s : *this) out.emplace_back(s);
        return out;
    }

private:
    std::span<const std::byte> value_;
};

/// A property of a node: its name and its value, both inside the blob.
class Property {
public:
    /// An empty handle.
    Property() = default;
    /// A property as read by the C interface at a structure offset.
    Property(const void *fdt, int offset, const char *name, const void *value, int len) noexcept
        : fdt_(fdt), offset_(offset), name_(name), value_(static_cast<const std::byte *>(value)),
          size_(static_cast<std::size_t>(len)) {}

    /// The property's name.
    std::string_view name() const noexcept { return name_ ? std::string_view(name_) : std::string_view(); }
    /// The structure offset of the property record.
    int offset() const noexcept { return offset_; }
    /// The blob the property lies in.
    const void *blob_data() const noexcept { return fdt_; }

    /// The raw value.
    std::span<const std::byte> bytes() const noexcept { return {value_, size_}; }
    /// Length of the value in bytes.
    std::size_t size() const noexcept { return size_; }
    /// True for a property without a value (a flag such as "ranges;").
    bool empty() const noexcept { return size_ == 0; }

    /// The value as one string: the text before the first NUL. Refused with
    /// errc::badvalue when no NUL lies inside the value.
    Result<std::string_view> as_string() const {
        const void *nul = size_ ? std::memchr(value_, 0, size_) : nullptr;
        if (!nul) return errc::badvalue;
        const char *p = reinterpret_cast<const char *>(value_);
        return std::string_view(p, static_cast<std::size_t>(static_cast<const char *>(nul) - p));
    }
    /// The value as a string list. Refused with errc::badvalue when the last
    /// string has no NUL; an empty value is an empty list.
    Result<StringList> as_strings() const {
        if (size_ && value_[size_ - 1] != std::byte{0}) return errc::badvalue;
        return StringList(bytes());
    }
    /// The value as one big-endian 32-bit number; errc::badvalue unless it is 4 bytes.
    Result<std::uint32_t> as_u32() const {
        if (size_ != 4) return errc::badvalue;
        return fdt_load_be32(value_);
    }
    /// The value as one big-endian 64-bit number; errc::badvalue unless it is 8 bytes.
    Result<std::uint64_t> as_u64() const {
        if (size_ != 8) return errc::badvalue;
        return fdt_load_be64(value_);
    }
    /// The value as big-endian 32-bit cells; errc::badvalue unless its length is a multiple of 4.
    Result<std::vector<std::uint32_t>> as_cells() const {
        if (size_ % 4) return errc::badvalue;
        std::vector<std::uint32_t> out(size_ / 4);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = fdt_load_be32(value_ + 4 * i);
        return out;
    }

private:
    const void *fdt_ = nullptr;
    int offset_ = -1;
    const char *name_ = nullptr;
    const std::byte *value_ = nullptr;
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Ranges
// ---------------------------------------------------------------------------

/// Forward range over the properties of one node, in blob order.
class PropertyRange {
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
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt) { load(offset); }
        /// The current property.
        Property operator*() const noexcept { return current_; }
        /// Steps to the next property of the node.
        iterator &operator++() noexcept {
            load(fdt_next_property_offset(fdt_, current_.offset()));
            return *this;
        }
        /// Steps to the next property, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same property (all ends are equal).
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
    PropertyRange(const void *fdt, int node) noexcept : fdt_(fdt), node_(node) {}
    /// First property.
    iterator begin() const noexcept { return {fdt_, fdt_first_property_offset(fdt_, node_)}; }
    /// Past the last property.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    int node_;
};

/// Forward range over the memory reservations of a blob.
class ReservationRange {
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
        iterator(const void *fdt, int index, int count) noexcept : fdt_(fdt), index_(index), count_(count) {
            if (index_ >= count_) index_ = -1;
        }
        /// The current entry ({0, 0} if it cannot be read).
        Reservation operator*() const noexcept {
            Reservation r;
            if (fdt_get_mem_rsv(fdt_, index_, &r.address, &r.size) < 0) r = {};
            return r;
        }
        /// Steps to the next entry.
        iterator &operator++() noexcept {
            if (++index_ >= count_) index_ = -1;
            return *this;
        }
        /// Steps to the next entry, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same entry.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }

    private:
        const void *fdt_ = nullptr;
        int index_ = -1;
        int count_ = 0;
    };

    /// The reservations of fdt.
    explicit ReservationRange(const void *fdt) noexcept : fdt_(fdt), count_(std::max(fdt_num_mem_rsv(fdt), 0)) {}
    /// First entry.
    iterator begin() const noexcept { return {fdt_, 0, count_}; }
    /// Past the last entry.
    iterator end() const noexcept { return {}; }
    /// Number of entries.
    std::size_t size() const noexcept { return static_cast<std::size_t>(count_); }
    /// True when there are none.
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
    Node(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset) {}

    /// The structure offset of the node's FDT_BEGIN_NODE tag.
    int offset() const noexcept { return offset_; }
    /// The blob the node lies in.
    const void *blob_data() const noexcept { return fdt_; }
    /// Same blob and offset.
    friend bool operator==(const Node &a, const Node &b) noexcept {
        return a.fdt_ == b.fdt_ && a.offset_ == b.offset_;
    }

    /// The node's name with its unit address ("serial@1000"; "" for the root).
    std::string_view name() const noexcept {
        int len = 0;
        const char *n = fdt_get_name(fdt_, offset_, &len);
        return n ? std::string_view(n, static_cast<std::size_t>(len)) : std::string_view();
    }
    /// The name without the unit address ("serial").
    std::string_view base_name() const noexcept {
        const std::string_view n = name();
        return n.substr(0, n.find('@'));
    }
    /// The unit address after the '@' ("1000"), empty when there is none.
    std::string_view unit_address() const noexcept {
        const std::string_view n = name();
        const std::size_t at = n.find('@');
        return at == std::string_view::npos ? std::string_view() : n.substr(at + 1);
    }
    /// The full path from the root ("/soc/serial@1000").
    Result<std::string> path() const {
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
    }
    /// The parent node; errc::notfound for the root.
    Result<Node> parent() const {
        if (offset_ == 0) return errc::notfound;
        const int p = fdt_parent_offset(fdt_, offset_);
        if (p < 0) return detail::from_c(p);
        return Node(fdt_, p);
    }
    /// Nesting depth: 0 for the root.
    Result<int> depth() const {
        const int d = fdt_node_depth(fdt_, offset_);
        if (d < 0) return detail::from_c(d);
        return d;
    }
    /// The node's phandle, 0 when it has none.
    std::uint32_t phandle() const noexcept { return fdt_get_phandle(fdt_, offset_); }

    /// The direct children, in blob order.
    ChildRange children() const noexcept;
    /// This node and all its descendants, depth-first; depths relative to this node (0).
    NodeRange subtree() const noexcept;
    /// The properties, in blob order.
    PropertyRange properties() const noexcept { return {fdt_, offset_}; }

    /// The property of that name.
    Result<Property> property(std::string_view name) const {
        for (Property p : properties())
            if (p.name() == name) return p;
        int len = 0;  // tells a missing property from a node that cannot be read
        fdt_getprop_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()), &len);
        return len < 0 ? detail::from_c(len) : make_error_code(errc::notfound);
    }
    /// True when the node has a property of that name.
    bool has_property(std::string_view name) const noexcept {
        int len = 0;
        return fdt_getprop_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()), &len) != nullptr;
    }
    /// A property's value as a string (see Property::as_string).
    Result<std::string_view> string(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_string();
    }
    /// A property's value as a string list (see Property::as_strings).
    Result<StringList> strings(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_strings();
    }
    /// A property's value as a u32 (see Property::as_u32).
    Result<std::uint32_t> u32(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_u32();
    }
    /// A property's value as a u64 (see Property::as_u64).
    Result<std::uint64_t> u64(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_u64();
    }
    /// A property's value as cells (see Property::as_cells).
    Result<std::vector<std::uint32_t>> cells(std::string_view name) const {
        auto p = property(name);
        if (!p) return p.error();
        return p->as_cells();
    }

    /// The direct child of that name; a name without unit address also
    /// matches a child that has one, as in the C lookup.
    Result<Node> child(std::string_view name) const {
        const int c = fdt_subnode_offset_namelen(fdt_, offset_, name.data(), static_cast<int>(name.size()));
        if (c < 0) return detail::from_c(c);
        return Node(fdt_, c);
    }
    /// The descendant at a relative path ("ports/port@1"); empty components
    /// (leading, repeated or trailing slashes) are skipped.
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

    /// This node's "\#address-cells" (2 when absent), for its children.
    Result<int> address_cells() const {
        const int n = fdt_address_cells(fdt_, offset_);
        if (n < 0) return detail::from_c(n);
        return n;
    }
    /// This node's "\#size-cells" (2 when absent), for its children. An
    /// explicit 0, as buses without sizes carry, is returned as 0.
    Result<int> size_cells() const {
        const int n = fdt_size_cells(fdt_, offset_);
        if (n >= 0) return n;
        int len = 0;
        const void *v = fdt_getprop_namelen(fdt_, offset_, "#size-cells", 11, &len);
        if (v && len == 4 && fdt_load_be32(v) == 0) return 0;
        return detail::from_c(n);
    }
    /// "reg" decoded into (address, size) pairs with the parent's cell
    /// counts. errc::badvalue when the length is not a whole number of
    /// pairs; errc::badncells for counts above 2 (they do not fit 64 bits:
    /// read such a "reg" with cells()).
    Result<std::vector<RegEntry>> reg() const {
        auto up = parent();
        if (!up) return up.error();
        auto ac = up->address_cells();
        if (!ac) return ac.error();
        auto sc = up->size_cells();
        if (!sc) return sc.error();
        if (*ac > 2 || *sc > 2) return errc::badncells;
        auto p = property("reg");
        if (!p) return p.error();
        const std::size_t a = static_cast<std::size_t>(*ac), s = static_cast<std::size_t>(*sc);
        const std::size_t pair = 4 * (a + s);
        if (p->size() % pair) return errc::badvalue;
        const std::byte *v = p->bytes().data();
        std::vector<RegEntry> out(p->size() / pair);
        for (RegEntry &e : out) {
            e.address = read_cells(v, a);
            e.size = read_cells(v + 4 * a, s);
            v += pair;
        }
        return out;
    }

private:
    static std::uint64_t read_cells(const std::byte *v, std::size_t n) noexcept {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < n; ++i) x = (x << 32) | fdt_load_be32(v + 4 * i);
        return x;
    }
    const void *fdt_ = nullptr;
    int offset_ = -1;
};

/// Forward range over the direct children of a node, in blob order.
class ChildRange {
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
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset < 0 ? -1 : offset) {}
        /// The current child.
        Node operator*() const noexcept { return {fdt_, offset_}; }
        /// Steps to the next sibling.
        iterator &operator++() noexcept {
            const int next = fdt_next_subnode(fdt_, offset_);
            offset_ = next < 0 ? -1 : next;
            return *this;
        }
        /// Steps to the next sibling, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same child.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        const void *fdt_ = nullptr;
        int offset_ = -1;
    };

    /// The children of the node at parent in fdt.
    ChildRange(const void *fdt, int parent) noexcept : fdt_(fdt), parent_(parent) {}
    /// First child.
    iterator begin() const noexcept { return {fdt_, fdt_first_subnode(fdt_, parent_)}; }
    /// Past the last child.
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
class NodeRange {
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
        iterator(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset < 0 ? -1 : offset) {}
        /// The current node and its depth.
        NodeAt operator*() const noexcept { return {Node(fdt_, offset_), depth_}; }
        /// Steps to the next node in document order, ending after the subtree.
        iterator &operator++() noexcept {
            const int next = fdt_next_node(fdt_, offset_, &depth_);
            offset_ = (next < 0 || depth_ < 0) ? -1 : next;
            return *this;
        }
        /// Steps on, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node (all ends are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        // The C depth counter, relative to the top node: its own
        // FDT_END_NODE takes it below 0, which ends the walk.
        const void *fdt_ = nullptr;
        int offset_ = -1;
        int depth_ = 0;
    };

    /// The subtree of the node at offset in fdt.
    NodeRange(const void *fdt, int offset) noexcept : fdt_(fdt), offset_(offset) {}
    /// The subtree's top node, at depth 0.
    iterator begin() const noexcept { return {fdt_, offset_}; }
    /// Past the last node.
    iterator end() const noexcept { return {}; }

private:
    const void *fdt_;
    int offset_;
};

inline ChildRange Node::children() const noexcept { return {fdt_, offset_}; }
inline NodeRange Node::subtree() const noexcept { return {fdt_, offset_}; }

/// Forward range over the nodes whose "compatible" lists a given string,
/// in blob order. The range keeps its own copy of the string.
class CompatibleRange {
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
        iterator(const void *fdt, int offset, const std::string *compatible) noexcept
            : fdt_(fdt), compatible_(compatible), offset_(offset) {
            settle();
        }
        /// The current match.
        Node operator*() const noexcept { return {fdt_, offset_}; }
        /// Steps to the next match.
        iterator &operator++() noexcept {
            offset_ = fdt_next_node(fdt_, offset_, nullptr);
            settle();
            return *this;
        }
        /// Steps on, returning the old position.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node.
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
    CompatibleRange(const void *fdt, std::string_view compatible) : fdt_(fdt), compatible_(compatible) {}
    /// First match.
    iterator begin() const noexcept { return {fdt_, 0, &compatible_}; }
    /// Past the last match.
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
class PathRange {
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
        explicit iterator(const void *fdt) : fdt_(fdt), offset_(fdt_next_node(fdt, -1, nullptr)) {
            if (offset_ < 0) {
                offset_ = -1;
                return;
            }
            path_.push_back('/');
            lengths_.push_back(1);
        }
        /// The current node, its depth and path.
        NodeWithPath operator*() const noexcept { return {Node(fdt_, offset_), counter_, std::string_view(path_)}; }
        /// Steps to the next node in document order, ending when the root closes.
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
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same node.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.offset_ == b.offset_; }

    private:
        const void *fdt_ = nullptr;
        int offset_ = -1;
        int counter_ = 0;
        std::string path_;
        std::vector<std::size_t> lengths_;
    };

    /// Every node of fdt.
    explicit PathRange(const void *fdt) noexcept : fdt_(fdt) {}
    /// The root.
    iterator begin() const { return iterator(fdt_); }
    /// Past the last node.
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
    /// An empty view (no blob).
    Blob() = default;

    /// Opens caller-owned bytes after the full structural check
    /// (fdt_check_full against the span's size): the safe default for bytes
    /// of doubtful origin.
    static Result<Blob> open(std::span<const std::byte> bytes) {
        const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
        const int err = fdt_check_full(bytes.data(), static_cast<std::uint32_t>(std::min(bytes.size(), limit)));
        if (err < 0) return detail::from_c(err);
        return Blob(bytes.first(fdt_load_be32(bytes.data() + 4)));
    }
    /// Opens size bytes at data after the full structural check.
    static Result<Blob> open(const void *data, std::size_t size) {
        return open(std::span<const std::byte>(static_cast<const std::byte *>(data), size));
    }
    /// Views trusted memory without any check: the header's totalsize is
    /// believed. Only for blobs already checked or built by trusted code.
    static Blob unchecked(const void *fdt) noexcept {
        const std::byte *p = static_cast<const std::byte *>(fdt);
        return Blob(std::span<const std::byte>(p, fdt_load_be32(p + 4)));
    }
    /// Views trusted bytes without any check.
    static Blob unchecked(std::span<const std::byte> bytes) noexcept { return Blob(bytes); }

    /// Address of the blob's first byte.
    const void *data() const noexcept { return bytes_.data(); }
    /// The blob's bytes (totalsize of them).
    std::span<const std::byte> bytes() const noexcept { return bytes_; }
    /// The header's totalsize.
    std::uint32_t total_size() const noexcept { return header(4); }
    /// The header's version.
    std::uint32_t version() const noexcept { return header(20); }
    /// The header's boot_cpuid_phys.
    std::uint32_t boot_cpu() const noexcept { return header(28); }

    /// The root node.
    Node root() const noexcept { return {data(), 0}; }
    /// Every node, depth-first in blob order, with depths (root: 0).
    NodeRange nodes() const noexcept { return {data(), fdt_next_node(data(), -1, nullptr)}; }
    /// Every node with its full path, built incrementally.
    PathRange nodes_with_paths() const noexcept { return PathRange(data()); }
    /// The nodes whose "compatible" lists compatible.
    CompatibleRange compatible_nodes(std::string_view compatible) const { return {data(), compatible}; }
    /// The memory reservations.
    ReservationRange reservations() const noexcept { return ReservationRange(data()); }

    /// The node at an absolute path or alias-led path, as fdt_path_offset.
    Result<Node> find(std::string_view path) const {
        const int off = fdt_path_offset_namelen(data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return Node(data(), off);
    }
    /// The node carrying a phandle.
    Result<Node> by_phandle(std::uint32_t phandle) const {
        const int off = fdt_node_offset_by_phandle(data(), phandle);
        if (off < 0) return detail::from_c(off);
        return Node(data(), off);
    }
    /// The path an alias in "/aliases" stands for.
    Result<std::string_view> alias(std::string_view name) const {
        const char *p = fdt_get_alias_namelen(data(), name.data(), static_cast<int>(name.size()));
        if (!p) return errc::notfound;
        return std::string_view(p);
    }
    /// The largest phandle in the blob (0 when none).
    std::uint32_t max_phandle() const noexcept { return fdt_get_max_phandle(data()); }

private:
    explicit Blob(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}
    std::uint32_t header(std::size_t at) const noexcept { return fdt_load_be32(bytes_.data() + at); }
    std::span<const std::byte> bytes_;
};

// ---------------------------------------------------------------------------
// Index: bulk lookups
// ---------------------------------------------------------------------------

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
    std::optional<Node> find(std::string_view path) const {
        const auto it = by_path_.find(path);
        if (it == by_path_.end()) return std::nullopt;
        return Node(fdt_, it->second);
    }
    /// The node carrying a phandle (the first in blob order if several do).
    std::optional<Node> by_phandle(std::uint32_t phandle) const {
        const auto it = by_phandle_.find(phandle);
        if (it == by_phandle_.end()) return std::nullopt;
        return Node(fdt_, it->second);
    }
    /// Number of nodes indexed.
    std::size_t size() const noexcept { return by_path_.size(); }

private:
    const void *fdt_ = nullptr;
    std::shared_ptr<const detail::PathArena> arena_;  // owns the texts the keys view
    std::unordered_map<std::string_view, int> by_path_;
    std::unordered_map<std::uint32_t, int> by_phandle_;
};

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
    int offset() const noexcept { return offset_; }
    /// The tree's edit generation when the handle was taken.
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
    NodeRef(std::string_view path) : target_(path) {}  // NOLINT: implicit on purpose
    /// A path such as "/chosen".
    NodeRef(const char *path) : target_(std::string_view(path)) {}  // NOLINT
    /// A path such as "/chosen".
    NodeRef(const std::string &path) : target_(std::string_view(path)) {}  // NOLINT
    /// A handle taken from the tree.
    NodeRef(const TreeNode &node) : target_(node) {}  // NOLINT

private:
    friend class Tree;
    std::variant<std::string_view, TreeNode> target_;
};

/// The failure of one overlay in an overlay transaction.
struct OverlayError {
    std::size_t index = 0;   ///< Which overlay failed (0 for the first).
    std::error_code code;    ///< Why it failed.
    /// "overlay <index>: <reason>".
    std::string message() const { return "overlay " + std::to_string(index) + ": " + code.message(); }
    /// The exception Result::value() throws for this error.
    std::system_error to_system_error() const { return {code, "overlay " + std::to_string(index)}; }
};

namespace detail {

/// Largest buffer the C interface can address (its sizes are int).
inline constexpr std::size_t max_blob_size = 0x7fffffff;

/// Encodes strings as a string list; errc::badvalue if one holds a NUL.
template <class R>
Result<std::vector<std::byte>> encode_strings(const R &strings) {
    std::vector<std::byte> out;
    for (const auto &item : strings) {
        const std::string_view s(item);
        if (s.find('\0') != std::string_view::npos) return errc::badvalue;
        const std::byte *p = reinterpret_cast<const std::byte *>(s.data());
        out.insert(out.end(), p, p + s.size());
        out.push_back(std::byte{0});
    }
    return out;
}

/// Encodes 32-bit cells big-endian.
inline std::vector<std::byte> encode_cells(std::span<const std::uint32_t> cells) {
    std::vector<std::byte> out(cells.size() * 4);
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<std::byte>(cells[i] >> (24 - 8 * b));
    return out;
}

/// Encodes a 64-bit number big-endian.
inline std::vector<std::byte> encode_u64(std::uint64_t v) {
    const std::uint32_t cells[2] = {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
    return encode_cells(cells);
}

/// Reads a whole file; the error says why it could not (errno's code).
inline Result<std::vector<std::byte>> read_file(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    auto fail = [fd](int err) {
        ::close(fd);
        return Result<std::vector<std::byte>>(std::error_code(err, std::generic_category()));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    std::vector<std::byte> out;
    std::byte chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_blob_size) return fail(EFBIG);
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return out;
}

/// Writes bytes to path atomically: a temporary file in the same folder,
/// written, flushed and synced, then renamed over path. On failure path is
/// untouched and the temporary removed.
inline Status write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::error_code(errno, std::generic_category());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Status(std::error_code(err, std::generic_category()));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // mkstemp makes 0600: keep the mode of the file being replaced, else 0644.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return std::error_code(err, std::generic_category());
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return std::error_code(err, std::generic_category());
    }
    // Make the rename itself durable; a folder that cannot be synced does not fail the save.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace detail

/// An editable blob that owns its bytes. Every edit grows the buffer and
/// retries when the blob runs out of room. A failed edit leaves the tree
/// as it was. Views from blob() are invalidated by every edit; see the
/// lifetime rules at the top of this header.
class Tree {
public:
    /// The empty tree: a root node and nothing else.
    static Tree empty() {
        Tree t;
        t.buf_.resize(initial_room);
        fdt_create_empty_tree(t.buf_.data(), static_cast<int>(t.buf_.size()));
        return t;
    }
    /// Copies a blob of doubtful origin after the full structural check.
    static Result<Tree> from_bytes(std::span<const std::byte> bytes) {
        auto blob = Blob::open(bytes);
        if (!blob) return blob.error();
        Tree t;
        const std::size_t want = std::min<std::size_t>(blob->total_size() + initial_room, detail::max_blob_size);
        if (auto s = t.open_from(blob->data(), want); !s) return s.error();
        return t;
    }
    /// Reads and checks a blob file.
    static Result<Tree> load(const std::filesystem::path &path) {
        auto bytes = detail::read_file(path);
        if (!bytes) return bytes.error();
        return from_bytes(*bytes);
    }

    /// A read-only view of the current bytes; invalidated by the next edit.
    Blob blob() const noexcept { return Blob::unchecked(std::span<const std::byte>(buf_.data(), used_size())); }
    /// The current bytes (totalsize of them, free room included).
    std::span<const std::byte> bytes() const noexcept { return {buf_.data(), used_size()}; }
    /// A packed copy of the bytes (no free room), as save() writes them.
    std::vector<std::byte> packed_bytes() const {
        std::vector<std::byte> copy(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_size()));
        fdt_pack(copy.data());
        copy.resize(fdt_load_be32(copy.data() + 4));
        return copy;
    }
    /// Caps how far edits and overlays may grow the buffer (bytes); an edit
    /// that needs more fails with errc::nospace and changes nothing. The
    /// default is the C interface's own limit, 2 GiB - 1.
    void set_max_size(std::size_t bytes) noexcept { max_size_ = std::min(bytes, detail::max_blob_size); }
    /// The cap set by set_max_size().
    std::size_t max_size() const noexcept { return max_size_; }

    /// Counts successful edits; handles from older generations are stale.
    std::uint64_t generation() const noexcept { return generation_; }

    /// A handle to the node at path, valid until the next successful edit.
    Result<TreeNode> node(std::string_view path) const {
        const int off = fdt_path_offset_namelen(buf_.data(), path.data(), static_cast<int>(path.size()));
        if (off < 0) return detail::from_c(off);
        return TreeNode(off, generation_, this);
    }
    /// The node a handle designates, if the handle is still fresh.
    Result<Node> read(const TreeNode &node) const {
        auto off = resolve(node);
        if (!off) return off.error();
        return Node(buf_.data(), *off);
    }

    /// Sets a property to raw bytes.
    Status set_bytes(NodeRef at, std::string_view name, std::span<const std::byte> value) {
        return set_property(at, name, value, false);
    }
    /// Sets a property to a string (NUL added); errc::badvalue if it holds a NUL.
    Status set_string(NodeRef at, std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        return set_strings(at, name, one);
    }
    /// Sets a property to a string list.
    Status set_strings(NodeRef at, std::string_view name, std::initializer_list<std::string_view> values) {
        return set_strings(at, name, std::span<const std::string_view>(values.begin(), values.size()));
    }
    /// Sets a property to a string list from any range of string-like items.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<const R &>, std::string_view>
    Status set_strings(NodeRef at, std::string_view name, const R &values) {
        auto encoded = detail::encode_strings(values);
        if (!encoded) return encoded.error();
        return set_property(at, name, *encoded, false);
    }
    /// Sets a property to one big-endian u32.
    Status set_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return set_property(at, name, detail::encode_cells(one), false);
    }
    /// Sets a property to one big-endian u64.
    Status set_u64(NodeRef at, std::string_view name, std::uint64_t value) {
        return set_property(at, name, detail::encode_u64(value), false);
    }
    /// Sets a property to big-endian cells.
    Status set_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return set_property(at, name, detail::encode_cells(cells), false);
    }
    /// Sets a property to big-endian cells.
    Status set_cells(NodeRef at, std::string_view name, std::initializer_list<std::uint32_t> cells) {
        return set_cells(at, name, std::span<const std::uint32_t>(cells.begin(), cells.size()));
    }
    /// Sets a property without a value (a flag).
    Status set_empty(NodeRef at, std::string_view name) { return set_property(at, name, {}, false); }

    /// Appends raw bytes to a property (creating it when missing).
    Status append_bytes(NodeRef at, std::string_view name, std::span<const std::byte> value) {
        return set_property(at, name, value, true);
    }
    /// Appends a string (with its NUL) to a property's string list.
    Status append_string(NodeRef at, std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        auto encoded = detail::encode_strings(one);
        if (!encoded) return encoded.error();
        return set_property(at, name, *encoded, true);
    }
    /// Appends one big-endian u32 to a property.
    Status append_u32(NodeRef at, std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return set_property(at, name, detail::encode_cells(one), true);
    }
    /// Appends big-endian cells to a property.
    Status append_cells(NodeRef at, std::string_view name, std::span<const std::uint32_t> cells) {
        return set_property(at, name, detail::encode_cells(cells), true);
    }

    /// Removes a property.
    Status remove_property(NodeRef at, std::string_view name) {
        const std::string n(name);
        return edit(at, [&](void *fdt, int node) { return fdt_delprop(fdt, node, n.c_str()); });
    }
    /// Adds a node at an absolute path; with make_parents, missing parents
    /// are added too. errc::exists if the node is already there.
    Status add_node(std::string_view path, bool make_parents = false) {
        if (path.empty() || path.front() != '/') return errc::badpath;
        const std::size_t slash = path.find_last_of('/');
        const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        const std::string name(path.substr(slash + 1));
        if (name.empty()) return errc::badpath;
        if (make_parents && parent != "/" && !node(parent)) {
            if (auto s = add_node(parent, true); !s && s.error() != make_error_code(errc::exists)) return s;
        }
        return edit(NodeRef(parent), [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, name.c_str()); });
    }
    /// Adds a child named name under a node.
    Status add_child(NodeRef parent, std::string_view name) {
        const std::string n(name);
        return edit(parent, [&](void *fdt, int p) { return fdt_add_subnode(fdt, p, n.c_str()); });
    }
    /// Removes a node and everything under it.
    Status remove_node(NodeRef at) {
        return edit(at, [](void *fdt, int node) { return fdt_del_node(fdt, node); });
    }
    /// Renames a node (the name may carry a unit address).
    Status rename_node(NodeRef at, std::string_view new_name) {
        const std::string n(new_name);
        return edit(at, [&](void *fdt, int node) { return fdt_set_name(fdt, node, n.c_str()); });
    }

    /// Adds a memory reservation. errc::badvalue for a size of 0: such an
    /// entry reads as the end of the list and would hide itself.
    Status add_reservation(std::uint64_t address, std::uint64_t size) {
        if (size == 0) return errc::badvalue;
        return retry([&](void *fdt) { return fdt_add_mem_rsv(fdt, address, size); });
    }
    /// Removes the reservation at an index.
    Status remove_reservation(std::size_t index) {
        if (index > static_cast<std::size_t>(std::numeric_limits<int>::max())) return errc::notfound;
        return retry([&](void *fdt) { return fdt_del_mem_rsv(fdt, static_cast<int>(index)); });
    }

    /// Packs the blob: no free room left (the next edit grows it again).
    Status pack() {
        const int err = fdt_pack(buf_.data());
        if (err < 0) return detail::from_c(err);
        buf_.resize(used_size());
        ++generation_;
        return {};
    }

    /// Writes the packed blob to a file atomically: a failure never leaves a
    /// half-written file at path.
    Status save(const std::filesystem::path &path) const {
        return detail::write_file_atomically(path, packed_bytes());
    }

    /// Applies one overlay as a transaction (see apply_overlays).
    Result<void, OverlayError> apply_overlay(std::span<const std::byte> overlay) {
        const std::span<const std::byte> one[1] = {overlay};
        return apply_overlays(one);
    }
    /// Applies overlays in order as one transaction: on any failure the tree
    /// is byte-identical to before, and the caller's overlay bytes are never
    /// written (the work is done on copies). Each overlay is checked in full
    /// first. Room is grown, and the apply retried from the saved copy, when
    /// an overlay runs out of space.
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
        const std::string n(name);
        const int len = static_cast<int>(value.size());
        return edit(at, [&](void *fdt, int node) {
            return append ? fdt_appendprop(fdt, node, n.c_str(), value.data(), len)
                          : fdt_setprop(fdt, node, n.c_str(), value.data(), len);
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

// ---------------------------------------------------------------------------
// Builder: a new blob front to back
// ---------------------------------------------------------------------------

/// Builds a blob front to back over the sequential writer, growing its
/// buffer by itself. The first error sticks: later calls do nothing and
/// finish() reports it. Reservations come before the first node.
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
    explicit Builder(std::size_t initial_size = 4096) : buf_(std::max<std::size_t>(initial_size, 256)) {
        check(fdt_create(buf_.data(), static_cast<std::uint32_t>(buf_.size())));
    }

    /// Adds a memory reservation (before any node). errc::badvalue for a
    /// size of 0: such an entry reads as the end of the list.
    Builder &reserve(std::uint64_t address, std::uint64_t size) {
        if (nodes_started_) return fail(errc::badstate);
        if (size == 0) return fail(errc::badvalue);
        return call([&] { return fdt_add_reservemap_entry(buf_.data(), address, size); });
    }
    /// Opens a node ("" for the root); the guard closes it.
    [[nodiscard]] NodeGuard node(std::string_view name) {
        begin_node(name);
        return NodeGuard(this);
    }
    /// Opens a node, runs body(builder) to fill it, and closes it.
    template <class Body>
    Builder &node(std::string_view name, Body &&body) {
        begin_node(name);
        std::invoke(std::forward<Body>(body), *this);
        end_node();
        return *this;
    }

    /// A property with raw bytes.
    Builder &bytes(std::string_view name, std::span<const std::byte> value) {
        if (value.size() > detail::max_blob_size) return fail(errc::nospace);
        const std::string n(name);
        return call([&] { return fdt_property(buf_.data(), n.c_str(), value.data(), static_cast<int>(value.size())); });
    }
    /// A property without a value (a flag).
    Builder &empty(std::string_view name) { return bytes(name, {}); }
    /// A string property; errc::badvalue if the string holds a NUL.
    Builder &string(std::string_view name, std::string_view value) {
        const std::string_view one[1] = {value};
        return strings(name, one);
    }
    /// A string-list property.
    Builder &strings(std::string_view name, std::initializer_list<std::string_view> values) {
        return strings(name, std::span<const std::string_view>(values.begin(), values.size()));
    }
    /// A string-list property from any range of string-like items.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<const R &>, std::string_view>
    Builder &strings(std::string_view name, const R &values) {
        auto encoded = detail::encode_strings(values);
        if (!encoded) return fail(errc::badvalue);
        return bytes(name, *encoded);
    }
    /// A u32 property.
    Builder &u32(std::string_view name, std::uint32_t value) {
        const std::uint32_t one[1] = {value};
        return bytes(name, detail::encode_cells(one));
    }
    /// A u64 property.
    Builder &u64(std::string_view name, std::uint64_t value) { return bytes(name, detail::encode_u64(value)); }
    /// A cells property.
    Builder &cells(std::string_view name, std::span<const std::uint32_t> values) {
        return bytes(name, detail::encode_cells(values));
    }
    /// A cells property.
    Builder &cells(std::string_view name, std::initializer_list<std::uint32_t> values) {
        return cells(name, std::span<const std::uint32_t>(values.begin(), values.size()));
    }

    /// The first error so far (empty when none).
    std::error_code error() const noexcept { return error_; }

    /// Finishes the blob and returns its bytes (exactly totalsize of them).
    /// errc::badstate while a node is still open.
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
            std::vector<std::byte> bigger(std::min(buf_.size() * 2, detail::max_blob_size));
            check(fdt_resize(buf_.data(), bigger.data(), static_cast<std::uint32_t>(bigger.size())));
            buf_ = std::move(bigger);
        }
        return *this;
    }
    void begin_node(std::string_view name) {
        if (!nodes_started_) {
            nodes_started_ = true;
            call([&] { return fdt_finish_reservemap(buf_.data()); });
        }
        const std::string n(name);
        call([&] { return fdt_begin_node(buf_.data(), n.c_str()); });
        ++open_nodes_;
    }
    void end_node() {
        --open_nodes_;
        call([&] { return fdt_end_node(buf_.data()); });
    }

    std::vector<std::byte> buf_;
    std::error_code error_;
    int open_nodes_ = 0;
    bool nodes_started_ = false;
    bool finished_ = false;
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_HPP
