// The colour-correction window headless: its start state (chain, bars, pages, lock), the live
// panel, the command frame and layer panel, undo, files, hand-in and hand-back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include "TonvaleTestSupport.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FakePictureDialogs.h"
#include "support/ShownMessages.h"
#include "support/TestImageFiles.h"

using namespace tonvale;
using namespace tonvaletest;
using pictor::TIEBitmap;

namespace {

// The programs share two malloc arenas among their threads before any starts (ProgramMain.h), so
// that the threads' reservations leave a capped address space to the pictures: these tests' windows
// too.
const bool kArenasShared = (rtl::ShareMallocArenas(), true);

using StartState = WindowTest;

TEST_F(StartState, WithoutHandInTheChainTheBarsAndThePagesStandAsDesigned) {
    Create();
    // The fourteen filters in run order, of their classes, with their active flags.
    struct FilterRow {
        TIEProc_EX_Filter* field;
        int32_t id;
        bool active;
    };
    const FilterRow chain[] = {
        {f->Auto1Filter, 1000023, false},       {f->Auto2Filter, 1000024, false},
        {f->Auto3Filter, 1000025, false},       {f->SFFilter, 1, true},
        {f->RHFilter, 2, true},                 {f->aGammaFilter, 1000011, true},
        {f->ATemperatureFilter, 1000017, true}, {f->ATintFilter, 1000015, true},
        {f->ABrightContrastSatFilter, 1000014, true}, {f->ARGBINTFilter, 1000006, true},
        {f->AWFilter, 1000022, false},          {f->AutoSharpenFilter, 1000012, true},
        {f->fAutoColorFilter, 6, false},        {f->fFBFilter, 3, true},
    };
    ASSERT_EQ(f->ACurrentFilterList->Count(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(f->ACurrentFilterList->GetFilter(i), chain[i].field) << i;
        EXPECT_EQ(chain[i].field->ID, chain[i].id) << i;
        EXPECT_EQ(chain[i].field->Active, chain[i].active) << i;
    }
    // Parameter values written by the binding and the bars' start positions.
    auto param = [](TIEProc_EX_Filter* flt, const char* n) { return flt->Params()->Param_Byname(n); };
    EXPECT_EQ(param(f->aGammaFilter, "GAMMA")->ValueType(), pt_double);
    EXPECT_DOUBLE_EQ(param(f->aGammaFilter, "GAMMA")->GetValue_double(qt_Value), 1.0);
    for (const char* ch : {"DORED", "DOGREEN", "DOBLUE"}) EXPECT_TRUE(param(f->aGammaFilter, ch)->GetValue_bool(qt_Value));
    struct IntRow {
        TIEProc_EX_Filter* flt;
        const char* name;
        int value;
    };
    const IntRow ints[] = {
        {f->SFFilter, "Amount", 0},          {f->SFFilter, "Radius", 200},        {f->RHFilter, "Amount", 0},
        {f->RHFilter, "Radius", 200},        {f->ATemperatureFilter, "AMOUNT", 7100}, {f->ATintFilter, "AMOUNT", 0},
        {f->ABrightContrastSatFilter, "CONTRAST", 0}, {f->ABrightContrastSatFilter, "SAT", 0},
        {f->ABrightContrastSatFilter, "BRIGHTNESS", 0}, {f->ARGBINTFilter, "INTENSITYRED", 0},
        {f->fFBFilter, "Fill Light Amount", 0}, {f->fFBFilter, "Back Light Amount", 0}, {f->fFBFilter, "Radius", 1},
        {f->AutoSharpenFilter, "INTENSITY", 0},
    };
    for (const IntRow& r : ints) EXPECT_EQ(param(r.flt, r.name)->GetValue_int(qt_Value), r.value) << r.name;
    struct BarRow {
        const char* name;
        int min, max, position;
    };
    const BarRow bars[] = {
        {"TrackBar_Brightness", 50, 200, 100}, {"TrackBar_Contrast", -50, 50, 0}, {"TrackBar_Red", -80, 80, 0},
        {"TrackBar_Green", -80, 80, 0},        {"TrackBar_Blue", -80, 80, 0},     {"TrackBar_Satu", 0, 128, 0},
        {"TrackBar_Temp", 0, 20000, 7100},     {"TrackBar_Tint", 0, 90, 0},       {"TrackBar_SF_Amt", 0, 255, 0},
        {"TrackBar_RH_Amt", 0, 255, 0},        {"TrackBar_SF_Radius", 200, 255, 200},
        {"TrackBar_RH_Radius", 200, 255, 200}, {"TrackBar_FBFillLight", 0, 255, 0},
        {"TrackBar_FBBackLight", 0, 255, 0},   {"TrackBar_FBRadius", 1, 255, 1},
    };
    for (const BarRow& b : bars) {
        auto* bar = dynamic_cast<vcl::TTrackBar*>(f->FindComponent(b.name));
        ASSERT_NE(bar, nullptr) << b.name;
        EXPECT_EQ(bar->Min(), b.min) << b.name;
        EXPECT_EQ(bar->Max(), b.max) << b.name;
        EXPECT_EQ(bar->Position(), b.position) << b.name;
    }
    EXPECT_EQ(f->txtSmartFlashRadius->Text(), "128");
    // Pages in front, the hand-back hidden, the start-up lock held, nothing open.
    EXPECT_EQ(f->pgcSkinPageControl1->ActivePage(), f->tsSkinTabSheet99);
    EXPECT_EQ(f->pgcSkinPageControlGalleries->ActivePage(), f->tsSkinTabSheetLayers);
    EXPECT_FALSE(f->btnSaveToVemora->Visible());
    EXPECT_EQ(f->ImageFileName, "");
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(f->PictorView1->Proc().UndoLimit, 99);
    EXPECT_EQ(f->PictorView1->SelectionMaskDepth, 8);
    // Commands that need an image do nothing, and leave the lock as it was.
    f->btnApply1Click(f);
    f->cmdDuplicateLayeryClick(f);
    f->cmdMergeLayersClick(f);
    f->btnSkinSpeedButton4Click(f);
    f->btnSaveClick(f);
    f->iemPhotosDblClick(f);
    f->iemLayersImageSelect(f, 0);
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(vcl::DialogScript().Log().size(), 0u);
    // The hidden controls, and the captions with their blanks.
    for (const char* hidden : {"btnLassoSelection", "btnMarqueeSelection", "btnEllipticalSelection", "btnMagicWand",
                               "btnZoom", "TrackBar_SF_Radius", "TrackBar_RH_Radius", "txtSmartFlashRadius",
                               "chkAutoColorCorrection", "Apply2", "cmdUndo", "cmdRedo", "lstFiles", "btn1"})
        EXPECT_FALSE(dynamic_cast<vcl::TControl*>(f->FindComponent(hidden))->Visible()) << hidden;
    EXPECT_EQ(f->tsSkinTabSheet2->Caption(), "       Live Correction       ");
    EXPECT_EQ(f->tsSkinTabSheet1->Caption(), "       Auto Correction      ");
    EXPECT_EQ(f->chk_Auto3->Caption(), "Auto Enhan 2");
    EXPECT_EQ(f->chk_Auto2->Caption(), "Auto Enhan 3");
    EXPECT_EQ(f->ClientWidth(), 1121);
    EXPECT_EQ(f->WindowState, vcl::wsMaximized);
}

// The four "Auto Enhan" boxes stand in one row on the live panel: inside the panel's area
// below its caption, clear of the bar panels aligned above them, of the buttons below and of
// each other.
TEST_F(StartState, TheAutoEnhanceRowLiesClearOfItsNeighbours) {
    Create();
    vcl::TWinControl* panel = f->chk_Auto1->Parent();
    const vcl::TRect area = panel->AlignRect();
    const auto rect = [](const vcl::TControl* c) {
        return vcl::Rect(c->Left(), c->Top(), c->Left() + c->Width(), c->Top() + c->Height());
    };
    const auto apart = [](const vcl::TRect& a, const vcl::TRect& b) {
        return a.Right <= b.Left || b.Right <= a.Left || a.Bottom <= b.Top || b.Bottom <= a.Top;
    };
    for (vcl::TCheckBox* box : {f->chk_Auto1, f->chk_Auto3, f->chk_AutoWhiteBalance, f->chk_Auto2}) {
        ASSERT_EQ(box->Parent(), panel) << box->Name;
        const vcl::TRect r = rect(box);
        EXPECT_GE(r.Top, area.Top) << box->Name;
        EXPECT_LE(r.Bottom, area.Bottom) << box->Name;
        EXPECT_GE(r.Left, area.Left) << box->Name;
        EXPECT_LE(r.Right, area.Right) << box->Name;
        EXPECT_EQ(box->Top(), f->chk_Auto1->Top()) << box->Name;
        for (int i = 0; i < panel->ControlCount(); ++i) {
            vcl::TControl* other = panel->Controls(i);
            if (other == box || !other->Visible()) continue;
            const vcl::TRect o = rect(other);
            EXPECT_TRUE(apart(r, o)) << box->Name << " overlaps " << other->Name << " at " << o.Left << "," << o.Top
                                     << " " << o.Width() << "x" << o.Height();
        }
    }
}

TEST_F(StartState, ButtonsWithOnlyAHintShowAPicture) {
    Create();
    for (vcl::TSpeedButton* b : {f->btnBrowseFolder, f->btnSave, f->btn2, f->btn3, f->btn4, f->btnSkinSpeedButton4,
                                 f->btnSkinSpeedButton3, f->btnDuplicateLayer, f->btnSkinSpeedButton6}) {
        EXPECT_EQ(b->Caption(), "") << b->Name;
        ASSERT_GT(b->Glyph.Width(), 0) << b->Name;
        // Drawn within the button, with both opaque and transparent pixels.
        EXPECT_LE(b->Glyph.Width(), b->Width()) << b->Name;
        EXPECT_LE(b->Glyph.Height(), b->Height()) << b->Name;
        int opaque = 0, clear = 0;
        for (int y = 0; y < b->Glyph.Height(); ++y)
            for (int x = 0; x < b->Glyph.Width(); ++x) (b->Glyph.ScanLine(y)[4 * x + 3] ? opaque : clear)++;
        EXPECT_GT(opaque, 0) << b->Name;
        EXPECT_GT(clear, 0) << b->Name;
    }
    // Each picture differs from the others.
    const vcl::TSpeedButton* toolbar[] = {f->btnBrowseFolder, f->btnSave, f->btn2, f->btn3, f->btn4,
                                          f->btnSkinSpeedButton4};
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = i + 1; j < 6; ++j) {
            bool same = true;
            for (int y = 0; y < 32 && same; ++y)
                same = std::equal(toolbar[i]->Glyph.ScanLine(y), toolbar[i]->Glyph.ScanLine(y) + 128,
                                  toolbar[j]->Glyph.ScanLine(y));
            EXPECT_FALSE(same) << toolbar[i]->Name << " " << toolbar[j]->Name;
        }
}

TEST_F(StartState, HandInWithAlphaIsOpenListedAndUnlocked) {
    auto photo = AlphaPhoto();
    WritePNG(ProgramFile("image.png"), *photo);
    Create();
    EXPECT_EQ(f->ImageFileName, ProgramFile("image.png"));
    EXPECT_TRUE(f->btnSaveToVemora->Visible());
    ASSERT_FALSE(f->PictorView1->IsEmpty());
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *photo), "");
    EXPECT_EQ(f->iemLayers->ImageCount(), 1);
    EXPECT_EQ(f->iemLayers->ImageTopText(0), "Layer 0");
    EXPECT_EQ(Locks(), 0);
    // The hand-in file is read, never changed.
    EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("image.png")), *photo), "");
}

