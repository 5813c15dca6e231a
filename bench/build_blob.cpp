// Rebuilding the largest corpus tree with the sequential writer, from a
// list of its nodes and properties read beforehand: bytes of finished
// blob produced per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "support/corpus.h"
#include "support/tree_events.h"

using namespace testblob;

namespace {

int run_once(const auto &call) { return call(); }

void BM_RebuildLargestTree(benchmark::State &state) {
    const Bytes orig = largest_corpus_blob();
    const TreeDump d = dump_tree(orig.data());
    if (d.error) {
        state.SkipWithError("corpus blob does not read");
        return;
    }
    const uint32_t room = uint32_t(orig.size()) * 2 + 4096;
    Bytes buf(room);
    uint32_t produced = 0;
    for (auto _ : state) {
        fdt_create(buf.data(), room);
        const int err = replay(d, [&] { return buf.data(); }, [](const auto &c) { return run_once(c); });
        if (err) {
            state.SkipWithError("rebuild failed");
            return;
        }
        produced = peek32(buf, 4);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * produced);
    state.counters["blob_bytes"] = produced;
}
BENCHMARK(BM_RebuildLargestTree);

}  // namespace
