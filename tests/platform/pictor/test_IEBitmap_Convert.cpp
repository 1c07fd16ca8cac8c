// TIEBitmap pixel access, conversions between the eleven formats, the format check and Fill.
// Every conversion is checked bit for bit against a plain per-pixel transcription of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/rtl/Graphics.h"
#include "processing/IEColorConv.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// Tests TIEBitmap's pixel reads and writes, ConvertTo between every pair of listed formats, the
// row routine IEConvertRow, the grey kernels IEGrayRow8 and IEGrayPlanes8, CheckFormat's choice of
// target, and Fill and IEFillRect, mostly against a slow reference written here. RefRGB decodes
// one pixel to 8-bit RGB and RefWriteRGB encodes one. RefConvertPixel first tries the direct
// same-format, grey-to-grey and 16-bit-word paths, and only then goes through that 8-bit pair;
// RefConvert applies it to each pixel of a fresh bitmap. Conversions into ie8p build their own
// palette, so they are judged by CheckPaletteImage rather than compared byte for byte. The grey
// weights are the shared globals RedToGrayCoef, GreenToGrayCoef and BlueToGrayCoef, which both the
// reference and the code under test read, so the tests that change them hold a TGrayCoefGuard.
// kFormats is the list that every all-pairs loop walks.
const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// Orders colours lexicographically by r, then g, then b, which gives std::set the strict weak
// ordering it needs to hold TRGB values as distinct keys.
struct RGBLess {
    bool operator()(const TRGB& a, const TRGB& b) const { return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b); }
};
using RGBSet = std::set<TRGB, RGBLess>;

std::string Name(TIEPixelFormat f) { return PixelFormatName(f); }

// ---------------------------------------------------------------- reference transcription

int RefGray8(const TRGB& c) {
    // The sum is taken in 64 bits so that weights as large as 2000000000 cannot overflow, since
    // 255 * 2e9 is about 5.1e11. Division truncates toward zero. With weights 21, 71 and 8, the
    // colour (200, 100, 50) gives 4200 + 7100 + 400 = 11700, and 11700 / 100 = 117.
    const int64_t v = (int64_t(c.r) * RedToGrayCoef + int64_t(c.g) * GreenToGrayCoef + int64_t(c.b) * BlueToGrayCoef) / 100;
    // The clamp keeps weights summing above 100 from wrapping. With every weight at 300, grey 200
    // gives 600, which is stored as 255 rather than 600 mod 256. Negative sums give 0.
    return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

// Maps a float to a byte. NaN gives 0, the value is clamped to 0..1, scaled by 255 and rounded by
// nearbyint, which rounds halves to even in the default mode. For example, 0.5 gives 127.5 and
// becomes 128, 0.25 gives 63.75 and becomes 64, and infinity clamps to 1 and gives 255.
int RefByteOfFloat(float f) {
    if (std::isnan(f)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(static_cast<double>(f), 0.0, 1.0) * 255.0));
}
// Same rule on the 16-bit scale. For example, 0.5 gives 32767.5 and becomes 32768, the even
// neighbour, and 0.25 gives 16383.75 and becomes 16384.
int RefWordOfFloat(float f) {
    if (std::isnan(f)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(static_cast<double>(f), 0.0, 1.0) * 65535.0));
}

// ie1g rows hold the most significant bit first. Pixel x lives in byte x / 8 at bit 7 - x % 8, so
// x = 9 is bit 6 of byte 1.
bool RawBit(const TIEBitmap& b, int x, int y) { return (b.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1; }

// Decodes pixel (x, y) to 8-bit RGB the way GetPixels is expected to. 16-bit words keep only their
// high byte, ie24RGB and ie32RGB store blue first, the alpha byte of ie32RGB is ignored, and an
// unknown format reads as black.
TRGB RefRGB(const TIEBitmap& b, int x, int y) {
    const uint8_t* row = b.ScanLine(y);
    auto grey = [](int v) { return CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v)); };
    switch (b.PixelFormat()) {
        case ie1g: return grey(RawBit(b, x, y) ? 255 : 0);
        case ie8p: return b.GetPalette(row[x]);
        case ie8g: return grey(row[x]);
        // The word is read in native byte order, so 0xABCD decodes to grey 0xAB.
        case ie16g: return grey(reinterpret_cast<const uint16_t*>(row)[x] >> 8);
        case ie24RGB: return CreateRGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
        case ie32f: return grey(RefByteOfFloat(reinterpret_cast<const float*>(row)[x]));
        case ieCMYK: return IECMYK2RGB(reinterpret_cast<const TCMYK*>(row)[x]);
        case ie48RGB: {
            // ie48RGB words are stored red, green, blue, unlike the byte formats, which store blue
            // first.
            const uint16_t* w = reinterpret_cast<const uint16_t*>(row) + x * 3;
            return CreateRGB(uint8_t(w[0] >> 8), uint8_t(w[1] >> 8), uint8_t(w[2] >> 8));
        }
        case ieCIELab: return IECIELAB2RGB(reinterpret_cast<const TCIELab*>(row)[x]);
        case ie32RGB: return CreateRGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
        default: return TRGB{};
    }
}

// A full scan over all 256 entries by squared RGB distance. The largest distance is 3 * 255^2 =
// 195075, which fits an int. Because the comparison is strict, a tie keeps the lowest index, and
// the tie tests rely on this.
int RefNearestIndex(const TIEBitmap& b, const TRGB& c) {
    int best = std::numeric_limits<int>::max(), index = 0;
    for (int i = 0; i < 256; ++i) {
        const TRGB p = b.GetPalette(i);
        const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
        if (d < best) { best = d; index = i; }
    }
    return index;
}

// Encodes an 8-bit colour into pixel (x, y). Every grey target first goes through RefGray8, so the
// weights apply here too. An ie8p target takes the nearest entry of the bitmap's current palette,
// so that palette must be set before any write.
void RefWriteRGB(TIEBitmap& b, int x, int y, const TRGB& c) {
    switch (b.PixelFormat()) {
        // 1-bit pixels are set from grey 128 upward. Grey 127 clears the bit.
        case ie1g: b.SetPixels_ie1g(x, y, RefGray8(c) >= 128); break;
        case ie8p: b.Pixels_ie8(x, y) = uint8_t(RefNearestIndex(b, c)); break;
        case ie8g: b.Pixels_ie8(x, y) = uint8_t(RefGray8(c)); break;
        // Multiplying by 257 maps 0..255 onto 0..65535 exactly: 255 * 257 = 65535.
        case ie16g: b.Pixels_ie16g(x, y) = uint16_t(RefGray8(c) * 257); break;
        case ie24RGB: b.Pixels_ie24RGB(x, y) = c; break;
        case ie32f: b.Pixels_ie32f(x, y) = float(RefGray8(c)) / 255.0f; break;
        case ieCMYK: b.Pixels_ieCMYK(x, y) = IERGB2CMYK(c); break;
        case ie48RGB: b.Pixels_ie48RGB(x, y) = TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}; break;
        case ieCIELab: b.Pixels_ieCIELab(x, y) = IERGB2CIELAB(c); break;
        // The 4-byte pixel is stored blue, green, red, and its alpha is always written as 255.
        case ie32RGB: b.Pixels_ie32RGB(x, y) = TRGBA{c.b, c.g, c.r, 255}; break;
        default: break;
    }
}

// The single-channel, non-palette formats, which can convert among themselves without passing
// through RGB.
bool IsGrey(TIEPixelFormat f) { return f == ie1g || f == ie8g || f == ie16g || f == ie32f; }

// One pixel of src written into dst at (dx, dy) by the conversion rules.
void RefConvertPixel(const TIEBitmap& src, int sx, int sy, TIEBitmap& dst, int dx, int dy) {
    // When the formats are equal, the bytes are copied raw. This includes ie8p, where the index is
    // copied without remapping, so the result only matches when the destination palette equals the
    // source palette. RefConvert ensures this by copying the palette.
    const TIEPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
    if (sf == df) {
        // ie1g needs its own path because its bit count divided by 8 would give zero bytes per
        // pixel.
        if (sf == ie1g) {
            dst.SetPixels_ie1g(dx, dy, RawBit(src, sx, sy));
        } else {
            const int bpp = TIEBitmap::BitCountOf(sf) / 8;
            std::memcpy(dst.ScanLine(dy) + dx * bpp, src.ScanLine(sy) + sx * bpp, size_t(bpp));
        }
        return;
    }
    // Grey-to-grey conversions keep the precision of the source where the target can hold it. ie8g
    // goes to ie16g as v * 257, ie16g goes to ie32f as v / 65535, and ie32f goes to ie16g through
    // RefWordOfFloat. Only the ie1g and ie8g targets go through the byte value.
    if (IsGrey(sf) && IsGrey(df)) {
        const uint8_t* row = src.ScanLine(sy);
        const bool bit = sf == ie1g && RawBit(src, sx, sy);
        const int v8 = sf == ie8g ? row[sx] : 0;
        const int v16 = sf == ie16g ? reinterpret_cast<const uint16_t*>(row)[sx] : 0;
        const float vf = sf == ie32f ? reinterpret_cast<const float*>(row)[sx] : 0.0f;
        // asByte puts every grey source on the 8-bit scale. 16-bit words keep their high byte, so
        // 32768 gives 128 and sets an ie1g bit, while 32767 gives 127 and does not.
        const int asByte = sf == ie1g ? (bit ? 255 : 0) : sf == ie8g ? v8 : sf == ie16g ? v16 >> 8 : RefByteOfFloat(vf);
        switch (df) {
            case ie1g: dst.SetPixels_ie1g(dx, dy, asByte >= 128); break;
            case ie8g: dst.Pixels_ie8(dx, dy) = uint8_t(asByte); break;
            case ie16g:
                // Because sf differs from df, the last branch here can only be ie32f, and a set
                // ie1g bit becomes full scale, 65535.
                dst.Pixels_ie16g(dx, dy) = uint16_t(sf == ie1g ? (bit ? 65535 : 0) : sf == ie8g ? v8 * 257 : RefWordOfFloat(vf));
                break;
            case ie32f:
                // The last branch here can only be ie16g, so 1000 becomes 1000 / 65535.0f.
                dst.Pixels_ie32f(dx, dy) = sf == ie1g ? (bit ? 1.0f : 0.0f) : sf == ie8g ? float(v8) / 255.0f : float(v16) / 65535.0f;
                break;
            default: break;
        }
        return;
    }
    // The two 16-bit formats exchange words directly. A grey word v becomes the triple (v, v, v)
    // without losing its low byte.
    if (sf == ie16g && df == ie48RGB) {
        const uint16_t v = reinterpret_cast<const uint16_t*>(src.ScanLine(sy))[sx];
        dst.Pixels_ie48RGB(dx, dy) = TRGB48{v, v, v};
        return;
    }
    if (sf == ie48RGB && df == ie16g) {
        const TRGB48 p = reinterpret_cast<const TRGB48*>(src.ScanLine(sy))[sx];
        // The grey formula applied to the words, clamped to 65535. For (50000, 30000, 10000) the
        // sum is 1050000 + 2130000 + 80000 = 3260000, and dividing by 100 gives 32600.
        const int64_t v = (int64_t(p.r) * RedToGrayCoef + int64_t(p.g) * GreenToGrayCoef + int64_t(p.b) * BlueToGrayCoef) / 100;
        dst.Pixels_ie16g(dx, dy) = uint16_t(std::clamp<int64_t>(v, 0, 65535));
        return;
    }
    // Every other pair goes through 8-bit RGB. For example, ie48RGB (50000, 30000, 10000) becomes
    // (195, 117, 39), and with weights 21, 71 and 8 that gives ie8g 127.
    RefWriteRGB(dst, dx, dy, RefRGB(src, sx, sy));
}

