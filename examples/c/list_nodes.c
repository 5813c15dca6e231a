/* Prints a blob's tree: every node's name, indented by its depth, with
 * the number of its properties. */
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* The number of properties of a node, or a negative error code. */
static int count_properties(const void *blob, int node)
{
    int count = 0;
    int prop;

    for (prop = fdt_first_property_offset(blob, node); prop >= 0;
         prop = fdt_next_property_offset(blob, prop))
        count++;
    return prop == -FDT_ERR_NOTFOUND ? count : prop;
}

/* Walks the whole tree in document order. The depth counter goes up by
 * one on entering a node and down on leaving one; the root is depth 0. */
static int list_nodes(const void *blob)
{
    int depth = 0;
    int node;

    /* The walk ends when the counter falls below 0 on leaving the root
     * (the offset then returned is not a node), or with -FDT_ERR_NOTFOUND
     * at the end of the structure block. */
    for (node = 0; node >= 0 && depth >= 0; node = fdt_next_node(blob, node, &depth)) {
        int len;
        const char *name = fdt_get_name(blob, node, &len); /* len: the code on failure */
        int props = count_properties(blob, node);

        if (!name)
            return len;
        if (props < 0)
            return props;
        printf("%*s%s (%d %s)\n", 2 * depth, "", depth == 0 ? "/" : name, props,
               props == 1 ? "property" : "properties");
    }
    return node >= 0 || node == -FDT_ERR_NOTFOUND ? 0 : node;
}

int main(int argc, char **argv)
{
    size_t size;
    void *blob;
    int err;

    if (argc != 2) {
        fprintf(stderr, "usage: %s BLOB\n", argv[0]);
        return 2;
    }
    blob = read_checked_blob(argv[1], &size, 0);
    if (!blob)
        return 1;
    err = list_nodes(blob);
    if (err)
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
    free(blob);
    return err ? 1 : 0;
}
