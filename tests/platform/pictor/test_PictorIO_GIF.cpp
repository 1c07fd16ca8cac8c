// GIF: files written by giflib's own encoder (plain, interlaced, transparent, animated, offset
// frames, local colour tables) read with the right pixels; our writer's round trips (exact for
// few colours, within a PSNR for photos); hostile files refused.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <functional>

#include <sys/resource.h>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

int Append(GifFileType* gif, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

// One frame of a fixture: its rectangle, its indices (row-major, written in interlaced row order
// when asked), its own colour table if any, and its transparent index (-1 none).
struct TFrame {
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> indices;
    std::vector<GifColorType> localMap;
    int transparent = -1;
    bool interlace = false;
};

std::vector<uint8_t> GiflibFile(int screenW, int screenH, const std::vector<GifColorType>& globalMap, int background,
                                const std::vector<TFrame>& frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    EXPECT_TRUE(gif);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = nullptr;
    if (!globalMap.empty()) global = GifMakeMapObject(static_cast<int>(globalMap.size()), globalMap.data());
    EXPECT_NE(EGifPutScreenDesc(gif, screenW, screenH, 8, background, global), GIF_ERROR);
    if (global) GifFreeMapObject(global);
    for (const TFrame& f : frames) {
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EXPECT_NE(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_ERROR);
        }
        ColorMapObject* local = nullptr;
        if (!f.localMap.empty()) local = GifMakeMapObject(static_cast<int>(f.localMap.size()), f.localMap.data());
        EXPECT_NE(EGifPutImageDesc(gif, f.left, f.top, f.w, f.h, f.interlace, local), GIF_ERROR);
        if (local) GifFreeMapObject(local);
        std::vector<int> order;
        if (f.interlace) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < f.h; y += step[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < f.h; ++y) order.push_back(y);
        }
        for (int y : order)
            EXPECT_NE(EGifPutLine(gif, const_cast<GifByteType*>(f.indices.data() + size_t(y) * size_t(f.w)), f.w),
                      GIF_ERROR);
    }
    EXPECT_NE(EGifCloseFile(gif, &error), GIF_ERROR);
    return out;
}

std::vector<GifColorType> Ramp(int n, int seed) {
    std::vector<GifColorType> m(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m[size_t(i)] = GifColorType{static_cast<GifByteType>(i * 37 + seed), static_cast<GifByteType>(i * 91 + 2 * seed),
                                    static_cast<GifByteType>(255 - i * 13)};
    return m;
}

TFrame Frame(int left, int top, int w, int h, int colours, int seed) {
    TFrame f{left, top, w, h, {}, {}, -1, false};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.indices.push_back(static_cast<uint8_t>((x * 7 + y * 3 + seed) % colours));
    return f;
}

std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& bytes) { return io::ReadGIF(bytes.data(), bytes.size()); }

TRGB Rgb(const GifColorType& c) { return TRGB{c.Blue, c.Green, c.Red}; }


} // namespace

