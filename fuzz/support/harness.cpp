/*
 * Turns fuzz input into checked calls on device tree blobs and aborts when a property does not
 * hold. The input is split into a script, whose bytes choose calls and arguments, and a blob,
 * which is placed between guard bytes. The offsets of the blob's nodes and properties are
 * collected first; each step then mixes them with arbitrary values, makes a group of calls and
 * checks that results lie inside the buffer or agree with a plain reference version. Overlay
 * application is judged by its return code, the guards and the state of both blobs, and then by a
 * short read script over the merged tree.
 */
#include "support/harness.h"

#include <dirent.h>
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "overlay/overlay_internal.h"
#include "support/reference_forms.h"
#include "tovu_fdt.h"
#include "tovu_fdt_internal.h"

#include <algorithm>

namespace fuzz {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xcb;
// Bounds the node walks, so that a large blob full of tiny nodes cannot use up the time of a run.
constexpr size_t kMaxWalk = 4096;

uint32_t be32_at(const uint8_t *p) { return fdt_load_be32(p); }

// Names that random bytes would hardly ever form, together with awkward forms such as "//", a
// trailing slash and a bare "@". pick_name draws from them in two of its eight modes.
const char *const kDictionary[] = {
    "",
    "/",
    "compatible",
    "reg",
    "phandle",
    "linux,phandle",
    "#address-cells",
    "#size-cells",
    "status",
    "name",
    "aliases",
    "/aliases",
    "serial0",
    "chosen",
    "/chosen",
    "memory",
    "memory@0",
    "cpus",
    "/cpus/cpu@0",
    "cpu@0",
    "okay",
    "simple-bus",
    "//",
    "/soc/",
    "a@",
    "@",
    "__symbols__",
    "__overlay__",
    "__fixups__",
    "__local_fixups__",
    "target",
    "target-path",
    "fragment@0",
};

}  // namespace

// Ends the process, so callers carry on after a check as if the condition held; the GuardedBuffer
// constructor uses raw_ on that basis.
void fail(const char *what) {
    fprintf(stderr, "fuzz property violated: %s\n", what);
    abort();
}

// The first two bytes give the script's length, low byte first, and the blob follows the script.
// An input of 05 00 and 20 more bytes yields 5 bytes of script and 15 of blob.
Split split_input(const uint8_t *data, size_t size) {
    size_t len = 0;
    if (size >= 2) {
        len = static_cast<size_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
    } else {
        // With fewer than two bytes there is no length to read, so both the script and the blob
        // come out empty.
        data += size;
        size = 0;
    }
    // A length beyond the input is cut down: 0xffff with 100 bytes left gives all 100 to the
    // script and leaves an empty blob.
    if (len > size) len = size;
    return Split{Script(data, len), data + len, size - len};
}

// Lays out a leading guard, the buffer and a trailing guard in one allocation. With align_end the
// start is shifted so that the end is a multiple of 8: size 13 gives a lead of 64 + 3 = 67 and an
// end at 80. Without it the start is aligned instead.
GuardedBuffer::GuardedBuffer(size_t size, bool align_end) : size_(size) {
    // The 8 spare bytes pay for a shift of up to 7, so the trailing guard never falls below kGuard
    // bytes.
    raw_size_ = size + 2 * kGuard + 8;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up, for
    // example from 149 to 152.
    raw_ = static_cast<uint8_t *>(aligned_alloc(8, (raw_size_ + 7) & ~size_t{7}));
    if (!raw_) fail("out of memory");
    // The pattern has to be written before the regions are poisoned, since writing to them
    // afterwards would itself be reported.
    memset(raw_, kGuardByte, raw_size_);
    size_t lead = kGuard;
    if (align_end) lead += (8 - (size & 7)) & 7;  // buffer end on a granule boundary
    data_ = raw_ + lead;
    // AddressSanitizer can close off only the tail of an 8-byte granule, so with a shifted start
    // up to 7 bytes just before the buffer stay open to it. The guard pattern still shows writes
    // there.
    ASAN_POISON_MEMORY_REGION(raw_, lead);
    ASAN_POISON_MEMORY_REGION(data_ + size_, raw_size_ - lead - size_);
}

GuardedBuffer::~GuardedBuffer() {
    // Poison set by hand has to be lifted before the memory goes back to the allocator.
    ASAN_UNPOISON_MEMORY_REGION(raw_, raw_size_);
    free(raw_);
}

