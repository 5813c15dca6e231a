/*
 * Moves whole files between disk and a single heap buffer, which the caller owns after a
 * successful read. The checked reader builds on the plain one and frees the buffer itself when
 * fdt_check_full refuses the contents.
 */
#include "blob_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovu_fdt.h>

/* A blob's totalsize is a 32-bit field the library keeps below 2 GiB. */
#define MAX_BLOB_FILE 0x7fffffffL

void *read_blob_file(const char *path, size_t *size, size_t room)
{
    FILE *f = fopen(path, "rb");
    long length = -1;
    char *buf = NULL;

    if (!f) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return NULL;
    }
    if (fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    /* Testing room first keeps the subtraction from wrapping. With room 256 the longest accepted
       file is 0x7ffffeff bytes. */
    if (length < 0 || room > (size_t)MAX_BLOB_FILE || (size_t)length > (size_t)MAX_BLOB_FILE - room ||
        fseek(f, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: not a readable file of blob size\n", path);
    } else if ((buf = calloc(1, (size_t)length + room)) == NULL) {
        fprintf(stderr, "%s: out of memory\n", path);
    } else if (fread(buf, 1, (size_t)length, f) != (size_t)length) {
        fprintf(stderr, "%s: read error\n", path);
        free(buf);
        buf = NULL;
    } else {
        *size = (size_t)length;
    }
    fclose(f);
    return buf;
}

void *read_checked_blob(const char *path, size_t *size, size_t room)
{
    void *blob = read_blob_file(path, size, room);
    /* A failed read has already printed its message and left *size unset, so it skips the check
       and returns NULL below. */
    int err = blob ? fdt_check_full(blob, (uint32_t)*size) : 0;

    if (err) {
        fprintf(stderr, "%s: %s\n", path, fdt_strerror(err));
        free(blob);
        return NULL;
    }
    return blob;
}

int write_blob_file(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    int ok = f && fwrite(data, 1, size, f) == size;

    /* Buffered data may reach the disk only at fclose, so its failure counts as a failed write
       even after a full fwrite. */
    if (f && fclose(f) != 0)
        ok = 0;
    if (!ok) {
        fprintf(stderr, "%s: cannot write\n", path);
        return -1;
    }
    return 0;
}
