// Every subcommand's output on the small hand-made fixture, against the
// golden files in tests/tool/golden/ (TOVU_UPDATE_GOLDEN=1 rewrites them
// after a deliberate change; review the diff before committing).
#include <cstdlib>
#include <fstream>

#include "cli_support.h"
#include "support/corpus.h"

using namespace tooltest;

namespace {

// Runs the tool on fixture blobs in the test's folder and compares its standard output, byte for
// byte, with stored text. A table row gives the arguments, the expected exit status and the runs
// that must come first; one parameterized test body executes them all. A second parameterized
// suite takes its cases from the list of corpus blobs instead, and a last test chains an apply
// with a dump. The tests share the two helpers that read and write the stored files, and when
// updating is on they write before they compare.
struct GoldenCase {
    const char *golden;  // file name in tests/tool/golden/
    std::vector<std::string> args;
    int status;
    // Run in order in the same folder as the final command, so a later run sees what an earlier
    // one edited; each must exit with 0.
    std::vector<std::vector<std::string>> before;  // runs that prepare files first
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenCase; without it a failing case is printed as raw bytes.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.golden; }

// Binary mode and a std::string keep NUL bytes, which text handling could lose. A file that cannot
// be opened reads as empty text, so it shows up as a mismatch whenever the tool printed something.
std::string golden_text(const std::string &name) {
    std::ifstream f(std::string(TOVU_GOLDEN_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary, closed at the end of this statement, so a golden_text call right
// after it reads the new text. It replaces the old content but makes no folder.
void update_golden(const std::string &name, const std::string &text) {
    std::ofstream(std::string(TOVU_GOLDEN_DIR) + "/" + name, std::ios::binary) << text;
}

class Golden : public ToolTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(Golden, OutputMatches) {
    const GoldenCase &c = GetParam();
    dir.write("lint.dtb", lint_board());
    // A failed preparation ends the test here, before its wrong input could reach the comparison
    // or be stored as golden text. The message shows the subcommand, so no preparation may be an
    // empty list.
    for (const auto &prep : c.before) ASSERT_EQ(tool(prep).status, 0) << prep[0];
    const RunResult r = tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Holds for the cases with status 1 or 3 as well: lint findings and differences belong on
    // standard output.
    EXPECT_EQ(r.err, "");
    // Only the variable's presence counts, so a value of 0 rewrites too. The checks above do not
    // stop the test, so the text is stored even when the status was wrong.
    if (std::getenv("TOVU_UPDATE_GOLDEN")) update_golden(c.golden, r.out);
    EXPECT_EQ(r.out, golden_text(c.golden));
}

// Writes its result to edited.dtb and leaves tiny.dtb as it was, which gives the diff case two
// different sides.
const std::vector<std::string> kEdited = {"set", "tiny.dtb", "/chosen", "bootargs", "console=ttyS1", "-o", "edited.dtb"};

// The status is part of what is tested: diff gives 0 for equal trees and 1 for different ones,
// find gives 1 when nothing matches, and check --lint gives 3 on findings. Cases for editing
// commands run the edit as preparation and print the result with a reading command, since the edit
// itself leaves a blob and not text to compare.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, Golden,
    ::testing::Values(
        GoldenCase{"info.out", {"info", "tiny.dtb"}, 0},
        GoldenCase{"check.out", {"check", "tiny.dtb"}, 0},
        GoldenCase{"check_lint_clean.out", {"check", "--lint", "tiny.dtb"}, 0},
        GoldenCase{"check_lint.out", {"check", "--lint", "lint.dtb"}, 3},
        GoldenCase{"dump.out", {"dump", "tiny.dtb"}, 0},
        GoldenCase{"dump_node.out", {"dump", "tiny.dtb", "/soc"}, 0},
        GoldenCase{"dump_alias.out", {"dump", "tiny.dtb", "serial0"}, 0},
        GoldenCase{"ls.out", {"ls", "tiny.dtb"}, 0},
        GoldenCase{"ls_soc.out", {"ls", "tiny.dtb", "/soc"}, 0},
        GoldenCase{"ls_r.out", {"ls", "-r", "tiny.dtb"}, 0},
        GoldenCase{"get_node.out", {"get", "tiny.dtb", "/soc/serial@1000"}, 0},
        GoldenCase{"get_string.out", {"get", "tiny.dtb", "/chosen", "bootargs"}, 0},
        GoldenCase{"get_string_raw.out", {"get", "--type", "string", "tiny.dtb", "/chosen", "bootargs"}, 0},
        GoldenCase{"get_strings.out", {"get", "-t", "strings", "tiny.dtb", "serial0", "compatible"}, 0},
        GoldenCase{"get_cells.out", {"get", "tiny.dtb", "/soc/serial@1000", "reg"}, 0},
        GoldenCase{"get_u32.out", {"get", "--type", "u32", "tiny.dtb", "/", "#size-cells"}, 0},
        GoldenCase{"get_bytes.out", {"get", "tiny.dtb", "/soc/serial@1000", "local-mac-address"}, 0},
        GoldenCase{"get_empty.out", {"get", "tiny.dtb", "/soc", "ranges"}, 0},
        GoldenCase{"get_several.out", {"get", "tiny.dtb", "/", "model", "#address-cells", "compatible"}, 0},
        GoldenCase{"get_several_empty.out", {"get", "tiny.dtb", "/soc", "compatible", "ranges", "#size-cells"}, 0},
        GoldenCase{"get_list.out", {"get", "--list", "tiny.dtb", "/soc/serial@1000"}, 0},
        GoldenCase{"get_default.out", {"get", "--default", "none", "tiny.dtb", "/chosen", "bootargs", "stdout-path"}, 0},
        GoldenCase{"get_dec.out", {"get", "--format", "dec", "tiny.dtb", "/soc/serial@1000", "reg", "local-mac-address"}, 0},
        GoldenCase{"get_hex.out", {"get", "--format", "hex", "-t", "u64", "tiny.dtb", "/soc/serial@1000", "reg"}, 0},
        GoldenCase{"get_raw.out", {"get", "--format", "raw", "tiny.dtb", "serial0", "compatible", "reg", "status"}, 0},
        GoldenCase{"dump_refs.out", {"dump", "--refs", "tiny.dtb"}, 0},
        GoldenCase{"set_parents.out", {"dump", "tiny.dtb", "/new"}, 0,
                   {{"set", "-p", "tiny.dtb", "/new/deeper@1", "x", "y"}, {"set", "-p", "tiny.dtb", "/new", "z", "w"}}},
        GoldenCase{"find_compatible.out", {"find", "tiny.dtb", "--compatible", "ns16550a"}, 0},
        GoldenCase{"find_phandle.out", {"find", "tiny.dtb", "--phandle", "1"}, 0},
        GoldenCase{"find_property.out", {"find", "tiny.dtb", "--property", "#address-cells"}, 0},
        GoldenCase{"find_property_value.out", {"find", "tiny.dtb", "--property", "status=okay"}, 0},
        GoldenCase{"find_property_number.out", {"find", "tiny.dtb", "--property", "#size-cells=0x1"}, 0},
        GoldenCase{"find_none.out", {"find", "tiny.dtb", "--compatible", "acme,none"}, 1},
        GoldenCase{"diff_same.out", {"diff", "tiny.dtb", "tiny.dtb"}, 0},
        GoldenCase{"diff.out", {"diff", "tiny.dtb", "edited.dtb"}, 1, {kEdited}},
        GoldenCase{"diff_lint.out", {"diff", "tiny.dtb", "lint.dtb"}, 1},
        GoldenCase{"set.out", {"dump", "edited.dtb", "/chosen"}, 0, {kEdited}},
        GoldenCase{"set_cells.out", {"get", "tiny.dtb", "/chosen"}, 0,
                   {{"set", "--type", "cells", "tiny.dtb", "/chosen", "x", "1", "0x20"},
                    {"set", "-t", "strings", "tiny.dtb", "/chosen", "y", "a", "b"},
                    {"set", "-t", "bytes", "tiny.dtb", "/chosen", "z", "0102", "03"},
                    {"set", "-t", "u64", "tiny.dtb", "/chosen", "w", "0x100000000"}}},
        GoldenCase{"rm.out", {"ls", "-r", "tiny.dtb"}, 0,
                   {{"rm", "tiny.dtb", "/soc/serial@1000"}, {"rm", "tiny.dtb", "/chosen", "bootargs"}}},
        GoldenCase{"rm_property.out", {"get", "tiny.dtb", "/"}, 0, {{"rm", "tiny.dtb", "/", "model"}}},
        GoldenCase{"mknode.out", {"ls", "-r", "tiny.dtb"}, 0,
                   {{"mknode", "tiny.dtb", "/soc/i2c@4000"}, {"mknode", "-p", "tiny.dtb", "/a/b/c"}}},
        GoldenCase{"mv.out", {"dump", "tiny.dtb", "/soc"}, 0, {{"mv", "tiny.dtb", "/soc/serial@1000", "uart@1000"}}}));

// The lint's findings on every shipped corpus blob, with rule names, in
// golden/lint/BLOB.out.
class CorpusLintGolden : public ToolTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusLintGolden, FindingsMatch) {
    const std::string name = GetParam();
    // Keeps the corpus name, because the tool prints the name it was given and the golden text
    // contains it.
    dir.write(name, testblob::corpus_blob(name));
    const RunResult r = tool({"check", "--lint", name});
    // Cuts at the last dot only: vexpress-v2p-ca9.dtb becomes lint/vexpress-v2p-ca9.out.
    const std::string golden = "lint/" + name.substr(0, name.rfind('.')) + ".out";
    if (std::getenv("TOVU_UPDATE_GOLDEN")) update_golden(golden, r.out);
    EXPECT_EQ(r.out, golden_text(golden));
    // The expected status follows from the output, so no table of statuses is needed: the single
    // line "NAME: ok" goes with 0, anything else with 3.
    EXPECT_EQ(r.status, r.out == name + ": ok\n" ? 0 : 3);
    EXPECT_EQ(r.err, "");
}

// A blob added to the corpus list becomes a test by itself and then needs its own golden file.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusLintGolden, ::testing::ValuesIn(testblob::corpus_blobs()),
                         corpus_test_name);

TEST_F(ToolTest, ApplyGolden) {
    dir.write("base.dtb", panel_base());
    const RunResult a = tool({"apply", "base.dtb", std::string(TOVU_CORPUS_DIR) + "/salvator-panel-aa104xd12.dtbo", "-o", "out.dtb"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "");
    // The merged blob is compared through its dump, so a mismatch shows as readable source.
    const RunResult d = tool({"dump", "out.dtb"});
    if (std::getenv("TOVU_UPDATE_GOLDEN")) update_golden("apply.out", d.out);
    EXPECT_EQ(d.out, golden_text("apply.out"));
}

}  // namespace
