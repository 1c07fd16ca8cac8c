/*
 * Tests the noise-removal code for bi-level and grey bitmaps: the kFill filter, isolated-pixel
 * removal and the processor operations built on them. For kFill, a byte-grid transcription
 * (RefFilltest, RefTables, RefKFill, RefKFillBitmap) is run beside the library on the same input,
 * and its pieces are compared one by one: the decision tables, then ksize, getring, GetPByte and
 * fillsqr, then the whole multi-pass filter. The filter's passes alternate between OFF filling and
 * ON filling, and it keeps two moving thresholds, FILL0 and FILL1. Values written by earlier
 * passes stay apart from the binarised 0 and 255 until a final step maps them back. Isolated-pixel
 * removal is checked against a recursive flood fill, and the processor operations are checked for
 * undo captions, progress events and how they use the selection box.
 */
#include "processing/NoiseRemoval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using namespace perpixel;

namespace {

// ---- Bi-level fixtures: '#' set, anything else clear ----

std::unique_ptr<TIEBitmap> Bits(const std::vector<std::string>& rows) {
    // The first row sets the width, so rows must not be empty and every row must be at least as
    // long as the first.
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixels_ie1g(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#');
    return b;
}

// Inverse of Bits for bi-level bitmaps, so whole results can be compared as strings: '#' set, '.'
// clear.
std::vector<std::string> Rows(const TIEBitmap& b) {
    std::vector<std::string> out;
    for (int y = 0; y < b.Height(); ++y) {
        std::string r;
        for (int x = 0; x < b.Width(); ++x) r += b.Pixels_ie1g(x, y) ? '#' : '.';
        out.push_back(r);
    }
    return out;
}

// Each pixel is set when rng.Int(0, 99) falls below percentSet, so 0 gives an empty image and 100
// a full one.
std::unique_ptr<TIEBitmap> RandomBits(int w, int h, int percentSet, uint32_t seed) {
    testimg::Rng rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixels_ie1g(x, y, rng.Int(0, 99) < percentSet);
    return b;
}

// A disc of ON pixels with salt and pepper, so windows of every size find something to fill
// (and, with few flips, wide uniform areas where nothing can be filled).
std::unique_ptr<TIEBitmap> BlobbyGrey(int w, int h, uint32_t seed, int flipPercent = 12) {
    // The disc's centre can land on or just past the edge, and its squared radius runs from 4 to a
    // quarter of the area plus 5, so discs range from specks to most of the image.
    testimg::Rng rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, ie8g);
    const int cx = rng.Int(0, w), cy = rng.Int(0, h), r2 = rng.Int(4, w * h / 4 + 5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool on = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r2;
            if (rng.Int(0, 99) < flipPercent) on = !on;
            // ON values start at 129 and OFF values end at 128, matching the > 128 threshold that
            // RefKFillBitmap binarises with.
            b->Pixels_ie8(x, y) = static_cast<uint8_t>(on ? rng.Int(129, 255) : rng.Int(0, 128));
        }
    return b;
}

// ---- Plain transcription of kFill: a byte grid, every routine as described, each core pixel
// tested at every size, the ring decision by walking the ring. ----

int RefFilltest(uint32_t pack, int k, int fill01, int FILL1, int fDiff, bool cFlag, bool eFlag) {
    // Ring bit i is cell i of the k-window's border, walked clockwise from the top-left corner, so
    // there are 4k - 4 cells and corners sit at 0, k - 1, 2(k - 1) and 3(k - 1).
    const int nRing = 4 * k - 4;
    int ring[32] = {};
    for (int i = 0; i < nRing; ++i) ring[i] = (pack >> i) & 1;
    int cNum = 0;
    // cNum counts ON runs on the ring's edge cells: the walk skips each corner by stepping from
    // the cell before it to the cell after it. For k = 3 it compares edge cells 1→3, 3→5 and 5→7
    // and counts each OFF-to-ON step.
    int i = 2;
    while (i < nRing) {
        const int lower = ring[i - 1];
        if (i % (k - 1) == 0) i = i + 1;
        const int upper = ring[i];
        if (upper != 0 && lower == 0) ++cNum;
        i = i + 1;
    }
    // The wrap step joins the last edge cell to the first one past corner 0, closing the ring.
    if (ring[1] != 0 && ring[nRing - 1] == 0) ++cNum;
    int nCornerOn = 0;
    // A corner that is ON while both of its neighbours are OFF is a component of its own.
    // nCornerOn counts ON corners in both fill modes, because only the number of set ring bits
    // depends on the fill mode.
    for (int m = k - 1; m <= 3 * (k - 1); m += k - 1) {
        if (ring[m] != 0) {
            ++nCornerOn;
            if (ring[m - 1] == 0 && ring[m + 1] == 0) ++cNum;
        }
    }
    if (ring[0] != 0) {
        ++nCornerOn;
        if (ring[1] == 0 && ring[nRing - 1] == 0) ++cNum;
    }
    int fNum = 0;
    // Under ON filling (fill01 == FILL1) fNum counts ON ring cells; otherwise it counts OFF ones.
    for (int j = 0; j < nRing; ++j) fNum += fill01 == FILL1 ? ring[j] : 1 - ring[j];
    // With cFlag set, a ring holding more than one ON component is never filled, which keeps
    // filling from joining or splitting shapes.
    if (!cFlag || cNum <= 1) {
        // With fDiff 0 the threshold is 3(k - 1) - 1. For k = 3 that is 5, so a 3-window fills
        // with 6 or more fill-coloured cells out of 8, or with exactly 5 when exactly two corners
        // are ON.
        const int fNumThresh = 3 * (k - 1) + fDiff - 1;
        if (fill01 == FILL1 || !eFlag) {
            if (fNum > fNumThresh || (fNum == fNumThresh && nCornerOn == 2)) return 1;
        } else {
            if (fNum == nRing || (fNum == fNumThresh && nCornerOn == 2)) return 1;
        }
    }
    return 0;
}

// Tables by the ring walk, made once per window size and flags. Sizes 7 and 8 take the
// library's build, whose decisions are checked against the ring walk on sampled patterns (a
// full walk of 2^24 patterns is too slow for a test).
struct RefTablePair {
    // f0 holds the OFF-filling decisions and f1 the ON-filling ones, one byte per ring pattern,
    // indexed by the ring bits.
    std::vector<uint8_t> f0, f1;
};
// Results are kept in a static memo per window size and flag pair, so each table is made once per
// test run. The memo holds sizes up to 8, and an empty f0 marks a table that has not been made
// yet.
const RefTablePair& RefTables(int k, bool cFlag, bool eFlag) {
    static RefTablePair memo[9][2][2];
    RefTablePair& t = memo[k][cFlag][eFlag];
    if (t.f0.empty() && k > 6) {
        IEBuildKFillTables(k, cFlag, eFlag, t.f0, t.f1);
    } else if (t.f0.empty()) {
        // One entry per ring pattern: 2^(4(k - 1)), that is 256 for k = 3 and 2^20 for k = 6,
        // which is why size 6 is slow to walk in full.
        const size_t n = size_t(1) << (4 * (k - 1));
        t.f0.resize(n);
        t.f1.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t p = static_cast<uint32_t>(i);
            // Both tables are walked with FILL1 = 254: fill01 1 selects OFF filling, and 254 equal
            // to FILL1 selects ON filling.
            t.f0[i] = static_cast<uint8_t>(RefFilltest(p, k, 1, 254, 0, cFlag, eFlag));
            t.f1[i] = static_cast<uint8_t>(RefFilltest(p, k, 254, 254, 0, cFlag, eFlag));
        }
    }
    return t;
}

