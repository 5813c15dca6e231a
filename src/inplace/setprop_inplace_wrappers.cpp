// Number-writing forms of the whole-value in-place write (big-endian).
#include "read/read_internal.h"

using namespace tovu;

// The property must already hold exactly 4 bytes: any other length returns -FDT_ERR_NOSPACE, an
// absent one the lookup's error, with nothing written.
extern "C" int fdt_setprop_inplace_u32(void *fdt, int nodeoffset, const char *name,
                                       uint32_t val) {
    u8 be[4];
    store_be32(be, val);
    return fdt_setprop_inplace(fdt, nodeoffset, name, be, sizeof(be));
}

extern "C" int fdt_setprop_inplace_u64(void *fdt, int nodeoffset, const char *name,
                                       uint64_t val) {
    u8 be[8];
    // Most significant byte first, so 0x0000000180000000 is stored as the cells 1 and 0x80000000.
    store_be64(be, val);
    return fdt_setprop_inplace(fdt, nodeoffset, name, be, sizeof(be));
}

extern "C" int fdt_setprop_inplace_cell(void *fdt, int nodeoffset, const char *name,
                                        uint32_t val) {
    // A cell is one 32-bit word, so the same 4-byte length rule applies.
    return fdt_setprop_inplace_u32(fdt, nodeoffset, name, val);
}
