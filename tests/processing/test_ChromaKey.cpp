/*
 * Checks the chroma-key removal, key and tolerance guessing, transparent-colour ranges,
 * visible-area search and the TPictorProc operations built on them. Helpers in the anonymous
 * namespace rewrite the removal pixel by pixel so that IERemoveChromaKey can be compared byte for
 * byte on seeded images from GreenScreen. Worker tests call the free functions directly with
 * NoProgress or an EventLog, while the operation tests go through a ViewFixture, whose selection,
 * undo list and finish events are then inspected. Before comparing, the tests often reset the
 * alpha channel's Full flag on both sides, so that only pixel and alpha bytes are compared.
 */
#include "processing/ChromaKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEView.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "processing/ImageStatistics.h"
#include "processing/NoiseRemoval.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using namespace perpixel;

namespace {

// Shared do-nothing progress event for calls whose progress is not inspected.
const TIEProgressEvent NoProgress;

// ---- Plain transcriptions ----

void RefCbCr(const TRGB& c, double& Cb, double& Cr) {
    // Both channels are centred on 0.5, so black gives exactly 0.5 and 0.5. Pure blue gives Cb =
    // 255 x 0.00196078431373 + 0.5, which is about 1.0, and pure red gives Cr of about 1.0 the
    // same way. For white the three Cb coefficients sum to zero, so Cb stays 0.5.
    Cb = -0.000661725490196 * c.r - 0.00129905882353 * c.g + 0.00196078431373 * c.b + 0.5;
    Cr = 0.00196078431373 * c.r - 0.00164192156863 * c.g - 0.000318862745098 * c.b + 0.5;
}

// Distance in the Cb/Cr plane, with each squared difference halved. For example, Cb 0.7 against
// 0.5 with equal Cr gives sqrt(0.04 / 2), about 0.1414.
double RefDistance(const TRGB& a, const TRGB& b) {
    double cb1, cr1, cb2, cr2;
    RefCbCr(a, cb1, cr1);
    RefCbCr(b, cb2, cr2);
    return std::sqrt((cb1 - cb2) * (cb1 - cb2) / 2 + (cr1 - cr2) * (cr1 - cr2) / 2);
}

// The removal pixel by pixel, without noise removal or feathering.
void RefRemove(TIEBitmap& b, const TRGB& key, double tolerance, int saturation, int hueReduction) {
    // The comparison uses a third of the tolerance rather than three times the distance. The
    // boundary test below depends on this exact form.
    const double limit = tolerance / 3;
    // Only an exact white key turns the saturation limit off. The white-key test shows that
    // 255/255/254 keeps the limit.
    if (key == Px(255, 255, 255)) saturation = 0;
    int kH, kS, kV;
    RGB2HSV(key, kH, kS, kV);
    // Types 1 to 3 raise the hue closeness to the powers 8, 4 and 2 with factor 1. Types 4 and up
    // keep power 2 and use factor 2 or 3. Zero or a negative type leaves both at 0, but then the
    // hue branch below is never entered.
    int iPower = 0, iMult = 0;
    if (hueReduction == 1) { iPower = 8; iMult = 1; }
    if (hueReduction == 2) { iPower = 4; iMult = 1; }
    if (hueReduction == 3) { iPower = 2; iMult = 1; }
    if (hueReduction == 4) { iPower = 2; iMult = 2; }
    if (hueReduction >= 5) { iPower = 2; iMult = 3; }
    // Removed and hue-reduced pixels write 0 and 255 here. Pixels that meet neither condition keep
    // whatever alpha the channel already held.
    TIEBitmap& alpha = *b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            TRGB& p = b.Pixels_ie24RGB(x, y);
            int H, S, V;
            RGB2HSV(p, H, S, V);
            const double distance = RefDistance(p, key);
            // The hue difference is the plain absolute difference, not the distance around the
            // circle. Hues 350 and 10 give 1 - 340 / 180, below 0, so no reduction happens.
            const double hueDist = 1 - std::abs(H - kH) / 180.0;
            // Both bounds are inclusive. A NaN limit fails the comparison, and a negative one lies
            // below every distance, so neither removes anything.
            if (distance <= limit && S >= saturation) {
                p = Px(0, 0, 0);
                alpha.Pixels_ie8(x, y) = 0;
            } else if (hueReduction > 0 && hueDist > 0) {
                // The product is truncated before subtracting, and S can go negative. With S 40,
                // closeness 1 and factor 3 this gives 40 - 120 = -80, which the hue cases expect
                // to end up as a grey of the same value.
                S = S - static_cast<int>(S * power(hueDist, iPower) * iMult);
                HSV2RGB(p, H, S, V);
                alpha.Pixels_ie8(x, y) = 255;
            }
        }
}

// Gives the test a separate bitmap, so that one copy can be keyed while another stays as the
// reference or the original.
std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(b);
    return c;
}

// A photo-like image over a greenish background, so every hue distance occurs.
std::unique_ptr<TIEBitmap> GreenScreen(int w, int h, uint32_t seed) {
    testimg::Rng rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The subject is a disc around the centre, with squared radius w x h / 8 in integer
            // arithmetic. For 37 x 23 that is 851 / 8 = 106 around (18, 11). Inside it every
            // channel is random over 0..255, so every hue occurs.
            const bool subject = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
            // Outside the disc the background stays within red 20..70, green 150..230 and blue
            // 20..80, so many pixels fall near the green keys used below.
            b->Pixels_ie24RGB(x, y) = subject ? Px(rng.Int(0, 255), rng.Int(0, 255), rng.Int(0, 255))
                                              : Px(rng.Int(20, 70), rng.Int(150, 230), rng.Int(20, 80));
        }
    return b;
}

// Builds expected colours from HSV through the same conversion the removal uses, so rounding in
// HSV2RGB cannot cause a mismatch.
TRGB HSVPixel(int H, int S, int V) {
    TRGB p;
    HSV2RGB(p, H, S, V);
    return p;
}

} // namespace

// ---------------------------------------------------------------- Chrominance

