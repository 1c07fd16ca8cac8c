// The work budget of every reader against the slowest honest files of each format that could be
// made: a 24 MP noise photo (every sample random, the most data and the longest decode each coding
// gives) in its format's slowest layout, or the 24 MP photo where a format's coding is slowest on
// a real picture (JPEG 2000 lossless, a camera's raw file, LZMA beside its noise rows). Each run
// reports the read's CPU seconds (the whole process's, as the decoding helper's limit counts
// them) beside the budget the table gives a picture of that size, and their ratio, which must
// stay under a quarter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "support/BenchImages.h"
#include "tests/platform/pictor/JpegTestSupport.h"
#include "tests/platform/pictor/RawFixtures.h"
#include "tests/platform/pictor/VideoFixtures.h"

using namespace pictor;

namespace {

constexpr int W = benchimg::PhotoWidth, H = benchimg::PhotoHeight;

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Every byte of every row random.
std::unique_ptr<TIEBitmap> Noise(TIEPixelFormat format) {
    auto b = std::make_unique<TIEBitmap>(W, H, format);
    uint32_t s = 2463534242u;
    const size_t rowBytes = format == ie48RGB                   ? size_t(W) * 6
                            : format == ie8g || format == ie8p ? size_t(W)
                            : format == ie1g                   ? size_t(W + 7) / 8
                                                               : size_t(W) * 3;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(Next(s) >> 7);
    }
    if (format == ie8p)
        for (int i = 0; i < 256; ++i) b->SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
    return b;
}

