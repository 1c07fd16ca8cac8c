/*
 * Checks IEBlend, its RGBA and row forms, and the shared cosine table against a plain per-channel
 * transcription and against hand-worked pixels. Px builds pixels, and Blend applies one operation
 * to a copy of the destination and returns the result, so test inputs stay unchanged. The sweeping
 * tests try all 65536 source/destination byte pairs and give each channel its own pair, so a
 * formula that mixes up channels fails. Other tests pin down swapped-operand pairs of operations,
 * aliased source and destination, the global grey weights, alpha handling, and operation numbers
 * outside the known set.
 */
#include "processing/BlendFormulas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"

using namespace pictor;

namespace {

TRGB Px(int r, int g, int b) { return CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)); }

std::string Str(const TRGB& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// d is taken by value, so IEBlend writes into a local copy and the caller's pixel is untouched.
TRGB Blend(TRGB s, TRGB d, TIERenderOperation op, int param = 0) {
    IEBlend(s, d, op, param);
    return d;
}

// Lets a test pass operation numbers outside the named set, such as 44, 1000 or -1.
TIERenderOperation Op(int v) { return static_cast<TIERenderOperation>(v); }

// A plain transcription of the channel-wise rows (values 1 to 30), written with ordinary
// division where the formulas shift (equal for non-negative operands).
int RefChannel(int op, int S, int D) {
    auto lim = [](int v) { return std::clamp(v, 0, 255); };
    // Built once on first use: T[i] = round(64 - 64 * cos(i * pi / 255)), rising from T[0] = 0 to
    // T[255] = 128.
    static const std::vector<int> T = [] {
        std::vector<int> t(256);
        for (int i = 0; i < 256; ++i) t[i] = static_cast<int>(std::nearbyint(64 - 64 * std::cos(i * M_PI / 255)));
        return t;
    }();
    switch (op) {
        case ielAdd: return lim(D + S);
        case ielSub: return std::abs(D - S);
        case ielDiv: return lim(D / std::max(S, 1));
        // 255 * 255 / 256 = 254, so white times white is 254, not 255.
        case ielMul: return D * S / 256;
        case ielOR: return D | S;
        case ielAND: return D & S;
        case ielXOR: return D ^ S;
        case ielMAX: return std::max(D, S);
        case ielMIN: return std::min(D, S);
        case ielAverage: return (D + S) / 2;
        case ielScreen: {
            int p = (255 - D) * (255 - S);
            // With S = 0, p = (255 - D) * 255 and v comes out as exactly D, so a black source
            // keeps the destination.
            double v = 255 - static_cast<double>(p) / 255;
            return static_cast<int>(std::trunc(v));
        }
        case ielNegation: return 255 - std::abs(255 - S - D);
        // For S = D = 255: 510 - 65025 / 128 = 510 - 508 = 2.
        case ielExclusion: return S + D - S * D / 128;
        // Overlay chooses its branch by D, while HardLight below chooses by S; otherwise the two
        // are the same formula with the operands swapped.
        case ielOverlay: return D < 128 ? S * D / 128 : 255 - (255 - S) * (255 - D) / 128;
        case ielHardLight: return S < 128 ? S * D / 128 : 255 - (255 - S) * (255 - D) / 128;
        case ielSoftLight: {
            double a = S / 255.0, b = D / 255.0;
            double v = a < 0.5 ? 2 * a * b + b * b * (1 - 2 * a) : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
            return static_cast<int>(std::trunc(v * 255));
        }
        case ielXFader: {
            int m = D * S / 256;
            return m + D * (255 - ((255 - D) * (255 - S) / 256 + m)) / 256;
        }
        // The S == 255 guard keeps the divisor 255 - S from being zero. The guards in the dodge,
        // burn, reflect, glow, freeze and eat rows below do the same job.
        case ielColorEdge: return S == 255 ? 255 : std::min(255, D * 256 / (255 - S));
        case ielColorBurn: return S == 0 ? 0 : std::max(0, 255 - (255 - D) * 256 / S);
        case ielInverseColorDodge: return D == 255 ? 255 : std::min(255, S * 256 / (255 - D));
        case ielInverseColorBurn: return D == 0 ? 0 : std::max(0, 255 - (255 - S) * 256 / D);
        case ielSoftDodge:
            if (D + S < 256) return S == 255 ? 255 : std::min(255, D * 128 / (255 - S));
            // This branch is reached only when D + S >= 256, so D >= 1 and the division is
            // defined. The same reasoning gives S >= 1 in SoftBurn's second branch.
            return std::max(0, 255 - (255 - S) * 128 / D);
        case ielSoftBurn:
            if (D + S < 256) return D == 255 ? 255 : std::min(255, S * 128 / (255 - D));
            return std::max(0, 255 - (255 - D) * 128 / S);
        case ielReflect: return S == 255 ? 255 : std::min(255, D * D / (255 - S));
        case ielGlow: return D == 255 ? 255 : std::min(255, S * S / (255 - D));
        case ielFreeze: return S == 0 ? 0 : std::max(0, 255 - (255 - D) * (255 - D) / S);
        case ielEat: return D == 0 ? 0 : std::max(0, 255 - (255 - S) * (255 - S) / D);
        case ielSubtractive: return lim(D + S - 256);
        // T[255] + T[255] = 256, so the cap brings white over white back to 255.
        case ielInterpolation: return std::min(255, T[S] + T[D]);
        case ielStamp: return lim(D + 2 * S - 256);
    }
    // -1 never equals a byte, so any operation the switch does not cover shows up as a failure.
    return -1;
}

} // namespace

