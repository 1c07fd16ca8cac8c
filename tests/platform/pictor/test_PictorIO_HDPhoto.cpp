// Microsoft HD Photo: files made by jxrlib's own encoder tool (JxrEncApp, from our BMP and PNM
// files) read back exactly when lossless and within a PSNR when lossy; damaged files refused.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"
#include "support/ChildProcess.h"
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

// Through the decoding helper, as TPictorIO reads HD Photo.
std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) {
    return io::detail::DecodeInHelper({"hdphoto", "HD Photo"}, b.data(), b.size());
}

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

// A file on which the decoder reads out of bounds (found by fuzzing). The decoding helper's crash
// is refused by name and the target keeps its picture, whatever crash handlers the program has
// (the helper starts with none of them: one that left with status 1, as the sanitizers' does,
// once passed for a refusal with no message, and the load went on with no image).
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
        // Handlers of this process, which the helper must not inherit.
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

namespace {

// A flat picture of width x height in one colour as a PNM file for the encoder (grey when r, g
// and b are equal), written a row at a time.
std::string FlatPnm(const testimg::TempDir& dir, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    const bool grey = r == g && g == b;
    const std::string path = dir.file(grey ? "flat.pgm" : "flat.ppm");
    std::ofstream out(path, std::ios::binary);
    out << (grey ? "P5\n" : "P6\n") << width << ' ' << height << "\n255\n";
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
        if (grey) row.push_back(r);
        else row.insert(row.end(), {r, g, b});
    }
    for (int y = 0; y < height; ++y) out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    return path;
}

