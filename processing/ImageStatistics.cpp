#include "processing/ImageStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/WhiteBalance.h"

namespace pictor {

namespace {

// The selection test with the mask's offset for a copy of its bounding box (dx, dy = fX1, fY1)
// or none for the image itself (dx, dy = 0).
struct SelectionTest {
    const TIEMask* mask;
    int dx, dy;
    bool all() const { return !mask || mask->IsEmpty(); }
    bool operator()(int x, int y) const { return all() || mask->IsPointInside(x + dx, y + dy); }
};

SelectionTest OnCopy(const TIEMask* mask) { return {mask, mask ? mask->fX1 : 0, mask ? mask->fY1 : 0}; }

// Grey value with the global weights, read once per call. Clamped: the weights are settings
// and need not sum to 100, while the result indexes 256 counters.
struct GreyWeights {
    int64_t r = RedToGrayCoef, g = GreenToGrayCoef, b = BlueToGrayCoef;
    int operator()(int R, int G, int B) const {
        const int64_t v = (R * r + G * g + B * b) / 100;
        return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
    }
};

// The bin of hue H (0..359) among `length`: trunc(H / 360 * length) taken exactly; in double the
// quotient falls just short for 20 of the 360 degrees and would file them one bin too low.
inline size_t HueBin(uint16_t H, size_t length) { return static_cast<size_t>(H) * length / 360; }

} // namespace

// ---------------------------------------------------------------- Average colour

TRGB IEAverageRGB(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2) {
    TRGB result;
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return result;
    const SelectionTest selected = OnCopy(mask);
    // Byte sums stay far below 2^53: integer sums equal the double sums added pixel by pixel.
    uint64_t sb = 0, sg = 0, sr = 0;
    int64_t count = 0;
    for (int y = y1; y < y2; ++y) {
        const TRGB* p = bitmap.Row<TRGB>(y);
        if (selected.all()) {
            for (int x = x1; x < x2; ++x) {
                sb += p[x].b;
                sg += p[x].g;
                sr += p[x].r;
            }
            count += x2 - x1;
        } else {
            for (int x = x1; x < x2; ++x)
                if (selected(x, y)) {
                    sb += p[x].b;
                    sg += p[x].g;
                    sr += p[x].r;
                    ++count;
                }
        }
    }
    if (count == 0) return result;
    const double n = static_cast<double>(count);
    result.b = static_cast<uint8_t>(IETrunc(static_cast<double>(sb) / n));
    result.g = static_cast<uint8_t>(IETrunc(static_cast<double>(sg) / n));
    result.r = static_cast<uint8_t>(IETrunc(static_cast<double>(sr) / n));
    return result;
}

TRGB IEAverageRGB_Sample(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2,
                         int& iHueVariance, int iSampleCount, bool Elliptical) {
    // The ellipse comes from the rectangle as passed; both radii from its width.
    const double ellipseX = (static_cast<double>(x1) + x2 - 1) / 2;
    const double ellipseY = (static_cast<double>(y1) + y2 - 1) / 2;
    const double ellipseW = (static_cast<double>(x2) - x1) / 2;
    const double ellipseH = ellipseW;
    int iMinHue = 359, iMaxHue = 0;

    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return TRGB{};
    const int n = imax(5, IETrunc(std::sqrt(static_cast<double>(iSampleCount)))); // NaN below 0 gives 5
    const int iMatrixX = imin(n, x2 - x1);
    const int iMatrixY = imin(n, y2 - y1);
    if (iMatrixX < 2 || iMatrixY < 2) return bitmap.GetPixels(x1, y1);

    // The last sample may fall one past the rectangle when the extent divides evenly.
    const int stepX = (x2 - x1) / (iMatrixX - 1);
    const int stepY = (y2 - y1) / (iMatrixY - 1);
    const SelectionTest selected = OnCopy(mask);
    // 64-bit: n can reach 46340, so the sums can pass 2^31.
    int64_t iTotalR = 0, iTotalG = 0, iTotalB = 0, iPointCount = 0;
    for (int ky = 0; ky < iMatrixY; ++ky) {
        const int y = y1 + ky * stepY;
        for (int kx = 0; kx < iMatrixX; ++kx) {
            const int x = x1 + kx * stepX;
            bool counts;
            if (mask) {
                counts = selected(x, y);
            } else if (!Elliptical) {
                counts = true;
            } else {
                const double ex = (x - ellipseX) / ellipseW, ey = (y - ellipseY) / ellipseH;
                counts = ex * ex + ey * ey <= 1;
            }
            if (!counts) continue;
            const TRGB c = bitmap.GetPixels(imin(x, bitmap.Width() - 1), imin(y, bitmap.Height() - 1));
            int H, S, V;
            RGB2HSV(c, H, S, V);
            if (H < iMinHue) iMinHue = H;
            if (H > iMaxHue) iMaxHue = H;
            iTotalR += c.r;
            iTotalG += c.g;
            iTotalB += c.b;
            ++iPointCount;
        }
    }
    if (iPointCount == 0) {
        iHueVariance = 0;
        return IEAverageRGB(bitmap, mask, x1, y1, x2, y2);
    }
    iHueVariance = iMaxHue - iMinHue;
    return CreateRGB(static_cast<uint8_t>(iTotalR / iPointCount), static_cast<uint8_t>(iTotalG / iPointCount),
                     static_cast<uint8_t>(iTotalB / iPointCount));
}

// ---------------------------------------------------------------- Standard deviation

void IEGetStandardDeviation(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2,
                            std::array<double, 3>& stddev) {
    if (bitmap.PixelFormat() != ie24RGB) return;
    // Means of the whole bitmap handed in; squares only of the selected pixels.
    TIEChannelFactors mean;
    IEGetAverageValues(bitmap, mean);
    double acc[3] = {0, 0, 0};
    int64_t count = 0;
    if (IEClipRect(bitmap, x1, y1, x2, y2)) {
        const SelectionTest selected = OnCopy(mask);
        const bool all = selected.all();
        // (value - mean)^2 of each level once; the squares are then summed one pixel after the
        // other, as the result depends on the order.
        double square[3][256];
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) {
                const double d = v - mean[c];
                square[c][v] = d * d;
            }
        for (int y = y1; y < y2; ++y) {
            const uint8_t* p = bitmap.ScanLine(y) + static_cast<ptrdiff_t>(x1) * 3;
            for (int x = x1; x < x2; ++x, p += 3) {
                if (!all && !selected(x, y)) continue;
                acc[0] += square[0][p[0]];
                acc[1] += square[1][p[1]];
                acc[2] += square[2][p[2]];
                ++count;
            }
        }
    }
    for (int c = 0; c < 3; ++c) stddev[c] = count == 0 ? 0.0 : std::sqrt(acc[c] / static_cast<double>(count));
}

