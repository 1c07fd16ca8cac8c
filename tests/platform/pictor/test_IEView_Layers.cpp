// The view's layers: identity (GUID), display size, remove/merge/flatten, mask layers,
// layers from the selection, emptiness, and the compositing rule with its identities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <random>

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "processing/BlendFormulas.h"

using namespace pictor;

namespace {

// Returns a new 24-bit bitmap with every pixel set to c; a width or height of 0 leaves the loops
// empty and gives a bitmap with no pixels.
std::unique_ptr<TIEBitmap> Solid(int w, int h, TRGB c) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}

// The same seed always gives the same pixels, so tests can rebuild identical bitmaps. The alpha
// bytes come from the same generator after all colour draws, so they depend on the bitmap size as
// well as the seed.
std::unique_ptr<TIEBitmap> Noise(int w, int h, unsigned seed, bool alpha) {
    std::mt19937 rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->Pixels_ie24RGB(x, y) = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    if (alpha) {
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) a->ScanLine(y)[x] = uint8_t(rng());
        // Runs once, after every alpha byte has been written, rather than once per pixel.
        a->SyncFull();
    }
    return b;
}

// Stores each layer notification as an (index, event) pair in arrival order. Attach replaces any
// handler the view already had, and the handler keeps a pointer to this recorder.
struct Recorder {
    std::vector<std::pair<int, TIELayerEvent>> events;
    void Attach(TPictorView& v) {
        v.OnLayerNotify = [this](rtl::TObject*, int layer, TIELayerEvent e) { events.emplace_back(layer, e); };
    }
};

// The compositing rule written plainly in double: source weight as, destination alpha ad, both
// 0..1; returns the colour channel and the alpha byte before rounding.
struct Ref {
    double c, a;
};
// Worked case: s 200, d 100, blended 200, as 0.5, ad 1 gives co = 0 + 100 + 50 = 150 and ao = 1,
// so c = 150 and a = 255. With ad 0 the result is c = s at alpha as. With both alphas 0, ao is 0
// and the destination colour comes back unchanged.
Ref Reference(double s, double d, double blended, double as, double ad) {
    const double co = as * (1 - ad) * s + as * ad * blended + (1 - as) * ad * d;
    const double ao = as + ad * (1 - as);
    return {ao > 0 ? co / ao : d, ao * 255};
}

// True when the fractional part lies within 1e-6 of 0.5, e.g. 150.5. Rounding such a value can go
// either way from floating-point error, so callers skip the comparison.
bool NearTie(double v) { return std::fabs(v - std::floor(v) - 0.5) < 1e-6; }

} // namespace

TEST(IELayer, EveryLayerHasItsOwnLifelongGUID) {
    TIELayer a(Solid(2, 2, {1, 2, 3}));
    a.PosX = 4;
    a.Opacity = 0.25;
    a.Transparency = 100;
    a.IsMask = true;
    a.SetWidth(8);
    // The copy constructor copies every setting and the pixels, but the copy gets a fresh GUID.
    TIELayer b(a);
    EXPECT_NE(a.GUID(), b.GUID());
    EXPECT_FALSE(rtl::IsNullGUID(a.GUID()));
    EXPECT_EQ(b.PosX, 4);
    EXPECT_EQ(b.Opacity, 0.25);
    EXPECT_EQ(b.Transparency, 100);
    EXPECT_TRUE(b.IsMask);
    EXPECT_EQ(b.Width(), 8);
    ASSERT_NE(b.Bitmap(), a.Bitmap()); // pixels copied, not shared
    EXPECT_EQ(b.Bitmap()->GetPixels(1, 1), (TRGB{1, 2, 3}));

    // A default-constructed layer already has its own GUID, and Assign keeps it while taking a's
    // settings and bitmap.
    TIELayer c;
    const rtl::TGUID before = c.GUID();
    c.Assign(a);
    EXPECT_EQ(c.GUID(), before);
    EXPECT_EQ(c.Bitmap()->Width(), 2);
}

