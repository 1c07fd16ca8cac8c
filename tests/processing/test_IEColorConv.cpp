// The colour-space conversions and the rounding words: the fixed values of each model, the
// boundaries of every function, and sweeps of all 2^24 colours for ranges and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"

using namespace pictor;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int SlowSweepStride = 3;  // the L*a*b* sweep only, so the sanitizer run stays quick
#else
constexpr int SlowSweepStride = 1;
#endif

// Calls f(TRGB) for every colour whose blue index is a multiple of blueStride.
template <typename F> void ForEveryColour(F f, int blueStride = 1) {
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; b += blueStride) f(CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                                 static_cast<uint8_t>(b)));
}

// Smallest and largest signed difference seen, per channel (0 red, 1 green, 2 blue).
struct TDiffRange {
    int lo[3] = {INT_MAX, INT_MAX, INT_MAX};
    int hi[3] = {INT_MIN, INT_MIN, INT_MIN};
    void Add(const TRGB& got, const TRGB& want) {
        const int d[3] = {got.r - want.r, got.g - want.g, got.b - want.b};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], d[i]);
            hi[i] = std::max(hi[i], d[i]);
        }
    }
};

// The byte HSV2RGB makes of a 0..99 level.
uint8_t Level99(int x) { return static_cast<uint8_t>(std::nearbyint((x / 99.0) * 255)); }

// RGB2HSV written out plainly, each channel scaled in doubles: the conversion looks the
// scaling up in a table and must give the same bits.
void RGB2HSVPlain(const TRGB& c, int& H, int& S, int& V) {
    const int r = static_cast<int>(std::nearbyint((c.r / 255.0) * 99));
    const int g = static_cast<int>(std::nearbyint((c.g / 255.0) * 99));
    const int b = static_cast<int>(std::nearbyint((c.b / 255.0) * 99));
    V = std::max({r, g, b});
    const int d = V - std::min({r, g, b});
    S = V == 0 ? 0 : (d * 99) / V;
    if (S == 0) {
        H = 0;
        return;
    }
    if (r == V)
        H = ((g - b) * 60) / d;
    else if (g == V)
        H = ((b - r) * 60) / d + 120;
    else
        H = ((r - g) * 60) / d + 240;
    if (H < 0) H += 360;
}

// A pixel nothing writes by accident.
const TRGB Sentinel = CreateRGB(17, 34, 51);

} // namespace

// ---------------------------------------------------------------- rounding words

TEST(IEMath, RoundIsHalfToEvenAndSaturates) {
    struct Case { double v; int want; };
    const Case cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {0.49999999999999994, 0},
        {2.6, 3}, {-2.6, -3}, {2147483647.0, INT_MAX}, {2147483647.4, INT_MAX}, {2147483647.5, INT_MAX},
        {1e300, INT_MAX}, {-2147483648.0, INT_MIN}, {-2147483648.5, INT_MIN}, {-2147483649.0, INT_MIN},
        {-1e300, INT_MIN}, {std::numeric_limits<double>::infinity(), INT_MAX},
        {-std::numeric_limits<double>::infinity(), INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IERound(c.v), c.want) << c.v;
}

TEST(IEMath, TruncIsTowardZeroAndSaturates) {
    struct Case { double v; int want; };
    const Case cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.999, 0}, {-0.999, 0}, {7.0, 7}, {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX}, {-2147483648.9, INT_MIN}, {-2147483649.0, INT_MIN}, {1e300, INT_MAX},
        {-1e300, INT_MIN}, {std::numeric_limits<double>::infinity(), INT_MAX},
        {-std::numeric_limits<double>::infinity(), INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IETrunc(c.v), c.want) << c.v;
}

TEST(IEMath, TruncToByteEqualsTruncThenLimit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {std::nan(""), -inf, inf, -1e300, 1e300, -2147483649.5, 2147483648.0, -1.0,
                            -0.999999, -0.0, 0.0, 4.9406564584124654e-324, 0.5, 0.9999999, 1.0, 127.5,
                            254.99999999999997, 255.0, 255.00000000000003, 255.9999, 256.0, 1000.25};
    for (double v : cases) EXPECT_EQ(IETruncToByte(v), blimit(IETrunc(v))) << v;
    for (int i = -4000; i <= 4000; ++i) {
        const double v = i / 13.0;
        ASSERT_EQ(IETruncToByte(v), blimit(IETrunc(v))) << v;
    }
}

TEST(IEMath, LimitsAndMinMax) {
    EXPECT_EQ(blimit(-1), 0);
    EXPECT_EQ(blimit(0), 0);
    EXPECT_EQ(blimit(255), 255);
    EXPECT_EQ(blimit(256), 255);
    EXPECT_EQ(blimit(INT_MIN), 0);
    EXPECT_EQ(blimit(INT_MAX), 255);
    EXPECT_EQ(ilimit(5, 0, 99), 5);
    EXPECT_EQ(ilimit(-5, 0, 99), 0);
    EXPECT_EQ(ilimit(100, 0, 99), 99);
    EXPECT_EQ(imax(-3, 2), 2);
    EXPECT_EQ(imin(-3, 2), -3);
    // Every order of three values.
    const int v[3] = {-7, 4, 90};
    int p[3] = {0, 1, 2};
    do {
        int lo = 0, hi = 0;
        MinMaxInt(v[p[0]], v[p[1]], v[p[2]], lo, hi);
        EXPECT_EQ(lo, -7);
        EXPECT_EQ(hi, 90);
        uint8_t blo = 0, bhi = 0;
        MinMaxByte(static_cast<uint8_t>(v[p[0]] + 7), static_cast<uint8_t>(v[p[1]] + 7),
                   static_cast<uint8_t>(v[p[2]] + 7), blo, bhi);
        EXPECT_EQ(blo, 0);
        EXPECT_EQ(bhi, 97);
    } while (std::next_permutation(p, p + 3));
}

