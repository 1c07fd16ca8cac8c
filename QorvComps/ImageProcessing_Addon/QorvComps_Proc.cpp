// The processing component: registration for live preview, full apply with one undo step and
// combined progress, and the apply core that prepares a filter for one run.
#include "QorvComps_Proc.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace qorvcomps {

// =====================================================================================
// TIEProc_EX
// =====================================================================================

namespace {

// The update hook a registered filter or collection holds: it checks that the component still
// lives, so a filter that outlives the component calls nothing.
struct TFilterUpdatedHook {
    TIEProc_EX* owner;
    rtl::TLifetimeToken alive;
    void operator()(rtl::TObject* Sender) const {
        if (alive) owner->FilterUpdated(Sender);
    }
};

bool IsEmptyRect(const TRect& r) { return r.Left > r.Right || r.Top > r.Bottom; }

// The zoomed image does not fit the client: a flat pass sees only part of it.
bool ImageAreaClipped(const TPictorView& view) {
    return view.ExtentX() > view.ClientWidth() || view.ExtentY() > view.ClientHeight();
}

} // namespace

TIEProc_EX::TIEProc_EX(rtl::TComponent* Owner)
    : pictor::TPictorProc(Owner),
      fMTCS(std::make_unique<rtl::TCriticalSection>()),
      fBE(std::make_unique<TBE>()),
      fPreviewHandler(std::make_unique<TIEUtils_IEPreviewEventsHandler>(nullptr)) {
    UnhookEngineProgress();
    fPreviewApplyCtr = 0;
}

TIEProc_EX::~TIEProc_EX() {
    // The registered filter may already be gone: it is not touched; its hook checks our lifetime.
    if (fIEViewDisplay) {
        fIEViewDisplay = nullptr;
        fPreviewFilter = nullptr;
        fPreviewFilterList = nullptr;
        fPreviewHandler->UnregisterIEView();
    }
    fMTCS.reset();
    fBE.reset();
    fPreviewHandler.reset();
}

void TIEProc_EX::Notification(rtl::TComponent* c, rtl::TOperation op) {
    if (op == rtl::opRemove && c) {
        if (fIEViewDisplay && static_cast<rtl::TComponent*>(fIEViewDisplay) == c) {
            if (fPreviewHandler) fPreviewHandler->DetachFreedView(fIEViewDisplay);
            fIEViewDisplay = nullptr;
        }
        if (AttachedPictor() && static_cast<rtl::TComponent*>(AttachedPictor()) == c) SetAttachedPictor(nullptr);
    }
    pictor::TPictorProc::Notification(c, op);
}

// ---- Events ----

void TIEProc_EX::SetOnProgress(const pictor::TIEProgressEvent& ev) {
    fOnFilter_Progress = ev;
    pictor::TPictorProc::OnProgress = ev;
}

void TIEProc_EX::SetOnFinishWork(const rtl::TNotifyEvent& ev) {
    fOnFilter_FinishWork = ev;
    pictor::TPictorProc::OnFinishWork = ev;
}

void TIEProc_EX::HookEngineProgress() {
    fProgressRcd.Enabled = true;
    fBE->OnProgress = [this](rtl::TObject* Sender, int per) { CombineFilterProgress(Sender, per); };
    fBE->OnFinishWork = [](rtl::TObject*) {};
}

void TIEProc_EX::UnhookEngineProgress() {
    fProgressRcd.Enabled = false;
    fBE->OnProgress = nullptr;
    fBE->OnFinishWork = nullptr;
}

// The section is recursive: a progress handler that starts another apply on this component
// re-enters here on the same thread.
void TIEProc_EX::CombineFilterProgress(rtl::TObject* /*Sender*/, int per) {
    if (!fProgressRcd.Enabled) return;
    rtl::TCriticalSectionGuard guard(*fMTCS);
    const int tot = std::max(1, fProgressRcd.FilterTot);
    fProgressRcd.Progress = (fProgressRcd.FilterIdx - 1) * (100 / tot) + per / tot;
    if (fOnFilter_Progress.Assigned()) fOnFilter_Progress(this, fProgressRcd.Progress);
}

// ---- Preview ----

rtl::TNotifyEvent TIEProc_EX::MakeFilterUpdatedHook() {
    return rtl::TNotifyEvent(TFilterUpdatedHook{this, LifetimeToken()});
}

