// Targa: files built byte by byte (every image type, depth and origin, packets running on across
// rows), the writer's round trips, and files that claim more than their bytes hold.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// TTgaFile lays out a Targa file as Bytes writes it: an 18-byte header, then the id, the colour
// map and the pixel data, then an optional footer. The defaults are an uncompressed true-colour
// image (type 2) of 2 x 2 pixels at 24 bits, with descriptor 0, which the cases below read as
// bottom-up.
struct TTgaFile {
    unsigned imageType = 2, depth = 24, descriptor = 0;
    int width = 2, height = 2;
    unsigned mapFirst = 0, mapLength = 0, mapBits = 0;
    std::vector<uint8_t> id, map, pixels;
    bool footer = false;

    std::vector<uint8_t> Bytes() const {
        // Byte 0 is the id's length and byte 1 says whether a colour map follows, set only when
        // mapLength is not zero.
        std::vector<uint8_t> d = {static_cast<uint8_t>(id.size()), static_cast<uint8_t>(mapLength ? 1 : 0),
                                  static_cast<uint8_t>(imageType)};
        // Each 16-bit field is written low byte first.
        auto u16 = [&](unsigned v) { d.push_back(uint8_t(v)); d.push_back(uint8_t(v >> 8)); };
        u16(mapFirst);
        u16(mapLength);
        d.push_back(uint8_t(mapBits));
        // The image's x and y origin are always written as zero.
        u16(0);
        u16(0);
        u16(unsigned(width));
        u16(unsigned(height));
        d.push_back(uint8_t(depth));
        d.push_back(uint8_t(descriptor));
        d.insert(d.end(), id.begin(), id.end());
        d.insert(d.end(), map.begin(), map.end());
        d.insert(d.end(), pixels.begin(), pixels.end());
        if (footer) {
            d.insert(d.end(), 8, 0);
            const char sig[] = "TRUEVISION-XFILE.";
            // sizeof counts the terminating zero, so the 17-letter signature is written with its
            // zero byte. With the 8 zero offset bytes before it, the footer is 26 bytes.
            d.insert(d.end(), sig, sig + sizeof sig);
        }
        return d;
    }
};

// Expected pixels, top-left first, as 0xAARRGGBB.
struct TTgaCase {
    const char* name;
    TTgaFile file;
    TIEPixelFormat format;
    bool alpha;
    std::vector<uint32_t> expected;
};


// Four pixels b, g, r stored in file order.
const std::vector<uint8_t> Bgr4 = {0, 0, 255, /**/ 0, 255, 0, /**/ 255, 0, 0, /**/ 10, 20, 30};

