// Rebuilding the largest corpus tree with the sequential writer, from a
// list of its nodes and properties read beforehand, at its own size and
// at 8 and 64 times it (the root's contents repeated under "copy@N"
// nodes, so that the names to share stay the same): bytes of finished
// blob produced per second; and the same trees rebuilt through the C++
// interface, with and without a filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "support/corpus.h"
#include "support/tree_events.h"
#include "tovu_fdt.hpp"

using namespace testblob;

namespace {

int run_once(const auto &call) { return call(); }

// The dump with the root's contents repeated copies times, each under a
// child of the root; one copy is the dump itself.
TreeDump repeated(const TreeDump &d, int copies) {
    if (copies == 1) return d;
    TreeDump r;
    r.reservations = d.reservations;
    r.events.push_back(d.events.front());  // the root
    const auto inner_begin = d.events.begin() + 1, inner_end = d.events.end() - 1;
    for (int i = 0; i < copies; ++i) {
        r.events.push_back({TreeEvent::kBegin, "copy@" + std::to_string(i), {}});
        r.events.insert(r.events.end(), inner_begin, inner_end);
        r.events.push_back({TreeEvent::kEnd, {}, {}});
    }
    r.events.push_back(d.events.back());
    return r;
}

void BM_RebuildLargestTree(benchmark::State &state) {
    const Bytes orig = largest_corpus_blob();
    const TreeDump one = dump_tree(orig.data());
    if (one.error) {
        state.SkipWithError("corpus blob does not read");
        return;
    }
    const TreeDump d = repeated(one, int(state.range(0)));
    const uint32_t room = uint32_t(orig.size()) * 2 * uint32_t(state.range(0)) + 4096;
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
BENCHMARK(BM_RebuildLargestTree)->ArgName("copies")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

// The same trees rebuilt through the C++ interface's rebuild(), without a
// filter and with filters that call back for every node and property:
// a filter that keeps everything, and one that leaves out every disabled
// node and renames "status" (bytes of the source per second).
namespace {

enum class RebuildKind { plain, keep_all, drop_and_rename };

void BM_CxxRebuild(benchmark::State &state, RebuildKind kind) {
    const Bytes orig = largest_corpus_blob();
    const TreeDump one = dump_tree(orig.data());
    const TreeDump d = repeated(one, int(state.range(0)));
    Bytes source(uint32_t(orig.size()) * 2 * uint32_t(state.range(0)) + 4096);
    fdt_create(source.data(), uint32_t(source.size()));
    if (one.error || replay(d, [&] { return source.data(); }, [](const auto &c) { return run_once(c); })) {
        state.SkipWithError("corpus blob does not read");
        return;
    }
    const auto blob = tovu::fdt::Blob::open(source.data(), source.size());
    if (!blob) {
        state.SkipWithError("source blob does not check");
        return;
    }
    using tovu::fdt::RebuildAction;
    tovu::fdt::RebuildFilter filter;
    if (kind != RebuildKind::plain) {
        filter.node = [kind](std::string_view, const tovu::fdt::Node &n) {
            if (kind == RebuildKind::drop_and_rename) {
                const auto status = n.property("status");
                if (status && status->bytes().size() == 9 &&
                    std::memcmp(status->bytes().data(), "disabled", 9) == 0)
                    return RebuildAction::drop();
            }
            return RebuildAction::keep();
        };
        filter.property = [kind](std::string_view, const tovu::fdt::Property &p) {
            return kind == RebuildKind::drop_and_rename && p.name() == "status" ? RebuildAction::rename("state")
                                                                                : RebuildAction::keep();
        };
    }
    for (auto _ : state) {
        auto bytes = tovu::fdt::rebuild_bytes(*blob, filter);
        if (!bytes) {
            state.SkipWithError("rebuild failed");
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob->total_size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_CxxRebuild, plain, RebuildKind::plain)
    ->ArgName("copies")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CxxRebuild, keep_all, RebuildKind::keep_all)
    ->ArgName("copies")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CxxRebuild, drop_and_rename, RebuildKind::drop_and_rename)
    ->ArgName("copies")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
