// tovu_fdt side by side with a peer, Debian's libdt-utils (barebox's
// live-tree devicetree library), doing the same work in one program and
// one run, on the largest corpus blob and on blobs 8 and 64 times its
// size. Each benchmark is named "work/library/Nx"; after the run the
// medians are printed as ratios and, with --csv FILE, written as CSV.
//
//   bench_peer_compare [--cpu N] [--csv FILE] [Google Benchmark flags]
//
// --cpu N (or TOVU_BENCH_CPU=N) pins the process to one core. Unless the
// flags say otherwise, every benchmark runs 7 repetitions in shuffled
// order and the median is reported.
//
// The works, tovu_fdt against the peer:
//   lookup_chosen           fdt_path_offset("/chosen") on the blob as it
//                           is / unflatten, look up, free
//   lookup_deepest_checked  fdt_check_full, then the deepest node's path /
//                           unflatten, look up, free
//   every_path              every node's path looked up: the C++ Index
//                           (opened with the check, built in one walk) and,
//                           as "tovu_c", fdt_path_offset one path at a
//                           time / unflatten, every lookup, free
//   node_paths              every node's full path at hand: the C++ walk
//                           that carries paths and, as "tovu_c",
//                           fdt_get_path per node / unflatten, a walk
//                           reading each node's full name
//   edit                    fdt_open_into with room, set "bootargs" of
//                           "/chosen", add a node, fdt_pack / unflatten,
//                           the same two edits, flatten, free
//   rebuild                 read every node and property and write them
//                           with the sequential writer / unflatten, flatten
//   rebuild_builder         the same through the C++ interface: one pass
//                           over the blob re-emitting every node and
//                           property through the Builder (fdt::rebuild_bytes)
//                           / compared with the rebuild's unflatten, flatten
//   walk                    fdt_next_node over every node / a walk of the
//                           peer's live tree, unflattened beforehand
//   check_full              fdt_check_full / unflatten and free (the
//                           peer's only intake of a blob)
//   unchecked_walk/floor    a trusting tag walk with no checks at all, the
//                           floor that walk and check_full are held to
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <iostream>
#include <string>
#include <vector>

#include "bench_blobs.h"
#include "floor_walk.h"
#include "libdt_peer.h"
#include "ratio_report.h"
#include "tovu_fdt.h"
#include "tovu_fdt.hpp"

using namespace peerbench;
namespace tf = tovu::fdt;

namespace {

using Work = std::function<void(benchmark::State &, const BenchBlob &)>;

const char kBootargs[] = "console=ttyS0,115200n8 root=/dev/mmcblk0p2 rw rootwait";
const char kNewNode[] = "bench-added@0";
constexpr size_t kEditRoom = 4096;

bool fail(benchmark::State &state, const char *what) {
    state.SkipWithError(what);
    return false;
}

// ---- tovu_fdt -----------------------------------------------------------

void tovu_lookup_chosen(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        const int node = fdt_path_offset(b.blob.data(), "/chosen");
        if (node < 0 && !fail(state, "no /chosen")) break;
        benchmark::DoNotOptimize(node);
    }
}

void tovu_lookup_deepest_checked(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        if (fdt_check_full(b.blob.data(), uint32_t(b.blob.size())) != 0 && !fail(state, "check failed")) break;
        const int node = fdt_path_offset(b.blob.data(), b.deepest.c_str());
        if (node < 0 && !fail(state, "deepest node not found")) break;
        benchmark::DoNotOptimize(node);
    }
}

