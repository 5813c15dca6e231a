// Facts about a blob's tree taken from a raw tag walk with a test-side
// stack, independent of the library's node walk and lookups: the oracle
// for the corpus properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testblob {

struct NodeFact {
    int offset;
    int depth;   // root 0
    int parent;  // -1 for the root
    std::string name;
    std::string path;
    std::vector<int> ancestors;  // offsets at depth 0 .. depth (the node itself last)
};

// Every node of a well-formed blob in document order.
std::vector<NodeFact> tree_facts(const void *fdt);

}  // namespace testblob
