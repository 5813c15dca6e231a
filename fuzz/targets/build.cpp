// The sequential writer: a fuzzed sequence of calls with fuzzed names,
// values and sizes, and fdt_resize into larger, smaller, overlapping and
// separate buffers. The blob lives in one arena fenced by poisoned guard
// regions; everything of the arena outside the blob's current buffer is
// poisoned too (to the shadow granule) and compared after every call, so
// a write outside the buffer is caught. A failed call leaves the arena
// as it was, apart from a new name the strings area keeps when its record
// found no room; a finished blob whose nodes were balanced passes the
// full check and holds every node and property emitted. Properties are
// also added by a fuzzed stored name's offset (tovu_fdt_property_at_name_).
//
// Every finished sequence of successful calls is replayed twice, through
// the plain calls in a fresh buffer and through the C++ Builder, whose
// name table stands in for the writer's search: their bytes must agree.
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "tovu_fdt.h"
#include "tovu_fdt.hpp"
#include "tovu_fdt_internal.h"

namespace {

using fuzz::GuardedBuffer;
using fuzz::Name;
using fuzz::Script;

// A multiple of 8, so the upper bound that fence rounds up to a granule never passes the arena's
// end.
constexpr size_t kArena = 16384;
constexpr size_t kMaxSteps = 200;

uint32_t be32(const uint8_t *p) { return fdt_load_be32(p); }
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One successful writer call, for the replays.
struct Replayed {
    enum Kind { reserve, begin, end, prop } kind;
    std::string name;  // node or property name; the value for a property
    std::string value;
    uint64_t address = 0, size = 0;
};

// The calls through the plain writer in a buffer large enough for them.
std::vector<uint8_t> replay_c(const std::vector<Replayed> &calls, size_t room) {
    std::vector<uint8_t> buf(room);
    void *f = buf.data();
    bool reservations_done = false;
    int err = fdt_create(f, static_cast<uint32_t>(room));
    for (const Replayed &c : calls) {
        if (err) break;
        if (c.kind != Replayed::reserve && !reservations_done) {
            err = fdt_finish_reservemap(f);
            reservations_done = true;
            if (err) break;
        }
        switch (c.kind) {
            case Replayed::reserve: err = fdt_add_reservemap_entry(f, c.address, c.size); break;
            case Replayed::begin: err = fdt_begin_node(f, c.name.c_str()); break;
            case Replayed::end: err = fdt_end_node(f); break;
            case Replayed::prop:
                err = fdt_property(f, c.name.c_str(), c.value.data(), static_cast<int>(c.value.size()));
                break;
        }
    }
    if (!err && !reservations_done) err = fdt_finish_reservemap(f);
    if (!err) err = fdt_finish(f);
    if (err) fuzz::fail("the plain replay of a finished sequence failed");
    buf.resize(be32(buf.data() + 4));
    return buf;
}

// The calls through the C++ Builder, or nothing when they are not a tree
// it writes (a named root, a second root, an unnamed or "/" child, a
// reservation of size 0: refused by it, not by the writer).
bool replay_builder(const std::vector<Replayed> &calls, std::vector<uint8_t> &out) {
    tovu::fdt::Builder b(64);
    std::vector<tovu::fdt::Builder::NodeGuard> open;
    bool rooted = false;
    for (const Replayed &c : calls) {
        switch (c.kind) {
            case Replayed::reserve: b.reserve(c.address, c.size); break;
            case Replayed::begin:
                if (open.empty() && rooted) return false;
                rooted = true;
                open.push_back(b.node(c.name));
                break;
            case Replayed::end:
                if (open.empty()) return false;
                open.pop_back();
                break;
            case Replayed::prop:
                if (open.empty()) return false;
                b.bytes(c.name, tovu::fdt::as_bytes_of(c.value));
                break;
        }
        if (b.error()) return false;
    }
    if (!open.empty()) return false;
    auto bytes = b.finish_bytes();
    if (!bytes) return false;
    out.assign(reinterpret_cast<const uint8_t *>(bytes->data()),
               reinterpret_cast<const uint8_t *>(bytes->data()) + bytes->size());
    return true;
}

// The codes are listed as positive constants, while the library returns them negated.
bool one_of(int err, std::initializer_list<int> codes) {
    for (int c : codes)
        if (err == -c) return true;
    return false;
}

struct Builder {
    GuardedBuffer arena{kArena, false};
    Script &s;
    size_t pos = 0, size = 0;  // the blob's buffer inside the arena
    bool created = false;
    bool tampered = false;  // changed by other calls than the writer's
    bool finished = false;
    int depth = 0, nodes = 0, props = 0;
    bool balanced = true;
    std::string emitted;  // what the calls emitted, as the walk of the finished blob reads it back
    std::vector<Replayed> calls;  // the successful calls since fdt_create, for the replays
    size_t value_bytes = 0;       // their values' bytes
    const char *op = "";
    std::vector<uint8_t> before;

