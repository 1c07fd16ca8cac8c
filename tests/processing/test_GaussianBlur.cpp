// The fixed-point Gaussian blur against a plain transcription: kernel by the formula, each run
// blurred pixel by pixel with the out-of-run weights summed onto the end pixels, columns gathered
// one by one into a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "processing/GaussianBlur.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// ---------------------------------------------------------------- reference transcription

struct RefKernel {
    // h is the half-width in use. w holds weights for offsets -100..100, and W maps an offset j to
    // index j + 100.
    int h = 1;
    std::vector<int32_t> w = std::vector<int32_t>(201);
    int32_t W(int j) const { return w[static_cast<size_t>(j + 100)]; }
};

// Samples exp(-t²/2) at t = j/r for every offset, normalises the samples to 65536 in fixed point
// with rounding, then shrinks h while both outer weights are zero. For r = 0.1, offset 1 gives t =
// 10, whose weight rounds to 0, so h ends at 1 with the centre at 65536.
RefKernel RefMakeKernel(double r) {
    RefKernel k;
    double real[201];
    double s = 0;
    for (int j = -100; j <= 100; ++j) {
        const double t = j / r;
        real[j + 100] = std::exp(((0 - t) * t) / 2);
    }
    for (int j = -100; j <= 100; ++j) s += real[j + 100];
    // Each weight is rounded on its own, so the total can miss 65536 by a few units, such as 65533
    // for radius 10.
    for (int j = -100; j <= 100; ++j) k.w[static_cast<size_t>(j + 100)] = static_cast<int32_t>(std::nearbyint(real[j + 100] * 65536 / s));
    k.h = 100;
    while (k.h > 1 && k.W(k.h) == 0 && k.W(-k.h) == 0) --k.h;
    return k;
}

// One run of n pixels of C interleaved channels.
void RefBlurRun(const RefKernel& k, const uint8_t* p, uint8_t* out, int n, int C) {
    // Each output starts from 32768, so the final >> 16 rounds rather than truncates. Kernel
    // positions before 0 add their weights onto the first pixel, and positions past n-1 add theirs
    // onto the last pixel. For n = 1, every weight therefore lands on p[0].
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c) {
            int32_t acc = 32768;
            int32_t before = 0, after = 0;
            // Counts only positions left of the run; the loop is empty once i >= h.
            for (int pos = i - k.h; pos < 0; ++pos) before += k.W(pos - i);
            acc += before * p[c];
            // Positions inside the run, bounded on both sides so no read leaves p.
            for (int pos = std::max(0, i - k.h); pos <= std::min(n - 1, i + k.h); ++pos) acc += k.W(pos - i) * p[pos * C + c];
            for (int pos = n; pos <= i + k.h; ++pos) after += k.W(pos - i);
            acc += after * p[(n - 1) * C + c];
            out[i * C + c] = static_cast<uint8_t>(acc >> 16);
        }
}

// Blurs the w x h block at origin (stride bytes per row) like the whole-bitmap blur.
void RefBlurPlane(uint8_t* origin, ptrdiff_t stride, int w, int h, int C, double radius) {
    const RefKernel k = RefMakeKernel(radius);
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(w, h)) * C), col(static_cast<size_t>(h) * C);
    for (int y = 0; y < h; ++y) {
        RefBlurRun(k, origin + y * stride, buf.data(), w, C);
        // The row result goes through buf because RefBlurRun reads neighbours of the whole row
        // while writing outputs.
        std::copy(buf.begin(), buf.begin() + w * C, origin + y * stride);
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < C; ++c) buf[static_cast<size_t>(y * C + c)] = origin[y * stride + x * C + c];
        RefBlurRun(k, buf.data(), col.data(), h, C);
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < C; ++c) origin[y * stride + x * C + c] = col[static_cast<size_t>(y * C + c)];
    }
}

void RefGBlur(TIEBitmap& bmp, double radius) {
    // Only ie24RGB is treated as three interleaved channels; any other format is blurred as one
    // byte per pixel.
    RefBlurPlane(bmp.ScanLine(0), bmp.RowLen(), bmp.Width(), bmp.Height(), bmp.PixelFormat() == ie24RGB ? 3 : 1, radius);
}

