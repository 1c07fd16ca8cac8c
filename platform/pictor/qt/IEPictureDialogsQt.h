// The Qt peer of the pack's picture dialogs: the toolkit's file dialog (its own widgets, so the
// extras fit in) with a preview beside the list, and for a save dialog an "Advanced" button that
// opens the chosen format's options, one row of editors per option of the format table.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <vector>

#include "platform/pictor/IEPictureDialogs.h"

namespace ieqt {

// Registers the picture dialogs' backend (InitPictorWidgetsQt does it); once is enough.
void InitPictureDialogsQt();

class TPictureFileDialog : public QFileDialog {
public:
    static constexpr int PreviewSize = 200;
    explicit TPictureFileDialog(pictor::TOpenPictorDialog& model, QWidget* parent = nullptr);
    QLabel* Preview() const { return fPreview; }
    QPushButton* AdvancedButton() const { return fAdvanced; } // null without options to offer
    // The format a save would write now: the typed name's extension, else the shown filter's.
    pictor::TIOFileType ChosenFileType() const;
    // Shows the chosen format's options (modal); they go into the model on OK.
    void ShowAdvanced();
    // exec, then the answer into the model; false on cancel.
    bool Run();

private:
    void ShowPicture(const rtl::TBitmap& picture);
    void ShowFilePreview(const QString& path);
    void FilterChanged();
    pictor::TOpenPictorDialog& fModel;
    pictor::TSavePictorDialog* fSave; // the model as a save dialog, or null
    QLabel* fPreview = nullptr;
    QPushButton* fAdvanced = nullptr;
};

// The options of one format: a spin box for a number, a drop-down for a choice, each starting at
// the model's value; OK writes them back.
class TFormatOptionsDialog : public QDialog {
public:
    TFormatOptionsDialog(pictor::TSavePictorDialog& model, pictor::TIOFileType type, QWidget* parent = nullptr);
    // The editor of an option (QSpinBox or QComboBox), null when the format has no such row.
    QWidget* Editor(const pictor::TIEFormatOption& option) const;
    void accept() override;

private:
    pictor::TSavePictorDialog& fModel;
    std::vector<std::pair<const pictor::TIEFormatOption*, QWidget*>> fRows;
};

} // namespace ieqt