TEST_F(StartState, CorruptHandInShowsTheMessageAndKeepsTheLock) {
    WriteBytes(ProgramFile("image.png"), std::string("\x89PNG\r\n\x1a\n garbage"));
    Create();
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_TRUE(f->btnSaveToVemora->Visible());
    EXPECT_NE(LastMessage().find("Cannot load"), std::string::npos) << LastMessage();
    EXPECT_EQ(Locks(), 1);
    // A photo opened later releases it.
    OpenPhoto(*testimg::PhotoLike(20, 10));
    EXPECT_EQ(Locks(), 0);
}

TEST_F(StartState, AHandInFolderIsAnErrorNotACrash) {
    std::filesystem::create_directory(ProgramFile("image.png"));
    Create();
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_NE(LastMessage().find("image.png"), std::string::npos) << LastMessage();
    EXPECT_EQ(Locks(), 1);
}

// ---- Live panel ----

using LivePanel = WindowTest;

TEST_F(LivePanel, EachBarWritesOnlyItsOwnParameter) {
    Create();
    struct Row {
        vcl::TTrackBar* bar;
        TIEProc_EX_Filter* flt;
        const char* name;
        int position;
    };
    const Row rows[] = {
        {f->TrackBar_Contrast, f->ABrightContrastSatFilter, "CONTRAST", -20},
        {f->TrackBar_Red, f->ARGBINTFilter, "INTENSITYRED", 33},
        {f->TrackBar_Green, f->ARGBINTFilter, "INTENSITYGREEN", -7},
        {f->TrackBar_Blue, f->ARGBINTFilter, "INTENSITYBLUE", 80},
        {f->TrackBar_Satu, f->ABrightContrastSatFilter, "SAT", 40},
        {f->TrackBar_Temp, f->ATemperatureFilter, "AMOUNT", 500}, // below the parameter's 1000: unclamped
        {f->TrackBar_Tint, f->ATintFilter, "AMOUNT", 45},
        {f->TrackBar_SF_Amt, f->SFFilter, "Amount", 12},
        {f->TrackBar_RH_Amt, f->RHFilter, "Amount", 99},
        {f->TrackBar_FBBackLight, f->fFBFilter, "Back Light Amount", 60},
        {f->TrackBar_FBFillLight, f->fFBFilter, "Fill Light Amount", 70},
        {f->TrackBar_FBRadius, f->fFBFilter, "Radius", 9},
    };
    auto snapshot = [&] {
        std::vector<std::string> all;
        for (int i = 0; i < f->ACurrentFilterList->Count(); ++i) {
            const auto* p = f->ACurrentFilterList->GetFilter(i)->Params();
            for (int k = 0; k < p->Count(); ++k) all.push_back(p->GetParam(k)->Value().AsString());
        }
        return all;
    };
    for (const Row& r : rows) {
        std::vector<std::string> before = snapshot();
        r.bar->SetPosition(r.position);
        const TIEProc_EX_Filter_Param* p = r.flt->Params()->Param_Byname(r.name);
        EXPECT_EQ(p->ValueType(), pt_Int) << r.name;
        EXPECT_EQ(p->GetValue_int(qt_Value), r.position) << r.name;
        std::vector<std::string> after = snapshot();
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
        EXPECT_EQ(changed, 1) << r.name;
    }
    f->TrackBar_Brightness->SetPosition(150);
    const auto* gamma = f->aGammaFilter->Params()->Param_Byname("GAMMA");
    EXPECT_EQ(gamma->ValueType(), pt_double);
    EXPECT_DOUBLE_EQ(gamma->GetValue_double(qt_Value), 1.5);
    // Hidden radius edits: digits move the bar, which keeps to its range; text that is no number reads 0.
    f->txtSmartFlashRadius->SetText("230");
    EXPECT_EQ(f->SFFilter->Params()->Param_Byname("Radius")->GetValue_int(qt_Value), 230);
    f->txtSmartFlashRadius->SetText("999");
    EXPECT_EQ(f->TrackBar_SF_Radius->Position(), 255);
    f->txtReduceHighliteRadius->SetText("abc");
    EXPECT_EQ(f->TrackBar_RH_Radius->Position(), 200);
}

