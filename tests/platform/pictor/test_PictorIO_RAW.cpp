// Camera RAW: a DNG we write byte by byte (Bayer RGGB samples, a camera white balance, an
// orientation) is demosaiced with the camera's balance and turned upright; hostile files refused.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/RawFixtures.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadRAW(b.data(), b.size()); }

// The camera sees a grey object through filters of different strength: red at half, blue at
// three quarters of green. Its white balance (the neutral) undoes exactly that.
const double kNeutral[3] = {0.5, 1.0, 0.75};

// A scene: the left part bright grey, the right part dark grey, as the camera's filters see it.
int Scene(int x, int y, int colour, int w) {
    (void)y;
    const double grey = x < w / 4 ? 3000 : 600;
    return static_cast<int>(grey * kNeutral[colour]);
}

} // namespace

TEST(PictorIORAW, DngIsBalancedDemosaicedAndTurnedUpright) {
    const int w = 64, h = 32;
    struct Case {
        int orientation;
        int outW, outH;
        // Where the bright quarter lands: its first and last column or row in the output.
        bool brightAcross; // bright part is a band of columns (true) or rows (false)
        bool brightAtStart;
    };
    const Case cases[] = {
        {1, 64, 32, true, true},  // upright: the bright band is on the left
        {3, 64, 32, true, false}, // turned 180: on the right
        {6, 32, 64, false, true}, // turned 90 clockwise: the left edge goes to the top
        {8, 32, 64, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto b = Read(rawfixture::MakeDng(w, h, c.orientation, kNeutral, [&](int x, int y, int k) { return Scene(x, y, k, w); }));
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        ASSERT_EQ(b->Width(), c.outW);
        ASSERT_EQ(b->Height(), c.outH);
        // Away from the edge of the band (demosaicing blurs across it), greys stay grey: the
        // camera balance was applied (without it red would sit at half of green).
        const int len = c.brightAcross ? c.outW : c.outH, band = len / 4;
        auto at = [&](int along, int across) {
            return c.brightAcross ? b->GetPixels(along, across) : b->GetPixels(across, along);
        };
        const int across = (c.brightAcross ? c.outH : c.outW) / 2;
        const int brightPos = c.brightAtStart ? band / 2 : len - 1 - band / 2;
        const int darkPos = c.brightAtStart ? len - 1 - band : band;
        const TRGB bright = at(brightPos, across), dark = at(darkPos, across);
        for (const TRGB& p : {bright, dark}) {
            EXPECT_NEAR(p.r, p.g, 6) << int(p.r) << " " << int(p.g) << " " << int(p.b);
            EXPECT_NEAR(p.b, p.g, 6) << int(p.r) << " " << int(p.g) << " " << int(p.b);
        }
        EXPECT_GT(bright.g, dark.g + 60);
    }
}

TEST(PictorIORAW, HostileAndBrokenFilesAreRefused) {
    const auto good = rawfixture::MakeDng(32, 24, 1, kNeutral, [](int x, int, int) { return x * 100; });
    ASSERT_NO_THROW(Read(good));
    auto huge = good;
    // ImageWidth and ImageLength (entries 2 and 3 of the directory) claim 60000 x 60000.
    for (size_t entry : {1u, 2u}) {
        const size_t pos = 8 + 2 + 12 * entry + 8;
        huge[pos] = 0x60;
        huge[pos + 1] = 0xEA;
    }
    const std::vector<std::vector<uint8_t>> bad = {
        huge,
        std::vector<uint8_t>(good.begin(), good.begin() + 200),
        iotest::Bytes("FUJIFILMCCD-RAW nothing else"),
        iotest::Bytes("not a raw file at all"),
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(Read(bad[i]), EIEException) << i;
}

TEST(PictorIORAW, OpensByEveryCameraSuffix) {
    testimg::TempDir dir;
    const auto dng = rawfixture::MakeDng(32, 24, 1, kNeutral, [](int x, int, int k) { return 200 + x * 50 + k * 10; });
    for (const char* ext : {"crw", "cr2", "nef", "dng", "orf", "raf", "pef", "arw", "rw2", "srf", "mrw", "dcr", "x3f"}) {
        EXPECT_EQ(IEExtToFileFormat(std::string("a.") + ext), ioRAW) << ext;
    }
    iotest::WriteBytes(dir.file("a.NEF"), dng);
    TIEBitmap b;
    TPictorIO(&b).LoadFromFile(dir.file("a.NEF"));
    EXPECT_EQ(b.Width(), 32);
    EXPECT_EQ(b.Height(), 24);
}
