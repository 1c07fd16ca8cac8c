// Isolated-pixel removal and the kFill filter, with their two operations.
#include "processing/NoiseRemoval.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "processing/ChannelLevels.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Isolated pixels

void IERemoveIsolatedPixels1Bit(TIEBitmap& bitmap, int fSelx1, int fSely1, int fSelx2, int fSely2, bool NoiseColor,
                                int IsolationMax, bool CheckDiagonals, const TIEProgressEvent& fOnProgress,
                                TObject* Sender) {
    if (IsolationMax <= 0 || bitmap.PixelFormat() != ie1g) return;
    if (!IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    fSelx2 -= 1; // inclusive from here on
    fSely2 -= 1;
    const TIERowsProgress progress(fOnProgress, Sender, fSely1, fSely2);
    const int w = bitmap.Width(), h = bitmap.Height();
    std::vector<uint8_t> explored(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    auto mark = [&](int x, int y) -> uint8_t& { return explored[static_cast<size_t>(y) * w + x]; };
    // The group being examined, collected with an explicit stack so a large group cannot
    // exhaust the call stack; collection stops after IsolationMax + 1 pixels, and whether a
    // group is removed does not depend on the order its pixels are found in.
    std::vector<TPoint> toRemove;
    std::vector<TPoint> stack;
    static constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static constexpr bool kDiagonal[8] = {true, false, true, false, true, false, true, false};

    for (int y = fSely1; y <= fSely2; ++y) {
        for (int x = fSelx1; x <= fSelx2; ++x) {
            if (bitmap.Pixels_ie1g(x, y) != NoiseColor) continue;
            toRemove.clear();
            stack.clear();
            int count = 0;
            auto collect = [&](int px, int py) {
                mark(px, py) = 1;
                toRemove.push_back(TPoint{px, py});
                stack.push_back(TPoint{px, py});
                ++count;
            };
            collect(x, y);
            while (!stack.empty() && count <= IsolationMax) {
                const TPoint p = stack.back();
                stack.pop_back();
                for (int i = 0; i < 8 && count <= IsolationMax; ++i) {
                    if (kDiagonal[i] && !CheckDiagonals) continue;
                    const int nx = p.x + kDx[i], ny = p.y + kDy[i];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    if (mark(nx, ny) || bitmap.Pixels_ie1g(nx, ny) != NoiseColor) continue;
                    collect(nx, ny);
                }
            }
            if (count <= IsolationMax)
                for (const TPoint& p : toRemove) bitmap.SetPixels_ie1g(p.x, p.y, !NoiseColor);
            for (const TPoint& p : toRemove) mark(p.x, p.y) = 0;
        }
        progress.Row(y);
    }
}

// ---------------------------------------------------------------- kFill routines

namespace {

// First row and column of the k-window around (x, y): centred for odd k, one to the left and
// up of the middle for even k.
inline int WindowStart(int c, int k) { return c - (k - 1) / 2; }

inline bool OnForRing(uint8_t v, bool fillFlag, const kf_rec& rc) {
    return fillFlag ? v > rc.FILL1 : v >= rc.FILL0;
}

} // namespace

uint8_t* kf_GetPByte(TIEWorkBitmap& image, int row, int col, kf_rec& rc) {
    if (col >= rc.imgSizex) col = rc.imgSizex - 1;
    return image[row] + col;
}

int kf_ksize(int x, int y, int kMax, bool fillFlag, kf_rec& rc) {
    const uint8_t centre = *kf_GetPByte(rc.image, y, x, rc);
    if (!fillFlag ? centre <= rc.FILL0 : centre >= rc.FILL1) return 0;
    if (kMax == 3) return 3;
    // Each core holds the one before it, so only the pixels a size adds need testing; the
    // centre itself passed the stricter test above.
    int prevC1 = x, prevC2 = x, prevR1 = y, prevR2 = y;
    for (int k = 4; k <= kMax; ++k) {
        const int c1 = WindowStart(x, k) + 1, c2 = WindowStart(x, k) + k - 2;
        const int r1 = WindowStart(y, k) + 1, r2 = WindowStart(y, k) + k - 2;
        if (c1 <= 0 || r1 <= 0 || c2 >= rc.imgSizex - 1 || r2 >= rc.ySizeM1) return k - 1;
        for (int r = r1; r <= r2; ++r) {
            const bool rowInside = r >= prevR1 && r <= prevR2;
            for (int c = c1; c <= c2; ++c) {
                if (rowInside && c >= prevC1 && c <= prevC2) continue;
                const uint8_t v = *kf_GetPByte(rc.image, r, c, rc);
                if (!fillFlag ? v < rc.FILL0 : v > rc.FILL1) return k - 1;
            }
        }
        prevC1 = c1; prevC2 = c2; prevR1 = r1; prevR2 = r2;
    }
    return kMax;
}

void kf_getring(int x, int y, int k, bool fillFlag, uint32_t& ring, kf_rec& rc) {
    const int x0 = WindowStart(x, k), y0 = WindowStart(y, k);
    const int x1 = x0 + k - 1, y1 = y0 + k - 1;
    uint32_t pattern = 0;
    int bit = 0;
    auto add = [&](int row, int col) {
        if (OnForRing(*kf_GetPByte(rc.image, row, col, rc), fillFlag, rc)) pattern |= 1u << bit;
        ++bit;
    };
    for (int c = x0; c <= x1; ++c) add(y0, c);          // top row, left to right
    for (int r = y0 + 1; r <= y1; ++r) add(r, x1);      // right column, downward
    for (int c = x1 - 1; c >= x0; --c) add(y1, c);      // bottom row, right to left
    for (int r = y1 - 1; r >= y0 + 1; --r) add(r, x0);  // left column, upward
    ring = pattern;
}

namespace {

// What the fill decision reads of a ring pattern. Bit form of the ring walk: the corners are
// stepped over, so the components are the 0-to-1 steps around the cyclic sequence of the
// 4(k - 2) edge pixels, plus each ON corner whose two ring neighbours are OFF. Components and
// corners count ON pixels for both tables.
struct RingFacts {
    int nRing, cNum, nCornerOn, setBits;
};

inline RingFacts FactsOf(uint32_t pack, int k) {
    RingFacts f;
    f.nRing = 4 * k - 4;
    const int side = k - 2;
    pack &= (1u << f.nRing) - 1;
    const uint32_t sideMask = (1u << side) - 1;
    const uint32_t edges = ((pack >> 1) & sideMask) | (((pack >> k) & sideMask) << side) |
                           (((pack >> (2 * k - 1)) & sideMask) << (2 * side)) |
                           (((pack >> (3 * k - 2)) & sideMask) << (3 * side));
    const int nEdges = 4 * side;
    const uint32_t edgeMask = (1u << nEdges) - 1;
    const uint32_t previous = ((edges << 1) | (edges >> (nEdges - 1))) & edgeMask;
    f.cNum = std::popcount(edges & ~previous & edgeMask);
    f.nCornerOn = 0;
    for (int m = 0; m < 4; ++m) {
        const int c = m * (k - 1);
        if (!((pack >> c) & 1u)) continue;
        ++f.nCornerOn;
        const int before = c == 0 ? f.nRing - 1 : c - 1;
        if (!((pack >> before) & 1u) && !((pack >> (c + 1)) & 1u)) ++f.cNum;
    }
    f.setBits = std::popcount(pack);
    return f;
}

inline int Decide(const RingFacts& f, int k, bool onTable, const kf_rec& rc) {
    const int fNum = onTable ? f.setBits : f.nRing - f.setBits;
    if (!rc.cFlag || f.cNum <= 1) {
        const int fNumThresh = 3 * (k - 1) + rc.fDiff - 1;
        if (onTable || !rc.eFlag) return (fNum > fNumThresh || (fNum == fNumThresh && f.nCornerOn == 2)) ? 1 : 0;
        return (fNum == f.nRing || (fNum == fNumThresh && f.nCornerOn == 2)) ? 1 : 0;
    }
    return 0;
}

} // namespace

int kf_filltest(uint32_t pack, int k, uint8_t fill01, const kf_rec& rc) {
    return Decide(FactsOf(pack, k), k, fill01 == rc.FILL1, rc);
}

void kf_fillsqr(int x, int y, int k, bool fillFlag, kf_rec& rc) {
    int c1 = x, c2 = x, r1 = y, r2 = y;
    if (k != 3) {
        c1 = WindowStart(x, k) + 1;
        c2 = WindowStart(x, k) + k - 2;
        r1 = WindowStart(y, k) + 1;
        r2 = WindowStart(y, k) + k - 2;
    }
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) {
            uint8_t& v = *kf_GetPByte(rc.image, r, c, rc);
            if (!fillFlag) {
                if (v > rc.FILL0) v = rc.FILL0;
            } else {
                if (v < rc.FILL1) v = rc.FILL1;
            }
        }
}

namespace {

// The window test at one pixel: the size kf_ksize allows, then one smaller, filling at the
// first whose ring pattern the table says to fill. Returns 1 when a core was filled.
inline int WindowTest(int x, int y, const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax,
                      kf_rec& rc) {
    const int k = kf_ksize(x, y, kMax, fillFlag, rc);
    if (k < KFMinWindow) return 0; // also a window size below 3, which has no tables
    const int last = k > KFMinWindow ? k - 1 : k;
    for (int size = k; size >= last; --size) {
        uint32_t ring = 0;
        kf_getring(x, y, size, fillFlag, ring, rc);
        const uint8_t* table = fillFlag ? f1Table[static_cast<size_t>(size)] : f0Table[static_cast<size_t>(size)];
        if (table[ring] == 1) {
            kf_fillsqr(x, y, size, fillFlag, rc);
            return 1;
        }
    }
    return 0;
}

// Bit x of bits (zeroed first) := lo <= row[x] <= hi; 16 pixels at a time where SSE2 exists.
void RangeBits(const uint8_t* row, int w, uint8_t lo, uint8_t hi, uint64_t* bits) {
    int x = 0;
#ifdef __SSE2__
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo)), vhi = _mm_set1_epi8(static_cast<char>(hi));
    for (; x + 64 <= w; x += 64) {
        uint64_t word = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16 * part));
            const __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, vlo), v),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, vhi), v));
            word |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(inside))) << (16 * part);
        }
        bits[x >> 6] = word;
    }
