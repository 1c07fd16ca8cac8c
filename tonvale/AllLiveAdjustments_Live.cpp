// The live correction panel: bars and boxes that stand for parameters and active flags of the
// live chain, Apply (one undo step) and Reset.
#include <algorithm>
#include <exception>

#include "AllLiveAdjustments.h"
#include "processing/IEMath.h"
#include "platform/rtl/ScopedValue.h"
#include "platform/rtl/SysUtils.h"

namespace tonvale {

void TPellumin::TrackBarToParam(vcl::TTrackBar* bar, const std::string& name, TIEProc_EX_Filter* filter) {
    // Binding moves bars before the chain (and later filters) exist.
    if (!filter) return;
    TIEProc_EX_Filter_Param* p = filter->Params()->Param_Byname(name);
    if (!p) return;
    if (name == "GAMMA") p->SetValue(rtl::Variant(bar->Position() / 100.0), pt_double);
    else p->SetValue(rtl::Variant(static_cast<int32_t>(bar->Position())), pt_Int);
    if (ACurrentFilterList) ACurrentFilterList->Update();
}

void TPellumin::BindParamToTrackBar(TIEProc_EX_Filter_Param* param, vcl::TTrackBar* bar) {
    if (!param || !bar) return;
    // The bar keeps a limit that would cross the other one (a maximum never set reads 0), and
    // each position change on the way writes the parameter through the bar's handler.
    if (param->Name == "GAMMA") {
        double lo = 0, hi = 0;
        bool ok = false;
        param->GetMinMax_double(lo, hi, ok);
        const double v = param->GetValue_double(qt_Value);
        bar->SetMin(pictor::IERound(lo * 100));
        bar->SetMax(pictor::IERound(hi * 100));
        bar->SetPosition(pictor::IERound(v * 100));
    } else {
        int32_t lo = 0, hi = 0;
        bool ok = false;
        param->GetMinMax_int(lo, hi, ok);
        bar->SetMin(lo);
        bar->SetMax(hi);
        bar->SetPosition(param->GetValue_int(qt_Value));
    }
}

void TPellumin::InitTrackBarRanges() {
    struct Range {
        vcl::TTrackBar* bar;
        int max, min, position;
    };
    const Range ranges[] = {
        {TrackBar_Brightness, 200, 50, 100}, {TrackBar_Contrast, 50, -50, 0}, {TrackBar_Red, 80, -80, 0},
        {TrackBar_Green, 80, -80, 0},        {TrackBar_Blue, 80, -80, 0},     {TrackBar_Satu, 128, 0, 0},
        {TrackBar_Temp, 20000, 0, 7100},     {TrackBar_Tint, 90, 0, 0},       {TrackBar_SF_Radius, 255, 200, 200},
        {TrackBar_RH_Radius, 255, 200, 200},
    };
    for (const Range& r : ranges) {
        r.bar->SetMax(r.max);
        r.bar->SetMin(r.min);
        r.bar->SetPosition(r.position);
    }
}

void TPellumin::SyncAutoFilters() {
    if (Auto1Filter) Auto1Filter->Active = chk_Auto1->Checked();
    if (Auto2Filter) Auto2Filter->Active = chk_Auto2->Checked();
    if (Auto3Filter) Auto3Filter->Active = chk_Auto3->Checked();
    if (AWFilter) AWFilter->Active = chk_AutoWhiteBalance->Checked();
    if (fFBFilter) fFBFilter->Active = CheckBox_FillBackLightActive->Checked();
    if (ACurrentFilterList) ACurrentFilterList->Update();
}

void TPellumin::chk_Auto1Click(rtl::TObject*) {
    SyncAutoFilters();
    PictorView1SelectionChange(this);
}
void TPellumin::chk_Auto2Click(rtl::TObject*) { SyncAutoFilters(); }
void TPellumin::chk_Auto3Click(rtl::TObject*) { SyncAutoFilters(); }
void TPellumin::chk_AutoWhiteBalanceClick(rtl::TObject*) { SyncAutoFilters(); }

void TPellumin::CheckBox_FillBackLightActiveClick(rtl::TObject*) {
    // The undo save reads the layer: with the preview written into it, the real pixels first.
    if (RefreshingControls) return;
    if (!pictor::IERunCommand("apply the correction", [&] {
            TPreviewLock lock(*IEProcEX1);
            if (!PictorView1->IsEmpty()) PictorView1->Proc().SaveUndo("", pictor::ieuImage);
        }, &PictorView1->Proc())) {
        // Refused, the box shows again what the chain does.
        rtl::TScopedValue refreshing(RefreshingControls, true);
        CheckBox_FillBackLightActive->SetChecked(fFBFilter && fFBFilter->Active);
        return;
    }
    if (CheckBox_FillBackLightActive->Checked()) AutoRadius(TrackBar_FBRadius);
    SyncAutoFilters();
}

void TPellumin::AutoRadius(vcl::TTrackBar* bar) {
    if (bar->Position() > 1) return;
    const pictor::TIEBitmap* bmp = PictorView1->IEBitmap();
    if (!bmp) return;
    const int r = std::clamp((bmp->Width() + bmp->Height()) / 550, 2, 15);
    bar->SetPosition(r);
}

namespace {

// Every bar or box set writes its parameter; the chain is asked for one preview at most, by
// the caller.
struct TChainUpdateHold {
    TIEProc_EX_Filter_Collection* chain;
    explicit TChainUpdateHold(TIEProc_EX_Filter_Collection* c) : chain(c) {
        if (chain) chain->Update_Lock();
    }
    ~TChainUpdateHold() {
        if (chain) chain->Update_Unlock(false);
    }
    TChainUpdateHold(const TChainUpdateHold&) = delete;
    TChainUpdateHold& operator=(const TChainUpdateHold&) = delete;
};

} // namespace

// The radius bars come last: the radius fields set them too.
std::array<vcl::TTrackBar*, 12> TPellumin::LiveBars() const {
    return {TrackBar_Temp, TrackBar_Tint,   TrackBar_Brightness, TrackBar_Contrast, TrackBar_Satu,      TrackBar_Red,
            TrackBar_Green, TrackBar_Blue, TrackBar_SF_Amt,     TrackBar_RH_Amt,   TrackBar_SF_Radius, TrackBar_RH_Radius};
}

std::array<vcl::TCheckBox*, 4> TPellumin::LiveTicks() const {
    return {chk_Auto1, chk_Auto2, chk_Auto3, chk_AutoWhiteBalance};
}

void TPellumin::ResetLiveControls() {
    TChainUpdateHold hold(ACurrentFilterList);
    TrackBar_Temp->SetPosition(7100);
    TrackBar_Tint->SetPosition(0);
    TrackBar_Brightness->SetPosition(100);
    TrackBar_Contrast->SetPosition(0);
    TrackBar_Satu->SetPosition(0);
    TrackBar_Red->SetPosition(0);
    TrackBar_Green->SetPosition(0);
    TrackBar_Blue->SetPosition(0);
    TrackBar_SF_Amt->SetPosition(0);
    TrackBar_RH_Amt->SetPosition(0);
    txtSmartFlashRadius->SetText("0");
    txtReduceHighliteRadius->SetText("1");
    for (vcl::TCheckBox* tick : LiveTicks()) tick->SetChecked(false);
    SyncAutoFilters();
}

TPellumin::TLiveControls TPellumin::LiveControls() const {
    TLiveControls c;
    for (const vcl::TTrackBar* bar : LiveBars()) c.Positions.push_back(bar->Position());
    for (const vcl::TCheckBox* tick : LiveTicks()) c.Ticks.push_back(tick->Checked());
    c.SmartFlashRadius = txtSmartFlashRadius->Text();
    c.ReduceHighlightRadius = txtReduceHighliteRadius->Text();
    return c;
}

void TPellumin::RestoreLiveControls(const TLiveControls& c) {
    {
        TChainUpdateHold hold(ACurrentFilterList);
        txtSmartFlashRadius->SetText(c.SmartFlashRadius);
        txtReduceHighliteRadius->SetText(c.ReduceHighlightRadius);
        const auto bars = LiveBars();
        for (size_t i = 0; i < bars.size() && i < c.Positions.size(); ++i) bars[i]->SetPosition(c.Positions[i]);
        const auto ticks = LiveTicks();
        for (size_t i = 0; i < ticks.size() && i < c.Ticks.size(); ++i) ticks[i]->SetChecked(c.Ticks[i]);
        // Also a filter that a one-click correction turned on by itself goes back to its box.
        SyncAutoFilters();
    }
    if (ACurrentFilterList && !PictorView1->IsEmpty()) ACurrentFilterList->Update();
}

pictor::TIERoom TPellumin::Room(pictor::TPictorProcCore* spare) const {
    return pictor::TIERoom{{&PictorView1->Proc(), IEProcEX1}, spare};
}

bool TPellumin::RunLayerCommand(const std::string& what,
                                const std::function<void(pictor::TPictorView::TLayersMark& layers)>& body) {
    pictor::TPictorView::TLayersMark layers;
    pictor::TPictorProcCore& proc = PictorView1->Proc();
    const size_t takeBacks = fTakeBacks.size();
    ++fLayerCommands;
    struct TLeave {
        TPellumin& form;
        ~TLeave() {
            if (--form.fLayerCommands == 0) form.fTakeBacks.clear();
        }
    } leave{*this};
    // The view's undo steps are framed here, not by the command: refused, they go back once the
    // layers the command removed are back and before the layers it made go, each step into the
    // layer it was taken of.
    bool open = false;
    try {
        return RunCommand(what, [&] {
            layers = PictorView1->MarkLayers();
            proc.BeginCommand();
            open = true;
            body(layers);
            open = false;
            proc.EndCommand();
        }, nullptr, [&] {
            PictorView1->RestoreLayers(layers, [&] {
                if (open) proc.RollBackCommand();
                open = false;
                for (size_t i = fTakeBacks.size(); i-- > takeBacks;) fTakeBacks[i]();
                fTakeBacks.resize(takeBacks);
            });
            RefreshLayerList();
        });
    } catch (...) {
        // Not a shortage: what was done stays, as with any command.
        if (open) proc.EndCommand();
        throw;
    }
}

bool TPellumin::RunCommand(const std::string& what, const std::function<void()>& body, pictor::TPictorProcCore* proc,
                           const std::function<void()>& rollback, const pictor::TIERoom* room) {
    const TLiveControls before = LiveControls();
    // A failed body leaves the preview locked before the picture is put back: the layer holds its
    // real pixels while the steps are restored into it (unlocked, it may hold the preview drawn
    // over them, and the next lock would write stale ones back), and the unlock takes the
    // preview's buffers from what was restored.
    bool locked = false;
    auto unlock = [&] {
        if (!locked) return;
        locked = false;
        IEProcEX1->Preview_Unlock();
    };
    struct TUnlockOnLeaving {
        std::function<void()> unlock;
        bool& takingBack;
        ~TUnlockOnLeaving() {
            takingBack = false;
            try {
                unlock();
            } catch (...) {
            }
        }
    } unlockOnLeaving{unlock, fTakingBack};
    const auto framed = [&] {
        // The live chain's list as well: a step the command took there (its image-change
        // handler's) goes again when it fails.
        struct TLiveStepsFrame {
            TIEProc_EX& live;
            bool done = false;
            bool& takingBack;
            TLiveStepsFrame(TIEProc_EX& p, bool& flag) : live(p), takingBack(flag) { live.BeginCommand(); }
            ~TLiveStepsFrame() {
                if (done) {
                    live.EndCommand();
                    return;
                }
                live.AbandonCommand();
                // What the rollback restores next is the picture as it was, not a new one.
                takingBack = true;
            }
        } liveSteps{*IEProcEX1, fTakingBack};
        struct TLockOnFailure {
            TPellumin& form;
            bool& locked;
            const int uncaught = std::uncaught_exceptions();
            ~TLockOnFailure() {
                if (std::uncaught_exceptions() <= uncaught) return;
                try {
                    form.IEProcEX1->Preview_Lock();
                    locked = true;
                } catch (...) {
                }
            }
        } lockOnFailure{*this, locked};
        body();
        liveSteps.done = true;
    };
    const auto undo = [&] {
        if (rollback) rollback();
        RestoreLiveControls(before);
        fTakingBack = false;
        unlock();
    };
    if (room) return pictor::IERunCommandWithRoom(what, framed, *room, proc, undo);
    return pictor::IERunCommand(what, framed, proc, undo);
}

void TPellumin::btnApply1Click(rtl::TObject* Sender) {
    // Nothing to apply to before the first photo.
    if (PictorView1->IsEmpty()) return;
    // The refreshes after it belong to the command: a shortage there takes the step back too.
    RunCommand("apply the corrections", [&] {
        {
            vcl::TBusyCursor busy;
            TPreviewLock lock(*IEProcEX1);
            Apply2Click(Sender);
        }
        RefreshControlStates();
        RefreshCurrentThumbnail();
    }, &PictorView1->Proc());
}

void TPellumin::Apply2Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunCommand("apply the corrections", [&] {
        // Nests in the caller's lock: with layers or alpha the preview lives in the layer's pixels.
        TPreviewLock lock(*IEProcEX1);
        PictorView1->Proc().SaveUndo("", pictor::ieuImage);
        cmdUndo->Hint = "Smart";
        IEProcEX1->Preview_Apply();
        ResetLiveControls();
    }, &PictorView1->Proc());
}

