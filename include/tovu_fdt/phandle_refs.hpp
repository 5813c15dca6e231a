/**
 * @file phandle_refs.hpp
 * @brief Properties whose values hold phandles, as the common bindings write
 *        them, and the reading of those values.
 *
 * Single phandles (interrupt-parent, phy-handle, remote-endpoint, *-supply),
 * lists of phandles (memory-region, pinctrl-N), and lists of a phandle
 * followed by as many argument cells as the node it names says in its
 * provider property (clocks and \#clock-cells, gpios and *-gpios with
 * \#gpio-cells, interrupts-extended with \#interrupt-cells, ...). The lint
 * checks the references; dump prints them as &label.
 */
#ifndef TOVU_FDT_PHANDLE_REFS_HPP
#define TOVU_FDT_PHANDLE_REFS_HPP

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tovu_fdt/tree_model.hpp"

namespace tovu::dts {

/// How a property's values hold phandles.
struct PhandleProperty {
    /// The provider property that gives the argument count, e.g.
    /// "\#clock-cells"; nullptr for phandles without arguments.
    const char *provider_cells = nullptr;
    /// Argument cells when the provider lacks that property; -1 when the
    /// provider must have it.
    int cells_if_missing = -1;
    /// Exactly one phandle, as interrupt-parent is.
    bool single = false;
};

/// How the values of a property hold phandles, if they do.
/// @param name the property's name
/// @return the way, or nothing for a property that holds no phandles.
std::optional<PhandleProperty> phandle_property(std::string_view name);

/// The phandle of a node ("phandle", else "linux,phandle").
/// @param t the tree
/// @param n the node's index
/// @return the phandle, 0 for none.
std::uint32_t phandle_of(const Tree &t, int n);

/// Phandle to the first node carrying it, in document order.
class PhandleIndex {
  public:
    /// Indexes every node's phandle.
    /// @param t the tree; the index refers to its nodes by index
    explicit PhandleIndex(const Tree &t);
    /// Indexes phandles already found.
    /// @param pairs (phandle, node index) for each node with a phandle, in document order
    explicit PhandleIndex(std::vector<std::pair<std::uint32_t, int>> pairs);
    /// The first node with a phandle.
    /// @param phandle the phandle
    /// @return the node's index, or -1.
    int node(std::uint32_t phandle) const;

  private:
    std::vector<std::pair<std::uint32_t, int>> by_phandle_;  // sorted; the first node of each phandle
};

/// A phandle read from a value.
struct PhandleReference {
    std::size_t cell;         ///< index of the phandle cell in the value
    std::uint32_t phandle;    ///< the phandle
    int target;               ///< the node's index (-1 when none has it)
    std::uint32_t arguments;  ///< argument cells after the phandle
};

/// What stopped the reading of a value before its end.
enum class ReferenceProblem {
    kNone,         ///< the whole value was read
    kNotCells,     ///< a length that is not a multiple of 4
    kNotOneCell,   ///< a single phandle property of another length
    kNoTarget,     ///< a phandle that no node has
    kNoProvider,   ///< the target lacks the provider property
    kBadProvider,  ///< the provider property is not one cell
    kShort,        ///< fewer cells left than the target's arguments
    kUnresolved,   ///< 0xffffffff: an overlay reference that its fixups resolve
};

/// How one value reads as phandles.
struct PhandleReferences {
    ReferenceProblem problem = ReferenceProblem::kNone; ///< why the reading stopped early, if it did
    PhandleReference at{};  ///< the reference at fault (cell, phandle, and target and arguments when known)
    std::size_t cells = 0;  ///< whole cells in the value
};

/// Reads the references of a value held anywhere (a tree's property, a
/// blob's bytes). Empty entries (a phandle of 0 in a list) take one cell
/// and are skipped.
/// @param value the value's bytes
/// @param index the tree's phandles
/// @param how how the property holds phandles
/// @param provider for a node index, the value of its how.provider_cells
///   property (std::nullopt when it has none)
/// @param refs when given, each reference read is appended to it, in order
/// @return what stopped the reading, if anything did.
template <class Provider>
PhandleReferences read_reference_cells(std::span<const std::uint8_t> value, const PhandleIndex &index,
                                       const PhandleProperty &how, Provider provider,
                                       std::vector<PhandleReference> *refs = nullptr) {
    constexpr std::uint32_t kUnresolvedPhandle = 0xffffffff;
    const auto cell = [&](std::size_t i) {
        const std::uint8_t *p = value.data() + 4 * i;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    PhandleReferences r;
    r.cells = value.size() / 4;
    if (value.size() % 4) {
        r.problem = ReferenceProblem::kNotCells;
        return r;
    }
    if (how.single && r.cells != 1) {
        r.problem = ReferenceProblem::kNotOneCell;
        return r;
    }
    std::size_t i = 0;
    while (i < r.cells) {
        PhandleReference ref{i, cell(i), -1, 0};
        if (ref.phandle == 0 && !how.single) {  // an empty entry
            ++i;
            continue;
        }
        const auto stop = [&](ReferenceProblem problem) {
            r.problem = problem;
            r.at = ref;
            return r;
        };
        if (ref.phandle == kUnresolvedPhandle) return stop(ReferenceProblem::kUnresolved);
        ref.target = index.node(ref.phandle);
        if (ref.target < 0) return stop(ReferenceProblem::kNoTarget);
        if (how.provider_cells) {
            const std::optional<std::span<const std::uint8_t>> cells = provider(ref.target);
            if (!cells && how.cells_if_missing < 0) return stop(ReferenceProblem::kNoProvider);
            if (cells && cells->size() != 4) return stop(ReferenceProblem::kBadProvider);
            if (cells) {
                const std::uint8_t *p = cells->data();
                ref.arguments = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
            } else {
                ref.arguments = static_cast<std::uint32_t>(how.cells_if_missing);
            }
        }
        // 64-bit sums: an argument count may be any 32-bit number.
        if (std::uint64_t{i} + 1 + ref.arguments > r.cells) return stop(ReferenceProblem::kShort);
        if (refs) refs->push_back(ref);
        i += 1 + ref.arguments;
    }
    return r;
}

/// Reads the references of a value. Empty entries (a phandle of 0 in a
/// list) take one cell and are skipped.
/// @param t the tree
/// @param index the tree's phandles
/// @param p the property
/// @param how how the property holds phandles
/// @param refs when given, each reference read is appended to it, in order
///   (the lint, which reads every such value of a tree, asks only whether
///   it reads whole)
/// @return what stopped the reading, if anything did.
PhandleReferences read_references(const Tree &t, const PhandleIndex &index, const Property &p,
                                  const PhandleProperty &how, std::vector<PhandleReference> *refs = nullptr);

}  // namespace tovu::dts

#endif  // TOVU_FDT_PHANDLE_REFS_HPP
