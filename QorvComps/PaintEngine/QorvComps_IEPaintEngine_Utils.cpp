/*
 * Blending and pixel helpers for the paint engine's bitmap editor. Blendchannel applies a mode per
 * channel and then mixes the result back toward the background by the transparency; CalcBlendLUT
 * caches one mode and transparency pair as a 256 by 256 table, and BlendInto uses that table only
 * when its arguments match the cached pair, computing directly otherwise. Colorize and red-eye
 * modes instead work from a weighted gray of the background. Free routines cover a vectorised
 * normal blend of byte rows, brightness curves, pixel-format mapping and offset alpha-map lookup.
 */
#include "QorvComps_IEPaintEngine_Utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "processing/IERowKernel.h"

namespace qorvcomps {

namespace {

// The pixel forms hold four channels whatever readby asks.
int32_t PixelReadby(int32_t readby) { return std::min(readby, 3); }

// Rounds in the current floating-point mode, ties to even by default; callers keep v within
// 0..255.
uint8_t RoundByte(double v) { return static_cast<uint8_t>(std::nearbyint(v)); }

} // namespace

// ---- Free routines ----

namespace {

constexpr size_t kBlendBlock = 64;

// A fixed-length block the compiler turns into vector code (16-bit lanes: the sum is at most
// 255 * 255, and its division by 255 becomes a multiply).
IE_ROW_KERNEL void BlendNormalBlock(uint8_t* __restrict dest, const uint8_t* __restrict src,
                                    const uint8_t* __restrict t) {
    for (size_t i = 0; i < kBlendBlock; ++i) {
        // t weights dest and 255 - t weights src: dest 200, src 100, t 51 gives (10200 + 20400) /
        // 255 = 120.
        const uint32_t v = dest[i] * uint32_t{t[i]} + src[i] * (255u - t[i]);
        dest[i] = static_cast<uint8_t>(static_cast<uint16_t>(v) / 255u);
    }
}

} // namespace

void BlendNormalRow(uint8_t* dest, const uint8_t* src, const uint8_t* t, size_t n) {
    size_t i = 0;
    // Whole 64-byte blocks first, then the remaining bytes one at a time; n 150 gives two blocks
    // and 22 single bytes.
    for (; i + kBlendBlock <= n; i += kBlendBlock) BlendNormalBlock(dest + i, src + i, t + i);
    for (; i < n; ++i) dest[i] = BlendNormalByte(dest[i], src[i], t[i]);
}

float BE_Brightness(float amount, float x, Tbebrightmode brightnessmode) {
    // Amounts within 0.01 of zero leave x unchanged; no mode clamps its result to 0..255.
    if (std::fabs(static_cast<double>(amount)) < 0.01) return x;
    switch (brightnessmode) {
    // Shadows move x toward 255 by amount/255 of its distance: x 55, amount 51 gives 95.
    case bmShadows: return x + (255.0f - x) * amount / 255.0f;
    // Midlights add 2 * amount * x * (255 - x) / 255², largest near the middle: x 100, amount 51
    // gives about 124.3.
    case bmMidlights: return (x * 255.0f + (255.0f - x) * 2.0f * amount * x / 255.0f) / 255.0f;
    // Hilights scale by x itself: x 100, amount 51 gives 120.
    case bmHilights: return x + x * amount / 255.0f;
    case bmAll: return x + amount;
    }
    return x;
}

void BE_Getpixelformat(Tbepixelformat& thebepf, const pictor::TIEBitmap* thebitmap) {
    // A null bitmap counts as ienull and so maps to bepfother.
    const pictor::TIEPixelFormat pf = thebitmap ? thebitmap->PixelFormat() : pictor::ienull;
    thebepf = pf == pictor::ie8p ? bepf8 : pf == pictor::ie24RGB ? bepf24 : bepfother;
}

uint8_t TPeAlphaMap::GetValue(int32_t x, int32_t y) const {
    // Offsets are added in 64 bits; a position outside Width, Height or the row list, or a null
    // row, reads as 0.
    const int64_t row = int64_t{y} + dy, col = int64_t{x} + dx;
    if (row < 0 || row >= Height || col < 0 || col >= Width || row >= static_cast<int64_t>(Rows.size())) return 0;
    const tperow r = Rows[static_cast<size_t>(row)];
    return r ? r[col] : 0;
}

// ---- Editor ----

TpeBitmapEditor::TpeBitmapEditor(rtl::TComponent* Owner) : pictor::TPictorProc(Owner) {
    // Fills the table for transparency 0 and normal mode, so the pair BlendInto checks is valid
    // from construction.
    CalcBlendLUT(0, blmnormal);
}

TpeBitmapEditor::~TpeBitmapEditor() = default;

uint8_t TpeBitmapEditor::Blendchannel(uint8_t backchan, uint8_t forechan, uint8_t inttras, Tbeblendmode blendmode) {
    const int32_t b = backchan, f = forechan, t = inttras;
    int32_t v;
    switch (blendmode) {
    case blmaverage: v = (b + f) / 2; break;
    case blmoverlay: v = (b * b + 2 * f * b - (2 * f * b * b) / 255) / 255; break;
    case blmhardlight: {
        const int32_t m = (b * f) / 255;
        v = (f * (f + b - m) + m * (255 - f)) / 255;
        break;
    }
    case blmmultiply: v = (b * f) / 255; break;
    case blmscreen: v = 255 - ((255 - b) * (255 - f)) / 255; break;
    case blmdifference: v = std::abs(b - f); break;
    default: v = f; break;  // blmnormal; Colorize and red-eye have no channel blend
    }
    // A positive t mixes back toward the background by t/255, truncating: multiply with b 200, f
    // 100 gives 78, and with t 51, (10200 + 15912) / 255 = 102.
    if (t > 0) v = (b * t + v * (255 - t)) / 255;
    return static_cast<uint8_t>(v);
}

void TpeBitmapEditor::CalcBlendLUT(uint8_t inttras, Tbeblendmode blendmode) {
    fBlendLutTransp = inttras;
    fBlendLutMode = blendmode;
    // 65536 Blendchannel calls; the recorded pair lets BlendInto tell whether the table matches
    // its arguments.
    for (int b = 0; b < 256; ++b)
        for (int f = 0; f < 256; ++f)
            fblendlut[static_cast<size_t>(b)][static_cast<size_t>(f)] =
                Blendchannel(static_cast<uint8_t>(b), static_cast<uint8_t>(f), inttras, blendmode);
}

TbeBGRAbytearray TpeBitmapEditor::Blendpixel(const TbeBGRAbytearray& backBGRA, const TbeBGRAbytearray& foreBGRA,
                                             uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const {
    // Starting from a copy keeps channels above last, such as alpha when readby is 2, as in the
    // background.
    TbeBGRAbytearray result = backBGRA;
    const int32_t last = PixelReadby(readby);
    if (blendmode == blmColorize || blendmode == blmredeye) {
        // Each foreground channel is colorized against the background's gray, then mixed toward
        // the background by t, so t 0 gives the colorized value alone.
        const int32_t g = GetGrayValue(backBGRA, GrayConsts(blendmode), readby);
        const int32_t t = inttras;
        for (int32_t k = 0; k <= last; ++k) {
            const int32_t v = ColorizeChannel(foreBGRA[static_cast<size_t>(k)], static_cast<uint8_t>(g));
            result[static_cast<size_t>(k)] = static_cast<uint8_t>((backBGRA[static_cast<size_t>(k)] * t + v * (255 - t)) / 255);
        }
        return result;
    }
    for (int32_t k = 0; k <= last; ++k)
        result[static_cast<size_t>(k)] =
            Blendchannel(backBGRA[static_cast<size_t>(k)], foreBGRA[static_cast<size_t>(k)], inttras, blendmode);
    return result;
}

template <typename Src>
void TpeBitmapEditor::BlendInto(uint8_t* dest, Src src, uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const {
    if (readby < 0) return;
    // The gray needs the whole pixel, so up to four channels are gathered and sent through
    // Blendpixel.
    if (blendmode == blmColorize || blendmode == blmredeye) {
        const int32_t last = PixelReadby(readby);
        TbeBGRAbytearray back{}, fore{};
        for (int32_t k = 0; k <= last; ++k) {
            back[static_cast<size_t>(k)] = dest[k];
            fore[static_cast<size_t>(k)] = src(k);
        }
        const TbeBGRAbytearray out = Blendpixel(back, fore, inttras, blendmode, last);
        for (int32_t k = 0; k <= last; ++k) dest[k] = out[static_cast<size_t>(k)];
    } else if (inttras == fBlendLutTransp && blendmode == fBlendLutMode) {
        for (int32_t k = 0; k <= readby; ++k) dest[k] = fblendlut[dest[k]][src(k)];
    } else {
        for (int32_t k = 0; k <= readby; ++k) dest[k] = Blendchannel(dest[k], src(k), inttras, blendmode);
    }
}

void TpeBitmapEditor::BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest, const tperowarray& pSrc,
                                  int32_t xSrc, int32_t ySrc, uint8_t inttras, Tbeblendmode blendmode,
                                  int32_t readby) const {
    if (readby < 0) return;
    // xSrc and xDest are byte offsets added to row pointers, not pixel indices.
    const uint8_t* s = pSrc[static_cast<size_t>(ySrc)] + xSrc;
    BlendInto(pDest[static_cast<size_t>(yDest)] + xDest, [s](int32_t k) { return s[k]; }, inttras, blendmode, readby);
}

void TpeBitmapEditor::BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest, const TbebyteArray* pSrc,
                                  int32_t xSrc, int32_t /*ySrc*/, uint8_t inttras, Tbeblendmode blendmode,
                                  int32_t readby) const {
    if (readby < 0) return;
    // The source is a single byte array, so ySrc is unused.
    const uint8_t* s = pSrc->data() + xSrc;
    BlendInto(pDest[static_cast<size_t>(yDest)] + xDest, [s](int32_t k) { return s[k]; }, inttras, blendmode, readby);
}

void TpeBitmapEditor::BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest,
                                  const TbeBGRAbytearray& srcBGRA, uint8_t inttras, Tbeblendmode blendmode,
                                  int32_t readby) const {
    if (readby < 0) return;
    // The source holds four bytes, so readby is capped before BlendInto's uncapped paths see it.
    readby = PixelReadby(readby);
    BlendInto(pDest[static_cast<size_t>(yDest)] + xDest, [&srcBGRA](int32_t k) { return srcBGRA[static_cast<size_t>(k)]; },
              inttras, blendmode, readby);
}

