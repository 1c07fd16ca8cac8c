// Small structured images for tests: gradients, checkerboards, noise, in any pixel format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"

namespace testimg {

using pictor::TIEBitmap;
using pictor::TIEPixelFormat;

// Deterministic 32-bit generator (xorshift), so fixtures never depend on the library's rand.
class Rng {
public:
    explicit Rng(uint32_t seed = 12345) : s(seed ? seed : 1) {}
    uint32_t Next() { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
private:
    uint32_t s;
};

// Every pixel of every channel set by a function of (x, y, channel) -> 0..255 byte, scaled to the format.
std::unique_ptr<TIEBitmap> Gradient(int w, int h, TIEPixelFormat f = pictor::ie24RGB);
std::unique_ptr<TIEBitmap> Checkerboard(int w, int h, int cell, TIEPixelFormat f = pictor::ie24RGB);
std::unique_ptr<TIEBitmap> Noise(int w, int h, TIEPixelFormat f = pictor::ie24RGB, uint32_t seed = 1);
// Gradient plus noise, like a photo.
std::unique_ptr<TIEBitmap> PhotoLike(int w, int h, uint32_t seed = 7);
// Fills every byte of the pixel rows (padding left alone) with noise, whatever the format;
// ie32f gets values in 0..1, ie8p a random palette too.
void FillRandom(TIEBitmap& bmp, uint32_t seed);
// Adds an alpha channel of noise.
void AddRandomAlpha(TIEBitmap& bmp, uint32_t seed);

// A full copy (pixels, palette, alpha).
std::unique_ptr<TIEBitmap> Clone(const TIEBitmap& b);

// Pixel-exact comparison of size, format, pixel bytes (padding ignored), palette (ie8p) and alpha.
// Returns "" when equal, else a description of the first difference.
std::string CompareBitmaps(const TIEBitmap& a, const TIEBitmap& b, bool compareAlpha = true);
// The same for two masks, value by value: empty when alike, else where they first differ.
std::string CompareMasks(const pictor::TIEMask& a, const pictor::TIEMask& b);

// Temporary folder removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return fPath; }
    std::string file(const std::string& name) const { return fPath + "/" + name; }
private:
    std::string fPath;
};

// A file's whole content as bytes ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Writes text as a file's whole content (plainly, not through the code under test).
void WriteFileText(const std::string& path, const std::string& text);

} // namespace testimg
