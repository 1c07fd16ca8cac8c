// The processing object's core: construction, attachments, Background, Update, Crop, undo and redo.
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorProcCore.h"
#include "platform/rtl/Graphics.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

std::unique_ptr<TIEBitmap> Grad(int w, int h, TIEPixelFormat f = ie24RGB) { return testimg::Gradient(w, h, f); }

using testimg::Clone;

void FillTBitmap(rtl::TBitmap& b) {
    // Only the Width * bpp pixel bytes of each row are set, to x*7 + y*13 modulo 256, so rows
    // differ; byte 3 of row 2 is 21 + 26 = 47.
    const int bpp = b.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width() * bpp; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
}

} // namespace

// Only an object built with an owner starts with AutoUndo on; both start with an undo limit of 1,
// format conversion on and background 0.
TEST(PictorProcCoreConstruction, UndoIsOnExactlyWhenOwned) {
    TPictorProcCore free;
    EXPECT_FALSE(free.AutoUndo);
    EXPECT_EQ(free.UndoLimit, 1);
    EXPECT_TRUE(free.AutoConvertFormat);
    EXPECT_EQ(free.Background(), 0);
    EXPECT_EQ(free.IEBitmap(), nullptr);

    rtl::TComponent owner;
    auto* owned = new TPictorProcCore(&owner); // the owner frees it
    EXPECT_TRUE(owned->AutoUndo);
    EXPECT_EQ(owned->UndoLimit, 1);
    EXPECT_TRUE(owned->AutoConvertFormat);
    EXPECT_EQ(owned->Background(), 0);
    EXPECT_EQ(owner.ComponentCount(), 1);
}

// The three kinds of attachment exclude each other: setting one clears whichever was set before,
// and IEBitmap answers from the one now attached, down to nullptr once a null view is attached.
TEST(PictorProcCoreAttach, AttachingOneKindReplacesTheOthers) {
    TPictorProcCore p;
    TPictorView view;
    TIEBitmap bmp(4, 4);
    rtl::TBitmap tb(3, 2);

    p.SetAttachedPictor(&view);
    EXPECT_EQ(p.IEBitmap(), view.IEBitmap());
    p.SetAttachedIEBitmap(&bmp);
    EXPECT_EQ(p.AttachedPictor(), nullptr);
    EXPECT_EQ(p.IEBitmap(), &bmp);
    p.SetAttachedBitmap(&tb);
    EXPECT_EQ(p.AttachedIEBitmap(), nullptr);
    ASSERT_NE(p.IEBitmap(), nullptr);
    EXPECT_EQ(p.IEBitmap()->Width(), 3);
    p.SetAttachedPictor(&view);
    EXPECT_EQ(p.AttachedBitmap(), nullptr);
    EXPECT_EQ(p.AttachedPictor(), &view);
    p.SetAttachedPictor(nullptr);
    EXPECT_EQ(p.IEBitmap(), nullptr);
}

// IEBitmap is looked up from the view's current layer on every call: the added layer becomes
// current, switching back to layer 0 is followed, and a layer added without a bitmap gives
// nullptr.
TEST(PictorProcCoreAttach, ViewBitmapIsResolvedAtUse) {
    TPictorProcCore p;
    TPictorView view;
    p.SetAttachedPictor(&view);
    view.LayersAdd(Grad(5, 5));
    EXPECT_EQ(p.IEBitmap(), view.Layers(1)->Bitmap());
    view.SetLayersCurrent(0);
    EXPECT_EQ(p.IEBitmap(), view.Layers(0)->Bitmap());
    view.LayersAdd(nullptr);
    EXPECT_EQ(p.IEBitmap(), nullptr);
}