// Work state of the transcription. img is the row-major byte grid, and FILL0 and FILL1 are the
// current OFF and ON marks; xRun keeps, per row, the runs found by the first pass, and f0/f1 are
// the decision tables indexed by window size.
struct RefKFill {
    int w = 0, h = 0;
    std::vector<int> img;
    int FILL0 = 1, FILL1 = 254;
    bool cFlag = false, eFlag = false;
    std::vector<std::vector<int>> xRun;
    std::vector<std::vector<uint8_t>> f0, f1;

    // Only the column is clamped, to w - 1, so reads past the right edge repeat the last column;
    // the row must already lie in range.
    int& P(int row, int col) {
        if (col >= w) col = w - 1;
        return img[static_cast<size_t>(row) * w + col];
    }
    // Ring start of the k-window: odd k centred, even k from x - (k - 2) / 2.
    static int Start(int c, int k) { return k % 2 ? c - (k - 1) / 2 : c - (k - 2) / 2; }

    // Returns the largest window size from 3 up to kMax whose core is free of stopping pixels, or
    // 0 when the centre itself cannot be filled. For example, with FILL0 = 5, a centre of 6 and a
    // core pixel of 4 one step down-right, the 4-window's core (columns 5..6 around x = 5) holds
    // the 4, so the result is 3.
    int ksize(int x, int y, int kMax, bool fillFlag) {
        const int v = P(y, x);
        if (!fillFlag && v <= FILL0) return 0;
        if (fillFlag && v >= FILL1) return 0;
        // With kMax 3 there is nothing to grow: a fillable centre always gets the 3-window.
        if (kMax == 3) return 3;
        for (int k = 4; k <= kMax; ++k) {
            const int c1 = Start(x, k) + 1, c2 = Start(x, k) + k - 2;
            const int r1 = Start(y, k) + 1, r2 = Start(y, k) + k - 2;
            // Growth stops before a window whose core would reach the outer frame, so the ring of
            // any window that is chosen lies inside the grid.
            if (c1 <= 0 || r1 <= 0 || c2 >= w - 1 || r2 >= h - 1) return k - 1;
            for (int r = r1; r <= r2; ++r)
                for (int c = c1; c <= c2; ++c) {
                    const int u = P(r, c);
                    // The core test is strict, while the centre test above is inclusive: a core
                    // pixel equal to FILL0 (or FILL1) does not stop growth.
                    if (!fillFlag && u < FILL0) return k - 1;
                    if (fillFlag && u > FILL1) return k - 1;
                }
        }
        return kMax;
    }
    uint32_t getring(int x, int y, int k, bool fillFlag) {
        std::pair<int, int> cells[28]; // (row, col) in ring order
        int n = 0;
        const int x0 = Start(x, k), y0 = Start(y, k), x1 = x0 + k - 1, y1 = y0 + k - 1;
        for (int c = x0; c <= x1; ++c) cells[n++] = {y0, c};
        for (int r = y0 + 1; r <= y1; ++r) cells[n++] = {r, x1};
        for (int c = x1 - 1; c >= x0; --c) cells[n++] = {y1, c};
        for (int r = y1 - 1; r >= y0 + 1; --r) cells[n++] = {r, x0};
        uint32_t ring = 0;
        for (int i = 0; i < n; ++i) {
            const int v = P(cells[i].first, cells[i].second);
            // ON filling counts a cell as ON only when it is above FILL1, and OFF filling counts
            // it as ON from FILL0 upward. This lets pixels marked by earlier passes count for the
            // side they were filled to.
            const bool on = fillFlag ? v > FILL1 : v >= FILL0;
            if (on) ring |= 1u << i;
        }
        return ring;
    }
    // The centre pixel is filled for k = 3; for larger k the whole (k - 2) square core is filled.
    void fillsqr(int x, int y, int k, bool fillFlag) {
        int c1 = x, c2 = x, r1 = y, r2 = y;
        if (k != 3) {
            c1 = Start(x, k) + 1; c2 = Start(x, k) + k - 2;
            r1 = Start(y, k) + 1; r2 = Start(y, k) + k - 2;
        }
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c) {
                int& v = P(r, c);
                // A fill writes the current mark, not 0 or 255. Only values past the mark move, so
                // pixels that already lie on the filled side keep their value.
                if (!fillFlag && v > FILL0) v = FILL0;
                if (fillFlag && v < FILL1) v = FILL1;
            }
    }
    // Returns 1 when the pixel led to a fill. The caller adds these up as the pass's change count.
    int test(int x, int y, bool fillFlag, int kMax) {
        const int k = ksize(x, y, kMax, fillFlag);
        if (k < 3) return 0;
        // The largest window is tried first, then one size smaller, and the first table that says
        // fill is used.
        const int sizes[2] = {k, k - 1};
        for (int s : sizes) {
            if (s < 3) break; // k = 3 tries only 3
            const uint32_t ring = getring(x, y, s, fillFlag);
            const auto& table = fillFlag ? f1[static_cast<size_t>(s)] : f0[static_cast<size_t>(s)];
            if (table[ring] == 1) {
                fillsqr(x, y, s, fillFlag);
                return 1;
            }
        }
        return 0;
    }
    // First pass: tests every interior pixel and, in the same scan, records each row's runs of
    // values above FILL0 for the later passes.
    int fill0(bool fillFlag, int kMax) {
        xRun.assign(static_cast<size_t>(h), {});
        int n = 0;
        for (int y = 1; y <= h - 2; ++y) {
            std::vector<int> list(static_cast<size_t>(w) + 1, 0);
            // A start of -5 keeps the first run from merging with anything, because x minus -5 is
            // at least 6.
            list[0] = -5;
            int iXRun = 1;
            bool onRun = false;
            int x;
            for (x = 1; x <= w - 2; ++x) {
                const bool off = P(y, x) <= FILL0;
                if (off && onRun) {
                    onRun = false;
                    list[static_cast<size_t>(iXRun)] = x - 1 >= w ? w - 1 : x - 1;
                    ++iXRun;
                } else if (!off && !onRun) {
                    onRun = true;
                    // A new run that starts fewer than 5 columns after the last run ended takes
                    // back that end entry, which merges the two runs.
                    if (x - list[static_cast<size_t>(iXRun - 1)] < 5) {
                        --iXRun;
                    } else {
                        list[static_cast<size_t>(iXRun)] = x < 0 ? 1 : x;
                        ++iXRun;
                    }
                }
                n += test(x, y, fillFlag, kMax);
            }
            // After the loop x is w - 1. The entry at the rounded-up even index is set to it, so
            // the row's last run always ends at the right edge, and list[0] holds the number of
            // start and end entries.
            iXRun = iXRun - 1;
            if (iXRun % 2 != 0) ++iXRun;
            list[static_cast<size_t>(iXRun)] = x;
            list[0] = iXRun;
            list.resize(static_cast<size_t>(iXRun) + 1);
            xRun[static_cast<size_t>(y)] = list;
        }
        return n;
    }
    // Later passes test only the columns within kMax - 2 of a run from the first pass; xRun is not
    // updated here.
    int fill(bool fillFlag, int kMax) {
        int n = 0;
        for (int y = 1; y <= h - 2; ++y) {
            const std::vector<int>& list = xRun[static_cast<size_t>(y)];
            int x = 1;
            for (int i = 1; i < list[0]; i += 2) {
                // from never drops below x, so a pixel already tested for an earlier, overlapping
                // run is not tested again in this pass.
                const int from = std::max(list[static_cast<size_t>(i)] - (kMax - 2), x);
                const int to = std::min(list[static_cast<size_t>(i) + 1] + kMax - 2, w - 2);
                x = from;
                while (x <= to) {
                    n += test(x, y, fillFlag, kMax);
                    ++x;
                }
            }
        }
        return n;
    }
};

