// Netpbm: round trips, plain and raw variants, comments, maxval scaling (rounded half to even).
#include <gtest/gtest.h>

#include <cmath>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// Wraps the string's bytes without copying them; size() leaves out the terminating null, so the
// reader sees exactly the characters of the literal and nothing after them.
std::unique_ptr<TIEBitmap> Read(const std::string& text) {
    return io::ReadPNM(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

TEST(PictorIOPNM, RoundTripOfEveryPixelFormat) {
    // The third entry is the format the read-back bitmap must have, so formats the writer cannot
    // store directly (palette, float, CMYK, Lab, 32-bit RGB) are expected to come back as ie24RGB.
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false},         {ie8g, false, ie8g, false},       {ie16g, false, ie16g, false},
        {ie48RGB, false, ie48RGB, false},   {ie24RGB, false, ie24RGB, false}, {ie8p, false, ie24RGB, false},
        {ie32f, false, ie24RGB, false},     {ieCMYK, false, ie24RGB, false},  {ieCIELab, false, ie24RGB, false},
        {ie32RGB, false, ie24RGB, false},   {ie24RGB, true, ie24RGB, false}, // no alpha in these files
    };
    for (const auto& c : cases)
        iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WritePNM(b); },
                               [](const std::vector<uint8_t>& d) { return io::ReadPNM(d.data(), d.size()); });
}

TEST(PictorIOPNM, WriterHeaders) {
    const std::pair<TIEPixelFormat, std::string> cases[] = {
        {ie1g, "P4\n3 2\n"}, {ie8g, "P5\n3 2\n255\n"}, {ie16g, "P5\n3 2\n65535\n"},
        {ie48RGB, "P6\n3 2\n65535\n"}, {ie24RGB, "P6\n3 2\n255\n"}, {ie8p, "P6\n3 2\n255\n"},
    };
    for (const auto& [format, header] : cases) {
        TIEBitmap b(3, 2, format);
        const auto bytes = io::WritePNM(b);
        // Only the header prefix is compared, because the bitmap is default-filled and its pixel
        // bytes are not under test here.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(header.size())), header);
    }
    // P4: 1 is black, rows padded with zero bits.
    TIEBitmap bits(3, 1, ie1g);
    bits.SetPixels_ie1g(1, 0, true);
    const auto bytes = io::WritePNM(bits);
    // Pixel 1 is set true and written as a 0 bit, so true maps to white: bits 1,0,1 plus five zero
    // pad bits give 10100000 = 0xA0.
    EXPECT_EQ(bytes.back(), 0xA0);
}

// A 16-bit grey image saved as a pixmap stays 16 bits: every grey sample three times, maxval 65535.
TEST(PictorIOPNM, SixteenBitGreySavedAsPixmapKeepsItsDepth) {
    TIEBitmap grey(5, 3, ie16g);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) grey.Pixels_ie16g(x, y) = static_cast<uint16_t>(x * 13107 + y * 257 + (x == 4 ? 0 : 1));
    testimg::TempDir dir;
    const std::string path = dir.file("deep.ppm");
    // The test expects saving to the .ppm path to produce a P6 file, which the header check below
    // enforces.
    TPictorIO(&grey).SaveToFile(path);
    const std::vector<uint8_t> bytes = iotest::ReadBytes(path);
    const std::string header = "P6\n5 3\n65535\n";
    // 5*3 pixels, each with three 2-byte samples, gives 90 data bytes after the 13-byte header.
    ASSERT_EQ(bytes.size(), header.size() + 5 * 3 * 6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(header.size())), header);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                // Offset is header + pixel index * 6 + channel * 2; for x=1, y=2, c=2 that is 13 +
                // 11*6 + 4 = 83.
                const size_t at = header.size() + size_t(y * 5 + x) * 6 + size_t(c) * 2;
                // Samples are stored most significant byte first.
                ASSERT_EQ(bytes[at] << 8 | bytes[at + 1], grey.Pixels_ie16g(x, y)) << x << "," << y << " " << c;
            }
    TIEBitmap back;
    TPictorIO(&back).LoadFromFile(path);
    // The pixmap loads back as 48-bit RGB, not as grey, so each channel must equal the original
    // grey value.
    ASSERT_EQ(back.PixelFormat(), ie48RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const TRGB48 p = back.Pixels_ie48RGB(x, y);
            const uint16_t v = grey.Pixels_ie16g(x, y);
            ASSERT_TRUE(p.r == v && p.g == v && p.b == v) << x << "," << y;
        }
    // Written as a pixmap by kind, the same bytes; as a greymap, the 16-bit greymap.
    EXPECT_EQ(io::WritePNM(grey, io::TPnmKind::Pixmap), bytes);
    const auto pgm = io::WritePNM(grey, io::TPnmKind::Greymap);
    const std::string pgmHeader = "P5\n5 3\n65535\n";
    // A greymap holds one 2-byte sample per pixel: 5*3*2 = 30 bytes.
    ASSERT_EQ(pgm.size(), pgmHeader.size() + 5 * 3 * 2);
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + static_cast<ptrdiff_t>(pgmHeader.size())), pgmHeader);
}

