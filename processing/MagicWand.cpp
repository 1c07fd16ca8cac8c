// The magic wand: a scan-line span fill over bit rows, the mask writers and the outline tracer.
#include "processing/MagicWand.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "processing/IEWorkerRect.h"
#include "processing/ImageStatistics.h"

namespace pictor {

void addPt(const TPoint& a, const TPoint& b, TPoint& c) {
    c.x = a.x + b.x;
    c.y = a.y + b.y;
}

void subPt(const TPoint& a, const TPoint& b, TPoint& c) {
    c.x = a.x - b.x;
    c.y = a.y - b.y;
}

namespace {

// ---------------------------------------------------------------- Bit rows

// Rows of bits, least significant bit first within a 64-bit word; bits past the width stay 0.
inline size_t WordsFor(int width) { return (static_cast<size_t>(width) + 63) / 64; }
inline bool BitAt(const uint64_t* row, int x) { return (row[x >> 6] >> (x & 63)) & 1u; }

// The lowest bit at or after x (up to limit, inclusive) set in a & ~b (b may be null);
// limit + 1 when none.
int FirstSetAndNot(const uint64_t* a, const uint64_t* b, int x, int limit) {
    if (x > limit) return limit + 1;
    const int lastWord = limit >> 6;
    for (int w = x >> 6; w <= lastWord; ++w) {
        uint64_t bits = a[w] & (b ? ~b[w] : ~uint64_t(0));
        if (w == (x >> 6)) bits &= ~uint64_t(0) << (x & 63);
        if (bits) {
            const int pos = w * 64 + std::countr_zero(bits);
            return pos <= limit ? pos : limit + 1;
        }
    }
    return limit + 1;
}

// Calls f(a, b) for each run a..b (inclusive) of set bits of row within from..to.
template <typename F>
void ForEachRun(const uint64_t* row, int from, int to, F&& f) {
    int x = from;
    while (x <= to) {
        const int a = FirstSetAndNot(row, nullptr, x, to);
        if (a > to) return;
        // End of the run: the first clear bit after a.
        int w = a >> 6;
        uint64_t clear = ~row[w] & (~uint64_t(0) << (a & 63));
        while (!clear && static_cast<size_t>(w + 1) * 64 <= static_cast<size_t>(to)) clear = ~row[++w];
        const int end = clear ? w * 64 + std::countr_zero(clear) : (w + 1) * 64;
        const int b = std::min(end - 1, to);
        f(a, b);
        x = b + 2; // b + 1 is clear (or past to)
    }
}

// ---------------------------------------------------------------- Matching

// The per-channel match of the seed colour, as one table per channel.
class TWandMatcher {
public:
    TWandMatcher(const TIEBitmap& bmp, const TRGB& seed, int tolerance) : fBmp(bmp) {
        for (int v = 0; v < 256; ++v) {
            fOkR[v] = std::abs(v - seed.r) <= tolerance;
            fOkG[v] = std::abs(v - seed.g) <= tolerance;
            fOkB[v] = std::abs(v - seed.b) <= tolerance;
        }
    }
    // The match bits of row y (WordsFor(width) words).
    void Row(int y, uint64_t* bits) const {
        const int w = fBmp.Width();
        std::fill(bits, bits + WordsFor(w), uint64_t(0));
        if (fBmp.PixelFormat() == ie24RGB) {
            const TRGB* row = fBmp.Row<TRGB>(y);
            for (int x = 0; x < w; ++x) {
                const TRGB& p = row[x];
                bits[x >> 6] |= static_cast<uint64_t>(fOkR[p.r] & fOkG[p.g] & fOkB[p.b]) << (x & 63);
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const TRGB p = fBmp.GetPixels(x, y);
                bits[x >> 6] |= static_cast<uint64_t>(fOkR[p.r] & fOkG[p.g] & fOkB[p.b]) << (x & 63);
            }
        }
    }

private:
    const TIEBitmap& fBmp;
    uint8_t fOkR[256], fOkG[256], fOkB[256];
};

// The seed colour; false when there is none: a single pixel outside the bitmap, or a sample
// box that misses the bitmap.
bool SeedColor(const TIEBitmap& bmp, int x, int y, int SampleSize, TRGB& seed) {
    if (SampleSize < 2) {
        if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height()) return false;
        seed = bmp.GetPixels(x, y);
        return true;
    }
    // The box in 64 bits, then limited to the int range: a box that large covers the bitmap
    // either way, and the sampling clips it.
    const int64_t h = SampleSize / 2;
    auto toInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    const int x1 = toInt(x - h), y1 = toInt(y - h), x2 = toInt(int64_t(x) + h + 1), y2 = toInt(int64_t(y) + h + 1);
    int cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
    if (!IEClipRect(bmp, cx1, cy1, cx2, cy2)) return false;
    int unusedVariance = 0;
    seed = IEAverageRGB_Sample(bmp, nullptr, x1, y1, x2, y2, unusedVariance, 2147483647, true);
    return true;
}

// ---------------------------------------------------------------- Span fill

// Heckbert's scan-line seed fill over bit rows: a pixel is fillable when inside the bitmap,
// matching and not yet visited. Match rows are made when the fill first reaches them.
class TWandFill {
public:
    TWandFill(const TIEBitmap& bmp, const TRGB& seed, int tolerance)
        : fMatcher(bmp, seed, tolerance), fW(bmp.Width()), fH(bmp.Height()), fWords(WordsFor(fW)),
          fVisited(fWords * static_cast<size_t>(fH), 0), fMatch(fWords * static_cast<size_t>(fH), 0),
          fMatchMade(static_cast<size_t>(fH), 0) {}

