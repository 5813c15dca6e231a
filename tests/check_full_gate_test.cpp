// fdt_check_full as the gate for blobs of doubtful origin: corpus blobs
// are mutated (bytes flipped, header fields spliced, blocks cut, records
// moved), and every mutant that the check accepts is handed, in a heap
// block of exactly its totalsize, to every read-only operation and to the
// in-place removals. Under the sanitizers any read or write outside the
// block fails the test; without them the pointer checks below still do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// A blob in a heap block of exactly its size.
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
    explicit Exact(const uint8_t *src, size_t size) : p(new uint8_t[size ? size : 1]), n(size) {
        std::memcpy(p.get(), src, size);
    }
    uint8_t *data() { return p.get(); }
    const uint8_t *data() const { return p.get(); }
};

// Reads every byte of [q, q + len), which must lie inside the blob.
void expect_inside(const Exact &b, const void *q, int len, const char *what) {
    const uint8_t *u = static_cast<const uint8_t *>(q);
    ASSERT_GE(len, 0) << what;
    ASSERT_TRUE(u >= b.data() && u + len <= b.data() + b.n) << what;
    volatile uint8_t sink = 0;
    for (int i = 0; i < len; ++i) sink = static_cast<uint8_t>(sink ^ u[i]);
}
void expect_string_inside(const Exact &b, const char *s, const char *what) {
    const uint8_t *u = reinterpret_cast<const uint8_t *>(s);
    ASSERT_TRUE(u >= b.data() && u < b.data() + b.n) << what;
    ASSERT_NE(std::memchr(u, 0, static_cast<size_t>(b.data() + b.n - u)), nullptr) << what;
}

// Node offsets in document order, at most limit of them.
std::vector<int> nodes_of(const void *fdt, size_t limit) {
    std::vector<int> out;
    for (int off = fdt_next_node(fdt, -1, nullptr); off >= 0 && out.size() < limit;
         off = fdt_next_node(fdt, off, nullptr))
        out.push_back(off);
    return out;
}

// The read-only operations on one offset, a node's or not.
void read_at(const Exact &b, int off) {
    const void *f = b.data();
    int len = 0;
    if (const char *name = fdt_get_name(f, off, &len)) {
        expect_inside(b, name, len + 1, "name");
        const int child = fdt_subnode_offset_namelen(f, off, name, len);
        (void)child;
    }
    for (int p = fdt_first_property_offset(f, off); p >= 0; p = fdt_next_property_offset(f, p)) {
        const char *pname = nullptr;
        int plen = 0;
        if (const void *v = fdt_getprop_by_offset(f, p, &pname, &plen)) {
            expect_inside(b, v, plen, "value by offset");
            expect_string_inside(b, pname, "property name");
            const void *byname = fdt_getprop(f, off, pname, &plen);
            if (byname) expect_inside(b, byname, plen, "value by name");
            const int count = fdt_stringlist_count(f, off, pname);
            for (int i = 0; i < count && i < 8; ++i) {
                int slen = 0;
                if (const char *s = fdt_stringlist_get(f, off, pname, i, &slen))
                    expect_inside(b, s, slen + 1, "list string");
            }
            (void)fdt_stringlist_search(f, off, pname, "okay");
        }
        if (const fdt_property_record *r = fdt_get_property_by_offset(f, p, &plen))
            expect_inside(b, r, 12 + plen, "record");
    }
    (void)fdt_get_phandle(f, off);
    (void)fdt_address_cells(f, off);
    (void)fdt_size_cells(f, off);
    (void)fdt_node_check_compatible(f, off, "simple-bus");
    int depth = 0;
    (void)fdt_supernode_atdepth_offset(f, off, 1, &depth);
    (void)fdt_node_depth(f, off);
    (void)fdt_parent_offset(f, off);
    for (int c = fdt_first_subnode(f, off), k = 0; c >= 0 && k < 64; c = fdt_next_subnode(f, c), ++k) {
    }
    for (int size : {1, 7, 300}) {
        std::unique_ptr<char[]> path(new char[static_cast<size_t>(size)]);
        if (fdt_get_path(f, off, path.get(), size) == 0) {
            ASSERT_NE(std::memchr(path.get(), 0, static_cast<size_t>(size)), nullptr);
            (void)fdt_path_offset(f, path.get());
        }
    }
    if (const void *t = fdt_offset_ptr(f, off, 4)) expect_inside(b, t, 4, "tag");
    int next = 0;
    (void)fdt_next_tag(f, off, &next);
}

