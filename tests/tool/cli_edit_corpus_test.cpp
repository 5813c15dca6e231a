// Edits on every corpus blob, run as the tool; each result is read back
// with the library and compared, node by node and byte by byte, with the
// same edit made directly through the C interface. diff of the blob
// against the edited copy lists exactly the edit. Standard input and
// output stand for files with "-".
#include "cli_support.h"
#include "support/corpus.h"
#include "support/tree_text.h"
#include "tovu_fdt.h"

using namespace tooltest;

namespace {

using Bytes = std::vector<uint8_t>;

// The blob after an edit made through the C interface, packed.
template <typename Edit>
Bytes edited_directly(const Bytes &blob, Edit edit) {
    Bytes buf(blob.size() + 65536);
    EXPECT_EQ(fdt_open_into(blob.data(), buf.data(), int(buf.size())), 0);
    EXPECT_EQ(edit(buf.data()), 0);
    EXPECT_EQ(fdt_pack(buf.data()), 0);
    buf.resize(fdt_load_be32(buf.data() + 4));
    return buf;
}

std::string path_of(const Bytes &b, int node) {
    char buf[1024];
    EXPECT_EQ(fdt_get_path(b.data(), node, buf, sizeof buf), 0);
    return buf;
}

// The first property of the deepest-last node that has one: a leaf-ish
// target that every corpus blob offers.
struct Target {
    std::string node_path, property;
};
Target last_node_with_property(const Bytes &b) {
    Target t;
    for (int n = 0; n >= 0; n = fdt_next_node(b.data(), n, nullptr)) {
        const int p = fdt_first_property_offset(b.data(), n);
        if (p < 0) continue;
        const char *name = nullptr;
        int len = 0;
        fdt_getprop_by_offset(b.data(), p, &name, &len);
        t = {path_of(b, n), name};
    }
    return t;
}

// Nodes and properties of the subtree at path: the lines diff shows for
// it when it is added or removed.
size_t subtree_items(const Bytes &b, const std::string &path) {
    const int top = fdt_path_offset(b.data(), path.c_str());
    EXPECT_GE(top, 0) << path;
    size_t items = 0;
    int depth = 0;
    for (int n = top; n >= 0 && (n == top || depth > 0); n = fdt_next_node(b.data(), n, &depth)) {
        ++items;
        for (int p = fdt_first_property_offset(b.data(), n); p >= 0; p = fdt_next_property_offset(b.data(), p)) ++items;
    }
    return items;
}

// Whether every line of a diff starts with the mark and the path.
bool all_lines_start(const std::string &diff, const std::string &lead) {
    size_t at = 0;
    while (at < diff.size()) {
        if (diff.compare(at, lead.size(), lead) != 0) return false;
        at = diff.find('\n', at) + 1;
    }
    return true;
}

class ToolCorpusEdit : public ToolTest, public ::testing::WithParamInterface<std::string> {
  protected:
    Bytes original = testblob::corpus_blob(GetParam());
    std::string in = dir.write("in.dtb", original);

    // Runs the edit into out.dtb, checks the input is untouched, and
    // returns what a reader of the library sees in the output.
    Bytes run_edit(std::vector<std::string> args) {
        args.insert(args.begin() + 1, "in.dtb");
        args.insert(args.end(), {"-o", "out.dtb"});
        const RunResult r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_bytes(in), original);
        const Bytes out = read_bytes(dir.file("out.dtb"));
        EXPECT_EQ(fdt_check_full(out.data(), uint32_t(out.size())), 0);
        return out;
    }
    std::string diff_lines() { return tool({"diff", "in.dtb", "out.dtb"}).out; }
};

TEST_P(ToolCorpusEdit, SetAddsAndReplaces) {
    const std::string value = "console=ttyS0,115200 root=/dev/mmcblk0p2 rootwait " + std::string(300, 'x');
    const Bytes out = run_edit({"set", "/", "tovu,bootargs", value});
    const Bytes want = edited_directly(original, [&](void *f) {
        return fdt_setprop(f, 0, "tovu,bootargs", value.c_str(), int(value.size() + 1));
    });
    EXPECT_EQ(testblob::tree_text(out.data()), testblob::tree_text(want.data()));
    EXPECT_EQ(diff_lines(), "+ /: tovu,bootargs = \"" + value + "\";\n");

    const Target t = last_node_with_property(original);
    const Bytes cells = run_edit({"set", "--type", "cells", t.node_path, t.property, "1", "0xdeadbeef"});
    const Bytes want_cells = edited_directly(original, [&](void *f) {
        const uint8_t v[] = {0, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef};
        return fdt_setprop(f, fdt_path_offset(f, t.node_path.c_str()), t.property.c_str(), v, 8);
    });
    EXPECT_EQ(testblob::tree_text(cells.data()), testblob::tree_text(want_cells.data()));
    const std::string d = diff_lines();
    EXPECT_EQ(line_count(d), 1u) << d;
    EXPECT_EQ(d.rfind("~ " + t.node_path + ": " + t.property + ": ", 0), 0u) << d;
    EXPECT_NE(d.find(" -> <0x1 0xdeadbeef>\n"), std::string::npos) << d;
}

