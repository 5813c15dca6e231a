// Prints a blob's canonical listing through the C++ API, for the Python
// suite to compare with the same listing made through the binding:
//
//   reservation 0x<address> 0x<size>
//   node <path> depth <depth> phandle <phandle>
//     prop <name> <value as hex>
//
// reservations first, then every node depth-first with its properties in
// blob order. Usage: tovu_py_cxx_listing BLOB...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

namespace {

void print_listing(const fdt::Blob &blob) {
    for (const fdt::Reservation &r : blob.reservations())
        std::printf("reservation 0x%llx 0x%llx\n", static_cast<unsigned long long>(r.address),
                    static_cast<unsigned long long>(r.size));
    for (const fdt::NodeWithPath &n : blob.nodes_with_paths()) {
        std::printf("node %.*s depth %d phandle %u\n", static_cast<int>(n.path.size()), n.path.data(), n.depth,
                    n.node.phandle());
        for (const fdt::Property &p : n.node.properties()) {
            std::printf("  prop %.*s ", static_cast<int>(p.name().size()), p.name().data());
            for (std::byte b : p.bytes()) std::printf("%02x", static_cast<unsigned>(b));
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto blob = fdt::Blob::open(fdt::as_bytes_of(bytes));
        if (!in.is_open() || in.bad() || !blob) {
            std::cerr << argv[i] << ": " << (blob ? "cannot be read" : blob.error().message()) << "\n";
            return 1;
        }
        std::printf("blob %s\n", argv[i]);
        print_listing(*blob);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
