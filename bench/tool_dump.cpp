// tovu-fdt dump on the largest corpus blob, written to a null sink: the
// whole subcommand's work (full check, tree model, source text), and the
// parts on their own. Figures are bytes of blob per second.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "blob_check.h"
#include "dts_printer.h"
#include "lint.h"
#include "support/corpus.h"

namespace {

// A stream buffer that takes every character and keeps none.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

const testblob::Bytes &blob() {
    static const testblob::Bytes b = testblob::largest_corpus_blob();
    return b;
}

void count_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blob().size()));
}

void BM_DumpWhole(benchmark::State &state) {
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovu::tool::check_failure(blob()));
        tovu::tool::print_source(tovu::tool::load_tree(blob()), out);
    }
    count_bytes(state);
}
BENCHMARK(BM_DumpWhole);

void BM_DumpPrintOnly(benchmark::State &state) {
    NullBuffer sink;
    std::ostream out(&sink);
    const tovu::tool::Tree tree = tovu::tool::load_tree(blob());
    for (auto _ : state) tovu::tool::print_source(tree, out);
    count_bytes(state);
}
BENCHMARK(BM_DumpPrintOnly);

void BM_TreeModel(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(tovu::tool::load_tree(blob()));
    count_bytes(state);
}
BENCHMARK(BM_TreeModel);

void BM_Lint(benchmark::State &state) {
    const tovu::tool::Tree tree = tovu::tool::load_tree(blob());
    for (auto _ : state) benchmark::DoNotOptimize(tovu::tool::lint(tree));
    count_bytes(state);
}
BENCHMARK(BM_Lint);

}  // namespace