// The whole filter as described, for ie1g and ie8g bitmaps with a window of 3 to 8.
void RefKFillBitmap(TIEBitmap& bmp, bool cFlag, bool eFlag, int maxIter, int kMax, bool invert) {
    // Mirrors the library's driver: optional inversion, binarising at 128, frame zeroing, the
    // first OFF pass, then alternating passes, the final mapping of marks, and a write-back of the
    // interior only.
    RefKFill r;
    r.w = bmp.Width();
    r.h = bmp.Height();
    r.cFlag = cFlag;
    r.eFlag = eFlag;
    const bool grey = bmp.PixelFormat() == ie8g;
    auto invertAll = [&] {
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                if (grey) bmp.Pixels_ie8(x, y) = static_cast<uint8_t>(255 - bmp.Pixels_ie8(x, y));
                else bmp.SetPixels_ie1g(x, y, !bmp.Pixels_ie1g(x, y));
            }
    };
    if (invert) invertAll();
    r.img.assign(static_cast<size_t>(r.w) * r.h, 255);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            r.P(y, x) = grey ? (bmp.Pixels_ie8(x, y) > 128 ? 255 : 0) : (bmp.Pixels_ie1g(x, y) ? 255 : 0);
    r.f0.resize(9);
    r.f1.resize(9);
    for (int k = 3; k <= kMax; ++k) {
        const RefTablePair& t = RefTables(k, cFlag, eFlag);
        r.f0[static_cast<size_t>(k)] = t.f0;
        r.f1[static_cast<size_t>(k)] = t.f1;
    }
    // The outer frame of the work grid is forced OFF, so rings next to the border count those
    // cells as OFF. The bitmap's own border is never written back.
    for (int y = 0; y < r.h; ++y) r.P(y, 0) = r.P(y, r.w - 1) = 0;
    for (int x = 0; x < r.w; ++x) r.P(0, x) = r.P(r.h - 1, x) = 0;
    bool fillFlag = false;
    // Pass 1 is OFF filling with FILL0 = 1; it also builds xRun.
    int nChange = r.fill0(fillFlag, kMax);
    int nChangeB4 = 1;
    fillFlag = true;
    // ON filling starts with FILL1 = 253. Each ON pass then raises FILL0 and each OFF pass lowers
    // FILL1, so every pass writes a mark different from the earlier ones.
    r.FILL1 = r.FILL1 - 1;
    int nIter = 1;
    // Runs until maxIter passes are done or two passes in a row change nothing; maxIter 1 stops
    // after the first OFF pass.
    while (nIter < maxIter && (nChange > 0 || nChangeB4 > 0)) {
        nChangeB4 = nChange;
        nChange = r.fill(fillFlag, kMax);
        if (fillFlag) {
            // The mode switches only when the pass before this one changed something; otherwise
            // the same mode runs again.
            r.FILL0 = r.FILL0 + 1;
            if (nChangeB4 != 0) fillFlag = false;
        } else {
            r.FILL1 = r.FILL1 - 1;
            if (nChangeB4 != 0) fillFlag = true;
        }
        ++nIter;
    }
    // Values at or below FILL0 become 0, values at or above FILL1 become 255, and anything between
    // the marks keeps its value.
    for (int y = 1; y <= r.h - 2; ++y)
        for (int x = 1; x <= r.w - 2; ++x) {
            int& v = r.P(y, x);
            if (v <= r.FILL0) v = 0;
            else if (v >= r.FILL1) v = 255;
        }
    for (int y = 1; y <= r.h - 2; ++y)
        for (int x = 1; x <= r.w - 2; ++x) {
            if (grey) bmp.Pixels_ie8(x, y) = static_cast<uint8_t>(r.P(y, x));
            else bmp.SetPixels_ie1g(x, y, r.P(y, x) != 0);
        }
    if (invert) invertAll();
}

// Deep copy through Assign, so the library run and the reference run each start from the same
// pixels.
std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

} // namespace

// ---------------------------------------------------------------- Decision tables

