// The window's components as the form lays them out, the create, show, activate and destroy
// handlers, the controls' defaults and the set-up after every image load.
#include "AutoCutting.h"

#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "SnipvexArt.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/MakeControl.h"

namespace snipvex {

// Set in FormCreate. The destructor and FormDestroy clear it only while it still points at this
// form, so a later instance's entry is never wiped.
TfrmAutoCutting* frmAutoCutting = nullptr;
std::function<void(const std::string&)> TfrmAutoCutting::OnTrace;

// Pairs of description and pattern list, all separated by '|'. The first pair joins every pattern
// so that one entry shows all readable files.
const char* const OpenImageFilter =
    "All graphics|*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.pcx;*.png;*.bmp;*.wmf;*.emf;*.ico;*.cur;*.avi|"
    "JPEG Bitmap (JPG;JPEG)|*.jpg;*.jpeg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF;TIFF)|*.tif;*.tiff|"
    "PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|"
    "OS/2 Bitmap (BMP)|*.bmp|Enhanced Windows Metafile (EMF)|*.emf|Windows Metafile (WMF)|*.wmf|"
    "Icon resource (ICO)|*.ico|Cursor Resource (CUR)|*.cur|Video for Windows (AVI)|*.avi";
// Index 0 with DefaultExt ".psd" makes a name typed without an extension save as a Photoshop file.
const char* const SaveImageFilter = "Photoshop File|*.psd|PNG File|*.png";

// Maps a tolerance guess onto the bar's bounds of 1 to 1000. For example, 0.2345 becomes
// trunc(234.5) = 234, 1.7 becomes 1700 and is capped at 1000, 0.0004 becomes 0.4 and is raised to
// 1, and a negative value or NaN gives 1.
int ToleranceBarPosition(double guess) {
    // Guarded before the cast: a cast of NaN or of a value beyond int is undefined.
    if (!(guess >= 0.0)) return 1;
    // The bounds are compared while the value is still a double, so the cast only ever sees a
    // whole number from 1 to 1000.
    const double scaled = std::trunc(guess * 1000.0);
    if (scaled > 1000.0) return 1000;
    return scaled < 1.0 ? 1 : static_cast<int>(scaled);
}

// The step grows a little faster than the radius. Radius 50 gives (50/12000 + 0.18) * 50 = 9.21,
// which rounds to 9. Radius 400, the top of tbRadius, gives 85.33, which rounds to 85. Radius 2
// gives 0.36, which rounds to 0 and is raised to 1.
uint32_t BrushStep(int radius) {
    const double r = radius;
    const double step = std::nearbyint((r / 12000.0 + 0.18) * r);
    // The engine divides the distance between samples by the step: never 0.
    return step < 1.0 ? 1u : static_cast<uint32_t>(step);
}

namespace {

// A top-aligned panel 350 wide with a 24-pixel caption and a roll button but no close button. It
// starts unrolled and hides its children while rolled up.
styled::TscExPanel* RollUp(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, const char* caption,
                           int top, int height) {
    auto* p = vcl::MakeControl<styled::TscExPanel>(owner, parent, name, 0, top, 350, height);
    p->SetCaption(caption);
    p->SetAlign(vcl::alTop);
    p->SetCaptionHeight(24);
    p->SetShowRollButton(true);
    p->SetShowCloseButton(false);
    p->SetRollUpState(false);
    p->HideControlsInRollUpState = true;
    return p;
}

// The item is owned by owner and appended to parent. A shortcut of 0 leaves the item without a
// key.
vcl::TMenuItem* Item(rtl::TComponent* owner, vcl::TMenuItem* parent, const char* name, const char* caption,
                     vcl::TShortCut shortCut = 0, const char* hint = "") {
    auto* m = new vcl::TMenuItem(owner);
    m->Name = name;
    m->Caption = caption;
    m->ShortCut = shortCut;
    m->Hint = hint;
    parent->Add(m);
    return m;
}

// A caption of "-" turns the item into a separator line.
void Line(rtl::TComponent* owner, vcl::TMenuItem* parent) {
    auto* m = new vcl::TMenuItem(owner);
    m->Caption = "-";
    parent->Add(m);
}

} // namespace

// WireHandlers dereferences every control and menu pointer, so it has to run after both builders.
TfrmAutoCutting::TfrmAutoCutting(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "frmAutoCutting";
    BuildForm();
    BuildMenu();
    WireHandlers();
}

TfrmAutoCutting::~TfrmAutoCutting() {
    if (frmAutoCutting == this) frmAutoCutting = nullptr;
}

// The form opens maximised. The 854 by 725 client size is the restored size, and it is the frame
// that the children's design coordinates below fit into.
void TfrmAutoCutting::BuildForm() {
    SetCaption("Snipvex");
    SetClientWidth(854);
    SetClientHeight(725);
    WindowState = vcl::wsMaximized;
    Position = vcl::poDesktopCenter;
    Font.Name = "MS Sans Serif";
    Font.Size = 8; // height -11 at 96 pixels per inch

    // Starts disabled. Its tick runs as a command, wired in WireHandlers.
    tmrUpdateChromaKey = new vcl::TTimer(this);
    tmrUpdateChromaKey->Name = "tmrUpdateChromaKey";
    tmrUpdateChromaKey->SetInterval(10);
    tmrUpdateChromaKey->SetEnabled(false);
    OpenPictorDialog1 = new pictor::TOpenPictorDialog(this);
    OpenPictorDialog1->Name = "OpenPictorDialog1";
    OpenPictorDialog1->Title = "Open skin";
    OpenPictorDialog1->Filter = OpenImageFilter;
    SaveDialogPSD = new vcl::TSaveDialog(this);
    SaveDialogPSD->Name = "SaveDialogPSD";
    SaveDialogPSD->Title = "Save file";
    SaveDialogPSD->Filter = SaveImageFilter;
    SaveDialogPSD->DefaultExt = ".psd";
    SaveDialogPSD->FilterIndex = 0;
    // The order of these additions fixes the ImageIndex values used by the brush buttons: 0 Hand
    // (tbPanZoom), 1 Restore (TBPaint), 2 Eraser (TBPaintUndo), 3 Lasso (TBSelect).
    il1 = new vcl::TImageList(this);
    il1->Name = "il1";
    il1->Width = il1->Height = 24;
    for (TGlyph g : {TGlyph::Hand, TGlyph::Restore, TGlyph::Eraser, TGlyph::Lasso}) il1->Add(DrawGlyph(g, 24));

    // ---- Left: the tool bar ----
    pnlVerticleToolBar1 = vcl::MakeControl<vcl::TPanel>(this, this, "pnlVerticleToolBar1", 0, 0, 50, 725);
    pnlVerticleToolBar1->SetAlign(vcl::alLeft);
    // Each row holds the address of the form field that receives its button, so the loop both
    // creates the button and stores it.
    struct ToolRow {
        vcl::TSpeedButton** field;
        const char* name;
        const char* hint;
        TGlyph glyph;
    };
    const ToolRow tools[] = {
        {&SpeedButton6, "SpeedButton6", "Hand Tool", TGlyph::Hand},
        {&spSkinSpeedButton10, "spSkinSpeedButton10", "Cutting Tool", TGlyph::Cut},
        {&SpeedButton5, "SpeedButton5", "Rectangular Marquee Tool", TGlyph::Rectangle},
        {&SpeedButton9, "SpeedButton9", "Eliptical Marquee Tool", TGlyph::Ellipse},
        {&SpeedButton8, "SpeedButton8", "Polygonal Lasso Tool", TGlyph::Lasso},
        {&SpeedButton10, "SpeedButton10", "Magic Wand Tool", TGlyph::Wand},
        {&spSkinSpeedButton7, "spSkinSpeedButton7", "Magic Wand Settings", TGlyph::WandSettings},
        {&spSkinSpeedButton6, "spSkinSpeedButton6", "Feather Selection Tool", TGlyph::Feather},
        {&spSkinSpeedButton8, "spSkinSpeedButton8", "Inverse Selection Tool", TGlyph::Inverse},
        {&spSkinSpeedButton9, "spSkinSpeedButton9", "Deselect", TGlyph::Deselect},
    };
    // Buttons are 40 high and spaced 44 apart from a top of 6, so the tenth sits at 6 + 9 * 44 =
    // 402 and ends at 442.
    int top = 6;
    for (const ToolRow& t : tools) {
        auto* b = vcl::MakeControl<vcl::TSpeedButton>(this, pnlVerticleToolBar1, t.name, 5, top, 40, 40);
        b->Hint = t.hint;
        b->ShowHint = true;
        b->Flat = true;
        b->Glyph = DrawGlyph(t.glyph, 24);
        *t.field = b;
        top += 44;
    }

    // ---- Right: file buttons and the roll-up panels ----
    Panel1 = vcl::MakeControl<vcl::TPanel>(this, this, "Panel1", 504, 0, 350, 708);
    Panel1->SetAlign(vcl::alRight);
    Panel1->ShowHint = true;
    Panel3 = vcl::MakeControl<vcl::TPanel>(this, Panel1, "Panel3", 0, 0, 350, 40);
    Panel3->SetAlign(vcl::alTop);
    Panel3->SetColor(rtl::clSilver);
    SpeedButton7 = vcl::MakeControl<vcl::TSpeedButton>(this, Panel3, "SpeedButton7", 8, 5, 30, 30);
    SpeedButton7->Hint = "Open Folder";
    SpeedButton7->Glyph = DrawGlyph(TGlyph::Open, 24);
    SpeedButton1 = vcl::MakeControl<vcl::TSpeedButton>(this, Panel3, "SpeedButton1", 42, 5, 30, 30);
    SpeedButton1->Hint = "Save";
    SpeedButton1->Glyph = DrawGlyph(TGlyph::Save, 24);
    // Left 224 plus width 117 ends at 341, inside the 350-wide panel.
    SpeedButton21 = vcl::MakeControl<vcl::TSpeedButton>(this, Panel3, "SpeedButton21", 224, 7, 117, 26);
    SpeedButton21->SetCaption("Save To Vemora");
    for (vcl::TSpeedButton* b : {SpeedButton7, SpeedButton1, SpeedButton21}) {
        b->Flat = true;
        b->ShowHint = true;
    }

    // Each roll-up's top is the previous top plus its height, starting under the 40-high Panel3:
    // 40 + 170 = 210, 210 + 100 = 310, and 310 + 200 = 510.
    spSkinExPanel4 = RollUp(this, Panel1, "spSkinExPanel4", "  Guess ChromaKey Color", 40, 170);
    rdbSetBackground = vcl::MakeControl<vcl::TRadioButton>(this, spSkinExPanel4, "rdbSetBackground", 10, 32, 150, 17);
    rdbSetBackground->SetCaption("Set background color:");
    rdbSetBackground->SetChecked(true);
    cmbSetBackground = vcl::MakeControl<vcl::TComboBox>(this, spSkinExPanel4, "cmbSetBackground", 164, 30, 176, 21);
    cmbSetBackground->Style = vcl::csDropDownList;
    for (const char* s : {"Click on Background", "Select Region of Background", "Select Foreground (subject)"})
        cmbSetBackground->Items.Add(s);
    // Hidden, but its click is still wired to CursorControlChange.
    rdbMoveForeground = vcl::MakeControl<vcl::TRadioButton>(this, spSkinExPanel4, "rdbMoveForeground", 10, 56, 200, 17);
    rdbMoveForeground->SetCaption("Move Foreground (subject)");
    rdbMoveForeground->SetVisible(false);
    lblTolerance = vcl::MakeControl<vcl::TLabel>(this, spSkinExPanel4, "lblTolerance", 10, 62, 120, 13);
    lblTolerance->SetCaption("Tolerance:");
    trkTolerance = vcl::MakeControl<vcl::TTrackBar>(this, spSkinExPanel4, "trkTolerance", 4, 78, 340, 30);
    // These bounds match the 1 to 1000 that ToleranceBarPosition returns.
    trkTolerance->SetParams(1, 1, 1000);
    trkTolerance->PageSize = 10;
    trkTolerance->Frequency = 10;
    trkTolerance->TickStyle = vcl::tsManual;
    trkTolerance->Hint = "How closely colors similar to the background color are removed";
    trkTolerance->ShowHint = true;
    lblSaturation = vcl::MakeControl<vcl::TLabel>(this, spSkinExPanel4, "lblSaturation", 10, 112, 120, 13);
    lblSaturation->SetCaption("Saturation:");
    trkSaturation = vcl::MakeControl<vcl::TTrackBar>(this, spSkinExPanel4, "trkSaturation", 4, 128, 340, 30);
    trkSaturation->SetParams(0, 0, 99);
    trkSaturation->Frequency = 5;
    trkSaturation->Hint = "Limit the removal of background to pixels of a similar saturation ";
    trkSaturation->ShowHint = true;

    scExPanel1 = RollUp(this, Panel1, "scExPanel1", "   Edge Feathering", 210, 100);
    lblEdgeFeather = vcl::MakeControl<vcl::TLabel>(this, scExPanel1, "lblEdgeFeather", 10, 36, 100, 13);
    lblEdgeFeather->SetCaption("Edge Feathering:");
    // Read-only, so the value changes only through the up-down associated with it. Its text "8"
    // matches the up-down's starting position.
    edtEdgeFeather = vcl::MakeControl<vcl::TEdit>(this, scExPanel1, "edtEdgeFeather", 164, 32, 60, 21);
    edtEdgeFeather->ReadOnly = true;
    edtEdgeFeather->NumbersOnly = true;
    edtEdgeFeather->Hint = "Soften the edges of the subject";
    edtEdgeFeather->ShowHint = true;
    edtEdgeFeather->SetText("8");
    updEdgeFeather = vcl::MakeControl<vcl::TUpDown>(this, scExPanel1, "updEdgeFeather", 224, 32, 16, 21);
    updEdgeFeather->SetMin(0);
    updEdgeFeather->SetMax(99);
    updEdgeFeather->SetPosition(8);
    updEdgeFeather->SetAssociate(edtEdgeFeather);
    lblHueReduction = vcl::MakeControl<vcl::TLabel>(this, scExPanel1, "lblHueReduction", 10, 68, 100, 13);
    lblHueReduction->SetCaption("Hue Reduction:");
    cmbHueReduction = vcl::MakeControl<vcl::TComboBox>(this, scExPanel1, "cmbHueReduction", 164, 64, 176, 21);
    cmbHueReduction->Style = vcl::csDropDownList;
    cmbHueReduction->Hint = "Reduce the amount of background hue within the image";
    cmbHueReduction->ShowHint = true;
    // Item index 0 means no reduction. Indexes 1 to 5 are the levels.
    for (const char* s : {"None", "1 (Min)", "2", "3", "4", "5 (Max)"}) cmbHueReduction->Items.Add(s);

    scExPanel2 = RollUp(this, Panel1, "scExPanel2", "Eraser Setting", 310, 200);
    ToolBar1 = vcl::MakeControl<vcl::TToolBar>(this, scExPanel2, "ToolBar1", 8, 30, 150, 34);
    ToolBar1->Images = il1;
    ToolBar1->ButtonWidth = 34;
    ToolBar1->ButtonHeight = 30;
    struct BrushRow {
        vcl::TToolButton** field;
        const char* name;
        int image;
        bool visible;
    };
    // Left advances only for visible buttons, so TBPaint sits at 0, TBPaintUndo at 34, and both
    // hidden buttons at 68. As grouped check buttons, only one in the group is down at a time.
    const BrushRow brushButtons[] = {{&TBPaint, "TBPaint", 1, true},
                                     {&TBPaintUndo, "TBPaintUndo", 2, true},
                                     {&tbPanZoom, "tbPanZoom", 0, false},
                                     {&TBSelect, "TBSelect", 3, false}};
    int left = 0;
    for (const BrushRow& r : brushButtons) {
        auto* b = vcl::MakeControl<vcl::TToolButton>(this, ToolBar1, r.name, left, 0, 34, 30);
        b->Style = vcl::tbsCheck;
        b->Grouped = true;
        b->ImageIndex = r.image;
        b->SetVisible(r.visible);
        *r.field = b;
        if (r.visible) left += 34;
    }
    TBPaint->SetDown(true);
    TBPaint->Hint = "Restore Brush";
    TBPaintUndo->Hint = "Eraser";
    Label1 = vcl::MakeControl<vcl::TLabel>(this, scExPanel2, "Label1", 10, 72, 40, 13);
    Label1->SetCaption("Radius");
    tbRadius = vcl::MakeControl<vcl::TTrackBar>(this, scExPanel2, "tbRadius", 56, 66, 124, 30);
    tbRadius->SetParams(50, 0, 400);
    tbRadius->Frequency = 5;
    tbRadius->PositionToolTip = vcl::ptTop;
    Label2 = vcl::MakeControl<vcl::TLabel>(this, scExPanel2, "Label2", 10, 110, 40, 13);
    Label2->SetCaption("Opacity");
    tbOpacity = vcl::MakeControl<vcl::TTrackBar>(this, scExPanel2, "tbOpacity", 56, 104, 124, 30);
    tbOpacity->SetParams(255, 0, 255);
    tbOpacity->Frequency = 5;
    tbOpacity->PositionToolTip = vcl::ptTop;
    rgModes = vcl::MakeControl<vcl::TRadioGroup>(this, scExPanel2, "rgModes", 184, 30, 158, 96);
    rgModes->SetCaption("Modes");
    // Index 0 is Auto Cutting Mode, 1 Selection Mode, 2 Eraser Mode. FormActivate later selects 1.
    for (const char* s : {"Auto Cutting Mode", "Selection Mode", "Eraser Mode"}) rgModes->Items.Add(s);
    rgModes->SetItemIndex(0);

    scExPanel3 = RollUp(this, Panel1, "scExPanel3", "Eraser Setting", 510, 110);
    btnFit = vcl::MakeControl<vcl::TButton>(this, scExPanel3, "btnFit", 270, 32, 70, 25);
    btnFit->SetCaption("Fit");
    // Anchored to the right edge, so the button keeps its distance from the panel's right side
    // when the panel is resized.
    btnFit->SetAnchors(vcl::akTop | vcl::akRight);
    trkZoom = vcl::MakeControl<vcl::TTrackBar>(this, scExPanel3, "trkZoom", 4, 30, 262, 30);
    trkZoom->SetParams(100, 0, 1000);
    trkZoom->Frequency = 100;
    trkZoom->SetAnchors(vcl::akTop | vcl::akRight);
    btnUndo = vcl::MakeControl<vcl::TButton>(this, scExPanel3, "btnUndo", 10, 70, 75, 25);
    btnUndo->SetCaption("Undo");
    btnRedo = vcl::MakeControl<vcl::TButton>(this, scExPanel3, "btnRedo", 90, 70, 75, 25);
    btnRedo->SetCaption("Redo");
    btnReset = vcl::MakeControl<vcl::TButton>(this, scExPanel3, "btnReset", 170, 70, 100, 25);
    btnReset->SetCaption("Reset Image");
    btnReset->Hint = "Return to default settings";
    btnReset->ShowHint = true;
    // Top 640 lies below the last roll-up, which ends at 510 + 110 = 620.
    ProgressBar1 = vcl::MakeControl<vcl::TProgressBar>(this, Panel1, "ProgressBar1", 10, 640, 330, 16);
    ProgressBar1->SetVisible(false);

    // ---- Bottom: the hidden readout ----
    Panel2 = vcl::MakeControl<vcl::TPanel>(this, this, "Panel2", 50, 708, 454, 17);
    Panel2->SetAlign(vcl::alBottom);
    lblDetail = vcl::MakeControl<vcl::TLabel>(this, Panel2, "lblDetail", 2, 2, 400, 13);
    lblDetail->SetVisible(false);
    HistogramBox1 = vcl::MakeControl<pictor::THistogramBox>(this, Panel2, "HistogramBox1", 404, 0, 48, 17);
    // The kind is a bit set. Only the hue bit is set here.
    HistogramBox1->SetHistogramKind(pictor::THistogramKind(1u << pictor::hkHue));
    HistogramBox1->SetVisible(false);

    // ---- Centre: the view, with the hidden key controls on it ----
    PictorView1 = vcl::MakeControl<pictor::TPictorView>(this, this, "PictorView1", 50, 0, 454, 708);
    // Client alignment makes the view fill whatever the left tool bar, the right panel and the
    // bottom panel leave.
    PictorView1->SetAlign(vcl::alClient);
    PictorView1->Background = rtl::clWhite;
    PictorView1->BackgroundStyle = pictor::iebsPhotoLike;
    PictorView1->LegacyBitmap = true;
    PictorView1->SelectionOptions = pictor::iesoAnimated | pictor::iesoSizeable | pictor::iesoMoveable |
                                    pictor::iesoCanScroll;
    PictorView1->ShowHint = true;
    chkRemoveNoise = vcl::MakeControl<vcl::TCheckBox>(this, PictorView1, "chkRemoveNoise", 8, 8, 100, 17);
    chkRemoveNoise->SetCaption("Remove Noise");
    chkRemoveNoise->Hint = "Remove isolated pixels";
    chkRemoveNoise->SetVisible(false);
    pnlKeyColor = vcl::MakeControl<vcl::TPanel>(this, PictorView1, "pnlKeyColor", 8, 30, 24, 24);
    pnlKeyColor->Hint = "Green-screen (background) color";
    pnlKeyColor->SetVisible(false);
    lblBackground = vcl::MakeControl<vcl::TLabel>(this, PictorView1, "lblBackground", 36, 34, 70, 13);
    lblBackground->SetCaption("Background:");
    lblBackground->SetVisible(false);

    // The brush: the paint engine, with the tablet left inactive (full pressure).
    KestuWinTab1 = new kestu::TKestuWinTab(this);
    KestuWinTab1->Name = "KestuWinTab1";
    // Owned by the form, yet FormDestroy deletes it explicitly after detaching its history bitmap.
    PEM1 = new qorvcomps::TPictorPaintEngineManager(this);
    PEM1->Name = "PEM1";
    // Runs only after both the tablet component and the engine manager exist.
    SetUpBrushEngine();
}

void TfrmAutoCutting::BuildMenu() {
    using vcl::scCtrl;
    using vcl::scShift;
    MainMenu1 = new vcl::TMainMenu(this);
    MainMenu1->Name = "MainMenu1";
    vcl::TMenuItem* root = MainMenu1->Items();
    // A shortcut is a modifier flag ORed with a key code, as in Ctrl+O here.
    File1 = Item(this, root, "File1", "&File", 0, "File related commands");
    FileOpenItem = Item(this, File1, "FileOpenItem", "&Open File", scCtrl | 'O', "Open an existing file");
    Line(this, File1);
    SavePsd1 = Item(this, File1, "SavePsd1", "Save Psd", scCtrl | 'S');
    SaveToVemora1 = Item(this, File1, "SaveToVemora1", "Save To Vemora");
    Line(this, File1);
    FileCloseItem = Item(this, File1, "FileCloseItem", "&Close", scCtrl | 'W', "Close current file");
    FileExitItem = Item(this, File1, "FileExitItem", "E&xit", vcl::scAlt | 115 /* F4 */, "Exit the application");
    Edit1 = Item(this, root, "Edit1", "&Edit");
    Undo1 = Item(this, Edit1, "Undo1", "&Undo", scCtrl | 'Z');
    Redo1 = Item(this, Edit1, "Redo1", "Redo", scCtrl | scShift | 'Z');
    Line(this, Edit1);
    // On a US layout these are the ']' key for zoom in and the '[' key for zoom out.
    ZoomIn1 = Item(this, Edit1, "ZoomIn1", "Zoom In", vcl::VK_OEM_6);
    ZoomOut1 = Item(this, Edit1, "ZoomOut1", "Zoom Out", vcl::VK_OEM_4);
    Select1 = Item(this, root, "Select1", "&Select");
    ResetImageSelection1 = Item(this, Select1, "ResetImageSelection1", "Reset Image Selection");
    ResetImageSelection1->Visible = false;
    Deselect1 = Item(this, Select1, "Deselect1", "Deselect", scCtrl | 'D');
    // Delete deletes the selection through the same handler as the cutting tool button.
    CutSellection1 = Item(this, Select1, "CutSellection1", "CutSellection", vcl::VK_DELETE);
    Help1 = Item(this, root, "Help1", "&Help", 0, "Help topics");
    HelpAboutItem = Item(this, Help1, "HelpAboutItem", "&About...");
    // Attaching MainMenu1 here makes it the form's menu bar.
    Menu = MainMenu1;
}

// Plain lambdas call their handler directly. Command and CommandWithRoom wrap the handler in
// pictor::IERunCommand or IERunCommandWithRoom with a short description of the action. A button
// and a menu item that do the same thing share the same wrapping and description.
void TfrmAutoCutting::WireHandlers() {
    using rtl::TObject;
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnActivate = [this](TObject* s) { FormActivate(s); };
    OnDestroy = [this](TObject* s) { FormDestroy(s); };

    rdbSetBackground->OnClick = [this](TObject* s) { CursorControlChange(s); };
    rdbMoveForeground->OnClick = [this](TObject* s) { CursorControlChange(s); };
    cmbSetBackground->OnChange = [this](TObject* s) { CursorControlChange(s); };
    trkTolerance->OnChange = [this](TObject* s) { trkToleranceChange(s); };
    trkSaturation->OnChange = [this](TObject* s) { ControlChange(s); };
    edtEdgeFeather->OnChange = [this](TObject* s) { ControlChange(s); };
    cmbHueReduction->OnChange = [this](TObject* s) { ControlChange(s); };
    chkRemoveNoise->OnClick = [this](TObject* s) { ControlChange(s); };
    tmrUpdateChromaKey->OnTimer = Command("remove the background colour", &TfrmAutoCutting::tmrUpdateChromaKeyTimer);

    rgModes->OnClick = [this](TObject* s) { rgModesClick(s); };
    SpeedButton6->OnClick = [this](TObject* s) { SpeedButton6Click(s); };
    SpeedButton5->OnClick = [this](TObject* s) { SpeedButton5Click(s); };
    SpeedButton9->OnClick = [this](TObject* s) { SpeedButton9Click(s); };
    SpeedButton8->OnClick = Command("choose the lasso", &TfrmAutoCutting::SpeedButton8Click);
    SpeedButton10->OnClick = [this](TObject* s) { SpeedButton10Click(s); };
    spSkinSpeedButton7->OnClick = [this](TObject* s) { spSkinSpeedButton7Click(s); };
    spSkinSpeedButton6->OnClick = Command("feather the selection", &TfrmAutoCutting::spSkinSpeedButton6Click);
    spSkinSpeedButton8->OnClick = Command("invert the selection", &TfrmAutoCutting::spSkinSpeedButton8Click);
    spSkinSpeedButton9->OnClick = [this](TObject* s) { spSkinSpeedButton9Click(s); };
    spSkinSpeedButton10->OnClick = Command("delete the selection", &TfrmAutoCutting::spSkinSpeedButton10Click);
    tbPanZoom->OnClick = [this](TObject* s) { tbPanZoomClick(s); };
    TBSelect->OnClick = [this](TObject* s) { TBSelectClick(s); };
    TBPaint->OnClick = Command("choose the restore brush", &TfrmAutoCutting::TBPaintClick);
    TBPaintUndo->OnClick = Command("choose the eraser", &TfrmAutoCutting::TBPaintUndoClick);

    SpeedButton7->OnClick = Command("open the picture", &TfrmAutoCutting::SpeedButton7Click);
    // The save makes room for its writing itself, after its dialog.
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    SpeedButton21->OnClick = CommandWithRoom("hand the picture back", &TfrmAutoCutting::SpeedButton21Click);
    btnFit->OnClick = [this](TObject* s) { btnFitClick(s); };
    trkZoom->OnChange = Command("zoom", &TfrmAutoCutting::trkZoomChange);
    // The true flag puts the view's processor into the room's second slot as well, which only the
    // two undo entries ask for.
    btnUndo->OnClick = CommandWithRoom("undo", &TfrmAutoCutting::btnUndoClick, true);
    btnRedo->OnClick = Command("redo", &TfrmAutoCutting::btnRedoClick);
    btnReset->OnClick = Command("reset the picture", &TfrmAutoCutting::btnResetClick);

    FileOpenItem->OnClick = Command("open the picture", &TfrmAutoCutting::SpeedButton7Click);
    // Direct call, the same as SpeedButton1 above.
    SavePsd1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    SaveToVemora1->OnClick = CommandWithRoom("hand the picture back", &TfrmAutoCutting::SpeedButton21Click);
    FileCloseItem->OnClick = [this](TObject* s) { FileCloseItemClick(s); };
    FileExitItem->OnClick = [this](TObject* s) { FileExitItemClick(s); };
    Undo1->OnClick = CommandWithRoom("undo", &TfrmAutoCutting::btnUndoClick, true);
    Redo1->OnClick = Command("redo", &TfrmAutoCutting::btnRedoClick);
    ZoomIn1->OnClick = Command("zoom", &TfrmAutoCutting::ZoomIn1Click);
    ZoomOut1->OnClick = Command("zoom", &TfrmAutoCutting::ZoomOut1Click);
    ResetImageSelection1->OnClick = Command("reset the picture", &TfrmAutoCutting::btnResetClick);
    // A direct call, like the Deselect button.
    Deselect1->OnClick = [this](TObject* s) { spSkinSpeedButton9Click(s); };
    CutSellection1->OnClick = Command("delete the selection", &TfrmAutoCutting::spSkinSpeedButton10Click);
    HelpAboutItem->OnClick = [this](TObject* s) { HelpAboutItemClick(s); };

    // A press starts a brush stroke, a command of its own that lasts until the stroke ends
    // (StartBrushStroke), or picks the key colour.
    PictorView1->OnMouseDown = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        // fPeModePaint is false until SetupAutoCutting and again after InitializeControls. Only
        // while it is false does a press run as a command of its own.
        if (fPeModePaint) PictorView1MouseDown(s, b, sh, x, y);
        else pictor::IERunCommand("pick the background color", [&] { PictorView1MouseDown(s, b, sh, x, y); },
                                  &PictorView1->Proc());
    };
    PictorView1->OnMouseUp = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        PictorView1MouseUp(s, b, sh, x, y);
    };
    PictorView1->OnMouseMove = [this](TObject* s, vcl::TShiftState sh, int x, int y) {
        PictorView1MouseMove(s, sh, x, y);
    };
    // A selection in Auto Cutting Mode guesses the key: a command of its own.
    PictorView1->OnSelectionChange = Command("guess the background colour", &TfrmAutoCutting::PictorView1SelectionChange);
    PictorView1->OnViewChange = [this](TObject* s, int c) { PictorView1ViewChange(s, c); };
    // Progress from the view's processor goes to PictorView1Progress.
    PictorView1->Proc().OnProgress = [this](TObject* s, int p) { PictorView1Progress(s, p); };
}

