// Soft, inner and rectangle shadows against plain transcriptions (whole copies of the alpha, the
// composite written out per pixel), plus hand-worked values, the formats whose pixels are not
// walked, bad input, progress and the two operations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "processing/GaussianBlur.h"
#include "processing/GraphFilter.h"
#include "processing/PictorProc.h"
#include "processing/SoftShadow.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::Px;
using perpixel::ViewFixture;

namespace {

// Copies another bitmap through Assign at construction, so a test can keep a snapshot of an image
// or alpha before the routine under test changes it.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// ---------------------------------------------------------------- plain transcriptions

int RefSize(double radius, int ox, int oy) {
    // Twice the larger absolute offset plus the truncated five-times radius, at least 1: radius 2
    // and offset (3, -5) give 10 + 10 = 20, and radius 0 with no offset gives 1.
    const int omax = std::max(std::abs(ox), std::abs(oy));
    return std::max(2 * omax + static_cast<int>(radius * 5), 1);
}

// Step 7 of the soft shadow for one pixel; 1-bit when px is null.
void RefCompositePixel(TIEBitmap& bmp, int x, int y, uint8_t o, uint8_t& n, int intensity, TRGB shadow, bool divide1g) {
    // Intensity is clamped to 0..100 and mapped to a divisor from 3 down to 1: 0 gives 3, 50 gives
    // 2, 100 gives 1; at 1 the alpha is left undivided.
    const double dint = 3 - 2 * std::clamp(intensity, 0, 100) / 100.0;
    const bool bint = dint != 1;
    if (bmp.PixelFormat() == ie24RGB) {
        TRGB& p = bmp.Pixels_ie24RGB(x, y);
        // A fully transparent original pixel under a nonzero moved shadow takes the shadow colour,
        // and its alpha becomes the moved shadow alpha divided by dint.
        if (o == 0 && n != 0) {
            p = shadow;
            if (bint) n = static_cast<uint8_t>(static_cast<int>(n / dint));
        } else if (o > 0 && o < 255) {
            // A partly transparent pixel is first blended with the shadow by the shadow alpha an,
            // then laid over that blend by its own alpha ao; the new alpha is ao + an(1 - ao).
            // With o = n = 128, colour 200 and a black shadow, this gives colour 149 and alpha
            // 191.
            const double ao = o / 255.0, an = n / 255.0;
            const int sr = static_cast<int>(shadow.r * an + (1 - an) * p.r);
            const int sg = static_cast<int>(shadow.g * an + (1 - an) * p.g);
            const int sb = static_cast<int>(shadow.b * an + (1 - an) * p.b);
            p.r = static_cast<uint8_t>(static_cast<int>(p.r * ao + (1 - ao) * sr));
            p.g = static_cast<uint8_t>(static_cast<int>(p.g * ao + (1 - ao) * sg));
            p.b = static_cast<uint8_t>(static_cast<int>(p.b * ao + (1 - ao) * sb));
            n = static_cast<uint8_t>(static_cast<int>((ao + an * (1 - ao)) * 255));
        } else {
            // Reached for an opaque original or for a transparent one with no shadow under it: the
            // colour stays and the alpha goes back to the original value.
            n = o;
        }
    } else {
        // 1-bit only clears the bit; whether the alpha is divided depends on divide1g, which the
        // rectangle variant passes as false.
        if (o == 0 && n != 0) {
            bmp.SetPixels_ie1g(x, y, false);
            if (bint && divide1g) n = static_cast<uint8_t>(static_cast<int>(n / dint));
        } else {
            n = o;
        }
    }
}

// The enlargement and the clearing of the Full flag happen for every format; only 24-bit and 1-bit
// go on to the blur and the per-pixel composite.
void RefSoftShadow(TIEBitmap& bmp, double radius, int ox, int oy, int intensity, bool adapt, TRGB shadow) {
    bmp.AlphaChannel()->Full = false;
    if (adapt) {
        const int sz = RefSize(radius, ox, oy);
        bmp.Resize(bmp.Width() + sz, bmp.Height() + sz, 0, 0, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
        // Cleared again after the resize so that the enlarged alpha also ends with Full false.
        bmp.AlphaChannel()->Full = false;
    }
    if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) return;
    TIEBitmap& alpha = *bmp.AlphaChannel();
    // The alpha as it was before blurring; it supplies o for each pixel, while the blurred and
    // shifted alpha supplies n and receives the result through the reference.
    Dup old(alpha);
    _IEGBlur(alpha, radius, {}, nullptr);
    // Shifts the whole blurred alpha by the offset; skipped when both offsets are zero.
    if (ox != 0 || oy != 0) alpha.MoveRegion(0, 0, alpha.Width() - 1, alpha.Height() - 1, ox, oy, 0);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            RefCompositePixel(bmp, x, y, old.Pixels_ie8(x, y), alpha.Pixels_ie8(x, y), intensity, shadow, true);
}

// Works on an enlarged copy of the alpha, so blur and shift have a border to spread into; the
// image's own alpha keeps its values and only has Full cleared.
void RefInnerShadow(TIEBitmap& bmp, double radius, int ox, int oy, TRGB shadow) {
    bmp.AlphaChannel()->Full = false;
    Dup tmp(*bmp.AlphaChannel());
    const int sz = RefSize(radius, ox, oy);
    tmp.Resize(tmp.Width() + sz, tmp.Height() + sz, 0, 0, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
    _IEGBlur(tmp, radius, {}, nullptr);
    if (ox != 0 || oy != 0) tmp.MoveRegion(0, 0, tmp.Width() - 1, tmp.Height() - 1, ox, oy, 0);
    // For other formats the copy is blurred and shifted but then discarded, so no pixel changes.
    if (bmp.PixelFormat() != ie24RGB) return;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // sz / 2 maps an image coordinate into the centred, enlarged copy.
            const int t = tmp.Pixels_ie8(x + sz / 2, y + sz / 2);
            // Divided by 262144 (2^18) below, this weight is (255 - t) / 256: full transparency t
            // = 0 gives 261120 / 262144, and t = 255 gives 0, which leaves the pixel unchanged.
            const int a = (255 - t) * 1024;
            TRGB& p = bmp.Pixels_ie24RGB(x, y);
            auto move = [&](uint8_t& c, int s) {
                // floor rather than truncation: for a channel moving down, 200 + floor(-199.22)
                // reaches 0, where truncation would stop at 1.
                c = static_cast<uint8_t>(c + static_cast<int>(std::floor((s - c) * static_cast<double>(a) / 262144.0)));
            };
            move(p.r, shadow.r);
            move(p.g, shadow.g);
            move(p.b, shadow.b);
        }
}

// Returns the border size sz in every case, including the early returns, which is what the test
// compares against the library's return value.
int RefRectShadow(TIEBitmap& bmp, double radius, int ox, int oy, int intensity, TRGB shadow, int x1, int y1, int x2,
                  int y2) {
    // Radius 0 switches to the fixed filter preset and sizes the border as for radius 2: with no
    // offset, sz = 10 and half = 5.
    const bool filt = radius == 0;
    const int sz = RefSize(filt ? 2 : radius, ox, oy), half = sz / 2;
    TIEBitmap& alpha = *bmp.AlphaChannel();
    // Cleared before either early return, so an inverted rectangle or an unwalked format still
    // loses the Full flag.
    alpha.Full = false;
    if (x1 > x2 || y1 > y2) return sz;
    if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) return sz;
    const int W = bmp.Width(), H = bmp.Height();
    Dup old(alpha);
    // The blur region is the rectangle grown by half of sz and clamped to the image.
    const int xx1 = std::clamp(x1 - half, 0, W - 1), yy1 = std::clamp(y1 - half, 0, H - 1);
    const int xx2 = std::clamp(x2 + half, 0, W - 1), yy2 = std::clamp(y2 + half, 0, H - 1);
    if (filt) _ApplyFilter8g(alpha, IEBuiltinFilterPresets[1], xx1, yy1, xx2, yy2);
    else _IEGBlurRect8(alpha, xx1, yy1, xx2, yy2, radius);
    // Only the blurred region is moved, from its own top-left corner by the offset.
    if (ox != 0 || oy != 0) alpha.MoveRegion(xx1, yy1, xx2, yy2, xx1 + ox, yy1 + oy, 0);
    // The composite covers a wider area than the blur: the rectangle grown by the whole of sz,
    // clamped to the image.
    for (int y = std::clamp(y1 - sz, 0, H - 1); y <= std::clamp(y2 + sz, 0, H - 1); ++y)
        for (int x = std::clamp(x1 - sz, 0, W - 1); x <= std::clamp(x2 + sz, 0, W - 1); ++x)
            RefCompositePixel(bmp, x, y, old.Pixels_ie8(x, y), alpha.Pixels_ie8(x, y), intensity, shadow, false);
    return sz;
}

