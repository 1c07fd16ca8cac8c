// Bump mapping, lens and wave against plain per-pixel transcriptions (whole copies, the map built
// per call, every formula in doubles as written), plus values worked out by hand, the no-change
// cases, the alpha channel and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "processing/Distortion.h"
#include "processing/IEColorConv.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::Px;
using perpixel::ViewFixture;

namespace {

// Takes its whole content from b through Assign, so a transcription or test can read or compare
// against this snapshot while the original bitmap is written.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// The cast truncates toward zero, not down: -42.67 gives -42 where floor would give -43, and the
// hand-worked bump values depend on that.
int RefTrunc(double v) { return static_cast<int>(v); } // callers keep v well inside int

// ---------------------------------------------------------------- bump: plain transcription

void RefBump(TIEBitmap& bmp, int LightX, int LightY, int LAmpX, int LAmpY, int pcf, TRGB color, int x1, int y1,
             int x2, int y2, std::vector<int>* progress) {
    // Only 24-bit RGB is processed, and a zero reach on either axis returns at once, because LAmpX
    // and LAmpY divide the light offsets below; nothing is pushed to progress.
    if (bmp.PixelFormat() != ie24RGB || LAmpX == 0 || LAmpY == 0) return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    // x2 and y2 are exclusive, and last is the inclusive last row, so a rectangle from 0 to 7 on a
    // 7-row image covers rows 0..6.
    const int colEnd = std::min(x2, bmp.Width()), last = std::min(y2, bmp.Height()) - 1;
    // An empty or fully outside rectangle returns here, before the map is built or any progress is
    // pushed; for example x1 = 3 with x2 = 3, or x1 = 8 on an 8-wide image.
    if (colEnd <= x1 || last < y1) return;
    // Progress per row is factor times rows done: for 11 rows factor = 100 / 10.5 = 9.52, so the
    // first row pushes 9.
    const double factor = 100 / (last - y1 + 0.5);
    uint8_t envmap[256][256];
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
            // u and v run from -1 to 127/128, so the map is a cone of light centred on index 128.
            const double u = (i - 128) / 128.0, v = (j - 128) / 128.0;
            // Points beyond the unit circle are held at 0 by the max; at the exact centre the
            // product is 256, which does not fit a byte, hence the replacement below.
            envmap[i][j] = static_cast<uint8_t>(RefTrunc(std::max(0.0, 1 - std::sqrt(u * u + v * v)) * 256));
        }
    // Each diagonal neighbour is at distance sqrt(2)/128, giving trunc(0.98895 * 256) = 253, so
    // the centre becomes (253 + 253) >> 1 = 253.
    envmap[128][128] = static_cast<uint8_t>((envmap[129][129] + envmap[127][127]) >> 1);
    // The height map is filled only inside the rectangle, and only those pixels are read from it.
    TIEBitmap bump(bmp.Width(), bmp.Height(), ie8g);
    for (int y = y1; y <= last; ++y)
        for (int x = x1; x < colEnd; ++x) {
            const TRGB c = bmp.Pixels_ie24RGB(x, y);
            // Integer luminance with weights 21, 71 and 8 percent, truncated: (100, 200, 50) gives
            // 16700 / 100 = 167, and white gives exactly 255.
            bump.Pixels_ie8(x, y) = static_cast<uint8_t>(std::clamp((21 * c.r + 71 * c.g + 8 * c.b) / 100, 0, 255));
        }
    const double cr = color.r / 255.0, cg = color.g / 255.0, cb = color.b / 255.0;
    // keep is the share of the original colour and light the share of the map's light; pcf outside
    // 0..100 makes one of them negative or above 1, and the clamps below catch the results.
    const double keep = pcf / 100.0, light = (100 - pcf) / 100.0;
    for (int y = y1; y <= last; ++y) {
        // Neighbours are clamped to the rectangle, so edge rows and columns take a one-sided
        // difference that includes the pixel itself.
        const int above = std::max(y - 1, y1), below = std::min(y + 1, last);
        for (int x = x1; x < colEnd; ++x) {
            const int left = std::max(x - 1, x1), right = std::min(x + 1, colEnd - 1);
            // In doubles, so that far lights clamp instead of overflowing.
            const double tx = std::trunc(static_cast<double>(int64_t(x) - LightX) / LAmpX * 128);
            // One reach of offset maps to 128: one column from the light with reach 3 gives -1/3 *
            // 128 = -42.67, truncated to -42.
            const double ty = std::trunc(static_cast<double>(int64_t(y) - LightY) / LAmpY * 128);
            // On a flat image the difference is 0, so nx = 0 - (-42) + 128 = 170; the clamp keeps
            // the index inside the 256-entry map even for far lights.
            const int nx = static_cast<int>(std::clamp(bump.Pixels_ie8(right, y) - bump.Pixels_ie8(left, y) - tx + 128, 0.0, 255.0));
            const int ny = static_cast<int>(std::clamp(bump.Pixels_ie8(x, below) - bump.Pixels_ie8(x, above) - ty + 128, 0.0, 255.0));
            const double L = envmap[nx][ny] * light;
            TRGB& p = bmp.Pixels_ie24RGB(x, y);
            // nearbyint uses the current rounding mode, round half to even by default, so 2.5
            // becomes 2 and 3.5 becomes 4.
            p.r = static_cast<uint8_t>(std::clamp(static_cast<int>(std::nearbyint(p.r * keep + L * cr)), 0, 255));
            p.g = static_cast<uint8_t>(std::clamp(static_cast<int>(std::nearbyint(p.g * keep + L * cg)), 0, 255));
            p.b = static_cast<uint8_t>(std::clamp(static_cast<int>(std::nearbyint(p.b * keep + L * cb)), 0, 255));
        }
        // Pushed after each finished row, counting from the rectangle's first row.
        if (progress) progress->push_back(RefTrunc(factor * (y - y1 + 1)));
    }
}

