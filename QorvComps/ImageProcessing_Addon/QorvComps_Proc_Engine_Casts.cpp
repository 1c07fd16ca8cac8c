// The engine's five-channel histogram (limits, means, tonal densities) and the colour casts of
// shadows, midtones and highlights that the automatic colour filter removes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "QorvComps_Proc_Engine.h"
#include "platform/pictor/IEParallel.h"

namespace qorvcomps {

namespace {

constexpr int kGrayChannel = 4;
constexpr int kAlphaChannel = 3;
constexpr int kCastReference = 36;
constexpr int kHighlightThreshold = 200;
constexpr int kShadowThreshold = 80;

// Round half to even into an Integer; NaN gives 0, out-of-range values saturate.
int64_t RoundToInt64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int RoundToInt(double v) {
    const int64_t r = RoundToInt64(v);
    return static_cast<int>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
}

// User values multiplied in 64 bits and held to the Integer range.
int Saturate32(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
}

// The cast a pixel may show and still count as nearly neutral, by grey level (Single).
float CastTolerance(int g, float castStrength) {
    double t;
    if (g > kHighlightThreshold)
        t = kCastReference * static_cast<double>(castStrength) * ((g - kHighlightThreshold) / 55.0 + 1.0);
    else if (g < kShadowThreshold)
        t = kCastReference * 0.2 * static_cast<double>(castStrength) * ((kShadowThreshold - g) / 80.0 + 1.0);
    else
        t = kCastReference * 0.15 * static_cast<double>(castStrength) * (std::abs(g - 128) * 2 / 128.0 + 1.0);
    return static_cast<float>(t);
}

// A pixel that moves its zone's cast estimate: its weight and its channels.
struct TCastMove {
    float f;
    uint8_t p[3];
};

// One move: each channel of the estimate goes the weight's way towards the pixel, rounded.
inline void MoveEstimate(std::array<int, 3>& est, const TCastMove& m) {
    const double keep = 1.0 - static_cast<double>(m.f), take = m.f;
    est[0] = RoundToInt(keep * est[0] + take * m.p[0]);
    est[1] = RoundToInt(keep * est[1] + take * m.p[1]);
    est[2] = RoundToInt(keep * est[2] + take * m.p[2]);
}

// The same move of an estimate within 0 .. 255 held in doubles: keep and take are at least 0 and
// add up to 1, so the sum stays within 0 .. 255 and its rounding needs no saturation; the values
// are those of MoveEstimate, without a conversion to and from integers in the chain of moves.
inline void MoveEstimateInRange(std::array<double, 3>& est, const TCastMove& m) {
    const double keep = 1.0 - static_cast<double>(m.f), take = m.f;
    est[0] = std::nearbyint(keep * est[0] + take * m.p[0]);
    est[1] = std::nearbyint(keep * est[1] + take * m.p[1]);
    est[2] = std::nearbyint(keep * est[2] + take * m.p[2]);
}

// The moves of one zone within one band of rows, in pixel order. A move maps each estimate
// channel through v -> round(keep v + take p), a non-decreasing map (keep >= 0), so after every
// move an estimate that entered the band anywhere in 0 .. 255 lies between the runs started at 0
// and at 255. Once those two runs meet, the band's outcome no longer depends on where the estimate
// entered: the band is settled without waiting for the bands before it, and its moves up to there
// need not be kept. A band whose runs never meet keeps its moves, to be replayed in order.
// The estimates start within 0 .. 255 and every move keeps them there.
struct TZoneMoves {
    std::array<int, 3> counts{}; // moves per dominant channel
    std::array<double, 3> lo{0, 0, 0}, hi{255, 255, 255};
    bool met = false;             // from then on lo alone is run
    std::vector<TCastMove> moves; // until lo and hi meet

