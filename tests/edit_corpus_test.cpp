// Properties of the editor over every corpus blob, checked against a
// model: the blob's tree as a list of events, edited by plain vector
// operations.
//  - Each edit, run in buffers whose free space goes from none to more
//    than enough byte by byte, either succeeds with the model's tree or
//    fails with -FDT_ERR_NOSPACE leaving the blob byte for byte as it was
//    (apart from a new property name kept in the strings block).
//  - A batch of edits followed by fdt_pack gives a blob that passes the
//    full check, has no gaps and holds the model's tree.
//  - A rearranged copy of a corpus blob opens into the very same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "support/blob_layout.h"
#include "support/corpus.h"
#include "support/tree_events.h"

using namespace testblob;

namespace {

// ---- The model ----------------------------------------------------------

using Events = std::vector<TreeEvent>;

// Index of the begin event of the node at path ("/" for the root).
size_t node_index(const Events &ev, const std::string &path) {
    // The stack holds the names of the nodes open at event i. The root's own name at index 0 is
    // left out, so {"", "soc", "uart@0"} gives "/soc/uart@0", and the root alone gives an empty
    // string, compared as "/".
    std::vector<std::string> stack;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].kind == TreeEvent::kBegin) {
            stack.push_back(ev[i].name);
            std::string p;
            for (size_t k = 1; k < stack.size(); ++k) p += "/" + stack[k];
            if ((p.empty() ? "/" : p) == path) return i;
        } else if (ev[i].kind == TreeEvent::kEnd) {
            stack.pop_back();
        }
    }
    // Index 0 keeps the callers going on the root after the failure is recorded, since they use
    // the result without a check.
    ADD_FAILURE() << "no node " << path << " in the model";
    return 0;
}

// The first event behind a node's properties.
size_t props_end(const Events &ev, size_t node) {
    // Relies on a node's properties standing directly behind its begin event, ahead of its
    // subnodes: a node at index 3 with two properties gives 6.
    size_t i = node + 1;
    while (i < ev.size() && ev[i].kind == TreeEvent::kProp) ++i;
    return i;
}

// Looks at the node's own properties only, not at those of its subnodes. The pointer goes into the
// event vector, so an insert or erase ends its use; null means there is no such property.
TreeEvent *find_prop(Events &ev, size_t node, const std::string &name) {
    for (size_t i = node + 1; i < props_end(ev, node); ++i)
        if (ev[i].name == name) return &ev[i];
    return nullptr;
}

// An existing property keeps its place and only its value changes. A new one goes in front of the
// node's other properties, and the trees are compared with that order.
void m_setprop(TreeDump &d, const std::string &path, const std::string &name, const Bytes &v) {
    const size_t n = node_index(d.events, path);
    if (TreeEvent *p = find_prop(d.events, n, name))
        p->value = v;
    else
        d.events.insert(d.events.begin() + long(n + 1), {TreeEvent::kProp, name, v});
}

// Appending to a property the node lacks creates it, at the same place as m_setprop does.
void m_appendprop(TreeDump &d, const std::string &path, const std::string &name, const Bytes &v) {
    const size_t n = node_index(d.events, path);
    if (TreeEvent *p = find_prop(d.events, n, name))
        p->value.insert(p->value.end(), v.begin(), v.end());
    else
        d.events.insert(d.events.begin() + long(n + 1), {TreeEvent::kProp, name, v});
}

// The property has to exist: the assertion leaves this function with the model unchanged, but the
// calling test goes on.
void m_delprop(TreeDump &d, const std::string &path, const std::string &name) {
    const size_t n = node_index(d.events, path);
    const TreeEvent *p = find_prop(d.events, n, name);
    ASSERT_NE(p, nullptr);
    d.events.erase(d.events.begin() + (p - d.events.data()));
}

// The new node goes behind the parent's properties and in front of its existing subnodes, so nodes
// added as a@1, b@2, c@3 end up in the order c@3, b@2, a@1.
void m_add_subnode(TreeDump &d, const std::string &path, const std::string &name) {
    const size_t at = props_end(d.events, node_index(d.events, path));
    d.events.insert(d.events.begin() + long(at),
                    {{TreeEvent::kBegin, name, {}}, {TreeEvent::kEnd, {}, {}}});
}

