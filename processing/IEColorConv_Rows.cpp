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

} // namespace

void RGB2HSVRow(const TRGB* in, int n, uint16_t* H, uint8_t* S, uint8_t* V) { HSVRowKernel(in, n, H, S, V); }

} // namespace pictor
