// BMP: round trips, and hand-made files in the layouts our writer never makes (top-down, bit
// fields, 16 bits, OS/2 headers, inverted and grey palettes, RLE).
#include <gtest/gtest.h>

#include <cmath>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// A BMP with a BITMAPINFOHEADER-family header of headerSize bytes (masks inside from 52 bytes on),
// extra bytes after the header (masks of a 40-byte header, palette), then the given pixel rows
// (each padded here to 4 bytes).
struct TBmpSpec {
    int32_t width = 1, height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> headerMasks; // written inside headers of 52 bytes or more
    std::vector<uint8_t> afterHeader;
    std::vector<std::vector<uint8_t>> rows;
};

void LE32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void LE16(std::vector<uint8_t>& d, unsigned v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> MakeBmp(const TBmpSpec& s) {
    std::vector<uint8_t> header;
    LE32(header, s.headerSize);
    LE32(header, static_cast<uint32_t>(s.width));
    LE32(header, static_cast<uint32_t>(s.height));
    LE16(header, 1);
    LE16(header, s.bits);
    LE32(header, s.compression);
    LE32(header, 0);
    LE32(header, 2835);
    LE32(header, 2835);
    LE32(header, s.colorsUsed);
    LE32(header, 0);
    for (uint32_t m : s.headerMasks) LE32(header, m);
    header.resize(s.headerSize, 0);
    std::vector<uint8_t> d = {'B', 'M'};
    const uint32_t offBits = 14 + s.headerSize + static_cast<uint32_t>(s.afterHeader.size());
    LE32(d, 0);
    LE32(d, 0);
    LE32(d, offBits);
    d.insert(d.end(), header.begin(), header.end());
    d.insert(d.end(), s.afterHeader.begin(), s.afterHeader.end());
    for (auto row : s.rows) {
        row.resize((row.size() + 3) / 4 * 4, 0);
        d.insert(d.end(), row.begin(), row.end());
    }
    return d;
}

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& d) { return io::ReadBMP(d.data(), d.size()); }

} // namespace

TEST(PictorIOBMP, RoundTripOfEveryPixelFormat) {
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false},       {ie8g, false, ie8g, false},       {ie8p, false, ie8p, false},
        {ie24RGB, false, ie24RGB, false}, {ie16g, false, ie24RGB, false},   {ie48RGB, false, ie24RGB, false},
        {ie32f, false, ie24RGB, false},   {ieCMYK, false, ie24RGB, false},  {ieCIELab, false, ie24RGB, false},
        {ie32RGB, false, ie24RGB, false},
        // Alpha needs 32 bits, whatever the format.
        {ie24RGB, true, ie24RGB, true},   {ie8g, true, ie24RGB, true},      {ie1g, true, ie24RGB, true},
        {ie48RGB, true, ie24RGB, true},
    };
    for (const auto& c : cases)
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WriteBMP(b); }, Read, 13, 7);
}

TEST(PictorIOBMP, TopDownAndBottomUpRows) {
    TBmpSpec s;
    s.width = 2;
    s.height = -2; // top-down
    s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    auto b = Read(MakeBmp(s));
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(3, 2, 1));
    EXPECT_EQ(b->Pixels_ie24RGB(1, 1), CreateRGB(12, 11, 10));
    s.height = 2; // bottom-up: the first file row is the bottom one
    b = Read(MakeBmp(s));
    EXPECT_EQ(b->Pixels_ie24RGB(0, 1), CreateRGB(3, 2, 1));
    EXPECT_EQ(b->Pixels_ie24RGB(1, 0), CreateRGB(12, 11, 10));
}

