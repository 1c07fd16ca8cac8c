// The window's components as the form lays them out, the paint engine's streamed settings, the
// create and activate handlers, the start canvas and hand-in, and the routines that show the
// layer state (layer list, layer preview, undo buttons).
#include "glintor/GlintorForm.h"

#include <exception>

#include "glintor/GlintorArt.h"
#include "platform/pictor/IERenderOperationNames.h"
#include "platform/pictor/IEViewCursors.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/ScopedValue.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/MakeControl.h"
#include "processing/PictorProc.h"

namespace glintor {

// FormCreate sets this pointer. The destructor clears it only while it still points at the form
// being destroyed.
TfrmGlintor* frmGlintor = nullptr;
// FormCreate looks for this name in ProgramFolder().
const char* const kHandInFileName = "image.png";

// The index is appended without a gap, so 2 gives "Layer2".
std::string LayerCaption(int index) { return "Layer" + std::to_string(index); }

namespace {

// kCream is the selection colour of the Hue view alone, and kEffectStyleSelection is used by the
// views on the Mask sheet.
constexpr rtl::TColor kCream = 0xF0FBFF;
constexpr rtl::TColor kEffectStyleSelection = 6831887;

// The hint is shown only when it is not empty. The picture is 28 pixels for buttons 36 or more
// high, otherwise 22. So the 44x36 bar buttons and the 49x42 undo and redo buttons get 28, while
// the 52x26 close button gets 22.
vcl::TSpeedButton* GlyphButton(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, int left, int top,
                               int width, int height, const char* hint, TCommandGlyph glyph) {
    auto* b = vcl::MakeControl<vcl::TSpeedButton>(owner, parent, name, left, top, width, height);
    b->Hint = hint;
    b->ShowHint = hint[0] != '\0';
    b->Flat = true;
    b->Glyph = DrawCommandGlyph(glyph, height >= 36 ? 28 : 22);
    return b;
}

// Every captioned button is a fixed 75x26 and always shows its hint.
template <class T>
T* CaptionedButton(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, int left, int top,
                   const char* caption, const char* hint) {
    auto* b = vcl::MakeControl<T>(owner, parent, name, left, top, 75, 26);
    b->SetCaption(caption);
    b->Hint = hint;
    b->ShowHint = true;
    return b;
}

// FontChanged is called after both the name and the height are set, so the control picks up the
// new font.
void UseTahoma(vcl::TControl* c, int height) {
    c->Font.Name = "Tahoma";
    c->Font.Height = height;
    c->FontChanged();
}

} // namespace

// BuildForm must come first, because WireHandlers attaches events to the controls it creates.
TfrmGlintor::TfrmGlintor(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "frmGlintor";
    BuildForm();
    WireHandlers();
}

TfrmGlintor::~TfrmGlintor() {
    if (frmGlintor == this) frmGlintor = nullptr;
}

// The left panel (681 wide) and Panel5 (685 wide) together fill the 1366-pixel client width.
void TfrmGlintor::BuildForm() {
    SetCaption("Glintor");
    BorderStyle = vcl::bsSingle;
    WindowState = vcl::wsMaximized;
    SetClientWidth(1366);
    SetClientHeight(786);
    SetColor(0x333333);
    Font.Name = "MS Sans Serif";
    Font.Size = 8; // height -11 at 96 pixels per inch

    // Non-visual components. The tablet stays inactive and the engine idles: no command paints.
    KestuWinTab1 = new kestu::TKestuWinTab(this);
    KestuWinTab1->Name = "KestuWinTab1";
    // The theme manifest of the desktop: the Qt style themes the controls, so it only holds its name.
    XPManifest1 = new rtl::TComponent(this);
    XPManifest1->Name = "XPManifest1";
    PE_MANAGER = new qorvcomps::TPictorPaintEngineManager(this);
    PE_MANAGER->Name = "PE_MANAGER";
    // Runs here because it configures KestuWinTab1 and PE_MANAGER, both of which are created just
    // above.
    SetUpPaintEngine();
    OpenPictorDialog1 = new pictor::TOpenPictorDialog(this);
    OpenPictorDialog1->Name = "OpenPictorDialog1";
    SavePictorDialog1 = new pictor::TSavePictorDialog(this);
    SavePictorDialog1->Name = "SavePictorDialog1";
    SavePictorDialog1->ShowPreview = true;
    SavePictorDialog1->AdvancedOptions = true;

    // ---- Left: the thirteen effect categories ----
    pnlBottom = vcl::MakeControl<styled::TscExPanel>(this, this, "pnlBottom", 0, 0, 681, 786);
    pnlBottom->SetAlign(vcl::alLeft);
    pnlBottom->SetCaptionHeight(8);
    pnlBottom->SetSizeable(true);
    pnlBottom->SetRollKind(styled::rkRollVertical);
    pnlBottom->TransparentBackground = true;
    // Starts at y 8, below the panel's 8-pixel caption, and is 778 high, which is 786 minus 8.
    PageControl1 = vcl::MakeControl<vcl::TPageControl>(this, pnlBottom, "PageControl1", 0, 8, 681, 778);
    PageControl1->SetAlign(vcl::alClient);
    PageControl1->Style = vcl::tsButtons;
    PageControl1->SetMultiLine(true);

    // ---- The rest: view, command bar and the Effect Style column ----
    Panel5 = vcl::MakeControl<vcl::TPanel>(this, this, "Panel5", 681, 0, 685, 786);
    Panel5->SetAlign(vcl::alClient);
    Panel5->SetColor(rtl::clSilver);

    // Occupies the bottom 63 pixels (723 + 63 = 786). BuildCommandBar fills it, so the panel must
    // exist first.
    spSkinExPanel3 = vcl::MakeControl<styled::TscExPanel>(this, Panel5, "spSkinExPanel3", 0, 723, 685, 63);
    spSkinExPanel3->SetAlign(vcl::alBottom);
    spSkinExPanel3->SetCaptionHeight(15);
    spSkinExPanel3->SetRollKind(styled::rkRollVertical);
    spSkinExPanel3->SetShowRollButton(true);
    spSkinExPanel3->SetSizeable(false);
    BuildCommandBar();

    // The Mask sheet created below must exist before BuildEffectViews puts the Effect Style view
    // on it.
    scExPanel1 = vcl::MakeControl<styled::TscExPanel>(this, Panel5, "scExPanel1", 460, 0, 225, 723);
    scExPanel1->SetAlign(vcl::alRight);
    scExPanel1->SetCaptionHeight(24);
    scExPanel1->SetRollKind(styled::rkRollHorizontal);
    scExPanel1->SetSizeable(false);
    spSkinPageControl2 = vcl::MakeControl<vcl::TPageControl>(this, scExPanel1, "spSkinPageControl2", 0, 24, 225, 699);
    spSkinPageControl2->SetAlign(vcl::alClient);
    Mask = new vcl::TTabSheet(this);
    Mask->Name = "Mask";
    Mask->SetPageControl(spSkinPageControl2);
    Mask->SetCaption(kEffectStyleView.Caption);

    // Takes the remaining 460x723 area left of the Effect Style column and above the command bar.
    PictorView1 = vcl::MakeControl<pictor::TPictorView>(this, Panel5, "PictorView1", 0, 0, 460, 723);
    PictorView1->SetAlign(vcl::alClient);
    PictorView1->Background = rtl::clSilver;
    PictorView1->ShowHint = false;
    // The view's own hidden controls.
    Label2 = vcl::MakeControl<vcl::TLabel>(this, PictorView1, "Label2", 8, 10, 30, 13);
    Label2->SetCaption("zoom");
    SpinEdit_zoom = vcl::MakeControl<vcl::TSpinEdit>(this, PictorView1, "SpinEdit_zoom", 40, 6, 60, 22);
    SpinEdit_zoom->MinValue = 5;
    SpinEdit_zoom->MaxValue = 4000;
    SpinEdit_zoom->Increment = 25;
    SpinEdit_zoom->SetValue(100);
    cmdApplyChannelOffset =
        vcl::MakeControl<vcl::TButton>(this, PictorView1, "cmdApplyChannelOffset", 8, 34, 120, 25);
    cmdApplyChannelOffset->SetCaption("Merge All Layers");
    btnAddMaskFromFile = vcl::MakeControl<vcl::TButton>(this, PictorView1, "btnAddMaskFromFile", 8, 62, 120, 25);
    btnAddMaskFromFile->SetCaption("Add Mask From File");
    btnAddGradientLayer = vcl::MakeControl<vcl::TButton>(this, PictorView1, "btnAddGradientLayer", 8, 90, 120, 25);
    btnAddGradientLayer->SetCaption("Add Gradient To Layer");
    SpeedButton1 = vcl::MakeControl<vcl::TSpeedButton>(this, PictorView1, "SpeedButton1", 8, 118, 75, 25);
    SpeedButton1->SetCaption("Batch__");
    SpeedButton1->Hint = "Delete Layer";
    PictorView5 = vcl::MakeControl<pictor::TPictorView>(this, PictorView1, "PictorView5", 8, 146, 121, 105);
    PictorView5->BackgroundStyle = pictor::iebsChessboard;
    // These controls are hidden but still exist, so the handlers wired to them can run from code.
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{Label2, SpinEdit_zoom, cmdApplyChannelOffset,
                                                                  btnAddMaskFromFile, btnAddGradientLayer,
                                                                  SpeedButton1, PictorView5})
        c->SetVisible(false);

