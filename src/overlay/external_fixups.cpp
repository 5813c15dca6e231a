// Stage C: resolves the overlay's references to labels of the base. Each
// "/__fixups__" property is named for a base label and lists entries
// "node-path:property:offset", each NUL-terminated; the 4 bytes at that
// offset of that property receive the labelled base node's phandle.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

struct FixupEntry {
    const char *path;
    int pathlen;
    const char *prop;
    int proplen;
    uint32_t offset;
};

// Decimal text that fits in 32 bits: at most ten significant digits, and
// ten only up to 4294967295. digits holds decimal digits only.
bool fits_u32(const char *digits, uint32_t n) {
    while (n > 1 && *digits == '0') {
        ++digits;
        --n;
    }
    return n < 10 || (n == 10 && memcmp(digits, "4294967295", 10) <= 0);
}

// The offset field: one or more decimal digits running exactly up to
// the entry's NUL at end. No sign or white space is accepted, and a value
// beyond 32 bits is refused rather than wrapped.
int parse_offset(const char *text, const char *end, uint32_t *offset) {
    char *stop = nullptr;
    const unsigned long value = simple_strtoul(text, &stop, 10);
    if (stop == text || stop != end) return -FDT_ERR_BADOVERLAY;
    if (!fits_u32(text, static_cast<uint32_t>(end - text))) return -FDT_ERR_BADOVERLAY;
    *offset = static_cast<uint32_t>(value);
    return 0;
}

// Splits the n bytes of one entry (its NUL at entry + n).
int parse_entry(const char *entry, uint32_t n, FixupEntry *out) {
    const char *end = entry + n;
    const char *colon1 = static_cast<const char *>(memchr(entry, ':', n));
    if (!colon1 || colon1 + 1 == end) return -FDT_ERR_BADOVERLAY;
    const char *prop = colon1 + 1;
    const char *colon2 = static_cast<const char *>(memchr(prop, ':', static_cast<size_t>(end - prop)));
    if (!colon2 || colon2 == prop) return -FDT_ERR_BADOVERLAY;
    out->path = entry;
    out->pathlen = as_int(static_cast<uint32_t>(colon1 - entry));
    out->prop = prop;
    out->proplen = as_int(static_cast<uint32_t>(colon2 - prop));
    return parse_offset(colon2 + 1, end, &out->offset);
}

// The phandle of the base node that label names in the base's symbols.
int base_label_phandle(const void *fdt, int symbols, const char *label, uint32_t *phandle) {
    if (symbols < 0) return symbols;
    int len = 0;
    const char *path = static_cast<const char *>(fdt_getprop(fdt, symbols, label, &len));
    if (!path) return len;
    // The base's symbol value must be a path terminated inside its property.
    if (!memchr(path, 0, as_u32(len))) return -FDT_ERR_BADVALUE;
    const int node = fdt_path_offset(fdt, path);
    if (node < 0) return node;
    *phandle = fdt_get_phandle(fdt, node);
    return *phandle ? 0 : -FDT_ERR_NOTFOUND;
}

int apply_entry(const void *fdt, int symbols, void *fdto, const char *label,
                const FixupEntry &e) {
    uint32_t phandle = 0;
    const int err = base_label_phandle(fdt, symbols, label, &phandle);
    if (err) return err;
    const int node = fdt_path_offset_namelen(fdto, e.path, e.pathlen);
    if (node == -FDT_ERR_NOTFOUND) return -FDT_ERR_BADOVERLAY;
    if (node < 0) return node;
    u8 cell[4];
    store_be32(cell, phandle);
    return fdt_setprop_inplace_namelen_partial(fdto, node, e.prop, e.proplen, e.offset, cell, 4);
}

// Every entry of one fixups property, strictly in order: each entry's
// write is done before the next is parsed. The bounds come from the
// value's length, which in-place writes never change.
int apply_property(const void *fdt, int symbols, void *fdto, const char *label,
                   const char *value, uint32_t remaining) {
    const char *entry = value;
    do {
        const char *nul = static_cast<const char *>(memchr(entry, 0, remaining));
        if (!nul) return -FDT_ERR_BADOVERLAY;
        const uint32_t n = static_cast<uint32_t>(nul - entry);
        remaining -= n + 1;
        FixupEntry e;
        int err = parse_entry(entry, n, &e);
        if (err) return err;
        err = apply_entry(fdt, symbols, fdto, label, e);
        if (err) return err;
        entry = nul + 1;
    } while (remaining > 0);
    return 0;
}

}  // namespace

int fdt_patch_external_refs_(const void *fdt, void *fdto) {
    const int fixups = fdt_path_offset(fdto, "/__fixups__");
    if (fixups == -FDT_ERR_NOTFOUND) return 0;
    if (fixups < 0) return fixups;
    // A base without symbols fails only at the first well-formed entry.
    const int symbols = fdt_path_offset(fdt, "/__symbols__");
    if (symbols < 0 && symbols != -FDT_ERR_NOTFOUND) return symbols;

    for (int prop = fdt_first_property_offset(fdto, fixups); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *label = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(fdto, prop, &label, &len);
        if (!value) return len == -FDT_ERR_NOTFOUND ? -FDT_ERR_INTERNAL : len;
        const int err =
            apply_property(fdt, symbols, fdto, label, static_cast<const char *>(value), as_u32(len));
        if (err) return err;
    }
    return 0;
}
