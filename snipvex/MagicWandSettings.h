// The magic wand's settings dialog: tolerance (bar, up-down and edit kept equal) and whether
// every similar pixel of the image is taken.
#pragma once

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace snipvex {

class TfrmMagicWandSettings : public vcl::TForm {
public:
    explicit TfrmMagicWandSettings(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TfrmMagicWandSettings"; }
    vcl::TLabel* Label1 = nullptr;
    vcl::TTrackBar* tbTolerance = nullptr;
    vcl::TEdit* txtTolerance = nullptr;
    vcl::TUpDown* udTolerance = nullptr;
    vcl::TCheckBox* chkContegious = nullptr;
    vcl::TButton* OKBtn = nullptr;
    vcl::TButton* CancelBtn = nullptr;

    void tbToleranceChange(rtl::TObject* Sender);
    // Runs once the up-down has moved (its click), so the bar takes the position it moved to.
    void udToleranceChanging(rtl::TObject* Sender);
    void CancelBtnClick(rtl::TObject* Sender);
};

} // namespace snipvex
