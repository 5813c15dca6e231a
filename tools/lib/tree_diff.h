// What changed between two trees, by path: reservations, nodes and
// properties added ("+"), removed ("-") and changed ("~"). A node added
// or removed comes with everything below it, node by node and property
// by property. Names that repeat (two properties or children of one
// node with the same name) are matched by their order of appearance, so
// a tree compared with itself shows no change.
#pragma once

#include <string>
#include <vector>

#include "tree_model.h"

namespace tovu::tool {

struct Change {
    enum class Kind { kReservation, kNode, kProperty };
    enum class Mark { kRemoved, kAdded, kChanged };
    Kind kind;
    Mark mark;
    std::string path;          // node path; empty for a reservation
    const Property *property;  // removed, added or changed from (in A for kChanged)
    const Property *changed_to; // kChanged: the property in B
    Reservation reservation;   // kReservation
};

// Every difference, reservations first, then the nodes in A's document
// order; empty when the trees match. The property pointers point into
// the trees.
std::vector<Change> tree_diff(const Tree &a, const Tree &b);

// One change as a line without newline, e.g. "- /chosen: stdout-path = "serial0";".
std::string change_text(const Change &c);

}  // namespace tovu::tool