// The wrapper works on the TBitmap's own memory: at 3 bytes a pixel in blue, green, red order,
// pixel (1, 2) is bytes 3 to 5 of row 2, so blue 30 lands in byte 3 and red 10 in byte 5.
TEST(PictorProcCoreAttach, TBitmapIsWrappedAfreshAtEachUse) {
    TPictorProcCore p;
    rtl::TBitmap tb(4, 3, rtl::TPixelFormat::pf24bit);
    p.SetAttachedBitmap(&tb);
    TIEBitmap* w = p.IEBitmap();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->PixelFormat(), ie24RGB);
    w->Pixels_ie24RGB(1, 2) = CreateRGB(10, 20, 30);
    EXPECT_EQ(tb.ScanLine(2)[3], 30); // b
    EXPECT_EQ(tb.ScanLine(2)[5], 10); // r

    tb.SetPixelFormat(rtl::TPixelFormat::pf32bit);
    tb.SetSize(7, 5);
    // The wrapper is taken again after the TBitmap changes format and size; the new one reports 7
    // x 5 in 32-bit over the same row memory.
    w = p.IEBitmap();
    EXPECT_EQ(w->Width(), 7);
    EXPECT_EQ(w->Height(), 5);
    EXPECT_EQ(w->PixelFormat(), ie32RGB);
    EXPECT_EQ(w->ScanLine(4), tb.ScanLine(4));
}

// Without a view the object keeps its own background; with a view attached, reading and setting
// both go to the view's Background.
TEST(PictorProcCoreBackground, RoutedToAnAttachedView) {
    TPictorProcCore p;
    p.SetBackground(rtl::clRed);
    EXPECT_EQ(p.Background(), rtl::clRed);

    TPictorView view;
    view.Background = rtl::clLime;
    p.SetAttachedPictor(&view);
    EXPECT_EQ(p.Background(), rtl::clLime);
    p.SetBackground(rtl::clBlue);
    EXPECT_EQ(view.Background, rtl::clBlue);

    // The object's own value is untouched while the view holds it.
    TIEBitmap bmp(1, 1);
    p.SetAttachedIEBitmap(&bmp);
    // Moving to a TIEBitmap brings back red, set before the view was attached, while the view
    // keeps blue.
    EXPECT_EQ(p.Background(), rtl::clRed);
    EXPECT_EQ(view.Background, rtl::clBlue);
}

// Update on a view marks it edited with ieurImageEdited and gives exactly one update and one
// image-change notification, which reaches OnImageChange too.
TEST(PictorProcCoreUpdate, WithAViewMarksTheImageEdited) {
    TPictorProcCore p;
    TPictorView view;
    int changes = 0;
    view.OnImageChange = [&](rtl::TObject*) { ++changes; };
    p.SetAttachedPictor(&view);
    p.Update();
    EXPECT_EQ(view.UpdateReason, ieurImageEdited);
    EXPECT_EQ(view.UpdateCount(), 1);
    EXPECT_EQ(view.ImageChangeCount(), 1);
    EXPECT_EQ(changes, 1);
}

// With a plain TIEBitmap attached, Update leaves pixels and alpha exactly as they were.
TEST(PictorProcCoreUpdate, WithATIEBitmapDoesNothingElse) {
    TPictorProcCore p;
    auto bmp = Grad(4, 4);
    testimg::AddRandomAlpha(*bmp, 3);
    const auto before = Clone(*bmp);
    p.SetAttachedIEBitmap(bmp.get());
    p.Update();
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
}

// With a TBitmap attached, Update removes the wrapper's alpha channel and sets the TBitmap's
// Modified flag; row 1's first 12 bytes are compared before and after.
TEST(PictorProcCoreUpdate, WithATBitmapDropsAlphaWithoutMergingAndMarksItModified) {
    TPictorProcCore p;
    rtl::TBitmap tb(4, 3);
    FillTBitmap(tb);
    p.SetAttachedBitmap(&tb);
    TIEBitmap* w = p.IEBitmap();
    testimg::AddRandomAlpha(*w, 5);
    std::vector<uint8_t> row(tb.ScanLine(1), tb.ScanLine(1) + 12);
    EXPECT_FALSE(tb.Modified);
    p.Update();
    EXPECT_TRUE(tb.Modified);
    EXPECT_FALSE(p.IEBitmap()->HasAlphaChannel());
    // The colours are not blended with the dropped alpha.
    EXPECT_EQ(std::vector<uint8_t>(tb.ScanLine(1), tb.ScanLine(1) + 12), row);
}

