// View coupling: what a stroke changes on the view and gives back, the drawing hooks and the
// brush outline, the throttled partial repaints, the selection blink, the idle outline and the
// engine's events. All of it runs on the main thread except the reset helpers and
// CalcRefreshRect, which the worker runs while no synchronised call is under way.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QorvComps_IEPaintengine.h"
#include "processing/IEMath.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace qorvcomps {

using pictor::IERound;

namespace {
// Milliseconds from an earlier tick to now, compared as a signed 32-bit count.
int32_t Since(uint32_t earlier, uint32_t now) { return static_cast<int32_t>(rtl::TicksBetween(earlier, now)); }
} // namespace

// ---- Resets (worker, first cycle) ----

void TPictorPaintEngine::ResetTickCounts() {
    // A limit of 0 lets the first cursor throttle test pass at once. Stamping every tick with the
    // same now makes all throttles count from the start of the stroke.
    tPeStatus& st = fpeStatus;
    st.Refresh_Limit = 0;
    const uint32_t now = rtl::GetTickCount();
    st.Refresh_TickCount = st.Sel_TickCount = st.Paint_TickCount = st.Cursor_TickCount = now;
    st.CtrRefreshRequests = st.CtrRefreshDone = st.CtrRefreshAll = st.CtrAcqPosSingle = st.CtrAcqPosMulti = 0;
}

// Bounding box of the two rects. Callers test IsRectInitialized first, so a reset rect never
// enters the min/max.
rtl::TRect TPictorPaintEngine::UnionRect(const rtl::TRect& a, const rtl::TRect& b) {
    return rtl::Rect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                     std::max(a.Bottom, b.Bottom));
}

void TPictorPaintEngine::ResetCursorRect() {
    tPeStatus& st = fpeStatus;
    // Resets all six rects, so the next CalcCursorRect takes its new rect alone as the area to
    // invalidate instead of joining it with a stale one.
    for (rtl::TRect* r : {&st.CursorRect_Clone, &st.CursorRect_CloneOld, &st.CursorRect_CloneInvalidate,
                          &st.CursorRect, &st.CursorRectOld, &st.CursorRectInvalidate})
        ResetRect(*r);
}

// With the sync rect reset, the next RefreshPictor finds it uninitialised and repaints the whole
// view.
void TPictorPaintEngine::ResetRefreshRect() { ResetRect(fpeStatus.RefreshRect_Sync); }

// ---- Set-up and tear-down on the view ----

void TPictorPaintEngine::DisableIEStuff() {
    // fDidDisable is set even when there is no selection, so ReEnableIEStuff pairs with this call.
    // The animated flag is saved and then cleared for the stroke.
    fDidDisable = true;
    if (!fPeIEViewStatus.HasSelection || !fpePictor) return;
    fPeIEViewStatus.SelAnimated = (fpePictor->SelectionOptions & pictor::iesoAnimated) != 0;
    fpePictor->SelectionOptions &= ~pictor::iesoAnimated;
}

void TPictorPaintEngine::ReEnableIEStuff() {
    // Runs once per DisableIEStuff. VisibleSelection is restored from the saved SelVisible,
    // because myUpdateRect toggles it to blink the selection during a stroke.
    if (!fDidDisable) return;
    fDidDisable = false;
    if (!fPeIEViewStatus.HasSelection || !fpePictor) return;
    fpePictor->VisibleSelection = fPeIEViewStatus.SelVisible;
    if (fPeIEViewStatus.SelAnimated) fpePictor->SelectionOptions |= pictor::iesoAnimated;
}

void TPictorPaintEngine::LockIEUpDate() {
    if (!fpePictor) return;
    // Remembers the locked view, so UnLockIEUpDate unlocks that view even if fpePictor changes in
    // the meantime.
    fpePictor->LockUpdate();
    fLockedView = fpePictor;
    fDidLock = true;
}

void TPictorPaintEngine::UnLockIEUpDate() {
    if (!fDidLock) return;
    fDidLock = false;
    // The view the stroke locked, even if another was bound meanwhile.
    if (fLockedView) fLockedView->UnLockUpdateEx();
    fLockedView = nullptr;
}

