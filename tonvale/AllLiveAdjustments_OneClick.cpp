// The "Auto Correction" page's buttons and the automatic corrections of the "Batch Correction"
// page: fixed corrections, the computed ones (Auto Color, AutoColor, Auto Levels), the live-chain
// shortcuts and the automatic lighting.
//
// Every command that reads or writes the layer's pixels or saves undo holds the preview lock,
// taken before its undo step: with several layers or alpha the live preview lives in the layer's
// pixels, and only the lock puts the real ones back.
#include <algorithm>
#include <cmath>
#include <optional>

#include "AllLiveAdjustments.h"
#include "platform/rtl/SysUtils.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"
#include "tonvale/levels/gmToneLut.h"
#include "platform/vcl/MakeControl.h"

namespace tonvale {

// ---- The computed rules ----

uint64_t AutoReferenceSum(const std::array<uint32_t, 256>& bins) {
    // Adds a bin only when it is larger than the total so far, so the sum climbs through rising
    // peaks: bins 3, 2, 10 give 3, skip the 2, then 13. All-zero bins give 0.
    uint64_t s = 0;
    for (uint32_t v : bins)
        if (v > s) s += v;
    return s;
}

// Halves S and divides by N, rounded to nearest; N below 1 counts as 1. S = 1000 and N = 10 give
// 50; N = 0 gives 500.
int64_t AutoThreshold(uint64_t S, int N) {
    const double n = N < 1 ? 1.0 : static_cast<double>(N);
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(S) / 2.0 / n));
}

int CountBinsAtMost(const std::array<uint32_t, 256>& bins, int first, int last, int64_t T) {
    int count = 0;
    for (int i = first; i <= last; ++i)
        if (static_cast<int64_t>(bins[static_cast<size_t>(i)]) <= T) ++count;
    return count;
}

// Channel 0 reads R, 1 reads G, 2 reads B and any other value reads Gray; hist must point at 256
// entries, one per level.
std::array<uint32_t, 256> HistogramChannel(const pictor::THistogramItem* hist, int channel) {
    std::array<uint32_t, 256> bins{};
    for (size_t i = 0; i < 256; ++i) {
        const pictor::THistogramItem& h = hist[i];
        bins[i] = channel == 0 ? h.R : channel == 1 ? h.G : channel == 2 ? h.B : h.Gray;
    }
    return bins;
}

// Each of R, G and B gets a threshold from its own reference sum. Low counts quiet bins among
// levels 0..30 and High among 225..255, so each count is 0..31.
TAutoColorCounts AutoColorCounts(const pictor::THistogramItem* hist, int N) {
    TAutoColorCounts counts;
    for (int c = 0; c < 3; ++c) {
        const auto bins = HistogramChannel(hist, c);
        const int64_t T = AutoThreshold(AutoReferenceSum(bins), N);
        counts.Low[static_cast<size_t>(c)] = CountBinsAtMost(bins, 0, 30, T);
        counts.High[static_cast<size_t>(c)] = CountBinsAtMost(bins, 225, 255, T);
    }
    return counts;
}

// The same rule on the gray channel with wider bands, 0..40 and 215..255, so c and d each lie in
// 0..41.
void AutoLevelsCounts(const pictor::THistogramItem* hist, int N, int& c, int& d) {
    const auto bins = HistogramChannel(hist, 3);
    const int64_t T = AutoThreshold(AutoReferenceSum(bins), N);
    c = CountBinsAtMost(bins, 0, 40, T);
    d = CountBinsAtMost(bins, 215, 255, T);
}

// The highest and lowest channels move toward each other by p percent of their gap, with the
// highest taking the negative offset. The middle channel gets p percent of its own gap below the
// highest.
std::array<int, 3> AutoColorOffsets(int R, int G, int B, int p) {
    enum { red, green, blue };
    const int avg[3] = {R, G, B};
    // Ties go to red first, then green, for both the highest and the lowest; with R = G = B both
    // are red and middle becomes green.
    const int highest = R >= G && R >= B ? red : G >= R && G >= B ? green : blue;
    const int lowest = G >= R && B >= R ? red : R >= G && B >= G ? green : blue;
    int middle = red;
    while (middle == highest || middle == lowest) ++middle; // all equal: any, every difference is 0
    // Example R = 120, G = 100, B = 80, p = 25: highest red, lowest blue, middle green, d1 = 40,
    // d2 = 20. The offsets come out red -10, green +5, blue +10.
    const double d1 = static_cast<double>(avg[highest]) - avg[lowest];
    const double d2 = static_cast<double>(avg[highest]) - avg[middle];
    // The operation limits its offsets to +-255; limited here, the pixels come out the same.
    auto amount = [p](double d) { return std::clamp(std::nearbyint(d * p / 100.0), -255.0, 255.0); };
    std::array<int, 3> offsets{};
    offsets[static_cast<size_t>(highest)] = static_cast<int>(-amount(d1));
    offsets[static_cast<size_t>(lowest)] = static_cast<int>(amount(d1));
    offsets[static_cast<size_t>(middle)] = static_cast<int>(amount(d2));
    return offsets;
}

