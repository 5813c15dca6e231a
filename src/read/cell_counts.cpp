// "#address-cells" and "#size-cells" of one node, checked.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// The count a node states for its children, or 2 when the property cannot
// be read; a value other than 1 to 4 is refused.
int fdt_read_ncells_(const void *fdt, int nodeoffset, const char *name) {
    int len = 0;
    const void *v = fdt_getprop(fdt, nodeoffset, name, &len);
    if (!v) return 2;
    if (len != 4) return -FDT_ERR_BADNCELLS;
    const uint32_t cells = load_be32(v);
    if (cells == 0 || cells > 4) return -FDT_ERR_BADNCELLS;
    return as_int(cells);
}

}  // namespace

extern "C" int fdt_address_cells(const void *fdt, int nodeoffset) {
    return fdt_read_ncells_(fdt, nodeoffset, "#address-cells");
}

extern "C" int fdt_size_cells(const void *fdt, int nodeoffset) {
    return fdt_read_ncells_(fdt, nodeoffset, "#size-cells");
}
