// Distortion effects: bump mapping (the image's own grey relief lit by a coloured light), a lens
// (an ellipse of the image seen through a refracting lens) and a concentric wave.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Lights the half-open rectangle (clipped on all four sides) of an ie24RGB bitmap. The relief is
// the grey of the rectangle (global weights), its neighbours clamped to the rectangle; the tilt
// toward the light at (LightX, LightY) with reach (LAmpX, LAmpY) picks the light's intensity from
// the 256 x 256 environment map; each channel := clamp(round(old * pcf / 100 + intensity *
// (100 - pcf) / 100 * colour / 255)). Progress by the rows formula. Other formats, LAmpX or LAmpY
// 0, an empty rectangle: unchanged.
void _BumpMapping(TIEBitmap& Bitmap, int LightX, int LightY, int LAmpX, int LAmpY, int pcf, const TRGB& Color,
                  int fselx1, int fsely1, int fselx2, int fsely2, TProgressRec& Progress);

// Where the ray through (x, y) of the ellipse with half-axes a, b (depth min(a, b)) lands after
// refraction with index |refraction| (a refraction not above 0 turns the lens inside out).
void find_projected_pos(double refraction, double a, double b, double x, double y, double& projx, double& projy);

// The lens of size width x height centred on (xx, yy): the region's ends by div toward zero, clamped
// to the bitmap (so the last column and row are never inside). Inside the inscribed ellipse each
// pixel is read from its refracted position (clamped to the bitmap), outside it is kept; the alpha
// comes from the same source pixel and the bitmap's Full flag is recomputed. Progress per column.
// Other formats, |refraction| below 1 or NaN, a region of width or height 0 or less: unchanged.
void _lens(TIEBitmap& Bitmap, int xx, int yy, int width, int height, double refraction, TProgressRec& Progress);

// Concentric waves around the centre, sampled bilinearly from the unchanged image; the alpha channel
// is waved first (then its Full flag recomputed). reflective: the displacement is radial, by
// amplitude * |sin|; otherwise amplitude * sin is added to both offsets. Progress trunc(100 / H * y)
// after each row. ie8g, ie24RGB, ieCMYK and ie32RGB, byte by byte; other formats, amplitude or
// wavelength 0, or a width or height below 2: unchanged.
void IEWave(TIEBitmap& Bitmap, int amplitude, int wavelength, int phase, bool reflective, TProgressRec& Progress);

} // namespace pictor
