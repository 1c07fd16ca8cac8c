// Deformations: whirl, bulge and pinch dabs pixel for pixel against a plain transcription of
// their steps (with and without alpha, masks, dabs at every edge), the worked source positions
// (bulge and pinch distances, exact-pixel copies, the centre, the radius), the edges where the
// outermost buffer rows and columns are never sources, the guarded radii 0 and 1 and the extreme
// amounts, the CurrentStep ramp, and on the worker the StepTime waits under the settable clock,
// a stop during a wait and each stroke's fresh copy of the layer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "StrokeHarness.h"
#include "processing/IEMath.h"

using namespace qorvcomps;
using pehar::FillNoise;
using pehar::Lcg;
using pehar::ProbeHarness;
using pehar::Snap;
using Image = pehar::LayerBytes;

namespace {

// Every colour byte of pixel (x, y) := v(x, y); alpha 255 - v.
template <typename V>
void FillBy(pictor::TIEBitmap& b, V v) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t c = uint8_t(v(x, y));
            b.Pixels_ie24RGB(x, y) = pictor::TRGB{c, c, c};
            if (b.HasAlphaChannel()) b.AlphaChannel()->ScanLine(y)[x] = uint8_t(255 - c);
        }
}

// ---- A plain transcription of one dab ----

float Profile(TpeDeformationKind kind, float effectval, int R, float dist) {
    const int HR = R / 2;
    switch (kind) {
    case dk_WhirlCW:
    case dk_WhirlACW: {
        if (R == 0) return 0; // mended: the profile divides by the radius
        const float q = std::min(dist / float(R), 1.0f);
        return float(effectval * (1.0 - std::pow(double(q), 0.1)));
    }
    case dk_Bulge:
        if (R == 0) return 0;
        return effectval * std::max(0.0f, float(HR) - std::fabs(float(HR) - dist)) / float(R);
    case dk_Pinch: {
        if (R == 0 || HR < 1) return 0; // mended: divides by the half radius
        const float r = float(HR), r1 = r / 4;
        const float dn = std::max(0.0f, dist - r1);
        const float coef = std::max(0.0f, 1 - dn / (r - r1));
        return effectval * (dn / (r / 2 - r1)) * coef;
    }
    }
    return 0;
}

void Source(TpeDeformationKind kind, float val, float dist, int dx, int dy, int cx, int cy, float& sx, float& sy) {
    if (kind == dk_WhirlCW || kind == dk_WhirlACW) {
        const float theta = (kind == dk_WhirlCW ? (0 - val) : val) / 255 * float(18.84955592153876);
        const float c = float(std::cos(double(theta))), s = float(std::sin(double(theta)));
        sx = float(dx) * c - float(dy) * s + float(cx);
        sy = float(dy) * c + float(dx) * s + float(cy);
        return;
    }
    float r = kind == dk_Bulge ? (val > dist ? 0 : dist - val) : dist + val;
    if (dx == 0 && dy == 0) {
        sx = float(cx);
        sy = float(cy);
        return;
    }
    float phi = 0;
    if (dx != 0 && dy != 0) phi = std::fabs(float(std::atan(double(float(dy) / float(dx)))));
    else if (dx == 0) phi = float(M_PI / 2);
    const float sn = float(std::sin(double(phi))), cs = float(std::cos(double(phi)));
    sy = dy > 0 ? float(cy) + r * sn : float(cy) - r * sn;
    sx = dx > 0 ? float(cx) + r * cs : float(cx) - r * cs;
}

struct DabSpec {
    TpeDeformationKind kind;
    float effectval;
    int R, cx, cy;
    int x1, y1, x2, y2; // the clipped dab rectangle
    const pictor::TIEMask* mask;
    bool alpha;
};