// The whole of src converted into a new bitmap of format df (ie8p: onto the given palette).
std::unique_ptr<TIEBitmap> RefConvert(const TIEBitmap& src, TIEPixelFormat df, const TIEBitmap* palette = nullptr) {
    // The new bitmap has the source's size. Its contents before the loop do not matter, because
    // every pixel is then written.
    auto dst = std::make_unique<TIEBitmap>(src.Width(), src.Height(), df);
    // The palette has to be in place before the pixel loop, because both the raw ie8p copy and the
    // nearest-entry writes read the destination palette.
    if (palette)
        for (int i = 0; i < 256; ++i) dst->SetPalette(i, palette->GetPalette(i));
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x) RefConvertPixel(src, x, y, *dst, x, y);
    return dst;
}

// Deep copy through Assign, used to keep a "before" image and to convert a copy while the source
// stays intact.
std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

// The seed is passed through to FillRandom. The tests use it to give each case its own contents
// and to repeat a bitmap from the same seed.
std::unique_ptr<TIEBitmap> RandomBitmap(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

// Distinct source colours of a bitmap as GetPixels reads them, in first-seen order.
std::vector<TRGB> FirstSeen(const TIEBitmap& b) {
    // The set rejects colours already seen, and the vector keeps the order in which new ones
    // arrive. The scan is row-major, matching the order the exact palette is expected in.
    std::vector<TRGB> seen;
    RGBSet known;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = RefRGB(b, x, y);
            if (known.insert(c).second) seen.push_back(c);
        }
    return seen;
}

// An ie8p result of src: exact palette in first-seen order when src has at most 256 colours,
// else at most 256 palette colours with every pixel on its nearest entry. "" when it holds.
std::string CheckPaletteImage(const TIEBitmap& src, const TIEBitmap& pal, int step = 1) {
    // Wrong formats are reported first, since the index reads below assume one byte per pixel.
    if (pal.PixelFormat() != ie8p) return "not ie8p";
    const std::vector<TRGB> seen = FirstSeen(src);
    // Up to 256 distinct colours, the palette must list exactly the source colours in first-seen
    // order, and every unused entry must be zero TRGB. Above 256, only the nearest-entry rule
    // below is checked.
    if (seen.size() <= 256) {
        for (size_t i = 0; i < 256; ++i) {
            const TRGB want = i < seen.size() ? seen[i] : TRGB{};
            if (pal.GetPalette(int(i)) != want) return "palette entry " + std::to_string(i);
        }
    }
    // k counts pixels in row-major order, so with step above 1 only every step-th pixel is
    // checked.
    long k = 0;
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x, ++k) {
            if (k % step) continue;
            const TRGB c = RefRGB(src, x, y);
            // Because the expected index comes from RefNearestIndex, pixels must also take the
            // lowest index on a tie, for example when two entries hold the same colour.
            const int want = RefNearestIndex(pal, c);
            const int got = pal.ScanLine(y)[x];
            if (got != want) return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": index " +
                                    std::to_string(got) + " vs nearest " + std::to_string(want);
        }
    // An empty string means every check held. Otherwise the first failure is described, which the
    // callers feed into EXPECT_EQ.
    return "";
}

// ---------------------------------------------------------------- layouts

TEST(IEBitmapLayout, GetPixelsReadsEachFormatsBytes) {
    {   // ie1g: MSB first, set = white, 4-byte stride
        // Nine pixels need two bytes of bits, but the row is padded to a 4-byte stride.
        TIEBitmap b(9, 2, ie1g);
        EXPECT_EQ(b.RowLen(), 4);
        // 0xA0 is 1010 0000 in binary, so bits 7 and 5 are set, which are pixels 0 and 2.
        b.ScanLine(1)[0] = 0xA0; // pixels 0 and 2
        b.ScanLine(1)[1] = 0x80; // pixel 8
        const int white[] = {0, 2, 8};
        for (int x = 0; x < 9; ++x) {
            const bool set = std::find(std::begin(white), std::end(white), x) != std::end(white);
            EXPECT_EQ(b.GetPixels(x, 1), set ? CreateRGB(255, 255, 255) : TRGB{}) << x;
            // Row 0 is never written, so this expects a freshly made bitmap to read as black.
            EXPECT_EQ(b.GetPixels(x, 0), TRGB{}) << x;
        }
    }
    {
        TIEBitmap b(2, 1, ie24RGB);
        // Pixel 1 occupies bytes 40, 50 and 60 in blue, green, red order, so it reads as r 60, g
        // 50, b 40.
        const uint8_t bytes[] = {10, 20, 30, 40, 50, 60};
        std::memcpy(b.ScanLine(0), bytes, 6);
        EXPECT_EQ(b.GetPixels(1, 0), CreateRGB(60, 50, 40));
    }
    {
        TIEBitmap b(1, 1, ie48RGB);
        // Each word contributes only its high byte: 0x1234 gives 0x12, 0x5678 gives 0x56 and
        // 0x9ABC gives 0x9A.
        const uint16_t words[] = {0x1234, 0x5678, 0x9ABC};
        std::memcpy(b.ScanLine(0), words, 6);
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(0x12, 0x56, 0x9A));
    }
    {
        TIEBitmap b(1, 1, ie32RGB);
        // The fourth byte is alpha and does not reach the colour.
        const uint8_t bytes[] = {1, 2, 3, 4};
        std::memcpy(b.ScanLine(0), bytes, 4);
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(3, 2, 1));
    }
    {
        TIEBitmap b(1, 1, ie16g);
        const uint16_t w = 0xABCD;
        std::memcpy(b.ScanLine(0), &w, 2);
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(0xAB, 0xAB, 0xAB));
    }
    {
        TIEBitmap b(1, 1, ie8g);
        b.ScanLine(0)[0] = 77;
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(77, 77, 77));
    }
    {
        TIEBitmap b(1, 1, ieCMYK);
        const uint8_t bytes[] = {255, 127, 63, 200}; // c, m, y, k
        std::memcpy(b.ScanLine(0), bytes, 4);
        // Worked through: 200 * 255 / 255 = 200, 200 * 127 / 255 = 99.6, truncated to 99, and 200
        // * 63 / 255 = 49.4, truncated to 49.
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(200, 99, 49)); // k * c div 255 per channel
    }
    {
        TIEBitmap b(1, 1, ieCIELab);
        const uint8_t bytes[] = {254, 0, 0}; // l, a, b
        std::memcpy(b.ScanLine(0), bytes, 3);
        // With L at 254 and both a and b at zero, the colour reads as neutral grey 254 on all
        // three channels.
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(254, 254, 254));
        const uint8_t other[] = {140, uint8_t(int8_t(-20)), 35};
        std::memcpy(b.ScanLine(0), other, 3);
        TCIELab lab;
        lab.l = 140; lab.a = -20; lab.b = 35;
        // For other Lab values the test checks only that GetPixels agrees with IECIELAB2RGB, not
        // fixed numbers.
        EXPECT_EQ(b.GetPixels(0, 0), IECIELAB2RGB(lab));
    }
    {
        TIEBitmap b(2, 1, ie8p);
        b.SetPalette(9, CreateRGB(1, 2, 3));
        b.ScanLine(0)[1] = 9;
        EXPECT_EQ(b.GetPixels(1, 0), CreateRGB(1, 2, 3));
        // The untouched index 0 reads through palette entry 0.
        EXPECT_EQ(b.GetPixels(0, 0), b.GetPalette(0));
    }
}

