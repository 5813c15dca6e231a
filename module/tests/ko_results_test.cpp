// Every published function, called through the loaded module's export
// table, gives the same results as the statically linked library: both
// run the same sequence of calls over every corpus blob (queries, error
// paths and in-place writes) and the two transcripts must be identical.
#include <cstring>
#include <sstream>

#include "module_fixture.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

namespace {

// The one list from which the table type, both ways of filling it and the check of its pointers
// are generated. Each use passes a one-argument macro that is expanded once per name. A name added
// here also changes the count expected in ModuleFunctionsAreTheModulesOwn.
#define TOVU_PUBLISHED(X)                                                                         \
    X(fdt_address_cells) X(fdt_check_full) X(fdt_check_header) X(fdt_first_property_offset)       \
    X(fdt_first_subnode) X(fdt_get_alias) X(fdt_get_alias_namelen) X(fdt_get_max_phandle)         \
    X(fdt_get_mem_rsv) X(fdt_get_name) X(fdt_get_path) X(fdt_get_phandle) X(fdt_get_property)     \
    X(fdt_get_property_by_offset) X(fdt_get_property_namelen) X(fdt_get_string) X(fdt_getprop)    \
    X(fdt_getprop_by_offset) X(fdt_getprop_namelen) X(fdt_move) X(fdt_next_node)                  \
    X(fdt_next_property_offset) X(fdt_next_subnode) X(fdt_node_check_compatible)                  \
    X(fdt_node_depth) X(fdt_node_offset_by_compatible) X(fdt_node_offset_by_phandle)              \
    X(fdt_node_offset_by_prop_value) X(fdt_nop_node) X(fdt_nop_property) X(fdt_num_mem_rsv)       \
    X(fdt_parent_offset) X(fdt_path_offset) X(fdt_path_offset_namelen) X(fdt_setprop_inplace)     \
    X(fdt_setprop_inplace_cell) X(fdt_setprop_inplace_namelen_partial)                            \
    X(fdt_setprop_inplace_u32) X(fdt_setprop_inplace_u64) X(fdt_size_cells) X(fdt_strerror)       \
    X(fdt_string) X(fdt_stringlist_contains) X(fdt_stringlist_count) X(fdt_stringlist_get)        \
    X(fdt_stringlist_search) X(fdt_subnode_offset) X(fdt_subnode_offset_namelen)                  \
    X(fdt_supernode_atdepth_offset)

// The published functions, by name, from one implementation.
struct Api {
// The pointer type is taken from the public header's declaration, so a changed signature reaches
// the table by itself. The leading :: names the global function, since the member being declared
// has the same name.
#define FIELD(fn) decltype(&::fn) fn = nullptr;
    TOVU_PUBLISHED(FIELD)
#undef FIELD
};

Api static_api() {
    Api a;
#define SET(fn) a.fn = &::fn;
    TOVU_PUBLISHED(SET)
#undef SET
    return a;
}

// Finds each function by its spelled-out name. The cast takes its type from the header and nothing
// checks it against the module, so the header must match what the module was built from. A null
// result is passed on as it is; the test below asserts that there is none.
Api module_api(const koload::Module &m) {
    Api a;
#define SET(fn) a.fn = reinterpret_cast<decltype(&::fn)>(m.lookup(#fn));
    TOVU_PUBLISHED(SET)
#undef SET
    return a;
}

// The comparisons further down mean something only if the two tables differ: were a lookup to give
// back the test program's own function, the library would be compared with itself and would agree.
TEST(KoResults, ModuleFunctionsAreTheModulesOwn) {
    const Api s = static_api(), m = module_api(kotest::loaded_module());
    int count = 0;
#define CHECK(fn)                                                           \
    ++count;                                                                \
    ASSERT_NE(m.fn, nullptr) << #fn;                                        \
    EXPECT_NE(reinterpret_cast<void *>(m.fn), reinterpret_cast<void *>(s.fn)) << #fn;
    // A missing name ends the test at once through ASSERT_NE, while a shared address is only
    // recorded and the remaining names are still checked.
    TOVU_PUBLISHED(CHECK)
#undef CHECK
    EXPECT_EQ(count, 49);
}

using Bytes = std::vector<unsigned char>;

// Writes one call's results as a line of text. Pointers into the blob
// become offsets, so two implementations can be compared.
class Tracer {
public:
    // The blob is placed `shift` bytes into its buffer, so that with an
    // odd shift no multi-byte field lies at an aligned address.
    Tracer(const Api &f, std::ostringstream &out, size_t shift) : f_(f), out_(out), shift_(shift) {}