TEST(PictorIOGIF, GiflibFilesReadWithTheirPixelsAndAlpha) {
    struct Case {
        const char* name;
        int screenW, screenH;
        std::vector<GifColorType> global;
        std::vector<TFrame> frames;
    };
    const auto map16 = Ramp(16, 5), map4 = Ramp(4, 40);
    std::vector<Case> cases;
    cases.push_back({"plain", 11, 6, map16, {Frame(0, 0, 11, 6, 16, 0)}});
    {
        TFrame f = Frame(0, 0, 9, 13, 16, 1);
        f.interlace = true; // 13 rows: every pass has rows
        cases.push_back({"interlaced", 9, 13, map16, {f}});
    }
    {
        TFrame f = Frame(0, 0, 10, 5, 16, 2);
        f.transparent = 3;
        cases.push_back({"transparent index", 10, 5, map16, {f}});
    }
    cases.push_back({"animation: first frame only", 8, 8, map16, {Frame(0, 0, 8, 8, 16, 3), Frame(0, 0, 8, 8, 16, 9)}});
    {
        TFrame f = Frame(0, 0, 7, 4, 4, 4);
        f.localMap = map4;
        cases.push_back({"local colour table", 7, 4, map16, {f}});
    }
    cases.push_back({"frame inside a larger screen", 12, 9, map16, {Frame(3, 2, 5, 4, 16, 6)}});
    cases.push_back({"frame beyond the screen", 4, 4, map16, {Frame(2, 1, 5, 4, 16, 7)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = GiflibFile(c.screenW, c.screenH, c.global, 1, c.frames);
        std::unique_ptr<TIEBitmap> b = Read(bytes);
        const TFrame& f = c.frames[0];
        const int w = std::max(c.screenW, f.left + f.w), h = std::max(c.screenH, f.top + f.h);
        ASSERT_EQ(b->Width(), w);
        ASSERT_EQ(b->Height(), h);
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        const auto& map = f.localMap.empty() ? c.global : f.localMap;
        bool transparent = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= f.left && x < f.left + f.w && y >= f.top && y < f.top + f.h;
                int alpha = 0;
                TRGB colour = Rgb(c.global[1]); // the background index
                if (inside) {
                    const int i = f.indices[size_t(y - f.top) * size_t(f.w) + size_t(x - f.left)];
                    colour = Rgb(map[size_t(i)]);
                    alpha = i == f.transparent ? 0 : 255;
                }
                transparent |= alpha == 0;
                ASSERT_EQ(b->GetPixels(x, y), colour) << x << "," << y;
                if (b->HasAlphaChannel()) {
                    ASSERT_EQ(b->AlphaChannel()->ScanLine(y)[x], alpha) << x << "," << y;
                }
            }
        EXPECT_EQ(b->HasAlphaChannel(), transparent);
    }
}

TEST(PictorIOGIF, FewColoursRoundTripExactlyAndAlphaBecomesOneIndex) {
    // 7 colours and a random alpha: the colours come back exactly, alpha as 0 below 128, else 255.
    auto src = testimg::Checkerboard(23, 17, 3);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            src->Pixels_ie24RGB(x, y) = TRGB{static_cast<uint8_t>((x % 7) * 30), 7, static_cast<uint8_t>(200 - (x % 7))};
    testimg::AddRandomAlpha(*src, 9);
    for (bool dithering : {true, false}) {
        std::unique_ptr<TIEBitmap> back = Read(io::WriteGIF(*src, dithering));
        ASSERT_TRUE(back->HasAlphaChannel());
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                const bool opaque = src->AlphaChannel()->ScanLine(y)[x] >= 128;
                ASSERT_EQ(back->AlphaChannel()->ScanLine(y)[x], opaque ? 255 : 0);
                if (opaque) {
                    ASSERT_EQ(back->Pixels_ie24RGB(x, y), src->Pixels_ie24RGB(x, y));
                }
            }
    }
    // Exactly 256 colours without alpha still fit; a grey image keeps its greys.
    auto grey = testimg::Gradient(256, 3, ie8g);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 3; ++y) grey->ScanLine(y)[x] = static_cast<uint8_t>(x);
    std::unique_ptr<TIEBitmap> back = Read(io::WriteGIF(*grey, true));
    EXPECT_FALSE(back->HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*back, *iotest::Converted(*grey, ie24RGB)), "");
}

TEST(PictorIOGIF, PhotosAreQuantisedWithinPsnr) {
    // A photo-like image has thousands of colours. The thresholds sit a little under what the
    // quantiser reaches (about 33 dB with error diffusion, 34 dB nearest): a broken palette or
    // a diffusion that runs away falls far below them.
    auto photo = testimg::PhotoLike(160, 120);
    for (const auto& [dithering, minPsnr] : {std::pair{true, 30.0}, std::pair{false, 31.0}}) {
        std::unique_ptr<TIEBitmap> back = Read(io::WriteGIF(*photo, dithering));
        ASSERT_EQ(back->Width(), 160);
        const double psnr = iotest::PSNR(*back, *photo);
        EXPECT_GT(psnr, minPsnr) << "dithering " << dithering;
        RecordProperty(dithering ? "psnr_dithered" : "psnr_nearest", std::to_string(psnr));
    }
    // Dithering keeps a smooth ramp's mean in each region: a 2-colour step image is not
    // produced from a ramp of 1000 levels when 256 entries are available.
    auto ramp = std::make_unique<TIEBitmap>(1000, 4, ie24RGB);
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 4; ++y) ramp->Pixels_ie24RGB(x, y) = TRGB{static_cast<uint8_t>(x * 255 / 999), 0, static_cast<uint8_t>((x * 77) % 256)};
    EXPECT_GT(iotest::PSNR(*Read(io::WriteGIF(*ramp, true)), *ramp), 30.0);
}

