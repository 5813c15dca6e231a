// Opening blobs for editing, packing them and the empty tree: canonical
// and rearranged sources, every kind of destination, old versions, and
// damaged sources that must be refused without a byte written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/blob_asm.h"
#include "support/blob_layout.h"
#include "support/tree_events.h"

using namespace testblob;

namespace {

constexpr uint8_t kStale = 0xa5;  // marks bytes nothing may write

// root { model = "m"; big = <1 2>; cpus { cpu@0 { reg = <0>; } } }, with
// one reservation; v selects the format version.
Asm sample(uint32_t v = 17) {
    Asm a(v);
    a.reservations = {{0x8000, 0x1000}};
    a.boot_cpuid_phys = 3;
    Bytes big = be32(1);
    const Bytes two = be32(2);
    big.insert(big.end(), two.begin(), two.end());
    a.begin("").prop_str("model", "m").prop("big", big);
    a.begin("cpus").begin("cpu@0").prop_u32("reg", 0).end_node().end_node();
    a.end_node().end();
    return a;
}

// 40 + reservations + structure + strings: the size of the packed data.
uint32_t packed_size(const Bytes &b) {
    return 40 + 16 * static_cast<uint32_t>(fdt_num_mem_rsv(b.data()) + 1) + peek32(b, 36) +
           peek32(b, 32);
}

void expect_canonical_v17(const uint8_t *blob, uint32_t bufsize) {
    EXPECT_EQ(fdt_load_be32(blob + 4), bufsize);
    EXPECT_EQ(fdt_load_be32(blob + 20), 17u);
    EXPECT_EQ(fdt_check_full(blob, bufsize), 0);
}

TEST(OpenInto, FinishedBlobIsCopiedWhole) {
    Bytes src(200, 0);
    ASSERT_EQ(fdt_create(src.data(), 200), 0);
    ASSERT_EQ(fdt_finish_reservemap(src.data()), 0);
    ASSERT_EQ(fdt_begin_node(src.data(), ""), 0);
    ASSERT_EQ(fdt_property(src.data(), "p", "v", 2), 0);
    ASSERT_EQ(fdt_end_node(src.data()), 0);
    ASSERT_EQ(fdt_finish(src.data()), 0);
    const uint32_t total = peek32(src, 4);
    Bytes buf(4096, kStale);
    ASSERT_EQ(fdt_open_into(src.data(), buf.data(), 4096), 0);
    expect_canonical_v17(buf.data(), 4096);
    EXPECT_EQ(peek32(buf, 16), 48u);
    EXPECT_EQ(peek32(buf, 24), 2u);
    // Every source byte at its own offset; the rest is not written.
    EXPECT_EQ(std::memcmp(buf.data() + 8, src.data() + 8, total - 8), 0);
    EXPECT_EQ(buf[total], kStale);
    EXPECT_EQ(buf.back(), kStale);
}

TEST(OpenInto, Version16Sources) {
    // Blocks in order from 40: copied whole, the walked structure size
    // written into the word a version 16 header does not use.
    Asm a = sample(16);
    Bytes v16 = a.build();
    Bytes buf(1024, kStale);
    ASSERT_EQ(fdt_open_into(v16.data(), buf.data(), 1024), 0);
    expect_canonical_v17(buf.data(), 1024);
    EXPECT_EQ(peek32(buf, 36), static_cast<uint32_t>(a.structure.size()));
    EXPECT_EQ(peek32(buf, 24), 16u);
    EXPECT_EQ(peek32(buf, 16), 40u);
    EXPECT_EQ(dump_tree(buf.data()), dump_tree(sample().build().data()));

    // The list right behind the 36-byte header: rearranged.
    a.blocks_start = 36;
    Bytes tight = a.build();
    Bytes out(1024, kStale);
    ASSERT_EQ(fdt_open_into(tight.data(), out.data(), 1024), 0);
    expect_canonical_v17(out.data(), 1024);
    EXPECT_EQ(peek32(out, 16), 40u);
    EXPECT_EQ(peek32(out, 24), 16u);
    EXPECT_EQ(peek32(out, 28), 3u);
    EXPECT_EQ(dump_tree(out.data()), dump_tree(sample().build().data()));
}

// Sources older than 16 store full paths and put a gap before 8-byte
// values: opening converts them into the version 17 form of the same tree.
TEST(OpenInto, OldVersionsAreConverted) {
    const TreeDump want = dump_tree(sample().build().data());
    for (uint32_t v : {3u, 15u}) {
        SCOPED_TRACE(v);
        // "big" lands behind a gap, "reg" is too short for one.
        const Bytes old = sample(v).build();
        ASSERT_EQ(peek32(old, 40 + 32 + 24 + 4), 8u);  // big's len
        Bytes buf(1024, kStale);
        ASSERT_EQ(fdt_open_into(old.data(), buf.data(), 1024), 0);
        expect_canonical_v17(buf.data(), 1024);
        EXPECT_EQ(peek32(buf, 24), 16u);
        EXPECT_EQ(dump_tree(buf.data()), want);
        EXPECT_STREQ(fdt_get_name(buf.data(), fdt_path_offset(buf.data(), "/cpus/cpu@0"), nullptr),
                     "cpu@0");
        // The converted blob is editable like any other.
        ASSERT_EQ(fdt_setprop(buf.data(), 0, "big", "abcdefgh", 8), 0);
        ASSERT_EQ(fdt_pack(buf.data()), 0);
        EXPECT_EQ(fdt_check_full(buf.data(), peek32(buf, 4)), 0);
    }
    // Version 2 has no strings size to bound its names: refused.
    Asm v2 = sample(2);
    Bytes b2 = v2.build();
    Bytes buf(1024, kStale);
    const Bytes clean = buf;
    EXPECT_EQ(fdt_open_into(b2.data(), buf.data(), 1024), -FDT_ERR_BADVERSION);
    EXPECT_EQ(buf, clean);
}

// Below version 17 a name is read up to the blob's end, past
// size_dt_strings: opening grows the strings block over every name the
// properties use, so the opened blob reads the same tree.
TEST(OpenInto, OldNamesPastTheStringsSizeStayReadable) {
    const TreeDump want = dump_tree(sample().build().data());
    for (uint32_t v : {3u, 15u, 16u}) {
        for (uint32_t start : {40u, 36u}) {
            SCOPED_TRACE(testing::Message() << "version " << v << ", blocks from " << start);
            Asm a = sample(v);
            a.blocks_start = start;
            a.size_dt_strings = 1;  // only the first name's first byte inside
            const Bytes old = a.build();
            ASSERT_EQ(dump_tree(old.data()), want);
            Bytes buf(1024, kStale);
            ASSERT_EQ(fdt_open_into(old.data(), buf.data(), 1024), 0);
            expect_canonical_v17(buf.data(), 1024);
            EXPECT_EQ(peek32(buf, 32), static_cast<uint32_t>(a.strings.size()));
            EXPECT_EQ(dump_tree(buf.data()), want);
        }
    }
}

TEST(OpenInto, StringsBeforeStructureAreRearranged) {
    const Bytes canon = sample().build();
    const Bytes swapped = strings_first(canon);
    ASSERT_EQ(fdt_check_header(swapped.data()), 0);
    Bytes buf(512, kStale);
    ASSERT_EQ(fdt_open_into(swapped.data(), buf.data(), 512), 0);
    expect_canonical_v17(buf.data(), 512);
    EXPECT_EQ(peek32(buf, 16), 40u);
    EXPECT_EQ(peek32(buf, 8), 40u + 32u);
    EXPECT_EQ(peek32(buf, 12), 40u + 32u + peek32(canon, 36));
    EXPECT_EQ(peek32(buf, 28), 3u);
    EXPECT_EQ(dump_tree(buf.data()), dump_tree(canon.data()));
    // Free space behind the data is not written when no scratch is used.
    EXPECT_EQ(buf[packed_size(canon)], kStale);
}

// Every kind of destination for a canonical and a rearranged source:
// separate larger, equal and smaller buffers, the source itself, and
// buffers that overlap it from either side.
TEST(OpenInto, DestinationsForEachKindOfSource) {
    enum Where { kSeparate, kSame, kSourceInsideAt8, kBufferInsideSourceAt8 };
    // What bufsize is measured from: the source's totalsize, the packed
    // size of its data, or both (a rearranged source opened over itself
    // needs its scratch area behind it).
    enum Base { kTotal, kPacked, kBoth };
    struct Case {
        const char *what;
        bool rearranged;
        Where where;
        Base base;
        int delta;
        int want;
    };
    const Case cases[] = {
        {"canonical, larger", false, kSeparate, kTotal, 100, 0},
        {"canonical, equal", false, kSeparate, kTotal, 0, 0},
        {"canonical, smaller", false, kSeparate, kTotal, -4, -FDT_ERR_NOSPACE},
        {"canonical, onto itself", false, kSame, kTotal, 0, 0},
        {"canonical, source behind the buffer start", false, kSourceInsideAt8, kTotal, 100, 0},
        {"canonical, buffer start inside the source", false, kBufferInsideSourceAt8, kTotal, 100, 0},
        {"rearranged, larger", true, kSeparate, kTotal, 100, 0},
        {"rearranged, the packed size", true, kSeparate, kPacked, 0, 0},
        {"rearranged, one byte short", true, kSeparate, kPacked, -1, -FDT_ERR_NOSPACE},
        {"rearranged, onto itself", true, kSame, kBoth, 0, 0},
        {"rearranged, onto itself, one byte short", true, kSame, kBoth, -1, -FDT_ERR_NOSPACE},
        {"rearranged, source behind the buffer start", true, kSourceInsideAt8, kBoth, 8, 0},
        {"rearranged, source behind the buffer start, short", true, kSourceInsideAt8, kBoth, 7,
         -FDT_ERR_NOSPACE},
        {"rearranged, buffer start inside the source", true, kBufferInsideSourceAt8, kBoth, -8, 0},
        {"rearranged, buffer start inside the source, short", true, kBufferInsideSourceAt8, kBoth,
         -9, -FDT_ERR_NOSPACE},
    };
    const Bytes canon = sample().build();
    const TreeDump want_tree = dump_tree(canon.data());
    const int packed = static_cast<int>(packed_size(canon));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes src = c.rearranged ? strings_first(canon, 24) : canon;
        const int total = static_cast<int>(src.size());
        const int base = c.base == kTotal ? total : c.base == kPacked ? packed : total + packed;
        const int bufsize = base + c.delta;
        Bytes arena(static_cast<size_t>(total + bufsize + 64), kStale);
        uint8_t *source = arena.data() + 16;
        uint8_t *buf = source + total + 16;
        if (c.where == kSame) buf = source;
        if (c.where == kSourceInsideAt8) buf = source - 8;
        if (c.where == kBufferInsideSourceAt8) buf = source + 8;
        std::memcpy(source, src.data(), src.size());
        const Bytes before = arena;
        const int r = fdt_open_into(source, buf, bufsize);
        EXPECT_EQ(r, c.want);
        if (r != 0) {
            EXPECT_EQ(arena, before);
            continue;
        }
        expect_canonical_v17(buf, static_cast<uint32_t>(bufsize));
        EXPECT_EQ(dump_tree(buf), want_tree);
        EXPECT_EQ(fdt_load_be32(buf + 28), 3u);
        // Nothing outside the destination was written (the source's own
        // bytes aside).
        for (size_t i = 0; i < arena.size(); ++i) {
            const uint8_t *p = arena.data() + i;
            const bool in_buf = p >= buf && p < buf + bufsize;
            const bool in_src = p >= source && p < source + total;
            if (!in_buf && !in_src) {
                ASSERT_EQ(arena[i], before[i]) << i;
            }
        }
    }
}

