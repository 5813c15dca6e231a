/*
 * Gives Python its read-only objects over a devicetree blob: the blob, its nodes and their
 * properties. Each object shares ownership of one BlobState, and nodes and properties add a
 * structure offset, so the state outlives whichever object is dropped first. Reads go through
 * node(), checked(), blob() or bytes() before touching blob memory, and library errors become
 * exceptions whose place usually comes from where(). Parent, depth and path are filled in when a
 * walk already knows them and are otherwise searched for on demand.
 */
#include "views.h"

#include <vector>

#include "errors.h"
#include "text.h"
#include "tree_state.h"

namespace tovu::python {

namespace {

py::object record(const char *name) { return py::module_::import("tovu_fdt._records").attr(name); }

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The file a state was read from, as a message prefix.
std::string in_file(const BlobState &state) { return state.file().empty() ? "" : state.file() + ": "; }

// A big-endian number of n cells as a Python int of any size.
py::object cells_int(const std::byte *p, std::size_t n) {
    // Up to 64 bits fit the plain loop: cells 0x1 and 0x80000000 give 0x180000000, and no cells at
    // all give 0.
    if (n <= 2) {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < n; ++i) x = (x << 32) | fdt_load_be32(p + 4 * i);
        return py::int_(x);
    }
    // From three cells on the number may not fit 64 bits, so int.from_bytes() builds it from the
    // raw big-endian bytes, 12 of them for n = 3. The caller must have checked that 4 * n bytes
    // are there.
    const py::bytes raw(reinterpret_cast<const char *>(p), 4 * n);
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyLong_Type)).attr("from_bytes")(raw, "big");
}

py::object make_property(const BlobRef &state, int node, const fdt::Property &prop) {
    return py::cast(PyProperty{state, node, prop});
}

// The three codes that amount to no such node, a malformed path and an unusable phandle among
// them, become None so that lookups can simply miss. Other errors concern the blob itself and
// raise.
py::object node_or_none(const BlobRef &state, const fdt::Result<fdt::Node> &found, std::string_view where) {
    if (found) return make_node(state, found->offset());
    const std::error_code e = found.error();
    if (e == fdt::errc::notfound || e == fdt::errc::badpath || e == fdt::errc::badphandle) return py::none();
    raise_error(e, in_file(*state) + std::string(where));
}

// ---- Node ---------------------------------------------------------------

py::object node_parent(PyNode &self) {
    // There are three cases: -1 is known to have no parent, an offset of 0 or more is the known
    // parent, and other negative values mean that it was not recorded and has to be searched for.
    if (self.offset == 0 || self.parent == -1) return py::none();
    if (self.parent >= 0) return make_node(self.state, self.parent, unknown, self.depth > 0 ? self.depth - 1 : unknown);
    auto up = self.node().parent();
    if (!up) raise_error(up.error(), self.where());
    return make_node(self.state, up->offset());
}

int node_depth(PyNode &self) {
    // The result is stored on the object, so a second read returns it without another search of
    // the blob.
    if (self.depth == unknown) {
        auto d = self.node().depth();
        if (!d) raise_error(d.error(), self.where());
        self.depth = *d;
    }
    return self.depth;
}

// Children get this node as their parent, and a depth and path as far as this node knows its own,
// so going down from a walked node needs no searches for them.
py::list node_children(PyNode &self) {
    const fdt::Node node = self.node();
    const int depth = self.depth == unknown ? unknown : self.depth + 1;
    py::list out;
    for (fdt::Node child : node.children()) {
        py::object path;
        if (self.path) {
            std::string p(text_of(self.path).view());
            // The root path has length 1 and already ends in a slash: "/" plus "soc" gives "/soc",
            // while "/soc" plus "serial@1000" needs the slash added.
            if (p.size() > 1) p += '/';
            path = decode(p.append(child.name()));
        }
        out.append(make_node(self.state, child.offset(), self.offset, depth, std::move(path)));
    }
    return out;
}

py::list node_properties(PyNode &self) {
    py::list out;
    for (const fdt::Property &p : self.node().properties()) out.append(make_property(self.state, self.offset, p));
    return out;
}

