// Forms, the application object with its message loop, and the screen.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "WinProcs.h"

namespace vcl {

class TButton;
class TMainMenu;
class TTimer;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
enum TPosition {
    poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter,
    poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

using TCloseEvent = rtl::TMethodEvent<TObject*, TCloseAction&>;
using TCloseQueryEvent = rtl::TMethodEvent<TObject*, bool&>;

// A top-level window. Construct with CreateForm (or Application->CreateForm), which fires
// OnCreate once the derived form is complete; free with Free() (OnDestroy fires first).
// The form has no frame of its own: its client area is its whole size.
class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner = nullptr);
    ~TCustomForm() override;
    std::string ClassName() const override { return "TCustomForm"; }

    // Fires OnCreate once; CreateForm calls it.
    void AfterConstruction();
    void BeforeDestruction() override;

    void SetVisible(bool v) override;
    // Shows the form (OnShow) and activates it (OnActivate).
    void ShowForm();
    // Asks OnCloseQuery, then OnClose; caHide hides, caFree frees later (Release), caNone keeps
    // it open. Closing the main form ends the application. A modal form gets mrCancel instead.
    void Close();
    // Shows the form modally and runs a message loop until ModalResult is set; returns it.
    // Headless (no toolkit loop), the DialogScript must hold an answer for it, else
    // EHeadlessDialog is raised instead of waiting forever.
    TModalResult ShowModal();
    bool Modal() const { return fModal; }
    TModalResult ModalResult() const { return fModalResult; }
    void SetModalResult(TModalResult r);
    // Frees the form at the next message-loop pass, outside its own handlers.
    void Release();

    // Activation: the toolkit calls these when the window gains or loses the focus; Show and
    // the end of a modal form above it activate it too. OnActivate fires on every activation.
    void Activate();
    void Deactivate();
    bool Active() const { return fActive; }
    TWinControl* ActiveControl() const { return fActiveControl; }
    void SetActiveControl(TWinControl* c);
    void FocusControl(TWinControl* c) { SetActiveControl(c); }

    // Keys reach the form first when KeyPreview is on. Enter clicks the default button and Esc
    // the cancel button (when they can be reached) unless a handler zeroed the key.
    bool KeyPreview = false;
    void KeyDown(uint16_t& key, TShiftState shift) override;
    // Sends a key press to the focused control (or the form) as the user makes it, with the
    // form's preview, the menu's shortcuts and the dialog keys. True when the key was taken (a
    // handler zeroed it, a shortcut or a dialog button answered it).
    bool SendKey(uint16_t key, TShiftState shift = 0);

    TFormBorderStyle BorderStyle = bsSizeable;
    TPosition Position = poDesigned;
    TWindowState WindowState = wsNormal;
    TFormStyle FormStyle = fsNormal;
    TMainMenu* Menu = nullptr;

    // The window's own icon (a pf32bit picture with alpha); while it is empty the window shows
    // the application's.
    const rtl::TBitmap& Icon() const { return fIcon; }
    void SetIcon(const rtl::TBitmap& icon);

    // Screen position of the client's (0, 0): the toolkit reports the real one, headless it is
    // (Left, Top).
    TPoint ClientOrigin() const override;
    void SetScreenClientOrigin(const TPoint& p);

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;

    // Buttons found by their Default / Cancel flags.
    TButton* DefaultButton() const;
    TButton* CancelButton() const;

    // The window handle, made on first use apart from the toolkit's peer (HandleAllocated
    // still tells whether a peer exists). Its procedure answers every message with 0 until a
    // component subclasses it; Perform runs the current procedure.
    HWND Handle();
    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    virtual void DoCreate() { OnCreate(this); }
    virtual void DoDestroy() { OnDestroy(this); }
    virtual void DoShow() { OnShow(this); }
    virtual void DoHide() { OnHide(this); }
    bool CloseQuery();

private:
    friend class TApplication;
    void HideForm();
    bool fCreated = false;
    bool fDestroyed = false;
    bool fModal = false;
    bool fActive = false;
    bool fClosing = false;
    TModalResult fModalResult = mrNone;
    TWinControl* fActiveControl = nullptr;
    bool fHasScreenOrigin = false;
    TPoint fScreenOriginDelta;
    HWND fHandle = nullptr;
    rtl::TBitmap fIcon;
};

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* owner = nullptr) : TCustomForm(owner) {}
    std::string ClassName() const override { return "TForm"; }
};