    explicit Builder(Script &script) : s(script) { memset(arena.data(), 0xa5, kArena); }

    uint8_t *fdt() { return arena.data() + pos; }
    // Poisons the arena outside [lo, hi), rounded inward to whole granules.
    void fence(size_t lo, size_t hi) {
        ASAN_UNPOISON_MEMORY_REGION(arena.data(), kArena);
        // With lo = 13 and hi = 63 this gives a = 8 and b = 64: bytes 8 to 12 and byte 63 stay
        // writable, and only the comparison in outside_unchanged notices a change there.
        size_t a = lo & ~size_t{7}, b = (hi + 7) & ~size_t{7};
        if (a > 0) ASAN_POISON_MEMORY_REGION(arena.data(), a);
        if (b < kArena) ASAN_POISON_MEMORY_REGION(arena.data() + b, kArena - b);
    }
    // Must come after pos and size are settled and before the call under test, because it both
    // saves the bytes to compare with and fences the current buffer. The poison is lifted first,
    // as the copy reads the whole arena.
    void snapshot() {
        ASAN_UNPOISON_MEMORY_REGION(arena.data(), kArena);
        before.assign(arena.data(), arena.data() + kArena);
        fence(pos, pos + size);
    }
    void failure(const char *why) {
        fprintf(stderr, "%s: %s\n", op, why);
        fuzz::fail(why);
    }
    // Bytes outside [lo, hi) of the arena are as they were.
    void outside_unchanged(size_t lo, size_t hi) {
        ASAN_UNPOISON_MEMORY_REGION(arena.data(), kArena);
        const uint8_t *a = arena.data();
        if (hi > kArena) hi = kArena;
        if (memcmp(a, before.data(), lo) != 0 || memcmp(a + hi, before.data() + hi, kArena - hi) != 0)
            failure("a write outside the blob's buffer");
        arena.check_guards();
    }
    // Compares the whole arena, the blob's own buffer included. Read-only calls pass err 0 and no
    // name, so for them not one byte may differ. With new_name, a call that ran out of space may
    // have left the name behind in one of two layouts, each rebuilt from the snapshot and compared
    // in full.
    void expect_unchanged(int err, const char *new_name) {
        outside_unchanged(pos, pos + size);
        const uint8_t *a = arena.data();
        if (memcmp(a, before.data(), kArena) == 0) return;
        if (new_name && err == -FDT_ERR_NOSPACE && size >= 40) {
            // The new name stays just below the strings area.
            std::vector<uint8_t> expect = before;
            uint8_t *h = expect.data() + pos;
            uint32_t total = be32(h + 4), strings = be32(h + 32);
            size_t n = strlen(new_name) + 1;
            // While the blob is being written, the strings grow down from the buffer's end. With
            // total 256, strings 10 and the name "reg" (n = 4), the size field becomes 14 and the
            // name fills bytes 242 to 245.
            if (total == size && uint64_t{strings} + n <= total) {
                put_be32(h + 32, static_cast<uint32_t>(strings + n));
                memcpy(h + total - strings - n, new_name, n);
                if (memcmp(a, expect.data(), kArena) == 0) return;
            }
            // The editor keeps it at the end of its strings block instead.
            expect = before;
            h = expect.data() + pos;
            // Here the strings block starts at the offset held in the header and grows upward:
            // offset 200 with 10 bytes of strings puts the name at 210. The sum is 64 bits wide so
            // that damaged header fields cannot wrap it past the bound below.
            uint64_t end = uint64_t{be32(h + 12)} + strings;
            if (end + n <= size) {
                put_be32(h + 32, static_cast<uint32_t>(strings + n));
                memcpy(h + end, new_name, n);
                if (memcmp(a, expect.data(), kArena) == 0) return;
            }
        }
        // Only the first changed byte is reported. It lies inside the blob, since
        // outside_unchanged has already passed, so i - pos cannot wrap.
        for (size_t i = 0; i < kArena; ++i)
            if (a[i] != before[i]) {
                fprintf(stderr, "%s failed with %d and changed byte %zu of the blob (%02x -> %02x)\n", op, err,
                        i - pos, before[i], a[i]);
                break;
            }
        fuzz::fail("a failed call changed the blob");
    }
    std::string name() {
        fuzz::Offsets none;
        std::string n = fuzz::pick_name(s, fdt(), size, none);
        return n;
    }
    // The size test comes first because the probe reads the header, which takes 40 bytes.
    bool readable() { return created && size >= 40 && fdt_ro_probe_(fdt()) == 0; }

