// Names, paths and strings between Python and the blob. Blob text is bytes
// that are nearly always ASCII, but blobs come from anywhere: text is
// decoded as UTF-8 with "surrogateescape", so that any byte string reads
// without error and a name read from a blob finds the same name again.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace tovu::python {

namespace py = pybind11;

// A name, path or string argument: a str (or bytes), as UTF-8 bytes.
struct Text {
    std::string_view borrowed;  // the argument's own UTF-8 or bytes
    std::string storage;        // the bytes when they had to be encoded
    bool owned = false;
    std::string_view view() const { return owned ? std::string_view(storage) : borrowed; }
    operator std::string_view() const { return view(); }
};

// Blob bytes as a str.
inline py::str decode(std::string_view text) {
    PyObject *s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Text for people (messages, reprs): bytes that are not UTF-8 shown escaped.
inline py::str shown(std::string_view text) {
    PyObject *s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Loads a str or bytes object into text; false (with no Python error set)
// for any other type.
bool load_text(py::handle src, Text &text);

// A str or bytes argument as UTF-8 bytes; TypeError for anything else.
inline Text text_of(py::handle src) {
    Text text;
    if (!load_text(src, text))
        throw py::type_error("expected str or bytes, not " + py::str(py::type::handle_of(src).attr("__name__")).cast<std::string>());
    return text;
}

}  // namespace tovu::python

namespace pybind11::detail {

template <>
struct type_caster<tovu::python::Text> {
    PYBIND11_TYPE_CASTER(tovu::python::Text, const_name("str"));
    bool load(handle src, bool) { return tovu::python::load_text(src, value); }
};

}  // namespace pybind11::detail
