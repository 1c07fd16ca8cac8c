// Hue, saturation, tint and temperature: the workers and their operations.
#include "processing/HueSaturation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEColorConv.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- HSL and HSV offsets

void _HSLvar(TIEBitmap& bitmap, int oHue, int oSat, int oLum, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const double doHue = oHue / 360.0, doSat = oSat / 100.0, doLum = oLum / 100.0;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEForEachRow(y1, y2, x2 - x1, [&](int y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = x1; x < x2; ++x) {
            const TRGB c = p[x];
            // A pure saturation change leaves grey pixels grey.
            const double aSat = (c.r == c.g && c.g == c.b && doHue == 0) ? 0.0 : doSat;
            double H, S, L;
            RGB2HSL(c, H, S, L);
            HSL2RGB(p[x], H + doHue, S + aSat, L + doLum);
        }
    }, [&](int y) { progress.Row(y); });
}

namespace {

// A hue in degrees brought into 0..359; for -360..719 the same as the one wrap of HSV2RGB.
inline int HueMod360(int64_t h) {
    h %= 360;
    return static_cast<int>(h < 0 ? h + 360 : h);
}

} // namespace

void _HSVvar(TIEBitmap& bitmap, int oHue, int oSat, int oVal, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    // The hue turns by the offset's true modulo; for levels 0..99 an offset beyond +-99 limits
    // as +-99 does, so every sum stays small.
    const int hueTurn = HueMod360(oHue);
    const int satShift = std::clamp(oSat, -99, 99);
    const int valShift = std::clamp(oVal, -99, 99);
    const int w = x2 - x1;
    IEParallelRows(y1, y2, int64_t(w) * (y2 - y1), [&](int b0, int b1) {
        TIEHSVRow hsv(w);
        for (int y = b0; y < b1; ++y) {
            TRGB* p = bitmap.Row<TRGB>(y) + x1;
            hsv.Convert(p, w);
            for (int i = 0; i < w; ++i) {
                const TRGB c = p[i];
                const int aSat = (c.r == c.g && c.g == c.b && oHue == 0) ? 0 : satShift;
                const int h = hsv.H[i] + hueTurn;
                hsv.H[i] = static_cast<uint16_t>(h >= 360 ? h - 360 : h);
                hsv.S[i] = static_cast<uint8_t>(ilimit(hsv.S[i] + aSat, 0, 99));
                hsv.V[i] = static_cast<uint8_t>(ilimit(hsv.V[i] + valShift, 0, 99));
            }
            HSV2RGBRow(hsv.H.data(), hsv.S.data(), hsv.V.data(), w, p);
        }
    }, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- Colorize

void IEColorize(TIEBitmap& bitmap, int hue, int saturation, double luminosity, const TIEProgressEvent& OnProgress,
                TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie24RGB && f != ie8p) || bitmap.IsEmpty() || !std::isfinite(luminosity)) return;
    const int64_t wr = RedToGrayCoef, wg = GreenToGrayCoef, wb = BlueToGrayCoef;
    // HSV2RGB limits the value to 0..99 before anything else, so the colour of every value
    // is one of these hundred.
    TRGB colorOf[100];
    const int h = HueMod360(hue);
    for (int v = 0; v < 100; ++v) HSV2RGB(colorOf[v], h, saturation, v);
    auto colorize = [&](const TRGB& c) {
        // Divided by 256, not by the weights' sum: the grey lands on the 0..99 value scale.
        const int64_t grey = (c.r * wr + c.g * wg + c.b * wb) >> 8;
        return colorOf[ilimit(IETrunc(static_cast<double>(grey) * luminosity), 0, 99)];
    };
    if (f == ie8p) {
        // The palette's entries are recoloured; the pixels keep their indices.
        const size_t entries = bitmap.Palette().size();
        for (size_t i = 0; i < entries; ++i) bitmap.SetPalette(static_cast<int>(i), colorize(bitmap.GetPalette(static_cast<int>(i))));
        return;
    }
    const int w = bitmap.Width(), ht = bitmap.Height();
    for (int y = 0; y < ht; ++y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) p[x] = colorize(p[x]);
        if (OnProgress.Assigned()) OnProgress(Sender, IETrunc((100.0 / ht) * y));
    }
}

// ---------------------------------------------------------------- Saturation about the luma

