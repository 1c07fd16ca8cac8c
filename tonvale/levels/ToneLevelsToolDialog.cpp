// The levels dialog: form, bars, number boxes, pickers, automatic corrections and closing.
#include "ToneLevelsToolDialog.h"

#include <cmath>
#include <cstdlib>

#include "platform/rtl/SysUtils.h"
#include "processing/IEMath.h"
#include "tonvale/AllLiveAdjustments.h"
#include "tonvale/levels/gmToneCommonFuncs.h"
#include "platform/vcl/MakeControl.h"

namespace tonvale {

namespace {

constexpr rtl::TColor ViewerBackground = 2565927; // 0x272727, dark grey

// Clears a flag for its scope; the old value comes back on every way out.
class TCanChangeOff {
public:
    // The constructor clears the flag at once and the destructor sets it to true whatever it held
    // on entry, so each scope runs with the flag false and ends with it true.
    explicit TCanChangeOff(bool& flag) : fFlag(flag) { fFlag = false; }
    ~TCanChangeOff() { fFlag = true; }
    // Copying is deleted so that only one destructor can write the flag back.
    TCanChangeOff(const TCanChangeOff&) = delete;
    TCanChangeOff& operator=(const TCanChangeOff&) = delete;

private:
    bool& fFlag;
};

// The button-face colour as a 32-bit colour; LevelsUpdate clears both bar bitmaps with it so that
// their edges match the panel behind them.
gr32::TColor32 FaceColor() { return gr32::Color32(rtl::clBtnFace); }

// The gamma box's text: the shortest general form; a negative zero shows as "0".
std::string GammaText(double gamma) { return rtl::FloatToStr(gamma == 0.0 ? 0.0 : gamma); }

} // namespace

// BuildForm must run before WireHandlers, because every control that WireHandlers attaches a
// handler to is created in BuildForm.
TfrmToneLevelsToolDialog::TfrmToneLevelsToolDialog(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "frmToneLevelsToolDialog";
    BuildForm();
    WireHandlers();
}

TfrmToneLevelsToolDialog::~TfrmToneLevelsToolDialog() = default;

void TfrmToneLevelsToolDialog::BuildForm() {
    SetCaption("Levels Dlg");
    SetClientWidth(1094);
    SetClientHeight(664);
    BorderStyle = vcl::bsSingle;
    Position = vcl::poScreenCenter;
    WindowState = vcl::wsMaximized;
    ShowHint = true;

    // The group box takes the right 451 pixels and the viewer fills the rest (0 to 643); alRight
    // and alClient keep that split when the form is maximised.
    GroupBox1 = vcl::MakeControl<vcl::TGroupBox>(this, this, "GroupBox1", 643, 0, 451, 664);
    GroupBox1->SetAlign(vcl::alRight);
    imgViewer = vcl::MakeControl<gr32::TImgView32>(this, this, "imgViewer", 0, 0, 643, 664);
    imgViewer->SetAlign(vcl::alClient);
    imgViewer->SetCentered(true);
    imgViewer->SetScaleMode(gr32::smScale);
    imgViewer->SetScale(1);
    imgViewer->SetColor(ViewerBackground);
    imgViewer->SetScrollBarSize(21);
    vcl::TWinControl* g = GroupBox1;

    lblChannel = vcl::MakeControl<vcl::TLabel>(this, g, "lblChannel", 16, 22, 50, 16);
    lblChannel->SetCaption("Channel:");
    // The item order is the channel number: ChangeLevelsChannel passes ItemIndex straight to
    // SetChannel, so Value is 0 and Red, Green and Blue are 1 to 3, the range LevelsUpdate tests
    // for.
    cmbbxChannel = vcl::MakeControl<vcl::TComboBox>(this, g, "cmbbxChannel", 72, 18, 110, 21);
    cmbbxChannel->Style = vcl::csDropDownList;
    for (const char* item : {"Value", "Red", "Green", "Blue"}) cmbbxChannel->Items.Add(item);
    lblZoom = vcl::MakeControl<vcl::TLabel>(this, g, "lblZoom", 240, 22, 40, 16);
    lblZoom->SetCaption("Zoom:");
    lblZoom->SetEnabled(false);
    cmbbxZoom = vcl::MakeControl<vcl::TComboBox>(this, g, "cmbbxZoom", 284, 18, 90, 21);
    cmbbxZoom->Style = vcl::csDropDownList;
    // Eight steps of 25 percent; cmbbxZoomChange turns index i into scale (i + 1) * 0.25, so index
    // 3 is the "100%" item.
    for (const char* item : {"25%", "50%", "75%", "100%", "125%", "150%", "175%", "200%"}) cmbbxZoom->Items.Add(item);
    cmbbxZoom->SetText("100%");
    cmbbxZoom->SetEnabled(false);

    pnlHistogramHolder = vcl::MakeControl<vcl::TPanel>(this, g, "pnlHistogramHolder", 16, 50, 323, 112);
    pnlHistogramHolder->SetCaption("");
    pnlHistogramHolder->BevelOuter = vcl::bvLowered;
    imgHistogram = vcl::MakeControl<gr32::TImage32>(this, pnlHistogramHolder, "imgHistogram", 5, 4, 300, 92);
    imgHistogram->SetScaleMode(gr32::smStretch);
    spdbtnLinearHistogram = vcl::MakeControl<vcl::TSpeedButton>(this, g, "spdbtnLinearHistogram", 348, 50, 40, 28);
    spdbtnLinearHistogram->SetCaption("Lin");
    spdbtnLinearHistogram->Hint = "Linear";
    spdbtnLogarithmicHistogram = vcl::MakeControl<vcl::TSpeedButton>(this, g, "spdbtnLogarithmicHistogram", 392, 50, 40, 28);
    spdbtnLogarithmicHistogram->SetCaption("Log");
    spdbtnLogarithmicHistogram->Hint = "Logarithmic";
    // With group index 1 the two buttons act as a pair, and AllowAllUp lets both be up; in that
    // case FormShow makes no SetScale call.
    for (vcl::TSpeedButton* b : {spdbtnLinearHistogram, spdbtnLogarithmicHistogram}) {
        b->SetGroupIndex(1);
        b->SetAllowAllUp(true);
        b->ShowHint = true;
    }
    spdbtnLinearHistogram->SetDown(true);

    lblInputLevels = vcl::MakeControl<vcl::TLabel>(this, g, "lblInputLevels", 16, 166, 100, 16);
    lblInputLevels->SetCaption("Input Levels");
    lblInputLevels->Font.Style = vcl::fsBold;
    lblInputLevels->SetVisible(false);
    pnlInputArea = vcl::MakeControl<vcl::TPanel>(this, g, "pnlInputArea", 16, 170, 318, 32);
    pnlInputArea->SetCaption("");
    // The bar image sits 2 pixels inside its panel; FormShow makes the panel 4 pixels larger than
    // the image to keep that border on both sides.
    imgInputBar = vcl::MakeControl<gr32::TImage32>(this, pnlInputArea, "imgInputBar", 2, 2, 314, 28);
    imgInputBar->SetScale(1);

    // A read-only number box with its up-down to the right.
    auto numberBox = [&](vcl::TEdit*& edit, vcl::TUpDown*& updown, const char* editName, const char* upName, int left,
                         int top, bool joined) {
        // The edit is read-only, so values change only through the up-down, the triangles, the
        // pickers or the automatic buttons, and the change handlers read the up-down position
        // rather than parsing text.
        edit = vcl::MakeControl<vcl::TEdit>(this, g, editName, left, top, 44, 21);
        edit->ReadOnly = true;
        updown = vcl::MakeControl<vcl::TUpDown>(this, g, upName, left + 44, top, 17, 21);
        // The four joined boxes tie the up-down to its edit with a 0 to 255 range. The gamma box
        // is left free: FormCreate sets its range, and its text is written from code by GammaText.
        if (joined) {
            updown->SetMin(0);
            updown->SetMax(255);
            updown->SetAssociate(edit);
        }
    };
    numberBox(edtLevelsLowInput, updwnLevelsLowInput, "edtLevelsLowInput", "updwnLevelsLowInput", 16, 208, true);
    numberBox(edtLevelsGamma, updwnLevelsGamma, "edtLevelsGamma", "updwnLevelsGamma", 144, 208, false);
    numberBox(edtLevelsHighInput, updwnLevelsHighInput, "edtLevelsHighInput", "updwnLevelsHighInput", 273, 208, true);

    lblOutputLevels = vcl::MakeControl<vcl::TLabel>(this, g, "lblOutputLevels", 16, 240, 100, 16);
    lblOutputLevels->SetCaption("Output Levels");
    lblOutputLevels->Font.Style = vcl::fsBold;
    pnlOutputArea = vcl::MakeControl<vcl::TPanel>(this, g, "pnlOutputArea", 16, 258, 316, 34);
    pnlOutputArea->SetCaption("");
    imgOutputBar = vcl::MakeControl<gr32::TImage32>(this, pnlOutputArea, "imgOutputBar", 2, 2, 312, 30);
    imgOutputBar->SetScale(1);
    numberBox(edtLevelsLowOutput, updwnLevelsLowOutput, "edtLevelsLowOutput", "updwnLevelsLowOutput", 16, 298, true);
    numberBox(edtLevelsHighOutput, updwnLevelsHighOutput, "edtLevelsHighOutput", "updwnLevelsHighOutput", 273, 298,
              true);

    // Picker glyphs: a black, a grey and a white drop.
    ImageList1 = new vcl::TImageList(this);
    ImageList1->Name = "ImageList1";
    // One glyph per picker, in the same order as the ImageIndex values 0, 1 and 2 given to the
    // black, grey and white buttons below.
    for (uint8_t level : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
        rtl::TBitmap glyph(16, 16, rtl::TPixelFormat::pf32bit);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = glyph.ScanLine(y) + 4 * x;
                // d is the squared distance from the centre (8, 8). Pixels with d below 42 are
                // opaque, and the ring 30 <= d < 42 is drawn in grey 64 around the fill. For
                // example (8, 2) has d = 36 and is rim, while (8, 1) has d = 49 and is
                // transparent.
                const int d = (x - 8) * (x - 8) + (y - 8) * (y - 8);
                const bool rim = d >= 30 && d < 42;
                // Bytes 0 to 2 all take the same value, so the fill is grey; byte 3 is the alpha
                // that cuts the disc out of the square.
                p[0] = p[1] = p[2] = rim ? uint8_t(64) : level;
                p[3] = d < 42 ? 255 : 0;
            }
        ImageList1->Add(glyph);
    }
    ToolBar1 = vcl::MakeControl<vcl::TToolBar>(this, g, "ToolBar1", 348, 170, 84, 28);
    ToolBar1->Images = ImageList1;
    auto picker = [&](const char* name, int index, const char* hint) {
        // Buttons sit 26 pixels apart (24 wide plus a 2-pixel gap) from x = 4, which fills the
        // 84-pixel toolbar.
        auto* b = vcl::MakeControl<vcl::TToolButton>(this, ToolBar1, name, 4 + 26 * index, 2, 24, 22);
        // Check style keeps a button down after a click; ChangeActivePicker reads that state and
        // makes sure at most one of the three stays down.
        b->Style = vcl::tbsCheck;
        b->ImageIndex = index;
        b->Hint = hint;
        b->ShowHint = true;
        return b;
    };
    tlbtnBlackPicker = picker("tlbtnBlackPicker", 0, "Pick black point");
    tlbtnGrayPicker = picker("tlbtnGrayPicker", 1, "Pick gray point");
    tlbtnWhitePicker = picker("tlbtnWhitePicker", 2, "Pick white point");

