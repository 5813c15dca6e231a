// Edits of a checked blob through the C++ interface's editable Tree, which
// owns a copy and grows it as needed: a refused edit becomes a ToolError,
// and the caller's bytes and files are never touched.
#pragma once

#include <string>
#include <vector>

#include "opened_blob.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {

class BlobEditor {
  public:
    explicit BlobEditor(const OpenedBlob &blob);

    void set_property(const std::string &path, const std::string &name, const Bytes &value);
    void remove_property(const std::string &path, const std::string &name);
    void remove_node(const std::string &path);
    void add_node(const std::string &parent_path, const std::string &name);
    void rename_node(const std::string &path, const std::string &new_name);
    // Applies checked overlays in order, all or none; on failure the
    // message names the overlay file that failed and the reason.
    void apply_overlays(const std::vector<OpenedBlob> &overlays);

    // The edited blob without free space at its end.
    Bytes packed_bytes() const;

  private:
    void check(const fdt::Status &s, const std::string &what) const;
    const std::string &unambiguous(const std::string &path) const;

    std::string file_;
    fdt::Tree tree_;
};

}  // namespace tovu::tool
