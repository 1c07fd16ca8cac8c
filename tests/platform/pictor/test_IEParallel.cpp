/*
 * Checks the row-band helper IEParallelRows, the item helper IEParallelFor, and the image routines
 * built on them. Each run is placed under a scoped TIEThreadCount that pins the worker count and
 * restores the earlier setting on exit. RunRows records the bands, the threads and the progress
 * rows of one IEParallelRows call, so that runs on one and on eight threads can be compared for
 * identical bands and progress. The routine table runs each routine on a photo-like bitmap on one
 * and on many threads, and under TIEFreshPool with thread starts refused, and expects the same
 * bytes and progress every time. The pool tests count threads through IEPoolThreads and a
 * thread_local mark, and cover nested calls, exceptions and forked children.
 */
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEFreshPool.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/rtl/Classes.h"
#include "processing/ChannelLevels.h"
#include "processing/Contrast.h"
#include "processing/HistogramEqualize.h"
#include "processing/HueSaturation.h"
#include "processing/IEColorConv.h"
#include "processing/IEGrayWeights.h"
#include "processing/ImageStatistics.h"
#include "processing/Morphology.h"
#include "processing/PictorProc.h"
#include "processing/WhiteBalance.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// What one IEParallelRows run did: the bands, the threads that ran them, and the rows reported.
struct TRowsRun {
    // Half-open row ranges [b0, b1) as the band callback received them, sorted once the run ends.
    std::vector<std::pair<int, int>> bands;
    // The distinct threads that ran at least one band.
    std::set<std::thread::id> threads;
    // The rows given to the progress callback, in the order it was called.
    std::vector<int> reported;
    bool reportedOffCaller = false, reportedEarly = false;
};

TRowsRun RunRows(int y0, int y1, int64_t pixels) {
    TRowsRun run;
    std::mutex lock;
    // One flag per row index from 0 to y1, so row y can index the vector directly; an empty or
    // reversed range still gets one slot. The flags are atomic because bands set them on workers
    // while the progress callback reads them on the caller.
    std::vector<std::atomic<bool>> done(static_cast<size_t>(y1 > y0 ? y1 : 0) + 1);
    const std::thread::id caller = std::this_thread::get_id();
    IEParallelRows(
        y0, y1, pixels,
        [&](int b0, int b1) {
            // Long enough for the other threads to pick up bands of their own.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // The rows are marked done before the band is logged, so progress for a row seen
            // before its flag is set counts as early.
            for (int y = b0; y < b1; ++y) done[static_cast<size_t>(y)] = true;
            // Bands finish on several threads at once, so the shared vectors and the set are
            // updated under the lock.
            std::lock_guard<std::mutex> g(lock);
            run.bands.emplace_back(b0, b1);
            run.threads.insert(std::this_thread::get_id());
        },
        [&](int y) {
            // The progress callback touches the run without the lock; the test expects it only on
            // the caller's thread, and the flag records any call made elsewhere.
            if (std::this_thread::get_id() != caller) run.reportedOffCaller = true;
            if (!done[static_cast<size_t>(y)]) run.reportedEarly = true;
            run.reported.push_back(y);
        });
    // Bands finish in any order on many threads, so they are sorted before being compared.
    std::sort(run.bands.begin(), run.bands.end());
    return run;
}

// The rows [y0, y1) in order, which is the progress expected from a run.
std::vector<int> Iota(int y0, int y1) {
    std::vector<int> v;
    for (int y = y0; y < y1; ++y) v.push_back(y);
    return v;
}

} // namespace