TEST(ChromaKeyChrominance, CbCrOfKnownColours) {
    double cb, cr;
    RGBToCbCr(Px(0, 0, 0), cb, cr);
    EXPECT_EQ(cb, 0.5);
    EXPECT_EQ(cr, 0.5);
    RGBToCbCr(Px(0, 0, 255), cb, cr); // pure blue: the largest Cb
    EXPECT_NEAR(cb, 1.0, 1e-9);
    RGBToCbCr(Px(255, 0, 0), cb, cr); // pure red: the largest Cr
    EXPECT_NEAR(cr, 1.0, 1e-9);
    // Every colour of a coarse cube against the formula written out.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 5) {
                double rcb, rcr;
                RefCbCr(Px(r, g, b), rcb, rcr);
                RGBToCbCr(Px(r, g, b), cb, cr);
                // Exact equality: RGBToCbCr must use the same coefficients and order of operations
                // as RefCbCr, or the doubles would differ in the last bits. The steps 15, 17 and 5
                // reach both 0 and 255 on every axis.
                ASSERT_EQ(cb, rcb);
                ASSERT_EQ(cr, rcr);
            }
    EXPECT_EQ(IEChromaDistance(0.5, 0.5, 0.5, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(IEChromaDistance(0.7, 0.5, 0.5, 0.5), std::sqrt(0.04 / 2));
}

// ---------------------------------------------------------------- Removal worker

TEST(ChromaKeyRemoval, MatchesThePlainTranscription) {
    // The cases cover every hue type from 0 to 9, a negative type, zero and negative tolerances,
    // the exact white key and a blue key. Each case starts from the same seeded image.
    struct Case { TRGB key; double tolerance; int saturation; int hueReduction; } cases[] = {
        {Px(40, 190, 50), 0.1, 0, 0},   {Px(40, 190, 50), 0.1, 30, 0},  {Px(40, 190, 50), 0.25, 0, 1},
        {Px(40, 190, 50), 0.2, 10, 2},  {Px(40, 190, 50), 0.15, 0, 3},  {Px(40, 190, 50), 0.15, 50, 4},
        {Px(40, 190, 50), 0.3, 0, 5},   {Px(40, 190, 50), 0.3, 0, 9},   {Px(255, 255, 255), 0.1, 90, 3},
        {Px(10, 20, 240), 0.05, 0, 5},  {Px(0, 0, 0), 0.0, 0, 0},       {Px(40, 190, 50), -1, 0, 2},
        {Px(40, 190, 50), 0.3, 0, -2},
    };
    for (const Case& c : cases) {
        auto src = GreenScreen(37, 23, 5);
        auto mine = Copy(*src), ref = Copy(*src);
        // Noise removal off, feather depth 0 and no mask, so only the per-pixel rule that
        // RefRemove writes out is exercised.
        IERemoveChromaKey(*mine, nullptr, c.key, c.tolerance, c.saturation, 0, c.hueReduction, false, 0, false,
                          NoProgress, nullptr);
        RefRemove(*ref, c.key, c.tolerance, c.saturation, c.hueReduction);
        // Which Full value each path leaves is not part of this comparison.
        mine->AlphaChannel()->Full = ref->AlphaChannel()->Full = false;
        ASSERT_EQ(testimg::CompareBitmaps(*mine, *ref), "")
            << Str(c.key) << " tolerance " << c.tolerance << " saturation " << c.saturation << " hue " << c.hueReduction;
    }
}

TEST(ChromaKeyRemoval, ToleranceBoundaryIsTheDistanceToAThirdOfIt) {
    // A guessed tolerance is 3 x a distance; the pixel at that distance must behave as
    // distance <= tolerance / 3, which differs from 3 x distance <= tolerance when the
    // division rounds below the distance.
    const TRGB key = Px(60, 170, 70);
    int below = 0, exact = 0;
    // Scans colours until three pixels on each side of the rounding boundary are found. The loop
    // conditions stop both loops as soon as both counts reach three.
    for (int g = 0; g < 256 && (below < 3 || exact < 3); ++g)
        for (int r = 0; r < 256 && (below < 3 || exact < 3); r += 7) {
            const TRGB p = Px(r, g, 90);
            const double d = RefDistance(p, key);
            // A zero distance would give tolerance 0, where both forms of the test agree, so it
            // says nothing about the boundary.
            if (d == 0) continue;
            const double tolerance = 3 * d;
            // Floating-point division can make (3 x d) / 3 come out just below d. That is the case
            // counted as below and expected to stay opaque.
            const bool removed = d <= tolerance / 3;
            if (removed ? exact >= 3 : below >= 3) continue;
            (removed ? exact : below)++;
            auto b = Image24(1, 1, {p});
            IERemoveChromaKey(*b, nullptr, key, tolerance, 0, 0, 0, false, 0, false, NoProgress, nullptr);
            EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), removed ? 0 : 255) << Str(p);
            EXPECT_EQ(b->Pixels_ie24RGB(0, 0), removed ? Px(0, 0, 0) : p) << Str(p);
        }
    // Fails if the scanned colours never hit one of the two rounding outcomes, which would make
    // the loop above prove nothing.
    EXPECT_EQ(below, 3); // both kinds of boundary were met
    EXPECT_EQ(exact, 3);
}

TEST(ChromaKeyRemoval, SaturationBoundaryIsInclusive) {
    const TRGB key = Px(40, 190, 50);
    const TRGB p = Px(50, 180, 60);
    int H, S, V;
    RGB2HSV(p, H, S, V);
    ASSERT_GT(S, 5);
    // S itself and S - 1 must remove the pixel and S + 1 must keep it, which shows the saturation
    // bound is inclusive.
    struct Case { int saturation; bool removed; } cases[] = {{S, true}, {S - 1, true}, {S + 1, false}, {99, false}};
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {p});
        // Tolerance 1.0 puts the colour limit at a third, which is wide for a pixel this close to
        // the key, so only the saturation limit decides.
        IERemoveChromaKey(*b, nullptr, key, 1.0, c.saturation, 0, 0, false, 0, false, NoProgress, nullptr);
        EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), c.removed ? 0 : 255) << c.saturation;
    }
}

