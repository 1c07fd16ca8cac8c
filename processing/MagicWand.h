// The magic wand: the region of colours similar to a seed, as an outline polygon, as a mask
// (4-connected region) or as a mask of every similar pixel. Plain routines: no frame, no undo,
// no progress; they read the bitmap and only add to the mask they are given.
//
// Seed colour: with SampleSize < 2 the pixel (x, y); otherwise the elliptical sampled average
// of the box (x - h, y - h) .. (x + h + 1, y + h + 1), h = SampleSize div 2. A pixel matches
// when each channel is within tolerance of the seed colour.
#pragma once

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"

namespace pictor {

// The outline of the 4-connected region around (x, y), along pixel edges (vertices on pixel
// corners, in bitmap coordinates), traced clockwise on screen; duplicate vertices at diagonal
// steps remain, and the last equals the first. With maxfilter the region is dilated by one
// pixel within its bounding box before tracing. Empty when the seed lies outside the bitmap or
// the region is empty.
TIEArrayOfTPoint IEMakeMagicWandPoints(const TIEBitmap& fBitmap, int x, int y, bool maxfilter, int tolerance,
                                       int SampleSize);

// Sets the mask pixels of the region around (x, y) to selintensity (with maxfilter also its
// ring of neighbours within the bitmap); other mask pixels stay. Nothing when the seed lies
// outside the bitmap.
void _MakeMagicWandPointsEx(const TIEBitmap& fBitmap, int x, int y, bool maxfilter, int tolerance, TIEMask& mask,
                            int selintensity, int SampleSize);

// Sets the mask pixel of every matching pixel of the bitmap to selintensity, connected or not.
// With SampleSize >= 2 the seed may lie outside as long as its sample box reaches the bitmap;
// otherwise (no seed colour) the mask stays unchanged.
void _MakeMagicWandPointsEx2(const TIEBitmap& fBitmap, int x, int y, int tolerance, TIEMask& mask, int selintensity,
                             int SampleSize);

// c := a + b and c := a - b, component-wise.
void addPt(const TPoint& a, const TPoint& b, TPoint& c);
void subPt(const TPoint& a, const TPoint& b, TPoint& c);

} // namespace pictor