std::vector<TTgaCase> Cases() {
    std::vector<TTgaCase> c;
    TTgaFile f;
    f.pixels = Bgr4;
    // Bottom-up by default: the file's first row is the image's last.
    c.push_back({"24-bit bottom-left", f, ie24RGB, false, {0xFF0000FF, 0xFF1E140A, 0xFFFF0000, 0xFF00FF00}});
    // Bit 0x20 puts the first stored row at the top and bit 0x10 starts each row at the right, so
    // 0x30 also swaps the two pixels of each row.
    f.descriptor = 0x20;
    c.push_back({"24-bit top-left", f, ie24RGB, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF1E140A}});
    f.descriptor = 0x30;
    c.push_back({"24-bit top-right", f, ie24RGB, false, {0xFF00FF00, 0xFFFF0000, 0xFF1E140A, 0xFF0000FF}});
    f.descriptor = 0x10;
    c.push_back({"24-bit bottom-right", f, ie24RGB, false, {0xFF1E140A, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}});
    f.id = {'h', 'i', '!'};
    f.descriptor = 0x20;
    f.footer = true;
    c.push_back({"image id skipped, footer ignored", f, ie24RGB, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF1E140A}});

    TTgaFile a;
    a.depth = 32;
    // 0x28 is a top-left origin plus 8 alpha bits in the low four bits. Each pixel is stored as
    // blue, green, red, alpha.
    a.descriptor = 0x28;
    a.pixels = {0, 0, 255, 255, /**/ 0, 255, 0, 128, /**/ 255, 0, 0, 0, /**/ 1, 2, 3, 7};
    c.push_back({"32-bit with alpha", a, ie24RGB, true, {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x07030201}});
    // With every alpha byte zero the picture reads as opaque and has no alpha channel, so pixel 2
    // becomes 0xFF0000FF.
    for (size_t i = 3; i < a.pixels.size(); i += 4) a.pixels[i] = 0;
    c.push_back({"32-bit with every alpha zero is opaque", a, ie24RGB, false,
                 {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF030201}});
    a.descriptor = 0x20;
    // With no alpha bits declared, the fourth byte is ignored even when it is not zero.
    a.pixels[3] = 9;
    c.push_back({"32-bit without alpha bits ignores the spare byte", a, ie24RGB, false,
                 {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF030201}});

    TTgaFile s;
    s.depth = 16;
    // 0x21 is a top-left origin with one attribute bit, the top bit of each 16-bit pixel, read as
    // alpha.
    s.descriptor = 0x21;
    // 0x7C00 red (attribute clear: transparent), 0x83E0 green, 0x801F blue, 0xFFFF white.
    s.pixels = {0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x80, 0xFF, 0xFF};
    c.push_back({"16-bit with attribute bit", s, ie24RGB, true, {0x00FF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}});
    s.descriptor = 0x20;
    // At 15 bits the attribute bit is not alpha, so the red pixel with the bit clear is opaque.
    s.depth = 15;
    c.push_back({"15-bit", s, ie24RGB, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}});
    // 5-bit levels are widened by repeating their top bits: 0b10000 -> 0b10000100.
    s.pixels = {0x10, 0x42, 0, 0, 0, 0, 0, 0};
    c.push_back({"15-bit widening", s, ie24RGB, false, {0xFF848484, 0xFF000000, 0xFF000000, 0xFF000000}});

    TTgaFile g;
    g.imageType = 3;
    g.depth = 8;
    g.descriptor = 0x20;
    g.pixels = {0, 100, 200, 255};
    c.push_back({"8-bit grey", g, ie8g, false, {0xFF000000, 0xFF646464, 0xFFC8C8C8, 0xFFFFFFFF}});
    g.depth = 16;
    g.descriptor = 0x28;
    // Each pixel is a grey byte then an alpha byte. For example, 100 and 50 give 0x32646464.
    g.pixels = {0, 255, 100, 50, 200, 0, 255, 255};
    c.push_back({"16-bit grey with alpha", g, ie8g, true, {0xFF000000, 0x32646464, 0x00C8C8C8, 0xFFFFFFFF}});

    TTgaFile m;
    // Image type 1 is colour-mapped. Map entries are stored blue, green, red, so entry 0 is blue
    // and entry 2 is red.
    m.imageType = 1;
    m.depth = 8;
    m.descriptor = 0x20;
    m.mapFirst = 0;
    m.mapLength = 3;
    m.mapBits = 24;
    m.map = {255, 0, 0, /**/ 0, 255, 0, /**/ 0, 0, 255};
    m.pixels = {2, 1, 0, 2};
    c.push_back({"colour-mapped", m, ie8p, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000}});
    // A map that starts at entry 10 and 16-bit indexes: full colour, an index outside the map black.
    m.depth = 16;
    m.mapFirst = 10;
    // With the map starting at 10, indexes 12, 11 and 10 pick entries 2, 1 and 0. Index 3 lies
    // before the map and reads as black.
    m.pixels = {12, 0, 11, 0, 10, 0, 3, 0};
    c.push_back({"colour-mapped, 16-bit index, offset map", m, ie24RGB, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000}});
    m.depth = 8;
    m.mapFirst = 0;
    m.mapBits = 32;
    m.descriptor = 0x28;
    // 32-bit entries add an alpha byte: entry 1 is green at 128 and entry 0 is blue fully
    // transparent.
    m.map = {255, 0, 0, 0, /**/ 0, 255, 0, 128, /**/ 0, 0, 255, 255};
    m.pixels = {2, 1, 0, 2};
    c.push_back({"colour-mapped with alpha in the map", m, ie24RGB, true, {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFFFF0000}});

    // Run-length: a run of three crosses from the first row into the second, then a raw pixel.
    TTgaFile r;
    r.imageType = 10;
    r.descriptor = 0x20;
    // A header byte with the top bit set is a run of its low seven bits plus one pixels: 0x82
    // repeats one red pixel three times. 0x00 is a raw packet of one pixel.
    r.pixels = {0x82, 0, 0, 255, /**/ 0x00, 10, 20, 30};
    c.push_back({"RLE run across rows", r, ie24RGB, false, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF1E140A}});
    // 0x01 is a raw packet of two pixels, and 0x81 repeats blue twice.
    r.pixels = {0x01, 0, 0, 255, 0, 255, 0, /**/ 0x81, 255, 0, 0};
    c.push_back({"RLE raw then run", r, ie24RGB, false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF}});
    TTgaFile rg = g;
    rg.imageType = 11;
    rg.depth = 8;
    rg.descriptor = 0;
    // 0x83 fills all four pixels with grey 77 (0x4D), so the bottom-up order does not change the
    // result.
    rg.pixels = {0x83, 77};
    c.push_back({"RLE grey", rg, ie8g, false, {0xFF4D4D4D, 0xFF4D4D4D, 0xFF4D4D4D, 0xFF4D4D4D}});
    TTgaFile rm = m;
    rm.imageType = 9;
    // rm is copied from the 32-bit-map case, so the 24-bit map and the descriptor are set again.
    rm.mapBits = 24;
    rm.descriptor = 0x20;
    rm.map = {255, 0, 0, /**/ 0, 255, 0, /**/ 0, 0, 255};
    // A run of two pixels at index 1 (green), then a raw pair with indexes 0 and 2 (blue, then
    // red).
    rm.pixels = {0x81, 1, 0x01, 0, 2};
    c.push_back({"RLE colour-mapped", rm, ie8p, false, {0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000}});
    return c;
}

} // namespace

