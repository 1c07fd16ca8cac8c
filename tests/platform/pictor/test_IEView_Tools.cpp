// The view's mouse tools: selection runs and their events on every way a run can end, the
// marquee, ellipse, polygon and lasso, moving and resizing a selection, the magic wand modes,
// panning and zooming, moving layers, the mouse capture; the polygon rasteriser and the mask
// outline against plain transcriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "platform/pictor/IEView.h"
#include "platform/vcl/Forms.h"
#include "processing/MagicWand.h"
#include "ViewTestSupport.h"

using namespace pictor;
using vcl::mbLeft;
using vcl::mbRight;
using vcl::ssAlt;
using vcl::ssLeft;
using vcl::ssShift;

namespace {

// ---- Plain transcriptions ----

using viewtest::CentreInside;

// Pixel centre inside the ellipse inscribed in the corners (x1, y1)-(x2, y2).
bool CentreInEllipse(int x1, int y1, int x2, int y2, int x, int y) {
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
    const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

std::string MaskPicture(TIEMask& m) {
    std::string s;
    for (int y = 0; y < m.Height(); ++y) {
        for (int x = 0; x < m.Width(); ++x) s += m.GetPixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string PictureOf(int w, int h, const std::function<bool(int, int)>& in) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) s += in(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

// ---- The view under test, its events written down in order ----

struct Recorder {
    std::vector<std::string> log;
    int changing = 0, change = 0;
    void Attach(TPictorView& v) {
        v.OnSelectionChanging = [this](rtl::TObject*) { ++changing; Add("changing"); };
        v.OnSelectionChange = [this](rtl::TObject*) { ++change; Add("change"); };
        v.OnMouseDown = [this](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) { Add("down"); };
        v.OnMouseUp = [this](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) { Add("up"); };
        v.OnDblClick = [this](rtl::TObject*) { Add("dbl"); };
        v.OnLayerNotify = [this](rtl::TObject*, int layer, TIELayerEvent e) {
            Add("layer" + std::to_string(layer) + (e == ielSelected ? "sel" : e == ielMoved ? "moved" : e == ielResized ? "resized" : "other"));
        };
    }
    void Add(const std::string& s) {
        // Runs of "changing" collapse to one entry, so orders read plainly.
        if (s == "changing" && !log.empty() && log.back() == "changing") return;
        log.push_back(s);
    }
    std::string Joined() const {
        std::string r;
        for (const auto& s : log) r += (r.empty() ? "" : " ") + s;
        return r;
    }
    void Clear() { log.clear(); changing = change = 0; }
};

// A 40 x 30 image in a 40 x 30 client at zoom 100: client and bitmap coordinates agree.
std::unique_ptr<TIEBitmap> Plain(int w, int h, TRGB c = TRGB{200, 200, 200}) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}

void ShowImage(TPictorView& v, int w = 40, int h = 30) {
    v.Layers(0)->SetBitmap(Plain(w, h));
    v.SetClientSize(w, h);
    ASSERT_EQ(v.OffsetX(), 0);
    ASSERT_EQ(v.XScr2Bmp(7), 7);
}

void Drag(TPictorView& v, int x0, int y0, int x1, int y1, vcl::TShiftState shift = 0) {
    v.MouseDown(mbLeft, shift, x0, y0);
    v.MouseMove(shift | ssLeft, (x0 + x1) / 2, (y0 + y1) / 2);
    v.MouseMove(shift | ssLeft, x1, y1);
    v.MouseUp(mbLeft, shift, x1, y1);
}

void Click(TPictorView& v, int x, int y, vcl::TMouseButton b = mbLeft, vcl::TShiftState shift = 0) {
    v.MouseDown(b, shift, x, y);
    v.MouseUp(b, shift, x, y);
}

std::string RectPicture(int w, int h, int x1, int y1, int x2, int y2) {
    return PictureOf(w, h, [&](int x, int y) { return x >= x1 && x < x2 && y >= y1 && y < y2; });
}

} // namespace

// ---- Rasteriser and outline ----

TEST(IEViewToolsRaster, PolygonSpansMatchThePixelCentreTest) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(rng() % 37), h = 1 + int(rng() % 29);
        std::vector<TPoint> p;
        const int n = 3 + int(rng() % 9);
        // Vertices may lie off the bitmap; edges cross, touch rows exactly and run level.
        for (int i = 0; i < n; ++i) p.push_back(TPoint{int(rng() % (w + 12)) - 6, int(rng() % (h + 12)) - 6});
        TIEMask m(w, h, 8);
        IEFillPolygon(m, p, 255);
        ASSERT_EQ(MaskPicture(m), PictureOf(w, h, [&](int x, int y) { return CentreInside(p, x, y); })) << round;
    }
}

TEST(IEViewToolsRaster, LongFreehandPathMatchesThePixelCentreTest) {
    // A lasso-like random walk of 400 points: many edges active on one row, crossings, runs
    // along rows and columns.
    std::mt19937 rng(9);
    const int w = 120, h = 90;
    std::vector<TPoint> p;
    int x = 60, y = 45;
    for (int i = 0; i < 400; ++i) {
        x = std::clamp(x + int(rng() % 15) - 7, -5, w + 5);
        y = std::clamp(y + int(rng() % 11) - 5, -5, h + 5);
        p.push_back(TPoint{x, y});
    }
    TIEMask m(w, h, 8);
    IEFillPolygon(m, p, 255);
    EXPECT_EQ(MaskPicture(m), PictureOf(w, h, [&](int px, int py) { return CentreInside(p, px, py); }));
}

TEST(IEViewToolsRaster, BrokenPolygonsFillAsAUnion) {
    const std::vector<TPoint> a = {{1, 1}, {8, 1}, {8, 6}, {1, 6}}, b = {{5, 3}, {12, 3}, {12, 9}, {5, 9}};
    std::vector<TPoint> both = a;
    both.push_back(IESelBreak);
    both.insert(both.end(), b.begin(), b.end());
    TIEMask m(14, 11, 8);
    IEFillPolygon(m, both, 255);
    // The overlap stays set (an even-odd fill of the joined list would clear it).
    EXPECT_EQ(MaskPicture(m), PictureOf(14, 11, [&](int x, int y) { return CentreInside(a, x, y) || CentreInside(b, x, y); }));
    EXPECT_NE(m.GetPixel(6, 4), 0);
}