// ---------------------------------------------------------------- lens: plain transcription

void RefLens(TIEBitmap& bmp, int xx, int yy, int width, int height, double refraction, std::vector<int>* progress) {
    // Written as !(>= 1) so that NaN, which fails every comparison, also returns early along with
    // magnitudes below 1.
    if (bmp.PixelFormat() != ie24RGB || !(std::fabs(refraction) >= 1)) return;
    const int W = bmp.Width(), H = bmp.Height();
    // width / 2 truncates toward zero, so width 15 reaches 7 each side; corners are clamped into
    // the image, so a lens past the bottom right stops at the last column and row.
    const int x1 = std::clamp(xx - width / 2, 0, W - 1), y1 = std::clamp(yy - height / 2, 0, H - 1);
    const int x2 = std::clamp(xx + width / 2, 0, W - 1), y2 = std::clamp(yy + height / 2, 0, H - 1);
    // x2 and y2 are not included: centre 10 and width 14 give x1 = 3, x2 = 17 and rw = 14,
    // covering columns 3..16.
    const int rw = x2 - x1, rh = y2 - y1;
    // Width 1 halves to 0, and a negative size or a region clamped onto one edge gives rw or rh of
    // 0 or less.
    if (rw <= 0 || rh <= 0) return;
    const double a = rw / 2.0, b = rh / 2.0, asqr = a * a, bsqr = b * b;
    // Source pixels are read from this snapshot while dest collects the result, so refracted reads
    // never see already written pixels.
    Dup orig(bmp);
    const bool hasAlpha = orig.HasAlphaChannel();
    TIEBitmap dest(rw, rh, ie24RGB);
    TIEBitmap destAlpha(rw, rh, ie8g);
    for (int col = 0; col < rw; ++col) {
        // Pixel centres relative to the ellipse centre: with a = 7, column 0 gives -6.5 and column
        // 13 gives 6.5.
        const double x = col - a + 0.5, xsqr = x * x;
        for (int row = 0; row < rh; ++row) {
            // y grows upward: with b = 5, row 0 gives 4.5; dy is negated again before use.
            const double y = -0.5 - (row - b), ysqr = y * y;
            // Outside the ellipse each pixel maps to itself.
            int sx = x1 + col, sy = y1 + row;
            // The ellipse test x²/a² + y²/b² < 1, multiplied through by b².
            if (ysqr < bsqr - bsqr * xsqr / asqr) {
                // find_projected_pos, written out.
                const double c = std::min(a, b);
                // Height of an ellipsoid surface of depth c = min(a, b) above the point; at the
                // centre it equals c.
                double n2 = std::sqrt((1 - (x * x / (a * a) + y * y / (b * b))) * (c * c));
                // A negative refraction flips the surface so the lens bends rays the other way.
                if (refraction <= 0) n2 = -n2;
                const double pi2 = 1.5707963267948966;
                const double nxa = std::acos(x / std::sqrt(x * x + n2 * n2));
                // Snell's law: the incidence angle pi/2 - nxa has its sine divided by
                // |refraction|; an infinite refraction gives t2x = 0.
                const double t2x = std::asin(std::sin(pi2 - nxa) * 1 / std::fabs(refraction));
                // With |refraction| = 1, t2x = pi/2 - nxa, so the tangent is of 0 and dx = x; then
                // dx + a = col + 0.5 truncates back to col, which is why refraction 1 leaves the
                // region unchanged.
                const double dx = x - std::tan(pi2 - (nxa + t2x)) * n2;
                const double nya = std::acos(y / std::sqrt(y * y + n2 * n2));
                const double t2y = std::asin(std::sin(pi2 - nya) * 1 / std::fabs(refraction));
                const double dy = -(y - std::tan(pi2 - (nya + t2y)) * n2);
                // Offsets are clamped so the source stays inside the image, though it may lie
                // outside the lens region.
                sy = y1 + std::clamp(RefTrunc(dy + b), 0, H - 1 - y1);
                sx = x1 + std::clamp(RefTrunc(dx + a), 0, W - 1 - x1);
            }
            dest.Pixels_ie24RGB(col, row) = orig.Pixels_ie24RGB(sx, sy);
            // Alpha comes from the same source pixel as the colour, so the two move together.
            if (hasAlpha) destAlpha.Pixels_ie8(col, row) = orig.AlphaChannel()->Pixels_ie8(sx, sy);
        }
        // Progress per column, same form as the bump: trunc(100 / (rw - 0.5) * columns done).
        if (progress) progress->push_back(RefTrunc(100 / (rw - 1 + 0.5) * (col + 1)));
    }
    dest.CopyRectTo(bmp, 0, 0, x1, y1, rw, rh);
    if (hasAlpha) {
        destAlpha.CopyRectTo(*bmp.AlphaChannel(), 0, 0, x1, y1, rw, rh);
        // Full is recomputed after the copy, since moved alpha values may make it opaque or not.
        bmp.AlphaChannel()->SyncFull();
    }
}

