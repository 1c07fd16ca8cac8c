// The three Fourier operations in their format-check-only frame, and FTCreateImage's sizes.
#include <gtest/gtest.h>

#include <climits>

#include "PerPixelTestSupport.h"
#include "processing/Fourier.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::ViewFixture;

// Each case gives the source size, the requested width and height (−1 lets that side follow the
// aspect), whether a size is accepted, and the expected result. For example, 1000x500 asked for
// width 256 gives a height of 500*256/1000 = 128. A 7x3 image asked for width 2 would get a height
// of 3*2/7 = 0, so it is refused. Both sides negative, as in {1, 1, -5, -7}, keep the source size.
TEST(FourierSize, TargetSizesByTheAspect) {
    struct Case { int w, h, nw, nh; bool ok; int ow, oh; };
    const Case cases[] = {
        {1000, 500, 256, -1, true, 256, 128},  {1000, 500, -1, -1, true, 1000, 500}, {1000, 500, -1, 100, true, 200, 100},
        {1000, 500, 300, 20, true, 300, 20},   {7, 3, 2, -1, false, 0, 0},           {3, 7, -1, 2, false, 0, 0},
        {10, 10, 0, 5, false, 0, 0},           {10, 10, 5, 0, false, 0, 0},          {10, 10, -1, 0, false, 0, 0},
        // 64-bit products: 100000 * 50000 passes 2^31.
        {100000, 100000, -1, 50000, true, 50000, 50000},
        {2000000000, 1, -1, 2000000000, false, 0, 0},
        {0, 0, -1, -1, false, 0, 0},           {1, 1, -5, -7, true, 1, 1},
    };
    for (const Case& c : cases) {
        int ow = 0, oh = 0;
        // The streamed size and request name the failing row, because every case runs through the
        // same assertion.
        EXPECT_EQ(IEFtTargetSize(c.w, c.h, c.nw, c.nh, ow, oh), c.ok) << c.w << "x" << c.h << " " << c.nw << "," << c.nh;
        // The outputs are compared only on success; after a refusal the test treats them as
        // unspecified.
        if (c.ok) {
            EXPECT_EQ(ow, c.ow);
            EXPECT_EQ(oh, c.oh);
        }
    }
}

// With -1, -1 the transform keeps the image's own size. With 256, -1 on 1000x500, both the image
// and the complex sizes become 256x128, and the source bitmap keeps its 1000 width.
TEST(FourierOps, CreateAtTheImagesSizeOrAStretchedCopy) {
    ViewFixture f(testimg::Noise(20, 10, ie24RGB, 1));
    EventLog log;
    log.Hook(f.Proc());
    auto own = f.Proc().FTCreateImage(ieitGrayscale, -1, -1);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ImageWidth(), 20);
    EXPECT_EQ(own->ImageHeight(), 10);
    // Exactly three progress events and one finish are expected for a grayscale transform of a
    // 20x10 image.
    EXPECT_EQ(log.progress, (std::vector<int>{50, 100, 100}));
    EXPECT_EQ(log.finished, 1);
    // Creating a transform reads the image but adds no undo step.
    EXPECT_EQ(f.Proc().UndoCount(), 0);

    ViewFixture big(testimg::Noise(1000, 500, ie24RGB, 2));
    auto small = big.Proc().FTCreateImage(ieitRGB, 256, -1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->ImageWidth(), 256);
    EXPECT_EQ(small->ImageHeight(), 128);
    EXPECT_EQ(small->ComplexWidth(), 256);
    EXPECT_EQ(small->ComplexHeight(), 128);
    EXPECT_EQ(big.Bitmap().Width(), 1000);
}

