// Live preview of a filter chain on an image view: the preview object with its buffers and
// passes (it knows no filters: OnApplyChanges runs the chain on a bitmap), and the events
// handler that hooks the view's events and decides when a pass runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"

namespace qorvcomps {

using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;
using rtl::TRect;

enum TIEUtils_IEPreview_Mode : uint8_t { pm_FullUpdate, pm_Flat, pm_Auto };
enum TIEUtils_IEPreview_Kind : uint8_t { pk_FullUpdate, pk_Flat };

// The reduced buffer holds a valid copy of fBuffer_Orig.
struct TIEUtils_IEPreview_AssignedBuffersRcd {
    bool Buf25p = false;
    bool Buf50p = false;
};

// previewID, bitmap, mask, inclusive rectangle in the bitmap's pixels, bUseMask.
using TIEUtils_IEPreviewEvent = rtl::TMethodEvent<const rtl::TGUID&, TIEBitmap*, TIEMask*, const TRect&, bool>;

// ---- Mapping from the view's screen to the current layer's bitmap ----
// trunc((XScr2Bmp(x) - PosX) * bitmap width / layer display width); 0 without a layer, a
// bitmap or a display width.
int ScrToLayerX(int x, const TPictorView* view);
int ScrToLayerY(int y, const TPictorView* view);
// Column k (row j) of a bitmap holding the view's image area; layer 0 is the image itself.
int ViewPixelToLayerX(int k, const TPictorView* view);
int ViewPixelToLayerY(int j, const TPictorView* view);

struct TIEUtils_IEPreview_TestAccess;
class TIEUtils_IEPreviewEventsHandler;

class TIEUtils_IEPreview : public rtl::TPersistent {
public:
    TIEUtils_IEPreview();
    ~TIEUtils_IEPreview() override;
    TIEUtils_IEPreview(const TIEUtils_IEPreview&) = delete;
    TIEUtils_IEPreview& operator=(const TIEUtils_IEPreview&) = delete;
    std::string ClassName() const override { return "TIEUtils_IEPreview"; }

    const rtl::TGUID& PreviewGUID() const { return fPreviewGUID; }
    // A new random preview identity: masks cached for the old one are not used again.
    void NewGuid();
    // A (living) view is attached and OnApplyChanges is assigned.
    bool CheckCanPreview() const { return View() != nullptr && OnApplyChanges.Assigned(); }

    TPictorView* AttachedIEView() const { return View(); }
    TIEUtils_IEPreview_Kind PreviewKind() const { return fPreview_Kind; }
    bool UseFastPreview() const { return fUseFastPreview; }
    // A change refreshes an attached view.
    void SetUseFastPreview(bool value);
    bool FullUpdateInitialized() const { return fFullUpdateInitialized; }

    rtl::TNotifyEvent OnBeforePreview;
    rtl::TNotifyEvent OnAfterPreview;
    TIEUtils_IEPreviewEvent OnApplyChanges;
    TIEUtils_IEPreview_AssignedBuffersRcd AssignedBuffers;

private:
    friend class TIEUtils_IEPreviewEventsHandler;
    friend struct TIEUtils_IEPreview_TestAccess;

    // The view while it lives; a freed view is forgotten.
    TPictorView* View() const { return fAttachedIEView && fViewAlive.Alive() ? fAttachedIEView : nullptr; }
    void SetAttachedIEView(TPictorView* view);
    void SetPreviewKind(TIEUtils_IEPreview_Kind kind);
    void BeginFullUpdate(bool bForce);
    void EndFullUpdate();
    void ReleaseBuffers();
    // bFromViewPaint: asked by the view's own paint (a flat pass turned off then does nothing).
    void RunPreviewPass(bool bPreviewOn, bool bFromViewPaint = false);
    void SelectFastBuffer();
    bool MakeReducedBuffer(double factor, TIEBitmap& target);
    void PreviewFullUpdate(bool bPreviewOn);
    void FullUpdatePass(bool bPreviewOn, TPictorView* view, TIEBitmap* bmp);
    void PreviewFlat(bool bPreviewOn, bool bFromViewPaint);
    void ComposeFlatPreview(TIEBitmap& A, const TIEBitmap& B, const TIEMask* mask);
    void ApplyChangesTo(TIEBitmap* bitmap, TIEMask* mask, const TRect& rect);
    void PreviewOnReducedBuffer(TIEBitmap* target, TIEBitmap* buffer, const TIEMask* mask, const TRect& rect,
                                bool bUseMask);

