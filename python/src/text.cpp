/*
 * Turns a str or bytes argument into the bytes that blob lookups take, copying only when a str
 * holds lone surrogates; a borrowed view is valid only while the argument lives.
 */
#include "text.h"

namespace tovu::python {

bool load_text(py::handle src, Text &text) {
    if (PyUnicode_Check(src.ptr())) {
        Py_ssize_t size = 0;
        if (const char *utf8 = PyUnicode_AsUTF8AndSize(src.ptr(), &size)) {
            text.borrowed = std::string_view(utf8, static_cast<std::size_t>(size));
            return true;
        }
        // Lone surrogates: the escaped bytes of a name read from a blob.
        PyErr_Clear();
        // A name byte 0xFF that was decoded as U+DCFF becomes 0xFF again here, so the lookup
        // matches.
        PyObject *bytes = PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape");
        if (!bytes) {
            PyErr_Clear();
            return false;
        }
        text.storage.assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
        text.owned = true;
        return true;
    }
    if (PyBytes_Check(src.ptr())) {
        text.borrowed = std::string_view(PyBytes_AS_STRING(src.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr())));
        return true;
    }
    return false;
}

}  // namespace tovu::python
