// Retouch and convolution: the six pixel functions as a table (amounts 0, mid, 255, negative,
// beyond 255), the function and kernel chosen at stroke start, one convolved pixel at edges and
// corners, and every pixel of the six routines against a plain transcription of their steps
// (buffer and no buffer, alpha present or not, masks, selectivity, dabs at every edge); then the
// session target against compounding, the convolution's blend at the ends of its amount, and
// strokes on the worker (the caller's function throwing, two engines at once).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::CellBrush;
using pehar::FillNoise;
using pehar::Lcg;
using pehar::ProbeHarness;
using pehar::Snap;
using Image = pehar::LayerBytes;
using Px = TbeBGRAbytearray;

namespace {

// ---- Fixtures ----

// A caller's own function: inverts blue, swaps green and red; counts its calls.
struct TSwapper {
    // Atomic because the stroke tests read and set these from the test thread while Apply may be
    // called from the engine's worker. The count rises before the failure check, so a throwing
    // call is counted too.
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    // Example: {100, 150, 200, 7} becomes {155, 200, 150, 7}, and the fourth byte passes through
    // untouched. When fail is set, it throws before building any result.
    Px Apply(const Px& p) {
        ++calls;
        if (fail) throw rtl::Exception("retouch function failed");
        return Px{uint8_t(255 - p[0]), p[2], p[1], p[3]};
    }
};

// ---- A plain transcription of the routines ----

struct Kernel {
    // The side is 2 * radius + 1 taps. m holds the weights row by row, row index first. div
    // divides the weighted sum; each kernel here sums to its div.
    int radius;
    std::vector<int> m;
    int div;
};
// Row sums are 10, 18, 28, 18 and 10, so the total is 84, the divisor; a uniform area therefore
// comes back unchanged.
const Kernel kBlur5{2, {1, 2, 4, 2, 1, 2, 4, 6, 4, 2, 4, 6, 8, 6, 4, 2, 4, 6, 4, 2, 1, 2, 4, 2, 1}, 84};
// -4 from the corners, -8 from the edges and 28 at the centre sum to the divisor 16.
const Kernel kSharpen3{1, {-1, -2, -1, -2, 28, -2, -1, -2, -1}, 16};
const Kernel kBlur3{1, {1, 2, 1, 2, 20, 2, 1, 2, 1}, 32};

// Each tap inside the image, else the centre pixel; sums divided toward zero, then clamped.
Px RefAverage(Image& im, int x, int y, const Kernel& k) {
    int S[4] = {0, 0, 0, 0};
    const int side = 2 * k.radius + 1;
    for (int r = -k.radius; r <= k.radius; ++r)
        for (int c = -k.radius; c <= k.radius; ++c) {
            const int sx = x + c, sy = y + r;
            const bool inside = sx >= 0 && sx < im.w && sy >= 0 && sy < im.h;
            // A tap outside the bitmap reads the centre pixel (x, y), not the nearest edge pixel.
            const uint8_t* p = inside ? im.at(sx, sy) : im.at(x, y);
            // Weight index is (r + radius) * side + (c + radius); for radius 1, tap (-1, -1) is
            // m[0] and the centre is m[4].
            for (int b = 0; b < im.bpp; ++b) S[b] += k.m[size_t((r + k.radius) * side + c + k.radius)] * p[b];
        }
    Px out{};
    // Division truncates toward zero before the clamp: -2120 / 16 = -132 clamps to 0, and 680 / 16
    // = 42.5 gives 42.
    for (int b = 0; b < im.bpp; ++b) out[size_t(b)] = uint8_t(std::clamp(S[b] / k.div, 0, 255));
    return out;
}

// Function uses fn, Custom uses the caller's TSwapper, and Convolution uses kernel.
enum class Routine { Function, Custom, Convolution };

struct RefParams {
    Routine routine = Routine::Function;
    tBGRAFunction fn = nullptr;
    TSwapper* custom = nullptr;
    const Kernel* kernel = nullptr;
    bool buffered = false;
    int amount = 0;
    int T = 0; // Transparence
    Tbeblendmode blend = blmnormal;
};

// The layer, the session buffer and its marks, as the routines' steps leave them.
struct RefModel {
    // dest mirrors the layer and buf the session buffer, which starts as a copy of it. marked has
    // one flag per pixel, so each pixel's buffered target is computed only once per model.
    Image dest, buf;
    std::vector<bool> marked;
    // The snapshot is taken here, so a model must be built before the first dab it is meant to
    // follow.
    explicit RefModel(pictor::TIEBitmap& layer) : dest(Snap(layer)), buf(dest), marked(size_t(dest.w * dest.h)) {}