    void record_property(const char *pname, const void *v, int len) {
        emitted += 'P';
        emitted += pname;
        emitted += '\0';
        emitted.append(reinterpret_cast<const char *>(&len), sizeof len);
        emitted.append(static_cast<const char *>(v), static_cast<size_t>(len));
    }
    void replay_property(const char *pname, const void *v, int len) {
        calls.push_back({Replayed::prop, pname, std::string(static_cast<const char *>(v), static_cast<size_t>(len))});
        value_bytes += static_cast<size_t>(len);
    }
    void at_name();
    void compare_replays();
    std::string read_back();
    void resize();
    void finish();
    void step();
};

void Builder::resize() {
    op = "fdt_resize";
    size_t npos = pos, nsize = size;
    switch (s.u8() % 5) {
        case 0: nsize = size + s.u16() % 2048; break;                       // grow in place
        // Takes off at most size - 1 bytes, so a buffer that is not empty keeps at least one; the
        // test for 0 avoids a modulo by zero.
        case 1: nsize = size > 0 ? size - s.u16() % size : 0; break;        // shrink in place
        case 2: npos = pos + 1 + s.u8() % 64; nsize = size + s.u8(); break;  // overlapping, above
        // The remainder is at most pos - 1, so the new start falls between 0 and pos - 1.
        case 3: npos = pos > 0 ? pos - 1 - s.u8() % pos : 0; nsize = size + s.u8(); break;  // below
        default: npos = s.u16() % kArena; nsize = s.u16() % 4096; break;    // anywhere
    }
    // The start is cut first, as the room left is counted from it: npos 16380 with nsize 100
    // becomes a buffer of 4 bytes.
    if (npos >= kArena) npos = kArena - 1;
    if (nsize > kArena - npos) nsize = kArena - npos;
    // Done by hand instead of through snapshot, which would fence off the destination. The fence
    // spans both buffers and any gap between them, so a stray write into the gap is found only by
    // the comparison afterwards.
    before.clear();
    ASAN_UNPOISON_MEMORY_REGION(arena.data(), kArena);
    before.assign(arena.data(), arena.data() + kArena);
    size_t lo = npos < pos ? npos : pos, hi = npos + nsize > pos + size ? npos + nsize : pos + size;
    fence(lo, hi);
    uint8_t *dst = arena.data() + npos;
    int err = fdt_resize(fdt(), dst, static_cast<uint32_t>(nsize));
    if (err) {
        expect_unchanged(err, nullptr);
        if (!one_of(err, {FDT_ERR_BADSTATE, FDT_ERR_BADMAGIC, FDT_ERR_INTERNAL, FDT_ERR_NOSPACE}))
            failure("an unexpected error");
        return;
    }
    // Only the destination may differ, so the parts of the old buffer that it does not cover must
    // have survived the move.
    outside_unchanged(npos, npos + nsize);
    // The head and the strings area moved whole; the header follows.
    const uint8_t *old = before.data() + pos;
    // The head runs from the header to the end of the structure written so far: a structure offset
    // of 56 and 40 bytes of tags make 96. All old values come from the snapshot, since an
    // overlapping move may have overwritten the source.
    uint32_t head = be32(old + 8) + be32(old + 36), tail = be32(old + 32);
    if (head + uint64_t{tail} > nsize) failure("a resize into too small a buffer succeeded");
    std::vector<uint8_t> want(old, old + head);
    put_be32(want.data() + 4, static_cast<uint32_t>(nsize));
    // A strings offset of 0 has to stay 0; any other value has to become the new buffer size.
    if (be32(old + 12) != 0) put_be32(want.data() + 12, static_cast<uint32_t>(nsize));
    if (memcmp(dst, want.data(), head) != 0) failure("the head did not move whole");
    if (memcmp(dst + nsize - tail, old + be32(old + 4) - tail, tail) != 0) failure("the strings did not move whole");
    // Taken over only now, because every check above still needs the old position and size.
    pos = npos;
    size = nsize;
    fence(pos, pos + size);
}

// The finished blob's tags in order, in the form record_property and
// the node calls keep.
std::string Builder::read_back() {
    std::string out;
    int offset = 0, next = 0;
    for (;;) {
        // An error ends the walk just as FDT_END does; the text is then cut short and the
        // comparison in finish shows it. Tags not handled below, such as FDT_NOP, add nothing.
        uint32_t tag = fdt_next_tag(fdt(), offset, &next);
        if (next < 0 || tag == FDT_END) break;
        if (tag == FDT_BEGIN_NODE) {
            int len = 0;
            const char *name = fdt_get_name(fdt(), offset, &len);
            out += 'B';
            if (name && len >= 0) out.append(name, static_cast<size_t>(len));
            out += '\0';
        } else if (tag == FDT_END_NODE) {
            out += 'E';
        } else if (tag == FDT_PROP) {
            const char *pname = nullptr;
            int len = 0;
            const void *v = fdt_getprop_by_offset(fdt(), offset, &pname, &len);
            out += 'P';
            if (pname) out += pname;
            out += '\0';
            out.append(reinterpret_cast<const char *>(&len), sizeof len);
            if (v && len > 0) out.append(static_cast<const char *>(v), static_cast<size_t>(len));
        }
        offset = next;
    }
    return out;
}

// A property named by a fuzzed offset: within the stored names (any byte,
// a tail included), just outside them, or any number at all.
void Builder::at_name() {
    op = "tovu_fdt_property_at_name_";
    const uint32_t stored = size >= 40 ? be32(fdt() + 32) : 0;
    const uint8_t how = s.u8() % 4;
    const int nameoff = how == 0   ? static_cast<int>(s.u32())
                        : how == 1 ? -static_cast<int>(stored) - static_cast<int>(s.u8() % 3)
                                   : -1 - static_cast<int>(s.u16() % (stored + 1));
    std::string v = s.bytes(32);
    const uint8_t m = s.u8();
    const int len = m == 255 ? -static_cast<int>(s.u8()) - 1 : static_cast<int>(v.size());
    snapshot();
    const int err = tovu_fdt_property_at_name_(fdt(), nameoff, v.data(), len);
    if (err) {
        expect_unchanged(err, nullptr);
        if (!one_of(err, {FDT_ERR_BADSTATE, FDT_ERR_BADMAGIC, FDT_ERR_NOSPACE, FDT_ERR_BADVALUE, FDT_ERR_BADOFFSET}))
            failure("an unexpected error");
        if (finished && err != -FDT_ERR_BADSTATE) failure("a finished blob was not refused");
        return;
    }
    outside_unchanged(pos, pos + size);
    if (finished) failure("a finished blob took another call");
    const uint32_t total = be32(fdt() + 4), strings = be32(fdt() + 32);
    if (nameoff >= 0 || static_cast<uint32_t>(-static_cast<int64_t>(nameoff)) > strings || total > size)
        failure("an offset outside the stored names was taken");
    const char *pname = reinterpret_cast<const char *>(fdt()) + total - static_cast<uint32_t>(-static_cast<int64_t>(nameoff));
    if (!memchr(pname, 0, static_cast<uint32_t>(-static_cast<int64_t>(nameoff))))
        failure("a stored name without its NUL was taken");
    ++props;
    record_property(pname, v.data(), len);
    replay_property(pname, v.data(), len);
}

// The finished sequence again through the plain calls and the Builder.
void Builder::compare_replays() {
    if (calls.empty() || calls.size() > 400) return;
    // Room for every record, name and reservation of the sequence.
    size_t room = 64 + value_bytes;
    for (const Replayed &c : calls) room += 16 + 2 * c.name.size() + 8;
    const std::vector<uint8_t> plain = replay_c(calls, room);
    std::vector<uint8_t> built;
    if (!replay_builder(calls, built)) return;
    if (built != plain) failure("the Builder's bytes differ from the plain calls'");
    if (getenv("FUZZ_TRACE")) fprintf(stderr, "the Builder's replay of %zu calls agrees\n", calls.size());
}

void Builder::finish() {
    op = "fdt_finish";
    snapshot();
    int err = fdt_finish(fdt());
    if (err) {
        if (tampered) {  // a structure changed by other means may leave it part-way
            outside_unchanged(pos, pos + size);
            return;
        }
        expect_unchanged(err, nullptr);
        if (!one_of(err, {FDT_ERR_BADSTATE, FDT_ERR_BADMAGIC, FDT_ERR_NOSPACE})) failure("an unexpected error");
        return;
    }
    outside_unchanged(pos, pos + size);
    finished = true;
    if (tampered) return;
    if (read_back() != emitted) failure("the finished blob does not read back as emitted");
    compare_replays();
    if (getenv("FUZZ_TRACE")) fprintf(stderr, "read back %zu bytes as emitted\n", emitted.size());
    if (!balanced || depth != 0) return;
    if (fdt_check_full(fdt(), static_cast<uint32_t>(size)) != 0) failure("a balanced finished blob fails the full check");
    int n = 0, p = 0, node = -1;
    while ((node = fdt_next_node(fdt(), node, nullptr)) >= 0) {
        ++n;
        for (int q = fdt_first_property_offset(fdt(), node); q >= 0; q = fdt_next_property_offset(fdt(), q)) ++p;
    }
    // Properties emitted outside every node are not counted by the walk.
    if (n != nodes || p > props) failure("the finished blob does not hold what was emitted");
}

void Builder::step() {
    uint8_t what = s.u8() % 16;
    if (!created || what == 15) {
        op = "fdt_create";
        if (!created) {
            pos = s.u8() % 64;
            size = (s.u8() & 3) ? s.u8() + 16u : s.u16() % 8192;
            if (size > kArena - pos) size = kArena - pos;
        }
        snapshot();
        uint32_t bufsize = static_cast<uint32_t>(size);
        int err = fdt_create(fdt(), bufsize);
        if (err) {
            expect_unchanged(err, nullptr);
            if (size >= 48) failure("fdt_create refused a big enough buffer");
            size_t grow = 48 + s.u8();
            size = grow > kArena - pos ? kArena - pos : grow;
            return;
        }
        outside_unchanged(pos, pos + size);
        created = true;
        tampered = finished = false;
        depth = nodes = props = 0;
        balanced = true;
        emitted.clear();
        calls.clear();
        value_bytes = 0;
        return;
    }
    int err = 0;
    const char *new_name = nullptr;
    Name n;
    switch (what) {
        case 0:
        {
            op = "fdt_add_reservemap_entry";
            snapshot();
            const uint64_t address = s.u64(), length = s.u64();
            err = fdt_add_reservemap_entry(fdt(), address, length);
            if (!err) calls.push_back({Replayed::reserve, {}, {}, address, length});
            break;
        }
        case 1:
            op = "fdt_finish_reservemap";
            snapshot();
            err = fdt_finish_reservemap(fdt());
            break;
        case 2:
        case 3:
            op = "fdt_begin_node";
            n = fuzz::make_name(nodes == 0 && (s.u8() & 1) ? std::string() : name());
            snapshot();
            err = fdt_begin_node(fdt(), n.cstr.get());
            if (!err) {
                ++depth, ++nodes;
                calls.push_back({Replayed::begin, n.cstr.get(), {}});
                emitted += 'B';
                emitted += n.cstr.get();
                emitted += '\0';
            }
            break;
        case 4:
            op = "fdt_end_node";
            snapshot();
            err = fdt_end_node(fdt());
            if (!err) emitted += 'E';
            if (!err) calls.push_back({Replayed::end, {}, {}});
            if (!err && --depth < 0) balanced = false;
            break;
        case 6:
            if (s.u8() & 1) {
                at_name();
                return;
            }
            [[fallthrough]];
        case 5: {
            op = "fdt_property";
            n = fuzz::make_name(name());
            uint8_t m = s.u8();
            std::string v = m < 200 ? s.bytes(32) : std::string(s.u16() % 4096, 'v');
            Name val = fuzz::make_name(v);
            int len = m == 255 ? -static_cast<int>(s.u8()) - 1 : m == 254 ? 0x7ffffff0 : val.len;
            snapshot();
            // A length beyond the value is never copied: the claim fails first.
            err = fdt_property(fdt(), n.cstr.get(), len > val.len ? nullptr : val.text.get(), len);
            new_name = n.cstr.get();
            if (!err) {
                ++props;
                record_property(n.cstr.get(), val.text.get(), len);
                replay_property(n.cstr.get(), val.text.get(), len);
            }
            break;
        }
        case 7: {
            op = "fdt_property_placeholder";
            n = fuzz::make_name(name());
            int len = (s.u8() & 0x80) ? static_cast<int>(s.u16() % 8192) : static_cast<int>(s.u8() % 16);
            void *slot = nullptr;
            snapshot();
            err = fdt_property_placeholder(fdt(), n.cstr.get(), len, &slot);
            new_name = n.cstr.get();
            if (!err) {
                ++props;
                fuzz::check_inside(fdt(), size, slot, static_cast<size_t>(len), "placeholder");
                memset(slot, 0x3c, static_cast<size_t>(len));
                record_property(n.cstr.get(), slot, len);
                replay_property(n.cstr.get(), slot, len);
            } else if (slot) {
                failure("a failed placeholder filled the slot");
            }
            break;
        }
        case 8:
            finish();
            return;
        case 9:
        case 10:
            resize();
            return;
        case 11:
            op = "read-only calls";
            if (!readable()) return;
            snapshot();
            fuzz::run_read_steps(fdt(), size, s, fuzz::collect_offsets(fdt()), 4);
            expect_unchanged(0, nullptr);
            return;
        case 12: {  // the editor on a blob still under construction
            if (size < 40) return;
            op = "editor call on an unfinished blob";
            snapshot();
            n = fuzz::make_name(name());
            uint8_t k = s.u8() % 3;
            err = k == 0 ? fdt_setprop(fdt(), 0, n.cstr.get(), "x", 1)
                  : k == 1 ? fdt_set_name(fdt(), 0, n.cstr.get())
                           : fdt_del_node(fdt(), static_cast<int>(s.u8() & ~3u));
            if (err) {
                expect_unchanged(err, k == 0 ? n.cstr.get() : nullptr);
            } else {
                outside_unchanged(pos, pos + size);
                tampered = true;
            }
            return;
        }
        case 13:
            op = "fdt_check_full on an unfinished blob";
            snapshot();
            (void)fdt_check_full(fdt(), static_cast<uint32_t>(size));
            expect_unchanged(0, nullptr);
            return;
        default: {  // in-place writes on a blob under construction
            if (!readable()) return;
            op = "in-place write on an unfinished blob";
            auto offs = fuzz::collect_offsets(fdt());
            int node = fuzz::pick_node(s, offs);
            snapshot();
            n = fuzz::make_name(name());
            err = (s.u8() & 1) ? fdt_setprop_inplace_u32(fdt(), node, n.cstr.get(), s.u32())
                               : fdt_nop_property(fdt(), node, n.cstr.get());
            if (err) {
                expect_unchanged(err, nullptr);
            } else {
                outside_unchanged(pos, pos + size);
                tampered = true;
            }
            return;
        }
    }
    if (err) {
        expect_unchanged(err, new_name);
        if (!one_of(err, {FDT_ERR_BADSTATE, FDT_ERR_BADMAGIC, FDT_ERR_NOSPACE, FDT_ERR_BADVALUE}))
            failure("an unexpected error");
        if (finished && err != -FDT_ERR_BADSTATE) failure("a finished blob was not refused");
    } else {
        outside_unchanged(pos, pos + size);
        if (finished) failure("a finished blob took another call");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Script s(data, size);
    Builder b(s);
    for (size_t i = 0; s.more() && i < kMaxSteps; ++i) b.step();
    // A successful resize as the last step leaves the fence up, so it is lifted before the guards
    // are checked and the arena is freed.
    ASAN_UNPOISON_MEMORY_REGION(b.arena.data(), kArena);
    b.arena.check_guards();
    return 0;
}
