// The C++ Tree under fuzzed edit sequences: every edit kind, through paths
// and handles, with the size cap on and off, overlay transactions (the
// corpus overlays and fuzzed bytes), and copies, moves and assignments of
// whole trees with handles carried across them. Checked after every call:
// a success leaves a blob that passes the full check; a failure leaves the
// tree byte for byte as it was, its size and generation included; a handle
// the tree should no longer know is refused as stale; a moved-from tree
// refuses every edit; no call throws.
#include <stdio.h>
#include <string.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;

namespace {

// Bounds the calls to step() per input; a script that runs out ends the loop sooner.
constexpr size_t kMaxSteps = 40;
constexpr size_t kTrees = 3;

// Being noreturn, it lets callers dereference a result right after the test that calls it, as
// target() does with its new handle.
[[noreturn]] void failure(const char *op, const char *why) {
    fprintf(stderr, "%s: %s\n", op, why);
    fuzz::fail(why);
}

// A handle together with what the fuzzer knows of it: which tree slot it
// came from, and whether that tree has since changed or been replaced.
struct KnownHandle {
    fdt::TreeNode handle;
    // This is a slot index, not the identity of a tree: when a tree moves to another slot, its
    // handles keep the old index and are marked stale.
    size_t tree = 0;
    // Goes from true to false and never back; age() clears it.
    bool fresh = true;
};

// Returns a copy, so the result outlives a temporary string such as the one value() returns. The
// length comes from size(), so zero bytes inside the string are kept.
std::vector<std::byte> as_bytes(const std::string &s) {
    const auto *p = reinterpret_cast<const std::byte *>(s.data());
    return {p, p + s.size()};
}

// An aggregate: the entry point fills the first five members by position, so reordering them
// changes what that initializer means. The script is held by reference and must outlive the
// session.
struct Session {
    fuzz::Script &s;
    std::array<std::optional<fdt::Tree>, kTrees> trees;
    // While a slot's flag is set, edit() demands that each edit of it fails. Moves set it for the
    // source slot, and assigning a new tree over the slot replaces it.
    std::array<bool, kTrees> moved_from{};
    // Stale entries stay in the list so that later steps can offer them and expect a refusal. A
    // step adds at most one entry, so kMaxSteps also bounds the list.
    std::vector<KnownHandle> handles;
    std::vector<std::vector<uint8_t>> overlays;
    const char *op = "";

    // Dereferences without a test, so the slot must hold a tree; step() checks slot i, and
    // whole_tree() checks slot j before assigning to it.
    fdt::Tree &tree(size_t i) { return *trees[i]; }

    // Every handle of tree i is stale from now on (a success, an assignment).
    void age(size_t i) {
        for (KnownHandle &h : handles)
            if (h.tree == i) h.fresh = false;
    }

    // Returns owned strings, so the list does not depend on the blob after the walk. A tree
    // without bytes gives an empty list, and the walk stops at 256 paths to keep a step cheap.
    std::vector<std::string> paths(const fdt::Tree &t) {
        std::vector<std::string> out;
        if (t.bytes().empty()) return out;
        for (const fdt::NodeWithPath &n : t.blob().nodes_with_paths()) {
            out.emplace_back(n.path);
            if (out.size() >= 256) break;
        }
        return out;
    }
    std::string path(const fdt::Tree &t) {
        // Of the 256 draws, 0 to 15 give raw bytes, 16 to 23 an existing path with a further part
        // added, and 24 to 255 an existing path unchanged. Most edits thus reach a real node.
        const uint8_t how = s.u8();
        if (how < 16) return s.bytes(24);  // anything, relative paths and aliases included
        const auto all = paths(t);
        if (all.empty()) return "/";
        std::string p = all[s.u16() % all.size()];
        if (how < 24) p += "/" + s.bytes(8);  // below an existing node
        return p;
    }
    std::string name(const fdt::Tree &t) {
        if (t.bytes().empty()) return s.bytes(12);
        // Offsets are collected anew on each call because they hold only for the blob as it is
        // now; an earlier edit may have shifted everything.
        const fuzz::Offsets offs = fuzz::collect_offsets(t.blob().data());
        return fuzz::pick_name(s, t.blob().data(), t.bytes().size(), offs);
    }
    std::string value() {
        switch (s.u8() % 4) {
            case 0: return s.bytes(16);
            // Long runs make the blob grow quickly, which puts pressure on the size cap. The
            // length is 0 to 5999: a draw of 6000 gives an empty value.
            case 1: return std::string(s.u16() % 6000, static_cast<char>(s.u8()));
            case 2: return std::string(4, static_cast<char>(s.u8()));
            default: return s.bytes(64);
        }
    }

