// tovu-fdt compile run as its users run it: files in a temporary folder,
// the exit status, the diagnostics on standard error, the output written
// atomically (or not at all), the preprocessor, and an overlay compiled,
// applied with tovu-fdt apply and compared with tovu-fdt diff.
#include <sys/stat.h>

#include <fstream>

#include "compile_support.h"
#include "overlay_sources.h"
#include "tool_runner.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

using Bytes = std::vector<uint8_t>;

// Every test gets its own fixture object and so its own folder. Sources go in through write(), the
// tool runs inside the folder through tool(), and output() reads back what it left there.
class Compile : public ::testing::Test {
  protected:
    TempDir dir;

    std::string write(const std::string &name, const std::string &text) {
        // Lets a name carry a folder, as in "inc/common.dtsi". For a plain name the parent is the
        // temporary folder itself and nothing is created.
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        return dir.write(name, Bytes(text.begin(), text.end()));
    }
    RunResult tool(const std::vector<std::string> &args, RunOptions opt = {}) {
        // Overrides any working directory in opt and keeps its other settings. Running inside the
        // folder lets tests pass relative names, so diagnostics carry no temporary path and can be
        // compared word for word.
        opt.cwd = dir.path().string();
        return run_tool(args, opt);
    }
    Bytes output(const std::string &name) { return read_bytes(dir.file(name)); }
};

// The empty case is settled first because data() of an empty vector may be null. The file's size
// is the bound for the check, so an output cut short fails.
bool is_blob(const Bytes &b) { return !b.empty() && fdt_check_full(b.data(), uint32_t(b.size())) == 0; }

