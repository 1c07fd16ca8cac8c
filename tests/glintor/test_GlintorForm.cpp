// The effects window's set-up: the component tree and its geometry (which command bar controls
// the user can reach), the start canvas, the thumbnail views filled from the effect library,
// the hand-in, the layer list and its preview, the undo buttons and activation.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "GlintorTestSupport.h"
#include "platform/gr32/GR32_Image.h"

using namespace glintor;
using namespace glintortest;

namespace {

using Form = WindowTest;

// The caption is "Layer" followed by the decimal index with no padding. The layer list builds each
// of its lines from it.
TEST(GlintorLayerCaption, LayerAndTheIndex) {
    EXPECT_EQ(LayerCaption(0), "Layer0");
    EXPECT_EQ(LayerCaption(7), "Layer7");
    EXPECT_EQ(LayerCaption(12), "Layer12");
}

// These checks pin the designer-set window properties and the non-visual components, so a change
// to the form's stream shows up here first.
TEST_F(Form, WindowSettingsAndNonVisualComponents) {
    Create();
    EXPECT_EQ(f->Name, "frmGlintor");
    EXPECT_EQ(f->Caption(), "Glintor");
    EXPECT_EQ(f->BorderStyle, vcl::bsSingle);
    EXPECT_EQ(f->WindowState, vcl::wsMaximized);
    EXPECT_EQ(f->Color(), rtl::TColor(0x333333));
    EXPECT_EQ(f->Font.Name, "MS Sans Serif");
    EXPECT_EQ(frmGlintor, f);
    EXPECT_EQ(f->fEditMode, empaint);
    EXPECT_EQ(f->OriginalBitmap(), nullptr);
    // The tablet component starts inactive and disabled, and its id text is what it reports when
    // no tablet is present.
    EXPECT_FALSE(f->KestuWinTab1->Active());
    EXPECT_FALSE(f->KestuWinTab1->Enabled());
    EXPECT_EQ(f->KestuWinTab1->WinTabId(), "No active Tablet found");
    // Handlers and tests reach these components by name, so each one must be registered under its
    // designer name.
    for (const char* name : {"KestuWinTab1", "XPManifest1", "PE_MANAGER", "OpenPictorDialog1", "SavePictorDialog1"})
        EXPECT_NE(f->FindComponent(name), nullptr) << name;
    EXPECT_TRUE(f->SavePictorDialog1->ShowPreview && f->SavePictorDialog1->AdvancedOptions);
    // The engine's streamed settings; it idles, nothing binds it.
    qorvcomps::tPePaintParams& p = *f->PE_MANAGER->Params_Paint();
    EXPECT_EQ(p.Mode(), qorvcomps::pemColor);
    EXPECT_EQ(p.Step, 15u);
    EXPECT_EQ(p.Radius(), 10);
    EXPECT_EQ(p.Feather(), 55);
    EXPECT_EQ(p.Gradation(), 50);
    EXPECT_FALSE(p.EnableAutoScroll);
    EXPECT_EQ(f->PE_MANAGER->Params_Tablet()->PressureVar(), 800);
    EXPECT_EQ(f->PE_MANAGER->Params_Tablet()->Tablet(), nullptr);
    EXPECT_EQ(f->PE_MANAGER->Params_Warp()->StepTime(), 200);
    EXPECT_EQ(f->PE_MANAGER->Params_Warp()->Amount(), 100);
    // Creation never starts the paint engine. The Qt test checks that this still holds over ten
    // create-and-close rounds.
    EXPECT_FALSE(f->PE_MANAGER->IsRunning());
    // The view's set-up by the creation handler.
    EXPECT_EQ(View().MouseInteract, pictor::miZoom | pictor::miScroll);
    EXPECT_EQ(View().SelectionOptions, 0u);
    EXPECT_EQ(View().Cursor(), 1782);
    // With AutoUndo on and UndoLimit 1, the processor keeps a single undo step.
    EXPECT_TRUE(View().Proc().AutoUndo);
    EXPECT_EQ(View().Proc().UndoLimit, 1);
}

// Every control of the command bar: kind, place, text and whether the bar's 63 pixels let the
// user reach it.
TEST_F(Form, CommandBarGeometryAndReachability) {
    // The form is shown first, because the geometry below is read from the laid-out form.
    Create();
    f->Show();
    struct Row {
        const char* name;
        const char* kind;
        int left, top, width, height; // -1: set by alignment
        const char* text;             // caption, else hint
        // Every row here with a known Top of 75 or more is unreachable, because it lies past the
        // bar's 63 pixels. Rows with a Top set by alignment, or a Top above that, are reachable,
        // except btn_redo.
        bool reachable;
    };
    const Row rows[] = {
        {"cxVisible", "TCheckBox", 6, 27, 61, 17, "Preview", true},
        {"btnBrowseFolder", "TSpeedButton", 80, 20, 44, 36, "Open File", true},
        {"btnSave", "TSpeedButton", 129, 20, 44, 36, "Save", true},
        {"SpeedButton2", "TSpeedButton", 178, 20, 44, 36, "Apply To Vemora", true},
        {"SpeedButton5", "TSpeedButton", 244, 20, 44, 36, "Reset Image", true},
        {"btn2", "TSpeedButton", 308, 20, 44, 36, "All Correction ", true},
        {"SpeedButton30", "TSpeedButton", 359, 20, 44, 36, "Rotate Effect", true},
        {"spSkinSpeedButton8", "TSpeedButton", 410, 20, 44, 36, "Inverse Effect", true},
        {"tbTransparency", "TTrackBar", -1, -1, 224, -1, "", true},
        {"ListBox1", "TListBox", 289, 75, 112, 94, "", false},
        {"lstFiles", "TListBox", 15, 86, 145, 97, "", false},
        {"cboBlendModes", "TComboBox", 441, 111, 112, -1, "", false},
        {"Button_DeleteLayer", "TButton", 451, 157, 75, 26, "Delete", false},
        {"SpeedButton4", "TSpeedButton", 208, 157, 75, 26, "Batch", false},
        {"cmdDuplicateLayer", "TButton", 451, 181, 75, 26, "Duplicate", false},
        {"spSkinSpeedButton21", "TSpeedButton", 166, 189, 52, 26, "", false},
        {"spSkinPanel1", "TPanel", 297, 205, 113, 44, "", false},
        {"btn_redo", "TSpeedButton", -1, -1, 49, 42, "Redo Painting", false},
        {"SpeedButton6", "TSpeedButton", 177, 221, 75, 26, "Skin", false},
        {"SpeedButton3", "TSpeedButton", 160, 245, 75, 26, "Batch", false},
        {"imgViewer", "TImgView32", 294, 245, 100, 100, "", false},
        {"cmdMergeLayersClick", "TButton", 70, 302, 75, 26, "Merge", false},
        {"Bevel1", "TBevel", 66, -1, 3, -1, "", true},
        {"bvlSkinBevel1", "TBevel", 231, -1, 3, -1, "", true},
        {"Bevel2", "TBevel", 295, -1, 3, -1, "", true},
        {"Bevel3", "TBevel", 463, -1, 3, -1, "", true},
    };
    // A field of -1 is skipped because alignment sets it, while Width is always compared. The text
    // may be either a caption or a hint, and either one satisfies the row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* c = dynamic_cast<vcl::TControl*>(f->FindComponent(r.name));
        // A missing component ends the test here, since the checks below would read through a null
        // pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ClassName(), r.kind);
        if (r.left >= 0) {
            EXPECT_EQ(c->Left(), r.left);
        }
        if (r.top >= 0) {
            EXPECT_EQ(c->Top(), r.top);
        }
        EXPECT_EQ(c->Width(), r.width);
        if (r.height >= 0) {
            EXPECT_EQ(c->Height(), r.height);
        }
        if (r.text[0]) {
            EXPECT_TRUE(c->Caption() == r.text || c->Hint == r.text);
        }
        EXPECT_EQ(c->IsReachable(), r.reachable);
    }
    // The bar is 63 pixels high with a 15-pixel caption, which leaves 48 pixels for its controls.
    // The opacity bar sits at its right and starts at its Max of 100. Its position maps to opacity
    // as position / 100: in the Qt test, 37 gives 0.37.
    EXPECT_EQ(f->spSkinExPanel3->Height(), 63);
    EXPECT_EQ(f->spSkinExPanel3->CaptionHeight(), 15);
    EXPECT_EQ(f->spSkinExPanel3->Align(), vcl::alBottom);
    EXPECT_EQ(f->tbTransparency->Align(), vcl::alRight);
    EXPECT_EQ(f->tbTransparency->Max(), 100);
    EXPECT_EQ(f->tbTransparency->Position(), 100);
    EXPECT_EQ(f->tbTransparency->Frequency, 10);
    EXPECT_TRUE(f->cxVisible->Checked());
    // btn_undo is hidden, but UpdateUndoButtons still enables and disables it.
    EXPECT_FALSE(f->btn_undo->Visible());
    EXPECT_EQ(f->btn_undo->Hint, "Undo Painting");
    EXPECT_EQ(f->ListBox1->Font.Name, "Tahoma");
    EXPECT_EQ(f->ListBox1->Font.Height, -16);
    // The hints the bar's captioned buttons share, as the form has them.
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{f->Button_DeleteLayer, f->SpeedButton4, f->SpeedButton6,
                                                                   f->SpeedButton3, f->SpeedButton1})
        EXPECT_EQ(c->Hint, "Delete Layer") << c->Name;
    EXPECT_EQ(f->cmdDuplicateLayer->Hint, "Duplicate Layre");
    // The blend list: line i names operation i, 38 lines.
    ASSERT_EQ(f->cboBlendModes->Items.Count(), 38);
    EXPECT_EQ(f->cboBlendModes->Items.Strings(0), "Normal");
    // Screen at 11 and HardLight at 15 match the numbers of ielScreen and ielHardLight, so laying
    // an effect can set ItemIndex straight from the operation.
    EXPECT_EQ(f->cboBlendModes->Items.Strings(11), "Screen");
    EXPECT_EQ(f->cboBlendModes->Items.Strings(15), "HardLight");
    EXPECT_EQ(f->cboBlendModes->Items.Strings(37), "Luminosity");
    // Every glyph button shows a picture of its own.
    for (vcl::TSpeedButton* b : {f->btnBrowseFolder, f->btnSave, f->SpeedButton2, f->SpeedButton5, f->btn2,
                                 f->SpeedButton30, f->spSkinSpeedButton8})
        EXPECT_GT(b->Glyph.Width(), 0) << b->Name;
}

