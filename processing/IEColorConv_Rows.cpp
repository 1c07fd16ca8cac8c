// Row forms of the colour-model conversions: many pixels per call, in loops the compiler turns into
// vector code, each giving exactly the bits of the per-pixel form in IEColorConv.cpp. This file is
// built with the dynamic vectoriser cost model (CMakeLists.txt): the default one at -O2 refuses the
// three-byte pixel loads. Exact integer and IEEE single arithmetic is the same in every lane.
#include "IEColorConv.h"

#include "IEMath.h"
#include "IERowKernel.h"

namespace pictor {

namespace {

// A byte on the 0..99 scale as RGB2HSV's table holds it, round(v * 99 / 255): there are no exact
// halves (198 v is even, 255 odd), so it is (99 v + 127) / 255 truncated.
inline int Level99(int v) { return IETruncDivSmall(99 * v + 127, 255); }

// Every branch of RGB2HSV taken as a choice of values, so that the loop has none. With d == 0 (grey,
// black included) the divisors are held at 1; the saturation is then 0 and the hue is set to 0.
IE_ROW_KERNEL void HSVRowKernel(const TRGB* __restrict in, int n, uint16_t* __restrict H, uint8_t* __restrict S,
                                uint8_t* __restrict V) {
    for (int i = 0; i < n; ++i) {
        const int r = Level99(in[i].r), g = Level99(in[i].g), b = Level99(in[i].b);
        const int vmax = imax(r, imax(g, b));
        const int d = vmax - imin(r, imin(g, b));
        const int s = IETruncDivSmall(d * 99, imax(vmax, 1));
        const int spread = r == vmax ? g - b : (g == vmax ? b - r : r - g);
        const int sector = r == vmax ? 0 : (g == vmax ? 120 : 240);
        int h = IETruncDivSmall(spread * 60, imax(d, 1)) + sector;
        h += h < 0 ? 360 : 0;
        H[i] = static_cast<uint16_t>(s == 0 ? 0 : h);
        S[i] = static_cast<uint8_t>(s);
        V[i] = static_cast<uint8_t>(vmax);
    }
}

// A 0..99 level as HSV2RGB stores it, round(x * 255 / 99): no exact halves either (510 x is even,
// 99 odd), so it is (255 x + 49) / 99 truncated.
inline int Byte99(int x) { return IETruncDivSmall(255 * x + 49, 99); }

// HSV2RGB for hues 0..359 and levels 0..99, its sector switch taken as a choice of values. A zero
// saturation needs no case of its own: p, q and t all come out as v.
IE_ROW_KERNEL void RGBRowKernel(const uint16_t* __restrict H, const uint8_t* __restrict S,
                                const uint8_t* __restrict V, int n, TRGB* __restrict out) {
    for (int k = 0; k < n; ++k) {
        const int h = H[k], v = V[k];
        const int i = IETruncDivSmall(h, 60);
        const int f = h - 60 * i;
        const int sv = v * S[k];
        const int p = v - IETruncDivSmall(sv, 99);
        const int q = v - IETruncDivSmall(sv * f, 5940);
        const int t = v - IETruncDivSmall(sv * (60 - f), 5940);
        // Sector by sector (red, yellow, green, cyan, blue, magenta), each channel is v, p, q or t:
        // p plus the one difference its sector's mask (all ones or zero) lets through. Written as
        // masks, not choices, so that the compiler sees no control flow.
        const int m0 = -int(i == 0), m1 = -int(i == 1), m2 = -int(i == 2), m3 = -int(i == 3), m4 = -int(i == 4),
                  m5 = -int(i == 5);
        const int r = p + ((m0 | m5) & (v - p)) + (m1 & (q - p)) + (m4 & (t - p));
        const int g = p + ((m1 | m2) & (v - p)) + (m3 & (q - p)) + (m0 & (t - p));
        const int b = p + ((m3 | m4) & (v - p)) + (m5 & (q - p)) + (m2 & (t - p));
        out[k].r = static_cast<uint8_t>(Byte99(r));
        out[k].g = static_cast<uint8_t>(Byte99(g));
        out[k].b = static_cast<uint8_t>(Byte99(b));
    }
}

} // namespace

void HSV2RGBRow(const uint16_t* H, const uint8_t* S, const uint8_t* V, int n, TRGB* out) {
    RGBRowKernel(H, S, V, n, out);
}

void RGB2HSVRow(const TRGB* in, int n, uint16_t* H, uint8_t* S, uint8_t* V) { HSVRowKernel(in, n, H, S, V); }

} // namespace pictor
