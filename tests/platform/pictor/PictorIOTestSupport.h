// Small helpers shared by the image-file tests: raw file access, copies, PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "support/ChildProcess.h"
#include "support/Psnr.h"
#include "support/TestImages.h"

namespace iotest {

using pictor::TIEBitmap;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The process's mappings (lines of /proc/self/maps): one left behind by a decode shows here.
inline int MappingCount() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A full copy (pixels, palette, alpha).
inline std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

// A copy converted to another pixel format (alpha kept).
inline std::unique_ptr<TIEBitmap> Converted(const TIEBitmap& b, pictor::TIEPixelFormat f) {
    auto c = Copy(b);
    if (c->PixelFormat() != f) c->ConvertTo(f);
    return c;
}

using testimg::PSNR;

// Largest channel difference of two ie24RGB bitmaps over a rectangle.
inline int MaxDiff24(const TIEBitmap& a, const TIEBitmap& b, int x0, int y0, int x1, int y1) {
    int m = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto* pa = a.ScanLine(y) + 3 * x;
            const auto* pb = b.ScanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(pa[c]) - int(pb[c])));
        }
    return m;
}

// A pixel as 0xAARRGGBB (alpha 255 without an alpha channel).
inline uint32_t Argb(const TIEBitmap& b, int x, int y) {
    const pictor::TRGB c = b.GetPixels(x, y);
    const unsigned a = b.HasAlphaChannel() ? const_cast<TIEBitmap&>(b).AlphaChannel()->ScanLine(y)[x] : 255u;
    return uint32_t(a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// The message read(bytes) refuses them with (an EIEException); "" when they read.
template <typename Read>
std::string Failure(Read read, const std::vector<uint8_t>& bytes) {
    try {
        read(bytes);
    } catch (const pictor::EIEException& e) {
        return e.Message();
    }
    return "";
}

// How reading bytes ends in a child held to `addressSpace` bytes of address space in all (as under
// `ulimit -v`) and to `cpuSeconds` of CPU time.
enum class TCappedRead { RefusedForMemory, Opened, RefusedOtherwise, Died };

inline const char* CappedReadName(TCappedRead r) {
    switch (r) {
        case TCappedRead::RefusedForMemory: return "refused for memory";
        case TCappedRead::Opened: return "opened";
        case TCappedRead::RefusedOtherwise: return "refused for another reason";
        default: return "died (out of time, or a crash)";
    }
}

// The memory refusal is told by its message: "needs N MB of memory". growthKiB receives how far
// the child's resident memory rose during the read.
template <typename Read>
TCappedRead ReadUnderAddressSpace(Read read, const std::vector<uint8_t>& bytes, uint64_t addressSpace,
                                  unsigned cpuSeconds, long* growthKiB = nullptr) {
    long grew = 0;
    const int code = testchild::RunMeasuringGrowth(
        [&] {
            try {
                read(bytes);
                return 1;
            } catch (const pictor::EIEException& e) {
                const std::string m = e.Message();
                return m.find("needs ") != std::string::npos && m.find("MB of memory") != std::string::npos ? 0 : 2;
            }
        },
        [addressSpace, cpuSeconds] {
            const rlimit as{addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &as);
            const rlimit cpu{cpuSeconds, cpuSeconds};
            ::setrlimit(RLIMIT_CPU, &cpu);
        },
        &grew);
    if (growthKiB) *growthKiB = grew;
    switch (code) {
        case 0: return TCappedRead::RefusedForMemory;
        case 1: return TCappedRead::Opened;
        case 2: return TCappedRead::RefusedOtherwise;
        default: return TCappedRead::Died;
    }
}

// The reason TPictorIO refuses the file at path with, loading it into a bitmap that holds a
// picture: the message after "Cannot load "<path>": ". Anything else is said instead: "no
// exception", a message that does not name the file, or a target the failed load changed.
inline std::string LoadRefusal(const std::string& path) {
    const auto before = testimg::Gradient(4, 3);
    TIEBitmap target;
    target.Assign(*before);
    std::string reason = "no exception";
    try {
        pictor::TPictorIO(&target).LoadFromFile(path);
    } catch (const pictor::EIEException& e) {
        const std::string msg = e.Message(), prefix = "Cannot load \"" + path + "\": ";
        reason = msg.rfind(prefix, 0) == 0 ? msg.substr(prefix.size()) : "without the file name: " + msg;
    }
    if (const std::string changed = testimg::CompareBitmaps(target, *before); !changed.empty())
        reason += " (and the target changed: " + changed + ")";
    return reason;
}

// The CPU seconds of this process's children that have ended and been reaped.
inline double ReapedChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A load through TPictorIO of a file whose format it decodes in the decoding helper: the reason
// it was refused for ("" when it opened) and the CPU seconds the helper used, its start-up
// included.
struct THelperLoad {
    std::string refusal;
    double helperSeconds = 0;
};
inline THelperLoad LoadInHelper(const std::string& path) {
    pictor::io::detail::AwaitReapedHelpers();
    const double before = ReapedChildrenCpuSeconds();
    THelperLoad load;
    try {
        TIEBitmap target;
        pictor::TPictorIO(&target).LoadFromFile(path);
    } catch (const pictor::EIEException& e) {
        const std::string prefix = "Cannot load \"" + path + "\": ";
        load.refusal = e.Message().rfind(prefix, 0) == 0 ? e.Message().substr(prefix.size()) : e.Message();
    }
    pictor::io::detail::AwaitReapedHelpers();
    load.helperSeconds = ReapedChildrenCpuSeconds() - before;
    return load;
}

// A hostile file of a format TPictorIO decodes in the helper, beside the honest file it was made
// from (written into dir as hostile.<extension> and plain.<extension>): the honest one opens, the
// hostile one is refused as "<format>: decoding this file takes too long" (or opens) within 3 s of
// the helper's CPU, its start-up included. A sanitizer's helper starts slower: a second more.
inline void ExpectWithinTheHelpersStartingLimit(const testimg::TempDir& dir, const std::string& extension,
                                                const std::vector<uint8_t>& plain, const std::vector<uint8_t>& hostile,
                                                const std::string& format) {
    const std::string plainPath = dir.file("plain." + extension), hostilePath = dir.file("hostile." + extension);
    WriteBytes(plainPath, plain);
    WriteBytes(hostilePath, hostile);
    EXPECT_EQ(LoadInHelper(plainPath).refusal, "");
    const THelperLoad load = LoadInHelper(hostilePath);
    EXPECT_TRUE(load.refusal.empty() || load.refusal == format + ": decoding this file takes too long") << load.refusal;
    EXPECT_GT(load.helperSeconds, 0.0);
    EXPECT_LT(load.helperSeconds, testchild::SanitizerReservesAddressSpace() ? 4.0 : 3.0);
}

// An icon file (type 1) or cursor (type 2) of one PNG image of the given size.
inline std::vector<uint8_t> IconOfPng(const std::vector<uint8_t>& png, int w, int h, unsigned type = 1) {
    std::vector<uint8_t> d = {0, 0, static_cast<uint8_t>(type), 0, 1, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(h),
                              0, 0, 1, 0, 32, 0};
    for (uint32_t v : {static_cast<uint32_t>(png.size()), 22u})
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    d.insert(d.end(), png.begin(), png.end());
    return d;
}

} // namespace iotest

namespace iotest {

// One case of a writer/reader round trip: a random bitmap of format `in` (with random alpha when
// `alpha`) comes back as `out`, equal to the original converted to `out`; its alpha survives
// exactly when `alphaOut`.
struct TRoundTrip {
    pictor::TIEPixelFormat in;
    bool alpha;
    pictor::TIEPixelFormat out;
    bool alphaOut;
};

template <typename Write, typename Read>
void CheckRoundTrip(const TRoundTrip& c, Write write, Read read, int w = 13, int h = 7) {
    SCOPED_TRACE(std::string(pictor::PixelFormatName(c.in)) + (c.alpha ? " with alpha" : ""));
    TIEBitmap src(w, h, c.in);
    testimg::FillRandom(src, 17u + c.in);
    if (c.alpha) testimg::AddRandomAlpha(src, 29u + c.in);
    const std::vector<uint8_t> bytes = write(src);
    std::unique_ptr<TIEBitmap> back = read(bytes);
    ASSERT_TRUE(back);
    auto expected = Converted(src, c.out);
    if (!c.alphaOut) expected->RemoveAlphaChannel();
    EXPECT_EQ(testimg::CompareBitmaps(*back, *expected), "");
}

} // namespace iotest

// ---- a small PSD writer for hand-made fixtures ----

#include <zlib.h>

namespace iotest {

// Big-endian bytes, with length fields patched in once their section is complete.
struct TPsdBuilder {
    std::vector<uint8_t> d;
    void U8(unsigned v) { d.push_back(static_cast<uint8_t>(v)); }
    void U16(unsigned v) { U8(v >> 8); U8(v); }
    void U32(uint32_t v) { U16(v >> 16); U16(v & 0xFFFF); }
    void Text(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); }
    void Bytes(const std::vector<uint8_t>& b) { d.insert(d.end(), b.begin(), b.end()); }
    size_t Open() { const size_t at = d.size(); U32(0); return at; }
    void Close(size_t at) {
        const uint32_t n = static_cast<uint32_t>(d.size() - at - 4);
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    }
    void Header(unsigned channels, uint32_t h, uint32_t w, unsigned depth = 8, unsigned mode = 3, unsigned version = 1) {
        Text("8BPS");
        U16(version);
        d.insert(d.end(), 6, 0);
        U16(channels);
        U32(h);
        U32(w);
        U16(depth);
        U16(mode);
        U32(0); // colour mode data
        U32(0); // image resources
    }
};

// Channel compressions of the fixtures.
enum : unsigned { psdRaw = 0, psdZip = 2, psdZipPredicted = 3 };

// One plane of w x h samples as a channel's data (compression word first), raw or deflated.
inline std::vector<uint8_t> PsdChannel(const std::vector<uint8_t>& plane, int w, unsigned compression) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(compression >> 8), static_cast<uint8_t>(compression)};
    if (compression == psdRaw) {
        out.insert(out.end(), plane.begin(), plane.end());
        return out;
    }
    std::vector<uint8_t> src = plane;
    if (compression == psdZipPredicted && w > 0)
        for (size_t row = 0; row < src.size(); row += static_cast<size_t>(w)) {
            // A short plane (the damaged fixtures) ends inside its last row: predict only what is there.
            const size_t len = std::min(static_cast<size_t>(w), src.size() - row);
            for (size_t x = len - 1; x > 0; --x)
                src[row + x] = static_cast<uint8_t>(plane[row + x] - plane[row + x - 1]);
        }
    uLongf n = compressBound(static_cast<uLong>(src.size()));
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, src.data(), static_cast<uLong>(src.size()), 9);
    out.insert(out.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

// A layer record as a fixture describes it: planes are w x h (a mask plane fits its rectangle).
struct TPsdLayerSpec {
    std::string name;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> r, g, b, a; // a empty: no transparency channel
    char key[4] = {'n', 'o', 'r', 'm'};
    uint8_t opacity = 255, clipping = 0, flags = 0; // flags bit 1: hidden
    unsigned compression = psdRaw;
    bool colour = true; // false: no colour channels at all
    // User mask (channel -2): rectangle in canvas coordinates, default colour, flags (bit 1 disabled).
    bool mask = false;
    int maskLeft = 0, maskTop = 0, maskRight = 0, maskBottom = 0;
    uint8_t maskDefault = 0, maskFlags = 0;
    std::vector<uint8_t> maskPlane;
    int section = -1; // 'lsct' type: 1 or 2 opens a group, 3 closes it
    std::string sectionKey = "pass";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks; // further additional information
    // When given, the channels as they are written (id, data with its compression word) in place
    // of those made from the planes: data no plane of the fixture could hold in memory.
    std::vector<std::pair<int, std::vector<uint8_t>>> channelData;

    // A layer of one colour (and alpha) over its whole area.
    static TPsdLayerSpec Solid(const std::string& name, int left, int top, int w, int h, uint8_t r, uint8_t g,
                               uint8_t b, int alpha = -1) {
        TPsdLayerSpec s;
        s.name = name;
        s.left = left;
        s.top = top;
        s.width = w;
        s.height = h;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        s.r.assign(n, r);
        s.g.assign(n, g);
        s.b.assign(n, b);
        if (alpha >= 0) s.a.assign(n, static_cast<uint8_t>(alpha));
        return s;
    }
    // A group's closing divider (the record below its layers) and its own record (above them).
    static TPsdLayerSpec GroupEnd() {
        TPsdLayerSpec s;
        s.name = "</Layer group>";
        s.section = 3;
        return s;
    }
    static TPsdLayerSpec Group(const std::string& name, uint8_t opacity, bool hidden, const std::string& blend = "pass") {
        TPsdLayerSpec s;
        s.name = name;
        s.section = 1;
        s.opacity = opacity;
        s.flags = hidden ? 0x02 : 0;
        s.sectionKey = blend;
        return s;
    }
};

// A whole document: the layers bottom-up, then the merged image (planes r, g, b and, when given,
// alpha; each width x height; empty planes write zeros) raw or deflated.
inline std::vector<uint8_t> MakePsd(int width, int height, const std::vector<TPsdLayerSpec>& layers,
                                    std::vector<std::vector<uint8_t>> merged = {}, unsigned mergedCompression = psdRaw) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (merged.empty()) merged.assign(3, {});
    for (auto& plane : merged)
        if (plane.empty()) plane.assign(pixels, 0);
    TPsdBuilder b;
    b.Header(static_cast<unsigned>(merged.size()), static_cast<uint32_t>(height), static_cast<uint32_t>(width));
    const size_t layerMask = b.Open();
    if (!layers.empty()) {
        const size_t layerInfo = b.Open();
        b.U16(static_cast<unsigned>(layers.size()));
        std::vector<std::vector<uint8_t>> data;
        for (const TPsdLayerSpec& l : layers) {
            const bool pixelsWritten = l.width > 0 && l.height > 0;
            std::vector<std::pair<int, std::vector<uint8_t>>> channels = l.channelData;
            if (channels.empty()) {
                if (!l.a.empty()) channels.push_back({-1, PsdChannel(l.a, l.width, l.compression)});
                if (l.colour) {
                    channels.push_back({0, pixelsWritten ? PsdChannel(l.r, l.width, l.compression) : std::vector<uint8_t>{0, 0}});
                    channels.push_back({1, pixelsWritten ? PsdChannel(l.g, l.width, l.compression) : std::vector<uint8_t>{0, 0}});
                    channels.push_back({2, pixelsWritten ? PsdChannel(l.b, l.width, l.compression) : std::vector<uint8_t>{0, 0}});
                }
                if (l.mask) channels.push_back({-2, PsdChannel(l.maskPlane, l.maskRight - l.maskLeft, l.compression)});
            }
            b.U32(static_cast<uint32_t>(l.top));
            b.U32(static_cast<uint32_t>(l.left));
            b.U32(static_cast<uint32_t>(l.top + l.height));
            b.U32(static_cast<uint32_t>(l.left + l.width));
            b.U16(static_cast<unsigned>(channels.size()));
            for (const auto& [id, bytes] : channels) {
                b.U16(static_cast<uint16_t>(id));
                b.U32(static_cast<uint32_t>(bytes.size()));
                data.push_back(bytes);
            }
            b.Text("8BIM");
            b.d.insert(b.d.end(), l.key, l.key + 4);
            b.U8(l.opacity);
            b.U8(l.clipping);
            b.U8(l.flags);
            b.U8(0);
            const size_t extra = b.Open();
            if (l.mask) {
                b.U32(20);
                b.U32(static_cast<uint32_t>(l.maskTop));
                b.U32(static_cast<uint32_t>(l.maskLeft));
                b.U32(static_cast<uint32_t>(l.maskBottom));
                b.U32(static_cast<uint32_t>(l.maskRight));
                b.U8(l.maskDefault);
                b.U8(l.maskFlags);
                b.U16(0);
            } else {
                b.U32(0);
            }
            b.U32(0); // blending ranges
            const std::string name = l.name.substr(0, 255);
            b.U8(static_cast<unsigned>(name.size()));
            b.Text(name);
            while ((b.d.size() - extra - 4 - 8) % 4) b.U8(0); // Pascal name padded to 4 with its length byte
            if (l.section >= 0) {
                b.Text("8BIMlsct");
                b.U32(12);
                b.U32(static_cast<uint32_t>(l.section));
                b.Text("8BIM");
                b.Text(l.sectionKey);
            }
            for (const auto& [key, bytes] : l.blocks) {
                b.Text("8BIM" + key);
                b.U32(static_cast<uint32_t>(bytes.size()));
                b.Bytes(bytes);
            }
            b.Close(extra);
        }
        for (const auto& bytes : data) b.Bytes(bytes);
        if ((b.d.size() - layerInfo - 4) % 2) b.U8(0);
        b.Close(layerInfo);
    }
    b.U32(0); // global layer mask info
    b.Close(layerMask);
    b.U16(mergedCompression);
    if (mergedCompression == psdRaw) {
        for (const auto& plane : merged) b.Bytes(plane);
    } else {
        std::vector<uint8_t> all;
        for (const auto& plane : merged) all.insert(all.end(), plane.begin(), plane.end());
        const std::vector<uint8_t> z = PsdChannel(all, width, mergedCompression);
        b.d.insert(b.d.end(), z.begin() + 2, z.end());
    }
    return b.d;
}

} // namespace iotest

