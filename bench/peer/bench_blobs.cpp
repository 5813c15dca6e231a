/*
 * Makes one blob per scale on the first request and keeps it, together with its node paths and
 * structure size, for later calls. Each blob must pass the full check and then the path walk; a
 * failure in either throws.
 */
#include "bench_blobs.h"

#include <map>
#include <stdexcept>

#include "support/corpus.h"
#include "tovu_fdt.h"

namespace peerbench {

namespace {

// Paths grow one node at a time from the parent's, which the depth
// counter of the walk keeps at hand.
void collect_paths(BenchBlob &b) {
    const void *fdt = b.blob.data();
    std::vector<std::string> stack;  // path of each open node, by depth
    size_t deepest_depth = 0;
    int depth = 0;
    for (int n = fdt_next_node(fdt, -1, &depth); n >= 0; n = fdt_next_node(fdt, n, &depth)) {
        int len = 0;
        const char *name = fdt_get_name(fdt, n, &len);
        if (!name || depth < 1) throw std::runtime_error("bench blob does not walk");
        // Drops the paths of closed nodes, so a sibling takes over the slot at its depth and the
        // parent stays just below it.
        stack.resize(size_t(depth));
        std::string &path = stack.back();
        if (depth == 1) {
            path.assign(1, '/');
        } else {
            // The root's slot holds "/", so its children start from an empty string: "soc" becomes
            // "/soc", not "//soc".
            path = depth == 2 ? std::string() : stack[size_t(depth) - 2];
            path.push_back('/');
            path.append(name, size_t(len));
        }
        b.paths.push_back(stack.back());
        // On equal depth the later node wins.
        if (size_t(depth) >= deepest_depth) {
            deepest_depth = size_t(depth);
            b.deepest = stack.back();
        }
    }
}

BenchBlob make(int scale) {
    BenchBlob b;
    b.scale = scale;
    const Bytes corpus = testblob::largest_corpus_blob();
    b.blob = scale == 1 ? corpus : repeated_tree_blob(corpus, scale);
    if (fdt_check_full(b.blob.data(), uint32_t(b.blob.size())) != 0)
        throw std::runtime_error("bench blob fails fdt_check_full");
    b.struct_bytes = fdt_load_be32(b.blob.data() + 36);
    collect_paths(b);
    return b;
}

}  // namespace

const BenchBlob &bench_blob(int scale) {
    // Adding a scale to the map does not move the others, so references returned earlier stay
    // valid.
    static std::map<int, BenchBlob> made;
    auto it = made.find(scale);
    if (it == made.end()) it = made.emplace(scale, make(scale)).first;
    return it->second;
}

}  // namespace peerbench
