// The toolbar's previews dialogs ("All Correction", "Effect") driven through the dialog script,
// and the preview lock back at its level after every handler of the window.
#include <functional>
#include <stdexcept>
#include <vector>

#include "TonvaleTestSupport.h"
#include "platform/pictor/PreviewsDialog.h"
#include "platform/rtl/PixelMemory.h"
#include "support/PreviewsScript.h"

using namespace tonvale;
using namespace tonvaletest;

namespace {

using PreviewsButtons = WindowTest;

struct ButtonCase {
    const char* name;
    void (*click)(TPellumin&);
    std::vector<pictor::TPreviewEffect> pages;
};

const ButtonCase kButtons[] = {
    {"All Correction",
     [](TPellumin& w) { w.btn2Click(&w); },
     {pictor::peContrast, pictor::peHSV, pictor::peHSL, pictor::peRGB, pictor::peEqualize, pictor::peFFT,
      pictor::peGamma, pictor::peSharpen, pictor::peAutoEnhance}},
    {"Effect",
     [](TPellumin& w) { w.btn3Click(&w); },
     {pictor::peUserFilt, pictor::peBumpMap, pictor::peLens, pictor::peWave, pictor::peMorph, pictor::peRotate,
      pictor::peResize, pictor::peSoftShadow, pictor::peCrop}},
};

TEST_F(PreviewsButtons, NothingOpensOnAnEmptyView) {
    Create();
    for (const ButtonCase& b : kButtons) {
        bool shown = false;
        vcl::DialogScript().Modal([&](vcl::TCustomForm&) {
            shown = true;
            return vcl::mrCancel;
        });
        b.click(*f);
        EXPECT_FALSE(shown) << b.name;
        EXPECT_EQ(Locks(), 1) << b.name; // the start-up lock, as it was
        vcl::DialogScript().Clear();
    }
    // The toolbar buttons are wired to them.
    EXPECT_EQ(f->btn2->Hint, "All Correction");
    EXPECT_EQ(f->btn3->Hint, "Effect");
}

// An alpha photo: the unlocked preview is written into the layer, so the dialog only sees the
// real pixels when the lock is held.
TEST_F(PreviewsButtons, ShowTheirPagesInOrderResizableAtDefaultSizeAndCancelLeavesTheLayer) {
    Create();
    OpenPhoto(*AlphaPhoto());
    const auto real = testimg::Clone(*f->PictorView1->IEBitmap());
    f->TrackBar_Blue->SetPosition(-60);
    Render();
    ASSERT_EQ(Locks(), 0);
    for (const ButtonCase& b : kButtons) {
        const int undo = f->PictorView1->Proc().UndoCount();
        int locksInside = -1;
        std::vector<pictor::TPreviewEffect> pages;
        vcl::DialogScript().Modal([&](vcl::TCustomForm& form) {
            auto* d = dynamic_cast<pictor::TPreviewsDialog*>(&form);
            EXPECT_NE(d, nullptr);
            if (!d) return vcl::mrCancel;
            locksInside = Locks();
            for (int i = 0; i < d->PageCount(); ++i) pages.push_back(d->Page(i).Def->Effect);
            EXPECT_EQ(d->BorderStyle, vcl::bsSizeable) << b.name;
            // -1 for place and size: the default size, centred on the screen.
            EXPECT_EQ(d->Width(), pictor::TPreviewsDialog::DefaultWidth) << b.name;
            EXPECT_EQ(d->Height(), pictor::TPreviewsDialog::DefaultHeight) << b.name;
            EXPECT_EQ(d->Position, vcl::poScreenCenter) << b.name;
            // The dialog works on the real pixels, reduced.
            EXPECT_EQ(d->Reduced().Width(), real->Width()) << b.name;
            d->CancelButton()->Click();
            return d->ModalResult();
        });
        b.click(*f);
        EXPECT_EQ(vcl::DialogScript().Pending(), 0) << b.name;
        EXPECT_EQ(pages, b.pages) << b.name;
        EXPECT_EQ(locksInside, 1) << b.name;
        EXPECT_EQ(Locks(), 0) << b.name;
        EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo) << b.name;
        TPreviewLock lock(*f->IEProcEX1);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real), "") << b.name;
    }
}

