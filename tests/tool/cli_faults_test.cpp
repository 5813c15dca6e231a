// The faults found when the tool was used in a real terminal, each run
// as a user runs it: failed writes of standard output, in-place edits of
// files the user may not write, numbers and bytes read as source reads
// them, new names outside the rules, the reason a failed apply gives,
// and the smaller ones (-V, a dump of /, diff of a tree with itself).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <set>

#include "cli_support.h"
#include "overlay_support.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

using ovtest::cells;
using ovtest::N;
using ovtest::str;

// ---- Standard output that cannot be written ----

struct WriteCase {
    const char *what;
    std::vector<std::string> args;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.what; }

class FullOutput : public ToolTest, public ::testing::WithParamInterface<WriteCase> {};

// Every subcommand that prints notices that standard output took none of
// it: status 2, "cannot write" and the reason, and nothing else.
TEST_P(FullOutput, IsAnErrorWithTheReason) {
    dir.write("edited.dtb", testblob::corpus_blob("vexpress-v2p-ca9.dtb"));
    const std::string source = "/dts-v1/;\n/ { model = \"x\"; };\n";
    dir.write("board.dts", std::vector<uint8_t>(source.begin(), source.end()));
    RunOptions opt;
    opt.stdout_file = "/dev/full";
    const RunResult r = tool(GetParam().args, opt);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "tovu-fdt: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(read_bytes(tiny), tiny_board());
}

INSTANTIATE_TEST_SUITE_P(
    Subcommands, FullOutput,
    ::testing::Values(WriteCase{"info", {"info", "tiny.dtb"}}, WriteCase{"info json", {"info", "--format", "json", "tiny.dtb"}},
                      WriteCase{"check", {"check", "tiny.dtb"}}, WriteCase{"check --lint", {"check", "--lint", "tiny.dtb"}},
                      WriteCase{"dump", {"dump", "tiny.dtb"}}, WriteCase{"ls -r", {"ls", "-r", "tiny.dtb"}},
                      WriteCase{"get", {"get", "tiny.dtb", "/chosen", "bootargs"}},
                      WriteCase{"find", {"find", "tiny.dtb", "--compatible", "ns16550a"}},
                      WriteCase{"diff", {"diff", "tiny.dtb", "edited.dtb"}},
                      WriteCase{"an edit to -o -", {"set", "tiny.dtb", "/", "x", "y", "-o", "-"}},
                      WriteCase{"compile to -o -", {"compile", "board.dts", "-o", "-"}},
                      WriteCase{"help", {"--help"}}, WriteCase{"version", {"-V"}}));

// A dump that fills the disk (here: the file size limit, ulimit -f) is
// an error, not a cut-off file and success.
TEST_F(ToolTest, DumpLargerThanTheDiskIsAnError) {
    dir.write("big.dtb", testblob::largest_corpus_blob());
    RunOptions opt;
    opt.file_size_limit = 16 * 1024;
    const RunResult r = tool({"dump", "big.dtb"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovu-fdt: standard output: cannot write: File too large\n");
}

// ---- In-place edits of files the user may not write ----

// Runs as nobody, which only root can arrange.
class AsAnotherUser : public ToolTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || !unprivileged_runs()) GTEST_SKIP() << "needs root, to run the tool as nobody";
        const passwd *pw = getpwnam("nobody");
        ASSERT_TRUE(pw);
        nobody_uid = pw->pw_uid;
        nobody_gid = pw->pw_gid;
    }
    RunResult as_nobody(const std::vector<std::string> &args) {
        RunOptions opt;
        opt.unprivileged = true;
        return tool(args, opt);
    }
    uid_t nobody_uid = 0;
    gid_t nobody_gid = 0;
};

struct stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST_F(AsAnotherUser, ReadOnlyFileIsNotReplaced) {
    // nobody's own folder and file; the file is mode 444.
    const std::string mine = dir.file("mine");
    std::filesystem::create_directory(mine);
    ASSERT_EQ(chown(mine.c_str(), nobody_uid, nobody_gid), 0);
    const std::string f = dir.write("mine/ro.dtb", tiny_board());
    ASSERT_EQ(chown(f.c_str(), nobody_uid, nobody_gid), 0);
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    const auto before = dir.snapshot();
    expect_failure(as_nobody({"set", "mine/ro.dtb", "/", "x", "y"}), 2, "mine/ro.dtb: cannot write: Permission denied");
    expect_failure(as_nobody({"set", "tiny.dtb", "/", "x", "y", "-o", "mine/ro.dtb"}), 2,
                   "mine/ro.dtb: cannot write: Permission denied");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_EQ(stat_of(f).st_mode & 07777, 0444u);
}

