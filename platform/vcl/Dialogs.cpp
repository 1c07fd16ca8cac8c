/*
 * Implements the dialog functions on top of one process-wide script and an optional backend
 * pointer. Each dialog is logged in DialogScript; a dialog that needs an answer first tries Take,
 * which hands out answers first in, first out and requires the kind to match. Without a scripted
 * answer it calls the backend, and with neither it throws EHeadlessDialog through Unanswered.
 * Filters of the form "Description|*.a;*.b|..." are split into entries and converted to and from
 * the toolkit's labels. TOpenDialog::Execute runs OnShow, obtains the answer, adds a default
 * extension when saving, fills Files, then runs OnClose.
 */
#include "Dialogs.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace vcl {

// Used to build exception messages; "?" covers a value outside the enum.
const char* DialogKindName(TDialogKind k) {
    switch (k) {
    case TDialogKind::Message: return "Message";
    case TDialogKind::MessageDlg: return "MessageDlg";
    case TDialogKind::MessageBox: return "MessageBox";
    case TDialogKind::Exception: return "Exception";
    case TDialogKind::Input: return "Input";
    case TDialogKind::SelectDirectory: return "SelectDirectory";
    case TDialogKind::Open: return "Open";
    case TDialogKind::Save: return "Save";
    case TDialogKind::Modal: return "Modal";
    }
    return "?";
}

// Record runs before the empty check, so the dialog is logged even when no answer waits and the
// caller falls back to the backend.
bool TDialogScript::Take(TDialogKind kind, const std::string& caption, const std::string& text, TDialogAnswer& out) {
    Record(kind, caption, text);
    if (fAnswers.empty()) return false;
    // The throw happens before pop_front, so a mismatched answer stays at the front of the queue.
    if (fAnswers.front().Kind != kind)
        throw EHeadlessDialog(std::string("The scripted answer is for a ") + DialogKindName(fAnswers.front().Kind) +
                              " dialog, but a " + DialogKindName(kind) + " dialog came: " + caption + " / " + text);
    out = std::move(fAnswers.front());
    fAnswers.pop_front();
    return true;
}

TDialogScript& DialogScript() {
    // A function-local static: one script per process, built on first use and shared by every
    // dialog and test.
    static TDialogScript script;
    return script;
}

namespace {

// Null means headless. SetDialogBackend only stores the pointer, and nothing here deletes it.
TDialogBackend* gBackend = nullptr;

// Marked noreturn, so callers can end a non-void function with this call and need no return after
// it.
[[noreturn]] void Unanswered(TDialogKind kind, const std::string& caption, const std::string& text) {
    throw EHeadlessDialog(std::string("No answer for the ") + DialogKindName(kind) + " dialog \"" + caption +
                          "\": " + text);
}

// Gives an empty caption when there is no Application.
std::string AppTitle() { return Application ? Application->Title() : std::string(); }

// nullptr (for mtCustom) makes MessageDlg fall back to the application title.
const char* TypeCaption(TMsgDlgType t) {
    switch (t) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    default: return nullptr;
    }
}

// Counts the set bits among the twelve button flags, ignoring mbHelp. For example mbOK|mbHelp
// counts 1 and mbYesNo counts 2.
int ButtonCount(TMsgDlgButtons b) {
    int n = 0;
    for (int i = 0; i < 12; ++i)
        if ((b & ~mbHelp) & (1u << i)) ++n;
    return n;
}

// Checked in a fixed order and meant for a set with one real button: mbCancel|mbHelp gives
// mrCancel. An empty set or mbOK gives mrOk.
int SoleButtonResult(TMsgDlgButtons b) {
    if (b & mbYes) return mrYes;
    if (b & mbNo) return mrNo;
    if (b & mbCancel) return mrCancel;
    if (b & mbAbort) return mrAbort;
    if (b & mbRetry) return mrRetry;
    if (b & mbIgnore) return mrIgnore;
    if (b & mbAll) return mrAll;
    if (b & mbNoToAll) return mrNoToAll;
    if (b & mbYesToAll) return mrYesToAll;
    if (b & mbClose) return mrClose;
    return mrOk;
}

} // namespace

