// The window's components as the form lays them out, the live chain built at creation, and
// the create, show, activate and destroy handlers.
#include "AllLiveAdjustments.h"

#include <filesystem>
#include <initializer_list>

#include "platform/pictor/IERenderOperationNames.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/MakeControl.h"

namespace tonvale {

// Set by FormCreate and cleared by the destructor and FormDestroy only while it still points at
// this form, so tearing down one form never clears a pointer another form has since taken.
TPellumin* Pellumin = nullptr;

namespace {

constexpr rtl::TColor ViewBackground = 2565927; // red, green and blue 39

// Builds a flat speed button 48 pixels tall at top 3, owned by owner and placed in parent. The
// default width of 48, with callers stepping 50 pixels, leaves a 2-pixel gap between buttons.
vcl::TSpeedButton* ToolButton(rtl::TComponent* owner, vcl::TWinControl* parent, const char* name, int left,
                              const char* hint, int width = 48) {
    auto* b = vcl::MakeControl<vcl::TSpeedButton>(owner, parent, name, left, 3, width, 48);
    b->Hint = hint;
    b->ShowHint = true;
    b->Flat = true;
    return b;
}

} // namespace

// The three Build calls run before the three Wire calls, so every control a handler is attached to
// already exists when WireHandlers dereferences its field.
TPellumin::TPellumin(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "Pellumin";
    BuildForm();
    BuildCorrectionControls();
    BuildDeveloperControls();
    WireHandlers();
    WireCorrectionHandlers();
    WireDeveloperHandlers();
}

// Clears the global only when it is this form, matching the same check in FormDestroy.
TPellumin::~TPellumin() {
    if (Pellumin == this) Pellumin = nullptr;
}

// The non-visual components are created first because HistogramBoxGray attaches IEProcEX1 further
// down. LoadButtonGlyphs runs last because it needs the toolbar and layer buttons.
void TPellumin::BuildForm() {
    SetCaption("Tonvale");
    SetClientWidth(1121);
    SetClientHeight(721);
    WindowState = vcl::wsMaximized;
    Position = vcl::poScreenCenter;
    BorderStyle = vcl::bsSizeable;
    Font.Name = "MS Sans Serif";
    Font.Size = 8; // height -11 at 96 pixels per inch
    ShowHint = true;

    // Non-visual components first: the view's processing component is attached below.
    IEProcEX1 = new TIEProc_EX(this);
    IEProcEX1->Name = "IEProcEX1";
    ImageList1 = new vcl::TImageList(this);
    ImageList1->Name = "ImageList1";
    ImageList1->Width = ImageList1->Height = 16;
    // Builds two 16 x 16 disc glyphs. Image 0 goes to btnApply1 and image 1 to btnReset1 below.
    for (rtl::TColor c : {rtl::TColor(0x0050A050), rtl::TColor(0x003050C0)}) {
        rtl::TBitmap glyph(16, 16, rtl::TPixelFormat::pf32bit);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Each 32-bit pixel takes 4 bytes, so pixel x starts at byte 4 * x of its row.
                uint8_t* p = glyph.ScanLine(y) + 4 * x;
                // A pixel is inside the disc when its squared distance from (8, 8) is under 36.
                // For example, (3, 8) gives 25 and is inside; (2, 8) gives 36 and is outside.
                const bool on = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 36;
                // Bits 16 to 23 of the colour go to byte 0 and the low byte goes to byte 2. Alpha
                // 255 inside the disc and 0 outside leaves the corners transparent.
                p[0] = uint8_t(c >> 16);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c);
                p[3] = on ? 255 : 0;
            }
        ImageList1->Add(glyph);
    }
    OpenPictorDialog1 = new pictor::TOpenPictorDialog(this);
    OpenPictorDialog1->Name = "OpenPictorDialog1";
    SavePictorDialog1 = new pictor::TSavePictorDialog(this);
    SavePictorDialog1->Name = "SavePictorDialog1";
    SavePictorDialog1->ShowPreview = true;
    SavePictorDialog1->AdvancedOptions = true;
    MainMenu1 = new vcl::TMainMenu(this);
    MainMenu1->Name = "MainMenu1";
    // Items are owned by the form. A null parent puts the item at the top level of MainMenu1,
    // otherwise it becomes a child of parent.
    auto item = [&](vcl::TMenuItem* parent, const char* name, const char* caption) {
        auto* m = new vcl::TMenuItem(this);
        m->Name = name;
        m->Caption = caption;
        if (parent) parent->Add(m);
        else MainMenu1->Items()->Add(m);
        return m;
    };
    Edit1 = item(nullptr, "Edit1", "Edit");
    // The top menu is hidden but its items are still created, because WireHandlers assigns OnClick
    // to Undo1 and Redo1 and would dereference null without them.
    Edit1->Visible = false;
    Undo1 = item(Edit1, "Undo1", "Undo");
    Redo1 = item(Edit1, "Redo1", "Redo");
    Brush1 = item(nullptr, "Brush1", "Brush");
    Brush1->Visible = false;
    IncreaseBrushSize1 = item(Brush1, "IncreaseBrushSize1", "Increase Brush Size");
    IncreaseBrushSize1->ShortCut = 221;
    DecreaseBrushSize1 = item(Brush1, "DecreaseBrushSize1", "Decrease Brush Size");
    DecreaseBrushSize1->ShortCut = 219;
    // Attaches the built menu to the form.
    Menu = MainMenu1;

    // ---- Top: the toolbar ----
    pnlSkinScrollPanel1 = vcl::MakeControl<vcl::TPanel>(this, this, "pnlSkinScrollPanel1", 0, 0, 1121, 54);
    // Top alignment keeps the toolbar across the full client width whatever the window size, since
    // the form opens maximized.
    pnlSkinScrollPanel1->SetAlignWithMargins(true);
    pnlSkinScrollPanel1->SetAlign(vcl::alTop);
    vcl::TPanel* bar = pnlSkinScrollPanel1;
    btnBrowseFolder = ToolButton(this, bar, "btnBrowseFolder", 4, "Open Folder");
    btnSave = ToolButton(this, bar, "btnSave", 54, "Save");
    btn2 = ToolButton(this, bar, "btn2", 104, "All Correction");
    btn3 = ToolButton(this, bar, "btn3", 154, "Effect");
    btn4 = ToolButton(this, bar, "btn4", 204, "Hand Tool");
    // The hand tool shares group 1 with the hidden selection tools, so pressing one releases the
    // others. AllowAllUp lets it be released with none pressed.
    btn4->SetGroupIndex(1);
    btn4->SetAllowAllUp(true);
    btnSkinSpeedButton4 = ToolButton(this, bar, "btnSkinSpeedButton4", 254, "Undo");
    // This is the one toolbar button with a caption instead of a glyph and hint. FormCreate
    // decides whether it is visible.
    btnSaveToVemora = ToolButton(this, bar, "btnSaveToVemora", 310, "", 120);
    btnSaveToVemora->SetCaption("Save To Vemora");
    btnSaveToVemora->ShowHint = false;
    // The field pointer lets the loop below store each new button in the form's own member.
    struct HiddenTool {
        vcl::TSpeedButton** field;
        const char* name;
        const char* hint;
        int group;
    };
    // These buttons are created hidden because WireHandlers attaches OnClick to most of them. A
    // group of 0 leaves the group index unset.
    const HiddenTool hidden[] = {
        {&btnLassoSelection, "btnLassoSelection", "Polygonal Lasso Tool", 1},
        {&btnMarqueeSelection, "btnMarqueeSelection", "Rectangular Marquee Tool", 1},
        {&btnEllipticalSelection, "btnEllipticalSelection", "Eliptical Marquee Tool", 1},
        {&btnMagicWand, "btnMagicWand", "Magic Wand Tool", 1},
        {&btnZoom, "btnZoom", "", 0},
        {&btnApplyChannelOffset, "btnApplyChannelOffset", "", 0},
        {&btnSkinSpeedButton21, "btnSkinSpeedButton21", "", 0},
    };
    // The seven hidden buttons start at 440 and step by 50, so the last one sits at 740 and ends
    // at 788.
    int x = 440;
    for (const HiddenTool& h : hidden) {
        *h.field = ToolButton(this, bar, h.name, x, h.hint);
        (*h.field)->SetVisible(false);
        // Only the four selection tools join group 1 with the hand tool.
        if (h.group) {
            (*h.field)->SetGroupIndex(h.group);
            (*h.field)->SetAllowAllUp(true);
        }
        x += 50;
    }

    // ---- Left: the correction pages ----
    spSkinExPanel3 = vcl::MakeControl<styled::TscExPanel>(this, this, "spSkinExPanel3", 0, 60, 389, 661);
    // Left alignment under the toolbar. Its 389 width is what the centre panel's left edge of 389
    // assumes.
    spSkinExPanel3->SetAlign(vcl::alLeft);
    spSkinExPanel3->SetRollKind(styled::rkRollHorizontal);
    spSkinExPanel3->SetCaption("");
    pgcSkinPageControl1 = vcl::MakeControl<vcl::TPageControl>(this, spSkinExPanel3, "pgcSkinPageControl1", 0, 0, 389, 600);
    pgcSkinPageControl1->SetAlign(vcl::alClient);
    // Each sheet is owned by the form and joins pc on SetPageControl. The call order sets the tab
    // order, which here is Live, Auto, Batch.
    auto page = [&](vcl::TPageControl* pc, const char* name, const char* caption) {
        auto* p = new vcl::TTabSheet(this);
        p->Name = name;
        p->SetPageControl(pc);
        p->SetCaption(caption);
        return p;
    };
    // The padding spaces widen the tabs.
    tsSkinTabSheet2 = page(pgcSkinPageControl1, "tsSkinTabSheet2", "       Live Correction       ");
    tsSkinTabSheet1 = page(pgcSkinPageControl1, "tsSkinTabSheet1", "       Auto Correction      ");
    tsSkinTabSheet99 = page(pgcSkinPageControl1, "tsSkinTabSheet99", "Batch Correction");

    // The live panel: eight colour bars above, Smart Flash and Reduce Highlight below.
    spSkinExPanel2 = vcl::MakeControl<styled::TscExPanel>(this, tsSkinTabSheet2, "spSkinExPanel2", 0, 0, 381, 560);
    spSkinExPanel2->SetCaption("                         Live Correction");
    spSkinExPanel2->SetAlign(vcl::alTop);
    // 336 pixels holds the eight bar rows at 42 pixels each. The second panel's 90 holds two rows
    // (84) plus a margin.
    pnlLiveBars = vcl::MakeControl<vcl::TPanel>(this, spSkinExPanel2, "pnlLiveBars", 0, 0, 381, 336);
    pnlLiveBars->SetAlign(vcl::alTop);
    pnlLiveBars2 = vcl::MakeControl<vcl::TPanel>(this, spSkinExPanel2, "pnlLiveBars2", 0, 336, 381, 90);
    pnlLiveBars2->SetAlign(vcl::alTop);
    // row is the index within panel and sets the vertical position.
    struct BarRow {
        vcl::TTrackBar** field;
        const char* name;
        const char* label;
        vcl::TPanel* panel;
        int row;
    };
    const BarRow rows[] = {
        {&TrackBar_Brightness, "TrackBar_Brightness", " Brightness", pnlLiveBars, 0},
        {&TrackBar_Contrast, "TrackBar_Contrast", "Contrast", pnlLiveBars, 1},
        {&TrackBar_Red, "TrackBar_Red", "Red", pnlLiveBars, 2},
        {&TrackBar_Green, "TrackBar_Green", "Green", pnlLiveBars, 3},
        {&TrackBar_Blue, "TrackBar_Blue", "Blue", pnlLiveBars, 4},
        {&TrackBar_Satu, "TrackBar_Satu", "Saturation", pnlLiveBars, 5},
        {&TrackBar_Temp, "TrackBar_Temp", "Temperature", pnlLiveBars, 6},
        {&TrackBar_Tint, "TrackBar_Tint", "Tint", pnlLiveBars, 7},
        {&TrackBar_SF_Amt, "TrackBar_SF_Amt", "Smart Flash", pnlLiveBars2, 0},
        {&TrackBar_RH_Amt, "TrackBar_RH_Amt", "Reduce Highlight", pnlLiveBars2, 1},
    };
    // Each row has a label at top 6 + 42 * row and a bar at 4 + 42 * row. For row 7 that gives a
    // label at 300 and a bar at 298, ending at 330 inside the 336 panel. Labels are named "lbl"
    // plus the bar's name, for example "lblTrackBar_Red".
    for (const BarRow& r : rows) {
        auto* l = vcl::MakeControl<vcl::TLabel>(this, r.panel, (std::string("lbl") + r.name).c_str(), 8, 6 + 42 * r.row, 110, 16);
        l->SetCaption(r.label);
        *r.field = vcl::MakeControl<vcl::TTrackBar>(this, r.panel, r.name, 118, 4 + 42 * r.row, 256, 32);
        (*r.field)->TickStyle = vcl::tsNone;
        (*r.field)->TabStop = false;
    }
    // The radius bars are hidden, but FormCreate still binds the filters' "Radius" parameters to
    // them.
    TrackBar_SF_Radius = vcl::MakeControl<vcl::TTrackBar>(this, spSkinExPanel2, "TrackBar_SF_Radius", 118, 430, 256, 32);
    TrackBar_SF_Radius->SetVisible(false);
    TrackBar_RH_Radius = vcl::MakeControl<vcl::TTrackBar>(this, spSkinExPanel2, "TrackBar_RH_Radius", 118, 466, 256, 32);
    TrackBar_RH_Radius->SetVisible(false);
    txtSmartFlashRadius = vcl::MakeControl<vcl::TEdit>(this, spSkinExPanel2, "txtSmartFlashRadius", 8, 430, 60, 21);
    txtReduceHighliteRadius = vcl::MakeControl<vcl::TEdit>(this, spSkinExPanel2, "txtReduceHighliteRadius", 8, 466, 60, 21);
    for (vcl::TEdit* e : {txtSmartFlashRadius, txtReduceHighliteRadius}) {
        e->NumbersOnly = true;
        e->SetText("128"); // no handler yet: the design text fires nothing
        e->SetVisible(false);
    }
    // Four boxes side by side over the panel's width, each wide enough for its caption, in a row
    // of their own below the bar panels (which end at 446 under the panel's caption).
    chk_Auto1 = vcl::MakeControl<vcl::TCheckBox>(this, spSkinExPanel2, "chk_Auto1", 4, 450, 94, 20);
    chk_Auto1->SetCaption("Auto Enhan 1");
    chk_Auto3 = vcl::MakeControl<vcl::TCheckBox>(this, spSkinExPanel2, "chk_Auto3", 98, 450, 94, 20);
    chk_Auto3->SetCaption("Auto Enhan 2");
    chk_AutoWhiteBalance = vcl::MakeControl<vcl::TCheckBox>(this, spSkinExPanel2, "chk_AutoWhiteBalance", 192, 450, 94, 20);
    chk_AutoWhiteBalance->SetCaption("Auto Enhan 4");
    chk_Auto2 = vcl::MakeControl<vcl::TCheckBox>(this, spSkinExPanel2, "chk_Auto2", 286, 450, 94, 20);
    chk_Auto2->SetCaption("Auto Enhan 3");
    chkAutoColorCorrection = vcl::MakeControl<vcl::TCheckBox>(this, spSkinExPanel2, "chkAutoColorCorrection", 8, 500, 120, 20);
    chkAutoColorCorrection->SetVisible(false);
    btnReset1 = vcl::MakeControl<vcl::TBitBtn>(this, spSkinExPanel2, "btnReset1", 100, 478, 85, 30);
    btnReset1->SetCaption("Reset");
    btnReset1->Hint = "Reset to original image";
    btnApply1 = vcl::MakeControl<vcl::TBitBtn>(this, spSkinExPanel2, "btnApply1", 200, 478, 85, 30);
    btnApply1->SetCaption("Apply");
    btnApply1->Hint = "Apply changes";
    // Image 1 of ImageList1 goes to Reset and image 0 to Apply; both are the discs drawn above.
    ImageList1->GetBitmap(1, btnReset1->Glyph);
    ImageList1->GetBitmap(0, btnApply1->Glyph);
    // Apply2 has no caption and is hidden, yet it is still wired to Apply2Click.
    Apply2 = vcl::MakeControl<vcl::TBitBtn>(this, spSkinExPanel2, "Apply2", 290, 478, 85, 30);
    Apply2->Hint = "Apply changes";
    Apply2->SetVisible(false);
    // These three hidden buttons are still wired to handlers, so they must exist.
    cmdUndo = vcl::MakeControl<vcl::TSpeedButton>(this, spSkinExPanel2, "cmdUndo", 8, 520, 40, 30);
    cmdUndo->SetVisible(false);
    cmdRedo = vcl::MakeControl<vcl::TSpeedButton>(this, spSkinExPanel2, "cmdRedo", 52, 520, 40, 30);
    cmdRedo->SetVisible(false);
    spSkinSpeedButton5 = vcl::MakeControl<vcl::TSpeedButton>(this, spSkinExPanel2, "spSkinSpeedButton5", 96, 520, 40, 30);
    spSkinSpeedButton5->SetVisible(false);

    // The Auto Correction page: the "Auto Lighting" group opens with the curves dialog's button.
    spSkinExPanel4 = vcl::MakeControl<styled::TscExPanel>(this, tsSkinTabSheet1, "spSkinExPanel4", 0, 0, 381, 150);
    spSkinExPanel4->SetAlign(vcl::alTop);
    // The 25 leading spaces push the caption to the right of the panel header.
    spSkinExPanel4->SetCaption(std::string(25, ' ') + "Auto Lighting ");
    btnCurve = vcl::MakeControl<vcl::TSpeedButton>(this, spSkinExPanel4, "btnCurve", 8, 28, 110, 30);
    btnCurve->SetCaption("  Curve");

    // The Fill / Back Light group on the batch page (vertical offsets within the page).
    CheckBox_FillBackLightActive =
        vcl::MakeControl<vcl::TCheckBox>(this, tsSkinTabSheet99, "CheckBox_FillBackLightActive", 8, 65, 250, 17);
    CheckBox_FillBackLightActive->SetCaption("Enable Fill / Back Light");
    // Checked at design, so FormCreate starts fFBFilter active, because it copies this box's
    // state.
    CheckBox_FillBackLightActive->SetChecked(true);
    // The labels are owned by the form but kept in no field.
    auto fbLabel = [&](const char* name, const char* caption, int top) {
        vcl::MakeControl<vcl::TLabel>(this, tsSkinTabSheet99, name, 8, top, 200, 16)->SetCaption(caption);
    };
    fbLabel("lblFBRadius", "Radius", 86);
    TrackBar_FBBackLight = vcl::MakeControl<vcl::TTrackBar>(this, tsSkinTabSheet99, "TrackBar_FBBackLight", 8, 103, 364, 33);
    fbLabel("lblFBBackLight", "Back Light - Amount", 138);
    TrackBar_FBFillLight = vcl::MakeControl<vcl::TTrackBar>(this, tsSkinTabSheet99, "TrackBar_FBFillLight", 8, 151, 364, 33);
    fbLabel("lblFBFillLight", "Fill Light - Amount", 183);
    TrackBar_FBRadius = vcl::MakeControl<vcl::TTrackBar>(this, tsSkinTabSheet99, "TrackBar_FBRadius", 8, 196, 364, 33);
    // PageSize 25 makes a page step move the bar by 25.
    for (vcl::TTrackBar* b : {TrackBar_FBBackLight, TrackBar_FBFillLight, TrackBar_FBRadius}) {
        b->PageSize = 25;
        b->ShowHint = true;
    }
    TrackBar_FBFillLight->TickStyle = vcl::tsNone;
    TrackBar_FBRadius->TickStyle = vcl::tsNone;
    // "Radius" of the fill/back light filter has no maximum of its own: the bar's design one.
    TrackBar_FBRadius->SetMax(255);
    lstFiles = vcl::MakeControl<vcl::TListBox>(this, tsSkinTabSheet99, "lstFiles", 8, 240, 364, 100);
    lstFiles->SetVisible(false);
    // The batch page is the one shown at start.
    pgcSkinPageControl1->SetActivePage(tsSkinTabSheet99);

    // ---- Right: layers and photos ----
    pnlNavbar = vcl::MakeControl<styled::TscExPanel>(this, this, "pnlNavbar", 914, 60, 207, 661);
    pnlNavbar->SetCaption("Galleries");
    pnlNavbar->SetAlign(vcl::alRight);
    pgcSkinPageControlGalleries =
        vcl::MakeControl<vcl::TPageControl>(this, pnlNavbar, "pgcSkinPageControlGalleries", 0, 0, 207, 600);
    pgcSkinPageControlGalleries->SetAlign(vcl::alClient);
    tsSkinTabSheetLayers = page(pgcSkinPageControlGalleries, "tsSkinTabSheetLayers", "Layers");
    tsSkinTabSheetBG = page(pgcSkinPageControlGalleries, "tsSkinTabSheetBG", "Photos");
    pnlSkinPanel6 = vcl::MakeControl<vcl::TPanel>(this, tsSkinTabSheetLayers, "pnlSkinPanel6", 0, 480, 199, 96);
    pnlSkinPanel6->SetAlign(vcl::alBottom);
    iemLayers = vcl::MakeControl<pictor::TPictorMView>(this, tsSkinTabSheetLayers, "iemLayers", 0, 0, 199, 480);
    iemLayers->SetAlign(vcl::alClient);
    iemLayers->SetThumbSize(180, 138);
    iemLayers->SetScrollBarVisible(true);
    iemLayers->MouseInteract = pictor::mmiSelect | pictor::mmiScroll;
    // The histogram sits inside iemLayers at its bottom. It is attached to IEProcEX1, which
    // already exists because it was created at the top of BuildForm.
    HistogramBoxGray = vcl::MakeControl<pictor::THistogramBox>(this, iemLayers, "HistogramBoxGray", 0, 366, 199, 114);
    HistogramBoxGray->SetAlign(vcl::alBottom);
    HistogramBoxGray->SetAttachedProc(IEProcEX1);
    HistogramBoxGray->SetHistogramKind(pictor::HistKind({pictor::hkGray}));
    HistogramBoxGray->GrayColor = rtl::clBlue;
    // Opacity runs from 0 to 100.
    tbTransparency = vcl::MakeControl<vcl::TTrackBar>(this, pnlSkinPanel6, "tbTransparency", 4, 4, 190, 26);
    tbTransparency->SetMax(100);
    tbTransparency->SetMin(0);
    tbTransparency->TickStyle = vcl::tsNone;
    // A drop-down list allows only listed entries. Items are added in the order of
    // IERenderOperationNames, so an item index is the index into that array.
    cboBlendModes = vcl::MakeControl<vcl::TComboBox>(this, pnlSkinPanel6, "cboBlendModes", 4, 34, 120, 21);
    cboBlendModes->Style = vcl::csDropDownList;
    for (const char* mode : pictor::IERenderOperationNames) cboBlendModes->Items.Add(mode);
    chkVisible = vcl::MakeControl<vcl::TCheckBox>(this, pnlSkinPanel6, "chkVisible", 130, 36, 64, 17);
    chkVisible->SetCaption("Visible");
    btnSkinSpeedButton3 = vcl::MakeControl<vcl::TSpeedButton>(this, pnlSkinPanel6, "btnSkinSpeedButton3", 4, 62, 30, 28);
    btnSkinSpeedButton3->Hint = "Delete";
    btnDuplicateLayer = vcl::MakeControl<vcl::TSpeedButton>(this, pnlSkinPanel6, "btnDuplicateLayer", 38, 62, 30, 28);
    btnDuplicateLayer->Hint = "Duplicate Layer";
    btnSkinSpeedButton6 = vcl::MakeControl<vcl::TSpeedButton>(this, pnlSkinPanel6, "btnSkinSpeedButton6", 72, 62, 30, 28);
    btnSkinSpeedButton6->Hint = "Marge Layer";
    btn1 = vcl::MakeControl<vcl::TSpeedButton>(this, pnlSkinPanel6, "btn1", 106, 62, 30, 28);
    btn1->Hint = "Move Layer Down";
    btn1->SetVisible(false);
    // Only the three visible layer buttons get hints; btn1 stays hidden.
    for (vcl::TSpeedButton* b : {btnSkinSpeedButton3, btnDuplicateLayer, btnSkinSpeedButton6}) b->ShowHint = true;
    // iemPhotos sits inside iemBG, and both fill the Photos sheet.
    iemBG = vcl::MakeControl<pictor::TPictorMView>(this, tsSkinTabSheetBG, "iemBG", 0, 0, 199, 576);
    iemBG->SetAlign(vcl::alClient);
    iemPhotos = vcl::MakeControl<pictor::TPictorMView>(this, iemBG, "iemPhotos", 0, 0, 199, 576);
    iemPhotos->SetAlign(vcl::alClient);
    iemPhotos->SetThumbSize(155, 134);
    iemPhotos->SetBorders(12, 4);
    iemPhotos->SetGridWidth(0); // automatic
    iemPhotos->SelectionWidth = 3;
    iemPhotos->SelectionColor = rtl::TColor(0x00F0CAA6); // sky blue
    // Keeps up to 500 thumbnails cached and loads them on 6 threads.
    iemPhotos->ImageCacheSize = 500;
    iemPhotos->SetThreadCount(6);
    iemPhotos->EnableAlphaChannel = false;
    iemPhotos->ShowText = true;
    // Layers is the gallery page shown at start.
    pgcSkinPageControlGalleries->SetActivePage(tsSkinTabSheetLayers);

    // ---- Centre: the view ----
    Panel2 = vcl::MakeControl<vcl::TPanel>(this, this, "Panel2", 389, 60, 525, 661);
    Panel2->SetAlign(vcl::alClient);
    // A 1-pixel strip along the bottom of the view panel.
    Photopanal = vcl::MakeControl<vcl::TPanel>(this, Panel2, "Photopanal", 0, 660, 525, 1);
    Photopanal->SetAlign(vcl::alBottom);
    PictorView1 = vcl::MakeControl<pictor::TPictorView>(this, Panel2, "PictorView1", 0, 0, 525, 660);
    PictorView1->SetAlign(vcl::alClient);
    // The same constant is given to IEProcEX1 below, so processed output and the view share one
    // background.
    PictorView1->Background = ViewBackground;
    PictorView1->BackgroundStyle = pictor::iebsPhotoLike;
    PictorView1->MouseInteract = pictor::miZoom | pictor::miScroll;
    PictorView1->ShowHint = true;
    PictorView1->SetCursor(1779);

    // IEProcEX1 can only target the view once the view exists, which is why this block comes after
    // the view's creation.
    IEProcEX1->AttachTarget(PictorView1);
    IEProcEX1->SetBackground(ViewBackground);
    IEProcEX1->SetMultiThreadEnabled(false);
    IEProcEX1->SetMultiThreadNrThreads(2);
    IEProcEX1->SetMultiThreadDefOverlapMethod(omAddExtraThreads);
    // FormCreate sets fast preview again just before Preview_Register.
    IEProcEX1->SetUseFastPreview(true);
    // Needs every button listed in LoadButtonGlyphs, so it must stay after their creation.
    LoadButtonGlyphs();
}

