// View coupling: the refresh rectangle, the throttled repaints (first full repaint, limit,
// edges, zoom filter), the selection blink and its restoring at the stroke's end, the outline
// rectangle, the idle outline over a form, the hooks and the radius query.
#include <gtest/gtest.h>

#include "StrokeHarness.h"
#include "platform/vcl/Forms.h"

using namespace qorvcomps;
using pehar::ProbeHarness;
using pehar::StrokeHarness;

TEST(PaintEngineView, RefreshRectangleGrowsByTheModesMargin) {
    struct Case {
        const char* name;
        uint32_t radius;
        TPEUpdateMode mode;
        int x1, y1, x2, y2;
        rtl::TRect want;
    };
    const Case cases[] = {
        {"per dab: R", 10, umEachStroke, 30, 30, 30, 30, rtl::Rect(20, 20, 40, 40)},
        // Per line f = 1 - R / 400 within 0.2 .. 0.8: R 10 takes 0.8, margin 18.
        {"per line, small brush", 10, umEachLine, 30, 40, 50, 35, rtl::Rect(12, 17, 68, 58)},
        // R 300: f 0.25, margin 375, clipped to the bitmap.
        {"per line, large brush", 300, umEachLine, 30, 30, 30, 30, rtl::Rect(0, 0, 99, 79)},
        {"radius 0 counts as 1", 0, umEachStroke, 0, 0, 0, 0, rtl::Rect(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        ProbeHarness h(100, 80);
        h.e().Params_Paint()->SetRadius(c.radius);
        ASSERT_TRUE(h.e().Begin());
        h.e().CalcRefreshRect(c.x1, c.y1, c.x2, c.y2, c.mode);
        EXPECT_EQ(h.e().fpeStatus.RefreshRect_Cur, c.want) << c.name;
        EXPECT_EQ(h.e().fpeStatus.RefreshRect_Sync, c.want) << c.name;
    }
    ProbeHarness h(100, 80);
    ASSERT_TRUE(h.e().Begin());
    h.e().CalcRefreshRect(30, 30, 30, 30, umEachStroke);
    h.e().CalcRefreshRect(60, 5, 60, 5, umEachStroke);
    EXPECT_EQ(h.e().fpeStatus.RefreshRect_Cur, rtl::Rect(50, 0, 70, 15));
    EXPECT_EQ(h.e().fpeStatus.RefreshRect_Sync, rtl::Rect(20, 0, 70, 40)); // the union
}

TEST(PaintEngineView, RefreshIsFullFirstThenThrottledThenPartial) {
    ProbeHarness h(100, 80);
    ASSERT_TRUE(h.e().Begin());
    int painting = 0;
    h.e().OnPainting = [&](rtl::TObject*, int32_t& x, int32_t& y) {
        ++painting;
        x = 77; // the handler may move the current point
        y = 66;
    };
    std::vector<std::string> log;
    h.view->CallLog = &log;
    h.e().RefreshPictor();
    EXPECT_EQ(log, (std::vector<std::string>{"Repaint"}));
    EXPECT_EQ(h.e().fpeStatus.CtrRefreshAll, 1);
    // Defaults: (1 - 0.25) * 5 + 5 + 8 * 1.025 + 10 / 400 = 16.975 ms.
    EXPECT_DOUBLE_EQ(h.e().fpeStatus.Refresh_Limit, 8.75 + 8.2 + 0.025);
    h.e().CalcRefreshRect(40, 30, 40, 30, umEachStroke);
    log.clear();
    rtl::AdvanceManualClock(16);
    h.e().RefreshPictor();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(painting, 0);
    rtl::AdvanceManualClock(1);
    h.e().RefreshPictor();
    EXPECT_EQ(log, (std::vector<std::string>{"UpdateRect(30,20,50,40)"}));
    EXPECT_EQ(painting, 1);
    EXPECT_EQ(h.e().fpeCoords.memx, 77);
    EXPECT_EQ(h.e().fpeCoords.memy, 66);
    // Near the right and bottom edges the repaint reaches the view's own edges. What was
    // painted since (the last dab's area is kept) joins in: (30, 20) - (99, 79).
    h.view->SetClientSize(130, 100);
    h.e().CalcRefreshRect(95, 75, 95, 75, umEachStroke);
    log.clear();
    rtl::AdvanceManualClock(40);
    h.e().RefreshPictor();
    ASSERT_EQ(log.size(), 1u);
    const int ox = h.view->OffsetX(), oy = h.view->OffsetY();
    ASSERT_GT(ox, 0);
    EXPECT_EQ(log[0], "UpdateRect(" + std::to_string(30 + ox) + "," + std::to_string(20 + oy) + ",130,100)");
}

TEST(PaintEngineView, AZoomFilterAddsAPaintRectOrAFullRepaint) {
    struct Case {
        pictor::TIEBackgroundStyle bg;
        pictor::TResampleFilter filter;
        double zoom;
        const char* extra; // after the UpdateRect
    };
    const Case cases[] = {{pictor::iebsSolid, pictor::rfFastLinear, 200, "PaintRect"},
                          {pictor::iebsChessboard, pictor::rfFastLinear, 200, "Repaint"},
                          {pictor::iebsSolid, pictor::rfNone, 200, nullptr},
                          {pictor::iebsSolid, pictor::rfFastLinear, 100, nullptr}};
    for (const Case& c : cases) {
        ProbeHarness h(100, 80);
        h.view->BackgroundStyle = c.bg;
        h.view->SetZoomFilter(c.filter);
        h.view->SetZoom(c.zoom);
        ASSERT_TRUE(h.e().Begin());
        h.e().RefreshPictor();
        h.e().CalcRefreshRect(20, 20, 20, 20, umEachStroke);
        std::vector<std::string> log;
        h.view->CallLog = &log;
        rtl::AdvanceManualClock(100);
        h.e().RefreshPictor();
        h.view->CallLog = nullptr;
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].rfind("UpdateRect", 0), 0u);
        if (!c.extra) {
            EXPECT_EQ(log.size(), 1u) << int(c.bg) << " " << c.zoom;
        } else {
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[1].rfind(c.extra, 0), 0u) << log[1];
            if (std::string(c.extra) == "PaintRect") {
                EXPECT_EQ(log[1].substr(9), log[0].substr(10));
            }
        }
    }
}

