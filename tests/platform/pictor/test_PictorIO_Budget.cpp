// The work budget of the readers that decode in this process: past it, each stops with its
// format's message and leaves the target as it was; within it, the same files open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;
using pictor::io::detail::TScopedBudgetScale;

namespace {

// An icon of one device-independent bitmap: the BMP file without its 14-byte file header, its
// height doubled for the opaque mask that follows the pixels.
std::vector<uint8_t> IconOfBmp(const std::vector<uint8_t>& bmp, int w, int h) {
    std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
    const uint32_t doubled = uint32_t(2 * h);
    for (int i = 0; i < 4; ++i) dib[8 + i] = static_cast<uint8_t>(doubled >> (8 * i));
    dib.insert(dib.end(), size_t((w + 31) / 32 * 4) * size_t(h), 0);
    std::vector<uint8_t> d = {0, 0, 1, 0, 1, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(h), 0, 0, 1, 0, 24, 0};
    for (uint32_t v : {static_cast<uint32_t>(dib.size()), 22u})
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    d.insert(d.end(), dib.begin(), dib.end());
    return d;
}

} // namespace

TEST(PictorIOBudget, EveryReaderInThisProcessStopsPastItsBudgetLeavingTheTarget) {
    testimg::TempDir dir;
    const int w = 64, h = 48;
    auto img = testimg::PhotoLike(w, h);
    auto bw = testimg::Checkerboard(w, h, 4, ie1g);
    struct Case {
        const char* file;
        const char* format;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"baseline.jpg", "JPEG", io::WriteJPEG(*img, 90)},
        {"progressive.jpg", "JPEG", iotest::EncodeJpeg(*img, iotest::TJpegCoding::Progressive)},
        {"arithmetic.jpg", "JPEG", iotest::EncodeJpeg(*img, iotest::TJpegCoding::Arithmetic)},
        {"picture.png", "PNG", io::WritePNG(*img)},
        {"deflate.tif", "TIFF", io::WriteTIFF(*img, ioTIFF_DEFLATE)},
        {"lzw.tif", "TIFF", io::WriteTIFF(*img, ioTIFF_LZW)},
        {"picture.gif", "GIF", io::WriteGIF(*img, false)},
        {"picture.bmp", "BMP", io::WriteBMP(*img)},
        {"picture.tga", "TGA", io::WriteTGA(*img, true)},
        {"picture.pcx", "PCX", io::WritePCX(*img)},
        {"picture.dcx", "DCX", io::WriteDCX(*img)},
        {"picture.ico", "ICO", IconOfBmp(io::WriteBMP(*img), w, h)},
        {"picture.ppm", "PNM", io::WritePNM(*img)},
        {"picture.wbmp", "WBMP", io::WriteWBMP(*bw)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        iotest::WriteBytes(path, c.bytes);
        {
            const TScopedBudgetScale none(0);
            EXPECT_EQ(iotest::LoadRefusal(path), std::string(c.format) + ": decoding this file takes too long");
        }
        TIEBitmap back;
        ASSERT_NO_THROW(TPictorIO(&back).LoadFromFile(path));
        EXPECT_EQ(back.Width(), w);
        EXPECT_EQ(back.Height(), h);
    }
}

namespace {

// Spends about a tenth of a millisecond of this thread's CPU.
void SpendATenthOfAMillisecond() {
    const double until = io::detail::ThreadCpuSeconds() + 1e-4;
    volatile uint64_t sink = 0;
    while (io::detail::ThreadCpuSeconds() < until)
        for (int i = 0; i < 100; ++i) sink = sink + uint64_t(i);
}

} // namespace

// The clock is read every few milliseconds of work, whatever the work counted: a load of a 1 x 1
// picture whose loop hands over one unit at a time while each costs a tenth of a millisecond
// (a count of 2^18 units between reads had let it run 26 s) is refused a few milliseconds past
// its budget. A loop of calls that cost next to nothing reads the clock only now and then.
TEST(PictorIOBudget, ASmallPictureWhoseWorkRunsLongIsRefusedSoonAfterItsBudget) {
    {
        const TScopedBudgetScale scale(0.02);
        io::detail::TWorkBudget budget("PNG", 1);
        ASSERT_GT(budget.Allowed(), 0.0);
        ASSERT_LT(budget.Allowed(), 0.1);
        bool over = false;
        while (!over && budget.Used() < 2) {
            SpendATenthOfAMillisecond();
            over = budget.Over(1);
        }
        EXPECT_TRUE(over);
        EXPECT_LT(budget.Used(), budget.Allowed() + 0.05);
        EXPECT_THROW(budget.Check(), EIEException);
    }
    io::detail::TWorkBudget idle("PNG", 1);
    const int calls = 1000000;
    for (int i = 0; i < calls; ++i) ASSERT_FALSE(idle.Over(1));
    EXPECT_GE(idle.ClockReads(), 1u);
    EXPECT_LT(idle.ClockReads(), uint64_t(calls / 100));
}

// No reader may spend more than 2 s before its picture's size is known, nor more than 2.8 s on a
// picture of a megapixel or less: with the decoding helper's start-up and its CPU limit, which
// counts whole seconds, such a file costs at most 3 s whatever route it takes. A clip that
// decodes every picture up to its first key frame is the one format that needs more. The rate a
// megapixel of every format grows the budget with the picture.
TEST(PictorIOBudget, EveryFormatsBudgetStartsWithinTheCeiling) {
    std::vector<std::string> formats = {"JPEG", "PNG", "TIFF", "GIF", "BMP", "ICO", "TGA",
                                        "PCX", "DCX", "PNM", "WBMP", "PSD"};
    for (const io::detail::THelperDecoder& d : io::detail::HelperDecoders()) formats.push_back(d.format);
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        const io::detail::TDecodeTime time = io::detail::DecodeTimeOf(format);
        ASSERT_TRUE(time.Limited());
        EXPECT_GT(time.seconds, 0.0);
        EXPECT_LE(time.For(0), 2.0);
        if (format != "video") {
            EXPECT_LE(time.For(1000000), 2.8);
        }
        EXPECT_GT(time.For(24000000), time.For(1000000));
    }
}