// Every lambda captures this and forwards the sender to a member handler. All controls named here
// must already be built.
void TPellumin::WireHandlers() {
    using rtl::TObject;
    // FormCreate reads several checkbox states and the view, so it relies on BuildForm having run.
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnActivate = [this](TObject* s) { FormActivate(s); };
    OnDestroy = [this](TObject* s) { FormDestroy(s); };

    TrackBar_Brightness->OnChange = [this](TObject* s) { n(s); };
    TrackBar_Contrast->OnChange = [this](TObject* s) { TrackBar_ContrastChange(s); };
    TrackBar_Red->OnChange = [this](TObject* s) { TrackBar_RedChange(s); };
    TrackBar_Green->OnChange = [this](TObject* s) { TrackBar_GreenChange(s); };
    TrackBar_Blue->OnChange = [this](TObject* s) { TrackBar_BlueChange(s); };
    TrackBar_Satu->OnChange = [this](TObject* s) { TrackBar_SatuChange(s); };
    TrackBar_Temp->OnChange = [this](TObject* s) { TrackBar_TempChange(s); };
    TrackBar_Tint->OnChange = [this](TObject* s) { TrackBar_TintChange(s); };
    TrackBar_SF_Amt->OnChange = [this](TObject* s) { TrackBar_SF_AmtChange(s); };
    TrackBar_RH_Amt->OnChange = [this](TObject* s) { TrackBar_RH_AmtChange(s); };
    TrackBar_SF_Radius->OnChange = [this](TObject* s) { TrackBar_SF_RadiusChange(s); };
    TrackBar_RH_Radius->OnChange = [this](TObject* s) { TrackBar_RH_RadiusChange(s); };
    TrackBar_FBFillLight->OnChange = [this](TObject* s) { TrackBar_FBFillLightChange(s); };
    TrackBar_FBBackLight->OnChange = [this](TObject* s) { TrackBar_FBBackLightChange(s); };
    TrackBar_FBRadius->OnChange = [this](TObject* s) { TrackBar_FBRadiusChange(s); };
    txtSmartFlashRadius->OnChange = [this](TObject* s) { txtSmartFlashRadiusChange(s); };
    txtReduceHighliteRadius->OnChange = [this](TObject* s) { txtReduceHighliteRadiusChange(s); };
    chk_Auto1->OnClick = [this](TObject* s) { chk_Auto1Click(s); };
    chk_Auto2->OnClick = [this](TObject* s) { chk_Auto2Click(s); };
    chk_Auto3->OnClick = [this](TObject* s) { chk_Auto3Click(s); };
    chk_AutoWhiteBalance->OnClick = [this](TObject* s) { chk_AutoWhiteBalanceClick(s); };
    CheckBox_FillBackLightActive->OnClick = [this](TObject* s) { CheckBox_FillBackLightActiveClick(s); };
    btnApply1->OnClick = [this](TObject* s) { btnApply1Click(s); };
    Apply2->OnClick = [this](TObject* s) { Apply2Click(s); };
    btnReset1->OnClick = [this](TObject* s) { btnReset1Click(s); };

    // The selection event also passes the selected image index.
    iemLayers->OnImageSelect = [this](TObject* s, int i) { iemLayersImageSelect(s, i); };
    tbTransparency->OnChange = [this](TObject* s) { tbTransparencyChange(s); };
    cboBlendModes->OnChange = [this](TObject* s) { cboBlendModesChange(s); };
    chkVisible->OnClick = [this](TObject* s) { chkVisibleClick(s); };
    // The field names do not name the actions: 6 merges, 3 deletes.
    btnSkinSpeedButton6->OnClick = [this](TObject* s) { cmdMergeLayersClick(s); };
    btnSkinSpeedButton3->OnClick = [this](TObject* s) { cmdDeleteLayerClick(s); };
    btnDuplicateLayer->OnClick = [this](TObject* s) { cmdDuplicateLayeryClick(s); };
    btnSkinSpeedButton4->OnClick = [this](TObject* s) { btnSkinSpeedButton4Click(s); };
    Undo1->OnClick = [this](TObject* s) { Undo1Click(s); };
    Redo1->OnClick = [this](TObject* s) { Redo1Click(s); };
    cmdUndo->OnClick = [this](TObject* s) { cmdUndoClick(s); };
    cmdRedo->OnClick = [this](TObject* s) { cmdRedoClick(s); };
    spSkinSpeedButton5->OnClick = [this](TObject* s) { spSkinSpeedButton5Click(s); };
    btn4->OnClick = [this](TObject* s) { btn4Click(s); };
    btnMarqueeSelection->OnClick = [this](TObject* s) { btnMarqueeSelectionClick(s); };
    btnEllipticalSelection->OnClick = [this](TObject* s) { btnEllipticalSelectionClick(s); };
    btnLassoSelection->OnClick = [this](TObject* s) { btnLassoSelectionClick(s); };
    btnMagicWand->OnClick = [this](TObject* s) { btnMagicWandClick(s); };
    btnZoom->OnClick = [this](TObject* s) { btnZoomClick(s); };
    btn2->OnClick = [this](TObject* s) { btn2Click(s); };
    btn3->OnClick = [this](TObject* s) { btn3Click(s); };
    btnCurve->OnClick = [this](TObject* s) { btnCurveClick(s); };
    // This hidden button closes the form directly, with no handler method.
    btnSkinSpeedButton21->OnClick = [this](TObject*) { Close(); };
    PictorView1->OnImageChange = [this](TObject* s) { PictorView1ImageChange(s); };
    PictorView1->OnLayerNotify = [this](TObject* s, int l, pictor::TIELayerEvent e) { PictorView1LayerNotify(s, l, e); };
    PictorView1->OnSelectionChange = [this](TObject* s) { PictorView1SelectionChange(s); };
    // The processing component takes its events through setters, wrapped in explicit event types.
    IEProcEX1->SetOnFilter_FinishWork(rtl::TNotifyEvent([this](TObject* s) { IEProcEX1Filter_FinishWork(s); }));
    IEProcEX1->SetOnFilter_Progress(pictor::TIEProgressEvent([this](TObject* s, int p) { IEProcEX1Filter_Progress(s, p); }));

    btnBrowseFolder->OnClick = [this](TObject* s) { btnBrowseFolderClick(s); };
    iemPhotos->OnDblClick = [this](TObject* s) { iemPhotosDblClick(s); };
    btnSave->OnClick = [this](TObject* s) { btnSaveClick(s); };
    btnSaveToVemora->OnClick = [this](TObject* s) { btnSaveToVemoraClick(s); };
}

