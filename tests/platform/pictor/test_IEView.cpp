// The view model: layers and the current layer, the selection mask and polygon, update counters,
// and the helpers the view owns.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "processing/PictorProc.h"
#include "ViewTestSupport.h"

using namespace pictor;

namespace {

// Builds a blank bitmap, 24-bit RGB unless another format is given, and hands it over as a
// unique_ptr so the view or layer receiving it holds the only pointer.
std::unique_ptr<TIEBitmap> Bmp(int w, int h, TIEPixelFormat f = ie24RGB) { return std::make_unique<TIEBitmap>(w, h, f); }

// Every mask pixel as 0/1, row by row.
std::string MaskPicture(TIEMask& m) {
    // Any nonzero mask value prints as '#', so two masks with the same selected pixels give the
    // same picture even when their depths or stored values differ.
    std::string s;
    for (int y = 0; y < m.Height(); ++y) {
        for (int x = 0; x < m.Width(); ++x) s += m.GetPixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

using viewtest::CentreInside;

} // namespace

// A fresh view already holds one layer with a zero-width bitmap, so IEBitmap is not null and the
// selection mask matches that empty size.
TEST(IEViewLayers, NewViewHasOneEmptyValidLayer) {
    TPictorView v;
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.LayersCurrent(), 0);
    ASSERT_NE(v.IEBitmap(), nullptr);
    EXPECT_TRUE(v.IEBitmapValid());
    EXPECT_EQ(v.IEBitmap()->Width(), 0);
    EXPECT_EQ(v.IEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_FALSE(v.Selected());
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
    EXPECT_TRUE(v.LegacyBitmap);
}

TEST(IEViewLayers, LayerWithoutBitmapIsNotValid) {
    TPictorView v;
    // LayersAdd returns the new layer's index and makes it current; with no bitmap, IEBitmap is
    // null and IEBitmapValid is false, yet CurrentLayer still answers a width of 0.
    EXPECT_EQ(v.LayersAdd(nullptr), 1);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap(), nullptr);
    EXPECT_FALSE(v.IEBitmapValid());
    EXPECT_EQ(v.CurrentLayer()->Width(), 0);
    v.SetLayersCurrent(0);
    EXPECT_TRUE(v.IEBitmapValid());
}

TEST(IEViewLayers, AddInsertRemoveKeepTheCurrentLayerSensible) {
    TPictorView v;
    v.LayersAdd(Bmp(2, 2));  // 1
    v.LayersAdd(Bmp(3, 3));  // 2
    EXPECT_EQ(v.LayersCurrent(), 2);
    // The list is now empty, 2x2, 3x3; inserting the 4x4 at index 1 makes it current. An index
    // past the end throws and leaves the count at 4.
    EXPECT_EQ(v.LayersInsert(1, Bmp(4, 4)), 1);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap()->Width(), 4);
    EXPECT_THROW(v.LayersInsert(9, Bmp(1, 1)), rtl::EListError);
    EXPECT_EQ(v.LayersCount(), 4);

    // Removing a layer below the current one keeps the same layer current.
    v.SetLayersCurrent(2); // the 2x2 one
    // The list goes from empty, 4x4, 2x2, 3x3 to 4x4, 2x2, 3x3, so the current index drops from 2
    // to 1 while still naming the 2x2 layer.
    v.LayersRemove(0);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap()->Width(), 2);
    // Removing the current last layer makes the one below current.
    v.SetLayersCurrent(2);
    // Index 2 is the 3x3 layer at the top; after it goes, only 4x4 and 2x2 remain and the current
    // index falls back to 1.
    v.LayersRemove(2);
    EXPECT_EQ(v.LayersCount(), 2);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap()->Width(), 2);
    // Out of range: nothing changes.
    v.SetLayersCurrent(2);
    v.SetLayersCurrent(-1);
    EXPECT_EQ(v.LayersCurrent(), 1);
    v.LayersRemove(5);
    v.LayersRemove(-1);
    EXPECT_EQ(v.LayersCount(), 2);
    // Reading a layer past the end throws, while the out-of-range SetLayersCurrent and
    // LayersRemove calls above are ignored without an error.
    EXPECT_THROW(v.Layers(2), rtl::EListError);
}

TEST(IEViewLayers, TheLastLayerIsClearedToWhiteNotRemoved) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(5, 3));
    // The GUID is kept so the test can show that removing the only layer keeps that same layer and
    // only repaints its bitmap.
    const rtl::TGUID guid = v.Layers(0)->GUID();
    v.LayersRemove(0);
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.Layers(0)->GUID(), guid);
    ASSERT_NE(v.IEBitmap(), nullptr);
    ASSERT_EQ(v.IEBitmap()->Width(), 5);
    ASSERT_EQ(v.IEBitmap()->Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(v.IEBitmap()->GetPixels(x, y), (TRGB{255, 255, 255}));
}