// ---- Controls ----

namespace {

// A flat speed button of fixed height 28, 170 wide unless a width is given.
vcl::TSpeedButton* Button(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, const char* caption,
                          int left, int top, int width = 170) {
    auto* b = vcl::MakeControl<vcl::TSpeedButton>(owner, parent, name, left, top, width, 28);
    b->SetCaption(caption);
    b->Flat = true;
    return b;
}

// A spin edit of 80 by 24 whose limits are set before its value.
vcl::TSpinEdit* Spin(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, int left, int top, int min,
                     int max, int value) {
    auto* e = vcl::MakeControl<vcl::TSpinEdit>(owner, parent, name, left, top, 80, 24);
    e->MinValue = min;
    e->MaxValue = max;
    e->SetValue(value);
    return e;
}

} // namespace

// Fills the control fields that WireCorrectionHandlers reads, so it has to run before that method.
void TPellumin::BuildCorrectionControls() {
    vcl::TWinControl* page = tsSkinTabSheet1;
    auto group = [&](const char* name, const char* caption, int leading, int height) {
        // Each group starts at top 10000 and is then aligned to the top, so it lands below the
        // groups made before it. Its caption is indented by `leading` spaces.
        auto* p = vcl::MakeControl<styled::TscExPanel>(this, page, name, 0, 10000, 381, height);
        p->SetAlign(vcl::alTop); // placed below the ones before it
        p->SetCaption(std::string(static_cast<size_t>(leading), ' ') + caption);
        return p;
    };
    // L and R are the two column lefts, Row the row pitch and Top the first row's offset under the
    // caption. A group of k rows is Top + k * Row + 6 high.
    constexpr int L = 8, R = 196, Row = 34, Top = 26;
    // The "Auto Lighting " group and its curves button come with the form; the rest of its rows here.
    spSkinExPanel4->SetHeight(Top + 5 * Row + 6);
    BtnAutoColor = Button(this, spSkinExPanel4, "BtnAutoColor", "AutoColor", L, Top + Row);
    Edit1A = vcl::MakeControl<vcl::TEdit>(this, spSkinExPanel4, "Edit1A", R, Top + Row + 2, 80, 24);
    // BtnAutoColorClick reads this text as the percentage for AutoColorOffsets; text that is not a
    // number reads as 0 there.
    Edit1A->SetText("25");
    Edit1A->Hint = "Allowed: 0...255";
    Edit1A->ShowHint = true;
    btnSkinSpeedButton2 = Button(this, spSkinExPanel4, "btnSkinSpeedButton2", "Auto Levels ", L, Top + 2 * Row);
    // Gives N for AutoLevelsCounts (0..1000, starting at 50); AutoThreshold treats 0 as 1.
    spSkinTrackEdit5 = Spin(this, spSkinExPanel4, "spSkinTrackEdit5", R, Top + 2 * Row + 2, 0, 1000, 50);
    btnSkinSpeedButton8 = Button(this, spSkinExPanel4, "btnSkinSpeedButton8", "Auto Smart Flash", L, Top + 3 * Row);
    // Amount copied to the Smart Flash bar by btnSkinSpeedButton8Click, 10..250.
    spSkinTrackEdit9 = Spin(this, spSkinExPanel4, "spSkinTrackEdit9", R, Top + 3 * Row + 2, 10, 250, 100);
    btnSkinSpeedButton9 = Button(this, spSkinExPanel4, "btnSkinSpeedButton9", "Reduce Highlight", L, Top + 4 * Row);
    spSkinTrackEdit10 = Spin(this, spSkinExPanel4, "spSkinTrackEdit10", R, Top + 4 * Row + 2, 10, 250, 100);
    // Sits on row 0 beside the form's curves button and is hidden, yet WireCorrectionHandlers
    // still wires it to btnLevelsClick.
    btnLevels = Button(this, spSkinExPanel4, "btnLevels", "Levels", R + 90, Top);
    btnLevels->SetVisible(false);

    spSkinExPanel6 = group("spSkinExPanel6", "Auto Color", 23, Top + 2 * Row + 6);
    btnSkinSpeedButton1 = Button(this, spSkinExPanel6, "btnSkinSpeedButton1", "Auto Color", L, Top);
    // Gives N for AutoColorCounts, 10..1000.
    spSkinTrackEdit1 = Spin(this, spSkinExPanel6, "spSkinTrackEdit1", R, Top + 2, 10, 1000, 10);
    btnSkinSpeedButton14 = Button(this, spSkinExPanel6, "btnSkinSpeedButton14", "Gray Balance", L, Top + Row);

    // Left to right, two to a row so that the captions fit.
    spSkinExPanel5 = group("spSkinExPanel5", "Auto Enhance", 23, Top + 2 * Row + 6);
    btnSkinSpeedButton10 = Button(this, spSkinExPanel5, "btnSkinSpeedButton10", "Auto Enhance 1", L, Top);
    btnSkinSpeedButton12 = Button(this, spSkinExPanel5, "btnSkinSpeedButton12", "Auto Enhance 2", R, Top);
    btnSkinSpeedButton11 = Button(this, spSkinExPanel5, "btnSkinSpeedButton11", "Auto Enhance 3", L, Top + Row);
    btnSkinSpeedButton13 = Button(this, spSkinExPanel5, "btnSkinSpeedButton13", "Auto Enhance 4", R, Top + Row);

    spSkinExPanel8 = group("spSkinExPanel8", "Contrast / Brightness", 21, Top + Row + 6);
    btnSkinSpeedButton16 = Button(this, spSkinExPanel8, "btnSkinSpeedButton16", "AutoContrast", L, Top);
    btnSkinSpeedButton15 = Button(this, spSkinExPanel8, "btnSkinSpeedButton15", "Auto Brightness", R, Top);

    spSkinExPanel1 = group("spSkinExPanel1", "Ready Preset", 20, Top + 2 * Row + 6);
    struct Preset {
        vcl::TSpeedButton** field;
        const char *name, *caption;
    };
    // Indexed by row and then column: the loop places presets[row][col] in that row and column.
    const Preset presets[2][4] = {
        {{&btnRedPlus1y, "btnRedPlus1y", "Red Plus"},
         {&btnYellowMin1y, "btnYellowMin1y", "Yellow Min"},
         {&btnMagantaPlus1y, "btnMagantaPlus1y", "Maganta Plus"},
         {&btnBlackPlus1y, "btnBlackPlus1y", "Black Plus"}},
        {{&btnRedMin1y, "btnRedMin1y", "Red Min"},
         {&btnYellowPlus1y, "btnYellowPlus1y", "Yellow Plus"},
         {&btnMagantaMiny, "btnMagantaMiny", "Maganta Min"},
         {&btnWhitPlus1y, "btnWhitPlus1y", "White Plus"}}};
    // Columns are 94 apart with buttons 90 wide, so the lefts are 4, 98, 192 and 286, and the last
    // button ends at 376 inside the 381-wide group.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 4; ++col) {
            const Preset& p = presets[row][col];
            *p.field = Button(this, spSkinExPanel1, p.name, p.caption, 4 + 94 * col, Top + Row * row, 90);
        }

    spSkinExPanel7 = group("spSkinExPanel7", "Special Effect", 22, Top + Row + 6);
    btnSkinSpeedButton17 = Button(this, spSkinExPanel7, "btnSkinSpeedButton17", "Clear Image 1", 4, Top, 120);
    btnSkinSpeedButton22 = Button(this, spSkinExPanel7, "btnSkinSpeedButton22", "Clear Image 2", 128, Top, 120);
    btnSkinSpeedButton18 = Button(this, spSkinExPanel7, "btnSkinSpeedButton18", "Clear Image 3", 252, Top, 120);

    // The batch page: below the Fill / Back Light group.
    vcl::TWinControl* batch = tsSkinTabSheet99;
    SpeedButton5 = Button(this, batch, "SpeedButton5", "Auto Correction", 8, 8, 180);
    btnBatchAutoColorCorrection =
        Button(this, batch, "btnBatchAutoColorCorrection", "Batch Auto Correction", 194, 8, 180);
    // Each bar gets a label named "lbl" plus its name, 16 pixels above it, and a range of 1..900.
    // RunAutoLighting divides the position by 100 to get a clip percent.
    auto bar = [&](const char* name, const char* label, int left, int top, int position) {
        vcl::MakeControl<vcl::TLabel>(this, batch, (std::string("lbl") + name).c_str(), left, top, 160, 16)->SetCaption(label);
        auto* b = vcl::MakeControl<vcl::TTrackBar>(this, batch, name, left, top + 16, 176, 28);
        b->SetMax(900);
        b->SetMin(1);
        b->SetPosition(position);
        b->TickStyle = vcl::tsNone;
        return b;
    };
    btnAutoLevelBatch =
        Button(this, batch, "btnAutoLevelBatch", "Auto Lighting And Auto Color Correction", 8, 250, 364);
    // The white level feeds the highlights clip and the black level the shadows clip of the
    // auto-levels filter; both start at 77, which is 0.77 percent.
    AuHilight = bar("AuHilight", "White Level", 8, 282, 77);
    AuShado = bar("AuShado", "Black Level", 196, 282, 77);
    btnAutoContrastBatch = Button(this, batch, "btnAutoContrastBatch", "Auto Lighting  Correction", 8, 334, 364);
    // The pair for the auto-contrast filter, starting at 200, which is 2.0 percent.
    TrackBar2 = bar("TrackBar2", "White Level", 8, 366, 200);
    TrackBar1 = bar("TrackBar1", "Black Level", 196, 366, 200);
    // RunAutoLighting uses this viewer's bitmap as its working copy.
    imgViewer = vcl::MakeControl<gr32::TImgView32>(this, batch, "imgViewer", 8, 420, 100, 100);
    imgViewer->SetScale(1);
    imgViewer->SetScaleMode(gr32::smScale);
}