TEST_F(LivePanel, CheckBoxesDriveTheirCrossedFilters) {
    Create();
    f->chk_Auto3->SetChecked(true); // "Auto Enhan 2"
    EXPECT_TRUE(f->Auto3Filter->Active);
    EXPECT_FALSE(f->Auto2Filter->Active);
    f->chk_Auto2->SetChecked(true); // "Auto Enhan 3"
    EXPECT_TRUE(f->Auto2Filter->Active);
    f->chk_AutoWhiteBalance->SetChecked(true);
    EXPECT_TRUE(f->AWFilter->Active);
    f->chk_Auto1->SetChecked(true);
    EXPECT_TRUE(f->Auto1Filter->Active);
    f->ResetLiveControls();
    EXPECT_FALSE(f->Auto1Filter->Active || f->Auto2Filter->Active || f->Auto3Filter->Active || f->AWFilter->Active);
    EXPECT_TRUE(f->fFBFilter->Active);
}

TEST_F(LivePanel, FillBackLightTickSizesTheRadiusFromTheImage) {
    Create();
    struct Case {
        int w, h, radius;
    };
    for (const Case& c : {Case{3000, 2000, 9}, Case{600, 400, 2}, Case{6000, 4000, 15}}) {
        f->PictorView1->CurrentLayer()->SetBitmap(std::make_unique<TIEBitmap>(c.w, c.h, pictor::ie24RGB));
        f->CheckBox_FillBackLightActive->SetChecked(false);
        f->TrackBar_FBRadius->SetPosition(1);
        const int undoBefore = f->PictorView1->Proc().UndoCount();
        f->CheckBox_FillBackLightActive->SetChecked(true);
        EXPECT_EQ(f->TrackBar_FBRadius->Position(), c.radius) << c.w;
        EXPECT_EQ(f->fFBFilter->Params()->Param_Byname("Radius")->GetValue_int(qt_Value), c.radius);
        EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undoBefore + 1);
        EXPECT_TRUE(f->fFBFilter->Active);
    }
    // Above 1 the tick leaves the radius alone.
    f->CheckBox_FillBackLightActive->SetChecked(false);
    f->TrackBar_FBRadius->SetPosition(40);
    f->CheckBox_FillBackLightActive->SetChecked(true);
    EXPECT_EQ(f->TrackBar_FBRadius->Position(), 40);
}

