// The curves preset file (".acv", version 4): four tone curves as 16-bit big-endian words.
// Pure functions from bytes to curves and back, so every damaged file can be tried without a
// dialog.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvale {

constexpr int AcvCurveCount = 4;         // master, red, green, blue
constexpr int AcvMaxPointsPerCurve = 32; // the editor's capacity
constexpr int AcvMinPointsPerCurve = 2;
// The most a valid file can need: the version and count words, then four full curves. The
// reader never looks further (curves after the fourth are ignored).
constexpr size_t AcvMaxReadBytes = 4 + AcvCurveCount * (2 + 4 * AcvMaxPointsPerCurve);

// One curve's points in input order, 0-based here.
struct TAcvCurve {
    int Count = 0;
    std::array<int, AcvMaxPointsPerCurve> Input{};
    std::array<int, AcvMaxPointsPerCurve> Output{};
    bool operator==(const TAcvCurve&) const = default;
};
using TAcvCurves = std::array<TAcvCurve, AcvCurveCount>;

enum class TAcvStatus { Ok, WrongVersion, Invalid };

// A curve the editor can take: 2..32 points, values 0..255, inputs strictly increasing (equal
// inputs would make a spline interval of width 0).
bool AcvCurveValid(const TAcvCurve& curve);

// Reads the version word (its low byte must be 4; the count word is not looked at) and then
// four curves, each a count word and that many (output, input) pairs. Every count and value
// word must have a high byte of 0 and every curve must be valid. curves is written only on Ok.
// Reads nothing past size, and nothing past the fourth curve.
TAcvStatus AcvDecode(const uint8_t* data, size_t size, TAcvCurves& curves);

// The file as this program writes it: version 4, count 5, the four curves, then a fifth
// identity curve; 22 + 4 x (total points) bytes. Values are written by their low byte.
std::vector<uint8_t> AcvEncode(const TAcvCurves& curves);

} // namespace tonvale
