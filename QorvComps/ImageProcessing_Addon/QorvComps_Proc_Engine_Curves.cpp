// Tone curves, colour balance and the engine's small integer helpers.
#include <cmath>

#include "QorvComps_Proc_Engine.h"
#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

// ---- Arithmetic ----

uint8_t RoundClamp255(double v) {
    // The negated test catches NaN as well as zero and negatives, because any comparison with NaN
    // is false; -3.2 and NaN both give 0.
    if (!(v > 0.0)) return 0; // also NaN
    if (v >= 255.0) return 255;
    // std::nearbyint in the default rounding mode rounds halves to even: 127.5 gives 128 and 128.5
    // gives 128.
    return static_cast<uint8_t>(std::nearbyint(v));
}

void MixRGB(uint8_t& out0, uint8_t& out1, uint8_t& out2, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t b0,
            uint8_t b1, uint8_t b2, int weight) {
    // weight is a's share out of 255 and inv is b's. Weight 255 returns a and 0 returns b.
    // Division truncates: a0 200, b0 100 and weight 128 give 38300 / 255 = 150.
    const int inv = 255 - weight;
    out0 = static_cast<uint8_t>((a0 * weight + b0 * inv) / 255);
    out1 = static_cast<uint8_t>((a1 * weight + b1 * inv) / 255);
    out2 = static_cast<uint8_t>((a2 * weight + b2 * inv) / 255);
}

// ---- Preset curves ----

namespace {

// Slots are indexed by preset number. Only the indices listed in BuildPresets are filled, and
// present records which ones are.
struct PresetCurves {
    static constexpr int kSlots = 15;
    TRGBCurves_DSplinevector curves[kSlots];
    bool present[kSlots] = {};
};

// Control points as double literals, exactly as the curves were designed.
PresetCurves BuildPresets() {
    struct Def {
        int index;
        TRGBCurves_DoublePointsarray points;
    };
    const Def defs[] = {
        {0, {{0, 0}, {20.97, 81.964}, {54.523, 133.571}, {128.338, 145.714}, {192.088, 193.273}, {255, 255}}},
        {1, {{0, 0}, {66.266, 69.821}, {93.947, 110.297}, {123.306, 193.273}, {180.345, 246.904}, {255, 255}}},
        {2,
         {{0, 0},
          {38.5855255126953, 3.03571438789368},
          {97.3026275634766, 20.238094329834},
          {134.210525512695, 108.273811340332},
          {255, 255}}},
        {3,
         {{0, 0},
          {115.756576538086, 106.25},
          {152.664474487305, 123.452377319336},
          {199.638153076172, 139.642852783203},
          {244.09538269043, 191.25},
          {255, 255}}},
        {7,
         {{0, 0},
          {23.6293430328369, 16.0089683532715},
          {74.8262557983398, 51.4573974609375},
          {123.069496154785, 126.928253173828},
          {178.204635620117, 216.121078491211},
          {233.339767456055, 246.995513916016},
          {255, 255}}},
        {11,
         {{0, 0},
          {10.8301162719727, 23.2826080322266},
          {26.5830116271973, 63.1956520080566},
          {45.2895736694336, 113.086952209473},
          {64.9806976318359, 155.217391967773},
          {205.775314331055, 255},
          {255, 255}}},
        {12,
         {{0, 0},
          {31.245059967041, 103.291137695313},
          {54.4268760681152, 151.708862304688},
          {154.209487915039, 255},
          {255, 255}}},
        {13, {{0, 0}, {136, 10}, {189.48616027832, 61.9626159667969}, {255, 255}}},
        {14, {{0, 0}, {190, 135}, {220, 192}, {255, 255}}},
    };
    // Every slot starts with present false. Only the slots named in defs get a spline and the
    // flag.
    PresetCurves p;
    for (const Def& d : defs) {
        BuildSpline(p.curves[d.index], d.points);
        p.present[d.index] = true;
    }
    return p;
}

const PresetCurves& Presets() {
    static const PresetCurves presets = BuildPresets(); // thread-safe, built once
    return presets;
}

// Evaluates the spline in slot index. The callers in this file pass only slots that BuildPresets
// fills.
float EvalPreset(int index, float x) { return static_cast<float>(EvalSpline(Presets().curves[index], x)); }

// Both callers pass weights that add to 1 (0.72 + 0.28, 0.35 + 0.65), so each output lies between
// the two curves at x.
float BlendPresets(double w11, double w12, float x) {
    const float a = EvalPreset(11, x);
    const float b = EvalPreset(12, x);
    return static_cast<float>(w11 * a + w12 * b);
}

} // namespace

