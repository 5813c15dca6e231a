// Concurrency under ThreadSanitizer: reader threads run every kind of
// read-only query on one shared blob while editor threads open, edit,
// pack, build and overlay blobs of their own. The library keeps no state,
// so ThreadSanitizer must report nothing, and every reader must get the
// answers a single thread got before the threads started.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/overlay_kit.h"
#include "tovu_fdt.h"

namespace {

using Blob = std::vector<uint8_t>;

constexpr int kReaders = 6;
constexpr int kEditors = 4;
constexpr int kRounds = 2;

// Returns the contents of the files in dir whose names end in suffix, in name order. A directory
// that cannot be opened gives an empty list, and a file that cannot be opened is left out.
std::vector<Blob> load(const char *dir, const char *suffix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            size_t k = strlen(suffix);
            // The end of the name is compared, so ".dtb" does not pick up "x.dtbo"; a name that is
            // nothing but the suffix is passed over.
            if (n.size() > k && n.compare(n.size() - k, k, suffix) == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order. Sorting keeps the index-based choice of editor inputs in main the
    // same from run to run.
    std::sort(names.begin(), names.end());
    std::vector<Blob> out;
    for (const std::string &n : names) {
        FILE *f = fopen((std::string(dir) + "/" + n).c_str(), "rb");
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

// The xor comes before the multiplication, so the result depends on the order of the values as
// well as on the values themselves.
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// Every read-only family once per node, folded into one number.
uint64_t read_everything(const void *fdt, uint32_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    // Return codes are folded in as they are, errors included, so a query that starts to fail
    // changes the sum as much as a wrong offset does.
    h = mix(h, static_cast<uint32_t>(fdt_check_full(fdt, size)));
    h = mix(h, fdt_get_max_phandle(fdt));
    h = mix(h, static_cast<uint32_t>(fdt_num_mem_rsv(fdt)));
    char path[1024];
    int depth = 0;
    for (int node = fdt_next_node(fdt, -1, &depth); node >= 0; node = fdt_next_node(fdt, node, &depth)) {
        h = mix(h, static_cast<uint32_t>(node));
        // Goes from offset to path and back to an offset. A path that does not fit the buffer is
        // skipped, which happens alike in each run over the same blob.
        if (fdt_get_path(fdt, node, path, sizeof path) == 0) h = mix(h, static_cast<uint32_t>(fdt_path_offset(fdt, path)));
        h = mix(h, static_cast<uint32_t>(fdt_parent_offset(fdt, node)));
        h = mix(h, static_cast<uint32_t>(fdt_node_depth(fdt, node)));
        h = mix(h, static_cast<uint32_t>(fdt_address_cells(fdt, node)));
        h = mix(h, static_cast<uint32_t>(fdt_size_cells(fdt, node)));
        uint32_t ph = fdt_get_phandle(fdt, node);
        // 0 means that the node has no phandle, so there is nothing to look up.
        if (ph) h = mix(h, static_cast<uint32_t>(fdt_node_offset_by_phandle(fdt, ph)));
        h = mix(h, static_cast<uint32_t>(fdt_stringlist_count(fdt, node, "compatible")));
        int len = 0;
        if (const char *c = fdt_stringlist_get(fdt, node, "compatible", 0, &len)) {
            // The search from -1 includes the root, so it finds the first node in the blob with
            // this string, which need not be the current one.
            h = mix(h, static_cast<uint32_t>(fdt_node_offset_by_compatible(fdt, -1, c)));
            h = mix(h, static_cast<uint32_t>(fdt_node_check_compatible(fdt, node, c)));
        }
        for (int p = fdt_first_property_offset(fdt, node); p >= 0; p = fdt_next_property_offset(fdt, p)) {
            const char *name = nullptr;
            const void *v = fdt_getprop_by_offset(fdt, p, &name, &len);
            if (!v || !name) continue;
            h = mix(h, static_cast<uint32_t>(len));
            const void *again = fdt_getprop(fdt, node, name, &len);
            // The value's distance from the start of the blob goes in, not its address, so the sum
            // does not depend on where the blob lies in memory.
            h = mix(h, static_cast<uint64_t>(static_cast<const uint8_t *>(again) - static_cast<const uint8_t *>(fdt)));
        }
        for (int c = fdt_first_subnode(fdt, node); c >= 0; c = fdt_next_subnode(fdt, c)) {
            const char *name = fdt_get_name(fdt, c, &len);
            if (name) h = mix(h, static_cast<uint32_t>(fdt_subnode_offset_namelen(fdt, node, name, len)));
        }
    }
    if (const char *a = fdt_get_alias(fdt, "serial0")) h = mix(h, strlen(a));
    return h;
}

// One editor's work on blobs of its own; false when a step failed that
// cannot fail on these inputs.
bool edit_own(const Blob &base, const Blob &overlay, int seed) {
    // The spare 65536 bytes hold what the edits below add; the library works inside this buffer
    // and cannot enlarge it.
    Blob buf(base.size() + 65536);
    void *fdt = buf.data();
    // Copies base into the private buffer. Several editors may hold the same base at once, so it
    // must only be read.
    if (fdt_open_into(base.data(), fdt, static_cast<int>(buf.size())) != 0) return false;
    char name[32];
    for (int i = 0; i < 32; ++i) {
        snprintf(name, sizeof name, "t%d-n%d", seed, i);
        int node = fdt_add_subnode(fdt, 0, name);
        if (node < 0) return false;
        if (fdt_setprop(fdt, node, "value", name, static_cast<int>(strlen(name) + 1)) != 0) return false;
        // The two bytes are "+" and its NUL, so the value becomes a list of two strings, such as
        // "t0-n0" and "+".
        if (fdt_appendprop(fdt, node, "value", "+", 2) != 0) return false;
        (void)fdt_setprop_inplace_u32(fdt, 0, "#address-cells", 2);  // in place, where the root has one
        // Deletes nodes 0, 3, 6 and so on up to 30: 11 of the 32 go and 21 stay, so packing has
        // both removed and surviving nodes to deal with.
        if (i % 3 == 0 && fdt_del_node(fdt, node) != 0) return false;
    }
    // Adding first guarantees that entry 0 exists, so the deletion also works on a base without
    // reservations. If there were some, the entry deleted need not be the one added.
    if (fdt_add_mem_rsv(fdt, 0x1000, 0x1000) != 0 || fdt_del_mem_rsv(fdt, 0) != 0) return false;
    if (fdt_pack(fdt) != 0 || fdt_check_full(fdt, static_cast<uint32_t>(buf.size())) != 0) return false;

    // An overlay on a copy of its own.
    Blob b2(base.size() + 65536), ov = overlay;
    // Applying an overlay writes to both blobs, hence the copy of each. The result is ignored
    // because a base may lack the labels that the overlay refers to; the calls are made for their
    // memory accesses.
    if (fdt_open_into(base.data(), b2.data(), static_cast<int>(b2.size())) != 0) return false;
    (void)fdt_overlay_apply(b2.data(), ov.data());

    // A small blob built front to back, then resized.
    Blob w(4096), w2(8192);
    // The order is fixed: the reservation list is closed before the first node, and the root is
    // still open when fdt_resize moves the unfinished blob to w2. From then on the calls must use
    // w2.
    if (fdt_create(w.data(), static_cast<uint32_t>(w.size())) != 0 || fdt_finish_reservemap(w.data()) != 0 ||
        fdt_begin_node(w.data(), "") != 0 || fdt_property(w.data(), "seed", &seed, sizeof seed) != 0 ||
        fdt_resize(w.data(), w2.data(), static_cast<uint32_t>(w2.size())) != 0 || fdt_end_node(w2.data()) != 0 ||
        fdt_finish(w2.data()) != 0)
        return false;
    return fdt_check_full(w2.data(), static_cast<uint32_t>(w2.size())) == 0;
}

}  // namespace

int main() {
    std::vector<Blob> corpus = load(TOVU_CORPUS_DIR, ".dtb");
    std::vector<Blob> overlays = load(TOVU_CORPUS_DIR, ".dtbo");
    // Also ensures that the list is not empty, since the editors take an index modulo its size.
    overlays.push_back(fuzz::sample_overlay());
    // An empty corpus has no largest blob to share and would make the editors' modulo divide by
    // zero.
    if (corpus.empty()) {
        fprintf(stderr, "no corpus blobs in %s\n", TOVU_CORPUS_DIR);
        return 1;
    }
    // The shared blob: the largest of the corpus, read by every reader.
    const Blob &shared = *std::max_element(corpus.begin(), corpus.end(),
                                           [](const Blob &a, const Blob &b) { return a.size() < b.size(); });
    // Computed before any thread exists, so it is the single-threaded answer that the readers
    // compare with.
    const uint64_t expected = read_everything(shared.data(), static_cast<uint32_t>(shared.size()));

    // Atomic because readers and editors both increment it without a lock.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                if (read_everything(shared.data(), static_cast<uint32_t>(shared.size())) != expected) ++failures;
        });
    // e is captured by value because the loop goes on changing it while the threads run; the other
    // captures are references to objects that outlive the join.
    for (int e = 0; e < kEditors; ++e)
        threads.emplace_back([&, e] {
            for (int i = 0; i < kRounds; ++i) {
                // Neighbouring editors overlap: editor 0 in round 1 and editor 1 in round 0 both
                // take blob 1 when there are at least two. This is harmless only while edit_own
                // works on copies.
                const Blob &base = corpus[(static_cast<size_t>(e) + i) % corpus.size()];
                const Blob &ov = overlays[static_cast<size_t>(e + i) % overlays.size()];
                // The seed differs for each editor and round: editor 3 in round 1 gets 301 and
                // names its nodes t301-n0 to t301-n31.
                if (!edit_own(base, ov, e * 100 + i)) ++failures;
            }
        });
    // Must come before failures is read and before main returns, as the threads use its local
    // variables.
    for (auto &t : threads) t.join();
    if (failures) {
        fprintf(stderr, "concurrency test: %d thread rounds went wrong\n", failures.load());
        return 1;
    }
    printf("concurrency test: %d readers on one %zu-byte blob, %d editors on their own blobs, %d rounds: ok\n",
           kReaders, shared.size(), kEditors, kRounds);
    return 0;
}
