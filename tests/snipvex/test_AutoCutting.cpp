// The cut-out window headless: start-up with and without the hand-in, the chroma key with its
// debounce and mode gate, the key by click and by selection, modes and tools, cut, the wand
// dialog, zoom, menu keys, undo, reset, files, the hand-back and the readout.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SnipvexTestSupport.h"
#include "platform/rtl/PixelMemory.h"
#include "processing/ChromaKey.h"
#include "processing/IEColorConv.h"
#include "snipvex/MagicWandSettings.h"
#include "support/ChildProcess.h"
#include "support/ShownMessages.h"
#include "support/TestImageFiles.h"

using namespace snipvex;
using namespace snipvextest;
using pictor::TIEBitmap;
using pictor::TRGB;

namespace {

bool SameRGB(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::vector<std::string> Without(const std::vector<std::string>& t, std::initializer_list<const char*> drop) {
    std::vector<std::string> out;
    for (const std::string& s : t)
        if (std::none_of(drop.begin(), drop.end(), [&](const char* d) { return s == d; })) out.push_back(s);
    return out;
}

// ---- Start-up ----

using StartUp = WindowTest;

TEST_F(StartUp, WithoutHandInTheViewIsHiddenAndTheFeatherChangeRunsInTheFormsMode) {
    Create();
    EXPECT_EQ(trace, (std::vector<std::string>{"FormCreate", "InitializeControls", "ControlChange",
                                               "DelayedApplyChromaKey", "CursorControlChange", "tbPanZoomClick"}));
    EXPECT_FALSE(f->PictorView1->Visible());
    EXPECT_EQ(f->rgModes->ItemIndex(), 0); // until the first activation
    EXPECT_EQ(f->lblSaturation->Caption(), "Saturation (0)");
    EXPECT_EQ(f->lblTolerance->Caption(), "Tolerance:");
    EXPECT_EQ(f->edtEdgeFeather->Text(), "2");
    EXPECT_EQ(f->ImageFileName, "");
    EXPECT_FALSE(f->fForegroundSrc);
    // The pending application finds no image: nothing is applied, the timer stops all the same.
    EXPECT_TRUE(f->tmrUpdateChromaKey->Enabled());
    Tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(f->tmrUpdateChromaKey->Enabled());
    f->FormActivate(f);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    // Design values of the form.
    EXPECT_EQ(f->Caption(), "Snipvex");
    EXPECT_EQ(f->ClientWidth(), 854);
    EXPECT_EQ(f->ClientHeight(), 725);
    EXPECT_EQ(f->WindowState, vcl::wsMaximized);
    EXPECT_EQ(f->pnlVerticleToolBar1->Width(), 50);
    EXPECT_EQ(f->Panel1->Width(), 350);
    EXPECT_EQ(f->Panel2->Height(), 17);
    EXPECT_EQ(f->tmrUpdateChromaKey->Interval(), 10u);
    EXPECT_EQ(f->trkTolerance->Min(), 1);
    EXPECT_EQ(f->trkTolerance->Max(), 1000);
    EXPECT_EQ(f->trkSaturation->Max(), 99);
    EXPECT_EQ(f->updEdgeFeather->Max(), 99);
    EXPECT_EQ(f->tbRadius->Position(), 50);
    EXPECT_EQ(f->tbRadius->Max(), 400);
    EXPECT_EQ(f->tbOpacity->Position(), 255);
    EXPECT_EQ(f->trkZoom->Max(), 1000);
    EXPECT_TRUE(f->TBPaint->Down());
    EXPECT_EQ(f->PictorView1->Background, rtl::clWhite);
    EXPECT_EQ(f->spSkinExPanel4->Caption(), "  Guess ChromaKey Color");
    EXPECT_EQ(f->scExPanel1->Caption(), "   Edge Feathering");
    EXPECT_EQ(f->cmbHueReduction->Items.Count(), 6);
    EXPECT_EQ(f->SaveDialogPSD->Filter, "Photoshop File|*.psd|PNG File|*.png");
    EXPECT_EQ(f->SaveDialogPSD->DefaultExt, ".psd");
    EXPECT_EQ(f->OpenPictorDialog1->Title, "Open skin");
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{f->chkRemoveNoise, f->pnlKeyColor, f->lblBackground,
                                                                  f->rdbMoveForeground, f->tbPanZoom, f->TBSelect,
                                                                  f->ProgressBar1, f->lblDetail, f->HistogramBox1})
        EXPECT_FALSE(c->Visible()) << c->Name;
}

TEST_F(StartUp, WithHandInTheImageIsSetUpInOrderAndEndsInSelectionMode) {
    auto photo = GreenPhoto(60, 40);
    HandIn(*photo);
    Create();
    EXPECT_EQ(Without(trace, {"PictorView1ViewChange", "trkZoomChange"}),
              (std::vector<std::string>{"FormCreate", "SetupAutoCutting", "CursorControlChange", "tbPanZoomClick",
                                        "btnResetClick", "rgModesClick", "InitializeControls", "ControlChange",
                                        "CursorControlChange", "ResetChromaKeyImage", "tbPanZoomClick", "btnFitClick",
                                        "InitializeControls", "CursorControlChange"}));
    EXPECT_TRUE(f->PictorView1->Visible());
    EXPECT_EQ(f->ImageFileName, ProgramFile("image.png"));
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    EXPECT_TRUE(f->SelectionMode);
    EXPECT_FALSE(f->fPeModePaint); // InitializeControls ran after the set-up
    EXPECT_EQ(f->lblSaturation->Caption(), "Saturation:");
    EXPECT_EQ(f->trkTolerance->Position(), 1);
    EXPECT_EQ(f->trkSaturation->Position(), 0);
    EXPECT_EQ(f->edtEdgeFeather->Text(), "2");
    EXPECT_EQ(f->cmbSetBackground->ItemIndex(), 0);
    EXPECT_EQ(f->cmbHueReduction->ItemIndex(), 0);
    EXPECT_EQ(f->PictorView1->MouseInteract, 0u);
    EXPECT_EQ(f->PictorView1->Cursor(), crPackPen);
    EXPECT_EQ(f->PictorView1->Proc().UndoLimit, 100);
    EXPECT_EQ(f->PictorView1->SelectionMaskDepth, 8);
    // Both copies hold the image as loaded, converted to colour with an opaque alpha channel.
    ASSERT_TRUE(f->fForegroundSrc && f->fpeHistoryBMP);
    EXPECT_EQ(testimg::CompareBitmaps(*f->fForegroundSrc, *photo, false), "");
    EXPECT_EQ(testimg::CompareBitmaps(*f->fpeHistoryBMP, *f->fForegroundSrc), "");
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *f->fForegroundSrc), "");
    ASSERT_TRUE(Layer0().HasAlphaChannel());
    EXPECT_TRUE(Layer0().AlphaChannel()->Full);
    EXPECT_EQ(Undos(), 0);
    EXPECT_FALSE(f->tmrUpdateChromaKey->Enabled());
    // Every activation selects "Selection Mode" again.
    Mode(0);
    f->FormActivate(f);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
}

TEST_F(StartUp, ShowingFitsTheImageAndTheBarFollows) {
    HandIn(*GreenPhoto(500, 100));
    Create();
    f->PictorView1->SetAlign(vcl::alNone);
    f->PictorView1->SetClientSize(188, 1000); // a fit of 37.6 %
    trace.clear();
    f->Show();
    EXPECT_EQ(Without(trace, {"PictorView1ViewChange", "trkZoomChange"}),
              (std::vector<std::string>{"FormShow", "btnFitClick", "FormActivate"}));
    // The fit at the size the view is shown with. The bar shows whole percents and its change
    // sets the view's zoom, so the view ends at the fit cut to a whole percent, still in fit mode.
    const pictor::TPictorView& v = *f->PictorView1;
    const double fit = std::min(v.ClientWidth() / 500.0, v.ClientHeight() / 100.0) * 100.0;
    EXPECT_TRUE(v.FitMode());
    EXPECT_EQ(f->trkZoom->Position(), static_cast<int>(std::trunc(fit)));
    EXPECT_DOUBLE_EQ(v.Zoom(), std::trunc(fit));
}

