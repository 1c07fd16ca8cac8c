/*
 * Tests the magic-wand routines against small hand-drawn pictures and against plain reference
 * versions written in this file. `IEMakeMagicWandPoints` returns an outline as corner points.
 * `_MakeMagicWandPointsEx` writes the connected region into a mask. `_MakeMagicWandPointsEx2`
 * writes every pixel that matches the colour, connected or not. `RefComponent` finds the
 * 4-connected region by breadth-first search, and `RefOutline` turns that region into the outline
 * the tests expect. Pictures, masks and point lists are rendered as strings so that a mismatch
 * prints readably.
 */
#include "processing/MagicWand.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "PerPixelTestSupport.h"
#include "processing/IEColorConv.h"
#include "processing/ImageStatistics.h"
#include "support/TestImages.h"

using namespace pictor;
using namespace perpixel;

namespace {

// '#' is colour A (dark), '.' colour B (light), digits other greys: a picture as rows of text.
std::unique_ptr<TIEBitmap> Picture(const std::vector<std::string>& rows) {
    // The width is taken from the first row, so rows must be non-empty and all the same length.
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            // A digit d becomes pure red at d * 25, so '5' is (125, 0, 0), well apart from both
            // greys.
            b->Pixels_ie24RGB(x, y) = c == '#' ? Px(20, 20, 20) : c == '.' ? Px(230, 230, 230) : Px((c - '0') * 25, 0, 0);
        }
    return b;
}

std::vector<std::string> MaskRows(const TIEMask& m) {
    std::vector<std::string> out;
    for (int y = 0; y < m.Height(); ++y) {
        std::string r;
        // Any non-zero mask value counts as set, whatever intensity was written.
        for (int x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
        out.push_back(r);
    }
    return out;
}

std::vector<TPoint> Pts(std::initializer_list<std::pair<int, int>> list) {
    std::vector<TPoint> v;
    for (auto [x, y] : list) v.push_back(TPoint{x, y});
    return v;
}

std::string Str(const std::vector<TPoint>& pts) {
    std::string s;
    // Comparing strings instead of vectors lets gtest print the whole point list when a test
    // fails.
    for (const TPoint& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}

// ---- Plain transcriptions ----

// The 4-connected component of pixels matching seedColor that contains (x, y), when that
// pixel matches.
std::vector<std::vector<uint8_t>> RefComponent(const TIEBitmap& b, int x, int y, const TRGB& seed, int tol) {
    // Every pixel is compared with the fixed seed colour, not with its neighbour, so the tolerance
    // cannot drift across a gradient.
    const int w = b.Width(), h = b.Height();
    std::vector<std::vector<uint8_t>> in(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w), 0));
    auto matches = [&](int px, int py) { return IERGBColorsMatch(b.GetPixels(px, py), seed, tol); };
    // An out-of-range or non-matching seed gives an all-zero grid, which `RefOutline` turns into
    // an empty list.
    if (x < 0 || y < 0 || x >= w || y >= h || !matches(x, y)) return in;
    std::deque<TPoint> queue{TPoint{x, y}};
    // Pixels are marked when queued, not when popped, so each pixel enters the queue at most once.
    in[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1;
    while (!queue.empty()) {
        const TPoint p = queue.front();
        queue.pop_front();
        const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& o : d) {
            const int nx = p.x + o[0], ny = p.y + o[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || in[static_cast<size_t>(ny)][static_cast<size_t>(nx)] || !matches(nx, ny)) continue;
            in[static_cast<size_t>(ny)][static_cast<size_t>(nx)] = 1;
            queue.push_back(TPoint{nx, ny});
        }
    }
    return in;
}

