// Blur, Sharpen and UnsharpMask in their processing frame: the worker's result, undo caption,
// format handling, selection and finish.
#include <gtest/gtest.h>

#include "PerPixelTestSupport.h"
#include "processing/GaussianBlur.h"
#include "processing/PictorProc.h"
#include "processing/Sharpen.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::ViewFixture;

namespace {

// Dup builds a bitmap from another one through Assign. The worker can then be run on it to produce
// the expected result, while the original goes to the fixture.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

} // namespace

TEST(BlurOps, BlurRunsTheWorkerWithItsCaptionAndFinish) {
    auto img = testimg::Noise(17, 11, ie24RGB, 3);
    Dup want(*img);
    // The expected image is the worker applied directly with the same radius. The operation must
    // match it pixel for pixel.
    _IEGBlur(want, 2.5, {}, nullptr);
    ViewFixture f(std::move(img));
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().Blur(2.5);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Blur");
    EXPECT_EQ(log.finished, 1);
    // The worker's 11 + 17 values, then the finish's 100.
    ASSERT_EQ(log.progress.size(), 29u);
    // The worker's last report must stay below 100, so the closing 100 can only come from the
    // finish.
    EXPECT_LT(log.progress[27], 100);
    EXPECT_EQ(log.progress.back(), 100);
    // Every report, whether from the worker or the finish, names the processor as its sender.
    for (TObject* s : log.senders) EXPECT_EQ(s, &f.Proc());
}

TEST(BlurOps, NoRadiusStillRecordsTheStepAndFinishes) {
    // A zero or negative radius leaves the image unchanged. It still saves an undo step and fires
    // the finish once.
    for (double r : {0.0, -4.0}) {
        auto img = testimg::Noise(5, 5, ie24RGB, 3);
        Dup want(*img);
        ViewFixture f(std::move(img));
        EventLog log;
        log.Hook(f.Proc());
        f.Proc().Blur(r);
        EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
        EXPECT_EQ(f.Proc().UndoCount(), 1);
        EXPECT_EQ(log.finished, 1);
        // With no rows processed, the finish's 100 is the only progress report.
        EXPECT_EQ(log.progress, std::vector<int>{100});
    }
}

TEST(BlurOps, GreyStaysGreyAndOtherFormatsBecomeColour) {
    auto grey = testimg::Noise(9, 8, ie8g, 4);
    Dup want(*grey);
    _IEGBlur(want, 1.5, {}, nullptr);
    ViewFixture f(std::move(grey));
    f.Proc().Blur(1.5);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));

    // 32-bit RGB is blurred as 24-bit RGB, and Undo brings back the 32-bit format. So the saved
    // step holds the image from before the conversion.
    ViewFixture g(testimg::Noise(9, 8, ie32RGB, 4));
    g.Proc().Blur(1.5);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
    g.Proc().Undo();
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie32RGB);
}

TEST(BlurOps, SelectionBlursItsBoxAsAnImageOfItsOwn) {
    auto img = testimg::Noise(20, 15, ie24RGB, 6);
    Dup want(*img);
    // The box is 8 x 6 at (4, 3), which matches SelectRect(4, 3, 11, 8) with inclusive corners: 11
    // - 4 + 1 = 8 and 8 - 3 + 1 = 6. Blurring it alone means its border pixels see nothing outside
    // the selection.
    TIEBitmap box(want, 4, 3, 8, 6);
    _IEGBlur(box, 2, {}, nullptr);
    box.CopyRectTo(want, 0, 0, 4, 3, 8, 6);
    ViewFixture f(std::move(img));
    f.view.SelectRect(4, 3, 11, 8);
    f.Proc().Blur(2);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
}

TEST(SharpenOps, SharpenAndUnsharpMaskRunTheirWorkers) {
    auto img = testimg::Noise(13, 9, ie24RGB, 8);
    Dup sharp(*img), unsharp(*img);
    // The reference rectangles cover the whole 13 x 9 image, so Sharpen(15, 5) and UnsharpMask(2,
    // 0.9, 0.05) must pass their arguments to the workers unchanged.
    _Sharpen(sharp, 0, 0, 13, 9, 15, 5, {}, nullptr);
    IEUnsharpMask(unsharp, 0, 0, 13, 9, 2, 0.9, 0.05, {}, nullptr);

    ViewFixture a(std::make_unique<Dup>(*img));
    EventLog log;
    log.Hook(a.Proc());
    a.Proc().Sharpen(15, 5);
    EXPECT_EQ("", testimg::CompareBitmaps(a.Bitmap(), sharp));
    EXPECT_EQ(a.Proc().UndoCaptions(0), "Sharpen");
    EXPECT_EQ(log.finished, 1);
    // Nine row reports come first, then the finish's 100.
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress[8], 105); // rows formula on 9 rows: trunc(100 / 8.5 * 9)
    EXPECT_EQ(log.progress[9], 100);

    ViewFixture b(std::make_unique<Dup>(*img));
    b.Proc().UnsharpMask(2, 0.9, 0.05);
    EXPECT_EQ("", testimg::CompareBitmaps(b.Bitmap(), unsharp));
    // The undo caption is "Unsharpen", not the method's name.
    EXPECT_EQ(b.Proc().UndoCaptions(0), "Unsharpen");
}

TEST(SharpenOps, GreyIsConvertedAndASelectionLimitsTheChange) {
    ViewFixture f(testimg::Noise(6, 6, ie8g, 2));
    // Unlike Blur, Sharpen turns 8-bit grey into 24-bit RGB.
    f.Proc().Sharpen(10, 3);
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);

    auto img = testimg::Noise(12, 10, ie24RGB, 9);
    Dup want(*img);
    TIEBitmap box(want, 2, 2, 5, 4);
    IEUnsharpMask(box, 0, 0, 5, 4, 3, 1.5, 0, {}, nullptr);
    box.CopyRectTo(want, 0, 0, 2, 2, 5, 4);
    ViewFixture g(std::move(img));
    // With inclusive corners, (2, 2)..(6, 5) is the same 5 x 4 box as the one built above.
    g.view.SelectRect(2, 2, 6, 5);
    g.Proc().UnsharpMask(3, 1.5, 0);
    EXPECT_EQ("", testimg::CompareBitmaps(g.Bitmap(), want));
}

TEST(SharpenOps, WithoutOwnerNoUndoStep) {
    auto img = testimg::Noise(6, 6, ie24RGB, 2);
    // The processor has only an attached bitmap and no view owner, so none of the three operations
    // adds an undo step.
    TPictorProc proc;
    proc.SetAttachedIEBitmap(img.get());
    proc.Sharpen(10, 3);
    proc.UnsharpMask(2, 1, 0);
    proc.Blur(1);
    EXPECT_EQ(proc.UndoCount(), 0);
}
