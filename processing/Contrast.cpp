// Contrast operations: the workers and their operations.
#include "processing/Contrast.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "processing/IEColorConv.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Mean colour

namespace {

// Sums rows of pixel values as (r, g, b) into the mean of row means; rgbOf(row, x, r, g, b).
template <typename RgbOf>
void MeanOfRowMeans(const TIEBitmap& bmp, RgbOf rgbOf, int& mR, int& mG, int& mB) {
    const int w = bmp.Width(), h = bmp.Height();
    int64_t sr = 0, sg = 0, sb = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        int64_t tr = 0, tg = 0, tb = 0;
        for (int x = 0; x < w; ++x) {
            int64_t r, g, b;
            rgbOf(row, x, r, g, b);
            tr += r;
            tg += g;
            tb += b;
        }
        sr += tr / w;
        sg += tg / w;
        sb += tb / w;
    }
    mR = static_cast<int>(sr / h);
    mG = static_cast<int>(sg / h);
    mB = static_cast<int>(sb / h);
}

} // namespace

void _GetMediaContrastRGB(const TIEBitmap& bitmap, int& mR, int& mG, int& mB) {
    mR = mG = mB = 128;
    if (bitmap.IsEmpty()) return;
    using I = int64_t;
    switch (bitmap.PixelFormat()) {
        case ie1g:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                r = g = b = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
            }, mR, mG, mB);
            break;
        case ie8p: {
            const auto& pal = bitmap.Palette();
            MeanOfRowMeans(bitmap, [&pal](const uint8_t* row, int x, I& r, I& g, I& b) {
                const TRGB& c = pal[row[x]];
                r = c.r;
                g = c.g;
                b = c.b;
            }, mR, mG, mB);
            break;
        }
        case ie8g:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) { r = g = b = row[x]; },
                           mR, mG, mB);
            break;
        case ie16g:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                r = g = b = reinterpret_cast<const uint16_t*>(row)[x];
            }, mR, mG, mB);
            break;
        case ie24RGB:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                const uint8_t* p = row + static_cast<ptrdiff_t>(x) * 3;
                b = p[0];
                g = p[1];
                r = p[2];
            }, mR, mG, mB);
            break;
        case ie32f:
            // IETrunc: a NaN counts as 0 and an infinite value saturates instead of reaching a cast.
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                r = g = b = IETrunc(static_cast<double>(reinterpret_cast<const float*>(row)[x]) * 255);
            }, mR, mG, mB);
            break;
        case ieCMYK:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                const TRGB c = IECMYK2RGB(reinterpret_cast<const TCMYK*>(row)[x]);
                r = c.r;
                g = c.g;
                b = c.b;
            }, mR, mG, mB);
            break;
        case ieCIELab:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                const TRGB c = IECIELAB2RGB(reinterpret_cast<const TCIELab*>(row)[x]);
                r = c.r;
                g = c.g;
                b = c.b;
            }, mR, mG, mB);
            break;
        case ie48RGB:
            // Brought to the byte scale of the other formats by the high byte.
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                const TRGB48& c = reinterpret_cast<const TRGB48*>(row)[x];
                r = c.r >> 8;
                g = c.g >> 8;
                b = c.b >> 8;
            }, mR, mG, mB);
            break;
        case ie32RGB:
            MeanOfRowMeans(bitmap, [](const uint8_t* row, int x, I& r, I& g, I& b) {
                const uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
                b = p[0];
                g = p[1];
                r = p[2];
            }, mR, mG, mB);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- Contrast about the mean

