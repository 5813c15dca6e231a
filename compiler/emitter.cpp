// The emitter: a tree in document order to a blob through the library's
// sequential writer (the C++ Builder), with room to grow.
#include "tovu_fdt.hpp"
#include "tovu_fdt/compile.hpp"

namespace tovu::dts {
namespace {

std::size_t aligned4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// totalsize: the data and --pad, at least --space, rounded up to --align.
std::size_t total_size(std::size_t data, const Layout &layout) {
    std::size_t total = data + layout.pad;
    if (total < layout.space) total = layout.space;
    if (layout.align > 1 && total % layout.align) total += layout.align - total % layout.align;
    return total;
}

fdt::Result<Bytes> with_room(Bytes blob, const Layout &layout) {
    if (layout.pad > fdt::detail::max_blob_size || layout.space > fdt::detail::max_blob_size ||
        layout.align > fdt::detail::max_blob_size)
        return fdt::errc::nospace;
    const std::size_t total = total_size(blob.size(), layout);
    if (total == blob.size()) return blob;
    if (total > fdt::detail::max_blob_size) return fdt::errc::nospace;
    // The writer's blob is in canonical block order: opening it into a
    // larger buffer copies it whole and raises totalsize.
    Bytes out(total, 0);
    const int err = fdt_open_into(blob.data(), out.data(), static_cast<int>(total));
    if (err < 0) return fdt::detail::from_c(err);
    return out;
}

}  // namespace

fdt::Result<Bytes> write_blob(Tree &tree, const Layout &layout) {
    if (tree.nodes.empty()) return fdt::errc::badvalue;
    std::size_t estimate = 256;
    for (const Node &n : tree.nodes) {
        estimate += 8 + aligned4(n.name.size() + 1);
        for (const Property &p : n.properties) estimate += 12 + aligned4(p.value.size()) + p.name.size() / 4;
    }
    fdt::Builder builder(std::min(estimate, fdt::detail::max_blob_size));
    for (const Reservation &r : tree.reservations) builder.reserve(r.address, r.size);
    // Structure offsets follow the writer's layout: a node's tag and name,
    // a property's tag, length, name offset and value, a closing tag.
    std::vector<fdt::Builder::NodeGuard> open;
    std::size_t offset = 0;
    for (Node &n : tree.nodes) {
        for (; open.size() > static_cast<std::size_t>(n.depth); offset += 4) open.pop_back();
        n.offset = static_cast<int>(std::min(offset, fdt::detail::max_blob_size));
        offset += 4 + aligned4(n.name.size() + 1);
        open.push_back(builder.node(n.name));
        for (const Property &p : n.properties) {
            builder.bytes(p.name, std::as_bytes(std::span(p.value)));
            offset += 12 + aligned4(p.value.size());
        }
    }
    while (!open.empty()) open.pop_back();
    auto bytes = builder.finish_bytes();
    if (!bytes) return bytes.error();
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes->data());
    return with_room(Bytes(data, data + bytes->size()), layout);
}

}  // namespace tovu::dts
