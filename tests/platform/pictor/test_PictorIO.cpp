// TPictorIO as an object: format detection, reader choice, view and bitmap targets, streams, safe
// saving, and damaged files that must raise and leave the target untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <zlib.h>

#include "platform/pictor/IEMappedFile.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/pictor/JpegTestSupport.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;
using iotest::Copy;
using testimg::CompareBitmaps;

namespace {

std::vector<std::string> ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A view with two layers, the second current and holding a selection.
struct TViewFixture {
    TPictorView view;
    std::unique_ptr<TIEBitmap> before;
    TViewFixture() {
        view.Layers(0)->SetBitmap(testimg::Gradient(20, 10));
        view.LayersAdd(testimg::Checkerboard(12, 8, 3));
        view.Layers(1)->Name = "top";
        view.SelectRect(2, 2, 5, 4);
        before = Copy(*view.IEBitmap());
    }
    void ExpectUnchanged() {
        EXPECT_EQ(view.LayersCount(), 2);
        EXPECT_EQ(view.LayersCurrent(), 1);
        EXPECT_EQ(view.Layers(1)->Name, "top");
        ASSERT_NE(view.IEBitmap(), nullptr);
        EXPECT_EQ(CompareBitmaps(*view.IEBitmap(), *before), "");
        EXPECT_TRUE(view.Selected());
        const TIEMask* m = view.SelectionMask();
        EXPECT_EQ(m->fX1, 2);
        EXPECT_EQ(m->fY1, 2);
        EXPECT_EQ(m->fX2, 5);
        EXPECT_EQ(m->fY2, 4);
    }
};

} // namespace

// The memory check refuses a picture only past the allowance, with a message naming both figures.
TEST(PictorIOMemory, APictureBeyondTheAllowanceIsRefusedNamingTheMemory) {
    using pictor::io::detail::CheckImageMemory;
    constexpr int64_t MB = int64_t{1} << 20;
    const auto refusal = [](uint64_t bytes, int64_t allowance) {
        try {
            CheckImageMemory(32768, 32768, bytes, "PNG", allowance);
        } catch (const pictor::EIEException& e) {
            return e.Message();
        }
        return std::string();
    };
    EXPECT_EQ(refusal(1024 * MB, 1024 * MB), "");
    EXPECT_EQ(refusal(1024 * MB + 1, 1024 * MB),
              "PNG: the picture (32768 x 32768) needs 1025 MB of memory; this computer can give it 1024 MB");
    EXPECT_EQ(refusal(2048 * MB, 1000 * MB + MB / 2),
              "PNG: the picture (32768 x 32768) needs 2048 MB of memory; this computer can give it 1000 MB");
    EXPECT_NE(refusal(1, 0), "");
    EXPECT_NE(refusal(1, -5), "");
}

TEST(PictorIOMemory, BitmapBytesCountRowsAsTheBitmapLaysThemOut) {
    using pictor::io::detail::BitmapBytes;
    for (const auto f : {pictor::ie1g, pictor::ie8g, pictor::ie8p, pictor::ie16g, pictor::ie24RGB, pictor::ie32f,
                         pictor::ie48RGB, pictor::ieCMYK})
        for (const int w : {1, 3, 31, 33, 1001}) {
            const TIEBitmap b(w, 7, f);
            EXPECT_EQ(BitmapBytes(w, 7, f), uint64_t(b.RowLen()) * 7u) << int(f) << " " << w;
        }
    EXPECT_EQ(BitmapBytes(int64_t{1} << 24, 1 << 24, pictor::ie48RGB), (uint64_t{6} << 48));
    EXPECT_EQ(BitmapBytes(0, 5, pictor::ie24RGB), 0u);
}

namespace {

void PutBE32(std::vector<uint8_t>& d, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
}

// A PNG chunk with its CRC.
void PutChunk(std::vector<uint8_t>& d, const char* type, const std::vector<uint8_t>& body) {
    PutBE32(d, static_cast<uint32_t>(body.size()));
    const size_t start = d.size();
    d.insert(d.end(), type, type + 4);
    d.insert(d.end(), body.begin(), body.end());
    PutBE32(d, static_cast<uint32_t>(crc32(0, d.data() + start, static_cast<uInt>(d.size() - start))));
}

} // namespace

// A file is looked at where it lies, not read whole first: a 512 MB PNG whose header declares a
// picture beyond the allowance is refused for its memory without its data being read (it was
// read into memory whole before the header was looked at, the file's size in resident memory).
TEST(PictorIOMemory, AFileRefusedByItsHeaderIsNotReadWhole) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves the address space";
    testimg::TempDir dir;
    const std::string path = dir.file("huge.png");
    constexpr uint64_t size = uint64_t{512} << 20;
    {
        // Signature, a 40000 x 40000 RGB header, one IDAT chunk over the rest of the file (a hole,
        // so the fixture costs nothing), IEND.
        std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> ihdr;
        PutBE32(ihdr, 40000);
        PutBE32(ihdr, 40000);
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        PutChunk(head, "IHDR", ihdr);
        PutBE32(head, static_cast<uint32_t>(size - head.size() - 8 - 4 - 12));
        head.insert(head.end(), {'I', 'D', 'A', 'T'});
        std::vector<uint8_t> tail = {0, 0, 0, 0};
        PutChunk(tail, "IEND", {});
        iotest::WriteBytes(path, head);
        std::filesystem::resize_file(path, size - tail.size());
        std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(tail.data()),
                                                                    static_cast<std::streamsize>(tail.size()));
        ASSERT_EQ(std::filesystem::file_size(path), size);
    }
    long growthKiB = -1;
    const int code = testchild::RunMeasuringGrowth(
        [&] {
            TIEBitmap target;
            try {
                TPictorIO(&target).LoadFromFile(path);
            } catch (const EIEException& e) {
                return e.Message().find("PNG: the picture (40000 x 40000) needs ") != std::string::npos ? 0 : 2;
            }
            return 1;
        },
        [] { testchild::CapAddressSpaceGrowth(uint64_t{3} << 30); }, &growthKiB);
    EXPECT_EQ(code, 0);
    EXPECT_LT(growthKiB, 32 * 1024);
}

