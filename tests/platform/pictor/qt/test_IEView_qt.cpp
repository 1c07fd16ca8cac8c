// Offscreen smoke test of the image view's Qt peer: a model change shows in the widget (its grab
// equals the front buffer), exposes and ant ticks never render, deferred renders run on the Qt
// loop, a resize and synthetic input reach the model, our cursors show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/IEViewCursors.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/ChildProcess.h"
#include "support/QtTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

QApplication* App() { return qttest::App("test_IEView_qt", ieqt::InitIEViewQt); }

using qttest::Pump;

struct ViewQtTest : ::testing::Test {
    vcl::TForm* form = nullptr;
    TPictorView* view = nullptr;
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 220);
        view = new TPictorView(form);
        view->SetParent(form);
        view->SetBounds(5, 5, 160, 120);
        form->Show();
        Pump();
    }
    void TearDown() override {
        if (form) form->Free();
        Pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ieqt::TIEViewWidget* Widget() { return dynamic_cast<ieqt::TIEViewWidget*>(vclqt::WidgetOf(view)); }
};


} // namespace

TEST_F(ViewQtTest, TheWidgetShowsTheFrontBuffer) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width(), 160);
    view->Layers(0)->SetBitmap(testimg::Noise(90, 70, ie24RGB, 3));
    view->Background = rtl::TColor(0x00204060);
    view->Repaint();
    Pump();
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
    // Drawing on the front-buffer canvas outside a render shows after the loop ran.
    view->Canvas()->Brush.Color = rtl::clYellow;
    view->Canvas()->FillRect(rtl::Rect(0, 0, 20, 20));
    Pump();
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
}

TEST_F(ViewQtTest, ExposesBlitWithoutRenderingAndInvalidateRendersOnTheLoop) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Repaint();
    Pump();
    const int renders = view->RenderCount(), paints = w->PaintCount;
    w->repaint();
    w->update();
    Pump();
    EXPECT_GT(w->PaintCount, paints);
    EXPECT_EQ(view->RenderCount(), renders);
    view->Invalidate();
    view->Invalidate();
    EXPECT_EQ(view->RenderCount(), renders); // deferred
    Pump();
    EXPECT_EQ(view->RenderCount(), renders + 1); // once
}

TEST_F(ViewQtTest, AResizeReachesTheModelBeforeItsRender) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(50, 50));
    std::vector<int> kinds;
    view->OnViewChange = [&](rtl::TObject*, int k) { kinds.push_back(k); };
    const int renders = view->RenderCount();
    w->resize(140, 100);
    EXPECT_EQ(view->ClientWidth(), 140);
    EXPECT_EQ(view->ClientHeight(), 100);
    EXPECT_EQ(kinds, (std::vector<int>{2}));
    Pump();
    EXPECT_EQ(view->RenderCount(), renders + 1);
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
}

TEST_F(ViewQtTest, SyntheticInputReachesTheModel) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    std::vector<std::string> log;
    view->OnMouseDown = [&](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int x, int y) {
        log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    view->OnMouseUp = [&](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
        log.push_back("up " + std::to_string(x) + "," + std::to_string(y));
    };
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(12, 34));
    Pump();
    EXPECT_EQ(log, (std::vector<std::string>{"down 1 12,34", "up 12,34"}));
}

TEST_F(ViewQtTest, AntsMarchWithoutRenderingAndTheOutlineIsTracedOnce) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(100, 80));
    view->SelectRect(10, 10, 40, 30);
    view->VisibleSelection = true;
    view->SelectionOptions |= iesoAnimated;
    view->Repaint();
    Pump();
    auto* peer = dynamic_cast<ieqt::TIEViewPeer*>(view->Peer());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->OutlineCount(), 1);
    const int renders = view->RenderCount(), phase = peer->AntPhase(), paints = w->PaintCount;
    Pump(350);
    EXPECT_NE(peer->AntPhase(), phase);
    EXPECT_GT(w->PaintCount, paints);
    EXPECT_EQ(view->RenderCount(), renders);
    // The ants are drawn over the front buffer: the grab differs on the outline only.
    const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const int ox = view->XBmp2Scr(10), oy = view->YBmp2Scr(10);
    int changed = 0;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const uchar* q = g.constScanLine(y) + 3 * x;
            const uint8_t* f = view->FrontBuffer().ScanLine(y) + 3 * x;
            if (q[0] != f[2] || q[1] != f[1] || q[2] != f[0]) {
                ++changed;
                EXPECT_TRUE(x >= ox - 1 && x <= ox + 31 && y >= oy - 1 && y <= oy + 21) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 0);
    // Another repaint with the same selection traces nothing new; a new selection does.
    view->Repaint();
    Pump();
    EXPECT_EQ(peer->OutlineCount(), 1);
    view->SelectRect(0, 0, 5, 5);
    view->Repaint();
    Pump();
    EXPECT_EQ(peer->OutlineCount(), 2);
}