void TPellumin::WireCorrectionHandlers() {
    using rtl::TObject;
    // Several buttons go to handlers with other names, such as btnSkinSpeedButton2 to
    // cmdAutoLevelsClick and btnSkinSpeedButton17 to UnsharpMask1Click.
    const std::pair<vcl::TSpeedButton*, void (TPellumin::*)(TObject*)> clicks[] = {
        {btnLevels, &TPellumin::btnLevelsClick},
        {btnRedPlus1y, &TPellumin::btnRedPlus1yClick},
        {btnRedMin1y, &TPellumin::btnRedMin1yClick},
        {btnMagantaPlus1y, &TPellumin::btnMagantaPlus1yClick},
        {btnMagantaMiny, &TPellumin::btnMagantaMinyClick},
        {btnYellowPlus1y, &TPellumin::btnYellowPlus1yClick},
        {btnYellowMin1y, &TPellumin::btnYellowMin1yClick},
        {btnWhitPlus1y, &TPellumin::btnWhitPlus1yClick},
        {btnBlackPlus1y, &TPellumin::btnBlackPlus1yClick},
        {btnSkinSpeedButton17, &TPellumin::UnsharpMask1Click},
        {btnSkinSpeedButton22, &TPellumin::btnSkinSpeedButton22Click},
        {btnSkinSpeedButton18, &TPellumin::btnSkinSpeedButton18Click},
        {btnSkinSpeedButton14, &TPellumin::GrayBalance1Click},
        {btnSkinSpeedButton16, &TPellumin::btnSkinSpeedButton16Click},
        {btnSkinSpeedButton15, &TPellumin::btnSkinSpeedButton15Click},
        {btnSkinSpeedButton10, &TPellumin::btnSkinSpeedButton10Click},
        {btnSkinSpeedButton12, &TPellumin::btnSkinSpeedButton12Click},
        {btnSkinSpeedButton11, &TPellumin::btnSkinSpeedButton11Click},
        {btnSkinSpeedButton13, &TPellumin::btnSkinSpeedButton13Click},
        {btnSkinSpeedButton8, &TPellumin::btnSkinSpeedButton8Click},
        {btnSkinSpeedButton9, &TPellumin::btnSkinSpeedButton9Click},
        {btnSkinSpeedButton1, &TPellumin::btnSkinSpeedButton1Click},
        {btnSkinSpeedButton2, &TPellumin::cmdAutoLevelsClick},
        {BtnAutoColor, &TPellumin::BtnAutoColorClick},
        {SpeedButton5, &TPellumin::SpeedButton5Click},
        {btnAutoLevelBatch, &TPellumin::btnAutoLevelBatchClick},
        {btnAutoContrastBatch, &TPellumin::btnAutoContrastBatchClick},
        {btnBatchAutoColorCorrection, &TPellumin::btnBatchAutoColorCorrectionClick},
    };
    // The member pointer is copied into each closure, so every button calls its own handler on
    // this form with the sender it receives.
    for (const auto& [button, handler] : clicks)
        button->OnClick = [this, handler = handler](TObject* s) { (this->*handler)(s); };
}

