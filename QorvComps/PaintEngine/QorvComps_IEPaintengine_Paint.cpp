// Painting something onto the layer: one colour (airbrush), a texture tiled from the layer's
// origin, pixels cloned from a source bitmap at a fixed offset, and the layer's opacity restored.
// The first three share one step per form and differ only in where a pixel's colour comes from.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorvcomps {

namespace {

// Bytes 0..readby of a source pixel as the editor's pixel form (nothing read past them).
inline TbeBGRAbytearray PixelBytes(const uint8_t* src, int32_t readby) {
    return {src[0], readby >= 1 ? src[1] : uint8_t{0}, readby >= 2 ? src[2] : uint8_t{0}, 0};
}

// Bytes 0..readby (readby is 0 to 2) of one pixel, written out: as loops the compiler would
// make them a library call per pixel.
inline void PutBytes(uint8_t* dst, uint8_t v, int32_t readby) {
    if (readby == 2) {
        dst[0] = dst[1] = dst[2] = v;
        return;
    }
    dst[0] = v;
    if (readby >= 1) dst[1] = v;
}

inline void CopyBytes(uint8_t* dst, const uint8_t* src, int32_t readby) {
    if (readby == 2) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        return;
    }
    dst[0] = src[0];
    if (readby >= 1) dst[1] = src[1];
}

// (inttras * ac_map + 255 * (255 - ac_map)) div 255: the normal blend of inttras toward 255.
inline uint8_t WeighByMap(int inttras, int ac_map) {
    return BlendNormalByte(static_cast<uint32_t>(inttras), 255u, static_cast<uint32_t>(ac_map));
}

// ---- Colour sources ----
// A source hands out one row object per dab row (RowAt, once per row); the row's At(x) gives the
// colour bytes of layer pixel x, or null where that pixel is not painted.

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
        const auto u = static_cast<uint32_t>(t);
        if (readby == 2) { // the usual three channels, unrolled
            const uint8_t b0 = dest[0], b1 = dest[1], b2 = dest[2];
            size_t i0 = b0, i1 = b1, i2 = b2;
            if (fGray) i0 = i1 = i2 = Gray(fTerm[0][b0] + fTerm[1][b1] + fTerm[2][b2]);
            dest[0] = BlendNormalByte(b0, fV[0][i0], u);
            dest[1] = BlendNormalByte(b1, fV[1][i1], u);
            dest[2] = BlendNormalByte(b2, fV[2][i2], u);
            return;
        }
        const auto last = static_cast<size_t>(std::min(readby, 2));
        size_t gray = 0;
        if (fGray) { // one grey for the whole pixel, from its bytes before the blend
            int32_t g = 0;
            for (size_t k = 0; k <= last; ++k) g += fTerm[k][dest[k]];
            gray = Gray(g);
        }
        for (size_t k = 0; k <= last; ++k) {
            const uint8_t b = dest[k];
            dest[k] = BlendNormalByte(b, fV[k][fGray ? gray : static_cast<size_t>(b)], u);
        }
    }

private:
    static size_t Gray(int32_t sum) { return static_cast<size_t>(std::min(sum, 255)); }
    bool fGray;
    std::array<std::array<uint8_t, 256>, 3> fV{};
    std::array<std::array<int32_t, 256>, 3> fTerm{};
};

// The airbrush colour; unbuffered, with the dab's table of its blend (every mode but normal):
// 768 blends per dab, fewer than a dab of radius 10 computes pixel by pixel.
class TAirbrushSource {
public:
    struct Row {
        const uint8_t* colour = nullptr;
        const uint8_t* At(int32_t) const { return colour; }
    };
    TAirbrushSource(const TpeBitmapEditor& editor, const TbeBGRAbytearray& colour, Tbeblendmode mode, int32_t readby,
                    bool withTable)
        : fColour(colour) {
        if (withTable && mode != blmnormal) fBlend.emplace(editor, colour, mode, readby);
    }
    Row RowAt(int32_t) const { return {fColour.data()}; }
    const uint8_t* Colour() const { return fColour.data(); }
    bool ReadsRows(const tperowarray&) const { return false; }
    const TConstantBlend* ModeBlend() const { return fBlend ? &*fBlend : nullptr; }

private:
    TbeBGRAbytearray fColour;
    std::optional<TConstantBlend> fBlend;
};