// Looks for writes that AddressSanitizer did not stop, such as those in a partly open granule or
// in a build without it.
void GuardedBuffer::check_guards() const {
    size_t lead = static_cast<size_t>(data_ - raw_);
    // The scan reads the guards itself, so they are opened first and closed again at the end,
    // which lets the buffer serve further calls.
    ASAN_UNPOISON_MEMORY_REGION(raw_, raw_size_);
    for (size_t i = 0; i < lead; ++i)
        if (raw_[i] != kGuardByte) fail("guard byte before the buffer changed");
    for (size_t i = lead + size_; i < raw_size_; ++i)
        if (raw_[i] != kGuardByte) fail("guard byte after the buffer changed");
    ASAN_POISON_MEMORY_REGION(raw_, lead);
    ASAN_POISON_MEMORY_REGION(data_ + size_, raw_size_ - lead - size_);
}

// Sizes the buffer by the total size that the header claims, not by the input's length, because
// the library may read as far as the header says. A claim of 100 with 60 bytes of input gives 100
// bytes, the last 40 of them zero; input beyond the claim is dropped.
std::unique_ptr<GuardedBuffer> reader_buffer(const uint8_t *data, size_t size, bool align_end) {
    uint8_t head[8] = {0};  // the header as the zero padding completes it
    memcpy(head, data, size < 8 ? size : 8);
    size_t total = be32_at(head + 4);
    bool lowered = total > kMaxBlob;
    if (lowered) total = kMaxBlob;
    // A full header of ten 32-bit words has to be readable even when the claimed total is smaller.
    size_t n = total < 40 ? 40 : total;
    auto buf = std::make_unique<GuardedBuffer>(n, align_end);
    memset(buf->data(), 0, n);
    memcpy(buf->data(), data, size < n ? size : n);
    // The header has to be rewritten with the lowered size, or it would promise more bytes than
    // the buffer holds. The field is big-endian, so the highest byte goes first.
    if (lowered) {
        uint8_t *t = buf->data() + 4;
        t[0] = static_cast<uint8_t>(total >> 24);
        t[1] = static_cast<uint8_t>(total >> 16);
        t[2] = static_cast<uint8_t>(total >> 8);
        t[3] = static_cast<uint8_t>(total);
    }
    return buf;
}

// Fails unless the whole range lies in the buffer, then reads each byte of it. In a buffer of 100,
// offset 90 with length 10 passes and length 11 fails; a zero length at the very end is accepted.
void check_inside(const void *base, size_t size, const void *p, size_t len, const char *what) {
    auto b = reinterpret_cast<uintptr_t>(base);
    auto q = reinterpret_cast<uintptr_t>(p);
    // Comparing len with the space left avoids forming q + len, which could wrap for a huge
    // length.
    if (q < b || q - b > size || len > size - (q - b)) fail(what);
    // The volatile variable keeps the reads from being dropped, so AddressSanitizer sees each one.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < len; ++i) sink = static_cast<uint8_t>(sink ^ static_cast<const uint8_t *>(p)[i]);
    (void)sink;
}

void check_string_inside(const void *base, size_t size, const char *s, const char *what) {
    auto b = reinterpret_cast<uintptr_t>(base);
    auto q = reinterpret_cast<uintptr_t>(s);
    // Unlike a range, a string may not start at the very end, because it needs at least its
    // terminator inside.
    if (q < b || q - b >= size) fail(what);
    size_t room = size - (q - b);
    if (!memchr(s, 0, room)) fail(what);
}

// Makes two heap copies of exact size, one without a terminator for calls that take a length and
// one with it for the rest. A read one byte past either copy leaves its allocation and is caught.
// An empty string still gives valid pointers.
Name make_name(const std::string &s) {
    Name n;
    n.len = static_cast<int>(s.size());
    n.text.reset(new char[s.size()]);
    memcpy(n.text.get(), s.data(), s.size());
    n.cstr.reset(new char[s.size() + 1]);
    memcpy(n.cstr.get(), s.data(), s.size());
    n.cstr[s.size()] = 0;
    return n;
}

// Gathers real offsets for the pick functions, up to 4096 nodes and 64 properties for each. The
// walk stops at the first error, so a damaged blob yields what lies before the damage. The offsets
// hold only while the blob's structure is unchanged.
Offsets collect_offsets(const void *fdt) {
    Offsets o;
    int node = -1;
    for (size_t i = 0; i < kMaxWalk; ++i) {
        node = fdt_next_node(fdt, node, nullptr);
        if (node < 0) break;
        o.nodes.push_back(node);
        int prop = fdt_first_property_offset(fdt, node);
        for (size_t j = 0; prop >= 0 && j < 64; ++j) {
            o.props.push_back(prop);
            prop = fdt_next_property_offset(fdt, prop);
        }
    }
    return o;
}

