/**
 * @file tovu_fdt/values.hpp
 * @brief Typed values: reservations, "reg" entries, string lists, properties and the value encoders.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_VALUES_HPP
#define TOVU_FDT_VALUES_HPP

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tovu_fdt/error.hpp"

namespace tovu::fdt {

/// Views a contiguous range of trivially copyable objects as bytes.
/// @tparam T the element type
/// @param s the objects
/// @return a view of the same memory as bytes, s.size_bytes() of them.
template <class T>
std::span<const std::byte> as_bytes_of(std::span<const T> s) noexcept {
    return std::as_bytes(s);
}

/// Views a byte-like container (std::vector<uint8_t>, std::string...) as bytes.
/// @tparam R a contiguous range of one-byte elements
/// @param r the container
/// @return a view of its bytes, valid while @p r lives and is not resized.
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

/// What a missing "\#address-cells" counts as when "reg" is decoded: 2, as
/// the Devicetree Specification says. The C++ interface, the tool and the
/// layers above them all decode by this rule and default_size_cells; the C
/// functions fdt_address_cells() and fdt_size_cells() keep answering 2 for both.
inline constexpr int default_address_cells = 2;
/// What a missing "\#size-cells" counts as when "reg" is decoded: 1, as the
/// Devicetree Specification says (see default_address_cells).
inline constexpr int default_size_cells = 1;

/// Big-endian 32-bit cells inside a blob, high cell first: an address or a
/// size of "reg", of any number of cells.
class Cells {
public:
    /// No cells.
    Cells() = default;
    /// Views whole cells.
    /// @param bytes the cells' bytes, a multiple of 4 long (viewed, not copied)
    explicit Cells(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}

    /// Number of cells.
    /// @return the number of 32-bit cells.
    std::size_t size() const noexcept { return bytes_.size() / 4; }
    /// True when there are none (a "\#size-cells" of 0).
    /// @return true for no cells.
    bool empty() const noexcept { return bytes_.empty(); }
    /// One cell.
    /// @param i the cell's index, below size(); 0 is the most significant
    /// @return the cell's value.
    std::uint32_t operator[](std::size_t i) const noexcept { return fdt_load_be32(bytes_.data() + 4 * i); }
    /// The cells' bytes.
    /// @return a view of the cells inside the blob.
    std::span<const std::byte> bytes() const noexcept { return bytes_; }
    /// The value as one number, when it fits 64 bits.
    /// @return the cells read as one big-endian number (0 for no cells); std::errc::value_too_large
    ///   when a cell above the low two is not zero (a PCI address's phys.hi, for instance).
    Result<std::uint64_t> u64() const {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < size(); ++i) {
            if (x >> 32) return std::make_error_code(std::errc::value_too_large);
            x = (x << 32) | (*this)[i];
        }
        return x;
    }
    /// Same cell values.
    /// @param a one list
    /// @param b the other
    /// @return true when both hold the same number of cells with the same values.
    friend bool operator==(const Cells &a, const Cells &b) noexcept {
        return std::ranges::equal(a.bytes_, b.bytes_);
    }

private:
    std::span<const std::byte> bytes_;
};

/// One entry of "reg" as cells: its address and its size, each as many
/// cells as the parent's counts say.
struct RegCells {
    Cells address;  ///< \#address-cells cells.
    Cells size;     ///< \#size-cells cells (none when that is 0).
};

/// Random-access range over the entries of a "reg" value, whatever the
/// cell counts (three address cells on PCI buses, for instance).
class RegRange : public std::ranges::view_base {
public:
    /// Iterator yielding RegCells values.
    class iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;   ///< Models random_access_iterator.
        using iterator_category = std::random_access_iterator_tag;  ///< Legacy category.
        using value_type = RegCells;                                ///< Yielded type.
        using difference_type = std::ptrdiff_t;                     ///< Distance type.
        using reference = RegCells;                                 ///< Yielded by value.

        /// A singular iterator.
        iterator() = default;
        /// The entry at a place in the value.
        /// @param at the entry's first byte
        /// @param address_bytes the bytes of its address
        /// @param entry_bytes the bytes of a whole entry, 4 or more
        iterator(const std::byte *at, std::size_t address_bytes, std::size_t entry_bytes) noexcept
            : at_(at), address_(address_bytes), entry_(entry_bytes) {}
        /// The current entry.
        /// @return the entry's address and size cells.
        RegCells operator*() const noexcept {
            return {Cells({at_, address_}), Cells({at_ + address_, entry_ - address_})};
        }
        /// The entry n places on.
        /// @param n the distance
        /// @return the entry @p n places after this one.
        RegCells operator[](difference_type n) const noexcept { return *(*this + n); }
        /// Steps on.
        /// @return this iterator.
        iterator &operator++() noexcept { return *this += 1; }
        /// Steps on.
        /// @return the iterator as it was.
        iterator operator++(int) noexcept { return std::exchange(*this, *this + 1); }
        /// Steps back.
        /// @return this iterator.
        iterator &operator--() noexcept { return *this -= 1; }
        /// Steps back.
        /// @return the iterator as it was.
        iterator operator--(int) noexcept { return std::exchange(*this, *this - 1); }
        /// Moves by n entries.
        /// @param n the distance
        /// @return this iterator.
        iterator &operator+=(difference_type n) noexcept {
            at_ += n * static_cast<difference_type>(entry_);
            return *this;
        }
        /// Moves back by n entries.
        /// @param n the distance
        /// @return this iterator.
        iterator &operator-=(difference_type n) noexcept { return *this += -n; }
        /// Moved by n entries.
        /// @param i an iterator
        /// @param n the distance
        /// @return the moved iterator.
        friend iterator operator+(iterator i, difference_type n) noexcept { return i += n; }
        /// Moved by n entries.
        /// @param n the distance
        /// @param i an iterator
        /// @return the moved iterator.
        friend iterator operator+(difference_type n, iterator i) noexcept { return i += n; }
        /// Moved back by n entries.
        /// @param i an iterator
        /// @param n the distance
        /// @return the moved iterator.
        friend iterator operator-(iterator i, difference_type n) noexcept { return i -= n; }
        /// Distance in entries.
        /// @param a one iterator
        /// @param b the other, of the same range
        /// @return the number of entries from @p b to @p a.
        friend difference_type operator-(const iterator &a, const iterator &b) noexcept {
            return a.entry_ ? (a.at_ - b.at_) / static_cast<difference_type>(a.entry_) : 0;
        }
        /// Same entry.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same entry.
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.at_ == b.at_; }
        /// Order within the value.
        /// @param a one iterator
        /// @param b the other, of the same range
        /// @return the order of their entries.
        friend std::strong_ordering operator<=>(const iterator &a, const iterator &b) noexcept {
            return std::compare_three_way()(a.at_, b.at_);
        }

    private:
        const std::byte *at_ = nullptr;
        std::size_t address_ = 0;
        std::size_t entry_ = 0;
    };

    /// No entries.
    RegRange() = default;
    /// The entries of a "reg" value.
    /// @param value the value, a whole number of entries long (viewed, not copied)
    /// @param address_cells cells per address, 1 or more
    /// @param size_cells cells per size, 0 or more
    RegRange(std::span<const std::byte> value, std::size_t address_cells, std::size_t size_cells) noexcept
        : value_(value), address_(4 * address_cells), entry_(4 * (address_cells + size_cells)) {}

    /// First entry.
    /// @return an iterator on the first entry.
    iterator begin() const noexcept { return {value_.data(), address_, entry_}; }
    /// Past the last entry.
    /// @return the end iterator.
    iterator end() const noexcept { return {value_.data() + size() * entry_, address_, entry_}; }
    /// Number of entries.
    /// @return the number of (address, size) entries.
    std::size_t size() const noexcept { return entry_ ? value_.size() / entry_ : 0; }
    /// True when there are none.
    /// @return true for an empty "reg".
    bool empty() const noexcept { return size() == 0; }
    /// Cells per address.
    /// @return the parent's \#address-cells as decoded.
    std::size_t address_cells() const noexcept { return address_ / 4; }
    /// Cells per size.
    /// @return the parent's \#size-cells as decoded.
    std::size_t size_cells() const noexcept { return (entry_ - address_) / 4; }
    /// One entry.
    /// @param i the entry's index, below size()
    /// @return its address and size cells.
    RegCells operator[](std::size_t i) const noexcept { return begin()[static_cast<std::ptrdiff_t>(i)]; }

private:
    std::span<const std::byte> value_;
    std::size_t address_ = 0;
    std::size_t entry_ = 0;
};

// ---------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------

/// The strings of a validated string list (every string NUL-terminated).
class StringList : public std::ranges::view_base {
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
        /// @param pos the first character of the current string
        /// @param end one past the list's last byte (its last NUL)
        iterator(const char *pos, const char *end) noexcept : pos_(pos), end_(end) {}
        /// The current string.
        /// @return the current string without its NUL, viewing the list's bytes.
        std::string_view operator*() const noexcept { return {pos_, std::strlen(pos_)}; }
        /// Steps to the next string.
        /// @return this iterator, on the next string; the end iterator after the last one.
        iterator &operator++() noexcept {
            pos_ += std::strlen(pos_) + 1;
            if (pos_ >= end_) pos_ = end_ = nullptr;
            return *this;
        }
        /// Steps to the next string, returning the old position.
        /// @return a copy of the iterator as it was before the step.
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        /// Same position.
        /// @param a one iterator
        /// @param b the other
        /// @return true when both are at the same string (all end iterators are equal).
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.pos_ == b.pos_; }

    private:
        const char *pos_ = nullptr;
        const char *end_ = nullptr;
    };

    /// An empty list.
    StringList() = default;
    /// Wraps a value already known to end in NUL (or to be empty).
    /// @param value the value: empty, or ending in a NUL (viewed, not copied)
    explicit StringList(std::span<const std::byte> value) noexcept : value_(value) {}

    /// First string.
    /// @return an iterator on the first string; the end iterator for an empty list.
    iterator begin() const noexcept {
        if (value_.empty()) return {};
        const char *p = reinterpret_cast<const char *>(value_.data());
        return {p, p + value_.size()};
    }
    /// Past the last string.
    /// @return the end iterator, which every iterator reaches after the last string.
    iterator end() const noexcept { return {}; }
    /// Number of strings.
    /// @return the number of strings (empty strings included): the number of NULs.
    std::size_t size() const noexcept {
        return static_cast<std::size_t>(std::ranges::count(value_, std::byte{0}));
    }
    /// True when there are no strings.
    /// @return true for an empty value, false otherwise (a lone "" is one string).
    bool empty() const noexcept { return value_.empty(); }
    /// True when one of the strings equals s.
    /// @param s the string sought, without a NUL
    /// @return true when a string of the list equals @p s exactly, false otherwise.
    bool contains(std::string_view s) const noexcept {
        return std::ranges::find(*this, s) != end();
    }
    /// The strings copied into a vector.
    /// @return one std::string per string of the list, in order (empty for an empty list).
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
    /// @param fdt the blob
    /// @param offset the structure offset of the property's FDT_PROP tag
    /// @param name the property's NUL-terminated name, inside the blob
    /// @param value the property's value, inside the blob
    /// @param len the value's length in bytes (0 or more)
    Property(const void *fdt, int offset, const char *name, const void *value, int len) noexcept
        : fdt_(fdt), offset_(offset), name_(name), value_(static_cast<const std::byte *>(value)),
          size_(static_cast<std::size_t>(len)) {}

    /// The property's name.
    /// @return the name, viewing the blob; empty for an empty handle.
    std::string_view name() const noexcept { return name_ ? std::string_view(name_) : std::string_view(); }
    /// The structure offset of the property record.
    /// @return the structure offset; -1 for an empty handle.
    int offset() const noexcept { return offset_; }
    /// The blob the property lies in.
    /// @return the address of the blob's first byte; a null pointer for an empty handle.
    const void *blob_data() const noexcept { return fdt_; }

    /// The raw value.
    /// @return a view of the value inside the blob, size() bytes long (empty for a flag).
    std::span<const std::byte> bytes() const noexcept { return {value_, size_}; }
    /// Length of the value in bytes.
    /// @return the value's length in bytes (0 for a flag).
    std::size_t size() const noexcept { return size_; }
    /// True for a property without a value (a flag such as "ranges;").
    /// @return true when the value is 0 bytes long, false otherwise.
    bool empty() const noexcept { return size_ == 0; }

    /// The value as one string: the text before the first NUL. Refused with
    /// errc::badvalue when no NUL lies inside the value.
    /// @return the text before the first NUL, viewing the blob (empty when the value begins with a
    ///   NUL); errc::badvalue when no NUL lies inside the value (an empty value included).
    Result<std::string_view> as_string() const {
        const void *nul = size_ ? std::memchr(value_, 0, size_) : nullptr;
        if (!nul) return errc::badvalue;
        const char *p = reinterpret_cast<const char *>(value_);
        return std::string_view(p, static_cast<std::size_t>(static_cast<const char *>(nul) - p));
    }
    /// The value as a string list. Refused with errc::badvalue when the last
    /// string has no NUL; an empty value is an empty list.
    /// @return the list, viewing the blob (empty for an empty value); errc::badvalue when the value's
    ///   last byte is not a NUL.
    Result<StringList> as_strings() const {
        if (size_ && value_[size_ - 1] != std::byte{0}) return errc::badvalue;
        return StringList(bytes());
    }
    /// The value as one big-endian 32-bit number; errc::badvalue unless it is 4 bytes.
    /// @return the number; errc::badvalue when the value is not exactly 4 bytes long.
    Result<std::uint32_t> as_u32() const {
        if (size_ != 4) return errc::badvalue;
        return fdt_load_be32(value_);
    }
    /// The value as one big-endian 64-bit number; errc::badvalue unless it is 8 bytes.
    /// @return the number (high word first); errc::badvalue when the value is not exactly 8 bytes long.
    Result<std::uint64_t> as_u64() const {
        if (size_ != 8) return errc::badvalue;
        return fdt_load_be64(value_);
    }
    /// The value as big-endian 32-bit cells; errc::badvalue unless its length is a multiple of 4.
    /// @return the cells in order (none for an empty value); errc::badvalue when the length is not a
    ///   multiple of 4.
    Result<std::vector<std::uint32_t>> as_cells() const {
        if (size_ % 4) return errc::badvalue;
        return detail::guard_alloc([this]() -> Result<std::vector<std::uint32_t>> {
            std::vector<std::uint32_t> out(size_ / 4);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = fdt_load_be32(value_ + 4 * i);
            return out;
        });
    }

private:
    const void *fdt_ = nullptr;
    int offset_ = -1;
    const char *name_ = nullptr;
    const std::byte *value_ = nullptr;
    std::size_t size_ = 0;
};

namespace detail {

/// Largest buffer the C interface can address (its sizes are int).
inline constexpr std::size_t max_blob_size = 0x7fffffff;

/// A node or property name as the C interface takes it (NUL-terminated);
/// errc::badvalue if the name holds a NUL, which would cut it short there.
inline Result<std::string> c_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return errc::badvalue;
    return std::string(name);
}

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

}  // namespace detail

}  // namespace tovu::fdt

/// \cond
// A StringList only points into the blob: its iterators outlive it.
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::StringList> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<tovu::fdt::RegRange> = true;
/// \endcond

#endif  // TOVU_FDT_VALUES_HPP
