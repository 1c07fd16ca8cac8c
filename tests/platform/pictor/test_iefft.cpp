// The Fourier stand-in: the radix-2 transform against a naive DFT, the spectrum picture, the exact
// round trip and the progress of each pass.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/iefft.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using cplx = std::complex<double>;

// F(u, v) = sum f(x, y) exp(-2 pi i (u x / cw + v y / ch)) over the zero-padded plane.
std::vector<cplx> NaiveDFT(const std::vector<double>& f, int cw, int ch) {
    // Fills out in the same row-major layout that Channel(c) uses, index v * cw + u, so the two
    // arrays can be compared entry by entry. It costs (cw * ch)^2 complex terms, which is why it
    // is only run on planes of a few dozen points.
    std::vector<cplx> out(static_cast<size_t>(cw) * ch);
    for (int v = 0; v < ch; ++v)
        for (int u = 0; u < cw; ++u) {
            cplx s = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    // The cast makes double(u) * x / cw real division from the left. Integer
                    // division would turn u * x / cw into a truncated whole number and give wrong
                    // phases.
                    const double a = -2 * std::numbers::pi * (double(u) * x / cw + double(v) * y / ch);
                    s += f[static_cast<size_t>(y) * cw + x] * cplx(std::cos(a), std::sin(a));
                }
            out[static_cast<size_t>(v) * cw + u] = s;
        }
    return out;
}

// Builds an ie8g bitmap from values given row by row. values must hold at least w * h entries, and
// each one is cut to a byte.
std::unique_ptr<TIEBitmap> Grey(int w, int h, const std::vector<int>& values) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->ScanLine(y)[x] = static_cast<uint8_t>(values[static_cast<size_t>(y * w + x)]);
    return b;
}

} // namespace

TEST(IEFft, PaddedSizes) {
    // PaddedSize gives the smallest power of two that is at least n, and 0 gives 1. For example,
    // 1000 becomes 1024, and 1025 goes past 1024 to 2048.
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {1025, 2048}, {6000, 8192}};
    for (const auto& c : cases) EXPECT_EQ(TIEFtImage::PaddedSize(c[0]), c[1]) << c[0];
    // The next power of two above (1 << 30) + 1 is 2^31, which an int cannot hold, so the request
    // must raise an error rather than wrap around.
    EXPECT_THROW(TIEFtImage::PaddedSize((1 << 30) + 1), EIEException);
}

TEST(IEFft, MatchesANaiveDftOnSmallSizes) {
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 4}, {3, 5}, {8, 4}, {5, 7}, {6, 3}};
    uint32_t seed = 1;
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        // seed++ gives each size its own noise, so two sizes cannot agree by sharing a pattern.
        auto img = testimg::Noise(w, h, ie8g, seed++);
        TIEFtImage ft;
        ft.BuildFT(*img, ieitGrayscale);
        const int cw = ft.ComplexWidth(), ch = ft.ComplexHeight();
        ASSERT_EQ(cw, TIEFtImage::PaddedSize(w));
        ASSERT_EQ(ch, TIEFtImage::PaddedSize(h));
        // Builds the zero-padded plane the transform works on: the pixels fill the top-left w x h
        // corner and the rest stays 0. For example, a 3 x 5 image sits in a 4 x 8 plane.
        std::vector<double> f(static_cast<size_t>(cw) * ch, 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * cw + x] = img->ScanLine(y)[x];
        const std::vector<cplx> want = NaiveDFT(f, cw, ch);
        const cplx* got = ft.Channel(0);
        // The 1e-9 bound is absolute, because noise bytes keep every coefficient well under the
        // range where relative error would matter.
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].real(), want[i].real(), 1e-9) << w << "x" << h << " at " << i;
            EXPECT_NEAR(got[i].imag(), want[i].imag(), 1e-9) << w << "x" << h << " at " << i;
        }
        // A grayscale transform holds a single channel, so asking for a second one gives null.
        EXPECT_EQ(ft.Channel(1), nullptr);
    }
}

