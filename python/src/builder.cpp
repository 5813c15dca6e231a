/*
 * Lets Python write a blob front to back, passing each call on to the C++ builder and turning its
 * error into an exception at once. A builder is kept together with a stack of guards, one for each
 * node entered and not yet left. Calling node() only records a name; entering the with block opens
 * the node and pushes its guard, and leaving pops it, so nodes must be left in the reverse order
 * of entry. Arguments are converted before the builder is touched, and the adding calls return the
 * same Python object so that they can be chained.
 */
#include "builder.h"

#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "text.h"
#include "tree.h"

namespace tovu::python {

namespace {

// The C++ Builder with the guards of its open nodes, innermost last.
struct PyBuilder {
    explicit PyBuilder(std::size_t initial) : builder(initial) {}
    // Must stay declared before open: members are destroyed in reverse order, so the guards go
    // while the builder they came from still exists.
    fdt::Builder builder;
    std::vector<fdt::Builder::NodeGuard> open;
    // Raises the builder's first error (it sticks: later calls raise it too).
    void check(std::string_view where) const {
        // Reads the error without clearing it; where only names the call in the message.
        if (const std::error_code e = builder.error()) raise_error(e, where);
    }
};

// What `with b.node(name):` enters: opens the node, and closes it on exit.
struct NodeScope {
    // Needed when the with statement holds the only other reference, as in "with
    // Builder().node(...)".
    py::object owner;  // the Python Builder, kept alive
    std::string name;
    // The stack's size just after this node was pushed: 1 for the root, 2 for a child. 0 means not
    // entered yet or already left.
    std::size_t depth = 0;
};

// The reference stays valid as long as the scope does, because owner holds the object.
PyBuilder &builder_of(NodeScope &s) { return s.owner.cast<PyBuilder &>(); }

py::object scope_enter(NodeScope &s) {
    PyBuilder &b = builder_of(s);
    b.open.push_back(b.builder.node(s.name));
    // Taken after the push, so that it counts this node too.
    s.depth = b.open.size();
    b.check("node \"" + s.name + "\"");
    return s.owner;
}

bool scope_exit(NodeScope &s, py::handle exc_type, py::handle, py::handle) {
    PyBuilder &b = builder_of(s);
    const bool raising = !exc_type.is_none();
    // Leaving the root (depth 1) while a child is still open finds a stack of 2 and is refused; a
    // second exit of the same scope finds depth 0. If the block is already raising, that exception
    // goes on instead of being replaced by this one.
    if (s.depth == 0 || b.open.size() != s.depth) {
        if (raising) return false;
        raise_error(fdt::errc::badstate, "node \"" + s.name + "\": closed out of order");
    }
    // Dropping the guard closes the node. The depth is reset before the check, so the scope counts
    // as left even if the check raises.
    b.open.pop_back();
    s.depth = 0;
    // An exception from the block goes on, not hidden by the sticky error it caused.
    if (!raising) b.check("node \"" + s.name + "\"");
    // False tells Python not to swallow an exception from the block.
    return false;
}

std::string prop_where(std::string_view name) { return "property \"" + std::string(name) + "\""; }

// Runs an add on the builder and raises its error at once.
template <class Add>
py::object add(py::object self, std::string_view name, Add add_to) {
    // add_to runs exactly once and before the check, so an error is reported under the name of the
    // property that met it first.
    PyBuilder &b = self.cast<PyBuilder &>();
    add_to(b.builder);
    b.check(prop_where(name));
    return self;
}

}  // namespace

void bind_builder(py::module_ &m) {
    py::class_<NodeScope>(m, "_NodeScope", "Opens a node of a Builder on entering and closes it on leaving.")
        .def("__enter__", &scope_enter)
        .def("__exit__", &scope_exit);

    py::class_<PyBuilder>(m, "Builder", R"doc(
Builds a new blob front to back::

    b = tovu_fdt.Builder()
    b.reserve(0x8f000000, 0x100000)          # reservations come first
    with b.node(""):                         # the root
        b.string("model", "acme,board").u32("#address-cells", 1)
        with b.node("soc"):
            b.empty("ranges")
    data = b.finish()                        # bytes; or b.finish_tree()

Each call raises at once on an error (BadValueError, Error with code
BADSTATE...); the error sticks, and later calls raise it again.
)doc")
        .def(py::init([](py::object initial_size) {
                 // The 31-bit limit keeps the size within a signed 32-bit int, at most 2147483647.
                 return std::make_unique<PyBuilder>(to_unsigned(initial_size, 31, "initial_size"));
             }),
             py::arg("initial_size") = 4096, "A builder; its buffer starts at initial_size bytes and grows.")
        .def("reserve", [](py::object self, py::object address, py::object size) {
            // Does not use add(), whose messages name a property.
            PyBuilder &b = self.cast<PyBuilder &>();
            b.builder.reserve(to_unsigned(address, 64, "address"), to_unsigned(size, 64, "size"));
            b.check("reservation");
            return self;
        }, py::arg("address"), py::arg("size"), "Adds a memory reservation (before the first node).")
        .def("node", [](py::object self, const Text &name) { return NodeScope{self, std::string(name.view())}; },
             py::arg("name"), R"doc(
A context manager that opens a node ("" for the root) and closes it when
the ``with`` block ends; ``as`` gives this builder.
)doc")
        .def("string", [](py::object self, const Text &name, const Text &value) {
            return add(self, name, [&](fdt::Builder &b) { b.string(name, value); });
        }, py::arg("name"), py::arg("value"), "A string property.")
        .def("strings", [](py::object self, const Text &name, py::object values) {
            const std::vector<std::string> strings = to_strings(values);
            return add(self, name, [&](fdt::Builder &b) { b.strings(name, strings); });
        }, py::arg("name"), py::arg("values"), "A string-list property.")
        .def("u32", [](py::object self, const Text &name, py::object value) {
            // Limited to 32 bits before the cast, so 0xffffffff is kept whole and 0x100000000 is
            // refused, not cut to 0.
            const auto v = static_cast<std::uint32_t>(to_unsigned(value, 32, "value"));
            return add(self, name, [&](fdt::Builder &b) { b.u32(name, v); });
        }, py::arg("name"), py::arg("value"), "A big-endian 32-bit number property.")
        .def("u64", [](py::object self, const Text &name, py::object value) {
            const std::uint64_t v = to_unsigned(value, 64, "value");
            return add(self, name, [&](fdt::Builder &b) { b.u64(name, v); });
        }, py::arg("name"), py::arg("value"), "A big-endian 64-bit number property.")
        .def("cells", [](py::object self, const Text &name, py::object cells) {
            const std::vector<std::uint32_t> v = to_cells(cells);
            return add(self, name, [&](fdt::Builder &b) { b.cells(name, v); });
        }, py::arg("name"), py::arg("cells"), "A property of big-endian 32-bit cells.")
        .def("bytes", [](py::object self, const Text &name, py::object value) {
            // Lives until add() has returned, so the bytes stay available while the builder reads
            // them.
            const BufferBytes v(value);
            return add(self, name, [&](fdt::Builder &b) { b.bytes(name, v.bytes()); });
        }, py::arg("name"), py::arg("value"), "A property of raw bytes (any buffer).")
        .def("empty", [](py::object self, const Text &name) {
            return add(self, name, [&](fdt::Builder &b) { b.empty(name); });
        }, py::arg("name"), "A property without a value (a flag).")
        .def("finish", [](PyBuilder &b) {
            // The error comes from the result itself, so check() is not needed.
            auto bytes = b.builder.finish_bytes();
            if (!bytes) raise_error(bytes.error(), "finish");
            return py::bytes(reinterpret_cast<const char *>(bytes->data()), bytes->size());
        }, "Finishes the blob and returns its bytes; Error (BADSTATE) while a node is open.")
        .def("finish_tree", [](PyBuilder &b) {
            auto tree = b.builder.finish_tree();
            if (!tree) raise_error(tree.error(), "finish");
            // Moves the tree out of the result, which is not used again.
            return make_tree(std::move(*tree));
        }, "Finishes the blob into an editable Tree.");
}

}  // namespace tovu::python