TEST(IEBitmapLayout, GetPixelsOfFloatClampsAndRounds) {
    struct Case { float v; int want; };
    // The expected values are those of RefByteOfFloat. 0.002 * 255 = 0.51 rounds to 1, and 0.0019
    // * 255 = 0.48 rounds to 0, so these two cases bracket the rounding point.
    const Case cases[] = {
        {0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {0.25f, 64}, {-0.5f, 0}, {1.5f, 255},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 255},
        {-std::numeric_limits<float>::infinity(), 0}, {100.0f / 255.0f, 100}, {0.002f, 1}, {0.0019f, 0},
    };
    TIEBitmap b(1, 1, ie32f);
    for (const Case& c : cases) {
        b.Pixels_ie32f(0, 0) = c.v;
        EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(uint8_t(c.want), uint8_t(c.want), uint8_t(c.want))) << c.v;
    }
}

TEST(IEBitmapLayout, GetPixelsOutsideIsBlackAndSetPixelsOutsideIgnored) {
    for (TIEPixelFormat f : kFormats) {
        auto b = RandomBitmap(3, 2, f, 5);
        auto before = Copy(*b);
        // One point past each edge, plus extreme coordinates. Reads must give black, and writes
        // must leave the whole bitmap unchanged.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {-100000, 5}, {1 << 30, 1 << 30}}) {
            EXPECT_EQ(b->GetPixels(x, y), TRGB{}) << Name(f);
            b->SetPixels(x, y, CreateRGB(255, 255, 255));
        }
        EXPECT_EQ(CompareBitmaps(*b, *before), "") << Name(f);
    }
    // A default-constructed bitmap has no pixels, and reading or writing (0, 0) must still be
    // harmless.
    TIEBitmap empty;
    EXPECT_EQ(empty.GetPixels(0, 0), TRGB{});
    empty.SetPixels(0, 0, CreateRGB(1, 2, 3));
}

TEST(IEBitmapLayout, SetPixelsWritesEachFormatsBytes) {
    // The same colour feeds every format below, so each grey target expects 117 on its own scale.
    const TRGB c = CreateRGB(200, 100, 50); // grey (200*21 + 100*71 + 50*8) div 100 = 117
    {
        TIEBitmap b(1, 1, ie24RGB);
        b.SetPixels(0, 0, c);
        // Stored blue first: 50, 100, 200.
        EXPECT_EQ(b.ScanLine(0)[0], 50); EXPECT_EQ(b.ScanLine(0)[1], 100); EXPECT_EQ(b.ScanLine(0)[2], 200);
    }
    {
        TIEBitmap b(1, 1, ie32RGB);
        b.SetPixels(0, 0, c);
        const uint8_t want[] = {50, 100, 200, 255};
        EXPECT_EQ(std::memcmp(b.ScanLine(0), want, 4), 0);
    }
    {
        TIEBitmap b(1, 1, ie48RGB);
        b.SetPixels(0, 0, c);
        const uint16_t* w = reinterpret_cast<const uint16_t*>(b.ScanLine(0));
        // 200 * 257 = 51400, 100 * 257 = 25700 and 50 * 257 = 12850.
        EXPECT_EQ(w[0], 200 * 257); EXPECT_EQ(w[1], 100 * 257); EXPECT_EQ(w[2], 50 * 257);
    }
    {
        TIEBitmap b(1, 1, ie8g);
        b.SetPixels(0, 0, c);
        EXPECT_EQ(b.ScanLine(0)[0], 117);
    }
    {
        TIEBitmap b(1, 1, ie16g);
        b.SetPixels(0, 0, c);
        EXPECT_EQ(b.Pixels_ie16g(0, 0), 117 * 257);
    }
    {
        TIEBitmap b(1, 1, ie32f);
        b.SetPixels(0, 0, c);
        // The float must equal the single division 117 / 255 exactly, not a value rounded through
        // some other route.
        EXPECT_EQ(b.Pixels_ie32f(0, 0), 117.0f / 255.0f);
    }
    {
        TIEBitmap b(1, 1, ieCMYK);
        b.SetPixels(0, 0, c);
        // k is the largest channel, 200. Then c = 200 * 255 / 200 = 255, m = 25500 / 200 = 127.5,
        // truncated to 127, and y = 12750 / 200 = 63.75, truncated to 63.
        const uint8_t want[] = {255, 127, 63, 200}; // c = 200*255 div 200, m = 100*255 div 200, ...
        EXPECT_EQ(std::memcmp(b.ScanLine(0), want, 4), 0);
    }
    {
        TIEBitmap b(1, 1, ieCIELab);
        b.SetPixels(0, 0, CreateRGB(255, 255, 255));
        const uint8_t want[] = {254, 0, 0};
        EXPECT_EQ(std::memcmp(b.ScanLine(0), want, 3), 0);
        b.SetPixels(0, 0, c);
        EXPECT_EQ(b.Pixels_ieCIELab(0, 0), IERGB2CIELAB(c));
    }
    {
        TIEBitmap b(10, 1, ie1g);
        // Grey is 5355 + 18105 = 23460, divided by 100 gives 234. That sets pixel 9, which is bit
        // 6 of byte 1, so byte 1 becomes 0x40.
        b.SetPixels(9, 0, CreateRGB(255, 255, 0)); // grey 234
        // 128 * (21 + 71 + 8) / 100 = 128 sets pixel 1, which is bit 6 of byte 0, so byte 0
        // becomes 0x40.
        b.SetPixels(1, 0, CreateRGB(128, 128, 128)); // grey 128: set
        b.SetPixels(2, 0, CreateRGB(127, 127, 127));
        EXPECT_EQ(b.ScanLine(0)[0], 0x40);
        EXPECT_EQ(b.ScanLine(0)[1], 0x40);
        b.SetPixels(9, 0, c); // grey 117: cleared again
        EXPECT_EQ(b.ScanLine(0)[1], 0x00);
    }
    {
        TIEBitmap b(1, 1, ie8p);
        // All other entries stay black. The exact entry 200 wins with distance 0. The second
        // colour is 1 + 0 + 1 = 2 from entry 3 but 81 + 100 + 81 = 262 from entry 200, so it takes
        // entry 3.
        b.SetPalette(3, CreateRGB(190, 110, 40));
        b.SetPalette(200, CreateRGB(200, 100, 50));
        b.SetPixels(0, 0, c);
        EXPECT_EQ(b.ScanLine(0)[0], 200);
        b.SetPixels(0, 0, CreateRGB(191, 110, 41));
        EXPECT_EQ(b.ScanLine(0)[0], 3);
    }
}

TEST(IEBitmapLayout, PaletteNearestTieTakesLowestIndex) {
    TIEBitmap b(1, 1, ie8p);
    // Every other entry is white, far from the probe, so only the three planted entries compete.
    for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(255, 255, 255));
    b.SetPalette(40, CreateRGB(10, 12, 10)); // distance 4
    b.SetPalette(7, CreateRGB(10, 8, 10));   // distance 4, lower index
    b.SetPalette(90, CreateRGB(10, 10, 12)); // distance 4
    // Entries 7, 40 and 90 are each 4 away from (10, 10, 10). The strict comparison must keep the
    // lowest index, 7.
    b.SetPixels(0, 0, CreateRGB(10, 10, 10));
    EXPECT_EQ(b.ScanLine(0)[0], 7);

    // A tie at the far corner of the colour's cell: (63, 63, 63) is as far from (126, 126, 126)
    // as from black, and the lower index wins, whether one pixel or a long span is matched.
    TIEBitmap c(300, 1, ie8p);
    for (int i = 0; i < 256; ++i) c.SetPalette(i, CreateRGB(255, 255, 255));
    // Both (126, 126, 126) and black are 3 * 63^2 = 11907 from (63, 63, 63). Index 0 must win both
    // through SetPixels and through the 300-pixel span of IEConvertRow.
    c.SetPalette(0, CreateRGB(126, 126, 126));
    c.SetPalette(1, CreateRGB(0, 0, 0));
    c.SetPixels(0, 0, CreateRGB(63, 63, 63));
    EXPECT_EQ(c.ScanLine(0)[0], 0);
    TIEBitmap grey(300, 1, ie24RGB);
    // Each channel of 0x3F3F3F is 63, so the byte order of the colour does not matter here.
    grey.Fill(0x3F3F3F);
    IEConvertRow(grey, 0, 0, c, 0, 0, 300);
    EXPECT_EQ(c.ScanLine(0)[299], 0);
}

// ---------------------------------------------------------------- conversion rules

struct PairCase {
    // One conversion case. write sets pixel (0, 0) of a 1x1 source in format from, and check
    // inspects the same pixel after ConvertTo(to).
    TIEPixelFormat from, to;
    std::function<void(TIEBitmap&)> write;
    std::function<void(const TIEBitmap&)> check;
};