void IEAdjustSaturation(TIEBitmap& bitmap, double Amount, TProgressRec& Progress) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty() || !std::isfinite(Amount)) return;
    const double amt = Amount / 100;
    const int w = bitmap.Width(), h = bitmap.Height();
    // Rows are independent: on every processor for a large image, the progress in row order.
    IEForEachRow(0, h, w, [&](int y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            const double R = p[x].r, G = p[x].g, B = p[x].b;
            const double Y = (R * 0.3 + G * 0.59) + B * 0.11;
            // R - Y, B - Y and G - Y formed directly from the bytes.
            const double ry1 = (R * 0.7 - G * 0.59) - B * 0.11;
            const double by1 = (R * (-0.3) - G * 0.59) + B * 0.89;
            const double gy1 = (R * (-0.3) + G * 0.41) - B * 0.11;
            p[x].r = static_cast<uint8_t>(blimit(IERound(ry1 * amt + Y)));
            p[x].g = static_cast<uint8_t>(blimit(IERound(gy1 * amt + Y)));
            p[x].b = static_cast<uint8_t>(blimit(IERound(by1 * amt + Y)));
        }
    }, [&](int y) {
        if (Progress.fOnProgress.Assigned()) {
            const int64_t per = static_cast<int64_t>(Progress.tot) +
                                IETrunc(static_cast<double>(y) / h * Progress.per1 * 100);
            Progress.fOnProgress(Progress.Sender, static_cast<int>(std::clamp<int64_t>(per, INT_MIN, INT_MAX)));
        }
    });
}

// ---------------------------------------------------------------- Tint

void IEAdjustTint(TIEBitmap& bitmap, int Amount, bool UseFixedColor, const TRGB& FixedColorStart,
                  const TRGB& FixedColorEnd, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    // Single precision and the literal 3.14159, as the rotation has always been computed.
    const float Theta = static_cast<float>(Amount * 3.14159 / 180);
    const float C = static_cast<float>(std::cos(static_cast<double>(Theta)) * 256);
    const float S = static_cast<float>(std::sin(static_cast<double>(Theta)) * 256);
    const double dC = C, dS = S;
    auto inBox = [&](const TRGB& c) {
        return c.r >= FixedColorStart.r && c.r <= FixedColorEnd.r && c.g >= FixedColorStart.g &&
               c.g <= FixedColorEnd.g && c.b >= FixedColorStart.b && c.b <= FixedColorEnd.b;
    };
    // The rotated differences depend only on the pair (by1, ry1), so each pair's ry, by and gy are
    // worked out (two roundings in double) the first time a pixel needs them and looked up after.
    // |by1| <= rnd(89 * 255 / 100) = 227, |ry1| <= rnd(70 * 255 / 100) = 179; the rotation keeps
    // |by|, |ry| <= 227 + 179 and |gy| below that, so 16 bits hold them.
    struct TRotated {
        int16_t ry, by, gy, known;
    };
    constexpr int kBy1Max = 227, kRy1Max = 179, kRy1Span = 2 * kRy1Max + 1;
    std::vector<TRotated> rotated(static_cast<size_t>(2 * kBy1Max + 1) * kRy1Span, TRotated{0, 0, 0, 0});
    auto rotate = [&](int by1, int ry1) -> const TRotated& {
        TRotated& e = rotated[static_cast<size_t>(by1 + kBy1Max) * kRy1Span + static_cast<size_t>(ry1 + kRy1Max)];
        if (!e.known) {
            const int by = IERound((dC * by1 - dS * ry1) / 256);
            const int ry = IERound((dS * by1 + dC * ry1) / 256);
            e.ry = static_cast<int16_t>(ry);
            e.by = static_cast<int16_t>(by);
            e.gy = static_cast<int16_t>(IERoundDiv(-51 * ry - 19 * by, 100));
            e.known = 1;
        }
        return e;
    };
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            if (UseFixedColor && inBox(p[x])) continue;
            const int R = p[x].r, G = p[x].g, B = p[x].b;
            // rnd(n / 100) of an integer n, taken in integers (the same result as in double).
            const int ry1 = IERoundDiv(70 * R - 59 * G - 11 * B, 100);
            const int by1 = IERoundDiv(89 * B - 30 * R - 59 * G, 100);
            const int Y = IERoundDiv(30 * R + 59 * G + 11 * B, 100);
            const TRotated& d = rotate(by1, ry1);
            p[x].r = static_cast<uint8_t>(blimit(d.ry + Y));
            p[x].g = static_cast<uint8_t>(blimit(d.gy + Y));
            p[x].b = static_cast<uint8_t>(blimit(d.by + Y));
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
}