// Corners are inclusive and clipped to the 10 x 6 image: (2,1)-(5,3) keeps 5-2+1 = 4 by 3-1+1 = 3
// pixels, and (7,4)-(50,50) clips to columns 7..9 and rows 4..5, giving 3 x 2. An inverted or
// outside rectangle, or one that covers the whole image after clipping, records neither an undo
// step nor an update.
TEST(PictorProcCoreCrop, InclusiveClippedAndOnlyWhenItChangesSomething) {
    struct Case { int x1, y1, x2, y2; bool crops; int bx, by, bw, bh; };
    const Case cases[] = {
        {2, 1, 5, 3, true, 2, 1, 4, 3},     // inclusive corners
        {-3, -3, 1, 1, true, 0, 0, 2, 2},   // clipped at the top left
        {7, 4, 50, 50, true, 7, 4, 3, 2},   // clipped at the bottom right
        {0, 0, 9, 5, false, 0, 0, 10, 6},   // the whole image
        {-1, -1, 20, 20, false, 0, 0, 10, 6}, // the whole image after clipping
        {5, 3, 2, 4, false, 0, 0, 10, 6},   // inverted
        {20, 20, 30, 30, false, 0, 0, 10, 6}, // outside
        {4, 4, 4, 4, true, 4, 4, 1, 1},     // one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        TPictorView view;
        view.Layers(0)->SetBitmap(Grad(10, 6));
        const auto original = Clone(*view.IEBitmap());
        rtl::TComponent owner;
        TPictorProcCore p(&owner); // owned: undo on; goes before its owner
        p.SetAttachedPictor(&view);
        p.Crop(c.x1, c.y1, c.x2, c.y2);
        const TIEBitmap& out = *view.IEBitmap();
        ASSERT_EQ(out.Width(), c.bw);
        ASSERT_EQ(out.Height(), c.bh);
        const TIEBitmap expected(*original, c.bx, c.by, c.bw, c.bh);
        EXPECT_EQ(CompareBitmaps(out, expected), "");
        EXPECT_EQ(p.UndoCount(), c.crops ? 1 : 0);
        EXPECT_EQ(view.UpdateCount(), c.crops ? 1 : 0);
        // A real crop is saved under the caption Crop, and undoing it brings back the original
        // size and pixels.
        if (c.crops) {
            EXPECT_EQ(p.UndoCaptions(0), "Crop");
            p.Undo();
            EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *original), "");
        }
    }
}

// The paletted image keeps its palette, and its alpha is cropped by the same rectangle,
// (1,2)-(6,4) giving 6 x 3; without an owner no undo step is made.
TEST(PictorProcCoreCrop, KeepsAlphaAndPaletteAndRecordsNoUndoWhenOff) {
    auto bmp = Grad(9, 7);
    bmp->ConvertTo(ie8p);
    testimg::AddRandomAlpha(*bmp, 11);
    const auto original = Clone(*bmp);
    TPictorProcCore p; // no owner: no undo
    p.SetAttachedIEBitmap(bmp.get());
    p.Crop(1, 2, 6, 4);
    EXPECT_EQ(p.UndoCount(), 0);
    TIEBitmap expected(*original, 1, 2, 6, 3);
    expected.ReplaceAlphaChannel(std::make_unique<TIEBitmap>(*original->AlphaChannel(), 1, 2, 6, 3));
    EXPECT_EQ(CompareBitmaps(*bmp, expected), "");
    EXPECT_EQ(bmp->Palette(), original->Palette());
}