TEST(IELayer, DisplaySizeFollowsTheBitmapUntilSet) {
    TIELayer l(Solid(3, 2, {}));
    EXPECT_EQ(l.Width(), 3);
    EXPECT_EQ(l.Height(), 2);
    EXPECT_EQ(l.Transparency, 255);
    EXPECT_FALSE(l.IsMask);
    // Each dimension is fixed separately. After SetWidth the height still follows the bitmap: 2
    // here, then 5 once the 5x5 bitmap is set.
    l.SetWidth(9);
    EXPECT_EQ(l.Width(), 9);
    EXPECT_EQ(l.Height(), 2);
    l.SetBitmap(Solid(5, 5, {}));
    EXPECT_EQ(l.Width(), 9);
    EXPECT_EQ(l.Height(), 5);
    // Drops the fixed width, so both dimensions follow the bitmap again.
    l.ResetDisplaySize();
    EXPECT_EQ(l.Width(), 5);
}

TEST(IEViewLayers, FindLayerByGUID) {
    TPictorView v;
    // The view starts with one layer at index 0, so these adds land at indices 1 and 2.
    v.LayersAdd(Solid(2, 2, {}));
    v.LayersAdd(Solid(2, 2, {}));
    const rtl::TGUID g1 = v.Layers(1)->GUID();
    EXPECT_EQ(v.FindLayerByGUID(g1), 1);
    EXPECT_EQ(v.FindLayerByGUID(v.Layers(2)->GUID()), 2);
    // Removing index 0 shifts every later layer down by one, so g1 moves from 1 to 0. After the
    // second removal no layer has g1, and the null GUID never matches.
    v.LayersRemove(0);
    EXPECT_EQ(v.FindLayerByGUID(g1), 0);
    v.LayersRemove(0);
    EXPECT_EQ(v.FindLayerByGUID(g1), -1);
    EXPECT_EQ(v.FindLayerByGUID(rtl::GUID_NULL), -1);
}

TEST(IEViewLayers, CurrentLayerChangesAreNotified) {
    TPictorView v;
    Recorder r;
    r.Attach(v);
    v.LayersAdd(Solid(1, 1, {}));
    v.LayersAdd(Solid(1, 1, {}));
    v.SetLayersCurrent(0);
    v.SetLayersCurrent(0); // unchanged: silent
    v.SetLayersCurrent(7); // out of range: silent
    // Each LayersAdd makes the new layer current and notifies (1, then 2). Only the change to 0
    // adds a third event.
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], std::make_pair(1, ielSelected));
    EXPECT_EQ(r.events[1], std::make_pair(2, ielSelected));
    EXPECT_EQ(r.events[2], std::make_pair(0, ielSelected));
    r.events.clear();
    v.SetLayersCurrent(2);
    r.events.clear();
    // Removing the current top layer moves the current index to the layer below, and that move is
    // the only notification.
    v.LayersRemove(2);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], std::make_pair(1, ielSelected));
}

TEST(IEViewLayers, RemovingALayerTakesItsMaskAlong) {
    TPictorView v;
    v.LayersAdd(Solid(2, 2, {}));  // 1
    v.LayersAdd(Solid(2, 2, {}));  // 2: mask of 1
    v.Layers(2)->IsMask = true;
    v.LayersAdd(Solid(3, 3, {}));  // 3
    const rtl::TGUID top = v.Layers(3)->GUID();
    v.SetLayersCurrent(1);
    // Layer 2 is marked as a mask and sits just above layer 1, so it goes too. Four layers become
    // two, and the top layer moves from index 3 to 1.
    v.LayersRemove(1);
    ASSERT_EQ(v.LayersCount(), 2);
    EXPECT_EQ(v.LayersCurrent(), 0); // the one below
    EXPECT_EQ(v.FindLayerByGUID(top), 1);

    // A mask below the removed layer stays.
    TPictorView w;
    w.LayersAdd(Solid(2, 2, {}));
    w.Layers(1)->IsMask = true;
    w.LayersAdd(Solid(2, 2, {}));
    // Here the mask (index 1) lies below the removed layer 2, so only one layer goes: three become
    // two.
    w.LayersRemove(2);
    EXPECT_EQ(w.LayersCount(), 2);
    EXPECT_TRUE(w.Layers(1)->IsMask);
}

