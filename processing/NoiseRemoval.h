// Noise removal on bi-level images: small connected groups of one value (isolated pixels), and
// the kFill salt-and-pepper filter, which fills small square cores whose ring is (almost)
// uniformly of the other value. kFill also cleans the chroma-key alpha mask (ie8g).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEWorkBitmap.h"

namespace pictor {

// ie1g only: every group of at most IsolationMax pixels of the value NoiseColor (set = true),
// joined through 4 neighbours (8 with CheckDiagonals), whose pixels are found from the
// rectangle (half-open, clipped) and explored over the whole bitmap, takes the other value.
// IsolationMax <= 0 does nothing. Progress by the rows formula.
void IERemoveIsolatedPixels1Bit(TIEBitmap& bitmap, int fSelx1, int fSely1, int fSelx2, int fSely2, bool NoiseColor,
                                int IsolationMax, bool CheckDiagonals, const TIEProgressEvent& fOnProgress,
                                TObject* Sender);

// ---- kFill ----

// The state of one kFill call, handed to each of its routines.
struct kf_rec {
    int32_t _OFF = 0;
    int32_t _ON = 255;
    uint8_t FILL0 = 1;   // mark of pixels filled to OFF; grows by one per pass
    uint8_t FILL1 = 254; // mark of pixels filled to ON; shrinks by one per pass
    int32_t fDiff = 0;
    bool cFlag = false; // retain connectivity
    bool eFlag = false; // retain end points
    int32_t imgSizex = 0, imgSizey = 0;
    int32_t ySizeM1 = 0, xSizeM1 = 0;
    // Run lists of the rows, one after the other: row y's list starts at xRunStart[y]; its
    // element 0 is the index of its last used element, followed by (start, end) pairs.
    std::vector<int32_t> xRunData;
    std::vector<size_t> xRunStart;
    TIEWorkBitmap image; // the work image, 8 bits a pixel
};

// The smallest and largest window sizes with decision tables.
constexpr int KFMinWindow = 3;
constexpr int KFMaxWindow = 8;
// Decision tables by window size (entries below 3 unused): 1 = fill, 0 = keep.
using TKFTables = std::array<const uint8_t*, KFMaxWindow + 1>;

// Address of a work-image pixel; a column at or past the width reads the last column.
uint8_t* kf_GetPByte(TIEWorkBitmap& image, int row, int col, kf_rec& rc);
// The window size to test at (x, y); 0 when the pixel cannot be filled.
int kf_ksize(int x, int y, int kMax, bool fillFlag, kf_rec& rc);
// The ring pattern of the k-window at (x, y): bit i set when ring pixel i counts as ON.
void kf_getring(int x, int y, int k, bool fillFlag, uint32_t& ring, kf_rec& rc);
// The fill decision (1 or 0) for one ring pattern of a k-window; fill01 is FILL0 or FILL1.
int kf_filltest(uint32_t pack, int k, uint8_t fill01, const kf_rec& rc);
// Fills the core of the k-window at (x, y) with the current mark.
void kf_fillsqr(int x, int y, int k, bool fillFlag, kf_rec& rc);
// The first pass; builds the run lists. Returns the number of filled windows.
int kf_fill0(const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax, kf_rec& rc);
// A later pass over the columns near the runs. Returns the number of filled windows.
int kf_fill(const TKFTables& f0Table, const TKFTables& f1Table, bool fillFlag, int kMax, kf_rec& rc);

// The OFF (f0) and ON (f1) decision tables of window size k (3..8), 2^(4(k - 1)) entries each,
// built afresh from the initial marks and the two flags.
void IEBuildKFillTables(int k, bool RetainConnectivity, bool RetainEndpoints, std::vector<uint8_t>& f0,
                        std::vector<uint8_t>& f1);
// The same tables for k 3..6, built once per process and never changed afterwards (safe to
// share between threads). Other sizes (16 and 256 MiB a table) are not kept: null.
struct TKFTablePair {
    const std::vector<uint8_t>* f0 = nullptr;
    const std::vector<uint8_t>* f1 = nullptr;
};
TKFTablePair IECachedKFillTables(int k, bool RetainConnectivity, bool RetainEndpoints);

// kFill on a whole ie1g or ie8g bitmap, in place (ie8g: above 128 is ON); the outermost rows
// and columns are never written. Other formats, bitmaps under 3 x 3 and a WindowSize above 8
// leave the bitmap unchanged; below 3 no window is filled. Passes are limited to 125, so the
// two marks never meet.
void _kf_kfill(TIEBitmap& bitmap, bool RetainConnectivity, bool RetainEndpoints, int MaxIterations, int WindowSize,
               bool InvertImage);

} // namespace pictor
