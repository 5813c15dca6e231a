/* Prints a node's properties: every name with its length, the strings of
 * "compatible", and each "reg" entry decoded with the parent's cell
 * counts. Then the blob's memory reservations. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* A value of 1 to 4 big-endian cells as one number (the high cells of a
 * 3- or 4-cell address do not fit and are dropped). */
static uint64_t read_cells(const unsigned char *cells, int count)
{
    uint64_t value = 0;
    int i;

    for (i = 0; i < count; i++)
        value = (value << 32) | fdt_load_be32(cells + 4 * i);
    return value;
}

/* "reg" holds (address, size) pairs in the cell counts of the node's
 * parent, whose "#address-cells" and "#size-cells" default to 2 and 1. */
static int print_reg(const void *blob, int node)
{
    int parent = fdt_parent_offset(blob, node);
    int address_cells = parent >= 0 ? fdt_address_cells(blob, parent) : parent;
    int size_cells = parent >= 0 ? fdt_size_cells(blob, parent) : parent;
    const unsigned char *reg;
    int len, entry, i;

    if (address_cells < 0 || size_cells < 0)
        return address_cells < 0 ? address_cells : size_cells;
    reg = fdt_getprop(blob, node, "reg", &len);
    if (!reg)
        return len == -FDT_ERR_NOTFOUND ? 0 : len;
    entry = 4 * (address_cells + size_cells);
    for (i = 0; i + entry <= len; i += entry)
        printf("reg: address 0x%" PRIx64 ", size 0x%" PRIx64 "\n", read_cells(reg + i, address_cells),
               read_cells(reg + i + 4 * address_cells, size_cells));
    return len % entry ? -FDT_ERR_BADVALUE : 0;
}

static int show_node(const void *blob, const char *path)
{
    int node = fdt_path_offset(blob, path);
    int prop, n, i, len;

    if (node < 0)
        return node;
    for (prop = fdt_first_property_offset(blob, node); prop >= 0;
         prop = fdt_next_property_offset(blob, prop)) {
        const char *name;

        if (!fdt_getprop_by_offset(blob, prop, &name, &len))
            return len;
        printf("%s: %d bytes\n", name, len);
    }
    if (prop != -FDT_ERR_NOTFOUND)
        return prop;

    /* A string list: fdt_stringlist_get checks that each string ends
     * inside the value. */
    n = fdt_stringlist_count(blob, node, "compatible");
    for (i = 0; i < n; i++)
        printf("compatible[%d]: %s\n", i, fdt_stringlist_get(blob, node, "compatible", i, NULL));
    if (n < 0 && n != -FDT_ERR_NOTFOUND)
        return n;

    n = print_reg(blob, node);
    if (n < 0)
        return n;

    n = fdt_num_mem_rsv(blob);
    for (i = 0; i < n; i++) {
        uint64_t address, size;
        int err = fdt_get_mem_rsv(blob, i, &address, &size);

        if (err)
            return err;
        printf("reserved: 0x%" PRIx64 ", size 0x%" PRIx64 "\n", address, size);
    }
    return n < 0 ? n : 0;
}

int main(int argc, char **argv)
{
    size_t size;
    void *blob;
    int err;

    if (argc != 3) {
        fprintf(stderr, "usage: %s BLOB PATH\n", argv[0]);
        return 2;
    }
    blob = read_checked_blob(argv[1], &size, 0);
    if (!blob)
        return 1;
    err = show_node(blob, argv[2]);
    if (err)
        fprintf(stderr, "%s: %s: %s\n", argv[1], argv[2], fdt_strerror(err));
    free(blob);
    return err ? 1 : 0;
}
