// info, dump, ls, find and diff.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "dts_printer.h"
#include "json_output.h"
#include "opened_blob.h"
#include "tool_error.h"
#include "tovu_fdt.h"
#include "tree_diff.h"

namespace tovu::tool {
namespace {

// The longest result, "0x" with 16 digits and the ending NUL, takes 19 of the 24 bytes.
std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

// Header fields are big-endian 32-bit words, so index 3 is read from byte 12. The blob must be
// long enough to hold the word asked for.
std::uint32_t header_word(const OpenedBlob &b, std::size_t index) { return fdt_load_be32(b.bytes.data() + 4 * index); }

// The header's blocks and what the tree holds, as info reports them.
struct BlobFacts {
    std::uint32_t magic, totalsize, version, last_compatible, boot_cpu;
    // Offsets and sizes are 32 bits wide in the header but kept in 64 here, so that adding an
    // offset to its size cannot wrap.
    std::uint64_t rsvmap_offset, rsvmap_size, struct_offset, strings_offset, strings_size;
    std::optional<std::uint64_t> struct_size, free_space;  // known from version 17
    std::size_t nodes, properties;
};

// Reads the header words by position, in the order the format stores them, and takes the counts
// from the parsed tree. The optional fields stay empty for versions below 17.
BlobFacts facts_of(const OpenedBlob &b) {
    BlobFacts f{};
    f.magic = header_word(b, 0);
    f.totalsize = header_word(b, 1);
    f.struct_offset = header_word(b, 2);
    f.strings_offset = header_word(b, 3);
    f.rsvmap_offset = header_word(b, 4);
    f.version = header_word(b, 5);
    f.last_compatible = header_word(b, 6);
    f.boot_cpu = header_word(b, 7);
    f.strings_size = header_word(b, 8);
    // The header stores no size for the reservation block, so it is worked out from the tree: 16
    // bytes an entry, plus the entry of zeros that ends the list. Two reservations make 48 bytes.
    f.rsvmap_size = 16ull * (b.tree.reservations.size() + 1);
    // Word 9, the structure block's size, exists only from version 17; in an older blob those
    // bytes are not a header field.
    if (f.version >= 17) {
        f.struct_size = header_word(b, 9);
        // The end of the block that reaches furthest, whatever order the blocks lie in; gaps
        // between them count as used. With blocks ending at 56, 1200 and 1500 and a totalsize of
        // 4096, 2596 bytes are free.
        const std::uint64_t used =
            std::max({f.rsvmap_offset + f.rsvmap_size, f.struct_offset + *f.struct_size, f.strings_offset + f.strings_size});
        // The comparison keeps the unsigned subtraction from wrapping when a block ends past
        // totalsize.
        f.free_space = f.totalsize > used ? f.totalsize - used : 0;
    }
    f.nodes = b.tree.nodes.size();
    f.properties = 0;
    for (const Node &node : b.tree.nodes) f.properties += node.properties.size();
    return f;
}

// Pads the name to 18 columns so that the values line up. The buffer cuts a name off after 23
// characters, so labels must stay short.
void field(std::ostream &out, const char *name, const std::string &value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%-18s ", name);
    out << buf << value << '\n';
}

// Offset in hex, size in decimal: 56 and 1000 give "0x38, 1000 bytes".
std::string block(std::uint64_t offset, std::uint64_t size) { return hex(offset) + ", " + std::to_string(size) + " bytes"; }

void print_info_text(std::ostream &out, const BlobFacts &f, std::size_t reservations) {
    field(out, "magic:", hex(f.magic));
    field(out, "totalsize:", std::to_string(f.totalsize) + " bytes");
    field(out, "version:", std::to_string(f.version) + " (last compatible " + std::to_string(f.last_compatible) + ")");
    field(out, "boot_cpuid_phys:", hex(f.boot_cpu));
    field(out, "mem_rsvmap:", block(f.rsvmap_offset, f.rsvmap_size));
    // Before version 17 only the offset is known, so it is printed alone.
    field(out, "dt_struct:", f.struct_size ? block(f.struct_offset, *f.struct_size) : hex(f.struct_offset));
    field(out, "dt_strings:", block(f.strings_offset, f.strings_size));
    field(out, "free space:", f.free_space ? std::to_string(*f.free_space) + " bytes"
                                           : "unknown (no structure size before version 17)");
    field(out, "reservations:", std::to_string(reservations));
    field(out, "nodes:", std::to_string(f.nodes));
    field(out, "properties:", std::to_string(f.properties));
}

// An unknown number becomes null, so the key is present for every blob version.
Json optional_number(const std::optional<std::uint64_t> &n) { return n ? Json(*n) : Json(nullptr); }

Json info_json(const OpenedBlob &b, const BlobFacts &f) {
    // Begins as an array so that a blob without reservations gives [] and not null.
    Json reservations = Json::array();
    for (const Reservation &r : b.tree.reservations) reservations.push_back({{"address", r.address}, {"size", r.size}});
    return Json{{"file", b.file},
                {"magic", f.magic},
                {"totalsize", f.totalsize},
                {"version", f.version},
                {"last_compatible_version", f.last_compatible},
                {"boot_cpuid_phys", f.boot_cpu},
                {"mem_rsvmap", {{"offset", f.rsvmap_offset}, {"size", f.rsvmap_size}}},
                {"dt_struct", {{"offset", f.struct_offset}, {"size", optional_number(f.struct_size)}}},
                {"dt_strings", {{"offset", f.strings_offset}, {"size", f.strings_size}}},
                {"free_space", optional_number(f.free_space)},
                {"reservations", reservations},
                {"nodes", f.nodes},
                {"properties", f.properties}};
}

// The nodes ls lists: the children of top, or with recursive every node
// below it, with their depth below top.
std::vector<std::pair<int, int>> listed_nodes(const Tree &t, int top, bool recursive) {
    std::vector<std::pair<int, int>> out;
    // Depths in the tree count from the root; subtracting this base makes them count from top, so
    // a direct child has depth 1 in both branches.
    const int base = t.nodes[static_cast<std::size_t>(top)].depth;
    if (!recursive) {
        for (int c : t.nodes[static_cast<std::size_t>(top)].children) out.emplace_back(c, 1);
        return out;
    }
    // Relies on the nodes being stored depth first, each followed by its descendants. The first
    // node no deeper than top therefore ends the subtree: with depths 0 1 2 2 1 and top at index
    // 1, indexes 2 and 3 are listed and index 4 stops the loop.
    for (std::size_t i = static_cast<std::size_t>(top) + 1; i < t.nodes.size(); ++i) {
        if (t.nodes[i].depth <= base) break;
        out.emplace_back(static_cast<int>(i), t.nodes[i].depth - base);
    }
    return out;
}

// Whether a string list holds s as one of its strings.
bool list_holds(Value v, std::string_view s) {
    std::size_t start = 0;
    // Each zero byte closes a string, which is compared whole, so a mere prefix does not match.
    // Bytes after the last zero are not a finished string and are not compared.
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == 0) {
            if (std::string_view(reinterpret_cast<const char *>(v.data()) + start, i - start) == s) return true;
            start = i + 1;
        }
    return false;
}

// Whether a value matches find's VALUE text: as a string, or, when the
// text is a number, as a one-cell value of that number.
bool value_matches(Value v, const std::string &text) {
    // A string value is stored with an ending NUL, so "okay" has to equal five bytes. A value that
    // lists several strings does not match by one of them.
    Bytes as_string(text.begin(), text.end());
    as_string.push_back(0);
    if (std::equal(v.begin(), v.end(), as_string.begin(), as_string.end())) return true;
    const auto n = parse_number(text, UINT32_MAX);
    // The length must be exactly one cell: "16" matches the bytes 00 00 00 10, but not a longer
    // value that starts with them.
    return n && v.size() == 4 && fdt_load_be32(v.data()) == *n;
}

// The first criterion that is set decides, in the order compatible, phandle, property; later ones
// are then ignored. The phandle argument is the parsed form of q.phandle and counts only when that
// text is not empty.
bool node_matches(const Tree &t, int n, const FindQuery &q, std::uint32_t phandle) {
    if (!q.compatible.empty()) {
        const Property *p = t.property(n, "compatible");
        return p && list_holds(p->value, q.compatible);
    }
    if (!q.phandle.empty()) {
        // Either name may carry the phandle, and a match in one is enough. A value that is not
        // four bytes long is passed over.
        for (const char *name : {"phandle", "linux,phandle"}) {
            const Property *p = t.property(n, name);
            if (p && p->value.size() == 4 && fdt_load_be32(p->value.data()) == phandle) return true;
        }
        return false;
    }
    // Splits at the first '=', so the value may contain more of them. Without one, substr(0, npos)
    // takes the whole text as the name and the property only has to exist.
    const auto eq = q.property.find('=');
    const Property *p = t.property(n, q.property.substr(0, eq));
    return p && (eq == std::string::npos || value_matches(p->value, q.property.substr(eq + 1)));
}

Json change_json(const Change &c) {
    const char *mark = c.mark == Change::Mark::kRemoved ? "removed" : c.mark == Change::Mark::kAdded ? "added" : "changed";
    switch (c.kind) {
    case Change::Kind::kReservation:
        return Json{{"change", mark}, {"kind", "reservation"}, {"address", c.reservation.address}, {"size", c.reservation.size}};
    case Change::Kind::kNode: return Json{{"change", mark}, {"kind", "node"}, {"path", c.path}};
    // Properties need more than a single expression, so they are built after the switch.
    case Change::Kind::kProperty: break;
    }
    Json j{{"change", mark}, {"kind", "property"}, {"path", c.path}, {"property", c.property->name}};
    // Only a changed property has two values, given as "old" and "new"; an added or removed one
    // has a single "value". changed_to is read in this case alone.
    if (c.mark == Change::Mark::kChanged) {
        j["old"] = value_json(c.property->value, ValueType::kAuto);
        j["new"] = value_json(c.changed_to->value, ValueType::kAuto);
    } else {
        j["value"] = value_json(c.property->value, ValueType::kAuto);
    }
    return j;
}

}  // namespace