void _ContrastRGB(TIEBitmap& bitmap, double vv, int mR, int mG, int mB, int x1, int y1, int x2, int y2,
                  const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !std::isfinite(vv) || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const double vi = vv >= 0 ? vv / 10 + 1 : 1 - std::sqrt(-vv) / 10;
    TIELut24 lut;
    const int means[3] = {mB, mG, mR};
    for (int c = 0; c < 3; ++c) {
        const double m = means[c];
        // In double: a huge vv gives infinities, which IERound saturates and blimit clamps.
        for (int i = 0; i < 256; ++i) lut.t[c][i] = static_cast<uint8_t>(blimit(IERound(m + (i - m) * vi)));
    }
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEMapRect24(bitmap, x1, y1, x2, y2, lut, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- HSB histogram equalisation

namespace {

// The HistCalc/CumSum pair of both equalisations, for one histogram: each bin raised to the
// power z in single precision, q their running single-precision sum and cum[x] the running sum
// up to x; then level[v] = trunc((255 / q) * cum[v]) in double, in that order. False when the
// power is negative or not finite, or the sum leaves single precision: the image then stays.
bool PoweredLevels(const uint32_t counts[256], float z, uint16_t level[256]) {
    if (!(z >= 0.0f) || !std::isfinite(z)) return false;
    float hist[256], cum[256];
    float q = 0.0f;
    for (int i = 0; i < 256; ++i) {
        hist[i] = powerSingle(static_cast<float>(counts[i]), z);
        q = q + hist[i];
    }
    cum[0] = hist[0];
    for (int x = 1; x < 256; ++x) cum[x] = cum[x - 1] + hist[x];
    if (!std::isfinite(q) || !(q > 0.0f)) return false;
    const double scale = 255 / static_cast<double>(q);
    for (int v = 0; v < 256; ++v)
        level[v] = static_cast<uint16_t>(ilimit(IETrunc(scale * static_cast<double>(cum[v])), 0, 255));
    return true;
}

} // namespace

void IEContrast2(TIEBitmap& bitmap, float Amount, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    // The HSB brightness is the largest channel.
    uint32_t histB[256] = {};
    for (int y = 0; y < h; ++y) {
        const TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            uint8_t vmin, vmax;
            MinMaxByte(p[x].r, p[x].g, p[x].b, vmin, vmax);
            ++histB[vmax];
        }
    }
    uint16_t levelB[256];
    if (!PoweredLevels(histB, Amount, levelB)) return;
    for (int y = 0; y < h; ++y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            uint16_t H, S, B;
            IERGBtoHSB(p[x].r, p[x].g, p[x].b, H, S, B);
            IEHSBtoRGB(H, S, levelB[B], p[x].r, p[x].g, p[x].b);
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
}

void IEAutoSBHist(TIEBitmap& bitmap, float z1, float z2, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    uint32_t hs[256] = {}, hb[256] = {};
    for (int y = 0; y < h; ++y) {
        const TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            uint16_t H, S, B;
            IERGBtoHSB(p[x].r, p[x].g, p[x].b, H, S, B);
            ++hs[S];
            ++hb[B];
        }
    }
    uint16_t levelS[256], levelB[256];
    if (!PoweredLevels(hs, z1, levelS) || !PoweredLevels(hb, z2, levelB)) return;
    for (int y = 0; y < h; ++y) {
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < w; ++x) {
            uint16_t H, S, B;
            IERGBtoHSB(p[x].r, p[x].g, p[x].b, H, S, B);
            IEHSBtoRGB(H, levelS[S], levelB[B], p[x].r, p[x].g, p[x].b);
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
}

// ---------------------------------------------------------------- Stretch about a pivot

void IEContrast3(TIEBitmap& bitmap, int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue,
                 const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty() || Change == 0) return;
    Change = ilimit(Change, -255, 255);
    Midpoint = ilimit(Midpoint, -100, 100);
    const double t = Change + 100;
    const double contrast = t < 100 ? 1 / (5 - t / 25) : (t - 100) / 50 + 1;
    const int modifier = Midpoint + 100;
    TIELut24 lut;
    for (int i = 0; i < 256; ++i)
        lut.t[0][i] = static_cast<uint8_t>(blimit(IETrunc((i - modifier) * contrast + modifier)));
    for (int c = 1; c < 3; ++c)
        for (int i = 0; i < 256; ++i) lut.t[c][i] = lut.t[0][i];
    if (!DoBlue) lut.SetIdentity(0);
    if (!DoGreen) lut.SetIdentity(1);
    if (!DoRed) lut.SetIdentity(2);
    const int w = bitmap.Width(), h = bitmap.Height();
    IEMapRect24(bitmap, 0, 0, w, h, lut, [&](int y) { IEFractionProgress(OnProgress, Sender, y, h); });
}

// ---------------------------------------------------------------- Brightness, contrast, saturation

void IEAdjustBrightnessContrastSaturation(TIEBitmap& bitmap, int b, int c, int s,
                                          const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    if (c == 100) c = 99;
    // The pivot 170 and the literal 0.015708 on the lowering side are the adjustment's own.
    const double a = c > 0 ? 1 / std::cos(c * std::numbers::pi / 200) : std::cos(c * 0.015708);
    uint8_t contrastLut[256], bcLut[256];
    for (int i = 0; i < 256; ++i) contrastLut[i] = static_cast<uint8_t>(blimit(IERound(a * (i - 170) + 170)));
    // Brightness scales the level about level 1; 64-bit so any factor is safe.
    for (int i = 0; i < 256; ++i) {
        const int64_t v = (static_cast<int64_t>(b) * i + (256 - static_cast<int64_t>(b))) / 256;
        bcLut[i] = contrastLut[v < 0 ? 0 : (v > 255 ? 255 : v)];
    }
    // W[k] = ((k + 1) * s) shr 8 as an unsigned 32-bit word, kept as 16 bits.
    int weight[256];
    for (int k = 0; k < 256; ++k)
        weight[k] = static_cast<uint16_t>((static_cast<uint32_t>(k + 1) * static_cast<uint32_t>(s)) >> 8);
    const int w = bitmap.Width(), h = bitmap.Height();
    // On a large image the three steps of a channel become one table per third m of the channel
    // sum: row m maps level v to bcLut[blimit(m - W[m] + W[v])], the very bytes of the steps.
    if (int64_t(w) * h >= 65536) {
        std::vector<uint8_t> table(256 * 256);
        for (int m = 0; m < 256; ++m)
            for (int v = 0; v < 256; ++v)
                table[static_cast<size_t>(m * 256 + v)] = bcLut[blimit(m - weight[m] + weight[v])];
        uint16_t rowOf[768];
        for (int sum = 0; sum < 768; ++sum) rowOf[sum] = static_cast<uint16_t>(sum / 3 * 256);
        const uint8_t* const tables = table.data();
        IEForEachRow(
            0, h, w,
            [&](int y) {
                uint8_t* p = bitmap.ScanLine(y);
                for (int x = 0; x < w; ++x, p += 3) {
                    const uint8_t* t = tables + rowOf[p[0] + p[1] + p[2]];
                    const uint8_t nb = t[p[0]], ng = t[p[1]], nr = t[p[2]];
                    p[0] = nb;
                    p[1] = ng;
                    p[2] = nr;
                }
            },
            [&](int y) { IEFractionProgress(OnProgress, Sender, y, h); });
        return;
    }
    int base[768];
    for (int sum = 0; sum < 768; ++sum) base[sum] = sum / 3 - weight[sum / 3];
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int bb = p[0], gg = p[1], rr = p[2];
            const int k = base[bb + gg + rr];
            p[0] = bcLut[blimit(k + weight[bb])];
            p[1] = bcLut[blimit(k + weight[gg])];
            p[2] = bcLut[blimit(k + weight[rr])];
        }
        IEFractionProgress(OnProgress, Sender, y, h);
    }
}

