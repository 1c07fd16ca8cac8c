// Pointer sampling and line stepping: dab centres on flat, shallow and steep segments (halves
// to even), the paint decision and its skip rule, a step of 0, clipping with brush offsets, the
// edited rectangle, the sampler's requested waits and sample counts, auto-scroll.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::ProbeHarness;

namespace {

// One-pixel eraser at full strength: every dab clears exactly its centre's alpha.
void OnePixelEraser(ProbeHarness& h) {
    h.e().Params_Paint()->SetRadius(0);
    h.e().Params_Paint()->SetTransp(0);
    ASSERT_TRUE(h.e().Begin());
}

std::set<std::pair<int, int>> Erased(ProbeHarness& h) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < h.layer().Height(); ++y)
        for (int x = 0; x < h.layer().Width(); ++x)
            if (h.alpha(x, y) == 0) s.insert({x, y});
    return s;
}

// The segment (x1, y1)-(x2, y2) stepped in n dabs from a consumed stored sample.
void Segment(ProbeHarness& h, int x1, int y1, int x2, int y2, int n) {
    auto& c = h.e().fpeCoords;
    h.e().StoreSample(x2, y2);
    c.ret_idx = c.ret_counter - 1;
    c.CurX = x2;
    c.CurY = y2;
    h.e().fpeStatus.NStrokes = n;
    h.e().DrawLine(x1, y1, x2, y2);
}

} // namespace