TEST_F(StartUp, AnUnreadableHandInIsReportedAndStartUpGoesOnWithout) {
    WriteBytes(ProgramFile("image.png"), "\x89PNG\r\n\x1a\n truncated");
    Create();
    ASSERT_EQ(vcl::DialogScript().Log().size(), 1u);
    EXPECT_EQ(vcl::DialogScript().Log()[0].Kind, vcl::TDialogKind::Exception);
    EXPECT_FALSE(f->PictorView1->Visible());
    EXPECT_FALSE(f->fForegroundSrc);
    EXPECT_EQ(f->ImageFileName, "");
    EXPECT_EQ(f->lblSaturation->Caption(), "Saturation (0)");
}

TEST_F(StartUp, ALayeredOrGreyFileArrivesAsOneColourLayerWithAlpha) {
    // A layered PSD arrives flattened, grey becomes colour, an alpha channel of the file is kept.
    pictor::TPictorView layered;
    auto base = GreenPhoto(30, 20);
    layered.Layers(0)->SetBitmap(std::move(base));
    auto top = std::make_unique<TIEBitmap>(10, 10, pictor::ie24RGB);
    top->Fill(0x0000FF);
    layered.LayersAdd(std::move(top));
    layered.IO().SaveToFile(ProgramFile("layers.psd"), 0);
    auto grey = std::make_unique<TIEBitmap>(16, 8, pictor::ie8g);
    grey->Fill(90);
    WritePNG(ProgramFile("grey.png"), *grey);
    auto withAlpha = GreenPhoto(12, 12);
    testimg::AddRandomAlpha(*withAlpha, 4);
    WritePNG(ProgramFile("alpha.png"), *withAlpha);
    Create();
    for (const char* name : {"layers.psd", "grey.png", "alpha.png"}) {
        vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile(name));
        f->SpeedButton7Click(f);
        SCOPED_TRACE(name);
        ASSERT_EQ(f->PictorView1->LayersCount(), 1);
        EXPECT_EQ(Layer0().PixelFormat(), pictor::ie24RGB);
        ASSERT_TRUE(Layer0().HasAlphaChannel());
        EXPECT_EQ(testimg::CompareBitmaps(*f->fForegroundSrc, Layer0()), "");
    }
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *withAlpha), "");
    EXPECT_TRUE(vcl::DialogScript().Log().size() == 3u); // the three open dialogs, no message
}

// ---- Chroma key: debounce, mode gate, tolerance ----

struct ChromaKey : WindowTest {
    void SetUp() override {
        WindowTest::SetUp();
        HandIn(*GreenPhoto(60, 40));
        Create();
        OneToOne();
        Mode(0);
        trace.clear();
    }
};

TEST_F(ChromaKey, ChangesWithin10msLeadToOneApplicationWithTheLastValues) {
    f->trkTolerance->SetPosition(300);
    Tick(5);
    f->trkTolerance->SetPosition(310);
    Tick(5);
    f->trkTolerance->SetPosition(300);
    Tick(9);
    EXPECT_TRUE(calls.empty());
    Tick(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].Tolerance, 0.3);
    EXPECT_EQ(f->lblTolerance->Caption(), "Tolerance (300)");
    EXPECT_EQ(f->fToleranceLastPosition, 300);
    EXPECT_FALSE(f->tmrUpdateChromaKey->Enabled());
    Tick(50);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ChromaKey, EveryControlReachesTheCallAndTheSaturationLabel) {
    f->trkTolerance->SetPosition(1000);
    f->trkSaturation->SetPosition(99);
    f->updEdgeFeather->SetPosition(7);
    f->cmbHueReduction->UserSelect(5);
    f->chkRemoveNoise->SetChecked(true);
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].Tolerance, 1.0);
    EXPECT_EQ(calls[0].Saturation, 99);
    EXPECT_EQ(calls[0].FeatherEdges, 7);
    EXPECT_EQ(calls[0].HueReduction, 5);
    EXPECT_TRUE(calls[0].RemoveNoise);
    EXPECT_TRUE(SameRGB(calls[0].KeyColor, TRGB{0, 0, 0})); // black until a colour is picked
    EXPECT_EQ(f->lblSaturation->Caption(), "Saturation (99)");
    // The controls clamp.
    f->trkTolerance->SetPosition(5000);
    f->updEdgeFeather->SetPosition(-3);
    EXPECT_EQ(f->trkTolerance->Position(), 1000);
    EXPECT_EQ(f->updEdgeFeather->Position(), 0);
}

TEST_F(ChromaKey, OutsideTheModeNothingButTheTimerWaitsForTheReturn) {
    f->trkTolerance->SetPosition(400);
    ASSERT_EQ(f->fToleranceLastPosition, 400);
    Mode(1);
    // Changes in another mode: no label, no countdown, the last position kept.
    f->trkTolerance->SetPosition(500);
    f->cmbHueReduction->UserSelect(3);
    f->trkSaturation->SetPosition(20);
    EXPECT_EQ(f->lblTolerance->Caption(), "Tolerance (400)");
    EXPECT_EQ(f->lblSaturation->Caption(), "Saturation:");
    EXPECT_EQ(f->fToleranceLastPosition, 400);
    // The countdown started in mode 0 keeps firing without applying.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(f->tmrUpdateChromaKey->Enabled());
    EXPECT_GE(Count("tmrUpdateChromaKeyTimer"), 5);
    // Back in mode 0 the first tick applies, with the values as they now stand.
    Mode(0);
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].Tolerance, 0.5);
    EXPECT_EQ(calls[0].HueReduction, 3);
    EXPECT_EQ(calls[0].Saturation, 20);
    EXPECT_FALSE(f->tmrUpdateChromaKey->Enabled());
}

TEST_F(ChromaKey, ClickPicksFromTheSourceCopyWithExclusiveBounds) {
    // The layer is edited; the key still comes from the copy as loaded.
    Layer0().Fill(0x123456);
    Click(59, 39);
    EXPECT_TRUE(SameRGB(f->fKeyColor, f->fForegroundSrc->GetPixels(59, 39)));
    EXPECT_EQ(f->trkTolerance->Position(), 210);
    EXPECT_EQ(f->pnlKeyColor->Color(), static_cast<rtl::TColor>(f->fKeyColor.r | f->fKeyColor.g << 8 |
                                                                  f->fKeyColor.b << 16));
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].Tolerance, 0.21);
    // One past the last column or row, or before the first: nothing.
    const TRGB before = f->fKeyColor;
    f->trkTolerance->SetPosition(5);
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{60, 10}, {10, 40}, {-1, 3}, {3, -1}}) {
        Click(x, y, vcl::mbRight);
        EXPECT_EQ(f->trkTolerance->Position(), 5) << x << "," << y;
    }
    EXPECT_TRUE(SameRGB(f->fKeyColor, before));
    // Any button, any mode: the pick is stored, its application waits for mode 0.
    Mode(1);
    f->PictorView1->MouseInteract = 0;
    Click(30, 20, vcl::mbMiddle);
    EXPECT_TRUE(SameRGB(f->fKeyColor, Subject) || f->fKeyColor.r >= 200);
    // Only "Click on Background" picks.
    f->cmbSetBackground->SetItemIndex(1);
    Click(1, 1);
    EXPECT_FALSE(SameRGB(f->fKeyColor, f->fForegroundSrc->GetPixels(1, 1)));
}