void RefDab(Image& dest, const Image& buf, const DabSpec& d) {
    const int readby = dest.bpp == 1 ? 0 : 2;
    for (int y = d.y1; y <= d.y2; ++y)
        for (int x = d.x1; x <= d.x2; ++x) {
            if (d.mask) {
                const int depth = d.mask->BitsPerPixel();
                const int v = d.mask->GetPixel(x, y);
                if ((depth == 1 || depth == 8) && v == 0) continue;
            }
            const int dx = x - d.cx, dy = y - d.cy;
            const float dist = std::sqrt(float(dx * dx + dy * dy));
            const float val = Profile(d.kind, d.effectval, d.R, dist);
            float sx = 0, sy = 0;
            Source(d.kind, val, dist, dx, dy, d.cx, d.cy, sx, sy);
            if (!std::isfinite(sx) || !std::isfinite(sy) || std::fabs(sx) >= 2147483648.0f || std::fabs(sy) >= 2147483648.0f)
                continue;
            const int ix = int(std::trunc(sx)), iy = int(std::trunc(sy));
            if (!(0 < ix && ix < buf.w - 1 && 0 < iy && iy < buf.h - 1)) continue;
            const float fx = sx - float(ix), fy = sy - float(iy);
            const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
            for (int k = 0; k <= readby; ++k) {
                const float v = w00 * buf.at(ix, iy)[k] + w01 * buf.at(ix, iy + 1)[k] + w10 * buf.at(ix + 1, iy)[k] +
                                w11 * buf.at(ix + 1, iy + 1)[k];
                dest.at(x, y)[k] = uint8_t(std::nearbyint(v));
            }
            if (d.alpha) {
                const float v = w00 * buf.a(ix, iy) + w01 * buf.a(ix, iy + 1) + w10 * buf.a(ix + 1, iy) + w11 * buf.a(ix + 1, iy + 1);
                dest.alpha[size_t(y) * size_t(dest.w) + size_t(x)] = uint8_t(std::nearbyint(v));
            }
        }
}

// A deformation stroke started on the probe; StepTime 0 (the probe's stroke is never signalled,
// so a wait would end the dab).
void Configure(ProbeHarness& h, TpeDeformationKind kind, int amount, uint32_t radius, uint8_t step = 255) {
    h.e().Init(h.view.get(), pemDeformations);
    h.e().Params_Paint()->SetRadius(radius);
    auto& w = *h.e().Params_Warp();
    w.SetKind(kind);
    w.SetAmount(amount);
    w.SetStep(step);
    w.SetStepTime(0);
}

// Dab at (cx, cy): the layer against the transcription over the stroke-start copy.
void ExpectDabMatches(ProbeHarness& h, const Image& buf, Image& ref, int cx, int cy, const std::string& what) {
    auto& e = h.e();
    e.fpeCoords.CurX = cx;
    e.fpeCoords.CurY = cy;
    e.SetDabRect();
    e.DoPaint();
    const auto& st = e.fpeStatus;
    const DabSpec d{e.fStroke.Warp.Kind(),
                    float(double(int64_t{e.fStroke.Warp.Amount()} * e.fStroke.Warp.CurrentStep) / 255.0),
                    e.fpeBrushStatus.PaintRadius,
                    cx,
                    cy,
                    st.xret1,
                    st.yret1,
                    st.xret2,
                    st.yret2,
                    e.fPeIEViewStatus.HasSelection ? e.fPeIEViewStatus.SelMask : nullptr,
                    e.fStroke.Paint.EnableEditAlphaChannel() && h.layer().HasAlphaChannel()};
    RefDab(ref, buf, d);
    const Image got = Snap(h.layer());
    ASSERT_EQ(got.px, ref.px) << what << " dab at " << cx << "," << cy;
    ASSERT_EQ(got.alpha, ref.alpha) << what << " (alpha) dab at " << cx << "," << cy;
}

const char* KindName(TpeDeformationKind k) {
    static const char* names[] = {"whirl cw", "whirl acw", "bulge", "pinch"};
    return names[k];
}

} // namespace

