// In-place writes and the resizing editor on any blob. The blob is opened
// into a guarded buffer with a fuzzed amount of free space (into a
// separate buffer, onto itself, from an overlapping position) or edited
// as it lies; then a fuzzed sequence of edits runs on it. Checked after
// every call: nothing outside the buffer was written; a failed call left
// the buffer byte for byte as it was, apart from the two changes the
// editor documents (a version above 17 lowered to 17, a new property name
// left in the strings block when its record found no room); a successful
// one did what it says; and a blob that passed the full check still
// passes it.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tovu_fdt.h"
#include "tovu_fdt_internal.h"

namespace {

using fuzz::GuardedBuffer;
using fuzz::Name;
using fuzz::Script;

// Bounds the work for one input: each step copies the whole buffer, and many run the full check
// again, so a long script ends after 48 edits.
constexpr size_t kMaxSteps = 48;
constexpr uint8_t kFreshByte = 0xcb;  // what GuardedBuffer fills its bytes with

uint32_t be32(const uint8_t *p) { return fdt_load_be32(p); }
// Stores big-endian, the order be32 reads, so expected header fields can be built and then
// compared byte for byte with the blob.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// What a failed call may have changed besides nothing.
enum Allow : unsigned { kNothing = 0, kVersionLowered = 1, kNameLeft = 2 };

// The state one run of edits shares. A step takes a snapshot, makes one call, then goes to
// expect_unchanged if the call failed or to after_success if it worked. Read-back checks come
// last, since they depend on the buffer being intact.
struct Editor {
    std::unique_ptr<GuardedBuffer> buf;
    // A reference, not a copy: the loop that drives step() asks the same script whether bytes are
    // left, so what a step consumes has to be visible there.
    Script &s;
    bool sound = false;  // passed the full check, and every call kept to the contract
    // Must be set before the call it names, because failure() and expect_unchanged() print it to
    // say which call went wrong.
    const char *op = "";
    std::vector<uint8_t> before;
    fuzz::Offsets offs;
    // Set when offs no longer describes the blob. It starts true, so the first pick collects the
    // offsets, and later picks reuse them until an edit changes the structure.
    bool stale = true;

    uint8_t *fdt() { return buf->data(); }
    size_t size() const { return buf->size(); }
    // Rebuilds the list only on demand, so a run of in-place writes or failed calls pays for one
    // walk of the blob. The reference is good until the next rebuild.
    const fuzz::Offsets &offsets() {
        if (stale) {
            offs = fuzz::collect_offsets(fdt());
            stale = false;
        }
        return offs;
    }
    int node() { return fuzz::pick_node(s, offsets()); }
    int any_offset() { return fuzz::pick_offset(s, offsets()); }
    std::string name() { return fuzz::pick_name(s, fdt(), size(), offsets()); }
    std::string value();
    // Picks the length passed along with v. A byte below 240 gives the true size, 240 to 249 gives
    // -1 to -256, and the rest give 0 up to and including the size. The + 1 keeps the modulo from
    // dividing by zero when v is empty.
    int length_for(const std::string &v) {
        uint8_t m = s.u8();
        if (m < 240) return static_cast<int>(v.size());
        if (m < 250) return -static_cast<int>(s.u8()) - 1;  // outside the contract
        return static_cast<int>(s.u8()) % (static_cast<int>(v.size()) + 1);
    }