    // Bounding box of the filled pixels; empty while xx2 < xx1.
    int xx1 = INT_MAX, yy1 = INT_MAX, xx2 = 0, yy2 = 0;
    bool Empty() const { return xx2 < xx1 || yy2 < yy1; }
    const uint64_t* VisitedRow(int y) const { return &fVisited[static_cast<size_t>(y) * fWords]; }
    int Width() const { return fW; }
    int Height() const { return fH; }

    void Run(int x, int y) {
        struct Segment {
            int row, x1, x2, dy;
        };
        std::vector<Segment> stack;
        stack.reserve(2 * static_cast<size_t>(fW));
        auto push = [&](int row, int x1, int x2, int dy) { stack.push_back(Segment{row, x1, x2, dy}); };
        push(y, x, x, 1);
        push(y + 1, x, x, -1); // popped first: the fill starts on the seed row
        while (!stack.empty()) {
            const Segment s = stack.back();
            stack.pop_back();
            const int row = s.row + s.dy;
            if (row < 0 || row >= fH) continue;
            const int x1 = s.x1, x2 = s.x2, dy = s.dy;
            const uint64_t* match = MatchRow(row);
            uint64_t* visited = &fVisited[static_cast<size_t>(row) * fWords];
            int cx;
            int l = 0;
            bool skipFirstRightRun;
            const int left = ScanLeft(match, visited, x1);
            if (left <= x1) {
                Fill(visited, row, left, x1);
                l = left;
                if (l < x1) push(row, l, x1 - 1, -dy);
                cx = x1 + 1;
                skipFirstRightRun = false;
            } else {
                cx = x1;
                skipFirstRightRun = true;
            }
            do {
                if (!skipFirstRightRun) {
                    const int end = ScanRight(match, visited, cx);
                    if (end > cx) Fill(visited, row, cx, end - 1);
                    cx = end;
                    push(row, l, cx - 1, dy);
                    if (cx > x2 + 1) push(row, x2 + 1, cx - 1, -dy);
                }
                skipFirstRightRun = false;
                ++cx;
                if (cx <= x2) cx = FirstSetAndNot(match, visited, cx, x2);
                l = cx;
            } while (cx <= x2);
        }
    }

private:
    const uint64_t* MatchRow(int y) {
        uint64_t* bits = &fMatch[static_cast<size_t>(y) * fWords];
        if (!fMatchMade[static_cast<size_t>(y)]) {
            fMatcher.Row(y, bits);
            fMatchMade[static_cast<size_t>(y)] = 1;
        }
        return bits;
    }