namespace {
// Each byte is folded in by xor and then multiplication, so the order of the bytes matters, and
// the returned state can be passed to the next call to continue the chain.
uint64_t mix_bytes(uint64_t h, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}
// Hashes the word in the machine's own byte order, so digests are comparable only between machines
// that share it.
uint64_t mix_word(uint64_t h, uint64_t v) { return mix_bytes(h, &v, sizeof v); }
}  // namespace

// Hashes what a reader of the tree sees: reservations, depths, names, values and error codes, but
// no offsets. Two blobs with the same content and a different layout therefore agree. Content
// beyond the caps of 64 reservations, 4096 nodes and 64 properties per node does not count.
uint64_t tree_digest(const void *fdt) {
    uint64_t h = 0xcbf29ce484222325ull;
    int n = fdt_num_mem_rsv(fdt);
    h = mix_word(h, static_cast<uint64_t>(n));
    for (int i = 0; i < n && i < 64; ++i) {
        // Preset to zero so that a failed read mixes in defined values along with its error code.
        uint64_t a = 0, z = 0;
        h = mix_word(h, static_cast<uint64_t>(fdt_get_mem_rsv(fdt, i, &a, &z)));
        h = mix_word(mix_word(h, a), z);
    }
    int depth = 0, node = -1;
    for (size_t i = 0; i < kMaxWalk; ++i) {
        node = fdt_next_node(fdt, node, &depth);
        // The depth tells a child from a sibling of the same name, and the final error code tells
        // a normal end of the tree from a broken one.
        h = mix_word(h, static_cast<uint64_t>(node < 0 ? node : depth));
        if (node < 0) break;
        int len = 0;
        const char *name = fdt_get_name(fdt, node, &len);
        // Mixing the length before the bytes keeps neighbouring fields apart, so "ab" then "c"
        // differs from "a" then "bc".
        h = mix_word(h, static_cast<uint64_t>(len));
        if (name && len > 0) h = mix_bytes(h, name, static_cast<size_t>(len));
        int prop = fdt_first_property_offset(fdt, node);
        for (size_t j = 0; prop >= 0 && j < 64; ++j) {
            const char *pname = nullptr;
            const void *v = fdt_getprop_by_offset(fdt, prop, &pname, &len);
            h = mix_word(h, static_cast<uint64_t>(len));
            if (pname) h = mix_bytes(h, pname, strlen(pname));
            if (v && len > 0) h = mix_bytes(h, v, static_cast<size_t>(len));
            prop = fdt_next_property_offset(fdt, prop);
        }
        h = mix_word(h, static_cast<uint64_t>(prop < 0 ? prop : 1));  // an offset would differ by layout
    }
    return h;
}

// Of 256 modes, 200 pick a real node, 30 a multiple of 4 below 65536 and 26 any 32-bit value,
// negative ones included. Without known nodes the first group falls through to the second.
int pick_node(Script &s, const Offsets &offs) {
    uint8_t mode = s.u8();
    if (mode < 200 && !offs.nodes.empty()) return offs.nodes[s.u16() % offs.nodes.size()];
    if (mode < 230) return static_cast<int>(s.u16() & ~3u);
    return s.i32();
}

// Half of the modes pick nodes and 72 pick properties, so calls that expect a node also meet
// property offsets. The 16-bit values are not rounded here, which brings in misaligned offsets.
int pick_offset(Script &s, const Offsets &offs) {
    uint8_t mode = s.u8();
    if (mode < 128 && !offs.nodes.empty()) return offs.nodes[s.u16() % offs.nodes.size()];
    if (mode < 200 && !offs.props.empty()) return offs.props[s.u16() % offs.props.size()];
    if (mode < 230) return static_cast<int>(s.u16());
    return s.i32();
}