    // Comes last because it needs both PageControl1 and the Mask sheet.
    BuildEffectViews();
}

void TfrmGlintor::BuildCommandBar() {
    vcl::TWinControl* bar = spSkinExPanel3;
    cxVisible = vcl::MakeControl<vcl::TCheckBox>(this, bar, "cxVisible", 6, 27, 61, 17);
    cxVisible->SetCaption("Preview");
    cxVisible->SetChecked(true);
    // The glyph buttons are spaced 49 pixels apart, with wider gaps where the bevels stand.
    btnBrowseFolder = GlyphButton(this, bar, "btnBrowseFolder", 80, 20, 44, 36, "Open File", TCommandGlyph::Open);
    btnSave = GlyphButton(this, bar, "btnSave", 129, 20, 44, 36, "Save", TCommandGlyph::Save);
    SpeedButton2 = GlyphButton(this, bar, "SpeedButton2", 178, 20, 44, 36, "Apply To Vemora", TCommandGlyph::HandBack);
    SpeedButton5 = GlyphButton(this, bar, "SpeedButton5", 244, 20, 44, 36, "Reset Image", TCommandGlyph::Reset);
    btn2 = GlyphButton(this, bar, "btn2", 308, 20, 44, 36, "All Correction ", TCommandGlyph::Corrections);
    SpeedButton30 = GlyphButton(this, bar, "SpeedButton30", 359, 20, 44, 36, "Rotate Effect", TCommandGlyph::Rotate);
    spSkinSpeedButton8 =
        GlyphButton(this, bar, "spSkinSpeedButton8", 410, 20, 44, 36, "Inverse Effect", TCommandGlyph::Inverse);

    tbTransparency = vcl::MakeControl<vcl::TTrackBar>(this, bar, "tbTransparency", 461, 15, 224, 48);
    tbTransparency->SetAlign(vcl::alRight);
    tbTransparency->SetParams(100, 0, 100);
    tbTransparency->Frequency = 10;
    tbTransparency->TabStop = false;

    // Below the bar's 63 pixels: reached from code only.
    ListBox1 = vcl::MakeControl<vcl::TListBox>(this, bar, "ListBox1", 289, 75, 112, 94);
    UseTahoma(ListBox1, -16);
    lstFiles = vcl::MakeControl<vcl::TListBox>(this, bar, "lstFiles", 15, 86, 145, 97);
    cboBlendModes = vcl::MakeControl<vcl::TComboBox>(this, bar, "cboBlendModes", 441, 111, 112, 21);
    cboBlendModes->Style = vcl::csDropDownList;
    UseTahoma(cboBlendModes, -11);
    // Names are added in list order with no sorting, so ItemIndex equals the position in
    // IERenderOperationNames.
    for (const char* name : pictor::IERenderOperationNames) cboBlendModes->Items.Add(name);
    Button_DeleteLayer = CaptionedButton<vcl::TButton>(this, bar, "Button_DeleteLayer", 451, 157, "Delete", "Delete Layer");
    SpeedButton4 = CaptionedButton<vcl::TSpeedButton>(this, bar, "SpeedButton4", 208, 157, "Batch", "Delete Layer");
    cmdDuplicateLayer =
        CaptionedButton<vcl::TButton>(this, bar, "cmdDuplicateLayer", 451, 181, "Duplicate", "Duplicate Layre");
    spSkinSpeedButton21 = GlyphButton(this, bar, "spSkinSpeedButton21", 166, 189, 52, 26, "", TCommandGlyph::Close);
    spSkinPanel1 = vcl::MakeControl<vcl::TPanel>(this, bar, "spSkinPanel1", 297, 205, 113, 44);
    btn_undo = GlyphButton(this, spSkinPanel1, "btn_undo", 4, 1, 49, 42, "Undo Painting", TCommandGlyph::Undo);
    btn_undo->SetVisible(false);
    btn_redo = GlyphButton(this, spSkinPanel1, "btn_redo", 58, 1, 49, 42, "Redo Painting", TCommandGlyph::Redo);
    SpeedButton6 = CaptionedButton<vcl::TSpeedButton>(this, bar, "SpeedButton6", 177, 221, "Skin", "Delete Layer");
    SpeedButton3 = CaptionedButton<vcl::TSpeedButton>(this, bar, "SpeedButton3", 160, 245, "Batch", "Delete Layer");
    imgViewer = vcl::MakeControl<gr32::TImgView32>(this, bar, "imgViewer", 294, 245, 100, 100);
    imgViewer->SetVisible(false);
    cmdMergeLayersClick =
        CaptionedButton<vcl::TButton>(this, bar, "cmdMergeLayersClick", 70, 302, "Merge", "Merge Layers");

    // Separators between the button groups.
    struct BevelAt {
        // A pointer to the member, so the loop below can store each new bevel in its own field.
        vcl::TBevel** field;
        const char* name;
        int left;
    };
    // The bevels stand at x 66, 231, 295 and 463, between the button groups.
    for (const BevelAt& b : {BevelAt{&Bevel1, "Bevel1", 66}, BevelAt{&bvlSkinBevel1, "bvlSkinBevel1", 231},
                             BevelAt{&Bevel2, "Bevel2", 295}, BevelAt{&Bevel3, "Bevel3", 463}}) {
        *b.field = vcl::MakeControl<vcl::TBevel>(this, bar, b.name, b.left, 20, 3, 36);
        (*b.field)->Shape = vcl::bsLeftLine;
    }
}