// The texel under a layer pixel, tiled from the layer's origin: the texture row once per dab
// row, the texel column of each dab column worked out once per dab (no modulo per pixel).
class TTextureSource {
public:
    struct Row {
        const uint8_t* texels = nullptr;
        const int32_t* columns = nullptr; // byte offsets, from the dab's first column on
        int32_t x1 = 0;
        const uint8_t* At(int32_t x) const { return texels + columns[x - x1]; }
    };
    TTextureSource(const tperowarray& rows, int32_t w, int32_t h, int32_t shiftby, int32_t x1, int32_t x2)
        : fRows(rows), fW(w), fH(h), fX1(x1) {
        if (!Valid() || x2 < x1) return;
        fColumns.resize(static_cast<size_t>(x2 - x1) + 1);
        int32_t tx = x1 % w;
        for (int32_t& c : fColumns) {
            c = tx * shiftby;
            if (++tx == w) tx = 0;
        }
    }
    bool Valid() const { return fW > 0 && fH > 0 && static_cast<int64_t>(fRows.size()) >= fH; }
    Row RowAt(int32_t y) const { return {fRows[static_cast<size_t>(y % fH)], fColumns.data(), fX1}; }
    // A texture that is the layer itself gives each pixel its own bytes, read before its blend.
    bool ReadsRows(const tperowarray&) const { return false; }

private:
    const tperowarray& fRows;
    int32_t fW, fH, fX1;
    std::vector<int32_t> fColumns;
};