TEST(IEViewToolsRaster, FewerThanThreeVerticesOrNoAreaFillNothing) {
    TIEMask m(10, 10, 8);
    IEFillPolygon(m, {}, 255);
    IEFillPolygon(m, {{1, 1}, {8, 8}}, 255);
    IEFillPolygon(m, {{1, 1}, {8, 1}, {5, 1}}, 255);
    IEFillPolygon(m, {{-100, -100}, {-50, -100}, {-50, -50}}, 255);
    EXPECT_TRUE(m.IsEmpty());
    TIEMask none(0, 0, 8);
    IEFillPolygon(none, {{0, 0}, {5, 0}, {5, 5}}, 255);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(IEViewToolsRaster, SelectPolygonUsesThePixelCentreRule) {
    TPictorView v;
    ShowImage(v, 20, 16);
    const std::vector<TPoint> p = {{2, 1}, {17, 3}, {9, 15}, {3, 9}, {14, 8}};
    v.SelectPolygon(p);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(20, 16, [&](int x, int y) { return CentreInside(p, x, y); }));
}

namespace {
// Unit edges between set and clear pixels (outside counts as clear): (x, y, horizontal).
std::set<std::tuple<int, int, bool>> BorderEdges(TIEMask& m) {
    std::set<std::tuple<int, int, bool>> e;
    auto on = [&](int x, int y) { return m.GetPixel(x, y) != 0; };
    for (int y = -1; y <= m.Height(); ++y)
        for (int x = -1; x <= m.Width(); ++x) {
            if (on(x, y) != on(x, y + 1)) e.insert({x, y + 1, true});  // below pixel (x, y)
            if (on(x, y) != on(x + 1, y)) e.insert({x + 1, y, false}); // right of pixel (x, y)
        }
    return e;
}
} // namespace

TEST(IEViewToolsRaster, OutlineCoversEveryBorderEdgeOnceWithMaximalSegments) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + int(rng() % 23), h = 1 + int(rng() % 17);
        TIEMask m(w, h, round % 2 ? 1 : 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (rng() % 3 == 0) m.SetPixel(x, y, 1 + int(rng() % 255));
        const auto segs = IEMaskOutline(m);
        std::set<std::tuple<int, int, bool>> got;
        std::set<std::tuple<int, int, int, int>> ends; // to find touching collinear segments
        for (const auto& s : segs) {
            ASSERT_TRUE(s.y1 == s.y2 || s.x1 == s.x2);
            const bool hor = s.y1 == s.y2;
            ASSERT_LT(hor ? s.x1 : s.y1, hor ? s.x2 : s.y2);
            for (int t = hor ? s.x1 : s.y1; t < (hor ? s.x2 : s.y2); ++t)
                ASSERT_TRUE(got.insert(hor ? std::make_tuple(t, s.y1, true) : std::make_tuple(s.x1, t, false)).second);
            ends.insert({hor, s.x1, s.y1, 0});
        }
        ASSERT_EQ(got, BorderEdges(m)) << round;
        for (const auto& s : segs) { // no segment continues where another ends
            const bool hor = s.y1 == s.y2;
            EXPECT_EQ(ends.count({hor, s.x2, s.y2, 0}), 0u) << round;
        }
    }
    TIEMask empty(5, 5, 8);
    EXPECT_TRUE(IEMaskOutline(empty).empty());
    TIEMask one(5, 5, 8);
    one.SetPixel(2, 3, 255);
    const auto got = IEMaskOutline(one);
    std::set<std::tuple<int, int, int, int>> gotSet;
    for (const auto& sgm : got) gotSet.insert({sgm.x1, sgm.y1, sgm.x2, sgm.y2});
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(gotSet, (std::set<std::tuple<int, int, int, int>>{{2, 3, 3, 3}, {2, 4, 3, 4}, {2, 3, 2, 4}, {3, 3, 3, 4}}));
}

// ---- Marquee and ellipse ----

TEST(IEViewToolsSelect, MarqueeDragOrderOfEventsAndPixels) {
    TPictorView v;
    ShowImage(v);
    Recorder r;
    r.Attach(v);
    v.MouseInteract = miSelect;
    Drag(v, 12, 5, 4, 20); // dragged up-left: corners ordered
    EXPECT_EQ(r.Joined(), "down changing change up");
    EXPECT_EQ(r.change, 1);
    EXPECT_EQ(r.changing, 3); // the press and each of the two moves (the release adds no step)
    EXPECT_TRUE(v.Selected());
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 4, 5, 12, 20));
    EXPECT_EQ(v.GetPolySelArray(), (std::vector<TPoint>{{4, 5}, {12, 5}, {12, 20}, {4, 20}}));
    EXPECT_FALSE(v.SelectionRunning());
}

TEST(IEViewToolsSelect, EllipseIsInscribedByPixelCentres) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelectCircle;
    for (auto c : {std::array<int, 4>{3, 2, 30, 25}, {5, 5, 6, 9}, {10, 4, 21, 5}, {0, 0, 40, 30}, {-8, -6, 17, 13}}) {
        v.Deselect(); // a press on the last ellipse's grips would resize it
        Drag(v, c[0], c[1], c[2], c[3]);
        EXPECT_EQ(MaskPicture(*v.SelectionMask()),
                  PictureOf(40, 30, [&](int x, int y) { return CentreInEllipse(c[0], c[1], c[2], c[3], x, y); }))
            << c[0] << "," << c[1] << "-" << c[2] << "," << c[3];
    }
}

