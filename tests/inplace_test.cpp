// In-place value writes and no-op replacement: every call is checked
// against the whole blob, which must change in exactly the bytes named
// (or, on failure, not at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/tree_facts.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// The structure block's no-op tag. Walkers step over it, so a record overwritten with these words
// disappears while the offsets after it stay as they were.
constexpr uint32_t kNop = 4;

// / { e = []; five = [01 02 03 04 05]; w = <0xa0b0c0d0>; d = /bits/ 64 <...>;
//     abc { }; a { x = <1>; a1 { y = <2>; }; }; }
struct Tree {
    // The blob as built. Tests that write take a copy of it, so it can also serve as the expected
    // bytes.
    Bytes blob;
    uint32_t struct_at = 0;
    // Offsets count from the start of the structure block and point at a tag. Properties are keyed
    // by bare name and nodes by path, while "root-end" is the root's closing tag and "end" is
    // FDT_END.
    std::map<std::string, int> at;  // node and property offsets

    // The root's tag and padded empty name take 8 bytes, so e sits at 8. Its record is a bare
    // 12-byte header, which puts five at 20, and 12 + 5 bytes padded to 20 put w at 40. Changing a
    // record here shifts the later offsets and the word counts written out in write_cases().
    explicit Tree(uint32_t version = 17) {
        Asm a(version);
        a.begin("");
        mark(a, "e").prop("e", {});
        mark(a, "five").prop("five", {1, 2, 3, 4, 5});
        mark(a, "w").prop_u32("w", 0xa0b0c0d0);
        mark(a, "d").prop("d", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        mark(a, "/abc").begin("abc").end_node();
        mark(a, "/a").begin("a");
        mark(a, "x").prop_u32("x", 1);
        mark(a, "/a/a1").begin("a1").prop_u32("y", 2).end_node();
        a.end_node();
        mark(a, "root-end").end_node();
        mark(a, "end").end();
        blob = a.build();
        struct_at = peek32(blob, 8);
    }
    // Notes the current offset before the next record is written, then hands the assembler back so
    // that the record can be chained on. Called after the record, it would note the offset of the
    // following one.
    Asm &mark(Asm &a, const std::string &n) {
        at[n] = static_cast<int>(a.offset());
        return a;
    }
    // Blob offset of structure offset off.
    size_t in_blob(int off) const { return struct_at + static_cast<size_t>(off); }
};

// The length is in 4-byte words, not bytes.
Bytes nops(size_t words) {
    Bytes b;
    for (size_t i = 0; i < words; ++i) put32(b, kNop);
    return b;
}

// What a call should do: its result and, on success, the bytes it writes
// at a structure offset (nothing else may change).
struct WriteCase {
    // Printed with a failure, and for the root's removal also looked at by the test that runs the
    // cases, which recognises that case by the start of this text.
    const char *what;
    // Gets a writable copy of the blob and the tree it came from, so a case can look up offsets
    // without capturing anything.
    std::function<int(void *fdt, const Tree &t)> call;
    // Zero for success or a negative FDT_ERR code. Any value other than 0 also means that the blob
    // must stay as it was.
    int want;
    // Left empty when a successful call writes nothing, and for the root's removal, whose range is
    // worked out in the test.
    std::string at;  // where the bytes land: a key of Tree::at
    // For a property key, 12 skips the tag, the length and the name offset and lands on the first
    // value byte. The case "partial: index 4" uses 12 + 4 = 16.
    int delta = 0;   // added to that offset
    Bytes bytes;
};

Bytes be(std::initializer_list<uint8_t> l) { return Bytes(l); }

// Built once and shared by both versions, because the lambdas take the tree as an argument and do
// not hold on to one.
const std::vector<WriteCase> &write_cases() {
    static const std::vector<WriteCase> cases = {
        // Whole values.
        {"same length", [](void *f, const Tree &) { return fdt_setprop_inplace(f, 0, "five", "ABCDE", 5); },
         0, "five", 12, be({'A', 'B', 'C', 'D', 'E'})},
        {"one byte shorter", [](void *f, const Tree &) { return fdt_setprop_inplace(f, 0, "five", "ABCD", 4); },
         -FDT_ERR_NOSPACE},
        {"one byte longer", [](void *f, const Tree &) { return fdt_setprop_inplace(f, 0, "five", "ABCDEF", 6); },
         -FDT_ERR_NOSPACE},
        {"empty value, empty data", [](void *f, const Tree &) { return fdt_setprop_inplace(f, 0, "e", "", 0); },
         0},
        {"missing property", [](void *f, const Tree &) { return fdt_setprop_inplace(f, 0, "nope", "ABCD", 4); },
         -FDT_ERR_NOTFOUND},
        {"not a node", [](void *f, const Tree &t) { return fdt_setprop_inplace(f, t.at.at("w"), "w", "ABCD", 4); },
         -FDT_ERR_BADOFFSET},
        {"property of a child is not the parent's",
         [](void *f, const Tree &) { return fdt_setprop_inplace_u32(f, 0, "x", 7); }, -FDT_ERR_NOTFOUND},
        // Partial writes into the 8-byte value.
        {"partial: index 4, 4 bytes",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 4, "WXYZ", 4); },
         0, "d", 16, be({'W', 'X', 'Y', 'Z'})},
        {"partial: index 5, 4 bytes",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 5, "WXYZ", 4); },
         -FDT_ERR_NOSPACE},
        {"partial: index 8, 0 bytes",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 8, "", 0); }, 0},
        {"partial: index 9, 0 bytes",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 9, "", 0); },
         -FDT_ERR_NOSPACE},
        {"partial: index wraps around",
         [](void *f, const Tree &) {
             // In 32 bits 0xfffffffc + 8 wraps to 4, which would pass for an end inside the 8-byte
             // value. The range check has to refuse this index all the same.
             return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 0xfffffffc, "ABCDEFGH", 8);
         },
         -FDT_ERR_NOSPACE},
        {"partial: negative length",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "d", 1, 0, "A", -1); },
         -FDT_ERR_NOSPACE},
        {"partial: one byte",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "five", 4, 4, "Z", 1); },
         0, "five", 16, be({'Z'})},
        {"partial: the name is its first namelen bytes",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "wxyz", 1, 0, "Q", 1); },
         0, "w", 12, be({'Q'})},
        {"partial: a longer name is another property",
         [](void *f, const Tree &) { return fdt_setprop_inplace_namelen_partial(f, 0, "wxyz", 2, 0, "Q", 1); },
         -FDT_ERR_NOTFOUND},
        // Number forms.
        {"u32", [](void *f, const Tree &) { return fdt_setprop_inplace_u32(f, 0, "w", 0x01020304); },
         0, "w", 12, be({1, 2, 3, 4})},
        {"cell", [](void *f, const Tree &) { return fdt_setprop_inplace_cell(f, 0, "w", 0xfffe0100); },
         0, "w", 12, be({0xff, 0xfe, 1, 0})},
        {"u64", [](void *f, const Tree &) { return fdt_setprop_inplace_u64(f, 0, "d", 0x0102030405060708ull); },
         0, "d", 12, be({1, 2, 3, 4, 5, 6, 7, 8})},
        {"u32 into 8 bytes", [](void *f, const Tree &) { return fdt_setprop_inplace_u32(f, 0, "d", 1); },
         -FDT_ERR_NOSPACE},
        {"cell into 5 bytes", [](void *f, const Tree &) { return fdt_setprop_inplace_cell(f, 0, "five", 1); },
         -FDT_ERR_NOSPACE},
        {"u64 into 4 bytes", [](void *f, const Tree &) { return fdt_setprop_inplace_u64(f, 0, "w", 1); },
         -FDT_ERR_NOSPACE},
        {"u32 in a child",
         [](void *f, const Tree &t) { return fdt_setprop_inplace_u32(f, t.at.at("/a/a1"), "y", 9); }, 0,
         "/a/a1", 4 + 4 + 12, be({0, 0, 0, 9})},
        // Removing properties.
        {"nop an empty property", [](void *f, const Tree &) { return fdt_nop_property(f, 0, "e"); }, 0, "e", 0,
         nops(3)},
        {"nop a 5-byte property", [](void *f, const Tree &) { return fdt_nop_property(f, 0, "five"); }, 0,
         "five", 0, nops(5)},
        {"nop an 8-byte property", [](void *f, const Tree &) { return fdt_nop_property(f, 0, "d"); }, 0, "d", 0,
         nops(5)},
        {"nop a missing property", [](void *f, const Tree &) { return fdt_nop_property(f, 0, "nope"); },
         -FDT_ERR_NOTFOUND},
        {"nop on a property offset",
         [](void *f, const Tree &t) { return fdt_nop_property(f, t.at.at("w"), "w"); }, -FDT_ERR_BADOFFSET},
        // Removing nodes.
        {"nop a leaf", [](void *f, const Tree &t) { return fdt_nop_node(f, t.at.at("/abc")); }, 0, "/abc", 0,
         nops(3)},
        {"nop a subtree", [](void *f, const Tree &t) { return fdt_nop_node(f, t.at.at("/a")); }, 0, "/a", 0,
         nops(2 + 4 + 2 + 4 + 1 + 1)},
        {"nop the root: every word before FDT_END", [](void *f, const Tree &) { return fdt_nop_node(f, 0); }, 0},
        {"nop_node on a property", [](void *f, const Tree &t) { return fdt_nop_node(f, t.at.at("x")); },
         -FDT_ERR_BADOFFSET},
        {"nop_node on an unaligned offset", [](void *f, const Tree &t) { return fdt_nop_node(f, t.at.at("/a") + 2); },
         -FDT_ERR_BADOFFSET},
        {"nop_node on a failed lookup's code",
         [](void *f, const Tree &) { return fdt_nop_node(f, -FDT_ERR_NOTFOUND); }, -FDT_ERR_NOTFOUND},
        {"nop_node on FDT_END", [](void *f, const Tree &t) { return fdt_nop_node(f, t.at.at("end")); },
         -FDT_ERR_BADOFFSET},
    };
    return cases;
}

