// The tree as the source defines it, statement by statement: nodes merged
// by name, properties replaced in place, deletions, labels and the marks of
// /omit-if-no-ref/, with the references in values still unresolved.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics.h"
#include "tovu_fdt/tree_model.hpp"

namespace tovu::dts::detail {

// A property value as the parser builds it: bytes, with the references and
// labels inside. A path reference has no bytes yet: its path is inserted
// at its offset once the tree is complete.
struct Value {
    Bytes bytes;
    std::vector<Reference> references;
    std::vector<ValueLabel> labels;
};

// A label and what it names.
struct LabelEntry {
    enum class Kind : std::uint8_t { kNode, kProperty, kValue };
    Kind kind = Kind::kNode;
    int node = -1;
    std::string property;  // for kProperty and kValue
    Position where;        // where it was first written for this thing
};

struct LabelText {
    std::string name;
    Position where;
};

class SourceTree {
  public:
    SourceTree(Tree &tree, Reporter &report) : tree_(tree), report_(report) {}

    Tree &tree() { return tree_; }
    const Tree &tree() const { return tree_; }

    // The root, made on first use.
    int root(const Position &where);
    bool has_root() const { return !tree_.nodes.empty(); }
    // The child of that name, made when there is none: a node defined again
    // merges into its first definition.
    int child(int parent, const std::string &name, const Position &where);
    void label_node(int node, const LabelText &label);
    void mark_omit_if_no_ref(int node);

    // Defines a property, or gives one already there its new value in its
    // old place; labels accumulate.
    void set_property(int node, std::string name, Value value, const std::vector<LabelText> &labels,
                      const Position &where);
    void delete_property(int node, const std::string &name, const Position &where);
    // Removes the child of that name and all below it.
    void delete_child(int parent, const std::string &name, const Position &where);
    void delete_node(int node, const Position &where);

    // For an overlay's top-level "&label { }" or "&{/path} { }": a new
    // /fragment@N aimed at the reference, returning its __overlay__ node.
    int fragment(const Reference &target);

    // The node a label names now, -1 with an error reported when there is
    // none (or the label names a property or value).
    int labelled_node(const std::string &label, const Position &where, bool report_missing = true);
    // The node at a path now, -1 with an error reported when there is none.
    int node_at(const std::string &path, const Position &where);

    // What the passes need.
    bool deleted(int node) const { return is_set(deleted_, node); }
    bool omit_if_no_ref(int node) const { return is_set(omit_, node); }
    const LabelEntry *label(const std::string &name) const;
    // The message for a reference to a label or path that names no node:
    // a deleted node when it named one that was deleted, else undefined.
    std::string missing_label_message(const std::string &label) const;
    std::string missing_path_message(const std::string &path) const;
    bool was_deleted(const std::string &label) const { return released_labels_.count(label) != 0; }

  private:
    static bool is_set(const std::vector<bool> &v, int n) {
        return n >= 0 && static_cast<std::size_t>(n) < v.size() && v[static_cast<std::size_t>(n)];
    }
    static void set(std::vector<bool> &v, int n);
    void define_label(const std::string &name, const LabelEntry &entry);
    void release_label(const std::string &name, int node, LabelEntry::Kind kind, const std::string &property,
                       const Position &deleted_at);
    void release_property_labels(int node, const Property &p, const Position &deleted_at);
    int property_index(int node, const std::string &name);
    std::string where_text(const Position &p) const;

    Tree &tree_;
    Reporter &report_;
    std::unordered_map<std::string, LabelEntry> labels_;
    std::unordered_map<std::string, Position> released_labels_;  // labels of deleted things
    std::vector<std::pair<std::string, Position>> deleted_paths_;
    std::vector<bool> deleted_, omit_;
    // Property name to index, for nodes with many properties (built on
    // first need, dropped when a property of the node is deleted).
    std::unordered_map<int, std::unordered_map<std::string, int>> property_index_;
    int next_fragment_ = 0;
};

}  // namespace tovu::dts::detail
