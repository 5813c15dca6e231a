/* Builds a small board's blob front to back with the sequential writer,
 * growing the buffer whenever a call finds it full, and writes it out. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* The buffer the unfinished blob lives in. It starts small on purpose:
 * a call that finds it full returns -FDT_ERR_NOSPACE and changes nothing,
 * so the blob can move into a larger buffer and the call be repeated. */
struct buffer {
    void *data;
    uint32_t size;
};

static int grow(struct buffer *b)
{
    uint32_t size = 2 * b->size;
    void *data = b->size < 0x40000000 ? malloc(size) : NULL; /* blobs stay below 2 GiB */
    int err = data ? fdt_resize(b->data, data, size) : -FDT_ERR_NOSPACE;

    if (err) {
        free(data);
        return err;
    }
    free(b->data);
    b->data = data;
    b->size = size;
    return 0;
}

/* Runs one writer call, growing the buffer until it fits, and returns from
 * the calling function (through its err) on any other failure. The call is
 * evaluated afresh on each try, so it always sees the current buffer. */
#define WRITE(b, call)                                                            \
    do {                                                                          \
        while ((err = (call)) == -FDT_ERR_NOSPACE && (err = grow(b)) == 0) {      \
        }                                                                         \
        if (err)                                                                  \
            return err;                                                           \
    } while (0)

/* Property values are big-endian: strings with their NUL, cells as 32-bit
 * words. */
static int string_property(void *fdt, const char *name, const char *value)
{
    return fdt_property(fdt, name, value, (int)strlen(value) + 1);
}

static int cells_property(void *fdt, const char *name, const uint32_t *cells, int count)
{
    void *value;
    int i, err = fdt_property_placeholder(fdt, name, 4 * count, &value);

    for (i = 0; !err && i < count; i++) {
        unsigned char *cell = (unsigned char *)value + 4 * i;
        cell[0] = (unsigned char)(cells[i] >> 24);
        cell[1] = (unsigned char)(cells[i] >> 16);
        cell[2] = (unsigned char)(cells[i] >> 8);
        cell[3] = (unsigned char)cells[i];
    }
    return err;
}

static int u32_property(void *fdt, const char *name, uint32_t value)
{
    return cells_property(fdt, name, &value, 1);
}

static int build_board(struct buffer *b)
{
    static const uint32_t memory[] = {0x80000000, 0x20000000};
    static const uint32_t serial[] = {0x10000000, 0x100};
    static const uint32_t lvds[] = {0xfeb90000, 0x1000};
    int err;

    err = fdt_create(b->data, b->size);
    if (err)
        return err;
    WRITE(b, fdt_add_reservemap_entry(b->data, 0x9f000000, 0x100000));
    WRITE(b, fdt_finish_reservemap(b->data));

    WRITE(b, fdt_begin_node(b->data, "")); /* the root */
    WRITE(b, string_property(b->data, "model", "Acme Panel Board"));
    WRITE(b, string_property(b->data, "compatible", "acme,panel-board"));
    WRITE(b, u32_property(b->data, "#address-cells", 1));
    WRITE(b, u32_property(b->data, "#size-cells", 1));

    WRITE(b, fdt_begin_node(b->data, "chosen"));
    WRITE(b, string_property(b->data, "bootargs", "console=ttyS0,115200"));
    WRITE(b, fdt_end_node(b->data));

    WRITE(b, fdt_begin_node(b->data, "memory@80000000"));
    WRITE(b, string_property(b->data, "device_type", "memory"));
    WRITE(b, cells_property(b->data, "reg", memory, 2));
    WRITE(b, fdt_end_node(b->data));

    WRITE(b, fdt_begin_node(b->data, "backlight"));
    WRITE(b, string_property(b->data, "compatible", "pwm-backlight"));
    WRITE(b, u32_property(b->data, "phandle", 1));
    WRITE(b, fdt_end_node(b->data));

    WRITE(b, fdt_begin_node(b->data, "soc"));
    WRITE(b, string_property(b->data, "compatible", "simple-bus"));
    WRITE(b, u32_property(b->data, "#address-cells", 1));
    WRITE(b, u32_property(b->data, "#size-cells", 1));
    WRITE(b, fdt_property(b->data, "ranges", "", 0)); /* an empty value */

    WRITE(b, fdt_begin_node(b->data, "serial@10000000"));
    WRITE(b, string_property(b->data, "compatible", "ns16550a"));
    WRITE(b, cells_property(b->data, "reg", serial, 2));
    WRITE(b, fdt_end_node(b->data));

    WRITE(b, fdt_begin_node(b->data, "lvds@feb90000"));
    WRITE(b, string_property(b->data, "compatible", "acme,lvds"));
    WRITE(b, cells_property(b->data, "reg", lvds, 2));
    WRITE(b, string_property(b->data, "status", "disabled"));
    WRITE(b, u32_property(b->data, "phandle", 2));
    WRITE(b, fdt_begin_node(b->data, "ports"));
    WRITE(b, u32_property(b->data, "#address-cells", 1));
    WRITE(b, u32_property(b->data, "#size-cells", 0));
    WRITE(b, fdt_begin_node(b->data, "port@1"));
    WRITE(b, u32_property(b->data, "reg", 1));
    WRITE(b, fdt_end_node(b->data)); /* port@1 */
    WRITE(b, fdt_end_node(b->data)); /* ports */
    WRITE(b, fdt_end_node(b->data)); /* lvds@feb90000 */
    WRITE(b, fdt_end_node(b->data)); /* soc */

    /* Labels, so that overlays can refer to these nodes by name. */
    WRITE(b, fdt_begin_node(b->data, "__symbols__"));
    WRITE(b, string_property(b->data, "backlight", "/backlight"));
    WRITE(b, string_property(b->data, "lvds0", "/soc/lvds@feb90000"));
    WRITE(b, fdt_end_node(b->data));

    WRITE(b, fdt_end_node(b->data)); /* the root */
    WRITE(b, fdt_finish(b->data));
    return 0;
}

int main(int argc, char **argv)
{
    struct buffer b = {NULL, 64};
    int err;

    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    b.data = malloc(b.size);
    err = b.data ? build_board(&b) : -FDT_ERR_NOSPACE;
    /* fdt_finish set totalsize to the bytes in use; the rest of the
     * buffer is not part of the blob. */
    if (!err)
        err = fdt_check_full(b.data, b.size);
    if (err) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
    } else {
        uint32_t totalsize = fdt_load_be32((const char *)b.data + offsetof(struct fdt_header, totalsize));
        printf("%s: %u bytes, built in a buffer of %u\n", argv[1], (unsigned)totalsize, (unsigned)b.size);
        err = write_blob_file(argv[1], b.data, totalsize);
    }
    free(b.data);
    return err ? 1 : 0;
}