// ---------------------------------------------------------------- fixtures

// An image with an alpha holding an opaque ellipse, a soft rim of partial values and noise colours.
std::unique_ptr<TIEBitmap> Shape(int w, int h, TIEPixelFormat pf, uint32_t seed) {
    // Alpha is an ellipse with radii w / 3 and h / 3 around the centre: opaque where the scaled
    // distance d < 0.8, ramping as 255(1 - d)5 up to d = 1 (d = 0.9 gives 127), and transparent
    // outside.
    auto bmp = testimg::Noise(w, h, pf, seed);
    TIEBitmap& a = *bmp->AlphaChannel();
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, rx = w / 3.0, ry = h / 3.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
            a.Pixels_ie8(x, y) = d < 0.8 ? 255 : (d < 1.0 ? static_cast<uint8_t>(255 * (1.0 - d) * 5) : 0);
        }
    a.Full = false;
    return bmp;
}

} // namespace

// ================================================================ size

TEST(SoftShadowSize, Table) {
    struct Case { double r; int ox, oy, want; };
    // A NaN radius adds nothing, so the case with offset 2 expects only 2 x 2 = 4.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 0, 0, 1},
        {2, 3, -5, 20},                // 2 x 5 + 10
        {1.5, -7, 2, 21},              // 14 + trunc(7.5)
        {0.19, 0, 0, 1},               // trunc(0.95) = 0
        {-1, 0, 0, 1},                 // 0 - 5, at least 1
        {-1, 4, 0, 3},                 // 8 - 5
        {nan, 2, 0, 4},
        {1e300, 0, 0, INT_MAX},        // limited to the int range
        {0, -2147483647 - 1, 0, INT_MAX}, // |INT_MIN| in 64 bits
        {-1e300, 5, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(IESoftShadowSize(c.r, c.ox, c.oy), c.want) << c.r << " " << c.ox << " " << c.oy;
}

// ================================================================ soft shadow

TEST(SoftShadow, MatchesPlainTranscription) {
    struct Case { double r; int ox, oy, intensity; bool adapt; TIEPixelFormat pf; };
    // Covers negative radius, an offset larger than the image, intensities outside 0..100, 1-bit,
    // and formats whose pixels are not composited.
    const Case cases[] = {
        {2, 3, 2, 50, true, ie24RGB},  {3.5, -4, 0, 100, false, ie24RGB}, {0, 0, 0, 0, false, ie24RGB},
        {1, 0, 5, 30, true, ie1g},     {2, -2, -3, 70, false, ie1g},      {-2, 2, 2, 100, true, ie24RGB},
        {1.5, 40, 0, 20, false, ie24RGB}, {0.7, 1, 1, -20, true, ie24RGB}, {0.7, 1, 1, 250, false, ie1g},
        {2, 3, 2, 50, true, ie8g},     {2, 3, 2, 50, false, ie32RGB},     {2, 3, 2, 50, true, ieCMYK},
    };
    // Each case draws its own noise; the failure message prints the seed used, which numbers the
    // cases from 1.
    int seed = 1;
    for (const Case& c : cases) {
        auto img = Shape(23, 17, c.pf, static_cast<uint32_t>(seed++));
        Dup want(*img);
        RefSoftShadow(want, c.r, c.ox, c.oy, c.intensity, c.adapt, Px(30, 60, 90));
        _IEAddSoftShadow(*img, c.r, c.ox, c.oy, c.intensity, c.adapt, Px(30, 60, 90), {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << "case " << seed - 1;
        EXPECT_FALSE(img->AlphaChannel()->Full) << "case " << seed - 1;
    }
}

TEST(SoftShadow, OpaqueBitmapWithoutEnlargementShowsNoShadow) {
    auto img = testimg::Noise(12, 9, ie24RGB, 3);
    Dup want(*img);
    // No enlargement, and every original alpha is 255, so each pixel takes the n = o branch:
    // colours stay and the alpha stays opaque.
    _IEAddSoftShadow(*img, 2, 3, 3, 100, false, Px(0, 0, 0), {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want, false));
    ASSERT_TRUE(img->HasAlphaChannel());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(img->AlphaChannel()->Pixels_ie8(x, y), 255);
    EXPECT_FALSE(img->AlphaChannel()->Full);
}

TEST(SoftShadow, EnlargementCentresTheImageAndDrawsTheShadowInTheBorder) {
    // Radius 0 (no blur), offset (2, 1): sz = 4, the image lands at (2, 2); its shadow, moved by
    // (2, 1), falls in the border with the shadow colour and the moved alpha divided by dint.
    auto img = testimg::Noise(5, 4, ie24RGB, 3);
    Dup original(*img);
    _IEAddSoftShadow(*img, 0, 2, 1, 50, true, Px(10, 20, 30), {}, nullptr);
    ASSERT_EQ(img->Width(), 9);
    ASSERT_EQ(img->Height(), 8);
    TIEBitmap& a = *img->AlphaChannel();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            // The image moved by the centring occupies columns 2..6 and rows 2..5; its shadow,
            // moved by (2, 1), covers columns 4..8 and rows 3..6. The image is tested first
            // because its opaque pixels keep their own colour where the two overlap.
            const bool inImage = x >= 2 && x < 7 && y >= 2 && y < 6;
            const bool inShadow = x >= 4 && x < 9 && y >= 3 && y < 7;
            if (inImage) {
                EXPECT_EQ(img->Pixels_ie24RGB(x, y), original.Pixels_ie24RGB(x - 2, y - 2));
                EXPECT_EQ(a.Pixels_ie8(x, y), 255);
            } else if (inShadow) {
                EXPECT_EQ(img->Pixels_ie24RGB(x, y), Px(10, 20, 30)) << x << "," << y;
                EXPECT_EQ(a.Pixels_ie8(x, y), 127) << x << "," << y; // trunc(255 / 2)
            } else {
                // The rest of the enlarged border stays black and transparent.
                EXPECT_EQ(img->Pixels_ie24RGB(x, y), Px(0, 0, 0)) << x << "," << y;
                EXPECT_EQ(a.Pixels_ie8(x, y), 0) << x << "," << y;
            }
        }
}

TEST(SoftShadow, IntensitySetsTheDivisor) {
    // A transparent pixel under a fully opaque moved shadow (n = 255): trunc(255 / dint).
    struct Case { int intensity; int want; };
    // 150 is clamped to 100 (divisor 1), so it keeps 255; 0 and -7 both give divisor 3 and 85; 50
    // gives divisor 2 and 127.
    const Case cases[] = {{100, 255}, {150, 255}, {0, 85}, {-7, 85}, {50, 127}, {25, 102}};
    for (const Case& c : cases) {
        auto img = perpixel::Image24(4, 1, {Px(9, 9, 9)});
        TIEBitmap& a = *img->AlphaChannel();
        a.Pixels_ie8(0, 0) = 255;
        a.Pixels_ie8(1, 0) = a.Pixels_ie8(2, 0) = a.Pixels_ie8(3, 0) = 0;
        // No blur and offset (1, 0): pixel 1 gets the shadow of pixel 0, while pixels 2 and 3 have
        // n = 0 and keep their colour.
        _IEAddSoftShadow(*img, 0, 1, 0, c.intensity, false, Px(200, 0, 0), {}, nullptr);
        EXPECT_EQ(a.Pixels_ie8(1, 0), c.want) << c.intensity; // 3 - 2 x 25 / 100 = 2.5: 102
        EXPECT_EQ(img->Pixels_ie24RGB(1, 0), Px(200, 0, 0));
        EXPECT_EQ(a.Pixels_ie8(0, 0), 255); // the shape itself is kept
        EXPECT_EQ(img->Pixels_ie24RGB(0, 0), Px(9, 9, 9));
        EXPECT_EQ(a.Pixels_ie8(2, 0), 0);
        EXPECT_EQ(img->Pixels_ie24RGB(2, 0), Px(9, 9, 9));
    }
}

TEST(SoftShadow, PartlyTransparentPixelDarkensUnderItsOwnShadow) {
    // o = n = 128 over colour 200 with a black shadow: s = trunc(127/255 * 200) = 99,
    // colour = trunc(200 * 128/255 + 127/255 * 99) = 149, alpha = trunc(0.75196 * 255) = 191.
    auto img = perpixel::Image24(1, 1, {Px(200, 200, 200)});
    img->AlphaChannel()->Pixels_ie8(0, 0) = 128;
    _IEAddSoftShadow(*img, 0, 0, 0, 100, false, Px(0, 0, 0), {}, nullptr);
    EXPECT_EQ(img->Pixels_ie24RGB(0, 0), Px(149, 149, 149));
    EXPECT_EQ(img->AlphaChannel()->Pixels_ie8(0, 0), 191);
}

TEST(SoftShadow, OneBitClearsTheBitAndDividesTheAlpha) {
    TIEBitmap img(3, 1, ie1g);
    for (int x = 0; x < 3; ++x) img.SetPixels_ie1g(x, 0, true);
    TIEBitmap& a = *img.AlphaChannel();
    a.Pixels_ie8(0, 0) = 255;
    a.Pixels_ie8(1, 0) = 0;
    a.Pixels_ie8(2, 0) = 0;
    // Intensity 0 gives divisor 3, and the whole-image routine divides on 1-bit too, so 255
    // becomes 85; pixel 2 lies outside the moved shadow and keeps its bit.
    _IEAddSoftShadow(img, 0, 1, 0, 0, false, Px(0, 0, 0), {}, nullptr);
    EXPECT_TRUE(img.Pixels_ie1g(0, 0));
    EXPECT_FALSE(img.Pixels_ie1g(1, 0));
    EXPECT_TRUE(img.Pixels_ie1g(2, 0));
    EXPECT_EQ(a.Pixels_ie8(1, 0), 85);
    EXPECT_EQ(a.Pixels_ie8(0, 0), 255);
}

TEST(SoftShadow, UnwalkedFormatsKeepTheirAlpha) {
    for (TIEPixelFormat pf : {ie8g, ie32RGB, ieCMYK, ie48RGB, ie16g}) {
        for (bool adapt : {false, true}) {
            auto img = Shape(10, 8, pf, 3);
            Dup want(*img);
            // 2 x 2 + 5 = 9; when enlarging, the expected image is only resized, because these
            // formats get no composite.
            const int sz = RefSize(1, 2, 2);
            if (adapt) want.Resize(10 + sz, 8 + sz, 0, 0, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
            _IEAddSoftShadow(*img, 1, 2, 2, 100, adapt, Px(0, 0, 0), {}, nullptr);
            EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << PixelFormatName(pf) << adapt;
            EXPECT_FALSE(img->AlphaChannel()->Full);
        }
    }
}

TEST(SoftShadow, BadInputChangesNothingAndTooLargeRaisesFirst) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinite radii leave the image as it was and do not even add an alpha channel.
    for (double r : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        auto img = testimg::Noise(6, 5, ie24RGB, 2);
        Dup want(*img);
        _IEAddSoftShadow(*img, r, 2, 2, 50, true, Px(0, 0, 0), {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << r;
        EXPECT_FALSE(img->HasAlphaChannel());
    }
    TIEBitmap empty;
    empty.Allocate(0, 5, ie24RGB);
    _IEAddSoftShadow(empty, 2, 2, 2, 50, true, Px(0, 0, 0), {}, nullptr);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_FALSE(empty.HasAlphaChannel());

    // Both offsets must raise before the image is touched: afterwards the pixels still match and
    // no alpha has been added.
    for (int offset : {INT_MAX, 30000}) {
        auto img = testimg::Noise(10, 10, ie24RGB, 2);
        Dup want(*img);
        EXPECT_THROW(_IEAddSoftShadow(*img, 1, offset, 0, 50, true, Px(0, 0, 0), {}, nullptr), EIEException);
        EXPECT_THROW(_IEAddInnerShadow(*img, 1, 0, offset, Px(0, 0, 0), {}, nullptr), EIEException);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
        EXPECT_FALSE(img->HasAlphaChannel());
    }
}

TEST(SoftShadow, ProgressIsTheBlursProgress) {
    auto img = Shape(9, 6, ie24RGB, 2);
    // adapt is false, so the alpha keeps the 9 x 6 size that the count below depends on.
    EventLog log;
    TObject sender;
    _IEAddSoftShadow(*img, 1.5, 1, 1, 50, false, Px(0, 0, 0), log.Event(), &sender);
    // One value per row, then per column of the alpha: 6 + 9.
    EXPECT_EQ(log.progress.size(), 15u);
    for (TObject* s : log.senders) EXPECT_EQ(s, &sender);
    EventLog none;
    auto img2 = Shape(9, 6, ie24RGB, 2);
    _IEAddSoftShadow(*img2, 0, 1, 1, 50, false, Px(0, 0, 0), none.Event(), &sender);
    EXPECT_TRUE(none.progress.empty()); // radius 0: no blur
}

// ================================================================ inner shadow

TEST(InnerShadow, MatchesPlainTranscription) {
    struct Case { double r; int ox, oy; TRGB colour; };
    // Includes negative and fractional radii and both black and white shadows, so colours move
    // both up and down through the floor step.
    const Case cases[] = {{2, 3, 2, Px(0, 0, 0)},    {3.5, -4, 0, Px(255, 255, 255)}, {0, 0, 0, Px(10, 200, 90)},
                          {1, 0, 5, Px(255, 0, 0)},  {-1, 2, -2, Px(0, 0, 255)},      {0.4, 1, 1, Px(128, 128, 128)}};
    int seed = 1;
    for (const Case& c : cases) {
        auto img = Shape(21, 15, ie24RGB, static_cast<uint32_t>(seed++));
        Dup want(*img);
        RefInnerShadow(want, c.r, c.ox, c.oy, c.colour);
        _IEAddInnerShadow(*img, c.r, c.ox, c.oy, c.colour, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << "case " << seed - 1;
    }
}

TEST(InnerShadow, FloorDivisionAndUntouchedInterior) {
    // Opaque everywhere, no blur, offset (3, 0): sz = 6, the moved alpha leaves the first three
    // columns transparent (t = 0) and the rest opaque (t = 255, no change). For t = 0:
    // 200 + floor(-200 x 261120 / 2^18) = 200 - 200 = 0 (truncation would leave 1), and
    // 0 + floor(255 x 261120 / 2^18) = 254.
    auto img = perpixel::Image24(6, 2, {Px(200, 0, 77)});
    // Kept to show that the inner shadow changes colours only and leaves the alpha values as they
    // were.
    auto alphaBefore = std::make_unique<Dup>(*img->AlphaChannel());
    _IEAddInnerShadow(*img, 0, 3, 0, Px(0, 255, 77), {}, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(img->Pixels_ie24RGB(x, y), x < 3 ? Px(0, 254, 77) : Px(200, 0, 77)) << x << "," << y;
    EXPECT_EQ("", testimg::CompareBitmaps(*img->AlphaChannel(), *alphaBefore, false));
    EXPECT_FALSE(img->AlphaChannel()->Full);
}

TEST(InnerShadow, OtherFormatsChangeNoPixel) {
    for (TIEPixelFormat pf : {ie8g, ie1g, ie32RGB, ieCMYK}) {
        // For these formats only the Full flag may change.
        auto img = Shape(9, 7, pf, 4);
        Dup want(*img);
        _IEAddInnerShadow(*img, 1.5, 2, 1, Px(0, 0, 0), {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << PixelFormatName(pf);
        EXPECT_FALSE(img->AlphaChannel()->Full);
    }
    auto img = testimg::Noise(6, 5, ie24RGB, 2);
    Dup want(*img);
    // A NaN radius on 24-bit changes nothing and adds no alpha channel.
    _IEAddInnerShadow(*img, std::numeric_limits<double>::quiet_NaN(), 1, 1, Px(0, 0, 0), {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
    EXPECT_FALSE(img->HasAlphaChannel());
}

// ================================================================ rectangle variant

TEST(RectShadow, MatchesPlainTranscription) {
    struct Case { double r; int ox, oy, intensity; TIEPixelFormat pf; int x1, y1, x2, y2; };
    // Includes rectangles reaching outside the image, which exercise every clamp, and an offset of
    // -30 that moves the blurred region off the image.
    const Case cases[] = {
        {0, 1, 1, 50, ie24RGB, 5, 4, 12, 9},   {1.5, -2, 1, 100, ie24RGB, 3, 3, 17, 11},
        {2, 0, 0, 0, ie1g, 6, 5, 10, 8},       {0, 2, -1, 30, ie1g, 0, 0, 20, 14},
        {1, 3, 3, 60, ie24RGB, -5, -5, 40, 40}, {-1, 1, 0, 50, ie24RGB, 4, 4, 8, 8},
        {0.6, -30, 0, 50, ie24RGB, 2, 2, 9, 9},
    };
    int seed = 1;
    for (const Case& c : cases) {
        auto img = Shape(21, 15, c.pf, static_cast<uint32_t>(seed++));
        Dup want(*img);
        const int wantSz = RefRectShadow(want, c.r, c.ox, c.oy, c.intensity, Px(40, 50, 60), c.x1, c.y1, c.x2, c.y2);
        const int sz = _IEAddSoftShadowRect(*img, c.r, c.ox, c.oy, c.intensity, Px(40, 50, 60), c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(sz, wantSz) << "case " << seed - 1;
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << "case " << seed - 1;
    }
}

TEST(RectShadow, RadiusZeroUsesTheBlurPresetAndTheSizeOfRadiusTwo) {
    // 1-bit, alpha 0 but for an opaque corner pixel (7, 7); rectangle (2, 2)-(3, 3): sz = 10, the
    // blur rectangle 0..7 is read end-exclusive, so column and row 7 stay unblurred.
    TIEBitmap img(8, 8, ie1g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) img.SetPixels_ie1g(x, y, true);
    TIEBitmap& a = *img.AlphaChannel();
    a.Fill(0);
    a.Pixels_ie8(7, 7) = 255;
    // Radius 0 returns the size for radius 2 with no offset: 2 x 5 = 10.
    EXPECT_EQ(_IEAddSoftShadowRect(img, 0, 0, 0, 0, Px(0, 0, 0), 2, 2, 3, 3), 10);
    // (6, 6) sees the corner once: 255 div 9 = 28, kept undivided on 1-bit; its bit is cleared.
    EXPECT_EQ(a.Pixels_ie8(6, 6), 28);
    EXPECT_FALSE(img.Pixels_ie1g(6, 6));
    // (7, 6) and (6, 7) lie on the unblurred edge: alpha 0 stays, the bit stays.
    EXPECT_EQ(a.Pixels_ie8(7, 6), 0);
    EXPECT_TRUE(img.Pixels_ie1g(7, 6));
    EXPECT_EQ(a.Pixels_ie8(6, 7), 0);
    EXPECT_TRUE(img.Pixels_ie1g(6, 7));
    // The corner itself is opaque in the original, so it keeps its alpha and its bit.
    EXPECT_EQ(a.Pixels_ie8(7, 7), 255);
    // (5, 5) gets no share of the corner, so it keeps alpha 0 and its bit.
    EXPECT_TRUE(img.Pixels_ie1g(5, 5));
}

TEST(RectShadow, InvertedRectangleOrBadInputChangesOnlyTheFullFlag) {
    struct Case { const char* what; TIEPixelFormat pf; double r; int x1, y1, x2, y2; bool fullCleared; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The inverted rectangles and the two unwalked formats clear the Full flag; only the NaN
    // radius leaves even the flag set.
    const Case cases[] = {
        {"x1 > x2", ie24RGB, 1, 8, 2, 7, 9, true},
        {"y1 > y2", ie1g, 0, 2, 8, 9, 7, true},
        {"ie8g", ie8g, 1, 2, 2, 7, 7, true},
        {"ie32RGB", ie32RGB, 0, 2, 2, 7, 7, true},
        {"radius NaN", ie24RGB, nan, 2, 2, 7, 7, false},
    };
    for (const Case& c : cases) {
        auto img = Shape(12, 10, c.pf, 6);
        img->AlphaChannel()->Full = true; // marked full (although it is not) to see the flag go
        Dup want(*img);
        _IEAddSoftShadowRect(*img, c.r, 1, 1, 50, Px(0, 0, 0), c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.what;
        EXPECT_EQ(img->AlphaChannel()->Full, !c.fullCleared) << c.what;
    }
}

// ================================================================ operations

TEST(ShadowOps, AddSoftShadowRunsOnTheWholeImageIgnoringTheSelection) {
    auto img = Shape(16, 12, ie24RGB, 9);
    Dup want(*img);
    // The operation's argument order differs from the routine's: radius, offsets, adapt, colour,
    // then intensity last.
    RefSoftShadow(want, 1.5, 2, 1, 60, true, Px(0x33, 0x22, 0x11)); // TColor 0x112233: red from the lowest byte
    ViewFixture v(std::move(img));
    // Selecting a small rectangle must not limit the operation; the expected result is the
    // whole-image transcription.
    v.view.SelectRect(2, 2, 5, 5);
    EventLog log;
    log.Hook(v.Proc());
    v.Proc().AddSoftShadow(1.5, 2, 1, true, 0x112233, 60);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
    EXPECT_EQ(v.Proc().UndoCaptions(0), "Add Soft Shadow");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress.back(), 100);
    // Undoing removes the enlargement, bringing the width back to 16.
    v.Proc().Undo();
    EXPECT_EQ(v.Bitmap().Width(), 16);
}

TEST(ShadowOps, AddInnerShadowOnOtherFormatsStillRecordsAndFinishes) {
    auto img = Shape(10, 8, ie8g, 9);
    Dup want(*img);
    ViewFixture v(std::move(img));
    EventLog log;
    log.Hook(v.Proc());
    // 8-bit grey is neither converted nor changed, yet the operation records one undo step and
    // reports finished once.
    v.Proc().AddInnerShadow(1, 1, 1, rtl::clBlack);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
    EXPECT_EQ(v.Bitmap().PixelFormat(), ie8g);
    EXPECT_EQ(v.Proc().UndoCount(), 1);
    EXPECT_EQ(v.Proc().UndoCaptions(0), "Add Inner Shadow");
    EXPECT_EQ(log.finished, 1);

    auto colour = Shape(10, 8, ie24RGB, 9);
    Dup wantColour(*colour);
    RefInnerShadow(wantColour, 1, 1, 1, Px(255, 0, 0));
    ViewFixture c(std::move(colour));
    // clRed is expected to become pure red, (255, 0, 0), in the transcription.
    c.Proc().AddInnerShadow(1, 1, 1, rtl::clRed);
    EXPECT_EQ("", testimg::CompareBitmaps(c.Bitmap(), wantColour));
}