// The property of that name, or a null optional when the node has none.
std::optional<fdt::Property> find_property(PyNode &self, std::string_view name) {
    // Separates absence from failure: notfound becomes nullopt, which callers turn into a fallback
    // or an exception, while other errors raise here with the node's place.
    auto p = self.node().property(name);
    if (p) return *p;
    if (p.error() != fdt::errc::notfound) raise_error(p.error(), self.where());
    return std::nullopt;
}

py::object node_getitem(PyNode &self, const Text &name) {
    if (auto p = find_property(self, name)) return make_property(self.state, self.offset, *p);
    raise_not_found(self.where(), "no property " + quoted(name), FDT_ERR_NOTFOUND);
}

py::object node_get(PyNode &self, const Text &name, py::object fallback) {
    if (auto p = find_property(self, name)) return make_property(self.state, self.offset, *p);
    return fallback;
}

py::bytes node_value(PyNode &self, const Text &name) {
    if (auto p = find_property(self, name)) {
        // Copies the value straight out of the blob without making a Property object, which is the
        // cost that indexing the node first would add.
        const auto v = p->bytes();
        return py::bytes(reinterpret_cast<const char *>(v.data()), v.size());
    }
    raise_not_found(self.where(), "no property " + quoted(name), FDT_ERR_NOTFOUND);
}

py::object node_child(PyNode &self, const Text &path) {
    // The found node is not given a path: the argument may span several levels and may leave out a
    // unit address, so joining it to this node's own path could give a wrong one.
    auto found = self.node().find(path);
    if (found) return make_node(self.state, found->offset());
    if (found.error() == fdt::errc::notfound)
        raise_not_found(self.where(), "no node " + quoted(path) + " below it", FDT_ERR_NOTFOUND);
    raise_error(found.error(), self.where());
}

// "reg" as RegEntry(address, size) tuples by the parent's cell counts.
py::list node_reg(PyNode &self) {
    const fdt::Node node = self.node();
    const std::string where = self.where() + ": property \"reg\"";
    // The cell counts that split "reg" belong to the parent, so the root is refused before a
    // search for a parent that it does not have.
    if (self.offset == 0) raise_not_found(where, "the root has no parent to give the cell counts", FDT_ERR_NOTFOUND);
    auto up = node.parent();
    if (!up) raise_error(up.error(), self.where());
    auto ac = up->address_cells();
    if (!ac) raise_error(ac.error(), where + ": the parent's #address-cells");
    auto sc = up->size_cells();
    if (!sc) raise_error(sc.error(), where + ": the parent's #size-cells");
    // Looked up after the cell counts, so a bad count in the parent is reported even when the node
    // has no "reg".
    auto p = node.property("reg");
    if (!p) {
        if (p.error() == fdt::errc::notfound) raise_not_found(self.where(), "no property \"reg\"", FDT_ERR_NOTFOUND);
        raise_error(p.error(), where);
    }
    const std::size_t a = static_cast<std::size_t>(*ac), s = static_cast<std::size_t>(*sc);
    // With 2 address cells and 1 size cell an entry is 4 * 3 = 12 bytes. A "reg" of 24 bytes then
    // holds two entries, while 20 bytes leave a remainder of 8 and are refused below.
    const std::size_t entry = 4 * (a + s);
    if (p->size() % entry)
        raise_bad_value(where, "its " + std::to_string(p->size()) + " bytes are not a whole number of entries of " +
                                   std::to_string(a) + " address and " + std::to_string(s) + " size cells (" +
                                   std::to_string(entry) + " bytes each)");
    const py::object make = record("RegEntry");
    py::list out;
    // The remainder test makes v land exactly on end, so no read in the loop crosses it. With
    // 12-byte entries of 2 and 1 cells, the address is read at v and the size at v + 8. An empty
    // "reg" gives an empty list.
    for (const std::byte *v = p->bytes().data(), *end = v + p->size(); v < end; v += entry)
        out.append(make(cells_int(v, a), cells_int(v + 4 * a, s)));
    return out;
}

std::string node_repr(PyNode &self) {
    // problem() is asked before path_str(), which could raise for a closed or outdated blob, so a
    // repr of such a node still prints.
    if (self.state->problem()) return "<tovu_fdt.Node (unreadable: " + std::string(self.state->problem()) + ")>";
    return "<tovu_fdt.Node " + py::repr(self.path_str()).cast<std::string>() + ">";
}

