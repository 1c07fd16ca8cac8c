// The imaging pack's basic types: pixels, pixel formats, progress, blend operations, filters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../rtl/Events.h"
#include "../rtl/Graphics.h"
#include "../rtl/SysUtils.h"

namespace pictor {

using rtl::TObject;

#pragma pack(push, 1)
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const TRGB& o) const { return b == o.b && g == o.g && r == o.r; }
    bool operator!=(const TRGB& o) const { return !(*this == o); }
};
struct TRGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
    bool operator==(const TRGBA& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};
struct TRGB48 {
    uint16_t r = 0, g = 0, b = 0;
    bool operator==(const TRGB48& o) const { return r == o.r && g == o.g && b == o.b; }
};
// Each byte is the complement of the ink amount: 255 no ink, 0 full ink.
struct TCMYK {
    uint8_t c = 0, m = 0, y = 0, k = 0;
    bool operator==(const TCMYK& o) const { return c == o.c && m == o.m && y == o.y && k == o.k; }
};
// l is L* x 2.55; a and b are a* and b* directly.
struct TCIELab {
    uint8_t l = 0;
    int8_t a = 0, b = 0;
    bool operator==(const TCIELab& o) const { return l == o.l && a == o.a && b == o.b; }
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
static_assert(sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { TRGB c; c.r = r; c.g = g; c.b = b; return c; }
// A class-library colour as a pixel; system colours are resolved first.
inline TRGB TColor2TRGB(rtl::TColor color) {
    const rtl::TColor c = rtl::ColorToRGB(color);
    return CreateRGB(rtl::GetRValue(c), rtl::GetGValue(c), rtl::GetBValue(c));
}

enum TIEPixelFormat : uint8_t {
    ienull = 0, ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB
};
constexpr int IEPixelFormatCount = 11;

// Bit n stands for the format of value n; the empty set means any format.
using TIEPixelFormatSet = uint16_t;
constexpr TIEPixelFormatSet PFSet(std::initializer_list<TIEPixelFormat> formats) {
    TIEPixelFormatSet s = 0;
    for (TIEPixelFormat f : formats) s = static_cast<TIEPixelFormatSet>(s | (1u << f));
    return s;
}
constexpr bool PFSetHas(TIEPixelFormatSet s, TIEPixelFormat f) { return (s >> f) & 1u; }

const char* PixelFormatName(TIEPixelFormat f);

// Progress: Sender and percent; called only when assigned.
using TIEProgressEvent = rtl::TMethodEvent<TObject*, int>;
using TIENotifyEvent = rtl::TNotifyEvent;

struct TProgressRec {
    TIEProgressEvent fOnProgress;
    TObject* Sender = nullptr;
    int val = 0;
    int tot = 0;
    double per1 = 0;
    double per2 = 0;
    bool* Aborting = nullptr;
};

// A progress record without an event, for a worker run only for its result.
inline TProgressRec NullProgressRec(bool* aborting = nullptr) {
    TProgressRec r;
    r.Aborting = aborting;
    return r;
}

// The layer blend operations; the per-pixel formulas are IEBlend's.
enum TIERenderOperation : int {
    ielNormal = 0, ielAdd, ielSub, ielDiv, ielMul, ielOR, ielAND, ielXOR, ielMAX, ielMIN,
    ielAverage, ielScreen, ielNegation, ielExclusion, ielOverlay, ielHardLight, ielSoftLight,
    ielXFader, ielColorEdge, ielColorBurn, ielInverseColorDodge, ielInverseColorBurn,
    ielSoftDodge, ielSoftBurn, ielReflect, ielGlow, ielFreeze, ielEat, ielSubtractive,
    ielInterpolation, ielStamp, ielRed, ielGreen, ielBlue, ielHue, ielSaturation, ielColor,
    ielLuminosity, ielStereoBW, ielStereoColor, ielStereoColorDubois, ielStereoEven,
    ielStereoOdd, ielLuminosity2
};
constexpr int IERenderOperationCount = 44;

// rfWICFant: an area average, for reductions (each target pixel the mean of the source area it
// covers); enlargements with it are bilinear.
enum TResampleFilter : int {
    rfNone = 0, rfTriangle = 1, rfHermite = 2, rfBell = 3, rfBSpline = 4, rfLanczos3 = 5,
    rfMitchell = 6, rfNearest = 7, rfLinear = 8, rfFastLinear = 9, rfBilinear = 10, rfBicubic = 11,
    rfWICFant = 12
};

// Sampling of a rotation at angles other than quarter turns: ierNone takes the nearest pixel,
// the others mix the four neighbours bilinearly.
enum TIEAntialiasMode : int { ierNone, ierFast, ierBilinear, ierBicubic };

// Half-open rectangle of a worker (x2, y2 one past the last column and row).
struct TIERect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct TPoint {
    int x = 0, y = 0;
    bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }
};
// A polygon's points, as the magic wand hands them to the view.
using TIEArrayOfTPoint = std::vector<TPoint>;

// The imaging pack's own failure.
class EIEException : public rtl::Exception {
    using rtl::Exception::Exception;
};
// A picture, a copy of it or an undo step for which the memory could not be had; what was there
// stays unchanged. A command that meets it says "Not enough memory to ..." (IERunCommand).
class EIEOutOfMemory : public EIEException {
    using EIEException::EIEException;
};

} // namespace pictor
