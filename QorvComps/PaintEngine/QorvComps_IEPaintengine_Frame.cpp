// The frame every paint routine shares: pixel geometry, the selection gate and the choice of the
// routine for a dab. The pixel walk itself is WalkDab in the header.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>

namespace qorvcomps {

void TPictorPaintEngine::_getShiftbyReadby(int32_t& shiftby, int32_t& readby, Tbepixelformat pf) {
    switch (pf) {
    case bepf8: shiftby = 1; break;
    case bepf16: shiftby = 2; break;
    case bepf24: shiftby = 3; break;
    case bepf32: shiftby = 4; break;
    case bepfother: break; // left as it was
    }
    readby = std::min(shiftby - 1, 2);
}

bool TPictorPaintEngine::TPeMaskGate::GetThroughMask(int32_t x, int32_t y) {
    if (!Mask) return true;
    const int v = Mask->GetPixel(x, y);
    if (Depth == 1) mv = v > 0 ? 1 : 0;
    else if (Depth == 8) mv = static_cast<uint8_t>(v);
    else mv = 255;
    return mv > 0;
}

void TPictorPaintEngine::DoPaint() {
    // The routines of the other modes (colour, texture, clone, retouch, deformation, restore
    // layer) come with their own units; until then their dabs change no pixel.
    const tpemode mode = fStroke.Paint.Mode();
    if (fpeStatus.UseBuffer) {
        switch (mode) {
        case pemHistory: Paint_HistoryWithBuffer(); break;
        case pemEraseLayer: Paint_EraseAlphaWithBuffer(); break;
        case pemObjectStamp: Paint_ObjectWithBuffer(); break;
        default: break;
        }
    } else if (!fpeStatus.UseBuffer_Deform) {
        switch (mode) {
        case pemHistory: Paint_HistoryNoBuffer(); break;
        case pemEraseLayer: Paint_EraseAlphaNoBuffer(); break;
        default: break;
        }
    }
}

} // namespace qorvcomps
