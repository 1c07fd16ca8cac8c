// The view's geometry: zoom rules, fit, scrolling and centring, and the screen/bitmap mapping
// checked against exact rational arithmetic over a table of zooms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/pictor/IEView.h"

using namespace pictor;

namespace {

struct ViewEvents {
    std::vector<int> kinds;
    void Attach(TPictorView& v) { v.OnViewChange = [this](rtl::TObject*, int k) { kinds.push_back(k); }; }
};

void SetImage(TPictorView& v, int w, int h) { v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(w, h, ie24RGB)); }

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

TEST(IEViewGeometry, ZoomIsNeverRoundedAndBadValuesAreIgnored) {
    TPictorView v;
    ViewEvents e;
    e.Attach(v);
    v.SetZoom(33.333);
    EXPECT_EQ(v.Zoom(), 33.333);
    const double bad[] = {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()};
    for (double z : bad) v.SetZoom(z);
    EXPECT_EQ(v.Zoom(), 33.333);
    v.SetZoom(33.333); // unchanged: silent
    EXPECT_EQ(e.kinds, (std::vector<int>{1}));
}

TEST(IEViewGeometry, ViewChangeKinds) {
    TPictorView v;
    SetImage(v, 100, 100);
    ViewEvents e;
    e.Attach(v);
    v.SetClientSize(50, 40);
    v.SetClientSize(50, 40);
    v.SetViewX(10);
    v.SetViewX(10);
    v.SetZoom(200);
    EXPECT_EQ(e.kinds, (std::vector<int>{2, 0, 1}));
}

TEST(IEViewGeometry, Fit) {
    struct Case {
        int iw, ih, cw, ch;
        bool enlarge;
        double zoom;
    };
    const Case cases[] = {
        {400, 200, 100, 100, true, 25.0},  {200, 400, 100, 100, true, 25.0},
        {10, 20, 100, 100, true, 500.0},   {10, 20, 100, 100, false, 100.0},
        {300, 100, 100, 100, true, 100.0 / 300 * 100}, // min(cw/iw, ch/ih) * 100 as written
        {0, 20, 100, 100, true, 77.0},     {10, 20, 0, 0, true, 77.0}, // nothing to fit: kept
    };
    for (const Case& c : cases) {
        TPictorView v;
        SetImage(v, c.iw, c.ih);
        v.SetClientSize(c.cw, c.ch);
        v.SetZoom(77.0);
        v.Fit(c.enlarge);
        EXPECT_EQ(v.Zoom(), c.zoom) << c.iw << "x" << c.ih;
        EXPECT_EQ(v.ViewX(), 0);
    }
}

TEST(IEViewGeometry, AFitHoldsForEveryLaterSizeUntilAnotherZoomIsChosen) {
    // Fitted at a design size, then shown larger: the fit is made again at each size.
    TPictorView v;
    SetImage(v, 400, 200);
    v.SetClientSize(100, 100);
    v.Fit(true);
    EXPECT_EQ(v.Zoom(), 25.0);
    EXPECT_TRUE(v.FitMode());
    ViewEvents e;
    e.Attach(v);
    v.SetClientSize(800, 300);
    EXPECT_EQ(v.Zoom(), 150.0);
    EXPECT_EQ(e.kinds, (std::vector<int>{2, 1})); // the size first, then the zoom it brings
    v.SetClientSize(200, 300);
    EXPECT_EQ(v.Zoom(), 50.0);
    // A control showing whole percents echoes the fit: still fitting.
    v.SetClientSize(333, 300);
    const double fit = v.Zoom();
    ASSERT_NE(fit, std::trunc(fit));
    v.SetZoom(std::trunc(fit));
    v.SetZoom(std::nearbyint(fit));
    EXPECT_TRUE(v.FitMode());
    v.SetClientSize(400, 300);
    EXPECT_EQ(v.Zoom(), 100.0);

    // Each way of choosing a zoom ends the fit: a later size keeps the chosen zoom.
    struct Case {
        const char* name;
        void (*choose)(TPictorView&);
    };
    const Case cases[] = {
        {"SetZoom", [](TPictorView& w) { w.SetZoom(60.0); }},
        {"ZoomIn", [](TPictorView& w) { w.ZoomIn(); }},
        {"ZoomOut", [](TPictorView& w) { w.ZoomOut(); }},
        {"wheel", [](TPictorView& w) { w.MouseWheel(0, 120, rtl::TPoint{10, 10}); }},
    };
    for (const Case& c : cases) {
        TPictorView w;
        SetImage(w, 400, 200);
        w.SetClientSize(100, 100);
        w.Fit(true);
        c.choose(w);
        EXPECT_FALSE(w.FitMode()) << c.name;
        const double chosen = w.Zoom();
        w.SetClientSize(800, 400);
        EXPECT_EQ(w.Zoom(), chosen) << c.name;
    }

    // A fit asked for with no client yet, or no image yet, is made once there is a size.
    TPictorView late;
    late.Fit(false);
    SetImage(late, 400, 200);
    late.SetClientSize(200, 50);
    EXPECT_EQ(late.Zoom(), 25.0);
    late.SetClientSize(1000, 1000);
    EXPECT_EQ(late.Zoom(), 100.0); // not enlarged, as asked
}

