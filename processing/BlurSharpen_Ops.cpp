// Blur, Sharpen and UnsharpMask: the processing frame around each worker.
#include "processing/GaussianBlur.h"
#include "processing/PictorProc.h"
#include "processing/Sharpen.h"

namespace pictor {

// The frame's rectangle is ignored here, so the worker blurs the whole bitmap it is handed, with
// radius passed on unchanged.
void TPictorProc::Blur(double radius) {
    IERunProcessing(*this, opBlur, [&](TIEBitmap& bmp, TIERect) { _IEGBlur(bmp, radius, OnProgress, this); });
}

// The frame's rectangle is passed on as its corners x1, y1, x2, y2, with OnProgress and this as
// the sender.
void TPictorProc::Sharpen(int Intensity, int Neighbourhood) {
    IERunProcessing(*this, opSharpen, [&](TIEBitmap& bmp, TIERect r) {
        _Sharpen(bmp, r.x1, r.y1, r.x2, r.y2, Intensity, Neighbourhood, OnProgress, this);
    });
}

// Same pattern as Sharpen: the rectangle corners, the three parameters, OnProgress and this go to
// the worker as given.
void TPictorProc::UnsharpMask(double Radius, double Amount, double Threshold) {
    IERunProcessing(*this, opUnsharpMask, [&](TIEBitmap& bmp, TIERect r) {
        IEUnsharpMask(bmp, r.x1, r.y1, r.x2, r.y2, Radius, Amount, Threshold, OnProgress, this);
    });
}

} // namespace pictor
