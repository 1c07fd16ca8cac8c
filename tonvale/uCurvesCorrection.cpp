// The curves dialog: its form, the mouse in the curve area, the preview and the buttons.
#include "uCurvesCorrection.h"

#include <algorithm>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "platform/pictor/PictorProcCore.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "processing/PictorProc.h"

namespace tonvale {

// The crosshair column is shared between imgCurveMouseMove, which writes it, and
// DrawCurveCrosshair, which reads it; it is capped at 255 but has no lower limit.
int CrossX = 0;
// OpenCurvesDialog sets this to the open dialog; the destructor and the deleter clear it only
// while it still points at that form.
TFormCurvesCorrection* FormCurvesCorrection = nullptr;

namespace {

constexpr rtl::TColor FormColor = 12895428; // grey 196
constexpr rtl::TColor ToolColor = 3355443;  // grey 51
// The hit radius is in curve-area units, since HitPoint compares it against clamped curve
// coordinates.
constexpr int HitRadius = 5;

// The curve-area point of a mouse position, each coordinate limited to 0..255.
int PointX(int X) { return std::clamp(X - CurvePlotLeft, 0, 255); }
// Screen y grows downward, so Y at CurvePlotBottom maps to 0 and 255 pixels above it maps to 255.
int PointY(int Y) { return std::clamp(CurvePlotBottom - Y, 0, 255); }

} // namespace

// Every control is created and wired here; the bitmaps and curves are set up later, in FormCreate.
TFormCurvesCorrection::TFormCurvesCorrection(rtl::TComponent* owner, pictor::TPictorView* mainView)
    : vcl::TForm(owner), fMainView(mainView) {
    Name = "FormCurvesCorrection";
    SetCaption("Curve tool");
    SetColor(FormColor);
    DoubleBuffered = true;
    Position = vcl::poMainFormCenter;
    Font.Name = "Segoe UI";
    Font.Size = 9; // height -12
    SetClientWidth(840);
    SetClientHeight(558);

    // The generic lambda returns the same typed pointer it was given, so each control keeps its
    // own type for the setup that follows; the form owns each control.
    auto make = [this]<typename T>(T* c, const char* name, vcl::TWinControl* parent, int l, int t, int w, int h) {
        c->Name = name;
        c->SetParent(parent);
        c->SetBounds(l, t, w, h);
        return c;
    };

    pnlTool = make(new vcl::TPanel(this), "pnlTool", this, 552, 0, 288, 558);
    pnlTool->SetAlign(vcl::alRight);
    pnlTool->SetColor(ToolColor);
    pnlTool->BevelOuter = vcl::bvNone;
    pnlTool->SetCaption("");

    labPreset = make(new vcl::TLabel(this), "labPreset", pnlTool, 10, 14, 44, 15);
    labPreset->SetCaption("&Preset:");
    labPreset->Font.Color = rtl::clWhite;
    cbPreset = make(new vcl::TComboBox(this), "cbPreset", pnlTool, 58, 10, 140, 23);
    cbPreset->Style = vcl::csDropDownList;
    cbPreset->DropDownCount = 20;
    cbPreset->SetSorted(true);
    btnAdd = make(new vcl::TButton(this), "btnAdd", pnlTool, 204, 9, 76, 25);
    btnAdd->SetCaption("Add...");

    Bevel1 = make(new vcl::TBevel(this), "Bevel1", pnlTool, 6, 42, 276, 276);
    imgCurve = make(new vcl::TImage(this), "imgCurve", pnlTool, 8, 44, CurveAreaSize, CurveAreaSize);

    // The Tag holds the curve channel (RGB 0, colours 1 to 3), and rbRGBClick reads it back.
    struct Radio {
        vcl::TRadioButton** field;
        const char* name;
        const char* caption;
        int tag, left;
    } radios[] = {{&rbRed, "rbRed", "Red", 1, 10},
                  {&rbGreen, "rbGreen", "Green", 2, 74},
                  {&rbBlue, "rbBlue", "Blue", 3, 146},
                  {&rbRGB, "rbRGB", "RGB", 0, 212}};
    for (const Radio& r : radios) {
        *r.field = make(new vcl::TRadioButton(this), r.name, pnlTool, r.left, 326, 64, 20);
        (*r.field)->SetCaption(r.caption);
        (*r.field)->Tag = r.tag;
        (*r.field)->Font.Color = rtl::clWhite;
    }
    // Checking RGB matches the channel 0 that FormCreate selects.
    rbRGB->SetChecked(true);

    ResetAll1 = make(new vcl::TButton(this), "ResetAll1", pnlTool, 8, 356, 272, 27);
    ResetAll1->SetCaption("Reset all channels");
    // A nonzero Tag tells Reset1Click to reset every channel rather than only the current one.
    ResetAll1->Tag = 1;

    pnlButtons = make(new vcl::TPanel(this), "pnlButtons", pnlTool, 0, 517, 288, 41);
    pnlButtons->SetAlign(vcl::alBottom);
    pnlButtons->SetColor(ToolColor);
    pnlButtons->BevelOuter = vcl::bvNone;
    pnlButtons->SetCaption("");
    Ok1 = make(new vcl::TButton(this), "Ok1", pnlButtons, 112, 8, 80, 27);
    Ok1->SetCaption("Ok");
    Ok1->ModalResult = vcl::mrOk;
    Cancel1 = make(new vcl::TButton(this), "Cancel1", pnlButtons, 200, 8, 80, 27);
    Cancel1->SetCaption("&Cancel");
    Cancel1->ModalResult = vcl::mrCancel;
    // Cancel true lets Esc trigger this button.
    Cancel1->Cancel = true;
    // Lies beyond the panel's right edge: it cannot be seen or reached.
    Button3 = make(new vcl::TButton(this), "Button3", pnlButtons, 300, 8, 80, 27);
    Button3->SetCaption("Open...");

    imgView = make(new pictor::TPictorView(this), "imgView", this, 0, 0, 552, 558);
    imgView->SetAlign(vcl::alClient);
    imgView->Background = ToolColor;
    imgView->BackgroundStyle = pictor::iebsSolid;
    imgView->MouseInteract = 0;

    // The Apply button is placed from the view's size at construction; its anchors then keep it at
    // the bottom right on resize.
    Apply1 = make(new vcl::TButton(this), "Apply1", imgView, imgView->ClientWidth() - 92, imgView->ClientHeight() - 37,
                  84, 29);
    Apply1->SetCaption("&Apply");
    Apply1->Default = true;
    Apply1->SetAnchors(vcl::akRight | vcl::akBottom);

    Open1 = make(new vcl::TButton(this), "Open1", this, 8, 8, 80, 27);
    Open1->SetCaption("Open...");
    // Open1, labChannel and cbChannel are hidden, but cbChannel is still wired to cbChannelChange
    // below.
    Open1->SetVisible(false);
    labChannel = make(new vcl::TLabel(this), "labChannel", pnlTool, 10, 394, 50, 15);
    labChannel->SetCaption("Channel:");
    labChannel->SetVisible(false);
    cbChannel = make(new vcl::TComboBox(this), "cbChannel", pnlTool, 64, 390, 120, 23);
    cbChannel->Style = vcl::csDropDownList;
    cbChannel->Items.Assign({"Red", "Green", "Blue", "RGB"});
    // Item 3 is RGB, which cbChannelChange maps to channel 0.
    cbChannel->SetItemIndex(3);
    cbChannel->SetVisible(false);
    dlgOpenImg = new vcl::TOpenDialog(this);
    dlgOpenImg->Name = "dlgOpenImg";

    OnCreate = [this](rtl::TObject* s) { FormCreate(s); };
    OnShow = [this](rtl::TObject* s) { FormShow(s); };
    OnResize = [this](rtl::TObject* s) { FormResize(s); };
    OnDestroy = [this](rtl::TObject* s) { FormDestroy(s); };
    imgCurve->OnMouseDown = [this](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgCurveMouseDown(s, b, sh, x, y);
    };
    imgCurve->OnMouseMove = [this](rtl::TObject* s, vcl::TShiftState sh, int x, int y) { imgCurveMouseMove(s, sh, x, y); };
    imgCurve->OnMouseUp = [this](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgCurveMouseUp(s, b, sh, x, y);
    };
    imgView->OnMouseDown = [this](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgViewMouseDown(s, b, sh, x, y);
    };
    imgView->OnMouseUp = [this](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        imgViewMouseUp(s, b, sh, x, y);
    };
    imgView->OnMouseWheel = [this](rtl::TObject* s, vcl::TShiftState sh, int d, rtl::TPoint p, bool& handled) {
        imgViewMouseWheel(s, sh, d, p, handled);
    };
    // All four radios share one handler and are told apart by Tag.
    for (vcl::TRadioButton* rb : {rbRed, rbGreen, rbBlue, rbRGB}) rb->OnClick = [this](rtl::TObject* s) { rbRGBClick(s); };
    ResetAll1->OnClick = [this](rtl::TObject* s) { Reset1Click(s); };
    Apply1->OnClick = [this](rtl::TObject* s) { Apply1Click(s); };
    Ok1->OnClick = [this](rtl::TObject* s) { Ok1Click(s); };
    Cancel1->OnClick = [this](rtl::TObject* s) { Cancel1Click(s); };
    cbChannel->OnChange = [this](rtl::TObject* s) { cbChannelChange(s); };
    cbPreset->OnChange = [this](rtl::TObject* s) { cbPresetChange(s); };
    btnAdd->OnClick = [this](rtl::TObject* s) { btnAddClick(s); };
}

TFormCurvesCorrection::~TFormCurvesCorrection() {
    if (FormCurvesCorrection == this) FormCurvesCorrection = nullptr;
}

// ---- Life cycle ----

void TFormCurvesCorrection::FormCreate(rtl::TObject*) {
    // With both flags false, Ok applies the curves unless Apply has already done so.
    ACurveApplied = false;
    CurvesChangedSinceApply = false;
    HistBmp = std::make_unique<rtl::TBitmap>(CurveAreaSize, CurveAreaSize, rtl::TPixelFormat::pf24bit);
    // CurveBmp starts as a copy of HistBmp, with the same size and pixel format.
    CurveBmp = std::make_unique<rtl::TBitmap>(*HistBmp);
    TheImage = std::make_unique<pictor::TIEBitmap>();
    PreviewSrc = std::make_unique<pictor::TIEBitmap>(0, 0, pictor::ie24RGB);
    pictor::TIEBitmap* shown = imgView->IEBitmap();
    // Until an image is loaded, the view shows a single pixel in the form colour.
    shown->Allocate(1, 1, pictor::ie24RGB);
    shown->Fill(FormColor);
    imgView->Update();
    rtl::TBitmap blank(CurveAreaSize, CurveAreaSize, rtl::TPixelFormat::pf24bit);
    imgCurve->Picture()->SetGraphic(&blank);
    Curves = TCurveSet{};
    Curves.ResetAll();
    Curves.CurChannel = 0;
    // -1 means no point is selected; every mouse handler tests for it.
    SelPoint = -1;
    CurvesPath = ChooseCurvesPath(vcl::Application ? rtl::ExtractFileDir(vcl::Application->ExeName()) : std::string());
    FillPresetList();
}

void TFormCurvesCorrection::FormShow(rtl::TObject*) {
    // The preview exists only after LoadImage; the histogram and curve are redrawn either way.
    if (ImgLoaded) MakePreviewImage();
    GetHist();
    PaintHistogram(Curves.CurChannel);
    DrawCurve();
}

void TFormCurvesCorrection::FormResize(rtl::TObject*) {
    // A resize rebuilds the preview to fit the new view size.
    if (ImgLoaded) MakePreviewImage();
}

void TFormCurvesCorrection::FormDestroy(rtl::TObject*) {
    CurveBmp.reset();
    HistBmp.reset();
    PreviewSrc.reset();
    TheImage.reset();
}

void TFormCurvesCorrection::LoadImage(const pictor::TIEBitmap& layer) {
    // The image is stored as 24-bit RGB without alpha, the format the preview is allocated in.
    TheImage->Assign(layer);
    TheImage->RemoveAlphaChannel();
    if (TheImage->PixelFormat() != pictor::ie24RGB) TheImage->ConvertTo(pictor::ie24RGB);
    imgView->IEBitmap()->Assign(*TheImage);
    imgView->Update();
    // ImgLoaded is still false here, so the DrawCurve inside shows the preview unmapped; the
    // DrawCurve at the end maps it.
    MakePreviewImage();
    ImgLoaded = true;
    imgView->SetEnabled(true);
    // GetHist runs only once ImgLoaded is set, and it reads the view's bitmap, which holds the
    // unmapped preview when one was made.
    GetHist();
    PaintHistogram(0);
    DrawCurve();
}

// ---- Drawing and preview ----

void TFormCurvesCorrection::GetHist() {
    if (!ImgLoaded || !imgView->IEBitmap()) return;
    tonvale::GetHist(*imgView->IEBitmap(), ChanHist);
}

void TFormCurvesCorrection::PaintHistogram(int channel) {
    if (HistBmp) tonvale::PaintHistogram(*HistBmp, ChanHist, channel);
}

void TFormCurvesCorrection::DrawCurve() {
    if (!HistBmp || !CurveBmp) return;
    // Every curve edit ends here, so the crosshair and the mapped preview are refreshed after each
    // change.
    DrawCurveOn(*CurveBmp, *HistBmp, Curves);
    DrawCurveCrosshair();
    ShowPreview(true);
}

void TFormCurvesCorrection::DrawCurveCrosshair() {
    if (!CurveBmp) return;
    imgCurve->Picture()->SetGraphic(CurveBmp.get());
    if (rtl::TBitmap* shown = imgCurve->Picture()->Bitmap())
        DrawCrosshairOn(*shown, Curves.CurveLUT[static_cast<size_t>(Curves.CurChannel)], CrossX);
    imgCurve->Repaint();
}

void TFormCurvesCorrection::ShowPreview(bool mapped) {
    // No preview made (an image under 2 pixels a side): the view keeps what it shows.
    if (!PreviewSrc || PreviewSrc->IsEmpty()) return;
    imgView->LockPaint();
    // Each call starts again from PreviewSrc, so the curves are applied to the preview only once.
    imgView->IEBitmap()->Assign(*PreviewSrc);
    imgView->Update();
    if (mapped && ImgLoaded) ApplyCurveLUT(Curves.CurveLUT, *imgView->IEBitmap());
    imgView->UnLockPaint();
    imgView->Repaint();
}

void TFormCurvesCorrection::MakePreviewImage() {
    if (!TheImage || !PreviewSrc) return;
    // FitSize fits the image into the view's client area; a result under 2 pixels a side leaves
    // the old preview.
    const auto [w, h] = FitSize(TheImage->Width(), TheImage->Height(), imgView->ClientWidth(), imgView->ClientHeight());
    if (w < 2 || h < 2) return;
    PreviewSrc->Allocate(w, h, pictor::ie24RGB);
    PreviewSrc->RemoveAlphaChannel();
    // Resampling fills PreviewSrc, and DrawCurve then shows it mapped.
    pictor::_IEResampleIEBitmap(*TheImage, *PreviewSrc, pictor::rfWICFant, pictor::TIEProgressEvent(), nullptr);
    DrawCurve();
}

void TFormCurvesCorrection::chkAltClick(rtl::TObject*) { MakePreviewImage(); }

void TFormCurvesCorrection::imgViewMouseDown(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    // Pressing shows the preview unmapped and releasing maps it again, for a before-and-after
    // comparison.
    ShowPreview(false); // before
}

void TFormCurvesCorrection::imgViewMouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    // From PreviewSrc again, so a release without its press cannot map the preview twice.
    ShowPreview(true);
}

