// The tree as devicetree source text: "/dts-v1/;", the /memreserve/
// lines, then the nodes nested with their properties, labels taken from
// /__symbols__. The same tree always gives the same text.
#pragma once

#include <ostream>

#include "tree_model.h"

namespace tovu::tool {

// The whole blob as a source file.
void print_source(const Tree &tree, std::ostream &out);
// The node at index n and everything below it.
void print_subtree(const Tree &tree, int n, std::ostream &out);
// One property as a source line without indentation: "name = value;".
std::string property_line(const Property &p);

}  // namespace tovu::tool
