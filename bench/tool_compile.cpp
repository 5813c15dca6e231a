// tovu-fdt compile on the dump of the largest corpus blob and of blobs 8
// and 64 times its size, beside dump of the same blobs in the same run.
// Goals: compiling a tree within 3x the time of dumping it, and time
// linear in the source size (bytes per second the same at 1x, 8x, 64x).
#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "blob_check.h"
#include "dts_printer.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.h"
#include "tovu_fdt/compile.hpp"

namespace {

// A stream buffer that takes every character and keeps none.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// Copies the subtree at node into the writer, phandles moved up by shift
// so that the copies do not share them.
void copy_subtree(void *out, const void *in, int node, std::uint32_t shift) {
    for (int p = fdt_first_property_offset(in, node); p >= 0; p = fdt_next_property_offset(in, p)) {
        const char *name = nullptr;
        int len = 0;
        const void *v = fdt_getprop_by_offset(in, p, &name, &len);
        std::vector<std::uint8_t> value(static_cast<const std::uint8_t *>(v), static_cast<const std::uint8_t *>(v) + len);
        if ((std::string_view(name) == "phandle" || std::string_view(name) == "linux,phandle") && len == 4)
            testblob::poke32(value, 0, fdt_load_be32(value.data()) + shift);
        fdt_property(out, name, value.data(), len);
    }
    for (int c = fdt_first_subnode(in, node); c >= 0; c = fdt_next_subnode(in, c)) {
        fdt_begin_node(out, fdt_get_name(in, c, nullptr));
        copy_subtree(out, in, c, shift);
        fdt_end_node(out);
    }
}

// The largest corpus blob, or a root holding copies@N of its tree.
testblob::Bytes scaled_blob(int copies) {
    const testblob::Bytes base = testblob::largest_corpus_blob();
    if (copies == 1) return base;
    testblob::Bytes out(base.size() * static_cast<std::size_t>(copies) + 65536);
    fdt_create(out.data(), static_cast<int>(out.size()));
    fdt_finish_reservemap(out.data());
    fdt_begin_node(out.data(), "");
    const std::uint32_t step = fdt_get_max_phandle(base.data()) + 1;
    for (int k = 0; k < copies; ++k) {
        fdt_begin_node(out.data(), ("copy@" + std::to_string(k)).c_str());
        copy_subtree(out.data(), base.data(), 0, step * static_cast<std::uint32_t>(k));
        fdt_end_node(out.data());
    }
    fdt_end_node(out.data());
    fdt_finish(out.data());
    out.resize(testblob::peek32(out, 4));
    return out;
}

struct Input {
    testblob::Bytes blob;
    std::string source;
};

const Input &input(int copies) {
    static std::map<int, Input> inputs;
    auto it = inputs.find(copies);
    if (it == inputs.end()) {
        Input in;
        in.blob = scaled_blob(copies);
        std::ostringstream text;
        tovu::tool::print_source(tovu::tool::load_tree(in.blob), text);
        in.source = text.str();
        it = inputs.emplace(copies, std::move(in)).first;
    }
    return it->second;
}

// Bytes per second of source text, for both, so that the two compare.
void count_source(benchmark::State &state, const Input &in) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.source.size()));
    state.counters["source_bytes"] = static_cast<double>(in.source.size());
}

// dump as the subcommand runs it: the full check, the tree, the text.
void BM_Dump(benchmark::State &state) {
    const Input &in = input(static_cast<int>(state.range(0)));
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovu::tool::check_failure(in.blob));
        tovu::tool::print_source(tovu::tool::load_tree(in.blob), out);
    }
    count_source(state, in);
}
BENCHMARK(BM_Dump)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// compile as the subcommand runs it, warnings (the lint) included.
void BM_Compile(benchmark::State &state) {
    const Input &in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = tovu::dts::compile_text(in.source, "bench.dts");
        if (!r) state.SkipWithError("the dump does not compile");
        benchmark::DoNotOptimize(r);
    }
    count_source(state, in);
}
BENCHMARK(BM_Compile)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// compile without the warnings: the compiler's own share.
void BM_CompileNoWarnings(benchmark::State &state) {
    const Input &in = input(static_cast<int>(state.range(0)));
    tovu::dts::Options o;
    o.disabled_warnings = tovu::dts::warning_names();
    for (auto _ : state) {
        auto r = tovu::dts::compile_text(in.source, "bench.dts", o);
        if (!r) state.SkipWithError("the dump does not compile");
        benchmark::DoNotOptimize(r);
    }
    count_source(state, in);
}
BENCHMARK(BM_CompileNoWarnings)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
