// The hidden developer commands: skin and hair selections, portrait effects on a copy layer,
// histogram read-outs, the automatic shadow and highlight correction, a batch copy, and
// switches of the live chain. The form makes their controls hidden and nothing shows them.
//
// Every command that reads or writes layer pixels (colour-range selections and histogram reads
// included), saves undo or saves a file holds the preview lock first.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "AllLiveAdjustments.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "processing/PictorProc.h"

namespace tonvale {

// ---- Histogram rules ----

bool GrayShares(const pictor::THistogramItem* hist, double& dark, double& light) {
    // Counts every gray level into total and levels 0 to 128 into darkCount. The dark side
    // therefore covers 129 levels and the light side the remaining 127.
    uint64_t total = 0, darkCount = 0;
    for (int i = 0; i < 256; ++i) {
        total += hist[i].Gray;
        if (i <= 128) darkCount += hist[i].Gray;
    }
    // An all-zero histogram returns false and leaves dark and light unwritten, so callers keep
    // their zero starting values and stop.
    if (total == 0) return false;
    const uint64_t lightCount = total - darkCount;
    // Both shares are percentages of total and add up to 100. For example, 600 dark and 400 light
    // pixels out of 1000 give dark 60.0 and light 40.0.
    dark = static_cast<double>(darkCount * 100) / static_cast<double>(total);
    light = static_cast<double>(lightCount * 100) / static_cast<double>(total);
    return true;
}

// Differences below 5 give band 0, and 5 up to just under 10 give band 1. Above that the band is 1
// plus the tens digit, so 37.2 gives 4 and 99.9 gives 10. Negative values, NaN (caught by the
// negated comparison) and 100 or more give -1. A difference of exactly zero puts both directions
// in band 0.
int DifferenceBand(double d) {
    if (!(d >= 0.0) || d >= 100.0) return -1;
    if (d < 5.0) return 0;
    if (d < 10.0) return 1;
    return 1 + static_cast<int>(d / 10.0);
}

// Gives the upper edge, in percent, of a band for display: band 0 gives 5, band 1 gives 10, band 4
// gives 40 and band 10 gives 100.
int BandUpperBound(int band) { return band <= 0 ? 5 : band == 1 ? 10 : 10 * band; }

// For a darker image, the first value comes from darkerSF and the second is fixed at 50. For a
// lighter image, the first is fixed at 60 and the second comes from lighterRH. The third value
// comes from low either way. The tables hold 11 entries, one for each band 0 to 10 that
// DifferenceBand returns. Callers skip band -1, which the size_t cast would turn into a huge
// index.
TShadowHighAmounts ShadowHighAmounts(int band, bool lighter) {
    static constexpr int darkerSF[11] = {60, 62, 65, 68, 70, 72, 75, 78, 80, 82, 85};
    static constexpr int lighterRH[11] = {40, 42, 45, 48, 50, 52, 55, 58, 60, 65, 105};
    static constexpr int low[11] = {5, 5, 5, 5, 10, 10, 10, 10, 15, 15, 15};
    const size_t b = static_cast<size_t>(band);
    if (lighter) return {60, rtl::CheckedAt(lighterRH, b), rtl::CheckedAt(low, b)};
    return {rtl::CheckedAt(darkerSF, b), 50, rtl::CheckedAt(low, b)};
}

// ---- Controls ----

namespace {

// Creates a control owned by owner and placed on parent. Its height is fixed at 26 and its width
// defaults to 120. It starts hidden.
template <class T>
T* Hidden(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, const char* caption, int left, int top,
          int width = 120) {
    T* c = new T(owner);
    c->Name = name;
    c->SetParent(parent);
    c->SetBounds(left, top, width, 26);
    c->SetCaption(caption);
    c->SetVisible(false);
    return c;
}

// TRGB stores its channels as blue, green, red, so Rgb takes red, green, blue and reverses them.
// For example, Rgb(80, 40, 30) stores b=30, g=40, r=80.
constexpr pictor::TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return pictor::TRGB{b, g, r}; }
// These are the low and high colour bounds that SelectColors is given for skin and for hair.
constexpr pictor::TRGB SkinLow = Rgb(80, 40, 30), SkinHigh = Rgb(255, 150, 110);
constexpr pictor::TRGB HairLow = Rgb(15, 30, 30), HairHigh = Rgb(70, 170, 170);

// These are the pages offered by the portrait effects' preview dialog.
const pictor::TPreviewEffects PortraitPages =
    pictor::PreviewEffects({pictor::peContrast, pictor::peHSV, pictor::peHSL, pictor::peRGB, pictor::peEqualize,
                            pictor::peFFT, pictor::peGamma, pictor::peSharpen, pictor::peAutoEnhance});

} // namespace

