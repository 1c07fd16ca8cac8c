// Live preview: the preview object and the events handler.
#include "QorvComps_IEUtils_Previews.h"

namespace qorvcomps {

// =====================================================================================
// Preview object and handler (registration, lock count, identity, mode and kind)
// =====================================================================================

TIEUtils_IEPreview::TIEUtils_IEPreview() { NewGuid(); }

void TIEUtils_IEPreview::NewGuid() { fPreviewGUID = rtl::CreateGUID(); }

TIEUtils_IEPreviewEventsHandler::TIEUtils_IEPreviewEventsHandler(TPictorView* theIeView)
    : fPreview(std::make_unique<TIEUtils_IEPreview>()), fAttachedIEView(theIeView) {}

// A view still registered gets its own handlers back before the handler goes.
TIEUtils_IEPreviewEventsHandler::~TIEUtils_IEPreviewEventsHandler() {
    if (fRegistered) UnregisterIEView();
}

void TIEUtils_IEPreviewEventsHandler::SetPreviewMode(TIEUtils_IEPreview_Mode mode) {
    fPreviewMode = mode;
    if (!fAttachedIEView) return;
    TIEUtils_IEPreview_Kind kind = pk_FullUpdate;
    if (mode == pm_Flat) {
        kind = pk_Flat;
    } else if (mode == pm_Auto) {
        const TIEBitmap* bmp = fAttachedIEView->IEBitmap();
        const bool alpha = bmp && bmp->HasAlphaChannel();
        kind = fAttachedIEView->LayersCount() <= 1 && !alpha ? pk_Flat : pk_FullUpdate;
    }
    fPreview->SetPreviewKind(kind);
    FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::RegisterIEView(TPictorView* theIEView,
                                                     const TIEUtils_IEPreviewEvent& theOnApplyChanges) {
    if (!theIEView) return;
    // Hooks belong to one view at a time: another view is let go first.
    if (fRegistered && fAttachedIEView != theIEView) UnregisterIEView();
    fAttachedIEView = theIEView;
    SetPreviewMode(fPreviewMode);
    fPreview->SetAttachedIEView(theIEView);
    fPreview->OnApplyChanges = theOnApplyChanges;
    fRegistered = true;
    FireBufferNeeded(this);
    FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::UnregisterIEView() {
    if (!fAttachedIEView) return;
    fRegistered = false;
}

void TIEUtils_IEPreviewEventsHandler::LockPreview() { ++fLockCount; }

void TIEUtils_IEPreviewEventsHandler::UnlockPreview(bool /*bResetBuffers*/) {
    if (fLockCount > 0) --fLockCount;
}

void TIEUtils_IEPreviewEventsHandler::TogglePreview(bool bPreviewIsOn) {
    fPreviewToggleOn = bPreviewIsOn;
    FireUpdateNeeded(nullptr);
}

void TIEUtils_IEPreviewEventsHandler::FireUpdateNeeded(rtl::TObject* Sender) {
    if (!fRegistered || !fAttachedIEView || fLockCount > 0) return;
    fPreview->OnBeforePreview = OnBeforePreview;
    fPreview->OnAfterPreview = OnAfterPreview;
    if (OnUpdateNeeded.Assigned()) OnUpdateNeeded(Sender);
}

void TIEUtils_IEPreviewEventsHandler::FireBufferNeeded(rtl::TObject* Sender) {
    if (!fRegistered) return;
    fPreview->NewGuid();
    SetPreviewMode(fPreviewMode);
    if (OnUpdateBufferNeeded.Assigned()) OnUpdateBufferNeeded(Sender);
}

void TIEUtils_IEPreviewEventsHandler::DetachFreedView(const TPictorView* view) {
    if (!view || fAttachedIEView != view) return;
    fRegistered = false;
    fAttachedIEView = nullptr;
    fPreview->SetAttachedIEView(nullptr);
}

} // namespace qorvcomps