void SetDialogBackend(TDialogBackend* backend) { gBackend = backend; }
TDialogBackend* DialogBackend() { return gBackend; }

void ShowMessage(const std::string& msg) {
    // Only logs and never calls Take, so a plain message never uses up a scripted answer.
    DialogScript().Record(TDialogKind::Message, AppTitle(), msg);
    if (gBackend) gBackend->ShowMessage(AppTitle(), msg, mtCustom);
}

// The help context parameter is unnamed and ignored.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    const char* tc = TypeCaption(type);
    const std::string caption = tc ? tc : AppTitle();
    // A box with at most one non-Help button answers itself. Taking a scripted answer here would
    // shift every later answer by one.
    if (ButtonCount(buttons) <= 1) {
        DialogScript().Record(TDialogKind::MessageDlg, caption, msg);
        if (gBackend) gBackend->MessageDlg(caption, msg, type, buttons);
        return SoleButtonResult(buttons);
    }
    TDialogAnswer a;
    // The script is tried before the backend, so a test's answers apply even when a backend is
    // installed.
    if (DialogScript().Take(TDialogKind::MessageDlg, caption, msg, a)) return a.Result;
    if (gBackend) return gBackend->MessageDlg(caption, msg, type, buttons);
    Unanswered(TDialogKind::MessageDlg, caption, msg);
}

int MessageBox(const std::string& text, const std::string& caption, int flags) {
    // The low nibble holds the button set and the next nibble holds the icon. For
    // MB_YESNO|MB_ICONQUESTION (0x24), buttons is 4.
    const int buttons = flags & 0x0F;
    if (buttons == MB_OK) {
        DialogScript().Record(TDialogKind::MessageBox, caption, text);
        // Only MB_ICONERROR maps to mtError; every other icon shows as mtCustom.
        if (gBackend) gBackend->ShowMessage(caption, text, (flags & 0xF0) == MB_ICONERROR ? mtError : mtCustom);
        return IDOK;
    }
    TDialogAnswer a;
    // The scripted Result is returned unchanged, so scripts for MessageBox should use ID* values.
    if (DialogScript().Take(TDialogKind::MessageBox, caption, text, a)) return a.Result;
    if (gBackend) {
        // Button codes outside the switch, 6 to 15, fall back to a single OK button.
        TMsgDlgButtons b = mbOK;
        switch (buttons) {
        case MB_OKCANCEL: b = mbOKCancel; break;
        case MB_ABORTRETRYIGNORE: b = mbAbortRetryIgnore; break;
        case MB_YESNOCANCEL: b = mbYesNoCancel; break;
        case MB_YESNO: b = mbYesNo; break;
        case MB_RETRYCANCEL: b = mbRetry | mbCancel; break;
        default: break;
        }
        // Modal results and the platform's answers share their numbers (mrOk = IDOK ... mrNo = IDNO).
        return gBackend->MessageDlg(caption, text, mtCustom, b);
    }
    Unanswered(TDialogKind::MessageBox, caption, text);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    TDialogAnswer a;
    if (DialogScript().Take(TDialogKind::Input, caption, prompt, a)) {
        // A scripted cancel leaves value as it was.
        if (a.Result != mrOk) return false;
        value = a.Text;
        return true;
    }
    if (gBackend) return gBackend->InputQuery(caption, prompt, value);
    Unanswered(TDialogKind::Input, caption, prompt);
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
    // v starts as the default, so the backend can show it as the initial text.
    std::string v = defaultValue;
    if (!InputQuery(caption, prompt, v)) return defaultValue;
    return v;
}

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    // The empty path is rejected before stat; UserDirsDesktop returns empty when it finds nothing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DESKTOP_DIR of the user-dirs file: "$HOME/..." or an absolute path, in double quotes.
std::string UserDirsDesktop(const std::string& home) {
    // XDG_CONFIG_HOME is used only when it is absolute; otherwise the file is read from
    // home/.config.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        // Leading blanks are skipped, and the key must begin the remaining text.
        if (i == std::string::npos || line.compare(i, 16, "XDG_DESKTOP_DIR=") != 0) continue;
        i += 16;
        // Only a double-quoted value is accepted; lines with other values are skipped.
        if (i >= line.size() || line[i] != '"') continue;
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) continue;
        std::string value = line.substr(i + 1, close - i - 1);
        // Substitutes "$HOME" only when it stands alone or is followed by '/': "$HOME/Desktop"
        // with home "/home/u" becomes "/home/u/Desktop". "$HOMEX" is skipped because it is not
        // absolute either.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        // The first valid line wins, with trailing slashes removed but "/" kept.
        return value;
    }
    // A missing file or no usable line both give empty text, which IsFolder rejects.
    return std::string();
}

} // namespace

