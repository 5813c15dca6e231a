// The tree as devicetree source text: "/dts-v1/;", the /memreserve/
// lines, then the nodes nested with their properties, labels taken from
// /__symbols__. The same tree always gives the same text.
#pragma once

#include <ostream>

#include "tree_model.h"

namespace tovu::tool {

struct PrintOptions {
    // The phandles in reference properties (clocks, interrupt-parent, ...)
    // as &label, or &{/path} when the target has no label, as source
    // writes them; values that do not read as references stay numbers.
    bool refs = false;
};

// The whole blob as a source file.
void print_source(const Tree &tree, std::ostream &out, const PrintOptions &options = {});
// The node at index n and everything below it; the whole file for the root.
void print_subtree(const Tree &tree, int n, std::ostream &out, const PrintOptions &options = {});
// One property as a source line without indentation: "name = value;".
std::string property_line(const Property &p);

}  // namespace tovu::tool
