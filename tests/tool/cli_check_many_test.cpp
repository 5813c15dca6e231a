// check over many blobs as a kernel build's folder holds them: folders
// with -r, findings in input order whatever -j is, one summary line, -q;
// and get's raw bytes written with -o.
#include <sys/stat.h>
#include <unistd.h>

#include "cli_support.h"
#include "lint.h"
#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

// A build folder: every corpus blob three times in nested folders, a
// truncated blob among them, and files that are no blobs by their names.
class BuildFolder : public ToolTest {
  protected:
    void SetUp() override {
        for (const char *sub : {"build", "build/arm", "build/arm64", "build/arm64/vendor"})
            std::filesystem::create_directory(dir.path() / sub);
        for (const std::string &f : testblob::corpus_blobs()) {
            const auto blob = testblob::corpus_blob(f);
            dir.write("build/arm/" + f, blob);
            dir.write("build/arm64/" + f, blob);
            dir.write("build/arm64/vendor/" + f, blob);
            ++blobs;
        }
        blobs *= 3;
        dir.write("build/arm64/vendor/panel.dtbo", testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"));
        const auto tiny_bytes = tiny_board();
        dir.write("build/arm/broken.dtb", std::vector<uint8_t>(tiny_bytes.begin(), tiny_bytes.begin() + 100));
        dir.write("build/arm/broken.dts", {'/', '{', '}', ';'});
        dir.write("build/arm64/Makefile", {'x'});
        blobs += 2;
    }
    size_t blobs = 0;
};

TEST_F(BuildFolder, ManyThreadsGiveWhatOneThreadGives) {
    const RunResult one = tool({"check", "--lint", "-r", "-j", "1", "build"});
    EXPECT_EQ(one.status, 3);
    EXPECT_EQ(one.err.rfind("tovu-fdt: build/arm/broken.dtb: the blob is truncated", 0), 0u) << one.err;
    EXPECT_EQ(line_count(one.err), 1u);
    for (const char *jobs : {"2", "7", "64"}) {
        const RunResult many = tool({"check", "--lint", "-r", "-j", jobs, "build"});
        EXPECT_EQ(many.out, one.out) << jobs;
        EXPECT_EQ(many.err, one.err) << jobs;
        EXPECT_EQ(many.status, one.status) << jobs;
    }
    // The default is one thread per CPU, the same findings again.
    EXPECT_EQ(tool({"check", "--lint", "-r", "build"}).out, one.out);
    EXPECT_EQ(tool({"check", "--lint", "-r", "-j", "8", "--format", "json", "build"}).out,
              tool({"check", "--lint", "-r", "-j", "1", "--format", "json", "build"}).out);
}

TEST_F(BuildFolder, FolderBlobsInPathOrderAndOneSummaryLine) {
    const RunResult r = tool({"check", "-r", "-j", "4", "build"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(line_count(r.out), blobs);  // the ok lines, the summary; the broken one on stderr
    EXPECT_EQ(r.out.rfind("build/arm/am572x-idk.dtb: ok\n", 0), 0u) << r.out;
    EXPECT_LT(r.out.find("build/arm64/vendor/panel.dtbo: ok\n"), r.out.find("build/arm64/vendor/vexpress"));
    const std::string summary = "checked " + std::to_string(blobs) + " blobs: " + std::to_string(blobs - 1) +
                                " ok, 0 with findings, 1 malformed, 0 unreadable\n";
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    EXPECT_EQ(r.out.find(".dts"), std::string::npos);
    EXPECT_EQ(r.out.find("Makefile"), std::string::npos);
}

TEST_F(BuildFolder, QuietLeavesOnlyFindingsAndTheSummary) {
    const RunResult r = tool({"check", "-q", "--lint", "-r", "build/arm64/vendor"});
    EXPECT_EQ(r.out.find(": ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[unit-address-vs-reg]\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nchecked 13 blobs: 6 ok, 7 with findings, 0 malformed, 0 unreadable\n"), std::string::npos)
        << r.out;
}

TEST_F(BuildFolder, FolderWithoutRecursiveIsAnErrorInItsPlace) {
    const RunResult r = tool({"check", "tiny.dtb", "build", "tiny.dtb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "tiny.dtb: ok\ntiny.dtb: ok\nchecked 3 blobs: 2 ok, 0 with findings, 0 malformed, 1 unreadable\n");
    EXPECT_EQ(r.err, "tovu-fdt: build: is a folder (use -r to check the blobs below it)\n");
    // A folder without blobs: a warning, nothing checked.
    std::filesystem::create_directory(dir.path() / "empty");
    const RunResult e = tool({"check", "-r", "empty"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "checked 0 blobs: 0 ok, 0 with findings, 0 malformed, 0 unreadable\n");
    EXPECT_EQ(e.err, "tovu-fdt: empty: warning: no *.dtb or *.dtbo files below it\n");
}

TEST_F(ToolTest, RulesPickedWithW) {
    dir.write("lint.dtb", lint_board());
    const RunResult all = tool({"check", "--lint", "lint.dtb"});
    EXPECT_EQ(all.status, 3);
    const RunResult fewer = tool({"check", "-W", "no-path-reference", "-W", "no-reg-length", "lint.dtb"});
    EXPECT_EQ(line_count(fewer.out), line_count(all.out) - 3) << fewer.out;
    EXPECT_EQ(fewer.out.find("[path-reference]"), std::string::npos);
    // One rule alone: everything off, then that one on.
    std::vector<std::string> only = {"check", "lint.dtb"};
    for (const tovu::tool::RuleInfo &r : tovu::tool::lint_rules()) only.insert(only.end(), {"-W", std::string("no-") + r.name});
    only.insert(only.end(), {"-W", "status-value"});
    EXPECT_EQ(tool(only).out, "lint.dtb: /soc/dma@6000: status: unknown value \"broken\" (okay, disabled, reserved, fail, "
                              "fail-...) [status-value]\n");
    // -W all and --lint=strict add the strict rules.
    dir.write("long.dtb", tiny_board());
    ASSERT_EQ(tool({"mknode", "long.dtb", "/abcdefghijklmnopqrstuvwxyz0123456"}).status, 0);
    EXPECT_EQ(tool({"check", "--lint", "long.dtb"}).status, 0);
    EXPECT_NE(tool({"check", "--lint=strict", "long.dtb"}).out.find("[name-length]"), std::string::npos);
    EXPECT_EQ(tool({"check", "-W", "all", "long.dtb"}).out, tool({"check", "--lint=strict", "long.dtb"}).out);
    expect_failure(tool({"check", "-W", "no-such-rule", "lint.dtb"}), 2, "check: -W: no lint rule \"no-such-rule\"");
    expect_failure(tool({"check", "--lint=loud", "lint.dtb"}), 2, "check: --lint takes no value or =strict");
}

// A folder below that its user cannot read is an error in its place;
// the blobs beside it are still checked.
TEST_F(BuildFolder, UnreadableFolderBelowIsReportedAndTheWalkGoesOn) {
    if (geteuid() != 0 || !unprivileged_runs()) GTEST_SKIP() << "needs root, to run the tool as nobody";
    std::filesystem::create_directory(dir.path() / "build/arm/locked");
    dir.write("build/arm/locked/hidden.dtb", tiny_board());
    ASSERT_EQ(chmod(dir.file("build/arm/locked").c_str(), 0700), 0);
    RunOptions opt;
    opt.unprivileged = true;
    const RunResult r = tool({"check", "-r", "build/arm"}, opt);
    EXPECT_EQ(r.status, 3);  // the truncated blob's
    EXPECT_NE(r.err.find("tovu-fdt: build/arm/locked: cannot read the folder: Permission denied\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("build/arm/vexpress-v2p-ca9.dtb: ok\n"), std::string::npos);
    EXPECT_NE(r.out.find(", 1 malformed, 1 unreadable\n"), std::string::npos) << r.out;
}

// check without --lint reads no tree, and still refuses what the tree
// model refuses: a sound blob that holds no node.
TEST_F(ToolTest, BlobWithoutARootNode) {
    testblob::Asm a(17);
    a.end();
    const auto bytes = a.build();
    if (fdt_check_full(bytes.data(), uint32_t(bytes.size())) != 0) GTEST_SKIP() << "the full check refuses it already";
    dir.write("empty-tree.dtb", bytes);
    for (const char *lint : {"--lint", "-q"})
        expect_failure(tool({"check", lint, "empty-tree.dtb"}), 3, "empty-tree.dtb: no root node");
}

TEST_F(ToolTest, JobsMustBeAtLeastOne) {
    expect_failure(tool({"check", "-j", "0", "tiny.dtb"}), 2, "check: --jobs: ");
}

// --format raw with -o writes a value's bytes as stored; to standard
// output, raw is text.
TEST_F(ToolTest, RawBytesWithOutput) {
    ASSERT_EQ(tool({"get", "--format", "raw", "-o", "mac.bin", "tiny.dtb", "/soc/serial@1000", "local-mac-address"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("mac.bin")), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    const RunResult out = tool({"get", "--format", "raw", "-o", "-", "tiny.dtb", "/chosen", "bootargs"});
    EXPECT_EQ(out.out, std::string("console=ttyS0 quiet\0", 20));
    EXPECT_EQ(tool({"get", "--format", "raw", "tiny.dtb", "/soc/serial@1000", "local-mac-address"}).out, "00 11 22 33 44 55\n");
    expect_failure(tool({"get", "--format", "raw", "-o", "x.bin", "tiny.dtb", "/", "model", "compatible"}), 2,
                   "get: --format raw with -o writes the bytes of one PROPERTY");
}

TEST_F(ToolTest, GetOptionsThatDoNotGoTogether) {
    expect_failure(tool({"get", "--list", "tiny.dtb", "/", "model"}), 2, "get: --list takes no PROPERTY");
    expect_failure(tool({"get", "--format", "dec", "tiny.dtb", "/"}), 2, "get: --format dec needs a PROPERTY");
    expect_failure(tool({"get", "--format", "hex", "tiny.dtb", "/", "model", "-t", "string"}), 2,
                   "tiny.dtb: /: model: a string type has no numbers to print");
    expect_failure(tool({"get", "tiny.dtb", "/", "model", "nope"}), 1, "tiny.dtb: /: nope: no such property");
}

}  // namespace
