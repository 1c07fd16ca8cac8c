// The view as a visual control: bounds and client size, free notification, and rendering
// (back buffer, drawing events, front buffer, presenter), checked with an event recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/IEViewCursors.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "processing/BlendFormulas.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Remembers which linked components went.
class Watcher : public rtl::TComponent {
public:
    std::vector<rtl::TComponent*> removed;
    void Notification(rtl::TComponent* c, rtl::TOperation op) override {
        if (op == rtl::opRemove) removed.push_back(c);
        rtl::TComponent::Notification(c, op);
    }
};

} // namespace

TEST(IEViewControl, BoundsAreTheClientSizeAndFireViewChangeBeforeResize) {
    TPictorView v;
    v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(100, 100, ie24RGB));
    std::vector<std::string> log;
    v.OnViewChange = [&](rtl::TObject*, int k) { log.push_back("view" + std::to_string(k)); };
    v.OnResize = [&](rtl::TObject*) { log.push_back("resize"); };
    v.SetBounds(5, 7, 60, 40);
    EXPECT_EQ(v.ClientWidth(), 60);
    EXPECT_EQ(v.ClientHeight(), 40);
    v.SetBounds(9, 9, 60, 40); // moved only: no size change
    v.SetClientSize(-3, 20);
    EXPECT_EQ(v.ClientWidth(), 0);
    EXPECT_EQ(v.Width(), 0);
    EXPECT_EQ(v.Left(), 9); // the client size keeps the position
    EXPECT_EQ(log, (std::vector<std::string>{"view2", "resize", "view2", "resize"}));
}

TEST(IEViewControl, ResizeClampsTheScrollPosition) {
    TPictorView v;
    v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(100, 80, ie24RGB));
    v.SetClientSize(30, 20);
    v.SetViewXY(70, 60);
    EXPECT_EQ(v.ViewX(), 70);
    EXPECT_EQ(v.ViewY(), 60);
    v.SetWidth(50); // the control's own bounds setter
    EXPECT_EQ(v.ViewX(), 50);
    EXPECT_EQ(v.ViewY(), 60);
}

TEST(IEViewControl, LinkedComponentsHearOfTheViewsEnd) {
    Watcher w;
    auto* freed = new TPictorView();
    freed->FreeNotification(&w);
    freed->Free();
    auto* deleted = new TPictorView();
    deleted->FreeNotification(&w);
    const rtl::TLifetimeToken token = deleted->LifetimeToken();
    delete deleted; // a plain delete tells them too
    ASSERT_EQ(w.removed.size(), 2u);
    EXPECT_EQ(w.removed[0], static_cast<rtl::TComponent*>(freed));
    EXPECT_EQ(w.removed[1], static_cast<rtl::TComponent*>(deleted));
    EXPECT_FALSE(token.Alive());
}

// ---- Rendering ----


namespace {

using rtl::Rect;
using rtl::TRect;

TRGB Px(const rtl::TBitmap& b, int x, int y) { return reinterpret_cast<const TRGB*>(b.ScanLine(y))[x]; }
TRGB Px(const TIEBitmap& b, int x, int y) { return b.Row<TRGB>(y)[x]; }

// A view with a recorder on its drawing events, its own manual scheduler and a recording presenter.
struct Rig {
    TPictorView v;
    TIERecordingPresenter presenter;
    std::vector<std::string> log;
    std::vector<TRect> canvasRects;
    Rig() {
        v.SetPresenter(&presenter);
        v.OnDrawBackBuffer = [this](rtl::TObject* s) {
            EXPECT_EQ(s, static_cast<rtl::TObject*>(&v));
            log.push_back("back");
        };
        v.OnDrawCanvas = [this](rtl::TObject* s, vcl::TCanvas* c, TRect r) {
            EXPECT_EQ(s, static_cast<rtl::TObject*>(&v));
            EXPECT_EQ(c, v.Canvas());
            canvasRects.push_back(r);
            log.push_back("canvas");
        };
        presenter.OnPresent = [this](const TRect&) { log.push_back("present"); };
        v.OnImageChange = [this](rtl::TObject*) { log.push_back("imagechange"); };
    }
    void SetImage(std::unique_ptr<TIEBitmap> b) { v.Layers(0)->SetBitmap(std::move(b)); }
    int Run() { return v.OwnScheduler().runPending(); }
};

const std::vector<std::string> kOnePass{"back", "canvas", "present"};

} // namespace

TEST(IEViewRender, RepaintRunsTheWholePassInsideTheCall) {
    Rig r;
    r.SetImage(testimg::Gradient(8, 6));
    r.v.SetClientSize(12, 10);
    r.Run(); // the resize's own deferred render
    r.log.clear();
    r.presenter.Presented.clear();
    r.canvasRects.clear();
    r.v.Repaint();
    EXPECT_EQ(r.log, kOnePass);
    EXPECT_EQ(r.canvasRects, (std::vector<TRect>{Rect(0, 0, 12, 10)}));
    EXPECT_EQ(r.presenter.Presented, (std::vector<TRect>{Rect(0, 0, 12, 10)}));
    EXPECT_EQ(r.v.OwnScheduler().Pending(), 0u); // nothing left behind
    EXPECT_EQ(r.v.FrontBuffer().Width(), 12);
    EXPECT_EQ(r.v.BackBufferBitmap().Height(), 10);
}

TEST(IEViewRender, RepaintFromInsideOnDrawCanvasRendersAgainAtOnce) {
    // The live preview's pass counter relies on this: no busy flag swallows the nested request.
    Rig r;
    r.v.SetClientSize(4, 4);
    int depth = 0, calls = 0;
    r.v.OnDrawCanvas = [&](rtl::TObject*, vcl::TCanvas*, TRect) {
        ++calls;
        if (depth++ == 0) r.v.Repaint();
        --depth;
    };
    r.v.Repaint();
    EXPECT_EQ(calls, 2);
}

TEST(IEViewRender, InvalidateIsDeferredAndCoalesced) {
    Rig r;
    r.v.SetClientSize(5, 5);
    r.Run();
    const int before = r.v.RenderCount();
    r.v.Invalidate();
    r.v.Invalidate();
    r.v.Invalidate();
    EXPECT_EQ(r.v.RenderCount(), before); // nothing inside the calls
    r.Run();
    EXPECT_EQ(r.v.RenderCount(), before + 1);
    EXPECT_EQ(r.v.OwnScheduler().Pending(), 0u);
    // A synchronous repaint serves a pending invalidate.
    r.v.Invalidate();
    r.v.Repaint();
    r.Run();
    EXPECT_EQ(r.v.RenderCount(), before + 2);
}

TEST(IEViewRender, ViewChangesFireFirstAndRenderLater) {
    Rig r;
    r.SetImage(testimg::Gradient(100, 100));
    r.v.OnViewChange = [&](rtl::TObject*, int k) { r.log.push_back("view" + std::to_string(k)); };
    r.v.SetClientSize(30, 20);
    r.v.SetZoom(200);
    r.v.SetViewXY(10, 10);
    EXPECT_EQ(r.log, (std::vector<std::string>{"view2", "view1", "view0"}));
    r.Run();
    EXPECT_EQ(r.log, (std::vector<std::string>{"view2", "view1", "view0", "back", "canvas", "present"}));
}