TEST(OpenInto, ScratchAreaBehindTheSourceMustHoldTheData) {
    const Bytes canon = sample().build();
    const Bytes src = strings_first(canon, 40);
    const uint32_t total = static_cast<uint32_t>(src.size());
    const uint32_t newsize = packed_size(canon);
    ASSERT_LT(newsize, total);
    Bytes buf(total + newsize, kStale);
    std::memcpy(buf.data(), src.data(), total);
    const Bytes before = buf;
    EXPECT_EQ(fdt_open_into(buf.data(), buf.data(), static_cast<int>(total + newsize - 1)),
              -FDT_ERR_NOSPACE);
    EXPECT_EQ(buf, before);
    ASSERT_EQ(fdt_open_into(buf.data(), buf.data(), static_cast<int>(total + newsize)), 0);
    expect_canonical_v17(buf.data(), total + newsize);
    EXPECT_EQ(peek32(buf, 28), 3u);
    EXPECT_EQ(dump_tree(buf.data()), dump_tree(canon.data()));
}

TEST(OpenInto, SourceBehindTheDestinationsFirstBytesNeedsNoScratch) {
    const Bytes canon = sample().build();
    const Bytes src = strings_first(canon);
    const uint32_t newsize = packed_size(canon);
    const size_t at = newsize + 8;
    Bytes buf(at + src.size() + 32, kStale);
    std::memcpy(buf.data() + at, src.data(), src.size());
    const Bytes before = buf;
    ASSERT_EQ(fdt_open_into(buf.data() + at, buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_EQ(dump_tree(buf.data()), dump_tree(canon.data()));
    // The bytes behind the source were not used as scratch.
    EXPECT_TRUE(std::equal(buf.begin() + static_cast<long>(at + src.size()), buf.end(),
                           before.begin() + static_cast<long>(at + src.size())));
}

TEST(OpenInto, PackedSourceFitsWhereTheOpenOneDidNot) {
    Asm a = sample();
    a.tail_padding = 400;
    Bytes src = a.build();
    const uint32_t used = packed_size(src);
    Bytes buf(used + 200, kStale);
    const Bytes clean = buf;
    EXPECT_EQ(fdt_open_into(src.data(), buf.data(), static_cast<int>(buf.size())), -FDT_ERR_NOSPACE);
    EXPECT_EQ(buf, clean);
    ASSERT_EQ(fdt_pack(src.data()), 0);
    EXPECT_EQ(peek32(src, 4), used);
    EXPECT_EQ(fdt_open_into(src.data(), buf.data(), static_cast<int>(buf.size())), 0);
}

// Sources that cannot be opened: an error, nothing written, and (under
// the sanitizers) nothing read outside the source's totalsize bytes.
TEST(OpenInto, DamagedSourcesAreRefused) {
    struct Case {
        const char *what;
        std::function<Bytes()> make;
        int want;
    };
    const Case cases[] = {
        {"bad magic", [] { Bytes b = sample().build(); poke32(b, 0, 1); return b; },
         -FDT_ERR_BADMAGIC},
        {"reservation list without its end",
         [] {
             // Two non-zero entries fill the blob behind the header.
             Bytes b(72, 0x11);
             const uint32_t header[] = {FDT_BLOB_MAGIC, 72, 72, 72, 40, 17, 16, 0, 0, 0};
             for (size_t i = 0; i < 10; ++i) poke32(b, 4 * i, header[i]);
             return b;
         },
         -FDT_ERR_TRUNCATED},
        {"version 16 structure without FDT_END",
         [] {
             Asm a(16);
             a.begin("").end_node();
             return a.build();
         },
         -FDT_ERR_TRUNCATED},
        {"rearranged source whose strings run past totalsize",
         [] {
             Bytes b = strings_first(sample().build());
             // Strings placed before the structure but sized beyond the blob.
             poke32(b, 32, peek32(b, 4));
             return b;
         },
         -FDT_ERR_TRUNCATED},
        {"rearranged source whose structure lies past totalsize",
         [] {
             Bytes b = strings_first(sample().build());
             poke32(b, 8, peek32(b, 4) - 4);
             return b;
         },
         -FDT_ERR_TRUNCATED},
        {"unfinished blob with names",
         [] {
             Bytes b(512, 0);
             fdt_create(b.data(), 512);
             fdt_finish_reservemap(b.data());
             fdt_begin_node(b.data(), "");
             fdt_property(b.data(), "p", "v", 2);
             return b;
         },
         -FDT_ERR_BADSTATE},
        {"unfinished blob without names",
         [] {
             Bytes b(512, 0);
             fdt_create(b.data(), 512);
             fdt_finish_reservemap(b.data());
             fdt_begin_node(b.data(), "");
             return b;
         },
         -FDT_ERR_BADSTATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes src = c.make();
        Bytes buf(2048, kStale);
        const Bytes clean = buf;
        const int r = fdt_open_into(src.data(), buf.data(), 2048);
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(buf, clean);
        // Onto itself as well: the source stays as it was.
        Bytes self = src;
        self.resize(src.size() + 1024, kStale);
        const Bytes self_before = self;
        EXPECT_EQ(fdt_open_into(self.data(), self.data(), static_cast<int>(self.size())), r);
        EXPECT_EQ(self, self_before);
    }
}

TEST(OpenInto, NegativeSizeIsNoSpace) {
    const Bytes canon = sample().build();
    const Bytes swapped = strings_first(canon);
    Bytes buf(512, kStale);
    const Bytes clean = buf;
    EXPECT_EQ(fdt_open_into(canon.data(), buf.data(), -1), -FDT_ERR_NOSPACE);
    EXPECT_EQ(fdt_open_into(swapped.data(), buf.data(), -1), -FDT_ERR_NOSPACE);
    EXPECT_EQ(buf, clean);
}

TEST(Pack, ClosesEveryGap) {
    // A blob from the writer: its list starts at 48.
    Bytes b(256, 0);
    ASSERT_EQ(fdt_create(b.data(), 256), 0);
    ASSERT_EQ(fdt_add_reservemap_entry(b.data(), 0x1000, 0x10), 0);
    ASSERT_EQ(fdt_finish_reservemap(b.data()), 0);
    ASSERT_EQ(fdt_begin_node(b.data(), ""), 0);
    ASSERT_EQ(fdt_property(b.data(), "p", "v", 2), 0);
    ASSERT_EQ(fdt_end_node(b.data()), 0);
    ASSERT_EQ(fdt_finish(b.data()), 0);
    const uint32_t total = peek32(b, 4);
    const TreeDump tree = dump_tree(b.data());
    ASSERT_EQ(fdt_pack(b.data()), 0);
    EXPECT_EQ(peek32(b, 16), 40u);
    EXPECT_EQ(peek32(b, 4), total - 8);
    EXPECT_EQ(dump_tree(b.data()), tree);
    EXPECT_EQ(peek32(b, 24), 2u);  // version fields unchanged
    EXPECT_EQ(fdt_check_full(b.data(), peek32(b, 4)), 0);
}

TEST(Pack, AfterDeletionsKeepsTheNames) {
    Asm a = sample();
    a.tail_padding = 64;
    Bytes b = a.build();
    const uint32_t strings = peek32(b, 32);
    ASSERT_EQ(fdt_delprop(b.data(), 0, "model"), 0);
    ASSERT_EQ(fdt_del_node(b.data(), fdt_path_offset(b.data(), "/cpus")), 0);
    ASSERT_EQ(fdt_pack(b.data()), 0);
    EXPECT_EQ(peek32(b, 32), strings);
    EXPECT_EQ(peek32(b, 4), 40u + 32u + peek32(b, 36) + strings);
    EXPECT_EQ(fdt_check_full(b.data(), peek32(b, 4)), 0);
    // Packing a packed blob changes nothing.
    const Bytes packed(b.begin(), b.begin() + peek32(b, 4));
    ASSERT_EQ(fdt_pack(b.data()), 0);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), b.begin()));
}

