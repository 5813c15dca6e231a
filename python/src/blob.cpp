// tovu_fdt.Blob: a read-only view of a blob in any buffer.
#include "views.h"

#include <vector>

#include "errors.h"
#include "text.h"
#include "tree_state.h"

namespace tovu::python {

namespace {

// Maps a failed lookup to None only for the three codes that mean nothing is there: notfound,
// badpath and badphandle. Any other code means the search itself failed, so it is raised with the
// file's name in front of where.
py::object node_or_none(const BlobRef &state, const fdt::Result<fdt::Node> &found, std::string_view where) {
    if (found) return make_node(state, found->offset());
    const std::error_code e = found.error();
    if (e == fdt::errc::notfound || e == fdt::errc::badpath || e == fdt::errc::badphandle) return py::none();
    raise_error(e, in_file(*state) + std::string(where));
}

// ---- Blob ---------------------------------------------------------------

PyBlob open_checked(py::handle data) {
    // The state owns the buffer export from here on, so when check_full() raises, dropping the
    // state releases the export again.
    BlobRef state = BlobState::from_buffer(data);
    check_full(*state);
    return PyBlob{std::move(state)};
}

PyBlob open_unchecked(py::handle data) {
    BlobRef state = BlobState::from_buffer(data);
    // raw() is used because bytes() would report a misfit as a buffer rewritten after opening,
    // which is the wrong message at this point.
    const auto raw = state->raw();
    // Only the header is checked: the library needs its sizes to be true.
    if (raw.size() < 40) raise_error(fdt::errc::truncated, "");
    // The size is a big-endian word at bytes 4 to 7, readable only after the 40-byte test above. A
    // header claiming 120 bytes in a 100-byte buffer is refused; one claiming 100 in a 120-byte
    // buffer passes, and bytes() later hands out just the first 100.
    if (fdt_load_be32(raw.data() + 4) > raw.size())
        raise_error(fdt::errc::truncated, "totalsize " + std::to_string(fdt_load_be32(raw.data() + 4)) +
                                              " is beyond the buffer's " + std::to_string(raw.size()) + " bytes");
    if (const int err = fdt_check_header(raw.data()); err < 0) raise_c_error(err, "");
    return PyBlob{std::move(state)};
}

// Node lookups through the path index once a program makes many of them.
py::object blob_find(PyBlob &self, const Text &path) {
    BlobState &st = *self.state;
    const std::string_view p = path;
    // blob() comes before the index because it raises when the bytes may no longer be read. An
    // index built earlier would otherwise still answer for a tree that has since been edited.
    const fdt::Blob blob = st.blob();
    // Alias-led and empty paths skip the index. wants_index() also counts, so its place at the end
    // means only absolute paths add to the count here: four lookups go direct, the fifth builds
    // the index.
    if (!p.empty() && p.front() == '/' && st.wants_index()) {
        if (auto n = st.index().find(p)) return make_node(self.state, n->offset(), unknown, unknown, decode(p));
    }
    // A miss in the index is not final: the direct search decides, and it also serves aliases and
    // the early lookups.
    return node_or_none(self.state, blob.find(p), p);
}

py::object blob_getitem(PyBlob &self, const Text &path) {
    py::object n = blob_find(self, path);
    if (n.is_none()) {
        const std::string_view p = path;
        // Affects the message only: "serial0" or an empty path is reported as a missing node or
        // alias, "/soc" as a missing node.
        const bool alias = p.empty() || p.front() != '/';
        raise_not_found(in_file(*self.state) + std::string(p), alias ? "no such node or alias" : "no such node",
                        FDT_ERR_NOTFOUND);
    }
    return n;
}

py::object blob_by_phandle(PyBlob &self, const py::int_ &number) {
    // -1 is both a legal value and the error return, so PyErr_Occurred() tells them apart. A
    // number too large for 64 bits sets an error, which must be cleared before None is returned;
    // such a number simply matches no node.
    const long long value = PyLong_AsLongLong(number.ptr());
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return py::none();
    }
    if (value <= 0 || value >= 0xffffffffLL) return py::none();  // no node can carry these
    // Only 1 to 0xfffffffe get this far, so the cast loses nothing.
    const auto phandle = static_cast<std::uint32_t>(value);
    BlobState &st = *self.state;
    // Fetched even when the index answers, since this call checks that the bytes may still be
    // read.
    const fdt::Blob blob = st.blob();
    // Shares its count with the path lookups: after three absolute finds, the second phandle
    // lookup is the fifth and uses the index. Unlike in blob_find(), a miss in the index is the
    // final answer.
    if (st.wants_index()) {
        if (auto n = st.index().by_phandle(phandle)) return make_node(self.state, n->offset());
        return py::none();
    }
    return node_or_none(self.state, blob.by_phandle(phandle), "phandle " + std::to_string(phandle));
}

py::list blob_by_compatible(PyBlob &self, const Text &compatible) {
    py::list out;
    // Nothing found gives an empty list, not None.
    for (fdt::Node n : self.state->blob().compatible_nodes(compatible)) out.append(make_node(self.state, n.offset()));
    return out;
}

// Every node with its depth; each node knows its path, parent and depth.
py::list blob_walk(PyBlob &self) {
    py::list out;
    std::vector<int> open;  // offsets of the open ancestors, by depth
    for (const fdt::NodeWithPath &n : self.state->blob().nodes_with_paths()) {
        // Cutting the stack to the node's depth drops the branches already left; this relies on
        // depth-first order. With /, /soc, /soc/uart and then /cpus at depth 1, the stack shrinks
        // to the root alone, which becomes the parent of /cpus. The root itself finds the stack
        // empty and gets parent -1.
        open.resize(static_cast<std::size_t>(n.depth));
        const int parent = open.empty() ? -1 : open.back();
        open.push_back(n.node.offset());
        out.append(py::make_tuple(make_node(self.state, n.node.offset(), parent, n.depth, decode(n.path)), n.depth));
    }
    return out;
}

py::list blob_reservations(PyBlob &self) {
    const py::object make = py::module_::import("tovu_fdt._records").attr("Reservation");
    py::list out;
    for (const fdt::Reservation &r : self.state->blob().reservations()) out.append(make(r.address, r.size));
    return out;
}

py::bytes blob_bytes(PyBlob &self) {
    // bytes() ends at the header's totalsize for a caller's buffer, so a 4096-byte buffer holding
    // a 1000-byte blob gives 1000 bytes.
    const auto b = self.state->bytes();
    return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
}

std::string blob_repr(PyBlob &self) {
    // problem() is asked directly because bytes() would raise, and a closed or stale Blob must
    // still be printable.
    if (const char *why = self.state->problem()) return "<tovu_fdt.Blob (unreadable: " + std::string(why) + ")>";
    const fdt::Blob b = self.state->blob();
    std::string text = "<tovu_fdt.Blob ";
    if (!self.state->file().empty()) text += py::repr(decode(self.state->file())).cast<std::string>() + ", ";
    return text + std::to_string(b.total_size()) + " bytes, version " + std::to_string(b.version()) + ">";
}

}  // namespace

