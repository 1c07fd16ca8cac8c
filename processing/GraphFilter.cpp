/*
 * Applies user 3 x 3 convolutions to rectangles of ie24RGB and ie8g bitmaps, stores them as
 * 43-byte files and text, and keeps a process-wide list of named filters. Each worker clips its
 * rectangle. FilterRect then picks 32- or 64-bit sums from the largest possible |sum| and builds
 * the quotient. ConvolveRect walks the rows with three rotating padded row copies, so it can write
 * in place and still read only unfiltered pixels. The preset list is a function-local static, and
 * IEGetFilter returns pointers into its deque.
 */
#include "processing/GraphFilter.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

// ---------------------------------------------------------------- Convolution core

// |sum| div Divisor clamped to 0..255, through a table when the sums are small enough.
class TFilterQuotient {
public:
    // A divisor of 0 becomes 1. The table is built only when maxAbsSum is at most 65536. For the
    // Blur preset, maxAbsSum is 9 x 255 = 2295, giving 2296 entries, and entry 1800 holds 1800 / 9
    // = 200.
    TFilterQuotient(int64_t divisor, int64_t maxAbsSum) : fDiv(divisor == 0 ? 1 : divisor) {
        if (maxAbsSum <= kTableLimit) {
            fTable.resize(static_cast<size_t>(maxAbsSum) + 1);
            for (int64_t s = 0; s <= maxAbsSum; ++s) fTable[static_cast<size_t>(s)] = Compute(s);
        }
    }
    bool HasTable() const { return !fTable.empty(); }
    const uint8_t* Table() const { return fTable.data(); }
    uint8_t Compute(int64_t absSum) const {
        // absSum is never negative, so the division truncates down. With divisor 16, a sum of 4079
        // gives 254.
        const int64_t q = absSum / fDiv; // a negative divisor gives q <= 0
        return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    }

private:
    static constexpr int64_t kTableLimit = 1 << 16;
    int64_t fDiv;
    std::vector<uint8_t> fTable;
};

// One source row padded for the window: entry i is the pixel of column clamp(x1 - 1 + i, 0, W - 1),
// i = 0..n + 1, so the inner loop never clamps.
void PadRow(const TIEBitmap& bmp, int row, int x1, int n, int bpp, uint8_t* dst) {
    const uint8_t* src = bmp.ScanLine(row);
    const int W = bmp.Width();
    // Example: W = 5, x1 = 0, n = 5. Entry 0 (column -1) copies column 0, entries 1..5 copy
    // columns 0..4 in one memcpy, and entry 6 (column 5) copies column 4.
    const int first = x1 - 1; // column of entry 0, before clamping
    int i = 0;
    for (; first + i < 0 && i < n + 2; ++i) std::memcpy(dst + i * bpp, src, static_cast<size_t>(bpp));
    const int inStart = i;
    int inEnd = i;
    while (inEnd < n + 2 && first + inEnd <= W - 1) ++inEnd;
    // An empty middle part happens only when the whole padded span lies left or right of the
    // bitmap.
    if (inEnd > inStart)
        std::memcpy(dst + inStart * bpp, src + static_cast<ptrdiff_t>(first + inStart) * bpp,
                    static_cast<size_t>(inEnd - inStart) * static_cast<size_t>(bpp));
    for (i = inEnd; i < n + 2; ++i)
        std::memcpy(dst + i * bpp, src + static_cast<ptrdiff_t>(W - 1) * bpp, static_cast<size_t>(bpp));
}

