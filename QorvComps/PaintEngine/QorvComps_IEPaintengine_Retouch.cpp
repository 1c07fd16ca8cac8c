// Retouching under the brush: six pixel functions (dodge, burn, lighten, darken, saturate,
// desaturate) or the caller's own, and the blur and sharpen kernels, each with and without the
// session buffer. Retouching never changes alpha.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>

#include "QorvComps_IEPaintEngine_Color.h"
#include "processing/IEMath.h"

namespace qorvcomps {

using pictor::IERound;

namespace {

// The last channel of a 4-byte pixel that readby names.
int32_t LastChannel(int32_t readby) { return std::min(readby, 3); }

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Saturate (sign +1) and desaturate (sign -1): each channel moves away from or toward the
// pixel's grey by rounded(amount * (v - gray) / 255), a real division with halves to even.
TbeBGRAbytearray MoveFromGray(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount, int sign) {
    TbeBGRAbytearray out = BGRA;
    const int32_t last = LastChannel(readby);
    if (last < 0) return out;
    int32_t sum = 0;
    for (int32_t k = 0; k <= last; ++k) sum += BGRA[static_cast<size_t>(k)];
    const int32_t gray = sum / (last + 1);
    for (int32_t k = 0; k <= last; ++k) {
        const int32_t v = BGRA[static_cast<size_t>(k)];
        // The product in 64 bits: any int32 amount; a quotient beyond int saturates, then clamps.
        const int64_t d = IERound(static_cast<double>(int64_t{amount} * (v - gray)) / 255.0);
        out[static_cast<size_t>(k)] = ClampByte(int64_t{v} + sign * d);
    }
    return out;
}

TbeBGRAbytearray Brighten(const TbeBGRAbytearray& BGRA, int32_t readby, float amount) {
    TbeBGRAbytearray out = BGRA;
    for (int32_t k = 0; k <= LastChannel(readby); ++k) {
        const float v = BE_Brightness(amount, BGRA[static_cast<size_t>(k)], bmMidlights);
        out[static_cast<size_t>(k)] = ClampByte(IERound(v));
    }
    return out;
}

// Dodge and burn: the luminance L of blue, green, red becomes newLum(L), the channels scaled
// with it. A one-byte pixel stands for all three channels and gets byte 0 back.
template <typename NewLum>
TbeBGRAbytearray ScaleLum(const TbeBGRAbytearray& BGRA, int32_t readby, NewLum newLum) {
    TbeBGRAbytearray out = BGRA;
    if (readby < 0) return out;
    const bool oneByte = readby == 0;
    const uint8_t b = BGRA[0];
    const uint8_t g = oneByte ? b : BGRA[1];
    const uint8_t r = oneByte ? b : BGRA[2];
    uint8_t L = 0;
    RGBtoLum(r, g, b, L);
    const uint8_t L2 = ClampByte(newLum(int64_t{L}));
    uint8_t r2 = 0, g2 = 0, b2 = 0;
    LumRGBToLumRGB(r, g, b, L, L2, r2, g2, b2);
    out[0] = b2;
    if (!oneByte) {
        out[1] = g2;
        out[2] = r2;
    }
    return out;
}

// The kernel's sums over a window wholly inside the bitmap, for the pixel sizes and kernel radii
// the engine uses: fixed loop bounds, no test per tap.
template <int BPP, int R>
void InteriorSums(const tperowarray& rows, int32_t x, int32_t y, const int32_t* m, int32_t S[4]) {
    constexpr int side = 2 * R + 1;
    int32_t s[BPP] = {};
#pragma GCC unroll 5
    for (int r = 0; r < side; ++r) {
        const uint8_t* p = rows[static_cast<size_t>(y - R + r)] + static_cast<size_t>(x - R) * BPP;
        const int32_t* mr = m + r * side;
#pragma GCC unroll 5
        for (int c = 0; c < side; ++c)
#pragma GCC unroll 3
            for (int k = 0; k < BPP; ++k) s[k] += mr[c] * p[c * BPP + k];
    }
    for (int k = 0; k < BPP; ++k) S[k] = s[k];
}

} // namespace

// ---- Pixel functions ----

TbeBGRAbytearray Saturate(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    return MoveFromGray(BGRA, readby, amount, +1);
}

TbeBGRAbytearray Desaturate(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    return MoveFromGray(BGRA, readby, amount, -1);
}

TbeBGRAbytearray Lighten(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    return Brighten(BGRA, readby, static_cast<float>(amount));
}

TbeBGRAbytearray Darken(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    // Negated as a float: -INT_MIN has no int.
    return Brighten(BGRA, readby, -static_cast<float>(amount));
}

TbeBGRAbytearray Dodge(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    return ScaleLum(BGRA, readby, [amount](int64_t L) { return L + L * amount / 255; });
}

TbeBGRAbytearray Burn(const TbeBGRAbytearray& BGRA, int32_t readby, int32_t amount) {
    return ScaleLum(BGRA, readby, [amount](int64_t L) { return L - (255 - L) * amount / 255; });
}

// ---- Stroke start ----

void TPictorPaintEngine::ResetRetouch() {
    const TpeRetouchKind kind = fStroke.Retouch.Kind();
    if (kind == rk_blur) getConvCoeffs(cmBlur5);
    else if (kind == rk_Sharpen) getConvCoeffs(cmSharpen3);
    else GetRetouchFunction(kind);
}

void TPictorPaintEngine::GetRetouchFunction(TpeRetouchKind kind) {
    switch (kind) {
    case rk_dodge: BGRAFunction = Dodge; break;
    case rk_burn: BGRAFunction = Burn; break;
    case rk_Lighten: BGRAFunction = Lighten; break;
    case rk_Darken: BGRAFunction = Darken; break;
    case rk_Saturate: BGRAFunction = Saturate; break;
    case rk_Desaturate: BGRAFunction = Desaturate; break;
    default: break; // blur, sharpen and the caller's own keep the last function
    }
}

void TPictorPaintEngine::getConvCoeffs(tconvmode mode) {
    const int32_t side = (mode == cmBlur3 || mode == cmSharpen3) ? 3 : 5;
    convcoeffs.convradius = side / 2;
    convcoeffs.convmatrix.assign(static_cast<size_t>(side * side), 0);
    switch (mode) {
    case cmBlur3:
        convcoeffs.convmatrix = {1, 2, 1, 2, 20, 2, 1, 2, 1};
        convcoeffs.convdiv = 32;
        break;
    case cmBlur5:
        convcoeffs.convmatrix = {1, 2, 4, 2, 1, 2, 4, 6, 4, 2, 4, 6, 8, 6, 4, 2, 4, 6, 4, 2, 1, 2, 4, 2, 1};
        convcoeffs.convdiv = 84;
        break;
    case cmSharpen3:
        convcoeffs.convmatrix = {-1, -2, -1, -2, 28, -2, -1, -2, -1};
        convcoeffs.convdiv = 16;
        break;
    case cmSharpen5:
        // No values: a zero kernel without divisor, which _averagepixel answers with the centre.
        convcoeffs.convdiv = 0;
        break;
    }
}

// ---- One convolved pixel ----

TbeBGRAbytearray TPictorPaintEngine::_averagepixel(const tperowarray& rows, int32_t y, int32_t x, int32_t byteperpix,
                                                   int32_t convradius) const {
    TbeBGRAbytearray out{};
    const int32_t n = std::clamp(byteperpix, 0, 4); // the pixel form holds four bytes
    const uint8_t* centre = rows[static_cast<size_t>(y)] + static_cast<size_t>(x) * static_cast<size_t>(byteperpix);
    const tconvCoeffs& c = convcoeffs;
    if (c.convdiv == 0) {
        for (int32_t k = 0; k < n; ++k) out[static_cast<size_t>(k)] = centre[k];
        return out;
    }
    const int32_t side = 2 * c.convradius + 1;
    const int32_t R = std::clamp(convradius, 0, c.convradius); // never past the kernel
    const int32_t W = fPeIEViewStatus.BitmapW, H = fPeIEViewStatus.BitmapH;
    int32_t S[4] = {0, 0, 0, 0};
    const auto tap = [&](const uint8_t* p, int32_t w) {
        for (int32_t k = 0; k < n; ++k) S[k] += w * p[k];
    };
    const bool interior = x - R >= 0 && x + R < W && y - R >= 0 && y + R < H;
    const int32_t* m = c.convmatrix.data();
    if (interior && R == c.convradius && (R == 1 || R == 2) && (byteperpix == 3 || byteperpix == 1)) {
        if (byteperpix == 3) (R == 2 ? InteriorSums<3, 2> : InteriorSums<3, 1>)(rows, x, y, m, S);
        else (R == 2 ? InteriorSums<1, 2> : InteriorSums<1, 1>)(rows, x, y, m, S);
    } else if (interior) {
        // The whole window inside the bitmap: no test per tap.
        for (int32_t r = -R; r <= R; ++r) {
            const int32_t* m = c.convmatrix.data() + static_cast<size_t>((r + c.convradius) * side + c.convradius - R);
            const uint8_t* p = rows[static_cast<size_t>(y + r)] + static_cast<size_t>(x - R) * static_cast<size_t>(byteperpix);
            for (int32_t i = 0; i <= 2 * R; ++i, p += byteperpix) tap(p, m[i]);
        }
    } else {
        for (int32_t r = -R; r <= R; ++r)
            for (int32_t col = -R; col <= R; ++col) {
                const int32_t w = c.convmatrix[static_cast<size_t>((r + c.convradius) * side + col + c.convradius)];
                const int32_t sy = y + r, sx = x + col;
                const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
                tap(inside ? rows[static_cast<size_t>(sy)] + static_cast<size_t>(sx) * static_cast<size_t>(byteperpix)
                           : centre,
                    w);
            }
    }
    for (int32_t k = 0; k < n; ++k) out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(S[k] / c.convdiv, 0, 255));
    return out;
}