TEST(IEParallelRows, LargeImageCoversEveryRowOnceInBandsThatDoNotDependOnTheThreadCount) {
    // IEParallelPixels is the smallest pixel count at which rows are spread out; one pixel fewer
    // runs row by row.
    const int64_t large = IEParallelPixels;
    // The ranges are a single row, a short range, a long range that starts off zero, and a length
    // that does not divide evenly into bands.
    for (const auto& [y0, y1] : std::vector<std::pair<int, int>>{{0, 1}, {3, 10}, {5, 4005}, {0, 777}}) {
        TRowsRun one, many;
        {
            TIEThreadCount threads(1);
            one = RunRows(y0, y1, large);
        }
        {
            TIEThreadCount threads(8);
            many = RunRows(y0, y1, large);
        }
        SCOPED_TRACE(testing::Message() << y0 << ".." << y1);
        // The band boundaries must depend only on the rows, not on how many threads are pinned.
        EXPECT_EQ(one.bands, many.bands);
        ASSERT_FALSE(many.bands.empty());
        EXPECT_EQ(many.bands.front().first, y0);
        EXPECT_EQ(many.bands.back().second, y1);
        // Each band must start where the one before it ended, with no gap and no overlap.
        for (size_t i = 1; i < many.bands.size(); ++i) EXPECT_EQ(many.bands[i].first, many.bands[i - 1].second);
        EXPECT_EQ(one.threads.size(), 1u);
        if (y1 - y0 >= 100) {
            EXPECT_GT(many.threads.size(), 1u);
        }
        // Progress: every row once, in order, on the caller's thread, after its band.
        for (const TRowsRun* r : {&one, &many}) {
            EXPECT_EQ(r->reported, Iota(y0, y1));
            EXPECT_FALSE(r->reportedOffCaller);
            EXPECT_FALSE(r->reportedEarly);
        }
    }
}