// Filters rows y1..y2 - 1, columns x1..x2 - 1 (clipped, non-empty) of a bitmap of bpp bytes a pixel,
// each byte on its own, with Acc wide enough for every sum. Source rows are padded copies taken
// before their row is overwritten, so the output equals filtering into a separate target.
template <typename Acc, int Bpp, typename RowDone>
void ConvolveRect(TIEBitmap& bmp, const TGraphFilter& filter, const TFilterQuotient& quot, int x1, int y1,
                  int x2, int y2, RowDone rowDone) {
    // Products weight x level: the loop only adds table entries.
    std::vector<Acc> tables(9 * 256);
    // Entry k*256 + i is weight k times level i. For Emboss, weight -1 at level 200 stores -200,
    // so the inner loop needs no multiplications.
    for (int k = 0; k < 9; ++k)
        for (int i = 0; i < 256; ++i)
            tables[static_cast<size_t>(k * 256 + i)] = static_cast<Acc>(filter.Values[k / 3][k % 3]) * i;
    const Acc* t[9];
    for (int k = 0; k < 9; ++k) t[k] = tables.data() + k * 256;

    // Each padded row has n + 2 pixels: one extra column on each side of the rectangle.
    const int H = bmp.Height(), n = x2 - x1;
    const size_t rowBytes = static_cast<size_t>(n + 2) * Bpp;
    std::vector<uint8_t> store(rowBytes * 3);
    uint8_t* above = store.data();
    uint8_t* here = above + rowBytes;
    uint8_t* below = here + rowBytes;
    // Rows above the top and below the bottom repeat the edge rows, matching PadRow's column rule.
    auto clampRow = [H](int r) { return r < 0 ? 0 : (r > H - 1 ? H - 1 : r); };
    PadRow(bmp, clampRow(y1 - 1), x1, n, Bpp, above);
    PadRow(bmp, y1, x1, n, Bpp, here);
    PadRow(bmp, clampRow(y1 + 1), x1, n, Bpp, below);
    const uint8_t* qt = quot.HasTable() ? quot.Table() : nullptr;

    for (int y = y1; y < y2; ++y) {
        uint8_t* out = bmp.ScanLine(y) + static_cast<ptrdiff_t>(x1) * Bpp;
        const uint8_t* a = above;
        const uint8_t* h = here;
        const uint8_t* b = below;
        // j steps through bytes, so each channel is summed on its own. Because entry 0 is column
        // x1 - 1, byte j + Bpp is the same channel at the centre column.
        for (int j = 0; j < n * Bpp; ++j) {
            // Kernel order: row above left to right, then this row, then the row below.
            const Acc s = t[0][a[j]] + t[1][a[j + Bpp]] + t[2][a[j + 2 * Bpp]] +
                          t[3][h[j]] + t[4][h[j + Bpp]] + t[5][h[j + 2 * Bpp]] +
                          t[6][b[j]] + t[7][b[j + Bpp]] + t[8][b[j + 2 * Bpp]];
            // |s| never exceeds maxAbs, so a table index stays in range. Edges on a lone level-100
            // pixel among zeros gives -800, so |s| = 800, which clamps to 255.
            const Acc as = s < 0 ? -s : s;
            out[j] = qt ? qt[as] : quot.Compute(as);
        }
        rowDone(y);
        // After the last row no further source row is needed.
        if (y + 1 < y2) {
            // The row below y + 1 has not been written yet.
            uint8_t* spare = above;
            // Rotating the pointers reuses the three buffers: the old row above becomes the slot
            // for row y + 2.
            above = here;
            here = below;
            below = spare;
            PadRow(bmp, clampRow(y + 2), x1, n, Bpp, below);
        }
    }
}

// The sum of |weights| fits int64 even for nine INT32_MIN weights, so the 32-bit check cannot
// overflow. One weight of 10,000,000 gives 2,550,000,000, which exceeds INT32_MAX and selects
// 64-bit sums.
template <int Bpp, typename RowDone>
void FilterRect(TIEBitmap& bmp, const TGraphFilter& filter, int x1, int y1, int x2, int y2, RowDone rowDone) {
    // 64-bit tables and sums unless every possible sum provably fits 32 bits (same results).
    int64_t weightSum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) weightSum += std::llabs(static_cast<int64_t>(filter.Values[r][c]));
    const int64_t maxAbs = weightSum * 255;
    const TFilterQuotient quot(filter.Divisor, maxAbs);
    if (maxAbs <= INT32_MAX)
        ConvolveRect<int32_t, Bpp>(bmp, filter, quot, x1, y1, x2, y2, rowDone);
    else
        ConvolveRect<int64_t, Bpp>(bmp, filter, quot, x1, y1, x2, y2, rowDone);
}

// ---------------------------------------------------------------- Preset list

struct TFilterPresets {
    std::deque<TGraphFilter> filters; // a deque never moves its elements when one is added
    std::vector<std::string> names;
    // Every list starts as the nine built-ins, and names stay index-aligned with filters.
    TFilterPresets() { Fill(); }
    void Fill() {
        filters.clear();
        names.clear();
        for (int i = 0; i < IEFilterPresetCount; ++i) {
            filters.push_back(IEBuiltinFilterPresets[i]);
            names.push_back(FiltPresNames(i));
        }
    }
    // Raises EListError naming the index, for negatives and for index >= size.
    void Check(int i) const {
        if (i < 0 || i >= static_cast<int>(filters.size()))
            throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    }
};

// Constructed on the first call to any preset function, which fills the built-ins.
TFilterPresets& Presets() {
    static TFilterPresets presets;
    return presets;
}

// ---------------------------------------------------------------- File form

constexpr int kFilterFileSize = 43;

// Little-endian whatever the host order: 0x01020304 is stored as 04 03 02 01.
void PutInt32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    // Bytes FF FF FF FF read back as -1.
    return static_cast<int32_t>(u);
}

} // namespace

// ---------------------------------------------------------------- Workers

