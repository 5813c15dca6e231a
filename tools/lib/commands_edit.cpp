// set, rm, mknode, mv and apply: each edit works on a copy of the blob and
// the result is written atomically, so a failure leaves every file as it was.
#include <string>

#include "blob_editor.h"
#include "commands.h"
#include "diagnostics.h"
#include "names.h"
#include "opened_blob.h"
#include "tool_error.h"
#include "value_text.h"

namespace tovu::tool {
namespace {

// "/a/b" gives "/a" and "/a" gives "/", since a slash at index 0 is itself the parent. The path
// must hold a slash: without one it comes back unchanged, and a walk up through parents would not
// end.
std::string parent_of(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, npos + 1 wraps to 0 and the whole string is the name.
std::string last_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A new node or property name must follow the naming rules, so that dump
// prints source that reads back; --force lets through what the library
// itself accepts, with a warning. Names already in a blob are not checked.
void check_new_name(std::ostream &out, const char *command, const char *what, const std::string &name,
                    const std::optional<std::string> &problem, const char *rule, const EditOptions &o) {
    if (!problem) return;
    const std::string text = std::string(what) + " " + tovu::tool::quoted(name) + ": " + *problem;
    // The throw comes before the result is saved, so a refused name leaves no output behind.
    if (!o.force) throw ToolError(kUsage, "", std::string(command) + ": " + text + "; " + rule + " (--force allows it)");
    print_warning(out, "", std::string(command) + ": " + text + "; dump will not print it as source that reads back");
}

// An empty name or one with a slash is refused even with --force, because a slash would be read as
// a path separator; the other naming problems go on to check_new_name, where --force applies.
void check_new_node_name(std::ostream &out, const char *command, const std::string &name, const EditOptions &o) {
    if (name.empty() || name.find('/') != std::string::npos)
        throw ToolError(kUsage, "", std::string(command) + ": \"" + name + "\" is not a node name");
    check_new_name(out, command, "node name", name, node_name_problem(name), node_name_rule(), o);
}

// A path to a node that may not exist yet: absolute, without empty
// components ("/a//b") or a trailing slash.
std::string normalised_new_path(const char *command, const std::string &path) {
    if (path.empty() || path[0] != '/' || path == "/")
        throw ToolError(kUsage, "", std::string(command) + ": PATH must be an absolute path below /, not \"" + path + "\"");
    std::string out;
    std::size_t i = 1;
    while (i <= path.size()) {
        // After the last slash find gives npos, which min turns into the end of the path, so the
        // last component is cut like the others. "/a//b/" yields "a", "", "b" and "", and the
        // empty parts are dropped to give "/a/b".
        const auto next = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, next - i);
        if (!part.empty()) out += "/" + part;
        i = next + 1;
    }
    // Reached by a path such as "//", which passes the first check but has no component.
    if (out.empty()) throw ToolError(kUsage, "", std::string(command) + ": \"" + path + "\" names no node");
    return out;
}

// The nodes of an absolute path that the blob lacks, from the top down.
std::vector<std::string> missing_nodes(const OpenedBlob &b, const std::string &abs) {
    std::vector<std::string> missing;
    // Walks up until a node is found or the root is reached, putting each step in front. With only
    // /a in the blob, "/a/b/c" gives "/a/b", then "/a/b/c". The path must be absolute for the walk
    // to reach "/".
    for (std::string p = abs; p != "/" && b.tree.find(p) < 0; p = parent_of(p)) missing.insert(missing.begin(), p);
    return missing;
}

void add_nodes(std::ostream &out, const char *command, const std::vector<std::string> &paths, BlobEditor &ed,
               const EditOptions &o) {
    // The names are all checked before the first node is added. The second loop relies on the
    // top-down order of paths: each parent is there by the time its child is added.
    for (const std::string &p : paths) check_new_node_name(out, command, last_name(p), o);
    for (const std::string &p : paths) ed.add_node(parent_of(p), last_name(p));
}

void save(std::ostream &out, const BlobEditor &ed, const std::string &file, const EditOptions &o) {
    // Without an output name the input file itself is replaced.
    write_output(o.output.empty() ? file : o.output, ed.packed_bytes(), out);
}

}  // namespace

int cmd_set(std::ostream &out, const std::string &file, const std::string &path, const std::string &property,
            ValueType type, const std::vector<std::string> &values, bool parents, const EditOptions &o) {
    Bytes value;
    try {
        // Values are parsed before the file is opened, so a bad value is reported as a usage error
        // whatever state the file is in.
        value = parse_values(values, type);
    } catch (const ValueError &e) {
        throw ToolError(kUsage, "", std::string("set: ") + e.what());
    }
    const OpenedBlob b = open_blob(file);
    BlobEditor ed(b);
    // With -p a node that is not there is made, with its missing parents.
    int n = -1;
    try {
        n = node_at_path(b, path);
    } catch (const ToolError &e) {
        // Only "not found" together with -p is let through, leaving n at -1; other errors from the
        // lookup still end the command.
        if (!parents || e.status() != kNotFound) throw;
    }
    const std::string abs = n >= 0 ? b.tree.path(n) : normalised_new_path("set", path);
    const std::vector<std::string> missing = n >= 0 ? std::vector<std::string>{} : missing_nodes(b, abs);
    // The test of n comes first so that property() is not asked about node -1. A property that is
    // already there may be set again even if its name breaks the rules.
    if (n < 0 || !b.tree.property(n, property))
        check_new_name(out, "set", "property name", property, property_name_problem(property), property_name_rule(), o);
    add_nodes(out, "set", missing, ed, o);
    // Must follow add_nodes, since abs may name a node that was only just made.
    ed.set_property(abs, property, value);
    save(out, ed, file, o);
    return kOk;
}

// An empty property name selects the node itself for removal; otherwise only that property goes.
int cmd_rm(std::ostream &out, const std::string &file, const std::string &path, const std::string &property,
           const EditOptions &o) {
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path);
    const std::string abs = b.tree.path(n);
    BlobEditor ed(b);
    if (!property.empty()) {
        if (!b.tree.property(n, property)) throw ToolError(kNotFound, file, path + ": " + property + ": no such property");
        ed.remove_property(abs, property);
    } else {
        // Index 0 is the root. The check sits in this branch alone, so properties of the root can
        // still be removed.
        if (n == 0) throw ToolError(kUsage, "", "rm: the root node cannot be removed");
        ed.remove_node(abs);
    }
    save(out, ed, file, o);
    return kOk;
}