TEST(PaintEngineDeform, EveryKindMatchesItsTranscription) {
    struct Variant {
        const char* name;
        int amount;
        uint32_t radius;
        bool alpha, editAlpha;
        int maskDepth;
    };
    const Variant variants[] = {
        {"mid", 90, 7, true, true, 0},       {"strong", 255, 9, true, true, 0},  {"no alpha", 200, 6, false, true, 0},
        {"alpha kept", 200, 6, true, false, 0}, {"8-bit mask", 160, 7, true, true, 8}, {"1-bit mask", 160, 7, true, true, 1},
        {"negative", -180, 8, true, true, 0}, {"radius 2", 255, 2, true, true, 0},  {"radius 1", 255, 1, true, true, 0},
    };
    for (const TpeDeformationKind kind : {dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch})
        for (const Variant& v : variants) {
            ProbeHarness h(23, 19);
            if (!v.alpha) h.layer().RemoveAlphaChannel();
            FillNoise(h.layer(), 9 + kind);
            if (v.maskDepth) {
                h.view->SelectionMaskDepth = v.maskDepth;
                pictor::TIEMask mask(23, 19, v.maskDepth);
                Lcg rnd{4};
                for (int y = 0; y < 19; ++y)
                    for (int x = 0; x < 23; ++x) {
                        const uint8_t b = rnd.Next();
                        mask.SetPixel(x, y, b < 70 ? 0 : b);
                    }
                h.view->SelectMask(mask);
            }
            Configure(h, kind, v.amount, v.radius, 60);
            h.e().Params_Paint()->SetEnableEditAlphaChannel(v.editAlpha);
            ASSERT_TRUE(h.e().Begin());
            const Image buf = Snap(h.layer());
            Image ref = buf;
            const std::string what = std::string(KindName(kind)) + " " + v.name;
            // Growing strength over one place, then the edges and corners (sources in the
            // outermost rows and columns leave pixels unchanged).
            for (const auto& [cx, cy] : {std::pair{11, 9}, std::pair{11, 9}, std::pair{12, 10}, std::pair{11, 9},
                                         std::pair{0, 0}, std::pair{22, 18}, std::pair{2, 18}, std::pair{23, 5},
                                         std::pair{11, 0}, std::pair{1, 1}})
                ExpectDabMatches(h, buf, ref, cx, cy, what);
        }
}

TEST(PaintEngineDeform, WorkedSourcePositions) {
    // Radius 20 (half radius 10), effectval 10 (Amount 10 at CurrentStep 255), a horizontal ramp
    // 5 per column around the centre (30, 25).
    const auto ramp = [](int x, int) { return 5 * x; };
    {
        // Bulge: the pixel 10 right of the centre shows the buffer 5 right of it; 20 left keeps its own.
        ProbeHarness h(50, 50);
        FillBy(h.layer(), ramp);
        Configure(h, dk_Bulge, 10, 20);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(30, 25);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(40, 25).b, 5 * 35);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(10, 25).b, 5 * 10);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(30, 25).b, 5 * 30); // the centre is its own source
    }
    {
        // Pinch: 5 right of the centre reads 11.67 right, between columns 41 and 42:
        // 205 / 3 + 210 * 2 / 3 = 208.33 -> 208.
        ProbeHarness h(50, 50);
        FillBy(h.layer(), ramp);
        Configure(h, dk_Pinch, 10, 20);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(30, 25);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(35, 25).b, 208);
        EXPECT_EQ(h.layer().AlphaChannel()->ScanLine(25)[35], 47);            // 50 / 3 + 45 * 2 / 3 = 46.67
        EXPECT_EQ(h.layer().Pixels_ie24RGB(31, 25).b, 5 * 31);                // within R / 4: no displacement
    }
    for (const TpeDeformationKind kind : {dk_WhirlCW, dk_WhirlACW}) {
        // Whirl at full strength: the centre and every pixel at or beyond the radius get their own
        // stroke-start value back (the layer is scribbled on after the copy); pixels between turn.
        ProbeHarness h(50, 50);
        FillBy(h.layer(), [](int x, int y) { return (x * 7 + y * 13) % 256; });
        Configure(h, kind, 255, 10);
        ASSERT_TRUE(h.e().Begin());
        const Image buf = Snap(h.layer());
        FillBy(h.layer(), [](int, int) { return 3; });
        h.e().DabAt(25, 25);
        for (int y = 15; y < 35; ++y)
            for (int x = 15; x < 35; ++x) {
                const int d2 = (x - 25) * (x - 25) + (y - 25) * (y - 25);
                if (d2 == 0 || d2 >= 100) {
                    EXPECT_EQ(h.layer().Pixels_ie24RGB(x, y).b, buf.at(x, y)[0]) << KindName(kind) << " " << x << "," << y;
                }
            }
        EXPECT_NE(h.layer().Pixels_ie24RGB(27, 25).b, buf.at(27, 25)[0]) << KindName(kind);
    }
}

