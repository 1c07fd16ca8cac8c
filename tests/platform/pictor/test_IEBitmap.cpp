// TIEBitmap storage as the automatic enhancements rely on it: zero-filled allocation also with a side
// of 0, full copies of such bitmaps, and the alpha channel handed out and put back unchanged.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IETypes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/PixelMemory.h"
#include "support/TestImages.h"

using namespace pictor;

TEST(TIEBitmapStorage, AllocateZeroFilledAlsoWithASideOfZero) {
    const int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {7, 3}};
    for (const auto& s : sizes) {
        TIEBitmap b;
        b.Allocate(s[0], s[1], ie24RGB);
        EXPECT_EQ(b.Width(), s[0]);
        EXPECT_EQ(b.Height(), s[1]);
        EXPECT_EQ(b.IsEmpty(), s[0] == 0 || s[1] == 0);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width() * 3; ++x) ASSERT_EQ(b.ScanLine(y)[x], 0);
    }
    // Reallocating clears what was there.
    auto noisy = testimg::Noise(4, 4, ie24RGB, 3);
    noisy->Allocate(4, 4, ie24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(noisy->ScanLine(y)[x], 0);
}

TEST(TIEBitmapStorage, AssignCopiesEverythingAlsoWithoutPixels) {
    // The last size is over a megapixel: its rows are copied in bands on several threads.
    const TIEThreadCount threads(8);
    const int sizes[][2] = {{0, 5}, {5, 0}, {0, 0}, {6, 4}, {1025, 1031}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        TIEBitmap src(s[0], s[1], ie24RGB);
        testimg::FillRandom(src, 2);
        if (!src.IsEmpty()) testimg::AddRandomAlpha(src, 3);
        TIEBitmap copy(2, 2, ie8g);
        copy.Assign(src);
        EXPECT_EQ("", testimg::CompareBitmaps(copy, src));
        EXPECT_EQ(copy.HasAlphaChannel(), src.HasAlphaChannel());
    }
}

TEST(TIEBitmapStorage, TakeImageMovesTheBlockAndKeepsAlphaOnlyAtTheSameSize) {
    for (const bool sameSize : {true, false}) {
        SCOPED_TRACE(sameSize);
        TIEBitmap target(5, 4, ie24RGB);
        testimg::AddRandomAlpha(target, 1);
        TIEBitmap alphaBefore;
        alphaBefore.Assign(*target.AlphaChannel());
        TIEBitmap source(sameSize ? 5 : 6, 4, ie8g);
        testimg::FillRandom(source, 4);
        TIEBitmap want;
        want.AssignImage(source);
        const uint8_t* block = source.ScanLine(0);
        target.TakeImage(source);
        EXPECT_EQ(target.ScanLine(0), block); // no copy
        EXPECT_EQ(target.PixelFormat(), ie8g);
        EXPECT_EQ(target.Width(), want.Width());
        EXPECT_EQ("", testimg::CompareBitmaps(target, want, false));
        EXPECT_EQ(target.HasAlphaChannel(), sameSize);
        if (sameSize) {
            EXPECT_EQ("", testimg::CompareBitmaps(*target.AlphaChannel(), alphaBefore));
        }
        EXPECT_EQ(source.PixelFormat(), ienull);
        EXPECT_TRUE(source.IsEmpty());
    }
    // A bitmap wrapped around a TBitmap takes a copy of the same size and format; the source empties.
    rtl::TBitmap shared;
    shared.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    shared.SetSize(3, 2);
    TIEBitmap wrapped;
    wrapped.EncapsulateTBitmap(&shared);
    TIEBitmap source(3, 2, ie24RGB);
    testimg::FillRandom(source, 9);
    TIEBitmap want;
    want.AssignImage(source);
    wrapped.TakeImage(source);
    EXPECT_EQ("", testimg::CompareBitmaps(wrapped, want, false));
    EXPECT_TRUE(source.IsEmpty());
}

