// Every kind of bad input gives its documented exit status and a
// one-line message, and leaves every file in the folder exactly as it
// was (no half-written output, no temporary file left behind).
#include <sys/stat.h>
#include <unistd.h>

#include "cli_support.h"
#include "overlay_support.h"
#include "support/blob_asm.h"
#include "support/corpus.h"

using namespace tooltest;

namespace {

// One command line and its expected failure. In the table below, status 1 goes with a node or
// property that is missing or already there, 3 with a file that is not a sound blob, and 2 with
// the rest: usage errors, unsuitable values and files that cannot be opened, read or written.
struct BadCase {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *err_prefix;  // after "tovu-fdt: "
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// the struct's raw bytes.
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.what; }

// A blob whose second property names a string past the strings block.
std::vector<uint8_t> bad_string_offset() {
    testblob::Asm a(17);
    // The root's begin tag and padded empty name take 8 bytes and the model property 16, so the
    // bad property sits at structure offset 24, the 0x18 its message gives. With a 40-byte header
    // and a 16-byte reservation terminator before the structure block, that is file offset 80, or
    // 0x50. Changing what comes before it changes the expected message.
    a.begin("").prop_str("model", "m").prop_nameoff(4000, testblob::be32(1)).end_node().end();
    return a.build();
}

// A blob with an unknown tag (5) inside /soc.
std::vector<uint8_t> bad_tag() {
    testblob::Asm a(17);
    // /soc begins at structure offset 0x18, after the same root and model property as above. The
    // expected message gives the offset of this node, not that of the bad word, which comes later,
    // after the property x.
    a.begin("").prop_str("model", "m").begin("soc").prop_u32("x", 1).word(5).end_node().end_node().end();
    return a.build();
}

class BadInput : public ToolTest, public ::testing::WithParamInterface<BadCase> {
  protected:
    // Adds the bad files to the folder. The sound tiny.dtb that many cases name is not written
    // here: it comes with ToolTest.
    void SetUp() override {
        const auto blob = tiny_board();
        dir.write("empty.dtb", {});
        // 200 bytes keep the whole 40-byte header, so the magic word is still right and the blob
        // is reported as truncated, not as something other than a blob.
        dir.write("truncated.dtb", std::vector<uint8_t>(blob.begin(), blob.begin() + 200));
        dir.write("random.bin", random_bytes(4096, 7));
        dir.write("badstr.dtb", bad_string_offset());
        dir.write("badtag.dtb", bad_tag());
        std::filesystem::create_directory(dir.path() / "ro");
        dir.write("ro/in.dtb", blob);
        // The mode is set last, since in.dtb could not be created in the folder afterwards. 0555
        // still lets the tool enter the folder and read from it, so the edits there fail at the
        // write and not at the read.
        chmod((dir.path() / "ro").c_str(), 0555);
    }
};

// Matches arguments that start with "ro/", meaning paths inside the folder. The case that dumps
// "ro" itself does not count: reading a folder as a file fails for root as well, so it need not be
// skipped.
bool uses_read_only_folder(const BadCase &c) {
    for (const std::string &a : c.args)
        if (a.rfind("ro/", 0) == 0) return true;
    return false;
}

TEST_P(BadInput, StatusMessageAndFilesUnchanged) {
    const BadCase &c = GetParam();
    // Root is not held back by the folder's mode, so these cases would succeed instead of failing.
    // They run as root only when the tool can be started as another user.
    if (geteuid() == 0 && uses_read_only_folder(c) && !unprivileged_runs())
        GTEST_SKIP() << "running as root, and the tool cannot run as nobody here";
    // Taken after SetUp, so the bad inputs are part of the comparison.
    const auto before = dir.snapshot();
    RunOptions opt;
    opt.unprivileged = unprivileged_runs();  // so that the read-only folder holds even for root
    const RunResult r = tool(c.args, opt);
    expect_failure(r, c.status, c.err_prefix);
    EXPECT_EQ(dir.snapshot(), before);
}

// Each expected text is matched against the message after "tovu-fdt: ", and many stop early where
// the rest does not matter. Some depend on exact values: bootargs holds "console=ttyS0 quiet" and
// its NUL, 19 + 1 = 20 bytes, hence "20 bytes, not 4", and 4294967296 is 2^32, one more than a u32
// can hold. Cases that edit tiny.dtb in place must fail before writing, or the snapshot differs.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(
        BadCase{"missing file", {"info", "missing.dtb"}, 2, "missing.dtb: cannot open: No such file or directory"},
        BadCase{"a folder", {"dump", "ro"}, 2, "ro: cannot read: Is a directory"},
        BadCase{"empty file", {"dump", "empty.dtb"}, 3, "empty.dtb: empty file, not a blob"},
        BadCase{"truncated blob", {"info", "truncated.dtb"}, 3, "truncated.dtb: the blob is truncated"},
        BadCase{"random bytes", {"check", "random.bin"}, 3, "random.bin: not a devicetree blob (bad magic word)"},
        BadCase{"bad string offset", {"dump", "badstr.dtb"}, 3,
                "badstr.dtb: an offset or index does not designate a node, property, string or reservation (the "
                "name of the property at structure offset 0x18, file offset 0x50)\n"},
        BadCase{"bad tag", {"ls", "badtag.dtb"}, 3,
                "badtag.dtb: the structure block is malformed (bad tag, unbalanced nodes or a tag past its end) (in "
                "the node at structure offset 0x18, file offset 0x50)\n"},
        BadCase{"bad string offset, lint", {"check", "--lint", "badstr.dtb"}, 3, "badstr.dtb: an offset or index"},
        BadCase{"missing path", {"get", "tiny.dtb", "/soc/nope"}, 1, "tiny.dtb: /soc/nope: no such node"},
        BadCase{"missing alias", {"dump", "tiny.dtb", "serial7"}, 1, "tiny.dtb: serial7: no such node"},
        BadCase{"missing property", {"get", "tiny.dtb", "/chosen", "nope"}, 1, "tiny.dtb: /chosen: nope: no such property"},
        BadCase{"wrong type", {"get", "--type", "u32", "tiny.dtb", "/chosen", "bootargs"}, 2,
                "tiny.dtb: /chosen: bootargs: not a u32: 20 bytes, not 4"},
        BadCase{"unknown type", {"get", "--type", "float", "tiny.dtb", "/"}, 2, "get: --type: float not in"},
        BadCase{"bad u32", {"set", "--type", "u32", "tiny.dtb", "/", "x", "0xZZ"}, 2, "set: bad u32 \"0xZZ\""},
        BadCase{"u32 too big", {"set", "-t", "u32", "tiny.dtb", "/", "x", "4294967296"}, 2, "set: bad u32"},
        BadCase{"odd hex", {"set", "-t", "bytes", "tiny.dtb", "/", "x", "abc"}, 2, "set: bad bytes \"abc\""},
        BadCase{"two strings", {"set", "tiny.dtb", "/", "x", "a", "b"}, 2, "set: a string takes exactly one VALUE"},
        BadCase{"set on missing node", {"set", "tiny.dtb", "/nope", "x", "y"}, 1, "tiny.dtb: /nope: no such node"},
        BadCase{"rm missing property", {"rm", "tiny.dtb", "/", "nope"}, 1, "tiny.dtb: /: nope: no such property"},
        BadCase{"rm root", {"rm", "tiny.dtb", "/"}, 2, "rm: the root node cannot be removed"},
        BadCase{"mknode existing", {"mknode", "tiny.dtb", "/soc"}, 1, "tiny.dtb: /soc: node already exists"},
        BadCase{"mknode without parent", {"mknode", "tiny.dtb", "/a/b"}, 1, "tiny.dtb: /a: no such node (use -p"},
        BadCase{"mknode relative", {"mknode", "tiny.dtb", "a"}, 2, "mknode: PATH must be an absolute path"},
        BadCase{"mv onto sibling", {"mv", "tiny.dtb", "/chosen", "aliases"}, 1, "tiny.dtb: /aliases: node already exists"},
        BadCase{"mv with slash", {"mv", "tiny.dtb", "/chosen", "a/b"}, 2, "mv: \"a/b\" is not a node name"},
        BadCase{"edit a truncated blob", {"set", "truncated.dtb", "/", "x", "y"}, 3, "truncated.dtb: the blob is truncated"},
        BadCase{"edit random bytes", {"rm", "random.bin", "/", "x"}, 3, "random.bin: not a devicetree blob (bad magic word)"},
        BadCase{"output folder read-only", {"set", "tiny.dtb", "/", "x", "y", "-o", "ro/out.dtb"}, 2,
                "ro/out.dtb: cannot create a file beside it: Permission denied"},
        BadCase{"in place in a read-only folder", {"set", "ro/in.dtb", "/", "x", "y"}, 2,
                "ro/in.dtb: cannot write: Permission denied"},
        BadCase{"output folder missing", {"mknode", "tiny.dtb", "/x", "-o", "nodir/out.dtb"}, 2,
                "nodir/out.dtb: cannot create a file beside it: No such file or directory"},
        BadCase{"apply without output", {"apply", "tiny.dtb", "tiny.dtb"}, 2, "apply: --output is required (see tovu-fdt apply --help)"},
        BadCase{"no subcommand", {}, 2, "a subcommand is required (see tovu-fdt --help)"},
        BadCase{"unknown subcommand", {"frobnicate"}, 2, "unknown subcommand \"frobnicate\""},
        BadCase{"unknown option", {"dump", "--frob", "tiny.dtb"}, 2, "dump: unexpected argument --frob (see tovu-fdt dump --help)"},
        BadCase{"missing argument", {"get", "tiny.dtb"}, 2, "get: PATH is required (see tovu-fdt get --help)"},
        BadCase{"find without query", {"find", "tiny.dtb"}, 2, "find: one of --compatible"},
        BadCase{"find two queries", {"find", "tiny.dtb", "--phandle", "1", "--compatible", "x"}, 2, "find: --"},
        BadCase{"bad phandle number", {"find", "tiny.dtb", "--phandle", "x"}, 2, "find: --phandle: bad number \"x\""},
        BadCase{"diff with a bad blob", {"diff", "tiny.dtb", "truncated.dtb"}, 3, "truncated.dtb: the blob is truncated"}));

