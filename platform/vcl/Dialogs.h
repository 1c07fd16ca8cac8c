// Message boxes, input boxes, the folder picker and the file dialogs, with the script that
// answers them in tests.
//
// Every dialog is written to the DialogScript's log (kind, caption, text). A dialog that needs
// an answer (a question, an input, a folder or file choice, a modal form) takes the next
// scripted answer; without one it asks the toolkit's backend, and headless, with neither,
// raises EHeadlessDialog instead of waiting for a user who is not there. Plain messages need
// no answer.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "Forms.h"

namespace vcl {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

using TMsgDlgButtons = uint16_t;
constexpr TMsgDlgButtons mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64,
                         mbAll = 128, mbNoToAll = 256, mbYesToAll = 512, mbHelp = 1024, mbClose = 2048;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo, mbYesNoCancel = mbYes | mbNo | mbCancel,
                         mbOKCancel = mbOK | mbCancel, mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

// Flags and answers of Application->MessageBox, as the platform numbers them.
constexpr int MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
              MB_RETRYCANCEL = 5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
              MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

enum class TDialogKind { Message, MessageDlg, MessageBox, Exception, Input, SelectDirectory, Open, Save, Modal };
const char* DialogKindName(TDialogKind k);

struct TDialogLogEntry {
    TDialogKind Kind;
    std::string Caption;
    std::string Text;
};

class TOpenDialog;

// One scripted answer.
struct TDialogAnswer {
    TDialogKind Kind = TDialogKind::MessageDlg;
    // The button pressed (mrYes, mrOk, IDNO...) or the modal result; mrCancel cancels an input,
    // folder or file choice.
    int Result = mrOk;
    // Typed text, chosen folder or chosen file name.
    std::string Text;
    // File dialogs: the filter entry chosen (1-based); 0 keeps the dialog's.
    int FilterIndex = 0;
    // Modal forms: acts on the shown form (sets controls, clicks buttons) and returns the result
    // to close it with (mrNone leaves the form's own ModalResult).
    std::function<TModalResult(TCustomForm&)> OnModal;
};

class TDialogScript {
public:
    // Answers are taken first in, first out.
    void Push(TDialogAnswer a) { fAnswers.push_back(std::move(a)); }
    void Button(TDialogKind kind, int result) { Push(TDialogAnswer{kind, result, "", 0, nullptr}); }
    void Input(const std::string& text, bool ok = true) {
        Push(TDialogAnswer{TDialogKind::Input, ok ? mrOk : mrCancel, text, 0, nullptr});
    }
    void Directory(const std::string& dir, bool ok = true) {
        Push(TDialogAnswer{TDialogKind::SelectDirectory, ok ? mrOk : mrCancel, dir, 0, nullptr});
    }
    void File(TDialogKind kind, const std::string& fileName, bool ok = true, int filterIndex = 0) {
        Push(TDialogAnswer{kind, ok ? mrOk : mrCancel, fileName, filterIndex, nullptr});
    }
    void Modal(std::function<TModalResult(TCustomForm&)> act) {
        Push(TDialogAnswer{TDialogKind::Modal, mrNone, "", 0, std::move(act)});
    }
    int Pending() const { return static_cast<int>(fAnswers.size()); }
    const std::vector<TDialogLogEntry>& Log() const { return fLog; }
    void ClearLog() { fLog.clear(); }
    // Drops the answers and the log.
    void Clear() { fAnswers.clear(); fLog.clear(); }

