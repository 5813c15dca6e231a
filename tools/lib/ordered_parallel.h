// Work on many independent items with several threads, results taken in
// the items' order: check's many blobs are read, checked and linted in
// parallel, and reported as if one after another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tovu::tool {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned available_cpus();

// Runs work(i) for each i below count on up to jobs threads, and hands
// each result to emit(i, result) on the calling thread in index order,
// as soon as it and every result before it are done. work must not
// throw; emit may, and the threads still finish their items before the
// exception leaves.
template <class Result, class Work, class Emit>
void run_in_order(std::size_t count, unsigned jobs, Work work, Emit emit) {
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable done;
    std::size_t next = 0;  // the next item to hand out, under mutex
    // The item the calling thread waits for, under mutex: only its end
    // wakes that thread, not every item's (which at many threads costs
    // more than the items).
    std::size_t wanted = 0;
    const auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                const std::lock_guard lock(mutex);
                if (next == count) return;
                i = next++;
            }
            Result r = work(i);
            bool wake;
            {
                const std::lock_guard lock(mutex);
                results[i].emplace(std::move(r));
                wake = i == wanted;
            }
            if (wake) done.notify_one();
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 0; jobs > 1 && count > 1 && t < jobs && t < count; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error &) {
            break;  // as many threads as the system gives
        }
    }
    if (threads.empty()) {  // one job or one item, or no thread to be had
        for (std::size_t i = 0; i < count; ++i) emit(i, work(i));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        wanted = i;
        done.wait(lock, [&] { return results[i].has_value(); });
        Result r = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        emit(i, std::move(r));
    }
}

}  // namespace tovu::tool