TEST(ChromaKeyRemoval, AWhiteKeyTakesAnySaturation) {
    const std::vector<TRGB> nearWhite = {Px(250, 255, 245), Px(255, 255, 255), Px(240, 250, 255)};
    auto b = Image24(3, 1, nearWhite);
    IERemoveChromaKey(*b, nullptr, Px(255, 255, 255), 0.2, 99, 0, 0, false, 0, false, NoProgress, nullptr);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(x, 0), 0) << x;
    // The same saturation limit with an almost white key keeps them.
    auto c = Image24(3, 1, nearWhite);
    // Low-saturation near-white pixels fail S >= 99 once the key is not exact white. Alpha 255
    // shows they were kept and left untouched.
    IERemoveChromaKey(*c, nullptr, Px(255, 255, 254), 0.2, 99, 0, 0, false, 0, false, NoProgress, nullptr);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c->AlphaChannel()->Pixels_ie8(x, 0), 255) << x;
}

TEST(ChromaKeyRemoval, HueReductionCases) {
    const TRGB key = Px(0, 255, 0); // hue 120
    // Tolerance is 0 in every case, so none of these pixels is removed and only the hue branch can
    // act. Filling the alpha with 7 shows whether that branch wrote 255.
    struct Case { TRGB pixel; int hue, sat, val; int hueReduction; TRGB expected; int expectedAlpha; } cases[] = {
        // hueDist 1, S 40: 40 - 120 = -80, clamped: grey of the same value, and opaque.
        {Px(60, 100, 60), 120, 40, 39, 5, HSVPixel(120, 0, 39), 255},
        // No reduction: colour and alpha as they were.
        {Px(60, 100, 60), 120, 40, 39, 0, Px(60, 100, 60), 7},
        // 180 degrees away: hueDist 0 does not act.
        {Px(255, 0, 255), 300, 99, 99, 3, Px(255, 0, 255), 7},
        // More than 180 away: hueDist below 0.
        {Px(255, 0, 129), 330, 99, 99, 3, Px(255, 0, 129), 7},
        // 60 away, type 3 (power 2, factor 1): S 99 - trunc(99 x (2/3)^2) = 99 - 44.
        {Px(0, 255, 255), 180, 99, 99, 3, HSVPixel(180, 55, 99), 255},
        // The same with type 1 (power 8): 99 - trunc(99 x (2/3)^8) = 99 - 3.
        {Px(0, 255, 255), 180, 99, 99, 1, HSVPixel(180, 96, 99), 255},
        // Type 4 (power 2, factor 2): 99 - trunc(99 x 4/9 x 2) = 99 - 88.
        {Px(0, 255, 255), 180, 99, 99, 4, HSVPixel(180, 11, 99), 255},
    };
    for (const Case& c : cases) {
        int H, S, V;
        RGB2HSV(c.pixel, H, S, V);
        // Guards the case table: the worked numbers in its comments assume these exact HSV values.
        ASSERT_EQ(H, c.hue) << Str(c.pixel);
        ASSERT_EQ(S, c.sat) << Str(c.pixel);
        ASSERT_EQ(V, c.val) << Str(c.pixel);
        auto b = Image24(1, 1, {c.pixel});
        // Seven marks alpha that the keying never wrote. Only the hue branch overwrites it, with
        // 255.
        b->AlphaChannel()->Fill(7);
        IERemoveChromaKey(*b, nullptr, key, 0.0, 0, 0, c.hueReduction, false, 0, false, NoProgress, nullptr);
        EXPECT_EQ(b->Pixels_ie24RGB(0, 0), c.expected) << Str(c.pixel) << " type " << c.hueReduction;
        EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), c.expectedAlpha) << Str(c.pixel) << " type " << c.hueReduction;
    }
}

TEST(ChromaKeyRemoval, HueDifferenceDoesNotWrapAroundZero) {
    const TRGB key = Px(255, 0, 44);
    const TRGB pixel = Px(255, 44, 0);
    int kH, pH, S, V;
    RGB2HSV(key, kH, S, V);
    RGB2HSV(pixel, pH, S, V);
    ASSERT_EQ(kH, 350);
    // The plain difference of 340 gives a hue closeness of 1 - 340 / 180, below 0. The pixel and
    // its alpha of 9 therefore stay, even though type 1 reduction is asked for.
    ASSERT_EQ(pH, 10); // 20 degrees apart on the circle, 340 by the plain difference
    auto b = Image24(1, 1, {pixel});
    b->AlphaChannel()->Fill(9);
    IERemoveChromaKey(*b, nullptr, key, 0.0, 0, 0, 1, false, 0, false, NoProgress, nullptr);
    EXPECT_EQ(b->Pixels_ie24RGB(0, 0), pixel);
    EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), 9);
}

TEST(ChromaKeyRemoval, BadTolerancesMatchNothing) {
    // NaN and both negative values must remove nothing, even for a pixel equal to the key, where
    // the distance is 0.
    for (double t : {std::numeric_limits<double>::quiet_NaN(), -0.5, -std::numeric_limits<double>::infinity()}) {
        auto b = Image24(2, 1, {Px(40, 190, 50)});
        IERemoveChromaKey(*b, nullptr, Px(40, 190, 50), t, 0, 0, 0, false, 0, false, NoProgress, nullptr);
        EXPECT_EQ(b->Pixels_ie24RGB(0, 0), Px(40, 190, 50)) << t;
        EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), 255) << t;
    }
}

