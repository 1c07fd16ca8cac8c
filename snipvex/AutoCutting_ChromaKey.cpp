// The chroma-key cut-out: every control change is applied again from the image as loaded after
// 10 ms without a further change; the key colour comes from a click or a selection.
#include <cmath>

#include "AutoCutting.h"
#include "platform/rtl/SysUtils.h"
#include "processing/PictorProc.h"

namespace snipvex {

namespace {

// The processing object's automatic undo off for one call: the window saved the step itself.
class TAutoUndoOff {
public:
    explicit TAutoUndoOff(pictor::TPictorProc& proc) : fProc(proc), fSaved(proc.AutoUndo) { proc.AutoUndo = false; }
    ~TAutoUndoOff() { fProc.AutoUndo = fSaved; }
    TAutoUndoOff(const TAutoUndoOff&) = delete;
    TAutoUndoOff& operator=(const TAutoUndoOff&) = delete;

private:
    pictor::TPictorProc& fProc;
    bool fSaved;
};

} // namespace

void TfrmAutoCutting::ControlChange(rtl::TObject*) {
    Trace("ControlChange");
    if (!AutoCuttingMode()) return;
    lblSaturation->SetCaption(rtl::Format("Saturation (%d)", {trkSaturation->Position()}));
    DelayedApplyChromaKey();
}

void TfrmAutoCutting::trkToleranceChange(rtl::TObject*) {
    Trace("trkToleranceChange");
    if (!AutoCuttingMode()) return;
    lblTolerance->SetCaption(rtl::Format("Tolerance (%d)", {trkTolerance->Position()}));
    if (trkTolerance->Position() != fToleranceLastPosition) {
        fToleranceLastPosition = trkTolerance->Position();
        DelayedApplyChromaKey();
    }
}

void TfrmAutoCutting::CursorControlChange(rtl::TObject*) {
    Trace("CursorControlChange");
    if (!AutoCuttingMode()) return;
    tbPanZoomClick(this);
    cmbSetBackground->SetEnabled(rdbSetBackground->Checked());
    if (rdbMoveForeground->Checked()) {
        PictorView1->MouseInteract = pictor::miMoveLayers | pictor::miResizeLayers;
        return;
    }
    switch (cmbSetBackground->ItemIndex()) {
    case 0: PictorView1->MouseInteract = 0; break;
    case 1: PictorView1->MouseInteract = pictor::miSelect; break;
    case 2: PictorView1->MouseInteract = pictor::miSelectLasso; break;
    default: break; // no item: scrolling stays
    }
}

void TfrmAutoCutting::DelayedApplyChromaKey() {
    Trace("DelayedApplyChromaKey");
    tmrUpdateChromaKey->SetEnabled(false);
    tmrUpdateChromaKey->SetEnabled(true);
}

void TfrmAutoCutting::tmrUpdateChromaKeyTimer(rtl::TObject*) {
    Trace("tmrUpdateChromaKeyTimer");
    // Outside the mode the timer keeps running: the application waits for the mode's return,
    // and for a running stroke's end.
    if (!AutoCuttingMode() || StrokeBusy()) return;
    tmrUpdateChromaKey->SetEnabled(false);
    ApplyChromaKey();
}

void TfrmAutoCutting::ApplyChromaKey() {
    Trace("ApplyChromaKey");
    if (!HasImage()) return;
    PictorView1->SetLayersCurrent(0);
    pictor::TPictorProc& proc = PictorView1->Proc();
    // One undo step per application, of layer 0 as it stood: Undo brings back that, strokes and
    // cuts included. The selection path took it before its own reset.
    if (!fKeySnapshotPending) proc.SaveUndo("Remove Chroma-Key");
    fKeySnapshotPending = false;
    ResetChromaKeyImage();
    const TChromaKeyCall call{fKeyColor,
                              trkTolerance->Position() / 1000.0,
                              trkSaturation->Position(),
                              updEdgeFeather->Position(),
                              cmbHueReduction->ItemIndex() < 0 ? 0 : cmbHueReduction->ItemIndex(),
                              chkRemoveNoise->Checked()};
    if (OnRemoveChromaKey) OnRemoveChromaKey(call);
    {
        TAutoUndoOff noUndo(proc);
        proc.RemoveChromaKey(call.KeyColor, call.Tolerance, call.Saturation, call.FeatherEdges, call.HueReduction,
                             call.RemoveNoise);
    }
    PictorView1->Update();
    ProgressBar1->SetVisible(false);
}

void TfrmAutoCutting::ResetChromaKeyImage() {
    Trace("ResetChromaKeyImage");
    if (!fForegroundSrc || PictorView1->LayersCount() == 0) return;
    pictor::TIEBitmap* layer = PictorView1->Layers(0)->Bitmap();
    if (!layer) return;
    const pictor::TIEBitmap& src = *fForegroundSrc;
    // Rows copied into the layer's own storage when it has the copy's shape (every reset but
    // the first after a load): no new allocation of the whole image.
    if (layer->Width() == src.Width() && layer->Height() == src.Height() &&
        layer->PixelFormat() == src.PixelFormat() && layer->HasAlphaChannel() && src.HasAlphaChannel() &&
        !layer->IsEncapsulated()) {
        src.CopyRectTo(*layer, 0, 0, 0, 0, src.Width(), src.Height(), true);
        layer->AlphaChannel()->Full = const_cast<pictor::TIEBitmap&>(src).AlphaChannel()->Full;
    } else {
        layer->Assign(src);
    }
    PictorView1->Update();
}

void TfrmAutoCutting::SetKeyColor(const pictor::TRGB& value) {
    fKeyColor = value;
    pnlKeyColor->SetColor(static_cast<rtl::TColor>(value.r | (value.g << 8) | (value.b << 16)));
}

void TfrmAutoCutting::PictorView1MouseDown(rtl::TObject*, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                                           int y) {
    Trace("PictorView1MouseDown");
    if (fPeModePaint) {
        StartBrushStroke(button, shift);
        return;
    }
    if (!rdbSetBackground->Checked() || cmbSetBackground->ItemIndex() != 0) return;
    if (!fForegroundSrc || PictorView1->IsEmpty()) return;
    const int bx = PictorView1->XScr2Bmp(x), by = PictorView1->YScr2Bmp(y);
    if (bx < 0 || by < 0 || bx >= fForegroundSrc->Width() || by >= fForegroundSrc->Height()) return;
    // Always from the untouched copy, never from the edited layer.
    SetKeyColor(fForegroundSrc->GetPixels(bx, by));
    trkTolerance->SetPosition(210);
    DelayedApplyChromaKey();
}

void TfrmAutoCutting::PictorView1SelectionChange(rtl::TObject*) {
    Trace("PictorView1SelectionChange");
    if (!AutoCuttingMode() || !PictorView1->Selected()) return;
    if (!HasImage() || StrokeBusy()) return;
    PictorView1->SetLayersCurrent(0);
    // The reset rewrites layer 0: its undo step is taken now and stands for the application
    // this guess leads to.
    PictorView1->Proc().SaveUndo("Remove Chroma-Key");
    fKeySnapshotPending = true;
    ResetChromaKeyImage();
    if (cmbSetBackground->ItemIndex() == 2) PictorView1->InvertSelection();
    double tolerance = 0;
    SetKeyColor(PictorView1->Proc().GuessChromaKeyColor(tolerance));
    trkTolerance->SetPosition(ToleranceBarPosition(tolerance));
    DelayedApplyChromaKey();
    PictorView1->Deselect();
}

} // namespace snipvex