TEST(PictorIOFileType, ByExtensionIgnoringCase) {
    const std::pair<const char*, TIOFileType> cases[] = {
        {"a.jpg", ioJPEG}, {"b.JPEG", ioJPEG}, {"c.png", ioPNG}, {"d.Tif", ioTIFF}, {"e.tiff", ioTIFF},
        {"f.bmp", ioBMP},  {"g.pgm", ioPXM},   {"h.PPM", ioPXM}, {"i.pbm", ioPXM},  {"j.pxm", ioPXM},
        {"k.psd", ioPSD},  {"l.gif", ioGIF}, {"m.xyz", ioUnknown}, {"noext", ioUnknown}, {"dir.png/file", ioUnknown},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(IEExtToFileFormat(name), type) << name;
}

TEST(PictorIOFileType, ByContent) {
    const std::pair<std::string, TIOFileType> cases[] = {
        {std::string("\xFF\xD8\xFF\xE0", 4), ioJPEG},
        {std::string("\x89PNG\r\n\x1A\n", 8), ioPNG},
        {std::string("II*\0\x08\0\0\0", 8), ioTIFF},
        {std::string("MM\0*\0\0\0\x08", 8), ioTIFF},
        {std::string("8BPS\0\x01", 6), ioPSD},
        {"BM" + std::string(30, '\0'), ioBMP},
        {"P6\n1 1\n255\n", ioPXM},
        {"P1#c\n1 1 0", ioPXM},
        {"P7\n", ioUnknown},
        {"GIF89a", ioGIF},
        {"GIF90a", ioUnknown},
        {"", ioUnknown},
    };
    for (const auto& [bytes, type] : cases)
        EXPECT_EQ(IEFindFormatFromContent(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type)
            << bytes;
}

TEST(PictorIOView, FlatLoadReplacesOnlyTheCurrentLayer) {
    testimg::TempDir dir;
    auto image = testimg::Noise(9, 7);
    const std::string file = dir.file("n.png");
    {
        TIEBitmap copy;
        copy.Assign(*image);
        TPictorIO(&copy).SaveToFile(file);
    }
    TViewFixture f;
    f.view.Layers(1)->PosX = 4;
    const int updates = f.view.UpdateCount(), changes = f.view.ImageChangeCount();
    f.view.IO().LoadFromFile(file);
    EXPECT_EQ(f.view.LayersCount(), 2);
    EXPECT_EQ(f.view.LayersCurrent(), 1);
    EXPECT_EQ(f.view.Layers(1)->Name, "top");
    EXPECT_EQ(f.view.Layers(1)->PosX, 4);
    EXPECT_EQ(CompareBitmaps(*f.view.IEBitmap(), *image), "");
    EXPECT_EQ(f.view.Layers(0)->Width(), 20); // the other layer is kept
    EXPECT_FALSE(f.view.Selected());
    EXPECT_TRUE(f.view.SelectionMask()->IsEmpty());
    EXPECT_GT(f.view.UpdateCount(), updates);
    EXPECT_EQ(f.view.ImageChangeCount(), changes + 1);
}

TEST(PictorIOView, SavingAFlatFormatWritesTheCurrentLayer) {
    testimg::TempDir dir;
    TViewFixture f;
    f.view.IO().SaveToFile(dir.file("cur.bmp"));
    TIEBitmap back;
    TPictorIO(&back).LoadFromFile(dir.file("cur.bmp"));
    EXPECT_EQ(CompareBitmaps(back, *f.before), "");
}

TEST(PictorIOView, LoadingAFormatOnlyTheFullPackShowsEndsTheLegacyMode) {
    testimg::TempDir dir;
    auto deep = testimg::Gradient(5, 5, ie16g);
    TPictorIO(deep.get()).SaveToFile(dir.file("g16.png"));
    TPictorView view;
    ASSERT_TRUE(view.LegacyBitmap);
    view.IO().LoadFromFile(dir.file("g16.png"));
    EXPECT_EQ(view.IEBitmap()->PixelFormat(), ie16g);
    EXPECT_FALSE(view.LegacyBitmap);
}

TEST(PictorIOReaders, ExtensionFirstThenContent) {
    testimg::TempDir dir;
    auto image = testimg::Noise(6, 5);
    const std::vector<uint8_t> png = io::WritePNG(*image);
    const std::string misnamed = dir.file("really-png.jpg");
    iotest::WriteBytes(misnamed, png);

    TIEBitmap a;
    TPictorIO(&a).LoadFromFile(misnamed); // JPEG reader fails, the content is PNG
    EXPECT_EQ(CompareBitmaps(a, *image), "");

    TIEBitmap b;
    EXPECT_THROW(TPictorIO(&b).LoadFromFile(misnamed, false), EIEException);
    EXPECT_THROW(TPictorIO(&b).LoadFromFileJpeg(misnamed), EIEException);
    TPictorIO(&b).LoadFromFileAuto(misnamed);
    EXPECT_EQ(CompareBitmaps(b, *image), "");

    // An unknown extension goes by content; without content detection it is refused.
    const std::string noExt = dir.file("picture.data");
    iotest::WriteBytes(noExt, png);
    TIEBitmap c;
    TPictorIO(&c).LoadFromFile(noExt);
    EXPECT_EQ(CompareBitmaps(c, *image), "");
    EXPECT_THROW(TPictorIO(&c).LoadFromFile(noExt, false), EIEException);
}

TEST(PictorIOReaders, ErrorNamesTheFileAndTheReason) {
    testimg::TempDir dir;
    const std::string file = dir.file("bad.png");
    iotest::WriteBytes(file, iotest::Bytes("\x89PNG\r\n\x1A\nnonsense"));
    TIEBitmap b;
    try {
        TPictorIO(&b).LoadFromFile(file);
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        const std::string msg = e.Message();
        EXPECT_EQ(msg.rfind("Cannot load \"" + file + "\": ", 0), 0u) << msg;
        EXPECT_NE(msg.find("truncated PNG data"), std::string::npos) << msg;
    }
}

// Every failure of a codec comes back as a reason; an empty reason means success to the callers,
// so a failure that carries no message must still give one.
TEST(PictorIOReaders, EveryCodecFailureComesBackAsAReason) {
    struct Case {
        const char* what;
        std::function<int()> codec;
        std::string reason;
    };
    const Case cases[] = {
        {"success", [] { return 7; }, ""},
        {"our exception", []() -> int { throw EIEException("bad header"); }, "bad header"},
        {"our exception, empty", []() -> int { throw rtl::Exception(""); }, "failed without giving a reason"},
        {"the runtime's, empty", []() -> int { throw std::runtime_error(""); }, "failed without giving a reason"},
        {"the runtime's", []() -> int { throw std::length_error("too long"); }, "too long"},
        {"memory", []() -> int { throw std::bad_alloc(); }, "not enough memory"},
    };
    for (const Case& c : cases) {
        std::string reason;
        const int got = io::detail::WithReason(c.codec, reason);
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(got, c.reason.empty() ? 7 : 0) << c.what;
    }
}

TEST(PictorIOStreams, RoundTripThroughAMemoryStream) {
    auto image = testimg::Noise(7, 6, ie24RGB, 3);
    TIEBitmap src;
    src.Assign(*image);
    const TIOFileType types[] = {ioPNG, ioTIFF, ioBMP, ioPXM, ioPSD};
    for (TIOFileType t : types) {
        rtl::TMemoryStream ms;
        TPictorIO(&src).SaveToStream(ms, t);
        ms.SetPosition(0);
        TIEBitmap back;
        TPictorIO(&back).LoadFromStream(ms); // by content
        EXPECT_EQ(CompareBitmaps(back, *image), "") << t;
    }
    rtl::TMemoryStream empty;
    TIEBitmap back;
    EXPECT_THROW(TPictorIO(&back).LoadFromStream(empty), EIEException);
    EXPECT_THROW(TPictorIO(&src).SaveToStream(empty, ioUnknown), EIEException);
}

TEST(PictorIOStreams, LoadStartsAtTheStreamPosition) {
    auto image = testimg::Noise(4, 3);
    TIEBitmap src;
    src.Assign(*image);
    rtl::TMemoryStream ms;
    ms.WriteBuffer("junk", 4);
    TPictorIO(&src).SaveToStream(ms, ioBMP);
    ms.SetPosition(4);
    TIEBitmap back;
    TPictorIO(&back).LoadFromStream(ms, ioBMP);
    EXPECT_EQ(CompareBitmaps(back, *image), "");
}

TEST(PictorIOSave, JpegQualityChangesTheFile) {
    auto image = testimg::PhotoLike(64, 48);
    TIEBitmap src;
    src.Assign(*image);
    TPictorIO io(&src);
    EXPECT_EQ(io.JPEG_Quality, 90);
    EXPECT_FALSE(io.JPEG_EnableAdjustOrientation);
    rtl::TMemoryStream high, low;
    io.JPEG_Quality = 95;
    io.SaveToStream(high, ioJPEG);
    io.JPEG_Quality = 40;
    io.SaveToStream(low, ioJPEG);
    EXPECT_LT(low.Size(), high.Size());
}

TEST(PictorIOSave, ByExtensionOrGivenType) {
    testimg::TempDir dir;
    auto image = testimg::Noise(5, 4);
    TIEBitmap src;
    src.Assign(*image);
    TPictorIO io(&src);
    io.SaveToFile(dir.file("a.tif"));
    io.SaveToFile(dir.file("b.out"), ioPNG);
    const auto tif = iotest::ReadBytes(dir.file("a.tif"));
    const auto png = iotest::ReadBytes(dir.file("b.out"));
    EXPECT_EQ(IEFindFormatFromContent(tif.data(), tif.size()), ioTIFF);
    EXPECT_EQ(IEFindFormatFromContent(png.data(), png.size()), ioPNG);
    // A format the pack only reads.
    EXPECT_THROW(io.SaveToFile(dir.file("c.dng")), EIEException);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.dng")));
    EXPECT_THROW(io.SaveToFile(dir.file("d.out"), ioRAW), EIEException);
}

TEST(PictorIOSave, AFailedSaveLeavesNoFileAndKeepsTheOldOne) {
    testimg::TempDir dir;
    const std::string existing = dir.file("keep.png");
    iotest::WriteBytes(existing, iotest::Bytes("old content"));
    TIEBitmap empty;
    EXPECT_THROW(TPictorIO(&empty).SaveToFile(existing), EIEException);
    EXPECT_EQ(iotest::ReadBytes(existing), iotest::Bytes("old content"));
    EXPECT_THROW(TPictorIO(&empty).SaveToFile(dir.file("new.png")), EIEException);
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"keep.png"});

    // A missing folder, and a folder in the file's place.
    auto image = testimg::Noise(3, 3);
    TIEBitmap src;
    src.Assign(*image);
    EXPECT_THROW(TPictorIO(&src).SaveToFile(dir.file("missing/x.png")), EIEException);
    std::filesystem::create_directory(dir.file("folder.png"));
    try {
        TPictorIO(&src).SaveToFile(dir.file("folder.png"));
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message().rfind("Cannot save \"" + dir.file("folder.png") + "\"", 0), 0u) << e.Message();
    }
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"folder.png", "keep.png"}));

    // A successful save replaces the old file and leaves nothing else behind.
    TPictorIO(&src).SaveToFile(existing);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"folder.png", "keep.png"}));
    TIEBitmap back;
    TPictorIO(&back).LoadFromFile(existing);
    EXPECT_EQ(CompareBitmaps(back, *image), "");
}

