// Pixel conversion between TIEBitmap formats, a row span at a time, for code outside TIEBitmap
// (rectangle copies, stretching, masks) that moves pixels between bitmaps of different formats.
#pragma once

#include "IEBitmap.h"

#include <cmath>

namespace pictor {

// 0..1 float to 0..255 / 0..65535: clamped, then rounded half to even; NaN counts as 0. The
// product is exact in double (24-bit mantissa times a 16-bit factor), so the rounding sees the
// true value.
inline uint8_t IEByteOfUnit(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::nearbyint(static_cast<double>(v) * 255.0));
}
inline uint16_t IEWordOfUnit(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<uint16_t>(std::nearbyint(static_cast<double>(v) * 65535.0));
}

// Converts count pixels of row srcY of src, starting at column srcX, into row dstY of dst starting
// at column dstX, by the same rules as TIEBitmap::ConvertTo (grey weights read on each call).
// Same formats copy the pixels unchanged (ie8p copies indices). Into ie8p from another format each
// pixel takes the nearest entry of dst's palette. The spans must lie inside both bitmaps (not
// checked); src and dst may be the same bitmap when the spans do not overlap.
void IEConvertRow(const TIEBitmap& src, int srcY, int srcX, TIEBitmap& dst, int dstY, int dstX, int count);

// Grey levels (wr r + wg g + wb b) div 100, truncated and limited to 0..255, of n pixels, for
// weights of magnitude at most IEGrayRowMaxWeight (the sums stay within 32 bits): the grey of the
// pack's conversions and of the routines that read the global grey weights.
constexpr int64_t IEGrayRowMaxWeight = int64_t(1) << 20;
void IEGrayRow8(const TRGB* in, int n, uint8_t* out, int32_t wr, int32_t wg, int32_t wb);
// The same grey levels of n pixels given as three planes of blue, green and red, for any weights.
void IEGrayPlanes8(const uint8_t* b, const uint8_t* g, const uint8_t* r, int n, uint8_t* out, int64_t wr, int64_t wg,
                   int64_t wb);

// Sets every pixel of the rectangle x, y, w, h (clipped) to value, read as TIEBitmap::Fill reads it:
// a TColor (0x00BBGGRR) for the colour formats, the channel value for ie1g, ie8p, ie8g, ie16g, ie32f.
void IEFillRect(TIEBitmap& bmp, int x, int y, int w, int h, double value);

} // namespace pictor