#endif
    for (int i = x >> 6; i < (w + 63) >> 6; ++i) bits[i] = 0;
    for (; x < w; ++x) bits[x >> 6] |= static_cast<uint64_t>(row[x] >= lo && row[x] <= hi) << (x & 63);
}

// Pixels whose window test cannot change anything in a pass, found 64 at a time on bit rows.
// An OFF pass only lowers values above FILL0 to FILL0, an ON pass only raises values below
// FILL1 to FILL1, so two facts taken at the start of a pass hold until each pixel is visited:
// - a centre that kf_ksize rejects (<= FILL0 in an OFF pass, >= FILL1 in an ON pass) stays so;
// - the test deciding each ring bit and core fillability (>= FILL0 for an OFF pass, <= FILL1
//   for an ON pass) keeps its answer. Where the whole kMax-window around a pixel passes it,
//   kf_ksize gives kMax, both rings tried are uniform, and when the tables keep such rings the
//   pixel stays as it is.
class TPassSkip {
public:
    TPassSkip(const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax, kf_rec& rc)
        : fKMax(kMax), fWords((static_cast<size_t>(rc.imgSizex) + 63) / 64) {
        const int w = rc.imgSizex, h = rc.imgSizey;
        fCentre.resize(fWords * static_cast<size_t>(h));
        const uint8_t clo = fillFlag ? rc.FILL1 : 0, chi = fillFlag ? 255 : rc.FILL0;
        for (int y = 0; y < h; ++y) RangeBits(rc.image[y], w, clo, chi, &fCentre[static_cast<size_t>(y) * fWords]);
        fSkip.assign(fWords, 0);
        if (kMax < KFMinWindow || kMax > KFMaxWindow || w < kMax + 2 || h < kMax + 2) return;
        const uint32_t uniform = fillFlag ? 0u : (1u << (4 * (kMax - 1))) - 1;
        const uint32_t uniformSmaller = fillFlag ? 0u : (1u << (4 * (kMax - 2))) - 1;
        const TKFTables& tables = fillFlag ? f1Table : f0Table;
        if (tables[static_cast<size_t>(kMax)][uniform] == 1) return;
        if (kMax > KFMinWindow && tables[static_cast<size_t>(kMax - 1)][uniformSmaller] == 1) return;
        fUniform = true;
        fBits.resize(fWords * static_cast<size_t>(h));
        const uint8_t lo = fillFlag ? 0 : rc.FILL0, hi = fillFlag ? rc.FILL1 : 255;
        for (int y = 0; y < h; ++y) RangeBits(rc.image[y], w, lo, hi, &fBits[static_cast<size_t>(y) * fWords]);
        fColumns.assign(fWords, 0);
        // Where kf_ksize reaches kMax: the core of the kMax-window inside columns and rows 1..size - 2.
        const int half = (kMax - 1) / 2;
        fFirst = half;
        fLastX = w - kMax + half;
        fLastY = h - kMax + half;
        for (int x = fFirst; x <= fLastX; ++x) fColumns[static_cast<size_t>(x) >> 6] |= uint64_t(1) << (x & 63);
        fAcross.assign(fWords, 0);
    }