TEST_F(ChromaKey, ARealRemovalKeysTheBackdropAndKeepsTheSubject) {
    Click(2, 2);
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    TIEBitmap& layer = Layer0();
    TIEBitmap* alpha = layer.AlphaChannel();
    EXPECT_EQ(alpha->Pixels_ie8(1, 1), 0);
    EXPECT_EQ(alpha->Pixels_ie8(58, 38), 0);
    EXPECT_EQ(alpha->Pixels_ie8(30, 20), 255);
    EXPECT_TRUE(SameRGB(layer.GetPixels(30, 20), f->fForegroundSrc->GetPixels(30, 20)));
    // Bit for bit what the routine gives on the source copy with the same arguments.
    TIEBitmap expected;
    expected.Assign(*f->fForegroundSrc);
    const TChromaKeyCall& c = calls[0];
    pictor::IERemoveChromaKey(expected, nullptr, c.KeyColor, c.Tolerance, c.Saturation, c.FeatherEdges,
                              c.HueReduction, c.RemoveNoise, 0, false, {}, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(layer, expected), "");
    EXPECT_FALSE(f->ProgressBar1->Visible());
}

TEST_F(ChromaKey, EachApplicationIsOneUndoStepThatRestoresLayer0AsItStood) {
    Click(2, 2);
    Tick();
    ASSERT_EQ(Undos(), 1);
    TIEBitmap keyed;
    keyed.Assign(Layer0());
    // An edit of the layer, then a second application: one more step, undo brings the edit back.
    Layer0().AlphaChannel()->Fill(7);
    f->trkSaturation->SetPosition(3);
    Tick();
    EXPECT_EQ(Undos(), 2);
    f->btnUndoClick(f);
    EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(30, 20), 7);
    f->btnUndoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *f->fForegroundSrc), "");
    EXPECT_EQ(Undos(), 0);
    f->btnRedoClick(f);
    EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(30, 20), 7);
    // Nothing left to redo: nothing happens, no step is added.
    f->btnRedoClick(f);
    const int undos = Undos();
    f->btnRedoClick(f);
    EXPECT_EQ(Undos(), undos);
}

TEST_F(ChromaKey, ARectangleGuessesTheKeyOnceAndLeavesNoSelection) {
    f->cmbSetBackground->UserSelect(1);
    ASSERT_EQ(f->PictorView1->MouseInteract, pictor::miSelect);
    trace.clear();
    Drag(1, 1, 12, 30); // over the backdrop only
    EXPECT_EQ(Count("PictorView1SelectionChange"), 1);
    EXPECT_FALSE(f->PictorView1->Selected());
    EXPECT_LT(std::abs(f->fKeyColor.g - Backdrop.g), 6);
    EXPECT_LT(std::abs(f->fKeyColor.r - Backdrop.r), 6);
    // The bar took trunc(guess x 1000), clamped.
    const int pos = f->trkTolerance->Position();
    EXPECT_GE(pos, 1);
    EXPECT_LE(pos, 1000);
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    // The guessed key applied to the copy as loaded, the subject kept.
    TIEBitmap expected;
    expected.Assign(*f->fForegroundSrc);
    const TChromaKeyCall& c = calls[0];
    EXPECT_DOUBLE_EQ(c.Tolerance, pos / 1000.0);
    EXPECT_TRUE(SameRGB(c.KeyColor, f->fKeyColor));
    pictor::IERemoveChromaKey(expected, nullptr, c.KeyColor, c.Tolerance, c.Saturation, c.FeatherEdges,
                              c.HueReduction, c.RemoveNoise, 0, false, {}, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), expected), "");
    int keyed = 0;
    for (int y = 0; y < 40; ++y) keyed += Layer0().AlphaChannel()->Pixels_ie8(1, y) == 0;
    EXPECT_GT(keyed, 20);
    EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(30, 20), 255);
    // One undo step for the reset and its application together.
    EXPECT_EQ(Undos(), 1);
    f->btnUndoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *f->fForegroundSrc), "");
}

TEST_F(ChromaKey, ALassoAboutTheSubjectGuessesFromEverythingOutside) {
    f->cmbSetBackground->UserSelect(2);
    ASSERT_EQ(f->PictorView1->MouseInteract, pictor::miSelectLasso);
    pictor::TPictorView& v = *f->PictorView1;
    const std::vector<std::pair<int, int>> path = {{16, 4}, {44, 4}, {44, 36}, {16, 36}};
    v.MouseDown(vcl::mbLeft, 0, path[0].first, path[0].second);
    for (size_t i = 1; i < path.size(); ++i) v.MouseMove(vcl::ssLeft, path[i].first, path[i].second);
    v.MouseUp(vcl::mbLeft, 0, 16, 36);
    EXPECT_EQ(Count("PictorView1SelectionChange"), 1);
    EXPECT_FALSE(v.Selected());
    // Outside the lasso lies only backdrop: the key is green.
    EXPECT_GT(f->fKeyColor.g, 150);
    EXPECT_LT(f->fKeyColor.r, 80);
}

TEST(ToleranceBar, GuessesBecomeClampedPositions) {
    struct Case {
        double guess;
        int position;
    };
    const Case cases[] = {{0.21, 210}, {0.2109, 210}, {1.5, 1000}, {1.0, 1000}, {0.0005, 1}, {0.0, 1},
                          {-0.5, 1},   {std::nan(""), 1},        {1e300, 1000}, {std::numeric_limits<double>::infinity(), 1000}};
    for (const Case& c : cases) EXPECT_EQ(ToleranceBarPosition(c.guess), c.position) << c.guess;
}

TEST_F(ChromaKey, SelectionOutsideTheModeOrWithoutImageDoesNothing) {
    f->cmbSetBackground->SetItemIndex(1); // no key pick by the press
    Mode(1);
    f->PictorView1->MouseInteract = pictor::miSelect;
    Drag(1, 1, 12, 30);
    EXPECT_TRUE(f->PictorView1->Selected()); // the selection stays, nothing guessed
    EXPECT_EQ(f->trkTolerance->Position(), 1);
    EXPECT_EQ(Undos(), 0);
}

TEST_F(ChromaKey, CursorControlChangeFollowsTheComboAndTheRadios) {
    struct Case {
        int item;
        pictor::TIEMouseInteract interact;
    };
    for (const Case& c : {Case{0, 0u}, Case{1, pictor::miSelect}, Case{2, pictor::miSelectLasso}}) {
        f->cmbSetBackground->UserSelect(c.item);
        EXPECT_EQ(f->PictorView1->MouseInteract, c.interact) << c.item;
        EXPECT_EQ(f->PictorView1->Cursor(), crPackHand);
        EXPECT_EQ(f->PictorView1->SelectionOptions, 0u);
    }
    f->cmbSetBackground->SetItemIndex(-1);
    f->CursorControlChange(f);
    EXPECT_EQ(f->PictorView1->MouseInteract, pictor::miScroll);
    f->rdbMoveForeground->SetChecked(true);
    f->CursorControlChange(f);
    EXPECT_EQ(f->PictorView1->MouseInteract, pictor::miMoveLayers | pictor::miResizeLayers);
    EXPECT_FALSE(f->cmbSetBackground->Enabled());
    // Choosing the mode itself does not run it.
    Mode(1);
    f->PictorView1->MouseInteract = pictor::miZoom;
    trace.clear();
    Mode(0);
    EXPECT_EQ(Count("CursorControlChange"), 0);
    EXPECT_EQ(f->PictorView1->MouseInteract, 0u);
    EXPECT_EQ(f->PictorView1->Cursor(), crAutoCutting);
}

// ---- Modes, tools, cut, wand dialog ----

using Tools = ChromaKey;