// The handler runs inside pictor::IERunCommand with the view's processor. The description is
// stored only as a pointer, so callers pass string literals, which last as long as the program.
rtl::TNotifyEvent TfrmAutoCutting::Command(const char* what, void (TfrmAutoCutting::*handler)(rtl::TObject*)) {
    return rtl::TNotifyEvent([this, what, handler](rtl::TObject* s) {
        pictor::IERunCommand(what, [&] { (this->*handler)(s); }, &PictorView1->Proc());
    });
}

// Like Command, but the room names the view's processor, and names it in its second slot too when
// undo is true.
rtl::TNotifyEvent TfrmAutoCutting::CommandWithRoom(const char* what, void (TfrmAutoCutting::*handler)(rtl::TObject*),
                                                   bool undo) {
    return rtl::TNotifyEvent([this, what, handler, undo](rtl::TObject* s) {
        pictor::TPictorProcCore* proc = &PictorView1->Proc();
        pictor::IERunCommandWithRoom(what, [&] { (this->*handler)(s); }, pictor::TIERoom{{proc}, undo ? proc : nullptr},
                                     proc);
    });
}

// Registers the global form pointer and looks for image.png next to the executable. A picture that
// loads is fitted and set up for cutting before InitializeControls, so the defaults
// InitializeControls sets, fPeModePaint false among them, are what the window opens with in both
// branches.
void TfrmAutoCutting::FormCreate(rtl::TObject*) {
    Trace("FormCreate");
    frmAutoCutting = this;
    PictorView1->SelectionMaskDepth = 8;
    const std::string handIn = ProgramFolder() + "image.png";
    // The error_code overload reports a filesystem error through ec instead of throwing, so the
    // error counts as no file.
    std::error_code ec;
    // A hand-in that cannot be read is reported and start-up goes on as without one.
    if (std::filesystem::is_regular_file(handIn, ec) && LoadImage(handIn, false)) {
        ImageFileName = handIn;
        PictorView1->Fit(true);
        SetupAutoCutting();
    } else {
        // Without a picture the view stays hidden.
        PictorView1->SetVisible(false);
    }
    InitializeControls();
}