void TFormCurvesCorrection::imgViewMouseWheel(rtl::TObject*, vcl::TShiftState, int, rtl::TPoint, bool& Handled) {
    Handled = true; // the preview keeps its size: the wheel does nothing
}

// ---- The curve area ----

void TFormCurvesCorrection::DeleteCurvePoint(int i) {
    const int k = Curves.CurChannel;
    if (Curves.nPts[k] == 2) {
        vcl::ShowMessage("At least two points must exist.");
        return;
    }
    // Removing a point shifts the indices, so the selection is cleared.
    if (RemoveCurvePoint(Curves, i)) {
        SelPoint = -1;
        CurvesChangedSinceApply = true;
        DrawCurve();
    }
}

namespace {

// The first point of curve k within the hit radius of (x, y), or -1.
int HitPoint(const TCurveSet& c, int x, int y) {
    const int k = c.CurChannel;
    // Points are numbered 1 to nPts; index 0 is not searched.
    for (int i = 1; i <= c.nPts[k]; ++i)
        if (PointInRadius(c.ptX[k][i], c.ptY[k][i], x, y, HitRadius)) return i;
    return -1;
}

} // namespace

void TFormCurvesCorrection::imgCurveMouseDown(rtl::TObject*, vcl::TMouseButton Button, vcl::TShiftState, int X,
                                              int Y) {
    if (X <= CurvePlotLeft || X >= CurvePlotBottom) return;
    const int x = PointX(X), y = PointY(Y);
    const int k = Curves.CurChannel;
    int& n = Curves.nPts[k];
    int* px = Curves.ptX[k];
    int* py = Curves.ptY[k];
    // The hit point stays in SelPoint so that imgCurveMouseMove drags it until release.
    SelPoint = HitPoint(Curves, x, y);
    if (Button == vcl::mbLeft) {
        if (SelPoint == -1) {
            // A press at an existing point's input picks that point up (a second point with the
            // same input would make a spline interval of width 0).
            for (int i = 1; i <= n; ++i)
                if (px[i] == x) SelPoint = i;
            if (SelPoint != -1) {
                py[SelPoint] = y;
                CurvesChangedSinceApply = true;
            } else if (n <= CurveEditorMaxPoints - 1) {
                SelPoint = AddCurvePoint(Curves, x, y);
                CurvesChangedSinceApply = true;
            }
        } else if (SelPoint != n) {
            py[SelPoint] = y;
            const bool between = SelPoint == 1 ? x < px[2] : (px[SelPoint - 1] < x && x < px[SelPoint + 1]);
            if (between) px[SelPoint] = x;
            CurvesChangedSinceApply = true;
        }
    } else if (Button == vcl::mbRight) {
        // With two points, a right press calls DeleteCurvePoint even without a hit, so the
        // two-point message still appears.
        if (SelPoint != -1 || n == 2) DeleteCurvePoint(SelPoint);
    }
    DrawCurve();
}