// Removes the node with its whole subtree by counting begin and end events. For begin, property,
// begin, end, end the depth runs 1, 1, 2, 1, 0, and all five events go.
void m_del_node(TreeDump &d, const std::string &path) {
    const size_t n = node_index(d.events, path);
    size_t i = n;
    int depth = 0;
    do {
        if (d.events[i].kind == TreeEvent::kBegin) ++depth;
        if (d.events[i].kind == TreeEvent::kEnd) --depth;
        ++i;
    } while (depth > 0);
    d.events.erase(d.events.begin() + long(n), d.events.begin() + long(i));
}

// Paths are built from the names in the model, so later calls must use the new name, for this node
// and for those below it.
void m_set_name(TreeDump &d, const std::string &path, const std::string &name) {
    d.events[node_index(d.events, path)].name = name;
}

// ---- Blobs and their facts --------------------------------------------

std::string path_of(const void *fdt, int node) {
    // A path that does not fit in 512 bytes with its terminating zero fails the expectation.
    char buf[512];
    EXPECT_EQ(fdt_get_path(fdt, node, buf, sizeof buf), 0);
    return buf;
}

// The header's total size becomes the whole buffer's. With a packed source, free_bytes is
// therefore exactly the space an edit may use.
Bytes opened(const Bytes &orig, uint32_t free_bytes) {
    Bytes buf(orig.size() + free_bytes);
    EXPECT_EQ(fdt_open_into(orig.data(), buf.data(), int(buf.size())), 0);
    return buf;
}

// Header bytes 12 and 32 hold the offset and size of the strings block. Their sum is the end of
// the data only where that block comes last, as it does after fdt_open_into.
uint32_t end_of_data(const Bytes &b) { return peek32(b, 12) + peek32(b, 32); }

// Returns a copy, because a pointer from fdt_getprop goes stale once an edit moves bytes in the
// blob.
Bytes value_of(const void *fdt, const std::string &path, const std::string &name) {
    int len = 0;
    const auto *v = static_cast<const uint8_t *>(
        fdt_getprop(fdt, fdt_path_offset(fdt, path.c_str()), name.c_str(), &len));
    EXPECT_NE(v, nullptr) << path << " " << name;
    return v ? Bytes(v, v + len) : Bytes();
}

// Steps of 7, wrapping at 256, make neighbouring bytes differ, so a value shifted by a byte shows
// up: pattern(3, 1) is 1, 8, 15.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i);
    return b;
}

// Facts about an opened corpus blob that the edits aim at.
struct Targets {
    std::string first_child;  // the root's first subnode
    std::string first_child_name;
    std::string last;         // the last node in document order
    std::string root_prop;    // the root's first property
    // The value before any edit, which the model needs after the blob itself has changed.
    Bytes root_value;
};

// Everything is kept as paths, names and copied bytes rather than offsets, so it applies to every
// later copy of the blob, whatever its free space. The blob needs a root with at least one subnode
// and one property.
Targets targets_of(const void *fdt) {
    Targets t;
    const int child = fdt_first_subnode(fdt, 0);
    EXPECT_GE(child, 0);
    t.first_child = path_of(fdt, child);
    t.first_child_name = fdt_get_name(fdt, child, nullptr);
    int last = 0;
    // The walk ends with a negative value, so the last valid offset is kept separately.
    for (int n = 0; n >= 0; n = fdt_next_node(fdt, n, nullptr)) last = n;
    t.last = path_of(fdt, last);
    const char *name = nullptr;
    fdt_getprop_by_offset(fdt, fdt_first_property_offset(fdt, 0), &name, nullptr);
    t.root_prop = name;
    t.root_value = value_of(fdt, "/", t.root_prop);
    return t;
}

// Offsets are looked up again for each edit because an earlier edit may have moved the node. A
// path that is not found gives a negative error code.
int at(void *fdt, const std::string &path) { return fdt_path_offset(fdt, path.c_str()); }

// ---- Edits ---------------------------------------------------------------