TEST(InPlace, EachCallChangesExactlyTheBytesItNames) {
    // Version 17 adds the structure block's size to the header and version 16 does without it, so
    // the calls have to find their limits both ways. The records are laid out alike, and one table
    // of cases serves both.
    for (uint32_t version : {17u, 16u}) {
        const Tree t(version);
        for (const WriteCase &c : write_cases()) {
            // A fresh copy for each case, so that no case sees what an earlier one wrote.
            Bytes blob = t.blob;
            const int got = c.call(blob.data(), t);
            EXPECT_EQ(got, c.want) << c.what;
            // Starts as the untouched blob and is patched only when success is expected, so a
            // failing call that wrote anything shows up as a difference.
            Bytes want = t.blob;
            if (c.want == 0) {
                // No place named: the case writes nothing, except the root's
                // removal, which covers the whole tree.
                Bytes bytes = c.bytes;
                // Turns the case's place into a blob offset. For "u32 in a child" the delta is 4
                // for the node's tag, 4 for its padded name and 12 for the property header, 20 in
                // all. With no place named the offset is the block's start, which does no harm
                // because there are no bytes to copy.
                size_t at = c.at.empty() ? t.in_blob(0) : t.in_blob(t.at.at(c.at) + c.delta);
                // FDT_END is at offset 148 in this tree, so the root's removal is expected to
                // leave 148 / 4 = 37 no-op words with FDT_END intact after them.
                if (std::string(c.what).rfind("nop the root", 0) == 0)
                    bytes = nops(static_cast<size_t>(t.at.at("end")) / 4);
                std::copy(bytes.begin(), bytes.end(), want.begin() + static_cast<long>(at));
            }
            EXPECT_EQ(blob, want) << c.what << " v" << version;
        }
    }
}