TEST(PaintEngineDeform, AmountZeroCopiesTheStrokeStartPixelsExceptTheOutermostBufferRowsAndColumns) {
    for (const TpeDeformationKind kind : {dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch}) {
        ProbeHarness h(12, 10);
        FillNoise(h.layer(), 31);
        Configure(h, kind, 0, 4);
        ASSERT_TRUE(h.e().Begin());
        const Image buf = Snap(h.layer());
        FillBy(h.layer(), [](int, int) { return 3; });
        const Image scribbled = Snap(h.layer());
        h.e().DabAt(1, 1);   // covers 0..4 x 0..4
        h.e().DabAt(11, 9);  // covers 7..11 x 5..9
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool inDab = (x <= 4 && y <= 4) || (x >= 7 && y >= 5);
                const bool interior = x > 0 && x < 11 && y > 0 && y < 9;
                const Image& want = inDab && interior ? buf : scribbled;
                ASSERT_EQ(Snap(h.layer()).at(x, y)[1], want.at(x, y)[1]) << KindName(kind) << " " << x << "," << y;
                ASSERT_EQ(Snap(h.layer()).a(x, y), want.a(x, y)) << KindName(kind) << " " << x << "," << y;
            }
    }
}

TEST(PaintEngineDeform, GuardedRadiiAndAmountsDisplaceNothingOrLandOutside) {
    // Radius 0 (every kind) and a pinch of radius 1 would divide by zero: their pixels are their
    // own sources, so a scribbled pixel gets its stroke-start value back.
    struct Case {
        TpeDeformationKind kind;
        uint32_t radius;
    };
    for (const Case c : {Case{dk_WhirlCW, 0}, Case{dk_WhirlACW, 0}, Case{dk_Bulge, 0}, Case{dk_Pinch, 0}, Case{dk_Pinch, 1}}) {
        ProbeHarness h(10, 10);
        FillNoise(h.layer(), 5);
        Configure(h, c.kind, 255, c.radius);
        ASSERT_TRUE(h.e().Begin());
        const Image buf = Snap(h.layer());
        FillBy(h.layer(), [](int, int) { return 3; });
        h.e().DabAt(5, 5);
        EXPECT_EQ(Snap(h.layer()).at(4 + (c.radius == 0), 4 + (c.radius == 0))[2], buf.at(4 + (c.radius == 0), 4 + (c.radius == 0))[2])
            << KindName(c.kind) << " radius " << c.radius;
        EXPECT_EQ(Snap(h.layer()).at(5, 5)[0], buf.at(5, 5)[0]) << KindName(c.kind) << " radius " << c.radius;
    }
    // The int32 ends of Amount: defined results, matching the transcription (far sources outside).
    for (const TpeDeformationKind kind : {dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch})
        for (const int amount : {INT_MAX, INT_MIN}) {
            ProbeHarness h(30, 30);
            FillNoise(h.layer(), 8);
            Configure(h, kind, amount, 400);
            ASSERT_TRUE(h.e().Begin());
            const Image buf = Snap(h.layer());
            Image ref = buf;
            ExpectDabMatches(h, buf, ref, 15, 15, std::string(KindName(kind)) + " extreme");
        }
}

TEST(PaintEngineDeform, CurrentStepRampsByStepAndStopsAt255) {
    struct Case {
        uint8_t step;
        std::vector<int> steps; // CurrentStep after each dab
    };
    const Case cases[] = {{10, {10, 20, 30}}, {0, {1, 2, 3}}, {200, {200, 255, 255}}, {255, {255, 255, 255}}};
    for (const Case& c : cases) {
        ProbeHarness h(20, 20);
        Configure(h, dk_Bulge, 100, 5, c.step);
        h.e().Params_Warp()->CurrentStep = 77; // a new stroke starts from 0
        ASSERT_TRUE(h.e().Begin());
        EXPECT_EQ(h.e().fStroke.Warp.CurrentStep, 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            h.e().DabAt(10, 10);
            EXPECT_EQ(h.e().fStroke.Warp.CurrentStep, c.steps[i]) << int(c.step) << " dab " << i;
        }
    }
}

