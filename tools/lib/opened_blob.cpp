#include "opened_blob.h"

#include "blob_check.h"
#include "tool_error.h"

namespace tovu::tool {

OpenedBlob open_blob(const std::string &file) {
    OpenedBlob b{file, read_input(file), {}};
    if (const auto problem = check_failure(b.bytes)) throw ToolError(kBadBlob, file, *problem);
    try {
        b.tree = load_tree(b.bytes);
    } catch (const ToolError &e) {
        throw ToolError(e.status(), file, e.what());
    }
    return b;
}

namespace {

// An alias's path, when /aliases holds it as one string.
std::optional<std::string> alias_path(const Tree &t, std::string_view alias) {
    const int aliases = t.find("/aliases");
    if (aliases < 0) return std::nullopt;
    const Property *p = t.property(aliases, alias);
    if (!p || p->value.empty() || p->value.back() != 0) return std::nullopt;
    std::string s(reinterpret_cast<const char *>(p->value.data()), p->value.size() - 1);
    if (s.empty() || s[0] != '/' || s.find('\0') != std::string::npos) return std::nullopt;
    return s;
}

std::string absolute_path(const Tree &t, const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    const auto slash = path.find('/');
    const auto target = alias_path(t, std::string_view(path).substr(0, slash));
    if (!target) return "";
    if (slash == std::string::npos) return *target;
    return *target == "/" ? path.substr(slash) : *target + path.substr(slash);
}

}  // namespace

int node_at_path(const OpenedBlob &blob, const std::string &path) {
    std::string abs = absolute_path(blob.tree, path);
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();  // "/soc/" is "/soc"
    const int n = abs.empty() ? -1 : blob.tree.find(abs);
    if (n < 0) throw ToolError(kNotFound, blob.file, path + ": no such node");
    return n;
}

}  // namespace tovu::tool