// Every field assigned here is dereferenced by WireDeveloperHandlers, so this must run first. The
// check box and btnApplyChannelOffset already exist and are only reconfigured here.
void TPellumin::BuildDeveloperControls() {
    using vcl::TButton;
    using vcl::TSpeedButton;
    btnAutoLevel1 = Hidden<TSpeedButton>(this, PictorView1, "btnAutoLevel1", "Auto Level 1", 8, 8);
    SpeedButton2 = Hidden<TSpeedButton>(this, PictorView1, "SpeedButton2", "Fill / Back Light", 8, 36);
    Button50 = Hidden<TButton>(this, PictorView1, "Button50", "Green Hair", 8, 64);
    Button53 = Hidden<TButton>(this, PictorView1, "Button53", "Skin Imprv..", 8, 92);
    BtnNewAutoCorrection = Hidden<TButton>(this, PictorView1, "BtnNewAutoCorrection", "NewAutoCorrection", 8, 120);
    // The check box of the live chain's automatic colour correction belongs on the view.
    chkAutoColorCorrection->SetParent(PictorView1);
    // Only the check box's parent, position, caption, font and colour are set; its visibility is
    // left as it was.
    chkAutoColorCorrection->SetBounds(8, 148, 160, 20);
    chkAutoColorCorrection->SetCaption("Auto Color Correction");
    chkAutoColorCorrection->Font.Name = "Tahoma";
    chkAutoColorCorrection->Font.Height = -13;
    chkAutoColorCorrection->Font.Color = rtl::clWhite;
    chkAutoColorCorrection->SetColor(rtl::clWhite);
    chkAutoColorCorrection->FontChanged();

    btnSkinSelection1 = Hidden<TSpeedButton>(this, spSkinExPanel2, "btnSkinSelection1", "Skin Selection", 8, 500);
    btnHairSelection1 = Hidden<TSpeedButton>(this, spSkinExPanel2, "btnHairSelection1", "Hair Selection", 136, 500);
    // Creates the spin edits that hold the feather radius: spSkinTrackEdit3 (starting at 35) for
    // skin and spSkinTrackEdit4 (starting at 10) for hair. Both are limited to the range 10 to
    // 255.
    auto spin = [&](const char* name, int left, int value) {
        auto* e = new vcl::TSpinEdit(this);
        e->Name = name;
        e->SetParent(spSkinExPanel2);
        e->SetBounds(left, 528, 60, 24);
        e->MinValue = 10;
        e->MaxValue = 255;
        e->SetValue(value);
        e->SetVisible(false);
        return e;
    };
    spSkinTrackEdit3 = spin("spSkinTrackEdit3", 8, 35);
    spSkinTrackEdit4 = spin("spSkinTrackEdit4", 72, 10);

    btnSkinSpeedButton7 = Hidden<TSpeedButton>(this, tsSkinTabSheet1, "btnSkinSpeedButton7", " Protret Front Eff", 8, 560);
    btnSkinSpeedButton19 = Hidden<TSpeedButton>(this, tsSkinTabSheet1, "btnSkinSpeedButton19", " Protret Back Eff", 136, 560);
    btnSkinSpeedButton20 = Hidden<TSpeedButton>(this, tsSkinTabSheet1, "btnSkinSpeedButton20", " Protret Back Eff", 264, 560);

    SpeedButton1 = Hidden<TSpeedButton>(this, tsSkinTabSheet99, "SpeedButton1", "Histigram", 8, 530, 70);
    SpeedButton3 = Hidden<TSpeedButton>(this, tsSkinTabSheet99, "SpeedButton3", "skin", 82, 530, 70);
    SpeedButton4 = Hidden<TSpeedButton>(this, tsSkinTabSheet99, "SpeedButton4", "Defrent", 156, 530, 70);
    SpeedButton6 = Hidden<TSpeedButton>(this, tsSkinTabSheet99, "SpeedButton6", "Defrent Shado high", 230, 530, 70);
    SpeedButton13 = Hidden<TSpeedButton>(this, tsSkinTabSheet99, "SpeedButton13", "skin", 304, 530, 70);

    btnApplyChannelOffset->SetCaption("   Apply");
    // SpeedButton3Click creates this folder on first use.
    BatchCopyFolder = rtl::UserDataFolder("Tonvale") + "/Batch Copy";
}

