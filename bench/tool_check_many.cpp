// tovu-fdt check --lint over a kernel build's worth of blobs in one call:
// the shipped corpus blobs, copied and varied with the writer to 1,500
// (made at start, in a temporary folder, never committed), checked with
// -j 1 and with more threads up to the core count. And, blob by blob, the
// lint beside fdt_check_full of the same blob.
//
//   TOVU_BENCH_BLOBS=N       how many blobs (default 1500)
//   TOVU_BENCH_BLOB_DIR=DIR  write them there and keep them, e.g. to time
//                            the whole command with farm-bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <thread>

#include "commands.h"
#include "lint.h"
#include "ordered_parallel.h"
#include "support/corpus.h"
#include "tovu_fdt/builder.hpp"
#include "tree_model.h"

namespace {

namespace fs = std::filesystem;

class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

std::vector<testblob::Bytes> corpus() {
    std::vector<testblob::Bytes> out;
    for (const std::string &f : testblob::corpus_blobs()) out.push_back(testblob::corpus_blob(f));
    out.push_back(testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"));
    return out;
}

std::span<const std::byte> bytes_of(const tovu::dts::Bytes &v) { return std::as_bytes(std::span(v)); }

// The blob rebuilt with the sequential writer, varied by its number: the
// root's "model" carries it, the root gains a property holding it, and
// every k-th node (k from 7 to 17) gains a small property, so that no two
// blobs are alike and the lint has more to read.
testblob::Bytes varied(const testblob::Bytes &blob, std::size_t n) {
    const tovu::tool::Tree t = tovu::tool::load_tree(blob);
    tovu::fdt::Builder b(blob.size() + 4096);
    for (const auto &r : t.reservations) b.reserve(r.address, r.size);
    const std::size_t every = 7 + n % 11;
    std::vector<tovu::fdt::Builder::NodeGuard> open;
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        const auto &node = t.nodes[i];
        while (open.size() > static_cast<std::size_t>(node.depth)) open.pop_back();
        open.push_back(b.node(node.name));
        for (const auto &p : node.properties) {
            if (i == 0 && p.name == "model")
                b.string("model", std::string(p.value.begin(), p.value.end() - (p.value.empty() ? 0 : 1)) + " #" +
                                      std::to_string(n));
            else
                b.bytes(p.name, bytes_of(p.value));
        }
        if (i == 0) b.u32("tovu,variant", static_cast<std::uint32_t>(n));
        if (i % every == 0) b.strings("tovu,bench", {"copy", std::to_string(n)});
    }
    while (!open.empty()) open.pop_back();  // innermost first
    auto out = b.finish_bytes();
    if (!out) throw std::runtime_error("the writer refused a corpus blob");
    const auto *p = reinterpret_cast<const std::uint8_t *>(out->data());
    return testblob::Bytes(p, p + out->size());
}

// The folder of blobs, made once; removed at exit unless asked to keep it.
class BlobFolder {
  public:
    BlobFolder() {
        const char *count = std::getenv("TOVU_BENCH_BLOBS");
        const std::size_t n = count ? std::strtoul(count, nullptr, 10) : 1500;
        if (const char *keep = std::getenv("TOVU_BENCH_BLOB_DIR")) {
            path_ = keep;
            keep_ = true;
            fs::create_directories(path_);
        } else {
            std::string tmpl = (fs::temp_directory_path() / "tovu-check-bench-XXXXXX").string();
            if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            path_ = tmpl;
        }
        const auto sources = corpus();
        for (std::size_t i = 0; i < n; ++i) {
            const auto blob = varied(sources[i % sources.size()], i);
            // Folders of 100, as a build's per-vendor folders.
            const fs::path sub = path_ / ("vendor" + std::to_string(i / 100));
            fs::create_directories(sub);
            std::ofstream(sub / ("board" + std::to_string(i) + ".dtb"), std::ios::binary)
                .write(reinterpret_cast<const char *>(blob.data()), static_cast<std::streamsize>(blob.size()));
        }
        count_ = n;
    }
    ~BlobFolder() {
        std::error_code ec;
        if (!keep_) fs::remove_all(path_, ec);
    }
    std::string path() const { return path_.string(); }
    std::size_t count() const { return count_; }