TEST(PictorIOBMP, ThirtyTwoBitsAlphaOnlyWhenUsed) {
    TBmpSpec s;
    s.width = 2;
    s.bits = 32;
    s.rows = {{10, 20, 30, 0, 40, 50, 60, 0}};
    auto b = Read(MakeBmp(s));
    EXPECT_EQ(b->PixelFormat(), ie24RGB);
    EXPECT_EQ(b->Pixels_ie24RGB(1, 0), CreateRGB(60, 50, 40));
    EXPECT_FALSE(b->HasAlphaChannel());
    s.rows = {{10, 20, 30, 0, 40, 50, 60, 200}};
    b = Read(MakeBmp(s));
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 200);

    // Bit fields with the standard masks after a 40-byte header, and a V5 header with its alpha mask.
    TBmpSpec bf = s;
    bf.compression = 3;
    for (uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) LE32(bf.afterHeader, m);
    b = Read(MakeBmp(bf));
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(30, 20, 10));
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 200);
    TBmpSpec v5 = s;
    v5.compression = 3;
    v5.headerSize = 124;
    v5.headerMasks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    b = Read(MakeBmp(v5));
    EXPECT_EQ(b->Pixels_ie24RGB(1, 0), CreateRGB(60, 50, 40));
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[1], 200);
}

// Colour masks that reach into the top byte: that byte is colour, never a spare alpha byte, and
// every pixel keeps its colour (each field scaled to 0..255, rounded) and stays opaque.
TEST(PictorIOBMP, ThirtyTwoBitFieldsUsingTheTopByteAreColour) {
    struct Case {
        const char* name;
        uint32_t r, g, b;
    };
    const Case cases[] = {
        {"8-8-8 shifted up", 0xFF000000u, 0x00FF0000u, 0x0000FF00u},
        {"11-11-10", 0xFFE00000u, 0x001FFC00u, 0x000003FFu},
        {"7-18-7", 0xFE000000u, 0x01FFFF80u, 0x0000007Fu},
        {"10-10-10 below two spare bits", 0x3FF00000u, 0x000FFC00u, 0x000003FFu},
        {"blue on top", 0x000000FFu, 0x0000FF00u, 0xFF000000u},
    };
    const int w = 9, h = 4;
    std::vector<uint32_t> pixels;
    uint32_t seed = 12345;
    for (int i = 0; i < w * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pixels.push_back(i == 0 ? 0xFFFFFFFFu : i == 1 ? 0u : seed);
    }
    auto field = [](uint32_t px, uint32_t mask) {
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const double max = double(mask >> shift);
        return static_cast<uint8_t>(std::nearbyint(double((px & mask) >> shift) * 255.0 / max));
    };
    for (const Case& c : cases)
        for (uint32_t headerSize : {40u, 52u}) { // masks after the header, or inside it
            SCOPED_TRACE(std::string(c.name) + ", header " + std::to_string(headerSize));
            TBmpSpec s;
            s.width = w;
            s.height = -h;
            s.bits = 32;
            s.compression = 3;
            s.headerSize = headerSize;
            if (headerSize == 40)
                for (uint32_t m : {c.r, c.g, c.b}) LE32(s.afterHeader, m);
            else
                s.headerMasks = {c.r, c.g, c.b};
            for (int y = 0; y < h; ++y) {
                std::vector<uint8_t> row;
                for (int x = 0; x < w; ++x) LE32(row, pixels[size_t(y * w + x)]);
                s.rows.push_back(row);
            }
            auto b = Read(MakeBmp(s));
            ASSERT_EQ(b->PixelFormat(), ie24RGB);
            EXPECT_FALSE(b->HasAlphaChannel());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t px = pixels[size_t(y * w + x)];
                    ASSERT_EQ(b->Pixels_ie24RGB(x, y), CreateRGB(field(px, c.r), field(px, c.g), field(px, c.b)))
                        << x << "," << y;
                }
        }
}

