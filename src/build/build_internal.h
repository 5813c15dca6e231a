// Sequential-writer helpers shared by the files of src/build.
//
// An unfinished blob keeps all its state in its header: reservation
// entries and structure grow up from byte 48, property names grow down
// from the end of the buffer (totalsize), with one free gap between them.
#ifndef TOVU_FDT_BUILD_INTERNAL_H
#define TOVU_FDT_BUILD_INTERNAL_H

#include "core/blob.h"

// 0 for an unfinished blob, -FDT_ERR_BADSTATE for a finished one,
// -FDT_ERR_BADMAGIC for anything else.
TOVU_HIDDEN int fdt_build_probe_(const void *fdt);

// fdt_build_probe_, then -FDT_ERR_BADSTATE unless the blob is in the
// structure phase (off_dt_strings equal to totalsize).
TOVU_HIDDEN int fdt_build_tree_probe_(const void *fdt);

// Claims the next n bytes of the free gap for structure: grows
// size_dt_struct and returns their address, or null (nothing changed)
// when they do not fit. The bytes are not written.
TOVU_HIDDEN void *fdt_build_claim_(void *fdt, uint32_t n);

// Claims and writes the header of a property record for a value of len
// bytes (len >= 0) whose name stands at nameoff (counted back from the
// end of the buffer, as records hold it until fdt_finish): the record's
// address, or null (nothing changed) when it does not fit. The value
// bytes are not written.
TOVU_HIDDEN tovu::u8 *fdt_build_property_record_(void *fdt, int nameoff, int len);

namespace tovu {

// Where reservation entries and structure begin: bytes 40 to 47 stay zero.
constexpr uint32_t kBuildRsvmapOffset = 48;

// The header's view of an unfinished blob's buffer, read once per call.
struct BuildLayout {
    uint32_t total = 0;         // the buffer size
    uint32_t struct_off = 0;    // off_dt_struct: end of the reservation entries
    uint32_t struct_size = 0;   // size_dt_struct: structure emitted so far
    uint32_t strings_size = 0;  // size_dt_strings: names stored at the end
    bool consistent = false;    // the three regions fit inside total, in order

    static BuildLayout of(const void *fdt) {
        BuildLayout l;
        l.total = hdr_totalsize(fdt);
        l.struct_off = hdr_off_dt_struct(fdt);
        l.struct_size = hdr_size_dt_struct(fdt);
        l.strings_size = hdr_size_dt_strings(fdt);
        l.consistent = l.struct_off >= kBuildRsvmapOffset &&
                       !add_overflows(l.struct_off, l.struct_size) &&
                       !add_overflows(l.head(), l.strings_size) &&
                       l.head() + l.strings_size <= l.total;
        return l;
    }

    // Header, reservation entries and structure: bytes 0 up to head().
    uint32_t head() const { return struct_off + struct_size; }
    // First byte of the strings area.
    uint32_t strings_start() const { return total - strings_size; }
    // Free bytes between the structure and the strings area; none when
    // the header contradicts itself, so nothing is written outside it.
    uint32_t gap() const { return consistent ? strings_start() - head() : 0; }
};

}  // namespace tovu

#endif
