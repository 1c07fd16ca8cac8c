// Runs independent work items on a pool of threads kept for the whole process, the caller's thread
// included.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "../rtl/SysUtils.h"
#include "IEPixelMemory.h"

namespace pictor {

// Threads worth using for `count` items: one when the job is small, else up to the processor count.
inline int IEWorkerCount(int count, bool large) {
    if (!large || count < 2) return 1;
    return std::max(1, std::min(count, rtl::CPUCount()));
}

// The caller's share (caller true) or a helper's share (false) of one parallel call.
using TIEPoolTask = void (*)(void* context, bool caller) noexcept;

// Runs task(context, true) on the caller's thread while up to `helpers` threads of a pool, started
// once per process and kept, run task(context, false) beside it; returns once every share that
// started has returned. Helpers busy elsewhere (an outer call, another thread's call) are not
// waited for, so the caller's share must be able to do all the work alone.
void IERunOnPool(int helpers, TIEPoolTask task, void* context);

// Threads the pool has started so far: it grows to the most helpers any call asked for.
int IEPoolThreads();

// Calls item(i) once for every i in [0, count) on up to `workers` threads, the caller's among them.
// Items must not share writable state; an item may itself make parallel calls. onCallerItem(done)
// runs on the caller's thread after each item the caller took, with the number finished so far
// (progress reporting stays on the caller's thread). The first exception of any item is rethrown
// here after every thread has stopped.
template <typename Item, typename Progress>
void IEParallelFor(int count, int workers, Item&& item, Progress&& onCallerItem) {
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto run = [&](bool caller) noexcept {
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
    const int helpers = std::max(0, std::min(workers, count) - 1);
    if (helpers == 0)
        run(true);
    else
        IERunOnPool(
            helpers, [](void* context, bool caller) noexcept { (*static_cast<decltype(run)*>(context))(caller); },
            &run);
    if (error) std::rethrow_exception(error);
}

template <typename Item>
void IEParallelFor(int count, int workers, Item&& item) {
    IEParallelFor(count, workers, std::forward<Item>(item), [](int) {});
}

// Whole-image routines spread their work over the processors from this many pixels on; smaller
// images stay on the caller's thread.
constexpr int64_t IEParallelPixels = int64_t(1) << 20;

// Threads for `count` independent items of a routine over `pixels` pixels.
inline int IEWorkersFor(int count, int64_t pixels) { return IEWorkerCount(count, pixels >= IEParallelPixels); }

// Pins the processor count the helpers use while it lives (1 gives one-thread figures and checks,
// more than the machine has gives threads anywhere); the earlier setting comes back after.
class TIEThreadCount {
public:
    explicit TIEThreadCount(int n) : fOld(rtl::CPUCountOverride()) { rtl::SetCPUCountOverride(n); }
    ~TIEThreadCount() { rtl::SetCPUCountOverride(fOld); }
    TIEThreadCount(const TIEThreadCount&) = delete;
    TIEThreadCount& operator=(const TIEThreadCount&) = delete;

private:
    int fOld;
};

// Rows y0 .. y1 - 1 in bands of bandRows rows (the last may be shorter): band(b0, b1) covers rows
// b0 .. b1 - 1 and may write only what belongs to those rows. The bands run on every processor
// when the routine covers `pixels` >= IEParallelPixels, else on the caller's thread, in order.
// rowDone(y) runs on the caller's thread for every row, in order, once its band is finished.
template <typename Band, typename RowDone>
void IEParallelBands(int y0, int y1, int bandRows, int64_t pixels, Band&& band, RowDone&& rowDone) {
    const int rows = y1 - y0;
    if (rows <= 0) return;
    bandRows = std::max(1, bandRows);
    const int bands = static_cast<int>((int64_t(rows) + bandRows - 1) / bandRows);
    const auto finished = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(bands));
    int reported = 0; // bands whose rows were reported; touched by the caller's thread only
    auto report = [&] {
        while (reported < bands && finished[static_cast<size_t>(reported)].load(std::memory_order_acquire)) {
            const int b0 = y0 + reported * bandRows, b1 = std::min(y1, b0 + bandRows);
            for (int y = b0; y < b1; ++y) rowDone(y);
            ++reported;
        }
    };
    IEParallelFor(
        bands, IEWorkersFor(bands, pixels),
        [&](int b) {
            const int b0 = y0 + b * bandRows;
            band(b0, std::min(y1, b0 + bandRows));
            finished[static_cast<size_t>(b)].store(true, std::memory_order_release);
        },
        [&](int) { report(); });
    report();
}

// Rows a band of `rows` rows holds when cut into at most 64 bands: edges that depend only on the
// rows, never on the thread count.
inline int IERowBandRows(int rows) { return std::max(8, (rows + 63) / 64); }

// Rows y0 .. y1 - 1 of a routine over `pixels` pixels, for routines whose rows are independent:
// on a large image IEParallelBands with band edges that depend only on the rows (never on the
// thread count); a small image runs one row at a time on the caller's thread, each rowDone(y)
// right after its row.
template <typename Band, typename RowDone>
void IEParallelRows(int y0, int y1, int64_t pixels, Band&& band, RowDone&& rowDone) {
    const int rows = y1 - y0;
    if (rows <= 0) return;
    if (pixels < IEParallelPixels) {
        for (int y = y0; y < y1; ++y) {
            band(y, y + 1);
            rowDone(y);
        }
        return;
    }
    IEParallelBands(y0, y1, IERowBandRows(rows), pixels, std::forward<Band>(band), std::forward<RowDone>(rowDone));
}

template <typename Band>
void IEParallelRows(int y0, int y1, int64_t pixels, Band&& band) {
    IEParallelRows(y0, y1, pixels, std::forward<Band>(band), [](int) {});
}

// The bands IEParallelResultBands cuts rows y0 .. y1 - 1 into.
inline int IEResultBandCount(int y0, int y1) {
    const int rows = y1 - y0;
    return rows <= 0 ? 0 : (rows + IERowBandRows(rows) - 1) / IERowBandRows(rows);
}

// Rows y0 .. y1 - 1 of a routine over `pixels` pixels that keeps a result per band (partial sums,
// counts, extremes): band(b, b0, b1) fills band b's result from rows b0 .. b1 - 1, on every
// processor for a large routine; bandDone(b) runs on the caller's thread for every band, in order,
// once band b is finished. The bands' edges depend only on the rows, so the results combine in one
// fixed order whatever the thread count.
template <typename Band, typename BandDone>
void IEParallelResultBands(int y0, int y1, int64_t pixels, Band&& band, BandDone&& bandDone) {
    const int rows = y1 - y0;
    if (rows <= 0) return;
    const int bandRows = IERowBandRows(rows);
    IEParallelBands(
        y0, y1, bandRows, pixels, [&](int b0, int b1) { band((b0 - y0) / bandRows, b0, b1); },
        [&](int y) {
            if (y == y1 - 1 || (y - y0 + 1) % bandRows == 0) bandDone((y - y0) / bandRows);
        });
}

// fn(y) for every row y0 .. y1 - 1 of a routine `width` pixels wide whose rows are independent,
// spread as IEParallelRows spreads them; rowDone(y) on the caller's thread, in order.
template <typename Fn, typename RowDone>
void IEForEachRow(int y0, int y1, int width, Fn&& fn, RowDone&& rowDone) {
    IEParallelRows(
        y0, y1, int64_t(std::max(0, width)) * std::max(0, y1 - y0),
        [&](int b0, int b1) {
            for (int y = b0; y < b1; ++y) fn(y);
        },
        std::forward<RowDone>(rowDone));
}

// Scratch areas for bands that run at once, one per worker, carved from one pixel block: the
// routine's scratch faults its pages in once (in huge pages), not once per band.
class TIEBandScratch {
public:
    // `areas` areas of at least `bytes` bytes each, aligned for any element type.
    TIEBandScratch(int areas, size_t bytes)
        : fBytes((std::max<size_t>(bytes, 1) + 63) / 64 * 64),
          fBlock(IETakeBlock(fBytes * static_cast<size_t>(std::max(areas, 1)), TIEBlockFill::Overwrite)) {
        if (!fBlock) throw std::bad_alloc();
        for (int i = std::max(areas, 1) - 1; i >= 0; --i) fFree.push_back(i);
    }
    // fn(area) with an area no other band uses meanwhile (a spare one from the heap should every
    // area be taken).
    template <typename Fn>
    void With(Fn&& fn) {
        int i = -1;
        {
            std::lock_guard<std::mutex> g(fLock);
            if (!fFree.empty()) {
                i = fFree.back();
                fFree.pop_back();
            }
        }
        if (i < 0) {
            const auto spare = std::make_unique_for_overwrite<uint64_t[]>(fBytes / sizeof(uint64_t));
            fn(reinterpret_cast<uint8_t*>(spare.get()));
            return;
        }
        struct Back {
            TIEBandScratch& s;
            int i;
            ~Back() {
                std::lock_guard<std::mutex> g(s.fLock);
                s.fFree.push_back(i);
            }
        } back{*this, i};
        fn(fBlock.get() + fBytes * static_cast<size_t>(i));
    }

private:
    size_t fBytes;
    TIEPixelBlock fBlock;
    std::mutex fLock;
    std::vector<int> fFree;
};

// The rows of a routine whose bands (of bandRows rows, as IEParallelBands makes them) read up to
// `margin` rows beyond their own and write their own rows in place: Row(j) is row j as it stood
// before any band wrote. Rows within margin of a band edge are copied first (on every processor
// for a large image); the others are read in place, since only their own band reads them.
// Needs bandRows >= 2 margin, so that no row lies within margin of two edges.
template <typename T>
class TIEBandEdgeRows {
public:
    TIEBandEdgeRows(std::vector<T*> rows, int width, int bandRows, int margin, int64_t pixels)
        : fRows(rows.begin(), rows.end()) {
        const int h = static_cast<int>(rows.size());
        const int edges = h > 0 ? (h - 1) / std::max(1, bandRows) : 0;
        if (edges == 0 || margin <= 0) return;
        static_assert(std::is_trivially_copyable_v<T>);
        const size_t rowElems = static_cast<size_t>(std::max(0, width));
        fBlock = IETakeBlock(std::max<size_t>(1, static_cast<size_t>(edges) * 2 * margin * rowElems * sizeof(T)),
                             TIEBlockFill::Overwrite);
        if (!fBlock) throw std::bad_alloc();
        T* copies = reinterpret_cast<T*>(fBlock.get());
        IEParallelFor(edges, IEWorkersFor(edges, pixels), [&](int e) {
            const int edge = (e + 1) * bandRows;
            for (int j = std::max(0, edge - margin); j < std::min(h, edge + margin); ++j) {
                T* copy = copies + (static_cast<size_t>(e) * 2 * margin + (j - (edge - margin))) * rowElems;
                std::memcpy(static_cast<void*>(copy), rows[static_cast<size_t>(j)], rowElems * sizeof(T));
                fRows[static_cast<size_t>(j)] = copy;
            }
        });
    }
    const T* Row(int j) const { return fRows[static_cast<size_t>(j)]; }

private:
    std::vector<const T*> fRows;
    TIEPixelBlock fBlock; // the copies
};

} // namespace pictor
