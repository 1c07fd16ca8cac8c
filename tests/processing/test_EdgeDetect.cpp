// The Shen-Castan detector: each step on hand-made work images, and the whole detector against a
// plain transcription (full accumulator images, recursive chain following) on small images.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/EdgeDetect.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using namespace pictor::shencastan_detail;

namespace {

// ---------------------------------------------------------------- reference transcription

using Img = std::vector<std::vector<double>>; // float images, values kept as floats in doubles
using Bytes = std::vector<std::vector<int>>;

// Rounds to single precision, so each step of the double-based transcription matches a float
// accumulator bit for bit.
float F(double v) { return static_cast<float>(v); }

// Aggregate-initialised in field order: b (smoothing), ratio, low, high, window_size, thin, hyst.
// Run fills nr, nc, lap and edges; the chain tests set them by hand before calling Mark.
struct Ref {
    double b, ratio, low = 0, high = 0;
    int window_size, thin;
    bool hyst;
    int nr = 0, nc = 0;
    Img lap{};
    Bytes edges{};

    // C++ % keeps the sign of a, so the extra + m and second % give a remainder in 0..m-1.
    // Example: Mod(-27, 2) = ((-1) + 2) % 2 = 1.
    static int Mod(int a, int m) { return ((a % m) + m) % m; }

    // Weighted grey from the global coefficients, truncated by the integer division by 100.
    Bytes Grey(const TIEBitmap& src) {
        Bytes g(static_cast<size_t>(src.Height()), std::vector<int>(static_cast<size_t>(src.Width())));
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) {
                const TRGB p = src.GetPixels(x, y);
                g[y][x] = (RedToGrayCoef * p.r + GreenToGrayCoef * p.g + BlueToGrayCoef * p.b) / 100;
            }
        return g;
    }

    // Adds 27 pixels on every side, each taken from the image tiled periodically. Mod wraps any
    // number of times, so images smaller than the margin also work, and out[27][27] holds
    // im[0][0].
    Bytes Embed(const Bytes& im) {
        const int H = static_cast<int>(im.size()), W = static_cast<int>(im[0].size());
        Bytes out(static_cast<size_t>(H + 54), std::vector<int>(static_cast<size_t>(W + 54)));
        for (int r = 0; r < H + 54; ++r)
            for (int c = 0; c < W + 54; ++c) out[r][c] = im[Mod(r - 27, H)][Mod(c - 27, W)];
        return out;
    }

    // Runs a column pass and then a row pass. Each pass has a forward accumulator A and a backward
    // accumulator B, and F is applied after every operation. An impulse at r0 gives A[r] = b1 b^(r
    // - r0) below it and B[r + 1] = b1 b^(r0 - r) above it, so A[r] + B[r + 1] is b1 b^|r - r0|
    // with the centre counted once.
    Img Isef(const Img& x) {
        const int n = static_cast<int>(x.size()), m = static_cast<int>(x[0].size());
        // b2 = b * b1 shifts the backward pass by one step. With b = 0.9, b1 = 0.1 / 1.9 ≈ 0.0526.
        const double b1 = (1 - b) / (1 + b), b2 = b * b1;
        Img A = x, B = x, y = x;
        for (int c = 0; c < m; ++c) {
            A[0][c] = F(b1 * x[0][c]);
            B[n - 1][c] = F(b2 * x[n - 1][c]);
            for (int r = 1; r < n; ++r) A[r][c] = F(b1 * x[r][c] + b * A[r - 1][c]);
            for (int r = n - 2; r >= 0; --r) B[r][c] = F(b2 * x[r][c] + b * B[r + 1][c]);
            // The last row has no B[n] term, so it takes the forward accumulator alone.
            y[n - 1][c] = A[n - 1][c];
            for (int r = 0; r <= n - 2; ++r) y[r][c] = F(A[r][c] + B[r + 1][c]);
        }
        // The row pass reads y, which still holds the column pass, and reuses A and B.
        for (int r = 0; r < n; ++r) {
            A[r][0] = F(b1 * y[r][0]);
            B[r][m - 1] = F(b2 * y[r][m - 1]);
            for (int c = 1; c < m; ++c) A[r][c] = F(b1 * y[r][c] + b * A[r][c - 1]);
            for (int c = m - 2; c >= 0; --c) B[r][c] = F(b2 * y[r][c] + b * B[r][c + 1]);
        }
        // Combines the row accumulators as the column pass did: the last column takes A alone, and
        // the others take A[c] + B[c + 1].
        for (int r = 0; r < n; ++r) {
            y[r][m - 1] = A[r][m - 1];
            for (int c = 0; c <= m - 2; ++c) y[r][c] = F(A[r][c] + B[r][c + 1]);
        }
        return y;
    }

    // The four tests run in a fixed order: neighbour below off, right off, above off, left off.
    // The first whose neighbour is off decides. Below and right need the smoothed value to rise
    // across the pixel; above and left need it to fall. The code reads row ± 1 and col ± 1, so
    // callers keep (row, col) off the border, as Run does with its margin of 25.
    bool Candidate(const Bytes& bli, const Img& s, int row, int col) {
        if (bli[row][col] == 1 && bli[row + 1][col] == 0) return s[row + 1][col] - s[row - 1][col] > 0;
        if (bli[row][col] == 1 && bli[row][col + 1] == 0) return s[row][col + 1] - s[row][col - 1] > 0;
        if (bli[row][col] == 1 && bli[row - 1][col] == 0) return s[row + 1][col] - s[row - 1][col] < 0;
        if (bli[row][col] == 1 && bli[row][col - 1] == 0) return s[row][col + 1] - s[row][col - 1] < 0;
        return false;
    }

    // Returns the mean of the smoothed values over off pixels minus the mean over on pixels, in a
    // square of window_size / 2 on each side. Window 7 gives ±3, and window 4 gives ±2 (a 5 x 5
    // square). A mean whose sum is 0 is taken as 0, which also covers a count of 0.
    double Gradient(const Bytes& bli, const Img& s, int row, int col) {
        if (window_size <= 0) return 0;
        const int wd2 = window_size / 2;
        double on = 0, off = 0;
        int non = 0, noff = 0;
        for (int i = row - wd2; i <= row + wd2; ++i)
            for (int j = col - wd2; j <= col + wd2; ++j)
                if (bli[i][j] != 0) { on += s[i][j]; ++non; } else { off += s[i][j]; ++noff; }
        return (off != 0 ? off / noff : 0) - (on != 0 ? on / non : 0);
    }