TEST_F(Tools, ModesSetSelectionModeAndPainting) {
    struct Case {
        int item;
        bool selectionMode;
        bool paint;
    };
    for (bool paintBefore : {false, true}) {
        for (const Case& c : {Case{0, false, false}, Case{1, true, paintBefore}, Case{2, false, true}}) {
            Mode(c.item == 1 ? 2 : 1);
            f->fPeModePaint = paintBefore;
            f->PictorView1->MouseInteract = pictor::miZoom;
            Mode(c.item);
            EXPECT_EQ(f->SelectionMode, c.selectionMode) << c.item;
            EXPECT_EQ(f->fPeModePaint, c.paint) << c.item << paintBefore;
            EXPECT_EQ(f->PictorView1->MouseInteract, 0u);
        }
    }
    // Setting the item it already shows runs nothing.
    trace.clear();
    Mode(2);
    EXPECT_EQ(Count("rgModesClick"), 0);
}

TEST_F(Tools, ButtonsSetInteractionCursorAndPainting) {
    using pictor::TIEMouseInteract;
    constexpr pictor::TIESelectionOptions opts =
        pictor::iesoAnimated | pictor::iesoSizeable | pictor::iesoMoveable | pictor::iesoCanScroll;
    struct Case {
        const char* name;
        void (*click)(TfrmAutoCutting&);
        TIEMouseInteract interact;
        int16_t cursor;
        pictor::TIESelectionOptions options;
        int paint; // -1: unchanged
    };
    const Case cases[] = {
        {"hand", [](TfrmAutoCutting& w) { w.SpeedButton6Click(&w); }, pictor::miZoom | pictor::miScroll, crPackHand, 0, 0},
        {"rectangle", [](TfrmAutoCutting& w) { w.SpeedButton5Click(&w); }, pictor::miSelect, crRectSelect, opts, -1},
        {"ellipse", [](TfrmAutoCutting& w) { w.SpeedButton9Click(&w); }, pictor::miSelectCircle, crPackCross, opts, -1},
        {"lasso", [](TfrmAutoCutting& w) { w.SpeedButton8Click(&w); }, pictor::miSelectPolygon | pictor::miSelectLasso, crLassoSelect,
         opts, 0},
        {"wand", [](TfrmAutoCutting& w) { w.SpeedButton10Click(&w); }, pictor::miSelectMagicWand, crPackCross, opts, -1},
        {"pan", [](TfrmAutoCutting& w) { w.tbPanZoomClick(&w); }, pictor::miScroll, crPackHand, 0, -1},
    };
    for (const Case& c : cases) {
        for (bool paint : {false, true}) {
            Mode(0);
            f->fPeModePaint = paint;
            f->PictorView1->ForceALTkey = true;
            f->PictorView1->VisibleSelection = false;
            f->PictorView1->SelectionOptions = pictor::iesoAnimated;
            c.click(*f);
            SCOPED_TRACE(c.name);
            EXPECT_EQ(f->PictorView1->MouseInteract, c.interact);
            EXPECT_EQ(f->PictorView1->Cursor(), c.cursor);
            EXPECT_EQ(f->PictorView1->SelectionOptions, c.options);
            EXPECT_FALSE(f->PictorView1->ForceALTkey);
            EXPECT_EQ(f->fPeModePaint, c.paint < 0 ? paint : c.paint != 0);
            // Every button but the hidden pan button selects "Selection Mode".
            EXPECT_EQ(f->rgModes->ItemIndex(), std::string(c.name) == "pan" ? 0 : 1);
            if (c.options) {
                EXPECT_TRUE(f->PictorView1->VisibleSelection);
            }
        }
    }
    f->TBSelectClick(f);
    EXPECT_TRUE(f->PictorView1->MouseInteract & pictor::miSelectLasso);
    EXPECT_EQ(f->PictorView1->Cursor(), crLassoTool);
    EXPECT_FALSE(f->fPeModePaint);
}

TEST_F(Tools, OnAnEmptyViewEveryButtonButFeatherDoesNothing) {
    f->FileCloseItemClick(f);
    Mode(0);
    f->PictorView1->MouseInteract = pictor::miZoom;
    const int undos = Undos();
    using Handler = void (TfrmAutoCutting::*)(rtl::TObject*);
    const std::vector<Handler> clicks = {
        &TfrmAutoCutting::SpeedButton6Click,       &TfrmAutoCutting::SpeedButton5Click,
        &TfrmAutoCutting::SpeedButton9Click,       &TfrmAutoCutting::SpeedButton8Click,
        &TfrmAutoCutting::SpeedButton10Click,      &TfrmAutoCutting::spSkinSpeedButton7Click,
        &TfrmAutoCutting::spSkinSpeedButton8Click, &TfrmAutoCutting::spSkinSpeedButton9Click,
        &TfrmAutoCutting::spSkinSpeedButton10Click, &TfrmAutoCutting::btnResetClick,
        &TfrmAutoCutting::btnUndoClick,            &TfrmAutoCutting::btnRedoClick};
    for (Handler click : clicks) (f->*click)(f);
    EXPECT_EQ(f->rgModes->ItemIndex(), 0);
    EXPECT_EQ(f->PictorView1->MouseInteract, pictor::miZoom);
    EXPECT_EQ(Undos(), undos);
    EXPECT_TRUE(vcl::DialogScript().Log().empty());
    // Ticks and clicks do nothing either.
    f->trkTolerance->SetPosition(700);
    Tick();
    Click(3, 3);
    EXPECT_TRUE(calls.empty());
    f->spSkinSpeedButton6Click(f); // feather: no test, nothing selected, nothing to do
}

TEST_F(Tools, LassoAddsTwoUndoStepsAndCutThree) {
    f->SpeedButton8Click(f);
    EXPECT_EQ(Undos(), 2);
    // Cut without a selection only changes the mode.
    Mode(0);
    f->spSkinSpeedButton10Click(f);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    EXPECT_EQ(Undos(), 2);
    // A white backdrop and a red subject: the selected area becomes fully transparent.
    TIEBitmap& layer = Layer0();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) layer.Pixels_ie24RGB(x, y) = x < 30 ? TRGB{255, 255, 255} : Subject;
    f->PictorView1->SelectRect(20, 0, 39, 39);
    f->spSkinSpeedButton10Click(f);
    EXPECT_EQ(Undos(), 5);
    EXPECT_TRUE(f->PictorView1->Selected());
    TIEBitmap* a = layer.AlphaChannel();
    EXPECT_EQ(a->Pixels_ie8(25, 10), 0);
    EXPECT_EQ(a->Pixels_ie8(35, 10), 0);
    EXPECT_EQ(a->Pixels_ie8(10, 10), 255);
    EXPECT_EQ(a->Pixels_ie8(45, 10), 255);
}

// A cut on a noisy picture (no step of it shrinks under compression): its three undo steps hold
// the selection's box, not the layer, and undo and redo put back exactly what was there.
struct CutSteps : WindowTest {
    void SetUp() override {
        WindowTest::SetUp();
        HandIn(*testimg::Noise(320, 240, pictor::ie24RGB, 53));
        Create();
        Mode(1);
    }
};

TEST_F(CutSteps, ACutsUndoStepsHoldItsBoxAndUndoAndRedoRestoreExactly) {
    pictor::TPictorProc& proc = f->PictorView1->Proc();
    ASSERT_EQ(proc.UndoStoreBytes(), 0);
    // White pixels inside the box, so that the cut's colour step has something of its own to do.
    for (int x = 200; x < 210; ++x) Layer0().Pixels_ie24RGB(x, 100) = pictor::TRGB{255, 255, 255};
    pictor::TIEBitmap before;
    before.Assign(Layer0());
    f->PictorView1->SelectRect(190, 95, 229, 124); // 40 x 30 of 320 x 240
    f->spSkinSpeedButton10Click(f);
    ASSERT_EQ(Undos(), 3);
    const int64_t box = 40 * 30 * 4; // colour and alpha bytes of the box
    EXPECT_LE(proc.UndoStoreBytes(), 3 * box);
    EXPECT_GT(proc.UndoStoreBytes(), 40 * 30 * 3); // the colour of the box at least, kept raw
    pictor::TIEBitmap cut;
    cut.Assign(Layer0());
    EXPECT_EQ(cut.AlphaChannel()->Pixels_ie8(200, 110), 0);
    EXPECT_EQ(cut.AlphaChannel()->Pixels_ie8(100, 110), 255);
    for (int i = 0; i < 3; ++i) f->btnUndoClick(f);
    EXPECT_EQ(Undos(), 0);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), before), "");
    EXPECT_TRUE(Layer0().AlphaChannel()->Full);
    // The redo steps are of the box as well.
    EXPECT_LE(proc.UndoStoreBytes(), 3 * box);
    for (int i = 0; i < 3; ++i) f->btnRedoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), cut), "");
    EXPECT_LE(proc.UndoStoreBytes(), 3 * box);
    for (int i = 0; i < 3; ++i) f->btnUndoClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), before), "");
}