TEST(PaintEngineView, TheSelectionBlinksDuringAStrokeAndIsRestoredAfter) {
    StrokeHarness h(40, 30);
    h.view->SelectRect(5, 5, 30, 20);
    h.view->VisibleSelection = true;
    h.pem->Init(h.view.get(), pemEraseLayer);
    h.pem->Params_Paint()->SetRadius(2);
    h.Press(10, 10);
    h.WaitRunning();
    EXPECT_EQ(h.view->SelectionOptions & pictor::iesoAnimated, 0u); // animation off for the stroke
    // Far inside the selection (all four corners alike): shown 100 ms, hidden 300 ms.
    std::vector<bool> seen;
    for (int i = 0; i < 12; ++i) {
        pehar::HoldAt("ReadPointer");
        rtl::AdvanceManualClock(60);
        h.MoveTo(10 + (i % 2), 10);
        rtl::TThread::PumpOne();
        pehar::HoldAt("RefreshCursor");
        seen.push_back(h.view->VisibleSelection);
        rtl::TThread::PumpOne();
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), false), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), true), seen.end());
    h.Release();
    EXPECT_TRUE(h.view->VisibleSelection);
    EXPECT_NE(h.view->SelectionOptions & pictor::iesoAnimated, 0u);
}

TEST(PaintEngineView, TheBlinkHidesOnlyBrieflyAcrossTheSelectionEdge) {
    ProbeHarness h(40, 30);
    h.view->SelectRect(0, 0, 9, 29); // the left quarter
    ASSERT_TRUE(h.e().Begin());
    h.e().Params_Paint()->SetRadius(3);
    ASSERT_TRUE(h.e().Begin());
    h.e().RefreshPictor();
    // A dab across the edge: the corners differ, so the hidden phase lasts only 20 ms.
    h.e().DabAt(10, 10);
    h.view->VisibleSelection = false;
    h.e().fpeStatus.Sel_TickCount = rtl::GetTickCount();
    rtl::AdvanceManualClock(21);
    h.e().CalcRefreshRect(10, 10, 10, 10, umEachStroke);
    h.e().RefreshPictor();
    EXPECT_TRUE(h.view->VisibleSelection);
    // Wholly inside: hidden for 300 ms.
    h.e().DabAt(4, 10);
    h.view->VisibleSelection = false;
    h.e().fpeStatus.Sel_TickCount = rtl::GetTickCount();
    rtl::AdvanceManualClock(200);
    h.e().RefreshPictor();
    EXPECT_FALSE(h.view->VisibleSelection);
    rtl::AdvanceManualClock(101);
    h.e().RefreshPictor();
    EXPECT_TRUE(h.view->VisibleSelection);
}

