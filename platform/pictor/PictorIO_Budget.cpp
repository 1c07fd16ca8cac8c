#include "PictorIO_Budget.h"

#include <atomic>
#include <utility>

#include "PictorIO_Internal.h"

namespace pictor::io::detail {

namespace {

std::atomic<double> gScale{1.0};

// Seconds, seconds a megapixel, ceiling. Each row is set so that the slowest honest file of the
// format that could be made decodes within a quarter of its budget on the development machine.
struct TBudgetRow {
    const char* format;
    TDecodeTime time;
};
// The rows of the readers that decode in this process were measured by bench_budget on a 24 MP
// noise photo in each format's slowest layout (the CPU seconds beside each row, on a loaded
// machine); an icon's bitmap reads as BMP, a DCX page as PCX.
constexpr TBudgetRow BudgetTable[] = {
    // The decoding helper's formats: its CPU-time limit (all its threads together).
    {"JPEG 2000", {10, 2, 300}},
    {"DICOM", {10, 2, 300}},
    {"camera RAW", {10, 2, 300}},
    // The reader shows the first frame that comes out: a long clip cut just after a key frame
    // decodes every picture up to the next one first (H.264, CABAC with B-frames, 249 pictures of
    // 24 MP at 1.6 MB each before the first frame: 67 s).
    {"video", {10, 11, 600}},
    {"HD Photo", {10, 3, 120}},
    // PSD counts the megapixels of the canvas and of every layer as read (the layers' pixels are
    // paid for by their bytes, or the document is refused first): 16-bit PackBits layers with
    // transparency and masks, a merged group and a clipped run (54 MP): 0.87-1.41 s; 600 layers
    // of 316 x 316 (60 MP): 0.65-4.2 s, 0.8-0.9 s read flattened into a bitmap.
    {"PSD", {2, 0.3, 0}},
    {"JPEG", {2, 1.25, 0}},  // arithmetic progressive, quality 100: 5.0-5.9 s
    {"PNG", {1, 0.2, 0}},    // interlaced 16-bit RGBA: 0.74-0.83 s
    {"TIFF", {1, 0.15, 0}},  // JPEG YCbCr strips 0.47 s, 16-bit LZW with predictor 0.44 s
    {"GIF", {1, 0.1, 0}},    // 0.31-0.35 s
    {"BMP", {1, 0.05, 0}},   // 32-bit with alpha: 0.08 s
    {"ICO", {1, 0.05, 0}},
    {"TGA", {1, 0.05, 0}},   // run-length 24-bit: 0.12 s
    {"PCX", {1, 0.1, 0}},    // run-length 24-bit: 0.67 s
    {"DCX", {1, 0.1, 0}},
    {"PNM", {1, 0.2, 0}},    // plain 16-bit colour: 1.08 s
    {"WBMP", {1, 0.05, 0}},  // under 1 ms
    // Every record can cover the whole raster, at most 16 megapixels.
    {"Windows Metafile", {5, 0, 0}},
};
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