TEST(KFillTables, SharedTablesMatchTheRingWalkForEveryPatternUpToSix) {
    // Every ring pattern is compared for sizes 3 to 6. Size 6 uses only the flag pairs with cFlag
    // equal to eFlag, because a ring walk of 2^20 patterns per pair is slow; the other pairs are
    // covered by sampling in the next test.
    for (int k = 3; k <= 6; ++k)
        for (int flags = 0; flags < 4; ++flags) {
            const bool c = flags & 1, e = flags & 2;
            if (k == 6 && c != e) continue; // sampled below
            const TKFTablePair shared = IECachedKFillTables(k, c, e);
            ASSERT_NE(shared.f0, nullptr);
            EXPECT_TRUE(*shared.f0 == RefTables(k, c, e).f0) << "k " << k << " flags " << flags;
            EXPECT_TRUE(*shared.f1 == RefTables(k, c, e).f1) << "k " << k << " flags " << flags;
        }
}

TEST(KFillTables, BitFormMatchesTheRingWalkOnSampledPatternsOfSixToEight) {
    testimg::Rng rng(99);
    for (int k = 6; k <= 8; ++k)
        for (int flags = 0; flags < 4; ++flags) {
            kf_rec rc;
            rc.cFlag = flags & 1;
            rc.eFlag = flags & 2;
            for (int i = 0; i < 20000; ++i) {
                // Mostly-uniform rings, where the decisions flip, as well as random ones.
                uint32_t p = rng.Next() & ((1u << (4 * (k - 1))) - 1);
                if (i % 2) p = (i % 4 == 1) ? (1u << rng.Int(0, 4 * k - 5)) : ~(1u << rng.Int(0, 4 * k - 5)) & ((1u << (4 * (k - 1))) - 1);
                for (uint8_t fill01 : {uint8_t(1), uint8_t(254)})
                    ASSERT_EQ(kf_filltest(p, k, fill01, rc), RefFilltest(p, k, fill01, 254, 0, rc.cFlag, rc.eFlag))
                        << "k " << k << " pattern " << p;
            }
        }
}

TEST(KFillTables, DecisionsOfTheThreeByThreeWindow) {
    // Ring cells for k = 3: bits 0, 1 and 2 are the top row, 3 and 4 go down the right side, 5 and
    // 6 run back along the bottom, and 7 is the left middle, so the corners are 0, 2, 4 and 6.
    kf_rec rc; // no flags
    // Ring of 8: OFF filling fills an ON core whose ring has more than 3k - 4 = 5 OFF pixels,
    // or exactly 5 with two ON corners.
    EXPECT_EQ(kf_filltest(0x00, 3, rc.FILL0, rc), 1); // all OFF
    EXPECT_EQ(kf_filltest(0x02, 3, rc.FILL0, rc), 1); // one ON edge pixel: 7 OFF
    EXPECT_EQ(kf_filltest(0x0A, 3, rc.FILL0, rc), 1); // two ON: 6 OFF
    EXPECT_EQ(kf_filltest(0x0E, 3, rc.FILL0, rc), 0); // bits 1..3 ON, one corner: 5 OFF
    EXPECT_EQ(kf_filltest(0x15, 3, rc.FILL0, rc), 0); // corners 0, 2, 4 ON: 5 OFF but three corners
    EXPECT_EQ(kf_filltest(0x07, 3, rc.FILL0, rc), 1); // corners 0, 2 and edge 1 ON: 5 OFF, 2 corners
    // ON filling counts set bits.
    EXPECT_EQ(kf_filltest(0xFF, 3, rc.FILL1, rc), 1);
    EXPECT_EQ(kf_filltest(0xF8, 3, rc.FILL1, rc), 1); // 5 ON (bits 3..7), corners 4 and 6: 2 corners
    EXPECT_EQ(kf_filltest(0x00, 3, rc.FILL1, rc), 0);
}

TEST(KFillTables, CachedTablesEqualAFreshBuild) {
    for (int k = 3; k <= 6; ++k)
        for (int flags = 0; flags < 4; ++flags) {
            const bool c = flags & 1, e = flags & 2;
            const TKFTablePair cached = IECachedKFillTables(k, c, e);
            ASSERT_NE(cached.f0, nullptr);
            std::vector<uint8_t> f0, f1;
            IEBuildKFillTables(k, c, e, f0, f1);
            // One byte per pattern: for k = 3 that is 256 entries, and for k = 6 2^20.
            ASSERT_EQ(f0.size(), size_t(1) << (4 * (k - 1)));
            EXPECT_TRUE(*cached.f0 == f0) << "k " << k << " flags " << flags;
            EXPECT_TRUE(*cached.f1 == f1) << "k " << k << " flags " << flags;
            // The same objects every time: built once.
            EXPECT_EQ(IECachedKFillTables(k, c, e).f0, cached.f0);
        }
    EXPECT_EQ(IECachedKFillTables(7, false, false).f0, nullptr); // 16 MiB tables are not kept
    EXPECT_EQ(IECachedKFillTables(2, false, false).f0, nullptr);
}

// Four threads ask for the same table that has not been built yet. All must get the same object,
// and its contents must equal a fresh build.
TEST(KFillTables, FirstUseFromSeveralThreadsBuildsOneTable) {
    std::vector<const std::vector<uint8_t>*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = IECachedKFillTables(5, true, false).f0; });
    for (std::thread& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    std::vector<uint8_t> f0, f1;
    IEBuildKFillTables(5, true, false, f0, f1);
    EXPECT_TRUE(*seen[0] == f0);
}

// ---------------------------------------------------------------- The routines' comparisons

namespace {
// A work image of w x h filled with v, ready for direct routine calls.
kf_rec WorkImage(int w, int h, uint8_t v) {
    // Fills in the image size and its last indices the way the routines expect them; rc.image is
    // indexed [y][x].
    kf_rec rc;
    rc.imgSizex = w;
    rc.imgSizey = h;
    rc.xSizeM1 = w - 1;
    rc.ySizeM1 = h - 1;
    rc.image.Allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rc.image[y][x] = v;
    return rc;
}
} // namespace

