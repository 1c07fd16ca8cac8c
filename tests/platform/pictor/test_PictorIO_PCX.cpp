// PaintBrush and Multipage PCX: files built byte by byte (each plane layout, palettes in the header
// and after the image, runs across lines), the writers' round trips and hostile sizes.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Builds a PCX file in memory from a 128-byte header, the body bytes as given, and an optional
// trailing palette. The defaults describe a 2 x 2 image at 8 bits in one plane, run-length
// encoded, with 2 bytes per line.
struct TPcxFile {
    unsigned version = 5, encoding = 1, bits = 8, planes = 1, bytesPerLine = 2;
    int width = 2, height = 2;
    std::vector<uint8_t> headerPalette; // up to 48 bytes
    std::vector<uint8_t> body;
    std::vector<uint8_t> palette256; // written after a 12 byte when not empty

    // Header fields not set here stay zero, so xmin and ymin are 0 and the image spans 0 to width
    // - 1. Values are little endian.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> d(128, 0);
        d[0] = 0x0A;
        d[1] = uint8_t(version);
        d[2] = uint8_t(encoding);
        d[3] = uint8_t(bits);
        // The header holds the last column, not the width. For example, width 40000 stores 39999 =
        // 0x9C3F, so d[8] = 0x3F and d[9] = 0x9C.
        d[8] = uint8_t(width - 1);
        d[9] = uint8_t((width - 1) >> 8);
        d[10] = uint8_t(height - 1);
        d[11] = uint8_t((height - 1) >> 8);
        // The header palette has room for 16 entries of three bytes at offsets 16 to 63. Anything
        // beyond 48 bytes would reach the planes field at offset 65.
        std::copy(headerPalette.begin(), headerPalette.end(), d.begin() + 16);
        d[65] = uint8_t(planes);
        d[66] = uint8_t(bytesPerLine);
        d[67] = uint8_t(bytesPerLine >> 8);
        d.insert(d.end(), body.begin(), body.end());
        if (!palette256.empty()) {
            d.push_back(0x0C);
            d.insert(d.end(), palette256.begin(), palette256.end());
        }
        return d;
    }
};

// Expected pixels are read row by row from a 2 x 2 image, except in the 10-pixel-wide case, where
// they come from row 0 only.
struct TPcxCase {
    const char* name;
    TPcxFile file;
    TIEPixelFormat format;
    std::vector<uint32_t> expected; // 0xRRGGBB, top-left first
};

// Packs the pixel into 0xRRGGBB so it can be compared with Pal, egaColour and the literals in
// Cases.
uint32_t Rgb(const TIEBitmap& b, int x, int y) {
    const TRGB c = b.GetPixels(x, y);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Entry i is (i, 255 - i, i / 2), so every index has its own colour. Pal computes the same packed
// value; for example, Pal(200) = (200, 55, 100) = 0xC83764.
std::vector<uint8_t> Palette256() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = uint8_t(i);
        p[3 * i + 1] = uint8_t(255 - i);
        p[3 * i + 2] = uint8_t(i / 2);
    }
    return p;
}

uint32_t Pal(int i) { return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2); }