// ---- The step frame ----

void TPellumin::RunSteps(const char* steps, const std::function<void()>& operation) {
    // Out of memory, the lock gives the real pixels back first, then the step taken here
    // restores them as they were before the correction.
    RunCommand("apply the correction", [&] {
        // Kept in optionals so the steps string decides when they start. Whatever is still held
        // ends when the lambda returns, the lock before the busy cursor, because it is declared
        // later.
        std::optional<vcl::TBusyCursor> busy;
        std::optional<TPreviewLock> lock;
        // Steps run in string order and unknown letters do nothing. E on an empty view returns
        // from the body, so the command ends with nothing done.
        for (const char* s = steps; *s; ++s) {
            switch (*s) {
            case 'E':
                if (PictorView1->IsEmpty()) return;
                break;
            case 'C': busy.emplace(); break;
            // L has to come before U: the undo step then holds the layer's real pixels, not the
            // preview.
            case 'L': lock.emplace(*IEProcEX1); break;
            case 'N':
                // The last unlock repaints, which may run short of memory; optional's reset may not
                // throw, so the scoped lock goes while a count of ours still holds the preview.
                if (lock) {
                    IEProcEX1->Preview_Lock();
                    lock.reset();
                    IEProcEX1->Preview_Unlock();
                }
                break;
            case 'U': PictorView1->Proc().SaveUndo("", pictor::ieuImage, false); break;
            case 'O': operation(); break;
            case 'H': PictorView1SelectionChange(this); break;
            case 'R': RefreshControlStates(); break;
            default: break;
            }
        }
    }, &PictorView1->Proc());
}