TEST_F(AsAnotherUser, AnotherUsersFileInAWorldWritableFolderIsNotReplaced) {
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // no sticky bit
    const std::string f = dir.write("shared/root.dtb", tiny_board());
    ASSERT_EQ(chmod(f.c_str(), 0644), 0);
    const auto before = dir.snapshot();
    expect_failure(as_nobody({"mknode", "shared/root.dtb", "/x"}), 2, "shared/root.dtb: cannot write: Permission denied");
    EXPECT_EQ(dir.snapshot(), before);
    EXPECT_EQ(stat_of(f).st_uid, 0u);
}

TEST_F(AsAnotherUser, ReplacedFileKeepsOwnerGroupAndMode) {
    // root edits a file that nobody owns.
    ASSERT_EQ(chown(tiny.c_str(), nobody_uid, nobody_gid), 0);
    ASSERT_EQ(chmod(tiny.c_str(), 0640), 0);
    ASSERT_EQ(tool({"set", "tiny.dtb", "/", "x", "y"}).status, 0);
    const struct stat st = stat_of(tiny);
    EXPECT_EQ(st.st_uid, nobody_uid);
    EXPECT_EQ(st.st_gid, nobody_gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(tool({"get", "-t", "string", "tiny.dtb", "/", "x"}).out, "y\n");
}

// A FIFO (or a device such as /dev/null) is written as it is, never
// replaced by a file; a FIFO in the test's folder stands for them all,
// so that a regression harms nothing outside it.
TEST_F(ToolTest, OutputToAFifoWritesIt) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult r = tool({"set", "tiny.dtb", "/", "x", "y", "-o", "pipe"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> got(65536);
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(fdt_check_full(got.data(), uint32_t(got.size())), 0);
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An output through a symbolic link writes the file the link names, and
// the link stays; a dangling link gets its file made.
TEST_F(ToolTest, OutputThroughASymbolicLinkWritesTheFileItNames) {
    std::filesystem::create_directory(dir.path() / "boards");
    ASSERT_EQ(symlink("../tiny.dtb", dir.file("boards/current.dtb").c_str()), 0);
    ASSERT_EQ(symlink("boards/next.dtb", dir.file("next.dtb").c_str()), 0);
    ASSERT_EQ(tool({"set", "boards/current.dtb", "/", "x", "y"}).status, 0);
    ASSERT_EQ(tool({"set", "tiny.dtb", "/", "x", "z", "-o", "next.dtb"}).status, 0);
    EXPECT_EQ(tool({"get", "tiny.dtb", "/", "x"}).out, "\"y\"\n");
    EXPECT_EQ(tool({"get", "boards/next.dtb", "/", "x"}).out, "\"z\"\n");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("boards/current.dtb")), "../tiny.dtb");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("next.dtb")), "boards/next.dtb");
    std::set<std::string> entries;  // no temporary left
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
        entries.insert(e.path().lexically_relative(dir.path()).string());
    EXPECT_EQ(entries, (std::set<std::string>{"boards", "boards/current.dtb", "boards/next.dtb", "next.dtb", "tiny.dtb"}));
}

// ---- Numbers and bytes as source writes them ----

struct ValueCase {
    std::vector<std::string> set;  // after "set tiny.dtb /chosen v"
    int status;
    std::string out_or_err;  // get's output, or the start of the error after "tovu-fdt: "
};

