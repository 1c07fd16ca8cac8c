/*
 * Tests a runner that splits a bitmap rectangle into horizontal strips, hands each strip's copy to
 * a worker thread and merges the copies back into the bitmap. The geometry tests call the static
 * PlanStrips directly and check strip heights, overlap caps and the two overlap methods. Extra
 * pixels widens each copy; extra threads adds seam bands. The result tests run LutProc, a
 * pointwise procedure, and compare against ReferenceLut, a one-thread result. Others use
 * procedures that reveal seams, errors, aborts, refused thread starts and progress. Blocker holds
 * one strip back so that abort and late-worker behaviour can be observed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_MultiThreadProc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEPixelFormat;
using testimg::CompareBitmaps;

namespace {

// Seeded noise, so each test input is the same on every run and two clones of it start
// byte-identical.
std::unique_ptr<TIEBitmap> NoiseBitmap(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

using testimg::Clone;

// Every table in the set is filled from one generator with a fixed seed, so the tables are the
// same in every test and every process.
TbeLUTSet NoiseTables() {
    TbeLUTSet t;
    testimg::Rng rng(77);
    for (auto& lut : t)
        for (auto& v : lut) v = static_cast<uint8_t>(rng.Next());
    return t;
}

const TbeLUTSet& Tables() {
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe, so workers calling LutProc at the same moment all read the same tables.
    static const TbeLUTSet t = NoiseTables();
    return t;
}

// The pointwise procedure of these tests: the noise tables over the whole strip.
void LutProc(rtl::TObject*, TIEBitmap* bitmap, const TRect& rect, const TIEProgressEvent&) {
    // The rect is the one the runner passes, which inside a worker is the whole copy, so this
    // procedure never needs target coordinates; its result depends on each byte alone.
    ApplyLUTs(Tables(), bitmap, rect);
}

// One-thread reference: the tables applied byte by byte to the inclusive rectangle.
void ReferenceLut(TIEBitmap& b, const TRect& r) {
    // Bytes per pixel: 3 for 24-bit RGB, 4 for 32-bit RGB, 1 for anything else (grey). Colour
    // formats map channels 0..2 and grey maps byte 0 only, so the fourth byte of a 32-bit pixel is
    // left as it is.
    const int bpp = b.PixelFormat() == pictor::ie24RGB ? 3 : b.PixelFormat() == pictor::ie32RGB ? 4 : 1;
    const int last = bpp == 1 ? 0 : 2;
    // The rectangle is inclusive and clipped to the bitmap, so a rectangle reaching past the edges
    // only touches existing pixels.
    const int x1 = std::max(r.Left, 0), y1 = std::max(r.Top, 0);
    const int x2 = std::min(r.Right, b.Width() - 1), y2 = std::min(r.Bottom, b.Height() - 1);
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            for (int k = 0; k <= last; ++k) {
                uint8_t& v = b.ScanLine(y)[x * bpp + k];
                // Each byte goes through its channel's table and then through table 3; for
                // example, a green byte v becomes Tables()[3][Tables()[1][v]].
                v = Tables()[3][Tables()[static_cast<size_t>(k)][v]];
            }
}

// Indexing helper that converts a signed strip number to the vector's size_t index.
const TIEMultiProc_EX_StripPlan* StripOf(const std::vector<TIEMultiProc_EX_StripPlan>& plan, int i) {
    return &plan[static_cast<size_t>(i)];
}

// ---- Geometry ----

TEST(StripRunnerGeometry, StripsOfEqualHeightAndTheRestInTheLast) {
    // Starts at 99 so that the zero checked below proves PlanStrips writes the overlap it settles
    // on, even when asked for none.
    uint32_t ov = 99;
    // Rows 0..102 are 103 rows; 103 div 4 = 25, so three strips of 25 and the last takes 25 + 3 =
    // 28.
    const auto plan = TIEMultiProc_EX::PlanStrips(4, rtl::Rect(0, 0, 9, 102), 0, omAddExtraPixels, true, ov);
    ASSERT_EQ(plan.size(), 4u);
    const int heights[] = {25, 25, 25, 28};
    int top = 0;
    for (int i = 0; i < 4; ++i) {
        const auto& p = *StripOf(plan, i);
        EXPECT_EQ(p.DestRect.Top, top);
        EXPECT_EQ(p.DestRect.Bottom - p.DestRect.Top + 1, heights[i]);
        EXPECT_EQ(p.DestRect.Left, 0);
        EXPECT_EQ(p.DestRect.Right, 9);
        top = p.DestRect.Bottom + 1;
    }
    // The row after the last strip is 103, so the strips tile the rectangle with no gap and no
    // overlap of destination rows.
    EXPECT_EQ(top, 103);
    EXPECT_EQ(ov, 0u);
}

TEST(StripRunnerGeometry, OverlapCaps) {
    struct Case {
        bool autoRegulate;
        uint32_t asked, capped;
    };
    // Strips of 25 rows: round(25 / 3) = 8; round(12.5) = 12 (halves to even).
    const Case cases[] = {{true, 20, 8}, {false, 20, 12}, {true, 5, 5}, {false, 0, 0}, {true, 4000000000u, 8}};
    // The same 103-row rectangle over 4 threads, so every case works on strips of 25 rows; only
    // the overlap written back is checked.
    for (const auto& c : cases) {
        uint32_t ov = 0;
        TIEMultiProc_EX::PlanStrips(4, rtl::Rect(0, 0, 9, 102), c.asked, omAddExtraPixels, c.autoRegulate, ov);
        EXPECT_EQ(ov, c.capped) << c.asked << " " << c.autoRegulate;
    }
    uint32_t ov = 0;
    // Strips of 27 rows: round(13.5) = 14, the even neighbour.
    TIEMultiProc_EX::PlanStrips(2, rtl::Rect(0, 0, 9, 53), 50, omAddExtraPixels, false, ov);
    EXPECT_EQ(ov, 14u);
}

TEST(StripRunnerGeometry, ExtraPixelsOverlapInsideTheRectangleOnly) {
    uint32_t ov = 0;
    // The overlap must stay inside the rectangle, so the first strip takes nothing from rows 0..39
    // and the last nothing below row 142.
    const TRect r = rtl::Rect(3, 40, 12, 142); // 103 rows, not at row 0
    // Asked 6 is under the auto-regulated cap of round(25 / 3) = 8, so it is kept.
    const auto plan = TIEMultiProc_EX::PlanStrips(4, r, 6, omAddExtraPixels, true, ov);
    ASSERT_EQ(ov, 6u);
    ASSERT_EQ(plan.size(), 4u);
    // Strips of 25, 25, 25 and 28 rows from row 40. DeltaOv1 is the rows the copy extends above
    // the strip, DeltaOv2 the rows below; e.g. strip 1 copies rows 59..95.
    const int tops[] = {40, 65, 90, 115}, bottoms[] = {64, 89, 114, 142};
    const int ups[] = {0, 6, 6, 6}, downs[] = {6, 6, 6, 0};
    for (int i = 0; i < 4; ++i) {
        const auto& p = *StripOf(plan, i);
        EXPECT_EQ(p.DestRect, rtl::Rect(3, tops[i], 12, bottoms[i]));
        EXPECT_EQ(p.DeltaOv1, ups[i]);
        EXPECT_EQ(p.DeltaOv2, downs[i]);
        EXPECT_EQ(p.CopyTop, tops[i] - ups[i]);
        EXPECT_EQ(p.CopyBottom, bottoms[i] + downs[i]);
    }
}

TEST(StripRunnerGeometry, ExtraThreadsAddOneSeamBandPerSeam) {
    uint32_t ov = 0;
    const TRect r = rtl::Rect(0, 10, 7, 109); // 100 rows
    // 100 rows over 4 threads are strips of 25 rows starting at 10, 35, 60 and 85; asked 5 is
    // under the cap of round(25 / 2) = 12.
    const auto plan = TIEMultiProc_EX::PlanStrips(4, r, 5, omAddExtraThreads, false, ov);
    ASSERT_EQ(ov, 5u);
    ASSERT_EQ(plan.size(), 7u); // 4 strips, 3 bands
    for (int i = 0; i < 4; ++i) {
        const auto& p = *StripOf(plan, i);
        // With extra threads the strip copies carry no extra rows; DeltaOv1 and DeltaOv2 still
        // record the overlap on sides that have a neighbour.
        EXPECT_EQ(p.CopyTop, p.DestRect.Top); // the strip alone is copied
        EXPECT_EQ(p.CopyBottom, p.DestRect.Bottom);
        EXPECT_EQ(p.DeltaOv1, i == 0 ? 0 : 5);
        EXPECT_EQ(p.DeltaOv2, i == 3 ? 0 : 5);
    }
    // Each band is centred on the last row of the strip above a seam, e.g. 10 + 25 - 1 = 34, and
    // spans that row plus 5 on each side, 11 rows in all. The bands follow the four strips in the
    // plan, at index 4 onwards.
    const int centres[] = {34, 59, 84};
    for (int i = 0; i < 3; ++i) {
        const auto& b = *StripOf(plan, 4 + i);
        EXPECT_EQ(b.DestRect, rtl::Rect(0, centres[i] - 5, 7, centres[i] + 5));
        // A seam band is marked by -1 in both deltas; that is how the other tests tell bands from
        // strips in a plan.
        EXPECT_EQ(b.DeltaOv1, -1);
        EXPECT_EQ(b.DeltaOv2, -1);
        EXPECT_EQ(b.CopyTop, b.DestRect.Top);
    }
    // Without overlap there are no bands.
    EXPECT_EQ(TIEMultiProc_EX::PlanStrips(4, r, 0, omAddExtraThreads, false, ov).size(), 4u);
}

TEST(StripRunnerGeometry, ThreadCountIsClampedToTheRows) {
    uint32_t ov = 0;
    // 16 threads over 5 rows give one strip per row, and the reported overlap drops to zero.
    auto plan = TIEMultiProc_EX::PlanStrips(16, rtl::Rect(0, 0, 4, 4), 3, omAddExtraThreads, false, ov);
    ASSERT_EQ(plan.size(), 5u); // five one-row strips, and one-row strips carry no overlap
    EXPECT_EQ(ov, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StripOf(plan, i)->DestRect.Top, i);
    // Zero or negative thread counts still give one strip, with no overlap since there is no seam.
    plan = TIEMultiProc_EX::PlanStrips(0, rtl::Rect(0, 0, 4, 9), 3, omAddExtraPixels, false, ov);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(StripOf(plan, 0)->DeltaOv1, 0);
    EXPECT_EQ(StripOf(plan, 0)->DeltaOv2, 0);
    plan = TIEMultiProc_EX::PlanStrips(-3, rtl::Rect(0, 0, 4, 9), 3, omAddExtraPixels, false, ov);
    EXPECT_EQ(plan.size(), 1u);
    // Top 5 below bottom 4 is an empty rectangle, and it plans nothing.
    EXPECT_TRUE(TIEMultiProc_EX::PlanStrips(4, rtl::Rect(0, 5, 4, 4), 3, omAddExtraPixels, false, ov).empty());
}

// What a worker saw of its strip.
struct Seen {
    // dest is the strip's place in the target; src is the rectangle the procedure was called with,
    // in copy coordinates.
    TRect dest, src;
    int up, down, copyTop, w, h;
    bool band;
};

TEST(StripRunner, WorkersGetTheirPlannedStripCopies) {
    for (auto method : {omAddExtraPixels, omAddExtraThreads}) {
        auto bmp = NoiseBitmap(11, 60, pictor::ie24RGB, 4);
        // 8 columns by 44 rows, away from the bitmap edges, so copy width and offsets differ from
        // the bitmap's.
        const TRect rect = rtl::Rect(2, 7, 9, 50);
        std::mutex m;
        std::vector<Seen> seen;
        std::set<std::thread::id> threads;
        TIEMultiProc_EX runner;
        // An ASSERT inside this void lambda only returns from the lambda; the count checks after
        // Run still catch a worker that bailed out.
        const TIEMultiProc_EX_ProcMethod proc = [&](rtl::TObject* sender, TIEBitmap* b, const TRect& r,
                                                    const TIEProgressEvent&) {
            // The sender passed to a procedure is the worker thread object; its OvObj describes
            // the strip or band that worker owns.
            auto* worker = dynamic_cast<TIEMultiProc_EX_Thread*>(sender);
            ASSERT_NE(worker, nullptr);
            const TIEMultiProc_EX_Overlap* s = worker->OvObj();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->IEBitmap(), b);
            // Workers call this concurrently, so the vectors and set are only touched under the
            // mutex.
            std::lock_guard<std::mutex> lock(m);
            seen.push_back({s->DestRect(), r, s->DeltaOv1(), s->DeltaOv2(), s->CopyTop(), b->Width(), b->Height(),
                            s->IsSeamBand()});
            threads.insert(std::this_thread::get_id());
        };
        ASSERT_EQ(runner.Run(3, bmp.get(), rect, proc, 4, method, false), RunOk);
        uint32_t ov = 0;
        const auto plan = TIEMultiProc_EX::PlanStrips(3, rect, 4, method, false, ov);
        EXPECT_EQ(runner.Overlap(), ov);
        ASSERT_EQ(seen.size(), plan.size());
        // One distinct thread per plan item, and the caller's thread does none of the work.
        EXPECT_EQ(threads.size(), plan.size());
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        for (const auto& p : plan) {
            bool found = false;
            for (const auto& s : seen) {
                // A band and a strip can share a destination top, so items are matched on the
                // rectangle and on being a band; DeltaOv1 < 0 marks a band in the plan.
                if (!(s.dest == p.DestRect) || s.band != (p.DeltaOv1 < 0)) continue;
                found = true;
                EXPECT_EQ(s.up, p.DeltaOv1);
                EXPECT_EQ(s.down, p.DeltaOv2);
                EXPECT_EQ(s.copyTop, p.CopyTop);
                EXPECT_EQ(s.w, rect.Right - rect.Left + 1);
                EXPECT_EQ(s.h, p.CopyBottom - p.CopyTop + 1);
                // The procedure always gets the whole copy, starting at its own (0, 0), not target
                // coordinates.
                EXPECT_EQ(s.src, rtl::Rect(0, 0, s.w - 1, s.h - 1));
            }
            EXPECT_TRUE(found) << p.DestRect.Top;
        }
    }
}

// ---- Results ----

struct PointwiseCase {
    // Each case runs every thread count against each overlap, with both methods, on a fresh clone
    // of the same noise.
    TIEPixelFormat format;
    TRect rect;
    std::vector<int> threads;
    std::vector<uint32_t> overlaps;
    bool autoRegulate;
};

TEST(StripRunner, PointwiseProcedureEqualsOneThreadBitForBit) {
    // Thread starts are what costs here, so the full thread range runs on one format and the
    // others take a spread of it.
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 16};
    const PointwiseCase cases[] = {
        {pictor::ie24RGB, rtl::Rect(2, 5, 20, 90), all, {0, 4, 100}, false},
        {pictor::ie24RGB, rtl::Rect(0, 0, 22, 96), {2, 5, 16}, {100}, true},
        {pictor::ie8g, rtl::Rect(0, 0, 22, 96), {1, 3, 8, 16}, {0, 5}, true},
        {pictor::ie8g, rtl::Rect(1, 30, 21, 80), {2, 7}, {3}, false},
        {pictor::ie32RGB, rtl::Rect(0, 0, 22, 96), {1, 3, 8, 16}, {0, 5}, true},
        {pictor::ie32RGB, rtl::Rect(4, 11, 15, 96), {4, 6}, {100}, false},
    };
    TIEMultiProc_EX runner; // one runner for every run: runs must not leak into each other
    for (const auto& c : cases) {
        auto source = NoiseBitmap(23, 97, c.format, 31);
        // Gives the source an alpha channel as well, so the comparison also covers whatever the
        // merge does with alpha.
        testimg::AddRandomAlpha(*source, 32);
        auto expected = Clone(*source);
        ReferenceLut(*expected, c.rect);
        for (int n : c.threads)
            for (auto method : {omAddExtraPixels, omAddExtraThreads})
                for (uint32_t ov : c.overlaps) {
                    auto bmp = Clone(*source);
                    // Overlap 100 exceeds every cap, so those runs check that the capped overlap
                    // still gives an identical result.
                    ASSERT_EQ(runner.Run(n, bmp.get(), c.rect, LutProc, ov, method, c.autoRegulate), RunOk);
                    ASSERT_EQ(CompareBitmaps(*bmp, *expected), "")
                        << pictor::PixelFormatName(c.format) << " threads " << n << " method " << int(method)
                        << " overlap " << ov << " auto " << c.autoRegulate << " top " << c.rect.Top;
                }
    }
}

namespace {

// A procedure that reads its neighbours, so that strips, overlaps and seam bands show in its
// result: each pixel becomes the mean of its row's neighbours above and below within the strip.
void VerticalMeanProc(rtl::TObject*, TIEBitmap* bitmap, const TRect& rect, const TIEProgressEvent& progress) {
    // The procedure reads from a snapshot, so rows already written in this pass do not feed the
    // rows below.
    const auto copy = Clone(*bitmap);
    const int bpp = bitmap->PixelFormat() == pictor::ie24RGB ? 3 : 1;
    // At the edges of rect the neighbour is the row itself, so a strip's first and last rows
    // differ from a one-piece run; that is what makes strips and seams visible. The mean rounds
    // up: 3 and 4 give 4.
    for (int y = rect.Top; y <= rect.Bottom; ++y) {
        const uint8_t* up = copy->ScanLine(std::max(y - 1, rect.Top));
        const uint8_t* down = copy->ScanLine(std::min(y + 1, rect.Bottom));
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = rect.Left * bpp; x < (rect.Right + 1) * bpp; ++x) row[x] = static_cast<uint8_t>((up[x] + down[x] + 1) / 2);
        // Reports per-row progress as a percentage; e.g. the first of 10 rows reports 10.
        if (progress.Assigned()) progress(nullptr, 100 * (y - rect.Top + 1) / (rect.Bottom - rect.Top + 1));
    }
}

} // namespace

// A strip whose thread cannot start runs on the caller, after the others copied theirs, with the
// result of a run where every strip had its thread: none started, or the system refusing after two.
TEST(StripRunner, StripsWithoutAThreadRunOnTheCallerWithTheThreadedResult) {
    auto source = NoiseBitmap(31, 120, pictor::ie24RGB, 5);
    for (auto method : {omAddExtraPixels, omAddExtraThreads}) {
        TIEMultiProc_EX runner;
        std::vector<int> progress;
        runner.OnProgress = TIEProgressEvent([&](rtl::TObject*, int p) { progress.push_back(p); });
        auto threaded = Clone(*source);
        ASSERT_EQ(runner.Run(4, threaded.get(), rtl::Rect(0, 0, 30, 119), VerticalMeanProc, 6, method, false), RunOk);
        // The procedure must have changed the bitmap, or the equality checks below would prove
        // nothing.
        ASSERT_NE(CompareBitmaps(*threaded, *source), "");
        for (int allowed : {0, 2}) {
            SCOPED_TRACE("threads allowed " + std::to_string(allowed) + ", method " + std::to_string(int(method)));
            // Limits how many thread starts succeed within this scope: with 0 every strip runs on
            // the caller, with 2 the rest do.
            rtl::TThreadStartRefusal refusal(allowed);
            auto alone = Clone(*source);
            progress.clear();
            ASSERT_EQ(runner.Run(4, alone.get(), rtl::Rect(0, 0, 30, 119), VerticalMeanProc, 6, method, false), RunOk);
            EXPECT_EQ(CompareBitmaps(*alone, *threaded), "");
            // Progress still ends at 100 when some or all strips ran on the caller.
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
        }
    }
}

TEST(StripRunner, MoreThreadsThanRowsAndTinyRectangles) {
    // A 5-row rectangle, a single pixel, and 2 rows at the bottom edge: fewer rows than the 16
    // threads asked.
    const TRect rects[] = {rtl::Rect(0, 0, 6, 4), rtl::Rect(3, 2, 3, 2), rtl::Rect(0, 3, 6, 4)};
    TIEMultiProc_EX runner;
    for (const TRect& rect : rects)
        for (auto method : {omAddExtraPixels, omAddExtraThreads}) {
            auto bmp = NoiseBitmap(7, 5, pictor::ie24RGB, 3);
            auto expected = Clone(*bmp);
            ReferenceLut(*expected, rect);
            ASSERT_EQ(runner.Run(16, bmp.get(), rect, LutProc, 50, method, false), RunOk);
            EXPECT_EQ(CompareBitmaps(*bmp, *expected), "") << rect.Top << " " << int(method);
            // The thread count is clamped to one per row.
            EXPECT_EQ(runner.NThreads(), rect.Bottom - rect.Top + 1);
        }
}

// Each item fills its copy with one value, so the merged column shows the seam arithmetic.
TEST(StripRunner, SeamBlendRowsAndWeights) {
    struct Case {
        TIEMultiProc_EX_OverlapMethod method;
        std::vector<int> column; // expected value of rows 0..29
    };
    // 30 rows, 2 strips of 15, overlap 5. Strip 0 fills 10, strip 1 200, the seam band 100.
    // Extra threads: strip 0 places rows 0..9; the band blends rows 9..14 from strip 0 towards the
    // band with weights (yb * 255) div 5 = 0, 51, ..., 255, and rows 15..19 from the band towards
    // strip 1; strip 1 places its rows from 5 on (target 20..29).
    // Extra pixels: strip 0 (copy rows 0..19) places 10 rows, blends rows 10..20 towards strip 1
    // (copy rows 10..29), whose own 15 rows then cover 15..29.
    const Case cases[] = {
        {omAddExtraThreads, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 28, 46, 64, 82, 100,
                             100, 120, 140, 160, 180, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
        {omAddExtraPixels, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 48, 86, 124, 162,
                            200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        // Cleared to 0, so a target row left unwritten would show as 0 instead of a strip or band
        // value.
        TIEBitmap bmp(3, 30, pictor::ie8g);
        bmp.Fill(0);
        TIEMultiProc_EX runner;
        const TIEMultiProc_EX_ProcMethod fill = [](rtl::TObject* sender, TIEBitmap* b, const TRect&,
                                                   const TIEProgressEvent&) {
            // Band copies fill 100, the top strip (destination row 0) fills 10, the other strip
            // 200.
            const TIEMultiProc_EX_Overlap* s = dynamic_cast<TIEMultiProc_EX_Thread*>(sender)->OvObj();
            b->Fill(s->IsSeamBand() ? 100 : s->DestRect().Top == 0 ? 10 : 200);
        };
        // 30 rows over 2 threads is 15 rows per strip; overlap 5 stays under the cap of round(15 /
        // 2) = 8, as the next check confirms.
        ASSERT_EQ(runner.Run(2, &bmp, rtl::Rect(0, 0, 2, 29), fill, 5, c.method, false), RunOk);
        ASSERT_EQ(runner.Overlap(), 5u);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bmp.ScanLine(y)[x], c.column[static_cast<size_t>(y)]) << "method " << int(c.method) << " row " << y;
    }
}

TEST(StripRunner, AProcedureMayChangeItsCopysFormat) {
    // The copies come back in the target's format, for the direct copy and for the merge. The
    // procedure paints grey (v, v, v) from target coordinates, so every overlap agrees.
    for (auto method : {omAddExtraPixels, omAddExtraThreads})
        for (uint32_t ov : {0u, 6u}) {
            auto bmp = NoiseBitmap(9, 40, pictor::ie8g, 6);
            const TIEMultiProc_EX_ProcMethod viaRGB = [](rtl::TObject* sender, TIEBitmap* b, const TRect&,
                                                         const TIEProgressEvent&) {
                // CopyTop is the target row of the copy's row 0, so top + y is the target row
                // being painted.
                const int top = dynamic_cast<TIEMultiProc_EX_Thread*>(sender)->OvObj()->CopyTop();
                // The copy leaves in grey and comes back as 24-bit RGB; the runner must convert it
                // back to the target's format before merging.
                b->SetPixelFormat(pictor::ie24RGB);
                for (int y = 0; y < b->Height(); ++y)
                    for (int x = 0; x < b->Width() * 3; ++x)
                        b->ScanLine(y)[x] = static_cast<uint8_t>(x / 3 * 20 + top + y);
            };
            TIEMultiProc_EX runner;
            ASSERT_EQ(runner.Run(3, bmp.get(), rtl::Rect(0, 0, 8, 39), viaRGB, ov, method, false), RunOk);
            // A pixel (v, v, v) turns back into grey v; e.g. x = 8, y = 39 gives 8 * 20 + 39 =
            // 199, still in one byte.
            ASSERT_EQ(bmp->PixelFormat(), pictor::ie8g);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 9; ++x) EXPECT_EQ(bmp->ScanLine(y)[x], x * 20 + y) << x << "," << y << " " << ov;
        }
}

TEST(StripRunner, UnsupportedTargetsRunWithoutOverlap) {
    const TIEMultiProc_EX_ProcMethod invert = [](rtl::TObject*, TIEBitmap* b, const TRect&, const TIEProgressEvent&) {
        // 48-bit RGB holds three 16-bit channels per pixel, so a row is Width * 3 words.
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width() * 3; ++x) b->Row<uint16_t>(y)[x] = static_cast<uint16_t>(~b->Row<uint16_t>(y)[x]);
    };
    TIEMultiProc_EX runner;
    for (auto method : {omAddExtraPixels, omAddExtraThreads}) {
        // With a 48-bit target the runner drops the overlap to zero, as checked below; bit
        // inversion is pointwise, so plain strips still give the whole-image result.
        auto bmp = NoiseBitmap(6, 30, pictor::ie48RGB, 8);
        auto expected = Clone(*bmp);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 18; ++x) expected->Row<uint16_t>(y)[x] = static_cast<uint16_t>(~expected->Row<uint16_t>(y)[x]);
        ASSERT_EQ(runner.Run(4, bmp.get(), rtl::Rect(0, 0, 5, 29), invert, 10, method, false), RunOk);
        EXPECT_EQ(runner.Overlap(), 0u);
        EXPECT_EQ(CompareBitmaps(*bmp, *expected), "") << int(method);
    }
}

TEST(StripRunner, FilterMethodAndFunctionOverloads) {
    auto bmp = NoiseBitmap(10, 20, pictor::ie24RGB, 1);
    auto expected = Clone(*bmp);
    ReferenceLut(*expected, rtl::Rect(0, 0, 9, 19));
    TIEProc_EX_Filter filter;
    // The filter object is only matched by address in the procedure below.
    filter.ID = 1000005;
    std::atomic<int> sawFilter{0};
    TIEMultiProc_EX runner;
    const TIEMultiProc_EX_ProcFilterMethod fm = [&](rtl::TObject* sender, TIEProc_EX_Filter* f, TIEBitmap* b,
                                                    const TRect& r, const TIEProgressEvent& p) {
        if (f == &filter && dynamic_cast<TIEMultiProc_EX_Thread*>(sender)) ++sawFilter;
        LutProc(sender, b, r, p);
    };
    // 20 rows over 4 threads give strips of 5 rows; the auto cap round(5 / 3) = 2 keeps overlap 2,
    // so three seam bands run as well.
    ASSERT_EQ(runner.Run(4, bmp.get(), rtl::Rect(0, 0, 9, 19), fm, &filter, 2, omAddExtraThreads, true), RunOk);
    // The filter pointer reaches all 4 strips and 3 bands, each called from a worker thread.
    EXPECT_EQ(sawFilter.load(), 4 + 3);
    EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");
}

TEST(StripRunner, EmptyRunsReportAndTouchNothing) {
    TIEMultiProc_EX runner;
    std::vector<std::string> events;
    runner.OnInitialized = [&](rtl::TObject* s) { events.push_back(s == &runner ? "init" : "?"); };
    runner.OnProgress = [&](rtl::TObject* s, int p) { events.push_back(s == &runner ? "progress " + std::to_string(p) : "?"); };
    runner.OnFinished = [&](rtl::TObject* s) { events.push_back(s == &runner ? "finished" : "?"); };
    std::atomic<int> calls{0};
    const TIEMultiProc_EX_ProcMethod count = [&](rtl::TObject*, TIEBitmap*, const TRect&, const TIEProgressEvent&) { ++calls; };

    auto bmp = NoiseBitmap(5, 5, pictor::ie24RGB, 2);
    auto before = Clone(*bmp);
    const std::vector<std::string> usual = {"init", "progress 100", "finished"};
    // A null bitmap, a rectangle right of a 5-column bitmap, an inverted rectangle and an empty
    // bitmap each do no work, yet each returns RunOk. The first three also report initialised, 100
    // and finished with the runner as sender.
    EXPECT_EQ(runner.Run(4, nullptr, rtl::Rect(0, 0, 4, 4), count, 3, omAddExtraPixels, false), RunOk);
    EXPECT_EQ(events, usual);
    events.clear();
    EXPECT_EQ(runner.Run(4, bmp.get(), rtl::Rect(10, 0, 14, 4), count, 3, omAddExtraPixels, false), RunOk);
    EXPECT_EQ(events, usual);
    events.clear();
    EXPECT_EQ(runner.Run(4, bmp.get(), rtl::Rect(0, 3, 4, 2), count, 3, omAddExtraThreads, false), RunOk);
    EXPECT_EQ(events, usual);
    TIEBitmap empty;
    EXPECT_EQ(runner.Run(4, &empty, rtl::Rect(0, 0, 4, 4), count, 3, omAddExtraThreads, false), RunOk);
    // No call reaches the procedure in any of the four empty runs.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
}

// ---- Failures ----

struct StripError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(StripRunner, AThrowingStripEndsTheRunWithItsException) {
    for (auto method : {omAddExtraPixels, omAddExtraThreads}) {
        auto bmp = NoiseBitmap(8, 40, pictor::ie24RGB, 5);
        auto before = Clone(*bmp);
        TIEMultiProc_EX runner;
        std::vector<int> progress;
        int finished = 0;
        runner.OnProgress = TIEProgressEvent([&](rtl::TObject*, int p) { progress.push_back(p); });
        runner.OnFinished = [&](rtl::TObject*) { ++finished; };
        std::atomic<int> running{0};
        const TIEMultiProc_EX_ProcMethod proc = [&](rtl::TObject* sender, TIEBitmap* b, const TRect& r,
                                                    const TIEProgressEvent& p) {
            // Counts workers inside the procedure, to show below that none is still running when
            // Run returns.
            ++running;
            const TIEMultiProc_EX_Overlap* s = dynamic_cast<TIEMultiProc_EX_Thread*>(sender)->OvObj();
            // 40 rows over 4 threads give strips at 0, 10, 20 and 30; the strip at 10 throws.
            if (!s->IsSeamBand() && s->DestRect().Top == 10) {
                --running;
                throw StripError("strip at row 10");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // still busy when the error comes
            LutProc(sender, b, r, p);
            --running;
        };
        // The other workers are still sleeping when the error comes, yet Run must wait for them
        // and then report the error.
        EXPECT_EQ(runner.Run(4, bmp.get(), rtl::Rect(0, 0, 7, 39), proc, 3, method, false), RunAbortedWithError);
        ASSERT_TRUE(runner.LastError());
        // If the stored exception is not a StripError, it escapes this try and gtest fails the
        // test with it.
        try {
            std::rethrow_exception(runner.LastError());
        } catch (const StripError& e) {
            EXPECT_STREQ(e.what(), "strip at row 10");
        }
        // No worker was still busy when Run returned; nothing was merged, no final 100.
        EXPECT_EQ(running.load(), 0);
        // A failed run merges nothing, so the bitmap keeps its original bytes.
        EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
        for (int p : progress) EXPECT_NE(p, 100);
        // OnFinished fires once even on the error path, while the final 100 progress never comes.
        EXPECT_EQ(finished, 1);

        // The runner is usable again, and the error belongs to the failed run only.
        auto expected = Clone(*bmp);
        ReferenceLut(*expected, rtl::Rect(0, 0, 7, 39));
        EXPECT_EQ(runner.Run(4, bmp.get(), rtl::Rect(0, 0, 7, 39), LutProc, 3, method, false), RunOk);
        // The next successful run clears the stored error.
        EXPECT_FALSE(runner.LastError());
        EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");
    }
}

// A procedure that blocks one strip until released, counting the strips that completed.
struct Blocker {
    // The destination top of the strip to hold back; seam bands never block.
    int blockTop;
    // Set just before the blocked strip starts waiting, so other threads know it has reached the
    // wait.
    std::atomic<bool> started{false};
    std::atomic<int> completed{0};
    std::atomic<bool> blockedDone{false};
    // The blocked strip waits here until SetEvent; until then its worker cannot finish.
    rtl::TEvent release;
    TIEMultiProc_EX_ProcMethod Proc() {
        return [this](rtl::TObject* sender, TIEBitmap* b, const TRect& r, const TIEProgressEvent& p) {
            const TIEMultiProc_EX_Overlap* s = dynamic_cast<TIEMultiProc_EX_Thread*>(sender)->OvObj();
            const bool blocked = !s->IsSeamBand() && s->DestRect().Top == blockTop;
            if (blocked) {
                started = true;
                release.WaitFor();
            }
            LutProc(sender, b, r, p);
            ++completed;
            // Set only after the blocked strip has finished its work, so the destructor test can
            // tell whether it was waited for.
            if (blocked) blockedDone = true;
        };
    }
    void WaitForOthers(int others) {
        while (!started || completed.load() < others) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Let the finished workers hand their strips back.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

bool RowsEqual(const TIEBitmap& a, const TIEBitmap& b, int y1, int y2) {
    // Row length comes from a alone, so both bitmaps must share width and format.
    const size_t n = static_cast<size_t>(TIEBitmap::RowBytesOf(a.Width(), a.PixelFormat()));
    for (int y = y1; y <= y2; ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
    return true;
}

TEST(StripRunner, AbortMergesTheFinishedStripsAndLeavesTheRest) {
    struct Case {
        TIEMultiProc_EX_OverlapMethod method;
        uint32_t overlap;
        // Extra threads adds the 3 seam bands to the 3 strips that complete.
        int others; // items that complete
    };
    const Case cases[] = {{omAddExtraPixels, 0, 3}, {omAddExtraPixels, 4, 3}, {omAddExtraThreads, 4, 3 + 3}};
    for (const auto& c : cases) {
        auto bmp = NoiseBitmap(6, 40, pictor::ie24RGB, 12);
        auto source = Clone(*bmp);
        auto processed = Clone(*bmp);
        ReferenceLut(*processed, rtl::Rect(0, 0, 5, 39));
        Blocker blocker;
        // 40 rows over 4 threads: the blocked strip covers rows 20..29.
        blocker.blockTop = 20; // the third of four strips of 10 rows
        // Held by pointer so it can be destroyed at the end, after the late worker is released, to
        // show the destructor waits for it.
        auto runner = std::make_unique<TIEMultiProc_EX>();
        std::thread aborter([&] {
            blocker.WaitForOthers(c.others);
            runner->Abort();
        });
        EXPECT_EQ(runner->Run(4, bmp.get(), rtl::Rect(0, 0, 5, 39), blocker.Proc(), c.overlap, c.method, false),
                  RunAborted);
        aborter.join();
        // Finished strips are merged on abort, and the blocked strip's rows keep their source
        // bytes for every method and overlap, including runs where the bands beside it completed.
        EXPECT_TRUE(RowsEqual(*bmp, *processed, 0, 19)) << int(c.method) << " " << c.overlap;
        EXPECT_TRUE(RowsEqual(*bmp, *source, 20, 29)) << int(c.method) << " " << c.overlap;
        EXPECT_TRUE(RowsEqual(*bmp, *processed, 30, 39)) << int(c.method) << " " << c.overlap;

        // A run after it works, while the late worker of the aborted run ends beside it and
        // touches neither bitmap.
        auto second = NoiseBitmap(6, 40, pictor::ie24RGB, 13);
        auto secondExpected = Clone(*second);
        ReferenceLut(*secondExpected, rtl::Rect(0, 0, 5, 39));
        // Released before the second run, so the late worker of the aborted run finishes while the
        // second run is working.
        blocker.release.SetEvent();
        EXPECT_EQ(runner->Run(4, second.get(), rtl::Rect(0, 0, 5, 39), LutProc, c.overlap, c.method, false), RunOk);
        EXPECT_EQ(CompareBitmaps(*second, *secondExpected), "");
        runner.reset(); // joins the late worker
        // Even after the late worker has finished, the aborted run's bitmap keeps its source bytes
        // in those rows.
        EXPECT_TRUE(RowsEqual(*bmp, *source, 20, 29));
    }
}

TEST(StripRunner, ASecondRunFromAnotherThreadAbortsTheFirst) {
    auto first = NoiseBitmap(6, 40, pictor::ie24RGB, 14);
    auto second = NoiseBitmap(6, 40, pictor::ie24RGB, 15);
    auto secondExpected = Clone(*second);
    ReferenceLut(*secondExpected, rtl::Rect(0, 0, 5, 39));
    Blocker blocker;
    blocker.blockTop = 0;
    TIEMultiProc_EX runner;
    // Each result starts at the opposite of what is expected, so the checks prove that each thread
    // actually wrote its own.
    TIEMultiProc_EX_RunResult r1 = RunOk, r2 = RunAborted;
    std::thread t1([&] { r1 = runner.Run(4, first.get(), rtl::Rect(0, 0, 5, 39), blocker.Proc(), 0, omAddExtraPixels, false); });
    while (!blocker.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread t2([&] { r2 = runner.Run(4, second.get(), rtl::Rect(0, 0, 5, 39), LutProc, 3, omAddExtraThreads, false); });
    t2.join(); // finishes although the first run's blocked worker is still waiting
    t1.join();
    EXPECT_EQ(r1, RunAborted);
    EXPECT_EQ(r2, RunOk);
    EXPECT_EQ(CompareBitmaps(*second, *secondExpected), "");
    // The blocker is declared before the runner and so outlives it; releasing here lets the
    // runner's destructor, at scope end, join the blocked worker instead of waiting forever.
    blocker.release.SetEvent();
}

TEST(StripRunner, ARunFromItsOwnEventHandlerIsRefused) {
    auto outer = NoiseBitmap(6, 20, pictor::ie24RGB, 16);
    auto inner = NoiseBitmap(6, 20, pictor::ie24RGB, 17);
    auto innerBefore = Clone(*inner);
    auto expected = Clone(*outer);
    ReferenceLut(*expected, rtl::Rect(0, 0, 5, 19));
    TIEMultiProc_EX runner;
    int refused = 0;
    auto nested = [&] {
        try {
            // A Run started from inside one of this runner's own handlers throws rtl::Exception
            // and touches neither bitmap.
            runner.Run(2, inner.get(), rtl::Rect(0, 0, 5, 19), LutProc, 0, omAddExtraPixels, false);
        } catch (const rtl::Exception&) {
            ++refused;
        }
    };
    runner.OnInitialized = [&](rtl::TObject*) { nested(); };
    runner.OnProgress = [&](rtl::TObject*, int) { nested(); };
    runner.OnFinished = [&](rtl::TObject*) { nested(); };
    EXPECT_EQ(runner.Run(3, outer.get(), rtl::Rect(0, 0, 5, 19), LutProc, 2, omAddExtraPixels, false), RunOk);
    // At least one refusal each from the initialised, final-progress and finished handlers;
    // intermediate progress may add more.
    EXPECT_GE(refused, 3); // initialised, final progress, finished
    EXPECT_EQ(CompareBitmaps(*outer, *expected), "");
    EXPECT_EQ(CompareBitmaps(*inner, *innerBefore), "");

    // Outside the handlers the same runner runs as usual.
    runner.OnInitialized = nullptr;
    runner.OnProgress = nullptr;
    runner.OnFinished = nullptr;
    EXPECT_EQ(runner.Run(2, inner.get(), rtl::Rect(0, 0, 5, 19), LutProc, 0, omAddExtraPixels, false), RunOk);
}

// ---- Progress ----

// Puts the real clock back on every path out of a test.
struct ClockGuard {
    // A null source restores the real tick count, even when an assertion leaves the test early.
    ~ClockGuard() { rtl::SetTickCountSource(nullptr); }
};

TEST(StripRunner, ProgressReachesTheCallersThreadAndEndsAt100) {
    // Every reading of the clock is a second later: no worker value is held back by time.
    std::atomic<uint64_t> clock{0};
    ClockGuard restore;
    // Each reading advances the clock a second, so no progress value is held back by the time
    // limit.
    rtl::SetTickCountSource([&] { return clock += 1000; });
    TIEMultiProc_EX runner;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> values;
    bool offThread = false;
    std::atomic<bool> sawForty{false};
    runner.OnProgress = [&](rtl::TObject* s, int p) {
        // Progress must be delivered on the caller's thread with the runner as sender, even though
        // workers report it.
        if (std::this_thread::get_id() != caller || s != &runner) offThread = true;
        values.push_back(p);
        if (p == 40) sawForty = true;
    };
    // One worker: its 40 must be reported (the average of one) before it goes on.
    const TIEMultiProc_EX_ProcMethod one = [&](rtl::TObject* sender, TIEBitmap*, const TRect&,
                                               const TIEProgressEvent& p) {
        // The procedure's own progress event takes the worker as sender; the runner forwards it.
        p(sender, 40);
        // Waits, bounded at about five seconds, for the caller to show 40. This proves progress is
        // forwarded while the worker still runs, and a lost report fails the test instead of
        // hanging it.
        for (int k = 0; k < 5000 && !sawForty; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p(sender, 100);
    };
    auto bmp = NoiseBitmap(4, 8, pictor::ie24RGB, 1);
    ASSERT_EQ(runner.Run(1, bmp.get(), rtl::Rect(0, 0, 3, 7), one, 0, omAddExtraPixels, false), RunOk);
    EXPECT_TRUE(sawForty.load());
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    EXPECT_FALSE(offThread);

    // Many workers reporting at once: values stay within 0..100 and the last is 100.
    values.clear();
    const TIEMultiProc_EX_ProcMethod many = [](rtl::TObject* sender, TIEBitmap* b, const TRect& r,
                                               const TIEProgressEvent& p) {
        // Each of the 8 strips and 7 bands reports 0, 10, ..., 100 at once; the runner combines
        // them into a single value.
        for (int k = 0; k <= 100; k += 10) p(sender, k);
        LutProc(sender, b, r, p);
    };
    auto big = NoiseBitmap(16, 64, pictor::ie24RGB, 2);
    ASSERT_EQ(runner.Run(8, big.get(), rtl::Rect(0, 0, 15, 63), many, 4, omAddExtraThreads, false), RunOk);
    ASSERT_FALSE(values.empty());
    for (int v : values) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 100);
    }
    EXPECT_EQ(values.back(), 100);
    EXPECT_FALSE(offThread);
}

TEST(StripRunner, WithinTheTimeLimitOnlyAHundredIsRecorded) {
    // A clock that never moves: values below 100 are held back; the final report still comes.
    ClockGuard restore;
    // A clock that never moves keeps every value below 100 inside the time limit.
    rtl::SetTickCountSource([] { return uint64_t(5000); });
    TIEMultiProc_EX runner;
    std::vector<int> values;
    runner.OnProgress = [&](rtl::TObject*, int p) { values.push_back(p); };
    const TIEMultiProc_EX_ProcMethod proc = [](rtl::TObject* sender, TIEBitmap*, const TRect&, const TIEProgressEvent& p) {
        // Two workers report 30 and 60 each; none of this reaches the handler, only the final 100.
        p(sender, 30);
        p(sender, 60);
    };
    auto bmp = NoiseBitmap(4, 8, pictor::ie24RGB, 1);
    ASSERT_EQ(runner.Run(2, bmp.get(), rtl::Rect(0, 0, 3, 7), proc, 0, omAddExtraPixels, false), RunOk);
    EXPECT_EQ(values, std::vector<int>{100});
}

TEST(StripRunner, DestroyingTheRunnerJoinsLateWorkers) {
    Blocker blocker;
    blocker.blockTop = 0;
    auto bmp = NoiseBitmap(4, 8, pictor::ie24RGB, 1);
    auto runner = std::make_unique<TIEMultiProc_EX>();
    std::thread aborter([&] {
        while (!blocker.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runner->Abort();
    });
    // The strip at row 0 is blocked when Abort comes, so Run returns while its worker still waits.
    EXPECT_EQ(runner->Run(2, bmp.get(), rtl::Rect(0, 0, 3, 7), blocker.Proc(), 0, omAddExtraPixels, false), RunAborted);
    aborter.join();
    std::thread releaser([&] {
        // Releases the worker 30 ms later, while the destructor below is already waiting on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        blocker.release.SetEvent();
    });
    runner.reset(); // waits for the blocked worker instead of leaving it behind
    // The blocked worker finished before reset returned, so the destructor joined it.
    EXPECT_TRUE(blocker.blockedDone.load());
    releaser.join();
}

TEST(StripRunner, AbortWhileIdleDoesNothing) {
    TIEMultiProc_EX runner;
    // Abort with no run in progress must not affect the next run.
    runner.Abort();
    auto bmp = NoiseBitmap(4, 8, pictor::ie24RGB, 1);
    auto expected = Clone(*bmp);
    ReferenceLut(*expected, rtl::Rect(0, 0, 3, 7));
    EXPECT_EQ(runner.Run(2, bmp.get(), rtl::Rect(0, 0, 3, 7), LutProc, 0, omAddExtraPixels, false), RunOk);
    EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");
    // The processor count is at least 1, even on a machine that reports none.
    EXPECT_GE(TIEMultiProc_EX::NumberOfProcessors(), 1);
}

} // namespace