TEST(IEViewLayers, TakeLayersHandsOverEveryLayerAndLeavesOneEmpty) {
    TPictorView from;
    // Replacing with no layers still leaves one layer to work on, so CurrentLayer() is usable and
    // the next add lands at index 1.
    from.LayersReplace({}, 0);
    from.CurrentLayer()->SetBitmap(Solid(4, 3, {1, 2, 3}));
    from.LayersAdd(Solid(2, 2, {9, 9, 9}));
    from.Layers(1)->Opacity = 0.25;
    from.SetLayersCurrent(0);
    from.SelectRect(0, 0, 1, 1);
    const rtl::TGUID g0 = from.Layers(0)->GUID(), g1 = from.Layers(1)->GUID();
    Recorder rec;
    rec.Attach(from);
    int current = -1;
    // Returns every layer in order, with its GUID and settings, and writes the current index into
    // current.
    auto layers = from.TakeLayers(&current);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(layers[0]->GUID(), g0);
    EXPECT_EQ(layers[1]->GUID(), g1);
    EXPECT_EQ(layers[1]->Opacity, 0.25);
    // The view keeps one empty layer, nothing selected, and says so.
    EXPECT_EQ(from.LayersCount(), 1);
    EXPECT_EQ(from.LayersCurrent(), 0);
    EXPECT_TRUE(from.IsEmpty());
    EXPECT_FALSE(from.Selected());
    EXPECT_EQ(rec.events.size(), 1u);
    // The other view takes them over whole: same layers, same pixels.
    TPictorView to;
    // Ownership moves into the second view, so the same layer objects and pixels appear there.
    to.LayersReplace(std::move(layers), current);
    EXPECT_EQ(to.LayersCount(), 2);
    EXPECT_EQ(to.Layers(1)->GUID(), g1);
    EXPECT_EQ(to.Layers(0)->Bitmap()->Pixels_ie24RGB(3, 2), (TRGB{1, 2, 3}));
}

TEST(IEViewLayers, Emptiness) {
    struct Case {
        int w, h;
        bool empty, empty2;
    };
    // IsEmpty counts a zero dimension or a single pixel as empty; IsEmpty2 counts only a zero
    // dimension. So 1x1 differs between them while 1x2 and 2x1 are empty for neither.
    const Case cases[] = {{0, 0, true, true}, {0, 5, true, true}, {5, 0, true, true},
                          {1, 1, true, false}, {1, 2, false, false}, {2, 1, false, false}};
    for (const Case& c : cases) {
        TPictorView v;
        v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(c.w, c.h, ie24RGB));
        EXPECT_EQ(v.IsEmpty(), c.empty) << c.w << "x" << c.h;
        EXPECT_EQ(v.IsEmpty2(), c.empty2) << c.w << "x" << c.h;
    }
    TPictorView v;
    // A missing bitmap counts as empty for both checks.
    v.Layers(0)->SetBitmap(nullptr);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(v.IsEmpty2());
}

TEST(IEViewLayers, BlankAndClearAllLeaveOneWhitePixel) {
    TPictorView v;
    v.LayersAdd(Solid(4, 4, {9, 9, 9}));
    v.SelectRect(0, 0, 1, 1);
    // Blank resets only the current layer, to one white pixel, and clears the selection; the layer
    // count stays 2.
    v.Blank();
    EXPECT_EQ(v.LayersCount(), 2);
    EXPECT_FALSE(v.Selected());
    ASSERT_EQ(v.IEBitmap()->Width(), 1);
    EXPECT_EQ(v.IEBitmap()->GetPixels(0, 0), (TRGB{255, 255, 255}));

    v.LayersAdd(Solid(4, 4, {}));
    // ClearAll drops every layer but one and resets it to one white pixel. That is the 1x1 case:
    // empty by IsEmpty but not by IsEmpty2.
    v.ClearAll();
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.LayersCurrent(), 0);
    ASSERT_EQ(v.IEBitmap()->Width(), 1);
    ASSERT_EQ(v.IEBitmap()->Height(), 1);
    EXPECT_EQ(v.IEBitmap()->GetPixels(0, 0), (TRGB{255, 255, 255}));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_FALSE(v.IsEmpty2());
}

