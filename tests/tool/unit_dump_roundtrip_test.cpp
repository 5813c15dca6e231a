// dump's text read back: a test-side reader rebuilds the blob with the
// library's sequential writer from the text alone, and the rebuilt tree
// must equal the original node by node and byte by byte.
#include <gtest/gtest.h>

#include <sstream>

#include "dts_printer.h"
#include "dts_reader.h"
#include "fixtures.h"
#include "lint.h"
#include "tree_diff.h"
#include "overlay_support.h"
#include "support/corpus.h"
#include "support/tree_text.h"

using namespace tovu::tool;

namespace {

std::string dumped(const std::vector<uint8_t> &blob, bool refs = false) {
    std::ostringstream s;
    print_source(load_tree(blob), s, PrintOptions{refs});
    return s.str();
}

void expect_round_trip(const std::vector<uint8_t> &blob, const std::string &what, bool refs = false) {
    const std::string text = dumped(blob, refs);
    tooltest::ReadBack back;
    ASSERT_NO_THROW(back = tooltest::read_source(text)) << what;
    ASSERT_EQ(fdt_check_full(back.blob.data(), static_cast<uint32_t>(back.blob.size())), 0) << what;
    EXPECT_EQ(testblob::tree_text(back.blob.data()), testblob::tree_text(blob.data())) << what;
    // The same tree prints the same text.
    EXPECT_EQ(dumped(back.blob, refs), text) << what;
}

TEST(DumpRoundTrip, EveryCorpusBlob) {
    for (const std::string &f : testblob::corpus_blobs()) expect_round_trip(testblob::corpus_blob(f), f);
    expect_round_trip(testblob::corpus_blob("salvator-panel-aa104xd12.dtbo"), "panel overlay");
}

// With --refs the phandles of clocks, gpios, interrupt-parent and the
// like read as &label or &{/path}, and still give the same tree back.
TEST(DumpRoundTrip, EveryCorpusBlobWithReferences) {
    std::size_t references = 0;
    for (const std::string &f : testblob::corpus_blobs()) {
        const auto blob = testblob::corpus_blob(f);
        expect_round_trip(blob, f + " --refs", true);
        const std::string text = dumped(blob, true);
        for (auto at = text.find("<&"); at != std::string::npos; at = text.find("<&", at + 1)) ++references;
    }
    EXPECT_GT(references, 1000u);  // the corpus is full of them
}

TEST(DumpRoundTrip, ReferencesPrintAsLabelsOrPaths) {
    using ovtest::cells;
    using ovtest::N;
    using ovtest::str;
    const N root{"",
                 {{"interrupt-parent", cells({1})}},
                 {N{"intc", {{"#interrupt-cells", cells({1})}, {"phandle", cells({1})}}, {}},
                  N{"clk", {{"#clock-cells", cells({1})}, {"phandle", cells({2})}}, {}},
                  N{"old", {{"linux,phandle", cells({3})}, {"#clock-cells", cells({0})}}, {}},
                  N{"dev",
                    {{"clocks", cells({2, 7, 0, 2, 8})},
                     {"assigned-clocks", cells({3})},
                     {"resets", cells({2, 1})},
                     {"phy-handle", cells({9})}},
                    {}},
                  N{"__symbols__", {{"gic", str("/intc")}}, {}}}};
    const std::string text = dumped(ovtest::assemble(root), true);
    EXPECT_NE(text.find("\tinterrupt-parent = <&gic>;\n"), std::string::npos) << text;
    // Without a label, the path; an empty entry (0) stays a number.
    EXPECT_NE(text.find("\t\tclocks = <&{/clk} 0x7 0x0 &{/clk} 0x8>;\n"), std::string::npos) << text;
    // A target with only linux,phandle, a provider without its #...-cells,
    // a phandle of no node: numbers, as without --refs.
    EXPECT_NE(text.find("\t\tassigned-clocks = <0x3>;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tresets = <0x2 0x1>;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tphy-handle = <0x9>;\n"), std::string::npos) << text;
    expect_round_trip(ovtest::assemble(root), "references", true);
}

// The second of two nodes of one name has no path of its own: a
// reference to it stays a number (found by fuzzing).
TEST(DumpRoundTrip, ReferenceToARepeatedNodeNameStaysANumber) {
    using ovtest::cells;
    using ovtest::N;
    const N root{"",
                 {},
                 {N{"clk", {{"#clock-cells", cells({0})}, {"phandle", cells({1})}}, {}},
                  N{"clk", {{"#clock-cells", cells({0})}, {"phandle", cells({2})}}, {}},
                  N{"dev", {{"clocks", cells({1, 2})}, {"assigned-clocks", cells({1})}}, {}}}};
    const std::string text = dumped(ovtest::assemble(root), true);
    EXPECT_NE(text.find("\t\tclocks = <0x1 0x2>;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tassigned-clocks = <&{/clk}>;\n"), std::string::npos) << text;
    expect_round_trip(ovtest::assemble(root), "repeated names", true);
}

TEST(DumpRoundTrip, EveryByteValueInEveryForm) {
    using ovtest::N;
    using ovtest::raw;
    std::vector<ovtest::P> props;
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    props.push_back({"all-bytes", raw(all)});
    props.push_back({"all-bytes-odd", raw(all.substr(1))});
    std::string printable;
    for (int c = 1; c < 256; ++c)
        if (c != 0 && ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r')) printable += static_cast<char>(c);
    props.push_back({"printable", raw(printable + '\0' + "\\\"" + '\0')});
    props.push_back({"empty", {}});
    for (int len = 1; len <= 9; ++len) props.push_back({"zeros" + std::to_string(len), raw(std::string(size_t(len), '\0'))});
    expect_round_trip(ovtest::assemble(N{"", props, {N{"child", props, {N{"grandchild", {}, {}}}}}}), "bytes");
}

TEST(DumpRoundTrip, LabelsFromSymbolsAndReservations) {
    const auto blob = tooltest::tiny_board();
    const auto back = tooltest::read_source(dumped(blob));
    EXPECT_EQ(back.labels.at("/soc/interrupt-controller@2000"), std::vector<std::string>{"intc"});
    EXPECT_EQ(back.labels.at("/soc/serial@1000"), std::vector<std::string>{"uart0"});
    EXPECT_EQ(back.labels.size(), 2u);
    EXPECT_EQ(fdt_num_mem_rsv(back.blob.data()), 2);
}

TEST(DumpRoundTrip, DeepTreeWithoutRecursion) {
    // 5000 nested nodes: the printer keeps depth as data.
    testblob::Asm a(17);
    for (int i = 0; i < 5000; ++i) a.begin(i ? "n" : "");
    for (int i = 0; i < 5000; ++i) a.end_node();
    a.end();
    const auto blob = a.build();
    const Tree t = load_tree(blob);
    ASSERT_EQ(t.nodes.size(), 5000u);
    expect_round_trip(blob, "deep");
    EXPECT_TRUE(lint(t).empty());  // the lint and diff keep their work linear in depth
    EXPECT_TRUE(tree_diff(t, t).empty());
}

TEST(DumpRoundTrip, WideTreeStaysLinear) {
    // 10000 children of the root, each labelled: lookups by name are hashed.
    testblob::Asm a(17);
    auto unit = [](int i) {
        char b[16];
        snprintf(b, sizeof b, "n@%x", i);
        return std::string(b);
    };
    a.begin("").prop_u32("#address-cells", 1).prop_u32("#size-cells", 0);
    for (int i = 0; i < 10000; ++i) a.begin(unit(i)).prop_u32("reg", uint32_t(i)).end_node();
    a.begin("__symbols__");
    for (int i = 0; i < 10000; ++i) a.prop_str("l" + std::to_string(i), "/" + unit(i));
    a.end_node().end_node().end();
    const auto blob = a.build();
    const Tree t = load_tree(blob);
    EXPECT_EQ(t.find("/n@270f"), 10000);
    EXPECT_TRUE(tree_diff(t, t).empty());
    const auto findings = lint(t);
    EXPECT_TRUE(findings.empty()) << finding_text(t, findings[0]);
}

}  // namespace
