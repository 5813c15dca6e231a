// The editor on arguments and blobs it must refuse: offsets that are not
// a node's, and blobs damaged at random. Every run uses a buffer of the
// blob's exact size, so the sanitizers see any access outside it; every
// refused edit leaves the blob as it was (apart from the two exceptions
// of the editor: a version above 17 lowered to 17, and a new property
// name kept in the strings block when its record found no room).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/blob_asm.h"
#include "support/blob_layout.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// root { compatible = "v,b"; reg = <1 2>; a { x = "y"; b@1 { } } c { } }
Bytes fixture(uint32_t free_bytes = 64) {
    Asm a;
    a.reservations = {{0x1000, 0x100}};
    Bytes reg = be32(1);
    const Bytes two = be32(2);
    reg.insert(reg.end(), two.begin(), two.end());
    a.begin("").prop_str("compatible", "v,b").prop("reg", reg);
    a.begin("a").prop_str("x", "y").begin("b@1").end_node().end_node();
    a.begin("c").end_node().end_node().end();
    a.tail_padding = free_bytes;
    return a.build();
}

struct Op {
    const char *name;
    std::function<int(void *, int)> run;  // blob, node offset
    const char *new_name;                 // a property name it may append
                                          // (when the property is not found)
};

const std::vector<Op> &ops() {
    static const std::vector<Op> list = {
        {"set_name", [](void *f, int n) { return fdt_set_name(f, n, "renamed-node"); }, nullptr},
        {"setprop", [](void *f, int n) { return fdt_setprop(f, n, "tovu,p", "value", 6); }, "tovu,p"},
        {"setprop existing", [](void *f, int n) { return fdt_setprop(f, n, "reg", "0123456789ab", 12); },
         "reg"},
        {"setprop_placeholder",
         [](void *f, int n) {
             void *v = nullptr;
             return fdt_setprop_placeholder(f, n, "tovu,q", 9, &v);
         },
         "tovu,q"},
        {"appendprop", [](void *f, int n) { return fdt_appendprop(f, n, "x", "zz", 2); }, "x"},
        {"appendprop new", [](void *f, int n) { return fdt_appendprop(f, n, "tovu,r", "zz", 2); },
         "tovu,r"},
        {"delprop", [](void *f, int n) { return fdt_delprop(f, n, "compatible"); }, nullptr},
        {"add_subnode", [](void *f, int n) { return fdt_add_subnode(f, n, "tovu-new"); }, nullptr},
        {"del_node", [](void *f, int n) { return fdt_del_node(f, n); }, nullptr},
    };
    return list;
}

// Offsets that are not a node's: every operation refuses them before a
// byte moves. A negative offset (a failed lookup's result) passes through
// unchanged where the lookup it feeds does so (adding and deleting nodes).
TEST(EditOffsets, NonNodeOffsetsAreRefused) {
    const Bytes pristine = fixture();
    const int st = int(peek32(pristine, 36));
    const int end_node_of_c = st - 8;  // c's FDT_END_NODE; then the root's, then FDT_END
    struct Case {
        const char *what;
        int offset;
    };
    const Case cases[] = {
        {"a failed lookup", -FDT_ERR_NOTFOUND},
        {"another failed lookup", -FDT_ERR_BADPATH},
        {"misaligned", 2},
        {"a property", 8},
        {"an end tag", end_node_of_c},
        {"FDT_END", st - 4},
        {"the structure's end", st},
        {"far beyond", 0x7ffffffc},
    };
    for (const Op &op : ops()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(op.name) + ", " + c.what);
            Bytes b = pristine;
            const int r = op.run(b.data(), c.offset);
            const bool passes_through = c.offset < 0 && (std::string(op.name) == "add_subnode" ||
                                                         std::string(op.name) == "del_node");
            EXPECT_EQ(r, passes_through ? c.offset : -FDT_ERR_BADOFFSET);
            EXPECT_EQ(b, pristine);
        }
    }
}

// Where two blobs differ, for failure messages.
std::string differences(const Bytes &a, const Bytes &b) {
    std::string out;
    for (size_t i = 0; i < std::min(a.size(), b.size()) && out.size() < 200; ++i)
        if (a[i] != b[i]) out += std::to_string(i) + ":" + std::to_string(a[i]) + "/" + std::to_string(b[i]) + " ";
    return out;
}

// Undoes what a refused edit may leave: the lowered version and an
// appended property name.
Bytes without_exceptions(const Bytes &before, Bytes after, const char *new_name) {
    poke32(after, 20, peek32(before, 20));
    if (!new_name) return after;
    const uint32_t n = uint32_t(std::strlen(new_name) + 1);
    const uint64_t end = uint64_t{peek32(before, 12)} + peek32(before, 32);
    if (peek32(after, 32) != peek32(before, 32) + n || end + n > after.size()) return after;
    if (std::memcmp(after.data() + end, new_name, n) != 0) return after;
    poke32(after, 32, peek32(before, 32));
    std::copy(before.begin() + end, before.begin() + end + n, after.begin() + end);
    return after;
}