TEST_F(Tools, ARectangleDragPastTheViewsEdgeScrollsIt) {
    // The view made smaller re-fits; the user then picks 100 % on the bar, which holds at every
    // size: half of the 60 x 40 image is in sight.
    f->PictorView1->SetClientSize(30, 20);
    f->trkZoom->SetPosition(100);
    ASSERT_DOUBLE_EQ(f->PictorView1->Zoom(), 100.0);
    ASSERT_FALSE(f->PictorView1->FitMode());
    f->SpeedButton5Click(f);
    trace.clear();
    pictor::TPictorView& v = *f->PictorView1;
    v.MouseDown(vcl::mbLeft, 0, 2, 2);
    v.MouseMove(vcl::ssLeft, 15, 10);
    v.MouseMove(vcl::ssLeft, 39, 24);
    v.MouseUp(vcl::mbLeft, 0, 39, 24);
    EXPECT_EQ(v.ViewX(), 10);
    EXPECT_EQ(v.ViewY(), 5);
    EXPECT_EQ(Count("PictorView1SelectionChange"), 1);
    EXPECT_EQ(v.SelectionMask()->GetPixel(48, 28), 255);
    EXPECT_EQ(v.SelectionMask()->GetPixel(49, 29), 0);
}

TEST_F(Tools, FeatherReadsTheEditEvenInEraserMode) {
    Mode(2);
    f->PictorView1->SelectRect(10, 10, 40, 30);
    f->spSkinSpeedButton6Click(f);
    EXPECT_EQ(f->rgModes->ItemIndex(), 2);
    TIEBitmap edge;
    const pictor::TIEMask& m = *f->PictorView1->SelectionMask();
    // A soft edge: values between 0 and 255 at the rectangle's border.
    EXPECT_GT(m.GetPixel(10, 20), 0);
    EXPECT_LT(m.GetPixel(10, 20), 255);
    EXPECT_EQ(m.GetPixel(25, 20), 255);
    // Non-numeric text: radius 0, nothing.
    f->PictorView1->SelectRect(10, 10, 40, 30);
    f->edtEdgeFeather->SetText("x");
    f->spSkinSpeedButton6Click(f);
    EXPECT_EQ(f->PictorView1->SelectionMask()->GetPixel(10, 20), 255);
}

TEST_F(Tools, InverseAndDeselect) {
    f->PictorView1->SelectRect(0, 0, 9, 9);
    f->spSkinSpeedButton8Click(f);
    EXPECT_EQ(f->PictorView1->SelectionMask()->GetPixel(5, 5), 0);
    EXPECT_EQ(f->PictorView1->SelectionMask()->GetPixel(20, 20), 255);
    f->spSkinSpeedButton9Click(f);
    EXPECT_FALSE(f->PictorView1->Selected());
}

TEST_F(Tools, WandDialogShowsTheViewsSettingsAndWritesThemOnOK) {
    struct Seen {
        int tolerance = -1, bar = -1;
        bool checked = true;
    } seen;
    auto dialog = [&](bool check, int tolerance, vcl::TModalResult result) {
        vcl::DialogScript().Modal([&, check, tolerance, result](vcl::TCustomForm& form) {
            auto& d = dynamic_cast<TfrmMagicWandSettings&>(form);
            seen = {d.udTolerance->Position(), d.tbTolerance->Position(), d.chkContegious->Checked()};
            d.tbTolerance->UserSetPosition(tolerance);
            d.chkContegious->SetChecked(check);
            return result;
        });
        f->spSkinSpeedButton7Click(f);
    };
    // A fresh view: 15, unchecked; OK keeps 15 and makes it exclusive.
    dialog(false, 15, vcl::mrOk);
    EXPECT_EQ(seen.tolerance, 15);
    EXPECT_EQ(seen.bar, 15);
    EXPECT_FALSE(seen.checked);
    EXPECT_EQ(f->PictorView1->MagicWandMode, pictor::iewExclusive);
    // Checked and OK: every similar pixel; the next opening shows the box checked.
    dialog(true, 80, vcl::mrOk);
    EXPECT_EQ(f->PictorView1->MagicWandMode, pictor::iewGlobal);
    EXPECT_EQ(f->PictorView1->MagicWandTolerance, 80);
    dialog(false, 5, vcl::mrCancel);
    EXPECT_TRUE(seen.checked);
    EXPECT_EQ(seen.tolerance, 80);
    EXPECT_EQ(f->PictorView1->MagicWandMode, pictor::iewGlobal);
    EXPECT_EQ(f->PictorView1->MagicWandTolerance, 80);
    // The bar, the up-down and the edit always agree.
    TfrmMagicWandSettings d;
    d.tbTolerance->SetPosition(120);
    EXPECT_EQ(d.udTolerance->Position(), 120);
    EXPECT_EQ(d.txtTolerance->Text(), "120");
    d.udTolerance->UserClick(vcl::btNext);
    EXPECT_EQ(d.tbTolerance->Position(), 121);
}

// ---- Zoom, menu keys ----

using Zoom = ChromaKey;

TEST_F(Zoom, FitTwiceEndsAt37Then38AndTheWheelTruncates) {
    auto wide = std::make_unique<TIEBitmap>(500, 100, pictor::ie24RGB);
    WritePNG(ProgramFile("wide.png"), *wide);
    vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile("wide.png"));
    f->SpeedButton7Click(f);
    f->PictorView1->SetClientSize(188, 1000);
    f->trkZoom->SetPosition(100);
    f->btnFitClick(f);
    EXPECT_EQ(f->trkZoom->Position(), 37);
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), 37.0);
    f->btnFitClick(f);
    std::fprintf(stderr, "DBG %d %d %f fit=%d\n", f->PictorView1->ClientWidth(), f->PictorView1->ClientHeight(), f->PictorView1->Zoom(), f->PictorView1->FitMode());
    EXPECT_EQ(f->trkZoom->Position(), 38);
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), 38.0);
    f->PictorView1->SetZoom(150.7);
    EXPECT_EQ(f->trkZoom->Position(), 150);
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), 150.0);
    f->PictorView1->SetZoom(2000);
    EXPECT_EQ(f->trkZoom->Position(), 1000);
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), 1000.0);
    f->trkZoom->SetPosition(0); // ignored by the view
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), 1000.0);
}