void TPictorPaintEngine::CapturePictorDrawBackBuffer() {
    // Does nothing if the hook is already held, so the saved previous handler is never overwritten
    // by this engine's own lambda.
    if (fHoldsDrawBackBuffer || !fpePictor) return;
    fHookView = fpePictor;
    fOldDrawBackBuffer = fpePictor->OnDrawBackBuffer;
    const std::weak_ptr<int> alive = fAlive;
    // The lambda holds only a weak reference to fAlive. Once every owner of fAlive is gone, a late
    // draw does nothing instead of calling into the engine.
    fpePictor->OnDrawBackBuffer = [this, alive](rtl::TObject* sender) {
        if (!alive.expired()) Handle_DrawBackBuffer(sender);
    };
    fHoldsDrawBackBuffer = true;
}

void TPictorPaintEngine::ReleasePictorDrawBackBuffer() {
    if (!fHoldsDrawBackBuffer || !fpePictor) return;
    // Restores the handler on the view that was hooked, falling back to the current view only when
    // none is recorded.
    pictor::TPictorView* v = fHookView ? fHookView : fpePictor;
    v->OnDrawBackBuffer = fOldDrawBackBuffer; // an unassigned handler goes back unassigned
    fOldDrawBackBuffer = nullptr;
    fHoldsDrawBackBuffer = false;
    // Both hooks share fHookView, so it is cleared only when neither hook is held any more.
    if (!fHoldsDrawCanvas) fHookView = nullptr;
}

void TPictorPaintEngine::CapturePictorDrawCanvas() {
    if (fHoldsDrawCanvas || !fpePictor) return;
    fHookView = fpePictor;
    fOldDrawCanvas = fpePictor->OnDrawCanvas;
    const std::weak_ptr<int> alive = fAlive;
    fpePictor->OnDrawCanvas = [this, alive](rtl::TObject* sender, vcl::TCanvas* canvas, rtl::TRect rect) {
        if (!alive.expired()) Handle_DrawCanvas(sender, canvas, rect);
    };
    fHoldsDrawCanvas = true;
}

void TPictorPaintEngine::ReleasePictorDrawCanvas() {
    if (!fHoldsDrawCanvas || !fpePictor) return;
    pictor::TPictorView* v = fHookView ? fHookView : fpePictor;
    v->OnDrawCanvas = fOldDrawCanvas;
    fOldDrawCanvas = nullptr;
    fHoldsDrawCanvas = false;
    if (!fHoldsDrawBackBuffer) fHookView = nullptr;
}

// ---- The outline ----

void TPictorPaintEngine::_PrepareCanvas(vcl::TCanvas* canvas) {
    // A clear brush draws only the outline. The NotXor pen means drawing the same ellipse twice
    // brings back the pixels under it.
    canvas->Brush.Style = vcl::bsClear;
    canvas->Pen.Mode = vcl::pmNotXor;
    canvas->Pen.Color = 0x0000FF;
    canvas->Pen.Width = 1;
}

void TPictorPaintEngine::Handle_DrawBackBuffer(rtl::TObject* /*Sender*/) {
    // A terminated engine unhooks itself on the next back-buffer draw.
    if (Terminated()) {
        ReleasePictorDrawBackBuffer();
        return;
    }
    pictor::TPictorView* v = fpePictor;
    if (!v) return;
    // The previous handler draws first, so the outline lands on top of its output.
    if (fOldDrawBackBuffer.Assigned()) fOldDrawBackBuffer(v);
    const bool running = fPeIsRunning.load();
    // While a stroke runs, the outline uses the stroke's copies in fStroke. At other times it uses
    // the live parameter groups.
    const tPePaintParams& paint = running ? fStroke.Paint : *fpeParams_Paint;
    const tPeCloningParams& cl = running ? fStroke.Cloning : *fpeParams_Cloning;
    if (paint.ShowBrushShape) {
        vcl::TCanvas* c = v->BackBuffer();
        _PrepareCanvas(c);
        c->Ellipse(fpeStatus.CursorRect);
    }
    // The clone-source outline is drawn here only when the source view is this view.
    if (paint.Mode() == pemClone && cl.ShowBrush && (cl.SrcType() == cst_Pictor || cl.SrcType() == cst_IEBitmap) &&
        cl.SrcPictor() == v) {
        vcl::TCanvas* c = v->BackBuffer();
        _PrepareCanvas(c);
        c->Ellipse(fpeStatus.CursorRect_Clone);
    }
}

