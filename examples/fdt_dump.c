/* Prints a blob's header, its memory reservations and every node's path
 * with its property count and total value bytes. */
#include <stdio.h>
#include <stdlib.h>

#include "tovu_fdt.h"

/* Returns the whole file in a malloc'd buffer that the caller frees, or NULL when a step fails.
   The length goes to *size, which is meaningful only with a non-NULL result. */
static unsigned char *read_blob(const char *path, long *size)
{
    FILE *f = fopen(path, "rb");
    unsigned char *buf;
    if (!f)
        return NULL;
    /* The length is the position at the end of the file, so an input that cannot seek is refused
       here. */
    if (fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return NULL;
    }
    /* The extra byte keeps the request above zero, since malloc(0) may return NULL. An empty file
       thus reaches main's size test and is reported as truncated, not as unreadable. */
    buf = malloc((size_t)*size + 1);
    if (buf && fread(buf, 1, (size_t)*size, f) != (size_t)*size) {
        free(buf);
        buf = NULL;
    }
    fclose(f);
    return buf;
}

static void print_header(const unsigned char *fdt)
{
    /* The order is that of the header's big-endian words: name i belongs to byte 4 * i, so
       "totalsize" is read at 4 and "size_dt_struct" at 36. The ten words take the 40 bytes that
       main demands first. */
    static const char *const names[] = {"magic", "totalsize", "off_dt_struct", "off_dt_strings",
                                        "off_mem_rsvmap", "version", "last_comp_version",
                                        "boot_cpuid_phys", "size_dt_strings", "size_dt_struct"};
    unsigned i;
    printf("header:\n");
    for (i = 0; i < sizeof(names) / sizeof(names[0]); i++)
        printf("  %-18s 0x%08lx (%lu)\n", names[i], (unsigned long)fdt_load_be32(fdt + 4 * i),
               (unsigned long)fdt_load_be32(fdt + 4 * i));
}

static void print_reservations(const void *fdt)
{
    int n = fdt_num_mem_rsv(fdt), i;
    printf("reservations: %d\n", n);
    for (i = 0; i < n; i++) {
        uint64_t address, size;
        if (fdt_get_mem_rsv(fdt, i, &address, &size) == 0)
            printf("  0x%016llx 0x%016llx\n", (unsigned long long)address,
                   (unsigned long long)size);
    }
}

/* Paths are built from a depth-counted walk, one name per level. */
#define MAX_DEPTH 64
/* Counts the terminating NUL, so the longest path has 1023 characters. */
#define MAX_PATH 1024

static int print_nodes(const void *fdt)
{
    int depth = 0, offset, nodes = 0;
    /* ends[d] is the length of the path at depth d. A sibling or a node further up finds its
       parent's length here and overwrites the tail, so nothing has to be undone on leaving a node. */
    int ends[MAX_DEPTH + 1];
    char path[MAX_PATH];
    ends[0] = 0;
    printf("nodes:\n");
    /* Starting from -1 makes the root the first node found, at depth 1. Depth 0 therefore means
       that the walk has left the root. */
    for (offset = fdt_next_node(fdt, -1, &depth); offset >= 0 && depth > 0;
         offset = fdt_next_node(fdt, offset, &depth)) {
        int len, count = 0, bytes = 0, prop;
        const char *name = fdt_get_name(fdt, offset, &len);
        /* Must come before ends[depth] is written: the array's last index is MAX_DEPTH. */
        if (!name || depth > MAX_DEPTH)
            return -FDT_ERR_BADSTRUCTURE;
        /* path[0..ends[d-1]) is the parent's path */
        {
            /* For /soc/uart: the root gives ends[1] = 1; "soc" starts at 1 without a slash and
               gives ends[2] = 4; "uart" puts a slash at 4, starts at 5 and gives ends[3] = 9. */
            int start = ends[depth - 1];
            if (depth == 1) {
                path[0] = '/';
                ends[1] = 1;
            } else {
                /* Counts the slash that is added unless the parent is the root; >= leaves room for
                   the NUL. */
                if (start + (start > 1) + len >= MAX_PATH)
                    return -FDT_ERR_NOSPACE;
                if (start > 1)
                    path[start++] = '/';
                snprintf(path + start, (size_t)(MAX_PATH - start), "%s", name);
                ends[depth] = start + len;
            }
            /* Needed for the root, whose branch above stores the slash without a terminator. */
            path[ends[depth]] = '\0';
        }
        for (prop = fdt_first_property_offset(fdt, offset); prop >= 0;
             prop = fdt_next_property_offset(fdt, prop)) {
            int plen;
            if (fdt_getprop_by_offset(fdt, prop, NULL, &plen)) {
                count++;
                bytes += plen;
            }
        }
        printf("  %s  properties=%d value_bytes=%d\n", path, count, bytes);
        nodes++;
    }
    /* Reaching the end of the structure or leaving the root is a normal finish; other negative
       codes are passed to main. */
    if (offset < 0 && offset != -FDT_ERR_NOTFOUND)
        return offset;
    printf("%d nodes\n", nodes);
    return 0;
}

int main(int argc, char **argv)
{
    long size = 0;
    unsigned char *fdt;
    int err;
    if (argc != 2) {
        fprintf(stderr, "usage: %s BLOB\n", argv[0]);
        return 2;
    }
    fdt = read_blob(argv[1], &size);
    if (!fdt) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    /* Refuse blobs whose header does not fit the file before walking. */
    if (size < 40 || (err = fdt_check_header(fdt)) != 0 ||
        fdt_load_be32(fdt + 4) > (unsigned long)size) {
        /* With fewer than 40 bytes err was never set, so the size is tested first here too. If err
           is 0, the header itself passed but its totalsize exceeds the file, which is also
           reported as truncated. */
        fprintf(stderr, "%s: not a usable blob: %s\n", argv[1],
                fdt_strerror(size < 40 ? -FDT_ERR_TRUNCATED : err ? err : -FDT_ERR_TRUNCATED));
        free(fdt);
        return 1;
    }
    print_header(fdt);
    print_reservations(fdt);
    err = print_nodes(fdt);
    if (err)
        fprintf(stderr, "walk failed: %s\n", fdt_strerror(err));
    free(fdt);
    return err ? 1 : 0;
}
