// The Builder's name table and the filtered rebuild. The Builder names
// properties by the offsets it remembers instead of the writer's search;
// its bytes must be those of the plain writer calls in the same order,
// sharing the tail of a longer name exactly as the search shares it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/blob_asm.h"
#include "support/corpus.h"
#include "tovu_fdt.hpp"

namespace fdt = tovu::fdt;
using testblob::Bytes;

namespace {

// One writer call of a sequence: a property, a node opened or closed.
struct Call {
    enum Kind { prop, begin, end } kind;
    std::string name;
    std::string value;
};

// The sequence through the plain writer calls, in one large buffer.
std::vector<std::byte> written_by_c(const std::vector<Call> &calls) {
    std::vector<std::byte> buf(1 << 20);
    void *fdt = buf.data();
    EXPECT_EQ(fdt_create(fdt, uint32_t(buf.size())), 0);
    EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
    for (const Call &c : calls) {
        const int err = c.kind == Call::prop    ? fdt_property(fdt, c.name.c_str(), c.value.data(), int(c.value.size()))
                        : c.kind == Call::begin ? fdt_begin_node(fdt, c.name.c_str())
                                                : fdt_end_node(fdt);
        EXPECT_EQ(err, 0) << c.name;
    }
    EXPECT_EQ(fdt_finish(fdt), 0);
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

// The same sequence through a Builder starting small, so that it grows.
std::vector<std::byte> written_by_builder(const std::vector<Call> &calls) {
    fdt::Builder b(256);
    std::vector<fdt::Builder::NodeGuard> open;
    for (const Call &c : calls) {
        if (c.kind == Call::prop) b.bytes(c.name, fdt::as_bytes_of(c.value));
        else if (c.kind == Call::begin) open.push_back(b.node(c.name));
        else open.pop_back();
    }
    auto bytes = b.finish_bytes();
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? *bytes : std::vector<std::byte>{};
}

// Properties named in order in the root.
std::vector<Call> root_with(const std::vector<std::string> &names) {
    std::vector<Call> calls{{Call::begin, "", ""}};
    for (const std::string &n : names) calls.push_back({Call::prop, n, "v"});
    calls.push_back({Call::end, "", ""});
    return calls;
}

TEST(BuilderNames, TailsAreSharedAsTheSearchShares) {
    const std::vector<std::vector<std::string>> cases = {
        {"reg", "reg", "reg"},
        {"linux,phandle", "phandle"},
        {"phandle", "linux,phandle", "phandle"},
        {"a-foo", "b-foo", "foo", "oo", "o", ""},
        {"", "x", ""},
        {"foo", "b-foo", "foo", "a-b-foo", "b-foo", "foo"},
        {"clock-names", "names", "reg-names", "names", "clock-names"},
    };
    for (const auto &names : cases) {
        std::string trace;
        for (const std::string &n : names) trace += "'" + n + "' ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(written_by_builder(root_with(names)), written_by_c(root_with(names)));
    }
}

// Random sequences over names built from a few parts, so that names are
// often tails of one another, with nodes opened and closed.
TEST(BuilderNames, RandomSequencesMatchTheWriter) {
    const char *parts[] = {"a", "b", "-", ",", "cells", "names", "#"};
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        std::vector<Call> calls{{Call::begin, "", ""}};
        int depth = 1;
        const int n = int(rng() % 60);
        for (int i = 0; i < n; ++i) {
            const unsigned what = rng() % 8;
            if (what == 0) {
                calls.push_back({Call::begin, "n" + std::to_string(i), ""});
                ++depth;
            } else if (what == 1 && depth > 1) {
                calls.push_back({Call::end, "", ""});
                --depth;
            } else {
                std::string name;
                for (unsigned k = rng() % 4; k > 0; --k) name += parts[rng() % std::size(parts)];
                calls.push_back({Call::prop, name, std::string(rng() % 9, 'x')});
            }
        }
        for (; depth > 0; --depth) calls.push_back({Call::end, "", ""});
        ASSERT_EQ(written_by_builder(calls), written_by_c(calls)) << "round " << round;
    }
}

// Every corpus blob read with the views and written again: the Builder's
// bytes, the plain writer's bytes and the plain rebuild's agree.
std::vector<Call> calls_of(const fdt::Blob &blob) {
    std::vector<Call> calls;
    int open = 0;
    for (const auto &[node, depth] : blob.nodes()) {
        for (; open > depth; --open) calls.push_back({Call::end, "", ""});
        calls.push_back({Call::begin, std::string(node.name()), ""});
        ++open;
        for (const fdt::Property p : node.properties()) {
            const auto v = p.bytes();
            calls.push_back({Call::prop, std::string(p.name()),
                             std::string(reinterpret_cast<const char *>(v.data()), v.size())});
        }
    }
    for (; open > 0; --open) calls.push_back({Call::end, "", ""});
    return calls;
}

TEST(BuilderNames, EveryCorpusBlobRebuiltMatchesTheWriter) {
    for (const std::string &file : testblob::corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes raw = testblob::corpus_blob(file);
        const auto blob = fdt::Blob::open(fdt::as_bytes_of(raw));
        ASSERT_TRUE(blob);
        // The plain calls add no reservations: the rebuild's are compared
        // on their own, its bytes where the source has none.
        const std::vector<Call> calls = calls_of(*blob);
        const auto by_c = written_by_c(calls);
        EXPECT_EQ(written_by_builder(calls), by_c);
        const auto rebuilt = fdt::rebuild_bytes(*blob);
        ASSERT_TRUE(rebuilt) << rebuilt.error().message();
        const auto again = fdt::Blob::open(*rebuilt);
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::ranges::equal(again->reservations(), blob->reservations()));
        if (blob->reservations().begin() == blob->reservations().end()) {
            EXPECT_EQ(*rebuilt, by_c);
        }
    }
}

