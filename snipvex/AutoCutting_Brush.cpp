// The eraser and restore brush: the brush kind, the undo step and parameters before a stroke,
// and when strokes start and stop.
#include "AutoCutting.h"

namespace snipvex {

void TfrmAutoCutting::BindRestoreBrush() { fEngineBound = false; }

void TfrmAutoCutting::UnbindBrush() { fEngineBound = false; }

void TfrmAutoCutting::StopBrush() { fStrokeStarted = false; }

bool TfrmAutoCutting::StrokeBusy() const { return fStrokeStarted; }

void TfrmAutoCutting::TBPaintClick(rtl::TObject*) {
    Trace("TBPaintClick");
    PictorView1->MouseInteract = 0;
    BindRestoreBrush();
    fPeModePaint = true;
    PictorView1->SetCursor(crPackPen);
}

void TfrmAutoCutting::TBPaintUndoClick(rtl::TObject*) {
    Trace("TBPaintUndoClick");
    PictorView1->MouseInteract = 0;
    fPeModePaint = true;
    PictorView1->SetCursor(crPackEraser);
}

void TfrmAutoCutting::SaveUndo() {
    PictorView1->Proc().SaveUndo();
    PictorView1->Proc().ClearAllRedo();
    Layer0Edited();
}

void TfrmAutoCutting::StartBrushStroke(vcl::TMouseButton, vcl::TShiftState) {
    // Strokes need an image and a bound engine; radius 0 paints nothing.
    if (!fEngineBound || PictorView1->IsEmpty() || tbRadius->Position() <= 0) return;
}

void TfrmAutoCutting::PictorView1MouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {}

} // namespace snipvex
