// A blob file read and checked: its bytes and its tree, or a ToolError
// with the exit status for "cannot read" (2) or "fails its checks" (3).
#pragma once

#include <string>

#include "file_io.h"
#include "tree_model.h"

namespace tovu::tool {

struct OpenedBlob {
    std::string file;
    Bytes bytes;
    Tree tree;
};

OpenedBlob open_blob(const std::string &file);

// The same checks without the tree: what check without --lint needs.
void check_blob(const std::string &file);

// The node at an absolute path, or at an alias followed by a relative
// path ("serial0", "i2c1/codec@1a"): the node of exactly those names, else
// the one the library's lookup finds.
// Throws ToolError(kNotFound).
int node_at_path(const OpenedBlob &blob, const std::string &path);

}  // namespace tovu::tool
