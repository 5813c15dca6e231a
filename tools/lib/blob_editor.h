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
    // message names the overlay file that failed and the reason: the
    // label, fixup or fragment target at fault when it can be found.
    void apply_overlays(const std::vector<OpenedBlob> &overlays);

    // The edited blob without free space at its end.
    Bytes packed_bytes() const;

  private:
    void check(const fdt::Status &s, const std::string &what) const;
    std::string failure_reason(const std::vector<OpenedBlob> &overlays, const fdt::OverlayError &e) const;
    static std::vector<std::span<const std::byte>> spans_of(const std::vector<OpenedBlob> &blobs);
    static Bytes bytes_of(const fdt::Tree &tree);
    const std::string &unambiguous(const std::string &path) const;

    std::string file_;
    fdt::Tree tree_;
};

}  // namespace tovu::tool
