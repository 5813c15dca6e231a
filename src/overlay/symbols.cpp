// Stage E: publishes the overlay's labels in the base's "__symbols__"
// node, each path "/<fragment>/__overlay__/<rest>" rewritten to name
// the node's new place, "<target path>/<rest>".
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

constexpr char kOverlayPart[] = "/__overlay__/";
constexpr uint32_t kOverlayPartLen = sizeof(kOverlayPart) - 1;  // 13

struct OverlaySymbol {
    const char *fragment;  // name of a child of the overlay's root
    int fragment_len;
    const char *rest;  // the part after "/__overlay__/", NUL-terminated
    uint32_t rest_len;
};

int parse_symbol(const char *value, int len, OverlaySymbol *out) {
    if (len <= 0) return -FDT_ERR_BADVALUE;
    const uint32_t size = as_u32(len);
    // Exactly one NUL, as the value's last byte.
    if (memchr(value, 0, size) != value + size - 1) return -FDT_ERR_BADVALUE;
    if (value[0] != '/') return -FDT_ERR_BADVALUE;
    const char *end = value + size;  // one past the NUL
    const char *slash = static_cast<const char *>(memchr(value + 1, '/', size - 1));
    if (!slash) return -FDT_ERR_BADOVERLAY;
    // The NUL never matches, so rest stays at or before it.
    if (static_cast<uint32_t>(end - slash) < kOverlayPartLen ||
        memcmp(slash, kOverlayPart, kOverlayPartLen) != 0)
        return -FDT_ERR_BADOVERLAY;
    out->fragment = value + 1;
    out->fragment_len = as_int(static_cast<uint32_t>(slash - out->fragment));
    out->rest = slash + kOverlayPartLen;
    out->rest_len = static_cast<uint32_t>(end - 1 - out->rest);
    return 0;
}

// How the published value begins: a "target-path" text copied as
// written, or the target node's full path built in place.
struct TargetPrefix {
    const char *text;  // the "target-path" value, or null
    uint32_t len;      // prefix length; 0 for the root, which adds only "/"
};

int target_prefix(const void *fdt, int target, const char *path, TargetPrefix *out) {
    if (path) {
        const uint32_t plen = static_cast<uint32_t>(strlen(path));
        if (plen > 1) {
            *out = {path, plen};
            return 0;
        }
        if (plen == 1 && path[0] == '/') {
            *out = {nullptr, 0};
            return 0;
        }
        // A one-character alias: publish the node's resolved path.
    }
    const int plen = fdt_node_path_len_(fdt, target);
    if (plen < 0) return plen;
    *out = {nullptr, plen > 1 ? as_u32(plen) : 0};
    return 0;
}

// Writes the full path of the fragment's target (plen bytes) at out. The
// target is resolved again: reserving the value may have moved it.
int write_target_path(void *fdt, const void *fdto, int fragment, char *out, uint32_t plen) {
    const int target = fdt_fragment_target_(fdt, fdto, fragment, nullptr);
    if (target < 0) return target;
    return fdt_get_path(fdt, target, out, as_int(plen + 1));
}

int publish_symbol(void *fdt, int symbols, const void *fdto, const char *label,
                   const char *value, int len) {
    OverlaySymbol sym;
    int err = parse_symbol(value, len, &sym);
    if (err) return err;
    const int fragment = fdt_subnode_offset_namelen(fdto, 0, sym.fragment, sym.fragment_len);
    if (fragment < 0) return -FDT_ERR_BADOVERLAY;
    if (fdt_subnode_offset(fdto, fragment, "__overlay__") < 0) return -FDT_ERR_BADOVERLAY;

    const char *path = nullptr;
    const int target = fdt_fragment_target_(fdt, fdto, fragment, &path);
    if (target < 0) return target;
    TargetPrefix prefix;
    err = target_prefix(fdt, target, path, &prefix);
    if (err) return err;

    // prefix, "/", rest, NUL; both lengths lie inside blobs, so the sum
    // fits in 32 bits but may not fit a property.
    const uint32_t size = prefix.len + 1 + sym.rest_len + 1;
    if (size > 0x7fffffffu) return -FDT_ERR_NOSPACE;
    void *slot = nullptr;
    err = fdt_setprop_placeholder(fdt, symbols, label, as_int(size), &slot);
    if (err) return err;

    char *out = static_cast<char *>(slot);
    if (prefix.len > 0) {
        if (prefix.text) {
            memcpy(out, prefix.text, prefix.len);
        } else {
            err = write_target_path(fdt, fdto, fragment, out, prefix.len);
            if (err) return err;
        }
    }
    out[prefix.len] = '/';  // over the NUL the path was written with
    memcpy(out + prefix.len + 1, sym.rest, sym.rest_len);
    out[size - 1] = '\0';
    return 0;
}

}  // namespace

int fdt_publish_symbols_(void *fdt, const void *fdto) {
    const int overlay_symbols = fdt_subnode_offset(fdto, 0, "__symbols__");
    if (overlay_symbols < 0) return 0;
    // Taken once: insertions into the node never move its own header.
    int symbols = fdt_subnode_offset(fdt, 0, "__symbols__");
    if (symbols == -FDT_ERR_NOTFOUND) symbols = fdt_add_subnode(fdt, 0, "__symbols__");
    if (symbols < 0) return symbols;

    for (int prop = fdt_first_property_offset(fdto, overlay_symbols); prop >= 0;
         prop = fdt_next_property_offset(fdto, prop)) {
        const char *label = nullptr;
        int len = 0;
        const void *value = fdt_getprop_by_offset(fdto, prop, &label, &len);
        if (!value) return len;
        const int err =
            publish_symbol(fdt, symbols, fdto, label, static_cast<const char *>(value), len);
        if (err) return err;
    }
    return 0;
}

// Sums name length + 1 over the node and its ancestors below the root;
// each step climbs one level, so the loop ends within the node's depth.
int fdt_node_path_len_(const void *fdt, int node) {
    const int err = fdt_ro_probe_(fdt);
    if (err) return err;
    uint32_t len = 0;
    for (;;) {
        int namelen = 0;
        if (!fdt_get_name(fdt, node, &namelen)) return namelen;
        if (namelen == 0) break;
        len += as_u32(namelen) + 1;
        node = fdt_parent_offset(fdt, node);
        if (node < 0) return node;
    }
    return len ? as_int(len) : 1;
}