TEST(IEViewLayers, MoveKeepsTheSameLayerCurrent) {
    TPictorView v;
    v.LayersAdd(Bmp(2, 2));
    v.LayersAdd(Bmp(3, 3));
    v.SetLayersCurrent(1);
    // Moving index 1 to 2 turns empty, 2x2, 3x3 into empty, 3x3, 2x2, and the current index
    // follows the 2x2 layer to 2.
    v.LayersMove(1, 2);
    EXPECT_EQ(v.LayersCurrent(), 2);
    EXPECT_EQ(v.IEBitmap()->Width(), 2);
    // Moving the empty layer from 0 to 2 gives 3x3, 2x2, empty, so the 2x2 layer and the current
    // index shift down to 1.
    v.LayersMove(0, 2);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap()->Width(), 2);
}

TEST(IEViewLayers, ClearAndReplace) {
    TPictorView v;
    v.LayersAdd(Bmp(2, 2));
    // Clearing leaves one empty layer, as in a new view, rather than no layers at all.
    v.LayersClear();
    EXPECT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.LayersCurrent(), 0);
    EXPECT_EQ(v.IEBitmap()->Width(), 0);

    std::vector<std::unique_ptr<TIELayer>> layers;
    layers.push_back(std::make_unique<TIELayer>(Bmp(6, 1)));
    layers.push_back(std::make_unique<TIELayer>(Bmp(7, 1)));
    // A current index of 5 with two layers is clamped to the last index, 1, which holds the 7-wide
    // bitmap.
    v.LayersReplace(std::move(layers), 5); // current clamped
    EXPECT_EQ(v.LayersCount(), 2);
    EXPECT_EQ(v.LayersCurrent(), 1);
    EXPECT_EQ(v.IEBitmap()->Width(), 7);

    // An empty replacement list still leaves one layer with a valid bitmap.
    v.LayersReplace({}, 0);
    EXPECT_EQ(v.LayersCount(), 1);
    EXPECT_TRUE(v.IEBitmapValid());
}

TEST(IEViewSelection, MaskFollowsTheCurrentLayerSize) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(20, 10));
    TIEMask* m = v.SelectionMask();
    EXPECT_EQ(m->Width(), 20);
    EXPECT_EQ(m->Height(), 10);
    // The selection survives adding a layer only while the new current layer has the same size as
    // the mask.
    v.SelectRect(2, 2, 4, 4);
    v.LayersAdd(Bmp(20, 10)); // same size: the selection still fits
    EXPECT_TRUE(v.Selected());
    EXPECT_FALSE(v.SelectionMask()->IsEmpty());
    v.LayersAdd(Bmp(8, 3)); // another size: the selection is dropped
    m = v.SelectionMask();
    EXPECT_EQ(m->Width(), 8);
    EXPECT_EQ(m->Height(), 3);
    EXPECT_TRUE(m->IsEmpty());
    EXPECT_FALSE(v.Selected());
    EXPECT_EQ(v.GetPolySelCount(), 0);
    // A layer without a bitmap gives a zero-width mask.
    v.LayersAdd(nullptr);
    EXPECT_EQ(v.SelectionMask()->Width(), 0);
}

TEST(IEViewSelection, RectangleIsInclusiveAndClipped) {
    // The first four fields are the corners passed to SelectRect; the last four are the expected
    // inclusive bounding box stored in the mask.
    struct Case { int x1, y1, x2, y2; int bx1, by1, bx2, by2; };
    const Case cases[] = {
        {2, 1, 4, 3, 2, 1, 4, 3},       // inside
        {-5, -5, 1, 0, 0, 0, 1, 0},     // clipped at the top left
        {6, 3, 99, 99, 6, 3, 7, 4},     // clipped at the bottom right
        {4, 3, 2, 1, 2, 1, 4, 3},       // corners given the other way round
        {3, 2, 3, 2, 3, 2, 3, 2},       // one pixel
    };
    // For example, (6,3)-(99,99) on the 8x5 bitmap is clipped to columns 6..7 and rows 3..4, so 4
    // pixels are set.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        TPictorView v;
        v.Layers(0)->SetBitmap(Bmp(8, 5));
        v.SelectRect(c.x1, c.y1, c.x2, c.y2);
        EXPECT_TRUE(v.Selected());
        TIEMask* m = v.SelectionMask();
        EXPECT_EQ(m->fX1, c.bx1);
        EXPECT_EQ(m->fY1, c.by1);
        EXPECT_EQ(m->fX2, c.bx2);
        EXPECT_EQ(m->fY2, c.by2);
        int count = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) count += m->GetPixel(x, y) != 0;
        // The bounds are inclusive, so the first case, 2..4 by 1..3, selects 3 * 3 = 9 pixels.
        EXPECT_EQ(count, (c.bx2 - c.bx1 + 1) * (c.by2 - c.by1 + 1));
        // The outline runs around the pixels, on their corners.
        const std::vector<TPoint> poly = {{c.bx1, c.by1}, {c.bx2 + 1, c.by1}, {c.bx2 + 1, c.by2 + 1}, {c.bx1, c.by2 + 1}};
        EXPECT_EQ(v.GetPolySelArray(), poly);
        EXPECT_EQ(v.GetPolySelCount(), 4);
    }
}