namespace iotest {

// The hand-made documents the PSD tests read, by name; the damaged-file table cuts them and the
// fuzz targets start from them.
inline TPsdLayerSpec Masked(const std::string& name, int alpha, uint8_t maskDefault, uint8_t maskFlags) {
    // 4 x 2 at (1, 0); the mask covers canvas columns 2..3: 0, 128 over 255, 64.
    TPsdLayerSpec l = TPsdLayerSpec::Solid(name, 1, 0, 4, 2, 100, 110, 120, alpha);
    l.mask = true;
    l.maskLeft = 2;
    l.maskRight = 4;
    l.maskTop = 0;
    l.maskBottom = 2;
    l.maskDefault = maskDefault;
    l.maskFlags = maskFlags;
    l.maskPlane = {0, 128, 255, 64};
    return l;
}

// Groups nested two deep, the inner one hidden, the outer one at opacity 51 with its own blend.
inline std::vector<uint8_t> PsdGroupsFixture() {
    TPsdLayerSpec a = TPsdLayerSpec::Solid("a", 0, 0, 2, 2, 50, 60, 70);
    a.opacity = 200;
    return MakePsd(4, 2,
                   {TPsdLayerSpec::Solid("bg", 0, 0, 4, 2, 10, 20, 30), TPsdLayerSpec::GroupEnd(), a,
                    TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Solid("b", 1, 0, 2, 2, 90, 90, 90),
                    TPsdLayerSpec::Group("inner", 128, true), TPsdLayerSpec::Group("outer", 51, false, "norm"),
                    TPsdLayerSpec::Solid("top", 0, 0, 1, 1, 1, 2, 3)});
}

// A mask with default colour 255, one with 0 over a half-transparent layer, a disabled one
// (with a vector mask beside it).
inline std::vector<uint8_t> PsdMasksFixture() {
    TPsdLayerSpec off = Masked("off", -1, 0, 0x02);
    off.blocks.push_back({"vmsk", std::vector<uint8_t>(8, 0)});
    return MakePsd(5, 2, {Masked("white", -1, 255, 0), Masked("black", 200, 0, 0), off});
}

// A clipping run of two over a half-transparent base, then a plain layer.
inline std::vector<uint8_t> PsdClippingFixture(bool baseHidden = false) {
    TPsdLayerSpec base = TPsdLayerSpec::Solid("base", 0, 0, 2, 1, 255, 0, 0, 128);
    if (baseHidden) base.flags = 0x02;
    TPsdLayerSpec c1 = TPsdLayerSpec::Solid("c1", 0, 0, 3, 1, 0, 255, 0);
    c1.clipping = 1;
    TPsdLayerSpec c2 = TPsdLayerSpec::Solid("c2", 1, 0, 2, 1, 0, 0, 255, 200);
    c2.clipping = 1;
    return MakePsd(3, 1, {base, c1, c2, TPsdLayerSpec::Solid("free", 0, 0, 3, 1, 9, 9, 9)});
}

// A run of three layers clipped to a group of two (one of the run reaching past the canvas), then
// a plain layer and a layer clipped to it.
inline std::vector<uint8_t> PsdClippedToGroupFixture() {
    TPsdLayerSpec run[] = {TPsdLayerSpec::Solid("c1", 0, 0, 4, 1, 9, 9, 9), TPsdLayerSpec::Solid("c2", -1, 0, 3, 1, 8, 8, 8, 100),
                           TPsdLayerSpec::Solid("c3", 2, 0, 2, 1, 7, 7, 7)};
    TPsdLayerSpec overPlain = TPsdLayerSpec::Solid("c4", 0, 0, 4, 1, 6, 6, 6);
    for (TPsdLayerSpec* l : {&run[0], &run[1], &run[2], &overPlain}) l->clipping = 1;
    return MakePsd(4, 1,
                   {TPsdLayerSpec::GroupEnd(), TPsdLayerSpec::Solid("left", 0, 0, 1, 1, 1, 1, 1),
                    TPsdLayerSpec::Solid("half", 2, 0, 1, 1, 2, 2, 2, 128), TPsdLayerSpec::Group("g", 255, false), run[0],
                    run[1], run[2], TPsdLayerSpec::Solid("plain", 1, 0, 2, 1, 5, 5, 5, 50), overPlain});
}

// A bottom layer smaller than the 6 x 4 canvas.
inline std::vector<uint8_t> PsdSmallBottomFixture() {
    return MakePsd(6, 4, {TPsdLayerSpec::Solid("small", 1, 1, 2, 2, 1, 2, 3),
                          TPsdLayerSpec::Solid("over", 4, 0, 2, 4, 200, 100, 50, 255)});
}

// Layer records that are all empty, and the merged image with alpha.
inline std::vector<uint8_t> PsdEmptyLayersFixture() {
    return MakePsd(2, 1, {TPsdLayerSpec::Solid("e1", 0, 0, 0, 0, 0, 0, 0), TPsdLayerSpec::Solid("e2", 3, 3, 0, 0, 0, 0, 0)},
                   {{1, 2}, {3, 4}, {5, 6}, {255, 255}});
}

// Noise channels (and alpha) of a 7 x 3 layer, and a 7 x 3 merged image with alpha, in one compression.
inline std::vector<uint8_t> PsdCompressedFixture(unsigned compression, bool withLayer = true) {
    TPsdLayerSpec l;
    l.name = "noise";
    l.left = 0;
    l.top = 0;
    l.width = 7;
    l.height = 3;
    uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return static_cast<uint8_t>(seed >> 16); };
    for (auto* plane : {&l.r, &l.g, &l.b, &l.a})
        for (int i = 0; i < 21; ++i) plane->push_back(i % 5 == 0 ? 77 : next());
    l.compression = compression;
    std::vector<std::vector<uint8_t>> merged = {l.r, l.g, l.b, std::vector<uint8_t>(21, 255)};
    std::vector<TPsdLayerSpec> layers;
    if (withLayer) layers.push_back(l);
    return MakePsd(7, 3, layers, merged, compression);
}

