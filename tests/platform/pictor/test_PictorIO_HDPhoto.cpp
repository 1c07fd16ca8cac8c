// Microsoft HD Photo: files made by jxrlib's own encoder tool (JxrEncApp, from our BMP and PNM
// files) read back exactly when lossless and within a PSNR when lossy; damaged files refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

std::vector<uint8_t> Encode(const testimg::TempDir& dir, const std::string& input, const std::string& args) {
    const std::string out = dir.file("out.jxr");
    std::remove(out.c_str());
    const std::string cmd = "JxrEncApp -i '" + input + "' -o '" + out + "' " + args + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return iotest::ReadBytes(out);
}

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return io::ReadHDPhoto(b.data(), b.size()); }

} // namespace

TEST(PictorIOHDPhoto, JxrEncAppFilesRead) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(67, 45, 4);
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    iotest::WriteBytes(dir.file("in.pnm"), io::WritePNM(*photo));
    struct Case {
        const char* name;
        std::string input, args;
        double minPsnr; // 99: exact
    };
    const Case cases[] = {
        {"lossless from BMP", dir.file("in.bmp"), "-q 1", 99},
        {"lossless from PNM (RGB order)", dir.file("in.pnm"), "-q 1", 99},
        {"lossy", dir.file("in.bmp"), "-q 0.8", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Encode(dir, c.input, c.args);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioHDP);
        auto b = Read(bytes);
        ASSERT_EQ(b->Width(), 67);
        ASSERT_EQ(b->Height(), 45);
        if (c.minPsnr >= 99) EXPECT_EQ(testimg::CompareBitmaps(*b, *photo), "");
        else EXPECT_GT(iotest::PSNR(*b, *photo), c.minPsnr);
    }
    // Opens by each of its names.
    const auto bytes = Encode(dir, dir.file("in.bmp"), "-q 1");
    for (const char* name : {"a.wdp", "a.hdp", "a.JXR"}) {
        iotest::WriteBytes(dir.file(name), bytes);
        TIEBitmap b;
        TPictorIO(&b).LoadFromFile(dir.file(name));
        EXPECT_EQ(testimg::CompareBitmaps(b, *photo), "") << name;
    }
}

TEST(PictorIOHDPhoto, DamagedFilesAreRefused) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(40, 30, 2);
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    const auto good = Encode(dir, dir.file("in.bmp"), "-q 1");
    ASSERT_NO_THROW(Read(good));
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 3)),
        std::vector<uint8_t>(good.begin(), good.begin() + 20),
        iotest::Bytes("II\xBC\x01 not really"),
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(Read(bad[i]), EIEException) << i;
}