TEST(PictorIOTGA, EveryImageTypeDepthAndOriginReadsTheRightPixels) {
    for (const TTgaCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.file.Bytes();
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::ReadTGA(bytes.data(), bytes.size()));
        ASSERT_EQ(b->Width(), c.file.width);
        ASSERT_EQ(b->Height(), c.file.height);
        EXPECT_EQ(b->PixelFormat(), c.format);
        EXPECT_EQ(b->HasAlphaChannel(), c.alpha);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(iotest::Argb(*b, i % 2, i / 2), c.expected[static_cast<size_t>(i)]) << "pixel " << i;
        // The content alone names the format, with or without the footer.
        EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioTGA);
    }
}

TEST(PictorIOTGA, WriterRoundTripsPlainAndRunLength) {
    // Each case lists a source format and alpha, then the format and alpha expected back. For
    // example, 48-bit RGB comes back as 24-bit.
    const iotest::TRoundTrip cases[] = {
        {ie24RGB, false, ie24RGB, false}, {ie24RGB, true, ie24RGB, true}, {ie8g, false, ie8g, false},
        {ie8p, false, ie8p, false},       {ie1g, false, ie8g, false},     {ie48RGB, false, ie24RGB, false},
        {ie16g, false, ie8g, false},      {ieCMYK, false, ie24RGB, false}, {ie32RGB, false, ie24RGB, false},
    };
    for (bool rle : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(rle ? "run-length" : "plain");
            iotest::CheckRoundTrip(c, [&](const TIEBitmap& b) { return io::WriteTGA(b, rle); },
                                   [](const std::vector<uint8_t>& d) { return io::ReadTGA(d.data(), d.size()); });
        }
    // Long runs and long raw stretches split into packets of at most 128 pixels.
    auto flat = testimg::Checkerboard(300, 3, 150);
    auto noise = testimg::Noise(300, 3);
    for (const TIEBitmap* src : {flat.get(), noise.get()}) {
        const auto bytes = io::WriteTGA(*src, true);
        auto back = io::ReadTGA(bytes.data(), bytes.size());
        EXPECT_EQ(testimg::CompareBitmaps(*back, *src), "");
    }
    // The run-length file of the flat picture must be under a twentieth of the plain file's size.
    EXPECT_LT(io::WriteTGA(*flat, true).size(), io::WriteTGA(*flat, false).size() / 20);
}

