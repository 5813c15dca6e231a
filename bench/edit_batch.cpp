// The resizing editor on the largest corpus blob, opened with free space:
// a batch of typical edits (set 100 properties on nodes spread over the
// tree, add 50 nodes, delete them again), and opening plus packing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace testblob;

namespace {

constexpr int kProps = 100, kNodes = 50;

// Paths of kProps nodes spread evenly over the tree.
std::vector<std::string> spread_paths(const void *fdt) {
    std::vector<int> nodes;
    for (int n = 0; n >= 0; n = fdt_next_node(fdt, n, nullptr)) nodes.push_back(n);
    std::vector<std::string> paths;
    char buf[512];
    for (int i = 0; i < kProps; ++i) {
        const int n = nodes[size_t(i) * nodes.size() / kProps];
        if (fdt_get_path(fdt, n, buf, sizeof buf) == 0) paths.push_back(buf);
    }
    return paths;
}

// One batch; 0 or the first error.
int run_batch(void *fdt, const std::vector<std::string> &paths, const std::vector<std::string> &names) {
    for (const std::string &p : paths) {
        // "status" exists on many nodes (a replacement) and not on others
        // (an insertion at the node's front).
        const int r = fdt_setprop(fdt, fdt_path_offset(fdt, p.c_str()), "status", "disabled", 9);
        if (r) return r;
    }
    for (const std::string &n : names) {
        const int r = fdt_add_subnode(fdt, 0, n.c_str());
        if (r < 0) return r;
    }
    for (const std::string &n : names) {
        const int r = fdt_del_node(fdt, fdt_path_offset(fdt, ("/" + n).c_str()));
        if (r) return r;
    }
    return 0;
}

void BM_EditBatchOnLargestBlob(benchmark::State &state) {
    const Bytes orig = largest_corpus_blob();
    Bytes pristine(orig.size() + 65536);
    if (fdt_open_into(orig.data(), pristine.data(), int(pristine.size()))) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<std::string> paths = spread_paths(pristine.data());
    std::vector<std::string> names;
    for (int i = 0; i < kNodes; ++i) names.push_back("tovu-bench@" + std::to_string(i));
    Bytes work = pristine;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), pristine.data(), pristine.size());
        state.ResumeTiming();
        if (run_batch(work.data(), paths, names)) {
            state.SkipWithError("edit failed");
            return;
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kProps + 2 * kNodes));
    state.counters["blob_bytes"] = double(orig.size());
}
BENCHMARK(BM_EditBatchOnLargestBlob)->Unit(benchmark::kMillisecond);

void BM_OpenIntoThenPack(benchmark::State &state) {
    const Bytes orig = largest_corpus_blob();
    Bytes buf(orig.size() + 65536);
    for (auto _ : state) {
        if (fdt_open_into(orig.data(), buf.data(), int(buf.size())) || fdt_pack(buf.data())) {
            state.SkipWithError("open or pack failed");
            return;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(orig.size()));
}
BENCHMARK(BM_OpenIntoThenPack);

}  // namespace