    // Prepares the skip bits of row y.
    void Row(int y) {
        const uint64_t* centre = &fCentre[static_cast<size_t>(y) * fWords];
        std::copy(centre, centre + fWords, fSkip.begin());
        if (!fUniform || y < fFirst || y > fLastY) return;
        const int top = y - (fKMax - 1) / 2;
        // Down the window's rows, then along its columns.
        std::copy(&fBits[static_cast<size_t>(top) * fWords], &fBits[static_cast<size_t>(top + 1) * fWords], fAcross.begin());
        for (int r = top + 1; r < top + fKMax; ++r) {
            const uint64_t* bits = &fBits[static_cast<size_t>(r) * fWords];
            for (size_t i = 0; i < fWords; ++i) fAcross[i] &= bits[i];
        }
        const int lo = -(fKMax - 1) / 2;
        for (size_t i = 0; i < fWords; ++i) {
            if (!fColumns[i]) continue;
            uint64_t all = fColumns[i];
            for (int s = lo; s < lo + fKMax && all; ++s) all &= Bits64(static_cast<int64_t>(i) * 64 + s);
            fSkip[i] |= all;
        }
    }
    bool Skip(int x) const { return (fSkip[static_cast<size_t>(x) >> 6] >> (x & 63)) & 1u; }

private:
    // The 64 bits of the current vertical AND starting at column pos (0 outside the row).
    uint64_t Bits64(int64_t pos) const {
        if (pos < 0) return pos <= -64 ? 0 : fAcross[0] << (-pos);
        const size_t i = static_cast<size_t>(pos) >> 6;
        const int shift = static_cast<int>(pos & 63);
        uint64_t v = i < fWords ? fAcross[i] >> shift : 0;
        if (shift && i + 1 < fWords) v |= fAcross[i + 1] << (64 - shift);
        return v;
    }

