/*
 * Describes small device trees as nested node values and assembles them into blobs for the tests.
 * One tree serves twice: as it is for the sound board, and with extra nodes and properties for the
 * board that the lint must complain about. A simple generator adds repeatable bytes that are no
 * tree.
 */
#include "fixtures.h"

#include "overlay_support.h"

namespace tooltest {
namespace {

using ovtest::cells;
using ovtest::N;
using ovtest::raw;
using ovtest::str;

// lint_board() reaches aliases, soc and __symbols__ by their index here (1, 2 and 3), so new
// children of the root belong at the end. Values with zeros inside need their length spelled out,
// as a plain literal would stop at the first zero: "acme,tiny" and "acme,base" with their zeros
// make 20.
N tiny_tree() {
    return N{"",
             {{"model", str("Tiny board")},
              {"compatible", raw(std::string("acme,tiny\0acme,base\0", 20))},
              {"#address-cells", cells({1})},
              {"#size-cells", cells({1})},
              {"interrupt-parent", cells({1})}},
             {N{"chosen", {{"bootargs", str("console=ttyS0 quiet")}}, {}},
              N{"aliases", {{"serial0", str("/soc/serial@1000")}}, {}},
              N{"soc",
                {{"compatible", str("simple-bus")},
                 {"#address-cells", cells({1})},
                 {"#size-cells", cells({1})},
                 {"ranges", {}}},
                {N{"interrupt-controller@2000",
                   {{"reg", cells({0x2000, 0x100})},
                    {"#interrupt-cells", cells({1})},
                    {"interrupt-controller", {}},
                    {"phandle", cells({1})}},
                   {}},
                 N{"serial@1000",
                   {{"compatible", raw(std::string("acme,uart\0ns16550a\0", 19))},
                    {"reg", cells({0x1000, 0x100})},
                    {"status", str("okay")},
                    {"local-mac-address", raw(std::string("\x00\x11\x22\x33\x44\x55", 6))},
                    {"label", str("say \"hi\"\\\t\n")}},
                   {}}}},
              N{"__symbols__",
                {{"intc", str("/soc/interrupt-controller@2000")}, {"uart0", str("/soc/serial@1000")}},
                {}}}};
}

std::vector<uint8_t> build(const N &root) {
    testblob::Asm a(17);
    a.reservations = {{0x10000000, 0x1000}, {0x20000000, 0x200000}};
    ovtest::emit(a, root);
    a.end();
    return a.build();
}

}  // namespace

std::vector<uint8_t> tiny_board() { return build(tiny_tree()); }

std::vector<uint8_t> lint_board() {
    N root = tiny_tree();
    // The reference stays valid because only soc.kids grows below, not root.kids.
    N &soc = root.kids[2];
    // Three cells do not fill entries of one address and one size cell, and phandle 1 already
    // belongs to the interrupt controller.
    soc.kids.push_back(N{"timer@3000", {{"reg", cells({0x3000, 0x10, 0x4000})}, {"phandle", cells({1})}}, {}});
    // The name says 5000 but reg says 0x5100, and #gpio-cells has two cells.
    soc.kids.push_back(N{"gpio@5000", {{"reg", cells({0x5100, 0x10})}, {"#gpio-cells", cells({2, 0})}}, {}});
    // No node has phandle 9.
    soc.kids.push_back(N{"dma@6000", {{"status", str("broken")}, {"interrupt-parent", cells({9})}}, {}});
    soc.kids.push_back(N{"Bad Name", {{"odd=prop", cells({1})}}, {}});
    // Both this alias and the symbol below point at paths that do not exist.
    root.kids[1].props.push_back({"serial1", str("/soc/serial@9999")});
    root.kids[3].props.push_back({"gone", str("/nowhere")});
    return build(root);
}

std::vector<uint8_t> panel_base() { return ovtest::assemble(ovtest::panel_base()); }

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        // Wraps modulo 2^32. The low bits of such a generator repeat quickly, so the byte comes
        // from bits 16 to 23: seed 1 becomes 1103527590 and gives 198.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

}  // namespace tooltest