TEST(IEViewLayers, MergeKeepsTheLowerLayersPlaceRectangleAndGUID) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Solid(6, 4, {10, 20, 30}));
    v.Layers(0)->PosX = 2;
    v.Layers(0)->PosY = 1;
    // In layer 0's own pixels the upper layer starts at (3 - 2, 2 - 1) = (1, 1), so it covers
    // columns 1..2 and rows 1..2 there.
    v.LayersAdd(Solid(2, 2, {200, 100, 50})); // over layer-0 space (3..4, 2..3)
    v.Layers(1)->PosX = 3;
    v.Layers(1)->PosY = 2;
    const rtl::TGUID lower = v.Layers(0)->GUID();
    // With no arguments, the merge takes the current layer (the one just added) down into the
    // layer below it.
    EXPECT_TRUE(v.LayersMerge());
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.LayersCurrent(), 0);
    TIELayer& l = *v.Layers(0);
    EXPECT_EQ(l.GUID(), lower);
    EXPECT_EQ(l.PosX, 2);
    EXPECT_EQ(l.PosY, 1);
    EXPECT_EQ(l.Width(), 6);
    EXPECT_EQ(l.Height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // This is the 2x2 rectangle at (1, 1) computed from the two positions.
            const bool in = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            const TRGB expect = in ? TRGB{200, 100, 50} : TRGB{10, 20, 30};
            EXPECT_EQ(l.Bitmap()->GetPixels(x, y), expect) << x << "," << y;
        }
}

// A command that adds, duplicates, reorders or merges layers and changes their settings is put
// back by the mark taken before it: the same layers (its own gone, the ones it merged away back
// when the mark kept them) in their order, with their settings, and the same current layer.
TEST(IEViewLayers, RestoringAMarkTakesBackLayersMadeAndSettingsChanged) {
    TPictorView view;
    view.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(8, 6, ie24RGB));
    view.LayersAdd(std::make_unique<TIEBitmap>(4, 4, ie24RGB));
    view.LayersAdd(std::make_unique<TIEBitmap>(3, 3, ie24RGB));
    view.Layers(1)->Name = "middle";
    view.Layers(1)->Opacity = 0.5;
    view.Layers(1)->Operation = ielMul;
    view.Layers(2)->PosX = 2;
    view.Layers(2)->SetWidth(6);
    view.SetLayersCurrent(1);
    // Builds one string from every setting a mark must restore plus the current index, so a single
    // comparison shows any difference. Bitmap identity is checked separately below.
    const auto state = [&] {
        std::string s;
        for (int i = 0; i < view.LayersCount(); ++i) {
            const TIELayer& l = *view.Layers(i);
            s += rtl::GUIDToString(l.GUID()) + " " + l.Name + " " + std::to_string(l.Opacity) + " " +
                 std::to_string(l.Operation) + " " + std::to_string(l.PosX) + " " + std::to_string(l.Width()) + " " +
                 (l.Visible ? "shown" : "hidden") + "; ";
        }
        return s + "current " + std::to_string(view.LayersCurrent());
    };
    const std::string before = state();
    const TIEBitmap* pixels[3] = {view.Layers(0)->Bitmap(), view.Layers(1)->Bitmap(), view.Layers(2)->Bitmap()};
    const std::function<void(TPictorView::TLayersMark&)> commands[] = {
        // A duplicate on top that went on to be changed.
        [&](TPictorView::TLayersMark&) {
            // Adds a layer with an empty bitmap, then Assign copies the layer below into it. The
            // new layer keeps its own GUID, so it differs from its source by GUID and operation.
            const int i = view.LayersAdd(std::make_unique<TIEBitmap>());
            view.Layers(i)->Assign(*view.Layers(i - 1));
            view.Layers(i)->Operation = ielAverage;
        },
        // Two new layers, one inserted below, settings changed, the order changed.
        [&](TPictorView::TLayersMark&) {
            view.LayersInsert(0, std::make_unique<TIEBitmap>(2, 2, ie24RGB));
            view.LayersAdd(std::make_unique<TIEBitmap>(2, 2, ie24RGB));
            view.Layers(2)->Opacity = 1;
            view.Layers(2)->Name = "renamed";
            view.Layers(1)->Visible = false;
            view.LayersMove(3, 1);
        },
        // A new layer merged into an old one: the merge removed the new one itself.
        [&](TPictorView::TLayersMark&) {
            const int i = view.LayersAdd(std::make_unique<TIEBitmap>(8, 6, ie24RGB));
            // Merging the new layer into the one below removes the new layer. Nothing is handed to
            // the mark, because the mark did not hold that layer.
            view.LayersMerge(i - 1, i);
            view.Layers(2)->SetWidth(1);
        },
        // Old layers merged, the merged one kept by the mark: it comes back.
        [&](TPictorView::TLayersMark& m) {
            // Passing m.Removed gives the merged-away layers to the mark, so RestoreLayers can put
            // them back where they stood.
            view.LayersMerge(1, 2, &m.Removed);
            view.LayersMerge(0, 1, &m.Removed);
        },
    };
    for (size_t k = 0; k < std::size(commands); ++k) {
        SCOPED_TRACE("command " + std::to_string(k));
        TPictorView::TLayersMark mark = view.MarkLayers();
        commands[k](mark);
        // Each command must visibly change the state; otherwise the restore below would prove
        // nothing.
        ASSERT_NE(state(), before);
        view.RestoreLayers(mark);
        EXPECT_EQ(state(), before);
        // The restore returns the original bitmap objects, not copies of their pixels.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(view.Layers(i)->Bitmap(), pixels[i]) << "layer " << i << " is the same object";
    }
}