// ---- saving what a view shows, flattened band by band ----

namespace {

// A view of layers made by the case: the first is the canvas.
struct FlatCase {
    const char* name;
    int width, height;
    std::function<void(TPictorView&)> extra; // more layers, settings
    bool large = false; // each writer with its default options only
};

void Layered(TPictorView& v) {
    const TIELayer& base = *v.Layers(0);
    auto top = testimg::PhotoLike(base.Width() / 2 + 1, base.Height() / 2 + 1, 9);
    const int i = v.LayersAdd(std::move(top));
    v.Layers(i)->PosX = base.Width() / 3;
    v.Layers(i)->PosY = base.Height() / 4;
    v.Layers(i)->Opacity = 0.6;
    v.Layers(i)->Operation = ielScreen;
    // A stretched layer with alpha over all of it.
    auto veil = testimg::Noise(7, 5, ie24RGB, 4);
    testimg::AddRandomAlpha(*veil, 2);
    const int j = v.LayersAdd(std::move(veil));
    v.Layers(j)->SetWidth(base.Width());
    v.Layers(j)->SetHeight(base.Height());
}

// The canvas shows through where the only layer is shifted: the picture carries transparency.
void Shifted(TPictorView& v) {
    auto part = testimg::PhotoLike(v.Layers(0)->Width() / 2, v.Layers(0)->Height() / 2, 5);
    const int i = v.LayersAdd(std::move(part));
    v.Layers(i)->PosX = 3;
    v.Layers(0)->Visible = false;
}

} // namespace

