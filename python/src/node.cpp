// tovu_fdt.Node: a node of a Blob, a CPython type of its own (see raw_type.h).
#include <optional>
#include <vector>

#include "errors.h"
#include "raw_type.h"
#include "text.h"
#include "views.h"

namespace tovu::python {

namespace {

PyTypeObject *node_type = nullptr;  // made once, when the module is imported

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

PyNode &self_of(PyObject *self) { return payload<PyNode>(self); }

// An address or size of "reg" as a Python int of any size.
py::object cells_int(const fdt::Cells &cells) {
    // Values that u64() can give take the direct way. Wider ones, such as a three-cell address of
    // 12 bytes, go through int.from_bytes(), which has no size limit.
    if (auto small = cells.u64()) return py::int_(*small);
    const auto raw = cells.bytes();
    const py::bytes big(reinterpret_cast<const char *>(raw.data()), raw.size());
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyLong_Type)).attr("from_bytes")(big, "big");
}

// Lookups by name on one Node object before its properties are kept.
constexpr int keep_properties_after = 2;

// Clearing first makes a second call replace the list, not double it. The entries are views of the
// blob, so callers obtain node from self.node(), which checks readability, before using them.
void keep_properties(PyNode &self, const fdt::Node &node) {
    self.known.clear();
    for (const fdt::Property &p : node.properties()) self.known.push_back({p.name(), p});
}

// The property of that name, or nothing when the node has none. A hit
// among the kept properties needs no search of the blob; a miss asks the
// blob, so that a malformed record is reported, not taken for absence.
std::optional<fdt::Property> find_property(PyNode &self, std::string_view name) {
    // This check comes before the kept list is consulted; otherwise a stale node could answer from
    // views of bytes that have since moved.
    const fdt::Node node = self.node();
    // The first and second lookups search the blob, and the third makes the counter 3 > 2 and
    // fills the list. Once it is filled, the short-circuit stops the counting. A node without
    // properties keeps an empty list and simply falls through to the search below.
    if (self.known.empty() && ++self.lookups > keep_properties_after) keep_properties(self, node);
    for (const KnownProperty &k : self.known)
        if (k.name == name) return k.prop;
    auto p = node.property(name);
    if (p) return *p;
    // Only "not found" means absence. Any other code is a damaged record and is raised, so get()
    // does not hide it behind its default.
    if (p.error() != fdt::errc::notfound) raise_error(p.error(), self.where());
    return std::nullopt;
}

[[noreturn]] void no_property(PyNode &self, std::string_view name) {
    raise_not_found(self.where(), "no property " + quoted(name), FDT_ERR_NOTFOUND);
}

// ---- attributes -----------------------------------------------------------

py::object name(PyNode &self) { return decode(self.node().name()); }
py::object base_name(PyNode &self) { return decode(self.node().base_name()); }

py::object unit_address(PyNode &self) {
    const fdt::Node node = self.node();
    // Testing for '@' is what separates a name without a unit address, which gives None, from one
    // that has the separator.
    if (node.name().find('@') == std::string_view::npos) return py::none();
    return decode(node.unit_address());
}

py::object path(PyNode &self) { return self.path_str(); }

py::object parent(PyNode &self) {
    // Offset 0 is the root. A parent of 0 or more is an offset handed over when this node was
    // made, as children() does, and saves a search of the blob.
    if (self.offset == 0 || self.parent == -1) return py::none();
    if (self.parent >= 0) {
        self.node();  // still readable
        // The grandparent is not known here, so it is passed as unknown. The depth is one less
        // than this node's: a child at depth 3 gives a parent at depth 2.
        return make_node(self.state, self.parent, unknown, self.depth > 0 ? self.depth - 1 : unknown);
    }
    auto up = self.node().parent();
    if (!up) raise_error(up.error(), self.where());
    return make_node(self.state, up->offset());
}

py::object depth(PyNode &self) {
    // The depth is worked out once and kept on the object. Later reads still call node() for its
    // check alone, so that a stale node raises and does not return the remembered number.
    if (self.depth == unknown) {
        auto d = self.node().depth();
        if (!d) raise_error(d.error(), self.where());
        self.depth = *d;
    } else {
        self.node();
    }
    return py::int_(self.depth);
}

py::object phandle(PyNode &self) {
    const std::uint32_t ph = self.node().phandle();
    // 0 is not a valid phandle in a devicetree, so it can stand for "has none".
    if (ph == 0) return py::none();
    return py::int_(ph);
}

py::object offset(PyNode &self) { return py::int_(self.node().offset()); }