// Chooses between the dictionary, strings taken from the blob and, for three of the eight modes,
// raw script bytes. Names from the blob are what makes lookups succeed often enough to reach the
// code behind a match.
std::string pick_name(Script &s, const void *fdt, size_t size, const Offsets &offs) {
    uint8_t mode = s.u8() % 8;
    const auto *b = static_cast<const uint8_t *>(fdt);
    switch (mode) {
        case 0:
        case 1:
            return kDictionary[s.u8() % (sizeof(kDictionary) / sizeof(kDictionary[0]))];
        case 2: {  // a string read straight from the strings block
            // The offset and length come from the header and may be wrong, so they are trimmed to
            // the buffer. With size 100, offset 80 and length 50 the usable room is 20.
            uint32_t off = be32_at(b + 12), len = be32_at(b + 32);
            if (off >= size) return "";
            size_t room = size - off;
            if (len < room) room = len;
            if (room == 0) return "";
            // The start may fall inside a string, which gives the tail of a property name. strnlen
            // below stops at the end of the room if no terminator comes first.
            size_t at = s.u16() % room;
            const char *p = reinterpret_cast<const char *>(b + off + at);
            return std::string(p, strnlen(p, room - at));
        }
        case 3: {  // a property name through the library
            if (offs.props.empty()) return "";
            int len = 0;
            const char *name = nullptr;
            fdt_getprop_by_offset(fdt, offs.props[s.u16() % offs.props.size()], &name, &len);
            return name ? std::string(name) : std::string();
        }
        case 4: {  // a node name, maybe with a path in front
            if (offs.nodes.empty()) return "";
            int len = 0;
            const char *name = fdt_get_name(fdt, offs.nodes[s.u16() % offs.nodes.size()], &len);
            std::string r = name && len >= 0 ? std::string(name, static_cast<size_t>(len)) : "";
            if (s.u8() & 1) r = "/" + r;
            return r;
        }
        default:
            return s.bytes(40);
    }
}

namespace {

// Borrows the blob, the script and the offsets for the length of one run. The script is held by
// reference, so each draw also moves the caller's position forward.
struct Reader {
    const uint8_t *buf;
    size_t size;
    Script &s;
    const Offsets &offs;

    std::string name() { return pick_name(s, buf, size, offs); }
    // A name and the length passed with it: the whole name, or a prefix.
    int namelen(const Name &n) {
        // Draws from 200 up shorten the length to anything from 0 to the full name. With 10
        // characters, a draw of 205 gives 205 % 11 = 7.
        uint8_t m = s.u8();
        if (m < 200 || n.len == 0) return n.len;
        return m % (n.len + 1);
    }
    // Checks the agreement between pointer and length: null goes with a negative length, anything
    // else with a length whose bytes all lie in the blob.
    void value(const void *p, int len, const char *what) {
        if (!p) {
            if (len >= 0) fail(what);  // a null result carries an error code
            return;
        }
        if (len < 0) fail(what);
        check_inside(buf, size, p, static_cast<size_t>(len), what);
    }
    // Negative results are error codes and pass. A positive one has to be the offset of a node.
    void node_result(int r, const char *what) {
        // Offset 0 stands for the root by convention, whatever lies there.
        if (r > 0 && fdt_check_node_offset_(buf, r) < 0) {
            fprintf(stderr, "%s returned %d, which is no node\n", what, r);
            fail(what);
        }
    }

