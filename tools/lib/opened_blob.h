// A blob file read and checked: its bytes and its tree, or a ToolError
// with the exit status for "cannot read" (2) or "fails its checks" (3).
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"
#include "tree_model.h"

namespace tovu::tool {

struct OpenedBlob {
    std::string file;
    Bytes bytes;
    Tree tree;
};

// Reads a blob (through read_blob_input, up to blob_size_limit() bytes)
// and checks it in full.
OpenedBlob open_blob(const std::string &file);

// The same checks without the tree: what check without --lint needs.
void check_blob(const std::string &file);

// The same checks, the bytes kept in the calling thread's read buffer
// (valid until its next call): what check --lint reads into a packed view
// of its own. Throws ToolError as open_blob() does, "no root node"
// included.
std::span<const std::uint8_t> read_checked_blob(const std::string &file);

// The largest totalsize open_blob() accepts: --max-size, by default the
// C++ interface's default_read_limit (256 MiB).
void set_blob_size_limit(std::uint64_t bytes);
std::uint64_t blob_size_limit();

// The node at an absolute path, or at an alias followed by a relative
// path ("serial0", "i2c1/codec@1a"): the node of exactly those names, else
// the one the library's lookup finds.
// Throws ToolError(kNotFound).
int node_at_path(const OpenedBlob &blob, const std::string &path);

}  // namespace tovu::tool
