/* Checks a blob file with fdt_check_full and prints the library's version
 * and the root node's "model" and "compatible" strings: the example of
 * docs/consuming.md, built by every way of consuming the library that the
 * page shows. */
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

static void *read_file(const char *path, long *size)
{
    FILE *f = fopen(path, "rb");
    void *buf = NULL;
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        buf = malloc((size_t)*size);
        if (buf && fread(buf, 1, (size_t)*size, f) != (size_t)*size) {
            free(buf);
            buf = NULL;
        }
    }
    fclose(f);
    return buf;
}

int main(int argc, char **argv)
{
    long size = 0;
    int len, i, n, err;
    const char *model;
    void *blob;

    if (argc != 2) {
        fprintf(stderr, "usage: %s BLOB\n", argv[0]);
        return 2;
    }
    blob = read_file(argv[1], &size);
    if (!blob) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    /* Once, before trusting a blob of unknown origin. */
    err = fdt_check_full(blob, (uint32_t)size);
    if (err) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
        free(blob);
        return 1;
    }
    printf("tovu_fdt %s\n", TOVU_FDT_VERSION_STRING);
    model = fdt_getprop(blob, 0, "model", &len);
    if (model && len > 0)
        printf("model: %.*s\n", len - 1, model);
    n = fdt_stringlist_count(blob, 0, "compatible");
    for (i = 0; i < n; i++)
        printf("compatible: %s\n", fdt_stringlist_get(blob, 0, "compatible", i, &len));
    free(blob);
    return 0;
}
