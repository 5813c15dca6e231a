// The C++ read-side views: over every corpus blob they give exactly what the
// C interface gives, typed accessors refuse malformed values with the right
// error, and blobs of doubtful origin are refused when opened checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <set>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
using testblob::Bytes;

// Compares two readings of the same device tree bytes, one through the C functions and one through
// the views. For whole trees, each side fills the same plain fact structures, so one equality
// covers offsets, names, paths, depths and values. A parameterised fixture loads one corpus blob
// per run and holds the buffer next to the view on it; the later tests assemble small blobs whose
// exact bytes fix the expected result. Views point into the buffer instead of copying it, so the
// buffer has to be filled before the view is opened and must outlive it.
static_assert(std::ranges::forward_range<fdt::NodeRange>);
static_assert(std::ranges::forward_range<fdt::ChildRange>);
static_assert(std::ranges::forward_range<fdt::PropertyRange>);
static_assert(std::ranges::forward_range<fdt::ReservationRange>);
static_assert(std::ranges::forward_range<fdt::StringList>);
static_assert(std::ranges::forward_range<fdt::CompatibleRange>);
static_assert(std::ranges::forward_range<fdt::PathRange>);
// Entries of one reg value all have the same length, so entry i lies at i times that length. The
// tests index this range directly, as in pci[1], which forward iteration alone would not allow.
static_assert(std::ranges::random_access_range<fdt::RegRange>);
// Every range is a view; those that hold only a pointer and an offset are
// borrowed, so algorithms hand back iterators into temporaries.
static_assert(std::ranges::view<fdt::NodeRange> && std::ranges::borrowed_range<fdt::NodeRange>);
static_assert(std::ranges::view<fdt::ChildRange> && std::ranges::borrowed_range<fdt::ChildRange>);
static_assert(std::ranges::view<fdt::PropertyRange> && std::ranges::borrowed_range<fdt::PropertyRange>);
static_assert(std::ranges::view<fdt::ReservationRange> && std::ranges::borrowed_range<fdt::ReservationRange>);
static_assert(std::ranges::view<fdt::StringList> && std::ranges::borrowed_range<fdt::StringList>);
static_assert(std::ranges::view<fdt::PathRange> && std::ranges::borrowed_range<fdt::PathRange>);
static_assert(std::ranges::view<fdt::RegRange> && std::ranges::borrowed_range<fdt::RegRange>);
// The negation is part of the contract: an algorithm that returns an iterator gives
// std::ranges::dangling for a temporary CompatibleRange. Keep the range in a variable when an
// iterator into it is needed; counting over a temporary is still fine.
static_assert(std::ranges::view<fdt::CompatibleRange> && !std::ranges::borrowed_range<fdt::CompatibleRange>);

namespace {

// The span refers to the storage of b, so b must outlive the span and any blob opened on it.
std::span<const std::byte> span_of(const Bytes &b) { return fdt::as_bytes_of(b); }

// Opens with the full check and records a failure if that refuses. It has to return a Blob, so it
// cannot use ASSERT; after a refusal it hands back an unchecked view and the test runs on, already
// marked as failed.
fdt::Blob open_ok(const Bytes &b) {
    auto blob = fdt::Blob::open(span_of(b));
    EXPECT_TRUE(blob) << blob.error().message();
    return blob ? *blob : fdt::Blob::unchecked(b.data());
}

// A failure becomes text such as "<error -3>", which no real path equals. The C++ side writes
// plain "<error>", so a path that fails on both sides still shows up as a mismatch.
std::string c_path(const void *f, int node) {
    std::vector<char> buf(4096);
    const int err = fdt_get_path(f, node, buf.data(), static_cast<int>(buf.size()));
    return err == 0 ? std::string(buf.data()) : "<error " + std::to_string(err) + ">";
}

// The defaulted equality compares offset, name and value, so a property with the right contents at
// the wrong place in the structure block still counts as different.
struct PropFacts {
    int offset;
    std::string name;
    Bytes value;
    bool operator==(const PropFacts &) const = default;
};

// Depth counts the root as 0. Children holds the offsets of direct children only, in walk order,
// and the vector comparison makes that order significant.
struct NodeFacts {
    int offset;
    std::string name, path;
    int depth;
    uint32_t phandle;
    std::vector<PropFacts> props;
    std::vector<int> children;
    bool operator==(const NodeFacts &) const = default;
};

// Builds the expected facts from C calls alone. Keep the views out of it, or the comparison would
// test them against themselves.
std::vector<NodeFacts> facts_by_c(const void *f) {
    std::vector<NodeFacts> out;
    int depth = 0;
    // Starting at -1 makes the first call return the first node. The count rises with each opening
    // tag, so the root comes out at 1 and its child at 2; depth - 1 is stored below to match the
    // views, where the root is 0.
    for (int n = fdt_next_node(f, -1, &depth); n >= 0 && depth > 0; n = fdt_next_node(f, n, &depth)) {
        int len = 0;
        NodeFacts nf{n, fdt_get_name(f, n, &len), c_path(f, n), depth - 1, fdt_get_phandle(f, n), {}, {}};
        for (int p = fdt_first_property_offset(f, n); p >= 0; p = fdt_next_property_offset(f, p)) {
            const char *name = nullptr;
            const auto *v = static_cast<const uint8_t *>(fdt_getprop_by_offset(f, p, &name, &len));
            // The bytes are copied so that equality later compares contents and not addresses.
            // Here len is the length just set by fdt_getprop_by_offset, no longer the name length
            // from above; a length of 0 gives an empty value.
            nf.props.push_back({p, name, Bytes(v, v + len)});
        }
        for (int c = fdt_first_subnode(f, n); c >= 0; c = fdt_next_subnode(f, c)) nf.children.push_back(c);
        out.push_back(std::move(nf));
    }
    return out;
}

// The counterpart of facts_by_c: it must fill the same fields with the same meaning and in the
// same order. A field added to one function has to be added to the other.
std::vector<NodeFacts> facts_by_cxx(const fdt::Blob &blob) {
    std::vector<NodeFacts> out;
    for (auto [node, depth] : blob.nodes()) {
        NodeFacts nf{node.offset(), std::string(node.name()), node.path().value_or("<error>"), depth,
                     node.phandle(), {}, {}};
        for (fdt::Property p : node.properties()) {
            // The views deal in std::byte while Bytes holds uint8_t, so the pointer is converted
            // before the value is copied.
            const auto *v = reinterpret_cast<const uint8_t *>(p.bytes().data());
            nf.props.push_back({p.offset(), std::string(p.name()), Bytes(v, v + p.size())});
        }
        for (fdt::Node c : node.children()) nf.children.push_back(c.offset());
        out.push_back(std::move(nf));
    }
    return out;
}

// One instance serves one test on one corpus blob. The view refers to the heap storage of bytes,
// so assigning to or resizing bytes after SetUp would leave blob pointing at freed memory.
class CxxCorpus : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        bytes = testblob::corpus_blob(GetParam());
        blob = open_ok(bytes);
    }
    // The C functions get the very buffer the view was opened on, which is why offsets and even
    // value pointers from both sides can be compared directly.
    const void *f() const { return bytes.data(); }
    Bytes bytes;
    fdt::Blob blob;
};