    // Replays one dab over the inclusive rect xret1..xret2 by yret1..yret2 from the engine's
    // state. It must run after SetDabRect has set that rect, and before the engine's own DoPaint
    // is compared.
    void Dab(pehar::TEngineProbe& e, const RefParams& p) {
        // readby is the last channel index written: 0 for one-byte pixels, 2 for three. Every loop
        // stops at readby, so alpha is never touched.
        const int readby = dest.bpp == 1 ? 0 : 2;
        const auto& st = e.fpeStatus;
        const auto& vs = e.fPeIEViewStatus;
        const pictor::TIEMask* mask = vs.HasSelection ? vs.SelMask : nullptr;
        const int depth = mask ? mask->BitsPerPixel() : 0;
        // t' of the buffered convolution, kept in 0..255.
        const int tconv = int(std::clamp(std::nearbyint(255.0 - p.amount * std::sqrt((255.0 - p.T) / 255.0)), 0.0, 255.0));
        // b is the pixel's old value and f the new one. Convolution keeps tconv/255 of the old
        // value with integer division; the function kinds go through the engine's Blendchannel
        // with T and the blend mode.
        const auto lut = [&](int b, int f) {
            if (p.routine == Routine::Convolution) return (b * tconv + f * (255 - tconv)) / 255;
            return int(TpeBitmapEditor::Blendchannel(uint8_t(b), uint8_t(f), uint8_t(p.T), p.blend));
        };
        const auto apply = [&](const Px& in) {
            if (p.routine == Routine::Custom) return p.custom->Apply(in);
            return p.fn(in, readby, p.amount);
        };
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                int mv = 255;
                if (mask) {
                    const int v = mask->GetPixel(x, y);
                    // A 1-bit mask maps any nonzero value to 1, an 8-bit mask uses its value, and
                    // other depths count as fully selected. A zero value skips the pixel entirely.
                    mv = depth == 1 ? (v > 0 ? 1 : 0) : depth == 8 ? v : 255;
                    if (mv == 0) continue;
                }
                // The brush offsets shift the brush index when the dab is clipped at an edge, so
                // the visible part of the rect reads the matching part of the brush.
                const int cell = e.pBrush[size_t(y - st.yret1 + e.fpeBrushStatus.OffSetY)]
                                        [size_t(x - st.xret1 + e.fpeBrushStatus.OffSetX)];
                // t is how much of the current pixel stays: 255 keeps it, 0 takes src fully.
                // Unbuffered, T is folded in: cell 128 at T 40 gives 255 - 127 * 215 / 255 = 148.
                // Buffered, T was already applied when the target was built, so only the cell
                // counts.
                int t = p.buffered ? cell : 255 - (255 - cell) * (255 - p.T) / 255;
                // Partial selection pulls t toward 255. For example, t 0 under mask value 128
                // becomes 255 * 127 / 255 = 127.
                if (mask && depth == 8) t = (t * mv + 255 * (255 - mv)) / 255;
                // Selectivity is left to the engine's own method; x is passed in bytes, x * bpp.
                if (e.fStroke.Paint.Selective) t = e.GetNewTranspbySelectivity(uint8_t(t), x * dest.bpp, y);
                uint8_t* d = dest.at(x, y);
                Px src{};
                if (p.buffered) {
                    uint8_t* b = buf.at(x, y);
                    // The target is built only on a pixel's first touch in the session. Later dabs
                    // only move dest toward it, which is what keeps a session from passing its
                    // target.
                    if (!marked[size_t(y * dest.w + x)]) {
                        marked[size_t(y * dest.w + x)] = true;
                        Px old{};
                        for (int k = 0; k <= readby; ++k) old[size_t(k)] = b[k];
                        // The convolution reads buf as it stands, including targets already
                        // written for pixels marked earlier.
                        const Px nw = p.routine == Routine::Convolution ? RefAverage(buf, x, y, *p.kernel) : apply(old);
                        for (int k = 0; k <= readby; ++k) b[k] = uint8_t(lut(old[size_t(k)], nw[size_t(k)]));
                    }
                    for (int k = 0; k <= readby; ++k) src[size_t(k)] = b[k];
                } else if (p.routine == Routine::Convolution) {
                    // Reads dest, which already holds this dab's results for pixels earlier in row
                    // order.
                    src = RefAverage(dest, x, y, *p.kernel);
                } else {
                    Px cur{};
                    for (int k = 0; k <= readby; ++k) cur[size_t(k)] = d[k];
                    src = apply(cur);
                }
                // Example: d 100, src 50, t 128 gives (12800 + 6350) / 255 = 75.
                for (int k = 0; k <= readby; ++k) d[k] = uint8_t((d[k] * t + src[size_t(k)] * (255 - t)) / 255);
            }
    }
};

// Brace initialisation follows this field order: mode, kind, session, amount, T, radius, blend,
// selective.
struct StrokeSetup {
    tpemode mode = pemRetouch;
    TpeRetouchKind kind = rk_Saturate;
    tPeSessionMode session = sm_IgnoreSessionMemory;
    int amount = 128;
    uint8_t T = 40;
    uint32_t radius = 4;
    Tbeblendmode blend = blmnormal;
    bool selective = false;
};

// Every case shares feather 70 and selectivity tolerance 90. The custom function is set only when
// one is passed.
void Configure(ProbeHarness& h, const StrokeSetup& s, TSwapper* custom = nullptr) {
    auto& p = *h.e().Params_Paint();
    h.e().Init(h.view.get(), s.mode);
    p.SetSessionMode(s.session);
    p.SetTransp(s.T);
    p.SetRadius(s.radius);
    p.SetFeather(70);
    p.SetBlendmode(s.blend);
    p.Selective = s.selective;
    p.SetSelTolerance(90);
    auto& r = *h.e().Params_Retouch();
    r.SetKind(s.kind);
    r.SetAmount(s.amount);
    if (custom) r.SetRetouchCustom(TPERetouchCustomFunction(custom, &TSwapper::Apply));
}

