// The devicetree source compiler on any text: it reads only inside its
// input (held in a buffer of exactly its size), stops on every input, and
// what it compiles is a sound blob holding the tree it hands back, whose
// dump compiles again to the same tree. Half of the mutations work on
// tokens (a token of the language put in, a token dropped or doubled), so
// that valid sources are changed the way people get them wrong.
#include <string.h>

#include <random>
#include <sstream>
#include <string_view>

#include "dts_printer.h"
#include "support/harness.h"
#include "support/tree_text.h"
#include "tovu_fdt.h"
#include "tovu_fdt/compile.hpp"
#include "tree_model.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

constexpr const char *kTokens[] = {
    "/dts-v1/;", "/plugin/;", "/memreserve/ ", "/include/ ", "/bits/ ", "/incbin/(", "/delete-node/ ",
    "/delete-property/ ", "/omit-if-no-ref/ ", "&", "&{/", "{", "}", ";", "=", "<", ">", "[", "]", "(", ")",
    ",", ":", "\"", "'", "0x", "?", "<<", ">>", "&&", "||", "/*", "*/", "//", "\\", "#", "lbl:", "&lbl",
    "phandle", "#address-cells", "reg", "@", "-1", "\n", "/ {", "};", "8", "64", "\\x", "\\377", "ffff",
};

bool is_token_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '#' || c == ',' || c == '.' || c == '@';
}

// The token around byte i: a run of name characters, else one character.
std::pair<size_t, size_t> token_at(const uint8_t *data, size_t size, size_t i) {
    size_t b = i, e = i + 1;
    if (is_token_char(data[i])) {
        while (b > 0 && is_token_char(data[b - 1])) --b;
        while (e < size && is_token_char(data[e])) ++e;
    }
    return {b, e};
}

size_t mutate_tokens(uint8_t *data, size_t size, size_t max_size, std::minstd_rand &rng) {
    std::string s(reinterpret_cast<const char *>(data), size);
    const std::string word = kTokens[rng() % std::size(kTokens)];
    if (s.empty()) {
        s = word;
    } else {
        const auto [b, e] = token_at(data, size, rng() % size);
        const std::string token = s.substr(b, e - b);
        switch (rng() % 4) {
        case 0: s.replace(b, e - b, word); break;   // a token replaced
        case 1: s.insert(b, word); break;           // a token put in
        case 2: s.erase(b, e - b); break;           // a token dropped
        default: s.insert(e, " " + token); break;   // a token doubled
        }
    }
    if (s.size() > max_size) s.resize(max_size);
    memcpy(data, s.data(), s.size());
    return s.size();
}

tovu::dts::Options options_for(size_t size) {
    tovu::dts::Options o;
    o.symbols = size % 2 == 1;
    o.max_errors = 20;
    return o;
}

std::string dump(const std::vector<uint8_t> &blob) {
    std::ostringstream s;
    tovu::tool::print_source(tovu::tool::load_tree(blob), s);
    return s.str();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() % 2) return LLVMFuzzerMutate(data, size, max_size);
    return mutate_tokens(data, size, max_size, rng);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::GuardedBuffer buf(size, size & 1);
    if (size) memcpy(buf.data(), data, size);
    const std::string_view text(reinterpret_cast<const char *>(buf.data()), size);
    const auto r = tovu::dts::compile_text(text, "fuzz.dts", options_for(size));
    buf.check_guards();
    if (!r) {
        for (const auto &d : r.error().list) (void)d.text();
        return 0;
    }
    const std::vector<uint8_t> &blob = r->blob;
    if (fdt_check_full(blob.data(), static_cast<uint32_t>(blob.size())) != 0) fuzz::fail("compiled blob fails its check");
    const tovu::dts::Tree back = tovu::dts::read_tree(blob);
    if (back.nodes.size() != r->tree.nodes.size()) fuzz::fail("the tree handed back is not the blob's");
    for (size_t i = 0; i < back.nodes.size(); ++i)
        if (back.nodes[i].name != r->tree.nodes[i].name || back.nodes[i].offset != r->tree.nodes[i].offset)
            fuzz::fail("the tree handed back is not the blob's");
    // dump, then compile: the same tree again.
    const auto again = tovu::dts::compile_text(dump(blob), "dump.dts", {});
    if (!again) fuzz::fail("the dump of a compiled blob does not compile");
    if (testblob::tree_text(again->blob.data()) != testblob::tree_text(blob.data()))
        fuzz::fail("the dump of a compiled blob compiles to another tree");
    return 0;
}
