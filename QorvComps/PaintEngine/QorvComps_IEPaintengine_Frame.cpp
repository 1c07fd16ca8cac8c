// The frame every paint routine shares: pixel geometry, the selection gate and the choice of the
// routine for a dab. The pixel walk itself is WalkDab in the header.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>
#include <climits>
#include <cstdint>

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

void TPictorPaintEngine::GuardDab(const std::function<void()>& dab) {
    try {
        dab();
    } catch (const TCallerStrokeEnded&) {
        throw;
    } catch (...) {
        fLastError = std::current_exception();
        try {
            Sync("FireOnDebug", [this] { FireOnDebug(); });
        } catch (...) {
        }
    }
}

void TPictorPaintEngine::DoPaint() {
    const tpemode mode = fStroke.Paint.Mode();
    // The clone source's transparency weighs the clone, when its alpha rows cover the source.
    // The map borrows the engine's row array for the dab (no copy, nothing allocated).
    TPeAlphaMap map;
    struct TGiveBack {
        tperowarray& owner;
        tperowarray& borrowed;
        ~TGiveBack() {
            if (!borrowed.empty()) owner = std::move(borrowed);
        }
    } giveBack{pCloneAlphaBuf, map.Rows};
    if (mode == pemClone && !pCloneAlphaBuf.empty() &&
        static_cast<int64_t>(pCloneAlphaBuf.size()) == fpeUtils.CloneH) {
        const rtl::TPoint src = fStroke.Cloning.SrcPoint(), tgt = fStroke.Cloning.TgtPoint();
        // An offset beyond 32 bits puts every pixel outside the source: kept outside.
        const auto narrow = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        map.dx = narrow(int64_t{src.X} - tgt.X);
        map.dy = narrow(int64_t{src.Y} - tgt.Y);
        map.Width = fpeUtils.CloneW;
        map.Height = fpeUtils.CloneH;
        map.Rows = std::move(pCloneAlphaBuf);
    }
    if (fpeStatus.UseBuffer) {
        switch (mode) {
        case pemColor: Paint_AirbrushWithBuffer(); break;
        case pemRetouch: Paint_Retouch(true); break;
        case pemHistory: Paint_HistoryWithBuffer(); break;
        case pemClone: Paint_CloneWithBuffer(map); break;
        case pemTexture: Paint_TextureWithBuffer(); break;
        case pemEraseLayer: Paint_EraseAlphaWithBuffer(); break;
        case pemRestoreLayer: Paint_onAlphaChannelWithBuffer(map); break;
        case pemObjectStamp: Paint_ObjectWithBuffer(); break;
        default: break;
        }
    } else if (!fpeStatus.UseBuffer_Deform) {
        switch (mode) {
        case pemColor: Paint_AirbrushNoBuffer(); break;
        case pemRetouch: Paint_Retouch(false); break;
        case pemHistory: Paint_HistoryNoBuffer(); break;
        case pemClone: Paint_CloneNoBuffer(map); break;
        case pemTexture: Paint_TextureNobuffer(); break;
        case pemEraseLayer: Paint_EraseAlphaNoBuffer(); break;
        case pemRestoreLayer: Paint_onAlphaChannelNoBuffer(map); break;
        default: break;
        }
    } else if (mode == pemDeformations) {
        Paint_DeformationWithBuffer();
    }
}

} // namespace qorvcomps