// Steps 2 to 9 of the outline on a byte grid, exactly as described.
std::vector<TPoint> RefOutline(const std::vector<std::vector<uint8_t>>& region, bool maxfilter) {
    const int H = static_cast<int>(region.size()), W = static_cast<int>(region[0].size());
    // If no pixel is set, the bounds stay inverted (xx2 = 0 < INT_MAX), and the early return below
    // catches that.
    int xx1 = INT_MAX, yy1 = INT_MAX, xx2 = 0, yy2 = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (region[static_cast<size_t>(y)][static_cast<size_t>(x)]) {
                xx1 = std::min(xx1, x); xx2 = std::max(xx2, x);
                yy1 = std::min(yy1, y); yy2 = std::max(yy2, y);
            }
    if (xx2 < xx1) return {};
    const int w = xx2 - xx1 + 1, h = yy2 - yy1 + 1;
    std::vector<std::vector<uint8_t>> box(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w), 0));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (!region[static_cast<size_t>(yy1 + r)][static_cast<size_t>(xx1 + c)]) continue;
            if (!maxfilter) {
                box[static_cast<size_t>(r)][static_cast<size_t>(c)] = 1;
                continue;
            }
            // The 3 x 3 dilation is clipped to the bounding box, so the max filter can fill
            // notches but never enlarges the outline.
            for (int rr = std::max(0, r - 1); rr <= std::min(h - 1, r + 1); ++rr)
                for (int cc = std::max(0, c - 1); cc <= std::min(w - 1, c + 1); ++cc) box[static_cast<size_t>(rr)][static_cast<size_t>(cc)] = 1;
        }
    // Each box pixel becomes a 4 x 4 block at 4r+2..4r+5, inside a two-cell margin, so writes at
    // c±1 and r±1 below stay in range.
    const int gw = 4 * w + 4, gh = 4 * h + 4;
    std::vector<std::vector<uint8_t>> g(static_cast<size_t>(gh), std::vector<uint8_t>(static_cast<size_t>(gw), 0));
    auto G = [&](int c, int r) -> uint8_t& { return g[static_cast<size_t>(r)][static_cast<size_t>(c)]; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (box[static_cast<size_t>(r)][static_cast<size_t>(c)])
                for (int gr = 4 * r + 2; gr <= 4 * r + 5; ++gr)
                    for (int gc = 4 * c + 2; gc <= 4 * c + 5; ++gc) G(gc, gr) = 1;
    // Each row is scanned from both ends, and the empty cell just before every run of 1s becomes a
    // border cell (3). Columns are handled the same way next. Diagonal corner cells of a block are
    // never marked, so the trace cuts each corner with a diagonal step.
    for (int r = 0; r < gh; ++r) {
        bool flag = false;
        for (int c = 1; c < gw; ++c) {
            if (G(c, r) == 1) {
                if (!flag) { G(c - 1, r) = 3; flag = true; }
            } else flag = false;
        }
        flag = false;
        for (int c = gw - 1; c >= 0; --c) {
            if (G(c, r) == 1) {
                if (!flag) { G(c + 1, r) = 3; flag = true; }
            } else flag = false;
        }
    }
    for (int c = 0; c < gw; ++c) {
        bool flag = false;
        for (int r = 0; r < gh; ++r) {
            if (G(c, r) == 1) {
                if (!flag) { G(c, r - 1) = 3; flag = true; }
            } else flag = false;
        }
        flag = false;
        for (int r = gh - 1; r >= 0; --r) {
            if (G(c, r) == 1) {
                if (!flag) { G(c, r + 1) = 3; flag = true; }
            } else flag = false;
        }
    }
    // The topmost row and leftmost column of the border are found separately, so (cmin, rmin) need
    // not itself be a border cell.
    int cmin = INT_MAX, rmin = INT_MAX;
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c)
            if (G(c, r) == 3) { cmin = std::min(cmin, c); rmin = std::min(rmin, r); }
    long best = LONG_MAX;
    int sc = 0, sr = 0;
    for (int r = 0; r < gh; ++r)
        for (int c = 1; c < gw; ++c)
            if (G(c, r) == 3) {
                // The start is the border cell closest to that corner. Ties go to the first cell
                // in row order because the comparison is strict.
                const long d = long(c - cmin) * (c - cmin) + long(r - rmin) * (r - rmin);
                if (d < best) { best = d; sc = c; sr = r; }
            }
    // Visited border cells become 2 so the trace never steps back onto them.
    G(sc, sr) = 2;
    const int ddx[8] = {1, 0, -1, 0, 1, -1, -1, 1}, ddy[8] = {0, -1, 0, 1, -1, -1, 1, 1}, code[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    std::vector<int> codes;
    // Directions are indexed by `ddx`/`ddy`, and `code` maps each to a chain code matching
    // `stepX`/`stepY` (0 right, 2 up, 4 left, 6 down, odd codes diagonal). Index 4 is the up-right
    // diagonal.
    int cc = sc, cr = sr, dir = 4;
    for (;;) {
        // The trace keeps going straight when it can, then searches the four orthogonal directions
        // before the diagonals.
        if (G(cc + ddx[dir], cr + ddy[dir]) == 3) {
            cc += ddx[dir]; cr += ddy[dir];
            G(cc, cr) = 2;
            codes.push_back(code[dir]);
        }
        int found = -1;
        for (int d = 0; d < 8; ++d)
            if (G(cc + ddx[d], cr + ddy[d]) == 3) { found = d; break; }
        // The trace ends when no unvisited border cell touches the current one.
        if (found < 0) break;
        cc += ddx[found]; cr += ddy[found];
        G(cc, cr) = 2;
        codes.push_back(code[found]);
        dir = found;
    }
    const int stepX[8] = {1, 1, 0, -1, -1, -1, 0, 1}, stepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    // The step from the last cell back to the start closes the loop. At most one offset can match.
    for (int d = 0; d < 8; ++d)
        if (cc + stepX[d] == sc && cr + stepY[d] == sr) codes.push_back(d);
    std::vector<TPoint> pts;
    // A grid column g maps to 4 * image x + g - 1, so a left border cell 4c+1 lands exactly on the
    // pixel's left edge.
    int px = 4 * xx1 + sc - 1, py = 4 * yy1 + sr - 1;
    pts.push_back(TPoint{px, py});
    // Seeding `previous` with the first code stops the start point from being pushed twice.
    int previous = codes.empty() ? -1 : codes[0];
    for (int c : codes) {
        // A point is emitted at each change of direction, before the step. Both ends of a diagonal
        // corner cut then divide to the same pixel corner, which is why corners appear twice.
        if (c != previous) pts.push_back(TPoint{px, py});
        px += stepX[c];
        py += stepY[c];
        previous = c;
    }
    // The integer division moves quarter-pixel positions to pixel corners. For example, 25 / 4 and
    // 24 / 4 are both 6.
    for (TPoint& p : pts) { p.x /= 4; p.y /= 4; }
    return pts;
}

