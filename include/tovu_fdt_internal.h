/*
 * Library-internal functions with external linkage. They are part of the
 * library's objects (and of the kernel module) but are not published to
 * other modules: use them only from the library itself or its tests.
 */
#ifndef TOVU_FDT_INTERNAL_H
#define TOVU_FDT_INTERNAL_H

#include "tovu_fdt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Read probe: 0 for a finished blob of a readable version or an
 * unfinished blob that already holds structure. */
TOVU_FDT_EXPORT int fdt_ro_probe_(const void *fdt);

/* Header size in bytes for a format version: 28, 32, 36 or 40. */
TOVU_FDT_EXPORT int fdt_header_size_(uint32_t version);

/* Pointer to len bytes at structure offset offset, or NULL when they do
 * not lie inside the structure block's bounds. */
TOVU_FDT_EXPORT const void *fdt_offset_ptr(const void *fdt, int offset, uint32_t len);

/* Reads the tag at startoffset. Always returns a token; a failure is
 * FDT_END with a negated code in *nextoffset. */
TOVU_FDT_EXPORT uint32_t fdt_next_tag(const void *fdt, int startoffset, int *nextoffset);

TOVU_FDT_EXPORT int fdt_check_node_offset_(const void *fdt, int offset);
TOVU_FDT_EXPORT int fdt_check_prop_offset_(const void *fdt, int offset);

/* First byte position in strtab where s and its NUL stand. */
TOVU_FDT_EXPORT const char *fdt_find_string_(const char *strtab, int tabsize, const char *s);

/* Offset just past the node's FDT_END_NODE tag, or a negated code. */
TOVU_FDT_EXPORT int fdt_node_end_offset_(const void *fdt, int nodeoffset);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_FDT_INTERNAL_H */