TEST(IEViewToolsSelect, EllipsesOfRandomBoxesMatchTheIntegerCentreTest) {
    // Pixel centre (x + 0.5, y + 0.5) inside the ellipse of the box, multiplied out in integers:
    // (2x + 1 - x1 - x2)^2 H^2 + (2y + 1 - y1 - y2)^2 W^2 <= W^2 H^2.
    auto inside = [](int x1, int y1, int x2, int y2, int x, int y) {
        const int64_t W = x2 - x1, H = y2 - y1, X = 2 * x + 1 - x1 - x2, Y = 2 * y + 1 - y1 - y2;
        return X * X * H * H + Y * Y * W * W <= W * W * H * H;
    };
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelectCircle;
    std::mt19937 rng(21);
    for (int round = 0; round < 40; ++round) {
        const int x0 = int(rng() % 50) - 5, y0 = int(rng() % 40) - 5, x1 = int(rng() % 50) - 5, y1 = int(rng() % 40) - 5;
        v.Deselect();
        Drag(v, x0, y0, x1, y1);
        const int ax = std::min(x0, x1), bx = std::max(x0, x1), ay = std::min(y0, y1), by = std::max(y0, y1);
        EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, [&](int x, int y) {
                      return ax < bx && ay < by && inside(ax, ay, bx, by, x, y);
                  })) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(IEViewToolsSelect, DragPastTheClientEdgeScrollsOnlyWhenAllowed) {
    // A 100 x 80 image in a 40 x 30 client at 100 %: the drag ends 10 and 5 pixels outside.
    for (bool canScroll : {true, false}) {
        TPictorView v;
        v.Layers(0)->SetBitmap(Plain(100, 80));
        v.SetClientSize(40, 30);
        v.MouseInteract = miSelect;
        v.SelectionOptions = canScroll ? iesoCanScroll : 0;
        Recorder r;
        r.Attach(v);
        v.MouseDown(mbLeft, 0, 5, 5);
        v.MouseMove(ssLeft, 20, 20);
        v.MouseMove(ssLeft, 49, 34);
        v.MouseUp(mbLeft, 0, 49, 34); // the release scrolls no further
        SCOPED_TRACE(canScroll);
        EXPECT_EQ(r.change, 1);
        EXPECT_EQ(v.ViewX(), canScroll ? 10 : 0);
        EXPECT_EQ(v.ViewY(), canScroll ? 5 : 0);
        // The shape reaches the bitmap point under the pointer after the scroll.
        const int x2 = canScroll ? 59 : 49, y2 = canScroll ? 39 : 34;
        EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(100, 80, 5, 5, x2, y2));
        // Above and left of the client it scrolls back, never below 0.
        v.MouseDown(mbLeft, 0, 20, 20);
        v.MouseMove(ssLeft, -3, -100);
        v.MouseUp(mbLeft, 0, -3, -100);
        EXPECT_EQ(v.ViewX(), canScroll ? 7 : 0);
        EXPECT_EQ(v.ViewY(), 0);
    }
}

TEST(IEViewToolsSelect, ShiftAddsAltSubtracts) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelect;
    Drag(v, 2, 2, 10, 10);
    Drag(v, 20, 2, 30, 10, ssShift);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, [](int x, int y) {
                  return y >= 2 && y < 10 && ((x >= 2 && x < 10) || (x >= 20 && x < 30));
              }));
    // Alt takes a band out of both, also starting inside the selection (no move then).
    Drag(v, 5, 4, 25, 6, ssAlt);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, [](int x, int y) {
                  const bool in = y >= 2 && y < 10 && ((x >= 2 && x < 10) || (x >= 20 && x < 30));
                  return in && !(x >= 5 && x < 25 && y >= 4 && y < 6);
              }));
    // A plain drag outside replaces.
    Drag(v, 33, 20, 36, 24);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 33, 20, 36, 24));
}

TEST(IEViewToolsSelect, ClickWithoutDragLeavesNothingSelected) {
    TPictorView v;
    ShowImage(v);
    Recorder r;
    r.Attach(v);
    v.MouseInteract = miSelect;
    Click(v, 30, 20); // outside any selection
    EXPECT_EQ(r.Joined(), "down changing change up");
    EXPECT_FALSE(v.Selected());
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
}

TEST(IEViewToolsSelect, DragInsideTheSelectionMovesIt) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelect;
    Drag(v, 2, 2, 30, 26);
    Recorder r;
    r.Attach(v);
    Drag(v, 9, 8, 19, 11); // moved by (10, 3), away from the grips
    EXPECT_EQ(r.Joined(), "down changing change up");
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 12, 5, 40, 29));
    EXPECT_EQ(v.GetPolySelArray(), (std::vector<TPoint>{{12, 5}, {40, 5}, {40, 29}, {12, 29}}));
    // Moved partly off the bitmap the part outside is lost; moving back within one drag keeps it.
    v.MouseDown(mbLeft, 0, 20, 10);
    v.MouseMove(ssLeft, 39, 10);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 31, 5, 40, 29));
    v.MouseMove(ssLeft, 20, 10);
    v.MouseUp(mbLeft, 0, 20, 10);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 12, 5, 40, 29));
    v.SelectionOptions = 0; // neither moveable nor sizeable: the press starts a new marquee
    Drag(v, 20, 10, 22, 12);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 20, 10, 22, 12));
}

TEST(IEViewToolsSelect, GripsResizeRectanglesAndEllipses) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelect;
    Drag(v, 10, 10, 20, 20);
    Drag(v, 20, 20, 26, 24); // bottom-right corner
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 10, 10, 26, 24));
    Drag(v, 10, 17, 4, 17); // left side (its middle at y = 10 + 14 / 2)
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 4, 10, 26, 24));
    v.MouseInteract = miSelectCircle;
    Drag(v, 2, 2, 12, 12);
    Drag(v, 12, 2, 20, 0); // top-right corner of the ellipse's box
    EXPECT_EQ(MaskPicture(*v.SelectionMask()),
              PictureOf(40, 30, [](int x, int y) { return CentreInEllipse(2, 0, 20, 12, x, y); }));
    // Not sizeable: the press on the old corner lies outside the ellipse: a new one.
    v.SelectionOptions = iesoMoveable;
    Drag(v, 20, 0, 24, 4);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()),
              PictureOf(40, 30, [](int x, int y) { return CentreInEllipse(20, 0, 24, 4, x, y); }));
}

TEST(IEViewToolsSelect, GripsOnlyForTheShapeTheToolsLeft) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelect;
    Drag(v, 10, 10, 20, 20);
    v.SelectRect(0, 0, 5, 5); // changed by code: the old rectangle's grips are gone
    Drag(v, 20, 20, 26, 24);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 20, 20, 26, 24));
}

// ---- Polygon and lasso ----

