// The kernel routines a module of this library may call, as the loader
// stand-in provides them. Each has the kernel routine's semantics; the
// eight standard ones forward to the C library.
#include <cstring>

#include "ko_loader.h"

namespace {

extern "C" {

void *k_memcpy(void *d, const void *s, size_t n) { return std::memcpy(d, s, n); }
void *k_memmove(void *d, const void *s, size_t n) { return std::memmove(d, s, n); }
int k_memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }
void *k_memchr(const void *s, int c, size_t n) { return const_cast<void *>(std::memchr(s, c, n)); }
size_t k_strlen(const char *s) { return std::strlen(s); }
size_t k_strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
char *k_strchr(const char *s, int c) { return const_cast<char *>(std::strchr(s, c)); }
char *k_strrchr(const char *s, int c) { return const_cast<char *>(std::strrchr(s, c)); }

// Kernel __memzero: fills n bytes at p with zero.
void k_memzero(void *p, size_t n) { std::memset(p, 0, n); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

// Kernel simple_strtoul: no leading blanks or sign; base 0 picks 8, 10 or
// 16 from the prefix, base 16 skips a "0x"; stops at the first character
// that is not a digit of the base and stores its address in *endp.
unsigned long k_simple_strtoul(const char *cp, char **endp, unsigned int base) {
    if (base == 0) {
        base = 10;
        if (cp[0] == '0') {
            base = 8;
            if ((cp[1] == 'x' || cp[1] == 'X') && digit_value(cp[2]) < 16) base = 16;
        }
    }
    if (base == 16 && cp[0] == '0' && (cp[1] == 'x' || cp[1] == 'X')) cp += 2;
    unsigned long value = 0;
    for (int d; (d = digit_value(*cp)) < static_cast<int>(base); ++cp)
        value = value * base + static_cast<unsigned long>(d);
    if (endp) *endp = const_cast<char *>(cp);
    return value;
}

}  // extern "C"

struct Routine {
    const char *name;
    void *address;
};

const Routine kRoutines[] = {
    {"memcpy", reinterpret_cast<void *>(&k_memcpy)},
    {"memmove", reinterpret_cast<void *>(&k_memmove)},
    {"memcmp", reinterpret_cast<void *>(&k_memcmp)},
    {"memchr", reinterpret_cast<void *>(&k_memchr)},
    {"strlen", reinterpret_cast<void *>(&k_strlen)},
    {"strnlen", reinterpret_cast<void *>(&k_strnlen)},
    {"strchr", reinterpret_cast<void *>(&k_strchr)},
    {"strrchr", reinterpret_cast<void *>(&k_strrchr)},
    {"__memzero", reinterpret_cast<void *>(&k_memzero)},
    {"simple_strtoul", reinterpret_cast<void *>(&k_simple_strtoul)},
};

}  // namespace

namespace koload {

void *kernel_routine(const char *name) {
    for (const Routine &r : kRoutines)
        if (std::strcmp(r.name, name) == 0) return r.address;
    return nullptr;
}

}  // namespace koload