    int fKMax;
    size_t fWords;
    bool fUniform = false;
    int fFirst = 0, fLastX = -1, fLastY = -1;
    std::vector<uint64_t> fCentre, fBits, fColumns, fSkip, fAcross;
};

} // namespace

int kf_fill0(const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax, kf_rec& rc) {
    const int w = rc.imgSizex, h = rc.imgSizey;
    rc.xRunData.clear();
    rc.xRunStart.assign(static_cast<size_t>(h), 0);
    std::vector<int32_t> list(static_cast<size_t>(w) + 2);
    TPassSkip skip(f0Table, f1Table, fillFlag, kMax, rc);
    int nChange = 0;
    for (int y = 1; y <= h - 2; ++y) {
        skip.Row(y);
        list[0] = -5; // so the first run always starts
        int iXRun = 1;
        bool onRun = false;
        int x = 1;
        for (; x <= w - 2; ++x) {
            const bool off = *kf_GetPByte(rc.image, y, x, rc) <= rc.FILL0;
            if (off) {
                if (onRun) {
                    onRun = false;
                    list[static_cast<size_t>(iXRun)] = x - 1 >= rc.imgSizex ? rc.xSizeM1 : x - 1;
                    ++iXRun;
                }
            } else if (!onRun) {
                onRun = true;
                if (x - list[static_cast<size_t>(iXRun - 1)] < 5) {
                    --iXRun; // runs closer than 5 columns merge: the previous run continues
                } else {
                    list[static_cast<size_t>(iXRun)] = x < 0 ? 1 : x;
                    ++iXRun;
                }
            }
            if (!skip.Skip(x)) nChange += WindowTest(x, y, f0Table, f1Table, fillFlag, kMax, rc);
        }
        // The last run always ends at column width - 1.
        iXRun -= 1;
        if (iXRun & 1) ++iXRun;
        list[static_cast<size_t>(iXRun)] = x;
        list[0] = iXRun;
        rc.xRunStart[static_cast<size_t>(y)] = rc.xRunData.size();
        rc.xRunData.insert(rc.xRunData.end(), list.begin(), list.begin() + iXRun + 1);
    }
    return nChange;
}

