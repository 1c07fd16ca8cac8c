// Icons and cursors built byte by byte: the largest image is chosen, the AND mask becomes alpha,
// 32-bit images keep their own alpha, PNG entries go through the PNG reader, damaged directories.
#include <gtest/gtest.h>

#include <functional>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Writes v as two little-endian bytes, keeping only its low 16 bits; U32 below builds on it, low
// half first.
void U16(std::vector<uint8_t>& d, unsigned v) { d.push_back(uint8_t(v)); d.push_back(uint8_t(v >> 8)); }
void U32(std::vector<uint8_t>& d, uint32_t v) { U16(d, v & 0xFFFF); U16(d, v >> 16); }

// The colour of pixel (x, y), top-down: 0xAARRGGBB (alpha only stored by 32-bit images), and
// whether its AND bit is set.
using TPixelFn = std::function<uint32_t(int, int)>;
using TMaskFn = std::function<bool(int, int)>;

// A device-independent icon image: header (height doubled), palette of 2^bits greys below 8
// bits (index i is grey i * 17 & 255), colour rows and mask rows bottom-up, padded to 32 bits.
std::vector<uint8_t> Dib(int w, int h, unsigned bits, const TPixelFn& px, const TMaskFn& mask, bool withMask = true) {
    // The bytes run: a 40-byte header, the palette below 9 bits, bottom-up colour rows, then
    // bottom-up AND mask rows unless withMask is false.
    std::vector<uint8_t> d;
    U32(d, 40);
    U32(d, uint32_t(w));
    // The listed height is twice the picture's, covering the colour rows and the mask rows
    // together.
    U32(d, uint32_t(2 * h));
    U16(d, 1);
    U16(d, bits);
    // Six zero fields: compression (0, uncompressed, which the damaged-directory test changes at
    // header offset 16), image size, both resolutions, colours used and colours important.
    d.insert(d.end(), 24, 0);
    if (bits <= 8)
        for (unsigned i = 0; i < (1u << bits); ++i) {
            // Entry i stores blue i*17, green 255-i*17 and red i, so as 0xAARRGGBB it reads 0xFF,
            // i, 255-i*17, i*17: index 1 gives 0xFF01EE11 and index 0 gives 0xFF00FF00, as the
            // 1-bit case expects.
            const uint8_t g = uint8_t(i * 17);
            d.insert(d.end(), {g, uint8_t(255 - g), uint8_t(i), 0});
        }
    // Each colour row is padded to a multiple of 4 bytes: width 5 at 24 bits gives (120 + 31) / 32
    // * 4 = 16 bytes.
    const size_t row = (size_t(w) * bits + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> r(row, 0);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = px(x, y);
            if (bits == 24 || bits == 32) {
                const size_t n = bits / 8;
                // Samples are stored blue, green, red, and at 32 bits alpha last.
                r[x * n] = uint8_t(c);
                r[x * n + 1] = uint8_t(c >> 8);
                r[x * n + 2] = uint8_t(c >> 16);
                if (bits == 32) r[x * n + 3] = uint8_t(c >> 24);
            } else {
                const size_t bit = size_t(x) * bits;
                // Packed indices fill each byte from the top bit down: at 4 bits x = 1 shifts by
                // 8-4-4 = 0 into the low nibble, and at 1 bit x = 3 shifts by 4.
                r[bit / 8] |= uint8_t((c & ((1u << bits) - 1)) << (8 - bits - bit % 8));
            }
        }
        d.insert(d.end(), r.begin(), r.end());
    }
    // Without the mask the header still lists twice the height.
    if (!withMask) return d;
    // Mask rows hold one bit a pixel, padded to 4 bytes: width 9 takes 4 bytes.
    const size_t maskRow = (size_t(w) + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> r(maskRow, 0);
        for (int x = 0; x < w; ++x)
            if (mask(x, y)) r[x / 8] |= uint8_t(0x80 >> (x % 8));
        d.insert(d.end(), r.begin(), r.end());
    }
    return d;
}