// The file is the one the flattened bitmap's save writes, byte for byte, for each writer that takes
// bands and a few that do not: one band or several (a wide picture spans more than one), opaque
// or carrying transparency (written again with its alpha), the writers' options applied.
TEST(PictorIOSaveFlattened, TheFileIsTheFlattenedBitmapsFileByteForByte) {
    testimg::TempDir dir;
    const FlatCase cases[] = {
        {"one layer", 64, 48, [](TPictorView&) {}},
        {"layers and blends", 61, 37, Layered},
        {"transparency", 40, 30, Shifted},
        {"one row", 300, 1, [](TPictorView&) {}},
        {"one column", 1, 90, Layered},
        {"several bands", 4000, 1200, Layered, true},
        {"several bands, transparency", 4000, 1100, Shifted, true},
    };
    struct Option {
        const char* ext;
        std::function<void(TPictorIO&)> set;
        bool defaults = true;
    };
    const Option options[] = {
        {"png", [](TPictorIO&) {}},
        {"png", [](TPictorIO& io) { io.PNG_Compression = 9; }, false},
        {"jpg", [](TPictorIO&) {}},
        {"jpg", [](TPictorIO& io) { io.JPEG_Quality = 40; }, false},
        {"tif", [](TPictorIO&) {}},
        {"tif", [](TPictorIO& io) { io.TIFF_Compression = ioTIFF_LZW; }, false},
        {"bmp", [](TPictorIO&) {}},
    };
    for (const FlatCase& c : cases) {
        TPictorView view;
        view.Background = 0x00336699;
        view.Layers(0)->SetBitmap(testimg::PhotoLike(c.width, c.height, 3));
        c.extra(view);
        const std::unique_ptr<TIEBitmap> flat = view.Flatten(true);
        int k = 0;
        for (const Option& o : options) {
            if (c.large && !o.defaults) {
                ++k;
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + ", " + o.ext + " " + std::to_string(k));
            const std::string streamed = dir.file("s" + std::to_string(k) + "." + o.ext);
            const std::string whole = dir.file("w" + std::to_string(k) + "." + o.ext);
            ++k;
            TPictorIO fromView(&view);
            o.set(fromView);
            fromView.SaveFlattenedToFile(streamed);
            TPictorIO fromBitmap(flat.get());
            o.set(fromBitmap);
            fromBitmap.SaveToFile(whole);
            const auto a = iotest::ReadBytes(streamed), b = iotest::ReadBytes(whole);
            EXPECT_GT(a.size(), 0u);
            EXPECT_TRUE(a == b) << a.size() << " bytes against " << b.size();
        }
    }
    EXPECT_EQ(ListFolder(dir.path()).size(), 2 * std::size(options)) << "no temporary left behind";
}

