// The statistics operations: analysis frames (no undo, nothing written back) around the workers,
// and the histograms read in place with the selection's rectangle and mask.
#include <algorithm>

#include "processing/ImageStatistics.h"
#include "processing/PictorProc.h"

namespace pictor {

TRGB TPictorProc::CalcAverageRGB(int iSampleCount) {
    TRGB result;
    const bool ran = IERunAnalysis(*this, opCalcAverageRGB, [&](TIEBitmap& bmp, TIERect r, TIEMask* mask) {
        if (iSampleCount <= 0) {
            result = IEAverageRGB(bmp, mask, r.x1, r.y1, r.x2, r.y2);
        } else {
            int hueVariance = 0;
            result = IEAverageRGB_Sample(bmp, mask, r.x1, r.y1, r.x2, r.y2, hueVariance, iSampleCount, false);
        }
    });
    if (ran) DoFinishWork();
    return result;
}

double TPictorProc::CalcStdDev() {
    double result = 0;
    const bool ran = IERunAnalysis(*this, opCalcStdDev, [&](TIEBitmap& bmp, TIERect r, TIEMask* mask) {
        result = IEGetStandardDeviation(bmp, mask, r.x1, r.y1, r.x2, r.y2);
    });
    if (ran) DoFinishWork();
    return result;
}

int TPictorProc::CalcImageNumColors() {
    // With a selection the count covers its bounding box, unselected pixels included.
    int result = 0;
    const bool ran = IERunAnalysis(*this, opCalcImageNumColors, [&](TIEBitmap& bmp, TIERect r, TIEMask*) {
        result = IEGetImageNumColors(bmp, r.x1, r.y1, r.x2, r.y2);
    });
    if (ran) DoFinishWork();
    return result;
}

void TPictorProc::GetHistogram(THistogramItem* Hist, TIEHistogramContent Content) {
    IERunSelectionNoCopy(*this, opGetHistogram1, [&](TIEBitmap& bmp, TIERect r, TIEMask* mask) {
        // At most the first 256 items; the rest of Hist is zeroed (an empty image gives no items).
        const TIEHistogram h = IEGetHistogram(bmp, r.x1, r.y1, r.x2, r.y2, mask, Content);
        const size_t n = std::min<size_t>(h.size(), 256);
        std::copy_n(h.begin(), n, Hist);
        std::fill(Hist + n, Hist + 256, THistogramItem{});
    });
}

TIEHistogram TPictorProc::GetHistogram(TIEHistogramContent Content) {
    TIEHistogram result;
    IERunSelectionNoCopy(*this, opGetHistogram2, [&](TIEBitmap& bmp, TIERect r, TIEMask* mask) {
        result = IEGetHistogram(bmp, r.x1, r.y1, r.x2, r.y2, mask, Content);
    });
    return result;
}

} // namespace pictor