// One directory entry: the size and depth it lists, and the image bytes stored for it.
struct TEntry {
    int w, h;
    unsigned bits;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> Directory(const std::vector<TEntry>& entries, unsigned type = 1) {
    std::vector<uint8_t> d;
    U16(d, 0);
    U16(d, type);
    U16(d, unsigned(entries.size()));
    // The images follow the 6-byte header and one 16-byte entry each, laid out in entry order.
    uint32_t offset = 6 + 16 * uint32_t(entries.size());
    for (const TEntry& e : entries) {
        // A side of 256 or more is listed as 0.
        d.push_back(uint8_t(e.w >= 256 ? 0 : e.w));
        d.push_back(uint8_t(e.h >= 256 ? 0 : e.h));
        d.push_back(0);
        d.push_back(0);
        U16(d, type == 2 ? 1 : 1); // planes, or the cursor's hot spot x
        // A cursor's entry lists 2 here in place of the depth.
        U16(d, type == 2 ? 2 : e.bits);
        U32(d, uint32_t(e.data.size()));
        U32(d, offset);
        offset += uint32_t(e.data.size());
    }
    for (const TEntry& e : entries) d.insert(d.end(), e.data.begin(), e.data.end());
    return d;
}


const TPixelFn Colours = [](int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | 7u; };
const TMaskFn Diagonal = [](int x, int y) { return x == y; };
const TMaskFn NoMask = [](int, int) { return false; };

} // namespace

// The 5 x 3 entry has the most pixels (15, against 4 and 9), and only it carries a mask, so the
// read must pick it.
TEST(PictorIOICO, TheLargestImageIsReadWithItsMaskAsAlpha) {
    for (unsigned type : {1u, 2u}) {
        SCOPED_TRACE(type == 1 ? "icon" : "cursor");
        const std::vector<uint8_t> file = Directory(
            {{2, 2, 8, Dib(2, 2, 8, [](int x, int) { return uint32_t(x + 1); }, NoMask)},
             {5, 3, 24, Dib(5, 3, 24, Colours, Diagonal)},
             {3, 3, 32, Dib(3, 3, 32, Colours, NoMask)}},
            type);
        EXPECT_EQ(IEFindFormatFromContent(file.data(), file.size()), type == 1 ? ioICO : ioCUR);
        auto b = io::ReadICO(file.data(), file.size());
        ASSERT_EQ(b->Width(), 5);
        ASSERT_EQ(b->Height(), 3);
        ASSERT_TRUE(b->HasAlphaChannel());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Where the AND bit is set (the diagonal) the pixel's alpha is 0; elsewhere it is
                // opaque.
                const uint32_t expected = (Colours(x, y) & 0xFFFFFF) | (x == y ? 0u : 0xFF000000u);
                EXPECT_EQ(iotest::Argb(*b, x, y), expected) << x << "," << y;
            }
    }
}

