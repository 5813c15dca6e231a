// The editable C++ Tree: edits on every corpus blob keep it sound and are
// seen by a reader, stale handles are refused, and files are saved
// atomically.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "support/scratch_dir.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
namespace fs = std::filesystem;
using testblob::Bytes;

namespace {

std::span<const std::byte> span_of(const Bytes &b) { return fdt::as_bytes_of(b); }

// The size handed to the check is the whole buffer, free room included, so the header's total size
// has to agree with what the tree holds. It uses EXPECT, so one unsound step does not hide the
// results of later ones.
void expect_sound(const fdt::Tree &t, const std::string &after) {
    const auto b = t.bytes();
    EXPECT_EQ(fdt_check_full(b.data(), static_cast<uint32_t>(b.size())), 0) << "after " << after;
}

// The names are copied into strings, so the list stays usable after an edit changes or moves the
// bytes the nodes view.
std::vector<std::string> child_names(const fdt::Node &n) {
    std::vector<std::string> out;
    for (fdt::Node c : n.children()) out.emplace_back(c.name());
    return out;
}

// The parameter is the name of a corpus blob, and the instantiation below runs each TEST_P once
// for every name that corpus_blobs() lists.
class CxxTreeCorpus : public ::testing::TestWithParam<std::string> {};

// The steps build on one another: later ones need the nodes and properties that earlier ones made,
// so reordering them changes what the error checks mean. Results are read through t.blob(), the
// reader's view, and not from what the edits return.
TEST_P(CxxTreeCorpus, EveryEditKeepsTheBlobSoundAndIsSeenByAReader) {
    const Bytes original = testblob::corpus_blob(GetParam());
    fdt::Tree t = fdt::Tree::from_bytes(span_of(original)).value();
    expect_sound(t, "open");
    const std::string long_model(3000, 'm');  // more than the room opened: the tree grows
    // ASSERT_TRUE in a lambda returns from the lambda only. After a failed step the test goes on
    // with the next line, so one broken edit can bring further failures behind it.
    const auto step = [&](const char *what, fdt::Status s) {
        ASSERT_TRUE(s) << what << ": " << s.error().message();
        expect_sound(t, what);
    };

    step("set model", t.set_string("/", "model", long_model));
    EXPECT_EQ(t.blob().root().string("model").value(), long_model);

    // The second argument asks for missing parents, so this one call makes /cxx-test, /cxx-test/a
    // and b@1. Without it, as in the /nothing/here case below, a missing parent is reported as
    // notfound.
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
    // Both appends extend an existing value instead of replacing it: two strings become three, and
    // the cells 1, 2, 3 gain a 4. The block below checks the joined values.
    step("append string", t.append_string(at, "compatible", "acme,third"));
    step("append u32", t.append_u32(at, "cells", 4));
    {
        // The node views the tree's bytes, so it lives in its own block, which ends before the
        // next edit can move or shift them.
        const fdt::Node n = t.blob().find(at).value();
        EXPECT_EQ(n.strings("compatible").value().to_vector(),
                  (std::vector<std::string>{"acme,widget", "acme,base", "acme,third"}));
        EXPECT_TRUE(n.is_compatible("acme,third"));
        EXPECT_EQ(n.u32("u32").value(), 0xdeadbeefu);
        EXPECT_EQ(n.u64("u64").value(), 0x0123456789abcdefull);
        EXPECT_EQ(n.cells("cells").value(), (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_EQ(n.property("bytes").value().size(), 3u);
        // A flag is present with a length of zero: value() shows that the property was found, and
        // empty() that it holds nothing.
        EXPECT_TRUE(n.property("flag").value().empty());
    }

    step("remove property", t.remove_property(at, "u64"));
    EXPECT_EQ(t.blob().find(at).value().property("u64").error(), fdt::errc::notfound);
    EXPECT_EQ(t.remove_property(at, "u64").error(), fdt::errc::notfound);

    // Only the node's own name changes. Its child b@1 has to be reachable under the new path, and
    // the old path has to be gone.
    step("rename", t.rename_node("/cxx-test/a", "renamed@2"));
    EXPECT_TRUE(t.blob().find("/cxx-test/renamed@2/b@1"));
    EXPECT_FALSE(t.blob().find("/cxx-test/a"));

    // Remove the root's last original child.
    std::vector<std::string> kids = child_names(t.blob().root());
    // Two children are the least that the index below allows: with one, size() - 2 would wrap
    // around to a huge unsigned number.
    ASSERT_GE(kids.size(), 2u);
    // The victim must not be /cxx-test itself, since the last step of this test still writes to
    // that node.
    const std::string victim = "/" + kids[kids.size() - 2];
    step("remove node", t.remove_node(victim));
    EXPECT_FALSE(t.blob().find(victim));
    // The same entry is taken out of the expected list, so the comparison also shows that the
    // remaining children kept their names and order.
    kids.erase(kids.end() - 2);
    EXPECT_EQ(child_names(t.blob().root()), kids);

    // The blob may already have reservations, so checks are relative to this count. With 2 entries
    // at the start, the new one is expected at index 2 and the size at 3. Removing index 2 brings
    // the size back to 2.
    const size_t rsv = t.blob().reservations().size();
    step("add reservation", t.add_reservation(0x80000000u, 0x100000u));
    ASSERT_EQ(t.blob().reservations().size(), rsv + 1);
    EXPECT_EQ(*std::next(t.blob().reservations().begin(), static_cast<std::ptrdiff_t>(rsv)),
              (fdt::Reservation{0x80000000u, 0x100000u}));
    step("remove reservation", t.remove_reservation(rsv));
    EXPECT_EQ(t.blob().reservations().size(), rsv);
    // An index behind the end is an error and not a silent success. The size check after these two
    // refusals shows that neither changed the list.
    EXPECT_EQ(t.remove_reservation(rsv + 5).error(), fdt::errc::notfound);
    EXPECT_EQ(t.add_reservation(0x1000, 0).error(), fdt::errc::badvalue);  // would read as the list's end
    EXPECT_EQ(t.blob().reservations().size(), rsv);

    step("pack", t.pack());
    // Once packed, the buffer has no free room left, so its size equals that of the packed copy.
    // The next step then has to grow the buffer again.
    EXPECT_EQ(t.bytes().size(), t.packed_bytes().size());
    step("edit after pack", t.set_u32("/cxx-test", "after-pack", 5));
    EXPECT_EQ(t.blob().find("/cxx-test").value().u32("after-pack").value(), 5u);
}

TEST_P(CxxTreeCorpus, UntouchedTreeReadsLikeTheOriginal) {
    const Bytes original = testblob::corpus_blob(GetParam());
    const fdt::Tree t = fdt::Tree::from_bytes(span_of(original)).value();
    // One view reads the original bytes and the other the tree's own copy, so the two path lists
    // compare the layout before and after opening.
    const fdt::Blob a = fdt::Blob::open(span_of(original)).value();
    const fdt::Blob b = t.blob();
    std::vector<std::string> pa, pb;
    for (const auto &n : a.nodes_with_paths()) pa.emplace_back(n.path);
    for (const auto &n : b.nodes_with_paths()) pb.emplace_back(n.path);
    EXPECT_EQ(pa, pb);
    // Opening may add free room, but packing has to drop it all. This equality relies on the
    // corpus blobs having no spare bytes of their own.
    EXPECT_EQ(t.packed_bytes().size(), original.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CxxTreeCorpus, ::testing::ValuesIn(testblob::corpus_blobs()),
                         [](const auto &info) {
                             std::string n = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "xenvm-4.2.dtb" becomes "xenvm_4_2_dtb". Two blobs whose names
                             // differ only in punctuation would end up with the same test name,
                             // which the framework does not accept. The cast keeps isalnum defined
                             // for negative char values.
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- Failed edits change nothing --------------------------------------------------

TEST(CxxTree, RefusedEditsLeaveTheBytesAsTheyWere) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/a"));
    // bytes() gives a view of the live buffer, so a real copy is needed to compare against after
    // the edits.
    const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
    const uint64_t gen = t.generation();
    // The explicit length of 7 keeps the NUL and what follows it. Built from the bare literal, the
    // view would end after "in" and be a valid string.
    EXPECT_EQ(t.set_string("/a", "s", std::string_view("in\0side", 7)).error(), fdt::errc::badvalue);
    // The first string is fine and the second is not, so this also shows that nothing of a list is
    // written when a later element is refused.
    EXPECT_EQ(t.set_strings("/a", "s", {"ok", std::string_view("b\0d", 3)}).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.set_u32("/missing", "x", 1).error(), fdt::errc::notfound);
    EXPECT_EQ(t.set_u32("relative", "x", 1).error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("/").error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("no-slash").error(), fdt::errc::badpath);
    EXPECT_EQ(t.add_node("/a").error(), fdt::errc::exists);
    // The cap is set to the present size, so the buffer cannot grow. The value is twice as large
    // as the whole buffer, so no amount of free room could hold it.
    t.set_max_size(t.bytes().size());
    EXPECT_EQ(t.set_bytes("/a", "big", std::vector<std::byte>(2 * t.bytes().size())).error(), fdt::errc::nospace);
    EXPECT_TRUE(std::ranges::equal(t.bytes(), before));
    // The generation is what ages handles, so it must stand still along with the bytes when an
    // edit is refused.
    EXPECT_EQ(t.generation(), gen);
}

TEST(CxxTree, ARefusedEditLeavesNoGrowthAndNoNameBehind) {
    // Room for a little growth, not for the value: the tree must not keep
    // the bigger buffer it tried.
    fdt::Tree t = fdt::Tree::from_bytes(span_of(testblob::corpus_blob("vexpress-v2p-ca9.dtb"))).value();
    // Packing first brings the free room to zero, so the cap set next decides exactly how much can
    // be added: 16 bytes.
    ASSERT_TRUE(t.pack());
    t.set_max_size(t.bytes().size() + 16);
    const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
    EXPECT_EQ(t.set_bytes("/", "model", std::vector<std::byte>(4096)).error(), fdt::errc::nospace);
    EXPECT_TRUE(std::ranges::equal(t.bytes(), before));

    // 22 bytes of room: a new 21-character name fits with its NUL, its
    // 16-byte record then does not. The name must not stay behind.
    fdt::Tree tight = fdt::Tree::from_bytes(before).value();
    ASSERT_TRUE(tight.pack());
    // Of these 24 bytes, the property "x" takes 16 for its record (12 of tag, length and name
    // offset, 4 of value) and 2 for its name. Removing it gives back the 16 only, so 6 + 16 = 22
    // bytes are free for the next attempt.
    tight.set_max_size(tight.bytes().size() + 24);
    ASSERT_TRUE(tight.set_u32("/", "x", 1));  // grows to the cap
    ASSERT_TRUE(tight.remove_property("/", "x"));  // leaves "x" and its NUL in the strings
    const std::vector<std::byte> tight_before(tight.bytes().begin(), tight.bytes().end());
    // The name takes 21 + 1 = 22 bytes and uses up all the room, so the edit fails at its second
    // half. The comparison below then shows whether the first half was undone.
    EXPECT_EQ(tight.set_u32("/", "name-nowhere-else-yet", 1).error(), fdt::errc::nospace);
    EXPECT_TRUE(std::ranges::equal(tight.bytes(), tight_before));
}

TEST(CxxTree, NamesNoPathCanReachAreRefused) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/a"));
    const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
    // The handle is taken after the last edit that succeeds, so it stays fresh through all the
    // cases. The by-handle cases therefore fail for being the root and not for being stale.
    const fdt::TreeNode root = t.node("/").value();
    // The edit is stored as a function so that it runs inside the loop, after the bytes were
    // copied, and can be followed by a comparison of its own.
    struct Case {
        const char *what;
        std::function<fdt::Status()> edit;
        fdt::errc expected;
    };
    const std::vector<Case> cases = {
        {"rename the root", [&] { return t.rename_node("/", "named"); }, fdt::errc::badpath},
        {"rename the root by handle", [&] { return t.rename_node(root, "named"); }, fdt::errc::badpath},
        {"rename to a name with a slash", [&] { return t.rename_node("/a", "b/c"); }, fdt::errc::badvalue},
        {"rename to an empty name", [&] { return t.rename_node("/a", ""); }, fdt::errc::badvalue},
        {"add a nameless child", [&] { return t.add_child("/", ""); }, fdt::errc::badvalue},
        {"add a child with a slash", [&] { return t.add_child("/a", "b/c"); }, fdt::errc::badvalue},
        {"add a node ending in a slash", [&] { return t.add_node("/a/"); }, fdt::errc::badpath},
        {"remove the root", [&] { return t.remove_node("/"); }, fdt::errc::badpath},
        {"remove the root by handle", [&] { return t.remove_node(root); }, fdt::errc::badpath},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.edit().error(), c.expected) << c.what;
        EXPECT_TRUE(std::ranges::equal(t.bytes(), before)) << c.what;
    }
    EXPECT_TRUE(t.read(root));  // refused edits age no handle

    // The builder keeps the same rule: the root unnamed, every other node named, no slash.
    const std::vector<std::pair<const char *, std::function<void(fdt::Builder &)>>> built = {
        {"a named root", [](fdt::Builder &b) { b.node("root", [](fdt::Builder &) {}); }},
        {"a nameless child", [](fdt::Builder &b) { b.node("", [](fdt::Builder &r) { r.node("", [](fdt::Builder &) {}); }); }},
        {"a child with a slash", [](fdt::Builder &b) { b.node("", [](fdt::Builder &r) { r.node("a/b", [](fdt::Builder &) {}); }); }},
    };
    // The building calls return nothing that is checked here: a bad name is remembered by the
    // builder and reported when finish_bytes() is called.
    for (const auto &[what, steps] : built) {
        fdt::Builder b;
        steps(b);
        EXPECT_EQ(b.finish_bytes().error(), fdt::errc::badvalue) << what;
    }
}

TEST(CxxTree, FromBytesOpensBlobsWhoseBlocksOverlap) {
    // The strings block spans the whole blob and the structure block runs
    // to its end: opening lays both out in full, nearly twice totalsize.
    testblob::Asm a;
    a.begin("").prop_u32("cells", 7).begin("child").end_node().end_node().end();
    const uint32_t total = 20000;
    // With a total of 20000 the name starts at 19984, and its 6 bytes with the NUL end at 19990,
    // inside the blob. The bytes between the structure's end and the name stay zero.
    const uint32_t name_at = total - 16;  // the property's name, in the bytes behind FDT_END
    Bytes blob = a.build();
    const uint32_t struct_off = testblob::peek32(blob, 8);
    // Only the bytes that were assembled are copied, although the header will claim a structure
    // block that runs on to the end of the blob.
    const Bytes structure(blob.begin() + struct_off, blob.begin() + struct_off + a.structure.size());
    Bytes odd(total, 0);
    // This brings over everything in front of the structure block, header included. The fields
    // that describe the new layout are overwritten below.
    std::copy(blob.begin(), blob.begin() + struct_off, odd.begin());
    std::copy(structure.begin(), structure.end(), odd.begin() + struct_off);
    const char name[] = "cells";
    std::copy(name, name + sizeof name, odd.begin() + name_at);
    testblob::poke32(odd, 4, total);
    testblob::poke32(odd, 12, 40);                   // off_dt_strings: right behind the header
    testblob::poke32(odd, 32, total - 40);           // size_dt_strings: to the end
    testblob::poke32(odd, 36, total - struct_off);   // size_dt_struct: to the end
    // The property's nameoff, relative to the strings block at 40.
    testblob::poke32(odd, struct_off + 8 + 8, name_at - 40);
    // The read-only view has to accept the blob first. Otherwise a failure below could come from a
    // badly built input and not from how the tree lays it out.
    ASSERT_TRUE(fdt::Blob::open(span_of(odd))) << fdt::Blob::open(span_of(odd)).error().message();

    auto t = fdt::Tree::from_bytes(span_of(odd));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->blob().root().u32("cells").value(), 7u);
    EXPECT_TRUE(t->blob().find("/child"));
    ASSERT_TRUE(t->set_string("/child", "status", "okay"));
    expect_sound(*t, "an edit after opening");
}

TEST(CxxTree, NamesHoldingANulAreRefusedNotCutShort) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/a"));
    // Property "x" exists so that a name cut at its NUL would hit a real target: the calls below
    // would then overwrite its value or remove it, and the byte comparison would notice.
    ASSERT_TRUE(t.set_u32("/a", "x", 1));
    const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
    const std::string_view cut("x\0tail", 6);
    EXPECT_EQ(t.set_u32("/a", cut, 2).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.remove_property("/a", cut).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.add_child("/", std::string_view("b\0c", 3)).error(), fdt::errc::badvalue);
    EXPECT_EQ(t.add_node(std::string_view("/b\0c", 4)).error(), fdt::errc::badvalue);
    // Cut short, this would rename the node to the name it already has and leave the bytes alone,
    // so only the error code can show the difference.
    EXPECT_EQ(t.rename_node("/a", std::string_view("a\0b", 3)).error(), fdt::errc::badvalue);
    EXPECT_TRUE(std::ranges::equal(t.bytes(), before));

    fdt::Builder b;
    b.node("", [&](fdt::Builder &r) { r.u32(cut, 1); });
    EXPECT_EQ(b.finish_bytes().error(), fdt::errc::badvalue);
}

TEST(CxxTree, AValueViewingTheTreesOwnBytesSurvivesTheGrowth) {
    fdt::Tree t = fdt::Tree::empty();
    const std::vector<std::byte> big(5000, std::byte{0x3c});
    ASSERT_TRUE(t.set_bytes("/", "big", big));
    // Packing leaves no free room, so adding a second property of 5000 bytes cannot be done in
    // place.
    ASSERT_TRUE(t.pack());
    // The value views the buffer that the edit must grow (and so move).
    const auto own = t.blob().root().property("big").value().bytes();
    ASSERT_TRUE(t.set_bytes("/", "copy", own));
    // The copy is compared with the separate vector, not with the view taken earlier, because that
    // view pointed into the buffer from before the edit.
    EXPECT_TRUE(std::ranges::equal(t.blob().root().property("copy").value().bytes(), big));
    expect_sound(t, "a self-viewing edit");
}

TEST(CxxTree, GrowsBeyondItsRoomOnItsOwn) {
    fdt::Tree t = fdt::Tree::empty();
    const size_t start = t.bytes().size();
    const std::vector<std::byte> big(100000, std::byte{0x5a});
    ASSERT_TRUE(t.set_bytes("/", "big", big));
    // bytes() includes the free room, so a larger size means that the buffer itself grew, not
    // merely that its room was used.
    EXPECT_GT(t.bytes().size(), start);
    EXPECT_TRUE(std::ranges::equal(t.blob().root().property("big").value().bytes(), big));
    expect_sound(t, "growing");
}

TEST(CxxTree, FromBytesRefusesDamagedBlobs) {
    // 64 bytes are enough for the 40-byte header, so the refusal is about the magic number and not
    // about the length.
    Bytes b(64, 0);
    EXPECT_EQ(fdt::Tree::from_bytes(span_of(b)).error(), fdt::errc::badmagic);
    Bytes good = testblob::corpus_blob("xenvm-4.2.dtb");
    // The header still states the full size, which is now 8 bytes more than the data given.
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
    // The node is looked up anew by path, which is not affected by its offset having moved when
    // /first was removed.
    EXPECT_FALSE(t.blob().find("/second").value().has_property("z"));

    const fdt::TreeNode fresh = t.node("/second").value();
    EXPECT_EQ(t.read(fresh).value().name(), "second");
    // A default-made handle belongs to no tree, and it is refused in the same way as an outdated
    // one.
    EXPECT_EQ(t.read(fdt::TreeNode()).error(), fdt::errc::stale_handle);

    // A failed edit does not age handles.
    EXPECT_EQ(t.add_node("/second").error(), fdt::errc::exists);
    EXPECT_TRUE(t.read(fresh));

    // Another tree, a copy included, refuses the handle.
    fdt::Tree copy = t;
    // The copy holds the same bytes, so the offset would even be right there. The refusal
    // therefore has to come from which tree the handle was taken from.
    EXPECT_EQ(copy.read(fresh).error(), fdt::errc::stale_handle);
    EXPECT_EQ(copy.set_u32(fresh, "w", 1).error(), fdt::errc::stale_handle);
}

TEST(CxxTree, AssignmentRefusesTheHandlesOfTheAssignedTree) {
    // Both trees are at the same generation, and /b of the new contents
    // lies where /a of the old ones did.
    const auto two_nodes = [](const char *first) {
        // Both names have one letter, so trees made by this helper have the same layout and the
        // same number of edits. Neither an offset nor a count could tell their handles apart.
        fdt::Tree t = fdt::Tree::empty();
        EXPECT_TRUE(t.add_node(std::string("/") + first));
        return t;
    };
    // Every form of assignment has to end the old handles, even assigning a tree to itself, where
    // the contents stay the same.
    const std::vector<std::pair<const char *, std::function<void(fdt::Tree &)>>> assignments = {
        {"copy", [&](fdt::Tree &t) { const fdt::Tree other = two_nodes("b"); t = other; }},
        {"move", [&](fdt::Tree &t) { t = two_nodes("b"); }},
        {"empty", [](fdt::Tree &t) { t = fdt::Tree::empty(); }},
        {"itself", [](fdt::Tree &t) { t = *&t; }},
    };
    for (const auto &[what, assign] : assignments) {
        fdt::Tree t = two_nodes("a");
        const fdt::TreeNode a = t.node("/a").value();
        assign(t);
        EXPECT_EQ(t.read(a).error(), fdt::errc::stale_handle) << what;
        EXPECT_EQ(t.remove_node(a).error(), fdt::errc::stale_handle) << what;
        EXPECT_EQ(t.set_u32(a, "x", 1).error(), fdt::errc::stale_handle) << what;
        expect_sound(t, what);
    }
}

TEST(CxxTree, ATreeMadeWhereAnotherWasRefusesTheOldHandles) {
    // Same edits, so the same count of them, and the same address.
    std::optional<fdt::Tree> slot(fdt::Tree::empty());
    ASSERT_TRUE(slot->add_node("/a"));
    const fdt::TreeNode a = slot->node("/a").value();
    fdt::Tree other = fdt::Tree::empty();
    ASSERT_TRUE(other.add_node("/b"));
    // emplace destroys the held tree and builds the new one in the same storage. Address and edit
    // count both match the old tree's, so a handle check resting on those two alone would accept
    // the old handle.
    slot.emplace(std::move(other));
    EXPECT_EQ(slot->read(a).error(), fdt::errc::stale_handle);
    EXPECT_EQ(slot->remove_node(a).error(), fdt::errc::stale_handle);
}

TEST(CxxTree, AMovedFromTreeIsEmptyAndRefusesEdits) {
    fdt::Tree t = fdt::Tree::empty();
    ASSERT_TRUE(t.add_node("/a"));
    const fdt::TreeNode a = t.node("/a").value();
    // The overlay is prepared outside the loop and comes from a whole tree, so a refusal of it
    // below is due to the state of the source.
    const auto overlay = fdt::Tree::empty().packed_bytes();
    for (const char *how : {"construction", "assignment"}) {
        // Each round moves from a copy, so t stays whole for the next round and its own handle can
        // be checked at the end.
        fdt::Tree source = t;
        const fdt::TreeNode handle = source.node("/a").value();
        std::optional<fdt::Tree> target;
        if (std::string(how) == "construction") {
            target.emplace(std::move(source));
        } else {
            // The target needs a tree before it can be assigned to. Without this line the optional
            // would be empty, and the move below would have no object to work on.
            target = fdt::Tree::empty();
            *target = std::move(source);
        }
        EXPECT_TRUE(target->blob().find("/a")) << how;
        EXPECT_EQ(target->read(handle).error(), fdt::errc::stale_handle) << how;  // taken from another tree

        // bytes() and blob() differ for a moved-from tree: the first is empty, while the second
        // still gives a valid view of an empty tree. Code that only reads needs no special case.
        EXPECT_TRUE(source.bytes().empty()) << how;
        // Its view is the empty tree: walking it is safe and finds only the root.
        EXPECT_EQ(std::ranges::distance(source.blob().nodes()), 1) << how;
        EXPECT_EQ(std::ranges::distance(source.blob().root().properties()), 0) << how;
        EXPECT_EQ(source.blob().find("/a").error(), fdt::errc::notfound) << how;
        EXPECT_EQ(fdt_check_full(source.blob().data(), source.blob().total_size()), 0) << how;
        EXPECT_TRUE(source.packed_bytes().empty()) << how;
        EXPECT_EQ(source.set_u32("/", "x", 1).error(), fdt::errc::badstate) << how;
        // With a handle, staleness is reported ahead of the tree's state. The same edit by path,
        // one line up, gives badstate.
        EXPECT_EQ(source.set_u32(handle, "x", 1).error(), fdt::errc::stale_handle) << how;
        EXPECT_EQ(source.remove_node(handle).error(), fdt::errc::stale_handle) << how;
        EXPECT_EQ(source.node("/").error(), fdt::errc::badstate) << how;
        EXPECT_EQ(source.add_node("/b").error(), fdt::errc::badstate) << how;
        EXPECT_EQ(source.add_reservation(0x1000, 0x1000).error(), fdt::errc::badstate) << how;
        EXPECT_EQ(source.remove_reservation(0).error(), fdt::errc::badstate) << how;
        EXPECT_EQ(source.pack().error(), fdt::errc::badstate) << how;
        EXPECT_EQ(source.apply_overlay(overlay).error().code, fdt::errc::badstate) << how;
        // The folder does not exist, so an attempt to write would report a missing file. Getting
        // badstate shows that the state is checked before the file system is touched.
        EXPECT_EQ(source.save("/nonexistent/never-written.dtb").error(), fdt::errc::badstate) << how;
        source = fdt::Tree::empty();  // assignment makes it whole again
        EXPECT_TRUE(source.add_node("/b")) << how;
    }
    EXPECT_TRUE(t.read(a));
}

TEST(CxxTree, AllocationFailureIsReportedNotThrown) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit and the sanitizers' shadow memory do not mix";
#else
    // In a child whose address space allows no copy of the value: every
    // call reports the failure as a value, none throws.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path, so it neither returns into the test runner nor
    // runs the parent's exit handlers. Its exit status is the only result it passes back.
    if (child == 0) {
        fdt::Tree t = fdt::Tree::empty();
        // The 64 MiB value is allocated before the limit is lowered. Afterwards not even this
        // allocation would be possible.
        const std::vector<std::byte> big(64u << 20);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        // The first number in this file is the process's total size in pages, which is the
        // quantity that RLIMIT_AS bounds.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        // The limit is the present size plus 16 MiB: enough for small allocations, too little for
        // a 64 MiB copy. Only the soft limit changes, as the hard one keeps the value read above.
        limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        // Under an emulator (qemu-arm) the limit binds the emulator, not
        // the program's allocations: nothing to show then.
        if (void *probe = std::malloc(64u << 20)) {
            std::free(probe);
            ::_exit(77);
        }
        int failures = 0;
        try {
            if (t.set_bytes("/", "big", big).error() != std::errc::not_enough_memory) failures |= 1;
        } catch (...) {
            ::_exit(100);
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status can be read only if the child exited by itself, so this has to come before
    // the WEXITSTATUS checks.
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the address-space limit does not bind allocations here";
    // This needs its own check: 100 is an even number, so the test of bit 1 below would pass even
    // though an exception had escaped.
    EXPECT_NE(WEXITSTATUS(status), 100) << "an exception escaped";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "set_bytes did not report the failure";
#endif
}

TEST(CxxTree, AHandleFromANodeMetWhileWalkingTheTree) {
    fdt::Tree t = fdt::Tree::from_bytes(span_of(testblob::corpus_blob("bcm2836-rpi-2-b.dtb"))).value();
    // The first "okay" node a walk meets gets a property through its handle.
    std::vector<fdt::Node> okay;
    // value_or("") lets nodes without a readable status string fall through the comparison. The
    // nodes collected view the tree's bytes and are good only until the first edit below.
    for (fdt::NodeAt n : t.blob().nodes())
        if (n.node.string("status").value_or("") == "okay") okay.push_back(n.node);
    ASSERT_FALSE(okay.empty());
    const fdt::TreeNode first = t.handle(okay.front()).value();
    EXPECT_EQ(t.read(first).value(), okay.front());
    ASSERT_TRUE(t.set_u32(first, "seen", 1));
    EXPECT_EQ(t.read(first).error(), fdt::errc::stale_handle);

    fdt::Tree other = t;
    // The copy has its own buffer, so a node that views the bytes of t does not lie inside it,
    // even though the contents are equal.
    EXPECT_EQ(other.handle(t.blob().root()).error(), fdt::errc::stale_handle);  // another tree's bytes
    const fdt::Node before_growth = t.blob().root();
    ASSERT_TRUE(t.set_bytes("/", "big", std::vector<std::byte>(3 * t.bytes().size())));  // the buffer moves
    EXPECT_EQ(t.handle(before_growth).error(), fdt::errc::stale_handle);
    const fdt::Property p = *t.blob().root().properties().begin();
    // The node is built by hand at the offset of the root's first property. It lies in the right
    // buffer, but no node begins there, which gives badoffset and not stale_handle.
    EXPECT_EQ(t.handle(fdt::Node(t.blob().data(), p.offset())).error(), fdt::errc::badoffset);
}

TEST(CxxTree, HeaderFieldsAndFreeRoom) {
    Bytes blob = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    testblob::poke32(blob, 28, 3);  // boot_cpuid_phys
    fdt::Tree t = fdt::Tree::from_bytes(span_of(blob)).value();
    EXPECT_EQ(t.version(), 17u);
    EXPECT_EQ(t.boot_cpu(), 3u);
    // Offsets 12 and 32 of the header hold the start and size of the strings block. Their sum is
    // where the used bytes end, and all that follows counts as free room.
    const uint32_t end = fdt_load_be32(t.bytes().data() + 12) + fdt_load_be32(t.bytes().data() + 32);
    EXPECT_EQ(t.free_space(), t.bytes().size() - end);
    EXPECT_GE(t.free_space(), 4096u);
    const size_t room = t.free_space();
    ASSERT_TRUE(t.set_u32("/", "x", 1));  // 16 bytes of record, 2 of name
    EXPECT_EQ(t.free_space(), room - 18);
    ASSERT_TRUE(t.pack());
    EXPECT_EQ(t.free_space(), 0u);
    // Packing lays the blob out again, and the header field set at the start has to come through
    // that unchanged.
    EXPECT_EQ(t.boot_cpu(), 3u);
}

// ---- Files ----------------------------------------------------------------------------

class CxxTreeFiles : public testblob::ScratchDirTest {
  protected:
    std::vector<std::string> listing() const {
        // A directory iterator gives its entries in no fixed order, so they are sorted to make the
        // comparisons stable. Since every entry is listed, a leftover temporary file would show
        // up.
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The stream is a temporary that is closed at the end of the statement, so the text is in the
    // file when the function returns.
    static void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(CxxTreeFiles, SaveWritesThePackedBlobAndLoadReadsItBack) {
    fdt::Tree t = fdt::Tree::from_bytes(span_of(testblob::corpus_blob("vexpress-v2p-ca9.dtb"))).value();
    ASSERT_TRUE(t.set_string("/chosen", "bootargs", "console=ttyAMA0 root=/dev/mmcblk0p2 rootwait"));
    const fs::path out = dir / "out.dtb";
    ASSERT_TRUE(t.save(out));
    EXPECT_EQ(listing(), std::vector<std::string>{"out.dtb"});
    const std::string saved = read(out);
    const auto packed = t.packed_bytes();
    // The sizes must match before memcmp runs, since it reads saved.size() bytes from both
    // buffers.
    ASSERT_EQ(saved.size(), packed.size());
    EXPECT_EQ(std::memcmp(saved.data(), packed.data(), saved.size()), 0);
    const fdt::Tree back = fdt::Tree::load(out).value();
    EXPECT_EQ(back.blob().find("/chosen").value().string("bootargs").value(),
              "console=ttyAMA0 root=/dev/mmcblk0p2 rootwait");
}

TEST_F(CxxTreeFiles, SaveReplacesAFileAndKeepsItsMode) {
    const fs::path out = dir / "board.dtb";
    write(out, "old contents");
    // chmod sets the mode exactly, whatever the umask is. The value 0640 is chosen to differ from
    // the usual 0644 of a new file, so a save that just made a fresh file would be noticed.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_TRUE(fdt::Tree::empty().save(out));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permission bits.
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
    // Failures of the system come as errno values in the generic category, while faults of the
    // blob or the edit are reported as fdt::errc.
    EXPECT_EQ(s.error().category(), std::generic_category());
    EXPECT_EQ(read(folder / "inside"), "keep me");
    EXPECT_EQ(listing(), std::vector<std::string>{"taken"});

    // A folder that does not exist.
    EXPECT_EQ(fdt::Tree::empty().save(dir / "no" / "such.dtb").error(), std::errc::no_such_file_or_directory);
    // The listing also shows that save did not create the missing folder "no" on its way.
    EXPECT_EQ(listing(), std::vector<std::string>{"taken"});
}

TEST_F(CxxTreeFiles, LoadReportsMissingAndDamagedFiles) {
    EXPECT_EQ(fdt::Tree::load(dir / "missing.dtb").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fdt::Tree::load(dir).error(), std::errc::is_a_directory);
    // The text is longer than a 40-byte header, so it gets as far as the magic check. The empty
    // file below has no header to look at and is reported as truncated.
    write(dir / "text.dtb", "this is not a devicetree blob at all, just some text");
    EXPECT_EQ(fdt::Tree::load(dir / "text.dtb").error(), fdt::errc::badmagic);
    write(dir / "empty.dtb", "");
    EXPECT_EQ(fdt::Tree::load(dir / "empty.dtb").error(), fdt::errc::truncated);
}

}  // namespace