TEST(PictorIOBMP, SixteenBitsScaleEachFieldToEightBits) {
    // 5-6-5 bit fields: red 31, green 32, blue 16.
    TBmpSpec s;
    s.bits = 16;
    s.compression = 3;
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) LE32(s.afterHeader, m);
    const unsigned px = 31u << 11 | 32u << 5 | 16u;
    s.rows = {{static_cast<uint8_t>(px), static_cast<uint8_t>(px >> 8)}};
    auto b = Read(MakeBmp(s));
    // v * 255 / max, rounded: 31 of 31 -> 255, 32 of 63 -> 130, 16 of 31 -> 132.
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(255, (32 * 255 + 31) / 63, (16 * 255 + 15) / 31));
    // Plain 16 bits are 5-5-5.
    TBmpSpec plain;
    plain.bits = 16;
    const unsigned p555 = 1u << 10 | 2u << 5 | 31u;
    plain.rows = {{static_cast<uint8_t>(p555), static_cast<uint8_t>(p555 >> 8)}};
    b = Read(MakeBmp(plain));
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB((255 + 15) / 31, (2 * 255 + 15) / 31, 255));
}

TEST(PictorIOBMP, PalettesChooseTheFormat) {
    auto palette = [](std::initializer_list<TRGB> colours) {
        std::vector<uint8_t> d;
        for (const TRGB& c : colours) d.insert(d.end(), {c.b, c.g, c.r, 0});
        return d;
    };
    const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
    TBmpSpec s;
    s.width = 3;
    s.bits = 1;
    s.rows = {{0xA0}};
    // White, black: 1 means black, the reverse of ie1g.
    s.afterHeader = palette({white, black});
    auto b = Read(MakeBmp(s));
    ASSERT_EQ(b->PixelFormat(), ie1g);
    EXPECT_FALSE(b->Pixels_ie1g(0, 0));
    EXPECT_TRUE(b->Pixels_ie1g(1, 0));
    EXPECT_FALSE(b->Pixels_ie1g(2, 0));
    // Two colours: a palette image.
    s.afterHeader = palette({CreateRGB(200, 0, 0), CreateRGB(0, 0, 200)});
    b = Read(MakeBmp(s));
    ASSERT_EQ(b->PixelFormat(), ie8p);
    EXPECT_EQ(b->ScanLine(0)[0], 1);
    EXPECT_EQ(b->ScanLine(0)[1], 0);
    EXPECT_EQ(b->GetPalette(1), CreateRGB(0, 0, 200));

    // 4 bits with a grey palette of 16 levels: grey values through the palette.
    TBmpSpec g;
    g.width = 3;
    g.bits = 4;
    for (int i = 0; i < 16; ++i) g.afterHeader.insert(g.afterHeader.end(), {uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17), 0});
    g.rows = {{0x0F, 0x30}};
    b = Read(MakeBmp(g));
    ASSERT_EQ(b->PixelFormat(), ie8g);
    EXPECT_EQ(b->ScanLine(0)[0], 0);
    EXPECT_EQ(b->ScanLine(0)[1], 255);
    EXPECT_EQ(b->ScanLine(0)[2], 51);

    // 8 bits with three colours used.
    TBmpSpec p;
    p.width = 3;
    p.bits = 8;
    p.colorsUsed = 3;
    p.afterHeader = palette({CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9)});
    p.rows = {{2, 0, 1}};
    b = Read(MakeBmp(p));
    ASSERT_EQ(b->PixelFormat(), ie8p);
    EXPECT_EQ(b->ScanLine(0)[0], 2);
    EXPECT_EQ(b->GetPalette(2), CreateRGB(7, 8, 9));
}

TEST(PictorIOBMP, Os2CoreHeader) {
    std::vector<uint8_t> d = {'B', 'M'};
    LE32(d, 0);
    LE32(d, 0);
    LE32(d, 14 + 12 + 2 * 3);
    LE32(d, 12);
    LE16(d, 2);
    LE16(d, 1);
    LE16(d, 1);
    LE16(d, 8);
    d.insert(d.end(), {30, 20, 10, 60, 50, 40}); // two 3-byte entries
    d.insert(d.end(), {1, 0, 0, 0});
    auto b = Read(d);
    ASSERT_EQ(b->PixelFormat(), ie8p);
    EXPECT_EQ(b->ScanLine(0)[0], 1);
    EXPECT_EQ(b->GetPalette(0), CreateRGB(10, 20, 30));
    EXPECT_EQ(b->GetPalette(1), CreateRGB(40, 50, 60));
}