double IEGetStandardDeviation(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2) {
    std::array<double, 3> s = {0, 0, 0};
    IEGetStandardDeviation(bitmap, mask, x1, y1, x2, y2, s);
    return (s[0] + s[1] + s[2]) / 3;
}

// ---------------------------------------------------------------- Number of colours

int IEGetImageNumColors(const TIEBitmap& bitmap, int x1, int y1, int x2, int y2) {
    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return 0;
    if (bitmap.PixelFormat() == ie1g) {
        bool anySet = false, anyClear = false;
        for (int y = y1; y < y2 && !(anySet && anyClear); ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            for (int x = x1; x < x2; ++x) {
                if ((row[x >> 3] >> (7 - (x & 7))) & 1) anySet = true;
                else anyClear = true;
            }
        }
        return static_cast<int>(anySet) + static_cast<int>(anyClear);
    }
    if (bitmap.PixelFormat() == ie24RGB) {
        // One bit for each of the 2^24 colours (2 MiB).
        std::vector<uint64_t> seen(size_t(1) << 18, 0);
        int count = 0;
        for (int y = y1; y < y2; ++y) {
            const TRGB* p = bitmap.Row<TRGB>(y);
            for (int x = x1; x < x2; ++x) {
                const uint32_t key = (uint32_t(p[x].r) << 16) | (uint32_t(p[x].g) << 8) | p[x].b;
                uint64_t& word = seen[key >> 6];
                const uint64_t bit = uint64_t(1) << (key & 63);
                count += (word & bit) == 0;
                word |= bit;
            }
        }
        return count;
    }
    return 0;
}

// ---------------------------------------------------------------- Histograms

