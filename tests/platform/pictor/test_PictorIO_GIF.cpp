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

// The LZW data of `pixels` pixels of index 0 (code size 2), as an encoder that never clears its
// table writes a flat image: each code one pixel longer than the one before until the table is
// full, then its longest code (4091 pixels in 12 bits) over and over; the sub-blocks and the empty
// one that ends them follow the code size byte.
std::vector<uint8_t> FlatLzw(uint64_t pixels) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    unsigned held = 0, width = 3, next = 6;
    bool first = true; // the first code after the clear code adds no entry
    auto emit = [&](unsigned code) {
        bits |= code << held;
        held += width;
        while (held >= 8) {
            bytes.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            held -= 8;
        }
        // The decoder adds an entry for every code after the first, and widens its codes when
        // the next entry needs another bit.
        if (code == 4) return;
        if (!first && next < 4096 && ++next == (1u << width) && width < 12) ++width;
        first = false;
    };
    emit(4); // clear
    uint64_t length = 1;
    while (pixels > 0) {
        const uint64_t n = std::min<uint64_t>(length, pixels);
        emit(n == 1 ? 0u : static_cast<unsigned>(n + 4)); // the entry of n pixels
        pixels -= n;
        if (next < 4096) ++length; // the entry just added is one longer
    }
    emit(5); // end
    if (held > 0) bytes.push_back(static_cast<uint8_t>(bits));
    std::vector<uint8_t> out = {2};
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

void PutLE16(std::vector<uint8_t>& d, unsigned v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

// Sub-blocks of 255 zero bytes, at least n bytes in all.
std::vector<uint8_t> ZeroSubBlocks(size_t n) {
    std::vector<uint8_t> out;
    for (size_t done = 0; done < n; done += 255) {
        out.push_back(255);
        out.insert(out.end(), 255, 0);
    }
    return out;
}

// A GIF written byte by byte: a screenW x screenH logical screen with a table of four colours
// (black, white, red, green; background 0) and one frame at the top left. Its data is `lzw` (code
// size byte, sub-blocks, none ending them), then `padding` sub-blocks of zeros inside the same
// data and the empty sub-block; `between` follows the frame, `after` the trailer.
std::vector<uint8_t> OneFrameFile(unsigned screenW, unsigned screenH, unsigned frameW, unsigned frameH,
                                  const std::vector<uint8_t>& lzw, size_t padding, const std::vector<uint8_t>& between,
                                  const std::vector<uint8_t>& after) {
    std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(d, screenW);
    PutLE16(d, screenH);
    d.insert(d.end(), {0x81, 0, 0});
    d.insert(d.end(), {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0});
    d.push_back(0x2C);
    PutLE16(d, 0);
    PutLE16(d, 0);
    PutLE16(d, frameW);
    PutLE16(d, frameH);
    d.push_back(0);
    d.insert(d.end(), lzw.begin(), lzw.end());
    const std::vector<uint8_t> pad = ZeroSubBlocks(padding);
    d.insert(d.end(), pad.begin(), pad.end());
    d.push_back(0);
    d.insert(d.end(), between.begin(), between.end());
    d.push_back(0x3B);
    d.insert(d.end(), after.begin(), after.end());
    return d;
}

// Code size 2; codes of 3 bits, first bit lowest: clear (4), index 0, end (5). One black pixel.
const std::vector<uint8_t> OnePixel = {2, 2, 0x44, 0x01};

// A side x side logical screen holding one 1 x 1 black frame.
std::vector<uint8_t> TinyFrameOnHugeScreen(unsigned side, size_t paddingInFrame, const std::vector<uint8_t>& between,
                                           const std::vector<uint8_t>& after) {
    return OneFrameFile(side, side, 1, 1, OnePixel, paddingInFrame, between, after);
}

// A block that starts with `start` and goes on with sub-blocks of zeros, at least n bytes in all,
// and the empty sub-block that ends them.
std::vector<uint8_t> Blocks(std::vector<uint8_t> start, size_t n) {
    const std::vector<uint8_t> pad = ZeroSubBlocks(n);
    start.insert(start.end(), pad.begin(), pad.end());
    start.push_back(0);
    return start;
}

} // namespace

