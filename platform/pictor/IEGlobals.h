// The imaging pack's global settings and its message table.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace pictor {

// Grey weights in percent, read at each use (never cached).
extern std::atomic<int> RedToGrayCoef;
extern std::atomic<int> GreenToGrayCoef;
extern std::atomic<int> BlueToGrayCoef;
// CMYK conversions go through the colour profiles when on (and the profile is valid).
extern std::atomic<bool> UseCMYKProfile;
// Bytes the undo steps of one processing object may hold before the oldest go (default 2 GiB).
extern std::atomic<int64_t> UndoMemoryBudget;

// English text of a message number; empty for an unknown number.
std::string iemsg(int number);

// Restores the grey weights on scope exit (tests).
class TGrayCoefGuard {
public:
    TGrayCoefGuard() : r(RedToGrayCoef), g(GreenToGrayCoef), b(BlueToGrayCoef) {}
    ~TGrayCoefGuard() { RedToGrayCoef = r; GreenToGrayCoef = g; BlueToGrayCoef = b; }
private:
    int r, g, b;
};

} // namespace pictor
