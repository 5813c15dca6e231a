// The sequential writer: creation, phases, records, name sharing,
// finishing and moving an unfinished blob between buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

// The writer's private probes and claim (src/build/build_internal.h, which
// cannot be included next to the C++ string headers).
int fdt_build_probe_(const void *fdt);
int fdt_build_tree_probe_(const void *fdt);
void *fdt_build_claim_(void *fdt, uint32_t n);

using namespace testblob;

namespace {

// Header words by byte offset.
enum : size_t {
    kMagic = 0, kTotal = 4, kOffStruct = 8, kOffStrings = 12, kOffRsv = 16, kVersion = 20,
    kLastComp = 24, kBootCpu = 28, kSizeStrings = 32, kSizeStruct = 36,
};

struct Header {
    uint32_t magic, total, off_struct, off_strings, off_rsv, version, last_comp, boot_cpu,
        size_strings, size_struct;
    bool operator==(const Header &) const = default;
};

Header header(const Bytes &b) {
    return {peek32(b, kMagic),     peek32(b, kTotal),       peek32(b, kOffStruct),
            peek32(b, kOffStrings), peek32(b, kOffRsv),     peek32(b, kVersion),
            peek32(b, kLastComp),  peek32(b, kBootCpu),     peek32(b, kSizeStrings),
            peek32(b, kSizeStruct)};
}

void PrintTo(const Header &h, std::ostream *os) {
    *os << std::hex << "{magic " << h.magic << " total " << h.total << " struct " << h.off_struct
        << "+" << h.size_struct << " strings " << h.off_strings << "+" << h.size_strings
        << " rsv " << h.off_rsv << " v" << h.version << "/" << h.last_comp << "}";
}

int32_t nameoff_at(const Bytes &b, uint32_t struct_off) {
    return int32_t(peek32(b, peek32(b, kOffStruct) + struct_off + 8));
}

// An unfinished blob in the structure phase in a buffer of size bytes.
Bytes structure_phase(uint32_t size) {
    Bytes b(size, 0xee);
    EXPECT_EQ(fdt_create(b.data(), size), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), 0);
    return b;
}

uint32_t free_gap(const Bytes &b) {
    return peek32(b, kTotal) - peek32(b, kSizeStrings) - peek32(b, kOffStruct) -
           peek32(b, kSizeStruct);
}

TEST(BuildCreate, MinimumSizeAndHeader) {
    Bytes b(64, 0xaa);
    EXPECT_EQ(fdt_create(b.data(), 47), -FDT_ERR_NOSPACE);
    EXPECT_EQ(b, Bytes(64, 0xaa));  // nothing written

    ASSERT_EQ(fdt_create(b.data(), 48), 0);
    EXPECT_EQ(header(b), (Header{0x2ff20112, 48, 48, 0, 48, 17, 2, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 48), Bytes(8, 0));
    EXPECT_EQ(Bytes(b.begin() + 48, b.end()), Bytes(16, 0xaa));  // beyond bufsize: untouched

    // No room for the all-zero entry until the buffer has 64 bytes.
    EXPECT_EQ(fdt_finish_reservemap(b.data()), -FDT_ERR_NOSPACE);
    ASSERT_EQ(fdt_resize(b.data(), b.data(), 63), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), -FDT_ERR_NOSPACE);
    ASSERT_EQ(fdt_resize(b.data(), b.data(), 64), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), 0);
    EXPECT_EQ(header(b), (Header{0x2ff20112, 64, 64, 64, 48, 17, 2, 0, 0, 0}));
}