TEST(KFillRoutines, KSizeTestsTheCentreInclusivelyAndTheCoreStrictly) {
    struct Case { bool fillFlag; int centre, core; int expected; } cases[] = {
        // OFF filling, FILL0 = 5: a centre <= 5 cannot be filled; a core pixel < 5 stops growth.
        {false, 5, 200, 0}, {false, 6, 200, 5}, {false, 6, 5, 5}, {false, 6, 4, 3},
        // ON filling, FILL1 = 250: a centre >= 250 cannot be filled; a core pixel > 250 stops growth.
        {true, 250, 0, 0}, {true, 249, 0, 5}, {true, 249, 250, 5}, {true, 249, 251, 3},
    };
    for (const Case& c : cases) {
        kf_rec rc = WorkImage(11, 11, static_cast<uint8_t>(c.fillFlag ? 0 : 200));
        rc.FILL0 = 5;
        rc.FILL1 = 250;
        rc.image[5][5] = static_cast<uint8_t>(c.centre);
        rc.image[6][6] = static_cast<uint8_t>(c.core); // in the 4-window's core, besides the centre
        // For the case with centre 6 and core 4: the 4-window at x = 5 starts at column 4, so its
        // core is columns 5..6 and holds (6, 6). 4 < 5 stops growth at 3, while a core value of 5
        // lets growth reach kMax = 5.
        EXPECT_EQ(kf_ksize(5, 5, 5, c.fillFlag, rc), c.expected)
            << "fill " << c.fillFlag << " centre " << c.centre << " core " << c.core;
    }
}

TEST(KFillRoutines, KSizeStopsWhereTheCoreLeavesTheInterior) {
    // Every pixel is 255, so only the frame stops growth. At (9, 5) the 6-window starts at column
    // 7 and its core runs through column 11 = w - 1, so the result is 5.
    kf_rec rc = WorkImage(12, 12, 255);
    // Even windows reach one further right and down: the 6-window at (2, 2) has its core at
    // columns 1..4, the 5-window at (1, ...) would need column 0.
    EXPECT_EQ(kf_ksize(2, 2, 6, false, rc), 6);
    EXPECT_EQ(kf_ksize(1, 5, 6, false, rc), 4); // the 5-window's core would start at column 0
    EXPECT_EQ(kf_ksize(1, 1, 4, false, rc), 4);
    EXPECT_EQ(kf_ksize(9, 5, 6, false, rc), 5);  // 6-window core ends at column 11 - 1 = 10: outside
    EXPECT_EQ(kf_ksize(10, 5, 6, false, rc), 3); // 4-window core ends at column 11
    EXPECT_EQ(kf_ksize(5, 5, 3, false, rc), 3);
}

TEST(KFillRoutines, RingOrderAndItsTwoComparisons) {
    kf_rec rc = WorkImage(10, 10, 0);
    rc.FILL0 = 5;
    rc.FILL1 = 250;
    // 4-window at (3, 3) spans columns and rows 2..5 (one off centre).
    rc.image[2][2] = 5;   // top-left corner: bit 0; equal to FILL0 counts ON for OFF filling
    rc.image[2][5] = 4;   // top-right corner: bit 3; below FILL0 counts OFF
    rc.image[5][5] = 251; // bottom-right corner: bit 6
    rc.image[5][2] = 250; // bottom-left corner: bit 9; equal to FILL1 counts OFF for ON filling
    rc.image[4][2] = 255; // left column, second-last row: bit 10
    uint32_t ring = 0;
    // OFF filling counts cells from 5 upward as ON: bits 0 (5), 6 (251), 9 (250) and 10 (255), but
    // not bit 3 (4). ON filling needs more than 250, which leaves bits 6 and 10.
    kf_getring(3, 3, 4, false, ring, rc);
    EXPECT_EQ(ring, (1u << 0) | (1u << 6) | (1u << 9) | (1u << 10));
    kf_getring(3, 3, 4, true, ring, rc);
    EXPECT_EQ(ring, (1u << 6) | (1u << 10));
    // Odd windows are centred: the 3-window at (3, 3) has the top-left corner (2, 2) again.
    kf_getring(3, 3, 3, false, ring, rc);
    EXPECT_EQ(ring & 1u, 1u);
}

TEST(KFillRoutines, GetPByteClampsOnlyTheColumn) {
    kf_rec rc = WorkImage(4, 3, 0);
    rc.image[1][3] = 77;
    EXPECT_EQ(*kf_GetPByte(rc.image, 1, 3, rc), 77);
    // Column 9 is past w - 1 = 3 and clamps to it, so this reads the same cell as column 3.
    EXPECT_EQ(*kf_GetPByte(rc.image, 1, 9, rc), 77);
    EXPECT_EQ(kf_GetPByte(rc.image, 2, 0, rc), rc.image[2]);
}

TEST(KFillRoutines, FillSquareWritesTheMarkOnlyPastIt) {
    kf_rec rc = WorkImage(8, 8, 0);
    rc.FILL0 = 5;
    rc.FILL1 = 250;
    const uint8_t values[4] = {4, 5, 6, 255};
    // 4-window at (3, 3): core columns and rows 3..4.
    rc.image[3][3] = values[0]; rc.image[3][4] = values[1]; rc.image[4][3] = values[2]; rc.image[4][4] = values[3];
    // OFF filling with FILL0 = 5 over the core 3..4: 4 and 5 are not above the mark and stay,
    // while 6 and 255 drop to 5.
    kf_fillsqr(3, 3, 4, false, rc);
    EXPECT_EQ(rc.image[3][3], 4);
    EXPECT_EQ(rc.image[3][4], 5);
    EXPECT_EQ(rc.image[4][3], 5);
    EXPECT_EQ(rc.image[4][4], 5);
    EXPECT_EQ(rc.image[2][2], 0); // outside the core
    rc.image[3][3] = 249; rc.image[3][4] = 250; rc.image[4][3] = 251; rc.image[4][4] = 0;
    // ON filling with FILL1 = 250: 249 and 0 rise to 250, and 250 and 251 are left alone.
    kf_fillsqr(3, 3, 4, true, rc);
    EXPECT_EQ(rc.image[3][3], 250);
    EXPECT_EQ(rc.image[3][4], 250);
    EXPECT_EQ(rc.image[4][3], 251);
    EXPECT_EQ(rc.image[4][4], 250);
    kf_fillsqr(6, 6, 3, false, rc); // k = 3: the pixel itself
    EXPECT_EQ(rc.image[6][6], 0);
}

// ---------------------------------------------------------------- The whole filter