// One lookup from the root per path costs time in proportion to the bytes
// in front of the node, so every path of the 64x blob would take about a
// minute per iteration: there every 64th path is timed and the time
// scaled up to all paths (counter "sampled_1_in").
void tovu_every_path_c(benchmark::State &state, const BenchBlob &b) {
    const size_t stride = b.scale >= 64 ? 64 : 1;
    size_t timed = 0;
    for (size_t i = 0; i < b.paths.size(); i += stride) ++timed;
    const double scale_up = double(b.paths.size()) / double(timed);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < b.paths.size(); i += stride) {
            const int node = fdt_path_offset(b.blob.data(), b.paths[i].c_str());
            if (node < 0) {
                fail(state, "path not found");
                return;
            }
            benchmark::DoNotOptimize(node);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() * scale_up);
    }
    state.counters["sampled_1_in"] = scale_up;
}

// What both sides' edits must leave: a sound blob with the new "bootargs"
// and the new node. Checked once after the timed loop, on a blob made
// the same way.
bool edited_as_asked(const void *blob) {
    if (!blob || fdt_check_full(blob, fdt_load_be32(static_cast<const uint8_t *>(blob) + 4)) != 0) return false;
    int len = 0;
    const void *args = fdt_getprop(blob, fdt_path_offset(blob, "/chosen"), "bootargs", &len);
    return args && len == int(sizeof kBootargs) && std::memcmp(args, kBootargs, sizeof kBootargs) == 0 &&
           fdt_path_offset(blob, (std::string("/") + kNewNode).c_str()) >= 0;
}

// What both sides' rebuilds must leave: a sound blob with every node.
bool rebuilt_whole(const void *blob, const BenchBlob &b) {
    if (!blob || fdt_check_full(blob, fdt_load_be32(static_cast<const uint8_t *>(blob) + 4)) != 0) return false;
    size_t nodes = 0;
    for (int n = 0; n >= 0; n = fdt_next_node(blob, n, nullptr)) ++nodes;
    return nodes == b.paths.size();
}

int tovu_edit_once(const BenchBlob &b, Bytes &buf) {
    void *fdt = buf.data();
    int err = fdt_open_into(b.blob.data(), fdt, int(buf.size()));
    const int chosen = err ? err : fdt_path_offset(fdt, "/chosen");
    err = chosen < 0 ? chosen : fdt_setprop(fdt, chosen, "bootargs", kBootargs, sizeof kBootargs);
    if (!err) err = fdt_add_subnode(fdt, 0, kNewNode);
    return err >= 0 ? fdt_pack(fdt) : err;
}

std::span<const std::byte> bytes_of(const Bytes &blob) {
    return {reinterpret_cast<const std::byte *>(blob.data()), blob.size()};
}

// The C++ interface as its users take a blob in: checked on opening, then
// one walk builds the index that every lookup uses.
void tovu_every_path_index(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        const tf::Result<tf::Blob> blob = tf::Blob::open(bytes_of(b.blob));
        if (!blob && !fail(state, "open failed")) break;
        const tf::Index index = tf::Index::build(*blob);
        for (const std::string &p : b.paths) {
            const std::optional<tf::Node> node = index.find(p);
            if (!node) {
                fail(state, "path not found");
                return;
            }
            benchmark::DoNotOptimize(node->offset());
        }
    }
}

// Every node's full path at hand, as a dump or a path index needs them.
void tovu_node_paths(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        const tf::Result<tf::Blob> blob = tf::Blob::open(bytes_of(b.blob));
        if (!blob && !fail(state, "open failed")) break;
        size_t bytes = 0, nodes = 0;
        for (const tf::NodeWithPath &n : blob->nodes_with_paths()) {
            bytes += n.path.size();
            ++nodes;
        }
        if (nodes != b.paths.size() && !fail(state, "walk lost nodes")) break;
        benchmark::DoNotOptimize(bytes);
    }
}