TEST(IEViewToolsPolygon, ClicksThenRightButtonClose) {
    TPictorView v;
    ShowImage(v);
    Recorder r;
    r.Attach(v);
    v.MouseInteract = miSelectPolygon;
    Click(v, 5, 5);
    EXPECT_TRUE(v.SelectionRunning());
    EXPECT_EQ(v.ToolPolygon().size(), 1u);
    Click(v, 30, 8);
    Click(v, 20, 25);
    EXPECT_EQ(r.change, 0);
    Click(v, 3, 20, mbRight);
    EXPECT_EQ(r.Joined(), "down changing up down changing up down changing up down changing change up");
    EXPECT_EQ(r.change, 1);
    const std::vector<TPoint> p = {{5, 5}, {30, 8}, {20, 25}};
    EXPECT_EQ(v.GetPolySelArray(), p);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, [&](int x, int y) { return CentreInside(p, x, y); }));
    EXPECT_TRUE(v.ToolPolygon().empty());
    EXPECT_FALSE(v.SelectionRunning());
}

TEST(IEViewToolsPolygon, DoubleClickAndFirstVertexClose) {
    for (int how = 0; how < 2; ++how) {
        TPictorView v;
        ShowImage(v);
        Recorder r;
        r.Attach(v);
        v.MouseInteract = miSelectPolygon | miSelectLasso;
        Click(v, 5, 5);
        Click(v, 30, 5);
        Click(v, 30, 25);
        if (how == 0) {
            // As the toolkit delivers it: press, release, double click, press with ssDouble, release.
            Click(v, 5, 25);
            v.MouseDown(mbLeft, 0, 5, 25);
            v.MouseUp(mbLeft, 0, 5, 25);
            v.DblClick();
            v.MouseDown(mbLeft, vcl::ssDouble, 5, 25);
            v.MouseUp(mbLeft, 0, 5, 25);
        } else {
            Click(v, 5, 25);
            Click(v, 6, 4); // near the first vertex
        }
        EXPECT_EQ(r.change, 1) << how;
        EXPECT_FALSE(v.SelectionRunning()) << how;
        EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 5, 5, 30, 25)) << how;
    }
}

TEST(IEViewToolsPolygon, LassoDragClosesOnRelease) {
    TPictorView v;
    ShowImage(v);
    Recorder r;
    r.Attach(v);
    v.MouseInteract = miSelectLasso;
    const std::vector<TPoint> path = {{4, 4}, {20, 2}, {36, 10}, {30, 27}, {10, 22}};
    v.MouseDown(mbLeft, 0, path[0].x, path[0].y);
    for (size_t i = 1; i < path.size(); ++i) v.MouseMove(ssLeft, path[i].x, path[i].y);
    v.MouseMove(ssLeft, 10, 22); // same point: no step
    v.MouseUp(mbLeft, 0, 10, 22);
    EXPECT_EQ(r.Joined(), "down changing change up");
    EXPECT_EQ(v.GetPolySelArray(), path);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, [&](int x, int y) { return CentreInside(path, x, y); }));
}

TEST(IEViewToolsPolygon, WithBothToolsADragIsALassoAndAClickAPolygon) {
    const std::vector<TPoint> path = {{4, 4}, {20, 2}, {36, 10}, {30, 27}, {10, 22}};
    const auto dragPath = [&](TPictorView& v) {
        v.MouseDown(mbLeft, 0, path[0].x, path[0].y);
        for (size_t i = 1; i < path.size(); ++i) v.MouseMove(ssLeft, path[i].x, path[i].y);
        v.MouseUp(mbLeft, 0, path.back().x, path.back().y);
    };
    struct Case {
        TIEMouseInteract tools;
        bool closesOnRelease;
    };
    const Case cases[] = {{miSelectLasso, true}, {miSelectPolygon | miSelectLasso, true}, {miSelectPolygon, false}};
    for (const Case& c : cases) {
        TPictorView v;
        ShowImage(v);
        Recorder r;
        r.Attach(v);
        v.MouseInteract = c.tools;
        dragPath(v);
        EXPECT_EQ(v.SelectionRunning(), !c.closesOnRelease) << c.tools;
        if (!c.closesOnRelease) continue;
        EXPECT_EQ(r.Joined(), "down changing change up") << c.tools;
        EXPECT_EQ(v.GetPolySelArray(), path) << c.tools;
        EXPECT_TRUE(v.ToolPolygon().empty()) << c.tools;
        // What follows starts afresh: a click opens a polygon of one vertex, not joined to the drag.
        if (c.tools & miSelectPolygon) {
            Click(v, 38, 28);
            EXPECT_TRUE(v.SelectionRunning());
            EXPECT_EQ(v.ToolPolygon().size(), 1u) << c.tools;
        }
    }
    // With both tools, clicks keep adding vertices; a drag inside that polygon adds its path to
    // it and does not close it (only the run's first press decides).
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelectPolygon | miSelectLasso;
    Click(v, 5, 5);
    Click(v, 30, 5);
    v.MouseDown(mbLeft, 0, 30, 20);
    v.MouseMove(ssLeft, 20, 25);
    v.MouseUp(mbLeft, 0, 20, 25);
    EXPECT_TRUE(v.SelectionRunning());
    EXPECT_EQ(v.ToolPolygon().size(), 4u);
    Click(v, 5, 25, mbRight);
    EXPECT_FALSE(v.SelectionRunning());
    EXPECT_EQ(v.GetPolySelCount(), 4);
}

TEST(IEViewToolsPolygon, TheOpenPathIsShownAsItGrowsAndGoneWhenTheRunEnds) {
    TPictorView v;
    TIERecordingPresenter presenter;
    std::vector<size_t> shownPath; // the open path's vertices at each full present
    presenter.OnPresent = [&](const rtl::TRect& rc) {
        if (rc == v.ClientRect()) shownPath.push_back(v.ToolPolygon().size());
    };
    v.SetPresenter(&presenter);
    ShowImage(v);
    v.MouseInteract = miSelectLasso;
    v.OwnScheduler().runPending();
    shownPath.clear();
    v.MouseDown(mbLeft, 0, 4, 4);
    v.MouseMove(ssLeft, 20, 2);
    v.OwnScheduler().runPending();
    v.MouseMove(ssLeft, 36, 10);
    v.MouseMove(ssLeft, 30, 27);
    v.OwnScheduler().runPending();
    ASSERT_GE(shownPath.size(), 2u);
    EXPECT_EQ(shownPath.back(), 4u);
    EXPECT_NE(std::find(shownPath.begin(), shownPath.end(), 2u), shownPath.end());
    v.MouseUp(mbLeft, 0, 30, 27);
    v.OwnScheduler().runPending();
    EXPECT_EQ(shownPath.back(), 0u);
    // Esc during a polygon run also takes its lines away.
    v.MouseInteract = miSelectPolygon;
    Click(v, 5, 5);
    Click(v, 30, 5);
    v.OwnScheduler().runPending();
    EXPECT_EQ(shownPath.back(), 2u);
    v.ToolCancel();
    v.OwnScheduler().runPending();
    EXPECT_EQ(shownPath.back(), 0u);
}

