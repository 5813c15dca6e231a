/*
 * Finds a readable reason why an overlay does not apply to a base. Diagnosis tries three checks in
 * turn, the overlay's local fixups, its label fixups, then the fragments' targets, and returns the
 * first problem, or nothing if none of them finds one. The order matters: the check of the targets
 * treats a fixup entry it cannot parse as no match, relying on the check before it to have
 * reported such entries.
 */
#include "overlay_diagnosis.h"

#include "phandle_refs.h"
#include "tovu_fdt.hpp"
#include "value_text.h"

namespace tovu::tool {
namespace {

const Node &node_at(const Tree &t, int n) { return t.nodes[static_cast<std::size_t>(n)]; }

// The NUL-terminated strings of a value; nothing when it does not end in NUL.
std::optional<std::vector<std::string_view>> strings_of(const Property &p) {
    // The views borrow the value's bytes and are valid only as long as these. "a\0b\0" gives a and
    // b, and a lone NUL gives one empty string, so a returned list is not empty.
    if (p.value.empty() || p.value.back() != 0) return std::nullopt;
    std::vector<std::string_view> out;
    const char *s = reinterpret_cast<const char *>(p.value.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < p.value.size(); ++i)
        if (p.value[i] == 0) {
            out.emplace_back(s + start, i - start);
            start = i + 1;
        }
    return out;
}

// path and property are views into the entry string, which must outlive them.
struct FixupEntry {
    std::string_view path, property;
    std::uint64_t offset;
};

// "PATH:PROPERTY:OFFSET", the offset in decimal digits.
std::optional<FixupEntry> parse_entry(std::string_view e) {
    // "/soc/uart:clocks:4" splits into /soc/uart, clocks and 4. Property and offset may not be
    // empty; an empty path gets through here and is left to the caller's lookup.
    const auto first = e.find(':');
    if (first == std::string_view::npos || first + 1 == e.size()) return std::nullopt;
    const auto second = e.find(':', first + 1);
    if (second == std::string_view::npos || second == first + 1 || second + 1 == e.size()) return std::nullopt;
    std::uint64_t offset = 0;
    for (char c : e.substr(second + 1)) {
        // Tests before multiplying, so the offset stays within 32 bits: after 429496729 a digit 5
        // gives 4294967295, while a digit 6 is refused. A third colon is no digit and is refused
        // too.
        if (c < '0' || c > '9' || offset > (UINT32_MAX - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;
        offset = offset * 10 + static_cast<unsigned>(c - '0');
    }
    return FixupEntry{e.substr(0, first), e.substr(first + 1, second - first - 1), offset};
}

class Diagnosis {
  public:
    Diagnosis(std::span<const std::uint8_t> base_bytes, const Tree &base, const Tree &overlay)
        : base_view_(fdt::Blob::unchecked(std::as_bytes(base_bytes))), base_(base), overlay_(overlay), base_index_(base) {}

    std::optional<std::string> reason() {
        if (auto r = local_fixups()) return r;
        if (auto r = fixups()) return r;
        return targets();
    }

  private:
    // Every property and child of /__local_fixups__ (and below) must have
    // its counterpart in the overlay, and each offset its four bytes there.
    std::optional<std::string> local_fixups() const {
        const int top = overlay_.find("/__local_fixups__");
        if (top < 0) return std::nullopt;
        // Walks both trees in step, starting with the overlay's root as the counterpart of
        // /__local_fixups__ itself.
        std::vector<std::pair<int, int>> todo{{top, 0}};  // local-fixup node, overlay node
        while (!todo.empty()) {
            // A copy, not a reference, since pop_back destroys the element.
            const auto [fix, node] = todo.back();
            todo.pop_back();
            const std::string where = overlay_.path(node);
            for (const Property &p : node_at(overlay_, fix).properties) {
                const Property *target = overlay_.property(node, p.name);
                if (!target) return "its /__local_fixups__ names the property " + where + ":" + p.name + ", which it lacks";
                if (p.value.size() % 4) return "its /__local_fixups__ entry for " + where + ":" + p.name + " is not whole cells";
                // Each cell is a byte offset into the target value. In 8 bytes, offset 4 passes (4
                // + 4 = 8) and 5 is reported; the 64-bit sum keeps offsets near 0xffffffff from
                // wrapping.
                for (std::size_t i = 0; i + 4 <= p.value.size(); i += 4)
                    if (std::uint64_t{fdt_load_be32(p.value.data() + i)} + 4 > target->value.size())
                        return "its /__local_fixups__ entry for " + where + ":" + p.name + " points past the value's end";
            }
            for (int c : node_at(overlay_, fix).children) {
                // The counterpart is looked for directly under the paired node, so the nesting
                // must match level by level.
                const int counterpart = overlay_.child(node, node_at(overlay_, c).name);
                if (counterpart < 0)
                    return "its /__local_fixups__ names the node " + child_path(where, node_at(overlay_, c).name) +
                           ", which it lacks";
                todo.emplace_back(c, counterpart);
            }
        }
        return std::nullopt;
    }

    // The base node a label of the base's /__symbols__ names, with its phandle.
    std::optional<std::string> label_problem(const std::string &label) const {
        // Follows the label step by step: symbols node, entry, single path, node, phandle. Nothing
        // is returned when all five are there.
        const int symbols = base_.find("/__symbols__");
        if (symbols < 0)
            return "the base has no /__symbols__ node, so the label \"" + label +
                   "\" cannot be resolved (build the base with its symbols)";
        const Property *entry = base_.property(symbols, label);
        if (!entry) return "the label \"" + label + "\" is not defined in the base's /__symbols__";
        const auto paths = strings_of(*entry);
        if (!paths || paths->size() != 1) return "the base's /__symbols__ entry for \"" + label + "\" is not a path";
        const std::string path((*paths)[0]);
        const auto found = base_view_.find(path);
        if (!found) return "the label \"" + label + "\" names " + path + ", which is not in the base";
        // A fixup fills in the node's phandle, so a node without one cannot be referred to.
        if (found->phandle() == 0) return "the label \"" + label + "\" names " + path + ", which has no phandle";
        return std::nullopt;
    }

    std::optional<std::string> fixups() const {
        const int fix = overlay_.find("/__fixups__");
        if (fix < 0) return std::nullopt;
        // The property name is a label of the base, its strings the places in the overlay that
        // take that label's phandle. For each string the label is checked first, then the node,
        // property and offset in the overlay.
        for (const Property &p : node_at(overlay_, fix).properties) {
            const auto entries = strings_of(p);
            if (!entries) return "its /__fixups__ entry for the label \"" + p.name + "\" is not a list of strings";
            for (std::string_view e : *entries) {
                const std::string shown = "its /__fixups__ entry \"" + std::string(e) + "\" (label \"" + p.name + "\")";
                const auto parsed = parse_entry(e);
                if (!parsed) return shown + " is not PATH:PROPERTY:OFFSET";
                if (auto r = label_problem(p.name)) return r;
                const int n = overlay_.find(parsed->path);
                if (n < 0) return shown + " names " + std::string(parsed->path) + ", which the overlay lacks";
                const Property *target = overlay_.property(n, parsed->property);
                if (!target) return shown + " names the property " + std::string(parsed->property) + ", which that node lacks";
                // parse_entry keeps the offset within 32 bits, so adding 4 in 64 bits cannot wrap.
                if (parsed->offset + 4 > target->value.size())
                    return shown + " points past the end of " + std::string(parsed->property) + " (" +
                           std::to_string(target->value.size()) + " bytes)";
            }
        }
        return std::nullopt;
    }

    // Whether a fixup fills the fragment's target with a label's phandle.
    bool target_is_fixed_up(const std::string &fragment_path) const {
        const int fix = overlay_.find("/__fixups__");
        if (fix < 0) return false;
        for (const Property &p : node_at(overlay_, fix).properties)
            if (const auto entries = strings_of(p))
                for (std::string_view e : *entries) {
                    const auto parsed = parse_entry(e);
                    // For the fragment /fragment@0 the matching entry is "/fragment@0:target:0";
                    // the offset must be 0 because target is a single cell.
                    if (parsed && parsed->path == fragment_path && parsed->property == "target" && parsed->offset == 0)
                        return true;
                }
        return false;
    }

    std::optional<std::string> targets() const {
        for (int f : node_at(overlay_, 0).children) {
            if (overlay_.child(f, "__overlay__") < 0) continue;  // not a fragment
            const std::string name = overlay_.path(f);
            if (const Property *target = overlay_.property(f, "target")) {
                if (target->value.size() != 4) return name + ": its target is not one phandle cell";
                const std::uint32_t ph = fdt_load_be32(target->value.data());
                // 0xffffffff marks a reference still to be filled in, accepted only if a fixup
                // entry covers it.
                if (ph == 0xffffffff && !target_is_fixed_up(name))
                    return name + ": its target is an unresolved reference that no /__fixups__ entry fills";
                if (ph != 0 && ph != 0xffffffff && base_index_.node(ph) < 0)
                    return name + ": its target, phandle " + std::to_string(ph) + ", is no node of the base";
                // A usable target settles the fragment, and its target-path is not looked at. A
                // target of 0 counts as none and falls through to target-path.
                if (ph != 0) continue;
            }
            const Property *path = overlay_.property(f, "target-path");
            if (!path) return name + ": it has neither a target nor a target-path";
            const auto paths = strings_of(*path);
            if (!paths || paths->size() != 1) return name + ": its target-path is not a path";
            if (!base_view_.find((*paths)[0]))
                return name + ": its target-path " + quoted((*paths)[0]) + " is not in the base";
        }
        return std::nullopt;
    }

    fdt::Blob base_view_;
    // Both trees are held by reference and must outlive this object, which overlay_failure_reason
    // creates for one call.
    const Tree &base_;
    const Tree &overlay_;
    PhandleIndex base_index_;
};

}  // namespace

std::optional<std::string> overlay_failure_reason(std::span<const std::uint8_t> base_bytes, const Tree &base,
                                                  const Tree &overlay) {
    return Diagnosis(base_bytes, base, overlay).reason();
}

}  // namespace tovu::tool