TEST_F(Zoom, MenuKeysReachTheirCommands) {
    f->SetVisible(true);
    const double z = f->PictorView1->Zoom();
    EXPECT_TRUE(f->SendKey(vcl::VK_OEM_6));
    EXPECT_GT(f->PictorView1->Zoom(), z);
    EXPECT_TRUE(f->SendKey(vcl::VK_OEM_4));
    EXPECT_DOUBLE_EQ(f->PictorView1->Zoom(), z);
    f->PictorView1->SelectRect(0, 0, 5, 5);
    EXPECT_TRUE(f->SendKey('D', vcl::ssCtrl));
    EXPECT_FALSE(f->PictorView1->Selected());
    f->PictorView1->SelectRect(0, 0, 5, 5);
    EXPECT_TRUE(f->SendKey(vcl::VK_DELETE));
    EXPECT_EQ(Undos(), 3);
    EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(2, 2), 0);
    EXPECT_TRUE(f->SendKey('Z', vcl::ssCtrl));
    EXPECT_EQ(Undos(), 2);
    EXPECT_TRUE(f->SendKey('Z', vcl::ssCtrl | vcl::ssShift));
    EXPECT_EQ(Undos(), 3);
    vcl::DialogScript().File(vcl::TDialogKind::Open, "", false);
    EXPECT_TRUE(f->SendKey('O', vcl::ssCtrl));
    vcl::DialogScript().File(vcl::TDialogKind::Save, "", false);
    EXPECT_TRUE(f->SendKey('S', vcl::ssCtrl));
    EXPECT_EQ(vcl::DialogScript().Log().size(), 2u);
    EXPECT_TRUE(f->SendKey('W', vcl::ssCtrl));
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    // The menu's captions and layout.
    vcl::TMenuItem* root = f->MainMenu1->Items();
    ASSERT_EQ(root->Count(), 4);
    EXPECT_EQ(root->Items(0)->Caption, "&File");
    EXPECT_EQ(root->Items(0)->Count(), 7);
    EXPECT_TRUE(root->Items(0)->Items(1)->IsLine());
    EXPECT_TRUE(root->Items(0)->Items(4)->IsLine());
    EXPECT_FALSE(f->ResetImageSelection1->Visible);
    EXPECT_EQ(f->Menu, f->MainMenu1);
}

// ---- Reset, close, files, hand-back, readout ----

using Files = ChromaKey;

TEST_F(Files, ResetShowsTheLoadedImageWithDefaultControlsAndNoUndoStep) {
    Click(2, 2);
    f->updEdgeFeather->SetPosition(9);
    Tick();
    const int undos = Undos();
    f->btnResetClick(f);
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *f->fForegroundSrc), "");
    EXPECT_EQ(f->edtEdgeFeather->Text(), "2");
    EXPECT_EQ(f->trkTolerance->Position(), 1);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    EXPECT_EQ(Undos(), undos);
}

TEST_F(Files, CloseEmptiesTheViewStopsTheKeyAndTheBrushAndKeepsTheCopies) {
    f->TBPaintUndoClick(f);
    ASSERT_TRUE(f->fPeModePaint);
    f->trkTolerance->SetPosition(300);
    ASSERT_TRUE(f->tmrUpdateChromaKey->Enabled());
    f->FileCloseItemClick(f);
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_FALSE(f->fPeModePaint);
    EXPECT_FALSE(f->tmrUpdateChromaKey->Enabled());
    EXPECT_TRUE(f->fForegroundSrc && f->fpeHistoryBMP);
    // Key pick, readout, reset and a tick on the empty view change nothing.
    Mode(0);
    Click(2, 2);
    f->PictorView1MouseMove(f, 0, 2, 2);
    f->btnResetClick(f);
    Tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_EQ(f->lblDetail->Caption(), "");
}

TEST_F(Files, OpenOfAFileThatCannotBeReadChangesNothing) {
    Click(2, 2);
    Tick();
    TIEBitmap before;
    before.Assign(Layer0());
    const int undos = Undos();
    WriteBytes(ProgramFile("empty.png"), "");
    WriteBytes(ProgramFile("junk.jpg"), "not an image at all");
    for (const char* name : {"missing.png", "empty.png", "junk.jpg"}) {
        vcl::DialogScript().Clear();
        vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile(name));
        f->SpeedButton7Click(f);
        SCOPED_TRACE(name);
        ASSERT_EQ(vcl::DialogScript().Log().size(), 2u);
        EXPECT_EQ(vcl::DialogScript().Log()[1].Kind, vcl::TDialogKind::Exception);
        EXPECT_EQ(testimg::CompareBitmaps(Layer0(), before), "");
        EXPECT_EQ(Undos(), undos);
    }
    // Cancel only shows the view.
    f->PictorView1->SetVisible(false);
    vcl::DialogScript().File(vcl::TDialogKind::Open, "", false);
    f->SpeedButton7Click(f);
    EXPECT_TRUE(f->PictorView1->Visible());
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), before), "");
}

TEST_F(Files, OpenReplacesBothCopiesAndLeavesTheRestoreBrushOn) {
    auto second = GreenPhoto(24, 18);
    WritePNG(ProgramFile("second.dat"), *second); // by content, whatever the name
    vcl::DialogScript().File(vcl::TDialogKind::Open, ProgramFile("second.dat"));
    f->SpeedButton7Click(f);
    EXPECT_EQ(testimg::CompareBitmaps(*f->fForegroundSrc, *second, false), "");
    EXPECT_EQ(testimg::CompareBitmaps(*f->fpeHistoryBMP, *f->fForegroundSrc), "");
    EXPECT_TRUE(f->fPeModePaint);
    EXPECT_EQ(f->PictorView1->Cursor(), crPackPen);
    EXPECT_EQ(f->rgModes->ItemIndex(), 1);
    EXPECT_EQ(Undos(), 0);
}

TEST_F(Files, SaveWritesPngOrPsdByTheNameAndReportsFailures) {
    Click(2, 2);
    Tick();
    // ".png" writes PNG although the first filter entry (PSD) is chosen.
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("out.png"));
    f->SpeedButton1Click(f);
    auto png = ReadFile(ProgramFile("out.png"));
    EXPECT_EQ(testimg::CompareBitmaps(*png, Layer0()), "");
    // No extension: the chosen filter's.
    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("layered"));
    f->SpeedButton1Click(f);
    auto psd = ReadFile(ProgramFile("layered.psd"));
    EXPECT_EQ(testimg::CompareBitmaps(*psd, Layer0()), "");
    // A format we cannot write and an unwritable folder: the save error, no file, view unchanged.
    TIEBitmap before;
    before.Assign(Layer0());
    for (std::string name : {ProgramFile("out.xyz"), ProgramFile("no/such/folder/out.png")}) {
        vcl::DialogScript().Clear();
        vcl::DialogScript().File(vcl::TDialogKind::Save, name);
        f->SpeedButton1Click(f);
        EXPECT_EQ(LastMessage().rfind("Error while Saving Image.", 0), 0u) << name << ": " << LastMessage();
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    EXPECT_EQ(testimg::CompareBitmaps(Layer0(), before), "");
}

TEST_F(Files, HandBackWritesLayer0AndClosesOrStaysOpenOnFailure) {
    Click(2, 2);
    Tick();
    f->SetVisible(true);
    WriteBytes(ProgramFile("Temp.png"), "old");
    f->SpeedButton21Click(f);
    auto back = ReadFile(ProgramFile("Temp.png"));
    EXPECT_EQ(testimg::CompareBitmaps(*back, Layer0()), "");
    EXPECT_FALSE(f->Visible());
}

TEST_F(Files, HandBackFlattensSeveralLayersWithoutTouchingTheView) {
    auto top = std::make_unique<TIEBitmap>(60, 40, pictor::ie24RGB);
    top->Fill(0x0000FF);
    top->AlphaChannel()->Fill(0);
    top->AlphaChannel()->Pixels_ie8(5, 5) = 255;
    f->PictorView1->LayersAdd(std::move(top));
    auto expected = f->PictorView1->Flatten(true);
    f->SpeedButton21Click(f);
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    auto back = ReadFile(ProgramFile("Temp.png"));
    // Opaque: the file may carry no alpha channel.
    EXPECT_EQ(testimg::CompareBitmaps(*back, *expected, false), "");
    EXPECT_TRUE(SameRGB(back->GetPixels(5, 5), TRGB{0, 0, 255}));
}