TEST(BuildCreate, OverwritesAFinishedBlob) {
    Asm a;
    a.begin("").prop_u32("x", 1).end_node().end();
    Bytes b = a.build();
    const uint32_t size = uint32_t(b.size());
    ASSERT_EQ(fdt_create(b.data(), size), 0);
    EXPECT_EQ(header(b), (Header{0x2ff20112, size, 48, 0, 48, 17, 2, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), Bytes(size - 40, 0));
}

// The small worked example: every offset, size and name offset.
TEST(BuildEmit, WorkedExample) {
    Bytes b(4096, 0);
    ASSERT_EQ(fdt_create(b.data(), 4096), 0);
    ASSERT_EQ(fdt_finish_reservemap(b.data()), 0);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    ASSERT_EQ(fdt_property(b.data(), "compatible", "x", 2), 0);
    ASSERT_EQ(fdt_end_node(b.data()), 0);
    ASSERT_EQ(fdt_finish(b.data()), 0);

    EXPECT_EQ(header(b), (Header{FDT_BLOB_MAGIC, 107, 64, 96, 48, 17, 2, 0, 11, 32}));
    Bytes expect(107, 0);
    const auto at = [&](size_t off, const Bytes &v) { std::copy(v.begin(), v.end(), expect.begin() + off); };
    at(0, Bytes(b.begin(), b.begin() + 40));  // the header, checked above
    // 48: the all-zero reservation entry; 64: the structure.
    at(64, be32(FDT_BEGIN_NODE));             // name "" + NUL + 3 alignment bytes
    at(72, be32(FDT_PROP));
    at(76, be32(2));                          // len
    at(80, be32(0));                          // nameoff
    at(84, {'x', 0});
    at(88, be32(FDT_END_NODE));
    at(92, be32(FDT_END));
    at(96, str_bytes("compatible"));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 107), expect);
    EXPECT_EQ(fdt_check_header(b.data()), 0);
    EXPECT_EQ(fdt_check_full(b.data(), 107), 0);
    EXPECT_EQ(fdt_check_full(b.data(), 4096), 0);  // a larger buffer is fine
}

struct ShareCase {
    const char *first, *second;
    std::string strings;          // the finished strings block
    int32_t first_off, second_off;  // finished name offsets
};

TEST(BuildEmit, NameSharing) {
    const ShareCase cases[] = {
        {"linux,phandle", "phandle", std::string("linux,phandle\0", 14), 0, 6},
        {"phandle", "compatible", std::string("compatible\0phandle\0", 19), 11, 0},
        {"reg", "reg", std::string("reg\0", 4), 0, 0},
        {"phandle", "linux,phandle", std::string("linux,phandle\0phandle\0", 22), 14, 0},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        Bytes b = structure_phase(512);
        ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
        ASSERT_EQ(fdt_property(b.data(), c.first, "", 0), 0);
        ASSERT_EQ(fdt_property(b.data(), c.second, "", 0), 0);
        ASSERT_EQ(fdt_end_node(b.data()), 0);

        // Unfinished: offsets count back from the end of the buffer, and the
        // read side resolves them.
        EXPECT_EQ(peek32(b, kSizeStrings), c.strings.size());
        EXPECT_EQ(nameoff_at(b, 8), c.first_off - int32_t(c.strings.size()));
        EXPECT_EQ(nameoff_at(b, 20), c.second_off - int32_t(c.strings.size()));
        const char *name = nullptr;
        int len = 0;
        ASSERT_NE(fdt_getprop_by_offset(b.data(), 8, &name, &len), nullptr);
        EXPECT_STREQ(name, c.first);
        ASSERT_NE(fdt_getprop_by_offset(b.data(), 20, &name, &len), nullptr);
        EXPECT_STREQ(name, c.second);

        ASSERT_EQ(fdt_finish(b.data()), 0);
        const uint32_t strings = peek32(b, kOffStrings);
        EXPECT_EQ(std::string(b.begin() + strings, b.begin() + strings + peek32(b, kSizeStrings)),
                  c.strings);
        EXPECT_EQ(nameoff_at(b, 8), c.first_off);
        EXPECT_EQ(nameoff_at(b, 20), c.second_off);
        EXPECT_EQ(fdt_check_full(b.data(), 512), 0);
    }
}