TEST(IEMath, PowerSpecialCases) {
    EXPECT_EQ(power(0.0, 0.0), 1.0);
    EXPECT_EQ(power(-5.0, 0.0), 1.0);
    EXPECT_EQ(power(std::numeric_limits<double>::quiet_NaN(), 0.0), 1.0);
    EXPECT_EQ(power(0.0, 2.4), 0.0);
    EXPECT_EQ(power(0.0, 3.0), 0.0);
    EXPECT_EQ(power(0.0, -1.0), std::numeric_limits<double>::infinity());
    // Whole exponents allow a negative base.
    EXPECT_EQ(power(-2.0, 3.0), -8.0);
    EXPECT_EQ(power(-2.0, 4.0), 16.0);
    EXPECT_EQ(power(-2.0, -2.0), 0.25);
    EXPECT_EQ(power(2.0, -3.0), 0.125);
    EXPECT_EQ(power(1.0, 2147483647.0), 1.0);
    EXPECT_EQ(power(-1.0, 2147483647.0), -1.0);
    EXPECT_EQ(power(-1.0, -2147483647.0), -1.0);
    // A negative base with a fractional exponent has no real power.
    EXPECT_TRUE(std::isnan(power(-2.0, 0.5)));
    // Beyond the whole-number range the exponential form takes over: ln(-1) is not a number.
    EXPECT_TRUE(std::isnan(power(-1.0, 4294967296.0)));
}

TEST(IEMath, PowerSquaresForWholeExponents) {
    // Exponent 5 is 1 + 4: the result is x times (x^2)^2, and 6 is (x^2) times ((x^2)^2),
    // which differ in the last bits from a left-to-right product for many x.
    for (double x : {1.1, 0.7, 1.0 / 3.0, 2.718281828459045, -1.37, 123.456}) {
        const double x2 = x * x;
        const double x4 = x2 * x2;
        EXPECT_EQ(power(x, 5.0), x * x4) << x;
        EXPECT_EQ(power(x, 6.0), x2 * x4) << x;
        EXPECT_EQ(power(x, 3.0), x * x2) << x;
        EXPECT_EQ(power(x, -5.0), 1.0 / (x * x4)) << x;
    }
}

TEST(IEMath, PowerUsesExpLnForFractionalExponents) {
    for (int v = 1; v < 256; ++v) {
        const double x = v / 255.0;
        for (double e : {2.4, 1.0 / 3.0, 0.41666666667, -0.5})
            EXPECT_EQ(power(x, e), std::exp(e * std::log(x))) << x << " ^ " << e;
    }
}

// ---------------------------------------------------------------- HSL

TEST(IEColorConv, HSLKnownValues) {
    double H = -1, S = -1, L = -1;
    RGB2HSL(CreateRGB(200, 100, 50), H, S, L);
    EXPECT_DOUBLE_EQ(H, 1.0 / 18);
    EXPECT_DOUBLE_EQ(S, 0.6);
    EXPECT_DOUBLE_EQ(L, 125.0 / 255);
    TRGB back;
    HSL2RGB(back, H, S, L);
    EXPECT_EQ(back, CreateRGB(200, 100, 50));

    RGB2HSL(CreateRGB(90, 90, 90), H, S, L);
    EXPECT_EQ(H, 0.0);
    EXPECT_EQ(S, 0.0);
    EXPECT_DOUBLE_EQ(L, 90.0 / 255);

    // Blue lies at two thirds of the turn, magenta (negative h) wraps to five sixths.
    RGB2HSL(CreateRGB(0, 0, 255), H, S, L);
    EXPECT_DOUBLE_EQ(H, 2.0 / 3);
    RGB2HSL(CreateRGB(255, 0, 255), H, S, L);
    EXPECT_DOUBLE_EQ(H, 5.0 / 6);
}