TEST(PictorIOPNM, PlainGreymapWithCommentsScalesHalfToEven) {
    // The input exercises comments after the size, a tab separator and a final sample with no
    // trailing newline.
    auto b = Read("P2\n# a comment\n3 2 # after the size\n# another\n10\n0 5 10\n3\t7\n1");
    ASSERT_EQ(b->PixelFormat(), ie8g);
    // v * 255 / 10: 0, 127.5 -> 128, 255; 76.5 -> 76, 178.5 -> 178, 25.5 -> 26.
    const int expect[6] = {0, 128, 255, 76, 178, 26};
    // i / 3 selects the row and i % 3 the column of the 3-wide image.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b->ScanLine(i / 3)[i % 3], expect[i]) << i;
}

TEST(PictorIOPNM, ScalingMatchesThePlainFormula) {
    // Maxvals up to 255 load as 8-bit grey; larger ones load as 16-bit grey scaled to 65535.
    for (unsigned maxval : {1u, 3u, 7u, 100u, 254u, 300u, 1000u, 65534u}) {
        std::string text = "P2 4 1 " + std::to_string(maxval) + "\n";
        const unsigned values[4] = {0, maxval / 3, maxval / 2, maxval};
        for (unsigned v : values) text += std::to_string(v) + " ";
        auto b = Read(text);
        const bool wide = maxval > 255;
        ASSERT_EQ(b->PixelFormat(), wide ? ie16g : ie8g);
        const double full = wide ? 65535.0 : 255.0;
        for (int x = 0; x < 4; ++x) {
            const double exact = values[x] * full / maxval;
            const double lower = std::floor(exact);
            // Rounds half to even: maxval 100, v 50 gives 127.5, lower 127 is odd, so 128; maxval
            // 254, v 127 also gives 127.5 and 128.
            const double rounded = exact - lower > 0.5 || (exact - lower == 0.5 && std::fmod(lower, 2.0) == 1.0)
                                       ? lower + 1 : lower;
            EXPECT_EQ(wide ? b->Pixels_ie16g(x, 0) : b->ScanLine(0)[x], rounded) << maxval << " " << x;
        }
    }
}

TEST(PictorIOPNM, PlainAndRawBitmaps) {
    // P1 needs no separators; 1 is black.
    auto b = Read("P1\n4 2\n0110\n1 0 0 1");
    ASSERT_EQ(b->PixelFormat(), ie1g);
    // A 0 digit (white) reads as true, matching the writer's mapping of true to white.
    const bool expect[8] = {true, false, false, true, false, true, true, false};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b->Pixels_ie1g(i % 4, i / 4), expect[i]) << i;
    // P4 of 10 columns: two bytes a row.
    std::string raw = "P4\n10 1\n";
    raw += static_cast<char>(0x0F);
    raw += static_cast<char>(0x40);
    b = Read(raw);
    // 0x0F holds x=0..3 as 0 bits (white) and x=4..7 as 1; in 0x40, x=8 is 0 and x=9 is 1; the six
    // trailing pad bits are ignored.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b->Pixels_ie1g(x, 0), x < 4 || x == 8) << x; // 0x0F 0x40, 1 = black
}

TEST(PictorIOPNM, RawSixteenBitIsBigEndian) {
    std::string text = "P6\n1 1\n65535\n";
    text += std::string("\x01\x02\x03\x04\x05\x06", 6);
    auto b = Read(text);
    ASSERT_EQ(b->PixelFormat(), ie48RGB);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).r, 0x0102);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).g, 0x0304);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).b, 0x0506);
    std::string grey = "P5 2 1 1000 ";
    grey += std::string("\x03\xE8\x01\xF4", 4); // 1000 and 500
    b = Read(grey);
    ASSERT_EQ(b->PixelFormat(), ie16g);
    // A sample equal to maxval (1000) maps to full scale, 65535.
    EXPECT_EQ(b->Pixels_ie16g(0, 0), 65535);
    EXPECT_EQ(b->Pixels_ie16g(1, 0), 32768); // 32767.5 to even
}

TEST(PictorIOPNM, SamplesAboveMaxvalAreLimited) {
    auto b = Read("P3 1 1 100 100 150 7");
    ASSERT_EQ(b->PixelFormat(), ie24RGB);
    // 150 is capped at maxval 100, so both red and green read as 255.
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), CreateRGB(255, 255, 18)); // 17.85 -> 18
}

TEST(PictorIOPNM, BadHeadersRaise) {
    // The strings in turn: a zero maxval, a maxval above 65535, a non-numeric width, only two of
    // three samples, a digit 2 in a bitmap, magic P7, and raw data with no pixel bytes.
    for (const char* text : {"P2 2 1 0 0 0", "P2 2 1 70000 0 0", "P5 x 1 255 ", "P3 1 1 255 1 2", "P1 2 1 0 2",
                             "P7 1 1 255 0", "P5 1 1 255"})
        EXPECT_THROW(Read(text), EIEException) << text;
}
