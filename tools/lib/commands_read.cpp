// info, check, dump, ls, get, find and diff.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "blob_check.h"
#include "commands.h"
#include "dts_printer.h"
#include "lint.h"
#include "opened_blob.h"
#include "tool_error.h"
#include "tovu_fdt.h"
#include "tree_diff.h"

namespace tovu::tool {
namespace {

std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

std::uint32_t header_word(const OpenedBlob &b, std::size_t index) { return fdt_load_be32(b.bytes.data() + 4 * index); }

void field(const char *name, const std::string &value) {
    std::printf("%-18s %s\n", name, value.c_str());
}

std::string block(std::uint64_t offset, std::uint64_t size) {
    return hex(offset) + ", " + std::to_string(size) + " bytes";
}

// Bytes after the last block, when the header records every block's size.
std::string free_space(const OpenedBlob &b) {
    const std::uint32_t version = header_word(b, 5);
    if (version < 17) return "unknown (no structure size before version 17)";
    const std::uint64_t rsv_end = header_word(b, 4) + 16ull * (b.tree.reservations.size() + 1);
    const std::uint64_t struct_end = std::uint64_t{header_word(b, 2)} + header_word(b, 9);
    const std::uint64_t strings_end = std::uint64_t{header_word(b, 3)} + header_word(b, 8);
    const std::uint64_t used = std::max({rsv_end, struct_end, strings_end});
    const std::uint64_t total = header_word(b, 1);
    return std::to_string(total > used ? total - used : 0) + " bytes";
}

std::size_t property_count(const Tree &t) {
    std::size_t n = 0;
    for (const Node &node : t.nodes) n += node.properties.size();
    return n;
}

void print_finding(const std::string &file, const Tree &t, const Finding &f) {
    std::printf("%s: %s\n", file.c_str(), finding_text(t, f).c_str());
}

void print_tree_view(const Tree &t, int top) {
    const int base = t.nodes[static_cast<std::size_t>(top)].depth;
    for (std::size_t i = static_cast<std::size_t>(top) + 1; i < t.nodes.size(); ++i) {
        const Node &n = t.nodes[i];
        if (n.depth <= base) break;
        std::printf("%s%s\n", std::string(2 * static_cast<std::size_t>(n.depth - base - 1), ' ').c_str(),
                    n.name.c_str());
    }
}

const Property &property_of(const OpenedBlob &b, int node, const std::string &path, const std::string &name) {
    const Property *p = b.tree.property(node, name);
    if (!p) throw ToolError(kNotFound, b.file, path + ": " + name + ": no such property");
    return *p;
}

// Whether a string list holds s as one of its strings.
bool list_holds(Value v, std::string_view s) {
    std::size_t start = 0;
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
    Bytes as_string(text.begin(), text.end());
    as_string.push_back(0);
    if (std::equal(v.begin(), v.end(), as_string.begin(), as_string.end())) return true;
    const auto n = parse_number(text, UINT32_MAX);
    return n && v.size() == 4 && fdt_load_be32(v.data()) == *n;
}

bool node_matches(const Tree &t, int n, const FindQuery &q, std::uint32_t phandle) {
    if (!q.compatible.empty()) {
        const Property *p = t.property(n, "compatible");
        return p && list_holds(p->value, q.compatible);
    }
    if (!q.phandle.empty()) {
        for (const char *name : {"phandle", "linux,phandle"}) {
            const Property *p = t.property(n, name);
            if (p && p->value.size() == 4 && fdt_load_be32(p->value.data()) == phandle) return true;
        }
        return false;
    }
    const auto eq = q.property.find('=');
    const Property *p = t.property(n, q.property.substr(0, eq));
    return p && (eq == std::string::npos || value_matches(p->value, q.property.substr(eq + 1)));
}

}  // namespace

int cmd_info(const std::string &file) {
    const OpenedBlob b = open_blob(file);
    field("magic:", hex(header_word(b, 0)));
    field("totalsize:", std::to_string(header_word(b, 1)) + " bytes");
    field("version:", std::to_string(header_word(b, 5)) + " (last compatible " + std::to_string(header_word(b, 6)) + ")");
    field("boot_cpuid_phys:", hex(header_word(b, 7)));
    field("mem_rsvmap:", block(header_word(b, 4), 16ull * (b.tree.reservations.size() + 1)));
    const bool has_struct_size = header_word(b, 5) >= 17;
    field("dt_struct:", has_struct_size ? block(header_word(b, 2), header_word(b, 9)) : hex(header_word(b, 2)));
    field("dt_strings:", block(header_word(b, 3), header_word(b, 8)));
    field("free space:", free_space(b));
    field("reservations:", std::to_string(b.tree.reservations.size()));
    field("nodes:", std::to_string(b.tree.nodes.size()));
    field("properties:", std::to_string(property_count(b.tree)));
    return kOk;
}

int cmd_check(const std::vector<std::string> &files, const CheckOptions &options) {
    int status = kOk;
    for (const std::string &file : files) {
        try {
            const OpenedBlob b = open_blob(file);
            const auto findings = options.lint ? lint(b.tree, options.rules) : std::vector<Finding>{};
            for (const Finding &f : findings) print_finding(file, b.tree, f);
            if (findings.empty())
                std::printf("%s: ok\n", file.c_str());
            else
                status = std::max(status, static_cast<int>(kBadBlob));
        } catch (const ToolError &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "tovu-fdt: %s: %s\n", file.c_str(), e.what());
            status = std::max(status, e.status());
        }
    }
    return status;
}

