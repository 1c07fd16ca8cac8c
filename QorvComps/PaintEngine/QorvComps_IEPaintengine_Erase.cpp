// The eraser (alpha lowered under the brush) and the history brush (colour and alpha painted back
// from an earlier state of the same image), each with and without the session buffer.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>

namespace qorvcomps {

// Each routine takes its row pointers once per row (WalkDab's row hook, filling a small record
// the step reads) and keeps its per-pixel steps in their order; values fixed for the dab are
// captured by value so that the byte writes do not make the compiler reload them.

void TPictorPaintEngine::Paint_EraseAlphaWithBuffer() {
    if (pDestAlpha.empty() || pBufAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    const int32_t cellOff = BrushColumnOffset();
    struct {
        const uint8_t* cells = nullptr;
        uint8_t* dst = nullptr;
        uint8_t* target = nullptr;
        TPeBufferMap::TRow map{TPeBufferMap().Row(0)};
    } r;
    TPeBufferMap& map = fpeStatus.Buffermap;
    WalkDab(
        [&](int32_t y) {
            r.cells = BrushRow(y) + cellOff;
            r.dst = pDestAlpha[static_cast<size_t>(y)];
            r.target = pBufAlpha[static_cast<size_t>(y)];
            r.map = map.Row(y);
        },
        [&r, tp, T](TPeMaskGate& gate, int32_t x, int32_t, int32_t) {
            uint8_t* dst = r.dst + x;
            uint8_t* target = r.target + x;
            int ac = *dst;
            int inttras = BrushTras(r.cells[x], tp);
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (!r.map.Alpha(x)) {
                r.map.SetAlpha(x);
                *target = static_cast<uint8_t>(std::max(0, ac + T - 255));
            }
            if (inttras == 255) return; // the blend keeps the pixel
            ac = BlendNormalByte(static_cast<uint32_t>(ac), *target, static_cast<uint32_t>(inttras));
            *dst = static_cast<uint8_t>(ac);
        });
}

void TPictorPaintEngine::Paint_EraseAlphaNoBuffer() {
    if (pDestAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const uint32_t T = fStroke.Paint.Transparence();
    const int32_t cellOff = BrushColumnOffset();
    struct {
        const uint8_t* cells = nullptr;
        uint8_t* dst = nullptr;
    } r;
    WalkDab(
        [&](int32_t y) {
            r.cells = BrushRow(y) + cellOff;
            r.dst = pDestAlpha[static_cast<size_t>(y)];
        },
        [&r, tp, T](TPeMaskGate& gate, int32_t x, int32_t, int32_t) {
            uint8_t* dst = r.dst + x;
            const uint32_t ac = *dst;
            uint32_t inttras = BrushTras(r.cells[x], tp);
            inttras = 255u - (255u - inttras) * (255u - T) / 255u;
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (inttras == 255) return; // ac * 255 div 255 keeps the pixel
            *dst = static_cast<uint8_t>(ac * inttras / 255u);
        });
}

void TPictorPaintEngine::Paint_HistoryWithBuffer() {
    if (fHistoryRows.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty() && !pBufAlpha.empty();
    const bool histAlpha = fStroke.Paint.EnableEditAlphaChannel() && fpeUtils.HistoryHasAlphaChannel &&
                           !fHistoryAlphaRows.empty();
    const uint32_t T = fStroke.Paint.Transparence();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const TbeLUT2x2* lut = &fpeBe->BlendLut();
    const int32_t cellOff = BrushColumnOffset();
    struct {
        const uint8_t* cells = nullptr;
        const uint8_t* hist = nullptr;
        const uint8_t* histAlpha = nullptr;
        uint8_t* dst = nullptr;
        uint8_t* buf = nullptr;
        uint8_t* dstAlpha = nullptr;
        uint8_t* bufAlpha = nullptr;
        TPeBufferMap::TRow map{TPeBufferMap().Row(0)};
    } r;
    TPeBufferMap& map = fpeStatus.Buffermap;
    WalkDab(
        [&](int32_t y) {
            const size_t row = static_cast<size_t>(y);
            r.cells = BrushRow(y) + cellOff;
            r.hist = fHistoryRows[row];
            r.dst = pDest[row];
            r.buf = pBuf[row];
            r.map = map.Row(y);
            if (alphaEdit) {
                r.dstAlpha = pDestAlpha[row];
                r.bufAlpha = pBufAlpha[row];
                r.histAlpha = histAlpha ? fHistoryAlphaRows[row] : nullptr;
            }
        },
        [this, &r, tp, alphaEdit, T, readby, selective, lut](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
            uint32_t ac = 0, ac_hist = 0;
            int inttras = BrushTras(r.cells[x], tp);
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (alphaEdit) {
                ac = r.dstAlpha[x];
                ac_hist = r.histAlpha ? r.histAlpha[x] : 0;
            }
            uint8_t* buf = r.buf + tempx;
            if (!r.map.RGB(x)) {
                r.map.SetRGB(x);
                const uint8_t* hist = r.hist + tempx;
                for (int32_t k = 0; k <= readby; ++k) buf[k] = (*lut)[buf[k]][hist[k]];
            }
            if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
            // The normal blend toward the target, inline; at 255 it keeps the pixel (the alpha
            // target is still taken).
            const uint32_t t = static_cast<uint32_t>(inttras);
            if (t != 255) BlendNormalInto(r.dst + tempx, buf, static_cast<int>(t), readby);
            if (alphaEdit) {
                uint8_t* target = r.bufAlpha + x;
                if (!r.map.Alpha(x)) {
                    *target = static_cast<uint8_t>((ac_hist * (255u - T) + ac * T) / 255u);
                    r.map.SetAlpha(x);
                }
                if (t != 255) r.dstAlpha[x] = BlendNormalByte(ac, *target, t);
            }
        });
}

void TPictorPaintEngine::Paint_HistoryNoBuffer() {
    if (fHistoryRows.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty();
    const bool histAlpha = fStroke.Paint.EnableEditAlphaChannel() && fpeUtils.HistoryHasAlphaChannel &&
                           !fHistoryAlphaRows.empty();
    const bool alphaBlend = alphaEdit && histAlpha;
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    const uint8_t* transp = TranspTable.data();
    const int32_t cellOff = BrushColumnOffset();
    struct {
        const uint8_t* cells = nullptr;
        const uint8_t* src = nullptr;
        const uint8_t* histAlpha = nullptr;
        uint8_t* dst = nullptr;
        uint8_t* dstAlpha = nullptr;
    } r;
    WalkDab(
        [&](int32_t y) {
            const size_t row = static_cast<size_t>(y);
            r.cells = BrushRow(y) + cellOff;
            r.src = fHistoryRows[row];
            r.dst = pDest[row];
            if (alphaBlend) {
                r.dstAlpha = pDestAlpha[row];
                r.histAlpha = fHistoryAlphaRows[row];
            }
        },
        [this, &r, tp, alphaBlend, readby, selective, mode, transp](TPeMaskGate& gate, int32_t x, int32_t y,
                                                                    int32_t tempx) {
            int inttras = transp[BrushTras(r.cells[x], tp)];
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
            const uint32_t t = static_cast<uint32_t>(inttras);
            if (mode == blmnormal) {
                if (t == 255) return; // the normal blend at 255 keeps colour and alpha
                BlendNormalInto(r.dst + tempx, r.src + tempx, static_cast<int>(t), readby);
            } else {
                fpeBe->BlendDirect(pDest, tempx, y, fHistoryRows, tempx, y, static_cast<uint8_t>(inttras), mode, readby);
            }
            // The layer alpha is read after the colour write here: the colour write never
            // reaches the alpha channel, so it is the value the pixel had at its start.
            if (alphaBlend) r.dstAlpha[x] = BlendNormalByte(r.dstAlpha[x], r.histAlpha[x], t);
        });
}

} // namespace qorvcomps