// The same with fdt_get_path for every node, which rebuilds each path from
// the root: sampled at 64x as tovu_every_path_c is.
void tovu_node_paths_c(benchmark::State &state, const BenchBlob &b) {
    std::vector<int> nodes;
    for (int n = 0; n >= 0; n = fdt_next_node(b.blob.data(), n, nullptr)) nodes.push_back(n);
    const size_t stride = b.scale >= 64 ? 64 : 1;
    size_t timed = 0;
    for (size_t i = 0; i < nodes.size(); i += stride) ++timed;
    const double scale_up = double(nodes.size()) / double(timed);
    char path[4096];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < nodes.size(); i += stride) {
            if (fdt_get_path(b.blob.data(), nodes[i], path, sizeof path) != 0) {
                fail(state, "fdt_get_path failed");
                return;
            }
            benchmark::DoNotOptimize(path[0]);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() * scale_up);
    }
    state.counters["sampled_1_in"] = scale_up;
}

void tovu_edit(benchmark::State &state, const BenchBlob &b) {
    Bytes buf(b.blob.size() + kEditRoom);
    for (auto _ : state) {
        const int err = tovu_edit_once(b, buf);
        if (err && !fail(state, fdt_strerror(err))) break;
        benchmark::DoNotOptimize(buf.data());
    }
    if (tovu_edit_once(b, buf) || !edited_as_asked(buf.data())) fail(state, "edit went wrong");
}

void tovu_rebuild(benchmark::State &state, const BenchBlob &b) {
    Bytes buf(b.blob.size() * 2 + 4096);
    for (auto _ : state) {
        const int err = rebuild_blob(b.blob.data(), buf.data(), uint32_t(buf.size()));
        if (err && !fail(state, fdt_strerror(err))) break;
        benchmark::DoNotOptimize(buf.data());
    }
    if (!rebuilt_whole(buf.data(), b)) fail(state, "rebuild went wrong");
}

// The blob is trusted here as the C rebuild trusts it: no check first.
void tovu_rebuild_builder(benchmark::State &state, const BenchBlob &b) {
    const tf::Blob source = tf::Blob::unchecked(b.blob.data());
    std::vector<std::byte> out;
    for (auto _ : state) {
        tf::Result<std::vector<std::byte>> rebuilt = tf::rebuild_bytes(source);
        if (!rebuilt) {
            fail(state, rebuilt.error().message().c_str());
            return;
        }
        out = std::move(*rebuilt);
        benchmark::DoNotOptimize(out.data());
    }
    if (!rebuilt_whole(out.data(), b)) fail(state, "rebuild went wrong");
}

void tovu_walk(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        int nodes = 0, depth = 0;
        for (int n = fdt_next_node(b.blob.data(), -1, &depth); n >= 0; n = fdt_next_node(b.blob.data(), n, &depth))
            ++nodes;
        if (size_t(nodes) != b.paths.size() && !fail(state, "walk lost nodes")) break;
        benchmark::DoNotOptimize(nodes);
    }
}

void tovu_check_full(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        const int err = fdt_check_full(b.blob.data(), uint32_t(b.blob.size()));
        if (err && !fail(state, fdt_strerror(err))) break;
        benchmark::DoNotOptimize(err);
    }
}

// ---- The floor: every tag read with no bounds, version or tag checks ----

using benchfloor::unchecked_node_walk;

void floor_walk(benchmark::State &state, const BenchBlob &b) {
    const uint8_t *st = b.blob.data() + fdt_load_be32(b.blob.data() + 8);
    for (auto _ : state) benchmark::DoNotOptimize(unchecked_node_walk(st));
}

// ---- The peer ------------------------------------------------------------

// Each peer work starts from the blob, as the tovu_fdt side does.
struct PeerTree {
    device_node *root;
    explicit PeerTree(const Bytes &blob) : root(libdt_unflatten(blob.data())) {}
    ~PeerTree() {
        if (root) libdt_free_tree(root);
    }
    PeerTree(const PeerTree &) = delete;
    PeerTree &operator=(const PeerTree &) = delete;
};

void peer_lookup(benchmark::State &state, const BenchBlob &b, const std::string &path) {
    for (auto _ : state) {
        PeerTree t(b.blob);
        if (!t.root && !fail(state, "unflatten failed")) break;
        const device_node *node = libdt_find(t.root, path.c_str());
        if (!node && !fail(state, "path not found")) break;
        benchmark::DoNotOptimize(node);
    }
}