TEST(IEViewSelection, RectangleOutsideLeavesAnActiveButEmptySelection) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(8, 5));
    // A rectangle lying wholly outside still counts as a selection, but it sets no pixels and
    // keeps no outline points.
    v.SelectRect(20, 20, 30, 30);
    EXPECT_TRUE(v.Selected());
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
    EXPECT_EQ(v.GetPolySelCount(), 0);
}

TEST(IEViewSelection, PolygonUsesTheEvenOddRuleAtPixelCentres) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(12, 9));
    // An axis-aligned outline on pixel corners selects exactly the pixels it surrounds.
    v.SelectPolygon({{2, 1}, {6, 1}, {6, 4}, {2, 4}});
    TPictorView r;
    r.Layers(0)->SetBitmap(Bmp(12, 9));
    // Rectangle 2..5 by 1..3, inclusive, covers the same pixels as the outline with corners (2,1)
    // and (6,4).
    r.SelectRect(2, 1, 5, 3);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), MaskPicture(*r.SelectionMask()));
    EXPECT_EQ(v.GetPolySelCount(), 4);

    // A path that goes round twice leaves the doubly covered middle out.
    const std::vector<TPoint> twice = {{0, 0}, {8, 0}, {8, 6}, {0, 6}, {0, 2}, {11, 2}, {11, 8}, {3, 8}, {3, 0}};
    v.SelectPolygon(twice);
    TIEMask* m = v.SelectionMask();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // Each pixel is checked against CentreInside from the shared test support, over the
            // whole 12x9 bitmap.
            EXPECT_EQ(m->GetPixel(x, y) != 0, CentreInside(twice, x, y));
        }
    // A ray to the right from centre (5.5, 4.5) crosses the edges at x=8 and x=11, an even count,
    // so the pixel is left out. From (1.5, 4.5) it also crosses the edge at x=3, three times in
    // all, so that pixel is kept.
    EXPECT_EQ(m->GetPixel(5, 4), 0); // crossed twice on the way out
    EXPECT_NE(m->GetPixel(1, 4), 0);
    EXPECT_NE(m->GetPixel(10, 7), 0);
}

TEST(IEViewSelection, SlantedPolygonMatchesAPlainCentreTest) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(31, 23));
    // Several vertices lie beyond the 31x23 bitmap, at -4, -3, 26 and 34, so edges that leave the
    // bitmap are covered as well.
    const std::vector<TPoint> star = {{15, -3}, {20, 9}, {34, 9}, {23, 15}, {27, 26}, {15, 19},
                                      {3, 26},  {7, 15}, {-4, 9}, {10, 9}};
    const std::vector<TPoint> pentagram = {{15, 0}, {24, 22}, {1, 8}, {29, 8}, {6, 22}};
    for (const auto& poly : {star, pentagram}) {
        v.SelectPolygon(poly);
        TIEMask* m = v.SelectionMask();
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 31; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                EXPECT_EQ(m->GetPixel(x, y) != 0, CentreInside(poly, x, y));
            }
    }
    // The pentagram's centre is covered twice: out by the even-odd rule.
    EXPECT_EQ(v.SelectionMask()->GetPixel(15, 12), 0);
}

TEST(IEViewSelection, TooFewPointsSelectNothing) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(5, 5));
    // Two points enclose no area, so the mask stays empty.
    v.SelectPolygon({{0, 0}, {4, 4}});
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
}

