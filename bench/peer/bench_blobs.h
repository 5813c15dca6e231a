// The blobs the peer benchmark measures: the largest corpus blob (1x) and
// synthetic blobs 8 and 64 times its size made from it with the
// sequential writer, each with the facts the benchmarks need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree_copy.h"

namespace peerbench {

struct BenchBlob {
    int scale = 1;  // copies of the corpus tree
    Bytes blob;
    std::vector<std::string> paths;  // every node's path, in document order
    std::string deepest;             // the last node of the greatest depth
    uint32_t struct_bytes = 0;       // size of the structure block
};

inline constexpr int kScales[] = {1, 8, 64};

// Built on first use and kept for the program's run.
const BenchBlob &bench_blob(int scale);

}  // namespace peerbench
