// Pointer sampling and line stepping: the worker reads the pointer (one synchronised
// "ReadPointer" call per sample: the view's geometry is read only on the main thread), decides
// per cycle whether to paint, and steps each segment into dabs.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QorvComps_IEPaintengine.h"
#include "processing/IEMath.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"

namespace qorvcomps {

// Halves to even; a float argument widens exactly, so single-precision values round as they stand.
using pictor::IERound;
using pictor::IETrunc;

// ---- Coordinates (main thread) ----

int32_t TPictorPaintEngine::myXScr2BMP(int32_t x) const {
    // Converts a client x to a column of the current layer's bitmap: XScr2Bmp gives the view
    // coordinate, the layer's PosX is removed, and the result is scaled by bitmap width over layer
    // width and truncated. For example, 150 with PosX 50, bitmap width 200 and layer width 100
    // gives 200. Without a layer or bitmap, or with a zero layer width, the answer is 0.
    const pictor::TIELayer* l = fpePictor->CurrentLayer();
    const pictor::TIEBitmap* b = fpePictor->IEBitmap();
    if (!l || !b || l->Width() == 0) return 0;
    const int64_t bx = fpePictor->XScr2Bmp(x);
    return IETrunc(static_cast<double>((bx - l->PosX) * b->Width()) / l->Width());
}

// The same conversion for y, using PosY and the two heights.
int32_t TPictorPaintEngine::myYScr2BMP(int32_t y) const {
    const pictor::TIELayer* l = fpePictor->CurrentLayer();
    const pictor::TIEBitmap* b = fpePictor->IEBitmap();
    if (!l || !b || l->Height() == 0) return 0;
    const int64_t by = fpePictor->YScr2Bmp(y);
    return IETrunc(static_cast<double>((by - l->PosY) * b->Height()) / l->Height());
}

// Inverse of myXScr2BMP for the given layer: the bitmap column is scaled to the layer width, PosX
// is added and XBmp2Scr maps it to the client. For example, 200 with bitmap width 200, layer width
// 100 and PosX 50 gives view x 150. A zero bitmap width maps to PosX.
int32_t TPictorPaintEngine::myXBMP2Scr(int32_t x, int32_t layerIndex) const {
    const pictor::TIELayer* l = fpePictor->Layers(layerIndex);
    const int32_t bw = l->BitmapWidth();
    const int32_t lx = bw == 0 ? 0 : IETrunc(static_cast<double>(int64_t{l->Width()} * x) / bw);
    return fpePictor->XBmp2Scr(lx + l->PosX);
}

int32_t TPictorPaintEngine::myYBMP2Scr(int32_t y, int32_t layerIndex) const {
    const pictor::TIELayer* l = fpePictor->Layers(layerIndex);
    const int32_t bh = l->BitmapHeight();
    const int32_t ly = bh == 0 ? 0 : IETrunc(static_cast<double>(int64_t{l->Height()} * y) / bh);
    return fpePictor->YBmp2Scr(ly + l->PosY);
}

// These overloads convert using the current layer.
int32_t TPictorPaintEngine::myXBMP2Scr(int32_t x) const { return myXBMP2Scr(x, fpePictor->LayersCurrent()); }
int32_t TPictorPaintEngine::myYBMP2Scr(int32_t y) const { return myYBMP2Scr(y, fpePictor->LayersCurrent()); }

rtl::TPoint TPictorPaintEngine::ReadClientPointer() const {
    // The screen cursor comes from vcl::Mouse when it exists, else from GetCursorPos; without a
    // view the point stays in screen coordinates.
    const rtl::TPoint screen = vcl::Mouse ? vcl::Mouse->CursorPos() : rtl::GetCursorPos();
    return fpePictor ? fpePictor->ScreenToClient(screen) : screen;
}

// All three remembered points start at the press point, so the first segment has zero length and
// no jump. The queue gets 100 empty slots, and ret_idx -1 means no sample has been consumed yet.
void TPictorPaintEngine::ResetCoords() {
    tPeCoords& c = fpeCoords;
    const rtl::TPoint p = ReadClientPointer();
    c.mouse_x = p.X;
    c.mouse_y = p.Y;
    c.CurX = myXScr2BMP(c.mouse_x);
    c.CurY = myYScr2BMP(c.mouse_y);
    c.memx = c.mem1x = c.mem2x = c.CurX;
    c.memy = c.mem1y = c.mem2y = c.CurY;
    c.ret_array.assign(100, rtl::TPoint{});
    c.ret_counter = 0;
    c.ret_idx = -1;
}

// Returns 1 only when the layer has alpha, alpha editing is on and there is more than one layer.
// AcquirePositions uses it as the factor a in its timing formulas.
int32_t TPictorPaintEngine::MultiLayerAlpha() const {
    return fPeIEViewStatus.LayerhasAlpha && fStroke.Paint.EnableEditAlphaChannel() && fPeIEViewStatus.LayerCount > 1
               ? 1
               : 0;
}

// ---- The sampler (worker) ----

void TPictorPaintEngine::AcquirePositions() {
    // Chooses a wait w in milliseconds and a sample count n, then either queues n bitmap samples
    // or only refreshes the client pointer.
    if (Terminated()) return;
    tPeCoords& c = fpeCoords;
    tPeStatus& st = fpeStatus;
    const tPePaintParams& paint = fStroke.Paint;
    const int32_t R = fpeBrushStatus.PaintRadius;
    const float a = static_cast<float>(MultiLayerAlpha());
    const float precision = static_cast<float>(paint.Precision());
    // rf is the radius as a share of 400, kept within 0.05..1; for example, radius 100 gives 0.25.
    float rf = std::min(static_cast<float>(R) / 400.0f, 1.0f);
    rf = std::max(rf, 0.05f);
    // sr is the step over the radius, capped at 1; a radius of 0 counts as 1.
    const float sr = std::min(static_cast<float>(paint.Step) / static_cast<float>(std::max(R, 1)), 1.0f);
    // dirc measures how axis-aligned the last two-sample movement was. For example, ax 10 and ay 0
    // give 10/11 ≈ 0.91, squared ≈ 0.83, while a pure diagonal gives 0.
    const int32_t ax = std::abs(c.memx - c.mem2x), ay = std::abs(c.memy - c.mem2y);
    float dirc = static_cast<float>(std::abs(ax - ay)) / static_cast<float>(ax + ay + 1);
    dirc = dirc * dirc;
    const double zoomF = fPeIEViewStatus.ZoomF;
    const double rfd = rf;
    // zt is at least 1 and grows with zoom, more for small brushes. The second bound turns
    // negative once dirc passes 0.5, which leaves zt at 1.
    const float zt = static_cast<float>(
        1.0 + std::max(0.0, std::min(zoomF * ((1.0 - rfd) * (1.0 - rfd) * 7.0 + 1.0), zoomF * 10.0 * (0.5 - dirc))));

    // With RotateBrush these defaults hold: one sample after 12 ms.
    int32_t n = 1;
    int32_t w = 12;
    if (!paint.RotateBrush) {
        const uint32_t now = rtl::GetTickCount();
        const int32_t since = static_cast<int32_t>(rtl::TicksBetween(st.Paint_TickCount, now));
        if (paint.LargeSteps) {
            // For example, with LargeSteps, 23 ms since the last cycle gives 4 samples; the count
            // stays within 1..8.
            w = std::max(0, IERound(rf * 5.0f + a * 5.0f + 5.0f));
            n = std::max(std::min(since / 5, 8), 1);
        } else {
            w = std::max(0, IERound(sr * 5.0f + rf * 15.0f + a * 5.0f - precision * 20.0f / 100.0f - zt * 10.0f + 12.0f));
            const float lim = ((1.0f - sr) * 3.0f * (1.0f - rf) + precision * 2.0f / 100.0f - a * 2.5f - rf * 6.5f + 1.0f) *
                              static_cast<float>(w);
            // Two samples are taken only when fewer milliseconds have passed than the limit
            // derived from w.
            n = lim > static_cast<float>(since) ? 2 : 1;
        }
        if (n == 1) ++st.CtrAcqPosSingle;
        else ++st.CtrAcqPosMulti;
        st.Paint_TickCount = now;
        // With an active tablet the wait is shortened by a fifth.
        if (GetTabletActive()) w = IERound(static_cast<float>(w) * 0.8f);
    }
    fLastAcquireWait = static_cast<uint32_t>(w);
    fLastAcquireCount = n;

    rtl::TPoint client{}, bmp{};
    // Both the pointer read and the bitmap conversion run inside one Sync call, so they see the
    // same view geometry.
    const auto read = [&] {
        Sync("ReadPointer", [&] {
            client = ReadClientPointer();
            bmp = rtl::TPoint{myXScr2BMP(client.X), myYScr2BMP(client.Y)};
        });
    };
    // Unconsumed samples remain when ret_idx lags behind the last stored index.
    if (c.ret_idx < c.ret_counter - 1) {
        // Samples wait to be consumed: only the pointer in client pixels is refreshed.
        Pause(0);
        read();
        Pause(0);
        c.mouse_x = client.X;
        c.mouse_y = client.Y;
        fLastAcquireCount = 0;
        return;
    }
    for (int32_t k = 1; k <= n; ++k) {
        Pause(static_cast<uint32_t>(w));
        read();
        Pause(0);
        // When full, the queue grows by 1000 slots.
        if (c.ret_counter >= static_cast<int32_t>(c.ret_array.size())) c.ret_array.resize(c.ret_array.size() + 1000);
        c.ret_array[static_cast<size_t>(c.ret_counter)] = bmp;
        ++c.ret_counter;
    }
    // mouse_x and mouse_y keep the last client read; CheckAutoScroll works from them.
    c.mouse_x = client.X;
    c.mouse_y = client.Y;
}

// ---- The paint decision (worker) ----

void TPictorPaintEngine::ConsumeSample(bool first) {
    // Takes the next queued sample as the current point and decides whether to paint the segment
    // from mem1, the last painted point.
    tPeCoords& c = fpeCoords;
    const tPePaintParams& paint = fStroke.Paint;
    // No sample waits (the thread is ending): the cycle decides nothing.
    if (c.ret_idx + 1 >= c.ret_counter) return;
    ++c.ret_idx;
    c.CurX = c.ret_array[static_cast<size_t>(c.ret_idx)].X;
    c.CurY = c.ret_array[static_cast<size_t>(c.ret_idx)].Y;
    c.memx = c.CurX;
    c.memy = c.CurY;
    const int64_t dx = int64_t{c.memx} - c.mem1x, dy = int64_t{c.memy} - c.mem1y;
    const double dist = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    const double step = static_cast<double>(std::max<uint32_t>(paint.Step, 1)); // a step of 0 divides by 1
    // The dab count is the distance over the step, rounded half to even and at least 1. For
    // example, distance 25 with step 10 gives 2.
    fpeStatus.NStrokes = paint.LargeSteps ? 1 : std::max(1, IERound(dist / step));
    const bool deform = paint.Mode() == pemDeformations;
    bool doPaint = first || paint.ContinuousPainting || deform || dist >= static_cast<double>(paint.Step);
    if (!(paint.LargeSteps || paint.ContinuousPainting || deform)) {
        // The jump filter compares each axis of this segment with the previous one. For example, a
        // previous dx of 30 and a present dx of 5 (dy 0) give jumpX 25 against a distance of 5, so
        // the sample is skipped.
        const int64_t jumpX = std::llabs(std::llabs(dx) - std::llabs(int64_t{c.mem1x} - c.mem2x));
        const int64_t jumpY = std::llabs(std::llabs(dy) - std::llabs(int64_t{c.mem1y} - c.mem2y));
        doPaint = doPaint && dist >= static_cast<double>(jumpX) && dist >= static_cast<double>(jumpY);
    }
    if (!doPaint) return;
    const tPeTabletParams& tablet = fStroke.Tablet;
    Brush_CalculateNew(tablet.PressureSensitive() && tablet.PressureDynamics().Contains(pdBrushRadius),
                       paint.RotateBrush);
    // After a painted segment the history shifts (mem2 takes mem1, mem1 takes the new point). A
    // skipped sample leaves mem1 alone, so the next segment still starts at the last painted
    // point.
    DrawLine(c.mem1x, c.mem1y, c.memx, c.memy);
    c.mem2x = c.mem1x;
    c.mem2y = c.mem1y;
    c.mem1x = c.memx;
    c.mem1y = c.memy;
}

// Guarded by a lock; widens EditedRect to cover a square of margin m around the current point.
void TPictorPaintEngine::GrowEditedRect(int32_t m) {
    std::lock_guard<std::mutex> lock(fEditedRectLock);
    rtl::TRect& e = fpeStatus.EditedRect;
    e.Left = std::min(e.Left, fpeCoords.CurX - m);
    e.Top = std::min(e.Top, fpeCoords.CurY - m);
    e.Right = std::max(e.Right, fpeCoords.CurX + m);
    e.Bottom = std::max(e.Bottom, fpeCoords.CurY + m);
}

// The dab covers 2R pixels per side starting at Cur-R, or one pixel when R is 0. Left and top
// clipping is recorded in OffSetX/OffSetY. For example, CurX 3 and R 5 give xret1 0, OffSetX 2 and
// xret2 7.
void TPictorPaintEngine::SetDabRect() {
    tPeStatus& st = fpeStatus;
    TPEBrushStatus& b = fpeBrushStatus;
    const int32_t R = b.PaintRadius;
    st.xret1 = fpeCoords.CurX - R;
    st.yret1 = fpeCoords.CurY - R;
    if (R == 0) {
        st.xret2 = st.xret1;
        st.yret2 = st.yret1;
    } else {
        st.xret2 = st.xret1 + 2 * R - 1;
        st.yret2 = st.yret1 + 2 * R - 1;
    }
    b.OffSetX = 0;
    b.OffSetY = 0;
    if (st.xret1 < 0) {
        b.OffSetX = -st.xret1;
        st.xret1 = 0;
    }
    if (st.yret1 < 0) {
        b.OffSetY = -st.yret1;
        st.yret1 = 0;
    }
    st.xret2 = std::min(st.xret2, fPeIEViewStatus.BitmapW - 1);
    st.yret2 = std::min(st.yret2, fPeIEViewStatus.BitmapH - 1);
}

void TPictorPaintEngine::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    tPeCoords& c = fpeCoords;
    // CurX/CurY still hold the segment's end point here, and the margin is 1.05 times the radius.
    GrowEditedRect(IERound(1.05 * fpeBrushStatus.PaintRadius));
    // A slope of 1 for a vertical segment is never used, because the x1 == x2 branch takes that
    // case.
    const float slope = x2 != x1 ? static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1) : 1.0f;
    const int32_t n = fpeStatus.NStrokes;
    const double sx = static_cast<double>(x2 - x1) / n;
    const double sy = static_cast<double>(y2 - y1) / n;
    const TPEUpdateMode mode = fStroke.UpdateMode;
    for (int32_t i = 1; i <= n; ++i) {
        // Axis-aligned segments step both coordinates; otherwise the major axis steps and the
        // other follows the slope. For example, (0,0) to (10,4) in 2 dabs gives (5,2) and then
        // (10,4).
        if (x1 == x2 || y1 == y2) {
            c.CurX = x1 + IERound(i * sx);
            c.CurY = y1 + IERound(i * sy);
        } else if (std::abs(x2 - x1) > std::abs(y2 - y1)) {
            c.CurX = x1 + IERound(i * sx);
            c.CurY = y1 + IERound(slope * static_cast<float>(c.CurX - x1));
        } else {
            c.CurY = y1 + IERound(i * sy);
            c.CurX = x1 + IERound((1.0f / slope) * static_cast<float>(c.CurY - y1));
        }
        SetDabRect();
        if (c.ret_idx <= c.ret_counter - 1) {
            DoPaint();
            // umEachStroke refreshes around each dab, while umEachLine refreshes once over the
            // whole segment after the loop.
            if (mode == umEachStroke) {
                CalcRefreshRect(c.CurX, c.CurY, c.CurX, c.CurY, mode);
                Sync("RefreshPictor", [this] { RefreshPictor(); });
            }
        }
    }
    if (mode == umEachLine) {
        CalcRefreshRect(x1, y1, x2, y2, mode);
        Sync("RefreshPictor", [this] { RefreshPictor(); });
    }
}