// Each child is given what is already known here: this node's offset as its parent, the depth plus
// one, and a path if this node has one. Without a path here the children get none, and path_str()
// works theirs out on first use.
py::object children(PyNode &self) {
    const fdt::Node node = self.node();
    const int depth = self.depth == unknown ? unknown : self.depth + 1;
    std::string prefix;
    if (self.path) {
        prefix = text_of(self.path).view();
        // The root's path "/" already ends in a slash, so its child becomes "/soc"; for "/soc" one
        // is added, giving "/soc/serial@1000".
        if (prefix.size() > 1) prefix += '/';
    }
    py::list out;
    for (fdt::Node child : node.children()) {
        py::object path;
        if (self.path) path = decode(prefix + std::string(child.name()));
        out.append(make_node(self.state, child.offset(), self.offset, depth, std::move(path)));
    }
    return out;
}

py::object properties(PyNode &self) {
    // Refills the kept list on every call, which also lets later lookups by name on this object
    // skip the blob search.
    keep_properties(self, self.node());
    py::list out(self.known.size());
    for (std::size_t i = 0; i < self.known.size(); ++i)
        out[i] = make_property(self.state, self.offset, self.known[i].prop);
    return out;
}

py::object address_cells(PyNode &self) {
    auto c = self.node().address_cells();
    if (!c) raise_error(c.error(), self.where() + ": #address-cells");
    return py::int_(*c);
}

py::object size_cells(PyNode &self) {
    auto c = self.node().size_cells();
    if (!c) raise_error(c.error(), self.where() + ": #size-cells");
    return py::int_(*c);
}

// ---- lookups --------------------------------------------------------------

py::object getitem(PyNode &self, py::handle name) {
    const Text n = text_of(name);
    if (auto p = find_property(self, n)) return make_property(self.state, self.offset, *p);
    no_property(self, n);
}

py::object get(PyNode &self, py::handle name, py::handle fallback) {
    const Text n = text_of(name);
    if (auto p = find_property(self, n)) return make_property(self.state, self.offset, *p);
    // The caller's own default object goes back with a new reference, since the argument is only
    // borrowed.
    return py::reinterpret_borrow<py::object>(fallback);
}

py::object value(PyNode &self, py::handle name) {
    const Text n = text_of(name);
    if (auto p = find_property(self, n)) {
        // Copies the value straight into a bytes object and never makes a Property, which is what
        // makes this the shorter way than node[name].bytes.
        const auto v = p->bytes();
        return py::bytes(reinterpret_cast<const char *>(v.data()), v.size());
    }
    no_property(self, n);
}

py::object child(PyNode &self, py::handle path) {
    const Text p = text_of(path);
    auto found = self.node().find(p);
    // Only the offset is passed on. The descendant may lie several levels down, so this node's
    // offset and depth plus one would be wrong for it.
    if (found) return make_node(self.state, found->offset());
    if (found.error() == fdt::errc::notfound)
        raise_not_found(self.where(), "no node " + quoted(p) + " below it", FDT_ERR_NOTFOUND);
    raise_error(found.error(), self.where());
}

// "reg" as RegEntry(address, size) tuples by the parent's cell counts, any
// number of cells (the C++ API's reg_cells()).
py::object reg(PyNode &self) {
    const fdt::Node node = self.node();
    const std::string where = self.where() + ": property \"reg\"";
    if (self.offset == 0) raise_not_found(where, "the root has no parent to give the cell counts", FDT_ERR_NOTFOUND);
    auto entries = node.reg_cells();
    if (!entries) {
        const std::error_code e = entries.error();
        // "Not found" is taken as a missing "reg" only after has_property() agrees; otherwise the
        // code came from something else and falls through to the general raise at the end.
        if (e == fdt::errc::notfound && !node.has_property("reg")) no_property(self, "reg");
        if (e == fdt::errc::badvalue) {
            const auto up = node.parent();
            // These reads only serve the message, so a failure in them counts as 0 and does not
            // replace the error being reported. With 2 address and 1 size cells an entry is 4 * (2
            // + 1) = 12 bytes, so a 16-byte "reg" ends up here.
            const int a = up ? up->address_cells().value_or(0) : 0, s = up ? up->size_cells().value_or(0) : 0;
            const std::size_t size = node.property("reg") ? node.property("reg")->size() : 0;
            raise_bad_value(where, "its " + std::to_string(size) + " bytes are not a whole number of entries of " +
                                       std::to_string(a) + " address and " + std::to_string(s) + " size cells (" +
                                       std::to_string(4 * (a + s)) + " bytes each)");
        }
        // The faulty value sits in the parent, not in "reg", so the message points there.
        if (e == fdt::errc::badncells) raise_error(e, where + ": the parent's #address-cells or #size-cells");
        raise_error(e, where);
    }
    // Looked up once per call, outside the loop. With 2 address and 1 size cells, the cells 0x0
    // 0x1000 0x100 become RegEntry(0x1000, 0x100).
    const py::object make = py::module_::import("tovu_fdt._records").attr("RegEntry");
    py::list out;
    for (const fdt::RegCells &entry : *entries) out.append(make(cells_int(entry.address), cells_int(entry.size)));
    return out;
}

