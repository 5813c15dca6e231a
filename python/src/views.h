// The read-only views handed to Python: Blob, Node and Property. Each holds
// its BlobState, so the bytes it points into outlive it, and checks the
// state before every read (a closed Blob, a Tree edited since).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "blob_state.h"

namespace tovu::python {

// Offsets and depths that a walk has not told.
inline constexpr int unknown = -2;

// A property with its name's length, for lookups by name without strlen.
struct KnownProperty {
    std::string_view name;
    fdt::Property prop;
};

struct PyNode {
    PyNode(BlobRef s, int at, int up = unknown, int level = unknown, py::object known_path = py::object())
        : state(std::move(s)), offset(at), parent(up), depth(level), path(std::move(known_path)) {}

    BlobRef state;
    int offset = 0;
    int parent = unknown;  // -1 for the root
    int depth = unknown;
    py::object path;       // the path as a str, once known
    // The node's properties, once listed or looked up by name a few times:
    // later lookups by name scan these instead of the blob.
    std::vector<KnownProperty> known;
    int lookups = 0;

    // The node in the checked bytes.
    fdt::Node node() const { return {state->bytes().data(), offset}; }
    // The node's path for messages, led by the file when known (never raises).
    std::string where() const;
    // The path as a str, computed once.
    py::object path_str();
};

struct PyProperty {
    BlobRef state;
    int node = 0;  // the owning node's offset
    fdt::Property prop;

    // The property after checking its bytes may still be read.
    const fdt::Property &checked() const {
        state->bytes();
        return prop;
    }
    // "<node path>: property \"<name>\"" for messages.
    std::string where() const;
};

struct PyBlob {
    BlobRef state;
};

// Python objects for views of a state.
py::object make_node(const BlobRef &state, int offset, int parent = unknown, int depth = unknown,
                     py::object path = py::object());
py::object make_property(const BlobRef &state, int node, const fdt::Property &prop);
py::object make_blob(BlobRef state);

// "file: " when the state was read from a file, else "".
std::string in_file(const BlobState &state);

// The full check of a buffer's bytes (the GIL released when they cannot
// change meanwhile); raises BadBlobError naming the file when known.
void check_full(const BlobState &state);

void bind_node(py::module_ &m);
void bind_property(py::module_ &m);
void bind_blob(py::module_ &m);

}  // namespace tovu::python