// ---- The filtered rebuild ---------------------------------------------------

// A small tree as source text: "/path: prop=value ..." lines, one per node.
std::vector<std::string> outline(const fdt::Blob &blob) {
    std::vector<std::string> out;
    for (const fdt::NodeWithPath &n : blob.nodes_with_paths()) {
        std::string line(n.path);
        line += ":";
        for (const fdt::Property p : n.node.properties()) line += " " + std::string(p.name());
        out.push_back(line);
    }
    return out;
}

fdt::Blob sample_source(std::vector<std::byte> &keep) {
    fdt::Builder b;
    b.reserve(0x1000, 0x100);
    b.node("", [](fdt::Builder &r) {
        r.string("model", "m").u32("#address-cells", 1);
        r.node("soc", [](fdt::Builder &s) {
            s.string("compatible", "simple-bus");
            s.node("serial@100", [](fdt::Builder &u) { u.u32("reg", 0x100).string("status", "okay"); });
            s.node("serial@200", [](fdt::Builder &u) {
                u.u32("reg", 0x200).string("status", "disabled");
                u.node("child", [](fdt::Builder &c) { c.empty("flag"); });
            });
        });
        r.node("chosen", [](fdt::Builder &c) { c.string("bootargs", "x"); });
    });
    keep = b.finish_bytes().value();
    return fdt::Blob::open(keep).value();
}