void _ApplyFilter(TIEBitmap& bitmap, const TGraphFilter& filter, int fSelx1, int fSely1, int fSelx2, int fSely2,
                  TProgressRec& Progress) {
    // IEClipRect returns false for an empty result, leaving the bitmap untouched.
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    // Example: rows 10..19 give per1 = 100 / 9.5 ≈ 10.53. The first row reports 10 and the last
    // reports trunc(105.26) = 105.
    const double per1 = 100.0 / (static_cast<double>(fSely2 - 1 - fSely1) + 0.5);
    // Starts at -1, so the first row is always reported.
    int last = -1;
    FilterRect<3>(bitmap, filter, fSelx1, fSely1, fSelx2, fSely2, [&](int y) {
        if (!Progress.fOnProgress.Assigned()) return;
        const int per = IETrunc(per1 * static_cast<double>(y - fSely1 + 1));
        if (per != last) {
            last = per;
            Progress.fOnProgress(Progress.Sender, per);
        }
    });
}

void _ApplyFilter8g(TIEBitmap& bitmap, const TGraphFilter& filter, int fSelx1, int fSely1, int fSelx2,
                    int fSely2) {
    if (bitmap.PixelFormat() != ie8g || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    // The 8-bit worker reports nothing per row.
    FilterRect<1>(bitmap, filter, fSelx1, fSely1, fSelx2, fSely2, [](int) {});
}

// IERunProcessing supplies the bitmap and the rectangle. A fresh progress record is built for each
// call.
void TPictorProc::ApplyFilter(const TGraphFilter& filter) {
    IERunProcessing(*this, opApplyFilter, [&](TIEBitmap& bmp, TIERect r) {
        TProgressRec progress;
        progress.fOnProgress = OnProgress;
        progress.Sender = this;
        _ApplyFilter(bmp, filter, r.x1, r.y1, r.x2, r.y2, progress);
    });
}

void TPictorProc::ApplyFilterPreset(int filter) {
    // Looked up first: a bad index raises before any undo step.
    const TGraphFilter preset = *IEGetFilter(filter);
    ApplyFilter(preset);
}

// ---------------------------------------------------------------- Files and text

bool LoadFilterFromFile(const std::string& FileName, TGraphFilter& filter) {
    rtl::TFileStream stream(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    uint8_t buf[kFilterFileSize];
    int64_t got = 0;
    // Read may return fewer bytes than asked, so it is repeated until 43 bytes arrive or it
    // returns 0 or less.
    while (got < kFilterFileSize) {
        const int64_t n = stream.Read(buf + got, kFilterFileSize - got);
        if (n <= 0) break;
        got += n;
    }
    // Layout: bytes 0..2 are the header, 3..38 are the nine weights in row order, and 39..42 are
    // the divisor (3 + 4 x 9 = 39).
    if (got < kFilterFileSize || buf[0] != 1 || buf[1] != 3 || buf[2] != 3) return false;
    // Filled locally so filter changes only on success.
    TGraphFilter read{};
    for (int k = 0; k < 9; ++k) read.Values[k / 3][k % 3] = GetInt32(buf + 3 + 4 * k);
    read.Divisor = GetInt32(buf + 39);
    filter = read;
    return true;
}

void SaveFilterToFile(const std::string& FileName, const TGraphFilter& filt) {
    // Bytes after the header start as zero before being filled.
    uint8_t buf[kFilterFileSize] = {1, 3, 3};
    for (int k = 0; k < 9; ++k) PutInt32(buf + 3 + 4 * k, filt.Values[k / 3][k % 3]);
    PutInt32(buf + 39, filt.Divisor);
    rtl::WriteFileAtomic(FileName, buf, kFilterFileSize);
}

std::string IEGraphFilterToString(const TGraphFilter& filter) {
    std::string s;
    // The Blur preset gives "1/91/91/91/91/91/91/91/91/9".
    const std::string div = std::to_string(filter.Divisor);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s += std::to_string(filter.Values[r][c]) + "/" + div;
    return s;
}

// ---------------------------------------------------------------- Presets

void IEInitFilterPresets() { Presets().Fill(); }

// Afterwards the list stays empty, so IEGetFilter raises for every index until IEInitFilterPresets
// refills it.
void IEFreeFilterPresets() {
    Presets().filters.clear();
    Presets().names.clear();
}

// Duplicates are allowed. The returned index is the new last position.
int IEAddNewFilter(const TGraphFilter& filter, const std::string& name) {
    TFilterPresets& p = Presets();
    p.filters.push_back(filter);
    p.names.push_back(name);
    return static_cast<int>(p.filters.size()) - 1;
}

PIEGraphFilter IEGetFilter(int index) {
    TFilterPresets& p = Presets();
    p.Check(index);
    return &p.filters[static_cast<size_t>(index)];
}

std::string IEGetFilterName(int index) {
    TFilterPresets& p = Presets();
    p.Check(index);
    return p.names[static_cast<size_t>(index)];
}

int IEGetFiltersCount() { return static_cast<int>(Presets().filters.size()); }

std::string FiltPresNames(int idx) {
    static const char* const names[IEFilterPresetCount] = {
        "None", "Blur", "Edges", "Emboss", "High Pass 1", "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
    // Both negative and too-large indexes yield an empty name.
    return idx >= 0 && idx < IEFilterPresetCount ? names[idx] : "";
}

} // namespace pictor
