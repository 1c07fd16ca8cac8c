// The format table as a whole: every write row of the Save dialog saves a file that loads back
// with the right size and pixels; files whose extension lies open by their content; the formats
// that cannot be opened say so, naming the format and the file, and leave the target unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

enum class TKeeps { Exact, Grey, Bits, Lossy, Palette };

// What a write row keeps of a colour photo (JPEG 2000 by default is written reversibly; GIF has
// 256 colours for the photo's few hundred).
TKeeps KeepsOf(const TIEFileFormatInfo& f) {
    const std::string s = f.Suffixes;
    if (f.FileType == ioJPEG) return TKeeps::Lossy;
    if (f.FileType == ioGIF) return TKeeps::Palette;
    if (s == "pgm") return TKeeps::Grey;
    if (s == "pbm") return TKeeps::Bits;
    return TKeeps::Exact;
}

} // namespace

TEST(PictorIOFormats, EveryWriteRowSavesAFileThatLoadsBackWithItsPixels) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(23, 17);
    int rows = 0;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.WriteSupport) continue;
        ++rows;
        const std::string path = dir.file(std::string("out") + std::to_string(rows) + "." + f.Suffixes);
        SCOPED_TRACE(std::string(f.FullName) + " " + path);
        TPictorIO(photo.get()).SaveToFile(path, f.FileType);
        TIEBitmap back;
        ASSERT_NO_THROW(TPictorIO(&back).LoadFromFile(path));
        ASSERT_EQ(back.Width(), 23);
        ASSERT_EQ(back.Height(), 17);
        switch (KeepsOf(f)) {
            case TKeeps::Exact: EXPECT_EQ(testimg::CompareBitmaps(*iotest::Converted(back, ie24RGB), *photo), ""); break;
            case TKeeps::Grey:
                EXPECT_EQ(back.PixelFormat(), ie8g);
                EXPECT_EQ(testimg::CompareBitmaps(back, *iotest::Converted(*photo, ie8g)), "");
                break;
            case TKeeps::Bits:
                EXPECT_EQ(back.PixelFormat(), ie1g);
                EXPECT_EQ(testimg::CompareBitmaps(back, *iotest::Converted(*photo, ie1g)), "");
                break;
            case TKeeps::Lossy: EXPECT_GT(iotest::PSNR(*iotest::Converted(back, ie24RGB), *photo), 30.0); break;
            case TKeeps::Palette: EXPECT_GT(iotest::PSNR(*iotest::Converted(back, ie24RGB), *photo), 28.0); break;
        }
        // By the extension alone, the same (the OS/2 row names the Windows bitmap's extension).
        if (f.FileType != ioBMPOS2) {
            const std::string byName = dir.file(std::string("byname") + std::to_string(rows) + "." + f.Suffixes);
            TPictorIO(photo.get()).SaveToFile(byName);
            EXPECT_EQ(iotest::ReadBytes(byName), iotest::ReadBytes(path));
        }
    }
    EXPECT_GE(rows, 15);
}

TEST(PictorIOFormats, AFileWhoseExtensionLiesOpensByItsContent) {
    testimg::TempDir dir;
    auto img = testimg::Noise(9, 5, ie24RGB, 4);
    const std::vector<uint8_t> icon = iotest::IconOfPng(io::WritePNG(*img), 9, 5);
    const std::vector<uint8_t> cursor = iotest::IconOfPng(io::WritePNG(*img), 9, 5, 2);
    auto bw = testimg::Checkerboard(9, 5, 2, ie1g);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const TIEBitmap* expected;
    };
    const Case cases[] = {
        {"targa", io::WriteTGA(*img, true), img.get()},
        {"targa without footer", [&] { auto d = io::WriteTGA(*img, false); d.resize(d.size() - 26); return d; }(), img.get()},
        {"pcx", io::WritePCX(*img), img.get()},
        {"dcx", io::WriteDCX(*img), img.get()},
        {"icon", icon, img.get()},
        {"cursor", cursor, img.get()},
        {"wireless bitmap", io::WriteWBMP(*bw), bw.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ext : {".png", ".tga", ".pcx", ".emf", ""}) {
            const std::string path = dir.file(std::string("lie") + ext);
            iotest::WriteBytes(path, c.bytes);
            TIEBitmap back;
            ASSERT_NO_THROW(TPictorIO(&back).LoadFromFile(path)) << ext;
            EXPECT_EQ(testimg::CompareBitmaps(back, *c.expected), "") << ext;
        }
    }
}