std::string DesktopFolder() {
    const char* env = std::getenv("HOME");
    // An unset or empty HOME becomes "/".
    std::string home = env && *env ? env : "/";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string xdg = UserDirsDesktop(home);
    if (IsFolder(xdg)) return xdg;
    // A home of "/" gives "/Desktop" rather than "//Desktop".
    const std::string plain = (home == "/" ? std::string() : home) + "/Desktop";
    if (IsFolder(plain)) return plain;
    // Home is returned without checking that it is a folder.
    return home;
}

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory) {
    // Only the exact root "Desktop" is resolved; any other root is passed on as given.
    const std::string rootPath = root == "Desktop" ? DesktopFolder() : root;
    TDialogAnswer a;
    std::string chosen;
    bool ok;
    // The scripted path logs the starting directory as the dialog's text.
    if (DialogScript().Take(TDialogKind::SelectDirectory, caption, directory, a)) {
        ok = a.Result == mrOk;
        chosen = a.Text;
    } else if (gBackend) {
        // The backend starts at the given directory, or at the root when none was given.
        chosen = directory.empty() ? rootPath : directory;
        ok = gBackend->SelectDirectory(caption, rootPath, chosen);
    } else {
        // ok needs no value on this path because Unanswered never returns.
        Unanswered(TDialogKind::SelectDirectory, caption, directory);
    }
    // On cancel, directory keeps its starting value.
    if (!ok) return false;
    while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    directory = chosen;
    return true;
}

// ---- Filters ----

namespace {

// Empty pieces are kept and the result always has at least one element: "a||b" gives "a", "", "b".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

} // namespace

std::vector<TFilterEntry> ParseFilter(const std::string& filter) {
    std::vector<TFilterEntry> entries;
    if (filter.empty()) return entries;
    const std::vector<std::string> parts = Split(filter, '|');
    // Parts pair up as description and masks. A trailing description without a mask part gets no
    // masks, and blank masks are dropped: "Text|*.txt; ;*.log" gives one entry with two masks.
    for (size_t i = 0; i < parts.size(); i += 2) {
        TFilterEntry e;
        e.Description = parts[i];
        if (i + 1 < parts.size())
            for (const std::string& m : Split(parts[i + 1], ';'))
                if (!Trim(m).empty()) e.Masks.push_back(Trim(m));
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::string> FilterToQt(const std::string& filter) {
    std::vector<std::string> out;
    for (const TFilterEntry& e : ParseFilter(filter)) {
        std::string masks;
        for (const std::string& m : e.Masks) masks += (masks.empty() ? "" : " ") + m;
        // Example: "Text (*.txt *.log)"; an entry without masks becomes "Name (*)".
        out.push_back(e.Description + " (" + (masks.empty() ? std::string("*") : masks) + ")");
    }
    return out;
}

int FilterIndexFromQt(const std::string& filter, const std::string& qtFilter) {
    const std::vector<std::string> q = FilterToQt(filter);
    // The result is 1-based, and the first equal entry wins when labels repeat.
    for (size_t i = 0; i < q.size(); ++i)
        if (q[i] == qtFilter) return static_cast<int>(i) + 1;
    // A dialog that hides the patterns gives back the description alone.
    const std::vector<TFilterEntry> e = ParseFilter(filter);
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].Description == qtFilter) return static_cast<int>(i) + 1;
    // Falls back to the first entry when the label matches nothing.
    return 1;
}

