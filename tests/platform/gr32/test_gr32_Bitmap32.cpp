// TBitmap32: the contiguous top-down block, sizes, fills, lines without their end pixel, 1:1
// drawing, the canvas, change notification, and the copies to and from TBitmap and TIEBitmap.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/gr32/GR32.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"
#include "support/TestImages.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under AddressSanitizer or ThreadSanitizer a huge allocation ends the process instead of failing.
// The flag lets the allocation-failure test skip itself there. GCC reports the sanitizers through
// the macros, clang through __has_feature.
#define GR32_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GR32_TEST_UNDER_SANITIZER 1
#endif
#endif

using namespace gr32;
using pictor::TIEBitmap;

namespace {

// kInk has 0x80 in its top byte, the byte that holds alpha, so the checks also show that fills and
// lines write alpha as given.
constexpr TColor32 kBack = 0x11223344u;
constexpr TColor32 kInk = 0x80FF0000u;

// A bitmap whose every pixel names its place, so a moved or lost pixel shows.
void FillNumbered(TBitmap32& b) {
    // Each pixel becomes (y + 1) × 0x01000000 + x, so (2, 1) reads 0x02000002. The +1 keeps row 0
    // non-zero, so a numbered pixel is never confused with a zeroed one.
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, 0x01000000u * static_cast<uint32_t>(y + 1) + static_cast<uint32_t>(x));
}

// Inked returns the coordinates of every pixel that differs from the background, so a drawing's
// exact footprint can be compared as a set.
std::set<std::pair<int, int>> Inked(const TBitmap32& b, TColor32 back = kBack) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.Pixel(x, y) != back) s.insert({x, y});
    return s;
}

struct ChangeCounter {
    int count = 0;
    // Attach replaces the bitmap's OnChange rather than adding to it, so only one counter can
    // watch a bitmap at a time.
    void Attach(TBitmap32& b) { b.OnChange = [this](rtl::TObject*) { ++count; }; }
};

} // namespace

// Row y starts exactly y × w pixels after Bits(), which means rows are top-down with no padding
// between them.
TEST(TBitmap32Block, BitsAreContiguousTopDownRowsOfWidthPixels) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {7, 5}, {1, 9}, {9, 1}}) {
        TBitmap32 b(w, h);
        ASSERT_EQ(b.Width(), w);
        ASSERT_EQ(b.Height(), h);
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(b.ScanLine(y), b.Bits() + static_cast<ptrdiff_t>(y) * w) << w << "x" << h;
            EXPECT_EQ(b.PixelPtr(w - 1, y), b.Bits() + static_cast<ptrdiff_t>(y) * w + (w - 1));
        }
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(b.Bits()[i], 0u) << "new pixels are zero";
        FillNumbered(b);
        // The last pixel sits at index w × (h - 1) + (w - 1) and holds the numbered value for row
        // h. For 3 x 2 that is index 5, holding 0x02000002.
        EXPECT_EQ(b.Bits()[static_cast<size_t>(w) * (h - 1) + (w - 1)], 0x01000000u * h + (w - 1));
    }
}

// A zero width or height leaves no pixel block at all. ScanLine then raises ERangeError, while the
// checked PixelS simply answers 0.
TEST(TBitmap32Block, EmptyBitmapsHaveNoBlock) {
    TBitmap32 b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Bits(), nullptr);
    b.SetSize(0, 5);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Bits(), nullptr);
    b.SetSize(4, 0);
    EXPECT_TRUE(b.Empty());
    EXPECT_THROW(b.ScanLine(0), rtl::ERangeError);
    EXPECT_EQ(b.PixelS(0, 0), 0u);
}

