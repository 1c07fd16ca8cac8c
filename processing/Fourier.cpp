// FTCreateImage, FTConvertFrom and FTDisplayFrom: the format-check-only frame around the Fourier unit.
#include "processing/Fourier.h"

#include <climits>

#include "platform/pictor/IEBmpStretch.h"
#include "processing/PictorProc.h"

namespace pictor {

// Both sides negative keeps the source size; one negative side is scaled by the aspect from the
// other, with 64-bit products truncated. For example, 200x100 with NewWidth 50 and NewHeight -1
// gives 50 * 100 / 200 = 25, so 50x25.
bool IEFtTargetSize(int Width, int Height, int NewWidth, int NewHeight, int& OutWidth, int& OutHeight) {
    int64_t w = NewWidth, h = NewHeight;
    if (NewWidth < 0 && NewHeight < 0) {
        w = Width;
        h = Height;
    } else if (NewWidth < 0) {
        // Guards the division, which would otherwise divide by a zero height.
        if (Height <= 0) return false;
        w = int64_t(Width) * NewHeight / Height;
    } else if (NewHeight < 0) {
        if (Width <= 0) return false;
        h = int64_t(Height) * NewWidth / Width;
    }
    // Rejects a given side of 0, a scaled side that truncates to 0, and any side beyond int.
    if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) return false;
    OutWidth = static_cast<int>(w);
    OutHeight = static_cast<int>(h);
    return true;
}

std::unique_ptr<TIEFtImage> TPictorProc::FTCreateImage(TIEFtImageType ImageType, int NewWidth, int NewHeight) {
    std::unique_ptr<TIEFtImage> ft;
    IERunFormatCheckOnly(*this, opFTCreateImage, TIEFrameEnd::Nothing, [&](TIEBitmap& bmp) {
        int w = 0, h = 0;
        if (bmp.IsEmpty() || !IEFtTargetSize(bmp.Width(), bmp.Height(), NewWidth, NewHeight, w, h)) return;
        TIEBitmap stretched;
        const TIEBitmap* source = &bmp;
        // Stretching happens only when a size was asked for; with both sides negative the bitmap
        // itself is transformed.
        if (NewWidth >= 0 || NewHeight >= 0) {
            stretched.Allocate(w, h, bmp.PixelFormat());
            _IEBmpStretchEx(bmp, stretched);
            source = &stretched;
        }
        auto result = std::make_unique<TIEFtImage>();
        // Set before BuildFT, so the handler is in place while the transform is built.
        result->OnProgress = OnProgress;
        result->BuildFT(*source, ImageType);
        ft = std::move(result);
    });
    // DoFinishWork runs only when a transform was built; an empty bitmap or a rejected size
    // returns null without it.
    if (ft) DoFinishWork();
    return ft;
}

void TPictorProc::FTConvertFrom(const TIEFtImage* ft) {
    // Without a transform there is nothing to write, so the frame is never entered.
    if (!ft || !ft->HasTransform()) return;
    IERunFormatCheckOnly(*this, opFTConvertFrom, TIEFrameEnd::UpdateAndFinish, [&](TIEBitmap& bmp) { ft->BuildBitmap(bmp); });
}

void TPictorProc::FTDisplayFrom(const TIEFtImage* ft) {
    if (!ft || !ft->HasTransform()) return;
    IERunFormatCheckOnly(*this, opFTDisplayFrom, TIEFrameEnd::UpdateAndFinish, [&](TIEBitmap& bmp) { ft->GetFTImage(bmp); });
}

} // namespace pictor
