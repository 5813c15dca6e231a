// Reading phandles out of the values of the properties that hold them.
#include "tovu_fdt/phandle_refs.hpp"

#include <algorithm>

#include "tovu_fdt.h"

namespace tovu::dts {
namespace {

// Tells which properties hold phandles and how to read them, and finds the node a phandle names.
// phandle_property() looks a name up in kTable through buckets filled at compile time, then tries
// the name patterns. Its answer goes to read_references() as how, together with a PhandleIndex, a
// sorted list of phandle and node index pairs that is built once and then searched. Phandle 0
// stands for "none" throughout the tree lookups.
struct Entry {
    std::string_view name;
    PhandleProperty how;
};

constexpr PhandleProperty kSingle{nullptr, -1, true};
constexpr PhandleProperty kList{nullptr, -1, false};
constexpr PhandleProperty with(const char *provider, int if_missing = -1) { return {provider, if_missing, false}; }

// Exact names; gpios, *-gpios, *-supply and pinctrl-N are matched below.
constexpr Entry kTable[] = {
    {"interrupt-parent", kSingle},
    {"phy-handle", kSingle},
    {"remote-endpoint", kSingle},
    {"next-level-cache", kSingle},
    {"backlight", kSingle},
    {"ddc-i2c-bus", kSingle},
    {"memory-region", kList},
    {"cpu-idle-states", kList},
    {"operating-points-v2", kList},
    {"sram", kList},
    {"clocks", with("#clock-cells")},
    {"assigned-clocks", with("#clock-cells")},
    {"assigned-clock-parents", with("#clock-cells")},
    {"resets", with("#reset-cells")},
    {"interrupts-extended", with("#interrupt-cells")},
    {"dmas", with("#dma-cells")},
    {"pwms", with("#pwm-cells")},
    {"phys", with("#phy-cells")},
    {"power-domains", with("#power-domain-cells")},
    {"mboxes", with("#mbox-cells")},
    {"iommus", with("#iommu-cells")},
    {"thermal-sensors", with("#thermal-sensor-cells")},
    {"io-channels", with("#io-channel-cells")},
    {"cooling-device", with("#cooling-cells")},
    {"sound-dai", with("#sound-dai-cells")},
    {"hwlocks", with("#hwlock-cells")},
    {"interconnects", with("#interconnect-cells")},
    {"mux-controls", with("#mux-control-cells")},
    {"msi-parent", with("#msi-cells", 0)},
    {"nvmem-cells", with("#nvmem-cell-cells", 0)},
};

constexpr PhandleProperty kGpios = with("#gpio-cells");

// The lint asks about every property of a tree, so the exact names are
// found through a small hash of length and end characters: a name is
// compared with the one or two entries of its bucket only.
constexpr std::size_t kBuckets = 64;
constexpr std::size_t kPerBucket = 4;

// The name must not be empty, since front() and back() need a character. For "sram": 4 * 7 + 115 *
// 3 + 109 = 482, and 482 % 64 puts it in bucket 34.
constexpr std::size_t bucket_of(std::string_view name) {
    return (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 + static_cast<unsigned char>(name.back())) %
           kBuckets;
}

struct Buckets {
    // Each entry is an index into kTable kept in one byte, so the table must stay within 256 rows.
    // Slots at or past counts[b] are zero and would read as row 0, so a reader has to stop at the
    // count.
    std::uint8_t entries[kBuckets][kPerBucket] = {};
    std::uint8_t counts[kBuckets] = {};
    bool overflow = false;
    constexpr Buckets() {
        for (std::size_t i = 0; i < std::size(kTable); ++i) {
            const std::size_t b = bucket_of(kTable[i].name);
            // A fifth name for one bucket sets the flag instead of writing past the row, and the
            // static_assert below then stops the build.
            if (counts[b] == kPerBucket)
                overflow = true;
            else
                entries[b][counts[b]++] = static_cast<std::uint8_t>(i);
        }
    }
};
constexpr Buckets kBucketed;
static_assert(!kBucketed.overflow, "more table entries in one bucket than it holds");

// The tail must be strictly shorter than the name: "vcc-supply" ends with "-supply", but "-supply"
// alone does not count.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_pinctrl_state(std::string_view name) {
    constexpr std::string_view prefix = "pinctrl-";
    // A bare "pinctrl-" has to be refused here, because all_of() over no characters is true.
    // "pinctrl-0" passes both tests, while "pinctrl-names" fails on its letters.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no bounds check: the value must hold at least 4 * i + 4 bytes. Cells are big-endian in the
// value whatever the host's byte order.
std::uint32_t cell(const Property &p, std::size_t i) { return fdt_load_be32(p.value.data() + 4 * i); }
// Accepts null, so the result of a property lookup can be passed straight in.
bool is_cell(const Property *p) { return p && p->value.size() == 4; }

}  // namespace

std::optional<PhandleProperty> phandle_property(std::string_view name) {
    // Must come before bucket_of(), which reads the first and last characters.
    if (name.empty()) return std::nullopt;
    const std::size_t b = bucket_of(name);
    for (std::size_t i = 0; i < kBucketed.counts[b]; ++i)
        if (const Entry &e = kTable[kBucketed.entries[b][i]]; e.name == name) return e.how;
    // "nr-gpios" and "vendor,nr-gpios" are counts of lines, not references.
    switch (name.back()) {  // the patterns' last characters
    case 's':
        if (name == "gpios" || (ends_with(name, "-gpios") && !ends_with(name, "nr-gpios"))) return kGpios;
        break;
    case 'y':
        if (ends_with(name, "-supply")) return kSingle;
        break;
    // A pinctrl state ends in a digit, so it can't be caught by the cases above and is tested only
    // here.
    default:
        if (is_pinctrl_state(name)) return kList;
    }
    return std::nullopt;
}

// The older "linux,phandle" is read only when "phandle" is absent or not exactly one cell. A
// "phandle" cell that holds 0 is returned at once, as no phandle.
std::uint32_t phandle_of(const Tree &t, int n) {
    if (const Property *p = t.property(n, "phandle"); is_cell(p)) return cell(*p, 0);
    if (const Property *p = t.property(n, "linux,phandle"); is_cell(p)) return cell(*p, 0);
    return 0;
}

PhandleIndex::PhandleIndex(const Tree &t) : PhandleIndex([&] {
    std::vector<std::pair<std::uint32_t, int>> pairs;
    // Nodes whose phandle is 0 are left out, so looking up 0 in an index built from a tree gives
    // -1.
    for (std::size_t i = 0; i < t.nodes.size(); ++i)
        if (const std::uint32_t ph = phandle_of(t, static_cast<int>(i))) pairs.emplace_back(ph, static_cast<int>(i));
    return pairs;
}()) {}

PhandleIndex::PhandleIndex(std::vector<std::pair<std::uint32_t, int>> pairs) : by_phandle_(std::move(pairs)) {
    // By phandle, then node index: the first node of each phandle stays
    // first (the pairs come in document order, so no two are equal).
    std::sort(by_phandle_.begin(), by_phandle_.end());
}

// lower_bound() stops at the first pair of a phandle, so a duplicate resolves to the lowest node
// index: if nodes 3 and 9 both have phandle 5, the answer is 3. Gives -1 when no node has it.
int PhandleIndex::node(std::uint32_t phandle) const {
    const auto it = std::lower_bound(by_phandle_.begin(), by_phandle_.end(), phandle,
                                     [](const auto &e, std::uint32_t ph) { return e.first < ph; });
    return it != by_phandle_.end() && it->first == phandle ? it->second : -1;
}

PhandleReferences read_references(const Tree &t, const PhandleIndex &index, const Property &p, const PhandleProperty &how,
                                  std::vector<PhandleReference> *refs) {
    // Nothing means the target lacks the cells property; an empty span means it is there without a
    // value. The span points into the tree, which must not change while it is in use. It may be
    // called only when how.provider_cells is not null, as a string_view can't be made from a null
    // pointer.
    const auto provider = [&](int target) -> std::optional<std::span<const std::uint8_t>> {
        if (const Property *cells = t.property(target, how.provider_cells)) return std::span(cells->value);
        return std::nullopt;
    };
    return read_reference_cells(p.value, index, how, provider, refs);
}

}  // namespace tovu::dts