TEST_F(PreviewsButtons, OkAppliesToTheRealPixelsAsOneStepAndAFailureReleasesTheLock) {
    Create();
    OpenPhoto(*testimg::PhotoLike(60, 40, 9));
    f->cmdDuplicateLayeryClick(f); // two layers: the preview lives in the layer
    f->TrackBar_Red->SetPosition(50);
    Render();
    const auto real = [&] {
        TPreviewLock lock(*f->IEProcEX1);
        return testimg::Clone(*f->PictorView1->IEBitmap());
    }();
    const int undo = f->PictorView1->Proc().UndoCount();
    testimg::ScriptPreviewsOk(pictor::peRGB, "Red", 40);
    f->btn2Click(f);
    EXPECT_EQ(Locks(), 0);
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo + 1);
    {
        TPreviewLock lock(*f->IEProcEX1);
        // Red raised by 40 on the real pixels (the live bar's preview is not baked in).
        pictor::TIEBitmap& now = *f->PictorView1->IEBitmap();
        for (int y = 0; y < 40; y += 9)
            for (int x = 0; x < 60; x += 7) {
                const pictor::TRGB was = real->Pixels_ie24RGB(x, y), is = now.Pixels_ie24RGB(x, y);
                EXPECT_EQ(is.r, std::min(255, was.r + 40)) << x << "," << y;
                EXPECT_EQ(is.g, was.g);
                EXPECT_EQ(is.b, was.b);
            }
    }
    // The live bar still stands: the preview goes on over the changed layer.
    EXPECT_EQ(f->TrackBar_Red->Position(), 50);

    vcl::DialogScript().Modal([](vcl::TCustomForm&) -> vcl::TModalResult { throw std::runtime_error("boom"); });
    EXPECT_THROW(f->btn3Click(f), std::runtime_error);
    EXPECT_EQ(Locks(), 0);
}

// ---- The layer thumbnails ----

using Thumbnails = WindowTest;

TEST_F(Thumbnails, ApplyAndUndoDrawTheCurrentLayersThumbnailAnew) {
    Create();
    OpenPhoto(*testimg::PhotoLike(64, 48, 5));
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(f->iemLayers->ImageCount(), 2);
    const auto before = testimg::Clone(*f->iemLayers->Thumbnail(1));
    f->TrackBar_Red->SetPosition(80);
    Render();
    f->btnApply1Click(f);
    // The thumbnail shows the applied layer, as a fresh thumbnail of it would.
    const auto fresh = FreshThumbnail(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(1), *fresh), "");
    EXPECT_NE(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(1), *before), "");
    // The layer below was not touched: its thumbnail stays.
    EXPECT_EQ(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(0), *before), "");
    f->btnSkinSpeedButton4Click(f);
    Render();
    EXPECT_EQ(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(1), *before), "");
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Thumbnails, APageAppliedFromThePreviewsDialogShowsInTheLayerList) {
    Create();
    f->Show();
    OpenPhoto(*testimg::PhotoLike(64, 48, 5));
    ASSERT_EQ(f->iemLayers->ImageCount(), 1);
    const auto before = testimg::Clone(*f->iemLayers->Thumbnail(0));
    testimg::ScriptPreviewsOk(pictor::peRGB, "Red", 120);
    f->btn2Click(f);
    ASSERT_EQ(vcl::DialogScript().Pending(), 0);
    ASSERT_EQ(f->iemLayers->ImageCount(), 1);
    std::unique_ptr<pictor::TIEBitmap> fresh;
    {
        TPreviewLock lock(*f->IEProcEX1);
        fresh = FreshThumbnail(0);
    }
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(f->iemLayers->Thumbnail(0), nullptr);
    EXPECT_NE(testimg::CompareBitmaps(*fresh, *before), "") << "the page changed nothing";
    EXPECT_EQ(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(0), *fresh), "");
    EXPECT_EQ(Locks(), 0);
}

// ---- The lock after every handler ----

using LockBalance = WindowTest;

struct HandlerCase {
    const char* name;
    std::function<void(TPellumin&)> run;
};