int cmd_info(std::ostream &out, const std::string &file, OutputFormat format) {
    const OpenedBlob b = open_blob(file);
    const BlobFacts f = facts_of(b);
    if (format == OutputFormat::kJson)
        print_json(out, info_json(b, f));
    else
        print_info_text(out, f, b.tree.reservations.size());
    return kOk;
}

int cmd_dump(std::ostream &out, const std::string &file, const std::string &path, const DumpOptions &options) {
    const OpenedBlob b = open_blob(file);
    const PrintOptions print{options.refs};
    // An empty path gives the whole source file, which is also what print_subtree gives for the
    // root.
    if (path.empty())
        print_source(b.tree, out, print);
    else
        print_subtree(b.tree, node_at_path(b, path), out, print);
    return kOk;
}

int cmd_ls(std::ostream &out, const std::string &file, const std::string &path, bool recursive, OutputFormat format) {
    const OpenedBlob b = open_blob(file);
    // Without a path the listing starts at the root. The start node itself is not among the nodes
    // listed.
    const int n = node_at_path(b, path.empty() ? "/" : path);
    const auto listed = listed_nodes(b.tree, n, recursive);
    if (format == OutputFormat::kJson) {
        Json nodes = Json::array();
        for (const auto &[node, depth] : listed)
            nodes.push_back({{"name", b.tree.nodes[static_cast<std::size_t>(node)].name},
                             {"path", b.tree.path(node)},
                             {"depth", depth}});
        print_json(out, Json{{"file", file}, {"path", b.tree.path(n)}, {"nodes", nodes}});
        return kOk;
    }
    // Two spaces for each level below the first: depth 1 is not indented and depth 3 gets four
    // spaces.
    for (const auto &[node, depth] : listed)
        out << std::string(2 * static_cast<std::size_t>(depth - 1), ' ') << b.tree.nodes[static_cast<std::size_t>(node)].name
            << '\n';
    return kOk;
}