// Any session mode other than sm_IgnoreSessionMemory counts as buffered. Blur maps to the 5 x 5
// kernel and sharpen to the 3 x 3, the same choices Begin is shown to make.
RefParams RefFor(const StrokeSetup& s, TSwapper* custom) {
    RefParams p;
    p.buffered = s.session != sm_IgnoreSessionMemory;
    p.amount = s.amount;
    p.T = s.T;
    p.blend = s.blend;
    p.custom = custom;
    switch (s.kind) {
    case rk_blur: p.routine = Routine::Convolution; p.kernel = &kBlur5; break;
    case rk_Sharpen: p.routine = Routine::Convolution; p.kernel = &kSharpen3; break;
    case rk_Custom: p.routine = Routine::Custom; break;
    case rk_dodge: p.fn = Dodge; break;
    case rk_burn: p.fn = Burn; break;
    case rk_Lighten: p.fn = Lighten; break;
    case rk_Darken: p.fn = Darken; break;
    case rk_Saturate: p.fn = Saturate; break;
    case rk_Desaturate: p.fn = Desaturate; break;
    }
    return p;
}

// Dabs at the centre, overlapping, at every edge and corner: after each the layer equals the
// transcription, byte for byte, alpha included (never changed).
void ExpectDabsMatch(ProbeHarness& h, const StrokeSetup& s, TSwapper* custom, const std::string& what) {
    // Built once before all eight dabs, so its buffer and marks carry across them the way the
    // engine's session does.
    RefModel ref(h.layer());
    const RefParams rp = RefFor(s, custom);
    const int w = h.layer().Width(), hh = h.layer().Height();
    // (w, hh/2) and (1, hh) lie just outside the bitmap, so those dabs are clipped and read the
    // brush through its offsets.
    const std::vector<std::pair<int, int>> centres = {{w / 2, hh / 2}, {w / 2 + 2, hh / 2 + 1}, {0, 0}, {w - 1, hh - 1},
                                                      {w, hh / 2},     {w / 2, 0},              {1, hh}, {w - 1, 1}};
    for (const auto& [cx, cy] : centres) {
        h.e().fpeCoords.CurX = cx;
        h.e().fpeCoords.CurY = cy;
        h.e().SetDabRect();
        ref.Dab(h.e(), rp);
        h.e().DoPaint();
        const Image got = Snap(h.layer());
        // ASSERT stops at the first mismatch, because every later dab builds on this one's result.
        ASSERT_EQ(got.px, ref.dest.px) << what << " dab at " << cx << "," << cy;
        ASSERT_EQ(got.alpha, ref.dest.alpha) << what << " (alpha) dab at " << cx << "," << cy;
    }
}

const char* KindName(TpeRetouchKind k) {
    static const char* names[] = {"blur", "sharpen", "dodge", "burn", "lighten", "darken", "saturate", "desaturate", "custom"};
    // Indexing by k assumes the kinds count from 0 in this order.
    return names[k];
}

} // namespace

// ---- Pixel functions ----

TEST(PaintEngineRetouch, PixelFunctionsTable) {
    struct Case {
        const char* name;
        tBGRAFunction f;
        int32_t amount;
        Px in;
        int32_t readby;
        Px out;
    };
    const Px p{100, 150, 200, 7}; // B, G, R; gray 150, luminance 160
    // Saturate moves each channel away from the grey by amount/255 of its distance, rounded, then
    // clamped: red 200 + 128 * 50 / 255 gives 225. Desaturate moves toward the grey the same way,
    // so at 1000 blue reaches 296 and is clamped to 255. The fourth byte 7 comes back unchanged in
    // every row.
    const Case cases[] = {
        {"saturate 0", Saturate, 0, p, 2, p},
        {"saturate 128", Saturate, 128, p, 2, {75, 150, 225, 7}},          // rounded(128 * -50 / 255) = -25
        {"saturate 255", Saturate, 255, p, 2, {50, 150, 250, 7}},
        {"saturate -100", Saturate, -100, p, 2, {120, 150, 180, 7}},       // 19.6 -> 20
        {"saturate 1000", Saturate, 1000, p, 2, {0, 150, 255, 7}},
        {"saturate INT_MAX", Saturate, INT_MAX, p, 2, {0, 150, 255, 7}},
        {"saturate INT_MIN", Saturate, INT_MIN, p, 2, {255, 150, 0, 7}},
        {"saturate one byte", Saturate, 255, p, 0, p},                      // its own grey
        {"desaturate 0", Desaturate, 0, p, 2, p},
        {"desaturate 128", Desaturate, 128, p, 2, {125, 150, 175, 7}},
        {"desaturate 255", Desaturate, 255, p, 2, {150, 150, 150, 7}},
        {"desaturate -100", Desaturate, -100, p, 2, {80, 150, 220, 7}},
        {"desaturate 1000", Desaturate, 1000, p, 2, {255, 150, 4, 7}},
        {"lighten 0", Lighten, 0, p, 2, p},
        {"lighten 100", Lighten, 100, {128, 0, 255, 7}, 2, {178, 0, 255, 7}},  // 177.9992
        {"lighten 100 rgb", Lighten, 100, p, 2, {148, 198, 234, 7}},
        {"lighten 255", Lighten, 255, p, 2, {222, 255, 255, 7}},
        {"lighten -1000", Lighten, -1000, p, 2, {0, 0, 0, 7}},                 // floored too
        {"lighten INT_MAX", Lighten, INT_MAX, p, 2, {255, 255, 255, 7}},
        {"lighten one byte", Lighten, 100, p, 0, {148, 150, 200, 7}},
        {"darken 0", Darken, 0, p, 2, p},
        {"darken 100", Darken, 100, {128, 0, 255, 7}, 2, {78, 0, 255, 7}},     // 78.0008
        {"darken 100 rgb", Darken, 100, p, 2, {52, 102, 166, 7}},
        {"darken 1000", Darken, 1000, p, 2, {0, 0, 0, 7}},
        {"darken -1000", Darken, -1000, p, 2, {255, 255, 255, 7}},             // capped too
        {"darken INT_MIN", Darken, INT_MIN, p, 2, {255, 255, 255, 7}},
        {"dodge 0", Dodge, 0, p, 2, p},
        {"dodge grey 255", Dodge, 255, {100, 100, 100, 7}, 2, {200, 200, 200, 7}},
        {"dodge 128", Dodge, 128, p, 2, {150, 225, 255, 7}},                   // L' 240
        {"dodge -100", Dodge, -100, p, 2, {61, 92, 122, 7}},                   // L' 98; red 122.5 -> 122
        {"dodge 1000", Dodge, 1000, p, 2, {159, 239, 255, 7}},                 // L' capped at 255
        {"dodge INT_MIN", Dodge, INT_MIN, p, 2, {0, 0, 0, 7}},                 // L' floored at 0
        {"dodge one byte", Dodge, 255, {100, 9, 9, 9}, 0, {200, 9, 9, 9}},
        {"burn 0", Burn, 0, p, 2, p},
        {"burn grey 255", Burn, 255, {100, 100, 100, 7}, 2, {0, 0, 0, 7}},
        {"burn 128", Burn, 128, p, 2, {71, 106, 141, 7}},                      // L' 113
        {"burn 255", Burn, 255, p, 2, {41, 61, 81, 7}},                        // L' 65
        {"burn -1000", Burn, -1000, p, 2, {159, 239, 255, 7}},                 // L' capped at 255
        {"burn INT_MAX", Burn, INT_MAX, p, 2, {0, 0, 0, 7}},
        {"burn one byte", Burn, 255, {100, 200, 0, 1}, 0, {0, 200, 0, 1}},
    };
    // The whole Px is compared, so any change to the fourth byte fails too.
    for (const Case& c : cases) EXPECT_EQ(c.f(c.in, c.readby, c.amount), c.out) << c.name;
    // A one-byte pixel never reads past its byte.
    for (const tBGRAFunction f : {Dodge, Burn, Lighten, Saturate})
        EXPECT_EQ(f({90, 0, 0, 0}, 0, 77)[0], f({90, 255, 13, 200}, 0, 77)[0]);
}