// ---------------------------------------------------------------- Temperature

void IEAdjustTemperature(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int temperature,
                         const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    temperature = ilimit(temperature, 1000, 40000);
    const int row = imin(IETrunc(temperature / 100.0 - 10), IEBlackBodyRows - 1);
    const TIEBlackBodyColor& bb = IEBlackBody[static_cast<size_t>(row)];
    TIELut24 lut;
    for (int i = 0; i < 256; ++i) {
        lut.t[0][i] = static_cast<uint8_t>(IETrunc(i * bb.b / 255.0));
        lut.t[1][i] = static_cast<uint8_t>(IETrunc(i * bb.g / 255.0));
        lut.t[2][i] = static_cast<uint8_t>(IETrunc(i * bb.r / 255.0));
    }
    // Reported when the value changes. A rectangle of one row would divide 0 by 0: it reports 100.
    const int span = (y2 - 1) - y1;
    int last = -1;
    IEMapRect24(bitmap, x1, y1, x2, y2, lut, [&](int y) {
        const int per = span == 0 ? 100 : IETrunc(static_cast<double>(y) / span * 100);
        if (per != last) {
            if (OnProgress.Assigned()) OnProgress(Sender, per);
            last = per;
        }
    });
}

// ---------------------------------------------------------------- The operations

void TPictorProc::HSLvar(int oHue, int oSat, int oLum) {
    IERunProcessing(*this, opHSLvar, [&](TIEBitmap& bmp, TIERect rc) {
        _HSLvar(bmp, oHue, oSat, oLum, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::HSVvar(int oHue, int oSat, int oVal) {
    IERunProcessing(*this, opHSVvar, [&](TIEBitmap& bmp, TIERect rc) {
        _HSVvar(bmp, oHue, oSat, oVal, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::Colorize(int hue, int saturation, double luminosity) {
    const TIEPixelFormatSet allowed = FormatsForPaletteOp(opColorize);
    IERunProcessing(*this, opColorize, allowed, [&](TIEBitmap& bmp, TIERect) {
        IEColorize(bmp, hue, saturation, luminosity, OnProgress, this);
    });
}

void TPictorProc::AdjustSaturation(int Amount) {
    IERunProcessing(*this, opAdjustSaturation, [&](TIEBitmap& bmp, TIERect) {
        TProgressRec progress;
        progress.fOnProgress = OnProgress;
        progress.Sender = this;
        progress.tot = 0;
        progress.per1 = 1.0;
        IEAdjustSaturation(bmp, Amount + 100.0, progress);
    });
}

void TPictorProc::AdjustTint(int Amount) {
    IERunProcessing(*this, opAdjustTint1, [&](TIEBitmap& bmp, TIERect) {
        IEAdjustTint(bmp, Amount, false, TRGB{}, TRGB{}, OnProgress, this);
    });
}

void TPictorProc::AdjustTint(int Amount, const TRGB& FixedColorStart, const TRGB& FixedColorEnd) {
    IERunProcessing(*this, opAdjustTint2, [&](TIEBitmap& bmp, TIERect) {
        IEAdjustTint(bmp, Amount, true, FixedColorStart, FixedColorEnd, OnProgress, this);
    });
}

void TPictorProc::AdjustTint(int Amount, const TPoint& FixedColorPos) {
    IERunProcessing(*this, opAdjustTint3, [&](TIEBitmap& bmp, TIERect) {
        // The point is in the processed bitmap's coordinates; one outside it changes nothing.
        if (FixedColorPos.x < 0 || FixedColorPos.y < 0 || FixedColorPos.x >= bmp.Width() ||
            FixedColorPos.y >= bmp.Height())
            return;
        const TRGB fixed = bmp.Pixels_ie24RGB(FixedColorPos.x, FixedColorPos.y);
        IEAdjustTint(bmp, Amount, true, fixed, fixed, OnProgress, this);
    });
}

void TPictorProc::AdjustTemperature(int temperature) {
    IERunProcessing(*this, opAdjustTemperature, [&](TIEBitmap& bmp, TIERect rc) {
        IEAdjustTemperature(bmp, rc.x1, rc.y1, rc.x2, rc.y2, temperature, OnProgress, this);
    });
}

} // namespace pictor
