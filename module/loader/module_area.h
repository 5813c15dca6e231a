// Memory standing in for the kernel's module area: one reservation of
// address space in which modules are placed at chosen offsets. Where two
// modules lie relative to each other decides whether a plain branch from
// one reaches the other (+/-32 MiB on ARM), so tests place them on
// purpose rather than wherever the system maps memory.
#ifndef TOVU_MODULE_AREA_H
#define TOVU_MODULE_AREA_H

#include <cstddef>
#include <cstdint>
#include <map>

namespace koload {

class ModuleArea {
public:
    // Reserves size bytes of address space (rounded up to whole pages);
    // throws std::runtime_error when the system has no room.
    explicit ModuleArea(size_t size);
    // Every module placed in the area must be gone before the area is.
    ~ModuleArea();
    ModuleArea(const ModuleArea &) = delete;
    ModuleArea &operator=(const ModuleArea &) = delete;

    // Makes size bytes readable, writable and executable at the first
    // page-aligned place at or after offset where they fit between the
    // places in use; null when they fit nowhere.
    void *map(size_t size, size_t offset);
    // Gives back a place that map returned.
    void unmap(void *p);

    uintptr_t base() const { return reinterpret_cast<uintptr_t>(base_); }
    size_t size() const { return size_; }

private:
    void *base_ = nullptr;
    size_t size_ = 0;
    std::map<size_t, size_t> used_;  // offset -> length, of the places in use
};

}  // namespace koload

#endif