void TPictorPaintEngine::Handle_DrawCanvas(rtl::TObject* /*Sender*/, vcl::TCanvas* canvas, const rtl::TRect& /*rect*/) {
    // The hook serves one drawing only.
    ReleasePictorDrawCanvas();
    if (fpeParams_Paint->ShowBrushShape && canvas) {
        _PrepareCanvas(canvas);
        canvas->Ellipse(fpeStatus.CursorRect);
    }
}

// ---- Refresh ----

void TPictorPaintEngine::CalcRefreshRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TPEUpdateMode mode) {
    // Pads the segment by h and clips it to the bitmap. For example, with R=100 in umEachLine
    // mode, f = clamp(0.75) and h = 175. The segment (10,20)-(300,50) on a 1000×800 bitmap then
    // gives (0,0,475,225). Other modes use f=0, so h = max(R,1).
    tPeStatus& st = fpeStatus;
    const int32_t R = fpeBrushStatus.PaintRadius;
    float f = 0.0f;
    if (mode == umEachLine) f = std::clamp(1.0f - static_cast<float>(R) / 400.0f, 0.2f, 0.8f);
    const int32_t h = IERound((1.0f + f) * static_cast<float>(std::max(R, 1)));
    st.RefreshRect_Cur = rtl::Rect(std::max(std::min(x1, x2) - h, 0), std::max(std::min(y1, y2) - h, 0),
                                   std::min(std::max(x1, x2) + h, fPeIEViewStatus.BitmapW - 1),
                                   std::min(std::max(y1, y2) + h, fPeIEViewStatus.BitmapH - 1));
    // The sync rect gathers every segment since the last repaint, so throttled segments are not
    // lost.
    st.RefreshRect_Sync =
        IsRectInitialized(st.RefreshRect_Sync) ? UnionRect(st.RefreshRect_Sync, st.RefreshRect_Cur) : st.RefreshRect_Cur;
}

int32_t TPictorPaintEngine::GetPriorityIndex() const {
    // Maps upHigh, upMedium and upLow to 0, 1 and 2. Any other value falls back to 0.
    switch (fStroke.UpdatePriority) {
    case upHigh: return 0;
    case upMedium: return 1;
    case upLow: return 2;
    }
    return 0;
}