TEST(ChromaKeyRemoval, MaskModeLeavesPixelsAndAlphaAlone) {
    auto src = GreenScreen(20, 14, 3);
    const TRGB key = Px(45, 190, 50);
    // Without and with a saturation limit (which drops some of the background's pixels).
    int matchedWith[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int saturation = k == 0 ? 0 : 70;
        auto ref = Copy(*src);
        RefRemove(*ref, key, 0.2, saturation, 0); // which pixels match
        for (bool invert : {false, true}) {
            auto b = Copy(*src);
            TIEMask mask(20, 14);
            // With a mask, the matches go into the mask with value 200, or into the unmatched
            // pixels when invert is set. The bitmap is left byte for byte and gets no alpha
            // channel, whatever the feather, hue type and noise-removal arguments.
            IERemoveChromaKey(*b, &mask, key, 0.2, saturation, 5, 3, true, 200, invert, NoProgress, nullptr);
            EXPECT_FALSE(b->HasAlphaChannel());
            EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 20; ++x) {
                    // RefRemove with hue type 0 marks exactly the matching pixels with alpha 0, so
                    // the reference serves as the expected mask.
                    const bool matched = ref->AlphaChannel()->Pixels_ie8(x, y) == 0;
                    if (!invert) matchedWith[k] += matched;
                    EXPECT_EQ(mask.GetPixel(x, y), matched != invert ? 200 : 0) << saturation << ": " << x << "," << y;
                }
        }
    }
    // Saturation 70 must drop some background pixels but not all of them, or the second pass would
    // not test the saturation rule in mask mode.
    EXPECT_GT(matchedWith[1], 0);
    EXPECT_LT(matchedWith[1], matchedWith[0]);
    // An existing alpha channel keeps its values and its flag.
    auto withAlpha = Copy(*src);
    testimg::AddRandomAlpha(*withAlpha, 4);
    withAlpha->AlphaChannel()->Full = false;
    auto before = Copy(*withAlpha);
    TIEMask mask(20, 14);
    // A mask run must not touch an existing alpha channel, neither its bytes nor its Full flag.
    IERemoveChromaKey(*withAlpha, &mask, key, 0.2, 0, 5, 3, true, 255, false, NoProgress, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*withAlpha, *before), "");
    EXPECT_FALSE(withAlpha->AlphaChannel()->Full);
}

TEST(ChromaKeyRemoval, NoiseRemovalAndFeatheringFollowTheKeying) {
    auto src = GreenScreen(40, 30, 11);
    const TRGB key = Px(45, 190, 50);
    auto keyed = Copy(*src);
    RefRemove(*keyed, key, 0.25, 0, 2);
    // The expected result follows the same order as the worker: key the pixels, run the k-fill
    // noise removal on the alpha channel, then feather the alpha edges by the same depth of 3.
    _kf_kfill(*keyed->AlphaChannel(), false, false, 6, 6, false);
    auto ref = Copy(*keyed);
    ref->FeatherAlphaEdges(3);
    auto b = Copy(*src);
    IERemoveChromaKey(*b, nullptr, key, 0.25, 0, 3, 2, true, 0, false, NoProgress, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *ref), "");
    // Feathering leaves partial alpha values, so the channel is not marked full.
    EXPECT_FALSE(b->AlphaChannel()->Full);
    // Feathering never raises alpha: what the keying made transparent stays so.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (keyed->AlphaChannel()->Pixels_ie8(x, y) == 0) {
                EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(x, y), 0);
            }
}

TEST(ChromaKeyRemoval, FeatherDepthZeroOrBelowDoesNotFeather) {
    auto src = GreenScreen(30, 20, 2);
    auto plain = Copy(*src);
    IERemoveChromaKey(*plain, nullptr, Px(45, 190, 50), 0.2, 0, 0, 0, false, 0, false, NoProgress, nullptr);
    // Depths -5 and 0 must give the same bytes as a run with depth 0.
    for (int depth : {-5, 0}) {
        auto b = Copy(*src);
        IERemoveChromaKey(*b, nullptr, Px(45, 190, 50), 0.2, 0, depth, 0, false, 0, false, NoProgress, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *plain), "") << depth;
    }
    // A huge depth: every pixel is nearer than the depth to a removed one, so all fade out.
    auto huge = Copy(*src);
    // Depth two billion must not overflow into a smaller or negative depth. The expected result is
    // every alpha at 0.
    IERemoveChromaKey(*huge, nullptr, Px(45, 190, 50), 0.2, 0, 2000000000, 0, false, 0, false, NoProgress, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) EXPECT_EQ(huge->AlphaChannel()->Pixels_ie8(x, y), 0);
}

TEST(ChromaKeyRemoval, ProgressByTheFractionFormulaFromZero) {
    auto b = GreenScreen(5, 4, 1);
    EventLog log;
    IERemoveChromaKey(*b, nullptr, Px(45, 190, 50), 0.2, 0, 0, 0, false, 0, false, log.Event(), nullptr);
    // One report per row, at y / height x 100 truncated, starting from 0. With 4 rows that is 0,
    // 25, 50 and 75, and there is no final 100 at this level.
    EXPECT_EQ(log.progress, (std::vector<int>{0, 25, 50, 75}));
}

// A photo large enough to be keyed in bands on several threads: the same bytes as the pixel-by-pixel
// transcription, and the progress still row by row in order from the caller's thread.
TEST(ChromaKeyRemoval, RowsOnEveryThreadMatchThePlainTranscription) {
    // Eight threads on a 1200 x 900 image make the worker split the rows into bands. The result
    // must still match the serial transcription byte for byte.
    TIEThreadCount threads(8);
    struct Case { double tolerance; int saturation; int hueReduction; } cases[] = {{0.15, 0, 3}, {0.2, 40, 5}, {0.1, 0, 0}};
    const auto src = GreenScreen(1200, 900, 11);
    for (const Case& c : cases) {
        auto mine = Copy(*src), ref = Copy(*src);
        EventLog log;
        IERemoveChromaKey(*mine, nullptr, Px(40, 190, 50), c.tolerance, c.saturation, 0, c.hueReduction, false, 0,
                          false, log.Event(), nullptr);
        RefRemove(*ref, Px(40, 190, 50), c.tolerance, c.saturation, c.hueReduction);
        mine->AlphaChannel()->Full = ref->AlphaChannel()->Full = false;
        ASSERT_EQ(testimg::CompareBitmaps(*mine, *ref), "") << "hue " << c.hueReduction;
        std::vector<int> expected;
        // Same formula as the small case, on the caller's thread and in row order. The last row,
        // 899, gives 99.
        for (int y = 0; y < 900; ++y) expected.push_back(static_cast<int>(static_cast<double>(y) / 900 * 100.0));
        EXPECT_EQ(log.progress, expected);
    }
}

TEST(ChromaKeyRemoval, OtherFormatsAndEmptyBitmapsAreLeftAlone) {
    auto g = testimg::Noise(6, 5, ie8g, 2);
    auto before = Copy(*g);
    // Only 24-bit images are keyed here: an 8-bit grey image is left byte for byte.
    IERemoveChromaKey(*g, nullptr, Px(0, 0, 0), 1.0, 0, 0, 0, false, 0, false, NoProgress, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *before), "");
    TIEBitmap empty(0, 0, ie24RGB);
    IERemoveChromaKey(empty, nullptr, Px(0, 0, 0), 1.0, 0, 0, 0, false, 0, false, NoProgress, nullptr);
    // A 0 x 0 bitmap must not gain an alpha channel.
    EXPECT_FALSE(empty.HasAlphaChannel());
}

