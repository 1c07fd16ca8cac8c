// The pack's picture file dialogs: the class library's file dialogs with filters made from the
// formats the pack reads (open) and writes (save), plus the preview and options flags.
#pragma once

#include <string>

#include "../vcl/Dialogs.h"

namespace pictor {

// "File grafici comuni (*.a;*.b...)|*.a;*.b...|Tutti (*.*)|*.*|" then one entry per read format:
// "Full Name (*.a;*.b)|*.a;*.b".
std::string IEOpenDialogFilter();
// One entry per write row, under its first suffix: "Full Name (EXT)|*.ext".
std::string IESaveDialogFilter();

class TOpenPictorDialog : public vcl::TOpenDialog {
public:
    explicit TOpenPictorDialog(rtl::TComponent* owner = nullptr);
    // Kept for the callers; the toolkit's dialog shows neither.
    bool ShowPreview = true;
    bool AdvancedOptions = false;
};

class TSavePictorDialog : public vcl::TSaveDialog {
public:
    explicit TSavePictorDialog(rtl::TComponent* owner = nullptr);
    bool ShowPreview = true;
    bool AdvancedOptions = false;
};

} // namespace pictor