// Every channel-wise row against the plain transcription, for every pair of byte values, with
// the three channels of each pixel carrying different pairs (so a channel mix-up shows).
TEST(BlendFormulas, ChannelWiseRowsMatchTranscriptionForEveryPair) {
    for (int op = ielAdd; op <= ielStamp; ++op) {
        // Reporting stops after five mismatches per operation to keep the output readable.
        int failures = 0;
        for (int S = 0; S < 256 && failures < 5; ++S)
            for (int D = 0; D < 256 && failures < 5; ++D) {
                // The blue channel carries the pair (S, D), green carries (255 - S, S) and red
                // carries (D, 255 - D). The expected values below use the same mapping.
                const TRGB s = Px(D, 255 - S, S);   // r, g, b
                const TRGB d = Px(255 - D, S, D);
                const TRGB got = Blend(s, d, Op(op));
                const int eb = RefChannel(op, S, D), eg = RefChannel(op, 255 - S, S),
                          er = RefChannel(op, D, 255 - D);
                if (got.b != eb || got.g != eg || got.r != er) {
                    ++failures;
                    ADD_FAILURE() << "op " << op << " S=" << S << " D=" << D << " got " << Str(got) << " want ("
                                  << er << ", " << eg << ", " << eb << ")";
                }
            }
    }
}

struct BlendCase {
    const char* what;
    TIERenderOperation op;
    TRGB s, d;
    // Passed as IEBlend's last argument; the stereo even and odd cases treat it as a row number.
    int param;
    TRGB want;
};

