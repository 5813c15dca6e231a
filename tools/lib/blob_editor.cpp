#include "blob_editor.h"

#include <climits>

#include "error_text.h"
#include "tool_error.h"
#include "tovu_fdt.h"

namespace tovu::tool {
namespace {

constexpr std::size_t kMaxBlob = INT_MAX;

// The blob opened into a buffer of the given size, with its free space at the end.
Bytes opened_into(const Bytes &blob, std::size_t size, const std::string &file) {
    if (size > kMaxBlob) throw ToolError(kBadBlob, file, "the edited blob would exceed 2 GiB");
    Bytes out(size, 0);
    const int err = fdt_open_into(blob.data(), out.data(), static_cast<int>(size));
    if (err) throw ToolError(kBadBlob, file, "cannot open for editing: " + error_text(err));
    return out;
}

std::size_t totalsize(const Bytes &b) { return fdt_load_be32(b.data() + 4); }

}  // namespace

BlobEditor::BlobEditor(const OpenedBlob &blob)
    : file_(blob.file), buf_(opened_into(blob.bytes, totalsize(blob.bytes) + 1024, blob.file)) {}

// Runs op on the buffer, growing it and trying again while it reports no room.
template <typename Op>
static void with_room(Bytes &buf, const std::string &file, const std::string &what, Op op) {
    for (;;) {
        const int err = op(buf.data());
        if (err >= 0) return;
        if (err != -FDT_ERR_NOSPACE) throw ToolError(kBadBlob, file, what + ": " + error_text(err));
        buf = opened_into(buf, buf.size() * 2, file);
    }
}

static int node_offset(const Bytes &buf, const std::string &file, const std::string &path) {
    const int n = fdt_path_offset(buf.data(), path.c_str());
    if (n < 0) throw ToolError(kNotFound, file, path + ": no such node");
    return n;
}

void BlobEditor::set_property(const std::string &path, const std::string &name, const Bytes &value) {
    if (value.size() > kMaxBlob) throw ToolError(kUsage, file_, "value too large");
    with_room(buf_, file_, path + ": cannot set " + name, [&](void *fdt) {
        return fdt_setprop(fdt, node_offset(buf_, file_, path), name.c_str(), value.data(), static_cast<int>(value.size()));
    });
}

void BlobEditor::remove_property(const std::string &path, const std::string &name) {
    with_room(buf_, file_, path + ": cannot remove " + name,
              [&](void *fdt) { return fdt_delprop(fdt, node_offset(buf_, file_, path), name.c_str()); });
}

void BlobEditor::remove_node(const std::string &path) {
    with_room(buf_, file_, path + ": cannot remove the node",
              [&](void *fdt) { return fdt_del_node(fdt, node_offset(buf_, file_, path)); });
}

void BlobEditor::add_node(const std::string &parent_path, const std::string &name) {
    with_room(buf_, file_, parent_path + ": cannot add " + name,
              [&](void *fdt) { return fdt_add_subnode(fdt, node_offset(buf_, file_, parent_path), name.c_str()); });
}

void BlobEditor::rename_node(const std::string &path, const std::string &new_name) {
    with_room(buf_, file_, path + ": cannot rename to " + new_name,
              [&](void *fdt) { return fdt_set_name(fdt, node_offset(buf_, file_, path), new_name.c_str()); });
}

void BlobEditor::apply_overlay(const OpenedBlob &overlay) {
    // The library consumes the overlay and, on failure, invalidates the
    // base: both are copies here, and the saved tree is kept until success.
    std::size_t room = buf_.size() + 2 * overlay.bytes.size() + 1024;
    for (;;) {
        Bytes base = opened_into(buf_, room, file_);
        Bytes ov = overlay.bytes;
        const int err = fdt_overlay_apply(base.data(), ov.data());
        if (err == 0) {
            buf_ = std::move(base);
            return;
        }
        if (err != -FDT_ERR_NOSPACE)
            throw ToolError(kBadBlob, overlay.file, "cannot apply to " + file_ + ": " + error_text(err));
        room *= 2;
        if (room > kMaxBlob) throw ToolError(kBadBlob, overlay.file, "cannot apply: the result would exceed 2 GiB");
    }
}

Bytes BlobEditor::packed_bytes() const {
    Bytes out = buf_;
    if (const int err = fdt_pack(out.data())) throw ToolError(kBadBlob, file_, "cannot pack: " + error_text(err));
    out.resize(totalsize(out));
    return out;
}

}  // namespace tovu::tool