// Interlaced 16-bit RGB with alpha, all random, through libpng directly (our writer writes no
// interlaced files).
std::vector<uint8_t> InterlacedDeepPng() {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, W, H, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<uint8_t> image(size_t(W) * 8 * H);
    uint32_t s = 88172645u;
    for (uint8_t& v : image) v = static_cast<uint8_t>(Next(s) >> 5);
    std::vector<png_bytep> rows(H);
    for (int y = 0; y < H; ++y) rows[size_t(y)] = image.data() + size_t(y) * W * 8;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The bytes of the file at path, empty when it cannot be read.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// A TIFF made by libtiff itself: setup sets the page's fields, row(y, out) fills the stored row y.
std::vector<uint8_t> LibTiffFile(size_t rowBytes, const std::function<void(TIFF*)>& setup,
                                 const std::function<void(int, uint8_t*)>& row) {
    char path[] = "/tmp/bench_budget_XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(W));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(H));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setup(tif);
    std::vector<uint8_t> stored(rowBytes);
    for (int y = 0; y < H; ++y) {
        row(y, stored.data());
        TIFFWriteScanline(tif, stored.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    std::vector<uint8_t> out = FileBytes(path);
    ::unlink(path);
    return out;
}

// The rows of an RGB bitmap (8- or 16-bit) as a TIFF stores them: r, g, b.
std::function<void(int, uint8_t*)> RgbRows(const TIEBitmap& b) {
    return [&b](int y, uint8_t* out) {
        if (b.PixelFormat() == ie48RGB) {
            std::memcpy(out, b.ScanLine(y), size_t(W) * 6);
            return;
        }
        const TRGB* p = b.Row<TRGB>(y);
        for (int x = 0; x < W; ++x) {
            out[3 * size_t(x)] = p[x].r;
            out[3 * size_t(x) + 1] = p[x].g;
            out[3 * size_t(x) + 2] = p[x].b;
        }
    };
}

// JPEG-compressed YCbCr TIFF in strips of 16 rows.
std::vector<uint8_t> JpegTiff(const TIEBitmap& b) {
    return LibTiffFile(
        size_t(W) * 3,
        [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        },
        RgbRows(b));
}

// LZMA-compressed RGB TIFF as `tiffcp -c lzma` writes it (libtiff's default preset and strips),
// with or without the horizontal predictor; empty when libtiff was built without LZMA.
std::vector<uint8_t> LzmaTiff(const TIEBitmap& b, bool predictor) {
    if (!TIFFIsCODECConfigured(COMPRESSION_LZMA)) return {};
    const int bits = b.PixelFormat() == ie48RGB ? 16 : 8;
    return LibTiffFile(
        size_t(W) * 3 * size_t(bits / 8),
        [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZMA);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            if (predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        },
        RgbRows(b));
}

// The 24 MP photo at 16 bits a sample (each 8-bit sample spread over the 16 bits with a little
// grain, as a raw converter's output has).
std::unique_ptr<TIEBitmap> DeepPhoto() {
    const TIEBitmap& photo = benchimg::Photo24MP();
    auto b = std::make_unique<TIEBitmap>(W, H, ie48RGB);
    uint32_t s = 1013904223u;
    for (int y = 0; y < H; ++y) {
        const TRGB* p = photo.Row<TRGB>(y);
        uint16_t* out = b->Row<uint16_t>(y);
        for (int x = 0; x < W; ++x) {
            const uint8_t v[3] = {p[x].r, p[x].g, p[x].b};
            for (int c = 0; c < 3; ++c) out[3 * x + c] = uint16_t(std::min(65535, v[c] * 257 + int(Next(s) >> 26)));
        }
    }
    return b;
}

// Plain (text) PNM: every sample a decimal number, the slowest of the family to parse.
std::vector<uint8_t> PlainDeepPnm(const TIEBitmap& deep) {
    std::string s = "P3\n" + std::to_string(W) + " " + std::to_string(H) + "\n65535\n";
    s.reserve(size_t(W) * H * 3 * 6 + 64);
    char number[8];
    for (int y = 0; y < H; ++y) {
        const uint16_t* p = deep.Row<uint16_t>(y);
        for (int i = 0; i < W * 3; ++i) {
            const int n = std::snprintf(number, sizeof number, "%u ", unsigned(p[i]));
            s.append(number, size_t(n));
        }
        s += '\n';
    }
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A camera's long clip cut just after a key frame: a pan across the photo with film grain, so that
// every picture carries motion and residual, coded by x264 (CABAC, B-frames) with a key frame every
// 250 pictures (x264's default), its first key frame cut out and the clip going on a
// few pictures past the next. The video reader shows the first frame that comes out: each of the
// 249 pictures before the next key frame is decoded at full size first.
std::vector<uint8_t> CutLongGopClip(const char* options, int w = W, int h = H) {
    constexpr size_t Interval = 250;
    const TIEBitmap& photo = benchimg::Photo24MP();
    TIEBitmap frame(w, h, ie24RGB);
    uint32_t s = 521288629u;
    // A window of the photo as large as the clip's picture, panning across the whole photo.
    const auto frameAt = [&](size_t i) -> const TIEBitmap& {
        const int dx = int(i * 12) % W, dy = int(i * 4) % H;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = photo.ScanLine((y + dy) % H);
            uint8_t* dst = frame.ScanLine(y);
            for (int x = 0; x < w * 3; ++x) {
                const int grain = int((Next(s) >> 24) & 15) - 8;
                dst[x] = uint8_t(std::clamp(src[(x + dx * 3) % (W * 3)] + grain, 0, 255));
            }
        }
        return frame;
    };
    auto packets = videofixture::EncoderPackets("libx264", w, h, Interval + 10, frameAt, options, 4);
    if (packets.size() < Interval) return {};
    const std::string path = "/tmp/bench_budget_" + std::to_string(::getpid()) + ".avi";
    auto bytes = videofixture::MuxPackets(
        path, "avi", {videofixture::TStream{AV_CODEC_ID_H264, w, h, videofixture::WithoutTheKeyFrame(packets)}});
    std::remove(path.c_str());
    return bytes;
}

// A camera's raw photo in a DNG (lossless JPEG), demosaicked by LibRaw.
std::vector<uint8_t> Dng() {
    const double neutral[3] = {0.5, 1.0, 0.75};
    const TIEBitmap& photo = benchimg::Photo24MP();
    return rawfixture::MakeDng(W, H, 1, neutral, [&](int x, int y, int c) {
        const TRGB p = photo.GetPixels(x, y);
        return static_cast<int>((c == 0 ? p.r : c == 1 ? p.g : p.b) * 16 * neutral[c]);
    });
}

// The photo as a lossless HD Photo, by jxrlib's own encoder tool; empty when it is missing.
std::vector<uint8_t> LosslessHdPhoto() {
    const std::string stem = "/tmp/bench_budget_" + std::to_string(::getpid());
    {
        const std::vector<uint8_t> bmp = io::WriteBMP(benchimg::Photo24MP());
        FILE* f = std::fopen((stem + ".bmp").c_str(), "wb");
        if (!f) return {};
        std::fwrite(bmp.data(), 1, bmp.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "JxrEncApp -i " + stem + ".bmp -o " + stem + ".jxr -q 1 >/dev/null 2>&1";
    std::vector<uint8_t> out;
    if (std::system(cmd.c_str()) == 0) out = FileBytes(stem + ".jxr");
    std::remove((stem + ".bmp").c_str());
    std::remove((stem + ".jxr").c_str());
    return out;
}

// The process's CPU time: the decoding helper's limit counts every thread of a decoder that
// decodes on several (OpenJPEG, LibRaw).
double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct TSlowFile {
    const char* format;
    const char* layout;
    std::function<std::vector<uint8_t>()> make;
    std::function<std::unique_ptr<TIEBitmap>(const std::vector<uint8_t>&)> read;
    int64_t pixels = int64_t(W) * H; // of the picture, for its budget
};

const std::vector<TSlowFile>& SlowFiles() {
    static const std::vector<TSlowFile> files = [] {
        auto jpegRead = [](const std::vector<uint8_t>& d) { return io::ReadJPEG(d.data(), d.size(), false); };
        auto noiseJpeg = [](iotest::TJpegCoding coding) {
            return [coding] { return iotest::EncodeJpeg(*Noise(ie24RGB), coding, 100); };
        };
        auto scriptJpeg = [](bool arithmetic) {
            return [arithmetic] {
                return iotest::EncodeJpegWithScript(*Noise(ie24RGB), iotest::TJpegScript::BandsOverThreeBitPlanes, arithmetic);
            };
        };
        auto pngRead = [](const std::vector<uint8_t>& d) { return io::ReadPNG(d.data(), d.size()); };
        auto tiffRead = [](const std::vector<uint8_t>& d) { return io::ReadTIFF(d.data(), d.size()); };
        // In this process, as the helper runs it: one decoding thread.
        auto videoRead = [](const std::vector<uint8_t>& d) { return io::ReadVideoFrame(d.data(), d.size()); };
        return std::vector<TSlowFile>{
            {"JPEG", "baseline q100", noiseJpeg(iotest::TJpegCoding::Baseline), jpegRead},
            {"JPEG", "progressive q100", noiseJpeg(iotest::TJpegCoding::Progressive), jpegRead},
            {"JPEG", "arithmetic progressive q100", noiseJpeg(iotest::TJpegCoding::ArithmeticProgressive), jpegRead},
            {"JPEG", "26 scans over 3 bit planes", scriptJpeg(false), jpegRead},
            {"JPEG", "26 scans over 3 bit planes, arithmetic", scriptJpeg(true), jpegRead},
            {"PNG", "RGB 8-bit", [] { return io::WritePNG(*Noise(ie24RGB), 1); }, pngRead},
            {"PNG", "interlaced RGBA 16-bit", InterlacedDeepPng, pngRead},
            {"TIFF", "RGB 16-bit LZW predictor", [] { return io::WriteTIFF(*Noise(ie48RGB), ioTIFF_LZW); }, tiffRead},
            {"TIFF", "RGB 16-bit deflate predictor", [] { return io::WriteTIFF(*Noise(ie48RGB), ioTIFF_DEFLATE); }, tiffRead},
            {"TIFF", "JPEG YCbCr q100", [] { return JpegTiff(*Noise(ie24RGB)); }, tiffRead},
            {"TIFF", "RGB 8-bit LZMA", [] { return LzmaTiff(*Noise(ie24RGB), false); }, tiffRead},
            {"TIFF", "RGB 8-bit LZMA predictor", [] { return LzmaTiff(*Noise(ie24RGB), true); }, tiffRead},
            {"TIFF", "RGB 16-bit LZMA", [] { return LzmaTiff(*Noise(ie48RGB), false); }, tiffRead},
            {"TIFF", "RGB 16-bit LZMA predictor", [] { return LzmaTiff(*Noise(ie48RGB), true); }, tiffRead},
            {"TIFF", "photo RGB 8-bit LZMA", [] { return LzmaTiff(benchimg::Photo24MP(), false); }, tiffRead},
            {"TIFF", "photo RGB 8-bit LZMA predictor", [] { return LzmaTiff(benchimg::Photo24MP(), true); }, tiffRead},
            {"TIFF", "photo RGB 16-bit LZMA", [] { return LzmaTiff(*DeepPhoto(), false); }, tiffRead},
            {"TIFF", "photo RGB 16-bit LZMA predictor", [] { return LzmaTiff(*DeepPhoto(), true); }, tiffRead},
            {"GIF", "8-bit noise", [] { return io::WriteGIF(*Noise(ie8p), false); },
             [](const std::vector<uint8_t>& d) { return io::ReadGIF(d.data(), d.size()); }},
            {"BMP", "32-bit with alpha",
             [] {
                 auto b = Noise(ie24RGB);
                 TIEBitmap* alpha = b->AlphaChannel();
                 uint32_t s = 362436069u;
                 for (int y = 0; y < H; ++y)
                     for (int x = 0; x < W; ++x) alpha->ScanLine(y)[x] = static_cast<uint8_t>(Next(s) >> 9);
                 return io::WriteBMP(*b);
             },
             [](const std::vector<uint8_t>& d) { return io::ReadBMP(d.data(), d.size()); }},
            {"TGA", "RLE 24-bit", [] { return io::WriteTGA(*Noise(ie24RGB), true); },
             [](const std::vector<uint8_t>& d) { return io::ReadTGA(d.data(), d.size()); }},
            {"PCX", "RLE 24-bit", [] { return io::WritePCX(*Noise(ie24RGB)); },
             [](const std::vector<uint8_t>& d) { return io::ReadPCX(d.data(), d.size()); }},
            {"PNM", "plain P3 16-bit", [] { return PlainDeepPnm(*Noise(ie48RGB)); },
             [](const std::vector<uint8_t>& d) { return io::ReadPNM(d.data(), d.size()); }},
            {"WBMP", "1-bit", [] { return io::WriteWBMP(*Noise(ie1g)); },
             [](const std::vector<uint8_t>& d) { return io::ReadWBMP(d.data(), d.size()); }},
            {"JPEG 2000", "photo lossless", [] { return io::WriteJPEG2000(benchimg::Photo24MP(), false, true, 1); },
             [](const std::vector<uint8_t>& d) { return io::ReadJPEG2000(d.data(), d.size()); }},
            {"camera RAW", "DNG, lossless JPEG photo", Dng,
             [](const std::vector<uint8_t>& d) { return io::ReadRAW(d.data(), d.size()); }},
            {"HD Photo", "photo lossless", LosslessHdPhoto,
             [](const std::vector<uint8_t>& d) { return io::ReadHDPhoto(d.data(), d.size()); }},
            {"video", "H.264 CABAC B-frames, 249 pictures before the first frame",
             [] { return CutLongGopClip("preset=veryfast:crf=18:g=250:sc_threshold=0"); }, videoRead},
            // The same at a megapixel: what a small honest clip needs.
            {"video", "1 MP H.264 CABAC B-frames, 249 pictures before the first frame",
             [] { return CutLongGopClip("preset=veryfast:crf=18:g=250:sc_threshold=0", 1152, 864); }, videoRead,
             1152 * 864},
        };
    }();
    return files;
}

void BM_SlowestHonestFile(benchmark::State& state) {
    const TSlowFile& f = SlowFiles()[size_t(state.range(0))];
    state.SetLabel(std::string(f.format) + " " + f.layout);
    // Made once for all repetitions (a video clip takes minutes to encode).
    static int made = -1;
    static std::vector<uint8_t> bytes;
    if (made != int(state.range(0))) {
        bytes = f.make();
        made = int(state.range(0));
    }
    double cpu = 0;
    // A file past its budget is measured whole rather than refused: its share then shows by how much.
    io::detail::TScopedBudgetScale unbounded(100);
    if (bytes.empty()) {
        state.SkipWithError("this file cannot be made here");
        return;
    }
    for (auto _ : state) {
        const double start = ProcessCpuSeconds();
        auto b = f.read(bytes);
        cpu = ProcessCpuSeconds() - start;
        benchmark::DoNotOptimize(b->ScanLine(0));
    }
    const double budget = io::detail::DecodeTimeOf(f.format).For(f.pixels);
    state.counters["cpu_s"] = cpu;
    state.counters["budget_s"] = budget;
    state.counters["share"] = cpu / budget;
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_SlowestHonestFile)->DenseRange(0, int(SlowFiles().size()) - 1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// What a reader's loop pays for a call of Over: a look at the coarse clock, the thread's clock
// once every couple of milliseconds. Beside it, reading the thread's clock on every call.
void BM_WorkBudgetOver(benchmark::State& state) {
    const io::detail::TScopedBudgetScale unbounded(1000);
    io::detail::TWorkBudget budget("PNG", 1);
    for (auto _ : state) benchmark::DoNotOptimize(budget.Over(1));
    state.counters["clock_reads"] = double(budget.ClockReads());
}
BENCHMARK(BM_WorkBudgetOver);

void BM_ThreadClockEveryCall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(io::detail::ThreadCpuSeconds());
}
BENCHMARK(BM_ThreadClockEveryCall);

} // namespace

BENCHMARK_MAIN();