void TPictorPaintEngine::RefreshPictor() {
    if (!fpePictor) return;
    pictor::TPictorView& v = *fpePictor;
    tPeStatus& st = fpeStatus;
    const tPeCoords& c = fpeCoords;
    const int32_t R = fpeBrushStatus.PaintRadius;
    // Refresh_Limit, in milliseconds, is A+B+C. A runs from 10 at precision 0 down to 5 at
    // precision 100. For example, with precision 50, R=100, upMedium, umEachLine and a move of at
    // least one radius: A=8.75, B=2·8·1.25=20 and C=15a+4·2.75/9≈15a+1.22, about 30+15a in total.
    const double a = MultiLayerAlpha();
    const double r1 = std::max(R, 1);
    // s is the last move measured in radii, capped at 1. pw therefore falls from 1 when the brush
    // stays still to 1/9 after a move of one radius or more.
    const double s = std::min(1.0, std::abs(c.memx - c.mem1x) / r1 + std::abs(c.memy - c.mem1y) / r1);
    const double pw = std::pow(1.0 / 9.0, s);
    const double precision = fStroke.Paint.Precision() / 100.0;
    const double A = (1.0 - precision * precision) * 5.0 + 5.0;
    const double B = (GetPriorityIndex() + 1) * 8.0 * (R / 400.0 + 1.0);
    const double C = fStroke.UpdateMode == umEachLine ? a * 15.0 + pw * 4.0 * (7.0 * R / 400.0 + 1.0)
                                                      : a * 15.0 + pw * R / 400.0;
    st.Refresh_Limit = A + B + C;
    ++st.CtrRefreshRequests;
    // With no sync rect, the whole view is repainted without throttling. The tick is not stamped,
    // so this repeats until CalcRefreshRect sets the rect.
    if (!IsRectInitialized(st.RefreshRect_Sync)) {
        ++st.CtrRefreshAll;
        v.Repaint();
        return;
    }
    const uint32_t now = rtl::GetTickCount();
    // Inside the limit the request is dropped. Its area stays in the sync rect for a later call.
    if (Since(st.Refresh_TickCount, now) < st.Refresh_Limit) return;
    ++st.CtrRefreshDone;
    const rtl::TRect& sync = st.RefreshRect_Sync;
    rtl::TRect r = rtl::Rect(myXBMP2Scr(sync.Left), myYBMP2Scr(sync.Top), myXBMP2Scr(sync.Right), myYBMP2Scr(sync.Bottom));
    // An edge within R of the bitmap border is pushed out to the view's own edge.
    if (sync.Left - R < 0) r.Left = 0;
    if (sync.Top - R < 0) r.Top = 0;
    if (sync.Right + R > fPeIEViewStatus.BitmapW - 1) r.Right = v.ClientWidth();
    if (sync.Bottom + R > fPeIEViewStatus.BitmapH - 1) r.Bottom = v.ClientHeight();
    myUpdateRect(r);
    // The sync rect restarts from the latest segment instead of being reset, so the next repaint
    // covers it again.
    st.RefreshRect_Sync = st.RefreshRect_Cur;
    st.Refresh_TickCount = now;
    if (OnPainting.Assigned()) OnPainting(this, fpeCoords.memx, fpeCoords.memy);
}

void TPictorPaintEngine::myUpdateRect(const rtl::TRect& rect) {
    pictor::TPictorView& v = *fpePictor;
    tPeStatus& st = fpeStatus;
    const TPePictorStatus& vs = fPeIEViewStatus;
    // Blinks the selection while painting. Each corner sample is clamped to 0 or 1. When the
    // corner pairs agree, the hidden phase lasts 300 ms instead of 20 ms, and the visible phase
    // always lasts 100 ms.
    if (vs.HasSelection && vs.SelVisible && vs.SelMask) {
        const auto corner = [&](int32_t x, int32_t y) { return std::min(vs.SelMask->GetPixel(x, y), 1); };
        const int p1 = corner(st.xret1, st.yret1), p2 = corner(st.xret2, st.yret2);
        const int p3 = corner(st.xret2, st.yret1), p4 = corner(st.xret1, st.yret2);
        const int32_t hidden = p1 == p2 && p3 == p4 ? 300 : 20;
        const int32_t shown = 100;
        const uint32_t now = rtl::GetTickCount();
        if (Since(st.Sel_TickCount, now) > (v.VisibleSelection ? shown : hidden)) {
            v.LockPaint();
            v.VisibleSelection = !v.VisibleSelection;
            v.UnLockPaint();
            st.Sel_TickCount = now;
        }
    }
    v.UpdateRect(rect, false);
    // With a zoom filter active at a zoom other than 1, the rect is painted again. A view with a
    // chessboard or photo-like background is repainted whole.
    if (vs.ZoomFilter != pictor::rfNone && vs.ZoomF != 1.0) {
        if (vs.BgIsNormal) v.PaintRect(rect);
        else v.Repaint();
    }
}

bool TPictorPaintEngine::PictorBgIsNormal(const pictor::TPictorView* view) {
    return view->BackgroundStyle != pictor::iebsChessboard && view->BackgroundStyle != pictor::iebsPhotoLike;
}

