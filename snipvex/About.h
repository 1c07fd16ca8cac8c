// The cut-out program's about box: its picture and its own icon, closed with the window's close
// button.
#pragma once

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace snipvex {

class TAboutBox : public vcl::TForm {
public:
    explicit TAboutBox(rtl::TComponent* owner = nullptr);
    std::string ClassName() const override { return "TAboutBox"; }
    vcl::TImage* imgMainImage = nullptr;
    vcl::TButton* OKButton = nullptr; // hidden, below the client area
};

extern TAboutBox* AboutBox;

} // namespace snipvex