// Sums all 201 slots in 64 bits, including the zero weights beyond h.
int64_t KernelSum(const TIEGaussKernel& k) {
    int64_t s = 0;
    for (int j = -100; j <= 100; ++j) s += k.Weight(j);
    return s;
}

// Radii from below the identity threshold up to past the 100-offset cut.
const double kRadii[] = {0.1, 0.5, 1.0, 1.7, 3.0, 4.0, 10.0, 50.0};

} // namespace

// ---------------------------------------------------------------- kernel

TEST(GaussKernel, HalfWidthAndSumOfTheNamedRadii) {
    struct Case { double radius; int h; int64_t sum; };
    // The sums show the per-weight rounding: 65535, 65535, 65536 and 65533 rather than exactly
    // 65536.
    const Case cases[] = {{1, 4, 65535}, {3, 13, 65535}, {4, 17, 65536}, {10, 41, 65533}};
    for (const Case& c : cases) {
        TIEGaussKernel k;
        _IEMakeGaussKernel(k, c.radius);
        EXPECT_EQ(k.h, c.h) << "radius " << c.radius;
        EXPECT_EQ(KernelSum(k), c.sum) << "radius " << c.radius;
    }
}

TEST(GaussKernel, TinyRadiusIsTheIdentityWithHalfWidthOne) {
    TIEGaussKernel k;
    _IEMakeGaussKernel(k, 0.1);
    EXPECT_EQ(k.h, 1);
    EXPECT_EQ(k.Weight(0), 65536);
    for (int j = 1; j <= 100; ++j) {
        EXPECT_EQ(k.Weight(j), 0);
        EXPECT_EQ(k.Weight(-j), 0);
    }
}

// At radius 50 the Gaussian still has weight at offset 100, so h stops at the array limit. There t
// = 100/50 = 2, and Real(100) is the unnormalised sample exp(-2).
TEST(GaussKernel, LargeRadiusIsCutAtOneHundred) {
    TIEGaussKernel k;
    _IEMakeGaussKernel(k, 50);
    EXPECT_EQ(k.h, 100);
    // exp(-2) at the cut is far from negligible.
    EXPECT_GT(k.Weight(100), 0);
    EXPECT_NEAR(k.Real(100), std::exp(-2.0), 1e-15);
}

TEST(GaussKernel, MatchesTheFormulaAndIsSymmetric) {
    // The radii include 1000, where the 201 samples are nearly flat and each weight is about
    // 65536/201.
    for (double r : {0.3, 0.5, 0.77, 1.0, 2.2, 6.5, 17.0, 33.3, 80.0, 1000.0}) {
        TIEGaussKernel k;
        _IEMakeGaussKernel(k, r);
        const RefKernel ref = RefMakeKernel(r);
        EXPECT_EQ(k.h, ref.h) << r;
        for (int j = -100; j <= 100; ++j) {
            ASSERT_EQ(k.Weight(j), ref.W(j)) << r << " at " << j;
            // The symmetry check guards against offset sign mistakes in Weight.
            ASSERT_EQ(k.Weight(j), k.Weight(-j));
        }
        EXPECT_GE(k.h, 1);
    }
}

TEST(GaussKernel, NoRadiusGivesTheIdentity) {
    // Zero, negative, NaN and negative infinity radii must all give the single centre weight
    // 65536.
    for (double r : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        TIEGaussKernel k;
        _IEMakeGaussKernel(k, r);
        EXPECT_EQ(k.h, 1);
        EXPECT_EQ(k.Weight(0), 65536);
        EXPECT_EQ(KernelSum(k), 65536);
    }
}

// ---------------------------------------------------------------- row routines

