// The pack's picture file dialogs: the class library's file dialogs with filters made from the
// formats the pack reads (open) and writes (save), a preview of the picture, and the save
// dialog's "Advanced" settings of the chosen format. The toolkit's peer shows them; without one
// they are the class library's dialogs (scripted in tests, headless otherwise).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../rtl/Graphics.h"
#include "../vcl/Dialogs.h"
#include "IEBitmap.h"
#include "PictorIO.h"

namespace pictor {

// "File grafici comuni (*.a;*.b...)|*.a;*.b...|Tutti (*.*)|*.*|" then one entry per read format:
// "Full Name (*.a;*.b)|*.a;*.b".
std::string IEOpenDialogFilter();
// One entry per write row, under its first suffix: "Full Name (EXT)|*.ext".
std::string IESaveDialogFilter();

// One setting of a format's "Advanced" options: a whole number in Min..Max, or, with Choices,
// the index of one of them. Its value lives in a TPictorIO field, whose initial value is the
// pack's default: a whole number, a switch (0 off, 1 on) or a fraction shown in per cent. A
// format's options are its rows, in the order they are shown; formats that share a field (JP2
// and J2K) have a row each under the same key, and share the value chosen.
struct TIEFormatOption {
    TIOFileType FileType;
    const char* Key;     // the TPictorIO field's name
    const char* Caption; // the label in the options dialog
    int Min, Max;
    std::vector<const char*> Choices;
    std::variant<int TPictorIO::*, bool TPictorIO::*, double TPictorIO::*> Field;
    // The field's value as the row shows it (a fraction as whole per cent, rounded).
    int Get(const TPictorIO& io) const;
    // value, clamped to Min..Max, into the field (per cent back to a fraction).
    void Set(TPictorIO& io, int value) const;
    int Default() const;
};
const std::vector<TIEFormatOption>& IEFormatOptions();
std::vector<const TIEFormatOption*> IEFormatOptionsOf(TIOFileType type);
// The dialog title of a format's options: "JPEG Options".
std::string IEFormatOptionsTitle(TIOFileType type);

// The picture a preview shows: source reduced to fit width x height (aspect kept, never
// enlarged), transparent parts over a chessboard; pf24bit. Empty (0 x 0) for an empty source.
void IEPreviewPicture(const TIEBitmap& source, int width, int height, rtl::TBitmap& out);
// The same for a file; false (out emptied) when it cannot be read as a picture.
bool IEPreviewFile(const std::string& fileName, int width, int height, rtl::TBitmap& out);

class TOpenPictorDialog;
class TSavePictorDialog;

// What shows the picture dialogs on screen (the toolkit's peer registers one).
class TIEPictureDialogBackend {
public:
    virtual ~TIEPictureDialogBackend() = default;
    // As TDialogBackend::FileDialog: fills FileName, Files and FilterIndex; false on cancel.
    virtual bool Execute(TOpenPictorDialog& dialog) = 0;
};
void SetPictureDialogBackend(TIEPictureDialogBackend* backend);
TIEPictureDialogBackend* PictureDialogBackend();

// The folder a picture dialog starts in for the photo at fileName: its folder when there is a
// photo with a folder that exists, else "" (the dialog's own choice).
std::string IEDialogFolderOf(const std::string& fileName);

class TOpenPictorDialog : public vcl::TOpenDialog {
public:
    explicit TOpenPictorDialog(rtl::TComponent* owner = nullptr);
    // Show the selected file's picture beside the list.
    bool ShowPreview = true;
    // Offer the "Advanced" button (the save dialog has options to show).
    bool AdvancedOptions = false;

    // Starts the dialog in the folder of the photo at fileName when there is such a folder.
    void StartInFolderOf(const std::string& fileName);

protected:
    bool RunToolkitDialog(bool& ran) override;
};

class TSavePictorDialog : public TOpenPictorDialog {
public:
    explicit TSavePictorDialog(rtl::TComponent* owner = nullptr);
    bool IsSave() const override { return true; }
    // The image the preview shows while Execute runs (the caller keeps it alive); null: none.
    const TIEBitmap* PreviewImage = nullptr;
    // The format the chosen name is saved in: its extension's, else the filter entry's
    // (filterIndex, 1-based; 0: the dialog's FilterIndex).
    TIOFileType ChosenFileType(const std::string& typedName, int filterIndex = 0) const;
    // The value of an option as the user left it (its default until changed).
    int OptionValue(const TIEFormatOption& option) const;
    void SetOptionValue(const TIEFormatOption& option, int value); // clamped to its range
    // Every option's value into io's fields, before io saves the chosen file.
    void ApplyOptions(TPictorIO& io) const;

    // The file type to save FileName as (for TPictorIO::SaveToFile): the chosen entry's format
    // when the name ends in that entry's extension, so that "OS/2 Bitmap (BMP)" writes an OS/2
    // bitmap; otherwise 0, the format the extension names.
    int SaveFileType() const;

private:
    std::map<std::string, int> fOptionValues;
};

} // namespace pictor