struct Edit {
    std::string what;
    std::function<int(void *)> run;       // result: 0 or a node offset on success
    // Makes the same change to the event list, once the run with ample space has succeeded.
    std::function<void(TreeDump &)> model;
    std::string new_name;  // a name the edit may append even when it fails
};

// The lambdas capture by value, including a copy of t, because they run after this function has
// returned and its locals are gone. Each edit starts from a fresh blob, so their order here does
// not matter.
std::vector<Edit> edits_for(const Targets &t) {
    const std::string long_name = "renamed-with-a-much-longer-name@1234";
    const Bytes fresh = pattern(10, 1), grown = pattern(40, 2), app = pattern(5, 3);
    const Bytes ph = pattern(7, 4);
    std::vector<Edit> e;
    e.push_back({"add_mem_rsv", [](void *f) { return fdt_add_mem_rsv(f, 0x40000000, 0x1000); },
                 [](TreeDump &d) { d.reservations.emplace_back(0x40000000, 0x1000); }, ""});
    // Needs at least one reservation; the test handles a blob without any before the model is
    // called.
    e.push_back({"del_mem_rsv",
                 [](void *f) { return fdt_del_mem_rsv(f, 0); },
                 [](TreeDump &d) { d.reservations.erase(d.reservations.begin()); }, ""});
    // Node names lie in the structure block, not in the strings block, so a failed rename has no
    // new name to leave behind and must change nothing.
    e.push_back({"set_name longer", [=](void *f) { return fdt_set_name(f, at(f, t.first_child), long_name.c_str()); },
                 [=](TreeDump &d) { m_set_name(d, t.first_child, long_name); }, ""});
    e.push_back({"set_name shorter", [=](void *f) { return fdt_set_name(f, at(f, t.first_child), "x"); },
                 [=](TreeDump &d) { m_set_name(d, t.first_child, "x"); }, ""});
    // The new name is read from the blob being edited, at or behind the place that changes size,
    // so moving bytes can move the source too.
    e.push_back({"set_name from the last node's name",
                 [=](void *f) {
                     return fdt_set_name(f, at(f, t.first_child), fdt_get_name(f, at(f, t.last), nullptr));
                 },
                 [=](TreeDump &d) {
                     // The part behind the last slash is the node's name: "/soc/uart@0" gives
                     // "uart@0".
                     m_set_name(d, t.first_child, t.last.substr(t.last.rfind('/') + 1));
                 },
                 ""});
    // In a blob without this name the edit needs 35 bytes: 12 for the property's tag, length and
    // name offset, 12 for the ten value bytes padded to a multiple of 4, and 11 for the name with
    // its zero.
    e.push_back({"setprop new name",
                 [=](void *f) { return fdt_setprop(f, 0, "tovu,fresh", fresh.data(), int(fresh.size())); },
                 [=](TreeDump &d) { m_setprop(d, "/", "tovu,fresh", fresh); }, "tovu,fresh"});
    e.push_back({"setprop grows the root's first property",
                 [=](void *f) { return fdt_setprop(f, 0, t.root_prop.c_str(), grown.data(), int(grown.size())); },
                 [=](TreeDump &d) { m_setprop(d, "/", t.root_prop, grown); }, ""});
    e.push_back({"setprop shrinks the root's first property",
                 [=](void *f) { return fdt_setprop(f, 0, t.root_prop.c_str(), "z", 1); },
                 [=](TreeDump &d) { m_setprop(d, "/", t.root_prop, Bytes{'z'}); }, ""});
    // Both the name and the value point into the blob that the edit shifts. The name is already in
    // the strings block, so none is added.
    e.push_back({"setprop copies the root's first property into the last node",
                 [=](void *f) {
                     const char *name = nullptr;
                     int len = 0;
                     const void *v = fdt_getprop_by_offset(f, fdt_first_property_offset(f, 0), &name, &len);
                     return fdt_setprop(f, at(f, t.last), name, v, len);
                 },
                 [=](TreeDump &d) { m_setprop(d, t.last, t.root_prop, t.root_value); }, ""});
    e.push_back({"setprop_placeholder new name",
                 [=](void *f) {
                     void *v = nullptr;
                     // The value's place is reserved first and filled afterwards, only on success,
                     // since v is otherwise still null. The pointer holds until the next edit.
                     const int r = fdt_setprop_placeholder(f, at(f, t.last), "tovu,ph", int(ph.size()), &v);
                     if (r == 0) std::memcpy(v, ph.data(), ph.size());
                     return r;
                 },
                 [=](TreeDump &d) { m_setprop(d, t.last, "tovu,ph", ph); }, "tovu,ph"});
    // The source is the very value that grows, so the edit must not read bytes it has already
    // overwritten or moved. A value "ab" has to become "abab".
    e.push_back({"appendprop of the property's own value",
                 [=](void *f) {
                     int len = 0;
                     const void *v = fdt_getprop(f, 0, t.root_prop.c_str(), &len);
                     return fdt_appendprop(f, 0, t.root_prop.c_str(), v, len);
                 },
                 [=](TreeDump &d) { m_appendprop(d, "/", t.root_prop, t.root_value); }, ""});
    e.push_back({"appendprop new name",
                 [=](void *f) { return fdt_appendprop(f, at(f, t.first_child), "tovu,app", app.data(), int(app.size())); },
                 [=](TreeDump &d) { m_appendprop(d, t.first_child, "tovu,app", app); }, "tovu,app"});
    e.push_back({"delprop",
                 [=](void *f) { return fdt_delprop(f, 0, t.root_prop.c_str()); },
                 [=](TreeDump &d) { m_delprop(d, "/", t.root_prop); }, ""});
    // An empty node takes 20 bytes: a 4-byte begin tag, the name's 10 characters and zero padded
    // to 12, and a 4-byte end tag.
    e.push_back({"add_subnode under the root",
                 [](void *f) { return fdt_add_subnode(f, 0, "tovu-new@0"); },
                 [](TreeDump &d) { m_add_subnode(d, "/", "tovu-new@0"); }, ""});
    // The length is passed along with a name that lies inside the blob, in a node at or in front
    // of the insertion point.
    e.push_back({"add_subnode under the last node, named by another node",
                 [=](void *f) {
                     int len = 0;
                     const char *name = fdt_get_name(f, at(f, t.first_child), &len);
                     return fdt_add_subnode_namelen(f, at(f, t.last), name, len);
                 },
                 [=](TreeDump &d) { m_add_subnode(d, t.last, t.first_child_name); }, ""});
    e.push_back({"del_node of the root's first child",
                 [=](void *f) { return fdt_del_node(f, at(f, t.first_child)); },
                 [=](TreeDump &d) { m_del_node(d, t.first_child); }, ""});
    // The last node in document order has no subnodes, as they would come after it.
    e.push_back({"del_node of the last node",
                 [=](void *f) { return fdt_del_node(f, at(f, t.last)); },
                 [=](TreeDump &d) { m_del_node(d, t.last); }, ""});
    return e;
}