void TFormCurvesCorrection::imgCurveMouseMove(rtl::TObject*, vcl::TShiftState Shift, int X, int Y) {
    // The crosshair follows every move, with or without a button held.
    CrossX = std::min(X - CurvePlotLeft, 255);
    if (!(Shift & vcl::ssLeft)) {
        DrawCurveCrosshair();
        return;
    }
    const int x = PointX(X), y = PointY(Y);
    const int k = Curves.CurChannel;
    const int n = Curves.nPts[k];
    int* px = Curves.ptX[k];
    int* py = Curves.ptY[k];
    // A drag that starts off a point can pick one up as it passes over.
    if (SelPoint == -1) SelPoint = HitPoint(Curves, x, y);
    if (SelPoint >= 1 && SelPoint <= n) {
        const int i = SelPoint;
        if (i == 1) {
            // n < 2 avoids reading px[2]; the first point's x must stay left of the second and the
            // last point's x right of the one before it, keeping the inputs strictly increasing.
            if (n < 2 || x < px[2]) px[1] = x;
        } else if (i == n) {
            if (x > px[n - 1]) px[n] = x;
        } else if (px[i - 1] < x && x < px[i + 1]) {
            px[i] = x;
        }
        py[i] = y;
        CurvesChangedSinceApply = true;
    }
    DrawCurve();
}