// A request that yields a zero side is refused before the finish event fires. A valid request (2,
// -1 on 9x9 gives 2x2) fires exactly one finish.
TEST(FourierOps, CreateRefusesWithoutFinishing) {
    ViewFixture f(testimg::Noise(9, 9, ie24RGB, 1));
    EventLog log;
    log.Hook(f.Proc());
    EXPECT_FALSE(f.Proc().FTCreateImage(ieitRGB, 0, 10));
    EXPECT_EQ(log.finished, 0);
    EXPECT_TRUE(f.Proc().FTCreateImage(ieitRGB, 2, -1)); // 2 x 2
    EXPECT_EQ(log.finished, 1);
    EXPECT_FALSE(f.Proc().FTCreateImage(ieitRGB, -1, 0));
    // The count is taken here, so the next refusal is checked against whatever the previous call
    // left.
    const int finishedBefore = log.finished;
    EXPECT_FALSE(f.Proc().FTCreateImage(ieitRGB, 3, 0));
    EXPECT_EQ(log.finished, finishedBefore);

    // A zero-sized source is refused without a finish.
    ViewFixture e(std::make_unique<TIEBitmap>(0, 0, ie24RGB));
    EventLog elog;
    elog.Hook(e.Proc());
    EXPECT_FALSE(e.Proc().FTCreateImage(ieitRGB, -1, -1));
    EXPECT_EQ(elog.finished, 0);

    ViewFixture g(testimg::Noise(9, 9, ie8g, 1));
    // With automatic conversion off, an ie8g source is refused rather than converted.
    g.Proc().AutoConvertFormat = false;
    EventLog glog;
    glog.Hook(g.Proc());
    EXPECT_FALSE(g.Proc().FTCreateImage(ieitRGB, -1, -1));
    EXPECT_EQ(glog.finished, 0);
    // With conversion on, an ie8g image becomes ie24RGB first.
    ViewFixture h(testimg::Noise(9, 9, ie8g, 1));
    EXPECT_TRUE(h.Proc().FTCreateImage(ieitRGB, -1, -1));
    // The conversion changes the viewed bitmap itself, not only a copy used for the transform.
    EXPECT_EQ(h.Bitmap().PixelFormat(), ie24RGB);
}

TEST(FourierOps, ConvertAndDisplayReplaceTheImage) {
    // The expected result is the same noise converted to ie8g. This is what converting a grayscale
    // transform back is expected to reproduce.
    auto img = testimg::Noise(12, 7, ie24RGB, 4);
    TIEBitmap grey;
    grey.Assign(*img);
    grey.SetPixelFormat(ie8g);
    ViewFixture f(std::move(img));
    auto ft = f.Proc().FTCreateImage(ieitGrayscale, -1, -1);
    ASSERT_TRUE(ft);
    // The log is hooked only after creation, so it counts just the convert and display events.
    EventLog log;
    log.Hook(f.Proc());
    // A baseline for the view's update counter, so the test can prove the conversion refreshed the
    // view.
    const int updates = f.view.UpdateCount();
    f.Proc().FTConvertFrom(ft.get());
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), grey, false));
    EXPECT_GT(f.view.UpdateCount(), updates);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress.back(), 100);

    // Displaying the transform replaces the 12x7 image with a 16x8 ie24RGB one, the next powers of
    // two above 12 and 7. It still adds no undo step.
    f.Proc().FTDisplayFrom(ft.get());
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(f.Bitmap().Width(), 16);
    EXPECT_EQ(f.Bitmap().Height(), 8);
    EXPECT_EQ(log.finished, 2);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
}

// Null and default-constructed transforms must leave the bitmap, view updates, finish count and
// progress untouched, for both operations.
TEST(FourierOps, NoTransformMeansNothingHappens) {
    auto img = testimg::Noise(6, 6, ie24RGB, 4);
    TIEBitmap want;
    want.Assign(*img);
    ViewFixture f(std::move(img));
    EventLog log;
    log.Hook(f.Proc());
    const int updates = f.view.UpdateCount();
    TIEFtImage empty;
    f.Proc().FTConvertFrom(nullptr);
    f.Proc().FTDisplayFrom(nullptr);
    f.Proc().FTConvertFrom(&empty);
    f.Proc().FTDisplayFrom(&empty);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.view.UpdateCount(), updates);
    EXPECT_EQ(log.finished, 0);
    EXPECT_TRUE(log.progress.empty());
}