// ---- Paint routines ----

void TPictorPaintEngine::Paint_Retouch(bool withBuffer) {
    switch (fStroke.Retouch.Kind()) {
    case rk_blur:
    case rk_Sharpen:
        if (withBuffer) Paint_ConvolutionWithBuffer();
        else Paint_ConvolutionNoBuffer();
        break;
    case rk_Custom:
        if (withBuffer) Paint_RetouchCustomwithBuffer();
        else Paint_RetouchCustomNoBuffer();
        break;
    default:
        if (withBuffer) Paint_RetouchwithBuffer();
        else Paint_RetouchNoBuffer();
        break;
    }
}

// The session's target is the new colour fn(old colour, x, y) of the buffer pixel (the layer as
// the session first saw it), blended with the old one through the stroke's table; each dab
// moves the layer toward it.
template <typename Fn>
void TPictorPaintEngine::RetouchWithBufferBy(Fn&& fn) {
    if (pBuf.empty()) return;
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    const TbeLUT2x2& lut = fpeBe->BlendLut();
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
        const size_t row = static_cast<size_t>(y);
        uint8_t inttras = GetBrushTras(x, y, tp);
        inttras = gate.GetIntTras_byMask(inttras);
        if (selective) inttras = GetNewTranspbySelectivity(inttras, tempx, y);
        uint8_t* target = pBuf[row] + tempx;
        if (!fpeStatus.Buffermap.RGB(x, y)) {
            fpeStatus.Buffermap.SetRGB(x, y);
            TbeBGRAbytearray old{};
            for (int32_t k = 0; k <= readby; ++k) old[static_cast<size_t>(k)] = target[k];
            const TbeBGRAbytearray nw = fn(old, x, y);
            for (int32_t k = 0; k <= readby; ++k) target[k] = lut[old[static_cast<size_t>(k)]][nw[static_cast<size_t>(k)]];
        }
        BlendNormalInto(pDest[row] + tempx, target, inttras, readby);
    });
}