void TPictorPaintEngine::CalcCursorRect() {
    pictor::TPictorView& v = *fpePictor;
    tPeStatus& st = fpeStatus;
    const bool running = fPeIsRunning.load();
    const tPePaintParams& paint = running ? fStroke.Paint : *fpeParams_Paint;
    const tPeCloningParams& cl = running ? fStroke.Cloning : *fpeParams_Cloning;
    const rtl::TPoint p = ReadClientPointer();
    fpeCoords.mouse_x = p.X;
    fpeCoords.mouse_y = p.Y;
    const pictor::TIELayer* L = v.CurrentLayer();
    const pictor::TIEBitmap* B = v.IEBitmap();
    // The radius is turned into screen pixels. Its floor of 0.6 gives rx=1 for a zero radius at
    // zoom 100 when the layer and bitmap are the same size. For example, R=10 at zoom 200 with a
    // 500-wide layer on a 1000-wide bitmap gives 10.
    const double R = std::max(static_cast<double>(fpeBrushStatus.PaintRadius), 0.6);
    const double zoom = v.Zoom();
    const int32_t rx = L && B && B->Width() > 0 ? IERound(R * zoom / 100.0 * L->Width() / B->Width()) : 0;
    const int32_t ry = L && B && B->Height() > 0 ? IERound(R * zoom / 100.0 * L->Height() / B->Height()) : 0;
    const int32_t mx = fpeCoords.mouse_x, my = fpeCoords.mouse_y;
    // The old rect is kept so that the area to invalidate also erases the previous outline.
    st.CursorRectOld = st.CursorRect;
    st.CursorRect = rtl::Rect(mx - rx, my - ry, mx + rx, my + ry);
    st.CursorRectInvalidate =
        IsRectInitialized(st.CursorRectOld) ? UnionRect(st.CursorRect, st.CursorRectOld) : st.CursorRect;
    // The clone rects are updated only in clone mode with ShowBrush on. Otherwise they keep their
    // last values.
    if (!(paint.Mode() == pemClone && cl.ShowBrush)) return;
    st.CursorRect_CloneOld = st.CursorRect_Clone;
    if ((cl.SrcType() == cst_Pictor || cl.SrcType() == cst_IEBitmap) && cl.SrcPictor()) {
        if (cl.SrcPictor() == fpePictor) {
            // On the same view, the clone circle follows the mouse, offset by the screen distance
            // between the source and target points.
            const int32_t cx = myXBMP2Scr(cl.SrcPoint().X) + mx - myXBMP2Scr(cl.TgtPoint().X);
            const int32_t cy = myYBMP2Scr(cl.SrcPoint().Y) + my - myYBMP2Scr(cl.TgtPoint().Y);
            st.CursorRect_Clone = rtl::Rect(cx - rx, cy - ry, cx + rx, cy + ry);
        } else {
            // On another view, the source square is worked out in bitmap coordinates from
            // CurX/CurY and then converted with that view's own mapping.
            const pictor::TPictorView& s = *cl.SrcPictor();
            const int32_t m = fpeBrushStatus.PaintRadius;
            const rtl::TPoint sp = cl.SrcPoint(), tp = cl.TgtPoint();
            st.CursorRect_Clone = rtl::Rect(s.XBmp2Scr(sp.X + fpeCoords.CurX - tp.X - m),
                                            s.YBmp2Scr(sp.Y + fpeCoords.CurY - tp.Y - m),
                                            s.XBmp2Scr(sp.X + fpeCoords.CurX + m - tp.X),
                                            s.YBmp2Scr(sp.Y + fpeCoords.CurY + m - tp.Y));
        }
    }
    st.CursorRect_CloneInvalidate = IsRectInitialized(st.CursorRect_CloneOld)
                                        ? UnionRect(st.CursorRect_Clone, st.CursorRect_CloneOld)
                                        : st.CursorRect_Clone;
}

