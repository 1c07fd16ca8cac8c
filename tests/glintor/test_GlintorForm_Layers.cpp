// The effects window's layer commands headless: the effect layer's opacity, Preview, quarter
// turn and inversion with their layer-count gates, the blend list, the layer list, duplicate,
// merge, skin, the fixed mask and gradient files, one-step undo and redo, the correction previews
// and the zoom mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GlintorTestSupport.h"
#include "platform/pictor/IERenderOperationNames.h"
#include "platform/pictor/PreviewsDialog.h"
#include "platform/rtl/PixelMemory.h"
#include "processing/BlendFormulas.h"
#include "processing/PictorProc.h"
#include "support/ChildProcess.h"
#include "support/ShownMessages.h"
#include "support/PreviewsScript.h"
#include "support/TestImageFiles.h"

using namespace glintortest;

namespace {

struct LayerCommands : WindowTest {
    // The window over a photo-like hand-in with a "Cool Random" effect (a Screen overlay) and,
    // when asked, an Effect Style mask above it; the effect layer (1) or the mask (2) current.
    void CreateWith(int layers) {
        HandIn(*testimg::PhotoLike(64, 48, 3));
        AddEffect(1, "Glow", *testimg::PhotoLike(32, 24, 11));
        AddEffect(2, "Haze", *testimg::PhotoLike(32, 24, 12));
        AddStyle("Oval", *HalfWhiteMask(40, 30));
        Create();
        if (layers >= 2) f->iemScreenDblClick(f);
        if (layers >= 3) f->iemEffectStyleDblClick(f);
        ASSERT_EQ(Layers(), layers);
    }
    void Empty() {
        View().LayersClear();
        View().ClearAll();
        ASSERT_TRUE(View().IsEmpty());
    }
    std::unique_ptr<pictor::TIEBitmap> LayerCopy(int i) { return testimg::Clone(*View().Layers(i)->Bitmap()); }
};

} // namespace

// Which command acts with how many layers: the view's own state before and after.
TEST_F(LayerCommands, CommandsActOnlyWithTheirLayers) {
    struct Case {
        const char* name;
        std::function<void(glintor::TfrmGlintor&)> run;
        int needs; // the fewest layers it acts with
    };
    const Case cases[] = {
        {"opacity bar", [](glintor::TfrmGlintor& w) { w.tbTransparency->SetPosition(w.tbTransparency->Position() == 40 ? 41 : 40); }, 2},
        {"Preview", [](glintor::TfrmGlintor& w) { w.cxVisible->SetChecked(!w.cxVisible->Checked()); }, 2},
        {"Rotate Effect", [](glintor::TfrmGlintor& w) { w.SpeedButton30Click(&w); }, 2},
        {"Inverse Effect", [](glintor::TfrmGlintor& w) { w.spSkinSpeedButton8Click(&w); }, 3},
        {"Merge", [](glintor::TfrmGlintor& w) { w.cmdMergeLayersClickClick(&w); }, 2},
        {"Merge All Layers", [](glintor::TfrmGlintor& w) { w.cmdApplyChannelOffsetClick(&w); }, 2},
    };
    for (const Case& c : cases) {
        for (int layers = 1; layers <= 3; ++layers) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(layers) + " layers");
            CreateWith(layers);
            const auto top = LayerCopy(Layers() - 1);
            const double opacity = layers > 1 ? View().Layers(1)->Opacity : 0;
            const bool visible = layers > 1 && View().Layers(1)->Visible;
            c.run(*f);
            const bool changed = Layers() != layers || (layers > 1 && (View().Layers(1)->Opacity != opacity ||
                                                                         View().Layers(1)->Visible != visible)) ||
                                 testimg::CompareBitmaps(*View().Layers(Layers() - 1)->Bitmap(), *top) != "";
            EXPECT_EQ(changed, layers >= c.needs);
            TearDown();
            SetUp();
        }
    }
    // An empty view: nothing at all.
    CreateWith(1);
    Empty();
    for (const Case& c : cases) {
        c.run(*f);
        EXPECT_EQ(Layers(), 1) << c.name;
        EXPECT_TRUE(View().IsEmpty()) << c.name;
    }
}