    // Bins the interior gradients into 256 bins. It then walks k down from the top bin until the
    // count reaches ratio times the whole embedded size nr * nc, not the interior count. High is
    // bin k mapped back to a value, and low is half of that.
    void Thresholds() {
        // Starts from |lap[20][20]|, a margin pixel, so vmin never exceeds that value even when
        // every interior value is larger.
        double vmin = std::fabs(lap[20][20]), vmax = vmin;
        for (int r = 25; r <= nr - 26; ++r)
            for (int c = 25; c <= nc - 26; ++c) { vmin = std::min(vmin, lap[r][c]); vmax = std::max(vmax, lap[r][c]); }
        std::vector<long long> hist(256);
        // The + 1 keeps every index below 256. Example: values 0..99 give scale 2.56, and 99 falls
        // in bin 253.
        const double scale = 256 / (vmax - vmin + 1);
        for (int r = 25; r <= nr - 26; ++r)
            for (int c = 25; c <= nc - 26; ++c) ++hist[static_cast<size_t>(static_cast<int>((lap[r][c] - vmin) * scale))];
        int k = 255;
        const long long target = static_cast<long long>(ratio * nr * nc);
        long long count = hist[255];
        // If the target is never reached, k ends at -1 and high becomes vmin - 1 / scale.
        while (count < target) {
            --k;
            if (k < 0) break;
            count += hist[static_cast<size_t>(k)];
        }
        high = k / scale + vmin;
        low = high / 2;
    }

    // Recursive chain follower. It refuses pixels outside the map, pixels already visited and
    // pixels with zero gradient. It marks 1 (edge) above low and 255 (visited, not an edge)
    // otherwise. It then tries the eight neighbours and stops at the first that accepts, so each
    // call follows a single branch.
    bool Mark(int i, int j, int level) {
        if (i < 0 || j < 0 || i >= nr || j >= nc) return false;
        if (edges[i][j] != 0) return false;
        if (lap[i][j] == 0) return false;
        edges[i][j] = lap[i][j] > low ? 1 : 255;
        bool next = false;
        // Neighbour order: right, left, down-right, down, down-left, up-left, up, up-right.
        const int di[8] = {0, 0, 1, 1, 1, -1, -1, -1}, dj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
        for (int n = 0; n < 8 && !next; ++n) next = Mark(i + di[n], j + dj[n], level + 1);
        // Applied after the rest of the chain returns. Only a pixel that was followed onward, past
        // level 0, with thinning on (thin > 0) and level not a multiple of thin, is demoted to
        // 255. The chain's last pixel keeps its mark.
        if (next && level > 0 && thin > 0 && level % thin != 0) edges[i][j] = 255;
        return true;
    }

    // The 1-bit result as 0/1 per pixel.
    Bytes Run(const TIEBitmap& src) {
        // Pipeline: grey, embed, smooth, mark pixels where smoothed exceeds the original, gradient
        // at candidates, thresholds, chains from every pixel above high, then de-embed.
        const Bytes im = Embed(Grey(src));
        nr = static_cast<int>(im.size());
        nc = static_cast<int>(im[0].size());
        Img buffer(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(nc)));
        for (int r = 0; r < nr; ++r)
            for (int c = 0; c < nc; ++c) buffer[r][c] = im[r][c];
        const Img smoothed = Isef(buffer);
        Bytes bli(static_cast<size_t>(nr), std::vector<int>(static_cast<size_t>(nc)));
        // Works only on 25..nr-26, which keeps 25 pixels of margin. A window of at most 50 (±25)
        // around any interior pixel therefore stays inside the map.
        for (int r = 25; r <= nr - 26; ++r)
            for (int c = 25; c <= nc - 26; ++c) bli[r][c] = smoothed[r][c] - buffer[r][c] > 0 ? 1 : 0;
        lap.assign(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(nc), 0.0));
        for (int r = 25; r <= nr - 26; ++r)
            for (int c = 25; c <= nc - 26; ++c)
                if (Candidate(bli, smoothed, r, c)) lap[r][c] = F(Gradient(bli, smoothed, r, c));
        Thresholds();
        // Without hysteresis, a pixel reached along a chain is an edge only if it is itself above
        // high.
        if (!hyst) low = high;
        edges.assign(static_cast<size_t>(nr), std::vector<int>(static_cast<size_t>(nc), 0));
        // Scans in row order; Mark skips pixels an earlier chain already visited. If every
        // gradient is 0, high can fall below 0, but Mark still refuses zero pixels, so no edge
        // forms.
        for (int r = 25; r <= nr - 26; ++r)
            for (int c = 25; c <= nc - 26; ++c)
                if (lap[r][c] > high) Mark(r, c, 0);
        // Output is 0 for edge and 1 otherwise. Column 0 and the last row are always 1. The edge
        // map is read 27 pixels in.
        const int W = nc - 54, H = nr - 54;
        Bytes out(static_cast<size_t>(H), std::vector<int>(static_cast<size_t>(W)));
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                out[r][c] = (r == H - 1 || c == 0) ? 1 : (edges[r + 27][c + 27] == 1 ? 0 : 1);
        return out;
    }
};

// Turns the 1-bit result into 0/1 per pixel.
Bytes Bits(const TIEBitmap& b) {
    Bytes out(static_cast<size_t>(b.Height()), std::vector<int>(static_cast<size_t>(b.Width())));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out[y][x] = b.Pixels_ie1g(x, y) ? 1 : 0;
    return out;
}

// Argument order: ratio, smoothing factor, window, thin factor, hysteresis. No progress event is
// attached.
Bytes Detect(const TIEBitmap& src, double ratio, double smooth, int window, int thin, bool hyst) {
    TIEBitmap dst;
    TProgressRec p = NullProgressRec();
    _IEEdgeDetect_ShenCastan(src, dst, ratio, smooth, window, thin, hyst, p);
    EXPECT_EQ(dst.PixelFormat(), ie1g);
    return Bits(dst);
}

// Counts zeros, which are edge pixels in the 1-bit output.
int CountEdges(const Bytes& m) {
    int n = 0;
    for (const auto& row : m)
        for (int v : row) n += v == 0;
    return n;
}

