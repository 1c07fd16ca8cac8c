// Stands in for the toolkit's picture dialogs while it lives: records what a dialog held when it
// was shown (starting folder, the save dialog's image) and answers with a file name, after act
// has had its turn at the dialog (as the user's "Advanced" choices would).
#pragma once

#include <functional>
#include <string>

#include "platform/pictor/IEPictureDialogs.h"

namespace testimg {

struct TFakePictureDialogs : pictor::TIEPictureDialogBackend {
    TFakePictureDialogs() { pictor::SetPictureDialogBackend(this); }
    ~TFakePictureDialogs() override { pictor::SetPictureDialogBackend(nullptr); }
    TFakePictureDialogs(const TFakePictureDialogs&) = delete;
    TFakePictureDialogs& operator=(const TFakePictureDialogs&) = delete;

    std::string answer; // "": cancel
    std::function<void(pictor::TOpenPictorDialog&)> act;
    // Seen at the last Execute.
    int shown = 0;
    std::string initialDir;
    int previewWidth = -1, previewHeight = -1; // -1: no image to preview

    bool Execute(pictor::TOpenPictorDialog& dialog) override {
        ++shown;
        initialDir = dialog.InitialDir;
        previewWidth = previewHeight = -1;
        if (auto* save = dynamic_cast<pictor::TSavePictorDialog*>(&dialog); save && save->PreviewImage) {
            previewWidth = save->PreviewImage->Width();
            previewHeight = save->PreviewImage->Height();
        }
        if (act) act(dialog);
        if (answer.empty()) return false;
        dialog.FileName = answer;
        dialog.Files.assign(1, answer);
        return true;
    }
};

} // namespace testimg
