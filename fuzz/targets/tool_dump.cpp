// tovu-fdt's dump and check --lint on any bytes: the check reads only
// inside the buffer, and a blob that passes it is dumped (also with
// --refs), linted (to text and to JSON, whatever bytes its names hold)
// and its properties put in JSON without fault; its lint over the packed
// view of the blob must find exactly what the lint over its tree finds.
// When every name in it is
// one source text can carry, both dumps read back must rebuild the same
// tree, node by node and byte by byte.
#include <string.h>

#include <sstream>
#include <string_view>

#include "blob_check.h"
#include "dts_printer.h"
#include "dts_reader.h"
#include "json_output.h"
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
    std::ostringstream text, with_refs, json;
    tovu::tool::print_source(tree, text);
    tovu::tool::print_source(tree, with_refs, tovu::tool::PrintOptions{true});
    const auto findings = tovu::tool::lint(tree, tovu::tool::RuleSet::strict());
    tovu::tool::Json list = tovu::tool::Json::array();
    for (const auto &f : findings) {
        (void)tovu::tool::finding_text(tree, f);
        list.push_back(tovu::tool::finding_json(tree, f));
    }
    for (const auto &n : tree.nodes)
        for (const auto &p : n.properties) list.push_back(tovu::tool::property_json(p, tovu::tool::ValueType::kAuto));
    tovu::tool::print_json(json, list);
    tovu::tool::BlobView view;
    if (!view.assign(blob)) fuzz::fail("the view finds no root where the tree has one");
    const auto from_view = tovu::tool::lint(view, tovu::tool::RuleSet::strict());
    if (from_view.size() != findings.size()) fuzz::fail("the view's lint finds another number of things");
    for (std::size_t i = 0; i < findings.size(); ++i)
        if (tovu::tool::finding_text(view, from_view[i]) != tovu::tool::finding_text(tree, findings[i]) ||
            from_view[i].node != findings[i].node)
            fuzz::fail("the view's lint differs from the tree's");
    buf.check_guards();
    if (!names_fit_source(tree)) return 0;
    // The rebuilt tree is the first root's; compare with the same walk.
    const std::string original = testblob::tree_text(buf.data());
    if (testblob::tree_text(tooltest::read_source(text.str()).blob.data()) != original)
        fuzz::fail("dump does not read back");
    if (testblob::tree_text(tooltest::read_source(with_refs.str()).blob.data()) != original)
        fuzz::fail("dump --refs does not read back");
    return 0;
}
