// Grey-level morphology on colour and 1-bit images: maximum (dilation), minimum (erosion),
// opening and closing over a (2 WindowSize + 1)^2 window. On colour images the extreme is chosen
// by each pixel's grey value and the whole colour of the chosen pixel is copied.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Operation codes of IEMorphFilter.
enum TIEMorphOp : int { iemMaximum = 0, iemMinimum = 1, iemOpening = 2, iemClosing = 3 };

// Each pass chooses, for every pixel of the half-open rectangle (clipped on all four sides), the
// window position that the plain scan would choose: window rows outer, columns inner, positions
// clamped to the rectangle (pixels outside it are never read), start value 0 (maximum) or 255
// (minimum) beaten only strictly, so the first extreme in scan order wins and a window holding
// nothing but the start value keeps the centre pixel. Every output of a pass comes from the image
// as it stood at the start of that pass. The result is computed row then column in O(1) a pixel.
// Progress after each row: trunc(per1 * (y + pass * hh - y1 + 1)), per1 of the rows formula,
// halved for opening and closing. op outside 0..3, other formats, an empty rectangle: unchanged;
// a WindowSize below 1 keeps every pixel.
void IEMorphFilter(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                   const TIEProgressEvent& fOnProgress, TObject* Sender);
// Grey = (weights . r, g, b) div 100 with the global grey weights, read at the start of each pass.
void IEMorphFilter_ie24RGB(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2,
                           int fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender);
// A set pixel counts as 255, a clear one as 0: maximum sets every pixel whose window holds a set
// pixel, minimum clears every pixel whose window holds a clear one.
void IEMorphFilter_ie1g(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                        const TIEProgressEvent& fOnProgress, TObject* Sender);

} // namespace pictor
