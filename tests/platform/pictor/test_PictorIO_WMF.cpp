// Windows Metafiles written record by record: the picture drawn at 96 dpi on white in the frame
// the metafile names, whatever mapping it draws through; damaged and hostile files refused with
// their reason, the target unchanged, and nothing of the library's printed.
#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/WmfFixtures.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using wmffixture::TWmfWriter;
using wmffixture::Picture;

// Through the decoding helper, as TPictorIO reads metafiles: its limits stop a drawing that takes
// too long.
std::unique_ptr<TIEBitmap> ReadWithin(const std::vector<uint8_t>& b, int64_t allowance) {
    return io::detail::DecodeInHelper({"wmf", "Windows Metafile", "pictor_decoder", allowance}, b.data(), b.size());
}
std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& b) { return ReadWithin(b, -1); }

TRGB Px(const TIEBitmap& b, int x, int y) { return b.Row<TRGB>(y)[x]; }

const TRGB White{255, 255, 255}, Red{0, 0, 255}, Blue{255, 0, 0}, Green{0, 160, 0};

} // namespace

TEST(PictorIOWMF, ShapesAreDrawnAtTheirPlacesInTheMetafilesFrame) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        // Drawing units are the placeable header's units (96 an inch: one a pixel).
        {"header units", Picture(1).Bytes(0, 0, 200, 100, 96)},
        {"window in header units", [] {
             TWmfWriter w;
             return w.Window(0, 0, 200, 100).Append(Picture(1)).Bytes(0, 0, 200, 100, 96);
         }()},
        // Twips, as most programs write them, with a window of its own origin.
        {"twips, moved window", [] {
             TWmfWriter w;
             return w.Window(-1500, 3000, 3000, 1500).Append(Picture(15, -1500, 3000)).Bytes(0, 0, 3000, 1500, 1440);
         }()},
        {"header box away from the origin", Picture(1, 300, -50).Bytes(300, -50, 500, 50, 96)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IEFindFormatFromContent(c.bytes.data(), c.bytes.size()), ioWMF);
        std::unique_ptr<TIEBitmap> b;
        ASSERT_NO_THROW(b = Read(c.bytes));
        ASSERT_EQ(b->Width(), 200);
        ASSERT_EQ(b->Height(), 100);
        EXPECT_EQ(b->PixelFormat(), ie24RGB);
        EXPECT_FALSE(b->HasAlphaChannel());
        for (auto [x, y] : {std::pair{45, 25}, {95, 55}, {70, 40}}) EXPECT_EQ(Px(*b, x, y), Red) << x << "," << y;
        for (auto [x, y] : {std::pair{150, 20}, {150, 60}, {130, 15}}) EXPECT_EQ(Px(*b, x, y), Blue) << x << "," << y;
        for (auto [x, y] : {std::pair{25, 85}, {100, 85}, {175, 85}}) EXPECT_EQ(Px(*b, x, y), Green) << x << "," << y;
        // White where nothing is drawn: the margins, between the shapes, beside the line.
        for (auto [x, y] : {std::pair{0, 0}, {35, 25}, {105, 40}, {125, 60}, {100, 80}, {100, 90}, {199, 99}, {10, 85}})
            EXPECT_EQ(Px(*b, x, y), White) << x << "," << y;
    }
}

TEST(PictorIOWMF, OpensByNameAndByContent) {
    testimg::TempDir dir;
    const auto bytes = Picture(1).Bytes(0, 0, 200, 100, 96);
    for (const char* name : {"a.wmf", "b.WMF", "c.png", "d"}) {
        const std::string path = dir.file(name);
        iotest::WriteBytes(path, bytes);
        TIEBitmap b;
        ASSERT_NO_THROW(TPictorIO(&b).LoadFromFile(path)) << name;
        EXPECT_EQ(b.Width(), 200) << name;
        EXPECT_EQ(Px(b, 70, 40), Red) << name;
    }
    EXPECT_EQ(IEExtToFileFormat("x.wmf"), ioWMF);
    // A metafile without the placeable header: the plain header is recognised too, and the picture
    // (the library's own size for it) shows its shapes on white.
    TWmfWriter w;
    const auto p = w.Window(0, 0, 200, 100).Append(Picture(1)).Bytes(0, 0, 0, 0, 0);
    EXPECT_EQ(IEFindFormatFromContent(p.data(), p.size()), ioWMF);
    std::unique_ptr<TIEBitmap> b;
    ASSERT_NO_THROW(b = Read(p));
    const int W = b->Width(), H = b->Height();
    EXPECT_EQ(Px(*b, W * 70 / 200, H * 40 / 100), Red);
    EXPECT_EQ(Px(*b, W * 150 / 200, H * 20 / 100), Blue);
    EXPECT_EQ(Px(*b, W * 105 / 200, H * 40 / 100), White);
}

