// set, rm, mknode, mv and apply: each edit works on a copy of the blob and
// the result is written atomically, so a failure leaves every file as it was.
#include <string>

#include "blob_check.h"
#include "blob_editor.h"
#include "commands.h"
#include "opened_blob.h"
#include "tool_error.h"

namespace tovu::tool {
namespace {

std::string parent_of(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void check_new_name(const std::string &name, const std::string &what) {
    if (name.empty() || name.find('/') != std::string::npos)
        throw ToolError(kUsage, "", what + ": \"" + name + "\" is not a node name");
}

// A path to a node that may not exist yet: absolute, without empty
// components ("/a//b") or a trailing slash.
std::string normalised_new_path(const std::string &path) {
    if (path.empty() || path[0] != '/' || path == "/")
        throw ToolError(kUsage, "", "mknode: PATH must be an absolute path below /, not \"" + path + "\"");
    std::string out;
    std::size_t i = 1;
    while (i <= path.size()) {
        const auto next = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, next - i);
        if (!part.empty()) out += "/" + part;
        i = next + 1;
    }
    if (out.empty()) throw ToolError(kUsage, "", "mknode: \"" + path + "\" names no node");
    return out;
}

void save(BlobEditor &ed, const std::string &out) { write_output(out, ed.packed_bytes()); }

}  // namespace

int cmd_set(const std::string &file, const std::string &path, const std::string &property, ValueType type,
            const std::vector<std::string> &values, const std::string &out) {
    Bytes value;
    try {
        value = parse_values(values, type);
    } catch (const ValueError &e) {
        throw ToolError(kUsage, "", std::string("set: ") + e.what());
    }
    const OpenedBlob b = open_blob(file);
    const std::string abs = b.tree.path(node_at_path(b, path));
    BlobEditor ed(b);
    ed.set_property(abs, property, value);
    save(ed, out);
    return kOk;
}

int cmd_rm(const std::string &file, const std::string &path, const std::string &property, const std::string &out) {
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path);
    const std::string abs = b.tree.path(n);
    BlobEditor ed(b);
    if (!property.empty()) {
        if (!b.tree.property(n, property)) throw ToolError(kNotFound, file, path + ": " + property + ": no such property");
        ed.remove_property(abs, property);
    } else {
        if (n == 0) throw ToolError(kUsage, "", "rm: the root node cannot be removed");
        ed.remove_node(abs);
    }
    save(ed, out);
    return kOk;
}

int cmd_mknode(const std::string &file, const std::string &path, bool parents, const std::string &out) {
    const std::string abs = normalised_new_path(path);
    const OpenedBlob b = open_blob(file);
    BlobEditor ed(b);
    if (b.tree.find(abs) >= 0) {
        if (!parents) throw ToolError(kNotFound, file, abs + ": node already exists");
    } else {
        // The nearest existing ancestor, then every missing node below it.
        std::vector<std::string> missing{abs};
        while (b.tree.find(parent_of(missing.back())) < 0) missing.push_back(parent_of(missing.back()));
        if (missing.size() > 1 && !parents)
            throw ToolError(kNotFound, file, parent_of(abs) + ": no such node (use -p to add it)");
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) ed.add_node(parent_of(*it), last_name(*it));
    }
    save(ed, out);
    return kOk;
}

int cmd_mv(const std::string &file, const std::string &path, const std::string &new_name, const std::string &out) {
    check_new_name(new_name, "mv");
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path);
    if (n == 0) throw ToolError(kUsage, "", "mv: the root node cannot be renamed");
    const std::string old_path = b.tree.path(n);
    const std::string sibling = child_path(b.tree.path(b.tree.nodes[static_cast<std::size_t>(n)].parent), new_name);
    if (sibling != old_path && b.tree.find(sibling) >= 0)
        throw ToolError(kNotFound, file, sibling + ": node already exists");
    BlobEditor ed(b);
    ed.rename_node(old_path, new_name);
    save(ed, out);
    return kOk;
}

int cmd_apply(const std::string &base, const std::vector<std::string> &overlays, const std::string &out) {
    const OpenedBlob b = open_blob(base);
    std::vector<OpenedBlob> ovs;
    for (const std::string &o : overlays) ovs.push_back(open_blob(o));
    BlobEditor ed(b);
    ed.apply_overlays(ovs);
    save(ed, out);
    return kOk;
}

}  // namespace tovu::tool
