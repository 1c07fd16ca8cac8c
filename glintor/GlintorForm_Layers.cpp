// The effect layer's commands (opacity, Preview, quarter turn, inversion, the correction
// previews) and the layer commands the command bar keeps out of reach: layer and blend lists,
// duplicate, merge, merge all, skin, the fixed mask and gradient layers, one-step undo and redo,
// and the zoom field that mirrors the view.
//
// The opacity bar and the Preview box address layer 1, the effect layer, whatever is current;
// the other commands work on the current layer.
#include <algorithm>
#include <cmath>

#include "glintor/GlintorForm.h"
#include "platform/rtl/ScopedValue.h"
#include "platform/pictor/IERenderOperationNames.h"
#include "platform/pictor/IEUndo.h"
#include "processing/PictorProc.h"

namespace glintor {

namespace {

// The corrections the "All Correction " button offers, in the dialog's page order.
constexpr pictor::TPreviewEffects CorrectionPages =
    pictor::PreviewEffects({pictor::peContrast, pictor::peHSV, pictor::peHSL, pictor::peRGB, pictor::peEqualize,
                            pictor::peFFT, pictor::peGamma, pictor::peSharpen, pictor::peAutoEnhance});

} // namespace

void TfrmGlintor::tbTransparencyChange(rtl::TObject*) {
    if (PictorView1->IsEmpty() || PictorView1->LayersCount() < 2) return;
    PictorView1->Layers(1)->Opacity = tbTransparency->Position() / 100.0;
    PictorView1->Update();
}

void TfrmGlintor::cxVisibleClick(rtl::TObject*) {
    if (PictorView1->IsEmpty() || PictorView1->LayersCount() < 2) return;
    PictorView1->SetLayersCurrent(1);
    PictorView1->Layers(1)->Visible = cxVisible->Checked();
    PictorView1->Update();
}

void TfrmGlintor::SpeedButton30Click(rtl::TObject*) {
    if (PictorView1->IsEmpty() || PictorView1->LayersCount() < 2) return;
    PictorView1->Proc().Rotate(90.0, pictor::ierFast, -1);
}

void TfrmGlintor::spSkinSpeedButton8Click(rtl::TObject*) {
    // The photo and its effect alone are not enough: an Effect Style mask must lie above them.
    if (PictorView1->IsEmpty() || PictorView1->LayersCount() < 3) return;
    PictorView1->Proc().Negative();
}

void TfrmGlintor::btn2Click(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    PictorView1->Proc().SaveUndo("", pictor::ieuImage);
    // Its closing activates the window before the chosen page is applied: the activation (fit,
    // repaint, layer list and preview) runs again on the result, or the layer preview stays old.
    if (PictorView1->Proc().DoPreviews(CorrectionPages, true, -1, -1, -1, -1)) FormActivate(this);
}

void TfrmGlintor::cboBlendModesChange(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    const int line = cboBlendModes->ItemIndex();
    if (line < 0 || line >= pictor::kIEListedRenderOperations) return;
    PictorView1->CurrentLayer()->Operation = static_cast<pictor::TIERenderOperation>(line);
    PictorView1->Update();
}

void TfrmGlintor::ListBox1Click(rtl::TObject*) {
    const int line = ListBox1->ItemIndex();
    if (line < 0) return;
    ActivateLayer(ListBox1->Items.Count() - line - 1);
}

void TfrmGlintor::ActivateLayer(int index) {
    PictorView1->SetLayersCurrent(index);
    ShowLayerPreview(index);
}

void TfrmGlintor::cmdDuplicateLayeryClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    if (PictorView1->Selected()) PictorView1->Deselect();
    // The selection lies in the current layer's own bitmap coordinates, corners inclusive: the
    // whole layer, wherever it is placed and however it is stretched.
    const pictor::TIELayer* layer = PictorView1->CurrentLayer();
    PictorView1->SelectRect(0, 0, layer->BitmapWidth() - 1, layer->BitmapHeight() - 1);
    PictorView1->Proc().SaveUndo("", pictor::ieuImage);
    PictorView1->LayersCreateFromSelection();
    PictorView1->Deselect();
    PictorView1->Update();
    RefreshLayerList();
}

void TfrmGlintor::cmdMergeLayersClickClick(rtl::TObject*) {
    if (PictorView1->LayersCount() < 2) return;
    PictorView1->SetLayersCurrent(PictorView1->LayersCount() - 1);
    // The preview's copy of the layer merged into is had first, so that a shortage refuses the merge
    // before the top layer has gone; the merged layer is then copied into it in place.
    auto preview = std::make_unique<pictor::TIEBitmap>();
    if (const pictor::TIEBitmap* lower = PictorView1->Layers(PictorView1->LayersCount() - 2)->Bitmap())
        preview->Assign(*lower);
    PictorView1->LayersMerge();
    ListLayerNames();
    ShowLayerPreview(PictorView1->LayersCurrent(), std::move(preview));
}