TEST(PictorIOICO, DepthsAlphaAndPngEntries) {
    struct Case {
        const char* name;
        std::vector<TEntry> entries;
        int w, h;
        std::function<uint32_t(int, int)> expected;
    };
    // The alpha varies per pixel (x*60 + y) and is nonzero, so it is kept even where the diagonal
    // mask is set.
    const TPixelFn alphaRamp = [](int x, int y) { return uint32_t(x * 60 + y) << 24 | 0x102030u; };
    const TPixelFn index4 = [](int x, int y) { return uint32_t(x + 4 * y) & 15u; };
    auto grey4 = [&](int x, int y) {
        const uint32_t i = index4(x, y);
        return 0xFF000000u | i << 16 | uint32_t(255 - uint8_t(i * 17)) << 8 | uint8_t(i * 17);
    };
    // The PNG entry is listed as 6 x 6 at 32 bits, larger than the 5 x 5 bitmap beside it, so it
    // wins and must match the PNG's own pixels.
    auto png = testimg::Gradient(6, 6);
    testimg::AddRandomAlpha(*png, 3);
    const std::vector<uint8_t> pngBytes = io::WritePNG(*png);
    std::vector<Case> cases = {
        {"32-bit alpha wins over the mask", {{4, 2, 32, Dib(4, 2, 32, alphaRamp, Diagonal)}}, 4, 2,
         [&](int x, int y) { return alphaRamp(x, y); }},
        {"32-bit without alpha takes the mask",
         {{4, 2, 32, Dib(4, 2, 32, [](int, int) { return 0x00ABCDEFu; }, Diagonal)}}, 4, 2,
         [](int x, int y) { return x == y ? 0x00ABCDEFu : 0xFFABCDEFu; }},
        {"4-bit palette", {{4, 3, 4, Dib(4, 3, 4, index4, Diagonal)}}, 4, 3,
         [&](int x, int y) { return x == y ? grey4(x, y) & 0xFFFFFF : grey4(x, y); }},
        {"1-bit, mask empty: opaque", {{9, 2, 1, Dib(9, 2, 1, [](int x, int) { return uint32_t(x & 1); }, NoMask)}}, 9, 2,
         [](int x, int) { return x & 1 ? 0xFF01EE11u : 0xFF00FF00u; }},
        {"mask missing: opaque", {{3, 2, 24, Dib(3, 2, 24, Colours, Diagonal, false)}}, 3, 2,
         [](int x, int y) { return Colours(x, y); }},
        {"a PNG entry larger than the bitmap",
         {{5, 5, 24, Dib(5, 5, 24, Colours, NoMask)}, {6, 6, 32, pngBytes}}, 6, 6,
         [&](int x, int y) { return iotest::Argb(*png, x, y); }},
        {"a 256-pixel image listed as 0",
         {{256, 1, 24, Dib(256, 1, 24, Colours, NoMask)}, {5, 5, 24, Dib(5, 5, 24, Colours, NoMask)}}, 256, 1,
         [](int x, int y) { return Colours(x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is written as an icon (type 1).
        const auto file = Directory(c.entries);
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::ReadICO(file.data(), file.size()));
        ASSERT_EQ(b->Width(), c.w);
        ASSERT_EQ(b->Height(), c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(iotest::Argb(*b, x, y), c.expected(x, y)) << x << "," << y;
    }
}

TEST(PictorIOICO, DamagedDirectoriesAreRefused) {
    // One 4 x 4 24-bit image of 104 bytes (40 header, 48 colour, 16 mask) at offset 22, 126 bytes
    // in all.
    const std::vector<uint8_t> good = Directory({{4, 4, 24, Dib(4, 4, 24, Colours, NoMask)}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"no images", {0, 0, 1, 0, 0, 0}});
    // Twelve bytes cut off the single entry, which needs bytes 6 to 21.
    cases.push_back({"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12)});
    std::vector<uint8_t> outside = good;
    // The offset becomes 255, past the 126-byte file.
    outside[18] = 0xFF; // the image's offset past the end
    cases.push_back({"image outside the file", outside});
    std::vector<uint8_t> tooBig = good;
    // The listed size becomes 65535 bytes.
    tooBig[6 + 8] = 0xFF; // the image's size past the end
    tooBig[6 + 9] = 0xFF;
    cases.push_back({"image longer than the file", tooBig});
    std::vector<uint8_t> huge = good;
    // The header's width becomes 0x7FFF, 32767, far more than its 104 bytes hold.
    huge[22 + 4] = 0xFF; // width 255 + ... past its pixels
    huge[22 + 5] = 0x7F;
    cases.push_back({"bitmap larger than its data", huge});
    std::vector<uint8_t> compressed = good;
    compressed[22 + 16] = 1;
    cases.push_back({"compressed bitmap", compressed});
    std::vector<uint8_t> badType = good;
    // A type of 3 is neither an icon (1) nor a cursor (2).
    badType[2] = 3;
    cases.push_back({"not an icon", badType});
    for (const Case& c : cases) EXPECT_THROW(io::ReadICO(c.bytes.data(), c.bytes.size()), EIEException) << c.name;
}