// Dark pixels vary slightly in red and light ones in blue, so tolerance 0 and tolerance 10 select
// different regions.
std::unique_ptr<TIEBitmap> RandomTwoTone(int w, int h, int percentA, uint32_t seed) {
    testimg::Rng rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->Pixels_ie24RGB(x, y) = rng.Int(0, 99) < percentA ? Px(20 + rng.Int(0, 6), 20, 20) : Px(230, 230, 230 - rng.Int(0, 6));
    return b;
}

} // namespace

// ---------------------------------------------------------------- Outline

TEST(MagicWandOutline, OnePixelIsItsSquareWithDoubledCorners) {
    // With percentA 0 every pixel is light. Trace of the expected list: the start grid cell is (2,
    // 1), which maps to (20+2-1)/4 = 5 and (28+1-1)/4 = 7. The top edge runs right to cell (5, 1),
    // which gives (6, 7). A diagonal step to (6, 2) also gives (6, 7). That is the doubled corner.
    auto b = RandomTwoTone(12, 10, 0, 1);
    b->Pixels_ie24RGB(5, 7) = Px(20, 20, 20);
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 5, 7, false, 0, 0)),
              Str(Pts({{5, 7}, {6, 7}, {6, 7}, {6, 8}, {6, 8}, {5, 8}, {5, 8}, {5, 7}})));
}

