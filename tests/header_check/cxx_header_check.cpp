// Compiled (not run) by the cxx_header_* tests with every warning an error:
// includes the C++ header alone and instantiates each of its templates, so
// that warnings inside template bodies show up too.
#include "tovu_fdt.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fdt = tovu::fdt;

// Results are folded into one sum so that they count as used when warnings are errors. The number
// itself has no meaning, since the function is compiled and not run.
int use_everything(std::span<const std::byte> bytes) {
    auto blob = fdt::Blob::open(bytes);
    if (!blob) return blob.error().value();
    int total = 0;
    for (auto [node, depth] : blob->nodes()) {
        total += depth;
        for (fdt::Property p : node.properties()) total += static_cast<int>(p.size());
        for (fdt::Node child : node.children()) total += child.offset();
        if (auto reg = node.reg()) total += static_cast<int>(reg->size());
        // The loop body is what instantiates the cell iterator, and value_or covers an address for
        // which u64() gives no value.
        if (auto cells = node.reg_cells())
            for (fdt::RegCells e : *cells) total += static_cast<int>(e.address.u64().value_or(0) & 1);
        if (auto list = node.strings("compatible"))
            for (std::string_view s : *list) total += static_cast<int>(s.size());
    }
    for (const fdt::NodeWithPath &n : blob->nodes_with_paths()) total += static_cast<int>(n.path.size());
    for (fdt::Node n : blob->compatible_nodes("simple-bus")) total += n.offset();
    for (fdt::Reservation r : blob->reservations()) total += static_cast<int>(r.size & 1);
    const fdt::Index index = fdt::Index::build(*blob);
    if (index.find("/chosen") || index.by_phandle(1)) ++total;

    fdt::Tree tree = fdt::Tree::from_bytes(bytes).value();
    // Two element types, std::string and std::string_view, in two container types give set_strings
    // separate instantiations. The braced list further down takes yet another form of argument.
    const std::vector<std::string> owned = {"a", "b"};
    const std::array<std::string_view, 2> viewed = {"c", "d"};
    (void)tree.set_strings("/", "owned", owned);
    (void)tree.set_strings("/", "viewed", viewed);
    (void)tree.set_strings("/", "listed", {"e", "f"});
    (void)tree.set_cells("/", "cells", {1u, 2u});
    (void)tree.set_u64("/", "u64", 1);
    if (auto h = tree.handle(tree.blob().root())) total += h->offset();
    total += static_cast<int>(tree.version() + tree.boot_cpu() + tree.free_space());
    auto handle = tree.node("/");
    // The same setters accept a path, as above, or a handle, as here, so both forms are compiled.
    if (handle) (void)tree.set_u32(*handle, "u32", 1);
    const std::span<const std::byte> overlays[] = {bytes};
    auto applied = tree.apply_overlays(overlays);
    if (!applied) total += static_cast<int>(applied.error().index);
    (void)tree.save("/nonexistent/out.dtb");
    const std::filesystem::path files[] = {"/nonexistent/overlay.dtbo"};
    if (auto r = tree.apply_overlay_files(files, fdt::max_read_limit); !r) total += static_cast<int>(r.error().index);
    // read_blob and read_blob_from are templates over the container they return, so a vector of
    // bytes and a string cover two different element types.
    if (auto r = fdt::read_blob<std::vector<std::uint8_t>>("/nonexistent.dtb"); !r) total += static_cast<int>(r.error().limit);
    if (auto r = fdt::read_blob_from<std::string>(0); r) total += static_cast<int>(r->size());
    if (auto f = fdt::BlobFile::open("/nonexistent.dtb"); f) total += static_cast<int>(f->blob().total_size());
    else total += static_cast<int>(f.error().message().size());
    if (auto t = fdt::Tree::load("/nonexistent.dtb", fdt::default_read_limit); t) total += 1;

    fdt::Builder b;
    b.reserve(0, 1);
    {
        // The object returned for the root lives until the end of this block, so it is gone before
        // finish_tree is called. The child uses the other form, where a callback fills in the
        // node.
        auto root = b.node("");
        b.strings("owned", owned).strings("viewed", viewed).cells("c", {1u}).u64("x", 2);
        b.node("child", [](fdt::Builder &c) { c.empty("flag"); });
    }
    auto built = b.finish_tree();
    // Checks that an error code converts to a Result without a cast. value_or then supplies the 0.
    const fdt::Result<int> r = fdt::errc::notfound;
    return total + r.value_or(0) + (built ? 1 : 0);
}
