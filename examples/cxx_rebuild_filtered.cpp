// Writes a blob anew without its disabled nodes, and "linux,phandle"
// renamed, then prints what is left.
#include <iostream>
#include <string>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

// The function-level try covers the whole body, so a std::system_error thrown at any step ends in
// the handler below with status 1; wrong usage returns 2.
int main(int argc, char **argv) try {
    if (argc != 3) {
        std::cerr << "usage: cxx_rebuild_filtered IN.dtb OUT.dtb\n";
        return 2;
    }
    const fdt::Tree tree = fdt::Tree::load(argv[1]).value();
    const fdt::RebuildFilter filter{
        .node = [](std::string_view, const fdt::Node &n) {
            // The tests short-circuit: a node with no status, or one whose value does not read as
            // a string, is kept. Only the exact text "disabled" drops a node, so "fail" stays.
            const auto status = n.property("status");
            const bool disabled = status && status->as_string() && *status->as_string() == "disabled";
            return disabled ? fdt::RebuildAction::drop() : fdt::RebuildAction::keep();
        },
        .property = [](std::string_view, const fdt::Property &p) {
            return p.name() == "linux,phandle" ? fdt::RebuildAction::rename("linux,phandle-old")
                                               : fdt::RebuildAction::keep();
        }};
    const fdt::Tree kept = fdt::rebuild(tree, filter).value();
    // Saving precedes the counts, so an exception here leaves them unprinted.
    kept.save(argv[2]).value();

    // Counts by walking the range to its end.
    auto count = [](const fdt::Blob &blob) {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto &node : blob.nodes()) ++n;
        return n;
    };
    std::cout << "nodes: " << count(tree.blob()) << " before, " << count(kept.blob()) << " after\n";
    return 0;
} catch (const std::system_error &e) {
    std::cerr << "cxx_rebuild_filtered: " << e.what() << "\n";
    return 1;
}