    // Counts by walking until an offset is negative, which means either the end of the list or an
    // error, so an unreadable list counts as 0 or as the part before the error. The cap bounds the
    // walk.
    int property_count(int node) {
        int n = 0;
        for (int p = fdt_first_property_offset(fdt(), node); p >= 0 && n < 100000; p = fdt_next_property_offset(fdt(), p)) ++n;
        return n;
    }
    void snapshot() { before.assign(fdt(), fdt() + size()); }
    void expect_unchanged(int err, unsigned allow, const char *new_name);
    void after_success(bool moved);
    void check_value(int node, const char *pname, const void *v, int len);
    void step();
    // Callers go on to use the very value they have just tested, as check_value does with p, so
    // fuzz::fail must not return.
    void failure(const char *why) {
        fprintf(stderr, "%s: %s\n", op, why);
        fuzz::fail(why);
    }
};

// Makes a property value of one of several shapes. It is returned as a string of its own, so a
// value taken from the blob stays intact while the edit moves the bytes it came from.
std::string Editor::value() {
    switch (s.u8() % 5) {
        case 0:
            return s.bytes(16);
        case 1: {
            // Up to 2047 bytes, which can exceed a small amount of free space and so reach the
            // no-space paths.
            size_t n = s.u16() % 2048;
            return std::string(n, static_cast<char>(s.u8()));
        }
        case 2: {  // a value already in the blob
            int len = 0;
            // The offset need not be a property's. A null result, an error length and an empty
            // value all turn into the empty string.
            const void *v = fdt_getprop_by_offset(fdt(), any_offset(), nullptr, &len);
            return v && len > 0 ? std::string(static_cast<const char *>(v), static_cast<size_t>(len)) : "";
        }
        case 3:
            return std::string(4, static_cast<char>(s.u8()));
        default:
            return s.bytes(64);
    }
}

// Compares the buffer with the snapshot, then with each image that allow permits. The images build
// on one another: a blob of version 18 that also kept a new name must show version 17 and the
// longer strings block together.
void Editor::expect_unchanged(int err, unsigned allow, const char *new_name) {
    buf->check_guards();
    if (memcmp(before.data(), fdt(), size()) == 0) return;
    std::vector<uint8_t> expect = before;
    // The lowered version stays in expect even when this comparison fails, so the name test below
    // starts from it.
    if ((allow & kVersionLowered) && be32(&expect[20]) > 17) {
        put_be32(&expect[20], 17);
        if (memcmp(expect.data(), fdt(), size()) == 0) return;
    }
    if ((allow & kNameLeft) && err == -FDT_ERR_NOSPACE && new_name) {
        // The name with its NUL is expected right after the old strings. With strings at 256, len
        // 32 and the name "reg", n is 4, so the size field becomes 36 and the four bytes lie at
        // 288.
        uint32_t strings = be32(&expect[12]), len = be32(&expect[32]);
        size_t n = strlen(new_name) + 1;
        // Added in 64 bits, because two 32-bit header fields taken from any blob could wrap around
        // and pass the bounds test below.
        uint64_t end = uint64_t{strings} + len;
        if (end + n <= size()) {
            put_be32(&expect[32], static_cast<uint32_t>(len + n));
            memcpy(&expect[end], new_name, n);
            if (memcmp(expect.data(), fdt(), size()) == 0) return;
        }
    }
    // Reports the first byte that differs from the snapshot itself, so a permitted change, such as
    // the version field, may be the one printed.
    for (size_t i = 0; i < size(); ++i)
        if (before[i] != fdt()[i]) {
            fprintf(stderr, "%s failed with %d but changed byte %zu (%02x -> %02x)\n", op, err, i,
                    before[i], fdt()[i]);
            break;
        }
    fuzz::fail("a failed call changed the blob");
}

// Pass moved as true when cached offsets may no longer fit: bytes shifted, or a node or property
// vanished. The full check runs only on a sound blob, as nothing is promised for one that was
// already broken; the guards are checked either way.
void Editor::after_success(bool moved) {
    buf->check_guards();
    if (moved) stale = true;
    if (sound && fdt_check_full(fdt(), static_cast<uint32_t>(size())) != 0)
        failure("a successful call broke a sound blob");
}

// The node's property pname reads back as len bytes equal to v.
void Editor::check_value(int node, const char *pname, const void *v, int len) {
    // An empty property still needs a non-null pointer and a length of 0; only the byte comparison
    // is left out when len is 0.
    int got = 0;
    const void *p = fdt_getprop(fdt(), node, pname, &got);
    if (!p) failure("the property just written is not found");
    if (got != len || (len && memcmp(p, v, static_cast<size_t>(len)) != 0))
        failure("the property just written reads back differently");
}

void Editor::step() {
    int err = 0;
    // Taken before the operation is chosen, so that every case can compare a failed call with the
    // bytes as they were.
    snapshot();
    switch (s.u8() % 20) {
        case 0: {
            op = "fdt_setprop";
            int node = this->node();
            Name n = fuzz::make_name(name());
            Name v = fuzz::make_name(value());
            int len = length_for(std::string(v.text.get(), static_cast<size_t>(v.len)));
            err = fdt_setprop(fdt(), node, n.cstr.get(), v.text.get(), len);
            if (err) {
                expect_unchanged(err, kVersionLowered | kNameLeft, n.cstr.get());
            } else if (len < 0) {
                // A negative length that was accepted is outside the contract, so the blob's
                // soundness is no longer required. This has to come before after_success, which
                // would otherwise run the full check.
                sound = false;
                after_success(true);
            } else {
                after_success(true);
                check_value(node, n.cstr.get(), v.text.get(), len);
            }
            break;
        }
        case 1: {
            op = "fdt_setprop_placeholder";
            int node = this->node();
            Name n = fuzz::make_name(name());
            int len = (s.u8() & 0x80) ? static_cast<int>(s.u16() % 4096) : static_cast<int>(s.u8() % 24);
            // Subtracting one makes even 0 negative: 0 becomes -1 and 5 becomes -6.
            if (s.u8() == 0xff) len = -len - 1;
            void *slot = nullptr;
            err = fdt_setprop_placeholder(fdt(), node, n.cstr.get(), len, &slot);
            if (err) {
                expect_unchanged(err, kVersionLowered | kNameLeft, n.cstr.get());
                if (slot) failure("a failed placeholder filled the slot");
            } else if (len < 0) {
                sound = false;
                after_success(true);
            } else {
                fuzz::check_inside(fdt(), size(), slot, static_cast<size_t>(len), "placeholder");
                // Fills the slot before after_success checks the guards, so a slot reaching past
                // the buffer would be noticed there. It also shows that the caller may write all
                // len bytes without harming the blob.
                memset(slot, 0x5a, static_cast<size_t>(len));
                after_success(true);
                int got = 0;
                // Compares pointers, not contents: the slot has to be the place where a lookup
                // finds the value.
                if (fdt_getprop(fdt(), node, n.cstr.get(), &got) != slot || got != len)
                    failure("the placeholder is not the property's value");
            }
            break;
        }
        case 2: {
            op = "fdt_appendprop";
            int node = this->node();
            Name n = fuzz::make_name(name());
            Name v = fuzz::make_name(value());
            int len = length_for(std::string(v.text.get(), static_cast<size_t>(v.len)));
            int oldlen = 0;
            const void *old = fdt_getprop(fdt(), node, n.cstr.get(), &oldlen);
            // The old value is copied before the call, because appending can move or overwrite the
            // bytes old points to. With 3 old bytes and 2 appended, 5 are expected; a property
            // that was absent starts from nothing.
            std::string expect = old ? std::string(static_cast<const char *>(old), static_cast<size_t>(oldlen)) : "";
            err = fdt_appendprop(fdt(), node, n.cstr.get(), v.text.get(), len);
            if (err) {
                expect_unchanged(err, kVersionLowered | kNameLeft, n.cstr.get());
            } else if (len < 0) {
                sound = false;
                after_success(true);
            } else {
                after_success(true);
                // A node whose property list cannot be walked gets a new
                // property in front; only a readable one is compared.
                if (old || oldlen == -FDT_ERR_NOTFOUND) {
                    expect.append(v.text.get(), static_cast<size_t>(len));
                    check_value(node, n.cstr.get(), expect.data(), static_cast<int>(expect.size()));
                }
            }
            break;
        }
        case 3: {
            op = "fdt_delprop";
            Name n = fuzz::make_name(name());
            int node = this->node();
            int count = property_count(node);
            err = fdt_delprop(fdt(), node, n.cstr.get());
            if (err) {
                expect_unchanged(err, kVersionLowered, nullptr);
            } else {
                after_success(true);
                // The count is compared only on a sound blob, since on a broken one either walk
                // may have stopped at an error instead of at the end of the list.
                if (sound && property_count(node) != count - 1) failure("the node did not lose one property");
            }
            break;
        }
        case 4: {
            op = "fdt_set_name";
            int node = this->node();
            Name n = fuzz::make_name(name());
            err = fdt_set_name(fdt(), node, n.cstr.get());
            if (err) {
                expect_unchanged(err, kVersionLowered, nullptr);
            } else {
                after_success(true);
                int len = 0;
                const char *got = fdt_get_name(fdt(), node, &len);
                if (!got || strcmp(got, n.cstr.get()) != 0) failure("the new name reads back differently");
            }
            break;
        }
        case 5:
        case 6: {
            op = "fdt_add_subnode";
            int parent = node();
            Name n = fuzz::make_name(name());
            bool with_len = s.u8() & 1;
            // Stops at the first NUL, so the usual length covers only bytes that can belong to a
            // name.
            int len = with_len ? static_cast<int>(strnlen(n.text.get(), static_cast<size_t>(n.len))) : 0;
            if (with_len && (s.u8() & 0xf) == 0) len = n.len;  // NUL bytes inside: outside the contract
            int r = with_len ? fdt_add_subnode_namelen(fdt(), parent, n.text.get(), len)
                             : fdt_add_subnode(fdt(), parent, n.cstr.get());
            if (r < 0) {
                expect_unchanged(r, kVersionLowered, nullptr);
                break;
            }
            std::string want = with_len ? std::string(n.text.get(), static_cast<size_t>(len)) : n.cstr.get();
            // A name with a NUL inside reads back shorter than it was given, so the blob stops
            // counting as sound before the full check, and the read-back tests below are skipped.
            if (want.find('\0') != std::string::npos) sound = false;
            after_success(true);
            if (!sound) break;
            int got_len = 0;
            const char *got = fdt_get_name(fdt(), r, &got_len);
            if (!got || std::string(got, static_cast<size_t>(got_len)) != want)
                failure("the new node's name reads back differently");
            // A new node goes in ahead of its existing siblings, directly after the parent's
            // properties, so it must be the first one found.
            if (fdt_first_subnode(fdt(), parent) != r) failure("the new node is not its parent's first child");
            if (fdt_first_property_offset(fdt(), r) != -FDT_ERR_NOTFOUND ||
                fdt_first_subnode(fdt(), r) != -FDT_ERR_NOTFOUND)
                failure("the new node is not empty");
            break;
        }
        case 7: {
            op = "fdt_del_node";
            err = fdt_del_node(fdt(), node());
            if (err) expect_unchanged(err, kVersionLowered, nullptr);
            else after_success(true);
            break;
        }
        case 8: {
            op = "fdt_add_mem_rsv";
            // Seven of eight byte values give a nonzero size, forced by the | 1. The remaining one
            // gives size 0, which is what marks the end of the reservation list.
            uint64_t a = s.u64(), z = (s.u8() & 7) ? s.u64() | 1 : 0;
            int n = fdt_num_mem_rsv(fdt());
            err = fdt_add_mem_rsv(fdt(), a, z);
            if (err) {
                expect_unchanged(err, kVersionLowered, nullptr);
            } else {
                after_success(true);
                uint64_t ga = 0, gz = 0;
                // An entry of size 0 cannot be told from the list's end, so it is not looked up. A
                // negative n means the list could not be counted beforehand, which leaves no index
                // to expect.
                if (z && n >= 0 &&
                    (fdt_num_mem_rsv(fdt()) != n + 1 || fdt_get_mem_rsv(fdt(), n, &ga, &gz) != 0 || ga != a ||
                     gz != z))
                    failure("the new reservation reads back differently");
            }
            break;
        }
        case 9: {
            op = "fdt_del_mem_rsv";
            int n = fdt_num_mem_rsv(fdt());
            // Mostly from 0 to n, where n is one past the last entry, so the nearest bad index is
            // tried too. With no entries, or a list that cannot be counted, it is 0 or 1. A
            // quarter of the byte values give any 32-bit index.
            int idx = (s.u8() & 3) == 0 ? s.i32() : static_cast<int>(s.u8()) % (n > 0 ? n + 1 : 2);
            err = fdt_del_mem_rsv(fdt(), idx);
            if (err) {
                expect_unchanged(err, kVersionLowered, nullptr);
            } else {
                after_success(true);
                if (fdt_num_mem_rsv(fdt()) != n - 1) failure("the reservation count did not drop by one");
            }
            break;
        }
        case 10: {
            op = "fdt_pack";
            // Taken before the call, because packing overwrites the blob in place. The digest
            // stands for what the tree says, wherever its blocks lie.
            const uint64_t digest = sound ? fuzz::tree_digest(fdt()) : 0;
            err = fdt_pack(fdt());
            if (err) {
                expect_unchanged(err, kVersionLowered, nullptr);
            } else {
                after_success(true);
                // Reads totalsize, the strings offset and the strings size: after packing, the
                // strings block is last and nothing follows it.
                if (be32(fdt() + 4) != be32(fdt() + 12) + be32(fdt() + 32))
                    failure("a packed blob's totalsize is not its end of data");
                if (sound && fuzz::tree_digest(fdt()) != digest) failure("the packed blob reads differently");
            }
            break;
        }
        case 11: {
            op = "fdt_open_into (onto itself)";
            const uint64_t digest = sound ? fuzz::tree_digest(fdt()) : 0;
            int bufsize = (s.u8() & 7) == 0 ? static_cast<int>(s.u32() % (size() + 1)) : static_cast<int>(size());
            err = fdt_open_into(fdt(), fdt(), bufsize);
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
                break;
            }
            buf->check_guards();
            // The guards lie outside the whole buffer and cannot show a write between bufsize and
            // its end, so those bytes are compared with the snapshot.
            for (size_t i = static_cast<size_t>(bufsize); i < size(); ++i)
                if (fdt()[i] != before[i]) failure("an open wrote beyond the size it was given");
            after_success(true);
            if (sound && fuzz::tree_digest(fdt()) != digest) failure("the reopened blob reads differently");
            break;
        }
        case 12: {
            op = "fdt_open_into (a new buffer)";
            const uint64_t digest = sound ? fuzz::tree_digest(fdt()) : 0;
            size_t n = s.u16() % (size() + 4096);
            auto dst = std::make_unique<GuardedBuffer>(n < 40 ? 40 : n, s.u8() & 1);
            // One byte value in sixteen passes a negative size, which must not be taken for a huge
            // unsigned one.
            int bufsize = (s.u8() & 15) == 0 ? -1 : static_cast<int>(dst->size());
            err = fdt_open_into(fdt(), dst->data(), bufsize);
            dst->check_guards();
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
                for (size_t i = 0; i < dst->size(); ++i)
                    if (dst->data()[i] != kFreshByte) failure("a failed open wrote into its destination");
            } else {
                expect_unchanged(err, kNothing, nullptr);  // the source is only read
                // The source must be compared before this move: expect_unchanged reads size()
                // bytes of the snapshot, which has the old buffer's size. From here on fdt() is
                // the new blob, and the old buffer is gone.
                buf = std::move(dst);
                after_success(true);
                if (sound && fuzz::tree_digest(fdt()) != digest) failure("the opened blob reads differently");
            }
            break;
        }
        case 13: {
            op = "fdt_setprop_inplace";
            int node = this->node();
            Name n = fuzz::make_name(name());
            int oldlen = 0;
            const void *old = fdt_getprop(fdt(), node, n.cstr.get(), &oldlen);
            std::string v = value();
            // An in-place write cannot change the length, so an existing property mostly gets a
            // value cut or padded to its old length; otherwise few writes would be accepted.
            if (old && (s.u8() & 3)) v.resize(static_cast<size_t>(oldlen), static_cast<char>(s.u8()));
            Name val = fuzz::make_name(v);
            err = fdt_setprop_inplace(fdt(), node, n.cstr.get(), val.text.get(), val.len);
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
            } else {
                // No byte changes its place in an in-place write, so the cached offsets still
                // hold.
                after_success(false);
                check_value(node, n.cstr.get(), val.text.get(), val.len);
            }
            break;
        }
        case 14: {
            int node = this->node();
            Name n = fuzz::make_name(name());
            uint64_t x = s.u64();
            uint8_t which = s.u8() % 3;
            uint8_t want[8];
            // The bytes expected in the blob, most significant first. For x = 0x0102030405060708
            // they are 01 to 08; the 32-bit calls store the low half, 05 06 07 08, which is want +
            // 4.
            for (int i = 0; i < 8; ++i) want[i] = static_cast<uint8_t>(x >> (56 - 8 * i));
            if (which == 0) {
                op = "fdt_setprop_inplace_u64";
                err = fdt_setprop_inplace_u64(fdt(), node, n.cstr.get(), x);
            } else {
                op = which == 1 ? "fdt_setprop_inplace_u32" : "fdt_setprop_inplace_cell";
                uint32_t v = static_cast<uint32_t>(x);
                err = which == 1 ? fdt_setprop_inplace_u32(fdt(), node, n.cstr.get(), v)
                                 : fdt_setprop_inplace_cell(fdt(), node, n.cstr.get(), v);
            }
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
            } else {
                after_success(false);
                check_value(node, n.cstr.get(), which == 0 ? want : want + 4, which == 0 ? 8 : 4);
            }
            break;
        }
        case 15: {
            op = "fdt_setprop_inplace_namelen_partial";
            int node = this->node();
            Name n = fuzz::make_name(name());
            // Now and then only a prefix of the name is passed, down to length 0, so the call has
            // to go by namelen and not by a terminator.
            int namelen = (s.u8() & 7) ? n.len : static_cast<int>(s.u8()) % (n.len + 1);
            Name v = fuzz::make_name(s.bytes(24));
            uint32_t idx = (s.u8() & 7) ? s.u8() % 32 : s.u32();
            int len = (s.u8() & 15) ? v.len : -static_cast<int>(s.u8());
            int oldlen = 0;
            // Kept as a pointer into the blob, not as a copy: an in-place write moves nothing, so
            // after the call old + idx shows the bytes just written.
            const uint8_t *old = static_cast<const uint8_t *>(
                fdt_getprop_namelen(fdt(), node, n.text.get(), namelen, &oldlen));
            err = fdt_setprop_inplace_namelen_partial(fdt(), node, n.text.get(), namelen, idx, v.text.get(), len);
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
            } else {
                after_success(false);
                // The sum is made in 64 bits: idx 0xffffffff with len 1 would wrap to 0 in 32 bits
                // and seem to fit.
                if (!old || len < 0 || uint64_t{idx} + static_cast<uint32_t>(len) > static_cast<uint32_t>(oldlen))
                    failure("a partial write beyond the value succeeded");
                if (len && memcmp(old + idx, v.text.get(), static_cast<size_t>(len)) != 0)
                    failure("the partial write reads back differently");
            }
            break;
        }
        case 16: {
            op = "fdt_nop_property";
            Name n = fuzz::make_name(name());
            err = fdt_nop_property(fdt(), node(), n.cstr.get());
            // Nothing shifts here, but the property's offset no longer leads to a property, so the
            // offsets are collected again.
            if (err) expect_unchanged(err, kNothing, nullptr);
            else after_success(true);
            break;
        }
        case 17: {
            op = "fdt_nop_node";
            // One byte value in eight allows any collected offset, so the call also has to turn
            // down offsets that are not nodes.
            int node = (s.u8() & 7) ? this->node() : any_offset();
            err = fdt_nop_node(fdt(), node);
            if (err) {
                expect_unchanged(err, kNothing, nullptr);
            } else {
                after_success(true);
                if (sound && fdt_check_node_offset_(fdt(), node) >= 0) failure("a removed node is still a node");
            }
            break;
        }
        case 18: {
            op = "read-only calls";
            // The steps draw on the same script as the edits, so reads fall between writes and see
            // blobs in every state the edits leave.
            fuzz::run_read_steps(fdt(), size(), s, offsets(), 4);
            expect_unchanged(0, kNothing, nullptr);
            break;
        }
        case 19: {
            if (s.u8() & 7) break;  // now and then: start again from an empty tree
            op = "fdt_create_empty_tree";
            // Either the whole buffer or at most 255 bytes, which includes sizes too small for an
            // empty tree.
            int bufsize = static_cast<int>((s.u8() & 1) ? size() : s.u8() % (size() + 1));
            err = fdt_create_empty_tree(fdt(), bufsize);
            buf->check_guards();
            if (!err) {
                stale = true;
                // The one place where soundness can come back: the old contents no longer matter,
                // so even a blob broken by earlier calls is held to the full check again.
                sound = fdt_check_full(fdt(), static_cast<uint32_t>(size())) == 0;
                if (!sound) failure("an empty tree fails the full check");
            } else {
                sound = false;  // a failed creation may leave a half-built blob
                stale = true;
            }
            break;
        }
    }
}

