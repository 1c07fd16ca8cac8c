// Fuzz target: the curves preset reader (".acv"). Whatever it accepts must be curves the editor
// can take, and must encode and decode to the same curves.
#include <cstdlib>

#include "tonvale/AcvFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tonvale::TAcvCurves curves;
    if (tonvale::AcvDecode(data, size, curves) != tonvale::TAcvStatus::Ok) return 0;
    for (const auto& c : curves)
        if (!tonvale::AcvCurveValid(c)) std::abort();
    const std::vector<uint8_t> again = tonvale::AcvEncode(curves);
    tonvale::TAcvCurves back;
    if (tonvale::AcvDecode(again.data(), again.size(), back) != tonvale::TAcvStatus::Ok || back != curves) std::abort();
    return 0;
}