    // For the dialogs: logs the dialog, then takes the next answer when there is one. An answer
    // of another kind raises EHeadlessDialog (the script and the code disagree).
    bool Take(TDialogKind kind, const std::string& caption, const std::string& text, TDialogAnswer& out);
    void Record(TDialogKind kind, const std::string& caption, const std::string& text) {
        fLog.push_back(TDialogLogEntry{kind, caption, text});
    }

private:
    std::deque<TDialogAnswer> fAnswers;
    std::vector<TDialogLogEntry> fLog;
};

TDialogScript& DialogScript();

// What the toolkit shows when no scripted answer waits. Results as the functions below return.
class TDialogBackend {
public:
    virtual ~TDialogBackend() = default;
    virtual void ShowMessage(const std::string& caption, const std::string& text, TMsgDlgType type) = 0;
    virtual int MessageDlg(const std::string& caption, const std::string& text, TMsgDlgType type,
                           TMsgDlgButtons buttons) = 0;
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    virtual bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory) = 0;
    // Fills FileName (and Files, FilterIndex) of the dialog; false on cancel.
    virtual bool FileDialog(TOpenDialog& dialog, bool save) = 0;
};
void SetDialogBackend(TDialogBackend* backend);
TDialogBackend* DialogBackend();

// A plain message box with the application's title; needs no answer.
void ShowMessage(const std::string& msg);
// A message box with buttons; returns the modal result of the button (mrYes, mrOk...). Only a
// box with more than one button is a question that needs an answer; a single button answers itself.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);
// The platform's message box: flags MB_*, answers ID*. MB_OK alone needs no answer.
int MessageBox(const std::string& text, const std::string& caption, int flags);
// Cancel returns the default.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// Root "Desktop" is the user's desktop folder. directory is the starting folder and, on OK,
// the chosen one without trailing delimiter.
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory);
// The user's desktop folder: XDG_DESKTOP_DIR of the user-dirs file, else ~/Desktop, else home
// (the first of these that is a folder).
std::string DesktopFolder();

// ---- File dialogs ----

// One entry of a filter "Description|*.a;*.b|...".
struct TFilterEntry {
    std::string Description;
    std::vector<std::string> Masks;
};
std::vector<TFilterEntry> ParseFilter(const std::string& filter);
// The filter in the toolkit's form: one "Description (*.a *.b)" per entry (the masks are
// appended even when the description already names them, since the toolkit reads the last
// parentheses).
std::vector<std::string> FilterToQt(const std::string& filter);
// The 1-based entry of the filter whose toolkit form is qtFilter; 1 when none is.
int FilterIndexFromQt(const std::string& filter, const std::string& qtFilter);

enum TOpenOption : uint32_t {
    ofReadOnly = 1, ofOverwritePrompt = 2, ofHideReadOnly = 4, ofNoChangeDir = 8, ofAllowMultiSelect = 0x200,
    ofPathMustExist = 0x800, ofFileMustExist = 0x1000, ofEnableSizing = 0x800000
};
using TOpenOptions = uint32_t;

// FilterIndex is 1-based; 0 means the first entry too. DefaultExt may be given with or without
// its dot. Execute returns true on OK with FileName (and Files) filled.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string FileName;
    std::string Filter;
    int FilterIndex = 1;
    std::string DefaultExt;
    std::string InitialDir;
    std::string Title;
    TOpenOptions Options = ofHideReadOnly | ofEnableSizing;
    std::vector<std::string> Files;
    virtual bool Execute();
    // The entry FilterIndex points at (0 and 1: the first), clamped to the entries there are.
    int EffectiveFilterIndex() const;
    // The name with an extension added when it has none: the chosen entry's extension when that
    // entry names one (like "*.png"), else DefaultExt. An existing extension counts whatever its case.
    std::string WithDefaultExt(const std::string& fileName) const;
    virtual bool IsSave() const { return false; }
    TNotifyEvent OnShow;
    TNotifyEvent OnClose;

protected:
    // The toolkit's dialog for an unscripted Execute: false when there is none (headless), else
    // ran is the user's answer. A dialog with more to show (a preview, options) brings its own.
    virtual bool RunToolkitDialog(bool& ran);
};

class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(TComponent* owner = nullptr) : TOpenDialog(owner) {}
    bool IsSave() const override { return true; }
};

} // namespace vcl
