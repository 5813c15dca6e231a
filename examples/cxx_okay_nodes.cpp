// Prints the root's "model" and "compatible", then the path of every node
// whose "status" is "okay".
#include <iostream>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

int main(int argc, char **argv) try {
    if (argc != 2) {
        std::cerr << "usage: cxx_okay_nodes BLOB\n";
        return 2;
    }
    const fdt::Tree tree = fdt::Tree::load(argv[1]).value();  // checked in full on loading
    const fdt::Blob blob = tree.blob();

    std::cout << "model: " << blob.root().string("model").value_or("(none)") << "\n";
    for (std::string_view c : blob.root().strings("compatible").value()) std::cout << "compatible: " << c << "\n";
    for (const fdt::NodeWithPath &n : blob.nodes_with_paths())
        if (n.node.string("status").value_or("") == "okay") std::cout << "okay: " << n.path << "\n";
    return 0;
} catch (const std::system_error &e) {
    std::cerr << "cxx_okay_nodes: " << e.what() << "\n";
    return 1;
}