void TFormCurvesCorrection::imgCurveMouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    // Releasing the button ends any drag.
    SelPoint = -1;
    DrawCurve();
}

// ---- Buttons ----

void TFormCurvesCorrection::rbRGBClick(rtl::TObject* Sender) {
    auto* c = dynamic_cast<rtl::TComponent*>(Sender);
    if (!c) return;
    // Out-of-range tags are clamped to a valid channel.
    Curves.CurChannel = std::clamp(static_cast<int>(c->Tag), 0, CurveChannels - 1);
    PaintHistogram(Curves.CurChannel);
    DrawCurve();
}

void TFormCurvesCorrection::cbChannelChange(rtl::TObject*) {
    const int i = cbChannel->ItemIndex();
    if (i < 0) return;
    // Items 0 to 2 are red, green and blue (channels 1 to 3); item 3 is RGB (channel 0).
    Curves.CurChannel = i == 3 ? 0 : i + 1;
    PaintHistogram(Curves.CurChannel);
    DrawCurve();
}

void TFormCurvesCorrection::Reset1Click(rtl::TObject* Sender) {
    SelPoint = -1;
    auto* c = dynamic_cast<rtl::TComponent*>(Sender);
    // ResetAll1, with Tag 1, resets every channel; any other sender resets only the current one.
    if (c && c->Tag != 0) Curves.ResetAll();
    else Curves.ResetCurve(Curves.CurChannel);
    CurvesChangedSinceApply = true;
    DrawCurve();
}