// The left column is a sizeable panel 681 wide. The right column is the horizontally rolling style
// column, 225 wide, which holds iemEffectStyle on the Mask panel.
TEST_F(Form, ColumnsViewAndTheHiddenControlsOnIt) {
    Create();
    f->Show();
    EXPECT_EQ(f->pnlBottom->Align(), vcl::alLeft);
    EXPECT_EQ(f->pnlBottom->Width(), 681);
    EXPECT_EQ(f->pnlBottom->CaptionHeight(), 8);
    EXPECT_TRUE(f->pnlBottom->Sizeable());
    EXPECT_EQ(f->Panel5->Align(), vcl::alClient);
    EXPECT_EQ(f->Panel5->Color(), rtl::clSilver);
    EXPECT_EQ(f->scExPanel1->Align(), vcl::alRight);
    EXPECT_EQ(f->scExPanel1->Width(), 225);
    EXPECT_EQ(f->scExPanel1->CaptionHeight(), 24);
    EXPECT_EQ(f->scExPanel1->RollKind(), styled::rkRollHorizontal);
    EXPECT_FALSE(f->scExPanel1->Sizeable());
    // The caption must equal kEffectStyleView.Caption character for character, blanks included.
    EXPECT_EQ(f->Mask->Caption(), std::string(17, ' ') + "Effect Style" + std::string(32, ' '));
    EXPECT_EQ(f->iemEffectStyle->Parent(), f->Mask);
    EXPECT_EQ(f->iemEffectStyle->Height(), 667);
    EXPECT_EQ(f->iemEffectStyle->ThumbWidth(), 180);
    EXPECT_EQ(f->iemEffectStyle->ThumbHeight(), 130);
    EXPECT_EQ(f->iemEffectStyle->SelectionColor, rtl::TColor(6831887));
    // The view sits between the columns, above the command bar.
    const rtl::TRect view = f->PictorView1->BoundsRect();
    // The right edge meets the style column and the bottom edge meets the command bar, so the view
    // fills exactly the room left between them.
    EXPECT_EQ(view.Right, f->scExPanel1->Left());
    EXPECT_EQ(view.Bottom, f->spSkinExPanel3->Top());
    EXPECT_EQ(f->spSkinExPanel3->Width(), f->Panel5->ClientWidth());
    EXPECT_EQ(f->PictorView1->Background, rtl::clSilver);
    // These controls are created on the main view and stay hidden there.
    for (const char* name : {"Label2", "cmdApplyChannelOffset", "btnAddMaskFromFile", "btnAddGradientLayer",
                             "SpeedButton1", "SpinEdit_zoom", "PictorView5"}) {
        auto* c = dynamic_cast<vcl::TControl*>(f->FindComponent(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->Parent(), f->PictorView1) << name;
        EXPECT_FALSE(c->Visible()) << name;
    }
    EXPECT_EQ(f->SpinEdit_zoom->MinValue, 5);
    EXPECT_EQ(f->SpinEdit_zoom->MaxValue, 4000);
    EXPECT_EQ(f->SpinEdit_zoom->Increment, 25);
    // Designed at 100; the field mirrors the view, which the start-up fitted.
    EXPECT_EQ(f->SpinEdit_zoom->Value(), static_cast<int>(std::nearbyint(f->PictorView1->Zoom())));
    EXPECT_EQ(f->PictorView5->Width(), 121);
    EXPECT_EQ(f->PictorView5->Height(), 105);
    EXPECT_EQ(f->PictorView5->BackgroundStyle, pictor::iebsChessboard);
    EXPECT_EQ(f->cmdApplyChannelOffset->Caption(), "Merge All Layers");
    EXPECT_EQ(f->SpeedButton1->Caption(), "Batch__");
}

// Sheet i carries kEffectViews[i]'s caption and one client-filling thumbnail view with 200 x 300
// thumbnails. Only the first view has a horizontal border of 10 (the rest have 12), and only
// imeHue has its own selection colour.
TEST_F(Form, ThirteenTabsInLibraryOrderPaintingEffectFirst) {
    Create();
    ASSERT_EQ(f->PageControl1->PageCount(), 13);
    for (int i = 0; i < kEffectCategoryCount; ++i) {
        SCOPED_TRACE(kEffectViews[i].Name);
        vcl::TTabSheet* sheet = f->PageControl1->Pages(i);
        EXPECT_EQ(sheet->Caption(), kEffectViews[i].Caption);
        pictor::TPictorMView* v = f->EffectView(i);
        EXPECT_EQ(v->Name, kEffectViews[i].Name);
        EXPECT_EQ(v->Parent(), sheet);
        EXPECT_EQ(v->Align(), vcl::alClient);
        EXPECT_EQ(v->ThumbWidth(), 200);
        EXPECT_EQ(v->ThumbHeight(), 300);
        EXPECT_EQ(v->HorizBorder(), i == 0 ? 10 : 12);
        EXPECT_EQ(v->VertBorder(), 4);
        EXPECT_EQ(v->SelectionColor, std::string(v->Name) == "imeHue" ? rtl::TColor(0xF0FBFF) : rtl::clWhite);
        EXPECT_FALSE(v->ShowText);
        EXPECT_EQ(v->ThumbnailsBackground, rtl::clSilver);
    }
    // At start the active page is index 2 of the table, the third tab, not the first.
    EXPECT_EQ(f->PageControl1->ActivePage()->Caption(), "Painting  Effect");
    // Button-style tabs in as many rows as they need: every one inside the column's width.
    EXPECT_EQ(f->PageControl1->Style, vcl::tsButtons);
    EXPECT_TRUE(f->PageControl1->MultiLine());
    // Every tab has a width and ends inside the client width, so the thirteen button tabs wrap
    // into rows instead of running off the side.
    for (const rtl::TRect& tab : f->PageControl1->TabRects()) {
        EXPECT_GT(tab.Width(), 0);
        EXPECT_LE(tab.Right, f->PageControl1->ClientWidth());
    }
    // The page starts right below the tab rows: with 2 rows of height h, its Top is 2h.
    EXPECT_EQ(f->PageControl1->ActivePage()->Top(), f->PageControl1->TabRowCount() * f->PageControl1->TabHeight);
    // Only the first view allows multi-select and sets an image cache. Cool Random selects one
    // thumbnail at a time.
    EXPECT_TRUE(f->iemMultiple->MultiSelect);
    EXPECT_EQ(f->iemMultiple->ImageCacheSize, 500);
    EXPECT_FALSE(f->iemScreen->MultiSelect);
}

// Without a hand-in, the canvas is a 1250 x 1250 layer that is white in RGB with alpha 0. It shows
// as transparent, yet IsEmpty is false, so the effect commands still act on it, as the effects
// tests show.
TEST_F(Form, TheStartCanvasIsTransparentWhiteAndNotEmpty) {
    Create();
    ASSERT_EQ(Layers(), 1);
    const pictor::TIEBitmap* b = View().Layers(0)->Bitmap();
    ASSERT_EQ(b->Width(), 1250);
    ASSERT_EQ(b->Height(), 1250);
    ASSERT_TRUE(b->HasAlphaChannel());
    pictor::TIEBitmap* alpha = const_cast<pictor::TIEBitmap*>(b)->AlphaChannel();
    // Nine samples cover the corners, the edges and the inside of the square without reading every
    // pixel.
    for (int y : {0, 624, 1249})
        for (int x : {0, 700, 1249}) {
            const pictor::TRGB c = const_cast<pictor::TIEBitmap*>(b)->Pixels_ie24RGB(x, y);
            EXPECT_EQ(c.r + c.g + c.b, 3 * 255) << x << "," << y;
            EXPECT_EQ(alpha->Pixels_ie8(x, y), 0) << x << "," << y;
        }
    EXPECT_FALSE(View().IsEmpty());
    EXPECT_EQ(f->ImageFileName, "");
    EXPECT_FALSE(f->btn_undo->Enabled());
    EXPECT_FALSE(f->btn_redo->Enabled());
}

TEST_F(Form, EffectFoldersFillTheirViewsFirstThumbnailSelected) {
    AddEffect(1, "b", *testimg::PhotoLike(12, 8, 1));
    AddEffect(1, "A", *testimg::PhotoLike(12, 8, 2));
    AddStyle("oval", *HalfWhiteMask(12, 8));
    // The empty folder of category 2 and the missing folders of categories 0 and 12 both give a
    // view with no images and no selection.
    std::filesystem::create_directories(EffectFolder(2)); // an empty folder
    Create();
    // ".efc" overlays are not images the views list; names sorted ignoring case.
    ASSERT_EQ(f->iemScreen->ImageCount(), 2);
    EXPECT_EQ(f->iemScreen->ImageFileName(0), EffectFolder(1) + "/A.jpg");
    // The first thumbnail is selected once loading is done, so a double-click needs no click
    // before it.
    EXPECT_EQ(f->iemScreen->SelectedImage(), 0);
    EXPECT_EQ(f->iemEffectStyle->ImageCount(), 1);
    EXPECT_EQ(f->iemEffectStyle->SelectedImage(), 0);
    for (pictor::TPictorMView* v : {f->iemMultiple, f->iemHardLight, f->imeColorize}) {
        EXPECT_EQ(v->ImageCount(), 0) << v->Name;
        EXPECT_EQ(v->SelectedImage(), -1) << v->Name;
    }
}

// The handed-in image.png becomes the only layer, and its path goes to ImageFileName, with no
// dialog or message shown.
TEST_F(Form, AHandedInPhotoReplacesTheCanvas) {
    auto photo = testimg::PhotoLike(48, 32, 3);
    HandIn(*photo);
    Create();
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(0)->Bitmap(), *photo, false), "");
    EXPECT_EQ(f->ImageFileName, ProgramFile("image.png"));
    EXPECT_TRUE(vcl::DialogScript().Log().empty());
}

