// Overwriting all or part of a property's value in place: no byte moves
// and every offset stays valid.
#include "read/read_internal.h"

using namespace tovu;

extern "C" int fdt_setprop_inplace_namelen_partial(void *fdt, int nodeoffset, const char *name,
                                                   int namelen, uint32_t idx, const void *val,
                                                   int len) {
    int proplen = 0;
    const void *value = fdt_getprop_namelen(fdt, nodeoffset, name, namelen, &proplen);
    if (!value) return proplen;
    // A negative len, taken as unsigned, never fits.
    const uint32_t n = as_u32(len);
    if (add_overflows(idx, n) || idx + n > as_u32(proplen)) return -FDT_ERR_NOSPACE;
    if (n == 0) return 0;
    // The value lies inside the caller's writable blob. The data may come
    // from the blob itself, even from this value: memmove copies overlaps.
    u8 *dst = bytes_of(fdt) + (bytes_of(value) - bytes_of(static_cast<const void *>(fdt)));
    memmove(dst + idx, val, n);
    return 0;
}

extern "C" int fdt_setprop_inplace(void *fdt, int nodeoffset, const char *name, const void *val,
                                   int len) {
    int proplen = 0;
    if (!fdt_getprop(fdt, nodeoffset, name, &proplen)) return proplen;
    if (len != proplen) return -FDT_ERR_NOSPACE;
    return fdt_setprop_inplace_namelen_partial(fdt, nodeoffset, name, str_len(name), 0, val, len);
}
