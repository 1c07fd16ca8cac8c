// Channel levels, gamma, negative and threshold: the workers and their operations.
#include "processing/ChannelLevels.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEColorConv.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

using ByteTable = uint8_t[256];

// Every byte of the rectangle's rows of an ie24RGB bitmap through its channel's table
// (tables indexed b, g, r); rows formula.
void MapRGB(TIEBitmap& bmp, const ByteTable& tb, const ByteTable& tg, const ByteTable& tr, int x1, int y1,
            int x2, int y2, const TIEProgressEvent& ev, TObject* sender) {
    // TIELut24 holds one table per pixel byte: t[0] for blue, t[1] for green, t[2] for red. The
    // caller's tables are copied in, so IEMapRect24 can map each byte through its own channel's
    // table.
    TIELut24 lut;
    std::memcpy(lut.t[0], tb, 256);
    std::memcpy(lut.t[1], tg, 256);
    std::memcpy(lut.t[2], tr, 256);
    // y2 is exclusive, so the last row reported is y2 - 1, and progress.Row is called with each
    // row's index after that row is mapped.
    const TIERowsProgress progress(ev, sender, y1, y2 - 1);
    IEMapRect24(bmp, x1, y1, x2, y2, lut, [&](int y) { progress.Row(y); });
}

// Each channel becomes 255 minus its value, so (r 10, g 200, b 255) becomes (245, 55, 0).
inline TRGB Inverted(const TRGB& c) {
    return CreateRGB(static_cast<uint8_t>(255 - c.r), static_cast<uint8_t>(255 - c.g), static_cast<uint8_t>(255 - c.b));
}

// An identity table maps every level to itself, so a channel passed through it keeps its levels.
void Identity(ByteTable& t) {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
}

} // namespace

// ---------------------------------------------------------------- IntensityRGBAll

