// Rebuilding every corpus tree with the sequential writer: the rebuilt
// blob reads back as the same tree, and a writer that starts too small
// and grows on every -FDT_ERR_NOSPACE produces the very same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "support/corpus.h"
#include "support/tree_events.h"

using namespace testblob;

namespace {

// Runs a call; the plain caller never resizes.
int once(const auto &call) { return call(); }

// Builds a dump in a buffer with room to spare; returns the finished blob
// trimmed to its totalsize.
Bytes build_roomy(const TreeDump &d, uint32_t room) {
    Bytes buf(room, 0);
    EXPECT_EQ(fdt_create(buf.data(), room), 0);
    EXPECT_EQ(replay(d, [&] { return buf.data(); }, [](const auto &c) { return once(c); }), 0);
    EXPECT_EQ(peek32(buf, 0), FDT_BLOB_MAGIC);
    buf.resize(peek32(buf, 4));
    return buf;
}

uint32_t room_for(const Bytes &orig) { return uint32_t(orig.size()) * 2 + 4096; }

TEST(BuildCorpus, RoundTrip) {
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes orig = corpus_blob(file);
        const TreeDump d = dump_tree(orig.data());
        ASSERT_EQ(d.error, 0);
        ASSERT_FALSE(d.events.empty());

        const Bytes rebuilt = build_roomy(d, room_for(orig));
        ASSERT_EQ(fdt_check_header(rebuilt.data()), 0);
        EXPECT_EQ(fdt_check_full(rebuilt.data(), uint32_t(rebuilt.size())), 0);
        EXPECT_EQ(dump_tree(rebuilt.data()), d);
        // Canonical layout: the blocks back to back, the strings last.
        EXPECT_EQ(peek32(rebuilt, 16), 48u);
        EXPECT_EQ(peek32(rebuilt, 8), 48u + 16u * uint32_t(d.reservations.size() + 1));
        EXPECT_EQ(peek32(rebuilt, 12), peek32(rebuilt, 8) + peek32(rebuilt, 36));
        EXPECT_EQ(peek32(rebuilt, 4), peek32(rebuilt, 12) + peek32(rebuilt, 32));
        // Rebuilding the rebuilt blob is a fixed point.
        EXPECT_EQ(build_roomy(dump_tree(rebuilt.data()), room_for(orig)), rebuilt);
    }
}

// The next buffer size after -FDT_ERR_NOSPACE: mostly a quarter more,
// sometimes only a few bytes, so calls fail at every kind of boundary.
uint32_t grown(uint32_t size, std::mt19937 &rng) {
    if (rng() % 3 == 0) return size + 1 + rng() % 7;
    return size + size / 4 + rng() % 64;
}

// Resizes into a fresh heap buffer of exactly the new size, filled with
// garbage, on every -FDT_ERR_NOSPACE.
struct SeparateGrower {
    std::unique_ptr<uint8_t[]> buf;
    uint32_t size;
    std::mt19937 rng{7};
    int resizes = 0;

    explicit SeparateGrower(uint32_t initial) : buf(new uint8_t[initial]), size(initial) {
        std::memset(buf.get(), 0xa5, size);
        EXPECT_EQ(fdt_create(buf.get(), size), 0);
    }
    void *blob() { return buf.get(); }
    int retry(const auto &call) {
        for (;;) {
            const int err = call();
            if (err != -FDT_ERR_NOSPACE) return err;
            const uint32_t next = grown(size, rng);
            std::unique_ptr<uint8_t[]> nb(new uint8_t[next]);
            std::memset(nb.get(), 0x5a, next);
            if (int e = fdt_resize(buf.get(), nb.get(), next)) return e;
            buf = std::move(nb);
            size = next;
            ++resizes;
        }
    }
};

// Keeps the blob in one arena and resizes in place, a few bytes up or a
// few bytes down, checking that no call writes outside its buffer.
struct ArenaGrower {
    Bytes arena;
    size_t at = 16384;
    uint32_t size;
    std::mt19937 rng{11};
    int resizes = 0;
    int mode = 0;

    ArenaGrower(uint32_t initial, size_t arena_size) : arena(arena_size, 0xc3), size(initial) {
        EXPECT_EQ(fdt_create(blob(), size), 0);
    }
    void *blob() { return arena.data() + at; }

    // Every byte outside [from, from + n) equal to the snapshot.
    bool outside_unchanged(const Bytes &snap, size_t from, size_t n) const {
        return std::equal(arena.begin(), arena.begin() + from, snap.begin()) &&
               std::equal(arena.begin() + from + n, arena.end(), snap.begin() + from + n);
    }

    int retry(const auto &call) {
        for (;;) {
            // Guard bands around the buffer, compared after the call.
            const Bytes before(arena.begin() + at - 64, arena.begin() + at);
            const Bytes after(arena.begin() + at + size, arena.begin() + at + size + 64);
            const int err = call();
            EXPECT_TRUE(std::equal(before.begin(), before.end(), arena.begin() + at - 64));
            EXPECT_TRUE(std::equal(after.begin(), after.end(), arena.begin() + at + size));
            if (err != -FDT_ERR_NOSPACE) return err;

            const uint32_t next = grown(size, rng);
            const size_t shift = 1 + rng() % 13;
            size_t to = at;
            if (mode % 3 == 1) to = at + shift;
            if (mode % 3 == 2) to = at - shift;
            ++mode;
            if (to < 1024 || to + next + 1024 > arena.size()) return -1000;  // arena too small
            // Bytes that must survive: those outside the new buffer.
            const Bytes snap = arena;
            if (int e = fdt_resize(arena.data() + at, arena.data() + to, next)) return e;
            EXPECT_TRUE(outside_unchanged(snap, to, next)) << "resize wrote outside its buffer";
            at = to;
            size = next;
            ++resizes;
        }
    }
};

