// Graph filters: user-defined 3 x 3 convolutions (nine integer weights and a divisor), their
// application to ie24RGB and ie8g bitmaps, the 43-byte filter file, the text label, and the
// process-wide list of named presets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Weight Values[r][c] multiplies the pixel at (x + c - 1, y + r - 1); the weighted sum is
// divided by Divisor (0 counts as 1). Kept as a plain 40-byte record: the filter file and
// callers holding a PIEGraphFilter rely on that layout.
struct TGraphFilter {
    int32_t Values[3][3];
    int32_t Divisor;
    bool operator==(const TGraphFilter& o) const {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (Values[r][c] != o.Values[r][c]) return false;
        return Divisor == o.Divisor;
    }
};
static_assert(sizeof(TGraphFilter) == 40);
using PIEGraphFilter = TGraphFilter*;

// The nine built-in presets, in list order; their names are FiltPresNames(0..8).
inline constexpr int IEFilterPresetCount = 9;
inline constexpr TGraphFilter IEBuiltinFilterPresets[IEFilterPresetCount] = {
    {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0},        // None
    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9},        // Blur
    {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1},       // Edges
    {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1},     // Emboss
    {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1},    // High Pass 1
    {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1}, // High Pass 2
    {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1},    // High Pass 3
    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10},       // Low Pass 1 (darkens by a tenth)
    {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},       // Low Pass 2
};

// Filters the half-open rectangle of an ie24RGB bitmap, each channel on its own:
// clamp(|sum| div Divisor, 0, 255), so a negative divisor gives 0. Neighbours are clamped to the
// bitmap (not to the rectangle) and every output is computed from unfiltered input; pixels outside
// the rectangle never change. Progress by the rows formula, reported only when it changes.
// Other formats, an empty bitmap or an empty rectangle (clipped on all four sides): unchanged.
void _ApplyFilter(TIEBitmap& bitmap, const TGraphFilter& filter, int fSelx1, int fSely1, int fSelx2, int fSely2,
                  TProgressRec& Progress);
// The same for an ie8g bitmap, without progress. The rectangle is half-open here too.
void _ApplyFilter8g(TIEBitmap& bitmap, const TGraphFilter& filter, int fSelx1, int fSely1, int fSelx2,
                    int fSely2);

// Reads a 43-byte filter file (bytes 1, 3, 3, then the record little-endian) into filter. A wrong
// header or a file shorter than 43 bytes gives false and leaves filter untouched; a file that
// cannot be opened raises the stream exception.
bool LoadFilterFromFile(const std::string& FileName, TGraphFilter& filter);
// Writes the 43 bytes as the file's whole new content (rtl::WriteFileAtomic); raises
// EFCreateError naming the file when it cannot, the old file left whole.
void SaveFilterToFile(const std::string& FileName, const TGraphFilter& filt);

// Each weight in row order followed by "/" and the divisor, the nine groups run together.
std::string IEGraphFilterToString(const TGraphFilter& filter);

// The preset list, filled with the nine built-in presets on first use. IEGetFilter hands out the
// stored record itself: adding presets never moves the others, so earlier pointers stay valid
// (until IEFreeFilterPresets or IEInitFilterPresets replaces the list). Unguarded: presets are
// added on one thread.
void IEInitFilterPresets();
void IEFreeFilterPresets();
int IEAddNewFilter(const TGraphFilter& filter, const std::string& name);
// An index outside the list raises the list-index exception.
PIEGraphFilter IEGetFilter(int index);
std::string IEGetFilterName(int index);
int IEGetFiltersCount();
// Name of built-in preset idx (0..8); any other index gives "".
std::string FiltPresNames(int idx);

} // namespace pictor