// Layers that reach past a 60 x 80 canvas, as other programs write them: "left", 30 x 30 at
// (-10, 60), beyond the left and the bottom edge; "right", 40 x 30 at (40, 10), half beyond the
// right edge, its alpha 0 or 255 in squares of 4. Below them an opaque background ("bg", the
// canvas) or, without it, "left" is the bottom layer. All opaque where not clear, so what each
// canvas pixel shows is one layer's pixel. Neighbouring samples differ.
struct TPsdPastTheCanvas {
    static constexpr int kWidth = 60, kHeight = 80;
    static TPsdLayerSpec Layer(const std::string& name, int left, int top, int w, int h, int seed, bool squares) {
        TPsdLayerSpec l = TPsdLayerSpec::Solid(name, left, top, w, h, 0, 0, 0, squares ? 0 : -1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y * w + x);
                l.r[i] = static_cast<uint8_t>(10 * x + y + seed);
                l.g[i] = static_cast<uint8_t>(100 + 3 * x + seed);
                l.b[i] = static_cast<uint8_t>(200 + 7 * y + seed);
                if (squares) l.a[i] = (x / 4 + y / 4) % 2 ? 0 : 255;
            }
        return l;
    }
    static TPsdLayerSpec Background() { return Layer("bg", 0, 0, kWidth, kHeight, 5, false); }
    static TPsdLayerSpec Left() { return Layer("left", -10, 60, 30, 30, 50, false); }
    static TPsdLayerSpec Right() { return Layer("right", 40, 10, 40, 30, 90, true); }
    static std::vector<uint8_t> File(unsigned compression = psdRaw, bool background = true) {
        std::vector<TPsdLayerSpec> layers;
        if (background) layers.push_back(Background());
        layers.push_back(Left());
        layers.push_back(Right());
        for (TPsdLayerSpec& l : layers) l.compression = compression;
        return MakePsd(kWidth, kHeight, layers);
    }
    // The layer pixel at canvas (x, y), or nothing where the layer is not or is clear.
    static bool At(const TPsdLayerSpec& l, int x, int y, pictor::TRGB& out) {
        const int lx = x - l.left, ly = y - l.top;
        if (lx < 0 || ly < 0 || lx >= l.width || ly >= l.height) return false;
        const size_t i = static_cast<size_t>(ly * l.width + lx);
        if (!l.a.empty() && l.a[i] == 0) return false;
        out = pictor::CreateRGB(l.r[i], l.g[i], l.b[i]);
        return true;
    }
    // What the canvas shows at (x, y): the topmost layer there; over no layer, transparent.
    // The layers are made once: asked for every pixel, making them each time cost the tests
    // some ten million samples a composite.
    static bool Shown(int x, int y, bool background, pictor::TRGB& out) {
        static const TPsdLayerSpec right = Right(), left = Left(), bg = Background();
        if (At(right, x, y, out) || At(left, x, y, out)) return true;
        return background && At(bg, x, y, out);
    }
};