    void step();
};

void Reader::step() {
    const void *fdt = buf;
    // The values 28 to 31 match no case, so such a step reads its one byte and does nothing.
    switch (s.u8() % 32) {
        case 0: {
            const char *t = fdt_strerror(s.i32());
            if (!t) fail("fdt_strerror returned null");
            (void)strlen(t);
            break;
        }
        case 1:
            (void)fdt_check_header(fdt);
            (void)fdt_ro_probe_(fdt);
            break;
        case 2: {  // fdt_move into a guarded buffer of fuzzed size
            size_t n = s.u16();
            GuardedBuffer out(n, s.u8() & 1);
            // One time in eight the size is negative, which asks how fdt_move treats a nonsensical
            // size; otherwise it matches the buffer exactly.
            int bufsize = (s.u8() & 7) == 0 ? -1 : static_cast<int>(n);
            (void)fdt_move(fdt, out.data(), bufsize);
            out.check_guards();
            break;
        }
        case 3: {  // a walk with depth, from a chosen start
            int depth = static_cast<int8_t>(s.u8());
            int off = pick_offset(s, offs);
            for (size_t i = 0; i < 64; ++i) {
                // Passing the depth is decided anew for each step, so counted and uncounted moves
                // mix within one walk.
                const bool counted = s.u8() & 1;
                int want_depth = depth;
                // The reference has to run first, from a copy of the depth, because the library
                // call overwrites both the offset and the depth.
                const int want = reference::next_node(fdt, off, counted ? &want_depth : nullptr);
                off = fdt_next_node(fdt, off, counted ? &depth : nullptr);
                if (off != want || (counted && depth != want_depth))
                    fail("fdt_next_node differs from the tag-by-tag walk");
                if (off < 0) break;
                if (depth >= 0 && fdt_check_node_offset_(fdt, off) < 0 && depth > 0)
                    fail("fdt_next_node returned a non-node");
            }
            break;
        }
        case 4: {
            int off = pick_offset(s, offs);
            int r = fdt_first_subnode(fdt, off);
            node_result(r, "fdt_first_subnode");
            for (size_t i = 0; r >= 0 && i < 64; ++i) {
                r = fdt_next_subnode(fdt, r);
                node_result(r, "fdt_next_subnode");
            }
            break;
        }
        case 5: {
            int len = 0;
            // Half of the offsets are arbitrary, and the others run from -256 to 65279, close to
            // where real strings lie on both sides of zero.
            int stroff = (s.u8() & 1) ? s.i32() : static_cast<int>(s.u16()) - 0x100;
            const char *p = fdt_get_string(fdt, stroff, (s.u8() & 1) ? &len : nullptr);
            if (p) check_string_inside(buf, size, p, "fdt_get_string");
            p = fdt_string(fdt, stroff);
            if (p) check_string_inside(buf, size, p, "fdt_string");
            break;
        }
        case 6: {
            int n = fdt_num_mem_rsv(fdt);
            uint64_t a = 0, z = 0;
            // With n entries the index runs from 0 to n + 1, so for n = 3 the values 3 and 4 lie
            // past the end.
            int idx = (s.u8() & 1) ? s.i32() : (n > 0 ? static_cast<int>(s.u8()) % (n + 2) : 0);
            (void)fdt_get_mem_rsv(fdt, idx, &a, &z);
            break;
        }
        case 7: {
            int len = 0;
            const char *p = fdt_get_name(fdt, pick_offset(s, offs), (s.u8() & 1) ? &len : nullptr);
            if (p) check_string_inside(buf, size, p, "fdt_get_name");
            break;
        }
        case 8: {
            Name n = make_name(name());
            int parent = pick_node(s, offs);
            int r = fdt_subnode_offset_namelen(fdt, parent, n.text.get(), namelen(n));
            node_result(r, "fdt_subnode_offset_namelen");
            r = fdt_subnode_offset(fdt, parent, n.cstr.get());
            node_result(r, "fdt_subnode_offset");
            break;
        }
        case 9: {
            Name n = make_name(name());
            int nl = namelen(n);
            int r = fdt_path_offset_namelen(fdt, n.text.get(), nl);
            if (getenv("FUZZ_TRACE")) fprintf(stderr, "path '%.*s' -> %d\n", nl, n.text.get(), r);
            node_result(r, "fdt_path_offset_namelen");
            r = fdt_path_offset(fdt, n.cstr.get());
            node_result(r, "fdt_path_offset");
            break;
        }
        case 10: {
            Name n = make_name(name());
            const char *a = fdt_get_alias_namelen(fdt, n.text.get(), namelen(n));
            if (a) check_string_inside(buf, size, a, "fdt_get_alias_namelen");
            a = fdt_get_alias(fdt, n.cstr.get());
            if (a) check_string_inside(buf, size, a, "fdt_get_alias");
            break;
        }
        case 11: {
            int off = pick_node(s, offs);
            // Capped at 64 properties like the collecting walk, so one step stays short.
            for (int p = fdt_first_property_offset(fdt, off), i = 0; p >= 0 && i < 64; ++i) {
                int len = 0;
                const fdt_property_record *rec = fdt_get_property_by_offset(fdt, p, &len);
                if (rec) {
                    // The fixed part of a record is 12 bytes: tag, length and name offset. It is
                    // checked alone first, so a failure there is told apart from a value that runs
                    // out of the blob.
                    check_inside(buf, size, rec, 12, "fdt_get_property_by_offset");
                    check_inside(buf, size, rec, 12 + static_cast<size_t>(len), "record value");
                }
                p = fdt_next_property_offset(fdt, p);
            }
            break;
        }
        case 12: {
            int len = 0;
            const char *pname = nullptr;
            const void *v = fdt_getprop_by_offset(fdt, pick_offset(s, offs),
                                                  (s.u8() & 1) ? &pname : nullptr, &len);
            value(v, len, "fdt_getprop_by_offset");
            if (pname) check_string_inside(buf, size, pname, "fdt_getprop_by_offset name");
            break;
        }
        case 13: {
            Name n = make_name(name());
            int node = pick_node(s, offs), len = 0;
            const void *v = fdt_getprop_namelen(fdt, node, n.text.get(), namelen(n), &len);
            value(v, len, "fdt_getprop_namelen");
            v = fdt_getprop(fdt, node, n.cstr.get(), &len);
            value(v, len, "fdt_getprop");
            // The length pointer is optional, so the same lookup is repeated without it.
            v = fdt_getprop(fdt, node, n.cstr.get(), nullptr);
            break;
        }
        case 14: {
            Name n = make_name(name());
            int node = pick_node(s, offs), len = 0;
            const fdt_property_record *r =
                fdt_get_property_namelen(fdt, node, n.text.get(), namelen(n), &len);
            if (r) check_inside(buf, size, r, 12 + static_cast<size_t>(len), "fdt_get_property_namelen");
            r = fdt_get_property(fdt, node, n.cstr.get(), &len);
            if (r) check_inside(buf, size, r, 12 + static_cast<size_t>(len), "fdt_get_property");
            break;
        }
        case 15: {
            int next = 0;
            uint32_t tag = fdt_next_tag(fdt, pick_offset(s, offs), &next);
            (void)tag;
            (void)fdt_check_node_offset_(fdt, pick_offset(s, offs));
            (void)fdt_check_prop_offset_(fdt, pick_offset(s, offs));
            break;
        }
        case 16: {
            uint32_t len = s.u16();
            const void *p = fdt_offset_ptr(fdt, pick_offset(s, offs), len);
            if (p) check_inside(buf, size, p, len, "fdt_offset_ptr");
            break;
        }
        case 17: {
            uint32_t off = be32_at(buf + 12), len = be32_at(buf + 32);
            // fdt_find_string_ gets a bare pointer and length and sees no header, so the strings
            // block has to lie inside the buffer before it may be called.
            if (off <= size && len <= size - off) {
                Name n = make_name(name());
                const char *p = fdt_find_string_(reinterpret_cast<const char *>(buf + off),
                                                 static_cast<int>(len), n.cstr.get());
                if (p) check_inside(buf + off, len, p, strlen(n.cstr.get()) + 1, "fdt_find_string_");
                // The pointers themselves are compared, so both searches have to settle on the
                // same occurrence and not just on equal text.
                if (p != reference::find_string(reinterpret_cast<const char *>(buf + off),
                                                static_cast<int>(len), n.cstr.get()))
                    fail("fdt_find_string_ differs from the byte-by-byte search");
            }
            break;
        }
        case 18: {
            (void)fdt_header_size_(s.u32());
            // The size is either the full buffer or something from 0 up to it, never more, so
            // truncated blobs are covered without allowing a read past the end.
            const uint32_t bufsize = static_cast<uint32_t>(s.u8() & 1 ? size : s.u16() % (size + 1));
            if (fdt_check_full(fdt, bufsize) != reference::check_full(fdt, bufsize))
                fail("fdt_check_full differs from the plain check");
            break;
        }
        case 19: {
            (void)fdt_get_phandle(fdt, pick_offset(s, offs));
            // The highest phandle in the blob gives a lookup that can succeed, while a random
            // number mostly tests the miss.
            uint32_t ph = (s.u8() & 1) ? fdt_get_max_phandle(fdt) : s.u32();
            node_result(fdt_node_offset_by_phandle(fdt, ph), "fdt_node_offset_by_phandle");
            break;
        }
        case 20: {  // a path into a buffer of fuzzed size
            // Half of the sizes are below 64, where many paths just fail to fit, and the others go
            // up to 1023.
            int buflen = s.u8() & 0x80 ? static_cast<int>(s.u16() & 0x3ff) : static_cast<int>(s.u8() & 0x3f);
            GuardedBuffer out(static_cast<size_t>(buflen), s.u8() & 1);
            int r = fdt_get_path(fdt, pick_offset(s, offs), reinterpret_cast<char *>(out.data()), buflen);
            if (r == 0) check_string_inside(out.data(), out.size(), reinterpret_cast<char *>(out.data()), "fdt_get_path");
            out.check_guards();
            break;
        }
        case 21: {
            int node = pick_offset(s, offs), depth = -1;
            int super = static_cast<int8_t>(s.u8());
            node_result(fdt_supernode_atdepth_offset(fdt, node, super, (s.u8() & 1) ? &depth : nullptr),
                        "fdt_supernode_atdepth_offset");
            (void)fdt_node_depth(fdt, node);
            node_result(fdt_parent_offset(fdt, node), "fdt_parent_offset");
            break;
        }
        case 22: {
            Name pn = make_name(name());
            std::string v = (s.u8() & 1) ? name() : s.bytes(16);
            // A string property stores its terminator, so the value with the added zero can match
            // a whole property and the one without it tests the near miss.
            if (s.u8() & 1) v.push_back(0);
            Name val = make_name(v);
            int start = (s.u8() & 1) ? -1 : pick_node(s, offs);
            for (int i = 0; i < 16; ++i) {
                // Each result becomes the next starting point, so the search has to move on to
                // later nodes; -1 starts from the beginning of the tree.
                start = fdt_node_offset_by_prop_value(fdt, start, pn.cstr.get(), val.text.get(), val.len);
                node_result(start, "fdt_node_offset_by_prop_value");
                if (start < 0) break;
            }
            break;
        }
        case 23: {
            Name c = make_name(name());
            int start = (s.u8() & 1) ? -1 : pick_node(s, offs);
            for (int i = 0; i < 16; ++i) {
                start = fdt_node_offset_by_compatible(fdt, start, c.cstr.get());
                node_result(start, "fdt_node_offset_by_compatible");
                if (start < 0) break;
            }
            (void)fdt_node_check_compatible(fdt, pick_offset(s, offs), c.cstr.get());
            break;
        }
        case 24: {
            Name pn = make_name(name());
            Name str = make_name(name());
            int node = pick_node(s, offs);
            int n = fdt_stringlist_count(fdt, node, pn.cstr.get());
            (void)fdt_stringlist_search(fdt, node, pn.cstr.get(), str.cstr.get());
            // With n strings the index runs from 0 to n, one past the last. A negative or zero
            // count leaves 0 and 1.
            int idx = (s.u8() & 1) ? s.i32() : static_cast<int>(s.u8()) % (n > 0 ? n + 1 : 2);
            int len = 0;
            const char *p = fdt_stringlist_get(fdt, node, pn.cstr.get(), idx, (s.u8() & 1) ? &len : nullptr);
            if (p) {
                check_string_inside(buf, size, p, "fdt_stringlist_get");
                // Takes the length either from the library or from strlen, then checks that many
                // bytes plus the terminator.
                if (s.u8() & 1) (void)fdt_stringlist_get(fdt, node, pn.cstr.get(), idx, &len);
                else len = static_cast<int>(strlen(p));
                check_inside(buf, size, p, static_cast<size_t>(len) + 1, "fdt_stringlist_get length");
            }
            break;
        }
        case 25: {  // a value from the blob as a string list
            int len = 0;
            const void *v = fdt_getprop_by_offset(fdt, pick_offset(s, offs), nullptr, &len);
            Name str = make_name(name());
            if (v) (void)fdt_stringlist_contains(static_cast<const char *>(v), len, str.cstr.get());
            // Raw bytes in an allocation of exact size need not end in a terminator, so a scan
            // that ignores the given length is caught.
            Name raw = make_name(s.bytes(32));
            (void)fdt_stringlist_contains(raw.text.get(), raw.len, str.cstr.get());
            break;
        }
        case 26: {
            int node = pick_offset(s, offs);
            (void)fdt_address_cells(fdt, node);
            (void)fdt_size_cells(fdt, node);
            break;
        }
        case 27:
            (void)fdt_node_end_offset_(fdt, pick_offset(s, offs));
            break;
        default:
            break;
    }
}

}  // namespace