// ---------------------------------------------------------------- Guesses

TEST(ChromaKeyGuess, ToleranceIsThreeTimesTheLargestDistance) {
    // The tolerance is three times the largest chroma distance to the key inside the rectangle.
    // The end coordinates 2 and 3 are exclusive, so the rectangle covers columns 0 and 1.
    auto b = Image24(4, 3, {Px(40, 190, 50), Px(42, 180, 60), Px(200, 10, 30), Px(40, 190, 50)});
    const TRGB key = Px(40, 190, 50);
    // Rectangle columns 0..1: the pixels 40/190/50 and 42/180/60 (the red one lies outside).
    double expected = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) expected = std::max(expected, RefDistance(b->Pixels_ie24RGB(x, y), key));
    EXPECT_EQ(IEGuessTolerance(*b, nullptr, key, 0, 0, 2, 3), 3 * expected);
    EXPECT_GT(expected, 0);
    // Clipped rectangle: x1 and y1 too.
    EXPECT_EQ(IEGuessTolerance(*b, nullptr, key, -5, -5, 2, 99), 3 * expected);
    EXPECT_EQ(IEGuessTolerance(*b, nullptr, key, 3, 0, 3, 3), 0.0);
    // A mask over the image: the bitmap is the copy of its box at (1, 0).
    TIEMask mask(6, 3);
    mask.SetPixel(1, 0, 255); // copy pixel (0, 0)
    mask.SetPixel(3, 0, 255); // copy pixel (2, 0): the red one
    auto copy = Image24(3, 1, {Px(40, 190, 50), Px(42, 180, 60), Px(200, 10, 30)});
    // Only pixels whose mask value is set are measured. Mask column 2 is clear, so copy pixel 1 is
    // skipped and only the red pixel's distance is left to count.
    EXPECT_EQ(IEGuessTolerance(*copy, &mask, key, 0, 0, 3, 1), 3 * RefDistance(Px(200, 10, 30), key));
}

TEST(ChromaKeyGuess, WindowsByMulDivRoundingHalvesAwayFromZero) {
    // 75 x 75: cells of 25; window MulDiv(25, 66, 100) = 16.5 -> 17, edge margin 2.5 -> 3.
    // Windows at 3, 25 + (25 - 17) div 2 = 29, and 50 + 25 - 3 - 17 = 55 in each direction.
    auto b = testimg::Noise(75, 75, ie24RGB, 21);
    const int starts[3] = {3, 29, 55};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int y = starts[i]; y < starts[i] + 17; ++y)
                for (int x = starts[j]; x < starts[j] + 17; ++x)
                    b->Pixels_ie24RGB(x, y) = Px(10 + 20 * i, 100 + 10 * j, 200);
    TRGB key;
    double tolerance = -1;
    // With true the tolerance of the chosen window is computed. A uniform window gives 0.
    IEGuessChromaKeyColor(*b, key, true, tolerance);
    EXPECT_EQ(key, Px(10, 100, 200)); // every window uniform: the first wins the tie
    EXPECT_EQ(tolerance, 0.0);
    // One noisy pixel on window (0, 0)'s first sample (3, 3): rows come first, so window (0, 1) wins.
    b->Pixels_ie24RGB(3, 3) = Px(250, 0, 0);
    // With false the tolerance comes back as 210, the same value the small-image fallback returns.
    IEGuessChromaKeyColor(*b, key, false, tolerance);
    EXPECT_EQ(key, Px(10, 110, 200));
    EXPECT_EQ(tolerance, 210.0);
}

TEST(ChromaKeyGuess, ThreeHundredPixelImageSamplesAt10_117_224) {
    auto b = testimg::Noise(300, 300, ie24RGB, 5);
    // 300 / 3 = 100-pixel cells, windows MulDiv(100, 66, 100) = 66 wide and a 10-pixel edge
    // margin. That gives starts at 10, 100 + (100 - 66) div 2 = 117 and 200 + 100 - 10 - 66 = 224.
    const int starts[3] = {10, 117, 224};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int y = starts[i]; y < starts[i] + 66; ++y)
                for (int x = starts[j]; x < starts[j] + 66; ++x)
                    b->Pixels_ie24RGB(x, y) = (i == 2 && j == 1) ? Px(30, 200, 40) : Px(30 + (x / 4 + y / 4) % 2 * 200, 200, 40);
    // Only window (2, 1) is uniform in hue (the others alternate between neighbouring samples,
    // which lie 4 apart): its colour is the key, and its tolerance 0.
    TRGB key;
    double tolerance = -1;
    IEGuessChromaKeyColor(*b, key, true, tolerance);
    EXPECT_EQ(key, Px(30, 200, 40));
    EXPECT_EQ(tolerance, 0.0);
}

TEST(ChromaKeyGuess, SmallImagesGiveBlackAnd210) {
    // Up to 8 pixels across, the guess falls back to black and 210 whatever the pixels hold,
    // including the empty 0 x 0 image.
    for (int size : {0, 1, 5, 8}) {
        auto b = testimg::Noise(size, size, ie24RGB, 3);
        TRGB key = Px(1, 2, 3);
        double tolerance = -1;
        IEGuessChromaKeyColor(*b, key, true, tolerance);
        EXPECT_EQ(key, Px(0, 0, 0)) << size;
        EXPECT_EQ(tolerance, 210.0) << size;
    }
    // From 9 pixels on the windows are 2 across and compete.
    auto b = Image24(9, 9, {Px(30, 200, 40)});
    TRGB key;
    double tolerance = -1;
    IEGuessChromaKeyColor(*b, key, true, tolerance);
    EXPECT_EQ(key, Px(30, 200, 40));
    EXPECT_EQ(tolerance, 0.0);
}