TEST_F(LayerCommands, OpacityBarAndPreviewAddressTheEffectLayerWhateverIsCurrent) {
    CreateWith(3);
    ASSERT_EQ(View().LayersCurrent(), 2);
    for (const auto& [position, opacity] : std::vector<std::pair<int, double>>{{0, 0.0}, {37, 0.37}, {100, 1.0}}) {
        f->tbTransparency->SetPosition(position);
        EXPECT_DOUBLE_EQ(View().Layers(1)->Opacity, opacity) << position;
    }
    EXPECT_DOUBLE_EQ(View().Layers(2)->Opacity, 1.0);
    EXPECT_EQ(View().LayersCurrent(), 2);
    // Unticking hides the effect and makes it current; the photo stays shown.
    f->cxVisible->SetChecked(false);
    f->cxVisibleClick(f);
    EXPECT_FALSE(View().Layers(1)->Visible);
    EXPECT_TRUE(View().Layers(0)->Visible);
    EXPECT_EQ(View().LayersCurrent(), 1);
    f->cxVisible->SetChecked(true);
    f->cxVisibleClick(f);
    EXPECT_TRUE(View().Layers(1)->Visible);
}

TEST_F(LayerCommands, RotateTurnsTheCurrentLayerAQuarterAndInverseNegatesIt) {
    CreateWith(2);
    const auto effect = LayerCopy(1);
    const int w = effect->Width(), h = effect->Height();
    f->SpeedButton30Click(f);
    pictor::TIEBitmap& turned = *View().Layers(1)->Bitmap();
    ASSERT_EQ(turned.Width(), h);
    ASSERT_EQ(turned.Height(), w);
    // Counter-clockwise and exact: source (x, y) lands on (y, w - 1 - x).
    for (int y = 0; y < h; y += 5)
        for (int x = 0; x < w; x += 3) {
            const pictor::TRGB a = effect->Pixels_ie24RGB(x, y), b = turned.Pixels_ie24RGB(y, w - 1 - x);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
        }

    TearDown();
    SetUp();
    CreateWith(3);
    const auto mask = LayerCopy(2);
    const auto photo = LayerCopy(0);
    f->spSkinSpeedButton8Click(f);
    pictor::TIEBitmap& inverted = *View().Layers(2)->Bitmap();
    for (int y = 0; y < mask->Height(); ++y)
        for (int x = 0; x < mask->Width(); ++x) {
            const pictor::TRGB a = mask->Pixels_ie24RGB(x, y), b = inverted.Pixels_ie24RGB(x, y);
            ASSERT_TRUE(b.r == 255 - a.r && b.g == 255 - a.g && b.b == 255 - a.b) << x << "," << y;
        }
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(0)->Bitmap(), *photo), "");
}

TEST_F(LayerCommands, TheBlendListNamesEachOperationAtItsLine) {
    CreateWith(2);
    ASSERT_EQ(f->cboBlendModes->Items.Count(), 38);
    const std::pair<int, const char*> lines[] = {{0, "Normal"}, {4, "Mul"}, {11, "Screen"}, {15, "HardLight"},
                                                 {17, "XFader"}, {33, "Blue"}, {36, "Color"}, {37, "Luminosity"}};
    for (const auto& [line, name] : lines) EXPECT_EQ(f->cboBlendModes->Items[line], name);
    f->cboBlendModes->SetItemIndex(15);
    f->cboBlendModesChange(f);
    EXPECT_EQ(View().CurrentLayer()->Operation, pictor::ielHardLight);
    f->cboBlendModes->SetItemIndex(11);
    f->cboBlendModesChange(f);
    EXPECT_EQ(View().CurrentLayer()->Operation, pictor::ielScreen);
    // On an empty view the list changes nothing.
    Empty();
    f->cboBlendModes->SetItemIndex(4);
    f->cboBlendModesChange(f);
    EXPECT_EQ(View().CurrentLayer()->Operation, pictor::ielNormal);
}

