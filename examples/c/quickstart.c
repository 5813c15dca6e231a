/* Checks a blob file and prints its model and its tree of nodes. */
#include <stdio.h>

#include <tovu_fdt.h>

static char blob[1 << 20]; /* room for any board's blob */

int main(int argc, char **argv)
{
    FILE *f = argc == 2 ? fopen(argv[1], "rb") : NULL;
    size_t size;
    const char *model;
    int node, depth = 0, err;

    if (!f) {
        fprintf(stderr, "usage: %s BLOB (a readable file)\n", argv[0]);
        return 2;
    }
    size = fread(blob, 1, sizeof blob, f);
    err = !feof(f);
    fclose(f);
    if (err) {
        fprintf(stderr, "%s: unreadable, or larger than %zu bytes\n", argv[1], sizeof blob);
        return 1;
    }

    /* Once, before any other call: every other call trusts the header. */
    err = fdt_check_full(blob, (uint32_t)size);
    if (err) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err)); /* "FDT_ERR_..." */
        return 1;
    }
    /* The root is at offset 0; a string is read only if its NUL is inside the value. */
    model = fdt_stringlist_get(blob, 0, "model", 0, NULL);
    printf("model: %s\n", model ? model : "(none)");

    /* Every node in document order; the counter holds the depth. */
    for (node = 0; node >= 0 && depth >= 0; node = fdt_next_node(blob, node, &depth)) {
        const char *name = depth ? fdt_get_name(blob, node, NULL) : "/";
        printf("%*s%s\n", 2 * depth, "", name ? name : "?");
    }
    if (node < 0 && node != -FDT_ERR_NOTFOUND) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(node));
        return 1;
    }
    return 0;
}