TEST(IEFft, ColourChannelsAreRedGreenBlue) {
    TIEBitmap img(2, 2, ie24RGB);
    img.Fill(0);
    img.Pixels_ie24RGB(0, 0) = CreateRGB(10, 20, 30);
    TIEFtImage ft;
    ft.BuildFT(img, ieitRGB);
    ASSERT_EQ(ft.ImageType(), ieitRGB);
    // A single pixel at the origin: every coefficient is its value.
    EXPECT_DOUBLE_EQ(ft.Channel(0)[3].real(), 10);
    EXPECT_DOUBLE_EQ(ft.Channel(1)[3].real(), 20);
    EXPECT_DOUBLE_EQ(ft.Channel(2)[3].real(), 30);
}

TEST(IEFft, RoundTripGivesBackTheBytes) {
    const int sizes[][2] = {{1, 1}, {1, 13}, {13, 1}, {17, 9}, {32, 32}, {45, 70}};
    uint32_t seed = 10;
    for (const auto& s : sizes) {
        auto img = testimg::Noise(s[0], s[1], ie24RGB, seed++);
        TIEFtImage ft;
        ft.BuildFT(*img, ieitRGB);
        TIEBitmap back;
        ft.BuildBitmap(back);
        // CompareBitmaps returns an empty string when the two bitmaps match, so a non-empty result
        // is the description of the difference.
        EXPECT_EQ("", testimg::CompareBitmaps(back, *img)) << s[0] << "x" << s[1];

        // Grey: the transform of the pack's grey conversion, rebuilt as ie8g.
        TIEBitmap grey;
        // The reference grey image comes from the bitmap's own ie8g conversion. BuildFT with
        // ieitGrayscale must therefore use the same conversion for the bytes to match.
        grey.Assign(*img);
        grey.SetPixelFormat(ie8g);
        TIEFtImage g;
        g.BuildFT(*img, ieitGrayscale);
        // gback starts 3 x 3 in ie24RGB. The match with grey only holds if BuildBitmap gives it
        // the image's size and grey pixels.
        TIEBitmap gback(3, 3, ie24RGB);
        g.BuildBitmap(gback);
        EXPECT_EQ("", testimg::CompareBitmaps(gback, grey)) << s[0] << "x" << s[1];
    }
}

// A plane large enough for its lines and channels to spread over threads (the previews dialog's
// size): the coefficients, the spectrum picture, the rebuilt bitmap and the progress are those of
// one thread, bit for bit.
TEST(IEFft, ManyThreadsGiveOneThreadsCoefficientsAndPictures) {
    // 360 x 240 pads to 512 x 256, the plane that the asserts below rely on.
    auto img = testimg::PhotoLike(360, 240, 4);
    for (TIEFtImageType type : {ieitRGB, ieitGrayscale}) {
        TIEFtImage one, many;
        std::vector<int> oneProgress, manyProgress;
        one.OnProgress = [&](TObject*, int p) { oneProgress.push_back(p); };
        many.OnProgress = [&](TObject*, int p) { manyProgress.push_back(p); };
        TIEBitmap oneSpectrum, manySpectrum, oneBack, manyBack;
        {
            // The thread count lives only for this block, so every step on one runs with a single
            // thread. many runs under the count of 8 set after the block.
            TIEThreadCount threads(1);
            one.BuildFT(*img, type);
            one.ClearEllipse(40, 30, false);
            one.GetFTImage(oneSpectrum);
            one.BuildBitmap(oneBack);
        }
        TIEThreadCount threads(8);
        many.BuildFT(*img, type);
        many.ClearEllipse(40, 30, false);
        many.GetFTImage(manySpectrum);
        many.BuildBitmap(manyBack);
        ASSERT_EQ(many.ComplexWidth(), 512);
        ASSERT_EQ(many.ComplexHeight(), 256);
        for (int c = 0; c < (type == ieitRGB ? 3 : 1); ++c)
            ASSERT_EQ(0, std::memcmp(one.Channel(c), many.Channel(c), size_t(512) * 256 * sizeof(cplx))) << c;
        EXPECT_EQ("", testimg::CompareBitmaps(manySpectrum, oneSpectrum));
        EXPECT_EQ("", testimg::CompareBitmaps(manyBack, oneBack));
        // Equal progress lists show that the reported steps do not depend on how the work was
        // split among threads.
        EXPECT_EQ(manyProgress, oneProgress);
        EXPECT_EQ(manyProgress.back(), 100);
    }
}

