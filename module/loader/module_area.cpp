/*
 * Reserves one inaccessible stretch of address space up front, then turns page-aligned pieces of
 * it into usable memory on request and back again. The offsets in use, kept in ascending order,
 * steer the first-fit search and tell unmap how long a piece is.
 */
#include "module_area.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace koload {

namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

ModuleArea::ModuleArea(size_t size) : size_(round_up(size, page_size())) {
    void *p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve the module area");
    base_ = p;
}

ModuleArea::~ModuleArea() { munmap(base_, size_); }

void *ModuleArea::map(size_t size, size_t offset) {
    size = round_up(size, page_size());
    size_t at = round_up(offset, page_size());
    // With 4 KiB pages and one place of 8192 bytes at 0, a request at offset 4096 overlaps it and
    // moves to 8192.
    for (const auto &[start, length] : used_) {
        if (start + length <= at) continue;
        if (start >= at + size) break;
        at = start + length;  // overlaps a place in use: try just behind it
    }
    // Testing at first keeps size_ - at from wrapping below zero.
    if (at > size_ || size > size_ - at) return nullptr;
    void *p = static_cast<char *>(base_) + at;
    if (mmap(p, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != p)
        return nullptr;
    used_[at] = size;
    return p;
}

void ModuleArea::unmap(void *p) {
    const size_t at = static_cast<size_t>(static_cast<char *>(p) - static_cast<char *>(base_));
    const auto it = used_.find(at);
    if (it == used_.end()) return;
    // Back to inaccessible reserved address space (fresh, zeroed, when mapped again).
    mmap(p, it->second, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    used_.erase(it);
}

}  // namespace koload
