// Painting something onto the layer: one colour (airbrush), a texture tiled from the layer's
// origin, pixels cloned from a source bitmap at a fixed offset, and the layer's opacity restored.
// The first three share one step per form and differ only in where a pixel's colour comes from.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace qorvcomps {

namespace {

// Bytes 0..readby of a source pixel as the editor's pixel form (nothing read past them).
inline TbeBGRAbytearray PixelBytes(const uint8_t* src, int32_t readby) {
    return {src[0], readby >= 1 ? src[1] : uint8_t{0}, readby >= 2 ? src[2] : uint8_t{0}, 0};
}

inline uint8_t WeighByMap(int inttras, int ac_map) {
    return static_cast<uint8_t>((inttras * ac_map + 255 * (255 - ac_map)) / 255);
}

} // namespace

// ---- The colour family ----

template <bool Buffered, typename Source>
void TPictorPaintEngine::PaintColour(Source&& source, const TPeAlphaMap* map) {
    if (pDest.empty() || (Buffered && pBuf.empty())) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty() && (!Buffered || !pBufAlpha.empty());
    const int T = fStroke.Paint.Transparence();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    const bool weighs = map && !map->Rows.empty();
    const uint8_t* paToA = PaintToAlphaTable.data();
    const uint8_t* blToA = BlendToAlphaTable.data();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
        const uint8_t* src = source(x, y);
        if (!src) return;
        if constexpr (Buffered) {
            int ac_map = 255;
            if (weighs) {
                ac_map = map->GetValue(x, y);
                if (ac_map == 0) return;
            }
            const size_t row = static_cast<size_t>(y);
            int inttras = GetBrushTras(x, y, tp);
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (weighs) inttras = WeighByMap(inttras, ac_map);
            if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
            int ac = 255, inttrasBlend = inttras, inttrasBlend_Buf = T;
            if (alphaEdit) {
                ac = pDestAlpha[row][x];
                inttrasBlend = blToA[inttras * 256 + ac];
                inttrasBlend_Buf = blToA[T * 256 + ac];
            }
            if (!fpeStatus.Buffermap.RGB(x, y)) {
                fpeStatus.Buffermap.SetRGB(x, y);
                // A fully transparent pixel takes the plain colour whatever the blend mode.
                const TbeBGRAbytearray colour = PixelBytes(src, readby);
                fpeBe->BlendDirect(pBuf, tempx, y, colour, static_cast<uint8_t>(inttrasBlend_Buf),
                                   ac != 0 ? mode : blmnormal, readby);
            }
            BlendNormalInto(pDest[row] + tempx, pBuf[row] + tempx, inttrasBlend, readby);
            if (alphaEdit && ac != 255) {
                const int inttrasAlpha = paToA[inttras * 256 + ac];
                uint8_t* target = pBufAlpha[row] + x;
                if (!fpeStatus.Buffermap.Alpha(x, y)) {
                    fpeStatus.Buffermap.SetAlpha(x, y);
                    *target = static_cast<uint8_t>(std::min(255, ac + 255 - T));
                }
                pDestAlpha[row][x] = static_cast<uint8_t>((ac * inttrasAlpha + *target * (255 - inttrasAlpha)) / 255);
            }
        } else {
            const size_t row = static_cast<size_t>(y);
            int inttras = TranspTable[GetBrushTras(x, y, tp)];
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
            if (weighs) {
                const int ac_map = map->GetValue(x, y);
                inttras = ac_map == 0 ? 255 : WeighByMap(inttras, ac_map);
            }
            int ac = 255, inttrasBlend = inttras;
            if (alphaEdit) {
                uint8_t& alpha = pDestAlpha[row][x];
                ac = alpha;
                if (ac != 255) {
                    const int inttrasAlpha = paToA[inttras * 256 + ac];
                    ac = (ac * inttrasAlpha + 255 * (255 - inttrasAlpha)) / 255;
                    alpha = static_cast<uint8_t>(ac);
                }
                inttrasBlend = blToA[inttras * 256 + ac];
            }
            const Tbeblendmode m = ac != 0 ? mode : blmnormal;
            if (m == blmnormal) {
                BlendNormalInto(pDest[row] + tempx, src, inttrasBlend, readby);
                return;
            }
            if constexpr (requires { source.ModeBlend(); }) {
                if (const auto* table = source.ModeBlend()) {
                    table->Into(pDest[row] + tempx, inttrasBlend, readby);
                    return;
                }
            }
            const TbeBGRAbytearray colour = PixelBytes(src, readby);
            fpeBe->BlendDirect(pDest, tempx, y, colour, static_cast<uint8_t>(inttrasBlend), m, readby);
        }
    });
}