// Going from 4 x 3 to 6 x 2 keeps columns 0..3 of rows 0..1 with their numbers, zeroes the new
// columns 4 and 5, and drops row 2. A resize to the same size fires no event.
TEST(TBitmap32Block, ResizingKeepsTheSharedAreaAndZeroesTheRest) {
    TBitmap32 b(4, 3);
    FillNumbered(b);
    ChangeCounter changes;
    changes.Attach(b);
    b.SetSize(6, 2);
    EXPECT_EQ(changes.count, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(b.Pixel(x, y), x < 4 ? 0x01000000u * (y + 1) + x : 0u) << x << "," << y;
    b.SetSize(6, 2);
    EXPECT_EQ(changes.count, 1) << "no change, no event";
    // A negative size raises and leaves the 6 x 2 bitmap as it was.
    EXPECT_THROW(b.SetSize(-1, 2), rtl::ERangeError);
    EXPECT_EQ(b.Width(), 6);
}

// After the allocation fails, the bitmap must keep its 3 x 2 size and its numbered pixels, (2, 1)
// still 0x02000002, and no change event may fire.
TEST(TBitmap32Block, AFailedAllocationRaisesAndChangesNothing) {
#ifdef GR32_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing the allocation";
#else
    TBitmap32 b(3, 2);
    FillNumbered(b);
    ChangeCounter changes;
    changes.Attach(b);
    // 500 million x 2 billion pixels: the row fits an int, the block (4e18 bytes) fits no memory.
    EXPECT_THROW(b.SetSize(500'000'000, 2'000'000'000), rtl::EOutOfMemory);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixel(2, 1), 0x02000002u);
    EXPECT_EQ(changes.count, 0);
#endif
}

// On a 6 x 5 bitmap, (1, 1, 3, 4) fills x 1..2 and y 1..3, which is 2 × 3 = 6 pixels. (-5, -5, 2,
// 1) clips to x 0..1 of row 0, giving 2 pixels. (4, 3, 99, 99) clips to x 4..5 and y 3..4, giving
// 4 pixels. An empty, outside or reversed rectangle writes nothing and fires no change.
TEST(TBitmap32Drawing, FillRectIsRightAndBottomExclusiveClippedAndWritesAlpha) {
    struct Case {
        int x1, y1, x2, y2;
        int expectCount;
        bool changes;
    };
    const Case cases[] = {
        {1, 1, 3, 4, 2 * 3, true},
        {-5, -5, 2, 1, 2 * 1, true},  // clipped at the top left
        {4, 3, 99, 99, 2 * 2, true},  // clipped at the bottom right
        {2, 2, 2, 5, 0, false},       // no width
        {7, 0, 9, 2, 0, false},       // beside the bitmap
        {3, 1, 1, 3, 0, false},       // reversed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << "," << k.x2 << "," << k.y2);
        TBitmap32 b(6, 5);
        b.Clear(kBack);
        ChangeCounter changes;
        changes.Attach(b);
        b.FillRect(k.x1, k.y1, k.x2, k.y2, kInk);
        const auto inked = Inked(b);
        EXPECT_EQ(static_cast<int>(inked.size()), k.expectCount);
        for (const auto& [x, y] : inked) {
            EXPECT_TRUE(x >= k.x1 && x < k.x2 && y >= k.y1 && y < k.y2);
            // Filled pixels hold kInk exactly, its alpha included, rather than a blend with the
            // background.
            EXPECT_EQ(b.Pixel(x, y), kInk);
        }
        EXPECT_EQ(changes.count > 0, k.changes);
    }
}

// The cases cover both directions, vertical and diagonal lines, ends outside the bitmap on any
// side, and the zero-length (9, 9) to (9, 9), where both drawings ink nothing.
TEST(TBitmap32Drawing, LineLeavesOutItsLastPixelLikeTheCanvas) {
    // The reference is the class-library canvas's LineTo on a bitmap of the same size.
    struct Case {
        int x1, y1, x2, y2;
    };
    const Case cases[] = {{0, 0, 5, 0}, {5, 0, 0, 0}, {3, 7, 3, 1}, {0, 0, 6, 6}, {1, 6, 8, 2},
                          {-3, 2, 4, 9}, {9, 9, 9, 9}, {-4, -4, 12, 3}, {2, 8, 2, -3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << " -> " << k.x2 << "," << k.y2);
        TBitmap32 b(10, 8);
        b.Clear(kBack);
        b.Line(k.x1, k.y1, k.x2, k.y2, kInk);

        rtl::TBitmap ref(10, 8, rtl::TPixelFormat::pf24bit);
        vcl::TCanvas canvas(&ref);
        canvas.Pen.Color = rtl::clWhite;
        canvas.MoveTo(k.x1, k.y1);
        canvas.LineTo(k.x2, k.y2);
        std::set<std::pair<int, int>> expected;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                if (vcl::BitmapPixel(ref, x, y) == rtl::clWhite) expected.insert({x, y});
        EXPECT_EQ(Inked(b), expected);
        // The end pixel can only be checked when it lies inside the 10 x 8 bitmap.
        if (k.x2 >= 0 && k.x2 < 10 && k.y2 >= 0 && k.y2 < 8) {
            EXPECT_EQ(b.Pixel(k.x2, k.y2), kBack) << "end pixel";
        }
    }
}

TEST(TBitmap32Drawing, HistogramColumnCoversExactlyItsHeight) {
    // A column of height y drawn from (x, h - 1) to (x, h - y - 1) covers rows h - y .. h - 1.
    const int h = 16;
    for (int y : {0, 1, 5, 15}) {
        TBitmap32 b(3, h);
        b.Clear(kBack);
        b.Line(1, h - 1, 1, h - y - 1, kInk);
        std::set<std::pair<int, int>> expected;
        for (int row = h - y; row < h; ++row) expected.insert({1, row});
        EXPECT_EQ(Inked(b), expected) << "height " << y;
    }
}

TEST(TBitmap32Drawing, LineWithItsLastPixelAddsExactlyThatPixel) {
    TBitmap32 a(8, 8), b(8, 8);
    a.Clear(kBack);
    b.Clear(kBack);
    a.Line(1, 2, 6, 5, kInk);
    // Passing true as the extra argument draws the end pixel too. The footprint must equal the
    // default line plus (6, 5) and nothing else.
    b.Line(1, 2, 6, 5, kInk, true);
    auto withLast = Inked(a);
    withLast.insert({6, 5});
    EXPECT_EQ(Inked(b), withLast);
}

// The offsets move the 4 x 3 source past every edge of the 6 x 5 target. (6, 5), (-4, 0) and (2,
// -3) place it wholly outside, so nothing changes. Each target pixel is checked by mapping it back
// to the source.
TEST(TBitmap32Drawing, DrawCopiesOneToOneClippedOnEverySide) {
    TBitmap32 src(4, 3);
    FillNumbered(src);
    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {-2, -1}, {5, 4}, {-4, 0}, {6, 5}, {2, -3}}) {
        SCOPED_TRACE(testing::Message() << dx << "," << dy);
        TBitmap32 dst(6, 5);
        dst.Clear(kBack);
        dst.Draw(dx, dy, src);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const int sx = x - dx, sy = y - dy;
                const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
                EXPECT_EQ(dst.Pixel(x, y), inside ? src.Pixel(sx, sy) : kBack) << x << "," << y;
            }
    }
}

