// Stage D: grafts the "__overlay__" node of every fragment onto its
// target in the base, through the resizing editor.
#include "edit/edit_internal.h"
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

// A small Bloom filter of node names: a name it has never seen surely
// matches none of the names entered. A name matches a child of the same
// name or, when it has no unit address, a child whose name up to its "@"
// is the name; so each name enters whole and with that part, and a query
// asks for the one of the two that a match would share.
class NameFilter {
  public:
    // Cleared through the platform's routine: a size-optimising compiler
    // would clear a member initialiser with a call to memset.
    NameFilter() { zero_fill(bits_, sizeof bits_); }

    void add(const char *name, uint32_t len) {
        set(hash(kWholeName, name, len));
        set(hash(kUnitBase, name, unit_base_len(name, len)));
    }

    bool may_match(const char *name, uint32_t len) const {
        const bool has_unit = memchr(name, '@', len) != nullptr;
        return has_unit ? test(hash(kWholeName, name, len)) : test(hash(kUnitBase, name, len));
    }

    // Length of the name up to its first "@".
    static uint32_t unit_base_len(const char *name, uint32_t len) {
        const void *at = memchr(name, '@', len);
        return at ? static_cast<uint32_t>(static_cast<const char *>(at) - name) : len;
    }

  private:
    static constexpr uint32_t kWords = 16;  // 512 bits: a 64-byte stack object
    static constexpr uint32_t kWholeName = 2166136261u, kUnitBase = 0x9747b28cu;
    uint32_t bits_[kWords];

    // FNV-1a; the two kinds of key start from different seeds.
    static uint32_t hash(uint32_t seed, const char *s, uint32_t len) {
        uint32_t h = seed;
        for (uint32_t i = 0; i < len; ++i) h = (h ^ static_cast<u8>(s[i])) * 16777619u;
        return h;
    }
    // Two bits per key, from the hash's two halves.
    static uint32_t bit_a(uint32_t h) { return h & 511u; }
    static uint32_t bit_b(uint32_t h) { return (h >> 16) & 511u; }
    void set(uint32_t h) {
        bits_[bit_a(h) / 32] |= 1u << (bit_a(h) % 32);
        bits_[bit_b(h) / 32] |= 1u << (bit_b(h) % 32);
    }
    bool test(uint32_t h) const {
        return (bits_[bit_a(h) / 32] >> (bit_a(h) % 32) & 1u) &&
               (bits_[bit_b(h) / 32] >> (bit_b(h) % 32) & 1u);
    }
};

// Whether a comes strictly before b when names are ordered by their part
// up to "@" and then by unit address, shorter first, a bare name before
// every name with a unit address: in this order a name never comes after
// another that it matches.
bool name_before(const char *a, uint32_t alen, const char *b, uint32_t blen) {
    const uint32_t abase = NameFilter::unit_base_len(a, alen);
    const uint32_t bbase = NameFilter::unit_base_len(b, blen);
    const int c = memcmp(a, b, abase < bbase ? abase : bbase);
    if (c != 0) return c < 0;
    if (abase != bbase) return abase < bbase;
    if (alen != blen) return alen < blen;  // the bare name, then shorter units
    return memcmp(a, b, alen) < 0;
}

// What the children of the node receiving a graft are called, so that
// the existing-child search (a walk over the node's whole subtree, which
// for a target such as the root is the whole base) is left out for names
// that surely match none of them. The children there before the graft
// are kept in one filter; those the graft adds are vouched for by their
// order while they come in increasing name order (the usual case: the
// overlay's children sorted by name or unit address), and in a second
// filter otherwise. A filter says "maybe" to more names as it fills, and
// then the search runs.
class TargetChildren {
  public:
    // Enters every child of node; false when the walk over them fails,
    // and then nothing may be skipped.
    bool load(const void *fdt, int node) {
        int depth = 0;
        for (int child = node;;) {
            child = fdt_next_node(fdt, child, &depth);
            if (depth < 0) return true;  // past the node's end: every child seen
            if (child < 0) return false;
            if (depth != 1) continue;
            int len = 0;
            const char *name = fdt_get_name(fdt, child, &len);
            if (name) original_.add(name, as_u32(len));  // an unreadable name matches nothing
        }
    }

    bool surely_absent(const char *name, uint32_t len) const {
        if (original_.may_match(name, len)) return false;
        if (!last_) return true;  // nothing added yet
        if (increasing_ && name_before(last_, last_len_, name, len)) return true;
        return !added_.may_match(name, len);
    }

    // A child just added under the name, which stays readable (the
    // overlay's own bytes, never edited).
    void note_added(const char *name, uint32_t len) {
        added_.add(name, len);
        if (last_ && !name_before(last_, last_len_, name, len)) increasing_ = false;
        last_ = name;
        last_len_ = len;
    }

  private:
    NameFilter original_, added_;
    const char *last_ = nullptr;
    uint32_t last_len_ = 0;
    bool increasing_ = true;
};