// One blob goes through three removals in turn, a property, a subtree and then the root, and each
// step relies on what the previous ones left. The offsets noted when the tree was built are used
// throughout, because removal moves nothing.
TEST(InPlace, RemovedThingsAreGoneAndOffsetsKeepTheirMeaning) {
    const Tree t;
    Bytes b = t.blob;
    void *f = b.data();
    ASSERT_EQ(fdt_nop_property(f, 0, "five"), 0);
    int len = 0;
    EXPECT_EQ(fdt_getprop(f, 0, "five", &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_NOTFOUND);
    // The walk starts at e and must step over the five no-op words at 20 to 39, reaching w at its
    // old offset.
    EXPECT_EQ(fdt_first_property_offset(f, 0), t.at.at("e"));
    EXPECT_EQ(fdt_next_property_offset(f, t.at.at("e")), t.at.at("w"));
    EXPECT_NE(fdt_getprop(f, 0, "d", &len), nullptr);
    EXPECT_EQ(fdt_check_full(f, static_cast<uint32_t>(b.size())), 0);

    ASSERT_EQ(fdt_nop_node(f, t.at.at("/a")), 0);
    EXPECT_EQ(fdt_path_offset(f, "/a"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_path_offset(f, "/a/a1"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_path_offset(f, "/abc"), t.at.at("/abc"));
    // Only no-op words remain between the end of abc and the root's closing tag, so abc has no
    // next sibling.
    EXPECT_EQ(fdt_next_subnode(f, t.at.at("/abc")), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_check_full(f, static_cast<uint32_t>(b.size())), 0);

    ASSERT_EQ(fdt_nop_node(f, 0), 0);
    // Starting from -1 asks for the first node. With the root removed, the walk meets nothing but
    // no-op words before FDT_END, yet the full check below still accepts the blob.
    EXPECT_EQ(fdt_next_node(f, -1, nullptr), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_node_offset_by_compatible(f, -1, "x"), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_check_full(f, static_cast<uint32_t>(b.size())), 0);
}

TEST(InPlace, DataFromTheValueItself) {
    // Shifting a value's bytes within itself: the source overlaps the target.
    const Tree t;
    Bytes b = t.blob;
    // Points into b itself, and stays valid because an in-place write never resizes the vector.
    const uint8_t *v = static_cast<const uint8_t *>(fdt_getprop(b.data(), 0, "d", nullptr));
    // Copies value bytes 0 to 5 onto 2 to 7. A plain forward byte copy would read bytes it had
    // already replaced and give 11 22 repeated four times, so the write has to behave like
    // memmove.
    ASSERT_EQ(fdt_setprop_inplace_namelen_partial(b.data(), 0, "d", 1, 2, v, 6), 0);
    const Bytes want = {0x11, 0x22, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(Bytes(v, v + 8), want);
}

TEST(InPlace, NodeEndOffsets) {
    const Tree t;
    const void *f = t.blob.data();
    // The end of a node is the offset just after its closing tag. For abc, with nothing in
    // between, that is where the next sibling starts.
    EXPECT_EQ(fdt_node_end_offset_(f, t.at.at("/abc")), t.at.at("/a"));
    EXPECT_EQ(fdt_node_end_offset_(f, t.at.at("/a")), t.at.at("root-end"));
    EXPECT_EQ(fdt_node_end_offset_(f, 0), t.at.at("end"));
    // A negative offset comes back unchanged, so the code from a failed lookup reaches the caller
    // instead of turning into a different error.
    EXPECT_EQ(fdt_node_end_offset_(f, -FDT_ERR_BADPATH), -FDT_ERR_BADPATH);
    EXPECT_EQ(fdt_node_end_offset_(f, t.at.at("w")), -FDT_ERR_BADOFFSET);

    // The structure ends before the node is closed.
    Asm a;
    // FDT_END arrives while both the root and "open" are unclosed, so neither has an end to find.
    a.begin("").begin("open").prop_u32("p", 1).end();
    Bytes b = a.build();
    const Bytes before = b;
    EXPECT_EQ(fdt_node_end_offset_(b.data(), 0), -FDT_ERR_NOTFOUND);
    // Offset 8 is "open", right after the root's tag and padded empty name. Its end must be found
    // before the first word is written, or the failure would leave a half-erased node.
    EXPECT_EQ(fdt_nop_node(b.data(), 8), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(b, before);
    // A tag that cannot be walked inside the node.
    Asm s;
    // The stray word sits inside the child, so a walk from the root meets it only after passing
    // sound records. The root's removal must still fail with nothing written.
    s.begin("").begin("x").word(7).end_node().end_node().end();
    Bytes bad = s.build();
    EXPECT_EQ(fdt_nop_node(bad.data(), 0), -FDT_ERR_BADSTRUCTURE);
    // A second build supplies the untouched bytes to compare with.
    EXPECT_EQ(bad, s.build());
}

TEST(InPlace, OldVersionsWriteValuesButRefuseRecordRemoval) {
    // Version 15: the 8-byte value at structure offset 8 + 12 = 20 sits
    // behind a 4-byte gap; the value writers find it through it.
    Asm a(15);
    a.begin("").prop("d", {1, 2, 3, 4, 5, 6, 7, 8}).end_node().end();
    const Bytes orig = a.build();
    Bytes b = orig;
    const size_t struct_at = peek32(b, 8);
    // A byte count despite its name. The tag's 4 bytes plus "/" and its NUL make 6, and adding 3
    // before the integer division rounds that up to 8.
    const size_t name_words = (4 + 2 + 3) / 4 * 4;  // tag and "/" with padding
    // The record starts at 8 and its 12-byte header ends at 20. The 4-byte gap moves the value to
    // 24, which is why 16 is added here and not 12.
    const size_t value_at = struct_at + name_words + 16;
    ASSERT_EQ(fdt_setprop_inplace_u64(b.data(), 0, "d", 0x0a0b0c0d0e0f1011ull), 0);
    Bytes want = orig;
    const Bytes v = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11};
    std::copy(v.begin(), v.end(), want.begin() + static_cast<long>(value_at));
    EXPECT_EQ(b, want);
    // Refused because of the version, and the comparison that follows shows that the value written
    // just before is still there and nothing else has changed.
    EXPECT_EQ(fdt_nop_property(b.data(), 0, "d"), -FDT_ERR_BADVERSION);
    EXPECT_EQ(b, want);
    EXPECT_EQ(fdt_nop_node(b.data(), 0), 0);  // nodes carry no version rule
}

// A v16 blob whose structure block is its last block and ends right after
// an unpadded 5-byte property record: the record's last word would reach
// 3 bytes past the blob.
Bytes unpadded_last_record() {
    // The block comes to 25 bytes: 8 for the root's tag and name, 12 for the property header and 5
    // for the value. No closing tags follow.
    Bytes structure;
    put32(structure, FDT_BEGIN_NODE);
    put32(structure, 0);  // the root's empty name, padded
    put32(structure, FDT_PROP);
    put32(structure, 5);
    put32(structure, 0);
    for (uint8_t x : {1, 2, 3, 4, 5}) structure.push_back(x);
    // The explicit length keeps the NUL after the name, making the block 2 bytes long.
    const std::string strings("p\0", 2);
    // Room for the ten header words. They are filled in at the end, once the offsets of the blocks
    // are known.
    Bytes b(40, 0);
    put64(b, 0), put64(b, 0);  // reservation terminator
    const uint32_t strings_at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), strings.begin(), strings.end());
    while (b.size() % 4) b.push_back(0);
    // The reservation terminator takes bytes 40 to 55 and the strings 56 and 57, so after padding
    // the structure starts at 60 and the blob ends at 60 + 25 = 85.
    const uint32_t struct_at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), structure.begin(), structure.end());
    poke32(b, 0, FDT_BLOB_MAGIC);
    poke32(b, 4, static_cast<uint32_t>(b.size()));
    poke32(b, 8, struct_at);
    poke32(b, 12, strings_at);
    poke32(b, 16, 40);
    // Version 16 has no field for the structure block's size, so that header word stays zero and
    // the total size is what bounds the record.
    poke32(b, 20, 16);
    poke32(b, 24, 16);
    poke32(b, 32, static_cast<uint32_t>(strings.size()));
    return b;
}

