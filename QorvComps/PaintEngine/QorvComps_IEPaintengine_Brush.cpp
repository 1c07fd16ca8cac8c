// The brush (built at stroke start, rebuilt per segment for pen radius and direction), pen
// pressure, the opacity tables and selective painting.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "QorvComps_IEPaintengine.h"
#include "processing/IEMath.h"
#include "Kestu_WinTab.h"
#include "platform/rtl/SysUtils.h"
#include "processing/PictorProc.h"

namespace qorvcomps {

using pictor::TIEBitmap;

// Halves to even; a float argument widens exactly, so single-precision values round as they stand.
using pictor::IERound;

// Uniform draws from the engine's own generator; Brush_BuildRound reseeds it before each row, so a
// row's jitter follows from the tick count at that moment.
double TPictorPaintEngine::NextRandom() {
    // 24 random bits: every value is exact in single precision and lies in [0, 1).
    return static_cast<double>(fRandom() >> 8) * (1.0 / 16777216.0);
}

// ---- Builders ----

void TPictorPaintEngine::ResetBrush() {
    const tPePaintParams& paint = fStroke.Paint;
    // The radius is truncated to whole pixels. Radius 0 gives the one-cell brush, a brush bitmap
    // is loaded at that radius, and otherwise a round brush is built.
    const int32_t radius = static_cast<int32_t>(paint.Radius());
    fpeBrushStatus.PaintRadiusFixed = radius;
    fpeBrushStatus.PaintRadius = radius;
    if (radius == 0) {
        Brush_Build1Pixel();
    } else if (TIEBitmap* bb = paint.BrushBitmap()) {
        if (bb->PixelFormat() == pictor::ie24RGB) {
            Brush_LoadFromBitmap(*bb, radius);
        } else {
            // Rows are read as 24-bit pixels: read a 24-bit copy of any other format.
            TIEBitmap copy(*bb, 0, 0, bb->Width(), bb->Height());
            copy.ConvertTo(pictor::ie24RGB);
            Brush_LoadFromBitmap(copy, radius);
        }
    } else {
        Brush_BuildRound(radius);
    }
    // The rebuilt brushes depend on the fixed brush and their radius only: they serve the next
    // strokes too while the fixed brush stays the same (the last stroke's is still held here).
    if (fpeBrushStatus.BrushArray != fpeBrushStatus.BrushArray_Fixed) {
        // A brush that differs from the one last held as fixed invalidates every cached rebuild,
        // then becomes the new fixed brush that Brush_CalculateNew resamples from.
        fRebuildCache.clear();
        Brush_Copy(fpeBrushStatus.BrushArray, fpeBrushStatus.BrushArray_Fixed);
    }
}

void TPictorPaintEngine::Brush_BuildRound(int32_t a) {
    const tPePaintParams& paint = fStroke.Paint;
    TPEBrushStatus& b = fpeBrushStatus;
    // e is 1 when Step / Radius is 0.3 and falls linearly to 0 either side. For example, Step 3
    // and Radius 10 give 3 / 10.05 ≈ 0.2985, so e ≈ 0.9985.
    const double e = std::max(
        0.0, 1.0 - std::fabs(static_cast<double>(paint.Step) / (static_cast<double>(paint.Radius()) + 0.05) - 0.3));
    const float g = static_cast<float>(paint.Transparence()) / 255.0f;
    const float C = paint.ContinuousPainting ? 1.0f : 0.0f;
    // f bounds the jitter amplitude: A = max(0, f − t) below reaches zero at distance f from the
    // centre. Ignoring session memory weighs transparence and e more heavily.
    const float f = paint.SessionMode() == sm_IgnoreSessionMemory
                        ? static_cast<float>((1.0f - C) * 0.3f + g * g * 1.7f + e * 0.7 + 0.5f)
                        : static_cast<float>((1.0f - C) * 0.3f + g * g + e * 0.3 + 0.5f);
    b.PaintRadius = a;
    // The brush is a 2a × 2a grid of transparencies centred on cell (a, a). Every builder
    // re-points pBrush after reassigning, since the old row pointers die with the old vectors.
    b.BrushArray.assign(static_cast<size_t>(2 * a), std::vector<uint8_t>(static_cast<size_t>(2 * a), 0));
    Brush_DefinePointers();
    const float feather = static_cast<float>(paint.Feather());
    // With radius 1 the 2 × 2 brush has a left column of feather and a right column of its
    // complement. For example, feather 25 gives 64 (63.75) and 191 (191.25).
    if (a == 1) {
        const uint8_t left = static_cast<uint8_t>(IERound(feather / 100.0f * 255.0f));
        const uint8_t right = static_cast<uint8_t>(IERound((100.0f - feather) / 100.0f * 255.0f));
        b.BrushArray[0][0] = b.BrushArray[1][0] = left;
        b.BrushArray[0][1] = b.BrushArray[1][1] = right;
        return;
    }
    const double mx = std::max(static_cast<double>(paint.Feather()) / 100.0, 0.001);
    const float h = static_cast<float>(a) / 15.0f;
    const float dither = static_cast<float>(paint.Dithering()) / 100.0f + 0.01f;
    // Gradation 0 gives exponent 1, a linear edge; Gradation 100 gives 1/3, which lifts the edge
    // values sooner.
    const double exponent = 1.0 / (static_cast<double>(paint.Gradation()) * 2.0 / 100.0 + 1.0);
    const float fa = static_cast<float>(a);
    for (int32_t i = 0; i < 2 * a; ++i) {
        // Re-seeded from the clock before each row (the settable clock makes it replayable).
        fRandom.seed(rtl::GetTickCount());
        for (int32_t j = 0; j < 2 * a; ++j) {
            const float r1 = static_cast<float>(NextRandom());
            const float r2 = static_cast<float>(NextRandom());
            const float r3 = static_cast<float>(NextRandom());
            const float sgn = r3 > 0.5f ? 1.0f : -1.0f;
            // t is the cell's distance from the centre in radii. For example, corner cell (0, 0)
            // with a = 4 gives √32 / 4 ≈ 1.41.
            const double t = std::sqrt(static_cast<double>((i - a) * (i - a) + (j - a) * (j - a))) / a;
            // The jitter weight is zero at and beyond the rim (t ≥ 1) and whenever feather is 0,
            // so an unfeathered brush has no dithering.
            const float w = static_cast<float>(std::max(0.0, dither * feather / 100.0f * (1.0 - t)));
            const float A = static_cast<float>(std::max(0.0, f - t));
            const float oi = sgn * r1 * w * h * A * A;
            const float oj = sgn * r2 * w * h * A * A;
            // The jittered position is clamped to ±a, so G below never exceeds √2.
            const float D = std::clamp(static_cast<float>(i - a) + oi, -fa, fa);
            const float E = std::clamp(static_cast<float>(j - a) + oj, -fa, fa);
            const double G = std::max(0.001, std::sqrt(static_cast<double>(D) * D + static_cast<double>(E) * E) / a);
            double v = 0.0;
            // Cells closer than 1 − mx radii stay 0 (full effect), and the feather band rises to
            // 255. For example, a = 10, feather 50 (mx 0.5), gradation 0, G = 0.75 gives 0.5 × 255
            // = 127.5, which rounds to even, 128.
            if (G > 1.0 - mx) v = std::min(1.0, std::pow((G - (1.0 - mx)) / mx, exponent));
            b.BrushArray[static_cast<size_t>(i)][static_cast<size_t>(j)] = static_cast<uint8_t>(IERound(v * 255.0));
        }
    }
}

// A single cell of 0 paints one pixel at full effect; PaintRadius 0 marks this case.
void TPictorPaintEngine::Brush_Build1Pixel() {
    fpeBrushStatus.PaintRadius = 0;
    fpeBrushStatus.BrushArray.assign(1, std::vector<uint8_t>(1, 0));
    Brush_DefinePointers();
}

void TPictorPaintEngine::Brush_LoadFromBitmap(const TIEBitmap& bmp, int32_t r) {
    // A radius of zero or less never reads the bitmap.
    if (r <= 0) {
        // A rebuild down to nothing (a turned one-pixel brush) keeps painting single pixels.
        Brush_Build1Pixel();
        return;
    }
    TPEBrushStatus& b = fpeBrushStatus;
    b.PaintRadius = r;
    b.BrushArray.assign(static_cast<size_t>(2 * r), std::vector<uint8_t>(static_cast<size_t>(2 * r), 0));
    Brush_DefinePointers();
    // Only the top-left 2r × 2r of the bitmap is read; cells the bitmap does not reach stay 0,
    // full effect. A cell is the integer mean of a pixel's three bytes, so (30, 60, 90) gives 60.
    const int32_t rows = std::min(2 * r, bmp.Height()), cols = std::min(2 * r, bmp.Width());
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* row = bmp.ScanLine(i);
        for (int32_t j = 0; j < cols; ++j)
            b.BrushArray[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                static_cast<uint8_t>((row[3 * j] + row[3 * j + 1] + row[3 * j + 2]) / 3);
    }
}

void TPictorPaintEngine::Brush_DefinePointers() {
    tpebrusharray& arr = fpeBrushStatus.BrushArray;
    const size_t n = arr.empty() ? 0 : arr[0].size();
    // One pointer per row, with the count limited by the first row's length; BrushRow indexes
    // these, so they must be rebuilt after any change to BrushArray.
    pBrush.resize(std::min(n, arr.size()));
    for (size_t i = 0; i < pBrush.size(); ++i) pBrush[i] = arr[i].data();
}

void TPictorPaintEngine::Brush_Copy(const tpebrusharray& src, tpebrusharray& dst) {
    dst.resize(src.size());
    // Copying replaces the row vectors, so a caller that copied into BrushArray must call
    // Brush_DefinePointers before painting.
    for (size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
}

void TPictorPaintEngine::Brush_To8BitsBitmap(const tpebrusharray& arr, TIEBitmap& bmp) {
    const int32_t n = static_cast<int32_t>(arr.size());
    // An n × n grey bitmap of the cells; row positions beyond a shorter source row are left
    // unwritten.
    bmp.Allocate(n, n, pictor::ie8g);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = bmp.ScanLine(i);
        const std::vector<uint8_t>& src = arr[static_cast<size_t>(i)];
        for (int32_t j = 0; j < n && j < static_cast<int32_t>(src.size()); ++j) row[j] = src[static_cast<size_t>(j)];
    }
}

void TPictorPaintEngine::Brush_CalculateNew(bool bRadius, bool bRotate) {
    if (!bRadius && !bRotate) return;
    TPEBrushStatus& b = fpeBrushStatus;
    int32_t r = b.PaintRadiusFixed;
    if (bRadius) {
        const float p = static_cast<float>(GetTabletDynamic_Radius());
        // Integer halving makes the radius span fixed/2 to twice that with pressure. For example,
        // fixed 10 at p 255 gives 10 and at p 0 gives 5. Fixed 7 gives at most 6, so an odd radius
        // always resamples, and fixed 1 always gives 0.
        r = IERound(static_cast<float>(b.PaintRadiusFixed / 2) * (p / 255.0f + 1.0f));
        if (r == 0) {
            Brush_Build1Pixel();
            return;
        }
        if (!bRotate && r == b.PaintRadiusFixed) {
            // Resampling to the brush's own size gives back its very cells (an even radius
            // without pen pressure, every segment): no need to go through the bitmaps.
            Brush_Copy(b.BrushArray_Fixed, b.BrushArray);
            b.PaintRadius = r;
            Brush_DefinePointers();
            return;
        }
        if (!bRotate) {
            // Without rotation the rebuild depends on the fixed brush and r only.
            auto hit = fRebuildCache.find(r);
            if (hit != fRebuildCache.end()) {
                Brush_Copy(hit->second, b.BrushArray);
                b.PaintRadius = r;
                Brush_DefinePointers();
                return;
            }
        }
    }
    // Remaining paths: resample the fixed brush to 2r square and cache it when there is no
    // rotation; otherwise the resized bitmap feeds the rotation.
    TIEBitmap bmp;
    if (bRadius) {
        Brush_To8BitsBitmap(b.BrushArray_Fixed, bmp);
        bmp.ConvertTo(pictor::ie24RGB);
        TIEBitmap sized;
        fProc->SetAttachedIEBitmap(&bmp);
        fProc->ResampleTo(sized, 2 * r, 2 * r, pictor::rfFastLinear);
        fProc->SetAttachedIEBitmap(nullptr);
        Brush_LoadFromBitmap(sized, r);
        if (!bRotate) {
            Brush_Copy(b.BrushArray, fRebuildCache[r]);
            return;
        }
        bmp.Assign(sized);
    }
    if (bRotate) {
        if (!bRadius) {
            Brush_To8BitsBitmap(b.BrushArray_Fixed, bmp);
            bmp.ConvertTo(pictor::ie24RGB);
        }
        fProc->SetAttachedIEBitmap(&bmp);
        // The turn is by the stroke direction in degrees, negated. Corners the turn uncovers are
        // filled white, which loads as 255, no effect.
        fProc->Rotate(-_GetBrushRotateAngle() * 180.0 / std::numbers::pi, pictor::ierFast, 0xFFFFFF);
        // A non-square result is resampled to its shorter side so the brush loads square.
        if (bmp.Width() != bmp.Height()) {
            const int32_t s = std::min(bmp.Width(), bmp.Height());
            TIEBitmap square;
            fProc->ResampleTo(square, s, s, pictor::rfFastLinear);
            bmp.Assign(square);
        }
        fProc->SetAttachedIEBitmap(nullptr);
        // For an odd width, r = width / 2 drops the last row and column.
        Brush_LoadFromBitmap(bmp, bmp.Width() / 2);
    }
}

// Direction from mem1 to mem in radians, in [0, 2π): +y is 0, +x is π/2, −y is π, −x is 3π/2, and
// no movement is 0. For example, dx = 3 and dy = 3 give π/2 − π/4 = π/4.
double TPictorPaintEngine::_GetBrushRotateAngle() const {
    const double pi = std::numbers::pi;
    const int32_t dx = fpeCoords.memx - fpeCoords.mem1x, dy = fpeCoords.memy - fpeCoords.mem1y;
    if (dy == 0) return dx == 0 ? 0.0 : dx > 0 ? pi / 2 : 3 * pi / 2;
    if (dx == 0) return dy > 0 ? 0.0 : pi;
    const double theta = std::atan(static_cast<double>(std::abs(dy)) / std::abs(dx));
    if (dx > 0) return dy > 0 ? pi / 2 - theta : pi / 2 + theta;
    return dy > 0 ? 3 * pi / 2 + theta : 3 * pi / 2 - theta;
}

// ---- Pen pressure ----

bool TPictorPaintEngine::GetTabletActive() const {
    const kestu::TKestuWinTab* t = fStroke.Tablet.Tablet();
    return t && t->Active() && t->InProximity();
}

uint8_t TPictorPaintEngine::GetTabletPressure() const {
    const tPeTabletParams& tp = fStroke.Tablet;
    // 255 means no pressure effect; BrushTras returns the brush cell unchanged for it.
    if (!tp.PressureSensitive() || !GetTabletActive()) return 255;
    rtl::Sleep(0);
    // The component's own copy: the packet itself belongs to the main thread.
    const uint32_t raw = tp.Tablet()->CurrentPressure();
    rtl::Sleep(0);
    // q is the raw pressure scaled by PressureVar + 200. For example, PressureVar 300 and raw 250
    // give 0.5, which maps to 128 in linear mode (127.5, rounded to even).
    const float q = static_cast<float>(raw) / static_cast<float>(tp.PressureVar() + 200);
    switch (tp.PressureMode()) {
    case pmLinear:
        return static_cast<uint8_t>(IERound(std::min(1.0f, q) * 255.0f));
    case pmUnlinear: {
        // For example, strength 100 gives exponent 1.5, so q 0.5 maps to 0.354 × 255 ≈ 90.
        const double e = static_cast<double>(tp.PressureUnlinearStrength()) * 0.5 / 100.0 + 1.0;
        const float v = std::min(1.0f, static_cast<float>(std::pow(static_cast<double>(q), e)));
        return static_cast<uint8_t>(IERound(v * 255.0f));
    }
    }
    // Any mode other than the two handled leaves the dab at full opacity.
    return 255;
}

uint8_t TPictorPaintEngine::GetTabletDynamic_Opacity() const {
    // Pressure reaches opacity or radius only when the dynamics set names that target; otherwise
    // the value is 255.
    return fStroke.Tablet.PressureDynamics().Contains(pdBrushOpacity) ? GetTabletPressure() : 255;
}

uint8_t TPictorPaintEngine::GetTabletDynamic_Radius() const {
    return fStroke.Tablet.PressureDynamics().Contains(pdBrushRadius) ? GetTabletPressure() : 255;
}

// ---- Opacity ----

uint8_t TPictorPaintEngine::GetBlendedTras(uint8_t t) const {
    // The opacities multiply. For example, cell 0 under Transparence 64 gives 255 − 191 = 64, and
    // cell 128 gives 255 − (127 × 191) / 255 = 255 − 95 = 160.
    return static_cast<uint8_t>(255 - ((255 - t) * (255 - fStroke.Paint.Transparence())) / 255);
}

void TPictorPaintEngine::CalcTranspTable() {
    for (int t = 0; t < 256; ++t) TranspTable[static_cast<size_t>(t)] = GetBlendedTras(static_cast<uint8_t>(t));
}

namespace {

struct TAlphaTables {
    std::vector<uint8_t> PaintTo, BlendTo; // [t * 256 + c]
};

TAlphaTables BuildAlphaTables(bool buffered) {
    TAlphaTables tables{std::vector<uint8_t>(256 * 256), std::vector<uint8_t>(256 * 256)};
    for (int t = 0; t < 256; ++t)
        for (int c = 0; c < 256; ++c) {
            // p is a small boost that shrinks as c rises and is 0 at c = 255. v is t raised by
            // that boost and capped at 255.
            const double p = c == 255 ? 0.0 : std::pow((255.0 - c) / 25000.0, c * 0.6 / 255.0 + 0.45);
            const int v = std::min(255, IERound((p + 1.0) * t));
            const size_t i = static_cast<size_t>(t) * 256 + static_cast<size_t>(c);
            if (buffered) {
                tables.PaintTo[i] = static_cast<uint8_t>(v);
                // BlendTo mirrors PaintTo around t. For example, at c = 255 and t = 100 both
                // tables hold 100 in either form, and the unbuffered form gives 88 + 12 = 100 too.
                tables.BlendTo[i] = static_cast<uint8_t>(std::max(0, 2 * t - v));
            } else {
                tables.PaintTo[i] = static_cast<uint8_t>(IERound(v * 0.88 + t * 0.12));
                tables.BlendTo[i] = static_cast<uint8_t>(std::max(0, 2 * t - IERound(v * 0.78 + t * 0.22)));
            }
        }
    return tables;
}

} // namespace

void TPictorPaintEngine::CalcPaintToAlphaTable() {
    // The tables depend on the buffer flag alone: 65,536 powers each are worked out once per
    // process, and every stroke's first cycle copies the pair it needs.
    static const TAlphaTables unbuffered = BuildAlphaTables(false), buffered = BuildAlphaTables(true);
    // The pair is chosen by whether the stroke uses the buffer, so CalcPaintToAlphaTable must run
    // after UseBuffer is settled.
    const TAlphaTables& t = fpeStatus.UseBuffer ? buffered : unbuffered;
    PaintToAlphaTable.assign(t.PaintTo.begin(), t.PaintTo.end());
    BlendToAlphaTable.assign(t.BlendTo.begin(), t.BlendTo.end());
}

// ---- Selective painting ----

void TPictorPaintEngine::calculateaverageBGRA(int32_t x, int32_t y) {
    const TPePictorStatus& s = fPeIEViewStatus;
    if (!fpeBitmap || s.PixelFmt == bepfother) return;
    // The sampled window is (2d + 1) square, clipped to the bitmap. For example, radius 10 gives d
    // = round(2.5) = 2, halves to even, so a 5 × 5 window.
    const int32_t d = std::max(0, IERound(fpeBrushStatus.PaintRadius * 0.25));
    const int32_t x1 = std::max(0, x - d), x2 = std::min(s.BitmapW - 1, x + d);
    const int32_t y1 = std::max(0, y - d), y2 = std::min(s.BitmapH - 1, y + d);
    // Bytes above ReadBy stay 0.
    fpeUtils.AverageBGRA = {};
    int64_t sums[4] = {0, 0, 0, 0};
    for (int32_t yy = y1; yy <= y2; ++yy) {
        const uint8_t* row = fpeBitmap->ScanLine(yy);
        for (int32_t xx = x1; xx <= x2; ++xx)
            for (int32_t k = 0; k <= s.ReadBy; ++k) sums[k] += row[xx * s.ShiftBy + k];
    }
    const int64_t n = int64_t{std::max(0, x2 - x1 + 1)} * std::max(0, y2 - y1 + 1);
    for (int32_t k = 0; k <= s.ReadBy; ++k)
        fpeUtils.AverageBGRA[static_cast<size_t>(k)] =
            static_cast<uint8_t>(n > 1 ? std::min<int64_t>(255, sums[k] / n) : std::min<int64_t>(255, sums[k]));
}

// bx is a byte offset into the selectivity row. md is the largest difference of any read byte from
// the sampled average.
uint8_t TPictorPaintEngine::GetNewTranspbySelectivity(uint8_t t, int32_t bx, int32_t y) const {
    const uint8_t* row = pBuf_Sel[static_cast<size_t>(y)] + bx;
    int32_t md = 0;
    for (int32_t k = 0; k <= fPeIEViewStatus.ReadBy; ++k)
        md = std::max(md, std::abs(row[k] - fpeUtils.AverageBGRA[static_cast<size_t>(k)]));
    const int32_t tol = fStroke.Paint.SelTolerance();
    // Tolerance 0 lets only an exact match through, at t; anything else gets 255.
    if (tol == 0) return md > 0 ? 255 : t;
    if (md > tol) return 255;
    const float s = static_cast<float>(tol - md) / static_cast<float>(tol);
    // Within tolerance the result slides from t toward 255 as md grows. For example, tolerance 40,
    // md 10 and t 0 give s 0.75, and 0.25 × 255 = 63.75, which rounds to 64.
    return static_cast<uint8_t>(IERound((1.0f - s) * 255.0f + static_cast<float>(t) * s));
}

} // namespace qorvcomps