const TRGBCurves_DSplinevector& PresetToneCurve(int index) {
    const PresetCurves& p = Presets();
    // Rejects out-of-range indices and slots that no definition filled.
    RTL_ASSERT(index >= 0 && index < PresetCurves::kSlots && p.present[index]);
    return p.curves[index];
}

float MidtoneCurve(float x) { return EvalPreset(7, x); }
float SmartFlashCurve(float x) { return BlendPresets(0.72, 0.28, x); }
float ReduceHighlightsCurve(float x) { return EvalPreset(13, x); }
float FillLightCurve(float x) { return BlendPresets(0.35, 0.65, x); }
float BackLightCurve(float x) { return EvalPreset(14, x); }

// ---- Colour balance ----

float ColorBalanceCurve(float amount, float value, uint8_t range) {
    const double a = amount;
    const double v = value;
    // An amount near zero returns the input unchanged without evaluating any curve.
    if (std::fabs(a) < 0.01) return value;
    switch (range) {
        case 0:
            // Mixes the identity line and preset 0 by a / 255, so a = 255 yields preset 0 alone. A
            // negative amount mixes toward preset 2 instead, and a = -255 gives (0 * v + 255 *
            // preset2) / 255, which is preset 2.
            if (a > 0) return static_cast<float>((v * (255.0 - a) + static_cast<double>(EvalPreset(0, value)) * a) / 255.0);
            return static_cast<float>((v * (255.0 + a) - static_cast<double>(EvalPreset(2, value)) * a) / 255.0);
        // Adds 2 * a * v * (255 - v) / 255², which is zero at 0 and 255 and largest mid-range: a =
        // 100 and v = 127.5 give 127.5 + 50 = 177.5.
        case 1: return static_cast<float>((v * 255.0 + (255.0 - v) * 2.0 * a * v / 255.0) / 255.0);
        case 2:
            if (a > 0) return static_cast<float>((v * (255.0 - a) + static_cast<double>(EvalPreset(1, value)) * a) / 255.0);
            return static_cast<float>((v * (255.0 + a) - static_cast<double>(EvalPreset(3, value)) * a) / 255.0);
        // The offset is not clamped here. BuildColorBalanceLUT clamps only the final value.
        case 3: return static_cast<float>(v + a);
        default: return value;
    }
}

void BuildColorBalanceLUT(TbeLUT& lut, int shadows, int midtones, int highlights, int all) {
    const float s = static_cast<float>(shadows);
    const float m = static_cast<float>(midtones);
    const float h = static_cast<float>(highlights);
    // Intermediate values stay float and unclamped between the four stages. Rounding and clamping
    // happen once, when the entry is stored.
    const float o = static_cast<float>(all);
    for (int i = 0; i < 256; ++i) {
        // The order is fixed: each range sees the result of the one before.
        float v = ColorBalanceCurve(m, static_cast<float>(i), 1);
        v = ColorBalanceCurve(s, v, 0);
        v = ColorBalanceCurve(h, v, 2);
        v = ColorBalanceCurve(o, v, 3);
        // Entry i holds the balanced level of input level i. For example, results of -4 or 300
        // store 0 or 255.
        lut[static_cast<size_t>(i)] = RoundClamp255(v);
    }
}

} // namespace qorvcomps
