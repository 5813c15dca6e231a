#include "tree_diff.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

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

using ByName = std::unordered_map<std::string_view, const Property *>;

// A node's properties by name (the first of each), so that nodes with many
// properties, such as /__symbols__, compare in linear time.
ByName by_name(const std::vector<Property> &props) {
    ByName out;
    for (const Property &p : props) out.emplace(p.name, &p);
    return out;
}

void diff_properties(const Tree &a, int x, const Tree &b, int y, std::vector<std::string> &out) {
    const std::string path = a.path(x);
    const auto &xs = a.nodes[static_cast<std::size_t>(x)].properties;
    const auto &ys = b.nodes[static_cast<std::size_t>(y)].properties;
    const ByName in_a = by_name(xs), in_b = by_name(ys);
    for (const Property &p : xs) {
        const auto q = in_b.find(p.name);
        if (q == in_b.end())
            out.push_back("- " + path + ": " + property_line(p));
        else if (q->second->value != p.value)
            out.push_back("~ " + path + ": " + p.name + ": " + value_or_empty(p) + " -> " + value_or_empty(*q->second));
    }
    for (const Property &q : ys)
        if (!in_a.count(q.name)) out.push_back("+ " + path + ": " + property_line(q));
}

int child_named(const Tree &t, int n, const std::string &name) { return t.child(n, name); }

}  // namespace

std::vector<std::string> tree_diff(const Tree &a, const Tree &b) {
    std::vector<std::string> out;
    diff_reservations(a, b, out);
    // Node pairs matched by name from the roots down, in a's document
    // order; an explicit stack, as trees may be deep.
    std::vector<std::pair<int, int>> todo{{0, 0}};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        diff_properties(a, x, b, y, out);
        const auto &xc = a.nodes[static_cast<std::size_t>(x)].children;
        for (int c : xc)
            if (child_named(b, y, a.nodes[static_cast<std::size_t>(c)].name) < 0) out.push_back("- " + a.path(c));
        for (int c : b.nodes[static_cast<std::size_t>(y)].children)
            if (child_named(a, x, b.nodes[static_cast<std::size_t>(c)].name) < 0) out.push_back("+ " + b.path(c));
        for (auto it = xc.rbegin(); it != xc.rend(); ++it) {
            const int match = child_named(b, y, a.nodes[static_cast<std::size_t>(*it)].name);
            if (match >= 0) todo.emplace_back(*it, match);
        }
    }
    return out;
}

}  // namespace tovu::tool