std::string in_file(const BlobState &state) { return state.file().empty() ? "" : state.file() + ": "; }

py::object make_blob(BlobRef state) { return py::cast(PyBlob{std::move(state)}); }

// Passes the whole buffer to the check, so that the blob's own size is judged against the real
// one.
void check_full(const BlobState &state) {
    const auto raw = state.raw();
    std::error_code err;
    if (state.immutable()) {
        // Another thread may close the Blob meanwhile: the bytes object is
        // held here until the check is done.
        const py::object keep = py::reinterpret_borrow<py::object>(state.owner());
        // Declared after keep so that it is destroyed first: the GIL is held again before keep
        // drops its reference.
        py::gil_scoped_release unlocked;
        if (auto b = fdt::Blob::open(raw); !b) err = b.error();
    } else if (auto b = fdt::Blob::open(raw); !b) {
        err = b.error();
    }
    // Raised only out here, because creating a Python exception needs the GIL.
    if (err) raise_error(err, state.file());
}

// find(), [] and in all go through blob_find(), so they share one lookup count and one index; they
// differ only in how they report a miss.
void bind_blob(py::module_ &m) {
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
the full check of a bytes object (which nothing can change) releases it.
The library trusts the blob's own sizes, so a Blob re-checks that they fit
its buffer before every read: a writable buffer rewritten underneath is
refused, never followed. Memory that another process writes (a shared
mapping of a file being rewritten) cannot be guarded against: load() such
files, or copy them with bytes().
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
            // Called for its check alone. Offset 0 needs no search, so without this line nothing
            // here would refuse a closed Blob.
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
            if (b.state->file().empty()) return py::none();
            return py::str(b.state->file());
        }, "The file the blob was loaded from, None when it was not.")
        .def("__bytes__", &blob_bytes, "The blob's bytes (totalsize of them), copied.")
        .def("__repr__", &blob_repr);
}

}  // namespace tovu::python
