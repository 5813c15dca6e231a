// tovu-fdt's dump and check --lint on any bytes: the check reads only
// inside the buffer, and a blob that passes it is dumped and linted
// without fault. When every name in it is one source text can carry, the
// dump read back must rebuild the same tree, node by node and byte by byte.
#include <string.h>

#include <sstream>
#include <string_view>

#include "blob_check.h"
#include "dts_printer.h"
#include "dts_reader.h"
#include "lint.h"
#include "support/harness.h"
#include "support/tree_text.h"
#include "tool_error.h"

namespace {

// A name that source text carries as it is: printable, no blank, and none
// of the characters that delimit nodes, properties, values and labels.
bool fits_source(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c <= ' ' || c > '~' || std::string_view("{};=\":").find(c) != std::string_view::npos) return false;
    return true;
}

bool names_fit_source(const tovu::tool::Tree &t) {
    if (!t.nodes[0].name.empty()) return false;
    for (const auto &n : t.nodes) {
        if (&n != &t.nodes[0] && !fits_source(n.name)) return false;
        for (const auto &p : n.properties)
            if (!fits_source(p.name)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::GuardedBuffer buf(size, size & 1);
    if (size) memcpy(buf.data(), data, size);
    const std::span<const uint8_t> blob(buf.data(), size);
    if (tovu::tool::check_failure(blob)) {
        buf.check_guards();
        return 0;
    }
    tovu::tool::Tree tree;
    try {
        tree = tovu::tool::load_tree(blob);
    } catch (const tovu::tool::ToolError &) {
        return 0;  // no root node: the tool reports it and stops
    }
    std::ostringstream text;
    tovu::tool::print_source(tree, text);
    const auto findings = tovu::tool::lint(tree);
    for (const auto &f : findings) (void)tovu::tool::finding_text(tree, f);
    buf.check_guards();
    if (!names_fit_source(tree)) return 0;
    const tooltest::ReadBack back = tooltest::read_source(text.str());
    // The rebuilt tree is the first root's; compare with the same walk.
    if (testblob::tree_text(back.blob.data()) != testblob::tree_text(buf.data())) fuzz::fail("dump does not read back");
    return 0;
}
