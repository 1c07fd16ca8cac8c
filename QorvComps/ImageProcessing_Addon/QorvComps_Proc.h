// The processing component: full apply of a filter or a filter collection on the attached target
// (one undo step, selection, combined progress, completion), the live-preview registration of a
// view with a filter chain, and the 24 one-shot operations that run one catalogue filter.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "QorvComps_IEUtils_Previews.h"
#include "QorvComps_Proc_Engine.h"
#include "QorvComps_Proc_Filter_Types.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"
#include "processing/PictorProc.h"

namespace qorvcomps {

using pictor::TIEMask;
using pictor::TPictorView;

// =====================================================================================
// The processing component
// =====================================================================================

struct TIEProc_EX_ProgressRcd {
    int32_t Progress = 0;
    int32_t FilterIdx = 0; // 1-based position of the filter being run
    int32_t FilterTot = 0; // filters of the run
    bool Enabled = false;  // True only while a full apply of one filter runs
};

// The operations of TPictorProc are not virtual: the component's one-shots of the same names
// hide them; called through a TPictorProc reference, the pack's own operations run.
class TIEProc_EX : public pictor::TPictorProc {
public:
    explicit TIEProc_EX(rtl::TComponent* Owner = nullptr);
    // Unregisters a living preview view (its handlers and pixels go back) before anything is freed.
    ~TIEProc_EX() override;

    // ---- Properties ----
    bool MultiThreadEnabled() const { return fBE->MultiThreadEnabled(); }
    void SetMultiThreadEnabled(bool v) { fBE->SetMultiThreadEnabled(v); }
    uint32_t MultiThreadNrThreads() const { return fBE->MultiThreadNrThreads(); }
    void SetMultiThreadNrThreads(uint32_t v) { fBE->SetMultiThreadNrThreads(v); }
    TIEMultiProc_EX_OverlapMethod MultiThreadDefOverlapMethod() const { return fBE->MultiThreadDefOverlapMethod(); }
    void SetMultiThreadDefOverlapMethod(TIEMultiProc_EX_OverlapMethod m) { fBE->SetMultiThreadDefOverlapMethod(m); }
    bool UseFastPreview() const { return fPreviewHandler->UseFastPreview(); }
    void SetUseFastPreview(bool v) { fPreviewHandler->SetUseFastPreview(v); }
    TIEUtils_IEPreview_Mode PreviewMode() const { return fPreviewHandler->PreviewMode(); }
    void SetPreviewMode(TIEUtils_IEPreview_Mode m) { fPreviewHandler->SetPreviewMode(m); }

    // One handler serves the framework's runs and the pack operations run on the component:
    // writing either progress (or finish) property sets both slots.
    const pictor::TIEProgressEvent& OnProgress() const { return pictor::TPictorProc::OnProgress; }
    void SetOnProgress(const pictor::TIEProgressEvent& ev);
    const pictor::TIEProgressEvent& OnFilter_Progress() const { return fOnFilter_Progress; }
    void SetOnFilter_Progress(const pictor::TIEProgressEvent& ev) { SetOnProgress(ev); }
    const rtl::TNotifyEvent& OnFinishWork() const { return fOnFilter_FinishWork; }
    void SetOnFinishWork(const rtl::TNotifyEvent& ev);
    const rtl::TNotifyEvent& OnFilter_FinishWork() const { return fOnFilter_FinishWork; }
    void SetOnFilter_FinishWork(const rtl::TNotifyEvent& ev) { SetOnFinishWork(ev); }
    const TIEProc_Ex_CustomMultiThreadInfoEvent& OnFilter_CustomMultiThreadInfo() const {
        return fBE->OnFilter_CustomMultiThreadInfo;
    }
    void SetOnFilter_CustomMultiThreadInfo(const TIEProc_Ex_CustomMultiThreadInfoEvent& ev) {
        fBE->OnFilter_CustomMultiThreadInfo = ev;
    }

    // Called with the filter as Sender before each run of an active filter.
    rtl::TNotifyEvent OnDebug;

    // ---- Preview ----
    // A nil view or filter is an assertion failure and changes nothing.
    void Preview_Register(TPictorView* theIEView, TIEProc_EX_Filter* theFilter);
    void Preview_Register(TPictorView* theIEView, TIEProc_EX_Filter_Collection* theFilterList);
    // Forgets the filter, the collection and the view, disconnects their update event and gives
    // the view its own handlers back.
    void Preview_Unregister();
    // The registered chain on the registered view as one undo step, with the preview locked.
    // Raises "No Display for Preview is Attached" when no view is registered.
    void Preview_Apply();
    void Preview_Lock() { fPreviewHandler->LockPreview(); }
    void Preview_Unlock() { fPreviewHandler->UnlockPreview(true); }
    void Preview_Toggle(bool bPreviewIsOn) { fPreviewHandler->TogglePreview(bPreviewIsOn); }

    // ---- Full apply ----
    void Process_Apply(TIEProc_EX_Filter* theFilter);
    void Process_Apply(TIEProc_EX_Filter_Collection* theFilterList);
    void Process_ApplyCurrent();

    // By class: a view, a TIEBitmap or a TBitmap becomes the attachment; anything else is ignored.
    void AttachTarget(rtl::TObject* value);

    // ---- The apply core ----
    // EditedRect is inclusive.
    void ApplyFilterToBitmap(const rtl::TGUID& previewID, TIEProc_EX_Filter* filter, TIEBitmap* theiebitmap,
                             TIEMask* mask, const TRect& EditedRect, bool bUseMask, bool bIsPreview, bool bFullApply);
    // The preview scale of the run under way; 1.0 outside a preview run.
    double CurrentPreviewScale() const;
    // The handler of the preview's OnApplyChanges: the registered chain as a preview pass.
    void PreviewApplyChanges(const rtl::TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                             const TRect& EditedRect, bool bUseMask);
    // The OnFilterUpdate handler given to the registered filter or collection.
    void FilterUpdated(rtl::TObject* Sender);