inline std::vector<std::pair<std::string, std::vector<uint8_t>>> PsdFixtures() {
    return {{"groups", PsdGroupsFixture()},
            {"masks", PsdMasksFixture()},
            {"clipping", PsdClippingFixture()},
            {"clipped to a group", PsdClippedToGroupFixture()},
            {"small bottom", PsdSmallBottomFixture()},
            {"empty layers", PsdEmptyLayersFixture()},
            {"zip", PsdCompressedFixture(psdZip)},
            {"zip predicted", PsdCompressedFixture(psdZipPredicted)},
            {"zip merged", PsdCompressedFixture(psdZipPredicted, false)},
            {"past the canvas", TPsdPastTheCanvas::File(psdZip)},
            {"bottom layer past the canvas", TPsdPastTheCanvas::File(psdRaw, false)}};
}

} // namespace iotest

// ---- large PSD channels of zeros, deflated without holding them ----

namespace iotest {

// A channel (compression word first) of samples zeros as one zlib stream. A megabyte of zeros is
// deflated once, its dictionary reset after it, and its bytes repeated: a gigabyte costs no more
// to make than a megabyte. The stream ends with an empty final block and the Adler-32 of the zeros.
inline std::vector<uint8_t> PsdZipZeros(size_t samples) {
    const auto deflated = [](size_t n) {
        std::vector<uint8_t> zeros(n, 0), out(compressBound(static_cast<uLong>(n)) + 64);
        z_stream z{};
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); // raw: no header
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    constexpr size_t unit = size_t(1) << 20;
    std::vector<uint8_t> out = {0, static_cast<uint8_t>(psdZip), 0x78, 0x01};
    const std::vector<uint8_t> block = deflated(unit);
    for (size_t i = 0; i < samples / unit; ++i) out.insert(out.end(), block.begin(), block.end());
    if (samples % unit) {
        const std::vector<uint8_t> rest = deflated(samples % unit);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    out.push_back(0x03); // a final block of fixed codes holding only its end
    out.push_back(0x00);
    const uint32_t adler = static_cast<uint32_t>(samples % 65521) << 16 | 1;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(adler >> (24 - 8 * i)));
    return out;
}

// A 1 x 1 canvas under a layer of side x side at (0, 0) whose colour channels are deflated zeros.
inline std::vector<uint8_t> PsdHugeLayerOnATinyCanvas(int side) {
    TPsdLayerSpec l;
    l.name = "big";
    l.width = l.height = side;
    const auto zeros = PsdZipZeros(static_cast<size_t>(side) * static_cast<size_t>(side));
    l.channelData = {{0, zeros}, {1, zeros}, {2, zeros}};
    return MakePsd(1, 1, {l});
}

// A 1 x 1 canvas under a 1 x 1 layer with a user mask of side x side at (0, 0), deflated zeros.
inline std::vector<uint8_t> PsdHugeMaskOnATinyLayer(int side) {
    TPsdLayerSpec l;
    l.name = "masked";
    l.width = l.height = 1;
    l.mask = true;
    l.maskRight = l.maskBottom = side;
    l.maskDefault = 255;
    const std::vector<uint8_t> one = {0, 0, 7};
    l.channelData = {{0, one}, {1, one}, {2, one}, {-2, PsdZipZeros(static_cast<size_t>(side) * static_cast<size_t>(side))}};
    return MakePsd(1, 1, {l});
}

} // namespace iotest

