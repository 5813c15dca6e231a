// The base node a fragment of the overlay is to be merged into.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

void set_path(const char **pathp, const char *path) {
    if (pathp) *pathp = path;
}

}  // namespace

// "target" (a phandle) takes precedence; "target-path" is read only when
// "target" is absent or holds 0.
int fdt_fragment_target_(const void *fdt, const void *fdto, int fragment, const char **pathp) {
    int len = 0;
    const void *target = fdt_getprop(fdto, fragment, "target", &len);
    if (target) {
        if (len != 4) return -FDT_ERR_BADPHANDLE;
        const uint32_t phandle = load_be32(target);
        if (phandle == kNoPhandle) return -FDT_ERR_BADPHANDLE;
        if (phandle != 0) {
            const int node = fdt_node_offset_by_phandle(fdt, phandle);
            if (node >= 0) set_path(pathp, nullptr);
            return node;
        }
    }
    const char *path = static_cast<const char *>(fdt_getprop(fdto, fragment, "target-path", &len));
    if (!path) return len == -FDT_ERR_NOTFOUND ? -FDT_ERR_BADOVERLAY : len;
    // The path is used as a string: it must end inside its property.
    if (!memchr(path, 0, as_u32(len))) return -FDT_ERR_BADOVERLAY;
    const int node = fdt_path_offset(fdt, path);
    if (node >= 0) set_path(pathp, path);
    return node;
}