TEST(IEFft, ConstantImageHasOneCentredSpike) {
    // A constant image puts all its energy at frequency 0, which the picture shows at (w / 2, h /
    // 2). For 8 x 2 that is (4, 1). These sizes are already powers of two, so the picture matches
    // the image size.
    for (auto [w, h] : {std::pair{4, 4}, {8, 2}, {1, 1}}) {
        TIEBitmap img(w, h, ie24RGB);
        img.Fill(0x203040);
        TIEFtImage ft;
        ft.BuildFT(img, ieitRGB);
        TIEBitmap pic;
        ft.GetFTImage(pic);
        ASSERT_EQ(pic.PixelFormat(), ie24RGB);
        ASSERT_EQ(pic.Width(), w);
        ASSERT_EQ(pic.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool centre = x == w / 2 && y == h / 2;
                const TRGB p = pic.Pixels_ie24RGB(x, y);
                // The spike is the maximum, so it shows as 255. Every other magnitude is 0, and
                // log(1 + 0) = 0 makes those pixels black.
                EXPECT_EQ(p, centre ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0)) << x << "," << y;
            }
    }
    // All zero: max |F| is 0 and the picture is black.
    TIEBitmap black(3, 2, ie24RGB);
    black.Fill(0);
    TIEFtImage ft;
    ft.BuildFT(black, ieitGrayscale);
    TIEBitmap pic;
    ft.GetFTImage(pic);
    // The picture has the size of the padded plane, not of the image: 3 wide pads to 4.
    EXPECT_EQ(pic.Width(), 4);
    EXPECT_EQ(pic.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pic.Pixels_ie24RGB(x, y), CreateRGB(0, 0, 0));
}

TEST(IEFft, SpectrumPictureIsTheLogScaleOfTheMagnitudes) {
    // Row [3, 1]: F = [4, 2]; centred, pixel 0 shows F[1] and pixel 1 shows F[0].
    auto img = Grey(2, 1, {3, 1});
    TIEFtImage ft;
    ft.BuildFT(*img, ieitGrayscale);
    TIEBitmap pic;
    ft.GetFTImage(pic);
    // log(3) / log(5) is about 0.683, and 255 times that is 174.06, which rounds to 174.
    const int low = static_cast<int>(std::nearbyint(255 * std::log(1.0 + 2) / std::log(1.0 + 4)));
    EXPECT_EQ(low, 174);
    // Pixel 0 shows |F[1]| = 2, scaled against the maximum |F[0]| = 4, so it gets 174. Pixel 1
    // holds the maximum and gets 255.
    EXPECT_EQ(pic.Pixels_ie24RGB(0, 0), CreateRGB(174, 174, 174));
    EXPECT_EQ(pic.Pixels_ie24RGB(1, 0), CreateRGB(255, 255, 255));
}

TEST(IEFft, UnknownTypeHoldsNothingAndANewTransformReplacesTheOld) {
    auto img = testimg::Noise(5, 3, ie24RGB, 2);
    TIEFtImage ft;
    // With ieitUnknown, no transform is kept. The next two calls then leave keep exactly as it
    // was: 2 x 2, ie8g, all 7.
    ft.BuildFT(*img, ieitUnknown);
    EXPECT_FALSE(ft.HasTransform());
    TIEBitmap keep(2, 2, ie8g);
    keep.Fill(7);
    ft.GetFTImage(keep);
    ft.BuildBitmap(keep);
    EXPECT_EQ(keep.Width(), 2);
    EXPECT_EQ(keep.ScanLine(1)[1], 7);

    ft.BuildFT(*img, ieitRGB);
    EXPECT_NE(ft.Channel(2), nullptr);
    // A new build replaces the old one completely. The grayscale rebuild drops the RGB build's
    // extra channels, and the width 5 again pads to 8.
    ft.BuildFT(*img, ieitGrayscale);
    EXPECT_EQ(ft.ImageType(), ieitGrayscale);
    EXPECT_EQ(ft.Channel(1), nullptr);
    EXPECT_EQ(ft.ImageWidth(), 5);
    EXPECT_EQ(ft.ComplexWidth(), 8);
    ft.BuildFT(*img, ieitUnknown);
    EXPECT_EQ(ft.Channel(0), nullptr);
}