// Lets pending application messages, such as repaints, run in the middle of a command.
void TPellumin::ProcessPendingNoInput() { vcl::Application->ProcessMessagesExcludingInput(); }

// ---- Fixed corrections ----

namespace {
// Empty check, busy cursor, lock, undo step, operation and unlock, then the selection change and
// refresh run with the preview unlocked.
constexpr const char* Framed = "ECLUONHR";
}

void TPellumin::btnRedPlus1yClick(rtl::TObject*) {
    // A fixed offset of 15 on one channel; the five handlers below differ only in sign and
    // channel.
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(15, 0, 0); });
}
void TPellumin::btnRedMin1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(-15, 0, 0); });
}
void TPellumin::btnMagantaPlus1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(0, -15, 0); });
}
void TPellumin::btnMagantaMinyClick(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(0, 15, 0); });
}
void TPellumin::btnYellowPlus1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(0, 0, -15); });
}
void TPellumin::btnYellowMin1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().IntensityRGBAll(0, 0, 15); });
}
void TPellumin::btnWhitPlus1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] {
        // Gamma 1.3 on red, green and blue only.
        PictorView1->Proc().GammaCorrect(1.3, pictor::IEChannelsOf({pictor::iecRed, pictor::iecGreen, pictor::iecBlue}));
    });
}
void TPellumin::btnBlackPlus1yClick(rtl::TObject*) {
    RunSteps(Framed, [this] {
        // Lower bounds of 15 and upper bounds of 255 on all three channels.
        PictorView1->Proc().HistEqualize(pictor::TRGB{15, 15, 15}, pictor::TRGB{255, 255, 255});
    });
}
void TPellumin::UnsharpMask1Click(rtl::TObject*) {
    RunSteps(Framed, [this] { IEProcEX1->UnsharpMask(2, 0.9, 0.05); });
}
// The two below take their undo step before the lock in the original order; the lock comes
// first here, as everywhere, so the step never holds preview pixels.
void TPellumin::btnSkinSpeedButton22Click(rtl::TObject*) {
    RunSteps(Framed, [this] { IEProcEX1->UnsharpMask(4, 1, 0.05); });
}
void TPellumin::btnSkinSpeedButton18Click(rtl::TObject*) {
    RunSteps(Framed, [this] { PictorView1->Proc().AutoSharp(68, 0.035); });
}
void TPellumin::GrayBalance1Click(rtl::TObject*) {
    // H runs twice: once with the lock held right after the operation, and again after the unlock.
    RunSteps("ECLUOHNHR", [this] { PictorView1->Proc().WhiteBalance_GrayWorld(); });
}