TEST(IEParallelRows, SmallImageRunsRowByRowOnTheCallersThread) {
    // Eight threads are pinned, yet below the pixel threshold everything must stay on the caller.
    TIEThreadCount threads(8);
    std::vector<std::string> log;
    const std::thread::id caller = std::this_thread::get_id();
    bool offCaller = false;
    IEParallelRows(
        2, 5, IEParallelPixels - 1,
        [&](int b0, int b1) {
            offCaller |= std::this_thread::get_id() != caller;
            log.push_back("band " + std::to_string(b0) + "-" + std::to_string(b1));
        },
        [&](int y) { log.push_back("row " + std::to_string(y)); });
    EXPECT_FALSE(offCaller);
    // Each row is its own band, and its progress comes before the next band starts.
    EXPECT_EQ(log, (std::vector<std::string>{"band 2-3", "row 2", "band 3-4", "row 3", "band 4-5", "row 4"}));
    int calls = 0;
    // Empty and reversed ranges call neither callback.
    IEParallelRows(5, 5, IEParallelPixels, [&](int, int) { ++calls; }, [&](int) { ++calls; });
    IEParallelRows(5, 2, IEParallelPixels, [&](int, int) { ++calls; }, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(IEParallelRows, AFailingBandIsRethrownOnTheCallerAfterEveryThreadStopped) {
    TIEThreadCount threads(8);
    // Counts the bands still running, so the test can check that none is left once the exception
    // arrives.
    std::atomic<int> running{0};
    EXPECT_THROW(IEParallelRows(0, 4000, IEParallelPixels,
                                [&](int b0, int) {
                                    ++running;
                                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                                    --running;
                                    // Every band starting at row 1000 or later throws; only one
                                    // exception type reaches the caller.
                                    if (b0 >= 1000) throw std::runtime_error("band");
                                }),
                 std::runtime_error);
    // Zero means every band had finished or unwound before IEParallelRows rethrew.
    EXPECT_EQ(running.load(), 0);
}

TEST(TIEThreadCount, PinsTheWorkerCountAndRestoresTheEarlierSetting) {
    // The unpinned count, which must be back once both scopes have closed.
    const int machine = IEWorkerCount(1000, true);
    {
        TIEThreadCount outer(3);
        EXPECT_EQ(IEWorkerCount(1000, true), 3);
        EXPECT_EQ(IEWorkersFor(1000, IEParallelPixels), 3);
        // Below IEParallelPixels a single worker is used even with 3 pinned.
        EXPECT_EQ(IEWorkersFor(1000, IEParallelPixels - 1), 1);
        {
            TIEThreadCount inner(1);
            // The inner pin wins while it lives, and its destructor gives back the outer 3.
            EXPECT_EQ(IEWorkerCount(1000, true), 1);
        }
        EXPECT_EQ(IEWorkerCount(1000, true), 3);
    }
    EXPECT_EQ(IEWorkerCount(1000, true), machine);
}

// ---------------------------------------------------------------- the routines that use it

namespace {

// One routine to run: a label for the trace, the format the source must have, and the call that
// processes the bitmap with a progress event.
struct TRoutine {
    const char* name;
    TIEPixelFormat format;
    std::function<void(TIEBitmap&, const TIEProgressEvent&)> run;
};

// Over a million pixels (so the bands spread), neither side a multiple of a band; the rectangle
// starts inside the bitmap where the routine takes one.
constexpr int kW = 1213, kH = 877, kX1 = 3, kY1 = 2, kX2 = 1210, kY2 = 875;

// Built once on first use, so every test walks the same table.
const std::vector<TRoutine>& Routines() {
    static const std::vector<TRoutine> routines = {
        {"IEMorphFilter opening 3", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEMorphFilter(b, 3, iemOpening, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"_HistAutoEqualize", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _HistAutoEqualize(b, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"IEHistEqualize", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) {
             IEHistEqualize(b, CreateRGB(15, 20, 25), CreateRGB(240, 230, 220), kX1, kY1, kX2, kY2, e, nullptr);
         }},
        {"_HSLvar", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _HSLvar(b, 20, 10, -5, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"_HSVvar", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _HSVvar(b, -30, 12, 7, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"IEAdjustTemperature", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEAdjustTemperature(b, kX1, kY1, kX2, kY2, 5000, e, nullptr); }},
        {"_IEGammaCorrect_RGB8 all", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _IEGammaCorrect_RGB8(b, 1.2, iecAllChannels, e, nullptr); }},
        {"_IEGammaCorrect_RGB8 red and blue", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) {
             // Only the red and blue channels are corrected, which covers the channel-selecting
             // path.
             _IEGammaCorrect_RGB8(b, 0.7, IEChannelsOf({iecRed, iecBlue}), e, nullptr);
         }},
        {"IEAdjustBrightnessContrastSaturation", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEAdjustBrightnessContrastSaturation(b, 281, -20, 332, e, nullptr); }},
        {"_Negative 24", ie24RGB, [](TIEBitmap& b, const TIEProgressEvent& e) { _Negative(b, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"_Negative Lab", ieCIELab,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _Negative(b, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"_CastColorRange", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) {
             _CastColorRange(b, CreateRGB(50, 50, 50), CreateRGB(200, 220, 180), CreateRGB(1, 2, 3), kX1, kY1, kX2, kY2, e,
                             nullptr);
         }},
        {"_ConvertToGray", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _ConvertToGray(b, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"IEThreshold2", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEThreshold2(b, 60, 200, true, false, true, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"_ContrastRGB", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { _ContrastRGB(b, 1.3, 120, 110, 100, kX1, kY1, kX2, kY2, e, nullptr); }},
        {"IEContrast3", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEContrast3(b, 40, 128, true, true, false, e, nullptr); }},
        {"IEApplyCoefficients", ie24RGB,
         [](TIEBitmap& b, const TIEProgressEvent& e) { IEApplyCoefficients(b, TIEChannelFactors{0.9, 1.1, 1.3}, e, nullptr); }},
        {"ConvertTo ie8g", ie24RGB, [](TIEBitmap& b, const TIEProgressEvent&) { b.ConvertTo(ie8g); }},
        {"ConvertTo ieCIELab", ie24RGB, [](TIEBitmap& b, const TIEProgressEvent&) { b.ConvertTo(ieCIELab); }},
        {"ConvertTo ie48RGB from Lab", ieCIELab, [](TIEBitmap& b, const TIEProgressEvent&) { b.ConvertTo(ie48RGB); }},
        {"ConvertTo ie24RGB from grey", ie8g, [](TIEBitmap& b, const TIEProgressEvent&) { b.ConvertTo(ie24RGB); }},
    };
    return routines;
}

} // namespace

TEST(IEParallelRoutines, OneAndManyThreadsGiveTheSameBytesAndTheSameProgress) {
    for (const TRoutine& r : Routines()) {
        SCOPED_TRACE(r.name);
        auto src = testimg::PhotoLike(kW, kH, 9);
        // Routines that take Lab or grey get the source converted first.
        if (r.format != ie24RGB) src->ConvertTo(r.format);
        TIEBitmap one, many;
        // Two independent copies of the source, one for each thread count.
        one.Assign(*src);
        many.Assign(*src);
        std::vector<int> progressOne, progressMany;
        std::set<std::thread::id> progressThreads;
        {
            TIEThreadCount threads(1);
            r.run(one, TIEProgressEvent([&](TObject*, int p) { progressOne.push_back(p); }));
        }
        {
            TIEThreadCount threads(8);
            r.run(many, TIEProgressEvent([&](TObject*, int p) {
                      progressMany.push_back(p);
                      progressThreads.insert(std::this_thread::get_id());
                  }));
        }
        EXPECT_EQ("", testimg::CompareBitmaps(one, many));
        // If the routine left the bitmap unchanged, the comparison of the one-thread and
        // many-thread results would be empty and would prove nothing.
        EXPECT_NE("", testimg::CompareBitmaps(one, *src)) << "the routine changed nothing";
        EXPECT_EQ(progressOne, progressMany);
        // Progress callbacks come from at most one thread, which must be the calling thread.
        EXPECT_LE(progressThreads.size(), 1u);
        if (!progressThreads.empty()) {
            EXPECT_EQ(*progressThreads.begin(), std::this_thread::get_id());
        }
    }
}

TEST(IEParallelRoutines, WithoutThreadsToBeHadTheCallerDoesTheWorkAndTheBytesAreTheSame) {
    // A pool of its own for each run, so that it starts from no thread as the process's pool
    // does; the system refuses every thread after the first `allowed`.
    TIEThreadCount threads(8);
    // One routine of each way of spreading: bands written in place, band-edge rows read across,
    // per-band results combined, and a conversion to another format.
    const std::set<std::string> spreads = {"_HSLvar", "IEMorphFilter opening 3", "_HistAutoEqualize",
                                           "ConvertTo ieCIELab"};
    for (const TRoutine& r : Routines()) {
        // Only the four routines named in spreads run here.
        if (!spreads.count(r.name)) continue;
        SCOPED_TRACE(r.name);
        auto src = testimg::PhotoLike(kW, kH, 5);
        if (r.format != ie24RGB) src->ConvertTo(r.format);
        TIEBitmap threaded;
        threaded.Assign(*src);
        std::vector<int> progressThreaded;
        {
            // TIEFreshPool gives this run a pool of its own that starts without threads. The count
            // check below shows that at least one thread was started.
            TIEFreshPool pool;
            r.run(threaded, TIEProgressEvent([&](TObject*, int p) { progressThreaded.push_back(p); }));
            EXPECT_GE(IEPoolThreads(), 1);
        }
        for (const int allowed : {0, 1}) {
            SCOPED_TRACE(allowed);
            TIEBitmap b;
            b.Assign(*src);
            std::vector<int> progress;
            TIEFreshPool pool;
            // Thread starts past the first allowed are refused for this scope, so the caller has
            // to do the rest of the work.
            rtl::TThreadStartRefusal refusal(allowed);
            r.run(b, TIEProgressEvent([&](TObject*, int p) { progress.push_back(p); }));
            // The pool never holds more threads than the number allowed to start.
            EXPECT_LE(IEPoolThreads(), allowed);
            EXPECT_EQ("", testimg::CompareBitmaps(threaded, b));
            EXPECT_EQ(progress, progressThreaded);
        }
    }
}

TEST(IEParallelRoutines, TheGreyHistogramCountsTheSameOnOneAndManyThreads) {
    auto src = testimg::PhotoLike(kW, kH, 3);
    TIEHistogram one, many;
    {
        TIEThreadCount threads(1);
        one = IEGetHistogram(*src, kX1, kY1, kX2, kY2, nullptr, IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray}));
    }
    {
        TIEThreadCount threads(8);
        many = IEGetHistogram(*src, kX1, kY1, kX2, kY2, nullptr, IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray}));
    }
    ASSERT_EQ(one.size(), many.size());
    uint64_t total = 0;
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].R, many[i].R) << i;
        EXPECT_EQ(one[i].G, many[i].G) << i;
        EXPECT_EQ(one[i].B, many[i].B) << i;
        EXPECT_EQ(one[i].Gray, many[i].Gray) << i;
        total += many[i].Gray;
    }
    // The grey counts add up to the rectangle's pixels, taken as half-open: 1207 * 873 = 1053711.
    EXPECT_EQ(total, uint64_t(kX2 - kX1) * (kY2 - kY1));
    // Against a plain count of the grey level.
    const TIEGrayWeights gray;
    std::vector<uint32_t> plain(256);
    for (int y = kY1; y < kY2; ++y)
        for (int x = kX1; x < kX2; ++x) ++plain[gray(src->Pixels_ie24RGB(x, y))];
    for (int i = 0; i < 256; ++i) EXPECT_EQ(many[static_cast<size_t>(i)].Gray, plain[static_cast<size_t>(i)]) << i;
}
// The hue alone (a bin per degree) and beside another counter (256 bins), against a plain count.
TEST(IEParallelRoutines, TheHueHistogramCountsTheSameOnOneAndManyThreads) {
    auto src = testimg::PhotoLike(kW, kH, 5);
    // Hue alone and hue beside red, which changes the number of bins.
    for (const TIEHistogramContent content : {IEHistContent({iehcHue}), IEHistContent({iehcRed, iehcHue})}) {
        TIEHistogram one, many;
        {
            TIEThreadCount threads(1);
            one = IEGetHistogram(*src, kX1, kY1, kX2, kY2, nullptr, content);
        }
        {
            TIEThreadCount threads(8);
            many = IEGetHistogram(*src, kX1, kY1, kX2, kY2, nullptr, content);
        }
        const size_t bins = content == IEHistContent({iehcHue}) ? 360 : 256;
        ASSERT_EQ(one.size(), bins);
        ASSERT_EQ(many.size(), bins);
        std::vector<uint32_t> plain(bins, 0);
        for (int y = kY1; y < kY2; ++y)
            for (int x = kX1; x < kX2; ++x) {
                int H, S, V;
                RGB2HSV(src->Pixels_ie24RGB(x, y), H, S, V);
                // The hue in degrees is scaled to a bin. For example, H = 359 falls in bin 359 of
                // 360, and in bin 359*256/360 = 255 of 256.
                ++plain[static_cast<size_t>(H) * bins / 360];
            }
        for (size_t i = 0; i < bins; ++i) {
            EXPECT_EQ(one[i].Hue, plain[i]) << bins << ' ' << i;
            EXPECT_EQ(many[i].Hue, plain[i]) << bins << ' ' << i;
        }
    }
}