// Whether the two blobs share bytes: then the overlay's names may move
// with the base's edits, and no name is remembered between insertions.
bool blobs_overlap(const void *fdt, const void *fdto) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(fdt), b = reinterpret_cast<uintptr_t>(fdto);
    return a >= b ? a - b < hdr_totalsize(fdto) : b - a < hdr_totalsize(fdt);
}

// Sets every property of src on dst, replacing values of the same name.
int copy_properties(void *fdt, int dst, const void *fdto, int src) {
    for (int prop = fdt_first_property_offset(fdto, src); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *name = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(fdto, prop, &name, &len);
        if (!value) return len == -FDT_ERR_NOTFOUND ? -FDT_ERR_INTERNAL : len;
        const int err = fdt_setprop(fdt, dst, name, value, len);
        if (err) return err;
    }
    return 0;
}

// The child of parent named like the overlay node src: created, or the
// existing one (a bare name also matches a child with a unit address).
// With known (what parent's children are called), a name that surely
// matches none of them is added without the search.
int find_or_add_child(void *fdt, int parent, const void *fdto, int src, TargetChildren *known) {
    int namelen = 0;
    const char *name = fdt_get_name(fdto, src, &namelen);
    if (!name) return namelen;
    const uint32_t len = as_u32(namelen);  // not negative beside a name
    if (known && known->surely_absent(name, len)) {
        const int added = fdt_add_absent_subnode_(fdt, parent, name, namelen);
        if (added >= 0) known->note_added(name, len);
        return added;
    }
    int child = fdt_add_subnode_namelen(fdt, parent, name, namelen);
    if (child >= 0 && known) known->note_added(name, len);
    if (child == -FDT_ERR_EXISTS) {
        child = fdt_subnode_offset_namelen(fdt, parent, name, namelen);
        if (child == -FDT_ERR_NOTFOUND) return -FDT_ERR_INTERNAL;
    }
    return child;
}

}  // namespace

int fdt_merge_fragments_(void *fdt, const void *fdto) {
    for (int fragment = fdt_first_subnode(fdto, 0); fragment >= 0;
         fragment = fdt_next_subnode(fdto, fragment)) {
        const int overlay = fdt_subnode_offset(fdto, fragment, "__overlay__");
        if (overlay == -FDT_ERR_NOTFOUND) continue;  // not a fragment
        if (overlay < 0) return overlay;
        // Resolved afresh: earlier grafts may have moved the target.
        const int target = fdt_fragment_target_(fdt, fdto, fragment, nullptr);
        if (target < 0) return target;
        const int err = fdt_graft_node_(fdt, target, fdto, overlay);
        if (err) return err;
    }
    return 0;
}

// A flat walk over src's subtree (the overlay does not change here),
// keeping only the base node that receives the current overlay node. A
// node's properties are set before its children are grafted, in document
// order. Every edit lands behind the header of the node it changes, so
// the receiving node and all its ancestors keep their offsets: when the
// walk climbs back up, the receiving parent is its ancestor at the right
// depth.
//
// The children of dst are tracked (TargetChildren), loaded on the second
// child to graft (a single child is cheaper searched for than loaded):
// the base changes only by well-formed insertions from then on, so a
// search ruled out there would walk them all without error and find
// nothing.
int fdt_graft_node_(void *fdt, int dst, const void *fdto, int src) {
    int err = copy_properties(fdt, dst, fdto, src);
    if (err) return err;

    int top_depth = -1;  // dst's depth in the base, taken when first needed
    int receiver = dst;
    int receiver_depth = 0;
    TargetChildren dst_children;
    enum { kAtFirstChild, kToLoad, kInUse, kUnused } known_state =
        blobs_overlap(fdt, fdto) ? kUnused : kAtFirstChild;
    SubtreeCursor cursor(src);
    while (cursor.next(fdto)) {
        int parent = receiver;
        if (cursor.depth <= receiver_depth) {
            if (top_depth < 0) {
                top_depth = fdt_node_depth(fdt, dst);
                if (top_depth < 0) return top_depth;
            }
            parent = fdt_supernode_atdepth_offset(fdt, receiver, top_depth + cursor.depth - 1,
                                                  nullptr);
            if (parent < 0) return parent;
        }
        if (cursor.depth == 1 && known_state == kToLoad)
            known_state = dst_children.load(fdt, dst) ? kInUse : kUnused;
        if (cursor.depth == 1 && known_state == kAtFirstChild) known_state = kToLoad;
        TargetChildren *known = cursor.depth == 1 && known_state == kInUse ? &dst_children : nullptr;
        const int child = find_or_add_child(fdt, parent, fdto, cursor.offset, known);
        if (child < 0) return child;
        receiver = child;
        receiver_depth = cursor.depth;
        err = copy_properties(fdt, receiver, fdto, cursor.offset);
        if (err) return err;
    }
    return 0;
}