// Every handler the user can reach (and the helpers other parts call), each with the dialogs it
// may open answered "Cancel".
std::vector<HandlerCase> AllHandlers() {
    using O = rtl::TObject;
    auto h = [](const char* n, void (TPellumin::*m)(O*)) {
        return HandlerCase{n, [m](TPellumin& w) { (w.*m)(&w); }};
    };
    auto cancelModal = [](const char* n, void (TPellumin::*m)(O*)) {
        return HandlerCase{n, [m](TPellumin& w) {
                               vcl::DialogScript().Modal([](vcl::TCustomForm&) { return vcl::mrCancel; });
                               (w.*m)(&w);
                           }};
    };
    return {
        h("btnApply1Click", &TPellumin::btnApply1Click),
        h("Apply2Click", &TPellumin::Apply2Click),
        h("btnReset1Click", &TPellumin::btnReset1Click),
        h("CheckBox_FillBackLightActiveClick", &TPellumin::CheckBox_FillBackLightActiveClick),
        h("chk_Auto1Click", &TPellumin::chk_Auto1Click),
        h("chk_Auto2Click", &TPellumin::chk_Auto2Click),
        h("chk_Auto3Click", &TPellumin::chk_Auto3Click),
        h("chk_AutoWhiteBalanceClick", &TPellumin::chk_AutoWhiteBalanceClick),
        h("TrackBar_Brightness", &TPellumin::n),
        h("TrackBar_ContrastChange", &TPellumin::TrackBar_ContrastChange),
        h("TrackBar_SatuChange", &TPellumin::TrackBar_SatuChange),
        h("TrackBar_FBRadiusChange", &TPellumin::TrackBar_FBRadiusChange),
        h("txtSmartFlashRadiusChange", &TPellumin::txtSmartFlashRadiusChange),
        h("txtReduceHighliteRadiusChange", &TPellumin::txtReduceHighliteRadiusChange),
        {"RefreshControlStates", [](TPellumin& w) { w.RefreshControlStates(); }},
        {"RefreshLayerList", [](TPellumin& w) { w.RefreshLayerList(); }},
        {"iemLayersImageSelect 0", [](TPellumin& w) { w.iemLayersImageSelect(&w, 0); }},
        {"iemLayersImageSelect bad", [](TPellumin& w) { w.iemLayersImageSelect(&w, 7); }},
        h("tbTransparencyChange", &TPellumin::tbTransparencyChange),
        h("cboBlendModesChange", &TPellumin::cboBlendModesChange),
        h("chkVisibleClick", &TPellumin::chkVisibleClick),
        h("cmdDuplicateLayeryClick", &TPellumin::cmdDuplicateLayeryClick),
        h("cmdMergeLayersClick", &TPellumin::cmdMergeLayersClick),
        h("cmdDeleteLayerClick", &TPellumin::cmdDeleteLayerClick),
        h("btnSkinSpeedButton4Click", &TPellumin::btnSkinSpeedButton4Click),
        h("Undo1Click", &TPellumin::Undo1Click),
        h("Redo1Click", &TPellumin::Redo1Click),
        h("cmdUndoClick", &TPellumin::cmdUndoClick),
        h("cmdRedoClick", &TPellumin::cmdRedoClick),
        h("spSkinSpeedButton5Click", &TPellumin::spSkinSpeedButton5Click),
        h("btn4Click", &TPellumin::btn4Click),
        h("btnMarqueeSelectionClick", &TPellumin::btnMarqueeSelectionClick),
        h("btnEllipticalSelectionClick", &TPellumin::btnEllipticalSelectionClick),
        h("btnLassoSelectionClick", &TPellumin::btnLassoSelectionClick),
        h("btnMagicWandClick", &TPellumin::btnMagicWandClick),
        h("btnZoomClick", &TPellumin::btnZoomClick),
        cancelModal("btn2Click", &TPellumin::btn2Click),
        cancelModal("btn3Click", &TPellumin::btn3Click),
        cancelModal("btnCurveClick", &TPellumin::btnCurveClick),
        h("PictorView1ImageChange", &TPellumin::PictorView1ImageChange),
        {"PictorView1LayerNotify", [](TPellumin& w) { w.PictorView1LayerNotify(&w, 0, pictor::ielSelected); }},
        h("PictorView1SelectionChange", &TPellumin::PictorView1SelectionChange),
        h("IEProcEX1Filter_FinishWork", &TPellumin::IEProcEX1Filter_FinishWork),
        {"IEProcEX1Filter_Progress", [](TPellumin& w) { w.IEProcEX1Filter_Progress(&w, 50); }},
        {"btnBrowseFolderClick",
         [](TPellumin& w) {
             vcl::DialogScript().Directory("", false);
             w.btnBrowseFolderClick(&w);
         }},
        h("iemPhotosDblClick", &TPellumin::iemPhotosDblClick),
        {"btnSaveClick",
         [](TPellumin& w) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, "", false);
             w.btnSaveClick(&w);
         }},
        h("FormShow", &TPellumin::FormShow),
        h("FormActivate", &TPellumin::FormActivate),
    };
}

