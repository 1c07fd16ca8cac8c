// What decoding in the helper process costs beside decoding in this process, on 24 MP files: a
// JPEG 2000 file at a tenth of the size and a lossless one, a Bayer DNG, an 8-bit RGB DICOM file,
// the first frame of a Motion JPEG AVI, and of the pack's own readers a baseline and a progressive
// JPEG, a PNG, an LZW TIFF and a PSD document of three layers (read flattened, as a bare bitmap
// reads it). BM_LoadBatch opens 200 JPEG photos of a megapixel one after another, as a batch run
// does, each in a helper of its own or all in this process.
// BM_LoadFromFile is what the user waits for: TPictorIO::LoadFromFile of the file on disk (written
// once to /tmp) into a bare bitmap, route:1 through the helper (its descriptor handed over, the
// helper started ahead with the memory the last decode held faulted in, the decode under its
// limits, the picture copied out of its memory), route:2 the same with nothing faulted in ahead,
// route:0 in this process; each path opens the file once untimed first, so that neither pays a
// first touch the other does not. An in-process decode reuses the memory this process's earlier
// decodes freed, so it depends on what ran before it: run alone, it faults all its working memory
// in afresh (for DICOM, 70,000 faults a decode) and is far slower. BM_DecodeInProcess and BM_DecodeInHelper read the same bytes
// from memory both ways, the helper's handed over in a memfd (as a stream's are).
// cpu_s is the CPU time of a decode, every thread's and the helper's with its start; faults and
// child_faults its page faults, here and in the helper.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "support/BenchImages.h"
#include "platform/pictor/IEView.h"
#include "tests/platform/pictor/DicomFixtures.h"
#include "tests/platform/pictor/JpegTestSupport.h"
#include "tests/platform/pictor/RawFixtures.h"
#include "tests/platform/pictor/VideoFixtures.h"

using namespace pictor;

namespace {

struct TFixture {
    const char* decoder;
    const char* format;
    const char* extension;
    std::unique_ptr<TIEBitmap> (*read)(const uint8_t*, size_t);
    std::vector<uint8_t> bytes;
    std::string path; // the bytes on disk, once written
};

std::vector<uint8_t> Jpeg2000() { return io::WriteJPEG2000(benchimg::Photo24MP(), false, false, 0.1); }
// Lossless: the slowest honest JPEG 2000 file, what its CPU budget is set by.
std::vector<uint8_t> Jpeg2000Lossless() { return io::WriteJPEG2000(benchimg::Photo24MP(), false, true, 1); }

std::vector<uint8_t> Dng() {
    const double neutral[3] = {0.5, 1.0, 0.75};
    const TIEBitmap& photo = benchimg::Photo24MP();
    return rawfixture::MakeDng(benchimg::PhotoWidth, benchimg::PhotoHeight, 1, neutral, [&](int x, int y, int c) {
        const TRGB p = photo.GetPixels(x, y);
        const int v = c == 0 ? p.r : c == 1 ? p.g : p.b;
        return static_cast<int>(v * 16 * neutral[c]);
    });
}

std::vector<uint8_t> Dicom() {
    const TIEBitmap& photo = benchimg::Photo24MP();
    dicomfixture::TDicom d;
    d.w = photo.Width();
    d.h = photo.Height();
    d.samples = 3;
    d.pi = gdcm::PhotometricInterpretation::RGB;
    d.pixels.reserve(size_t(d.w) * size_t(d.h) * 3);
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const TRGB p = photo.GetPixels(x, y);
            d.pixels.insert(d.pixels.end(), {p.r, p.g, p.b});
        }
    return dicomfixture::GdcmFile(d);
}

std::vector<uint8_t> Video() {
    const std::string path = "/tmp/bench_decoder_helper_" + std::to_string(::getpid()) + ".avi";
    const TIEBitmap& photo = benchimg::Photo24MP();
    std::vector<uint8_t> bytes = videofixture::EncodeClip(path, "avi", AV_CODEC_ID_MJPEG, {&photo});
    std::remove(path.c_str());
    return bytes;
}

std::vector<uint8_t> JpegOf(iotest::TJpegCoding coding) { return iotest::EncodeJpeg(benchimg::Photo24MP(), coding, 90); }

