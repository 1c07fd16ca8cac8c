// The operation frame: a probe worker run through the frame variants records what it was handed
// and writes pixels and alpha, so each step of the frame can be seen from outside.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/pictor/IEView.h"
#include "platform/rtl/Graphics.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// Subclass only to reach the protected list of frame copies, so a test can check that every copy
// made for a selection has been released by the time the frame returns, including when the worker
// throws.
class ProbeProc : public TPictorProc {
public:
    using TPictorProc::TPictorProc;
    size_t Copies() const { return fFrameCopies.size(); }
};

// What the worker was handed.
struct Seen {
    // Number of worker calls; stays 0 when a frame refuses the format, finds no bitmap or throws
    // before the worker.
    int calls = 0;
    // Compared with the view's image to tell in-place work (same address) from work on a copy
    // (different address); it is only compared, never read through, because a copy is released
    // before the checks run.
    const TIEBitmap* bitmap = nullptr;
    int width = 0, height = 0;
    // ienull until the first Record, so an unset format cannot pass for a real one.
    TIEPixelFormat format = ienull;
    TIERect rect;
    bool hadAlpha = false;
    const TIEMask* mask = nullptr;
    // Held by value because the bitmap it comes from may be a copy released at the end of the
    // frame.
    std::array<TRGB, 256> palette{};

    // Called at worker entry before the worker writes, so every field shows what the frame handed
    // over, not what the worker left.
    void Record(const TIEBitmap& b, const TIERect& r) {
        ++calls;
        bitmap = &b;
        width = b.Width();
        height = b.Height();
        format = b.PixelFormat();
        rect = r;
        hadAlpha = b.HasAlphaChannel();
        palette = b.Palette();
    }
};

using testimg::Clone;

// Rectangles are half-open, as the frame hands them out: a rect of 0..10 by 0..4 whitens columns
// 0..9 and rows 0..3.
void PaintWhite(TIEBitmap& b, const TIERect& r) {
    for (int y = r.y1; y < r.y2; ++y)
        for (int x = r.x1; x < r.x2; ++x) b.SetPixels(x, y, CreateRGB(255, 255, 255));
}

// The Full flag is set as given rather than derived from the value, so an alpha can be left with a
// flag that does not match its pixels (the StaleFullFlagOfTheCopy case).
void SetAlpha(TIEBitmap& b, uint8_t value, bool full) {
    TIEBitmap* a = b.AlphaChannel();
    a->Fill(value);
    a->Full = full;
}

// A view with one gradient layer and a processing object with undo attached to it, recording
// progress, finish notifications and their order.
class FrameTest : public testing::Test {
protected:
    // Every FrameTest starts from a 100 x 100 gradient; tests that need another size or format
    // call Init again.
    void SetUp() override { Init(testimg::Gradient(100, 100)); }
    // Init can run several times per test: it reattaches the view, rebinds the handlers and
    // retakes the snapshot, but it clears neither the log, nor seen, nor the undo list, so loops
    // that call it clear those themselves.
    void Init(std::unique_ptr<TIEBitmap> image) {
        view.Layers(0)->SetBitmap(std::move(image));
        // With AutoUndo on, the frames that edit record an undo step;
        // WithoutAutoUndoNoFrameRecordsAStep turns it off.
        proc.AutoUndo = true;
        proc.SetAttachedPictor(&view);
        // Progress values and the finish marker -1 share one vector, so both their values and
        // their order can be checked.
        proc.OnProgress = [this](TObject* s, int per) {
            EXPECT_EQ(s, &proc);
            log.push_back(per);
        };
        proc.OnFinishWork = [this](TObject* s) {
            EXPECT_EQ(s, &proc);
            log.push_back(-1); // finish
        };
        // Snapshot taken after the view owns the image, so later comparisons show whether a
        // refused, failed or undone frame left the pixels as they were.
        original = Clone(*view.IEBitmap());
    }
    TIEBitmap& Image() { return *view.IEBitmap(); }
    template <typename W>
    void Run(TIEOp op, W&& write) {
        // The lambda records before calling the test's writer, so seen always reflects the state
        // at entry whatever write does.
        IERunProcessing(proc, op, [&](TIEBitmap& b, TIERect r) {
            seen.Record(b, r);
            write(b, r);
        });
    }
    void RunPaint(TIEOp op) { Run(op, PaintWhite); }

    TPictorView view;
    ProbeProc proc;
    Seen seen;
    std::vector<int> log;
    std::unique_ptr<TIEBitmap> original;
};

// What a completed editing frame leaves in the log: DoFinishWork reports 100, then the finish
// event adds -1.
const std::vector<int> kFinished = {100, -1};

} // namespace

// ---- processing frame ----