TEST(Pack, RefusesWhatItCannotEdit) {
    Bytes v16 = sample(16).build();
    EXPECT_EQ(fdt_pack(v16.data()), -FDT_ERR_BADVERSION);
    Bytes swapped = strings_first(sample().build());
    const Bytes before = swapped;
    EXPECT_EQ(fdt_pack(swapped.data()), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(swapped, before);
}

TEST(EmptyTree, ExactBytesAndTooSmallBuffers) {
    for (int size = -1; size < 80; ++size) {
        SCOPED_TRACE(size);
        Bytes buf(80, kStale);
        EXPECT_EQ(fdt_create_empty_tree(buf.data(), size), -FDT_ERR_NOSPACE);
    }
    Bytes buf(80, kStale);
    ASSERT_EQ(fdt_create_empty_tree(buf.data(), 80), 0);
    Bytes want(80, 0);
    const uint32_t header[] = {FDT_BLOB_MAGIC, 80, 64, 80, 48, 17, 2, 0, 0, 16};
    for (size_t i = 0; i < 10; ++i) poke32(want, 4 * i, header[i]);
    poke32(want, 64, FDT_BEGIN_NODE);
    poke32(want, 72, FDT_END_NODE);
    poke32(want, 76, FDT_END);
    EXPECT_EQ(buf, want);

    // A larger buffer: the same blob with free space to edit into.
    Bytes big(1000, kStale);
    ASSERT_EQ(fdt_create_empty_tree(big.data(), 1000), 0);
    EXPECT_EQ(peek32(big, 4), 1000u);
    EXPECT_GE(fdt_add_subnode(big.data(), 0, "child"), 0);
    EXPECT_EQ(fdt_setprop(big.data(), 0, "compatible", "x", 2), 0);
    EXPECT_EQ(fdt_check_full(big.data(), 1000), 0);
}

}  // namespace