TEST(IEViewToolsPolygon, FewerThanThreePointsSelectNothingAndAddingKeepsTheOld) {
    TPictorView v;
    ShowImage(v);
    v.SelectRect(1, 1, 3, 3);
    const std::string before = MaskPicture(*v.SelectionMask());
    v.MouseInteract = miSelectLasso;
    Drag(v, 20, 20, 25, 20, ssShift); // a line: nothing added
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), before);
    Drag(v, 20, 20, 25, 20); // replacing: empty
    EXPECT_FALSE(v.Selected());
}

// ---- Every way a run ends: exactly one OnSelectionChange ----

namespace {
struct EndCase {
    const char* name;
    std::function<void(TPictorView&)> end;
    bool restores; // the selection is back to what it was before the run
};
struct ToolCase {
    const char* name;
    TIEMouseInteract tools;
    int x0, y0; // press point (10, 20 lies inside the selection made beforehand)
};
} // namespace

TEST(IEViewToolsRuns, EveryEndClosesTheRunOnce) {
    const std::vector<EndCase> ends = {
        {"release", [](TPictorView& v) { v.MouseUp(mbLeft, 0, 30, 25); }, false},
        {"Esc", [](TPictorView& v) { uint16_t k = vcl::VK_ESCAPE; v.KeyDown(k, ssLeft); }, true},
        {"right button", [](TPictorView& v) { v.MouseDown(mbRight, ssLeft, 30, 25); v.MouseUp(mbRight, ssLeft, 30, 25); }, false},
        {"capture given up", [](TPictorView& v) { v.SetMouseCapture(false); }, false},
        {"capture taken", [](TPictorView&) { vcl::TControl other; vcl::Mouse->SetCapture(&other); vcl::Mouse->SetCapture(nullptr); }, false},
        {"focus out", [](TPictorView& v) { v.DoExit(); }, false},
        {"move with no button", [](TPictorView& v) { v.MouseMove(0, 31, 26); }, false},
        {"layer change", [](TPictorView& v) { v.LayersAdd(Plain(40, 30)); }, false},
    };
    const std::vector<ToolCase> tools = {
        {"marquee", miSelect, 25, 15},   {"ellipse", miSelectCircle, 25, 15}, {"lasso", miSelectLasso, 25, 15},
        {"polygon", miSelectPolygon, 25, 15}, {"polygon+lasso", miSelectPolygon | miSelectLasso, 25, 15},
        {"move", miSelect, 10, 20},
        {"grip", miSelect, 15, 25},
    };
    for (const auto& t : tools)
        for (const auto& e : ends) {
            TPictorView v;
            ShowImage(v);
            v.MouseInteract = miSelect;
            Drag(v, 5, 15, 15, 25); // the selection before the run
            const std::string before = MaskPicture(*v.SelectionMask());
            Recorder r;
            r.Attach(v);
            v.MouseInteract = t.tools;
            v.MouseDown(mbLeft, 0, t.x0, t.y0);
            v.MouseMove(ssLeft, 28, 18);
            v.MouseMove(ssLeft, 30, 25);
            ASSERT_TRUE(v.SelectionRunning()) << t.name << " / " << e.name;
            e.end(v);
            // The polygon tool alone takes clicks: a plain release leaves the run open until
            // closed. With the lasso too, a drag from the run's first press closes on release.
            if (std::string(e.name) == "release" && t.tools == miSelectPolygon) {
                EXPECT_TRUE(v.SelectionRunning());
                EXPECT_EQ(r.change, 0);
                Click(v, 0, 0, mbRight);
            }
            EXPECT_EQ(r.change, 1) << t.name << " / " << e.name;
            EXPECT_GE(r.changing, 1) << t.name << " / " << e.name;
            EXPECT_FALSE(v.SelectionRunning()) << t.name << " / " << e.name;
            // Nothing more once ended: the rest of the gesture changes nothing.
            const int changes = r.change;
            v.MouseMove(ssLeft, 2, 2);
            v.MouseUp(mbLeft, 0, 2, 2);
            EXPECT_EQ(r.change, changes) << t.name << " / " << e.name;
            if (e.restores) {
                EXPECT_EQ(MaskPicture(*v.SelectionMask()), before) << t.name;
            }
            EXPECT_EQ(r.log.back() == "change" || r.log.back() == "up" || r.log.back().rfind("layer", 0) == 0, true);
        }
}

TEST(IEViewToolsRuns, LayerChangeClosesTheRunBeforeTheLayerNotice) {
    TPictorView v;
    ShowImage(v);
    v.LayersAdd(Plain(40, 30));
    v.MouseInteract = miSelectPolygon;
    Recorder r;
    r.Attach(v);
    Click(v, 5, 5);
    Click(v, 20, 5);
    v.SetLayersCurrent(0);
    EXPECT_EQ(r.Joined(), "down changing up down changing up change layer0sel");
    Click(v, 20, 20); // a new run on the new layer
    EXPECT_TRUE(v.SelectionRunning());
    EXPECT_EQ(r.change, 1);
}

TEST(IEViewToolsRuns, DeactivatingTheFormEndsTheDrag) {
    vcl::TForm form;
    TPictorView v;
    v.SetParent(&form);
    ShowImage(v);
    form.Activate();
    Recorder r;
    r.Attach(v);
    v.MouseInteract = miSelect;
    v.MouseDown(mbLeft, 0, 5, 5);
    v.MouseMove(ssLeft, 15, 10);
    EXPECT_TRUE(v.MouseCapture());
    form.Deactivate();
    EXPECT_FALSE(v.MouseCapture());
    EXPECT_EQ(r.change, 1);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 5, 5, 15, 10));
    v.SetParent(nullptr);
}