TEST(IEViewRender, UpdateRepaintsWithoutImageChangeAndUpdateNoPaintOnlyLaysOut) {
    Rig r;
    r.SetImage(testimg::Gradient(40, 40));
    r.v.SetClientSize(10, 10);
    r.v.SetViewXY(30, 30);
    r.Run();
    r.log.clear();
    r.v.Update();
    EXPECT_EQ(r.log, kOnePass);
    EXPECT_EQ(r.v.ImageChangeCount(), 0);
    // The image shrank: layout clamps the scroll position (a scroll change), no render.
    r.SetImage(testimg::Gradient(20, 20));
    r.log.clear();
    std::vector<int> kinds;
    r.v.OnViewChange = [&](rtl::TObject*, int k) { kinds.push_back(k); };
    r.v.UpdateNoPaint();
    EXPECT_EQ(r.v.ViewX(), 10);
    EXPECT_EQ(r.v.ViewY(), 10);
    EXPECT_EQ(kinds, (std::vector<int>{0}));
    EXPECT_EQ(r.v.ImageChangeCount(), 0);
    r.log.clear();
    r.Run(); // and asked for no render: the caller repaints when it wants to
    EXPECT_TRUE(r.log.empty());
    r.v.ImageChange();
    EXPECT_EQ(r.v.ImageChangeCount(), 1);
}

TEST(IEViewRender, LockUpdateHoldsUpdateButNotExplicitRepaints) {
    Rig r;
    r.v.SetClientSize(8, 8);
    r.Run();
    r.log.clear();
    r.v.LockUpdate();
    r.v.LockUpdate();
    r.v.Update();
    EXPECT_TRUE(r.log.empty());
    r.v.Repaint();
    r.v.UpdateRect(Rect(1, 1, 3, 3));
    r.v.PaintRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(r.log.size(), 9u); // three passes while locked
    r.log.clear();
    EXPECT_EQ(r.v.UnLockUpdate(), 1);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.v.UnLockUpdate(), 0);
    EXPECT_EQ(r.log, kOnePass); // the held update
    r.log.clear();
    // At 0 without anything held, UnLockUpdate still updates (the lock may have hidden changes).
    r.v.LockUpdate();
    EXPECT_EQ(r.v.UnLockUpdate(), 0);
    EXPECT_EQ(r.log, kOnePass);
    // An unbalanced unlock keeps the count at 0.
    r.log.clear();
    EXPECT_EQ(r.v.UnLockUpdate(), 0);
    EXPECT_EQ(r.v.LockUpdateCount(), 0);
}

TEST(IEViewRender, UpdateLockGuardReleasesOnceOnEveryPath) {
    Rig r;
    r.v.SetClientSize(8, 8);
    r.Run();
    r.log.clear();
    {
        TIEUpdateLock outer(r.v);
        {
            TIEUpdateLock inner(r.v);
            EXPECT_EQ(r.v.LockUpdateCount(), 2);
            r.v.Update();
        }
        EXPECT_EQ(r.v.LockUpdateCount(), 1);
        EXPECT_TRUE(r.log.empty()); // the outer guard still holds it
    }
    EXPECT_EQ(r.v.LockUpdateCount(), 0);
    EXPECT_EQ(r.log, kOnePass);

    // An exception leaving the scope lets go too.
    r.log.clear();
    EXPECT_THROW(
        {
            TIEUpdateLock lock(r.v);
            throw rtl::Exception("failed half-way");
        },
        rtl::Exception);
    EXPECT_EQ(r.v.LockUpdateCount(), 0);
    EXPECT_EQ(r.log, kOnePass);

    // Released early: the end of the scope unlocks nothing more, so a lock taken by someone
    // else meanwhile stays.
    r.log.clear();
    r.v.LockUpdate();
    {
        TIEUpdateLock lock(r.v);
        lock.Release();
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(r.v.LockUpdateCount(), 1);
        lock.Release();
        EXPECT_EQ(r.v.LockUpdateCount(), 1);
    }
    EXPECT_EQ(r.v.LockUpdateCount(), 1);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.v.UnLockUpdate(), 0);
}

TEST(IEViewRender, UnLockUpdateExLeavesTheRepaintToItsCaller) {
    Rig r;
    r.SetImage(testimg::Gradient(40, 40));
    r.v.SetClientSize(10, 10);
    r.v.SetViewXY(30, 30);
    r.Run();
    r.log.clear();
    r.v.LockUpdate();
    r.SetImage(testimg::Gradient(20, 20));
    r.v.Update(); // held
    EXPECT_EQ(r.v.ViewX(), 30);
    EXPECT_EQ(r.v.UnLockUpdateEx(), 0);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.v.ViewX(), 10); // the held update's layout ran
    r.v.LockUpdate();
    EXPECT_EQ(r.v.UnLockUpdateEx(), 0); // nothing held: nothing at all
    EXPECT_EQ(r.v.UpdateCount(), 1);
}

TEST(IEViewRender, LockPaintSuppressesEveryRender) {
    Rig r;
    r.v.SetClientSize(6, 6);
    r.Run();
    r.log.clear();
    r.v.LockPaint();
    r.v.Repaint();
    r.v.Update();
    r.v.UpdateRect(Rect(0, 0, 2, 2));
    r.v.Invalidate();
    r.Run();
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.v.UnLockPaint(), 0);
    EXPECT_TRUE(r.log.empty()); // the unlock itself renders nothing
    r.v.Repaint();
    EXPECT_EQ(r.log, kOnePass);
}

TEST(IEViewRender, UpdateRectRendersOnlyItsClippedRectangle) {
    Rig r;
    r.SetImage(testimg::Gradient(20, 20));
    r.v.SetClientSize(20, 20);
    r.v.Repaint();
    r.Run();
    // New pixels in the layer: only the updated rectangle shows them.
    r.SetImage(testimg::Noise(20, 20, ie24RGB, 5));
    r.presenter.Presented.clear();
    r.canvasRects.clear();
    r.v.UpdateRect(Rect(15, -4, 30, 3));
    const TRect clipped = Rect(15, 0, 20, 3);
    EXPECT_EQ(r.presenter.Presented, (std::vector<TRect>{clipped}));
    EXPECT_EQ(r.canvasRects, (std::vector<TRect>{clipped}));
    const TIEBitmap& now = *r.v.Layers(0)->Bitmap();
    auto old = testimg::Gradient(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 15 && y < 3;
            ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), inside ? Px(now, x, y) : Px(*old, x, y)) << x << "," << y;
        }
    // Wholly outside the client: no pass at all.
    r.log.clear();
    r.v.UpdateRect(Rect(25, 25, 30, 30));
    r.v.PaintRect(Rect(-5, 0, 0, 5));
    EXPECT_TRUE(r.log.empty());
}