TEST(IEBitmapConvert, RulesPerFormatPair) {
    // Each helper returns a closure over the given values, so a case line holds the whole setup
    // and the whole expectation.
    auto rgb = [](uint8_t r, uint8_t g, uint8_t b) { return [=](TIEBitmap& bm) { bm.Pixels_ie24RGB(0, 0) = CreateRGB(r, g, b); }; };
    auto g8 = [](uint8_t v) { return [=](TIEBitmap& bm) { bm.Pixels_ie8(0, 0) = v; }; };
    auto g16 = [](uint16_t v) { return [=](TIEBitmap& bm) { bm.Pixels_ie16g(0, 0) = v; }; };
    auto f32 = [](float v) { return [=](TIEBitmap& bm) { bm.Pixels_ie32f(0, 0) = v; }; };
    auto bit = [](bool v) { return [=](TIEBitmap& bm) { bm.SetPixels_ie1g(0, 0, v); }; };
    auto w48 = [](uint16_t r, uint16_t g, uint16_t b) { return [=](TIEBitmap& bm) { bm.Pixels_ie48RGB(0, 0) = TRGB48{r, g, b}; }; };
    auto is8 = [](int v) { return [=](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ie8(0, 0), v); }; };
    auto is16 = [](int v) { return [=](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ie16g(0, 0), v); }; };
    auto isF = [](float v) { return [=](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ie32f(0, 0), v); }; };
    auto isBit = [](bool v) { return [=](const TIEBitmap& bm) { EXPECT_EQ(bm.Pixels_ie1g(0, 0), v); }; };
    auto isRGB = [](int r, int g, int b) {
        return [=](const TIEBitmap& bm) { EXPECT_EQ(bm.GetPixels(0, 0), CreateRGB(uint8_t(r), uint8_t(g), uint8_t(b))); };
    };
    auto is48 = [](int r, int g, int b) {
        return [=](const TIEBitmap& bm) {
            EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ie48RGB(0, 0), (TRGB48{uint16_t(r), uint16_t(g), uint16_t(b)}));
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each expected value is worked by hand from the rules in RefConvertPixel and RefWriteRGB,
    // rather than taken from the reference.
    const PairCase cases[] = {
        // colour -> grey: (200*21 + 100*71 + 50*8) div 100 = 117
        {ie24RGB, ie8g, rgb(200, 100, 50), is8(117)},
        {ie24RGB, ie16g, rgb(200, 100, 50), is16(117 * 257)},
        {ie24RGB, ie32f, rgb(200, 100, 50), isF(117.0f / 255.0f)},
        {ie24RGB, ie1g, rgb(200, 100, 50), isBit(false)},
        {ie24RGB, ie1g, rgb(255, 255, 0), isBit(true)}, // grey 234
        {ie24RGB, ie1g, rgb(128, 128, 128), isBit(true)},
        {ie24RGB, ie1g, rgb(127, 127, 127), isBit(false)},
        {ie24RGB, ie48RGB, rgb(200, 100, 50), is48(51400, 25700, 12850)},
        {ie24RGB, ie32RGB, rgb(200, 100, 50),
         [](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ie32RGB(0, 0), (TRGBA{50, 100, 200, 255})); }},
        {ie24RGB, ieCMYK, rgb(200, 100, 50),
         [](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ieCMYK(0, 0), (TCMYK{255, 127, 63, 200})); }},
        {ie24RGB, ieCMYK, rgb(0, 0, 0),
         [](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ieCMYK(0, 0), (TCMYK{255, 255, 255, 0})); }},
        {ie24RGB, ieCIELab, rgb(255, 255, 255),
         [](const TIEBitmap& bm) { EXPECT_EQ(const_cast<TIEBitmap&>(bm).Pixels_ieCIELab(0, 0), (TCIELab{254, 0, 0})); }},
        // ie1g set is full scale everywhere
        {ie1g, ie8g, bit(true), is8(255)},
        {ie1g, ie16g, bit(true), is16(65535)},
        {ie1g, ie32f, bit(true), isF(1.0f)},
        {ie1g, ie24RGB, bit(true), isRGB(255, 255, 255)},
        {ie1g, ie48RGB, bit(true), is48(65535, 65535, 65535)},
        {ie1g, ie8g, bit(false), is8(0)},
        // 8 <-> 16 bits
        {ie8g, ie16g, g8(200), is16(51400)},
        {ie16g, ie8g, g16(51455), is8(200)},
        {ie16g, ie24RGB, g16(0x80FF), isRGB(0x80, 0x80, 0x80)},
        {ie48RGB, ie24RGB, w48(0x12FF, 0x3400, 0x56AA), isRGB(0x12, 0x34, 0x56)},
        {ie8g, ie24RGB, g8(77), isRGB(77, 77, 77)},
        {ie8g, ie48RGB, g8(77), is48(77 * 257, 77 * 257, 77 * 257)},
        // grey -> 1 bit from 128 on the 8-bit scale
        {ie8g, ie1g, g8(128), isBit(true)},
        {ie8g, ie1g, g8(127), isBit(false)},
        {ie16g, ie1g, g16(32768), isBit(true)},
        {ie16g, ie1g, g16(32767), isBit(false)},
        {ie32f, ie1g, f32(0.5f), isBit(true)},   // rounds to 128
        {ie32f, ie1g, f32(0.498f), isBit(false)}, // 126.99 -> 127
        // to and from float
        {ie8g, ie32f, g8(77), isF(77.0f / 255.0f)},
        {ie16g, ie32f, g16(1000), isF(1000.0f / 65535.0f)},
        {ie32f, ie8g, f32(0.5f), is8(128)},
        {ie32f, ie8g, f32(nan), is8(0)},
        {ie32f, ie8g, f32(-3.0f), is8(0)},
        {ie32f, ie8g, f32(7.0f), is8(255)},
        {ie32f, ie16g, f32(0.25f), is16(16384)}, // 16383.75
        {ie32f, ie16g, f32(0.5f), is16(32768)},  // 32767.5, even neighbour
        {ie32f, ie16g, f32(nan), is16(0)},
        {ie32f, ie48RGB, f32(0.25f), is48(64 * 257, 64 * 257, 64 * 257)}, // through ie24RGB: 63.75 -> 64
        {ie32f, ie24RGB, f32(1.25f), isRGB(255, 255, 255)},
        // the two 16-bit formats keep their words
        {ie16g, ie48RGB, g16(1234), is48(1234, 1234, 1234)},
        {ie48RGB, ie16g, w48(50000, 30000, 10000), is16(32600)}, // (50000*21 + 30000*71 + 10000*8) div 100
        // 48-bit to 8-bit grey goes through ie24RGB: (195*21 + 117*71 + 39*8) div 100 = 127
        {ie48RGB, ie8g, w48(50000, 30000, 10000), is8(127)},
        {ie32RGB, ie24RGB, [](TIEBitmap& bm) { bm.Pixels_ie32RGB(0, 0) = TRGBA{1, 2, 3, 17}; }, isRGB(3, 2, 1)},
        {ieCMYK, ie24RGB, [](TIEBitmap& bm) { bm.Pixels_ieCMYK(0, 0) = TCMYK{255, 127, 63, 200}; }, isRGB(200, 99, 49)},
        {ieCIELab, ie24RGB, [](TIEBitmap& bm) { bm.Pixels_ieCIELab(0, 0) = TCIELab{254, 0, 0}; }, isRGB(254, 254, 254)},
        {ie8p, ie24RGB, [](TIEBitmap& bm) { bm.SetPalette(5, CreateRGB(9, 8, 7)); bm.Pixels_ie8(0, 0) = 5; }, isRGB(9, 8, 7)},
        {ie8p, ie8g, [](TIEBitmap& bm) { bm.SetPalette(5, CreateRGB(200, 100, 50)); bm.Pixels_ie8(0, 0) = 5; }, is8(117)},
    };
    // SCOPED_TRACE attaches the pair's names to any failing check inside the loop.
    for (const PairCase& c : cases) {
        SCOPED_TRACE(Name(c.from) + " -> " + Name(c.to));
        TIEBitmap b(1, 1, c.from);
        c.write(b);
        // ConvertTo works in place, so the format is asserted before check reads the pixel through
        // a format-specific accessor.
        b.ConvertTo(c.to);
        ASSERT_EQ(b.PixelFormat(), c.to);
        c.check(b);
    }
}

TEST(IEBitmapConvert, GreyWeightsAreReadAtEachConversion) {
    TGrayCoefGuard guard;
    auto src = testimg::Noise(17, 5, ie24RGB, 3);
    auto a = Copy(*src);
    a->ConvertTo(ie8g);
    // With only the red weight at 100, grey equals the red byte. Seeing that result shows the
    // weights are read at conversion time and not fixed in advance.
    RedToGrayCoef = 100; GreenToGrayCoef = 0; BlueToGrayCoef = 0;
    auto b = Copy(*src);
    b->ConvertTo(ie8g);
    for (int x = 0; x < 17; ++x) EXPECT_EQ(b->Pixels_ie8(x, 2), src->Pixels_ie24RGB(x, 2).r) << x;
    // The default weights must give a different image from red-only weights on the same noise.
    EXPECT_NE(CompareBitmaps(*a, *b), "");
    // 48-bit grey uses the same weights on the words.
    RedToGrayCoef = 0; GreenToGrayCoef = 0; BlueToGrayCoef = 100;
    TIEBitmap w(1, 1, ie48RGB);
    w.Pixels_ie48RGB(0, 0) = TRGB48{1, 2, 40000};
    w.ConvertTo(ie16g);
    EXPECT_EQ(w.Pixels_ie16g(0, 0), 40000);
    // The row routine reads them too.
    TIEBitmap row(1, 1, ie8g);
    // The arguments are source, source row, source x, destination, destination row, destination x
    // and count. Pixel 4 of row 0 converts into the single ie8g pixel.
    IEConvertRow(*src, 0, 4, row, 0, 0, 1);
    EXPECT_EQ(row.Pixels_ie8(0, 0), src->Pixels_ie24RGB(4, 0).b);
}

