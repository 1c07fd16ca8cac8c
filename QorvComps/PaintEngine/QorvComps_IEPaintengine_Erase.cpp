// The eraser (alpha lowered under the brush) and the history brush (colour and alpha painted back
// from an earlier state of the same image), each with and without the session buffer.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>

namespace qorvcomps {

void TPictorPaintEngine::Paint_EraseAlphaWithBuffer() {
    if (pDestAlpha.empty() || pBufAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t) {
        uint8_t* dst = pDestAlpha[static_cast<size_t>(y)] + x;
        uint8_t* target = pBufAlpha[static_cast<size_t>(y)] + x;
        int ac = *dst;
        int inttras = GetBrushTras(x, y, tp);
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        if (!fpeStatus.Buffermap.Alpha(x, y)) {
            fpeStatus.Buffermap.SetAlpha(x, y);
            *target = static_cast<uint8_t>(std::max(0, ac + T - 255));
        }
        ac = (ac * inttras + *target * (255 - inttras)) / 255;
        *dst = static_cast<uint8_t>(ac);
    });
}

void TPictorPaintEngine::Paint_EraseAlphaNoBuffer() {
    if (pDestAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t) {
        uint8_t* dst = pDestAlpha[static_cast<size_t>(y)] + x;
        const int ac = *dst;
        int inttras = GetBrushTras(x, y, tp);
        inttras = 255 - (255 - inttras) * (255 - T) / 255;
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        *dst = static_cast<uint8_t>(ac * inttras / 255);
    });
}

void TPictorPaintEngine::Paint_HistoryWithBuffer() {
    if (fHistoryRows.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty() && !pBufAlpha.empty();
    const bool histAlpha = fStroke.Paint.EnableEditAlphaChannel() && fpeUtils.HistoryHasAlphaChannel &&
                           !fHistoryAlphaRows.empty();
    const int T = fStroke.Paint.Transparence();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const TbeLUT2x2& lut = fpeBe->BlendLut();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
        const size_t row = static_cast<size_t>(y);
        const uint8_t* hist = fHistoryRows[row];
        int ac = 0, ac_hist = 0;
        int inttras = GetBrushTras(x, y, tp);
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        if (alphaEdit) {
            ac = pDestAlpha[row][x];
            ac_hist = histAlpha ? fHistoryAlphaRows[row][x] : 0;
        }
        if (!fpeStatus.Buffermap.RGB(x, y)) {
            fpeStatus.Buffermap.SetRGB(x, y);
            uint8_t* buf = pBuf[row] + tempx;
            for (int32_t k = 0; k <= readby; ++k) buf[k] = lut[buf[k]][hist[tempx + k]];
        }
        if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
        // The normal blend toward the target, (dest * t + target * (255 - t)) div 255, inline.
        uint8_t* dst = pDest[row] + tempx;
        const uint8_t* target = pBuf[row] + tempx;
        for (int32_t k = 0; k <= readby; ++k) dst[k] = static_cast<uint8_t>((dst[k] * inttras + target[k] * (255 - inttras)) / 255);
        if (alphaEdit) {
            uint8_t* target = pBufAlpha[row] + x;
            if (!fpeStatus.Buffermap.Alpha(x, y)) {
                *target = static_cast<uint8_t>((ac_hist * (255 - T) + ac * T) / 255);
                fpeStatus.Buffermap.SetAlpha(x, y);
            }
            ac = (ac * inttras + *target * (255 - inttras)) / 255;
            pDestAlpha[row][x] = static_cast<uint8_t>(ac);
        }
    });
}

void TPictorPaintEngine::Paint_HistoryNoBuffer() {
    if (fHistoryRows.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty();
    const bool histAlpha = fStroke.Paint.EnableEditAlphaChannel() && fpeUtils.HistoryHasAlphaChannel &&
                           !fHistoryAlphaRows.empty();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
        const size_t row = static_cast<size_t>(y);
        int ac = 0, ac_hist = 0;
        int inttras = TranspTable[GetBrushTras(x, y, tp)];
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
        if (alphaEdit) {
            ac = pDestAlpha[row][x];
            ac_hist = histAlpha ? fHistoryAlphaRows[row][x] : 0;
        }
        if (mode == blmnormal) {
            uint8_t* dst = pDest[row] + tempx;
            const uint8_t* src = fHistoryRows[row] + tempx;
            for (int32_t k = 0; k <= readby; ++k)
                dst[k] = static_cast<uint8_t>((dst[k] * inttras + src[k] * (255 - inttras)) / 255);
        } else {
            fpeBe->BlendDirect(pDest, tempx, y, fHistoryRows, tempx, y, static_cast<uint8_t>(inttras), mode, readby);
        }
        if (alphaEdit && histAlpha) {
            ac = (ac * inttras + ac_hist * (255 - inttras)) / 255;
            pDestAlpha[row][x] = static_cast<uint8_t>(ac);
        }
    });
}

} // namespace qorvcomps
