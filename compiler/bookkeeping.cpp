// The nodes through which overlays and bases find each other: /__symbols__
// (a path for every node label), /__fixups__ (where an overlay cites labels
// of its base) and /__local_fixups__ (where it cites its own phandles).
#include <map>

#include "resolve.h"

namespace tovu::dts::detail {
namespace {

Value string_list(const std::vector<std::string> &strings) {
    Value v;
    for (const std::string &s : strings) {
        v.bytes.insert(v.bytes.end(), s.begin(), s.end());
        v.bytes.push_back(0);
    }
    return v;
}

// The node under /__local_fixups__ standing for node n: the same names
// along the same path, made as needed.
int mirror_of(SourceTree &source, int local_root, int n) {
    const Tree &t = source.tree();
    std::vector<int> chain;
    for (int i = n; i > 0; i = t.node(i).parent) chain.push_back(i);
    int m = local_root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) m = source.child(m, source.tree().node(*it).name, {});
    return m;
}

}  // namespace

void add_symbols(SourceTree &source, const std::vector<int> &order) {
    std::vector<std::pair<std::string, std::string>> symbols;
    for (const int n : order)
        for (const std::string &l : source.tree().node(n).labels) symbols.emplace_back(l, source.tree().path(n));
    const int node = source.child(0, "__symbols__", {});
    for (const auto &[label, path] : symbols) source.set_property(node, label, string_list({path}), {}, {});
}

void add_fixups(SourceTree &source, const std::vector<ResolvedReference> &refs) {
    const Tree &t = source.tree();
    // Labels in the order of their first use, each with its uses in order.
    std::vector<std::string> labels;
    std::map<std::string, std::vector<std::string>> uses;
    // Local references by holder and property, in order.
    std::vector<std::pair<std::pair<int, std::size_t>, Bytes>> local;
    for (const ResolvedReference &r : refs) {
        const Property &p = t.node(r.holder).properties[r.property];
        const Reference &ref = p.references[r.reference];
        if (ref.kind != Reference::Kind::kPhandle) continue;
        if (r.target < 0) {
            auto &list = uses[ref.target];
            if (list.empty()) labels.push_back(ref.target);
            list.push_back(t.path(r.holder) + ":" + p.name + ":" + std::to_string(ref.offset));
            continue;
        }
        if (local.empty() || local.back().first != std::make_pair(r.holder, r.property))
            local.push_back({{r.holder, r.property}, {}});
        Bytes &offsets = local.back().second;
        for (int shift = 24; shift >= 0; shift -= 8) offsets.push_back(static_cast<std::uint8_t>(ref.offset >> shift));
    }
    if (!labels.empty()) {
        const int node = source.child(0, "__fixups__", {});
        for (const std::string &l : labels) source.set_property(node, l, string_list(uses[l]), {}, {});
    }
    if (local.empty()) return;
    const int local_root = source.child(0, "__local_fixups__", {});
    for (auto &[at, offsets] : local) {
        const std::string name = t.node(at.first).properties[at.second].name;
        Value v;
        v.bytes = std::move(offsets);
        source.set_property(mirror_of(source, local_root, at.first), name, std::move(v), {}, {});
    }
}

}  // namespace tovu::dts::detail