// The callback takes (row, column), while the constructor takes width then height.
TIEWorkBitmap FloatMap(int w, int h, const std::function<float(int, int)>& f) {
    TIEWorkBitmap m(w, h, TIEWorkPixel::Float);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) m.FRow(r)[c] = f(r, c);
    return m;
}

// An image with flat shapes on a gradient, so that chains of edges form.
std::unique_ptr<TIEBitmap> Shapes(int w, int h, uint32_t seed) {
    auto img = testimg::Gradient(w, h);
    testimg::Rng rng(seed);
    for (int i = 0; i < 4; ++i) {
        const int x0 = rng.Int(0, w - 1), y0 = rng.Int(0, h - 1), s = rng.Int(3, 12);
        const TRGB c = CreateRGB(static_cast<uint8_t>(rng.Int(0, 255)), static_cast<uint8_t>(rng.Int(0, 255)),
                                 static_cast<uint8_t>(rng.Int(0, 255)));
        for (int y = y0; y < std::min(h, y0 + s); ++y)
            for (int x = x0; x < std::min(w, x0 + s); ++x) img->Pixels_ie24RGB(x, y) = c;
    }
    return img;
}

} // namespace

// ---------------------------------------------------------------- steps

TEST(ShenCastanSteps, GreyUsesTheGlobalWeights) {
    TGrayCoefGuard guard;
    auto img = testimg::Noise(5, 3, ie24RGB, 2);
    tsh_rc rc;
    // Both weight sets sum to 100. The second set shows that the grey map follows the current
    // globals rather than fixed weights.
    for (int w : {0, 1}) {
        RedToGrayCoef = w ? 30 : 21;
        GreenToGrayCoef = w ? 59 : 71;
        BlueToGrayCoef = w ? 11 : 8;
        TIEWorkBitmap g = sh_CreateGrayPixMap(*img, rc);
        ASSERT_EQ(g.Width(), 5);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const TRGB p = img->Pixels_ie24RGB(x, y);
                EXPECT_EQ(g[y][x], (RedToGrayCoef * p.r + GreenToGrayCoef * p.g + BlueToGrayCoef * p.b) / 100);
            }
    }
}

// Embedding with margin 25 is expected to add 54 to each size and place the original at offset 27,
// as Ref::Embed does.
TEST(ShenCastanSteps, EmbedWrapsAroundASmallImage) {
    // 3 x 2: values 10 * row + col.
    TIEWorkBitmap im(3, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) im[r][c] = static_cast<uint8_t>(10 * r + c);
    tsh_rc rc;
    sh_embed(im, 25, rc);
    ASSERT_EQ(im.Width(), 57);
    ASSERT_EQ(im.Height(), 56);
    for (int r = 0; r < 56; ++r)
        for (int c = 0; c < 57; ++c) {
            // (r - 27) mod 2 and (c - 27) mod 3 in 0..1 and 0..2.
            const int sr = ((r - 27) % 2 + 2) % 2, sc = ((c - 27) % 3 + 3) % 3;
            ASSERT_EQ(im[r][c], 10 * sr + sc) << r << "," << c;
        }
    // The original sits at the margin; the pixel before it is the last column.
    EXPECT_EQ(im[27][27], 0);
    EXPECT_EQ(im[27][26], 2);
    EXPECT_EQ(im[26][27], 10);
    EXPECT_EQ(im[0][0], 10 * 1 + 0); // (-27) mod 2 = 1, (-27) mod 3 = 0
}

// The 21 x 21 impulse sits at row 11, column 9, so rows and columns reach different distances on
// each side.
TEST(ShenCastanSteps, IsefOfAnImpulseIsTheSymmetricExponential) {
    const int n = 21, c0 = 9, r0 = 11;
    for (double b : {0.9, 0.5, 0.2}) {
        tsh_rc rc;
        rc.b = b;
        TIEWorkBitmap x = FloatMap(n, n, [&](int r, int c) { return (r == r0 && c == c0) ? 1.0f : 0.0f; });
        TIEWorkBitmap y(n, n, TIEWorkPixel::Float);
        sh_apply_ISEF_vertical(x, y, n, n, rc);
        const double b1 = (1 - b) / (1 + b);
        for (int r = 0; r < n; ++r) {
            // The column pass alone gives b1 b^|r - r0| down column c0 and leaves the next column
            // zero. The tolerance is relative to b1.
            EXPECT_NEAR(y.FRow(r)[c0], b1 * std::pow(b, std::abs(r - r0)), 1e-6 * b1) << b << " row " << r;
            EXPECT_EQ(y.FRow(r)[c0 + 1], 0.0f);
        }
        // Separable: after the rows too, the response is b1^2 b^(|dr| + |dc|) and symmetric.
        sh_apply_ISEF_horizontal(y, y, n, n, rc);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                EXPECT_NEAR(y.FRow(r)[c], b1 * b1 * std::pow(b, std::abs(r - r0) + std::abs(c - c0)), 1e-6 * b1 * b1);
        // Both sides round differently in single precision, but only in the last bits.
        EXPECT_FLOAT_EQ(y.FRow(r0 - 3)[c0], y.FRow(r0 + 3)[c0]);
        EXPECT_FLOAT_EQ(y.FRow(r0)[c0 - 4], y.FRow(r0)[c0 + 4]);
    }
}

// Exact float equality with Ref::Isef, so any change in the order or rounding of the accumulations
// fails here.
TEST(ShenCastanSteps, IsefMatchesTheFullAccumulatorsBitForBit) {
    // The last size runs in bands of rows and strips of columns (the last of each short).
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {37, 23}, {64, 3}, {128, 2}, {150, 9}, {1123, 1001}})
    for (int threads : {1, 8}) {
        TIEThreadCount count(threads);
        testimg::Rng rng(static_cast<uint32_t>(w * 100 + h));
        TIEWorkBitmap x = FloatMap(w, h, [&](int, int) { return static_cast<float>(rng.Int(0, 255)); });
        // Only b matters here; Isef reads no other field.
        Ref ref{0.9, 0, 0, 0, 7, 0, true};
        Img xi(static_cast<size_t>(h), std::vector<double>(static_cast<size_t>(w)));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) xi[r][c] = x.FRow(r)[c];
        const Img want = ref.Isef(xi);
        tsh_rc rc;
        rc.b = 0.9;
        TIEWorkBitmap y(w, h, TIEWorkPixel::Float);
        // The size arguments are given as rows, then columns.
        sh_compute_ISEF(x, y, h, w, rc);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(y.FRow(r)[c], static_cast<float>(want[r][c])) << w << "x" << h << " " << threads << " threads";
    }
}