TEST(BuildCorpus, GrowingOnNoSpaceGivesTheSameBlob) {
    for (const std::string &file : corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes orig = corpus_blob(file);
        const TreeDump d = dump_tree(orig.data());
        ASSERT_EQ(d.error, 0);
        const Bytes roomy = build_roomy(d, room_for(orig));

        SeparateGrower sep(48);
        ASSERT_EQ(replay(d, [&] { return sep.blob(); }, [&](const auto &c) { return sep.retry(c); }),
                  0);
        EXPECT_GT(sep.resizes, 10);
        ASSERT_EQ(peek32(Bytes(sep.buf.get(), sep.buf.get() + 8), 4), roomy.size());
        EXPECT_TRUE(std::equal(roomy.begin(), roomy.end(), sep.buf.get()));

        ArenaGrower ar(48, roomy.size() * 2 + 40000);
        ASSERT_EQ(replay(d, [&] { return ar.blob(); }, [&](const auto &c) { return ar.retry(c); }),
                  0);
        EXPECT_GT(ar.resizes, 10);
        EXPECT_TRUE(std::equal(roomy.begin(), roomy.end(), ar.arena.begin() + ar.at));
    }
}

// Random call sequences in every order and phase, with random sizes and
// resizes (smaller ones included): nothing is ever written outside the
// current buffer, and the header's regions always fit inside it.
TEST(BuildCorpus, RandomCallsStayInsideTheBuffer) {
    std::mt19937 rng(2024);
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const std::string names[] = {"reg", "compatible", "linux,phandle", "phandle", "a", ""};
    Bytes arena(4096, 0x99);
    size_t at = 1024;
    uint32_t size = 0;  // 0: no blob created yet
    int finished = 0, created = 0;
    for (int step = 0; step < 40000; ++step) {
        const Bytes snap = arena;
        size_t keep_from = at, keep_len = size;  // the only bytes the call may write
        void *blob = arena.data() + at;
        std::string name = names[pick(6)];
        if (pick(4) == 0) name = std::string(pick(60), char('a' + pick(26)));
        const int len = int(pick(80)) - 3;
        int err = 0;
        const uint32_t op = size == 0 || pick(40) == 0 ? 0 : pick(10);
        switch (op) {
        case 0: {
            at = 1024 + pick(512);
            size = pick(700);
            keep_from = at;
            keep_len = size;
            err = fdt_create(arena.data() + at, size);
            if (err) size = 0;
            else ++created;
            break;
        }
        case 1: {
            size_t to = at + pick(64) - 32;
            const uint32_t next = pick(3) == 0 ? size + pick(32) - 16 : pick(900);
            if (to < 64 || to + next + 64 > arena.size()) to = 1024;
            keep_from = to;
            keep_len = next;
            err = fdt_resize(blob, arena.data() + to, next);
            if (!err) {
                at = to;
                size = next;
            }
            break;
        }
        case 2: err = fdt_add_reservemap_entry(blob, rng(), pick(3) ? rng() : 0); break;
        case 3: err = fdt_finish_reservemap(blob); break;
        case 4: err = fdt_begin_node(blob, name.c_str()); break;
        case 5: err = fdt_end_node(blob); break;
        case 6: {
            void *slot = nullptr;
            err = fdt_property_placeholder(blob, name.c_str(), len, &slot);
            if (!err) {
                const auto *p = static_cast<uint8_t *>(slot);
                EXPECT_TRUE(p >= arena.data() + at && p + len <= arena.data() + at + size);
                std::memset(slot, 0x42, size_t(len));
            }
            break;
        }
        case 7:
        case 8: {
            const Bytes val(size_t(std::max(len, 0)), uint8_t(step));
            err = fdt_property(blob, name.c_str(), val.data(), len);
            break;
        }
        case 9:
            err = fdt_finish(blob);
            if (!err) {
                ++finished;
                EXPECT_EQ(fdt_check_header(blob), 0);
                EXPECT_EQ(dump_tree(blob).error, 0);
                // Random nesting may be unbalanced: the full check decides,
                // within the blob's own bytes.
                const int full = fdt_check_full(blob, peek32(Bytes(arena.begin() + at, arena.begin() + at + 8), 4));
                EXPECT_TRUE(full == 0 || (full < 0 && full >= -FDT_ERR_MAX)) << full;
            }
            break;
        }
        ASSERT_TRUE(err <= 0 && err >= -FDT_ERR_MAX) << err;
        ASSERT_TRUE(std::equal(arena.begin(), arena.begin() + keep_from, snap.begin()) &&
                    std::equal(arena.begin() + keep_from + keep_len, arena.end(),
                               snap.begin() + keep_from + keep_len))
            << "step " << step << " op " << op << " wrote outside its buffer";
        if (size && peek32(Bytes(arena.begin() + at, arena.begin() + at + 4), 0) ==
                        FDT_INCOMPLETE_MAGIC) {
            Bytes h(arena.begin() + at, arena.begin() + at + 40);
            const uint64_t used = uint64_t(peek32(h, 8)) + peek32(h, 36) + peek32(h, 32);
            ASSERT_EQ(peek32(h, 4), size);
            ASSERT_LE(used, size);
        }
    }
    EXPECT_GT(created, 100);
    EXPECT_GT(finished, 20);
}

}  // namespace