void TfrmGlintor::BuildEffectViews() {
    // This order must match kEffectViews and the handlers table in WireHandlers, because index i
    // links the field, fEffectViews[i], CategorySheets[i] and the handlers.
    pictor::TPictorMView** fields[kEffectViewCount] = {
        &iemMultiple, &iemScreen, &iemHardLight, &iemSoftLight, &imeXFedar, &imeBurnColour, &imeInverseColourBurn,
        &imeRed,      &imeGreen,  &imeBlue,      &imeHue,       &imeColor,  &imeColorize,   &iemEffectStyle};
    for (int i = 0; i < kEffectViewCount; ++i) {
        const TEffectView& e = kEffectViews[i];
        pictor::TPictorMView* v = nullptr;
        // Mask entries share the single Mask sheet. Every other entry gets its own tab, named from
        // i + 1, so i = 0 gives "TabSheet1". Only those other entries fill a CategorySheets slot.
        if (e.IsMask) {
            v = vcl::MakeControl<pictor::TPictorMView>(this, Mask, e.Name, 0, 0, 217, 667);
            v->SetAlign(vcl::alTop);
            v->SetThumbSize(180, 130);
            v->SetBorders(1, 4);
            v->SelectionColor = kEffectStyleSelection;
        } else {
            auto* sheet = new vcl::TTabSheet(this);
            sheet->Name = "TabSheet" + std::to_string(i + 1);
            sheet->SetPageControl(PageControl1);
            sheet->SetCaption(e.Caption);
            CategorySheets[static_cast<size_t>(i)] = sheet;
            v = vcl::MakeControl<pictor::TPictorMView>(this, sheet, e.Name, 0, 0, 673, 740);
            v->SetAlign(vcl::alClient);
            v->SetThumbSize(200, 300);
            // The first category uses a border of 10, and all the others use 12.
            v->SetBorders(i == 0 ? 10 : 12, 4);
            v->SelectionColor = fields[i] == &imeHue ? kCream : rtl::clWhite;
        }
        v->SetScrollBarVisible(true);
        v->ThumbnailsBackground = rtl::clSilver;
        // The effect library lies beside the program: its thumbnails are read in this process.
        v->ProgramFiles = true;
        v->SelectionWidth = 1;
        v->ShowText = false;
        v->MouseInteract = pictor::mmiSelect | pictor::mmiScroll;
        *fields[i] = v;
        fEffectViews[static_cast<size_t>(i)] = v;
    }
    // Only the first view gets multi-selection, a 500-image cache and 6 threads.
    iemMultiple->MultiSelect = true;
    iemMultiple->EnableAlphaChannel = false;
    iemMultiple->ImageCacheSize = 500;
    iemMultiple->SetThreadCount(6);
    imeXFedar->TabStop = false; // takes no keyboard focus
    // Only non-mask entries fill CategorySheets, so entry 2 has to be a category view for this
    // page to exist.
    PageControl1->SetActivePage(CategorySheets[2]); // "Painting  Effect" shows first
}

