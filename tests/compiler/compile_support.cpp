/*
 * Helpers that compile source text for the tests and turn blobs and diagnostics into values that
 * can be compared. The sources go through compile(), which blob_of() wraps for those that must
 * succeed and errors_of() for those that must fail; both record a test failure on the opposite
 * outcome and then return an empty value. Expected bytes are built by hand and held against what
 * the library reads back. A Folder only supplies the directory in which included files are looked
 * up, and must live until the call returns.
 */
#include "compile_support.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "tovu_fdt.hpp"

namespace ctest {

// mkdtemp() replaces the X's in place with a unique suffix, so the pattern must be a writable
// string, and tests running at once get separate folders.
Folder::Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovu-compile-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

Folder::~Folder() {
    // With an error code remove_all() reports failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string Folder::write(const std::string &name, const std::string &text) const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // compile reads it.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

tovu::dts::CompileResult compile(const std::string &source, const tovu::dts::Options &options, const Folder *folder) {
    return tovu::dts::compile_text(source, folder ? folder->file("main.dts") : "main.dts", options);
}

Bytes blob_of(const std::string &source, const tovu::dts::Options &options, const Folder *folder) {
    const auto r = compile(source, options, folder);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    if (!r) return {};
    EXPECT_EQ(fdt_check_full(r->blob.data(), static_cast<std::uint32_t>(r->blob.size())), 0);
    return r->blob;
}

// A property without a value gives empty Bytes, while nullopt stands for a missing property, a
// missing node or an unreadable blob alike.
std::optional<Bytes> property(const Bytes &blob, const std::string &path, const std::string &name) {
    const auto b = tovu::fdt::Blob::open(std::as_bytes(std::span(blob)));
    if (!b) return std::nullopt;
    const auto n = b->find(path);
    if (!n) return std::nullopt;
    const auto p = n->property(name);
    if (!p) return std::nullopt;
    const auto v = p->bytes();
    const auto *d = reinterpret_cast<const std::uint8_t *>(v.data());
    return Bytes(d, d + v.size());
}

bool has_node(const Bytes &blob, const std::string &path) {
    const auto b = tovu::fdt::Blob::open(std::as_bytes(std::span(blob)));
    return b && b->find(path).has_value();
}

Bytes cells(std::initializer_list<std::uint32_t> cs) {
    Bytes out;
    // Most significant byte first, as the blob stores cells: 0x1234 becomes 00 00 12 34.
    for (std::uint32_t c : cs)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(c >> s));
    return out;
}

Bytes strs(std::initializer_list<std::string> ss) {
    Bytes out;
    for (const std::string &s : ss) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

Bytes raw(std::initializer_list<int> bs) {
    Bytes out;
    for (int b : bs) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

std::string sorted_tree_text(const Bytes &blob) {
    const auto b = tovu::fdt::Blob::open(std::as_bytes(std::span(blob)));
    if (!b) return "(not a blob)";
    // Sorted by path and by name, so blobs that differ only in the order of nodes or properties
    // give the same text.
    std::map<std::string, std::map<std::string, std::string>> nodes;
    for (const auto &at : b->nodes_with_paths()) {
        auto &props = nodes[std::string(at.path)];
        for (const auto &p : at.node.properties()) {
            std::string hex;
            char buf[4];
            for (const std::byte c : p.bytes()) {
                std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(c));
                hex += buf;
            }
            props[std::string(p.name())] = hex;
        }
    }
    std::string out;
    for (const auto &[path, props] : nodes) {
        out += path + "\n";
        for (const auto &[name, value] : props) out += "  " + name + " = " + value + "\n";
    }
    return out;
}

std::string short_text(const std::vector<tovu::dts::Diagnostic> &list) {
    // Indexed by the numeric value of the severity, so the order must follow the enum.
    static const char *const kSeverity[] = {"error", "warning", "note"};
    std::string out;
    for (const auto &d : list) {
        const auto slash = d.file.rfind('/');
        const std::string name = slash == std::string::npos ? d.file : d.file.substr(slash + 1);
        if (name != "main.dts" && !name.empty()) out += name + ":";
        if (d.line) out += std::to_string(d.line) + ":" + std::to_string(d.column) + ": ";
        out += std::string(kSeverity[static_cast<int>(d.severity)]) + ": " + d.message + "\n";
    }
    return out;
}

std::string errors_of(const std::string &source, const tovu::dts::Options &options, const Folder *folder) {
    const auto r = compile(source, options, folder);
    EXPECT_FALSE(r.has_value()) << "compiled, but should not have:\n" << source;
    return r ? "" : short_text(r.error().list);
}

}  // namespace ctest