TEST(IEViewLayers, MergeOfABadPairChangesNothing) {
    TPictorView v;
    v.LayersAdd(Solid(2, 2, {}));
    // With two layers, each pair tried is rejected: equal indices, reversed order, a negative
    // index, or an index past the top. The count stays 2.
    EXPECT_FALSE(v.LayersMerge(1, 1));
    EXPECT_FALSE(v.LayersMerge(1, 0));
    EXPECT_FALSE(v.LayersMerge(-1, 0));
    EXPECT_FALSE(v.LayersMerge(0, 2));
    v.SetLayersCurrent(0);
    EXPECT_FALSE(v.LayersMerge()); // the bottom layer has nothing below
    EXPECT_EQ(v.LayersCount(), 2);
}

TEST(IEViewLayers, MergeSamplesAStretchedLayerByNearestMapping) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Solid(4, 2, {}));
    auto up = std::make_unique<TIEBitmap>(2, 1, ie24RGB);
    up->Pixels_ie24RGB(0, 0) = {1, 1, 1};
    up->Pixels_ie24RGB(1, 0) = {2, 2, 2};
    v.LayersAdd(std::move(up));
    // Display columns 0..1 read bitmap column 0 and columns 2..3 read column 1, with no mixing, so
    // the red channel reads 1, 1, 2, 2.
    v.Layers(1)->SetWidth(4); // each bitmap column covers two layer-0 columns
    v.Layers(1)->SetHeight(2);
    ASSERT_TRUE(v.LayersMerge(0, 1));
    const uint8_t expect[4] = {1, 1, 2, 2};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(v.IEBitmap()->GetPixels(x, y).r, expect[x]) << x << "," << y;
}