void TPellumin::btnReset1Click(rtl::TObject*) {
    vcl::TBusyCursor busy;
    ResetLiveControls();
    if (!PictorView1->IsEmpty()) IEProcEX1->Update();
}

void TPellumin::txtSmartFlashRadiusChange(rtl::TObject*) {
    TrackBar_SF_Radius->SetPosition(rtl::StrToIntDef(txtSmartFlashRadius->Text(), 0));
}

void TPellumin::txtReduceHighliteRadiusChange(rtl::TObject*) {
    TrackBar_RH_Radius->SetPosition(rtl::StrToIntDef(txtReduceHighliteRadius->Text(), 0));
}

// Each bar writes its own parameter of its own filter.
void TPellumin::n(rtl::TObject*) { TrackBarToParam(TrackBar_Brightness, "GAMMA", aGammaFilter); }
void TPellumin::TrackBar_ContrastChange(rtl::TObject*) {
    TrackBarToParam(TrackBar_Contrast, "CONTRAST", ABrightContrastSatFilter);
}
void TPellumin::TrackBar_RedChange(rtl::TObject*) { TrackBarToParam(TrackBar_Red, "INTENSITYRED", ARGBINTFilter); }
void TPellumin::TrackBar_GreenChange(rtl::TObject*) {
    TrackBarToParam(TrackBar_Green, "INTENSITYGREEN", ARGBINTFilter);
}
void TPellumin::TrackBar_BlueChange(rtl::TObject*) { TrackBarToParam(TrackBar_Blue, "INTENSITYBLUE", ARGBINTFilter); }
void TPellumin::TrackBar_SatuChange(rtl::TObject*) { TrackBarToParam(TrackBar_Satu, "SAT", ABrightContrastSatFilter); }
void TPellumin::TrackBar_TempChange(rtl::TObject*) { TrackBarToParam(TrackBar_Temp, "AMOUNT", ATemperatureFilter); }
void TPellumin::TrackBar_TintChange(rtl::TObject*) { TrackBarToParam(TrackBar_Tint, "AMOUNT", ATintFilter); }
void TPellumin::TrackBar_SF_AmtChange(rtl::TObject*) { TrackBarToParam(TrackBar_SF_Amt, "Amount", SFFilter); }
void TPellumin::TrackBar_RH_AmtChange(rtl::TObject*) { TrackBarToParam(TrackBar_RH_Amt, "Amount", RHFilter); }
void TPellumin::TrackBar_SF_RadiusChange(rtl::TObject*) { TrackBarToParam(TrackBar_SF_Radius, "Radius", SFFilter); }
void TPellumin::TrackBar_RH_RadiusChange(rtl::TObject*) { TrackBarToParam(TrackBar_RH_Radius, "Radius", RHFilter); }
void TPellumin::TrackBar_FBFillLightChange(rtl::TObject*) {
    TrackBarToParam(TrackBar_FBFillLight, "Fill Light Amount", fFBFilter);
}
void TPellumin::TrackBar_FBBackLightChange(rtl::TObject*) {
    TrackBarToParam(TrackBar_FBBackLight, "Back Light Amount", fFBFilter);
}
void TPellumin::TrackBar_FBRadiusChange(rtl::TObject*) { TrackBarToParam(TrackBar_FBRadius, "Radius", fFBFilter); }

} // namespace tonvale