// ---------------------------------------------------------------- wave: plain transcription

void RefWave(TIEBitmap& bmp, int amplitude, int wavelength, int phase, bool reflective, std::vector<int>* progress) {
    // Zero amplitude or wavelength returns before the alpha is touched, so nothing is pushed to
    // progress.
    if (amplitude == 0 || wavelength == 0) return;
    if (bmp.HasAlphaChannel()) {
        // The alpha is waved first, with the same parameters and the same progress vector, so
        // progress runs once for the alpha and again for the image.
        RefWave(*bmp.AlphaChannel(), amplitude, wavelength, phase, reflective, progress);
        bmp.AlphaChannel()->SyncFull();
    }
    const int W = bmp.Width(), H = bmp.Height();
    // Bytes per pixel index the raw scan line, which serves 8-bit grey, 24-bit RGB, CMYK and
    // 32-bit RGB alike.
    const int bpp = bmp.BitCount() / 8;
    Dup src(bmp);
    // Degrees to radians.
    const double fphase = phase * 3.141592653589793 / 180;
    const double cen_x = (W - 1) / 2.0, cen_y = (H - 1) / 2.0, xhsiz = W / 2.0, yhsiz = H / 2.0;
    double xscale = 1, yscale = 1;
    if (xhsiz < yhsiz) xscale = yhsiz / xhsiz;
    // The shorter half-size is scaled up so ripples stay circular: 17x6 gives xhsiz 8.5, yhsiz 3
    // and yscale 2.833.
    if (xhsiz > yhsiz) yscale = xhsiz / yhsiz;
    auto at = [&](int x, int y, int k) -> int {
        // Neighbours outside the image count as 0 in every channel.
        if (x < 0 || y < 0 || x >= W || y >= H) return 0;
        return src.ScanLine(y)[x * bpp + k];
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double dx = (x - cen_x) * xscale, dy = (y - cen_y) * yscale;
            // Distance becomes an angle with one full sine period every 2 * wavelength pixels.
            const double d = std::sqrt(dx * dx + dy * dy) / (wavelength * 2) * 6.283185307179586;
            double needx, needy;
            if (reflective) {
                const double amnt = amplitude * std::fabs(std::sin(d + fphase));
                // The reflective mode scales the offset from the centre by |sin|; at a zero of the
                // sine the pixel samples the centre itself.
                needx = amnt * dx / xscale + cen_x;
                needy = amnt * dy / yscale + cen_y;
            } else {
                const double amnt = amplitude * std::sin(d + fphase);
                // The non-reflective mode adds the same shift to both offsets; at the centre with
                // phase 0, d = 0 and the sine is 0, so need is the centre exactly.
                needx = (amnt + dx) / xscale + cen_x;
                needy = (amnt + dy) / yscale + cen_y;
            }
            // The upper bound W - 2 keeps xi + 1 and yi + 1 inside the image.
            const int xi = std::clamp(RefTrunc(needx), 0, W - 2), yi = std::clamp(RefTrunc(needy), 0, H - 2);
            for (int k = 0; k < bpp; ++k)
                bmp.ScanLine(y)[x * bpp + k] = static_cast<uint8_t>(
                    IEBilinear(needx, needy, at(xi, yi, k), at(xi + 1, yi, k), at(xi, yi + 1, k), at(xi + 1, yi + 1, k)));
        }
        // Pushed before the row counts as done: 4 rows push 0, 25, 50 and 75.
        if (progress) progress->push_back(RefTrunc(100.0 / H * y));
    }
}