TEST(ChromaKeyGuess, OtherFormatsAreReadAsColours) {
    auto rgb = GreenScreen(60, 45, 12);
    TRGB expected;
    double expectedTolerance = -1;
    IEGuessChromaKeyColor(*rgb, expected, true, expectedTolerance);
    // Makes sure the 24-bit guess did not fall back, so the comparisons below test real sampling.
    ASSERT_NE(expectedTolerance, 210.0);
    for (TIEPixelFormat f : {ie32RGB, ie48RGB}) {
        auto other = Copy(*rgb);
        // 32-bit and 48-bit copies of the same image must give the same key and tolerance as the
        // 24-bit original.
        other->ConvertTo(f);
        TRGB key;
        double tolerance = -1;
        IEGuessChromaKeyColor(*other, key, true, tolerance);
        EXPECT_EQ(key, expected) << PixelFormatName(f);
        EXPECT_EQ(tolerance, expectedTolerance) << PixelFormatName(f);
    }
}

// ---------------------------------------------------------------- Transparent colours

TEST(TransparentColors, InclusiveBoundsAndTheAlphaLowByte) {
    // The bounds are inclusive on each channel, and one channel outside its range is enough to
    // miss. Only the low byte of the alpha is used: 256 + 7 gives 7 and -1 gives 255. Pixels that
    // do not match keep 255.
    struct Case { TRGB pixel, lo, hi; int alpha; int expected; } cases[] = {
        {Px(10, 20, 30), Px(10, 20, 30), Px(10, 20, 30), 0, 0},
        {Px(10, 20, 30), Px(11, 0, 0), Px(255, 255, 255), 0, 255},
        {Px(10, 20, 30), Px(0, 0, 0), Px(255, 19, 255), 0, 255},
        {Px(10, 20, 30), Px(0, 0, 31), Px(255, 255, 255), 0, 255},
        {Px(10, 20, 30), Px(0, 0, 0), Px(255, 255, 255), 256 + 7, 7},
        {Px(10, 20, 30), Px(0, 0, 0), Px(255, 255, 255), -1, 255},
        {Px(10, 20, 30), Px(0, 0, 0), Px(255, 255, 255), 128, 128},
    };
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {c.pixel});
        _SetTransparentColors(*b, 0, 0, 1, 1, c.lo, c.hi, c.alpha, NoProgress, nullptr);
        EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 0), c.expected) << Str(c.lo) << Str(c.hi) << c.alpha;
    }
}

TEST(TransparentColors, BiLevelRuleUsesMinColorsRedOnly) {
    for (int minRed : {0, 1, 255}) {
        auto b = std::make_unique<TIEBitmap>(10, 1, ie1g);
        for (int x = 0; x < 10; ++x) b->SetPixels_ie1g(x, 0, x % 3 == 0);
        // For 1-bit images only the red of the lower colour counts. A nonzero red selects the set
        // pixels, zero selects the clear ones, and the upper colour is ignored.
        _SetTransparentColors(*b, 0, 0, 10, 1, Px(minRed, 0, 0), Px(0, 0, 0), 0, NoProgress, nullptr);
        for (int x = 0; x < 10; ++x) {
            const bool set = x % 3 == 0;
            const bool matches = minRed != 0 ? set : !set;
            EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(x, 0), matches ? 0 : 255) << minRed << " " << x;
        }
    }
}

TEST(TransparentColors, RectangleProgressAndFullFlag) {
    auto b = Image24(4, 10, {Px(1, 1, 1)});
    EventLog log;
    // The rectangle from (1, 0) to (99, 99) is clipped to the image, so column 0 keeps 255.
    // Progress is reported once per row, and the last report of 105 is the value the operation
    // produces.
    _SetTransparentColors(*b, 1, 0, 99, 99, Px(0, 0, 0), Px(255, 255, 255), 0, log.Event(), nullptr);
    EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(0, 5), 255);
    EXPECT_EQ(b->AlphaChannel()->Pixels_ie8(1, 5), 0);
    EXPECT_FALSE(b->AlphaChannel()->Full);
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.back(), 105);
    // An alpha of 255 everywhere leaves the channel marked full.
    auto c = Image24(3, 3, {Px(1, 1, 1)});
    c->AlphaChannel()->Fill(0);
    c->AlphaChannel()->Full = false;
    // Writing 255 everywhere restores the Full flag even though it was cleared by hand before the
    // call.
    _SetTransparentColors(*c, 0, 0, 3, 3, Px(0, 0, 0), Px(255, 255, 255), 255, NoProgress, nullptr);
    EXPECT_TRUE(c->AlphaChannel()->Full);
}

TEST(TransparentColors, OtherFormatsAndEmptyRectanglesChangeNothing) {
    auto g = testimg::Noise(5, 5, ie8g, 1);
    // A grey image gets no alpha channel, and neither does a 24-bit image when the rectangle is
    // empty.
    _SetTransparentColors(*g, 0, 0, 5, 5, Px(0, 0, 0), Px(255, 255, 255), 0, NoProgress, nullptr);
    EXPECT_FALSE(g->HasAlphaChannel());
    auto b = Image24(5, 5, {Px(1, 1, 1)});
    _SetTransparentColors(*b, 3, 3, 3, 9, Px(0, 0, 0), Px(255, 255, 255), 0, NoProgress, nullptr);
    EXPECT_FALSE(b->HasAlphaChannel());
}

// ---------------------------------------------------------------- Visible area

TEST(VisibleArea, FromTheAlphaChannel) {
    auto b = Image24(8, 6, {Px(1, 1, 1)});
    // Without an alpha channel the whole image is visible, as the inclusive rectangle (0, 0, w -
    // 1, h - 1), and the query does not create a channel.
    EXPECT_EQ(IEGetVisibleArea(*b, NoProgress, nullptr), rtl::Rect(0, 0, 7, 5)); // no alpha channel
    EXPECT_FALSE(b->HasAlphaChannel());
    b->AlphaChannel()->Fill(0);
    // Fully transparent gives the inverted rectangle (width, height, -1, -1). Any alpha above 0,
    // even 1, counts as visible.
    EXPECT_EQ(IEGetVisibleArea(*b, NoProgress, nullptr), rtl::Rect(8, 6, -1, -1));
    b->AlphaChannel()->Pixels_ie8(2, 3) = 1;
    b->AlphaChannel()->Pixels_ie8(5, 1) = 200;
    EXPECT_EQ(IEGetVisibleArea(*b, NoProgress, nullptr), rtl::Rect(2, 1, 5, 3));
    b->AlphaChannel()->Pixels_ie8(7, 5) = 9;
    EXPECT_EQ(IEGetVisibleArea(*b, NoProgress, nullptr), rtl::Rect(2, 1, 7, 5));
}