    // The order matters. The whole-blob calls run even on a blob whose header is refused, the
    // others only after the header check passes, and the writes come last because they point fdt_
    // and base_ at a second copy. The size kept is the blob's own, without the shift.
    void run(const Bytes &original) {
        Bytes blob = placed(original);
        fdt_ = blob.data() + shift_;
        base_ = blob.data() + shift_;
        size_ = original.size();
        whole_blob(original);
        if (f_.fdt_check_header(fdt_) != 0) return;
        // From the root with the counter at 0: the walk ends when the
        // counter goes below 0 (behind the root) or on an error.
        int depth = 0, nodes = 0, node = 0;
        // The limit of 4000 nodes stops a walk that would otherwise go on without end. Where and
        // how deep the walk stopped is written after the loop, so an error code at the end is
        // compared too.
        for (; node >= 0 && depth >= 0 && nodes < 4000; node = f_.fdt_next_node(fdt_, node, &depth), ++nodes) {
            out_ << "node " << node << " depth " << depth << "\n";
            one_node(node);
        }
        out_ << "walk ends " << node << " depth " << depth << "\n";
        searches();
        bad_offsets();
        writes(original);
    }

private:
    // Both are references, so the table and the stream must outlive the Tracer.
    const Api &f_;
    std::ostringstream &out_;
    const size_t shift_;
    // This and base_ hold the same address: this one is handed to the calls, base_ serves the
    // pointer arithmetic in where().
    const void *fdt_ = nullptr;
    const unsigned char *base_ = nullptr;
    size_t size_ = 0;

    // Puts shift_ filler bytes in front of the blob: a 100-byte blob with shift 3 gives 103 bytes,
    // the blob starting at index 3. Callers must add shift_ to data() to reach the blob.
    Bytes placed(const Bytes &blob) const {
        Bytes buf(shift_, 0xa5);
        buf.insert(buf.end(), blob.begin(), blob.end());
        return buf;
    }