py::object is_compatible(PyNode &self, py::handle compatible) {
    return py::bool_(self.node().is_compatible(text_of(compatible)));
}

py::object repr(PyNode &self) {
    // Tested before path_str(), which would raise on a stale node; a repr should still work in a
    // debugger or a traceback.
    if (const char *why = self.state->problem()) return py::str("<tovu_fdt.Node (unreadable: " + std::string(why) + ")>");
    return py::str("<tovu_fdt.Node " + py::repr(self.path_str()).cast<std::string>() + ">");
}

// ---- the CPython type -----------------------------------------------------

PyObject *get_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    // METH_FASTCALL passes a bare array and a count, so the number of arguments must be checked
    // before args[0] or args[1] is read.
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "get() takes 1 or 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    return guarded([&] { return get(self_of(self), args[0], nargs == 2 ? args[1] : Py_None); });
}

int contains(PyObject *self, PyObject *name) {
    // The answer is wrapped as a Python bool so that guarded() can carry it. A damaged record
    // makes find_property() throw, and "in" then raises and does not answer False.
    PyObject *r = guarded([&] { return py::bool_(find_property(self_of(self), text_of(name)).has_value()); });
    // The slot reports an error as -1, with the Python exception already set.
    if (!r) return -1;
    const int yes = r == Py_True;
    Py_DECREF(r);
    return yes;
}

// Two Node objects are equal when they share the same state object and offset, so nodes of two
// blobs with identical bytes differ. Nothing is read from the blob, and stale nodes can still be
// compared.
PyObject *richcompare(PyObject *a, PyObject *b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(b) != node_type) Py_RETURN_NOTIMPLEMENTED;
    const PyNode &x = self_of(a), &y = self_of(b);
    const bool same = x.state == y.state && x.offset == y.offset;
    // For != on different nodes, same is false and (op == Py_EQ) is false, so the two match and
    // the result is True.
    return PyBool_FromLong((op == Py_EQ) == same);
}

// Built from exactly the two values richcompare() compares, so equal nodes hash alike; change both
// together.
Py_hash_t hash(PyObject *self) {
    const PyNode &n = self_of(self);
    const Py_hash_t h = static_cast<Py_hash_t>(std::hash<const void *>()(n.state.get()) ^ static_cast<std::size_t>(n.offset));
    // CPython reserves -1 from a hash slot for errors, so a real -1 is moved to -2.
    return h == -1 ? -2 : h;
}