int cmd_find(std::ostream &out, const std::string &file, const FindQuery &q, OutputFormat format) {
    if (q.compatible.empty() && q.phandle.empty() && q.property.empty())
        throw ToolError(kUsage, "", "find: one of --compatible, --phandle or --property is required");
    std::uint32_t phandle = 0;
    if (!q.phandle.empty()) {
        std::string why;
        // Parsed before the file is opened, so a bad number is a usage error on its own. The
        // UINT32_MAX limit makes the cast below lossless.
        const auto n = parse_number(q.phandle, UINT32_MAX, &why);
        if (!n) throw ToolError(kUsage, "", "find: --phandle: bad number \"" + q.phandle + "\": " + why);
        phandle = static_cast<std::uint32_t>(*n);
    }
    const OpenedBlob b = open_blob(file);
    std::vector<std::string> paths;
    // Runs over the nodes by index, so paths come out in the tree's own order.
    for (std::size_t i = 0; i < b.tree.nodes.size(); ++i)
        if (node_matches(b.tree, static_cast<int>(i), q, phandle)) paths.push_back(b.tree.path(static_cast<int>(i)));
    if (format == OutputFormat::kJson)
        print_json(out, Json{{"file", file}, {"paths", paths}});
    else
        for (const std::string &p : paths) out << p << '\n';
    // No match is reported through the exit status, after the output; in JSON that is an empty
    // "paths" list.
    return paths.empty() ? kNotFound : kOk;
}

int cmd_diff(std::ostream &out, const std::string &a, const std::string &b, OutputFormat format) {
    const OpenedBlob x = open_blob(a);
    const OpenedBlob y = open_blob(b);
    const auto changes = tree_diff(x.tree, y.tree);
    if (format == OutputFormat::kJson) {
        Json list = Json::array();
        for (const Change &c : changes) list.push_back(change_json(c));
        print_json(out, Json{{"a", a}, {"b", b}, {"changes", list}});
    } else {
        for (const Change &c : changes) out << change_text(c) << '\n';
    }
    // The status tells a script whether the trees differ without reading the output: kOk for no
    // changes, kNotFound for at least one.
    return changes.empty() ? kOk : kNotFound;
}

}  // namespace tovu::tool