// The source pixel of a layer pixel at the clone offset; null outside the source (no wrap): a
// row outside it gives a row of nulls.
class TCloneSource {
public:
    struct Row {
        const uint8_t* pixels = nullptr;
        int64_t dx = 0, w = 0, shiftby = 0;
        const uint8_t* At(int32_t x) const {
            if (!pixels) return nullptr;
            const int64_t sx = int64_t{x} + dx;
            if (static_cast<uint64_t>(sx) >= static_cast<uint64_t>(w)) return nullptr; // w is not negative
            return pixels + sx * shiftby;
        }
    };
    TCloneSource(const tperowarray& rows, int32_t w, int32_t h, int64_t dx, int64_t dy, int32_t shiftby)
        : fRows(rows), fW(std::max(0, w)), fH(std::min<int64_t>(h, static_cast<int64_t>(rows.size()))), fDx(dx), fDy(dy),
          fShiftBy(shiftby) {}
    Row RowAt(int32_t y) const {
        const int64_t sy = int64_t{y} + fDy;
        if (sy < 0 || sy >= fH) return {};
        return {fRows[static_cast<size_t>(sy)], fDx, fW, fShiftBy};
    }
    bool ReadsRows(const tperowarray& rows) const {
        return !fRows.empty() && !rows.empty() && fRows.front() == rows.front();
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

template <typename Source>
const TConstantBlend* ModeTableOf(const Source& source) {
    if constexpr (requires { source.ModeBlend(); }) return source.ModeBlend();
    else return nullptr;
}

// A row's transparencies per byte (colour) and per pixel (alpha), and its gathered source bytes;
// one set per thread, grown to the widest dab and set back to 255 ("keep") for each dab.
struct TColourScratch {
    std::vector<uint8_t> TColour, TAlpha, Source;
};

TColourScratch& ColourScratch(size_t n, size_t shiftby) {
    thread_local TColourScratch s;
    const size_t bytes = n * shiftby;
    if (s.TColour.size() < bytes) s.TColour.resize(bytes);
    if (s.Source.size() < bytes) s.Source.resize(bytes);
    if (s.TAlpha.size() < n) s.TAlpha.resize(n);
    std::fill_n(s.TColour.begin(), bytes, uint8_t{255});
    std::fill_n(s.TAlpha.begin(), n, uint8_t{255});
    return s;
}

// The alpha map's row for layer row y (TPeAlphaMap::GetValue, split into a row and a column step).
const uint8_t* MapRow(const TPeAlphaMap& map, int32_t y) {
    const int64_t row = int64_t{y} + map.dy;
    if (row < 0 || row >= map.Height || row >= static_cast<int64_t>(map.Rows.size())) return nullptr;
    return map.Rows[static_cast<size_t>(row)];
}

// The value at map column col; width is not negative (a row outside the map is null).
inline int MapValueAt(const uint8_t* mapRow, int64_t col, int64_t width) {
    return mapRow && static_cast<uint64_t>(col) < static_cast<uint64_t>(width) ? mapRow[col] : 0;
}

} // namespace

// ---- The colour family ----

template <bool Buffered, typename Source>
void TPictorPaintEngine::PaintColour(Source&& source, const TPeAlphaMap* map) {
    if (pDest.empty() || (Buffered && pBuf.empty())) return;
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty() && (!Buffered || !pBufAlpha.empty());
    const bool weighs = map && !map->Rows.empty();
    // Alpha editing and the alpha map are fixed for the dab: each pair of them has its own loop.
    if (alphaEdit) {
        if (weighs) PaintColourRows<Buffered, true, true>(source, map);
        else PaintColourRows<Buffered, true, false>(source, map);
    } else {
        if (weighs) PaintColourRows<Buffered, false, true>(source, map);
        else PaintColourRows<Buffered, false, false>(source, map);
    }
}

template <bool Buffered, bool AlphaEdit, bool Weighs, typename Source>
void TPictorPaintEngine::PaintColourRows(Source& source, const TPeAlphaMap* map) {
    const int32_t x1 = fpeStatus.xret1, x2 = fpeStatus.xret2;
    if (x2 < x1) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    const int32_t readby = fPeIEViewStatus.ReadBy, shiftby = fPeIEViewStatus.ShiftBy;
    const bool selective = fStroke.Paint.Selective;
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    const uint8_t* paToA = PaintToAlphaTable.data();
    const uint8_t* blToA = BlendToAlphaTable.data();
    const uint8_t* blToAatT = blToA + static_cast<size_t>(T) * 256; // the buffer target's row
    const uint8_t* transp = TranspTable.data();
    const int32_t cellOff = BrushColumnOffset();
    const int64_t mapDx = Weighs ? map->dx : 0, mapW = Weighs ? std::max(0, map->Width) : 0;
    const TpeBitmapEditor* be = fpeBe.get();
    const TConstantBlend* modeTable = ModeTableOf(source);
    // A clone from the painted bitmap itself reads pixels this dab already wrote: there each
    // pixel is blended as the step reaches it. Otherwise the step only works out a row's
    // transparencies (and, unbuffered, gathers its source bytes) and the row's normal blends run
    // after it, all bytes at once: each pixel's blend reads only that pixel.
    const bool immediate = source.ReadsRows(pDest);
    const size_t n = static_cast<size_t>(x2 - x1) + 1, sb = static_cast<size_t>(shiftby), nb = n * sb;
    TColourScratch& scratch = ColourScratch(n, sb);
    uint8_t* const tColour = scratch.TColour.data();
    uint8_t* const tAlpha = scratch.TAlpha.data();
    uint8_t* const gathered = scratch.Source.data();
    constexpr bool kOneColour = requires { source.Colour(); };
    if constexpr (!Buffered && kOneColour) { // the one colour, pixel after pixel
        for (size_t i = 0; i < n; ++i) std::copy_n(source.Colour(), std::min<size_t>(sb, 4), gathered + i * sb);
    }
    // The row whose blends are due: they run before the next row starts and after the last.
    int32_t due = -1;
    const auto blendDueRow = [&]() {
        if (due < 0) return;
        const auto row = static_cast<size_t>(due);
        due = -1;
        const size_t at = static_cast<size_t>(x1) * sb;
        BlendNormalRow(pDest[row] + at, Buffered ? pBuf[row] + at : gathered, tColour, nb);
        std::fill_n(tColour, nb, uint8_t{255});
        if constexpr (Buffered && AlphaEdit) {
            BlendNormalRow(pDestAlpha[row] + x1, pBufAlpha[row] + x1, tAlpha, n);
            std::fill_n(tAlpha, n, uint8_t{255});
        }
    };
    // A new row first blends the one before it.
    const auto beginRow = [&](int32_t y) {
        blendDueRow();
        if (!immediate) due = y;
    };
    TPeBufferMap& marks = fpeStatus.Buffermap;
    if constexpr (Buffered) {
        WalkDabRows([&](int32_t y) {
            beginRow(y);
            const auto row = static_cast<size_t>(y);
            const uint8_t* cells = BrushRow(y) + cellOff;
            uint8_t* dst = pDest[row];
            uint8_t* buf = pBuf[row];
            uint8_t* dstAlpha = AlphaEdit ? pDestAlpha[row] : nullptr;
            uint8_t* bufAlpha = AlphaEdit ? pBufAlpha[row] : nullptr;
            TPeBufferMap::TRow rowMarks = marks.Row(y);
            const uint8_t* mapRow = Weighs ? MapRow(*map, y) : nullptr;
            const auto src = source.RowAt(y);
            return [=, this](TPeMaskGate& gate, int32_t x, int32_t tempx) mutable {
                const uint8_t* s = src.At(x);
                if (!s) return;
                int ac_map = 255;
                if constexpr (Weighs) {
                    ac_map = MapValueAt(mapRow, int64_t{x} + mapDx, mapW);
                    if (ac_map == 0) return;
                }
                int inttras = BrushTras(cells[x], tp);
                inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
                if constexpr (Weighs) inttras = WeighByMap(inttras, ac_map);
                if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
                int ac = 255, inttrasBlend = inttras;
                if constexpr (AlphaEdit) {
                    ac = dstAlpha[x];
                    inttrasBlend = blToA[inttras * 256 + ac];
                }
                // The pixel's session marks, read once: only this step sets them.
                const unsigned marked = rowMarks.Flags(x);
                unsigned marking = 0;
                if (!(marked & 1u)) {
                    marking = 1u;
                    const int inttrasBlend_Buf = AlphaEdit ? blToAatT[ac] : T;
                    // A fully transparent pixel takes the plain colour whatever the blend mode.
                    be->BlendDirect(pBuf, tempx, y, PixelBytes(s, readby), static_cast<uint8_t>(inttrasBlend_Buf),
                                    ac != 0 ? mode : blmnormal, readby);
                }
                const auto i = static_cast<size_t>(x - x1);
                // At 255 the normal blend keeps the pixel.
                if (inttrasBlend != 255) {
                    if (immediate) BlendNormalInto(dst + tempx, buf + tempx, inttrasBlend, readby);
                    else PutBytes(tColour + i * sb, static_cast<uint8_t>(inttrasBlend), readby);
                }
                if constexpr (AlphaEdit) {
                    if (ac != 255) {
                        const uint32_t inttrasAlpha = paToA[inttras * 256 + ac];
                        uint8_t* target = bufAlpha + x;
                        if (!(marked & 2u)) {
                            marking |= 2u;
                            *target = static_cast<uint8_t>(std::min(255, ac + 255 - T));
                        }
                        if (inttrasAlpha != 255) {
                            if (immediate) dstAlpha[x] = BlendNormalByte(static_cast<uint32_t>(ac), *target, inttrasAlpha);
                            else tAlpha[i] = static_cast<uint8_t>(inttrasAlpha);
                        }
                    }
                }
                if (marking) rowMarks.Add(x, marking);
            };
        });
    } else {
        WalkDabRows([&](int32_t y) {
            beginRow(y);
            const auto row = static_cast<size_t>(y);
            const uint8_t* cells = BrushRow(y) + cellOff;
            uint8_t* dst = pDest[row];
            uint8_t* dstAlpha = AlphaEdit ? pDestAlpha[row] : nullptr;
            const uint8_t* mapRow = Weighs ? MapRow(*map, y) : nullptr;
            const auto src = source.RowAt(y);
            return [=, this](TPeMaskGate& gate, int32_t x, int32_t tempx) {
                int inttras = transp[BrushTras(cells[x], tp)];
                inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
                // Every later step keeps a transparency of 255 and paints nothing with it.
                if (inttras == 255) return;
                const uint8_t* s = src.At(x);
                if (!s) return;
                if (selective) inttras = GetNewTranspbySelectivity(static_cast<uint8_t>(inttras), tempx, y);
                if constexpr (Weighs) {
                    const int ac_map = MapValueAt(mapRow, int64_t{x} + mapDx, mapW);
                    inttras = ac_map == 0 ? 255 : WeighByMap(inttras, ac_map);
                }
                int ac = 255, inttrasBlend = inttras;
                if constexpr (AlphaEdit) {
                    uint8_t& alpha = dstAlpha[x];
                    ac = alpha;
                    if (ac != 255) {
                        const uint32_t inttrasAlpha = paToA[inttras * 256 + ac];
                        ac = BlendNormalByte(static_cast<uint32_t>(ac), 255u, inttrasAlpha);
                        alpha = static_cast<uint8_t>(ac);
                    }
                    inttrasBlend = blToA[inttras * 256 + ac];
                }
                if (inttrasBlend == 255) return; // every blend keeps the pixel at 255
                if (ac == 0 || mode == blmnormal) {
                    if (immediate) {
                        BlendNormalInto(dst + tempx, s, inttrasBlend, readby);
                    } else {
                        const size_t at = static_cast<size_t>(x - x1) * sb;
                        PutBytes(tColour + at, static_cast<uint8_t>(inttrasBlend), readby);
                        if constexpr (!kOneColour) CopyBytes(gathered + at, s, readby);
                    }
                } else if (modeTable) {
                    modeTable->Into(dst + tempx, inttrasBlend, readby);
                } else {
                    be->BlendDirect(pDest, tempx, y, PixelBytes(s, readby), static_cast<uint8_t>(inttrasBlend), mode,
                                    readby);
                }
            };
        });
    }
    blendDueRow();
}

void TPictorPaintEngine::Paint_AirbrushWithBuffer() {
    if (fStroke.Paint.BlendMode() == blmredeye) fpeBe->SetRedEyeGrayConsts(fStroke.Color.Color());
    // Buffered, the blend mode only makes a pixel's session target: no table for the dab.
    TAirbrushSource source(*fpeBe, ColourBytes(fStroke.Color.Color()), blmnormal, fPeIEViewStatus.ReadBy, false);
    PaintColour<true>(source, nullptr);
}

void TPictorPaintEngine::Paint_AirbrushNoBuffer() {
    const Tbeblendmode mode = fStroke.Paint.BlendMode();
    if (mode == blmredeye) fpeBe->SetRedEyeGrayConsts(fStroke.Color.Color());
    TAirbrushSource source(*fpeBe, ColourBytes(fStroke.Color.Color()), mode, fPeIEViewStatus.ReadBy, true);
    PaintColour<false>(source, nullptr);
}

void TPictorPaintEngine::Paint_TextureWithBuffer() {
    TTextureSource texels(fTextureRows, fpeUtils.TextureW, fpeUtils.TextureH, fPeIEViewStatus.ShiftBy,
                          fpeStatus.xret1, fpeStatus.xret2);
    if (texels.Valid()) PaintColour<true>(texels, nullptr);
}

void TPictorPaintEngine::Paint_TextureNobuffer() {
    TTextureSource texels(fTextureRows, fpeUtils.TextureW, fpeUtils.TextureH, fPeIEViewStatus.ShiftBy,
                          fpeStatus.xret1, fpeStatus.xret2);
    if (texels.Valid()) PaintColour<false>(texels, nullptr);
}

void TPictorPaintEngine::Paint_CloneWithBuffer(const TPeAlphaMap& map) {
    TCloneSource source = CloneSourceOf(pCloneBuf, fpeUtils, fStroke.Cloning, fPeIEViewStatus.ShiftBy);
    PaintColour<true>(source, &map);
}

void TPictorPaintEngine::Paint_CloneNoBuffer(const TPeAlphaMap& map) {
    TCloneSource source = CloneSourceOf(pCloneBuf, fpeUtils, fStroke.Cloning, fPeIEViewStatus.ShiftBy);
    PaintColour<false>(source, &map);
}

// ---- Restore layer: alpha only, toward opaque ----

// Both take the row's pointers once per row (WalkDabRows) and keep the step order of their form.

void TPictorPaintEngine::Paint_onAlphaChannelNoBuffer(const TPeAlphaMap& map) {
    if (pDestAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const uint32_t T = fStroke.Paint.Transparence();
    const bool weighs = !map.Rows.empty();
    const int64_t mapDx = map.dx, mapW = std::max(0, map.Width);
    const int32_t cellOff = BrushColumnOffset();
    WalkDabRows([&](int32_t y) {
        const uint8_t* cells = BrushRow(y) + cellOff;
        uint8_t* alphaRow = pDestAlpha[static_cast<size_t>(y)];
        const uint8_t* mapRow = weighs ? MapRow(map, y) : nullptr;
        return [=](TPeMaskGate& gate, int32_t x, int32_t) {
            uint8_t& alpha = alphaRow[x];
            const uint32_t ac = alpha;
            if (ac == 255) return;
            uint32_t inttras = BrushTras(cells[x], tp);
            if (weighs) {
                const int ac_map = MapValueAt(mapRow, int64_t{x} + mapDx, mapW);
                inttras = ac_map == 0 ? 255u : WeighByMap(static_cast<int>(inttras), ac_map);
            }
            inttras = 255u - (255u - inttras) * (255u - T) / 255u;
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            alpha = BlendNormalByte(ac, 255u, inttras);
        };
    });
}

void TPictorPaintEngine::Paint_onAlphaChannelWithBuffer(const TPeAlphaMap& map) {
    if (pDestAlpha.empty() || pBufAlpha.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int T = fStroke.Paint.Transparence();
    const bool weighs = !map.Rows.empty();
    const int64_t mapDx = map.dx, mapW = std::max(0, map.Width);
    const int32_t cellOff = BrushColumnOffset();
    TPeBufferMap& marks = fpeStatus.Buffermap;
    WalkDabRows([&](int32_t y) {
        const auto row = static_cast<size_t>(y);
        const uint8_t* cells = BrushRow(y) + cellOff;
        uint8_t* alphaRow = pDestAlpha[row];
        uint8_t* targetRow = pBufAlpha[row];
        TPeBufferMap::TRow rowMarks = marks.Row(y);
        const uint8_t* mapRow = weighs ? MapRow(map, y) : nullptr;
        return [=](TPeMaskGate& gate, int32_t x, int32_t) mutable {
            uint8_t& alpha = alphaRow[x];
            const int ac = alpha;
            if (ac == 255) return;
            int inttras = BrushTras(cells[x], tp);
            if (weighs) {
                const int ac_map = MapValueAt(mapRow, int64_t{x} + mapDx, mapW);
                inttras = ac_map == 0 ? 255 : WeighByMap(inttras, ac_map);
            }
            inttras = gate.GetIntTras_byMask(static_cast<uint8_t>(inttras));
            uint8_t* target = targetRow + x;
            if (!rowMarks.Alpha(x)) {
                rowMarks.SetAlpha(x);
                *target = static_cast<uint8_t>(std::min(255, ac + 255 - T));
            }
            alpha = BlendNormalByte(static_cast<uint32_t>(ac), *target, static_cast<uint32_t>(inttras));
        };
    });
}

} // namespace qorvcomps