// The library finds "/a" at "a@1" when that sibling comes first: an edit
// of the node named exactly "a" is refused rather than made on "a@1".
TEST_F(ToolTest, EditOfAnAmbiguousPathIsRefused) {
    testblob::Asm a(17);
    // The order matters: "a@1" has to come before "a" for the path "/a" to be ambiguous.
    a.begin("").begin("a@1").end_node().begin("a").end_node().end_node().end();
    dir.write("two.dtb", a.build());
    const auto before = dir.snapshot();
    expect_failure(tool({"set", "two.dtb", "/a", "x", "y"}), 2, "two.dtb: /a: ambiguous");
    // Reading it is unambiguous: the exact name wins.
    EXPECT_EQ(tool({"get", "two.dtb", "/a"}).out, "");
    EXPECT_EQ(tool({"ls", "two.dtb", "/a"}).status, 0);
    // Compared before the last edit, which succeeds and changes two.dtb.
    EXPECT_EQ(dir.snapshot(), before);
    // The node with the unit address itself is edited as asked.
    EXPECT_EQ(tool({"set", "two.dtb", "/a@1", "x", "y"}).status, 0);
}

// The empty file gives 3 and the missing one gives 2. The result is 3 although neither the last
// blob nor the last error has that status. A failing blob does not stop the run, and tiny.dtb,
// named twice, is counted twice: 2 ok + 1 malformed + 1 unreadable = 4.
TEST_F(ToolTest, CheckReportsEachBlobAndTheWorstStatus) {
    dir.write("empty.dtb", {});
    const RunResult r = tool({"check", "tiny.dtb", "empty.dtb", "missing.dtb", "tiny.dtb"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "tiny.dtb: ok\ntiny.dtb: ok\nchecked 4 blobs: 2 ok, 0 with findings, 1 malformed, 1 unreadable\n");
    EXPECT_EQ(r.err,
              "tovu-fdt: empty.dtb: empty file, not a blob\n"
              "tovu-fdt: missing.dtb: cannot open: No such file or directory\n");
}

// A file size limit (ulimit -f) below the blob's size: the write fails,
// the tool says so and exits 2; the input, edited in place, is intact and
// no temporary file is left.
TEST_F(ToolTest, FileSizeLimitDuringTheWrite) {
    const std::string big = dir.write("big.dtb", testblob::largest_corpus_blob());
    const auto before = dir.snapshot();
    RunOptions opt;
    // The limit must stay below the size of the largest corpus blob, or the writes would succeed
    // and the test would fail.
    opt.file_size_limit = 64 * 1024;
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"set", "big.dtb", "/", "x", "y"}, {"set", "big.dtb", "/", "x", "y", "-o", "out.dtb"}}) {
        const RunResult r = tool(args, opt);
        // Five arguments are the in-place edit, seven the one with -o. The message names the file
        // being written, not the one that was read.
        expect_failure(r, 2, args.size() == 5 ? "big.dtb: cannot write: File too large" : "out.dtb: cannot write: File too large");
        // Checked in each round, so the second edit also starts from the untouched files.
        EXPECT_EQ(dir.snapshot(), before);
    }
    // Without the limit the same edit goes through.
    EXPECT_EQ(tool({"set", "big.dtb", "/", "x", "y"}).status, 0);
}

TEST_F(ToolTest, HelpAndVersion) {
    const RunResult top = tool({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("Subcommands:"), std::string::npos);
    // This list is kept by hand: a new subcommand is covered only once it is added here.
    for (const char *sub : {"info", "check", "dump", "ls", "get", "set", "rm", "mknode", "mv", "apply", "find", "diff"}) {
        const RunResult r = tool({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find("Usage: tovu-fdt " + std::string(sub)), std::string::npos) << sub << r.out;
        EXPECT_EQ(r.err, "") << sub;
    }
    const RunResult v = tool({"--version"});
    EXPECT_EQ(v.status, 0);
    // Only the start of the line is fixed, so a new version number does not break the test.
    EXPECT_EQ(v.out.rfind("tovu-fdt ", 0), 0u) << v.out;
}

}  // namespace
