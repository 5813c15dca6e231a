// Applying an overlay to a base blob: five stages in a fixed order, then
// both blobs marked as consumed or unusable.
#include "overlay/overlay_internal.h"

using namespace tovu;

namespace {

// Overwrites the magic word: every later probe refuses the blob.
void invalidate(void *fdt) { set_header_field(fdt, kMagic, 0xffffffffu); }

int run_stages(void *fdt, void *fdto, uint32_t delta) {
    int err = fdt_bump_subtree_phandles_(fdto, 0, delta);
    if (err) return err;
    err = fdt_patch_local_refs_(fdto, delta);
    if (err) return err;
    err = fdt_patch_external_refs_(fdt, fdto);
    if (err) return err;
    err = fdt_merge_fragments_(fdt, fdto);
    if (err) return err;
    return fdt_publish_symbols_(fdt, fdto);
}

}  // namespace

extern "C" int fdt_overlay_apply(void *fdt, void *fdto) {
    // Both probes come before the delta's walk of the base, so a garbage
    // header is refused without walking it.
    int err = fdt_ro_probe_(fdt);
    if (err) return err;
    err = fdt_ro_probe_(fdto);
    if (err) return err;
    const uint32_t delta = fdt_get_max_phandle(fdt);

    err = run_stages(fdt, fdto, delta);
    invalidate(fdto);
    if (err) invalidate(fdt);
    return err;
}