TEST_F(LivePanel, OneBarChangeIsOnePreviewPassAndApplyIsOneUndoStepBackToNeutral) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30));
    // Count the preview passes the component runs.
    TIEUtils_IEPreview* preview = f->IEProcEX1->PreviewHandler()->Preview();
    int passes = 0;
    const TIEUtils_IEPreviewEvent chain = preview->OnApplyChanges;
    preview->OnApplyChanges = TIEUtils_IEPreviewEvent(
        [&passes, chain](const rtl::TGUID& id, TIEBitmap* b, pictor::TIEMask* m, const rtl::TRect& r, bool u) {
            ++passes;
            chain(id, b, m, r, u);
        });
    f->TrackBar_Satu->SetPosition(40);
    Render();
    EXPECT_EQ(passes, 1);
    const auto before = testimg::Clone(*f->PictorView1->IEBitmap());
    const int undoBefore = f->PictorView1->Proc().UndoCount();
    f->btnApply1Click(f);
    Render();
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undoBefore + 1);
    EXPECT_NE(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *before), "");
    EXPECT_EQ(f->TrackBar_Satu->Position(), 0);
    EXPECT_EQ(f->ABrightContrastSatFilter->Params()->Param_Byname("SAT")->GetValue_int(qt_Value), 0);
    EXPECT_EQ(f->ACurrentFilterList->UpdateLockCount(), 0);
    EXPECT_EQ(f->cmdUndo->Hint, "Smart");
    EXPECT_EQ(Locks(), 0);
    // Reset leaves the image, puts the panel back and asks for one fresh preview.
    f->TrackBar_Red->SetPosition(30);
    const auto applied = testimg::Clone(*f->PictorView1->IEBitmap());
    f->btnReset1Click(f);
    EXPECT_EQ(f->TrackBar_Red->Position(), 0);
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *applied), "");
    EXPECT_EQ(Locks(), 0);
}

// ---- Layers and the command frame ----

using Layers = WindowTest;

TEST_F(Layers, OpacityShowsInWholePercentAndTheRefreshWritesNothingBack) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10));
    struct Case {
        double opacity;
        int shown;
    };
    for (const Case& c : {Case{0.29, 29}, Case{0.505, 50}, Case{1.0, 100}, Case{0.0, 0}}) {
        f->PictorView1->CurrentLayer()->Opacity = c.opacity;
        f->RefreshControlStates();
        EXPECT_EQ(f->tbTransparency->Position(), c.shown) << c.opacity;
        EXPECT_EQ(f->PictorView1->CurrentLayer()->Opacity, c.opacity); // not rounded by the refresh
    }
    EXPECT_FALSE(f->RefreshingControls);
    // The user's changes do write.
    f->tbTransparency->UserSetPosition(40);
    EXPECT_DOUBLE_EQ(f->PictorView1->CurrentLayer()->Opacity, 0.40);
    f->cboBlendModes->UserSelect(37);
    EXPECT_EQ(f->cboBlendModes->Items[37], "Luminosity");
    EXPECT_EQ(f->PictorView1->CurrentLayer()->Operation, pictor::ielLuminosity);
    f->chkVisible->UserToggle();
    EXPECT_FALSE(f->PictorView1->CurrentLayer()->Visible);
}

TEST_F(Layers, DuplicateCopiesTheTopLayerAndMergeNeedsALayerBelow) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10));
    f->cmdMergeLayersClick(f); // bottom layer: nothing
    EXPECT_EQ(f->PictorView1->LayersCount(), 1);
    EXPECT_EQ(Locks(), 0);
    // The copy takes every setting of the layer below, its lock and transparency too (the new
    // layer's defaults come first and are overwritten), but keeps a GUID of its own.
    f->PictorView1->Layers(0)->Locked = true;
    f->PictorView1->Layers(0)->Transparency = 128;
    f->PictorView1->Layers(0)->Operation = pictor::ielScreen;
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(f->PictorView1->LayersCount(), 2);
    auto* dup = f->PictorView1->Layers(1);
    EXPECT_NE(dup->GUID(), f->PictorView1->Layers(0)->GUID());
    EXPECT_NE(dup->GUID(), rtl::TGUID{});
    EXPECT_TRUE(dup->Locked);
    EXPECT_EQ(dup->Transparency, 128);
    EXPECT_EQ(dup->Operation, pictor::ielScreen);
    EXPECT_EQ(f->PictorView1->LayersCurrent(), 1);
    dup->Locked = false;
    // A different top layer; the current one is the bottom: the copy is of the top.
    dup->Bitmap()->Fill(0x00102030);
    f->iemLayersImageSelect(f, 0);
    EXPECT_EQ(f->PictorView1->LayersCurrent(), 0);
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(f->PictorView1->LayersCount(), 3);
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->Layers(2)->Bitmap(), *dup->Bitmap()), "");
    EXPECT_EQ(f->iemLayers->ImageCount(), 3);
    EXPECT_EQ(f->iemLayers->ImageTopText(2), "Layer 2");
    // A bad thumbnail index does nothing.
    f->iemLayersImageSelect(f, 7);
    EXPECT_EQ(f->PictorView1->LayersCurrent(), 2);
    f->cmdMergeLayersClick(f);
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    f->cmdDeleteLayerClick(f);
    f->cmdDeleteLayerClick(f); // the sole layer turns white
    EXPECT_EQ(f->PictorView1->LayersCount(), 1);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Layers, UndoRestoresTheNewestStepEachPressAndNotAcrossPhotos) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10, 1));
    const auto first = testimg::Clone(*f->PictorView1->IEBitmap());
    {
        TPellumin::TCommandFrame frame(*f);
        ASSERT_TRUE(frame.Active());
        f->PictorView1->IEBitmap()->Fill(0x00000000);
    }
    const auto black = testimg::Clone(*f->PictorView1->IEBitmap());
    {
        TPellumin::TCommandFrame frame(*f);
        f->PictorView1->IEBitmap()->Fill(0x00FFFFFF);
    }
    for (int press = 0; press < 2; ++press) {
        f->btnSkinSpeedButton4Click(f);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *black), "") << press;
    }
    EXPECT_EQ(Locks(), 0);
    // Another photo: its own steps only, so Undo paints nothing of the first into it.
    OpenPhoto(*testimg::PhotoLike(30, 12, 2), "second.png");
    const auto second = testimg::Clone(*f->PictorView1->IEBitmap());
    f->btnSkinSpeedButton4Click(f);
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *second), "");
    (void)first;
}

