#include "tree_diff.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "dts_printer.h"
#include "value_text.h"

namespace tovu::tool {
namespace {

using Kind = Change::Kind;
using Mark = Change::Mark;

bool same(const Reservation &x, const Reservation &y) { return x.address == y.address && x.size == y.size; }

// Reservations are a list: each one of a that b lacks, and the reverse.
void diff_reservations(const Tree &a, const Tree &b, std::vector<Change> &out) {
    const auto missing = [&](const std::vector<Reservation> &from, const std::vector<Reservation> &in, Mark mark) {
        for (const Reservation &r : from) {
            bool found = false;
            for (const Reservation &s : in) found = found || same(r, s);
            if (!found) out.push_back({Kind::kReservation, mark, "", nullptr, nullptr, r});
        }
    };
    missing(a.reservations, b.reservations, Mark::kRemoved);
    missing(b.reservations, a.reservations, Mark::kAdded);
}

// Items by name, each name's items in order: the k-th item of a name in
// one tree is matched with the k-th of that name in the other. Hashing
// keeps nodes with many properties, such as /__symbols__, linear.
template <class T>
class ByName {
  public:
    void add(std::string_view name, T item) { items_[name].push_back(item); }
    // The k-th item of that name, or nullptr.
    const T *nth(std::string_view name, std::size_t k) const {
        const auto it = items_.find(name);
        return it == items_.end() || k >= it->second.size() ? nullptr : &it->second[k];
    }

  private:
    std::unordered_map<std::string_view, std::vector<T>> items_;
};

// For each item, how many before it have the same name.
class Occurrences {
  public:
    std::size_t next(std::string_view name) { return counts_[name]++; }

  private:
    std::unordered_map<std::string_view, std::size_t> counts_;
};

void diff_properties(const Tree &a, int x, const Tree &b, int y, std::vector<Change> &out) {
    const std::string path = a.path(x);
    const auto &xs = a.nodes[static_cast<std::size_t>(x)].properties;
    const auto &ys = b.nodes[static_cast<std::size_t>(y)].properties;
    ByName<const Property *> in_a, in_b;
    for (const Property &p : xs) in_a.add(p.name, &p);
    for (const Property &q : ys) in_b.add(q.name, &q);
    Occurrences seen_a, seen_b;
    for (const Property &p : xs) {
        const Property *const *q = in_b.nth(p.name, seen_a.next(p.name));
        if (!q)
            out.push_back({Kind::kProperty, Mark::kRemoved, path, &p, nullptr, {}});
        else if ((*q)->value != p.value)
            out.push_back({Kind::kProperty, Mark::kChanged, path, &p, *q, {}});
    }
    for (const Property &q : ys)
        if (!in_a.nth(q.name, seen_b.next(q.name))) out.push_back({Kind::kProperty, Mark::kAdded, path, &q, nullptr, {}});
}

// A node only in one tree, and everything below it, in document order.
void whole_subtree(const Tree &t, int n, Mark mark, std::vector<Change> &out) {
    const int depth = t.nodes[static_cast<std::size_t>(n)].depth;
    for (std::size_t i = static_cast<std::size_t>(n); i < t.nodes.size(); ++i) {
        const Node &node = t.nodes[i];
        if (i != static_cast<std::size_t>(n) && node.depth <= depth) break;
        const std::string path = t.path(static_cast<int>(i));
        out.push_back({Kind::kNode, mark, path, nullptr, nullptr, {}});
        for (const Property &p : node.properties) out.push_back({Kind::kProperty, mark, path, &p, nullptr, {}});
    }
}

ByName<int> children_by_name(const Tree &t, int n) {
    ByName<int> out;
    for (int c : t.nodes[static_cast<std::size_t>(n)].children) out.add(t.nodes[static_cast<std::size_t>(c)].name, c);
    return out;
}

std::string value_or_empty(const Property &p) {
    const std::string v = source_text(p.value);
    return v.empty() ? "(empty)" : v;
}

}  // namespace

std::vector<Change> tree_diff(const Tree &a, const Tree &b) {
    std::vector<Change> out;
    diff_reservations(a, b, out);
    // Node pairs matched by name from the roots down, in a's document
    // order; an explicit stack, as trees may be deep.
    std::vector<std::pair<int, int>> todo{{0, 0}};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        diff_properties(a, x, b, y, out);
        const auto &xc = a.nodes[static_cast<std::size_t>(x)].children;
        const auto &yc = b.nodes[static_cast<std::size_t>(y)].children;
        const ByName<int> in_a = children_by_name(a, x), in_b = children_by_name(b, y);
        std::vector<std::pair<int, int>> matched;
        Occurrences seen_a, seen_b;
        for (int c : xc) {
            const std::string &name = a.nodes[static_cast<std::size_t>(c)].name;
            if (const int *m = in_b.nth(name, seen_a.next(name)))
                matched.emplace_back(c, *m);
            else
                whole_subtree(a, c, Mark::kRemoved, out);
        }
        for (int c : yc) {
            const std::string &name = b.nodes[static_cast<std::size_t>(c)].name;
            if (!in_a.nth(name, seen_b.next(name))) whole_subtree(b, c, Mark::kAdded, out);
        }
        for (auto it = matched.rbegin(); it != matched.rend(); ++it) todo.push_back(*it);
    }
    return out;
}

std::string change_text(const Change &c) {
    const char *mark = c.mark == Mark::kRemoved ? "- " : c.mark == Mark::kAdded ? "+ " : "~ ";
    switch (c.kind) {
    case Kind::kReservation: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/memreserve/ 0x%llx 0x%llx", static_cast<unsigned long long>(c.reservation.address),
                      static_cast<unsigned long long>(c.reservation.size));
        return mark + std::string(buf);
    }
    case Kind::kNode: return mark + c.path;
    case Kind::kProperty: break;
    }
    if (c.mark == Mark::kChanged)
        return mark + c.path + ": " + c.property->name + ": " + value_or_empty(*c.property) + " -> " +
               value_or_empty(*c.changed_to);
    return mark + c.path + ": " + property_line(*c.property);
}

}  // namespace tovu::tool
