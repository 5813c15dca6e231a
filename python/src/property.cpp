// tovu_fdt.Property: a property of a node, a CPython type of its own (see
// raw_type.h). Over a caller's buffer it exports its value as a read-only
// buffer (memoryview(prop) and prop.bytes copy nothing).
#include "errors.h"
#include "raw_type.h"
#include "text.h"
#include "views.h"

namespace tovu::python {

namespace {

PyTypeObject *property_type = nullptr;  // made once, when the module is imported

PyProperty &self_of(PyObject *self) { return payload<PyProperty>(self); }

// wanted finishes the sentence: a 6-byte value read by as_u32() gives "its value is 6 bytes, not
// 4".
[[noreturn]] void bad_length(const PyProperty &self, std::string_view wanted) {
    raise_bad_value(self.where(), "its value is " + std::to_string(self.prop.size()) + " bytes, not " + std::string(wanted));
}

py::object copy(PyProperty &self) {
    const auto v = self.checked().bytes();
    return py::bytes(reinterpret_cast<const char *>(v.data()), v.size());
}

py::object name(PyProperty &self) {
    // The name is a view of the blob, so the check must come before it is read.
    self.checked();
    return self.state->name(self.prop.name().data());
}
py::object offset(PyProperty &self) { return py::int_(self.checked().offset()); }
py::object node(PyProperty &self) {
    // make_node() checks nothing itself, so without this line a stale property would hand out a
    // node.
    self.checked();
    return make_node(self.state, self.node);
}

py::object bytes_method(PyProperty &self) { return copy(self); }

py::object as_str(PyProperty &self) {
    auto s = self.checked().as_string();
    if (!s) bad_length(self, "a NUL-terminated string (no NUL inside it)");
    return decode(*s);
}

py::object as_strings(PyProperty &self) {
    auto list = self.checked().as_strings();
    // Has its own message because the length is not at fault here: the form of the last byte is.
    if (!list) raise_bad_value(self.where(), "its value is not a string list (its last byte is not a NUL)");
    py::list out;
    for (std::string_view s : *list) out.append(decode(s));
    return out;
}

py::object as_u32(PyProperty &self) {
    auto v = self.checked().as_u32();
    if (!v) bad_length(self, "4");
    return py::int_(*v);
}

py::object as_u64(PyProperty &self) {
    auto v = self.checked().as_u64();
    if (!v) bad_length(self, "8");
    return py::int_(*v);
}

py::object as_cells(PyProperty &self) {
    auto cells = self.checked().as_cells();
    // 8 bytes give two cells; 6 bytes are refused as a whole, not cut down to one.
    if (!cells) bad_length(self, "a multiple of 4");
    py::list out(cells->size());
    for (std::size_t i = 0; i < cells->size(); ++i) out[i] = py::int_((*cells)[i]);
    return out;
}

py::object repr(PyProperty &self) {
    // Reports the problem as text and does not raise. It must come first, because everything below
    // reads the name and the path from the blob.
    if (const char *why = self.state->problem())
        return py::str("<tovu_fdt.Property (unreadable: " + std::string(why) + ")>");
    return shown("<tovu_fdt.Property " + py::repr(decode(self.prop.name())).cast<std::string>() + " of " +
                 PyNode(self.state, self.node).where() + ", " +
                 std::to_string(self.prop.size()) + " bytes>");
}

// ---- the CPython type -----------------------------------------------------


// The value as a read-only buffer, for a Blob over a caller's buffer; a
// tree's bytes are refused (they move on its next edit: bytes(prop) copies).
int getbuffer(PyObject *self, Py_buffer *view, int flags) {
    PyProperty &p = self_of(self);
    // No owner means the bytes belong to a Tree. A buffer consumer may hold its pointer for any
    // length of time, which an edit of the tree would leave dangling.
    if (!p.state->owner()) {
        PyErr_SetString(PyExc_BufferError, "a Tree's bytes move on its next edit: copy the value with bytes(prop)");
        return -1;
    }
    if (const char *why = p.state->problem()) {
        PyErr_SetString(PyExc_BufferError, why);
        return -1;
    }
    const auto v = p.prop.bytes();
    // The 1 marks the view read-only, so a request for a writable buffer fails here, and the
    // const_cast never leads to a write. On success the view holds a reference to self, which
    // keeps the property and its state alive as long as the view.
    if (PyBuffer_FillInfo(view, self, const_cast<std::byte *>(v.data()), static_cast<Py_ssize_t>(v.size()), 1, flags) != 0)
        return -1;
    // Counted only after success: CPython calls releasebuffer() only for views that were really
    // given out, so each add_export() meets one remove_export().
    p.state->add_export();
    return 0;
}

// The reference to self held by the view is dropped by PyBuffer_Release(), not here.
void releasebuffer(PyObject *self, Py_buffer *) { self_of(self).state->remove_export(); }

// Python also uses the length for truth: a property with an empty value, as boolean devicetree
// properties have, is false in "if prop". Test for presence with "name in node" or "is None".
Py_ssize_t length(PyObject *self) {
    PyObject *r = guarded([&] { return py::int_(self_of(self).checked().size()); });
    if (!r) return -1;
    const Py_ssize_t n = PyLong_AsSsize_t(r);
    Py_DECREF(r);
    return n;
}

PyGetSetDef getset[] = {
    {"name", getter<PyProperty, name>, nullptr, "The property's name.", nullptr},
    {"bytes", getter<PyProperty, copy>, nullptr,
     "The value's bytes (a copy). memoryview(prop) views them in the caller's buffer without a copy.",
     nullptr},
    {"offset", getter<PyProperty, offset>, nullptr, "The structure offset of the property's record.", nullptr},
    {"node", getter<PyProperty, node>, nullptr, "The node the property belongs to.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// bytes(prop) looks for __bytes__ before it tries the buffer protocol, so it works for a Tree's
// property too, where getbuffer() refuses.
PyMethodDef methods[] = {
    {"__bytes__", method0<PyProperty, bytes_method>, METH_NOARGS, "__bytes__($self)\n--\n\nThe value's bytes, copied."},
    {"as_str", method0<PyProperty, as_str>, METH_NOARGS,
     "as_str($self)\n--\n\nThe value as one string: the text before its first NUL.\n\n"
     "Raises BadValueError when no NUL lies inside the value."},
    {"as_strings", method0<PyProperty, as_strings>, METH_NOARGS,
     "as_strings($self)\n--\n\nThe value as a string list (NUL-terminated strings end to end): a list of str.\n\n"
     "An empty value is an empty list. Raises BadValueError when the last byte is not a NUL."},
    {"as_u32", method0<PyProperty, as_u32>, METH_NOARGS,
     "as_u32($self)\n--\n\nThe value as one big-endian 32-bit number; BadValueError unless it is 4 bytes."},
    {"as_u64", method0<PyProperty, as_u64>, METH_NOARGS,
     "as_u64($self)\n--\n\nThe value as one big-endian 64-bit number; BadValueError unless it is 8 bytes."},
    {"as_cells", method0<PyProperty, as_cells>, METH_NOARGS,
     "as_cells($self)\n--\n\nThe value as big-endian 32-bit cells: a list of int.\n\n"
     "Raises BadValueError when its length is not a multiple of 4."},
    {nullptr, nullptr, 0, nullptr},
};

const char doc[] =
    "A property of a node: its name and value, viewed in the blob.\n\n"
    "len(prop) is the value's length; prop.bytes (or bytes(prop)) a copy of it; memoryview(prop) a\n"
    "read-only view of it in the caller's buffer, without a copy (for a Blob over a buffer).\n"
    "The typed readers (as_str, as_strings, as_u32, as_u64, as_cells) refuse a value of the wrong\n"
    "length or form with a BadValueError (a ValueError) naming the node's path and the property.";

}  // namespace

// node is the offset of the owning node, kept so that prop.node and where() can find it again. As
// with make_node(), the caller has done the readability check.
py::object make_property(const BlobRef &state, int node, const fdt::Property &prop) {
    return py::reinterpret_steal<py::object>(box(property_type, PyProperty{state, node, prop}));
}

// Builds a temporary PyNode without a path, so the path is searched for on each call; this is
// meant for messages. A typical result ends in /soc/serial@1000: property "reg".
std::string PyProperty::where() const {
    return PyNode(state, node).where() + ": property \"" + std::string(prop.name()) + "\"";
}

void bind_property(py::module_ &m) {
    // No comparison slot is set, so properties compare by identity: node["reg"] == node["reg"] is
    // False, since each lookup makes a new object. Compare their bytes instead.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char *>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void *>(unbox_dealloc<PyProperty>)},
        {Py_tp_getset, getset},
        {Py_tp_methods, methods},
        {Py_tp_repr, reinterpret_cast<void *>(method0<PyProperty, repr>)},
        {Py_sq_length, reinterpret_cast<void *>(length)},
        {Py_bf_getbuffer, reinterpret_cast<void *>(getbuffer)},
        {Py_bf_releasebuffer, reinterpret_cast<void *>(releasebuffer)},
        {0, nullptr},
    };
    property_type = add_type<PyProperty>(m, "tovu_fdt.Property", slots);
}

}  // namespace tovu::python