    // A target for an edit of tree i: a path, or a handle the fuzzer
    // knows (from any tree, fresh or not), or one taken now from a walk.
    struct Target {
        std::optional<fdt::TreeNode> handle;
        std::string path;
        // True means the edit must fail. False promises nothing, since a fresh handle or a path
        // can still meet a bad name or the size cap.
        bool must_be_stale = false;
        fdt::NodeRef ref() const { return handle ? fdt::NodeRef(*handle) : fdt::NodeRef(path); }
    };
    Target target(size_t i) {
        Target t;
        // Each branch falls through when it has nothing to offer. A draw of 10 with no known
        // handles tries the walk, and if the tree has no bytes either, it ends with a path.
        const uint8_t how = s.u8();
        if (how < 64 && !handles.empty()) {
            const KnownHandle &h = handles[s.u8() % handles.size()];
            t.handle = h.handle;
            // A handle is good only for the slot it came from. One taken from slot 0 and still
            // fresh must be refused by slot 2, even while slot 2 holds an equal copy.
            t.must_be_stale = !(h.fresh && h.tree == i);
            return t;
        }
        if (how < 96 && !tree(i).bytes().empty()) {
            std::vector<fdt::Node> nodes;
            for (fdt::NodeAt n : tree(i).blob().nodes()) {
                nodes.push_back(n.node);
                if (nodes.size() >= 256) break;
            }
            if (!nodes.empty()) {
                // Nothing has edited the tree since the walk, so a refusal here cannot be blamed
                // on staleness and counts as a failure.
                auto h = tree(i).handle(nodes[s.u8() % nodes.size()]);
                if (!h) failure("handle", "a node of the tree's own walk was refused");
                handles.push_back({*h, i, true});
                t.handle = *h;
                return t;
            }
        }
        t.path = path(tree(i));
        return t;
    }

    // Runs one edit on tree i and checks its outcome.
    template <class Edit>
    void edit(size_t i, const char *what, bool stale, Edit &&run) {
        // Set before the edit runs, so failures raised inside the callback carry the right name.
        op = what;
        fdt::Tree &t = tree(i);
        // A deep copy, since the span from bytes() would show the tree after the edit and leave
        // nothing to compare with.
        const std::vector<std::byte> before(t.bytes().begin(), t.bytes().end());
        const uint64_t generation = t.generation();
        std::error_code err;
        try {
            err = run(t);
        } catch (...) {
            failure(op, "an edit threw");
        }
        // Any error code satisfies this check. The reverse is not tested, because a valid target
        // may fail for other reasons.
        if (stale && !err) failure(op, "a stale handle was accepted");
        if (moved_from[i] && !err) failure(op, "a moved-from tree took an edit");
        if (err) {
            // The comparison covers length as well as contents, so a failed edit that only grew or
            // shrank the blob is caught too.
            if (!std::ranges::equal(t.bytes(), before)) failure(op, "a failed edit changed the bytes");
            if (t.generation() != generation) failure(op, "a failed edit started a generation");
            return;
        }
        // Required of each success, even one that leaves the same bytes, such as setting a
        // property to the value it already has.
        if (t.generation() == generation) failure(op, "a successful edit kept the generation");
        // This includes the handle the edit was given: used again in a later step, it must be
        // refused.
        age(i);
        const auto b = t.bytes();
        if (fdt_check_full(b.data(), static_cast<uint32_t>(b.size())) != 0) failure(op, "an edit broke the blob");
        if (b.size() > t.max_size()) failure(op, "an edit grew past the cap");
    }