TEST(PaintEngineRetouch, StrokeStartChoosesTheFunctionOrTheKernel) {
    ProbeHarness h(8, 8);
    auto& e = h.e();
    struct Case {
        TpeRetouchKind kind;
        tBGRAFunction f;
    };
    for (const Case& c : {Case{rk_dodge, Dodge}, Case{rk_burn, Burn}, Case{rk_Lighten, Lighten}, Case{rk_Darken, Darken},
                          Case{rk_Saturate, Saturate}, Case{rk_Desaturate, Desaturate}}) {
        // Sets BGRAFunction as a side effect; there is no return value to check.
        e.GetRetouchFunction(c.kind);
        EXPECT_EQ(e.BGRAFunction, c.f) << KindName(c.kind);
    }
    // These kinds leave BGRAFunction as they find it, here Desaturate from the last function case,
    // so this loop relies on running after the one above.
    for (const TpeRetouchKind k : {rk_blur, rk_Sharpen, rk_Custom}) {
        e.GetRetouchFunction(k);
        EXPECT_EQ(e.BGRAFunction, Desaturate) << KindName(k) << " keeps the last function";
    }

    struct Coeffs {
        tconvmode mode;
        int radius, div;
        std::vector<int32_t> m;
    };
    // cmSharpen5 is all zeros with divisor 0; the sum check still holds at 0.
    const Coeffs coeffs[] = {{cmBlur3, 1, 32, kBlur3.m},
                             {cmBlur5, 2, 84, kBlur5.m},
                             {cmSharpen3, 1, 16, kSharpen3.m},
                             {cmSharpen5, 2, 0, std::vector<int32_t>(25, 0)}};
    for (const Coeffs& c : coeffs) {
        e.getConvCoeffs(c.mode);
        EXPECT_EQ(e.convcoeffs.convradius, c.radius);
        EXPECT_EQ(e.convcoeffs.convdiv, c.div);
        EXPECT_EQ(e.convcoeffs.convmatrix, c.m);
        int sum = 0;
        for (int v : e.convcoeffs.convmatrix) sum += v;
        EXPECT_EQ(sum, c.div) << "a kernel sums to its divisor";
    }

    // Through the start steps: blur gives the 5 x 5 kernel, sharpen the 3 x 3, a function kind its function.
    for (const StrokeSetup s : {StrokeSetup{pemRetouch, rk_blur}, StrokeSetup{pemRetouch, rk_Sharpen}, StrokeSetup{pemRetouch, rk_Lighten}}) {
        Configure(h, s);
        ASSERT_TRUE(e.Begin());
        if (s.kind == rk_blur) {
            EXPECT_EQ(e.convcoeffs.convmatrix, kBlur5.m);
        } else if (s.kind == rk_Sharpen) {
            EXPECT_EQ(e.convcoeffs.convmatrix, kSharpen3.m);
        } else {
            EXPECT_EQ(e.BGRAFunction, Lighten);
        }
    }
}

// ---- One convolved pixel ----