TEST(ShenCastanSteps, BliMarksOnlyInsideTheMargin) {
    const int n = 60;
    // With the unsmoothed map all 1, smoothed minus unsmoothed is -1, 0 or 1. Only pixels where (r
    // + c) % 3 == 2 exceed 0.
    TIEWorkBitmap smoothed = FloatMap(n, n, [](int r, int c) { return static_cast<float>((r + c) % 3); });
    TIEWorkBitmap unsmoothed = FloatMap(n, n, [](int, int) { return 1.0f; });
    tsh_rc rc;
    TIEWorkBitmap bli = sh_compute_bli(smoothed, unsmoothed, n, n, rc);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const bool inside = r >= 25 && r <= n - 26 && c >= 25 && c <= n - 26;
            ASSERT_EQ(bli[r][c], inside && (r + c) % 3 == 2 ? 1 : 0) << r << "," << c;
        }
}

TEST(ShenCastanSteps, CandidateTestsInOrderFirstMatchDecides) {
    tsh_rc rc;
    // 3 x 3 around (1, 1); smoothed rises downwards and falls to the right.
    TIEWorkBitmap sm = FloatMap(3, 3, [](int r, int c) { return static_cast<float>(10 * r - c); });
    struct Case { int below, right, above, left; bool want; const char* why; };
    const Case cases[] = {
        {0, 0, 0, 0, true, "case 1: rises downwards"},
        {1, 0, 0, 0, false, "case 2: falls to the right"},
        {1, 1, 0, 0, false, "case 3: does not fall downwards"},
        {1, 1, 1, 0, true, "case 4: falls to the right"},
        {1, 1, 1, 1, false, "no case"},
        {0, 1, 1, 1, true, "case 1 alone"},
    };
    for (const Case& k : cases) {
        TIEWorkBitmap bli(3, 3);
        bli[1][1] = 1;
        bli[2][1] = static_cast<uint8_t>(k.below);
        bli[1][2] = static_cast<uint8_t>(k.right);
        bli[0][1] = static_cast<uint8_t>(k.above);
        bli[1][0] = static_cast<uint8_t>(k.left);
        EXPECT_EQ(sh_is_candidate_edge(bli, sm, 1, 1, rc), k.want) << k.why;
    }
    // Case 1 applies and is false, although case 4 (falls to the right) would be true.
    TIEWorkBitmap falling = FloatMap(3, 3, [](int r, int c) { return static_cast<float>(-10 * r - c); });
    TIEWorkBitmap bli(3, 3);
    bli[1][1] = 1;
    bli[1][2] = bli[0][1] = 1;
    EXPECT_FALSE(sh_is_candidate_edge(bli, falling, 1, 1, rc));
    TIEWorkBitmap zero(3, 3);
    // A centre pixel that is off is never a candidate.
    EXPECT_FALSE(sh_is_candidate_edge(zero, sm, 1, 1, rc));
}

TEST(ShenCastanSteps, AdaptiveGradientAveragesAndTheSumRule) {
    tsh_rc rc;
    rc.window_size = 3;
    // Values r * 5 + c, so the 3 x 3 square around (2, 2) holds 6..8, 11..13 and 16..18.
    TIEWorkBitmap sm = FloatMap(5, 5, [](int r, int c) { return static_cast<float>(r * 5 + c); });
    TIEWorkBitmap bli(5, 5);
    // On: the top row of the 3 x 3 window at (2, 2): values 6, 7, 8; off: 11, 12, 13, 16, 17, 18.
    bli[1][1] = bli[1][2] = bli[1][3] = 1;
    EXPECT_DOUBLE_EQ(sh_compute_adaptive_gradient(bli, sm, 2, 2, rc), (11 + 12 + 13 + 16 + 17 + 18) / 6.0 - 7.0);
    // Every pixel on: no off pixel, the off average is 0 (no division by a count of 0).
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) bli[r][c] = 1;
    // The on mean over the 3 x 3 square is 12; with no off pixels the result is 0 - 12.
    EXPECT_DOUBLE_EQ(sh_compute_adaptive_gradient(bli, sm, 2, 2, rc), -12.0);
    // Off pixels summing to 0 give an off average of 0 whatever their count.
    TIEWorkBitmap signs = FloatMap(5, 5, [](int r, int c) { return (r + c) % 2 ? 3.0f : -3.0f; });
    TIEWorkBitmap none(5, 5);
    none[2][2] = 1; // on: the centre (-3); off: four 3s and four -3s
    // The centre (2, 2) has (2 + 2) % 2 = 0, so it holds -3. The off sum 4 * 3 + 4 * (-3) is 0,
    // and its mean is taken as 0.
    EXPECT_DOUBLE_EQ(sh_compute_adaptive_gradient(none, signs, 2, 2, rc), 0.0 - (-3.0));
    // Even and odd sizes: 7 -> 3 on each side; 4 -> 2. No window: 0.
    rc.window_size = 4;
    TIEWorkBitmap allOff(5, 5);
    // Window 4 averages the whole 5 x 5 map, 0..24, whose mean is 12.
    EXPECT_DOUBLE_EQ(sh_compute_adaptive_gradient(allOff, sm, 2, 2, rc), 12.0);
    for (int ws : {0, -1, -50}) {
        rc.window_size = ws;
        // Zero and negative windows must give exactly 0, with no window read.
        EXPECT_EQ(sh_compute_adaptive_gradient(allOff, sm, 2, 2, rc), 0.0);
    }
}