TEST(BlurRow, RunsOfEveryLengthMatchTheTranscription) {
    testimg::Rng rng(99);
    for (double r : kRadii) {
        const RefKernel ref = RefMakeKernel(r);
        TIEGaussKernel k;
        _IEMakeGaussKernel(k, r);
        // Lengths around the kernel width: shorter runs repeat both end pixels.
        for (int n : {1, 2, 3, 5, ref.h, ref.h + 1, 2 * ref.h, 2 * ref.h + 1, 2 * ref.h + 2, 2 * ref.h + 40, 301}) {
            if (n < 1) continue;
            // src holds 3n random bytes. The 8-bit run reads its first n bytes, and the 24-bit run
            // reads all of them.
            std::vector<uint8_t> src(static_cast<size_t>(n) * 3), out8(static_cast<size_t>(n)), want8(static_cast<size_t>(n));
            std::vector<TRGB> out24(static_cast<size_t>(n));
            std::vector<uint8_t> want24(static_cast<size_t>(n) * 3);
            for (auto& v : src) v = static_cast<uint8_t>(rng.Int(0, 255));
            _IEBlurRow8Bit(k, src.data(), out8.data(), n);
            RefBlurRun(ref, src.data(), want8.data(), n, 1);
            ASSERT_EQ(out8, want8) << "radius " << r << " n " << n;
            _IEBlurRow24Bit(k, reinterpret_cast<const TRGB*>(src.data()), out24.data(), n);
            RefBlurRun(ref, src.data(), want24.data(), n, 3);
            ASSERT_EQ(0, std::memcmp(out24.data(), want24.data(), want24.size())) << "radius " << r << " n " << n;
        }
    }
}

TEST(BlurRow, InPlaceAndOnePixel) {
    TIEGaussKernel k;
    // For one pixel, (32768 + 65533 v) >> 16 equals v. For v = 255 this is 16743683 >> 16 = 255,
    // because 3v never exceeds 32768.
    _IEMakeGaussKernel(k, 10); // sum 65533: (32768 + 65533 v) >> 16 is v for every byte
    for (int v = 0; v < 256; ++v) {
        uint8_t p = static_cast<uint8_t>(v);
        _IEBlurRow8Bit(k, &p, &p, 1);
        ASSERT_EQ(p, v);
    }
    std::vector<uint8_t> row = {0, 0, 255, 0, 0, 10, 200};
    std::vector<uint8_t> want(row.size());
    RefBlurRun(RefMakeKernel(10), row.data(), want.data(), 7, 1);
    // In place on seven pixels, the result must still match the reference, which reads an
    // untouched copy. So the routine cannot let new outputs feed later ones.
    _IEBlurRow8Bit(k, row.data(), row.data(), 7);
    EXPECT_EQ(row, want);
}

// ---------------------------------------------------------------- whole bitmap

TEST(GBlur, MatchesTheTranscriptionOnEverySizeAndFormat) {
    struct Size { int w, h; };
    // Sizes include one-pixel lines and sides shorter than the kernel width.
    const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {33, 17}, {1, 120}, {300, 7}, {97, 130}};
    uint32_t seed = 1;
    for (TIEPixelFormat f : {ie8g, ie24RGB})
        for (const Size& s : sizes)
            for (double r : {0.5, 1.0, 4.0, 10.0, 50.0}) {
                // Radius 50 with large images is skipped because the reference loops over up to
                // 201 offsets per byte.
                if (r == 50.0 && s.w * s.h > 2000) continue; // keep the transcription quick
                auto img = testimg::Noise(s.w, s.h, f, seed++);
                TIEBitmap want;
                want.Assign(*img);
                RefGBlur(want, r);
                // An empty progress event and a null sender are passed, so this run reports
                // nothing.
                _IEGBlur(*img, r, {}, nullptr);
                ASSERT_EQ("", testimg::CompareBitmaps(*img, want))
                    << PixelFormatName(f) << " " << s.w << "x" << s.h << " radius " << r;
            }
}

TEST(GBlur, StructuredImagesMatchToo) {
    for (double r : {1.0, 3.0, 10.0}) {
        // A checkerboard and a gradient have sharp edges and ramps that noise does not.
        auto a = testimg::Checkerboard(61, 45, 4);
        auto b = testimg::Gradient(45, 61, ie8g);
        for (TIEBitmap* img : {a.get(), b.get()}) {
            TIEBitmap want;
            want.Assign(*img);
            RefGBlur(want, r);
            _IEGBlur(*img, r, {}, nullptr);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want)) << r;
        }
    }
}

