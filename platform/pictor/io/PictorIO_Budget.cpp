#include "platform/pictor/PictorIO_Budget.h"

#include <atomic>
#include <utility>

#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io::detail {

namespace {

std::atomic<double> gScale{1.0};

// Seconds, seconds a megapixel, ceiling. The seconds are what a file may cost before its
// picture's size is known, at most 2 s; the seconds a megapixel are set so that the slowest
// honest file of the format that could be made decodes within a quarter of its budget on the
// development machine, and so that a picture of a megapixel or less may cost at most 2.8 s: with
// the decoding helper's start-up (0.1 to 0.2 s) and its CPU limit, which counts whole seconds,
// no such file costs more than 3 s. A video clip is the one format that needs more.
struct TBudgetRow {
    const char* format;
    TDecodeTime time;
};
// Measured by bench_budget on a 24 MP picture in each format's slowest layout (a noise photo,
// or the photo itself where its coding is slower on it), the process's CPU seconds beside each
// row: on a machine loaded by builds (a load of 37 on 8 cores, which makes every decode 2 to 5
// times as dear as on a quiet machine), and quiet where that was measured. An icon's bitmap reads
// as BMP, a DCX page as PCX.
constexpr TBudgetRow BudgetTable[] = {
    // The decoding helper's formats: its CPU-time limit counts all their threads together.
    {"JPEG 2000", {0.5, 2.3, 300}}, // lossless photo: 12.7 s
    {"DICOM", {0.5, 2.3, 300}},     // its compressed frames go through the same JPEG 2000 decoder
    {"camera RAW", {0.5, 1.2, 300}}, // DNG of lossless JPEG: 7.0 s
    // The reader shows the first frame that comes out: a long clip cut just after a key frame
    // decodes every picture up to the next one first (H.264, CABAC with B-frames, 249 pictures
    // before the first frame: of 24 MP at 1.6 MB each 67 s quiet, of a megapixel 5.8 s). Such a
    // small clip needs far more than a megapixel may have elsewhere: its rate is set by it.
    {"video", {1.5, 22, 600}},
    {"HD Photo", {0.5, 1, 120}},    // lossless photo: 5.4 s
    // PSD counts the megapixels of the canvas and of every layer as read (the layers' pixels are
    // paid for by their bytes, or the document is refused first): 16-bit PackBits layers with
    // transparency and masks, a merged group and a clipped run (54 MP): 0.87-1.41 s; 600 layers
    // of 316 x 316 (60 MP): 0.65-4.2 s, 0.8-0.9 s read flattened into a bitmap.
    {"PSD", {1.5, 0.3, 0}},
    {"JPEG", {1, 1.6, 0}},  // arithmetic progressive, quality 100: 9.5 s (5.0-5.9 s quiet)
    {"PNG", {1, 0.3, 0}},   // interlaced 16-bit RGBA: 1.8 s (0.74-0.83 s quiet)
    // The photo at 16 bits in LZMA with the predictor: 17.1 s (5.0-5.3 s quiet; LZMA decodes 12
    // to 15 MB a second), past a quarter of its budget on the loaded machine; the noise photo in
    // LZMA 0.3-0.7 s (LZMA keeps what it cannot compress as it is), in LZW with the predictor
    // 2.0 s (0.44 s quiet), in JPEG YCbCr strips 1.5 s (0.47 s quiet).
    {"TIFF", {0.5, 2.3, 0}},
    {"GIF", {1, 0.2, 0}},   // 1.2 s (0.31-0.35 s quiet)
    {"BMP", {1, 0.1, 0}},   // 32-bit with alpha: 0.4 s (0.08 s quiet)
    {"ICO", {1, 0.1, 0}},
    {"TGA", {1, 0.1, 0}},   // run-length 24-bit: 0.65 s (0.12 s quiet)
    {"PCX", {1, 0.25, 0}},  // run-length 24-bit: 1.3 s (0.67 s quiet)
    {"DCX", {1, 0.25, 0}},
    {"PNM", {1, 0.6, 0}},   // plain 16-bit colour: 3.6 s (1.08 s quiet)
    {"WBMP", {1, 0.05, 0}}, // under 1 ms
    // Every record can cover the whole raster, at most 16 megapixels: 5.5 s for the largest.
    {"Windows Metafile", {1.5, 0.25, 0}},
};
// Names not in the table (the tests' own decoders of the helper).
constexpr TDecodeTime DefaultTime{10, 2, 300};

} // namespace

TDecodeTime DecodeTimeOf(const std::string& format) {
    for (const TBudgetRow& row : BudgetTable)
        if (format == row.format) return row.time;
    return DefaultTime;
}

double BudgetScale() { return gScale.load(); }

double ThreadCpuSeconds() {
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TWorkBudget::TWorkBudget(std::string format, int64_t pixels)
    : TWorkBudget(format, DecodeTimeOf(format), pixels) {}

TWorkBudget::TWorkBudget(std::string format, const TDecodeTime& time, int64_t pixels)
    : fFormat(std::move(format)), fTime(time), fStart(ThreadCpuSeconds()), fAllowed(0) {
    Grow(pixels);
}

void TWorkBudget::Grow(int64_t pixels) {
    const double allowed = fTime.Limited() ? fTime.For(pixels) * gScale.load() : -1;
    if (allowed > fAllowed || allowed < 0) fAllowed = allowed;
}

bool TWorkBudget::Spent() const { return fAllowed >= 0 && Used() > fAllowed; }

std::string TWorkBudget::Refusal() const { return fFormat + ": decoding this file takes too long"; }

void TWorkBudget::Check() const {
    if (Spent()) Fail(Refusal());
}

bool TWorkBudget::Over(uint64_t) {
    // The coarse clock moves once a kernel tick (1 to 4 ms): the thread's clock is read at most
    // once a tick, and at least once a tick of work. Without the coarse clock, on every call.
    timespec t{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) == 0) {
        const int64_t now = int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        if (fLastRead != INT64_MIN && now - fLastRead < ClockIntervalNs) return false;
        fLastRead = now;
    }
    ++fClockReads;
    return Spent();
}

void TWorkBudget::Check(uint64_t work) {
    if (Over(work)) Fail(Refusal());
}

TScopedBudgetScale::TScopedBudgetScale(double factor) : fPrevious(gScale.exchange(factor)) {}
TScopedBudgetScale::~TScopedBudgetScale() { gScale.store(fPrevious); }

} // namespace pictor::io::detail