// A failed edit may have appended its new property name and nothing else.
void expect_unchanged_but_name(const Bytes &before, const Bytes &after, const std::string &name) {
    if (after == before) return;
    ASSERT_FALSE(name.empty()) << "a failed edit changed the blob";
    // The free space begins at end, which is where an added name must lie; n counts its
    // terminating zero, so "tovu,ph" takes 8 bytes.
    const uint32_t end = end_of_data(before), n = uint32_t(name.size() + 1);
    ASSERT_EQ(peek32(after, 32), peek32(before, 32) + n);
    ASSERT_EQ(std::memcmp(after.data() + end, name.c_str(), n), 0);
    Bytes restored = after;
    // Undoes the two permitted changes, the strings block's size and the free bytes the name
    // overwrote, so that one comparison of the whole buffer covers the rest.
    poke32(restored, 32, peek32(before, 32));
    std::copy(before.begin() + end, before.begin() + end + n, restored.begin() + end);
    EXPECT_EQ(restored, before) << "bytes other than the new name changed";
}

class EditCorpus : public ::testing::TestWithParam<std::string> {};

// Each edit first runs with ample space to fix the expected result and the growth it needs, then
// again for every amount of free space around that need. Both sides of the limit are checked: one
// byte too few must fail, the exact amount must do.
TEST_P(EditCorpus, EachEditSucceedsOrChangesNothing) {
    const Bytes orig = corpus_blob(GetParam());
    const Bytes roomy = opened(orig, 8192);
    const Targets t = targets_of(roomy.data());
    const TreeDump tree = dump_tree(roomy.data());
    ASSERT_EQ(tree.error, 0);
    for (const Edit &e : edits_for(t)) {
        SCOPED_TRACE(e.what);
        if (e.what == "del_mem_rsv" && tree.reservations.empty()) {
            Bytes b = roomy;
            EXPECT_EQ(e.run(b.data()), -FDT_ERR_NOTFOUND);
            EXPECT_EQ(b, roomy);
            continue;
        }
        // The reference run, with room to spare, against the model.
        Bytes ref = roomy;
        // Either 0 or the offset of a new node; the runs in tight buffers must return the same
        // number.
        const int ref_r = e.run(ref.data());
        ASSERT_GE(ref_r, 0);
        TreeDump want = tree;
        e.model(want);
        ASSERT_EQ(dump_tree(ref.data()), want);
        ASSERT_EQ(fdt_check_full(ref.data(), uint32_t(ref.size())), 0);
        // Signed, because deleting or shrinking gives a negative growth. The need is then 0, and
        // the edit has to succeed without any free space.
        const int growth = int(end_of_data(ref)) - int(end_of_data(roomy));
        const uint32_t need = uint32_t(std::max(growth, 0));

        // With a need of 20, k runs from 0 to 24: the first 20 runs must fail and the last five
        // succeed.
        for (uint32_t k = 0; k <= need + 4; ++k) {
            SCOPED_TRACE(k);
            // Opened from the original each time, so a name left by a failed run cannot lower the
            // need of the next.
            Bytes b = opened(orig, k);
            const Bytes before = b;
            const int r = e.run(b.data());
            if (k < need) {
                ASSERT_EQ(r, -FDT_ERR_NOSPACE);
                expect_unchanged_but_name(before, b, e.new_name);
                continue;
            }
            ASSERT_EQ(r, ref_r);
            // The same bytes as the reference up to the end of data.
            ASSERT_EQ(peek32(b, 4), b.size());
            // The total size in the header follows the buffer's size and so differs with k; it is
            // made equal before the bytes are compared. What lies behind the end of data is not
            // compared.
            poke32(b, 4, uint32_t(ref.size()));
            ASSERT_TRUE(std::equal(b.begin(), b.begin() + end_of_data(ref), ref.begin()));
        }
    }
}

