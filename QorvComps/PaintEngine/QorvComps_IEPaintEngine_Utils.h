// The paint engine's bitmap editor: blends a source pixel into a pixel of the edited layer
// channel by channel through a 256 x 256 table built for the stroke's blend mode and
// transparency, or pixel by pixel for the grey-based Colorize and red-eye modes; with it the
// grey, brightness, pixel-format and alpha-map helpers the paint routines share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/PictorProc.h"
#include "platform/rtl/Graphics.h"

namespace pictor {
class TIEBitmap;
class TIEMask;
} // namespace pictor

namespace qorvcomps {

// ---- Enumerations the engine's units share ----
enum Tbeblendmode : uint8_t {
    blmnormal, blmaverage, blmColorize, blmoverlay, blmhardlight, blmmultiply, blmscreen, blmdifference, blmredeye
};
enum Tbepixelformat : uint8_t { bepf8, bepf16, bepf24, bepf32, bepfother };
enum Tbebrightmode : uint8_t { bmShadows, bmMidlights, bmHilights, bmAll };
enum TPEUpdateMode : uint8_t { umEachLine, umEachStroke };
enum TPEUpdatePriority : uint8_t { upHigh, upMedium, upLow };

// ---- Pixels and rows ----
// One pixel: 0 blue, 1 green, 2 red, 3 alpha.
using TbeBGRAbytearray = std::array<uint8_t, 4>;
// A row of bytes (no fixed length) and the row pointers of a bitmap, element y at row y.
using tperow = uint8_t*;
using tperowarray = std::vector<tperow>;
using TbebyteArray = std::array<uint8_t, 32768>;
// Weights per channel B, G, R, A.
using TbeBGRAgrayconsts = std::array<float, 4>;
// [background byte][foreground byte].
using TbeLUT2x2 = std::array<std::array<uint8_t, 256>, 256>;

inline constexpr TbeBGRAgrayconsts beBGRAgrayconsts_a = {0.10f, 0.55f, 0.35f, 0.0f};
inline constexpr TbeBGRAgrayconsts beRedEyeBGRAGrayconsts_a = {0.33f, 0.56f, 0.11f, 0.0f};
inline constexpr TbeBGRAgrayconsts beRedEyeBGRAGrayconsts_b = {0.36f, 0.52f, 0.12f, 0.0f};

// The normal blend of one byte toward src at transparency t (0..255): (dest * t + src * (255 - t))
// div 255 (unsigned: the compiler divides by a multiply).
inline uint8_t BlendNormalByte(uint32_t dest, uint32_t src, uint32_t t) {
    return static_cast<uint8_t>((dest * t + src * (255u - t)) / 255u);
}

// The normal blend toward src at transparency t (0..255), channels 0..readby, in place: what
// BlendDirect gives for blmnormal, without the call; the usual three channels unrolled.
inline void BlendNormalInto(uint8_t* dest, const uint8_t* src, int t, int32_t readby) {
    const uint32_t u = static_cast<uint32_t>(t);
    if (readby == 2) {
        dest[0] = BlendNormalByte(dest[0], src[0], u);
        dest[1] = BlendNormalByte(dest[1], src[1], u);
        dest[2] = BlendNormalByte(dest[2], src[2], u);
        return;
    }
    for (int32_t k = 0; k <= readby; ++k) dest[k] = BlendNormalByte(dest[k], src[k], u);
}

// The normal blend byte by byte with a transparency per byte: dest[i] toward src[i] at t[i], i < n
// (a row of pixels whose transparencies were worked out first; 255 keeps a byte). dest and src
// must not overlap. Same bytes as BlendNormalByte, many at a time.
void BlendNormalRow(uint8_t* dest, const uint8_t* src, const uint8_t* t, size_t n);

// Brightness curve of the lighten and darken retouch; not limited to 0..255 (the caller clamps).
float BE_Brightness(float amount, float x, Tbebrightmode brightnessmode);
// ie8p gives bepf8, ie24RGB bepf24, anything else (or no bitmap) bepfother.
void BE_Getpixelformat(Tbepixelformat& thebepf, const pictor::TIEBitmap* thebitmap);

// Filled by the engine before a clone or restore-layer dab.
class TPeAlphaMap {
public:
    tperowarray Rows;
    int32_t dx = 0, dy = 0, Width = 0, Height = 0;
    // Rows[y + dy][x + dx] inside the map (and its rows), else 0.
    uint8_t GetValue(int32_t x, int32_t y) const;
};

class TpeBitmapEditor : public pictor::TPictorProc {
public:
    // Builds the table for (transparency 0, blmnormal), so its tags and content agree.
    explicit TpeBitmapEditor(rtl::TComponent* Owner = nullptr);
    ~TpeBitmapEditor() override;