TEST(GBlur, ConstantImagesStayConstant) {
    for (int v : {0, 1, 128, 254, 255})
        for (double r : {1.0, 3.0, 4.0, 10.0, 50.0}) {
            TIEBitmap img(23, 11, ie24RGB);
            // v * 0x010101 puts v into all three channels. Since every kernel sum lies within 3 of
            // 65536, the rounding offset brings each constant back to v.
            img.Fill(static_cast<double>(v * 0x010101));
            TIEBitmap want;
            want.Assign(img);
            _IEGBlur(img, r, {}, nullptr);
            ASSERT_EQ("", testimg::CompareBitmaps(img, want)) << v << " radius " << r;
        }
}

TEST(GBlur, GreyAgreesWithEachColourChannel) {
    // Each channel is copied into its own ie8g bitmap. The 24-bit blur must treat channels
    // independently, exactly as three grey blurs do.
    auto colour = testimg::Noise(41, 29, ie24RGB, 5);
    TIEBitmap channel[3];
    for (int c = 0; c < 3; ++c) {
        channel[c].Allocate(41, 29, ie8g);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 41; ++x) channel[c].ScanLine(y)[x] = colour->ScanLine(y)[x * 3 + c];
    }
    _IEGBlur(*colour, 2.5, {}, nullptr);
    for (int c = 0; c < 3; ++c) {
        _IEGBlur(channel[c], 2.5, {}, nullptr);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 41; ++x)
                ASSERT_EQ(channel[c].ScanLine(y)[x], colour->ScanLine(y)[x * 3 + c]) << c << " " << x << "," << y;
    }
}

TEST(GBlur, OnePixelWideImageBlursItsColumnOnly) {
    // A one-pixel-wide column: the expected values come from running the row routine along the
    // column.
    auto img = testimg::Noise(1, 50, ie8g, 3);
    std::vector<uint8_t> col(50), want(50);
    for (int y = 0; y < 50; ++y) col[static_cast<size_t>(y)] = img->ScanLine(y)[0];
    TIEGaussKernel k;
    _IEMakeGaussKernel(k, 3);
    _IEBlurRow8Bit(k, col.data(), want.data(), 50);
    // The row pass leaves each single pixel as it is (sum 65535 rounds back to the value).
    _IEGBlur(*img, 3, {}, nullptr);
    for (int y = 0; y < 50; ++y) EXPECT_EQ(img->ScanLine(y)[0], want[static_cast<size_t>(y)]);
}

TEST(GBlur, ProgressByRowsThenColumnsNeverReaching100) {
    struct Case { int w, h; };
    // Progress is one call per row, then one per column, at (int)(100 / (w + h) * index). For 5x3
    // the step is 12.5, giving 0, 12, 25 for the rows and 37, 50, 62, 75, 87 for the columns. The
    // value 100 is never sent.
    for (const Case c : {Case{5, 3}, Case{3, 5}, Case{1, 1}, Case{7, 7}, Case{2, 9}}) {
        auto img = testimg::Noise(c.w, c.h, ie24RGB, 1);
        std::vector<int> got;
        std::vector<TObject*> senders;
        TObject sender;
        _IEGBlur(*img, 2, TIEProgressEvent([&](TObject* s, int p) { got.push_back(p); senders.push_back(s); }), &sender);
        const double step = 100.0 / (c.h + c.w);
        std::vector<int> want;
        for (int r = 0; r < c.h; ++r) want.push_back(static_cast<int>(step * r));
        for (int x = 0; x < c.w; ++x) want.push_back(static_cast<int>(step * (x + c.h)));
        EXPECT_EQ(got, want) << c.w << "x" << c.h;
        EXPECT_LT(got.back(), 100);
        // Every call must carry the sender given to _IEGBlur.
        for (TObject* s : senders) EXPECT_EQ(s, &sender);
    }
}