// The composite's rows made band by band are the whole composite's rows, whatever the bands.
TEST(PictorIOSaveFlattened, FlattenedRowsAreTheWholeFlatteningsRows) {
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::PhotoLike(33, 70, 3));
    Layered(view);
    view.Layers(2)->Operation = ielAverage;
    for (const bool alpha : {true, false}) {
        const auto whole = view.Flatten(alpha);
        for (const int rows : {1, 7, 64, 70}) {
            SCOPED_TRACE(std::to_string(rows) + (alpha ? " alpha" : ""));
            TIEBitmap band;
            for (int first = 0; first < 70; first += rows) {
                const int count = std::min(rows, 70 - first);
                view.FlattenRows(alpha, first, count, band);
                ASSERT_EQ(band.Height(), count);
                const TIEBitmap expected(*whole, 0, first, 33, count);
                EXPECT_EQ(CompareBitmaps(band, expected, false), "") << "rows from " << first;
                ASSERT_EQ(band.HasAlphaChannel(), alpha);
                if (alpha) {
                    const TIEBitmap expectedAlpha(*whole->AlphaChannel(), 0, first, 33, count);
                    EXPECT_EQ(CompareBitmaps(*band.AlphaChannel(), expectedAlpha), "") << "alpha from " << first;
                }
            }
        }
    }
}

// A save that runs short of memory is one (EIEOutOfMemory), whatever the writer's words, and
// leaves no file; other failures stay what they were.
TEST(PictorIOSaveFlattened, AShortageIsToldAsOneAndLeavesNoFile) {
    testimg::TempDir dir;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::PhotoLike(300, 200, 3));
    auto flat = view.Flatten(true);
    for (const char* ext : {"png", "jpg", "tif", "bmp"}) {
        SCOPED_TRACE(ext);
        // The writers of a whole bitmap that take pixel blocks of their own: PNG's and JPEG's.
        const bool blocks = ext == std::string("png") || ext == std::string("jpg");
        for (const bool streamed : {true, false}) {
            if (!streamed && !blocks) continue;
            const std::string file = dir.file(std::string("x.") + ext);
            {
                rtl::TPixelBlockFailureScope shortage(1);
                try {
                    if (streamed) TPictorIO(&view).SaveFlattenedToFile(file);
                    else TPictorIO(flat.get()).SaveToFile(file);
                    ADD_FAILURE() << "saved without memory";
                } catch (const EIEOutOfMemory& e) {
                    EXPECT_EQ(e.Message().rfind("Cannot save \"" + file + "\": ", 0), 0u) << e.Message();
                }
                EXPECT_EQ(shortage.Refused(), 1);
            }
            EXPECT_TRUE(ListFolder(dir.path()).empty());
        }
    }
    std::filesystem::create_directory(dir.file("folder.png"));
    try {
        TPictorIO(&view).SaveFlattenedToFile(dir.file("folder.png"));
        ADD_FAILURE() << "saved over a folder";
    } catch (const EIEOutOfMemory&) {
        ADD_FAILURE() << "a folder is not a shortage";
    } catch (const EIEException& e) {
        EXPECT_NE(e.Message().find("is a folder"), std::string::npos) << e.Message();
    }
}

// Saved band by band, a large picture's save holds a band of the composite and of the encoded
// bytes at a time: far less than the flattened copy that saving a whole bitmap starts from.
TEST(PictorIOSaveFlattened, TheSaveHoldsBandsNotTheWholeComposite) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "a sanitizer keeps its own memory";
    testimg::TempDir dir;
    constexpr int W = 6000, H = 4000;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::PhotoLike(W, H, 3));
    const long flatKiB = long(W) * H * 4 / 1024; // colour and alpha of one flattened copy
    for (const char* ext : {"png", "jpg", "tif"}) {
        SCOPED_TRACE(ext);
        long grew = -1;
        const int code = testchild::RunMeasuringGrowth(
            [&] {
                rtl::EmptyPixelBlockPool();
                TPictorIO(&view).SaveFlattenedToFile(dir.file(std::string("big.") + ext));
                return 0;
            },
            [] {}, &grew);
        ASSERT_EQ(code, 0);
        EXPECT_GT(grew, 0);
        EXPECT_LT(grew, flatKiB / 2) << "grew by " << grew << " KiB";
        TIEBitmap back;
        TPictorIO(&back).LoadFromFile(dir.file(std::string("big.") + ext));
        EXPECT_EQ(back.Width(), W);
        EXPECT_EQ(back.Height(), H);
    }
}

// ---- damaged files ----

