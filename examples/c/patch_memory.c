/* Boot-loader fix-ups that change no size: sets the size of the first
 * "reg" entry of a memory node and removes a node, in place, then writes
 * the blob out. Nothing moves, so every offset stays valid throughout. */
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* Overwrites the size cells of the node's first "reg" entry. The cell
 * counts come from the parent; a 2-cell size takes the whole 64 bits, a
 * 1-cell size the low 32. */
static int set_memory_size(void *blob, int node, uint64_t size)
{
    int parent = fdt_parent_offset(blob, node);
    int address_cells = parent >= 0 ? fdt_address_cells(blob, parent) : parent;
    int size_cells = parent >= 0 ? fdt_size_cells(blob, parent) : parent;
    unsigned char cells[8];
    int i;

    if (address_cells < 0 || size_cells < 0)
        return address_cells < 0 ? address_cells : size_cells;
    if (size_cells > 2 || (size_cells == 1 && size > 0xffffffffu))
        return -FDT_ERR_BADVALUE; /* does not fit the cells */
    for (i = 0; i < 4 * size_cells; i++)
        cells[i] = (unsigned char)(size >> (8 * (4 * size_cells - 1 - i)));
    /* A partial write: bytes at an index of the value; -FDT_ERR_NOSPACE
     * when they would pass its end. */
    return fdt_setprop_inplace_namelen_partial(blob, node, "reg", 3, (uint32_t)(4 * address_cells),
                                               cells, 4 * size_cells);
}

int main(int argc, char **argv)
{
    size_t size;
    void *blob;
    int err, node;
    char *end = NULL;
    unsigned long long memory_size = argc > 4 ? strtoull(argv[4], &end, 0) : 0;

    if ((argc != 5 && argc != 6) || end == argv[4] || *end) {
        fprintf(stderr, "usage: %s IN OUT MEMORY-NODE SIZE [NODE-TO-REMOVE]\n", argv[0]);
        return 2;
    }
    blob = read_checked_blob(argv[1], &size, 0);
    if (!blob)
        return 1;
    node = fdt_path_offset(blob, argv[3]);
    err = node < 0 ? node : set_memory_size(blob, node, memory_size);
    if (!err && argc == 6) {
        /* The node and its subtree become FDT_NOP tags, which every
         * reader skips; the blob keeps its size. */
        node = fdt_path_offset(blob, argv[5]);
        err = node < 0 ? node : fdt_nop_node(blob, node);
    }
    if (err) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
        free(blob);
        return 1;
    }
    err = write_blob_file(argv[2], blob, size);
    free(blob);
    return err ? 1 : 0;
}
