#include "opened_blob.h"

#include "blob_check.h"
#include "tool_error.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {

namespace {

std::uint64_t size_limit = fdt::default_read_limit;

}  // namespace

void set_blob_size_limit(std::uint64_t bytes) { size_limit = bytes; }
std::uint64_t blob_size_limit() { return size_limit; }

std::span<const std::uint8_t> read_checked_blob(const std::string &file) {
    const std::span<const std::uint8_t> bytes = read_blob_input_reused(file, size_limit);
    if (const auto problem = check_failure(bytes)) throw ToolError(kBadBlob, file, *problem);
    // As load_tree finds it: a sound blob may hold no node at all.
    if (fdt_next_node(bytes.data(), -1, nullptr) < 0) throw ToolError(kBadBlob, file, "no root node");
    return bytes;
}

void check_blob(const std::string &file) { read_checked_blob(file); }

OpenedBlob open_blob(const std::string &file) {
    OpenedBlob b{file, read_blob_input(file, size_limit), {}};
    if (const auto problem = check_failure(b.bytes)) throw ToolError(kBadBlob, file, *problem);
    try {
        b.tree = load_tree(b.bytes);
    } catch (const ToolError &e) {
        throw ToolError(e.status(), file, e.what());
    }
    return b;
}

int node_at_path(const OpenedBlob &blob, const std::string &path) {
    // A path of exact names means those nodes; else the library's own
    // lookup: aliases, and a name without unit address matching the first
    // child that has one ("/memory" for "/memory@80000000").
    if (const int exact = blob.tree.find(path); exact >= 0) return exact;
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);  // "/soc/" is "/soc"
    const auto view = fdt::Blob::unchecked(std::as_bytes(std::span<const std::uint8_t>(blob.bytes)));
    const auto found = p.empty() ? fdt::Result<fdt::Node>(fdt::errc::notfound) : view.find(p);
    const int n = found ? blob.tree.at_offset(found->offset()) : -1;
    if (n < 0) throw ToolError(kNotFound, blob.file, path + ": no such node");
    return n;
}

}  // namespace tovu::tool