TEST(BuildEmit, RecordsAndPlaceholder) {
    Bytes b = structure_phase(256);
    ASSERT_EQ(fdt_begin_node(b.data(), "node@1"), 0);  // 4 + 8
    EXPECT_EQ(peek32(b, kSizeStruct), 12u);
    ASSERT_EQ(fdt_begin_node(b.data(), "abc"), 0);  // 4 + 4: the NUL fills the word
    EXPECT_EQ(peek32(b, kSizeStruct), 20u);

    void *slot = nullptr;
    ASSERT_EQ(fdt_property_placeholder(b.data(), "empty", 0, &slot), 0);
    EXPECT_EQ(peek32(b, kSizeStruct), 32u);  // a 12-byte record
    EXPECT_EQ(slot, b.data() + 64 + 20 + 12);

    ASSERT_EQ(fdt_property_placeholder(b.data(), "five", 5, &slot), 0);
    EXPECT_EQ(peek32(b, kSizeStruct), 52u);  // 12 + 8
    EXPECT_EQ(slot, b.data() + 64 + 32 + 12);
    std::memcpy(slot, "hello", 5);
    EXPECT_EQ(peek32(b, 64 + 32 + 4), 5u);
    EXPECT_EQ(Bytes(b.begin() + 64 + 49, b.begin() + 64 + 52), Bytes(3, 0));  // alignment

    int len = 0;
    const void *val = fdt_getprop(b.data(), 12, "five", &len);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(val), size_t(len)), "hello");
}

TEST(BuildEmit, NegativeLengthIsRefused) {
    Bytes b = structure_phase(256);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    const Bytes before = b;
    void *slot = &b;
    for (int len : {-1, -4, int(0x80000000u)}) {
        EXPECT_EQ(fdt_property_placeholder(b.data(), "new-name", len, &slot), -FDT_ERR_BADVALUE);
        EXPECT_EQ(fdt_property(b.data(), "new-name", "", len), -FDT_ERR_BADVALUE);
    }
    EXPECT_EQ(b, before);
    EXPECT_EQ(slot, &b);
}

// A new name exactly as long as the free gap is stored even though its
// record then finds no room; one byte longer changes nothing. A repeat
// after a resize reuses the stored name.
TEST(BuildEmit, NameFillsTheGap) {
    Bytes b = structure_phase(128);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    const uint32_t gap = free_gap(b);
    ASSERT_EQ(gap, 128u - 64 - 8);
    const std::string exact(gap - 1, 'n'), longer(gap, 'n');

    const Bytes before = b;
    void *slot = &b;
    EXPECT_EQ(fdt_property_placeholder(b.data(), longer.c_str(), 0, &slot), -FDT_ERR_NOSPACE);
    EXPECT_EQ(b, before);
    EXPECT_EQ(fdt_property(b.data(), exact.c_str(), "v", 1), -FDT_ERR_NOSPACE);
    EXPECT_EQ(slot, &b);
    EXPECT_EQ(peek32(b, kSizeStrings), gap);
    EXPECT_EQ(peek32(b, kSizeStruct), 8u);
    EXPECT_EQ(std::string(b.end() - gap, b.end() - 1), exact);

    Bytes big(256, 0x55);
    ASSERT_EQ(fdt_resize(b.data(), big.data(), 256), 0);
    ASSERT_EQ(fdt_property(big.data(), exact.c_str(), "v", 1), 0);
    EXPECT_EQ(peek32(big, kSizeStrings), gap);  // stored once
    EXPECT_EQ(nameoff_at(big, 8), -int32_t(gap));
}

TEST(BuildEmit, NoSpaceLeavesTheBlobUnchanged) {
    Bytes b = structure_phase(82);  // 18 bytes of gap
    ASSERT_EQ(fdt_begin_node(b.data(), "0123456"), 0);  // 12 bytes, 6 left
    const Bytes before = b;
    EXPECT_EQ(fdt_begin_node(b.data(), "x"), -FDT_ERR_NOSPACE);
    EXPECT_EQ(fdt_property(b.data(), "p", "", 0), -FDT_ERR_NOSPACE);  // name (2) fits, record not
    Bytes expect = before;
    poke32(expect, kSizeStrings, 2);
    expect[80] = 'p';
    expect[81] = 0;
    EXPECT_EQ(b, expect);
    ASSERT_EQ(fdt_end_node(b.data()), 0);  // the last 4 bytes
    const Bytes full = b;
    EXPECT_EQ(fdt_end_node(b.data()), -FDT_ERR_NOSPACE);
    EXPECT_EQ(fdt_finish(b.data()), -FDT_ERR_NOSPACE);
    EXPECT_EQ(b, full);
}

