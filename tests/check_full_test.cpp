// The full structural check: hand-made malformed blobs, buffer sizes
// around the header and totalsize, and the corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Runs the check on the first bufsize bytes of blob, copied into a heap
// block of exactly that size: AddressSanitizer catches any read past it.
int check_exact(const Bytes &blob, size_t bufsize) {
    // A size of 0 still gets a one-byte block, so the check is handed a real pointer then too.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bufsize ? bufsize : 1]);
    std::memcpy(buf.get(), blob.data(), std::min(bufsize, blob.size()));
    // Zeros fill the room behind the blob, which keeps the result the same from run to run when
    // the buffer is larger.
    if (bufsize > blob.size()) std::memset(buf.get() + blob.size(), 0, bufsize - blob.size());
    return fdt_check_full(buf.get(), static_cast<uint32_t>(bufsize));
}
int check_exact(const Bytes &blob) { return check_exact(blob, blob.size()); }

// / { p = <1>; a { q = "x"; }; }
Asm sound_tree(uint32_t version = 17) {
    // The assembler is returned unbuilt so that a caller can still add reservations or falsify a
    // block size before build().
    Asm a(version);
    a.begin("").prop_u32("p", 1).begin("a").prop_str("q", "x").end_node().end_node().end();
    return a;
}

TEST(CheckFull, SoundBlobsOfEveryReadVersionPass) {
    // 2 is the lower edge: version 1 gives FDT_ERR_BADVERSION in the tests below. The header's
    // structure size exists only from version 17 on, so the older ones are bounded differently.
    for (uint32_t version : {17u, 16u, 15u, 3u, 2u}) {
        Asm a = sound_tree(version);
        a.reservations = {{0x1000, 0x100}, {0x8000, 0x10}};
        EXPECT_EQ(check_exact(a.build()), 0) << version;
    }
}

TEST(CheckFull, BufferSizes) {
    const Bytes blob = sound_tree().build();
    const size_t total = blob.size();
    EXPECT_EQ(check_exact(blob, total), 0);
    EXPECT_EQ(check_exact(blob, total + 100), 0);  // room behind the blob is fine
    EXPECT_EQ(check_exact(blob, total - 1), -FDT_ERR_TRUNCATED);
    // The header word at byte 24 ends at byte 28, so any shorter buffer is refused even though its
    // magic is right.
    for (size_t n = 0; n < 28; ++n) EXPECT_EQ(check_exact(blob, n), -FDT_ERR_TRUNCATED) << n;
    // 28 to 39 bytes: only the magic and version words may decide, and no
    // word at or beyond the buffer's end is read.
    Bytes bad_magic = blob, bad_version = blob, unfinished = blob;
    // Each copy differs from the sound blob in one word, the magic at byte 0 or the version at
    // byte 20. Both words end before byte 28, so every size in the loop holds them whole and their
    // errors win over the short buffer.
    poke32(bad_magic, 0, 0x12345678);
    poke32(bad_version, 20, 1);
    poke32(unfinished, 0, FDT_INCOMPLETE_MAGIC);
    for (size_t n = 28; n < 40; ++n) {
        EXPECT_EQ(check_exact(blob, n), -FDT_ERR_TRUNCATED) << n;
        EXPECT_EQ(check_exact(bad_magic, n), -FDT_ERR_BADMAGIC) << n;
        EXPECT_EQ(check_exact(unfinished, n), -FDT_ERR_BADMAGIC) << n;
        EXPECT_EQ(check_exact(bad_version, n), -FDT_ERR_BADVERSION) << n;
    }
}

// One malformed blob per case: the assembler's output with a change.
struct Case {
    const char *what;
    // Captureless lambdas convert to this plain pointer. A blob is assembled when the test calls
    // it, not while the table is initialised.
    Bytes (*make)();
    // 0 for a blob that must pass, otherwise the exact negated code, so a blob refused for the
    // wrong reason fails its case too.
    int want;
};

