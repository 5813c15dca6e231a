// String lists: NUL-terminated strings laid end to end in one value.
#include "read/read_internal.h"

using namespace tovu;

namespace {

// One entry of a list value: its length without the NUL, or -1 when no
// NUL lies inside the rem bytes left.
int entry_length(const char *p, uint32_t rem) {
    const uint32_t n = static_cast<uint32_t>(strnlen(p, rem));
    return n == rem ? -1 : as_int(n);
}

const char *list_value(const void *fdt, int nodeoffset, const char *property, uint32_t *len,
                       int *err) {
    int l = 0;
    const char *v = static_cast<const char *>(fdt_getprop(fdt, nodeoffset, property, &l));
    if (!v) {
        *err = l;
        return nullptr;
    }
    *len = as_u32(l);
    return v;
}

}  // namespace

extern "C" int fdt_stringlist_contains(const char *strlist, int listlen, const char *str) {
    if (listlen < 0) return 0;
    const uint32_t want = static_cast<uint32_t>(strlen(str)) + 1;  // the string and its NUL
    const char *p = strlist;
    uint32_t rem = as_u32(listlen);
    // Only whole entries, their NUL inside the list, can match: nothing
    // beyond the list is read, so an unterminated last entry never matches.
    while (rem >= want) {
        if (memcmp(p, str, want) == 0) return 1;
        const char *nul = static_cast<const char *>(memchr(p, 0, rem));
        if (!nul) return 0;
        const uint32_t step = static_cast<uint32_t>(nul - p) + 1;
        p += step;
        rem -= step;
    }
    return 0;
}

extern "C" int fdt_stringlist_count(const void *fdt, int nodeoffset, const char *property) {
    uint32_t len = 0;
    int err = 0;
    const char *p = list_value(fdt, nodeoffset, property, &len, &err);
    if (!p) return err;
    int count = 0;
    for (uint32_t pos = 0; pos < len; ++count) {
        const int n = entry_length(p + pos, len - pos);
        if (n < 0) return -FDT_ERR_BADVALUE;
        pos += as_u32(n) + 1;
    }
    return count;
}

extern "C" int fdt_stringlist_search(const void *fdt, int nodeoffset, const char *property,
                                     const char *string) {
    uint32_t len = 0;
    int err = 0;
    const char *p = list_value(fdt, nodeoffset, property, &len, &err);
    if (!p) return err;
    const uint32_t want = static_cast<uint32_t>(strlen(string));
    int index = 0;
    for (uint32_t pos = 0; pos < len; ++index) {
        const int n = entry_length(p + pos, len - pos);
        if (n < 0) return -FDT_ERR_BADVALUE;
        if (as_u32(n) == want && memcmp(p + pos, string, want) == 0) return index;
        pos += as_u32(n) + 1;
    }
    return -FDT_ERR_NOTFOUND;
}

extern "C" const char *fdt_stringlist_get(const void *fdt, int nodeoffset, const char *property,
                                          int index, int *lenp) {
    uint32_t len = 0;
    int result = 0;
    const char *p = list_value(fdt, nodeoffset, property, &len, &result);
    const char *found = nullptr;
    if (p) {
        result = -FDT_ERR_NOTFOUND;  // also for a negative index
        for (uint32_t pos = 0; pos < len;) {
            const int n = entry_length(p + pos, len - pos);
            if (n < 0) {
                result = -FDT_ERR_BADVALUE;
                break;
            }
            if (index == 0) {
                found = p + pos;
                result = n;
                break;
            }
            // A negative index is never reached; counting it down would
            // overflow from INT_MIN.
            if (index > 0) --index;
            pos += as_u32(n) + 1;
        }
    }
    if (lenp) *lenp = result;
    return found;
}