TEST(IEColorConv, HSLToRGBWrapsOnceAndClamps) {
    // A hue one turn too far uses the hue within the turn.
    for (double s : {0.3, 0.7, 1.0})
        for (double l : {0.2, 0.5, 0.8}) {
            TRGB a, b, c, d;
            HSL2RGB(a, 1.2, s, l);
            HSL2RGB(b, 0.2, s, l);
            EXPECT_EQ(a, b) << s << " " << l;
            HSL2RGB(c, -0.2, s, l);
            HSL2RGB(d, 0.8, s, l);
            EXPECT_EQ(c, d) << s << " " << l;
        }
    TRGB p;
    HSL2RGB(p, 0.0, 2.0, 0.5);  // saturation above 1 is full saturation
    EXPECT_EQ(p, CreateRGB(255, 0, 0));
    HSL2RGB(p, 0.0, -1.0, 0.5);  // below 0 is grey
    EXPECT_EQ(p, CreateRGB(128, 128, 128));
    HSL2RGB(p, 0.3, 0.5, 1.5);
    EXPECT_EQ(p, CreateRGB(255, 255, 255));
    HSL2RGB(p, 0.3, 0.5, -0.5);
    EXPECT_EQ(p, CreateRGB(0, 0, 0));
    // Grey of L = 0.5 is 127.5, rounded to the even 128.
    HSL2RGB(p, 0.0, 0.0, 0.5);
    EXPECT_EQ(p, CreateRGB(128, 128, 128));
}

TEST(IEColorConv, HueToRGBSectors) {
    const double m1 = 0.2, m2 = 0.8;
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.1), m1 + (m2 - m1) * 0.1 * 6);  // rising
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.3), m2);                         // plateau
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.6), m1 + (m2 - m1) * (2.0 / 3.0 - 0.6) * 6);  // falling
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.9), m1);                         // floor
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, -0.1), m1);                        // wraps to 0.9
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 1.1), HueToRGB(m1, m2, 1.1 - 1));  // wraps to 0.1
    // The sector edges: 1/6 starts the plateau, 1/2 the fall, 2/3 the floor.
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.5), m1 + (m2 - m1) * (2.0 / 3.0 - 0.5) * 6);
    EXPECT_DOUBLE_EQ(HueToRGB(m1, m2, 0.75), m1);
}

TEST(IEColorConv, HSLSweepRangeAndExactRoundTrip) {
    int mismatches = 0, outOfRange = 0;
    ForEveryColour([&](const TRGB& c) {
        double H, S, L;
        RGB2HSL(c, H, S, L);
        // S may exceed 1 by a few units in the last place (a difference over a difference).
        if (!(H >= 0 && H < 1 && S >= 0 && S <= 1 + 1e-14 && L >= 0 && L <= 1)) ++outOfRange;
        TRGB back;
        HSL2RGB(back, H, S, L);
        if (back != c) ++mismatches;
    });
    EXPECT_EQ(outOfRange, 0);
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------- HSV

TEST(IEColorConv, HSVKnownValues) {
    int H = -1, S = -1, V = -1;
    RGB2HSV(CreateRGB(10, 20, 30), H, S, V);
    EXPECT_EQ(H, 210);
    EXPECT_EQ(S, 66);
    EXPECT_EQ(V, 12);
    TRGB p;
    HSV2RGB(p, H, S, V);
    EXPECT_EQ(p, CreateRGB(10, 21, 31));

    RGB2HSV(CreateRGB(255, 0, 0), H, S, V);
    EXPECT_EQ(H, 0);
    EXPECT_EQ(S, 99);
    EXPECT_EQ(V, 99);
    RGB2HSV(CreateRGB(128, 128, 128), H, S, V);
    EXPECT_EQ(H, 0);
    EXPECT_EQ(S, 0);
    EXPECT_EQ(V, 50);
    HSV2RGB(p, 0, 0, 50);
    EXPECT_EQ(p, CreateRGB(129, 129, 129));
    for (int v = 0; v < 256; ++v) {
        RGB2HSV(CreateRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)), H, S, V);
        EXPECT_EQ(H, 0) << v;
        EXPECT_EQ(S, 0) << v;
    }
    // Magenta: red is largest, (g - b) negative, so the hue wraps to 300.
    RGB2HSV(CreateRGB(255, 0, 255), H, S, V);
    EXPECT_EQ(H, 300);
}

TEST(IEColorConv, HSVToRGBHueWrapAndClamps) {
    TRGB p;
    HSV2RGB(p, 360, 99, 99);
    EXPECT_EQ(p, CreateRGB(255, 0, 0));
    HSV2RGB(p, 0, 99, 99);
    EXPECT_EQ(p, CreateRGB(255, 0, 0));
    HSV2RGB(p, 359, 99, 99);
    EXPECT_EQ(p, CreateRGB(255, 0, 5));
    // One wrap either way: -360..-1 and 360..719 name the same hues as 0..359.
    for (int h : {0, 1, 59, 60, 119, 180, 299, 300, 359}) {
        TRGB want, below, above;
        HSV2RGB(want, h, 70, 80);
        HSV2RGB(below, h - 360, 70, 80);
        HSV2RGB(above, h + 360, 70, 80);
        EXPECT_EQ(below, want) << h;
        EXPECT_EQ(above, want) << h;
    }
    // 720 wraps to 360, which is red.
    HSV2RGB(p, 720, 99, 99);
    EXPECT_EQ(p, CreateRGB(255, 0, 0));
    // S and V are clamped to 0..99.
    HSV2RGB(p, 0, 500, 99);
    EXPECT_EQ(p, CreateRGB(255, 0, 0));
    HSV2RGB(p, 120, 99, 1000);
    EXPECT_EQ(p, CreateRGB(0, 255, 0));
    HSV2RGB(p, 120, -4, 99);
    EXPECT_EQ(p, CreateRGB(255, 255, 255));
    HSV2RGB(p, 240, 99, -4);
    EXPECT_EQ(p, CreateRGB(0, 0, 0));
}