// ---- Property -----------------------------------------------------------

[[noreturn]] void bad_length(const PyProperty &self, std::string_view wanted) {
    raise_bad_value(self.where(), "its value is " + std::to_string(self.prop.size()) + " bytes, not " + std::string(wanted));
}

py::object property_bytes(const PyProperty &self) {
    const auto v = self.checked().bytes();
    const py::handle owner = self.state->owner();
    if (!owner) {
        // A tree's bytes move on its next edit: the value is copied.
        return py::memoryview(py::bytes(reinterpret_cast<const char *>(v.data()), v.size()));
    }
    // A slice of the caller's own buffer, holding its own export of it.
    const auto start = static_cast<Py_ssize_t>(v.data() - self.state->raw().data());
    // start is the value's distance from the beginning of the buffer, so a value of 8 bytes at
    // byte 100 becomes the slice 100:108.
    py::object whole = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(owner.ptr()));
    if (!whole) throw py::error_already_set();
    py::object slice = whole[py::slice(start, start + static_cast<Py_ssize_t>(v.size()), 1)];
    // The owner may be writable, as a bytearray is, so the view has to be made read-only
    // explicitly.
    return slice.attr("toreadonly")();
}

py::bytes property_copy(const PyProperty &self) {
    const auto v = self.checked().bytes();
    return py::bytes(reinterpret_cast<const char *>(v.data()), v.size());
}

py::str property_as_str(const PyProperty &self) {
    auto s = self.checked().as_string();
    if (!s) bad_length(self, "a NUL-terminated string (no NUL inside it)");
    return decode(*s);
}

py::list property_as_strings(const PyProperty &self) {
    auto list = self.checked().as_strings();
    if (!list) raise_bad_value(self.where(), "its value is not a string list (its last byte is not a NUL)");
    py::list out;
    for (std::string_view s : *list) out.append(decode(s));
    return out;
}

std::uint32_t property_as_u32(const PyProperty &self) {
    auto v = self.checked().as_u32();
    if (!v) bad_length(self, "4");
    return *v;
}

std::uint64_t property_as_u64(const PyProperty &self) {
    auto v = self.checked().as_u64();
    if (!v) bad_length(self, "8");
    return *v;
}

py::list property_as_cells(const PyProperty &self) {
    auto cells = self.checked().as_cells();
    if (!cells) bad_length(self, "a multiple of 4");
    // The list is created at its full length with unset slots, so the loop has to fill each one
    // before the list is handed out.
    py::list out(cells->size());
    for (std::size_t i = 0; i < cells->size(); ++i) out[i] = py::int_((*cells)[i]);
    return out;
}

std::string property_repr(const PyProperty &self) {
    // Returns before prop.name() is used, because the name of a stale property must not be read.
    if (const char *why = self.state->problem()) return "<tovu_fdt.Property (unreadable: " + std::string(why) + ")>";
    return "<tovu_fdt.Property " + py::repr(decode(self.prop.name())).cast<std::string>() + " of " +
           PyNode{self.state, self.node, unknown, unknown, py::object()}.where() + ", " + std::to_string(self.prop.size()) + " bytes>";
}

// ---- Blob ---------------------------------------------------------------

PyBlob open_checked(py::handle data) {
    // The state takes hold of the buffer first and is then checked in place, so the bytes checked
    // are the ones viewed. If the check raises, the local reference to the state is dropped on the
    // way out.
    BlobRef state = BlobState::from_buffer(data);
    check_full(*state);
    return PyBlob{std::move(state)};
}

PyBlob open_unchecked(py::handle data) {
    BlobRef state = BlobState::from_buffer(data);
    const auto raw = state->raw();
    // Only the header is checked: the library needs its sizes to be true.
    if (raw.size() < 40) raise_error(fdt::errc::truncated, "");
    // A 48-byte buffer whose header claims 64 is refused here, because later reads take totalsize
    // as their limit. A buffer longer than its totalsize is accepted.
    if (fdt_load_be32(raw.data() + 4) > raw.size())
        raise_error(fdt::errc::truncated, "totalsize " + std::to_string(fdt_load_be32(raw.data() + 4)) +
                                              " is beyond the buffer's " + std::to_string(raw.size()) + " bytes");
    // This call gets a pointer and no length, so it relies on the two size tests above having
    // passed.
    if (const int err = fdt_check_header(raw.data()); err < 0) raise_c_error(err, "");
    return PyBlob{std::move(state)};
}