// Layers that reach past the canvas (a negative position; one half beside it): a saved PSD keeps
// each whole where it lies, and the hand-back holds the canvas's part of the composite, worked
// out from the layers' pixels.
TEST_F(Files, LayersPastTheCanvasSaveWholeAndHandBackTheCanvas) {
    Layer0().AlphaChannel()->Fill(255); // whatever the key took: the background is opaque here
    Layer0().AlphaChannel()->SyncFull();
    const int w = Layer0().Width(), h = Layer0().Height();
    auto left = testimg::PhotoLike(30, 30, 21); // at (-10, h - 20)
    auto right = testimg::PhotoLike(40, 30, 22); // at (w - 20, 5), clear in squares of 4
    TIEBitmap* ra = right->AlphaChannel();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ra->Pixels_ie8(x, y) = (x / 4 + y / 4) % 2 ? 0 : 255;
    ra->SyncFull();
    const auto leftPixels = testimg::Clone(*left), rightPixels = testimg::Clone(*right);
    const auto background = testimg::Clone(Layer0());
    pictor::TPictorView& view = *f->PictorView1;
    view.LayersAdd(std::move(left));
    view.Layers(1)->PosX = -10;
    view.Layers(1)->PosY = h - 20;
    view.LayersAdd(std::move(right));
    view.Layers(2)->PosX = w - 20;
    view.Layers(2)->PosY = 5;

    vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("past.psd"));
    f->SpeedButton1Click(f);
    pictor::TPictorView saved;
    saved.IO().LoadFromFile(ProgramFile("past.psd"));
    ASSERT_EQ(saved.LayersCount(), 3);
    const std::vector<std::pair<const TIEBitmap*, std::vector<int>>> layers = {
        {background.get(), {0, 0, w, h}}, {leftPixels.get(), {-10, h - 20, 30, 30}}, {rightPixels.get(), {w - 20, 5, 40, 30}}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const pictor::TIELayer& l = *saved.Layers(i);
        EXPECT_EQ((std::vector<int>{l.PosX, l.PosY, l.Width(), l.Height()}), layers[static_cast<size_t>(i)].second);
        EXPECT_EQ(testimg::CompareBitmaps(*l.Bitmap(), *layers[static_cast<size_t>(i)].first, i == 2), "");
    }

    f->SpeedButton21Click(f);
    auto back = ReadFile(ProgramFile("Temp.png"));
    ASSERT_EQ(back->Width(), w);
    ASSERT_EQ(back->Height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TRGB want = background->GetPixels(x, y);
            const int lx = x + 10, ly = y - (h - 20), rx = x - (w - 20), ry = y - 5;
            if (lx >= 0 && lx < 30 && ly >= 0 && ly < 30) want = leftPixels->GetPixels(lx, ly);
            if (rx >= 0 && rx < 40 && ry >= 0 && ry < 30 && rightPixels->AlphaChannel()->Pixels_ie8(rx, ry) == 255)
                want = rightPixels->GetPixels(rx, ry);
            if (!SameRGB(back->GetPixels(x, y), want) && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Files, HandBackIntoAFolderOrFromAnEmptyViewLeavesTheWindowOpen) {
    f->SetVisible(true);
    std::filesystem::create_directory(ProgramFile("Temp.png"));
    f->SpeedButton21Click(f);
    EXPECT_EQ(LastMessage().rfind("Error while Saving Image.", 0), 0u) << LastMessage();
    EXPECT_TRUE(f->Visible());
    std::filesystem::remove(ProgramFile("Temp.png"));
    f->FileCloseItemClick(f);
    f->SpeedButton21Click(f);
    EXPECT_EQ(LastMessage(), "There is no image to hand back.");
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Temp.png")));
    EXPECT_TRUE(f->Visible());
}

TEST_F(Files, ReadoutDescribesTheSourcePixelAndTheLayersAlpha) {
    Layer0().AlphaChannel()->Pixels_ie8(30, 20) = 77;
    f->PictorView1MouseMove(f, 0, 30, 20);
    const TRGB c = f->fForegroundSrc->GetPixels(30, 20);
    double h, s, l;
    pictor::RGB2HSL(c, h, s, l);
    int hv, sv, vv;
    pictor::RGB2HSV(c, hv, sv, vv);
    const std::string text = f->lblDetail->Caption();
    EXPECT_EQ(text.rfind("Details for X=30 Y=20:   RGBA=" + std::to_string(c.r) + " " + std::to_string(c.g) + " " +
                             std::to_string(c.b) + " 77   HSV=" + rtl::Format("%f %f %f", {h, s, l}),
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("   HSV=" + std::to_string(hv) + " " + std::to_string(sv) + " " + std::to_string(vv) + "   HSB="),
              std::string::npos)
        << text;
    EXPECT_EQ(f->HistogramBox1->MouseInteract, pictor::mhSelectValue);
    EXPECT_EQ(f->HistogramBox1->MinSelected(), hv);
    // Outside the image: nothing.
    f->lblDetail->SetCaption("");
    f->PictorView1MouseMove(f, 0, 60, 3);
    EXPECT_EQ(f->lblDetail->Caption(), "");
}

TEST(BrushSteps, TheTableHoldsExactlyAndSmallRadiiStepOne) {
    struct Case {
        int radius;
        uint32_t step;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {10, 2}, {25, 5}, {50, 9},
                          {100, 19}, {200, 39}, {300, 61}, {400, 85}};
    for (const Case& c : cases) EXPECT_EQ(BrushStep(c.radius), c.step) << c.radius;
}

} // namespace

// Delete with its first picture-sized block refused, then its second, and so on, until it finishes:
// every run that runs out of memory halfway leaves the pixels, their alpha, the selection and the
// undo list as they were, and says so.
TEST_F(Tools, DeleteOutOfMemoryAnywhereLeavesThePictureTheSelectionAndTheStepsAsTheyWere) {
    f->SpeedButton5Click(f);
    f->PictorView1->SelectRect(20, 0, 39, 39);
    const auto before = testimg::Clone(Layer0());
    pictor::TIEMask selection;
    selection.Assign(*f->PictorView1->SelectionMask());
    const int undos = Undos();
    int granted = 0;
    for (;; ++granted) {
        ASSERT_LT(granted, 200) << "Delete never finished";
        vcl::DialogScript().Clear();
        {
            rtl::TPixelBlockFailureScope shortage(60 * 40, granted);
            f->CutSellection1->Click();
            if (shortage.Refused() == 0) break;
        }
        EXPECT_EQ(LastMessage(), "Not enough memory to delete the selection") << "block " << granted;
        EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *before), "") << "block " << granted;
        ASSERT_TRUE(f->PictorView1->Selected()) << "block " << granted;
        EXPECT_EQ(testimg::CompareMasks(*f->PictorView1->SelectionMask(), selection), "") << "block " << granted;
        EXPECT_EQ(Undos(), undos) << "block " << granted;
    }
    EXPECT_GT(granted, 0) << "Delete asked for no picture-sized block";
    EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(25, 10), 0) << "Delete did its work";
}