TEST(ShenCastanSteps, ZeroCrossingsTakeEachCandidatesOwnGradient) {
    // Values over many magnitudes and both signs, so that any change of the summing order shows.
    // Wide enough for dense runs of candidates to be summed in lanes, with a sparse band too.
    const int nr = 64, nc = 260;
    testimg::Rng rng(17);
    // Magnitudes are scaled by 2^-40..2^8 with random signs, so any reordering of the sums would
    // change the float result.
    TIEWorkBitmap sm = FloatMap(nc, nr, [&](int, int) {
        const float m = static_cast<float>(rng.Int(1, 1000000)) / 997.0f;
        return (rng.Int(0, 1) ? m : -m) * std::ldexp(1.0f, rng.Int(-40, 8));
    });
    TIEWorkBitmap bli(nc, nr);
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c) bli[r][c] = static_cast<uint8_t>(rng.Int(0, c > 200 ? 12 : 2) == 0 ? 0 : 1);
    for (int ws : {7, 1, 2, 3, 8, 50, 0, -3}) {
        tsh_rc rc;
        rc.window_size = ws;
        // Filled with 9 so every non-candidate must be written to 0, not left untouched.
        TIEWorkBitmap orig = FloatMap(nc, nr, [](int, int) { return 9.0f; });
        sh_locate_zero_crossings(orig, sm, bli, nr, nc, rc);
        int candidates = 0;
        for (int r = 0; r < nr; ++r)
            for (int c = 0; c < nc; ++c) {
                const bool inside = r >= 25 && r <= nr - 26 && c >= 25 && c <= nc - 26;
                float want = 0.0f;
                // The expected value uses the library's own step functions: gradient at each
                // interior candidate, 0 elsewhere.
                if (inside && sh_is_candidate_edge(bli, sm, r, c, rc)) {
                    want = static_cast<float>(sh_compute_adaptive_gradient(bli, sm, r, c, rc));
                    ++candidates;
                }
                ASSERT_EQ(orig.FRow(r)[c], want) << "window " << ws << " at " << r << "," << c;
            }
        EXPECT_GT(candidates, 50);
    }
}

TEST(ShenCastanSteps, ThresholdsFromTheHistogramAndKDownToMinusOne) {
    const int n = 60; // interior 25..34: 100 pixels
    TIEWorkBitmap lap = FloatMap(n, n, [](int r, int c) {
        if (r < 25 || r > 34 || c < 25 || c > 34) return 0.0f;
        // The interior of the 60 x 60 map holds 0..99, one value per pixel; the margin is 0 and
        // outside the histogram.
        return static_cast<float>((r - 25) * 10 + (c - 25)); // 0..99
    });
    tsh_rc rc;
    rc.lap = &lap;
    double low = 0, hi = 0;
    // vmin 0, vmax 99, scale 256 / 100: the values 0..99 fill bins trunc(v * 2.56). A ratio of
    // 10 / 3600 wants the top 10 values: bins down to trunc(90 * 2.56) = 230.
    rc.ratio = 10.0 / (n * n);
    sh_estimate_thresh(low, hi, n, n, rc);
    const double scale = 256.0 / 100.0;
    EXPECT_DOUBLE_EQ(hi, 230 / scale);
    EXPECT_DOUBLE_EQ(low, hi / 2);
    // Ratio 1 wants every embedded pixel (3600), more than the interior holds: k reaches -1.
    rc.ratio = 1.0;
    sh_estimate_thresh(low, hi, n, n, rc);
    EXPECT_DOUBLE_EQ(hi, -1 / scale);
    // vmin starts at |lap[20][20]| (0), so a map of positive values still bins from 0.
    TIEWorkBitmap pos = FloatMap(n, n, [](int r, int c) { return (r >= 25 && r <= 34 && c >= 25 && c <= 34) ? 50.0f : 0.0f; });
    rc.lap = &pos;
    rc.ratio = 0.0;
    sh_estimate_thresh(low, hi, n, n, rc);
    EXPECT_DOUBLE_EQ(hi, 255 / (256.0 / 51.0));
    // Ratio not a number or beyond every count: no undefined conversion.
    rc.ratio = 1e300;
    sh_estimate_thresh(low, hi, n, n, rc);
    EXPECT_DOUBLE_EQ(hi, -1 / (256.0 / 51.0));
    // A NaN ratio is expected to leave k at 255, as ratio 0 does.
    rc.ratio = std::numeric_limits<double>::quiet_NaN();
    sh_estimate_thresh(low, hi, n, n, rc);
    EXPECT_DOUBLE_EQ(hi, 255 / (256.0 / 51.0));
}

namespace {

// A hand-made gradient map with its edge map and state for sh_mark_connected.
struct ChainFixture {
    // rc holds the addresses of this object's own lap and edges, so a copy would still point at
    // the original.
    TIEWorkBitmap lap, edges;
    tsh_rc rc;
    ChainFixture(int n, std::initializer_list<std::tuple<int, int, float>> values)
        : lap(n, n, TIEWorkPixel::Float), edges(n, n) {
        for (auto [r, c, v] : values) lap.FRow(r)[c] = v;
        rc.lap = &lap;
        rc.edges = &edges;
        rc.nr = rc.nc = n;
        // Pixels with gradient at or below 1 are followed but not marked as edges.
        rc.low_thresh = 1.0;
    }
};

} // namespace

TEST(ShenCastanSteps, ChainIsFollowedThroughTheFirstNeighbourThatAccepts) {
    // (5, 5) has non-zero neighbours left (5, 4) and below (6, 5). Order: right, left first: the
    // chain goes left, and from (5, 4) its down-right neighbour (6, 5) is the next.
    ChainFixture f(12, {{5, 5, 5.0f}, {5, 4, 5.0f}, {6, 5, 5.0f}, {7, 7, 5.0f}});
    f.rc.thinFactor = 2;
    EXPECT_TRUE(sh_mark_connected(5, 5, 0, f.rc));
    EXPECT_EQ(f.edges[5][5], 1);   // level 0 is never thinned
    EXPECT_EQ(f.edges[5][4], 255); // level 1, followed, 1 mod 2 != 0: thinned
    EXPECT_EQ(f.edges[6][5], 1);   // level 2, the chain's end
    EXPECT_EQ(f.edges[7][7], 0);   // next to no pixel of the chain: never reached
    // Already visited, zero gradient and outside: refused.
    EXPECT_FALSE(sh_mark_connected(5, 5, 0, f.rc));
    EXPECT_FALSE(sh_mark_connected(0, 0, 0, f.rc));
    EXPECT_FALSE(sh_mark_connected(-1, 3, 0, f.rc));
    EXPECT_FALSE(sh_mark_connected(3, 12, 0, f.rc));
}