// ---------------------------------------------------------------- the worker pool

namespace {

// Counts the threads that ever ran an item: each thread's mark is made once, on its first item.
std::atomic<int> gMarkedThreads{0};
// The thread_local object is built on each thread's first call only, so the counter rises once per
// thread however many items that thread runs.
void MarkThread() {
    struct TMark {
        TMark() { ++gMarkedThreads; }
    };
    thread_local TMark mark;
    (void)mark;
}

// Each item adds its own index to its own slot, so a slot other than i shows that the item ran
// twice, or for i > 0 never ran. The sum of 0..count-1 is the check value, e.g. 64*63/2 = 2016.
int64_t SumOfItems(int count, int workers) {
    std::vector<int64_t> seen(static_cast<size_t>(count), 0);
    IEParallelFor(count, workers, [&](int i) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        seen[static_cast<size_t>(i)] += i;
    });
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i) << "item " << i << " ran other than once";
        sum += seen[static_cast<size_t>(i)];
    }
    return sum;
}

} // namespace

TEST(IEParallelFor, LaterCallsReuseTheThreadsOfTheFirst) {
    // The first call starts the threads the pool needs; later calls must reuse them.
    EXPECT_EQ(SumOfItems(64, 8), 64 * 63 / 2); // starts what the pool needs
    const int started = IEPoolThreads();
    EXPECT_GE(started, 1);
    const int before = gMarkedThreads.load();
    std::set<std::thread::id> helpers;
    for (int call = 0; call < 40; ++call) {
        std::mutex lock;
        IEParallelFor(64, 8, [&](int) {
            MarkThread();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            std::lock_guard<std::mutex> g(lock);
            helpers.insert(std::this_thread::get_id());
        });
    }
    // Threads started per call would mark up to 7 new threads on each of the 40 calls.
    EXPECT_EQ(IEPoolThreads(), started);
    // At most the pool's threads plus the calling thread can be marked.
    EXPECT_LE(gMarkedThreads.load() - before, started + 1);
    EXPECT_GT(helpers.size(), 1u) << "no helper ever took part";
}