TEST_P(CxxCorpus, NodesPropertiesAndChildrenMatchTheCInterface) {
    const std::vector<NodeFacts> c = facts_by_c(f());
    // Two empty lists would compare equal, so the test first demands more than a lone root from
    // the C walk.
    ASSERT_GT(c.size(), 1u);
    EXPECT_EQ(facts_by_cxx(blob), c);
}

TEST_P(CxxCorpus, PathsCarriedAlongMatchEveryNodesPathAndDepth) {
    size_t count = 0;
    // This range builds each path while walking, whereas c_path searches for it afresh from the
    // node's offset, so the two results are reached in different ways.
    for (const fdt::NodeWithPath &n : blob.nodes_with_paths()) {
        EXPECT_EQ(n.path, c_path(f(), n.node.offset()));
        EXPECT_EQ(n.depth, fdt_node_depth(f(), n.node.offset()));
        EXPECT_EQ(n.node.depth().value(), n.depth);
        ++count;
    }
    // The checks in the loop say nothing about nodes the walk never reached; the count catches one
    // that stops early or repeats a node.
    EXPECT_EQ(count, facts_by_c(f()).size());
}

TEST_P(CxxCorpus, ParentsLookupsAndRelativePathsAgree) {
    for (auto [node, depth] : blob.nodes()) {
        const std::string path = node.path().value();
        EXPECT_EQ(blob.find(path).value(), node) << path;
        // A lookup from the root also takes the absolute path, so its leading slash must not stop
        // the search.
        EXPECT_EQ(blob.root().find(path).value(), node) << path;
        if (depth == 0) {
            // The root has no parent, which is reported as notfound. The checks further down would
            // call value() on that error and throw, so the loop moves on.
            EXPECT_EQ(node.parent().error(), fdt::errc::notfound);
            continue;
        }
        EXPECT_EQ(node.parent().value().offset(), fdt_parent_offset(f(), node.offset())) << path;
        // Goes up and back down: the parent, asked for a child with this node's full name
        // including any unit address, must give the same node.
        EXPECT_EQ(node.parent()->child(node.name()).value(), node) << path;
        // A phandle of 0 means the node has none. The result is compared with the C lookup and not
        // with node itself, because a phandle carried twice leads to the first carrier.
        if (const uint32_t ph = node.phandle()) {
            EXPECT_EQ(blob.by_phandle(ph).value().offset(), fdt_node_offset_by_phandle(f(), ph));
        }
    }
}

TEST_P(CxxCorpus, PropertyByNameIsTheOneTheCLookupFinds) {
    for (auto [node, depth] : blob.nodes())
        for (fdt::Property p : node.properties()) {
            const std::string name(p.name());
            auto by_name = node.property(name);
            ASSERT_TRUE(by_name) << name;
            int len = 0;
            const void *v = fdt_getprop(f(), node.offset(), name.c_str(), &len);
            // Compares addresses, not contents: the view must hand out the bytes inside the blob,
            // just as fdt_getprop does.
            EXPECT_EQ(static_cast<const void *>(by_name->bytes().data()), v);
            EXPECT_EQ(static_cast<int>(by_name->size()), len);
            // This holds only while no node in the corpus carries the same property name twice,
            // since a lookup by name gives one offset for both.
            EXPECT_EQ(by_name->offset(), p.offset()) << name;
            EXPECT_EQ(by_name->name(), p.name());
            EXPECT_TRUE(node.has_property(name));
        }
    EXPECT_EQ(blob.root().property("no-such-property").error(), fdt::errc::notfound);
    EXPECT_FALSE(blob.root().has_property("no-such-property"));
}

// The raw length decides which numeric accessors succeed. An 8-byte value gives a u64 and two
// cells but no u32; a 6-byte value gives none of these; an empty value gives zero cells, as 0 is a
// multiple of 4.
TEST_P(CxxCorpus, TypedValuesAgreeWithRawBytes) {
    for (auto [node, depth] : blob.nodes())
        for (fdt::Property p : node.properties()) {
            const auto v = p.bytes();
            const std::string name(p.name());
            auto u32 = p.as_u32();
            ASSERT_EQ(u32.has_value(), v.size() == 4) << name;
            if (u32) {
                EXPECT_EQ(*u32, fdt_load_be32(v.data()));
            }
            auto u64 = p.as_u64();
            ASSERT_EQ(u64.has_value(), v.size() == 8) << name;
            if (u64) {
                EXPECT_EQ(*u64, fdt_load_be64(v.data()));
            }
            auto cells = p.as_cells();
            ASSERT_EQ(cells.has_value(), v.size() % 4 == 0) << name;
            if (cells) {
                for (size_t i = 0; i < cells->size(); ++i) EXPECT_EQ((*cells)[i], fdt_load_be32(v.data() + 4 * i));
            }
            auto list = p.as_strings();
            const int count = fdt_stringlist_count(f(), node.offset(), name.c_str());
            // An empty value is left out of the comparison with C; the "empty" case of TypedValues
            // expects a list of no strings for it.
            if (!v.empty()) {
                ASSERT_EQ(list.has_value(), count >= 0) << name;
                if (list) {
                    EXPECT_EQ(list->size(), static_cast<size_t>(count));
                    int i = 0;
                    for (std::string_view s : *list) {
                        int len = 0;
                        const char *c = fdt_stringlist_get(f(), node.offset(), name.c_str(), i++, &len);
                        ASSERT_NE(c, nullptr);
                        EXPECT_EQ(s, std::string_view(c, static_cast<size_t>(len)));
                    }
                }
            }
            auto str = p.as_string();
            // One NUL anywhere is enough for as_string, while as_strings also needs the last byte
            // to be NUL. The bytes 'a', 0, 'b' therefore give the string "a" but no list.
            ASSERT_EQ(str.has_value(), std::memchr(v.data(), 0, v.size()) != nullptr) << name;
            if (str) {
                // Built from a bare pointer, the expected view ends at the first NUL, which the
                // check above has shown to lie within the value.
                EXPECT_EQ(*str, std::string_view(reinterpret_cast<const char *>(v.data())));
            }
        }
}

