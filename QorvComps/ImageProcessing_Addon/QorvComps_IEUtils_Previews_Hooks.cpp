// Live preview: the events handler. It owns the preview object, hooks eight of the view's
// events (calling the view's previous handlers after its own work) and keeps the lock count
// that suspends the preview while the mouse or the program works on the real pixels.
#include "QorvComps_IEUtils_Previews.h"

namespace qorvcomps {

TIEUtils_IEPreviewEventsHandler::TIEUtils_IEPreviewEventsHandler(TPictorView* theIeView)
    : fPreview(std::make_unique<TIEUtils_IEPreview>()) {
    fPreviewToggleOn = true;
    SetPreviewMode(pm_Auto); // no view yet: only stored
    fLockCount = 0;
    fSelectionChanging = false;
    fRegistered = false;
    fAttachedIEView = theIeView;
    fViewAlive = theIeView ? theIeView->LifetimeToken() : rtl::TLifetimeToken();
}

// A living registered view gets its handlers and its unprocessed pixels back; a view already
// freed is not touched.
TIEUtils_IEPreviewEventsHandler::~TIEUtils_IEPreviewEventsHandler() {
    if (fRegistered && View()) UnregisterIEView();
    fAlive.reset();
}

void TIEUtils_IEPreviewEventsHandler::SetPreviewMode(TIEUtils_IEPreview_Mode mode) {
    fPreviewMode = mode;
    TPictorView* view = View();
    if (!view) return;
    TIEUtils_IEPreview_Kind kind = pk_FullUpdate;
    if (mode == pm_Flat) {
        kind = pk_Flat;
    } else if (mode == pm_Auto) {
        const TIEBitmap* bmp = view->IEBitmap();
        const bool alpha = bmp && bmp->HasAlphaChannel();
        kind = view->LayersCount() <= 1 && !alpha ? pk_Flat : pk_FullUpdate;
    }
    const TIEUtils_IEPreview_Kind before = fPreview->PreviewKind();
    fPreview->SetPreviewKind(kind);
    // A live full update starts at once: its buffers hold the picture as it is now.
    if (kind == pk_FullUpdate && before != pk_FullUpdate && fRegistered && fLockCount == 0)
        fPreview->BeginFullUpdate(true);
    FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::RegisterIEView(TPictorView* theIEView,
                                                     const TIEUtils_IEPreviewEvent& theOnApplyChanges) {
    if (!theIEView) return;
    // Hooks belong to one view at a time: another view is let go first.
    if (fRegistered && View() != theIEView) UnregisterIEView();
    fAttachedIEView = theIEView;
    fViewAlive = theIEView->LifetimeToken();
    SetPreviewMode(fPreviewMode);
    fPreview->SetAttachedIEView(theIEView);
    fPreview->OnApplyChanges = theOnApplyChanges;
    HookViewEvents(theIEView);
    fRegistered = true;
    FireBufferNeeded(this);
    FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::UnregisterIEView() {
    TPictorView* view = View();
    if (!view) {
        DetachFreedView(fAttachedIEView);
        return;
    }
    fPreview->EndFullUpdate();
    UnhookViewEvents(view);
    fRegistered = false;
    fPreview->ReleaseBuffers();
    view->Invalidate();
    // The view is forgotten: later locks and unlocks touch neither it nor its pixels, and the
    // locks taken for it (a button still down) do not outlive it.
    fAttachedIEView = nullptr;
    fViewAlive = rtl::TLifetimeToken();
    fPreview->SetAttachedIEView(nullptr);
    fLockCount = 0;
    fSelectionChanging = false;
    fBuffersStale = false;
}

void TIEUtils_IEPreviewEventsHandler::DetachFreedView(const TPictorView* view) {
    if (!view || fAttachedIEView != view) return;
    fRegistered = false;
    fAttachedIEView = nullptr;
    fViewAlive = rtl::TLifetimeToken();
    fPreview->SetAttachedIEView(nullptr);
    fPreview->fFullUpdateInitialized = false; // its layer went with the view
    fPreview->ReleaseBuffers();
    fLockCount = 0;
    fSelectionChanging = false;
    fBuffersStale = false;
}

void TIEUtils_IEPreviewEventsHandler::LockPreview() {
    ++fLockCount;
    // A lock that cannot give the real pixels back is not taken: no scope would release it.
    try {
        if (Registered()) fPreview->EndFullUpdate();
    } catch (...) {
        --fLockCount;
        throw;
    }
}

void TIEUtils_IEPreviewEventsHandler::UnlockPreview(bool bResetBuffers) {
    if (fLockCount > 0) --fLockCount;
    if (fLockCount > 0) return;
    if (!Registered()) return;
    // A buffer request made while locked takes the picture as the lock leaves it.
    const bool reset = bResetBuffers || fBuffersStale;
    fBuffersStale = false;
    fPreview->BeginFullUpdate(reset);
    if (TPictorView* view = View()) view->Repaint();
}

void TIEUtils_IEPreviewEventsHandler::TogglePreview(bool bPreviewIsOn) {
    fPreviewToggleOn = bPreviewIsOn;
    FireUpdateNeeded(nullptr);
}

void TIEUtils_IEPreviewEventsHandler::ApplyPreview() {
    if (!fPreview->CheckCanPreview()) return;
    LockPreview();
    try {
        TPictorView* view = View();
        TIEBitmap* bmp = view->IEBitmap();
        if (bmp && !bmp->IsEmpty()) {
            TIEMask* mask = view->SelectionMask();
            fPreview->OnApplyChanges(rtl::GUID_NULL, bmp, mask, TRect{0, 0, bmp->Width() - 1, bmp->Height() - 1},
                                     mask != nullptr && !mask->IsEmpty());
        }
        FireBufferNeeded(this);
    } catch (...) {
        // The unlock's repaint runs the chain again: the first failure is the one reported.
        try {
            UnlockPreview(true);
        } catch (...) {
        }
        throw;
    }
    UnlockPreview(true);
}

void TIEUtils_IEPreviewEventsHandler::RequestPass(rtl::TObject* Sender, bool bFromViewPaint) {
    if (!Registered() || fLockCount > 0) return;
    fPreview->OnBeforePreview = OnBeforePreview;
    fPreview->OnAfterPreview = OnAfterPreview;
    fPreview->RunPreviewPass(fPreviewToggleOn, bFromViewPaint);
    if (OnUpdateNeeded.Assigned()) OnUpdateNeeded(Sender);
}

void TIEUtils_IEPreviewEventsHandler::FireUpdateNeeded(rtl::TObject* Sender) { RequestPass(Sender, false); }

void TIEUtils_IEPreviewEventsHandler::FireBufferNeeded(rtl::TObject* Sender) {
    if (!Registered()) return;
    fPreview->NewGuid();
    // While locked the layer holds the real pixels and may still change: the buffers are
    // taken when the last lock goes.
    if (fLockCount > 0) fBuffersStale = true;
    else fPreview->BeginFullUpdate(true);
    SetPreviewMode(fPreviewMode);
    if (OnUpdateBufferNeeded.Assigned()) OnUpdateBufferNeeded(Sender);
}

// ---- The view's events ----

void TIEUtils_IEPreviewEventsHandler::HookViewEvents(TPictorView* view) {
    if (fRegistered || !view) return;
    fOldMouseDown = view->OnMouseDown;
    fOldMouseUp = view->OnMouseUp;
    fOLDSelectionChange = view->OnSelectionChange;
    fOLDSelectionChanging = view->OnSelectionChanging;
    fOLDDrawCanvas = view->OnDrawCanvas;
    fOLDImageChange = view->OnImageChange;
    fOLDViewChange = view->OnViewChange;
    fOldLayerNotify = view->OnLayerNotify;
    // Each hook holds the handler's lifetime: once the handler is gone it calls nothing.
    const std::weak_ptr<int> alive = fAlive;
    view->OnMouseDown = [this, alive](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        if (!alive.expired()) HandlerMouseDown(s, b, sh, x, y);
    };
    view->OnMouseUp = [this, alive](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        if (!alive.expired()) HandlerMouseUp(s, b, sh, x, y);
    };
    view->OnSelectionChange = [this, alive](rtl::TObject* s) {
        if (!alive.expired()) HandlerSelectionChange(s);
    };
    view->OnSelectionChanging = [this, alive](rtl::TObject* s) {
        if (!alive.expired()) HandlerSelectionChanging(s);
    };
    view->OnDrawCanvas = [this, alive](rtl::TObject* s, vcl::TCanvas* c, rtl::TRect r) {
        if (!alive.expired()) HandlerDrawCanvas(s, c, r);
    };
    view->OnImageChange = [this, alive](rtl::TObject* s) {
        if (!alive.expired()) HandlerImageChange(s);
    };
    view->OnViewChange = [this, alive](rtl::TObject* s, int change) {
        if (!alive.expired()) HandlerViewChange(s, change);
    };
    view->OnLayerNotify = [this, alive](rtl::TObject* s, int layer, pictor::TIELayerEvent ev) {
        if (!alive.expired()) HandlerLayerNotify(s, layer, ev);
    };
}

void TIEUtils_IEPreviewEventsHandler::UnhookViewEvents(TPictorView* view) {
    if (!view || !fRegistered) return;
    view->OnMouseDown = fOldMouseDown;
    view->OnMouseUp = fOldMouseUp;
    view->OnSelectionChange = fOLDSelectionChange;
    view->OnSelectionChanging = fOLDSelectionChanging;
    view->OnDrawCanvas = fOLDDrawCanvas;
    view->OnImageChange = fOLDImageChange;
    view->OnViewChange = fOLDViewChange;
    view->OnLayerNotify = fOldLayerNotify;
}

void TIEUtils_IEPreviewEventsHandler::HandlerMouseDown(rtl::TObject* Sender, vcl::TMouseButton Button,
                                                       vcl::TShiftState Shift, int X, int Y) {
    if (!View()) return;
    LockPreview();
    fOldMouseDown(Sender, Button, Shift, X, Y);
}

void TIEUtils_IEPreviewEventsHandler::HandlerMouseUp(rtl::TObject* Sender, vcl::TMouseButton Button,
                                                     vcl::TShiftState Shift, int X, int Y) {
    UnlockPreview(false);
    fOldMouseUp(Sender, Button, Shift, X, Y);
}

void TIEUtils_IEPreviewEventsHandler::HandlerSelectionChanging(rtl::TObject* Sender) {
    if (!fSelectionChanging) LockPreview();
    fSelectionChanging = true;
    fOLDSelectionChanging(Sender);
}

void TIEUtils_IEPreviewEventsHandler::HandlerSelectionChange(rtl::TObject* Sender) {
    if (fSelectionChanging) {
        fSelectionChanging = false;
        UnlockPreview(false);
    }
    fOLDSelectionChange(Sender);
}

void TIEUtils_IEPreviewEventsHandler::HandlerViewChange(rtl::TObject* Sender, int Change) {
    fPreview->NewGuid(); // zoom or scroll changed
    fOLDViewChange(Sender, Change);
}

void TIEUtils_IEPreviewEventsHandler::HandlerLayerNotify(rtl::TObject* Sender, int layer,
                                                         pictor::TIELayerEvent event) {
    TPictorView* view = View();
    if (event == pictor::ielSelected && view) {
        const pictor::TIELayer* current = view->CurrentLayer();
        if (current && current->GUID() != fPreview->fBuffer_LayGUID) {
            // The buffered layer gets its pixels back before another layer is buffered.
            fPreview->EndFullUpdate();
            FireBufferNeeded(this);
        }
    }
    fOldLayerNotify(Sender, layer, event);
}

void TIEUtils_IEPreviewEventsHandler::HandlerDrawCanvas(rtl::TObject* Sender, vcl::TCanvas* ACanvas,
                                                        rtl::TRect ARect) {
    RequestPass(Sender, true); // every paint of the view asks for a pass
    fOLDDrawCanvas(Sender, ACanvas, ARect);
}

void TIEUtils_IEPreviewEventsHandler::HandlerImageChange(rtl::TObject* Sender) {
    SetPreviewMode(fPreviewMode);
    FireBufferNeeded(Sender);
    fOLDImageChange(Sender);
}

} // namespace qorvcomps