void _IntensityRGBAll(TIEBitmap& bitmap, int r, int g, int b, int x1, int y1, int x2, int y2,
                      const TIEProgressEvent& OnProgress, TObject* Sender) {
    // Only ie24RGB is handled, and only the part of the rectangle inside the bitmap. If IEClipRect
    // reports false, nothing is changed.
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    ByteTable lutR, lutG, lutB;
    // Adds the signed offset and clamps to 0..255. For example, i 200 with d 100 gives 255, and i
    // 10 with d -50 gives 0.
    auto offset = [](int i, int d) {
        const int64_t v = static_cast<int64_t>(i) + d; // an offset near the int limits must not wrap
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    for (int i = 0; i < 256; ++i) {
        lutR[i] = offset(i, r);
        lutG[i] = offset(i, g);
        lutB[i] = offset(i, b);
    }
    // The tables are passed in blue, green, red order, which is the byte order MapRGB expects.
    MapRGB(bitmap, lutB, lutG, lutR, x1, y1, x2, y2, OnProgress, Sender);
}

// ---------------------------------------------------------------- Intensity

void IEIntensity(TIEBitmap& bitmap, int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed,
                 bool DoGreen, bool DoBlue, const TIEProgressEvent& OnProgress, TObject* Sender) {
    // Works on the whole bitmap; no rectangle is taken.
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    // The limits index the 256-entry tables.
    LoLimit = ilimit(LoLimit, 0, 255);
    HiLimit = ilimit(HiLimit, 0, 255);
    // A range of two levels or fewer does nothing. For example, LoLimit 10 and HiLimit 11 return
    // here, as does a zero Change.
    if (LoLimit == 255 || HiLimit == 0 || HiLimit <= LoLimit || Change == 0 || HiLimit - LoLimit <= 1) return;

    // The levels ramp up to midPoint and down after it. For example, Lo 10, Hi 20 and Change 50
    // give midPoint 15, steps 5 and vInc 10. The accumulator runs 10..60 over levels 10..15, so
    // lut1[15] is 75. It then runs 50..10 over 16..20, so lut1[20] is 30.
    const int midPoint = IETrunc(LoLimit + (HiLimit - LoLimit) / 2.0);
    double steps = midPoint - LoLimit;
    // A narrow range still divides by at least one. For example, Lo 10 and Hi 13 give midPoint
    // trunc(11.5) = 11 and steps 1.
    if (steps < 1) steps = 1;
    const double vInc = Change / steps;
    double accum = 0.0;
    int lut1[256], lut2[256];
    for (int i = 0; i < 256; ++i) {
        lut1[i] = i;
        lut2[i] = 0;
    }
    // One addition per level: the truncations depend on the accumulated rounding.
    for (int i = LoLimit; i <= midPoint; ++i) {
        accum = accum + vInc;
        lut1[i] = IETrunc(lut1[i] + accum);
        lut2[i] = IETrunc(accum);
    }
    for (int i = midPoint + 1; i <= HiLimit; ++i) {
        accum = accum - vInc;
        lut1[i] = IETrunc(lut1[i] + accum);
        lut2[i] = IETrunc(accum);
    }
    // lut1 is clamped only on the side Change pushes toward: a positive Change caps entries at
    // 255, a negative one floors them at 0.
    for (int i = 0; i < 256; ++i) lut1[i] = Change < 0 ? imax(lut1[i], 0) : imin(lut1[i], 255);

    const int w = bitmap.Width(), h = bitmap.Height();
    // In average mode the offset comes from lut2, indexed by the pixel's mean level. For example,
    // (30, 60, 90) uses lut2[60], and that offset is added to each selected channel.
    if (UseAverageRGB) {
        // channel + LUT2 in 64 bits: a huge Change gives LUT2 entries near the int limits.
        auto add = [](uint8_t v, int d) {
            const int64_t s = static_cast<int64_t>(v) + d;
            return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
        };
        // Every row of the bitmap is processed, and progress is reported after each row as row y
        // of h.
        for (int y = 0; y < h; ++y) {
            TRGB* p = bitmap.Row<TRGB>(y);
            for (int x = 0; x < w; ++x) {
                const int d = lut2[(p[x].r + p[x].g + p[x].b) / 3];
                if (DoRed) p[x].r = add(p[x].r, d);
                if (DoGreen) p[x].g = add(p[x].g, d);
                if (DoBlue) p[x].b = add(p[x].b, d);
            }
            IEFractionProgress(OnProgress, Sender, y, h);
        }
    } else {
        // Otherwise each selected channel is mapped through lut1 by its own level, and an
        // unselected channel goes through the identity table.
        ByteTable mapped, same;
        Identity(same);
        for (int i = 0; i < 256; ++i) mapped[i] = static_cast<uint8_t>(lut1[i]);
        for (int y = 0; y < h; ++y) {
            uint8_t* p = bitmap.ScanLine(y);
            const uint8_t* tb = DoBlue ? mapped : same;
            const uint8_t* tg = DoGreen ? mapped : same;
            const uint8_t* tr = DoRed ? mapped : same;
            // The bytes of a pixel are in blue, green, red order, so p[0] uses the blue table and
            // p[2] the red one.
            for (int x = 0; x < w; ++x, p += 3) {
                p[0] = tb[p[0]];
                p[1] = tg[p[1]];
                p[2] = tr[p[2]];
            }
            IEFractionProgress(OnProgress, Sender, y, h);
        }
    }
}

// ---------------------------------------------------------------- GammaCorrect

namespace {

// 1 / AGamma as the exponent; false for a gamma that is no positive number, or whose
// reciprocal overflows (the table would then be NaN at 1.0).
bool GammaExponent(double AGamma, double& e) {
    // Writing the test as !(AGamma > 0) also rejects NaN. A tiny positive gamma such as 1e-310
    // passes this line, but its reciprocal is infinite, so the function returns false below.
    if (!(AGamma > 0) || !std::isfinite(AGamma)) return false;
    e = 1 / AGamma;
    return std::isfinite(e);
}

// Progress of the gamma workers: trunc((100 / Height) * y) after row y.
inline void GammaProgress(const TIEProgressEvent& ev, TObject* sender, int y, int height) {
    // Reports trunc((100 / height) * y). For example, height 200 gives 49 after row 99, and 99
    // after the last row, 199.
    if (ev.Assigned()) ev(sender, IETrunc((100.0 / height) * y));
}

} // namespace

void _IEGammaCorrect_RGB8(TIEBitmap& ABitmap, double AGamma, TIEChannels AChannel,
                          const TIEProgressEvent& OnProgress, TObject* Sender) {
    double e;
    if (ABitmap.PixelFormat() != ie24RGB || ABitmap.IsEmpty() || !GammaExponent(AGamma, e)) return;
    ByteTable lut;
    // Each entry is round((i / 255)^(1 / gamma) * 255). For example, gamma 2 maps 64 to
    // round(sqrt(0.251) * 255) = 128, so a gamma above 1 brightens the image.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(blimit(IERound(power(i / 255.0, e) * 255)));
    // A channel left out keeps its levels: its table is the identity.
    TIELut24 tables;
    // The table slots follow the pixel bytes, so slot 0 tests iecBlue and slot 2 tests iecRed.
    const TIEChannel order[3] = {iecBlue, iecGreen, iecRed}; // the byte order of a pixel
    for (int c = 0; c < 3; ++c) {
        if (IEChannelsHas(AChannel, order[c])) std::memcpy(tables.t[c], lut, 256);
        else tables.SetIdentity(c);
    }
    const int w = ABitmap.Width(), h = ABitmap.Height();
    // Maps every row, 0 to h, because gamma always applies to the whole bitmap.
    IEMapRect24(ABitmap, 0, 0, w, h, tables, [&](int y) { GammaProgress(OnProgress, Sender, y, h); });
}

void _IEGammaCorrect_RGB16(TIEBitmap& ABitmap, double AGamma, TIEChannels AChannel,
                           const TIEProgressEvent& OnProgress, TObject* Sender) {
    double e;
    if (ABitmap.PixelFormat() != ie48RGB || ABitmap.IsEmpty() || !GammaExponent(AGamma, e)) return;
    // Holds one entry per 16-bit level, using the same formula as the 8-bit table with 65535 as
    // full scale.
    std::vector<uint16_t> lut(65536);
    for (int i = 0; i < 65536; ++i)
        lut[i] = static_cast<uint16_t>(ilimit(IERound(power(i / 65535.0, e) * 65535), 0, 65535));
    const bool doR = IEChannelsHas(AChannel, iecRed), doG = IEChannelsHas(AChannel, iecGreen),
               doB = IEChannelsHas(AChannel, iecBlue);
    const int w = ABitmap.Width(), h = ABitmap.Height();
    for (int y = 0; y < h; ++y) {
        TRGB48* p = ABitmap.Row<TRGB48>(y);
        for (int x = 0; x < w; ++x) {
            if (doR) p[x].r = lut[p[x].r];
            if (doG) p[x].g = lut[p[x].g];
            if (doB) p[x].b = lut[p[x].b];
        }
        GammaProgress(OnProgress, Sender, y, h);
    }
}

// ---------------------------------------------------------------- Negative

void _NegativeBuffer(uint8_t* buffer, int WidthBytes) {
    // A bitwise NOT, so 0x0F becomes 0xF0. On a 1-bit row this flips every bit of each byte.
    for (int i = 0; i < WidthBytes; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

void _Negative1BitEx(TIEBitmap& bitmap) {
    if (bitmap.PixelFormat() != ie1g) return;
    // Ignores any rectangle and inverts RowLen bytes of every row. Any other format is left
    // unchanged.
    for (int y = 0; y < bitmap.Height(); ++y) _NegativeBuffer(bitmap.ScanLine(y), bitmap.RowLen());
}

void _Negative(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
               TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    // For ie8p only the 256 palette entries are inverted. Every pixel's colour changes while the
    // indices stay as they are.
    if (f == ie8p) {
        // The palette, whatever the rectangle; no pixel is touched and no progress reported.
        for (int i = 0; i < 256; ++i) {
            const TRGB c = bitmap.GetPalette(i);
            bitmap.SetPalette(i, Inverted(c));
        }
        return;
    }
    // If the format is ienull, or IEClipRect reports false, nothing happens. Otherwise each row of
    // the clipped rectangle goes through the body, and the second lambda reports its progress.
    if (f == ienull || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEForEachRow(y1, y2, x2 - x1, [&](int y) {
        uint8_t* row = bitmap.ScanLine(y);
        switch (f) {
            case ie1g: {
                int x = x1;
                // Pixel x is bit 0x80 >> (x & 7) of byte x >> 3. The leading partial byte goes bit
                // by bit, whole bytes go at once, then the tail goes bit by bit. For example, x1 3
                // and x2 20 flip bits 3..7 of byte 0, all of byte 1, then bits 0..3 of byte 2.
                for (; x < x2 && (x & 7) != 0; ++x) row[x >> 3] ^= static_cast<uint8_t>(0x80u >> (x & 7));
                for (; x + 8 <= x2; x += 8) row[x >> 3] ^= 0xFF;
                for (; x < x2; ++x) row[x >> 3] ^= static_cast<uint8_t>(0x80u >> (x & 7));
                break;
            }
            case ie8g:
                for (int x = x1; x < x2; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
                break;
            case ie16g: {
                uint16_t* p = bitmap.Row<uint16_t>(y);
                for (int x = x1; x < x2; ++x) p[x] = static_cast<uint16_t>(65535 - p[x]);
                break;
            }
            case ie24RGB:
                // The byte index x * 3 is computed in ptrdiff_t so a wide row cannot overflow int.
                for (ptrdiff_t i = ptrdiff_t(x1) * 3; i < ptrdiff_t(x2) * 3; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
                break;
            case ie32f: {
                float* p = bitmap.Row<float>(y);
                // Computes 1 - v in double, so 0.25 becomes 0.75.
                for (int x = x1; x < x2; ++x) p[x] = static_cast<float>(1.0 - static_cast<double>(p[x]));
                break;
            }
            case ieCMYK: {
                TCMYK* p = bitmap.Row<TCMYK>(y);
                // CMYK is inverted by a round trip: it is converted to RGB, inverted there, then
                // converted back.
                for (int x = x1; x < x2; ++x) p[x] = IERGB2CMYK(Inverted(IECMYK2RGB(p[x])));
                break;
            }
            case ie48RGB: {
                uint16_t* p = bitmap.Row<uint16_t>(y);
                for (ptrdiff_t i = ptrdiff_t(x1) * 3; i < ptrdiff_t(x2) * 3; ++i) p[i] = static_cast<uint16_t>(65535 - p[i]);
                break;
            }
            case ieCIELab: {
                TCIELab* p = bitmap.Row<TCIELab>(y);
                for (int x = x1; x < x2; ++x) p[x] = IERGB2CIELAB(Inverted(IECIELAB2RGB(p[x])));
                break;
            }
            case ie32RGB: {
                // Only the first three bytes of each 4-byte pixel are inverted; the fourth byte
                // stays as it was.
                uint8_t* p = row + static_cast<ptrdiff_t>(x1) * 4;
                for (int x = x1; x < x2; ++x, p += 4) {
                    p[0] = static_cast<uint8_t>(255 - p[0]);
                    p[1] = static_cast<uint8_t>(255 - p[1]);
                    p[2] = static_cast<uint8_t>(255 - p[2]);
                }
                break;
            }
            default:
                break;
        }
    }, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- CastColorRange, thresholds, grey

void _CastColorRange(TIEBitmap& bitmap, const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor,
                     int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEForEachRow(y1, y2, x2 - x1, [&](int y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = x1; x < x2; ++x) {
            const TRGB c = p[x];
            // The test is an inclusive box per channel. If BeginColor is above EndColor in any
            // channel, no pixel can match.
            if (c.r >= BeginColor.r && c.r <= EndColor.r && c.g >= BeginColor.g && c.g <= EndColor.g &&
                c.b >= BeginColor.b && c.b <= EndColor.b)
                p[x] = CastColor;
        }
    }, [&](int y) { progress.Row(y); });
}

void IEApplyThreshold(TIEBitmap& bitmap, const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal,
                      const TRGB& UpVal, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                      TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    // Limits of black and white return at once without touching the bitmap.
    if (DownLimit == CreateRGB(0, 0, 0) && UpLimit == CreateRGB(255, 255, 255)) return;
    // Per channel the lower test, then the upper one reading its result: a table per channel.
    ByteTable t[3];
    const uint8_t down[3] = {DownLimit.b, DownLimit.g, DownLimit.r}, up[3] = {UpLimit.b, UpLimit.g, UpLimit.r};
    const uint8_t dval[3] = {DownVal.b, DownVal.g, DownVal.r}, uval[3] = {UpVal.b, UpVal.g, UpVal.r};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            int v = i;
            // For example, down 50, up 200, DownVal 0 and UpVal 255 map 30 to 0, 100 to 100 and
            // 220 to 255. Because the upper test reads the lower result, a DownVal above up ends
            // as UpVal.
            if (v <= down[c]) v = dval[c];
            if (v > up[c]) v = uval[c];
            t[c][i] = static_cast<uint8_t>(v);
        }
    MapRGB(bitmap, t[0], t[1], t[2], x1, y1, x2, y2, OnProgress, Sender);
}

void IEThreshold2(TIEBitmap& bitmap, int LoThreshold, int HiThreshold, bool Red, bool Green, bool Blue, int x1,
                  int y1, int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    // A zero threshold uses the factor 255 instead of dividing by zero.
    const double loK = LoThreshold == 0 ? 255.0 : 255.0 / LoThreshold;
    const double hiK = HiThreshold == 0 ? 255.0 : 255.0 / HiThreshold;
    ByteTable lut, same;
    Identity(same);
    for (int i = 0; i < 256; ++i) {
        // First, levels are lifted into Lo..255 as i + (255 - i) / loK. Levels above Lo are then
        // scaled by 1 / hiK. For example, Lo 51 and Hi 200 give loK 5 and hiK 1.275. Level 0
        // becomes 51, which is not above Lo, so it stays 51. Level 100 becomes 131, then 102.
        // Level 255 becomes 200.
        int v = blimit(IETrunc(i + (255 - i) / loK));
        // Clamped rather than cut to its low 8 bits (the same for thresholds within 0..255).
        if (v > LoThreshold) v = blimit(IETrunc(v / hiK));
        lut[i] = static_cast<uint8_t>(v);
    }
    // Each channel flag picks between the threshold table and the identity table.
    MapRGB(bitmap, Blue ? lut : same, Green ? lut : same, Red ? lut : same, x1, y1, x2, y2, OnProgress, Sender);
}

void _ConvertToGray(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                    TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    // Read once at the start: a change of the settings takes effect on the next call.
    const int64_t wr = RedToGrayCoef, wg = GreenToGrayCoef, wb = BlueToGrayCoef;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEForEachRow(y1, y2, x2 - x1, [&](int y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = x1; x < x2; ++x) {
            // Clamped: the weights are settings and need not sum to 100.
            const int64_t v = (wr * p[x].r + wg * p[x].g + wb * p[x].b) / 100;
            const uint8_t g = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            p[x].r = p[x].g = p[x].b = g;
        }
    }, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- Shift and dispose channels

void IEShift(TIEBitmap& bitmap, int offsetX, int offsetY, int channelIndex, int fillValue,
             const TIEProgressEvent& OnProgress, TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    // channelIndex names the component: 0 blue, 1 green, 2 red. Any other value, or a format other
    // than ie24RGB or ie48RGB, returns unchanged.
    if ((f != ie24RGB && f != ie48RGB) || bitmap.IsEmpty() || channelIndex < 0 || channelIndex > 2) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    // The result is built in a separate bitmap, so every source read sees the unshifted image.
    TIEBitmap shifted(w, h, f);
    // Byte offset of the component inside a pixel: 24-bit bytes b, g, r; 48-bit words r, g, b.
    const int bytesPerPixel = f == ie24RGB ? 3 : 6;
    // For 48-bit the words run r, g, b, so red (2) is at byte 0 and blue (0) is at byte 4.
    const int component = f == ie24RGB ? channelIndex : (2 - channelIndex) * 2;
    const int componentBytes = f == ie24RGB ? 1 : 2;
    const uint16_t fill16 = static_cast<uint16_t>(fillValue); // its low 16 bits
    const uint8_t fill8 = static_cast<uint8_t>(fillValue);    // its low 8 bits
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = shifted.ScanLine(y);
        // The whole row is copied first, so the components that are not shifted keep their values.
        std::memcpy(dst, src, static_cast<size_t>(w) * bytesPerPixel);
        // The source row is y - offsetY, computed in 64 bits. For example, offsetY 5 fills row 10
        // from row 5, so the channel moves down.
        int64_t oy = static_cast<int64_t>(y) - offsetY;
        const bool rowInside = oy >= 0 && oy < h;
        // A negative fillValue repeats the edge: the source row and column are clamped into the
        // bitmap instead of filled.
        if (fillValue < 0) oy = oy < 0 ? 0 : (oy >= h ? h - 1 : oy);
        // from is null only when fill is used and the row is outside the bitmap; every pixel then
        // takes the fill branch before from is read.
        const uint8_t* from = (fillValue < 0 || rowInside) ? bitmap.ScanLine(static_cast<int>(oy)) : nullptr;
        for (int x = 0; x < w; ++x) {
            int64_t ox = static_cast<int64_t>(x) - offsetX;
            uint8_t* to = dst + static_cast<ptrdiff_t>(x) * bytesPerPixel + component;
            if (fillValue < 0) {
                ox = ox < 0 ? 0 : (ox >= w ? w - 1 : ox);
            } else if (!rowInside || ox < 0 || ox >= w) {
                if (componentBytes == 1) *to = fill8;
                else std::memcpy(to, &fill16, 2);
                continue;
            }
            // Copies one component, 1 or 2 bytes, from the source pixel into the same slot of the
            // new pixel.
            std::memcpy(to, from + static_cast<ptrdiff_t>(ox) * bytesPerPixel + component, componentBytes);
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
    bitmap.AssignImage(shifted); // keeps the bitmap's alpha: the size is unchanged
}

void IEDisposeChannels(TIEBitmap& bitmap, const std::string& newDispo, const TIEProgressEvent& OnProgress,
                       TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie24RGB && f != ie48RGB) || bitmap.IsEmpty()) return;
    // Source of each new component, in the order blue, green, red: 0 blue, 1 green, 2 red,
    // 3 a zero component; a missing or unknown character keeps the component it names.
    int source[3];
    // Each character of newDispo gives the source of one new component, read case-insensitively.
    // For example, "rgb" swaps red and blue. "R0" puts old red into blue, zeroes green and keeps
    // red.
    for (int i = 0; i < 3; ++i) {
        const char ch = i < static_cast<int>(newDispo.size())
                            ? static_cast<char>(std::toupper(static_cast<unsigned char>(newDispo[i])))
                            : '\0';
        switch (ch) {
            case 'B': source[i] = 0; break;
            case 'G': source[i] = 1; break;
            case 'R': source[i] = 2; break;
            case '0': source[i] = 3; break;
            default: source[i] = i; break;
        }
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y) {
        if (f == ie24RGB) {
            TRGB* p = bitmap.Row<TRGB>(y);
            for (int x = 0; x < w; ++x) {
                // The old values are taken before any write, so a swap reads the original
                // components.
                const uint8_t old[4] = {p[x].b, p[x].g, p[x].r, 0};
                p[x].b = old[source[0]];
                p[x].g = old[source[1]];
                p[x].r = old[source[2]];
            }
        } else {
            TRGB48* p = bitmap.Row<TRGB48>(y);
            for (int x = 0; x < w; ++x) {
                const uint16_t old[4] = {p[x].b, p[x].g, p[x].r, 0};
                p[x].b = old[source[0]];
                p[x].g = old[source[1]];
                p[x].r = old[source[2]];
            }
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
}

// ---------------------------------------------------------------- The operations

void TPictorProc::IntensityRGBAll(int r, int g, int b) {
    IERunProcessing(*this, opIntensityRGBAll, [&](TIEBitmap& bmp, TIERect rc) {
        _IntensityRGBAll(bmp, r, g, b, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::Intensity(int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                            bool DoBlue) {
    // The rectangle is ignored because IEIntensity always works on the whole bitmap.
    IERunProcessing(*this, opIntensity, [&](TIEBitmap& bmp, TIERect) {
        IEIntensity(bmp, LoLimit, HiLimit, Change, UseAverageRGB, DoRed, DoGreen, DoBlue, OnProgress, this);
    });
}

void TPictorProc::GammaCorrect(double Gamma, TIEChannels Channel) {
    IERunProcessing(*this, opGammaCorrect, [&](TIEBitmap& bmp, TIERect) {
        // Dispatches on depth to the 8-bit or 16-bit worker. Any other format is passed through
        // unchanged.
        if (bmp.PixelFormat() == ie24RGB) _IEGammaCorrect_RGB8(bmp, Gamma, Channel, OnProgress, this);
        else if (bmp.PixelFormat() == ie48RGB) _IEGammaCorrect_RGB16(bmp, Gamma, Channel, OnProgress, this);
    });
}

void TPictorProc::Negative() {
    // Negative passes the frame an explicit format set from FormatsForPaletteOp, while the other
    // operations here use the frame's overload without one.
    const TIEPixelFormatSet allowed = FormatsForPaletteOp(opNegative);
    IERunProcessing(*this, opNegative, allowed, [&](TIEBitmap& bmp, TIERect rc) {
        _Negative(bmp, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::CastColorRange(const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor) {
    IERunProcessing(*this, opCastColorRange, [&](TIEBitmap& bmp, TIERect rc) {
        _CastColorRange(bmp, BeginColor, EndColor, CastColor, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::Threshold(const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal, const TRGB& UpVal) {
    IERunProcessing(*this, opThreshold, [&](TIEBitmap& bmp, TIERect rc) {
        IEApplyThreshold(bmp, DownLimit, UpLimit, DownVal, UpVal, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::Threshold2(int LoThreshold, int HiThreshold, bool Red, bool Green, bool Blue) {
    IERunProcessing(*this, opThreshold2, [&](TIEBitmap& bmp, TIERect rc) {
        IEThreshold2(bmp, LoThreshold, HiThreshold, Red, Green, Blue, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::ConvertToGray() {
    IERunProcessing(*this, opConvertToGray, [&](TIEBitmap& bmp, TIERect rc) {
        _ConvertToGray(bmp, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::ShiftChannel(int offsetX, int offsetY, TIEChannel channel, int fillValue) {
    int index;
    switch (channel) {
        // The indices follow the 24-bit byte order, blue 0, green 1, red 2, which IEShift also
        // converts for 48-bit words.
        case iecRed: index = 2; break;
        case iecGreen: index = 1; break;
        case iecBlue: index = 0; break;
        default: return; // before the frame: no undo step, no change
    }
    IERunProcessing(*this, opShiftChannel, [&](TIEBitmap& bmp, TIERect) {
        IEShift(bmp, offsetX, offsetY, index, fillValue, OnProgress, this);
    });
}

void TPictorProc::DisposeChannels(const std::string& newDispo) {
    IERunProcessing(*this, opDisposeChannels,
                    [&](TIEBitmap& bmp, TIERect) { IEDisposeChannels(bmp, newDispo, OnProgress, this); });
}

} // namespace pictor
