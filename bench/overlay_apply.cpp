// Applying the shipped panel overlay to the largest corpus blob, opened
// into a buffer with room to spare. The base first gains the two labels
// the overlay's "__fixups__" cite ("backlight", "lvds0"), set on the
// first and the last node that carry a phandle, so that resolving and
// merging reach across the whole tree. Each iteration restores both
// blobs outside the timed region.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace testblob;

namespace {

std::string path_of(const Bytes &b, int node) {
    char buf[1024];
    return fdt_get_path(b.data(), node, buf, sizeof buf) == 0 ? buf : "";
}

// The largest blob, opened with 64 KiB of room, with a "__symbols__"
// node holding the two labels; empty on failure.
Bytes labelled_base() {
    const Bytes orig = largest_corpus_blob();
    Bytes base(orig.size() + 64 * 1024);
    if (fdt_open_into(orig.data(), base.data(), int(base.size())) != 0) return {};
    int first = -1, last = -1;
    for (int n = 0; n >= 0; n = fdt_next_node(base.data(), n, nullptr)) {
        if (fdt_get_phandle(base.data(), n) == 0) continue;
        if (first < 0) first = n;
        last = n;
    }
    if (first < 0 || first == last) return {};
    const std::string backlight = path_of(base, first), lvds = path_of(base, last);
    int symbols = fdt_subnode_offset(base.data(), 0, "__symbols__");
    if (symbols < 0) symbols = fdt_add_subnode(base.data(), 0, "__symbols__");
    if (symbols < 0) return {};
    if (fdt_setprop(base.data(), symbols, "backlight", backlight.c_str(), int(backlight.size() + 1)) ||
        fdt_setprop(base.data(), symbols, "lvds0", lvds.c_str(), int(lvds.size() + 1)))
        return {};
    return base;
}

void BM_ApplyPanelOverlayToLargestBlob(benchmark::State &state) {
    const Bytes pristine_base = labelled_base();
    const Bytes pristine_overlay = corpus_blob("salvator-panel-aa104xd12.dtbo");
    if (pristine_base.empty()) {
        state.SkipWithError("could not prepare the base");
        return;
    }
    Bytes base = pristine_base, overlay = pristine_overlay;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(base.data(), pristine_base.data(), base.size());
        std::memcpy(overlay.data(), pristine_overlay.data(), overlay.size());
        state.ResumeTiming();
        const int err = fdt_overlay_apply(base.data(), overlay.data());
        if (err) {
            state.SkipWithError(fdt_strerror(err));
            return;
        }
        benchmark::DoNotOptimize(base.data());
    }
    // The base's data, without the room behind it.
    state.counters["base_bytes"] = double(peek32(pristine_base, 12) + peek32(pristine_base, 32));
    state.counters["overlay_bytes"] = double(pristine_overlay.size());
}
BENCHMARK(BM_ApplyPanelOverlayToLargestBlob)->Unit(benchmark::kMicrosecond);

// An overlay of one fragment aimed at the root whose __overlay__ holds
// state.range(0) nodes, each with one child and one property apiece: the
// merge climbs back a level after every child, so this shows what the
// flat walk's re-derivation of the receiving parent costs on a large base.
Bytes wide_overlay(int nodes) {
    Asm a;
    a.begin("").begin("fragment@0").prop_str("target-path", "/").begin("__overlay__");
    for (int i = 0; i < nodes; ++i) {
        a.begin("tovu-node@" + std::to_string(i)).prop_u32("index", uint32_t(i));
        a.begin("child").prop_u32("index", uint32_t(i)).end_node();
        a.end_node();
    }
    a.end_node().end_node().end_node().end();
    return a.build();
}

void BM_ApplyWideOverlayToLargestBlob(benchmark::State &state) {
    const Bytes orig = largest_corpus_blob();
    const Bytes pristine_overlay = wide_overlay(int(state.range(0)));
    Bytes pristine_base(orig.size() + pristine_overlay.size() * 2 + 4096);
    if (fdt_open_into(orig.data(), pristine_base.data(), int(pristine_base.size())) != 0) {
        state.SkipWithError("could not open the base");
        return;
    }
    Bytes base = pristine_base, overlay = pristine_overlay;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(base.data(), pristine_base.data(), base.size());
        std::memcpy(overlay.data(), pristine_overlay.data(), overlay.size());
        state.ResumeTiming();
        const int err = fdt_overlay_apply(base.data(), overlay.data());
        if (err) {
            state.SkipWithError(fdt_strerror(err));
            return;
        }
        benchmark::DoNotOptimize(base.data());
    }
    state.counters["nodes"] = double(2 * state.range(0));
}
BENCHMARK(BM_ApplyWideOverlayToLargestBlob)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
