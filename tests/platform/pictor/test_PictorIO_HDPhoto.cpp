// Microsoft HD Photo: files made by jxrlib's own encoder tool (JxrEncApp, from our BMP and PNM
// files) read back exactly when lossless and within a PSNR when lossy; damaged files refused.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"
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

namespace {

// The container's directory entry of a tag: its value (a single LONG) and where that sits.
struct TTagValue {
    size_t at = 0;
    uint32_t value = 0;
};
TTagValue TagValue(const std::vector<uint8_t>& b, unsigned tag) {
    const auto u16 = [&](size_t at) { return unsigned(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
    const size_t ifd = u32(4);
    for (unsigned i = 0; i < u16(ifd); ++i)
        if (u16(ifd + 2 + 12 * i) == tag) return {ifd + 2 + 12 * i + 8, u32(ifd + 2 + 12 * i + 8)};
    return {};
}
constexpr unsigned ImageOffsetTag = 0xBCC0, AlphaOffsetTag = 0xBCC2, AlphaByteCountTag = 0xBCC3;

} // namespace

// The encoder's default for an image with alpha keeps the alpha as a second image plane, and
// writes as that plane's byte count the size of the whole file, so the plane seems to run past
// the end: it is read up to the end, and gives the same picture as the interleaved layout.
TEST(PictorIOHDPhoto, AlphaInItsOwnPlaneReadsAsInterleavedAlpha) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(45, 37, 9);
    testimg::AddRandomAlpha(*photo, 5);
    // Fully transparent and fully opaque corners besides the random values.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            photo->AlphaChannel()->ScanLine(y)[x] = 0;
            photo->AlphaChannel()->ScanLine(36 - y)[44 - x] = 255;
        }
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    const auto interleaved = Encode(dir, dir.file("in.bmp"), "-q 1 -c 22 -a 3");
    ASSERT_EQ(TagValue(interleaved, AlphaOffsetTag).value, 0u);
    auto reference = Read(interleaved);
    ASSERT_TRUE(reference->HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*reference, *photo), "");
    for (const char* args : {"-q 1 -c 22", "-q 1 -c 22 -a 2", "-q 1 -c 22 -a 0"}) {
        SCOPED_TRACE(args);
        const auto planar = Encode(dir, dir.file("in.bmp"), args);
        const TTagValue offset = TagValue(planar, AlphaOffsetTag), count = TagValue(planar, AlphaByteCountTag);
        ASSERT_GT(offset.value, 0u);
        ASSERT_LT(offset.value, planar.size());
        EXPECT_GT(uint64_t(offset.value) + count.value, planar.size()); // the layout this is about
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = Read(planar));
        ASSERT_TRUE(b->HasAlphaChannel());
        EXPECT_EQ(testimg::CompareBitmaps(*b, *reference), "");
        // A count that stays inside the file reads the same.
        auto exact = planar;
        const uint32_t inside = uint32_t(planar.size() - offset.value);
        for (int i = 0; i < 4; ++i) exact[count.at + size_t(i)] = uint8_t(inside >> (8 * i));
        ASSERT_NO_THROW(b = Read(exact));
        EXPECT_EQ(testimg::CompareBitmaps(*b, *reference), "");
    }
}

// A damaged alpha plane is still refused, with the reason its own decoding gives.
TEST(PictorIOHDPhoto, ADamagedAlphaPlaneIsRefusedWithItsReason) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(40, 30, 3);
    testimg::AddRandomAlpha(*photo, 8);
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    const auto planar = Encode(dir, dir.file("in.bmp"), "-q 1 -c 22 -a 2");
    const TTagValue offset = TagValue(planar, AlphaOffsetTag);
    ASSERT_GT(offset.value, 0u);
    ASSERT_NO_THROW(Read(planar));
    const auto withOffset = [&](uint32_t at) {
        auto b = planar;
        for (int i = 0; i < 4; ++i) b[offset.at + size_t(i)] = uint8_t(at >> (8 * i));
        return b;
    };
    auto noHeader = planar; // the plane's own header overwritten
    for (size_t i = offset.value; i < offset.value + 8; ++i) noHeader[i] = 0x5A;
    auto cut = std::vector<uint8_t>(planar.begin(), planar.begin() + ptrdiff_t(offset.value + 12));
    // The image plane's data damaged instead, its alpha plane intact: the image is named.
    auto badImage = planar;
    const uint32_t image = TagValue(planar, ImageOffsetTag).value;
    for (size_t i = image + 40; i < offset.value; ++i) badImage[i] = 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string refusal;
    };
    const Case cases[] = {
        {"plane header overwritten", noHeader, "HD Photo: cannot decode the alpha plane"},
        {"plane cut after its header", cut, "HD Photo: cannot decode the alpha plane"},
        {"image plane damaged", badImage, "HD Photo: cannot decode the image"},
        {"plane past the end of the file", withOffset(uint32_t(planar.size()) + 1), "truncated HD Photo data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = iotest::Failure(Read, c.bytes);
        EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal;
    }
}