TEST(BlendFormulas, EdgeCases) {
    const TRGB mixed = Px(200, 100, 50);
    // Worked values. Overlay with D = 100 < 128 gives 200 * 100 / 128 = 156. Hard light with S =
    // 200 gives 255 - 55 * 155 / 128 = 255 - 66 = 189. Soft dodge with S = 200 and D = 100 takes
    // the second branch: 255 - 55 * 128 / 100 = 185. Soft light of 255 over 128 gives sqrt(0.502)
    // * 255 = 180.7, which becomes 180, and of 0 over 128 gives 0.252 * 255 = 64.25, which becomes
    // 64.
    const BlendCase cases[] = {
        {"normal copies", ielNormal, Px(1, 2, 3), Px(9, 8, 7), 0, Px(1, 2, 3)},
        {"average 255 and 0", ielAverage, Px(255, 255, 255), Px(0, 0, 0), 0, Px(127, 127, 127)},
        {"mul shifts by 8", ielMul, Px(255, 255, 255), Px(255, 255, 255), 0, Px(254, 254, 254)},
        {"screen of white", ielScreen, Px(255, 255, 255), Px(0, 77, 200), 0, Px(255, 255, 255)},
        {"screen of black keeps D", ielScreen, Px(0, 0, 0), Px(0, 77, 200), 0, Px(0, 77, 200)},
        {"div by zero divides by 1", ielDiv, Px(0, 0, 0), Px(10, 200, 255), 0, Px(10, 200, 255)},
        {"exclusion 255/255 and 255/0", ielExclusion, Px(255, 255, 0), Px(255, 0, 255), 0, Px(2, 255, 255)},
        {"color edge S=255", ielColorEdge, Px(255, 255, 255), Px(0, 1, 200), 0, Px(255, 255, 255)},
        {"color burn S=0", ielColorBurn, Px(0, 0, 0), Px(0, 1, 255), 0, Px(0, 0, 0)},
        {"soft light red over grey", ielSoftLight, Px(255, 0, 0), Px(128, 128, 128), 0, Px(180, 64, 64)},
        {"soft light 128 keeps 128", ielSoftLight, Px(128, 128, 128), Px(128, 128, 128), 0, Px(128, 128, 128)},
        {"interpolation 0/0 and 255/255", ielInterpolation, Px(0, 255, 0), Px(0, 255, 0), 0, Px(0, 255, 0)},
        {"overlay tests D", ielOverlay, Px(200, 200, 200), Px(100, 100, 100), 0, Px(156, 156, 156)},
        {"hard light tests S", ielHardLight, Px(200, 200, 200), Px(100, 100, 100), 0, Px(189, 189, 189)},
        {"soft dodge D+S=255 with S=255", ielSoftDodge, Px(255, 255, 255), Px(0, 0, 0), 0, Px(255, 255, 255)},
        {"soft dodge D+S=256 takes the second branch", ielSoftDodge, Px(255, 200, 255), Px(1, 100, 1), 0,
         Px(255, 185, 255)},
        {"soft burn D+S=256", ielSoftBurn, Px(100, 100, 100), Px(200, 200, 200), 0, Px(185, 185, 185)},
        {"red only", ielRed, Px(1, 2, 3), Px(9, 8, 7), 0, Px(1, 8, 7)},
        {"green only", ielGreen, Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 2, 7)},
        {"blue only", ielBlue, Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 8, 3)},
        {"stereo colour keeps red", ielStereoColor, Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 2, 3)},
        {"stereo BW: red from D, green and blue from S", ielStereoBW, Px(255, 0, 0), Px(0, 255, 0), 0,
         Px(181, 53, 53)},
        {"hue of source over its mirror", ielHue, mixed, Px(50, 100, 200), 0, mixed},
        {"colour of a grey source greys", ielColor, Px(77, 77, 77), mixed, 0, Px(125, 125, 125)},
        {"saturation of a grey source greys", ielSaturation, Px(77, 77, 77), mixed, 0, Px(125, 125, 125)},
        {"luminosity over grey gives the source's lightness", ielLuminosity, mixed, Px(30, 30, 30), 0,
         Px(125, 125, 125)},
        {"luminosity2: Y of source, chroma of destination", ielLuminosity2, Px(128, 128, 128), Px(255, 0, 0), 0,
         Px(255, 51, 49)},
        {"luminosity2 white over grey", ielLuminosity2, Px(255, 255, 255), Px(128, 128, 128), 0,
         Px(255, 255, 255)},
        {"stereo even, even row", ielStereoEven, Px(1, 2, 3), Px(9, 8, 7), 4, Px(1, 2, 3)},
        {"stereo even, odd row", ielStereoEven, Px(1, 2, 3), Px(9, 8, 7), 5, Px(9, 8, 7)},
        {"stereo odd, odd row", ielStereoOdd, Px(1, 2, 3), Px(9, 8, 7), 5, Px(1, 2, 3)},
        {"stereo odd, negative odd row", ielStereoOdd, Px(1, 2, 3), Px(9, 8, 7), -3, Px(1, 2, 3)},
        {"stereo even, negative odd row", ielStereoEven, Px(1, 2, 3), Px(9, 8, 7), -3, Px(9, 8, 7)},
        {"stereo odd, even row", ielStereoOdd, Px(1, 2, 3), Px(9, 8, 7), 4, Px(9, 8, 7)},
        {"operation 44", Op(44), Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 8, 7)},
        {"operation 1000", Op(1000), Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 8, 7)},
        {"operation -1", Op(-1), Px(1, 2, 3), Px(9, 8, 7), 0, Px(9, 8, 7)},
    };
    for (const BlendCase& c : cases) {
        const TRGB got = Blend(c.s, c.d, c.op, c.param);
        EXPECT_EQ(got, c.want) << c.what << ": got " << Str(got) << " want " << Str(c.want);
    }
}