TEST(IEParallelFor, OneWorkerOrOneItemRunsOnTheCallersThreadAlone) {
    const std::thread::id caller = std::this_thread::get_id();
    // The cases are one worker, one item, and zero workers; all must run only on the caller.
    for (const auto& [count, workers] : std::vector<std::pair<int, int>>{{50, 1}, {1, 8}, {50, 0}}) {
        bool offCaller = false;
        int items = 0;
        IEParallelFor(count, workers, [&](int) {
            offCaller |= std::this_thread::get_id() != caller;
            ++items;
        });
        EXPECT_FALSE(offCaller) << count << " items, " << workers << " workers";
        EXPECT_EQ(items, count);
    }
}

TEST(IEParallelFor, CallsFromInsideItemsAndFromSeveralThreadsAtOnceFinish) {
    // Every thread of the pool busy with an outer item while each item makes calls of its own:
    // a call that waited for threads to come free would never return.
    constexpr int kOuter = 24, kInner = 150, kInnermost = 3;
    // 24 outer items, each running 150 inner calls of 3 items, while the pool's threads are all
    // busy.
    auto nested = [] {
        std::vector<int64_t> sums(kOuter);
        IEParallelFor(kOuter, 8, [&](int i) {
            std::atomic<int64_t> s{0};
            IEParallelFor(kInner, 8, [&](int j) {
                // j*10 + k stays below 100000, so each (i,j,k) adds a distinct value and a lost or
                // repeated item changes the sum.
                IEParallelFor(kInnermost, 8, [&](int k) { s += int64_t(i) * 100000 + j * 10 + k; });
            });
            sums[static_cast<size_t>(i)] = s;
        });
        for (int i = 0; i < kOuter; ++i) {
            int64_t want = 0;
            for (int j = 0; j < kInner; ++j)
                for (int k = 0; k < kInnermost; ++k) want += int64_t(i) * 100000 + j * 10 + k;
            EXPECT_EQ(sums[static_cast<size_t>(i)], want) << i;
        }
    };
    nested();
    std::vector<std::thread> callers;
    // Four threads run the whole nested load at the same time on the shared pool.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            nested();
            EXPECT_EQ(SumOfItems(200, 8), 200 * 199 / 2);
        });
    for (std::thread& t : callers) t.join();
}

