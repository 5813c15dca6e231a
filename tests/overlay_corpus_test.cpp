// Overlays on real blobs: the shipped panel overlay on an assembled base,
// assembled overlays on the corpus bases that carry labels, and mutated
// overlays applied under the sanitizers.
#include <map>
#include <set>

#include "overlay_support.h"
#include "support/corpus.h"

using namespace ovtest;

namespace {

std::vector<std::pair<std::string, Bytes>> properties_of(const Bytes &b, int n) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (int p = fdt_first_property_offset(b.data(), n); p >= 0;
         p = fdt_next_property_offset(b.data(), p)) {
        const char *name = nullptr;
        int len = 0;
        const uint8_t *v = static_cast<const uint8_t *>(fdt_getprop_by_offset(b.data(), p, &name, &len));
        out.emplace_back(name, Bytes(v, v + len));
    }
    return out;
}

// Every phandle of the tree, with the path of the node carrying it.
std::multimap<uint32_t, std::string> phandles_of(const Bytes &b) {
    std::multimap<uint32_t, std::string> out;
    for (int n = 0; n >= 0; n = fdt_next_node(b.data(), n, nullptr)) {
        const uint32_t ph = fdt_get_phandle(b.data(), n);
        if (ph) out.emplace(ph, path_of(b, n));
    }
    return out;
}

std::string join(const std::string &base, const std::string &rel) {
    return base == "/" ? rel : base + rel;
}

// Every property under each fragment's __overlay__ of the consumed (so
// renumbered and patched) overlay must stand at the same place under
// the fragment's target in the base.
void expect_fragments_merged(const Bytes &base, const Bytes &consumed) {
    const Bytes o = revalidated(consumed);
    for (int frag = fdt_first_subnode(o.data(), 0); frag >= 0; frag = fdt_next_subnode(o.data(), frag)) {
        const int ov = fdt_subnode_offset(o.data(), frag, "__overlay__");
        if (ov < 0) continue;
        int len = 0;
        std::string target;
        if (const void *t = fdt_getprop(o.data(), frag, "target", &len))
            target = path_of(base, fdt_node_offset_by_phandle(base.data(), fdt_load_be32(t)));
        else
            target = static_cast<const char *>(fdt_getprop(o.data(), frag, "target-path", &len));
        const std::string ov_path = path_of(o, ov);
        int depth = 0;
        for (int n = ov; n >= 0 && depth >= 0; n = fdt_next_node(o.data(), n, &depth)) {
            if (depth < 0) break;
            const std::string rel = path_of(o, n).substr(ov_path.size());
            const std::string where = rel.empty() ? target : join(target, rel);
            for (const auto &[name, v] : properties_of(o, n))
                EXPECT_EQ(value(base, where, name), v) << where << " " << name;
        }
    }
}

