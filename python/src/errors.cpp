/*
 * Turns error codes into Python exceptions and throws them as py::error_already_set. The raise
 * functions build a text with message(), and raise_instance() makes the exception object from a
 * class of tovu_fdt._errors; codes outside the library's category leave through raise_os_error()
 * as OSError instead. Both the class and the code handed to Python derive from the same
 * std::error_code.
 */
#include "errors.h"

#include <cerrno>

#include "text.h"
#include "tovu_fdt.hpp"

namespace tovu::python {

namespace {

// The classes of tovu_fdt._errors, looked up on every raise: errors are the
// slow path, and a module-level cache would be mutable global state shared
// by every interpreter.
py::object errors_module() { return py::module_::import("tovu_fdt._errors"); }

// Takes positive codes. Several codes share a class, so Python callers tell them apart by the code
// stored in the exception; an unlisted code falls back to the base "Error".
const char *class_for(int code) {
    switch (code) {
    case FDT_ERR_NOTFOUND: return "NotFoundError";
    case FDT_ERR_NOSPACE:
    case static_cast<int>(fdt::errc::too_large): return "NoSpaceError";
    case FDT_ERR_BADVALUE:
    case FDT_ERR_BADNCELLS:
    case FDT_ERR_BADPATH:
    case FDT_ERR_BADPHANDLE: return "BadValueError";
    case FDT_ERR_TRUNCATED:
    case FDT_ERR_BADMAGIC:
    case FDT_ERR_BADVERSION:
    case FDT_ERR_BADSTRUCTURE:
    case FDT_ERR_BADLAYOUT:
    case FDT_ERR_BADOFFSET: return "BadBlobError";
    case static_cast<int>(fdt::errc::stale_handle): return "StaleViewError";
    default: return "Error";
    }
}

// The instance is built by calling the class, so the args tuple must match that class's
// constructor: two items for most, three for OverlayError.
[[noreturn]] void raise_instance(const char *cls, py::tuple args) {
    py::object type = errors_module().attr(cls);
    py::object error = type(*args);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// The message as a str: names from a blob may be any bytes, shown escaped.
py::str message(std::string_view where, std::string_view why, std::string_view name) {
    std::string text;
    if (!where.empty()) text.append(where).append(": ");
    text.append(why);
    if (!name.empty()) text.append(" (").append(name).append(")");
    return shown(text);
}

}  // namespace

// Importing the module is the whole effect: a missing _errors fails at import, not at the first
// raise.
void init_errors(py::module_ &) { errors_module(); }

std::string code_name(std::error_code code) {
    if (code.category() != fdt::error_category()) return {};
    if (code.value() == static_cast<int>(fdt::errc::stale_handle)) return "stale view";
    if (code.value() == static_cast<int>(fdt::errc::too_large)) return "too large";
    // fdt_strerror() takes the negated form, while an error_code holds the positive one.
    return fdt_strerror(-code.value());
}

void raise_error(std::error_code code, std::string_view where) {
    // raise_os_error() does not return, so the next line sees library codes only.
    if (code.category() != fdt::error_category()) raise_os_error(code, py::none());
    raise_error(code, where, code.message());
}

void raise_error(std::error_code code, std::string_view where, std::string_view why) {
    const int value = code.value();
    // Codes of the C++ layer that ErrorCode does not know are reported as INTERNAL.
    const bool known = (value >= 1 && value <= FDT_ERR_MAX) || value == static_cast<int>(fdt::errc::stale_handle) ||
                       value == static_cast<int>(fdt::errc::too_large);
    const int py_code = known ? value : FDT_ERR_INTERNAL;
    // The class follows the original value, and only the number shown to Python is replaced by
    // py_code.
    raise_instance(class_for(value), py::make_tuple(message(where, why, code_name(code)), py_code));
}

void raise_c_error(int result, std::string_view where) { raise_error(fdt::detail::from_c(result), where); }

void raise_bad_value(std::string_view where, std::string_view why) {
    raise_instance("BadValueError", py::make_tuple(message(where, why, "FDT_ERR_BADVALUE"), FDT_ERR_BADVALUE));
}

void raise_not_found(std::string_view where, std::string_view why, int code) {
    raise_instance("NotFoundError", py::make_tuple(message(where, why, fdt_strerror(-code)), code));
}

void raise_stale(std::string_view why) { raise_instance("StaleViewError", py::make_tuple(message("", why, ""), 1000)); }

void raise_overlay(std::size_t index, std::string_view overlay, std::error_code code) {
    std::string where = "overlay " + std::to_string(index);
    if (!overlay.empty()) where.append(" (").append(overlay).append(")");
    raise_instance("OverlayError",
                   py::make_tuple(message(where, code.message(), code_name(code)), code.value(), index));
}

void raise_os_error(std::error_code code, py::handle filename) {
    // Only a generic-category value is an errno number; a code of another category is reported as
    // EIO.
    const int err = code.category() == std::generic_category() ? code.value() : EIO;
    // PyErr_SetFromErrno* read errno itself.
    errno = err;
    if (!filename || filename.is_none()) PyErr_SetFromErrno(PyExc_OSError);
    else PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

}  // namespace tovu::python