// The two below average a corrected copy of the layer into it through a layer of their own:
// refused, that layer goes again and the layer keeps its pixels.
void TPellumin::btnSkinSpeedButton16Click(rtl::TObject*) {
    // Checked before RunLayerCommand, so an empty view starts no command and marks no layers.
    if (PictorView1->IsEmpty()) return;
    RunLayerCommand("apply the correction", [&](pictor::TPictorView::TLayersMark& layers) {
        vcl::TBusyCursor busy;
        // The contrast lands on the duplicate, which is set to average and merged down into the
        // layer below. The layers mark lets a refused command remove the duplicate again.
        cmdDuplicateLayeryClick(this);
        PictorView1->CurrentLayer()->Operation = pictor::ielAverage;
        cboBlendModes->SetItemIndex(10);
        {
            // The lock covers only the pixel change and the merge; the selection change and
            // refresh run after it is released.
            TPreviewLock lock(*IEProcEX1);
            PictorView1->Proc().Contrast2(0.3);
            MergeCurrentDown(layers);
        }
        PictorView1SelectionChange(this);
        RefreshControlStates();
    });
}

void TPellumin::btnSkinSpeedButton15Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // The bottom layer of several has none below to be averaged into: it would stay fully
    // white-balanced, so nothing is done.
    if (PictorView1->LayersCount() > 1 && PictorView1->LayersCurrent() == 0) return;
    RunLayerCommand("apply the correction", [&](pictor::TPictorView::TLayersMark& layers) {
        vcl::TBusyCursor busy;
        // With one layer a copy is needed to average into; with several, the current layer itself
        // is averaged into the one below it.
        if (PictorView1->LayersCount() == 1) cmdDuplicateLayeryClick(this);
        PictorView1->CurrentLayer()->Operation = pictor::ielAverage;
        cboBlendModes->SetItemIndex(10);
        {
            TPreviewLock lock(*IEProcEX1);
            PictorView1->Proc().WhiteBalance_AutoWhite();
            MergeCurrentDown(layers);
        }
        PictorView1SelectionChange(this);
        RefreshControlStates();
    });
}

// ---- Through the live chain ----

namespace {
// Framed without H.
constexpr const char* ThroughChain = "ECLUONR";
}

void TPellumin::btnSkinSpeedButton10Click(rtl::TObject*) {
    RunSteps(ThroughChain, [this] {
        // Switched on for this apply only. Apply2Click ends in ResetLiveControls, which clears the
        // ticks and sets each auto filter back from its box.
        Auto1Filter->Active = true;
        ACurrentFilterList->Update();
        // Apply2Click opens its own nested command, lock and undo step inside this frame.
        Apply2Click(this);
    });
}
void TPellumin::btnSkinSpeedButton12Click(rtl::TObject*) {
    RunSteps(ThroughChain, [this] {
        Auto2Filter->Active = true;
        ACurrentFilterList->Update();
        Apply2Click(this);
    });
}
void TPellumin::btnSkinSpeedButton11Click(rtl::TObject*) {
    RunSteps(ThroughChain, [this] {
        Auto3Filter->Active = true;
        ACurrentFilterList->Update();
        Apply2Click(this);
    });
}
void TPellumin::btnSkinSpeedButton13Click(rtl::TObject*) {
    RunSteps(ThroughChain, [this] {
        // Unlike the three handlers above, this filter follows its box, so with the box clear the
        // apply runs without it.
        AWFilter->Active = chk_AutoWhiteBalance->Checked();
        ACurrentFilterList->Update();
        Apply2Click(this);
    });
}
void TPellumin::btnSkinSpeedButton8Click(rtl::TObject*) {
    RunSteps("ECLUOHNR", [this] {
        // The bar's change handler writes this value into the Smart Flash filter's Amount; the
        // reset in Apply2Click then sets the bar back to 0.
        TrackBar_SF_Amt->SetPosition(spSkinTrackEdit9->Value());
        Apply2Click(this);
    });
}
void TPellumin::btnSkinSpeedButton9Click(rtl::TObject*) {
    RunSteps(Framed, [this] {
        // The same path through the Reduce Highlight filter, but in Framed's order, with H after
        // the unlock.
        TrackBar_RH_Amt->SetPosition(spSkinTrackEdit10->Value());
        Apply2Click(this);
    });
}