    chckbxPreview = vcl::MakeControl<vcl::TCheckBox>(this, g, "chckbxPreview", 348, 206, 90, 20);
    chckbxPreview->SetCaption("Preview");
    chckbxPreview->SetChecked(true);
    btnAutoAdjustment = vcl::MakeControl<vcl::TButton>(this, g, "btnAutoAdjustment", 348, 232, 86, 25);
    btnAutoAdjustment->SetCaption("Auto");
    btnAutoAdjustment->Hint = "Adjust levels automatically";
    btnAutoAdjustment->ShowHint = true;
    btnResetLevelsTool = vcl::MakeControl<vcl::TButton>(this, g, "btnResetLevelsTool", 348, 262, 86, 25);
    btnResetLevelsTool->SetCaption("Reset");
    btnResetChannel = vcl::MakeControl<vcl::TButton>(this, g, "btnResetChannel", 348, 292, 86, 25);
    btnResetChannel->SetCaption("Reset Channel");
    btnResetChannel->SetVisible(false);

    // The two automatic corrections, each with its clip bars.
    struct ClipGroup {
        vcl::TBevel** bevel;
        vcl::TLabel** shadowsLabel;
        vcl::TTrackBar** shadows;
        vcl::TLabel** highlightsLabel;
        vcl::TTrackBar** highlights;
        vcl::TSpeedButton** apply;
        const char *bevelName, *shadowsLabelName, *shadowsName, *highlightsLabelName, *highlightsName, *applyName;
        const char *highlightsCaption, *applyCaption;
        int top;
    };
    const ClipGroup groups[] = {
        {&Bevel1, &lblShadowsClip, &ggbrShadowsClip, &lblHighlightsClip, &ggbrHighlightsClip, &btnApplyAutoLevels,
         "Bevel1", "lblShadowsClip", "ggbrShadowsClip", "lblHighlightsClip", "ggbrHighlightsClip",
         "btnApplyAutoLevels", "Highlights ", "Auto Level   ( Lighting + Color)", 340},
        {&Bevel2, &lblShadowsClip2, &ggbrShadowsClip2, &lblHighlightsClip2, &ggbrHighlightsClip2,
         &btnApplyAutoContrast, "Bevel2", "lblShadowsClip2", "ggbrShadowsClip2", "lblHighlightsClip2",
         "ggbrHighlightsClip2", "btnApplyAutoContrast", "Highlights", "Auto Level   ( Lighting )", 460},
    };
    // Each group is a 427 by 110 frame at its top offset (340 and 460), with two track bars side
    // by side and a wide apply button below them.
    for (const ClipGroup& c : groups) {
        *c.bevel = vcl::MakeControl<vcl::TBevel>(this, g, c.bevelName, 12, c.top, 427, 110);
        *c.shadowsLabel = vcl::MakeControl<vcl::TLabel>(this, g, c.shadowsLabelName, 22, c.top + 8, 190, 16);
        (*c.shadowsLabel)->SetCaption("Shadows :");
        *c.shadows = vcl::MakeControl<vcl::TTrackBar>(this, g, c.shadowsName, 18, c.top + 28, 200, 26);
        *c.highlightsLabel = vcl::MakeControl<vcl::TLabel>(this, g, c.highlightsLabelName, 232, c.top + 8, 190, 16);
        (*c.highlightsLabel)->SetCaption(c.highlightsCaption);
        *c.highlights = vcl::MakeControl<vcl::TTrackBar>(this, g, c.highlightsName, 228, c.top + 28, 200, 26);
        for (vcl::TTrackBar* b : {*c.shadows, *c.highlights}) {
            // Positions 0 to 999 become clip percents 0.00 to 9.99 in the change handlers, which
            // divide by 100.
            b->SetMax(999);
            b->SetMin(0);
            b->TickStyle = vcl::tsNone;
        }
        *c.apply = vcl::MakeControl<vcl::TSpeedButton>(this, g, c.applyName, 22, c.top + 64, 404, 32);
        (*c.apply)->SetCaption(c.applyCaption);
    }