void TPellumin::WireDeveloperHandlers() {
    using rtl::TObject;
    // Pairs each control with its member handler.
    const std::pair<vcl::TControl*, void (TPellumin::*)(TObject*)> clicks[] = {
        {btnAutoLevel1, &TPellumin::btnAutoLevel1Click},
        {SpeedButton2, &TPellumin::SpeedButton2Click},
        {Button50, &TPellumin::Button50Click},
        {Button53, &TPellumin::Button53Click},
        {chkAutoColorCorrection, &TPellumin::chkAutoColorCorrectionClick},
        {BtnNewAutoCorrection, &TPellumin::BtnNewAutoCorrectionClick},
        {btnSkinSelection1, &TPellumin::btnSkinSelection1Click},
        {btnHairSelection1, &TPellumin::btnHairSelection1Click},
        {btnSkinSpeedButton7, &TPellumin::btnSkinSpeedButton7Click},
        {btnSkinSpeedButton19, &TPellumin::btnSkinSpeedButton19Click},
        {btnSkinSpeedButton20, &TPellumin::btnSkinSpeedButton20Click},
        {SpeedButton1, &TPellumin::SpeedButton1Click},
        {SpeedButton3, &TPellumin::SpeedButton3Click},
        {SpeedButton4, &TPellumin::SpeedButton4Click},
        {SpeedButton6, &TPellumin::SpeedButton6Click},
        {SpeedButton13, &TPellumin::SpeedButton13Click},
        {btnApplyChannelOffset, &TPellumin::btnApplyChannelOffsetClick},
    };
    // The init-capture copies the member pointer, so each lambda keeps its own handler after the
    // loop; a C++17 lambda cannot name a structured binding directly.
    for (const auto& [control, handler] : clicks)
        control->OnClick = [this, handler = handler](TObject* s) { (this->*handler)(s); };
}

// ---- Switches and shortcuts ----

void TPellumin::btnAutoLevel1Click(rtl::TObject*) {}

// This only switches the fill/back-light filter on; nothing in this file switches it off.
void TPellumin::SpeedButton2Click(rtl::TObject*) { fFBFilter->Active = true; }

void TPellumin::chkAutoColorCorrectionClick(rtl::TObject*) {
    // Mirrors the check box into the filter, then updates the current filter list so the chain
    // sees the new state.
    fAutoColorFilter->Active = chkAutoColorCorrection->Checked();
    ACurrentFilterList->Update();
}

void TPellumin::BtnNewAutoCorrectionClick(rtl::TObject* Sender) { cmdAutoLevelsClick(Sender); }

// With more than one layer, the layers are merged before the preview is applied. The busy cursor's
// block ends before the form's result is set and it closes.
void TPellumin::btnApplyChannelOffsetClick(rtl::TObject*) {
    {
        vcl::TBusyCursor busy;
        if (!PictorView1->IsEmpty()) {
            if (PictorView1->LayersCount() > 1) cmdMergeLayersClick(this);
            IEProcEX1->Preview_Apply();
        }
    }
    // Ends the program without saving.
    SetModalResult(vcl::mrOk);
    Close();
}

// ---- Selections ----

void TPellumin::btnSkinSelection1Click(rtl::TObject*) {
    // Selects skin colours into an 8-bit mask and feathers it by the spin edit's radius, or by 0
    // if its text is not a number. It then shows the selection and reports the change as a user
    // selection would.
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->SelectColors(SkinLow, SkinHigh, false);
    PictorView1->MakeSelectionFeather(rtl::StrToIntDef(spSkinTrackEdit3->Text(), 0));
    PictorView1->VisibleSelection = true;
    PictorView1SelectionChange(this);
}