// The decoding child is stopped once past its time and the file refused: here under limits far
// below what decoding any picture takes, for the picture's size and in all.
TEST(PictorIOHDPhoto, ADecodePastItsTimeIsRefused) {
    testimg::TempDir dir;
    auto photo = testimg::Noise(512, 512);
    iotest::WriteBytes(dir.file("in.bmp"), io::WriteBMP(*photo));
    const auto bytes = Encode(dir, dir.file("in.bmp"), "-q 1");
    for (const io::detail::TChildTimeLimit limit : {io::detail::TChildTimeLimit{0.001, 0},
                                                    io::detail::TChildTimeLimit{0.001, 0.001}}) {
        SCOPED_TRACE(limit.secondsPerMegapixel);
        EXPECT_EQ(iotest::Failure([&](const std::vector<uint8_t>& b) { return io::detail::ReadHDPhoto(b.data(), b.size(), limit); },
                                  bytes),
                  "HD Photo: decoding this file takes too long");
    }
    // Under its own limit it opens.
    std::unique_ptr<TIEBitmap> b;
    ASSERT_NO_THROW(b = Read(bytes));
    EXPECT_EQ(testimg::CompareBitmaps(*b, *photo), "");
}

// A file on which the decoder reads out of bounds (found by fuzzing). However the decoding child
// ends, whether killed by the signal or, under a crash handler that leaves with status 1 as the
// sanitizers' does, after the header of its decode was written, the file is refused by name and
// the target keeps its picture: a status 1 without a message once passed for a refusal with none,
// and the load went on with no image.
TEST(PictorIOHDPhoto, ADecoderThatCrashesIsARefusalHoweverItEnds) {
    const std::string hex =
        "4949bc012000000024c3dd6f034efe4bb1853d77768dc90c0000000000000000080001bc0100100000000800000002bc"
        "0400010000000000000080bc0400010000002000000081bc0400010000001800000082bc0b00010000009c04904283bc"
        "0b00010000009c049042c0bc04000100000086000000c1bc0400010000005302000000000000574d50484f544f001145"
        "c071001f00177000c365862c365862c385a640000100000012006fffff0000010193e1405ce8e696063221a548387800"
        "0001026af867001086031944301540be0100194f06080c41680030180100058603f81000000a00300c0300000c400093"
        "2240c0000041cae9743048000405ab6b1820208f40000683a85dea1404001a99fe449a69f3a10a2f5ddf646000000103"
        "da9a57df64c77917853f7e7c47297e4f90b7cb7aa4b814f1e3b07e7296d6e9e35b105bffb5494ce5af7fb8d0e5c2def0"
        "44d660f5c56279cfb768f39989dc53e2d6fef3b60b86418cef4632ede344dace7fc63181b800a04b80e6392eeb80d692"
        "cc7ea05c73e567fb96e0336e2c5b2ca9ae76b787381c51a09c4d4cefcfae3db70d6014667bae62ca7781b771567296f9"
        "a03f054e7794c17bfe6fa3fcb8a2bc4668eee0b3b39f654e0c59c4fc530368333471ab22d811804e713ff71a3eddf9aa"
        "330ebc645ffe088ffb53879d64adca5e9a04d070520e753aeec9f571e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4"
        "e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4"
        "e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e41e421b11729c028e0272f3d7"
        "1e25b5e0350c23845c991c9d73e2198f2cef72dccba98cfd25e62c0723496612c5e5316167d4bf98979705a1469ede60"
        "9ede60b24ca065706ccec9f2f073e0a98c51c4790e0c2060e0a3c20e0c2060e0a3c2d96453eb75067edf050b55410ba8"
        "413b3394e9fe72d7703ac66e40decf962200f47b9a3dc429ae214f4f5cc95b73c6997cb3959375396297be8eceea9db7"
        "78973ce18156bea9b9a1f3df50f86607f29c40d20b3894b99fda988b72979264eb8a5514a0abeb560eff13d338aeb20c"
        "615525dfd6633b94c2402189162240ca95";
    std::vector<uint8_t> found;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) found.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(found.size(), 833u);
    ASSERT_EQ(IEFindFormatFromContent(found.data(), found.size()), ioHDP);
    const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};
    for (bool crashHandler : {false, true}) {
        SCOPED_TRACE(crashHandler ? "under a crash handler ending with status 1" : "killed by the signal");
        // The child inherits the handlers of the process that forks it.
        struct sigaction saved[std::size(signals)] = {};
        if (crashHandler) {
            struct sigaction exitOne {};
            exitOne.sa_handler = [](int) { ::_exit(1); };
            sigemptyset(&exitOne.sa_mask);
            for (size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], &exitOne, &saved[i]);
        }
        const std::string direct = iotest::Failure(Read, found);
        auto kept = testimg::Gradient(5, 4);
        TIEBitmap target;
        target.Assign(*kept);
        std::string viaIO;
        try {
            rtl::TMemoryStream input;
            input.WriteBuffer(found.data(), static_cast<int64_t>(found.size()));
            input.SetPosition(0);
            TPictorIO(&target).LoadFromStream(input, ioHDP);
        } catch (const EIEException& e) {
            viaIO = e.Message();
        }
        if (crashHandler)
            for (size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], &saved[i], nullptr);
        EXPECT_EQ(direct, "HD Photo: the decoder failed on this file");
        EXPECT_NE(viaIO.find("HD Photo: the decoder failed on this file"), std::string::npos) << viaIO;
        EXPECT_EQ(testimg::CompareBitmaps(target, *kept), "");
    }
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