TEST(IEColorConv, HSVToRGBLeavesPixelForHueOffTheCircle) {
    for (int h : {-361, -400, -1000, 721, 1000, INT_MIN, INT_MAX}) {
        TRGB p = Sentinel;
        HSV2RGB(p, h, 50, 50);
        EXPECT_EQ(p, Sentinel) << h;
    }
    // Grey has no hue to go wrong.
    TRGB p = Sentinel;
    HSV2RGB(p, 5000, 0, 99);
    EXPECT_EQ(p, CreateRGB(255, 255, 255));
}

TEST(IEColorConv, HSVToRGBSectorsOverEveryHue) {
    // In each 60-degree sector one channel is the brightness and one the floor p; which one
    // follows the colour wheel (red, yellow, green, cyan, blue, magenta).
    struct Sector { int maxCh, minCh; };  // 0 red, 1 green, 2 blue
    const Sector sectors[6] = {{0, 2}, {1, 2}, {1, 0}, {2, 0}, {2, 1}, {0, 1}};
    int failures = 0;
    for (int h = 0; h < 360; ++h)
        for (int s = 1; s <= 99; ++s)
            for (int v = 0; v <= 99; ++v) {
                TRGB p;
                HSV2RGB(p, h, s, v);
                const int ch[3] = {p.r, p.g, p.b};
                const Sector& sec = sectors[h / 60];
                if (ch[sec.maxCh] != Level99(v) || ch[sec.minCh] != Level99(v - (v * s) / 99)) ++failures;
            }
    EXPECT_EQ(failures, 0);
}

TEST(IEColorConv, HSVSweepRangeAndRoundTrip) {
    TDiffRange diff;
    int outOfRange = 0, notPlain = 0;
    ForEveryColour([&](const TRGB& c) {
        int H, S, V, pH, pS, pV;
        RGB2HSV(c, H, S, V);
        RGB2HSVPlain(c, pH, pS, pV);
        if (H != pH || S != pS || V != pV) ++notPlain;
        if (H < 0 || H > 359 || S < 0 || S > 99 || V < 0 || V > 99) ++outOfRange;
        TRGB back = Sentinel;
        HSV2RGB(back, H, S, V);
        diff.Add(back, c);
    });
    EXPECT_EQ(notPlain, 0);
    EXPECT_EQ(outOfRange, 0);
    // Each channel is quantised to 100 levels (up to 1.3 steps of 255) before the integer hue
    // and saturation lose a little more: 4 at most either way.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(diff.lo[i], -4) << i;
        EXPECT_LE(diff.hi[i], 4) << i;
    }
}

// The row form against the per-pixel form on every colour: rows of the 256 blues of one red and
// green, so that each vector block sees neighbours of every kind (grey, black, each sector).
TEST(IEColorConv, HSVRowEqualsPerPixelOnEveryColour) {
    std::vector<TRGB> row(256);
    std::vector<uint16_t> H(256);
    std::vector<uint8_t> S(256), V(256);
    int64_t wrong = 0;
    TRGB firstWrong{};
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b)
                row[b] = CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
            RGB2HSVRow(row.data(), 256, H.data(), S.data(), V.data());
            for (int b = 0; b < 256; ++b) {
                int h, sat, v;
                RGB2HSV(row[b], h, sat, v);
                if ((h != H[b] || sat != S[b] || v != V[b]) && wrong++ == 0) firstWrong = row[b];
            }
        }
    EXPECT_EQ(wrong, 0) << "first at " << int(firstWrong.r) << ' ' << int(firstWrong.g) << ' ' << int(firstWrong.b);
}

// Short rows and the tail after the last whole vector block, from unaligned starts: each output is
// the per-pixel value and nothing past n is written.
TEST(IEColorConv, HSVRowTailsWriteExactlyN) {
    constexpr int Pad = 4;
    uint32_t seed = 12345;
    auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
    // 0..17 and lengths around the 16- and 32-pixel blocks of the vector code.
    std::vector<int> lengths = {31, 32, 33, 47, 48, 63, 65, 100};
    for (int n = 0; n <= 17; ++n) lengths.push_back(n);
    for (const int n : lengths)
        for (int offset = 0; offset < 3; ++offset) {
            std::vector<TRGB> pixels(static_cast<size_t>(offset + n));
            for (int i = 0; i < n; ++i) {
                // Every third pixel grey, so the zero-spread choice shows up in the tails too.
                const uint8_t r = next();
                pixels[static_cast<size_t>(offset + i)] = i % 3 == 2 ? CreateRGB(r, r, r) : CreateRGB(r, next(), next());
            }
            std::vector<uint16_t> H(static_cast<size_t>(offset + n + Pad), 0xBEEF);
            std::vector<uint8_t> S(H.size(), 0xA5), V(H.size(), 0x5A);
            RGB2HSVRow(pixels.data() + offset, n, H.data() + offset, S.data() + offset, V.data() + offset);
            for (int i = 0; i < n; ++i) {
                int h, sat, v;
                RGB2HSV(pixels[static_cast<size_t>(offset + i)], h, sat, v);
                const size_t k = static_cast<size_t>(offset + i);
                EXPECT_EQ(H[k], h) << n << ' ' << offset << ' ' << i;
                EXPECT_EQ(S[k], sat) << n << ' ' << offset << ' ' << i;
                EXPECT_EQ(V[k], v) << n << ' ' << offset << ' ' << i;
            }
            for (size_t k = 0; k < H.size(); ++k) {
                if (k >= static_cast<size_t>(offset) && k < static_cast<size_t>(offset + n)) continue;
                EXPECT_EQ(H[k], 0xBEEF) << n << ' ' << offset << ' ' << k;
                EXPECT_EQ(S[k], 0xA5) << n << ' ' << offset << ' ' << k;
                EXPECT_EQ(V[k], 0x5A) << n << ' ' << offset << ' ' << k;
            }
        }
}