void TfrmGlintor::SetUpPaintEngine() {
    using namespace qorvcomps;
    // The tablet is switched off and disabled before the pressure settings are given.
    KestuWinTab1->SetActive(false);
    KestuWinTab1->SetEnabled(false);
    KestuWinTab1->SetWinTabId("No active Tablet found");
    tPeTabletParams& t = *PE_MANAGER->Params_Tablet();
    t.SetTabletPressureVariation(800);
    t.SetTabletPressureUnlinearStrength(20);
    t.SetTablet_PressureSensitive(true);
    t.SetTablet_PressureMode(pmLinear);
    t.SetTablet_PressureDynamics(TPETabletPressureDynamics{pdBrushOpacity, pdBrushRadius});
    tPePaintParams& p = *PE_MANAGER->Params_Paint();
    p.SetMode(pemColor);
    p.SetSessionMode(sm_KeepSessionMemory_UntilNext);
    p.ShowBrushShape = true;
    p.ShowBrushWhenNotRunning = false;
    p.SetPrecision(50);
    p.Step = 15;
    p.SetEnableEditAlphaChannel(true);
    p.SetTransp(0);
    p.SetRadius(10);
    p.SetFeather(55);
    p.SetGradation(50);
    p.SetDithering(100);
    p.SetBlendmode(blmnormal);
    p.EnableAutoScroll = false;
    p.LargeSteps = false;
    p.Selective = false;
    p.SetSelTolerance(20);
    p.RotateBrush = false;
    p.ContinuousPainting = false;
    PE_MANAGER->Params_Color()->SetColor(0);
    PE_MANAGER->Params_Cloning()->ShowBrush = false;
    TPeDeformationParams& w = *PE_MANAGER->Params_Warp();
    w.SetKind(dk_WhirlCW);
    w.SetStep(10);
    w.SetStepTime(200);
    w.SetAmount(100);
    PE_MANAGER->Params_Retouch()->SetKind(rk_Custom);
    PE_MANAGER->Params_Retouch()->SetAmount(0);
    PE_MANAGER->SetUpdateMode(umEachStroke);
    PE_MANAGER->SetUpdatePriority(upHigh);
}