// The only transparent pixel, (0,0), lies outside the crop (1,1)-(5,5), so the cropped alpha's
// Full flag must come out true rather than copied as false.
TEST(PictorProcCoreCrop, CroppedAlphaKnowsWhetherItIsOpaque) {
    auto bmp = Grad(6, 6);
    TIEBitmap* a = bmp->AlphaChannel();
    a->Pixels_ie8(0, 0) = 0; // the only transparent pixel
    a->Full = false;
    TPictorProcCore p;
    p.SetAttachedIEBitmap(bmp.get());
    p.Crop(1, 1, 5, 5);
    ASSERT_TRUE(bmp->HasAlphaChannel());
    EXPECT_TRUE(bmp->AlphaChannel()->Full);
}

// Cropping an attached TBitmap resizes the TBitmap itself, (2,1)-(4,3) to 3 x 3, and marks it
// modified; undo sets it back to 8 x 5 with its old pixels.
TEST(PictorProcCoreCrop, ResizesAnAttachedTBitmapAndUndoGivesItBack) {
    rtl::TBitmap tb(8, 5, rtl::TPixelFormat::pf32bit);
    FillTBitmap(tb);
    rtl::TComponent owner;
    TPictorProcCore p(&owner);
    p.SetAttachedBitmap(&tb);
    const auto original = Clone(*p.IEBitmap());
    p.Crop(2, 1, 4, 3);
    EXPECT_EQ(tb.Width(), 3);
    EXPECT_EQ(tb.Height(), 3);
    EXPECT_TRUE(tb.Modified);
    EXPECT_EQ(CompareBitmaps(*p.IEBitmap(), TIEBitmap(*original, 2, 1, 3, 3), false), "");
    p.Undo();
    EXPECT_EQ(tb.Width(), 8);
    EXPECT_EQ(tb.Height(), 5);
    EXPECT_EQ(CompareBitmaps(*p.IEBitmap(), *original, false), "");
}

// With nothing attached Crop does nothing, even with AutoUndo switched on by hand.
TEST(PictorProcCoreCrop, NothingWithoutABitmap) {
    TPictorProcCore p;
    p.AutoUndo = true;
    p.Crop(0, 0, 1, 1);
    EXPECT_EQ(p.UndoCount(), 0);
}

// ---- Undo store ----

TEST(PictorProcCoreUndo, SaveUndoNeedsABitmapAndHonoursTheLimit) {
    TPictorProcCore p;
    p.SaveUndo("none");
    EXPECT_EQ(p.UndoCount(), 0);

    auto bmp = Grad(4, 4);
    p.SetAttachedIEBitmap(bmp.get());
    p.SaveUndo("a");
    p.SaveUndo("b"); // limit 1: only the newest stays
    EXPECT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.UndoCaptions(0), "b");
    EXPECT_TRUE(p.CanUndo());

    // With a limit of 3, saving c to f drops the oldest, so d, e and f remain, index 0 being the
    // newest.
    p.UndoLimit = 3;
    for (const char* c : {"c", "d", "e", "f"}) p.SaveUndo(c);
    ASSERT_EQ(p.UndoCount(), 3);
    EXPECT_EQ(p.UndoCaptions(0), "f");
    EXPECT_EQ(p.UndoCaptions(1), "e");
    EXPECT_EQ(p.UndoCaptions(2), "d");
}

// Redo steps are also listed newest first; SaveUndo's third argument decides whether the redo list
// is emptied, false keeping both steps and true clearing them.
TEST(PictorProcCoreUndo, ClearRedoFlagOfSaveUndo) {
    auto bmp = Grad(4, 4);
    TPictorProcCore p;
    p.UndoLimit = 5;
    p.SetAttachedIEBitmap(bmp.get());
    p.SaveRedo("r1");
    p.SaveRedo("r2");
    EXPECT_EQ(p.RedoCount(), 2);
    EXPECT_EQ(p.RedoCaptions(0), "r2");
    p.SaveUndo("keep", ieuImage, false);
    EXPECT_EQ(p.RedoCount(), 2);
    p.SaveUndo("clear", ieuImage, true);
    EXPECT_EQ(p.RedoCount(), 0);
    EXPECT_FALSE(p.CanRedo());
}

