// The read side on the largest corpus blob (argument 0) and on a synthetic
// blob 16 times its size (argument 1): every figure is bytes of structure
// per second. A minimal unchecked tag walk over the same bytes is the
// floor that the library's checked walks are measured against.
//
// The whole-tree figures count the structure block once per pass. The
// per-node figures (fdt_path_offset, fdt_get_path) count, for every node
// looked up, the structure bytes in front of it, which is what a lookup
// from the root has to pass; on the synthetic blob they take every 16th
// node, since a lookup of every node there would cost hours per run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "floor_walk.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

constexpr int kCopies = 16;

// kCopies copies of the root's contents, each under a child of a new root
// named "copy@N", with the original strings block: every path stays
// unique and every name offset stays valid.
Bytes synthetic_blob(const Bytes &orig) {
    const void *f = orig.data();
    const uint8_t *st = orig.data() + fdt_load_be32(orig.data() + 8);
    int behind_name = 0;
    fdt_next_tag(f, 0, &behind_name);
    const int root_end = fdt_node_end_offset_(f, 0);  // behind the root's FDT_END_NODE
    Asm a;
    a.strings.assign(reinterpret_cast<const char *>(orig.data() + fdt_load_be32(orig.data() + 12)),
                     fdt_load_be32(orig.data() + 32));
    a.begin("");
    for (int i = 0; i < kCopies; ++i) {
        a.begin("copy@" + std::to_string(i));
        a.structure.insert(a.structure.end(), st + behind_name, st + root_end - 4);
        a.end_node();
    }
    a.end_node().end();
    return a.build();
}

struct Blobs {
    Bytes blob[2];
    std::vector<int> nodes[2];        // every node, in document order
    std::vector<int> sampled[2];      // the nodes the per-node figures take
    std::vector<std::string> paths[2];
    std::vector<std::string> compatibles[2];  // every distinct "compatible" string

    Blobs() {
        blob[0] = largest_corpus_blob();
        blob[1] = synthetic_blob(blob[0]);
        for (int k = 0; k < 2; ++k) {
            const void *f = blob[k].data();
            std::set<std::string> seen;
            for (int n = fdt_next_node(f, -1, nullptr); n >= 0; n = fdt_next_node(f, n, nullptr)) {
                nodes[k].push_back(n);
                int len = 0;
                const char *list = static_cast<const char *>(fdt_getprop(f, n, "compatible", &len));
                for (int at = 0; list && at < len; at += int(strlen(list + at)) + 1)
                    if (seen.insert(list + at).second) compatibles[k].push_back(list + at);
            }
            const size_t step = k == 0 ? 1 : kCopies;
            for (size_t i = 0; i < nodes[k].size(); i += step) {
                sampled[k].push_back(nodes[k][i]);
                char buf[1024];
                fdt_get_path(f, nodes[k][i], buf, sizeof(buf));
                paths[k].push_back(buf);
            }
        }
    }
    const void *fdt(int k) const { return blob[k].data(); }
    int64_t struct_size(int k) const { return fdt_load_be32(blob[k].data() + 36); }
    bool sound(int k) const { return fdt_check_full(fdt(k), uint32_t(blob[k].size())) == 0; }
    // Structure bytes in front of the sampled nodes.
    int64_t sampled_bytes(int k) const {
        int64_t n = 0;
        for (int off : sampled[k]) n += off + 4;
        return n;
    }
};

const Blobs &blobs() {
    static const Blobs b;
    return b;
}

void report(benchmark::State &state, int64_t bytes_per_iteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes_per_iteration);
    state.counters["struct_bytes"] = double(blobs().struct_size(int(state.range(0))));
}

bool ready(benchmark::State &state) {
    if (blobs().sound(int(state.range(0)))) return true;
    state.SkipWithError("blob does not pass fdt_check_full");
    return false;
}

using benchfloor::unchecked_node_walk;