// The new colour fn(current colour, x, y) blended into the layer at the dab's transparency:
// dabs compound.
template <typename Fn>
void TPictorPaintEngine::RetouchNoBufferBy(Fn&& fn) {
    const uint8_t tp = GetTabletDynamic_Opacity();
    const int32_t readby = fPeIEViewStatus.ReadBy;
    const bool selective = fStroke.Paint.Selective;
    WalkDab([&](TPeMaskGate& gate, int32_t x, int32_t y, int32_t tempx) {
        uint8_t inttras = TranspTable[GetBrushTras(x, y, tp)];
        inttras = gate.GetIntTras_byMask(inttras);
        if (selective) inttras = GetNewTranspbySelectivity(inttras, tempx, y);
        uint8_t* dst = pDest[static_cast<size_t>(y)] + tempx;
        TbeBGRAbytearray cur{};
        for (int32_t k = 0; k <= readby; ++k) cur[static_cast<size_t>(k)] = dst[k];
        const TbeBGRAbytearray nw = fn(cur, x, y);
        BlendNormalInto(dst, nw.data(), inttras, readby);
    });
}

void TPictorPaintEngine::Paint_RetouchwithBuffer() {
    const tBGRAFunction f = BGRAFunction;
    if (!f) return;
    const int32_t readby = fPeIEViewStatus.ReadBy, amount = fStroke.Retouch.Amount();
    RetouchWithBufferBy([&](const TbeBGRAbytearray& px, int32_t, int32_t) { return f(px, readby, amount); });
}