    TPictorView* fAttachedIEView = nullptr;
    rtl::TLifetimeToken fViewAlive;
    TIEUtils_IEPreview_Kind fPreview_Kind = pk_FullUpdate;
    bool fUseFastPreview = true;
    int fPreviewCount = 0;
    rtl::TGUID fBuffer_LayGUID{};
    TIEBitmap* fBuffer = nullptr;
    std::unique_ptr<TIEBitmap> fBuffer_25p;
    std::unique_ptr<TIEBitmap> fBuffer_50p;
    std::unique_ptr<TIEBitmap> fBuffer_Orig;
    bool fFullUpdateInitialized = false;
    rtl::TGUID fPreviewGUID{};
};

class TIEUtils_IEPreviewEventsHandler : public rtl::TPersistent {
public:
    explicit TIEUtils_IEPreviewEventsHandler(TPictorView* theIeView = nullptr);
    // A living registered view gets its own handlers and its unprocessed pixels back.
    ~TIEUtils_IEPreviewEventsHandler() override;
    TIEUtils_IEPreviewEventsHandler(const TIEUtils_IEPreviewEventsHandler&) = delete;
    TIEUtils_IEPreviewEventsHandler& operator=(const TIEUtils_IEPreviewEventsHandler&) = delete;
    std::string ClassName() const override { return "TIEUtils_IEPreviewEventsHandler"; }

    bool Registered() const { return fRegistered && View() != nullptr; }
    TPictorView* AttachedIEView() const { return View(); }
    TIEUtils_IEPreview* Preview() const { return fPreview.get(); }
    int LockCount() const { return fLockCount; }
    bool PreviewToggleOn() const { return fPreviewToggleOn; }
    bool SelectionChanging() const { return fSelectionChanging; }

    bool UseFastPreview() const { return fPreview->UseFastPreview(); }
    void SetUseFastPreview(bool value) { fPreview->SetUseFastPreview(value); }
    TIEUtils_IEPreview_Mode PreviewMode() const { return fPreviewMode; }
    // Stores the mode; with a view, turns it into a kind and asks for a pass.
    void SetPreviewMode(TIEUtils_IEPreview_Mode mode);

    rtl::TNotifyEvent OnUpdateNeeded;
    rtl::TNotifyEvent OnUpdateBufferNeeded;
    rtl::TNotifyEvent OnBeforePreview;
    rtl::TNotifyEvent OnAfterPreview;

    // Another view registered before is unregistered first; the same view keeps its hooks and
    // takes the new event.
    void RegisterIEView(TPictorView* theIEView, const TIEUtils_IEPreviewEvent& theOnApplyChanges);
    // Pixels and the view's own handlers go back; the view is forgotten.
    void UnregisterIEView();
    void LockPreview();
    // The count never drops below 0; reaching 0 restarts the preview.
    void UnlockPreview(bool bResetBuffers);
    void TogglePreview(bool bPreviewIsOn);
    void RefreshPreview() { FireUpdateNeeded(nullptr); }
    // The chain once over the whole current bitmap (null preview identity), buffers taken anew.
    void ApplyPreview();
    // One preview pass when registered and unlocked.
    void FireUpdateNeeded(rtl::TObject* Sender);
    // New preview identity, the full update (re)started, the kind re-evaluated and a pass requested.
    void FireBufferNeeded(rtl::TObject* Sender);
    // The view is being freed: forget it without touching it.
    void DetachFreedView(const TPictorView* view);

private:
    friend struct TIEUtils_IEPreview_TestAccess;

    TPictorView* View() const { return fAttachedIEView && fViewAlive.Alive() ? fAttachedIEView : nullptr; }
    void RequestPass(rtl::TObject* Sender, bool bFromViewPaint);
    void HookViewEvents(TPictorView* view);
    void UnhookViewEvents(TPictorView* view);
    void HandlerMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void HandlerMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void HandlerSelectionChange(rtl::TObject* Sender);
    void HandlerSelectionChanging(rtl::TObject* Sender);
    void HandlerViewChange(rtl::TObject* Sender, int Change);
    void HandlerLayerNotify(rtl::TObject* Sender, int layer, pictor::TIELayerEvent event);
    void HandlerDrawCanvas(rtl::TObject* Sender, vcl::TCanvas* ACanvas, rtl::TRect ARect);
    void HandlerImageChange(rtl::TObject* Sender);

    bool fRegistered = false;
    bool fSelectionChanging = false;
    TIEUtils_IEPreview_Mode fPreviewMode = pm_Auto;
    bool fPreviewToggleOn = true;
    std::unique_ptr<TIEUtils_IEPreview> fPreview;
    TPictorView* fAttachedIEView = nullptr;
    rtl::TLifetimeToken fViewAlive;
    vcl::TMouseEvent fOldMouseDown;
    vcl::TMouseEvent fOldMouseUp;
    rtl::TNotifyEvent fOLDSelectionChange;
    rtl::TNotifyEvent fOLDSelectionChanging;
    pictor::TIEOnDrawCanvas fOLDDrawCanvas;
    rtl::TNotifyEvent fOLDImageChange;
    rtl::TMethodEvent<rtl::TObject*, int> fOLDViewChange;
    rtl::TMethodEvent<rtl::TObject*, int, pictor::TIELayerEvent> fOldLayerNotify;
    int fLockCount = 0;
    // A buffer request came while locked: the unlock reaching 0 takes fBuffer_Orig anew.
    bool fBuffersStale = false;
    // The hooks in the view hold this; they call nothing once the handler is gone.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

} // namespace qorvcomps
