// Conversions of one pixel between RGB and the colour models the operations work in:
// HSL (doubles, 0..1), HSV (integers, S and V 0..99), HSB (16-bit, 0..255 scale), YCbCr,
// CIE L*a*b* (sRGB, D65) and CMYK; plus a per-channel colour match and a bilinear mix.
// The operations' results depend on the exact arithmetic here (order of terms, rounding,
// truncation, clamping), so each function is written as one plain formula. HSV also has row
// forms for whole images (IEColorConv_Rows.cpp): vector code giving the same values.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pictor/IETypes.h"
#include "processing/IEMath.h"

namespace pictor {

// H, S, L each in 0..1 (H a fraction of a turn).
void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L);
void HSL2RGB(TRGB& rgb, double H, double S, double L);
// One channel of HSL2RGB: m1, m2 as there, h a fraction of a turn (wrapped once).
double HueToRGB(double m1, double m2, double h);

// H degrees 0..359, S and V 0..99.
void RGB2HSV(const TRGB& rgb, int& H, int& S, int& V);
// RGB2HSV of n pixels, the same values, for whole rows: H[i], S[i], V[i] of in[i]. The three
// outputs hold n each and overlap neither each other nor the pixels.
void RGB2HSVRow(const TRGB* in, int n, uint16_t* H, uint8_t* S, uint8_t* V);
// HSV2RGB of n pixels, the same bytes, for hues 0..359 and S, V 0..99 (RGB2HSVRow's ranges; a
// caller brings other values into them first, as HSV2RGB's wrap and limits would). The inputs
// overlap neither each other nor the pixels.
void HSV2RGBRow(const uint16_t* H, const uint8_t* S, const uint8_t* V, int n, TRGB* out);
// The outputs of RGB2HSVRow for rows of up to `width` pixels, kept for one row at a time:
// Convert(in, n) fills H[i], S[i], V[i] for i < n.
struct TIEHSVRow {
    explicit TIEHSVRow(int width)
        : H(static_cast<size_t>(width > 0 ? width : 0)), S(H.size()), V(H.size()) {}
    void Convert(const TRGB* in, int n) { RGB2HSVRow(in, n, H.data(), S.data(), V.data()); }
    std::vector<uint16_t> H;
    std::vector<uint8_t> S, V;
};
// H is wrapped once (callers keep it within -360..720); with a hue beyond that and S > 0
// the pixel is left as passed in.
void HSV2RGB(TRGB& rgb, int H, int S, int V);

// H degrees 0..359, S and Br 0..255.
void IERGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br);
// H 0..360 (360 is 0); with H above 360 and S > 0 nothing is written.
void IEHSBtoRGB(uint16_t H, uint16_t S, uint16_t B, uint8_t& R, uint8_t& G, uint8_t& Bl);

// Full-range BT.601 (JFIF), each 0..255.
// Inline, so that the per-pixel loops over whole images built on them vectorise.
inline void IERGB2YCbCr(const TRGB& rgb, int& Y, int& Cb, int& Cr) {
    const double R = rgb.r, G = rgb.g, B = rgb.b;
    Y = IETruncToByte(0.299 * R + 0.587 * G + 0.114 * B);
    Cb = IETruncToByte(-0.16874 * R - 0.33126 * G + 0.5 * B + 128);
    Cr = IETruncToByte(0.5 * R - 0.41869 * G - 0.08131 * B + 128);
}
inline void IEYCbCr2RGB(TRGB& rgb, int Y, int Cb, int Cr) {
    const double y = Y;
    const double cb = Cb - 128;
    const double cr = Cr - 128;
    rgb.r = static_cast<uint8_t>(IETruncToByte(y + 1.402 * cr));
    rgb.g = static_cast<uint8_t>(IETruncToByte(y - 0.34414 * cb - 0.71414 * cr));
    rgb.b = static_cast<uint8_t>(IETruncToByte(y + 1.772 * cb));
}

TCIELab IERGB2CIELAB(const TRGB& rgb);
TRGB IECIELAB2RGB(const TCIELab& lab);

// Through the CMYK colour profile when UseCMYKProfile is on and the profile is valid,
// else by the plain formulas.
TCMYK IERGB2CMYK(const TRGB& rgb);
TRGB IECMYK2RGB(const TCMYK& cmyk);

// Every channel within tolerance (tested red, green, blue).
bool IERGBColorsMatch(const TRGB& c1, const TRGB& c2, int tolerance);

// The four corners mixed by the fractional parts of x and y (negative coordinates use the
// fraction toward the next lower whole number); truncated.
int IEBilinear(double x, double y, int topLeft, int topRight, int bottomLeft, int bottomRight);

} // namespace pictor