// Images past the threading threshold: the row bands and column strips on many threads give the
// transcription's bytes, and the same bytes on one thread; the progress keeps its order.
TEST(GBlur, ThreadedBandsAndStripsMatchOneThreadAndTheTranscription) {
    struct Case { int w, h; TIEPixelFormat f; double radius; bool transcribe; };
    // Sizes pass the threading threshold, including a single 1100000-pixel column and a single
    // row. transcribe limits the slow reference comparison to the cheaper cases.
    const Case cases[] = {{1031, 1019, ie24RGB, 1.0, true}, {1031, 1019, ie24RGB, 10.0, false},
                          {2053, 517, ie8g, 4.0, true}, {1, 1100000, ie8g, 2.0, false},
                          {1100001, 1, ie8g, 3.0, true}, {1201, 901, ie24RGB, 50.0, false}};
    for (const Case& c : cases) {
        auto img = testimg::Noise(c.w, c.h, c.f, 77);
        TIEBitmap one;
        one.Assign(*img);
        {
            // The braces end each TIEThreadCount before the next run, so the two runs use
            // different thread settings.
            TIEThreadCount threads(1);
            _IEGBlur(one, c.radius, {}, nullptr);
        }
        std::vector<int> got;
        {
            TIEThreadCount threads(8);
            _IEGBlur(*img, c.radius, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
        }
        ASSERT_EQ("", testimg::CompareBitmaps(*img, one)) << c.w << "x" << c.h << " radius " << c.radius;
        // Threaded runs still report once per row and once per column, in non-decreasing order.
        ASSERT_EQ(got.size(), static_cast<size_t>(c.w) + c.h);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.w << "x" << c.h;
        if (c.transcribe) {
            // The same seed regenerates the original noise, because img has already been blurred.
            auto orig = testimg::Noise(c.w, c.h, c.f, 77);
            RefGBlur(*orig, c.radius);
            ASSERT_EQ("", testimg::CompareBitmaps(one, *orig)) << c.w << "x" << c.h << " radius " << c.radius;
        }
    }
}

TEST(GBlur, BadInputLeavesTheBitmapAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Any non-positive or non-finite radius, including positive infinity, must leave the image and
    // progress untouched.
    for (double r : {0.0, -1.0, nan, inf, -inf}) {
        auto img = testimg::Noise(9, 7, ie24RGB, 2);
        TIEBitmap want;
        want.Assign(*img);
        int calls = 0;
        _IEGBlur(*img, r, TIEProgressEvent([&](TObject*, int) { ++calls; }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << r;
        EXPECT_EQ(calls, 0);
    }
    // Every format other than ie8g and ie24RGB is left as it is.
    for (TIEPixelFormat f : {ie1g, ie8p, ie16g, ie32f, ie48RGB, ie32RGB, ieCMYK}) {
        auto img = testimg::Noise(9, 7, f, 4);
        TIEBitmap want;
        want.Assign(*img);
        _IEGBlur(*img, 3, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << PixelFormatName(f);
    }
    // Empty and zero-row bitmaps must not fault, and the zero-row one stays empty.
    TIEBitmap empty;
    _IEGBlur(empty, 3, {}, nullptr);
    TIEBitmap zeroRows(5, 0, ie8g);
    _IEGBlur(zeroRows, 3, {}, nullptr);
    EXPECT_TRUE(zeroRows.IsEmpty());
}

// ---------------------------------------------------------------- inclusive rectangle

TEST(GBlurRect8, BlursTheInclusiveRectangleAsAnImageOfItsOwn) {
    // The corners are inclusive: {2, 1, 5, 3} blurs a 4x3 block, matching the reference's width x2
    // - x1 + 1.
    struct Case { int x1, y1, x2, y2; };
    const Case cases[] = {{2, 1, 5, 3}, {0, 0, 19, 12}, {4, 4, 4, 4}, {7, 0, 7, 12}, {0, 6, 19, 6}, {3, 2, 18, 11}};
    for (const Case& c : cases)
        for (double r : {0.8, 2.0, 6.0}) {
            auto img = testimg::Noise(20, 13, ie8g, 11);
            TIEBitmap want;
            want.Assign(*img);
            // The reference blurs the block as if it were a whole image, with its own edges
            // replicated, by starting at its top-left byte and keeping the bitmap's row stride.
            RefBlurPlane(want.ScanLine(c.y1) + c.x1, want.RowLen(), c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, 1, r);
            _IEGBlurRect8(*img, c.x1, c.y1, c.x2, c.y2, r);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want)) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        }
}

TEST(GBlurRect8, ThreadedRectangleMatchesTheTranscription) {
    auto img = testimg::Noise(1300, 1000, ie8g, 13);
    TIEBitmap want;
    want.Assign(*img);
    // Corners 3,5 to 1292,994 give a 1290x990 block, large enough to take the threaded path.
    RefBlurPlane(want.ScanLine(5) + 3, want.RowLen(), 1290, 990, 1, 2.0);
    TIEThreadCount threads(8);
    _IEGBlurRect8(*img, 3, 5, 1292, 994, 2.0);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

TEST(GBlurRect8, PixelsOutsideAreNeverRead) {
    auto a = testimg::Noise(16, 12, ie8g, 21);
    TIEBitmap b;
    b.Assign(*a);
    // Change everything outside 3..9 x 2..8 in b only.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            if (x < 3 || x > 9 || y < 2 || y > 8) b.ScanLine(y)[x] = static_cast<uint8_t>(255 - b.ScanLine(y)[x]);
    _IEGBlurRect8(*a, 3, 2, 9, 8, 3.0);
    _IEGBlurRect8(b, 3, 2, 9, 8, 3.0);
    for (int y = 2; y <= 8; ++y)
        for (int x = 3; x <= 9; ++x) ASSERT_EQ(a->ScanLine(y)[x], b.ScanLine(y)[x]);
}

TEST(GBlurRect8, CornersAreLimitedToTheBitmap) {
    auto img = testimg::Noise(10, 8, ie8g, 31);
    TIEBitmap want;
    want.Assign(*img);
    // Corners past the bitmap are clamped to the last column and row: 500 becomes 9 and 900
    // becomes 7, leaving a 6x6 block from 4,2.
    RefBlurPlane(want.ScanLine(2) + 4, want.RowLen(), 10 - 4, 8 - 2, 1, 1.5);
    _IEGBlurRect8(*img, 4, 2, 500, 900, 1.5);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));

    auto all = testimg::Noise(10, 8, ie8g, 32);
    TIEBitmap wantAll;
    wantAll.Assign(*all);
    RefGBlur(wantAll, 1.5);
    // Negative corners clamp to 0 and 8 clamps to the last row 7, so the rectangle becomes the
    // whole 10x8 image.
    _IEGBlurRect8(*all, -50, -3, 1000, 8, 1.5);
    EXPECT_EQ("", testimg::CompareBitmaps(*all, wantAll));
}

TEST(GBlurRect8, BadInputLeavesTheBitmapAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto img = testimg::Noise(10, 8, ie8g, 41);
    TIEBitmap want;
    want.Assign(*img);
    // Bad radii and rectangles whose start follows their end change nothing.
    for (double r : {0.0, -2.0, nan, inf}) _IEGBlurRect8(*img, 0, 0, 9, 7, r);
    _IEGBlurRect8(*img, 6, 0, 2, 7, 3); // inverted columns
    _IEGBlurRect8(*img, 0, 5, 9, 1, 3); // inverted rows
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));

    // Limiting comes first: columns 20..15 both become 9, a one-pixel-wide segment, not inverted.
    _IEGBlurRect8(*img, 20, 0, 15, 7, 3);
    TIEBitmap colWant;
    colWant.Assign(want);
    // The expected result is a one-pixel-wide column at x = 9 over all 8 rows.
    RefBlurPlane(colWant.ScanLine(0) + 9, colWant.RowLen(), 1, 8, 1, 3);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, colWant));

    auto rgb = testimg::Noise(10, 8, ie24RGB, 42);
    TIEBitmap rgbWant;
    rgbWant.Assign(*rgb);
    // _IEGBlurRect8 leaves a 24-bit bitmap unchanged.
    _IEGBlurRect8(*rgb, 0, 0, 9, 7, 3);
    EXPECT_EQ("", testimg::CompareBitmaps(*rgb, rgbWant));
    // Empty bitmaps, even one with rows but no width, must not fault.
    TIEBitmap empty;
    _IEGBlurRect8(empty, 0, 0, 5, 5, 3);
    TIEBitmap empty8(0, 4, ie8g);
    _IEGBlurRect8(empty8, 0, 0, 5, 5, 3);
}