uint8_t TpeBitmapEditor::GetGrayValue(Tbeblendmode blm, const tperowarray& pRow, int32_t x, int32_t y,
                                      int32_t readby) const {
    TbeBGRAbytearray px{};
    const uint8_t* p = pRow[static_cast<size_t>(y)] + x;
    for (int32_t k = 0; k <= PixelReadby(readby); ++k) px[static_cast<size_t>(k)] = p[k];
    return GetGrayValue(blm, px, readby);
}

uint8_t TpeBitmapEditor::GetGrayValue(Tbeblendmode blm, const TbeBGRAbytearray& BGRA, int32_t readby) const {
    if (blm == blmColorize) return GetGrayValue(BGRA, beBGRAgrayconsts_a, readby);
    if (blm == blmredeye) return GetGrayValue(BGRA, fbeRedEyeconsts, readby);
    // Other modes have no gray weights and get a fixed mid value.
    return 127;
}

uint8_t TpeBitmapEditor::GetGrayValue(const TbeBGRAbytearray& BGRA, const TbeBGRAgrayconsts& consts, int32_t readby) {
    int32_t sum = 0;
    // Each weighted term is rounded on its own before summing; the sum is capped at 255.
    for (int32_t k = 0; k <= PixelReadby(readby); ++k)
        sum += GrayTerm(consts[static_cast<size_t>(k)], BGRA[static_cast<size_t>(k)]);
    return static_cast<uint8_t>(std::min(sum, 255));
}