TEST(PictorIOWMF, DamagedAndHostileFilesAreRefusedWithTheirReason) {
    testimg::TempDir dir;
    const auto good = Picture(1).Bytes(0, 0, 200, 100, 96);
    // The picture, then one record of raw words (its size's two words, function, parameters).
    const auto withRecord = [](std::initializer_list<int> words) {
        TWmfWriter w = Picture(1);
        for (int v : words) w.U16(w.records, v);
        return w.Bytes(0, 0, 200, 100, 96);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut inside a record", {good.begin(), good.begin() + 60}, "truncated Windows Metafile data"},
        {"cut inside the header", {good.begin(), good.begin() + 30}, "truncated Windows Metafile data"},
        {"no end record", Picture(1).Bytes(0, 0, 200, 100, 96, false), "truncated Windows Metafile data"},
        {"a record shorter than its own fields", withRecord({2, 0, 0x041B}), "invalid Windows Metafile record"},
        {"a record longer than the file", withRecord({4000, 0, 0x041B, 1, 2, 3, 4}), "truncated Windows Metafile data"},
        {"a record of a billion words", withRecord({0, 0x4000, 0x0324, 1}), "truncated Windows Metafile data"},
        {"garbage after the header", [&] {
             std::vector<uint8_t> b(good.begin(), good.begin() + 40);
             for (int i = 0; i < 200; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 11));
             return b;
         }(),
         "Windows Metafile"},
        {"a placeable box of 32767 inches", Picture(1).Bytes(0, 0, 32767, 32767, 1), "beyond the limit"},
        {"a placeable box of 200 x 200 inches", Picture(1).Bytes(0, 0, 19200, 19200, 96), "beyond the limit"},
        // 0x10000 is stored as 0 units an inch.
        {"no units an inch", Picture(1).Bytes(0, 0, 200, 100, 0x10000), "invalid Windows Metafile header"},
        {"an empty box", Picture(1).Bytes(10, 10, 10, 100, 96), "invalid Windows Metafile header"},
        // Records whose form is sound but which the library refuses.
        {"selecting an object never made", withRecord({4, 0, 0x012D, 99}), "invalid metafile records"},
        {"a polygon of more points than its record holds", withRecord({5, 0, 0x0324, 50, 1}), "invalid metafile records"},
        {"restoring a state never saved", withRecord({4, 0, 0x0127, -5}), "invalid metafile records"},
        {"not a metafile after the key", [&] {
             std::vector<uint8_t> b(good.begin(), good.begin() + 22);
             for (int i = 0; i < 40; ++i) b.push_back('x');
             return b;
         }(),
         "not a Windows Metafile"},
    };
    // Nothing of the library's reaches the terminal.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.wmf");
        iotest::WriteBytes(path, c.bytes);
        const std::string reason = iotest::LoadRefusal(path);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find("target changed"), std::string::npos) << reason;
        EXPECT_EQ(reason.find("without the file name"), std::string::npos) << reason;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A view keeps its layers.
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::Gradient(5, 5));
    view.LayersAdd(testimg::Gradient(3, 3));
    const std::string path = dir.file("v.wmf");
    iotest::WriteBytes(path, {good.begin(), good.begin() + 60});
    EXPECT_THROW(view.IO().LoadFromFile(path), EIEException);
    EXPECT_EQ(view.LayersCount(), 2);
    EXPECT_EQ(view.Layers(0)->Width(), 5);
}

TEST(PictorIOWMF, APictureThatTakesTooLongToDrawIsRefused) {
    // 16 MP, the largest raster allowed, filled 20000 times over from a file of 280 KB.
    TWmfWriter w;
    w.Brush(10, 20, 30);
    for (int i = 0; i < 20000; ++i) w.Rectangle(0, 0, 4096, 4096);
    const auto bytes = w.Bytes(0, 0, 4096, 4096, 96);
    EXPECT_EQ(iotest::Failure(Read, bytes), "Windows Metafile: decoding this file takes too long");
    // A picture with a few rectangles draws. A quarter of the raster, so that it stays far inside
    // the limit in an instrumented build too (a sanitizer makes the drawing several times slower).
    TWmfWriter few;
    few.Brush(10, 20, 30);
    for (int i = 0; i < 3; ++i) few.Rectangle(0, 0, 2048, 1024);
    const auto fine = few.Bytes(0, 0, 4096, 1024, 96);
    std::unique_ptr<TIEBitmap> b;
    ASSERT_NO_THROW(b = Read(fine));
    EXPECT_EQ(Px(*b, 100, 100), (TRGB{30, 20, 10}));
    EXPECT_EQ(Px(*b, 3000, 100), White);
}