int cmd_mknode(std::ostream &out, const std::string &file, const std::string &path, bool parents, const EditOptions &o) {
    const std::string abs = normalised_new_path("mknode", path);
    const OpenedBlob b = open_blob(file);
    BlobEditor ed(b);
    const std::vector<std::string> missing = missing_nodes(b, abs);
    // With -p an existing node is no error: missing is empty, nothing is added, and the blob is
    // still written to the output.
    if (missing.empty() && !parents) throw ToolError(kNotFound, file, abs + ": node already exists");
    // One missing entry is the new node itself; more mean that its parent is missing too. For
    // "/a/b/c" with only /a present there are two entries, and the message names "/a/b".
    if (missing.size() > 1 && !parents)
        throw ToolError(kNotFound, file, parent_of(abs) + ": no such node (use -p to add it)");
    add_nodes(out, "mknode", missing, ed, o);
    save(out, ed, file, o);
    return kOk;
}

int cmd_mv(std::ostream &out, const std::string &file, const std::string &path, const std::string &new_name,
           const EditOptions &o) {
    if (new_name.empty() || new_name.find('/') != std::string::npos)
        throw ToolError(kUsage, "", "mv: \"" + new_name + "\" is not a node name");
    const OpenedBlob b = open_blob(file);
    const int n = node_at_path(b, path);
    // Has to come before the sibling path is built below, because that looks up the node's parent
    // and the root has none.
    if (n == 0) throw ToolError(kUsage, "", "mv: the root node cannot be renamed");
    // Giving a node the name it already has skips the naming rules, as no new name enters the
    // blob.
    if (new_name != b.tree.nodes[static_cast<std::size_t>(n)].name) check_new_node_name(out, "mv", new_name, o);
    const std::string old_path = b.tree.path(n);
    const std::string sibling = child_path(b.tree.path(b.tree.nodes[static_cast<std::size_t>(n)].parent), new_name);
    // A sibling path equal to the old one is the node itself, not a clash.
    if (sibling != old_path && b.tree.find(sibling) >= 0)
        throw ToolError(kNotFound, file, sibling + ": node already exists");
    BlobEditor ed(b);
    ed.rename_node(old_path, new_name);
    save(out, ed, file, o);
    return kOk;
}

int cmd_apply(std::ostream &out, const std::string &base, const std::vector<std::string> &overlays,
              const std::string &output) {
    const OpenedBlob b = open_blob(base);
    std::vector<OpenedBlob> ovs;
    // Every overlay is opened before editing starts, so one that cannot be read stops the command
    // with nothing written. They are passed on in the order given.
    for (const std::string &o : overlays) ovs.push_back(open_blob(o));
    BlobEditor ed(b);
    ed.apply_overlays(ovs);
    // The output name is used as it stands; unlike save(), there is no fallback to the base file.
    write_output(output, ed.packed_bytes(), out);
    return kOk;
}

}  // namespace tovu::tool