void TIEProc_EX::DisconnectFilterUpdated() {
    auto disconnect = [this](rtl::TNotifyEvent& ev) {
        const auto* hook = ev.handler().target<TFilterUpdatedHook>();
        if (hook && hook->owner == this) ev = nullptr;
    };
    if (fPreviewFilter) disconnect(fPreviewFilter->OnFilterUpdate);
    if (fPreviewFilterList) disconnect(fPreviewFilterList->OnFilterUpdate);
}

void TIEProc_EX::RegisterCommon(TPictorView* theIEView) {
    fIEViewDisplay = theIEView;
    FreeNotification(theIEView);
    const rtl::TLifetimeToken alive = LifetimeToken();
    fPreviewHandler->RegisterIEView(
        theIEView, TIEUtils_IEPreviewEvent([this, alive](const rtl::TGUID& previewID, TIEBitmap* bmp, TIEMask* mask,
                                                         const TRect& rect, bool bUseMask) {
            if (alive) PreviewApplyChanges(previewID, bmp, mask, rect, bUseMask);
        }));
    AttachTarget(theIEView);
}

void TIEProc_EX::Preview_Register(TPictorView* theIEView, TIEProc_EX_Filter* theFilter) {
    RTL_ASSERT(theIEView != nullptr && theFilter != nullptr);
    fPreviewFilterList = nullptr;
    fPreviewFilter = theFilter;
    theFilter->OnFilterUpdate = MakeFilterUpdatedHook();
    RegisterCommon(theIEView);
}

void TIEProc_EX::Preview_Register(TPictorView* theIEView, TIEProc_EX_Filter_Collection* theFilterList) {
    RTL_ASSERT(theIEView != nullptr && theFilterList != nullptr);
    fPreviewFilter = nullptr;
    fPreviewFilterList = theFilterList;
    theFilterList->OnFilterUpdate = MakeFilterUpdatedHook();
    RegisterCommon(theIEView);
}

void TIEProc_EX::Preview_Unregister() {
    DisconnectFilterUpdated();
    fPreviewFilter = nullptr;
    fPreviewFilterList = nullptr;
    fIEViewDisplay = nullptr;
    fPreviewHandler->UnregisterIEView();
}

void TIEProc_EX::Preview_Apply() {
    if (!fIEViewDisplay) throw rtl::Exception("No Display for Preview is Attached");
    // Locked, the view holds its unprocessed pixels for the run; the unlock takes them anew.
    fPreviewHandler->LockPreview();
    ++fPreviewApplyCtr;
    try {
        ApplyRegistered(true);
        fPreviewHandler->FireBufferNeeded(fPreviewHandler.get());
    } catch (...) {
        --fPreviewApplyCtr;
        fPreviewHandler->UnlockPreview(true);
        throw;
    }
    --fPreviewApplyCtr;
    fPreviewHandler->UnlockPreview(true);
}

void TIEProc_EX::PreviewApplyChanges(const rtl::TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                                     const TRect& EditedRect, bool bUseMask) {
    if (fPreviewApplyCtr > 0) return;
    PreviewApplyFilters(previewID, theiebitmap, mask, EditedRect, bUseMask, true, false);
}

void TIEProc_EX::FilterUpdated(rtl::TObject* /*Sender*/) {
    if (fPreviewHandler) fPreviewHandler->RefreshPreview();
}

void TIEProc_EX::PreviewApplyFilters(const rtl::TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                                     const TRect& EditedRect, bool bUseMask, bool bIsPreview, bool bFullApply) {
    if (fPreviewFilter) {
        fProgressRcd.FilterIdx = 1;
        fProgressRcd.FilterTot = 1;
        ApplyFilterToBitmap(previewID, fPreviewFilter, theiebitmap, mask, EditedRect, bUseMask, bIsPreview,
                            bFullApply);
    } else if (fPreviewFilterList) {
        const int count = fPreviewFilterList->Count();
        fProgressRcd.FilterTot = count;
        for (int i = 0; i < count; ++i) {
            fProgressRcd.FilterIdx = i + 1;
            ApplyFilterToBitmap(previewID, fPreviewFilterList->GetFilter(i), theiebitmap, mask, EditedRect, bUseMask,
                                bIsPreview, bFullApply);
        }
    }
}

// ---- Full apply ----

void TIEProc_EX::Process_Apply(TIEProc_EX_Filter* theFilter) { ApplyFilterWithUndo(false, theFilter); }

void TIEProc_EX::Process_Apply(TIEProc_EX_Filter_Collection* theFilterList) {
    ApplyCollectionWithUndo(false, theFilterList);
}

void TIEProc_EX::Process_ApplyCurrent() { ApplyRegistered(false); }