TEST(MagicWandOutline, BlockAtTheTopLeftCorner) {
    // The 3 x 2 block at the origin has its far corner at (3, 2), one past its last pixel, because
    // points lie on pixel corners.
    auto b = Picture({"###..", "###..", ".....", "....."});
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 1, 1, false, 10, 0)),
              Str(Pts({{0, 0}, {3, 0}, {3, 0}, {3, 2}, {3, 2}, {0, 2}, {0, 2}, {0, 0}})));
}

TEST(MagicWandOutline, HolesDoNotAppearAndMaxFilterStaysInTheBox) {
    auto solid = Picture({".....", ".###.", ".###.", ".###.", "....."});
    auto ring = Picture({".....", ".###.", ".#.#.", ".###.", "....."});
    // The outline traces only the outer border, so the ring with a hole at (2, 2) gives the same
    // points as the solid block.
    const auto expected = IEMakeMagicWandPoints(*solid, 2, 2, false, 10, 0);
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*ring, 1, 1, false, 10, 0)), Str(expected));
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*solid, 2, 2, true, 10, 0)), Str(expected));
    // The max-filtered outline still stays on the block's edges at x = 1 and x = 4, not on its
    // dilated edges at 0 and 5.
    for (const TPoint& p : expected) {
        EXPECT_GE(p.x, 1);
        EXPECT_LE(p.x, 4);
    }
}

TEST(MagicWandOutline, CornerTouchingPixelsAreSeparateRegions) {
    // (2, 2) touches the seed only diagonally, so it is left out and the outline is a single
    // pixel.
    auto b = Picture({"....", ".#..", "..#.", "...."});
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 1, 1, false, 10, 0)),
              Str(Pts({{1, 1}, {2, 1}, {2, 1}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {1, 1}})));
}

TEST(MagicWandOutline, MatchesTheGridTranscriptionOnRandomRegions) {
    int traced = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        // Now and then wider than a 64-bit word, with the region starting mid-word.
        const int w = seed % 10 == 0 ? 60 + static_cast<int>(seed) : 3 + static_cast<int>(seed % 17);
        // Heights run from 2 to 14, and dark pixels take 35 to 75 percent of each picture.
        const int h = 2 + static_cast<int>(seed * 7 % 13);
        auto b = RandomTwoTone(w, h, 35 + static_cast<int>(seed % 5) * 10, seed);
        testimg::Rng rng(seed * 13);
        const int x = rng.Int(0, w - 1), y = rng.Int(0, h - 1);
        for (bool maxfilter : {false, true}) {
            const TRGB seedColor = b->GetPixels(x, y);
            const auto region = RefComponent(*b, x, y, seedColor, 10);
            const auto expected = RefOutline(region, maxfilter);
            ASSERT_EQ(Str(IEMakeMagicWandPoints(*b, x, y, maxfilter, 10, 0)), Str(expected))
                << "seed " << seed << " at " << x << "," << y << " maxfilter " << maxfilter;
            // Every seed matches its own colour, so each of the 120 seeds gives two non-empty
            // outlines, and the count below must reach 240.
            traced += !expected.empty();
        }
    }
    EXPECT_EQ(traced, 240);
}

TEST(MagicWandOutline, LargeRaggedRegionMatchesTheTranscription) {
    auto b = RandomTwoTone(90, 70, 75, 77);
    // The solid disc has a radius just under 25, and the 75 percent dark noise around it makes its
    // border ragged.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x)
            if ((x - 45) * (x - 45) + (y - 35) * (y - 35) < 600) b->Pixels_ie24RGB(x, y) = Px(20, 20, 20);
    const auto region = RefComponent(*b, 45, 35, Px(20, 20, 20), 10);
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 45, 35, false, 10, 0)), Str(RefOutline(region, false)));
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 45, 35, true, 10, 0)), Str(RefOutline(region, true)));
}