TEST(IEBitmapConvert, GreyWeightsAboveHundredClampInsteadOfWrapping) {
    TGrayCoefGuard guard;
    // 200 * 300 / 100 = 600 must clamp to 255, and through ie48RGB, 51400 * 300 / 100 = 154200
    // must clamp to 65535.
    RedToGrayCoef = 100; GreenToGrayCoef = 100; BlueToGrayCoef = 100;
    TIEBitmap b(1, 1, ie24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(200, 200, 200);
    auto w = Copy(b);
    b.ConvertTo(ie8g);
    EXPECT_EQ(b.Pixels_ie8(0, 0), 255);
    w->ConvertTo(ie48RGB);
    w->ConvertTo(ie16g);
    EXPECT_EQ(w->Pixels_ie16g(0, 0), 65535);
    RedToGrayCoef = -100; GreenToGrayCoef = 0; BlueToGrayCoef = 0;
    TIEBitmap n(1, 1, ie24RGB);
    n.Pixels_ie24RGB(0, 0) = CreateRGB(200, 200, 200);
    n.ConvertTo(ie8g);
    // Here -200 must clamp to 0.
    EXPECT_EQ(n.Pixels_ie8(0, 0), 0);
    // Huge weights take the 64-bit path and still agree with the reference.
    RedToGrayCoef = 2000000000; GreenToGrayCoef = -1999999999; BlueToGrayCoef = 7;
    auto src = testimg::Noise(40, 3, ie24RGB, 9);
    for (TIEPixelFormat f : {ie8g, ie16g, ie1g, ie32f}) {
        auto got = Copy(*src);
        got->ConvertTo(f);
        EXPECT_EQ(CompareBitmaps(*got, *RefConvert(*src, f)), "") << Name(f);
    }
}

// The grey row and the grey of three planes against the 64-bit formula, for every lane width
// picked by the weights (16-bit up to a white sum of 65535, 32-bit unsigned beyond, signed with a
// negative weight), on lengths around the blocks of 32 pixels and at the largest weights the row
// takes (the planes take any).
TEST(IEGrayRow8, MatchesTheFormulaForEveryWeightRange) {
    // The largest weight magnitude IEGrayRow8 accepts. Weight sets beyond it are only given to
    // IEGrayPlanes8.
    const int32_t big = static_cast<int32_t>(IEGrayRowMaxWeight);
    // The sets are chosen around lane-width edges. 100, 100, 57 gives a white sum of 255 * 257 =
    // 65535, and 100, 100, 58 gives 65790. The sets 0, 257, 0 and 1, 0, 256 also sum to 65535 on
    // white. The list also covers negative weights and zero weights.
    const std::array<int32_t, 3> weights[] = {{21, 71, 8},    {100, 100, 57},  {100, 100, 58}, {0, 0, 0},
                                              {300, 0, 0},    {-50, 30, 20},   {big, big, big}, {-big, big, -big},
                                              {0, 257, 0},    {1, 0, 256},     {2000000000, -1999999999, 7}};
    auto src = testimg::Noise(101, 1, ie24RGB, 4);
    // Whites and blacks, where the sums are largest and smallest.
    for (int x = 0; x < 101; x += 7) src->Pixels_ie24RGB(x, 0) = CreateRGB(255, 255, 255);
    for (int x = 3; x < 101; x += 11) src->Pixels_ie24RGB(x, 0) = CreateRGB(0, 0, 0);
    const TRGB* in = src->Row<TRGB>(0);
    // The planes are built in memory order, blue, green, red, and passed in that order, while the
    // weights are passed red, green, blue as in the formula.
    std::vector<uint8_t> planes[3];
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 101; ++x) planes[c].push_back(c == 0 ? in[x].b : c == 1 ? in[x].g : in[x].r);
    for (const auto& w : weights)
        for (int n : {0, 1, 31, 32, 33, 64, 95, 101}) {
            // Weights outside IEGrayRow8's range skip the row kernel but are still checked on the
            // planes.
            const bool rowRange = std::llabs(w[0]) <= big && std::llabs(w[1]) <= big && std::llabs(w[2]) <= big;
            // Both outputs have one extra byte preset to 0xA5, so a write at index n is caught
            // below.
            std::vector<uint8_t> row(static_cast<size_t>(n) + 1, 0xA5), planar(static_cast<size_t>(n) + 1, 0xA5);
            if (rowRange) IEGrayRow8(in, n, row.data(), w[0], w[1], w[2]);
            // Lengths 31, 32, 33, 64 and 95 sit on either side of multiples of 32, and 0 and 1
            // check the smallest cases.
            IEGrayPlanes8(planes[0].data(), planes[1].data(), planes[2].data(), n, planar.data(), w[0], w[1], w[2]);
            for (int i = 0; i < n; ++i) {
                // The expected value is the same 64-bit truncating formula as RefGray8, with the
                // test's own weights.
                const int64_t v = (int64_t(in[i].r) * w[0] + int64_t(in[i].g) * w[1] + int64_t(in[i].b) * w[2]) / 100;
                if (rowRange) {
                    ASSERT_EQ(row[static_cast<size_t>(i)], std::clamp<int64_t>(v, 0, 255))
                        << w[0] << " " << w[1] << " " << w[2] << " n " << n << " at " << i;
                }
                ASSERT_EQ(planar[static_cast<size_t>(i)], std::clamp<int64_t>(v, 0, 255))
                    << "planes " << w[0] << " " << w[1] << " " << w[2] << " n " << n << " at " << i;
            }
            // This also covers n = 0, where the sentinel sits at index 0 and nothing may be
            // written.
            ASSERT_EQ(row[static_cast<size_t>(n)], 0xA5) << "wrote past n = " << n;
            ASSERT_EQ(planar[static_cast<size_t>(n)], 0xA5) << "planes wrote past n = " << n;
        }
}

// Every pair on noise of awkward sizes, bit for bit against the transcription.
TEST(IEBitmapConvert, AllPairsMatchTheReferenceOnOddSizes) {
    // Widths 1, 7, 9, 33 and 64 fall before, across and on byte and word edges of the packed rows.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {9, 3}, {33, 2}, {64, 5}};
    uint32_t seed = 100;
    for (auto [w, h] : sizes)
        for (TIEPixelFormat from : kFormats)
            for (TIEPixelFormat to : kFormats) {
                SCOPED_TRACE(Name(from) + " -> " + Name(to) + " " + std::to_string(w) + "x" + std::to_string(h));
                // The seed is incremented before each use, so every case gets distinct noise.
                auto src = RandomBitmap(w, h, from, ++seed);
                auto got = Copy(*src);
                got->ConvertTo(to);
                ASSERT_EQ(got->PixelFormat(), to);
                ASSERT_EQ(got->Width(), w);
                ASSERT_EQ(got->Height(), h);
                // A conversion into ie8p builds a new palette, so it is judged by the palette
                // rules. An ie8p source converting into ie8p is a raw copy, and the reference then
                // gets the source's palette.
                if (to == ie8p && from != ie8p) {
                    EXPECT_EQ(CheckPaletteImage(*src, *got), "");
                } else {
                    // Only an ie8p to ie8p case reaches this line with to equal to ie8p, so src is
                    // the palette passed only there.
                    EXPECT_EQ(CompareBitmaps(*got, *RefConvert(*src, to, to == ie8p ? src.get() : nullptr)), "");
                }
            }
}

TEST(IEBitmapConvert, FloatSourcesWithOutOfRangeValues) {
    const float vals[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f, 0.5f, 1.0f, 2.0f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          1e-9f, 0.99999f, 0.0019607843f, 0.00196078f};
    // One pixel per value, including NaN, both infinities and values next to the rounding points.
    TIEBitmap src(int(std::size(vals)), 1, ie32f);
    for (int x = 0; x < src.Width(); ++x) src.Pixels_ie32f(x, 0) = vals[x];
    for (TIEPixelFormat to : kFormats) {
        // ie32f is skipped because it would be a raw copy, and ie8p because it would build a
        // palette. Neither would exercise the float rules.
        if (to == ie32f || to == ie8p) continue;
        auto got = Copy(src);
        got->ConvertTo(to);
        EXPECT_EQ(CompareBitmaps(*got, *RefConvert(src, to)), "") << Name(to);
    }
}

TEST(IEBitmapConvert, LosslessRoundTrips) {
    // In each pair the second format holds every value of the first exactly. For example, an ie1g
    // bit goes to 0 or 255 and comes back by the threshold at 128.
    const TIEPixelFormat trips[][2] = {
        {ie8g, ie16g}, {ie8g, ie32f}, {ie16g, ie32f}, {ie24RGB, ie48RGB}, {ie24RGB, ie32RGB},
        {ie8g, ie24RGB}, {ie16g, ie48RGB}, {ie1g, ie8g}, {ie1g, ie16g}, {ie1g, ie32f}, {ie1g, ie24RGB},
        {ie8g, ie48RGB}, {ie32RGB, ie48RGB},
    };
    for (auto& t : trips) {
        SCOPED_TRACE(Name(t[0]) + " -> " + Name(t[1]));
        auto src = RandomBitmap(37, 4, t[0], 77);
        auto b = Copy(*src);
        b->ConvertTo(t[1]);
        b->ConvertTo(t[0]);
        EXPECT_EQ(CompareBitmaps(*b, *src), "");
    }
    // ie16g -> ie32f -> ie16g over every word value.
    TIEBitmap all(65536, 1, ie16g);
    // Every word v goes to v / 65535 and comes back as nearbyint(f * 65535), which must return v
    // for all 65536 values.
    for (int v = 0; v < 65536; ++v) all.Pixels_ie16g(v, 0) = uint16_t(v);
    auto back = Copy(all);
    back->ConvertTo(ie32f);
    back->ConvertTo(ie16g);
    EXPECT_EQ(CompareBitmaps(*back, all), "");
    // A palette image of few colours comes back with the same colours.
    auto pal = RandomBitmap(20, 3, ie8p, 8);
    auto rgb = Copy(*pal);
    rgb->ConvertTo(ie24RGB);
    rgb->ConvertTo(ie8p);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(rgb->GetPixels(x, y), pal->GetPixels(x, y));
}

// ---------------------------------------------------------------- ie8p

