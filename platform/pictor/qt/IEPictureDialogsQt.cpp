/*
 * Puts the pack's picture open and save dialogs on Qt's own file dialog widgets. A backend
 * registered once runs a TPictureFileDialog over each model, which adds a preview label and, for a
 * save model with advanced options, an Advanced button to the dialog's grid. The preview shows the
 * save model's image or the file under the cursor. The button is enabled only while the format
 * picked from the typed name or the selected filter has options; it opens a TFormatOptionsDialog
 * whose editors write into the save model on OK. Run shows the dialog modally and copies the
 * answer into the model.
 */
#include "IEPictureDialogsQt.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/vcl/qt/VclQt.h"

namespace ieqt {

namespace {

class TQtPictureDialogs : public pictor::TIEPictureDialogBackend {
public:
    bool Execute(pictor::TOpenPictorDialog& dialog) override { return TPictureFileDialog(dialog).Run(); }
};

} // namespace

void InitPictureDialogsQt() {
    // Static, so the pointer handed to SetPictureDialogBackend stays valid for the whole program;
    // a second call registers the same object again.
    static TQtPictureDialogs backend;
    pictor::SetPictureDialogBackend(&backend);
}

// ---- File dialog ----

TPictureFileDialog::TPictureFileDialog(pictor::TOpenPictorDialog& model, QWidget* parent)
    : QFileDialog(parent), fModel(model), fSave(dynamic_cast<pictor::TSavePictorDialog*>(&model)) {
    const bool save = model.IsSave();
    // An empty model title falls back to "Save As" for a save model and "Open" otherwise.
    setWindowTitle(QString::fromStdString(model.Title.empty() ? (save ? "Save As" : "Open") : model.Title));
    // The platform's own dialog could not hold the preview and the button.
    setOption(QFileDialog::DontUseNativeDialog, true);
    vclqt::SetUpFileDialog(*this, model, save);

    // Without a grid layout the extras are still created but never placed, and column and rows
    // fall back to 0 and 1.
    auto* grid = qobject_cast<QGridLayout*>(layout());
    const int column = grid ? grid->columnCount() : 0;
    const int rows = grid ? grid->rowCount() : 1;
    if (model.ShowPreview) {
        fPreview = new QLabel(this);
        fPreview->setObjectName("preview");
        fPreview->setFixedSize(PreviewSize, PreviewSize);
        fPreview->setAlignment(Qt::AlignCenter);
        fPreview->setFrameShape(QFrame::StyledPanel);
        // Placed in a new column right of the grid, from row 1 over rows - 2 rows and at least
        // one: with 4 rows it covers rows 1 and 2, leaving the last row for the Advanced button.
        if (grid) grid->addWidget(fPreview, 1, column, std::max(rows - 2, 1), 1, Qt::AlignTop);
        if (fSave && fSave->PreviewImage) {
            rtl::TBitmap picture;
            // PreviewSize - 4 gives 196 by 196, a little inside the framed label.
            pictor::IEPreviewPicture(*fSave->PreviewImage, PreviewSize - 4, PreviewSize - 4, picture);
            ShowPicture(picture);
        } else if (!save) {
            // Only an open dialog follows the file under the cursor; a save dialog without an
            // image keeps an empty label.
            connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { ShowFilePreview(path); });
        }
    }
    if (fSave && model.AdvancedOptions) {
        fAdvanced = new QPushButton("Advanced", this);
        fAdvanced->setObjectName("advanced");
        // The last row, rows - 1: row 3 of a four-row grid.
        if (grid) grid->addWidget(fAdvanced, std::max(rows - 1, 0), column);
        connect(fAdvanced, &QPushButton::clicked, this, [this] { ShowAdvanced(); });
        // Choosing another filter or typing another extension can change the chosen format, so
        // both recheck the button.
        connect(this, &QFileDialog::filterSelected, this, [this] { FilterChanged(); });
        if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
            connect(edit, &QLineEdit::textChanged, this, [this] { FilterChanged(); });
        // Sets the button's first enabled state before any signal has fired.
        FilterChanged();
    }
}