TEST_F(LockBalance, EveryHandlerLeavesTheLockAtItsLevel) {
    Create();
    // Before the first photo the start-up lock stays held by every handler.
    for (const HandlerCase& c : AllHandlers()) {
        c.run(*f);
        EXPECT_EQ(Locks(), 1) << "empty view: " << c.name;
        vcl::DialogScript().Clear();
    }
    // With two layers and alpha (the preview written into the layer), and under a lock someone
    // else holds.
    OpenPhoto(*AlphaPhoto());
    f->cmdDuplicateLayeryClick(f);
    f->TrackBar_Green->SetPosition(30);
    for (int outer = 0; outer < 2; ++outer) {
        std::unique_ptr<TPreviewLock> held;
        if (outer) held = std::make_unique<TPreviewLock>(*f->IEProcEX1);
        for (const HandlerCase& c : AllHandlers()) {
            c.run(*f);
            EXPECT_EQ(Locks(), outer) << c.name << (outer ? " under a lock" : "");
            EXPECT_EQ(vcl::DialogScript().Pending(), 0) << c.name;
            vcl::DialogScript().Clear();
            // Keep a second layer for the layer commands that follow.
            if (f->PictorView1->LayersCount() < 2) f->cmdDuplicateLayeryClick(f);
        }
    }
    EXPECT_EQ(Locks(), 0);
}

} // namespace

// ---- Out of memory ----

namespace {

using OutOfMemory = WindowTest;

// What the window's controls show: each bar's position, box's tick, field's text and list's
// line, by name.
std::string ControlValues(const TPellumin& w) {
    std::string values;
    for (int i = 0; i < w.ComponentCount(); ++i) {
        const rtl::TComponent* c = w.Components(i);
        std::string value;
        if (auto* bar = dynamic_cast<const vcl::TTrackBar*>(c)) value = std::to_string(bar->Position());
        else if (auto* box = dynamic_cast<const vcl::TCheckBox*>(c)) value = box->Checked() ? "ticked" : "clear";
        else if (auto* field = dynamic_cast<const vcl::TCustomEdit*>(c)) value = "'" + field->Text() + "'";
        else if (auto* list = dynamic_cast<const vcl::TComboBox*>(c)) value = std::to_string(list->ItemIndex());
        else continue;
        values += c->Name + "=" + value + " ";
    }
    return values;
}

// What the view shows: its front buffer once everything due is drawn.
std::unique_ptr<pictor::TIEBitmap> Shown(TPellumin& w) {
    rtl::TBitmap front;
    front.Assign(&w.PictorView1->FrontBuffer());
    pictor::TIEBitmap wrapped;
    wrapped.EncapsulateTBitmap(&front);
    return testimg::Clone(wrapped);
}

struct MemoryCase {
    const char* message;
    void (*prepare)(TPellumin&);
    void (*click)(TPellumin&);
};

// The live adjustment as the user left it before each command: bars, a tick and a radius.
void SetLiveAdjustment(TPellumin& w) {
    w.TrackBar_Satu->SetPosition(40);
    w.TrackBar_Red->SetPosition(-30);
    w.TrackBar_Temp->SetPosition(6000);
    w.chk_Auto2->SetChecked(true);
    w.txtSmartFlashRadius->SetText("230");
}

const MemoryCase kMemoryCases[] = {
    {"Not enough memory to apply the corrections", SetLiveAdjustment, [](TPellumin& w) { w.btnApply1Click(&w); }},
    {"Not enough memory to apply the corrections", SetLiveAdjustment, [](TPellumin& w) { w.Apply2Click(&w); }},
    {"Not enough memory to apply the correction", [](TPellumin&) {}, [](TPellumin& w) { w.btnRedPlus1yClick(&w); }},
    {"Not enough memory to apply the correction", [](TPellumin&) {}, [](TPellumin& w) { w.UnsharpMask1Click(&w); }},
    // The one-click corrections that go through the live chain, and reset it.
    {"Not enough memory to apply the correction", SetLiveAdjustment,
     [](TPellumin& w) { w.btnRedPlus1yClick(&w); }},
    {"Not enough memory to apply the correction", SetLiveAdjustment,
     [](TPellumin& w) { w.btnSkinSpeedButton10Click(&w); }},
    {"Not enough memory to apply the correction", SetLiveAdjustment,
     [](TPellumin& w) { w.btnSkinSpeedButton8Click(&w); }},
    {"Not enough memory to apply the correction", SetLiveAdjustment,
     [](TPellumin& w) { w.btnSkinSpeedButton9Click(&w); }},
    // (Undo makes room by dropping older steps instead: see AnUndoShortOfMemory... below.)
};

} // namespace