TEST(KFill, MatchesThePlainTranscription) {
    int cases = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed)
        for (int k = 3; k <= 6; ++k)
            for (int flags = 0; flags < 4; ++flags)
                for (int maxIter : {1, 2, 3, 6, 12})
                    for (bool invert : {false, true}) {
                        const bool c = flags & 1, e = flags & 2;
                        // Window 6 with the callers' flag pairs only: its ring-walk tables are slow to make.
                        if (k == 6 && c != e) continue;
                        // Widths run from 9 to 31 and heights from 7 to 25. Seeds of each
                        // remainder mod 3 give random bits, a noisy grey disc, or a larger disc
                        // with 1% flips that has wide uniform areas.
                        const int w = 9 + static_cast<int>(seed * 5) % 23, h = 7 + static_cast<int>(seed * 3) % 19;
                        auto src = seed % 3 == 0   ? RandomBits(w, h, 15 + static_cast<int>(seed) * 12, seed)
                                   : seed % 3 == 1 ? BlobbyGrey(w, h, seed * 31 + k)
                                                   : BlobbyGrey(w + 20, h + 20, seed * 31 + k, 1);
                        auto mine = Copy(*src), ref = Copy(*src);
                        _kf_kfill(*mine, c, e, maxIter, k, invert);
                        RefKFillBitmap(*ref, c, e, maxIter, k, invert);
                        ASSERT_EQ(testimg::CompareBitmaps(*mine, *ref), "")
                            << "seed " << seed << " k " << k << " flags " << flags << " passes " << maxIter
                            << " invert " << invert;
                        ++cases;
                    }
    // Per seed: sizes 3 to 5 with all four flag pairs (12) plus size 6 with two (14), times five
    // pass limits and two inversion settings, over six seeds, for 840 cases.
    EXPECT_EQ(cases, 6 * (3 * 4 + 2) * 5 * 2);
}

// Size 7 takes the library's own table build inside RefTables, so here only the passes and
// routines are checked against the transcription.
TEST(KFill, SevenWindowMatchesThePlainTranscription) {
    auto src = BlobbyGrey(24, 20, 5);
    auto mine = Copy(*src), ref = Copy(*src);
    _kf_kfill(*mine, false, false, 6, 7, false);
    RefKFillBitmap(*ref, false, false, 6, 7, false);
    EXPECT_EQ(testimg::CompareBitmaps(*mine, *ref), "");
}

TEST(KFill, OneOffPassRemovesSetSpecksAndKeepsHoles) {
    const std::vector<std::string> in = {
        ".........",
        ".#.......",
        ".........",
        "...#####.",
        "...##.##.",
        "...#####.",
        ".........",
    };
    auto b = Bits(in);
    // With one pass only the OFF pass runs. The lone speck is fillable, and its ring is all OFF (8
    // > 5), so it is filled; the hole is OFF already and is not a candidate.
    _kf_kfill(*b, false, false, 1, 3, false);
    std::vector<std::string> expected = in;
    expected[1] = ".........";
    EXPECT_EQ(Rows(*b), expected);
    // InvertImage swaps the roles: the hole is filled and the speck stays.
    auto c = Bits(in);
    _kf_kfill(*c, false, false, 1, 3, true);
    expected = in;
    expected[4] = "...#####.";
    EXPECT_EQ(Rows(*c), expected);
}

TEST(KFill, LaterPassesFillHoles) {
    auto b = Bits({
        "..........",
        ".########.",
        ".########.",
        ".###.####.",
        ".########.",
        ".########.",
        "..........",
    });
    // Pass 2 is ON filling. The hole's ring is eight cells of 255 against FILL1 = 253, so the hole
    // gets the mark 253, which the final mapping turns into set.
    _kf_kfill(*b, false, false, 2, 3, false);
    EXPECT_EQ(Rows(*b)[3], ".########.");
}

TEST(KFill, OutermostRowsAndColumnsAreNeverWritten) {
    for (TIEPixelFormat f : {ie1g, ie8g}) {
        auto b = testimg::Noise(23, 17, f, 4);
        auto before = Copy(*b);
        // Both flags, window 5 and six passes, on bi-level and grey noise: the outermost rows and
        // columns must still equal the input.
        _kf_kfill(*b, true, true, 6, 5, false);
        for (int x = 0; x < 23; ++x) {
            EXPECT_EQ(b->GetPixels(x, 0), before->GetPixels(x, 0));
            EXPECT_EQ(b->GetPixels(x, 16), before->GetPixels(x, 16));
        }
        for (int y = 0; y < 17; ++y) {
            EXPECT_EQ(b->GetPixels(0, y), before->GetPixels(0, y));
            EXPECT_EQ(b->GetPixels(22, y), before->GetPixels(22, y));
        }
    }
}

TEST(KFill, GreyInteriorBecomesZeroOr255AtThreshold128) {
    auto b = std::make_unique<TIEBitmap>(20, 20, ie8g);
    b->Fill(129); // every interior pixel is ON at 129 ...
    b->Pixels_ie8(0, 0) = 100;
    b->Pixels_ie8(10, 10) = 128; // ... an OFF hole at exactly 128 inside a large ON area
    // 129 binarises to ON and 128 to OFF. A single OFF pass cannot fill an OFF hole, and pixels in
    // the wide ON area have all-ON rings, so nothing is filled there either.
    _kf_kfill(*b, false, false, 1, 3, false);
    EXPECT_EQ(b->Pixels_ie8(5, 5), 255);
    EXPECT_EQ(b->Pixels_ie8(10, 10), 0); // OFF pass only: the hole stays
    EXPECT_EQ(b->Pixels_ie8(0, 0), 100); // border untouched
    EXPECT_EQ(b->Pixels_ie8(19, 5), 129);
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 19; ++x) EXPECT_TRUE(b->Pixels_ie8(x, y) == 0 || b->Pixels_ie8(x, y) == 255);
}

TEST(KFill, RefusedInputsLeaveTheBitmapUnchanged) {
    // Refused here are formats other than ie1g and ie8g, a side shorter than 3, a window above 8
    // and an empty bitmap.
    struct Case { TIEPixelFormat f; int w, h, window; } cases[] = {
        {ie24RGB, 10, 10, 3}, {ie16g, 10, 10, 3}, {ie1g, 2, 10, 3}, {ie8g, 10, 2, 3}, {ie8g, 10, 10, 9},
        {ie1g, 10, 10, 100}, {ie8g, 0, 0, 3},
    };
    for (const Case& c : cases) {
        auto b = testimg::Noise(c.w, c.h, c.f, 3);
        auto before = Copy(*b);
        _kf_kfill(*b, false, false, 6, c.window, false);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << PixelFormatName(c.f) << " " << c.w << "x" << c.h;
    }
}