// Applies each edit to the blob and the model in step, so both must be changed together and in the
// same order.
TEST_P(EditCorpus, BatchThenPack) {
    const Bytes orig = corpus_blob(GetParam());
    Bytes b = opened(orig, 16384);
    const Targets t = targets_of(b.data());
    TreeDump want = dump_tree(b.data());

    ASSERT_EQ(fdt_add_mem_rsv(b.data(), 0x80000000, 0x100000), 0);
    want.reservations.emplace_back(0x80000000, 0x100000);
    // Values on every tenth node, new and existing names.
    std::vector<std::string> paths;
    // All paths are gathered before the first edit, which would otherwise shift the offsets under
    // the walk.
    for (int n = 0; n >= 0; n = fdt_next_node(b.data(), n, nullptr)) paths.push_back(path_of(b.data(), n));
    for (size_t i = 0; i < paths.size(); i += 10) {
        // The lengths run through 0, 10, 7, 4 and so on, which covers an empty value and different
        // paddings. The three bytes appended next then extend even the empty one.
        const Bytes v = pattern(i % 13, uint8_t(i));
        ASSERT_EQ(fdt_setprop(b.data(), at(b.data(), paths[i]), "tovu,batch", v.data(), int(v.size())), 0);
        m_setprop(want, paths[i], "tovu,batch", v);
        const Bytes a = pattern(3, uint8_t(i + 1));
        ASSERT_EQ(fdt_appendprop(b.data(), at(b.data(), paths[i]), "tovu,batch", a.data(), 3), 0);
        m_appendprop(want, paths[i], "tovu,batch", a);
    }
    // The length 4 includes the string's terminating zero, which the model spells out.
    ASSERT_EQ(fdt_setprop(b.data(), 0, t.root_prop.c_str(), "new", 4), 0);
    m_setprop(want, "/", t.root_prop, Bytes{'n', 'e', 'w', 0});
    // A small subtree, then one of its nodes removed again.
    const int top = fdt_add_subnode(b.data(), 0, "tovu-top");
    ASSERT_GE(top, 0);
    m_add_subnode(want, "/", "tovu-top");
    for (const char *name : {"a@1", "b@2", "c@3"}) {
        ASSERT_GE(fdt_add_subnode(b.data(), at(b.data(), "/tovu-top"), name), 0);
        m_add_subnode(want, "/tovu-top", name);
    }
    ASSERT_EQ(fdt_del_node(b.data(), at(b.data(), "/tovu-top/b@2")), 0);
    m_del_node(want, "/tovu-top/b@2");
    ASSERT_EQ(fdt_set_name(b.data(), at(b.data(), "/tovu-top/a@1"), "renamed"), 0);
    m_set_name(want, "/tovu-top/a@1", "renamed");
    ASSERT_EQ(fdt_del_node(b.data(), at(b.data(), t.last)), 0);
    m_del_node(want, t.last);
    // Removes the property set to "new" above, looked up by name: it is no longer the root's
    // first, since "tovu,batch" was put in front of it.
    ASSERT_EQ(fdt_delprop(b.data(), 0, t.root_prop.c_str()), 0);
    m_delprop(want, "/", t.root_prop);

    ASSERT_EQ(fdt_pack(b.data()), 0);
    const uint32_t total = peek32(b, 4);
    b.resize(total);
    EXPECT_EQ(fdt_check_full(b.data(), total), 0);
    EXPECT_EQ(dump_tree(b.data()), want);
    // No gaps: the blocks back to back behind the header.
    const uint32_t rsv = 16 * uint32_t(want.reservations.size() + 1);
    EXPECT_EQ(peek32(b, 16), 40u);
    EXPECT_EQ(peek32(b, 8), 40u + rsv);
    // Header byte 36 holds the structure block's size, so the strings must start right where the
    // structure ends.
    EXPECT_EQ(peek32(b, 12), 40u + rsv + peek32(b, 36));
    EXPECT_EQ(total, peek32(b, 12) + peek32(b, 32));
    // Opening and packing the packed blob again gives the same bytes.
    Bytes again = opened(b, 100);
    ASSERT_EQ(fdt_pack(again.data()), 0);
    again.resize(peek32(again, 4));
    EXPECT_EQ(again, b);
}

