// Edits of a checked blob on its own copy: each call grows the copy and
// retries when the library runs out of room, and throws ToolError when an
// edit is refused; the caller's bytes and files are never touched.
#pragma once

#include <string>

#include "opened_blob.h"

namespace tovu::tool {

class BlobEditor {
  public:
    explicit BlobEditor(const OpenedBlob &blob);

    void set_property(const std::string &path, const std::string &name, const Bytes &value);
    void remove_property(const std::string &path, const std::string &name);
    void remove_node(const std::string &path);
    void add_node(const std::string &parent_path, const std::string &name);
    void rename_node(const std::string &path, const std::string &new_name);
    // Applies a checked overlay; on failure the tree is as before and the
    // message names the overlay file and the reason.
    void apply_overlay(const OpenedBlob &overlay);

    // The edited blob without free space at its end.
    Bytes packed_bytes() const;

  private:
    std::string file_;
    Bytes buf_;
};

}  // namespace tovu::tool