TEST(BuildEmit, Reservations) {
    Bytes b(256, 0);
    ASSERT_EQ(fdt_create(b.data(), 256), 0);
    ASSERT_EQ(fdt_add_reservemap_entry(b.data(), 0x0123456789abcdefull, 0x1000), 0);
    ASSERT_EQ(fdt_add_reservemap_entry(b.data(), 0x2000, 0), 0);  // size 0: written as any other
    ASSERT_EQ(fdt_add_reservemap_entry(b.data(), 0x3000, 0x10), 0);
    EXPECT_EQ(peek32(b, kOffStruct), 96u);
    EXPECT_EQ(peek32(b, 48), 0x01234567u);
    EXPECT_EQ(peek32(b, 52), 0x89abcdefu);
    EXPECT_EQ(peek32(b, 60), 0x1000u);
    ASSERT_EQ(fdt_finish_reservemap(b.data()), 0);
    EXPECT_EQ(peek32(b, kOffStruct), 112u);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    ASSERT_EQ(fdt_end_node(b.data()), 0);
    ASSERT_EQ(fdt_finish(b.data()), 0);
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), 1);  // the size-0 entry ends the list for readers
    uint64_t addr = 0, size = 0;
    ASSERT_EQ(fdt_get_mem_rsv(b.data(), 2, &addr, &size), 0);
    EXPECT_EQ(addr, 0x3000u);
    EXPECT_EQ(size, 0x10u);
}

TEST(BuildFinish, EmptyStructureAndUnbalancedNodes) {
    Bytes b = structure_phase(128);
    ASSERT_EQ(fdt_finish(b.data()), 0);
    EXPECT_EQ(header(b), (Header{FDT_BLOB_MAGIC, 68, 64, 68, 48, 17, 2, 0, 0, 4}));
    EXPECT_EQ(peek32(b, 64), FDT_END);

    Bytes u = structure_phase(128);
    ASSERT_EQ(fdt_begin_node(u.data(), ""), 0);
    ASSERT_EQ(fdt_begin_node(u.data(), "child"), 0);
    ASSERT_EQ(fdt_end_node(u.data()), 0);
    EXPECT_EQ(fdt_finish(u.data()), 0);  // nesting is the caller's business
    EXPECT_EQ(fdt_check_header(u.data()), 0);
    EXPECT_LT(fdt_check_full(u.data(), 128), 0);  // but the full check rejects it
}

TEST(BuildFinish, UnwalkableStructureReportsTheWalkerError) {
    Bytes b = structure_phase(128);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    ASSERT_EQ(fdt_property(b.data(), "a", "", 0), 0);
    ASSERT_EQ(fdt_end_node(b.data()), 0);
    poke32(b, 64 + 8, 0x77);  // the property tag, changed by other means
    EXPECT_EQ(fdt_finish(b.data()), -FDT_ERR_BADSTRUCTURE);
    EXPECT_EQ(peek32(b, kMagic), FDT_INCOMPLETE_MAGIC);  // left part-way
    EXPECT_EQ(fdt_finish(b.data()), -FDT_ERR_BADSTATE);   // and in neither phase
}