TEST(PaintEngineDeform, EachStrokeCopiesTheLayerAfresh) {
    ProbeHarness h(16, 16);
    FillNoise(h.layer(), 12);
    Configure(h, dk_WhirlCW, 0, 5);
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(8, 8);
    // Between strokes the layer changes; the next stroke's sources are the changed pixels.
    FillBy(h.layer(), [](int x, int y) { return x * 9 + y; });
    const Image changed = Snap(h.layer());
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(8, 8);
    EXPECT_EQ(Snap(h.layer()), changed);
}

// ---- On the worker ----

namespace {

struct WarpStroke {
    pehar::StrokeHarness h{40, 30};
    explicit WarpStroke(uint32_t stepTime) {
        h.pem->Init(h.view.get(), pemDeformations);
        h.pem->Params_Paint()->SetRadius(6);
        auto& w = *h.pem->Params_Warp();
        w.SetKind(dk_Bulge);
        w.SetAmount(200);
        w.SetStep(10);
        w.SetStepTime(stepTime);
        FillNoise(h.layer(), 2);
    }
    // Presses, lets the first dab paint, then runs the clock a second into the second dab's
    // wait; returns the clock at the press.
    uint64_t IntoTheSecondWait() {
        const uint64_t t0 = rtl::GetTickCount64();
        h.Press(20, 15);
        pehar::HoldAt("RefreshCursor");
        rtl::TThread::PumpOne();
        pehar::Pump([&] { return rtl::GetTickCount64() - t0 > 1000; });
        return t0;
    }
};

} // namespace

TEST(PaintEngineDeformStroke, EveryDabButTheFirstWaitsStepTimeAndTheStepIsKept) {
    WarpStroke s(100);
    const uint64_t t0 = rtl::GetTickCount64();
    s.h.Press(20, 15);
    std::vector<uint64_t> cycles;
    for (int i = 0; i < 5; ++i) {
        pehar::HoldAt("RefreshCursor"); // after the cycle's dab; the pointer stands still
        cycles.push_back(rtl::GetTickCount64());
        rtl::TThread::PumpOne();
    }
    s.h.Release();
    EXPECT_LT(cycles[0] - t0, 100u) << "the first dab does not wait";
    for (size_t i = 1; i < cycles.size(); ++i) {
        EXPECT_GE(cycles[i] - cycles[i - 1], 100u) << i;
        EXPECT_LT(cycles[i] - cycles[i - 1], 160u) << i;
    }
    // Five dabs of Step 10, written back when the stroke ends; the next stroke starts at 0.
    EXPECT_GE(s.h.pem->Params_Warp()->CurrentStep, 50);
    EXPECT_LE(s.h.pem->Params_Warp()->CurrentStep, 60);
}

TEST(PaintEngineDeformStroke, AStopDuringALongWaitEndsTheStrokeWithoutThatDab) {
    WarpStroke s(100000); // 100 s
    const uint64_t t0 = s.IntoTheSecondWait();
    const uint64_t atStop = rtl::GetTickCount64();
    s.h.pem->StopPainting();
    s.h.Finish();
    EXPECT_LE(rtl::GetTickCount64() - atStop, 100u) << "the wait ends within a slice";
    EXPECT_LT(rtl::GetTickCount64() - t0, 2000u) << "the wait was cut short";
    EXPECT_EQ(s.h.pem->Params_Warp()->CurrentStep, 10) << "the waiting dab is skipped";
    s.h.view->SetMouseCapture(false);
}

TEST(PaintEngineDeformStroke, TheEngineEndsDuringALongWait) {
    WarpStroke s(100000);
    const uint64_t t0 = s.IntoTheSecondWait();
    const uint64_t atEnd = rtl::GetTickCount64();
    s.h.pem.reset(); // stop, terminate, join
    EXPECT_LE(rtl::GetTickCount64() - atEnd, 100u);
    EXPECT_LT(rtl::GetTickCount64() - t0, 2000u) << "the wait was cut short";
    s.h.view->SetMouseCapture(false);
}