// Works out address and size cell counts from the parent with C calls, then predicts either the
// decoded entries or the exact error. The node's own #address-cells and #size-cells apply to its
// children and play no part here.
TEST_P(CxxCorpus, RegDecodesWithTheParentsCellCounts) {
    size_t decoded = 0;
    for (auto [node, depth] : blob.nodes()) {
        if (depth == 0 || !node.has_property("reg")) continue;
        const int parent = fdt_parent_offset(f(), node.offset());
        const int ac = fdt_address_cells(f(), parent);
        int sc = fdt_size_cells(f(), parent);
        int len = 0;
        // The property is read directly because a missing #size-cells and an explicit 0 need
        // different counts, 1 and 0. Setting both by hand keeps the expectation independent of
        // what fdt_size_cells answers for them.
        const void *scv = fdt_getprop(f(), parent, "#size-cells", &len);
        if (!scv) sc = 1;  // the Devicetree Specification's default, which the C function does not apply
        else if (len == 4 && fdt_load_be32(scv) == 0) sc = 0;
        auto reg = node.reg();
        // Raw cells are checked for any count, including the three-cell addresses that reg()
        // refuses further down. The parent's counts must be valid, as they are converted to size_t
        // inside.
        if (auto cells = node.reg_cells(); cells && ac > 0 && sc >= 0) {
            // Entry by entry, the cells are the raw value's bytes in order.
            std::vector<std::byte> joined;
            for (const fdt::RegCells e : *cells) {
                EXPECT_EQ(e.address.size(), static_cast<size_t>(ac));
                EXPECT_EQ(e.size.size(), static_cast<size_t>(sc));
                joined.insert(joined.end(), e.address.bytes().begin(), e.address.bytes().end());
                joined.insert(joined.end(), e.size.bytes().begin(), e.size.bytes().end());
            }
            // Joining the entries must give back the whole value, so a gap, an overlap or a
            // dropped last entry shows. With 2 address cells and 1 size cell, each entry
            // contributes 12 bytes.
            EXPECT_TRUE(std::ranges::equal(joined, node.property("reg").value().bytes()));
        }
        if (ac < 0 || sc < 0) {
            EXPECT_EQ(reg.error(), fdt::errc::badncells);
            continue;
        }
        const auto *v = static_cast<const uint8_t *>(fdt_getprop(f(), node.offset(), "reg", &len));
        // Bytes per entry: with ac 2 and sc 1 it is 12, so a 24-byte value holds two entries and a
        // 20-byte one is refused with badvalue.
        const size_t pair = 4 * static_cast<size_t>(ac + sc);
        // More than two cells do not fit the 64-bit fields of RegEntry. This branch comes before
        // the length test because badncells is expected even when the length is wrong as well.
        if (ac > 2 || sc > 2) {
            EXPECT_EQ(reg.error(), fdt::errc::badncells);
        } else if (static_cast<size_t>(len) % pair) {
            EXPECT_EQ(reg.error(), fdt::errc::badvalue);
        } else {
            ASSERT_TRUE(reg) << node.path().value();
            ASSERT_EQ(reg->size(), static_cast<size_t>(len) / pair);
            for (size_t i = 0; i < reg->size(); ++i) {
                const uint8_t *e = v + i * pair;
                const uint64_t addr = ac == 2 ? fdt_load_be64(e) : fdt_load_be32(e);
                // The size starts after the address, 4 * ac bytes into the entry. With no size
                // cells nothing is read and the size is 0.
                const uint64_t size = sc == 2 ? fdt_load_be64(e + 4 * ac) : sc == 1 ? fdt_load_be32(e + 4 * ac) : 0;
                EXPECT_EQ((*reg)[i], (fdt::RegEntry{addr, size}));
            }
            ++decoded;
        }
    }
    // Without this, a blob in which every reg was skipped or refused would pass with no value
    // decoded.
    EXPECT_GT(decoded, 0u);
}