TEST_F(LayerCommands, TheLayerListActivatesTheLayerOfItsLineAndShowsItInThePreview) {
    CreateWith(3);
    f->RefreshLayerList();
    ASSERT_EQ(ListLines(), (std::vector<std::string>{"Layer2", "Layer1", "Layer0"}));
    const std::pair<int, int> lines[] = {{2, 0}, {1, 1}, {0, 2}};
    for (const auto& [line, layer] : lines) {
        f->ListBox1->SetItemIndex(line);
        f->ListBox1Click(f);
        EXPECT_EQ(View().LayersCurrent(), layer) << line;
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView5->Layers(0)->Bitmap(), *View().Layers(layer)->Bitmap()), "")
            << line;
    }
    f->ListBox1->SetItemIndex(-1);
    f->ListBox1Click(f);
    EXPECT_EQ(View().LayersCurrent(), 2);
}

TEST_F(LayerCommands, DuplicateCopiesTheWholeCurrentLayerWhereverItLies) {
    CreateWith(2);
    // A layer placed away from the origin and stretched: still copied whole, over itself.
    pictor::TIELayer* effect = View().Layers(1);
    effect->PosX = 10;
    effect->PosY = 7;
    effect->SetWidth(50);
    effect->SetHeight(30);
    View().SelectRect(0, 0, 3, 3);
    const auto pixels = LayerCopy(1);
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(Layers(), 3);
    const pictor::TIELayer* copy = View().Layers(2);
    EXPECT_EQ(View().LayersCurrent(), 2);
    EXPECT_EQ((std::vector<int>{copy->PosX, copy->PosY, copy->Width(), copy->Height()}),
              (std::vector<int>{10, 7, 50, 30}));
    pictor::TIEBitmap rgb;
    rgb.Assign(*copy->Bitmap());
    ASSERT_TRUE(rgb.HasAlphaChannel());
    for (int y = 0; y < pixels->Height(); ++y)
        for (int x = 0; x < pixels->Width(); ++x) ASSERT_EQ(rgb.AlphaChannel()->Pixels_ie8(x, y), 255);
    rgb.RemoveAlphaChannel();
    EXPECT_EQ(testimg::CompareBitmaps(rgb, *pixels), "");
    EXPECT_FALSE(View().Selected());
    EXPECT_EQ(ListLines().front(), "Layer2");
    EXPECT_EQ(View().Proc().UndoCount(), 1);
}

