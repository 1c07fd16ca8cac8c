// The engine object and its thread: construction, binding, the checks and set-up steps that
// start a stroke on the main thread, the worker loop, the tear-down and parameter changes.
#include "QorvComps_IEPaintengine.h"

#include <system_error>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"

namespace qorvcomps {

using pictor::TIEBitmap;
using pictor::TPictorView;

namespace {

// Copies pixels and alpha of src into dst, keeping dst's blocks when the geometry matches (the
// session buffers are reused from stroke to stroke).
void CopyBitmapInto(TIEBitmap& dst, TIEBitmap& src) {
    if (dst.Width() != src.Width() || dst.Height() != src.Height() || dst.PixelFormat() != src.PixelFormat() ||
        dst.IsEncapsulated()) {
        dst.Assign(src);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(std::min(dst.RowLen(), src.RowLen()));
    for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.ScanLine(y), src.ScanLine(y), rowBytes);
    if (!src.HasAlphaChannel()) {
        dst.RemoveAlphaChannel();
        return;
    }
    TIEBitmap& sa = *src.AlphaChannel();
    TIEBitmap& da = *dst.AlphaChannel();
    for (int y = 0; y < sa.Height(); ++y)
        std::memcpy(da.ScanLine(y), sa.ScanLine(y), static_cast<size_t>(std::min(da.RowLen(), sa.RowLen())));
    da.Full = sa.Full;
}

void FillRows(tperowarray& rows, TIEBitmap* b) {
    rows.clear();
    if (!b) return;
    rows.reserve(static_cast<size_t>(b->Height()));
    for (int y = 0; y < b->Height(); ++y) rows.push_back(b->ScanLine(y));
}

bool IsLayerBitmapOf(const TPictorView* view, const TIEBitmap* b) {
    if (!view || !b) return false;
    for (int i = 0; i < view->LayersCount(); ++i)
        if (view->Layers(i)->Bitmap() == b) return true;
    return false;
}

void InformationDialog(const std::string& msg) { vcl::MessageDlg(msg, vcl::mtInformation, vcl::mbOK); }

} // namespace

// ---- Session buffer map ----

void TPeBufferMap::Reset(int32_t width, int32_t height) {
    fW = std::max(width, 0);
    fH = std::max(height, 0);
    fBits.assign((static_cast<size_t>(fW) * static_cast<size_t>(fH) + 3) / 4, 0);
    fValid = true;
}

TPeBufferBoolean TPeBufferMap::Get(int32_t x, int32_t y) const { return TPeBufferBoolean{RGB(x, y), Alpha(x, y)}; }

// ---- Construction and destruction ----

TPictorPaintEngine::TPictorPaintEngine(bool bRunTimeMode, bool startNow) : fRunTimeMode(bRunTimeMode) {
    fpeSession.SetNew(true);
    fpeBe = std::make_unique<TpeBitmapEditor>(nullptr);
    fProc = std::make_unique<pictor::TPictorProc>(nullptr);
    fProc->AutoUndo = false;
    fpeParams_Tablet = std::make_unique<tPeTabletParams>();
    fpeParams_Paint = std::make_unique<tPePaintParams>();
    fpeParams_Color = std::make_unique<tPeColorParams>();
    fpeParams_Texture = std::make_unique<tPeTextureParams>();
    fpeParams_History = std::make_unique<tPeHistoryParams>();
    fpeParams_Cloning = std::make_unique<tPeCloningParams>();
    fpeParams_Warp = std::make_unique<TPeDeformationParams>();
    fpeParams_Retouch = std::make_unique<TPeRetouchParams>();
    const auto handler = [this](rtl::TObject* s, tpeNewSessionRequest r) { HandleInfoChanged(s, r); };
    for (tPeCustomParams* g : std::initializer_list<tPeCustomParams*>{
             fpeParams_Paint.get(), fpeParams_Color.get(), fpeParams_Texture.get(), fpeParams_History.get(),
             fpeParams_Cloning.get(), fpeParams_Warp.get(), fpeParams_Retouch.get()})
        g->OnChanged = handler;
    fpeStatus.Buffer = std::make_unique<TIEBitmap>();
    fpeStatus.Buffer_Sel = std::make_unique<TIEBitmap>();
    fpeStatus.EditedRect = rtl::Rect(0, 0, 0, 0);
    PaintToAlphaTable.assign(256 * 256, 0);
    BlendToAlphaTable.assign(256 * 256, 0);
    // Without a thread for the worker the engine is still made (the program's window goes on);
    // it is asked again when a stroke starts, and the stroke runs on the caller without it.
    if (startNow) TryStart();
}

bool TPictorPaintEngine::TryStart() {
    if (Started()) return true;
    try {
        Start();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

TPictorPaintEngine::~TPictorPaintEngine() {
    StopPainting();
    Terminate();
    WaitForWorkerEnd();
    // A stroke's tear-down gave its hooks back; an idle outline may still hold the canvas hook.
    ReleasePictorDrawBackBuffer();
    ReleasePictorDrawCanvas();
}

void TPictorPaintEngine::PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
        bool ran = false;
        try {
            ran = rtl::TThread::CheckSynchronize();
        } catch (...) {
            ran = true; // another thread's queued call failed: not ours to handle here
        }
        if (ran) continue;
        uint64_t deadline = 0;
        if (rtl::ManualClockActive() && rtl::threadstate::AllWorkersWaiting() && !rtl::TThread::SynchronizePending() &&
            rtl::NextParkedDeadline(deadline)) {
            // A parked worker wakes only when the settable clock moves: move it as a test's pump would.
            const uint64_t now = rtl::GetTickCount64();
            if (deadline > now) rtl::AdvanceManualClock(deadline - now);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void TPictorPaintEngine::WaitForWorkerEnd() {
    if (!Started()) return;
    if (rtl::IsMainThread()) PumpUntil([this] { return Finished(); });
    WaitFor();
}

void TPictorPaintEngine::EndStrokeAndWait() {
    StopPainting();
    if (!fStrokeOnCaller) {
        PumpUntil([this] { return !fInStroke.load(); });
        return;
    }
    // The stroke's frame lies below this call on the same stack: pumping would never see it end.
    // It is torn down here, and leaves at its next pause or synchronised step.
    if (fCallerStrokeEnded) return;
    TearDown();
    fInStroke.store(false);
    fCallerStrokeEnded = true;
}

void TPictorPaintEngine::FreeWhenCallerStrokeReturns() {
    EndStrokeAndWait();
    SetpePictor(nullptr);
    fFreeAfterCallerStroke = true;
}

// ---- Binding ----

void TPictorPaintEngine::Init(TPictorView* thepictor, tpemode theMode) {
    SetpePictor(thepictor);
    SetPeMode(theMode);
}

void TPictorPaintEngine::SetpePictor(TPictorView* view) {
    if (view != fpePictor) {
        fpeSession.SetNew(true);
        // The hooks belong to the old view: give them back there before letting it go.
        ReleasePictorDrawBackBuffer();
        ReleasePictorDrawCanvas();
    }
    fpePictor = view;
    fViewBound.store(view != nullptr);
    fpeBitmap = view ? view->IEBitmap() : nullptr;
    if (!view) return;
    BE_Getpixelformat(fPeIEViewStatus.PixelFmt, fpeBitmap);
    if (fPeIEViewStatus.PixelFmt == bepfother) throw rtl::Exception("Pixel Format not supported");
}

void TPictorPaintEngine::SetPeMode(tpemode mode) {
    if (mode != fpeParams_Paint->Mode()) fpeSession.SetNew(true);
    fpeParams_Paint->SetMode(mode);
}

rtl::TRect TPictorPaintEngine::EditedRect() const {
    std::lock_guard<std::mutex> lock(fEditedRectLock);
    return fpeStatus.EditedRect;
}

// ---- Stroke start (main thread) ----

void TPictorPaintEngine::StartPainting(bool /*ForceNewSession*/) {
    if (fPeIsRunning.load() || fPeGoEvent.IsSet() || fStrokeOnCaller) return;
    // No thread to be had for the worker: this thread draws the stroke itself.
    const bool onCaller = fRunTimeMode && !TryStart();
    // A bitmap that no layer of the view holds any more was freed with its layer.
    if (fpeBitmap && !IsLayerBitmapOf(fpePictor, fpeBitmap)) fpeBitmap = nullptr;
    CheckThreadRunningRequisites();
    if (!fpeStatus.HasRunningRequisites) return;

    // Everything the stroke reads is copied now; the worker reads only the copy.
    fStroke.Tablet.Assign(fpeParams_Tablet.get());
    fStroke.Paint.Assign(fpeParams_Paint.get());
    fStroke.Color.Assign(fpeParams_Color.get());
    fStroke.Texture.Assign(fpeParams_Texture.get());
    fStroke.History.Assign(fpeParams_History.get());
    fStroke.Cloning.Assign(fpeParams_Cloning.get());
    fStroke.Cloning.ShowBrush = fpeParams_Cloning->ShowBrush;
    fStroke.Warp.Assign(fpeParams_Warp.get());
    fStroke.Retouch.Assign(fpeParams_Retouch.get());
    fStroke.UpdateMode = UpdateMode;
    fStroke.UpdatePriority = UpdatePriority;
    fStrokeBitmap = fpeBitmap;
    fStrokeHistory = fStroke.History.HistoryBitmap();

    ResetSession(fStroke.Paint.SessionMode() != sm_KeepSessionMemory_UntilManualReset);
    ResetPointers();
    ResetBrush();
    ResetBlending();
    ResetSelectionMask();
    ResetEditedRect();
    // The error a host reads is this stroke's own. A worker still tearing the last stroke down
    // may yet write it: the worker clears it again as it sets this one up.
    if (!fInStroke.load()) fLastError = nullptr;
    fPeGoEvent.SetEvent();
    if (onCaller) RunStrokeOnCaller();
}

void TPictorPaintEngine::CheckThreadRunningRequisites() {
    bool ok = true;
    const tPePaintParams& paint = *fpeParams_Paint;
    if (!fpePictor) {
        ok = false;
        InformationDialog("pictor not assigned");
    }
    if (!fpeBitmap) {
        ok = false;
        InformationDialog("Bitmap not assigned ");
    } else {
        Tbepixelformat pf = bepfother;
        BE_Getpixelformat(pf, fpeBitmap);
        if (pf == bepfother) {
            ok = false;
            InformationDialog("Pixel Format not supported");
        }
    }
    if (paint.BrushBitmap() && (paint.BrushBitmap()->Width() == 0 || paint.BrushBitmap()->Height() == 0)) {
        ok = false;
        InformationDialog("Brush Bitmap has one dimension = 0");
    }
    switch (paint.Mode()) {
    case pemRetouch:
        if (fpeParams_Retouch->Kind() == rk_Custom && !fpeParams_Retouch->RetouchCustom().Assigned()) {
            ok = false;
            vcl::ShowMessage("Error: Custom Retouch function must be assigned.");
        }
        break;
    case pemHistory:
        if (fpeBitmap) {
            TIEBitmap* h = fpeParams_History->HistoryBitmap();
            if (h && fpeBitmap->HasAlphaChannel() && !h->HasAlphaChannel()) h->AlphaChannel(); // opaque
            if (!h || h->PixelFormat() != fpeBitmap->PixelFormat() || h->Width() != fpeBitmap->Width() ||
                h->Height() != fpeBitmap->Height() || h->HasAlphaChannel() != fpeBitmap->HasAlphaChannel()) {
                ok = false;
                vcl::ShowMessage("Error: History Bitmap and the current layer must have the same format:  pixel "
                                 "format, width, height and alpha channel availability must match.");
            }
        }
        break;
    case pemClone:
        if (fpeBitmap) {
            const TIEBitmap* s = fpeParams_Cloning->SrcIeBitmap();
            if (!s || s->PixelFormat() != fpeBitmap->PixelFormat() || s->Width() == 0 || s->Height() == 0) {
                ok = false;
                vcl::ShowMessage("Error: Clone-Source Bitmap must be assigned and must have the same pixel format "
                                 "as the current layer.");
            }
        }
        break;
    case pemTexture:
        if (fpeBitmap) {
            const TIEBitmap* t = fpeParams_Texture->TextureBitmap();
            if (!t || t->PixelFormat() != fpeBitmap->PixelFormat() || t->Width() == 0 || t->Height() == 0) {
                ok = false;
                vcl::ShowMessage("Error: Texture Bitmap must be assigned and must have the same pixel format as "
                                 "the current layer.");
            }
        }
        break;
    default:
        break;
    }
    fpeStatus.HasRunningRequisites = ok;
}

void TPictorPaintEngine::ResetSession(bool bNew) {
    fpeSession.SetNew(fpeSession.New() || bNew);
    const tPePaintParams& paint = fStroke.Paint;
    if (paint.Mode() == pemDeformations) {
        fpeSession.SetNew(true);
        fpeStatus.UseBuffer = false;
        fpeStatus.UseBuffer_Deform = true;
        fpeStatus.UseBuffer_Selectivity = false;
    } else {
        fpeStatus.UseBuffer = paint.SessionMode() != sm_IgnoreSessionMemory;
        fpeStatus.UseBuffer_Deform = false;
        fpeStatus.UseBuffer_Selectivity = paint.Selective;
    }
    ResetIEViewStatus();
    ResetCoords();
    ResetUtils();
    ResetBuffer();
    fpeParams_Warp->CurrentStep = 0;
    fStroke.Warp.CurrentStep = 0;
}

void TPictorPaintEngine::ResetIEViewStatus() {
    TPePictorStatus& s = fPeIEViewStatus;
    TPictorView& v = *fpePictor;
    s.BgIsNormal = PictorBgIsNormal(&v);
    s.ZoomFilter = v.ZoomFilter();
    s.ZoomF = v.Zoom() / 100.0;
    s.Scrx = pictor::IERound(v.ViewX() / s.ZoomF);
    s.Scry = pictor::IERound(v.ViewY() / s.ZoomF);
    if (fpeBitmap) {
        BE_Getpixelformat(s.PixelFmt, fpeBitmap);
        _getShiftbyReadby(s.ShiftBy, s.ReadBy, s.PixelFmt);
        s.BitmapW = fpeBitmap->Width();
        s.BitmapH = fpeBitmap->Height();
        const pictor::TIELayer* l = v.CurrentLayer();
        s.LayerW = l ? l->Width() : 0;
        s.LayerH = l ? l->Height() : 0;
        s.LayerX = l ? l->PosX : 0;
        s.LayerY = l ? l->PosY : 0;
        s.LayerhasAlpha = v.IEBitmap() && v.IEBitmap()->HasAlphaChannel();
    }
    s.LayerCount = v.LayersCount();
}

void TPictorPaintEngine::ResetUtils() {
    if (const TIEBitmap* t = fStroke.Texture.TextureBitmap()) {
        fpeUtils.TextureW = t->Width();
        fpeUtils.TextureH = t->Height();
    }
    if (const TIEBitmap* c = fStroke.Cloning.SrcIeBitmap()) {
        fpeUtils.CloneW = c->Width();
        fpeUtils.CloneH = c->Height();
    }
    if (const TIEBitmap* h = fStroke.History.HistoryBitmap()) {
        fpeUtils.HistoryW = h->Width();
        fpeUtils.HistoryH = h->Height();
        fpeUtils.HistoryHasAlphaChannel = h->HasAlphaChannel();
    }
    ResetRetouch();
    if (fStroke.Paint.Selective) calculateaverageBGRA(fpeCoords.CurX, fpeCoords.CurY);
}

void TPictorPaintEngine::ResetBuffer() {
    tPeStatus& st = fpeStatus;
    TBufferSource source;
    if (fpeBitmap)
        source = TBufferSource{fpeBitmap, fpeBitmap->Width(), fpeBitmap->Height(), fpeBitmap->PixelFormat(),
                               fpeBitmap->HasAlphaChannel()};
    // A session goes on only over the very layer its buffer was copied from.
    if (fpeSession.New() || !(source == fBufferSource)) st.Buffermap.Clear();
    if (st.UseBuffer) {
        if (st.Buffermap.Empty()) {
            CopyBitmapInto(*st.Buffer, *fpeBitmap);
            st.Buffermap.Reset(fpeBitmap->Width(), fpeBitmap->Height());
            fBufferSource = source;
        }
    } else if (st.UseBuffer_Deform) {
        CopyBitmapInto(*st.Buffer, *fpeBitmap);
        fBufferSource = TBufferSource{};
    }
    if (st.UseBuffer_Selectivity) CopyBitmapInto(*st.Buffer_Sel, *fpeBitmap);
    else st.Buffer_Sel->Allocate(0, 0, pictor::ie24RGB);
}

void TPictorPaintEngine::ResetPointers() {
    // Arrays of an absent source are emptied (never left pointing into a bitmap of an earlier stroke).
    FillRows(pDest, fpeBitmap);
    FillRows(pDestAlpha, fpeBitmap && fpeBitmap->HasAlphaChannel() ? fpeBitmap->AlphaChannel() : nullptr);
    TIEBitmap* clone = fStroke.Cloning.SrcIeBitmap();
    FillRows(pCloneBuf, clone);
    FillRows(pCloneAlphaBuf, clone && clone->HasAlphaChannel() ? clone->AlphaChannel() : nullptr);
    TIEBitmap* buf = fpeStatus.Buffer.get();
    FillRows(pBuf, buf);
    FillRows(pBufAlpha, buf->HasAlphaChannel() ? buf->AlphaChannel() : nullptr);
    FillRows(pBuf_Sel, fpeStatus.Buffer_Sel.get());
    FillRows(fHistoryRows, fStrokeHistory);
    FillRows(fTextureRows, fStroke.Texture.TextureBitmap());
    FillRows(fHistoryAlphaRows,
             fStrokeHistory && fStrokeHistory->HasAlphaChannel() ? fStrokeHistory->AlphaChannel() : nullptr);
}

void TPictorPaintEngine::ResetBlending() {
    const tPePaintParams& paint = fStroke.Paint;
    if (fpeStatus.UseBuffer && paint.Mode() == pemRetouch &&
        (fStroke.Retouch.Kind() == rk_blur || fStroke.Retouch.Kind() == rk_Sharpen)) {
        const double t = 255.0 - fStroke.Retouch.Amount() * std::sqrt((255.0 - paint.Transparence()) / 255.0);
        const double r = std::clamp(std::nearbyint(t), 0.0, 255.0); // an amount above 255 would wrap
        fpeBe->CalcBlendLUT(static_cast<uint8_t>(r), blmnormal);
    } else {
        fpeBe->CalcBlendLUT(paint.Transparence(), paint.BlendMode());
    }
}

void TPictorPaintEngine::ResetSelectionMask() {
    TPePictorStatus& s = fPeIEViewStatus;
    fpeBe->SetAttachedPictor(fpePictor);
    fpeBe->GetMaskRect(fpeStatus.Xmask1, fpeStatus.Ymask1, fpeStatus.Xmask2, fpeStatus.Ymask2, s.SelMask);
    s.HasSelection = s.SelMask && !s.SelMask->IsEmpty();
    s.SelVisible = fpePictor->VisibleSelection;
    s.SelAnimated = (fpePictor->SelectionOptions & pictor::iesoAnimated) != 0;
    fpeBe->SetAttachedPictor(nullptr);
}

void TPictorPaintEngine::ResetEditedRect() {
    std::lock_guard<std::mutex> lock(fEditedRectLock);
    fpeStatus.EditedRect = rtl::Rect(fPeIEViewStatus.BitmapW - 1, fPeIEViewStatus.BitmapH - 1, 0, 0);
}

// ---- The worker ----

void TPictorPaintEngine::SetRunning(bool b) {
    fPeIsRunning.store(b);
    fPeIsRunningSynch.store(b);
}

void TPictorPaintEngine::Sync(const char* name, const std::function<void()>& method) {
    ThrowIfCallerStrokeEnded();
    rtl::TThread::Synchronize(this, name, method);
    ThrowIfCallerStrokeEnded();
}

void TPictorPaintEngine::Pause(uint32_t ms) {
    rtl::Sleep(ms);
    if (!fStrokeOnCaller) return;
    if (vcl::Application) vcl::Application->ProcessMessages();
    ThrowIfCallerStrokeEnded();
}

void TPictorPaintEngine::RunStrokeOnCaller() {
    fStrokeOnCaller = true;
    fCallerStrokeEnded = false;
    try {
        RunStroke();
    } catch (const TCallerStrokeEnded&) {
        // Torn down by whoever ended it.
    }
    fStrokeOnCaller = false;
    fCallerStrokeEnded = false;
    if (fFreeAfterCallerStroke) delete this;
}

void TPictorPaintEngine::Execute() {
    if (!fRunTimeMode) {
        // The designer's instance: nothing but waiting for the end.
        while (!Terminated()) rtl::Sleep(200);
        return;
    }
    while (!Terminated()) {
        IdleWait();
        RunStroke();
    }
}

void TPictorPaintEngine::IdleWait() {
    // 40 ms between looks at the Go event. On the real clock a start request ends the wait at
    // once, so a stroke's first cycle follows StartPainting without the poll's delay; on the
    // settable clock the worker sleeps the whole 40 ms, parked where a test moves it on.
    if (rtl::ManualClockActive()) rtl::Sleep(40);
    else fPeGoEvent.WaitFor(40);
}

void TPictorPaintEngine::RunStroke() {
    bool first = !fPeIsRunning.load();
    bool setUpBegun = false;
    if (fPeGoEvent.IsSet()) {
        // Announced before the event is looked at again: a host that stops the stroke and then
        // sees no stroke under way can be sure none will begin.
        fInStroke.store(true);
        if (!fPeGoEvent.IsSet()) fInStroke.store(false);
    }
    while (fPeGoEvent.IsSet()) {
        if (Terminated()) {
            // The end of the engine ends its stroke, through the same tear-down.
            StopPainting();
            break;
        }
        try {
            if (first && !setUpBegun) {
                setUpBegun = true;
                fLastError = nullptr;
            }
            StrokeCycle(first);
        } catch (const TCallerStrokeEnded&) {
            throw;
        } catch (...) {
            // One guard per cycle: whatever failed, the stroke ends and the view is given back.
            first = false;
            fLastError = std::current_exception();
            try {
                Sync("FireOnDebug", [this] { FireOnDebug(); });
            } catch (...) {
            }
            StopPainting();
        }
    }
    if (!setUpBegun) {
        fpeNotRunningStatus.ShowingBrush =
            !Terminated() && fViewBound.load() && fpeParams_Paint->ShowBrushWhenNotRunning.load();
        if (fpeNotRunningStatus.ShowingBrush) {
            try {
                Sync("RefreshCursorNP", [this] { RefreshCursorNP(); });
            } catch (...) {
            }
        }
        fInStroke.store(false);
        return;
    }
    ThrowIfCallerStrokeEnded();
    TearDown();
    fInStroke.store(false);
}

void TPictorPaintEngine::StrokeCycle(bool& first) {
    if (first) {
        fpeNotRunningStatus.ShowingBrush = false;
        fDidDisable = fDidLock = false;
        ResetTickCounts();
        ResetRefreshRect();
        ResetCursorRect();
        Sync("CalcTranspTable", [this] { CalcTranspTable(); });
        Sync("CalcPaintToAlphaTable", [this] { CalcPaintToAlphaTable(); });
        Sync("FireOnStartedPainting", [this] { FireOnStartedPainting(); });
        Sync("DisableIEStuff", [this] { DisableIEStuff(); });
        Sync("LockIEUpDate", [this] { LockIEUpDate(); });
        Sync("CapturePictorDrawBackBuffer", [this] { CapturePictorDrawBackBuffer(); });
        SetRunning(true);
    }
    Pause(0);
    Sync("CheckStillRunning", [this] { CheckStillRunning(); });
    AcquirePositions();
    Sync("RefreshPictor", [this] { RefreshPictor(); });
    const bool wasFirst = first;
    first = false;
    ConsumeSample(wasFirst);
    Sync("RefreshCursor", [this] { RefreshCursor(); });
    Sync("CheckAutoScroll", [this] { CheckAutoScroll(); });
}

void TPictorPaintEngine::TearDown() {
    fpeSession.SetNew(false);
    // Each step runs even when one before it failed; only what the set-up did is undone.
    const auto step = [this](const char* name, const std::function<void()>& f) {
        try {
            Sync(name, f);
        } catch (...) {
            if (!fLastError) fLastError = std::current_exception();
        }
    };
    step("ReleasePictorDrawBackBuffer", [this] { ReleasePictorDrawBackBuffer(); });
    step("UnLockIEUpDate", [this] { UnLockIEUpDate(); });
    step("ReEnableIEStuff", [this] { ReEnableIEStuff(); });
    step("FireOnFinishedPainting", [this] {
        fpeParams_Warp->CurrentStep = fStroke.Warp.CurrentStep;
        FireOnFinishedPainting();
    });
    SetRunning(false);
    step("FinalUpdate", [this] { FinalUpdate(); });
}

// ---- Parameter changes ----

void TPictorPaintEngine::HandleInfoChanged(rtl::TObject* Sender, tpeNewSessionRequest bNewSession) {
    if (IsRunning()) return;
    auto* group = dynamic_cast<tPeCustomParams*>(Sender);
    if (!group) rtl::AssertFailed("Assertion failure", "QorvComps\\PaintEngine\\QorvComps_IEPaintengine", 912);
    if (bNewSession == ns_Needed) fpeSession.SetNew(true);
    if (OnSessionEvent.Assigned()) OnSessionEvent(group, &fpeSession);
}

void TPictorPaintEngine::FireInfoChanged(rtl::TObject* Sender, bool bNewSession) {
    if (bNewSession) fpeSession.SetNew(true);
    if (auto* t = dynamic_cast<tPeTabletParams*>(Sender)) fpeParams_Tablet->Assign(t);
    else if (auto* p = dynamic_cast<tPePaintParams*>(Sender)) fpeParams_Paint->Assign(p);
    else if (auto* c = dynamic_cast<tPeCloningParams*>(Sender)) fpeParams_Cloning->Assign(c);
    else if (auto* w = dynamic_cast<TPeDeformationParams*>(Sender)) fpeParams_Warp->Assign(w);
    else if (auto* r = dynamic_cast<TPeRetouchParams*>(Sender)) fpeParams_Retouch->Assign(r);
}

void TPictorPaintEngine::CleanUp() { fpeParams_Paint->ShowBrushWhenNotRunning = false; }

} // namespace qorvcomps