TEST(MagicWandOutline, NothingForSeedsOutsideOrEmptyFills) {
    auto b = Picture({"###", "#.#", "###"});
    // The last pair checks extreme coordinates that would overflow if the code added to them.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {INT_MIN, INT_MAX}})
        EXPECT_TRUE(IEMakeMagicWandPoints(*b, x, y, false, 10, 0).empty()) << x << "," << y;
    EXPECT_TRUE(IEMakeMagicWandPoints(*b, 1, 1, false, -1, 0).empty()); // a negative tolerance matches nothing
    // An averaged seed that matches neither the seed pixel nor the one below: empty fill.
    auto c = Picture({".....", ".....", "..#..", ".....", "....."});
    // Only column 2 is dark, so a 3 x 3 sample around (2, 2) is 3 dark and 6 light pixels.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (x == 2 && y != 2) c->Pixels_ie24RGB(x, y) = Px(20, 20, 20);
    // Column 2 dark, the rest light: the 3 x 3 average lies between the two.
    EXPECT_TRUE(IEMakeMagicWandPoints(*c, 2, 2, false, 10, 3).empty());
}

TEST(MagicWandOutline, EdgeSeeds) {
    auto b = Picture({"##..", "##..", "...."});
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 3, 2, false, 10, 0)),
              Str(RefOutline(RefComponent(*b, 3, 2, b->GetPixels(3, 2), 10), false)));
    // Seeding at the corner pixel (0, 0) still traces the whole 2 x 2 block.
    EXPECT_EQ(Str(IEMakeMagicWandPoints(*b, 0, 0, false, 10, 0)),
              Str(Pts({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 2}, {0, 2}, {0, 0}})));
}

// ---------------------------------------------------------------- Region into a mask

TEST(MagicWandMask, RegionMaxFilterAndHoles) {
    auto b = Picture({
        "........",
        ".###....",
        ".#.#....",
        ".###..#.",
        "........",
    });
    TIEMask m(8, 5);
    // Unlike the outline, the mask keeps the hole at (2, 2). The separate dark pixel at (6, 3) is
    // not reached.
    _MakeMagicWandPointsEx(*b, 1, 1, false, 10, m, 255, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"........", ".###....", ".#.#....", ".###....", "........"}));
    TIEMask d(8, 5);
    // Dilating the ring by one pixel fills rows 0 to 4 and columns 0 to 4, including the hole.
    _MakeMagicWandPointsEx(*b, 1, 1, true, 10, d, 255, 0);
    EXPECT_EQ(MaskRows(d), (std::vector<std::string>{"#####...", "#####...", "#####...", "#####...", "#####..."}));
    // Dilation stops at the bitmap's edge.
    TIEMask e(8, 5);
    _MakeMagicWandPointsEx(*b, 6, 3, true, 10, e, 255, 0);
    EXPECT_EQ(MaskRows(e), (std::vector<std::string>{"........", "........", ".....###", ".....###", ".....###"}));
    // The mask's fX1 and fY2 follow the set pixels, here columns 5 to 7 and rows 2 to 4.
    EXPECT_EQ(e.fX1, 5);
    EXPECT_EQ(e.fY2, 4);
}

TEST(MagicWandMask, MatchesTheComponentOnRandomImages) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const int w = 5 + static_cast<int>(seed % 70), h = 3 + static_cast<int>(seed * 5 % 23);
        auto b = RandomTwoTone(w, h, 40 + static_cast<int>(seed % 4) * 10, seed);
        testimg::Rng rng(seed);
        const int x = rng.Int(0, w - 1), y = rng.Int(0, h - 1);
        const auto region = RefComponent(*b, x, y, b->GetPixels(x, y), 10);
        // The third constructor argument alternates between 1 and 8 across seeds, so both mask
        // kinds are compared pixel by pixel.
        TIEMask m(w, h, seed % 2 ? 1 : 8);
        _MakeMagicWandPointsEx(*b, x, y, false, 10, m, 255, 0);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                ASSERT_EQ(m.GetPixel(xx, yy) != 0, region[static_cast<size_t>(yy)][static_cast<size_t>(xx)] != 0)
                    << "seed " << seed << " at " << xx << "," << yy;
    }
}

