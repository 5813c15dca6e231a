/* Applies an overlay to a base blob and writes the result. The library
 * consumes the overlay once it starts, and a failure leaves the base
 * invalid as well, so the work is done on copies: the files' bytes stay
 * at hand for another try with more room, or for the caller's next use. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* Applies the overlay to a copy of the base opened with room bytes of
 * free space; on success *result is the packed, merged blob. */
static int apply(const void *base, const void *overlay, size_t overlay_size, int room, void **result)
{
    size_t size = fdt_load_be32((const char *)base + offsetof(struct fdt_header, totalsize)) + (size_t)room;
    void *merged = size <= 0x7fffffff ? malloc(size) : NULL; /* blobs stay below 2 GiB */
    void *scratch = malloc(overlay_size);                    /* the overlay's copy, consumed */
    int err = merged && scratch ? fdt_open_into(base, merged, (int)size) : -FDT_ERR_NOSPACE;

    if (!err) {
        memcpy(scratch, overlay, overlay_size);
        err = fdt_overlay_apply(merged, scratch);
    }
    if (!err)
        err = fdt_pack(merged);
    free(scratch);
    if (err) {
        free(merged);
        return err;
    }
    *result = merged;
    return 0;
}

int main(int argc, char **argv)
{
    size_t base_size, overlay_size;
    void *base, *overlay, *merged = NULL;
    int err, room;

    if (argc != 4) {
        fprintf(stderr, "usage: %s BASE OVERLAY OUT\n", argv[0]);
        return 2;
    }
    base = read_checked_blob(argv[1], &base_size, 0);
    overlay = base ? read_checked_blob(argv[2], &overlay_size, 0) : NULL;
    if (!overlay) {
        free(base);
        return 1;
    }
    /* The merge needs at most about the overlay's size again; start there
     * and double the room while the base lacks space. */
    err = -FDT_ERR_NOSPACE;
    for (room = (int)overlay_size; err == -FDT_ERR_NOSPACE && room < 0x10000000; room *= 2)
        err = apply(base, overlay, overlay_size, room, &merged);
    if (err) {
        fprintf(stderr, "%s: cannot apply %s: %s\n", argv[1], argv[2], fdt_strerror(err));
    } else {
        uint32_t totalsize = fdt_load_be32((const char *)merged + offsetof(struct fdt_header, totalsize));
        printf("%s: %u bytes\n", argv[3], (unsigned)totalsize);
        err = write_blob_file(argv[3], merged, totalsize);
    }
    free(merged);
    free(overlay);
    free(base);
    return err ? 1 : 0;
}
