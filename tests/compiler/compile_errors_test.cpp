// Sources that must fail: each error with its exact message and position,
// several errors from one run where the parser recovers, and no blob.
#include "compile_support.h"

using namespace ctest;

namespace {

struct Case {
    const char *name;
    const char *source;
    // Compared as one whole string, so the number of diagnostics, their order and the newline
    // after each must match, not just the wording.
    const char *errors;  // short_text() of the diagnostics
};

// Lines and columns count from 1, and a tab is one column. In UndefinedLabelInCells the second
// line is "/ { a = <&nope>; };", where '<' is character 9 and '&' is 10, hence 2:10. A note comes
// right after the error it explains. Values are checked against the cell width as signed or
// unsigned: in CellTooWideForItsBits, -32768 still fits in 16 bits and gives no error, while
// -32769 is reported as its 64-bit pattern 0xffffffffffff7fff.
const Case kCases[] = {
    {"UndefinedLabelInCells", "/dts-v1/;\n/ { a = <&nope>; };", "2:10: error: undefined label 'nope'\n"},
    {"UndefinedLabelAsPath", "/dts-v1/;\n/ { a = &nope; };", "2:9: error: undefined label 'nope'\n"},
    {"UndefinedLabelExtended", "/dts-v1/;\n/ { };\n&nope { a; };", "3:1: error: undefined label 'nope'\n"},
    {"NoNodeAtPath", "/dts-v1/;\n/ { a = <&{/x/y}>; };", "2:10: error: no node at path \"/x/y\"\n"},
    {"DuplicateLabel", "/dts-v1/;\n/ {\n\tx: a { };\n\tx: b { };\n};",
     "4:2: error: duplicate label 'x'\n3:2: note: 'x' was first defined here\n"},
    {"DuplicateLabelOnPropertyAndNode", "/dts-v1/;\n/ { x: p = <1>; x: a { }; };",
     "2:17: error: duplicate label 'x'\n2:5: note: 'x' was first defined here\n"},
    {"LabelOfAProperty", "/dts-v1/;\n/ { p: a = <1>; b = <&p>; };", "2:22: error: label 'p' names a property, not a node\n"},
    {"ReferenceToADeletedNode", "/dts-v1/;\n/ { l: a { }; };\n/delete-node/ &l;\n/ { b = <&l>; };",
     "4:10: error: reference to a deleted node: 'l' labelled a node deleted at main.dts:3:15\n"},
    {"PathToADeletedNode", "/dts-v1/;\n/ { a { b { }; }; };\n/ { /delete-node/ a; };\n/ { r = <&{/a/b}>; };",
     "4:10: error: reference to a deleted node: /a was deleted at main.dts:3:19\n"},
    {"ExtendingADeletedNode", "/dts-v1/;\n/ { l: a { }; };\n/delete-node/ &l;\n&l { x; };",
     "4:1: error: reference to a deleted node: 'l' labelled a node deleted at main.dts:3:15\n"},
    {"UnterminatedString", "/dts-v1/;\n/ { a = \"abc;\n};",
     "2:9: error: unterminated string\n3:1: error: expected ',' or ';' after a value, found '}'\n"},
    {"UnterminatedComment", "/dts-v1/;\n/ { };\n/* never closed\n", "3:1: error: unterminated comment\n"},
    {"CellTooWideForItsBits", "/dts-v1/;\n/ { a = /bits/ 8 <256>; b = <0x100000000>; c = /bits/ 16 <(-32769) (-32768)>; };",
     "2:19: error: 0x100 does not fit in 8 bits\n2:30: error: 0x100000000 does not fit in 32 bits\n"
     "2:59: error: 0xffffffffffff7fff does not fit in 16 bits\n"},
    {"DivisionByZero", "/dts-v1/;\n/ { a = <(1 / 0) (2 % (1 - 1))>; };",
     "2:13: error: division by zero\n2:21: error: remainder by zero\n"},
    {"BadIntegers", "/dts-v1/;\n/ { a = <08 0x 0x10000000000000000 12q>; };",
     "2:10: error: '8' is not an octal digit in \"08\"\n2:13: error: \"0x\" has no hex digits\n"
     "2:16: error: \"0x10000000000000000\" does not fit in 64 bits\n2:36: error: \"12q\" is not a number\n"},
    {"OddHexDigits", "/dts-v1/;\n/ { a = [00 123]; };", "2:13: error: odd number of hex digits in '123'\n"},
    {"BadEscapes", "/dts-v1/;\n/ { a = \"\\q\\x\\777\"; };",
     "2:11: error: unknown escape sequence \\q\n2:13: error: \\x without hex digits\n"
     "2:15: error: octal escape beyond \\377\n"},
    {"BadCharacterLiterals", "/dts-v1/;\n/ { a = <'' 'ab'>; };",
     "2:10: error: empty character literal\n2:13: error: more than one character in a character literal\n"},
    {"PropertyAfterChild", "/dts-v1/;\n/ { a { }; p = <1>; };",
     "2:12: error: property 'p' after a child node (a node's properties come first)\n"},
    {"MissingSemicolonAfterValue", "/dts-v1/;\n/ { a = <1> b = <2>; c = <3>; };",
     "2:13: error: expected ',' or ';' after a value, found 'b'\n"},
    {"MissingSemicolonAfterNode", "/dts-v1/;\n/ { a { } b { }; };\n", "2:11: error: expected ';' after '}', found 'b'\n"},
    {"MissingDtsV1", "/ { };", "1:1: error: expected /dts-v1/; at the start of the file, found '/'\n"},
    {"NoRootNode", "/dts-v1/;\n", "2:1: error: no root node: the source has no '/ { ... };'\n"},
    {"UnclosedBrace", "/dts-v1/;\n/ {\n\ta { };\n", "2:3: error: this '{' has no matching '}'\n"},
    {"MissingCloseAngle", "/dts-v1/;\n/ { a = <1 2; b; };", "2:13: error: missing '>' at the end of the cells, found ';'\n"},
    {"ReferenceInNarrowCells", "/dts-v1/;\n/ { b = /bits/ 16 <&l>; l: a { }; };",
     "2:20: error: a reference in /bits/ 16 cells (a phandle is a 32-bit cell)\n"},
    {"BadBitsWidth", "/dts-v1/;\n/ { a = /bits/ 7 <1>; };", "2:16: error: /bits/ takes 8, 16, 32 or 64\n"},
    {"DuplicatePhandle", "/dts-v1/;\n/ { a { phandle = <1>; }; b { phandle = <1>; }; };",
     "2:31: error: phandle 0x1 of /b is also the phandle of /a\n"},
    {"UnusablePhandleOfAReferencedNode", "/dts-v1/;\n/ { b = <&l>; l: a { phandle = <0>; }; };",
     "2:18: error: /a needs a phandle, but its phandle property is not one cell other than 0 and 0xffffffff\n"},
    {"ReservationAfterANode", "/dts-v1/;\n/ { };\n/memreserve/ 0 1;",
     "3:1: error: /memreserve/ comes before the first node\n"},
    {"ReservationOfSizeZero", "/dts-v1/;\n/memreserve/ 0x1000 0;\n/ { };",
     "2:1: error: a reservation of size 0 (it would end the reservation list)\n"},
    {"UnknownDirective", "/dts-v1/;\n/foo/;\n/ { };", "2:1: error: unknown directive /foo/\n"},
    {"StrayCharacters", "/dts-v1/;\n/ { a = <1 $ 2>; b = \"x\" ~; };",
     "2:12: error: unexpected character '$'\n2:26: error: unexpected character '~'\n"},
    {"BadLabel", "/dts-v1/;\n/ { 1x: a { }; };", "2:5: error: '1x' is not a label (letters, digits and '_', not starting with a digit)\n"},
    {"PathReferenceWithoutSlash", "/dts-v1/;\n/ { a = <&{x}>; };",
     "2:10: error: a path reference starts with '/': &{/path}\n"},
    {"RootCannotBeDeleted", "/dts-v1/;\n/ { };\n/delete-node/ &{/};", "3:15: error: the root node cannot be deleted\n"},
    {"OverlayPathReferenceToTheBase", "/dts-v1/;\n/plugin/;\n&x { p = &y; };",
     "3:10: error: undefined label 'y' (an overlay refers to labels of its base only in <cells>)\n"},
    {"PluginAfterANode", "/dts-v1/;\n/ { };\n/plugin/;", "3:1: error: /plugin/ comes before the first node\n"},
    {"PreprocessorLineWithoutCpp", "/dts-v1/;\n#include \"board.h\"\n/ {\n#define X 1\n};",
     "2:1: error: '#include' is a preprocessor directive: compile with --cpp\n"
     "4:1: error: '#define' is a preprocessor directive: compile with --cpp\n"},
    {"OperatorOutsideParentheses", "/dts-v1/;\n/ { a = <-1 2+3>; };",
     "2:10: error: unexpected '-' in cells: write expressions in parentheses, as in <(-1)>\n"
     "2:14: error: unexpected '+' in cells: write expressions in parentheses, as in <(-1)>\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<Case> {};

// errors_of() adds a failure of its own if the source compiles, so a case cannot pass by
// compiling, even with an empty expected text.
TEST_P(Errors, AreReportedWithTheirPositions) {
    EXPECT_EQ(errors_of(GetParam().source), GetParam().errors);
}

// The case name becomes the last part of the test name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Source, Errors, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every error is a diagnostic with the file, the source line and a caret
// under the column; tabs are kept so the caret lines up.
TEST(Diagnostics, TextHasTheLineAndACaret) {
    const auto r = compile("/dts-v1/;\n/ {\n\ta = <&nope>;\n};\n");
    // Stops here on success, since the next line reads an error that a successful result does not
    // hold.
    ASSERT_FALSE(r);
    // The '&' is column 7: the tab, then "a = <" in columns 2 to 6. The caret line repeats the tab
    // and puts five spaces before the caret, which lands on the same column at whatever tab width
    // the terminal uses.
    EXPECT_EQ(r.error().text(), "main.dts:3:7: error: undefined label 'nope'\n\ta = <&nope>;\n\t     ^\n");
}

TEST(Diagnostics, AnErrorLimitStopsTheRun) {
    std::string src = "/dts-v1/;\n/ {\n";
    for (int i = 0; i < 10; ++i) src += "\ta" + std::to_string(i) + " = <&x" + std::to_string(i) + ">;\n";
    src += "};\n";
    tovu::dts::Options o;
    // The closing note is not counted against the limit: three errors are listed and then the
    // note, which has no line and so is printed without a position.
    o.max_errors = 3;
    EXPECT_EQ(errors_of(src, o), "3:8: error: undefined label 'x0'\n4:8: error: undefined label 'x1'\n"
                                 "5:8: error: undefined label 'x2'\nnote: stopping after 3 errors\n");
}

// The same node labelled again while merging is no duplicate.
TEST(Diagnostics, ALabelMetAgainOnTheSameNodeIsNoError) {
    // The label x is written three times, in two root blocks and in front of a reference, but it
    // names /a each time. What makes a duplicate is a second node or property under the same
    // label, as in the DuplicateLabel case above.
    const auto r = compile("/dts-v1/;\n/ { x: a { }; };\n/ { x: a { }; };\n&x { y; };\nx: &x { z; };");
    ASSERT_TRUE(r) << r.error().text();
}

TEST(Diagnostics, ErrorsInIncludedFilesNameThem) {
    Folder f;
    f.write("part.dtsi", "/ {\n\tbad = <1 2;\n};\n");
    // The folder supplies only the path of main.dts, beside which part.dtsi is looked up; main.dts
    // itself is never written there. The file name shows in the expected text because short_text()
    // leaves it out only for main.dts.
    EXPECT_EQ(errors_of("/dts-v1/;\n/include/ \"part.dtsi\"\n", {}, &f),
              "part.dtsi:2:12: error: missing '>' at the end of the cells, found ';'\n");
}

TEST(Diagnostics, IncludeLoopIsAnErrorAtTheDirective) {
    Folder f;
    f.write("a.dtsi", "/ { a; };\n/include/ \"b.dtsi\"\n");
    f.write("b.dtsi", "/ { b; };\n/include/ \"a.dtsi\"\n");
    EXPECT_EQ(errors_of("/dts-v1/;\n/include/ \"a.dtsi\"\n", {}, &f),
              "b.dtsi:2:1: error: include loop: \"a.dtsi\" is already being read\n");
}

TEST(Diagnostics, IncludesNestedTooDeep) {
    Folder f;
    // Each file includes the next, so f0.dtsi is at level 1 and f31.dtsi at level 32, the deepest
    // allowed. The directive in f31.dtsi asks for level 33 and is the one reported. No file comes
    // up twice, which keeps this apart from the include loop error.
    for (int i = 0; i < 40; ++i)
        f.write("f" + std::to_string(i) + ".dtsi", "/include/ \"f" + std::to_string(i + 1) + ".dtsi\"\n");
    f.write("f40.dtsi", "/ { };\n");
    EXPECT_EQ(errors_of("/dts-v1/;\n/include/ \"f0.dtsi\"\n", {}, &f),
              "f31.dtsi:1:1: error: includes nested deeper than 32\n");
}

TEST(Diagnostics, MissingIncludeAndIncbinFiles) {
    Folder f;
    EXPECT_EQ(errors_of("/dts-v1/;\n/include/ \"none.dtsi\"\n/ { a = /incbin/(\"none.bin\"); };", {}, &f),
              "2:11: error: cannot find \"none.dtsi\" to include\n3:18: error: cannot find \"none.bin\" for /incbin/\n");
    f.write("four.bin", "1234");
    // Offset 2 plus 3 bytes ends at 5, one past the 4 bytes of the file. This error points at the
    // directive, column 9, rather than at the name. The message holds the path of the file as it
    // was found, and short_text() shortens only the diagnostic's own file name, so the full path
    // is expected here.
    EXPECT_EQ(errors_of("/dts-v1/;\n/ { a = /incbin/(\"four.bin\", 2, 3); };", {}, &f),
              "2:9: error: /incbin/ of 3 bytes from offset 2 runs past the end of \"" + f.file("four.bin") +
                  "\" (4 bytes)\n");
}

// Parentheses nested past the limit are an error, never a deep recursion.
TEST(Diagnostics, ExpressionsNestedTooDeep) {
    // The text before the expression is 9 characters long, so parenthesis number k is in column 9
    // + k. Column 138 is therefore number 129, the first one beyond the 128 levels.
    const std::string deep = std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(errors_of("/dts-v1/;\n/ { a = <" + deep + ">; };"),
              "2:138: error: expression nested deeper than 128 levels\n");
    // The other side of the limit: 100 levels are accepted, so the check does not reject deep but
    // allowed nesting.
    const std::string fine = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_TRUE(compile("/dts-v1/;\n/ { a = <" + fine + ">; };"));
}

}  // namespace