// ---- Computed from the image ----

std::array<pictor::THistogramItem, 256> ReadViewHistogram(pictor::TPictorProc& proc) {
    // Zeroed first: the operation leaves the table untouched when it cannot read the image.
    std::array<pictor::THistogramItem, 256> hist{};
    // Red, green, blue and gray are filled in one call.
    proc.GetHistogram(hist.data(),
                      pictor::IEHistContent({pictor::iehcRed, pictor::iehcGreen, pictor::iehcBlue, pictor::iehcGray}));
    return hist;
}

void TPellumin::btnSkinSpeedButton1Click(rtl::TObject*) {
    if (PictorView1->IsEmpty2()) return;
    RunCommand("apply the correction", [&] {
        TPreviewLock lock(*IEProcEX1);
        // The histogram is read under the lock, so it counts the layer's real pixels and not the
        // preview.
        const auto hist = ReadViewHistogram(PictorView1->Proc());
        const TAutoColorCounts counts = AutoColorCounts(hist.data(), spSkinTrackEdit1->Value());
        PictorView1->Proc().SaveUndo("", pictor::ieuImage, false);
        auto byte = [](int v) { return static_cast<uint8_t>(v); };
        // Index 2 comes first inside each pair of braces. Lower bounds are 0..31 and upper bounds
        // 224..255; a red Low of 5 and High of 3 give red bounds 5 and 252.
        PictorView1->Proc().HistEqualize(
            pictor::TRGB{byte(counts.Low[2]), byte(counts.Low[1]), byte(counts.Low[0])},
            pictor::TRGB{byte(255 - counts.High[2]), byte(255 - counts.High[1]), byte(255 - counts.High[0])});
        PictorView1SelectionChange(this);
        RefreshLayerList();
    }, &PictorView1->Proc());
}

void TPellumin::cmdAutoLevelsClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunCommand("apply the correction", [&] {
        vcl::TBusyCursor busy;
        {
            TPreviewLock lock(*IEProcEX1);
            const auto hist = ReadViewHistogram(PictorView1->Proc());
            int c = 0, d = 0;
            // c and d are each 0..41, so lo is 0..41 and hi is 214..255, and one pair serves all
            // three channels.
            AutoLevelsCounts(hist.data(), spSkinTrackEdit5->Value(), c, d);
            PictorView1->Proc().SaveUndo("", pictor::ieuImage, false);
            const auto lo = static_cast<uint8_t>(c), hi = static_cast<uint8_t>(255 - d);
            PictorView1->Proc().HistEqualize(pictor::TRGB{lo, lo, lo}, pictor::TRGB{hi, hi, hi});
        }
        PictorView1SelectionChange(this);
        RefreshControlStates();
    }, &PictorView1->Proc());
}

void TPellumin::BtnAutoColorClick(rtl::TObject*) {
    if (PictorView1->IsEmpty2()) return;
    RunCommand("apply the correction", [&] {
        TPreviewLock lock(*IEProcEX1);
        // The averages are read under the lock, so the preview does not skew them.
        const pictor::TRGB avg = PictorView1->Proc().CalcAverageRGB(0);
        // Non-numeric text gives p = 0 and so all-zero offsets; the returned entries are red,
        // green and blue in that order.
        const auto offsets = AutoColorOffsets(avg.r, avg.g, avg.b, rtl::StrToIntDef(Edit1A->Text(), 0));
        PictorView1->Proc().IntensityRGBAll(offsets[0], offsets[1], offsets[2]);
    }, &PictorView1->Proc());
}