TEST_P(CxxCorpus, RangesServeTheStandardAlgorithmsAsTemporaries) {
    const fdt::Node root = blob.root();
    // The biggest property of the root, straight from the temporary range.
    const auto biggest = std::ranges::max_element(root.properties(), {}, &fdt::Property::size);
    // The end iterator comes from a second temporary range, so this relies on iterators comparing
    // by their position in the blob and not by the range object that made them.
    ASSERT_NE(biggest, root.properties().end());
    size_t largest = 0;
    for (fdt::Property p : root.properties()) largest = std::max(largest, p.size());
    EXPECT_EQ((*biggest).size(), largest);

    const auto chosen = std::ranges::find(root.children(), "chosen", &fdt::Node::name);
    // Both sides are false for a blob without /chosen. The lookup is dereferenced only after it
    // has succeeded, thanks to the order of the && operands.
    EXPECT_EQ(chosen != root.children().end(), blob.find("/chosen") && blob.find("/chosen")->depth().value() == 1);
    // Children of the root are exactly the nodes at depth 1, so a full walk and a walk over
    // siblings must count the same; small_tree() below, for one, has four.
    EXPECT_EQ(std::ranges::count_if(blob.nodes(), [](fdt::NodeAt n) { return n.depth == 1; }),
              std::ranges::distance(root.children()));
    EXPECT_EQ(static_cast<size_t>(std::ranges::distance(blob.reservations())), blob.reservations().size());
    EXPECT_TRUE(std::ranges::all_of(blob.nodes_with_paths(), [](const fdt::NodeWithPath &n) { return n.path[0] == '/'; }));
    const auto deepest = std::ranges::max_element(blob.nodes(), {}, &fdt::NodeAt::depth);
    EXPECT_EQ((*deepest).node.depth().value(), (*deepest).depth);

    // Pipelines of views over them.
    auto flags = root.properties() | std::views::filter(&fdt::Property::empty) |
                 std::views::transform(&fdt::Property::name);
    for (std::string_view name : flags) EXPECT_TRUE(root.property(name).value().empty()) << name;
    if (auto compatible = root.strings("compatible")) {
        // take(1) yields at most one element, so the distance is 1 for a filled list and 0 for an
        // empty one.
        EXPECT_EQ(std::ranges::distance(*compatible | std::views::take(1)), compatible->empty() ? 0 : 1);
        EXPECT_EQ(std::ranges::find(*compatible, *compatible->begin()), compatible->begin());
    }
    // A root without compatible and one with an empty list both give "", because begin() is
    // dereferenced only when the list holds a string.
    const std::string first_compatible(root.strings("compatible").value_or(fdt::StringList()).empty()
                                           ? "" : *root.strings("compatible").value().begin());
    // Other nodes may list the same string, so the root's own match is a lower bound. For "" the
    // bound is 0 and the search merely has to finish.
    EXPECT_GE(std::ranges::count_if(blob.compatible_nodes(first_compatible), [](fdt::Node) { return true; }),
              first_compatible.empty() ? 0 : 1);
}

TEST_P(CxxCorpus, ReservationsMatch) {
    std::vector<fdt::Reservation> c;
    // The C side is addressed by index and the view by iteration, so equal vectors also prove that
    // the order is the same.
    for (int i = 0; i < fdt_num_mem_rsv(f()); ++i) {
        fdt::Reservation r;
        ASSERT_EQ(fdt_get_mem_rsv(f(), i, &r.address, &r.size), 0);
        c.push_back(r);
    }
    const auto range = blob.reservations();
    EXPECT_EQ(std::vector<fdt::Reservation>(range.begin(), range.end()), c);
    EXPECT_EQ(range.size(), c.size());
}

TEST_P(CxxCorpus, CompatibleNodesMatchTheCSearch) {
    // The set removes duplicates and stops growing at 40 strings. Each string costs a complete
    // search on both sides, so the cap bounds the run time on large trees.
    std::set<std::string> strings;
    for (auto [node, depth] : blob.nodes())
        if (auto list = node.strings("compatible")) {
            for (std::string_view s : *list)
                if (strings.size() < 40) strings.emplace(s);
        }
    ASSERT_FALSE(strings.empty());
    for (const std::string &s : strings) {
        std::vector<int> c, cxx;
        // Each search resumes after the previous hit, and starting at -1 lets the root itself
        // match.
        for (int n = fdt_node_offset_by_compatible(f(), -1, s.c_str()); n >= 0;
             n = fdt_node_offset_by_compatible(f(), n, s.c_str()))
            c.push_back(n);
        for (fdt::Node n : blob.compatible_nodes(s)) {
            cxx.push_back(n.offset());
            EXPECT_TRUE(n.is_compatible(s));
            // For this C function 0 means a match, a positive value means no match and a negative
            // one is an error.
            EXPECT_EQ(fdt_node_check_compatible(f(), n.offset(), s.c_str()), 0);
        }
        EXPECT_EQ(cxx, c) << s;
    }
}

TEST_P(CxxCorpus, IndexFindsEveryPathAndPhandle) {
    const fdt::Index index = fdt::Index::build(blob);
    size_t nodes = 0;
    for (const fdt::NodeWithPath &n : blob.nodes_with_paths()) {
        ++nodes;
        const auto found = index.find(n.path);
        ASSERT_TRUE(found) << n.path;
        // The path is copied into a std::string because fdt_path_offset needs text that ends in a
        // NUL.
        EXPECT_EQ(found->offset(), fdt_path_offset(f(), std::string(n.path).c_str()));
        if (const uint32_t ph = n.node.phandle()) {
            EXPECT_EQ(index.by_phandle(ph)->offset(), fdt_node_offset_by_phandle(f(), ph));
        }
    }
    // The index must hold one entry for each node of the walk, the root included.
    EXPECT_EQ(index.size(), nodes);
    EXPECT_FALSE(index.find("/no/such/node"));
    // 0 stands for "no phandle", so nodes without one must not become reachable under it.
    EXPECT_FALSE(index.by_phandle(0));
}

// Runs each CxxCorpus test once per corpus blob and names the run after it. Test names may contain
// only letters, digits and underscores, so "a-b.dtb" becomes "a_b_dtb"; two blobs whose names
// differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Corpus, CxxCorpus, ::testing::ValuesIn(testblob::corpus_blobs()),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- Typed accessors on hand-made values ----------------------------------

Bytes raw(std::initializer_list<int> bytes) {
    // Taking ints lets callers mix numbers and character literals without narrowing errors. Only
    // the low eight bits are kept, so 0x101 would become 1.
    Bytes b;
    for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// An empty optional means the accessor must fail with badvalue. That differs from an optional
// holding Strs{}, where it must succeed with no strings. The cells field holds the expected number
// of cells, not their values, and since cases are written positionally the field order matters.
struct TypedCase {
    const char *what;
    Bytes value;
    std::optional<uint32_t> u32;
    std::optional<uint64_t> u64;
    std::optional<std::string> string;
    std::optional<std::vector<std::string>> strings;
    std::optional<size_t> cells;
};

class TypedValues : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedValues, AccessorsGiveTheValueOrBadValue) {
    const TypedCase &t = GetParam();
    testblob::Asm a;
    a.begin("").prop("v", t.value).end_node().end();
    const Bytes b = a.build();
    // The Blob is a temporary that is gone after this line, yet the Property stays usable because
    // it points into b, which is why b is a named local.
    const fdt::Property p = open_ok(b).root().property("v").value();

