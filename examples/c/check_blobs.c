/* Checks each blob file named on the command line and prints its format
 * version and size, or why it was refused. Exit status 1 when any file
 * fails. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* A header field, read big-endian from any address. */
static uint32_t header_field(const void *blob, size_t offset)
{
    return fdt_load_be32((const char *)blob + offset);
}

int main(int argc, char **argv)
{
    int status = argc > 1 ? 0 : 2;
    int i;

    for (i = 1; i < argc; i++) {
        size_t size;
        int err;
        void *blob = read_blob_file(argv[i], &size, 0);

        if (!blob) {
            status = 1;
            continue;
        }
        /* The whole blob against the bytes actually read: every later call
         * trusts the header's totalsize, so this check comes first. */
        err = fdt_check_full(blob, (uint32_t)size);
        if (err) {
            printf("%s: refused: %s\n", argv[i], fdt_strerror(err));
            status = 1;
        } else {
            printf("%s: ok, version %u, %u bytes\n", argv[i],
                   (unsigned)header_field(blob, offsetof(struct fdt_header, version)),
                   (unsigned)header_field(blob, offsetof(struct fdt_header, totalsize)));
        }
        free(blob);
    }
    if (argc < 2)
        fprintf(stderr, "usage: %s BLOB...\n", argv[0]);
    return status;
}