TEST(IEViewRender, DrawingHandlersWriteTheirBuffers) {
    Rig r;
    r.v.SetClientSize(10, 10);
    r.v.Background = rtl::clBlack;
    r.v.OnDrawBackBuffer = [&](rtl::TObject*) {
        vcl::TCanvas* c = r.v.BackBuffer();
        c->Brush.Color = rtl::clRed;
        c->FillRect(Rect(0, 0, 2, 2));
    };
    r.v.OnDrawCanvas = [&](rtl::TObject*, vcl::TCanvas* c, TRect) {
        c->Brush.Color = rtl::clBlue;
        c->FillRect(Rect(8, 8, 10, 10));
    };
    r.v.Repaint();
    r.Run();
    EXPECT_EQ(Px(r.v.FrontBuffer(), 1, 1), (TRGB{0, 0, 255})); // back-buffer drawing reaches the front
    EXPECT_EQ(Px(r.v.FrontBuffer(), 9, 9), (TRGB{255, 0, 0}));
    EXPECT_EQ(Px(r.v.BackBufferBitmap(), 9, 9), (TRGB{0, 0, 0})); // the canvas drawing stays in front
    // Drawing during the render asked for no extra present.
    EXPECT_EQ(r.presenter.Presented.size(), 1u);
}

TEST(IEViewRender, FrontBufferWritesOutsideARenderSchedulePresents) {
    Rig r;
    r.v.SetClientSize(10, 10);
    r.v.Repaint();
    r.presenter.Presented.clear();
    r.v.Canvas()->Brush.Color = rtl::clWhite;
    r.v.Canvas()->FillRect(Rect(0, 0, 3, 3));
    r.v.Canvas()->FillRect(Rect(4, 4, 6, 6));
    EXPECT_TRUE(r.presenter.Presented.empty()); // deferred
    EXPECT_EQ(r.v.RenderCount(), 1);
    r.Run();
    EXPECT_EQ(r.presenter.Presented, (std::vector<TRect>{Rect(0, 0, 10, 10)})); // once for both
    EXPECT_EQ(r.v.RenderCount(), 1); // presented, not rendered again
    EXPECT_EQ(Px(r.v.FrontBuffer(), 5, 5), (TRGB{255, 255, 255}));
}

TEST(IEViewRender, LayerPixelsSitAtTheOffsetAtZoom100) {
    struct Case {
        int iw, ih, cw, ch, vx, vy;
    };
    const Case cases[] = {{7, 5, 20, 15, 0, 0}, {8, 6, 9, 7, 0, 0}, {40, 30, 10, 8, 5, 3}, {40, 5, 10, 8, 30, 0}};
    for (const Case& c : cases) {
        Rig r;
        r.v.Background = rtl::TColor(0x00332211); // b 0x33, g 0x22, r 0x11
        r.SetImage(testimg::Noise(c.iw, c.ih, ie24RGB, 3));
        r.v.SetClientSize(c.cw, c.ch);
        r.v.SetViewXY(c.vx, c.vy);
        r.v.Repaint();
        const TIEBitmap& b = *r.v.Layers(0)->Bitmap();
        const int ox = r.v.OffsetX(), oy = r.v.OffsetY();
        EXPECT_EQ(ox, c.iw < c.cw ? (c.cw - c.iw) / 2 : 0);
        for (int y = 0; y < c.ch; ++y)
            for (int x = 0; x < c.cw; ++x) {
                const int bx = x - ox + c.vx, by = y - oy + c.vy;
                const bool in = bx >= 0 && bx < c.iw && by >= 0 && by < c.ih;
                ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), in ? Px(b, bx, by) : (TRGB{0x33, 0x22, 0x11}))
                    << c.iw << "x" << c.ih << " at " << x << "," << y;
            }
    }
}

TEST(IEViewRender, EveryZoomSamplesThroughTheGeometrysMapping) {
    const double zooms[] = {33.33, 25, 50, 66.67, 150, 250, 12.5, 8.33, 100.0 / 3};
    for (double z : zooms) {
        Rig r;
        r.SetImage(testimg::Noise(37, 29, ie24RGB, 9));
        r.v.SetClientSize(41, 33);
        r.v.SetZoom(z);
        r.v.SetViewXY(7, 5);
        r.v.Repaint();
        const TIEBitmap& b = *r.v.Layers(0)->Bitmap();
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 41; ++x) {
                const int bx = r.v.XScr2Bmp(x), by = r.v.YScr2Bmp(y);
                const bool in = bx >= 0 && bx < 37 && by >= 0 && by < 29;
                ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), in ? Px(b, bx, by) : (TRGB{0, 0, 0})) << z << " " << x << "," << y;
            }
    }
}

namespace {

// Two layers like the benchmark's: an opaque base and a screen layer with alpha at 0.6, the
// upper one shifted and stretched.
void TwoLayers(TPictorView& v) {
    v.Layers(0)->SetBitmap(testimg::PhotoLike(30, 24, 4));
    auto top = testimg::Noise(12, 10, ie24RGB, 6);
    testimg::AddRandomAlpha(*top, 8);
    v.LayersAdd(std::move(top));
    TIELayer& l = *v.Layers(1);
    l.Operation = ielScreen;
    l.Opacity = 0.6;
    l.PosX = 5;
    l.PosY = -3;
    l.SetWidth(19);
    l.SetHeight(17);
}

} // namespace

TEST(IEViewRender, DrawToEqualsTheRendersImageArea) {
    struct Case {
        double zoom;
        int cw, ch, vx, vy;
        TIEBackgroundStyle style;
    };
    const Case cases[] = {{100, 50, 40, 0, 0, iebsChessboard}, {150, 20, 16, 9, 7, iebsSolid},
                          {37.5, 33, 31, 0, 0, iebsPhotoLike}, {300, 25, 19, 40, 31, iebsChessboard}};
    for (const Case& c : cases) {
        Rig r;
        TwoLayers(r.v);
        r.v.Layers(0)->Bitmap()->AlphaChannel()->Fill(100); // background shows under the base too
        r.v.Layers(0)->Bitmap()->AlphaChannel()->Full = false;
        r.v.BackgroundStyle = c.style;
        r.v.Background = rtl::TColor(0x00405060);
        r.v.SetClientSize(c.cw, c.ch);
        r.v.SetZoom(c.zoom);
        r.v.SetViewXY(c.vx, c.vy);
        r.v.OnDrawBackBuffer = [&](rtl::TObject*) {
            r.log.push_back("back");
            r.v.BackBuffer()->Brush.Color = rtl::clLime;
            r.v.BackBuffer()->FillRect(Rect(0, 0, 1000, 1000)); // over everything
        };
        r.v.Repaint();
        // The image area as the client shows it, before the handler drew on it: a render
        // without the handler.
        r.v.OnDrawBackBuffer = nullptr;
        r.v.Repaint();
        r.log.clear();
        const int w = std::min(r.v.ExtentX() - r.v.ViewX(), c.cw), h = std::min(r.v.ExtentY() - r.v.ViewY(), c.ch);
        rtl::TBitmap a(w, h);
        r.v.DrawTo(a);
        EXPECT_TRUE(r.log.empty()); // no events
        const int ox = r.v.OffsetX(), oy = r.v.OffsetY();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(Px(a, x, y), Px(r.v.BackBufferBitmap(), ox + x, oy + y)) << c.zoom << " " << x << "," << y;
        // The canvas form draws on the canvas's bitmap.
        rtl::TBitmap b(w, h);
        r.v.DrawTo(b.Canvas());
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(w) * 3), 0);
    }
}

