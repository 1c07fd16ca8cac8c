/*
 * Tests for the engine's per-pixel helpers: format kinds and channel layouts, rectangle clamping,
 * the byte image, row tables, lookup tables and tone curves, grey conversion, preview transfer,
 * and rectangle copies. Each engine routine is checked against a direct reference written here,
 * such as RefApplyLUTs, RefGray and RefTransfer, often on random bitmaps. Large inputs run under
 * scoped thread counts of 1 and 8 and must give identical bytes. Unsupported formats, null
 * pointers and empty or off-bitmap rectangles are expected to leave data unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEPixelFormat;
using testimg::CompareBitmaps;

namespace {

// Random bitmap of the given size and format, filled from the seed.
std::unique_ptr<TIEBitmap> NoiseBitmap(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

using testimg::Clone;

// The list covers 1-bit, palette, grey, 16-bit, float, CMYK, Lab and the RGB layouts, so every
// branch of the kind switch is reached.
const TIEPixelFormat kAllFormats[] = {pictor::ie1g,  pictor::ie8p,  pictor::ie8g,    pictor::ie16g,
                                      pictor::ie24RGB, pictor::ie32f, pictor::ieCMYK, pictor::ie48RGB,
                                      pictor::ieCIELab, pictor::ie32RGB};

TEST(EnginePixels, KindsAndLayouts) {
    for (TIEPixelFormat f : kAllFormats) {
        TIEBitmap b(2, 2, f);
        // The expected kind is 0 for both 8-bit layouts, 2 for 24-bit RGB, 3 for 32-bit RGB, and 4
        // for every other format in the list.
        const uint8_t expected = (f == pictor::ie8p || f == pictor::ie8g) ? 0
                                 : f == pictor::ie24RGB                  ? 2
                                 : f == pictor::ie32RGB                  ? 3
                                                                         : 4;
        EXPECT_EQ(PixelKindOf(&b), expected) << pictor::PixelFormatName(f);
    }
    EXPECT_EQ(PixelKindOf(nullptr), PixelKindUnsupported);

    struct Layout {
        uint8_t kind;
        bool alpha;
        int bpp, last;
    };
    // Kind 0 uses one byte with channel 0 last. Kind 2 uses three bytes with channel 2 last. Kind
    // 3 uses four bytes and reaches channel 3 only with alpha. Kind 4 must leave the outputs at
    // their -7 and -9 starting values.
    const Layout layouts[] = {{0, false, 1, 0}, {0, true, 1, 0}, {2, false, 3, 2}, {2, true, 3, 2},
                              {3, false, 4, 2}, {3, true, 4, 3}, {4, false, -7, -9}, {4, true, -7, -9}};
    for (const auto& l : layouts) {
        int bpp = -7, last = -9;
        ChannelLayoutOf(bpp, last, l.kind, l.alpha);
        EXPECT_EQ(bpp, l.bpp) << int(l.kind);
        EXPECT_EQ(last, l.last) << int(l.kind);
    }
}

TEST(EnginePixels, ClampRectAndClampAddDiff) {
    int x1, y1, x2, y2;
    // The rectangle is cut to 0..width-1 and 0..height-1. A rectangle wholly off the bitmap comes
    // back with its start past its end, which callers treat as empty.
    ClampRectToBitmap(x1, y1, x2, y2, rtl::Rect(-5, -5, 10000, 10000), 100, 50);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 99);
    EXPECT_EQ(y2, 49);
    ClampRectToBitmap(x1, y1, x2, y2, rtl::Rect(120, 3, 130, 8), 100, 50);
    EXPECT_GT(x1, x2);
    ClampRectToBitmap(x1, y1, x2, y2, rtl::Rect(3, -20, 8, -2), 100, 50);
    EXPECT_GT(y1, y2);

    // The cases fit third + (first - second), clamped to 0..255: 100 + 50 = 150, 100 + 200 clamps
    // to 255, 100 - 200 clamps to 0, and 77 + 0 = 77.
    EXPECT_EQ(ClampAddDiff(150, 100, 100), 150);
    EXPECT_EQ(ClampAddDiff(255, 55, 100), 255); // +200 on 100
    EXPECT_EQ(ClampAddDiff(0, 200, 100), 0);
    EXPECT_EQ(ClampAddDiff(10, 10, 77), 77);
}

// The byte image holds its rows in one block: sizes with a zero side, resizing that keeps the
// overlap and clears the rest, copies that do not share bytes, adopted bitmap rows.
TEST(EnginePixels, ByteImageRowsResizeCopyAndAdopt) {
    TbeMaskarray a = {{1, 2, 3}, {4, 5, 6}};
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a.RowLength(), 3u);
    // Growing to 3 rows of 4 bytes keeps the old bytes in place and zeroes the new ones; shrinking
    // keeps the top-left overlap.
    a.Resize(3, 4);
    const uint8_t grown[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {0, 0, 0, 0}};
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 4; ++x) EXPECT_EQ(a[y][x], grown[y][x]) << y << "," << x;
    a.Resize(1, 2);
    EXPECT_TRUE(a == TbeMaskarray({{1, 2}}));

    // The copy owns its own bytes, so writing to b must not change a.
    TbeMaskarray b = a;
    b[0][0] = 9;
    EXPECT_EQ(a[0][0], 1);
    EXPECT_FALSE(a == b);

    TbeMaskarray rowsOnly;
    rowsOnly.Resize(4, 0); // rows without bytes, as a mask 0 wide has
    EXPECT_EQ(rowsOnly.size(), 4u);
    EXPECT_EQ(rowsOnly[3].size(), 0u);
    // Filling rows that have no bytes must not touch any memory.
    rowsOnly.Fill(7);

    auto bmp = testimg::Noise(5, 3, pictor::ie8g, 4);
    auto expected = testimg::Clone(*bmp);
    // The row pointer is taken before the bitmap is moved away, so the test can show that Adopt
    // uses those same rows without copying them.
    const uint8_t* rows = bmp->ScanLine(0);
    TbeMaskarray adopted;
    adopted.Adopt(std::move(bmp));
    ASSERT_EQ(adopted.size(), 3u);
    EXPECT_EQ(adopted.Row(0), rows); // the bitmap's own rows, not a copy
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(adopted[static_cast<size_t>(y)][static_cast<size_t>(x)], expected->ScanLine(y)[x]);
    // Only 8-bit bitmaps can be adopted; a 24-bit one is refused with an exception.
    EXPECT_THROW(adopted.Adopt(std::make_unique<TIEBitmap>(2, 2, pictor::ie24RGB)), std::invalid_argument);
}

TEST(EnginePixels, BitmapToByteArrayCopiesRowsOfSupportedKinds) {
    struct Case {
        TIEPixelFormat f;
        int bpp;
    };
    const Case cases[] = {{pictor::ie8g, 1}, {pictor::ie8p, 1}, {pictor::ie24RGB, 3}, {pictor::ie32RGB, 4}};
    for (const auto& c : cases) {
        auto b = NoiseBitmap(7, 5, c.f, 3);
        TbeMaskarray bytes;
        BitmapToByteArray(bytes, b.get());
        ASSERT_EQ(bytes.size(), 5u);
        for (int y = 0; y < 5; ++y) {
            // Each row holds width times bytes-per-pixel bytes, copied exactly from the bitmap's
            // scanline.
            ASSERT_EQ(bytes[static_cast<size_t>(y)].size(), static_cast<size_t>(7 * c.bpp));
            for (int k = 0; k < 7 * c.bpp; ++k) EXPECT_EQ(bytes[static_cast<size_t>(y)][static_cast<size_t>(k)], b->ScanLine(y)[k]);
        }
    }
    TbeMaskarray keep = {{1, 2, 3}};
    TIEBitmap words(4, 4, pictor::ie48RGB);
    // A 48-bit bitmap and a null pointer must both leave the existing contents as they were.
    BitmapToByteArray(keep, &words);
    BitmapToByteArray(keep, nullptr);
    ASSERT_EQ(keep.size(), 1u);
    EXPECT_EQ(keep[0][2], 3);
}

TEST(EnginePixels, RowTables) {
    TIEBitmap b(6, 9, pictor::ie24RGB);
    TbeScanlines t;
    t.CreateScanlines(&b);
    ASSERT_EQ(t.Scanlines.size(), 9u);
    for (int y = 0; y < 9; ++y) EXPECT_EQ(t.Scanlines[static_cast<size_t>(y)], b.ScanLine(y));
    // With a row range, the table keeps one slot per bitmap row, but only rows 2..4 get pointers;
    // the rest are null.
    t.CreateScanlines(&b, 2, 4);
    ASSERT_EQ(t.Scanlines.size(), 9u);
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ(t.Scanlines[static_cast<size_t>(y)], (y >= 2 && y <= 4) ? b.ScanLine(y) : nullptr) << y;
    // An out-of-range span is clipped to the bitmap's rows.
    t.CreateScanlines(&b, -3, 100); // clipped to the bitmap
    EXPECT_EQ(t.Scanlines[0], b.ScanLine(0));
    EXPECT_EQ(t.Scanlines[8], b.ScanLine(8));
    t.CreateScanlines_RGB(&b);
    ASSERT_EQ(t.Scanlines_RGB.size(), 9u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t.Scanlines_RGB[5]), b.ScanLine(5));
    t.CreateScanlines(nullptr);
    EXPECT_TRUE(t.Scanlines.empty());
}

float PlusHalf(float x) { return x + 0.5f; }
float Steep(float x) { return 3.0f * x - 200.0f; }
float NotANumber(float) { return std::nanf(""); }
float Invert(float x) { return 255.0f - x; }
float Darken(float x) { return x * 0.5f; }
float Brighten(float x) { return x + 40.0f; }

TEST(EnginePixels, LookUpTables) {
    TbeLUT lut;
    FillIdentityLUT(lut);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[static_cast<size_t>(i)], i);

    // Each i + 0.5 is an exact tie, so even i rounds down and odd i rounds up. At 255, 255.5
    // rounds to 256 and clamps to 255.
    BuildLUTFromFunc(lut, PlusHalf); // every entry a tie: halves to even
    for (int i = 0; i < 255; ++i) EXPECT_EQ(lut[static_cast<size_t>(i)], (i % 2 == 0) ? i : i + 1) << i;
    EXPECT_EQ(lut[255], 255);
    // 3 * 66 - 200 = -2 clamps to 0, 3 * 67 - 200 = 1, 3 * 151 - 200 = 253, and 3 * 152 - 200 =
    // 256 clamps to 255.
    BuildLUTFromFunc(lut, Steep);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[66], 0);   // -2
    EXPECT_EQ(lut[67], 1);
    EXPECT_EQ(lut[151], 253);
    EXPECT_EQ(lut[152], 255); // 256 clamps
    // A NaN result is stored as 0.
    BuildLUTFromFunc(lut, NotANumber);
    EXPECT_EQ(lut[100], 0);
}

// t3[tk[b]] per byte, straight from the definition.
void RefApplyLUTs(const TbeLUTSet& t, TIEBitmap& b, int x1, int y1, int x2, int y2) {
    const int bpp = b.PixelFormat() == pictor::ie24RGB ? 3 : b.PixelFormat() == pictor::ie32RGB ? 4 : 1;
    const int last = bpp == 1 ? 0 : 2;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            for (int k = 0; k <= last; ++k) {
                uint8_t& v = b.ScanLine(y)[x * bpp + k];
                v = t[3][t[static_cast<size_t>(k)][v]];
            }
}

TEST(EnginePixels, ApplyLUTsMatchesThePlainDefinition) {
    TbeLUTSet tables;
    testimg::Rng rng(5);
    for (auto& t : tables)
        for (auto& v : t) v = static_cast<uint8_t>(rng.Next());
    const TIEPixelFormat formats[] = {pictor::ie8g, pictor::ie8p, pictor::ie24RGB, pictor::ie32RGB};
    struct R {
        TRect rect;
        int x1, y1, x2, y2;
    };
    // The rectangles cover the full bitmap, an inner part, an oversized one clipped to the full
    // bitmap, and the single bottom-right pixel.
    const R rects[] = {{rtl::Rect(0, 0, 16, 10), 0, 0, 16, 10},
                       {rtl::Rect(3, 2, 9, 7), 3, 2, 9, 7},
                       {rtl::Rect(-4, -9, 500, 500), 0, 0, 16, 10},
                       {rtl::Rect(16, 10, 16, 10), 16, 10, 16, 10}};
    for (TIEPixelFormat f : formats)
        for (const auto& r : rects) {
            auto b = NoiseBitmap(17, 11, f, 9);
            testimg::AddRandomAlpha(*b, 4);
            auto expected = Clone(*b);
            RefApplyLUTs(tables, *expected, r.x1, r.y1, r.x2, r.y2);
            ApplyLUTs(tables, b.get(), r.rect);
            EXPECT_EQ(CompareBitmaps(*b, *expected), "") << pictor::PixelFormatName(f) << " " << r.x1;
        }
}

// A rectangle of over a megapixel spreads its rows over threads: one thread and eight give the
// plain definition's bytes, inside the rectangle and (untouched) around it. Channel tables of
// their own, and the usual all-channels curve alone (one table for every byte of a row).
TEST(EnginePixels, ApplyLUTsOnALargeRectangleIsThePlainDefinitionOnOneAndManyThreads) {
    TbeLUTSet own, allAlike;
    testimg::Rng rng(11);
    for (auto& t : own)
        for (auto& v : t) v = static_cast<uint8_t>(rng.Next());
    // allAlike gives the three channel tables the identity, so only table 3 changes the bytes;
    // this is the case where every byte of a row uses one table.
    for (size_t k = 0; k < 3; ++k) FillIdentityLUT(allAlike[k]);
    allAlike[3] = own[3];
    const struct {
        const TbeLUTSet* tables;
        const char* name;
    } sets[] = {{&own, "own tables"}, {&allAlike, "one table"}};
    for (const auto& set : sets) {
        for (TIEPixelFormat f : {pictor::ie8g, pictor::ie24RGB, pictor::ie32RGB}) {
            SCOPED_TRACE(std::string(pictor::PixelFormatName(f)) + ", " + set.name);
            const auto source = NoiseBitmap(1103, 1021, f, 17);
            const int x1 = 3, y1 = 1, x2 = 1100, y2 = 1019; // 1098 x 1019 pixels
            // The rectangle must reach IEParallelPixels so that the rows can be spread over
            // threads.
            ASSERT_GE(int64_t(x2 - x1 + 1) * (y2 - y1 + 1), pictor::IEParallelPixels);
            auto expected = Clone(*source);
            RefApplyLUTs(*set.tables, *expected, x1, y1, x2, y2);
            for (int threads : {1, 8}) {
                // The thread count holds only while count is in scope, so each pass of the loop
                // runs with its own setting.
                pictor::TIEThreadCount count(threads);
                auto b = Clone(*source);
                ApplyLUTs(*set.tables, b.get(), rtl::Rect(x1, y1, x2, y2));
                EXPECT_EQ(CompareBitmaps(*b, *expected), "") << threads << " threads";
            }
        }
    }
}

TEST(EnginePixels, ApplyLUTsLeavesUnsupportedEmptyAndOutsideAlone) {
    TbeLUTSet tables;
    for (auto& t : tables)
        for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(255 - v);
    // None of these formats may be changed by the lookup tables or by the tone curves, even though
    // the tables here invert every byte.
    for (TIEPixelFormat f : {pictor::ie1g, pictor::ie16g, pictor::ie48RGB, pictor::ie32f, pictor::ieCMYK,
                             pictor::ieCIELab}) {
        auto b = NoiseBitmap(9, 4, f, 2);
        auto before = Clone(*b);
        ApplyLUTs(tables, b.get(), rtl::Rect(0, 0, 8, 3));
        ApplyToneCurves(b.get(), rtl::Rect(0, 0, 8, 3), Invert, Invert, Invert, Invert);
        EXPECT_EQ(CompareBitmaps(*b, *before), "") << pictor::PixelFormatName(f);
    }
    auto b = NoiseBitmap(9, 4, pictor::ie24RGB, 2);
    auto before = Clone(*b);
    ApplyLUTs(tables, b.get(), rtl::Rect(20, 0, 30, 3));
    // A rectangle with its left edge past its right edge covers no pixel.
    ApplyLUTs(tables, b.get(), rtl::Rect(5, 2, 4, 3)); // inverted rectangle: no pixel
    EXPECT_EQ(CompareBitmaps(*b, *before), "");
    // Null and empty bitmaps need only return without touching memory.
    ApplyLUTs(tables, nullptr, rtl::Rect(0, 0, 1, 1));
    TIEBitmap empty;
    ApplyLUTs(tables, &empty, rtl::Rect(0, 0, 1, 1));
}

TEST(EnginePixels, ApplyToneCurvesByChannel) {
    TIEBitmap b(2, 1, pictor::ie24RGB);
    b.Pixels_ie24RGB(0, 0) = pictor::CreateRGB(30, 20, 10); // r, g, b
    b.Pixels_ie24RGB(1, 0) = pictor::CreateRGB(250, 128, 3);
    auto before = Clone(b);
    // With no function given, every pixel stays as it was.
    ApplyToneCurves(&b, rtl::Rect(0, 0, 1, 0), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(CompareBitmaps(b, *before), "");

    // Only the all-channels function: each byte f(v), rounded and clamped.
    ApplyToneCurves(&b, rtl::Rect(0, 0, 1, 0), nullptr, nullptr, nullptr, Steep);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), pictor::CreateRGB(0, 0, 0)); // 3v - 200 < 0
    // For (250, 128, 3): 550 clamps to 255, 3 * 128 - 200 = 184, and -191 clamps to 0.
    EXPECT_EQ(b.Pixels_ie24RGB(1, 0), pictor::CreateRGB(255, 184, 0));

    // Per channel first, then the all-channels table: red inverted, green halved, blue raised.
    b.Pixels_ie24RGB(0, 0) = pictor::CreateRGB(30, 21, 10);
    ApplyToneCurves(&b, rtl::Rect(0, 0, 0, 0), Invert, Darken, Brighten, Brighten);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), pictor::CreateRGB(255, 50, 90)); // 225+40 clamps; round(10.5)=10 +40; 50+40
}

// Each product is rounded on its own before the three are added. The weights are float constants
// widened to double, so 0.07f is not exactly 0.07; this is what tips 50 * 0.07f just past 3.5.
int RefGray(int b, int g, int r) {
    return static_cast<int>(std::nearbyint(b * static_cast<double>(0.07f))) +
           static_cast<int>(std::nearbyint(g * static_cast<double>(0.64f))) +
           static_cast<int>(std::nearbyint(r * static_cast<double>(0.29f)));
}

TEST(EnginePixels, ToGray8RoundsEachProductOnItsOwn) {
    struct Case {
        uint8_t r, g, b;
        int grey;
    };
    const Case cases[] = {{255, 255, 255, 255}, {255, 0, 0, 74}, {0, 255, 0, 163}, {0, 0, 255, 18}, {0, 0, 0, 0},
                          {5, 1, 50, 6},  // 3.5000000149 -> 4, 0.64 -> 1, 1.45 -> 1
                          {2, 10, 22, 9}, // 1.54 -> 2, 6.4 -> 6, 0.58 -> 1
                          {2, 0, 8, 2}};  // 0.56 -> 1 and 0.58 -> 1: rounding the sum 1.14 would give 1
    for (const auto& c : cases) {
        TIEBitmap b(1, 1, pictor::ie24RGB);
        b.Pixels_ie24RGB(0, 0) = pictor::CreateRGB(c.r, c.g, c.b);
        ToGray8(&b);
        ASSERT_EQ(b.PixelFormat(), pictor::ie8g);
        EXPECT_EQ(b.ScanLine(0)[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(c.grey, RefGray(c.b, c.g, c.r));
    }

    // Rows shorter than, equal to and past the wide form's blocks, with tails of every kind.
    for (TIEPixelFormat f : {pictor::ie24RGB, pictor::ie32RGB})
        for (int w : {13, 32, 45, 64, 97}) {
            // The random alpha plane lets the test show that the grey conversion carries it over.
            auto b = NoiseBitmap(w, 6, f, 11);
            testimg::AddRandomAlpha(*b, 12);
            auto src = Clone(*b);
            ToGray8(b.get());
            ASSERT_EQ(b->PixelFormat(), pictor::ie8g);
            ASSERT_EQ(b->Width(), w);
            const int bpp = f == pictor::ie24RGB ? 3 : 4;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = src->ScanLine(y) + x * bpp;
                    // Bytes are read as blue, green, red, in that order, within each pixel.
                    EXPECT_EQ(b->ScanLine(y)[x], RefGray(p[0], p[1], p[2])) << w << " wide: " << x << "," << y;
                }
            // The alpha plane survives.
            ASSERT_TRUE(b->HasAlphaChannel());
            EXPECT_EQ(CompareBitmaps(*b->AlphaChannel(), *src->AlphaChannel()), "");
        }

    ToGray8(nullptr);
    // Null, 1-bit, already-grey and 48-bit bitmaps must all be left as they were.
    for (TIEPixelFormat f : {pictor::ie1g, pictor::ie8g, pictor::ie48RGB}) {
        auto b = NoiseBitmap(5, 3, f, 1);
        auto before = Clone(*b);
        ToGray8(b.get());
        EXPECT_EQ(CompareBitmaps(*b, *before), "") << pictor::PixelFormatName(f);
    }
}

TEST(EnginePixels, ToGray8OfEveryColourIsThePlainSumOnOneAndManyThreads) {
    // Every blue and green level against every red level of a column: the whole cube once, in a
    // bitmap large enough for the rows to spread over threads, both pixel layouts.
    for (TIEPixelFormat f : {pictor::ie24RGB, pictor::ie32RGB}) {
        const int bpp = f == pictor::ie24RGB ? 3 : 4;
        // The 4096 x 4096 bitmap holds 16 x 16 tiles of 256 x 256 pixels. Within a tile, y gives
        // the blue level and x the green level, and the tile's position gives the red level.
        TIEBitmap cube(4096, 4096, f);
        for (int y = 0; y < 4096; ++y) {
            uint8_t* p = cube.ScanLine(y);
            for (int x = 0; x < 4096; ++x, p += bpp) {
                p[0] = static_cast<uint8_t>(y & 255);                 // blue
                p[1] = static_cast<uint8_t>(x & 255);                 // green
                // (y >> 8) and (x >> 8) each run 0..15, so red = 16 * tile row + tile column
                // covers 0..255. Every (b, g, r) triple therefore appears exactly once.
                p[2] = static_cast<uint8_t>((y >> 8) * 16 + (x >> 8)); // red
            }
        }
        TIEBitmap one, many;
        one.Assign(cube);
        many.Assign(cube);
        {
            pictor::TIEThreadCount threads(1);
            ToGray8(&one);
        }
        {
            pictor::TIEThreadCount threads(8);
            ToGray8(&many);
        }
        ASSERT_EQ(many.PixelFormat(), pictor::ie8g);
        EXPECT_EQ(CompareBitmaps(one, many), "");
        // Every mismatch is counted, but only the first four are reported, so a systematic error
        // does not flood the log.
        int wrong = 0;
        for (int y = 0; y < 4096; ++y) {
            const uint8_t* p = cube.ScanLine(y);
            for (int x = 0; x < 4096; ++x, p += bpp)
                if (many.ScanLine(y)[x] != RefGray(p[0], p[1], p[2]) && ++wrong < 5)
                    ADD_FAILURE() << "b " << int(p[0]) << " g " << int(p[1]) << " r " << int(p[2]);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Straight transcription: per pixel, Trunc(scale * coordinate) of the reduced copies.
void RefTransfer(TIEBitmap& t, const TIEBitmap& pr, const TIEBitmap& un, int x1, int y1, int x2, int y2) {
    const double sy = static_cast<double>(pr.Height()) / t.Height();
    const double sx = static_cast<double>(pr.Width()) / t.Width();
    const int bpp = t.PixelFormat() == pictor::ie24RGB ? 3 : 1;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const int ry = static_cast<int>(sy * y), rx = static_cast<int>(sx * x);
            for (int k = 0; k < bpp; ++k) {
                uint8_t& v = t.ScanLine(y)[x * bpp + k];
                const int d = pr.ScanLine(ry)[rx * bpp + k] - un.ScanLine(ry)[rx * bpp + k];
                v = static_cast<uint8_t>(std::min(255, std::max(0, v + d)));
            }
        }
}

TEST(EnginePixels, TransferFromPreviewCopyMapsToTheNearestReducedPixel) {
    struct Case {
        int tw, th, cw, ch;
        TRect rect;
        int x1, y1, x2, y2;
    };
    const Case cases[] = {
        {37, 23, 10, 7, rtl::Rect(0, 0, 36, 22), 0, 0, 36, 22},
        {37, 23, 10, 7, rtl::Rect(5, 3, 30, 19), 5, 3, 30, 19},
        {40, 40, 40, 40, rtl::Rect(-3, -3, 99, 99), 0, 0, 39, 39}, // same size
        {9, 31, 3, 30, rtl::Rect(0, 0, 8, 30), 0, 0, 8, 30},
        {60, 4, 7, 1, rtl::Rect(0, 0, 59, 3), 0, 0, 59, 3},
    };
    for (TIEPixelFormat f : {pictor::ie8g, pictor::ie24RGB})
        for (const auto& c : cases) {
            auto target = NoiseBitmap(c.tw, c.th, f, 21);
            auto un = NoiseBitmap(c.cw, c.ch, f, 22);
            auto pr = NoiseBitmap(c.cw, c.ch, f, 23);
            auto expected = Clone(*target);
            RefTransfer(*expected, *pr, *un, c.x1, c.y1, c.x2, c.y2);
            TransferFromPreviewCopy(target.get(), pr.get(), un.get(), c.rect);
            EXPECT_EQ(CompareBitmaps(*target, *expected), "") << pictor::PixelFormatName(f) << " " << c.tw;
        }
}

TEST(EnginePixels, TransferFromPreviewCopyClampsAndKeepsUnchangedPixels) {
    TIEBitmap target(4, 4, pictor::ie8g), un(2, 2, pictor::ie8g), pr(2, 2, pictor::ie8g);
    target.Fill(100);
    un.Fill(50);
    pr.Assign(un);
    auto before = Clone(target);
    TransferFromPreviewCopy(&target, &pr, &un, rtl::Rect(0, 0, 3, 3));
    // Identical copies give a zero difference, so nothing changes.
    EXPECT_EQ(CompareBitmaps(target, *before), "");
    pr.Fill(250); // +200
    TransferFromPreviewCopy(&target, &pr, &un, rtl::Rect(0, 0, 3, 3));
    // 100 + (250 - 50) = 300 clamps to 255.
    EXPECT_EQ(target.ScanLine(3)[3], 255);
    pr.Fill(0); // -50
    target.Fill(20);
    TransferFromPreviewCopy(&target, &pr, &un, rtl::Rect(0, 0, 3, 3));
    // 20 + (0 - 50) = -30 clamps to 0.
    EXPECT_EQ(target.ScanLine(2)[1], 0);
}

TEST(EnginePixels, TransferFromPreviewCopyGuards) {
    auto target = NoiseBitmap(8, 8, pictor::ie24RGB, 1);
    auto before = Clone(*target);
    auto un = NoiseBitmap(4, 4, pictor::ie24RGB, 2);
    auto pr = NoiseBitmap(4, 4, pictor::ie24RGB, 3);
    auto prGrey = NoiseBitmap(4, 4, pictor::ie8g, 3);
    auto unSmall = NoiseBitmap(3, 4, pictor::ie24RGB, 2);
    auto unGrey = NoiseBitmap(4, 4, pictor::ie8g, 2);
    TIEBitmap emptyPr(0, 0, pictor::ie24RGB), emptyUn(0, 0, pictor::ie24RGB);
    const TRect all = rtl::Rect(0, 0, 7, 7);
    TransferFromPreviewCopy(nullptr, pr.get(), un.get(), all);
    TransferFromPreviewCopy(target.get(), nullptr, un.get(), all);
    // Each guard call must return without writing. The last call's rectangle starts past the
    // 8-pixel width.
    TransferFromPreviewCopy(target.get(), pr.get(), nullptr, all);       // the unprocessed copy is needed too
    TransferFromPreviewCopy(target.get(), prGrey.get(), un.get(), all);  // other format
    TransferFromPreviewCopy(target.get(), pr.get(), unGrey.get(), all);  // copies differ in format
    TransferFromPreviewCopy(target.get(), pr.get(), unSmall.get(), all); // copies differ in size
    TransferFromPreviewCopy(target.get(), &emptyPr, &emptyUn, all);
    TransferFromPreviewCopy(target.get(), pr.get(), un.get(), rtl::Rect(9, 0, 12, 7)); // outside
    EXPECT_EQ(CompareBitmaps(*target, *before), "");

    auto t32 = NoiseBitmap(8, 8, pictor::ie32RGB, 1);
    auto t32before = Clone(*t32);
    auto pr32 = NoiseBitmap(4, 4, pictor::ie32RGB, 3), un32 = NoiseBitmap(4, 4, pictor::ie32RGB, 4);
    // A 32-bit target is expected to be left unchanged as well.
    TransferFromPreviewCopy(t32.get(), pr32.get(), un32.get(), all);
    EXPECT_EQ(CompareBitmaps(*t32, *t32before), "");
}

TEST(EnginePixels, CopyRectAtAndCopyBitmapAtCarryAlpha) {
    auto src = NoiseBitmap(5, 4, pictor::ie24RGB, 8);
    testimg::AddRandomAlpha(*src, 9);
    TIEBitmap dst(10, 10, pictor::ie24RGB);
    // The whole source, with its alpha, lands at offset (3, 2) in the destination.
    CopyBitmapAt(src.get(), &dst, 3, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(dst.Pixels_ie24RGB(x + 3, y + 2), src->Pixels_ie24RGB(x, y));
            EXPECT_EQ(dst.AlphaChannel()->ScanLine(y + 2)[x + 3], src->AlphaChannel()->ScanLine(y)[x]);
        }
    TIEBitmap grey(10, 10, pictor::ie8g);
    // The test expects destination pixels (0, 0) and (1, 1) to take source pixels (1, 1) and (2,
    // 2) after conversion to 8-bit grey.
    CopyRectAt(src.get(), &grey, 0, 0, 1, 1, 2, 2); // converted to the target's format
    auto converted = Clone(*src);
    converted->ConvertTo(pictor::ie8g);
    EXPECT_EQ(grey.ScanLine(0)[0], converted->ScanLine(1)[1]);
    EXPECT_EQ(grey.ScanLine(1)[1], converted->ScanLine(2)[2]);
    // Null bitmaps on either side need only return without writing.
    CopyRectAt(nullptr, &grey, 0, 0, 0, 0, 1, 1);
    CopyBitmapAt(src.get(), nullptr, 0, 0);
}

} // namespace
