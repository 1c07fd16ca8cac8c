// Camera RAW: a DNG we write byte by byte (Bayer RGGB samples, plain or lossless JPEG, a camera
// white balance, an orientation, a pixel shape) is demosaiced with the camera's balance, made
// square and turned upright; hostile files refused, before processing when processing would make
// them large.
#include <gtest/gtest.h>
#include <omp.h>

#include "platform/pictor/Jpeg2000Fixtures.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/RawFixtures.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadRAW(b.data(), b.size()); }

// Read in a forked child: LibRaw processes with OpenMP, whose threads the child does not have
// (the parent's pool, once started, would leave the child waiting for them for ever).
std::unique_ptr<TIEBitmap> ReadInChild(const std::vector<uint8_t>& b) {
    omp_set_num_threads(1);
    return Read(b);
}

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

// Pixels of another shape are stretched square by processing: the picture opens at the stretched
// size, turned upright after stretching, and the same from lossless JPEG as from plain samples.
TEST(PictorIORAW, PixelsOfAnotherShapeOpenStretched) {
    const int w = 64, h = 32;
    struct Case {
        std::pair<double, double> scale;
        int orientation;
        int outW, outH;
    };
    const Case cases[] = {
        {{1, 1}, 1, 64, 32}, {{1, 2}, 1, 64, 64}, {{2, 1}, 1, 128, 32},
        {{2, 1}, 6, 32, 128}, {{1, 10}, 1, 64, 320}, {{1, 10}, 8, 320, 64},
    };
    const auto scene = [&](int x, int y, int k) { return Scene(x, y, k, w) + (x * 7 + y * 13) % 50; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale.first << " : " << c.scale.second << ", orientation " << c.orientation);
        rawfixture::TDngOptions options;
        options.defaultScale = c.scale;
        auto plain = Read(rawfixture::MakeDng(w, h, c.orientation, kNeutral, scene, options));
        EXPECT_EQ(plain->Width(), c.outW);
        EXPECT_EQ(plain->Height(), c.outH);
        options.losslessJpeg = true;
        const auto compressed = rawfixture::MakeDng(w, h, c.orientation, kNeutral, scene, options);
        EXPECT_EQ(testimg::CompareBitmaps(*Read(compressed), *plain), "");
    }
}

// What processing will make is bounded before processing, by the file's data as the sensor is:
// 4000 x 4000 flat samples in 2 MB of lossless JPEG whose pixels are ten times as tall as wide
// opened as 4000 x 40000 (2.2 GB, 19 s of CPU). Refused within a second and 100 MB; twice as
// tall, the same data pays for the picture.
TEST(PictorIORAW, TheSizeAfterProcessingIsBoundedBeforeProcessing) {
    const auto flat = [](int, int, int) { return 1000; };
    rawfixture::TDngOptions options;
    options.losslessJpeg = true;
    options.defaultScale = {1, 10};
    const auto tall = rawfixture::MakeDng(4000, 4000, 1, kNeutral, flat, options);
    ASSERT_LT(tall.size(), size_t(2100000));
    EXPECT_EQ(j2kfixture::RefusedWithinCaps([&] { ReadInChild(tall); }, "camera RAW image size after processing (4000 x 40000) "
                                                                  "larger than its data can fill",
                                            uint64_t(100) << 20, 1),
              0);
    options.defaultScale = {1, 2};
    const auto taller = rawfixture::MakeDng(512, 256, 1, kNeutral, flat, options);
    auto b = Read(taller);
    EXPECT_EQ(b->Width(), 512);
    EXPECT_EQ(b->Height(), 512);
}

// A picture the process cannot hold after processing is refused before processing, naming the
// memory, at once; a 24-megapixel one opens under the same 2 GB of address space (refused, it
// shows the estimate counts more than is allocated). 3000 x 3000 plain samples whose pixels are
// ten times as tall would be 3000 x 30000, 1 GB of LibRaw's image alone; the 24-megapixel picture
// is stretched from 6000 x 400 samples likewise (cheaper to demosaic on the child's one thread,
// and LibRaw holds its image before and after stretching).
TEST(PictorIORAW, APictureLargerThanTheProcessMayHoldIsRefusedBeforeProcessing) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    const auto flat = [](int, int, int) { return 1000; };
    rawfixture::TDngOptions options;
    options.defaultScale = {1, 10};
    const auto stretched = rawfixture::MakeDng(3000, 3000, 1, kNeutral, flat, options);
    long grew = 0;
    const auto refused = iotest::ReadUnderAddressSpace(ReadInChild, stretched, 2000000000, 1, &grew);
    EXPECT_EQ(refused, iotest::TCappedRead::RefusedForMemory) << iotest::CappedReadName(refused);
    EXPECT_LT(grew, 100 << 10);

    const auto photo = rawfixture::MakeDng(6000, 400, 1, kNeutral, flat, options);
    const auto opened = iotest::ReadUnderAddressSpace(ReadInChild, photo, 2000000000, 60);
    EXPECT_EQ(opened, iotest::TCappedRead::Opened) << iotest::CappedReadName(opened);
}
