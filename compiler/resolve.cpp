// The resolving passes: reference targets, /omit-if-no-ref/, phandles,
// value patching and document order.
#include "resolve.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace tovu::dts::detail {
namespace {

// Turns a tree whose references are still names into one whose values hold phandle numbers and
// paths. The passes share order_, refs_ and phandles_ and depend on their sequence: targets are
// bound before unreferenced nodes are dropped, dropping comes before numbering so that removed
// nodes use up no phandles, and numbering comes before the values are patched. All of them address
// nodes by index, and those indices hold until the last pass renumbers the nodes. Errors in
// binding or numbering end the run before any value is patched.
std::uint32_t load_be32(const Bytes &b, std::size_t off) {
    return std::uint32_t{b[off]} << 24 | std::uint32_t{b[off + 1]} << 16 | std::uint32_t{b[off + 2]} << 8 | b[off + 3];
}

// Overwrites four bytes that must already exist; the first gets the top eight bits, with a shift
// of 24.
void store_be32(Bytes &b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

// Works for one run. tree_ is the tree inside source_, so changes made through either are seen by
// both.
class Resolver {
  public:
    Resolver(SourceTree &source, Reporter &report, const ResolveOptions &options)
        : source_(source), tree_(source.tree()), report_(report), options_(options) {}

    void run();

  private:
    // References are kept as indices, not pointers, because assign_phandles appends properties and
    // may move the property array. Appending leaves the earlier indices valid.
    const Reference &reference(const ResolvedReference &r) const {
        return tree_.node(r.holder).properties[r.property].references[r.reference];
    }
    void find_targets();
    void drop_unreferenced();
    void assign_phandles();
    std::uint32_t written_phandle(int n, bool &unusable);
    void patch_values();
    void patch_property(std::size_t first, std::size_t last);
    void put_in_document_order();

    SourceTree &source_;
    Tree &tree_;
    Reporter &report_;
    ResolveOptions options_;
    std::vector<int> order_;
    std::vector<ResolvedReference> refs_;  // in document order of their holders
    std::vector<std::uint32_t> phandles_;  // by node index; 0 for none
};

void Resolver::run() {
    order_ = document_order(tree_);
    find_targets();
    // A reference that failed to bind is missing from refs_, so going on could drop a node as
    // unreferenced although the source names it.
    if (report_.failed()) return;
    drop_unreferenced();
    assign_phandles();
    if (report_.failed()) return;
    patch_values();
    // Symbols and fixups are added while order_ and refs_ still match the node indices, so before
    // the reordering.
    if (options_.symbols) add_symbols(source_, order_);
    if (options_.plugin) add_fixups(source_, refs_);
    put_in_document_order();
}

// Fills refs_ by holder in document order, then by property, then by place in the property.
// drop_unreferenced searches it by holder, and patch_values expects the references of one property
// side by side.
void Resolver::find_targets() {
    for (const int n : order_) {
        const auto &props = tree_.node(n).properties;
        for (std::size_t p = 0; p < props.size(); ++p)
            for (std::size_t i = 0; i < props[p].references.size(); ++i) {
                const Reference &r = props[p].references[i];
                // Stays -1 for a label that an overlay uses in a cell without defining it;
                // patch_property then writes 0xffffffff there.
                int target = -1;
                if (r.by_path) {
                    target = tree_.find(r.target);
                    if (target < 0) {
                        report_.error(r.where, source_.missing_path_message(r.target));
                        continue;
                    }
                } else if (const LabelEntry *e = source_.label(r.target)) {
                    if (e->kind != LabelEntry::Kind::kNode) {
                        report_.error(r.where, "label '" + r.target + "' names a property, not a node");
                        continue;
                    }
                    target = e->node;
                } else if (!options_.plugin || r.kind == Reference::Kind::kPath || source_.was_deleted(r.target)) {
                    // The hint is only for a path reference in an overlay, where the label may
                    // exist in the base. A deleted label gets the plain message.
                    const bool base_label = options_.plugin && !source_.was_deleted(r.target);
                    report_.error(r.where, source_.missing_label_message(r.target) +
                                               (base_label ? " (an overlay refers to labels of its base only in <cells>)" : ""));
                    continue;
                }
                refs_.push_back({n, p, i, target});
            }
    }
}

// Removes each node marked /omit-if-no-ref/ unless a reference from outside
// it names it or a node below it. Removing a node drops the references it
// held, which may leave another marked node unreferenced: a worklist runs
// that to the end in time linear in references times depth.
void Resolver::drop_unreferenced() {
    std::vector<int> marked;
    for (const int n : order_)
        if (n != 0 && source_.omit_if_no_ref(n)) marked.push_back(n);
    if (marked.empty()) return;
    const std::size_t count_nodes = tree_.nodes.size();
    // Preorder position and the end of each subtree's range.
    std::vector<std::size_t> pos(count_nodes), end(count_nodes);
    for (std::size_t i = 0; i < order_.size(); ++i) pos[static_cast<std::size_t>(order_[i])] = i;
    // Goes backwards so that a parent finds the end of its last child already set. For the order
    // root, a, b under a, c: c ends at 4, b at 3, a takes 3 from b, and root takes 4 from c.
    for (std::size_t i = order_.size(); i-- > 0;) {
        const Node &n = tree_.node(order_[i]);
        end[static_cast<std::size_t>(order_[i])] = n.children.empty() ? i + 1 : end[static_cast<std::size_t>(n.children.back())];
    }
    // True also when a is m itself, since the range starts at the node's own position.
    const auto inside = [&](int a, int m) {
        return pos[static_cast<std::size_t>(m)] <= pos[static_cast<std::size_t>(a)] &&
               pos[static_cast<std::size_t>(a)] < end[static_cast<std::size_t>(m)];
    };
    std::vector<bool> is_marked(count_nodes), removed(count_nodes);
    for (const int m : marked) is_marked[static_cast<std::size_t>(m)] = true;
    std::vector<std::size_t> count(count_nodes);
    // The marked nodes that a reference keeps: its target and the target's
    // marked ancestors that do not also hold the reference. The walk up
    // stops at the first node that holds it, as all above it do too.
    const auto for_each_kept = [&](const ResolvedReference &r, auto &&f) {
        if (r.target < 0) return;
        // A reference from /a/b to /a stops at once, as /a holds it, and so keeps nothing. One
        // from /c to /a/b keeps both /a/b and /a if they are marked.
        for (int m = r.target; m >= 0 && !inside(r.holder, m); m = tree_.node(m).parent)
            if (is_marked[static_cast<std::size_t>(m)]) f(static_cast<std::size_t>(m));
    };
    for (const ResolvedReference &r : refs_) for_each_kept(r, [&](std::size_t m) { ++count[m]; });
    std::vector<int> work;
    for (const int m : marked)
        if (count[static_cast<std::size_t>(m)] == 0) work.push_back(m);
    bool any = false;
    while (!work.empty()) {
        const int m = work.back();
        work.pop_back();
        const auto mi = static_cast<std::size_t>(m);
        // A queued node may have gone together with an ancestor in the meantime.
        if (removed[mi] || count[mi] != 0) continue;
        for (std::size_t i = pos[mi]; i < end[mi]; ++i) removed[static_cast<std::size_t>(order_[i])] = true;
        // References held inside m are a contiguous run of refs_.
        const auto first = std::lower_bound(refs_.begin(), refs_.end(), pos[mi], [&](const ResolvedReference &r, std::size_t p) {
            return pos[static_cast<std::size_t>(r.holder)] < p;
        });
        for (auto it = first; it != refs_.end() && pos[static_cast<std::size_t>(it->holder)] < end[mi]; ++it)
            for_each_kept(*it, [&](std::size_t k) {
                if (!removed[k] && --count[k] == 0) work.push_back(static_cast<int>(k));
            });
        source_.delete_node(m, tree_.node(m).where);
        any = true;
    }
    if (!any) return;
    // The old order still lists the removed nodes, and later passes would number them.
    order_ = document_order(tree_);
    // References held by removed nodes must go too, or they would still ask for phandles for their
    // targets.
    std::erase_if(refs_, [&](const ResolvedReference &r) { return removed[static_cast<std::size_t>(r.holder)]; });
}

// The phandle a node's source gives it ("phandle", else "linux,phandle"),
// 0 for none; unusable is set for one that is not a usable cell.
std::uint32_t Resolver::written_phandle(int n, bool &unusable) {
    std::uint32_t found = 0;
    // Both names are checked even when the first gives a value, so a bad cell in either sets
    // unusable. The first usable value wins.
    for (const char *name : {"phandle", "linux,phandle"}) {
        const Property *p = tree_.property(n, name);
        if (!p) continue;
        if (!p->references.empty()) {
            report_.error(p->where, std::string("'") + name + "' holds a reference; a phandle is written as a number");
            continue;
        }
        // A value of any other size is treated like 0, so one test covers wrong size, 0 and
        // 0xffffffff.
        const std::uint32_t v = p->value.size() == 4 ? load_be32(p->value, 0) : 0;
        if (v == 0 || v == 0xffffffffu) {
            unusable = true;
            continue;
        }
        if (found == 0) found = v;
    }
    return found;
}

// Written phandles are kept; every node that needs one and has none gets,
// in document order, the lowest value from 1 up that no node uses.
void Resolver::assign_phandles() {
    phandles_.assign(tree_.nodes.size(), 0);
    std::vector<bool> unusable(tree_.nodes.size());
    std::unordered_map<std::uint32_t, int> owner;
    for (const int n : order_) {
        bool bad = false;
        const std::uint32_t v = written_phandle(n, bad);
        unusable[static_cast<std::size_t>(n)] = bad;
        if (v == 0) continue;
        phandles_[static_cast<std::size_t>(n)] = v;
        // emplace keeps the first owner in document order, so the error is reported at the later
        // node and names the earlier one.
        const auto [it, added] = owner.emplace(v, n);
        if (!added)
            report_.error(tree_.property(n, "phandle") ? tree_.property(n, "phandle")->where
                                                       : tree_.property(n, "linux,phandle")->where,
                          "phandle " + hex(v) + " of " + tree_.path(n) + " is also the phandle of " +
                              tree_.path(it->second));
    }
    std::vector<bool> needs(tree_.nodes.size());
    // Path references need no phandle, as they become strings.
    for (const ResolvedReference &r : refs_)
        if (r.target >= 0 && reference(r).kind == Reference::Kind::kPhandle) needs[static_cast<std::size_t>(r.target)] = true;
    // With symbols asked for, labelled nodes get a phandle even if nothing in this tree refers to
    // them.
    if (options_.symbols)
        for (const int n : order_)
            if (!tree_.node(n).labels.empty()) needs[static_cast<std::size_t>(n)] = true;
    // Only ever rises, so taken values are passed once. With 1 and 3 written in the source, three
    // nodes in need get 2, 4 and 5.
    std::uint32_t next = 1;
    for (const int n : order_) {
        const auto i = static_cast<std::size_t>(n);
        if (!needs[i] || phandles_[i] != 0) continue;
        // An unusable phandle is an error only on a node that needs one; elsewhere it is left as
        // written.
        if (unusable[i]) {
            report_.error(tree_.node(n).where, tree_.path(n) + " needs a phandle, but its phandle property is not "
                                                               "one cell other than 0 and 0xffffffff");
            continue;
        }
        while (owner.count(next)) ++next;
        // 0xffffffff is reserved for unresolved references. written_phandle refuses it, so it is
        // never in owner and the search above stops there at the latest.
        if (next == 0xffffffffu) {
            report_.error(tree_.node(n).where, "no phandle values left for " + tree_.path(n));
            return;
        }
        phandles_[i] = next;
        // Recorded like a written phandle, so that owner covers every value in use.
        owner.emplace(next, n);
        Property p;
        p.name = "phandle";
        p.value.resize(4);
        store_be32(p.value, 0, next);
        tree_.node(n).properties.push_back(std::move(p));
        ++next;
    }
}

void Resolver::patch_values() {
    // Each step takes one run of references with the same holder and property, because inserted
    // paths shift the later offsets of that property.
    for (std::size_t first = 0; first < refs_.size();) {
        std::size_t last = first + 1;
        while (last < refs_.size() && refs_[last].holder == refs_[first].holder &&
               refs_[last].property == refs_[first].property)
            ++last;
        patch_property(first, last);
        first = last;
    }
}

// The references of one property, refs_[first, last), in source order:
// phandles written into their cells, then paths inserted where they stand,
// with every later offset moved by the bytes inserted before it.
void Resolver::patch_property(std::size_t first, std::size_t last) {
    Property &p = tree_.node(refs_[first].holder).properties[refs_[first].property];
    bool paths = false;
    for (std::size_t k = first; k < last; ++k) {
        Reference &r = p.references[refs_[k].reference];
        if (r.kind == Reference::Kind::kPath) {
            paths = true;
            continue;
        }
        const int t = refs_[k].target;
        // Goes into four bytes already present at the offset, so the value keeps its size and the
        // offsets stay true for the path step.
        store_be32(p.value, r.offset, t >= 0 ? phandles_[static_cast<std::size_t>(t)] : 0xffffffffu);
    }
    if (!paths) return;
    Bytes out;
    std::size_t copied = 0, shift = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> inserted;  // old offset, bytes inserted there
    // For <&a>, &b, <&c> the old offsets are 0, 4 and 4. If &b becomes "/b", its three bytes with
    // the terminator go in at 4, so &b stays at 4 and &c moves to 7.
    for (std::size_t k = first; k < last; ++k) {
        Reference &r = p.references[refs_[k].reference];
        // Kept because r.offset is overwritten at once, while copying from the old value and the
        // label step need the old position.
        const std::uint32_t old = r.offset;
        r.offset = static_cast<std::uint32_t>(old + shift);
        if (r.kind != Reference::Kind::kPath) continue;
        out.insert(out.end(), p.value.begin() + static_cast<std::ptrdiff_t>(copied), p.value.begin() + old);
        copied = old;
        const std::string path = tree_.path(refs_[k].target);
        out.insert(out.end(), path.begin(), path.end());
        out.push_back(0);
        shift += path.size() + 1;
        inserted.emplace_back(old, path.size() + 1);
    }
    // Copies what follows the last path; without this the tail of the value would be lost.
    out.insert(out.end(), p.value.begin() + static_cast<std::ptrdiff_t>(copied), p.value.end());
    p.value = std::move(out);
    // A label standing where a path goes is taken to stand before it.
    for (ValueLabel &l : p.value_labels) {
        // Compares old offsets only. With three bytes inserted at 4, a label at 4 stays and one at
        // 8 moves to 11.
        std::size_t moved = 0;
        for (const auto &[at, size] : inserted)
            if (at < l.offset) moved += size;
        l.offset = static_cast<std::uint32_t>(l.offset + moved);
    }
}

void Resolver::put_in_document_order() {
    const std::vector<int> order = document_order(tree_);
    std::vector<int> index(tree_.nodes.size(), -1);
    // Nodes that can't be reached from the root keep -1 and are not copied, so this is where
    // deleted nodes leave the array.
    for (std::size_t i = 0; i < order.size(); ++i) index[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    std::vector<Node> nodes;
    nodes.reserve(order.size());
    for (const int old : order) {
        Node n = std::move(tree_.node(old));
        n.parent = n.parent >= 0 ? index[static_cast<std::size_t>(n.parent)] : -1;
        // A parent comes before its children in this order, so its new entry and depth are already
        // there.
        n.depth = n.parent >= 0 ? nodes[static_cast<std::size_t>(n.parent)].depth + 1 : 0;
        for (int &c : n.children) c = index[static_cast<std::size_t>(c)];
        nodes.push_back(std::move(n));
    }
    tree_.nodes = std::move(nodes);
    tree_.index_children();
}

}  // namespace

// Lists each node before its children, starting from node 0, with an explicit stack so that deep
// trees don't use up the call stack. Children are pushed in reverse so that the first is popped
// first: root with a and c, and b under a, gives root, a, b, c. An empty tree gives an empty list.
std::vector<int> document_order(const Tree &tree) {
    std::vector<int> order;
    if (tree.nodes.empty()) return order;
    std::vector<int> todo{0};
    while (!todo.empty()) {
        const int n = todo.back();
        todo.pop_back();
        order.push_back(n);
        const auto &children = tree.node(n).children;
        todo.insert(todo.end(), children.rbegin(), children.rend());
    }
    return order;
}

// Failures are told only through report, and the tree may then be partly processed, so the caller
// has to check report before using it.
void resolve(SourceTree &source, Reporter &report, const ResolveOptions &options) {
    Resolver(source, report, options).run();
}

}  // namespace tovu::dts::detail