void TPictureFileDialog::ShowPicture(const rtl::TBitmap& picture) {
    if (!fPreview) return;
    // An empty bitmap, left so by a directory or a file without a preview, shows the text instead
    // of the old picture.
    if (picture.Width() <= 0 || picture.Height() <= 0) {
        fPreview->setPixmap(QPixmap());
        fPreview->setText("No preview");
        return;
    }
    fPreview->setPixmap(QPixmap::fromImage(vclqt::ImageOf(picture).copy()));
}

void TPictureFileDialog::ShowFilePreview(const QString& path) {
    rtl::TBitmap picture;
    // Only regular files are previewed; any other path leaves the bitmap empty, which ShowPicture
    // turns into "No preview".
    if (QFileInfo(path).isFile()) pictor::IEPreviewFile(path.toStdString(), PreviewSize - 4, PreviewSize - 4, picture);
    ShowPicture(picture);
}

pictor::TIOFileType TPictureFileDialog::ChosenFileType() const {
    if (!fSave) return pictor::ioUnknown;
    const auto* edit = findChild<QLineEdit*>("fileNameEdit");
    const std::string typed = edit ? edit->text().toStdString() : std::string();
    // The save model decides from the typed text and the index of the selected filter, mapped back
    // into the model's filter string.
    return fSave->ChosenFileType(typed, vcl::FilterIndexFromQt(fModel.Filter, selectedNameFilter().toStdString()));
}

void TPictureFileDialog::FilterChanged() {
    if (fAdvanced) fAdvanced->setEnabled(!pictor::IEFormatOptionsOf(ChosenFileType()).empty());
}

void TPictureFileDialog::ShowAdvanced() {
    const pictor::TIOFileType type = ChosenFileType();
    // Checked again because ShowAdvanced is public and can be called while the button is disabled
    // or absent.
    if (!fSave || pictor::IEFormatOptionsOf(type).empty()) return;
    TFormatOptionsDialog options(*fSave, type, this);
    options.exec();
}

bool TPictureFileDialog::Run() {
    // A dialog without a parent is tied to vclqt's modal owner window.
    if (!parentWidget()) vclqt::SetTransientOwner(this, vclqt::ModalOwnerWindow());
    // ReadFileDialog runs only after OK, so a cancel leaves the model as it was.
    return exec() == QDialog::Accepted && vclqt::ReadFileDialog(*this, fModel);
}

// ---- Options dialog ----

TFormatOptionsDialog::TFormatOptionsDialog(pictor::TSavePictorDialog& model, pictor::TIOFileType type,
                                           QWidget* parent)
    : QDialog(parent), fModel(model) {
    setWindowFlags(vclqt::DialogWindowFlags());
    setWindowTitle(QString::fromStdString(pictor::IEFormatOptionsTitle(type)));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    for (const pictor::TIEFormatOption* o : pictor::IEFormatOptionsOf(type)) {
        QWidget* editor;
        if (o->Choices.empty()) {
            auto* spin = new QSpinBox(this);
            // A number option is edited within the option's Min..Max.
            spin->setRange(o->Min, o->Max);
            spin->setValue(model.OptionValue(*o));
            editor = spin;
        } else {
            auto* combo = new QComboBox(this);
            for (const char* c : o->Choices) combo->addItem(c);
            // A choice is stored as Min plus its index: with Min 1 and a value of 3, the third
            // item (index 2) is selected.
            combo->setCurrentIndex(model.OptionValue(*o) - o->Min);
            editor = combo;
        }
        editor->setObjectName(o->Key);
        form->addRow(QString(o->Caption) + ":", editor);
        // Pairs the option's address with its editor; accept and Editor find rows by that address.
        fRows.emplace_back(o, editor);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

QWidget* TFormatOptionsDialog::Editor(const pictor::TIEFormatOption& option) const {
    // Matches by address, so only the option objects from the format table are found, not equal
    // copies.
    for (const auto& [o, w] : fRows)
        if (o == &option) return w;
    return nullptr;
}

void TFormatOptionsDialog::accept() {
    for (const auto& [o, w] : fRows) {
        // A combo writes back Min plus its index (index 2 with Min 1 gives 3); a cancel skips this
        // method and writes nothing.
        if (auto* spin = qobject_cast<QSpinBox*>(w)) fModel.SetOptionValue(*o, spin->value());
        else if (auto* combo = qobject_cast<QComboBox*>(w)) fModel.SetOptionValue(*o, o->Min + combo->currentIndex());
    }
    QDialog::accept();
}

} // namespace ieqt