// The row form of HSV2RGB against the per-pixel form on every input of its range, in rows of the
// 100 values of one hue and saturation.
TEST(IEColorConv, RGBRowFromHSVEqualsPerPixelOnEveryInput) {
    std::vector<uint16_t> H(100);
    std::vector<uint8_t> S(100), V(100);
    std::vector<TRGB> row(100);
    int64_t wrong = 0;
    int first[3] = {-1, -1, -1};
    for (int h = 0; h < 360; ++h)
        for (int s = 0; s <= 99; ++s) {
            for (int v = 0; v <= 99; ++v) {
                H[static_cast<size_t>(v)] = static_cast<uint16_t>(h);
                S[static_cast<size_t>(v)] = static_cast<uint8_t>(s);
                V[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
            }
            HSV2RGBRow(H.data(), S.data(), V.data(), 100, row.data());
            for (int v = 0; v <= 99; ++v) {
                TRGB want = Sentinel;
                HSV2RGB(want, h, s, v);
                if (row[static_cast<size_t>(v)] != want && wrong++ == 0) {
                    first[0] = h;
                    first[1] = s;
                    first[2] = v;
                }
            }
        }
    EXPECT_EQ(wrong, 0) << "first at " << first[0] << ' ' << first[1] << ' ' << first[2];
}

// Short rows and tails of HSV2RGBRow: each pixel as HSV2RGB makes it, nothing past n written.
TEST(IEColorConv, RGBRowFromHSVTailsWriteExactlyN) {
    uint32_t seed = 777;
    auto next = [&](int range) { return static_cast<int>(((seed = seed * 1103515245u + 12345u) >> 16) % range); };
    std::vector<int> lengths = {31, 32, 33, 47, 48, 63, 65, 100};
    for (int n = 0; n <= 17; ++n) lengths.push_back(n);
    for (const int n : lengths) {
        std::vector<uint16_t> H(static_cast<size_t>(n));
        std::vector<uint8_t> S(H.size()), V(H.size());
        for (size_t i = 0; i < H.size(); ++i) {
            H[i] = static_cast<uint16_t>(next(360));
            S[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : next(100)); // some with no saturation
            V[i] = static_cast<uint8_t>(next(100));
        }
        std::vector<TRGB> out(H.size() + 4, Sentinel);
        HSV2RGBRow(H.data(), S.data(), V.data(), n, out.data());
        for (size_t i = 0; i < out.size(); ++i) {
            TRGB want = Sentinel;
            if (i < H.size()) HSV2RGB(want, H[i], S[i], V[i]);
            EXPECT_EQ(out[i], want) << n << ' ' << i;
        }
    }
}

// ---------------------------------------------------------------- HSB

TEST(IEColorConv, HSBKnownValues) {
    uint16_t H = 999, S = 999, B = 999;
    IERGBtoHSB(200, 100, 50, H, S, B);
    EXPECT_EQ(H, 20);
    EXPECT_EQ(S, 191);
    EXPECT_EQ(B, 200);
    uint8_t r = 0, g = 0, b = 0;
    IEHSBtoRGB(H, S, B, r, g, b);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 101);
    EXPECT_EQ(b, 51);

    IERGBtoHSB(0, 0, 0, H, S, B);
    EXPECT_EQ(H, 0);
    EXPECT_EQ(S, 0);
    EXPECT_EQ(B, 0);
    IERGBtoHSB(255, 0, 255, H, S, B);
    EXPECT_EQ(H, 300);
    EXPECT_EQ(S, 255);
    EXPECT_EQ(B, 255);
}

TEST(IEColorConv, HSBToRGBBoundaries) {
    uint8_t r, g, b;
    // 360 is 0.
    IEHSBtoRGB(360, 255, 255, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    IEHSBtoRGB(359, 255, 255, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 5);  // sector 5: q = 255 - (65025 * 59) div 15300 = 255 - 250
    // Grey takes the low byte of the brightness, whatever the hue.
    IEHSBtoRGB(1000, 0, 0x1234, r, g, b);
    EXPECT_EQ(r, 0x34);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x34);
    // Above 360 with saturation nothing is written.
    for (uint16_t h : {361, 420, 1000, 65535}) {
        r = 1, g = 2, b = 3;
        IEHSBtoRGB(h, 100, 200, r, g, b);
        EXPECT_EQ(r, 1) << h;
        EXPECT_EQ(g, 2) << h;
        EXPECT_EQ(b, 3) << h;
    }
    // Saturation and brightness beyond a byte must not overflow; the low byte is stored.
    IEHSBtoRGB(0, 65535, 65535, r, g, b);
    EXPECT_EQ(r, 0xFF);  // the brightness itself
}