TEST(IEFft, ProgressAfterEachPassEndingAt100) {
    auto img = testimg::Noise(6, 5, ie24RGB, 3);
    TIEFtImage ft;
    std::vector<int> got;
    ft.OnProgress = [&](TObject* s, int p) {
        got.push_back(p);
        EXPECT_EQ(s, &ft);
    };
    ft.BuildFT(*img, ieitRGB);
    // RGB reports six steps, two passes for each of three channels. Each value is 100 * k / 6
    // rounded down: 16.67 gives 16 and 33.3 gives 33. Grayscale has two steps, giving 50 and 100.
    EXPECT_EQ(got, (std::vector<int>{16, 33, 50, 66, 83, 100}));
    got.clear();
    TIEBitmap out;
    ft.BuildBitmap(out);
    EXPECT_EQ(got, (std::vector<int>{16, 33, 50, 66, 83, 100}));
    got.clear();
    ft.BuildFT(*img, ieitGrayscale);
    EXPECT_EQ(got, (std::vector<int>{50, 100}));
}

TEST(IEFft, EmptyBitmap) {
    TIEBitmap empty;
    TIEFtImage ft;
    // An empty source makes no transform and raises nothing, so the inverse leaves back empty.
    ft.BuildFT(empty, ieitRGB);
    TIEBitmap back;
    ft.BuildBitmap(back);
    EXPECT_TRUE(back.IsEmpty());
}

TEST(IEFft, EllipseCutClearsInsideOrOutsideAroundTheZeroFrequency) {
    // Noise, so that every coefficient is non-zero before the cut.
    std::vector<int> values;
    for (int i = 0; i < 16 * 8; ++i) values.push_back((i * 37 + (i / 5) * 11) % 251);
    auto bmp = Grey(16, 8, values);
    for (const bool inside : {true, false}) {
        TIEFtImage ft;
        ft.BuildFT(*bmp, ieitGrayscale);
        // The semi-axes count in frequency steps: 4 along u and 2 along v around frequency 0.
        ft.ClearEllipse(4.0, 2.0, inside);
        const cplx* d = ft.Channel(0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                // Plain rule on signed frequencies: the picture centre is frequency 0.
                const int u = x < 8 ? x : x - 16, v = y < 4 ? y : y - 8;
                // The boundary counts as inside. For example, u = 4, v = 0 gives exactly 1.0.
                const bool in = (u / 4.0) * (u / 4.0) + (v / 2.0) * (v / 2.0) <= 1.0;
                const bool cleared = d[y * 16 + x] == cplx(0, 0);
                // A coefficient is zero exactly when its position relative to the ellipse matches
                // the side being cut.
                ASSERT_EQ(cleared, in == inside) << x << "," << y << " inside=" << inside;
            }
    }
    // An empty ellipse: cutting inside keeps all, cutting outside clears all.
    TIEFtImage ft;
    ft.BuildFT(*bmp, ieitRGB);
    // Channel(2)[0] is the zero frequency of the third channel. It survives an inside cut with a
    // zero width.
    ft.ClearEllipse(0, 3, true);
    EXPECT_NE(ft.Channel(2)[0], cplx(0, 0));
    // A negative width likewise leaves nothing inside, so an outside cut clears every coefficient
    // of all three channels.
    ft.ClearEllipse(-1, 3, false);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(ft.Channel(c)[i], cplx(0, 0));
    // Outside a wide ellipse the inverse of a constant image keeps its level.
    auto flat = Grey(8, 8, std::vector<int>(64, 90));
    TIEFtImage f2;
    f2.BuildFT(*flat, ieitGrayscale);
    // A constant image has only the zero frequency, and that lies inside the unit ellipse. It is
    // therefore kept, and every rebuilt pixel keeps the level 90.
    f2.ClearEllipse(1, 1, false);
    TIEBitmap back;
    f2.BuildBitmap(back);
    EXPECT_EQ(back.ScanLine(3)[5], 90);
    TIEFtImage none;
    none.ClearEllipse(1, 1, true); // no transform: nothing to do, no crash
}
