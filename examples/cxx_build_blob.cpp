// Builds a small blob from scratch, saves it and prints it back.
#include <iostream>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

int main(int argc, char **argv) try {
    if (argc != 2) {
        std::cerr << "usage: cxx_build_blob OUT.dtb\n";
        return 2;
    }
    fdt::Builder b;
    // The range ends at 0x8f100000, inside the memory node's 0x80000000 to 0x90000000.
    b.reserve(0x8f000000u, 0x100000u);
    b.node("", [](fdt::Builder &root) {
        root.string("model", "Acme Widget").strings("compatible", {"acme,widget", "acme,soc"});
        // These counts fix the layout of "reg" in the root's children: one address cell, then one
        // size cell. With 2 and 2, each child's pair would need four cells.
        root.u32("#address-cells", 1).u32("#size-cells", 1);
        root.node("chosen", [](fdt::Builder &n) { n.string("bootargs", "console=ttyS0,115200"); });
        root.node("memory@80000000", [](fdt::Builder &n) {
            n.string("device_type", "memory").cells("reg", {0x80000000u, 0x10000000u});
        });
        root.node("serial@10000000", [](fdt::Builder &n) {
            n.string("compatible", "ns16550a").cells("reg", {0x10000000u, 0x100u}).string("status", "okay");
        });
    });
    // The save has to be complete before the load below opens the same path.
    b.finish_tree().value().save(argv[1]).value();

    // Printing starts from the saved file, not from the builder's result, so the listing shows
    // what a later reader of the file gets.
    const fdt::Tree back = fdt::Tree::load(argv[1]).value();
    for (const fdt::NodeWithPath &n : back.blob().nodes_with_paths()) {
        std::cout << n.path << "\n";
        for (fdt::Property p : n.node.properties()) std::cout << "  " << p.name() << " (" << p.size() << " bytes)\n";
    }
    for (fdt::Reservation r : back.blob().reservations())
        std::cout << "reserved: 0x" << std::hex << r.address << " size 0x" << r.size << std::dec << "\n";
    return 0;
} catch (const std::system_error &e) {
    std::cerr << "cxx_build_blob: " << e.what() << "\n";
    return 1;
}