TEST(IEViewGeometry, SmallImageIsCentredAndPixelsSitAtTheOffset) {
    TPictorView v;
    SetImage(v, 10, 6);
    v.SetClientSize(31, 20);
    EXPECT_EQ(v.ExtentX(), 10);
    EXPECT_EQ(v.OffsetX(), 10);
    EXPECT_EQ(v.OffsetY(), 7);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(v.XScr2Bmp(v.OffsetX() + x), x);
        EXPECT_EQ(v.XBmp2Scr(x), v.OffsetX() + x);
    }
    EXPECT_EQ(v.XScr2Bmp(v.OffsetX() - 1), -1); // left of the image: negative
    EXPECT_EQ(v.ViewX(), 0);
    v.SetViewX(5); // nothing to scroll
    EXPECT_EQ(v.ViewX(), 0);
}

TEST(IEViewGeometry, ScrollIsClampedToTheExtent) {
    TPictorView v;
    SetImage(v, 100, 50);
    v.SetClientSize(40, 30);
    v.SetZoom(200);
    EXPECT_EQ(v.ExtentX(), 200);
    EXPECT_EQ(v.OffsetX(), 0);
    v.SetViewXY(1000, -4);
    EXPECT_EQ(v.ViewX(), 160);
    EXPECT_EQ(v.ViewY(), 0);
    EXPECT_EQ(v.XScr2Bmp(0), 80);
    v.SetZoom(100); // the extent shrinks: the scroll follows
    EXPECT_EQ(v.ViewX(), 60);
}

// Zooms as exact fractions p / q percent; screen s shows column floor(s * 100 q / p).
TEST(IEViewGeometry, MappingMatchesExactArithmeticAcrossZooms) {
    struct Z {
        int64_t p, q;
    };
    const Z zooms[] = {{3333, 100}, {6667, 100}, {1667, 100}, {833, 100}, {25, 1}, {50, 1},
                       {125, 10},   {100, 1},    {150, 1},    {300, 1},   {1600, 1}, {100, 3}};
    for (const Z& z : zooms) {
        TPictorView v;
        SetImage(v, 4000, 10);
        v.SetClientSize(100, 10);
        v.SetZoom(double(z.p) / double(z.q));
        const int view = v.ExtentX() > 100 ? std::min(37, v.ExtentX() - 100) : 0;
        v.SetViewX(view);
        const int off = v.OffsetX();
        for (int s = -5; s < 3000; ++s) {
            const int64_t expect = FloorDiv((int64_t(s) - off + view) * 100 * z.q, z.p);
            ASSERT_EQ(v.XScr2Bmp(s), expect) << z.p << "/" << z.q << " s=" << s;
        }
        if (z.p >= 100 * z.q) { // every column has a screen pixel: the inverse round-trips
            for (int x = 0; x < 200; ++x) ASSERT_EQ(v.XScr2Bmp(v.XBmp2Scr(x)), x) << z.p << "/" << z.q;
        }
        // The first screen pixel of a column is the least s showing it.
        for (int x = 1; x < 200; ++x) {
            const int s = v.XBmp2Scr(x);
            ASSERT_GE(v.XScr2Bmp(s), x);
            ASSERT_LT(v.XScr2Bmp(s - 1), x);
        }
    }
}

TEST(IEViewGeometry, ZoomStepsAreMonotonic) {
    TPictorView v;
    double last = v.Zoom();
    for (int i = 0; i < 5; ++i) {
        v.ZoomIn();
        EXPECT_GT(v.Zoom(), last);
        last = v.Zoom();
    }
    for (int i = 0; i < 10; ++i) {
        v.ZoomOut();
        EXPECT_LT(v.Zoom(), last);
        last = v.Zoom();
    }
    v.SetZoom(40);
    v.ZoomIn();
    EXPECT_EQ(v.Zoom(), 50);
    v.SetZoom(40);
    v.ZoomOut();
    EXPECT_EQ(v.Zoom(), 33.33);
}