TEST(PaintEngineRetouch, AveragePixelSubstitutesTheCentreOutsideTheBitmap) {
    ProbeHarness h(6, 6);
    auto& e = h.e();
    // The pixel arguments of _averagepixel run row first: (dest, y, x, bpp, radius).
    Configure(h, StrokeSetup{pemRetouch, rk_blur});
    ASSERT_TRUE(e.Begin());
    pictor::TIEBitmap& l = h.layer();
    const auto set = [&](int x, int y, uint8_t v) { l.Pixels_ie24RGB(x, y) = pictor::TRGB{v, v, v}; };
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) set(x, y, 0);
    // The corner 84, the rest 0: 37 of the 84 weights fall inside (8 on the corner itself), the
    // 47 outside repeat the corner: (8 + 47) * 84 div 84 = 55. Repeating the nearest edge would differ.
    set(0, 0, 84);
    EXPECT_EQ(e._averagepixel(e.pDest, 0, 0, 3, 2), (Px{55, 55, 55, 0}));
    // Along the top edge, away from the corner: the missing row repeats the centre (0).
    EXPECT_EQ(e._averagepixel(e.pDest, 0, 2, 3, 2), (Px{4, 4, 4, 0})); // 4 * 84 div 84
    // A uniform area gives its value back.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) set(x, y, 137);
    for (const auto& [x, y] : {std::pair{2, 3}, std::pair{0, 0}, std::pair{5, 5}, std::pair{5, 0}})
        EXPECT_EQ(e._averagepixel(e.pDest, y, x, 3, 2), (Px{137, 137, 137, 0}));
    // Sharpen: 10 among 200 gives 28 * 10 - 12 * 200 = -2120, -132, clamped to 0; the reverse 255.
    e.getConvCoeffs(cmSharpen3);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) set(x, y, 200);
    set(2, 2, 10);
    EXPECT_EQ(e._averagepixel(e.pDest, 2, 2, 3, 1), (Px{0, 0, 0, 0}));
    set(2, 2, 60);
    set(2, 1, 50);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            if (!(x == 2 && y == 1)) set(x, y, 60);
    EXPECT_EQ(e._averagepixel(e.pDest, 1, 2, 3, 1), (Px{42, 42, 42, 0})); // (1400 - 720) div 16 = 42.5 -> 42
    // The kernel without values has no divisor: the centre pixel.
    e.getConvCoeffs(cmSharpen5);
    EXPECT_EQ(e._averagepixel(e.pDest, 1, 2, 3, 2), (Px{50, 50, 50, 0}));
}

TEST(PaintEngineRetouch, AveragePixelMatchesTheTranscriptionEverywhere) {
    // Interior (no test per tap) and edge paths against the plain kernel, on noise, every pixel,
    // three and one byte per pixel, narrow bitmaps included.
    struct Size {
        int w, h;
    };
    for (const bool oneByte : {false, true})
        for (const Size sz : {Size{9, 7}, Size{1, 5}, Size{4, 1}, Size{2, 2}}) {
            ProbeHarness h(sz.w, sz.h);
            if (oneByte) {
                // The layer's bitmap is replaced by a one-byte bitmap, and Init runs again for the
                // new layer.
                h.view->Layers(0)->SetBitmap(std::make_unique<pictor::TIEBitmap>(sz.w, sz.h, pictor::ie8p));
                h.e().Init(h.view.get(), pemRetouch);
            }
            FillNoise(h.layer(), 11);
            Configure(h, StrokeSetup{pemRetouch, rk_blur});
            ASSERT_TRUE(h.e().Begin());
            // Snapped after Begin, so the reference convolves exactly the bitmap the engine reads.
            Image im = Snap(h.layer());
            for (const auto& [mode, k] : {std::pair{cmBlur5, &kBlur5}, std::pair{cmSharpen3, &kSharpen3},
                                          std::pair{cmBlur3, &kBlur3}}) {
                // Each kernel is swapped in directly, and its radius is passed from the reference
                // kernel.
                h.e().getConvCoeffs(mode);
                for (int y = 0; y < sz.h; ++y)
                    for (int x = 0; x < sz.w; ++x)
                        ASSERT_EQ(h.e()._averagepixel(h.e().pDest, y, x, im.bpp, k->radius), RefAverage(im, x, y, *k))
                            << sz.w << "x" << sz.h << " at " << x << "," << y << " bpp " << im.bpp;
            }
        }
}

// ---- The routines, pixel for pixel ----

TEST(PaintEngineRetouch, EveryRoutineMatchesItsTranscription) {
    const TpeRetouchKind kinds[] = {rk_dodge, rk_burn,  rk_Lighten, rk_Darken, rk_Saturate,
                                    rk_Desaturate, rk_Custom, rk_blur, rk_Sharpen};
    for (const TpeRetouchKind kind : kinds)
        for (const auto session : {sm_IgnoreSessionMemory, sm_KeepSessionMemory_UntilNext})
            for (const bool alpha : {true, false}) {
                ProbeHarness h(13, 11);
                if (!alpha) h.layer().RemoveAlphaChannel();
                // The seed depends on the kind, so each kind paints different noise.
                FillNoise(h.layer(), 3 + kind);
                TSwapper custom;
                // Amount 150 and T 40; radius and blend keep their defaults.
                StrokeSetup s{pemRetouch, kind, session, 150, 40};
                Configure(h, s, &custom);
                ASSERT_TRUE(h.e().Begin());
                ExpectDabsMatch(h, s, &custom, std::string(KindName(kind)) + (session == sm_IgnoreSessionMemory ? " no buffer" : " buffer") +
                                                  (alpha ? " alpha" : ""));
            }
}