    // The leftmost column l such that every pixel l..x is fillable; x + 1 when x is not.
    int ScanLeft(const uint64_t* match, const uint64_t* visited, int x) const {
        if (x < 0 || x >= fW) return x + 1;
        int w = x >> 6;
        const int b = x & 63;
        const uint64_t below = b == 63 ? ~uint64_t(0) : (uint64_t(1) << (b + 1)) - 1;
        uint64_t blocked = ~(match[w] & ~visited[w]) & below;
        if (blocked) return w * 64 + (63 - std::countl_zero(blocked)) + 1;
        for (--w; w >= 0; --w) {
            blocked = ~(match[w] & ~visited[w]);
            if (blocked) return w * 64 + (63 - std::countl_zero(blocked)) + 1;
        }
        return 0;
    }

    // The first column at or after x that is not fillable (the width at most).
    int ScanRight(const uint64_t* match, const uint64_t* visited, int x) const {
        if (x >= fW) return x;
        size_t w = static_cast<size_t>(x) >> 6;
        uint64_t blocked = ~(match[w] & ~visited[w]) & (~uint64_t(0) << (x & 63));
        while (!blocked && ++w < fWords) blocked = ~(match[w] & ~visited[w]);
        if (!blocked) return fW;
        return std::min(static_cast<int>(w * 64) + std::countr_zero(blocked), fW);
    }

    void Fill(uint64_t* visited, int row, int a, int b) {
        for (int w = a >> 6; w <= (b >> 6); ++w) {
            uint64_t bits = ~uint64_t(0);
            if (w == (a >> 6)) bits &= ~uint64_t(0) << (a & 63);
            if (w == (b >> 6) && (b & 63) != 63) bits &= (uint64_t(1) << ((b & 63) + 1)) - 1;
            visited[w] |= bits;
        }
        xx1 = std::min(xx1, a);
        xx2 = std::max(xx2, b);
        yy1 = std::min(yy1, row);
        yy2 = std::max(yy2, row);
    }

    TWandMatcher fMatcher;
    int fW, fH;
    size_t fWords;
    std::vector<uint64_t> fVisited, fMatch;
    std::vector<uint8_t> fMatchMade;
};

// Writes value into the inclusive mask span a..b of row y. A non-zero value goes through
// FillRect; clearing goes pixel by pixel, which keeps the box exact cheaply.
void WriteMaskSpan(TIEMask& mask, int a, int b, int y1, int y2, int value) {
    if (value > 0) {
        mask.FillRect(a, y1, b, y2, value);
        return;
    }
    for (int y = y1; y <= y2; ++y)
        for (int x = a; x <= b; ++x) mask.SetPixel(x, y, value);
}

// ---------------------------------------------------------------- Outline

// The region's box as a bit image, and the tracing grid derived from it on demand: grid cell
// (c, r) is region when the box pixel ((c - 2) div 4, (r - 2) div 4) is set, an outline
// candidate when not region and 4-adjacent to region. No grid is stored.
class TOutlineGrid {
public:
    TOutlineGrid(int w, int h) : fW(w), fH(h), fWords(WordsFor(w)), fBits(fWords * static_cast<size_t>(h), 0) {}
    int Width() const { return fW; }
    int Height() const { return fH; }
    size_t Words() const { return fWords; }
    uint64_t* Row(int r) { return &fBits[static_cast<size_t>(r) * fWords]; }
    const uint64_t* Row(int r) const { return &fBits[static_cast<size_t>(r) * fWords]; }

