// Runs independent work items on a few threads, the caller's thread included.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "../rtl/SysUtils.h"

namespace pictor {

// Threads worth using for `count` items: one when the job is small, else up to the processor count.
inline int IEWorkerCount(int count, bool large) {
    if (!large || count < 2) return 1;
    return std::max(1, std::min(count, rtl::CPUCount()));
}

// Calls item(i) once for every i in [0, count) on up to `workers` threads. Items must not share
// writable state. onCallerItem(done) runs on the caller's thread after each item the caller took,
// with the number finished so far (progress reporting stays on the caller's thread). The first
// exception of any item is rethrown here after every thread has stopped.
template <typename Item, typename Progress>
void IEParallelFor(int count, int workers, Item&& item, Progress&& onCallerItem) {
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto run = [&](bool caller) {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const int i = next.fetch_add(1);
            if (i >= count) return;
            try {
                item(i);
                const int finished = done.fetch_add(1) + 1;
                if (caller) onCallerItem(finished);
            } catch (...) {
                std::lock_guard<std::mutex> g(errorLock);
                if (!error) error = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    const int extra = std::max(0, std::min(workers, count) - 1);
    threads.reserve(static_cast<size_t>(extra));
    try {
        for (int t = 0; t < extra; ++t) threads.emplace_back(run, false);
    } catch (...) {
        // No more threads to be had: the ones started and the caller share the work.
    }
    run(true);
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

template <typename Item>
void IEParallelFor(int count, int workers, Item&& item) {
    IEParallelFor(count, workers, std::forward<Item>(item), [](int) {});
}

} // namespace pictor