TEST(IEViewToolsRuns, EscRestoresTheSelectionAndPolygon) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelect;
    Drag(v, 5, 5, 15, 15);
    const auto poly = v.GetPolySelArray();
    for (TIEMouseInteract tool : {miSelect, miSelectCircle, miSelectPolygon}) {
        v.MouseInteract = tool;
        v.MouseDown(mbLeft, 0, 20, 20);
        v.MouseMove(ssLeft, 30, 28);
        uint16_t esc = vcl::VK_ESCAPE;
        v.KeyDown(esc, ssLeft);
        v.MouseUp(mbLeft, 0, 30, 28);
        EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 5, 5, 15, 15));
        EXPECT_EQ(v.GetPolySelArray(), poly);
        EXPECT_TRUE(v.Selected());
    }
    // The grips still belong to the restored rectangle.
    v.MouseInteract = miSelect;
    Drag(v, 15, 15, 20, 20);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 5, 5, 20, 20));
}

TEST(IEViewToolsRuns, EmptyViewZeroBitmapOrZeroClientStartNoRun) {
    const TIEMouseInteract all[] = {miSelect, miSelectCircle, miSelectPolygon, miSelectLasso, miSelectMagicWand};
    for (int c = 0; c < 3; ++c)
        for (TIEMouseInteract tool : all) {
            TPictorView v;
            if (c == 1) v.Layers(0)->SetBitmap(Plain(0, 7)); // a side of 0
            if (c == 2) v.Layers(0)->SetBitmap(Plain(20, 20)); // client stays 0 x 0
            else v.SetClientSize(20, 20);
            Recorder r;
            r.Attach(v);
            v.MouseInteract = tool;
            Drag(v, 1, 1, 10, 10);
            Click(v, 5, 5, mbRight);
            EXPECT_EQ(r.changing + r.change, 0) << c << " " << tool;
            EXPECT_FALSE(v.SelectionRunning());
            EXPECT_EQ(r.Joined(), "down up down up") << c << " " << tool;
        }
}

// ---- Magic wand ----

namespace {
// A grey field with a dark ring (holding a grey hole) on the left and a dark block on the right.
std::unique_ptr<TIEBitmap> WandImage() {
    auto b = Plain(30, 20, TRGB{200, 200, 200});
    for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 13; ++x)
            if (!(x >= 6 && x < 10 && y >= 6 && y < 10)) b->Pixels_ie24RGB(x, y) = TRGB{20, 30, 40};
    for (int y = 5; y < 9; ++y)
        for (int x = 20; x < 26; ++x) b->Pixels_ie24RGB(x, y) = TRGB{25, 25, 45};
    return b;
}
bool InRing(int x, int y) { return x >= 3 && x < 13 && y >= 3 && y < 13 && !(x >= 6 && x < 10 && y >= 6 && y < 10); }
bool InBlock(int x, int y) { return x >= 20 && x < 26 && y >= 5 && y < 9; }
} // namespace

TEST(IEViewToolsWand, ModesSelectOutlineRegionOrEverySimilarPixel) {
    TPictorView v;
    v.Layers(0)->SetBitmap(WandImage());
    v.SetClientSize(30, 20);
    v.MouseInteract = miSelectMagicWand;
    Recorder r;
    r.Attach(v);
    Click(v, 4, 4); // inclusive: the outline, hole included
    EXPECT_EQ(r.Joined(), "down changing change up");
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(30, 20, 3, 3, 13, 13));
    const TIEArrayOfTPoint outline = IEMakeMagicWandPoints(*v.IEBitmap(), 4, 4, false, 15, 0);
    EXPECT_EQ(v.GetPolySelArray(), outline);
    v.MagicWandMode = iewExclusive;
    Click(v, 4, 4);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(30, 20, InRing));
    EXPECT_TRUE(v.GetPolySelArray().empty());
    v.MagicWandMode = iewGlobal; // the block differs by 5 in red and green and blue: within 15
    Click(v, 4, 4);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(30, 20, [](int x, int y) { return InRing(x, y) || InBlock(x, y); }));
    v.MagicWandTolerance = 4;
    Click(v, 4, 4);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(30, 20, InRing));
}

TEST(IEViewToolsWand, ShiftAddsAltSubtractsAndIntensity) {
    TPictorView v;
    v.Layers(0)->SetBitmap(WandImage());
    v.SetClientSize(30, 20);
    v.MouseInteract = miSelectMagicWand;
    v.MagicWandMode = iewExclusive;
    v.SelectionIntensity = 100;
    Click(v, 21, 6);
    EXPECT_EQ(v.SelectionMask()->GetPixel(21, 6), 100);
    Click(v, 4, 4, mbLeft, ssShift);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(30, 20, [](int x, int y) { return InRing(x, y) || InBlock(x, y); }));
    Click(v, 22, 7, mbLeft, ssAlt);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(30, 20, InRing));
    // Inclusive adding keeps both outlines, one after the other with a break between.
    v.MagicWandMode = iewInclusive;
    Click(v, 21, 6);
    Click(v, 4, 4, mbLeft, ssShift);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()),
              PictureOf(30, 20, [](int x, int y) { return InBlock(x, y) || (x >= 3 && x < 13 && y >= 3 && y < 13); }));
    const auto& poly = v.GetPolySelArray();
    EXPECT_EQ(std::count(poly.begin(), poly.end(), IESelBreak), 1);
    // The seed's own pixel decides in subtraction too.
    Click(v, 8, 8, mbLeft, ssAlt); // the grey hole, enclosed by the ring: only it goes
    EXPECT_EQ(v.SelectionMask()->GetPixel(8, 8), 0);
    EXPECT_NE(v.SelectionMask()->GetPixel(4, 4), 0);
}

TEST(IEViewToolsWand, OffTheBitmapDoesNothing) {
    // The seed must be a pixel: x == width or y == height reads past the row, so no run starts.
    TPictorView v;
    v.Layers(0)->SetBitmap(WandImage());
    v.SetClientSize(40, 30); // the image is centred: offsets 5, 5
    ASSERT_EQ(v.OffsetX(), 5);
    v.MouseInteract = miSelectMagicWand;
    for (auto m : {iewInclusive, iewExclusive, iewGlobal}) {
        v.MagicWandMode = m;
        v.MagicWandSize = 0;
        Recorder r;
        r.Attach(v);
        Click(v, 5 + 30, 5 + 4);  // x == width
        Click(v, 5 + 4, 5 + 20);  // y == height
        Click(v, 4, 9);           // x == -1
        v.SelectMagicWand(35, 25);
        EXPECT_EQ(r.Joined(), "down up down up down up") << m;
        EXPECT_FALSE(v.Selected());
        Click(v, 5 + 29, 5 + 19); // the last pixel is fine
        EXPECT_EQ(r.change, 1) << m;
        EXPECT_TRUE(v.Selected()) << m;
        v.Deselect();
    }
}