TEST(Rebuild, FiltersDropAndRename) {
    std::vector<std::byte> storage;
    const fdt::Blob source = sample_source(storage);
    using A = fdt::RebuildAction;
    struct Case {
        const char *what;
        fdt::RebuildFilter filter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"no filter", {},
         {"/: model #address-cells", "/soc: compatible", "/soc/serial@100: reg status",
          "/soc/serial@200: reg status", "/soc/serial@200/child: flag", "/chosen: bootargs"}},
        {"a node dropped with its subtree",
         {[](std::string_view path, const fdt::Node &) { return path == "/soc/serial@200" ? A::drop() : A::keep(); }, {}},
         {"/: model #address-cells", "/soc: compatible", "/soc/serial@100: reg status", "/chosen: bootargs"}},
        {"nodes renamed; children keep their source paths for the filter",
         {[](std::string_view path, const fdt::Node &n) {
              if (path == "/soc") return A::rename("bus");
              if (path == "/soc/serial@200/child") return A::rename("kid");
              return n.name() == "chosen" ? A::drop() : A::keep();
          },
          {}},
         {"/: model #address-cells", "/bus: compatible", "/bus/serial@100: reg status",
          "/bus/serial@200: reg status", "/bus/serial@200/kid: flag"}},
        {"properties dropped and renamed, by the node path",
         {{},
          [](std::string_view path, const fdt::Property &p) {
              if (p.name() == "status") return A::drop();
              if (path == "/soc/serial@100" && p.name() == "reg") return A::rename("reg-old");
              return A::keep();
          }},
         {"/: model #address-cells", "/soc: compatible", "/soc/serial@100: reg-old",
          "/soc/serial@200: reg", "/soc/serial@200/child: flag", "/chosen: bootargs"}},
        {"every node dropped", {[](std::string_view, const fdt::Node &) { return A::drop(); }, {}},
         {"/: model #address-cells"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto tree = fdt::rebuild(source, c.filter);
        ASSERT_TRUE(tree) << tree.error().message();
        EXPECT_EQ(outline(tree->blob()), c.want);
        EXPECT_TRUE(std::ranges::equal(tree->blob().reservations(), source.reservations()));
        const auto model = tree->blob().root().property("model");
        ASSERT_TRUE(model);
    }
}

TEST(Rebuild, BadRenamesAreRefused) {
    std::vector<std::byte> storage;
    const fdt::Blob source = sample_source(storage);
    using A = fdt::RebuildAction;
    struct Case {
        const char *what;
        fdt::RebuildFilter filter;
        fdt::errc want;
    };
    const Case cases[] = {
        {"a node renamed empty", {[](std::string_view p, const fdt::Node &) { return p == "/chosen" ? A::rename("") : A::keep(); }, {}}, fdt::errc::badvalue},
        {"a node renamed with a slash", {[](std::string_view p, const fdt::Node &) { return p == "/chosen" ? A::rename("a/b") : A::keep(); }, {}}, fdt::errc::badvalue},
        {"a property renamed with a NUL", {{}, [](std::string_view, const fdt::Property &p) { return p.name() == "reg" ? A::rename(std::string("r\0g", 3)) : A::keep(); }}, fdt::errc::badvalue},
        {"two siblings renamed alike", {[](std::string_view, const fdt::Node &n) { return n.name().starts_with("serial") ? A::rename("serial@1") : A::keep(); }, {}}, fdt::errc::exists},
        {"a property renamed to its neighbour", {{}, [](std::string_view, const fdt::Property &p) { return p.name() == "status" ? A::rename("reg") : A::keep(); }}, fdt::errc::exists},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto tree = fdt::rebuild(source, c.filter);
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error(), fdt::make_error_code(c.want));
    }
}

TEST(Rebuild, FromATreeAndOfEveryCorpusBlobEqualsTheSource) {
    for (const std::string &file : testblob::corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes raw = testblob::corpus_blob(file);
        const auto tree = fdt::Tree::from_bytes(fdt::as_bytes_of(raw));
        ASSERT_TRUE(tree);
        const auto copy = fdt::rebuild(*tree);
        ASSERT_TRUE(copy) << copy.error().message();
        EXPECT_EQ(outline(copy->blob()), outline(tree->blob()));
    }
}

}  // namespace

namespace {

// Names passed from one buffer rewritten between calls: the Builder's
// lookup by where a name's bytes lie must still go by what they read.
TEST(BuilderNames, ReusedNameBytesAreReadAgain) {
    const std::vector<std::string> names = {"foo", "bar", "b-foo", "foo", "bar", "oo", "x-bar", "bar", "foo"};
    fdt::Builder b(256);
    {
        auto root = b.node("");
        char buf[8] = {};
        for (const std::string &n : names) {
            std::memcpy(buf, n.data(), n.size());
            b.bytes(std::string_view(buf, n.size()), fdt::as_bytes_of(std::string("v")));
        }
    }
    const auto built = b.finish_bytes();
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, written_by_c(root_with(names)));
}

}  // namespace