void TfrmAutoCutting::FormShow(rtl::TObject*) {
    Trace("FormShow");
    PictorView1->Fit(true);
    // The zoom is rounded and capped at 2e9 so the int cast stays in range. For example, a zoom of
    // 137.6 sets position 138, and fmin turns a NaN zoom into 2e9.
    trkZoom->SetPosition(static_cast<int>(std::fmin(2e9, std::nearbyint(PictorView1->Zoom()))));
    btnFitClick(this);
}

void TfrmAutoCutting::FormActivate(rtl::TObject*) {
    Trace("FormActivate");
    // Runs on every activation of the form, not just the first, and each time sets the modes group
    // back to index 1, Selection Mode.
    rgModes->SetItemIndex(1);
}

void TfrmAutoCutting::FormDestroy(rtl::TObject*) {
    Trace("FormDestroy");
    // The engine lets go of the view and the history copy, and its worker ends, before either goes.
    UnbindBrush();
    if (PEM1) {
        // The history bitmap is detached before PEM1 is deleted and before fpeHistoryBMP is
        // released further down. PEM1 is set to null so that a second call skips this block.
        PEM1->Params_History()->SetHistorybitmap(nullptr);
        delete PEM1;
        PEM1 = nullptr;
    }
    // The timer is stopped before the bitmap copies are released.
    tmrUpdateChromaKey->SetEnabled(false);
    fForegroundSrc.reset();
    fpeHistoryBMP.reset();
    if (frmAutoCutting == this) frmAutoCutting = nullptr;
}