// One random change: a header word, a structure word or a byte anywhere.
void damage(Bytes &b, std::mt19937 &rng) {
    const uint32_t special[] = {0, 1, 4, 16, 36, 40, 0x7fffffff, 0x80000000, 0xfffffff0, 0xffffffff};
    switch (rng() % 4) {
    case 0: {  // a header field (magic and version kept, or not)
        const size_t field = 1 + rng() % 9;
        uint32_t v = peek32(b, 4 * field);
        if (rng() % 2)
            v = special[rng() % 10];
        else
            v += int32_t(rng() % 65) - 32;
        poke32(b, 4 * field, v);
        break;
    }
    case 1: {  // a word of the structure block
        const uint32_t st = peek32(b, 8), size = peek32(b, 36);
        if (size < 4 || uint64_t{st} + size > b.size()) break;
        const uint32_t at = st + 4 * (rng() % (size / 4));
        const uint32_t words[] = {FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END,
                                  0,              0xffffffff,   3,        0x100};
        poke32(b, at, words[rng() % 9]);
        break;
    }
    default:
        b[rng() % b.size()] = uint8_t(rng());
        break;
    }
}

// The caller's buffer is the blob's totalsize bytes (a blob's size is
// trusted): a damaged blob claiming more than its buffer is not a case,
// one claiming less gets a buffer cut to that size.
bool fit_to_totalsize(Bytes &b) {
    const uint32_t total = peek32(b, 4);
    if (total > b.size()) return false;
    b.resize(std::max<size_t>(total, 40));
    return true;
}

// Every operation, at every node offset of the undamaged blob and at the
// root, on thousands of damaged blobs.
TEST(EditDamaged, RandomDamageStaysInsideTheBlob) {
    std::mt19937 rng(20261222);
    const Bytes pristine = fixture(48);
    std::vector<int> offsets;
    for (int n = 0; n >= 0; n = fdt_next_node(pristine.data(), n, nullptr)) offsets.push_back(n);
    for (int round = 0; round < 20000; ++round) {
        Bytes damaged = pristine;
        const int changes = 1 + int(rng() % 3);
        for (int i = 0; i < changes; ++i) damage(damaged, rng);
        if (!fit_to_totalsize(damaged)) continue;
        for (const Op &op : ops()) {
            for (int off : offsets) {
                Bytes b = damaged;
                const int r = op.run(b.data(), off);
                if (r < 0) {
                    ASSERT_EQ(without_exceptions(damaged, b, op.new_name), damaged)
                        << differences(damaged, b) << op.name << " at " << off << " in round " << round << " gave " << r;
                }
            }
        }
        // Reservations, packing and opening on the same blob.
        for (int which = 0; which < 3; ++which) {
            Bytes b = damaged;
            const int r = which == 0 ? fdt_add_mem_rsv(b.data(), 1, 2)
                        : which == 1 ? fdt_del_mem_rsv(b.data(), 0)
                                     : fdt_pack(b.data());
            if (r < 0) {
                ASSERT_EQ(without_exceptions(damaged, b, nullptr), damaged) << which << " " << r;
            }
        }
        Bytes out(damaged.size() + 256, 0x5a);
        const Bytes clean = out;
        if (fdt_open_into(damaged.data(), out.data(), int(out.size())) < 0) {
            ASSERT_EQ(out, clean);
        }
        Bytes self = damaged;
        if (fdt_open_into(self.data(), self.data(), int(self.size())) < 0) {
            ASSERT_EQ(self, damaged);
        }
    }
}

// The same for rearranged and old-version sources handed to the opener.
TEST(EditDamaged, RandomDamageToSourcesOfEveryLayout) {
    std::mt19937 rng(1722);
    Asm old(15);
    old.begin("").prop_str("compatible", "v,b").prop("reg", Bytes(8, 1));
    old.begin("a").prop_u32("x", 5).end_node().end_node().end();
    const Bytes sources[] = {strings_first(fixture(0), 8), old.build()};
    for (const Bytes &source : sources) {
        for (int round = 0; round < 10000; ++round) {
            Bytes damaged = source;
            const int changes = 1 + int(rng() % 3);
            for (int i = 0; i < changes; ++i) damage(damaged, rng);
            if (!fit_to_totalsize(damaged)) continue;
            Bytes out(damaged.size() + 512, 0x5a);
            const Bytes clean = out;
            const int r = fdt_open_into(damaged.data(), out.data(), int(out.size()));
            if (r < 0) {
                ASSERT_EQ(out, clean);
            } else {
                // Whatever was opened is an editable blob inside the buffer.
                const uint32_t end = peek32(out, 12) + peek32(out, 32);
                ASSERT_LE(end, out.size());
                ASSERT_EQ(peek32(out, 4), out.size());
                fdt_pack(out.data());
            }
            Bytes self = damaged;
            self.resize(damaged.size() * 2 + 64, 0x5a);
            const Bytes self_before = self;
            if (fdt_open_into(self.data(), self.data(), int(self.size())) < 0) {
                ASSERT_EQ(self, self_before);
            }
        }
    }
}

}  // namespace