namespace {

// A copy goes on with a table of its own; the original, destroyed, leaves
// nothing the copy still points at.
TEST(BuilderNames, CopiesAndMovesKeepTheirOwnTables) {
    const std::vector<std::string> names = {"reg", "compatible", "reg", "names", "clock-names", "names", "reg"};
    auto half = [&](fdt::Builder &b, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) b.bytes(names[i], fdt::as_bytes_of(std::string("v")));
    };
    std::vector<std::byte> copied, moved;
    {
        std::optional<fdt::Builder> original(std::in_place, 256);
        std::optional<fdt::Builder::NodeGuard> root(original->node(""));
        half(*original, 0, 4);
        root.reset();  // closes the root in the original
        fdt::Builder copy = *original;
        fdt::Builder taken = std::move(*original);
        original.reset();
        for (fdt::Builder *b : {&copy, &taken}) {
            // Properties after the root closed: the plain writer takes them too.
            half(*b, 4, names.size());
        }
        copied = copy.finish_bytes().value();
        moved = taken.finish_bytes().value();
    }
    std::vector<Call> calls = root_with({names.begin(), names.begin() + 4});
    for (size_t i = 4; i < names.size(); ++i) calls.push_back({Call::prop, names[i], "v"});
    EXPECT_EQ(copied, written_by_c(calls));
    EXPECT_EQ(moved, written_by_c(calls));
}

// ---- The one-pass read of a rebuild ---------------------------------------

// A rebuild reads the blob in one pass, with or without a filter, and
// falls back to the views' walk for blobs that pass does not take
// (versions before 17, properties after a child node). Both must write the
// same bytes, and call a filter for the same nodes and properties in the
// same order, over the corpus and layouts the corpus does not hold.
struct Layout {
    const char *name;
    Bytes blob;
};

// late_props: two properties of the root after its child nodes, which
// the views do not list.
Bytes nested_tree(testblob::Asm a, bool late_props = false) {
    a.reservations = {{0x1000, 0x200}};
    a.begin("").nop().prop_str("compatible", "board").prop_u32("#address-cells", 1);
    a.begin("soc").prop_strs("compatible", {"simple-bus", "bus"}).nop();
    a.begin("serial@1000").prop_u32("reg", 0x1000).prop("big", Bytes(9, 0xab)).prop_str("status", "okay");
    a.end_node().nop().begin("leaf").prop("flag", {}).prop_str("patible", "tail of a stored name");
    a.end_node().begin("empty").end_node().end_node();
    if (late_props) a.begin("late").end_node().prop_u32("after", 1).prop("flag", {});
    a.end_node().end();
    return a.build();
}

std::vector<Layout> layouts() {
    testblob::Asm padded;
    padded.tail_padding = 64;
    return {
        {"version 17 with NOPs", nested_tree(testblob::Asm(17))},
        {"version 17 with padding after the strings", nested_tree(padded)},
        {"version 16, no structure size", nested_tree(testblob::Asm(16))},
        {"version 3, full paths and value gaps", nested_tree(testblob::Asm(3))},
        {"version 2, no strings size", nested_tree(testblob::Asm(2))},
        {"version 17, properties after a child node", nested_tree(testblob::Asm(17), true)},
    };
}

// The views' walk alone, as a rebuild falls back to it.
fdt::Result<std::vector<std::byte>> rebuild_by_views(const fdt::Blob &blob, const fdt::RebuildFilter &filter = {}) {
    fdt::Builder b(blob.total_size() + 1024);
    for (const fdt::Reservation &r : blob.reservations()) b.reserve(r.address, r.size);
    if (auto done = fdt::detail::rebuild_by_views(b, blob, filter); !done) return done.error();
    return b.finish_bytes();
}