// Stores this form in the global first, so code reached from the steps below can already find it.
void TPellumin::FormCreate(rtl::TObject*) {
    Pellumin = this;
    // 1. The view's own processing object.
    PictorView1->Proc().AutoUndo = true;
    // Keeps up to 99 undo steps, each recorded automatically.
    PictorView1->Proc().UndoLimit = 99;
    // 2. The pack's dialogs list every format it reads and writes (their own filters).

    // 3. The filters, bound to their bars (which write the parameters back).
    Auto1Filter = new TIEProc_EX_Filter_IE_AutoImageEnhance1;
    // Each filter's Active flag is copied once from its checkbox here. Later changes go through
    // the checkbox click handlers.
    Auto1Filter->Active = chk_Auto1->Checked();
    Auto2Filter = new TIEProc_EX_Filter_IE_AutoImageEnhance2;
    Auto2Filter->Active = chk_Auto2->Checked();
    Auto3Filter = new TIEProc_EX_Filter_IE_AutoImageEnhance3;
    Auto3Filter->Active = chk_Auto3->Checked();
    SFFilter = new TIEProc_EX_Filter_SmartFlash;
    // Smart Flash, Reduce Highlights and auto-sharpen start active unconditionally.
    SFFilter->Active = true;
    RHFilter = new TIEProc_EX_Filter_ReduceHighlights;
    RHFilter->Active = true;
    fAutoColorFilter = new TIEProc_EX_Filter_AutoColor;
    fAutoColorFilter->Active = chkAutoColorCorrection->Checked();
    // Parameter names must match the filter's names exactly, and the case differs between filters
    // ("Amount" here, "AMOUNT" for temperature and tint).
    BindParamToTrackBar(SFFilter->Params()->Param_Byname("Amount"), TrackBar_SF_Amt);
    BindParamToTrackBar(SFFilter->Params()->Param_Byname("Radius"), TrackBar_SF_Radius);
    BindParamToTrackBar(RHFilter->Params()->Param_Byname("Amount"), TrackBar_RH_Amt);
    BindParamToTrackBar(RHFilter->Params()->Param_Byname("Radius"), TrackBar_RH_Radius);
    AWFilter = new TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite;
    AWFilter->Active = chk_AutoWhiteBalance->Checked();
    AutoSharpenFilter = new TIEProc_EX_Filter_IE_AutoSharp;
    AutoSharpenFilter->Active = true;
    // The intensity, gamma, brightness/contrast/saturation, temperature and tint filters keep
    // their default Active state.
    ARGBINTFilter = new TIEProc_EX_Filter_IE_IntensityRGBAll;
    BindParamToTrackBar(ARGBINTFilter->Params()->Param_Byname("INTENSITYRED"), TrackBar_Red);
    BindParamToTrackBar(ARGBINTFilter->Params()->Param_Byname("INTENSITYGREEN"), TrackBar_Green);
    BindParamToTrackBar(ARGBINTFilter->Params()->Param_Byname("INTENSITYBLUE"), TrackBar_Blue);
    aGammaFilter = new TIEProc_EX_Filter_IE_GammaCorrect;
    // Gamma is applied to all three channels.
    for (const char* p : {"DORED", "DOGREEN", "DOBLUE"})
        aGammaFilter->Params()->Param_Byname(p)->SetValue(rtl::Variant(true), pt_boolean);
    // The Brightness bar drives the gamma value.
    BindParamToTrackBar(aGammaFilter->Params()->Param_Byname("GAMMA"), TrackBar_Brightness);
    ABrightContrastSatFilter = new TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation;
    BindParamToTrackBar(ABrightContrastSatFilter->Params()->Param_Byname("CONTRAST"), TrackBar_Contrast);
    BindParamToTrackBar(ABrightContrastSatFilter->Params()->Param_Byname("SAT"), TrackBar_Satu);
    ATemperatureFilter = new TIEProc_EX_Filter_IE_AdjustTemperature;
    BindParamToTrackBar(ATemperatureFilter->Params()->Param_Byname("AMOUNT"), TrackBar_Temp);
    ATintFilter = new TIEProc_EX_Filter_IE_AdjustTint;
    BindParamToTrackBar(ATintFilter->Params()->Param_Byname("AMOUNT"), TrackBar_Tint);

    // 4. The chain, positions 0 to 12.
    ACurrentFilterList = new TIEProc_EX_Filter_Collection;
    // Each AddFilter appends an empty slot and SetFilter fills the last one. For example, after
    // the first AddFilter Count is 1, so Auto1Filter lands in slot 0 and fAutoColorFilter ends in
    // slot 12.
    for (TIEProc_EX_Filter* f : std::initializer_list<TIEProc_EX_Filter*>{
             Auto1Filter, Auto2Filter, Auto3Filter, SFFilter, RHFilter, aGammaFilter, ATemperatureFilter,
             ATintFilter, ABrightContrastSatFilter, ARGBINTFilter, AWFilter, AutoSharpenFilter, fAutoColorFilter}) {
        ACurrentFilterList->AddFilter();
        ACurrentFilterList->SetFilter(ACurrentFilterList->Count() - 1, f);
    }
    // 5. Live preview of the view.
    IEProcEX1->SetUseFastPreview(true);
    // The chain is registered here. The Fill / Back Light filter is appended to this same
    // collection afterwards.
    IEProcEX1->Preview_Register(PictorView1, ACurrentFilterList);
    // 6. Fill / Back Light, position 13.
    fFBFilter = new TIEProc_EX_Filter_FillBackLight;
    // Starts active because its checkbox is checked at design.
    fFBFilter->Active = CheckBox_FillBackLightActive->Checked();
    BindParamToTrackBar(fFBFilter->Params()->Param_Byname("Fill Light Amount"), TrackBar_FBFillLight);
    BindParamToTrackBar(fFBFilter->Params()->Param_Byname("Back Light Amount"), TrackBar_FBBackLight);
    BindParamToTrackBar(fFBFilter->Params()->Param_Byname("Radius"), TrackBar_FBRadius);
    ACurrentFilterList->AddFilter();
    // Appended after the 13 filters above, so it takes position 13.
    ACurrentFilterList->SetFilter(ACurrentFilterList->Count() - 1, fFBFilter);
    // 7. The live bars' own ranges.
    InitTrackBarRanges();
    // 8. The linear automatic corrections of the automatic lighting commands.
    FFilterAutoLevels = std::make_unique<TgmLinearAutoLevel>();
    FFilterAutoContrast = std::make_unique<TgmLinearAutoContrast>();
    // 9. Selections with soft edges.
    PictorView1->SelectionMaskDepth = 8;
    // 10. No preview until a photo is shown.
    IEProcEX1->Preview_Lock();
    // Records that the startup lock is held on the preview.
    fStartupLockHeld = true;
    // 11. The hand-in file.
    const std::string handIn = ProgramFolder() + "image.png";
    // The error_code overload does not throw; on error exists returns false and the else branch
    // runs.
    std::error_code ec;
    if (std::filesystem::exists(handIn, ec)) {
        ImageFileName = handIn;
        OpenImageFile(handIn);
        // The button is shown only when the hand-in file was found and opened.
        btnSaveToVemora->SetVisible(true);
    } else {
        ImageFileName.clear();
        btnSaveToVemora->SetVisible(false);
    }
    // 12.
    RefreshControlStates();
}