TEST(IEColorConv, HSBSweepRangeAndRoundTrip) {
    TDiffRange diff;
    int bad = 0;
    ForEveryColour([&](const TRGB& c) {
        uint16_t H, S, B;
        IERGBtoHSB(c.r, c.g, c.b, H, S, B);
        if (H > 359 || S > 255 || B != std::max({c.r, c.g, c.b})) ++bad;
        TRGB back = Sentinel;
        IEHSBtoRGB(H, S, B, back.r, back.g, back.b);
        diff.Add(back, c);
    });
    EXPECT_EQ(bad, 0);
    // The ramps p, q, t round down, and the integer hue and saturation lose a little more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(diff.lo[i], -4) << i;
        EXPECT_LE(diff.hi[i], 1) << i;
    }
}

// ---------------------------------------------------------------- YCbCr

TEST(IEColorConv, YCbCrKnownValues) {
    struct Case { TRGB rgb; int y, cb, cr; };
    const Case cases[] = {
        {CreateRGB(128, 128, 128), 127, 128, 128},  // the weighted sum is just below 128
        {CreateRGB(255, 255, 255), 255, 128, 128},
        {CreateRGB(255, 0, 0), 76, 84, 255},
        {CreateRGB(0, 0, 0), 0, 128, 128},
        {CreateRGB(0, 0, 255), 29, 255, 107},  // 0.114*255 = 29.07; 127.5+128 clamps; 128-20.73
        {CreateRGB(0, 255, 0), 149, 43, 21},   // 149.685; 128-84.47; 128-106.77
    };
    for (const Case& c : cases) {
        int Y, Cb, Cr;
        IERGB2YCbCr(c.rgb, Y, Cb, Cr);
        EXPECT_EQ(Y, c.y) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
        EXPECT_EQ(Cb, c.cb) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
        EXPECT_EQ(Cr, c.cr) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    }
}

TEST(IEColorConv, YCbCrToRGBTruncatesAndClamps) {
    struct Case { int y, cb, cr; TRGB want; };
    const Case cases[] = {
        // 100 + 1.402*2 = 102.804 truncates to 102 (rounding would give 103);
        // 100 - 0.71414*2 = 98.57 -> 98.
        {100, 128, 130, CreateRGB(102, 98, 100)},
        // 100 + 1.772*3 = 105.316 -> 105; 100 - 0.34414*3 = 98.97 -> 98.
        {100, 131, 128, CreateRGB(100, 98, 105)},
        // Far ends clamp: 255 + 1.402*127 and 255 + 1.772*127 above 255; G = 255 - 134.4.
        {255, 255, 255, CreateRGB(255, 120, 255)},
        // 0 - 1.402*128 below 0; G = 44.05 + 91.41 = 135.46 -> 135.
        {0, 0, 0, CreateRGB(0, 135, 0)},
        {128, 128, 128, CreateRGB(128, 128, 128)},
    };
    for (const Case& c : cases) {
        TRGB p;
        IEYCbCr2RGB(p, c.y, c.cb, c.cr);
        EXPECT_EQ(p, c.want) << c.y << "," << c.cb << "," << c.cr;
    }
    // Inputs beyond the byte range stay in range.
    TRGB p;
    IEYCbCr2RGB(p, 100000, -100000, 100000);
    EXPECT_EQ(p, CreateRGB(255, 255, 0));
}

// Both directions as their plain formulas with the guarded truncation, on every colour and on every
// Y, Cb, Cr a byte holds, plus some beyond.
TEST(IEColorConv, YCbCrEqualTheirPlainFormulasOnEveryInput) {
    int wrong = 0;
    ForEveryColour([&](const TRGB& c) {
        const double R = c.r, G = c.g, B = c.b;
        int Y, Cb, Cr;
        IERGB2YCbCr(c, Y, Cb, Cr);
        if (Y != blimit(IETrunc(0.299 * R + 0.587 * G + 0.114 * B)) ||
            Cb != blimit(IETrunc(-0.16874 * R - 0.33126 * G + 0.5 * B + 128)) ||
            Cr != blimit(IETrunc(0.5 * R - 0.41869 * G - 0.08131 * B + 128)))
            ++wrong;
    });
    EXPECT_EQ(wrong, 0);
    auto back = [&](int y, int cb, int cr) {
        const double yv = y, cbv = cb - 128, crv = cr - 128;
        const TRGB want = CreateRGB(static_cast<uint8_t>(blimit(IETrunc(yv + 1.402 * crv))),
                                    static_cast<uint8_t>(blimit(IETrunc(yv - 0.34414 * cbv - 0.71414 * crv))),
                                    static_cast<uint8_t>(blimit(IETrunc(yv + 1.772 * cbv))));
        TRGB p;
        IEYCbCr2RGB(p, y, cb, cr);
        if (!(p == want)) ++wrong;
    };
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 256; ++cb)
            for (int cr = 0; cr < 256; ++cr) back(y, cb, cr);
    for (int v : {-100000, -300, -1, 256, 700, 100000})
        for (int w : {-100000, -1, 0, 128, 255, 256, 100000}) {
            back(v, w, w);
            back(w, v, w);
            back(w, w, v);
        }
    EXPECT_EQ(wrong, 0);
}