// Routes progress events to the log, tagged with the given sender.
TProgressRec Rec(EventLog& log, TObject* sender) {
    TProgressRec p;
    p.fOnProgress = log.Event();
    p.Sender = sender;
    return p;
}

std::unique_ptr<TIEBitmap> Flat(int w, int h, int level) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    // level * 0x010101 repeats the level in all three bytes, for example 90 gives 0x5A5A5A, a flat
    // grey.
    b->Fill(static_cast<double>(level * 0x010101));
    return b;
}

} // namespace

// ================================================================ bump mapping

TEST(BumpMapping, MatchesPlainTranscription) {
    struct Case { int lx, ly, ax, ay, pcf; TRGB colour; int x1, y1, x2, y2; };
    const Case cases[] = {
        {5, 4, 10, 10, 30, Px(255, 255, 255), 0, 0, 100, 100},
        {-20, 40, 7, -3, 0, Px(200, 120, 40), 2, 1, 13, 9},
        {8, 8, -50, 25, 100, Px(9, 99, 199), -4, -4, 8, 6},
        {3, 2, 1, 1, 250, Px(255, 0, 0), 0, 0, 16, 11},     // pcf beyond 100: clamped results
        {0, 0, 2, 2, -60, Px(0, 255, 255), 5, 3, 6, 4},       // a single pixel
        {2147483647, -2147483647 - 1, 1, 1, 50, Px(1, 2, 3), 0, 0, 16, 11}, // offsets in 64 bits
    };
    int seed = 1;
    for (const Case& c : cases) {
        // A different image per case, from the running seed.
        auto img = testimg::PhotoLike(16, 11, static_cast<uint32_t>(seed++));
        Dup want(*img);
        std::vector<int> wantProgress;
        RefBump(want, c.lx, c.ly, c.ax, c.ay, c.pcf, c.colour, c.x1, c.y1, c.x2, c.y2, &wantProgress);
        EventLog log;
        TObject sender;
        TProgressRec p = Rec(log, &sender);
        // The real routine runs on the original while the transcription ran on the copy; pixels
        // and the progress sequence must both agree.
        _BumpMapping(*img, c.lx, c.ly, c.ax, c.ay, c.pcf, c.colour, c.x1, c.y1, c.x2, c.y2, p);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << "case " << seed - 1;
        EXPECT_EQ(log.progress, wantProgress) << "case " << seed - 1;
        // Every progress event must carry the sender that was passed in.
        for (TObject* s : log.senders) EXPECT_EQ(s, &sender);
    }
}

