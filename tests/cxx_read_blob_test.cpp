// Reading blobs from files and streams by their header (read_blob,
// read_blob_from, BlobFile, Tree::load, Tree::apply_overlay_files): inputs
// that are not blobs are refused after their first 40 bytes, a header
// above the limit before anything is allocated, a stream that ends early
// costs only what arrived, and nothing past totalsize is read. Memory is
// measured in a child process, as the growth of its peak resident size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/peak_memory.h"
#include "support/scratch_dir.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
namespace fs = std::filesystem;
using testblob::Bytes;

namespace {

using testblob::kMiB;

// What a load did in a child: the error it gave (empty on success) and by
// how much the child's peak resident size grew meanwhile, in KiB.
struct ChildLoad {
    std::error_code error;
    long peak_growth_kib = 0;
};

// Runs load in a child process: a load that runs away with memory or
// crashes fails this test without taking the test runner with it. feed,
// when given, runs in the parent meanwhile (to write into a pipe).
ChildLoad in_child(const std::function<std::error_code()> &load, const std::function<void()> &feed = {}) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::error_code e = load();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long out[3] = {e.value(), e.category() == fdt::error_category() ? 1L : 0L,
                             after.ru_maxrss - before.ru_maxrss};
        const ssize_t n = ::write(report[1], out, sizeof out);
        ::_exit(n == sizeof out ? 0 : 1);
    }
    ::close(report[1]);
    if (feed) feed();
    long in[3] = {};
    const ssize_t n = ::read(report[0], in, sizeof in);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(n == sizeof in && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    ChildLoad r;
    r.error = in[1] ? std::error_code(static_cast<int>(in[0]), fdt::error_category())
                    : std::error_code(static_cast<int>(in[0]), std::generic_category());
    r.peak_growth_kib = in[2];
    return r;
}

// A header as a blob of totalsize bytes would begin: sound in itself, its
// blocks laid out at its start.
Bytes header_claiming(uint32_t totalsize) {
    testblob::Asm a;
    a.begin("").end_node().end();
    Bytes b = a.build();
    testblob::poke32(b, 4, totalsize);
    b.resize(40);
    return b;
}

void write_all(int fd, const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;  // the reader went away: it read what it needed
        done += static_cast<size_t>(n);
    }
}

// Each way the C++ interface loads a blob from a file, as an error code.
struct Loader {
    const char *name;
    std::function<std::error_code(const fs::path &, std::size_t)> load;
};
const std::vector<Loader> &loaders() {
    static const std::vector<Loader> all = {
        {"read_blob", [](const fs::path &p, std::size_t max) { return fdt::read_blob(p, max).error().code; }},
        {"BlobFile::open", [](const fs::path &p, std::size_t max) { return fdt::BlobFile::open(p, max).error().code; }},
        {"Tree::load", [](const fs::path &p, std::size_t max) { return fdt::Tree::load(p, max).error(); }},
        {"Tree::apply_overlay_files",
         [](const fs::path &p, std::size_t max) {
             fdt::Tree t = fdt::Tree::empty();
             const fs::path one[] = {p};
             return t.apply_overlay_files(one, max).error().code;
         }},
    };
    return all;
}

using CxxReadBlob = testblob::ScratchDirTest;