TEST(IEColorConv, YCbCrSweepRangeAndRoundTrip) {
    TDiffRange diff;
    int outOfRange = 0;
    ForEveryColour([&](const TRGB& c) {
        int Y, Cb, Cr;
        IERGB2YCbCr(c, Y, Cb, Cr);
        if (Y < 0 || Y > 255 || Cb < 0 || Cb > 255 || Cr < 0 || Cr > 255) ++outOfRange;
        TRGB back;
        IEYCbCr2RGB(back, Y, Cb, Cr);
        diff.Add(back, c);
    });
    EXPECT_EQ(outOfRange, 0);
    // Truncation both ways only loses: red and blue up to 3 (Cr, Cb weighted 1.4 and 1.8),
    // green within 1 either way (its terms pull in opposite directions).
    const int lo[3] = {-3, -1, -3}, hi[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(diff.lo[i], lo[i]) << i;
        EXPECT_LE(diff.hi[i], hi[i]) << i;
    }
}

// ---------------------------------------------------------------- CIE L*a*b*

TEST(IEColorConv, LabKnownValues) {
    // White: L* 100 times 2.55 truncates to 254.
    EXPECT_EQ(IERGB2CIELAB(CreateRGB(255, 255, 255)), (TCIELab{254, 0, 0}));
    EXPECT_EQ(IECIELAB2RGB(TCIELab{254, 0, 0}), CreateRGB(254, 254, 254));
    EXPECT_EQ(IECIELAB2RGB(TCIELab{255, 0, 0}), CreateRGB(255, 255, 255));
    EXPECT_EQ(IERGB2CIELAB(CreateRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
    EXPECT_EQ(IECIELAB2RGB(TCIELab{0, 0, 0}), CreateRGB(0, 0, 0));
    // The sRGB primaries' published L*a*b* values (D65), truncated:
    // red (53.24, 80.09, 67.20), green (87.73, -86.18, 83.18), blue (32.30, 79.19, -107.86).
    EXPECT_EQ(IERGB2CIELAB(CreateRGB(255, 0, 0)), (TCIELab{135, 80, 67}));
    EXPECT_EQ(IERGB2CIELAB(CreateRGB(0, 255, 0)), (TCIELab{223, -86, 83}));
    EXPECT_EQ(IERGB2CIELAB(CreateRGB(0, 0, 255)), (TCIELab{82, 79, -107}));
    // A grey has no chroma.
    for (int v = 0; v < 256; v += 15) {
        const TCIELab lab =
            IERGB2CIELAB(CreateRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)));
        EXPECT_EQ(lab.a, 0) << v;
        EXPECT_EQ(lab.b, 0) << v;
    }
    // Dark greys take the straight branches: Y = v/255/12.92 is below 0.008856, so
    // l = trunc(903.3 Y * 2.55): 0.699, 1.398, 2.098, 2.797 for v = 1..4.
    const int darkL[4] = {0, 1, 2, 2};
    for (int v = 1; v <= 4; ++v)
        EXPECT_EQ(IERGB2CIELAB(CreateRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v))).l,
                  darkL[v - 1]) << v;
}

TEST(IEColorConv, LabToRGBFarOutOfGamut) {
    // Every corner of the byte cube gives a byte (companding of negative linear values takes
    // the straight branch; large ones clamp), and an extreme is saturated where it must be.
    for (int l : {0, 255})
        for (int a : {-128, 127})
            for (int b : {-128, 127}) {
                const TRGB p = IECIELAB2RGB(TCIELab{static_cast<uint8_t>(l), static_cast<int8_t>(a),
                                                    static_cast<int8_t>(b)});
                if (l == 255 && a == 127) {
                    EXPECT_EQ(p.r, 255) << b;
                }
                if (l == 0 && a == -128) {
                    EXPECT_EQ(p.r, 0) << b;
                }
            }
}

TEST(IEColorConv, LabSweepRoundTrip) {
    TDiffRange diff;
    int badLab = 0, worstLab = 0;
    ForEveryColour(
        [&](const TRGB& c) {
            const TCIELab lab = IERGB2CIELAB(c);
            const TRGB back = IECIELAB2RGB(lab);
            diff.Add(back, c);
            // Where nothing was clipped, converting back again lands within one step of
            // every stored value: the losses are the truncations, not the formulas.
            const bool clipped = back.r == 0 || back.r == 255 || back.g == 0 || back.g == 255 || back.b == 0 ||
                                 back.b == 255;
            if (!clipped) {
                const TCIELab again = IERGB2CIELAB(back);
                const int d = std::max({std::abs(again.l - lab.l), std::abs(again.a - lab.a), std::abs(again.b - lab.b)});
                worstLab = std::max(worstLab, d);
                if (d > 1) ++badLab;
            }
        },
        SlowSweepStride);
    EXPECT_EQ(badLab, 0) << "worst " << worstLab;
    // In RGB the truncated bytes cost little in the middle but a lot next to a channel at 0,
    // where the sRGB curve is steepest: a blue-cyan with no red comes back with red 21 and
    // more. The worst case over all colours is 37 steps.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(diff.lo[i], -37) << i;
        EXPECT_LE(diff.hi[i], 37) << i;
    }
}

