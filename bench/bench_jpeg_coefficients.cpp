// Large progressive JPEG files, whose cost is mostly the first touch of the coefficients a
// progressive decode keeps for every block (2 bytes a sample): a flat 16384 x 16384 grey picture
// in libjpeg's own progression, and the hand-written flat pictures whose in-order refinement scans
// are padded with bytes the decoder skips, in grey and colour, which spend the free visits a real
// flat picture needs before they are refused. Each run reports the read's CPU seconds (user and
// system, where the page faults go) and the peak resident memory it added, beside whether the
// file opened; the 24 MP photo rows are in bench_io.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/pictor/IEPixelMemory.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "tests/platform/pictor/JpegTestSupport.h"

using namespace pictor;

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
uint64_t StatusKB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtoull(line + n + 1, nullptr, 10);
    std::fclose(f);
    return kb;
}

// Starts the peak resident memory afresh at what the process holds now.
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The flat grey picture written by libjpeg in its default progression, a row at a time.
std::vector<uint8_t> FlatProgressive(int size) {
    iotest::TJpegMemoryEncoder e(size, size, 1, JCS_GRAYSCALE);
    jpeg_set_quality(&e.c, 90, TRUE);
    jpeg_simple_progression(&e.c);
    e.Start();
    const std::vector<uint8_t> row(size_t(size), 128);
    return e.WriteRows([&](int) { return row.data(); });
}

// The DC scans, a first AC scan to bit 8 and its 8 refinements, each AC scan followed by 1 MB of
// 0x01 that the decoder skips (enough for the file's bytes to pay for its scans before decoding).
iotest::TFlatGreyJpeg PaddedInOrder(int components) {
    iotest::TFlatGreyJpeg s;
    s.width = s.height = 16384;
    s.emptyAcScans = 8;
    s.refinement = true;
    s.inOrder = true;
    s.scanPadding = size_t(1) << 20;
    s.padByte = 0x01;
    s.components = components;
    return s;
}

struct TLargeFile {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

const TLargeFile LargeFiles[] = {
    {"16384 x 16384 grey, in-order refinements padded", [] { return iotest::FlatGreyJpeg(PaddedInOrder(1)); }},
    {"16384 x 16384 colour, in-order refinements padded", [] { return iotest::FlatGreyJpeg(PaddedInOrder(3)); }},
    {"16384 x 16384 grey flat, libjpeg's progression", [] { return FlatProgressive(16384); }},
};

void BM_LargeProgressiveJpeg(benchmark::State& state) {
    const TLargeFile& f = LargeFiles[state.range(0)];
    const std::vector<uint8_t> bytes = f.make();
    double cpu = 0, peakMB = 0;
    bool opened = false;
    for (auto _ : state) {
        state.PauseTiming();
        IEEmptyBlockPool(); // the last run's bitmap would serve this one without a fault
        const uint64_t before = StatusKB("VmRSS");
        ResetPeak();
        state.ResumeTiming();
        const double start = io::detail::ThreadCpuSeconds();
        try {
            auto b = io::ReadJPEG(bytes.data(), bytes.size(), false);
            opened = true;
            benchmark::DoNotOptimize(b->ScanLine(0));
        } catch (const EIEException&) {
            opened = false;
        }
        cpu = io::detail::ThreadCpuSeconds() - start;
        peakMB = double(StatusKB("VmHWM") - before) / 1024;
    }
    state.SetLabel(std::string(f.name) + (opened ? ": opens" : ": refused"));
    state.counters["cpu_s"] = cpu;
    state.counters["peak_MB"] = peakMB;
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_LargeProgressiveJpeg)->DenseRange(0, int(std::size(LargeFiles)) - 1)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