// Each state against each call: the probes' verdicts, with nothing written.
TEST(BuildPhases, WhichCallsEachStateAdmits) {
    enum State { kReservations, kStructure, kFinished, kOtherMagic };
    const auto make = [](State s) {
        Bytes b(256, 0);
        if (s == kOtherMagic) return b;
        fdt_create(b.data(), 256);
        if (s == kReservations) return b;
        fdt_finish_reservemap(b.data());
        fdt_begin_node(b.data(), "");
        fdt_end_node(b.data());
        if (s == kFinished) fdt_finish(b.data());
        return b;
    };
    using Call = int (*)(void *);
    struct Case {
        const char *name;
        Call call;
        int expect[4];  // by State; 1: admitted (a result of 0 or more)
    };
    const int kBS = -FDT_ERR_BADSTATE, kBM = -FDT_ERR_BADMAGIC;
    const Case cases[] = {
        {"resize", [](void *f) { return fdt_resize(f, f, 256); }, {1, 1, kBS, kBM}},
        {"add_reservemap_entry", [](void *f) { return fdt_add_reservemap_entry(f, 1, 2); },
         {1, kBS, kBS, kBM}},
        {"finish_reservemap", fdt_finish_reservemap, {1, kBS, kBS, kBM}},
        {"begin_node", [](void *f) { return fdt_begin_node(f, "n"); }, {kBS, 1, kBS, kBM}},
        {"end_node", fdt_end_node, {kBS, 1, kBS, kBM}},
        {"property_placeholder",
         [](void *f) {
             void *v;
             return fdt_property_placeholder(f, "p", 4, &v);
         },
         {kBS, 1, kBS, kBM}},
        {"property", [](void *f) { return fdt_property(f, "p", "abc", 4); }, {kBS, 1, kBS, kBM}},
        {"finish", fdt_finish, {kBS, 1, kBS, kBM}},
        // A negative length is refused only once the phase is right.
        {"property len -1", [](void *f) { return fdt_property(f, "p", "", -1); },
         {kBS, -FDT_ERR_BADVALUE, kBS, kBM}},
    };
    for (const Case &c : cases) {
        for (int s = kReservations; s <= kOtherMagic; ++s) {
            SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(s));
            Bytes b = make(State(s));
            const Bytes before = b;
            const int got = c.call(b.data());
            if (c.expect[s] == 1) {
                EXPECT_EQ(got, 0);
            } else {
                EXPECT_EQ(got, c.expect[s]);
                EXPECT_EQ(b, before);
            }
        }
    }
    // A second end to the reservations is refused as well.
    Bytes b = make(kReservations);
    ASSERT_EQ(fdt_finish_reservemap(b.data()), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), kBS);
}

TEST(BuildPhases, ReadSideSeesStructureOnceBegun) {
    Bytes r(256, 0);
    ASSERT_EQ(fdt_create(r.data(), 256), 0);
    ASSERT_EQ(fdt_add_reservemap_entry(r.data(), 1, 2), 0);
    EXPECT_EQ(fdt_ro_probe_(r.data()), -FDT_ERR_BADSTATE);  // reservation phase

    Bytes b = structure_phase(256);
    EXPECT_EQ(fdt_ro_probe_(b.data()), -FDT_ERR_BADSTATE);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    EXPECT_EQ(fdt_ro_probe_(b.data()), 0);
    ASSERT_EQ(fdt_property(b.data(), "model", "m", 2), 0);
    ASSERT_EQ(fdt_begin_node(b.data(), "cpus"), 0);
    EXPECT_EQ(fdt_path_offset(b.data(), "/cpus"), 24);
    EXPECT_STREQ(static_cast<const char *>(fdt_getprop(b.data(), 0, "model", nullptr)), "m");
}

TEST(BuildProbes, ClaimBounds) {
    Bytes b = structure_phase(128);
    EXPECT_EQ(fdt_build_tree_probe_(b.data()), 0);
    EXPECT_EQ(fdt_build_claim_(b.data(), 65), nullptr);
    EXPECT_EQ(fdt_build_claim_(b.data(), 0xfffffffcu), nullptr);
    EXPECT_EQ(peek32(b, kSizeStruct), 0u);
    EXPECT_EQ(fdt_build_claim_(b.data(), 64), b.data() + 64);
    EXPECT_EQ(peek32(b, kSizeStruct), 64u);
    EXPECT_EQ(fdt_build_claim_(b.data(), 1), nullptr);
    EXPECT_EQ(fdt_build_claim_(b.data(), 0), b.data() + 128);

    // A header whose regions overrun the buffer yields no room at all.
    Bytes c = structure_phase(128);
    poke32(c, kSizeStrings, 0xffffff00u);
    EXPECT_EQ(fdt_build_claim_(c.data(), 4), nullptr);
    EXPECT_EQ(fdt_begin_node(c.data(), ""), -FDT_ERR_NOSPACE);
    EXPECT_EQ(fdt_property(c.data(), "x", "", 0), -FDT_ERR_NOSPACE);
}