// ---------------------------------------------------------------- CMYK

class IEColorConvCMYK : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        saved = UseCMYKProfile;
        UseCMYKProfile = GetParam();
    }
    void TearDown() override { UseCMYKProfile = saved; }
    bool saved = false;
};

// No profile ships, so with profiles on the formulas give the result all the same.
TEST_P(IEColorConvCMYK, KnownValues) {
    EXPECT_EQ(IERGB2CMYK(CreateRGB(0, 0, 0)), (TCMYK{255, 255, 255, 0}));
    EXPECT_EQ(IECMYK2RGB(TCMYK{255, 255, 255, 0}), CreateRGB(0, 0, 0));
    EXPECT_EQ(IERGB2CMYK(CreateRGB(255, 255, 255)), (TCMYK{255, 255, 255, 255}));
    EXPECT_EQ(IECMYK2RGB(TCMYK{255, 255, 255, 255}), CreateRGB(255, 255, 255));
    // The largest channel becomes k and its own byte 255.
    EXPECT_EQ(IERGB2CMYK(CreateRGB(1, 0, 0)), (TCMYK{255, 0, 0, 1}));
    EXPECT_EQ(IERGB2CMYK(CreateRGB(100, 200, 50)), (TCMYK{127, 255, 63, 200}));  // 25500/200, 12750/200
    // (k * c) div 255: 128 * 128 = 16384 -> 64.
    EXPECT_EQ(IECMYK2RGB(TCMYK{128, 255, 0, 128}), CreateRGB(64, 128, 0));
}

TEST_P(IEColorConvCMYK, SweepRoundTrip) {
    TDiffRange diff;
    int maxChannelWrong = 0;
    ForEveryColour([&](const TRGB& c) {
        const TCMYK k = IERGB2CMYK(c);
        const TRGB back = IECMYK2RGB(k);
        diff.Add(back, c);
        const int top = std::max({c.r, c.g, c.b});
        if (std::max({back.r, back.g, back.b}) != top) ++maxChannelWrong;
    });
    // Both directions divide downward: a channel comes back at most 1 lower, the largest exactly.
    EXPECT_EQ(maxChannelWrong, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(diff.lo[i], -1) << i;
        EXPECT_LE(diff.hi[i], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ProfileSetting, IEColorConvCMYK, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ProfileOn" : "ProfileOff"; });

// ---------------------------------------------------------------- helpers

TEST(IEColorConv, ColorsMatchPerChannelTolerance) {
    const TRGB base = CreateRGB(100, 150, 200);
    EXPECT_TRUE(IERGBColorsMatch(base, base, 0));
    for (int ch = 0; ch < 3; ++ch)
        for (int delta : {-1, 1}) {
            TRGB other = base;
            uint8_t* p = ch == 0 ? &other.r : ch == 1 ? &other.g : &other.b;
            *p = static_cast<uint8_t>(*p + delta);
            EXPECT_FALSE(IERGBColorsMatch(base, other, 0)) << ch << " " << delta;
            EXPECT_TRUE(IERGBColorsMatch(base, other, 1)) << ch << " " << delta;
            *p = static_cast<uint8_t>(*p + 4 * delta);  // 5 away
            EXPECT_TRUE(IERGBColorsMatch(base, other, 5)) << ch;
            EXPECT_FALSE(IERGBColorsMatch(base, other, 4)) << ch;
        }
    EXPECT_FALSE(IERGBColorsMatch(base, base, -1));
    EXPECT_TRUE(IERGBColorsMatch(CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 255));
}

TEST(IEColorConv, BilinearWeightsAndTruncation) {
    struct Case { double x, y; int tl, tr, bl, br, want; };
    const Case cases[] = {
        {2.25, 3.5, 0, 100, 200, 300, 125},   // fx 0.25, fy 0.5: 0.5*25 + 0.5*225
        {-0.25, 0.0, 0, 100, 200, 300, 75},   // fx 0.75
        {-1.75, 0.0, 0, 100, 200, 300, 25},   // fx 0.25
        {0.0, -0.5, 0, 100, 200, 300, 100},   // fy 0.5
        {5.0, 7.0, 11, 22, 33, 44, 11},       // whole coordinates give the top-left corner
        {0.5, 0.0, 0, 3, 0, 0, 1},            // 1.5 truncates to 1
        {0.5, 0.0, 0, -3, 0, 0, -1},          // -1.5 truncates toward zero
        {0.999, 0.999, 0, 0, 0, 1000, 998},   // 998.001
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 5, 5, 5, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IEBilinear(c.x, c.y, c.tl, c.tr, c.bl, c.br), c.want) << c.x << "," << c.y;
}