TEST(PictorIOBMP, RefusedLayouts) {
    TBmpSpec rle; // RLE8 declared on a 4-bit image
    rle.bits = 4;
    rle.compression = 1;
    rle.rows = {{1, 0, 0, 1}};
    EXPECT_THROW(Read(MakeBmp(rle)), EIEException);
    TBmpSpec depth;
    depth.bits = 7;
    depth.rows = {{0}};
    EXPECT_THROW(Read(MakeBmp(depth)), EIEException);
    // Header lengths no bitmap has: below the 12-byte core header, between it and the shortest
    // OS/2 2.x header (16), beyond the largest Windows header (124).
    for (uint32_t length : {0u, 8u, 11u, 13u, 14u, 15u, 125u, 200u}) {
        TBmpSpec header;
        header.headerSize = length;
        header.rows = {{0, 0, 0}};
        EXPECT_EQ(iotest::Failure(Read, MakeBmp(header)), "unsupported BMP header") << length;
    }
}

// OS/2 2.x headers may stop anywhere from 16 bytes to their full 64: the fields past the length
// are zero (no compression, every palette entry used). Palette entries are four bytes.
TEST(PictorIOBMP, Os2VersionTwoHeadersOfAnyLength) {
    const std::vector<uint8_t> palette = {30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0};
    for (uint32_t length : {16u, 20u, 24u, 28u, 32u, 36u, 40u, 64u}) {
        SCOPED_TRACE(length);
        TBmpSpec rgb;
        rgb.headerSize = length;
        rgb.width = 3;
        rgb.height = 2;
        rgb.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}}; // bottom row first
        auto b = Read(MakeBmp(rgb));
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        ASSERT_EQ(b->Width(), 3);
        ASSERT_EQ(b->Height(), 2);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(b->Pixels_ie24RGB(x, 1), CreateRGB(uint8_t(3 * x + 3), uint8_t(3 * x + 2), uint8_t(3 * x + 1)));
            EXPECT_EQ(b->Pixels_ie24RGB(x, 0), CreateRGB(uint8_t(3 * x + 13), uint8_t(3 * x + 12), uint8_t(3 * x + 11)));
        }

        // Eight bits: the palette follows the header, as long as the header says.
        TBmpSpec indexed;
        indexed.headerSize = length;
        indexed.width = 4;
        indexed.bits = 8;
        indexed.afterHeader = palette;
        indexed.rows = {{2, 0, 1, 2}};
        b = Read(MakeBmp(indexed));
        ASSERT_EQ(b->PixelFormat(), ie8p);
        EXPECT_EQ(std::vector<int>(b->ScanLine(0), b->ScanLine(0) + 4), (std::vector<int>{2, 0, 1, 2}));
        EXPECT_EQ(b->GetPalette(0), CreateRGB(10, 20, 30));
        EXPECT_EQ(b->GetPalette(2), CreateRGB(70, 80, 90));

        if (length >= 20) { // the compression field is there: run-length data
            TBmpSpec rle = indexed;
            rle.compression = 1;
            rle.rows = {{3, 1, 1, 2, 0, 1}};
            b = Read(MakeBmp(rle));
            EXPECT_EQ(std::vector<int>(b->ScanLine(0), b->ScanLine(0) + 4), (std::vector<int>{1, 1, 1, 2}));
        }
    }
    // Compression 3 and 4 of an OS/2 header are Huffman and 24-bit run-length coding.
    for (uint32_t compression : {3u, 4u}) {
        TBmpSpec os2;
        os2.headerSize = 24;
        os2.bits = compression == 3 ? 1 : 24;
        os2.compression = compression;
        os2.afterHeader = {0, 0, 0, 0, 255, 255, 255, 0};
        os2.rows = {{0, 0, 0}};
        EXPECT_EQ(iotest::Failure(Read, MakeBmp(os2)), "unsupported BMP compression") << compression;
    }
}

namespace {

using iotest::RleBmp;

std::vector<std::vector<int>> Indexes(const TIEBitmap& b) {
    std::vector<std::vector<int>> out;
    for (int y = 0; y < b.Height(); ++y) out.emplace_back(b.ScanLine(y), b.ScanLine(y) + b.Width());
    return out;
}

} // namespace