void TIEProc_EX::AttachTarget(rtl::TObject* value) {
    if (auto* view = dynamic_cast<TPictorView*>(value)) {
        SetAttachedPictor(view);
        FreeNotification(view);
    } else if (auto* iebmp = dynamic_cast<TIEBitmap*>(value)) {
        SetAttachedIEBitmap(iebmp);
    } else if (auto* bmp = dynamic_cast<rtl::TBitmap*>(value)) {
        SetAttachedBitmap(bmp);
    }
}

void TIEProc_EX::ApplyRegistered(bool onPreviewView) {
    if (fPreviewFilter) ApplyFilterWithUndo(onPreviewView, fPreviewFilter);
    else if (fPreviewFilterList) ApplyCollectionWithUndo(onPreviewView, fPreviewFilterList);
}

void TIEProc_EX::ApplyFilterWithUndo(bool onPreviewView, TIEProc_EX_Filter* filter) {
    if (AutoUndo) SaveUndoCaptioned(filter ? filter->UserCaption : std::string(), pictor::ieuImage);
    ApplyFilterToTarget(onPreviewView, filter, 1, 1);
}

void TIEProc_EX::ApplyCollectionWithUndo(bool onPreviewView, TIEProc_EX_Filter_Collection* collection) {
    if (AutoUndo) SaveUndoCaptioned(collection ? collection->UserCaption : std::string(), pictor::ieuImage);
    if (!collection) return;
    const int count = collection->Count();
    for (int i = 0; i < count; ++i) ApplyFilterToTarget(onPreviewView, collection->GetFilter(i), i + 1, count);
}