// An image.png with a valid signature but a cut-off body gives one message naming the file. The
// 1250-wide start canvas stays, and ImageFileName stays empty.
TEST_F(Form, AHandInThatCannotBeReadIsReportedAndTheCanvasStays) {
    WriteBytes(ProgramFile("image.png"), "\x89PNG\r\n\x1a\n but cut short");
    Create();
    ASSERT_EQ(Messages(), 1u);
    EXPECT_NE(LastMessage().find("image.png"), std::string::npos) << LastMessage();
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(View().Layers(0)->Bitmap()->Width(), 1250);
    EXPECT_EQ(f->ImageFileName, "");
    // The creation steps after the hand-in still ran.
    EXPECT_FALSE(f->btn_redo->Enabled());
}

// After the adds, layer 1 is the gradient at transparency 90 and layer 2 is the checkerboard, with
// layer 1 current. The list shows the top layer first, and the preview holds a copy of the current
// layer with its transparency.
TEST_F(Form, LayerListTopFirstAndThePreviewShowsTheCurrentLayer) {
    HandIn(*testimg::PhotoLike(40, 30, 4));
    Create();
    auto second = testimg::Gradient(20, 10);
    View().LayersAdd(testimg::Clone(*second));
    View().Layers(1)->Transparency = 90;
    View().LayersAdd(testimg::Checkerboard(8, 8, 2));
    View().SetLayersCurrent(1);
    f->RefreshLayerList();
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer2", "Layer1", "Layer0"}));
    const pictor::TIELayer* shown = f->PictorView5->Layers(0);
    EXPECT_EQ(testimg::CompareBitmaps(*shown->Bitmap(), *second), "");
    EXPECT_NE(shown->Bitmap(), View().Layers(1)->Bitmap()); // a copy
    EXPECT_EQ(shown->Transparency, 90);
    // Index 7 is past the three layers, so the preview keeps the gradient it already showed.
    f->ShowLayerPreview(7); // no such layer: the preview stays
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView5->Layers(0)->Bitmap(), *second), "");
}