void run_read_script(const uint8_t *buf, size_t size, Script &script, const Offsets &offs) {
    run_read_steps(buf, size, script, offs, 256);
}

// Stops when the script runs out or the step limit is reached. The cap matters because a long
// script would otherwise make a single input very slow.
void run_read_steps(const uint8_t *buf, size_t size, Script &script, const Offsets &offs, size_t steps) {
    Reader r{buf, size, script, offs};
    for (size_t i = 0; script.more() && i < steps; ++i) r.step();
}

// The environment variable wins over the directory set at build time, and with neither the result
// is empty. Files that cannot be opened are skipped.
std::vector<std::vector<uint8_t>> load_corpus(const char *suffix) {
    const char *dir = getenv("TOVU_FUZZ_CORPUS");
#ifdef TOVU_CORPUS_DIR
    if (!dir) dir = TOVU_CORPUS_DIR;
#endif
    std::vector<std::vector<uint8_t>> out;
    if (!dir) return out;
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            size_t k = strlen(suffix);
            // The suffix has to end the name, so ".dtb" does not pick up a ".dtbo" file, and a
            // file named just like the suffix is left out.
            if (n.size() > k && n.compare(n.size() - k, k, suffix) == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns names in no set order, so sorting keeps runs repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        FILE *f = fopen((std::string(dir) + "/" + n).c_str(), "rb");
        if (!f) continue;
        std::vector<uint8_t> b;
        uint8_t chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + got);
        fclose(f);
        out.push_back(std::move(b));
    }
    return out;
}

