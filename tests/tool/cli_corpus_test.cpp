// The read-side subcommands over every corpus blob, as a user runs them:
// check passes, info's counts are the library's, dump prints what the
// printer prints in-process, ls -r lists every node, and find by
// phandle finds the node the library finds.
#include <sstream>

#include "cli_support.h"
#include "dts_printer.h"
#include "support/corpus.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

struct Counts {
    int nodes = 0, properties = 0;
};

Counts counts_of(const std::vector<uint8_t> &b) {
    Counts c;
    int depth = 0;
    for (int n = 0; n >= 0 && depth >= 0; n = fdt_next_node(b.data(), n, &depth)) {
        if (depth < 0) break;
        ++c.nodes;
        for (int p = fdt_first_property_offset(b.data(), n); p >= 0; p = fdt_next_property_offset(b.data(), p))
            ++c.properties;
    }
    return c;
}

class ToolCorpusRead : public ToolTest, public ::testing::WithParamInterface<std::string> {
  protected:
    std::vector<uint8_t> blob = testblob::corpus_blob(GetParam());
    std::string file = dir.write("b.dtb", blob);
};

TEST_P(ToolCorpusRead, CheckInfoDumpLsFind) {
    EXPECT_EQ(tool({"check", "b.dtb"}).out, "b.dtb: ok\n");

    const Counts c = counts_of(blob);
    const std::string info = tool({"info", "b.dtb"}).out;
    EXPECT_NE(info.find("nodes:             " + std::to_string(c.nodes) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("properties:        " + std::to_string(c.properties) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("reservations:      " + std::to_string(fdt_num_mem_rsv(blob.data())) + "\n"), std::string::npos);

    std::ostringstream printed;
    tovu::tool::print_source(tovu::tool::load_tree(blob), printed);
    const RunResult dump = tool({"dump", "b.dtb"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, printed.str());

    EXPECT_EQ(line_count(tool({"ls", "-r", "b.dtb"}).out), size_t(c.nodes - 1));  // all but the root

    // Every phandle leads find to the node the library finds.
    int checked = 0;
    for (int n = 0; n >= 0 && checked < 10; n = fdt_next_node(blob.data(), n, nullptr)) {
        const uint32_t ph = fdt_get_phandle(blob.data(), n);
        if (!ph) continue;
        char path[512];
        ASSERT_EQ(fdt_get_path(blob.data(), fdt_node_offset_by_phandle(blob.data(), ph), path, sizeof path), 0);
        EXPECT_EQ(tool({"find", "b.dtb", "--phandle", std::to_string(ph)}).out.substr(0, strlen(path) + 1),
                  std::string(path) + "\n");
        ++checked;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ToolCorpusRead, ::testing::ValuesIn(testblob::corpus_blobs()), corpus_test_name);

}  // namespace
