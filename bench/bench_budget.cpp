// The work budget of the readers that decode in this process, against the slowest honest files of
// each format that could be made: a 24 MP noise photo (every sample random, the most data and the
// longest decode each coding gives) in its format's slowest layout. Each run reports the read's
// CPU seconds beside the budget the table gives a picture of that size, and their ratio, which
// must stay under a quarter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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

// JPEG-compressed YCbCr TIFF in strips of 16 rows, through libtiff directly.
std::vector<uint8_t> JpegTiff(const TIEBitmap& b) {
    char path[] = "/tmp/bench_budget_XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(W));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(H));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
        const TRGB* p = b.Row<TRGB>(y);
        for (int x = 0; x < W; ++x) {
            row[3 * size_t(x)] = p[x].r;
            row[3 * size_t(x) + 1] = p[x].g;
            row[3 * size_t(x) + 2] = p[x].b;
        }
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    ::unlink(path);
    return out;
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
std::vector<uint8_t> CutLongGopClip(const char* options) {
    constexpr size_t Interval = 250;
    const TIEBitmap& photo = benchimg::Photo24MP();
    TIEBitmap frame(W, H, ie24RGB);
    uint32_t s = 521288629u;
    const auto frameAt = [&](size_t i) -> const TIEBitmap& {
        const int dx = int(i * 12) % W, dy = int(i * 4) % H;
        for (int y = 0; y < H; ++y) {
            const uint8_t* src = photo.ScanLine((y + dy) % H);
            uint8_t* dst = frame.ScanLine(y);
            for (int x = 0; x < W * 3; ++x) {
                const int grain = int((Next(s) >> 24) & 15) - 8;
                dst[x] = uint8_t(std::clamp(src[(x + dx * 3) % (W * 3)] + grain, 0, 255));
            }
        }
        return frame;
    };
    auto packets = videofixture::EncoderPackets("libx264", W, H, Interval + 10, frameAt, options, 4);
    if (packets.size() < Interval) return {};
    const std::string path = "/tmp/bench_budget_" + std::to_string(::getpid()) + ".avi";
    auto bytes = videofixture::MuxPackets(
        path, "avi", {videofixture::TStream{AV_CODEC_ID_H264, W, H, videofixture::WithoutTheKeyFrame(packets)}});
    std::remove(path.c_str());
    return bytes;
}

struct TSlowFile {
    const char* format;
    const char* layout;
    std::function<std::vector<uint8_t>()> make;
    std::function<std::unique_ptr<TIEBitmap>(const std::vector<uint8_t>&)> read;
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
            {"video", "H.264 CABAC B-frames, 249 pictures before the first frame",
             [] { return CutLongGopClip("preset=veryfast:crf=18:g=250:sc_threshold=0"); }, videoRead},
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
    for (auto _ : state) {
        const double start = io::detail::ThreadCpuSeconds();
        auto b = f.read(bytes);
        cpu = io::detail::ThreadCpuSeconds() - start;
        benchmark::DoNotOptimize(b->ScanLine(0));
    }
    const double budget = io::detail::DecodeTimeOf(f.format).For(int64_t(W) * H);
    state.counters["cpu_s"] = cpu;
    state.counters["budget_s"] = budget;
    state.counters["share"] = cpu / budget;
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_SlowestHonestFile)->DenseRange(0, int(SlowFiles().size()) - 1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