TEST(PictorIOBMP, RunLengthEncodedEightAndFourBits) {
    // RLE8, 5 x 3, bottom row first: a run of two, an absolute run of three (padded), end of line;
    // a delta over the rest of the middle row to column 1 of the top row, a run of three, end.
    auto rle8 = Read(RleBmp(5, 3, false, {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 3, 2, 0, 1}));
    ASSERT_EQ(rle8->PixelFormat(), ie8p);
    EXPECT_EQ(Indexes(*rle8), (std::vector<std::vector<int>>{{0, 2, 2, 2, 0}, {0, 0, 0, 0, 0}, {1, 1, 2, 3, 1}}));
    EXPECT_EQ(rle8->GetPalette(3), CreateRGB(30, 0, 225));

    // RLE4, 5 x 2: a run of five alternating nibbles, end of line; an absolute run of three
    // nibbles, a delta of one column, a run of one, end.
    auto rle4 = Read(RleBmp(5, 2, true, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 0, 1, 0x70, 0, 1}));
    EXPECT_EQ(Indexes(*rle4), (std::vector<std::vector<int>>{{3, 4, 5, 0, 7}, {1, 2, 1, 2, 1}}));

    // Runs past the row or the image, and a top-down run-length file, are corrupt.
    const std::pair<const char*, std::vector<uint8_t>> bad[] = {
        {"run past the padded row", RleBmp(5, 3, false, {9, 1, 0, 1})},
        {"absolute run past the padded row", RleBmp(5, 3, false, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1})},
        {"run past the padded row of four bits", RleBmp(5, 3, true, {9, 0x12, 0, 1})},
        {"delta past the padded row", RleBmp(5, 3, false, {0, 2, 9, 0, 0, 1})},
        {"delta past the image", RleBmp(5, 3, false, {0, 2, 0, 5, 0, 1})},
        {"rows past the image", RleBmp(5, 1, false, {0, 0, 1, 1, 0, 1})},
    };
    for (const auto& [name, bytes] : bad) {
        try {
            Read(bytes);
            ADD_FAILURE() << name << ": no exception";
        } catch (const EIEException& e) {
            EXPECT_EQ(e.Message(), "corrupt BMP RLE data") << name;
        }
    }
    auto topDown = RleBmp(5, 3, false, {0, 1});
    topDown[22] = 0xFD; // height -3
    topDown[23] = topDown[24] = topDown[25] = 0xFF;
    EXPECT_THROW(Read(topDown), EIEException);
}