void TPictorPaintEngine::Paint_RetouchNoBuffer() {
    const tBGRAFunction f = BGRAFunction;
    if (!f) return;
    const int32_t readby = fPeIEViewStatus.ReadBy, amount = fStroke.Retouch.Amount();
    RetouchNoBufferBy([&](const TbeBGRAbytearray& px, int32_t, int32_t) { return f(px, readby, amount); });
}

// The caller's function runs here, on the worker, once per pixel; what it throws ends the stroke.
void TPictorPaintEngine::Paint_RetouchCustomwithBuffer() {
    const TPERetouchCustomFunction& f = fStroke.Retouch.RetouchCustom();
    if (!f.Assigned()) return;
    RetouchWithBufferBy([&](const TbeBGRAbytearray& px, int32_t, int32_t) { return f(px); });
}

void TPictorPaintEngine::Paint_RetouchCustomNoBuffer() {
    const TPERetouchCustomFunction& f = fStroke.Retouch.RetouchCustom();
    if (!f.Assigned()) return;
    RetouchNoBufferBy([&](const TbeBGRAbytearray& px, int32_t, int32_t) { return f(px); });
}

// Convolves the session buffer, where the pixels this session already reached hold their
// targets; the table (built at stroke start for the amount) blends old and convolved colour.
void TPictorPaintEngine::Paint_ConvolutionWithBuffer() {
    const int32_t shiftby = fPeIEViewStatus.ShiftBy;
    GuardDab([&] {
        RetouchWithBufferBy([&](const TbeBGRAbytearray&, int32_t x, int32_t y) {
            return _averagepixel(pBuf, y, x, shiftby, convcoeffs.convradius);
        });
    });
}

// In place: the neighbours above and to the left in this dab are already filtered.
void TPictorPaintEngine::Paint_ConvolutionNoBuffer() {
    const int32_t shiftby = fPeIEViewStatus.ShiftBy;
    RetouchNoBufferBy([&](const TbeBGRAbytearray&, int32_t x, int32_t y) {
        return _averagepixel(pDest, y, x, shiftby, convcoeffs.convradius);
    });
}

} // namespace qorvcomps