TEST_P(ToolCorpusEdit, RmPropertyAndNode) {
    const Target t = last_node_with_property(original);
    const Bytes out = run_edit({"rm", t.node_path, t.property});
    const Bytes want = edited_directly(original, [&](void *f) {
        return fdt_delprop(f, fdt_path_offset(f, t.node_path.c_str()), t.property.c_str());
    });
    EXPECT_EQ(testblob::tree_text(out.data()), testblob::tree_text(want.data()));
    EXPECT_EQ(line_count(diff_lines()), 1u);
    EXPECT_EQ(diff_lines().rfind("- " + t.node_path + ": " + t.property, 0), 0u);

    const Bytes gone = run_edit({"rm", t.node_path});
    const Bytes want_gone =
        edited_directly(original, [&](void *f) { return fdt_del_node(f, fdt_path_offset(f, t.node_path.c_str())); });
    EXPECT_EQ(testblob::tree_text(gone.data()), testblob::tree_text(want_gone.data()));
    // The removed node, with everything below it.
    const std::string d = diff_lines();
    EXPECT_EQ(d.rfind("- " + t.node_path + "\n", 0), 0u) << d;
    EXPECT_TRUE(all_lines_start(d, "- " + t.node_path)) << d;
    EXPECT_EQ(line_count(d), subtree_items(original, t.node_path)) << d;
}

TEST_P(ToolCorpusEdit, MknodeWithParentsAndMv) {
    const Bytes out = run_edit({"mknode", "-p", "/tovu-test/a@1/b"});
    const Bytes want = edited_directly(original, [&](void *f) {
        const int x = fdt_add_subnode(f, 0, "tovu-test");
        const int a = fdt_add_subnode(f, x, "a@1");
        return fdt_add_subnode(f, a, "b") < 0 ? -1 : 0;
    });
    EXPECT_EQ(testblob::tree_text(out.data()), testblob::tree_text(want.data()));
    EXPECT_EQ(diff_lines(), "+ /tovu-test\n+ /tovu-test/a@1\n+ /tovu-test/a@1/b\n");

    const Target t = last_node_with_property(original);
    const Bytes moved = run_edit({"mv", t.node_path, "renamed@0"});
    const Bytes want_moved = edited_directly(
        original, [&](void *f) { return fdt_set_name(f, fdt_path_offset(f, t.node_path.c_str()), "renamed@0"); });
    EXPECT_EQ(testblob::tree_text(moved.data()), testblob::tree_text(want_moved.data()));
    const std::string parent = t.node_path.substr(0, t.node_path.rfind('/'));
    const std::string renamed = parent + "/renamed@0";
    const std::string d = diff_lines();
    const size_t items = subtree_items(original, t.node_path);
    EXPECT_EQ(line_count(d), 2 * items) << d;
    EXPECT_EQ(d.rfind("- " + t.node_path + "\n", 0), 0u) << d;
    EXPECT_NE(d.find("+ " + renamed + "\n"), std::string::npos) << d;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ToolCorpusEdit, ::testing::ValuesIn(testblob::corpus_blobs()),
                         corpus_test_name);

TEST_F(ToolTest, DashReadsStandardInputAndWritesStandardOutput) {
    RunOptions in;
    in.stdin_file = tiny;
    const RunResult dump = tool({"dump", "-"}, in);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, tool({"dump", "tiny.dtb"}).out);

    // An edit of standard input goes to standard output.
    const RunResult set = tool({"set", "-", "/chosen", "bootargs", "quiet"}, in);
    ASSERT_EQ(set.status, 0) << set.err;
    dir.write("from-stdout.dtb", Bytes(set.out.begin(), set.out.end()));
    EXPECT_EQ(tool({"get", "--type", "string", "from-stdout.dtb", "/chosen", "bootargs"}).out, "quiet\n");
    EXPECT_EQ(read_bytes(tiny), tiny_board());

    // -o - writes the edit of a file to standard output and leaves the file.
    const RunResult to_out = tool({"mknode", "tiny.dtb", "/new", "-o", "-"});
    ASSERT_EQ(to_out.status, 0);
    EXPECT_EQ(read_bytes(tiny), tiny_board());
    EXPECT_EQ(fdt_check_full(to_out.out.data(), uint32_t(to_out.out.size())), 0);
}

TEST_F(ToolTest, InPlaceEditKeepsThePermissions) {
    ASSERT_EQ(chmod(tiny.c_str(), 0640), 0);
    ASSERT_EQ(tool({"set", "tiny.dtb", "/", "x", "y"}).status, 0);
    EXPECT_EQ(std::filesystem::status(tiny).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(dir.snapshot().size(), 1u);  // no temporary left beside it
}

}  // namespace