// Filters of each kind, each recording what it was called for.
struct RecordingFilter {
    const char *name;
    std::function<fdt::RebuildAction(std::string_view, std::string_view)> node;      // path, name
    std::function<fdt::RebuildAction(std::string_view, std::string_view)> property;  // node path, name
};

std::vector<RecordingFilter> recording_filters() {
    using A = fdt::RebuildAction;
    return {
        {"keep every property", {}, [](auto, auto) { return A::keep(); }},
        {"keep every node", [](auto, auto) { return A::keep(); }, {}},
        {"drop every second-level node",
         [](std::string_view path, auto) { return path.find('/', 1) == std::string_view::npos ? A::keep() : A::drop(); },
         {}},
        {"drop status, rename compatible, rename nodes holding @",
         [](auto, std::string_view name) {
             return name.find('@') == std::string_view::npos ? A::keep() : A::rename(std::string(name) + "x");
         },
         [](auto, std::string_view name) {
             if (name == "status") return A::drop();
             return name == "compatible" ? A::rename("compat") : A::keep();
         }},
    };
}

// The filter as a RebuildFilter that logs each call into calls.
fdt::RebuildFilter logged(const RecordingFilter &f, std::vector<std::string> &calls) {
    fdt::RebuildFilter filter;
    if (f.node)
        filter.node = [&calls, &f](std::string_view path, const fdt::Node &n) {
            calls.push_back("node " + std::string(path));
            return f.node(path, n.name());
        };
    if (f.property)
        filter.property = [&calls, &f](std::string_view path, const fdt::Property &p) {
            calls.push_back("property " + std::string(path) + " " + std::string(p.name()) + " " +
                            std::to_string(p.bytes().size()));
            return f.property(path, p.name());
        };
    return filter;
}

void expect_one_pass_as_views(const fdt::Blob &blob) {
    const auto one_pass = fdt::rebuild_bytes(blob);
    const auto by_views = rebuild_by_views(blob);
    ASSERT_TRUE(one_pass) << one_pass.error().message();
    ASSERT_TRUE(by_views) << by_views.error().message();
    EXPECT_EQ(*one_pass, *by_views);
    for (const RecordingFilter &f : recording_filters()) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> one_pass_calls, views_calls;
        const auto filtered = fdt::rebuild_bytes(blob, logged(f, one_pass_calls));
        const auto filtered_by_views = rebuild_by_views(blob, logged(f, views_calls));
        ASSERT_EQ(filtered.has_value(), filtered_by_views.has_value());
        if (filtered) EXPECT_EQ(*filtered, *filtered_by_views);
        else EXPECT_EQ(filtered.error(), filtered_by_views.error());
        EXPECT_EQ(one_pass_calls, views_calls);
    }
}

TEST(Rebuild, OnePassAndViewsWriteTheSameBytesForEveryCorpusBlob) {
    for (const std::string &file : testblob::corpus_blobs()) {
        SCOPED_TRACE(file);
        const Bytes raw = testblob::corpus_blob(file);
        const auto blob = fdt::Blob::open(fdt::as_bytes_of(raw));
        ASSERT_TRUE(blob);
        expect_one_pass_as_views(*blob);
    }
}

TEST(Rebuild, OnePassAndViewsWriteTheSameBytes) {
    for (const Layout &l : layouts()) {
        SCOPED_TRACE(l.name);
        const auto blob = fdt::Blob::open(fdt::as_bytes_of(l.blob));
        ASSERT_TRUE(blob) << blob.error().message();
        expect_one_pass_as_views(*blob);
        const auto one_pass = fdt::rebuild_bytes(*blob);
        ASSERT_TRUE(one_pass);
        const auto again = fdt::Blob::open(*one_pass);
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::ranges::equal(again->reservations(), blob->reservations()));
        const auto count = [](const fdt::Blob &b) {
            int n = 0;
            for ([[maybe_unused]] const auto &entry : b.nodes()) ++n;
            return n;
        };
        EXPECT_EQ(count(*again), count(*blob));
    }
}

}  // namespace