// A document of three layers over the whole canvas: the photo, and two partly transparent copies
// of it, one moved, the other screened, as a bare bitmap reads it (flattened as it is read).
std::vector<uint8_t> PsdThreeLayers() {
    const TIEBitmap& photo = benchimg::Photo24MP();
    std::vector<std::unique_ptr<TIELayer>> owned;
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_unique<TIEBitmap>();
        b->Assign(photo);
        if (i > 0)
            for (int y = 0; y < b->Height(); ++y) std::memset(b->AlphaChannel()->ScanLine(y), 96 * i, size_t(b->Width()));
        owned.push_back(std::make_unique<TIELayer>(std::move(b)));
    }
    owned[1]->PosX = 40;
    owned[2]->Operation = ielScreen;
    std::vector<const TIELayer*> layers;
    for (const auto& l : owned) layers.push_back(l.get());
    return io::WritePSD(layers, photo.Width(), photo.Height(), *io::FlattenLayers(layers, photo.Width(), photo.Height()));
}

std::unique_ptr<TIEBitmap> ReadJpegUpright(const uint8_t* data, size_t size) { return io::ReadJPEG(data, size, false); }
std::unique_ptr<TIEBitmap> ReadTiffPlain(const uint8_t* data, size_t size) { return io::ReadTIFF(data, size, false); }
std::unique_ptr<TIEBitmap> ReadPsdFlat(const uint8_t* data, size_t size) { return io::ReadPSDFlattened(data, size).merged; }

TFixture& Fixture(int i) {
    static TFixture fixtures[] = {
        {"jpeg2000", "JPEG 2000", "jp2", io::ReadJPEG2000, {}, {}},
        {"raw", "camera RAW", "dng", io::ReadRAW, {}, {}},
        {"dicom", "DICOM", "dcm", io::ReadDICOM, {}, {}},
        {"video", "video", "avi", io::ReadVideoFrame, {}, {}},
        {"jpeg2000", "JPEG 2000", "jp2", io::ReadJPEG2000, {}, {}},
        // The pack's own readers: what a user opens most.
        {"file", "JPEG baseline", "jpg", ReadJpegUpright, {}, {}},
        {"file", "JPEG progressive", "jpg", ReadJpegUpright, {}, {}},
        {"file", "PNG", "png", io::ReadPNG, {}, {}},
        {"file", "TIFF LZW", "tif", ReadTiffPlain, {}, {}},
        {"file", "PSD, three layers", "psd", ReadPsdFlat, {}, {}},
    };
    TFixture& f = fixtures[i];
    if (f.bytes.empty()) {
        switch (i) {
            case 0: f.bytes = Jpeg2000(); break;
            case 1: f.bytes = Dng(); break;
            case 2: f.bytes = Dicom(); break;
            case 3: f.bytes = Video(); break;
            case 4: f.bytes = Jpeg2000Lossless(); break;
            case 5: f.bytes = JpegOf(iotest::TJpegCoding::Baseline); break;
            case 6: f.bytes = JpegOf(iotest::TJpegCoding::Progressive); break;
            case 7: f.bytes = io::WritePNG(benchimg::Photo24MP()); break;
            case 8: f.bytes = io::WriteTIFF(benchimg::Photo24MP(), ioTIFF_LZW); break;
            default: f.bytes = PsdThreeLayers(); break;
        }
    }
    return f;
}

// The fixture's file on disk, written once for every repetition and removed at exit.
const std::string& FileOf(int i) {
    TFixture& f = Fixture(i);
    if (f.path.empty()) {
        f.path = "/tmp/bench_decoder_helper_" + std::to_string(::getpid()) + "_" + std::to_string(i) + "." + f.extension;
        std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
        static struct TRemover {
            std::vector<std::string> paths;
            ~TRemover() {
                for (const std::string& p : paths) std::remove(p.c_str());
            }
        } written;
        written.paths.push_back(f.path);
    }
    return f.path;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Page faults of this process or of its reaped children: a fresh helper touches every page for the
// first time, and on a virtual machine each fault can cost tens of microseconds.
double FaultsOf(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_minflt);
}

