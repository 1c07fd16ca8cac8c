// Warps under the brush: a clockwise or anticlockwise whirl, a bulge or a pinch. Each pixel of
// the dab takes the colour found at its source position in the layer as the stroke started
// (the session buffer), sampled bilinearly; the strength grows with every dab of the stroke.
#include "QorvComps_IEPaintengine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "processing/IEMath.h"

namespace qorvcomps {

using pictor::IERound;
using pictor::IETrunc;

namespace {

// The dab's fixed quantities, single precision as the per-pixel arithmetic is.
struct TDeformDab {
    float effectval = 0;
    int32_t PaintRadius = 0, HalfRadius = 0;
    int32_t cx = 0, cy = 0;
};

// sin, cos and atan run in double on the float argument and are narrowed back.
float fsin(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
float fcos(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

// 1 - min(thedist / PaintRadius, 1) ^ pow; the first argument is not used.
double funz(double /*ignored*/, float thedist, double pow, int32_t PaintRadius) {
    const float ratio = std::min(thedist / static_cast<float>(PaintRadius), 1.0f);
    return 1.0 - std::pow(static_cast<double>(ratio), pow);
}

// The displacement value of a distance, per kind. A radius of 0 (and a pinch whose half radius is
// below 1) would divide by zero: it displaces nothing.
float WhirlDefVal(const TDeformDab& d, float dist) {
    if (d.PaintRadius <= 0) return 0.0f;
    return static_cast<float>(d.effectval * funz(0, dist, 0.1, d.PaintRadius));
}

float BulgeDefVal(const TDeformDab& d, float dist) {
    if (d.PaintRadius <= 0) return 0.0f;
    const float hr = static_cast<float>(d.HalfRadius);
    return d.effectval * std::max(0.0f, hr - std::fabs(hr - dist)) / static_cast<float>(d.PaintRadius);
}

float PinchDefVal(const TDeformDab& d, float dist) {
    if (d.PaintRadius <= 0 || d.HalfRadius < 1) return 0.0f;
    const float R = static_cast<float>(d.HalfRadius);
    const float R1 = R / 4.0f;
    const float dn = std::max(0.0f, dist - R1);
    const float coef = std::max(0.0f, 1.0f - dn / (R - R1));
    return d.effectval * (dn / (R / 2.0f - R1)) * coef;
}

float Distance(int32_t dx, int32_t dy) { return std::sqrt(static_cast<float>(dx * dx + dy * dy)); }

// Turned about the centre by theta := sign * val_def / 255 * 6 pi.
void WhirlSource(const TDeformDab& d, int32_t dx, int32_t dy, float sign, float& sx, float& sy) {
    constexpr float kSixPi = static_cast<float>(18.84955592153876);
    const float val = WhirlDefVal(d, Distance(dx, dy));
    const float theta = sign * val / 255.0f * kSixPi;
    const float c = fcos(theta), s = fsin(theta);
    sx = static_cast<float>(dx) * c - static_cast<float>(dy) * s + static_cast<float>(d.cx);
    sy = static_cast<float>(dy) * c + static_cast<float>(dx) * s + static_cast<float>(d.cy);
}

// At radius r on the ray from the centre through the pixel.
void OnRay(const TDeformDab& d, int32_t dx, int32_t dy, float r, float& sx, float& sy) {
    if (dx == 0 && dy == 0) {
        sx = static_cast<float>(d.cx);
        sy = static_cast<float>(d.cy);
        return;
    }
    float phi = 0.0f;
    if (dx != 0 && dy != 0)
        phi = std::fabs(static_cast<float>(std::atan(static_cast<double>(static_cast<float>(dy) / static_cast<float>(dx)))));
    else if (dx == 0)
        phi = static_cast<float>(std::numbers::pi / 2);
    const float s = r * fsin(phi), c = r * fcos(phi);
    sy = dy > 0 ? static_cast<float>(d.cy) + s : static_cast<float>(d.cy) - s;
    sx = dx > 0 ? static_cast<float>(d.cx) + c : static_cast<float>(d.cx) - c;
}

} // namespace

bool TPictorPaintEngine::WaitStepTime(uint32_t ms) {
    // In slices, so that a stopped stroke or an ending engine is not held for the whole wait.
    const auto ended = [this] { return !fPeGoEvent.IsSet() || Terminated(); };
    for (uint32_t left = ms; left > 0;) {
        if (ended()) return false;
        const uint32_t slice = std::min<uint32_t>(left, 20);
        Pause(slice);
        left -= slice;
    }
    return ms == 0 || !ended();
}

void TPictorPaintEngine::Paint_DeformationWithBuffer() {
    TPeMaskGate gate = DabMaskGate();
    TDeformDab d;
    d.cx = fpeCoords.CurX;
    d.cy = fpeCoords.CurY;
    d.PaintRadius = fpeBrushStatus.PaintRadius;
    d.HalfRadius = d.PaintRadius / 2;
    const uint8_t tp = GetTabletDynamic_Opacity();
    TPeDeformationParams& warp = fStroke.Warp;
    if (warp.CurrentStep != 0 && !WaitStepTime(warp.StepTime())) return;
    warp.CurrentStep = static_cast<uint8_t>(std::min(255, warp.CurrentStep + std::max(1, warp.Step() * tp / 255)));
    d.effectval = static_cast<float>(static_cast<double>(int64_t{warp.Amount()} * warp.CurrentStep) / 255.0);

    struct {
        int32_t W, H;
    } const buf{fpeStatus.Buffer ? fpeStatus.Buffer->Width() : 0, fpeStatus.Buffer ? fpeStatus.Buffer->Height() : 0};
    // A buffer without an interior pixel is never a source.
    if (buf.W < 3 || buf.H < 3 || pBuf.size() < static_cast<size_t>(buf.H)) return;
    const bool alphaEdit = EditsAlpha() && !pDestAlpha.empty() && pBufAlpha.size() == static_cast<size_t>(buf.H);
    const int32_t shiftby = fPeIEViewStatus.ShiftBy, readby = fPeIEViewStatus.ReadBy;

    // One loop per kind: the profile is chosen here, once per dab.
    const auto run = [&](auto source) {
        for (int32_t y = fpeStatus.yret1; y <= fpeStatus.yret2; ++y)
            for (int32_t x = fpeStatus.xret1; x <= fpeStatus.xret2; ++x) {
                if (!gate.GetThroughMask(x, y)) continue;
                float sx = 0, sy = 0;
                source(x - d.cx, y - d.cy, sx, sy);
                // Guarded truncation: a non-finite or huge position lands outside.
                const int32_t ix = IETrunc(sx), iy = IETrunc(sy);
                if (!(0 < ix && ix < buf.W - 1 && 0 < iy && iy < buf.H - 1)) continue;
                const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
                const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
                const auto mix = [&](const uint8_t* top, const uint8_t* bottom, int32_t next) {
                    const float v = w00 * top[0] + w01 * bottom[0] + w10 * top[next] + w11 * bottom[next];
                    return static_cast<uint8_t>(pictor::blimit(IERound(v)));
                };
                const size_t r0 = static_cast<size_t>(iy), r1 = r0 + 1;
                const size_t bx = static_cast<size_t>(ix) * static_cast<size_t>(shiftby);
                uint8_t* dst = pDest[static_cast<size_t>(y)] + x * shiftby;
                for (int32_t k = 0; k <= readby; ++k) dst[k] = mix(pBuf[r0] + bx + k, pBuf[r1] + bx + k, shiftby);
                if (alphaEdit)
                    pDestAlpha[static_cast<size_t>(y)][x] = mix(pBufAlpha[r0] + ix, pBufAlpha[r1] + ix, 1);
            }
    };
    GuardDab([&] {
        switch (warp.Kind()) {
        case dk_WhirlCW:
            run([&](int32_t dx, int32_t dy, float& sx, float& sy) { WhirlSource(d, dx, dy, -1.0f, sx, sy); });
            break;
        case dk_WhirlACW:
            run([&](int32_t dx, int32_t dy, float& sx, float& sy) { WhirlSource(d, dx, dy, 1.0f, sx, sy); });
            break;
        case dk_Bulge:
            run([&](int32_t dx, int32_t dy, float& sx, float& sy) {
                const float dist = Distance(dx, dy), val = BulgeDefVal(d, dist);
                OnRay(d, dx, dy, val > dist ? 0.0f : dist - val, sx, sy);
            });
            break;
        case dk_Pinch:
            run([&](int32_t dx, int32_t dy, float& sx, float& sy) {
                const float dist = Distance(dx, dy);
                OnRay(d, dx, dy, dist + PinchDefVal(d, dist), sx, sy);
            });
            break;
        }
    });
}

} // namespace qorvcomps