TEST(ShenCastanSteps, ThinFactorTwoKeepsEveryOtherPixelAndTheLast) {
    // A horizontal run of ten pixels, one below the low threshold: followed, never an edge.
    std::initializer_list<std::tuple<int, int, float>> run = {
        {30, 30, 9.0f}, {30, 31, 9.0f}, {30, 32, 9.0f}, {30, 33, 0.5f}, {30, 34, 9.0f},
        {30, 35, 9.0f}, {30, 36, 9.0f}, {30, 37, 9.0f}, {30, 38, 9.0f}, {30, 39, 9.0f}};
    // With thin 3, levels 1, 2, 4, 5, 7 and 8 are demoted; column 39 ends the chain and keeps 1.
    // Thin 0 and -3 demote nothing.
    for (int thin : {2, 0, -3, 3}) {
        ChainFixture f(60, run);
        f.rc.thinFactor = thin;
        EXPECT_TRUE(sh_mark_connected(30, 30, 0, f.rc));
        for (int c = 30; c <= 39; ++c) {
            const int level = c - 30;
            int want = c == 33 ? 255 : 1;
            if (thin > 0 && level > 0 && c != 39 && level % thin != 0) want = 255;
            EXPECT_EQ(f.edges[30][c], want) << "thin " << thin << " column " << c;
        }
    }
    // Starting at a level: thinning counts from there.
    ChainFixture g(60, run);
    g.rc.thinFactor = 2;
    sh_mark_connected(30, 30, 1, g.rc);
    EXPECT_EQ(g.edges[30][30], 255);
    EXPECT_EQ(g.edges[30][31], 1);
}

// Random 24 x 24 maps, with about a quarter zero and the rest 1..4. Low is 2, chains start at the
// 4s in scan order, and thin runs 0..3 with the seed. Each return value and the final edge map
// must equal the recursive Ref::Mark.
TEST(ShenCastanSteps, MatchesTheRecursiveDefinitionOnRandomMaps) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        testimg::Rng rng(seed);
        const int n = 24;
        ChainFixture f(n, {});
        Ref ref{0.9, 0, 0, 0, 7, static_cast<int>(seed % 4), true};
        ref.nr = ref.nc = n;
        ref.lap.assign(n, std::vector<double>(n, 0.0));
        ref.edges.assign(n, std::vector<int>(n, 0));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const int v = rng.Int(0, 3) == 0 ? 0 : rng.Int(1, 4);
                f.lap.FRow(r)[c] = static_cast<float>(v);
                ref.lap[r][c] = v;
            }
        f.rc.thinFactor = ref.thin;
        f.rc.low_thresh = ref.low = 2.0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                if (ref.lap[r][c] > 3.0) {
                    ASSERT_EQ(sh_mark_connected(r, c, 0, f.rc), ref.Mark(r, c, 0));
                }
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) ASSERT_EQ(f.edges[r][c], ref.edges[r][c]) << seed << " at " << r << "," << c;
    }
}

TEST(ShenCastanSteps, ChainOfMillionsOfPixelsNeedsNoDeepStack) {
    // Every gradient non-zero: one chain snakes through nearly the whole map.
    const int n = 1800;
    ChainFixture f(n, {});
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) f.lap.FRow(r)[c] = 2.0f;
    f.rc.thinFactor = 2;
    EXPECT_TRUE(sh_mark_connected(0, 0, 0, f.rc));
    // The same walk, step by step: move to the first free neighbour; every pixel but the first
    // and the last with an odd level is thinned.
    std::vector<uint8_t> want(static_cast<size_t>(n) * n, 0);
    const int di[8] = {0, 0, 1, 1, 1, -1, -1, -1}, dj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
    int i = 0, j = 0;
    int64_t level = 0, visited = 1;
    want[0] = 1;
    // Mirrors Mark's walk: take the first free neighbour in Mark's order, and stop when none is
    // left.
    for (;;) {
        int k = 0;
        for (; k < 8; ++k) {
            const int a = i + di[k], b = j + dj[k];
            if (a >= 0 && b >= 0 && a < n && b < n && want[static_cast<size_t>(a) * n + b] == 0) break;
        }
        if (k == 8) break;
        // Thinning applies to the pixel being left; with every gradient 2 above low 1, every pixel
        // is otherwise an edge.
        if (level > 0 && level % 2 != 0) want[static_cast<size_t>(i) * n + j] = 255;
        i += di[k];
        j += dj[k];
        ++level;
        ++visited;
        want[static_cast<size_t>(i) * n + j] = 1;
    }
    EXPECT_GT(visited, 3000000);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_EQ(f.edges[r][c], want[static_cast<size_t>(r) * n + c]) << r << "," << c;
}

TEST(ShenCastanSteps, ThresholdEdgesStartsOnlyAboveHigh) {
    // Interior values: a chain of 4s ending in a 1, and a lone 2; high is set by the ratio.
    const int n = 60;
    // The chain of 4s ends in a 1 that is followed from the 4s. The lone 2 at (33, 26) sits inside
    // the interior.
    TIEWorkBitmap lap = FloatMap(n, n, [](int r, int c) {
        if (r == 30 && c >= 30 && c <= 33) return 4.0f;
        if (r == 30 && c == 34) return 1.0f;
        if (r == 33 && c == 26) return 2.0f;
        return 0.0f;
    });
    for (bool hyst : {true, false}) {
        TIEWorkBitmap out(n, n);
        tsh_rc rc;
        // With scale 256 / 5, the 4s fill bin 204, the 2 bin 102 and the 1 bin 51. The count
        // reaches 5 at bin 102, so high = 102 / 51.2 ≈ 1.99, and the 2 starts its own chain.
        rc.ratio = 5.5 / (n * n); // target 5, the top five values: high just below 2
        rc.do_hysteresis = hyst;
        sh_threshold_edges(lap, out, n, n, rc);
        EXPECT_LT(rc.high_thresh, 2.0);
        EXPECT_GT(rc.high_thresh, 1.0);
        EXPECT_EQ(rc.low_thresh, hyst ? rc.high_thresh / 2 : rc.high_thresh);
        for (int c = 30; c <= 33; ++c) EXPECT_EQ(out[30][c], 1);
        // The 1 is followed: an edge with hysteresis (above high / 2), visited-only without.
        EXPECT_EQ(out[30][34], hyst ? 1 : 0);
        EXPECT_EQ(out[33][26], 1);
    }
}