TEST(PictorIOWMF, AHeaderThatClaimsAHugeRecordCostsNothing) {
    // The metafile header's largest record of 0x60006400 words (3 GB) in a file of a few hundred
    // bytes (found by fuzzing): the library sized its record buffer by it. The picture opens, in a
    // process whose address space may grow by 256 MB only.
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    auto bytes = Picture(1).Bytes(0, 0, 200, 100, 96);
    const uint8_t claim[] = {0x00, 0x64, 0x00, 0x60};
    std::copy(std::begin(claim), std::end(claim), bytes.begin() + 22 + 12);
    const int code = testchild::RunWithMemoryCap(
        [&] {
            const auto b = Read(bytes);
            return b->Width() == 200 && Px(*b, 70, 40) == Red && Px(*b, 5, 5) == White ? 0 : 1;
        },
        uint64_t(256) << 20);
    EXPECT_EQ(code, 0);
}

// What drawing a metafile takes is checked against the memory allowance when the helper asks room
// for the picture, before the library allocates its raster and draws: the canvas (3 bytes a pixel),
// the library's raster (4) and the bitmap built from the canvas (3). A picture of 16 MP, the
// largest allowed, refused under an allowance of 150 MB at once although drawing it would take
// longer than the drawing may; the same size opens under 170 MB.
TEST(PictorIOWMF, APictureLargerThanTheMemoryAllowanceIsRefusedBeforeItIsDrawn) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    constexpr int64_t MiB = int64_t(1) << 20;
    TWmfWriter slow;
    slow.Brush(10, 20, 30);
    for (int i = 0; i < 20000; ++i) slow.Rectangle(0, 0, 4096, 4096);
    const auto slowBytes = slow.Bytes(0, 0, 4096, 4096, 96);
    TWmfWriter few;
    few.Brush(10, 20, 30);
    for (int i = 0; i < 3; ++i) few.Rectangle(0, 0, 2048, 1024);
    const auto fewBytes = few.Bytes(0, 0, 4096, 4096, 96);
    const auto read = [](const std::vector<uint8_t>& bytes, int64_t allowance) {
        return iotest::Failure([&](const std::vector<uint8_t>& b) { return ReadWithin(b, allowance); }, bytes);
    };
    EXPECT_EQ(read(slowBytes, 150 * MiB),
              "Windows Metafile: the picture (4096 x 4096) needs 161 MB of memory; this computer can give it 150 MB");
    EXPECT_EQ(read(fewBytes, 150 * MiB),
              "Windows Metafile: the picture (4096 x 4096) needs 161 MB of memory; this computer can give it 150 MB");
    std::unique_ptr<TIEBitmap> b;
    ASSERT_NO_THROW(b = ReadWithin(fewBytes, 170 * MiB));
    EXPECT_EQ(Px(*b, 100, 100), (TRGB{30, 20, 10}));
    EXPECT_EQ(Px(*b, 3000, 3000), White);
}

// The largest picture a metafile may ask for opens in a process of 2 GB of address space (a fresh
// run of the test program, a death test's: this process may hold more than that already).
TEST(PictorIOWMFDeathTest, TheLargestPictureOpensUnderTwoGigabytesOfAddressSpace) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TWmfWriter few;
    few.Brush(10, 20, 30);
    few.Rectangle(0, 0, 2048, 1024);
    const auto bytes = few.Bytes(0, 0, 4096, 4096, 96);
    const auto load = [&] {
        const rlimit cap{2000000000, 2000000000};
        ::setrlimit(RLIMIT_AS, &cap);
        const std::string refusal = iotest::Failure(
            [](const std::vector<uint8_t>& b) {
                auto p = Read(b);
                if (p->Width() != 4096 || p->Height() != 4096 || Px(*p, 100, 100) != (TRGB{30, 20, 10}) ||
                    Px(*p, 4095, 4095) != White)
                    throw EIEException("wrong picture");
                return p;
            },
            bytes);
        std::fprintf(stderr, "refusal: \"%s\"\n", refusal.c_str());
        std::fflush(stderr);
        std::_Exit(refusal.empty() ? 0 : 1);
    };
    EXPECT_EXIT(load(), testing::ExitedWithCode(0), "");
}