// ---------------------------------------------------------------- Operations

TEST(ChromaKeyOperations, NoBitmapRaises) {
    TPictorProc proc;
    double tolerance = 0;
    // Each operation raises EIEException when the processor has no bitmap attached.
    EXPECT_THROW(proc.RemoveChromaKey(Px(0, 0, 0), 0.1, 0, 0, 0, false), EIEException);
    EXPECT_THROW(proc.RemoveChromaKey(1, 1, 0.1, 0, 0, 0, false), EIEException);
    EXPECT_THROW(proc.GuessChromaKeyColor(tolerance), EIEException);
    EXPECT_THROW(proc.SetTransparentColors(Px(0, 0, 0), Px(9, 9, 9), 0), EIEException);
    EXPECT_THROW(proc.CropTransparentBorder(), EIEException);
}

TEST(ChromaKeyOperations, RemoveWithKeyColourIsOneUndoStep) {
    auto src = GreenScreen(30, 20, 9);
    auto ref = Copy(*src);
    RefRemove(*ref, Px(45, 190, 50), 0.2, 0, 3);
    ViewFixture f(Copy(*src));
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().RemoveChromaKey(Px(45, 190, 50), 0.2, 0, 0, 3, false);
    // Copies the Full flag so that the comparison checks only the bytes the keying wrote.
    ref->AlphaChannel()->Full = f.Bitmap().AlphaChannel()->Full;
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *ref), "");
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Remove Chroma-Key");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress.back(), 100);
    f.Proc().Undo();
    // Undo must bring back the original pixels. The third argument of CompareBitmaps changes how
    // the two are compared.
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *src, false), "");
}

TEST(ChromaKeyOperations, KeyPixelMinusOneGuessesTheKey) {
    auto src = GreenScreen(60, 45, 4);
    TRGB guessed;
    double unused;
    // Key pixel (-1, -1) must act like passing the colour IEGuessChromaKeyColor finds with its
    // tolerance flag false.
    IEGuessChromaKeyColor(*src, guessed, false, unused);
    ViewFixture a(Copy(*src)), b(Copy(*src));
    a.Proc().RemoveChromaKey(-1, -1, 0.2, 0, 0, 2, false);
    b.Proc().RemoveChromaKey(guessed, 0.2, 0, 0, 2, false);
    EXPECT_EQ(testimg::CompareBitmaps(a.Bitmap(), b.Bitmap()), "");
}

TEST(ChromaKeyOperations, KeyPixelOutsideTheFrameDoesNothing) {
    // Only (-1, -1) means "guess". Any other coordinate outside the image, or outside the
    // selection's 4 x 3 box, must leave no undo step, no finish event and no change.
    struct Case { int x, y; bool select; } cases[] = {
        {-1, 0, false}, {0, -1, false}, {10, 0, false}, {0, 8, false}, {-2, -2, false},
        {4, 0, true}, {0, 3, true}, // inside the image, outside the 4 x 3 box
    };
    for (const Case& c : cases) {
        ViewFixture f(GreenScreen(10, 8, 1));
        if (c.select) f.view.SelectRect(2, 2, 5, 4);
        auto before = Copy(f.Bitmap());
        EventLog log;
        log.Hook(f.Proc());
        f.Proc().RemoveChromaKey(c.x, c.y, 1.0, 0, 0, 0, false);
        EXPECT_EQ(f.Proc().UndoCount(), 0) << c.x << "," << c.y;
        EXPECT_EQ(log.finished, 0);
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "");
    }
}

TEST(ChromaKeyOperations, KeyPixelIsReadInTheSelectionsBox) {
    auto img = Image24(8, 6, {Px(200, 30, 30)});
    img->Pixels_ie24RGB(5, 4) = Px(30, 200, 30);
    ViewFixture f(std::move(img));
    f.view.SelectRect(3, 2, 6, 5);
    // Key coordinates count from the selection box's corner (3, 2). With tolerance 0 the red pixel
    // at (3, 2) is not removed.
    f.Proc().RemoveChromaKey(2, 2, 0.0, 0, 0, 0, false); // box pixel (2, 2) is image pixel (5, 4)
    EXPECT_EQ(f.Bitmap().Pixels_ie24RGB(5, 4), Px(0, 0, 0));
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(5, 4), 0);
    EXPECT_EQ(f.Bitmap().Pixels_ie24RGB(3, 2), Px(200, 30, 30));
}

TEST(ChromaKeyOperations, SelectionWriteBackMakesRewrittenPixelsOpaqueAgain) {
    auto img = Image24(6, 4, {Px(60, 100, 60)});
    img->AlphaChannel()->Fill(0);
    img->AlphaChannel()->Full = false;
    ViewFixture f(std::move(img));
    f.view.SelectRect(1, 1, 3, 2);
    // Every pixel has the key's hue, and type 5 pushes S below zero, giving the grey of the first
    // hue case. Writing back the selection sets alpha to 255 inside it, while pixels outside keep
    // alpha 0 and their colour.
    f.Proc().RemoveChromaKey(Px(0, 255, 0), 0.0, 0, 0, 5, false);
    TIEBitmap& b = f.Bitmap();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
            EXPECT_EQ(b.AlphaChannel()->Pixels_ie8(x, y), inside ? 255 : 0) << x << "," << y;
            EXPECT_EQ(b.Pixels_ie24RGB(x, y), inside ? Px(100, 100, 100) : Px(60, 100, 60)) << x << "," << y;
        }
}

