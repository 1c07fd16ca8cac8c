// The eraser and restore brush on the paint engine: the engine's design values, the brush kind,
// the undo step and parameters before a stroke, and when strokes start and stop.
#include <exception>

#include "AutoCutting.h"

namespace snipvex {

using namespace qorvcomps;

void TfrmAutoCutting::SetUpBrushEngine() {
    KestuWinTab1->SetWinTabId("No active Tablet found");
    KestuWinTab1->SetEnabled(false);
    tPePaintParams& p = *PEM1->Params_Paint();
    p.SetMode(pemColor);
    p.SetSessionMode(sm_IgnoreSessionMemory);
    p.ShowBrushShape = true;
    p.ShowBrushWhenNotRunning = false;
    p.SetPrecision(50);
    p.Step = 10;
    p.SetEnableEditAlphaChannel(true);
    p.SetTransp(0);
    p.SetRadius(5);
    p.SetFeather(50);
    p.SetGradation(55);
    p.SetDithering(100);
    p.SetBlendmode(blmnormal);
    p.EnableAutoScroll = true;
    p.LargeSteps = false;
    p.Selective = false;
    p.SetSelTolerance(20);
    p.RotateBrush = false;
    p.ContinuousPainting = false;
    PEM1->Params_Color()->SetColor(0);
    tPeTabletParams& t = *PEM1->Params_Tablet();
    t.SetTablet(KestuWinTab1);
    t.SetTabletPressureVariation(700);
    t.SetTabletPressureUnlinearStrength(20);
    t.SetTablet_PressureSensitive(true);
    t.SetTablet_PressureMode(pmLinear);
    t.SetTablet_PressureDynamics(TPETabletPressureDynamics{pdBrushOpacity, pdBrushRadius});
    PEM1->Params_Cloning()->ShowBrush = false;
    TPeDeformationParams& w = *PEM1->Params_Warp();
    w.SetKind(dk_WhirlCW);
    w.SetStep(10);
    w.SetStepTime(100);
    w.SetAmount(0);
    PEM1->Params_Retouch()->SetKind(rk_Custom);
    PEM1->Params_Retouch()->SetAmount(0);
    PEM1->SetUpdateMode(umEachLine);
    PEM1->SetUpdatePriority(upHigh);
    PEM1->SetOnFinishedPainting([this](rtl::TObject*) { BrushStrokeFinished(); });
}

void TfrmAutoCutting::BindBrush(tpemode mode) {
    if (!PEM1) return;
    try {
        PEM1->Init(PictorView1, mode);
        fEngineBound = true;
    } catch (const std::exception& e) {
        // A layer the engine cannot paint: no stroke will start on it. A shortage is the
        // command's to tell.
        fEngineBound = false;
        if (pictor::IEIsOutOfMemory(e)) throw;
        vcl::Application->ShowException(e);
    }
}

void TfrmAutoCutting::UnbindBrush() {
    StopBrush();
    if (PEM1 && fEngineBound) PEM1->Init(nullptr, PEM1->Params_Paint()->Mode());
    fEngineBound = false;
}

void TfrmAutoCutting::StopBrush() {
    if (PEM1 && StrokeBusy()) PEM1->Engine()->EndStrokeAndWait();
}

bool TfrmAutoCutting::StrokeBusy() const {
    if (!PEM1) return false;
    const TPictorPaintEngine* e = PEM1->Engine();
    return e->StrokeRequested() || e->StrokeBusy() || e->IsRunning();
}

void TfrmAutoCutting::TBPaintClick(rtl::TObject*) {
    Trace("TBPaintClick");
    if (StrokeBusy()) return;
    PictorView1->MouseInteract = 0;
    BindBrush(pemHistory);
    fPeModePaint = true;
    PictorView1->SetCursor(crPackPen);
}

void TfrmAutoCutting::TBPaintUndoClick(rtl::TObject*) {
    Trace("TBPaintUndoClick");
    if (StrokeBusy()) return;
    PictorView1->MouseInteract = 0;
    BindBrush(pemEraseLayer);
    fPeModePaint = true;
    PictorView1->SetCursor(crPackEraser);
}

void TfrmAutoCutting::SaveUndo() {
    PictorView1->Proc().SaveUndo();
    PictorView1->Proc().ClearAllRedo();
    Layer0Edited();
}

void TfrmAutoCutting::StartBrushStroke(vcl::TMouseButton, vcl::TShiftState) {
    // A stroke needs an image and a bound engine; radius 0 paints nothing and saves no step.
    const int radius = tbRadius->Position();
    if (!fEngineBound || PictorView1->IsEmpty() || radius <= 0 || StrokeBusy()) return;
    // The stroke ends after this returns when the worker draws it: its undo step, and the redo
    // steps that step drops, stay in doubt until then (BrushStrokeFinished).
    fStrokeCommand.Begin("paint the stroke", &PictorView1->Proc());
    try {
        SaveUndo();
        PEM1->Params_Color()->SetColor(0xFFFFFF);
        PEM1->Params_Paint()->SetRadius(static_cast<uint32_t>(radius));
        PEM1->Params_Paint()->SetTransp(static_cast<uint8_t>(255 - tbOpacity->Position()));
        PEM1->Params_Paint()->Step = BrushStep(radius);
        PEM1->StartPainting();
    } catch (...) {
        fStrokeCommand.Finish(std::current_exception());
        return;
    }
    // No stroke came of it (the engine would not start one): nothing more will end the command.
    // A stroke drawn on this thread has ended it already.
    if (!StrokeBusy()) fStrokeCommand.Finish();
}

void TfrmAutoCutting::BrushStrokeFinished() {
    // A stroke that failed partway (most often its copy of the layer found no memory) leaves
    // nothing: the layer comes back from its own step, and that step goes.
    fStrokeCommand.Finish(PEM1->Engine()->LastError());
}

void TfrmAutoCutting::PictorView1MouseUp(rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    Trace("PictorView1MouseUp");
    // Elsewhere the stroke ends when the engine sees the view has lost the mouse capture.
    if (rgModes->ItemIndex() <= 0 && PEM1 && PEM1->IsRunning()) PEM1->StopPainting();
}

} // namespace snipvex
