// Chroma key and transparency: the chrominance measure, the key-colour and tolerance guesses,
// the key removal into the alpha channel (or into a mask), the colour-range transparency and
// the visible area of the alpha channel.
#pragma once

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/rtl/Types.h"

namespace pictor {

// Chrominance in 0..1: the JPEG chrominance coefficients divided by 255, terms added left to right.
void RGBToCbCr(const TRGB& rgb, double& Cb, double& Cr);
// sqrt(dCb^2 / 2 + dCr^2 / 2) between two chrominances.
double IEChromaDistance(double Cb1, double Cr1, double Cb2, double Cr2);

// The tolerance that just takes in every counted pixel of the rectangle (half-open, clipped):
// 3 x the largest chrominance distance to the key. A pixel counts when there is no mask, the
// mask is empty, or the mask is set at (x + fX1, y + fY1) (the bitmap is a copy of its box).
// Any pixel format (read as TRGB).
double IEGuessTolerance(const TIEBitmap& bitmap, const TIEMask* mask, const TRGB& key, int x1, int y1, int x2,
                        int y2);

// The average colour of the most uniform of nine sample windows (3 x 3 cells, each window 66 %
// of its cell, outer windows 10 % in from the edge); ties keep the earlier window, rows before
// columns. A window too small to report a hue spread does not compete; with no competitor the
// key is black. Tolerance is 210 unless wanted and a window won.
void IEGuessChromaKeyColor(const TIEBitmap& bitmap, TRGB& KeyColor, bool bGetTolerance, double& Tolerance);

// ie24RGB only (other formats and empty bitmaps: nothing). Pixels within Tolerance / 3 of the
// key's chrominance and with HSV saturation >= Saturation match (a white key takes any
// saturation). Without SelMask: matches become transparent black; with HueReduction > 0 the
// other pixels closer than 180 degrees to the key hue lose saturation and become opaque; then
// the alpha is cleaned by kFill (RemoveNoise) and feathered (FeatherEdges > 0). With SelMask
// (mask mode): matching pixels (or the others, with InvertSel) get SelIntensity in the mask,
// and neither the pixels nor the alpha channel are touched. Progress by the fraction formula.
void IERemoveChromaKey(TIEBitmap& bitmap, TIEMask* SelMask, const TRGB& key, double Tolerance, int Saturation,
                       int FeatherEdges, int HueReduction, bool RemoveNoise, int SelIntensity, bool InvertSel,
                       const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB: pixels of the rectangle (half-open, clipped) within MinColor..MaxColor in every
// channel (inclusive) get the alpha Alpha (low byte). ie1g: set pixels when MinColor's red is
// not 0, else clear pixels (MaxColor unused). Other formats and empty rectangles: nothing.
// The alpha's Full flag is recomputed last. Progress by the rows formula.
void _SetTransparentColors(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TRGB& MinColor,
                           const TRGB& MaxColor, int Alpha, const TIEProgressEvent& OnProgress, TObject* Sender);

// Inclusive rectangle of the columns and rows with a non-zero alpha; 0, 0, width - 1,
// height - 1 without alpha channel; Right and Bottom -1 (Left width, Top height) when nothing
// is visible. The event is not used.
rtl::TRect IEGetVisibleArea(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
