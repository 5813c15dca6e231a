// The passes that finish the source tree: references resolved, nodes
// marked /omit-if-no-ref/ dropped when nothing names them, phandles
// assigned, values patched, the overlay and symbol nodes written, and the
// nodes put in document order.
#pragma once

#include <vector>

#include "diagnostics.h"
#include "source_tree.h"

namespace tovu::dts::detail {

struct ResolveOptions {
    bool plugin = false;   // /plugin/: references to labels not defined become /__fixups__
    bool symbols = false;  // -@: /__symbols__ and a phandle for every labelled node
};

// A reference in a value and the node it names.
struct ResolvedReference {
    int holder = -1;           // the node whose property holds it
    std::size_t property = 0;  // index in the holder's properties
    std::size_t reference = 0; // index in the property's references
    int target = -1;           // -1: a label the overlay leaves to the base
};

// Runs every pass; errors are reported, and the tree is then incomplete.
void resolve(SourceTree &source, Reporter &report, const ResolveOptions &options);

// The nodes reachable from the root, in document order.
std::vector<int> document_order(const Tree &tree);

// /__symbols__, /__fixups__ and /__local_fixups__ (bookkeeping.cpp).
void add_symbols(SourceTree &source, const std::vector<int> &order);
void add_fixups(SourceTree &source, const std::vector<ResolvedReference> &refs);

}  // namespace tovu::dts::detail
