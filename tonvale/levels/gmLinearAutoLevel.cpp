/*
 * Counts the red, green and blue levels of pixels and turns the counts into linear stretch tables.
 * TgmChannelCounter spreads pixels over four sets of 32-bit counters and adds them into 64-bit
 * totals at least every 2^31 pixels and before Counts returns. LinearLevelRangesFromCounts finds
 * each channel's clipped low and high, each correction's ChannelTables turns those into tables,
 * and Execute counts a bitmap, asks for the tables and applies them in place.
 */
#include "gmLinearAutoLevel.h"

#include <algorithm>
#include <cmath>

#include "processing/IEMath.h"
#include "tonvale/levels/gmToneLut.h"

namespace tonvale {

using gr32::TColor32;

// NaN is tested first because every comparison with NaN is false and would let it through. For
// example, 12.5 gives 9.99 and -1 gives 0.
float TgmLinearClipPercents::Limited(float v) {
    if (std::isnan(v)) return 0.0f;
    if (v < 0.0f) return 0.0f;
    if (v > 9.99f) return 9.99f;
    return v;
}

namespace {

// N x percent x 0.01, left to right in double, rounded half to even. The percentage is at most
// 9.99, so the product stays below N and fits.
uint64_t ClipCount(uint64_t n, float percent) {
    return static_cast<uint64_t>(std::nearbyint(static_cast<double>(n) * static_cast<double>(percent) * 0.01));
}

} // namespace

namespace {
// Pixels counted into the sets between two flushes: each counter stays below 2^32.
constexpr uint64_t FlushPixels = uint64_t(1) << 31;
} // namespace

template <typename Pixel>
void TgmChannelCounter::Add(int64_t count, Pixel&& pixel) {
    uint32_t(*sets)[3][256] = fSets;
    const auto tally = [sets](int set, uint32_t c) {
        ++sets[set][0][(c >> 16) & 0xFF];
        ++sets[set][1][(c >> 8) & 0xFF];
        ++sets[set][2][c & 0xFF];
    };
    int64_t k = 0;
    while (k < count) {
        if (fPending >= FlushPixels) Flush();
        // A chunk ends where the run ends or where the pending count reaches FlushPixels,
        // whichever comes first. For example, with 2^31 - 10 pending and 100 to add, 10 are
        // counted now and 90 after a flush.
        const int64_t end = k + static_cast<int64_t>(std::min<uint64_t>(uint64_t(count - k), FlushPixels - fPending));
        fPending += uint64_t(end - k);
        fTotal += uint64_t(end - k);
        // Four pixels read before any counter is written: the reads need not wait on the writes.
        for (; k + 4 <= end; k += 4) {
            const uint32_t c0 = pixel(k), c1 = pixel(k + 1), c2 = pixel(k + 2), c3 = pixel(k + 3);
            tally(0, c0);
            tally(1, c1);
            tally(2, c2);
            tally(3, c3);
        }
        // The leftover pixels of the chunk, fewer than four, all go into set 0.
        for (; k < end; ++k) tally(0, pixel(k));
    }
}

void TgmChannelCounter::AddPixels(const TColor32* APixels, int64_t ACount) {
    Add(ACount, [APixels](int64_t k) { return APixels[k]; });
}

void TgmChannelCounter::AddBGR(const uint8_t* ARow, int64_t ACount) {
    Add(ACount, [ARow](int64_t k) {
        const uint8_t* p = ARow + 3 * k;
        // The bytes b, g, r become 0x..RRGGBB, so the first byte in memory is blue in the low
        // byte.
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    });
}

void TgmChannelCounter::Flush() {
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < 256; ++i) {
            // The four sets are summed into the 64-bit totals and zeroed, so they can take another
            // 2^31 pixels.
            fCounts[c][i] += uint64_t{fSets[0][c][i]} + fSets[1][c][i] + fSets[2][c][i] + fSets[3][c][i];
            fSets[0][c][i] = fSets[1][c][i] = fSets[2][c][i] = fSets[3][c][i] = 0;
        }
    fPending = 0;
}