    // Shared by all five accessors. A failing ASSERT inside the lambda leaves only the lambda, so
    // the remaining accessors are still checked, and the result is never dereferenced when it
    // holds an error.
    auto check = [&](const auto &result, const auto &expected, const char *kind) {
        if (expected) {
            ASSERT_TRUE(result) << t.what << " " << kind;
            EXPECT_EQ(*result, *expected) << t.what << " " << kind;
        } else {
            EXPECT_EQ(result.error(), fdt::errc::badvalue) << t.what << " " << kind;
        }
    };
    check(p.as_u32(), t.u32, "u32");
    check(p.as_u64(), t.u64, "u64");
    auto str = p.as_string();
    // The string_view is turned into a std::string so that both sides of check have the same type;
    // an error is passed on unchanged.
    check(str.has_value() ? fdt::Result<std::string>(std::string(*str)) : fdt::Result<std::string>(str.error()),
          t.string, "string");
    auto list = p.as_strings();
    check(list.has_value() ? fdt::Result<std::vector<std::string>>(list->to_vector())
                           : fdt::Result<std::vector<std::string>>(list.error()),
          t.strings, "strings");
    auto cells = p.as_cells();
    // Only the number of cells is compared here; their values are checked against the raw bytes in
    // the corpus tests.
    check(cells.has_value() ? fdt::Result<size_t>(cells->size()) : fdt::Result<size_t>(cells.error()), t.cells,
          "cells");
}

using Strs = std::vector<std::string>;
// The same bytes can be valid in several ways. The four letters "okay" read as 0x6f6b6179 but are
// no string, lacking a NUL. The bytes 0, 0, 0, 1, 0 are three empty strings and then "\x01".
// Twelve zero bytes are three cells and twelve empty strings, and eight bytes ending in 2 give
// 0x100000002 but no list.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedValues,
    ::testing::Values(
        TypedCase{"empty", {}, {}, {}, {}, Strs{}, 0},
        TypedCase{"one cell", raw({0x12, 0x34, 0x56, 0x78}), 0x12345678u, {}, {}, {}, 1},
        TypedCase{"three bytes", raw({1, 2, 3}), {}, {}, {}, {}, {}},
        TypedCase{"five bytes", raw({0, 0, 0, 1, 0}), {}, {}, std::string(""), Strs{"", "", "", "\x01"}, {}},
        TypedCase{"two cells", raw({0, 0, 0, 1, 0, 0, 0, 2}), {}, 0x100000002ull, std::string(""), {}, 2},
        TypedCase{"twelve bytes", Bytes(12, 0), {}, {}, std::string(""), Strs(12, ""), 3},
        TypedCase{"terminated string", testblob::str_bytes("okay"), {}, {}, std::string("okay"), Strs{"okay"}, {}},
        TypedCase{"unterminated string", raw({'o', 'k', 'a', 'y'}), 0x6f6b6179u, {}, {}, {}, 1},
        TypedCase{"string list", raw({'a', 0, 'b', 'c', 0}), {}, {}, std::string("a"), Strs{"a", "bc"}, {}},
        TypedCase{"list with unterminated tail", raw({'a', 0, 'b'}), {}, {}, std::string("a"), {}, {}}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// ---- Nodes on a small assembled tree ----------------------------------------

Bytes small_tree() {
    // Each bus has its own cell counts, so the reg values below need different entry lengths: 16
    // bytes under soc, 4 under i2c@4000, 20 under pci@0 and 8 under bus@8000. The 12 bytes of
    // bad@0 do not divide by 16. The reg of i2c@4000 itself is read with the root's counts, 1 and
    // 1. Several tests rely on these exact numbers.
    testblob::Asm a;
    a.begin("")
        .prop_u32("#address-cells", 1)
        .prop_u32("#size-cells", 1)
        .prop_strs("compatible", {"vendor,board", "vendor,soc"})
        .begin("soc")
        .prop_u32("#address-cells", 2)
        .prop_u32("#size-cells", 2)
        .begin("serial@10000000")
        .prop("reg", Bytes{0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0})
        .prop_strs("compatible", {"ns16550a"})
        .end_node()
        .begin("bad@0")
        .prop("reg", Bytes(12, 0))
        .end_node()
        .end_node()
        .begin("i2c@4000")
        .prop_u32("#address-cells", 1)
        .prop_u32("#size-cells", 0)
        .prop("reg", Bytes{0, 0, 0x40, 0, 0, 0, 0, 0x10})
        .begin("sensor@48")
        .prop_u32("reg", 0x48)
        .prop("compatible", Bytes{'t', 'm', 'p'})  // no NUL: compatible with nothing
        .end_node()
        .end_node()
        .begin("pci@0")
        .prop_u32("#address-cells", 3)
        .prop_u32("#size-cells", 2)
        .begin("dev@0")
        // Two entries: phys.hi 0x02000000 (memory space), then one that fits 64 bits.
        .prop("reg", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                           0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20})
        .end_node()
        .end_node()
        .begin("bus@8000")  // no #size-cells: one size cell, as the Devicetree Specification says
        .prop_u32("#address-cells", 1)
        .begin("timer@8010")
        .prop("reg", Bytes{0, 0, 0x80, 0x10, 0, 0, 0, 0x20})
        .end_node()
        .end_node()
        .end_node()
        .end();
    return a.build();
}

TEST(CxxBlob, ADefaultViewIsTheEmptyTreeAndSafeToQuery) {
    const fdt::Blob blob;
    // A default Blob points at real bytes that pass the full check, so queries on it need no
    // special case: one nameless root without properties, and notfound for lookups.
    EXPECT_EQ(fdt_check_full(blob.data(), blob.total_size()), 0);
    EXPECT_EQ(std::ranges::distance(blob.nodes()), 1);
    EXPECT_EQ(std::ranges::distance(blob.root().properties()), 0);
    EXPECT_EQ(std::ranges::distance(blob.reservations()), 0);
    EXPECT_EQ(blob.root().name(), "");
    EXPECT_EQ(blob.find("/chosen").error(), fdt::errc::notfound);
    EXPECT_EQ(blob.alias("serial0").error(), fdt::errc::notfound);
}