TEST_F(ToolTest, NumbersAndBytesReadAsSourceReadsThem) {
    const ValueCase cases[] = {
        {{"-t", "cells", "010"}, 0, "0x8\n"},
        {{"-t", "cells", "10", "0x10", "0", "7U", "0x20ull"}, 0, "0xa 0x10 0x0 0x7 0x20\n"},
        {{"-t", "cells", "08"}, 2, "set: bad cell \"08\": '8' is not an octal digit (a leading 0 makes the number octal)"},
        {{"-t", "u32", "0x"}, 2, "set: bad u32 \"0x\": no hex digits after 0x"},
        {{"-t", "bytes", "[de ad]", "beef", "01:02"}, 0, "de ad be ef 01 02\n"},
        {{"-t", "bytes", "d e"}, 2, "set: bad bytes \"d e\": \"d\" is one hex digit, not pairs"},
        {{"-t", "bytes", "de-ad"}, 2, "set: bad bytes \"de-ad\": '-' is not a hex digit"},
        {{"-t", "bytes", "dea"}, 2, "set: bad bytes \"dea\": \"dea\" is an odd number of hex digits, not pairs"},
    };
    for (const ValueCase &c : cases) {
        std::vector<std::string> args = {"set", "tiny.dtb", "/chosen", "v"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        const RunResult r = tool(args);
        if (c.status != 0) {
            expect_failure(r, c.status, c.out_or_err);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tool({"get", "-t", c.set[1] == "bytes" ? "bytes" : "cells", "tiny.dtb", "/chosen", "v"}).out,
                  c.out_or_err);
    }
    // find reads its numbers the same way.
    EXPECT_EQ(tool({"find", "tiny.dtb", "--phandle", "01"}).out, "/soc/interrupt-controller@2000\n");
}

// ---- New names outside the naming rules ----

struct NameCase {
    const char *what;
    std::vector<std::string> args;
    const char *err_prefix;
};

TEST_F(ToolTest, NewNamesOutsideTheRulesAreRefused) {
    const NameCase cases[] = {
        {"a space in a property", {"set", "tiny.dtb", "/", "a b", "x"},
         "set: property name \"a b\": character ' ' not allowed in a property name; property names are letters, digits "
         "and , . _ + ? # - (--force allows it)"},
        {"a quote in a node", {"mknode", "tiny.dtb", "/a\"b"}, "mknode: node name \"a\\\"b\": character '\"' not allowed"},
        {"a brace in a parent made by -p", {"mknode", "-p", "tiny.dtb", "/a{/b"}, "mknode: node name \"a{\""},
        {"a brace in a new name", {"mv", "tiny.dtb", "/chosen", "x{y}"}, "mv: node name \"x{y}\""},
        {"an empty unit address", {"mknode", "tiny.dtb", "/uart@"}, "mknode: node name \"uart@\": empty unit address"},
        {"a node made by set -p", {"set", "-p", "tiny.dtb", "/new node", "x", "y"}, "set: node name \"new node\""},
    };
    for (const NameCase &c : cases) {
        const auto before = dir.snapshot();
        SCOPED_TRACE(c.what);
        expect_failure(tool(c.args), 2, c.err_prefix);
        EXPECT_EQ(dir.snapshot(), before);
    }
}

TEST_F(ToolTest, ForceAllowsWhatTheLibraryAcceptsWithAWarning) {
    const RunResult r = tool({"set", "--force", "tiny.dtb", "/", "a b", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("tovu-fdt: warning: set: property name \"a b\": character ' ' not allowed", 0), 0u) << r.err;
    EXPECT_EQ(line_count(r.err), 1u);
    EXPECT_EQ(tool({"get", "-t", "string", "tiny.dtb", "/", "a b"}).out, "x\n");
    EXPECT_EQ(tool({"mknode", "--force", "tiny.dtb", "/x y"}).status, 0);
    EXPECT_EQ(tool({"mv", "--force", "tiny.dtb", "/x y", "x=z"}).status, 0);
    EXPECT_EQ(tool({"ls", "tiny.dtb"}).out.find("x=z\n") != std::string::npos, true);
}

TEST_F(ToolTest, NamesAlreadyInTheBlobStayEditable) {
    dir.write("lint.dtb", lint_board());
    EXPECT_EQ(tool({"set", "-t", "cells", "lint.dtb", "/soc/Bad Name", "odd=prop", "2"}).status, 0);
    EXPECT_EQ(tool({"rm", "lint.dtb", "/soc/Bad Name", "odd=prop"}).status, 0);
    const RunResult mv = tool({"mv", "lint.dtb", "/soc/Bad Name", "good-name"});
    EXPECT_EQ(mv.status, 0) << mv.err;
    EXPECT_EQ(mv.err, "");
}

// ---- Why an overlay does not apply ----

// An overlay with one fragment onto target-path "/" adding a node, its
// references to labels listed in __fixups__.
N overlay_with_fixups(std::vector<ovtest::P> fixups, std::vector<ovtest::P> fragment_props = {{"target-path", str("/")}}) {
    N root{"",
           {},
           {N{"fragment@0", std::move(fragment_props),
              {N{"__overlay__", {}, {N{"added", {{"clocks", cells({0xffffffff})}}, {}}}}}}}};
    if (!fixups.empty()) root.kids.push_back(N{"__fixups__", std::move(fixups), {}});
    return root;
}

struct ApplyCase {
    const char *what;
    N base, overlay;
    const char *reason;  // after "OVERLAY: cannot apply to base.dtb: "
};

TEST_F(ToolTest, FailedApplySaysWhatIsMissing) {
    const N labelled = ovtest::panel_base();
    const N unlabelled{"", {}, {N{"clk", {{"phandle", cells({1})}}, {}}}};
    const std::vector<ovtest::P> clk_fixup = {{"clk", str("/fragment@0/__overlay__/added:clocks:0")}};
    const ApplyCase cases[] = {
        {"base without __symbols__", unlabelled, overlay_with_fixups(clk_fixup),
         "the base has no /__symbols__ node, so the label \"clk\" cannot be resolved (build the base with its symbols)"},
        {"label the base does not define", labelled, overlay_with_fixups(clk_fixup),
         "the label \"clk\" is not defined in the base's /__symbols__"},
        {"fixup path the overlay lacks", labelled,
         overlay_with_fixups({{"backlight", str("/fragment@0/__overlay__/gone:clocks:0")}}),
         "its /__fixups__ entry \"/fragment@0/__overlay__/gone:clocks:0\" (label \"backlight\") names "
         "/fragment@0/__overlay__/gone, which the overlay lacks"},
        {"fixup entry that is no entry", labelled, overlay_with_fixups({{"backlight", str("/fragment@0:target")}}),
         "its /__fixups__ entry \"/fragment@0:target\" (label \"backlight\") is not PATH:PROPERTY:OFFSET"},
        {"target path missing", labelled, overlay_with_fixups({}, {{"target-path", str("/nowhere")}}),
         "/fragment@0: its target-path \"/nowhere\" is not in the base"},
        {"target phandle missing", labelled, overlay_with_fixups({}, {{"target", cells({0x77})}}),
         "/fragment@0: its target, phandle 119, is no node of the base"},
    };
    for (const ApplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("base.dtb", ovtest::assemble(c.base));
        dir.write("ov.dtbo", ovtest::assemble(c.overlay));
        const auto before = dir.snapshot();
        const RunResult r = tool({"apply", "base.dtb", "ov.dtbo", "-o", "out.dtb"});
        expect_failure(r, 3, std::string("ov.dtbo: cannot apply to base.dtb: ") + c.reason + "\n");
        EXPECT_EQ(dir.snapshot(), before);
    }
}

// The second overlay meets the base as the first left it: its target
// exists only after the first, and the reason is its missing label.
TEST_F(ToolTest, FailedApplyOfALaterOverlayIsJudgedOnTheBaseBeforeIt) {
    dir.write("base.dtb", ovtest::assemble(ovtest::panel_base()));
    dir.write("first.dtbo", ovtest::assemble(overlay_with_fixups({})));
    dir.write("second.dtbo",
              ovtest::assemble(overlay_with_fixups({{"nolabel", str("/fragment@0/__overlay__/added:clocks:0")}},
                                                   {{"target-path", str("/added")}})));
    expect_failure(tool({"apply", "base.dtb", "first.dtbo", "second.dtbo", "-o", "out.dtb"}), 3,
                   "second.dtbo: cannot apply to base.dtb: the label \"nolabel\" is not defined in the base's "
                   "/__symbols__\n");
}

// ---- The smaller ones ----

TEST_F(ToolTest, ShortVersionFlag) {
    const RunResult v = tool({"-V"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, tool({"--version"}).out);
    EXPECT_EQ(v.out.rfind("tovu-fdt ", 0), 0u);
}

TEST_F(ToolTest, DumpOfTheRootIsTheWholeDump) {
    const RunResult whole = tool({"dump", "tiny.dtb"});
    EXPECT_EQ(tool({"dump", "tiny.dtb", "/"}).out, whole.out);
    EXPECT_EQ(whole.out.rfind("/dts-v1/;\n\n/memreserve/ 0x10000000 0x1000;\n", 0), 0u) << whole.out;
}

TEST_F(ToolTest, DiffOfATreeWithRepeatedNamesAndItselfIsEmpty) {
    testblob::Asm a(17);
    a.begin("").prop_u32("x", 1).prop_u32("x", 2).begin("n").prop_u32("y", 1).end_node().begin("n").prop_u32("y", 2);
    a.end_node().end_node().end();
    dir.write("dup.dtb", a.build());
    const RunResult r = tool({"diff", "dup.dtb", "dup.dtb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The second of each is matched with the second of the other tree.
    testblob::Asm b(17);
    b.begin("").prop_u32("x", 1).prop_u32("x", 3).begin("n").prop_u32("y", 1).end_node().begin("n").prop_u32("y", 2);
    b.end_node().end_node().end();
    dir.write("dup2.dtb", b.build());
    EXPECT_EQ(tool({"diff", "dup.dtb", "dup2.dtb"}).out, "~ /: x: <0x2> -> <0x3>\n");
}

TEST_F(ToolTest, DiffShowsAnAddedSubtreeInFull) {
    ASSERT_EQ(tool({"mknode", "-p", "tiny.dtb", "/a/b", "-o", "more.dtb"}).status, 0);
    ASSERT_EQ(tool({"set", "more.dtb", "/a/b", "p", "v"}).status, 0);
    EXPECT_EQ(tool({"diff", "tiny.dtb", "more.dtb"}).out, "+ /a\n+ /a/b\n+ /a/b: p = \"v\";\n");
    EXPECT_EQ(tool({"diff", "more.dtb", "tiny.dtb"}).out, "- /a\n- /a/b\n- /a/b: p = \"v\";\n");
}

}  // namespace
