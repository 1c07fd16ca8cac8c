// Wireless bitmaps: files built byte by byte (multi-byte sizes, extension headers, row padding),
// the writer's round trip, and sizes the data cannot fill.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

// Each case is a whole file: type byte 0, a header byte, width and height in seven-bit groups,
// then rows of one bit a pixel, highest bit first, each row padded to whole bytes.
TEST(PictorIOWBMP, FilesReadWithTheRightSizeAndPixels) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int w, h;
        std::vector<const char*> rows; // '#' white
    };
    // In "small", 0xA0 is 10100000, giving #.#, and 0x40 gives .#.; in "padding bits ignored",
    // 0xBF also sets the bits past the third pixel, which must not show.
    const Case cases[] = {
        {"small", {0, 0, 3, 2, 0xA0, 0x40}, 3, 2, {"#.#", ".#."}},
        {"padding bits ignored", {0, 0, 3, 1, 0xBF}, 3, 1, {"#.#"}},
        {"extension headers skipped", {0, 0x80, 0x81, 0x05, 2, 1, 0xC0}, 2, 1, {"##"}},
        // 130 = 0x81 0x02 in seven-bit groups.
        {"multi-byte width", [] {
             // Width 130 needs 17 row bytes (130 / 8 rounded up); only byte 16 is nonzero, and its
             // top bit is pixel 16 * 8 = 128.
             std::vector<uint8_t> d = {0, 0, 0x81, 0x02, 1};
             for (int i = 0; i < 17; ++i) d.push_back(i == 16 ? 0x80 : 0);
             return d;
         }(), 130, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = io::ReadWBMP(c.bytes.data(), c.bytes.size()));
        ASSERT_EQ(b->Width(), c.w);
        ASSERT_EQ(b->Height(), c.h);
        EXPECT_EQ(b->PixelFormat(), ie1g);
        for (int y = 0; y < static_cast<int>(c.rows.size()); ++y)
            for (int x = 0; x < c.w; ++x) EXPECT_EQ(b->Pixels_ie1g(x, y), c.rows[size_t(y)][x] == '#') << x << "," << y;
        // The 130-wide case lists no rows, so its one row is checked here: white at x = 128 only.
        if (c.w == 130) {
            for (int x = 0; x < 130; ++x) EXPECT_EQ(b->Pixels_ie1g(x, 0), x == 128) << x;
        }
        EXPECT_EQ(IEFindFormatFromContent(c.bytes.data(), c.bytes.size()), ioWBMP);
    }
}

TEST(PictorIOWBMP, WriterRoundTrips) {
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false}, {ie8g, false, ie1g, false}, {ie24RGB, false, ie1g, false}, {ie24RGB, true, ie1g, false},
    };
    // Widths 1, 8, 13 and 200 give a row under a byte, exactly a byte, a padded partial byte, and
    // a width that needs two header bytes.
    for (int w : {1, 8, 13, 200})
        for (const auto& c : cases)
            iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WriteWBMP(b); },
                                   [](const std::vector<uint8_t>& d) { return io::ReadWBMP(d.data(), d.size()); }, w, 3);
    TIEBitmap b(200, 1, ie1g);
    const auto d = io::WriteWBMP(b);
    // 200 = 1 * 128 + 72, so the width is written 0x81 0x48, and each row of 200 pixels takes 25
    // bytes.
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0x48, 1}));
    EXPECT_EQ(d.size(), 5u + 25u);
}

// "rows missing" claims 16384 x 16384 (0x81 0x80 0x00 each) with one data byte; "size without end"
// sets the continuation bit in every byte.
TEST(PictorIOWBMP, SizesTheDataCannotFillAreRefused) {
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"rows missing", {0, 0, 0x81, 0x80, 0x00, 0x81, 0x80, 0x00, 0xFF}},
        {"size without end", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}},
        {"other type", {1, 0, 1, 1, 0}},
        {"zero width", {0, 0, 0, 1}},
        {"header cut short", {0, 0, 5}},
    };
    for (const auto& [name, bytes] : cases) EXPECT_THROW(io::ReadWBMP(bytes.data(), bytes.size()), EIEException) << name;
}