TEST(CxxNode, NamesUnitAddressesAndPaths) {
    const Bytes b = small_tree();
    const fdt::Blob blob = open_ok(b);
    const fdt::Node serial = blob.find("/soc/serial@10000000").value();
    EXPECT_EQ(serial.name(), "serial@10000000");
    EXPECT_EQ(serial.base_name(), "serial");
    EXPECT_EQ(serial.unit_address(), "10000000");
    EXPECT_EQ(blob.root().name(), "");
    EXPECT_EQ(blob.root().unit_address(), "");
    EXPECT_EQ(blob.root().path().value(), "/");
    EXPECT_EQ(blob.root().find("soc/serial").value(), serial);   // bare name matches as in C
    // Repeated slashes and a trailing one are skipped and do not count as empty names.
    EXPECT_EQ(blob.root().find("//soc//serial@10000000/").value(), serial);
    EXPECT_EQ(blob.root().find("soc/nothing").error(), fdt::errc::notfound);
    // Blob::find answers badpath here for a path without a leading slash, while Node::find above
    // accepts the same form relative to its node.
    EXPECT_EQ(blob.find("soc").error(), fdt::errc::badpath);
    EXPECT_EQ(serial.depth().value(), 2);
}

TEST(CxxNode, CompatibleTest) {
    const Bytes b = small_tree();
    const fdt::Blob blob = open_ok(b);
    EXPECT_TRUE(blob.root().is_compatible("vendor,board"));
    EXPECT_TRUE(blob.root().is_compatible("vendor,soc"));
    // Whole strings are compared: neither a prefix of an entry, as here, nor a longer text that
    // begins with an entry, as in the next line, is a match.
    EXPECT_FALSE(blob.root().is_compatible("vendor"));
    EXPECT_FALSE(blob.root().is_compatible("vendor,soc,x"));
    const fdt::Node sensor = blob.find("/i2c@4000/sensor@48").value();
    EXPECT_FALSE(sensor.is_compatible("tmp"));  // the C check agrees:
    EXPECT_NE(fdt_node_check_compatible(b.data(), sensor.offset(), "tmp"), 0);
    // This node has no compatible property, and even the empty string must not match it.
    EXPECT_FALSE(blob.find("/soc").value().is_compatible(""));
}

TEST(CxxNode, RegDecodingAndItsRefusals) {
    const Bytes b = small_tree();
    const fdt::Blob blob = open_ok(b);
    // Two address and two size cells: the first eight bytes make 0x10000000 and the next eight
    // 0x1000. Reading with the root's 1 and 1 would give two entries instead.
    EXPECT_EQ(blob.find("/soc/serial@10000000").value().reg().value(),
              (std::vector<fdt::RegEntry>{{0x10000000u, 0x1000u}}));
    EXPECT_EQ(blob.find("/i2c@4000").value().reg().value(), (std::vector<fdt::RegEntry>{{0x4000u, 0x10u}}));
    // #size-cells 0 under the bus: addresses only.
    EXPECT_EQ(blob.find("/i2c@4000/sensor@48").value().reg().value(), (std::vector<fdt::RegEntry>{{0x48u, 0}}));
    // Three refusals are kept apart: badvalue for 12 bytes where entries take 16, badncells for
    // three address cells, and notfound where there is no reg at all.
    EXPECT_EQ(blob.find("/soc/bad@0").value().reg().error(), fdt::errc::badvalue);
    EXPECT_EQ(blob.find("/pci@0/dev@0").value().reg().error(), fdt::errc::badncells);
    EXPECT_EQ(blob.root().reg().error(), fdt::errc::notfound);
    EXPECT_EQ(blob.find("/soc").value().reg().error(), fdt::errc::notfound);
    // A missing #size-cells counts as 1 (the C function answers 2).
    EXPECT_EQ(blob.find("/bus@8000/timer@8010").value().reg().value(), (std::vector<fdt::RegEntry>{{0x8010u, 0x20u}}));
    EXPECT_EQ(blob.find("/bus@8000").value().size_cells().value(), fdt::default_size_cells);
    EXPECT_EQ(fdt_size_cells(b.data(), blob.find("/bus@8000").value().offset()), 2);
}

TEST(CxxNode, RegCellsServeAnyCellCount) {
    const Bytes b = small_tree();
    const fdt::Blob blob = open_ok(b);
    // With 3 address and 2 size cells an entry takes 20 bytes, so the 40-byte value holds two and
    // the second begins at byte 20.
    const fdt::RegRange pci = blob.find("/pci@0/dev@0").value().reg_cells().value();
    ASSERT_EQ(pci.size(), 2u);
    EXPECT_EQ(pci.address_cells(), 3u);
    EXPECT_EQ(pci.size_cells(), 2u);
    const fdt::RegCells first = pci[0];
    EXPECT_EQ(first.address[0], 0x02000000u);  // phys.hi: the space code
    EXPECT_EQ(first.address[2], 0x1000u);
    // u64() fails only if a cell above the low two is nonzero. Here the top cell is 0x02000000; in
    // the second entry the cells are 0, 1, 0, which gives 0x100000000.
    EXPECT_EQ(first.address.u64().error(), std::errc::value_too_large);
    EXPECT_EQ(first.size.u64().value(), 0x100u);
    EXPECT_EQ(pci[1].address.u64().value(), 0x1'0000'0000u);  // phys.hi 0: it fits
    EXPECT_EQ(pci[1].size.u64().value(), 0x20u);

    // #size-cells 0: entries have no size cells.
    const auto sensor = blob.find("/i2c@4000/sensor@48").value().reg_cells().value();
    ASSERT_EQ(sensor.size(), 1u);
    EXPECT_TRUE(sensor[0].size.empty());
    // No cells at all read as 0 and not as an error, in line with reg(), which gives size 0 for
    // this node.
    EXPECT_EQ(sensor[0].size.u64().value(), 0u);
    EXPECT_EQ(blob.find("/soc/bad@0").value().reg_cells().error(), fdt::errc::badvalue);
    EXPECT_EQ(blob.root().reg_cells().error(), fdt::errc::notfound);
}

