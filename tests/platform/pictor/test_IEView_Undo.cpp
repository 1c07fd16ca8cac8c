// Undo steps belong to the layer they were taken from (by GUID), wherever it has moved.
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"

using namespace pictor;

namespace {
std::unique_ptr<TIEBitmap> Solid(int w, int h, uint8_t v) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = TRGB{v, v, v};
    return b;
}
} // namespace

TEST(IEViewUndo, StepReturnsToItsLayerAfterAMove) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Solid(3, 2, 10));
    v.LayersAdd(Solid(4, 4, 20));
    v.Proc().SaveUndo("step");
    v.IEBitmap()->Pixels_ie24RGB(1, 1) = TRGB{99, 99, 99};
    v.IEBitmap()->AlphaChannel()->ScanLine(0)[0] = 5;
    v.LayersMove(1, 0); // the edited layer is now at the bottom
    v.SetLayersCurrent(1);
    const int changes = v.ImageChangeCount();
    v.Proc().Undo();
    EXPECT_EQ(v.ImageChangeCount(), changes + 1);
    TIEBitmap* edited = v.Layers(0)->Bitmap();
    EXPECT_EQ(edited->GetPixels(1, 1), (TRGB{20, 20, 20}));
    EXPECT_FALSE(edited->HasAlphaChannel());
    EXPECT_EQ(v.Layers(1)->Bitmap()->Width(), 3); // the other layer untouched
    EXPECT_EQ(v.Layers(1)->Bitmap()->GetPixels(0, 0), (TRGB{10, 10, 10}));
    EXPECT_TRUE(v.Proc().CanUndo()); // Undo keeps the step
}

TEST(IEViewUndo, StepOfARemovedLayerGoesIntoTheCurrentOne) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Solid(2, 2, 1));
    v.LayersAdd(Solid(5, 1, 7));
    v.Proc().SaveUndo("step");
    v.LayersRemove(1);
    ASSERT_EQ(v.LayersCurrent(), 0);
    v.Proc().Undo();
    ASSERT_EQ(v.IEBitmap()->Width(), 5);
    EXPECT_EQ(v.IEBitmap()->GetPixels(4, 0), (TRGB{7, 7, 7}));
}