void TFormCurvesCorrection::ApplyToMainImage() {
    if (!ImgLoaded || !fMainView) return;
    pictor::TIEBitmap* layer = fMainView->IEBitmap();
    if (!layer || layer->IsEmpty()) return;
    fMainView->LockPaint();
    // Paint is unlocked on any exception before it is rethrown, so the main view is not left
    // locked.
    try {
        // Mapped as 24-bit pixels only; another format is converted first (alpha kept).
        if (layer->PixelFormat() != pictor::ie24RGB) layer->ConvertTo(pictor::ie24RGB);
        ApplyCurveLUT(Curves.CurveLUT, *layer);
    } catch (...) {
        fMainView->UnLockPaint();
        throw;
    }
    fMainView->UnLockPaint();
    fMainView->Repaint();
    fMainView->Update();
    // These flags let Ok skip applying again when nothing changed since the last Apply, e.g. Apply
    // followed by Ok maps the image once, not twice.
    ACurveApplied = true;
    CurvesChangedSinceApply = false;
}

void TFormCurvesCorrection::Apply1Click(rtl::TObject*) { ApplyToMainImage(); }

void TFormCurvesCorrection::Ok1Click(rtl::TObject*) {
    if (!ACurveApplied || CurvesChangedSinceApply) ApplyToMainImage();
    SetModalResult(vcl::mrOk);
}

// Closing does not undo what Apply already did to the main image.
void TFormCurvesCorrection::Cancel1Click(rtl::TObject*) { Close(); }

// ---- Opening ----

void OpenCurvesDialog(rtl::TComponent* owner, pictor::TPictorView& view, qorvcomps::TIEProc_EX& proc) {
    if (view.IsEmpty()) return;
    // The preview stays locked until the dialog is gone, whichever way it ends.
    qorvcomps::TPreviewLock lock(proc);
    // The deleter clears the global before freeing, so it never points at a freed form.
    struct TFree {
        void operator()(TFormCurvesCorrection* f) const {
            if (FormCurvesCorrection == f) FormCurvesCorrection = nullptr;
            f->Free();
        }
    };
    std::unique_ptr<TFormCurvesCorrection, TFree> dialog(vcl::CreateForm<TFormCurvesCorrection>(owner, &view));
    FormCurvesCorrection = dialog.get();
    // The undo step is saved before the dialog can change the image.
    view.Proc().SaveUndo("", pictor::ieuImage, false);
    dialog->LoadImage(*view.IEBitmap());
    // ShowModal blocks; when it returns or throws, the unique_ptr frees the dialog.
    dialog->ShowModal();
}

} // namespace tonvale
