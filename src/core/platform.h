// The only routines the library calls. In the kernel they are the
// kernel's own; on a host the C library supplies the first eight and the
// host platform unit supplies __memzero and simple_strtoul.
#ifndef TOVU_FDT_PLATFORM_H
#define TOVU_FDT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if __STDC_HOSTED__
// A hosted build takes the C library's own declarations, so units that
// also include <string.h> agree with ours.
#include <string.h>
#else
extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
}
#endif

extern "C" {
void __memzero(void *p, size_t n);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
}

namespace tovu {

inline void zero_fill(void *p, uint32_t n) { __memzero(p, n); }

}  // namespace tovu

#endif
