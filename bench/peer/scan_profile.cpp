// The scans of the peer benchmark without the benchmark harness, for
// instruction-count profiles (valgrind --tool=callgrind): each run is
// the same work on the same blob, so the counts repeat exactly.
//   scan_profile walk|check_full|floor [SCALE [ROUNDS]]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_blobs.h"
#include "floor_walk.h"
#include "tovu_fdt.h"

namespace {

int walk(const uint8_t *blob, size_t) {
    int nodes = 0, depth = 0;
    for (int n = fdt_next_node(blob, -1, &depth); n >= 0; n = fdt_next_node(blob, n, &depth)) ++nodes;
    return nodes;
}

int check_full(const uint8_t *blob, size_t size) { return fdt_check_full(blob, uint32_t(size)); }

int floor(const uint8_t *blob, size_t) {
    return benchfloor::unchecked_node_walk(blob + fdt_load_be32(blob + 8));
}

}  // namespace

int main(int argc, char **argv) {
    int (*scan)(const uint8_t *, size_t) = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "walk") == 0) scan = walk;
    else if (argc > 1 && std::strcmp(argv[1], "check_full") == 0) scan = check_full;
    else if (argc > 1 && std::strcmp(argv[1], "floor") == 0) scan = floor;
    if (!scan) {
        std::fprintf(stderr, "usage: scan_profile walk|check_full|floor [SCALE [ROUNDS]]\n");
        return 2;
    }
    const int scale = argc > 2 ? std::atoi(argv[2]) : 1;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 100;
    const peerbench::BenchBlob &b = peerbench::bench_blob(scale);
    long sum = 0;
    for (int i = 0; i < rounds; ++i) sum += scan(b.blob.data(), b.blob.size());
    std::printf("%s %dx, %d rounds: %ld\n", argv[1], scale, rounds, sum);
    return 0;
}