// Node lookups through the path index once a program makes many of them.
py::object blob_find(PyBlob &self, const Text &path) {
    BlobState &st = *self.state;
    const std::string_view p = path;
    // Taken before either route, so that a closed or outdated blob raises even when the index
    // could have answered.
    const fdt::Blob blob = st.blob();
    // Only absolute paths go to the index; an alias-led path such as "serial0" goes straight to
    // the library. wants_index() comes last in the condition, so those lookups do not reach it.
    if (!p.empty() && p.front() == '/' && st.wants_index()) {
        // A miss here is not final: the library search below also matches a name without its unit
        // address. On a hit the asked path is stored as the node's own, which is right only while
        // the index matches full, exact paths.
        if (auto n = st.index().find(p)) return make_node(self.state, n->offset(), unknown, unknown, decode(p));
    }
    return node_or_none(self.state, blob.find(p), p);
}

py::object blob_getitem(PyBlob &self, const Text &path) {
    py::object n = blob_find(self, path);
    if (n.is_none()) {
        const std::string_view p = path;
        const bool alias = p.empty() || p.front() != '/';
        raise_not_found(in_file(*self.state) + std::string(p), alias ? "no such node or alias" : "no such node",
                        FDT_ERR_NOTFOUND);
    }
    return n;
}

py::object blob_by_phandle(PyBlob &self, const py::int_ &number) {
    const long long value = PyLong_AsLongLong(number.ptr());
    // Numbers too large for long long, such as 2 ** 70, set an OverflowError. It is cleared
    // because a pending error must not be left behind on a normal return. A plain -1 sets no error
    // and falls to the range test.
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return py::none();
    }
    if (value <= 0 || value >= 0xffffffffLL) return py::none();  // no node can carry these
    const auto phandle = static_cast<std::uint32_t>(value);
    BlobState &st = *self.state;
    const fdt::Blob blob = st.blob();
    if (st.wants_index()) {
        // Unlike in blob_find(), a miss in the index is final, so the index has to cover every
        // phandle that blob.by_phandle() would find.
        if (auto n = st.index().by_phandle(phandle)) return make_node(self.state, n->offset());
        return py::none();
    }
    return node_or_none(self.state, blob.by_phandle(phandle), "phandle " + std::to_string(phandle));
}

py::list blob_by_compatible(PyBlob &self, const Text &compatible) {
    py::list out;
    for (fdt::Node n : self.state->blob().compatible_nodes(compatible)) out.append(make_node(self.state, n.offset()));
    return out;
}

// Every node with its depth; each node knows its path, parent and depth.
py::list blob_walk(PyBlob &self) {
    py::list out;
    std::vector<int> open;  // offsets of the open ancestors, by depth
    for (const fdt::NodeWithPath &n : self.state->blob().nodes_with_paths()) {
        // Cuts the stack back to this node's ancestors. In the order / (0), /soc (1), /soc/uart
        // (2), /chosen (1), the resize to 1 at /chosen drops soc and uart and leaves the root as
        // parent. This needs parents before children and depth growing by one at a time; otherwise
        // resize() would pad with zeros, which read as the root.
        open.resize(static_cast<std::size_t>(n.depth));
        // The root has no open ancestors and gets -1, which node_parent() reads as no parent at
        // all.
        const int parent = open.empty() ? -1 : open.back();
        open.push_back(n.node.offset());
        out.append(py::make_tuple(make_node(self.state, n.node.offset(), parent, n.depth, decode(n.path)), n.depth));
    }
    return out;
}

py::list blob_reservations(PyBlob &self) {
    const py::object make = record("Reservation");
    py::list out;
    for (const fdt::Reservation &r : self.state->blob().reservations()) out.append(make(r.address, r.size));
    return out;
}

py::bytes blob_bytes(PyBlob &self) {
    const auto b = self.state->bytes();
    return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
}

