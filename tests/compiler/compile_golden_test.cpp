// One small source for each feature of the language, compiled, and the
// tree it must give read back from the blob with the library.
#include "compile_support.h"
#include "tovu_fdt.hpp"

using namespace ctest;

namespace {

// What a node or property of the compiled blob must be. A null property
// stands for the node itself.
struct Want {
    const char *path;
    const char *property;
    // The exact bytes in the blob, with cells in big-endian order. Empty means that the property
    // is there without a value; the field is not looked at for a node or when absent is set.
    Bytes value;
    // Turns the check round: the node or property must not be in the blob.
    bool absent = false;
};

struct Case {
    const char *name;
    const char *source;
    // Only what is listed gets checked. Anything else in the compiled tree goes unnoticed, so a
    // case about something being left out needs an entry with absent set.
    std::vector<Want> wants;
    // Passed on as Options::symbols, which the Symbols case needs to get its /__symbols__ node.
    bool symbols = false;
};

// Some expected values follow from rules worth knowing. (1 | 6 ^ 3 & 2) is 5 by C precedence: 3 &
// 2 is 2, 6 ^ 2 is 4, 1 | 4 is 5. New phandles take the lowest free number: with 1 and 3 written
// in the source, b gets 2 and d gets 4. A reference from inside an omittable node does not keep
// it, but one to its child does, as with chain. In an overlay, unknown labels become 0xffffffff
// and are listed in /__fixups__ with their byte offset, so the third cell of r is at 8.
const Case kCases[] = {
    {"StringAndEmptyProperty", "/dts-v1/;\n/ { a = \"x\"; flag; };", {{"/", "a", strs({"x"})}, {"/", "flag", {}}}},
    {"StringEscapes",
     R"(/dts-v1/; / { s = "\a\b\t\n\v\f\r\\\"\'\x41\x4\101\7z"; };)",
     {{"/", "s", strs({"\a\b\t\n\v\f\r\\\"'A\x04" "A\x07z"})}}},
    {"StringList", "/dts-v1/; / { s = \"a\", \"bc\", \"\"; };", {{"/", "s", strs({"a", "bc", ""})}}},
    {"CellsInEveryBaseWithSuffixes", "/dts-v1/; / { c = <10 0x1F 017 0 1U 2L 3UL 4LL 5ULL 6ull 0X10>; };",
     {{"/", "c", cells({10, 31, 15, 0, 1, 2, 3, 4, 5, 6, 16})}}},
    {"CharacterLiterals", R"(/dts-v1/; / { c = <'a' '\n' '\x41' '\101' '\''>; };)",
     {{"/", "c", cells({'a', '\n', 0x41, 0101, '\''})}}},
    {"ExpressionOperators",
     "/dts-v1/; / { e = <(1 + 2 * 3) ((1 + 2) * 3) (10 / 3) (10 % 3) (1 << 4) (256 >> 4) (6 & 3) (6 | 3) (6 ^ 3)"
     " (~0) (!0) (!5) (2 && 3) (0 || 0) (1 ? 2 : 3) (0 ? 2 : 3) (1 < 2) (2 > 1) (2 <= 2) (3 >= 4) (1 == 1)"
     " (1 != 1) (- -1) (7 - 2 - 1) (1 | 6 ^ 3 & 2) (1 + 1 == 2 && 3 < 4 | 0) (0 ? 1 : 0 ? 2 : 3)>; };",
     {{"/", "e", cells({7, 9, 3, 1, 16, 16, 2, 7, 5, 0xffffffff, 1, 0, 1, 0, 2, 3, 1, 1, 1, 0, 1, 0, 1, 4, 5, 1, 3})}}},
    {"ValuesKeptModuloTheWidth",
     "/dts-v1/; / { m = <(-1) (0x100000000 - 1) (1 << 64) (0 && (1 / 0)) (1 || (1 % 0))>;"
     " b = /bits/ 8 <(-1) 255 (-128)>; q = /bits/ 64 <(-1)>; };",
     {{"/", "m", cells({0xffffffff, 0xffffffff, 0, 0, 1})},
      {"/", "b", raw({0xff, 0xff, 0x80})},
      {"/", "q", raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})}}},
    {"BitsWidths",
     "/dts-v1/; / { a = /bits/ 8 <1 0x80>; b = /bits/ 16 <0x1234 5>; c = /bits/ 32 <1>; d = /bits/ 64 <0x1122334455667788>; };",
     {{"/", "a", raw({1, 0x80})},
      {"/", "b", raw({0x12, 0x34, 0, 5})},
      {"/", "c", cells({1})},
      {"/", "d", raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})}}},
    {"Bytes", "/dts-v1/; / { a = [00 11 22]; b = [001122]; c = [0aBc]; d = []; };",
     {{"/", "a", raw({0, 0x11, 0x22})}, {"/", "b", raw({0, 0x11, 0x22})}, {"/", "c", raw({0x0a, 0xbc})}, {"/", "d", {}}}},
    {"MixedPieces", "/dts-v1/; / { m = \"a\", <1>, [02], /bits/ 8 <3>, \"b\"; };",
     {{"/", "m", raw({'a', 0, 0, 0, 0, 1, 2, 3, 'b', 0})}}},
    {"CommentsAndLineMarkers",
     "/dts-v1/; // a comment\n/* a block\n comment */ / {\n# 40 \"other.dts\"\n a /* inside */ = <1>; // end\n};",
     {{"/", "a", cells({1})}}},
    {"LabelsEverywhereLeaveTheBytes",
     "/dts-v1/; / { n: node { p: reg = <a: 1 b: 2 c:>; q = d: [e: 00 f: 11 g:] h:, i: \"s\"; }; };",
     {{"/node", "reg", cells({1, 2})}, {"/node", "q", raw({0, 0x11, 's', 0})}}},
    {"ReferencesInCellsArePhandles",
     "/dts-v1/; / { a: a { }; b { }; c { r = <&a &{/b} 7 &a>; }; };",
     {{"/a", "phandle", cells({1})}, {"/b", "phandle", cells({2})}, {"/c", "r", cells({1, 2, 7, 1})},
      {"/c", "phandle", {}, true}}},
    {"ReferencesOutsideCellsArePaths",
     "/dts-v1/; / { p = &l; q = &{/x}, \"z\", &l; x { l: y { }; }; };",
     {{"/", "p", strs({"/x/y"})}, {"/", "q", strs({"/x", "z", "/x/y"})}, {"/x/y", "phandle", {}, true}}},
    {"WrittenPhandlesKeptAndNeverReused",
     "/dts-v1/; / { a { phandle = <1>; }; b: b { }; c: c { linux,phandle = <3>; }; d: d { }; e { r = <&b &d &c>; }; };",
     {{"/a", "phandle", cells({1})}, {"/b", "phandle", cells({2})}, {"/d", "phandle", cells({4})},
      {"/c", "phandle", {}, true}, {"/e", "r", cells({2, 4, 3})}}},
    {"ExtendByLabelAndByPath",
     "/dts-v1/; / { l: a { x = <1>; }; b { }; };\n&l { y = <2>; };\n&{/b} { z = <3>; c { }; };",
     {{"/a", "x", cells({1})}, {"/a", "y", cells({2})}, {"/b", "z", cells({3})}, {"/b/c", nullptr, {}}}},
    {"NodesDefinedTwiceMerge",
     "/dts-v1/; / { n { a = <1>; b = <2>; c { }; }; };\n/ { n { a = <9>; d = <4>; e { }; }; };",
     {{"/n", "a", cells({9})}, {"/n", "b", cells({2})}, {"/n", "d", cells({4})}, {"/n/c", nullptr, {}},
      {"/n/e", nullptr, {}}}},
    {"DeleteNodeAndProperty",
     "/dts-v1/; / { a { p = <1>; q = <2>; }; b { }; l: c { }; };\n"
     "/ { a { /delete-property/ p; }; /delete-node/ b; };\n/delete-node/ &l;\n/ { b { back; }; };",
     {{"/a", "p", {}, true}, {"/a", "q", cells({2})}, {"/b", "back", {}}, {"/c", nullptr, {}, true}}},
    {"OmitIfNoRef",
     "/dts-v1/; / { /omit-if-no-ref/ gone { }; /omit-if-no-ref/ kept: kept { }; l: spare { }; user { r = <&kept>; };"
     " /omit-if-no-ref/ self: self { me = <&self>; }; /omit-if-no-ref/ chain { x: inner { }; }; holder { r = <&x>; }; };\n"
     "/omit-if-no-ref/ &l;",
     {{"/gone", nullptr, {}, true},
      {"/kept", nullptr, {}},
      {"/spare", nullptr, {}, true},
      {"/self", nullptr, {}, true},
      {"/chain/inner", nullptr, {}}}},
    {"OmittedNodesDropTheirReferences",
     "/dts-v1/; / { /omit-if-no-ref/ a: a { r = <&b>; }; /omit-if-no-ref/ b: b { }; };",
     {{"/a", nullptr, {}, true}, {"/b", nullptr, {}, true}}},
    {"Symbols",
     "/dts-v1/; / { a: b: node { }; c { l: d { }; }; plain { }; };",
     {{"/__symbols__", "a", strs({"/node"})},
      {"/__symbols__", "b", strs({"/node"})},
      {"/__symbols__", "l", strs({"/c/d"})},
      {"/node", "phandle", cells({1})},
      {"/c/d", "phandle", cells({2})},
      {"/plain", "phandle", {}, true}},
     true},
    {"Overlay",
     "/dts-v1/;\n/plugin/;\n&base { status = \"okay\"; mine: dev { r = <&base &mine &other>; }; };\n"
     "&{/soc} { x = <1>; };",
     {{"/fragment@0", "target", cells({0xffffffff})},
      {"/fragment@0/__overlay__", "status", strs({"okay"})},
      {"/fragment@0/__overlay__/dev", "r", cells({0xffffffff, 1, 0xffffffff})},
      {"/fragment@0/__overlay__/dev", "phandle", cells({1})},
      {"/fragment@1", "target-path", strs({"/soc"})},
      {"/fragment@1/__overlay__", "x", cells({1})},
      {"/__fixups__", "base", strs({"/fragment@0:target:0", "/fragment@0/__overlay__/dev:r:0"})},
      {"/__fixups__", "other", strs({"/fragment@0/__overlay__/dev:r:8"})},
      {"/__local_fixups__/fragment@0/__overlay__/dev", "r", cells({4})}}},
    {"WrittenOutFragment",
     "/dts-v1/; /plugin/; / { fragment@0 { target = <&x>; __overlay__ { y = <1>; }; }; };",
     {{"/fragment@0", "target", cells({0xffffffff})}, {"/__fixups__", "x", strs({"/fragment@0:target:0"})}}},
};