TEST(InPlace, NopPropertyNeverWritesPastTheBlob) {
    const Bytes orig = unpadded_last_record();
    // Guards the setup. 85 bytes leave a remainder of 1, and if the builder ever padded the record
    // the rest of the test would prove nothing.
    ASSERT_EQ(orig.size() % 4, 1u);
    // An exact-size heap copy: AddressSanitizer catches a write past it.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[orig.size()]);
    // The vector may own spare capacity in which a stray write would go unnoticed, so the calls
    // run on this buffer instead.
    std::memcpy(buf.get(), orig.data(), orig.size());
    int len = 0;
    ASSERT_NE(fdt_getprop(buf.get(), 0, "p", &len), nullptr);  // the record itself is readable
    EXPECT_EQ(len, 5);
    // Refused before anything is written.
    EXPECT_EQ(fdt_nop_property(buf.get(), 0, "p"), -FDT_ERR_BADSTRUCTURE);
    // Removing the record takes five words, 20 bytes, but only 17 are there. Not even the four
    // words that would fit may have been written.
    EXPECT_EQ(std::memcmp(buf.get(), orig.data(), orig.size()), 0);
    // The value itself may still be written in place: it lies inside.
    EXPECT_EQ(fdt_setprop_inplace(buf.get(), 0, "p", "VWXYZ", 5), 0);
    EXPECT_EQ(std::memcmp(buf.get() + orig.size() - 5, "VWXYZ", 5), 0);

    // The same record cut by size_dt_struct in a v17 blob is refused too,
    // although the padding would still lie inside the blob.
    Asm a;
    a.begin("").prop("p", {1, 2, 3, 4, 5});
    // The padded record ends at offset 28, so the stated size becomes 25, which is just past the
    // last value byte. The closing tags are still emitted after it, so here the limit comes from
    // the header and not from the end of the buffer.
    a.size_dt_struct = a.offset() - 3;
    a.end_node().end();
    Bytes v17 = a.build();
    const Bytes before = v17;
    EXPECT_EQ(fdt_nop_property(v17.data(), 0, "p"), -FDT_ERR_BADSTRUCTURE);
    EXPECT_EQ(v17, before);
}