int32_t TpeBitmapEditor::GrayTerm(float weight, uint8_t v) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(weight) * v));
}

uint8_t TpeBitmapEditor::ColorizeChannel(uint8_t fore, uint8_t gray) {
    const int32_t f = fore, g = gray;
    // Hard-light form with gray as the upper layer: fore 200, gray 100 gives m 78 and (100 * 222 +
    // 155 * 78) / 255 = 134.
    const int32_t m = (f * g) / 255;
    return static_cast<uint8_t>((g * (f + g - m) + (255 - g) * m) / 255);
}

void TpeBitmapEditor::SetRedEyeGrayConsts(rtl::TColor eyecolor) {
    // TColor holds red in bits 0-7 and blue in bits 16-23; the blue share weights table a against
    // table b. Red 200, blue 50 gives 0.2 a + 0.8 b; red and blue both 0 give all b.
    const int32_t r = static_cast<int32_t>(eyecolor & 0xFF);
    const int32_t b = static_cast<int32_t>((eyecolor >> 16) & 0xFF);
    const float ratio = static_cast<float>(b) / static_cast<float>(std::max(1, r + b));
    for (size_t i = 0; i < 4; ++i)
        fbeRedEyeconsts[i] = ratio * beRedEyeBGRAGrayconsts_a[i] + (1.0f - ratio) * beRedEyeBGRAGrayconsts_b[i];
}