// The screen is paid for by the frame, and the frame by its own codes: a tiny frame on a huge
// screen with padding after its end code inside its own data, after the trailer, in a comment or
// in a later frame, and a huge frame whose codes stop after one pixel, are refused before anything
// of their size is allocated, in a child with 300 MB more address space and a second of CPU.
TEST(PictorIOGIF, OnlyTheFrameOwnCodesPayForFrameAndScreen) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    std::vector<uint8_t> secondFrame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const char* screen = "GIF image size";
    const Case cases[] = {
        {"16000 x 16000, 95 KB inside the frame's data after its pixel", TinyFrameOnHugeScreen(16000, 95 * 1000, {}, {}), screen},
        {"23000 x 23000, 205 KB inside the frame's data after its pixel", TinyFrameOnHugeScreen(23000, 205 * 1000, {}, {}), screen},
        {"16000 x 16000, 94 KB after the trailer", TinyFrameOnHugeScreen(16000, 0, {}, std::vector<uint8_t>(94 * 1024, 0)), screen},
        {"23000 x 23000, 200 KB after the trailer", TinyFrameOnHugeScreen(23000, 0, {}, std::vector<uint8_t>(200 * 1024, 0)), screen},
        {"16000 x 16000, 94 KB of comment after the frame", TinyFrameOnHugeScreen(16000, 0, Blocks({0x21, 0xFE}, 94 * 1024), {}), screen},
        {"16000 x 16000, 94 KB in a second frame", TinyFrameOnHugeScreen(16000, 0, Blocks(secondFrame, 94 * 1024), {}), screen},
        {"16000 x 16000 frame of one pixel's codes and 95 KB after them",
         OneFrameFile(16000, 16000, 16000, 16000, OnePixel, 95 * 1000, {}, {}), "GIF frame size (16000 x 16000)"},
        {"16000 x 16000 frame whose codes fill all but its last pixel",
         OneFrameFile(16000, 16000, 16000, 16000, FlatLzw(uint64_t(16000) * 16000 - 1), 95 * 1000, {}, {}),
         "GIF frame size (16000 x 16000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (testchild::SanitizerReservesAddressSpace()) {
            const std::string reason = iotest::Failure(Read, c.bytes);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_NE(reason.find("larger than its data can fill"), std::string::npos) << reason;
            continue;
        }
        long growthKiB = 0;
        const int code = testchild::RunMeasuringGrowth(
            [&] {
                const std::string reason = iotest::Failure(Read, c.bytes);
                return reason.find(c.reason) != std::string::npos &&
                               reason.find("larger than its data can fill") != std::string::npos
                           ? 0
                           : 1;
            },
            [] {
                testchild::CapAddressSpaceGrowth(uint64_t(300) << 20);
                const rlimit cpu{1, 1};
                ::setrlimit(RLIMIT_CPU, &cpu);
            },
            &growthKiB);
        EXPECT_EQ(code, 0);
        EXPECT_LT(growthKiB, 300 * 1024);
    }
    // The same frame on a screen that exceeds it by no more than the allowance for the uncovered
    // background (a small first frame of an animation): the frame in place, the rest transparent.
    auto small = Read(TinyFrameOnHugeScreen(4000, 95 * 1000, {}, {}));
    ASSERT_EQ(small->Width(), 4000);
    EXPECT_EQ(iotest::Argb(*small, 0, 0), 0xFF000000u);
    EXPECT_EQ(iotest::Argb(*small, 3999, 3999), 0x00000000u);
}

// A frame whose codes stand for exactly its pixels, however long its codes grow (a flat frame
// without clear codes, the table full), opens with every pixel; one code short it is refused.
TEST(PictorIOGIF, FrameCodesCountedToTheLastPixel) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    for (const auto& [w, h] : {std::pair{5000u, 3000u}, std::pair{1u, 1u}, std::pair{4091u, 1u}, std::pair{8183u, 3u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const uint64_t area = uint64_t(w) * h;
        std::unique_ptr<TIEBitmap> b = Read(OneFrameFile(w, h, w, h, FlatLzw(area), 0, {}, {}));
        ASSERT_EQ(b->Width(), static_cast<int>(w));
        ASSERT_EQ(b->Height(), static_cast<int>(h));
        size_t wrong = 0;
        for (int y = 0; y < b->Height(); ++y) {
            const TRGB* row = b->Row<TRGB>(y);
            for (int x = 0; x < b->Width(); ++x) wrong += !(row[x] == TRGB{0, 0, 0});
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_FALSE(b->HasAlphaChannel());
        if (area > 1) {
            const std::string reason = iotest::Failure(Read, OneFrameFile(w, h, w, h, FlatLzw(area - 1), 0, {}, {}));
            EXPECT_NE(reason.find("larger than its data can fill"), std::string::npos) << reason;
        }
    }
}

// A picture larger than the process may hold is refused before it is allocated, naming the memory
// it needs, and a 24-megapixel one opens, both under 2 GB of address space.
TEST(PictorIOGIF, PictureMemoryIsCheckedBeforeAllocating) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the address sanitizer reserves more than the cap";
    constexpr uint64_t addressSpace = 2000000000;
    // 20000 x 20000 flat: 147 KB, 1.6 GB as a picture with its alpha.
    const std::vector<uint8_t> huge = OneFrameFile(20000, 20000, 20000, 20000, FlatLzw(uint64_t(20000) * 20000), 0, {}, {});
    long growthKiB = 0;
    EXPECT_EQ(iotest::ReadUnderAddressSpace(Read, huge, addressSpace, 1, &growthKiB), iotest::TCappedRead::RefusedForMemory);
    EXPECT_LT(growthKiB, 300 * 1024);
    const std::vector<uint8_t> photo = OneFrameFile(6000, 4000, 6000, 4000, FlatLzw(uint64_t(6000) * 4000), 0, {}, {});
    const iotest::TCappedRead opened = iotest::ReadUnderAddressSpace(Read, photo, addressSpace, 20);
    EXPECT_EQ(opened, iotest::TCappedRead::Opened) << iotest::CappedReadName(opened);
}

// A large flat frame compresses to little, and its data still fills a large screen: it opens as
// before, every pixel in place.
TEST(PictorIOGIF, LargeFlatFrameFillingItsScreenOpens) {
    if (rtl::ThreadSanitizerOn) GTEST_SKIP() << "the thread sanitizer cannot map its own state under the cap";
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