// Every read-only operation of the library over the blob: a sample of its
// nodes, a spread of other offsets, the whole-tree searches.
void read_everything(const Exact &b, std::mt19937 &rng) {
    const void *f = b.data();
    const std::vector<int> nodes = nodes_of(f, 100000);
    const size_t step = nodes.size() / 8 + 1;
    for (size_t i = 0; i < nodes.size(); i += step) read_at(b, nodes[i]);
    if (!nodes.empty()) read_at(b, nodes.back());
    const uint32_t span = static_cast<uint32_t>(b.n) + 16;
    for (int i = 0; i < 6; ++i) read_at(b, static_cast<int>(rng() % span) & ~3);
    read_at(b, -1);

    const uint32_t max = fdt_get_max_phandle(f);
    (void)fdt_node_offset_by_phandle(f, max);
    (void)fdt_node_offset_by_phandle(f, 1);
    // Iterate the first compatible string of the tree over every holder.
    int len = 0;
    const char *compat = nullptr;
    for (int n : nodes)
        if ((compat = fdt_stringlist_get(f, n, "compatible", 0, &len)) != nullptr) break;
    if (compat) {
        const std::string c(compat);
        int k = 0;
        for (int o = fdt_node_offset_by_compatible(f, -1, c.c_str()); o >= 0 && k < 10000;
             o = fdt_node_offset_by_compatible(f, o, c.c_str()), ++k) {
        }
    }
    const uint8_t two[] = {0, 0, 0, 2};
    (void)fdt_node_offset_by_prop_value(f, -1, "#address-cells", two, 4);
    if (const char *a = fdt_get_alias(f, "serial0")) expect_string_inside(b, a, "alias");
    (void)fdt_path_offset(f, "/cpus/cpu@0");
    const int rsv = fdt_num_mem_rsv(f);
    for (int i = 0; i < rsv; ++i) {
        uint64_t addr, size;
        (void)fdt_get_mem_rsv(f, i, &addr, &size);
    }
    const uint64_t strings = fdt_load_be32(b.data() + 32);
    for (int i = 0; i < 4; ++i) {
        const int so = static_cast<int>(rng() % (strings + 8));
        if (const char *s = fdt_get_string(f, so, &len)) expect_inside(b, s, len + 1, "string");
    }
}

// True when the reservation map, the structure block and the strings
// block of a version-17 blob do not overlap: a NOP written into the
// structure then changes nothing the other blocks are read from.
bool blocks_disjoint(const Exact &b) {
    const uint8_t *h = b.data();
    if (fdt_load_be32(h + 20) < 17) return false;
    const uint64_t rsv = fdt_load_be32(h + 16), st = fdt_load_be32(h + 8),
                   st_end = st + fdt_load_be32(h + 36), str = fdt_load_be32(h + 12),
                   str_end = str + fdt_load_be32(h + 32);
    const uint64_t rsv_end = rsv + 16 * (uint64_t(fdt_num_mem_rsv(h)) + 1);
    auto apart = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a1 <= b0 || b1 <= a0; };
    return apart(rsv, rsv_end, st, st_end) && apart(st, st_end, str, str_end);
}

// The in-place removals on a copy: they write only inside the block, and
// when the blocks do not overlap, what they leave still passes the check.
void remove_some(const Exact &b, std::mt19937 &rng) {
    const std::vector<int> nodes = nodes_of(b.data(), 100000);
    if (nodes.empty()) return;
    const bool recheck = blocks_disjoint(b);
    const int node = nodes[rng() % nodes.size()];
    Exact c(b.data(), b.n);
    const uint32_t size = static_cast<uint32_t>(c.n);
    const int p = fdt_first_property_offset(c.data(), node);
    const char *pname = nullptr;
    if (p >= 0 && fdt_getprop_by_offset(c.data(), p, &pname, nullptr)) {
        const std::string name(pname);
        int len = 0;
        if (const void *v = fdt_getprop(c.data(), node, name.c_str(), &len)) {
            const Bytes same(static_cast<const uint8_t *>(v), static_cast<const uint8_t *>(v) + len);
            EXPECT_EQ(fdt_setprop_inplace(c.data(), node, name.c_str(), same.data(), len), 0);
        }
        if (fdt_nop_property(c.data(), node, name.c_str()) == 0 && recheck) {
            EXPECT_EQ(fdt_check_full(c.data(), size), 0) << "after removing " << name;
        }
    }
    if (fdt_nop_node(c.data(), node) == 0 && recheck) {
        EXPECT_EQ(fdt_check_full(c.data(), size), 0) << "after removing node " << node;
    }
}