// Puts the input's blob into a buffer ready for editing, as the script's
// first bytes choose; null when opening failed (after checking that the
// failure wrote nothing).
std::unique_ptr<GuardedBuffer> prepare(const fuzz::Split &in, Script &s) {
    bool align_end = s.u8() & 1;
    uint8_t mode = s.u8() % 4;
    // Extra space for later edits: up to 16383 bytes, or at most 255 when the high bit is clear,
    // where edits soon run out of room.
    size_t room = (s.u8() & 0x80) ? s.u16() % 16384 : s.u8();
    auto src = fuzz::reader_buffer(in.blob, in.blob_size, align_end);
    if (mode == 0) return src;  // edited as it lies
    size_t total = src->size();
    if (mode == 1) {  // into a separate buffer
        auto dst = std::make_unique<GuardedBuffer>(total + room < 40 ? 40 : total + room, !align_end);
        // A copy of the source, because this path must show that opening into a separate buffer
        // only reads from it.
        std::vector<uint8_t> copy(src->data(), src->data() + total);
        const bool sound = fdt_check_full(src->data(), static_cast<uint32_t>(total)) == 0;
        const uint64_t digest = sound ? fuzz::tree_digest(src->data()) : 0;
        int err = fdt_open_into(src->data(), dst->data(), static_cast<int>(dst->size()));
        src->check_guards();
        dst->check_guards();
        if (memcmp(copy.data(), src->data(), total) != 0) fuzz::fail("fdt_open_into changed its source");
        if (err) {
            for (size_t i = 0; i < dst->size(); ++i)
                if (dst->data()[i] != kFreshByte) fuzz::fail("a failed open wrote into its destination");
            return nullptr;
        }
        if (sound && fuzz::tree_digest(dst->data()) != digest) fuzz::fail("the opened blob reads differently");
        return dst;
    }
    // Onto itself (mode 2), or from a copy that starts shift bytes in.
    size_t shift = mode == 3 ? 1 + s.u8() % 64 : 0;
    auto dst = std::make_unique<GuardedBuffer>(total + shift + room, align_end);
    memset(dst->data(), 0, dst->size());
    memcpy(dst->data() + shift, src->data(), total);
    std::vector<uint8_t> copy(dst->data(), dst->data() + dst->size());
    // Soundness and digest come from src, which the call does not touch; the copy inside dst may
    // be overwritten by the open.
    const bool sound = fdt_check_full(src->data(), static_cast<uint32_t>(total)) == 0;
    const uint64_t digest = sound ? fuzz::tree_digest(src->data()) : 0;
    int err = fdt_open_into(dst->data() + shift, dst->data(), static_cast<int>(dst->size()));
    dst->check_guards();
    if (err) {
        // Compares the whole buffer, so both the shifted source and the space around it must have
        // survived the failure.
        if (memcmp(copy.data(), dst->data(), dst->size()) != 0) fuzz::fail("a failed open changed the buffer");
        return nullptr;
    }
    if (sound && fuzz::tree_digest(dst->data()) != digest) fuzz::fail("the opened blob reads differently");
    return dst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split in = fuzz::split_input(data, size);
    // Takes its choices from the front of the script; the edits then go on with the bytes that are
    // left.
    auto buf = prepare(in, in.script);
    if (!buf) return 0;
    // The editor holds a reference into in, which therefore has to outlive it.
    Editor e{std::move(buf), in.script};
    // Checked against the whole buffer size, free space included, as after_success does later. A
    // blob that fails here is still edited, but its structure is not judged after each call.
    e.sound = fdt_check_full(e.fdt(), static_cast<uint32_t>(e.size())) == 0;
    for (size_t i = 0; in.script.more() && i < kMaxSteps; ++i) e.step();
    // Covers a last step that ended without looking at the guards, such as a skipped restart, and
    // a script with no steps at all.
    e.buf->check_guards();
    return 0;
}
