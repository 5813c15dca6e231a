#include "blob_editor.h"

#include "error_text.h"
#include "overlay_diagnosis.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

fdt::Tree tree_of(const OpenedBlob &blob) {
    auto t = fdt::Tree::from_bytes(std::as_bytes(std::span<const std::uint8_t>(blob.bytes)));
    if (!t) throw ToolError(kBadBlob, blob.file, "cannot open for editing: " + error_text(t.error()));
    return std::move(*t);
}

// The node at an absolute path whose every name matches exactly.
int exact_offset(const fdt::Blob &blob, std::string_view path) {
    fdt::Node n = blob.root();
    std::size_t i = 1;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view name = path.substr(i, end - i);
        i = end + 1;
        bool found = false;
        for (const fdt::Node c : n.children())
            if (c.name() == name) {
                n = c;
                found = true;
                break;
            }
        if (!found) return -1;
    }
    return n.offset();
}

}  // namespace

BlobEditor::BlobEditor(const OpenedBlob &blob) : file_(blob.file), tree_(tree_of(blob)) {}

// The library finds a child named without a unit address by the first
// sibling whose name starts with it: a path of exact names that it would
// resolve to another node is refused, never edited in the wrong place.
const std::string &BlobEditor::unambiguous(const std::string &path) const {
    const auto handle = tree_.node(path);
    if (!handle || handle->offset() != exact_offset(tree_.blob(), path))
        throw ToolError(kUsage, file_, path + ": ambiguous: a sibling with a unit address answers to this name first");
    return path;
}

void BlobEditor::check(const fdt::Status &s, const std::string &what) const {
    if (s) return;
    const bool not_found = s.error() == fdt::errc::notfound || s.error() == fdt::errc::exists;
    const int status = not_found ? kNotFound : kBadBlob;
    throw ToolError(status, file_, what + ": " + error_text(s.error()));
}

void BlobEditor::set_property(const std::string &path, const std::string &name, const Bytes &value) {
    check(tree_.set_bytes(unambiguous(path), name, std::as_bytes(std::span<const std::uint8_t>(value))),
          path + ": cannot set " + name);
}

void BlobEditor::remove_property(const std::string &path, const std::string &name) {
    check(tree_.remove_property(unambiguous(path), name), path + ": cannot remove " + name);
}

void BlobEditor::remove_node(const std::string &path) { check(tree_.remove_node(unambiguous(path)), path + ": cannot remove it"); }

void BlobEditor::add_node(const std::string &parent_path, const std::string &name) {
    check(tree_.add_child(unambiguous(parent_path), name), parent_path + ": cannot add " + name);
}

void BlobEditor::rename_node(const std::string &path, const std::string &new_name) {
    check(tree_.rename_node(unambiguous(path), new_name), path + ": cannot rename it to " + new_name);
}

void BlobEditor::apply_overlays(const std::vector<OpenedBlob> &overlays) {
    const auto applied = tree_.apply_overlays(spans_of(overlays));
    if (!applied) {
        const fdt::OverlayError &e = applied.error();
        throw ToolError(kBadBlob, overlays[e.index].file, "cannot apply to " + file_ + ": " + failure_reason(overlays, e));
    }
}

// The library's code says what kind of failure it was; reading the base
// as the failing overlay met it (the overlays before it applied to a
// copy) and the overlay says which label, fixup or target it was.
std::string BlobEditor::failure_reason(const std::vector<OpenedBlob> &overlays, const fdt::OverlayError &e) const {
    auto spans = spans_of(overlays);
    spans.resize(e.index);
    auto before = fdt::Tree::from_bytes(std::as_bytes(std::span<const std::uint8_t>(packed_bytes())));
    if (before && before->apply_overlays(spans)) {
        const Bytes base = bytes_of(*before);
        if (auto reason = overlay_failure_reason(base, load_tree(base), overlays[e.index].tree)) return *reason;
    }
    return error_text(e.code);
}

std::vector<std::span<const std::byte>> BlobEditor::spans_of(const std::vector<OpenedBlob> &blobs) {
    std::vector<std::span<const std::byte>> spans;
    for (const OpenedBlob &o : blobs) spans.push_back(std::as_bytes(std::span<const std::uint8_t>(o.bytes)));
    return spans;
}

Bytes BlobEditor::bytes_of(const fdt::Tree &tree) {
    const std::vector<std::byte> packed = tree.packed_bytes();
    const auto *p = reinterpret_cast<const std::uint8_t *>(packed.data());
    return Bytes(p, p + packed.size());
}

Bytes BlobEditor::packed_bytes() const { return bytes_of(tree_); }

}  // namespace tovu::tool