TEST(PictorIOGIF, HostileAndBrokenFilesAreRefused) {
    const auto map = Ramp(4, 0);
    const std::vector<uint8_t> good = GiflibFile(40, 30, map, 0, {Frame(0, 0, 40, 30, 4, 0)});
    ASSERT_EQ(iotest::Failure(Read, good), "");
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in the image data", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 20); }, "GIF"},
        {"no image", [&] { return GiflibFile(10, 10, map, 0, {}); }, "without an image"},
        {"not a GIF", [] { return iotest::Bytes("GIF00a........"); }, "GIF"},
        {"screen larger than the data can fill",
         [&] { return GiflibFile(30000, 30000, map, 0, {Frame(0, 0, 1, 1, 4, 0)}); }, "larger than its data can fill"},
        {"frame larger than the data can fill",
         [&] {
             // A 2 x 2 frame whose descriptor then claims 30000 x 30000.
             std::vector<uint8_t> b = GiflibFile(2, 2, map, 0, {Frame(0, 0, 2, 2, 4, 0)});
             for (size_t i = 0; i + 9 < b.size(); ++i)
                 if (b[i] == 0x2C) {
                     b[i + 5] = 0x30; b[i + 6] = 0x75; b[i + 7] = 0x30; b[i + 8] = 0x75;
                     break;
                 }
             return b;
         },
         "larger than its data can fill"},
    };
    for (const Case& c : cases) {
        const std::string reason = iotest::Failure(Read, c.make());
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
}

