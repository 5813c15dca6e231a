// Appending a property whose name is already stored, at an offset the
// caller remembers: the sequential writer without the strings search, for
// builders that keep their own table of the names they stored. Built into
// the host libraries only.
#include "build/build_internal.h"

using namespace tovu;

namespace {

// Whether nameoff designates a byte of the stored names from which a
// NUL-terminated name reads inside them. Any byte qualifies, not only
// the first of a stored name: a name may share the tail of a longer one.
// The names end with a NUL when the writer stored them; one that does
// not (the buffer changed by other means) makes every offset bad, so no
// name read can run past the end of the buffer.
bool names_a_stored_byte(const void *fdt, const BuildLayout &l, int nameoff) {
    if (!l.consistent || l.strings_size == 0) return false;
    if (nameoff >= 0 || static_cast<uint32_t>(-static_cast<int64_t>(nameoff)) > l.strings_size) return false;
    return bytes_of(fdt)[l.total - 1] == 0;
}

}  // namespace

extern "C" int tovu_fdt_property_at_name_(void *fdt, int nameoff, const void *val, int len) {
    const int err = fdt_build_tree_probe_(fdt);
    if (err) return err;
    if (len < 0) return -FDT_ERR_BADVALUE;
    if (!names_a_stored_byte(fdt, BuildLayout::of(fdt), nameoff)) return -FDT_ERR_BADOFFSET;
    u8 *rec = fdt_build_property_record_(fdt, nameoff, len);
    if (!rec) return -FDT_ERR_NOSPACE;
    // memmove: the value may be a copy of bytes already in this buffer.
    if (len > 0) memmove(rec + kPropHeaderSize, val, as_u32(len));
    return 0;
}
