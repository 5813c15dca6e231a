// Property names: resolving a name offset into a bounded string, for
// finished blobs (offsets count forward from the strings block) and
// unfinished ones (offsets count back from it).
#include "read/read_internal.h"

using namespace tovu;

namespace tovu {

StringsView StringsView::of(const void *fdt) {
    // Every field given explicitly, as in StructView::of.
    const int probe = fdt_ro_probe_(fdt);
    if (probe) return StringsView{nullptr, 0, 0, 0, 0, false, probe};
    return StringsView{bytes_of(fdt),         hdr_off_dt_strings(fdt),  hdr_totalsize(fdt),
                       hdr_size_dt_strings(fdt), hdr_version(fdt), is_finished(fdt), 0};
}

int StringsView::bounds(int stroffset, const char **start, uint32_t *avail) const {
    if (probe) return probe;
    const uint32_t off = as_u32(stroffset);
    const uint32_t at = off_strings + off;  // wraps for negative offsets
    if (at >= total) return -FDT_ERR_BADOFFSET;
    uint32_t len = total - at;

    if (finished) {
        if (stroffset < 0) return -FDT_ERR_BADOFFSET;
        if (version >= 17) {
            if (off >= size) return -FDT_ERR_BADOFFSET;
            if (size - off < len) len = size - off;
        }
    } else {
        if (stroffset >= 0) return -FDT_ERR_BADOFFSET;
        const uint32_t back = 0u - off;  // magnitude of the negative offset
        if (back > size) return -FDT_ERR_BADOFFSET;
        if (back < len) len = back;  // the string must end before off_dt_strings
    }
    *start = reinterpret_cast<const char *>(blob + at);
    *avail = len;
    return 0;
}

}  // namespace tovu

extern "C" const char *fdt_get_string(const void *fdt, int stroffset, int *lenp) {
    const char *s = nullptr;
    uint32_t avail = 0;
    int err = StringsView::of(fdt).bounds(stroffset, &s, &avail);
    if (!err) {
        const void *nul = memchr(s, 0, avail);
        if (nul) {
            if (lenp) *lenp = as_int(static_cast<uint32_t>(static_cast<const char *>(nul) - s));
            return s;
        }
        err = -FDT_ERR_TRUNCATED;
    }
    if (lenp) *lenp = err;
    return nullptr;
}

extern "C" const char *fdt_string(const void *fdt, int stroffset) {
    return fdt_get_string(fdt, stroffset, nullptr);
}
