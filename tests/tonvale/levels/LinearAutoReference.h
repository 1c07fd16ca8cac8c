// Plain transcriptions of the linear auto level and auto contrast, and the documented ramp
// image, shared by their two suites.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/gr32/GR32.h"
#include "support/TestImages.h"

namespace linearauto {

using gr32::Color32;
using gr32::TBitmap32;
using gr32::TColor32;

// One table entry written out: 0 at or below low, 255 at or above high (auto level) or above
// high (auto contrast), the rounded stretch between.
inline int Expected(int v, int low, int high, bool highIncluded) {
    if (v <= low) return 0;
    if (highIncluded ? v >= high : v > high) return 255;
    return std::min(255, static_cast<int>(std::nearbyint((v - low) / double(high - low) * 255.0)));
}

// The ramp image of the documented example: red evenly over 20..200, green 40..180, blue
// 60..220, alpha varied, 300 x 300 pixels (S = H = 90, each level holds about 500 pixels).
inline void FillRamp(TBitmap32& bmp) {
    bmp.SetSize(300, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            const int k = y * 300 + x;
            bmp.SetPixel(x, y, Color32(20 + k % 181, 40 + (k / 7) % 141, 60 + (k / 3) % 161, static_cast<uint8_t>(k * 13)));
        }
}

// Red, green and blue counted pixel by pixel.
inline std::array<std::array<uint64_t, 256>, 3> PlainCounts(const TBitmap32& bmp) {
    std::array<std::array<uint64_t, 256>, 3> c{};
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const TColor32 p = bmp.Pixel(x, y);
            ++c[0][gr32::RedComponent(p)];
            ++c[1][gr32::GreenComponent(p)];
            ++c[2][gr32::BlueComponent(p)];
        }
    return c;
}

// Plain transcription of both corrections, pixel by pixel.
inline void ReferenceExecute(TBitmap32& bmp, float shadows, float highlights, bool contrast) {
    const int64_t n = int64_t{bmp.Width()} * bmp.Height();
    if (n <= 0) return;
    const auto hist = PlainCounts(bmp);
    const double s = std::nearbyint(double(n) * shadows * 0.01), h = std::nearbyint(double(n) * highlights * 0.01);
    int low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int i = 0; i < 256; ++i) if ((sum += hist[c][i]) >= s) { low[c] = i; break; }
        sum = 0;
        for (int i = 255; i >= 0; --i) if ((sum += hist[c][i]) >= h) { high[c] = i; break; }
    }
    if (low[0] == high[0] && low[1] == high[1] && low[2] == high[2]) return;
    if (contrast) {
        const int lo = std::min({low[0], low[1], low[2]}), hi = std::max({high[0], high[1], high[2]});
        for (int c = 0; c < 3; ++c) { low[c] = lo; high[c] = hi; }
    }
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const TColor32 p = bmp.Pixel(x, y);
            const int r = Expected(gr32::RedComponent(p), low[0], high[0], !contrast);
            const int g = Expected(gr32::GreenComponent(p), low[1], high[1], !contrast);
            const int b = Expected(gr32::BlueComponent(p), low[2], high[2], !contrast);
            bmp.SetPixel(x, y, Color32(r, g, b, gr32::AlphaComponent(p)));
        }
}

// Random pixels narrowed to a band per channel (so the stretch has work to do), alpha random.
inline void FillBandedNoise(TBitmap32& src, int w, int h, uint32_t seed) {
    src.SetSize(w, h);
    testimg::Rng rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.SetPixel(x, y, Color32(rng.Int(30, 190), rng.Int(0, 120), rng.Int(100, 255), static_cast<uint8_t>(rng.Next())));
}

// The correction against its plain transcription on random odd-sized images with every kind of
// percentage, bit for bit.
template <typename Correction>
void CheckAgainstReference(bool contrast) {
    const int sizes[][2] = {{1, 1}, {1, 777}, {777, 1}, {33, 47}, {101, 89}};
    const float percents[][2] = {{0.1f, 0.1f}, {1.75f, 3.5f}, {9.99f, 0.0f}, {0.0f, 9.99f}};
    uint32_t seed = 1;
    for (const auto& size : sizes)
        for (const auto& pct : percents) {
            TBitmap32 fast, plain;
            FillBandedNoise(fast, size[0], size[1], seed++);
            plain.Assign(fast);
            Correction correction;
            correction.SetShadowsClipPercent(pct[0]);
            correction.SetHighlightsClipPercent(pct[1]);
            correction.Execute(&fast);
            ReferenceExecute(plain, pct[0], pct[1], contrast);
            for (int y = 0; y < size[1]; ++y)
                for (int x = 0; x < size[0]; ++x)
                    ASSERT_EQ(fast.Pixel(x, y), plain.Pixel(x, y)) << size[0] << "x" << size[1] << " at " << x << "," << y;
        }
}

// The ramp image through the correction: every pixel as the plain transcription's tables give
// it for the given common low and high, alpha kept.
template <typename Correction>
void CheckRamp(const int low[3], const int high[3], bool highIncluded) {
    TBitmap32 bmp, before;
    FillRamp(bmp);
    before.Assign(bmp);
    Correction().Execute(&bmp);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            const TColor32 a = before.Pixel(x, y), b = bmp.Pixel(x, y);
            ASSERT_EQ(gr32::AlphaComponent(b), gr32::AlphaComponent(a));
            ASSERT_EQ(gr32::RedComponent(b), Expected(gr32::RedComponent(a), low[0], high[0], highIncluded));
            ASSERT_EQ(gr32::GreenComponent(b), Expected(gr32::GreenComponent(a), low[1], high[1], highIncluded));
            ASSERT_EQ(gr32::BlueComponent(b), Expected(gr32::BlueComponent(a), low[2], high[2], highIncluded));
        }
}

} // namespace linearauto
