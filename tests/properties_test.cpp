// Enumerating and reading properties by offset and by name.
#include <gtest/gtest.h>

#include <cstring>

#include "support/blob_asm.h"
#include "tovu_fdt_internal.h"

using namespace testblob;

namespace {

// Checks how properties are enumerated and read on small assembled blobs, comparing exact
// structure offsets, value pointers and error codes. Most reads go two ways, by name from a node's
// offset and by the property's own offset, and both must arrive at the same bytes. PropFixture
// supplies the ordinary tree, while the tests for odd names, old versions and broken structure
// assemble their own. A failing read returns null and leaves a negative code in len.
std::string value_of(const void *v, int len) {
    return std::string(static_cast<const char *>(v), static_cast<size_t>(len));
}

// root { a; NOP; b; child { }; c; }  -- c stands after a child
struct PropFixture {
    Bytes blob;
    // Structure offsets of the tags: a is 8, b is 28 after the 4-byte NOP, child is 44 and c is
    // 60.
    int a, b, c, child;
    PropFixture() {
        Asm s;
        s.begin("");
        a = static_cast<int>(s.offset());
        s.prop_str("a", "A");
        s.nop();
        b = static_cast<int>(s.offset());
        s.prop_str("b", "BB");
        child = static_cast<int>(s.offset());
        s.begin("child").end_node();
        c = static_cast<int>(s.offset());
        s.prop_str("c", "C").end_node().end();
        blob = s.build();
    }
};

TEST(Properties, EnumerationStopsAtChildren) {
    PropFixture f;
    const void *fdt = f.blob.data();
    EXPECT_EQ(fdt_first_property_offset(fdt, 0), f.a);
    // The NOP between a and b is stepped over.
    EXPECT_EQ(fdt_next_property_offset(fdt, f.a), f.b);
    // The list ends at the child's opening tag, so c is never reached, and the lookup by name
    // below misses it too.
    EXPECT_EQ(fdt_next_property_offset(fdt, f.b), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_first_property_offset(fdt, f.child), -FDT_ERR_NOTFOUND);
    // The two calls don't take each other's offsets: the first wants a node and the next wants a
    // property.
    EXPECT_EQ(fdt_first_property_offset(fdt, f.a), -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_next_property_offset(fdt, 0), -FDT_ERR_BADOFFSET);
    int len;
    EXPECT_EQ(fdt_getprop(fdt, 0, "c", &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_NOTFOUND);
}

TEST(Properties, ByNameAndByOffset) {
    PropFixture f;
    const void *fdt = f.blob.data();
    int len = 0;
    const void *v = fdt_getprop(fdt, 0, "b", &len);
    ASSERT_NE(v, nullptr);
    // The length 3 counts the terminating NUL, so the expected string needs its explicit size.
    EXPECT_EQ(value_of(v, len), std::string("BB\0", 3));
    const char *name = nullptr;
    EXPECT_EQ(fdt_getprop_by_offset(fdt, f.b, &name, &len), v);
    EXPECT_STREQ(name, "b");
    const fdt_property_record *rec = fdt_get_property(fdt, 0, "b", &len);
    EXPECT_EQ(static_cast<const void *>(rec->data), v);
    EXPECT_EQ(fdt_get_property_by_offset(fdt, f.b, &len), rec);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(fdt_getprop_namelen(fdt, 0, "bogus", 1, &len), v);  // first namelen bytes only
    EXPECT_EQ(fdt_getprop(fdt, f.b, "b", &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
    EXPECT_EQ(fdt_getprop_namelen(fdt, 0, "b", -1, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVALUE);
    // The second byte compared is a NUL, which no stored name can contain, so this is a miss and
    // not a bad argument.
    EXPECT_EQ(fdt_getprop_namelen(fdt, 0, "b\0", 2, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_NOTFOUND);
}

TEST(Properties, EmptyValueDuplicatesAndTails) {
    Asm s;
    // Seeded before any property is added, so that the whole name sits at offset 0 and its
    // "phandle" tail at 6. Names added later go behind these 14 bytes.
    s.strings = std::string("linux,phandle\0", 14);
    s.begin("");
    s.prop("empty", {});
    s.prop_u32("dup", 1).prop_u32("dup", 2);
    s.prop_nameoff(6, be32(7));  // "phandle", the tail of "linux,phandle"
    s.prop_nameoff(0, be32(8));
    s.end_node().end();
    Bytes b = s.build();
    int len = -1;
    const void *e = fdt_getprop(b.data(), 0, "empty", &len);
    // An empty value still has a non-null pointer, which with len 0 tells it apart from a missing
    // property.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(len, 0);
    // The first of two equal names wins. peek32 wants an offset into the blob, hence the pointer
    // subtraction.
    EXPECT_EQ(peek32(b, static_cast<size_t>(static_cast<const uint8_t *>(fdt_getprop(b.data(), 0, "dup", &len)) - b.data())), 1u);
    const void *ph = fdt_getprop(b.data(), 0, "phandle", &len);
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(peek32(b, static_cast<size_t>(static_cast<const uint8_t *>(ph) - b.data())), 7u);
}

TEST(Properties, OldVersionValuePlacement) {
    Asm s(15);
    s.begin("").prop("eight", Bytes(8, 0x11)).end_node().end();  // property at offset 8
    Bytes b = s.build();
    // Header word 8 holds the start of the structure block, and the property lies 8 bytes into it,
    // after the root's tag and name.
    const uint8_t *rec = b.data() + peek32(b, 8) + 8;
    int len;
    // The value would begin at structure offset 8 + 12 = 20. Version 15 aligns values of eight
    // bytes or more to 8, which moves it to 24, or rec + 16.
    EXPECT_EQ(fdt_getprop(b.data(), 0, "eight", &len), rec + 16);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(fdt_getprop_by_offset(b.data(), 8, nullptr, &len), rec + 16);
    EXPECT_EQ(fdt_get_property(b.data(), 0, "eight", &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVERSION);
    EXPECT_EQ(fdt_get_property_by_offset(b.data(), 8, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVERSION);

    Asm f(15);
    f.begin("").prop("four", Bytes(4, 0x22)).end_node().end();
    Bytes b4 = f.build();
    // Four bytes are too short for that alignment, so the value directly follows the 12-byte
    // record header.
    EXPECT_EQ(fdt_getprop(b4.data(), 0, "four", &len), b4.data() + peek32(b4, 8) + 8 + 12);
}

TEST(Properties, NameOutsideTheStrings) {
    Asm s;
    s.begin("").prop_nameoff(500, be32(1)).end_node().end();
    Bytes b = s.build();
    int len;
    const char *name = "untouched";
    // The caller asked for the name, and offset 500 has none, so the whole read fails and name
    // keeps its old value. Passing null for the name, as below, skips that lookup and the value is
    // still delivered.
    EXPECT_EQ(fdt_getprop_by_offset(b.data(), 8, &name, &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
    EXPECT_STREQ(name, "untouched");
    EXPECT_NE(fdt_getprop_by_offset(b.data(), 8, nullptr, &len), nullptr);
    EXPECT_EQ(len, 4);
}

TEST(Properties, BadMagicHidesNamesButNotOffsets) {
    // Resolving a name checks the magic, so every name fails to match and the lookup reports a
    // missing property. Walking by offset does not depend on it.
    PropFixture f;
    poke32(f.blob, 0, 0xdeadbeef);
    int len;
    EXPECT_EQ(fdt_getprop(f.blob.data(), 0, "a", &len), nullptr);
    EXPECT_EQ(len, -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_first_property_offset(f.blob.data(), 0), f.a);
    EXPECT_NE(fdt_getprop_by_offset(f.blob.data(), f.a, nullptr, &len), nullptr);
}

TEST(Properties, StructureErrorsInsideAPropertyList) {
    Asm s;
    s.begin("").prop_u32("a", 1).end();  // FDT_END inside the root
    Bytes b = s.build();
    // The property at 8 takes 16 bytes, so the next tag is the FDT_END at 24, while the root is
    // still open. In the second blob nothing stands at 24, which gives the other code.
    EXPECT_EQ(fdt_next_property_offset(b.data(), 8), -FDT_ERR_BADSTRUCTURE);
    Asm t;
    t.begin("").prop_u32("a", 1);  // the block just stops
    Bytes c = t.build();
    EXPECT_EQ(fdt_next_property_offset(c.data(), 8), -FDT_ERR_TRUNCATED);
}

}  // namespace