TEST(IEParallelFor, AnItemThrowingOnAHelperReachesTheCallerAndThePoolGoesOn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> helperStarted{false};
    EXPECT_THROW(IEParallelFor(100, 8,
                               [&](int) {
                                   // Only helper threads throw. The caller's items wait, for at
                                   // most about 5000 ms, until a helper has started.
                                   if (std::this_thread::get_id() != caller) {
                                       helperStarted = true;
                                       throw std::runtime_error("helper");
                                   }
                                   // The caller holds its first item until a helper has one.
                                   for (int wait = 0; wait < 5000 && !helperStarted; ++wait)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               }),
                 std::runtime_error);
    EXPECT_TRUE(helperStarted.load());
    // An exception thrown on the caller's own item reaches it too.
    EXPECT_THROW(IEParallelFor(10, 8, [&](int i) { if (i == 0) throw std::logic_error("caller"); }), std::logic_error);
    // The pool still runs every item once after both failures.
    EXPECT_EQ(SumOfItems(300, 8), 300 * 299 / 2);
}

// A child forked from a process whose pool has threads has none of them, while the pool's lock
// and wake-ups hold their state from the fork: the parent's idle threads seemed still to wait on
// them, and a call in the child could wait for good (a test's loading child hung so, compositing a
// document). In the child every call runs on its caller's thread, and each comes back.
TEST(IEParallelFor, CallsInAForkedChildRunOnItsCallersThread) {
    // Runs a call first so that the parent's pool has threads before the fork.
    ASSERT_EQ(SumOfItems(64, 8), 64 * 63 / 2);
    ASSERT_GE(IEPoolThreads(), 1);
    const int code = testchild::RunWithin(
        [] {
            const std::thread::id caller = std::this_thread::get_id();
            for (int call = 0; call < 200; ++call) {
                std::atomic<int64_t> sum{0};
                std::atomic<bool> offCaller{false};
                IEParallelFor(64, 8, [&](int i) {
                    offCaller = offCaller || std::this_thread::get_id() != caller;
                    sum += i;
                });
                // Distinct exit codes tell the failures apart: 2 for a wrong sum, 3 for an item
                // run off the caller, 4 for pool threads in the child.
                if (sum != 64 * 63 / 2) return 2;
                if (offCaller) return 3;
            }
            return IEPoolThreads() == 0 ? 0 : 4;
        },
        20);
    EXPECT_EQ(code, 0);
    // After the child, the parent's pool must still complete a call correctly.
    EXPECT_EQ(SumOfItems(300, 8), 300 * 299 / 2); // the parent's pool goes on
}