// ---- Main-thread checks of every cycle ----

void TPictorPaintEngine::CheckStillRunning() {
    // Painting stops once the view is gone or no longer holds mouse capture.
    if (!fpePictor || !fpePictor->MouseCapture()) StopPainting();
}

// Scrolls right or down when the pointer plus the zoomed radius passes the client edge. The
// horizontal overshoot gets 20 more pixels when the zoomed image is taller than the client area,
// and the vertical one when it is wider. Left or up scrolling is checked only when neither of
// those applies. For example, mouse_x 790, rz 20 and width 800 scroll by 10.
void TPictorPaintEngine::CheckAutoScroll() {
    if (!fStroke.Paint.EnableAutoScroll || !fpePictor || !fStrokeBitmap) return;
    pictor::TPictorView& v = *fpePictor;
    const double z = fPeIEViewStatus.ZoomF;
    const bool wide = IERound(fStrokeBitmap->Width() * z) > v.ClientWidth();
    const bool tall = IERound(fStrokeBitmap->Height() * z) > v.ClientHeight();
    const int32_t rz = IERound(fpeBrushStatus.PaintRadius * z);
    int32_t ex = fpeCoords.mouse_x + rz + (tall ? 20 : 0) - v.ClientWidth();
    int32_t ey = fpeCoords.mouse_y + rz + (wide ? 20 : 0) - v.ClientHeight();
    if (ex > 0 || ey > 0) {
        ex = std::max(ex, 0);
        ey = std::max(ey, 0);
        v.SetViewXY(v.ViewX() + ex, v.ViewY() + ey);
        return;
    }
    ex = std::min(fpeCoords.mouse_x - rz, 0);
    ey = std::min(fpeCoords.mouse_y - rz, 0);
    if (ex < 0 || ey < 0) v.SetViewXY(v.ViewX() + ex, v.ViewY() + ey);
}

} // namespace qorvcomps
