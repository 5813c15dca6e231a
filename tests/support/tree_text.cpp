/*
 * Renders the reservations, then the nodes in document order with their properties, values as hex
 * bytes. Nesting shows only through indentation, as no closing brace is written, and a name that
 * cannot be read gets a placeholder.
 */
#include "support/tree_text.h"

#include <cstdio>

#include "tovu_fdt.h"

namespace testblob {

std::string tree_text(const void *fdt) {
    std::string out;
    char num[64];
    const int nrsv = fdt_num_mem_rsv(fdt);
    // A negative count, which is an error code, prints no reservations.
    for (int i = 0; i < nrsv; ++i) {
        uint64_t a = 0, s = 0;
        fdt_get_mem_rsv(fdt, i, &a, &s);
        std::snprintf(num, sizeof num, "/memreserve/ %llx %llx;\n", (unsigned long long)a,
                      (unsigned long long)s);
        out += num;
    }
    int depth = 0;
    for (int node = fdt_next_node(fdt, -1, &depth); node >= 0;
         node = fdt_next_node(fdt, node, &depth)) {
        // The walk counts the root as depth 1. Stopping below that keeps depth - 1 from turning
        // negative and becoming a huge size_t indent.
        if (depth < 1) break;
        const std::string indent(static_cast<size_t>(depth - 1) * 2, ' ');
        int len = 0;
        const char *name = fdt_get_name(fdt, node, &len);
        out += indent + (name ? std::string(name, static_cast<size_t>(len)) : "<?>") + " {\n";
        for (int p = fdt_first_property_offset(fdt, node); p >= 0;
             p = fdt_next_property_offset(fdt, p)) {
            const char *pname = nullptr;
            int vlen = 0;
            const void *v = fdt_getprop_by_offset(fdt, p, &pname, &vlen);
            out += indent + "  " + (pname ? pname : "<?>") + " =";
            const auto *b = static_cast<const unsigned char *>(v);
            // A null or empty value prints no bytes, leaving " =;" after the name.
            for (int i = 0; v && i < vlen; ++i) {
                std::snprintf(num, sizeof num, " %02x", b[i]);
                out += num;
            }
            out += ";\n";
        }
    }
    return out;
}

}  // namespace testblob