namespace {

void PutBE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void PutLE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The PNG header chunk with a new size and a correct CRC, so only the size check can refuse it.
std::vector<uint8_t> PngWithSize(std::vector<uint8_t> d, uint32_t w, uint32_t h) {
    PutBE32(d, 16, w);
    PutBE32(d, 20, h);
    PutBE32(d, 29, static_cast<uint32_t>(crc32(0, d.data() + 12, 17)));
    return d;
}

// Little-endian TIFF as libtiff writes it here: both size tags rewritten as LONG values.
std::vector<uint8_t> TiffWithSize(std::vector<uint8_t> d, uint32_t w, uint32_t h) {
    const uint32_t ifd = d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24;
    const unsigned count = d[ifd] | d[ifd + 1] << 8;
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const unsigned tag = d[e] | d[e + 1] << 8;
        if (tag == 256 || tag == 257) {
            d[e + 2] = 4;
            d[e + 3] = 0;
            PutLE32(d, e + 8, tag == 256 ? w : h);
        }
    }
    return d;
}

std::vector<uint8_t> BmpWithSize(std::vector<uint8_t> d, uint32_t w, uint32_t h) {
    PutLE32(d, 18, w);
    PutLE32(d, 22, h);
    return d;
}

std::vector<uint8_t> PnmWithSize(const std::vector<uint8_t>& d, const std::string& size) {
    std::string s(d.begin(), d.end());
    const size_t a = s.find('\n') + 1;
    const size_t b = s.find('\n', a);
    s.replace(a, b - a, size);
    return iotest::Bytes(s);
}

// The first layer record's bounds (right after the layer count).
std::vector<uint8_t> PsdWithLayerSize(std::vector<uint8_t> d, uint32_t w, uint32_t h) {
    PutBE32(d, 52, h);
    PutBE32(d, 56, w);
    return d;
}

struct TDamage {
    std::string name;
    std::string ext;
    std::vector<uint8_t> data;
};