TIEHistogram IEGetHistogram(const TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEMask* mask,
                            TIEHistogramContent Content) {
    TIEHistogram hist;
    const int channels = bitmap.ChannelCount();
    if (bitmap.Width() == 0 || channels == 0) return hist;
    const int bitsPerChannel = bitmap.BitCount() / channels;
    if (bitsPerChannel > 16) return hist; // 2^32 counters (ie32f) are not a histogram
    const bool hueOnly = Content == IEHistContent({iehcHue});
    const size_t length = hueOnly ? 360 : size_t(1) << bitsPerChannel;
    hist.assign(length, THistogramItem{});
    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return hist;

    const bool doR = IEHistHas(Content, iehcRed), doG = IEHistHas(Content, iehcGreen),
               doB = IEHistHas(Content, iehcBlue), doGray = IEHistHas(Content, iehcGray),
               doHue = IEHistHas(Content, iehcHue);
    const SelectionTest selected{mask, 0, 0}; // the image itself: no offset
    THistogramItem* h = hist.data();
    auto countLevel = [&](size_t v) {
        if (doR) ++h[v].R;
        if (doG) ++h[v].G;
        if (doB) ++h[v].B;
        if (doGray) ++h[v].Gray;
    };
    const TIEPixelFormat f = bitmap.PixelFormat();
    if (f == ie8g || f == ie16g) {
        if (hueOnly) return hist; // the hue is not counted on grey images
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) {
                if (!selected(x, y)) continue;
                countLevel(f == ie8g ? bitmap.ScanLine(y)[x] : bitmap.Row<uint16_t>(y)[x]);
            }
    } else if (f == ie24RGB) {
        const GreyWeights grey;
        const bool all = selected.all();
        if (all) {
            // The common case (the automatic levels read red, green, blue and grey of the whole
            // image; the histogram box the hue): plain counter arrays, the grey level and the hue
            // of a run of pixels at once. Bands of rows count on every processor; counts add up
            // in any order.
            // Two sets of counters, for even and odd columns: neighbouring pixels of a photo
            // often share a level, and one counter raised twice in a row stalls on itself.
            const bool greyRow = std::llabs(grey.r) <= IEGrayRowMaxWeight &&
                                 std::llabs(grey.g) <= IEGrayRowMaxWeight && std::llabs(grey.b) <= IEGrayRowMaxWeight;
            const bool greyOnly = doGray && !doR && !doG && !doB;
            std::array<uint32_t, 4 * 256> total{};
            std::vector<uint32_t> hueTotal(doHue ? length : 0, 0);
            std::mutex totalLock;
            const int rows = y2 - y1;
            IEParallelBands(y1, y2, std::max(8, (rows + 63) / 64), int64_t(x2 - x1) * rows, [&](int b0, int b1) {
                std::vector<uint32_t> counts(2 * 4 * 256, 0);
                uint32_t* even = counts.data();
                uint32_t* odd = even + 1024;
                constexpr int kRun = 1024;
                uint8_t levels[kRun];
                std::vector<uint32_t> hues(hueTotal.size(), 0);
                TIEHSVRow hsv(doHue ? kRun : 0);
                for (int y = b0; y < b1; ++y) {
                    const TRGB* p = bitmap.Row<TRGB>(y);
                    for (int r0 = x1; r0 < x2; r0 += kRun) {
                        const int n = std::min(kRun, x2 - r0);
                        const TRGB* run = p + r0;
                        if (doHue) {
                            hsv.Convert(run, n);
                            for (int i = 0; i < n; ++i) ++hues[HueBin(hsv.H[static_cast<size_t>(i)], length)];
                            if (!doR && !doG && !doB && !doGray) continue;
                        }
                        if (doGray) {
                            if (greyRow)
                                IEGrayRow8(run, n, levels, static_cast<int32_t>(grey.r), static_cast<int32_t>(grey.g),
                                           static_cast<int32_t>(grey.b));
                            else
                                for (int i = 0; i < n; ++i) levels[i] = static_cast<uint8_t>(grey(run[i].r, run[i].g, run[i].b));
                        }
                        if (greyOnly) {
                            // The grey levels alone (the automatic equalisation): no flag tests per pixel.
                            int i = 0;
                            for (; i + 1 < n; i += 2) {
                                ++even[768 + levels[i]];
                                ++odd[768 + levels[i + 1]];
                            }
                            if (i < n) ++even[768 + levels[i]];
                            continue;
                        }
                        auto count = [&](uint32_t* set, int i) {
                            const TRGB c = run[i];
                            if (doR) ++set[c.r];
                            if (doG) ++set[256 + c.g];
                            if (doB) ++set[512 + c.b];
                            if (doGray) ++set[768 + levels[i]];
                        };
                        int i = 0;
                        for (; i + 1 < n; i += 2) {
                            count(even, i);
                            count(odd, i + 1);
                        }
                        if (i < n) count(even, i);
                    }
                }
                std::lock_guard<std::mutex> g(totalLock);
                for (size_t k = 0; k < total.size(); ++k) total[k] += even[k] + odd[k];
                for (size_t k = 0; k < hues.size(); ++k) hueTotal[k] += hues[k];
            }, [](int) {});
            for (int v = 0; v < 256; ++v) {
                h[v].R = total[static_cast<size_t>(v)];
                h[v].G = total[static_cast<size_t>(256 + v)];
                h[v].B = total[static_cast<size_t>(512 + v)];
                h[v].Gray = total[static_cast<size_t>(768 + v)];
            }
            for (size_t v = 0; v < hueTotal.size(); ++v) h[v].Hue = hueTotal[v];
            return hist;
        }
        // Within a selection, on one thread; the hues of a whole row at once still.
        std::optional<TIEHSVRow> hsv;
        if (doHue) hsv.emplace(x2 - x1);
        for (int y = y1; y < y2; ++y) {
            const TRGB* p = bitmap.Row<TRGB>(y);
            if (doHue) hsv->Convert(p + x1, x2 - x1);
            for (int x = x1; x < x2; ++x) {
                if (!all && !selected(x, y)) continue;
                const TRGB c = p[x];
                if (doR) ++h[c.r].R;
                if (doG) ++h[c.g].G;
                if (doB) ++h[c.b].B;
                if (doGray) ++h[grey(c.r, c.g, c.b)].Gray;
                if (doHue) ++h[HueBin(hsv->H[static_cast<size_t>(x - x1)], length)].Hue;
            }
        }
    }
    return hist;
}