// Converters encode each row to its padded width: the padding pixels are dropped, whatever the
// width modulo 4 (or 8 for four bits), and a run past the padding is still corrupt (above).
TEST(PictorIOBMP, RunLengthRowsEncodedToTheirPaddedWidth) {
    for (int width : {1, 2, 3, 4, 5, 7, 13}) {
        SCOPED_TRACE(width);
        auto b = Read(iotest::RleBmpPaddedRows(width, 3));
        ASSERT_EQ(b->PixelFormat(), ie8p);
        ASSERT_EQ(b->Width(), width);
        for (int y = 0; y < 3; ++y) EXPECT_EQ(Indexes(*b)[y], std::vector<int>(width, 2 - y)) << y;
    }
    // Absolute runs into the padding, and four-bit runs to a width padded to 8 nibbles.
    auto abs8 = Read(RleBmp(3, 1, false, {0, 4, 1, 2, 3, 9, 0, 1}));
    EXPECT_EQ(Indexes(*abs8), (std::vector<std::vector<int>>{{1, 2, 3}}));
    auto run4 = Read(RleBmp(5, 2, true, {8, 0x12, 0, 0, 0, 8, 0x34, 0x56, 0x78, 0x9A, 0, 1}));
    EXPECT_EQ(Indexes(*run4), (std::vector<std::vector<int>>{{3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}));
}

// An image is bounded by what its run-length codes can stand for, before anything is made: an
// end of line stands for the rest of its row, a delta for at most 255 x 255 pixels.
TEST(PictorIOBMP, RunLengthImageBoundedByItsCodes) {
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        {"ends of line", iotest::RleBmpEndsOfLine()},
        {"deltas", iotest::RleBmpDeltas()},
        {"nothing but the end", RleBmp(4096, 4096, false, {0, 1})},
    };
    for (const auto& [name, bytes] : refused) {
        try {
            Read(bytes);
            ADD_FAILURE() << name << ": no exception";
        } catch (const EIEException& e) {
            EXPECT_NE(e.Message().find("run-length data too short"), std::string::npos) << name << ": " << e.Message();
        }
    }
    // What the codes do cover is fine: 3000 rows of 4000 ended by end of line, a run in the last;
    // deltas over a narrow image.
    std::vector<uint8_t> lines(2 * 2999, 0);
    lines.insert(lines.end(), {3, 5, 0, 1});
    auto wide = Read(RleBmp(4000, 3000, false, lines));
    EXPECT_EQ(wide->ScanLine(0)[2], 5);
    EXPECT_EQ(wide->ScanLine(0)[3], 0);
    EXPECT_EQ(wide->ScanLine(2999)[0], 0);
    std::vector<uint8_t> deltas;
    for (int i = 0; i < 40; ++i) deltas.insert(deltas.end(), {0, 2, 0, 255});
    deltas.insert(deltas.end(), {1, 7, 0, 1});
    auto tall = Read(RleBmp(200, 40 * 255 + 1, false, deltas));
    EXPECT_EQ(tall->ScanLine(0)[0], 7);
}

// A picture larger than the process may hold is refused before it is allocated, naming the memory
// it needs (a few hundred bytes of run-length ends of line standing for 16,777,216 x 64 indices,
// 1 GB), in a second and 300 MB, under 2 GB of address space; 24-megapixel pictures open under the
// same limit.
TEST(PictorIOBMP, PictureMemoryIsCheckedBeforeAllocating) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    constexpr uint64_t addressSpace = 2000000000;
    std::vector<uint8_t> endsOfLine;
    for (int i = 0; i < 64; ++i) endsOfLine.insert(endsOfLine.end(), {0, 0});
    endsOfLine.insert(endsOfLine.end(), {0, 1});
    const std::vector<uint8_t> huge = iotest::RleBmp(16777216, 64, false, endsOfLine);
    long growthKiB = 0;
    const iotest::TCappedRead refused = iotest::ReadUnderAddressSpace(Read, huge, addressSpace, 1, &growthKiB);
    EXPECT_EQ(refused, iotest::TCappedRead::RefusedForMemory) << iotest::CappedReadName(refused);
    EXPECT_LT(growthKiB, 300 * 1024);

    TBmpSpec colour;
    colour.width = 6000;
    colour.height = 4000;
    std::vector<uint8_t> rows = MakeBmp(colour);
    rows.resize(rows.size() + 6000 * 3 * 4000, 0); // the pixels, all black
    TBmpSpec withAlpha = colour;
    withAlpha.bits = 32;
    std::vector<uint8_t> rowsWithAlpha = MakeBmp(withAlpha);
    rowsWithAlpha.resize(rowsWithAlpha.size() + 6000 * 4 * 4000, 0x80);
    std::vector<uint8_t> flatLines;
    for (int y = 0; y < 4000; ++y) flatLines.insert(flatLines.end(), {0, 0});
    flatLines.insert(flatLines.end(), {0, 1});
    const std::pair<const char*, std::vector<uint8_t>> photos[] = {
        {"24 bits", rows},
        {"32 bits with alpha", rowsWithAlpha},
        {"run-length", iotest::RleBmp(6000, 4000, false, flatLines)},
    };
    for (const auto& [name, bytes] : photos) {
        const iotest::TCappedRead opened = iotest::ReadUnderAddressSpace(Read, bytes, addressSpace, 20);
        EXPECT_EQ(opened, iotest::TCappedRead::Opened) << name << ": " << iotest::CappedReadName(opened);
    }
}