void TPictorPaintEngine::RefreshCursor() {
    if (!fpePictor) return;
    tPeStatus& st = fpeStatus;
    const uint32_t now = rtl::GetTickCount();
    // The cursor is throttled to 30% of the refresh limit. For example, a 30 ms limit gives 9 ms.
    if (Since(st.Cursor_TickCount, now) < 0.3 * st.Refresh_Limit) return;
    st.Cursor_TickCount = now;
    CalcCursorRect();
    if (fStroke.Paint.ShowBrushShape) myUpdateRect(st.CursorRectInvalidate);
    const tPeCloningParams& cl = fStroke.Cloning;
    if (fStroke.Paint.Mode() == pemClone && cl.ShowBrush &&
        (cl.SrcType() == cst_Pictor || cl.SrcType() == cst_IEBitmap) && cl.SrcPictor()) {
        if (cl.SrcPictor() == fpePictor) {
            myUpdateRect(st.CursorRect_CloneInvalidate);
        } else {
            pictor::TPictorView& s = *cl.SrcPictor();
            // A different source view is not hooked, so the clone outline is drawn straight on its
            // canvas after its own update.
            _PrepareCanvas(s.Canvas());
            s.UpdateRect(st.CursorRect_CloneInvalidate, false);
            s.Canvas()->Ellipse(st.CursorRect_Clone);
        }
    }
}

void TPictorPaintEngine::RefreshCursorNP() {
    if (!fpePictor) return;
    tPeStatus& st = fpeStatus;
    const uint32_t now = rtl::GetTickCount();
    // The idle throttle is 10% of the last refresh limit. It does nothing after ResetTickCounts
    // sets the limit to 0.
    if (Terminated() || Since(st.Cursor_TickCount, now) < 0.1 * st.Refresh_Limit) return;
    st.Cursor_TickCount = now;
    GetNewRadius();
    CalcCursorRect();
    pictor::TPictorView& v = *fpePictor;
    const rtl::TPoint screen = vcl::Mouse ? vcl::Mouse->CursorPos() : rtl::GetCursorPos();
    // The canvas is hooked only while the pointer is over this view. On leaving, one Update erases
    // the last outline and clears the flag.
    if (vcl::FindControl(screen) == &v) {
        fpeNotRunningStatus.Flag_InsidePictor = true;
        CapturePictorDrawCanvas();
        const TPePictorStatus& vs = fPeIEViewStatus;
        // A normal background, or an animated visible selection, needs only the cursor area
        // updated. Otherwise the whole view is updated.
        if (PictorBgIsNormal(&v) || (vs.HasSelection && vs.SelVisible && vs.SelAnimated))
            v.UpdateRect(st.CursorRectInvalidate, false);
        else
            v.Update();
    } else if (fpeNotRunningStatus.Flag_InsidePictor) {
        v.Update();
        fpeNotRunningStatus.Flag_InsidePictor = false;
    }
}

void TPictorPaintEngine::GetNewRadius() {
    // The handler may replace the radius. The radius is read back after SetRadius, so both status
    // fields hold what the setter kept, not the raw value from the handler.
    if (Terminated() || !OnGetRadiusValue.Assigned()) return;
    uint32_t value = fpeParams_Paint->Radius();
    OnGetRadiusValue(value);
    fpeParams_Paint->SetRadius(value);
    fpeBrushStatus.PaintRadiusFixed = static_cast<int32_t>(fpeParams_Paint->Radius());
    fpeBrushStatus.PaintRadius = static_cast<int32_t>(fpeParams_Paint->Radius());
}

void TPictorPaintEngine::FinalUpdate() {
    // A full repaint once the stroke is done, with no throttling.
    if (fpePictor) fpePictor->Repaint();
}

// ---- Events ----

void TPictorPaintEngine::FireOnStartedPainting() {
    // Unlike FireOnFinishedPainting, this call lets an exception from the handler reach the
    // caller.
    if (OnStartedPainting.Assigned()) OnStartedPainting(this);
}

void TPictorPaintEngine::FireOnFinishedPainting() {
    try {
        if (OnFinishedPainting.Assigned()) OnFinishedPainting(this);
    } catch (...) {
        // The tear-down goes on whatever the handler does.
    }
}

void TPictorPaintEngine::FireOnDebug() {
    if (OnDebugging.Assigned()) OnDebugging(this);
}

} // namespace qorvcomps