void peer_lookup_chosen(benchmark::State &state, const BenchBlob &b) { peer_lookup(state, b, "/chosen"); }
void peer_lookup_deepest(benchmark::State &state, const BenchBlob &b) { peer_lookup(state, b, b.deepest); }

void peer_every_path(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        PeerTree t(b.blob);
        if (!t.root && !fail(state, "unflatten failed")) break;
        for (const std::string &p : b.paths) {
            const device_node *node = libdt_find(t.root, p.c_str());
            if (!node) {
                fail(state, "path not found");
                return;
            }
            benchmark::DoNotOptimize(node);
        }
    }
}

void peer_node_paths(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        PeerTree t(b.blob);
        if (!t.root && !fail(state, "unflatten failed")) break;
        benchmark::DoNotOptimize(libdt_total_path_bytes(t.root));
    }
}

// Unflatten, the two edits, flatten: the new blob, or nullptr.
void *peer_edit_once(const BenchBlob &b) {
    PeerTree t(b.blob);
    if (!t.root || libdt_set_bootargs(t.root, kBootargs) || libdt_add_root_child(t.root, kNewNode))
        return nullptr;
    return libdt_flatten(t.root);
}

void *peer_rebuild_once(const BenchBlob &b) {
    PeerTree t(b.blob);
    return t.root ? libdt_flatten(t.root) : nullptr;
}

// The peer's flattened blobs are not always sound: some node names lack
// their NUL, which the peer seems to leave to zero-filled memory, so the
// output depends on what the heap held before. That is counted over a few
// untimed runs (counter "unsound_outputs") rather than failing the run,
// since the time is what is measured here.
constexpr int kOutputsChecked = 5;

template <typename Make, typename Sound>
void count_unsound(benchmark::State &state, Make make, Sound sound) {
    int unsound = 0;
    for (int i = 0; i < kOutputsChecked; ++i) {
        void *flat = make();
        unsound += !sound(flat);
        libdt_free_blob(flat);
    }
    state.counters["unsound_outputs"] = unsound;
    state.counters["outputs_checked"] = kOutputsChecked;
}

void peer_edit(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        void *flat = peer_edit_once(b);
        if (!flat && !fail(state, "edit failed")) break;
        benchmark::DoNotOptimize(flat);
        libdt_free_blob(flat);
    }
    count_unsound(state, [&] { return peer_edit_once(b); }, edited_as_asked);
}

void peer_rebuild(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        void *flat = peer_rebuild_once(b);
        if (!flat && !fail(state, "rebuild failed")) break;
        benchmark::DoNotOptimize(flat);
        libdt_free_blob(flat);
    }
    count_unsound(state, [&] { return peer_rebuild_once(b); },
                  [&](const void *blob) { return rebuilt_whole(blob, b); });
}

void peer_walk(benchmark::State &state, const BenchBlob &b) {
    PeerTree t(b.blob);
    if (!t.root) {
        fail(state, "unflatten failed");
        return;
    }
    for (auto _ : state) {
        const long nodes = libdt_count_nodes(t.root);
        if (size_t(nodes) != b.paths.size() && !fail(state, "walk lost nodes")) break;
        benchmark::DoNotOptimize(nodes);
    }
}

void peer_check_full(benchmark::State &state, const BenchBlob &b) {
    for (auto _ : state) {
        PeerTree t(b.blob);
        if (!t.root && !fail(state, "unflatten failed")) break;
        benchmark::DoNotOptimize(t.root);
    }
}

// ---- Registration and the command line -----------------------------------