TEST(ShenCastanSteps, DebedSetsColumnZeroAndTheLastRow) {
    // Margins of 27 on each side around a 4 x 3 result, as the embedding made them.
    TIEWorkBitmap res(4 + 54, 3 + 54);
    // res: 0 = edge. Everything an edge.
    tsh_rc rc;
    TIEBitmap out;
    sh_debed2(res, out, 25, rc);
    ASSERT_EQ(out.PixelFormat(), ie1g);
    ASSERT_EQ(out.Width(), 4);
    ASSERT_EQ(out.Height(), 3);
    const Bytes want = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}};
    EXPECT_EQ(Bits(out), want);
    // Row 27, column 29 is output pixel (2, 0) after removing the offset of 27.
    res[27][29] = 255;
    sh_debed2(res, out, 25, rc);
    EXPECT_EQ(out.Pixels_ie1g(2, 0), true);
    EXPECT_EQ(out.Pixels_ie1g(1, 0), false);
}

// ---------------------------------------------------------------- the whole detector

TEST(ShenCastan, MatchesTheTranscription) {
    struct Case { int w, h; double ratio; int window, thin; bool hyst; };
    // Covers single pixels and strips, a 3 x 2 image far smaller than the margin, ratios from
    // 0.035 to 0.99, and window 51. The transcription gets min(window, 50), so the detector is
    // expected to clamp it.
    const Case cases[] = {{1, 1, 0.05, 7, 0, true},   {1, 12, 0.05, 7, 0, true},  {12, 1, 0.1, 7, 2, true},
                          {3, 2, 0.2, 7, 0, false},  {40, 30, 0.05, 7, 0, true}, {40, 30, 0.2, 7, 2, true},
                          {33, 41, 0.99, 9, 3, false}, {50, 20, 0.035, 51, 0, true}, {26, 26, 0.1, 3, 0, true}};
    uint32_t seed = 3;
    for (const Case& c : cases)
        for (int kind = 0; kind < 2; ++kind) {
            // Each case runs on both a shapes image and a noise image, each with its own seed.
            auto img = kind == 0 ? Shapes(c.w, c.h, seed++) : testimg::Noise(c.w, c.h, ie24RGB, seed++);
            Ref ref{0.9, c.ratio, 0, 0, std::min(c.window, 50), c.thin, c.hyst};
            const Bytes want = ref.Run(*img);
            EXPECT_EQ(Detect(*img, c.ratio, 0.9, c.window, c.thin, c.hyst), want)
                << c.w << "x" << c.h << " ratio " << c.ratio << " kind " << kind;
        }
}

// A megapixel and more runs its row stages, column strips and threshold counts in bands: one
// thread and eight give the transcription's map (odd sizes: short last bands and strips).
TEST(ShenCastan, LargeImageInBandsMatchesTheTranscription) {
    // 1131 x 947 is over a megapixel, with odd sizes in both directions.
    auto img = Shapes(1131, 947, 11);
    for (auto [ratio, hyst] : {std::pair{0.035, true}, {0.2, false}}) {
        Ref ref{0.9, ratio, 0, 0, 7, 0, hyst};
        const Bytes want = ref.Run(*img);
        for (int threads : {1, 8}) {
            TIEThreadCount count(threads);
            EXPECT_EQ(Detect(*img, ratio, 0.9, 7, 0, hyst), want) << "ratio " << ratio << ", " << threads << " threads";
        }
    }
}

TEST(ShenCastan, FindsTheEdgesOfASquare) {
    TIEBitmap img(40, 40, ie24RGB);
    img.Fill(0);
    for (int y = 12; y < 28; ++y)
        for (int x = 12; x < 28; ++x) img.Pixels_ie24RGB(x, y) = CreateRGB(255, 255, 255);
    // A white 16 x 16 square covering 12..27 on black.
    const Bytes m = Detect(img, 0.05, 0.9, 7, 0, true);
    EXPECT_GT(CountEdges(m), 30);
    // Far from the square's border nothing is an edge.
    for (int y = 0; y < 39; ++y)
        for (int x = 1; x < 40; ++x) {
            // The band 9..30 minus the square's middle 15..24 is where edges may lie; everywhere
            // else must be 1.
            const bool nearBorder = x >= 9 && x <= 30 && y >= 9 && y <= 30 && !(x >= 15 && x <= 24 && y >= 15 && y <= 24);
            if (!nearBorder) {
                EXPECT_EQ(m[y][x], 1) << x << "," << y;
            }
        }
}

TEST(ShenCastan, ConstantImageHasNoEdgesAndTheBorderIsOne) {
    TIEBitmap img(30, 20, ie24RGB);
    img.Fill(0x405060);
    const Bytes m = Detect(img, 0.05, 0.9, 7, 0, true);
    EXPECT_EQ(CountEdges(m), 0);
    // Noise at ratio 0.3 yields edges, so the forced border of 1s is actually tested.
    auto noise = testimg::Noise(30, 20, ie24RGB, 8);
    const Bytes n = Detect(*noise, 0.3, 0.9, 7, 0, true);
    EXPECT_GT(CountEdges(n), 0);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(n[y][0], 1);
    for (int x = 0; x < 30; ++x) EXPECT_EQ(n[19][x], 1);
}

TEST(ShenCastan, WindowAboveFiftyIsFiftyAndNoWindowNoEdges) {
    auto img = Shapes(60, 40, 4);
    EXPECT_EQ(Detect(*img, 0.1, 0.9, 51, 0, true), Detect(*img, 0.1, 0.9, 50, 0, true));
    EXPECT_EQ(Detect(*img, 0.1, 0.9, 1000, 0, true), Detect(*img, 0.1, 0.9, 50, 0, true));
    // With window at or below 0 every gradient is 0, and no chain can mark a pixel.
    for (int w : {0, -1, -100}) EXPECT_EQ(CountEdges(Detect(*img, 0.1, 0.9, w, 0, true)), 0) << w;
    // ThinFactor at or below 0: nothing thinned.
    EXPECT_EQ(Detect(*img, 0.1, 0.9, 7, -4, true), Detect(*img, 0.1, 0.9, 7, 0, true));
}