void TPellumin::btnHairSelection1Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->SelectColors(HairLow, HairHigh, false);
    PictorView1->MakeSelectionFeather(rtl::StrToIntDef(spSkinTrackEdit4->Text(), 0));
    PictorView1->VisibleSelection = true;
    PictorView1SelectionChange(this);
}

// Unlike the other selections, the third argument here is true and the mask depth is set after
// SelectColors. The selection is neither shown nor reported.
void TPellumin::SpeedButton13Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    PictorView1->SelectColors(Rgb(80, 50, 35), Rgb(245, 255, 210), true);
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->MakeSelectionFeather(3);
}

// Works on a duplicated layer and calls IntensityRGBAll(0, -12, 0) inside the feathered hair
// selection. It deselects before the contrast step so that step is not confined to the selection.
void TPellumin::Button50Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    TPreviewLock lock(*IEProcEX1);
    cmdDuplicateLayeryClick(this);
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->SelectColors(HairLow, HairHigh, false);
    PictorView1->MakeSelectionFeather(10);
    PictorView1->VisibleSelection = true;
    PictorView1SelectionChange(this);
    PictorView1->Proc().IntensityRGBAll(0, -12, 0);
    PictorView1->Deselect();
    PictorView1->Proc().AdjustBrightnessContrastSaturation(0, 10, 0);
}

// Makes a layer from the selection, then applies gamma 1.3 to the skin range feathered by 80.
void TPellumin::Button53Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    vcl::TBusyCursor busy;
    TPreviewLock lock(*IEProcEX1);
    PictorView1->LayersCreateFromSelection();
    PictorView1->Update();
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->SelectColors(SkinLow, SkinHigh, false);
    PictorView1->MakeSelectionFeather(80);
    PictorView1->Proc().GammaCorrect(1.3, pictor::iecAllChannels);
    PictorView1->Deselect();
}

// ---- Portrait effects ----

bool TPellumin::PortraitSetUp() {
    // With a single layer the effects go onto a duplicate; otherwise the topmost layer (index
    // count - 1) becomes current. Callers ignore the returned value.
    if (PictorView1->IsEmpty2()) return false;
    if (PictorView1->LayersCount() == 1) cmdDuplicateLayeryClick(this);
    else PictorView1->SetLayersCurrent(PictorView1->LayersCount() - 1);
    return true;
}

namespace {

// The view's updates and painting held for a scope.
class THoldView {
public:
    // Locks updates, then painting; the destructor unlocks them in reverse order. Copying is
    // deleted so each pair is unlocked exactly once.
    explicit THoldView(pictor::TPictorView& v) : fView(v) {
        fView.LockUpdate();
        fView.LockPaint();
    }
    ~THoldView() {
        fView.UnLockPaint();
        fView.UnLockUpdate();
    }
    THoldView(const THoldView&) = delete;
    THoldView& operator=(const THoldView&) = delete;

private:
    pictor::TPictorView& fView;
};

} // namespace

void TPellumin::PortraitPreviews(bool invert) {
    if (PictorView1->IsEmpty2()) return;
    vcl::TBusyCursor busy;
    bool applied = false;
    {
        // THoldView is declared after the lock, so it is released first. RefreshControlStates runs
        // only after both are gone.
        TPreviewLock lock(*IEProcEX1);
        PortraitSetUp();
        PictorView1->SelectionMaskDepth = 8;
        THoldView hold(*PictorView1);
        PictorView1->SelectColors(SkinLow, SkinHigh, false);
        if (invert) PictorView1->InvertSelection();
        PictorView1->MakeSelectionFeather(35);
        // One whole-image undo step is saved before the dialog, so an applied page can be undone
        // as a single step.
        PictorView1->Proc().SaveUndo("", pictor::ieuImage, false);
        applied = PictorView1->Proc().DoPreviews(PortraitPages, true, -1, -1, -1, -1);
        PictorView1->Deselect();
    }
    RefreshControlStates();
    // The dialog's closing activated the window before the page was applied (see
    // ShowPreviewsDialog): the layer list is rebuilt on the result.
    if (applied) FormActivate(this);
}