void _IEGetHistogram(const TIEBitmap& bitmap, std::array<int, 256>& counts) {
    counts.fill(0);
    const int w = bitmap.Width(), h = bitmap.Height();
    const GreyWeights grey;
    auto greyOf = [&](const TRGB& c) { return grey(c.r, c.g, c.b); };
    switch (bitmap.PixelFormat()) {
        case ie1g: {
            // Whole bytes by population count; the last partial byte pixel by pixel, so the
            // row's padding bits are never counted.
            int64_t set = 0;
            const int whole = w / 8, rest = w % 8;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = bitmap.ScanLine(y);
                for (int i = 0; i < whole; ++i) set += __builtin_popcount(row[i]);
                for (int k = 0; k < rest; ++k) set += (row[whole] >> (7 - k)) & 1;
            }
            counts[1] = static_cast<int>(set);
            counts[0] = static_cast<int>(static_cast<int64_t>(w) * h - set);
            break;
        }
        case ie8p: {
            int level[256];
            for (int i = 0; i < 256; ++i) level[i] = greyOf(bitmap.GetPalette(i));
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = bitmap.ScanLine(y);
                for (int x = 0; x < w; ++x) ++counts[level[row[x]]];
            }
            break;
        }
        case ie8g:
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = bitmap.ScanLine(y);
                for (int x = 0; x < w; ++x) ++counts[row[x]];
            }
            break;
        case ie16g:
            for (int y = 0; y < h; ++y) {
                const uint16_t* row = bitmap.Row<uint16_t>(y);
                for (int x = 0; x < w; ++x) ++counts[row[x] >> 8];
            }
            break;
        case ie24RGB:
            for (int y = 0; y < h; ++y) {
                const TRGB* row = bitmap.Row<TRGB>(y);
                for (int x = 0; x < w; ++x) ++counts[greyOf(row[x])];
            }
            break;
        case ie32RGB:
            for (int y = 0; y < h; ++y) {
                const TRGBA* row = bitmap.Row<TRGBA>(y);
                for (int x = 0; x < w; ++x) ++counts[grey(row[x].r, row[x].g, row[x].b)];
            }
            break;
        case ie32f:
            for (int y = 0; y < h; ++y) {
                const float* row = bitmap.Row<float>(y);
                // Values outside 0..1 are clamped into the counters (NaN counts as 0).
                for (int x = 0; x < w; ++x) ++counts[blimit(IETrunc(static_cast<double>(row[x]) * 255))];
            }
            break;
        case ieCMYK:
            for (int y = 0; y < h; ++y) {
                const TCMYK* row = bitmap.Row<TCMYK>(y);
                for (int x = 0; x < w; ++x) ++counts[greyOf(IECMYK2RGB(row[x]))];
            }
            break;
        case ie48RGB:
            for (int y = 0; y < h; ++y) {
                const TRGB48* row = bitmap.Row<TRGB48>(y);
                for (int x = 0; x < w; ++x) ++counts[grey(row[x].r >> 8, row[x].g >> 8, row[x].b >> 8)];
            }
            break;
        case ieCIELab:
            for (int y = 0; y < h; ++y) {
                const TCIELab* row = bitmap.Row<TCIELab>(y);
                for (int x = 0; x < w; ++x) ++counts[greyOf(IECIELAB2RGB(row[x]))];
            }
            break;
        default:
            break;
    }
}

} // namespace pictor
