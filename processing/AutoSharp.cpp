/*
 * Sharpens ie24RGB bitmaps by pushing each pixel away from its neighbourhood mean, with a
 * per-pixel strength read from an edge map. IEAutoSharp builds the map with the Shen-Castan
 * detector, turns it into 8-bit grey and blurs it. It then looks each grey level up in a 256-entry
 * strength table inside the IESharpenRows row callback. SharpAt applies the same per-channel
 * arithmetic to a single point.
 */
#include "processing/AutoSharp.h"

#include <cmath>

#include "processing/EdgeDetect.h"
#include "processing/GaussianBlur.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"
#include "processing/Sharpen.h"

namespace pictor {

namespace {

// Half-width 4 div 2 = 2, so a 5 x 5 window.
constexpr int AutoSharpNeighbourhood = 4;
constexpr double EdgeSmooth = 0.9;
constexpr int EdgeWindow = 7;
constexpr double EdgeBlurRadius = 4.0;

inline TRGB SharpPixel(const TRGB& v, const TRGB& mean, double k) {
    TRGB out;
    out.r = IESharpChannel(v.r, mean.r, k);
    out.g = IESharpChannel(v.g, mean.g, k);
    out.b = IESharpChannel(v.b, mean.b, k);
    return out;
}

} // namespace

void SharpAt(const TIEBitmap& source, TIEBitmap& target, int x, int y, int strength, int neighbourhood) {
    if (source.PixelFormat() != ie24RGB || target.PixelFormat() != ie24RGB) return;
    if (x < 0 || y < 0 || x >= source.Width() || y >= source.Height() || x >= target.Width() || y >= target.Height())
        return;
    // The mean object is built for one call, so calling SharpAt per pixel rebuilds it each time.
    TIENeighbourhoodMean mean(source, neighbourhood);
    TRGB m;
    // The span x to x + 1 asks for the mean of the single column x only.
    mean.Row(y, x, x + 1, &m);
    target.Pixels_ie24RGB(x, y) = SharpPixel(source.Row<TRGB>(y)[x], m, strength / 10.0);
}

void IEAutoSharp(TIEBitmap& bitmap, int Intensity, double rate, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty() || !std::isfinite(rate)) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    if (Intensity == 0) {
        // Every strength is 0 and every pixel is copied: only the row reports remain. A live
        // preview chain runs this at intensity 0 on every pass.
        for (int y = 0; y < H; ++y) IEFractionProgress(OnProgress, Sender, y, H);
        return;
    }
    TIEBitmap edges;
    // The detector gets a silent progress record, so the per-row reports of the sharpening pass
    // are the only ones the caller sees.
    TProgressRec silent = NullProgressRec();
    _IEEdgeDetect_ShenCastan(bitmap, edges, rate, EdgeSmooth, EdgeWindow, 0, true, silent);
    // Eight-bit grey makes each ScanLine byte a direct index into strengthOf.
    edges.SetPixelFormat(ie8g);
    // The blur spreads the dark edge values into their surroundings, so sharpening fades out with
    // distance instead of stopping at the edge line.
    _IEGBlur(edges, EdgeBlurRadius, {}, nullptr);
    int strengthOf[256];
    // Edge value 0 gives full Intensity and 255 gives 0; e.g. Intensity 20, e 128: 127 / 255 * 20
    // = 9.96, rounded to 10, so k = 1.0.
    for (int e = 0; e < 256; ++e) strengthOf[e] = IERound(static_cast<double>(255 - e) / 255.0 * Intensity);
    IESharpenRows(bitmap, 0, 0, W, H, AutoSharpNeighbourhood,
                  [&](int y, const TRGB* src, const TRGB* means, TRGB* out, int n) {
                      const uint8_t* e = edges.ScanLine(y);
                      for (int x = 0; x < n; ++x) {
                          const int strength = strengthOf[e[x]];
                          // Strength 0 copies the pixel untouched rather than running the channel
                          // formula.
                          out[x] = strength == 0 ? src[x] : SharpPixel(src[x], means[x], strength / 10.0);
                      }
                  },
                  [&](int y) { IEFractionProgress(OnProgress, Sender, y, H); });
}

void TPictorProc::AutoSharp(int Intensity, double rate) {
    IERunProcessing(*this, opAutoSharp, [&](TIEBitmap& bmp, TIERect) { IEAutoSharp(bmp, Intensity, rate, OnProgress, this); });
}

} // namespace pictor