void TfrmGlintor::WireHandlers() {
    using rtl::TObject;
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnActivate = [this](TObject* s) { FormActivate(s); };
    scExPanel1->OnCanResize = [this](TObject* s, int& w, int& h, bool& r) { scExPanel1CanResize(s, w, h, r); };
    scExPanel1->OnChangeRollUpState = [this](TObject* s) { scExPanel1ChangeRollUpState(s); };
    scExPanel1->OnClick = [this](TObject* s) { scExPanel1Click(s); };
    scExPanel1->OnClose = [this](TObject* s) { scExPanel1Close(s); };

    // The effect library: each view's double-click and right-button handler.
    using TDblClick = void (TfrmGlintor::*)(TObject*);
    struct EffectHandlers {
        TDblClick dblClick;
        TMouseUpHandler mouseUp; // none for the Effect Style column
    };
    // One row per effect view, in the same order as in BuildEffectViews. The null mouse-up in the
    // last row leaves that view without a handler.
    static constexpr EffectHandlers handlers[kEffectViewCount] = {
        {&TfrmGlintor::iemMultipleDblClick, &TfrmGlintor::iemMultipleMouseUp},
        {&TfrmGlintor::iemScreenDblClick, &TfrmGlintor::iemScreenMouseUp},
        {&TfrmGlintor::iemHardLightDblClick, &TfrmGlintor::iemHardLightMouseUp},
        {&TfrmGlintor::iemSoftLightDblClick, &TfrmGlintor::iemSoftLightMouseUp},
        {&TfrmGlintor::imeXFedarDblClick, &TfrmGlintor::imeXFedarMouseUp},
        {&TfrmGlintor::imeBurnColourDblClick, &TfrmGlintor::imeBurnColourMouseUp},
        {&TfrmGlintor::imeInverseColourBurnDblClick, &TfrmGlintor::imeInverseColourBurnMouseUp},
        {&TfrmGlintor::imeRedDblClick, &TfrmGlintor::imeRedMouseUp},
        {&TfrmGlintor::imeGreenDblClick, &TfrmGlintor::imeGreenMouseUp},
        {&TfrmGlintor::imeBlueDblClick, &TfrmGlintor::imeBlueMouseUp},
        {&TfrmGlintor::imeHueDblClick, &TfrmGlintor::imeHueMouseUp},
        {&TfrmGlintor::imeColorDblClick, &TfrmGlintor::imeColorMouseUp},
        {&TfrmGlintor::imeColorizeDblClick, &TfrmGlintor::imeColorizeMouseUp},
        {&TfrmGlintor::iemEffectStyleDblClick, nullptr},
    };
    for (int i = 0; i < kEffectViewCount; ++i) {
        const EffectHandlers h = handlers[i];
        pictor::TPictorMView* v = EffectView(i);
        // Double-clicks go through Command, so a failed effect is rolled back like any other
        // command.
        v->OnDblClick = Command("apply the effect", h.dblClick);
        if (h.mouseUp)
            v->OnMouseUp = [this, h](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
                (this->*h.mouseUp)(s, b, sh, x, y);
            };
    }
    SpeedButton4->OnClick = Command("apply the effect", &TfrmGlintor::SpeedButton4Click);
    Button_DeleteLayer->OnClick = Command("delete the layer", &TfrmGlintor::Button_DeleteLayerClick);

    // Layer commands, undo and view.
    tbTransparency->OnChange = [this](TObject* s) { tbTransparencyChange(s); };
    cxVisible->OnClick = [this](TObject* s) { cxVisibleClick(s); };
    SpeedButton30->OnClick = Command("rotate the layer", &TfrmGlintor::SpeedButton30Click);
    spSkinSpeedButton8->OnClick = Command("invert the layer", &TfrmGlintor::spSkinSpeedButton8Click);
    btn2->OnClick = Command("apply the correction", &TfrmGlintor::btn2Click);
    cboBlendModes->OnChange = [this](TObject* s) { cboBlendModesChange(s); };
    ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };
    cmdDuplicateLayer->OnClick = Command("duplicate the layer", &TfrmGlintor::cmdDuplicateLayeryClick);
    cmdMergeLayersClick->OnClick = Command("merge the layers", &TfrmGlintor::cmdMergeLayersClickClick);
    cmdApplyChannelOffset->OnClick = Command("merge the layers", &TfrmGlintor::cmdApplyChannelOffsetClick);
    SpeedButton6->OnClick = Command("delete the selection", &TfrmGlintor::SpeedButton6Click);
    btnAddMaskFromFile->OnClick = Command("add the mask", &TfrmGlintor::btnAddMaskFromFileClick);
    btnAddGradientLayer->OnClick = Command("add the gradient", &TfrmGlintor::btnAddGradientLayerClick);
    // Only undo passes true, which makes proc the undo member of the room as well as a listed one.
    btn_undo->OnClick = CommandWithRoom("undo", &TfrmGlintor::btn_undoClick, true);
    btn_redo->OnClick = Command("redo", &TfrmGlintor::btn_redoClick);
    PictorView1->OnViewChange = [this](TObject* s, int change) { PictorView1ViewChange(s, change); };
    SpinEdit_zoom->OnChange = Command("zoom", &TfrmGlintor::SpinEdit_zoomChange);
    // Files, hand-back and batch.
    btnBrowseFolder->OnClick = Command("open the picture", &TfrmGlintor::btnBrowseFolderClick);
    PictorView1->OnDblClick = Command("open the picture", &TfrmGlintor::PictorView1DblClick);
    // The save makes room itself, asking its dialog once.
    btnSave->OnClick = [this](TObject* s) { btnSaveClick(s); };
    SpeedButton2->OnClick = CommandWithRoom("hand the picture back", &TfrmGlintor::SpeedButton2Click);
    SpeedButton5->OnClick = Command("reset the picture", &TfrmGlintor::SpeedButton5Click);
    spSkinSpeedButton21->OnClick = [this](TObject* s) { spSkinSpeedButton21Click(s); };
    // Each photo of the run is a command of its own.
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    SpeedButton3->OnClick = [this](TObject* s) { SpeedButton3Click(s); };
}