    void Add(const TCastMove& m) {
        MoveEstimateInRange(lo, m);
        if (met) return;
        MoveEstimateInRange(hi, m);
        met = lo == hi;
        if (met) moves = {};
        else moves.push_back(m);
    }
    // The estimate entering the band is known before its first move (every band before it has
    // been taken already, as on one thread): one run from it, nothing kept.
    void Enter(const std::array<int, 3>& est) {
        for (size_t k = 0; k < 3; ++k) lo[k] = est[k];
        met = true;
    }
    // The estimate as it leaves the band, from the estimate as it entered.
    void Apply(std::array<int, 3>& est) const {
        if (met) {
            for (size_t k = 0; k < 3; ++k) est[k] = static_cast<int>(lo[k]);
            return;
        }
        for (const TCastMove& m : moves) MoveEstimate(est, m);
    }
};

} // namespace

// ---- TbeHistogram ----

void TbeHistogram::SetGrayConsts(uint8_t BlueConst, uint8_t GreenConst, uint8_t RedConst) {
    fGRAYConsts[0] = BlueConst;
    fGRAYConsts[1] = GreenConst;
    fGRAYConsts[2] = RedConst;
}

void TbeHistogram::ResetGrayConsts() { SetGrayConsts(9, 58, 33); }

void TbeHistogram::GetHistogramfromBMP(const TIEBitmap* Bitmap, const TRect& editrect) {
    const uint8_t kind = PixelKindOf(Bitmap);
    if (kind == PixelKindUnsupported || Bitmap->Width() < 1 || Bitmap->Height() < 1) return;
    fBGRAGraydata.fill(0);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ClampRectToBitmap(x1, y1, x2, y2, editrect, Bitmap->Width(), Bitmap->Height());
    if (x1 > x2 || y1 > y2) {
        // Two negative extents would multiply to a positive count of pixels never seen.
        fNumberOfValues = 0;
        return;
    }
    int bpp = 0, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    // Counts are integers, so bands counted apart and added give the same table in any order.
    std::vector<TbeBGRAGrayHistoEntries> counts(static_cast<size_t>(pictor::IEResultBandCount(y1, y2 + 1)));
    pictor::IEParallelResultBands(y1, y2 + 1, int64_t(x2 - x1 + 1) * (y2 - y1 + 1), [&, x1 = x1, x2 = x2, bpp = bpp](int b, int b0, int b1) {
        // Values and weights held by value: the counts' stores could alias captured references.
        const int wb = fGRAYConsts[0], wg = fGRAYConsts[1], wr = fGRAYConsts[2];
        int32_t* data = counts[static_cast<size_t>(b)].data();
        for (int y = b0; y < b1; ++y) {
            const uint8_t* p = Bitmap->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
            if (kind == PixelKind8) {
                for (int x = x1; x <= x2; ++x, ++p) {
                    ++data[*p * 5];
                    ++data[*p * 5 + kGrayChannel];
                }
            } else {
                for (int x = x1; x <= x2; ++x, p += bpp) {
                    ++data[p[0] * 5];
                    ++data[p[1] * 5 + 1];
                    ++data[p[2] * 5 + 2];
                    // Weights summing above 100 would index past the table: such a level counts at 255.
                    const int grey = std::min((wr * p[2] + wg * p[1] + wb * p[0]) / 100, 255);
                    ++data[grey * 5 + kGrayChannel];
                }
            }
        }
    }, [&](int b) {
        const TbeBGRAGrayHistoEntries& band = counts[static_cast<size_t>(b)];
        for (size_t i = 0; i < band.size(); ++i) fBGRAGraydata[i] += band[i];
    });
    fNumberOfValues = Saturate32(static_cast<int64_t>(x2 - x1 + 1) * (y2 - y1 + 1));
}

void TbeHistogram::GetHistogramAndDatafromBMP(const TIEBitmap* Bitmap, const TRect& editrect, bool grayOnly,
                                              bool bScale) {
    GetHistogramfromBMP(Bitmap, editrect);
    float picScale = 1.0f;
    if (bScale && Bitmap)
        picScale = static_cast<float>(((static_cast<int64_t>(Bitmap->Width()) + Bitmap->Height()) / 2) / 1000.0);
    AdjournHistogramData(grayOnly, picScale);
}

void TbeHistogram::AdjournHistogramData(bool grayOnly, float PicScale) {
    AdjournHistogramDensity(grayOnly);
    AdjournHistogramLimits(grayOnly, PicScale);
}

void TbeHistogram::AdjournHistogramDensity(bool grayOnly) {
    auto band = [this](int c, int lo, int hi) {
        int64_t s = 0;
        for (int l = lo; l <= hi; ++l) s += Count(l, c);
        return s;
    };
    const int first = grayOnly ? kGrayChannel : 0;
    const double n = fNumberOfValues > 0 ? fNumberOfValues : 1;
    fsignificant_shadows_ratio = static_cast<float>(static_cast<double>(band(kGrayChannel, 30, 45)) /
                                                    static_cast<double>(std::max<int64_t>(band(kGrayChannel, 0, 90), 1)));
    fHighest_hilights_ratio = static_cast<float>(static_cast<double>(band(kGrayChannel, 235, 255)) /
                                                 static_cast<double>(std::max<int64_t>(band(kGrayChannel, 191, 255), 1)));
    float maxS = 0, maxM = 0, maxH = 0;
    for (int c = first; c <= kGrayChannel; ++c) {
        const size_t i = static_cast<size_t>(c);
        const int64_t s = band(c, 0, 90), m = band(c, 91, 190), h = band(c, 191, 255);
        fNumberOfValuesinShadows[i] = Saturate32(s);
        fNumberOfValuesinMidTones[i] = Saturate32(m);
        fNumberOfValuesinHilights[i] = Saturate32(h);
        fBGRAGrayDensityS[i] = static_cast<float>(static_cast<double>(s) / n);
        fBGRAGrayDensityM[i] = static_cast<float>(static_cast<double>(m) / n);
        fBGRAGrayDensityH[i] = static_cast<float>(static_cast<double>(h) / n);
        maxS = std::max(maxS, fBGRAGrayDensityS[i]);
        maxM = std::max(maxM, fBGRAGrayDensityM[i]);
        maxH = std::max(maxH, fBGRAGrayDensityH[i]);
    }
    const size_t g = kGrayChannel;
    double S = static_cast<float>((static_cast<double>(fBGRAGrayDensityS[g]) + maxS) / 2);
    double M = static_cast<float>((static_cast<double>(fBGRAGrayDensityM[g]) + maxM) / 2);
    double H = static_cast<float>((static_cast<double>(fBGRAGrayDensityH[g]) + maxH) / 2);
    // Rescaled one after the other, each with the values as updated so far.
    if (S + M + H > 0) {
        S = static_cast<float>(S / (S + M + H));
        M = static_cast<float>(M / (M + S + H));
        H = static_cast<float>(H / (M + S + H));
    }
    fAverageGrayDensityS = static_cast<float>(S);
    fAverageGrayDensityM = static_cast<float>(M);
    fAverageGrayDensityH = static_cast<float>(H);
}

void TbeHistogram::AdjournHistogramLimits(bool grayOnly, float PicScale) {
    // Fractions of the pixel count, each a Single before it is scaled and rounded.
    auto threshold = [this, PicScale](double fraction) {
        const float f = static_cast<float>(static_cast<double>(PicScale) * fraction);
        return RoundToInt64(static_cast<double>(f) * fNumberOfValues);
    };
    const int64_t tMaxC = threshold(0.0004), tMinC = threshold(0.0015);
    const int64_t tMaxG = threshold(0.0008), tMinG = threshold(0.002);
    const int first = grayOnly ? kGrayChannel : 0;
    for (int c = first; c <= kGrayChannel; ++c) {
        const size_t i = static_cast<size_t>(c);
        int64_t sum = 0;
        for (int l = 0; l < 256; ++l) sum += static_cast<int64_t>(l) * Count(l, c);
        // A histogram that counted nothing has no mean: 0 rather than a division by zero.
        fBGRAGrayAverage[i] = fNumberOfValues > 0 ? static_cast<int32_t>(sum / fNumberOfValues) : 0;
        fBGRAGrayMinEntry[i] = 0;
        fBGRAGrayMaxEntry[i] = 0;
        if (c == kAlphaChannel) {
            fBGRAGrayAverage[i] = 0;
            continue;
        }
        const int64_t tMin = c == kGrayChannel ? tMinG : tMinC;
        const int64_t tMax = c == kGrayChannel ? tMaxG : tMaxC;
        const int mean = fBGRAGrayAverage[i];
        // Both searches stop at the mean: a limit never passes it.
        int level = 0;
        int64_t run = 0;
        while (level < mean && run < tMin) run += Count(level++, c);
        fBGRAGrayMinEntry[i] = static_cast<uint8_t>(level);
        level = 255;
        run = 0;
        while (level > mean && run < tMax) run += Count(level--, c);
        fBGRAGrayMaxEntry[i] = static_cast<uint8_t>(level);
    }
}

void TbeHistogram::GetHistogramvariances(TbeBGRAGraysinglearray& variances, TbeBGRAGrayint64array& integralsS,
                                         TbeBGRAGrayint64array& integralsM,
                                         TbeBGRAGrayint64array& integralsH) const {
    integralsS.fill(0);
    integralsM.fill(0);
    integralsH.fill(0);
    TbeBGRAGrayint64array total{};
    for (int c = 0; c <= kGrayChannel; ++c) {
        const size_t i = static_cast<size_t>(c);
        for (int l = 0; l < 256; ++l) {
            const int64_t v = static_cast<int64_t>(l) * Count(l, c);
            total[i] += v;
            (l <= 90 ? integralsS : l <= 190 ? integralsM : integralsH)[i] += v;
        }
    }
    const int64_t meanTotal = std::max<int64_t>(1, (total[0] + total[1] + total[2]) / 3);
    variances[kGrayChannel] = 1;
    for (size_t c = 0; c < 3; ++c)
        variances[c] = static_cast<float>(static_cast<double>(total[c]) / static_cast<double>(meanTotal));
}

// ---- Engine queries ----

void TBE::GetHistogramLimits(bool grayOnly, const TIEBitmap* bitmap, const TRect& rect, TbeBGRAbytearray& minEntry,
                             TbeBGRAbytearray& maxEntry, TbeBGRAbytearray& average, uint8_t& grayMin,
                             uint8_t& grayMax, uint8_t& grayAverage) {
    TbeHistogram histogram;
    histogram.GetHistogramAndDatafromBMP(bitmap, rect, grayOnly, true);
    for (size_t c = 0; c < 4; ++c) {
        minEntry[c] = histogram.BGRAGrayMinEntry()[c];
        maxEntry[c] = histogram.BGRAGrayMaxEntry()[c];
        average[c] = static_cast<uint8_t>(histogram.BGRAGrayAverage()[c]);
    }
    grayMin = histogram.BGRAGrayMinEntry()[kGrayChannel];
    grayMax = histogram.BGRAGrayMaxEntry()[kGrayChannel];
    grayAverage = static_cast<uint8_t>(histogram.BGRAGrayAverage()[kGrayChannel]);
}

void TBE::GetAutoColorCasts_SMH(int GuessAmount, TbeBGRAbytearray& Cast_Sh, TbeBGRAbytearray& Cast_Mid,
                                TbeBGRAbytearray& Cast_Hi, const TIEBitmap* bitmap, const TRect& editrect) {
    TbeBGRAbytearray mn{}, mx{}, av{};
    uint8_t gMin = 0, gMax = 0, gAv = 0;
    GetHistogramLimits(false, bitmap, editrect, mn, mx, av, gMin, gMax, gAv);

    int maxMeanCast = std::numeric_limits<int>::min();
    for (int k = 0; k < 3; ++k) {
        const int j = (k + 1) % 3, l = (k + 2) % 3;
        maxMeanCast = std::max(maxMeanCast, ((av[k] - av[j]) + (av[k] - av[l])) / 2);
    }
    const float castStrength =
        std::min(1.0f, static_cast<float>(static_cast<double>(maxMeanCast) / kCastReference));
    std::array<float, 3> lowF{}, highF{};
    for (size_t k = 0; k < 3; ++k) {
        lowF[k] = std::min(1.0f, static_cast<float>(mn[k] / 255.0));
        highF[k] = std::min(1.0f, static_cast<float>((255 - mx[k]) / 255.0));
    }
    std::array<int, 3> H{}, M{}, S{}, nH{}, nM{}, nS{};
    H.fill(kHighlightThreshold + (255 - kHighlightThreshold) / 2);
    M.fill(128);
    S.fill(kShadowThreshold / 2);

    const uint8_t kind = PixelKindOf(bitmap);
    if ((kind != PixelKind24 && kind != PixelKind32) || bitmap->Width() < 1 || bitmap->Height() < 1) return;

    // The tolerance depends only on the grey level, and a pixel's weight only on its grey level and
    // its cast (at most 255): both computed once, as per pixel. A weight lies in (0, 1]; -1 marks a
    // cast beyond the tolerance.
    std::vector<float> weight(256 * 256);
    for (int g = 0; g < 256; ++g) {
        const float t = static_cast<float>(static_cast<double>(CastTolerance(g, castStrength)) * GuessAmount / 100.0);
        for (int cast = 0; cast < 256; ++cast) {
            const bool within = cast > 0 && t > static_cast<float>(cast);
            weight[static_cast<size_t>(g * 256 + cast)] =
                within ? static_cast<float>(1.0 - cast / static_cast<double>(t)) : -1.0f;
        }
    }

    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ClampRectToBitmap(x1, y1, x2, y2, editrect, bitmap->Width(), bitmap->Height());
    const int bpp = kind == PixelKind24 ? 3 : 4;
    // Each qualifying pixel moves its zone's estimates from where the previous one left them. Which
    // pixels qualify, with what weight, is found in bands on every processor, and each band settles
    // what it can of its moves there (TZoneMoves); the bands are then taken in order on this thread.
    std::vector<std::array<TZoneMoves, 3>> bands(static_cast<size_t>(pictor::IEResultBandCount(y1, y2 + 1))); // shadows, midtones, highlights
    std::array<std::array<int, 3>*, 3> estimates{&S, &M, &H}, counters{&nS, &nM, &nH};
    std::atomic<int> taken{0}; // bands whose moves the estimates have taken
    const float* const weights = weight.data();
    pictor::IEParallelResultBands(y1, y2 + 1, int64_t(x2 - x1 + 1) * (y2 - y1 + 1), [&, x1 = x1, x2 = x2, bpp = bpp, weights](int b, int b0, int b1) {
        std::array<TZoneMoves, 3>& zones = bands[static_cast<size_t>(b)];
        // Once the bands before this one are taken, the estimates stay as they are until this one is.
        if (taken.load(std::memory_order_acquire) == b)
            for (size_t z = 0; z < 3; ++z) zones[z].Enter(*estimates[z]);
        for (int y = b0; y < b1; ++y) {
            const uint8_t* p = bitmap->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
            for (int x = x1; x <= x2; ++x, p += bpp) {
                const int p0 = p[0], p1 = p[1], p2 = p[2];
                const int c0 = ((p0 - p1) + (p0 - p2)) / 2;
                const int c1 = ((p1 - p0) + (p1 - p2)) / 2;
                const int c2 = ((p2 - p0) + (p2 - p1)) / 2;
                // The dominant channel's cast is the largest; a cast of 0 or less has weight -1.
                const int cast = std::max(0, std::max(c0, std::max(c1, c2)));
                const int g = (p0 + p1 + p2) / 3;
                const float f = weights[static_cast<size_t>(g * 256 + cast)];
                if (f < 0) continue;
                const int d = c0 >= c1 && c0 >= c2 ? 0 : c1 >= c0 && c1 >= c2 ? 1 : 2;
                TZoneMoves& zone = zones[g > kHighlightThreshold ? 2 : g < kShadowThreshold ? 0 : 1];
                ++zone.counts[static_cast<size_t>(d)];
                zone.Add(TCastMove{f, {p[0], p[1], p[2]}});
            }
        }
    }, [&](int b) {
        std::array<TZoneMoves, 3> zones = std::move(bands[static_cast<size_t>(b)]);
        for (size_t z = 0; z < 3; ++z) {
            zones[z].Apply(*estimates[z]);
            for (size_t k = 0; k < 3; ++k) (*counters[z])[k] += zones[z].counts[k];
        }
        taken.store(b + 1, std::memory_order_release);
    });

    const int maxS = std::max({0, S[0], S[1], S[2]});
    const int maxH = std::max({0, H[0], H[1], H[2]});
    for (size_t k = 0; k < 3; ++k) {
        const double n = static_cast<double>(nS[k]) + nH[k] + nM[k] + 1;
        S[k] = RoundToInt(S[k] * (1.0 + static_cast<double>(lowF[k]) / 5.0 * (1.0 - nS[k] / n)));
        H[k] = RoundToInt(H[k] * (1.0 - static_cast<double>(highF[k]) / 5.0 * (1.0 - nH[k] / n)));
    }
    const int maxS2 = std::max({0, S[0], S[1], S[2]}) + 1;
    const int maxH2 = std::max({0, H[0], H[1], H[2]}) + 1;
    for (size_t k = 0; k < 3; ++k) {
        Cast_Sh[k] = static_cast<uint8_t>(RoundToInt(static_cast<double>(maxS) / maxS2 * S[k]));
        Cast_Mid[k] = static_cast<uint8_t>(M[k]);
        Cast_Hi[k] = static_cast<uint8_t>(RoundToInt(static_cast<double>(maxH) / maxH2 * H[k]));
    }
}

void TBE::Exec_AutoColor(TIEBitmap* bitmap, const TRect& rect, int Strength,
                         const pictor::TIEProgressEvent& FilterProgress) {
    // Only a 24- or 32-bit rectangle with pixels has casts to measure; anything else stays as it is.
    const uint8_t kind = PixelKindOf(bitmap);
    bool measurable = (kind == PixelKind24 || kind == PixelKind32) && bitmap->Width() >= 1 && bitmap->Height() >= 1;
    if (measurable) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        ClampRectToBitmap(x1, y1, x2, y2, rect, bitmap->Width(), bitmap->Height());
        measurable = x1 <= x2 && y1 <= y2;
    }
    if (!measurable) {
        FireProgress(this, FilterProgress, 100);
        return;
    }
    TbeBGRAbytearray castSh{}, castMid{}, castHi{};
    GetAutoColorCasts_SMH(Saturate32(static_cast<int64_t>(Strength) * 2 + 80), castSh, castMid, castHi, bitmap, rect);
    const int mSh = (castSh[0] + castSh[1] + castSh[2]) / 3;
    const int mMid = (castMid[0] + castMid[1] + castMid[2]) / 3;
    const int mHi = (castHi[0] + castHi[1] + castHi[2]) / 3;
    std::array<int, 4> shadows{}, midtones{}, highlights{}, all{};
    for (size_t k = 0; k < 3; ++k) {
        shadows[k] = Saturate32(static_cast<int64_t>(Strength) * (mSh - castSh[k]));
        highlights[k] = Saturate32(static_cast<int64_t>(Strength) * (mHi - castHi[k]));
        midtones[k] = mMid - castMid[k]; // the midtones take the plain difference, whatever the strength
    }
    Exec_ColorBalance(bitmap, rect, false, shadows, midtones, highlights, all, FilterProgress);
}

} // namespace qorvcomps
