// An editable tree shared by the Python Tree and the Blobs taken from it
// (tree.blob): a Blob keeps the bytes of its generation alive, and knows
// them stale once the tree has moved on.
#pragma once

#include <memory>

#include "blob_state.h"

namespace tovu::python {

struct TreeState {
    explicit TreeState(fdt::Tree t) : tree(std::move(t)) {}

    fdt::Tree tree;
    // Set while another thread works on a copy of the tree with the GIL
    // released (pack, overlays); edits meanwhile are refused.
    bool busy = false;
    // The Blob of the current bytes while one is alive, so that repeated
    // tree.blob reads share one path index.
    std::weak_ptr<BlobState> current;
};

}  // namespace tovu::python
