#include "tree_diff.h"

#include <algorithm>
#include <cstdio>

#include "dts_printer.h"
#include "value_text.h"

namespace tovu::tool {
namespace {

std::string reservation_text(const Reservation &r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/memreserve/ 0x%llx 0x%llx", static_cast<unsigned long long>(r.address),
                  static_cast<unsigned long long>(r.size));
    return buf;
}

bool same(const Reservation &x, const Reservation &y) { return x.address == y.address && x.size == y.size; }

// Reservations are a list: each one of a that b lacks, and the reverse.
void diff_reservations(const Tree &a, const Tree &b, std::vector<std::string> &out) {
    auto missing = [](const std::vector<Reservation> &from, const std::vector<Reservation> &in, char mark,
                      std::vector<std::string> &lines) {
        for (const Reservation &r : from) {
            bool found = false;
            for (const Reservation &s : in) found = found || same(r, s);
            if (!found) lines.push_back(std::string(1, mark) + " " + reservation_text(r));
        }
    };
    missing(a.reservations, b.reservations, '-', out);
    missing(b.reservations, a.reservations, '+', out);
}

std::string value_or_empty(const Property &p) {
    const std::string v = source_text(p.value);
    return v.empty() ? "(empty)" : v;
}

void diff_properties(const Node &x, const Tree &b, int y, std::vector<std::string> &out) {
    for (const Property &p : x.properties) {
        const Property *q = b.property(y, p.name);
        if (!q)
            out.push_back("- " + x.path + ": " + property_line(p));
        else if (q->value != p.value)
            out.push_back("~ " + x.path + ": " + p.name + ": " + value_or_empty(p) + " -> " + value_or_empty(*q));
    }
    for (const Property &q : b.nodes[static_cast<std::size_t>(y)].properties)
        if (std::none_of(x.properties.begin(), x.properties.end(),
                         [&](const Property &p) { return p.name == q.name; }))
            out.push_back("+ " + x.path + ": " + property_line(q));
}

// Whether a node's parent is also absent from the other tree, so that
// only the top of an added or removed subtree is listed.
bool parent_missing(const Tree &t, const Node &n, const Tree &other) {
    return n.parent >= 0 && other.find(t.nodes[static_cast<std::size_t>(n.parent)].path) < 0;
}

}  // namespace

std::vector<std::string> tree_diff(const Tree &a, const Tree &b) {
    std::vector<std::string> out;
    diff_reservations(a, b, out);
    for (const Node &x : a.nodes) {
        const int y = b.find(x.path);
        if (y < 0) {
            if (!parent_missing(a, x, b)) out.push_back("- " + x.path);
            continue;
        }
        diff_properties(x, b, y, out);
    }
    for (const Node &y : b.nodes)
        if (a.find(y.path) < 0 && !parent_missing(b, y, a)) out.push_back("+ " + y.path);
    return out;
}

}  // namespace tovu::tool