namespace {

// The paint colour as pixel bytes: blue, green, red of 0x00BBGGRR.
TbeBGRAbytearray ColourBytes(rtl::TColor c) {
    const auto u = static_cast<uint32_t>(c);
    return {static_cast<uint8_t>((u >> 16) & 0xFF), static_cast<uint8_t>((u >> 8) & 0xFF), static_cast<uint8_t>(u & 0xFF), 0};
}

// The blend of one constant colour at full strength, by background, built once per dab: in a
// channel mode by background byte; in Colorize and red-eye by the background's weighted grey
// (with each channel's share of that grey by byte). A transparency then steps toward the
// background as the editor's blends do.
class TConstantBlend {
public:
    TConstantBlend(const TpeBitmapEditor& editor, const TbeBGRAbytearray& colour, Tbeblendmode mode, int32_t readby)
        : fGray(mode == blmColorize || mode == blmredeye) {
        const TbeBGRAgrayconsts& weights = editor.GrayConsts(mode);
        for (size_t k = 0; k <= static_cast<size_t>(std::min(readby, 2)); ++k)
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<uint8_t>(i);
                if (fGray) {
                    fTerm[k][static_cast<size_t>(i)] = TpeBitmapEditor::GrayTerm(weights[k], v);
                    fV[k][static_cast<size_t>(i)] = TpeBitmapEditor::ColorizeChannel(colour[k], v);
                } else {
                    fV[k][static_cast<size_t>(i)] = TpeBitmapEditor::Blendchannel(v, colour[k], 0, mode);
                }
            }
    }
    void Into(uint8_t* dest, int t, int32_t readby) const {
        if (readby < 0) return;
        const auto last = static_cast<size_t>(std::min(readby, 2));
        size_t gray = 0;
        if (fGray) { // one grey for the whole pixel, from its bytes before the blend
            int32_t g = 0;
            for (size_t k = 0; k <= last; ++k) g += fTerm[k][dest[k]];
            gray = static_cast<size_t>(std::min(g, 255));
        }
        for (size_t k = 0; k <= last; ++k) {
            const int b = dest[k];
            dest[k] = static_cast<uint8_t>((b * t + fV[k][fGray ? gray : static_cast<size_t>(b)] * (255 - t)) / 255);
        }
    }

private:
    bool fGray;
    std::array<std::array<uint8_t, 256>, 3> fV{};
    std::array<std::array<int32_t, 256>, 3> fTerm{};
};

// The airbrush colour with the dab's table of its blend (every mode but normal): 768 blends per
// dab, fewer than a dab of radius 10 computes pixel by pixel.
class TAirbrushSource {
public:
    TAirbrushSource(const TpeBitmapEditor& editor, const TbeBGRAbytearray& colour, Tbeblendmode mode, int32_t readby)
        : fColour(colour) {
        if (mode != blmnormal) fBlend.emplace(editor, colour, mode, readby);
    }
    const uint8_t* operator()(int32_t, int32_t) const { return fColour.data(); }
    const TConstantBlend* ModeBlend() const { return fBlend ? &*fBlend : nullptr; }

private:
    TbeBGRAbytearray fColour;
    std::optional<TConstantBlend> fBlend;
};

// The texel under layer pixel (x, y), tiled from the layer's origin. The walk goes left to right,
// so the column usually moves on by one; the modulo is taken only when it does not.
class TTextureSource {
public:
    TTextureSource(const tperowarray& rows, int32_t w, int32_t h, int32_t shiftby)
        : fRows(rows), fW(w), fH(h), fShiftBy(shiftby) {}
    bool Valid() const { return fW > 0 && fH > 0 && static_cast<int64_t>(fRows.size()) >= fH; }
    const uint8_t* operator()(int32_t x, int32_t y) {
        if (y != fY) {
            fY = y;
            fRow = fRows[static_cast<size_t>(y % fH)];
            fX = -2;
        }
        if (x == fX + 1) {
            if (++fTx == fW) fTx = 0;
        } else {
            fTx = x % fW;
        }
        fX = x;
        return fRow + static_cast<ptrdiff_t>(fTx) * fShiftBy;
    }

private:
    const tperowarray& fRows;
    int32_t fW, fH, fShiftBy;
    int32_t fY = -1, fX = -2, fTx = 0;
    const uint8_t* fRow = nullptr;
};

// The source pixel of layer pixel (x, y) at the clone offset; null outside the source (no wrap).
class TCloneSource {
public:
    TCloneSource(const tperowarray& rows, int32_t w, int32_t h, int64_t dx, int64_t dy, int32_t shiftby)
        : fRows(rows), fW(w), fH(std::min<int64_t>(h, static_cast<int64_t>(rows.size()))), fDx(dx), fDy(dy),
          fShiftBy(shiftby) {}
    const uint8_t* operator()(int32_t x, int32_t y) const {
        const int64_t sy = int64_t{y} + fDy;
        if (sy < 0 || sy >= fH) return nullptr;
        const int64_t sx = int64_t{x} + fDx;
        if (sx < 0 || sx >= fW) return nullptr;
        return fRows[static_cast<size_t>(sy)] + sx * fShiftBy;
    }

private:
    const tperowarray& fRows;
    int64_t fW, fH, fDx, fDy, fShiftBy;
};

