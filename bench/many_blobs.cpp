// A kernel build's checks run over all of its blobs, most of them small:
// fdt_check_full and the C++ Index build over every shipped corpus blob
// and the synthetic blob 64 times the largest (the peer benchmark's 64x
// blob), blob by blob and the whole corpus in one round. Bytes per second
// and blobs per second come as Google Benchmark's rates; the time per byte
// of each blob, against its size, shows where a fixed cost per call
// outweighs the scan.
//
// Names: check_full/<blob>, index_build/<blob>, and .../corpus for the
// whole corpus in one round (the 64x blob left out). Counters: blob_bytes,
// struct_bytes and nodes of the blob (of all blobs for the corpus round),
// blobs per round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer/tree_copy.h"
#include "support/corpus.h"
#include "tovu_fdt.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

namespace {

struct NamedBlob {
    std::string name;
    testblob::Bytes bytes;
    int nodes = 0;
};

int count_nodes(const testblob::Bytes &b) {
    int nodes = 0, depth = 0;
    for (int n = fdt_next_node(b.data(), -1, &depth); n >= 0; n = fdt_next_node(b.data(), n, &depth)) ++nodes;
    return nodes;
}

// Every corpus blob (the overlay among them), smallest first, then the
// synthetic 64x blob.
std::vector<NamedBlob> make_blobs() {
    std::vector<NamedBlob> out;
    std::vector<std::string> files = testblob::corpus_blobs();
    files.push_back("salvator-panel-aa104xd12.dtbo");
    for (const std::string &f : files) out.push_back({f, testblob::corpus_blob(f)});
    std::sort(out.begin(), out.end(), [](const NamedBlob &a, const NamedBlob &b) { return a.bytes.size() < b.bytes.size(); });
    out.push_back({"synthetic-64x", peerbench::repeated_tree_blob(testblob::largest_corpus_blob(), 64)});
    for (NamedBlob &b : out) {
        if (fdt_check_full(b.bytes.data(), uint32_t(b.bytes.size())) != 0)
            throw std::runtime_error(b.name + " fails fdt_check_full");
        b.nodes = count_nodes(b.bytes);
    }
    return out;
}

const std::vector<NamedBlob> &blobs() {
    static const std::vector<NamedBlob> made = make_blobs();
    return made;
}

// The corpus blobs alone: every blob but the last (synthetic) one.
std::vector<const NamedBlob *> corpus_only() {
    std::vector<const NamedBlob *> out;
    for (size_t i = 0; i + 1 < blobs().size(); ++i) out.push_back(&blobs()[i]);
    return out;
}

void set_counters(benchmark::State &state, const std::vector<const NamedBlob *> &set) {
    double bytes = 0, structure = 0, nodes = 0;
    for (const NamedBlob *b : set) {
        bytes += double(b->bytes.size());
        structure += double(fdt_load_be32(b->bytes.data() + 36));
        nodes += b->nodes;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(int64_t(state.iterations() * set.size()));  // blobs
    state.counters["blob_bytes"] = bytes;
    state.counters["struct_bytes"] = structure;
    state.counters["nodes"] = nodes;
    state.counters["blobs"] = double(set.size());
}

void check_full(benchmark::State &state, const std::vector<const NamedBlob *> &set) {
    for (auto _ : state)
        for (const NamedBlob *b : set) {
            const int err = fdt_check_full(b->bytes.data(), uint32_t(b->bytes.size()));
            if (err) {
                state.SkipWithError(fdt_strerror(err));
                return;
            }
            benchmark::DoNotOptimize(err);
        }
    set_counters(state, set);
}

// Index::build over blobs already opened: the walk with paths and the
// tables, without the check that opening runs (measured above).
void index_build(benchmark::State &state, const std::vector<const NamedBlob *> &set) {
    std::vector<fdt::Blob> opened;
    for (const NamedBlob *b : set) opened.push_back(fdt::Blob::open(fdt::as_bytes_of(b->bytes)).value());
    for (auto _ : state)
        for (size_t i = 0; i < set.size(); ++i) {
            const fdt::Index index = fdt::Index::build(opened[i]);
            if (index.size() != size_t(set[i]->nodes)) {
                state.SkipWithError("the index lost nodes");
                return;
            }
            benchmark::DoNotOptimize(index);
        }
    set_counters(state, set);
}

using Work = void (*)(benchmark::State &, const std::vector<const NamedBlob *> &);

void register_all() {
    const std::pair<const char *, Work> works[] = {{"check_full", check_full}, {"index_build", index_build}};
    for (const auto &[work, fn] : works) {
        for (const NamedBlob &b : blobs()) {
            const std::vector<const NamedBlob *> one{&b};
            benchmark::RegisterBenchmark((std::string(work) + "/" + b.name).c_str(),
                                         [fn = fn, one](benchmark::State &s) { fn(s, one); })
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((std::string(work) + "/corpus").c_str(),
                                     [fn = fn](benchmark::State &s) { fn(s, corpus_only()); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
