// Node names and lookup by child name, by path and through aliases.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// Alias values that name further aliases are followed this many levels
// deep at most; a longer chain is taken as a cycle and refused.
constexpr int kMaxAliasDepth = 8;

// The node's name and its length, for a node offset already checked by
// the walker (its stored name is NUL-terminated inside the bounds).
const char *stored_node_name(const StructView &sv, int nodeoffset, int *lenp) {
    const char *stored = reinterpret_cast<const char *>(sv.base + as_u32(nodeoffset) + 4);
    const char *name = stored;
    if (sv.version < 16) {
        // Old blobs store the full path; the name is its last component.
        const char *slash = strrchr(stored, '/');
        if (!slash) {
            *lenp = -FDT_ERR_BADSTRUCTURE;
            return nullptr;
        }
        name = slash + 1;
    }
    *lenp = str_len(name);
    return name;
}

// A child matches its exact name, or, for a query without a unit
// address, its name followed by "@unit".
bool child_matches(const char *name, int len, const char *query, int qlen, bool query_has_at) {
    if (len < qlen || memcmp(name, query, as_u32(qlen)) != 0) return false;
    if (name[qlen] == '\0') return true;
    return !query_has_at && name[qlen] == '@';
}

int path_offset_bounded(const void *fdt, const char *path, int namelen, int alias_depth);

// The node an alias names: its value must be a NUL-terminated path inside
// its property.
int resolve_alias(const void *fdt, const char *name, int namelen, int alias_depth) {
    if (alias_depth >= kMaxAliasDepth) return -FDT_ERR_BADPATH;
    const int aliases = fdt_path_offset(fdt, "/aliases");
    if (aliases < 0) return -FDT_ERR_BADPATH;
    int len = 0;
    const char *value =
        static_cast<const char *>(fdt_getprop_namelen(fdt, aliases, name, namelen, &len));
    if (!value) return -FDT_ERR_BADPATH;
    const void *nul = memchr(value, 0, as_u32(len));
    if (!nul) return -FDT_ERR_BADPATH;
    const int pathlen = as_int(static_cast<uint32_t>(static_cast<const char *>(nul) - value));
    return path_offset_bounded(fdt, value, pathlen, alias_depth + 1);
}

int path_offset_bounded(const void *fdt, const char *path, int namelen, int alias_depth) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    if (namelen < 0) return -FDT_ERR_BADPATH;
    const char *p = path;
    const char *end = path + namelen;
    int node = 0;
    if (namelen == 0 || path[0] != '/') {
        const char *slash = static_cast<const char *>(memchr(path, '/', as_u32(namelen)));
        const char *alias_end = slash ? slash : end;
        node = resolve_alias(fdt, path, as_int(static_cast<uint32_t>(alias_end - path)),
                             alias_depth);
        p = alias_end;
    }
    // A failed alias lookup is carried through: every further step
    // returns it unchanged.
    for (;;) {
        if (node < 0) return node;
        while (p < end && *p == '/') ++p;
        if (p == end) return node;  // trailing slashes are allowed
        const uint32_t rest = static_cast<uint32_t>(end - p);
        const char *slash = static_cast<const char *>(memchr(p, '/', rest));
        if (!slash) return fdt_subnode_offset_namelen(fdt, node, p, as_int(rest));
        node = fdt_subnode_offset_namelen(fdt, node, p, as_int(static_cast<uint32_t>(slash - p)));
        p = slash;
    }
}

}  // namespace

extern "C" const char *fdt_get_name(const void *fdt, int nodeoffset, int *lenp) {
    int len = fdt_ro_probe_(fdt);
    const char *name = nullptr;
    if (len == 0) {
        const StructView sv = StructView::of(fdt);
        if (check_tag_offset(sv, nodeoffset, FDT_BEGIN_NODE) < 0)
            len = -FDT_ERR_BADOFFSET;
        else
            name = stored_node_name(sv, nodeoffset, &len);
    }
    if (lenp) *lenp = len;
    return name;
}

extern "C" int fdt_subnode_offset_namelen(const void *fdt, int parentoffset, const char *name,
                                          int namelen) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    // A failure of an earlier lookup passes through unchanged.
    if (parentoffset < 0) return parentoffset;
    if (namelen < 0) return -FDT_ERR_BADPATH;
    const bool query_has_at = memchr(name, '@', as_u32(namelen)) != nullptr;
    const StructView sv = StructView::of(fdt);
    int depth = 0;
    int offset = parentoffset;
    for (;;) {
        offset = next_node(sv, offset, &depth);
        if (depth < 0) return -FDT_ERR_NOTFOUND;
        if (offset < 0) return offset;
        if (depth != 1) continue;  // a deeper descendant
        int len;
        const char *child = stored_node_name(sv, offset, &len);
        if (child && child_matches(child, len, name, namelen, query_has_at)) return offset;
    }
}

extern "C" int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name) {
    return fdt_subnode_offset_namelen(fdt, parentoffset, name, str_len(name));
}

extern "C" int fdt_path_offset_namelen(const void *fdt, const char *path, int namelen) {
    return path_offset_bounded(fdt, path, namelen, 0);
}

extern "C" int fdt_path_offset(const void *fdt, const char *path) {
    return path_offset_bounded(fdt, path, str_len(path), 0);
}

extern "C" const char *fdt_get_alias_namelen(const void *fdt, const char *name, int namelen) {
    const int aliases = fdt_path_offset(fdt, "/aliases");
    if (aliases < 0) return nullptr;
    return static_cast<const char *>(fdt_getprop_namelen(fdt, aliases, name, namelen, nullptr));
}

extern "C" const char *fdt_get_alias(const void *fdt, const char *name) {
    return fdt_get_alias_namelen(fdt, name, str_len(name));
}