TEST(ShenCastan, SourceMayBeTheDestination) {
    auto img = Shapes(30, 25, 9);
    const Bytes want = Detect(*img, 0.1, 0.9, 7, 0, true);
    TProgressRec p = NullProgressRec();
    // The same bitmap is passed as source and destination; the result must equal a run into a
    // separate bitmap.
    _IEEdgeDetect_ShenCastan(*img, *img, 0.1, 0.9, 7, 0, true, p);
    EXPECT_EQ(img->PixelFormat(), ie1g);
    EXPECT_EQ(Bits(*img), want);
}

TEST(ShenCastan, ProgressReportsTheSixStages) {
    auto img = Shapes(20, 20, 1);
    TIEBitmap dst;
    std::vector<int> got;
    TObject sender;
    TObject* seen = nullptr;
    TProgressRec p;
    p.fOnProgress = [&](TObject* s, int v) { got.push_back(v); seen = s; };
    p.Sender = &sender;
    _IEEdgeDetect_ShenCastan(*img, dst, 0.1, 0.9, 7, 0, true, p);
    // Six stages give k * 100 / 6 truncated: 16, 33, 50, 66, 83, 100.
    EXPECT_EQ(got, (std::vector<int>{16, 33, 50, 66, 83, 100}));
    EXPECT_EQ(seen, &sender);
    // A record without an event reports nothing and still detects.
    TProgressRec none = NullProgressRec();
    EXPECT_FALSE(none.fOnProgress.Assigned());
    EXPECT_EQ(none.Aborting, nullptr);
    bool abort = false;
    // NullProgressRec with a flag stores its address as Aborting; without one, Aborting is null.
    EXPECT_EQ(NullProgressRec(&abort).Aborting, &abort);
    _IEEdgeDetect_ShenCastan(*img, dst, 0.1, 0.9, 7, 0, true, none);
    EXPECT_EQ(dst.Width(), 20);
}

TEST(ShenCastan, BadParametersLeaveTheDestination) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto img = Shapes(20, 15, 2);
    struct Case { double ratio, smooth; };
    // Each case is expected to be rejected before any work: a NaN or infinite ratio, or a
    // smoothing factor that is NaN, infinite, 1.0, -1.0 or 3.0.
    for (const Case c : {Case{nan, 0.9}, Case{inf, 0.9}, Case{0.1, nan}, Case{0.1, inf}, Case{0.1, 1.0},
                         Case{0.1, -1.0}, Case{0.1, 3.0}}) {
        TIEBitmap dst(3, 3, ie8g);
        int calls = 0;
        TProgressRec p;
        p.fOnProgress = [&](TObject*, int) { ++calls; };
        _IEEdgeDetect_ShenCastan(*img, dst, c.ratio, c.smooth, 7, 0, true, p);
        EXPECT_EQ(dst.PixelFormat(), ie8g);
        EXPECT_EQ(dst.Width(), 3);
        // Rejection happens before the first progress report.
        EXPECT_EQ(calls, 0);
    }
    // A smoothing factor just inside the range and a negative one still run.
    EXPECT_EQ(Detect(*img, 0.1, -0.5, 7, 0, true).size(), 15u);
    TIEBitmap empty, dst(2, 2, ie8g);
    TProgressRec p = NullProgressRec();
    // An empty source is expected to leave the destination empty.
    _IEEdgeDetect_ShenCastan(empty, dst, 0.1, 0.9, 7, 0, true, p);
    EXPECT_TRUE(dst.IsEmpty());
}

// ---------------------------------------------------------------- the operation

TEST(ShenCastanOp, WholeImageIgnoresTheSelectionAndBecomesOneBit) {
    auto img = Shapes(30, 24, 5);
    const Bytes want = Detect(*img, 0.1, 0.9, 7, 0, true);
    perpixel::ViewFixture f(std::move(img));
    // The selection is set but must not limit the result, which equals a whole-image run.
    f.view.SelectRect(2, 2, 5, 5);
    perpixel::EventLog log;
    log.Hook(f.Proc());
    f.Proc().EdgeDetect_ShenCastan(0.1, 0.9, 7, 0, true);
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie1g);
    EXPECT_EQ(Bits(f.Bitmap()), want);
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Edge Detection");
    // The six stage reports are followed by one more report of 100.
    EXPECT_EQ(log.progress, (std::vector<int>{16, 33, 50, 66, 83, 100, 100}));
    EXPECT_EQ(log.finished, 1);
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
}

TEST(ShenCastanOp, GreyIsConvertedFirstAndARefusedFormatLeavesNoStep) {
    // An 8-bit grey source must be converted to 24-bit before the detector runs.
    perpixel::ViewFixture f(testimg::Noise(20, 20, ie8g, 3));
    f.Proc().EdgeDetect_ShenCastan(0.1, 0.9, 7, 0, true);
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie1g);
    // The format check comes before the undo step: undoing gives the converted image back.
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);

    perpixel::ViewFixture g(testimg::Noise(20, 20, ie8g, 3));
    // With automatic conversion off, the grey image is refused: no change, no undo step and no
    // finish event.
    g.Proc().AutoConvertFormat = false;
    perpixel::EventLog log;
    log.Hook(g.Proc());
    g.Proc().EdgeDetect_ShenCastan(0.1, 0.9, 7, 0, true);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie8g);
    EXPECT_EQ(g.Proc().UndoCount(), 0);
    EXPECT_EQ(log.finished, 0);
}

TEST(ShenCastanOp, BadParametersAreANoOpWithStepAndFinish) {
    auto img = Shapes(20, 20, 6);
    TIEBitmap want;
    want.Assign(*img);
    perpixel::ViewFixture f(std::move(img));
    perpixel::EventLog log;
    log.Hook(f.Proc());
    // Smoothing 1.0 and a NaN ratio are both rejected, yet each call still records an undo step,
    // reports 100 and finishes once. The bitmap stays equal to the copy taken beforehand.
    f.Proc().EdgeDetect_ShenCastan(0.1, 1.0, 7, 0, true);
    f.Proc().EdgeDetect_ShenCastan(std::numeric_limits<double>::quiet_NaN(), 0.9, 7, 0, true);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCount(), 1); // UndoLimit 1
    EXPECT_EQ(log.finished, 2);
    EXPECT_EQ(log.progress, (std::vector<int>{100, 100}));
}