// The parameter is the name of a corpus file, so each blob is reported as a test of its own.
class CorpusInPlace : public ::testing::TestWithParam<std::string> {};

// For a sample of the properties of every node: rewriting the value with
// its own bytes reversed changes only the value, and removing the
// property changes only its record's words.
TEST_P(CorpusInPlace, WritesTouchOnlyTheirOwnBytes) {
    // Never modified below, so the name and value pointers taken from it stay valid while the
    // copies are changed.
    const Bytes orig = corpus_blob(GetParam());
    const size_t struct_at = peek32(orig, 8);
    size_t seen = 0;
    for (const NodeFact &n : tree_facts(orig.data())) {
        for (int p = fdt_first_property_offset(orig.data(), n.offset); p >= 0;
             p = fdt_next_property_offset(orig.data(), p)) {
            // The count runs over the whole blob and not per node, so properties 0, 23, 46 and so
            // on are sampled. Each sample costs two copies and comparisons of the entire blob.
            if (seen++ % 23 != 0) continue;
            const char *name = nullptr;
            int len = 0;
            const uint8_t *v =
                static_cast<const uint8_t *>(fdt_getprop_by_offset(orig.data(), p, &name, &len));
            ASSERT_NE(v, nullptr);
            const std::string pname = name;
            // fdt_getprop finds the first property of that name only.
            if (fdt_getprop(orig.data(), n.offset, pname.c_str(), nullptr) != v) continue;
            // An offset and not a pointer, because the expected bytes are patched in another copy
            // with the same layout.
            const size_t value_at = static_cast<size_t>(v - orig.data());

            Bytes b = orig;
            // Reversing keeps the length, which an in-place write requires. A value that reads the
            // same both ways still shows that the bytes around it were left alone.
            Bytes rev(v, v + len);
            std::reverse(rev.begin(), rev.end());
            ASSERT_EQ(fdt_setprop_inplace(b.data(), n.offset, pname.c_str(), rev.data(), len), 0);
            Bytes want = orig;
            std::copy(rev.begin(), rev.end(), want.begin() + static_cast<long>(value_at));
            ASSERT_TRUE(b == want) << n.path << " " << pname;

            // Starts over from the original, so the removal is judged without the reversed value.
            b = orig;
            ASSERT_EQ(fdt_nop_property(b.data(), n.offset, pname.c_str()), 0);
            want = orig;
            // Header plus value, rounded up to whole words. A length of 5 gives (12 + 5 + 3) / 4 =
            // 5 words, and an empty value gives 15 / 4 = 3.
            const size_t words = (12 + static_cast<size_t>(len) + 3) / 4;
            const Bytes w = nops(words);
            // p counts from the start of the structure block, so the block's own offset is added
            // to reach the record's tag.
            std::copy(w.begin(), w.end(), want.begin() + static_cast<long>(struct_at + size_t(p)));
            ASSERT_TRUE(b == want) << n.path << " " << pname;
        }
    }
    // Keeps the test from passing on a blob in which the walk found no properties at all.
    EXPECT_GT(seen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusInPlace, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the other characters of a file name become underscores.
                             // Names must also be unique, so two files that differ only in such
                             // characters would clash.
                             std::string n = info.param;
                             // The cast in the loop matters because isalnum is undefined for
                             // negative values, which a plain char can hold.
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