// A corpus blob is packed and canonical; the same blob with its strings
// moved in front of its structure opens back into exactly those bytes.
TEST_P(EditCorpus, RearrangedCopyOpensIntoTheOriginal) {
    const Bytes orig = corpus_blob(GetParam());
    // No free space behind the strings, so a buffer of the original's size is enough below.
    ASSERT_EQ(peek32(orig, 4), end_of_data(orig));
    const Bytes swapped = strings_first(orig, 12);
    Bytes buf(orig.size());
    ASSERT_EQ(fdt_open_into(swapped.data(), buf.data(), int(buf.size())), 0);
    EXPECT_EQ(buf, orig);
    // Over itself, with the scratch area behind the source.
    Bytes self = swapped;
    // Source and destination are the same buffer, so it needs room for the rearranged blob and a
    // second one behind it.
    self.resize(swapped.size() + orig.size());
    ASSERT_EQ(fdt_open_into(self.data(), self.data(), int(self.size())), 0);
    // Trees are compared here instead of bytes, because the header now carries the larger buffer's
    // size.
    EXPECT_EQ(dump_tree(self.data()), dump_tree(orig.data()));
    EXPECT_EQ(fdt_check_full(self.data(), uint32_t(self.size())), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, EditCorpus, ::testing::ValuesIn(corpus_blobs()),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores:
                             // "my-board.dtb" becomes "my_board". Blobs whose names become equal
                             // this way would clash, as the names must be unique.
                             std::string n = info.param.substr(0, info.param.find('.'));
                             std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
                             return n;
                         });

}  // namespace