TEST(IEViewRender, BandsOnAnyNumberOfThreadsGiveThePlainLoopsImage) {
    // A client large enough to be composited in bands on several threads; layers with alpha, a
    // mask layer and a row-dependent blend (the row parameter must follow each band's offset).
    TPictorView v;
    v.Layers(0)->SetBitmap(testimg::PhotoLike(2600, 1800, 5));
    auto top = testimg::Noise(600, 500, ie24RGB, 9);
    testimg::AddRandomAlpha(*top, 10);
    v.LayersAdd(std::move(top));
    v.Layers(1)->Operation = ielScreen;
    v.Layers(1)->Opacity = 0.6;
    v.Layers(1)->SetWidth(900);
    v.Layers(1)->SetHeight(700);
    v.LayersAdd(testimg::Noise(500, 400, ie24RGB, 11));
    v.Layers(2)->Operation = ielStereoOdd;
    v.Layers(2)->Opacity = 0.5;
    v.Layers(2)->PosX = 200;
    v.Layers(2)->PosY = 90;
    v.LayersAdd(testimg::Noise(450, 380, ie8g, 12));
    v.Layers(3)->IsMask = true;
    v.Layers(3)->PosX = 230;
    v.Layers(3)->PosY = 100;
    v.SetClientSize(1700, 1000);
    v.SetZoom(61.7);

    // The image area through one plain pass per layer over the whole area.
    const int w = v.ExtentX(), h = std::min(v.ExtentY(), v.ClientHeight());
    ASSERT_LT(w, v.ClientWidth());
    ASSERT_GE(int64_t(w) * h, IEViewParallelPixels);
    std::vector<int> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) cols[x] = v.XScr2Bmp(v.OffsetX() + x);
    for (int y = 0; y < h; ++y) rows[y] = v.YScr2Bmp(v.OffsetY() + y);
    auto expect = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    TIECompositeTarget t;
    t.bits = expect->ScanLine(0);
    t.stride = expect->RowLen();
    t.width = w;
    t.height = h;
    IECompositeLayerMapped(t, cols.data(), rows.data(), v.OffsetY(), *v.Layers(0), nullptr, true);
    IECompositeLayerMapped(t, cols.data(), rows.data(), v.OffsetY(), *v.Layers(1), nullptr, true);
    IECompositeLayerMapped(t, cols.data(), rows.data(), v.OffsetY(), *v.Layers(2), v.Layers(3), true);

    for (int threads : {1, 2, 5}) {
        rtl::SetCPUCountOverride(threads);
        rtl::TBitmap a(w, h);
        v.DrawTo(a);
        v.Repaint();
        rtl::SetCPUCountOverride(0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(Px(a, x, y), Px(*expect, x, y)) << threads << " threads, " << x << "," << y;
                ASSERT_EQ(Px(v.FrontBuffer(), v.OffsetX() + x, v.OffsetY() + y), Px(*expect, x, y))
                    << threads << " threads, render " << x << "," << y;
            }
    }
}

TEST(IEViewFlatten, BandsOnAnyNumberOfThreadsGiveThePlainLoopsImage) {
    // Flatten and LayersMerge composite a large bitmap in bands of rows; with and without an
    // alpha channel on the target, a mask layer and a row-dependent blend.
    const int W = 640, H = 450;
    const auto build = [&](TPictorView& v) {
        v.Layers(0)->SetBitmap(testimg::PhotoLike(W, H, 21));
        auto top = testimg::Noise(300, 200, ie24RGB, 22);
        testimg::AddRandomAlpha(*top, 23);
        v.LayersAdd(std::move(top));
        v.Layers(1)->Operation = ielScreen;
        v.Layers(1)->Opacity = 0.6;
        v.Layers(1)->PosX = -20;
        v.Layers(1)->PosY = 7;
        v.Layers(1)->SetWidth(610);
        v.Layers(1)->SetHeight(433);
        v.LayersAdd(testimg::Noise(333, 251, ie24RGB, 24));
        v.Layers(2)->Operation = ielStereoEven;
        v.Layers(2)->Opacity = 0.7;
        v.Layers(2)->PosX = 101;
        v.Layers(2)->PosY = 33;
        v.LayersAdd(testimg::Noise(300, 240, ie8g, 25));
        v.Layers(3)->IsMask = true;
        v.Layers(3)->PosX = 111;
        v.Layers(3)->PosY = 41;
    };
    TPictorView ref;
    build(ref);
    std::vector<int> cols(W), rows(H);
    for (int x = 0; x < W; ++x) cols[x] = x;
    for (int y = 0; y < H; ++y) rows[y] = y;
    for (bool alpha : {false, true}) {
        // Background, then each layer by the plain loop over the whole bitmap.
        auto expect = std::make_unique<TIEBitmap>(W, H, ie24RGB);
        const rtl::TColor bg = rtl::ColorToRGB(ref.Background);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                expect->Row<TRGB>(y)[x] = TRGB{uint8_t((bg >> 16) & 255), uint8_t((bg >> 8) & 255), uint8_t(bg & 255)};
        if (alpha) {
            expect->AlphaChannel()->Fill(0);
            expect->AlphaChannel()->Full = false;
        }
        TIECompositeTarget t;
        t.bits = expect->ScanLine(0);
        t.stride = expect->RowLen();
        t.alpha = alpha ? expect->AlphaChannel()->ScanLine(0) : nullptr;
        t.alphaStride = alpha ? expect->AlphaChannel()->RowLen() : 0;
        t.width = W;
        t.height = H;
        IECompositeLayerMapped(t, cols.data(), rows.data(), 0, *ref.Layers(0), nullptr, true);
        IECompositeLayerMapped(t, cols.data(), rows.data(), 0, *ref.Layers(1), nullptr, true);
        IECompositeLayerMapped(t, cols.data(), rows.data(), 0, *ref.Layers(2), ref.Layers(3), true);
        for (int threads : {1, 2, 5}) {
            rtl::SetCPUCountOverride(threads);
            const auto flat = ref.Flatten(alpha);
            rtl::SetCPUCountOverride(0);
            EXPECT_EQ(testimg::CompareBitmaps(*flat, *expect, alpha), "") << threads << " threads, alpha " << alpha;
        }
    }
    // LayersMerge of the screen layer into the base: the base's pixels and the plain loop.
    auto merged = testimg::PhotoLike(W, H, 21);
    TIECompositeTarget t;
    t.bits = merged->ScanLine(0);
    t.stride = merged->RowLen();
    t.width = W;
    t.height = H;
    IECompositeLayerMapped(t, cols.data(), rows.data(), 0, *ref.Layers(1), nullptr, true);
    for (int threads : {1, 3}) {
        TPictorView v;
        build(v);
        rtl::SetCPUCountOverride(threads);
        ASSERT_TRUE(v.LayersMerge(0, 1));
        rtl::SetCPUCountOverride(0);
        ASSERT_EQ(v.LayersCount(), 3);
        EXPECT_EQ(testimg::CompareBitmaps(*v.Layers(0)->Bitmap(), *merged), "") << threads;
    }
}