// The non-inverted run applies the page inside the skin selection; the inverted run applies it to
// everything outside it.
void TPellumin::btnSkinSpeedButton7Click(rtl::TObject*) { PortraitPreviews(false); }
void TPellumin::btnSkinSpeedButton19Click(rtl::TObject*) { PortraitPreviews(true); }

// Selects two colour ranges in turn, feathers by 10, and then adjusts brightness, contrast and
// saturation by 10, 10 and -90.
void TPellumin::btnSkinSpeedButton20Click(rtl::TObject*) {
    if (PictorView1->IsEmpty2()) return;
    vcl::TBusyCursor busy;
    {
        TPreviewLock lock(*IEProcEX1);
        PortraitSetUp();
        THoldView hold(*PictorView1);
        PictorView1->SelectionMaskDepth = 8;
        PictorView1->SelectColors(Rgb(80, 55, 55), Rgb(125, 90, 85), true);
        PictorView1->SelectColors(Rgb(100, 75, 65), Rgb(145, 120, 105), true);
        PictorView1->MakeSelectionFeather(10);
        PictorView1->Proc().AdjustBrightnessContrastSaturation(10, 10, -90);
    }
    RefreshControlStates();
}

// ---- Histogram read-outs ----

void TPellumin::SpeedButton1Click(rtl::TObject*) {
    // Returns a zeroed histogram when the view is empty. Otherwise it reads the histogram under
    // the preview lock, which ends when the lambda returns.
    auto read = [this] {
        std::array<pictor::THistogramItem, 256> hist{};
        if (PictorView1->IsEmpty2()) return hist;
        TPreviewLock lock(*IEProcEX1);
        return ReadViewHistogram(PictorView1->Proc());
    };
    auto hist = read();
    vcl::ShowMessage("Average Gray: 0");
    int p = 0;
    // Counts how many of the gray levels 0 to 80 hold no pixels.
    for (int i = 0; i <= 80; ++i)
        if (hist[static_cast<size_t>(i)].Gray == 0) ++p;
    for (int n = 0; n < 3; ++n) vcl::ShowMessage("Lowest Gray: " + std::to_string(p));
    hist = read();
    vcl::ShowMessage(std::to_string(HistogramBoxGray->MaxSelected()));
    uint64_t t = 0;
    for (const auto& h : hist)
        if (t < h.Gray) t += h.Gray;
    vcl::ShowMessage("Total Gray: " + std::to_string(t));
    // Rounds t / 200 to the nearest integer, so t = 1030 gives 5.15, which becomes 5.
    const auto a = static_cast<int64_t>(std::nearbyint(static_cast<double>(t) / 200.0));
    vcl::ShowMessage("Average Gray: " + std::to_string(a));
    p = 0;
    // Counts how many of the levels 0 to 40 hold at most a pixels.
    for (int i = 0; i <= 40; ++i)
        if (static_cast<int64_t>(hist[static_cast<size_t>(i)].Gray) <= a) ++p;
    vcl::ShowMessage("Lowest Gray: " + std::to_string(p));
    vcl::ShowMessage("LowestGray: " + std::to_string(a));
    vcl::ShowMessage("HighestGray: " + std::to_string(a));
}

// The lock covers only the read, so no lock is held while the messages are shown. For example,
// dark 62.5 and light 37.5 give a difference of 25, which is band 3, so "Dark 30" appears. The
// negative -25 gives no band, so the LIGHT message is skipped. Equal shares show both "Dark 5" and
// "LIGHT 5".
void TPellumin::SpeedButton4Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    std::array<pictor::THistogramItem, 256> hist;
    {
        TPreviewLock lock(*IEProcEX1);
        hist = ReadViewHistogram(PictorView1->Proc());
    }
    double dark = 0, light = 0;
    if (!GrayShares(hist.data(), dark, light)) return;
    if (const int k = DifferenceBand(dark - light); k >= 0) vcl::ShowMessage("Dark " + std::to_string(BandUpperBound(k)));
    if (const int k = DifferenceBand(light - dark); k >= 0)
        vcl::ShowMessage("LIGHT " + std::to_string(BandUpperBound(k)));
}