// The first fragment's "__overlay__" grafted onto copies of the base's
// root, by the library and by the plain graft that searches for every
// child: the same code and the same bytes.
void compare_grafts(const uint8_t *fdt, size_t size, const uint8_t *fdto) {
    const int fragment = fdt_first_subnode(fdto, 0);
    if (fragment < 0) return;
    const int src = fdt_subnode_offset(fdto, fragment, "__overlay__");
    if (src < 0) return;
    // Both grafts work on copies, which leaves the base as it was for the real application. The
    // bytes are compared even when both return an error, so a failed graft has to stop at the same
    // point as well.
    std::vector<uint8_t> got(fdt, fdt + size), want(fdt, fdt + size);
    const int got_err = fdt_graft_node_(got.data(), 0, fdto, src);
    const int want_err = reference::graft_node(want.data(), 0, fdto, src);
    if (got_err != want_err || got != want) fail("the graft differs from the plain graft");
}

// Applies the overlay once and checks the outcome against three cases: refused by a probe, failed
// along the way, or applied. The order is fixed, since soundness, probe codes and snapshots have
// to be taken before the application changes the blobs.
void apply_overlay_checked(GuardedBuffer &base, GuardedBuffer &ov, Script &script) {
    uint8_t *fdt = base.data(), *fdto = ov.data();
    const bool sound = fdt_check_full(fdt, static_cast<uint32_t>(base.size())) == 0;
    const int base_probe = fdt_ro_probe_(fdt), overlay_probe = fdt_ro_probe_(fdto);
    std::vector<uint8_t> base_before(fdt, fdt + base.size()), ov_before(fdto, fdto + ov.size());
    if (!base_probe && !overlay_probe) compare_grafts(fdt, base.size(), fdto);
    const int err = fdt_overlay_apply(fdt, fdto);
    base.check_guards();
    ov.check_guards();
    const bool base_same = memcmp(base_before.data(), fdt, base.size()) == 0;
    const bool ov_same = memcmp(ov_before.data(), fdto, ov.size()) == 0;
    if (base_probe || overlay_probe) {
        // If both blobs are refused, the base's code takes precedence over the overlay's.
        if (err != (base_probe ? base_probe : overlay_probe)) fail("a refused probe's code was not returned");
        if (!base_same || !ov_same) fail("a refused probe changed a blob");
        return;
    }
    // Past the probes the overlay's first header word has to be overwritten whether the
    // application succeeds or not, so that the altered overlay cannot be applied again.
    if (be32_at(fdto) != 0xffffffffu) fail("the overlay was not consumed");
    if (err) {
        if (err > -1 || err < -FDT_ERR_MAX) fail("an error code out of range");
        // A failure may leave the base half changed, so it has to be marked unusable in the same
        // way.
        if (be32_at(fdt) != 0xffffffffu) fail("a failed application left the base usable");
        return;
    }
    // The application works within the room the base already has, so the size in its header stays
    // the same.
    if (be32_at(fdt + 4) != be32_at(base_before.data() + 4)) fail("the application changed the base's totalsize");
    // Soundness is only demanded afterwards if the base had it before; a damaged base that passed
    // the probe promises nothing.
    if (sound && fdt_check_full(fdt, static_cast<uint32_t>(base.size())) != 0)
        fail("a successful application broke a sound base");
    // The merged tree has nodes in new places, so the offsets are collected afresh before the
    // remaining script reads it.
    Offsets offs = collect_offsets(fdt);
    run_read_steps(fdt, base.size(), script, offs, 64);
    base.check_guards();
}

}  // namespace fuzz