TEST(OverlayCorpus, SalvatorPanelOnAssembledBase) {
    Bytes overlay = testblob::corpus_blob("salvator-panel-aa104xd12.dtbo");
    // What the overlay itself asks for.
    ASSERT_EQ(text(overlay, "/__fixups__", "backlight"), "/fragment@1/__overlay__:backlight:0");
    ASSERT_EQ(text(overlay, "/__fixups__", "lvds0"), "/fragment@2:target:0");

    Bytes base = opened(assemble(panel_base()));
    const auto before = phandles_of(base);
    const uint32_t delta = fdt_get_max_phandle(base.data());
    ASSERT_EQ(delta, 7u);
    ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
    EXPECT_EQ(magic(overlay), 0xffffffffu);
    EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);

    // Merged properties, one by one.
    EXPECT_EQ(value(base, "/panel", "compatible"), raw(std::string("mitsubishi,aa104xd12\0panel-lvds\0", 32)));
    EXPECT_EQ(u32(base, "/panel", "width-mm"), 210u);
    EXPECT_EQ(u32(base, "/panel", "height-mm"), 158u);
    EXPECT_EQ(text(base, "/panel", "data-mapping"), "jeida-18");
    const std::pair<const char *, uint32_t> timing[] = {
        {"clock-frequency", 65000000}, {"hactive", 1024},    {"vactive", 768},
        {"hsync-len", 136},            {"hfront-porch", 20}, {"hback-porch", 160},
        {"vfront-porch", 3},           {"vback-porch", 29},  {"vsync-len", 6}};
    for (const auto &[name, v] : timing) EXPECT_EQ(u32(base, "/panel/panel-timing", name), v) << name;
    EXPECT_EQ(text(base, "/soc/lvds@feb90000", "status"), "okay");
    EXPECT_EQ(u32(base, "/soc/lvds@feb90000/ports/port@1", "reg"), 1u);
    EXPECT_EQ(children(base, "/soc/lvds@feb90000/ports"), (std::vector<std::string>{"port@0", "port@1"}));
    expect_fragments_merged(base, overlay);

    // Local phandles moved above the base's, and no collision.
    EXPECT_EQ(u32(base, "/panel/port/endpoint", "phandle"), 2 + delta);
    EXPECT_EQ(u32(base, "/soc/lvds@feb90000/ports/port@1/endpoint", "phandle"), 1 + delta);
    const auto after = phandles_of(base);
    std::set<uint32_t> distinct;
    for (const auto &[ph, path] : after) EXPECT_TRUE(distinct.insert(ph).second) << ph << " " << path;
    EXPECT_EQ(after.size(), before.size() + 2);

    // Every cited phandle names the intended node.
    auto cited = [&](const std::string &path, const char *prop) {
        return path_of(base, fdt_node_offset_by_phandle(base.data(), u32(base, path, prop)));
    };
    EXPECT_EQ(cited("/panel", "backlight"), "/backlight");
    EXPECT_EQ(cited("/panel/port/endpoint", "remote-endpoint"), "/soc/lvds@feb90000/ports/port@1/endpoint");
    EXPECT_EQ(cited("/soc/lvds@feb90000/ports/port@1/endpoint", "remote-endpoint"), "/panel/port/endpoint");
    // The fragment's placeholder target was resolved through the label.
    EXPECT_EQ(u32(revalidated(overlay), "/fragment@2", "target"), 6u);

    // No overlay symbols: the base's stay exactly as they were.
    EXPECT_EQ(properties_of(base, node(base, "/__symbols__")),
              (std::vector<std::pair<std::string, Bytes>>{{"backlight", str("/backlight")},
                                                           {"lvds0", str("/soc/lvds@feb90000")}}));
}

// Labels of a base whose node exists and carries a phandle.
std::vector<std::pair<std::string, std::string>> usable_labels(const Bytes &base) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[label, v] : properties_of(base, node(base, "/__symbols__"))) {
        const std::string path(reinterpret_cast<const char *>(v.data()));
        const int n = node(base, path);
        if (n > 0 && fdt_get_phandle(base.data(), n) && label.find(',') == std::string::npos)
            out.emplace_back(label, path);
    }
    return out;
}

// An overlay in the form compilers emit: fragment@0 targets label by_phandle
// through a fixup of its "target", fragment@1 the path of by_path; a local
// reference from fragment@1 to a node of fragment@0, an external
// reference to label cited (distinct from by_phandle), and both new
// nodes published as labels.
Bytes labelled_overlay(const std::string &by_phandle, const std::string &by_path,
                       const std::string &cited) {
    const std::string child0 = "/fragment@0/__overlay__/tovu-child";
    return assemble(N{
        "",
        {},
        {N{"fragment@0",
           {{"target", cells({0xffffffff})}},
           {N{"__overlay__",
              {{"tovu-test", str("frag0")}, {"status", str("okay")}},
              {N{"tovu-child", {{"tovu-ref", cells({0xffffffff})}, {"phandle", cells({1})}}, {}}}}}},
         N{"fragment@1",
           {{"target-path", str(by_path)}},
           {N{"__overlay__",
              {{"tovu-test", str("frag1")}},
              {N{"tovu-child", {{"tovu-self", cells({0, 1})}}, {}}}}}},
         N{"__fixups__",
           {{by_phandle, str("/fragment@0:target:0")}, {cited, str(child0 + ":tovu-ref:0")}},
           {}},
         N{"__local_fixups__",
           {},
           {N{"fragment@1", {}, {N{"__overlay__", {}, {N{"tovu-child", {{"tovu-self", cells({4})}}, {}}}}}}}},
         N{"__symbols__",
           {{"tovu_child0", str(child0)}, {"tovu_child1", str("/fragment@1/__overlay__/tovu-child")}},
           {}}}});
}

// The corpus blobs whose root carries a "__symbols__" node.
std::vector<std::string> labelled_corpus_blobs() {
    std::vector<std::string> out;
    for (const std::string &file : testblob::corpus_blobs()) {
        const Bytes b = testblob::corpus_blob(file);
        if (fdt_subnode_offset(b.data(), 0, "__symbols__") >= 0) out.push_back(file);
    }
    return out;
}

