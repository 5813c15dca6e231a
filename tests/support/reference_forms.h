// Plain reference forms of the library's faster searches and scans: the
// straightforward byte-by-byte or tag-by-tag versions, kept on the test
// side so that differential tests and fuzz targets can hold the
// library's results to them exactly.
#pragma once

#include <cstring>

namespace reference {

// First byte position p of strtab with p + n <= tabsize at which the n
// bytes of s and its NUL stand, or null.
inline const char *find_string(const char *strtab, int tabsize, const char *s) {
    const size_t n = std::strlen(s) + 1;
    if (tabsize < 0) return nullptr;
    for (size_t p = 0; p + n <= size_t(tabsize); ++p)
        if (std::memcmp(strtab + p, s, n) == 0) return strtab + p;
    return nullptr;
}

}  // namespace reference