// With two layers (or alpha) the unlocked preview writes into the layer; every command sees
// and writes the real pixels all the same.
TEST_F(Layers, CommandsWorkOnRealPixelsWhileThePreviewLivesInTheLayer) {
    Create();
    OpenPhoto(*AlphaPhoto());
    const auto real = testimg::Clone(*f->PictorView1->IEBitmap());
    f->TrackBar_Red->SetPosition(60);
    Render();
    EXPECT_EQ(Locks(), 0);
    // The lock gives the real pixels back.
    {
        TPreviewLock lock(*f->IEProcEX1);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real), "");
    }
    // Undo saves of commands hold the real image.
    f->cmdDeleteLayerClick(f); // sole layer: cleared to white, one step saved first
    f->btnSkinSpeedButton4Click(f);
    Render();
    {
        TPreviewLock lock(*f->IEProcEX1);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real, false), "");
    }
    EXPECT_EQ(Locks(), 0);
}

// ---- Files ----

using Files = WindowTest;

TEST_F(Files, OpenFolderListsPhotosAndStartsOneLevelUpNextTime) {
    Create();
    std::filesystem::create_directories(dir.path() + "/photos/sub");
    WritePNG(dir.path() + "/photos/b.png", *testimg::PhotoLike(8, 8));
    WriteJPEG(dir.path() + "/photos/A.JPG", *testimg::PhotoLike(8, 8));
    WriteBytes(dir.path() + "/photos/notes.txt", "x");
    vcl::DialogScript().Directory(dir.path() + "/photos");
    f->btnBrowseFolderClick(f);
    EXPECT_EQ(f->InputPath, dir.path() + "/photos");
    ASSERT_EQ(f->iemPhotos->ImageCount(), 2);
    EXPECT_EQ(f->iemPhotos->ImageBottomText(0), "A.JPG");
    EXPECT_EQ(f->iemPhotos->SelectedImage(), 0);
    EXPECT_EQ(f->pgcSkinPageControlGalleries->ActivePage(), f->tsSkinTabSheetBG);
    // The next dialog starts in the parent; cancelling keeps that parent.
    vcl::DialogScript().Directory("", false);
    f->btnBrowseFolderClick(f);
    EXPECT_EQ(vcl::DialogScript().Log().back().Text, dir.path());
    EXPECT_EQ(f->InputPath, dir.path());
    // A missing folder gives an empty page.
    vcl::DialogScript().Directory(dir.path() + "/gone");
    f->btnBrowseFolderClick(f);
    EXPECT_EQ(f->iemPhotos->ImageCount(), 0);
    // Double-click opens the selected photo.
    vcl::DialogScript().Directory(dir.path() + "/photos");
    f->btnBrowseFolderClick(f);
    f->iemPhotos->SetSelectedImage(1);
    f->iemPhotosDblClick(f);
    EXPECT_EQ(f->PictorView1->IEBitmap()->Width(), 8);
    EXPECT_EQ(f->pgcSkinPageControlGalleries->ActivePage(), f->tsSkinTabSheetLayers);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Files, AnOpenedPhotosGreyHistogramIsShown) {
    Create();
    EXPECT_TRUE(f->HistogramBoxGray->Histogram().empty());
    auto photo = testimg::PhotoLike(40, 30, 8);
    OpenPhoto(*photo);
    ASSERT_EQ(f->HistogramBoxGray->Levels(), 256);
    uint64_t total = 0;
    for (int level = 0; level < 256; ++level) total += f->HistogramBoxGray->Count(pictor::hkGray, level);
    EXPECT_EQ(total, 40u * 30u);
    EXPECT_EQ(f->HistogramBoxGray->HistogramKind(), pictor::HistKind({pictor::hkGray}));
    EXPECT_EQ(f->HistogramBoxGray->GrayColor, rtl::clBlue);
}