TEST(PictorIOFormats, FormatsThatCannotBeOpenedSaySo) {
    testimg::TempDir dir;
    // A genuine enhanced metafile header record, and arbitrary content for the pack's own files.
    std::vector<uint8_t> emf(88, 0);
    emf[0] = 1;
    emf[4] = 88;
    std::memcpy(emf.data() + 40, " EMF", 4);
    struct Case {
        const char* ext;
        const char* format;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"emf", "Enhanced Windows Metafile", emf},
        {"iev", "Vectorial objects", iotest::Bytes("objects")},
        {"lyr", "Layers", iotest::Bytes("layers")},
        {"all", "Layers and objects", iotest::Bytes("layers and objects")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string path = dir.file(std::string("x.") + c.ext);
        iotest::WriteBytes(path, c.bytes);
        EXPECT_EQ(iotest::LoadRefusal(path), std::string("the format ") + c.format + " cannot be opened");
        // The table still lists it for the Open dialog.
        EXPECT_NE(IEExtToFileFormat(path), ioUnknown);
    }
    EXPECT_EQ(IEFindFormatFromContent(emf.data(), emf.size()), ioEMF);
    // A view keeps its layers too.
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::Gradient(5, 5));
    const std::string path = dir.file("v.emf");
    iotest::WriteBytes(path, emf);
    EXPECT_THROW(view.IO().LoadFromFile(path), EIEException);
    EXPECT_EQ(view.Layers(0)->Width(), 5);
}

TEST(PictorIOFormats, PortableMapsAreWrittenAsTheKindTheirNameSays) {
    testimg::TempDir dir;
    auto photo = testimg::PhotoLike(6, 4);
    auto deep = testimg::Gradient(6, 4, ie48RGB);
    auto deepGrey = testimg::Gradient(6, 4, ie16g);
    struct Case {
        const TIEBitmap* image;
        const char* ext;
        const char* magic;
    };
    const Case cases[] = {
        {photo.get(), "ppm", "P6\n6 4\n255\n"}, {photo.get(), "pgm", "P5\n6 4\n255\n"}, {photo.get(), "pbm", "P4\n6 4\n"},
        {photo.get(), "pxm", "P6\n6 4\n255\n"}, {deep.get(), "ppm", "P6\n6 4\n65535\n"},
        {deep.get(), "pgm", "P5\n6 4\n255\n"}, {deepGrey.get(), "ppm", "P6\n6 4\n65535\n"},
        {deepGrey.get(), "pgm", "P5\n6 4\n65535\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("m.") + c.ext);
        TPictorIO(const_cast<TIEBitmap*>(c.image)).SaveToFile(path);
        const auto bytes = iotest::ReadBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::strlen(c.magic))), c.magic) << c.ext;
    }
    // Streams know no name: the image picks the kind.
    TIEBitmap grey(3, 2, ie8g);
    rtl::TMemoryStream ms;
    TPictorIO(&grey).SaveToStream(ms, ioPXM);
    EXPECT_EQ(ms.Memory()[1], '5');
}