// An ants step asks to repaint the bands along the outline alone (a large selection costs no more
// than its outline), and repainting just them gives the picture a full repaint gives.
TEST_F(ViewQtTest, AnAntsStepRepaintsTheOutlinesBandsAndMatchesAFullRepaint) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Noise(150, 110, ie24RGB, 9));
    view->SetZoom(100);
    view->VisibleSelection = true;
    view->SelectionOptions |= iesoAnimated;
    auto* peer = dynamic_cast<ieqt::TIEViewPeer*>(view->Peer());
    ASSERT_NE(peer, nullptr);
    struct Case { const char* name; int x1, y1, x2, y2; };
    for (const Case& c : {Case{"small", 20, 20, 29, 29}, Case{"large", 3, 3, 146, 106}, Case{"past the edge", 100, 60, 149, 109}}) {
        SCOPED_TRACE(c.name);
        view->SelectRect(c.x1, c.y1, c.x2, c.y2);
        view->Repaint();
        Pump();
        QImage stepped(w->size(), QImage::Format_RGB32);
        w->render(&stepped);
        peer->AntStep();
        const QRegion region = peer->LastAntRegion();
        ASSERT_FALSE(region.isEmpty());
        int64_t area = 0;
        for (const QRect& r : region) area += int64_t(r.width()) * r.height();
        // Bands of five pixels (the line and two on each side) along the visible outline.
        const int sw = std::min(c.x2, 159 - view->XBmp2Scr(0)) - c.x1 + 1;
        const int sh = std::min(c.y2, 119 - view->YBmp2Scr(0)) - c.y1 + 1;
        EXPECT_LE(area, 5 * 2 * (sw + sh + 10));
        EXPECT_LT(area, 160 * 120 / 2);
        // Only the region repainted over the picture before the step...
        w->render(&stepped, region.boundingRect().topLeft(), region); // the region's place in the widget
        // ...is the picture a full repaint shows after it.
        QImage full(w->size(), QImage::Format_RGB32);
        w->render(&full);
        EXPECT_TRUE(stepped == full);
        int differ = 0; // the dashes did move
        QImage before(w->size(), QImage::Format_RGB32);
        for (int i = 0; i < 7; ++i) peer->AntStep();
        w->render(&before);
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x) differ += full.pixel(x, y) != before.pixel(x, y);
        EXPECT_GT(differ, 0);
    }
}

namespace {
// Pixels where the widget's grab differs from the front buffer: what is drawn over it.
int OverlayPixels(QWidget* w, const rtl::TBitmap& front) {
    const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    int n = 0;
    for (int y = 0; y < std::min(g.height(), front.Height()); ++y)
        for (int x = 0; x < std::min(g.width(), front.Width()); ++x) {
            const uchar* q = g.constScanLine(y) + 3 * x;
            const uint8_t* f = front.ScanLine(y) + 3 * x;
            n += q[0] != f[2] || q[1] != f[1] || q[2] != f[0];
        }
    return n;
}
} // namespace