TEST_F(Files, ACorruptPhotoOverAnOpenOneKeepsPhotoLayersAndUndo) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10));
    f->cmdDuplicateLayeryClick(f);
    const int undo = f->PictorView1->Proc().UndoCount();
    WriteBytes(ProgramFile("bad.jpg"), "\xFF\xD8\xFF\xE0 truncated");
    EXPECT_FALSE(f->OpenImageFile(ProgramFile("bad.jpg")));
    EXPECT_NE(LastMessage().find("bad.jpg"), std::string::npos);
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo);
    EXPECT_EQ(Locks(), 0);
    EXPECT_FALSE(f->OpenImageFile(ProgramFile("vanished.png")));
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Files, ListFilesFindsTheMaskIgnoringCaseSortedWithHiddenFiles) {
    Create();
    std::filesystem::create_directories(dir.path() + "/src/dir.jpg");
    for (const char* n : {"b.jpg", "A.JPG", ".h.jpg", "c.png"}) WriteBytes(dir.path() + "/src/" + n, "x");
    f->ListFiles(dir.path() + "/src", "*.jpg");
    ASSERT_EQ(f->lstFiles->Items.Count(), 3);
    EXPECT_EQ(f->lstFiles->Items[0], ".h.jpg");
    EXPECT_EQ(f->lstFiles->Items[1], "A.JPG");
    EXPECT_EQ(f->lstFiles->Items[2], "b.jpg");
    f->ListFiles(dir.path() + "/src", "*.gif");
    EXPECT_EQ(f->lstFiles->Items.Count(), 0);
}

TEST_F(Files, SaveWritesTheFlatteningOnlyOnceConfirmed) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10));
    f->cmdDuplicateLayeryClick(f);
    f->cmdDuplicateLayeryClick(f);
    f->PictorView1->Layers(1)->Opacity = 0.5;
    f->PictorView1->Layers(2)->Bitmap()->Fill(0x00204080);
    f->PictorView1->Layers(2)->Opacity = 0.3;
    f->PictorView1->Layers(2)->Operation = pictor::ielScreen;
    // Cancel: three layers, undo and the view stay.
    const int undo = f->PictorView1->Proc().UndoCount();
    vcl::DialogScript().File(vcl::TDialogKind::Save, "", false);
    f->btnSaveClick(f);
    EXPECT_EQ(f->PictorView1->LayersCount(), 3);
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo);
    // An unknown extension: the message, no file, the view unchanged.
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.xyz"));
    f->btnSaveClick(f);
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("out.xyz")));
    EXPECT_EQ(f->PictorView1->LayersCount(), 3);
    EXPECT_EQ(vcl::DialogScript().Log().back().Kind, vcl::TDialogKind::Exception);
    // Confirmed: all three layers flattened (layer 0 too), then the view is emptied.
    std::unique_ptr<TIEBitmap> expected;
    {
        TPreviewLock lock(*f->IEProcEX1);
        expected = f->PictorView1->Flatten(true);
    }
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.png"));
    f->btnSaveClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("out.png")), *expected, false), "");
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Files, TheSaveDialogStartsInThePhotosFolderShowsTheImageAndItsOptionsReachTheFile) {
    Create();
    std::filesystem::create_directories(ProgramFile("photos"));
    OpenPhoto(*testimg::PhotoLike(40, 30), "photos/a.png");
    std::unique_ptr<TIEBitmap> expected;
    {
        TPreviewLock lock(*f->IEProcEX1);
        expected = f->PictorView1->Flatten(true);
    }
    testimg::TFakePictureDialogs dialogs;
    dialogs.answer = ProgramFile("photos/out.jpg");
    // The user's "Advanced" choice for JPEG.
    dialogs.act = [](pictor::TOpenPictorDialog& d) {
        auto& save = dynamic_cast<pictor::TSavePictorDialog&>(d);
        for (const pictor::TIEFormatOption& o : pictor::IEFormatOptions())
            if (o.FileType == pictor::ioJPEG) save.SetOptionValue(o, 12);
    };
    f->btnSaveClick(f);
    ASSERT_EQ(dialogs.shown, 1);
    EXPECT_EQ(dialogs.initialDir, ProgramFile("photos"));
    EXPECT_EQ(dialogs.previewWidth, 40);
    EXPECT_EQ(dialogs.previewHeight, 30);
    EXPECT_EQ(f->SavePictorDialog1->PreviewImage, nullptr); // not kept past the dialog
    // Written at quality 12: the same bytes the writer makes at that quality.
    EXPECT_EQ(testimg::ReadFileText(ProgramFile("photos/out.jpg")),
              std::string(reinterpret_cast<const char*>(pictor::io::WriteJPEG(*expected, 12).data()),
                          pictor::io::WriteJPEG(*expected, 12).size()));
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Files, HandBackWritesUnpreviewedPixelsAndEndsTheProgram) {
    auto photo = AlphaPhoto();
    WritePNG(ProgramFile("image.png"), *photo);
    Create();
    // A bar moved but not applied: the preview lives in the layer, the file must not.
    f->TrackBar_Satu->SetPosition(100);
    Render();
    f->btnSaveToVemoraClick(f);
    EXPECT_TRUE(vcl::Application->Terminated());
    // What the photo flattens to with nothing previewed.
    pictor::TPictorView plain;
    plain.Background = f->PictorView1->Background;
    plain.CurrentLayer()->SetBitmap(testimg::Clone(*photo));
    auto handedBack = ReadFile(ProgramFile("Temp.png"));
    EXPECT_EQ(testimg::CompareBitmaps(*handedBack, *plain.Flatten(true)), "");
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png.tmp")));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "image.png" || e.path().filename() == "Temp.png") << e.path();
}