// A layer that reaches past the canvas (at a negative position, its left and bottom thirds
// beside the 64 x 48 photo): the effect is laid over its whole rectangle, merged into all of it,
// duplicated whole, and the hand-back holds the canvas's part, worked out from the pixels.
TEST_F(LayerCommands, ALayerPastTheCanvasKeepsItsPixelsThroughEffectMergeDuplicateAndHandBack) {
    const auto photo = testimg::PhotoLike(64, 48, 3);
    HandIn(*photo);
    AddEffect(1, "Flat", *Uniform(30, 30, pictor::TRGB{40, 120, 220}));
    Create();
    const auto own = testimg::PhotoLike(30, 30, 21);
    View().LayersAdd(testimg::Clone(*own));
    View().Layers(1)->PosX = -10;
    View().Layers(1)->PosY = 30;
    View().LayersAdd(testimg::PhotoLike(4, 4, 5)); // the old effect, removed by the next one
    f->iemScreenDblClick(f);
    ASSERT_EQ(Layers(), 3);
    const pictor::TIELayer* effect = View().Layers(2);
    EXPECT_EQ((std::vector<int>{effect->PosX, effect->PosY, effect->Width(), effect->Height()}),
              (std::vector<int>{-10, 30, 30, 30}));
    const auto overlay = LayerCopy(2);
    ASSERT_EQ(overlay->Width(), 30);

    f->cmdMergeLayersClickClick(f);
    ASSERT_EQ(Layers(), 2);
    const pictor::TIELayer* merged = View().Layers(1);
    EXPECT_EQ((std::vector<int>{merged->PosX, merged->PosY, merged->Width(), merged->Height()}),
              (std::vector<int>{-10, 30, 30, 30}));
    pictor::TIEBitmap expected(30, 30, pictor::ie24RGB);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            pictor::TRGB p = own->Pixels_ie24RGB(x, y);
            pictor::IEBlend(overlay->Pixels_ie24RGB(x, y), p, pictor::ielScreen, y);
            expected.Pixels_ie24RGB(x, y) = p;
        }
    EXPECT_EQ(testimg::CompareBitmaps(*merged->Bitmap(), expected, false), "");

    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(Layers(), 3);
    const pictor::TIELayer* copy = View().Layers(2);
    EXPECT_EQ((std::vector<int>{copy->PosX, copy->PosY, copy->Width(), copy->Height()}),
              (std::vector<int>{-10, 30, 30, 30}));
    EXPECT_EQ(testimg::CompareBitmaps(*copy->Bitmap(), expected, false), "");

    f->SpeedButton2Click(f);
    auto back = std::make_unique<pictor::TIEBitmap>();
    pictor::TPictorIO(back.get()).LoadFromFile(ProgramFile("Temp.png"));
    ASSERT_EQ(back->Width(), 64);
    ASSERT_EQ(back->Height(), 48);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const int lx = x + 10, ly = y - 30;
            const bool over = lx < 30 && ly >= 0 && ly < 30;
            const pictor::TRGB want = over ? expected.Pixels_ie24RGB(lx, ly) : photo->Pixels_ie24RGB(x, y);
            const pictor::TRGB got = back->Pixels_ie24RGB(x, y);
            if ((got.r != want.r || got.g != want.g || got.b != want.b) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(LayerCommands, SkinClearsTheSelectedPixelsOnly) {
    CreateWith(1);
    const auto before = LayerCopy(0);
    f->SpeedButton6Click(f); // nothing selected: nothing
    EXPECT_EQ(testimg::CompareBitmaps(*View().IEBitmap(), *before), "");
    EXPECT_EQ(View().Proc().UndoCount(), 0);
    View().SelectRect(8, 4, 15, 9);
    f->SpeedButton6Click(f);
    pictor::TIEBitmap& now = *View().IEBitmap();
    ASSERT_TRUE(now.HasAlphaChannel());
    for (int y = 0; y < now.Height(); ++y)
        for (int x = 0; x < now.Width(); ++x) {
            const bool inside = x >= 8 && x <= 15 && y >= 4 && y <= 9;
            ASSERT_EQ(now.AlphaChannel()->Pixels_ie8(x, y) == 0, inside) << x << "," << y;
        }
    // One step, taken after the alpha was cleared: Undo gives the pixels back with the area clear.
    EXPECT_EQ(View().Proc().UndoCount(), 1);
}

TEST_F(LayerCommands, TheFixedMaskAndGradientFilesAddALayerOrSayWhichFileIsMissing) {
    CreateWith(2);
    // Nothing there yet: a message naming the file, the layers as they were, updates released.
    f->btnAddMaskFromFileClick(f);
    EXPECT_NE(LastMessage().find(ProgramFile("Masks/A001.jpg")), std::string::npos) << LastMessage();
    EXPECT_EQ(Layers(), 2);
    EXPECT_EQ(View().LockUpdateCount(), 0);
    f->btnAddGradientLayerClick(f);
    EXPECT_NE(LastMessage().find("F:\\MyGradient.jpg"), std::string::npos) << LastMessage();
    EXPECT_EQ(Layers(), 2);
    EXPECT_EQ(View().LockUpdateCount(), 0);

    std::filesystem::create_directories(ProgramFile("Masks"));
    WriteJPEG(ProgramFile("Masks/A001.jpg"), *HalfWhiteMask(20, 10));
    View().Layers(1)->PosX = 3;
    f->btnAddMaskFromFileClick(f);
    ASSERT_EQ(Layers(), 3);
    const pictor::TIELayer* mask = View().Layers(2);
    EXPECT_TRUE(mask->IsMask);
    EXPECT_FALSE(mask->Visible);
    EXPECT_EQ(mask->PosX, 3);
    EXPECT_EQ(mask->Width(), View().Layers(1)->Width());
    EXPECT_EQ(ListLines().front(), "Layer2");
    EXPECT_EQ(View().LockUpdateCount(), 0);
}

// One step: an undo moves it to the redo side and a redo back; nothing older is reachable.
TEST_F(LayerCommands, UndoAndRedoMoveTheOneStepBetweenTheirSides) {
    CreateWith(3);
    const auto mask = LayerCopy(2);
    f->spSkinSpeedButton8Click(f); // inverts the mask, one automatic step
    const auto inverted = LayerCopy(2);
    ASSERT_EQ(View().Proc().UndoCount(), 1);
    f->UpdateUndoButtons();
    EXPECT_TRUE(f->btn_undo->Enabled());
    EXPECT_FALSE(f->btn_redo->Enabled());

    f->btn_undoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(2)->Bitmap(), *mask), "");
    EXPECT_EQ(View().Proc().UndoCount(), 0);
    EXPECT_EQ(View().Proc().RedoCount(), 1);
    EXPECT_FALSE(f->btn_undo->Enabled());
    EXPECT_TRUE(f->btn_redo->Enabled());
    f->btn_undoClick(f); // nothing left to undo
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(2)->Bitmap(), *mask), "");

    f->btn_redoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(2)->Bitmap(), *inverted), "");
    EXPECT_EQ(View().Proc().UndoCount(), 1);
    EXPECT_EQ(View().Proc().RedoCount(), 0);
    EXPECT_TRUE(f->btn_undo->Enabled());
    EXPECT_FALSE(f->btn_redo->Enabled());
}