TEST(MagicWandMask, OnlyAddsAndTwoCallsGiveTheUnion) {
    auto b = Picture({"##..##", "##..##", "......"});
    TIEMask m(6, 3);
    // A pixel set before the calls must survive them unchanged.
    m.SetPixel(3, 2, 77);
    _MakeMagicWandPointsEx(*b, 0, 0, false, 10, m, 200, 0);
    _MakeMagicWandPointsEx(*b, 5, 1, false, 10, m, 200, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"##..##", "##..##", "...#.."}));
    // Pixels in the region get the intensity passed in (200 here), not 255.
    EXPECT_EQ(m.GetPixel(0, 0), 200);
    EXPECT_EQ(m.GetPixel(3, 2), 77);
}

TEST(MagicWandMask, AveragedSeedMissingTheSeedPixelTakesThePixelBelow) {
    // The 5 x 5 sample around (3, 3) is mostly dark; the seed pixel itself is light, the one
    // below dark: the region is the dark component of (3, 4), which reaches row 3 elsewhere.
    auto b = Picture({
        "#######",
        "#######",
        "#######",
        "###.###",
        "#######",
        "#######",
        ".......",
    });
    int variance = 0;
    // The sample covers (1, 1) to (6, 6). The two assertions below fix the premise that the
    // average misses the seed pixel but matches the pixel below it.
    const TRGB seed = IEAverageRGB_Sample(*b, nullptr, 1, 1, 6, 6, variance, 2147483647, true);
    ASSERT_FALSE(IERGBColorsMatch(b->GetPixels(3, 3), seed, 15));
    ASSERT_TRUE(IERGBColorsMatch(b->GetPixels(3, 4), seed, 15));
    TIEMask m(7, 7);
    // The result is every dark pixel joined to (3, 4), which excludes the light seed pixel and the
    // light bottom row.
    _MakeMagicWandPointsEx(*b, 3, 3, false, 15, m, 255, 5);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"#######", "#######", "#######", "###.###", "#######",
                                                     "#######", "......."}));
    // With the pixel below light too, nothing is selected.
    b->Pixels_ie24RGB(3, 4) = Px(230, 230, 230);
    // With both (3, 3) and (3, 4) off the averaged colour, the call leaves the mask empty.
    TIEMask n(7, 7);
    _MakeMagicWandPointsEx(*b, 3, 3, false, 15, n, 255, 5);
    EXPECT_TRUE(n.IsEmpty());
}

TEST(MagicWandMask, SeedsOutsideAndSmallMasks) {
    auto b = Picture({"##..", "##..", "...."});
    TIEMask m(4, 3);
    for (auto [x, y] : {std::pair{4, 0}, {0, 3}, {-1, -1}}) _MakeMagicWandPointsEx(*b, x, y, false, 10, m, 255, 0);
    EXPECT_TRUE(m.IsEmpty());
    // A mask smaller than the bitmap takes what fits of the dilated light region (the corner
    // (0, 0) has no light neighbour).
    TIEMask small(3, 2);
    // The light region is columns 2 to 3 of rows 0 to 1 plus all of row 2. Dilating it sets every
    // pixel except (0, 0), and the 3 x 2 mask keeps only its part.
    _MakeMagicWandPointsEx(*b, 3, 2, true, 10, small, 255, 0);
    EXPECT_EQ(MaskRows(small), (std::vector<std::string>{".##", "###"}));
}

TEST(MagicWandMask, ClearingWithIntensityZeroKeepsTheBoxExact) {
    auto b = Picture({"##..", "##..", "...."});
    TIEMask m(4, 3);
    // The whole mask starts set, so intensity 0 clears the light region and the 2 x 2 dark block
    // is all that remains.
    m.Fill(255);
    _MakeMagicWandPointsEx(*b, 3, 2, false, 10, m, 0, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"##..", "##..", "...."}));
    // After clearing, the mask's box shrinks to the remaining block, (0, 0) to (1, 1).
    EXPECT_EQ(m.fX2, 1);
    EXPECT_EQ(m.fY2, 1);
}