// Makes failure messages show the case by name; it has to be in the same namespace as Case to be
// found.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, GivesItsTree) {
    const Case &c = GetParam();
    tovu::dts::Options o;
    o.symbols = c.symbols;
    // blob_of() has already recorded why a compile failed and runs the full structure check on a
    // blob that it returns.
    const Bytes blob = blob_of(c.source, o);
    // Without a blob every lookup below would fail as well and bury the real message.
    ASSERT_FALSE(blob.empty());
    for (const Want &w : c.wants) {
        if (!w.property) {
            // One comparison serves both directions, since has_node() must give the opposite of
            // absent.
            EXPECT_EQ(has_node(blob, w.path), !w.absent) << w.path;
            continue;
        }
        const auto v = property(blob, w.path, w.property);
        // A lookup in a node that does not exist also gives no value, so this passes when the
        // whole node is gone. Where the node must still be there, another entry has to say so, as
        // the one for r in /c does in ReferencesInCellsArePhandles.
        if (w.absent) {
            EXPECT_FALSE(v.has_value()) << w.path << " " << w.property;
        } else {
            // An ASSERT, because the next line dereferences the value. It ends the case, while a
            // wrong value lets the remaining entries be checked.
            ASSERT_TRUE(v.has_value()) << w.path << " " << w.property;
            EXPECT_EQ(*v, w.value) << w.path << " " << w.property;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Language, Golden, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Compile, ReservationsInOrder) {
    // The second address is an expression that needs more than 32 bits, so both halves of the
    // 64-bit field are tested. The memory reservation block comes before the tree, and so do these
    // directives in the source.
    const Bytes blob = blob_of("/dts-v1/; /memreserve/ 0x1000 0x2000; /memreserve/ (1 << 40) 16; / { };");
    // The count leaves out the zero entry that ends the list in the blob.
    ASSERT_EQ(fdt_num_mem_rsv(blob.data()), 2);
    // Zero matches neither expected value of the first entry, so a read that stores nothing cannot
    // pass.
    std::uint64_t a = 0, s = 0;
    fdt_get_mem_rsv(blob.data(), 0, &a, &s);
    EXPECT_EQ(a, 0x1000u);
    EXPECT_EQ(s, 0x2000u);
    fdt_get_mem_rsv(blob.data(), 1, &a, &s);
    EXPECT_EQ(a, std::uint64_t{1} << 40);
    EXPECT_EQ(s, 16u);
}

// Properties keep their first place when defined again; new properties
// and children are appended, in document order.
TEST(Compile, MergedNodesKeepTheirOrder) {
    // The second block gives a new value for a, adds c and y, and names x only after y. That order
    // shows that x stays where the first block put it.
    const auto r = compile("/dts-v1/; / { n { a = <1>; b = <2>; x { }; }; };\n/ { n { a = <3>; c; y { }; x { z; }; }; };");
    ASSERT_TRUE(r) << r.error().text();
    const auto &t = r->tree;
    const int n = t.find("/n");
    // Guards the index: node(n) below must not be called with the result of a failed lookup.
    ASSERT_GE(n, 0);
    std::vector<std::string> props, kids;
    for (const auto &p : t.node(n).properties) props.push_back(p.name);
    for (int c : t.node(n).children) kids.push_back(t.node(c).name);
    EXPECT_EQ(props, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(kids, (std::vector<std::string>{"x", "y"}));
    // The place is kept from the first definition but the value comes from the last, so a reads 3
    // and not 1.
    EXPECT_EQ(*property(r->blob, "/n", "a"), cells({3}));
}

// The tree handed back is the blob's: same nodes in document order, each
// with its structure offset, and with the labels and source places.
TEST(Compile, TheTreeIsTheBlobs) {
    const auto r = compile("/dts-v1/;\n/ {\n\tl: m: a { p = <&l>; };\n\tb { c { }; };\n};\n&l { q; };");
    ASSERT_TRUE(r) << r.error().text();
    const auto &t = r->tree;
    const auto blob = tovu::fdt::Blob::open(std::as_bytes(std::span(r->blob)));
    ASSERT_TRUE(blob);
    // Walks the tree's vector in step with the blob's own iteration, so equal entries at each
    // index also prove equal order.
    std::size_t i = 0;
    for (const auto &at : blob->nodes()) {
        // Stops before reading past the vector if the blob has more nodes than the tree. The check
        // after the loop catches the opposite case.
        ASSERT_LT(i, t.nodes.size());
        EXPECT_EQ(t.nodes[i].name, at.node.name());
        EXPECT_EQ(t.nodes[i].offset, at.node.offset());
        EXPECT_EQ(t.nodes[i].depth, at.depth);
        ++i;
    }
    EXPECT_EQ(i, t.nodes.size());
    const int a = t.find("/a");
    EXPECT_EQ(t.node(a).labels, (std::vector<std::string>{"l", "m"}));
    EXPECT_EQ(t.file_of(t.node(a).where), "main.dts");
    EXPECT_EQ(t.node(a).where.line, 3);
    // The place of a node is its name, not its first label: after the tab, "l: m: " fills columns
    // 2 to 7 and the name is at 8.
    EXPECT_EQ(t.node(a).where.column, 8);
    const auto *p = t.property(a, "p");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->references.size(), 1u);
    // The target is kept as the label without its '&', although the column below is that of the
    // '&'.
    EXPECT_EQ(p->references[0].target, "l");
    EXPECT_EQ(p->references[0].where.column, 17);
    EXPECT_EQ(t.property(a, "q")->where.line, 6);
}

TEST(Compile, IncludeAndIncbinSearchBesideTheFileThenTheFolders) {
    Folder f;
    f.write("sub/common.dtsi", "/dts-v1/;\n/ { from-sub; };\n/include/ \"nested.dtsi\"\n");
    // data.bin lies beside nested.dtsi and not beside main.dts, so this resolves only if the
    // search starts from the file that holds the directive.
    f.write("sub/nested.dtsi", "/ { nested = /incbin/(\"data.bin\"); };\n");
    f.write("sub/data.bin", "0123456789");
    f.write("inc/other.dtsi", "/ { from-dir; part = /incbin/(\"../sub/data.bin\", 2, 3); };\n");
    tovu::dts::Options o;
    // other.dtsi is not beside main.dts and is found only through this folder. Its own
    // "../sub/data.bin" is then taken relative to inc.
    o.include_dirs = {f.file("inc")};
    const Bytes blob = blob_of("/dts-v1/;\n/include/ \"sub/common.dtsi\"\n/include/ \"other.dtsi\"\n/ { own; };", o, &f);
    EXPECT_TRUE(property(blob, "/", "from-sub"));
    EXPECT_TRUE(property(blob, "/", "from-dir"));
    EXPECT_EQ(property(blob, "/", "nested"), raw({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    // The arguments are offset and length: 3 bytes from offset 2 of "0123456789".
    EXPECT_EQ(property(blob, "/", "part"), raw({'2', '3', '4'}));
}

TEST(Compile, RoomToGrow) {
    const std::string src = "/dts-v1/; / { a = <1>; };";
    // The size with default options is the base line for the sizes below.
    const std::size_t plain = blob_of(src).size();
    tovu::dts::Options o;
    o.layout.pad = 100;
    EXPECT_EQ(blob_of(src, o).size(), plain + 100);
    // Assigning the braces replaces the whole layout, so the 100 bytes of padding from before do
    // not carry over. The small blob is filled up to exactly 4096 bytes.
    o.layout = {0, 4096, 0};
    EXPECT_EQ(blob_of(src, o).size(), 4096u);
    // The small blob with one byte more is rounded up to 256.
    o.layout = {1, 0, 256};
    EXPECT_EQ(blob_of(src, o).size(), 256u);
    // Rounding to 1 changes nothing, so the plain size comes back.
    o.layout = {0, 0, 1};
    EXPECT_EQ(blob_of(src, o).size(), plain);
}

// A deep tree compiles without recursion: the parser keeps open nodes on
// a stack of its own.
TEST(Compile, DeepNesting) {
    std::string src = "/dts-v1/; / {";
    // Deep enough that a parser using one or more call frames for each level would risk running
    // out of stack.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) src += " n {";
    for (int i = 0; i < depth; ++i) src += " };";
    src += " };";
    const auto r = compile(src);
    ASSERT_TRUE(r) << r.error().text();
    // Each node has a single child, so the last node in document order is also the deepest. The
    // root has depth 0, which makes the innermost n exactly depth.
    EXPECT_EQ(r->tree.nodes.back().depth, depth);
}

TEST(Compile, WarningsCarryPositionsAndRules) {
    // Three mistakes of different kinds. In dev@10 the unit address differs from the first cell of
    // reg, 0x20. One node name holds a '#'. In x, reg is 4 bytes, but one address cell plus one
    // size cell make entries of 8. The source still compiles, so the warnings come with the
    // successful result.
    const auto r = compile("/dts-v1/;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n\tdev@10 {\n\t\treg = <0x20 4>;\n\t};\n"
                           "\tbad#name { };\n\tx { reg = <1>; };\n};");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(short_text(r->warnings),
              "6:3: warning: /dev@10: reg: unit address 10 does not match the first address <0x20>\n"
              "8:2: warning: /bad#name: character '#' not allowed in a node name\n"
              "9:6: warning: /x: reg: 4 bytes, not a multiple of (1 + 1) cells from the parent's #address-cells and "
              "#size-cells\n");
    // short_text() leaves the rule out, so it is checked by itself. It is the same name that
    // disabled_warnings takes below.
    EXPECT_EQ(r->warnings[0].rule, "unit-address-vs-reg");
    tovu::dts::Options o;
    o.disabled_warnings = {"unit-address-vs-reg", "node-name"};
    const auto quiet = compile("/dts-v1/; / { #address-cells = <1>; #size-cells = <1>; dev@10 { reg = <0x20 4>; }; b#{ }; };", o);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(short_text(quiet->warnings), "");
    // Needed before the last check: with node-name still disabled there would be no warning to
    // turn into an error.
    o.disabled_warnings.clear();
    // The message and position stay those of the warning, but the severity becomes error and the
    // compile fails.
    o.warnings_are_errors = true;
    EXPECT_EQ(errors_of("/dts-v1/;\n/ { b#{ }; };", o), "2:5: error: /b#: character '#' not allowed in a node name\n");
}

}  // namespace