void add(const char *work, const char *library, const Work &fn, bool manual_time = false) {
    for (int scale : kScales) {
        const std::string name = std::string(work) + "/" + library + "/" + std::to_string(scale) + "x";
        auto *bm = benchmark::RegisterBenchmark(name.c_str(), [fn, scale](benchmark::State &state) {
            const BenchBlob &b = bench_blob(scale);
            fn(state, b);
            state.counters["blob_bytes"] = double(b.blob.size());
            state.counters["struct_bytes"] = double(b.struct_bytes);
        });
        bm->Unit(benchmark::kMicrosecond);
        if (manual_time) bm->UseManualTime();
    }
}

void register_all() {
    add("lookup_chosen", "tovu", tovu_lookup_chosen);
    add("lookup_chosen", "peer", peer_lookup_chosen);
    add("lookup_deepest_checked", "tovu", tovu_lookup_deepest_checked);
    add("lookup_deepest_checked", "peer", peer_lookup_deepest);
    add("every_path", "tovu", tovu_every_path_index);
    add("every_path", "tovu_c", tovu_every_path_c, true);
    add("every_path", "peer", peer_every_path);
    add("node_paths", "tovu", tovu_node_paths);
    add("node_paths", "tovu_c", tovu_node_paths_c, true);
    add("node_paths", "peer", peer_node_paths);
    add("edit", "tovu", tovu_edit);
    add("edit", "peer", peer_edit);
    add("rebuild", "tovu", tovu_rebuild);
    add("rebuild", "peer", peer_rebuild);
    add("rebuild_builder", "tovu", tovu_rebuild_builder);  // against rebuild/peer
    add("walk", "tovu", tovu_walk);
    add("walk", "peer", peer_walk);
    add("check_full", "tovu", tovu_check_full);
    add("check_full", "peer", peer_check_full);
    add("unchecked_walk", "floor", floor_walk);
}

bool pin_to_cpu(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

struct Options {
    int cpu = -1;
    std::string csv;
    std::vector<char *> benchmark_args;  // what Google Benchmark parses
};

// A core number, or -1 when text is not one.
int parse_cpu(const char *text) {
    char *end = nullptr;
    const long cpu = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && cpu >= 0 && cpu < CPU_SETSIZE ? int(cpu) : -1;
}

// Takes out --cpu and --csv; the 7 shuffled repetitions go in front of
// the remaining flags, so that flags given on the command line win.
bool parse(int argc, char **argv, Options &o) {
    static char reps[] = "--benchmark_repetitions=7";
    static char shuffle[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    o.benchmark_args = {argv[0], reps, shuffle, aggregates};
    const char *cpu = std::getenv("TOVU_BENCH_CPU");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cpu" && i + 1 < argc) cpu = argv[++i];
        else if (arg == "--csv" && i + 1 < argc) o.csv = argv[++i];
        else o.benchmark_args.push_back(argv[i]);
    }
    if (cpu && *cpu && (o.cpu = parse_cpu(cpu)) < 0) {
        std::fprintf(stderr, "bench_peer_compare: not a CPU number: %s\n", cpu);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    if (o.cpu >= 0) {
        if (!pin_to_cpu(o.cpu)) {
            std::perror("sched_setaffinity");
            return 1;
        }
        std::printf("pinned to CPU %d\n", o.cpu);
    }
    int bench_argc = int(o.benchmark_args.size());
    o.benchmark_args.push_back(nullptr);
    benchmark::Initialize(&bench_argc, o.benchmark_args.data());
    if (benchmark::ReportUnrecognizedArguments(bench_argc, o.benchmark_args.data())) return 1;
    register_all();
    // Colours only on a terminal, so that saved output stays plain text.
    MedianCollector collector(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    print_ratios(std::cout, collector.medians());
    if (!o.csv.empty()) {
        write_csv(o.csv, collector.medians());
        std::cout << "medians written to " << o.csv << "\n";
    }
    if (collector.failures()) {
        std::fprintf(stderr, "bench_peer_compare: %d runs failed\n", collector.failures());
        return 1;
    }
    return 0;
}