// Undo brings back format and alpha as well as pixels: the image, filled white, given alpha and
// turned to ie8g, returns to the saved original; the step stays listed, no redo step is made, and
// the view is updated once.
TEST(PictorProcCoreUndo, UndoRestoresTheNewestStepKeepsItAndMakesNoRedo) {
    TPictorView view;
    view.Layers(0)->SetBitmap(Grad(6, 5));
    TPictorProcCore p;
    p.SetAttachedPictor(&view);
    const auto original = Clone(*view.IEBitmap());
    p.SaveUndo("step", ieuImage, true, 68);
    view.IEBitmap()->Fill(rtl::clWhite);
    testimg::AddRandomAlpha(*view.IEBitmap(), 2);
    view.IEBitmap()->ConvertTo(ie8g);

    p.Undo();
    EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *original), "");
    EXPECT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.RedoCount(), 0);
    EXPECT_EQ(view.UpdateCount(), 1);
    EXPECT_EQ(view.ImageChangeCount(), 1);

    // Undoing again restores the same step.
    view.IEBitmap()->Fill(0);
    p.Undo();
    EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *original), "");
}

// Redo restores the newest redo step in the same way: the step stays and no undo step is made.
TEST(PictorProcCoreUndo, RedoRestoresTheNewestRedoStep) {
    auto bmp = Grad(6, 5);
    TPictorProcCore p;
    p.SetAttachedIEBitmap(bmp.get());
    bmp->Fill(rtl::clRed);
    const auto red = Clone(*bmp);
    p.SaveRedo("redo red");
    bmp->Fill(rtl::clBlue);
    p.Redo();
    EXPECT_EQ(CompareBitmaps(*bmp, *red), "");
    EXPECT_EQ(p.RedoCount(), 1);
    EXPECT_EQ(p.UndoCount(), 0);
}

// With both lists empty, Undo and Redo give the view no update.
TEST(PictorProcCoreUndo, NothingToUndoOrRedoChangesNothing) {
    TPictorView view;
    view.Layers(0)->SetBitmap(Grad(3, 3));
    TPictorProcCore p;
    p.SetAttachedPictor(&view);
    p.Undo();
    p.Redo();
    EXPECT_EQ(view.UpdateCount(), 0);
}

// ClearUndo and ClearRedo remove only the newest step of their own list; ClearAllUndo and
// ClearAllRedo empty each list.
TEST(PictorProcCoreUndo, ClearUndoAndClearRedoDropTheNewestStep) {
    auto bmp = Grad(3, 3);
    TPictorProcCore p;
    p.UndoLimit = 10;
    p.SetAttachedIEBitmap(bmp.get());
    p.SaveUndo("u1");
    p.SaveUndo("u2");
    p.SaveRedo("r1");
    p.SaveRedo("r2");
    p.ClearUndo();
    ASSERT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.UndoCaptions(0), "u1");
    EXPECT_EQ(p.RedoCount(), 2);
    p.ClearRedo();
    ASSERT_EQ(p.RedoCount(), 1);
    EXPECT_EQ(p.RedoCaptions(0), "r1");
    p.ClearUndo();
    p.ClearUndo(); // nothing left: no harm
    EXPECT_EQ(p.UndoCount(), 0);
    p.SaveUndo("u3");
    p.SaveRedo("r3");
    p.ClearAllUndo();
    p.ClearAllRedo();
    EXPECT_EQ(p.UndoCount(), 0);
    EXPECT_EQ(p.RedoCount(), 0);
}