rtl::TColor TpeBitmapEditor::BGRAtoColor(const TbeBGRAbytearray& TheBGRA) {
    // Index 2 goes to the low byte and index 0 to bits 16-23; alpha is dropped. BGRA {10, 20, 30,
    // x} gives 30 + 20 * 256 + 10 * 65536.
    return static_cast<rtl::TColor>(TheBGRA[2] + TheBGRA[1] * 256 + TheBGRA[0] * 65536);
}

TbeBGRAbytearray TpeBitmapEditor::InvertedBGRA(const TbeBGRAbytearray& TheBGRA) {
    TbeBGRAbytearray r;
    // All four bytes, alpha included, are inverted.
    for (size_t k = 0; k < 4; ++k) r[k] = static_cast<uint8_t>(255 - TheBGRA[k]);
    return r;
}

TbeBGRAbytearray TpeBitmapEditor::AmplifyBGRA(const TbeBGRAbytearray& TheBGRA) {
    TbeBGRAbytearray r = TheBGRA;
    const uint8_t maxv = std::max({TheBGRA[0], TheBGRA[1], TheBGRA[2]});
    // Each channel equal to the largest is raised by 1.55, capped at 255; the others fall by 1.5;
    // alpha is kept. {100, 200, 50} becomes {67, 255, 33}.
    for (size_t k = 0; k < 3; ++k)
        r[k] = TheBGRA[k] == maxv ? RoundByte(std::min(255.0, std::nearbyint(TheBGRA[k] * 1.55)))
                                  : RoundByte(TheBGRA[k] / 1.5);
    return r;
}

void TpeBitmapEditor::GetMaskRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, pictor::TIEMask*& mask) {
    std::vector<pictor::TPoint> poly;
    int polyCount = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Only the rectangle and mask are passed back; the polygon and its count stay local.
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    X1 = x1;
    Y1 = y1;
    X2 = x2;
    Y2 = y2;
}

} // namespace qorvcomps