TEST_F(ViewQtTest, TheOutlineGoesAndTheAntsStopWhenTheSelectionOrTheLayersGo) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    auto* peer = dynamic_cast<ieqt::TIEViewPeer*>(view->Peer());
    ASSERT_NE(peer, nullptr);
    view->SelectionOptions |= iesoAnimated;
    struct Case {
        const char* name;
        std::function<void(TPictorView&)> drop;
    };
    const Case cases[] = {
        {"Deselect", [](TPictorView& v) { v.Deselect(); }},
        {"ClearAll", [](TPictorView& v) { v.ClearAll(); }}, // File > Close
        {"LayersClear", [](TPictorView& v) { v.LayersClear(); }},
        {"TakeLayers", [](TPictorView& v) { v.TakeLayers(); }},
    };
    for (const Case& c : cases) {
        view->Layers(0)->SetBitmap(testimg::Gradient(100, 80));
        view->SelectRect(10, 10, 40, 30);
        view->Repaint();
        Pump();
        ASSERT_TRUE(peer->AntsRunning()) << c.name;
        ASSERT_GT(OverlayPixels(w, view->FrontBuffer()), 0) << c.name;
        c.drop(*view);
        Pump(); // no repaint asked for by the caller: the view asks for its own
        EXPECT_FALSE(peer->AntsRunning()) << c.name;
        EXPECT_EQ(OverlayPixels(w, view->FrontBuffer()), 0) << c.name;
        EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "") << c.name;
    }
    // An emptied view is its background colour only.
    view->ClearAll();
    view->Background = rtl::TColor(0x00306090);
    view->Fit(true);
    view->Repaint();
    Pump();
    const QImage g = w->grab().toImage();
    for (int y = 0; y < g.height(); y += 7)
        for (int x = 0; x < g.width(); x += 7) ASSERT_EQ(g.pixelColor(x, y), QColor(0x90, 0x60, 0x30)) << x << "," << y;
}

TEST_F(ViewQtTest, ALassoDragShowsItsPathAndLeavesNoLineBehind) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(160, 120));
    view->VisibleSelection = false; // only the path is drawn over the picture
    // The tool the programs set: clicks make a polygon, a drag a freehand lasso.
    view->MouseInteract = miSelectPolygon | miSelectLasso;
    view->Repaint();
    Pump();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    const QPoint path[] = {{60, 22}, {100, 40}, {110, 90}, {50, 100}, {25, 70}};
    for (const QPoint& p : path) {
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    Pump();
    EXPECT_EQ(view->ToolPolygon().size(), 6u);
    EXPECT_GT(OverlayPixels(w, view->FrontBuffer()), 0) << "the path shows while dragging";
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(25, 70));
    Pump();
    EXPECT_FALSE(view->SelectionRunning());
    EXPECT_TRUE(view->Selected());
    EXPECT_EQ(view->GetPolySelCount(), 6);
    EXPECT_EQ(OverlayPixels(w, view->FrontBuffer()), 0) << "no line stays";
    // A click afterwards starts a polygon of its own, not joined to the drag's.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(130, 30));
    Pump();
    EXPECT_TRUE(view->SelectionRunning());
    EXPECT_EQ(view->ToolPolygon().size(), 1u);
}

// The outline of a slanted edge shows both tones too: over a black picture its white shows
// along the whole edge, over a white one its black.
TEST_F(ViewQtTest, TheOutlineOfASlantedEdgeShowsBothTones) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    for (const bool whitePicture : {false, true}) {
        SCOPED_TRACE(whitePicture ? "white" : "black");
        std::unique_ptr<TIEBitmap> picture = testimg::Gradient(100, 80);
        picture->Fill(whitePicture ? rtl::TColor(0xFFFFFF) : rtl::TColor(0));
        view->Layers(0)->SetBitmap(std::move(picture));
        view->VisibleSelection = true;
        // A right triangle: its long side runs from (70, 10) to (10, 70), x + y = 80.
        view->SelectPolygon({{10, 10}, {70, 10}, {10, 70}});
        view->Repaint();
        Pump();
        const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int seen = 0;
        for (int t = 20; t <= 60; ++t) {
            const int x = view->XBmp2Scr(t), y = view->YBmp2Scr(80 - t);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int grey = qGray(g.pixel(x + dx, y + dy));
                    seen += whitePicture ? grey <= 20 : grey >= 235;
                }
        }
        EXPECT_GE(seen, 20) << "the tone that stands out from the picture, along the slanted side";
        view->Deselect();
    }
}