TEST(IEViewRender, RenderAtZoom100EqualsTheFlattenedImage) {
    // Same compositing, same weights: the client shows Flatten's pixels (over a solid background).
    Rig r;
    TwoLayers(r.v);
    r.v.Layers(1)->Operation = ielMul;
    r.v.Background = rtl::TColor(0x00102030);
    r.v.SetClientSize(30, 24);
    r.v.Repaint();
    const auto flat = r.v.Flatten(false);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), Px(*flat, x, y)) << x << "," << y;
}

TEST(IEViewRender, BackgroundStyles) {
    Rig r;
    r.v.SetClientSize(40, 36);
    r.v.Background = rtl::TColor(0x00C08040); // b 0xC0, g 0x80, r 0x40
    r.v.Repaint(); // empty view: background only
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), (TRGB{0xC0, 0x80, 0x40}));

    r.v.BackgroundStyle = iebsChessboard;
    r.v.Repaint();
    const TRGB light{255, 255, 255}, dark{192, 192, 192};
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), ((x / 16 + y / 16) % 2) ? dark : light) << x << "," << y;

    // Photo-like: a shadow of half the background's channels beside and under the image area,
    // 6 pixels wide, starting 6 pixels in from the image's corner.
    r.SetImage(testimg::Gradient(20, 10));
    r.v.BackgroundStyle = iebsPhotoLike;
    r.v.Repaint();
    const int ix1 = r.v.OffsetX(), iy1 = r.v.OffsetY(), ix2 = ix1 + 20, iy2 = iy1 + 10;
    const TRGB bg{0xC0, 0x80, 0x40}, shade{0x60, 0x40, 0x20};
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) {
            if (x >= ix1 && x < ix2 && y >= iy1 && y < iy2) continue;
            const bool shadow = x >= ix1 + 6 && x < ix2 + 6 && y >= iy1 + 6 && y < iy2 + 6;
            ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), shadow ? shade : bg) << x << "," << y;
        }
}

TEST(IEViewRender, TransparentPixelsShowTheChessboardInEveryStyle) {
    // Left half of the image clear, right half opaque red; the styles differ only around it.
    auto img = testimg::Gradient(24, 12);
    TIEBitmap& alpha = *img->AlphaChannel();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x) {
            alpha.Pixels_ie8(x, y) = x < 12 ? 0 : 255;
            img->Pixels_ie24RGB(x, y) = TRGB{0, 0, 255};
        }
    for (TIEBackgroundStyle style : {iebsSolid, iebsChessboard, iebsPhotoLike}) {
        Rig r;
        r.SetImage(testimg::Clone(*img));
        r.v.SetClientSize(64, 40);
        r.v.Background = rtl::clWhite;
        r.v.BackgroundStyle = style;
        r.v.Repaint();
        const int ix = r.v.OffsetX(), iy = r.v.OffsetY();
        for (int y = iy; y < iy + 12; ++y)
            for (int x = ix; x < ix + 24; ++x)
                ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), x < ix + 12 ? IEChessboardAt(x, y) : (TRGB{0, 0, 255}))
                    << style << " " << x << "," << y;
        // Both squares of the board lie under the clear half: it cannot pass for white.
        bool dark = false;
        for (int x = ix; x < ix + 12; ++x) dark |= !(Px(r.v.FrontBuffer(), x, iy) == TRGB{255, 255, 255});
        EXPECT_TRUE(dark) << style;
        // DrawTo shows the same.
        rtl::TBitmap area;
        area.SetSize(24, 12);
        r.v.DrawTo(area);
        EXPECT_EQ(Px(area, 0, 0), Px(r.v.FrontBuffer(), ix, iy)) << style;
    }
}

TEST(IEViewRender, AnEmptiedViewIsItsBackgroundOnlyAndIsNotFitted) {
    Rig r;
    r.SetImage(testimg::Gradient(300, 200));
    r.v.SetClientSize(120, 90);
    r.v.Background = rtl::TColor(0x00272727);
    r.v.BackgroundStyle = iebsPhotoLike;
    r.v.Fit(true);
    const double zoom = r.v.Zoom();
    r.v.ClearAll(); // what Save and File > Close leave: one white pixel
    ASSERT_TRUE(r.v.IsEmpty());
    r.v.Fit(true);
    EXPECT_EQ(r.v.Zoom(), zoom); // a pixel is not blown up to the client's size
    r.v.SetZoom(5000);           // nor shown when zoomed by other means
    r.v.Repaint();
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(Px(r.v.FrontBuffer(), x, y), (TRGB{0x27, 0x27, 0x27})) << x << "," << y;
    // The next photo shows whole, with nothing of the sheet around it.
    r.SetImage(testimg::Gradient(60, 30));
    r.v.Fit(true);
    r.v.Repaint();
    EXPECT_EQ(r.v.OffsetY(), 15);
    for (int x = 0; x < 120; ++x) ASSERT_EQ(Px(r.v.FrontBuffer(), x, 2), (TRGB{0x27, 0x27, 0x27})) << x;
}

TEST(IEViewRender, SelectionAndLayerChangesAskForARenderOfTheirOwn) {
    struct Case {
        const char* name;
        std::function<void(TPictorView&)> change;
    };
    const Case cases[] = {
        {"Deselect", [](TPictorView& v) { v.Deselect(); }},
        {"SelectRect", [](TPictorView& v) { v.SelectRect(1, 1, 3, 3); }},
        {"InvertSelection", [](TPictorView& v) { v.InvertSelection(); }},
        {"SelectMask", [](TPictorView& v) { v.SelectMask(TIEMask(16, 12, 8)); }},
        {"ClearAll", [](TPictorView& v) { v.ClearAll(); }},
        {"LayersClear", [](TPictorView& v) { v.LayersClear(); }},
        {"LayersAdd", [](TPictorView& v) { v.LayersAdd(testimg::Gradient(4, 4)); }},
        {"LayersRemove sole", [](TPictorView& v) { v.LayersRemove(0); }},
        {"LayersReplace", [](TPictorView& v) {
             std::vector<std::unique_ptr<TIELayer>> l;
             l.push_back(std::make_unique<TIELayer>(testimg::Gradient(5, 5)));
             v.LayersReplace(std::move(l), 0);
         }},
        {"TakeLayers", [](TPictorView& v) { v.TakeLayers(); }},
    };
    for (const Case& c : cases) {
        Rig r;
        r.SetImage(testimg::Gradient(16, 12));
        r.v.SetClientSize(20, 16);
        r.v.SelectRect(2, 2, 8, 8);
        r.Run();
        const int renders = r.v.RenderCount();
        c.change(r.v);
        EXPECT_GT(r.v.OwnScheduler().Pending(), 0u) << c.name;
        r.Run();
        EXPECT_EQ(r.v.RenderCount(), renders + 1) << c.name << ": one render, however many changes";
    }
    // Deselecting nothing asks for nothing.
    Rig r;
    r.SetImage(testimg::Gradient(16, 12));
    r.v.SetClientSize(20, 16);
    r.Run();
    r.v.Deselect();
    EXPECT_EQ(r.v.OwnScheduler().Pending(), 0u);
}

