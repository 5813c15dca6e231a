// Raising the package's exceptions (tovu_fdt._errors) from C++: every
// message says where (file, node path, property) and why, and ends with the
// library's code name.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace tovu::python {

namespace py = pybind11;

// Loads the exception classes; called once when the module is imported.
void init_errors(py::module_ &m);

// "<where>: <why> (FDT_ERR_NAME)", raised as the class that fits the code.
[[noreturn]] void raise_error(std::error_code code, std::string_view where);
// The same with the reason in other words than the code's own message.
[[noreturn]] void raise_error(std::error_code code, std::string_view where, std::string_view why);
// The same for a negated C result (-FDT_ERR_*).
[[noreturn]] void raise_c_error(int result, std::string_view where);
// A value of the wrong form: BadValueError (a ValueError), code BADVALUE.
[[noreturn]] void raise_bad_value(std::string_view where, std::string_view why);
// NotFoundError (a KeyError) with the code NOTFOUND or BADPATH.
[[noreturn]] void raise_not_found(std::string_view where, std::string_view why, int code);
// StaleViewError.
[[noreturn]] void raise_stale(std::string_view why);
// OverlayError naming the overlay by index (and file when known).
[[noreturn]] void raise_overlay(std::size_t index, std::string_view overlay, std::error_code code);
// An OSError subclass from errno's code, with the file name (FileNotFoundError...).
[[noreturn]] void raise_os_error(std::error_code code, py::handle filename);
// The library's name for a code ("FDT_ERR_NOTFOUND").
std::string code_name(std::error_code code);

}  // namespace tovu::python
