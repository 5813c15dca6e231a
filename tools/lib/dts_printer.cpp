#include "dts_printer.h"

#include <cstdio>
#include <map>
#include <string>

#include "names.h"
#include "value_text.h"

namespace tovu::tool {
namespace {

using Labels = std::map<int, std::vector<std::string>>;

// Node index to its labels, from the string-valued properties of
// /__symbols__ whose names can stand as labels (others stay visible as
// the properties they are).
Labels labels_by_node(const Tree &t) {
    Labels out;
    const int symbols = t.find("/__symbols__");
    if (symbols < 0) return out;
    for (const Property &p : t.nodes[static_cast<std::size_t>(symbols)].properties) {
        if (!is_label(p.name) || form_of(p.value) != ValueForm::kStrings) continue;
        const std::string path(reinterpret_cast<const char *>(p.value.data()), p.value.size() - 1);
        if (path.find('\0') != std::string::npos) continue;
        if (const int n = t.find(path); n >= 0) out[n].push_back(p.name);
    }
    return out;
}

std::string hex64(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

void indent(std::ostream &out, int level) {
    for (int i = 0; i < level; ++i) out << '\t';
}

void open_node(const Node &n, int index, int level, const Labels &labels, std::ostream &out) {
    indent(out, level);
    if (const auto it = labels.find(index); it != labels.end())
        for (const std::string &l : it->second) out << l << ": ";
    out << (n.depth == 0 ? "/" : n.name) << " {\n";
    for (const Property &p : n.properties) {
        indent(out, level + 1);
        out << property_line(p) << '\n';
    }
}

void close_nodes(int from_level, int to_level, std::ostream &out) {
    for (int level = from_level; level >= to_level; --level) {
        indent(out, level);
        out << "};\n";
    }
}

}  // namespace

std::string property_line(const Property &p) {
    const std::string v = source_text(p.value);
    return v.empty() ? p.name + ";" : p.name + " = " + v + ";";
}

void print_subtree(const Tree &tree, int n, std::ostream &out) {
    const Labels labels = labels_by_node(tree);
    const int top = tree.nodes[static_cast<std::size_t>(n)].depth;
    int open_level = -1;       // indentation level of the innermost open node
    bool bare_opening = false;  // the last line printed opened a node without properties
    for (std::size_t i = static_cast<std::size_t>(n); i < tree.nodes.size(); ++i) {
        const Node &node = tree.nodes[i];
        if (i != static_cast<std::size_t>(n) && node.depth <= top) break;
        const int level = node.depth - top;
        close_nodes(open_level, level, out);
        // A blank line before each child keeps it apart from the
        // properties or the sibling above it.
        if (level > 0 && !(bare_opening && level > open_level)) out << '\n';
        open_node(node, static_cast<int>(i), level, labels, out);
        open_level = level;
        bare_opening = node.properties.empty();
    }
    close_nodes(open_level, 0, out);
}

void print_source(const Tree &tree, std::ostream &out) {
    out << "/dts-v1/;\n\n";
    for (const Reservation &r : tree.reservations)
        out << "/memreserve/ " << hex64(r.address) << ' ' << hex64(r.size) << ";\n";
    if (!tree.reservations.empty()) out << '\n';
    print_subtree(tree, 0, out);
}

}  // namespace tovu::tool