// These defaults override the ones BuildForm set: edge feather 2 instead of 8, tolerance position
// 0. CursorControlChange then applies the cursor that suits the reset controls.
void TfrmAutoCutting::InitializeControls() {
    Trace("InitializeControls");
    trkSaturation->SetPosition(0);
    trkTolerance->SetPosition(0);
    updEdgeFeather->SetPosition(2);
    cmbHueReduction->SetItemIndex(0);
    cmbSetBackground->SetItemIndex(0);
    chkRemoveNoise->SetChecked(false);
    fPeModePaint = false;
    CursorControlChange(this);
}

void TfrmAutoCutting::SetupAutoCutting() {
    Trace("SetupAutoCutting");
    // An independent copy of layer 0, taken before btnResetClick and before the history copy below
    // is made from it.
    fForegroundSrc = std::make_unique<pictor::TIEBitmap>();
    fForegroundSrc->Assign(*PictorView1->Layers(0)->Bitmap());
    lblDetail->SetCaption("");
    cmbSetBackground->SetItemIndex(1);
    CursorControlChange(this);
    btnResetClick(this);
    // At most 100 undo steps are kept for the processor.
    PictorView1->Proc().UndoLimit = 100;
    fpeHistoryBMP = std::make_unique<pictor::TIEBitmap>();
    fpeHistoryBMP->Assign(*fForegroundSrc);
    // The engine gets a raw pointer. fpeHistoryBMP keeps ownership, and FormDestroy detaches the
    // pointer before releasing it.
    PEM1->Params_History()->SetHistorybitmap(fpeHistoryBMP.get());
    tbPanZoomClick(this);
    btnFitClick(this);
    // Clears every mouse-interaction flag of the view, so presses reach the form's own mouse
    // handlers.
    PictorView1->MouseInteract = 0;
    BindRestoreBrush();
    // From here on, presses on the view go straight to PictorView1MouseDown, with no command
    // wrapper.
    fPeModePaint = true;
    PictorView1->SetCursor(crPackPen);
}