int kf_fill(const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax, kf_rec& rc) {
    const int w = rc.imgSizex, h = rc.imgSizey;
    TPassSkip skip(f0Table, f1Table, fillFlag, kMax, rc);
    int nChange = 0;
    for (int y = 1; y <= h - 2; ++y) {
        skip.Row(y);
        const int32_t* list = rc.xRunData.data() + rc.xRunStart[static_cast<size_t>(y)];
        const int last = list[0];
        int x = 1; // carried across the runs, so overlapping ranges are tested once
        for (int i = 1; i + 1 <= last; i += 2) {
            const int from = std::max(list[i] - (kMax - 2), x);
            const int to = std::min(list[i + 1] + kMax - 2, w - 2);
            for (x = from; x <= to; ++x)
                if (!skip.Skip(x)) nChange += WindowTest(x, y, f0Table, f1Table, fillFlag, kMax, rc);
        }
    }
    return nChange;
}

// ---------------------------------------------------------------- Decision tables

void IEBuildKFillTables(int k, bool RetainConnectivity, bool RetainEndpoints, std::vector<uint8_t>& f0,
                        std::vector<uint8_t>& f1) {
    f0.clear();
    f1.clear();
    if (k < KFMinWindow || k > KFMaxWindow) return;
    // The tables depend only on the initial marks and the flags.
    kf_rec rc;
    rc.cFlag = RetainConnectivity;
    rc.eFlag = RetainEndpoints;
    const size_t count = size_t(1) << (4 * (k - 1));
    f0.resize(count);
    f1.resize(count);
    // Both tables from one look at each pattern, as kf_filltest decides with FILL0 and FILL1.
    for (size_t i = 0; i < count; ++i) {
        const RingFacts facts = FactsOf(static_cast<uint32_t>(i), k);
        f0[i] = static_cast<uint8_t>(Decide(facts, k, rc.FILL0 == rc.FILL1, rc));
        f1[i] = static_cast<uint8_t>(Decide(facts, k, true, rc));
    }
}

namespace {
constexpr int KFCachedMax = 6;
struct CachedTables {
    std::once_flag once;
    std::vector<uint8_t> f0, f1;
};
} // namespace

TKFTablePair IECachedKFillTables(int k, bool RetainConnectivity, bool RetainEndpoints) {
    if (k < KFMinWindow || k > KFCachedMax) return {};
    static CachedTables cache[KFCachedMax - KFMinWindow + 1][2][2];
    CachedTables& entry = cache[k - KFMinWindow][RetainConnectivity ? 1 : 0][RetainEndpoints ? 1 : 0];
    std::call_once(entry.once, [&] { IEBuildKFillTables(k, RetainConnectivity, RetainEndpoints, entry.f0, entry.f1); });
    return {&entry.f0, &entry.f1};
}

// ---------------------------------------------------------------- kFill