// CPU seconds of this process (every thread) or of its reaped children.
double CpuOf(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

void BM_DecodeInProcess(benchmark::State& state) {
    TFixture& f = Fixture(int(state.range(0)));
    state.SetLabel(f.format);
    const double cpu = CpuOf(RUSAGE_SELF);
    const double faults = FaultsOf(RUSAGE_SELF);
    for (auto _ : state) {
        auto bmp = f.read(f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
    // All the decoder's threads: what the helper's CPU limit would count.
    state.counters["cpu_s"] = benchmark::Counter((CpuOf(RUSAGE_SELF) - cpu) / double(state.iterations()));
    state.counters["faults"] = benchmark::Counter((FaultsOf(RUSAGE_SELF) - faults) / double(state.iterations()));
}

void BM_DecodeInHelper(benchmark::State& state) {
    TFixture& f = Fixture(int(state.range(0)));
    state.SetLabel(f.format);
    // The first decode also starts the helper that waits for the next.
    io::detail::DecodeInHelper({f.decoder, f.format}, f.bytes.data(), f.bytes.size());
    io::detail::AwaitReapedHelpers();
    const double cpu = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN);
    const double faults = FaultsOf(RUSAGE_SELF), childFaults = FaultsOf(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto bmp = io::detail::DecodeInHelper({f.decoder, f.format}, f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
    io::detail::AwaitReapedHelpers();
    // This process's and the helpers' (their start included).
    state.counters["cpu_s"] =
        benchmark::Counter((CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN) - cpu) / double(state.iterations()));
    state.counters["faults"] = benchmark::Counter((FaultsOf(RUSAGE_SELF) - faults) / double(state.iterations()));
    state.counters["child_faults"] = benchmark::Counter((FaultsOf(RUSAGE_CHILDREN) - childFaults) / double(state.iterations()));
}

// How a row opens its file: in this process, through the helper, or through the helper started
// ahead with no memory faulted in while it waited (its blocks from fresh pages).
enum TRoute { InProcess = 0, Helper = 1, HelperNotWarmed = 2 };
const char* RouteName(int route) {
    return route == InProcess ? ", in-process" : route == Helper ? ", helper" : ", helper, nothing faulted in ahead";
}

// Runs open() once untimed (the first touch of the files, a helper started ahead), then timed,
// with the CPU time and faults of this process and of the helpers.
template <typename Open>
void TimeOpening(benchmark::State& state, int route, Open open, bool oneAtATime = false) {
    io::detail::SetHelperDecoding(route != InProcess);
    io::detail::SetHelperWarming(route != HelperNotWarmed);
    open();
    // A child's CPU time and faults are counted once it is reaped, which is off the decode's path.
    io::detail::AwaitReapedHelpers();
    const double cpu = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN);
    const double faults = FaultsOf(RUSAGE_SELF), childFaults = FaultsOf(RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (oneAtATime) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            state.ResumeTiming();
        }
        open();
    }
    io::detail::AwaitReapedHelpers();
    state.counters["cpu_s"] =
        benchmark::Counter((CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN) - cpu) / double(state.iterations()));
    state.counters["faults"] = benchmark::Counter((FaultsOf(RUSAGE_SELF) - faults) / double(state.iterations()));
    state.counters["child_faults"] = benchmark::Counter((FaultsOf(RUSAGE_CHILDREN) - childFaults) / double(state.iterations()));
    io::detail::SetHelperDecoding(true);
    io::detail::SetHelperWarming(true);
}

void Load(const std::string& path) {
    TIEBitmap bmp;
    TPictorIO(&bmp).LoadFromFile(path);
    benchmark::DoNotOptimize(bmp.ScanLine(0));
}

void BM_LoadFromFile(benchmark::State& state) {
    const std::string& path = FileOf(int(state.range(0)));
    const int route = int(state.range(1));
    state.SetLabel(std::string(Fixture(int(state.range(0))).format) + RouteName(route));
    // A user opens one file at a time: the helper started ahead has had its moment to get ready
    // (its faulting in, off the decode's path, is counted in cpu_s). BM_LoadBatch opens back to back.
    TimeOpening(state, route, [&] { Load(path); }, true);
}

// A batch of 200 photos of a megapixel, each its own file, opened one after another through
// TPictorIO as a batch run does: in this process, or each through a helper of its own.
void BM_LoadBatch(benchmark::State& state) {
    constexpr int Files = 200;
    const int route = int(state.range(0));
    state.SetLabel(std::string("200 JPEG of 1 MP") + RouteName(route));
    static const std::vector<std::string> paths = [] {
        const TIEBitmap part(benchimg::Photo24MP(), 0, 0, 1155, 866);
        const std::vector<uint8_t> jpeg = io::WriteJPEG(part, 90);
        std::vector<std::string> written;
        for (int i = 0; i < Files; ++i) {
            written.push_back("/tmp/bench_decoder_helper_" + std::to_string(::getpid()) + "_batch_" + std::to_string(i) + ".jpg");
            std::ofstream(written.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
        return written;
    }();
    static struct TRemover {
        ~TRemover() {
            for (const std::string& p : paths) std::remove(p.c_str());
        }
    } remover;
    TimeOpening(state, route, [&] {
        for (const std::string& p : paths) Load(p);
    });
}

} // namespace

// Both paths of a file side by side: in this process, then through the helper.
BENCHMARK(BM_LoadFromFile)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int file = 0; file < 10; ++file) b->Args({file, InProcess})->Args({file, Helper})->Args({file, HelperNotWarmed});
    })
    ->ArgNames({"file", "route"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadBatch)->Arg(InProcess)->Arg(Helper)->Arg(HelperNotWarmed)->ArgName("route")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeInProcess)->DenseRange(0, 4)->ArgName("file")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeInHelper)->DenseRange(0, 4)->ArgName("file")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