// Always ends with '/'. A directory "bin" becomes "bin/", and an empty directory becomes "./".
std::string TfrmAutoCutting::ProgramFolder() {
    std::string dir = rtl::ExtractFileDir(vcl::Application->ExeName());
    if (dir.empty()) dir = ".";
    return dir.back() == '/' ? dir : dir + "/";
}

bool TfrmAutoCutting::LoadImage(const std::string& path, bool byContentOnly) {
    // Read aside first: a file that cannot be read leaves the view, the copies, the engine and
    // the undo list as they were.
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    try {
        pictor::TPictorIO io(bmp.get());
        io.WorkingSetBytesPerPixel = kOwnBytesPerPixel;
        // With byContentOnly the bitmap is read through LoadFromFileAuto; otherwise it is read
        // through LoadFromFile with true.
        if (byContentOnly) io.LoadFromFileAuto(path);
        else io.LoadFromFile(path, true);
        // A read that yields no pixels is thrown like any other read failure, so it reaches the
        // same message and the same false return.
        if (bmp->IsEmpty()) throw rtl::Exception("The file holds no image: " + path);
        // The chroma key works on 24-bit colour and the eraser on alpha: one form for every file.
        bmp->ConvertTo(pictor::ie24RGB);
        bmp->AlphaChannel();
    } catch (const std::exception& e) {
        // A shortage reads as every command's does; the open check's refusal and a damaged file
        // keep their own words.
        if (pictor::IEIsOutOfMemory(e)) vcl::ShowMessage(pictor::IENotEnoughMemoryText("open the picture"));
        else vcl::Application->ShowException(e);
        // Returning false after showing the message means callers need not report the failure
        // again.
        return false;
    }
    // The steps of the image before belong to it, not to this one.
    PictorView1->Proc().ClearAllUndo();
    PictorView1->Proc().ClearAllRedo();
    PictorView1->Deselect();
    std::vector<std::unique_ptr<pictor::TIELayer>> layers;
    // The new bitmap becomes the only layer.
    layers.push_back(std::make_unique<pictor::TIELayer>(std::move(bmp)));
    PictorView1->LayersReplace(std::move(layers), 0);
    PictorView1->Update();
    PictorView1->ImageChange();
    Layer0Edited();
    // The path is recorded only on success. FormCreate sets ImageFileName separately.
    PhotoFileName = path;
    return true;
}

} // namespace snipvex