TEST(TIEBitmapStorage, DetachedAlphaGoesBackUnchanged) {
    auto img = testimg::Noise(5, 4, ie24RGB, 4);
    testimg::AddRandomAlpha(*img, 5);
    TIEBitmap before;
    before.Assign(*img);
    std::unique_ptr<TIEBitmap> alpha = img->DetachAlphaChannel();
    ASSERT_TRUE(alpha);
    EXPECT_FALSE(img->HasAlphaChannel());
    const TIEBitmap* kept = alpha.get();
    img->ReplaceAlphaChannel(std::move(alpha));
    EXPECT_EQ(img->AlphaChannel(), kept);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, before));

    // None to hand out: the bitmap stays without one.
    auto plain = testimg::Noise(5, 4, ie24RGB, 4);
    std::unique_ptr<TIEBitmap> none = plain->DetachAlphaChannel();
    EXPECT_FALSE(none);
    plain->ReplaceAlphaChannel(std::move(none));
    EXPECT_FALSE(plain->HasAlphaChannel());
}

// Assign under a shortage: a picture put back into a bitmap of its own size and alpha needs no
// memory at all, and one that needs a new block is refused before anything of the bitmap changes
// (new pixels beside the old alpha had come out of a refused alpha copy).
TEST(TIEBitmapStorage, AssignInPlaceNeedsNoMemoryAndARefusedOneChangesNothing) {
    struct Case {
        const char* name;
        int width;
        bool targetAlpha;
        bool needsMemory;
    };
    const Case cases[] = {
        {"same size, both with alpha", 6, true, false},
        {"same size, alpha only in the source", 6, false, true},
        {"another size", 7, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap source(6, 4, ie24RGB);
        testimg::FillRandom(source, 11);
        testimg::AddRandomAlpha(source, 12);
        TIEBitmap target(c.width, 4, ie24RGB);
        testimg::FillRandom(target, 13);
        if (c.targetAlpha) testimg::AddRandomAlpha(target, 14);
        TIEBitmap before;
        before.Assign(target);
        {
            rtl::TPixelBlockFailureScope shortage(1);
            if (c.needsMemory) {
                EXPECT_THROW(target.Assign(source), EIEOutOfMemory);
                EXPECT_EQ(shortage.Refused(), 1);
            } else {
                target.Assign(source);
                EXPECT_EQ(shortage.Refused(), 0);
            }
        }
        EXPECT_EQ("", testimg::CompareBitmaps(target, c.needsMemory ? before : source));
        EXPECT_EQ(target.HasAlphaChannel(), c.needsMemory ? c.targetAlpha : true);
        // With memory to be had, every case copies.
        target.Assign(source);
        EXPECT_EQ("", testimg::CompareBitmaps(target, source));
    }
}

// The copy into a class-library bitmap: a pf24bit bitmap of the same size, every format converted
// as CopyRectTo converts it, for the even and odd row paddings of both sides.
TEST(TIEBitmapToTBitmap, CopyToTBitmapIsThePixelsAs24Bit) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {7, 5}, {16, 3}}) {
        auto src = testimg::PhotoLike(w, h, 11);
        rtl::TBitmap dest(2, 9, rtl::TPixelFormat::pf32bit); // other size and format before
        src->CopyToTBitmap(dest);
        ASSERT_EQ(dest.Width(), w);
        ASSERT_EQ(dest.Height(), h);
        EXPECT_EQ(dest.PixelFormat(), rtl::TPixelFormat::pf24bit);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB p = src->Pixels_ie24RGB(x, y);
                const uint8_t* d = dest.ScanLine(y) + 3 * x;
                ASSERT_TRUE(d[0] == p.b && d[1] == p.g && d[2] == p.r) << w << "x" << h << " at " << x << "," << y;
            }
    }
    // A grey bitmap is spread to three channels; an empty one gives an empty bitmap.
    TIEBitmap grey(2, 1, ie8g);
    grey.ScanLine(0)[0] = 10;
    grey.ScanLine(0)[1] = 200;
    rtl::TBitmap dest;
    grey.CopyToTBitmap(dest);
    EXPECT_EQ(dest.ScanLine(0)[3], 200);
    EXPECT_EQ(dest.ScanLine(0)[5], 200);
    TIEBitmap empty;
    empty.CopyToTBitmap(dest);
    EXPECT_EQ(dest.Width(), 0);
}