// ---- TOpenDialog ----

int TOpenDialog::EffectiveFilterIndex() const {
    const int n = static_cast<int>(ParseFilter(Filter).size());
    // With no entries at all the index is 1, so WithDefaultExt's index 0 finds no entry and uses
    // DefaultExt.
    if (n == 0) return 1;
    if (FilterIndex <= 1) return 1;
    // Zero or negative becomes 1 and too large is clamped: three entries with FilterIndex 5 gives
    // 3.
    return FilterIndex > n ? n : FilterIndex;
}

std::string TOpenDialog::WithDefaultExt(const std::string& fileName) const {
    if (fileName.empty()) return fileName;
    const size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last path component is checked, and a dot must have something after it. "a.txt" and
    // ".bashrc" are kept as they are, while "a." gets an extension.
    if (dot != std::string::npos && dot + 1 < name.size()) return fileName;
    std::string ext;
    const std::vector<TFilterEntry> entries = ParseFilter(Filter);
    const int idx = EffectiveFilterIndex() - 1;
    if (idx < static_cast<int>(entries.size()) && !entries[static_cast<size_t>(idx)].Masks.empty()) {
        const std::string& m = entries[static_cast<size_t>(idx)].Masks.front();
        // The first mask must be "*.ext" with no further wildcards: "*.png" gives "png", but "*.*"
        // or "*.p?g" gives none.
        if (m.size() > 2 && m[0] == '*' && m[1] == '.' && m.find_first_of("*?", 2) == std::string::npos)
            ext = m.substr(2);
    }
    // ".txt" and "txt" both give "txt".
    if (ext.empty()) ext = DefaultExt.size() > 0 && DefaultExt[0] == '.' ? DefaultExt.substr(1) : DefaultExt;
    if (ext.empty()) return fileName;
    std::string base = fileName;
    // A trailing dot is dropped so "a." becomes "a.txt" and not "a..txt".
    if (!base.empty() && base.back() == '.') base.pop_back();
    return base + "." + ext;
}

bool TOpenDialog::RunToolkitDialog(bool& ran) {
    if (!gBackend) return false;
    // Returning true means a toolkit dialog ran; ran then holds whether the user confirmed it.
    ran = gBackend->FileDialog(*this, IsSave());
    return true;
}

bool TOpenDialog::Execute() {
    const TDialogKind kind = IsSave() ? TDialogKind::Save : TDialogKind::Open;
    const std::string caption = Title.empty() ? (IsSave() ? "Save As" : "Open") : Title;
    TDialogAnswer a;
    bool ok = false;
    // OnShow runs before any answer is looked for; Take logs the filter as the dialog's text.
    OnShow(this);
    if (DialogScript().Take(kind, caption, Filter, a)) {
        ok = a.Result == mrOk;
        if (ok) {
            // A scripted FilterIndex of 0 keeps the dialog's own index.
            if (a.FilterIndex > 0) FilterIndex = a.FilterIndex;
            FileName = a.Text;
        }
    } else if (!RunToolkitDialog(ok)) {
        Unanswered(kind, caption, Filter);
    }
    if (ok) {
        // Applies to scripted and backend names alike, and only when saving.
        if (IsSave()) FileName = WithDefaultExt(FileName);
        // Files reported by the backend are kept only with multi-select on; otherwise Files holds
        // just FileName.
        if (Files.empty() || !(Options & ofAllowMultiSelect)) Files.assign(1, FileName);
    }
    // Runs on cancel too, but not when Take or Unanswered throws.
    OnClose(this);
    return ok;
}

} // namespace vcl