TEST(BumpMapping, HandWorkedValues) {
    struct Case { const char* what; int level, lightX, reachX, pcf; TRGB colour; int x; int want; };
    const Case cases[] = {
        // Under the light a flat image has no tilt: the map's centre, (253 + 253) shr 1.
        {"map centre", 90, 3, 5, 0, Px(255, 255, 255), 3, 253},
        // One column left of the light with reach 3: -1/3 * 128 = -42.67 truncates to -42, so
        // nx = 170 and the map gives trunc((1 - 42/128) * 256) = 172 (floor would give 170).
        {"tilt truncates toward zero", 90, 3, 3, 0, Px(255, 255, 255), 2, 172},
        {"and symmetric to the right", 90, 3, 3, 0, Px(255, 255, 255), 4, 172},
        // A black light at pcf 50 halves the level: 5 * 0.5 = 2.5 rounds to 2, 7 * 0.5 to 4.
        {"half to even, down", 5, 3, 5, 50, Px(0, 0, 0), 1, 2},
        {"half to even, up", 7, 3, 5, 50, Px(0, 0, 0), 1, 4},
        // pcf 100 keeps every colour.
        {"pcf 100", 123, 3, 5, 100, Px(255, 255, 255), 0, 123},
    };
    for (const Case& c : cases) {
        auto img = Flat(7, 5, c.level);
        TProgressRec p = NullProgressRec();
        // Light at row 2 with y reach 4, sampled on row 2, so ty = 0 and ny = 128 on the flat
        // image; only the x offset varies between cases.
        _BumpMapping(*img, c.lightX, 2, c.reachX, 4, c.pcf, c.colour, 0, 0, 7, 5, p);
        const TRGB px = img->Pixels_ie24RGB(c.x, 2);
        EXPECT_EQ(px.r, c.want) << c.what;
        EXPECT_EQ(px.g, c.want) << c.what;
        EXPECT_EQ(px.b, c.want) << c.what;
    }
}

TEST(BumpMapping, NoChangeCases) {
    struct Case { const char* what; TIEPixelFormat pf; int ax, ay, x1, y1, x2, y2; };
    const Case cases[] = {
        {"LampX 0", ie24RGB, 0, 5, 0, 0, 8, 6},
        {"LampY 0", ie24RGB, 5, 0, 0, 0, 8, 6},
        {"ie8g", ie8g, 5, 5, 0, 0, 8, 6},
        {"ie32RGB", ie32RGB, 5, 5, 0, 0, 8, 6},
        {"empty rectangle", ie24RGB, 5, 5, 3, 3, 3, 6},
        {"rectangle outside", ie24RGB, 5, 5, 8, 0, 12, 6},
        {"negative rectangle", ie24RGB, 5, 5, -5, -5, 0, -1},
    };
    for (const Case& c : cases) {
        auto img = testimg::Noise(8, 6, c.pf, 4);
        Dup want(*img);
        EventLog log;
        TProgressRec p = Rec(log, nullptr);
        // Every case must return before any progress event.
        _BumpMapping(*img, 2, 2, c.ax, c.ay, 20, Px(255, 255, 255), c.x1, c.y1, c.x2, c.y2, p);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.what;
        EXPECT_TRUE(log.progress.empty()) << c.what;
    }
}

// ================================================================ lens

TEST(Lens, MatchesPlainTranscription) {
    struct Case { int cx, cy, w, h; double refraction; bool alpha; };
    const Case cases[] = {
        {10, 8, 14, 10, 1.5, false},
        {10, 8, 14, 10, -2.0, true},
        {0, 0, 30, 30, 3.7, true},       // reaches past the top left
        {19, 15, 40, 9, 1.1, false},     // past the bottom right: cut at the last column and row - 1
        {7, 9, 5, 16, 100.0, true},
        {10, 8, 15, 11, -1.0, false},    // odd sizes: ends by div toward zero
        {10, 8, 3, 3, std::numeric_limits<double>::infinity(), false},
    };
    int seed = 3;
    for (const Case& c : cases) {
        auto img = testimg::PhotoLike(21, 17, static_cast<uint32_t>(seed++));
        // Half the cases carry alpha, which must move with the colour.
        if (c.alpha) testimg::AddRandomAlpha(*img, 9);
        Dup want(*img);
        std::vector<int> wantProgress;
        RefLens(want, c.cx, c.cy, c.w, c.h, c.refraction, &wantProgress);
        EventLog log;
        TProgressRec p = Rec(log, nullptr);
        _lens(*img, c.cx, c.cy, c.w, c.h, c.refraction, p);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << "case " << seed - 3;
        EXPECT_EQ(log.progress, wantProgress) << "case " << seed - 3;
        if (c.alpha) {
            // The Full flag must also match after SyncFull.
            EXPECT_EQ(img->AlphaChannel()->Full, want.AlphaChannel()->Full);
        }
    }
}

