// The source tree: merging, deleting and labelling as the statements come.
#include "source_tree.h"

#include <algorithm>

namespace tovu::dts::detail {
namespace {

// Nodes with at most this many properties are searched by name directly.
constexpr std::size_t kPropertyScan = 16;

// Parent 3 and name "uart" give "3/uart". The number holds no slash, so the first one ends it and
// two different pairs cannot share a key.
std::string child_key(int parent, const std::string &name) { return std::to_string(parent) + '/' + name; }

}  // namespace

// The marks grow on demand, with false in the gaps; is_set reads an index past the end as false,
// so new nodes need no entry here.
void SourceTree::set(std::vector<bool> &v, int n) {
    if (static_cast<std::size_t>(n) >= v.size()) v.resize(static_cast<std::size_t>(n) + 1);
    v[static_cast<std::size_t>(n)] = true;
}

std::string SourceTree::where_text(const Position &p) const {
    if (!p.known()) return "";
    return tree_.file_of(p) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

int SourceTree::root(const Position &where) {
    // The position is stored when the root is made; later calls leave it alone and return index 0,
    // which delete_node also takes to be the root.
    if (tree_.nodes.empty()) tree_.node(tree_.add_node(-1, "")).where = where;
    return 0;
}

int SourceTree::child(int parent, const std::string &name, const Position &where) {
    const int existing = tree_.child(parent, name);
    // A node defined again keeps the position of its first definition.
    if (existing >= 0) return existing;
    const int n = tree_.add_node(parent, name);
    tree_.node(n).where = where;
    return n;
}

void SourceTree::define_label(const std::string &name, const LabelEntry &entry) {
    const auto [it, added] = labels_.emplace(name, entry);
    if (!added) {
        const LabelEntry &old = it->second;
        // Writing the same label again on the same thing is allowed and keeps the first position.
        // On a conflict the older entry stays in force, so later references still go to the thing
        // labelled first.
        if (old.kind == entry.kind && old.node == entry.node && old.property == entry.property) return;
        report_.error(entry.where, "duplicate label '" + name + "'");
        report_.note(old.where, "'" + name + "' was first defined here");
        return;
    }
    // The name is live again, so messages must no longer speak of its deletion.
    released_labels_.erase(name);
}

void SourceTree::label_node(int node, const LabelText &label) {
    define_label(label.name, {LabelEntry::Kind::kNode, node, "", label.where});
    // The name joins the node's list even if define_label reported a duplicate. That does no harm
    // on deletion, because release_label checks who owns the entry.
    auto &labels = tree_.node(node).labels;
    if (std::find(labels.begin(), labels.end(), label.name) == labels.end()) labels.push_back(label.name);
}

void SourceTree::mark_omit_if_no_ref(int node) { set(omit_, node); }

int SourceTree::property_index(int node, const std::string &name) {
    auto &props = tree_.node(node).properties;
    if (props.size() <= kPropertyScan) {
        for (std::size_t i = 0; i < props.size(); ++i)
            if (props[i].name == name) return static_cast<int>(i);
        return -1;
    }
    auto &index = property_index_[node];
    // A size mismatch means the map is new or out of step, and it is rebuilt. With 17 properties
    // and no map yet, 0 differs from 17 and all 17 are entered; set_property then adds the 18th
    // itself, so no rebuild follows. This relies on property names being unique within a node.
    if (index.size() != props.size()) {
        index.clear();
        for (std::size_t i = 0; i < props.size(); ++i) index.emplace(props[i].name, static_cast<int>(i));
    }
    const auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

void SourceTree::release_label(const std::string &name, int node, LabelEntry::Kind kind, const std::string &property,
                               const Position &deleted_at) {
    const auto it = labels_.find(name);
    // The entry is removed only if it still names this very thing. A duplicate that was rejected,
    // or a label since given to something else, must not be lost when this one goes.
    if (it == labels_.end() || it->second.kind != kind || it->second.node != node || it->second.property != property)
        return;
    labels_.erase(it);
    released_labels_[name] = deleted_at;
}

void SourceTree::release_property_labels(int node, const Property &p, const Position &deleted_at) {
    for (const std::string &l : p.labels) release_label(l, node, LabelEntry::Kind::kProperty, p.name, deleted_at);
    for (const ValueLabel &l : p.value_labels) release_label(l.name, node, LabelEntry::Kind::kValue, p.name, deleted_at);
}

void SourceTree::set_property(int node, std::string name, Value value, const std::vector<LabelText> &labels,
                              const Position &where) {
    int i = property_index(node, name);
    if (i >= 0) {
        Property &old = tree_.node(node).properties[static_cast<std::size_t>(i)];
        // The labels inside the old value go with it, while those on the property itself stay.
        // Releasing them before the new ones are defined lets the new value, or another place, use
        // the same names without a duplicate error.
        for (const ValueLabel &l : old.value_labels)
            release_label(l.name, node, LabelEntry::Kind::kValue, old.name, where);
    } else {
        Property p;
        p.name = name;
        tree_.node(node).properties.push_back(std::move(p));
        i = static_cast<int>(tree_.node(node).properties.size()) - 1;
        // A map that exists is kept in step with the append; without one, property_index builds it
        // when a lookup first needs it.
        if (auto it = property_index_.find(node); it != property_index_.end()) it->second.emplace(name, i);
    }
    for (const LabelText &l : labels) define_label(l.name, {LabelEntry::Kind::kProperty, node, name, l.where});
    // The value's labels must be read before they are moved into the property below.
    for (const ValueLabel &l : value.labels) define_label(l.name, {LabelEntry::Kind::kValue, node, name, l.where});
    Property &p = tree_.node(node).properties[static_cast<std::size_t>(i)];
    p.where = where;
    p.value = std::move(value.bytes);
    p.references = std::move(value.references);
    p.value_labels = std::move(value.labels);
    for (const LabelText &l : labels)
        if (std::find(p.labels.begin(), p.labels.end(), l.name) == p.labels.end()) p.labels.push_back(l.name);
}

void SourceTree::delete_property(int node, const std::string &name, const Position &where) {
    const int i = property_index(node, name);
    if (i < 0) return;  // deleting what is not there is no error
    auto &props = tree_.node(node).properties;
    // Must come before the erase, as it reads the labels from the property itself.
    release_property_labels(node, props[static_cast<std::size_t>(i)], where);
    props.erase(props.begin() + i);
    // Properties after the erased one moved down by one, so the stored indices are stale.
    property_index_.erase(node);
}

void SourceTree::delete_child(int parent, const std::string &name, const Position &where) {
    const int n = tree_.child(parent, name);
    if (n >= 0) delete_node(n, where);
}

void SourceTree::delete_node(int node, const Position &where) {
    if (node == 0) {
        report_.error(where, "the root node cannot be deleted");
        return;
    }
    // Recorded while the node is still linked into the tree; missing_path_message later uses the
    // path and position to explain a failed lookup.
    deleted_paths_.emplace_back(tree_.path(node), where);
    Node &n = tree_.node(node);
    auto &siblings = tree_.node(n.parent).children;
    // The node is taken out of its parent's list and the name table, so a later definition of the
    // same name makes a new node. It stays in the node table, marked deleted, and other nodes keep
    // their indices.
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    tree_.children_by_name.erase(child_key(n.parent, n.name));
    // The subtree, with an explicit stack: trees may be deep.
    std::vector<int> todo{node};
    while (!todo.empty()) {
        const int d = todo.back();
        todo.pop_back();
        set(deleted_, d);
        const Node &dn = tree_.node(d);
        // Labels of the whole subtree are released, not just those of the top node, so references
        // into it fail and the names can be defined again.
        for (const std::string &l : dn.labels) release_label(l, d, LabelEntry::Kind::kNode, "", where);
        for (const Property &p : dn.properties) release_property_labels(d, p, where);
        todo.insert(todo.end(), dn.children.begin(), dn.children.end());
    }
}

int SourceTree::fragment(const Reference &target) {
    const int r = root(target.where);
    std::string name;
    // Names already present are skipped: if the source wrote fragment@0 itself, the first one made
    // here is fragment@1. The counter runs on between calls.
    do {
        name = "fragment@" + std::to_string(next_fragment_++);
    } while (tree_.child(r, name) >= 0);
    const int f = child(r, name, target.where);
    Value v;
    if (target.by_path) {
        // The path is stored as a string with its closing zero byte, so "/soc" takes 5 bytes. No
        // reference is recorded, and so the path is not checked here.
        v.bytes.assign(target.target.begin(), target.target.end());
        v.bytes.push_back(0);
        set_property(f, "target-path", std::move(v), {}, target.where);
    } else {
        // The phandle of a label the overlay does not define is filled in
        // when the overlay is applied, through /__fixups__.
        v.bytes = {0xff, 0xff, 0xff, 0xff};
        v.references.push_back(target);
        set_property(f, "target", std::move(v), {}, target.where);
    }
    return child(f, "__overlay__", target.where);
}

const LabelEntry *SourceTree::label(const std::string &name) const {
    // The pointer stays valid while other labels are added, but not once this label is released.
    const auto it = labels_.find(name);
    return it == labels_.end() ? nullptr : &it->second;
}

std::string SourceTree::missing_label_message(const std::string &label) const {
    const auto it = released_labels_.find(label);
    if (it == released_labels_.end()) return "undefined label '" + label + "'";
    return "reference to a deleted node: '" + label + "' labelled a node deleted at " + where_text(it->second);
}

std::string SourceTree::missing_path_message(const std::string &path) const {
    // Newest first, so a path deleted more than once is reported with its latest deletion.
    for (auto it = deleted_paths_.rbegin(); it != deleted_paths_.rend(); ++it) {
        const std::string &d = it->first;
        // Matches the deleted node and what lay below it. With "/soc" deleted, "/soc/uart" matches
        // because a slash follows the 4 matching characters, while "/soc2" does not.
        if (path == d || (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/'))
            return "reference to a deleted node: " + d + " was deleted at " + where_text(it->second);
    }
    return "no node at path \"" + path + "\"";
}

int SourceTree::labelled_node(const std::string &label, const Position &where, bool report_missing) {
    const LabelEntry *e = this->label(label);
    if (!e) {
        // report_missing silences just this error; a label that names a property or value is
        // reported below regardless.
        if (report_missing) report_.error(where, missing_label_message(label));
        return -1;
    }
    if (e->kind != LabelEntry::Kind::kNode) {
        report_.error(where, "label '" + label + "' names a property, not a node");
        return -1;
    }
    return e->node;
}

int SourceTree::node_at(const std::string &path, const Position &where) {
    const int n = tree_.find(path);
    if (n < 0) report_.error(where, missing_path_message(path));
    return n;
}

}  // namespace tovu::dts::detail