void TfrmGlintor::cmdApplyChannelOffsetClick(rtl::TObject*) {
    if (PictorView1->LayersCount() < 2) {
        RefreshLayerList();
        return;
    }
    // The preview's copy of the flattening (colour and alpha at the base layer's size) is had
    // first, so that a shortage refuses the merge before the layers have gone.
    const pictor::TIELayer& base = *PictorView1->Layers(0);
    auto preview = std::make_unique<pictor::TIEBitmap>(base.Width(), base.Height(), pictor::ie24RGB);
    preview->AlphaChannel();
    PictorView1->LayersMergeAll(true);
    ListLayerNames();
    ShowLayerPreview(PictorView1->LayersCurrent(), std::move(preview));
}

void TfrmGlintor::SpeedButton6Click(rtl::TObject*) {
    if (PictorView1->IsEmpty() || !PictorView1->Selected()) return;
    // The alpha changes before the undo step is taken: the selection's box as it was is kept
    // aside, for the command to put back should memory run out further on.
    if (pictor::TIEBitmap* layer = PictorView1->IEBitmap()) {
        const pictor::TIEMask& m = *PictorView1->SelectionMask();
        std::shared_ptr<const pictor::TIEUndoSnapshot> before =
            pictor::TIEUndoSnapshot::Take(*layer, rtl::Rect(m.fX1, m.fY1, m.fX2 + 1, m.fY2 + 1));
        fCommandRollback = [layer, before] { before->Restore(*layer); };
    }
    PictorView1->SetSelectedAreaAlpha(0);
    PictorView1->Proc().SaveUndo("", pictor::ieuImage);
    PictorView1->Proc().SetTransparentColors(pictor::TRGB{0, 0, 0}, pictor::TRGB{255, 255, 255}, 0);
}

void TfrmGlintor::btnAddMaskFromFileClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // Read before the view changes: a missing or unreadable file is named and changes nothing.
    std::unique_ptr<pictor::TIEBitmap> mask = ReadProgramJpeg(ProgramFolder() + "Masks/A001.jpg");
    if (!mask) return;
    AddMaskLayer(std::move(mask));
    RefreshLayerList();
}

void TfrmGlintor::btnAddGradientLayerClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    // A fixed name from another system: it stays literal and is never found here.
    std::unique_ptr<pictor::TIEBitmap> gradient = ReadJpegAside("F:\\MyGradient.jpg");
    if (!gradient) return;
    {
        pictor::TIEUpdateLock lock(*PictorView1);
        AddLayerOverCurrent(std::move(gradient));
    }
    RefreshLayerList();
}

// ---- Undo ----

void TfrmGlintor::btn_undoClick(rtl::TObject*) { UndoStep(); }
void TfrmGlintor::btn_redoClick(rtl::TObject*) { RedoStep(); }

void TfrmGlintor::UndoStep() {
    pictor::TPictorProc& proc = PictorView1->Proc();
    if (PictorView1->IsEmpty() || !proc.CanUndo()) return;
    // The one step moves to the redo side; nothing older is left to reach.
    proc.SaveRedo("", pictor::ieuImage);
    proc.Undo();
    proc.ClearUndo();
    UpdateUndoButtons();
}

void TfrmGlintor::RedoStep() {
    pictor::TPictorProc& proc = PictorView1->Proc();
    if (PictorView1->IsEmpty() || !proc.CanRedo()) return;
    proc.SaveUndo("", pictor::ieuImage, false);
    proc.Redo();
    proc.ClearRedo();
    UpdateUndoButtons();
}

void TfrmGlintor::Button7Click(rtl::TObject*) { PictorView1->Deselect(); }

// ---- Zoom mirror ----

void TfrmGlintor::PictorView1ViewChange(rtl::TObject*, int) {
    // The field's own change event stays off while the view writes into it, so a wheel zoom
    // never comes back into the view; it is back on whichever way this ends.
    rtl::TScopedValue detached(SpinEdit_zoom->OnChange);
    SpinEdit_zoom->SetValue(static_cast<int>(std::clamp(std::nearbyint(PictorView1->Zoom()), -2e9, 2e9)));
}

void TfrmGlintor::SpinEdit_zoomChange(rtl::TObject*) { PictorView1->SetZoom(SpinEdit_zoom->Value()); }

} // namespace glintor
