// Class-library geometry basics: the rectangle of four edges.
#pragma once

#include <cstdint>

namespace rtl {

// Four edges; whether Right and Bottom are inclusive is the user's convention (the filter
// framework's rectangles include them).
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect& o) const = default;
};

constexpr TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return TRect{left, top, right, bottom};
}

} // namespace rtl