// Every command of the window that takes undo steps or picture-sized blocks (but those that make
// room: the saves, the hand-back and Undo), run with its first such block refused, then its second, and so on until it finishes: each refused run says "Not
// enough memory to <what the user did>" and leaves the picture, its alpha, the selection and both
// step lists as they were; afterwards another command and a save go through as before.
TEST_F(Tools, EveryCommandRefusedAnywhereLeavesEverythingAsItWasAndTheWindowWorking) {
    struct Row {
        const char* what;
        std::function<void(TfrmAutoCutting&)> setUp;  // once, before the first run
        std::function<void(TfrmAutoCutting&)> arm;    // before each run
        std::function<void(TfrmAutoCutting&)> run;
        bool runSelects = false; // the run is the user's selection itself: it is not compared
    };
    const auto rect = [](TfrmAutoCutting& w) {
        w.SpeedButton5Click(&w);
        w.PictorView1->SelectRect(20, 0, 39, 39);
    };
    const auto cut = [&](TfrmAutoCutting& w) {
        rect(w);
        w.CutSellection1->Click();
    };
    const Row rows[] = {
        {"delete the selection", rect, {}, [](TfrmAutoCutting& w) { w.CutSellection1->Click(); }},
        {"choose the lasso", {}, {}, [](TfrmAutoCutting& w) { w.SpeedButton8->Click(); }},
        {"feather the selection", rect, {}, [](TfrmAutoCutting& w) { w.spSkinSpeedButton6->Click(); }},
        {"invert the selection", rect, {}, [](TfrmAutoCutting& w) { w.spSkinSpeedButton8->Click(); }},
        {"remove the background colour",
         [](TfrmAutoCutting& w) {
             w.rgModes->SetItemIndex(0);
             w.SetKeyColor(Backdrop);
         },
         [](TfrmAutoCutting& w) { w.trkTolerance->SetPosition(w.trkTolerance->Position() == 210 ? 211 : 210); },
         [this](TfrmAutoCutting&) { Tick(); }},
        {"guess the background colour",
         [](TfrmAutoCutting& w) {
             w.rgModes->SetItemIndex(0);
             w.cmbSetBackground->SetItemIndex(1);
         },
         // The selection a drag leaves, then the view's event of it.
         [](TfrmAutoCutting& w) { w.PictorView1->SelectRect(0, 0, 9, 9); },
         [](TfrmAutoCutting& w) { w.PictorView1->OnSelectionChange(&w); }, true},
        {"redo",
         [&](TfrmAutoCutting& w) {
             cut(w);
             w.btnUndo->Click();
         },
         {}, [](TfrmAutoCutting& w) { w.btnRedo->Click(); }},
        {"reset the picture", cut, {}, [](TfrmAutoCutting& w) { w.btnReset->Click(); }},
        {"choose the eraser", {}, {}, [](TfrmAutoCutting& w) { w.TBPaintUndo->Click(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        if (row.setUp) row.setUp(*f);
        vcl::DialogScript().Clear();
        const auto before = testimg::Clone(Layer0());
        const bool selected = f->PictorView1->Selected();
        pictor::TIEMask selection;
        selection.Assign(*f->PictorView1->SelectionMask());
        const int undos = Undos(), redos = f->PictorView1->Proc().RedoCount();
        int granted = 0;
        for (;; ++granted) {
            ASSERT_LT(granted, 200) << "the command never finished";
            vcl::DialogScript().Clear();
            if (row.arm) row.arm(*f);
            {
                rtl::TPixelBlockFailureScope shortage(60 * 40, granted);
                row.run(*f);
                if (shortage.Refused() == 0) break;
            }
            SCOPED_TRACE("block " + std::to_string(granted));
            EXPECT_EQ(LastMessage(), "Not enough memory to " + std::string(row.what));
            EXPECT_EQ(vcl::DialogScript().Log().size(), 1u) << "one message";
            EXPECT_EQ(testimg::CompareBitmaps(Layer0(), *before), "");
            EXPECT_EQ(Undos(), undos);
            EXPECT_EQ(f->PictorView1->Proc().RedoCount(), redos);
            if (!row.runSelects) {
                ASSERT_EQ(f->PictorView1->Selected(), selected);
                if (selected) {
                    EXPECT_EQ(testimg::CompareMasks(*f->PictorView1->SelectionMask(), selection), "");
                }
            }
        }
        EXPECT_EQ(vcl::DialogScript().Log().size(), 0u) << LastMessage();
        // The window goes on: a cut of the left edge, then a save of the picture.
        f->SpeedButton5Click(f);
        f->PictorView1->SelectRect(0, 30, 9, 39);
        f->CutSellection1->Click();
        EXPECT_EQ(Layer0().AlphaChannel()->Pixels_ie8(5, 35), 0);
        vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("after.png"));
        f->SpeedButton1->Click();
        EXPECT_EQ(vcl::DialogScript().Log().size(), 1u) << LastMessage(); // the save dialog alone
        EXPECT_EQ(testimg::CompareBitmaps(*ReadFile(ProgramFile("after.png")), Layer0()), "");
    }
}

// Save, the hand-back and Undo find room when memory runs out: with three cuts' steps held, each
// run with one picture-sized block refused (the first, then the second, ...) still goes through,
// the oldest steps dropped and the user told so once; what is written, or restored, is what the
// same command gives with memory to spare.
TEST_F(Tools, SaveHandBackAndUndoDropOlderStepsToMakeRoomAndTellOnce) {
    struct Row {
        const char* name;
        std::function<void(TfrmAutoCutting&)> run;
        std::string file; // what it writes ("" for Undo: the layer)
        size_t blockBytes = 60 * 40; // the blocks refused: the picture's, or Undo's steps of a cut's box
    };
    const Row rows[] = {
        {"save as PNG",
         [this](TfrmAutoCutting& w) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut.png"));
             w.SpeedButton1->Click();
         },
         "cut.png"},
        {"save as PSD",
         [this](TfrmAutoCutting& w) {
             vcl::DialogScript().File(vcl::TDialogKind::Save, ProgramFile("cut.psd"));
             w.SpeedButton1->Click();
         },
         "cut.psd"},
        {"hand back", [](TfrmAutoCutting& w) { w.SpeedButton21->Click(); }, "Temp.png"},
        {"undo", [](TfrmAutoCutting& w) { w.btnUndo->Click(); }, "", 10 * 40},
    };
    const auto threeCuts = [this] {
        for (int x : {0, 20, 40}) {
            f->SpeedButton5Click(f);
            f->PictorView1->SelectRect(x, 0, x + 9, 39);
            f->CutSellection1->Click();
        }
        f->PictorView1->Deselect();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // What the command gives with memory to spare.
        TearDown();
        SetUp();
        threeCuts();
        const int steps = Undos();
        ASSERT_GE(steps, 3);
        vcl::DialogScript().Clear();
        row.run(*f);
        ASSERT_EQ(LastMessage().find("memory"), std::string::npos) << LastMessage();
        const int after = Undos();
        const auto expected = row.file.empty() ? testimg::Clone(Layer0()) : ReadFile(ProgramFile(row.file));
        bool madeRoom = false;
        for (int granted = 0;; ++granted) {
            ASSERT_LT(granted, 200) << "the command never finished";
            SCOPED_TRACE("block " + std::to_string(granted));
            TearDown();
            SetUp();
            threeCuts();
            if (!row.file.empty()) std::filesystem::remove(ProgramFile(row.file));
            vcl::DialogScript().Clear();
            {
                rtl::TPixelBlockFailureScope shortage(row.blockBytes, granted);
                row.run(*f);
                if (shortage.Refused() == 0) break;
            }
            madeRoom = true;
            EXPECT_EQ(testdialogs::ShownMessages(), std::vector<std::string>{pictor::IEStepsDroppedText});
            EXPECT_LT(Undos(), after) << "no step went";
            const auto got = row.file.empty() ? testimg::Clone(Layer0()) : ReadFile(ProgramFile(row.file));
            EXPECT_EQ(testimg::CompareBitmaps(*got, *expected), "");
        }
        EXPECT_TRUE(madeRoom) << "the command asked for no picture-sized block";
    }
}

// A picture the window could not work on is refused when it is opened, from its header alone:
// the reader by itself (3 bytes a pixel) would take it, but not beside the window's own copies.
// The message names its size, what it needs and what the computer can give; the picture before
// stays.
TEST_F(Tools, APicturePastWhatTheWindowCanWorkOnIsRefusedAtOpen) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer reserves more than any cap";
    const auto open = [&](const std::string& p) { return f->LoadImage(p, false); };
    EXPECT_EQ(testimg::OpenPastTheWorkingSet(ProgramFile("big.png"), open, [&] { return LastMessage(); },
                                             [&] { return Layer0().Width() == 60; }),
              0);
}