std::vector<TPcxCase> Cases() {
    std::vector<TPcxCase> c;
    TPcxFile p8;
    p8.palette256 = Palette256();
    // Row 0: 5, 200 as a run byte for 200 (above 0xBF it needs one); row 1: a run of two 7s.
    p8.body = {5, 0xC1, 200, 0xC2, 7};
    c.push_back({"8-bit with its palette after the image", p8, ie8p, {Pal(5), Pal(200), Pal(7), Pal(7)}});
    p8.body = {0xC3, 9, 4}; // a run of three crosses from the first line into the second
    c.push_back({"run across lines", p8, ie8p, {Pal(9), Pal(9), Pal(9), Pal(4)}});
    p8.body = {0xC0, 0, 0xC2, 3, 1, 2}; // a run of length 0 gives nothing
    c.push_back({"empty run", p8, ie8p, {Pal(3), Pal(3), Pal(1), Pal(2)}});
    // With encoding 0 there are no runs. 0xC2 is then an ordinary pixel, index 194, and not a run
    // marker.
    p8.encoding = 0;
    p8.body = {0xC2, 7, 1, 2};
    c.push_back({"uncompressed", p8, ie8p, {Pal(0xC2), Pal(7), Pal(1), Pal(2)}});
    TPcxFile g8;
    // There is no palette after the image, so each byte is a grey level: 10 reads as 0x0A0A0A.
    g8.version = 3;
    g8.body = {10, 20, 30, 40};
    g8.encoding = 0;
    c.push_back({"8-bit without palette is grey", g8, ie8g, {0x0A0A0A, 0x141414, 0x1E1E1E, 0x282828}});

    TPcxFile rgb;
    rgb.planes = 3;
    // Each line: the red plane, the green plane, the blue plane.
    rgb.body = {255, 0, /**/ 0, 255, /**/ 0, 0, /**/ 1, 2, /**/ 3, 4, /**/ 5, 6};
    rgb.encoding = 0;
    // Pixel (0,0) takes 255, 0 and 0 from the three planes of row 0, giving 0xFF0000. Pixel (0,1)
    // takes 1, 3 and 5, giving 0x010305.
    c.push_back({"24-bit in three planes", rgb, ie24RGB, {0xFF0000, 0x00FF00, 0x010305, 0x020406}});

    TPcxFile mono;
    mono.bits = 1;
    // Ten pixels need 10 bits, so each 2-byte line carries 6 bits of padding. The row 0 bits
    // 1010000001 give white for pixel 0 and black for pixel 1.
    mono.width = 10;
    mono.bytesPerLine = 2;
    mono.headerPalette = {0, 0, 0, 255, 255, 255};
    mono.body = {0xA0, 0x40, 0x00, 0x00};
    mono.encoding = 0;
    c.push_back({"1-bit black and white", mono, ie1g, {0xFFFFFF, 0x000000}});
    mono.headerPalette = {};
    c.push_back({"1-bit with an empty palette", mono, ie1g, {0xFFFFFF, 0x000000}});
    // A two-entry palette that is not black and white can't stay 1-bit grey. A set bit takes entry
    // 1, (200,100,50) = 0xC86432, and a clear bit takes entry 0.
    mono.headerPalette = {10, 20, 30, 200, 100, 50};
    c.push_back({"1-bit in two colours", mono, ie8p, {0xC86432, 0x0A141E}});

    TPcxFile ega;
    ega.bits = 1;
    ega.planes = 4;
    ega.bytesPerLine = 2;
    ega.encoding = 0;
    // Entry i is (16i, i, 255 - i), matching egaColour.
    for (int i = 0; i < 16; ++i) {
        ega.headerPalette.push_back(uint8_t(i * 16));
        ega.headerPalette.push_back(uint8_t(i));
        ega.headerPalette.push_back(uint8_t(255 - i));
    }
    // Two pixels of row 0: index 0b1011 = 11 and 0b0100 = 4; row 1: 15 and 0.
    ega.body = {0x80, 0, 0x80, 0, 0x40, 0, 0x80, 0, /**/ 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0};
    auto egaColour = [](int i) { return uint32_t(i * 16) << 16 | uint32_t(i) << 8 | uint32_t(255 - i); };
    c.push_back({"16 colours in four planes", ega, ie8p, {egaColour(11), egaColour(4), egaColour(15), egaColour(0)}});

    // Keeps the EGA palette but packs two pixels per byte, high nibble first: 0xB4 gives 11 and 4,
    // and 0xF0 gives 15 and 0.
    TPcxFile four = ega;
    four.planes = 1;
    four.bits = 4;
    four.body = {0xB4, 0, 0xF0, 0};
    c.push_back({"16 colours packed", four, ie8p, {egaColour(11), egaColour(4), egaColour(15), egaColour(0)}});
    return c;
}

} // namespace

TEST(PictorIOPCX, EveryLayoutReadsTheRightPixels) {
    for (const TPcxCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.file.Bytes();
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::ReadPCX(bytes.data(), bytes.size()));
        ASSERT_EQ(b->Width(), c.file.width);
        ASSERT_EQ(b->Height(), c.file.height);
        EXPECT_EQ(b->PixelFormat(), c.format);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const int x = c.file.width == 10 ? int(i) : int(i % 2), y = c.file.width == 10 ? 0 : int(i / 2);
            EXPECT_EQ(Rgb(*b, x, y), c.expected[i]) << "pixel " << i;
        }
        EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioPCX);
        // The same page inside a multipage file.
        std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0};
        dcx.insert(dcx.end(), bytes.begin(), bytes.end());
        auto page = io::ReadDCX(dcx.data(), dcx.size());
        EXPECT_EQ(testimg::CompareBitmaps(*page, *b), "");
        EXPECT_EQ(IEFindFormatFromContent(dcx.data(), dcx.size()), ioDCX);
    }
}