void BM_UncheckedTagWalkFloor(benchmark::State &state) {
    const int k = int(state.range(0));
    const uint8_t *st = blobs().blob[k].data() + fdt_load_be32(blobs().blob[k].data() + 8);
    for (auto _ : state) benchmark::DoNotOptimize(unchecked_node_walk(st));
    report(state, blobs().struct_size(k));
}

void BM_NextTagWalk(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    for (auto _ : state) {
        int nodes = 0, off = 0, next = 0;
        for (uint32_t tag; (tag = fdt_next_tag(f, off, &next)) != FDT_END; off = next)
            nodes += tag == FDT_BEGIN_NODE;
        benchmark::DoNotOptimize(nodes);
    }
    report(state, blobs().struct_size(k));
}

void BM_NextNodeWalk(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    for (auto _ : state) {
        int nodes = 0, depth = 0;
        for (int n = fdt_next_node(f, -1, &depth); n >= 0; n = fdt_next_node(f, n, &depth)) ++nodes;
        benchmark::DoNotOptimize(nodes);
    }
    report(state, blobs().struct_size(k));
}

void BM_CheckFull(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    const uint32_t size = uint32_t(blobs().blob[k].size());
    for (auto _ : state) benchmark::DoNotOptimize(fdt_check_full(f, size));
    report(state, blobs().struct_size(k));
}

void BM_MaxPhandle(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    for (auto _ : state) benchmark::DoNotOptimize(fdt_get_max_phandle(f));
    report(state, blobs().struct_size(k));
}

void BM_NodeByMissingPhandle(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    const uint32_t absent = fdt_get_max_phandle(f) + 1;  // every node is examined
    for (auto _ : state) benchmark::DoNotOptimize(fdt_node_offset_by_phandle(f, absent));
    report(state, blobs().struct_size(k));
}

// Every holder of every "compatible" string: one pass of the tree per string.
void BM_ByCompatibleEveryString(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    const auto &strings = blobs().compatibles[k];
    for (auto _ : state) {
        int found = 0;
        for (const std::string &s : strings)
            for (int n = fdt_node_offset_by_compatible(f, -1, s.c_str()); n >= 0;
                 n = fdt_node_offset_by_compatible(f, n, s.c_str()))
                ++found;
        benchmark::DoNotOptimize(found);
    }
    report(state, blobs().struct_size(k) * int64_t(strings.size()));
    state.counters["strings"] = double(strings.size());
}

void BM_PathOffsetEveryNode(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    const auto &paths = blobs().paths[k];
    for (auto _ : state)
        for (const std::string &p : paths) benchmark::DoNotOptimize(fdt_path_offset(f, p.c_str()));
    report(state, blobs().sampled_bytes(k));
    state.counters["nodes"] = double(paths.size());
}

void BM_GetPathEveryNode(benchmark::State &state) {
    if (!ready(state)) return;
    const int k = int(state.range(0));
    const void *f = blobs().fdt(k);
    char buf[1024];
    for (auto _ : state)
        for (int n : blobs().sampled[k]) benchmark::DoNotOptimize(fdt_get_path(f, n, buf, sizeof(buf)));
    report(state, blobs().sampled_bytes(k));
    state.counters["nodes"] = double(blobs().sampled[k].size());
}

#define READ_BENCH(fn) BENCHMARK(fn)->ArgName("x16")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)
READ_BENCH(BM_UncheckedTagWalkFloor);
READ_BENCH(BM_NextTagWalk);
READ_BENCH(BM_NextNodeWalk);
READ_BENCH(BM_CheckFull);
READ_BENCH(BM_MaxPhandle);
READ_BENCH(BM_NodeByMissingPhandle);
READ_BENCH(BM_ByCompatibleEveryString);
READ_BENCH(BM_PathOffsetEveryNode);
READ_BENCH(BM_GetPathEveryNode);

}  // namespace
