// Microsoft HD Photo: files made by jxrlib's own encoder tool (JxrEncApp, from our BMP and PNM
// files) read back exactly when lossless and within a PSNR when lossy; damaged files refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

TEST(PictorIOHDPhoto, TheLibraryNeitherPrintsNorSilencesOthers) {
    // jxrlib prints a line for every tag it does not know. A file whose directory gains one such
    // tag (a copy of the directory at the end, pointed at from the header) still opens, prints
    // nothing, and what another thread prints meanwhile all arrives.
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(32, 20, 6);
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    auto bytes = Encode(dir, dir.file("in.bmp"), "-q 1");
    ASSERT_GT(bytes.size(), 8u);
    const auto u16 = [&](size_t at) { return unsigned(bytes[at] | bytes[at + 1] << 8); };
    const size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
    ASSERT_LT(ifd + 2, bytes.size());
    const unsigned count = u16(ifd);
    std::vector<uint8_t> directory(bytes.begin() + ptrdiff_t(ifd) + 2, bytes.begin() + ptrdiff_t(ifd + 2 + 12 * count));
    // Tag 0xFDEF, one SHORT of value 7: unknown to the library, after every known tag.
    const uint8_t unknown[12] = {0xEF, 0xFD, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0};
    directory.insert(directory.end(), unknown, unknown + 12);
    const size_t at = bytes.size();
    bytes.push_back(uint8_t(count + 1));
    bytes.push_back(uint8_t((count + 1) >> 8));
    bytes.insert(bytes.end(), directory.begin(), directory.end());
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = uint8_t(at >> (8 * i));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::atomic<bool> done{false};
    int printed = 0;
    std::thread other([&] {
        while (!done || printed < 50) {
            std::printf("line %d\n", printed++);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string failure;
    for (int i = 0; i < 20 && failure.empty(); ++i) {
        try {
            auto b = Read(bytes);
            if (!b || testimg::CompareBitmaps(*b, *photo) != "") failure = "wrong pixels";
        } catch (const EIEException& e) {
            failure = e.Message();
        }
    }
    done = true;
    other.join();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(err, "");
    std::string expected;
    for (int i = 0; i < printed; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(out, expected);
}