TEST(ChromaKeyOperations, BiLevelImagesAreConvertedAfterTheUndoStep) {
    auto bits = std::make_unique<TIEBitmap>(8, 4, ie1g);
    bits->SetPixels_ie1g(2, 2, true);
    ViewFixture f(std::move(bits));
    // The 1-bit image is converted to 24-bit after the undo step is saved, so Undo brings back the
    // 1-bit bitmap with its set pixel.
    f.Proc().RemoveChromaKey(Px(0, 0, 0), 0.01, 0, 0, 0, false);
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    // Black and white have the same chrominance: both go.
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(0, 0), 0);
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(2, 2), 0);
    EXPECT_EQ(f.Bitmap().Pixels_ie24RGB(2, 2), Px(0, 0, 0));
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie1g);
    EXPECT_TRUE(f.Bitmap().Pixels_ie1g(2, 2));

    auto bits2 = std::make_unique<TIEBitmap>(8, 4, ie1g);
    ViewFixture g(std::move(bits2));
    // With AutoConvertFormat off, a 1-bit image is neither converted nor keyed, and no finish
    // event is sent.
    g.Proc().AutoConvertFormat = false;
    EventLog log;
    log.Hook(g.Proc());
    g.Proc().RemoveChromaKey(Px(0, 0, 0), 0.01, 0, 0, 0, false);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie1g);
    EXPECT_FALSE(g.Bitmap().HasAlphaChannel());
    EXPECT_EQ(log.finished, 0);
}

TEST(ChromaKeyOperations, GuessWithASelectionUsesItAndFinishes) {
    auto img = GreenScreen(20, 16, 6);
    for (int y = 2; y <= 6; ++y)
        for (int x = 3; x <= 9; ++x) img->Pixels_ie24RGB(x, y) = Px(30, 200, 40);
    ViewFixture f(std::move(img));
    f.view.SelectRect(3, 2, 9, 6);
    EventLog log;
    log.Hook(f.Proc());
    double tolerance = -1;
    // With a selection, only the selected pixels are sampled. The call finishes once and records
    // no undo step, and the overload without a tolerance returns the same colour.
    EXPECT_EQ(f.Proc().GuessChromaKeyColor(tolerance), Px(30, 200, 40));
    EXPECT_EQ(tolerance, 0.0);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(f.Proc().GuessChromaKeyColor(), Px(30, 200, 40));
    EXPECT_EQ(f.Proc().UndoCount(), 0);
}

TEST(ChromaKeyOperations, GuessWithoutSelectionSendsNoFinish) {
    auto img = GreenScreen(60, 45, 8);
    TRGB expected;
    double expectedTolerance;
    IEGuessChromaKeyColor(*img, expected, true, expectedTolerance);
    ViewFixture f(std::move(img));
    EventLog log;
    log.Hook(f.Proc());
    double tolerance = -1;
    // Without a selection, the result equals IEGuessChromaKeyColor over the whole image with the
    // tolerance flag true, and no finish event is sent.
    EXPECT_EQ(f.Proc().GuessChromaKeyColor(tolerance), expected);
    EXPECT_EQ(tolerance, expectedTolerance);
    EXPECT_EQ(log.finished, 0);
    // An empty image: black and 210.
    ViewFixture e(std::make_unique<TIEBitmap>(0, 0, ie24RGB));
    EXPECT_EQ(e.Proc().GuessChromaKeyColor(tolerance), Px(0, 0, 0));
    EXPECT_EQ(tolerance, 210.0);
}

TEST(ChromaKeyOperations, SetTransparentColorsThroughTheSelection) {
    auto img = Image24(6, 5, {Px(255, 255, 255), Px(0, 0, 0)});
    img->AlphaChannel()->Fill(50);
    img->AlphaChannel()->Full = false;
    ViewFixture f(std::move(img));
    f.view.SelectRect(1, 1, 3, 3);
    EventLog log;
    log.Hook(f.Proc());
    // Only white pixels inside the selection become transparent. Every other pixel keeps its alpha
    // of 50.
    f.Proc().SetTransparentColors(rtl::clWhite, rtl::clWhite, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            const bool white = f.Bitmap().Pixels_ie24RGB(x, y) == Px(255, 255, 255);
            EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(x, y), inside && white ? 0 : 50) << x << "," << y;
        }
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Transparent color");
    EXPECT_EQ(log.finished, 1);
    // Black to white: everything selected becomes transparent; the rest keeps its alpha.
    f.Proc().SetTransparentColors(Px(0, 0, 0), Px(255, 255, 255), 0);
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(2, 2), 0);
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(0, 0), 50);
}

TEST(ChromaKeyOperations, CropTransparentBorderRecordsNoUndoStep) {
    auto img = Image24(10, 8, {Px(9, 9, 9)});
    img->AlphaChannel()->Fill(0);
    img->AlphaChannel()->Pixels_ie8(3, 2) = 255;
    img->AlphaChannel()->Pixels_ie8(6, 4) = 10;
    ViewFixture f(std::move(img));
    ASSERT_TRUE(f.Proc().AutoUndo);
    // The visible area spans (3, 2) to (6, 4), so the result is 4 x 3. The crop records no undo
    // step, and AutoUndo is back on afterwards.
    f.Proc().CropTransparentBorder();
    EXPECT_EQ(f.Bitmap().Width(), 4);
    EXPECT_EQ(f.Bitmap().Height(), 3);
    EXPECT_EQ(f.Bitmap().AlphaChannel()->Pixels_ie8(0, 0), 255);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
    EXPECT_TRUE(f.Proc().AutoUndo);
}

TEST(ChromaKeyOperations, CropTransparentBorderWithNothingToCrop) {
    ViewFixture noAlpha(Image24(5, 4, {Px(1, 2, 3)}));
    // Without an alpha channel the visible area is the whole image, so nothing is cropped.
    noAlpha.Proc().CropTransparentBorder();
    EXPECT_EQ(noAlpha.Bitmap().Width(), 5);
    auto clear = Image24(5, 4, {Px(1, 2, 3)});
    clear->AlphaChannel()->Fill(0);
    ViewFixture transparent(std::move(clear));
    // A fully transparent image has an empty visible area and keeps its size. AutoUndo is still on
    // afterwards.
    transparent.Proc().CropTransparentBorder();
    EXPECT_EQ(transparent.Bitmap().Width(), 5);
    EXPECT_EQ(transparent.Bitmap().Height(), 4);
    EXPECT_TRUE(transparent.Proc().AutoUndo);
}
