/*
 * Walks the tags once and records a fact for each node as it opens. A stack of open nodes supplies
 * the parent, depth, path and ancestors, so a node's entry is built from its parent's finished
 * one.
 */
#include "support/tree_facts.h"

#include "tovu_fdt_internal.h"

namespace testblob {

std::vector<NodeFact> tree_facts(const void *fdt) {
    std::vector<NodeFact> out;
    std::vector<size_t> open;  // indices into out
    const bool old = fdt_load_be32(static_cast<const char *>(fdt) + 20) < 16;
    int off = 0, next = 0;
    for (;;) {
        const uint32_t tag = fdt_next_tag(fdt, off, &next);
        if (tag == FDT_END) break;
        if (tag == FDT_BEGIN_NODE) {
            NodeFact f;
            f.offset = off;
            f.depth = static_cast<int>(open.size());
            f.parent = open.empty() ? -1 : out[open.back()].offset;
            std::string stored = static_cast<const char *>(fdt_offset_ptr(fdt, off + 4, 1));
            // Before version 16 the stored name is a full path: "/a/b" gives "b", and the root's
            // "/" gives an empty name.
            f.name = old ? stored.substr(stored.rfind('/') + 1) : stored;
            if (!open.empty()) {
                f.ancestors = out[open.back()].ancestors;
                const std::string &pp = out[open.back()].path;
                // Leaving out the root's "/" gives a child the path "/a" rather than "//a".
                if (pp != "/") f.path = pp;
                f.path.push_back('/');
                f.path.append(f.name);
            } else {
                f.path.assign(1, '/');
            }
            f.ancestors.push_back(off);
            open.push_back(out.size());
            out.push_back(f);
        } else if (tag == FDT_END_NODE) {
            if (!open.empty()) open.pop_back();
        }
        off = next;
    }
    return out;
}

}  // namespace testblob
