// The three modes, the selection tools of the left tool bar, the cut and the magic wand's
// settings dialog.
#include <memory>

#include "AutoCutting.h"
#include "MagicWandSettings.h"
#include "platform/rtl/SysUtils.h"
#include "processing/PictorProc.h"

namespace snipvex {

namespace {
// Every selection tool gets these options through SetInteraction when toolOptions is true: an
// animated outline, a selection that can be resized and moved, and scrolling while selecting.
constexpr pictor::TIESelectionOptions ToolOptions =
    pictor::iesoAnimated | pictor::iesoSizeable | pictor::iesoMoveable | pictor::iesoCanScroll;
}

// The view's interaction passes through 0 before it takes the new flags. showSelection only ever
// turns the visible selection on, never off. With toolOptions false, the selection options stay as
// the previous tool left them.
void TfrmAutoCutting::SetInteraction(pictor::TIEMouseInteract interact, bool toolOptions, bool showSelection) {
    if (showSelection) PictorView1->VisibleSelection = true;
    PictorView1->MouseInteract = 0;
    PictorView1->MouseInteract = interact;
    if (toolOptions) PictorView1->SelectionOptions = ToolOptions;
    PictorView1->ForceALTkey = false;
}

// Every case clears the view's interaction. Index 0 also ends painting and shows the auto-cut
// cursor. Index 1 only sets selection mode and leaves fPeModePaint as it was. Index 2 turns
// painting on. Any other index changes nothing.
void TfrmAutoCutting::rgModesClick(rtl::TObject*) {
    Trace("rgModesClick");
    switch (rgModes->ItemIndex()) {
    case 0:
        SelectionMode = false;
        PictorView1->MouseInteract = 0;
        fPeModePaint = false;
        PictorView1->SetCursor(crAutoCutting);
        break;
    case 1:
        SelectionMode = true;
        PictorView1->MouseInteract = 0;
        break;
    case 2:
        SelectionMode = false;
        PictorView1->MouseInteract = 0;
        fPeModePaint = true;
        break;
    default: break;
    }
}

// This is the hand tool: zoom and scroll with no selection options. It passes false, false to
// SetInteraction, so the options are cleared here. It leaves SelectionMode as it was.
void TfrmAutoCutting::SpeedButton6Click(rtl::TObject*) {
    Trace("SpeedButton6Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    fPeModePaint = false;
    SetInteraction(pictor::miZoom | pictor::miScroll, false, false);
    PictorView1->SelectionOptions = 0;
    PictorView1->SetCursor(crPackHand);
}

// This is the only selection tool here that sets SelectionMode itself. The others rely on the mode
// group's index 1.
void TfrmAutoCutting::SpeedButton5Click(rtl::TObject*) {
    Trace("SpeedButton5Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    SelectionMode = true;
    SetInteraction(pictor::miSelect, true, true);
    PictorView1->SetCursor(crRectSelect);
}

void TfrmAutoCutting::SpeedButton9Click(rtl::TObject*) {
    Trace("SpeedButton9Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    SetInteraction(pictor::miSelectCircle, true, true);
    PictorView1->SetCursor(crPackCross);
}

// The polygon and lasso flags are set together, so the view offers both ways of drawing the
// outline from one button.
void TfrmAutoCutting::SpeedButton8Click(rtl::TObject*) {
    Trace("SpeedButton8Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    PictorView1->Proc().SaveUndo();
    SetInteraction(pictor::miSelectPolygon | pictor::miSelectLasso, true, true);
    PictorView1->SetCursor(crLassoSelect);
    PictorView1->Proc().SaveUndo();
    fPeModePaint = false;
    if (PictorView1->CanFocus()) PictorView1->SetFocus();
}

void TfrmAutoCutting::SpeedButton10Click(rtl::TObject*) {
    Trace("SpeedButton10Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    SetInteraction(pictor::miSelectMagicWand, true, true);
    PictorView1->SetCursor(crPackCross);
}

// The dialog is owned here and freed on every return. The bar is set from the up-down's position
// rather than the view's value, so both start equal. Tolerance and mode reach the view only on
// mrOk. A checked box maps to iewGlobal and an unchecked one to iewExclusive.
void TfrmAutoCutting::spSkinSpeedButton7Click(rtl::TObject*) {
    Trace("spSkinSpeedButton7Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    std::unique_ptr<TfrmMagicWandSettings> dlg(vcl::CreateForm<TfrmMagicWandSettings>(this));
    dlg->udTolerance->SetPosition(PictorView1->MagicWandTolerance);
    dlg->tbTolerance->SetPosition(dlg->udTolerance->Position());
    // The box stands for every similar pixel of the image, in both directions.
    dlg->chkContegious->SetChecked(PictorView1->MagicWandMode == pictor::iewGlobal);
    if (dlg->ShowModal() == vcl::mrOk) {
        vcl::TBusyCursor busy;
        PictorView1->MagicWandTolerance = dlg->udTolerance->Position();
        PictorView1->MagicWandMode = dlg->chkContegious->Checked() ? pictor::iewGlobal : pictor::iewExclusive;
    }
}

// A mask depth of 8 lets the selection hold graded values for the feather. The width comes from
// the edit and falls back to 0 when the text is not a number, for example "abc" gives 0. This runs
// even on an empty view.
void TfrmAutoCutting::spSkinSpeedButton6Click(rtl::TObject*) {
    Trace("spSkinSpeedButton6Click");
    PictorView1->SelectionMaskDepth = 8;
    PictorView1->MakeSelectionFeather(rtl::StrToIntDef(edtEdgeFeather->Text(), 0));
    PictorView1->VisibleSelection = true;
}

// The inversion acts on the current selection. The mode group is moved to index 1 first, as the
// other selection tools do.
void TfrmAutoCutting::spSkinSpeedButton8Click(rtl::TObject*) {
    Trace("spSkinSpeedButton8Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    PictorView1->InvertSelection();
}

void TfrmAutoCutting::spSkinSpeedButton9Click(rtl::TObject*) {
    Trace("spSkinSpeedButton9Click");
    if (PictorView1->IsEmpty()) return;
    rgModes->SetItemIndex(1);
    PictorView1->Deselect();
}

// The cut needs an image, no stroke in progress and a selection; only the first two leave the mode
// group as it is. The order is an undo step, then alpha 0 inside the selection, then another undo
// step, then white to white handed to SetTransparentColors, and last Layer0Edited so the rest of
// the form sees the new layer.
void TfrmAutoCutting::spSkinSpeedButton10Click(rtl::TObject*) {
    Trace("spSkinSpeedButton10Click");
    if (PictorView1->IsEmpty() || StrokeBusy()) return;
    rgModes->SetItemIndex(1);
    if (!PictorView1->Selected()) return;
    pictor::TPictorProc& proc = PictorView1->Proc();
    // Nothing outside the selection changes: the three steps hold its box, not the whole layer
    // (on a large picture three copies of it had stayed in memory for every cut).
    const pictor::TIESelectionBoxUndo boxSteps(proc);
    proc.SaveUndo();
    PictorView1->SetSelectedAreaAlpha(0);
    proc.SaveUndo();
    const pictor::TRGB white{255, 255, 255};
    proc.SetTransparentColors(white, white, 0);
    Layer0Edited();
}

// Unlike SpeedButton6Click, this gives scrolling only, with no zoom. It does not check for an
// empty view and does not touch the mode group.
void TfrmAutoCutting::tbPanZoomClick(rtl::TObject*) {
    Trace("tbPanZoomClick");
    PictorView1->MouseInteract = pictor::miScroll;
    PictorView1->SelectionOptions = 0;
    PictorView1->ForceALTkey = false;
    PictorView1->SetCursor(crPackHand);
}

// The lasso flag is added to whatever interaction is current rather than replacing it.
void TfrmAutoCutting::TBSelectClick(rtl::TObject*) {
    Trace("TBSelectClick");
    PictorView1->MouseInteract |= pictor::miSelectLasso;
    fPeModePaint = false;
    PictorView1->SetCursor(crLassoTool);
}

} // namespace snipvex