TEST_F(LayerCommands, AllCorrectionOpensTheNineCorrectionPagesAndCancelLeavesTheLayer) {
    CreateWith(2);
    const auto effect = LayerCopy(1);
    std::vector<pictor::TPreviewEffect> pages;
    vcl::DialogScript().Modal([&](vcl::TCustomForm& form) {
        auto* d = dynamic_cast<pictor::TPreviewsDialog*>(&form);
        EXPECT_NE(d, nullptr);
        if (!d) return vcl::mrCancel;
        for (int i = 0; i < d->PageCount(); ++i) pages.push_back(d->Page(i).Def->Effect);
        EXPECT_EQ(d->BorderStyle, vcl::bsSizeable);
        EXPECT_EQ(d->Width(), pictor::TPreviewsDialog::DefaultWidth);
        EXPECT_EQ(d->Height(), pictor::TPreviewsDialog::DefaultHeight);
        EXPECT_EQ(d->Position, vcl::poScreenCenter);
        d->CancelButton()->Click();
        return d->ModalResult();
    });
    f->btn2Click(f);
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    EXPECT_EQ(pages, (std::vector<pictor::TPreviewEffect>{pictor::peContrast, pictor::peHSV, pictor::peHSL,
                                                           pictor::peRGB, pictor::peEqualize, pictor::peFFT,
                                                           pictor::peGamma, pictor::peSharpen, pictor::peAutoEnhance}));
    // The step saved before the dialog stays; the layer is as it was.
    EXPECT_EQ(View().Proc().UndoCount(), 1);
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(1)->Bitmap(), *effect), "");

    Empty();
    bool shown = false;
    vcl::DialogScript().Modal([&](vcl::TCustomForm&) {
        shown = true;
        return vcl::mrCancel;
    });
    f->btn2Click(f);
    EXPECT_FALSE(shown);
}

TEST_F(LayerCommands, APageAppliedFromTheCorrectionPreviewsShowsInTheLayerPreview) {
    CreateWith(2);
    f->Show();
    const auto before = LayerCopy(1);
    testimg::ScriptPreviewsOk(pictor::peRGB, "Red", 120);
    f->btn2Click(f);
    ASSERT_EQ(vcl::DialogScript().Pending(), 0);
    ASSERT_EQ(View().LayersCurrent(), 1);
    EXPECT_NE(testimg::CompareBitmaps(*View().Layers(1)->Bitmap(), *before), "") << "the page changed nothing";
    // The window's activation on the dialog's closing came before the page was applied: the
    // layer preview must show the result all the same.
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView5->Layers(0)->Bitmap(), *View().Layers(1)->Bitmap()), "");
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer1", "Layer0"}));
}