TEST(KFill, WindowBelowThreeFillsNothingButStillBinarises) {
    for (int window : {2, 0, -4}) {
        auto b = testimg::Noise(12, 10, ie8g, 8);
        auto expected = Copy(*b);
        for (int y = 1; y < 9; ++y)
            for (int x = 1; x < 11; ++x) expected->Pixels_ie8(x, y) = expected->Pixels_ie8(x, y) > 128 ? 255 : 0;
        _kf_kfill(*b, false, false, 6, window, false);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *expected), "") << window;
    }
}

TEST(KFill, PassesAreLimitedSoTheMarksNeverMeet) {
    // An image that changes on every pass would push the marks together; past 125 passes the
    // result no longer depends on the count.
    auto a = RandomBits(40, 30, 50, 12);
    auto b = Copy(*a);
    // Both runs must match, whether the requested pass count is 125 or 100000.
    _kf_kfill(*a, false, false, 125, 3, false);
    _kf_kfill(*b, false, false, 100000, 3, false);
    EXPECT_EQ(testimg::CompareBitmaps(*a, *b), "");
}

TEST(KFill, RepeatedRunsGiveIdenticalOutput) {
    auto src = BlobbyGrey(60, 40, 77);
    auto first = Copy(*src);
    _kf_kfill(*first, false, false, 6, 6, false);
    for (int i = 0; i < 3; ++i) {
        auto again = Copy(*src);
        _kf_kfill(*again, false, false, 6, 6, false);
        EXPECT_EQ(testimg::CompareBitmaps(*again, *first), "");
    }
}

// ---------------------------------------------------------------- Isolated pixels

namespace {

// Plain recursive transcription (small images only).
void RefIsolated(TIEBitmap& b, int x1, int y1, int x2, int y2, bool noise, int maxCount, bool diag) {
    // Each noise pixel in the rectangle starts a flood fill over the whole bitmap. Once more than
    // maxCount pixels are recorded the walk stops, and only groups of at most maxCount pixels are
    // flipped. x2 and y2 are exclusive and clamp to the bitmap; x1 and y1 must not be negative.
    const int w = b.Width(), h = b.Height();
    x2 = std::min(x2, w) - 1;
    y2 = std::min(y2, h) - 1;
    std::vector<std::vector<uint8_t>> explored(static_cast<size_t>(w), std::vector<uint8_t>(static_cast<size_t>(h), 0));
    std::vector<TPoint> toRemove;
    int count = 0;
    std::function<void(int, int)> Explore = [&](int x, int y) {
        // A group larger than maxCount is cut off after maxCount + 1 pixels, which is enough to
        // know it stays.
        if (count > maxCount) return;
        toRemove.push_back({x, y});
        ++count;
        explored[static_cast<size_t>(x)][static_cast<size_t>(y)] = 1;
        const int nb[8][3] = {{-1, -1, 1}, {0, -1, 0}, {1, -1, 1}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {-1, 1, 1}, {-1, 0, 0}};
        for (const auto& n : nb) {
            if (n[2] && !diag) continue;
            const int nx = x + n[0], ny = y + n[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            if (explored[static_cast<size_t>(nx)][static_cast<size_t>(ny)] || b.Pixels_ie1g(nx, ny) != noise) continue;
            Explore(nx, ny);
        }
    };
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            if (b.Pixels_ie1g(x, y) != noise) continue;
            count = 0;
            toRemove.clear();
            Explore(x, y);
            if (count <= maxCount)
                for (const TPoint& p : toRemove) b.SetPixels_ie1g(p.x, p.y, !noise);
            // Visited marks are cleared after each start. A kept group is therefore walked again
            // from each of its pixels, while flipped pixels no longer match noise and are never
            // started from.
            for (const TPoint& p : toRemove) explored[static_cast<size_t>(p.x)][static_cast<size_t>(p.y)] = 0;
        }
}

// A default event, passed where a test does not watch progress.
const TIEProgressEvent NoProgress;

} // namespace