// Returning inside the block on an all-zero histogram also skips RefreshControlStates.
void TPellumin::SpeedButton6Click(rtl::TObject*) {
    vcl::TBusyCursor busy;
    if (PictorView1->IsEmpty()) return;
    {
        TPreviewLock lock(*IEProcEX1);
        const auto hist = ReadViewHistogram(PictorView1->Proc());
        double dark = 0, light = 0;
        if (!GrayShares(hist.data(), dark, light)) return;
        // Each step positions both track bars and stretches the histogram from the low gray level
        // to white. For example, dark 70 and light 30 give a difference of 40, which is band 5.
        // That sets the positions 72 and 50 and equalizes from (10,10,10). With equal shares both
        // steps run at band 0, and the lighter one's positions remain.
        auto step = [this](int band, bool lighter) {
            if (band < 0) return;
            const TShadowHighAmounts a = ShadowHighAmounts(band, lighter);
            TrackBar_SF_Amt->SetPosition(a.SmartFlash);
            TrackBar_RH_Amt->SetPosition(a.ReduceHighlight);
            const auto l = static_cast<uint8_t>(a.Low);
            PictorView1->Proc().HistEqualize(pictor::TRGB{l, l, l}, pictor::TRGB{255, 255, 255});
        };
        step(DifferenceBand(dark - light), false);
        step(DifferenceBand(light - dark), true);
        // This runs after both steps, when the track bars hold their last positions.
        Apply2Click(this);
        PictorView1->Proc().AdjustBrightnessContrastSaturation(0, 0, 10);
    }
    RefreshControlStates();
}

// ---- Batch copy ----

void TPellumin::SpeedButton3Click(rtl::TObject*) {
    // View updates stay locked for the whole batch. unlockView unlocks at most once, and
    // TRestore's destructor resets the cursor and calls unlockView on every exit, whether by
    // return or by throw.
    PictorView1->LockUpdate();
    bool locked = true;
    auto unlockView = [&] {
        if (locked) PictorView1->UnLockUpdate();
        locked = false;
    };
    struct TRestore {
        TPellumin& f;
        std::function<void()> unlock;
        ~TRestore() {
            f.SetCursor(vcl::crDefault);
            unlock();
        }
    } restore{*this, unlockView};

    std::string folder;
    if (!vcl::SelectDirectory("Select Folder", "Desktop", folder)) return;
    // Appends a slash unless the path is empty or already ends with one, so "/pics" becomes
    // "/pics/".
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // If the Correction subfolder cannot be created, the exception leaves the handler and TRestore
    // still unlocks the view.
    if (!rtl::DirectoryExists(base + "Correction") && !rtl::ForceDirectories(base + "Correction"))
        throw rtl::EInOutError("Cannot create the folder \"" + base + "Correction\"");
    ListFiles(folder, "*.jpg");
    if (lstFiles->Items.Count() == 0) {
        // Unlocks before the message; the unlock that TRestore triggers later then does nothing.
        unlockView();
        vcl::ShowMessage("There are no Files in Source Folder to Process");
        return;
    }
    if (!rtl::DirectoryExists(BatchCopyFolder) && !rtl::ForceDirectories(BatchCopyFolder))
        throw rtl::EInOutError("Cannot create the folder \"" + BatchCopyFolder + "\"");
    for (int i = 0; i < lstFiles->Items.Count(); ++i) {
        const std::string name = lstFiles->Items[i];
        SetCursor(vcl::crHourGlass);
        ProcessPendingNoInput();
        try {
            // Each file is its own command under the preview lock. The file is loaded as JPEG,
            // saved under the same name in BatchCopyFolder, and then the view is emptied. A
            // failure is shown and the loop goes on with the next file.
            pictor::IERunCommand("copy \"" + name + "\"", [&] {
                TPreviewLock lock(*IEProcEX1);
                PictorView1->IO().WorkingSetBytesPerPixel = kOwnBytesPerPixel;
                PictorView1->IO().LoadFromFileJpeg(base + name);
                PictorView1->IO().SaveToFileJpeg(BatchCopyFolder + "/" + name);
                PictorView1->ClearAll();
            });
        } catch (const std::exception& e) {
            vcl::ShowMessage(std::string("Error while Saving Image.") + "\r" + e.what());
        }
        SetCursor(vcl::crDefault);
    }
    // Empties the view and ends the update lock before the completion message is shown.
    PictorView1->ClearAll();
    unlockView();
    vcl::ShowMessage("Process Completed");
}

} // namespace tonvale
