/* Edits a blob with the resizing editor: sets /chosen's "bootargs"
 * (adding /chosen when missing), adds a memory reservation and deletes a
 * node, then packs the blob and writes it out. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovu_fdt.h>

#include "blob_file.h"

/* The editor works inside the blob's totalsize: fdt_open_into gives it a
 * buffer with free space behind the data. When an edit finds too little,
 * it returns -FDT_ERR_NOSPACE and moves nothing, so the blob can be
 * opened into a buffer twice the size and the edit repeated. */
struct tree {
    void *data;
    int size;
};

static int reopen(struct tree *t)
{
    int size = t->size < 0x40000000 ? 2 * t->size : 0;
    void *data = size ? malloc((size_t)size) : NULL;
    int err = data ? fdt_open_into(t->data, data, size) : -FDT_ERR_NOSPACE;

    if (err) {
        free(data);
        return err;
    }
    free(t->data);
    t->data = data;
    t->size = size;
    return 0;
}

/* Runs one edit, reopening into larger buffers until it fits; returns
 * from the calling function (through its err) on any other failure. The
 * call is evaluated afresh on each try, so the offsets it looks up are
 * always current: every successful edit may move what lies behind it. */
#define EDIT(t, call)                                                             \
    do {                                                                          \
        while ((err = (call)) == -FDT_ERR_NOSPACE && (err = reopen(t)) == 0) {    \
        }                                                                         \
        if (err < 0)                                                              \
            return err;                                                           \
    } while (0)

static int edit(struct tree *t, const char *bootargs, const char *remove)
{
    int err;

    if (fdt_path_offset(t->data, "/chosen") == -FDT_ERR_NOTFOUND)
        EDIT(t, fdt_add_subnode(t->data, 0, "chosen")); /* returns the new node's offset */
    EDIT(t, fdt_setprop(t->data, fdt_path_offset(t->data, "/chosen"), "bootargs", bootargs,
                        (int)strlen(bootargs) + 1));
    EDIT(t, fdt_add_mem_rsv(t->data, 0x9f000000, 0x100000));
    if (remove)
        EDIT(t, fdt_del_node(t->data, fdt_path_offset(t->data, remove)));
    /* Gives the free space back: totalsize becomes the bytes in use. */
    return fdt_pack(t->data);
}

int main(int argc, char **argv)
{
    struct tree t = {NULL, 0};
    size_t size;
    void *file;
    int err;

    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s IN OUT BOOTARGS [NODE-TO-DELETE]\n", argv[0]);
        return 2;
    }
    file = read_checked_blob(argv[1], &size, 256); /* size + 256 fits an int */
    if (!file)
        return 1;
    /* Some room to start with; reopen() adds more when an edit needs it. */
    t.size = (int)(size + 256);
    t.data = malloc((size_t)t.size);
    err = t.data ? fdt_open_into(file, t.data, t.size) : -FDT_ERR_NOSPACE;
    if (!err)
        err = edit(&t, argv[3], argc == 5 ? argv[4] : NULL);
    if (err) {
        fprintf(stderr, "%s: %s\n", argv[1], fdt_strerror(err));
    } else {
        uint32_t totalsize = fdt_load_be32((const char *)t.data + offsetof(struct fdt_header, totalsize));
        printf("%s: %u bytes, edited in a buffer of %d\n", argv[2], (unsigned)totalsize, t.size);
        err = write_blob_file(argv[2], t.data, totalsize);
    }
    free(t.data);
    free(file);
    return err ? 1 : 0;
}