// The dodge/burn inverses and Glow/Eat against Reflect/Freeze swap source and destination;
// Overlay and HardLight likewise. Checked for every pair, the pairs differing in general.
TEST(BlendFormulas, InverseRowsSwapSourceAndDestination) {
    const std::pair<TIERenderOperation, TIERenderOperation> pairs[] = {
        {ielColorEdge, ielInverseColorDodge}, {ielColorBurn, ielInverseColorBurn}, {ielReflect, ielGlow},
        {ielFreeze, ielEat}, {ielSoftDodge, ielSoftBurn}, {ielOverlay, ielHardLight}};
    for (auto [a, b] : pairs) {
        int differ = 0;
        for (int S = 0; S < 256; ++S)
            for (int D = 0; D < 256; ++D) {
                // Operation a applied to (S, D) must equal operation b applied to (D, S).
                const TRGB x = Blend(Px(S, S, S), Px(D, D, D), a);
                const TRGB y = Blend(Px(D, D, D), Px(S, S, S), b);
                ASSERT_EQ(x, y) << a << "/" << b << " S=" << S << " D=" << D;
                // Counts the pairs where b on the unswapped operands differs from a. Requiring
                // more than 1000 shows the two rows are not the same symmetric formula.
                differ += Blend(Px(S, S, S), Px(D, D, D), b) != x;
            }
        EXPECT_GT(differ, 1000) << a << " and " << b << " should not be the same formula";
    }
}

TEST(BlendFormulas, DuboisReadsTheDestinationBeforeWriting) {
    const TRGB s = Px(40, 200, 90), d = Px(220, 30, 160);
    // Each output channel mixes all three destination channels and all three source channels, then
    // rounds and clamps to 0..255. Writing r first and then reading D.r for g would therefore
    // change the result.
    auto sum = [](double a, double b, double c, double e, double f, double g, const TRGB& D, const TRGB& S) {
        double v = a * D.r + b * D.g + c * D.b + e * S.r + f * S.g + g * S.b;
        return std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255);
    };
    const int r = sum(0.4561, 0.500484, 0.176381, -0.0434706, -0.0879388, -0.00155529, d, s);
    const int g = sum(-0.0400822, -0.0378246, -0.0157589, 0.378476, 0.73364, -0.0184503, d, s);
    const int b = sum(-0.0152161, -0.0205971, -0.00546856, -0.0721527, -0.112961, 1.2264, d, s);
    EXPECT_EQ(Blend(s, d, ielStereoColorDubois), Px(r, g, b));
}

// The compositor may pass the same pixel as source and destination; every row then reads the
// destination as it was before any byte is written.
TEST(BlendFormulas, AliasedPixelsReadBeforeWriting) {
    const TRGB samples[] = {Px(10, 200, 90), Px(255, 0, 128), Px(33, 34, 35), Px(250, 251, 3)};
    for (int op = 0; op < IERenderOperationCount; ++op)
        for (const TRGB& p : samples) {
            TRGB aliased = p;
            // Parameter 1 puts the stereo even and odd rows on an odd row.
            IEBlend(aliased, aliased, Op(op), 1);
            const TRGB source = p;
            TRGB separate = p;
            IEBlend(source, separate, Op(op), 1);
            EXPECT_EQ(aliased, separate) << "op " << op << " pixel " << Str(p);
        }
}

