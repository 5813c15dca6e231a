// The floor every scan benchmark is measured against: every tag of a
// sound structure block read with no bounds, version or tag checks,
// stepping over names and values as a trusting reader would.
#pragma once

#include <cstdint>
#include <cstring>

#include "tovu_fdt.h"

namespace benchfloor {

// The number of nodes in the structure block that starts at st.
inline int unchecked_node_walk(const uint8_t *st) {
    int nodes = 0;
    for (uint32_t off = 0;;) {
        const uint32_t tag = fdt_load_be32(st + off);
        off += 4;
        switch (tag) {
        case FDT_BEGIN_NODE:
            ++nodes;
            off += uint32_t(std::strlen(reinterpret_cast<const char *>(st + off))) + 1;
            break;
        case FDT_PROP:
            off += 8 + fdt_load_be32(st + off);
            break;
        case FDT_END:
            return nodes;
        default:
            break;
        }
        off = (off + 3) & ~3u;
    }
}

}  // namespace benchfloor
