// Undo steps belong to the layer they were taken from (by GUID), wherever it has moved.
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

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

// While a TIESelectionBoxUndo lives, steps hold the selection's box; an operation that converts the
// layer first still saves all of it; the redo step mirrors the undo step it stands against.
TEST(IEViewUndo, SelectionBoxStepsHoldTheBoxAndUndoRedoRestoreExactly) {
    struct Case { const char* name; TIEPixelFormat f; bool boxStep; };
    for (const Case& c : {Case{"24-bit: the box", ie24RGB, true}, Case{"grey, converted: the layer", ie8g, false}}) {
        SCOPED_TRACE(c.name);
        TPictorView v;
        v.Layers(0)->SetBitmap(testimg::Noise(160, 120, c.f, 8));
        TIEBitmap* layer = v.IEBitmap();
        for (int x = 40; x < 60; ++x) layer->SetPixels(x, 50, TRGB{255, 255, 255});
        TIEBitmap before;
        before.Assign(*layer);
        v.SelectRect(30, 40, 69, 59); // 40 x 20
        TPictorProc& proc = v.Proc();
        proc.AutoUndo = true;
        {
            const TIESelectionBoxUndo scope(proc);
            proc.SetTransparentColors(TRGB{255, 255, 255}, TRGB{255, 255, 255}, 0);
        }
        ASSERT_EQ(proc.UndoCount(), 1);
        const int64_t layerBytes = int64_t(160) * 120 * TIEBitmap::BitCountOf(c.f) / 8;
        if (c.boxStep) {
            EXPECT_LE(proc.UndoStoreBytes(), 40 * 20 * 3);
        } else {
            EXPECT_GE(proc.UndoStoreBytes(), layerBytes);
        }
        ASSERT_EQ(layer->AlphaChannel()->Pixels_ie8(45, 50), 0);
        TIEBitmap after;
        after.Assign(*layer);
        proc.SaveRedo();
        proc.Undo();
        proc.ClearUndo();
        EXPECT_EQ(testimg::CompareBitmaps(*v.IEBitmap(), before), "");
        if (c.boxStep) {
            EXPECT_LE(proc.UndoStoreBytes(), 40 * 20 * 4);
        }
        proc.SaveUndoOfRedo();
        proc.Redo();
        proc.ClearRedo();
        EXPECT_EQ(testimg::CompareBitmaps(*v.IEBitmap(), after), "");
        // Outside the scope a step holds the whole layer again.
        proc.ClearAllUndo();
        proc.ClearAllRedo();
        proc.SaveUndo();
        EXPECT_GE(proc.UndoStoreBytes(), int64_t(160) * 120 * 3);
    }
}