TEST(IEViewRender, EmptyViewsAndClientsAreLegal) {
    Rig r;
    r.v.Repaint(); // 0x0 client, empty layer
    EXPECT_EQ(r.log, kOnePass);
    EXPECT_EQ(r.canvasRects, (std::vector<TRect>{Rect(0, 0, 0, 0)}));
    r.SetImage(std::make_unique<TIEBitmap>(0, 7, ie24RGB));
    r.v.SetClientSize(5, 4);
    r.v.Repaint();
    EXPECT_EQ(Px(r.v.FrontBuffer(), 4, 3), (TRGB{0, 0, 0}));
    r.SetImage(testimg::Gradient(9, 9));
    r.v.SetClientSize(0, 3);
    r.v.Repaint();
    rtl::TBitmap empty;
    r.v.DrawTo(empty);
    EXPECT_EQ(r.v.FrontBuffer().Width(), 0);
}

TEST(IEViewRender, DeferredWorkOutlivingTheViewDoesNothing) {
    TIEManualScheduler outside;
    TIERecordingPresenter presenter;
    {
        TPictorView v;
        v.SetScheduler(&outside);
        v.SetPresenter(&presenter);
        v.SetClientSize(4, 4);
        v.Repaint();
        presenter.Presented.clear();
        v.Invalidate();
        v.Canvas()->SetPixel(0, 0, rtl::clWhite);
        EXPECT_EQ(outside.Pending(), 3u); // the resize's invalidate (served), this one and the present
    }
    EXPECT_EQ(outside.runPending(), 3);
    EXPECT_TRUE(presenter.Presented.empty());
}

// ---- Compositing: the row-span path against the plain per-pixel loop ----

namespace {

struct LayerCase {
    TIERenderOperation op;
    double opacity;
    int transparency;
    bool alpha, withMask, gray, stretched;
};

// Target of an opaque ie24RGB bitmap.
TIECompositeTarget TargetOf(TIEBitmap& b) {
    TIECompositeTarget t;
    t.bits = b.ScanLine(0);
    t.stride = b.RowLen();
    t.width = b.Width();
    t.height = b.Height();
    return t;
}

std::unique_ptr<TIEBitmap> CopyOf(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

} // namespace

TEST(IEViewRender, RowSpanCompositingMatchesThePlainLoop) {
    std::vector<LayerCase> cases;
    for (int op = 0; op <= 43; ++op)
        cases.push_back({static_cast<TIERenderOperation>(op), 0.6, 255, true, false, false, false});
    cases.push_back({ielNormal, 1.0, 255, false, false, false, false}); // full weight, straight copy
    cases.push_back({ielScreen, 1.0, 255, false, false, false, true});  // full weight through the blend
    cases.push_back({ielNormal, 1.0, 255, false, true, false, false});  // mask layer
    cases.push_back({ielOverlay, 0.35, 120, true, true, false, true});
    cases.push_back({ielNormal, 0.8, 200, false, false, true, true});   // grey source
    cases.push_back({ielStereoEven, 1.0, 255, false, false, false, false});
    cases.push_back({ielStereoOdd, 0.5, 255, true, false, false, true});
    cases.push_back({ielNormal, 0.0, 255, true, false, false, false});  // opacity 0: nothing
    cases.push_back({ielMul, 1.0, 0, false, false, false, false}); // transparency 0: nothing

    // Position maps with gaps, repeats (zoomed in) and skips (zoomed out), as a render makes; and
    // one to one (zoom 100), where the row-span path reads the source row in place.
    const int W = 29, H = 23;
    for (int maps = 0; maps < 2; ++maps) {
        std::vector<int> cols(W), rows(H);
        for (int x = 0; x < W; ++x) cols[x] = x < 2 || x == 20 ? IENoPos : maps ? x - 4 : (x * 7) / 5 - 4;
        for (int y = 0; y < H; ++y) rows[y] = y == 0 || y > 20 ? IENoPos : maps ? y - 2 : (y * 3) / 4 - 2;

        for (size_t k = 0; k < cases.size(); ++k) {
            const LayerCase& c = cases[k];
            TIELayer layer(testimg::Noise(17, 14, c.gray ? ie8g : ie24RGB, uint32_t(20 + k)));
            if (c.alpha) testimg::AddRandomAlpha(*layer.Bitmap(), uint32_t(40 + k));
            layer.Operation = c.op;
            layer.Opacity = c.opacity;
            layer.Transparency = c.transparency;
            layer.PosX = 3;
            layer.PosY = 1;
            if (c.stretched) {
                layer.SetWidth(30);
                layer.SetHeight(9);
            }
            TIELayer mask(testimg::Noise(13, 12, ie8g, uint32_t(60 + k)));
            mask.PosX = 6;
            mask.PosY = 0;
            mask.IsMask = true;
            auto fast = testimg::Noise(W, H, ie24RGB, uint32_t(80 + k));
            auto plain = std::make_unique<TIEBitmap>();
            plain->Assign(*fast);
            const auto before = testimg::CompareBitmaps(*fast, *plain);
            ASSERT_EQ(before, "");
            IECompositeLayerMapped(TargetOf(*fast), cols.data(), rows.data(), 3, layer, c.withMask ? &mask : nullptr);
            IECompositeLayerMapped(TargetOf(*plain), cols.data(), rows.data(), 3, layer, c.withMask ? &mask : nullptr, true);
            EXPECT_EQ(testimg::CompareBitmaps(*fast, *plain), "") << "maps " << maps << " case " << k << " op " << int(c.op);
        }
    }
}

TEST(IEViewRender, EveryAlphaAndDifferenceIsWeightedAsThePlainLoopDoes) {
    // Source grey x with alpha y over a target of blue 0, green 128, red 255: every alpha meets
    // every difference of either sign, at weights from the smallest to almost full.
    const int N = 256;
    std::vector<int> cols(N), rows(N);
    for (int i = 0; i < N; ++i) cols[i] = rows[i] = i;
    auto src = std::make_unique<TIEBitmap>(N, N, ie24RGB);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const uint8_t g = static_cast<uint8_t>(x);
            src->Row<TRGB>(y)[x] = TRGB{g, g, g};
            src->AlphaChannel()->ScanLine(y)[x] = static_cast<uint8_t>(y);
        }
    src->AlphaChannel()->Full = false;
    TIELayer layer(std::move(src));
    const struct {
        double opacity;
        int transparency;
    } weights[] = {{0.6, 255}, {1.0, 254}, {1.0 / 255, 1}, {0.3, 77}, {1.0, 255}};
    for (const auto& w : weights) {
        layer.Opacity = w.opacity;
        layer.Transparency = w.transparency;
        auto fast = std::make_unique<TIEBitmap>(N, N, ie24RGB);
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) fast->Row<TRGB>(y)[x] = TRGB{0, 128, 255};
        auto plain = CopyOf(*fast);
        IECompositeLayerMapped(TargetOf(*fast), cols.data(), rows.data(), 0, layer, nullptr);
        IECompositeLayerMapped(TargetOf(*plain), cols.data(), rows.data(), 0, layer, nullptr, true);
        EXPECT_EQ(testimg::CompareBitmaps(*fast, *plain), "") << w.opacity << " " << w.transparency;
    }
}