TCloneSource CloneSourceOf(const tperowarray& rows, const TpeUtilsStatus& utils, const tPeCloningParams& cl,
                           int32_t shiftby) {
    const int64_t dx = int64_t{cl.SrcPoint().X} - cl.TgtPoint().X;
    const int64_t dy = int64_t{cl.SrcPoint().Y} - cl.TgtPoint().Y;
    return TCloneSource(rows, utils.CloneW, utils.CloneH, dx, dy, shiftby);
}

} // namespace

void TPictorPaintEngine::Paint_AirbrushWithBuffer() {
    const TbeBGRAbytearray colour = ColourBytes(fStroke.Color.Color());
    if (fStroke.Paint.BlendMode() == blmredeye) fpeBe->SetRedEyeGrayConsts(fStroke.Color.Color());
    PaintColour<true>([&colour](int32_t, int32_t) { return colour.data(); }, nullptr);
}

void TPictorPaintEngine::Paint_AirbrushNoBuffer() {
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    if (mode == blmredeye) fpeBe->SetRedEyeGrayConsts(fStroke.Color.Color());
    TAirbrushSource source(*fpeBe, ColourBytes(fStroke.Color.Color()), mode, fPeIEViewStatus.ReadBy);
    PaintColour<false>(source, nullptr);
}

void TPictorPaintEngine::Paint_TextureWithBuffer() {
    TTextureSource texels(fTextureRows, fpeUtils.TextureW, fpeUtils.TextureH, fPeIEViewStatus.ShiftBy);
    if (texels.Valid()) PaintColour<true>(texels, nullptr);
}

void TPictorPaintEngine::Paint_TextureNobuffer() {
    TTextureSource texels(fTextureRows, fpeUtils.TextureW, fpeUtils.TextureH, fPeIEViewStatus.ShiftBy);
    if (texels.Valid()) PaintColour<false>(texels, nullptr);
}

void TPictorPaintEngine::Paint_CloneWithBuffer(const TPeAlphaMap& map) {
    PaintColour<true>(CloneSourceOf(pCloneBuf, fpeUtils, fStroke.Cloning, fPeIEViewStatus.ShiftBy), &map);
}

void TPictorPaintEngine::Paint_CloneNoBuffer(const TPeAlphaMap& map) {
    PaintColour<false>(CloneSourceOf(pCloneBuf, fpeUtils, fStroke.Cloning, fPeIEViewStatus.ShiftBy), &map);
}

// ---- Restore layer: alpha only, toward opaque ----

void TPictorPaintEngine::Paint_onAlphaChannelNoBuffer(const TPeAlphaMap& map) {
    if (pDestAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    const bool weighs = !map.Rows.empty();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t) {
        uint8_t& alpha = pDestAlpha[static_cast<size_t>(y)][x];
        const int ac = alpha;
        if (ac == 255) return;
        int inttras = GetBrushTras(x, y, tp);
        if (weighs) {
            const int ac_map = map.GetValue(x, y);
            inttras = ac_map == 0 ? 255 : WeighByMap(inttras, ac_map);
        }
        inttras = 255 - (255 - inttras) * (255 - T) / 255;
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        alpha = static_cast<uint8_t>((ac * inttras + 255 * (255 - inttras)) / 255);
    });
}

void TPictorPaintEngine::Paint_onAlphaChannelWithBuffer(const TPeAlphaMap& map) {
    if (pDestAlpha.empty() || pBufAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    const bool weighs = !map.Rows.empty();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t) {
        const size_t row = static_cast<size_t>(y);
        uint8_t& alpha = pDestAlpha[row][x];
        const int ac = alpha;
        if (ac == 255) return;
        int inttras = GetBrushTras(x, y, tp);
        if (weighs) {
            const int ac_map = map.GetValue(x, y);
            inttras = ac_map == 0 ? 255 : WeighByMap(inttras, ac_map);
        }
        inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
        uint8_t* target = pBufAlpha[row] + x;
        if (!fpeStatus.Buffermap.Alpha(x, y)) {
            fpeStatus.Buffermap.SetAlpha(x, y);
            *target = static_cast<uint8_t>(std::min(255, ac + 255 - T));
        }
        alpha = static_cast<uint8_t>((ac * inttras + *target * (255 - inttras)) / 255);
    });
}

} // namespace qorvcomps