TEST(PaintEngineView, TheOutlineFollowsThePointerAtTheZoom) {
    ProbeHarness h(100, 80);
    h.e().Params_Paint()->SetRadius(10);
    h.view->SetZoom(200);
    h.view->SetClientSize(100, 80);
    ASSERT_TRUE(h.e().Begin());
    vcl::Mouse->SetCursorPos(h.view->ClientToScreen(rtl::Point(50, 40)));
    h.e().CalcCursorRect();
    EXPECT_EQ(h.e().fpeStatus.CursorRect, rtl::Rect(30, 20, 70, 60));
    EXPECT_EQ(h.e().fpeStatus.CursorRectInvalidate, rtl::Rect(30, 20, 70, 60));
    vcl::Mouse->SetCursorPos(h.view->ClientToScreen(rtl::Point(60, 40)));
    h.e().CalcCursorRect();
    EXPECT_EQ(h.e().fpeStatus.CursorRectInvalidate, rtl::Rect(30, 20, 80, 60)); // old and new
}

TEST(PaintEngineView, TheIdleOutlineShowsOverTheViewAndGoesWhenThePointerLeaves) {
    rtl::SetManualClock(9000000);
    auto* form = vcl::CreateForm<vcl::TForm>(nullptr);
    form->SetBounds(100, 50, 300, 200);
    form->Show();
    auto* view = new pictor::TPictorView(form);
    view->SetParent(form);
    view->SetBounds(10, 10, 80, 60);
    view->Layers(0)->SetBitmap(pehar::Layer(80, 60));
    {
        TPictorPaintEngineManager pem;
        pem.Init(view, pemEraseLayer);
        pem.Params_Paint()->ShowBrushWhenNotRunning = true;
        pem.SetOnGetRadiusValue([](uint32_t& r) { r = 7; });
        std::vector<std::string> log;
        view->CallLog = &log;
        vcl::Mouse->SetCursorPos(view->ClientToScreen(rtl::Point(30, 30)));
        pehar::HoldAt("RefreshCursorNP");
        rtl::TThread::PumpOne();
        EXPECT_EQ(pem.Params_Paint()->Radius(), 7u); // the host's radius is shown (and kept)
        ASSERT_FALSE(log.empty());
        // The outline (23, 23) - (37, 37) joined with the previous one, which is the zero
        // rectangle before any outline was drawn.
        EXPECT_EQ(log.back(), "UpdateRect(0,0,37,37)");
        // The canvas hook drew once and let go again.
        EXPECT_FALSE(view->OnDrawCanvas.Assigned());
        // Off the view: one Update removes the outline, then nothing more.
        vcl::Mouse->SetCursorPos(rtl::Point(5, 5));
        log.clear();
        pehar::HoldAt("RefreshCursorNP");
        rtl::TThread::PumpOne();
        pehar::HoldAt("RefreshCursorNP");
        rtl::TThread::PumpOne();
        EXPECT_EQ(log, (std::vector<std::string>{"Update"}));
        pem.CleanUp(); // the outline stops: no more idle calls
        const uint64_t until = rtl::GetTickCount64() + 400;
        pehar::Pump([&] { return rtl::GetTickCount64() >= until; });
        EXPECT_EQ(log.size(), 1u);
        view->CallLog = nullptr;
    }
    form->Free();
    rtl::ReleaseManualClock();
}
