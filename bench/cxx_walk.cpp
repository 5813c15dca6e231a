// The C++ views against the C interface they are built on, on the largest
// corpus blob: a walk over every node and property, the path of every
// node, and a lookup of every path (fdt_path_offset each, against an
// Index built in one walk). The lookups also run on blobs holding 1 to 16
// copies of the corpus tree, to show how each grows with the blob.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

namespace {

const std::vector<uint8_t> &largest() {
    static const std::vector<uint8_t> blob = testblob::largest_corpus_blob();
    return blob;
}

// Copies a node's properties and children into the builder.
void copy_contents(fdt::Builder &b, const fdt::Node &n) {
    for (fdt::Property p : n.properties()) b.bytes(p.name(), p.bytes());
    for (fdt::Node c : n.children()) b.node(c.name(), [&](fdt::Builder &inner) { copy_contents(inner, c); });
}

// A blob with `copies` copies of the corpus tree, each under "/copy@N".
const std::vector<std::byte> &replicated(int copies) {
    static std::map<int, std::vector<std::byte>> made;
    auto &bytes = made[copies];
    if (bytes.empty()) {
        const fdt::Blob source = fdt::Blob::open(fdt::as_bytes_of(largest())).value();
        fdt::Builder b;
        b.node("", [&](fdt::Builder &root) {
            for (int i = 0; i < copies; ++i)
                root.node("copy@" + std::to_string(i), [&](fdt::Builder &c) { copy_contents(c, source.root()); });
        });
        bytes = b.finish_bytes().value();
    }
    return bytes;
}

std::vector<std::string> every_path(const fdt::Blob &blob) {
    std::vector<std::string> out;
    for (const auto &n : blob.nodes_with_paths()) out.emplace_back(n.path);
    return out;
}

// ---- Every node and property ----------------------------------------------------

void BM_WalkC(benchmark::State &state) {
    const void *f = largest().data();
    for (auto _ : state) {
        size_t sum = 0;
        int depth = 0;
        for (int n = fdt_next_node(f, -1, &depth); n >= 0 && depth > 0; n = fdt_next_node(f, n, &depth)) {
            int len = 0;
            fdt_get_name(f, n, &len);
            sum += static_cast<size_t>(len + depth);
            for (int p = fdt_first_property_offset(f, n); p >= 0; p = fdt_next_property_offset(f, p)) {
                const char *name = nullptr;
                if (fdt_getprop_by_offset(f, p, &name, &len)) sum += std::strlen(name) + static_cast<size_t>(len);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largest().size()));
}
BENCHMARK(BM_WalkC);

void BM_WalkCxx(benchmark::State &state) {
    const fdt::Blob blob = fdt::Blob::unchecked(largest().data());
    for (auto _ : state) {
        size_t sum = 0;
        for (auto [node, depth] : blob.nodes()) {
            sum += node.name().size() + static_cast<size_t>(depth);
            for (fdt::Property p : node.properties()) sum += p.name().size() + p.size();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(largest().size()));
}
BENCHMARK(BM_WalkCxx);

// ---- The path of every node -----------------------------------------------------

void BM_PathsByGetPathC(benchmark::State &state) {
    const void *f = largest().data();
    char buf[1024];
    size_t nodes = 0;
    for (auto _ : state) {
        size_t sum = 0;
        nodes = 0;
        for (int n = fdt_next_node(f, -1, nullptr); n >= 0; n = fdt_next_node(f, n, nullptr), ++nodes)
            if (fdt_get_path(f, n, buf, sizeof buf) == 0) sum += std::strlen(buf);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}
BENCHMARK(BM_PathsByGetPathC)->Unit(benchmark::kMicrosecond);

void BM_PathsCarriedCxx(benchmark::State &state) {
    const fdt::Blob blob = fdt::Blob::unchecked(largest().data());
    size_t nodes = 0;
    for (auto _ : state) {
        size_t sum = 0;
        nodes = 0;
        for (const fdt::NodeWithPath &n : blob.nodes_with_paths()) {
            sum += n.path.size();
            ++nodes;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}
BENCHMARK(BM_PathsCarriedCxx)->Unit(benchmark::kMicrosecond);

// ---- A lookup of every path (argument: copies of the corpus tree) ----------------

void BM_LookupEveryPathC(benchmark::State &state) {
    const auto &bytes = replicated(static_cast<int>(state.range(0)));
    const fdt::Blob blob = fdt::Blob::unchecked(bytes.data());
    const std::vector<std::string> paths = every_path(blob);
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &p : paths) sum += fdt_path_offset(blob.data(), p.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    state.counters["nodes"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_LookupEveryPathC)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The index is built inside the timed loop: one walk plus every lookup.
void BM_LookupEveryPathIndex(benchmark::State &state) {
    const auto &bytes = replicated(static_cast<int>(state.range(0)));
    const fdt::Blob blob = fdt::Blob::unchecked(bytes.data());
    const std::vector<std::string> paths = every_path(blob);
    for (auto _ : state) {
        const fdt::Index index = fdt::Index::build(blob);
        int sum = 0;
        for (const std::string &p : paths) sum += index.find(p)->offset();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    state.counters["nodes"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_LookupEveryPathIndex)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