TEST(IEBitmapPalette, ExactPaletteInFirstSeenOrder) {
    TIEBitmap b(3, 2, ie24RGB);
    const TRGB red = CreateRGB(255, 0, 0), black = CreateRGB(0, 0, 0), blue = CreateRGB(0, 0, 255);
    const TRGB grey = CreateRGB(9, 9, 9);
    // Row-major first-seen order is red at (0, 0), black at (2, 0), blue at (0, 1) and grey at (2,
    // 1). The indices 0 to 3 follow that order, not any colour order.
    const TRGB px[2][3] = {{red, red, black}, {blue, black, grey}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b.Pixels_ie24RGB(x, y) = px[y][x];
    b.ConvertTo(ie8p);
    EXPECT_EQ(b.GetPalette(0), red);
    EXPECT_EQ(b.GetPalette(1), black);
    EXPECT_EQ(b.GetPalette(2), blue);
    EXPECT_EQ(b.GetPalette(3), grey);
    // The exact path must leave the unused entries zero.
    for (int i = 4; i < 256; ++i) EXPECT_EQ(b.GetPalette(i), TRGB{}) << i;
    const int want[2][3] = {{0, 0, 1}, {2, 1, 3}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixels_ie8(x, y), want[y][x]) << x << "," << y;
}

// An image of exactly n distinct colours (row-major), repeated to fill w x h.
std::unique_ptr<TIEBitmap> Colours(int n, int w, int h, uint32_t seed) {
    // Draws random 24-bit values and keeps only new ones until n distinct colours exist. The low
    // byte becomes red, the next byte green and the byte after blue.
    testimg::Rng rng(seed);
    std::vector<TRGB> cs;
    RGBSet known;
    while (int(cs.size()) < n) {
        const uint32_t v = rng.Next();
        const TRGB c = CreateRGB(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
        if (known.insert(c).second) cs.push_back(c);
    }
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    // Pixel i gets colour i mod n. Each caller makes w * h at least n, as in 40 * 10 = 400 and 100
    // * 60 = 6000, so every colour appears.
    for (int i = 0; i < w * h; ++i) b->Pixels_ie24RGB(i % w, i / w) = cs[size_t(i % n)];
    return b;
}

TEST(IEBitmapPalette, TwoHundredFiftySixColoursStayExact) {
    // Exactly 256 colours is the largest count that still takes the exact path.
    auto src = Colours(256, 40, 10, 4);
    auto b = Copy(*src);
    b->ConvertTo(ie8p);
    EXPECT_EQ(CheckPaletteImage(*src, *b), "");
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(b->GetPixels(x, y), src->GetPixels(x, y));
}

TEST(IEBitmapPalette, MedianCutIsDeterministicAndNearest) {
    for (int n : {257, 1000, 5000}) {
        SCOPED_TRACE(n);
        // Above 256 colours the palette is reduced. Converting two copies checks that the
        // reduction gives the same bytes both times.
        auto src = Colours(n, 100, 60, uint32_t(n));
        auto a = Copy(*src);
        auto b = Copy(*src);
        a->ConvertTo(ie8p);
        b->ConvertTo(ie8p);
        EXPECT_EQ(CompareBitmaps(*a, *b), "");
        RGBSet used;
        for (int i = 0; i < 256; ++i) used.insert(a->GetPalette(i));
        EXPECT_LE(used.size(), 256u);
        EXPECT_GT(used.size(), 200u); // the cut spends its entries
        EXPECT_EQ(CheckPaletteImage(*src, *a), "");
    }
}

TEST(IEBitmapPalette, MedianCutOfNoiseFromEverySourceFormat) {
    for (TIEPixelFormat f : {ie24RGB, ie48RGB, ie32RGB, ieCMYK, ieCIELab}) {
        // A 50x30 image of each colour format, judged by CheckPaletteImage, which covers both the
        // exact case and the reduced one.
        auto src = RandomBitmap(50, 30, f, 21);
        auto b = Copy(*src);
        b->ConvertTo(ie8p);
        EXPECT_EQ(CheckPaletteImage(*src, *b), "") << Name(f);
    }
}

// Large images count their colours another way; repeating a small image the same number of
// times over scales every count alike, so the cut and the palette must not change.
TEST(IEBitmapPalette, LargeImagesGiveTheSamePaletteAsTheirTile) {
    auto tile = testimg::Noise(64, 32, ie24RGB, 12);
    // Each 64x32 tile is repeated 16 times across and 32 times down, so every tile pixel occurs
    // 512 times in the large image.
    TIEBitmap big(1024, 1024, ie24RGB);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) big.Pixels_ie24RGB(x, y) = tile->Pixels_ie24RGB(x % 64, y % 32);
    auto small = Copy(*tile);
    small->ConvertTo(ie8p);
    auto large = Copy(big);
    large->ConvertTo(ie8p);
    // The whole 256-entry palette must match, not only the entries in use.
    EXPECT_EQ(small->Palette(), large->Palette());
    // The steps 37 and 11 sample pixels spread over different tile phases.
    for (int y = 0; y < 1024; y += 37)
        for (int x = 0; x < 1024; x += 11) ASSERT_EQ(large->Pixels_ie8(x, y), small->Pixels_ie8(x % 64, y % 32));
}

TEST(IEBitmapPalette, RowIntoPaletteImageTakesNearestEntry) {
    auto src = testimg::Noise(70, 1, ie24RGB, 31);
    TIEBitmap dst(80, 1, ie8p);
    // The random contents also give dst a random palette, and that palette is what the nearest
    // match must use.
    testimg::FillRandom(dst, 32);
    auto before = Copy(dst);
    // Source pixels 3 to 62 land on destination pixels 5 to 64. Pixels outside that span must keep
    // their earlier indices.
    IEConvertRow(*src, 0, 3, dst, 0, 5, 60);
    for (int x = 0; x < 80; ++x) {
        const int want = x >= 5 && x < 65 ? RefNearestIndex(dst, src->GetPixels(x - 5 + 3, 0)) : before->Pixels_ie8(x, 0);
        ASSERT_EQ(dst.Pixels_ie8(x, 0), want) << x;
    }
}

// A palette full of ties: a coarse grid (every midpoint is equidistant from two or more entries)
// with repeats, matched for colours across the whole cube, row spans long and short.
TEST(IEBitmapPalette, NearestEntryWithManyTiesMatchesAFullScan) {
    TIEBitmap dst(4096, 1, ie8p);
    // Levels 50 apart form a 6x6x6 grid of 216 colours. Source channels step by 5, so many of them
    // fall on midpoints such as 25 or 75, where two levels are equally far.
    const int levels[] = {0, 50, 100, 150, 200, 250};
    for (int i = 0; i < 256; ++i) {
        // Since 7 and 216 share no factor, i from 0 to 215 visits every grid cell once. Entries
        // 216 to 255 repeat the cells of entries 0 to 39 and must lose their ties to those lower
        // indices.
        const int k = (i * 7) % 216; // shuffled, and 40 entries repeat earlier ones
        dst.SetPalette(i, CreateRGB(uint8_t(levels[k / 36]), uint8_t(levels[(k / 6) % 6]), uint8_t(levels[k % 6])));
    }
    TIEBitmap src(4096, 1, ie24RGB);
    // There are 52^3 = 140608 colours with channels 0, 5, up to 255. Each pass fills 4096 of them,
    // and the modulo wraps the last pass back to the start.
    for (int start = 0; start < 52 * 52 * 52; start += 4096) {
        for (int i = 0; i < 4096; ++i) {
            const int v = (start + i) % (52 * 52 * 52);
            // v / 2704 picks red, since 2704 is 52 * 52, while v / 52 % 52 picks green and v % 52
            // picks blue. Each is scaled by 5.
            src.Pixels_ie24RGB(i, 0) = CreateRGB(uint8_t(v / 2704 * 5), uint8_t(v / 52 % 52 * 5), uint8_t(v % 52 * 5));
        }
        IEConvertRow(src, 0, 0, dst, 0, 0, 4096);
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ(dst.Pixels_ie8(i, 0), RefNearestIndex(dst, src.GetPixels(i, 0))) << start + i;
        // Every 61st pixel is matched again alone through SetPixels on the same palette. The
        // single-pixel path must agree with the span path, ties included.
        for (int i = 0; i < 4096; i += 61) {
            TIEBitmap one(1, 1, ie8p);
            for (int e = 0; e < 256; ++e) one.SetPalette(e, dst.GetPalette(e));
            one.SetPixels(0, 0, src.GetPixels(i, 0));
            ASSERT_EQ(one.Pixels_ie8(0, 0), dst.Pixels_ie8(i, 0)) << start + i;
        }
    }
}

// ---------------------------------------------------------------- row routine

TEST(IEConvertRow, EveryPairAtOffsetsLeavesNeighboursAlone) {
    uint32_t seed = 500;
    for (TIEPixelFormat from : kFormats)
        for (TIEPixelFormat to : kFormats) {
            SCOPED_TRACE(Name(from) + " -> " + Name(to));
            auto src = RandomBitmap(41, 3, from, ++seed);
            auto dst = RandomBitmap(45, 4, to, ++seed);
            auto want = Copy(*dst);
            // From x = 3, 35 source pixels reach x = 37 of 41, and from x = 5 the destination
            // reaches x = 39 of 45. The offsets are not multiples of 8, so packed ie1g rows start
            // in mid-byte.
            const int sx = 3, dx = 5, n = 35;
            // want starts as a copy of dst, so everything outside row 2, pixels 5 to 39, must stay
            // as it was. For ie8p to ie8p the reference copies indices raw, so the row routine
            // must copy them raw as well.
            for (int i = 0; i < n; ++i) RefConvertPixel(*src, sx + i, 1, *want, dx + i, 2);
            IEConvertRow(*src, 1, sx, *dst, 2, dx, n);
            EXPECT_EQ(CompareBitmaps(*dst, *want), "");
        }
}

TEST(IEConvertRow, OneBitSpansAtEveryBitOffset) {
    auto src = RandomBitmap(40, 1, ie1g, 3);
    // Every pair of start bits within a byte, with spans shorter than, equal to and longer than a
    // byte. The largest case ends at bit 7 + 31 = 38 of 40.
    for (int sx = 0; sx < 8; ++sx)
        for (int dx = 0; dx < 8; ++dx)
            for (int n : {1, 7, 8, 9, 24, 31}) {
                auto dst = RandomBitmap(40, 1, ie1g, 4);
                auto want = Copy(*dst);
                // The expectation is built bit by bit, so bits around the span keep dst's random
                // values.
                for (int i = 0; i < n; ++i) want->SetPixels_ie1g(dx + i, 0, src->Pixels_ie1g(sx + i, 0));
                IEConvertRow(*src, 0, sx, *dst, 0, dx, n);
                ASSERT_EQ(CompareBitmaps(*dst, *want), "") << sx << " " << dx << " " << n;
            }
}

TEST(IEConvertRow, SameBitmapOtherRowAndZeroCount) {
    auto b = RandomBitmap(20, 3, ie24RGB, 8);
    auto before = Copy(*b);
    // A count of zero must change nothing.
    IEConvertRow(*b, 0, 0, *b, 0, 0, 0);
    EXPECT_EQ(CompareBitmaps(*b, *before), "");
    // Source and destination are the same bitmap on different rows: pixels 2 to 11 of row 0 are
    // copied to pixels 4 to 13 of row 2.
    IEConvertRow(*b, 0, 2, *b, 2, 4, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b->GetPixels(4 + i, 2), before->GetPixels(2 + i, 0));
}

// ---------------------------------------------------------------- Lab and large images

// Half noise (every colour new), half a repeating pattern (the same colours again and again).
std::unique_ptr<TIEBitmap> MixedLarge(TIEPixelFormat f) {
    // The top half is noise. Rows 512 to 1023 repeat rows 0 to 15, so many colours recur, covering
    // both the case where colours are new and the case where they repeat.
    auto b = std::make_unique<TIEBitmap>(1024, 1024, f);
    testimg::FillRandom(*b, 61);
    const int bpp = TIEBitmap::BitCountOf(f) / 8;
    // A row is copied as 1024 * bpp bytes. The callers pass only byte-sized formats.
    for (int y = 512; y < 1024; ++y) std::memcpy(b->ScanLine(y), b->ScanLine(y % 16), size_t(1024 * bpp));
    return b;
}

TEST(IEBitmapConvert, LargeLabConversionsMatchThePixelFunctions) {
    auto rgb = MixedLarge(ie24RGB);
    auto lab = Copy(*rgb);
    // Each Lab result must equal the single-pixel function, whether the colour is new or repeated.
    lab->ConvertTo(ieCIELab);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            ASSERT_EQ(lab->Pixels_ieCIELab(x, y), IERGB2CIELAB(rgb->Pixels_ie24RGB(x, y))) << x << "," << y;

    auto src = MixedLarge(ieCIELab);
    auto back = Copy(*src);
    back->ConvertTo(ie24RGB);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            ASSERT_EQ(back->Pixels_ie24RGB(x, y), IECIELAB2RGB(src->Pixels_ieCIELab(x, y))) << x << "," << y;

    // The row routine on long rows, both ways.
    TIEBitmap labRows(1024, 1024, ieCIELab), rgbRows(1024, 1024, ie24RGB);
    // Every fifth row goes through IEConvertRow one whole row at a time, and must match the
    // results of the full-image conversions above.
    for (int y = 0; y < 1024; y += 5) {
        IEConvertRow(*rgb, y, 0, labRows, y, 0, 1024);
        IEConvertRow(*src, y, 0, rgbRows, y, 0, 1024);
        for (int x = 0; x < 1024; ++x) {
            ASSERT_EQ(labRows.Pixels_ieCIELab(x, y), lab->Pixels_ieCIELab(x, y)) << x << "," << y;
            ASSERT_EQ(rgbRows.Pixels_ie24RGB(x, y), back->Pixels_ie24RGB(x, y)) << x << "," << y;
        }
    }
}

TEST(IEBitmapConvert, LargeImagesMatchTheReferenceForTheCommonPairs) {
    // The common pairs on a 1024x1024 image, compared with the per-pixel reference.
    const TIEPixelFormat pairs[][2] = {{ie24RGB, ie8g}, {ie8g, ie24RGB}, {ie24RGB, ie48RGB}, {ieCIELab, ie8g}};
    for (auto& p : pairs) {
        auto src = MixedLarge(p[0]);
        auto got = Copy(*src);
        got->ConvertTo(p[1]);
        EXPECT_EQ(CompareBitmaps(*got, *RefConvert(*src, p[1])), "") << Name(p[0]) << " -> " << Name(p[1]);
    }
}

// ---------------------------------------------------------------- ConvertTo frame

TEST(IEBitmapConvertTo, KeepsAlphaAndSameFormatDoesNothing) {
    auto b = RandomBitmap(13, 7, ie24RGB, 2);
    // Random alpha is added so that alpha survives a real conversion below.
    testimg::AddRandomAlpha(*b, 3);
    auto alphaBefore = Copy(*b->AlphaChannel());
    const uint8_t* bits = b->ScanLine(0);
    b->ConvertTo(ie24RGB);
    // Converting to the held format must keep the same pixel buffer.
    EXPECT_EQ(b->ScanLine(0), bits);
    // After a real conversion the alpha channel must be unchanged and still not marked Full.
    b->ConvertTo(ie48RGB);
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(CompareBitmaps(*b->AlphaChannel(), *alphaBefore), "");
    EXPECT_FALSE(b->AlphaChannel()->Full);
    // SetPixelFormat is checked only for its resulting format and for keeping alpha.
    b->SetPixelFormat(ie8g);
    EXPECT_EQ(b->PixelFormat(), ie8g);
    EXPECT_EQ(CompareBitmaps(*b->AlphaChannel(), *alphaBefore), "");
}

TEST(IEBitmapConvertTo, ToNullFreesTheImage) {
    auto b = RandomBitmap(5, 5, ie24RGB, 2);
    // AlphaChannel() is called before the conversion, so that HasAlphaChannel being false
    // afterwards covers the alpha too.
    b->AlphaChannel();
    b->ConvertTo(ienull);
    EXPECT_EQ(b->PixelFormat(), ienull);
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_FALSE(b->HasAlphaChannel());
}

TEST(IEBitmapConvertTo, ZeroSizedBitmapsOnlyChangeTheirFormat) {
    // Zero width, zero height, or both.
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        TIEBitmap b(w, h, ie24RGB);
        b.ConvertTo(ie8p);
        EXPECT_EQ(b.PixelFormat(), ie8p);
        b.ConvertTo(ie1g);
        // Filling a bitmap without pixels must be harmless.
        b.Fill(1);
        // Even with auto-convert and no pixels, the format still changes and the call returns
        // true.
        EXPECT_TRUE(b.CheckFormat(PFSet({ie48RGB}), true));
        EXPECT_EQ(b.PixelFormat(), ie48RGB);
        // (0, 0) lies outside a bitmap without pixels, so it reads black.
        EXPECT_EQ(b.GetPixels(0, 0), TRGB{});
        EXPECT_EQ(b.Width(), w);
        EXPECT_EQ(b.Height(), h);
    }
}