void TIEProc_EX::ApplyFilterToTarget(bool onPreviewView, TIEProc_EX_Filter* filter, int FilterIdx, int FilterTot) {
    // A run started from inside another run's progress handler hands the outer run its
    // progress state back when it ends.
    const TIEProc_EX_ProgressRcd outer = fProgressRcd;
    const pictor::TIEProgressEvent outerProgress = fBE->OnProgress;
    const rtl::TNotifyEvent outerFinish = fBE->OnFinishWork;
    fProgressRcd.FilterIdx = FilterIdx;
    fProgressRcd.FilterTot = FilterTot;
    HookEngineProgress();

    auto finish = [&] {
        if (outer.Enabled) {
            fProgressRcd = outer;
            fBE->OnProgress = outerProgress;
            fBE->OnFinishWork = outerFinish;
        } else {
            UnhookEngineProgress();
        }
        if (FilterIdx == FilterTot && fOnFilter_FinishWork.Assigned()) fOnFilter_FinishWork(this);
    };

    try {
        TPictorView* view = nullptr;
        TIEBitmap* bitmap = nullptr;
        if (onPreviewView) view = fIEViewDisplay;
        else if (AttachedPictor()) view = AttachedPictor();
        else bitmap = IEBitmap();

        if (view) {
            TIEBitmap* bmp = view->IEBitmap();
            if (bmp) {
                TIEMask* mask = view->SelectionMask();
                const bool useMask = mask && !mask->IsEmpty();
                ApplyFilterToBitmap(rtl::GUID_NULL, filter, bmp, mask, TRect{0, 0, bmp->Width() - 1, bmp->Height() - 1},
                                    useMask, false, true);
            }
        } else if (bitmap) {
            ApplyFilterToBitmap(rtl::GUID_NULL, filter, bitmap, nullptr,
                                TRect{0, 0, bitmap->Width() - 1, bitmap->Height() - 1}, false, false, true);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// ---- The apply core ----

double TIEProc_EX::CurrentPreviewScale() const {
    if (!fRunIsPreview || !fIEViewDisplay || !fRunBitmap) return 1.0;
    const pictor::TIELayer* layer = fIEViewDisplay->CurrentLayer();
    if (!layer || layer->Width() < 1) return 1.0;
    // A flat pass on a clipped image area gets only the visible part: its width says nothing of
    // the scale, the zoom does.
    if (fPreviewHandler && fPreviewHandler->Preview()->PreviewKind() == pk_Flat && ImageAreaClipped(*fIEViewDisplay) &&
        layer->BitmapWidth() >= 1)
        return fIEViewDisplay->Zoom() / 100.0 * static_cast<double>(layer->Width()) /
               static_cast<double>(layer->BitmapWidth());
    return static_cast<double>(fRunBitmap->Width()) / static_cast<double>(layer->Width());
}

void TIEProc_EX::RunFilterWithFlags(const rtl::TGUID& previewID, TIEProc_EX_Filter* filter, TIEBitmap* theiebitmap,
                                    const TRect& EditedRect, bool FullApply) {
    TIEProc_EX_Filter_Params* params = filter->Params();
    auto saved = std::make_unique<TIEProc_EX_Filter_Params>();
    saved->Assign(params);
    try {
        const double scale = CurrentPreviewScale();
        if (auto* p = params->Param_Byname(FlagParam_FullApply)) p->SetValue(Variant(FullApply), pt_boolean);
        if (auto* p = params->Param_Byname(FlagParam_PreviewID))
            p->SetValue(Variant(rtl::GUIDToString(previewID)), pt_string);
        if (auto* p = params->Param_Byname(FlagParam_PreviewScale)) p->SetValue(Variant(scale), pt_double);

        switch (filter->ID) {
        case 1: case 2: case 3: case 4:
            if (auto* p = params->Param_Byname("Radius")) {
                const double r = std::nearbyint(static_cast<double>(p->GetValue_int(qt_Value)) * scale);
                // The scale is at most a few times 1; a radius past the integer range stays as it is.
                if (std::isfinite(r) && r >= -2147483648.0 && r <= 2147483647.0)
                    p->SetValue(Variant(static_cast<int32_t>(r)), pt_Int);
            }
            break;
        case 1000001: case 1000002:
            if (auto* p = params->Param_Byname("RADIUS")) p->SetValue(Variant(p->GetValue_double(qt_Value) * scale), pt_double);
            break;
        default:
            break;
        }

        fBE->ExecFilter(this, filter, theiebitmap, EditedRect);
    } catch (...) {
        filter->Params()->Assign(saved.get());
        throw;
    }
    filter->Params()->Assign(saved.get());
}

void TIEProc_EX::ApplyFilterToBitmap(const rtl::TGUID& previewID, TIEProc_EX_Filter* filter, TIEBitmap* theiebitmap,
                                     TIEMask* mask, const TRect& EditedRect, bool bUseMask, bool bIsPreview,
                                     bool bFullApply) {
    if (!filter || !filter->Active) return;
    if (OnDebug.Assigned()) OnDebug(filter);
    const bool FullApply = bFullApply || fPreviewApplyCtr > 0;

    // The run's bitmap and kind for CurrentPreviewScale; a nested run puts the outer ones back.
    struct RunScope {
        TIEProc_EX& self;
        const TIEBitmap* bitmap;
        bool isPreview;
        ~RunScope() {
            self.fRunBitmap = bitmap;
            self.fRunIsPreview = isPreview;
        }
    } scope{*this, fRunBitmap, fRunIsPreview};
    fRunBitmap = theiebitmap;
    fRunIsPreview = bIsPreview;

    TRect rect = EditedRect;
    std::unique_ptr<TBEMask> beMask;
    std::unique_ptr<TIEBitmap> unprocessed;
    const bool masked = FullApply && bUseMask && mask && theiebitmap;
    if (masked) {
        beMask = std::make_unique<TBEMask>();
        beMask->DefineFromIeMask(mask);
        // Only the mask's box is ever written back, so only the box is kept (read aligned to
        // the mask); the box of a selection mask starts inside the bitmap.
        const int x1 = std::max(beMask->X1(), 0), y1 = std::max(beMask->y1(), 0);
        const int x2 = std::min(beMask->X2(), theiebitmap->Width() - 1);
        const int y2 = std::min(beMask->y2(), theiebitmap->Height() - 1);
        if (x1 == beMask->X1() && y1 == beMask->y1() && x1 <= x2 && y1 <= y2)
            unprocessed = std::make_unique<TIEBitmap>(*theiebitmap, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
        rect.Left = std::max(rect.Left, beMask->X1());
        rect.Top = std::max(rect.Top, beMask->y1());
        rect.Right = std::min(rect.Right, beMask->X2());
        rect.Bottom = std::min(rect.Bottom, beMask->y2());
    }

    // Nothing of the rectangle is left (a selection outside it): the filter's share is done.
    if (IsEmptyRect(rect)) {
        CombineFilterProgress(this, 100);
        return;
    }

    // Outside the selection the unprocessed pixels come back, blended at a feathered edge; also
    // after a failed run, so a failure never leaves pixels outside the selection changed.
    auto putBack = [&] {
        if (unprocessed) beMask->CopyBitmap(theiebitmap, unprocessed.get(), 255, true, true);
    };
    try {
        RunFilterWithFlags(previewID, filter, theiebitmap, rect, FullApply);
    } catch (...) {
        putBack();
        throw;
    }
    putBack();
}

} // namespace qorvcomps
