// Opening, saving, the hand-back "Temp.png", closing the image, undo and redo, reset, the zoom
// bar, the about box and the hidden pixel readout.
#include <cmath>
#include <exception>
#include <memory>

#include "About.h"
#include "AutoCutting.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "processing/IEColorConv.h"
#include "processing/PictorProc.h"

namespace snipvex {

namespace {
// A zoom in percent as a bar position: never a cast of a value beyond int.
int ZoomToBar(double zoom) { return static_cast<int>(std::fmax(-1e9, std::fmin(1e9, zoom))); }
} // namespace

void TfrmAutoCutting::SpeedButton7Click(rtl::TObject*) {
    Trace("SpeedButton7Click");
    if (StrokeBusy()) return;
    PictorView1->SetVisible(true);
    OpenPictorDialog1->StartInFolderOf(PhotoFileName);
    if (!OpenPictorDialog1->Execute()) return;
    if (!LoadImage(OpenPictorDialog1->FileName, true)) return;
    SetupAutoCutting();
}

void TfrmAutoCutting::SpeedButton1Click(rtl::TObject*) {
    Trace("SpeedButton1Click");
    if (StrokeBusy()) return;
    if (PictorView1->IsEmpty()) {
        vcl::ShowMessage("There is no image to save.");
        return;
    }
    if (!SaveDialogPSD->Execute()) return;
    const std::string fileName = SaveDialogPSD->FileName;
    // Only the writing is tried again when undo steps go to make room: the dialog is asked once.
    pictor::TPictorProcCore* proc = &PictorView1->Proc();
    pictor::IERunCommandWithRoom(
        "save the picture",
        [&] {
            try {
                // PNG takes the current layer, PSD every layer; the view is not changed.
                PictorView1->IO().SaveToFile(fileName, 0);
            } catch (const std::exception& e) {
                // A shortage is the command's to tell, in its own words.
                if (pictor::IEIsOutOfMemory(e)) throw;
                vcl::ShowMessage(std::string("Error while Saving Image.\n") + e.what());
            }
        },
        pictor::TIERoom{{proc}, nullptr}, proc);
}

void TfrmAutoCutting::SpeedButton21Click(rtl::TObject*) {
    Trace("SpeedButton21Click");
    if (StrokeBusy()) return;
    if (PictorView1->IsEmpty()) {
        vcl::ShowMessage("There is no image to hand back.");
        return;
    }
    // Several layers into a bitmap of their own; a sole layer is written as it is, without a copy
    // of the whole picture beside it. The view stays as it is until the file is written.
    std::unique_ptr<pictor::TIEBitmap> flat;
    pictor::TIEBitmap* picture = PictorView1->Layers(0)->Bitmap();
    if (PictorView1->LayersCount() != 1) {
        flat = PictorView1->Flatten(true);
        picture = flat.get();
    }
    try {
        pictor::TPictorIO(picture).SaveToFile(ProgramFolder() + "Temp.png", 0);
    } catch (const std::exception& e) {
        if (pictor::IEIsOutOfMemory(e)) throw;
        vcl::ShowMessage(std::string("Error while Saving Image.\n") + e.what());
        return;
    }
    Close();
}

void TfrmAutoCutting::FileCloseItemClick(rtl::TObject*) {
    Trace("FileCloseItemClick");
    if (StrokeBusy()) return;
    // No brush and no pending key on an empty view.
    tmrUpdateChromaKey->SetEnabled(false);
    fPeModePaint = false;
    UnbindBrush();
    PictorView1->LayersClear();
    PictorView1->Blank();
    PictorView1->ClearAll();
    Layer0Edited();
}

void TfrmAutoCutting::FileExitItemClick(rtl::TObject*) {
    Trace("FileExitItemClick");
    Close();
}

void TfrmAutoCutting::btnUndoClick(rtl::TObject*) {
    Trace("btnUndoClick");
    pictor::TPictorProc& proc = PictorView1->Proc();
    if (StrokeBusy() || !proc.CanUndo()) return;
    proc.SaveRedo();
    proc.Undo();
    proc.ClearUndo();
    Layer0Edited();
}

void TfrmAutoCutting::btnRedoClick(rtl::TObject*) {
    Trace("btnRedoClick");
    pictor::TPictorProc& proc = PictorView1->Proc();
    if (StrokeBusy() || !proc.CanRedo()) return;
    proc.SaveUndoOfRedo();
    proc.Redo();
    proc.ClearRedo();
    Layer0Edited();
}

void TfrmAutoCutting::btnResetClick(rtl::TObject*) {
    Trace("btnResetClick");
    // Needs an image and its source copy (Close keeps the copy but empties the view).
    if (StrokeBusy() || !HasImage()) return;
    rgModes->SetItemIndex(1);
    PictorView1->Deselect();
    InitializeControls();
    ResetChromaKeyImage();
}

void TfrmAutoCutting::btnFitClick(rtl::TObject*) {
    Trace("btnFitClick");
    PictorView1->Fit(true);
    trkZoom->SetPosition(ZoomToBar(std::nearbyint(PictorView1->Zoom())));
}

void TfrmAutoCutting::trkZoomChange(rtl::TObject*) {
    Trace("trkZoomChange");
    PictorView1->SetZoom(trkZoom->Position());
}

void TfrmAutoCutting::ZoomIn1Click(rtl::TObject*) {
    Trace("ZoomIn1Click");
    if (!PictorView1->IsEmpty()) PictorView1->ZoomIn();
}

void TfrmAutoCutting::ZoomOut1Click(rtl::TObject*) {
    Trace("ZoomOut1Click");
    if (!PictorView1->IsEmpty()) PictorView1->ZoomOut();
}

void TfrmAutoCutting::PictorView1ViewChange(rtl::TObject*, int) {
    Trace("PictorView1ViewChange");
    trkZoom->SetPosition(ZoomToBar(std::trunc(PictorView1->Zoom())));
}

void TfrmAutoCutting::HelpAboutItemClick(rtl::TObject*) {
    Trace("HelpAboutItemClick");
    if (AboutBox) AboutBox->ShowModal();
}

void TfrmAutoCutting::PictorView1Progress(rtl::TObject*, int) {}

void TfrmAutoCutting::PictorView1MouseMove(rtl::TObject*, vcl::TShiftState, int x, int y) {
    if (!HasImage()) return;
    const pictor::TIEBitmap* layer = PictorView1->Layers(0)->Bitmap();
    const int bx = PictorView1->XScr2Bmp(x), by = PictorView1->YScr2Bmp(y);
    if (bx < 0 || by < 0 || bx >= layer->Width() || by >= layer->Height()) return;
    if (bx >= fForegroundSrc->Width() || by >= fForegroundSrc->Height()) return;
    const pictor::TRGB c = fForegroundSrc->GetPixels(bx, by);
    const int a = layer->HasAlphaChannel() ? const_cast<pictor::TIEBitmap*>(layer)->AlphaChannel()->Pixels_ie8(bx, by) : 255;
    double h = 0, s = 0, l = 0;
    pictor::RGB2HSL(c, h, s, l);
    int Y = 0, Cb = 0, Cr = 0;
    pictor::IERGB2YCbCr(c, Y, Cb, Cr);
    int hv = 0, sv = 0, vv = 0;
    pictor::RGB2HSV(c, hv, sv, vv);
    uint16_t hb = 0, sb = 0, bb = 0;
    pictor::IERGBtoHSB(c.r, c.g, c.b, hb, sb, bb);
    std::string text = rtl::Format("Details for X=%d Y=%d:", {bx, by});
    text += rtl::Format("   RGBA=%d %d %d %d", {c.r, c.g, c.b, a});
    text += rtl::Format("   HSV=%f %f %f", {h, s, l});
    text += rtl::Format("   YCbCr=%d %d %d", {Y, Cb, Cr});
    text += rtl::Format("   HSV=%d %d %d", {hv, sv, vv});
    text += rtl::Format("   HSB=%d %d %d", {hb, sb, bb});
    HistogramBox1->MouseInteract = pictor::mhSelectValue;
    HistogramBox1->SetMinSelected(hv);
    lblDetail->SetCaption(text);
    lblDetail->Repaint();
}

} // namespace snipvex
