// Appends to /chosen's "bootargs", adds /reserved-memory/foo@80000000 with a
// "reg" in the cell sizes of its parent, saves the blob and reads it back.
#include <iostream>
#include <vector>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

// "reg" for one (address, size) pair in the given cell counts.
std::vector<std::uint32_t> reg_cells(std::uint64_t address, std::uint64_t size, int address_cells, int size_cells) {
    std::vector<std::uint32_t> cells;
    // The highest cell goes first, as "reg" requires. With two address cells, 0x80000000 becomes 0
    // and then 0x80000000; with one, only the low 32 bits are pushed.
    for (int i = address_cells - 1; i >= 0; --i) cells.push_back(static_cast<std::uint32_t>(address >> (32 * i)));
    for (int i = size_cells - 1; i >= 0; --i) cells.push_back(static_cast<std::uint32_t>(size >> (32 * i)));
    return cells;
}

int main(int argc, char **argv) try {
    if (argc != 3) {
        std::cerr << "usage: cxx_edit_chosen IN.dtb OUT.dtb\n";
        return 2;
    }
    fdt::Tree tree = fdt::Tree::load(argv[1]).value();

    // The text is copied into a string of its own, so it can grow here and does not depend on the
    // blob that set_string then edits.
    std::string bootargs(tree.blob().find("/chosen").value().string("bootargs").value_or(""));
    // The space is added only between two parts: "quiet" becomes "quiet loglevel=8 earlycon",
    // while an empty value gets no leading space.
    bootargs += bootargs.empty() ? "" : " ";
    bootargs += "loglevel=8 earlycon";
    if (!tree.blob().find("/chosen")) tree.add_node("/chosen").value();
    tree.set_string("/chosen", "bootargs", bootargs).value();

    if (!tree.blob().find("/reserved-memory")) {
        const fdt::Node root = tree.blob().root();
        // Both counts are taken as plain numbers before add_node changes the tree that root was
        // obtained from.
        const std::uint32_t ac = static_cast<std::uint32_t>(root.address_cells().value());
        const std::uint32_t sc = static_cast<std::uint32_t>(root.size_cells().value());
        tree.add_node("/reserved-memory").value();
        tree.set_u32("/reserved-memory", "#address-cells", ac).value();
        tree.set_u32("/reserved-memory", "#size-cells", sc).value();
        // An empty "ranges" says that child addresses equal the parent's, so foo's "reg" is a real
        // memory address.
        tree.set_empty("/reserved-memory", "ranges").value();
    }
    // Looked up after the branch, so it is found whether the node was in the input or has just
    // been added. An existing node keeps its own cell counts, which may differ from the root's;
    // "reg" must follow these.
    const fdt::Node parent = tree.blob().find("/reserved-memory").value();
    const auto reg = reg_cells(0x80000000u, 0x100000u, parent.address_cells().value(), parent.size_cells().value());
    tree.add_node("/reserved-memory/foo@80000000").value();
    // With counts 2 and 2 the cells are 0, 0x80000000, 0, 0x100000; with 1 and 1 they are
    // 0x80000000, 0x100000.
    tree.set_cells("/reserved-memory/foo@80000000", "reg", reg).value();
    tree.set_empty("/reserved-memory/foo@80000000", "no-map").value();
    tree.save(argv[2]).value();

    const fdt::Tree back = fdt::Tree::load(argv[2]).value();
    std::cout << "bootargs: " << back.blob().find("/chosen").value().string("bootargs").value() << "\n";
    for (fdt::RegEntry r : back.blob().find("/reserved-memory/foo@80000000").value().reg().value())
        std::cout << "foo: 0x" << std::hex << r.address << " size 0x" << r.size << std::dec << "\n";
    return 0;
} catch (const std::system_error &e) {
    std::cerr << "cxx_edit_chosen: " << e.what() << "\n";
    return 1;
}
