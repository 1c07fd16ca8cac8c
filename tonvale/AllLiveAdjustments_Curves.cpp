// The "  Curve" button: the curves dialog on the current layer.
#include "AllLiveAdjustments.h"
#include "platform/pictor/IECommand.h"
#include "uCurvesCorrection.h"

namespace tonvale {

// The dialog writes the current layer directly; the opening's undo step in the view's own list
// restores it, and the live preview stays locked while the dialog is open.
void TPellumin::btnCurveClick(rtl::TObject*) {
    if (PictorView1->IsEmpty()) return;
    RunCommand("apply the curves", [&] { OpenCurvesDialog(this, *PictorView1, *IEProcEX1); },
                         &PictorView1->Proc());
}

} // namespace tonvale
