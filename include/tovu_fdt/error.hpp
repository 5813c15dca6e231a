/**
 * @file tovu_fdt/error.hpp
 * @brief Errors and results: the error codes, their category, Result<T, E>, Status and OverlayError.
 *
 * Part of the tovu_fdt C++ interface (include tovu_fdt.hpp for all of it).
 */
#ifndef TOVU_FDT_ERROR_HPP
#define TOVU_FDT_ERROR_HPP

#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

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
    /// C++ layer only: a blob whose header gives a size above the reading limit.
    too_large = 1001,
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
        case static_cast<int>(errc::too_large):
            return "the blob's header gives a size above the reading limit";
        default: return "unknown tovu_fdt error";
        }
    }
};

}  // namespace detail

/// The error category of every errc value.
/// @return the one category object, named "tovu_fdt", whose messages describe each errc value.
inline const std::error_category &error_category() noexcept {
    static const detail::error_category_impl category;
    return category;
}

/// Makes an std::error_code from an errc (found by argument-dependent lookup).
/// @param e the code
/// @return an std::error_code of error_category() holding @p e.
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

/// Runs f, which returns a Result, and reports a failed allocation as
/// std::errc::not_enough_memory: no call of the interface that returns a
/// Result throws std::bad_alloc, however large its input.
template <class F>
auto guard_alloc(F f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace detail

/// A value or the error that prevented it. No exceptions unless value() is
/// called on an error.
/// @tparam T the value held on success
/// @tparam E the error held on failure: std::error_code, or OverlayError for overlay transactions
template <class T, class E = std::error_code>
class [[nodiscard]] Result {
public:
    /// Success holding a value.
    /// @param value the value to hold
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    /// Failure holding an error.
    /// @param error the error to hold
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    /// Failure from a library error code.
    /// @param error the code, held as an std::error_code of error_category()
    Result(errc error)
        requires std::is_same_v<E, std::error_code>
        : state_(std::in_place_index<1>, make_error_code(error)) {}

    /// True when a value is held.
    /// @return true when a value is held, false when an error is.
    bool has_value() const noexcept { return state_.index() == 0; }
    /// True when a value is held.
    explicit operator bool() const noexcept { return has_value(); }

    /// The value; throws std::system_error on an error.
    /// @return the held value.
    /// @throws std::system_error made from the held error (for OverlayError, its to_system_error()).
    T &value() & {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::get<0>(state_);
    }
    /// The value; throws std::system_error on an error.
    /// @return the held value.
    /// @throws std::system_error made from the held error (for OverlayError, its to_system_error()).
    const T &value() const & {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::get<0>(state_);
    }
    /// The value, moved out (by value, so that a temporary Result in a
    /// range-for cannot leave a dangling reference); throws std::system_error on an error.
    /// @return the held value, moved out of this Result.
    /// @throws std::system_error made from the held error (for OverlayError, its to_system_error()).
    T value() && {
        if (!has_value()) detail::throw_error(std::get<1>(state_));
        return std::move(std::get<0>(state_));
    }
    /// The value or a fallback.
    /// @param fallback the value to give when an error is held
    /// @return a copy of the held value; @p fallback when an error is held.
    T value_or(T fallback) const & { return has_value() ? std::get<0>(state_) : std::move(fallback); }

    /// The held value (must hold one).
    /// @return a reference to the held value; undefined when an error is held.
    T &operator*() & noexcept { return *std::get_if<0>(&state_); }
    /// The held value (must hold one).
    /// @return a reference to the held value; undefined when an error is held.
    const T &operator*() const & noexcept { return *std::get_if<0>(&state_); }
    /// Member access to the held value (must hold one).
    /// @return a pointer to the held value; a null pointer when an error is held.
    T *operator->() noexcept { return std::get_if<0>(&state_); }
    /// Member access to the held value (must hold one).
    /// @return a pointer to the held value; a null pointer when an error is held.
    const T *operator->() const noexcept { return std::get_if<0>(&state_); }

    /// The error; a default (empty) error when a value is held.
    /// @return the held error; an empty E{} (no error) when a value is held.
    E error() const {
        if (const E *e = std::get_if<1>(&state_)) return *e;
        return E{};
    }

private:
    std::variant<T, E> state_;
};

/// A success with no value, or an error.
/// @tparam E the error held on failure: std::error_code, or OverlayError for overlay transactions
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    /// Success.
    Result() = default;
    /// Failure holding an error.
    /// @param error the error to hold
    Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT
    /// Failure from a library error code.
    /// @param error the code, held as an std::error_code of error_category()
    Result(errc error)
        requires std::is_same_v<E, std::error_code>
        : error_(make_error_code(error)), failed_(true) {}

    /// True on success.
    /// @return true on success, false when an error is held.
    bool has_value() const noexcept { return !failed_; }
    /// True on success.
    explicit operator bool() const noexcept { return !failed_; }
    /// Throws std::system_error on an error; nothing otherwise.
    /// @throws std::system_error made from the held error (for OverlayError, its to_system_error()).
    void value() const {
        if (failed_) detail::throw_error(error_);
    }
    /// The error; a default (empty) error on success.
    /// @return the held error; an empty E{} (no error) on success.
    E error() const { return failed_ ? error_ : E{}; }

private:
    E error_{};
    bool failed_ = false;
};

/// Success of a Result<void>.
using Status = Result<void>;

/// The failure of one overlay in an overlay transaction.
struct OverlayError {
    std::size_t index = 0;   ///< Which overlay failed (0 for the first).
    std::error_code code;    ///< Why it failed.
    /// "overlay <index>: <reason>".
    /// @return the failing overlay's index and the code's message.
    std::string message() const { return "overlay " + std::to_string(index) + ": " + code.message(); }
    /// The exception Result::value() throws for this error.
    /// @return an std::system_error holding the code, its text led by "overlay" and the index.
    std::system_error to_system_error() const { return {code, "overlay " + std::to_string(index)}; }
};

}  // namespace tovu::fdt

#endif  // TOVU_FDT_ERROR_HPP