TEST(OverlayCorpus, LabelledBasesTakeAssembledOverlays) {
    // Found by looking, not by name: of the Raspberry Pi blobs only the
    // Pi 2 one was built with labels.
    const auto files = labelled_corpus_blobs();
    ASSERT_GE(files.size(), 2u);
    for (const std::string &file : files) {
        const Bytes pristine = opened(testblob::corpus_blob(file), 8192);
        const auto labels = usable_labels(pristine);
        ASSERT_GE(labels.size(), 6u) << file;
        const uint32_t delta = fdt_get_max_phandle(pristine.data());
        for (size_t i = 0; i + 2 < labels.size() && i < 12; i += 3) {
            const auto &[l0, p0] = labels[i];
            const auto &[l1, p1] = labels[i + 1];
            const auto &[l2, p2] = labels[i + 2];
            SCOPED_TRACE(std::string(file) + ": " + l0 + ", " + p1 + ", " + l2);
            Bytes base = pristine;
            Bytes overlay = labelled_overlay(l0, p1, l2);
            ASSERT_EQ(fdt_overlay_apply(base.data(), overlay.data()), 0);
            ASSERT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0);
            expect_fragments_merged(base, overlay);

            EXPECT_EQ(text(base, p0, "tovu-test"), "frag0");
            EXPECT_EQ(text(base, p0, "status"), "okay");
            EXPECT_EQ(text(base, p1, "tovu-test"), "frag1");
            const uint32_t child_ph = u32(base, p0 + "/tovu-child", "phandle");
            EXPECT_EQ(child_ph, 1 + delta);
            EXPECT_EQ(path_of(base, fdt_node_offset_by_phandle(base.data(), child_ph)), p0 + "/tovu-child");
            EXPECT_EQ(value(base, p1 + "/tovu-child", "tovu-self"), cells({0, 1 + delta}));
            EXPECT_EQ(path_of(base, fdt_node_offset_by_phandle(base.data(),
                                                               u32(base, p0 + "/tovu-child", "tovu-ref"))),
                      p2);
            EXPECT_EQ(text(base, "/__symbols__", "tovu_child0"), p0 + "/tovu-child");
            EXPECT_EQ(text(base, "/__symbols__", "tovu_child1"), p1 + "/tovu-child");
            // The base's own labels are all still there, unchanged.
            for (const auto &[label, path] : labels) EXPECT_EQ(text(base, "/__symbols__", label), path);
        }
    }
}

// Applies iterations mutated copies of seed to copies of base: every
// result is 0 or a library code, the overlay is always consumed, and the
// base is either still a valid blob or invalidated. The sanitizers catch
// any access outside the two buffers.
void apply_mutations(const Bytes &pristine, const Bytes &seed, int iterations, uint32_t rng) {
    auto next = [&rng](uint32_t bound) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % bound;
    };
    int applied = 0;
    for (int iter = 0; iter < iterations; ++iter) {
        Bytes overlay = seed;
        // The header is trusted as the buffer's description; mutate behind it.
        const uint32_t body = uint32_t(overlay.size()) - 40;
        for (uint32_t k = 1 + next(4); k > 0; --k) {
            const uint32_t at = 40 + next(body);
            switch (next(3)) {
            case 0: overlay[at] = uint8_t(next(256)); break;
            case 1: overlay[at] ^= uint8_t(1u << next(8)); break;
            default:  // a small word: lengths, tags, offsets
                if (at + 4 <= overlay.size()) testblob::poke32(overlay, at & ~3u, next(64));
            }
        }
        Bytes base = pristine;
        const int err = fdt_overlay_apply(base.data(), overlay.data());
        ASSERT_TRUE(err == 0 || (err < 0 && err >= -FDT_ERR_MAX)) << iter << ": " << err;
        EXPECT_EQ(magic(overlay), 0xffffffffu);
        if (err == 0) {
            ++applied;
            EXPECT_EQ(fdt_check_full(base.data(), uint32_t(base.size())), 0) << iter;
        } else {
            EXPECT_EQ(magic(base), 0xffffffffu) << iter;
        }
    }
    EXPECT_GT(applied, 0);
}

TEST(OverlayCorpus, MutatedOverlaysStayInBounds) {
    const Bytes pristine = opened(testblob::corpus_blob("bcm2836-rpi-2-b.dtb"), 4096);
    const auto labels = usable_labels(pristine);
    ASSERT_GE(labels.size(), 3u);
    apply_mutations(pristine, labelled_overlay(labels[0].first, labels[1].second, labels[2].first),
                    3000, 12345);
}

TEST(OverlayCorpus, MutatedPanelOverlaysStayInBounds) {
    apply_mutations(opened(assemble(panel_base())), testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"),
                    3000, 777);
}

}  // namespace