    void step() {
        const size_t i = s.u8() % kTrees;
        if (!trees[i]) return;
        // Kinds 0 to 15 are edits checked by edit(); 16 to 23 go to whole_tree(), which leaves
        // before a target or name is drawn.
        const uint8_t kind = s.u8() % 24;
        if (kind >= 16) return whole_tree(i, kind);
        // Target and name are drawn for each edit kind, even those that ignore them, such as pack.
        // Moving these draws would change what saved inputs do.
        Target at = target(i);
        const bool stale = at.must_be_stale;
        const std::string n = name(tree(i));
        switch (kind) {
            case 0: {
                const auto v = as_bytes(value());
                return edit(i, "set_bytes", stale, [&](fdt::Tree &t) {
                    const auto r = t.set_bytes(at.ref(), n, v).error();
                    // A handle target skips the read-back, since the success has just made that
                    // handle stale.
                    if (!r && !at.handle && at.path.starts_with('/')) {  // no alias the edit could move
                        const auto node = t.blob().find(at.path);
                        // A missing node is turned into a notfound result, so the single test
                        // below covers both a lost node and a lost property.
                        const auto got = node ? node->property(n) : fdt::Result<fdt::Property>(fdt::errc::notfound);
                        if (!got || !std::ranges::equal(got->bytes(), v)) failure(op, "the value reads back differently");
                    }
                    return r;
                });
            }
            case 1: {
                const std::string v = value();
                return edit(i, "set_strings", stale, [&](fdt::Tree &t) { return t.set_strings(at.ref(), n, {v, n}).error(); });
            }
            case 2: {
                const uint32_t cells[3] = {s.u32(), s.u32(), s.u32()};
                return edit(i, "set_cells", stale, [&](fdt::Tree &t) {
                    // Passes 0 to 3 of the drawn cells; a count of 0 gives an empty span.
                    return t.set_cells(at.ref(), n, std::span<const uint32_t>(cells, s.u8() % 4)).error();
                });
            }
            case 3: {
                const uint64_t v = s.u64();
                return edit(i, "set_u64", stale, [&](fdt::Tree &t) { return t.set_u64(at.ref(), n, v).error(); });
            }
            case 4:
                return edit(i, "set_empty", stale, [&](fdt::Tree &t) { return t.set_empty(at.ref(), n).error(); });
            case 5: {
                const auto v = as_bytes(value());
                return edit(i, "append_bytes", stale, [&](fdt::Tree &t) { return t.append_bytes(at.ref(), n, v).error(); });
            }
            case 6: {
                const std::string v = value();
                return edit(i, "append_string", stale, [&](fdt::Tree &t) { return t.append_string(at.ref(), n, v).error(); });
            }
            case 7: {
                const uint32_t v = s.u32();
                return edit(i, "append_u32", stale, [&](fdt::Tree &t) { return t.append_u32(at.ref(), n, v).error(); });
            }
            case 8:
                return edit(i, "remove_property", stale, [&](fdt::Tree &t) { return t.remove_property(at.ref(), n).error(); });
            case 9:
                return edit(i, "add_child", stale, [&](fdt::Tree &t) { return t.add_child(at.ref(), n).error(); });
            case 10:
                return edit(i, "remove_node", stale, [&](fdt::Tree &t) {
                    // Only the literal path is recognised as the root; the root reached by a
                    // handle gets just the general checks.
                    const bool root = !at.handle && at.path == "/";
                    const auto r = t.remove_node(at.ref()).error();
                    if (root && !r) failure(op, "the root was removed");
                    return r;
                });
            case 11:
                return edit(i, "rename_node", stale, [&](fdt::Tree &t) { return t.rename_node(at.ref(), n).error(); });
            case 12: {
                // Either an existing path as it is, which may already be taken, or one extended by
                // the name: "/a" with name "b" asks for "/a/b".
                const std::string p = path(tree(i)) + (s.u8() & 1 ? "/" + n : "");
                const bool parents = s.u8() & 1;
                return edit(i, "add_node", false, [&](fdt::Tree &t) { return t.add_node(p, parents).error(); });
            }
            case 13: {
                const uint64_t address = s.u64(), size = s.u8() & 1 ? s.u64() : s.u8();
                if (s.u8() & 1)
                    return edit(i, "add_reservation", false,
                                [&](fdt::Tree &t) { return t.add_reservation(address, size).error(); });
                // The index may lie past the end of the list; edit() then checks that the refusal
                // changed nothing.
                const size_t index = s.u8() % 4;
                return edit(i, "remove_reservation", false,
                            [&](fdt::Tree &t) { return t.remove_reservation(index).error(); });
            }
            case 14:
                return edit(i, "pack", false, [&](fdt::Tree &t) { return t.pack().error(); });
            default:
                return apply(i);
        }
    }

    // One to three overlays as a transaction: corpus overlays or fuzzed bytes.
    void apply(size_t i) {
        std::vector<std::vector<uint8_t>> chosen;
        // The count is drawn once, in the loop's initializer, and is 1 to 3.
        for (size_t k = 0, n = 1 + s.u8() % 3; k < n; ++k) {
            if (!overlays.empty() && s.u8() < 200) {
                chosen.push_back(overlays[s.u8() % overlays.size()]);
            } else {
                const std::string raw = s.bytes(255);
                chosen.emplace_back(raw.begin(), raw.end());
            }
        }
        // A deep copy, so a write through the views shows up as a difference from chosen.
        const std::vector<std::vector<uint8_t>> untouched = chosen;
        std::vector<std::span<const std::byte>> views;
        // The views point into the vectors in chosen, so they are made only once it is complete,
        // and it must stay unchanged until the edit returns.
        for (const auto &o : chosen) views.push_back(std::as_bytes(std::span<const uint8_t>(o)));
        edit(i, "apply_overlays", false, [&](fdt::Tree &t) {
            const auto r = t.apply_overlays(views);
            if (!r && r.error().index >= views.size()) failure(op, "the failing overlay's index is out of range");
            if (chosen != untouched) failure(op, "the caller's overlay bytes were written");
            // Passing the code on lets edit() check the rollback of the whole transaction: if the
            // second of three overlays fails, the bytes must match those from before the first.
            return r.error().code;
        });
    }

