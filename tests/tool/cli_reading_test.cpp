// Every subcommand reads its blobs by their header, through the C++
// interface's reading routine: devices, pipes, FIFOs and huge files that
// hold no blob are refused after 40 bytes with a few megabytes of memory;
// a header above the limit (--max-size) is refused before anything else is
// read; a stream that ends early costs what it sent; a file longer than
// its totalsize is read up to totalsize only. Memory is the tool's peak
// resident size, from wait4, against that of a run on a tiny blob.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "cli_support.h"
#include "support/blob_asm.h"
#include "support/peak_memory.h"

using namespace tooltest;

namespace {

using testblob::kMiB;
using testblob::reservation_overhead_kib;

// Each subcommand, with BLOB standing for the input under test.
struct Subcommand {
    const char *name;
    std::vector<std::string> args;
};
void PrintTo(const Subcommand &c, std::ostream *os) { *os << c.name; }

const std::vector<Subcommand> &subcommands() {
    static const std::vector<Subcommand> all = {
        {"info", {"info", "BLOB"}},
        {"check", {"check", "BLOB"}},
        {"check --lint", {"check", "--lint", "BLOB"}},
        {"dump", {"dump", "BLOB"}},
        {"ls", {"ls", "BLOB"}},
        {"get", {"get", "BLOB", "/"}},
        {"find", {"find", "BLOB", "--compatible", "x"}},
        {"diff, first", {"diff", "BLOB", "tiny.dtb"}},
        {"diff, second", {"diff", "tiny.dtb", "BLOB"}},
        {"set", {"set", "BLOB", "/", "x", "y", "-o", "out.dtb"}},
        {"rm", {"rm", "BLOB", "/", "x", "-o", "out.dtb"}},
        {"mknode", {"mknode", "BLOB", "/n", "-o", "out.dtb"}},
        {"mv", {"mv", "BLOB", "/chosen", "c", "-o", "out.dtb"}},
        {"apply, base", {"apply", "BLOB", "tiny.dtb", "-o", "out.dtb"}},
        {"apply, overlay", {"apply", "tiny.dtb", "BLOB", "-o", "out.dtb"}},
    };
    return all;
}

// A header as a blob of totalsize bytes would begin: sound in itself.
std::vector<uint8_t> header_claiming(uint32_t totalsize) {
    testblob::Asm a;
    a.begin("").end_node().end();
    std::vector<uint8_t> b = a.build();
    testblob::poke32(b, 4, totalsize);
    b.resize(40);
    return b;
}

class Reading : public ToolTest, public ::testing::WithParamInterface<Subcommand> {
  protected:
    std::vector<std::string> args_for(const std::string &blob, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args;
        for (const std::string &a : GetParam().args) {
            args.push_back(a == "BLOB" ? blob : a);
            if (args.size() == 1) args.insert(args.end(), extra.begin(), extra.end());
        }
        return args;
    }
    // The peak of a run that reads only the tiny blob: the tool's own
    // footprint, and that of the forked test process it starts from.
    long baseline() {
        return tool({"info", "tiny.dtb"}).peak_rss_kib;
    }
    // A refusal: the status, one line naming the input, no output file,
    // and a peak a few megabytes above the baseline.
    void expect_refused(const RunResult &r, int status, const std::string &prefix, long allowance_kib = 0) {
        expect_failure(r, status, prefix);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.dtb"));
        EXPECT_LT(r.peak_rss_kib, baseline() + allowance_kib + 8 * kMiB) << "KiB";
    }
};

TEST_P(Reading, DevicesAndHugeFilesThatHoldNoBlobAreRefusedAtTheirHeader) {
    // 300 MB whose first 64 KiB are random: sparse, but read as any file.
    std::vector<uint8_t> head = random_bytes(65536, 11);
    head[0] = 0x12;  // not the magic word, whatever the generator gave
    const std::string random = dir.write("random.bin", head);
    std::filesystem::resize_file(random, 300u << 20);
    for (const char *input : {"/dev/zero", "/dev/urandom", "random.bin"})
        expect_refused(tool(args_for(input)), 3, std::string(input) + ": not a devicetree blob (bad magic word)");
    // check takes folders with -r, and says so.
    expect_refused(tool(args_for(".")), 2,
                   GetParam().args[0] == "check" ? ".: is a folder (use -r to check the blobs below it)"
                                                 : ".: cannot read: Is a directory");
}

TEST_P(Reading, AHeaderAboveTheLimitIsRefusedWithItsSize) {
    dir.write("big.dtb", header_claiming(300u << 20));
    expect_refused(tool(args_for("big.dtb")), 2,
                   "big.dtb: the header gives a size of 314572800 bytes, above the reading limit of 268435456 bytes "
                   "(see --max-size)");
    // Raised, the limit lets the header through: then the file is short.
    expect_refused(tool(args_for("big.dtb", {"--max-size", "512M"})), 3, "big.dtb: the blob is truncated",
                   reservation_overhead_kib(300u << 20));
    dir.write("huge.dtb", header_claiming(0xfffffff0u));
    expect_refused(tool(args_for("huge.dtb", {"--max-size", "2147483647"})), 3,
                   "huge.dtb: the header gives a size of 4294967280 bytes, more than a blob can hold (2147483647)");
    // From a pipe the same, whatever follows the header.
    RunOptions piped;
    piped.stdin_pipe = header_claiming(300u << 20);
    piped.stdin_pipe->resize(1u << 20, 0xaa);
    expect_refused(tool(args_for("-"), piped), 2, "-: the header gives a size of 314572800 bytes");
}

TEST_P(Reading, AStreamEndingEarlyCostsWhatItSent) {
    RunOptions piped;
    piped.stdin_pipe = header_claiming(1u << 30);
    piped.stdin_pipe->resize(32u << 20, 0);  // 1 GiB claimed, 32 MiB sent
    expect_refused(tool(args_for("-", {"--max-size", "1G"}), piped), 3, "-: the blob is truncated",
                   32 * kMiB + reservation_overhead_kib(1u << 30));
}

TEST_P(Reading, OnlyTotalsizeBytesAreRead) {
    std::vector<uint8_t> longer = tiny_board();
    const size_t size = longer.size();  // the tail below is no part of the blob
    longer.insert(longer.end(), 4096, 0xee);
    dir.write("longer.dtb", longer);
    const auto output = [&] {
        return std::filesystem::exists(dir.path() / "out.dtb") ? read_bytes(dir.file("out.dtb")) : std::vector<uint8_t>{};
    };
    RunResult from_file = tool(args_for("longer.dtb"));
    const auto written_from_file = output();
    const RunResult original = tool(args_for("tiny.dtb"));
    EXPECT_EQ(from_file.status, original.status) << from_file.err;
    // The same output and the same file written, but for the input's name.
    for (size_t at; (at = from_file.out.find("longer.dtb")) != std::string::npos;)
        from_file.out.replace(at, 10, "tiny.dtb");
    EXPECT_EQ(from_file.out, original.out);
    EXPECT_EQ(written_from_file, output());
    EXPECT_LE(written_from_file.size(), size + 4096);

    // Through a pipe, and through a FIFO that a writer fills meanwhile.
    RunOptions piped;
    piped.stdin_pipe = longer;
    EXPECT_EQ(tool(args_for("-"), piped).status, original.status);
    const std::string fifo = dir.file("blob.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t done = 0; done < longer.size();) {
            const ssize_t n = write(fd, longer.data() + done, longer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    const RunResult from_fifo = tool(args_for("blob.fifo"));
    writer.join();
    EXPECT_EQ(from_fifo.status, original.status) << from_fifo.err;
}

INSTANTIATE_TEST_SUITE_P(EverySubcommand, Reading, ::testing::ValuesIn(subcommands()),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(ToolTest, MaxSizeTakesUnitsAndRefusesWhatTheFormatCannotHold) {
    EXPECT_EQ(tool({"info", "--max-size", "64k", "tiny.dtb"}).status, 0);
    expect_failure(tool({"info", "--max-size", "1", "tiny.dtb"}), 2,
                   "tiny.dtb: the header gives a size of ");
    expect_failure(tool({"info", "--max-size", "2G", "tiny.dtb"}), 2,
                   "info: --max-size: Value 2147483648 not in range 1 to 2147483647 (see tovu-fdt info --help)");
    expect_failure(tool({"info", "--max-size", "lots", "tiny.dtb"}), 2, "info: --max-size: ");
}

}  // namespace