TEST(IEViewToolsWand, SampleSizeAndMaxFilterReachTheRoutines) {
    TPictorView v;
    v.Layers(0)->SetBitmap(WandImage());
    v.SetClientSize(30, 20);
    v.MagicWandMode = iewExclusive;
    v.MagicWandMaxFilter = true;
    v.MagicWandSize = 3;
    v.SelectMagicWand(21, 6);
    TIEMask expect(30, 20, 8);
    _MakeMagicWandPointsEx(*v.IEBitmap(), 21, 6, true, 15, expect, 255, 3);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), MaskPicture(expect));
    EXPECT_NE(v.SelectionMask()->GetPixel(19, 5), 0); // the dilated ring
}

TEST(IEViewToolsWand, DefaultsAndStoredOptions) {
    TPictorView v;
    EXPECT_EQ(v.MagicWandTolerance, 15);
    EXPECT_EQ(v.MagicWandMode, iewInclusive);
    EXPECT_EQ(v.MouseInteract, 0u);
    EXPECT_FALSE(v.ForceALTkey);
    EXPECT_TRUE(v.VisibleSelection);
    EXPECT_FALSE(v.OnSelectionChange.Assigned());
    v.OnSelectionChange = [](rtl::TObject*) {};
    EXPECT_TRUE(v.OnSelectionChange.Assigned());
    v.OnSelectionChange = nullptr;
    EXPECT_FALSE(v.OnSelectionChange.Assigned());
}

// ---- Scroll, zoom, layers, capture ----

TEST(IEViewToolsView, ScrollDragPansAndZoomClicksKeepThePointFixed) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Plain(400, 300));
    v.SetClientSize(100, 80);
    v.MouseInteract = miScroll;
    Drag(v, 50, 40, 20, 30);
    EXPECT_EQ(v.ViewX(), 30);
    EXPECT_EQ(v.ViewY(), 10);
    v.MouseInteract = miScroll | miZoom;
    const int bx = v.XScr2Bmp(60), by = v.YScr2Bmp(50);
    Click(v, 60, 50); // a click zooms in about the pointer
    EXPECT_EQ(v.Zoom(), 150);
    EXPECT_EQ(v.XScr2Bmp(60), bx);
    EXPECT_EQ(v.YScr2Bmp(50), by);
    Click(v, 60, 50, mbRight);
    EXPECT_EQ(v.Zoom(), 100);
    EXPECT_EQ(v.XScr2Bmp(60), bx);
    const int vx = v.ViewX();
    Drag(v, 50, 40, 40, 40); // a drag pans, no zoom
    EXPECT_EQ(v.Zoom(), 100);
    EXPECT_EQ(v.ViewX(), vx + 10);
    v.MouseInteract = miZoom;
    Drag(v, 50, 40, 60, 40); // zoom alone: the release zooms even after a move
    EXPECT_EQ(v.Zoom(), 150);
}

TEST(IEViewToolsView, MoveLayersPicksAfterMouseDownAndNotifiesBeforeMouseUp) {
    TPictorView v;
    ShowImage(v);
    v.LayersAdd(Plain(10, 10));
    v.Layers(1)->PosX = 20;
    v.Layers(1)->PosY = 5;
    v.SetLayersCurrent(0);
    v.MouseInteract = miMoveLayers;
    Recorder r;
    r.Attach(v);
    Drag(v, 22, 6, 25, 10);
    EXPECT_EQ(r.Joined(), "down layer1sel layer1moved up");
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.Layers(1)->PosX, 23);
    EXPECT_EQ(v.Layers(1)->PosY, 9);
    r.Clear();
    Drag(v, 2, 2, 5, 5); // layer 0 picked and moved
    EXPECT_EQ(r.Joined(), "down layer0sel layer0moved up");
    v.Layers(0)->PosX = v.Layers(0)->PosY = 0;
    v.Layers(1)->Locked = true;
    v.SetLayersCurrent(0);
    r.Clear();
    Drag(v, 24, 10, 30, 12); // a locked layer is picked but stays
    EXPECT_EQ(r.Joined(), "down layer1sel up");
    EXPECT_EQ(v.Layers(1)->PosX, 23);
}

TEST(IEViewToolsView, ResizeLayersByTheirCorners) {
    TPictorView v;
    ShowImage(v);
    v.LayersAdd(Plain(10, 10));
    v.Layers(1)->PosX = 20;
    v.Layers(1)->PosY = 5;
    v.MouseInteract = miResizeLayers | miMoveLayers;
    Recorder r;
    r.Attach(v);
    Drag(v, 30, 15, 36, 12); // bottom-right corner
    EXPECT_EQ(r.Joined(), "down layer1resized up");
    EXPECT_EQ(v.Layers(1)->Width(), 16);
    EXPECT_EQ(v.Layers(1)->Height(), 7);
    Drag(v, 20, 5, 40, 3); // top-left corner past the right side: one column wide
    EXPECT_EQ(v.Layers(1)->Width(), 1);
    EXPECT_EQ(v.Layers(1)->PosX, 35);
    EXPECT_EQ(v.Layers(1)->Height(), 9);
    EXPECT_EQ(v.Layers(1)->PosY, 3);
    uint16_t esc = vcl::VK_ESCAPE; // Esc during a resize puts it back
    v.MouseDown(mbLeft, 0, 36, 12);
    v.MouseMove(ssLeft, 39, 29);
    EXPECT_EQ(v.Layers(1)->Height(), 26);
    v.KeyDown(esc, ssLeft);
    v.MouseUp(mbLeft, 0, 39, 29);
    EXPECT_EQ(v.Layers(1)->Height(), 9);
}