TEST(PictorIOTGA, WriterHeaderIsBottomUpWithTheVersionTwoFooter) {
    TIEBitmap b(3, 2, ie24RGB);
    b.Pixels_ie24RGB(0, 1) = CreateRGB(1, 2, 3); // bottom-left: the first pixel stored
    const auto d = io::WriteTGA(b, false);
    // Type 2 is uncompressed true colour, and bytes 12 to 15 hold width 3 and height 2.
    EXPECT_EQ(d[2], 2);
    EXPECT_EQ(d[12] | d[13] << 8, 3);
    EXPECT_EQ(d[14] | d[15] << 8, 2);
    EXPECT_EQ(d[16], 24);
    // A descriptor of 0 means a bottom-up file with no alpha bits.
    EXPECT_EQ(d[17], 0);
    // The first stored pixel is the bottom-left one, written as blue 3, green 2, red 1.
    EXPECT_EQ(d[18], 3);
    EXPECT_EQ(d[19], 2);
    EXPECT_EQ(d[20], 1);
    EXPECT_EQ(std::string(d.end() - 18, d.end() - 1), "TRUEVISION-XFILE.");
    // 18 header bytes, plus 3 x 2 x 3 = 18 pixel bytes, plus a 26-byte footer.
    EXPECT_EQ(d.size(), 18u + 18u + 26u);
}

TEST(PictorIOTGA, FilesThatClaimMoreThanTheyHoldAreRefused) {
    struct Case {
        const char* name;
        TTgaFile file;
    };
    std::vector<Case> cases;
    TTgaFile big;
    big.width = big.height = 40000;
    // 40000 x 40000 pixels at 24 bits would need 4.8e9 bytes, but only 4096 follow the header.
    big.pixels.assign(4096, 0);
    cases.push_back({"raw pixels missing", big});
    big.imageType = 10;
    // Read as packets, the zero bytes are raw packets of one pixel, each 4 bytes long. 4096 bytes
    // then cover only 1024 pixels.
    cases.push_back({"run-length packets cannot cover the image", big});
    TTgaFile cut;
    cut.imageType = 10;
    // A run of four pixels needs three colour bytes, but only two follow.
    cut.pixels = {0x83, 1, 2}; // a run packet without its whole pixel
    cases.push_back({"run packet cut short", cut});
    TTgaFile map;
    map.imageType = 1;
    map.depth = 8;
    // The map claims 200 entries of 3 bytes, which would be 600 bytes. None are written before the
    // pixels.
    map.mapLength = 200;
    map.mapBits = 24;
    map.pixels = {0, 0, 0, 0};
    cases.push_back({"colour map missing", map});
    TTgaFile depth;
    depth.depth = 12;
    depth.pixels.assign(12, 0);
    cases.push_back({"unknown depth", depth});
    TTgaFile type;
    type.imageType = 4;
    cases.push_back({"unknown image type", type});
    TTgaFile empty;
    empty.width = 0;
    cases.push_back({"no pixels", empty});
    for (const Case& c : cases) {
        const auto bytes = c.file.Bytes();
        EXPECT_THROW(io::ReadTGA(bytes.data(), bytes.size()), EIEException) << c.name;
    }
}