// One mutation of a well-formed blob.
Bytes mutate(const Bytes &orig, std::mt19937 &rng) {
    Bytes b = orig;
    const uint32_t off_struct = peek32(b, 8);
    const uint32_t size_struct = peek32(b, 36);
    const uint32_t off_strings = peek32(b, 12);
    const uint32_t size_strings = peek32(b, 32);
    auto pick = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
    // A word of the structure block, kept inside what is left of the blob.
    auto struct_word = [&] {
        const uint32_t w = off_struct + (pick(size_struct / 4) * 4);
        return w + 4 <= b.size() ? w : static_cast<uint32_t>(b.size() - 4) & ~3u;
    };
    const uint32_t interesting[] = {0,          1,          2,           3,          4,
                                    9,          0xffffffff, 0x7fffffff,  0x80000000, 8,
                                    12,         size_struct, size_strings, off_strings,
                                    off_struct, static_cast<uint32_t>(b.size())};
    auto some_value = [&] {
        return rng() % 2 ? interesting[pick(sizeof(interesting) / 4)] : static_cast<uint32_t>(rng());
    };
    switch (rng() % 10) {
    case 9: {  // an older version: bounds and layout rules change with it
        const uint32_t v = rng() % 2 ? 16 : 2 + pick(14);
        poke32(b, 20, v);
        poke32(b, 24, std::min<uint32_t>(peek32(b, 24), v));
        break;
    }
    case 0:  // flip a byte anywhere
        b[pick(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1 + pick(255));
        break;
    case 1:  // flip a byte of the header or the reservation map
        b[pick(std::min<uint32_t>(off_struct, static_cast<uint32_t>(b.size())))] ^=
            static_cast<uint8_t>(1u << pick(8));
        break;
    case 2:  // a header field takes another value
        poke32(b, 4 * pick(10), some_value());
        break;
    case 3:  // a structure word takes another value
        poke32(b, struct_word(), some_value());
        break;
    case 4: {  // cut the blob, totalsize following
        const uint32_t n = 40 + pick(static_cast<uint32_t>(b.size()) - 40);
        b.resize(n);
        poke32(b, 4, n);
        break;
    }
    case 5:  // shrink a block
        if (rng() % 2)
            poke32(b, 36, size_struct - 4 * (1 + pick(8)));
        else
            poke32(b, 32, size_strings - (1 + pick(size_strings)));
        break;
    case 6: {  // copy a run of structure words elsewhere
        const uint32_t from = struct_word(), to = struct_word();
        const uint32_t n = 4 * (1 + pick(6));
        if (from + n <= b.size() && to + n <= b.size())
            std::memmove(b.data() + to, b.data() + from, n);
        break;
    }
    case 7: {  // a property names a random spot of the strings block
        const uint32_t w = struct_word();
        if (w + 12 <= b.size() && peek32(b, w) == FDT_PROP) poke32(b, w + 8, pick(size_strings + 4));
        break;
    }
    default: {  // structure-preserving: a random tag becomes a NOP or FDT_END
        const uint32_t w = struct_word();
        const uint32_t tag = peek32(b, w);
        if (tag == FDT_END_NODE || tag == FDT_NOP) poke32(b, w, rng() % 2 ? FDT_END : FDT_NOP);
        break;
    }
    }
    return b;
}

class CheckFullGate : public ::testing::TestWithParam<std::string> {};

TEST_P(CheckFullGate, AcceptedMutantsAreSafeForEveryReader) {
    const Bytes orig = corpus_blob(GetParam());
    ASSERT_EQ(fdt_check_full(orig.data(), static_cast<uint32_t>(orig.size())), 0);
    std::seed_seq seed(GetParam().begin(), GetParam().end());
    std::mt19937 rng(seed);
    int accepted = 0;
    constexpr int kMutants = 300;
    for (int i = 0; i < kMutants; ++i) {
        Bytes m = mutate(orig, rng);
        // A second mutation now and then: combinations reach further.
        if (rng() % 4 == 0) m = mutate(m, rng);
        const Exact whole(m.data(), m.size());
        if (fdt_check_full(whole.data(), static_cast<uint32_t>(whole.n)) != 0) continue;
        ++accepted;
        // Passed for the buffer: then it passes, and is read, in a block of
        // exactly totalsize bytes.
        const uint32_t total = fdt_load_be32(m.data() + 4);
        ASSERT_LE(total, m.size());
        const Exact b(m.data(), total);
        ASSERT_EQ(fdt_check_full(b.data(), total), 0) << "mutant " << i;
        SCOPED_TRACE("mutant " + std::to_string(i));
        read_everything(b, rng);
        remove_some(b, rng);
        if (HasFatalFailure()) return;
    }
    // Enough mutants pass for the property to say something.
    EXPECT_GE(accepted, kMutants / 8);
    RecordProperty("accepted", accepted);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CheckFullGate, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