TEST(PaintEngineRetouch, RoutinesUnderMasksSelectivityBlendModesAndOneBytePixels) {
    struct Case {
        const char* name;
        StrokeSetup s;
        int maskDepth; // 0 none
        bool oneByte;
    };
    const Case cases[] = {
        {"8-bit mask, saturate, buffer", {pemRetouch, rk_Saturate, sm_KeepSessionMemory_UntilNext, 200, 10}, 8, false},
        {"8-bit mask, blur, no buffer", {pemRetouch, rk_blur, sm_IgnoreSessionMemory, 0, 0}, 8, false},
        {"1-bit mask, sharpen, buffer", {pemRetouch, rk_Sharpen, sm_KeepSessionMemory_UntilNext, 255, 0}, 1, false},
        {"1-bit mask, dodge, no buffer", {pemRetouch, rk_dodge, sm_IgnoreSessionMemory, 90, 30}, 1, false},
        {"selective, lighten, buffer",
         {pemRetouch, rk_Lighten, sm_KeepSessionMemory_UntilNext, 120, 20, 4, blmnormal, true}, 0, false},
        {"selective, blur, no buffer", {pemRetouch, rk_blur, sm_IgnoreSessionMemory, 0, 20, 4, blmnormal, true}, 0, false},
        // Multiply and Colorize reach the buffered target through the table (Colorize as the normal blend).
        {"multiply, darken, buffer", {pemRetouch, rk_Darken, sm_KeepSessionMemory_UntilNext, 90, 50, 4, blmmultiply}, 0, false},
        {"colorize, burn, buffer", {pemRetouch, rk_burn, sm_KeepSessionMemory_UntilNext, 90, 50, 4, blmColorize}, 0, false},
        {"redeye, custom, buffer", {pemRetouch, rk_Custom, sm_KeepSessionMemory_UntilNext, 0, 50, 4, blmredeye}, 0, false},
        {"one byte, dodge, no buffer", {pemRetouch, rk_dodge, sm_IgnoreSessionMemory, 200, 0}, 0, true},
        {"one byte, burn, buffer", {pemRetouch, rk_burn, sm_KeepSessionMemory_UntilNext, 200, 0}, 0, true},
        {"one byte, sharpen, buffer", {pemRetouch, rk_Sharpen, sm_KeepSessionMemory_UntilNext, 255, 0}, 0, true},
        {"one byte, blur, no buffer", {pemRetouch, rk_blur, sm_IgnoreSessionMemory, 0, 0}, 0, true},
        {"radius 1, saturate, no buffer", {pemRetouch, rk_Saturate, sm_IgnoreSessionMemory, 255, 0, 1}, 0, false},
        {"radius 0, blur, buffer", {pemRetouch, rk_blur, sm_KeepSessionMemory_UntilNext, 255, 0, 0}, 0, false},
    };
    for (const Case& c : cases) {
        ProbeHarness h(13, 11);
        if (c.oneByte) h.view->Layers(0)->SetBitmap(std::make_unique<pictor::TIEBitmap>(13, 11, pictor::ie8p));
        FillNoise(h.layer(), 77);
        if (c.maskDepth) {
            // The depth is set on the view before the mask is made and selected.
            h.view->SelectionMaskDepth = c.maskDepth;
            pictor::TIEMask mask(13, 11, c.maskDepth);
            Lcg rnd{5};
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 13; ++x) {
                    const uint8_t v = rnd.Next();
                    // Values below 60 become 0, which is unselected at either depth; on a 1-bit
                    // mask every other value counts as selected.
                    mask.SetPixel(x, y, v < 60 ? 0 : v); // a quarter unselected
                }
            h.view->SelectMask(mask);
        }
        TSwapper custom;
        Configure(h, c.s, &custom);
        ASSERT_TRUE(h.e().Begin()) << c.name;
        // Confirms Begin saw the selection only when a mask was set, so the model's mask branch
        // runs only in those cases.
        ASSERT_EQ(h.e().fPeIEViewStatus.HasSelection, c.maskDepth != 0) << c.name;
        ExpectDabsMatch(h, c.s, &custom, c.name);
    }
}

// ---- Session target against compounding ----

TEST(PaintEngineRetouch, ASessionNeverPassesItsTargetWhileNoBufferDabsCompound) {
    // Saturate 255 at Transparence 0 of (100, 150, 200): the target is (50, 150, 250).
    for (const auto session : {sm_KeepSessionMemory_UntilNext, sm_IgnoreSessionMemory}) {
        ProbeHarness h(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{100, 150, 200};
        // The first blue of 75 expected below follows from a cell of 128 at T 0.
        CellBrush brush(128);
        Configure(h, StrokeSetup{pemRetouch, rk_Saturate, session, 255, 0});
        h.e().Params_Paint()->Setbrushbitmap(&brush.bmp);
        h.e().Params_Paint()->SetRadius(1);
        ASSERT_TRUE(h.e().Begin());
        std::vector<int> blues;
        // Twelve dabs at one place show whether repeated dabs settle at the target or keep going.
        for (int i = 0; i < 12; ++i) {
            h.e().DabAt(4, 4);
            blues.push_back(h.layer().Pixels_ie24RGB(4, 4).b);
        }
        // (12800 + 6350) = 19150, and 19150 div 255 = 75.
        EXPECT_EQ(blues[0], 75); // (100 * 128 + 50 * 127) div 255
        // Each buffered dab pulls toward the same target of 50. Truncation lets it land on 50
        // exactly: (51 * 128 + 50 * 127) / 255 = 50.
        if (session == sm_KeepSessionMemory_UntilNext) {
            for (int b : blues) EXPECT_GE(b, 50);
            EXPECT_EQ(blues.back(), 50);
            EXPECT_LE(h.layer().Pixels_ie24RGB(4, 4).r, 250);
        } else {
            // Each dab saturates the current colour again, past the one-dab target.
            EXPECT_LT(blues.back(), 20);
            // Each unbuffered dab re-saturates the current colour, so red climbs past the one-dab
            // target of 250.
            EXPECT_GT(h.layer().Pixels_ie24RGB(4, 4).r, 250);
        }
        if (session == sm_KeepSessionMemory_UntilNext) {
            // Green equals the original grey, so the buffered target keeps it at 150.
            EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4).g, 150);
        }
        // Alpha stays 255 under every dab.
        EXPECT_EQ(h.alpha(4, 4), 255);
    }
}