    btbtnOK = vcl::MakeControl<vcl::TBitBtn>(this, g, "btbtnOK", 250, 610, 90, 30);
    btbtnOK->SetKind(vcl::bkOK);
    btbtnCancel = vcl::MakeControl<vcl::TBitBtn>(this, g, "btbtnCancel", 348, 610, 90, 30);
    btbtnCancel->SetKind(vcl::bkCancel);

    // The hand cursor is set only on these clickable controls; the edits, labels and bars keep the
    // default cursor.
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{
             btnAutoAdjustment, btnResetLevelsTool, btnResetChannel, btbtnOK, btbtnCancel, cmbbxChannel, cmbbxZoom,
             updwnLevelsLowInput, updwnLevelsGamma, updwnLevelsHighInput, updwnLevelsLowOutput,
             updwnLevelsHighOutput, ToolBar1, btnApplyAutoLevels, btnApplyAutoContrast})
        c->SetCursor(vcl::crHandPoint);
}

void TfrmToneLevelsToolDialog::WireHandlers() {
    using rtl::TObject;
    // Each event is routed through a lambda that captures this and forwards to the member handler
    // with the same arguments.
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnClose = [this](TObject* s, vcl::TCloseAction& a) { FormClose(s, a); };
    OnDestroy = [this](TObject* s) { FormDestroy(s); };
    imgViewer->OnMouseDown = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgViewerMouseDown(s, b, sh, x, y);
    };
    cmbbxChannel->OnChange = [this](TObject* s) { ChangeLevelsChannel(s); };
    cmbbxZoom->OnChange = [this](TObject* s) { cmbbxZoomChange(s); };
    spdbtnLinearHistogram->OnClick = [this](TObject* s) { ChangeHistogramType(s); };
    spdbtnLogarithmicHistogram->OnClick = [this](TObject* s) { ChangeHistogramType(s); };
    imgInputBar->OnMouseDown = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgInputBarMouseDown(s, b, sh, x, y);
    };
    imgInputBar->OnMouseMove = [this](TObject* s, vcl::TShiftState sh, int x, int y) {
        imgInputBarMouseMove(s, sh, x, y);
    };
    imgInputBar->OnMouseUp = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgInputBarMouseUp(s, b, sh, x, y);
    };
    imgOutputBar->OnMouseDown = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgOutputBarMouseDown(s, b, sh, x, y);
    };
    imgOutputBar->OnMouseMove = [this](TObject* s, vcl::TShiftState sh, int x, int y) {
        imgOutputBarMouseMove(s, sh, x, y);
    };
    imgOutputBar->OnMouseUp = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgOutputBarMouseUp(s, b, sh, x, y);
    };
    edtLevelsLowInput->OnChange = [this](TObject* s) { edtLevelsLowInputChange(s); };
    edtLevelsHighInput->OnChange = [this](TObject* s) { edtLevelsHighInputChange(s); };
    edtLevelsLowOutput->OnChange = [this](TObject* s) { edtLevelsLowOutputChange(s); };
    edtLevelsHighOutput->OnChange = [this](TObject* s) { edtLevelsHighOutputChange(s); };
    // The gamma up-down gets OnClick instead of an edit OnChange, because its edit is not
    // associated and never changes on its own.
    updwnLevelsGamma->OnClick = [this](TObject* s, vcl::TUDBtnType b) { updwnLevelsGammaClick(s, b); };
    // All five up-downs share one release handler, so the image is remapped only when the mouse
    // button comes up, not on every step while an arrow is held.
    for (vcl::TUpDown* u : {updwnLevelsLowInput, updwnLevelsGamma, updwnLevelsHighInput, updwnLevelsLowOutput,
                            updwnLevelsHighOutput})
        u->OnMouseUp = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
            updwnLevelsMouseUp(s, b, sh, x, y);
        };
    for (vcl::TToolButton* b : {tlbtnBlackPicker, tlbtnGrayPicker, tlbtnWhitePicker})
        b->OnClick = [this](TObject* s) { ChangeActivePicker(s); };
    chckbxPreview->OnClick = [this](TObject* s) { chckbxPreviewClick(s); };
    btnAutoAdjustment->OnClick = [this](TObject* s) { btnAutoAdjustmentClick(s); };
    btnResetLevelsTool->OnClick = [this](TObject* s) { ResetLevelsTool(s); };
    btnResetChannel->OnClick = [this](TObject* s) { ResetChannel(s); };
    btnApplyAutoLevels->OnClick = [this](TObject* s) { btnApplyAutoLevelsClick(s); };
    btnApplyAutoContrast->OnClick = [this](TObject* s) { btnApplyAutoContrastClick(s); };
    ggbrShadowsClip->OnChange = [this](TObject* s) { ggbrShadowsClipChange(s); };
    ggbrHighlightsClip->OnChange = [this](TObject* s) { ggbrHighlightsClipChange(s); };
    ggbrShadowsClip2->OnChange = [this](TObject* s) { ggbrShadowsClip2Change(s); };
    ggbrHighlightsClip2->OnChange = [this](TObject* s) { ggbrHighlightsClip2Change(s); };
    btbtnOK->OnClick = [this](TObject* s) { btbtnOKClick(s); };
    btbtnCancel->OnClick = [this](TObject* s) { btbtnCancelClick(s); };
}