// Serves the cases that differ in their tags alone. Those that falsify a header field or need a
// string offset drive Asm themselves.
Bytes with_structure(void (*fill)(Asm &), uint32_t version = 17) {
    Asm a(version);
    fill(a);
    return a.build();
}

const Case kCases[] = {
    {"FDT_END alone", [] { return with_structure([](Asm &a) { a.end(); }); }, 0},
    {"two nodes at depth 0",
     [] { return with_structure([](Asm &a) { a.begin("").end_node().begin("x").end_node().end(); }); },
     0},
    {"a property before the first node",
     [] { return with_structure([](Asm &a) { a.prop_u32("p", 1).begin("").end_node().end(); }); },
     0},
    {"NOPs anywhere, also between the root's end and FDT_END",
     [] {
         return with_structure([](Asm &a) {
             a.nop().begin("").nop().prop_u32("p", 1).nop().begin("a").end_node().nop();
             a.end_node().nop().nop().end();
         });
     },
     0},
    {"arbitrary bytes behind FDT_END",
     [] {
         return with_structure([](Asm &a) {
             // If these words were read as tags, 5 would be invalid and 1 would open a node, so a
             // pass shows that the walk stops at FDT_END.
             a.begin("").end_node().end().word(0xdeadbeef).word(5).word(1);
         });
     },
     0},
    {"FDT_END_NODE with no node open",
     [] { return with_structure([](Asm &a) { a.begin("").end_node().end_node().end(); }); },
     -FDT_ERR_BADSTRUCTURE},
    {"FDT_END with a node open",
     [] { return with_structure([](Asm &a) { a.begin("").begin("a").end_node().end(); }); },
     -FDT_ERR_BADSTRUCTURE},
    {"tag value 5",
     [] { return with_structure([](Asm &a) { a.begin("").word(5).end_node().end(); }); },
     -FDT_ERR_BADSTRUCTURE},
    {"tag value 0",
     [] { return with_structure([](Asm &a) { a.begin("").word(0).end_node().end(); }); },
     -FDT_ERR_BADSTRUCTURE},
    {"name offset at the strings size",
     [] {
         Asm a;
         a.begin("").prop_u32("p", 1);
         // The size is taken after "p" has been added, so the offset is the first one past the
         // strings: the smallest that must fail.
         a.prop_nameoff(static_cast<uint32_t>(a.strings.size()), be32(2));
         a.end_node().end();
         return a.build();
     },
     -FDT_ERR_BADOFFSET},
    {"negative name offset",
     [] {
         Asm a;
         // Read as a signed 32-bit number, 0xfffffffc is -4.
         a.begin("").prop_nameoff(0xfffffffc, be32(2)).end_node().end();
         return a.build();
     },
     -FDT_ERR_BADOFFSET},
    {"name runs to the end of the strings without a NUL",
     [] {
         Asm a;
         a.begin("").prop_u32("name", 1).end_node().end();
         // The name still starts inside the block, so the missing NUL decides and the code is
         // TRUNCATED, not BADOFFSET as in the two cases above.
         a.size_dt_strings = 3;  // "nam", its NUL outside
         a.tail_padding = 0;
         return a.build();
     },
     -FDT_ERR_TRUNCATED},
    {"structure ends without FDT_END",
     [] {
         Asm a;
         a.begin("").end_node();
         return a.build();
     },
     -FDT_ERR_TRUNCATED},
    {"size_dt_struct cuts the FDT_END tag",
     [] {
         Asm a;
         a.begin("").end_node().end();
         // Leaves two of the tag's four bytes inside the structure.
         a.size_dt_struct = a.offset() - 2;
         return a.build();
     },
     -FDT_ERR_TRUNCATED},
    {"node name without its NUL inside the structure",
     [] {
         Asm a;
         a.begin("longname").end_node().end();
         a.size_dt_struct = 8;  // the tag and "long"
         return a.build();
     },
     -FDT_ERR_BADSTRUCTURE},
    {"property value runs past the structure",
     [] {
         Asm a;
         // A hand-written property: tag 3, length 0x100, name offset 0. It claims 256 value bytes
         // where two tags, 8 bytes, are left.
         a.begin("").word(3).word(0x100).word(0).end_node().end();
         return a.build();
     },
     -FDT_ERR_BADSTRUCTURE},
    {"property length wraps around",
     [] {
         Asm a;
         // The value starts at structure offset 20. In 32 bits 20 + 0xfffffff8 wraps to 12, which
         // lies inside the structure, so a bounds test on the wrapped sum would let it pass.
         a.begin("").word(3).word(0xfffffff8).word(0).end_node().end();
         return a.build();
     },
     -FDT_ERR_BADSTRUCTURE},
    {"no reservation terminator inside the blob",
     [] {
         Asm a = sound_tree();
         a.terminate_reservations = false;
         a.reservations = {{1, 1}};
         Bytes b = a.build();
         // A reservation entry takes 16 bytes and the map now starts 8 before the end. The field
         // is changed after build(), which lays out the blocks.
         poke32(b, 16, static_cast<uint32_t>(b.size() - 8));  // off_mem_rsvmap: no whole entry
         return b;
     },
     -FDT_ERR_TRUNCATED},
    {"unfinished blob",
     [] {
         Bytes b = sound_tree().build();
         poke32(b, 0, FDT_INCOMPLETE_MAGIC);
         return b;
     },
     -FDT_ERR_BADMAGIC},
    {"version too old",
     [] {
         Bytes b = sound_tree().build();
         poke32(b, 20, 1);
         return b;
     },
     -FDT_ERR_BADVERSION},
    {"strings block beyond totalsize",
     [] {
         Asm a = sound_tree();
         a.size_dt_strings = 0x1000;
         return a.build();
     },
     -FDT_ERR_TRUNCATED},
    {"structure block beyond totalsize",
     [] {
         Asm a = sound_tree();
         a.size_dt_struct = 0x1000;
         return a.build();
     },
     -FDT_ERR_TRUNCATED},
    {"old version: a name offset beyond the blob",
     [] {
         Asm a(16);
         // 0x10000 lies past the whole blob, not just past its strings.
         a.begin("").prop_nameoff(0x10000, be32(2)).end_node().end();
         return a.build();
     },
     -FDT_ERR_BADOFFSET},
};

