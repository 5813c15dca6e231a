/*
 * Exposes an editable devicetree to Python, with node and property edits named by path. Those
 * edits change the shared TreeState in place through editable(), and check() turns a failed status
 * into an exception that names the node or property. Packing and overlays take the longer way
 * through on_copy(): they work on a copy with the GIL released and move it in on success, while
 * the busy flag turns other edits away. Blobs handed out by tree.blob hold the same TreeState, so
 * a new kind of edit has to use one of these two routes.
 */
#include "tree.h"

#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "file_io.h"
#include "tovu_fdt/file_io.hpp"
#include "text.h"
#include "views.h"

namespace tovu::python {

namespace {

std::string prop_where(std::string_view path, std::string_view name) {
    return std::string(path) + ": property \"" + std::string(name) + "\"";
}

// Refuses an edit while another thread works on a copy of the tree.
TreeState &editable(PyTree &t) {
    // The flag is set, tested and cleared with the GIL held, so a plain bool is enough. An edit
    // let through here would be lost, because on_copy() later replaces the whole tree with its
    // copy.
    if (t.state->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the Tree is being changed by another thread (pack or apply_overlays)");
        throw py::error_already_set();
    }
    return *t.state;
}

void check(const fdt::Status &s, std::string_view where) {
    if (!s) raise_error(s.error(), where);
}

// An edit of the node at path: a missing node is named as such.
void check(const fdt::Status &s, TreeState &state, std::string_view path, std::string_view where) {
    if (s) return;
    // A missing node and a missing property arrive as the same notfound code, so the path is
    // looked up again to tell them apart. Deleting "status" from an absent /soc names /soc; with
    // /soc present, the next test names the property instead.
    if (s.error() == fdt::errc::notfound && !state.tree.node(path))
        raise_not_found(path, "no such node", FDT_ERR_NOTFOUND);
    if (s.error() == fdt::errc::notfound) raise_not_found(where, "does not exist", FDT_ERR_NOTFOUND);
    raise_error(s.error(), where);
}

// Runs a long change on a copy of the tree with the GIL released, then
// puts the copy in place. Readers meanwhile see the unchanged bytes, and
// edits from other threads are refused until it is done.
template <class Change>
auto on_copy(PyTree &t, Change change) {
    // This throws before busy is set, so a second long change is refused without clearing the flag
    // of the one that is running.
    TreeState &state = editable(t);
    state.busy = true;
    // Clears the flag on return and on an exception alike. It is declared outside the unlocked
    // block, so it runs only after the GIL has been taken back.
    struct Done {
        TreeState &s;
        ~Done() { s.busy = false; }
    } done{state};
    // Empty at first so that the copy itself, which may be large, is also made without the GIL.
    // The dereference inside decltype is never evaluated.
    std::optional<fdt::Tree> work;
    decltype(change(*work)) result;
    {
        py::gil_scoped_release unlocked;
        // Reading state.tree without the GIL depends on busy: the edits bound below go through
        // editable(), so the bytes being copied stay put.
        work.emplace(state.tree);
        result = change(*work);
    }
    // The GIL is held again here, so no reader sees a half-replaced tree. After a failed change
    // the copy is dropped and the original was never written.
    if (result) state.tree = std::move(*work);
    return result;
}

fdt::Tree tree_from(py::handle data) {
    if (py::isinstance<PyBlob>(data)) {
        const PyBlob &blob = data.cast<const PyBlob &>();
        auto t = fdt::Tree::from_bytes(blob.state->bytes());
        if (!t) raise_error(t.error(), blob.state->file());
        return std::move(*t);
    }
    const BufferBytes buffer(data);
    std::optional<fdt::Result<fdt::Tree>> t;
    // Another thread could write to a mutable buffer such as a bytearray during the check and
    // copy, so the GIL is dropped only for bytes that cannot change.
    if (buffer.immutable()) {
        py::gil_scoped_release unlocked;
        t.emplace(fdt::Tree::from_bytes(buffer.bytes()));
    } else {
        t.emplace(fdt::Tree::from_bytes(buffer.bytes()));
    }
    if (!*t) raise_error(t->error(), "");
    return std::move(**t);
}

// An overlay argument: a buffer, a Blob or a Tree, copied, with its name.
struct Overlay {
    std::vector<std::byte> bytes;
    std::string name;
};

Overlay overlay_of(py::handle obj) {
    if (py::isinstance<PyBlob>(obj)) {
        const PyBlob &blob = obj.cast<const PyBlob &>();
        // The bytes are copied because apply_overlays() goes on to work without the GIL, when the
        // argument's buffer could be changed or released.
        const auto b = blob.state->bytes();
        return {{b.begin(), b.end()}, blob.state->file()};
    }
    // This is a snapshot, so later edits of that Tree do not reach the overlay. It has no file
    // name to report.
    if (py::isinstance<PyTree>(obj)) return {obj.cast<PyTree &>().state->tree.packed_bytes(), {}};
    const BufferBytes buffer(obj);
    return {{buffer.bytes().begin(), buffer.bytes().end()}, {}};
}

void apply_overlays(PyTree &t, py::args overlays) {
    std::vector<Overlay> copies;
    // Every argument is converted before the tree is touched, so an unusable one raises with
    // nothing applied.
    for (py::handle o : overlays) copies.push_back(overlay_of(o));
    std::vector<std::span<const std::byte>> spans;
    // The spans point into copies, which therefore has to be complete and stay unchanged until
    // on_copy() returns.
    for (const Overlay &o : copies) spans.emplace_back(o.bytes);
    auto applied = on_copy(t, [&](fdt::Tree &work) { return work.apply_overlays(spans); });
    if (!applied) {
        const fdt::OverlayError e = applied.error();
        // The index counts from 0 in argument order, so it also selects the name: index 1 is
        // reported with the file of the second overlay, or with an empty name when that was a
        // plain buffer or a Tree.
        raise_overlay(e.index, copies[e.index].name, e.code);
    }
}

std::string tree_repr(PyTree &t) {
    const fdt::Blob b = t.state->tree.blob();
    return "<tovu_fdt.Tree " + std::to_string(b.total_size()) + " bytes>";
}

}  // namespace

// Each call makes a new TreeState, so a copied tree does not share the busy flag or later edits
// with its source.
py::object make_tree(fdt::Tree t) { return py::cast(PyTree{std::make_shared<TreeState>(std::move(t))}); }

void bind_tree(py::module_ &m) {
    py::class_<PyTree>(m, "Tree", R"doc(
An editable devicetree that owns its bytes and grows them as edits need.

Edits name their node by path (or alias). A failed edit raises and leaves
the tree as it was. Views taken from tree.blob before an edit raise
StaleViewError when used after it: they never read moved or freed memory.

Threads: a Tree may be read from several threads, but edit it from one
thread at a time. pack(), apply_overlays() and save() release the GIL;
while pack() or apply_overlays() runs, other edits raise RuntimeError.
)doc")
        .def(py::init([](py::object data) {
                 if (data.is_none()) return PyTree{std::make_shared<TreeState>(fdt::Tree::empty())};
                 return PyTree{std::make_shared<TreeState>(tree_from(data))};
             }),
             py::arg("data") = py::none(), R"doc(
A copy of a blob (any buffer, or a Blob) after the full structural check,
opened for editing; with no argument, the empty tree (a root node only).
)doc")
        .def_static("load", [](py::object path, std::size_t max_size) { return make_tree(load_tree(path, max_size)); },
                    py::arg("path"), py::arg("max_size") = fdt::default_read_limit, R"doc(
Reads and checks a blob file (a str or os.PathLike), as tovu_fdt.load()
does: OSError when it cannot be read, BadBlobError naming the file when it
fails the check, NoSpaceError above max_size.
)doc")
        .def("save", [](PyTree &t, py::object path) { save_tree(t.state->tree, path); }, py::arg("path"), R"doc(
Writes the packed blob to a file atomically: a temporary file beside it,
synced, then renamed over it. A file the caller could not open for writing
is refused (PermissionError); owner, group and mode are kept where the
caller may set them; a symbolic link is followed and stays; a device or
FIFO is written as it is. On failure (OSError) the file is as it was.
)doc")
        .def_property_readonly("blob", [](PyTree &t) { return make_blob(BlobState::from_tree(t.state)); }, R"doc(
A read-only Blob of the current bytes; stale after the next edit.
)doc")
        .def("__bytes__", [](PyTree &t) {
            const std::vector<std::byte> packed = t.state->tree.packed_bytes();
            return py::bytes(reinterpret_cast<const char *>(packed.data()), packed.size());
        }, "The packed blob (no free room), as save() writes it.")
        .def_property_readonly("size", [](PyTree &t) { return t.state->tree.bytes().size(); },
                               "The current totalsize in bytes, free room included.")
        .def_property("max_size", [](PyTree &t) { return t.state->tree.max_size(); },
                      [](PyTree &t, py::object bytes) {
                          editable(t).tree.set_max_size(to_unsigned(bytes, 64, "max_size"));
                      },
                      "How far edits may grow the tree, in bytes; more raises NoSpaceError (2 GiB - 1 at most).")
        .def("copy", [](PyTree &t) { return make_tree(t.state->tree); }, "An independent copy of the tree.")
        .def("__copy__", [](PyTree &t) { return make_tree(t.state->tree); })
        .def("set_bytes", [](PyTree &t, const Text &path, const Text &name, py::object value) {
            // A named object, so that the bytes passed on stay readable until the edit is done.
            const BufferBytes v(value);
            check(editable(t).tree.set_bytes(path.view(), name, v.bytes()), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("value"), "Sets a property to raw bytes (any buffer).")
        .def("set_string", [](PyTree &t, const Text &path, const Text &name, const Text &value) {
            check(editable(t).tree.set_string(path.view(), name, value), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("value"),
           "Sets a property to one string (NUL added); BadValueError if it holds a NUL.")
        .def("set_strings", [](PyTree &t, const Text &path, const Text &name, py::object values) {
            const std::vector<std::string> strings = to_strings(values);
            check(editable(t).tree.set_strings(path.view(), name, strings), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("values"), "Sets a property to a string list.")
        .def("set_u32", [](PyTree &t, const Text &path, const Text &name, py::object value) {
            // The limit of 32 bits is what makes the cast lossless: a larger number has to be
            // refused by to_unsigned() before it gets here.
            const auto v = static_cast<std::uint32_t>(to_unsigned(value, 32, "value"));
            check(editable(t).tree.set_u32(path.view(), name, v), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("value"), "Sets a property to one big-endian 32-bit number.")
        .def("set_u64", [](PyTree &t, const Text &path, const Text &name, py::object value) {
            const std::uint64_t v = to_unsigned(value, 64, "value");
            check(editable(t).tree.set_u64(path.view(), name, v), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("value"), "Sets a property to one big-endian 64-bit number.")
        .def("set_cells", [](PyTree &t, const Text &path, const Text &name, py::object cells) {
            const std::vector<std::uint32_t> v = to_cells(cells);
            check(editable(t).tree.set_cells(path.view(), name, v), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), py::arg("cells"), "Sets a property to big-endian 32-bit cells.")
        .def("set_empty", [](PyTree &t, const Text &path, const Text &name) {
            check(editable(t).tree.set_empty(path.view(), name), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), "Sets a property without a value (a flag such as \"ranges\").")
        .def("delete_property", [](PyTree &t, const Text &path, const Text &name) {
            check(editable(t).tree.remove_property(path.view(), name), *t.state, path, prop_where(path, name));
        }, py::arg("path"), py::arg("name"), "Removes a property; NotFoundError when there is none.")
        .def("add_node", [](PyTree &t, const Text &path, bool parents) {
            // A notfound here means the parent, so it is handled before check() could report the
            // new path itself. Adding /soc/uart@0 without /soc gives the parent message.
            const fdt::Status s = editable(t).tree.add_node(path, parents);
            if (!s && s.error() == fdt::errc::notfound)
                raise_not_found(path, "its parent node does not exist (parents=True adds it)", FDT_ERR_NOTFOUND);
            check(s, path);
        }, py::arg("path"), py::arg("parents") = false, R"doc(
Adds a node at an absolute path; with parents=True, missing parents too.
Error (code EXISTS) when the node is already there.
)doc")
        .def("delete_node", [](PyTree &t, const Text &path) {
            check(editable(t).tree.remove_node(path.view()), *t.state, path, path);
        }, py::arg("path"), "Removes a node and everything below it.")
        .def("rename_node", [](PyTree &t, const Text &path, const Text &new_name) {
            check(editable(t).tree.rename_node(path.view(), new_name), *t.state, path, path);
        }, py::arg("path"), py::arg("new_name"), "Renames a node (the new name may carry a unit address).")
        .def("add_reservation", [](PyTree &t, py::object address, py::object size) {
            check(editable(t).tree.add_reservation(to_unsigned(address, 64, "address"), to_unsigned(size, 64, "size")),
                  "reservation");
        }, py::arg("address"), py::arg("size"), "Adds a memory reservation; BadValueError for a size of 0.")
        .def("remove_reservation", [](PyTree &t, py::object index) {
            // 31 bits keep the index within a non-negative int, at most 2147483647.
            check(editable(t).tree.remove_reservation(to_unsigned(index, 31, "index")), "reservation");
        }, py::arg("index"), "Removes the reservation at an index; NotFoundError past the last.")
        .def("pack", [](PyTree &t) {
            // Packing in place would hold the GIL for the whole run; the copy costs the memory of
            // a second tree instead.
            check(on_copy(t, [](fdt::Tree &work) { return work.pack(); }), "pack");
        }, "Packs the blob: no free room left (the next edit grows it again).")
        .def("apply_overlays", &apply_overlays, R"doc(
Applies overlays (buffers, Blobs or Trees) in order as one transaction: all
or none. On failure an OverlayError names the overlay (``index``) and why,
and the tree is byte-identical to before; the overlays are never written.
)doc")
        .def("__repr__", &tree_repr);
}

}  // namespace tovu::python
