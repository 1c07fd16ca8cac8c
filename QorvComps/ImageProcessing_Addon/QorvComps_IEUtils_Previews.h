// Live preview of a filter chain on an image view: the preview object with its buffers and
// passes, and the events handler that hooks the view and decides when a pass runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;
using rtl::TRect;

// =====================================================================================
// The preview handler as the component drives it. The preview passes (full update, flat,
// reduced buffers) and the view's event hooks are built with the preview buffers; what stands
// here is the registration, the lock count, the preview identity, the mode and kind, the
// toggle and the update events.
// =====================================================================================

enum TIEUtils_IEPreview_Mode : uint8_t { pm_FullUpdate, pm_Flat, pm_Auto };
enum TIEUtils_IEPreview_Kind : uint8_t { pk_FullUpdate, pk_Flat };

// previewID, bitmap, mask, inclusive rectangle in the bitmap's pixels, bUseMask.
using TIEUtils_IEPreviewEvent = rtl::TMethodEvent<const rtl::TGUID&, TIEBitmap*, TIEMask*, const TRect&, bool>;

class TIEUtils_IEPreview : public rtl::TPersistent {
public:
    TIEUtils_IEPreview();
    std::string ClassName() const override { return "TIEUtils_IEPreview"; }

    const rtl::TGUID& PreviewGUID() const { return fPreviewGUID; }
    // A new random preview identity: masks cached for the old one are not used again.
    void NewGuid();
    // A view is attached and OnApplyChanges is assigned.
    bool CheckCanPreview() const { return fAttachedIEView != nullptr && OnApplyChanges.Assigned(); }

    TPictorView* AttachedIEView() const { return fAttachedIEView; }
    void SetAttachedIEView(TPictorView* view) { fAttachedIEView = view; }
    TIEUtils_IEPreview_Kind PreviewKind() const { return fPreview_Kind; }
    void SetPreviewKind(TIEUtils_IEPreview_Kind kind) { fPreview_Kind = kind; }
    bool UseFastPreview() const { return fUseFastPreview; }
    void SetUseFastPreview(bool value) { fUseFastPreview = value; }

    rtl::TNotifyEvent OnBeforePreview;
    rtl::TNotifyEvent OnAfterPreview;
    TIEUtils_IEPreviewEvent OnApplyChanges;

private:
    TPictorView* fAttachedIEView = nullptr;
    TIEUtils_IEPreview_Kind fPreview_Kind = pk_FullUpdate;
    bool fUseFastPreview = true;
    rtl::TGUID fPreviewGUID;
};

class TIEUtils_IEPreviewEventsHandler : public rtl::TPersistent {
public:
    explicit TIEUtils_IEPreviewEventsHandler(TPictorView* theIeView = nullptr);
    ~TIEUtils_IEPreviewEventsHandler() override;
    TIEUtils_IEPreviewEventsHandler(const TIEUtils_IEPreviewEventsHandler&) = delete;
    TIEUtils_IEPreviewEventsHandler& operator=(const TIEUtils_IEPreviewEventsHandler&) = delete;
    std::string ClassName() const override { return "TIEUtils_IEPreviewEventsHandler"; }

    bool Registered() const { return fRegistered; }
    TPictorView* AttachedIEView() const { return fAttachedIEView; }
    TIEUtils_IEPreview* Preview() const { return fPreview.get(); }
    int LockCount() const { return fLockCount; }
    bool PreviewToggleOn() const { return fPreviewToggleOn; }

    bool UseFastPreview() const { return fPreview->UseFastPreview(); }
    void SetUseFastPreview(bool value) { fPreview->SetUseFastPreview(value); }
    TIEUtils_IEPreview_Mode PreviewMode() const { return fPreviewMode; }
    // Stores the mode; with a view, turns it into a kind and asks for a pass.
    void SetPreviewMode(TIEUtils_IEPreview_Mode mode);

    rtl::TNotifyEvent OnUpdateNeeded;
    rtl::TNotifyEvent OnUpdateBufferNeeded;
    rtl::TNotifyEvent OnBeforePreview;
    rtl::TNotifyEvent OnAfterPreview;

    // Another view registered before is unregistered first; the same view takes the new event.
    void RegisterIEView(TPictorView* theIEView, const TIEUtils_IEPreviewEvent& theOnApplyChanges);
    void UnregisterIEView();
    void LockPreview();
    // The count never drops below 0.
    void UnlockPreview(bool bResetBuffers);
    void TogglePreview(bool bPreviewIsOn);
    void RefreshPreview() { FireUpdateNeeded(nullptr); }
    // One preview pass when registered and unlocked.
    void FireUpdateNeeded(rtl::TObject* Sender);
    // New preview identity, the kind re-evaluated and a pass requested.
    void FireBufferNeeded(rtl::TObject* Sender);
    // The view is being freed: forget it without touching it.
    void DetachFreedView(const TPictorView* view);

private:
    bool fRegistered = false;
    TIEUtils_IEPreview_Mode fPreviewMode = pm_Auto;
    bool fPreviewToggleOn = true;
    std::unique_ptr<TIEUtils_IEPreview> fPreview;
    TPictorView* fAttachedIEView = nullptr;
    int fLockCount = 0;
};

} // namespace qorvcomps