// A layered document whose layers reach past the canvas opens with each layer whole where it
// lies; duplicating and merging keep the layer's rectangle, and the hand-back holds the canvas's
// part of the composite, worked out from the layers' pixels.
TEST_F(Files, LayersPastTheCanvasOpenWholeAndHandBackTheCanvas) {
    using iotest::TPsdPastTheCanvas;
    Create();
    iotest::WriteBytes(ProgramFile("past.psd"), TPsdPastTheCanvas::File(iotest::psdZip));
    ASSERT_TRUE(f->OpenImageFile(ProgramFile("past.psd")));
    pictor::TPictorView& view = *f->PictorView1;
    ASSERT_EQ(view.LayersCount(), 3);
    const iotest::TPsdLayerSpec specs[] = {TPsdPastTheCanvas::Background(), TPsdPastTheCanvas::Left(),
                                           TPsdPastTheCanvas::Right()};
    const auto rect = [](const pictor::TIELayer& l) { return std::vector<int>{l.PosX, l.PosY, l.Width(), l.Height()}; };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rect(*view.Layers(i)), (std::vector<int>{specs[i].left, specs[i].top, specs[i].width, specs[i].height}));
    const auto right = testimg::Clone(*view.Layers(2)->Bitmap());
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(view.LayersCount(), 4);
    EXPECT_EQ(rect(*view.Layers(3)), (std::vector<int>{40, 10, 40, 30}));
    EXPECT_EQ(testimg::CompareBitmaps(*view.Layers(3)->Bitmap(), *right), "");
    view.SetLayersCurrent(3);
    f->cmdMergeLayersClick(f);
    ASSERT_EQ(view.LayersCount(), 3);
    EXPECT_EQ(rect(*view.Layers(2)), (std::vector<int>{40, 10, 40, 30}));

    f->btnSaveToVemoraClick(f);
    auto back = ReadFile(ProgramFile("Temp.png"));
    ASSERT_EQ(back->Width(), TPsdPastTheCanvas::kWidth);
    ASSERT_EQ(back->Height(), TPsdPastTheCanvas::kHeight);
    int wrong = 0;
    for (int y = 0; y < back->Height(); ++y)
        for (int x = 0; x < back->Width(); ++x) {
            pictor::TRGB want{};
            ASSERT_TRUE(TPsdPastTheCanvas::Shown(x, y, true, want));
            const pictor::TRGB got = back->Pixels_ie24RGB(x, y);
            if ((got.r != want.r || got.g != want.g || got.b != want.b) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Files, HandBackFailuresKeepTheWindowOpen) {
    Create();
    f->btnSaveToVemoraClick(f); // empty view
    EXPECT_EQ(LastMessage(), "There is no image to hand back.");
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
    OpenPhoto(*testimg::PhotoLike(20, 10));
    std::filesystem::create_directory(ProgramFile("Temp.png"));
    f->btnSaveToVemoraClick(f);
    EXPECT_FALSE(vcl::Application->Terminated());
    EXPECT_NE(LastMessage().find("Temp.png"), std::string::npos) << LastMessage();
    EXPECT_TRUE(std::filesystem::is_directory(ProgramFile("Temp.png")));
    EXPECT_FALSE(f->PictorView1->IsEmpty());
    EXPECT_EQ(Locks(), 0);
}

} // namespace

// A picture the window could not work on is refused when it is opened, from its header alone:
// the reader by itself (3 bytes a pixel) would take it, but not beside the window's own copies.
// The message names its size, what it needs and what the computer can give; the picture before
// stays.
TEST_F(Files, APicturePastWhatTheWindowCanWorkOnIsRefusedAtOpen) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10));
    const auto open = [&](const std::string& p) { return f->OpenImageFile(p); };
    EXPECT_EQ(testimg::OpenPastTheWorkingSet(ProgramFile("big.png"), open, [&] { return LastMessage(); },
                                             [&] { return f->PictorView1->IEBitmap()->Width() == 20; }),
              0);
}

namespace {

// What a user does to a photo before saving it: three one-click corrections (one of them works
// through a layer of its own), a live slider and Apply, then Undo.
void RunOfWork(TPellumin& w) {
    w.btnRedPlus1yClick(&w);
    w.btnSkinSpeedButton16Click(&w); // AutoContrast
    w.cmdAutoLevelsClick(&w);
    w.TrackBar_Satu->SetPosition(40);
    w.PictorView1->OwnScheduler().runPending(); // the preview drawn, as the window does when idle
    w.btnApply1Click(&w);
    w.btnSkinSpeedButton4Click(&w); // Undo
}

// Per band of rows of a picture: the CRC of its colour bytes and the sum of them.
struct TBandPrint {
    std::vector<uint32_t> crc;
    std::vector<uint64_t> sum;
};
constexpr int PrintRows = 256;
TBandPrint PrintOf(const std::function<void(int first, int rows, TIEBitmap& band)>& rowsOf, int width, int height) {
    TBandPrint p;
    TIEBitmap band;
    for (int first = 0; first < height; first += PrintRows) {
        const int rows = std::min(PrintRows, height - first);
        rowsOf(first, rows, band);
        uLong crc = crc32(0, Z_NULL, 0);
        uint64_t sum = 0;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* r = band.ScanLine(y);
            crc = crc32(crc, r, static_cast<uInt>(width * 3));
            for (int x = 0; x < width * 3; ++x) sum += r[x];
        }
        p.crc.push_back(static_cast<uint32_t>(crc));
        p.sum.push_back(sum);
    }
    return p;
}

} // namespace