// Each command is run with its first picture-sized block refused, then its second, and so on, until
// it finishes: every run that runs out of memory halfway leaves the photo's pixels and both undo
// lists as they were, the preview lock at its level, the controls as the user set them and the
// view showing their preview, and says so. With an alpha channel the preview lives in the layer's
// pixels; without, only in what the view draws.
TEST_F(OutOfMemory, ACommandOutOfMemoryAnywhereLeavesThePhotoItsStepsAndTheControlsAsTheyWere) {
    Create();
    const std::unique_ptr<pictor::TIEBitmap> photos[] = {AlphaPhoto(), testimg::PhotoLike(48, 32, 4)};
    for (const auto& photo : photos) {
        for (const MemoryCase& c : kMemoryCases) {
            SCOPED_TRACE(std::string(c.message) + (photo->HasAlphaChannel() ? ", alpha" : ""));
            OpenPhoto(*photo);
            c.prepare(*f);
            Render();
            ASSERT_EQ(Locks(), 0);
            const auto real = [&] {
                TPreviewLock lock(*f->IEProcEX1);
                return testimg::Clone(*f->PictorView1->IEBitmap());
            }();
            const auto previewed = testimg::Clone(*f->PictorView1->IEBitmap());
            const auto shown = Shown(*f);
            const std::string controls = ControlValues(*f);
            const int undo = f->PictorView1->Proc().UndoCount(), liveUndo = f->IEProcEX1->UndoCount();
            const int redo = f->PictorView1->Proc().RedoCount(), liveRedo = f->IEProcEX1->RedoCount();
            int granted = 0;
            for (;; ++granted) {
                ASSERT_LT(granted, 200) << "the command never finished";
                vcl::DialogScript().Clear();
                {
                    rtl::TPixelBlockFailureScope shortage(48 * 32, granted);
                    c.click(*f);
                    if (shortage.Refused() == 0) break;
                }
                Render();
                SCOPED_TRACE("block " + std::to_string(granted));
                EXPECT_EQ(LastMessage(), c.message);
                EXPECT_EQ(ControlValues(*f), controls);
                EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *previewed), "");
                EXPECT_EQ(testimg::CompareBitmaps(*Shown(*f), *shown), "");
                EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo);
                EXPECT_EQ(f->IEProcEX1->UndoCount(), liveUndo);
                EXPECT_EQ(f->PictorView1->Proc().RedoCount(), redo);
                EXPECT_EQ(f->IEProcEX1->RedoCount(), liveRedo);
                EXPECT_EQ(Locks(), 0);
                TPreviewLock lock(*f->IEProcEX1);
                EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real), "");
            }
            EXPECT_GT(granted, 0) << "the command asked for no picture-sized block";
            TPreviewLock lock(*f->IEProcEX1);
            EXPECT_NE(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real), "") << "the command did its work";
            EXPECT_EQ(LastMessage().find("Not enough memory"), std::string::npos);
        }
    }
}