void TPellumin::SpeedButton5Click(rtl::TObject* Sender) {
    if (PictorView1->IsEmpty()) return;
    // One command: refused halfway, the first correction goes back too.
    RunCommand("apply the correction", [&] {
        // Each handler checks emptiness and opens its own command inside this one. Auto Levels
        // then reads pixels that AutoColor has already shifted.
        BtnAutoColorClick(Sender);
        cmdAutoLevelsClick(Sender);
    }, &PictorView1->Proc());
}

// ---- Automatic lighting ----

void StretchColoursInto(const TgmLinearClipPercents& correction, pictor::TIEBitmap& layer, gr32::TBitmap32& view) {
    // Throws before anything changes when the layer is not 24-bit.
    if (layer.PixelFormat() != pictor::ie24RGB) throw pictor::EIEException("StretchColoursInto needs a 24-bit bitmap");
    const int w = layer.Width(), h = layer.Height();
    TgmChannelCounter counter;
    // Every row is counted before the tables are built, because the tables need counts for the
    // whole image.
    for (int y = 0; y < h; ++y) counter.AddBGR(layer.ScanLine(y), w);
    TgmChannelTables tables;
    // When no tables come back, the view only takes the layer's colours and the layer's pixels
    // stay as they are.
    if (!correction.ChannelTables(counter.Counts(), counter.PixelCount(), tables)) {
        view.AssignColours(layer);
        return;
    }
    // Allocated before the layer changes: a failed allocation leaves both as they were.
    view.SetSizeForOverwrite(w, h);
    for (int y = 0; y < h; ++y)
        MapColorChannelsBGR(layer.ScanLine(y), view.ScanLine(y), w, tables[0].data(), tables[1].data(), tables[2].data());
    view.Changed();
}

// Both positions are hundredths of a percent: 77 becomes 0.77 and 200 becomes 2.0.
void TPellumin::RunAutoLighting(TgmLinearClipPercents& filter, int shadowsPosition, int highlightsPosition) {
    if (PictorView1->IsEmpty2()) return;
    RunCommand("apply the correction", [&] {
        TPreviewLock lock(*IEProcEX1);
        // The lock comes first, then the undo step, so the step holds the real pixels.
        PictorView1->Proc().SaveUndo("", pictor::ieuImage, false);
        vcl::TBusyCursor busy;
        pictor::TIEBitmap* layer = PictorView1->CurrentLayer()->Bitmap();
        // Position / 100 in double, then one rounding into the single property.
        filter.SetShadowsClipPercent(static_cast<float>(shadowsPosition / 100.0));
        filter.SetHighlightsClipPercent(static_cast<float>(highlightsPosition / 100.0));
        // The viewer's own bitmap is the working copy and the result: the layer gets exactly what
        // the viewer shows.
        gr32::TBitmap32& work = *imgViewer->Bitmap();
        // 24-bit layers go straight through StretchColoursInto; any other format makes a round
        // trip through a class-library bitmap.
        if (layer->PixelFormat() == pictor::ie24RGB) {
            // Counted from the layer's rows, then layer and viewer written in one pass; the layer
            // keeps its own alpha.
            StretchColoursInto(filter, *layer, work);
            ProcessPendingNoInput();
        } else {
            // Other formats through a 24-bit class-library bitmap, coming back as 24-bit.
            rtl::TBitmap bitmap;
            layer->CopyToTBitmap(bitmap);
            work.Assign(bitmap);
            // Execute works on the viewer's bitmap, which then goes back into the layer through
            // the 24-bit bitmap.
            filter.Execute(&work);
            work.Changed();
            ProcessPendingNoInput();
            work.AssignTo(bitmap);
            pictor::TIEBitmap wrapped;
            wrapped.EncapsulateTBitmap(&bitmap);
            layer->AssignImage(wrapped);
        }
        // The view update and a final message pass run inside the command frame.
        PictorView1->Update();
        ProcessPendingNoInput();
    }, &PictorView1->Proc());
}

void TPellumin::btnAutoLevelBatchClick(rtl::TObject*) {
    // The black level goes to shadows and the white level to highlights.
    RunAutoLighting(*FFilterAutoLevels, AuShado->Position(), AuHilight->Position());
}

void TPellumin::btnAutoContrastBatchClick(rtl::TObject*) {
    // The same call with the auto-contrast filter and the second pair of bars.
    RunAutoLighting(*FFilterAutoContrast, TrackBar1->Position(), TrackBar2->Position());
}

} // namespace tonvale