TEST(CxxNode, ChildrenAndSubtreeDepths) {
    const Bytes b = small_tree();
    const fdt::Blob blob = open_ok(b);
    std::vector<std::string> names;
    for (fdt::Node c : blob.root().children()) names.emplace_back(c.name());
    EXPECT_EQ(names, (std::vector<std::string>{"soc", "i2c@4000", "pci@0", "bus@8000"}));
    std::vector<std::pair<std::string, int>> sub;
    // Depths in a subtree count from the node it starts at: soc is 0 here although its depth in
    // the blob is 1. The node itself comes first, so a leaf has a subtree of one.
    for (auto [n, d] : blob.find("/soc").value().subtree()) sub.emplace_back(n.name(), d);
    EXPECT_EQ(sub, (std::vector<std::pair<std::string, int>>{{"soc", 0}, {"serial@10000000", 1}, {"bad@0", 1}}));
    const fdt::Node leaf = blob.find("/soc/bad@0").value();
    EXPECT_EQ(std::ranges::distance(leaf.children()), 0);
    EXPECT_EQ(std::ranges::distance(leaf.subtree()), 1);
}

// ---- Blobs of doubtful origin ------------------------------------------------

TEST(CxxBlob, AnAliasIsReadNoFurtherThanItsValue) {
    fdt::Builder b;
    b.node("", [](fdt::Builder &r) {
        r.node("aliases", [](fdt::Builder &a) {
            a.string("good", "/soc");
            // Two bytes with no NUL. Code that searched for the terminator would run on into the
            // structure bytes that follow the value; alias() has to stop at the length and report
            // badvalue.
            const std::byte unterminated[] = {std::byte{'/'}, std::byte{'s'}};
            a.bytes("bad", unterminated);
        });
        r.node("soc", [](fdt::Builder &) {});
    });
    const auto bytes = b.finish_bytes().value();
    const fdt::Blob blob = fdt::Blob::open(bytes).value();
    EXPECT_EQ(blob.alias("good").value(), "/soc");
    EXPECT_EQ(blob.alias("bad").error(), fdt::errc::badvalue);
    EXPECT_EQ(blob.alias("none").error(), fdt::errc::notfound);
}

TEST(CxxBlob, OpenRefusesWhatTheFullCheckRefuses) {
    const Bytes good = small_tree();
    struct Case {
        const char *what;
        Bytes bytes;
        fdt::errc expected;
    };
    Bytes bad_magic = good;
    bad_magic[0] ^= 0xff;
    Bytes bad_tag = good;
    // The header word at offset 8 says where the structure block starts, and its first word is the
    // root's opening tag. 0x77 is none of the FDT tags, so only the structure is broken and the
    // header stays intact.
    testblob::poke32(bad_tag, testblob::peek32(good, 8), 0x77);  // the root's FDT_BEGIN_NODE
    const std::vector<Case> cases = {
        {"buffer shorter than totalsize", Bytes(good.begin(), good.end() - 1), fdt::errc::truncated},
        {"tiny buffer", Bytes(good.begin(), good.begin() + 10), fdt::errc::truncated},
        {"bad magic", bad_magic, fdt::errc::badmagic},
        {"bad tag", bad_tag, fdt::errc::badstructure},
    };
    for (const Case &c : cases) {
        auto blob = fdt::Blob::open(span_of(c.bytes));
        EXPECT_EQ(blob.error(), c.expected) << c.what;
        // The C++ codes have the same numbers as the C ones with the sign turned:
        // -FDT_ERR_BADMAGIC becomes errc::badmagic. This checks that open reports the very error
        // the C check finds.
        EXPECT_EQ(blob.error(), make_error_code(static_cast<fdt::errc>(-fdt_check_full(
                                   c.bytes.data(), static_cast<uint32_t>(c.bytes.size())))))
            << c.what;
    }
    // A buffer bigger than the blob is fine: the view covers the blob.
    Bytes padded = good;
    // The blob's length comes from its header, so the 100 extra bytes must not appear in bytes().
    padded.resize(good.size() + 100);
    EXPECT_EQ(fdt::Blob::open(span_of(padded)).value().bytes().size(), good.size());
}

TEST(CxxBlob, UncheckedWalksOfAMalformedBlobEndWithoutReadingPastIt) {
    testblob::Asm a;
    a.begin("").prop_u32("a", 1).begin("child").prop_u32("b", 2);  // never closed, no FDT_END
    const Bytes b = a.build();
    // Makes sure the blob really is malformed; otherwise the counts below would prove nothing
    // about broken input.
    ASSERT_LT(fdt_check_full(b.data(), static_cast<uint32_t>(b.size())), 0);
    // Unlike the pointer form used in open_ok, this overload is also told the buffer's length.
    // Each walk must give the nodes or properties that are there and then end, although the
    // closing tags are missing.
    const fdt::Blob blob = fdt::Blob::unchecked(span_of(b));
    EXPECT_EQ(std::ranges::distance(blob.nodes()), 2);
    EXPECT_EQ(std::ranges::distance(blob.nodes_with_paths()), 2);
    EXPECT_EQ(std::ranges::distance(blob.root().properties()), 1);
    EXPECT_EQ(std::ranges::distance(blob.root().children()), 1);
}

// The full check accepts a structure that opens with a no-op tag and one
// with a second top-level node; walks start at the first node and end when
// it closes.
TEST(CxxBlob, WalksOfOddTopLevelsStayInTheFirstTree) {
    testblob::Asm nop_first;
    nop_first.nop().begin("").begin("a").end_node().end_node().end();
    testblob::Asm two_roots;
    two_roots.begin("").begin("a").end_node().end_node().begin("second").begin("b").end_node().end_node().end();
    // Both blobs must give the same result: the leading no-op adds no node, and "second" and "b"
    // are left out because the walk ends when the first root closes.
    for (const Bytes &b : {nop_first.build(), two_roots.build()}) {
        const fdt::Blob blob = open_ok(b);
        std::vector<std::pair<std::string, int>> seen;
        for (const auto &n : blob.nodes_with_paths()) seen.emplace_back(n.path, n.depth);
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"/", 0}, {"/a", 1}}));
        EXPECT_EQ(std::ranges::distance(blob.nodes()), 2);
    }
}

