// The "Auto Correction" page's buttons and the automatic corrections of the "Batch Correction"
// page: fixed corrections, the computed ones (Auto Color, AutoColor, Auto Levels), the live-chain
// shortcuts and the automatic lighting.
#include "AllLiveAdjustments.h"

namespace tonvale {

void TPellumin::BuildCorrectionControls() {
    btnLevels = new vcl::TSpeedButton(this);
    btnLevels->Name = "btnLevels";
    btnLevels->SetParent(tsSkinTabSheet1);
    btnLevels->SetBounds(8, 8, 110, 30);
    btnLevels->SetCaption("Levels");
    btnLevels->SetVisible(false);
}

void TPellumin::WireCorrectionHandlers() {
    using rtl::TObject;
    btnLevels->OnClick = [this](TObject* s) { btnLevelsClick(s); };
}

} // namespace tonvale