TEST(CheckFull, MalformedBlobs) {
    for (const Case &c : kCases) EXPECT_EQ(check_exact(c.make()), c.want) << c.what;
}

TEST(CheckFull, DepthIsACounterNotAStack) {
    // Far deeper than any stack-per-level design could take on 8 KiB.
    Asm a;
    // Even one byte per level would need 20000 bytes, more than twice 8 KiB.
    constexpr int kDepth = 20000;
    for (int i = 0; i < kDepth; ++i) a.begin("n");
    for (int i = 0; i < kDepth; ++i) a.end_node();
    a.end();
    EXPECT_EQ(check_exact(a.build()), 0);
}

class CorpusCheckFull : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusCheckFull, PassesAtItsSizeAndFailsOneByteShort) {
    const Bytes blob = corpus_blob(GetParam());
    // The size comes from the header, since a file may be longer than its blob. The assertion
    // below keeps check_exact from making up missing bytes with zeros.
    const uint32_t total = peek32(blob, 4);
    ASSERT_LE(total, blob.size());
    EXPECT_EQ(check_exact(blob, total), 0);
    EXPECT_EQ(check_exact(blob, total - 1), -FDT_ERR_TRUNCATED);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusCheckFull, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // GoogleTest takes only letters, digits and underscores here:
                             // "vexpress-v2p-ca9.dtb" becomes "vexpress_v2p_ca9_dtb". Two files
                             // that differ only in punctuation would clash.
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