// The canvas works on the bitmap's own pixels. A class-library colour keeps red in its low byte,
// so 0x563412 arrives as red 0x12, green 0x34 and blue 0x56. The rectangle (1, 1, 3, 2) covers x
// 1..2 of row 1 only.
TEST(TBitmap32Drawing, CanvasDrawsOnTheSamePixelsAndMarksTheBitmapChanged) {
    TBitmap32 b(5, 4);
    b.Clear(Color32(0, 0, 0, 0x20));
    ChangeCounter changes;
    changes.Attach(b);
    vcl::TCanvas* c = b.Canvas();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClipRect(), rtl::Rect(0, 0, 5, 4));
    c->Brush.Color = 0x563412;
    c->FillRect(rtl::Rect(1, 1, 3, 2));
    EXPECT_GE(changes.count, 1);
    // The canvas writes colour and leaves the alpha byte as it was.
    EXPECT_EQ(b.Pixel(1, 1), Color32(0x12, 0x34, 0x56, 0x20));
    EXPECT_EQ(b.Pixel(2, 1), Color32(0x12, 0x34, 0x56, 0x20));
    EXPECT_EQ(b.Pixel(3, 1), Color32(0, 0, 0, 0x20));
    EXPECT_EQ(b.Canvas(), c) << "one canvas per bitmap";
}

// One point lies just outside each of the four edges. None of them is written, each reads back 0,
// and none fires a change, while a write inside fires exactly one.
TEST(TBitmap32Drawing, CheckedPixelAccessIgnoresPointsOutside) {
    TBitmap32 b(2, 2);
    b.Clear(kBack);
    ChangeCounter changes;
    changes.Attach(b);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) {
        b.SetPixelS(x, y, kInk);
        EXPECT_EQ(b.PixelS(x, y), 0u);
    }
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(Inked(b).size(), 0u);
    b.SetPixelS(1, 1, kInk);
    EXPECT_EQ(b.PixelS(1, 1), kInk);
    EXPECT_EQ(changes.count, 1);
}

TEST(TBitmap32Copies, AssignCopiesSizeAndPixelsAndTheCopyIsIndependent) {
    TBitmap32 a(3, 4), b(1, 1);
    FillNumbered(a);
    ChangeCounter changes;
    changes.Attach(b);
    // Assign turns the 1 x 1 target into a 3 x 4 copy with a single change event.
    b.Assign(a);
    EXPECT_EQ(changes.count, 1);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixel(x, y), a.Pixel(x, y));
    // Changing the source afterwards does not reach the copy.
    a.SetPixel(0, 0, kInk);
    EXPECT_NE(b.Pixel(0, 0), kInk);
    TBitmap32 empty;
    b.Assign(empty);
    EXPECT_TRUE(b.Empty());
}