namespace {

void PutLE16(std::vector<uint8_t>& d, unsigned v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

// A side x side logical screen holding one 1 x 1 frame (index 0 of a two-colour table), written
// byte by byte; `between` goes after the frame's data, `after` after the trailer.
std::vector<uint8_t> TinyFrameOnHugeScreen(unsigned side, const std::vector<uint8_t>& between,
                                           const std::vector<uint8_t>& after) {
    std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(d, side);
    PutLE16(d, side);
    d.insert(d.end(), {0x80, 0, 0});             // global table of 2 entries, background 0
    d.insert(d.end(), {0, 0, 0, 255, 255, 255}); // black, white
    d.push_back(0x2C);
    PutLE16(d, 0);
    PutLE16(d, 0);
    PutLE16(d, 1);
    PutLE16(d, 1);
    d.push_back(0);
    // Code size 2; codes of 3 bits, first bit lowest: clear (4), index 0, end (5).
    d.insert(d.end(), {2, 2, 0x44, 0x01, 0});
    d.insert(d.end(), between.begin(), between.end());
    d.push_back(0x3B);
    d.insert(d.end(), after.begin(), after.end());
    return d;
}

// A block that starts with `start` and goes on with sub-blocks of 255 zero bytes, at least n bytes
// in all, and the empty sub-block that ends them.
std::vector<uint8_t> Blocks(std::vector<uint8_t> start, size_t n) {
    for (size_t done = 0; done < n; done += 255) {
        start.push_back(255);
        start.insert(start.end(), 255, 0);
    }
    start.push_back(0);
    return start;
}

} // namespace

// The screen is paid for by the frame's own image data only: a tiny frame on a huge screen with
// padding after the trailer, in a comment or in a later frame is refused before anything of the
// screen's size is allocated, quickly (a child with 100 MB more address space and 5 CPU seconds).
TEST(PictorIOGIF, OnlyTheFrameDataPaysForTheScreen) {
    std::vector<uint8_t> secondFrame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"16000 x 16000, 94 KB after the trailer", TinyFrameOnHugeScreen(16000, {}, std::vector<uint8_t>(94 * 1024, 0))},
        {"23000 x 23000, 200 KB after the trailer", TinyFrameOnHugeScreen(23000, {}, std::vector<uint8_t>(200 * 1024, 0))},
        {"16000 x 16000, 94 KB of comment after the frame", TinyFrameOnHugeScreen(16000, Blocks({0x21, 0xFE}, 94 * 1024), {})},
        {"16000 x 16000, 94 KB in a second frame", TinyFrameOnHugeScreen(16000, Blocks(secondFrame, 94 * 1024), {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (testchild::SanitizerReservesAddressSpace()) {
            EXPECT_NE(iotest::Failure(Read, c.bytes).find("larger than its data can fill"), std::string::npos);
            continue;
        }
        const int code = testchild::RunWithMemoryCap(
            [&] {
                const rlimit cpu{5, 5};
                ::setrlimit(RLIMIT_CPU, &cpu);
                return iotest::Failure(Read, c.bytes).find("larger than its data can fill") != std::string::npos ? 0 : 1;
            },
            uint64_t(100) << 20);
        EXPECT_EQ(code, 0);
    }
    // The same frame on a screen its data and the allowance for the uncovered background pay for.
    auto small = Read(TinyFrameOnHugeScreen(1000, {}, {}));
    ASSERT_EQ(small->Width(), 1000);
    EXPECT_EQ(iotest::Argb(*small, 0, 0), 0xFF000000u);
    EXPECT_EQ(iotest::Argb(*small, 999, 999), 0x00000000u);
}

// A large flat frame compresses to little, and its data still fills a large screen: it opens as
// before, every pixel in place.
TEST(PictorIOGIF, LargeFlatFrameFillingItsScreenOpens) {
    const auto map = Ramp(4, 9);
    struct Case {
        int screenW, screenH;
        TFrame frame;
    };
    const int side = 4000;
    TFrame full{0, 0, side, side, std::vector<uint8_t>(size_t(side) * side, 2), {}, -1, false};
    TFrame inside{120, 70, side, side, std::vector<uint8_t>(size_t(side) * side, 3), {}, -1, false};
    const Case cases[] = {{side, side, full}, {side + 300, side + 200, inside}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenW);
        const std::vector<uint8_t> bytes = GiflibFile(c.screenW, c.screenH, map, 1, {c.frame});
        EXPECT_LT(bytes.size() * 1000, size_t(c.screenW) * size_t(c.screenH)); // far smaller than its pixels
        std::unique_ptr<TIEBitmap> b = Read(bytes);
        ASSERT_EQ(b->Width(), c.screenW);
        ASSERT_EQ(b->Height(), c.screenH);
        const TRGB colour = Rgb(map[c.frame.indices[0]]), background = Rgb(map[1]);
        const TIEBitmap* alpha = b->HasAlphaChannel() ? b->AlphaChannel() : nullptr;
        EXPECT_EQ(alpha != nullptr, c.screenW != side);
        size_t wrongColour = 0, wrongAlpha = 0;
        for (int y = 0; y < c.screenH; ++y) {
            const TRGB* row = b->Row<TRGB>(y);
            for (int x = 0; x < c.screenW; ++x) {
                const bool covered = x >= c.frame.left && x < c.frame.left + side && y >= c.frame.top && y < c.frame.top + side;
                wrongColour += !(row[x] == (covered ? colour : background));
                if (alpha) wrongAlpha += alpha->ScanLine(y)[x] != (covered ? 255 : 0);
            }
        }
        EXPECT_EQ(wrongColour, 0u);
        EXPECT_EQ(wrongAlpha, 0u);
    }
}

TEST(PictorIOGIF, WriterRefusesSidesBeyondSixteenBitsAndFilesRoundTripByName) {
    TIEBitmap wide(65536, 1, ie8g);
    EXPECT_THROW(io::WriteGIF(wide, true), EIEException);

    testimg::TempDir dir;
    auto src = testimg::Checkerboard(31, 9, 4);
    TPictorIO(src.get()).SaveToFile(dir.file("a.gif"));
    const std::vector<uint8_t> bytes = iotest::ReadBytes(dir.file("a.gif"));
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(IEFindFormatFromContent(bytes.data(), bytes.size()), ioGIF);
    // A GIF under another name opens by its content.
    iotest::WriteBytes(dir.file("b.png"), bytes);
    TIEBitmap back;
    TPictorIO(&back).LoadFromFile(dir.file("b.png"));
    EXPECT_EQ(testimg::CompareBitmaps(back, *src), "");
    TPictorView view;
    view.IO().LoadFromFile(dir.file("a.gif"));
    EXPECT_EQ(testimg::CompareBitmaps(*view.IEBitmap(), *src), "");
}
