#include "dts_printer.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "names.h"
#include "phandle_refs.h"
#include "tovu_fdt.h"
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

std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

// What the printer needs beyond the tree: labels always, the phandle
// index for --refs.
class Printer {
  public:
    Printer(const Tree &t, const PrintOptions &options, std::ostream &out)
        : t_(t), options_(options), out_(out), labels_(labels_by_node(t)) {
        if (options.refs) index_.emplace(t);
    }

    void subtree(int n) {
        const int top = t_.nodes[static_cast<std::size_t>(n)].depth;
        int open_level = -1;        // indentation level of the innermost open node
        bool bare_opening = false;  // the last line printed opened a node without properties
        for (std::size_t i = static_cast<std::size_t>(n); i < t_.nodes.size(); ++i) {
            const Node &node = t_.nodes[i];
            if (i != static_cast<std::size_t>(n) && node.depth <= top) break;
            const int level = node.depth - top;
            close_nodes(open_level, level);
            // A blank line before each child keeps it apart from the
            // properties or the sibling above it.
            if (level > 0 && !(bare_opening && level > open_level)) out_ << '\n';
            open_node(static_cast<int>(i), level);
            open_level = level;
            bare_opening = node.properties.empty();
        }
        close_nodes(open_level, 0);
    }

  private:
    void indent(int level) {
        for (int i = 0; i < level; ++i) out_ << '\t';
    }

    void open_node(int index, int level) {
        const Node &n = t_.nodes[static_cast<std::size_t>(index)];
        indent(level);
        if (const auto it = labels_.find(index); it != labels_.end())
            for (const std::string &l : it->second) out_ << l << ": ";
        out_ << (n.depth == 0 ? "/" : n.name) << " {\n";
        for (const Property &p : n.properties) {
            indent(level + 1);
            const auto refs = options_.refs ? references_line(p) : std::nullopt;
            out_ << (refs ? *refs : property_line(p)) << '\n';
        }
    }

    void close_nodes(int from_level, int to_level) {
        for (int level = from_level; level >= to_level; --level) {
            indent(level);
            out_ << "};\n";
        }
    }

    // &label, else &{/path} when the path leads to the target (a node
    // after another of the same name under one parent has none of its
    // own); nothing when neither does.
    std::optional<std::string> reference_to(int target) const {
        if (const auto it = labels_.find(target); it != labels_.end()) return "&" + it->second.front();
        std::string path = t_.path(target);
        if (t_.find(path) != target) return std::nullopt;
        return "&{" + path + "}";
    }

    // "clocks = <&osc 0x3 &pll 0x1>;" when every cell of a reference
    // property reads as a reference and its arguments.
    std::optional<std::string> references_line(const Property &p) const {
        const auto how = phandle_property(p.name);
        if (!how || p.value.empty()) return std::nullopt;
        std::vector<Reference> refs;
        const References r = read_references(t_, *index_, p, *how, &refs);
        if (r.problem != ReferenceProblem::kNone) return std::nullopt;
        // Source reads &label as the value of the target's "phandle"
        // property; a target with only "linux,phandle" would be given a
        // new one.
        for (const Reference &ref : refs) {
            const Property *ph = t_.property(ref.target, "phandle");
            if (!ph || ph->value.size() != 4 || fdt_load_be32(ph->value.data()) != ref.phandle) return std::nullopt;
        }
        std::string cells;
        std::size_t next_ref = 0;
        for (std::size_t i = 0; i < r.cells; ++i) {
            if (i) cells += ' ';
            if (next_ref < refs.size() && refs[next_ref].cell == i) {
                const auto written = reference_to(refs[next_ref++].target);
                if (!written) return std::nullopt;
                cells += *written;
            } else
                cells += hex(fdt_load_be32(p.value.data() + 4 * i));
        }
        return p.name + " = <" + cells + ">;";
    }

    const Tree &t_;
    const PrintOptions &options_;
    std::ostream &out_;
    Labels labels_;
    std::optional<PhandleIndex> index_;
};

}  // namespace

std::string property_line(const Property &p) {
    const std::string v = source_text(p.value);
    return v.empty() ? p.name + ";" : p.name + " = " + v + ";";
}

void print_subtree(const Tree &tree, int n, std::ostream &out, const PrintOptions &options) {
    if (n == 0) return print_source(tree, out, options);
    Printer(tree, options, out).subtree(n);
}

void print_source(const Tree &tree, std::ostream &out, const PrintOptions &options) {
    out << "/dts-v1/;\n\n";
    for (const Reservation &r : tree.reservations) out << "/memreserve/ " << hex(r.address) << ' ' << hex(r.size) << ";\n";
    if (!tree.reservations.empty()) out << '\n';
    Printer(tree, options, out).subtree(0);
}

}  // namespace tovu::tool
