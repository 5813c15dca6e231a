/*
 * Turns Python arguments into C++ values, raising a Python exception for what does not fit.
 * to_cells() sends each item through to_unsigned() at 32 bits, while to_strings() and file_name()
 * keep bytes that are not valid UTF-8. One bad item ends the whole conversion, so no partial list
 * is returned.
 */
#include "convert.h"

namespace tovu::python {

std::uint64_t to_unsigned(py::handle value, unsigned bits, const char *what) {
    if (!PyLong_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be an int, not " +
                             py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    const unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
    // Shifting a 64-bit value by 64 is undefined, hence the width test first. With bits = 32,
    // 0x100000000 >> 32 is 1 and is refused.
    const bool too_big = bits < 64 && v >> bits != 0;
    // All ones is both the error return and the valid 2^64 - 1; a pending Python error tells them
    // apart.
    if ((v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || too_big) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "%s %R does not fit %u unsigned bits", what, value.ptr(), bits);
        throw py::error_already_set();
    }
    return v;
}

std::vector<std::uint32_t> to_cells(py::handle values) {
    std::vector<std::uint32_t> cells;
    for (py::handle item : py::iter(values))
        cells.push_back(static_cast<std::uint32_t>(to_unsigned(item, 32, "a cell")));
    return cells;
}

std::vector<std::string> to_strings(py::handle values) {
    if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()))
        throw py::type_error("expected an iterable of str, not one string (use set_string or string for one)");
    std::vector<std::string> out;
    for (py::handle item : py::iter(values)) {
        if (!PyUnicode_Check(item.ptr())) throw py::type_error("every string of the list must be a str");
        PyObject *utf8 = PyUnicode_AsEncodedString(item.ptr(), "utf-8", "surrogateescape");
        if (!utf8) throw py::error_already_set();
        out.emplace_back(PyBytes_AS_STRING(utf8), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8)));
        Py_DECREF(utf8);
    }
    return out;
}

BufferBytes::BufferBytes(py::handle obj) {
    // A throw here skips the destructor, so a view that was never filled is not released.
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

FileName file_name(py::handle path) {
    py::object fs = py::module_::import("os").attr("fsencode")(path);
    const std::string bytes = fs.cast<std::string>();
    return {std::filesystem::path(bytes), py::module_::import("os").attr("fsdecode")(path)};
}

}  // namespace tovu::python