    // ---- State, read by callers and tests ----
    TIEUtils_IEPreviewEventsHandler* PreviewHandler() const { return fPreviewHandler.get(); }
    TBE* Engine() const { return fBE.get(); }
    TPictorView* IEViewDisplay() const { return fIEViewDisplay; }
    TIEProc_EX_Filter* PreviewFilter() const { return fPreviewFilter; }
    TIEProc_EX_Filter_Collection* PreviewFilterList() const { return fPreviewFilterList; }
    int PreviewApplyCtr() const { return fPreviewApplyCtr; }
    const TIEProc_EX_ProgressRcd& ProgressRcd() const { return fProgressRcd; }

    // ---- One-shot operations: one catalogue filter through Process_Apply ----
    void Contrast(double vv);
    void Contrast2(double Amount);
    void Contrast3(int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue);
    void GammaCorrect(double Gamma, pictor::TIEChannels Channel);
    void UnsharpMask(double Radius, double Amount, double Threshold);
    void WhiteBalance_AutoWhite();
    void WhiteBalance_coef(double Red, double Green, double Blue);
    void WhiteBalance_GrayWorld();
    void WhiteBalance_WhiteAt(int WhiteX, int WhiteY);
    void HSLvar(int oHue, int oSat, int oLum);
    void HSVvar(int oHue, int oSat, int oVal);
    void Intensity(int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed, bool DoGreen, bool DoBlue);
    void IntensityRGBAll(int r, int g, int b);
    void Negative();
    void AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation);
    void AdjustLumSatHistogram(double Saturation, double Luminance);
    void AdjustSaturation(int Amount);
    void AdjustTemperature(int temperature);
    // The pack's other AdjustTint overloads stay reachable.
    using pictor::TPictorProc::AdjustTint;
    void AdjustTint(int Amount);
    void AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour);
    void AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance);
    void AutoImageEnhance3(double Gamma, int Saturation);
    void AutoSharp(int Intensity, double rate);
    void Blur(double radius);

protected:
    // Drops the pointers to a view that is being freed.
    void Notification(rtl::TComponent* c, rtl::TOperation op) override;

private:
    void RegisterCommon(TPictorView* theIEView);
    void ApplyRegistered(bool onPreviewView);
    void ApplyFilterWithUndo(bool onPreviewView, TIEProc_EX_Filter* filter);
    void ApplyCollectionWithUndo(bool onPreviewView, TIEProc_EX_Filter_Collection* collection);
    void ApplyFilterToTarget(bool onPreviewView, TIEProc_EX_Filter* filter, int FilterIdx, int FilterTot);
    void PreviewApplyFilters(const rtl::TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                             const TRect& EditedRect, bool bUseMask, bool bIsPreview, bool bFullApply);
    void HookEngineProgress();
    void UnhookEngineProgress();
    void CombineFilterProgress(rtl::TObject* Sender, int per);
    // Steps 5 to 9 of the apply core: parameters saved, flags and radius set, the engine, the
    // parameters put back on every path.
    void RunFilterWithFlags(const rtl::TGUID& previewID, TIEProc_EX_Filter* filter, TIEBitmap* theiebitmap,
                            const TRect& EditedRect, bool FullApply);
    // The one-shot routine: the arguments written in order, Process_Apply, the filter freed.
    void RunOneShot(std::unique_ptr<TIEProc_EX_Filter> filter,
                    std::initializer_list<std::pair<const char*, Variant>> values);
    // The update hook handed to a registered filter or collection (it carries our lifetime).
    rtl::TNotifyEvent MakeFilterUpdatedHook();
    void DisconnectFilterUpdated();

    std::unique_ptr<rtl::TCriticalSection> fMTCS;
    TIEProc_EX_ProgressRcd fProgressRcd;
    std::unique_ptr<TBE> fBE;
    int32_t fPreviewApplyCtr = 0;
    std::unique_ptr<TIEUtils_IEPreviewEventsHandler> fPreviewHandler;
    TPictorView* fIEViewDisplay = nullptr;
    TIEProc_EX_Filter* fPreviewFilter = nullptr;
    TIEProc_EX_Filter_Collection* fPreviewFilterList = nullptr;
    pictor::TIEProgressEvent fOnFilter_Progress;
    rtl::TNotifyEvent fOnFilter_FinishWork;

    // The run under way, for CurrentPreviewScale (nested runs save and restore them).
    const TIEBitmap* fRunBitmap = nullptr;
    bool fRunIsPreview = false;
};

// Holds a component's live-preview lock for its scope: Preview_Lock on entry, Preview_Unlock on
// every way out. Locks nest (the lock is a counter), so a command may run inside another's.
class TPreviewLock {
public:
    explicit TPreviewLock(TIEProc_EX& proc) : fProc(proc) { fProc.Preview_Lock(); }
    // An unlock that fails while another exception is on its way gives way to that one.
    ~TPreviewLock() noexcept(false) {
        if (std::uncaught_exceptions() > 0) {
            try {
                fProc.Preview_Unlock();
            } catch (...) {
            }
        } else {
            fProc.Preview_Unlock();
        }
    }
    TPreviewLock(const TPreviewLock&) = delete;
    TPreviewLock& operator=(const TPreviewLock&) = delete;

private:
    TIEProc_EX& fProc;
};

} // namespace qorvcomps