TEST(IEViewToolsView, MouseCaptureFollowsPressReleaseFocusAndButtons) {
    TPictorView v;
    ShowImage(v);
    EXPECT_FALSE(v.MouseCapture());
    v.MouseDown(mbLeft, 0, 3, 3); // no tool: the capture still follows the press
    EXPECT_TRUE(v.MouseCapture());
    EXPECT_EQ(vcl::Mouse->Capture(), &v);
    v.MouseUp(mbLeft, 0, 3, 3);
    EXPECT_FALSE(v.MouseCapture());
    EXPECT_EQ(vcl::Mouse->Capture(), nullptr);
    v.MouseDown(mbLeft, 0, 3, 3);
    v.DoExit();
    EXPECT_FALSE(v.MouseCapture());
    EXPECT_EQ(vcl::Mouse->Capture(), nullptr);
    v.MouseDown(mbLeft, 0, 3, 3);
    v.MouseMove(ssLeft, 4, 4);
    EXPECT_TRUE(v.MouseCapture());
    v.MouseMove(0, 5, 5);
    EXPECT_FALSE(v.MouseCapture());
    v.MouseDown(mbLeft, 0, 3, 3);
    vcl::TControl other;
    vcl::Mouse->SetCapture(&other);
    EXPECT_FALSE(v.MouseCapture());
    vcl::Mouse->SetCapture(nullptr);
}

TEST(IEViewToolsView, ZoomedAndScrolledPressesMapToBitmapPixels) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Plain(100, 80));
    v.SetClientSize(60, 50);
    v.SetZoom(200);
    v.SetViewXY(40, 30);
    v.MouseInteract = miSelect;
    Drag(v, 10, 10, 31, 21); // bitmap (25, 20) .. (35, 25)
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(100, 80, 25, 20, 35, 25));
}

TEST(IEViewToolsView, SelectionOnAnOffsetLayerUsesItsOwnCoordinates) {
    TPictorView v;
    ShowImage(v);
    v.LayersAdd(Plain(10, 10));
    v.Layers(1)->PosX = 20;
    v.Layers(1)->PosY = 5;
    v.MouseInteract = miSelect;
    Drag(v, 22, 7, 26, 9);
    EXPECT_EQ(v.SelectionMask()->Width(), 10);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(10, 10, 2, 2, 6, 4));
}

TEST(IEViewToolsView, WheelZoomsAboutThePointerUnlessTaken) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Plain(400, 300));
    v.SetClientSize(100, 80);
    v.SetViewXY(30, 10);
    const int bx = v.XScr2Bmp(60), by = v.YScr2Bmp(50);
    EXPECT_TRUE(v.MouseWheel(0, 120, v.ClientToScreen(rtl::Point(60, 50))));
    EXPECT_EQ(v.Zoom(), 150);
    EXPECT_EQ(v.XScr2Bmp(60), bx);
    EXPECT_EQ(v.YScr2Bmp(50), by);
    EXPECT_TRUE(v.MouseWheel(0, -120, v.ClientToScreen(rtl::Point(60, 50))));
    EXPECT_EQ(v.Zoom(), 100);
    EXPECT_EQ(v.XScr2Bmp(60), bx);
    v.OnMouseWheel = [](rtl::TObject*, vcl::TShiftState, int, rtl::TPoint, bool& handled) { handled = true; };
    EXPECT_TRUE(v.MouseWheel(0, 120, v.ClientToScreen(rtl::Point(60, 50))));
    EXPECT_EQ(v.Zoom(), 100);
}

TEST(IEViewToolsSelect, OneBitMasksTakeTheSameShapes) {
    TPictorView v;
    ShowImage(v);
    v.SelectionMaskDepth = 1;
    v.MouseInteract = miSelect;
    Drag(v, 2, 2, 12, 10);
    Drag(v, 20, 5, 30, 15, ssShift);
    Drag(v, 8, 4, 24, 8, ssAlt);
    ASSERT_EQ(v.SelectionMask()->BitsPerPixel(), 1);
    auto expected = [](int dx, int dy) {
        return [=](int x, int y) {
            x -= dx;
            y -= dy;
            const bool in = (x >= 2 && x < 12 && y >= 2 && y < 10) || (x >= 20 && x < 30 && y >= 5 && y < 15);
            return in && !(x >= 8 && x < 24 && y >= 4 && y < 8);
        };
    };
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, expected(0, 0)));
    Drag(v, 4, 9, 7, 12); // inside, away from grips (the selection is no plain rectangle): moved by (3, 3)
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), PictureOf(40, 30, expected(3, 3)));
    v.MouseInteract = miSelectMagicWand;
    v.MagicWandMode = iewExclusive;
    Click(v, 0, 0); // the grey field, all of it connected
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 0, 0, 40, 30));
}

TEST(IEViewToolsPolygon, AnOpenPolygonEndsWhenTheToolChangesOrTheWandRuns) {
    for (int how = 0; how < 2; ++how) {
        TPictorView v;
        ShowImage(v);
        Recorder r;
        r.Attach(v);
        v.MouseInteract = miSelectPolygon;
        Click(v, 5, 5);
        Click(v, 30, 5);
        Click(v, 30, 25);
        if (how == 0) {
            v.MouseInteract = miSelect;
            Drag(v, 1, 1, 3, 3); // the polygon closes, then the marquee runs
            EXPECT_EQ(r.change, 2);
            EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 1, 1, 3, 3));
        } else {
            v.MagicWandMode = iewExclusive;
            v.SelectMagicWand(0, 0, iespAdd); // from code: the polygon closes first, the wand adds
            EXPECT_EQ(r.change, 2);
            EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 0, 0, 40, 30));
        }
        EXPECT_FALSE(v.SelectionRunning());
    }
}

TEST(IEViewToolsPolygon, DoubleClickDuringAMarqueeAfterAPolygonClosesNothing) {
    TPictorView v;
    ShowImage(v);
    v.MouseInteract = miSelectPolygon;
    Click(v, 5, 5);
    Click(v, 30, 5);
    Click(v, 30, 25, mbRight);
    v.MouseInteract = miSelect;
    Recorder r;
    r.Attach(v);
    v.MouseDown(mbLeft, 0, 2, 2);
    v.MouseMove(ssLeft, 8, 8);
    v.DblClick(); // only a polygon run ends on a double click
    EXPECT_TRUE(v.SelectionRunning());
    v.MouseUp(mbLeft, 0, 8, 8);
    EXPECT_EQ(r.Joined(), "down changing dbl change up");
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), RectPicture(40, 30, 2, 2, 8, 8));
}