std::vector<TDamage> DamagedFiles() {
    auto image = testimg::PhotoLike(40, 30);
    TIEBitmap src;
    src.Assign(*image);
    testimg::AddRandomAlpha(src, 5);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> valid = {
        {"jpg", io::WriteJPEG(src, 90)}, {"png", io::WritePNG(src)}, {"tif", io::WriteTIFF(src)},
        {"bmp", io::WriteBMP(src)},      {"ppm", io::WritePNM(src)},
    };
    {
        TPictorView view;
        view.Layers(0)->SetBitmap(Copy(src));
        view.LayersAdd(testimg::Noise(8, 6));
        std::vector<const TIELayer*> layers = {view.Layers(0), view.Layers(1)};
        valid.push_back({"psd", io::WritePSD(layers, 40, 30, *io::FlattenLayers(layers, 40, 30))});
    }
    std::vector<TDamage> out;
    for (const auto& [ext, data] : valid) {
        for (size_t cut : {size_t(1), size_t(8), size_t(20), size_t(60), data.size() / 2, data.size() - 1})
            if (cut < data.size())
                out.push_back({ext + " cut at " + std::to_string(cut), ext,
                               std::vector<uint8_t>(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut))});
        auto wrong = data;
        wrong[0] ^= 0x5A;
        out.push_back({ext + " wrong magic", ext, wrong});
    }
    const auto& jpg = valid[0].second;
    const auto& png = valid[1].second;
    const auto& tif = valid[2].second;
    const auto& bmp = valid[3].second;
    const auto& ppm = valid[4].second;
    const auto& psd = valid[5].second;
    // Beyond the pixel limit, and within it but more than the data can hold.
    out.push_back({"jpg huge", "jpg", iotest::JpegWithFrameSize(jpg, 65535, 65535)});
    out.push_back({"jpg over the pixel limit", "jpg", iotest::JpegWithFrameSize(jpg, 65000, 65000)});
    out.push_back({"jpg large", "jpg", iotest::JpegWithFrameSize(jpg, 40000, 40000)});
    // A few hundred bytes of a flat picture declaring 46000 x 46000: arithmetic coding spends
    // almost nothing on a flat area and libjpeg feeds it zeros past the data, so only the bound
    // of the size by the data refuses it (each coding, at once).
    for (const auto& c : iotest::JpegCodings) {
        TIEBitmap flat(16, 16, ie24RGB);
        flat.Fill(0x00808080);
        out.push_back({std::string("jpg ") + c.name + " 46000 x 46000 from a flat 16 x 16", "jpg",
                       iotest::JpegWithFrameSize(iotest::EncodeJpeg(flat, c.coding), 46000, 46000)});
    }
    // Cut and given an end marker: the entropy-coded data ends at the marker, which libjpeg only
    // warns about ("premature end of data segment") before padding the rest.
    for (const auto& c : {iotest::JpegCodings[0], iotest::JpegCodings[1]})
        for (int percent : {30, 60, 90})
            out.push_back({std::string("jpg ") + c.name + " cut at " + std::to_string(percent) + " % with an end marker",
                           "jpg", iotest::JpegCutWithEndMarker(iotest::EncodeJpeg(*image, c.coding), percent)});
    out.push_back({"png huge", "png", PngWithSize(png, 50000, 50000)});
    out.push_back({"png large", "png", PngWithSize(png, 40000, 40000)});
    out.push_back({"tif huge", "tif", TiffWithSize(tif, 100000, 100000)});
    out.push_back({"tif large", "tif", TiffWithSize(tif, 40000, 40000)});
    out.push_back({"bmp huge", "bmp", BmpWithSize(bmp, 100000, 100000)});
    out.push_back({"bmp large", "bmp", BmpWithSize(bmp, 20000, 20000)});
    out.push_back({"bmp negative width", "bmp", BmpWithSize(bmp, 0xFFFFFFF0u, 30)});
    out.push_back({"bmp RLE8 of ends of line claiming 32768 x 32768", "bmp", iotest::RleBmpEndsOfLine()});
    out.push_back({"bmp RLE8 of deltas claiming 1036 x 2040000", "bmp", iotest::RleBmpDeltas()});
    out.push_back({"ppm huge", "ppm", PnmWithSize(ppm, "100000 100000")});
    out.push_back({"ppm large", "ppm", PnmWithSize(ppm, "20000 20000")});
    out.push_back({"ppm zero", "ppm", PnmWithSize(ppm, "0 30")});
    out.push_back({"psd huge layer", "psd", PsdWithLayerSize(psd, 100000, 100000)});
    out.push_back({"psd large layer", "psd", PsdWithLayerSize(psd, 20000, 20000)});
    auto psdWide = psd;
    PutBE32(psdWide, 18, 30001);
    out.push_back({"psd canvas over 30000", "psd", psdWide});
    out.push_back({"empty", "png", {}});

    // The layered structures other programs write, cut at several offsets, and their damage.
    using iotest::TPsdLayerSpec;
    for (const auto& [name, data] : iotest::PsdFixtures())
        for (size_t cut : {size_t(30), size_t(60), data.size() / 3, data.size() / 2, data.size() - 1}) {
            // The deflated merged image behind layers is not read (the layers are the picture):
            // cutting only its end is no damage to what loads.
            if ((name == "zip" || name == "zip predicted") && cut == data.size() - 1) continue;
            out.push_back({"psd " + name + " cut at " + std::to_string(cut), "psd",
                           std::vector<uint8_t>(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut))});
        }
    out.push_back({"psd divider without group", "psd",
                   iotest::MakePsd(2, 1, {TPsdLayerSpec::Solid("x", 0, 0, 2, 1, 1, 1, 1), TPsdLayerSpec::GroupEnd()})});
    out.push_back({"psd group never closed", "psd",
                   iotest::MakePsd(2, 1, {TPsdLayerSpec::Solid("x", 0, 0, 2, 1, 1, 1, 1),
                                          TPsdLayerSpec::Group("g", 255, false)})});
    {
        TPsdLayerSpec huge = iotest::Masked("m", -1, 0, 0);
        huge.maskBottom = 31000;
        out.push_back({"psd mask rectangle over the cap", "psd", iotest::MakePsd(5, 2, {huge})});
        TPsdLayerSpec l = TPsdLayerSpec::Solid("z", 0, 0, 4, 2, 1, 2, 3);
        l.compression = iotest::psdZipPredicted;
        l.g.assign(7, 1);
        out.push_back({"psd zip channel short", "psd", iotest::MakePsd(4, 2, {l})});
        l.g.assign(9, 1);
        out.push_back({"psd zip channel long", "psd", iotest::MakePsd(4, 2, {l})});
        TPsdLayerSpec none;
        none.width = none.height = 46000;
        none.colour = false;
        out.push_back({"psd 46000 x 46000 layer without data", "psd", iotest::MakePsd(2, 1, {none})});
        auto zipMerged = iotest::PsdCompressedFixture(iotest::psdZip, false);
        zipMerged.resize(zipMerged.size() - 6); // the stream ends early
        out.push_back({"psd zip merged image cut", "psd", zipMerged});
    }
    out.push_back({"tif 1-bit 46000 x 46000 through the RGBA reader", "tif", iotest::TiffOneBitPlanarOfSize(46000, 46000)});
    out.push_back({"tif strip cut short on the RGBA reader", "tif", iotest::TiffOneBitPlanarTruncatedStrip()});
    out.push_back({"tif 65536 x 65536 tiles over 1 x 1", "tif", iotest::TiffWithTileSize(65536, 65536)});
    out.push_back({"tif float of 300 KB declaring 300000 rows", "tif", iotest::TiffFloatTallerThanItsStrips()});
    {
        auto png = io::WritePNG(src);
        const std::vector<uint8_t> chunk = {0x60, 0, 0, 0, 't', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v'};
        png.insert(png.begin() + 33, chunk.begin(), chunk.end());
        out.push_back({"png text chunk claiming 1.5 GB", "png", png});
    }
    return out;
}

// Writes each damaged file in turn under a name with its extension and hands it to check.
void ForEachDamagedFile(const std::function<void(const std::string& file)>& check) {
    testimg::TempDir dir;
    int index = 0;
    for (const TDamage& d : DamagedFiles()) {
        SCOPED_TRACE(d.name);
        const std::string file = dir.file("f" + std::to_string(index++) + "." + d.ext);
        iotest::WriteBytes(file, d.data);
        check(file);
    }
}

} // namespace

TEST(PictorIODamaged, EveryDamagedFileRaisesAndLeavesTheViewUnchanged) {
    ForEachDamagedFile([](const std::string& file) {
        TViewFixture f;
        try {
            f.view.IO().LoadFromFile(file);
            ADD_FAILURE() << "no exception";
        } catch (const EIEException& e) {
            EXPECT_EQ(e.Message().rfind("Cannot load \"" + file + "\": ", 0), 0u) << e.Message();
        }
        f.ExpectUnchanged();
        // The same through the format's own reader, and into a bitmap.
        TIEBitmap target;
        target.Assign(*f.before);
        EXPECT_THROW(TPictorIO(&target).LoadFromFileAuto(file), EIEException);
        EXPECT_EQ(CompareBitmaps(target, *f.before), "");
    });
}