// The image being edited belongs to the main form. Every handler that needs it calls this
// function, and a null result (no main form, or no bitmap) makes those handlers do nothing.
gr32::TBitmap32* TfrmToneLevelsToolDialog::WorkingCopy() {
    return Pellumin ? Pellumin->FOriginalBitmap.get() : nullptr;
}

// ---- Creation and showing ----

void TfrmToneLevelsToolDialog::FormCreate(rtl::TObject*) {
    // The clip bars are not yet at position 10, so the change events fired by the SetPosition
    // calls below run with FCanChange already true.
    FDrawing = false;
    FCanChange = true;
    // The correction objects first: moving the clip bars writes into them.
    FFilterAutoLevels = std::make_unique<TgmLinearAutoLevel>();
    FFilterAutoContrast = std::make_unique<TgmLinearAutoContrast>();
    for (TgmLinearClipPercents* p : std::initializer_list<TgmLinearClipPercents*>{FFilterAutoLevels.get(),
                                                                                  FFilterAutoContrast.get()}) {
        // The starting clip of 0.1 percent matches the bar position of 10 set below, because 10 /
        // 100 = 0.1.
        p->SetShadowsClipPercent(0.1f);
        p->SetHighlightsClipPercent(0.1f);
    }
    for (vcl::TTrackBar* b : {ggbrShadowsClip, ggbrHighlightsClip, ggbrShadowsClip2, ggbrHighlightsClip2})
        b->SetPosition(10);
    FInputColorBarBmp = std::make_unique<gr32::TBitmap32>();
    FOutputColorBarBmp = std::make_unique<gr32::TBitmap32>();
    FProcessedBmp = std::make_unique<gr32::TBitmap32>();
    // Gamma is held as a position from 1 to 100: LevelsUpdate writes round((gamma - 1) * 10) + 10
    // and updwnLevelsGammaClick reads (position - 10) / 10 + 1, so 10 is gamma 1.0, 1 is 0.1 and
    // 100 is 10.0.
    updwnLevelsGamma->SetMax(100);
    updwnLevelsGamma->SetMin(1);
    updwnLevelsGamma->SetPosition(10);
    lblZoom->SetEnabled(true);
    cmbbxZoom->SetEnabled(true);
    // An item chosen from code is silent: the scale is applied here.
    cmbbxZoom->SetItemIndex(3);
    cmbbxZoomChange(cmbbxZoom);
}