TEST(BlendFormulas, StereoBWReadsTheGreyWeightsPerCall) {
    TGrayCoefGuard restore;
    RedToGrayCoef = 100;
    GreenToGrayCoef = 0;
    BlueToGrayCoef = 0;
    // With only red weighted at 100, the grey of the source is its red, 40. Red comes from the
    // destination (200), and green and blue take the grey.
    EXPECT_EQ(Blend(Px(40, 80, 120), Px(200, 10, 10), ielStereoBW), Px(200, 40, 40));
    // Weights beyond 100 % clamp instead of wrapping the byte.
    RedToGrayCoef = 300;
    // Weight 300 gives a source grey of 3 * 255, which clamps to 255. Red comes from the black
    // destination as 0.
    EXPECT_EQ(Blend(Px(255, 0, 0), Px(0, 0, 0), ielStereoBW), Px(0, 255, 255));
}

TEST(BlendFormulas, RGBAKeepsBothAlphas) {
    for (int op = 0; op < IERenderOperationCount; ++op) {
        const TRGBA s{10, 200, 90, 17};
        TRGBA d{220, 30, 160, 99};
        IEBlendRGBA(s, d, Op(op), 2);
        // The expected pixel takes the brace values in reverse. The test thereby treats TRGBA's
        // first three members as blue, green and red.
        const TRGB want = Blend(Px(90, 200, 10), Px(160, 30, 220), Op(op), 2);
        EXPECT_EQ(d.a, 99) << op;
        EXPECT_EQ(s.a, 17) << op;
        EXPECT_EQ(Px(d.r, d.g, d.b), want) << op;
    }
}

TEST(BlendFormulas, CosineTable) {
    const auto& T = IECosineTab();
    EXPECT_EQ(T[0], 0);
    EXPECT_EQ(T[255], 128);
    EXPECT_EQ(T[85], 32);  // cos(pi / 3) = 0.5
    // 64 - 64 * cos(128 * pi / 255) = 64.39.
    EXPECT_EQ(T[128], 64); // 64.39 rounds down
    // cos falls over 0..pi, so the table cannot decrease.
    EXPECT_TRUE(std::is_sorted(T.begin(), T.end()));
    EXPECT_EQ(&T, &IECosineTab()); // built once
}

// The row form picks the formula once; per pixel it must equal IEBlend for every operation
// and every pair of byte values (each channel carries its own pair), in place or not.
TEST(BlendFormulas, RowEqualsPixelForEveryOperationAndPair) {
    // Index i puts S in the low byte and D in the high byte, so every pair appears once per
    // channel mapping.
    std::vector<TRGB> src(65536), dst(65536);
    for (int i = 0; i < 65536; ++i) {
        const int S = i & 255, D = i >> 8;
        src[i] = Px(D, 255 - S, S);
        dst[i] = Px(255 - D, S, D);
    }
    // The loop goes up to and including IERenderOperationCount, one past the last operation.
    // Parameters 6 and 7 give one even and one odd value.
    for (int op = 0; op <= IERenderOperationCount; ++op)
        for (int param : {6, 7}) {
            std::vector<TRGB> row = dst;
            IEBlendRow(src.data(), row.data(), 65536, Op(op), param);
            std::vector<TRGB> inPlace = src;
            // Source and destination are the same buffer here, which IEBlendRow must handle like a
            // pixel blended onto itself.
            IEBlendRow(inPlace.data(), inPlace.data(), 65536, Op(op), param);
            int failures = 0;
            for (int i = 0; i < 65536 && failures < 3; ++i) {
                TRGB want = dst[i];
                IEBlend(src[i], want, Op(op), param);
                TRGB self = src[i];
                IEBlend(self, self, Op(op), param);
                if (row[i] != want || inPlace[i] != self) {
                    ++failures;
                    ADD_FAILURE() << "op " << op << " i " << i << " row " << Str(row[i]) << " pixel " << Str(want);
                }
            }
        }
}

TEST(BlendFormulas, RowWithNothingToDo) {
    TRGB s = Px(1, 2, 3), d = Px(4, 5, 6);
    // A count of zero or less, and an unknown operation, must leave the destination as it was.
    IEBlendRow(&s, &d, 0, ielNormal, 0);
    EXPECT_EQ(d, Px(4, 5, 6));
    IEBlendRow(&s, &d, -5, ielNormal, 0);
    EXPECT_EQ(d, Px(4, 5, 6));
    IEBlendRow(&s, &d, 1, Op(44), 0);
    EXPECT_EQ(d, Px(4, 5, 6));
}
