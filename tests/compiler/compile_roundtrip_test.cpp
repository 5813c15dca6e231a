// dump then compile over every corpus blob: the same tree, reservations
// and values, and the same source printed again. The blobs differ in
// bytes only where the library's writer lays a blob out its own way
// (docs/compiler.md has the count and the reasons).
#include <cctype>
#include <set>
#include <sstream>

#include "compile_support.h"
#include "dts_printer.h"
#include "support/corpus.h"
#include "support/tree_text.h"
#include "tovu_fdt.hpp"

using namespace ctest;

namespace {

std::string dumped(const Bytes &blob) {
    std::ostringstream s;
    tovu::tool::print_source(tovu::tool::load_tree(blob), s);
    return s.str();
}

// The names of a blob's strings block, in their order.
std::vector<std::string> string_names(const Bytes &blob) {
    const std::uint32_t off = fdt_load_be32(blob.data() + 12), size = fdt_load_be32(blob.data() + 32);
    std::vector<std::string> out;
    std::string name;
    for (std::uint32_t i = off; i < off + size; ++i) {
        if (blob[i] == 0) {
            out.push_back(name);
            name.clear();
        } else {
            name += static_cast<char>(blob[i]);
        }
    }
    return out;
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, DumpThenCompileGivesTheSameTree) {
    const Bytes original = testblob::corpus_blob(GetParam());
    const std::string text = dumped(original);
    const auto r = tovu::dts::compile_text(text, GetParam() + ".dts");
    ASSERT_TRUE(r) << r.error().text();
    const Bytes &back = r->blob;
    ASSERT_EQ(fdt_check_full(back.data(), static_cast<std::uint32_t>(back.size())), 0);
    EXPECT_EQ(testblob::tree_text(back.data()), testblob::tree_text(original.data()));
    EXPECT_EQ(dumped(back), text);
    // Every name once in the strings block, as in the original; the
    // writer lists them in the reverse order of first use.
    auto names = string_names(back), before = string_names(original);
    EXPECT_EQ(std::set(names.begin(), names.end()), std::set(before.begin(), before.end()));
    EXPECT_EQ(names.size(), before.size());
}

std::vector<std::string> every_corpus_file() {
    auto files = testblob::corpus_blobs();
    files.push_back("salvator-panel-aa104xd12.dtbo");
    return files;
}

std::string test_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string s = info.param;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(every_corpus_file()), test_name);

}  // namespace
