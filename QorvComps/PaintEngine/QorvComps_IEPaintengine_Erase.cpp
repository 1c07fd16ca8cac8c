// The eraser (alpha lowered under the brush) and the history brush (colour and alpha painted back
// from an earlier state of the same image), each with and without the session buffer.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>
#include <cstring>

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
    if (!selective && readby == 2 && fPeIEViewStatus.ShiftBy == 3 && !DabMaskGate().Mask) {
        HistoryWithBufferRows(tp, alphaEdit, histAlpha, T);
        return;
    }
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

// The buffered history dab over 3-byte pixels with no selection and no selectivity, a row at a
// time. A pixel's step touches only its own bytes and marks, so the row's steps can be regrouped:
// first the session targets and marks of the pixels the session has not reached yet (each
// reading the pixel as the dab found it), then the blend of the whole row toward its targets,
// which at a dab transparency of 255 gives every byte back.
void TPictorPaintEngine::HistoryWithBufferRows(uint8_t tp, bool alphaEdit, bool histAlpha, uint32_t T) {
    const int32_t x1 = fpeStatus.xret1, x2 = fpeStatus.xret2, y1 = fpeStatus.yret1, y2 = fpeStatus.yret2;
    if (x2 < x1) return;
    const TbeLUT2x2& lut = fpeBe->BlendLut();
    const int32_t cellOff = BrushColumnOffset();
    TPeBufferMap& map = fpeStatus.Buffermap;
    // The row's transparencies in pieces of kPiece pixels, per pixel and per colour byte.
    constexpr int32_t kPiece = 256;
    uint8_t t1[kPiece], t3[3 * kPiece + 1];
    for (int32_t y = y1; y <= y2; ++y) {
        const size_t row = static_cast<size_t>(y);
        const uint8_t* cells = BrushRow(y) + cellOff;
        const uint8_t* hist = fHistoryRows[row];
        uint8_t* dst = pDest[row];
        uint8_t* buf = pBuf[row];
        uint8_t* dstAlpha = alphaEdit ? pDestAlpha[row] : nullptr;
        uint8_t* bufAlpha = alphaEdit ? pBufAlpha[row] : nullptr;
        const uint8_t* histA = alphaEdit && histAlpha ? fHistoryAlphaRows[row] : nullptr;
        TPeBufferMap::TRow marks = map.Row(y);
        for (int32_t x = x1; x <= x2; ++x) {
            // Four pixels the session has wholly reached are passed over at once.
            while (x + 3 <= x2 && marks.StartsByte(x) && marks.FourMarked(x, alphaEdit)) x += 4;
            if (x > x2) break;
            if (!marks.RGB(x)) {
                marks.SetRGB(x);
                uint8_t* b = buf + 3 * x;
                const uint8_t* h = hist + 3 * x;
                b[0] = lut[b[0]][h[0]];
                b[1] = lut[b[1]][h[1]];
                b[2] = lut[b[2]][h[2]];
            }
            if (alphaEdit && !marks.Alpha(x)) {
                const uint32_t ac = dstAlpha[x], acHist = histA ? histA[x] : 0;
                bufAlpha[x] = static_cast<uint8_t>((acHist * (255u - T) + ac * T) / 255u);
                marks.SetAlpha(x);
            }
        }
        for (int32_t x0 = x1; x0 <= x2; x0 += kPiece) {
            const int32_t n = std::min(kPiece, x2 - x0 + 1);
            // Each transparency once, then three times, one four-byte store a pixel (the next
            // pixel's store, or the spare byte after the last, takes the fourth).
            for (int32_t i = 0; i < n; ++i) t1[i] = BrushTras(cells[x0 + i], tp);
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t v = t1[i] * 0x01010101u;
                std::memcpy(t3 + 3 * i, &v, sizeof v);
            }
            BlendNormalRow(dst + 3 * x0, buf + 3 * x0, t3, 3 * static_cast<size_t>(n));
            if (alphaEdit) BlendNormalRow(dstAlpha + x0, bufAlpha + x0, t1, static_cast<size_t>(n));
        }
    }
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