// A header changed by other means so that its regions overrun the buffer:
// every emitting call refuses with -FDT_ERR_NOSPACE, reading and writing
// nothing outside the buffer (the vectors are exactly the buffer's size,
// so the sanitizers see any stray access).
TEST(BuildProbes, OverrunningHeaderIsNeverFollowed) {
    struct Case {
        size_t field;
        uint32_t value;
    };
    const Case bad[] = {
        {kSizeStrings, 200}, {kSizeStrings, 0x80000000u}, {kSizeStruct, 200},
        {kSizeStruct, 0xfffffff0u}, {kOffStruct, 250}, {kOffStruct, 0xfffffff0u},
        {kOffStruct, 16},
    };
    using Call = int (*)(void *);
    const Call calls[] = {
        [](void *f) { return fdt_begin_node(f, "node"); },
        fdt_end_node,
        [](void *f) { return fdt_property(f, "new-name", "v", 2); },
        [](void *f) { return fdt_property(f, "model", "v", 2); },  // a stored name
        [](void *f) {
            void *v = nullptr;
            return fdt_property_placeholder(f, "", 0, &v);
        },
        fdt_finish,
    };
    for (const Case &c : bad) {
        for (const Call call : calls) {
            SCOPED_TRACE(std::to_string(c.field) + " = " + std::to_string(c.value));
            Bytes b = structure_phase(128);
            ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
            ASSERT_EQ(fdt_property(b.data(), "model", "m", 2), 0);
            poke32(b, c.field, c.value);
            const Bytes before = b;
            EXPECT_EQ(call(b.data()), -FDT_ERR_NOSPACE);
            EXPECT_EQ(b, before);
        }
        // The same in the reservation phase.
        Bytes r(128, 0);
        ASSERT_EQ(fdt_create(r.data(), 128), 0);
        poke32(r, c.field, c.value);
        const Bytes before = r;
        EXPECT_EQ(fdt_add_reservemap_entry(r.data(), 1, 2), -FDT_ERR_NOSPACE);
        EXPECT_EQ(fdt_finish_reservemap(r.data()), -FDT_ERR_NOSPACE);
        EXPECT_EQ(r, before);
    }
}

// ---- Moving between buffers ----------------------------------------------

// A structure-phase blob with two names and a reservation.
Bytes sample(uint32_t size) {
    Bytes b(size, 0);
    EXPECT_EQ(fdt_create(b.data(), size), 0);
    EXPECT_EQ(fdt_add_reservemap_entry(b.data(), 0x8000, 0x100), 0);
    EXPECT_EQ(fdt_finish_reservemap(b.data()), 0);
    EXPECT_EQ(fdt_begin_node(b.data(), ""), 0);
    EXPECT_EQ(fdt_property(b.data(), "compatible", "acme,board", 11), 0);
    EXPECT_EQ(fdt_property(b.data(), "model", "Board", 6), 0);
    return b;
}

// What a resize must produce: head at the front, strings at the end,
// zeros between, totalsize and off_dt_strings set to the new size.
Bytes moved(const Bytes &b, uint32_t size) {
    const uint32_t head = peek32(b, kOffStruct) + peek32(b, kSizeStruct);
    const uint32_t tail = peek32(b, kSizeStrings);
    Bytes out(size, 0);
    std::copy(b.begin(), b.begin() + head, out.begin());
    std::copy(b.end() - tail, b.end(), out.end() - tail);
    poke32(out, kTotal, size);
    if (peek32(b, kOffStrings) != 0) poke32(out, kOffStrings, size);
    return out;
}