TEST(IEViewRender, LongZoomedOutRowsMatchThePlainLoop) {
    // Rows far wider than the distance the row-span path reads ahead, through column maps that
    // skip source pixels (zoomed out), repeat them (zoomed in) and leave gaps; the next row to
    // show is not always the next target row.
    const int W = 701, H = 9, SW = 1800, SH = 40;
    const std::vector<std::vector<int>> colMaps = {
        [&] { std::vector<int> c(W); for (int x = 0; x < W; ++x) c[x] = (x * 5) / 2; return c; }(),
        [&] { std::vector<int> c(W); for (int x = 0; x < W; ++x) c[x] = x == 300 ? IENoPos : (x * 2) / 3 + 7; return c; }(),
    };
    std::vector<int> rows(H);
    for (int y = 0; y < H; ++y) rows[y] = y == 2 || y == 3 ? IENoPos : y * 4;
    const LayerCase cases[] = {
        {ielNormal, 1.0, 255, false, false, false, false}, // full weight: gathered straight into the row
        {ielScreen, 0.6, 255, true, false, false, false},  // the benchmark's layer
        {ielNormal, 0.45, 255, true, false, false, false},
        {ielOverlay, 1.0, 255, false, false, false, false},
        {ielMul, 0.7, 180, true, true, false, false},       // with a mask layer
        {ielNormal, 0.9, 255, false, false, true, false},   // grey source
    };
    for (size_t m = 0; m < colMaps.size(); ++m)
        for (size_t k = 0; k < std::size(cases); ++k) {
            const LayerCase& c = cases[k];
            TIELayer layer(testimg::Noise(SW, SH, c.gray ? ie8g : ie24RGB, uint32_t(100 + k)));
            if (c.alpha) testimg::AddRandomAlpha(*layer.Bitmap(), uint32_t(120 + k));
            layer.Operation = c.op;
            layer.Opacity = c.opacity;
            layer.Transparency = c.transparency;
            TIELayer mask(testimg::Noise(SW, SH, ie8g, uint32_t(140 + k)));
            mask.IsMask = true;
            auto fast = testimg::Noise(W, H, ie24RGB, uint32_t(160 + k));
            auto plain = CopyOf(*fast);
            IECompositeLayerMapped(TargetOf(*fast), colMaps[m].data(), rows.data(), 5, layer, c.withMask ? &mask : nullptr);
            IECompositeLayerMapped(TargetOf(*plain), colMaps[m].data(), rows.data(), 5, layer, c.withMask ? &mask : nullptr,
                                   true);
            EXPECT_EQ(testimg::CompareBitmaps(*fast, *plain), "") << "map " << m << " case " << k;
        }
}

TEST(IEViewRender, TargetsWithAlphaMatchThePlainLoop) {
    // A target with alpha (as a flattening makes) whose rows are opaque, clear, mixed, opaque but
    // for one pixel, clear but for one pixel; the layer covers some rows and columns only.
    const LayerCase cases[] = {
        {ielNormal, 1.0, 255, false, false, false, false}, // full weight: clear rows take the pixels
        {ielNormal, 1.0, 255, false, false, false, true},
        {ielNormal, 1.0, 255, false, false, true, false},  // grey source
        {ielScreen, 1.0, 255, false, false, false, false}, // full weight through a blend
        {ielNormal, 0.5, 255, false, false, false, false}, // the hand-back's upper layer
        {ielOverlay, 0.35, 120, true, false, false, true},
        {ielNormal, 1.0, 255, true, false, false, false},  // alpha in the layer
        {ielMul, 1.0, 255, false, true, false, false},     // mask layer
        {ielStereoOdd, 0.7, 255, false, false, false, false},
        {ielNormal, 0.0, 255, false, false, false, false},
    };
    const int W = 31, H = 12;
    std::vector<int> cols(W), rows(H);
    for (int x = 0; x < W; ++x) cols[x] = x < 2 || x == 20 ? IENoPos : (x * 7) / 5 - 4;
    for (int y = 0; y < H; ++y) rows[y] = y == 0 || y == 7 ? IENoPos : y - 1;
    const auto alphaOf = [](int x, int y) -> uint8_t {
        switch (y % 6) {
            case 0: return 255;
            case 1: return 0;
            case 2: return static_cast<uint8_t>(x * 37 + y);
            case 3: return x == 9 ? 254 : 255;
            case 4: return x == 0 ? 1 : 0;
            default: return y < 6 ? 255 : 0;
        }
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const LayerCase& c = cases[k];
        TIELayer layer(testimg::Noise(23, 11, c.gray ? ie8g : ie24RGB, uint32_t(200 + k)));
        if (c.alpha) testimg::AddRandomAlpha(*layer.Bitmap(), uint32_t(220 + k));
        layer.Operation = c.op;
        layer.Opacity = c.opacity;
        layer.Transparency = c.transparency;
        layer.PosX = 1;
        if (c.stretched) {
            layer.SetWidth(40);
            layer.SetHeight(8);
        }
        TIELayer mask(testimg::Noise(19, 12, ie8g, uint32_t(240 + k)));
        mask.PosX = 4;
        mask.IsMask = true;
        auto fast = testimg::Noise(W, H, ie24RGB, uint32_t(260 + k));
        TIEBitmap* a = fast->AlphaChannel();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) a->ScanLine(y)[x] = alphaOf(x, y);
        a->Full = false;
        auto plain = CopyOf(*fast);
        const auto target = [](TIEBitmap& b) {
            TIECompositeTarget t = TargetOf(b);
            t.alpha = b.AlphaChannel()->ScanLine(0);
            t.alphaStride = b.AlphaChannel()->RowLen();
            return t;
        };
        IECompositeLayerMapped(target(*fast), cols.data(), rows.data(), 2, layer, c.withMask ? &mask : nullptr);
        IECompositeLayerMapped(target(*plain), cols.data(), rows.data(), 2, layer, c.withMask ? &mask : nullptr, true);
        EXPECT_EQ(testimg::CompareBitmaps(*fast, *plain), "") << "case " << k;
    }
}

TEST(IEViewRender, CompositingIdentitiesOverAnOpaqueTarget) {
    // Opacity 1 without alpha gives exactly the blend; opacity 0 leaves the target as it was.
    const int W = 16, H = 9;
    std::vector<int> cols(W), rows(H);
    for (int x = 0; x < W; ++x) cols[x] = x;
    for (int y = 0; y < H; ++y) rows[y] = y;
    for (TIERenderOperation op : {ielNormal, ielScreen, ielMul, ielExclusion, ielStereoOdd}) {
        TIELayer layer(testimg::Noise(W, H, ie24RGB, 3));
        layer.Operation = op;
        auto dst = testimg::Gradient(W, H);
        auto expect = std::make_unique<TIEBitmap>();
        expect->Assign(*dst);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) IEBlend(layer.Bitmap()->Row<TRGB>(y)[x], expect->Row<TRGB>(y)[x], op, y);
        IECompositeLayerMapped(TargetOf(*dst), cols.data(), rows.data(), 0, layer, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*dst, *expect), "") << int(op);
        layer.Opacity = 0;
        auto untouched = testimg::Gradient(W, H);
        IECompositeLayerMapped(TargetOf(*untouched), cols.data(), rows.data(), 0, layer, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*untouched, *testimg::Gradient(W, H)), "");
    }
}

