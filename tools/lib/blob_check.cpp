#include "blob_check.h"

#include <cstdio>

#include "error_text.h"
#include "tovu_fdt.hpp"

namespace tovu::tool {
namespace {

struct Fault {
    int err;
    int offset;        // structure offset of the record at fault
    bool in_property;  // the property's name cannot be read, else the walk fails in the node
};

// The first property whose name cannot be read, or the node whose walk
// fails, found with the public walk; the blob's header has passed its
// check and its totalsize lies inside the buffer, so every call stays in
// bounds. Offsets only grow, which bounds the loop.
std::optional<Fault> locate_fault(const void *fdt) {
    int depth = 0;
    int node = 0;
    while (node >= 0) {
        int prop = fdt_first_property_offset(fdt, node);
        for (; prop >= 0; prop = fdt_next_property_offset(fdt, prop)) {
            const char *name = nullptr;
            int len = 0;
            if (!fdt_getprop_by_offset(fdt, prop, &name, &len)) return Fault{len, prop, true};
        }
        if (prop != -FDT_ERR_NOTFOUND) return Fault{prop, node, false};
        const int next = fdt_next_node(fdt, node, &depth);
        if (next < 0) return next == -FDT_ERR_NOTFOUND ? std::nullopt : std::optional<Fault>(Fault{next, node, false});
        if (next <= node) return std::nullopt;
        node = next;
    }
    return std::nullopt;
}

std::string hex(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", n);
    return buf;
}

std::string where(const void *fdt, int err, std::size_t size) {
    if (fdt_check_header(fdt) != 0 || fdt_load_be32(static_cast<const std::uint8_t *>(fdt) + 4) > size)
        return "";
    const auto f = locate_fault(fdt);
    if (!f || f->err != err) return "";
    const std::uint32_t struct_off = fdt_load_be32(static_cast<const std::uint8_t *>(fdt) + 8);
    const auto at = static_cast<std::uint32_t>(f->offset);
    const std::string place = "structure offset " + hex(at) + ", file offset " + hex(struct_off + at);
    return f->in_property ? " (the name of the property at " + place + ")" : " (in the node at " + place + ")";
}

}  // namespace

std::optional<std::string> check_failure(Value blob) {
    // The check reads nothing at or beyond the size it is given; a copy of
    // at least a header's size lets the header check look at all its words.
    if (blob.empty()) return std::string("empty file, not a blob");
    const auto opened = fdt::Blob::open(std::as_bytes(blob));
    if (opened) return std::nullopt;
    // The header check in the search for the fault reads a whole header:
    // a copy of at least that size keeps it inside the buffer.
    Bytes padded(blob.begin(), blob.end());
    if (padded.size() < sizeof(fdt_header)) padded.resize(sizeof(fdt_header), 0);
    const int err = -opened.error().value();
    return error_text(opened.error()) + where(padded.data(), err, blob.size());
}

}  // namespace tovu::tool