// While a lasso is dragged its path is drawn in the selection outline's two tones, white under
// black dashes, so that it shows over a white photo, a black one and a mid grey alike.
TEST_F(ViewQtTest, ALassoPathShowsInTheOutlinesTwoTonesOnAnyBackground) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    struct Case {
        const char* name;
        rtl::TColor colour;
        bool white, black;
    };
    const Case cases[] = {{"white", rtl::TColor(0xFFFFFF), true, false},
                          {"black", rtl::TColor(0), false, true},
                          {"grey", rtl::TColor(0x808080), false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TIEBitmap> picture = testimg::Gradient(160, 120);
        picture->Fill(c.colour);
        view->Layers(0)->SetBitmap(std::move(picture));
        view->VisibleSelection = false; // only the path is drawn over the picture
        view->MouseInteract = miSelectPolygon | miSelectLasso;
        view->Repaint();
        Pump();
        // A drag along the top, down the right and back along the bottom, by short freehand steps.
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        std::vector<QPoint> path;
        for (int x = 22; x <= 120; x += 2) path.emplace_back(x, 20);
        for (int y = 22; y <= 90; y += 2) path.emplace_back(120, y);
        for (int x = 118; x >= 20; x -= 2) path.emplace_back(x, 90);
        for (const QPoint& p : path) {
            QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w, &move);
        }
        Pump();
        ASSERT_TRUE(view->SelectionRunning());
        ASSERT_GE(view->ToolPolygon().size(), path.size());
        // The pixels on and beside the path's straight runs: both tones, each in many places.
        const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int light = 0, dark = 0;
        const auto look = [&](int x, int y) {
            const int grey = qGray(g.pixel(x, y));
            light += grey >= 235;
            dark += grey <= 20;
        };
        for (int x = 30; x <= 110; ++x)
            for (int y : {19, 20, 21}) look(x, y);
        for (int y = 30; y <= 80; ++y)
            for (int x : {119, 120, 121}) look(x, y);
        // Over white the white tone is the picture's own, over black the black one.
        if (!c.white) {
            EXPECT_GE(light, 40) << "white on the path";
        }
        if (!c.black) {
            EXPECT_GE(dark, 40) << "black on the path";
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 90));
        Pump();
        view->Deselect();
    }
}

TEST_F(ViewQtTest, AFitHoldsAtTheSizeTheViewIsShownWithAndFollowsLaterSizes) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(400, 200));
    view->Fit(true); // at the design size 160 x 120
    EXPECT_DOUBLE_EQ(view->Zoom(), 40.0);
    w->resize(280, 200); // the window reaches its shown size later
    Pump();
    EXPECT_DOUBLE_EQ(view->Zoom(), 70.0);
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
    // A zoom of the user's ends the fit: a later size keeps it.
    view->ZoomIn();
    const double z = view->Zoom();
    w->resize(200, 150);
    Pump();
    EXPECT_DOUBLE_EQ(view->Zoom(), z);
}

TEST_F(ViewQtTest, OurCursorsShow) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->SetCursor(static_cast<vcl::TCursor>(crIEHand));
    Pump();
    EXPECT_EQ(w->cursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(w->cursor().pixmap().isNull());
}

// The view paints a picture when no thread can start: Qt converts an image that is not in the
// window's format on its thread pool and waits for it, which with no thread to be had waited for
// good inside paintEvent. Run in a fresh process that no new thread can start in, stopped should
// it hang; the window is large enough for Qt to spread a conversion over its pool.
TEST(ViewQtNoThreadsDeathTest, TheViewPaintsAPictureWhenNoThreadCanStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);
            App();
            testchild::NoRoomForNewThreads();
            try {
                std::thread([] {}).join();
                std::_Exit(4); // a thread still started: the test shows nothing
            } catch (const std::system_error&) {
            }
            auto* form = vcl::CreateForm<vcl::TForm>(nullptr);
            form->SetBounds(0, 0, 640, 480);
            auto* view = new TPictorView(form);
            view->SetParent(form);
            view->SetBounds(0, 0, 600, 400);
            view->Layers(0)->SetBitmap(testimg::Noise(700, 500, ie24RGB, 5));
            form->Show();
            Pump();
            view->Repaint();
            auto* w = dynamic_cast<ieqt::TIEViewWidget*>(vclqt::WidgetOf(view));
            if (!w) std::_Exit(5);
            // Compared in the grab's own format: converting it would wait for the pool as well.
            const QImage g = w->grab().toImage();
            const rtl::TBitmap& front = view->FrontBuffer();
            const size_t step = front.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3;
            if (g.depth() != 32 || g.width() != front.Width() || g.height() != front.Height()) std::_Exit(3);
            for (int y = 0; y < g.height(); ++y)
                for (int x = 0; x < g.width(); ++x) {
                    const QRgb c = reinterpret_cast<const QRgb*>(g.constScanLine(y))[x];
                    const uint8_t* f = front.ScanLine(y) + step * size_t(x);
                    if (qRed(c) != f[2] || qGreen(c) != f[1] || qBlue(c) != f[0]) std::_Exit(3);
                }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