// A 24-bit source has no alpha, so every pixel arrives with alpha 255. For example, (2, 0) becomes
// red 21, green 2 and blue 200.
TEST(TBitmap32Copies, TwentyFourBitBitmapsArriveOpaqueAndLeaveWithoutAlpha) {
    rtl::TBitmap src(3, 2, rtl::TPixelFormat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) vcl::SetBitmapPixel(src, x, y, rtl::RGBColor(uint8_t(10 * x + 1), uint8_t(20 * y + 2), 200));
    TBitmap32 b;
    b.Assign(src);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixel(x, y), Color32(uint8_t(10 * x + 1), uint8_t(20 * y + 2), 200, 255));

    b.SetPixel(1, 1, Color32(7, 8, 9, 0)); // a transparent pixel keeps its colour in 24 bits
    rtl::TBitmap out(9, 9, rtl::TPixelFormat::pf32bit);
    // AssignTo turns the 9 x 9 32-bit target into a 3 x 2 24-bit bitmap. The colours survive and
    // alpha is dropped, even where it was 0.
    b.AssignTo(out);
    EXPECT_EQ(out.PixelFormat(), rtl::TPixelFormat::pf24bit);
    ASSERT_EQ(out.Width(), 3);
    ASSERT_EQ(out.Height(), 2);
    EXPECT_EQ(vcl::BitmapPixel(out, 1, 1), rtl::RGBColor(7, 8, 9));
    EXPECT_EQ(vcl::BitmapPixel(out, 2, 0), rtl::RGBColor(21, 2, 200));
}

// The four bytes of each source pixel go into the pixel value from the low byte up, so 1, 2, 3, 4
// reads 0x04030201 and the fourth byte becomes alpha.
TEST(TBitmap32Copies, ThirtyTwoBitBitmapsBringTheirFourthByteAsAlpha) {
    rtl::TBitmap src(2, 1, rtl::TPixelFormat::pf32bit);
    uint8_t* row = src.ScanLine(0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(bytes, bytes + 8, row);
    TBitmap32 b;
    b.Assign(src);
    EXPECT_EQ(b.Pixel(0, 0), 0x04030201u);
    EXPECT_EQ(b.Pixel(1, 0), 0x08070605u);
}

// Random alpha plus one forced value of 17 guarantees a partly transparent image. The trip back
// must yield 24-bit colour with an alpha channel that is not marked Full and that matches the
// source.
TEST(TBitmap32Copies, ImagingBitmapRoundTripKeepsPixelsAndAlpha) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {7, 1}, {13, 9}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto src = testimg::Noise(w, h);
        testimg::AddRandomAlpha(*src, 99);
        src->AlphaChannel()->ScanLine(0)[0] = 17; // at least one pixel is not opaque
        TBitmap32 b;
        b.Assign(*src);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const pictor::TRGB p = src->Pixels_ie24RGB(x, y);
                EXPECT_EQ(b.Pixel(x, y), Color32(p.r, p.g, p.b, src->AlphaChannel()->ScanLine(y)[x]));
            }
        TIEBitmap back;
        b.AssignTo(back);
        EXPECT_EQ(back.PixelFormat(), pictor::ie24RGB);
        ASSERT_TRUE(back.HasAlphaChannel());
        EXPECT_FALSE(back.AlphaChannel()->Full);
        EXPECT_EQ(testimg::CompareBitmaps(*src, back, true), "");
    }
}

// An image without an alpha channel reads as alpha 255 in all 20 pixels of 5 x 4. Copying back
// into a 2 x 2 grey target that has an alpha channel must leave it with none, matching the source.
TEST(TBitmap32Copies, OpaqueImagesArriveWithAlpha255AndLeaveWithoutAnAlphaChannel) {
    auto src = testimg::Gradient(5, 4);
    ASSERT_FALSE(src->HasAlphaChannel());
    TBitmap32 b;
    b.Assign(*src);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(AlphaComponent(b.Bits()[i]), 255);
    EXPECT_FALSE(src->HasAlphaChannel()) << "reading the source must not give it an alpha channel";

    TIEBitmap dest(2, 2, pictor::ie8g);
    dest.AlphaChannel()->Fill(3); // an old alpha channel must not survive an opaque copy
    b.AssignTo(dest);
    EXPECT_FALSE(dest.HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*src, dest, true), "");
}