    // A pointer 56 bytes into the blob becomes "@56". The address just behind the last byte still
    // counts as inside, and other pointers become the bare word "outside", since their addresses
    // would differ between the implementations.
    std::string where(const void *p) const {
        if (!p) return "null";
        const auto *c = static_cast<const unsigned char *>(p);
        if (c >= base_ && c <= base_ + size_) return "@" + std::to_string(c - base_);
        return "outside";
    }
    // The quotes keep an empty string apart from a null pointer. Only for strings known to end in
    // a zero byte.
    static std::string text(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

    void whole_blob(const Bytes &blob) {
        const uint32_t total = static_cast<uint32_t>(blob.size());
        out_ << "check_header " << f_.fdt_check_header(fdt_) << "\n";
        // The same blob is checked with its real length, with one byte less and with no bytes, to
        // compare how a buffer that is too short is reported.
        out_ << "check_full " << f_.fdt_check_full(fdt_, total) << " " << f_.fdt_check_full(fdt_, total - 1)
             << " " << f_.fdt_check_full(fdt_, 0) << "\n";
        // Covers negative codes, zero and positive ones. The message itself is written, because
        // where() would say no more than "outside" for a string that is not in the blob.
        for (int e = -20; e <= 2; ++e) out_ << "strerror " << e << " " << text(f_.fdt_strerror(e)) << "\n";
        const int n = f_.fdt_num_mem_rsv(fdt_);
        out_ << "num_mem_rsv " << n << "\n";
        // Goes from one below the first index to one past the last: with n = 2 the indexes are -1,
        // 0, 1 and 2. The limit of 64 bounds the output if a damaged blob claims a great many
        // entries.
        for (int i = -1; i <= n && i < 64; ++i) {
            // Preset to 7 so that a call which leaves its outputs unwritten shows up as 7 in the
            // transcript.
            uint64_t a = 7, s = 7;
            const int r = f_.fdt_get_mem_rsv(fdt_, i, &a, &s);
            out_ << "get_mem_rsv " << i << " " << r << " " << a << " " << s << "\n";
        }
        out_ << "max_phandle " << f_.fdt_get_max_phandle(fdt_) << "\n";
        // The buffer has 64 bytes more than the blob, so even the largest size claimed is really
        // there. The comparison afterwards writes 1 only if every byte of the blob arrived, and 0
        // otherwise.
        for (int extra : {0, 64, -1}) {
            Bytes dst(blob.size() + 64 + shift_, 0xee);
            const int r = f_.fdt_move(fdt_, dst.data() + shift_, static_cast<int>(blob.size()) + extra);
            out_ << "move " << extra << " " << r << " "
                 << (std::memcmp(dst.data() + shift_, blob.data(), blob.size()) == 0)
                 << "\n";
        }
        int len = 0;
        // The call has to stand to the left of len in the chain: since C++17 the operands of <<
        // are evaluated left to right, so len is read after the call has set it. The same holds
        // for the other output arguments in this class.
        out_ << "get_string -1 " << where(f_.fdt_get_string(fdt_, -1, &len)) << " " << len << "\n";
        out_ << "get_string 0 " << where(f_.fdt_get_string(fdt_, 0, &len)) << " " << len << "\n";
        out_ << "string 0 " << where(f_.fdt_string(fdt_, 0)) << "\n";
    }

    void one_node(int node) {
        // The -99 marks a length the call did not touch; the other presets of -99 serve the same
        // purpose.
        int len = -99;
        const char *name = f_.fdt_get_name(fdt_, node, &len);
        out_ << " name " << where(name) << " " << len << "\n";
        char path[512];
        // The buffer starts uninitialised, so it is printed only after a call that reported
        // success; otherwise the error code alone is compared.
        const int pr = f_.fdt_get_path(fdt_, node, path, sizeof path);
        out_ << " path " << pr << " " << (pr == 0 ? path : "") << "\n";
        // Two bytes have room for "/" and its terminator, and for no longer path.
        out_ << " short path " << f_.fdt_get_path(fdt_, node, path, 2) << "\n";
        const int depth = f_.fdt_node_depth(fdt_, node);
        const int parent = f_.fdt_parent_offset(fdt_, node);
        int d = -99;
        // Asks for the ancestor at depth 0, then for one deeper than the node itself, the second
        // time with null for the depth result.
        out_ << " depth " << depth << " parent " << parent << " super0 "
             << f_.fdt_supernode_atdepth_offset(fdt_, node, 0, &d) << " " << d << " super-deep "
             << f_.fdt_supernode_atdepth_offset(fdt_, node, depth + 1, nullptr) << "\n";
        const uint32_t ph = f_.fdt_get_phandle(fdt_, node);
        out_ << " phandle " << ph << " by_phandle " << (ph ? f_.fdt_node_offset_by_phandle(fdt_, ph) : 0) << "\n";
        out_ << " cells " << f_.fdt_address_cells(fdt_, node) << " " << f_.fdt_size_cells(fdt_, node) << "\n";
        const int child = f_.fdt_first_subnode(fdt_, node);
        out_ << " first_subnode " << child << " next_subnode " << f_.fdt_next_subnode(fdt_, node) << "\n";
        // The second lookup is given a length one short, so "/cpus" is looked up as "/cpu": the
        // length has to decide, not the terminator.
        if (pr == 0) {
            out_ << " path_offset " << f_.fdt_path_offset(fdt_, path) << " "
                 << f_.fdt_path_offset_namelen(fdt_, path, static_cast<int>(std::strlen(path)) - 1) << "\n";
        }
        // The root has no parent and is left out here. The second lookup drops the name's last
        // character, "cpus" becoming "cpu", but a name of one character keeps its length so that
        // it does not become empty.
        if (name && parent >= 0) {
            out_ << " subnode_offset " << f_.fdt_subnode_offset(fdt_, parent, name) << " "
                 << f_.fdt_subnode_offset_namelen(fdt_, parent, name, len > 1 ? len - 1 : len) << "\n";
        }
        out_ << " compatible simple-bus " << f_.fdt_node_check_compatible(fdt_, node, "simple-bus") << "\n";
        // A result of -1 is the ordinary end of the properties and stops the loop silently. A
        // lower value, such as -11, still enters the body so that it is written out before the
        // break.
        for (int p = f_.fdt_first_property_offset(fdt_, node); p >= 0 || p < -1;
             p = f_.fdt_next_property_offset(fdt_, p)) {
            if (p < 0) {
                out_ << " property walk " << p << "\n";
                break;
            }
            one_property(node, p);
        }
    }

    void one_property(int node, int p) {
        int len = -99, vlen = -99;
        const fdt_property_record *rec = f_.fdt_get_property_by_offset(fdt_, p, &len);
        const char *name = nullptr;
        const void *val = f_.fdt_getprop_by_offset(fdt_, p, &name, &vlen);
        out_ << "  prop " << p << " " << where(rec) << " " << len << " " << where(val) << " " << vlen << " "
             << text(name) << "\n";
        // Everything below needs both: the name is measured with strlen and the value is read as
        // strings.
        if (!name || !val) return;
        const int nl = static_cast<int>(std::strlen(name));
        int l1 = -99, l2 = -99, l3 = -99, l4 = -99;
        // The same property is looked up four ways, each with its own length variable so that no
        // result hides another. The last lookup is one character short, "reg" becoming "re".
        out_ << "   by name " << where(f_.fdt_get_property(fdt_, node, name, &l1)) << " " << l1 << " "
             << where(f_.fdt_get_property_namelen(fdt_, node, name, nl, &l2)) << " " << l2 << " "
             << where(f_.fdt_getprop(fdt_, node, name, &l3)) << " " << l3 << " "
             << where(f_.fdt_getprop_namelen(fdt_, node, name, nl - 1, &l4)) << " " << l4 << "\n";
        const int count = f_.fdt_stringlist_count(fdt_, node, name);
        out_ << "   strings " << count << "\n";
        const char *first = nullptr;
        // A negative count, for a value that is no string list, skips the loop. At most eight
        // strings are tried for each property.
        for (int i = 0; i < count && i < 8; ++i) {
            int sl = -99;
            const char *s = f_.fdt_stringlist_get(fdt_, node, name, i, &sl);
            if (i == 0) first = s;
            out_ << "   string " << i << " " << where(s) << " " << sl << " "
                 << (s ? f_.fdt_stringlist_search(fdt_, node, name, s) : -99) << "\n";
        }
        // Indexes start at 0, so the count itself is the first one past the end: with three
        // strings this asks for index 3. If the count was an error, index 0 is asked for instead.
        int sl = -99;
        out_ << "   string past " << where(f_.fdt_stringlist_get(fdt_, node, name, count < 0 ? 0 : count, &sl))
             << " " << sl << " search-missing " << f_.fdt_stringlist_search(fdt_, node, name, "no such string")
             << "\n";
        // A first string exists only if the value was accepted as a string list, so it may be
        // searched as one here.
        if (first) {
            out_ << "   contains " << f_.fdt_stringlist_contains(static_cast<const char *>(val), vlen, first) << " "
                 << f_.fdt_stringlist_contains(static_cast<const char *>(val), vlen, "no such string") << "\n";
            // Tests the node against a string from its own list, the matching case that the fixed
            // "simple-bus" in one_node() rarely gives.
            if (std::strcmp(name, "compatible") == 0)
                out_ << "   check_compatible " << f_.fdt_node_check_compatible(fdt_, node, first) << "\n";
        }
    }

    void searches() {
        int len = 0;
        // Read as a C string, the value ends at its first zero byte, so this is the first entry of
        // the root's list. It is null if the root has no such property, and the loop then skips
        // it.
        const char *root_compat = static_cast<const char *>(f_.fdt_getprop(fdt_, 0, "compatible", &len));
        for (const char *compat : {root_compat, "simple-bus", "arm,pl011", "no,such-device"}) {
            if (!compat) continue;
            out_ << "by_compatible " << compat;
            int steps = 0;
            // The search starts at -1, before the root, and each offset found is the starting
            // point of the next step. The final negative result is written before the break, so
            // the way the search ends is compared as well.
            for (int o = f_.fdt_node_offset_by_compatible(fdt_, -1, compat); steps < 200;
                 o = f_.fdt_node_offset_by_compatible(fdt_, o, compat), ++steps) {
                out_ << " " << o;
                if (o < 0) break;
            }
            out_ << "\n";
        }
        out_ << "by_prop_value";
        int steps = 0;
        // The length 7 is the six letters of "memory" and the terminator, which is part of the
        // property's value.
        for (int o = f_.fdt_node_offset_by_prop_value(fdt_, -1, "device_type", "memory", 7); steps < 200;
             o = f_.fdt_node_offset_by_prop_value(fdt_, o, "device_type", "memory", 7), ++steps) {
            out_ << " " << o;
            if (o < 0) break;
        }
        out_ << "\n";
        const int aliases = f_.fdt_path_offset(fdt_, "/aliases");
        out_ << "aliases " << aliases << "\n";
        for (int p = f_.fdt_first_property_offset(fdt_, aliases); p >= 0; p = f_.fdt_next_property_offset(fdt_, p)) {
            const char *name = nullptr;
            int l = 0;
            if (!f_.fdt_getprop_by_offset(fdt_, p, &name, &l) || !name) break;
            // The alias is resolved by its full name, by the name less its last character
            // ("serial0" as "serial"), and, if it has a target, as a path without a leading slash.
            const char *target = f_.fdt_get_alias(fdt_, name);
            out_ << " alias " << name << " " << where(target) << " "
                 << where(f_.fdt_get_alias_namelen(fdt_, name, static_cast<int>(std::strlen(name)) - 1)) << " "
                 << (target ? f_.fdt_path_offset(fdt_, name) : -99) << "\n";
        }
        // A blob need not contain these paths. What counts is that both implementations give the
        // same offset or error for empty, doubled, trailing and missing parts.
        for (const char *path : {"", "/", "//", "/nonexistent", "nonexistent-alias", "/cpus/", "/cpus/cpu@0",
                                 "serial0", "serial0/x", "/memory"})
            out_ << "path_offset \"" << path << "\" " << f_.fdt_path_offset(fdt_, path) << "\n";
    }

    void bad_offsets() {
        // Negative offsets, ones not divisible by 4, small multiples of 4, the blob's size and a
        // value near the top of int: adding 4 to 0x7ffffffc already exceeds the largest int.
        const int bad[] = {-1, -4, 1, 2, 3, 4, 8, static_cast<int>(size_), 0x7ffffffc};
        for (int o : bad) {
            int len = -99, d = -99;
            char buf[64];
            out_ << "bad " << o << " " << where(f_.fdt_get_name(fdt_, o, &len)) << " " << len << " "
                 << f_.fdt_first_property_offset(fdt_, o) << " " << f_.fdt_next_property_offset(fdt_, o) << " "
                 << f_.fdt_first_subnode(fdt_, o) << " " << f_.fdt_next_subnode(fdt_, o) << " "
                 << f_.fdt_next_node(fdt_, o, &d) << " " << d << " " << f_.fdt_get_path(fdt_, o, buf, sizeof buf)
                 << " " << f_.fdt_node_depth(fdt_, o) << " " << f_.fdt_parent_offset(fdt_, o) << " "
                 << f_.fdt_address_cells(fdt_, o) << " " << f_.fdt_size_cells(fdt_, o) << " "
                 << f_.fdt_get_phandle(fdt_, o) << " " << f_.fdt_node_check_compatible(fdt_, o, "x") << " "
                 << f_.fdt_stringlist_count(fdt_, o, "compatible") << "\n";
            // Set back before each call, so a length left over from the previous one cannot pass
            // for a result.
            len = -99;
            out_ << "   " << where(f_.fdt_get_property_by_offset(fdt_, o, &len)) << " " << len;
            len = -99;
            out_ << " " << where(f_.fdt_getprop_by_offset(fdt_, o, nullptr, &len)) << " " << len;
            len = -99;
            out_ << " " << where(f_.fdt_getprop(fdt_, o, "compatible", &len)) << " " << len << "\n";
        }
        out_ << "by_phandle 0 " << f_.fdt_node_offset_by_phandle(fdt_, 0) << " max "
             << f_.fdt_node_offset_by_phandle(fdt_, 0xffffffffu) << "\n";
    }

    // In-place writes: every 4- and 8-byte property of the first nodes is
    // rewritten, some properties and one leaf are turned into no-ops; the
    // blob's bytes afterwards go into the transcript.
    void writes(const Bytes &original) {
        // A fresh copy, so the caller's bytes stay as they were for the other implementation's
        // run. fdt_ and base_ must follow it, or where() would measure against the wrong buffer.
        Bytes buf = placed(original);
        void *fdt = buf.data() + shift_;
        fdt_ = fdt;
        base_ = buf.data() + shift_;
        int depth = 0, nodes = 0, leaf = -1;
        for (int node = 0; node >= 0 && depth >= 0 && nodes < 300;
             node = f_.fdt_next_node(fdt, node, &depth), ++nodes) {
            // Ends up as the last childless node visited. The root is excluded, so leaf stays -1
            // in a tree of only a root.
            if (f_.fdt_first_subnode(fdt, node) < 0 && node > 0) leaf = node;
            for (int p = f_.fdt_first_property_offset(fdt, node); p >= 0; p = f_.fdt_next_property_offset(fdt, p)) {
                const char *name = nullptr;
                int len = 0;
                if (!f_.fdt_getprop_by_offset(fdt, p, &name, &len) || !name) break;
                // The product wraps modulo 2^32: offset 8 gives 4055616904. As the multiplier is
                // odd, different offsets give different values.
                const uint32_t v = static_cast<uint32_t>(p) * 2654435761u;
                // The calls run left to right on the same value, so their order decides the final
                // bytes. The partial write puts "ab" at bytes 1 and 2 and so needs a value of at
                // least three bytes; the last call offers three bytes, or fewer if the value is
                // shorter.
                out_ << "w " << p << " u32 " << f_.fdt_setprop_inplace_u32(fdt, node, name, v) << " cell "
                     << f_.fdt_setprop_inplace_cell(fdt, node, name, ~v) << " u64 "
                     << f_.fdt_setprop_inplace_u64(fdt, node, name, (uint64_t{v} << 32) | 0x01020304u)
                     << " partial "
                     << f_.fdt_setprop_inplace_namelen_partial(fdt, node, name, static_cast<int>(std::strlen(name)),
                                                               1, "ab", 2)
                     << " same " << f_.fdt_setprop_inplace(fdt, node, name, "xyz", len < 3 ? len : 3) << "\n";
            }
        }
        out_ << "nop_property " << f_.fdt_nop_property(fdt, 0, "model") << " "
             << f_.fdt_nop_property(fdt, 0, "no-such-property") << "\n";
        // Comes after the walk, which would no longer visit a node turned into no-ops. No node
        // starts at -1, nor at 4, which lies behind the root's opening tag.
        out_ << "nop_node " << f_.fdt_nop_node(fdt, leaf) << " " << f_.fdt_nop_node(fdt, -1) << " "
             << f_.fdt_nop_node(fdt, 4) << "\n";
        out_ << "after writes";
        // Dumps the whole buffer, filler included, so a write in front of the blob shows as
        // something other than 165 (0xa5). Without int{} the bytes would be printed as characters.
        for (unsigned char b : buf) out_ << ' ' << int{b};
        out_ << "\n";
    }
};

// Each call has its own stream and Tracer, so nothing carries over from one implementation's run
// to the other's.
std::string transcript(const Api &f, const Bytes &blob, size_t shift) {
    std::ostringstream out;
    Tracer(f, out, shift).run(blob);
    return out.str();
}

// First line where two transcripts differ, for the failure message.
std::string first_difference(const std::string &a, const std::string &b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(x, la)), hb = static_cast<bool>(std::getline(y, lb));
        if (!ha && !hb) return "none";
        // Comparing ha with hb catches a transcript that ends where the other has an empty line.
        // The lines are cut to 300 characters because the one after the writes holds every byte of
        // the blob.
        if (la != lb || ha != hb)
            return "line " + std::to_string(line) + ":\n  static: " + la.substr(0, 300) + "\n  module: " + lb.substr(0, 300);
    }
}

