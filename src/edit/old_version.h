// Conversion of a structure block older than version 16 (full-path node
// names, 4-byte gaps before 8-aligned values) into version 17 form.
#ifndef TOVU_FDT_OLD_VERSION_H
#define TOVU_FDT_OLD_VERSION_H

#include "core/blob.h"

namespace tovu {

// Writes the converted structure to out (when not null) and returns its
// size in bytes, or the walker's error, or -FDT_ERR_BADSTRUCTURE for a
// stored name without "/". out must not overlap the source blob.
TOVU_HIDDEN int convert_old_structure(const void *fdt, u8 *out);

// The strings size that holds every property name the blob reads: at
// least strings_size, raised to the end of any name (its NUL included)
// that runs past it. Call it on a structure that walks to FDT_END.
TOVU_HIDDEN uint32_t old_strings_extent(const void *fdt, uint32_t strings_size);

}  // namespace tovu

#endif
