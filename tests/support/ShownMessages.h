// What the windows told the user, as the dialog script logged it: the tests of a command that
// must finish silently, or say one thing once, read it here.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"

namespace testdialogs {

// The texts of the messages and errors shown, in order; withBoxes adds message dialogs and boxes
// (file dialogs are never counted).
inline std::vector<std::string> ShownMessages(bool withBoxes = false) {
    std::vector<std::string> shown;
    for (const vcl::TDialogLogEntry& e : vcl::DialogScript().Log())
        if (e.Kind == vcl::TDialogKind::Message || e.Kind == vcl::TDialogKind::Exception ||
            (withBoxes && (e.Kind == vcl::TDialogKind::MessageDlg || e.Kind == vcl::TDialogKind::MessageBox)))
            shown.push_back(e.Text);
    return shown;
}

// The same, each in brackets, for a failure note.
inline std::string ShownMessagesText() {
    std::string all;
    for (const std::string& text : ShownMessages(true)) all += "[" + text + "]";
    return all;
}

} // namespace testdialogs