// A transcript at least min_size long shows the calls did run (a blob
// refused by its header check still gives the whole-blob section).
void expect_same(const Bytes &blob, const std::string &what, size_t min_size = 1000, size_t shift = 0) {
    const std::string s = transcript(static_api(), blob, shift);
    const std::string m = transcript(module_api(kotest::loaded_module()), blob, shift);
    // Compared with == inside EXPECT_TRUE, so a failure prints the first differing line and not
    // two whole transcripts.
    EXPECT_TRUE(s == m) << what << ": first difference at " << first_difference(s, m);
    EXPECT_GT(s.size(), min_size) << what;
}

TEST(KoResults, SameAsStaticLibraryOnEveryCorpusBlob) {
    const std::vector<std::string> names = testblob::corpus_blobs();
    // Without this, an empty corpus would let the test pass with nothing compared.
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) expect_same(testblob::corpus_blob(name), name);
}

// Blob pointers carry no alignment: the same calls on blobs at odd
// addresses (the module is built to make no unaligned multi-byte access).
TEST(KoResults, SameAsStaticLibraryOnUnalignedBlobs) {
    // The buffer itself starts at an aligned address, so these shifts give every nonzero remainder
    // modulo 4.
    for (const char *name : {"vexpress-v2p-ca9.dtb", "bcm2836-rpi-2-b.dtb", "bamboo.dtb"})
        for (size_t shift : {1u, 2u, 3u})
            expect_same(testblob::corpus_blob(name), std::string(name) + " at +" + std::to_string(shift), 1000, shift);
}

// Stores the highest byte first, as the blob's header needs, whatever the host's byte order:
// 0x1234 is written as 00 00 12 34.
void put_be32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

TEST(KoResults, SameAsStaticLibraryOnDamagedBlobs) {
    const Bytes good = testblob::corpus_blob("vexpress-v2p-ca9.dtb");
    // Damage the header fields one at a time (totalsize only downwards:
    // it is the size of the caller's buffer), and cut the blob short.
    for (size_t field = 0; field < 40; field += 4) {
        Bytes b = good;
        if (field == 4) {
            put_be32(&b[4], static_cast<uint32_t>(good.size() - 101));
        } else {
            // Flips one bit in the highest and one in the lowest byte, so the field is sure to
            // change: 0x11 becomes 0x40000015.
            b[field] ^= 0x40;
            b[field + 3] ^= 0x04;
        }
        expect_same(b, "header field " + std::to_string(field), 500);
    }
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The total size is made to agree with the shorter buffer, while the other header fields keep
    // their old values and may point behind the cut.
    put_be32(&cut[4], static_cast<uint32_t>(cut.size()));
    expect_same(cut, "truncated blob", 500);
}

}  // namespace