TEST_F(LayerCommands, TheZoomFieldMirrorsTheViewRoundedHalfToEvenWithoutFeedingBack) {
    CreateWith(1);
    const std::pair<double, int> zooms[] = {{150.5, 150}, {151.5, 152}, {37.4, 37}, {100.0, 100}, {2.5, 5}};
    for (const auto& [zoom, shown] : zooms) {
        View().SetZoom(zoom);
        f->PictorView1ViewChange(f, 1);
        EXPECT_EQ(f->SpinEdit_zoom->Value(), shown) << zoom;
        EXPECT_DOUBLE_EQ(View().Zoom(), zoom) << "the field wrote back";
    }
    // The field's own change event is back: a typed value zooms the view.
    f->SpinEdit_zoom->SetValue(250);
    EXPECT_DOUBLE_EQ(View().Zoom(), 250.0);
}

// An effect double-clicked with its first larger block refused, then its second, and so on, until
// it is laid: every run that runs out of memory halfway leaves the layers (an effect that was to
// be replaced among them), the photo's pixels, the undo list and the effect layer's controls as
// they were, and says so.
TEST_F(LayerCommands, AnEffectOutOfMemoryAnywhereLeavesTheLayersAndTheirControlsAsTheyWere) {
    for (const int layers : {1, 2}) {
        SCOPED_TRACE(layers == 1 ? "a first effect" : "an effect replaced");
        CreateWith(layers);
        f->tbTransparency->SetPosition(40);
        f->cboBlendModes->SetItemIndex(5);
        const auto controls = [&] {
            return std::to_string(f->tbTransparency->Position()) + " " + std::to_string(f->cxVisible->Checked()) +
                   " " + std::to_string(f->cboBlendModes->ItemIndex());
        };
        const auto layerState = [&] {
            std::string state;
            for (int i = 0; i < Layers(); ++i)
                state += std::to_string(View().Layers(i)->Operation) + "/" +
                         std::to_string(View().Layers(i)->Opacity) + " ";
            return state;
        };
        const std::string controlsBefore = controls(), layersBefore = layerState();
        std::vector<std::unique_ptr<pictor::TIEBitmap>> bitmaps;
        for (int i = 0; i < layers; ++i) bitmaps.push_back(LayerCopy(i));
        const int undos = View().Proc().UndoCount();
        int granted = 0;
        bool toldByTheCommand = false;
        for (;; ++granted) {
            ASSERT_LT(granted, 200) << "the effect was never laid";
            vcl::DialogScript().Clear();
            {
                rtl::TPixelBlockFailureScope shortage(1024, granted);
                f->EffectView(2)->OnDblClick(f);
                if (shortage.Refused() == 0) break;
            }
            SCOPED_TRACE("block " + std::to_string(granted));
            // The effect's file read short is refused as a load, naming memory; past it, the command.
            EXPECT_NE(LastMessage().find("Not enough memory"), std::string::npos) << LastMessage();
            toldByTheCommand |= LastMessage() == "Not enough memory to apply the effect";
            ASSERT_EQ(Layers(), layers);
            for (int i = 0; i < layers; ++i)
                EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(i)->Bitmap(), *bitmaps[static_cast<size_t>(i)]), "")
                    << "layer " << i;
            EXPECT_EQ(layerState(), layersBefore);
            EXPECT_EQ(controls(), controlsBefore);
            EXPECT_EQ(View().Proc().UndoCount(), undos);
        }
        EXPECT_GT(granted, 0) << "the effect asked for no block of that size";
        EXPECT_TRUE(toldByTheCommand);
        EXPECT_EQ(Layers(), 2);
        EXPECT_EQ(View().Layers(1)->Operation, glintor::kEffectViews[2].Operation);
        vcl::Application->DestroyComponents();
    }
}