TEST_F(Compile, WritesTheBlobAndSaysNothing) {
    write("a.dts", "/dts-v1/;\n/ { model = \"m\"; };\n");
    const RunResult r = tool({"compile", "a.dts", "-o", "a.dtb"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both streams must be empty; joining them shows either one's text on failure.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(is_blob(output("a.dtb")));
    EXPECT_EQ(tool({"get", "a.dtb", "/", "model"}).out, "\"m\"\n");
}

TEST_F(Compile, StandardInputAndOutput) {
    write("a.dts", "/dts-v1/;\n/ { model = \"m\"; };\n");
    RunOptions in;
    in.stdin_file = dir.file("a.dts");
    const RunResult r = tool({"compile", "-", "-o", "-"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Standard output must hold the blob and nothing else. Building from iterators keeps the zero
    // bytes inside it.
    EXPECT_TRUE(is_blob(Bytes(r.out.begin(), r.out.end())));
}

// Every error, with its position, source line and caret, on standard
// error; status 2; the old output file untouched and no temporary left.
TEST_F(Compile, ErrorsLeaveTheOutputAsItWas) {
    write("bad.dts", "/dts-v1/;\n/ {\n\ta = <&nope>;\n\tb = <1 2;\n};\n");
    write("out.dtb", "old");
    // Taken after both files are written, so the comparison below finds a changed output as well
    // as a leftover temporary file.
    const auto before = dir.snapshot();
    const RunResult r = tool({"compile", "bad.dts", "-o", "out.dtb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "bad.dts:4:10: error: missing '>' at the end of the cells, found ';'\n\tb = <1 2;\n\t        ^\n");
    EXPECT_EQ(dir.snapshot(), before);
    // This source parses, so both undefined labels are reported in one run, in source order.
    write("bad.dts", "/dts-v1/;\n/ {\n\ta = <&nope>;\n\tc = <&other>;\n};\n");
    const RunResult two = tool({"compile", "bad.dts", "-o", "out.dtb"});
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.err,
              "bad.dts:3:7: error: undefined label 'nope'\n\ta = <&nope>;\n\t     ^\n"
              "bad.dts:4:7: error: undefined label 'other'\n\tc = <&other>;\n\t     ^\n");
    EXPECT_EQ(read_bytes(dir.file("out.dtb")), Bytes({'o', 'l', 'd'}));
}

TEST_F(Compile, WarningsAndTheirSwitches) {
    // With one address cell the first address is 0x20, which disagrees with the 10 in the node's
    // name. The warning points at column 11, where reg starts, not at the node.
    write("w.dts", "/dts-v1/;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n\tdev@10 { reg = <0x20 4>; };\n};\n");
    const RunResult r = tool({"compile", "w.dts", "-o", "w.dtb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "w.dts:5:11: warning: /dev@10: reg: unit address 10 does not match the first address <0x20> "
              "[-Wunit-address-vs-reg]\n\tdev@10 { reg = <0x20 4>; };\n\t         ^\n");
    EXPECT_TRUE(is_blob(output("w.dtb")));
    EXPECT_EQ(tool({"compile", "-W", "no-unit-address-vs-reg", "w.dts", "-o", "w.dtb"}).err, "");
    EXPECT_EQ(tool({"compile", "-W", "no-all", "w.dts", "-o", "w.dtb"}).err, "");
    // The earlier runs left this file behind; without removing it, the check that -Werror writes
    // no output could not succeed.
    std::remove(dir.file("w.dtb").c_str());
    const RunResult strict = tool({"compile", "-Werror", "w.dts", "-o", "w.dtb"});
    EXPECT_EQ(strict.status, 2);
    // rfind with position 0 matches only at the start, so this is a prefix test. Position and
    // wording stay those of the warning, with "error" in its place.
    EXPECT_EQ(strict.err.rfind("w.dts:5:11: error: /dev@10: reg: unit address 10", 0), 0u) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("w.dtb")));
    const RunResult unknown = tool({"compile", "-W", "no-such-rule", "w.dts", "-o", "w.dtb"});
    EXPECT_EQ(unknown.status, 2);
    // Compares up to the first name in the list, so later names can change without breaking the
    // test.
    EXPECT_EQ(unknown.err.rfind("tovu-fdt: -W no-such-rule: no such warning (warnings: node-name, ", 0), 0u)
        << unknown.err;
}

TEST_F(Compile, SymbolsIncludeFoldersAndRoomToGrow) {
    write("inc/common.dtsi", "/ { l: node { }; };\n");
    write("a.dts", "/dts-v1/;\n/include/ \"common.dtsi\"\n");
    // The included file is in inc, not beside a.dts, so without -i the compile has to fail.
    ASSERT_EQ(tool({"compile", "a.dts", "-o", "a.dtb"}).status, 2);
    const RunResult r = tool({"compile", "-i", "inc", "-@", "--pad", "0x100", "a.dts", "-o", "a.dtb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool({"get", "a.dtb", "/__symbols__", "l"}).out, "\"/node\"\n");
    const Bytes padded = output("a.dtb");
    // The same build without --pad gives the size to compare with; it also shows that --symbols
    // means the same as -@.
    ASSERT_EQ(tool({"compile", "-i", "inc", "--symbols", "a.dts", "-o", "b.dtb"}).status, 0);
    EXPECT_EQ(padded.size(), output("b.dtb").size() + 0x100);
    ASSERT_EQ(tool({"compile", "-i", "inc", "--space", "8192", "--align", "1000", "a.dts", "-o", "c.dtb"}).status, 0);
    // The minimum of 8192 is rounded up to the next multiple of 1000. The small tree itself plays
    // no part in the size.
    EXPECT_EQ(output("c.dtb").size(), 9000u);
    const RunResult bad = tool({"compile", "--pad", "lots", "a.dts", "-o", "d.dtb"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "tovu-fdt: --pad: \"lots\" is not a size in bytes\n");
}

// --cpp: macros and #include, and every position named in the original
// file and line, not in the preprocessor's output.
TEST_F(Compile, PreprocessorFollowsLineMarkers) {
    write("include/board.h", "#define BASE 0x1000\n#define IRQ(n) ((n) + 32)\n");
    write("parts.dtsi", "/ {\n\tpart { irq = <IRQ(1)>; };\n};\n");
    // The two includes take different routes: board.h is found through -I include, parts.dtsi in
    // the folder of board.dts.
    write("board.dts",
          "/dts-v1/;\n#include <board.h>\n#include \"parts.dtsi\"\n/ {\n\tdev@1000 { reg = <BASE>; x = <IRQ(2)>; };\n};\n");
    const RunResult r = tool({"compile", "--cpp", "-I", "include", "board.dts", "-o", "b.dtb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool({"get", "b.dtb", "/dev@1000", "reg"}).out, "<0x1000>\n");
    // IRQ(2) is 2 + 32 = 34, or 0x22; the IRQ(1) in parts.dtsi gives 33, or 0x21.
    EXPECT_EQ(tool({"get", "b.dtb", "/dev@1000", "x"}).out, "<0x22>\n");
    EXPECT_EQ(tool({"get", "b.dtb", "/part", "irq"}).out, "<0x21>\n");
    write("parts.dtsi", "/ {\n\tpart { irq = <&missing>; };\n};\n");
    write("board.dts", "/dts-v1/;\n#include <board.h>\n\n#include \"parts.dtsi\"\n/ {\n\tdev { r = <&gone>; };\n};\n");
    const RunResult e = tool({"compile", "--cpp", "-I", "include", "board.dts", "-o", "b.dtb"});
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err,
              "parts.dtsi:2:16: error: undefined label 'missing'\n\tpart { irq = <&missing>; };\n\t              ^\n"
              "board.dts:6:13: error: undefined label 'gone'\n\tdev { r = <&gone>; };\n\t           ^\n");
    write("board.dts", "/dts-v1/;\n#include \"none.h\"\n/ { };\n");
    const RunResult missing = tool({"compile", "--cpp", "board.dts", "-o", "b.dtb"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("board.dts:2:10: error: none.h: No such file or directory\n#include \"none.h\"\n", 0), 0u)
        << missing.err;
    // board.dts still has its failing #include, yet the usage message is all that is expected: the
    // options are judged before the source.
    const RunResult usage = tool({"compile", "-I", "include", "board.dts", "-o", "b.dtb"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "tovu-fdt: -I is for the preprocessor: add --cpp, or use -i for /include/\n");
}

// A file name that starts with '-' reaches the preprocessor as a file,
// never as an option.
TEST_F(Compile, PreprocessorTakesEveryNameAsAFile) {
    write("-E.dts", "/dts-v1/;\n/ { a = <1>; };\n");
    // The "--" ends the options of tovu-fdt itself. The name must then also get past the
    // preprocessor, where -E is an option.
    const RunResult r = tool({"compile", "--cpp", "-o", "e.dtb", "--", "-E.dts"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_blob(output("e.dtb")));
}

TEST_F(Compile, UnreadableSourceAndUnwritableOutput) {
    const RunResult r = tool({"compile", "none.dts", "-o", "x.dtb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "none.dts: error: cannot read: No such file or directory\n");
    write("a.dts", "/dts-v1/;\n/ { };\n");
    const RunResult w = tool({"compile", "a.dts", "-o", "no/such/dir/x.dtb"});
    EXPECT_EQ(w.status, 2);
    // The message shows that the output is first created in the target's own folder, so a missing
    // folder fails there. The system's reason after the prefix is left unchecked.
    EXPECT_EQ(w.err.rfind("tovu-fdt: no/such/dir/x.dtb: cannot create a file beside it", 0), 0u) << w.err;
}

// A base compiled with symbols and an overlay compiled from source,
// applied with tovu-fdt apply, give the tree of the base's source with
// the overlay's changes written in.
TEST_F(Compile, OverlayEndToEnd) {
    write("base.dts", ctest::kBaseSource);
    write("overlay.dtso", ctest::kOverlaySource);
    write("merged.dts", ctest::kMergedSource);
    ASSERT_EQ(tool({"compile", "-@", "base.dts", "-o", "base.dtb"}).status, 0);
    ASSERT_EQ(tool({"compile", "-@", "overlay.dtso", "-o", "overlay.dtbo"}).status, 0);
    // Built with -@ like the base, so that a symbols node on one side only does not count as a
    // difference.
    ASSERT_EQ(tool({"compile", "-@", "merged.dts", "-o", "merged.dtb"}).status, 0);
    const RunResult applied = tool({"apply", "base.dtb", "overlay.dtbo", "-o", "out.dtb"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    const RunResult diff = tool({"diff", "out.dtb", "merged.dtb"});
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Compares the trees a second time without relying on the verdict of tovu-fdt diff.
    EXPECT_EQ(ctest::sorted_tree_text(output("out.dtb")), ctest::sorted_tree_text(output("merged.dtb")));
}

}  // namespace

namespace {

// Text handed to the preprocessor on its standard input includes files
// from the folder of the file it is named after, and its messages name
// that file.
TEST(CompileText, PreprocessedTextIsNamedAfterItsFile) {
    ctest::Folder f;
    f.write("board.h", "#define CELLS <1 2>\n");
    tovu::dts::Options o;
    o.preprocess = true;
    // main.dts is not written to the folder: only its name is used, to find board.h beside it.
    const auto r = tovu::dts::compile_text("/dts-v1/;\n#include \"board.h\"\n/ { c = CELLS; };\n", f.file("main.dts"), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(ctest::property(r->blob, "/", "c"), ctest::cells({1, 2}));
    EXPECT_EQ(ctest::errors_of("/dts-v1/;\n#include \"board.h\"\n/ { c = <&x>; };\n", o, &f),
              "3:10: error: undefined label 'x'\n");
}

}  // namespace
