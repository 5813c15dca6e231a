// Applies the panel overlay to a base carrying the labels it refers to
// ("backlight", "lvds0"), built here, and prints what the overlay added.
#include <iostream>

#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

// Each lambda fills the node it is passed to, so the nesting of the calls is the nesting of the
// tree. The phandles 5, 6 and 7 are plain numbers chosen here and must stay distinct, because
// by_phandle in main goes from such a number back to one node.
fdt::Tree salvator_base() {
    fdt::Builder b;
    b.node("", [](fdt::Builder &root) {
        root.string("model", "salvator base");
        root.node("backlight", [](fdt::Builder &n) { n.string("compatible", "pwm-backlight").u32("phandle", 5); });
        root.node("soc", [](fdt::Builder &soc) {
            soc.node("lvds@feb90000", [](fdt::Builder &lvds) {
                lvds.string("status", "disabled").u32("phandle", 6);
                lvds.node("ports", [](fdt::Builder &ports) {
                    ports.node("port@0", [](fdt::Builder &p) {
                        p.node("endpoint", [](fdt::Builder &e) { e.u32("phandle", 7); });
                    });
                    ports.node("port@1", [](fdt::Builder &p) { p.u32("reg", 1); });
                });
            });
        });
        root.node("__symbols__", [](fdt::Builder &s) {
            // Each property maps a label to the full path of its node, which is how an overlay's
            // reference finds its target. The paths repeat the node names used above, so renaming
            // a node means changing its path here too.
            s.string("backlight", "/backlight").string("lvds0", "/soc/lvds@feb90000");
        });
    });
    return b.finish_tree().value();
}

int main(int argc, char **argv) try {
    if (argc != 2) {
        std::cerr << "usage: cxx_apply_overlay OVERLAY.dtbo\n";
        return 2;
    }
    const fdt::Tree overlay = fdt::Tree::load(argv[1]).value();
    fdt::Tree base = salvator_base();
    if (auto applied = base.apply_overlay(overlay.packed_bytes()); !applied) {
        std::cerr << "cxx_apply_overlay: " << applied.error().message() << "\n";
        return 1;
    }
    // Taken only after the overlay is in, because the base built above has no /panel to find.
    const fdt::Blob blob = base.blob();
    const fdt::Node panel = blob.find("/panel").value();
    std::cout << "panel: " << panel.strings("compatible").value().to_vector().front() << ", "
              << panel.u32("width-mm").value() << "x" << panel.u32("height-mm").value() << " mm\n";
    // The panel stores its backlight as a phandle, not a path; a cell holding 5 leads to
    // /backlight.
    std::cout << "backlight: " << blob.by_phandle(panel.u32("backlight").value()).value().path().value() << "\n";
    // The base sets this to "disabled", so another value printed here came from the overlay.
    std::cout << "lvds status: " << blob.find("/soc/lvds@feb90000").value().string("status").value() << "\n";
    return 0;
} catch (const std::system_error &e) {
    std::cerr << "cxx_apply_overlay: " << e.what() << "\n";
    return 1;
}