void TfrmToneLevelsToolDialog::FormShow(rtl::TObject*) {
    // Each bar bitmap is 20 pixels high: the colour strip fills rows 0 to 11 and the triangles are
    // drawn from row 12 down.
    imgInputBar->Bitmap()->SetSize(imgInputBar->Width(), 20);
    pnlInputArea->SetWidth(imgInputBar->Width() + 4);
    pnlInputArea->SetHeight(imgInputBar->Height() + 4);
    imgOutputBar->Bitmap()->SetSize(imgOutputBar->Width(), 20);
    pnlOutputArea->SetWidth(imgOutputBar->Width() + 4);
    pnlOutputArea->SetHeight(imgOutputBar->Height() + 4);
    imgHistogram->SetWidth(pnlHistogramHolder->Width() - 10);
    imgHistogram->SetHeight(pnlHistogramHolder->Height() - 8);
    // The colour strips are 6 pixels narrower than the bar and are drawn at x = 3, leaving 3
    // pixels on each side. InputBarDrag and OutputBarDrag use the same offset and width to turn a
    // mouse x into a level.
    FInputColorBarBmp->SetSize(imgInputBar->Bitmap()->Width() - 6, 12);
    FOutputColorBarBmp->SetSize(imgOutputBar->Bitmap()->Width() - 6, 12);
    cmbbxChannel->SetItemIndex(0);

    // Without a working copy there is nothing to adjust: no tool, and every handler stays idle.
    gr32::TBitmap32* source = WorkingCopy();
    if (!source) return;
    // The tool is built from the working copy; ExecuteToneLevels later maps through this tool into
    // FProcessedBmp.
    FLevelsTool = std::make_unique<TgmLevelsTool>(*source);
    FColorBar = std::make_unique<TgmToneColorBar>();
    FHistogram = std::make_unique<TgmToneHistogram>();
    FHistogram->SetLineColor(0x00000000u);
    if (spdbtnLinearHistogram->Down()) FHistogram->SetScale(TONE_HISTOGRAM_SCALE_LINEAR);
    if (spdbtnLogarithmicHistogram->Down()) FHistogram->SetScale(TONE_HISTOGRAM_SCALE_LOGARITHMIC);
    // The histogram is taken once from the unadjusted working copy. Changing the channel or the
    // scale only redraws it.
    FHistogram->tone_histogram_calculate(source);
    RedrawHistogram();
    LevelsUpdate(luAll);
    // Pickers start up, so a first click on the viewer picks nothing until a picker is chosen.
    for (vcl::TToolButton* b : {tlbtnBlackPicker, tlbtnGrayPicker, tlbtnWhitePicker})
        if (b->Down()) b->SetDown(false);
    imgViewer->SetBitmap(source);
}

void TfrmToneLevelsToolDialog::RedrawHistogram() {
    if (!FHistogram || !FLevelsTool) return;
    // Draws the histogram of the tool's current channel and shows the resulting map in the
    // histogram image.
    FHistogram->tone_histogram_view_expose(FLevelsTool->Channel());
    imgHistogram->SetBitmap(FHistogram->HistogramMap());
}

// ---- Drawing ----

void TfrmToneLevelsToolDialog::LevelsUpdate(int AUpdate) {
    // AUpdate is a set of lu flags; each flag redraws only its own part, so a drag repaints just
    // the bar being dragged and luAll refreshes everything.
    if (!FLevelsTool) return;
    const int channel = FLevelsTool->Channel();
    // The transfers are recalculated before anything is drawn, because the input colour bar reads
    // them from Levels()->FInput.
    FLevelsTool->LevelsCalculateTransfers();
    {
        // Positions written to joined up-downs change their edits' text, which fires the edit
        // change handlers; the flag is off until the end of this block, so those handlers return
        // at once.
        TCanChangeOff quiet(FCanChange);
        if (AUpdate & luLowInput) updwnLevelsLowInput->SetPosition(FLevelsTool->LevelsLowInput());
        if (AUpdate & luGamma) {
            const double gamma = FLevelsTool->LevelsGamma();
            // For example a gamma of 1.5 gives round(5) + 10 = 15, and 0.35 gives round(-6.5) +
            // 10, which lands next to 4 depending on IERound's rounding.
            updwnLevelsGamma->SetPosition(pictor::IERound((gamma - 1.0) * 10.0) + 10);
            edtLevelsGamma->SetText(GammaText(gamma));
        }
        if (AUpdate & luHighInput) updwnLevelsHighInput->SetPosition(FLevelsTool->LevelsHighInput());
        if (AUpdate & luLowOutput) updwnLevelsLowOutput->SetPosition(FLevelsTool->LevelsLowOutput());
        if (AUpdate & luHighOutput) updwnLevelsHighOutput->SetPosition(FLevelsTool->LevelsHighOutput());
    }
    FColorBar->SetChannel(channel);
    const gr32::TColor32 face = FaceColor();
    if (AUpdate & luInputBar) {
        gr32::TBitmap32& bar = *imgInputBar->Bitmap();
        bar.Clear(face);
        const auto& transfers = FLevelsTool->Levels()->FInput;
        // For the Red, Green and Blue channels the bar is given all three colour transfers. For
        // any other channel, such as Value (0), one transfer is used for all three buffers, so the
        // strip comes out grey.
        if (channel >= 1 && channel <= 3)
            FColorBar->tone_color_bar_set_buffers(transfers[1], transfers[2], transfers[3]);
        else {
            const auto& own = rtl::CheckedAt(transfers, channel);
            FColorBar->tone_color_bar_set_buffers(own, own, own);
        }
        FColorBar->tone_color_bar_expose(*FInputColorBarBmp);
        // Drawing at x = 3 and y = 0 puts the strip in the top 12 rows; the triangle steps below
        // only clear and redraw from row 12 down.
        bar.Draw(3, 0, *FInputColorBarBmp);
        bar.Changed();
    }
    if (AUpdate & luOutputBar) {
        gr32::TBitmap32& bar = *imgOutputBar->Bitmap();
        bar.Clear(face);
        // The output strip is drawn without half processing and with the current channel set
        // again, so it does not depend on the input step having run in the same call.
        FColorBar->SetIsHalfProcess(false);
        FColorBar->SetChannel(channel);
        FColorBar->tone_color_bar_expose(*FOutputColorBarBmp);
        bar.Draw(3, 0, *FOutputColorBarBmp);
        bar.Changed();
    }
    if (AUpdate & luInputTriangles) {
        gr32::TBitmap32& bar = *imgInputBar->Bitmap();
        // Only the triangle strip is cleared, so a triangles-only update leaves the colour strip
        // above it in place.
        bar.FillRect(0, 12, bar.Width(), bar.Height(), face);
        FLevelsTool->LevelsInputAreaExpose(*bar.Canvas(), 3);
        bar.Changed();
    }
    if (AUpdate & luOutputTriangles) {
        gr32::TBitmap32& bar = *imgOutputBar->Bitmap();
        bar.FillRect(0, 12, bar.Width(), bar.Height(), face);
        FLevelsTool->LevelsOutputAreaExpose(*bar.Canvas(), 3);
        bar.Changed();
    }
}