TEST(PaintEngineRetouch, BufferedConvolutionBlendsByItsAmountAtBothEnds) {
    // One dab of cell 0 at the centre of a checkerboard. t' = rounded(255 - Amount * sqrt((255 - T) / 255)),
    // kept in 0..255: an amount beyond 255 (or below 0) never weakens (or reverses) the effect.
    struct Case {
        int amount;
        uint8_t T;
        int tprime;
    };
    // Where tprime is 255 the whole layer must stay unchanged; where it is 0 the pixel takes the
    // convolved colour itself.
    const Case cases[] = {{0, 0, 255}, {255, 0, 0}, {1000, 0, 0}, {300, 100, 20}, {-5, 0, 255}, {128, 0, 127}};
    for (const Case& c : cases) {
        ProbeHarness h(10, 10);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                // Blue alternates 20 and 220, green is half of blue, and red stays 100, so only
                // blue and green vary under the blur.
                const uint8_t v = (x + y) % 2 ? 220 : 20;
                h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{v, uint8_t(v / 2), 100};
            }
        const Image before = Snap(h.layer());
        // Cell 0 makes t 0 in the buffered blend, so only t' decides how far the pixel moves.
        CellBrush brush(0);
        Configure(h, StrokeSetup{pemRetouch, rk_blur, sm_KeepSessionMemory_UntilNext, c.amount, c.T});
        h.e().Params_Paint()->Setbrushbitmap(&brush.bmp);
        h.e().Params_Paint()->SetRadius(1);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(5, 5); // covers (4, 4) .. (5, 5)
        // (4, 4) is the first pixel in row order within the dab, so its convolution reads an
        // untouched buffer, which equals the layer before painting.
        Image im = before;
        const Px conv = RefAverage(im, 4, 4, kBlur5);
        const uint8_t* old = im.at(4, 4);
        const pictor::TRGB got = h.layer().Pixels_ie24RGB(4, 4);
        const int want[3] = {(old[0] * c.tprime + conv[0] * (255 - c.tprime)) / 255,
                             (old[1] * c.tprime + conv[1] * (255 - c.tprime)) / 255,
                             (old[2] * c.tprime + conv[2] * (255 - c.tprime)) / 255};
        EXPECT_EQ((std::array<int, 3>{got.b, got.g, got.r}), (std::array<int, 3>{want[0], want[1], want[2]}))
            << "amount " << c.amount;
        if (c.tprime == 255) {
            EXPECT_EQ(Snap(h.layer()), before) << "amount " << c.amount;
        }
        if (c.tprime == 0) {
            EXPECT_EQ(got.b, conv[0]) << "the convolved colour itself";
        }
    }
}

TEST(PaintEngineRetouch, TwoEnginesKeepTheirOwnKernelAndFunction) {
    // Both start their strokes before either paints: each dab uses its own engine's choice.
    ProbeHarness a(10, 10), b(10, 10);
    FillNoise(a.layer(), 21);
    FillNoise(b.layer(), 21);
    Configure(a, StrokeSetup{pemRetouch, rk_blur, sm_IgnoreSessionMemory, 0, 0});
    Configure(b, StrokeSetup{pemRetouch, rk_Sharpen, sm_IgnoreSessionMemory, 0, 0});
    RefModel ra(a.layer()), rb(b.layer());
    ASSERT_TRUE(a.e().Begin());
    ASSERT_TRUE(b.e().Begin());
    // Both dab rects are set before either engine paints, so each dab has to use its own engine's
    // kernel.
    for (auto* p : {&a, &b}) {
        p->e().fpeCoords.CurX = p->e().fpeCoords.CurY = 5;
        p->e().SetDabRect();
    }
    // Neither kind uses the caller's function, so no TSwapper is given.
    ra.Dab(a.e(), RefFor(StrokeSetup{pemRetouch, rk_blur, sm_IgnoreSessionMemory, 0, 0}, nullptr));
    rb.Dab(b.e(), RefFor(StrokeSetup{pemRetouch, rk_Sharpen, sm_IgnoreSessionMemory, 0, 0}, nullptr));
    a.e().DoPaint();
    b.e().DoPaint();
    EXPECT_EQ(Snap(a.layer()).px, ra.dest.px);
    EXPECT_EQ(Snap(b.layer()).px, rb.dest.px);

    // A second Begin on the same engines must replace the earlier kernel choice with a function.
    Configure(a, StrokeSetup{pemRetouch, rk_Darken, sm_IgnoreSessionMemory, 60, 0});
    Configure(b, StrokeSetup{pemRetouch, rk_Lighten, sm_IgnoreSessionMemory, 60, 0});
    ASSERT_TRUE(a.e().Begin());
    ASSERT_TRUE(b.e().Begin());
    EXPECT_EQ(a.e().BGRAFunction, Darken);
    EXPECT_EQ(b.e().BGRAFunction, Lighten);
}