// Refreshes again on show, after any state changes made since creation.
void TPellumin::FormShow(rtl::TObject*) { RefreshControlStates(); }

// Runs on every activation: it refits the image, repaints, and reloads the layer list.
void TPellumin::FormActivate(rtl::TObject*) {
    PictorView1->Fit(true);
    PictorView1->Update();
    RefreshLayerList();
}

void TPellumin::FormDestroy(rtl::TObject*) {
    // The component lets go of the chain before the chain goes.
    if (IEProcEX1) IEProcEX1->Preview_Unregister();
    delete ACurrentFilterList;
    ACurrentFilterList = nullptr;
    // The filter fields are nulled along with the collection they were handed to, so no later code
    // reaches them through these fields.
    aGammaFilter = nullptr;
    ABrightContrastSatFilter = nullptr;
    ATemperatureFilter = nullptr;
    ATintFilter = nullptr;
    ARGBINTFilter = nullptr;
    Auto1Filter = nullptr;
    Auto2Filter = nullptr;
    Auto3Filter = nullptr;
    SFFilter = nullptr;
    RHFilter = nullptr;
    AWFilter = nullptr;
    AutoSharpenFilter = nullptr;
    fAutoColorFilter = nullptr;
    fFBFilter = nullptr;
    if (Pellumin == this) Pellumin = nullptr;
}

// Returns the executable's folder with a trailing slash. For example, "/opt/app" gives
// "/opt/app/", "" gives "./", and "/" stays "/".
std::string TPellumin::ProgramFolder() {
    std::string dir = rtl::ExtractFileDir(vcl::Application->ExeName());
    // Substituting "." also makes the dir.back() on the next line safe.
    if (dir.empty()) dir = ".";
    return dir.back() == '/' ? dir : dir + "/";
}

} // namespace tonvale