void _kf_kfill(TIEBitmap& bitmap, bool RetainConnectivity, bool RetainEndpoints, int MaxIterations, int WindowSize,
               bool InvertImage) {
    const TIEPixelFormat format = bitmap.PixelFormat();
    if (format != ie1g && format != ie8g) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w < 3 || h < 3 || WindowSize > KFMaxWindow) return;

    kf_rec rc;
    rc.cFlag = RetainConnectivity;
    rc.eFlag = RetainEndpoints;
    rc.imgSizex = w;
    rc.imgSizey = h;
    rc.ySizeM1 = h - 1;
    rc.xSizeM1 = w - 1;
    const int kMax = WindowSize;
    bool fillFlag = false;

    const TIEProgressEvent noProgress;
    if (InvertImage) _Negative(bitmap, 0, 0, w, h, noProgress, nullptr);

    rc.image.Allocate(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* work = rc.image[y];
        const uint8_t* src = bitmap.ScanLine(y);
        if (format == ie8g) {
            for (int x = 0; x < w; ++x) work[x] = src[x] > 128 ? 255 : 0;
        } else {
            for (int x = 0; x < w; ++x) work[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        }
    }

    // Tables of the sizes this call uses: shared ones up to 6, larger ones built here.
    TKFTables f0Table{}, f1Table{};
    std::vector<uint8_t> ownF0[KFMaxWindow + 1], ownF1[KFMaxWindow + 1];
    for (int k = KFMinWindow; k <= kMax; ++k) {
        const TKFTablePair cached = IECachedKFillTables(k, RetainConnectivity, RetainEndpoints);
        if (cached.f0) {
            f0Table[static_cast<size_t>(k)] = cached.f0->data();
            f1Table[static_cast<size_t>(k)] = cached.f1->data();
        } else {
            IEBuildKFillTables(k, RetainConnectivity, RetainEndpoints, ownF0[k], ownF1[k]);
            f0Table[static_cast<size_t>(k)] = ownF0[k].data();
            f1Table[static_cast<size_t>(k)] = ownF1[k].data();
        }
    }

    for (int y = 0; y < h; ++y) {
        rc.image[y][0] = static_cast<uint8_t>(rc._OFF);
        rc.image[y][w - 1] = static_cast<uint8_t>(rc._OFF);
    }
    for (int x = 0; x < w; ++x) {
        rc.image[0][x] = static_cast<uint8_t>(rc._OFF);
        rc.image[h - 1][x] = static_cast<uint8_t>(rc._OFF);
    }

    int nChange = kf_fill0(f0Table, f1Table, fillFlag, kMax, rc);
    int nChangeMax = nChange;
    constexpr int pctDirty = 0;
    int nChangeThresh = pctDirty * nChangeMax / 100;
    int nChangeB4 = nChangeThresh + 1;
    fillFlag = true;
    rc.FILL1 = static_cast<uint8_t>(rc.FILL1 - 1);

    // At most 125 passes: FILL0 stays below 126 and FILL1 above 128, so they never meet.
    const int maxPasses = std::min(MaxIterations, 125);
    int nIter = 1;
    while (nIter < maxPasses && (nChange > nChangeThresh || nChangeB4 > nChangeThresh)) {
        nChangeB4 = nChange;
        nChange = kf_fill(f0Table, f1Table, fillFlag, kMax, rc);
        // Alternate the kind of filling while the pass before changed something.
        if (fillFlag) {
            rc.FILL0 = static_cast<uint8_t>(rc.FILL0 + 1);
            if (nChangeB4 != 0) fillFlag = false;
        } else {
            rc.FILL1 = static_cast<uint8_t>(rc.FILL1 - 1);
            if (nChangeB4 != 0) fillFlag = true;
        }
        nChangeMax = std::max(nChangeMax, nChange);
        nChangeThresh = pctDirty * nChangeMax / 100;
        ++nIter;
    }

    for (int y = 1; y <= h - 2; ++y) {
        uint8_t* work = rc.image[y];
        for (int x = 1; x <= w - 2; ++x) {
            if (work[x] <= rc.FILL0) work[x] = static_cast<uint8_t>(rc._OFF);
            else if (work[x] >= rc.FILL1) work[x] = static_cast<uint8_t>(rc._ON);
        }
    }
    for (int y = 1; y <= h - 2; ++y) {
        const uint8_t* work = rc.image[y];
        uint8_t* dst = bitmap.ScanLine(y);
        if (format == ie8g) {
            std::copy(work + 1, work + w - 1, dst + 1);
        } else {
            for (int x = 1; x <= w - 2; ++x) bitmap.SetPixels_ie1g(x, y, work[x] != 0);
        }
    }

    if (InvertImage) _Negative(bitmap, 0, 0, w, h, noProgress, nullptr);
}

// ---------------------------------------------------------------- Operations

void TPictorProc::RemoveIsolatedPixels(int NoiseColor, int PixelsCount, bool CheckDiagonals) {
    if (PixelsCount <= 0) return; // no frame, no undo step
    IERunProcessing(*this, opRemoveIsolatedPixels, [&](TIEBitmap& bmp, TIERect r) {
        IERemoveIsolatedPixels1Bit(bmp, r.x1, r.y1, r.x2, r.y2, NoiseColor != 0, PixelsCount, CheckDiagonals,
                                   OnProgress, this);
    });
}

void TPictorProc::RemoveNoise(int Iterations, bool InvertImage) {
    CheckHaveValidBitmap();
    if (Iterations <= 0) return;
    const TIEOperationInfo& info = IEOpInfo(opRemoveNoise);
    if (AutoUndo) SaveUndo(iemsg(info.msgNumber), ieuImage, true, info.opID);
    if (!MakeConsistentBitmap(info.allowedFormats, true)) return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, polyCount = 0;
    std::vector<TPoint> poly;
    TIEMask* mask = nullptr;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    TIEBitmap& image = *IEBitmap();
    if (!mask || mask->IsEmpty()) {
        _kf_kfill(image, true, true, Iterations, 3, InvertImage);
    } else {
        // The selection's box, processed alone and written back only where selected.
        TIEBitmap copy(image, mask->fX1, mask->fY1, mask->fX2 - mask->fX1 + 1, mask->fY2 - mask->fY1 + 1);
        _kf_kfill(copy, true, true, Iterations, 3, InvertImage);
        mask->CopyIEBitmap(image, copy, false, true, false);
    }
    Update();
    DoFinishWork();
}

} // namespace pictor