TEST(PaintEngineRetouch, TwoEnginesPaintAtOnceIndependently) {
    // A buffered sharpen and an unbuffered saturate, each engine on its own view and thread at
    // the same time: each layer ends exactly as it does painted alone.
    const StrokeSetup setups[2] = {{pemRetouch, rk_Sharpen, sm_KeepSessionMemory_UntilNext, 200, 20, 6},
                                   {pemRetouch, rk_Saturate, sm_IgnoreSessionMemory, 90, 20, 6}};
    const auto make = [&](int i) {
        auto h = std::make_unique<ProbeHarness>(48, 40);
        FillNoise(h->layer(), uint32_t(60 + i));
        Configure(*h, setups[i]);
        h->e().Params_Paint()->SetDithering(0); // the same brush in every run
        EXPECT_TRUE(h->e().Begin());
        return h;
    };
    const auto paint = [](pehar::TEngineProbe& e) {
        // The dab positions depend only on k, so every run, alone or threaded, makes the same 60
        // dabs.
        for (int k = 0; k < 60; ++k) e.DabAt((k * 7) % 48, (k * 11) % 40);
    };
    // Each setup is first painted alone, on this thread, to give the expected layer.
    Image alone[2];
    for (int i = 0; i < 2; ++i) {
        auto h = make(i);
        paint(h->e());
        alone[i] = Snap(h->layer());
    }
    auto a = make(0), b = make(1);
    // Both engines paint at the same time on separate threads, each on its own harness.
    std::thread ta([&] { paint(a->e()); }), tb([&] { paint(b->e()); });
    ta.join();
    tb.join();
    EXPECT_EQ(Snap(a->layer()), alone[0]);
    EXPECT_EQ(Snap(b->layer()), alone[1]);
}

// ---- Strokes on the worker ----

TEST(PaintEngineRetouchStroke, ACallersFunctionRunsOnTheWorkerAndItsExceptionEndsTheStroke) {
    pehar::StrokeHarness h(40, 30);
    TSwapper custom;
    auto& p = *h.pem->Params_Paint();
    p.SetSessionMode(sm_IgnoreSessionMemory);
    p.SetRadius(3);
    p.SetTransp(0);
    p.ContinuousPainting = true; // a dab every cycle
    h.pem->Init(h.view.get(), pemRetouch);
    h.pem->Params_Retouch()->SetKind(rk_Custom);
    h.pem->Params_Retouch()->SetRetouchCustom(TPERetouchCustomFunction(&custom, &TSwapper::Apply));
    // Counts each report made through OnDebugging; exactly one is expected once the function
    // throws.
    int debugged = 0;
    h.engine().OnDebugging = [&](rtl::TObject*) { ++debugged; };
    const Image before = Snap(h.layer());

    h.Press(10, 10);
    h.Sample(14, 10);
    pehar::HoldAt("RefreshCursor");
    // The calls counted so far come from dabs made before the hold.
    const int firstCalls = custom.calls.load();
    EXPECT_GT(firstCalls, 0);
    EXPECT_NE(Snap(h.layer()), before); // painted by the caller's function
    // Row 10, column 10 lies under the press; its alpha stays 255.
    EXPECT_EQ(h.layer().AlphaChannel()->ScanLine(10)[10], 255);
    // Fail is set before the next pump, so the next Apply throws.
    custom.fail = true;
    rtl::TThread::PumpOne();
    h.Finish(); // the failure ends the stroke: no release needed
    // After the failure, the engine has stopped and the view's update lock count is back to 0.
    EXPECT_EQ(debugged, 1);
    EXPECT_FALSE(h.engine().IsRunning());
    EXPECT_EQ(h.view->LockUpdateCount(), 0);
    // The test releases the mouse capture itself, since the stroke ended without a release.
    h.view->SetMouseCapture(false);
}

TEST(PaintEngineRetouchStroke, ABufferedStrokeStopsAtItsTargetAndTheNextStrokeStartsAgain) {
    pehar::StrokeHarness h(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{100, 150, 200};
    CellBrush brush(0);
    auto& p = *h.pem->Params_Paint();
    p.SetSessionMode(sm_KeepSessionMemory_UntilNext);
    p.Setbrushbitmap(&brush.bmp);
    p.SetRadius(1);
    p.SetTransp(0);
    p.ContinuousPainting = true;
    h.pem->Init(h.view.get(), pemRetouch);
    h.pem->Params_Retouch()->SetKind(rk_Saturate);
    h.pem->Params_Retouch()->SetAmount(255);
    // Saturate 255: the first stroke's target is (50, 150, 250) however many dabs cover the
    // pixel; the second stroke is a new session and saturates that result again.
    const pictor::TRGB after[2] = {{50, 150, 250}, {0, 150, 255}};
    for (int stroke = 0; stroke < 2; ++stroke) {
        h.Press(20, 15);
        // Alternating x between 20 and 21 keeps re-covering (20, 15) with overlapping dabs.
        for (int i = 0; i < 8; ++i) h.Sample(20 + (i % 2), 15); // dabs over one place
        h.Release();
        EXPECT_EQ(h.layer().Pixels_ie24RGB(20, 15), after[stroke]) << stroke;
        // (23, 15) lies outside the radius-1 dab, so it must stay at the starting colour after
        // both strokes.
        EXPECT_EQ(h.layer().Pixels_ie24RGB(23, 15), (pictor::TRGB{100, 150, 200})) << stroke;
    }
}