// The buttons follow the processor's stores: after one saved undo step, only undo is enabled.
// After a redo step is saved and undo is cleared, only redo is enabled.
TEST_F(Form, UndoButtonsFollowTheStore) {
    HandIn(*testimg::PhotoLike(16, 16, 5));
    Create();
    View().Proc().SaveUndo("step", pictor::ieuImage);
    f->UpdateUndoButtons();
    EXPECT_TRUE(f->btn_undo->Enabled());
    EXPECT_FALSE(f->btn_redo->Enabled());
    View().Proc().SaveRedo("step", pictor::ieuImage);
    View().Proc().ClearUndo();
    f->UpdateUndoButtons();
    EXPECT_FALSE(f->btn_undo->Enabled());
    EXPECT_TRUE(f->btn_redo->Enabled());
}

// Activation with zoom 300 and a selection set clears the selection, returns to the fitted zoom
// and refreshes the list to the single Layer0.
TEST_F(Form, ActivationFitsDeselectsAndListsTheLayers) {
    HandIn(*testimg::PhotoLike(400, 300, 6));
    Create();
    View().Fit(true);
    const double fit = View().Zoom();
    // The fitted zoom must differ from 300, or the restore check below could pass without anything
    // fitting.
    ASSERT_NE(fit, 300.0);
    View().SelectRect(1, 1, 20, 20);
    View().SetZoom(300);
    f->FormActivate(f);
    EXPECT_FALSE(View().Selected());
    EXPECT_DOUBLE_EQ(View().Zoom(), fit);
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer0"}));
    // The right column's events fit again as well.
    View().SetZoom(300);
    f->scExPanel1Click(f);
    EXPECT_DOUBLE_EQ(View().Zoom(), fit);
    View().SetZoom(300);
    // Only a move away from 300 is checked after rolling up, not a return to the earlier fitted
    // value.
    f->scExPanel1->SetRollUpState(true);
    EXPECT_NE(View().Zoom(), 300.0);
}

} // namespace