TEST(PictorIOPCX, WritersRoundTrip) {
    // Each row pairs a source format and alpha with what should come back. Formats PCX can't hold
    // come back narrower: 48-bit as 24-bit RGB, 16-bit grey as 8-bit, and CIELab as 24-bit RGB.
    const iotest::TRoundTrip cases[] = {
        {ie24RGB, false, ie24RGB, false}, {ie24RGB, true, ie24RGB, true}, {ie8g, false, ie8g, false},
        {ie8p, false, ie8p, false},       {ie1g, false, ie1g, false},     {ie48RGB, false, ie24RGB, false},
        {ie16g, false, ie8g, false},      {ieCIELab, false, ie24RGB, false},
    };
    for (const auto& c : cases) {
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WritePCX(b); },
                               [](const std::vector<uint8_t>& d) { return io::ReadPCX(d.data(), d.size()); });
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WriteDCX(b); },
                               [](const std::vector<uint8_t>& d) { return io::ReadDCX(d.data(), d.size()); });
    }
    // Odd widths (lines padded to an even length), runs longer than 63, bytes above 0xBF.
    for (int w : {1, 3, 64, 129}) {
        auto flat = testimg::Checkerboard(w, 3, 100);
        auto noise = testimg::Noise(w, 3);
        for (const TIEBitmap* src : {flat.get(), noise.get()}) {
            const auto bytes = io::WritePCX(*src);
            auto back = io::ReadPCX(bytes.data(), bytes.size());
            EXPECT_EQ(testimg::CompareBitmaps(*back, *src), "") << w;
        }
    }
}

TEST(PictorIOPCX, MultipageTableHoldsOnePageAndTheFirstPageIsRead) {
    auto one = testimg::Gradient(5, 4);
    const auto dcx = io::WriteDCX(*one);
    // The magic number, the first page's offset and a table of 1024 entries.
    EXPECT_EQ(dcx[0] | dcx[1] << 8 | dcx[2] << 16 | uint32_t(dcx[3]) << 24, 0x3ADE68B1u);
    // The page follows the 4-byte magic and a table of 1024 four-byte entries: 4 + 4096 = 4100.
    EXPECT_EQ(dcx[4] | dcx[5] << 8, 4100);
    // Only the first table entry is set, so every later byte of the table is zero.
    for (size_t i = 8; i < 4100; ++i) ASSERT_EQ(dcx[i], 0) << i;
    // Two pages: the first one is read.
    auto two = testimg::Checkerboard(7, 2, 1);
    const auto page1 = io::WritePCX(*one), page2 = io::WritePCX(*two);
    // This builds a table of two page offsets and a zero end entry. The first page starts at 16,
    // and the second starts right after the first page's bytes.
    std::vector<uint8_t> d = {0xB1, 0x68, 0xDE, 0x3A};
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i))); };
    u32(16);
    u32(uint32_t(16 + page1.size()));
    u32(0);
    d.insert(d.end(), page1.begin(), page1.end());
    d.insert(d.end(), page2.begin(), page2.end());
    auto back = io::ReadDCX(d.data(), d.size());
    EXPECT_EQ(testimg::CompareBitmaps(*back, *one), "");
}

TEST(PictorIOPCX, FilesThatClaimMoreThanTheyHoldAreRefused) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    TPcxFile big;
    big.width = big.height = 40000;
    big.bytesPerLine = 40000;
    // Each 0xFF 0xFF pair is a run of 63 bytes of 0xFF. 1000 runs give 63000 bytes, far short of
    // 40000 x 40000.
    big.body.assign(2000, 0xFF); // runs of 63 cannot fill 1.6 GB
    cases.push_back({"runs cannot cover the image", big.Bytes()});
    big.encoding = 0;
    cases.push_back({"raw data missing", big.Bytes()});
    TPcxFile shortLine;
    // At 8 bits, a width of 9 needs 9 bytes a line, but only 4 are declared.
    shortLine.width = 9;
    shortLine.bytesPerLine = 4;
    shortLine.body.assign(64, 0);
    cases.push_back({"line shorter than the width", shortLine.Bytes()});
    TPcxFile cut;
    // This is a run marker for 4 bytes with the file ending before its value byte.
    cut.body = {0xC4};
    cases.push_back({"run without its value", cut.Bytes()});
    TPcxFile layout;
    // Four bits in three planes matches none of the layouts read in Cases.
    layout.bits = 4;
    layout.planes = 3;
    layout.body.assign(64, 0);
    cases.push_back({"unknown plane layout", layout.Bytes()});
    // The first table entry is zero, so the table ends before any page.
    cases.push_back({"DCX without pages", {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0}});
    // The only page is claimed at offset 65535, far past the 12-byte file.
    cases.push_back({"DCX page outside the file", {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}});
    for (const auto& [name, bytes] : cases) {
        // DCX files start with 0xB1 and PCX files with 0x0A, so the first byte chooses the reader.
        const bool dcx = bytes[0] == 0xB1;
        EXPECT_THROW(dcx ? io::ReadDCX(bytes.data(), bytes.size()) : io::ReadPCX(bytes.data(), bytes.size()), EIEException)
            << name;
    }
}
