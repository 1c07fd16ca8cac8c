// The white-balance and gain/offset operations: the processing frame around each worker,
// which gets the whole bitmap the frame hands over.
#include "processing/PictorProc.h"
#include "processing/WhiteBalance.h"

namespace pictor {

void TPictorProc::WhiteBalance_coef(double Red, double Green, double Blue) {
    // The triple follows the byte order of a pixel: blue, green, red.
    IERunProcessing(*this, opWhiteBalance_coef, [&](TIEBitmap& bmp, TIERect) {
        IEApplyCoefficients(bmp, TIEChannelFactors{Blue, Green, Red}, OnProgress, this);
    });
}

void TPictorProc::WhiteBalance_GrayWorld() {
    IERunProcessing(*this, opWhiteBalance_GrayWorld,
                    [&](TIEBitmap& bmp, TIERect) { IEWhiteBalance_grayworld(bmp, OnProgress, this); });
}

void TPictorProc::WhiteBalance_WhiteAt(int WhiteX, int WhiteY) {
    // The point is in the coordinates of the bitmap the frame hands over (the selection's box).
    IERunProcessing(*this, opWhiteBalance_WhiteAt,
                    [&](TIEBitmap& bmp, TIERect) { IEWhiteBalance_3(bmp, WhiteX, WhiteY, OnProgress, this); });
}

void TPictorProc::WhiteBalance_AutoWhite() {
    IERunProcessing(*this, opWhiteBalance_AutoWhite,
                    [&](TIEBitmap& bmp, TIERect) { IEWhiteBalance_2(bmp, OnProgress, this); });
}

void TPictorProc::AdjustGainOffset() {
    IERunProcessing(*this, opAdjustGainOffset,
                    [&](TIEBitmap& bmp, TIERect) { IEAdjustGainOffset(bmp, OnProgress, this); });
}

} // namespace pictor