TEST(IEBitmapConvertTo, WrappedTBitmapRefusesConversion) {
    // 6 pixels of 3 bytes make 18 bytes per row, each set to its running position, so any change
    // to them shows.
    rtl::TBitmap tb(6, 4, rtl::TPixelFormat::pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 18; ++i) tb.ScanLine(y)[i] = uint8_t(y * 18 + i);
    TIEBitmap b;
    b.EncapsulateTBitmap(&tb);
    ASSERT_TRUE(b.IsEncapsulated());
    // A wrapped bitmap refuses to change its format, including freeing to ienull. It accepts only
    // its own format.
    EXPECT_THROW(b.ConvertTo(ie8g), EIEException);
    EXPECT_THROW(b.SetPixelFormat(ie32RGB), EIEException);
    EXPECT_THROW(b.ConvertTo(ienull), EIEException);
    EXPECT_NO_THROW(b.ConvertTo(ie24RGB));
    // With auto-convert, a refused format throws. Without it, the call reports false.
    EXPECT_THROW(b.CheckFormat(PFSet({ie8g}), true), EIEException);
    EXPECT_FALSE(b.CheckFormat(PFSet({ie8g}), false));
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_TRUE(b.IsEncapsulated());
    // None of the refused calls may have touched the wrapped bytes.
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 18; ++i) ASSERT_EQ(tb.ScanLine(y)[i], uint8_t(y * 18 + i));
}

// ---------------------------------------------------------------- CheckFormat

TEST(IEBitmapCheckFormat, AcceptsEmptySetAndHeldFormat) {
    for (TIEPixelFormat f : kFormats) {
        auto b = RandomBitmap(3, 3, f, 1);
        auto before = Copy(*b);
        int calls = 0;
        b->OnBeforeConvert = [&](TIEPixelFormat) { ++calls; };
        // A set of 0 accepts any format, and a set that contains the held format needs no
        // conversion. Neither may call OnBeforeConvert or change a pixel.
        EXPECT_TRUE(b->CheckFormat(0, true));
        EXPECT_TRUE(b->CheckFormat(PFSet({f}), false));
        EXPECT_TRUE(b->CheckFormat(PFSet({f, ie24RGB, ie1g}), true));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(CompareBitmaps(*b, *before), "") << Name(f);
    }
}

TEST(IEBitmapCheckFormat, RefusesWithoutAutoConvert) {
    auto b = RandomBitmap(3, 3, ie48RGB, 1);
    auto before = Copy(*b);
    bool called = false;
    b->OnBeforeConvert = [&](TIEPixelFormat) { called = true; };
    // Without auto-convert, a format outside the set gives false, with no handler call and no
    // change.
    EXPECT_FALSE(b->CheckFormat(PFSet({ie24RGB}), false));
    EXPECT_FALSE(called);
    EXPECT_EQ(CompareBitmaps(*b, *before), "");
}