// Constructs a form and fires its OnCreate.
template <typename T, typename... A>
T* CreateForm(A&&... args) {
    T* f = new T(std::forward<A>(args)...);
    try {
        f->AfterConstruction();
    } catch (...) {
        delete f;
        throw;
    }
    return f;
}

// Raised when a dialog or modal form would wait for a user who is not there (no toolkit loop
// and no scripted answer).
class EHeadlessDialog : public rtl::Exception { using rtl::Exception::Exception; };

// ---- Application ----

using TExceptionEvent = rtl::TMethodEvent<TObject*, const std::exception&>;

// The toolkit's side of the message loop. Headless there is none: the loop then only runs our
// own pending work (synchronised calls, timers, releases).
class TMessageLoopBackend {
public:
    virtual ~TMessageLoopBackend() = default;
    // Handles the toolkit's pending events without waiting.
    virtual void ProcessEvents() = 0;
    // Waits for at most timeoutMs real milliseconds for an event and handles what came.
    virtual void WaitForEvents(int timeoutMs) = 0;
    // Hands what was drawn to the window system now (a window shown before a long start-up step
    // is mapped and painted), without running any of our own queued work. Headless: nothing.
    virtual void Flush() {}
    // Handles the pending events except user input (keys, mouse): windows repaint, no command
    // starts. Headless: nothing.
    virtual void ProcessEventsExcludingInput() {}
    // Shows the application's icon for its windows on the window system. Headless: nothing.
    virtual void ShowApplicationIcon(const rtl::TBitmap&) {}
};

// What a message box says of an exception: its text, except that memory running out (std::bad_alloc
// and its kin, std::length_error) reads "Not enough memory to finish this action" and a runtime's
// type name ("std::bad_function_call", "vector::_M_default_append") a plain sentence.
std::string PlainExceptionText(const std::exception& e);

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner = nullptr);
    ~TApplication() override;

    // Unset: the executable's file name without folder.
    std::string Title() const;
    void SetTitle(const std::string& t) { fTitle = t; fTitleSet = true; }
    std::string ExeName() const;
    void SetExeName(const std::string& path) { fExeName = path; }
    // The program's icon, pf32bit with alpha (empty: none): every window of the program shows it.
    const rtl::TBitmap& Icon() const { return fIcon; }
    void SetIcon(const rtl::TBitmap& icon);

    // Creates a form owned by the application; the first one becomes the main form.
    template <typename T>
    void CreateForm(T*& ref) {
        T* f = new T(this);
        ref = f;
        try {
            f->AfterConstruction();
        } catch (...) {
            ref = nullptr;
            delete f;
            throw;
        }
        if (!fMainForm) fMainForm = f;
    }
    TCustomForm* MainForm() const { return fMainForm; }
    void SetMainForm(TCustomForm* f) { fMainForm = f; }
    bool ShowMainForm = true;
    bool MainFormOnTaskBar = true;

    // Shows the main form and runs the loop until the main form closes or Terminate.
    void Run();
    void Terminate() { fTerminated = true; }
    bool Terminated() const { return fTerminated; }
    // Runs everything pending (toolkit events, synchronised and queued calls, due timers, form
    // releases) once, without waiting. Exceptions from handlers go to HandleException.
    void ProcessMessages();
    // One loop pass that waits (at most waitMs real milliseconds) when nothing is pending.
    void HandleMessage(int waitMs = 10);
    // The pass without the toolkit's events: our own pending work. True when something ran.
    bool ProcessPendingWork();
    // The toolkit's events except user input, then our own pending work: a long command shows
    // its progress while no click or key can start another one inside it.
    void ProcessMessagesExcludingInput();

    // Call from inside a catch block: OnException when assigned, else a plain message box with
    // the exception's text (PlainExceptionText). The loop goes on.
    void HandleException(TObject* sender);
    void ShowException(const std::exception& e);
    // The platform's message box (flags MB_*, answers ID*; see Dialogs).
    int MessageBox(const std::string& text, const std::string& caption, int flags = 0);
    TExceptionEvent OnException;
    // Runs a handler behind the guard every call from the toolkit into a model goes through.
    template <typename F>
    void Guard(TObject* sender, F&& f) {
        try {
            f();
        } catch (...) {
            HandleException(sender);
        }
    }

    const std::vector<TTimer*>& Timers() const { return fTimers; }
    // Frees every owned form and component (newest first) and starts afresh: no main form,
    // not terminated. Tests call it between cases.
    void DestroyComponents();

    TMessageLoopBackend* Backend() const { return fBackend; }
    void SetBackend(TMessageLoopBackend* b);
    // Nesting depth of running modal loops.
    int ModalLevel() const { return fModalLevel; }

    TNotifyEvent OnIdle;