TEST(IEViewSelection, MaskIsTakenAtTheLayerSize) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(6, 4));
    // The source mask is larger than the 6x4 layer; pixel (8,8) lies beyond the layer and is cut
    // off, which leaves (1,1) as the only set pixel.
    TIEMask big(10, 10, 8);
    big.SetPixel(1, 1, 200);
    big.SetPixel(8, 8, 255); // outside the layer
    v.SelectMask(big);
    TIEMask* m = v.SelectionMask();
    EXPECT_TRUE(v.Selected());
    EXPECT_EQ(m->Width(), 6);
    EXPECT_EQ(m->Height(), 4);
    EXPECT_EQ(m->GetPixel(1, 1), 200);
    // The bounds shrink to that one remaining pixel, and the polygon count is 0 because a mask
    // carries no outline.
    EXPECT_EQ(m->fX1, 1);
    EXPECT_EQ(m->fX2, 1);
    EXPECT_EQ(m->fY2, 1);
    EXPECT_EQ(v.GetPolySelCount(), 0);

    TIEMask same(6, 4, 8);
    // The new mask replaces the old one entirely, so (1,1) from the previous selection is cleared.
    same.FillRect(2, 0, 3, 3, 90);
    v.SelectMask(same);
    EXPECT_EQ(v.SelectionMask()->GetPixel(1, 1), 0);
    EXPECT_EQ(v.SelectionMask()->GetPixel(3, 3), 90);
    EXPECT_EQ(v.SelectionMask()->fX1, 2);

    // Handing back its own mask keeps it.
    v.SelectMask(*v.SelectionMask());
    EXPECT_EQ(v.SelectionMask()->GetPixel(3, 3), 90);
    EXPECT_TRUE(v.Selected());

    // An all-zero mask still leaves the view selected, just as a rectangle lying outside the
    // bitmap does.
    v.SelectMask(TIEMask(6, 4, 8)); // an empty mask: active yet empty
    EXPECT_TRUE(v.Selected());
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
}

TEST(IEViewSelection, MaskDepthOneOrEight) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(9, 3));
    // At depth 1 a selected pixel reads back as 255.
    v.SelectionMaskDepth = 1;
    v.SelectRect(1, 0, 7, 2);
    EXPECT_EQ(v.SelectionMask()->BitsPerPixel(), 1);
    EXPECT_EQ(v.SelectionMask()->GetPixel(7, 2), 255);
    const std::string before = MaskPicture(*v.SelectionMask());
    // Changing the depth keeps what is selected.
    v.SelectionMaskDepth = 8;
    EXPECT_EQ(v.SelectionMask()->BitsPerPixel(), 8);
    EXPECT_EQ(MaskPicture(*v.SelectionMask()), before);
    EXPECT_TRUE(v.Selected());
}

TEST(IEViewSelection, DeselectEmptiesMaskAndPolygon) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Bmp(9, 3));
    v.SelectRect(1, 0, 7, 2);
    // Deselect clears the pixels and the outline but keeps the mask at the layer's size.
    v.Deselect();
    EXPECT_FALSE(v.Selected());
    EXPECT_TRUE(v.SelectionMask()->IsEmpty());
    EXPECT_EQ(v.GetPolySelCount(), 0);
    EXPECT_EQ(v.SelectionMask()->Width(), 9);
}

TEST(IEViewUpdates, ImageChangeAloneFiresTheEvent) {
    TPictorView v;
    int fired = 0;
    rtl::TObject* sender = nullptr;
    v.OnImageChange = [&](rtl::TObject* s) { ++fired; sender = s; };
    // Update only raises UpdateCount; ImageChange raises its own count and fires OnImageChange
    // with the view as sender, leaving UpdateCount at 2.
    v.Update();
    v.Update();
    EXPECT_EQ(v.UpdateCount(), 2);
    EXPECT_EQ(v.ImageChangeCount(), 0);
    EXPECT_EQ(fired, 0);
    v.ImageChange();
    EXPECT_EQ(v.ImageChangeCount(), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sender, &v);
    EXPECT_EQ(v.UpdateCount(), 2);
}

TEST(IEViewHelpers, ProcessingObjectIsAttachedWithUndo) {
    TPictorView v;
    // Proc returns the same object on every call, attached to this view, with automatic undo and a
    // limit of one step.
    TPictorProc& p = v.Proc();
    EXPECT_EQ(&p, &v.Proc());
    EXPECT_EQ(p.AttachedPictor(), &v);
    EXPECT_TRUE(p.AutoUndo);
    EXPECT_EQ(p.UndoLimit, 1);
    EXPECT_EQ(p.Owner(), nullptr); // the view frees it itself, once
    v.Layers(0)->SetBitmap(Bmp(3, 3));
    // After the layer's bitmap is replaced, the processing object reports the view's new current
    // bitmap.
    EXPECT_EQ(p.IEBitmap(), v.IEBitmap());
}

TEST(IEViewHelpers, ViewIsFreedWithItsHelpersUnderAnOwner) {
    rtl::TComponent owner;
    // Allocated with new and never deleted here; the owning component frees it, and the count of 1
    // shows the view as the only component registered with the owner.
    auto* v = new TPictorView(&owner); // freed by the owner
    // Saving an undo step first means the view is freed while its processing helper holds undo
    // data.
    v->Proc().SaveUndo("x");
    EXPECT_EQ(v->IO().AttachedPictor(), v);
    EXPECT_EQ(owner.ComponentCount(), 1);
}