void TfrmToneLevelsToolDialog::ExecuteToneLevels() {
    if (!FLevelsTool) return;
    // Only the red, green and blue channels are mapped. The preview box chooses whether the viewer
    // shows the result, but FProcessedBmp is filled either way, and OK copies it back.
    FLevelsTool->Map(*FProcessedBmp, TgmChannelSet{csRed, csGreen, csBlue});
    if (chckbxPreview->Checked()) imgViewer->SetBitmap(FProcessedBmp.get());
}

// ---- Triangles ----

void TfrmToneLevelsToolDialog::imgInputBarMouseDown(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int X, int) {
    if (!FLevelsTool) return;
    // Chooses the nearest of sliders 0 to 2 (low input, gamma, high input). The strict less-than
    // lets a tie go to the lower index, so two triangles at one spot resolve to the black one.
    int nearest = 0;
    for (int i = 1; i <= 2; ++i)
        if (std::abs(X - FLevelsTool->GetSliderPos(i)) < std::abs(X - FLevelsTool->GetSliderPos(nearest))) nearest = i;
    FLevelsTool->SetActiveSlider(nearest);
    // The first drag step runs before FDrawing is set, so a click with no movement still moves the
    // chosen triangle to the pointer.
    InputBarDrag(X);
    FDrawing = true;
}

void TfrmToneLevelsToolDialog::imgInputBarMouseMove(rtl::TObject*, vcl::TShiftState, int X, int) {
    if (FDrawing) InputBarDrag(X);
}

void TfrmToneLevelsToolDialog::imgInputBarMouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    // Releasing ends the drag, then refreshes every part, including the number boxes that were
    // left alone during the drag, and remaps the image once.
    FDrawing = false;
    LevelsUpdate(luAll);
    ExecuteToneLevels();
}

void TfrmToneLevelsToolDialog::imgOutputBarMouseDown(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int X, int) {
    if (!FLevelsTool) return;
    const int d3 = std::abs(X - FLevelsTool->GetSliderPos(3));
    const int d4 = std::abs(X - FLevelsTool->GetSliderPos(4));
    // Only sliders 3 (low output) and 4 (high output) live here; a tie picks 3.
    FLevelsTool->SetActiveSlider(d4 < d3 ? 4 : 3);
    OutputBarDrag(X);
    FDrawing = true;
}

void TfrmToneLevelsToolDialog::imgOutputBarMouseMove(rtl::TObject*, vcl::TShiftState, int X, int) {
    if (FDrawing) OutputBarDrag(X);
}

void TfrmToneLevelsToolDialog::imgOutputBarMouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    FDrawing = false;
    LevelsUpdate(luAll);
    ExecuteToneLevels();
}

void TfrmToneLevelsToolDialog::InputBarDrag(int X) {
    if (!FLevelsTool) return;
    // b is the strip width. For example a 314-pixel bar gives b = 308, and X = 157 maps to (157 -
    // 3) / 308 * 255 = 127.5 before rounding.
    const int b = imgInputBar->Width() - 6;
    if (b <= 0) return;
    const double v = (X - 3) / static_cast<double>(b) * 255.0;
    switch (FLevelsTool->ActiveSlider()) {
    // Low input is bounded by the current high input and high input by the current low input, so a
    // drag cannot carry one past the other.
    case 0: FLevelsTool->SetLevelsLowInput(RoundClamp(v, 0, FLevelsTool->LevelsHighInput())); break;
    case 2: FLevelsTool->SetLevelsHighInput(RoundClamp(v, FLevelsTool->LevelsLowInput(), 255)); break;
    case 1: {
        const int p0 = FLevelsTool->GetSliderPos(0), p2 = FLevelsTool->GetSliderPos(2);
        // d is half the distance between the black and white triangles, and mid is the point
        // halfway between them.
        const double d = (p2 - p0) / 2.0;
        // Black and white at one place leave no room for a gamma: it stays.
        if (d == 0) break;
        const double mid = p0 + d;
        const double x = ClampDouble(static_cast<double>(X), p0, p2);
        // The pointer is clamped between the two triangles, so the ratio (x - mid) / d runs from
        // -1 at black to +1 at white. That ratio is the exponent passed to power with base 0.1,
        // which gives 1 at the midpoint.
        const double gamma = pictor::power(0.1, (x - mid) / d);
        // The result is rounded to two decimals, for example 0.3162 becomes 0.32.
        FLevelsTool->SetLevelsGamma(std::nearbyint(gamma * 100.0) / 100.0);
        break;
    }
    default: break;
    }
    // The number boxes and the image are not updated during the drag; the mouse-up handler does
    // that.
    LevelsUpdate(luInputBar | luInputTriangles);
}

void TfrmToneLevelsToolDialog::OutputBarDrag(int X) {
    if (!FLevelsTool) return;
    const int b = imgOutputBar->Width() - 6;
    if (b <= 0) return;
    const double v = (X - 3) / static_cast<double>(b) * 255.0;
    switch (FLevelsTool->ActiveSlider()) {
    // Each output level is bounded only by 0 and 255; unlike the input sliders, neither is limited
    // by the other.
    case 3: FLevelsTool->SetLevelsLowOutput(RoundClamp(v, 0, 255)); break;
    case 4: FLevelsTool->SetLevelsHighOutput(RoundClamp(v, 0, 255)); break;
    default: break;
    }
    LevelsUpdate(luOutputTriangles);
}

