#include "AcvFormat.h"

#include <algorithm>

namespace tonvale {

namespace {

// Words are read only through this cursor, which refuses to step past the data.
class TWordReader {
public:
    TWordReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    // False when fewer than two bytes remain.
    bool Next(uint8_t& high, uint8_t& low) {
        if (fSize - fPos < 2) return false;
        high = fData[fPos];
        low = fData[fPos + 1];
        fPos += 2;
        return true;
    }
    // A word whose high byte is 0; false when missing or when the high byte is not 0.
    bool NextByte(int& value) {
        uint8_t high = 0, low = 0;
        if (!Next(high, low) || high != 0) return false;
        value = low;
        return true;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

void PutWord(std::vector<uint8_t>& out, int value) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

} // namespace

bool AcvCurveValid(const TAcvCurve& curve) {
    if (curve.Count < AcvMinPointsPerCurve || curve.Count > AcvMaxPointsPerCurve) return false;
    for (int j = 0; j < curve.Count; ++j) {
        const size_t i = static_cast<size_t>(j);
        if (curve.Input[i] < 0 || curve.Input[i] > 255 || curve.Output[i] < 0 || curve.Output[i] > 255) return false;
        if (j > 0 && curve.Input[i] <= curve.Input[i - 1]) return false;
    }
    return true;
}

TAcvStatus AcvDecode(const uint8_t* data, size_t size, TAcvCurves& curves) {
    if (!data || size < 4) return TAcvStatus::Invalid;
    TWordReader reader(data, size);
    uint8_t high = 0, version = 0;
    reader.Next(high, version); // the version's high byte is not looked at
    if (version != 4) return TAcvStatus::WrongVersion;
    reader.Next(high, version); // the curve count: not used
    TAcvCurves parsed{};
    for (TAcvCurve& curve : parsed) {
        int count = 0;
        if (!reader.NextByte(count) || count < AcvMinPointsPerCurve || count > AcvMaxPointsPerCurve)
            return TAcvStatus::Invalid;
        curve.Count = count;
        for (size_t j = 0; j < static_cast<size_t>(count); ++j)
            if (!reader.NextByte(curve.Output[j]) || !reader.NextByte(curve.Input[j])) return TAcvStatus::Invalid;
        if (!AcvCurveValid(curve)) return TAcvStatus::Invalid;
    }
    curves = parsed;
    return TAcvStatus::Ok;
}

std::vector<uint8_t> AcvEncode(const TAcvCurves& curves) {
    // A count outside the arrays is written as what they can hold.
    auto countOf = [](const TAcvCurve& c) { return static_cast<size_t>(std::clamp(c.Count, 0, AcvMaxPointsPerCurve)); };
    size_t points = 0;
    for (const TAcvCurve& c : curves) points += countOf(c);
    std::vector<uint8_t> out;
    out.reserve(22 + 4 * points);
    PutWord(out, 4);
    PutWord(out, 5);
    for (const TAcvCurve& c : curves) {
        const size_t n = countOf(c);
        PutWord(out, static_cast<int>(n));
        for (size_t j = 0; j < n; ++j) {
            PutWord(out, c.Output[j]);
            PutWord(out, c.Input[j]);
        }
    }
    // A fifth curve, the identity, as files of this kind carry one.
    for (int v : {2, 0, 0, 255, 255}) PutWord(out, v);
    return out;
}

} // namespace tonvale
