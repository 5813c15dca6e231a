/*
 * Counts the CPUs in the affinity mask, or else the hardware threads, falling back to 1 if neither
 * is known.
 */
#include "ordered_parallel.h"

#include <sched.h>

namespace tovu::tool {

unsigned available_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace tovu::tool
