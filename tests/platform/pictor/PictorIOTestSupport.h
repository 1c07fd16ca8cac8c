// Small helpers shared by the image-file tests: raw file access, copies, PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pictor/IEBitmap.h"
#include "support/TestImages.h"

namespace iotest {

using pictor::TIEBitmap;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A full copy (pixels, palette, alpha).
inline std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

// A copy converted to another pixel format (alpha kept).
inline std::unique_ptr<TIEBitmap> Converted(const TIEBitmap& b, pictor::TIEPixelFormat f) {
    auto c = Copy(b);
    if (c->PixelFormat() != f) c->ConvertTo(f);
    return c;
}

// Peak signal-to-noise ratio in dB over every channel byte of two bitmaps of one 8-bit format.
inline double PSNR(const TIEBitmap& a, const TIEBitmap& b) {
    const int bytes = a.Width() * TIEBitmap::BitCountOf(a.PixelFormat()) / 8;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < bytes; ++i) {
            const double d = double(a.ScanLine(y)[i]) - double(b.ScanLine(y)[i]);
            sum += d * d;
        }
    const double mse = sum / (double(bytes) * a.Height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Largest channel difference of two ie24RGB bitmaps over a rectangle.
inline int MaxDiff24(const TIEBitmap& a, const TIEBitmap& b, int x0, int y0, int x1, int y1) {
    int m = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto* pa = a.ScanLine(y) + 3 * x;
            const auto* pb = b.ScanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(pa[c]) - int(pb[c])));
        }
    return m;
}

} // namespace iotest

namespace iotest {

// One case of a writer/reader round trip: a random bitmap of format `in` (with random alpha when
// `alpha`) comes back as `out`, equal to the original converted to `out`; its alpha survives
// exactly when `alphaOut`.
struct TRoundTrip {
    pictor::TIEPixelFormat in;
    bool alpha;
    pictor::TIEPixelFormat out;
    bool alphaOut;
};

template <typename Write, typename Read>
void CheckRoundTrip(const TRoundTrip& c, Write write, Read read, int w = 13, int h = 7) {
    SCOPED_TRACE(std::string(pictor::PixelFormatName(c.in)) + (c.alpha ? " with alpha" : ""));
    TIEBitmap src(w, h, c.in);
    testimg::FillRandom(src, 17u + c.in);
    if (c.alpha) testimg::AddRandomAlpha(src, 29u + c.in);
    const std::vector<uint8_t> bytes = write(src);
    std::unique_ptr<TIEBitmap> back = read(bytes);
    ASSERT_TRUE(back);
    auto expected = Converted(src, c.out);
    if (!c.alphaOut) expected->RemoveAlphaChannel();
    EXPECT_EQ(testimg::CompareBitmaps(*back, *expected), "");
}

} // namespace iotest
