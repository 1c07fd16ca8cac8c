// One work budget for every reader: what decoding a file may cost in CPU seconds grows with the
// picture its bytes may pay for (a base plus so much a megapixel, per format, up to a ceiling).
// The readers that decode in this process check it where they already loop (rows, strips, scans,
// channels); the decoding helper process is held to the same figure by its CPU-time limit.
// Past the budget a load stops with "<format>: decoding this file takes too long".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace pictor::io::detail {

// What decoding may cost: seconds, plus secondsPerMegapixel for each million pixels, at most
// ceiling seconds when that is set. Zero and zero: no limit.
struct TDecodeTime {
    double seconds = 0;
    double secondsPerMegapixel = 0;
    double ceiling = 0;
    bool Limited() const { return seconds > 0 || secondsPerMegapixel > 0; }
    double For(int64_t pixels) const {
        const double t = seconds + secondsPerMegapixel * double(pixels) / 1e6;
        return ceiling > 0 && t > ceiling ? ceiling : t;
    }
};

// The measured budget of each format, by the name its reader uses in its messages ("JPEG",
// "PNG", "TIFF", ...). Unknown names get a generous default.
TDecodeTime DecodeTimeOf(const std::string& format);

// The factor every budget is scaled by (1 but under a TScopedBudgetScale): the decoding helper's
// limits are made from the budget scaled by it.
double BudgetScale();

// The CPU time this thread has used, in seconds.
double ThreadCpuSeconds();

// A load's budget, counted on the calling thread's CPU clock from the moment it is made. Grow
// when the picture's size becomes known (the budget only grows with it, never shrinks).
// Reading the thread's clock is a system call (a microsecond or two), dear beside a cheap row;
// a count of work between reads cannot stand in for time either, since what a unit of work costs
// differs a thousandfold between files (a row of a 1 x 1 picture read again and again against a
// row of a photo). So where a reader loops it calls Over or Check, which look at the coarse
// monotonic clock (read from memory the kernel shares, a few nanoseconds) and read the thread's
// clock on the first call and then whenever ClockIntervalNs has passed since the last read: a load
// over its budget is seen within a few milliseconds of work, whatever its picture's size.
class TWorkBudget {
public:
    static constexpr int64_t ClockIntervalNs = 2'000'000;

    TWorkBudget(std::string format, int64_t pixels);
    TWorkBudget(std::string format, const TDecodeTime& time, int64_t pixels);
    void Grow(int64_t pixels);
    // Raises EIEException "<format>: decoding this file takes too long" once the load has used
    // more than its budget (reading the clock now).
    void Check() const;
    // True once the load is over its budget, as far as the clock was read. work is what the
    // caller's loop did since its last call (pixels, bytes, whatever it goes by); the clock, not
    // the count, decides when the thread's clock is read. For callbacks inside a library, which
    // stop through the library's own error path.
    bool Over(uint64_t work);
    // Over, raising the refusal.
    void Check(uint64_t work);
    // "<format>: decoding this file takes too long"
    std::string Refusal() const;
    bool Spent() const;
    double Allowed() const { return fAllowed; }
    double Used() const { return ThreadCpuSeconds() - fStart; }
    const std::string& Format() const { return fFormat; }
    // How often Over has read the thread's clock.
    uint64_t ClockReads() const { return fClockReads; }

private:
    std::string fFormat;
    TDecodeTime fTime;
    double fStart;
    double fAllowed;
    int64_t fLastRead = INT64_MIN; // coarse monotonic nanoseconds, INT64_MIN before the first read
    uint64_t fClockReads = 0;
};

// For tests: while one lives, every budget made is scaled by factor (0.0 makes each one run out
// at its first check that follows any work).
class TScopedBudgetScale {
public:
    explicit TScopedBudgetScale(double factor);
    ~TScopedBudgetScale();
    TScopedBudgetScale(const TScopedBudgetScale&) = delete;
    TScopedBudgetScale& operator=(const TScopedBudgetScale&) = delete;

private:
    double fPrevious;
};

} // namespace pictor::io::detail