    bool Region(int c, int r) const {
        if (c < 2 || r < 2) return false;
        const int bc = (c - 2) >> 2, br = (r - 2) >> 2;
        return bc < fW && br < fH && BitAt(Row(br), bc);
    }
    bool Candidate(int c, int r) const {
        return !Region(c, r) && (Region(c - 1, r) || Region(c + 1, r) || Region(c, r - 1) || Region(c, r + 1));
    }
    // The leftmost candidate of grid row r (INT_MAX when none), from the box rows it touches:
    // cells left of a row's first region run, and cells under or over region of the box row
    // above or below where this box row is clear.
    int LeftmostCandidate(int r) const {
        int best = INT_MAX;
        const int last = fW - 1;
        if (r >= 2 && r - 2 < 4 * fH) {
            const int f = FirstSetAndNot(Row((r - 2) >> 2), nullptr, 0, last);
            if (f <= last) best = 4 * f + 1;
        }
        if (r >= 2 && (r - 2) % 4 == 0) { // top grid row of box row br: region above it?
            const int br = (r - 2) / 4;
            if (br - 1 >= 0 && br - 1 < fH) {
                const int f = FirstSetAndNot(Row(br - 1), br < fH ? Row(br) : nullptr, 0, last);
                if (f <= last) best = std::min(best, 4 * f + 2);
            }
        }
        if (r >= 1 && (r - 1) % 4 == 0) { // bottom grid row of box row br (or the row above the box)
            const int br = (r - 5) / 4; // exact: -1 for the row above the box
            if (br + 1 < fH) {
                const int f = FirstSetAndNot(Row(br + 1), br >= 0 ? Row(br) : nullptr, 0, last);
                if (f <= last) best = std::min(best, 4 * f + 2);
            }
        }
        return best;
    }

private:
    int fW, fH;
    size_t fWords;
    std::vector<uint64_t> fBits;
};

// The traced cells: an open-addressing set of (row, column) keys.
class TCellSet {
public:
    TCellSet() : fSlots(1024, kEmpty) {}
    bool Contains(int c, int r) const {
        const uint64_t key = Key(c, r);
        for (size_t i = Hash(key) & (fSlots.size() - 1);; i = (i + 1) & (fSlots.size() - 1)) {
            if (fSlots[i] == key) return true;
            if (fSlots[i] == kEmpty) return false;
        }
    }
    void Insert(int c, int r) {
        if (2 * (fCount + 1) > fSlots.size()) Grow();
        Place(Key(c, r));
        ++fCount;
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    static uint64_t Key(int c, int r) { return (static_cast<uint64_t>(static_cast<uint32_t>(r)) << 32) | static_cast<uint32_t>(c); }
    static size_t Hash(uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20); }
    void Place(uint64_t key) {
        size_t i = Hash(key) & (fSlots.size() - 1);
        while (fSlots[i] != kEmpty) i = (i + 1) & (fSlots.size() - 1);
        fSlots[i] = key;
    }
    void Grow() {
        std::vector<uint64_t> old;
        old.swap(fSlots);
        fSlots.assign(old.size() * 2, kEmpty);
        for (uint64_t k : old)
            if (k != kEmpty) Place(k);
    }
    std::vector<uint64_t> fSlots;
    size_t fCount = 0;
};

// Direction table (offsets) and the chain codes of its entries; the steps of each chain code.
constexpr int kDirDx[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int kDirDy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr int kDirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int kCodeDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kCodeDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

int ChainCodeOf(int dx, int dy) {
    for (int c = 0; c < 8; ++c)
        if (kCodeDx[c] == dx && kCodeDy[c] == dy) return c;
    return -1;
}

TIEArrayOfTPoint TraceOutline(const TOutlineGrid& grid, int xx1, int yy1) {
    // Start: the candidate nearest to (1, 1), the smallest candidate column and row (the box's
    // first row and column hold region); row by row, the first found on ties. In one row the
    // leftmost candidate is the nearest, and rows further down than the best distance cannot win.
    const int64_t gridRows = 4 * static_cast<int64_t>(grid.Height()) + 4;
    int64_t best = INT64_MAX;
    int sc = 0, sr = 0;
    for (int r = 1; r < gridRows; ++r) {
        const int64_t dr = r - 1;
        if (dr * dr >= best) break;
        const int c = grid.LeftmostCandidate(r);
        if (c == INT_MAX) continue;
        const int64_t d = static_cast<int64_t>(c - 1) * (c - 1) + dr * dr;
        if (d < best) {
            best = d;
            sc = c;
            sr = r;
        }
    }
    if (best == INT64_MAX) return {};

    TCellSet traced;
    traced.Insert(sc, sr);
    std::vector<uint8_t> codes;
    int cc = sc, cr = sr;
    int dir = 4;
    auto open = [&](int c, int r) { return grid.Candidate(c, r) && !traced.Contains(c, r); };
    for (;;) {
        if (open(cc + kDirDx[dir], cr + kDirDy[dir])) {
            cc += kDirDx[dir];
            cr += kDirDy[dir];
            traced.Insert(cc, cr);
            codes.push_back(static_cast<uint8_t>(kDirCode[dir]));
        }
        int found = -1;
        for (int d = 0; d < 8; ++d)
            if (open(cc + kDirDx[d], cr + kDirDy[d])) {
                found = d;
                break;
            }
        if (found < 0) break;
        cc += kDirDx[found];
        cr += kDirDy[found];
        traced.Insert(cc, cr);
        codes.push_back(static_cast<uint8_t>(kDirCode[found]));
        dir = found;
    }
    const int dx = sc - cc, dy = sr - cr;
    if ((dx != 0 || dy != 0) && std::abs(dx) <= 1 && std::abs(dy) <= 1)
        codes.push_back(static_cast<uint8_t>(ChainCodeOf(dx, dy)));

    TIEArrayOfTPoint points;
    int64_t px = 4 * static_cast<int64_t>(xx1) + sc - 1, py = 4 * static_cast<int64_t>(yy1) + sr - 1;
    points.push_back(TPoint{static_cast<int>(px / 4), static_cast<int>(py / 4)});
    int previous = codes.empty() ? -1 : codes.front();
    for (uint8_t code : codes) {
        if (code != previous) points.push_back(TPoint{static_cast<int>(px / 4), static_cast<int>(py / 4)});
        px += kCodeDx[code];
        py += kCodeDy[code];
        previous = code;
    }
    return points;
}

} // namespace

// ---------------------------------------------------------------- The three routines

TIEArrayOfTPoint IEMakeMagicWandPoints(const TIEBitmap& fBitmap, int x, int y, bool maxfilter, int tolerance,
                                       int SampleSize) {
    if (x < 0 || y < 0 || x >= fBitmap.Width() || y >= fBitmap.Height()) return {};
    TRGB seed;
    if (!SeedColor(fBitmap, x, y, SampleSize, seed)) return {};
    std::unique_ptr<TOutlineGrid> gridHolder;
    int xx1 = 0, yy1 = 0;
    {
        TWandFill fill(fBitmap, seed, tolerance);
        fill.Run(x, y);
        if (fill.Empty()) return {}; // no region, no outline: nothing is sized
        xx1 = fill.xx1;
        yy1 = fill.yy1;
        const int w = fill.xx2 - fill.xx1 + 1, h = fill.yy2 - fill.yy1 + 1;
        gridHolder = std::make_unique<TOutlineGrid>(w, h);
        TOutlineGrid& grid = *gridHolder;
        // The visited bits of the box, shifted to start at column 0.
        const int shift = xx1 & 63;
        const size_t firstWord = static_cast<size_t>(xx1) >> 6;
        const size_t srcWords = WordsFor(fBitmap.Width());
        const uint64_t lastMask = (w & 63) == 0 ? ~uint64_t(0) : (uint64_t(1) << (w & 63)) - 1;
        for (int r = 0; r < h; ++r) {
            const uint64_t* src = fill.VisitedRow(yy1 + r);
            uint64_t* dst = grid.Row(r);
            for (size_t i = 0; i < grid.Words(); ++i) {
                const size_t s = firstWord + i;
                uint64_t v = s < srcWords ? src[s] >> shift : 0;
                if (shift && s + 1 < srcWords) v |= src[s + 1] << (64 - shift);
                dst[i] = v;
            }
            dst[grid.Words() - 1] &= lastMask;
        }
    } // the visited and match rows are freed here
    TOutlineGrid& grid = *gridHolder;
    const int w = grid.Width(), h = grid.Height();
    if (maxfilter) {
        // Dilate by one pixel, clipped to the box: across each row, then over three rows.
        const size_t words = grid.Words();
        const uint64_t lastMask = (w & 63) == 0 ? ~uint64_t(0) : (uint64_t(1) << (w & 63)) - 1;
        std::vector<uint64_t> across(words * static_cast<size_t>(h));
        for (int r = 0; r < h; ++r) {
            const uint64_t* row = grid.Row(r);
            uint64_t* out = &across[static_cast<size_t>(r) * words];
            for (size_t i = 0; i < words; ++i) {
                uint64_t v = row[i] | (row[i] << 1) | (row[i] >> 1);
                if (i > 0) v |= row[i - 1] >> 63;
                if (i + 1 < words) v |= row[i + 1] << 63;
                out[i] = v;
            }
            out[words - 1] &= lastMask;
        }
        for (int r = 0; r < h; ++r) {
            uint64_t* row = grid.Row(r);
            const uint64_t* mid = &across[static_cast<size_t>(r) * words];
            const uint64_t* up = r > 0 ? mid - words : nullptr;
            const uint64_t* down = r + 1 < h ? mid + words : nullptr;
            for (size_t i = 0; i < words; ++i) row[i] = mid[i] | (up ? up[i] : 0) | (down ? down[i] : 0);
        }
    }
    return TraceOutline(grid, xx1, yy1);
}

void _MakeMagicWandPointsEx(const TIEBitmap& fBitmap, int x, int y, bool maxfilter, int tolerance, TIEMask& mask,
                            int selintensity, int SampleSize) {
    if (x < 0 || y < 0 || x >= fBitmap.Width() || y >= fBitmap.Height()) return;
    TRGB seed;
    if (!SeedColor(fBitmap, x, y, SampleSize, seed)) return;
    TWandFill fill(fBitmap, seed, tolerance);
    fill.Run(x, y);
    if (fill.Empty()) return;
    const int lastCol = fBitmap.Width() - 1, lastRow = fBitmap.Height() - 1;
    for (int row = fill.yy1; row <= fill.yy2; ++row)
        ForEachRun(fill.VisitedRow(row), fill.xx1, fill.xx2, [&](int a, int b) {
            if (!maxfilter) {
                WriteMaskSpan(mask, a, b, row, row, selintensity);
            } else {
                // The 3 x 3 neighbourhood of every pixel, within the bitmap.
                WriteMaskSpan(mask, std::max(0, a - 1), std::min(lastCol, b + 1), std::max(0, row - 1),
                              std::min(lastRow, row + 1), selintensity);
            }
        });
}

void _MakeMagicWandPointsEx2(const TIEBitmap& fBitmap, int x, int y, int tolerance, TIEMask& mask, int selintensity,
                             int SampleSize) {
    TRGB seed;
    if (!SeedColor(fBitmap, x, y, SampleSize, seed)) return;
    const TWandMatcher matcher(fBitmap, seed, tolerance);
    std::vector<uint64_t> bits(WordsFor(fBitmap.Width()));
    for (int row = 0; row < fBitmap.Height(); ++row) {
        matcher.Row(row, bits.data());
        ForEachRun(bits.data(), 0, fBitmap.Width() - 1,
                   [&](int a, int b) { WriteMaskSpan(mask, a, b, row, row, selintensity); });
    }
}

} // namespace pictor
