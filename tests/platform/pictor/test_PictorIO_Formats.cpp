// The format table as a whole: every write row of the Save dialog saves a file that loads back
// with the right size and pixels; files whose extension lies open by their content; the formats
// that cannot be opened say so, naming the format and the file, and leave the target unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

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
        TPictorIO(photo.get()).SaveToFile(path, f.FileType);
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
