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
constexpr TBudgetRow BudgetTable[] = {
    {"HD Photo", {10, 3, 120}},
    {"WMF", {5, 0, 0}},
};
constexpr TDecodeTime DefaultTime{10, 2, 300};

} // namespace

TDecodeTime DecodeTimeOf(const std::string& format) {
    for (const TBudgetRow& row : BudgetTable)
        if (format == row.format) return row.time;
    return DefaultTime;
}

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

bool TWorkBudget::Over(uint64_t work) {
    fPending += work;
    if (fPending < ClockStride) return false;
    fPending = 0;
    return Spent();
}

void TWorkBudget::Check(uint64_t work) {
    if (Over(work)) Fail(Refusal());
}

TScopedBudgetScale::TScopedBudgetScale(double factor) : fPrevious(gScale.exchange(factor)) {}
TScopedBudgetScale::~TScopedBudgetScale() { gScale.store(fPrevious); }

} // namespace pictor::io::detail