    rtl::TBitmap* EditBitmap() const { return fbitmap; }
    void SetEditBitmap(rtl::TBitmap* b) { fbitmap = b; }
    const TbeLUT2x2& BlendLut() const { return fblendlut; }
    Tbeblendmode BlendLutMode() const { return fBlendLutMode; }
    uint8_t BlendLutTransp() const { return fBlendLutTransp; }

    void CalcBlendLUT(uint8_t inttras, Tbeblendmode blendmode);
    // One channel: the mode's blend, then the transparency step. Colorize and red-eye are not
    // channel blends; here they give the normal blend (the foreground).
    static uint8_t Blendchannel(uint8_t backchan, uint8_t forechan, uint8_t inttras, Tbeblendmode blendmode);
    TbeBGRAbytearray Blendpixel(const TbeBGRAbytearray& backBGRA, const TbeBGRAbytearray& foreBGRA, uint8_t inttras,
                                Tbeblendmode blendmode, int32_t readby) const;

    // Blend into pDest[yDest] at byte xDest, channels 0..readby, from another row array, one
    // source row (ySrc unused) or one pixel.
    void BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest, const tperowarray& pSrc, int32_t xSrc,
                     int32_t ySrc, uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const;
    void BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest, const TbebyteArray* pSrc, int32_t xSrc,
                     int32_t ySrc, uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const;
    void BlendDirect(const tperowarray& pDest, int32_t xDest, int32_t yDest, const TbeBGRAbytearray& srcBGRA,
                     uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const;

    uint8_t GetGrayValue(Tbeblendmode blm, const tperowarray& pRow, int32_t x, int32_t y, int32_t readby) const;
    uint8_t GetGrayValue(Tbeblendmode blm, const TbeBGRAbytearray& BGRA, int32_t readby) const;
    static uint8_t GetGrayValue(const TbeBGRAbytearray& BGRA, const TbeBGRAgrayconsts& consts, int32_t readby);
    // One channel's share of the weighted grey: the weight times the byte, rounded.
    static int32_t GrayTerm(float weight, uint8_t v);
    // The Colorize and red-eye blend of one channel at full strength over a background of that grey.
    static uint8_t ColorizeChannel(uint8_t fore, uint8_t gray);
    // The grey weights of blmColorize (fixed) or blmredeye (this editor's); others: Colorize's.
    const TbeBGRAgrayconsts& GrayConsts(Tbeblendmode blm) const {
        return blm == blmredeye ? fbeRedEyeconsts : beBGRAgrayconsts_a;
    }

    // Red-eye weights for the eye colour (0x00BBGGRR), kept per editor.
    void SetRedEyeGrayConsts(rtl::TColor eyecolor);
    const TbeBGRAgrayconsts& RedEyeGrayConsts() const { return fbeRedEyeconsts; }

    static rtl::TColor BGRAtoColor(const TbeBGRAbytearray& TheBGRA);
    static TbeBGRAbytearray InvertedBGRA(const TbeBGRAbytearray& TheBGRA);
    // The strongest of B, G, R raised by 1.55 (at most 255), the others lowered by 1.5; alpha kept.
    static TbeBGRAbytearray AmplifyBGRA(const TbeBGRAbytearray& TheBGRA);

    // The attached view's selection rectangle (right and bottom exclusive) and mask; without a
    // view the whole bitmap and no mask.
    void GetMaskRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, pictor::TIEMask*& mask);

private:
    // Channels 0..readby of the destination through the table or the formula; src(k) gives
    // the source byte of channel k.
    template <typename Src>
    void BlendInto(uint8_t* dest, Src src, uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const;

    rtl::TBitmap* fbitmap = nullptr;
    Tbeblendmode fBlendLutMode = blmnormal;
    uint8_t fBlendLutTransp = 0;
    TbeLUT2x2 fblendlut{};
    TbeBGRAgrayconsts fbeRedEyeconsts = beRedEyeBGRAGrayconsts_a;
};

} // namespace qorvcomps