// ---- Number boxes ----

void TfrmToneLevelsToolDialog::edtLevelsLowInputChange(rtl::TObject*) {
    // The value comes from the associated up-down's position, which the user changes with the
    // arrows; changes written by LevelsUpdate are skipped by the flag test.
    if (!FCanChange || !FLevelsTool) return;
    FLevelsTool->SetLevelsLowInput(updwnLevelsLowInput->Position());
    LevelsUpdate(luInputBar | luInputTriangles);
}

void TfrmToneLevelsToolDialog::edtLevelsHighInputChange(rtl::TObject*) {
    if (!FCanChange || !FLevelsTool) return;
    FLevelsTool->SetLevelsHighInput(updwnLevelsHighInput->Position());
    LevelsUpdate(luInputBar | luInputTriangles);
}

void TfrmToneLevelsToolDialog::edtLevelsLowOutputChange(rtl::TObject*) {
    if (!FCanChange || !FLevelsTool) return;
    FLevelsTool->SetLevelsLowOutput(updwnLevelsLowOutput->Position());
    LevelsUpdate(luOutputTriangles);
}

void TfrmToneLevelsToolDialog::edtLevelsHighOutputChange(rtl::TObject*) {
    if (!FCanChange || !FLevelsTool) return;
    FLevelsTool->SetLevelsHighOutput(updwnLevelsHighOutput->Position());
    LevelsUpdate(luOutputTriangles);
}

void TfrmToneLevelsToolDialog::updwnLevelsGammaClick(rtl::TObject*, vcl::TUDBtnType) {
    if (!FLevelsTool) return;
    // For example position 12 gives (12 - 10) / 10 + 1 = 1.2, and the box shows that value.
    const double gamma = (updwnLevelsGamma->Position() - 10) / 10.0 + 1.0;
    FLevelsTool->SetLevelsGamma(gamma);
    edtLevelsGamma->SetText(GammaText(gamma));
    // Only the input bar is redrawn here; the image is remapped when the arrow is released, in
    // updwnLevelsMouseUp.
    LevelsUpdate(luInputBar | luInputTriangles);
}

void TfrmToneLevelsToolDialog::updwnLevelsMouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    ExecuteToneLevels();
}

// ---- Channel, histogram, zoom, preview ----

void TfrmToneLevelsToolDialog::ChangeLevelsChannel(rtl::TObject*) {
    if (!FLevelsTool) return;
    // The list index is the channel number: 0 is Value and 1 to 3 are Red, Green and Blue.
    FLevelsTool->SetChannel(cmbbxChannel->ItemIndex());
    // A full update is needed because each channel keeps its own five levels, so every number box
    // and triangle changes with it.
    LevelsUpdate(luAll);
    RedrawHistogram();
}

void TfrmToneLevelsToolDialog::ChangeHistogramType(rtl::TObject* Sender) {
    if (!FHistogram) return;
    // The scale comes from which button sent the click; a click that leaves both buttons up still
    // runs this and keeps the last scale.
    if (Sender == spdbtnLinearHistogram) FHistogram->SetScale(TONE_HISTOGRAM_SCALE_LINEAR);
    else if (Sender == spdbtnLogarithmicHistogram) FHistogram->SetScale(TONE_HISTOGRAM_SCALE_LOGARITHMIC);
    RedrawHistogram();
}

void TfrmToneLevelsToolDialog::cmbbxZoomChange(rtl::TObject*) {
    // For example index 7 gives (7 + 1) * 0.25 = 2.0, shown as "200%".
    imgViewer->SetScale((cmbbxZoom->ItemIndex() + 1) * 0.25);
}

void TfrmToneLevelsToolDialog::chckbxPreviewClick(rtl::TObject*) {}

// ---- Pickers ----

void TfrmToneLevelsToolDialog::ChangeActivePicker(rtl::TObject* Sender) {
    if (!FLevelsTool) return;
    // The sender's Down state already reflects the click, so a button just pressed selects its
    // picker and one just released leaves lapNone.
    auto* button = dynamic_cast<vcl::TToolButton*>(Sender);
    TgmLevelsActivePicker picker = lapNone;
    if (button && button->Down()) {
        if (button == tlbtnBlackPicker) picker = lapBlack;
        else if (button == tlbtnGrayPicker) picker = lapGray;
        else if (button == tlbtnWhitePicker) picker = lapWhite;
    }
    FLevelsTool->SetActivePicker(picker);
    // Setting all three buttons from the one result keeps at most one of them down.
    tlbtnBlackPicker->SetDown(picker == lapBlack);
    tlbtnGrayPicker->SetDown(picker == lapGray);
    tlbtnWhitePicker->SetDown(picker == lapWhite);
}

// The viewer only reacts while a picker is active; clicks with no picker chosen do nothing.
void TfrmToneLevelsToolDialog::imgViewerMouseDown(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int X, int Y) {
    gr32::TBitmap32* source = WorkingCopy();
    if (!FLevelsTool || !source || FLevelsTool->ActivePicker() == lapNone) return;
    // The pixel shown under the pointer; a click beside the image picks nothing.
    bool outside = true;
    // ControlToBitmap turns a viewer position into bitmap coordinates using the current zoom and
    // centring, and sets outside when the point is off the image. The explicit bounds check below
    // also rejects coordinates outside the working copy.
    const rtl::TPoint p = imgViewer->ControlToBitmap(rtl::TPoint{X, Y}, outside);
    if (outside || p.X < 0 || p.Y < 0 || p.X >= source->Width() || p.Y >= source->Height()) return;
    // The colour is read from the unadjusted working copy, not the preview, and its alpha is
    // forced to 255 before the tool uses it.
    FLevelsTool->ColorPicked(gr32::SetAlpha(source->Pixel(p.X, p.Y), 255));
    LevelsUpdate(luAll);
    ExecuteToneLevels();
}