// A 24-megapixel photo in every format the pack writes opens in a process whose address space is
// limited to 2 GB: the readers' memory estimates must not refuse a picture the process can hold.
TEST(PictorIOFormats, A24MegapixelPhotoOfEveryWrittenFormatOpensUnderA2GBAddressSpace) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    testimg::TempDir dir;
    constexpr int W = 6000, H = 4000;
    auto photo = testimg::Gradient(W, H); // smooth, so that every writer is quick; the size is what counts
    int rows = 0;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.WriteSupport) continue;
        const std::string path = dir.file(std::string("big") + std::to_string(++rows) + "." + f.Suffixes);
        SCOPED_TRACE(std::string(f.FullName) + " " + path);
        // Written in a child of its own: the writers' threads leave their malloc arenas reserved in
        // the process that ran them, and the readers' children below are copies of this one.
        ASSERT_EQ(testchild::Run(
                      [&] {
                          TPictorIO(photo.get()).SaveToFile(path, f.FileType);
                          return 0;
                      },
                      [] {}),
                  0);
        const int code = testchild::Run(
            [&] {
                TIEBitmap back;
                try {
                    TPictorIO(&back).LoadFromFile(path);
                } catch (const EIEException& e) {
                    std::fprintf(stderr, "%s\n", e.Message().c_str());
                    return 2;
                }
                return back.Width() == W && back.Height() == H ? 0 : 3;
            },
            [] {
                const rlimit cap{rlim_t{2} << 30, rlim_t{2} << 30};
                ::setrlimit(RLIMIT_AS, &cap);
            });
        EXPECT_EQ(code, 0);
    }
    EXPECT_GE(rows, 15);
}

namespace {

// A file of `size` bytes that starts with `head` and is zeros after it, mapped read-only: the zeros
// are a hole in the file, so a picture as large as its pixels costs no memory to hold as a fixture.
class TMappedZeros {
public:
    TMappedZeros(const std::string& path, const std::vector<uint8_t>& head, uint64_t size) : fSize(size) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        EXPECT_NE(p, MAP_FAILED);
        fData = p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
    }
    ~TMappedZeros() {
        if (fData) ::munmap(const_cast<uint8_t*>(fData), fSize);
    }
    const uint8_t* data() const { return fData; }
    size_t size() const { return fSize; }

private:
    const uint8_t* fData = nullptr;
    uint64_t fSize;
};

