// Stack use: runs every published function, the editor, the writer and
// fdt_overlay_apply on a stack of their own that is painted beforehand,
// and takes the distance from the caller's frame to the deepest byte that
// changed as the call's stack use (less what an empty call through the
// same wrapper uses). Inputs: every corpus blob, a sample of its
// nodes and properties, the corpus and sample overlays on labelled
// bases, and a base and an overlay nested far deeper than any real tree.
// Fails when any function needs 2 KiB or more.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/overlay_kit.h"
#include "tovu_fdt.h"

namespace {

using Blob = std::vector<uint8_t>;

// The painted area is 32 times the limit, so a call that exceeds the limit by a wide margin still
// ends inside the array and gets a figure.
constexpr size_t kStack = 64 * 1024;
// The scan treats the first byte that differs from this value as used, so the paint has to be a
// value that stack data seldom leaves in long runs.
constexpr uint8_t kPaint = 0xa5;
// The limit itself already fails: main compares with >=, so 2047 passes and 2048 does not.
constexpr size_t kLimit = 2048;
constexpr int kDeep = 1000;  // nesting of the deep base and overlay

alignas(64) uint8_t g_stack[kStack];
// g_main receives the caller's state at each swapcontext, and g_call is rebuilt for each
// measurement.
ucontext_t g_main, g_call;
// makecontext hands only int arguments to its entry function, so the callable reaches the
// trampoline through this pointer. It refers to an object owned by raw_use's caller and is
// meaningful only while raw_use runs.
const std::function<void()> *g_fn;

uintptr_t g_top;     // an address in the trampoline's frame: the measured calls run below it
size_t g_untouched;  // painted bytes at the stack's low end that the call left alone

// Scans right after the call returns, before the return to the main
// context runs code of its own on this stack.
__attribute__((noinline)) void trampoline() {
    // Being volatile and having its address taken forces the marker into a real stack slot, which
    // gives the measurement its upper end.
    volatile char marker = 0;
    g_top = reinterpret_cast<uintptr_t>(&marker);
    (*g_fn)();
    // The stack grows downwards, so the call's deepest byte is the first changed one seen from the
    // low end of the array. The scan stops there and does not care about untouched gaps higher up.
    size_t i = 0;
    while (i < kStack && g_stack[i] == kPaint) ++i;
    g_untouched = i;
}

// Returns the bytes between the trampoline's marker and the deepest changed byte. With the marker
// at offset 65400 of g_stack and 64900 bytes left untouched, the result is 500. The wrapper's own
// frames are still included; measure takes them off.
size_t raw_use(const std::function<void()> &fn) {
    // Each run needs fresh paint, or the traces of an earlier, deeper call would be counted for
    // this one.
    memset(g_stack, kPaint, kStack);
    // makecontext only modifies a context that getcontext has filled in, so this has to come
    // first.
    getcontext(&g_call);
    g_call.uc_stack.ss_sp = g_stack;
    g_call.uc_stack.ss_size = kStack;
    // When the trampoline returns, control continues in g_main, that is, just after the
    // swapcontext below. Without a link the thread would end there.
    g_call.uc_link = &g_main;
    makecontext(&g_call, trampoline, 0);
    g_fn = &fn;
    // Saves this point in g_main and runs the trampoline to its end, so g_top and g_untouched are
    // set once this returns.
    swapcontext(&g_main, &g_call);
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(g_stack + g_untouched);
    // Both values are unsigned, so a plain subtraction would wrap to a huge figure if the marker
    // were not above the lowest byte.
    return g_top > lowest ? g_top - lowest : 0;
}

// Stays zero until main has measured the empty call, which is why main uses raw_use for that and
// not measure.
size_t g_baseline = 0;
// Keeps one maximum per label. Calls on different blobs, nodes and properties share a label and so
// compete for the same entry.
std::map<std::string, size_t> g_worst;

// Records the call's use under its label if it beats what is there. With a baseline of 200, a raw
// figure of 700 is stored as 500, and a later raw 650 leaves that entry alone.
void measure(const std::string &name, const std::function<void()> &fn) {
    size_t used = raw_use(fn);
    // A call that uses less than the wrapper's empty call counts as zero instead of wrapping.
    used = used > g_baseline ? used - g_baseline : 0;
    // A label not seen before is inserted with zero here, so a function with no measurable use
    // still gets a row in the report.
    size_t &w = g_worst[name];
    if (used > w) w = used;
}

// Results land here so the calls are not optimised away.
volatile uintptr_t g_sink;
// The volatile read and write make each result observable. The sum may wrap, which is harmless for
// an unsigned type.
void sink(uintptr_t v) { g_sink = g_sink + v; }

// Scratch buffers live outside the measured stack.
Blob g_scratch(1 << 20);
// Large enough for the longest path in deep_base: 1000 times "/n" is 2000 characters plus the
// terminator.
char g_path[8192];

std::vector<Blob> load(const char *suffix);

// A base whose tree is a chain of kDeep nodes, each with a phandle.
Blob deep_base() {
    // One level of the chain takes 52 bytes of structure: 8 to open the node, 16 and 24 for its
    // two properties and 4 to close it. The whole chain is about 52 KB, well inside this buffer.
    Blob buf(1 << 20);
    void *f = buf.data();
    fdt_create(f, static_cast<uint32_t>(buf.size()));
    // The writer is sequential, so the reservation list has to be closed, here without entries,
    // before the first node is opened.
    fdt_finish_reservemap(f);
    fdt_begin_node(f, "");
    for (int i = 0; i < kDeep; ++i) {
        uint8_t ph[4];
        // The phandles run from 1 to 1000, all different, and leave out 0, which is not a valid
        // phandle.
        fuzz::be32_into(ph, static_cast<uint32_t>(i + 1));
        fdt_begin_node(f, "n");
        fdt_property(f, "phandle", ph, 4);
        // The length of 11 covers two strings with their terminators (5 + 6), so the string list
        // functions have more than one entry to step over.
        fdt_property(f, "compatible", "deep\0chain", 11);
    }
    // The <= closes one node more than the loop above opened, because the root is open as well.
    for (int i = 0; i <= kDeep; ++i) fdt_end_node(f);
    fdt_finish(f);
    // Offset 4 of the header holds the total size in big-endian form. The vector is cut to it
    // because read_side passes blob.size() on as the size of the blob.
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

// An overlay whose one fragment carries a chain of kDeep nodes, each
// citing its own phandle through a mirrored chain of local fixups, with
// a symbol for the deepest node.
Blob deep_overlay() {
    Blob buf(1 << 20);
    void *f = buf.data();
    fdt_create(f, static_cast<uint32_t>(buf.size()));
    fdt_finish_reservemap(f);
    fdt_begin_node(f, "");
    fdt_begin_node(f, "fragment@0");
    // The value is the slash and its terminator. Targeting the root by path lets the fragment
    // apply to a base that has no labels.
    fdt_property(f, "target-path", "/", 2);
    fdt_begin_node(f, "__overlay__");
    for (int i = 0; i < kDeep; ++i) {
        uint8_t ph[4];
        // These are the same numbers that deep_base uses, so on that base the overlay's phandles
        // clash unless they are shifted during application.
        fuzz::be32_into(ph, static_cast<uint32_t>(i + 1));
        fdt_begin_node(f, "d");
        fdt_property(f, "phandle", ph, 4);
        // The same four bytes as the phandle make this property a reference to its own node, and
        // the local fixups further down mark it as one.
        fdt_property(f, "self", ph, 4);
    }
    // Closes the chain only. The two calls after it close "__overlay__" and "fragment@0", and the
    // root stays open for the fixups and symbols.
    for (int i = 0; i < kDeep; ++i) fdt_end_node(f);
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_begin_node(f, "__local_fixups__");
    fdt_begin_node(f, "fragment@0");
    fdt_begin_node(f, "__overlay__");
    for (int i = 0; i < kDeep; ++i) {
        // A local fixup lists byte offsets into the property of the same name, and offset 0 is the
        // single cell of "self".
        uint8_t zero[4] = {0, 0, 0, 0};
        fdt_begin_node(f, "d");
        fdt_property(f, "self", zero, 4);
    }
    // The three extra levels are "__overlay__", "fragment@0" and "__local_fixups__", so 1003 nodes
    // are closed and the root stays open.
    for (int i = 0; i < kDeep + 3; ++i) fdt_end_node(f);
    fdt_begin_node(f, "__symbols__");
    // The path grows to 23 + 2 * 1000 = 2023 characters and is stored with its terminator as 2024
    // bytes.
    std::string deepest = "/fragment@0/__overlay__";
    for (int i = 0; i < kDeep; ++i) deepest += "/d";
    fdt_property(f, "deepest", deepest.c_str(), static_cast<int>(deepest.size() + 1));
    fdt_end_node(f);
    fdt_end_node(f);
    fdt_finish(f);
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

// Up to 64 nodes of the blob, evenly spread, and its deepest node.
std::vector<int> sample_nodes(const void *fdt) {
    std::vector<int> all;
    // Starting at -1 lets the first node visited become the deepest so far, and equal depths keep
    // the earlier node. If the walk finds nothing, offset 0 is returned as the only sample.
    int depth = 0, deepest = 0, deepest_depth = -1;
    for (int n = fdt_next_node(fdt, -1, &depth); n >= 0; n = fdt_next_node(fdt, n, &depth)) {
        all.push_back(n);
        if (depth > deepest_depth) deepest_depth = depth, deepest = n;
    }
    std::vector<int> out;
    // The step always exceeds a 64th of the count, which bounds the picks at 64. For the 1001
    // nodes of deep_base it is 1001 / 64 + 1 = 16, which gives 63 picks.
    size_t step = all.size() / 64 + 1;
    for (size_t i = 0; i < all.size(); i += step) out.push_back(all[i]);
    // Appended last, out of tree order and possibly a second time. write_side depends on this when
    // it walks the list backwards.
    out.push_back(deepest);
    return out;
}

// Only what runs inside a lambda is measured; the calls between them find arguments on the
// ordinary stack. Error results are as welcome as successes, since they go to the sink unchecked.
void read_side(const Blob &blob) {
    const void *fdt = blob.data();
    const int size = static_cast<int>(blob.size());
    measure("fdt_check_header", [&] { sink(static_cast<uintptr_t>(fdt_check_header(fdt))); });
    measure("fdt_check_full", [&] { sink(static_cast<uintptr_t>(fdt_check_full(fdt, static_cast<uint32_t>(size)))); });
    measure("fdt_move", [&] { sink(static_cast<uintptr_t>(fdt_move(fdt, g_scratch.data(), static_cast<int>(g_scratch.size())))); });
    measure("fdt_num_mem_rsv", [&] { sink(static_cast<uintptr_t>(fdt_num_mem_rsv(fdt))); });
    measure("fdt_get_mem_rsv", [&] {
        uint64_t a, z;
        sink(static_cast<uintptr_t>(fdt_get_mem_rsv(fdt, 0, &a, &z)));
    });
    measure("fdt_get_max_phandle", [&] { sink(fdt_get_max_phandle(fdt)); });
    measure("fdt_get_alias", [&] { sink(reinterpret_cast<uintptr_t>(fdt_get_alias(fdt, "serial0"))); });
    // The length stops before the "x", so the lookup has to go by the given length and not by a
    // terminator.
    measure("fdt_get_alias_namelen", [&] { sink(reinterpret_cast<uintptr_t>(fdt_get_alias_namelen(fdt, "serial0x", 7))); });
    measure("fdt_node_offset_by_compatible", [&] {
        sink(static_cast<uintptr_t>(fdt_node_offset_by_compatible(fdt, -1, "no-such,device")));
    });
    measure("fdt_node_offset_by_prop_value", [&] {
        sink(static_cast<uintptr_t>(fdt_node_offset_by_prop_value(fdt, -1, "status", "okay", 5)));
    });
    // Covers one value beyond the last error code, the codes themselves, zero and a positive
    // number.
    for (int e = -FDT_ERR_MAX - 1; e <= 1; ++e)
        measure("fdt_strerror", [&] { sink(reinterpret_cast<uintptr_t>(fdt_strerror(e))); });

    for (int node : sample_nodes(fdt)) {
        int depth = 0, len = 0;
        measure("fdt_next_node", [&] { sink(static_cast<uintptr_t>(fdt_next_node(fdt, node, &depth))); });
        measure("fdt_first_subnode", [&] { sink(static_cast<uintptr_t>(fdt_first_subnode(fdt, node))); });
        measure("fdt_next_subnode", [&] { sink(static_cast<uintptr_t>(fdt_next_subnode(fdt, node))); });
        const char *name = fdt_get_name(fdt, node, &len);
        measure("fdt_get_name", [&] { sink(reinterpret_cast<uintptr_t>(fdt_get_name(fdt, node, &len))); });
        int parent = fdt_parent_offset(fdt, node);
        // The root has no parent, so the two lookups by name are left out for it.
        if (name && parent >= 0) {
            std::string n(name, static_cast<size_t>(len));
            measure("fdt_subnode_offset", [&] { sink(static_cast<uintptr_t>(fdt_subnode_offset(fdt, parent, n.c_str()))); });
            measure("fdt_subnode_offset_namelen", [&] {
                sink(static_cast<uintptr_t>(fdt_subnode_offset_namelen(fdt, parent, n.data(), static_cast<int>(n.size()))));
            });
        }
        measure("fdt_get_path", [&] { sink(static_cast<uintptr_t>(fdt_get_path(fdt, node, g_path, sizeof g_path))); });
        // The path is the one that the measured call above has just written, so the path lookups
        // have to come after it.
        std::string path = g_path;
        measure("fdt_path_offset", [&] { sink(static_cast<uintptr_t>(fdt_path_offset(fdt, path.c_str()))); });
        measure("fdt_path_offset_namelen", [&] {
            sink(static_cast<uintptr_t>(fdt_path_offset_namelen(fdt, path.data(), static_cast<int>(path.size()))));
        });
        measure("fdt_get_phandle", [&] { sink(fdt_get_phandle(fdt, node)); });
        uint32_t ph = fdt_get_phandle(fdt, node);
        // A node without a phandle reports 0, and 1 takes its place so that the lookup searches
        // for a valid number.
        measure("fdt_node_offset_by_phandle", [&] { sink(static_cast<uintptr_t>(fdt_node_offset_by_phandle(fdt, ph ? ph : 1))); });
        measure("fdt_supernode_atdepth_offset", [&] {
            sink(static_cast<uintptr_t>(fdt_supernode_atdepth_offset(fdt, node, 1, &depth)));
        });
        measure("fdt_node_depth", [&] { sink(static_cast<uintptr_t>(fdt_node_depth(fdt, node))); });
        measure("fdt_parent_offset", [&] { sink(static_cast<uintptr_t>(fdt_parent_offset(fdt, node))); });
        measure("fdt_address_cells", [&] { sink(static_cast<uintptr_t>(fdt_address_cells(fdt, node))); });
        measure("fdt_size_cells", [&] { sink(static_cast<uintptr_t>(fdt_size_cells(fdt, node))); });
        measure("fdt_stringlist_count", [&] { sink(static_cast<uintptr_t>(fdt_stringlist_count(fdt, node, "compatible"))); });
        measure("fdt_stringlist_search", [&] {
            sink(static_cast<uintptr_t>(fdt_stringlist_search(fdt, node, "compatible", "no-such")));
        });
        measure("fdt_stringlist_get", [&] {
            sink(reinterpret_cast<uintptr_t>(fdt_stringlist_get(fdt, node, "compatible", 0, &len)));
        });
        measure("fdt_node_check_compatible", [&] {
            sink(static_cast<uintptr_t>(fdt_node_check_compatible(fdt, node, "no-such")));
        });
        measure("fdt_node_offset_by_compatible", [&] {
            sink(static_cast<uintptr_t>(fdt_node_offset_by_compatible(fdt, node, "no-such")));
        });
        measure("fdt_first_property_offset", [&] { sink(static_cast<uintptr_t>(fdt_first_property_offset(fdt, node))); });
        for (int p = fdt_first_property_offset(fdt, node); p >= 0; p = fdt_next_property_offset(fdt, p)) {
            const char *pname = nullptr;
            const void *v = fdt_getprop_by_offset(fdt, p, &pname, &len);
            if (!v || !pname) continue;
            std::string pn = pname;
            // The measured calls below overwrite len through the captured reference, so the length
            // that belongs to v is kept apart.
            int vlen = len;
            measure("fdt_next_property_offset", [&] { sink(static_cast<uintptr_t>(fdt_next_property_offset(fdt, p))); });
            measure("fdt_get_property_by_offset", [&] { sink(reinterpret_cast<uintptr_t>(fdt_get_property_by_offset(fdt, p, &len))); });
            measure("fdt_getprop_by_offset", [&] { sink(reinterpret_cast<uintptr_t>(fdt_getprop_by_offset(fdt, p, &pname, &len))); });
            measure("fdt_get_property", [&] { sink(reinterpret_cast<uintptr_t>(fdt_get_property(fdt, node, pn.c_str(), &len))); });
            measure("fdt_get_property_namelen", [&] {
                sink(reinterpret_cast<uintptr_t>(fdt_get_property_namelen(fdt, node, pn.data(), static_cast<int>(pn.size()), &len)));
            });
            measure("fdt_getprop", [&] { sink(reinterpret_cast<uintptr_t>(fdt_getprop(fdt, node, pn.c_str(), &len))); });
            measure("fdt_getprop_namelen", [&] {
                sink(reinterpret_cast<uintptr_t>(fdt_getprop_namelen(fdt, node, pn.data(), static_cast<int>(pn.size()), &len)));
            });
            // Two calls run one after the other here, so the figure is the deeper of the two and
            // not their sum. The record exists, because the same offset has just given a value.
            measure("fdt_get_string", [&] {
                const fdt_property_record *r = fdt_get_property_by_offset(fdt, p, &len);
                sink(reinterpret_cast<uintptr_t>(fdt_get_string(fdt, static_cast<int>(fdt_load_be32(&r->nameoff)), &len)));
            });
            measure("fdt_string", [&] { sink(reinterpret_cast<uintptr_t>(fdt_string(fdt, 0))); });
            measure("fdt_stringlist_contains", [&] {
                sink(static_cast<uintptr_t>(fdt_stringlist_contains(static_cast<const char *>(v), vlen, "no-such")));
            });
            measure("fdt_node_offset_by_prop_value", [&] {
                sink(static_cast<uintptr_t>(fdt_node_offset_by_prop_value(fdt, node, pn.c_str(), v, vlen)));
            });
        }
    }
}

// The in-place writes, the editor and the writer, on copies.
void write_side(const Blob &blob) {
    // The NOP writes below destroy parts of the tree, and main still needs the original blob for
    // the overlays.
    Blob copy = blob;
    void *fdt = copy.data();
    // One sample serves both loops, because in-place writes and NOPs leave the offsets of the
    // other nodes where they are.
    std::vector<int> nodes = sample_nodes(fdt);
    for (int node : nodes) {
        int len = 0;
        int p = fdt_first_property_offset(fdt, node);
        const char *pname = nullptr;
        const void *v = p >= 0 ? fdt_getprop_by_offset(fdt, p, &pname, &len) : nullptr;
        if (!v || !pname) continue;
        std::string pn = pname;
        // Copied out so that the source of the write does not overlap its destination. Writing the
        // same bytes back also leaves the tree as it was for the next sample.
        Blob value(static_cast<const uint8_t *>(v), static_cast<const uint8_t *>(v) + len);
        measure("fdt_setprop_inplace", [&] { sink(static_cast<uintptr_t>(fdt_setprop_inplace(fdt, node, pn.c_str(), value.data(), len))); });
        measure("fdt_setprop_inplace_namelen_partial", [&] {
            sink(static_cast<uintptr_t>(fdt_setprop_inplace_namelen_partial(fdt, node, pn.data(), static_cast<int>(pn.size()), 0, value.data(), len)));
        });
        // An in-place write cannot change a property's length, so the fixed-width forms suit only
        // properties of 4 or 8 bytes. A refusal is measured like a success.
        measure("fdt_setprop_inplace_u32", [&] { sink(static_cast<uintptr_t>(fdt_setprop_inplace_u32(fdt, node, pn.c_str(), 1))); });
        measure("fdt_setprop_inplace_cell", [&] { sink(static_cast<uintptr_t>(fdt_setprop_inplace_cell(fdt, node, pn.c_str(), 1))); });
        measure("fdt_setprop_inplace_u64", [&] { sink(static_cast<uintptr_t>(fdt_setprop_inplace_u64(fdt, node, pn.c_str(), 1))); });
    }
    // A node lies after its ancestors, so going backwards erases descendants first and the
    // ancestors are still there to be measured. The deepest node comes first and has no children,
    // so erasing it takes no other sample with it.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        int node = *it;
        measure("fdt_nop_property", [&] { sink(static_cast<uintptr_t>(fdt_nop_property(fdt, node, "compatible"))); });
        measure("fdt_nop_node", [&] { sink(static_cast<uintptr_t>(fdt_nop_node(fdt, node))); });
    }

    // The editor on the blob opened with room.
    Blob buf(blob.size() + 65536);
    void *e = buf.data();
    measure("fdt_open_into (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_open_into(blob.data(), e, static_cast<int>(buf.size())))); });
    for (size_t i = 0;; ++i) {
        std::vector<int> now = sample_nodes(e);  // every edit moves nodes
        // Each round may add a node, but a sample never has more than 65 entries, so the loop ends
        // after at most 65 rounds.
        if (i >= now.size()) break;
        int node = now[i];
        // The order matters: this creates the property, the append extends it to 11 bytes, and the
        // last call of the round deletes it. The edits fall at or behind the node's start, so its
        // offset holds for the whole round.
        measure("fdt_setprop (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_setprop(e, node, "stack-test", "value", 6))); });
        measure("fdt_appendprop (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_appendprop(e, node, "stack-test", "more", 5))); });
        measure("fdt_add_subnode (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_add_subnode(e, node, "stack-child"))); });
        measure("fdt_set_name (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_set_name(e, node, "renamed"))); });
        measure("fdt_delprop (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_delprop(e, node, "stack-test"))); });
    }
    measure("fdt_add_mem_rsv (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_add_mem_rsv(e, 1, 2))); });
    // Entry 0 is there to delete because the line above has added a reservation.
    measure("fdt_del_mem_rsv (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_del_mem_rsv(e, 0))); });
    measure("fdt_del_node (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_del_node(e, fdt_first_subnode(e, 0)))); });
    // Packing comes last, since it gives up the spare room that the edits need.
    measure("fdt_pack (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_pack(e))); });

    // The writer, rebuilding a small tree.
    Blob w(8192), w2(16384);
    void *b = w.data();
    // The writer accepts its calls only in sequence: create, reservations, end of reservations,
    // nodes and properties, finish. Each line below relies on the state left by the one before.
    measure("fdt_create (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_create(b, static_cast<uint32_t>(w.size())))); });
    measure("fdt_add_reservemap_entry (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_add_reservemap_entry(b, 1, 2))); });
    measure("fdt_finish_reservemap (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_finish_reservemap(b))); });
    measure("fdt_begin_node (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_begin_node(b, ""))); });
    measure("fdt_property (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_property(b, "compatible", "x", 2))); });
    measure("fdt_resize (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_resize(b, w2.data(), static_cast<uint32_t>(w2.size())))); });
    // The half-written tree now lives in w2, so the remaining calls have to use the new address.
    b = w2.data();
    measure("fdt_end_node (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_end_node(b))); });
    measure("fdt_finish (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_finish(b))); });
    measure("fdt_create_empty_tree (unpublished)", [&] { sink(static_cast<uintptr_t>(fdt_create_empty_tree(w.data(), 4096))); });
}

// fdt_overlay_apply of ov onto a copy of base opened with room; its result.
int overlay_on(const Blob &base, const Blob &ov, const char *what) {
    // Both blobs are copied because the application writes to both. The room for growth scales
    // with the overlay and adds a fixed 64 KiB for small ones.
    Blob b(base.size() + ov.size() * 4 + 65536), o = ov;
    if (fdt_open_into(base.data(), b.data(), static_cast<int>(b.size())) != 0) return -FDT_ERR_INTERNAL;
    int err = 0;
    measure(what, [&] { err = fdt_overlay_apply(b.data(), o.data()); });
    return err;
}

std::vector<Blob> load(const char *suffix) {
    std::vector<Blob> out;
    // Bases and overlays share one list: a name that has no file with the wanted suffix is simply
    // passed over.
    std::vector<std::string> names = {"am572x-idk", "bamboo", "bcm2711-rpi-4-b", "bcm2836-rpi-2-b",
                                      "imx6q-sabrelite", "imx8mm-venice-gw72xx-0x", "omap4-panda-es",
                                      "rk3399-rockpro64", "salvator-panel-aa104xd12", "sun8i-h3-orangepi-pc",
                                      "vexpress-v2p-ca9", "xenvm-4.2", "zynqmp-zcu102-rev1.0"};
    for (const std::string &n : names) {
        FILE *f = fopen((std::string(TOVU_CORPUS_DIR) + "/" + n + suffix).c_str(), "rb");
        if (!f) continue;
        Blob b;
        uint8_t chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + got);
        fclose(f);
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    // SIZE_MAX makes the row test below true for each row, so nothing is held back.
    const size_t shown = argc > 1 && strcmp(argv[1], "--all") == 0 ? SIZE_MAX : 12;
    // The empty call's use, once the first call's one-time work is done.
    raw_use([] {});
    g_baseline = raw_use([] {});
    if (getenv("STACK_TEST_TRACE")) printf("baseline %zu\n", g_baseline);
    std::vector<Blob> bases = load(".dtb"), overlays = load(".dtbo");
    // Guarantees at least one overlay even when the corpus has none.
    overlays.push_back(fuzz::sample_overlay());
    if (bases.empty()) {
        fprintf(stderr, "no corpus blobs in %s\n", TOVU_CORPUS_DIR);
        return 1;
    }
    Blob deep = deep_base();
    for (const Blob &b : bases) read_side(b), write_side(b);
    read_side(deep);
    write_side(deep);

    // The list starts with three set labels and gains those that the overlays' fixups cite, so
    // overlays that refer to labels can resolve them on the labelled copies.
    std::vector<std::string> labels = {"l0", "l1", "backlight"};
    for (const Blob &o : overlays)
        for (const std::string &l : fuzz::fixup_labels(o)) labels.push_back(l);
    int applied = 0;
    for (const Blob &b : bases) {
        Blob labelled = fuzz::with_symbols(b, labels);
        for (const Blob &o : overlays) {
            // An overlay that does not fit its base is no failure of the test; the error path is
            // measured and only the successes are counted. An empty labelled blob is skipped.
            applied += overlay_on(b, o, "fdt_overlay_apply") == 0;
            if (!labelled.empty()) applied += overlay_on(labelled, o, "fdt_overlay_apply") == 0;
        }
    }
    Blob deep_ov = deep_overlay();
    // bases[0] exists because an empty list has already ended the program. Both deep runs share a
    // label, so the report shows the worse one.
    int deep_err = overlay_on(bases[0], deep_ov, "fdt_overlay_apply, overlay nested 1000 deep");
    int deep_err2 = overlay_on(deep, deep_ov, "fdt_overlay_apply, overlay nested 1000 deep");

    std::vector<std::pair<size_t, std::string>> rows;
    for (const auto &[name, used] : g_worst) rows.emplace_back(used, name);
    // With the use first in each pair, sorting through reverse iterators puts the largest use on
    // top.
    std::sort(rows.rbegin(), rows.rend());
    printf("stack use in bytes (painted stack, less %zu for the wrapper of an empty call), worst first:\n", g_baseline);
    bool over = false;
    size_t row = 0;
    for (const auto &[used, name] : rows) {
        // Rows at or over the limit are printed even past the usual twelve, so each offender is
        // named.
        if (row++ < shown || used >= kLimit) printf("  %5zu  %s\n", used, name.c_str());
        if (used >= kLimit) over = true;
    }
    if (row > shown) printf("  ... %zu more below (--all lists them)\n", row - shown);
    printf("overlays applied successfully: %d; deep overlay results: %d, %d\n", applied, deep_err, deep_err2);
    // A refused overlay would return early and leave a small, meaningless figure, so both deep
    // runs have to succeed for the result to count.
    if (deep_err || deep_err2) {
        fprintf(stderr, "the deep overlay did not apply\n");
        return 1;
    }
    if (over) {
        fprintf(stderr, "a function needs %zu bytes of stack or more\n", kLimit);
        return 1;
    }
    return 0;
}