int cmd_dump(const std::string &file, const std::string &path) {
    const OpenedBlob b = open_blob(file);
    if (path.empty())
        print_source(b.tree, std::cout);
    else
        print_subtree(b.tree, node_at_path(b, path), std::cout);
    std::cout.flush();
    return kOk;
}

int cmd_ls(const std::string &file, const std::string &path, bool recursive) {
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path.empty() ? "/" : path);
    if (recursive) {
        print_tree_view(b.tree, n);
    } else {
        for (int c : b.tree.nodes[static_cast<std::size_t>(n)].children)
            std::printf("%s\n", b.tree.nodes[static_cast<std::size_t>(c)].name.c_str());
    }
    return kOk;
}

int cmd_get(const std::string &file, const std::string &path, const std::string &property, ValueType type) {
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path);
    if (property.empty()) {
        for (const Property &p : b.tree.nodes[static_cast<std::size_t>(n)].properties)
            std::printf("%s\n", property_line(p).c_str());
        return kOk;
    }
    const Property &p = property_of(b, n, path, property);
    try {
        const std::string text = typed_text(p.value, type);
        if (!text.empty() || type == ValueType::kString) std::printf("%s\n", text.c_str());
    } catch (const ValueError &e) {
        throw ToolError(kUsage, file, path + ": " + property + ": " + e.what());
    }
    return kOk;
}

int cmd_find(const std::string &file, const FindQuery &q) {
    if (q.compatible.empty() && q.phandle.empty() && q.property.empty())
        throw ToolError(kUsage, "", "find: one of --compatible, --phandle or --property is required");
    std::uint32_t phandle = 0;
    if (!q.phandle.empty()) {
        const auto n = parse_number(q.phandle, UINT32_MAX);
        if (!n) throw ToolError(kUsage, "", "--phandle: bad number \"" + q.phandle + "\"");
        phandle = static_cast<std::uint32_t>(*n);
    }
    const OpenedBlob b = open_blob(file);
    bool found = false;
    for (std::size_t i = 0; i < b.tree.nodes.size(); ++i)
        if (node_matches(b.tree, static_cast<int>(i), q, phandle)) {
            std::printf("%s\n", b.tree.path(static_cast<int>(i)).c_str());
            found = true;
        }
    return found ? kOk : kNotFound;
}

int cmd_diff(const std::string &a, const std::string &b) {
    const OpenedBlob x = open_blob(a);
    const OpenedBlob y = open_blob(b);
    const auto lines = tree_diff(x.tree, y.tree);
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
    return lines.empty() ? kOk : kNotFound;
}

}  // namespace tovu::tool
