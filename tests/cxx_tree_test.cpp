// The editable C++ Tree: edits on every corpus blob keep it sound and are
// seen by a reader, stale handles are refused, and files are saved
// atomically.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/corpus.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
namespace fs = std::filesystem;
using testblob::Bytes;

namespace {

std::span<const std::byte> span_of(const Bytes &b) { return fdt::as_bytes_of(b); }

void expect_sound(const fdt::Tree &t, const std::string &after) {
    const auto b = t.bytes();
    EXPECT_EQ(fdt_check_full(b.data(), static_cast<uint32_t>(b.size())), 0) << "after " << after;
}

std::vector<std::string> child_names(const fdt::Node &n) {
    std::vector<std::string> out;
    for (fdt::Node c : n.children()) out.emplace_back(c.name());
    return out;
}

class CxxTreeCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(CxxTreeCorpus, EveryEditKeepsTheBlobSoundAndIsSeenByAReader) {
    const Bytes original = testblob::corpus_blob(GetParam());
    fdt::Tree t = fdt::Tree::from_bytes(span_of(original)).value();
    expect_sound(t, "open");
    const std::string long_model(3000, 'm');  // more than the room opened: the tree grows
    const auto step = [&](const char *what, fdt::Status s) {
        ASSERT_TRUE(s) << what << ": " << s.error().message();
        expect_sound(t, what);
    };

    step("set model", t.set_string("/", "model", long_model));
    EXPECT_EQ(t.blob().root().string("model").value(), long_model);

    step("add node with parents", t.add_node("/cxx-test/a/b@1", true));
    EXPECT_TRUE(t.blob().find("/cxx-test/a/b@1"));
    EXPECT_EQ(t.add_node("/cxx-test/a/b@1").error(), fdt::errc::exists);
    EXPECT_EQ(t.add_node("/nothing/here").error(), fdt::errc::notfound);