// Runs the command without a room.
rtl::TNotifyEvent TfrmGlintor::Command(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*)) {
    return RunAsCommand(what, handler, false, false);
}

// Runs the command with a room, which the wrapper builds from PictorView1's proc.
rtl::TNotifyEvent TfrmGlintor::CommandWithRoom(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*),
                                               bool undo) {
    return RunAsCommand(what, handler, true, undo);
}

rtl::TNotifyEvent TfrmGlintor::RunAsCommand(const char* what, void (TfrmGlintor::*handler)(rtl::TObject*),
                                            bool withRoom, bool undo) {
    // Before running anything, the wrapper records the layer count, opacity, blend index and
    // preview check. Then it hands the body and the rollback to the library runner.
    return rtl::TNotifyEvent([this, what, handler, withRoom, undo](rtl::TObject* s) {
        const int layers = PictorView1->LayersCount();
        // The effect layer's controls as they were: an effect laid sets them to its own.
        const int opacity = tbTransparency->Position(), blend = cboBlendModes->ItemIndex();
        const bool shown = cxVisible->Checked();
        // Cleared before and after the run, so a rollback hook set by one handler never runs for
        // another command.
        fCommandRollback = nullptr;
        pictor::TPictorProcCore* proc = &PictorView1->Proc();
        const auto body = [&] { (this->*handler)(s); };
        const auto rollback = [&] {
            if (fCommandRollback) fCommandRollback();
            // Layers are added on top: what lies above the count before the command is its own.
            while (PictorView1->LayersCount() > layers && PictorView1->LayersCount() > 1)
                PictorView1->LayersRemove(PictorView1->LayersCount() - 1);
            {
                // They show the layers again; nothing is written back into the layers.
                rtl::TScopedValue barEvent(tbTransparency->OnChange);
                rtl::TScopedValue boxEvent(cxVisible->OnClick);
                rtl::TScopedValue listEvent(cboBlendModes->OnChange);
                tbTransparency->SetPosition(opacity);
                cxVisible->SetChecked(shown);
                cboBlendModes->SetItemIndex(blend);
            }
            PictorView1->Update();
            RefreshLayerList();
        };
        // The room always lists proc. Its second member is proc only for undo and null otherwise.
        if (withRoom) pictor::IERunCommandWithRoom(what, body, pictor::TIERoom{{proc}, undo ? proc : nullptr}, proc, rollback);
        else pictor::IERunCommand(what, body, proc, rollback);
        fCommandRollback = nullptr;
    });
}

// ---- Creation and activation ----