TEST(CxxBlob, OldVersionBlobsReadTheSame) {
    // The same calls are laid out for each version number, so the expected names, values and paths
    // are the same every time.
    for (uint32_t version : {16u, 3u, 2u}) {
        testblob::Asm a(version);
        a.begin("")
            .prop_str("model", "old board")
            .prop("wide", Bytes(8, 7))
            .begin("cpus")
            .begin("cpu@0")
            .prop_u32("reg", 0)
            .end_node()
            .end_node()
            .end_node()
            .end();
        const Bytes b = a.build();
        const fdt::Blob blob = open_ok(b);
        EXPECT_EQ(facts_by_cxx(blob), facts_by_c(b.data())) << version;
        EXPECT_EQ(blob.root().string("model").value(), "old board") << version;
        // All eight bytes are 7, so the number does not depend on byte order; a wrong start would
        // pull in other bytes and change it.
        EXPECT_EQ(blob.root().u64("wide").value(), 0x0707070707070707ull) << version;
        // A lookup by name gives the property the walk meets (offset, name,
        // value), also where old versions put a gap before 8-byte values.
        for (const fdt::Property &p : blob.root().properties()) {
            const fdt::Property by_name = blob.root().property(p.name()).value();
            EXPECT_EQ(by_name.offset(), p.offset()) << version;
            EXPECT_EQ(by_name.name(), p.name()) << version;
            EXPECT_EQ(by_name.bytes().data(), p.bytes().data()) << version;
        }
        std::vector<std::string> paths;
        for (const auto &n : blob.nodes_with_paths()) paths.emplace_back(n.path);
        // Paths are also spelled out, so a mistake shared by the C and C++ walks would still be
        // noticed.
        EXPECT_EQ(paths, (std::vector<std::string>{"/", "/cpus", "/cpus/cpu@0"})) << version;
    }
}

TEST(CxxIndex, APhandleCarriedTwiceFindsTheFirstNodeAsTheCLookupDoes) {
    testblob::Asm a;
    a.begin("").begin("a").prop_u32("phandle", 5).end_node().begin("b").prop_u32("phandle", 5).end_node();
    a.begin("c").prop_u32("phandle", 0xffffffff).end_node().end_node().end();
    const Bytes b = a.build();
    const fdt::Blob blob = fdt::Blob::open(b.data(), b.size()).value();
    const fdt::Index index = fdt::Index::build(blob);
    // Nodes a and b both carry phandle 5. The index must keep the first it meets and not let b
    // replace it, or it would disagree with the C lookup.
    EXPECT_EQ(index.by_phandle(5)->offset(), fdt_node_offset_by_phandle(b.data(), 5));
    EXPECT_EQ(index.by_phandle(5)->name(), "a");
    EXPECT_FALSE(index.by_phandle(0xffffffff));  // never a valid phandle
    // The root, a, b and c. Nodes count whether or not their phandle is usable, so c is in the
    // index although 0xffffffff finds nothing.
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(index.find("/c")->name(), "c");
    EXPECT_FALSE(index.find("c"));  // exact full paths only

    // A copy outlives the original: the path texts are shared.
    std::optional<fdt::Index> original(fdt::Index::build(blob));
    const fdt::Index copy = *original;
    // The optional allows the original to be destroyed at this point, before the copy is used. If
    // the copy referred to text owned by the original alone, the next lookup would read freed
    // memory.
    original.reset();
    EXPECT_EQ(copy.find("/b")->name(), "b");
}

// ---- Errors and results --------------------------------------------------------

TEST(CxxErrors, EveryCodeHasAMessageInWords) {
    std::set<std::string> messages;
    // Covers the whole range from 1 to FDT_ERR_MAX, so a new C error code without its own message
    // makes this test fail.
    for (int code = 1; code <= FDT_ERR_MAX; ++code) {
        const std::error_code ec = static_cast<fdt::errc>(code);
        // Error categories are compared by address, so there must be one single object for all
        // codes.
        EXPECT_EQ(&ec.category(), &fdt::error_category());
        EXPECT_STREQ(ec.category().name(), "tovu_fdt");
        const std::string m = ec.message();
        EXPECT_EQ(m.find("FDT_ERR_"), std::string::npos) << m;
        EXPECT_GT(m.size(), 20u) << m;
        messages.insert(m);
    }
    // The set drops duplicates, so its size equals the number of codes only if no two of them
    // share a message.
    EXPECT_EQ(messages.size(), static_cast<size_t>(FDT_ERR_MAX));
    EXPECT_NE(std::error_code(fdt::errc::stale_handle).message().find("stale"), std::string::npos);
    // The code must not count as equivalent to the generic file error: a missing node is not a
    // missing file.
    EXPECT_NE(std::error_code(fdt::errc::notfound), std::errc::no_such_file_or_directory);
}

TEST(CxxErrors, ResultValueThrowsTheErrorAsSystemError) {
    const fdt::Result<int> bad = fdt::errc::badvalue;
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.value_or(7), 7);
    try {
        (void)bad.value();
        // Reached only if value() returns normally; without it the test would pass when nothing is
        // thrown.
        FAIL() << "no exception";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), fdt::errc::badvalue);
    }
    const fdt::Result<int> good = 3;
    EXPECT_EQ(good.value(), 3);
    // A successful result still answers error(), with a code that tests as false, so callers may
    // ask for the error first.
    EXPECT_FALSE(good.error());
    const fdt::Status failed = fdt::errc::nospace;
    // A Status has no value to give, so value() serves only to throw if there is an error; a
    // default Status means success.
    EXPECT_THROW(failed.value(), std::system_error);
    EXPECT_NO_THROW(fdt::Status().value());
}

}  // namespace