    // Copies, moves and assignments of whole trees, and the size cap.
    void whole_tree(size_t i, uint8_t kind) {
        const size_t j = s.u8() % kTrees;
        switch (kind) {
            case 16:  // cap on, a little above the current size, or off
                // With a size of 1000 the cap lies between 1000 and 9191. Setting it is not an
                // edit, so handles stay fresh and the checks at the end are skipped.
                tree(i).set_max_size(s.u8() & 1 ? tree(i).bytes().size() + s.u16() % 8192 : SIZE_MAX);
                return;
            case 17:
                if (!trees[j] || i == j) return;
                op = "copy assignment";
                tree(j) = tree(i);
                // A copy of a moved-from tree is expected to refuse edits as well, so the flag is
                // copied. Only slot j's handles age; the source keeps its own.
                moved_from[j] = moved_from[i];
                age(j);
                break;
            case 18:
                if (!trees[j]) return;
                op = "move assignment";
                tree(j) = std::move(tree(i));
                if (i != j) {
                    // Must come before the source's flag is set, or slot j would be marked
                    // moved-from although it has just received the tree.
                    moved_from[j] = moved_from[i];
                    moved_from[i] = true;
                    age(i);
                }
                age(j);
                break;
            case 19:
                op = "move construction";
                // emplace() destroys the slot's old tree before building the new one, so with
                // equal slots it would move from a destroyed object.
                if (i == j) return;
                trees[j].emplace(std::move(tree(i)));
                moved_from[j] = moved_from[i];
                moved_from[i] = true;
                age(i);
                age(j);
                break;
            case 20:
                op = "empty tree";
                tree(i) = fdt::Tree::empty();
                // Assigning a new empty tree makes a moved-from slot usable again, so edits may
                // succeed there from now on.
                moved_from[i] = false;
                age(i);
                break;
            case 21: {  // a handle by path, kept for later steps
                if (tree(i).bytes().empty()) {
                    if (tree(i).node("/").error() != fdt::errc::badstate) failure("node", "a moved-from tree gave a handle");
                    return;
                }
                const std::string p = path(tree(i));
                // A path that names no node is no failure; it just adds no handle.
                if (auto h = tree(i).node(p)) handles.push_back({*h, i, true});
                return;
            }
            case 22: {  // read through a known handle
                if (handles.empty()) return;
                const KnownHandle &h = handles[s.u8() % handles.size()];
                // Checked both ways: the read must succeed exactly when the handle is fresh and
                // belongs to this slot.
                const auto r = tree(i).read(h.handle);
                if (r && !(h.fresh && h.tree == i)) failure("read", "a stale handle was read");
                if (!r && h.fresh && h.tree == i) failure("read", "a fresh handle was refused");
                return;
            }
            default:
                return;
        }
        // Reached only after an assignment, move or reset. All slots are checked, not just i and
        // j, so damage to an uninvolved tree is noticed too; trees without bytes have no blob to
        // check.
        for (size_t k = 0; k < kTrees; ++k) {
            if (!trees[k] || trees[k]->bytes().empty()) continue;
            const auto b = trees[k]->bytes();
            if (fdt_check_full(b.data(), static_cast<uint32_t>(b.size())) != 0) failure(op, "a tree is no longer sound");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Loaded on the first call and kept for the life of the process; each session gets its own
    // copy.
    static const std::vector<std::vector<uint8_t>> corpus_overlays = fuzz::load_corpus(".dtbo");
    fuzz::Split in = fuzz::split_input(data, size);
    const auto blob = std::as_bytes(std::span<const uint8_t>(in.blob, std::min(in.blob_size, fuzz::kMaxBlob)));
    Session session{in.script, {}, {}, {}, corpus_overlays};
    auto first = fdt::Tree::from_bytes(blob);
    // A blob that from_bytes() refuses is replaced by an empty tree, so the rest of the script
    // still gets used.
    session.trees[0].emplace(first ? std::move(*first) : fdt::Tree::empty());
    session.trees[1].emplace(fdt::Tree::empty());
    // Copied after slot 0 is filled, so two slots start with equal bytes but separate identities.
    session.trees[2].emplace(*session.trees[0]);
    for (size_t i = 0; in.script.more() && i < kMaxSteps; ++i) session.step();
    return 0;
}