TEST(IEViewCompositing, OpaqueAtFullOpacityIsExactlyTheBlend) {
    // The row y is passed to IEBlend because some operations depend on the row. Without alpha, at
    // opacity 1 and transparency 255, the composite must equal the blend exactly for every
    // operation.
    for (int op = 0; op < IERenderOperationCount; ++op) {
        TIELayer lower(Noise(16, 8, 1, false));
        TIELayer upper(Noise(16, 8, 2, false));
        upper.Operation = static_cast<TIERenderOperation>(op);
        TIEBitmap expect;
        expect.Assign(*lower.Bitmap());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                IEBlend(upper.Bitmap()->Pixels_ie24RGB(x, y), expect.Pixels_ie24RGB(x, y), upper.Operation, y);
        // Target bitmap, placement at 0,0 with size 16x8, the layer, and no mask layer.
        IECompositeLayer(*lower.Bitmap(), 0, 0, 16, 8, upper, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(lower.Bitmap()->GetPixels(x, y), expect.GetPixels(x, y)) << "op " << op << " " << x << "," << y;
    }
}

TEST(IEViewCompositing, NothingShowsAtZeroOpacityTransparencyOrAlpha) {
    struct Case {
        double opacity;
        int transparency;
        bool zeroAlpha;
    };
    // The last case shows opacity is quantised: 0.001 * 255 = 0.255 rounds to weight 0, so it
    // behaves like opacity 0.
    const Case cases[] = {{0.0, 255, false}, {1.0, 0, false}, {1.0, 255, true}, {0.001, 255, false}};
    for (const Case& c : cases) {
        TIELayer lower(Noise(9, 5, 3, true));
        TIELayer upper(Noise(9, 5, 4, true));
        upper.Opacity = c.opacity;
        upper.Transparency = c.transparency;
        upper.Operation = ielScreen;
        if (c.zeroAlpha) upper.Bitmap()->AlphaChannel()->Fill(0);
        TIEBitmap before;
        before.Assign(*lower.Bitmap());
        IECompositeLayer(*lower.Bitmap(), 0, 0, 9, 5, upper, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                // Both the colour and the target's alpha must be untouched.
                ASSERT_EQ(lower.Bitmap()->GetPixels(x, y), before.GetPixels(x, y)) << c.opacity;
                ASSERT_EQ(lower.Bitmap()->AlphaChannel()->ScanLine(y)[x], before.AlphaChannel()->ScanLine(y)[x]);
            }
    }
}

TEST(IEViewCompositing, UniformStaysUniform) {
    TIELayer lower(Solid(7, 7, {30, 60, 90}));
    TIELayer upper(Solid(7, 7, {200, 10, 120}));
    upper.Opacity = 0.37;
    upper.Transparency = 201;
    upper.Operation = ielOverlay;
    // Equal inputs everywhere must give one output colour everywhere, so nothing in the weights
    // varies with the pixel's place.
    IECompositeLayer(*lower.Bitmap(), 0, 0, 7, 7, upper, nullptr);
    const TRGB first = lower.Bitmap()->GetPixels(0, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(lower.Bitmap()->GetPixels(x, y), first);
}

// Half opacity rounds to the weight 128/255 (127.5 to the even 128): 100 + 100 * 128 / 255 = 150.2.
TEST(IEViewCompositing, HalfOpacityNormalBlend) {
    TIELayer lower(Solid(1, 1, {100, 100, 100}));
    TIELayer upper(Solid(1, 1, {200, 200, 200}));
    upper.Opacity = 0.5;
    IECompositeLayer(*lower.Bitmap(), 0, 0, 1, 1, upper, nullptr);
    EXPECT_EQ(lower.Bitmap()->GetPixels(0, 0), (TRGB{150, 150, 150}));
}

// Against the rule in double, over random colours, alphas and operations (ties skipped).
TEST(IEViewCompositing, MatchesThePlainRuleWithAlpha) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        TIELayer lower(Noise(12, 6, 100 + round, true));
        TIELayer upper(Noise(12, 6, 200 + round, true));
        upper.Operation = static_cast<TIERenderOperation>(rng() % IERenderOperationCount);
        // Opacity is drawn in thousandths from 0 to 1, and transparency from the whole byte range.
        upper.Opacity = (rng() % 1001) / 1000.0;
        upper.Transparency = int(rng() % 256);
        TIEBitmap before;
        before.Assign(*lower.Bitmap());
        IECompositeLayer(*lower.Bitmap(), 0, 0, 12, 6, upper, nullptr);
        // Quantises opacity as the composite does, e.g. 0.5 * 255 = 127.5 rounds to 128 under the
        // default ties-to-even mode, giving 128/255.
        const double op = std::nearbyint(upper.Opacity * 255) / 255;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                const TRGB s = upper.Bitmap()->GetPixels(x, y), d = before.GetPixels(x, y);
                TRGB b = d;
                IEBlend(s, b, upper.Operation, y);
                // The source weight is the product of pixel alpha, quantised opacity and
                // transparency, each on a 0..1 scale.
                const double as = upper.Bitmap()->AlphaChannel()->ScanLine(y)[x] / 255.0 * op *
                                  upper.Transparency / 255.0;
                const double ad = before.AlphaChannel()->ScanLine(y)[x] / 255.0;
                const TRGB got = lower.Bitmap()->GetPixels(x, y);
                // All four arrays list channels in the same b, g, r order, so k picks the same
                // channel in each pixel.
                const uint8_t sc[3] = {s.b, s.g, s.r}, dc[3] = {d.b, d.g, d.r}, bc[3] = {b.b, b.g, b.r},
                              gc[3] = {got.b, got.g, got.r};
                for (int k = 0; k < 3; ++k) {
                    const Ref r = Reference(sc[k], dc[k], bc[k], as, ad);
                    // At zero source weight the destination channel must come back exactly, with
                    // no rounding through the reference.
                    if (as == 0) {
                        ASSERT_EQ(gc[k], dc[k]);
                        continue;
                    }
                    if (!NearTie(r.c)) {
                        ASSERT_EQ(gc[k], std::nearbyint(r.c)) << round << " " << x << "," << y;
                    }
                    if (!NearTie(r.a)) {
                        ASSERT_EQ(lower.Bitmap()->AlphaChannel()->ScanLine(y)[x], std::nearbyint(r.a));
                    }
                }
            }
    }
}

