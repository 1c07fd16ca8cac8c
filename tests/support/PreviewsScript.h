// The previews dialog answered in a test as a user would: one page chosen, one of its controls
// set, OK pressed (the next modal form shown must be the previews dialog).
#pragma once

#include <string>

#include "platform/pictor/PreviewsDialog.h"
#include "platform/vcl/Dialogs.h"

namespace testimg {

inline void ScriptPreviewsOk(pictor::TPreviewEffect page, const std::string& control, int value) {
    vcl::DialogScript().Modal([=](vcl::TCustomForm& form) {
        auto& d = dynamic_cast<pictor::TPreviewsDialog&>(form);
        d.PageControl()->SetActivePage(d.FindPage(page)->Sheet);
        d.UserSet(control, value);
        d.OkButton()->Click();
        return d.ModalResult();
    });
}

} // namespace testimg
