// Bounds on peak memory in tests, in the KiB that ru_maxrss counts.
#pragma once

#include <cstdint>

namespace testblob {

constexpr long kMiB = 1024;

// What reserving address space for bytes costs beyond the bytes touched.
// Nothing in an ordinary build; under AddressSanitizer the shadow of the
// reservation (one byte for every eight) is written when it is made.
inline long reservation_overhead_kib(std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(bytes / 8 / 1024);
#else
    (void)bytes;
    return 0;
#endif
}

}  // namespace testblob