// A grey image is read through its colours, so red, green and blue come out equal and alpha is
// left at the Color32 default.
TEST(TBitmap32Copies, OtherImagingFormatsAreReadAsTheirColours) {
    auto grey = testimg::Gradient(6, 3, pictor::ie8g);
    TBitmap32 b;
    b.Assign(*grey);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const pictor::TRGB p = grey->GetPixels(x, y);
            EXPECT_EQ(b.Pixel(x, y), Color32(p.r, p.g, p.b));
            EXPECT_EQ(p.r, p.b);
        }
}

// A TIEBitmap wrapping a class-library bitmap of the same size receives the pixels straight into
// the host. A copy of a different size raises EIEException and leaves both the wrapper's size and
// the host's pixels unchanged.
TEST(TBitmap32Copies, AWrappedImagingBitmapIsWrittenInPlaceOrRefused) {
    rtl::TBitmap host(3, 2, rtl::TPixelFormat::pf24bit);
    TIEBitmap wrapped;
    wrapped.EncapsulateTBitmap(&host);
    TBitmap32 b(3, 2);
    b.Clear(Color32(1, 2, 3));
    b.AssignTo(wrapped);
    EXPECT_EQ(vcl::BitmapPixel(host, 2, 1), rtl::RGBColor(1, 2, 3));

    TBitmap32 other(4, 2);
    EXPECT_THROW(other.AssignTo(wrapped), pictor::EIEException);
    EXPECT_EQ(wrapped.Width(), 3);
    EXPECT_EQ(vcl::BitmapPixel(host, 0, 0), rtl::RGBColor(1, 2, 3));
}

// The colour-only copies give exactly what the trip through a 24-bit class-library bitmap gives:
// in opaque, whatever the alpha channel; back in place, the block and alpha channel kept.
TEST(TBitmap32Copies, ColourCopiesMatchTheTripThroughATwentyFourBitBitmap) {
    // The reference goes source, then 24-bit class-library bitmap, then Assign. AssignColours must
    // match it pixel for pixel with one change event. Going back, ColoursTo must write into the
    // source's existing colour and alpha blocks, same pointers, and give what AssignTo a 24-bit
    // bitmap followed by AssignImage gives.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 7}, {7, 1}, {13, 9}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto src = testimg::Noise(w, h);
        testimg::AddRandomAlpha(*src, 5);
        rtl::TBitmap through;
        src->CopyToTBitmap(through);
        TBitmap32 expected, direct;
        expected.Assign(through);
        int changes = 0;
        direct.OnChange = [&](rtl::TObject*) { ++changes; };
        direct.AssignColours(*src);
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(direct.Width(), w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(direct.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;

        // Back: a changed picture into the original, against AssignTo a 24-bit bitmap + AssignImage.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) direct.SetPixel(x, y, Color32(uint8_t(x * 19 + y), uint8_t(y * 7), uint8_t(x ^ y), 9));
        auto viaCopy = testimg::Noise(w, h);
        viaCopy->Assign(*src);
        rtl::TBitmap out;
        direct.AssignTo(out);
        TIEBitmap wrapped;
        wrapped.EncapsulateTBitmap(&out);
        viaCopy->AssignImage(wrapped);
        const uint8_t* block = src->ScanLine(0);
        const uint8_t* alphaBlock = src->AlphaChannel()->ScanLine(0);
        direct.ColoursTo(*src);
        EXPECT_EQ(src->ScanLine(0), block);
        EXPECT_EQ(src->AlphaChannel()->ScanLine(0), alphaBlock);
        EXPECT_EQ(testimg::CompareBitmaps(*viaCopy, *src, true), "");
    }
    TBitmap32 b(3, 2);
    TIEBitmap grey(3, 2, pictor::ie8g), small(2, 2, pictor::ie24RGB);
    // The colour copies accept only a 24-bit colour image of the bitmap's own size, so grey
    // raises, and a 2 x 2 target for a 3 x 2 bitmap raises.
    EXPECT_THROW(b.AssignColours(grey), pictor::EIEException);
    EXPECT_THROW(b.ColoursTo(grey), pictor::EIEException);
    EXPECT_THROW(b.ColoursTo(small), pictor::EIEException);
}

// One explicit Changed and one Clear each call both ChangeHook and OnChange once, and OnChange
// names the bitmap itself as sender.
TEST(TBitmap32Copies, ChangedReachesBothTheHookAndTheEvent) {
    TBitmap32 b(1, 1);
    int hook = 0, event = 0;
    b.ChangeHook = [&] { ++hook; };
    b.OnChange = [&](rtl::TObject* sender) {
        EXPECT_EQ(sender, &b);
        ++event;
    };
    b.Changed();
    b.Clear(kInk);
    EXPECT_EQ(hook, 2);
    EXPECT_EQ(event, 2);
}