TEST(Lens, RefractionOneCopiesTheRegionUnchanged) {
    auto img = testimg::Noise(23, 19, ie24RGB, 5);
    Dup want(*img);
    TProgressRec p = NullProgressRec();
    // Both an even and an odd size must leave the region as it was.
    _lens(*img, 11, 9, 20, 16, 1.0, p);
    _lens(*img, 11, 9, 21, 17, -1.0, p);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

TEST(Lens, RefractingLensMovesPixelsOnlyInsideItsRegion) {
    auto img = testimg::Noise(20, 20, ie24RGB, 6);
    Dup before(*img);
    TProgressRec p = NullProgressRec();
    // Centre 10 and size 10 give x1 = 5 and x2 = 15, so the changed area is columns and rows
    // 5..14, matching inRegion.
    _lens(*img, 10, 10, 10, 10, 2.5, p);
    int changed = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inRegion = x >= 5 && x < 15 && y >= 5 && y < 15;
            if (img->Pixels_ie24RGB(x, y) != before.Pixels_ie24RGB(x, y)) {
                EXPECT_TRUE(inRegion) << x << "," << y;
                ++changed;
            }
        }
    // A refracting lens must move more than a handful of pixels.
    EXPECT_GT(changed, 10);
}

TEST(Lens, NoChangeCases) {
    struct Case { const char* what; TIEPixelFormat pf; int cx, cy, w, h; double refraction; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"refraction 0.5", ie24RGB, 6, 5, 8, 8, 0.5},
        {"refraction -0.99", ie24RGB, 6, 5, 8, 8, -0.99},
        {"refraction 0", ie24RGB, 6, 5, 8, 8, 0.0},
        {"refraction NaN", ie24RGB, 6, 5, 8, 8, nan},
        {"negative width", ie24RGB, 6, 5, -8, 8, 2.0},
        {"negative height", ie24RGB, 6, 5, 8, -8, 2.0},
        {"width 1 (div gives 0)", ie24RGB, 6, 5, 1, 8, 2.0},
        {"region beyond the right edge", ie24RGB, 40, 5, 8, 8, 2.0},
        {"ie8g", ie8g, 6, 5, 8, 8, 2.0},
        {"huge centre and size", ie24RGB, 2147483647, 5, 2147483647, 8, 2.0},
    };
    for (const Case& c : cases) {
        auto img = testimg::Noise(12, 10, c.pf, 2);
        Dup want(*img);
        EventLog log;
        TProgressRec p = Rec(log, nullptr);
        _lens(*img, c.cx, c.cy, c.w, c.h, c.refraction, p);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.what;
        EXPECT_TRUE(log.progress.empty()) << c.what;
    }
}

TEST(Lens, AlphaIsTakenFromTheSamePixelAndFullIsRecomputed) {
    // An opaque alpha not yet marked Full is found full afterwards.
    auto img = testimg::Noise(12, 10, ie24RGB, 2);
    // Cleared on purpose, so only a recomputation can set it again.
    img->AlphaChannel()->Full = false;
    TProgressRec p = NullProgressRec();
    _lens(*img, 6, 5, 8, 8, 2.0, p);
    EXPECT_TRUE(img->AlphaChannel()->Full);
    // Colour and alpha move together: alpha made equal to the red channel stays equal to it.
    auto img2 = testimg::Noise(12, 10, ie24RGB, 3);
    TIEBitmap* a = img2->AlphaChannel();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) a->Pixels_ie8(x, y) = img2->Pixels_ie24RGB(x, y).r;
    _lens(*img2, 6, 5, 10, 8, -3.0, p);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(a->Pixels_ie8(x, y), img2->Pixels_ie24RGB(x, y).r) << x << "," << y;
    // The alpha varies with red, so it is not full.
    EXPECT_FALSE(a->Full);
}

// ================================================================ wave