// ---------------------------------------------------------------- The operations

void TPictorProc::Contrast(double vv) {
    IERunProcessing(*this, opContrast, [&](TIEBitmap& bmp, TIERect rc) {
        // The mean of the whole image as the frame has just converted it, not of the
        // selection's copy.
        int mR, mG, mB;
        _GetMediaContrastRGB(*IEBitmap(), mR, mG, mB);
        _ContrastRGB(bmp, vv, mR, mG, mB, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::Contrast2(double Amount) {
    IERunProcessing(*this, opContrast2, [&](TIEBitmap& bmp, TIERect) {
        IEContrast2(bmp, IESingle(Amount), OnProgress, this);
    });
}

void TPictorProc::Contrast3(int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue) {
    IERunProcessing(*this, opContrast3, [&](TIEBitmap& bmp, TIERect) {
        IEContrast3(bmp, Change, Midpoint, DoRed, DoGreen, DoBlue, OnProgress, this);
    });
}

void TPictorProc::AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation) {
    // In double and truncated with saturation: any integers give a factor within 32 bits.
    const int b = IETrunc((Brightness / 100.0 + 1) * 256);
    const int s = IETrunc((Saturation / 100.0 + 1) * 256);
    IERunProcessing(*this, opAdjustBrightnessContrastSaturation, [&](TIEBitmap& bmp, TIERect) {
        IEAdjustBrightnessContrastSaturation(bmp, b, Contrast, s, OnProgress, this);
    });
}

void TPictorProc::AdjustLumSatHistogram(double Saturation, double Luminance) {
    IERunProcessing(*this, opAdjustLumSatHistogram, [&](TIEBitmap& bmp, TIERect) {
        IEAutoSBHist(bmp, IESingle(Saturation), IESingle(Luminance), OnProgress, this);
    });
}

} // namespace pictor