namespace {

// A command of the window, what it says when refused for memory, and how to set it up.
struct RefusedCase {
    const char* name;
    const char* message;
    void (*prepare)(TPellumin&);
    void (*click)(TPellumin&);
};

void NoSetUp(TPellumin&) {}
void TwoLayers(TPellumin& w) { w.cmdDuplicateLayeryClick(&w); }

const RefusedCase kRefusedCases[] = {
    {"AutoContrast", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnSkinSpeedButton16Click(&w); }},
    {"Auto Brightness", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnSkinSpeedButton15Click(&w); }},
    {"Auto Color", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnSkinSpeedButton1Click(&w); }},
    {"Auto Levels", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.cmdAutoLevelsClick(&w); }},
    {"AutoColor", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.BtnAutoColorClick(&w); }},
    {"Auto Correction", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.SpeedButton5Click(&w); }},
    {"Auto Lighting", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnAutoContrastBatchClick(&w); }},
    {"Gray Balance", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.GrayBalance1Click(&w); }},
    {"Clear Image 3", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnSkinSpeedButton18Click(&w); }},
    {"Auto Enhance 1", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnSkinSpeedButton10Click(&w); }},
    {"Black Plus", "Not enough memory to apply the correction", NoSetUp,
     [](TPellumin& w) { w.btnBlackPlus1yClick(&w); }},
    {"Apply", "Not enough memory to apply the corrections", SetLiveAdjustment,
     [](TPellumin& w) { w.btnApply1Click(&w); }},
    {"Duplicate", "Not enough memory to duplicate the layer", NoSetUp,
     [](TPellumin& w) { w.cmdDuplicateLayeryClick(&w); }},
    {"Merge", "Not enough memory to merge the layers", TwoLayers,
     [](TPellumin& w) { w.cmdMergeLayersClick(&w); }},
    {"Delete layer", "Not enough memory to delete the layer", TwoLayers,
     [](TPellumin& w) { w.cmdDeleteLayerClick(&w); }},
};

// The layers as the user sees them: count, current, and each one's blend, opacity, visibility
// and real pixels.
struct TLayersSeen {
    int count = 0, current = 0;
    std::vector<std::string> settings;
    std::vector<std::unique_ptr<pictor::TIEBitmap>> pixels;
};
TLayersSeen LayersSeen(TPellumin& w) {
    TPreviewLock lock(*w.IEProcEX1);
    TLayersSeen s;
    s.count = w.PictorView1->LayersCount();
    s.current = w.PictorView1->LayersCurrent();
    for (int i = 0; i < s.count; ++i) {
        const pictor::TIELayer& l = *w.PictorView1->Layers(i);
        s.settings.push_back(std::to_string(l.Operation) + " " + std::to_string(l.Opacity) + (l.Visible ? " shown" : ""));
        s.pixels.push_back(testimg::Clone(*l.Bitmap()));
    }
    return s;
}

} // namespace

