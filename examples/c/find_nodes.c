/* Looks nodes up in a blob: by path, by "compatible" string and by
 * phandle. Prints the children of /cpus, every node compatible with the
 * string given, and the node the root's "interrupt-parent" names. */
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* Prints a node's full path, or the reason it cannot be built. */
static void print_path(const void *blob, const char *label, int node)
{
    char path[256];
    int err = fdt_get_path(blob, node, path, (int)sizeof path);

    printf("%s%s\n", label, err ? fdt_strerror(err) : path);
}

static int find_nodes(const void *blob, const char *compatible)
{
    const void *parent;
    int node, len;

    /* By path; a path may also start with an alias ("serial0/..."). */
    node = fdt_path_offset(blob, "/cpus");
    if (node >= 0)
        for (node = fdt_first_subnode(blob, node); node >= 0; node = fdt_next_subnode(blob, node))
            print_path(blob, "cpu: ", node);

    /* Every match, in document order: each search starts after the last. */
    for (node = fdt_node_offset_by_compatible(blob, -1, compatible); node >= 0;
         node = fdt_node_offset_by_compatible(blob, node, compatible))
        print_path(blob, "compatible: ", node);
    if (node != -FDT_ERR_NOTFOUND)
        return node;

    /* By phandle: a one-cell reference, big-endian. */
    parent = fdt_getprop(blob, 0, "interrupt-parent", &len);
    if (parent && len == 4) {
        node = fdt_node_offset_by_phandle(blob, fdt_load_be32(parent));
        if (node < 0)
            printf("interrupt-parent: %s\n", fdt_strerror(node));
        else
            print_path(blob, "interrupt-parent: ", node);
    }
    return 0;
}

int main(int argc, char **argv)
{
    size_t size;
    void *blob;
    int err;

    if (argc != 3) {
        fprintf(stderr, "usage: %s BLOB COMPATIBLE\n", argv[0]);
        return 2;
    }
    blob = read_checked_blob(argv[1], &size, 0);
    if (!blob)
        return 1;
    err = find_nodes(blob, argv[2]);
    if (err)
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
    free(blob);
    return err ? 1 : 0;
}