TEST(Wave, MatchesPlainTranscriptionInEveryFormatAndShape) {
    struct Shape { int w, h; };
    struct Params { int amplitude, wavelength, phase; bool reflective; };
    const Shape shapes[] = {{2, 2}, {9, 9}, {17, 6}, {5, 13}};
    // Includes negative amplitude, negative wavelength and amplitude 1000 with wavelength 1, which
    // sends reads past the edges.
    const Params params[] = {{3, 4, 0, false}, {5, 7, 45, true}, {-4, 3, 200, false}, {2, -6, -30, true},
                             {1000, 1, 90, false}};
    int seed = 1;
    for (TIEPixelFormat pf : {ie8g, ie24RGB, ieCMYK, ie32RGB})
        for (const Shape& s : shapes)
            for (const Params& q : params) {
                auto img = testimg::Noise(s.w, s.h, pf, static_cast<uint32_t>(seed++));
                // Every third run carries alpha, so it is waved first.
                if (seed % 3 == 0) testimg::AddRandomAlpha(*img, static_cast<uint32_t>(seed));
                Dup want(*img);
                std::vector<int> wantProgress;
                RefWave(want, q.amplitude, q.wavelength, q.phase, q.reflective, &wantProgress);
                EventLog log;
                TProgressRec p = Rec(log, nullptr);
                IEWave(*img, q.amplitude, q.wavelength, q.phase, q.reflective, p);
                // ASSERT stops at the first mismatch among the 80 runs.
                ASSERT_EQ("", testimg::CompareBitmaps(*img, want))
                    << PixelFormatName(pf) << " " << s.w << "x" << s.h << " a" << q.amplitude << " w" << q.wavelength;
                ASSERT_EQ(log.progress, wantProgress);
                if (img->HasAlphaChannel()) {
                    EXPECT_EQ(img->AlphaChannel()->Full, want.AlphaChannel()->Full);
                }
            }
}

TEST(Wave, CentreKeepsItsPixelWithoutReflectionAtPhaseZero) {
    auto img = testimg::Noise(11, 11, ie24RGB, 8);
    // (5, 5) is the exact centre of 11x11, where d = 0 and the phase-0 sine gives no shift.
    const TRGB centre = img->Pixels_ie24RGB(5, 5);
    TProgressRec p = NullProgressRec();
    IEWave(*img, 4, 3, 0, false, p);
    EXPECT_EQ(img->Pixels_ie24RGB(5, 5), centre);
}

TEST(Wave, AlphaIsWavedFirstAndProgressRunsTwice) {
    auto img = testimg::Noise(6, 4, ie24RGB, 8);
    testimg::AddRandomAlpha(*img, 4);
    Dup alphaAlone(*img->AlphaChannel());
    TProgressRec none = NullProgressRec();
    // Waving the alpha on its own must give the same result as the alpha waved through the image.
    IEWave(alphaAlone, 3, 2, 10, true, none);
    EventLog log;
    TProgressRec p = Rec(log, nullptr);
    IEWave(*img, 3, 2, 10, true, p);
    EXPECT_EQ("", testimg::CompareBitmaps(*img->AlphaChannel(), alphaAlone));
    // Four rows of the alpha, then four of the image: trunc(25 * y).
    EXPECT_EQ(log.progress, (std::vector<int>{0, 25, 50, 75, 0, 25, 50, 75}));
}

TEST(Wave, NoChangeCases) {
    struct Case { const char* what; TIEPixelFormat pf; int w, h, amplitude, wavelength; };
    const Case cases[] = {
        {"amplitude 0", ie24RGB, 8, 8, 0, 5},
        {"wavelength 0", ie24RGB, 8, 8, 5, 0},
        {"width 1", ie24RGB, 1, 8, 5, 5},
        {"height 1", ie8g, 8, 1, 5, 5},
        {"ie1g", ie1g, 8, 8, 5, 5},
        {"ie16g", ie16g, 8, 8, 5, 5},
        {"ie48RGB", ie48RGB, 8, 8, 5, 5},
        {"ie8p", ie8p, 8, 8, 5, 5},
    };
    for (const Case& c : cases) {
        auto img = testimg::Noise(c.w, c.h, c.pf, 3);
        testimg::AddRandomAlpha(*img, 5);
        Dup want(*img);
        EventLog log;
        TProgressRec p = Rec(log, nullptr);
        // Also expected: the alpha stays unchanged and no progress is pushed.
        IEWave(*img, c.amplitude, c.wavelength, 30, true, p);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.what;
        EXPECT_TRUE(log.progress.empty()) << c.what;
    }
}