    const std::string at = "/cxx-test/a/b@1";
    step("set strings", t.set_strings(at, "compatible", {"acme,widget", "acme,base"}));
    step("set u32", t.set_u32(at, "u32", 0xdeadbeef));
    step("set u64", t.set_u64(at, "u64", 0x0123456789abcdefull));
    step("set cells", t.set_cells(at, "cells", {1, 2, 3}));
    const Bytes raw_value = {9, 8, 7};
    step("set bytes", t.set_bytes(at, "bytes", span_of(raw_value)));
    step("set empty", t.set_empty(at, "flag"));
    step("append string", t.append_string(at, "compatible", "acme,third"));
    step("append u32", t.append_u32(at, "cells", 4));
    {
        const fdt::Node n = t.blob().find(at).value();
        EXPECT_EQ(n.strings("compatible").value().to_vector(),
                  (std::vector<std::string>{"acme,widget", "acme,base", "acme,third"}));
        EXPECT_TRUE(n.is_compatible("acme,third"));
        EXPECT_EQ(n.u32("u32").value(), 0xdeadbeefu);
        EXPECT_EQ(n.u64("u64").value(), 0x0123456789abcdefull);
        EXPECT_EQ(n.cells("cells").value(), (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_EQ(n.property("bytes").value().size(), 3u);
        EXPECT_TRUE(n.property("flag").value().empty());
    }

    step("remove property", t.remove_property(at, "u64"));
    EXPECT_EQ(t.blob().find(at).value().property("u64").error(), fdt::errc::notfound);
    EXPECT_EQ(t.remove_property(at, "u64").error(), fdt::errc::notfound);

    step("rename", t.rename_node("/cxx-test/a", "renamed@2"));
    EXPECT_TRUE(t.blob().find("/cxx-test/renamed@2/b@1"));
    EXPECT_FALSE(t.blob().find("/cxx-test/a"));

    // Remove the root's last original child.
    std::vector<std::string> kids = child_names(t.blob().root());
    ASSERT_GE(kids.size(), 2u);
    const std::string victim = "/" + kids[kids.size() - 2];
    step("remove node", t.remove_node(victim));
    EXPECT_FALSE(t.blob().find(victim));
    kids.erase(kids.end() - 2);
    EXPECT_EQ(child_names(t.blob().root()), kids);

    const size_t rsv = t.blob().reservations().size();
    step("add reservation", t.add_reservation(0x80000000u, 0x100000u));
    ASSERT_EQ(t.blob().reservations().size(), rsv + 1);
    EXPECT_EQ(*std::next(t.blob().reservations().begin(), static_cast<std::ptrdiff_t>(rsv)),
              (fdt::Reservation{0x80000000u, 0x100000u}));
    step("remove reservation", t.remove_reservation(rsv));
    EXPECT_EQ(t.blob().reservations().size(), rsv);
    EXPECT_EQ(t.remove_reservation(rsv + 5).error(), fdt::errc::notfound);
    EXPECT_EQ(t.add_reservation(0x1000, 0).error(), fdt::errc::badvalue);  // would read as the list's end
    EXPECT_EQ(t.blob().reservations().size(), rsv);

    step("pack", t.pack());
    EXPECT_EQ(t.bytes().size(), t.packed_bytes().size());
    step("edit after pack", t.set_u32("/cxx-test", "after-pack", 5));
    EXPECT_EQ(t.blob().find("/cxx-test").value().u32("after-pack").value(), 5u);
}

TEST_P(CxxTreeCorpus, UntouchedTreeReadsLikeTheOriginal) {
    const Bytes original = testblob::corpus_blob(GetParam());
    const fdt::Tree t = fdt::Tree::from_bytes(span_of(original)).value();
    const fdt::Blob a = fdt::Blob::open(span_of(original)).value();
    const fdt::Blob b = t.blob();
    std::vector<std::string> pa, pb;
    for (const auto &n : a.nodes_with_paths()) pa.emplace_back(n.path);
    for (const auto &n : b.nodes_with_paths()) pb.emplace_back(n.path);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(t.packed_bytes().size(), original.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CxxTreeCorpus, ::testing::ValuesIn(testblob::corpus_blobs()),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- Failed edits change nothing --------------------------------------------------

TEST(CxxTree, RefusedEditsLeaveTheBytesAsTheyWere) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/a"));
    const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
    const uint64_t gen = t.generation();
    EXPECT_EQ(t.set_string("/a", "s", std::string_view("in\0side", 7)).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.set_strings("/a", "s", {"ok", std::string_view("b\0d", 3)}).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.set_u32("/missing", "x", 1).error(), fdt::errc::notfound);
    EXPECT_EQ(t.set_u32("relative", "x", 1).error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("/").error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("no-slash").error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("/a").error(), fdt::errc::exists);
    t.set_max_size(t.bytes().size());
    EXPECT_EQ(t.set_bytes("/a", "big", std::vector<std::byte>(2 * t.bytes().size())).error(), fdt::errc::nospace);
    EXPECT_TRUE(std::ranges::equal(t.bytes(), before));
    EXPECT_EQ(t.generation(), gen);
}

TEST(CxxTree, GrowsBeyondItsRoomOnItsOwn) {
    fdt::Tree t = fdt::Tree::empty();
    const size_t start = t.bytes().size();
    const std::vector<std::byte> big(100000, std::byte{0x5a});
    ASSERT_TRUE(t.set_bytes("/", "big", big));
    EXPECT_GT(t.bytes().size(), start);
    EXPECT_TRUE(std::ranges::equal(t.blob().root().property("big").value().bytes(), big));
    expect_sound(t, "growing");
}

TEST(CxxTree, FromBytesRefusesDamagedBlobs) {
    Bytes b(64, 0);
    EXPECT_EQ(fdt::Tree::from_bytes(span_of(b)).error(), fdt::errc::badmagic);
    Bytes good = testblob::corpus_blob("xenvm-4.2.dtb");
    good.resize(good.size() - 8);
    EXPECT_EQ(fdt::Tree::from_bytes(span_of(good)).error(), fdt::errc::truncated);
}

// ---- Stale handles ------------------------------------------------------------------

TEST(CxxTree, HandlesAreRefusedAfterAnEdit) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/first"));
    ASSERT_TRUE(t.add_node("/second"));
    const fdt::TreeNode second = t.node("/second").value();
    ASSERT_TRUE(t.set_u32(second, "x", 1));  // fresh: works, and starts a new generation
    EXPECT_EQ(t.set_u32(second, "y", 2).error(), fdt::errc::stale_handle);
    EXPECT_EQ(t.read(second).error(), fdt::errc::stale_handle);
    EXPECT_EQ(t.remove_node(second).error(), fdt::errc::stale_handle);

    // The case the rule exists for: after removing /first, the old offset
    // of /second designates something else.
    const fdt::TreeNode again = t.node("/second").value();
    ASSERT_TRUE(t.remove_node("/first"));
    EXPECT_EQ(t.set_u32(again, "z", 3).error(), fdt::errc::stale_handle);
    EXPECT_FALSE(t.blob().find("/second").value().has_property("z"));

    const fdt::TreeNode fresh = t.node("/second").value();
    EXPECT_EQ(t.read(fresh).value().name(), "second");
    EXPECT_EQ(t.read(fdt::TreeNode()).error(), fdt::errc::stale_handle);

    // A failed edit does not age handles.
    EXPECT_EQ(t.add_node("/second").error(), fdt::errc::exists);
    EXPECT_TRUE(t.read(fresh));

    // Another tree, a copy included, refuses the handle.
    fdt::Tree copy = t;
    EXPECT_EQ(copy.read(fresh).error(), fdt::errc::stale_handle);
    EXPECT_EQ(copy.set_u32(fresh, "w", 1).error(), fdt::errc::stale_handle);
}

// ---- Files ----------------------------------------------------------------------------

class CxxTreeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("cxx_tree_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir;
};

TEST_F(CxxTreeFiles, SaveWritesThePackedBlobAndLoadReadsItBack) {
    fdt::Tree t = fdt::Tree::from_bytes(span_of(testblob::corpus_blob("vexpress-v2p-ca9.dtb"))).value();
    ASSERT_TRUE(t.set_string("/chosen", "bootargs", "console=ttyAMA0 root=/dev/mmcblk0p2 rootwait"));
    const fs::path out = dir / "out.dtb";
    ASSERT_TRUE(t.save(out));
    EXPECT_EQ(listing(), std::vector<std::string>{"out.dtb"});
    const std::string saved = read(out);
    const auto packed = t.packed_bytes();
    ASSERT_EQ(saved.size(), packed.size());
    EXPECT_EQ(std::memcmp(saved.data(), packed.data(), saved.size()), 0);
    const fdt::Tree back = fdt::Tree::load(out).value();
    EXPECT_EQ(back.blob().find("/chosen").value().string("bootargs").value(),
              "console=ttyAMA0 root=/dev/mmcblk0p2 rootwait");
}

TEST_F(CxxTreeFiles, SaveReplacesAFileAndKeepsItsMode) {
    const fs::path out = dir / "board.dtb";
    write(out, "old contents");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_TRUE(fdt::Tree::empty().save(out));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(fdt::Tree::load(out));
    EXPECT_EQ(listing(), std::vector<std::string>{"board.dtb"});
}

TEST_F(CxxTreeFiles, AFailedSaveLeavesWhatWasThereAndNoTemporary) {
    // The target is a folder: the final rename fails after everything was written.
    const fs::path folder = dir / "taken";
    fs::create_directories(folder);
    write(folder / "inside", "keep me");
    const fdt::Status s = fdt::Tree::empty().save(folder);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.error().category(), std::generic_category());
    EXPECT_EQ(read(folder / "inside"), "keep me");
    EXPECT_EQ(listing(), std::vector<std::string>{"taken"});

    // A folder that does not exist.
    EXPECT_EQ(fdt::Tree::empty().save(dir / "no" / "such.dtb").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(listing(), std::vector<std::string>{"taken"});
}

TEST_F(CxxTreeFiles, LoadReportsMissingAndDamagedFiles) {
    EXPECT_EQ(fdt::Tree::load(dir / "missing.dtb").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fdt::Tree::load(dir).error(), std::errc::is_a_directory);
    write(dir / "text.dtb", "this is not a devicetree blob at all, just some text");
    EXPECT_EQ(fdt::Tree::load(dir / "text.dtb").error(), fdt::errc::badmagic);
    write(dir / "empty.dtb", "");
    EXPECT_EQ(fdt::Tree::load(dir / "empty.dtb").error(), fdt::errc::truncated);
}

}  // namespace