// The file with its picture's size declared as width x height (in its image header and in the
// container's directory) over the same coded data, and zero bytes after the data up to total
// bytes, counted in the image's byte count.
std::vector<uint8_t> Declaring(std::vector<uint8_t> b, uint32_t width, uint32_t height, size_t total) {
    const char key[] = "WMPHOTO";
    const auto at = std::search(b.begin(), b.end(), key, key + 8);
    EXPECT_NE(at, b.end());
    const size_t header = size_t(at - b.begin());
    const auto bigEndian = [&](size_t pos, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[pos + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
    };
    // A short header keeps each side less one in 16 bits, a long one in 32.
    const int side = (b[header + 10] & 0x80) ? 2 : 4;
    bigEndian(header + 12, width - 1, side);
    bigEndian(header + 12 + size_t(side), height - 1, side);
    const auto littleEndian = [&](size_t pos, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[pos + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const size_t padding = total - b.size();
    const TTagValue count = TagValue(b, 0xBCC1);
    littleEndian(TagValue(b, 0xBC80).at, width);
    littleEndian(TagValue(b, 0xBC81).at, height);
    littleEndian(count.at, count.value + uint32_t(padding));
    b.resize(total, 0);
    return b;
}

// What a load cost in a child under limits: the refusal ("" when it opened), the lowest and the
// highest value of each channel over the picture, and the CPU seconds and the largest growth of
// resident memory of the child and of its decoding child together.
struct TLoadCost {
    bool ran = false;
    std::string refusal;
    int width = 0, height = 0;
    int lowest[3] = {}, highest[3] = {}; // b, g, r
    double cpuSeconds = 0;
    double peakMB = 0;
    // Every pixel within one level of colour (the encoder's rounding of a flat picture).
    bool Near(TRGB colour) const {
        const int c[3] = {colour.b, colour.g, colour.r};
        for (int i = 0; i < 3; ++i)
            if (lowest[i] < c[i] - 1 || highest[i] > c[i] + 1) return false;
        return true;
    }
};

double ResidentMB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024;
    return 0;
}

TLoadCost LoadInChild(const std::vector<uint8_t>& bytes, const std::function<void()>& limits) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const int code = testchild::Run(
        [&] {
            ::close(channel[0]);
            const double before = ResidentMB("VmRSS:");
            TLoadCost cost;
            std::unique_ptr<TIEBitmap> b;
            try {
                b = Read(bytes);
                cost.width = b->Width();
                cost.height = b->Height();
                for (int i = 0; i < 3; ++i) cost.lowest[i] = 255;
                for (int y = 0; y < b->Height(); ++y)
                    for (int x = 0; x < b->Width(); ++x) {
                        const TRGB p = b->Row<TRGB>(y)[x];
                        const int v[3] = {p.b, p.g, p.r};
                        for (int i = 0; i < 3; ++i) {
                            cost.lowest[i] = std::min(cost.lowest[i], v[i]);
                            cost.highest[i] = std::max(cost.highest[i], v[i]);
                        }
                    }
            } catch (const EIEException& e) {
                cost.refusal = e.Message();
            }
            rusage self{}, children{};
            ::getrusage(RUSAGE_SELF, &self);
            ::getrusage(RUSAGE_CHILDREN, &children);
            const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
            cost.cpuSeconds = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
                              seconds(children.ru_stime);
            cost.peakMB = std::max(ResidentMB("VmHWM:"), double(children.ru_maxrss) / 1024) - before;
            std::string report = std::to_string(cost.width) + " " + std::to_string(cost.height);
            for (int i = 0; i < 3; ++i)
                report += " " + std::to_string(cost.lowest[i]) + " " + std::to_string(cost.highest[i]);
            report += " " + std::to_string(cost.cpuSeconds) + " " + std::to_string(cost.peakMB) + "\n" + cost.refusal;
            return ::write(channel[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 1;
        },
        limits);
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    ::close(channel[0]);
    TLoadCost cost;
    if (code != 0) return cost;
    std::istringstream in(report);
    in >> cost.width >> cost.height;
    for (int i = 0; i < 3; ++i) in >> cost.lowest[i] >> cost.highest[i];
    in >> cost.cpuSeconds >> cost.peakMB;
    in.get();
    std::getline(in, cost.refusal, '\0');
    cost.ran = true;
    return cost;
}

// A flat grey 4096 x 4096 picture coded as the encoder codes it at its most compact (24 KB).
std::vector<uint8_t> FlatData(const testimg::TempDir& dir) {
    return Encode(dir, FlatPnm(dir, 4096, 4096, 120, 120, 120), "-q 0.5 -c 2");
}

} // namespace

// A header may declare a picture no larger than its data can fill at the most pixels a byte the
// encoder reaches on flat pictures, with a margin: 23170 x 23170 over the data of a flat 4096 x 4096
// picture and zero bytes to 140 KB (3800 pixels a byte) had been decoded at 3.1 GB and 25 s; it is
// refused in a child whose address space may grow by 1 GB, under a second of CPU and 300 MB. A
// real flat picture at the encoder's most pixels a byte (2048 x 2048 grey, 660) opens.
TEST(PictorIOHDPhoto, APictureLargerThanItsDataCanFillIsRefusedCheaply) {
    testimg::TempDir dir;
    const auto data = FlatData(dir);
    ASSERT_FALSE(data.empty());
    const auto flattest = Encode(dir, FlatPnm(dir, 2048, 2048, 77, 77, 77), "-q 0.5 -c 2");
    ASSERT_GT(2048.0 * 2048 / double(flattest.size()), 600);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"23170 x 23170 in 140 KB", Declaring(data, 23170, 23170, 140 << 10), false},
        {"8192 x 8192 in 40 KB", Declaring(data, 8192, 8192, 40 << 10), false},
        {"2048 x 2048 flat grey", flattest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (testchild::SanitizerReservesAddressSpace()) {
            const std::string refusal = iotest::Failure(Read, c.bytes);
            EXPECT_EQ(refusal.find("larger than its data can fill") != std::string::npos, !c.opens) << refusal;
            continue;
        }
        const TLoadCost cost = LoadInChild(c.bytes, [] { testchild::CapAddressSpaceGrowth(uint64_t(1) << 30); });
        ASSERT_TRUE(cost.ran);
        if (c.opens) {
            EXPECT_EQ(cost.refusal, "");
            EXPECT_EQ(cost.width, 2048);
            EXPECT_TRUE(cost.Near(TRGB{77, 77, 77}));
            continue;
        }
        EXPECT_NE(cost.refusal.find("larger than its data can fill"), std::string::npos) << cost.refusal;
        EXPECT_LT(cost.cpuSeconds, 1.0);
        EXPECT_LT(cost.peakMB, 300.0);
    }
}

// A picture whose reading takes more memory than the process may use is refused before it is
// decoded, with a message naming memory: under 2 GB of address space (1 GB for a picture), a flat
// 16000 x 16000 picture in 500 KB (a 768 MB canvas and as much again for the bitmap; it had opened
// at 1.5 GB and 20 s), under a second of CPU and 300 MB. A 24-megapixel picture opens under the
// same limit. The limit is absolute, so the loads run in a fresh run of the test program (a death
// test's), whose own address space is small, not in this process, which holds what the tests
// before it left.
TEST(PictorIOHDPhotoDeathTest, APictureLargerThanTheMemoryIsRefusedBeforeItIsDecoded) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testimg::TempDir dir;
    const auto data = FlatData(dir);
    ASSERT_FALSE(data.empty());
    const auto photo = Encode(dir, FlatPnm(dir, 6000, 4000, 37, 150, 210), "-q 0.9 -c 9");
    ASSERT_FALSE(photo.empty());
    const auto huge = Declaring(data, 16000, 16000, 500 << 10);
    const auto twoGigabytes = [] {
        const rlimit cap{2000000000, 2000000000};
        ::setrlimit(RLIMIT_AS, &cap);
    };
    // The findings go to the error stream, which the test shows when the run fails.
    const auto load = [&] {
        const TLoadCost refused = LoadInChild(huge, twoGigabytes);
        const TLoadCost opened = LoadInChild(photo, twoGigabytes);
        std::fprintf(stderr, "16000 x 16000: \"%s\", %.2f s, %.0f MB; 6000 x 4000: \"%s\" %d x %d, %.2f s, %.0f MB\n",
                     refused.refusal.c_str(), refused.cpuSeconds, refused.peakMB, opened.refusal.c_str(), opened.width,
                     opened.height, opened.cpuSeconds, opened.peakMB);
        const bool ok = refused.ran && refused.refusal.rfind("HD Photo: the picture (16000 x 16000) needs ", 0) == 0 &&
                        refused.refusal.find("MB of memory; this computer can give it") != std::string::npos &&
                        refused.cpuSeconds < 1.0 && refused.peakMB < 300.0 && opened.ran && opened.refusal.empty() &&
                        opened.width == 6000 && opened.height == 4000 && opened.Near(TRGB{210, 150, 37});
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(load(), testing::ExitedWithCode(0), "");
}