TEST(BuildResize, SeparateBuffers) {
    const Bytes b = sample(256);
    // Header and entries, root, two properties; the two names.
    const uint32_t used = 80 + 8 + 24 + 20 + 11 + 6;
    ASSERT_EQ(used, peek32(b, kOffStruct) + peek32(b, kSizeStruct) + peek32(b, kSizeStrings));
    for (uint32_t size : {used, used + 1, 200u, 256u, 1000u}) {
        SCOPED_TRACE(size);
        Bytes src = b, dst(size, 0xa5);  // a dirty target
        ASSERT_EQ(fdt_resize(src.data(), dst.data(), size), 0);
        EXPECT_EQ(dst, moved(b, size));
        EXPECT_EQ(src, b);
        EXPECT_EQ(free_gap(dst), size - used);
        // Every name still resolves.
        EXPECT_STREQ(static_cast<const char *>(fdt_getprop(dst.data(), 0, "model", nullptr)),
                     "Board");
    }
    Bytes src = b, dst(used, 0xa5);
    EXPECT_EQ(fdt_resize(src.data(), dst.data(), used - 1), -FDT_ERR_NOSPACE);
    EXPECT_EQ(dst, Bytes(used, 0xa5));
    EXPECT_EQ(src, b);
}

TEST(BuildResize, ReservationPhaseKeepsItsMark) {
    Bytes b(64, 0);
    ASSERT_EQ(fdt_create(b.data(), 64), 0);
    ASSERT_EQ(fdt_add_reservemap_entry(b.data(), 1, 2), 0);
    b.resize(200, 0x11);
    ASSERT_EQ(fdt_resize(b.data(), b.data(), 200), 0);
    EXPECT_EQ(header(b), (Header{0x2ff20112, 200, 64, 0, 48, 17, 2, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 64, b.end()), Bytes(136, 0));  // the gap, zero-filled
}

// The same buffer, grown and shrunk, and buffers shifted a few bytes up
// or down over the old one: the same result as into a separate buffer,
// and nothing written outside the new buffer.
TEST(BuildResize, OverlappingBuffers) {
    const Bytes b = sample(256);
    for (int shift : {-12, -5, -4, -1, 0, 1, 3, 4, 8, 13}) {
        for (uint32_t size : {160u, 200u, 256u, 300u}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + " size " + std::to_string(size));
            Bytes arena(700, 0x3c);
            const size_t at = 200;
            std::copy(b.begin(), b.end(), arena.begin() + at);
            const size_t to = size_t(long(at) + shift);
            ASSERT_EQ(fdt_resize(arena.data() + at, arena.data() + to, size), 0);
            EXPECT_EQ(Bytes(arena.begin() + to, arena.begin() + to + size), moved(b, size));
            for (size_t i = 0; i < arena.size(); ++i) {
                if (i >= to && i < to + size) continue;
                const uint8_t orig = (i >= at && i < at + b.size()) ? b[i - at] : 0x3c;
                ASSERT_EQ(arena[i], orig) << "byte " << i << " outside the new buffer";
            }
        }
    }
}

TEST(BuildResize, Refusals) {
    Bytes fin = sample(256);
    ASSERT_EQ(fdt_end_node(fin.data()), 0);
    ASSERT_EQ(fdt_finish(fin.data()), 0);
    Bytes dst(512, 0x77);
    EXPECT_EQ(fdt_resize(fin.data(), dst.data(), 512), -FDT_ERR_BADSTATE);
    Bytes zeros(256, 0);
    EXPECT_EQ(fdt_resize(zeros.data(), dst.data(), 512), -FDT_ERR_BADMAGIC);

    // Headers that claim more than the buffer holds, or put the entries
    // over the header.
    struct Case {
        size_t field;
        uint32_t value;
    };
    const Case bad[] = {
        {kSizeStruct, 200}, {kSizeStrings, 200}, {kOffStruct, 250}, {kSizeStruct, 0xffffffc0u},
        {kSizeStrings, 0xfffffff0u}, {kOffStruct, 16}, {kTotal, 100},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.field);
        Bytes src = sample(256);
        poke32(src, c.field, c.value);
        const Bytes before = src;
        EXPECT_EQ(fdt_resize(src.data(), dst.data(), 512), -FDT_ERR_INTERNAL);
        EXPECT_EQ(src, before);
    }
    EXPECT_EQ(dst, Bytes(512, 0x77));
}

}  // namespace