// ---- Automatic corrections ----

void TfrmToneLevelsToolDialog::btnAutoAdjustmentClick(rtl::TObject*) {
    if (!FLevelsTool || !FHistogram) return;
    // The stretch reads the histogram taken in FormShow, so it always works from the unadjusted
    // image.
    FLevelsTool->LevelsStretch(FHistogram.get());
    LevelsUpdate(luAll);
    ExecuteToneLevels();
}

void TfrmToneLevelsToolDialog::ResetLevelsTool(rtl::TObject*) {
    if (!FLevelsTool) return;
    FLevelsTool->Reset();
    LevelsUpdate(luAll);
    ExecuteToneLevels();
}

// Resets the whole tool, every channel, the same as the Reset button.
void TfrmToneLevelsToolDialog::ResetChannel(rtl::TObject* Sender) { ResetLevelsTool(Sender); }

void TfrmToneLevelsToolDialog::RunLinearCorrection(bool ALevels) {
    gr32::TBitmap32* source = WorkingCopy();
    if (!source) return;
    // The busy cursor lasts until this function returns.
    vcl::TBusyCursor busy;
    imgViewer->SetBitmap(source);
    // The correction runs on the viewer's bitmap after it was set from the working copy, so it
    // starts from the unadjusted image rather than from the levels result.
    if (ALevels) FFilterAutoLevels->Execute(imgViewer->Bitmap());
    else FFilterAutoContrast->Execute(imgViewer->Bitmap());
    imgViewer->Bitmap()->Changed();
    // The corrected image becomes the result, so OK copies it back just as it does a levels
    // result.
    FProcessedBmp->Assign(*imgViewer->Bitmap());
}

void TfrmToneLevelsToolDialog::btnApplyAutoLevelsClick(rtl::TObject*) { RunLinearCorrection(true); }
void TfrmToneLevelsToolDialog::btnApplyAutoContrastClick(rtl::TObject*) { RunLinearCorrection(false); }

namespace {

void ShowClip(vcl::TLabel* label, const char* prefix, float stored) {
    // Shows the percent read back from the filter, not the bar position, so the label always
    // matches the stored value.
    label->SetCaption(rtl::Format(std::string(prefix) + "%f", {static_cast<double>(stored)}) + "%");
}

} // namespace

void TfrmToneLevelsToolDialog::ggbrShadowsClipChange(rtl::TObject*) {
    // For example position 25 stores 25 / 100 = 0.25 percent.
    FFilterAutoLevels->SetShadowsClipPercent(static_cast<float>(ggbrShadowsClip->Position() / 100.0));
    ShowClip(lblShadowsClip, "Shadows Clip: ", FFilterAutoLevels->ShadowsClipPercent());
}

void TfrmToneLevelsToolDialog::ggbrHighlightsClipChange(rtl::TObject*) {
    FFilterAutoLevels->SetHighlightsClipPercent(static_cast<float>(ggbrHighlightsClip->Position() / 100.0));
    ShowClip(lblHighlightsClip, "Highlights Clip: ", FFilterAutoLevels->HighlightsClipPercent());
}

void TfrmToneLevelsToolDialog::ggbrShadowsClip2Change(rtl::TObject*) {
    // The second pair of bars writes into the auto-contrast filter instead of the auto-levels one.
    FFilterAutoContrast->SetShadowsClipPercent(static_cast<float>(ggbrShadowsClip2->Position() / 100.0));
    ShowClip(lblShadowsClip2, "Shadows Clip: ", FFilterAutoContrast->ShadowsClipPercent());
}

void TfrmToneLevelsToolDialog::ggbrHighlightsClip2Change(rtl::TObject*) {
    FFilterAutoContrast->SetHighlightsClipPercent(static_cast<float>(ggbrHighlightsClip2->Position() / 100.0));
    ShowClip(lblHighlightsClip2, "Highlights Clip: ", FFilterAutoContrast->HighlightsClipPercent());
}

// ---- Closing ----

void TfrmToneLevelsToolDialog::btbtnOKClick(rtl::TObject*) {
    gr32::TBitmap32* target = WorkingCopy();
    if (Pellumin && target) {
        // The lock on the main form's processor is held while the working copy is overwritten and
        // the pending work runs, and it is released when this block ends.
        TPreviewLock lock(*Pellumin->IEProcEX1);
        // Before any adjustment there is no result: the working copy stays as it is.
        if (!FProcessedBmp->Empty()) {
            target->Assign(*FProcessedBmp);
            // fDelivered is set only when a result was actually copied back.
            fDelivered = true;
        }
        vcl::Application->ProcessPendingWork();
    }
    // The modal result is set whether or not anything was copied, so the dialog closes with OK
    // even when there is no main form or no result.
    SetModalResult(vcl::mrOk);
}

void TfrmToneLevelsToolDialog::btbtnCancelClick(rtl::TObject*) { SetModalResult(vcl::mrCancel); }

void TfrmToneLevelsToolDialog::FormClose(rtl::TObject*, vcl::TCloseAction&) {
    // Only the tool, the colour bar and the histogram are freed on close; after this every handler
    // that checks FLevelsTool or FHistogram returns at once.
    FLevelsTool.reset();
    FColorBar.reset();
    FHistogram.reset();
}

void TfrmToneLevelsToolDialog::FormDestroy(rtl::TObject*) {
    // The objects freed in FormClose are reset again here, which does nothing if they are already
    // empty. The bitmaps and filters, which live from FormCreate on, are freed only here.
    FLevelsTool.reset();
    FColorBar.reset();
    FHistogram.reset();
    FInputColorBarBmp.reset();
    FOutputColorBarBmp.reset();
    FProcessedBmp.reset();
    FFilterAutoLevels.reset();
    FFilterAutoContrast.reset();
}

} // namespace tonvale