TEST(IEBitmapCheckFormat, RoutesByPreferenceListElseHighestAllowed) {
    struct Case { TIEPixelFormat current; TIEPixelFormatSet allowed; TIEPixelFormat want; };
    // Each case gives the format held, the allowed set and the expected target. Per the comments,
    // a format with a preference list takes the first allowed entry of that list, and otherwise
    // the allowed format with the highest value. Some sets are written as raw bit masks.
    const Case cases[] = {
        {ie1g, PFSet({ie24RGB, ie32f}), ie32f},           // third of ie8g, ie16g, ie32f, ie24RGB
        {ie1g, PFSet({ie24RGB, ie8g}), ie8g},
        {ie8p, PFSet({ie48RGB, ieCMYK}), ieCMYK},
        {ie8p, PFSet({ie32RGB, ie8g}), ie32RGB},          // none of its list: highest value
        {ie8g, PFSet({ie48RGB, ie24RGB}), ie24RGB},
        {ie16g, PFSet({ie8g, ie24RGB}), ie8g},
        {ie16g, PFSet({ie1g}), ie1g},
        {ie24RGB, PFSet({ie8g, ie16g}), ie16g},
        {ie24RGB, PFSet({ie8p, ie48RGB}), ie48RGB},
        {ie24RGB, PFSet({ie1g, ie32RGB, ie32f}), ie32RGB}, // none of its list
        {ie32f, 36, ie24RGB},                              // {ie8p, ie24RGB}
        {ieCMYK, PFSet({ie8g, ieCIELab}), ieCIELab},
        {ieCMYK, 2, ie1g},
        {ie48RGB, 1192, ie24RGB},                          // {ie8g, ie24RGB, ieCMYK, ie32RGB}
        {ie48RGB, PFSet({ie16g, ie8g}), ie16g},
        {ieCIELab, PFSet({ie8g, ie48RGB}), ie48RGB},
        {ie32RGB, 40, ie24RGB},                            // {ie8g, ie24RGB}
        {ie32RGB, PFSet({ie1g, ie16g}), ie16g},            // none of its list
        {ie32RGB, 34, ie24RGB},
    };
    for (const Case& c : cases) {
        // The set is printed as a number, so a failing trace shows the raw mask.
        SCOPED_TRACE(Name(c.current) + " set " + std::to_string(c.allowed));
        EXPECT_EQ(TIEBitmap::ConversionTarget(c.current, c.allowed), c.want);
        auto b = RandomBitmap(4, 3, c.current, 9);
        auto want = RefConvert(*b, c.want);
        std::vector<std::pair<TIEPixelFormat, TIEPixelFormat>> calls;
        TIEBitmap* self = b.get();
        // The handler records the format held when it runs together with the target it is given. A
        // single call made before converting shows as the pair (current, want).
        b->OnBeforeConvert = [&](TIEPixelFormat target) { calls.push_back({self->PixelFormat(), target}); };
        EXPECT_TRUE(b->CheckFormat(c.allowed, true));
        EXPECT_EQ(b->PixelFormat(), c.want);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, c.current); // called before the conversion
        EXPECT_EQ(calls[0].second, c.want);
        // ie8p targets build their palette, so their bytes are not compared with RefConvert.
        if (c.want != ie8p) {
            EXPECT_EQ(CompareBitmaps(*b, *want), "");
        }
    }
    // An empty set keeps the format, and an allowed held format is kept over other allowed ones.
    EXPECT_EQ(TIEBitmap::ConversionTarget(ie24RGB, 0), ie24RGB);
    EXPECT_EQ(TIEBitmap::ConversionTarget(ie8g, PFSet({ie8g, ie1g})), ie8g);
    // ienull has no preference here and falls to the highest allowed format, ie48RGB over ie8g.
    EXPECT_EQ(TIEBitmap::ConversionTarget(ienull, PFSet({ie8g, ie48RGB})), ie48RGB);
}

TEST(IEBitmapCheckFormat, WorksWithoutHandlerAndRefusesUnknownFormatBits) {
    auto b = RandomBitmap(3, 3, ie24RGB, 4);
    // No OnBeforeConvert handler is set, and the conversion must still run.
    EXPECT_TRUE(b->CheckFormat(PFSet({ie8g}), true));
    EXPECT_EQ(b->PixelFormat(), ie8g);
    // A set naming no known format leaves nothing to convert to.
    const TIEPixelFormatSet junk = 1u << 12;
    EXPECT_FALSE(b->CheckFormat(junk, true));
    EXPECT_EQ(b->PixelFormat(), ie8g);
    // A format value outside the known ones must throw rather than convert.
    EXPECT_THROW(b->ConvertTo(static_cast<TIEPixelFormat>(11)), EIEException);
}

// ---------------------------------------------------------------- Fill

TEST(IEBitmapFill, ColourFormatsTakeATColor) {
    // The fill colour is a TColor with red in the low byte.
    const double colour = 0x3280FF; // red 255, green 128, blue 50
    const TRGB c = CreateRGB(255, 128, 50);
    for (TIEPixelFormat f : {ie24RGB, ie32RGB, ie48RGB, ieCMYK, ieCIELab}) {
        SCOPED_TRACE(Name(f));
        TIEBitmap b(5, 3, f);
        testimg::AddRandomAlpha(b, 1);
        auto alpha = Copy(*b.AlphaChannel());
        b.Fill(colour);
        TIEBitmap one(1, 1, f);
        // The expected bytes come from encoding the same colour into a 1x1 bitmap, and every pixel
        // must match them byte for byte.
        RefWriteRGB(one, 0, 0, c);
        const int bpp = TIEBitmap::BitCountOf(f) / 8;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(std::memcmp(b.ScanLine(y) + x * bpp, one.ScanLine(0), size_t(bpp)), 0);
        EXPECT_EQ(CompareBitmaps(*b.AlphaChannel(), *alpha), "");
    }
    TIEBitmap w(2, 1, ie48RGB);
    // Red 255 becomes 65535, and green and blue are widened by 257.
    w.Fill(0x3280FF);
    EXPECT_EQ(w.Pixels_ie48RGB(1, 0), (TRGB48{65535, 128 * 257, 50 * 257}));
    TIEBitmap a(1, 1, ie32RGB);
    a.Fill(0x010203);
    EXPECT_EQ(a.Pixels_ie32RGB(0, 0), (TRGBA{1, 2, 3, 255}));
    TIEBitmap k(1, 1, ie24RGB);
    // A NaN colour fills with black.
    k.Fill(std::nan(""));
    EXPECT_EQ(k.Pixels_ie24RGB(0, 0), TRGB{});
}

TEST(IEBitmapFill, ChannelFormatsTakeTheValue) {
    struct Case { TIEPixelFormat f; double v; double want; };
    // Single-channel formats take the number itself. It is truncated (17.9 gives 17) and clamped
    // to the format's range, and NaN gives 0. ie32f stores the value unclamped, rounded to float,
    // so 2.0 stays 2.0 and 0.1 becomes float(0.1). ie8p treats it as an index clamped to 255.
    const Case cases[] = {
        {ie8g, 17.9, 17}, {ie8g, 300, 255}, {ie8g, -5, 0}, {ie8g, std::nan(""), 0},
        {ie16g, 1234.7, 1234}, {ie16g, 70000, 65535}, {ie16g, -1, 0},
        {ie32f, 0.25, 0.25}, {ie32f, 2.0, 2.0}, {ie32f, 0.1, double(0.1f)},
        {ie8p, 7, 7}, {ie8p, 400, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.f) + " " + std::to_string(c.v));
        TIEBitmap b(3, 2, c.f);
        b.Fill(c.v);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // Each format is read through its own accessor and widened to double for one
                // comparison.
                const double got = c.f == ie16g ? b.Pixels_ie16g(x, y) : c.f == ie32f ? b.Pixels_ie32f(x, y) : b.Pixels_ie8(x, y);
                EXPECT_EQ(got, c.want);
            }
    }
}

TEST(IEBitmapFill, OneBitSetsEveryPixelAndNoPadding) {
    // 33 pixels take 5 bytes of bits. Byte 4 holds only pixel 32, and the bytes after it are
    // padding.
    TIEBitmap b(33, 3, ie1g);
    b.Fill(1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 33; ++x) ASSERT_TRUE(b.Pixels_ie1g(x, y));
        // Only the top bit is set, so the padding bits of byte 4 and all of byte 5 stay 0.
        EXPECT_EQ(b.ScanLine(y)[4], 0x80); // pixel 32 only
        EXPECT_EQ(b.ScanLine(y)[5], 0);
    }
    // Filling with 0 must clear every byte of the row, padding included.
    b.Fill(0);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < b.RowLen(); ++i) ASSERT_EQ(b.ScanLine(y)[i], 0);
    // Any nonzero value sets the bit.
    b.Fill(0.5); // not zero: set
    EXPECT_TRUE(b.Pixels_ie1g(17, 1));
}

TEST(IEFillRect, ClipsToTheBitmap) {
    for (TIEPixelFormat f : kFormats) {
        SCOPED_TRACE(Name(f));
        auto b = RandomBitmap(11, 6, f, 40);
        auto want = Copy(*b);
        TIEBitmap one(1, 1, f);
        one.Fill(200);
        // The rectangle (7, -2) of size 10x6 clips to columns 7 to 10 and rows 0 to 3. Each
        // expected pixel is a raw copy from a 1x1 bitmap filled with the same value.
        for (int y = 0; y < 4; ++y)
            for (int x = 7; x < 11; ++x) RefConvertPixel(one, 0, 0, *want, x, y);
        IEFillRect(*b, 7, -2, 10, 6, 200);
        EXPECT_EQ(CompareBitmaps(*b, *want), "");
        // A rectangle starting past the right edge, one with negative width and one with zero
        // height must each leave the bitmap unchanged.
        IEFillRect(*b, 20, 0, 3, 3, 1);
        IEFillRect(*b, 0, 0, -3, 3, 1);
        IEFillRect(*b, 0, 0, 3, 0, 1);
        EXPECT_EQ(CompareBitmaps(*b, *want), "");
    }
}

} // namespace