// ---- Cursors ----

TEST(IEViewCursors, EveryNumberIsDrawnAndRegistered) {
    TPictorView v; // a view registers them
    ASSERT_NE(vcl::Screen, nullptr);
    for (int n = IEFirstCursor; n <= IELastCursor; ++n) {
        EXPECT_EQ(vcl::Screen->ResolveCursor(static_cast<vcl::TCursor>(n)), n);
        const vcl::TCursorImage* img = vcl::Screen->Cursors(static_cast<vcl::TCursor>(n));
        ASSERT_NE(img, nullptr) << n;
        ASSERT_EQ(img->Image.PixelFormat(), rtl::TPixelFormat::pf32bit);
        int opaque = 0, clear = 0;
        for (int y = 0; y < img->Image.Height(); ++y)
            for (int x = 0; x < img->Image.Width(); ++x) {
                const uint8_t* p = img->Image.ScanLine(y) + 4 * x;
                if (p[3] == 255) ++opaque;
                else if (p[3] == 0 && p[0] == 0 && p[1] == 0 && p[2] == 0) ++clear;
            }
        EXPECT_GT(opaque, 20) << n; // something is drawn
        EXPECT_GT(clear, 300) << n; // and the rest lets the picture through
        EXPECT_EQ(opaque + clear, 32 * 32) << n;
        EXPECT_TRUE(img->HotSpot.X >= 0 && img->HotSpot.X < 32 && img->HotSpot.Y >= 0 && img->HotSpot.Y < 32);
    }
    EXPECT_EQ(vcl::Screen->ResolveCursor(static_cast<vcl::TCursor>(IELastCursor + 1)), vcl::crArrow);
    EXPECT_EQ(vcl::Screen->ResolveCursor(static_cast<vcl::TCursor>(IEFirstCursor - 1)), vcl::crArrow);
}

TEST(IEViewRender, WorkWaitingInTheOwnSchedulerMovesToANewOne) {
    TPictorView v;
    TIERecordingPresenter presenter;
    v.SetPresenter(&presenter);
    v.SetClientSize(6, 6); // its invalidate waits in the view's own scheduler
    v.Invalidate();        // coalesced into it
    TIEManualScheduler loop;
    v.SetScheduler(&loop);
    EXPECT_EQ(v.OwnScheduler().Pending(), 0u);
    EXPECT_EQ(loop.Pending(), 1u);
    loop.runPending();
    EXPECT_EQ(v.RenderCount(), 1);
    v.Invalidate(); // new work goes to the new scheduler
    EXPECT_EQ(loop.Pending(), 1u);
    v.SetScheduler(nullptr);
    EXPECT_EQ(&v.Scheduler(), static_cast<TIEViewScheduler*>(&v.OwnScheduler()));
}

// ---- The PSD writer's merged image ----

TEST(IEViewFlatten, ThePSDMergedImageIsTheViewsFlatten) {
    // Blend operations, a mask layer, a hidden layer: the writer's composite is the view's.
    TPictorView v;
    TwoLayers(v);
    v.Layers(0)->Bitmap()->AlphaChannel()->Fill(200);
    v.Layers(0)->Bitmap()->AlphaChannel()->Full = false;
    v.LayersAdd(testimg::Noise(8, 8, ie8g, 12));
    v.Layers(2)->IsMask = true; // masks the screen layer below
    v.Layers(2)->PosX = 7;
    v.LayersAdd(testimg::Noise(30, 24, ie24RGB, 13));
    v.Layers(3)->Visible = false;
    std::vector<const TIELayer*> layers;
    for (int i = 0; i < v.LayersCount(); ++i) layers.push_back(v.Layers(i));
    const auto written = io::FlattenLayers(layers, 30, 24);
    const auto shown = v.Flatten(true);
    EXPECT_EQ(testimg::CompareBitmaps(*written, *shown), "");
    // The screen layer did blend: the result is not a plain copy of the base where it lies.
    EXPECT_NE(testimg::CompareBitmaps(*written, *v.Layers(0)->Bitmap()), "");
}

TEST(IEViewRender, PaintControlOutsideARenderNeverRenders) {
    // A generic peer's expose calls PaintControl: that must not start a render (and events).
    Rig r;
    r.v.SetClientSize(5, 5);
    r.v.Repaint();
    r.log.clear();
    const int renders = r.v.RenderCount();
    r.v.PaintControl();
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.v.RenderCount(), renders);
}

TEST(IEViewCallLog, RecordsOutermostLockRepaintAndScrollCallsWithArguments) {
    TPictorView v;
    v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(200, 100, ie24RGB));
    v.SetClientSize(50, 40);
    std::vector<std::string> log;
    v.CallLog = &log;
    v.LockUpdate();
    v.Update(); // held back: recorded once, renders nothing
    v.UnLockUpdateEx();
    v.LockPaint();
    v.UnLockPaint();
    v.UpdateRect(rtl::Rect(1, 2, 3, 4), false);
    v.PaintRect(rtl::Rect(5, 6, 7, 8)); // the UpdateRect it makes inside is not recorded
    v.Repaint();
    v.SetViewXY(30, 10);
    v.UnLockUpdate(); // at 0 already: still recorded, its inner Update is not
    EXPECT_EQ(log, (std::vector<std::string>{"LockUpdate", "Update", "UnLockUpdateEx", "LockPaint", "UnLockPaint",
                                             "UpdateRect(1,2,3,4)", "PaintRect(5,6,7,8)", "Repaint",
                                             "SetViewXY(30,10)", "UnLockUpdate"}));
    v.CallLog = nullptr;
    v.Repaint();
    EXPECT_EQ(log.size(), 10u);
}

TEST(IEViewZoomFilter, IsStoredAndAChangeRepaints) {
    TPictorView v;
    v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(20, 10, ie24RGB));
    v.SetClientSize(20, 10);
    EXPECT_EQ(v.ZoomFilter(), rfNone);
    const int renders = v.RenderCount();
    v.SetZoomFilter(rfFastLinear);
    EXPECT_EQ(v.ZoomFilter(), rfFastLinear);
    EXPECT_EQ(v.RenderCount(), renders + 1);
    v.SetZoomFilter(rfFastLinear); // unchanged: no repaint
    EXPECT_EQ(v.RenderCount(), renders + 1);
    // The filter is not applied: a zoomed render shows nearest pixels either way.
    v.Layers(0)->Bitmap()->Pixels_ie24RGB(0, 0) = TRGB{0, 0, 0};
    v.Layers(0)->Bitmap()->Pixels_ie24RGB(1, 0) = TRGB{255, 255, 255};
    v.SetZoom(400);
    v.Repaint();
    const uint8_t* row = v.FrontBuffer().ScanLine(0);
    EXPECT_EQ(row[3 * 3], 0);   // client x 3: still bitmap column 0
    EXPECT_EQ(row[4 * 3], 255); // client x 4: column 1, no mix in between
}
