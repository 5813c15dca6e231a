/*
 * The example client module: a kernel module that calls tovu_fdt by name.
 * It declares the functions it uses through the public header, like any
 * other module; its undefined fdt_* names are resolved against tovu_fdt's
 * export table when it is loaded (after tovu_fdt, which its module
 * information names in depends=).
 *
 * On the blob it is handed it checks the blob, looks up a path and an
 * alias, reads a property and a string list, and rewrites one cell in
 * place, recording every result for the loader stand-in to compare with
 * its own direct calls.
 *
 * A real client would make these calls from its own probe or
 * initialisation routine; the stand-in calls the entry directly so that
 * it can hand the client a blob.
 */
#include <linux/types.h>

#include "tovu_fdt.h"
#include "tovu_client.h"

#ifdef TOVU_CLIENT_FAULT_UNKNOWN
/* Faulty variant: a name that no loaded module exports. */
int fdt_node_offset_by_label(const void *fdt, const char *label);
#endif

/* Offset of p from the blob's first byte, or TOVU_CLIENT_NULL. */
static int32_t blob_offset(const void *fdt, const void *p)
{
    if (!p)
        return TOVU_CLIENT_NULL;
    return (int32_t)((const char *)p - (const char *)fdt);
}

/* Counts one library call and keeps the first negative result. */
static void note(struct tovu_client_results *r, int32_t result)
{
    r->calls++;
    if (result < 0 && r->first_error == 0)
        r->first_error = result;
}

/* Field by field: a whole-structure fill could become a memset call,
 * which is no routine a module may call. */
static void clear_results(struct tovu_client_results *r)
{
    int i;

    r->check_header = r->check_full = r->path_node = TOVU_CLIENT_NOT_RUN;
    r->property_at = r->property_len = TOVU_CLIENT_NOT_RUN;
    r->alias_at = r->alias_node = r->string_count = TOVU_CLIENT_NOT_RUN;
    for (i = 0; i < TOVU_CLIENT_STRINGS; i++)
        r->string_at[i] = r->string_len[i] = TOVU_CLIENT_NOT_RUN;
    r->string_search = r->compatible = r->write = TOVU_CLIENT_NOT_RUN;
    r->cell_before = r->cell_after = (uint32_t)TOVU_CLIENT_NOT_RUN;
    r->first_error = 0;
    r->error_text = 0;
    r->calls = 0;
}

static void read_path(const void *fdt, const struct tovu_client_request *q,
                      struct tovu_client_results *r)
{
    const void *value;
    int len;

    r->path_node = fdt_path_offset(fdt, q->path);
    note(r, r->path_node);
    if (r->path_node < 0)
        return;
    value = fdt_getprop(fdt, r->path_node, q->property, &len);
    note(r, len);
    r->property_at = blob_offset(fdt, value);
    r->property_len = len;
}

static void read_strings(const void *fdt, const struct tovu_client_request *q,
                         struct tovu_client_results *r)
{
    const char *first = 0, *last = 0;
    int i;

    r->string_count = fdt_stringlist_count(fdt, r->alias_node, q->strings);
    note(r, r->string_count);
    for (i = 0; i < r->string_count && i < TOVU_CLIENT_STRINGS; i++) {
        int len;
        const char *s = fdt_stringlist_get(fdt, r->alias_node, q->strings, i, &len);

        note(r, len);
        r->string_at[i] = blob_offset(fdt, s);
        r->string_len[i] = len;
        if (!s)
            break;
        if (!first)
            first = s;
        last = s;
    }
    if (!last)
        return;
    r->string_search = fdt_stringlist_search(fdt, r->alias_node, q->strings, last);
    note(r, r->string_search);
    r->compatible = fdt_node_check_compatible(fdt, r->alias_node, first);
    note(r, r->compatible);
}

static void read_alias(const void *fdt, const struct tovu_client_request *q,
                       struct tovu_client_results *r)
{
    r->alias_at = blob_offset(fdt, fdt_get_alias(fdt, q->alias));
    r->calls++;
    r->alias_node = fdt_path_offset(fdt, q->alias);
    note(r, r->alias_node);
    if (r->alias_node >= 0)
        read_strings(fdt, q, r);
}

static void write_cell(void *fdt, const struct tovu_client_request *q,
                       struct tovu_client_results *r)
{
    const void *value;
    int len;

    if (r->path_node < 0)
        return;
    value = fdt_getprop(fdt, r->path_node, q->cell, &len);
    note(r, len);
    if (value && len == 4)
        r->cell_before = fdt_load_be32(value);
    r->write = fdt_setprop_inplace_u32(fdt, r->path_node, q->cell, q->cell_value);
    note(r, r->write);
    if (r->write != 0)
        return;
    value = fdt_getprop(fdt, r->path_node, q->cell, &len);
    note(r, len);
    if (value && len == 4)
        r->cell_after = fdt_load_be32(value);
}

/* A tail call: built without long calls it is a plain branch (b, with an
 * R_ARM_JUMP24 relocation), where the other calls are bl (R_ARM_CALL). */
const char *tovu_client_error_text(int error)
{
    return fdt_strerror(error);
}

int tovu_client_run(void *fdt, uint32_t bufsize, const struct tovu_client_request *request,
                    struct tovu_client_results *results)
{
    clear_results(results);
    results->check_header = fdt_check_header(fdt);
    note(results, results->check_header);
    if (results->check_header == 0) {
        results->check_full = fdt_check_full(fdt, bufsize);
        note(results, results->check_full);
        read_path(fdt, request, results);
        read_alias(fdt, request, results);
        write_cell(fdt, request, results);
    }
#ifdef TOVU_CLIENT_FAULT_UNPUBLISHED
    /* Faulty variant: tovu_fdt has this function but does not export it. */
    note(results, fdt_open_into(fdt, fdt, (int)bufsize));
#endif
#ifdef TOVU_CLIENT_FAULT_UNKNOWN
    note(results, fdt_node_offset_by_label(fdt, request->alias));
#endif
    results->error_text = tovu_client_error_text(results->first_error);
    results->calls++;
    return results->first_error;
}