TEST(IEViewCompositing, MaskLayerGreyWeightsTheLayerBelowAndIsNotDrawn) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Solid(4, 1, {0, 0, 0}));
    v.LayersAdd(Solid(4, 1, {200, 200, 200}));
    auto m = std::make_unique<TIEBitmap>(4, 1, ie24RGB);
    // Expected weights per column: 0 hides the layer, 255 shows it whole, and 51 gives 200 * 51 /
    // 255 = 40. Column 3 lies outside the mask and gets weight 0.
    const uint8_t grey[4] = {0, 255, 51, 0};
    for (int x = 0; x < 4; ++x) m->Pixels_ie24RGB(x, 0) = TRGB{grey[x], grey[x], grey[x]};
    v.LayersAdd(std::move(m));
    v.Layers(2)->IsMask = true;
    // The mask is also hidden, yet it still weights the layer below. Hiding it only keeps its own
    // grey from being drawn.
    v.Layers(2)->Visible = false;
    v.Layers(2)->SetWidth(3); // the mask covers columns 0..2 only: column 3 is outside it
    v.Background = rtl::clBlack;
    auto flat = v.Flatten(false);
    // 200 * 51 / 255 = 40
    const uint8_t expect[4] = {0, 200, 40, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(flat->GetPixels(x, 0).r, expect[x]) << x;
    // Merging the masked layer down uses the same weights and takes the mask along.
    ASSERT_TRUE(v.LayersMerge(0, 1));
    EXPECT_EQ(v.LayersCount(), 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v.IEBitmap()->GetPixels(x, 0).r, expect[x]) << x;
}

