// A node's place in the tree: its path, depth, parent and ancestors.
//
// Each answer comes from one counted walk from the root to the node. No
// state grows with the tree: the path is kept in the caller's buffer and
// a finished component is dropped by scanning back to its separator.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// How a walk that stopped short of its target is reported: the end of
// the tree or an overshoot means the target is no node; a bad offset from
// the walker means it met a tag it cannot walk from.
int missed_target(int walked) {
    if (walked == -FDT_ERR_NOTFOUND || walked >= 0) return -FDT_ERR_BADOFFSET;
    if (walked == -FDT_ERR_BADOFFSET) return -FDT_ERR_BADSTRUCTURE;
    return walked;
}

// The path under construction: components, each followed by a
// separator. While the walk runs the separator is a NUL, which no node
// name holds, so dropping a component finds its start exactly even when
// a (malformed) name holds a "/"; publish() turns the separators into
// "/" before the caller sees the buffer.
struct PathBuffer {
    char *buf;
    uint32_t cap;
    uint32_t len = 0;
    uint32_t written = 0;  // high-water mark: dropped components leave bytes behind
    int components = 0;

    // Drops the last component and the separator behind it.
    void drop() {
        uint32_t at = len >= 2 ? len - 2 : 0;
        while (at > 0 && buf[at] != '\0') --at;
        len = (len >= 2 && buf[at] == '\0') ? at + 1 : 0;
        --components;
    }

    // Appends name and a separator when both fit; a component that does
    // not fit is passed over (the caller sees it in the component count).
    void append(const char *name, uint32_t n) {
        if (n >= cap || len > cap - n - 1) return;
        memcpy(buf + len, name, n);
        buf[len + n] = '\0';
        len += n + 1;
        if (len > written) written = len;
        ++components;
    }

    // Every byte written so far, separators as "/": the buffer then holds
    // exactly what a walk writing "/" separators would have left.
    void publish() {
        for (uint32_t i = 0; i < written; ++i)
            if (buf[i] == '\0') buf[i] = '/';
    }

    // A failure: the buffer keeps what fitted, unterminated.
    int fail(int err) {
        publish();
        return err;
    }
};

}  // namespace

extern "C" int fdt_get_path(const void *fdt, int nodeoffset, char *buf, int buflen) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    if (buflen <= 1) return -FDT_ERR_NOSPACE;
    if (nodeoffset < 0) return -FDT_ERR_BADOFFSET;

    const StructView sv = StructView::of(fdt);
    PathBuffer path{buf, as_u32(buflen)};
    int depth = 0;
    int offset = 0;
    for (;;) {
        while (path.components > depth) path.drop();
        if (path.components == depth) {
            int namelen = 0;
            const char *name = fdt_get_name(fdt, offset, &namelen);
            if (!name) return path.fail(namelen);
            path.append(name, as_u32(namelen));
        }
        if (offset == nodeoffset) {
            if (path.components < depth + 1) return path.fail(-FDT_ERR_NOSPACE);
            path.publish();
            if (path.len > 1) --path.len;  // the trailing "/"
            buf[path.len] = '\0';
            return 0;
        }
        offset = next_node(sv, offset, &depth);
        if (offset < 0 || offset > nodeoffset) return path.fail(missed_target(offset));
        // Left the root: the target is not in its subtree.
        if (depth < 0) return path.fail(-FDT_ERR_BADOFFSET);
    }
}

extern "C" int fdt_supernode_atdepth_offset(const void *fdt, int nodeoffset, int supernodedepth,
                                            int *nodedepth) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    if (supernodedepth < 0) return -FDT_ERR_NOTFOUND;
    if (nodeoffset < 0) return -FDT_ERR_BADOFFSET;

    const StructView sv = StructView::of(fdt);
    int depth = 0;
    int offset = 0;
    int ancestor = -FDT_ERR_INTERNAL;
    for (;;) {
        if (depth == supernodedepth) ancestor = offset;
        if (offset == nodeoffset) break;
        offset = next_node(sv, offset, &depth);
        if (offset < 0 || offset > nodeoffset) return missed_target(offset);
    }
    if (nodedepth) *nodedepth = depth;
    if (supernodedepth > depth) return -FDT_ERR_NOTFOUND;
    return ancestor;
}

extern "C" int fdt_node_depth(const void *fdt, int nodeoffset) {
    int depth = 0;
    const int root = fdt_supernode_atdepth_offset(fdt, nodeoffset, 0, &depth);
    if (root < 0) return root;
    return root == 0 ? depth : -FDT_ERR_INTERNAL;
}

extern "C" int fdt_parent_offset(const void *fdt, int nodeoffset) {
    const int depth = fdt_node_depth(fdt, nodeoffset);
    if (depth < 0) return depth;
    return fdt_supernode_atdepth_offset(fdt, nodeoffset, depth - 1, nullptr);
}
