// Properties whose values hold phandles, as the common bindings write
// them: single phandles (interrupt-parent, phy-handle, remote-endpoint,
// *-supply), lists of phandles (memory-region, pinctrl-N), and lists of
// a phandle followed by as many argument cells as the node it names says
// in its provider property (clocks and #clock-cells, gpios and *-gpios
// with #gpio-cells, interrupts-extended with #interrupt-cells, ...).
// The lint checks the references; dump --refs prints them as &label.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_model.h"

namespace tovu::tool {

struct PhandleProperty {
    // The provider property that gives the argument count, e.g.
    // "#clock-cells"; nullptr for phandles without arguments.
    const char *provider_cells = nullptr;
    // Argument cells when the provider lacks that property; -1 when the
    // provider must have it.
    int cells_if_missing = -1;
    // Exactly one phandle, as interrupt-parent is.
    bool single = false;
};

// How the values of a property of that name hold phandles, if they do.
std::optional<PhandleProperty> phandle_property(std::string_view name);

// The phandle of node n ("phandle", else "linux,phandle"), 0 for none.
std::uint32_t phandle_of(const Tree &t, int n);

// Phandle to the first node carrying it, in document order.
class PhandleIndex {
  public:
    explicit PhandleIndex(const Tree &t);
    // From (phandle, node) pairs in document order.
    explicit PhandleIndex(std::vector<std::pair<std::uint32_t, int>> pairs);
    // The first node with that phandle, or -1.
    int node(std::uint32_t phandle) const;

  private:
    std::vector<std::pair<std::uint32_t, int>> by_phandle_;  // sorted; the first node of each phandle
};

struct Reference {
    std::size_t cell;        // index of the phandle cell in the value
    std::uint32_t phandle;
    int target;              // node index
    std::uint32_t arguments; // argument cells after the phandle
};

// What stopped the reading of a value before its end.
enum class ReferenceProblem {
    kNone,
    kNotCells,     // a length that is not a multiple of 4
    kNotOneCell,   // a single phandle property of another length
    kNoTarget,     // a phandle that no node has
    kNoProvider,   // the target lacks the provider property
    kBadProvider,  // the provider property is not one cell
    kShort,        // fewer cells left than the target's arguments
    kUnresolved,   // 0xffffffff: an overlay reference that its fixups resolve
};

struct References {
    ReferenceProblem problem = ReferenceProblem::kNone;
    Reference at{};         // the reference at fault (cell, phandle, and target and arguments when known)
    std::size_t cells = 0;  // whole cells in the value
};

// How the value of property p reads as references, each one read
// appended to refs when it is given. Empty entries (a phandle of 0 in a
// list) take one cell and are skipped.
References read_references(const Tree &t, const PhandleIndex &index, const Property &p, const PhandleProperty &how,
                           std::vector<Reference> *refs = nullptr);

}  // namespace tovu::tool