// ---- run-length BMP fixtures ----

namespace iotest {

// A run-length BMP (RLE8, or RLE4 when four) of width x height with a palette of 16 colours that
// are not grey (so the indices come back as ie8p), around the given code bytes.
inline std::vector<uint8_t> RleBmp(int width, int height, bool four, const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> d = {'B', 'M'};
    auto le = [&d](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le(0, 4);
    le(0, 4);
    le(14 + 40 + 16 * 4, 4);
    le(40, 4);
    le(static_cast<uint32_t>(width), 4);
    le(static_cast<uint32_t>(height), 4);
    le(1, 2);
    le(four ? 4 : 8, 2);
    le(four ? 2 : 1, 4);
    le(0, 4);
    le(2835, 4);
    le(2835, 4);
    le(16, 4);
    le(0, 4);
    for (int i = 0; i < 16; ++i) d.insert(d.end(), {static_cast<uint8_t>(255 - i * 10), 0, static_cast<uint8_t>(i * 10), 0});
    d.insert(d.end(), codes.begin(), codes.end());
    d.resize((d.size() + 3) / 4 * 4, 0);
    return d;
}

// RLE8 rows as a widely used converter writes them: each row one run of its padded width (the
// width rounded up to 4), the runs' indices counting up, then end of line; end of bitmap last.
inline std::vector<uint8_t> RleBmpPaddedRows(int width, int height) {
    std::vector<uint8_t> codes;
    const int padded = (width + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) codes.insert(codes.end(), {static_cast<uint8_t>(padded), static_cast<uint8_t>(y % 16), 0, 0});
    codes.insert(codes.end(), {0, 1});
    return RleBmp(width, height, false, codes);
}

// Hostile run-length files: 16 KB of ends of line claiming 32768 x 32768, and 32 KB of deltas
// of 255 rows claiming 1036 x 2040000.
inline std::vector<uint8_t> RleBmpEndsOfLine() {
    std::vector<uint8_t> codes;
    for (int i = 0; i < 8190; ++i) codes.insert(codes.end(), {0, 0});
    codes.insert(codes.end(), {0, 1});
    return RleBmp(32768, 32768, false, codes);
}
inline std::vector<uint8_t> RleBmpDeltas() {
    std::vector<uint8_t> codes;
    for (int i = 0; i < 8000; ++i) codes.insert(codes.end(), {0, 2, 0, 255});
    codes.insert(codes.end(), {0, 1});
    return RleBmp(1036, 2040000, false, codes);
}

} // namespace iotest

// ---- TIFF fixtures written with libtiff ----

#include <functional>

#include <tiffio.h>

namespace iotest {

// Writes a TIFF with libtiff: setTags sets the fields, writeData the scanlines, strips or tiles;
// returns the file's bytes.
inline std::vector<uint8_t> MakeTiff(const std::function<void(TIFF*)>& setTags,
                                     const std::function<void(TIFF*)>& writeData) {
    testimg::TempDir dir;
    const std::string file = dir.file("t.tif");
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    setTags(tif);
    writeData(tif);
    TIFFClose(tif);
    return ReadBytes(file);
}

// Sets element i of a tag of the first directory of a little-endian TIFF. A single value becomes
// a LONG in place; an array keeps its type (SHORT or LONG).
inline void PatchTiffTag(std::vector<uint8_t>& d, unsigned tag, unsigned i, uint32_t v) {
    auto le = [&](size_t at, int n) {
        uint32_t r = 0;
        for (int k = n - 1; k >= 0; --k) r = r << 8 | d[at + static_cast<size_t>(k)];
        return r;
    };
    auto put = [&](size_t at, uint32_t x, int n) {
        for (int k = 0; k < n; ++k) d[at + static_cast<size_t>(k)] = static_cast<uint8_t>(x >> (8 * k));
    };
    const size_t ifd = le(4, 4);
    const unsigned count = le(ifd, 2);
    for (unsigned e = 0; e < count; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if (le(at, 2) != tag) continue;
        const unsigned type = le(at + 2, 2);
        const uint32_t n = le(at + 4, 4);
        if (n == 1) {
            put(at + 2, 4, 2); // LONG
            put(at + 8, v, 4);
            return;
        }
        const int size = type == 3 ? 2 : 4;
        const size_t base = static_cast<size_t>(n) * size <= 4 ? at + 8 : le(at + 8, 4);
        put(base + static_cast<size_t>(i) * size, v, size);
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A 64 x 64 1-bit image in separate planes (so libtiff's RGBA reader takes it), deflated, in
// strips of rowsPerStrip rows.
inline std::vector<uint8_t> TiffOneBitPlanar(uint32_t rowsPerStrip) {
    return MakeTiff(
        [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64u);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 64u);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        },
        [](TIFF* t) {
            for (uint32_t y = 0; y < 64; ++y) {
                uint8_t row[8];
                for (int i = 0; i < 8; ++i) row[i] = static_cast<uint8_t>(y * 37 + i * 101);
                TIFFWriteScanline(t, row, y, 0);
            }
        });
}

// The same, one strip, declaring another size: far more pixels than its data could hold.
inline std::vector<uint8_t> TiffOneBitPlanarOfSize(uint32_t w, uint32_t h) {
    auto d = TiffOneBitPlanar(0xFFFFFFFFu);
    PatchTiffTag(d, 256, 0, w);
    PatchTiffTag(d, 257, 0, h);
    return d;
}

// Four strips, the last one's byte count cut to 3: its deflate stream ends early.
inline std::vector<uint8_t> TiffOneBitPlanarTruncatedStrip() {
    auto d = TiffOneBitPlanar(16);
    PatchTiffTag(d, 279, 3, 3);
    return d;
}

// A 1 x 1 grey image in one 16 x 16 tile whose declared tile size is then changed.
inline std::vector<uint8_t> TiffWithTileSize(uint32_t tw, uint32_t th) {
    auto d = MakeTiff(
        [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        },
        [](TIFF* t) {
            uint8_t tile[256] = {42};
            TIFFWriteTile(t, tile, 0, 0, 0, 0);
        });
    PatchTiffTag(d, 322, 0, tw);
    PatchTiffTag(d, 323, 0, th);
    return d;
}

// A float grey TIFF of 1000 x 32 in two deflated strips of 16 rows, declaring 300000 rows, padded
// to 300 KB: within what the file's size allows, but its strips run out after the second.
inline std::vector<uint8_t> TiffFloatTallerThanItsStrips() {
    auto d = MakeTiff(
        [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1000u);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32u);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        },
        [](TIFF* t) {
            std::vector<float> row(1000);
            for (uint32_t y = 0; y < 32; ++y) {
                for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<float>((x + y) % 7) / 7.0f;
                TIFFWriteScanline(t, row.data(), y, 0);
            }
        });
    PatchTiffTag(d, 257, 0, 300000);
    d.resize(300 * 1024, 0);
    return d;
}

} // namespace iotest