void PutLE(std::vector<uint8_t>& d, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 16384 x 16384 32-bit run-length TGA with alpha: 10 MB of runs of 128 pixels, 1 GB as colour
// and alpha.
std::vector<uint8_t> HugeRunLengthTga() {
    std::vector<uint8_t> d = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE(d, 16384, 2);
    PutLE(d, 16384, 2);
    d.insert(d.end(), {32, 8});
    for (int i = 0; i < 16384 * 16384 / 128; ++i) d.insert(d.end(), {0xFF, 10, 20, 30, 0x80});
    return d;
}

// 40000 x 27000 PCX of 1 bit in two planes (indices 0..3): 8.6 MB of runs of 63 bytes, 1 GB of
// indices.
std::vector<uint8_t> HugeRunLengthPcx() {
    std::vector<uint8_t> d = {0x0A, 5, 1, 1, 0, 0, 0, 0};
    PutLE(d, 39999, 2);
    PutLE(d, 26999, 2);
    d.resize(65, 0);
    d.push_back(2);         // planes
    PutLE(d, 5000, 2);      // bytes a line of a plane
    d.resize(128, 0);
    const uint64_t bytes = uint64_t(5000) * 2 * 27000;
    for (uint64_t done = 0; done < bytes; done += 63) d.insert(d.end(), {0xFF, 0x00});
    return d;
}

std::vector<uint8_t> InDcx(const std::vector<uint8_t>& pcx) {
    std::vector<uint8_t> d;
    PutLE(d, 0x3ADE68B1, 4);
    PutLE(d, 12, 4);
    PutLE(d, 0, 4);
    d.insert(d.end(), pcx.begin(), pcx.end());
    return d;
}

// 16,777,216 x 64 run-length BMP with a 24-byte OS/2 2.x header: 64 ends of line, 1 GB of indices.
std::vector<uint8_t> HugeOs2RunLengthBmp() {
    std::vector<uint8_t> d = {'B', 'M'};
    PutLE(d, 0, 4);
    PutLE(d, 0, 4);
    PutLE(d, 14 + 24 + 4 * 4, 4);
    PutLE(d, 24, 4);
    PutLE(d, 16777216, 4);
    PutLE(d, 64, 4);
    PutLE(d, 1, 2);
    PutLE(d, 8, 2);
    PutLE(d, 1, 4); // RLE8
    PutLE(d, 0, 4);
    for (int i = 0; i < 4; ++i) d.insert(d.end(), {static_cast<uint8_t>(40 * i), 90, 200, 0});
    for (int i = 0; i < 64; ++i) d.insert(d.end(), {0, 0});
    d.insert(d.end(), {0, 1});
    return d;
}

// The head of a 1-bit black and white icon of side x side with its mask (the pixels follow as zeros).
std::vector<uint8_t> OneBitIconHead(uint32_t side, uint32_t* imageBytes) {
    const uint32_t rowBytes = (side + 31) / 32 * 4;
    *imageBytes = 40 + 8 + 2 * rowBytes * side;
    std::vector<uint8_t> d = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    PutLE(d, *imageBytes, 4);
    PutLE(d, 22, 4);
    PutLE(d, 40, 4);
    PutLE(d, side, 4);
    PutLE(d, 2 * side, 4);
    PutLE(d, 1, 2);
    PutLE(d, 1, 2);
    d.resize(22 + 40, 0);
    d.insert(d.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    return d;
}

} // namespace

// The small readers refuse a picture larger than the process may hold before allocating it, naming
// the memory it needs, under 2 GB of address space, in seconds and 300 MB: run-length files a
// hundred times smaller than their pictures, and pictures as large as their files (mapped here
// from a file of zeros, so the fixture itself costs nothing). A black and white icon is read as
// bits, then takes an alpha plane and colour for its mask.
TEST(PictorIOFormats, SmallReadersRefuseAPictureLargerThanTheProcessMayHold) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    testimg::TempDir dir;
    constexpr uint64_t addressSpace = 2000000000;
    // Each refusal takes a small part of a second; the icon's reads its 32 MB of bits first, which
    // on a machine short of memory may cost the child the kernel's reclaiming as well.
    constexpr unsigned cpuSeconds = 3;
    using TReader = std::unique_ptr<TIEBitmap> (*)(const uint8_t*, size_t);
    struct Case {
        const char* name;
        TReader read;
        std::function<std::vector<uint8_t>()> inMemory; // or the head of a file of zeros:
        std::vector<uint8_t> head;
        uint64_t size;
    };
    const std::string pnmHead = "P5\n36000 30000\n255\n";
    uint32_t iconBytes = 0;
    const std::vector<uint8_t> iconHead = OneBitIconHead(16384, &iconBytes);
    const Case cases[] = {
        {"TGA, run-length with alpha", io::ReadTGA, HugeRunLengthTga, {}, 0},
        {"PCX, run-length planes", io::ReadPCX, HugeRunLengthPcx, {}, 0},
        {"DCX, run-length planes", io::ReadDCX, [] { return InDcx(HugeRunLengthPcx()); }, {}, 0},
        {"OS/2 bitmap, run-length", io::ReadBMP, HugeOs2RunLengthBmp, {}, 0},
        {"PNM, grey", io::ReadPNM, nullptr, std::vector<uint8_t>(pnmHead.begin(), pnmHead.end()),
         pnmHead.size() + uint64_t(36000) * 30000},
        {"ICO, 1-bit with its mask", io::ReadICO, nullptr, iconHead, 22 + uint64_t(iconBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long growthKiB = 0;
        iotest::TCappedRead outcome;
        if (c.inMemory) {
            const std::vector<uint8_t> bytes = c.inMemory();
            outcome = iotest::ReadUnderAddressSpace([&](const std::vector<uint8_t>& b) { return c.read(b.data(), b.size()); },
                                                    bytes, addressSpace, cpuSeconds, &growthKiB);
        } else {
            const TMappedZeros file(dir.file("zeros"), c.head, c.size);
            ASSERT_TRUE(file.data());
            outcome = iotest::ReadUnderAddressSpace([&](const std::vector<uint8_t>&) { return c.read(file.data(), file.size()); },
                                                    {}, addressSpace, cpuSeconds, &growthKiB);
        }
        EXPECT_EQ(outcome, iotest::TCappedRead::RefusedForMemory) << iotest::CappedReadName(outcome);
        EXPECT_LT(growthKiB, 300 * 1024);
    }
}