// Every layer command run with its first picture-sized block refused, then its second, and so on
// until it finishes: each refused run says "Not enough memory to <what the user did>" once and
// leaves the layers (their pixels, places and settings), the current layer, the layer list, the
// effect layer's controls and both step lists as they were; afterwards another effect and a save
// go through as before.
TEST_F(LayerCommands, EveryLayerCommandRefusedAnywhereLeavesTheLayersAsTheyWereAndTheWindowWorking) {
    struct Row {
        const char* what;
        int layers;                                       // the window's layers before
        std::function<void(glintor::TfrmGlintor&)> setUp; // once, before the first run
        std::function<void(glintor::TfrmGlintor&)> run;
    };
    const Row rows[] = {
        {"duplicate the layer", 2, {}, [](glintor::TfrmGlintor& w) { w.cmdDuplicateLayer->Click(); }},
        {"merge the layers", 3, {}, [](glintor::TfrmGlintor& w) { w.cmdMergeLayersClick->Click(); }},
        {"merge the layers", 3, {}, [](glintor::TfrmGlintor& w) { w.cmdApplyChannelOffset->Click(); }},
        {"rotate the layer", 2, {}, [](glintor::TfrmGlintor& w) { w.SpeedButton30->Click(); }},
        {"invert the layer", 3, {}, [](glintor::TfrmGlintor& w) { w.spSkinSpeedButton8->Click(); }},
        {"delete the selection", 2,
         [](glintor::TfrmGlintor& w) { w.PictorView1->SelectRect(2, 2, 20, 20); },
         [](glintor::TfrmGlintor& w) { w.SpeedButton6->Click(); }},
        {"undo", 2, [](glintor::TfrmGlintor& w) { w.cmdDuplicateLayer->Click(); },
         [](glintor::TfrmGlintor& w) { w.btn_undo->Click(); }},
        {"redo", 2,
         [](glintor::TfrmGlintor& w) {
             w.cmdDuplicateLayer->Click();
             w.btn_undo->Click();
         },
         [](glintor::TfrmGlintor& w) { w.btn_redo->Click(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " over " + std::to_string(row.layers) + " layers");
        vcl::Application->DestroyComponents();
        CreateWith(row.layers);
        if (row.setUp) row.setUp(*f);
        // Everything the user sees of the layers and their steps, as text, and their pixels.
        const auto state = [&] {
            std::string t = "current " + std::to_string(View().LayersCurrent()) + ";";
            for (int i = 0; i < Layers(); ++i) {
                const pictor::TIELayer& l = *View().Layers(i);
                t += std::to_string(l.Operation) + "/" + std::to_string(l.Opacity) + "/" + std::to_string(l.Visible) +
                     "/" + std::to_string(l.IsMask) + "/" + std::to_string(l.PosX) + "," + std::to_string(l.PosY) +
                     "," + std::to_string(l.Width()) + "x" + std::to_string(l.Height()) + ";";
            }
            for (const std::string& line : ListLines()) t += line + ",";
            t += " bar " + std::to_string(f->tbTransparency->Position()) + " box " +
                 std::to_string(f->cxVisible->Checked()) + " blend " + std::to_string(f->cboBlendModes->ItemIndex());
            t += " steps " + std::to_string(View().Proc().UndoCount()) + "/" + std::to_string(View().Proc().RedoCount());
            return t;
        };
        const std::string before = state();
        std::vector<std::unique_ptr<pictor::TIEBitmap>> bitmaps;
        for (int i = 0; i < Layers(); ++i) bitmaps.push_back(LayerCopy(i));
        int granted = 0;
        for (;; ++granted) {
            ASSERT_LT(granted, 200) << "the command never finished";
            vcl::DialogScript().Clear();
            {
                rtl::TPixelBlockFailureScope shortage(1024, granted);
                row.run(*f);
                if (shortage.Refused() == 0) break;
            }
            SCOPED_TRACE("block " + std::to_string(granted));
            EXPECT_EQ(LastMessage(), "Not enough memory to " + std::string(row.what));
            EXPECT_EQ(Messages(), 1u);
            ASSERT_EQ(state(), before);
            for (int i = 0; i < Layers(); ++i)
                EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(i)->Bitmap(), *bitmaps[static_cast<size_t>(i)]), "")
                    << "layer " << i;
        }
        EXPECT_GT(granted, 0) << "the command asked for no block of that size";
        EXPECT_EQ(Messages(), 0u) << LastMessage();
        // The window goes on: another effect laid, then the picture saved.
        f->EffectView(2)->OnDblClick(f);
        EXPECT_EQ(View().Layers(Layers() - 1)->Operation, glintor::kEffectViews[2].Operation);
        vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("after.png"));
        const auto flat = View().Flatten(true);
        f->btnSave->Click();
        EXPECT_EQ(Messages(), 1u) << LastMessage(); // the save dialog alone
        ExpectWrittenFlattening(*testimg::ReadImage(ProgramFile("after.png")), *flat);
    }
    vcl::Application->DestroyComponents();
}