TEST_F(FrameTest, RectangularSelectionHandsOutACopyOfItsBox) {
    // SelectRect takes inclusive corners, so 5..14 by 7..10 is 10 x 4; the worker sees a copy
    // whose rect starts at 0,0 and ends at 10,4.
    view.SelectRect(5, 7, 14, 10); // 10 x 4 at (5, 7)
    RunPaint(opNegative);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_NE(seen.bitmap, &Image());
    EXPECT_EQ(seen.width, 10);
    EXPECT_EQ(seen.height, 4);
    EXPECT_EQ(seen.rect.x1, 0);
    EXPECT_EQ(seen.rect.y1, 0);
    EXPECT_EQ(seen.rect.x2, 10);
    EXPECT_EQ(seen.rect.y2, 4);
    // Every pixel is checked: the inclusive box must be white and the rest must match the
    // snapshot, which shows the copy went back at offset (5, 7).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool in = x >= 5 && x <= 14 && y >= 7 && y <= 10;
            ASSERT_EQ(Image().GetPixels(x, y), in ? CreateRGB(255, 255, 255) : original->GetPixels(x, y))
                << x << "," << y;
        }
    // Zero copies left after the frame: the copy of the box was released once written back.
    EXPECT_EQ(proc.Copies(), 0u);
    EXPECT_EQ(log, kFinished);
    // One edited frame gives exactly one update and one image change, with the edit reason.
    EXPECT_EQ(view.UpdateCount(), 1);
    EXPECT_EQ(view.ImageChangeCount(), 1);
    EXPECT_EQ(view.UpdateReason, ieurImageEdited);
}

TEST_F(FrameTest, OnlyMaskedPixelsOfTheBoxChange) {
    // Two corners of the triangle's bounding box lie outside it, so the box contains both selected
    // and unselected pixels.
    view.SelectPolygon({{10, 10}, {40, 10}, {10, 30}}); // a triangle: half its box is unselected
    TIEMask* mask = view.SelectionMask();
    // The mask's box bounds are inclusive, hence the +1 below when they are compared with the
    // copy's size.
    const int bx1 = mask->fX1, by1 = mask->fY1, bx2 = mask->fX2, by2 = mask->fY2;
    RunPaint(opNegative);
    EXPECT_EQ(seen.width, bx2 - bx1 + 1);
    EXPECT_EQ(seen.height, by2 - by1 + 1);
    int changed = 0, kept = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // The expected value follows the mask pixel, not the box, so unselected pixels inside
            // the box must keep their values.
            const bool in = view.SelectionMask()->GetPixel(x, y) != 0;
            ASSERT_EQ(Image().GetPixels(x, y), in ? CreateRGB(255, 255, 255) : original->GetPixels(x, y))
                << x << "," << y;
            // Counting only inside the box; both counts above zero prove the box held pixels of
            // each kind, so the check above really exercised the mask.
            if (x >= bx1 && x <= bx2 && y >= by1 && y <= by2) (in ? changed : kept)++;
        }
    EXPECT_GT(changed, 0);
    EXPECT_GT(kept, 0);
}

// Three ways of having no usable selection, each expected to hand the worker the image itself with
// its full rectangle.
TEST_F(FrameTest, WholeImageWithoutSelectionOrWithAnEmptyOne) {
    struct Case { const char* name; int how; };
    for (const Case c : {Case{"no selection", 0}, Case{"active but empty", 1}, Case{"deselected", 2}}) {
        SCOPED_TRACE(c.name);
        // seen is reset per case, but the image is not, so it is already white after the first
        // case; whitening it again still satisfies the check.
        seen = Seen{};
        // A box entirely outside the 100 x 100 image: Selected() is true yet nothing of the image
        // is selected.
        if (c.how == 1) view.SelectRect(200, 200, 300, 300);
        // Selecting and then deselecting must behave as though nothing had ever been selected.
        if (c.how == 2) { view.SelectRect(1, 1, 2, 2); view.Deselect(); }
        if (c.how == 1) {
            ASSERT_TRUE(view.Selected());
        }
        RunPaint(opNegative);
        // In-place work: the same bitmap and the rectangle 0,0 to 100,100.
        EXPECT_EQ(seen.bitmap, &Image());
        EXPECT_EQ(seen.rect.x1, 0);
        EXPECT_EQ(seen.rect.y1, 0);
        EXPECT_EQ(seen.rect.x2, 100);
        EXPECT_EQ(seen.rect.y2, 100);
        EXPECT_EQ(Image().GetPixels(99, 99), CreateRGB(255, 255, 255));
    }
}

// With a bare bitmap and no view there is no selection, so the whole 7 x 3 bitmap is processed;
// the undo step and the finish log still appear.
TEST_F(FrameTest, AttachedBitmapWithoutViewIsProcessedWhole) {
    auto bmp = testimg::Gradient(7, 3);
    proc.SetAttachedIEBitmap(bmp.get());
    RunPaint(opNegative);
    EXPECT_EQ(seen.bitmap, bmp.get());
    EXPECT_EQ(seen.rect.x2, 7);
    EXPECT_EQ(seen.rect.y2, 3);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(log, kFinished);
}