namespace {

// Loads file into a bitmap in a child process whose address space may grow by at most extraBytes
// beyond what it holds at the start: true when the load raises for the file's own fault (running
// out of memory does not count).
bool RaisesWithinMemoryCap(const std::string& file, uint64_t extraBytes) {
    return testchild::RunWithMemoryCap(
               [&] {
                   try {
                       TIEBitmap target;
                       TPictorIO(&target).LoadFromFile(file);
                       return 2;
                   } catch (const EIEException& e) {
                       return e.Message().find("memory") == std::string::npos ? 0 : 3;
                   }
               },
               extraBytes) == 0;
}

} // namespace

// Tiny files must be refused from what they hold, before the sizes they declare are allocated.
TEST(PictorIODamaged, NoDamagedFileTakesMoreMemoryThanItCouldHold) {
    if (testchild::SanitizerReservesAddressSpace())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
    ForEachDamagedFile([](const std::string& file) { EXPECT_TRUE(RaisesWithinMemoryCap(file, uint64_t(96) << 20)); });
}

TEST(PictorIODamaged, MissingFileAndFolderRaise) {
    testimg::TempDir dir;
    std::filesystem::create_directory(dir.file("sub.png"));
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.png"), "file not found"},
        {dir.file("sub.png"), "is a folder"},
        {dir.file("nofolder/x.png"), "file not found"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [file, reason] : cases) {
        TViewFixture f;
        try {
            f.view.IO().LoadFromFile(file);
            ADD_FAILURE() << "no exception for " << file;
        } catch (const EIEException& e) {
            EXPECT_EQ(e.Message(), "Cannot load \"" + file + "\": " + reason);
        }
        f.ExpectUnchanged();
    }
    iotest::WriteBytes(dir.file("empty.jpg"), {});
    TViewFixture f;
    try {
        f.view.IO().LoadFromFileJpeg(dir.file("empty.jpg"));
        ADD_FAILURE() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_EQ(e.Message(), "Cannot load \"" + dir.file("empty.jpg") + "\": empty file");
    }
    f.ExpectUnchanged();
}

namespace {

// Calls change(path) from TMappedFile's opened hook while it lives: between the mapping of the
// file and the reader's first look at it.
class TWhileMapped {
public:
    explicit TWhileMapped(std::function<void()> change) {
        TMappedFile::SetOpenedHook([change = std::move(change)](const TMappedFile&) { change(); });
    }
    ~TWhileMapped() { TMappedFile::SetOpenedHook(nullptr); }
};

} // namespace

// A file cut short or rewritten by another program while it is mapped and read is refused as
// damaged, whatever the reader made of the zeros or bytes it found, and the target keeps its
// picture; the process goes on (a read past the end of a cut file raises SIGBUS).
TEST(PictorIODamaged, AFileCutShortOrChangedWhileItIsReadIsRefusedAsDamaged) {
    testimg::TempDir dir;
    const auto photo = testimg::Noise(256, 256);
    const char* const exts[] = {"png", "bmp", "jpg", "tif", "psd", "tga"};
    struct Change {
        const char* what;
        std::function<bool(const std::string&)> apply;
    };
    const Change changes[] = {
        {"cut short", [](const std::string& p) { return ::truncate(p.c_str(), 8192) == 0; }},
        {"rewritten in place",
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_WRONLY);
             const bool ok = fd >= 0 && ::pwrite(fd, "\x55\xAA\x55\xAA", 4, 9000) == 4;
             if (fd >= 0) ::close(fd);
             return ok;
         }},
    };
    for (const char* ext : exts)
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(ext) + ", " + change.what);
            const std::string path = dir.file(std::string("photo.") + ext);
            TPictorIO(photo.get()).SaveToFile(path);
            ASSERT_GT(std::filesystem::file_size(path), 3 * 8192u);
            // An old time, so that a change within the clock's tick still shows.
            const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
            {
                // From a forked process, as another program changing the file would.
                TWhileMapped hook([&] { EXPECT_EQ(testchild::Run([&] { return change.apply(path) ? 0 : 1; }, [] {}), 0); });
                EXPECT_EQ(iotest::LoadRefusal(path), TMappedFile::DamagedReason);
            }
        }
    // Untouched, the same files open.
    for (const char* ext : exts) {
        const std::string path = dir.file(std::string("photo.") + ext);
        TPictorIO(photo.get()).SaveToFile(path);
        TIEBitmap back;
        TPictorIO(&back).LoadFromFile(path);
        EXPECT_EQ(back.Width(), 256) << ext;
    }
}

TEST(PictorIODamaged, AFailedPsdLoadKeepsEveryLayer) {
    testimg::TempDir dir;
    TViewFixture f;
    const std::string file = dir.file("v.psd");
    f.view.IO().SaveToFile(file);
    auto data = iotest::ReadBytes(file);
    data.resize(data.size() - 3);
    iotest::WriteBytes(file, data);
    EXPECT_THROW(f.view.IO().LoadFromFile(file), EIEException);
    f.ExpectUnchanged();
    EXPECT_EQ(f.view.Layers(0)->Width(), 20);
}

TEST(PictorIOView, APsdCanvasBeyondThePsdLimitIsRefusedBeforeFlattening) {
    testimg::TempDir dir;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::Noise(20, 10));
    view.Layers(0)->PosX = 29990; // the canvas would be 30010 wide
    try {
        view.IO().SaveToFile(dir.file("wide.psd"));
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_NE(e.Message().find("at most 30000"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(ListFolder(dir.path()).empty());
}
