// The filter engine: the dispatcher (no-change test, strip decision, routine by ID, custom
// filters), the helpers its routines share, and the preview mask cache.
#include <algorithm>
#include <exception>

#include "QorvComps_Proc_Engine.h"

namespace qorvcomps {

// ---- Shared routines ----

bool IsWholeBitmapRect(const TRect& rect, int width, int height) {
    // Rect bounds are inclusive, so a rect from 0 to 99 spans 100 pixels. The int64_t widening
    // keeps the subtraction from overflowing for extreme coordinates.
    return static_cast<int64_t>(rect.Right) - rect.Left + 1 == width &&
           static_cast<int64_t>(rect.Bottom) - rect.Top + 1 == height;
}

bool IsBitmapProcessable(const TIEBitmap* bitmap) {
    // Null, zero-sized or unsupported-format bitmaps are all rejected.
    return bitmap && bitmap->Width() > 0 && bitmap->Height() > 0 && PixelKindOf(bitmap) != PixelKindUnsupported;
}

void FireProgress(rtl::TObject* sender, const pictor::TIEProgressEvent& FilterProgress, int percent) {
    if (FilterProgress.Assigned()) FilterProgress(sender, percent);
}

// Only non-flag parameters whose definition declares a no-change value are checked, and each of
// them must hold its default. A filter with no such parameter returns false, so it always runs.
bool IsFilterNoChange(const TIEProc_EX_Filter* filter) {
    const TIEProc_EX_Filter_Params* params = filter->Params();
    int marked = 0;
    for (int i = 0; i < params->Count(); ++i) {
        const TIEProc_EX_Filter_Param* p = params->GetParam(i);
        if (p->IsFlag() || !params->IsParamDefNoChange(p)) continue;
        if (!p->ValueIsDefault()) return false;
        ++marked;
    }
    return marked >= 1;
}

const TIEProc_EX_Filter_Param& RequireParam(const TIEProc_EX_Filter* filter, const std::string& name) {
    // The name must exist: a missing parameter goes to rtl::AssertFailed.
    const TIEProc_EX_Filter_Param* p = filter->Params()->Param_Byname(name);
    if (!p) rtl::AssertFailed("Parameter not present", __FILE__, __LINE__);
    return *p;
}

rtl::TGUID FilterPreviewID(const TIEProc_EX_Filter* filter) {
    // The result is compared with rtl::GUID_NULL in the dispatcher to tell a preview run from a
    // full run.
    return RequireParam(filter, FlagParam_PreviewID).GetValue_GUID(qt_Value);
}

void CopyRectToBitmap(const TIEBitmap* source, const TRect& rect, std::unique_ptr<TIEBitmap>& destination) {
    // An empty source resets destination to null so the caller can see that nothing was copied. An
    // unsupported source format leaves destination exactly as it was.
    if (!destination) throw rtl::Exception("Destination cannot be nil");
    if (!source || source->Width() <= 0 || source->Height() <= 0) {
        destination.reset();
        return;
    }
    if (PixelKindOf(source) == PixelKindUnsupported) return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ClampRectToBitmap(x1, y1, x2, y2, rect, source->Width(), source->Height());
    // Nothing of the rectangle lies on the bitmap: treated as an empty source.
    if (x1 > x2 || y1 > y2) {
        destination.reset();
        return;
    }
    // The destination is sized to the clipped rectangle with the source format. Its alpha plane is
    // dropped, and a palette source copies all 256 entries, since its index bytes mean nothing
    // without them.
    destination->Allocate(x2 - x1 + 1, y2 - y1 + 1, source->PixelFormat());
    if (destination->HasAlphaChannel()) destination->RemoveAlphaChannel();
    if (source->PixelFormat() == pictor::ie8p)
        for (int i = 0; i < 256; ++i) destination->SetPalette(i, source->GetPalette(i));
    // Copies from (x1, y1) of the source to the destination's origin.
    source->CopyRectTo(*destination, x1, y1, 0, 0, destination->Width(), destination->Height(), false);
}

// ---- Preview mask cache ----

TbePreviewMasks::~TbePreviewMasks() { Clear(); }

void TbePreviewMasks::Clear() {
    rtl::TCriticalSectionGuard guard(fCS);
    while (!fItems.empty()) fItems.pop_back();
}

// The caller must already hold fCS. The cache keeps masks of one preview only: the first entry
// that belongs to another preview ID empties it and reports not found.
int TbePreviewMasks::FindForPreview(const rtl::TGUID& thePreviewId, const std::string& theMaskId) {
    for (size_t i = 0; i < fItems.size(); ++i) {
        if (fItems[i]->PreviewID() != thePreviewId) {
            Clear();
            return -1;
        }
        if (fItems[i]->MaskID() == theMaskId) return static_cast<int>(i);
    }
    return -1;
}

TBEMask* TbePreviewMasks::RequireMask(const rtl::TGUID& thePreviewId, const std::string& theMaskId) {
    rtl::TCriticalSectionGuard guard(fCS);
    const int idx = FindForPreview(thePreviewId, theMaskId);
    // Returns a non-owning pointer. The entry keeps ownership, and a later SaveMask for the same
    // ID or a Clear destroys the mask.
    return idx < 0 ? nullptr : fItems[static_cast<size_t>(idx)]->Mask();
}

void TbePreviewMasks::SaveMask(const rtl::TGUID& thePreviewId, const std::string& theMaskId,
                               std::unique_ptr<TBEMask> theMask) {
    rtl::TCriticalSectionGuard guard(fCS);
    const int idx = FindForPreview(thePreviewId, theMaskId);
    auto entry = std::make_unique<TbePreviewMask>(thePreviewId, theMaskId, std::move(theMask));
    // A mask with an existing mask ID replaces that entry, destroying the old mask. Otherwise the
    // entry is appended.
    if (idx >= 0) fItems[static_cast<size_t>(idx)] = std::move(entry);
    else fItems.push_back(std::move(entry));
}

// ---- TBE ----

TBE::TBE() : fMultiProc(std::make_unique<TIEMultiProc_EX>()), fPreviewMasks(std::make_unique<TbePreviewMasks>()) {}

TBE::~TBE() {
    fPreviewMasks.reset();
    fMultiProc.reset();
}

void TBE::ForwardProgress(rtl::TObject*, int percent) {
    if (OnProgress.Assigned()) OnProgress(this, percent);
}

void TBE::ForwardFinishWork(rtl::TObject*) {
    if (OnFinishWork.Assigned()) OnFinishWork(this);
}

void TBE::QueryMultiThreadInfo(TIEProc_EX_Filter* filter, const TRect& EditedRect,
                               TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled, uint32_t& theOverlap,
                               bool& bAutoOverlap) {
    // The outputs are reset before asking the filter, so a filter that sets none of them leaves
    // strips disabled.
    MtEnabled = mtDisabled;
    theOverlap = 0;
    bAutoOverlap = false;
    filter->GetMultiThreadInfo(EditedRect, MtEnabled, theOverlap, bAutoOverlap);
}

void TBE::ExecFilter(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* theiebitmap,
                     const TRect& EditedRect) {
    ExecFilter_Dispatch(sender, theFilter, theiebitmap, EditedRect,
                        pictor::TIEProgressEvent([this](rtl::TObject* s, int p) { ForwardProgress(s, p); }));
}

namespace {

// Filters whose routine draws statistics from the whole rectangle (contrast stretches, the
// histogram equalisation) or reads one pixel at an image position (white at a point): strips
// would give each strip its own statistics and leave seams, or miss the point.
bool EngineVetoesStrips(int32_t id) {
    return id == 1000008 || id == 1000009 || id == 1000018 || id == 1000021;
}

} // namespace

void TBE::ExecFilter_Dispatch(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap,
                              const TRect& EditRect, const pictor::TIEProgressEvent& FilterProgress) {
    RTL_ASSERT_MSG(theFilter != nullptr, "Filter cannot be nil");
    if (IsFilterNoChange(theFilter)) {
        FireProgress(sender, FilterProgress, 100);
        return;
    }

    // A call coming back from a strip worker has the worker thread as sender. It must take the
    // direct path, or each strip would split again.
    const bool fromWorker = dynamic_cast<TIEMultiProc_EX_Thread*>(sender) != nullptr;
    if (!fromWorker && fMultiThreadEnabled && !EngineVetoesStrips(theFilter->ID)) {
        TIEProc_EX_Filter_MultiThreadEnabled mtEnabled = mtDisabled;
        uint32_t overlap = 0;
        bool autoOverlap = false;
        QueryMultiThreadInfo(theFilter, EditRect, mtEnabled, overlap, autoOverlap);
        TIEMultiProc_EX_OverlapMethod method = fMultiThreadDefOverlapMethod;
        uint32_t nThreads = fMultiThreadNrThreads;
        // The handler may override every strip setting the filter and engine chose.
        if (OnFilter_CustomMultiThreadInfo.Assigned())
            OnFilter_CustomMultiThreadInfo(theFilter, mtEnabled, nThreads, overlap, autoOverlap, method);
        // A thread count of zero from settings or the handler is treated as one.
        if (nThreads == 0) nThreads = 1;
        const rtl::TGUID previewID = FilterPreviewID(theFilter);
        const bool strips =
            mtEnabled == mtAlwaysEnabled || (mtEnabled == mtEnabledExceptPreview && previewID == rtl::GUID_NULL);
        if (strips) {
            // The handlers are reassigned before every run because fMultiProc is shared by all
            // filters this engine executes.
            fMultiProc->OnInitialized = [this](rtl::TObject*) { fMultiIsRunning = true; };
            fMultiProc->OnFinished = [this](rtl::TObject*) { fMultiIsRunning = false; };
            fMultiProc->ProcessMessagesWhileInProgress = false;
            fMultiProc->OnProgress = [this](rtl::TObject* s, int p) { ForwardProgress(s, p); };
            // The strip count is capped at 1024.
            const int n = static_cast<int>(std::min<uint32_t>(nThreads, 1024));
            const TIEMultiProc_EX_RunResult res = fMultiProc->Run(
                n, bitmap, EditRect,
                TIEMultiProc_EX_ProcFilterMethod([this](rtl::TObject* s, TIEProc_EX_Filter* f, TIEBitmap* b,
                                                        const TRect& r, const pictor::TIEProgressEvent& pr) {
                    // Each strip re-enters the dispatcher with its worker as sender and processes
                    // its own rectangle directly.
                    ExecFilter_Dispatch(s, f, b, r, pr);
                }),
                theFilter, overlap, method, autoOverlap);
            // Cleared here whether or not OnFinished fired, so a failed run does not leave the
            // engine marked as running.
            fMultiIsRunning = false;
            // A failed strip must not pass for a finished filter.
            if (res == RunAbortedWithError && fMultiProc->LastError()) std::rethrow_exception(fMultiProc->LastError());
            return;
        }
    }

    // Filters whose ID the engine implements end here; anything else falls through.
    if (ExecKnownFilter(theFilter, bitmap, EditRect, FilterProgress)) return;

    // Only custom filters reach Process, which receives the preview scale from the flag parameter.
    // Any other unknown filter returns without any change or progress event.
    if (auto* custom = dynamic_cast<TIEProc_EX_Filter_BaseCustom*>(theFilter)) {
        const double scale = RequireParam(theFilter, FlagParam_PreviewScale).GetValue_double(qt_Value);
        custom->Process(bitmap, EditRect, scale, FilterProgress);
    }
}

} // namespace qorvcomps