std::string blob_repr(PyBlob &self) {
    if (const char *why = self.state->problem()) return "<tovu_fdt.Blob (unreadable: " + std::string(why) + ")>";
    const fdt::Blob b = self.state->blob();
    std::string text = "<tovu_fdt.Blob ";
    if (!self.state->file().empty()) text += py::repr(py::str(self.state->file())).cast<std::string>() + ", ";
    return text + std::to_string(b.total_size()) + " bytes, version " + std::to_string(b.version()) + ">";
}

}  // namespace

// Builds the place for error messages, so it falls back to the offset instead of raising when the
// bytes cannot be read or the path search fails.
std::string PyNode::where() const {
    std::string prefix = in_file(*state);
    if (state->problem()) return prefix + "node at offset " + std::to_string(offset);
    if (path) return prefix + std::string(text_of(path).view());
    auto p = fdt::Node(state->bytes().data(), offset).path();
    return prefix + (p ? *p : "node at offset " + std::to_string(offset));
}

py::object PyNode::path_str() {
    // Searched for once and then kept. Nodes from blob_walk() or an index hit arrive with their
    // path and skip the search, as do children of a node whose path is set.
    if (!path) {
        auto p = node().path();
        if (!p) raise_error(p.error(), in_file(*state) + "node at offset " + std::to_string(offset));
        path = decode(*p);
    }
    return path;
}

std::string PyProperty::where() const {
    // prop.name() is read without a check here, so callers first make sure that the state is still
    // readable, as the typed readers do with checked().
    return PyNode{state, node, unknown, unknown, py::object()}.where() + ": property " + quoted(prop.name());
}

py::object make_node(const BlobRef &state, int offset, int parent, int depth, py::object path) {
    // Nothing is read from the blob here, so a wrong offset would show up only when the node is
    // used. Callers pass offsets that the library returned, or 0 for the root.
    return py::cast(PyNode{state, offset, parent, depth, std::move(path)});
}

py::object make_blob(BlobRef state) { return py::cast(PyBlob{std::move(state)}); }

void check_full(const BlobState &state) {
    const auto raw = state.raw();
    std::error_code err;
    // Another thread could change a writable buffer halfway through the check, so the GIL stays
    // held for it.
    if (state.immutable()) {
        // Nothing in this block may touch Python objects. Only the error code leaves it, and
        // raise_error() waits until the GIL is back.
        py::gil_scoped_release unlocked;
        if (auto b = fdt::Blob::open(raw); !b) err = b.error();
    } else if (auto b = fdt::Blob::open(raw); !b) {
        err = b.error();
    }
    if (err) raise_error(err, state.file());
}