// The save and the hand-back find room when memory runs out: with a duplicate's undo step held, each run with one picture-sized block refused (the first, then the second, ...) still
// writes the same flattening, the oldest steps dropped and the user told so once.
TEST_F(LayerCommands, SaveAndHandBackDropOlderStepsToMakeRoomAndTellOnce) {
    struct Row {
        const char* name;
        std::function<void(glintor::TfrmGlintor&)> run;
        const char* file;
    };
    const Row rows[] = {
        {"save",
         [this](glintor::TfrmGlintor& w) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.png"));
             w.btnSave->Click();
         },
         "out.png"},
        {"hand back", [](glintor::TfrmGlintor& w) { w.SpeedButton2->Click(); }, "Temp.png"},
    };
    const auto setUp = [&] {
        vcl::Application->DestroyComponents();
        CreateWith(2);
        f->cmdDuplicateLayer->Click();
        ASSERT_GE(View().Proc().UndoCount(), 1);
        std::filesystem::remove(ProgramFile("out.png"));
        std::filesystem::remove(ProgramFile("Temp.png"));
        vcl::DialogScript().Clear();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setUp();
        const int steps = View().Proc().UndoCount();
        row.run(*f);
        ASSERT_EQ(Messages(), std::string(row.file) == "out.png" ? 1u : 0u) << LastMessage(); // the dialog
        const auto expected = testimg::ReadImage(ProgramFile(row.file));
        bool madeRoom = false;
        for (int granted = 0;; ++granted) {
            ASSERT_LT(granted, 200) << "the command never finished";
            SCOPED_TRACE("block " + std::to_string(granted));
            setUp();
            {
                rtl::TPixelBlockFailureScope shortage(1024, granted);
                row.run(*f);
                if (shortage.Refused() == 0) break;
            }
            madeRoom = true;
            EXPECT_EQ(testdialogs::ShownMessages(), std::vector<std::string>{pictor::IEStepsDroppedText});
            EXPECT_LT(View().Proc().UndoCount(), steps) << "no step went";
            EXPECT_EQ(testimg::CompareBitmaps(*testimg::ReadImage(ProgramFile(row.file)), *expected), "");
        }
        EXPECT_TRUE(madeRoom) << "the command asked for no picture-sized block";
    }
    vcl::Application->DestroyComponents();
}

// A picture the window could not work on is refused when it is opened, from its header alone:
// the reader by itself (3 bytes a pixel) would take it, but not beside the window's own copies.
// The message names its size, what it needs and what the computer can give; the picture before
// stays.
TEST_F(LayerCommands, APicturePastWhatTheWindowCanWorkOnIsRefusedAtOpen) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    CreateWith(1);
    const auto open = [&](const std::string& p) { return f->LoadPhoto(p); };
    EXPECT_EQ(testimg::OpenPastTheWorkingSet(ProgramFile("big.png"), open, [&] { return LastMessage(); },
                                             [&] { return View().Layers(0)->Bitmap()->Width() == 64; }),
              0);
}
