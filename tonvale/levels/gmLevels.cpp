/*
 * Holds five channels of levels settings and turns them into two results: the LUTFunc curve, which
 * the levels tool samples into its lookup tables, and the FInput byte tables built by
 * CalculateTransfers. LUTFunc chains a colour table's own channel with value channel 0, so the
 * value settings act on top of red, green and blue. Stretch and AdjustByColors only rewrite the
 * stored settings, from a histogram or a picked colour. Nothing is recomputed until
 * CalculateTransfers or LUTFunc runs again.
 */
#include "gmLevels.h"

#include <cmath>

#include "platform/rtl/SysUtils.h"
#include "processing/IEMath.h"
#include "tonvale/levels/gmToneCommonFuncs.h"
#include "tonvale/levels/gmToneHistogram.h"
#include "tonvale/levels/gmToneRGB.h"

namespace tonvale {

using rtl::CheckedAt;

namespace {

// Valid channels run from 0 to LevelsChannelCount - 1. The accessors use this check to ignore a
// bad index or return a default for it instead of raising.
bool ValidIndex(int i) { return i >= 0 && i < LevelsChannelCount; }

// Integer levels are subtracted in 64 bits: any stored values give the exact difference.
double Difference(int a, int b) { return static_cast<double>(int64_t{a} - b); }

// x to the power 1 / gamma, the sign carried through for a negative x; 0 stays 0.
double GammaPower(double x, double gamma) {
    // Example: x 0.25 with gamma 2 gives 0.5, so a gamma above 1 lifts the mid-tones.
    if (x > 0.0) return pictor::power(x, 1.0 / gamma);
    if (x < 0.0) return -pictor::power(-x, 1.0 / gamma);
    return x;
}

} // namespace

TgmLevels::TgmLevels() { Init(); }

void TgmLevels::Init() {
    // Every channel goes back to gamma 1, input 0 to 255 and output 0 to 255, which makes the
    // curve the identity.
    for (int c = 0; c < LevelsChannelCount; ++c) ChannelReset(c);
}

// CheckedAt raises ERangeError on the first write for a channel outside the arrays, so nothing is
// changed.
void TgmLevels::ChannelReset(int AChannel) {
    CheckedAt(fGamma, AChannel) = 1.0;
    CheckedAt(fLowInput, AChannel) = 0;
    CheckedAt(fHighInput, AChannel) = 255;
    CheckedAt(fLowOutput, AChannel) = 0;
    CheckedAt(fHighOutput, AChannel) = 255;
}

double TgmLevels::GetGamma(int AIndex) const { return ValidIndex(AIndex) ? fGamma[AIndex] : 1.0; }
void TgmLevels::SetGamma(int AIndex, double AValue) { if (ValidIndex(AIndex)) fGamma[AIndex] = AValue; }
int TgmLevels::GetLowInput(int AIndex) const { return ValidIndex(AIndex) ? fLowInput[AIndex] : 0; }
void TgmLevels::SetLowInput(int AIndex, int AValue) { if (ValidIndex(AIndex)) fLowInput[AIndex] = AValue; }
int TgmLevels::GetHighInput(int AIndex) const { return ValidIndex(AIndex) ? fHighInput[AIndex] : 0; }
void TgmLevels::SetHighInput(int AIndex, int AValue) { if (ValidIndex(AIndex)) fHighInput[AIndex] = AValue; }
int TgmLevels::GetLowOutput(int AIndex) const { return ValidIndex(AIndex) ? fLowOutput[AIndex] : 0; }
void TgmLevels::SetLowOutput(int AIndex, int AValue) { if (ValidIndex(AIndex)) fLowOutput[AIndex] = AValue; }
int TgmLevels::GetHighOutput(int AIndex) const { return ValidIndex(AIndex) ? fHighOutput[AIndex] : 0; }
void TgmLevels::SetHighOutput(int AIndex, int AValue) { if (ValidIndex(AIndex)) fHighOutput[AIndex] = AValue; }

double TgmLevels::LUTFunc(int NChannels, int AChannel, double AValue) const {
    // With three or more tables channel -1 would start at index 0 and never step down.
    if (AChannel < 0) rtl::RaiseRangeError();
    // With three or more tables the index skips the value channel. Table 0 uses red (1), table 1
    // green (2) and table 2 blue (3). Stepping j down by AChannel + 1 then lands on channel 0 once
    // before the loop ends.
    int j = NChannels <= 2 ? AChannel : AChannel + 1;
    double x = AValue;
    while (j >= 0) {
        // The value channel is not applied to the alpha table of an image with alpha.
        if (j == 0 && (NChannels == 2 || NChannels == 4) && AChannel == NChannels - 1) return x;
        const int low = CheckedAt(fLowInput, j), high = CheckedAt(fHighInput, j);
        // Example: AValue 0.5 with low 64 and high 192 gives (127.5 - 64) / 128 = 0.496. Equal low
        // and high skip the division and leave 255 * x - low.
        if (high != low)
            x = (255.0 * x - low) / Difference(high, low);
        else
            x = 255.0 * x - low;
        const double gamma = CheckedAt(fGamma, j);
        // A zero gamma leaves x as it is rather than dividing by zero.
        if (gamma != 0.0) x = GammaPower(x, gamma);
        const int lowOut = CheckedAt(fLowOutput, j), highOut = CheckedAt(fHighOutput, j);
        // Both branches equal lowOut + x * (highOut - lowOut), so a high output below the low one
        // inverts the ramp.
        if (highOut >= lowOut)
            x = x * Difference(highOut, lowOut) + lowOut;
        else
            x = lowOut - x * Difference(lowOut, highOut);
        // Returns to the 0 to 1 scale that the next pass and the caller expect.
        x = x / 255.0;
        j = j - (AChannel + 1);
    }
    return x;
}

void TgmLevels::CalculateTransfers() {
    for (int c = 0; c < LevelsChannelCount; ++c) {
        auto& table = CheckedAt(FInput, c);
        const int low = CheckedAt(fLowInput, c), high = CheckedAt(fHighInput, c);
        const double gamma = CheckedAt(fGamma, c);
        for (int i = 0; i < 256; ++i) {
            // Example: low 0, high 255, gamma 2, i 64 gives x = 0.251. Its square root is 0.501,
            // and 255 * 0.501 + 0.5 = 128.25 is stored as 128. Equal low and high make a step: 0
            // up to low, 255 from low + 1.
            double x = high != low ? Difference(i, low) / Difference(high, low) : Difference(i, low);
            // Inputs below low stay at 0 and inputs above high at 255. The output levels play no
            // part in these tables.
            x = ClampDouble(x, 0.0, 1.0);
            if (x > 0.0 && gamma != 0.0) x = pictor::power(x, 1.0 / gamma);
            const double t = ClampDouble(255.0 * x + 0.5, 0.0, 255.0);
            CheckedAt(table, i) = static_cast<uint8_t>(pictor::IETrunc(t));
        }
    }
}

void TgmLevels::Stretch(const TgmToneHistogram* AHist, bool AIsColor) {
    if (!AHist) return;
    if (AIsColor) {
        // The value channel returns to its default so that only the red, green and blue ranges
        // stretch.
        ChannelReset(0);
        for (int c = 1; c <= 3; ++c) StretchOneChannel(*AHist, c);
    } else {
        StretchOneChannel(*AHist, 0);
    }
}

void TgmLevels::StretchOneChannel(const TgmToneHistogram& AHist, int AChannel) {
    constexpr double target = 0.006; // 0.6 % of the pixels at each end
    CheckedAt(fGamma, AChannel) = 1.0;
    CheckedAt(fLowOutput, AChannel) = 0;
    CheckedAt(fHighOutput, AChannel) = 255;
    const double n = AHist.tone_histogram_get_count(AChannel, 0, 255);
    // An empty histogram puts both input ends at 0, and the gamma and outputs are already reset.
    if (n == 0.0) {
        CheckedAt(fLowInput, AChannel) = 0;
        CheckedAt(fHighInput, AChannel) = 0;
        return;
    }
    double s = 0.0;
    // Counts accumulate upward, and the walk stops at the first bin where the share through i is
    // nearer 0.6 % than the share through i + 1. Example: 1000 pixels with 3, 4 and 5 in bins 0 to
    // 2 give shares 0.007 and 0.012 at i 1, so the low input becomes 2. If no bin stops the walk,
    // the old low input stays.
    for (int i = 0; i <= 254; ++i) {
        s = s + AHist.tone_histogram_get_value(AChannel, i);
        const double p = s / n;
        const double q = (s + AHist.tone_histogram_get_value(AChannel, i + 1)) / n;
        if (std::fabs(p - target) < std::fabs(q - target)) {
            CheckedAt(fLowInput, AChannel) = i + 1;
            break;
        }
    }
    s = 0.0;
    // The same walk runs down from 255, and the high input is set one below the stopping bin.
    for (int i = 255; i >= 1; --i) {
        s = s + AHist.tone_histogram_get_value(AChannel, i);
        const double p = s / n;
        const double q = (s + AHist.tone_histogram_get_value(AChannel, i - 1)) / n;
        if (std::fabs(p - target) < std::fabs(q - target)) {
            CheckedAt(fHighInput, AChannel) = i - 1;
            break;
        }
    }
}

int TgmLevels::PixelChannelValue(int AChannel, gr32::TColor32 AColor) {
    const int r = gr32::RedComponent(AColor), g = gr32::GreenComponent(AColor), b = gr32::BlueComponent(AColor);
    switch (AChannel) {
    // Channel 0 takes the brightest component, channel 5 the darkest, and any other index gives 0.
    case 0: return std::max(r, std::max(g, b));
    case 1: return r;
    case 2: return g;
    case 3: return b;
    case 4: return gr32::AlphaComponent(AColor);
    case 5: return std::min(r, std::min(g, b));
    default: return 0;
    }
}

void TgmLevels::AdjustByColors(int AChannel, TgmLevelsActivePicker AActivePicker, gr32::TColor32 AColor) {
    switch (AActivePicker) {
    case lapBlack:
        CheckedAt(fLowInput, AChannel) = PixelChannelValue(AChannel, AColor);
        break;
    case lapWhite:
        CheckedAt(fHighInput, AChannel) = PixelChannelValue(AChannel, AColor);
        break;
    case lapGray: {
        const int lightness = RoundClamp(RGBIntensity(gr32::RedComponent(AColor), gr32::GreenComponent(AColor),
                                                      gr32::BlueComponent(AColor)),
                                         0, 255);
        const int64_t low = CheckedAt(fLowInput, AChannel);
        const int64_t range = int64_t{CheckedAt(fHighInput, AChannel)} - low;
        // An empty or reversed input range, or a picked value below the low input, leaves the
        // gamma unchanged.
        if (range <= 0) return;
        const int64_t v = PixelChannelValue(AChannel, AColor) - low;
        if (v < 0) return;
        // The lightness is divided by the input range, not by 255.
        const double a = static_cast<double>(v) / static_cast<double>(range);
        const double b = lightness / static_cast<double>(range);
        // A b of 0 means lightness 0, and a log b of 0 means the lightness equals the range.
        // Either would break the division below.
        if (b <= 0.0 || a <= 0.0) return;
        if (std::log(b) == 0.0) return;
        // Solves a^(1/gamma) = b so the picked value maps onto its lightness. Example: range 0 to
        // 255, value 64 and lightness 128 give ln 0.251 / ln 0.502 = 2.006.
        CheckedAt(fGamma, AChannel) = std::log(a) / std::log(b);
        break;
    }
    case lapNone:
        break;
    }
}

} // namespace tonvale