TEST(IEViewLayers, MergeAllWithAndWithoutAlpha) {
    auto build = [](TPictorView& v) {
        // The base is opaque except column 0. The 1x1 layer covers column 2 only, and the hidden
        // white layer must leave no trace.
        auto base = Solid(3, 1, {0, 0, 250});
        TIEBitmap* a = base->AlphaChannel();
        a->ScanLine(0)[0] = 0;
        a->ScanLine(0)[1] = 255;
        a->ScanLine(0)[2] = 255;
        a->SyncFull();
        v.Layers(0)->SetBitmap(std::move(base));
        v.LayersAdd(Solid(1, 1, {0, 255, 0}));
        v.Layers(1)->PosX = 2;
        v.LayersAdd(Solid(3, 1, {255, 255, 255}));
        v.Layers(2)->Visible = false; // not drawn
        v.Background = rtl::clBlue;   // 0x00FF0000: blue
    };
    TPictorView v;
    build(v);
    const rtl::TGUID g0 = v.Layers(0)->GUID();
    // Without alpha, column 0 takes the background through its zero alpha. The result either has
    // no alpha channel or a full one.
    v.LayersMergeAll(false);
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.Layers(0)->GUID(), g0);
    EXPECT_EQ(v.LayersCurrent(), 0);
    EXPECT_EQ(v.IEBitmap()->GetPixels(0, 0), (TRGB{255, 0, 0})); // background through alpha 0
    EXPECT_EQ(v.IEBitmap()->GetPixels(1, 0), (TRGB{0, 0, 250}));
    EXPECT_EQ(v.IEBitmap()->GetPixels(2, 0), (TRGB{0, 255, 0}));
    EXPECT_TRUE(!v.IEBitmap()->HasAlphaChannel() || v.IEBitmap()->AlphaChannel()->Full);

    TPictorView w;
    build(w);
    // With alpha, the merged bitmap keeps the base's alpha of 0 and 255 instead of filling in the
    // background.
    w.LayersMergeAll(true);
    ASSERT_EQ(w.LayersCount(), 1);
    ASSERT_TRUE(w.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(w.IEBitmap()->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(w.IEBitmap()->AlphaChannel()->ScanLine(0)[1], 255);
    EXPECT_EQ(w.IEBitmap()->GetPixels(1, 0), (TRGB{0, 0, 250}));
    EXPECT_EQ(w.IEBitmap()->GetPixels(2, 0), (TRGB{0, 255, 0}));
}

TEST(IEViewLayers, LayerFromSelection) {
    TPictorView v;
    auto src = Noise(8, 6, 11, false);
    v.Layers(0)->SetBitmap(std::move(src));
    v.Layers(0)->PosX = 10;
    v.Layers(0)->PosY = 20;
    v.SelectPolygon({{2, 1}, {6, 1}, {2, 5}}); // a triangle
    TIEMask& mask = *v.SelectionMask();
    // The selection's bounding box in layer-0 pixels; the new layer's size and place are derived
    // from it.
    const int x1 = mask.fX1, y1 = mask.fY1, x2 = mask.fX2, y2 = mask.fY2;
    const int index = v.LayersCreateFromSelection();
    ASSERT_EQ(index, 1);
    EXPECT_EQ(v.LayersCurrent(), 1);
    TIELayer& l = *v.Layers(1);
    // The new layer sits where the box lies in view space: the source layer's position plus the
    // box's corner, e.g. 10 + x1.
    EXPECT_EQ(l.PosX, 10 + x1);
    EXPECT_EQ(l.PosY, 20 + y1);
    ASSERT_EQ(l.Bitmap()->Width(), x2 - x1 + 1);
    ASSERT_EQ(l.Bitmap()->Height(), y2 - y1 + 1);
    ASSERT_TRUE(l.Bitmap()->HasAlphaChannel());
    TIEBitmap* base = v.Layers(0)->Bitmap();
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            EXPECT_EQ(l.Bitmap()->GetPixels(x - x1, y - y1), base->GetPixels(x, y));
            // Inside the box, pixels are copied as they are, and alpha is 255 where the selection
            // covers a pixel and 0 elsewhere.
            EXPECT_EQ(l.Bitmap()->AlphaChannel()->ScanLine(y - y1)[x - x1], mask.GetPixel(x, y) ? 255 : 0);
        }

    // Nothing selected: the whole layer.
    TPictorView w;
    w.Layers(0)->SetBitmap(Solid(3, 2, {5, 5, 5}));
    // With nothing selected, the new layer copies the whole 3x2 bitmap.
    ASSERT_EQ(w.LayersCreateFromSelection(), 1);
    EXPECT_EQ(w.Layers(1)->Bitmap()->Width(), 3);
    EXPECT_EQ(w.Layers(1)->Bitmap()->GetPixels(2, 1), (TRGB{5, 5, 5}));
}