TEST(PaintEngineSampling, DabCentresRoundHalvesToEven) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2, n;
        std::set<std::pair<int, int>> centres;
    };
    const Case cases[] = {
        // 2.5 goes to 2 (half up would give 3).
        {"flat", 1, 4, 6, 4, 2, {{3, 4}, {6, 4}}},
        {"vertical", 4, 1, 4, 6, 2, {{4, 3}, {4, 6}}},
        // x steps by 2.5; y follows the single-precision slope 0.3.
        {"shallow", 0, 0, 10, 3, 4, {{2, 1}, {5, 2}, {8, 2}, {10, 3}}},
        // y steps by 2.5; x follows 1 / slope.
        {"steep", 0, 0, 3, 10, 4, {{1, 2}, {2, 5}, {2, 8}, {3, 10}}},
        // From the other end the steps run from (10, 3): -2.5 goes to -2, y = 3 + rounded(0.3 (x - 10)).
        {"backwards", 10, 3, 0, 0, 4, {{8, 2}, {5, 1}, {2, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        ProbeHarness h(16, 14);
        OnePixelEraser(h);
        Segment(h, c.x1, c.y1, c.x2, c.y2, c.n);
        EXPECT_EQ(Erased(h), c.centres) << c.name;
    }
}

TEST(PaintEngineSampling, ThePaintDecisionAndItsSkipRule) {
    struct Case {
        const char* name;
        bool first, largeSteps, continuous;
        uint32_t step;
        std::pair<int, int> mem2, mem1, sample;
        bool paints;
        int nStrokes;
    };
    const Case cases[] = {
        {"first cycle, no movement", true, false, false, 1, {5, 5}, {5, 5}, {5, 5}, true, 1},
        {"no movement later", false, false, false, 1, {5, 5}, {5, 5}, {5, 5}, false, 1},
        {"shorter than the step", false, false, false, 4, {2, 5}, {2, 5}, {5, 5}, false, 1},
        {"a step of 3 in dabs of 1", false, false, false, 1, {2, 5}, {2, 5}, {5, 5}, true, 3},
        // The previous step ran 8 along x, this one 1: the change (7) exceeds the distance.
        {"sudden shortening skipped", false, false, false, 1, {0, 5}, {8, 5}, {9, 5}, false, 1},
        {"large steps paint it", false, true, false, 1, {0, 5}, {8, 5}, {9, 5}, true, 1},
        {"continuous paints at rest", false, false, true, 1, {5, 5}, {5, 5}, {5, 5}, true, 1},
        // A step of 0 divides by 1: three dabs, no fault.
        {"step 0", false, false, false, 0, {2, 5}, {2, 5}, {5, 5}, true, 3},
        // 2.5 steps of 2 round to 2 dabs (half to even).
        {"dabs rounded half to even", false, false, false, 2, {0, 5}, {0, 5}, {5, 5}, true, 2},
    };
    for (const Case& c : cases) {
        ProbeHarness h(16, 12);
        h.e().Params_Paint()->Step = c.step;
        h.e().Params_Paint()->LargeSteps = c.largeSteps;
        h.e().Params_Paint()->ContinuousPainting = c.continuous;
        OnePixelEraser(h);
        auto& co = h.e().fpeCoords;
        co.mem2x = c.mem2.first, co.mem2y = c.mem2.second;
        co.mem1x = c.mem1.first, co.mem1y = c.mem1.second;
        h.e().StoreSample(c.sample.first, c.sample.second);
        h.e().ConsumeSample(c.first);
        EXPECT_EQ(h.alpha(c.sample.first, c.sample.second) == 0, c.paints) << c.name;
        EXPECT_EQ(co.ret_idx, 0) << c.name;
        if (c.paints) {
            EXPECT_EQ(h.e().fpeStatus.NStrokes, c.nStrokes) << c.name;
            EXPECT_EQ(std::make_pair(co.mem1x, co.mem1y), c.sample) << c.name;
            EXPECT_EQ(std::make_pair(co.mem2x, co.mem2y), c.mem1) << c.name;
        } else {
            EXPECT_EQ(std::make_pair(co.mem1x, co.mem1y), c.mem1) << c.name; // measured from there again
        }
    }
}

TEST(PaintEngineSampling, ACycleWithoutANewSampleDecidesNothing) {
    ProbeHarness h;
    OnePixelEraser(h);
    auto& co = h.e().fpeCoords;
    co.mem1x = co.mem2x = 3;
    co.mem1y = co.mem2y = 3;
    h.e().StoreSample(3, 3);
    h.e().ConsumeSample(true);
    ASSERT_EQ(co.ret_idx, 0);
    // Nothing new was sampled (the thread was ending): the index stays within the samples.
    h.e().ConsumeSample(false);
    h.e().ConsumeSample(true);
    EXPECT_EQ(co.ret_idx, 0);
    EXPECT_EQ(Erased(h), (std::set<std::pair<int, int>>{{3, 3}}));
}

TEST(PaintEngineSampling, ClippingOffsetsAndTheEditedRectangle) {
    ProbeHarness h(20, 16);
    h.e().Params_Paint()->SetRadius(5);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().EditedRect(), rtl::Rect(19, 15, 0, 0));
    auto& st = h.e().fpeStatus;
    auto& b = h.e().fpeBrushStatus;
    h.e().DabAt(2, 3);
    EXPECT_EQ(b.OffSetX, 3);
    EXPECT_EQ(b.OffSetY, 2);
    EXPECT_EQ(rtl::Rect(st.xret1, st.yret1, st.xret2, st.yret2), rtl::Rect(0, 0, 6, 7));
    h.e().DabAt(18, 14);
    EXPECT_EQ(rtl::Rect(st.xret1, st.yret1, st.xret2, st.yret2), rtl::Rect(13, 9, 19, 15));
    // Wholly off the bitmap: nothing painted, nothing outside touched.
    const auto before = Erased(h);
    h.e().DabAt(-30, -30);
    h.e().DabAt(60, 5);
    EXPECT_LT(st.xret2, st.xret1);
    EXPECT_EQ(Erased(h), before);
    // The rectangle grows around segment ends only, by rounded(1.05 R) = 5, unclipped.
    Segment(h, 10, 8, -40, 8, 1);
    EXPECT_EQ(h.e().EditedRect(), rtl::Rect(-45, 3, 0, 13));
    Segment(h, -40, 8, 30, 20, 1);
    EXPECT_EQ(h.e().EditedRect(), rtl::Rect(-45, 3, 35, 25));
}

TEST(PaintEngineSampling, TheSamplersWaitAndCount) {
    struct Case {
        const char* name;
        uint32_t radius, step, precision;
        bool largeSteps, rotate;
        uint32_t sinceLast; // ms since the previous acquisition
        uint32_t wait;
        int count;
    };
    const Case cases[] = {
        // R 10, step 10, precision 50 at 100 %: the zoom term 6 drives the wait below 0.
        {"defaults", 10, 10, 50, false, false, 0, 0, 1},
        // rf 1, sr 0.025, zt 2: 0.125 + 15 - 20 + 12 = 7.125 -> 7.
        {"large radius", 400, 10, 0, false, false, 0, 7, 1},
        // rf 0.25, sr 0.01, zt 1 + min(4.9375, 5) = 5.9375: 0.05 + 3.75 - 20 - 59.375 + 12 < 0 -> 0.
        {"radius 100", 100, 1, 100, false, false, 0, 0, 1},
        // 0.05 * 5 + 5 = 5.25 -> 5; 23 ms since the last: 23 div 5 = 4 samples.
        {"large steps", 10, 10, 50, true, false, 23, 5, 4},
        {"large steps, long pause", 10, 10, 50, true, false, 500, 5, 8},
        {"large steps, at once", 10, 10, 50, true, false, 0, 5, 1},
        {"rotating brush", 10, 10, 50, false, true, 0, 12, 1},
    };
    for (const Case& c : cases) {
        ProbeHarness h(30, 30);
        auto& p = *h.e().Params_Paint();
        p.SetRadius(c.radius);
        p.Step = c.step;
        p.SetPrecision(c.precision);
        p.LargeSteps = c.largeSteps;
        p.RotateBrush = c.rotate;
        ASSERT_TRUE(h.e().Begin());
        auto& st = h.e().fpeStatus;
        const uint32_t now = rtl::GetTickCount();
        st.Paint_TickCount = now - c.sinceLast;
        const int before = h.e().fpeCoords.ret_counter;
        const uint64_t clock = rtl::GetTickCount64();
        h.e().AcquirePositions(); // on the main thread each sleep moves the settable clock itself
        EXPECT_EQ(h.e().fLastAcquireWait, c.wait) << c.name;
        EXPECT_EQ(h.e().fLastAcquireCount, c.count) << c.name;
        EXPECT_EQ(h.e().fpeCoords.ret_counter - before, c.count) << c.name;
        EXPECT_EQ(rtl::GetTickCount64() - clock, uint64_t{c.wait} * c.count) << c.name;
        if (c.rotate) EXPECT_EQ(st.Paint_TickCount, now - c.sinceLast) << c.name; // untouched
        else EXPECT_EQ(st.Paint_TickCount, now) << c.name;
        // With samples still waiting to be consumed only the pointer is read: no sleep, no sample.
        const int counter = h.e().fpeCoords.ret_counter;
        const uint64_t clock2 = rtl::GetTickCount64();
        h.e().AcquirePositions();
        EXPECT_EQ(h.e().fpeCoords.ret_counter, counter) << c.name;
        EXPECT_EQ(rtl::GetTickCount64(), clock2) << c.name;
    }
}

TEST(PaintEngineSampling, SamplesAreThePointerInLayerPixels) {
    ProbeHarness h(30, 20);
    h.view->SetBounds(40, 30, 30, 20);
    h.view->Layers(0)->PosX = 0;
    ASSERT_TRUE(h.e().Begin());
    vcl::Mouse->SetCursorPos(rtl::Point(40 + 7, 30 + 4));
    h.e().AcquirePositions();
    const auto& co = h.e().fpeCoords;
    ASSERT_EQ(co.ret_counter, 1);
    EXPECT_EQ(co.ret_array[0], rtl::Point(7, 4));
    EXPECT_EQ(co.mouse_x, 7);
    EXPECT_EQ(co.mouse_y, 4);
}

TEST(PaintEngineSampling, AutoScrollNearTheEdges) {
    struct Case {
        const char* name;
        int imageW, imageH;
        int mouseX, mouseY;
        std::vector<std::string> calls;
    };
    // Client 50 x 40, radius 5 at 100 %.
    const Case cases[] = {
        {"inside", 200, 200, 20, 10, {}},
        {"near the right", 200, 30, 47, 10, {"SetViewXY(2,0)"}},
        // The image is taller than the view too: a scroll bar takes 20 pixels on the right.
        {"near the right, tall image", 200, 200, 30, 10, {"SetViewXY(5,0)"}},
        {"near the top left", 200, 200, 2, 3, {"SetViewXY(-3,-2)"}},
    };
    for (const Case& c : cases) {
        ProbeHarness h(c.imageW, c.imageH);
        h.view->SetClientSize(50, 40);
        h.e().Params_Paint()->SetRadius(5);
        h.e().Params_Paint()->EnableAutoScroll = true;
        ASSERT_TRUE(h.e().Begin());
        std::vector<std::string> log;
        h.view->CallLog = &log;
        h.e().fpeCoords.mouse_x = c.mouseX;
        h.e().fpeCoords.mouse_y = c.mouseY;
        h.e().CheckAutoScroll();
        h.view->CallLog = nullptr;
        EXPECT_EQ(log, c.calls) << c.name;
    }
}