// An 8-bit grey image meets an operation that takes only 24-bit RGB: the worker sees the converted
// format and the image stays converted.
TEST_F(FrameTest, ConvertsBeforeTheWorkerAndUndoRestoresTheOriginalFormat) {
    Init(testimg::Gradient(12, 9, ie8g));
    RunPaint(opConvertToGray); // {ie24RGB}
    EXPECT_EQ(seen.format, ie24RGB);
    EXPECT_EQ(Image().PixelFormat(), ie24RGB);
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions(0), "Convert to Gray");
    // Undo restores the 8-bit grey original, so this frame records its undo step before
    // converting.
    proc.Undo();
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// With AutoConvertFormat off the frame stops at the format check, yet the undo step taken earlier
// stays, while the worker, progress, update and copies never happen.
TEST_F(FrameTest, RefusedFormatKeepsItsUndoStepAndSendsNothing) {
    Init(testimg::Gradient(12, 9, ie8g));
    proc.AutoConvertFormat = false;
    RunPaint(opConvertToGray);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(view.UpdateCount(), 0);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.Copies(), 0u);
}

// The negative's format set accepts CMYK, so neither the worker nor the image sees a conversion.
TEST_F(FrameTest, AnyFormatSetConvertsNothing) {
    Init(testimg::Gradient(6, 6, ieCMYK));
    RunPaint(opNegative);
    EXPECT_EQ(seen.format, ieCMYK);
    EXPECT_EQ(Image().PixelFormat(), ieCMYK);
}

// One call of each of the five frame variants; none may record an undo step while AutoUndo is off.
TEST_F(FrameTest, WithoutAutoUndoNoFrameRecordsAStep) {
    proc.AutoUndo = false;
    view.SelectRect(1, 1, 5, 5);
    RunPaint(opNegative);
    IERunWholeImage(proc, opAddSoftShadow, [](TIEBitmap&, TIERect) {});
    IERunAnalysis(proc, opCalcStdDev, [](TIEBitmap&, TIERect, TIEMask*) {});
    IERunSelectionNoCopy(proc, opGetHistogram1, [](TIEBitmap&, TIERect, TIEMask*) {});
    IERunFormatCheckOnly(proc, opFTCreateImage, TIEFrameEnd::UpdateAndFinish, [](TIEBitmap&) {});
    EXPECT_EQ(proc.UndoCount(), 0);
}