// Under a 2 GB address space, the largest picture the open check admits opens, takes a run of
// work, and is saved as PNG, JPEG and TIFF or handed back, each from the same worked-on state:
// no memory message, and the file read back is the picture that was on screen (JPEG: within its
// loss).
TEST_F(Files, TheLargestPictureTheOpenCheckAdmitsUnderTwoGigabytesIsWorkedOnAndSaved) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    constexpr uint64_t Cap = 2000000000; // prlimit --as=2000000000
    // The size found as the program finds it: under the cap, the check's allowance.
    int64_t allowance = 0;
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int code = testchild::Run(
            [&] {
                const int64_t a = pictor::IEPictureMemory();
                return ::write(fds[1], &a, sizeof a) == static_cast<ssize_t>(sizeof a) ? 0 : 7;
            },
            [] {
                const rlimit cap{Cap, Cap};
                ::setrlimit(RLIMIT_AS, &cap);
            });
        ::close(fds[1]);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(::read(fds[0], &allowance, sizeof allowance), static_cast<ssize_t>(sizeof allowance));
        ::close(fds[0]);
    }
    // The largest 3:2 photo whose working set the check admits. The file, mapped while it is
    // read, takes its size out of the address space the allowance is half of: the search is run
    // again with that, and the file written again smaller.
    int w = 300, h = 200;
    const auto largest = [&](int64_t room) {
        for (int k = 100;; ++k) {
            const int64_t W = 3 * k, H = 2 * k;
            if (pictor::IEWorkingSetBytes(W, H, uint64_t(W) * H * 3, kOwnBytesPerPixel) > uint64_t(room)) break;
            w = static_cast<int>(W);
            h = static_cast<int>(H);
        }
    };
    largest(allowance);
    WritePNG(ProgramFile("large.png"), *testimg::PhotoLike(w, h, 12));
    largest(allowance - static_cast<int64_t>(std::filesystem::file_size(ProgramFile("large.png"))) / 2 - (1 << 20));
    WritePNG(ProgramFile("large.png"), *testimg::PhotoLike(w, h, 12));
    ASSERT_GT(int64_t(w) * h, int64_t(10) << 20) << "a 2 GB cap admits a photo of over 10 MP";

    struct Finish {
        const char* name;
        std::string file;
        std::function<void(TPellumin&)> run;
        bool lossy;
    };
    const Finish finishes[] = {
        {"PNG", ProgramFile("out.png"), [&](TPellumin& x) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.png"));
             x.btnSaveClick(&x);
         }, false},
        {"JPEG", ProgramFile("out.jpg"), [&](TPellumin& x) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.jpg"));
             x.btnSaveClick(&x);
         }, true},
        {"TIFF", ProgramFile("out.tif"), [&](TPellumin& x) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.tif"));
             x.btnSaveClick(&x);
         }, false},
        {"hand-back", ProgramFile("Temp.png"), [](TPellumin& x) { x.btnSaveToVemoraClick(&x); }, false},
    };
    // What the window takes with no picture, for the figure below.
    long baseKiB = 0;
    ASSERT_EQ(testchild::Run([&] {
        Create();
        return 0;
    }, [] {}, &baseKiB), 0);
    for (const Finish& fin : finishes) {
        SCOPED_TRACE(std::string(fin.name) + " of " + std::to_string(w) + " x " + std::to_string(h));
        long peakKiB = 0;
        // The child works and saves under the cap and writes down what was on screen; the file is
        // read back here, out of the cap, as another program would read it.
        const std::string shownFile = ProgramFile("shown.bin");
        const int code = testchild::Run(
            [&] {
                Create();
                if (!f->OpenImageFile(ProgramFile("large.png"))) return 10;
                // A message is something refused: what it said is left for the parent to print.
                const auto said = [&](int code) {
                    testimg::WriteFileText(ProgramFile("note.txt"), testdialogs::ShownMessagesText());
                    return code;
                };
                RunOfWork(*f);
                if (!testdialogs::ShownMessages(true).empty()) return said(11);
                TBandPrint shown;
                {
                    TPreviewLock lock(*f->IEProcEX1);
                    shown = PrintOf([&](int first, int rows, TIEBitmap& band) {
                        f->PictorView1->FlattenRows(true, first, rows, band);
                    }, w, h);
                }
                std::FILE* out = std::fopen(shownFile.c_str(), "wb");
                if (!out) return 16;
                std::fwrite(shown.crc.data(), sizeof(uint32_t), shown.crc.size(), out);
                std::fwrite(shown.sum.data(), sizeof(uint64_t), shown.sum.size(), out);
                std::fclose(out);
                fin.run(*f);
                if (!testdialogs::ShownMessages(true).empty()) return said(12);
                return 0;
            },
            [] {
                // What this test process freed (the pictures it made) goes back to the system, as a
                // program starting afresh holds none of it.
                rtl::EmptyPixelBlockPool();
                ::malloc_trim(0);
                const rlimit cap{Cap, Cap};
                ::setrlimit(RLIMIT_AS, &cap);
            },
            &peakKiB);
        std::ifstream note(ProgramFile("note.txt"));
        const std::string why((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
        ASSERT_EQ(code, 0) << why;
        // The figure the open check's constant is checked against.
        std::printf("%s: %d x %d, peak %.1f bytes a pixel above the empty window\n", fin.name, w, h,
                    (peakKiB - baseKiB) * 1024.0 / (double(w) * h));
        const size_t bands = size_t((h + PrintRows - 1) / PrintRows);
        TBandPrint shown;
        shown.crc.resize(bands);
        shown.sum.resize(bands);
        std::FILE* in = std::fopen(shownFile.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(shown.crc.data(), sizeof(uint32_t), bands, in), bands);
        ASSERT_EQ(std::fread(shown.sum.data(), sizeof(uint64_t), bands, in), bands);
        std::fclose(in);
        TIEBitmap back;
        pictor::TPictorIO(&back).LoadFromFile(fin.file);
        ASSERT_EQ(back.Width(), w);
        ASSERT_EQ(back.Height(), h);
        const TBandPrint read = PrintOf([&](int first, int rows, TIEBitmap& band) {
            band.Assign(TIEBitmap(back, 0, first, w, rows));
        }, w, h);
        for (size_t i = 0; i < bands; ++i) {
            if (!fin.lossy) EXPECT_EQ(read.crc[i], shown.crc[i]) << "band " << i;
            const double rows = double(std::min(PrintRows, h - int(i) * PrintRows));
            EXPECT_NEAR(double(read.sum[i]) / (double(w) * 3 * rows), double(shown.sum[i]) / (double(w) * 3 * rows), 1.0)
                << "band " << i;
        }
        std::filesystem::remove(fin.file);
    }
}