const TgmChannelCounts& TgmChannelCounter::Counts() {
    // Pending pixels are flushed so that the counts cover every pixel added; when none are pending
    // the totals are returned as they are.
    if (fPending) Flush();
    return fCounts;
}

bool LinearLevelRangesFromCounts(const TgmChannelCounts& ACounts, uint64_t ANPixels, float AShadowsClipPercent,
                                 float AHighlightsClipPercent, TgmLinearLevelRanges& ARanges) {
    // S and H are pixel counts. For example, N = 1000000 at 0.1 per cent gives 1000.
    const uint64_t s = ClipCount(ANPixels, AShadowsClipPercent);
    const uint64_t h = ClipCount(ANPixels, AHighlightsClipPercent);
    bool stretch = false;
    for (int c = 0; c < 3; ++c) {
        const auto& counts = ACounts[static_cast<size_t>(c)];
        int low = 0, high = 0;
        uint64_t sum = 0;
        // With S = 0 the first level already reaches the running count, so low is 0; if the whole
        // channel totals less than S, low also stays 0.
        for (int i = 0; i <= 255; ++i) {
            sum += counts[static_cast<size_t>(i)];
            if (sum >= s) { low = i; break; }
        }
        sum = 0;
        // With H = 0, level 255 reaches the count at once, so high is 255.
        for (int i = 255; i >= 0; --i) {
            sum += counts[static_cast<size_t>(i)];
            if (sum >= h) { high = i; break; }
        }
        ARanges.Low[static_cast<size_t>(c)] = low;
        ARanges.High[static_cast<size_t>(c)] = high;
        // One channel with a real range is enough. A flat grey image gives low equal to high in
        // all three channels, so no tables are made.
        stretch = stretch || low != high;
    }
    return stretch;
}

uint8_t LinearStretchEntry(int i, int low, int high, bool highIncluded) {
    // When high is not above low, every i is caught by one of these two tests, so the division
    // below never divides by zero.
    if (i <= low) return 0;
    if (highIncluded ? i >= high : i > high) return 255;
    // For example, low 10, high 200 and i 105 give 95 / 190 x 255 = 127.5, which rounds half to
    // even to 128.
    const int v = pictor::IERound(static_cast<double>(i - low) / static_cast<double>(high - low) * 255.0);
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

void ApplyChannelTables(gr32::TBitmap32& ABitmap, const TgmChannelTables& ATables) {
    const int64_t n = int64_t{ABitmap.Width()} * ABitmap.Height();
    if (n <= 0) return;
    // The same bits are passed as both source and destination, so the bitmap is changed in place;
    // the pixel count is held in 64 bits so width x height cannot overflow int.
    MapColorChannels(ABitmap.Bits(), ABitmap.Bits(), n, ATables[0].data(), ATables[1].data(), ATables[2].data());
    ABitmap.Changed();
}

void TgmLinearClipPercents::Execute(gr32::TBitmap32* ABitmap) const {
    // An absent bitmap, or one with an empty side, is left unchanged.
    if (!ABitmap || ABitmap->Width() <= 0 || ABitmap->Height() <= 0) return;
    TgmChannelCounter counter;
    counter.AddPixels(ABitmap->Bits(), int64_t{ABitmap->Width()} * ABitmap->Height());
    TgmChannelTables tables;
    if (ChannelTables(counter.Counts(), counter.PixelCount(), tables)) ApplyChannelTables(*ABitmap, tables);
}

bool TgmLinearAutoLevel::ChannelTables(const TgmChannelCounts& ACounts, uint64_t ANPixels,
                                       TgmChannelTables& ATables) const {
    TgmLinearLevelRanges ranges;
    if (ANPixels == 0 ||
        !LinearLevelRangesFromCounts(ACounts, ANPixels, FShadowsClipPercent, FHighlightsClipPercent, ranges))
        return false;
    for (size_t c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            ATables[c][static_cast<size_t>(i)] = LinearStretchEntry(i, ranges.Low[c], ranges.High[c], true);
    return true;
}

} // namespace tonvale