TEST(DistortionBadInput, EmptyBitmapsAreLeftAlone) {
    for (int w : {0, 5}) {
        // One side zero at a time: 0x4, then 5x0.
        const int h = w == 0 ? 4 : 0;
        TIEBitmap img;
        img.Allocate(w, h, ie24RGB);
        TProgressRec p = NullProgressRec();
        _BumpMapping(img, 0, 0, 3, 3, 10, Px(255, 255, 255), 0, 0, 9, 9, p);
        _lens(img, 2, 2, 4, 4, 2.0, p);
        IEWave(img, 3, 3, 0, true, p);
        EXPECT_EQ(img.Width(), w);
        EXPECT_EQ(img.Height(), h);
        // None of the three routines may create an alpha channel on an empty bitmap.
        EXPECT_FALSE(img.HasAlphaChannel());
    }
}

// ================================================================ operations

TEST(DistortionOps, CaptionsFormatsAndResults) {
    {
        auto img = testimg::PhotoLike(14, 9, 2);
        Dup want(*img);
        RefBump(want, 4, 3, 6, 6, 40, Px(250, 200, 100), 0, 0, 14, 9, nullptr);
        ViewFixture v(std::move(img));
        EventLog log;
        log.Hook(v.Proc());
        v.Proc().BumpMapping(4, 3, 6, 6, 40, Px(250, 200, 100));
        EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
        EXPECT_EQ(v.Proc().UndoCaptions(0), "Bump Map");
        // The operation's progress must end at 100 and finish once.
        EXPECT_EQ(log.progress.back(), 100);
        EXPECT_EQ(log.finished, 1);
    }
    {
        auto img = testimg::PhotoLike(14, 9, 3);
        Dup want(*img);
        RefLens(want, 7, 4, 10, 8, 1.8, nullptr);
        ViewFixture v(std::move(img));
        EventLog log;
        log.Hook(v.Proc());
        v.Proc().Lens(7, 4, 10, 8, 1.8);
        EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
        EXPECT_EQ(v.Proc().UndoCaptions(0), "Lens");
        // A lens that changes nothing still records its step (replacing the first: one step
        // kept) and finishes.
        v.Proc().Lens(7, 4, 10, 8, 0.5);
        EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
        EXPECT_EQ(log.finished, 2);
        EXPECT_EQ(v.Proc().UndoCount(), 1);
    }
    {
        // Grey stays grey for the wave; 1-bit becomes grey (its first preferred format).
        auto img = testimg::Noise(10, 7, ie8g, 4);
        Dup want(*img);
        RefWave(want, 2, 3, 15, false, nullptr);
        ViewFixture v(std::move(img));
        v.Proc().Wave(2, 3, 15, false);
        EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));
        EXPECT_EQ(v.Proc().UndoCaptions(0), "Wave");
        ViewFixture b(testimg::Noise(10, 7, ie1g, 4));
        b.Proc().Wave(2, 3, 15, false);
        EXPECT_EQ(b.Bitmap().PixelFormat(), ie8g);
        ViewFixture g(testimg::Noise(10, 7, ie8g, 4));
        // Bump mapping is expected to turn the grey image into 24-bit RGB.
        g.Proc().BumpMapping(1, 1, 3, 3, 10, Px(1, 2, 3));
        EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
    }
}

TEST(DistortionOps, SelectionPositionsAreRelativeToTheBox) {
    auto img = testimg::PhotoLike(20, 16, 5);
    Dup want(*img);
    // box holds the 10 by 8 area at (5, 4); the lens centre is given relative to it, and the
    // result is pasted back at the same place.
    TIEBitmap box(want, 5, 4, 10, 8);
    RefLens(box, 5, 4, 8, 6, 2.2, nullptr);
    box.CopyRectTo(want, 0, 0, 5, 4, 10, 8);
    ViewFixture v(std::move(img));
    // Corners 5..14 and 4..11 are inclusive, which matches the 10 by 8 box.
    v.view.SelectRect(5, 4, 14, 11);
    v.Proc().Lens(5, 4, 8, 6, 2.2);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want, false));
}