private:
    friend class TCustomForm;
    friend class TTimer;
    bool RunTimers();
    bool RunReleases();
    std::string fTitle;
    bool fTitleSet = false;
    std::string fExeName;
    rtl::TBitmap fIcon;
    TCustomForm* fMainForm = nullptr;
    bool fTerminated = false;
    int fModalLevel = 0;
    TMessageLoopBackend* fBackend = nullptr;
    std::vector<TCustomForm*> fReleased;
    std::vector<TTimer*> fTimers;
};

extern TApplication* Application;

// ---- Screen ----

// A cursor picture: 32-bit with alpha, and the hot spot.
struct TCursorImage {
    TBitmap Image;
    TPoint HotSpot;
};

class TScreenPeer {
public:
    virtual ~TScreenPeer() = default;
    virtual void CursorChanged(TCursor c) = 0;
};

class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* owner = nullptr) : TComponent(owner) {}
    int FormCount() const { return static_cast<int>(fForms.size()); }
    TCustomForm* Forms(int i) const;
    TCustomForm* ActiveForm() const { return fActiveForm; }
    TWinControl* ActiveControl() const;

    // The cursor over the whole application (crDefault: each control's own).
    TCursor Cursor() const { return fCursor; }
    void SetCursor(TCursor c);
    // Custom cursors by number; the standard ones (crDefault down to crSizeAll) need none.
    void SetCursors(TCursor n, std::shared_ptr<const TCursorImage> image);
    const TCursorImage* Cursors(TCursor n) const;
    // The cursor that will show: a standard or registered number, otherwise crArrow.
    TCursor ResolveCursor(TCursor n) const;

    int Width = 1920;
    int Height = 1080;
    // The part of the screen windows may cover (the desktop's panels left out); the toolkit sets
    // it. Empty: the whole screen.
    TRect WorkArea{};
    TRect WorkAreaRect() const;

    TScreenPeer* Peer = nullptr;

private:
    friend class TCustomForm;
    void AddForm(TCustomForm* f);
    void RemoveForm(TCustomForm* f);
    std::vector<TCustomForm*> fForms;
    TCustomForm* fActiveForm = nullptr;
    TCursor fCursor = crDefault;
    std::map<TCursor, std::shared_ptr<const TCursorImage>> fCursors;
};

extern TScreen* Screen;

// Shows the busy cursor for its scope and puts back the previous one on every way out.
class TBusyCursor {
public:
    explicit TBusyCursor(TCursor busy = crHourGlass);
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
private:
    TCursor fSaved;
};

// ---- Test seams ----

// Pumps the loop until pred() holds: pending work first; when nothing is pending, the settable
// clock jumps to the earliest deadline a parked worker or a timer waits for; otherwise it waits
// a little real time for workers. Raises rtl::ETimeout after watchdogMs real milliseconds.
// Returns at once when pred already holds.
void StepUntil(const std::function<bool()>& pred, int watchdogMs = 10000);

} // namespace vcl