  private:
    fs::path path_;
    bool keep_ = false;
    std::size_t count_ = 0;
};

const BlobFolder &folder() {
    static const BlobFolder f;
    return f;
}

// check --lint -r -j N FOLDER, its output thrown away.
void BM_CheckLintFolder(benchmark::State &state) {
    NullBuffer sink;
    std::ostream out(&sink);
    tovu::tool::CheckOptions o;
    o.lint = true;
    o.recursive = true;
    o.jobs = static_cast<unsigned>(state.range(0));
    const std::vector<std::string> inputs{folder().path()};
    for (auto _ : state) benchmark::DoNotOptimize(tovu::tool::cmd_check(out, inputs, o));
    state.counters["blobs/s"] =
        benchmark::Counter(static_cast<double>(folder().count()), benchmark::Counter::kIsIterationInvariantRate);
}

// The control: fixed integer work (no memory traffic) split over N
// threads. Its speed-up is what the machine gives N threads at the time;
// a program that scales perfectly cannot beat it.
void BM_Control(benchmark::State &state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    constexpr std::uint64_t kTotal = 1ull << 28;
    for (auto _ : state) {
        std::vector<std::uint64_t> sums(threads);
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&sums, t, threads] {
                std::uint64_t x = t + 1;
                for (std::uint64_t i = 0; i < kTotal / threads; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
                sums[t] = x;
            });
        pool.clear();
        benchmark::DoNotOptimize(sums.data());
    }
}

void thread_counts(benchmark::internal::Benchmark *b) {
    const unsigned cpus = tovu::tool::available_cpus();
    for (unsigned n = 1; n < cpus; n *= 2) b->Arg(n);
    b->Arg(cpus);
}
BENCHMARK(BM_CheckLintFolder)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Control)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

// One blob: its full structural check, and what check --lint does beyond
// it: the packed view built (into a view kept from round to round, as
// each of the tool's threads keeps one) and every default rule run on
// it. Beside them, the two parts on their own, and the tree model that
// the lint read before (the compiler's lint still does).
void BM_CheckFull(benchmark::State &state, const testblob::Bytes &blob) {
    for (auto _ : state) benchmark::DoNotOptimize(fdt_check_full(blob.data(), static_cast<std::uint32_t>(blob.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

void BM_Lint(benchmark::State &state, const testblob::Bytes &blob) {
    tovu::tool::BlobView view;
    for (auto _ : state) {
        view.assign(blob);
        benchmark::DoNotOptimize(tovu::tool::lint(view));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

void BM_PackedView(benchmark::State &state, const testblob::Bytes &blob) {
    tovu::tool::BlobView view;
    for (auto _ : state) benchmark::DoNotOptimize(view.assign(blob));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

void BM_LintRules(benchmark::State &state, const testblob::Bytes &blob) {
    tovu::tool::BlobView view;
    view.assign(blob);
    for (auto _ : state) benchmark::DoNotOptimize(tovu::tool::lint(view));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

void BM_TreeModel(benchmark::State &state, const testblob::Bytes &blob) {
    for (auto _ : state) benchmark::DoNotOptimize(tovu::tool::load_tree(blob));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}

const int registered = [] {
    static const std::vector<std::string> names = testblob::corpus_blobs();
    static std::vector<testblob::Bytes> blobs;
    for (const std::string &n : names) blobs.push_back(testblob::corpus_blob(n));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string stem = names[i].substr(0, names[i].rfind('.'));
        benchmark::RegisterBenchmark(("BM_CheckFull/" + stem).c_str(), BM_CheckFull, blobs[i]);
        benchmark::RegisterBenchmark(("BM_Lint/" + stem).c_str(), BM_Lint, blobs[i]);
        benchmark::RegisterBenchmark(("BM_PackedView/" + stem).c_str(), BM_PackedView, blobs[i]);
        benchmark::RegisterBenchmark(("BM_LintRules/" + stem).c_str(), BM_LintRules, blobs[i]);
        benchmark::RegisterBenchmark(("BM_TreeModel/" + stem).c_str(), BM_TreeModel, blobs[i]);
    }
    return 0;
}();

}  // namespace