TEST(MagicWandMask, HugeSampleSizeIsClipped) {
    auto b = Picture({"###", "#.#", "###"});
    TIEMask m(3, 3);
    // Tolerance 255 matches every pixel, so the light centre joins the dark ring, and the INT_MAX
    // sample size must not overflow.
    _MakeMagicWandPointsEx(*b, 1, 1, false, 255, m, 255, INT_MAX);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"###", "###", "###"}));
    TIEMask n(3, 3);
    _MakeMagicWandPointsEx2(*b, INT_MAX, INT_MAX, 255, n, 255, INT_MAX);
    EXPECT_TRUE(n.IsEmpty()); // the box of a seed that far away misses the bitmap
}

TEST(MagicWandMask, GreyImagesAreReadAsColours) {
    auto b = std::make_unique<TIEBitmap>(5, 3, ie8g);
    // An 8-bit grey image is compared as colours: the value 10 region is taken and the 200 pixel
    // is not.
    b->Fill(10);
    b->Pixels_ie8(2, 1) = 200;
    TIEMask m(5, 3);
    _MakeMagicWandPointsEx(*b, 0, 0, false, 5, m, 255, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"#####", "##.##", "#####"}));
}

// ---------------------------------------------------------------- Global match

TEST(MagicWandGlobal, EverySimilarPixelConnectedOrNot) {
    auto b = Picture({"##..#", "##...", "...##"});
    TIEMask m(5, 3);
    // (4, 0) and the bottom-right pair are not connected to the seed, yet they are selected
    // because they match its colour.
    _MakeMagicWandPointsEx2(*b, 0, 0, 10, m, 255, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"##..#", "##...", "...##"}));
    TIEMask none(5, 3);
    // A negative tolerance matches nothing, as in the outline test.
    _MakeMagicWandPointsEx2(*b, 0, 0, -1, none, 255, 0);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(MagicWandGlobal, SeedPastTheEdge) {
    auto b = Picture({"##..#", "##..#", "...##"});
    // Without sampling a seed at x = width has no colour: the mask stays.
    TIEMask m(5, 3);
    _MakeMagicWandPointsEx2(*b, 5, 1, 10, m, 255, 0);
    EXPECT_TRUE(m.IsEmpty());
    // With a sample size of 1, the seed (2, 3) just below the bitmap also has no colour, and the
    // mask stays empty.
    _MakeMagicWandPointsEx2(*b, 2, 3, 10, m, 255, 1);
    EXPECT_TRUE(m.IsEmpty());
    // With sampling the part of the box inside the bitmap gives the colour: column 4 is dark.
    _MakeMagicWandPointsEx2(*b, 5, 1, 10, m, 255, 2);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"##..#", "##..#", "...##"}));
}

TEST(MagicWandGlobal, UnionOfTwoCalls) {
    // The '5' column is (125, 0, 0), so tolerance 0 separates all three columns.
    auto b = Picture({"#.5", "#.5"});
    TIEMask m(3, 2);
    // Two calls on the same mask combine. The first selects column 0 and the second column 2,
    // while the light column in between stays unset.
    _MakeMagicWandPointsEx2(*b, 0, 0, 0, m, 255, 0);
    _MakeMagicWandPointsEx2(*b, 2, 0, 0, m, 255, 0);
    EXPECT_EQ(MaskRows(m), (std::vector<std::string>{"#.#", "#.#"}));
}

TEST(MagicWandPoints, AddAndSubtract) {
    TPoint c;
    addPt(TPoint{3, -4}, TPoint{10, 20}, c);
    EXPECT_EQ(c, (TPoint{13, 16}));
    // `addPt` gives the sum and `subPt` gives the first point minus the second: 3 - 10 = -7 and -4
    // - 20 = -24.
    subPt(TPoint{3, -4}, TPoint{10, 20}, c);
    EXPECT_EQ(c, (TPoint{-7, -24}));
}
