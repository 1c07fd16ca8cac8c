// Fourier images: a 2-D discrete Fourier transform of a bitmap (per colour channel or of its grey),
// a picture of its centred spectrum, and the bitmap rebuilt from it. Our own radix-2 transform in
// double precision, each side zero-padded to the next power of two; forward then inverse gives the
// source bytes back exactly. Memory: 16 bytes per value and channel of the padded size.
#pragma once

#include <complex>
#include <vector>

#include "IEBitmap.h"

namespace pictor {

enum TIEFtImageType { ieitUnknown, ieitRGB, ieitGrayscale };

class TIEFtImage : public TObject {
public:
    // Called with this object as Sender after each pass (a channel's rows or columns), ending at 100.
    TIEProgressEvent OnProgress;

    // Transforms bitmap: ieitRGB one transform per channel (red, green, blue), ieitGrayscale one of
    // the pack's grey conversion, ieitUnknown none (later calls then do nothing). Replaces an earlier
    // transform; on a failure (memory) the earlier one stays.
    void BuildFT(const TIEBitmap& bitmap, TIEFtImageType ImageType);
    // bitmap := ie24RGB at the padded size: per channel clamp(round(255 * ln(1 + |F|) / ln(1 + max|F|)))
    // with the zero frequency in the centre, 0 where max|F| is 0; a grey transform fills all three.
    void GetFTImage(TIEBitmap& bitmap) const;
    // bitmap := the inverse transform cropped to the source size, clamp(round(value)); ie24RGB, or
    // ie8g for a grey transform.
    void BuildBitmap(TIEBitmap& bitmap) const;

    TIEFtImageType ImageType() const { return fType; }
    bool HasTransform() const { return fType != ieitUnknown; }
    int ImageWidth() const { return fWidth; } // the source size
    int ImageHeight() const { return fHeight; }
    int ComplexWidth() const { return fCW; } // the padded size
    int ComplexHeight() const { return fCH; }
    // Channel c's coefficients, row by row (ComplexWidth values a row); nullptr past the channels.
    const std::complex<double>* Channel(int c) const;

    // Zeroes the coefficients inside (or outside) the ellipse with half-axes radiusX, radiusY
    // centred on the zero frequency, measured in the spectrum picture's pixels (GetFTImage): a
    // coefficient at picture (px, py) is inside when ((px - CW/2) / radiusX)^2 + ((py - CH/2) /
    // radiusY)^2 <= 1. A half-axis of 0 or less (or NaN) makes the ellipse empty. No transform:
    // nothing.
    void ClearEllipse(double radiusX, double radiusY, bool inside);

    // The next power of two at or above n (1 for n <= 1).
    static int PaddedSize(int n);

private:
    void Report(int done, int total) const;
    TIEFtImageType fType = ieitUnknown;
    int fWidth = 0, fHeight = 0, fCW = 0, fCH = 0;
    std::vector<std::vector<std::complex<double>>> fData;
};

} // namespace pictor