void TfrmGlintor::FormCreate(rtl::TObject*) {
    frmGlintor = this;
    // The flags are cleared, then only zoom and scroll are allowed, so the view neither selects
    // nor paints with the mouse.
    PictorView1->MouseInteract = 0;
    PictorView1->MouseInteract = pictor::miZoom | pictor::miScroll;
    PictorView1->SelectionOptions = 0;
    PictorView1->ForceALTkey = false;
    PictorView1->SetCursor(pictor::crIEHand);
    // One undo step, kept in memory (the only place the pack keeps undo here).
    PictorView1->Proc().AutoUndo = true;
    PictorView1->Proc().UndoLimit = 1;
    fEditMode = empaint;

    // The blank canvas is in place before the hand-in is tried, so a missing or unreadable file
    // still leaves a picture.
    StartCanvas();
    FillEffectViews();

    const std::string handIn = ProgramFolder() + kHandInFileName;
    ImageFileName.clear();
    // A hand-in that cannot be read is reported; the start canvas stays and start-up goes on.
    if (rtl::FileExists(handIn) && LoadPhoto(handIn)) ImageFileName = handIn;
    FitView();
    UpdateUndoButtons();
}

void TfrmGlintor::FormActivate(rtl::TObject*) {
    FitView();
    // A selection left from before activation is dropped before the layer list is rebuilt.
    if (PictorView1->Selected()) PictorView1->Deselect();
    PictorView1->Update();
    RefreshLayerList();
}

// Every resize, roll or close of the right panel refits the view to its new space.
void TfrmGlintor::scExPanel1CanResize(rtl::TObject*, int&, int&, bool&) { FitView(); }
void TfrmGlintor::scExPanel1ChangeRollUpState(rtl::TObject*) { FitView(); }
void TfrmGlintor::scExPanel1Click(rtl::TObject*) {
    FitView();
    FitView();
}
void TfrmGlintor::scExPanel1Close(rtl::TObject*) { FitView(); }

void TfrmGlintor::FillEffectViews() {
    for (int i = 0; i < kEffectViewCount; ++i) FillEffectView(i);
}

// The view is cleared first, so refilling never duplicates thumbnails. An empty folder leaves
// nothing selected, and SelectedThumbnail then returns an empty string.
void TfrmGlintor::FillEffectView(int index) {
    pictor::TPictorMView* v = EffectView(index);
    v->Clear();
    v->FillFromDirectory(EffectFolderPath(ProgramFolder(), kEffectViews[index]));
    if (v->ImageCount() > 0) v->SetSelectedImage(0);
}

// ---- Shared helpers ----

void TfrmGlintor::StartCanvas() {
    // A white 24-bit square with an all-zero alpha channel, so the canvas starts fully
    // transparent. It replaces layer 0's bitmap after ClearAll.
    auto canvas = std::make_unique<pictor::TIEBitmap>(kStartCanvasSide, kStartCanvasSide, pictor::ie24RGB);
    canvas->Fill(static_cast<double>(rtl::clWhite));
    pictor::TIEBitmap* alpha = canvas->AlphaChannel();
    alpha->Fill(0);
    alpha->SyncFull();
    PictorView1->ClearAll();
    pictor::TIELayer* layer = PictorView1->Layers(0);
    layer->SetBitmap(std::move(canvas));
    layer->ResetDisplaySize();
    PictorView1->Update();
    PictorView1->ImageChange();
}

// Returns true only when the view now shows the file. On false, the reason has already been shown
// to the user.
bool TfrmGlintor::LoadPhoto(const std::string& path) {
    // Read aside first: a file that cannot be read leaves the view as it was.
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    try {
        pictor::TPictorIO io(bmp.get());
        io.WorkingSetBytesPerPixel = kOwnBytesPerPixel;
        io.LoadFromFile(path, true);
        // Turns an empty result into an exception, so it is reported through the same catch as a
        // read error.
        if (bmp->IsEmpty()) throw rtl::Exception("The file holds no image: " + path);
    } catch (const std::exception& e) {
        // A shortage reads as every command's does; the open check's refusal and a damaged file
        // keep their own words.
        if (pictor::IEIsOutOfMemory(e)) vcl::ShowMessage(pictor::IENotEnoughMemoryText("open the picture"));
        else vcl::Application->ShowException(e);
        return false;
    }
    // The layers are cleared only after the read has succeeded.
    PictorView1->LayersClear();
    PictorView1->Blank();
    PictorView1->ClearAll();
    pictor::TIELayer* layer = PictorView1->Layers(0);
    layer->SetBitmap(std::move(bmp));
    layer->ResetDisplaySize();
    PictorView1->Update();
    PictorView1->ImageChange();
    FitView();
    return true;
}