// Each command is refused at its first picture-sized block, then its second, and so on until it
// finishes. Every refusal says "Not enough memory to <what the user did>" and nothing of the
// pack's inner words, takes back the layers the command made (AutoContrast's averaging layer
// among them) with their pixels and settings, and leaves the window working: a correction after
// it applies, and a save writes the picture on screen.
TEST_F(OutOfMemory, ARefusedCommandTakesItsLayersBackAndEverythingElseStillWorks) {
    Create();
    const auto photo = testimg::PhotoLike(48, 32, 4);
    for (const RefusedCase& c : kRefusedCases) {
        int refusals = 0;
        for (int granted = 0;; ++granted) {
            ASSERT_LT(granted, 200) << c.name << " never finished";
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(granted));
            OpenPhoto(*photo);
            c.prepare(*f);
            Render();
            const TLayersSeen before = LayersSeen(*f);
            vcl::DialogScript().Clear();
            {
                rtl::TPixelBlockFailureScope shortage(48 * 32, granted);
                c.click(*f);
                if (shortage.Refused() == 0) break;
            }
            ++refusals;
            Render();
            const auto& log = vcl::DialogScript().Log();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].Text, c.message);
            const TLayersSeen after = LayersSeen(*f);
            ASSERT_EQ(after.count, before.count);
            EXPECT_EQ(after.current, before.current);
            EXPECT_EQ(after.settings, before.settings);
            for (int i = 0; i < after.count; ++i)
                EXPECT_EQ(testimg::CompareBitmaps(*after.pixels[i], *before.pixels[i]), "") << "layer " << i;
            EXPECT_EQ(Locks(), 0);
            EXPECT_FALSE(f->PictorView1->IsEmpty());

            // Another correction applies.
            vcl::DialogScript().Clear();
            f->btnRedPlus1yClick(f);
            EXPECT_TRUE(vcl::DialogScript().Log().empty()) << LastMessage();
            {
                TPreviewLock lock(*f->IEProcEX1);
                EXPECT_NE(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *before.pixels[before.current]), "");
            }
            // And the picture on screen saves.
            std::unique_ptr<pictor::TIEBitmap> shown;
            {
                TPreviewLock lock(*f->IEProcEX1);
                shown = f->PictorView1->Flatten(true);
            }
            vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("after.png"));
            f->btnSaveClick(f);
            EXPECT_EQ(LastMessage().find("Not enough memory"), std::string::npos) << LastMessage();
            EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("after.png")), *shown, false), "");
            std::filesystem::remove(ProgramFile("after.png"));
        }
        EXPECT_GT(refusals, 0) << c.name << " asked for no picture-sized block";
    }
}

// An undo short of memory drops older undo steps until it fits, and says so once: with an
// adjustment pending, the picture before the last correction comes back. With no older step to
// drop it is refused, the picture and the step as they were.
TEST_F(OutOfMemory, AnUndoShortOfMemoryDropsOlderStepsOrIsRefusedWhenNoneAreLeft) {
    Create();
    const auto photo = testimg::PhotoLike(48, 32, 4);
    struct Case {
        const char* name;
        bool onlyItsOwnStep; // every other step of both lists gone beforehand
        const char* message;
    };
    const Case cases[] = {
        {"older steps to drop", false, pictor::IEStepsDroppedText},
        {"nothing to drop", true, "Not enough memory to undo"},
    };
    for (const Case& c : cases) {
        int refusals = 0;
        for (int granted = 0;; ++granted) {
            ASSERT_LT(granted, 200) << "the undo never finished";
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(granted));
            OpenPhoto(*photo);
            f->btnRedPlus1yClick(f);
            const auto once = [&] {
                TPreviewLock lock(*f->IEProcEX1);
                return testimg::Clone(*f->PictorView1->IEBitmap());
            }();
            f->btnRedPlus1yClick(f);
            SetLiveAdjustment(*f);
            Render();
            if (c.onlyItsOwnStep) {
                f->IEProcEX1->ClearAllUndo();
                f->IEProcEX1->ClearAllRedo();
                f->PictorView1->Proc().ClearAllRedo();
                while (f->PictorView1->Proc().UndoCount() > 1) f->PictorView1->Proc().DropOldestUndo();
            }
            const auto twice = [&] {
                TPreviewLock lock(*f->IEProcEX1);
                return testimg::Clone(*f->PictorView1->IEBitmap());
            }();
            const int steps = f->PictorView1->Proc().UndoCount() + f->IEProcEX1->UndoCount();
            vcl::DialogScript().Clear();
            {
                rtl::TPixelBlockFailureScope shortage(48 * 32, granted);
                f->btnSkinSpeedButton4Click(f);
                if (shortage.Refused() == 0) break;
            }
            ++refusals;
            Render();
            const auto& log = vcl::DialogScript().Log();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].Text, c.message);
            EXPECT_EQ(Locks(), 0);
            TPreviewLock lock(*f->IEProcEX1);
            if (c.onlyItsOwnStep) {
                EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *twice), "");
                EXPECT_EQ(f->PictorView1->Proc().UndoCount(), 1);
            } else {
                EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *once), "");
                EXPECT_LT(f->PictorView1->Proc().UndoCount() + f->IEProcEX1->UndoCount(), steps);
                EXPECT_GE(f->PictorView1->Proc().UndoCount(), 1) << "the step it restored stays";
            }
        }
        EXPECT_GT(refusals, 0) << "the undo asked for no picture-sized block";
    }
}
