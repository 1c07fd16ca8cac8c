// A picture's size read from its file's header before decoding, and the check of what a program
// needs to work on it (the working set) against the memory it may have: a picture past it is
// refused before it is decoded where the header says its size, else right after decoding, with
// the readers' wording, and the target is left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PictorIOTestSupport.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// What a decoded bitmap holds, its alpha included, rows padded as the bitmap lays them out.
uint64_t Held(const TIEBitmap& b) {
    const auto plane = [&](int bits) { return uint64_t((int64_t(b.Width()) * bits + 31) / 32 * 4) * b.Height(); };
    return plane(TIEBitmap::BitCountOf(b.PixelFormat())) + (b.HasAlphaChannel() ? plane(8) : 0);
}

std::unique_ptr<TIEBitmap> Picture(bool alpha) {
    auto b = testimg::PhotoLike(37, 23, 3);
    if (alpha) testimg::AddRandomAlpha(*b, 4);
    return b;
}

struct ProbeCase {
    const char* file;
    TIOFileType type;
    bool alpha;
};

} // namespace

// Every format the probe knows: the header's size is the picture's, and what it counts for the
// bitmap is never less than what the reader builds (a probe that counted less would let through
// a picture the program cannot hold).
TEST(PictorIOProbe, HeadersTellTheSizeOfThePictureTheReaderBuilds) {
    testimg::TempDir dir;
    const ProbeCase cases[] = {
        {"a.png", ioPNG, false}, {"b.png", ioPNG, true},  {"a.jpg", ioJPEG, false}, {"a.bmp", ioBMP, false},
        {"a.gif", ioGIF, false}, {"a.tif", ioTIFF, false}, {"b.tif", ioTIFF, true}, {"a.ppm", ioPXM, false},
        {"a.pgm", ioPXM, false}, {"a.tga", ioTGA, false}, {"b.tga", ioTGA, true},  {"a.psd", ioPSD, false},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.path() + "/" + c.file;
        auto source = Picture(c.alpha);
        TPictorIO(source.get()).SaveToFile(path);
        const std::vector<uint8_t> bytes = iotest::ReadBytes(path);
        const auto header = io::ProbeHeader(bytes.data(), bytes.size(), c.type);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->width, 37);
        EXPECT_EQ(header->height, 23);
        TIEBitmap read;
        TPictorIO(&read).LoadFromFile(path);
        EXPECT_GE(header->bytes, Held(read));
    }
}

// A header cut short, of another format or declaring no pixels says nothing; the picture is then
// judged once it is decoded.
TEST(PictorIOProbe, HeadersThatDoNotSayTheSizeGiveNothing) {
    testimg::TempDir dir;
    auto source = Picture(false);
    TPictorIO(source.get()).SaveToFile(dir.path() + "/a.png");
    std::vector<uint8_t> png = iotest::ReadBytes(dir.path() + "/a.png");
    EXPECT_FALSE(io::ProbeHeader(png.data(), 20, ioPNG));
    EXPECT_FALSE(io::ProbeHeader(png.data(), png.size(), ioJPEG));
    EXPECT_FALSE(io::ProbeHeader(png.data(), png.size(), ioPCX)); // a format the probe does not read
    png[16] = png[17] = png[18] = png[19] = 0;                      // width 0
    EXPECT_FALSE(io::ProbeHeader(png.data(), png.size(), ioPNG));
    const std::vector<uint8_t> pnm = iotest::Bytes("P6\n# only a comment");
    EXPECT_FALSE(io::ProbeHeader(pnm.data(), pnm.size(), ioPXM));
}

TEST(PictorIOWorkingSet, IsThePictureAndTheProgramsCopies) {
    EXPECT_EQ(IEWorkingSetBytes(100, 80, 24000, 10), 24000u + 80000u);
    EXPECT_EQ(IEWorkingSetBytes(100, 80, 24000, 0), 24000u);
    EXPECT_EQ(IEWorkingSetBytes(3, 1, 9, 0.5), 9u + 2u); // a part of a byte is a byte
    EXPECT_EQ(IEWorkingSetBytes(int64_t(1) << 24, int64_t(1) << 24, 1, 1e6), UINT64_MAX);
}

namespace {

// A view showing a picture of its own, to see that a refused load leaves it.
struct WorkingSetLoad : ::testing::Test {
    testimg::TempDir dir;
    TPictorView view;
    std::unique_ptr<TIEBitmap> shown = testimg::PhotoLike(20, 10, 9);

    void SetUp() override { view.Layers(0)->SetBitmap(iotest::Copy(*shown)); }
    // A 100 x 80 RGB picture written as `file`: 24000 bytes as read.
    std::string Write(const std::string& file) {
        auto b = testimg::PhotoLike(100, 80, 5);
        const std::string path = dir.path() + "/" + file;
        TPictorIO(b.get()).SaveToFile(path);
        return path;
    }
    // Loads path into the view with 10 bytes a pixel of the program's own under `allowance`;
    // the refusal's text, empty when it loaded.
    std::string Load(const std::string& path, int64_t allowance) {
        TPictorIO& io = view.IO();
        io.WorkingSetBytesPerPixel = 10;
        io.WorkingSetAllowance = allowance;
        try {
            io.LoadFromFile(path);
        } catch (const EIEException& e) {
            return e.what();
        }
        return "";
    }
};

} // namespace

// PNG says its size in its header (refused before decoding); PCX is judged right after decoding.
// Both at the bound: 24000 bytes of picture and 80000 of the program's copies.
TEST_F(WorkingSetLoad, APictureJustPastTheAllowanceIsRefusedAndTheViewKeepsItsPicture) {
    struct Case {
        const char* file;
        const char* format;
    };
    for (const Case c : {Case{"p.png", "PNG"}, Case{"p.pcx", "PCX"}}) {
        SCOPED_TRACE(c.file);
        const std::string path = Write(c.file);
        const std::string refusal = Load(path, 104000 - 1);
        EXPECT_NE(refusal.find(std::string(c.format) +
                               ": the picture (100 x 80) needs 1 MB of memory; this computer can give it 0 MB"),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *shown), "");

        EXPECT_EQ(Load(path, 104000), "");
        EXPECT_EQ(view.IEBitmap()->Width(), 100);
        view.Layers(0)->SetBitmap(iotest::Copy(*shown));
    }
}

// A header that declares a picture far past the allowance is refused from the header alone: the
// rest of the file (here missing) is never read.
TEST_F(WorkingSetLoad, AHeaderPastTheAllowanceIsRefusedBeforeItsDataIsRead) {
    std::vector<uint8_t> png = iotest::ReadBytes(Write("p.png"));
    png.resize(33); // signature and header only
    png[16] = 0; png[17] = 0; png[18] = 0x4E; png[19] = 0x20; // 20000
    png[20] = 0; png[21] = 0; png[22] = 0x4E; png[23] = 0x20; // x 20000
    iotest::WriteBytes(dir.path() + "/big.png", png);
    const std::string refusal = Load(dir.path() + "/big.png", int64_t(1) << 30);
    EXPECT_NE(refusal.find("PNG: the picture (20000 x 20000) needs 4960 MB of memory; this computer can give it 1024 MB"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *shown), "");
}

// Without a working set (0, as for thumbnails and the pack's own loads) nothing changes.
TEST_F(WorkingSetLoad, NoProgramCopiesNoCheck) {
    const std::string path = Write("p.png");
    view.IO().WorkingSetAllowance = 1;
    view.IO().WorkingSetBytesPerPixel = 0;
    view.IO().LoadFromFile(path);
    EXPECT_EQ(view.IEBitmap()->Width(), 100);
}