namespace {

// A JPEG file read aside, by read; null, with a message naming the file, when it cannot be read.
std::unique_ptr<pictor::TIEBitmap> ReadJpegWith(const std::string& path,
                                                const std::function<void(pictor::TPictorIO& io)>& read) {
    // Out-of-memory errors are rethrown. Every other failure returns null, so callers must check
    // for null before using the result.
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    try {
        pictor::TPictorIO io(bmp.get());
        read(io);
        if (bmp->IsEmpty()) throw rtl::Exception("it holds no image");
    } catch (const std::exception& e) {
        // A shortage is the command's to tell, in its own words.
        if (pictor::IEIsOutOfMemory(e)) throw;
        vcl::ShowMessage("Cannot read \"" + path + "\": " + e.what());
        return nullptr;
    }
    return bmp;
}

} // namespace

// Reads from the given path.
std::unique_ptr<pictor::TIEBitmap> TfrmGlintor::ReadJpegAside(const std::string& path) {
    return ReadJpegWith(path, [&](pictor::TPictorIO& io) { io.LoadFromFileJpeg(path); });
}

// Reads through LoadFromProgramFile as JPEG. Failure handling is the same as ReadJpegAside.
std::unique_ptr<pictor::TIEBitmap> TfrmGlintor::ReadProgramJpeg(const std::string& path) {
    return ReadJpegWith(path, [&](pictor::TPictorIO& io) { io.LoadFromProgramFile(path, pictor::ioJPEG); });
}

// The new layer copies the current layer's position and size, so it covers that layer exactly.
// With no current layer, it sits at (0,0) at the bitmap's own size.
pictor::TIELayer* TfrmGlintor::AddLayerOverCurrent(std::unique_ptr<pictor::TIEBitmap> bitmap) {
    const pictor::TIELayer* current = PictorView1->CurrentLayer();
    const int x = current ? current->PosX : 0, y = current ? current->PosY : 0;
    // The bitmap's size must be read here, before the move on the next line empties the pointer.
    const int w = current ? current->Width() : bitmap->Width(), h = current ? current->Height() : bitmap->Height();
    const int index = PictorView1->LayersAdd(std::move(bitmap));
    pictor::TIELayer* layer = PictorView1->Layers(index);
    layer->PosX = x;
    layer->PosY = y;
    layer->SetWidth(w);
    layer->SetHeight(h);
    return layer;
}

std::string TfrmGlintor::SelectedThumbnail(const pictor::TPictorMView& view) {
    const int i = view.SelectedImage();
    // A negative index means nothing is selected, and an empty name is returned.
    return i < 0 ? std::string() : view.ImageFileName(i);
}

std::string TfrmGlintor::ProgramFolder() {
    // The result always ends in '/'. For example, "/opt/app" gives "/opt/app/", and an empty
    // directory gives "./".
    std::string dir = rtl::ExtractFileDir(vcl::Application->ExeName());
    if (dir.empty()) dir = ".";
    return dir.back() == '/' ? dir : dir + "/";
}

// ---- Layer state ----

void TfrmGlintor::RefreshLayerList() {
    ListLayerNames();
    ShowLayerPreview(PictorView1->LayersCurrent());
}

void TfrmGlintor::ListLayerNames() {
    ListBox1->Items.Clear();
    // Lists the top layer first. With 3 layers the rows are Layer2, Layer1, Layer0, so row r shows
    // layer count - 1 - r.
    for (int i = PictorView1->LayersCount() - 1; i >= 0; --i) ListBox1->Items.Add(LayerCaption(i));
}

// Passes a fresh empty bitmap to be filled with the copy.
void TfrmGlintor::ShowLayerPreview(int index) { ShowLayerPreview(index, std::make_unique<pictor::TIEBitmap>()); }

void TfrmGlintor::ShowLayerPreview(int index, std::unique_ptr<pictor::TIEBitmap> copy) {
    // An index outside the layers changes nothing, and the copy is dropped.
    if (index < 0 || index >= PictorView1->LayersCount()) return;
    const pictor::TIELayer* source = PictorView1->Layers(index);
    // A layer without a bitmap leaves the copy empty, and the preview then shows it empty.
    if (source->Bitmap()) copy->Assign(*source->Bitmap());
    pictor::TIELayer* shown = PictorView5->Layers(0);
    shown->SetBitmap(std::move(copy));
    shown->ResetDisplaySize();
    // Copies the source layer's transparency, so the preview matches how the layer is shown.
    shown->Transparency = source->Transparency;
    PictorView5->Fit(true); // the preview always shows its whole image
    PictorView5->Update();
}

void TfrmGlintor::UpdateUndoButtons() {
    // Each button is enabled only while the processor holds at least one step in its direction.
    btn_redo->SetEnabled(PictorView1->Proc().RedoCount() > 0);
    btn_undo->SetEnabled(PictorView1->Proc().UndoCount() > 0);
}

} // namespace glintor