TEST_F(CxxReadBlob, InputsThatAreNoBlobsAreRefusedAfterTheHeader) {
    // 300 MB whose first 64 KiB are random: a sparse file, read as any other.
    const fs::path random = dir / "random.bin";
    {
        std::mt19937 gen(42);
        Bytes head(65536);
        for (auto &b : head) b = static_cast<uint8_t>(gen());
        head[0] = 0x12;  // not the magic word, whatever the generator gave
        file("random.bin", head);
        fs::resize_file(random, 300u << 20);
    }
    const std::vector<std::pair<fs::path, std::error_code>> inputs = {
        {"/dev/zero", fdt::errc::badmagic},
        {"/dev/urandom", fdt::errc::badmagic},
        {random, fdt::errc::badmagic},
        {dir, std::make_error_code(std::errc::is_a_directory)},
        {dir / "missing.dtb", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Loader &l : loaders())
        for (const auto &[path, expected] : inputs) {
            const ChildLoad r = in_child([&] { return l.load(path, fdt::default_read_limit); });
            EXPECT_EQ(r.error, expected) << l.name << " " << path;
            EXPECT_LT(r.peak_growth_kib, 8 * kMiB) << l.name << " " << path;
        }
}

TEST_F(CxxReadBlob, AHeaderAboveTheLimitIsRefusedWithItsSizeBeforeAnythingElse) {
    const fs::path big = file("big.dtb", header_claiming(300u << 20));
    for (const Loader &l : loaders()) {
        const ChildLoad r = in_child([&] { return l.load(big, fdt::default_read_limit); });
        EXPECT_EQ(r.error, fdt::errc::too_large) << l.name;
        EXPECT_LT(r.peak_growth_kib, 8 * kMiB) << l.name;
    }
    const auto refused = fdt::read_blob(big);
    EXPECT_EQ(refused.error().declared_size, 300u << 20);
    EXPECT_EQ(refused.error().limit, fdt::default_read_limit);
    EXPECT_EQ(refused.error().message(),
              "the header gives a size of 314572800 bytes, above the reading limit of 268435456 bytes");
    // The limit caps at the format's own; a header beyond that is refused the same way.
    const auto huge = fdt::read_blob(file("huge.dtb", header_claiming(0xfffffff0u)), SIZE_MAX);
    EXPECT_EQ(huge.error().code, fdt::errc::too_large);
    EXPECT_EQ(huge.error().limit, fdt::max_read_limit);

    // From a stream, nothing past the header is taken.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Bytes stream = header_claiming(300u << 20);
    stream.insert(stream.end(), {'r', 'e', 's', 't'});
    write_all(p[1], stream);
    ::close(p[1]);
    EXPECT_EQ(fdt::read_blob_from(p[0]).error().code, fdt::errc::too_large);
    char rest[8] = {};
    EXPECT_EQ(::read(p[0], rest, sizeof rest), 4);
    EXPECT_EQ(std::string(rest), "rest");
    ::close(p[0]);
}

TEST_F(CxxReadBlob, AStreamEndingEarlyCostsWhatArrivedNotWhatTheHeaderClaimed) {
    // 1 GiB claimed (the limit raised to allow it), 8 MiB sent.
    for (const char *how : {"read_blob_from", "BlobFile::read_from"}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const ChildLoad r = in_child(
            [&] {
                ::close(p[1]);
                return std::string(how) == "read_blob_from" ? fdt::read_blob_from(p[0], 1u << 30).error().code
                                                            : fdt::BlobFile::read_from(p[0], 1u << 30).error().code;
            },
            [&] {
                ::close(p[0]);
                Bytes stream = header_claiming(1u << 30);
                stream.resize(8u << 20, 0);
                write_all(p[1], stream);
                ::close(p[1]);
            });
        EXPECT_EQ(r.error, fdt::errc::truncated) << how;
        EXPECT_LT(r.peak_growth_kib, 8 * kMiB + 16 * kMiB + testblob::reservation_overhead_kib(1u << 30)) << how;
    }
}

TEST_F(CxxReadBlob, OnlyTotalsizeBytesAreRead) {
    const Bytes blob = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    Bytes longer = blob;
    longer.insert(longer.end(), 4096, 0xee);
    const fs::path path = file("longer.dtb", longer);
    const auto bytes = fdt::read_blob<std::vector<uint8_t>>(path);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(*bytes, blob);
    EXPECT_TRUE(fdt::BlobFile::open(path));
    EXPECT_EQ(fdt::Tree::load(path).value().packed_bytes().size(), blob.size());

    // Two blobs one after the other on a stream: each read takes its own.
    const Bytes second = testblob::corpus_blob("salvator-panel-aa104xd12.dtbo");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Bytes stream = blob;
    stream.insert(stream.end(), second.begin(), second.end());
    std::thread writer([&] {
        write_all(p[1], stream);
        ::close(p[1]);
    });
    const auto first = fdt::read_blob_from<std::vector<uint8_t>>(p[0]);
    const auto next = fdt::BlobFile::read_from(p[0]);
    writer.join();
    ::close(p[0]);
    ASSERT_TRUE(first && next);
    EXPECT_EQ(*first, blob);
    EXPECT_TRUE(std::ranges::equal(next->bytes(), fdt::as_bytes_of(second)));
}

TEST_F(CxxReadBlob, ShortAndDamagedFilesGiveTheFullChecksAnswer) {
    const Bytes blob = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    Bytes bad_version = blob;
    testblob::poke32(bad_version, 20, 1);
    Bytes bad_layout = blob;
    testblob::poke32(bad_layout, 12, static_cast<uint32_t>(blob.size() + 64));  // strings past the end
    const std::vector<std::tuple<const char *, Bytes, std::error_code>> cases = {
        {"empty", {}, fdt::errc::truncated},
        {"shorter than a header", Bytes(blob.begin(), blob.begin() + 30), fdt::errc::truncated},
        {"cut short", Bytes(blob.begin(), blob.end() - 1), fdt::errc::truncated},
        {"version 1", bad_version, fdt::errc::badversion},
        {"header past its end", bad_layout, fdt::errc::truncated},
    };
    for (const auto &[what, bytes, expected] : cases) {
        const fs::path path = file("case.dtb", bytes);
        for (const Loader &l : loaders()) {
            if (bytes.size() < 40 && std::string(l.name) == "read_blob") continue;  // below
            EXPECT_EQ(l.load(path, fdt::default_read_limit), expected) << what << ", " << l.name;
        }
    }
    // read_blob itself hands back what a header-less input holds, for the check to judge.
    EXPECT_EQ(fdt::read_blob(file("short.dtb", Bytes(blob.begin(), blob.begin() + 30))).value().size(), 30u);
}

TEST_F(CxxReadBlob, DevicesAndFifosAreReadThroughTheSameRoutine) {
    const Bytes blob = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    const fs::path fifo = dir / "blob.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Loader &l : loaders()) {
        if (std::string(l.name) == "Tree::apply_overlay_files") continue;  // a base, not an overlay
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            write_all(fd, blob);
            ::close(fd);
        });
        EXPECT_FALSE(l.load(fifo, fdt::default_read_limit)) << l.name;
        writer.join();
    }
    EXPECT_EQ(fdt::read_blob("/dev/null").value().size(), 0u);  // empty: the check says "truncated"
    EXPECT_EQ(fdt::Tree::load("/dev/null").error(), fdt::errc::truncated);
}

TEST_F(CxxReadBlob, OverlayFilesApplyAsOneTransaction) {
    fdt::Tree base = fdt::Tree::empty();
    fdt::Builder b;
    b.node("", [](fdt::Builder &root) {
        root.node("fragment@0", [](fdt::Builder &f) {
            f.string("target-path", "/");
            f.node("__overlay__", [](fdt::Builder &o) { o.string("from-file", "yes"); });
        });
    });
    const auto overlay = b.finish_bytes().value();
    const Bytes overlay_bytes(reinterpret_cast<const uint8_t *>(overlay.data()),
                              reinterpret_cast<const uint8_t *>(overlay.data()) + overlay.size());
    const fs::path good = file("good.dtbo", overlay_bytes);
    const std::vector<std::byte> before(base.bytes().begin(), base.bytes().end());
    const fs::path failing[] = {good, dir / "missing.dtbo"};
    const auto r = base.apply_overlay_files(failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().index, 1u);
    EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(std::ranges::equal(base.bytes(), before));
    const fs::path both[] = {good, good};
    ASSERT_TRUE(base.apply_overlay_files(both));
    EXPECT_EQ(base.blob().root().string("from-file").value(), "yes");
}

}  // namespace