void bind_views(py::module_ &m) {
    py::class_<PyProperty>(m, "Property", R"doc(
A property of a node: its name and value, viewed in the blob.

Typed readers refuse values of the wrong length or form with a
BadValueError (a ValueError) that names the node's path and the property.
)doc")
        .def_property_readonly("name", [](const PyProperty &p) { return decode(p.checked().name()); },
                               "The property's name.")
        .def_property_readonly("bytes", &property_bytes, R"doc(
The value as a read-only memoryview: of the caller's own buffer (no copy)
for a Blob over a buffer, of a copy for a Tree's bytes, which move on the
tree's next edit.
)doc")
        .def_property_readonly("offset", [](const PyProperty &p) { return p.checked().offset(); },
                               "The structure offset of the property's record.")
        .def_property_readonly("node", [](const PyProperty &p) { return make_node(p.state, p.node); },
                               "The node the property belongs to.")
        .def("__bytes__", &property_copy, "The value's bytes, copied.")
        .def("__len__", [](const PyProperty &p) { return p.checked().size(); }, "The value's length in bytes.")
        .def("as_str", &property_as_str, R"doc(
The value as one string: the text before its first NUL.

Raises BadValueError when no NUL lies inside the value.
)doc")
        .def("as_strings", &property_as_strings, R"doc(
The value as a string list (NUL-terminated strings end to end).

An empty value is an empty list. Raises BadValueError when the last byte
is not a NUL.
)doc")
        .def("as_u32", &property_as_u32, "The value as one big-endian 32-bit number; BadValueError unless 4 bytes.")
        .def("as_u64", &property_as_u64, "The value as one big-endian 64-bit number; BadValueError unless 8 bytes.")
        .def("as_cells", &property_as_cells, R"doc(
The value as big-endian 32-bit cells (a list of int).

Raises BadValueError when the length is not a multiple of 4.
)doc")
        .def("__repr__", &property_repr);

    py::class_<PyNode>(m, "Node", R"doc(
A node of a blob. Reading it checks first that its bytes may still be read:
a node of a closed Blob, or of a Tree edited since, raises StaleViewError.
)doc")
        .def_property_readonly("name", [](const PyNode &n) { return decode(n.node().name()); },
                               "The name with its unit address (\"serial@1000\"; \"\" for the root).")
        .def_property_readonly("base_name", [](const PyNode &n) { return decode(n.node().base_name()); },
                               "The name without its unit address (\"serial\").")
        .def_property_readonly(
            "unit_address",
            [](const PyNode &n) -> py::object {
                const std::string_view name = n.node().name();
                // Decided by the "@" in the name and not by an empty unit address, so an empty one
                // is not reported as None.
                if (name.find('@') == std::string_view::npos) return py::none();
                return decode(n.node().unit_address());
            },
            "The text after the name's '@' (\"1000\"), None when the name has none.")
        .def_property_readonly("path", &PyNode::path_str, "The full path from the root (\"/soc/serial@1000\").")
        .def_property_readonly("parent", &node_parent, "The parent node; None for the root.")
        .def_property_readonly("depth", &node_depth, "Nesting depth: 0 for the root.")
        .def_property_readonly(
            "phandle",
            [](const PyNode &n) -> py::object {
                const std::uint32_t ph = n.node().phandle();
                if (ph == 0) return py::none();
                return py::int_(ph);
            },
            "The node's phandle (\"phandle\", else \"linux,phandle\"); None when it has none.")
        .def_property_readonly("offset", [](const PyNode &n) { return n.node().offset(); },
                               "The structure offset of the node's record (0 for the root).")
        .def_property_readonly("children", &node_children, "The direct children, a list in blob order.")
        .def_property_readonly("properties", &node_properties, "The properties, a list in blob order.")
        .def_property_readonly(
            "address_cells",
            [](const PyNode &n) {
                auto c = n.node().address_cells();
                if (!c) raise_error(c.error(), n.where() + ": #address-cells");
                return *c;
            },
            "This node's #address-cells for its children (2 when absent).")
        .def_property_readonly(
            "size_cells",
            [](const PyNode &n) {
                auto c = n.node().size_cells();
                if (!c) raise_error(c.error(), n.where() + ": #size-cells");
                return *c;
            },
            "This node's #size-cells for its children (2 when absent).")
        .def("__getitem__", &node_getitem, py::arg("name"), R"doc(
The property of that name; NotFoundError (a KeyError) when absent.
)doc")
        .def("get", &node_get, py::arg("name"), py::arg("default") = py::none(),
             "The property of that name, or default when absent.")
        .def("__contains__", [](const PyNode &n, const Text &name) { return n.node().has_property(name); },
             py::arg("name"), "True when the node has a property of that name.")
        .def("value", &node_value, py::arg("name"), R"doc(
The bytes of one property's value, in one call: the fast path.

Raises NotFoundError (a KeyError) when the node has no such property.
)doc")
        .def("child", &node_child, py::arg("path"), R"doc(
The descendant at a relative path ("ports/port@1"). A name without unit
address also matches one with it ("cpu" finds "cpu@0"). NotFoundError when
there is none.
)doc")
        .def("reg", &node_reg, R"doc(
"reg" as a list of RegEntry(address, size) tuples of int, decoded with the
parent's #address-cells and #size-cells (any count the library allows).

NotFoundError without "reg"; BadValueError, naming the path, when its length
is not a whole number of entries.
)doc")
        .def("is_compatible", [](const PyNode &n, const Text &s) { return n.node().is_compatible(s); },
             py::arg("compatible"), "True when one of the node's \"compatible\" strings equals the given one.")
        .def("__eq__",
             [](const PyNode &a, py::object b) {
                 if (!py::isinstance<PyNode>(b)) return false;
                 const PyNode &o = b.cast<const PyNode &>();
                 // Nodes are equal when they share one state and one offset, so the same path in
                 // two Blobs opened separately compares unequal. The hash below mixes the same two
                 // values, because equal nodes must hash alike.
                 return a.state == o.state && a.offset == o.offset;
             })
        .def("__hash__", [](const PyNode &n) { return std::hash<const void *>()(n.state.get()) ^ static_cast<std::size_t>(n.offset); })
        .def("__repr__", &node_repr);

    py::class_<PyBlob>(m, "Blob", R"doc(
A read-only view of a devicetree blob in any buffer: bytes, bytearray,
memoryview, mmap. No bytes are copied.

Blob(data) runs the full structural check first and raises BadBlobError on
a broken blob; Blob.unchecked(data) checks only the header, for trusted
input. The Blob holds an export of the buffer for its lifetime, so a
bytearray it views refuses to change size and an mmap refuses to close;
close() (or leaving a ``with`` block) releases it, after which the Blob and
its nodes raise StaleViewError.

A Blob may be shared between threads: every read holds the GIL, and only
the full check of bytes that cannot change (bytes, a read-only mmap)
releases it.
)doc")
        .def(py::init([](py::object data) { return open_checked(data); }), py::arg("data"), R"doc(
Views data after the full structural check; BadBlobError when it fails.
)doc")
        .def_static("unchecked", [](py::object data) { return open_unchecked(data); }, py::arg("data"), R"doc(
Views trusted data, checking only the header (and that its totalsize fits
the buffer). For blobs already checked or built by trusted code.
)doc")
        .def("check", [](PyBlob &b) { b.state->bytes(); check_full(*b.state); },
             "Runs the full structural check; BadBlobError when it fails.")
        .def("close", [](PyBlob &b) { b.state->close(); }, "Releases the buffer; later reads raise StaleViewError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyBlob &b, py::args) { b.state->close(); })
        .def_property_readonly("root", [](PyBlob &b) {
            // The result is dropped: the call is here to raise for a closed or outdated blob,
            // since make_node() reads nothing and would hand out the node.
            b.state->bytes();
            return make_node(b.state, 0, -1, 0, py::str("/"));
        }, "The root node.")
        .def("find", &blob_find, py::arg("path"), R"doc(
The node at an absolute path or an alias-led path ("serial0",
"ethernet0/mdio"); None when there is none. A name without unit address
also matches one with it. Many lookups are answered from a path index
built on first need.
)doc")
        .def("__getitem__", &blob_getitem, py::arg("path"), "The node at a path; NotFoundError when absent.")
        .def("__contains__", [](PyBlob &b, const Text &path) { return !blob_find(b, path).is_none(); },
             py::arg("path"), "True when a node exists at that path or alias.")
        .def("by_phandle", &blob_by_phandle, py::arg("phandle"), "The node carrying a phandle; None when none does.")
        .def("by_compatible", &blob_by_compatible, py::arg("compatible"),
             "Every node whose \"compatible\" lists the string, a list in blob order.")
        .def("walk", &blob_walk, R"doc(
Every node with its depth, as a list of (node, depth) in depth-first blob
order (the root at depth 0). Each node knows its path, parent and depth
without a further search.
)doc")
        .def_property_readonly("reservations", &blob_reservations,
                               "The memory reservations, a list of Reservation(address, size).")
        .def_property_readonly("size", [](PyBlob &b) { return b.state->blob().total_size(); },
                               "The header's totalsize in bytes.")
        .def("__len__", [](PyBlob &b) { return b.state->blob().total_size(); }, "The header's totalsize in bytes.")
        .def_property_readonly("version", [](PyBlob &b) { return b.state->blob().version(); },
                               "The header's format version.")
        .def_property_readonly("boot_cpu", [](PyBlob &b) { return b.state->blob().boot_cpu(); },
                               "The header's boot_cpuid_phys.")
        .def_property_readonly("file", [](PyBlob &b) -> py::object {
            // An empty name stands for a blob that did not come from a file, and Python sees it as
            // None.
            if (b.state->file().empty()) return py::none();
            return py::str(b.state->file());
        }, "The file the blob was loaded from, None when it was not.")
        .def("__bytes__", &blob_bytes, "The blob's bytes (totalsize of them), copied.")
        .def("__repr__", &blob_repr);
}

}  // namespace tovu::python
