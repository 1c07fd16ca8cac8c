// Class-library geometry basics: points, sizes and the rectangle of four edges.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rtl {

// Four edges; whether Right and Bottom are inclusive is the user's convention (the filter
// framework's rectangles include them; the class library's controls and canvas exclude them).
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect& o) const = default;
    // Sizes of a right- and bottom-exclusive rectangle.
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
};

constexpr TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return TRect{left, top, right, bottom};
}
constexpr TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    return TRect{left, top, left + width, top + height};
}

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPoint& o) const = default;
};

constexpr TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }

struct TSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const TSize& o) const = default;
};

// Right and bottom exclusive.
constexpr bool PtInRect(const TRect& r, const TPoint& p) {
    return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}
constexpr bool IsRectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
// The common part of two exclusive rectangles; false (and an all-zero rectangle) when they do not meet.
inline bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    if (IsRectEmpty(r)) { out = TRect{}; return false; }
    out = r;
    return true;
}

} // namespace rtl