TEST(IsolatedPixels, GroupsByNeighbourhoodAndSize) {
    struct Case { std::vector<std::string> in; bool noise; int maxCount; bool diag; std::vector<std::string> out; } cases[] = {
        {{".....", "..#..", "....."}, true, 1, false, {".....", ".....", "....."}},
        // A diagonal pair: two groups of one with 4 neighbours, one group of two with 8.
        {{".....", ".#...", "..#..", "....."}, true, 1, false, {".....", ".....", ".....", "....."}},
        {{".....", ".#...", "..#..", "....."}, true, 1, true, {".....", ".#...", "..#..", "....."}},
        // Exactly PixelsCount pixels go; one more stays.
        {{"......", ".###..", "......"}, true, 3, false, {"......", "......", "......"}},
        {{"......", ".####.", "......"}, true, 3, false, {"......", ".####.", "......"}},
        // NoiseColor 0: clear pixels are the noise.
        {{"#####", "##.##", "#####"}, false, 1, false, {"#####", "#####", "#####"}},
        // A group touching the border is still a group.
        {{"#....", ".....", "....#"}, true, 1, false, {".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        auto b = Bits(c.in);
        IERemoveIsolatedPixels1Bit(*b, 0, 0, b->Width(), b->Height(), c.noise, c.maxCount, c.diag, NoProgress, nullptr);
        EXPECT_EQ(Rows(*b), c.out) << c.in[1];
    }
}

TEST(IsolatedPixels, MatchesTheRecursiveTranscription) {
    for (uint32_t seed = 1; seed <= 12; ++seed)
        for (int maxCount : {1, 2, 5, 17})
            for (bool diag : {false, true})
                for (bool noise : {false, true}) {
                    auto src = RandomBits(19, 14, 20 + static_cast<int>(seed) * 5, seed);
                    auto mine = Copy(*src), ref = Copy(*src);
                    // The rectangle's bottom, 40, is past the height of 14 and clamps to it;
                    // columns run from 2 to 14.
                    IERemoveIsolatedPixels1Bit(*mine, 2, 1, 15, 40, noise, maxCount, diag, NoProgress, nullptr);
                    RefIsolated(*ref, 2, 1, 15, 40, noise, maxCount, diag);
                    ASSERT_EQ(Rows(*mine), Rows(*ref)) << seed << " " << maxCount << " " << diag << " " << noise;
                }
}

TEST(IsolatedPixels, GroupsStartInTheRectangleButGrowOverTheWholeBitmap) {
    // The group of three reaches outside the rectangle: counted whole, so it stays with 2.
    auto b = Bits({"......", "...###", "......"});
    // The walk starts at column 3 inside the rectangle and runs on through column 5. Three pixels
    // are more than 2, so the group stays, and with a limit of 3 it goes.
    IERemoveIsolatedPixels1Bit(*b, 0, 0, 4, 3, true, 2, false, NoProgress, nullptr);
    EXPECT_EQ(Rows(*b)[1], "...###");
    IERemoveIsolatedPixels1Bit(*b, 0, 0, 4, 3, true, 3, false, NoProgress, nullptr);
    EXPECT_EQ(Rows(*b)[1], "......");
    // Groups wholly outside the rectangle are not visited.
    auto c = Bits({"#....", ".....", "....#"});
    IERemoveIsolatedPixels1Bit(*c, 2, 0, 4, 2, true, 1, false, NoProgress, nullptr);
    EXPECT_EQ(Rows(*c), (std::vector<std::string>{"#....", ".....", "....#"}));
}

TEST(IsolatedPixels, AMillionPixelGroupDoesNotExhaustTheStack) {
    auto b = std::make_unique<TIEBitmap>(1000, 1000, ie1g);
    b->Fill(1);
    // One 8-connected group of exactly one million pixels at a limit of one million, so all of it
    // must be cleared. A recursive walk like RefIsolated would nest a million calls deep.
    IERemoveIsolatedPixels1Bit(*b, 0, 0, 1000, 1000, true, 1000000, true, NoProgress, nullptr);
    EXPECT_FALSE(b->Pixels_ie1g(0, 0));
    EXPECT_FALSE(b->Pixels_ie1g(999, 999));
    EXPECT_FALSE(b->Pixels_ie1g(500, 321));
}

TEST(IsolatedPixels, NothingForOtherFormatsOrNoLimit) {
    auto g = testimg::Noise(8, 8, ie8g, 2);
    auto before = Copy(*g);
    IERemoveIsolatedPixels1Bit(*g, 0, 0, 8, 8, true, 3, false, NoProgress, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *before), "");
    auto b = Bits({"...", ".#.", "..."});
    for (int limit : {0, -1}) {
        IERemoveIsolatedPixels1Bit(*b, 0, 0, 3, 3, true, limit, false, NoProgress, nullptr);
        EXPECT_TRUE(b->Pixels_ie1g(1, 1));
    }
}

TEST(IsolatedPixels, ProgressByTheRowsFormula) {
    auto b = RandomBits(5, 10, 30, 3);
    EventLog log;
    IERemoveIsolatedPixels1Bit(*b, 0, 0, 5, 10, true, 1, false, log.Event(), nullptr);
    std::vector<int> expected;
    // Per-row progress is 100 / (rows - 0.5) times the rows done. With 10 rows the last value is
    // 100 / 9.5 × 10 = 105.26, truncated to 105.
    for (int j = 0; j < 10; ++j) expected.push_back(static_cast<int>(100.0 / 9.5 * (j + 1)));
    EXPECT_EQ(log.progress, expected);
    EXPECT_EQ(log.progress.back(), 105);
}

// ---------------------------------------------------------------- Operations

TEST(NoiseOperations, NothingAndNoUndoForZeroCounts) {
    ViewFixture f(Bits({".....", "..#..", "....."}));
    EventLog log;
    log.Hook(f.Proc());
    // A second argument of zero or below, and a RemoveNoise size of zero or below, must leave no
    // undo step and fire no finish event.
    f.Proc().RemoveIsolatedPixels(1, 0, false);
    f.Proc().RemoveIsolatedPixels(1, -3, false);
    f.Proc().RemoveNoise(0, false);
    f.Proc().RemoveNoise(-2, false);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
    EXPECT_EQ(log.finished, 0);
    EXPECT_TRUE(f.Bitmap().Pixels_ie1g(2, 1));
}

TEST(NoiseOperations, NoBitmapRaises) {
    TPictorProc proc;
    EXPECT_THROW(proc.RemoveIsolatedPixels(1, 3, false), EIEException);
    EXPECT_THROW(proc.RemoveNoise(2, false), EIEException);
}

TEST(NoiseOperations, RemoveIsolatedPixelsInTheFrame) {
    ViewFixture f(Bits({".....", "..#..", "....."}));
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().RemoveIsolatedPixels(1, 1, false);
    EXPECT_FALSE(f.Bitmap().Pixels_ie1g(2, 1));
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Remove Isolated Pixels");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress.back(), 100);
}

TEST(NoiseOperations, RemoveIsolatedPixelsCutsGroupsAtTheSelectionBox) {
    ViewFixture f(Bits({"......", "..###.", "......"}));
    // Unlike the direct call, the operation works on the selection box alone: the group is cut at
    // the box edge, so (2, 1) is a group of one there and is removed, while the two pixels outside
    // stay.
    f.view.SelectRect(0, 0, 2, 2); // the box holds one pixel of the group of three
    f.Proc().RemoveIsolatedPixels(1, 1, false);
    EXPECT_EQ(Rows(f.Bitmap())[1], "...##.");
}

TEST(NoiseOperations, RemoveNoiseClearsASpeck) {
    ViewFixture f(Bits({".......", ".......", "...#...", ".......", "......."}));
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().RemoveNoise(1, false);
    EXPECT_FALSE(f.Bitmap().Pixels_ie1g(3, 2));
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Remove Noise");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress, std::vector<int>{100});
}

TEST(NoiseOperations, RemoveNoiseChangesOnlySelectedPixels) {
    ViewFixture f(Bits({
        "..........",
        ".#......#.",
        "..........",
        "..........",
        "..........",
    }));
    // Only (1, 1) lies inside the selection; (8, 1) is outside it and must stay set.
    f.view.SelectRect(0, 0, 4, 4);
    f.Proc().RemoveNoise(3, false);
    EXPECT_FALSE(f.Bitmap().Pixels_ie1g(1, 1));
    EXPECT_TRUE(f.Bitmap().Pixels_ie1g(8, 1));
}

TEST(NoiseOperations, RemoveNoiseConvertsAfterTheUndoStep) {
    auto img = Image24(6, 5, {Px(0, 0, 0)});
    img->Pixels_ie24RGB(2, 2) = Px(255, 255, 255);
    ViewFixture f(std::move(img));
    // The colour image becomes bi-level and the white speck is cleared. Undo then restores the
    // 24-bit image, which shows the undo step was saved before the conversion.
    f.Proc().RemoveNoise(1, false);
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie1g);
    EXPECT_FALSE(f.Bitmap().Pixels_ie1g(2, 2));
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
}
