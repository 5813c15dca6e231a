/*
 * Stand-in for the kernel's <linux/types.h>, enough for tovu_fdt.h: the
 * fixed-width integer types and size_t. The module build has no kernel
 * tree; these come from the compiler's own freestanding headers (the
 * build passes -nostdinc, so no C library header is reachable). In a
 * real kernel tree the kernel's header is used instead.
 */
#ifndef TOVU_KLAYER_LINUX_TYPES_H
#define TOVU_KLAYER_LINUX_TYPES_H

#include <stddef.h>
#include <stdint.h>

#endif
