/*
 * The example client module of tovu_fdt: what it is asked to read from a
 * blob and what it records, in a layout both the client (kernel C) and
 * the loader stand-in (user-space C++) read. Every result is a plain
 * number; a pointer into the blob is recorded as its offset from the
 * blob's first byte, so results taken from two copies of one blob can be
 * compared.
 */
#ifndef TOVU_CLIENT_H
#define TOVU_CLIENT_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The client's two entries, which the loader stand-in calls by name. */
#define TOVU_CLIENT_ENTRY "tovu_client_run"
#define TOVU_CLIENT_ERROR_TEXT "tovu_client_error_text"

/* Strings of the string list the client reads, at most. */
#define TOVU_CLIENT_STRINGS 4

/* A result the client did not reach (an earlier step failed). */
#define TOVU_CLIENT_NOT_RUN (-1000)

/* A recorded pointer that was null. */
#define TOVU_CLIENT_NULL (-1)

struct tovu_client_request {
    const char *path;     /* node looked up by path */
    const char *property; /* property of that node that is read */
    const char *cell;     /* 4-byte property of that node, rewritten in place */
    uint32_t cell_value;  /* the value written */
    const char *alias;    /* alias that is resolved */
    const char *strings;  /* string-list property of the alias's node that is read */
};

struct tovu_client_results {
    int32_t check_header;   /* fdt_check_header */
    int32_t check_full;     /* fdt_check_full against the buffer's size */
    int32_t path_node;      /* fdt_path_offset(path) */
    int32_t property_at;    /* fdt_getprop(path node, property): the value */
    int32_t property_len;   /* ... its length, or the error */
    int32_t alias_at;       /* fdt_get_alias(alias): the path it names */
    int32_t alias_node;     /* fdt_path_offset(alias) */
    int32_t string_count;   /* fdt_stringlist_count(alias node, strings) */
    int32_t string_at[TOVU_CLIENT_STRINGS];  /* fdt_stringlist_get, each */
    int32_t string_len[TOVU_CLIENT_STRINGS]; /* ... its length, or the error */
    int32_t string_search;  /* fdt_stringlist_search for the last string read */
    int32_t compatible;     /* fdt_node_check_compatible(alias node, first string) */
    uint32_t cell_before;   /* the cell's value before the write */
    int32_t write;          /* fdt_setprop_inplace_u32(path node, cell, cell_value) */
    uint32_t cell_after;    /* the cell read back after the write */
    int32_t first_error;    /* the first negative result, or 0 */
    const char *error_text; /* fdt_strerror(first_error) */
    int32_t calls;          /* library calls made */
};

/* Runs the client's reads and its write on the blob at fdt, which lies in
 * a buffer of bufsize bytes. Returns first_error. */
int tovu_client_run(void *fdt, uint32_t bufsize, const struct tovu_client_request *request,
                    struct tovu_client_results *results);

/* The text tovu_fdt gives for an error code. */
const char *tovu_client_error_text(int error);

#ifdef __cplusplus
}
#endif

#endif
