// Host stand-ins for the two kernel routines a C library does not have.
// Built only into host libraries; the kernel supplies its own.
#include "core/blob.h"

// On a host the C library's memset does the work (the compiler would turn
// a zeroing loop into a memset call anyway).
extern "C" TOVU_HIDDEN void __memzero(void *p, size_t n) { memset(p, 0, n); }

// Decimal-only, as the library uses it: digits from cp on, stops at the
// first non-digit and reports where. Overflow wraps as unsigned long.
extern "C" TOVU_HIDDEN unsigned long simple_strtoul(const char *cp, char **endp,
                                                    unsigned int base) {
    (void)base;
    unsigned long value = 0;
    while (*cp >= '0' && *cp <= '9') {
        value = value * 10u + static_cast<unsigned long>(*cp - '0');
        ++cp;
    }
    if (endp) *endp = const_cast<char *>(cp);
    return value;
}