// The undo step is named after the operation, and undoing it brings back every pixel of the
// snapshot.
TEST_F(FrameTest, UndoStepCarriesCaptionAndUndoesTheWork) {
    view.SelectRect(3, 3, 20, 20);
    RunPaint(opNegative);
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions(0), "Negative");
    proc.Undo();
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// Adding a layer with no bitmap makes the active layer empty; the frame throws before the worker,
// the undo step and any progress.
TEST_F(FrameTest, NoBitmapRaisesBeforeAnyStep) {
    view.LayersAdd(nullptr);
    try {
        RunPaint(opNegative);
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(log.empty());

    // A processing object with nothing attached: the bitmap check throws, MakeConsistentBitmap
    // throws only when its second argument is true and otherwise returns false, and the analysis
    // frame throws.
    ProbeProc bare;
    EXPECT_THROW(bare.CheckHaveValidBitmap(), EIEException);
    EXPECT_THROW(bare.MakeConsistentBitmap(0, true), EIEException);
    EXPECT_FALSE(bare.MakeConsistentBitmap(0, false));
    EXPECT_THROW(IERunAnalysis(bare, opCalcStdDev, [](TIEBitmap&, TIERect, TIEMask*) {}), EIEException);
}

// The selection covers rows 0..9, so the worker's rect runs y1 = 0 to y2 = 10 and the progress
// object is given rows 0 to 9.
TEST_F(FrameTest, RowsProgressPassesOneHundredThenFinishReportsIt) {
    view.SelectRect(0, 0, 3, 9); // 10 rows
    IERunProcessing(proc, opNegative, [&](TIEBitmap&, TIERect r) {
        TIERowsProgress progress(proc.OnProgress, &proc, r.y1, r.y2 - 1);
        for (int j = r.y1; j < r.y2; ++j) progress.Row(j);
    });
    // Ten row reports, then 100 from DoFinishWork, then the -1 finish marker: 12 entries.
    ASSERT_EQ(log.size(), 12u);
    // Row 0 reports trunc(100 / 9.5 * 1) = trunc(10.53) = 10; row 9 reports trunc(105.26) = 105.
    EXPECT_EQ(log[0], 10);    // trunc(100 / 9.5)
    EXPECT_EQ(log[9], 105);   // trunc(100 / 9.5 * 10), not clamped
    EXPECT_EQ(log[10], 100);  // DoFinishWork
    EXPECT_EQ(log[11], -1);   // then the finish event
}

// The worker whitens its copy, then throws; the exception reaches the caller.
TEST_F(FrameTest, WorkerThatRaisesFreesTheCopyAndSkipsTheEnd) {
    view.SelectRect(5, 5, 30, 30);
    EXPECT_THROW(Run(opNegative,
                     [](TIEBitmap& b, TIERect r) {
                         PaintWhite(b, r);
                         throw std::runtime_error("worker failed");
                     }),
                 std::runtime_error);
    // The copy is still released, the image is untouched because the copy never went back, the
    // undo step taken before the worker stays, and there is no update and no progress.
    EXPECT_EQ(proc.Copies(), 0u);
    EXPECT_EQ(CompareBitmaps(Image(), *original), ""); // the copy never went back
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(view.UpdateCount(), 0);
    EXPECT_TRUE(log.empty());

    // Without a selection there is no copy, and the image itself is never freed.
    view.Deselect();
    // Here the worker gets the image itself; after the throw the view must still hold its
    // 100-pixel-wide bitmap.
    EXPECT_THROW(Run(opNegative, [](TIEBitmap&, TIERect) { throw std::runtime_error("again"); }),
                 std::runtime_error);
    EXPECT_EQ(view.IEBitmap()->Width(), 100);
}

// Begin and End called directly with ExtractROI false: the view's image and mask are handed out
// and the selection box is reported with exclusive ends.
TEST_F(FrameTest, WithoutExtractROIWorksInPlaceOnTheSelectionBox) {
    view.SelectRect(4, 6, 9, 8);
    int x1, y1, x2, y2;
    TIEBitmap* bmp = nullptr;
    TIEMask* mask = nullptr;
    ASSERT_TRUE(proc.BeginImageProcessing(0, x1, y1, x2, y2, "op", bmp, mask, 7, false));
    EXPECT_EQ(bmp, &Image());
    EXPECT_EQ(mask, view.SelectionMask());
    // SelectRect(4, 6, 9, 8) comes back as 4,6 to 10,9, one past each inclusive corner.
    EXPECT_EQ(x1, 4);
    EXPECT_EQ(y1, 6);
    EXPECT_EQ(x2, 10);
    EXPECT_EQ(y2, 9);
    // End with the image itself must not free it, and still sends one update.
    proc.EndImageProcessing(bmp, mask);
    EXPECT_EQ(view.IEBitmap()->Width(), 100); // the image is not freed
    EXPECT_EQ(view.UpdateCount(), 1);
}

// An 8-bit palette image: the copy keeps the ie8p format and carries the image's palette, and
// writing back an untouched copy changes nothing.
TEST_F(FrameTest, PaletteImagesHandTheirPaletteToTheCopy) {
    Init(testimg::Noise(20, 20, ie8p, 9));
    view.SelectRect(2, 2, 9, 9);
    Run(opColorize, [](TIEBitmap&, TIERect) {});
    EXPECT_EQ(seen.format, ie8p);
    EXPECT_EQ(seen.palette, original->Palette());
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// A plain 6 x 4 rtl bitmap is wrapped as 24-bit RGB; the worker whitens it and gives its copy a
// transparent alpha.
TEST_F(FrameTest, AnAttachedTBitmapIsWrappedAndMarkedModified) {
    rtl::TBitmap tb(6, 4);
    proc.SetAttachedBitmap(&tb);
    Run(opNegative, [](TIEBitmap& b, TIERect r) {
        PaintWhite(b, r);
        SetAlpha(b, 0, false);
    });
    EXPECT_EQ(seen.format, ie24RGB);
    // Byte 17 of row 3 is the red byte of the last pixel (6 pixels x 3 bytes - 1), so the
    // whitening reached the wrapped bitmap's own memory.
    EXPECT_EQ(tb.ScanLine(3)[17], 255);
    EXPECT_TRUE(tb.Modified);
    EXPECT_FALSE(proc.IEBitmap()->HasAlphaChannel()); // dropped by Update, not merged
    EXPECT_EQ(log, kFinished);
}

// ---- fallback to the highest allowed format, and undo of the conversion ----

TEST_F(FrameTest, ConversionRoutingsAndTheirUndo) {
    // Source format, the operation's allowed set and the format the frame is expected to convert
    // to.
    struct Case { TIEPixelFormat from; TIEPixelFormatSet allowed; TIEPixelFormat to; };
    const Case cases[] = {
        // First allowed entry of the preference list.
        {ie1g, PFSet({ie24RGB, ieCMYK}), ie24RGB},
        {ie16g, PFSet({ie24RGB, ie48RGB}), ie48RGB},
        {ie32RGB, PFSet({ie8g, ieCMYK}), ieCMYK},
        {ie24RGB, PFSet({ie8g, ie8p}), ie8p},
        // No allowed entry in the list: the highest allowed format.
        {ie24RGB, PFSet({ie1g}), ie1g},
        {ie8p, PFSet({ie1g, ie8g}), ie8g},
        {ieCMYK, PFSet({ie1g, ie16g}), ie16g},
        {ie32f, PFSet({ie1g, ie8p}), ie8p},
        {ieCIELab, PFSet({ie1g, ie8p}), ie8p},
        {ie8g, PFSet({ie1g, ie8p}), ie8p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << PixelFormatName(c.from) << " -> " << PixelFormatName(c.to));
        // Random pixels before converting, so that each conversion and its undo can be compared
        // byte for byte.
        auto image = testimg::Gradient(9, 5, ie24RGB);
        testimg::FillRandom(*image, 3);
        image->ConvertTo(c.from);
        Init(std::move(image));
        // Init keeps the undo list, so it is cleared here; each Undo then reverts only this
        // iteration's conversion step.
        proc.ClearAllUndo();
        int x1, y1, x2, y2;
        TIEBitmap* bmp = nullptr;
        TIEMask* mask = nullptr;
        ASSERT_TRUE(proc.BeginImageProcessing(c.allowed, x1, y1, x2, y2, "conv", bmp, mask, 1));
        EXPECT_EQ(bmp->PixelFormat(), c.to);
        proc.EndImageProcessing(bmp, mask);
        EXPECT_EQ(Image().PixelFormat(), c.to);
        proc.Undo();
        // The snapshot was taken by Init after the conversion to c.from, so undo must return
        // exactly that format and those bytes.
        EXPECT_EQ(CompareBitmaps(Image(), *original), "");
    }
}

// ---- the view's legacy display ----

TEST_F(FrameTest, ConversionsToFullPackFormatsTurnLegacyDisplayOff) {
    // Every format from ie1g up; the source is 24-bit RGB except when that is the target, where
    // 8-bit grey is used so that a conversion always happens.
    for (int f = ie1g; f < IEPixelFormatCount; ++f) {
        const auto target = static_cast<TIEPixelFormat>(f);
        SCOPED_TRACE(PixelFormatName(target));
        Init(testimg::Gradient(4, 4, target == ie24RGB ? ie8g : ie24RGB));
        view.LegacyBitmap = true;
        ASSERT_TRUE(proc.MakeConsistentBitmap(PFSet({target}), true));
        ASSERT_EQ(Image().PixelFormat(), target);
        // After converting to the target, the legacy display must be the negation of the target's
        // membership in the set 980.
        EXPECT_EQ(view.LegacyBitmap, !PFSetHas(980, target));
    }
}

// A handler already on OnBeforeConvert must still be called during the check, and it must be the
// only one installed once the check ends.
TEST_F(FrameTest, LegacyHookLastsOnlyForTheCheckAndChainsAnEarlierOne) {
    std::vector<TIEPixelFormat> earlier;
    Image().OnBeforeConvert = [&](TIEPixelFormat f) { earlier.push_back(f); };
    // The conversion to 48-bit RGB turns the legacy display off and passes ie48RGB to the earlier
    // handler.
    ASSERT_TRUE(proc.MakeConsistentBitmap(PFSet({ie48RGB}), true));
    EXPECT_FALSE(view.LegacyBitmap);
    EXPECT_EQ(earlier, std::vector<TIEPixelFormat>{ie48RGB});

    // No conversion: nothing reported, and the earlier hook is back in place.
    view.LegacyBitmap = true;
    // The image is already 48-bit RGB, so nothing converts: the legacy flag stays on and the
    // earlier handler hears nothing.
    ASSERT_TRUE(proc.MakeConsistentBitmap(PFSet({ie48RGB}), true));
    EXPECT_TRUE(view.LegacyBitmap);
    // Calling the hook directly afterwards leaves the legacy flag unchanged, showing the frame's
    // own handler is gone and only the earlier one runs.
    Image().OnBeforeConvert(ie16g);
    EXPECT_TRUE(view.LegacyBitmap);
    EXPECT_EQ(earlier.size(), 2u);
}

TEST(FrameLegacy, CheckLegacyBitmapNeedsAViewWithLegacyOn) {
    TPictorProc p;
    // Without an attached view the call has no flag to change.
    p.CheckLegacyBitmap(ie16g); // no view: nothing to do
    TPictorView v;
    p.SetAttachedPictor(&v);
    // These four formats leave the view's flag as true; CIELab turns it off.
    for (TIEPixelFormat f : {ie1g, ie8g, ie24RGB, ie32RGB}) p.CheckLegacyBitmap(f);
    EXPECT_TRUE(v.LegacyBitmap);
    p.CheckLegacyBitmap(ieCIELab);
    EXPECT_FALSE(v.LegacyBitmap);
}

// ---- alpha write-back ----

struct AlphaCase {
    const char* name;
    int imageAlpha;      // -1: none; else every pixel
    int workerAlpha;     // -1: untouched; else the copy's alpha becomes this
    bool workerFullFlag; // the Full flag the worker leaves
    int expectInside;    // -1: no alpha channel expected at all
    int expectOutside;
    bool expectFull;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

class FrameAlpha : public FrameTest, public testing::WithParamInterface<AlphaCase> {};

// A 10 x 10 image with an optional uniform alpha; Full is set only for 255. The selection 2..5 by
// 3..6 is inclusive, and the worker may rewrite its copy's alpha.
TEST_P(FrameAlpha, WriteBackThroughTheMask) {
    const AlphaCase& c = GetParam();
    auto image = testimg::Gradient(10, 10);
    if (c.imageAlpha >= 0) SetAlpha(*image, static_cast<uint8_t>(c.imageAlpha), c.imageAlpha == 255);
    Init(std::move(image));
    view.SelectRect(2, 3, 5, 6);
    Run(opSetTransparentColors1, [&](TIEBitmap& b, TIERect) {
        if (c.workerAlpha >= 0) SetAlpha(b, static_cast<uint8_t>(c.workerAlpha), c.workerFullFlag);
    });
    // A case expecting -1 requires that no alpha channel has appeared on the image.
    if (c.expectInside < 0) {
        EXPECT_FALSE(Image().HasAlphaChannel());
        return;
    }
    ASSERT_TRUE(Image().HasAlphaChannel());
    TIEBitmap* a = Image().AlphaChannel();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool in = x >= 2 && x <= 5 && y >= 3 && y <= 6;
            ASSERT_EQ(a->Pixels_ie8(x, y), in ? c.expectInside : c.expectOutside) << x << "," << y;
        }
    // Full is checked separately from the values, since the cases show it does not follow the
    // copy's flag.
    EXPECT_EQ(a->Full, c.expectFull);
}

// The expectations show that the copy's Full flag alone does not decide write-back: an opaque copy
// of a transparent image and a copy left with Full set both get their values written back, while
// pixels outside the selection keep the image's value, or 255 where the image had no alpha.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAlpha,
    testing::Values(
        AlphaCase{"OpaqueImageUntouchedAlpha", -1, -1, true, -1, -1, false},
        AlphaCase{"FullAlphaStaysFull", 255, -1, true, 255, 255, true},
        AlphaCase{"ChangedAlphaGoesBackAndClearsFull", 255, 0, false, 0, 255, false},
        AlphaCase{"ChangedAlphaOnAnImageWithoutAlpha", -1, 40, false, 40, 255, false},
        // An alpha made opaque inside the selection of a transparent image is kept.
        AlphaCase{"OpaqueCopyOfATransparentImage", 0, 255, true, 255, 0, false},
        // A worker that forgot to clear Full still gets its alpha written back.
        AlphaCase{"StaleFullFlagOfTheCopy", -1, 0, true, 0, 255, false},
        AlphaCase{"TransparentImageUntouchedAlpha", 0, -1, true, 0, 0, false}),
    [](const testing::TestParamInfo<AlphaCase>& i) { return std::string(i.param.name); });

// Random alpha under a triangle: inside the mask the worker's 7 must appear, and outside it every
// original random value must remain.
TEST_F(FrameTest, AlphaOutsideAPolygonKeepsItsValues) {
    auto image = testimg::Gradient(16, 16);
    testimg::AddRandomAlpha(*image, 4);
    Init(std::move(image));
    view.SelectPolygon({{1, 1}, {14, 2}, {3, 13}});
    Run(opSetTransparentColors1, [](TIEBitmap& b, TIERect) { SetAlpha(b, 7, false); });
    TIEBitmap* a = Image().AlphaChannel();
    TIEBitmap* was = original->AlphaChannel();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(a->Pixels_ie8(x, y), view.SelectionMask()->GetPixel(x, y) ? 7 : was->Pixels_ie8(x, y))
                << x << "," << y;
}

// ---- analysis frame ----

TEST_F(FrameTest, AnalysisConvertsInPlaceWithoutUndoOrUpdate) {
    // Analysis of an 8-bit grey image: the image itself is converted to 24-bit RGB in place and
    // handed over with its full rectangle.
    Init(testimg::Gradient(8, 8, ie8g));
    bool ran = false;
    EXPECT_TRUE(IERunAnalysis(proc, opCalcAverageRGB, [&](TIEBitmap& b, TIERect r, TIEMask* m) {
        ran = true;
        EXPECT_EQ(&b, &Image());
        EXPECT_EQ(b.PixelFormat(), ie24RGB);
        EXPECT_EQ(r.x2, 8);
        // With nothing selected the worker still receives the view's mask, which is empty.
        EXPECT_TRUE(m != nullptr && m->IsEmpty()); // the view's mask, handed out though nothing is selected
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(Image().PixelFormat(), ie24RGB);
    // An analysis leaves no undo step, no update and no progress.
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(view.UpdateCount(), 0);
    EXPECT_TRUE(log.empty());
}

// The image has a random alpha; the selection 3..12 by 4..9 is handed out as a 10 x 6 copy without
// alpha.
TEST_F(FrameTest, AnalysisOfASelectionCopiesItsBoxWithoutAlpha) {
    auto image = testimg::Gradient(30, 20);
    testimg::AddRandomAlpha(*image, 8);
    Init(std::move(image));
    view.SelectRect(3, 4, 12, 9);
    const TIEBitmap* handed = nullptr;
    EXPECT_TRUE(IERunAnalysis(proc, opCalcStdDev, [&](TIEBitmap& b, TIERect r, TIEMask* m) {
        seen.Record(b, r);
        handed = &b;
        EXPECT_EQ(m, view.SelectionMask());
        // The copy's pixels must equal the original's 10 x 6 block starting at 3,4.
        EXPECT_EQ(CompareBitmaps(b, TIEBitmap(*original, 3, 4, 10, 6), false), "");
        // Whitening the copy must not reach the image: an analysis does not write back.
        PaintWhite(b, r); // an analysis never writes back
    }));
    EXPECT_NE(handed, &Image());
    EXPECT_EQ(seen.width, 10);
    EXPECT_EQ(seen.height, 6);
    EXPECT_EQ(seen.rect.x2, 10);
    EXPECT_EQ(seen.rect.y2, 6);
    EXPECT_FALSE(seen.hadAlpha);
    // The copy is released when the frame ends.
    EXPECT_EQ(proc.Copies(), 0u);
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// With conversion off the analysis returns false, the worker never runs and the format stays 8-bit
// grey.
TEST_F(FrameTest, AnalysisRefusedWithoutAutoConvert) {
    Init(testimg::Gradient(8, 8, ie8g));
    proc.AutoConvertFormat = false;
    bool ran = false;
    EXPECT_FALSE(IERunAnalysis(proc, opCalcAverageRGB, [&](TIEBitmap&, TIERect, TIEMask*) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(Image().PixelFormat(), ie8g);
}

// These end calls receive the image itself or null; the image must come through with all its
// pixels.
TEST_F(FrameTest, EndCallsNeverFreeTheImage) {
    proc.DiscardProcBitmap(&Image());
    proc.EndImageAnalysis(&Image());
    proc.DiscardProcBitmap(nullptr);
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// ---- the other variants ----

TEST_F(FrameTest, SelectionNoCopyReadsTheImageWithTheSelection) {
    Init(testimg::Gradient(20, 20, ie8g));
    view.SelectRect(2, 3, 6, 9);
    EXPECT_TRUE(IERunSelectionNoCopy(proc, opGetHistogram1, [&](TIEBitmap& b, TIERect r, TIEMask* m) {
        seen.Record(b, r);
        EXPECT_EQ(m, view.SelectionMask());
    }));
    EXPECT_EQ(seen.bitmap, &Image());
    EXPECT_EQ(seen.format, ie24RGB);
    EXPECT_EQ(seen.rect.x1, 2);
    EXPECT_EQ(seen.rect.y1, 3);
    EXPECT_EQ(seen.rect.x2, 7);
    EXPECT_EQ(seen.rect.y2, 10);
    EXPECT_EQ(Image().PixelFormat(), ie24RGB);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(view.UpdateCount(), 0);
}

// A selection exists but the worker gets the whole image; pixel 90,90 lies outside the selection
// and is still whitened.
TEST_F(FrameTest, WholeImageIgnoresTheSelection) {
    view.SelectRect(2, 3, 6, 9);
    EXPECT_TRUE(IERunWholeImage(proc, opEdgeDetect_ShenCastan, [&](TIEBitmap& b, TIERect r) {
        seen.Record(b, r);
        PaintWhite(b, r);
    }));
    EXPECT_EQ(seen.bitmap, &Image());
    EXPECT_EQ(seen.rect.x1, 0);
    EXPECT_EQ(seen.rect.x2, 100);
    EXPECT_EQ(seen.rect.y2, 100);
    EXPECT_EQ(Image().GetPixels(90, 90), CreateRGB(255, 255, 255));
    // This variant records an undo step named "Edge Detection", updates once and finishes.
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions(0), "Edge Detection");
    EXPECT_EQ(view.UpdateCount(), 1);
    EXPECT_EQ(log, kFinished);
    proc.Undo();
    EXPECT_EQ(CompareBitmaps(Image(), *original), "");
}

// Unlike the processing frame, a refused format here leaves no undo step, because the step comes
// after the check.
TEST_F(FrameTest, WholeImageChecksTheFormatBeforeItsUndoStep) {
    Init(testimg::Gradient(8, 8, ie8g));
    proc.AutoConvertFormat = false;
    EXPECT_FALSE(IERunWholeImage(proc, opEdgeDetect_ShenCastan, [&](TIEBitmap& b, TIERect r) { seen.Record(b, r); }));
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(view.UpdateCount(), 0);

    // With conversion the step is taken after it: undo gives back the converted image.
    proc.AutoConvertFormat = true;
    // With conversion on, the frame converts first and records after: undo returns the 24-bit
    // conversion of the original, not the 8-bit grey one.
    EXPECT_TRUE(IERunWholeImage(proc, opEdgeDetect_ShenCastan, [&](TIEBitmap& b, TIERect r) {
        seen.Record(b, r);
        PaintWhite(b, r);
    }));
    EXPECT_EQ(seen.format, ie24RGB);
    proc.Undo();
    auto converted = Clone(*original);
    converted->ConvertTo(ie24RGB);
    EXPECT_EQ(CompareBitmaps(Image(), *converted), "");
}

// Each ending decides which of the update and the finish signals follow the worker; none records
// an undo step.
TEST_F(FrameTest, FormatCheckOnlyEndings) {
    struct Case { TIEFrameEnd end; int updates; std::vector<int> log; };
    const Case cases[] = {
        {TIEFrameEnd::Nothing, 0, {}},
        {TIEFrameEnd::Finish, 0, kFinished},
        {TIEFrameEnd::UpdateAndFinish, 1, kFinished},
    };
    for (const Case& c : cases) {
        Init(testimg::Gradient(8, 8, ie8g));
        log.clear();
        // The view object persists across Init calls, so its update counter is read before each
        // case and only the difference is checked.
        const int updatesBefore = view.UpdateCount();
        // A selection is present, yet this variant hands over the whole image itself.
        view.SelectRect(1, 1, 2, 2);
        const TIEBitmap* handed = nullptr;
        EXPECT_TRUE(IERunFormatCheckOnly(proc, opFTCreateImage, c.end, [&](TIEBitmap& b) { handed = &b; }));
        EXPECT_EQ(handed, &Image());
        EXPECT_EQ(Image().PixelFormat(), ie24RGB);
        EXPECT_EQ(proc.UndoCount(), 0);
        EXPECT_EQ(view.UpdateCount() - updatesBefore, c.updates);
        EXPECT_EQ(log, c.log);
    }
    proc.AutoConvertFormat = false;
    Init(testimg::Gradient(8, 8, ie8g));
    log.clear();
    // A refused format returns false and sends neither progress nor finish.
    EXPECT_FALSE(IERunFormatCheckOnly(proc, opFTCreateImage, TIEFrameEnd::UpdateAndFinish, [](TIEBitmap&) {}));
    EXPECT_TRUE(log.empty());
}

// ---- GetReSel ----

TEST(FrameGetReSel, ReportsTheViewSelection) {
    auto bmp = testimg::Gradient(12, 8);
    TPictorProc p;
    p.SetAttachedIEBitmap(bmp.get());
    // Every output starts at -1 and the polygon at one point, so each value must be written by the
    // call.
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1, count = -1;
    std::vector<TPoint> poly = {{1, 1}};
    // Mask starts pointing at a local mask, so the expected null shows GetReSel overwrote it.
    TIEMask sentinel;
    TIEMask* mask = &sentinel;
    // No view: the whole bitmap, no mask.
    EXPECT_FALSE(p.GetReSel(x1, y1, x2, y2, poly, count, mask));
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 12);
    EXPECT_EQ(y2, 8);

    TPictorView v;
    v.Layers(0)->SetBitmap(testimg::Gradient(12, 8));
    p.SetAttachedPictor(&v);
    // Nothing selected: the mask is still handed out.
    EXPECT_FALSE(p.GetReSel(x1, y1, x2, y2, poly, count, mask));
    EXPECT_EQ(mask, v.SelectionMask());
    EXPECT_EQ(x2, 12);

    // Selected but empty: whole bitmap, true.
    v.SelectRect(50, 50, 60, 60);
    EXPECT_TRUE(p.GetReSel(x1, y1, x2, y2, poly, count, mask));
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 12);
    EXPECT_EQ(y2, 8);

    // Inclusive corners 3,2 and 7,5 come back as 3,2 to 8,6, with the four corners of the
    // rectangle as the view's polygon.
    v.SelectRect(3, 2, 7, 5);
    EXPECT_TRUE(p.GetReSel(x1, y1, x2, y2, poly, count, mask));
    EXPECT_EQ(x1, 3);
    EXPECT_EQ(y1, 2);
    EXPECT_EQ(x2, 8);
    EXPECT_EQ(y2, 6);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(poly, v.GetPolySelArray());
}

TEST(FrameFinish, DoFinishWorkReportsOneHundredThenFinishes) {
    TPictorProc p;
    // With neither handler assigned DoFinishWork does nothing; then only the progress 100, then
    // 100 followed by the finish -1.
    p.DoFinishWork(); // nothing assigned: nothing happens
    std::vector<int> log;
    p.OnProgress = [&](TObject*, int per) { log.push_back(per); };
    p.DoFinishWork();
    p.OnFinishWork = [&](TObject*) { log.push_back(-1); };
    p.DoFinishWork();
    EXPECT_EQ(log, (std::vector<int>{100, 100, -1}));
}