// The type keeps pointing into this table, so it must have static storage and end with the null
// entry.
PyGetSetDef getset[] = {
    {"name", getter<PyNode, name>, nullptr, "The name with its unit address (\"serial@1000\"; \"\" for the root).", nullptr},
    {"base_name", getter<PyNode, base_name>, nullptr, "The name without its unit address (\"serial\").", nullptr},
    {"unit_address", getter<PyNode, unit_address>, nullptr,
     "The text after the name's '@' (\"1000\"); None when the name has none.", nullptr},
    {"path", getter<PyNode, path>, nullptr,
     "The full path from the root (\"/soc/serial@1000\").", nullptr},
    {"parent", getter<PyNode, parent>, nullptr, "The parent node; None for the root.", nullptr},
    {"depth", getter<PyNode, depth>, nullptr, "Nesting depth: 0 for the root.", nullptr},
    {"phandle", getter<PyNode, phandle>, nullptr,
     "The node's phandle (\"phandle\", else \"linux,phandle\"); None when it has none.", nullptr},
    {"offset", getter<PyNode, offset>, nullptr, "The structure offset of the node's record (0 for the root).", nullptr},
    {"children", getter<PyNode, children>, nullptr, "The direct children: a list of Node in blob order.", nullptr},
    {"properties", getter<PyNode, properties>, nullptr, "The properties: a list of Property in blob order.", nullptr},
    {"address_cells", getter<PyNode, address_cells>, nullptr,
     "This node's #address-cells for its children (2 when absent).", nullptr},
    {"size_cells", getter<PyNode, size_cells>, nullptr, "This node's #size-cells for its children (1 when absent).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each flag must match its function's signature: METH_FASTCALL for get_method, METH_O for method1
// and METH_NOARGS for method0. The text before "--" in a docstring is read by CPython as the
// signature, and must start with the method's name.
PyMethodDef methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_method)), METH_FASTCALL,
     "get($self, name, default=None, /)\n--\n\nThe property of that name (a Property), or default when absent."},
    {"value", method1<PyNode, value>, METH_O,
     "value($self, name, /)\n--\n\nThe bytes of one property's value, in one call: the fast path.\n\n"
     "Raises NotFoundError (a KeyError) when the node has no such property."},
    {"child", method1<PyNode, child>, METH_O,
     "child($self, path, /)\n--\n\nThe descendant at a relative path (\"ports/port@1\").\n\n"
     "A name without unit address also matches one with it (\"cpu\" finds \"cpu@0\"). "
     "Raises NotFoundError when there is none."},
    {"reg", method0<PyNode, reg>, METH_NOARGS,
     "reg($self)\n--\n\n\"reg\" as a list of RegEntry(address, size) tuples of int, decoded with the parent's\n"
     "#address-cells and #size-cells (any count the library allows, 1 to 4 and 0 to 4; missing ones count as\n"
     "2 and 1, as the Devicetree Specification says).\n\n"
     "Raises NotFoundError without \"reg\", BadValueError (naming the path) when its length is\n"
     "not a whole number of entries."},
    {"is_compatible", method1<PyNode, is_compatible>, METH_O,
     "is_compatible($self, compatible, /)\n--\n\nTrue when one of the node's \"compatible\" strings equals the given one."},
    {nullptr, nullptr, 0, nullptr},
};

const char doc[] =
    "A node of a blob: its name, path, relatives and properties.\n\n"
    "node[\"reg\"] is a Property (NotFoundError, a KeyError, when absent); node.get(name, default),\n"
    "name in node, and node.value(name) for a value's bytes in one call.\n\n"
    "Every read checks first that the node's bytes may still be read: a node of a closed Blob,\n"
    "or of a Tree edited since it was taken, raises StaleViewError.";

}  // namespace

// Does not check the offset or whether the state is readable; callers do that first. box() returns
// a new reference, which is taken over here without another increment. Needs node_type, so
// bind_node() must have run.
py::object make_node(const BlobRef &state, int offset, int parent, int depth, py::object path) {
    return py::reinterpret_steal<py::object>(box(node_type, PyNode{state, offset, parent, depth, std::move(path)}));
}

// Used while another error is being reported, so it avoids node(), whose stale error would take
// that one's place. With a problem on the state the bytes are not touched and the offset stands in
// for the path; the same happens when the path cannot be worked out.
std::string PyNode::where() const {
    std::string prefix = in_file(*state);
    if (state->problem()) return prefix + "node at offset " + std::to_string(offset);
    if (path) return prefix + std::string(text_of(path).view());
    auto p = fdt::Node(state->bytes().data(), offset).path();
    return prefix + (p ? *p : "node at offset " + std::to_string(offset));
}

// The path is found once and kept as a Python str. Later calls return that same object, after a
// check that the node may still be read.
py::object PyNode::path_str() {
    if (!path) {
        auto p = node().path();
        if (!p) raise_error(p.error(), in_file(*state) + "node at offset " + std::to_string(offset));
        path = decode(*p);
    } else {
        node();  // still readable
    }
    return path;
}

void bind_node(py::module_ &m) {
    // Py_tp_hash has to accompany Py_tp_richcompare: a type that defines comparison without a hash
    // becomes unhashable, and nodes could no longer be dict keys or set members.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char *>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void *>(unbox_dealloc<PyNode>)},
        {Py_tp_getset, getset},
        {Py_tp_methods, methods},
        {Py_mp_subscript, reinterpret_cast<void *>(method1<PyNode, getitem>)},
        {Py_sq_contains, reinterpret_cast<void *>(contains)},
        {Py_tp_richcompare, reinterpret_cast<void *>(richcompare)},
        {Py_tp_hash, reinterpret_cast<void *>(hash)},
        {Py_tp_repr, reinterpret_cast<void *>(method0<PyNode, repr>)},
        {0, nullptr},
    };
    node_type = add_type<PyNode>(m, "tovu_fdt.Node", slots);
}

}  // namespace tovu::python
