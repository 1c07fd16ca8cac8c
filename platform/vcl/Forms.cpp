/*
 * Runs top-level forms, the application's message loop, the screen's form list and cursors, and a
 * test pump. Forms join Screen's list when built and leave it when destroyed. Activation moves
 * Screen's active form, and closing hides the form, ends the application for the main form, or
 * queues the form on Application's release list. Each loop pass handles the backend's events, then
 * synchronised calls, due timers and released forms; HandleMessage adds a wait bounded by the next
 * timer. Handler exceptions go to HandleException, and StepUntil drives the same loop, jumping the
 * settable clock to the next deadline.
 */
#include "Forms.h"

#include <new>
#include <stdexcept>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "StdCtrls.h"

namespace vcl {

namespace {

TApplication* MakeApplication() { return new TApplication(); }
TScreen* MakeScreen() { return new TScreen(); }

// Exceptions of queued calls reach the user the way handlers' exceptions do.
const bool gQueuedHandlerInstalled = [] {
    // The handler checks Application because it may run when no application object exists.
    rtl::TThread::SetQueuedExceptionHandler([] {
        if (Application) Application->HandleException(nullptr);
    });
    return true;
}();

} // namespace

// Built on first use of this unit and never freed: forms and timers refer to them up to the
// very end of the program.
TScreen* Screen = MakeScreen();
// Screen is defined above Application, so in this unit's static initialisation it is built first.
TApplication* Application = MakeApplication();

// ---- TCustomForm ----

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    // A new form starts hidden; ShowForm runs its show steps only when fVisible is false.
    fVisible = false;
    SetColor(rtl::clBtnFace);
    SetBounds(0, 0, 320, 240);
    // Registering here puts the form in Screen's list that HideForm searches for the next form to
    // activate.
    if (Screen) Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
    DeallocateWindowHandle(fHandle);
    if (Screen) Screen->RemoveForm(this);
    // Drops every reference Application holds, so RunReleases never frees a form that is already
    // gone and MainForm never points at it.
    if (Application) {
        if (Application->fMainForm == this) Application->fMainForm = nullptr;
        auto& r = Application->fReleased;
        r.erase(std::remove(r.begin(), r.end(), this), r.end());
    }
}

HWND TCustomForm::Handle() {
    // Made on first call only; the destructor gives it back.
    if (!fHandle) fHandle = AllocateWindowHandle();
    return fHandle;
}

LRESULT TCustomForm::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(Handle(), msg, wParam, lParam);
}

void TCustomForm::AfterConstruction() {
    // A second call returns at once, so OnCreate fires only once.
    if (fCreated) return;
    fCreated = true;
    DoCreate();
}

void TCustomForm::BeforeDestruction() {
    // fDestroyed makes OnDestroy fire once. Deactivating first means OnDeactivate runs before
    // OnDestroy.
    if (!fDestroyed) {
        fDestroyed = true;
        if (fActive) Deactivate();
        DoDestroy();
    }
    TWinControl::BeforeDestruction();
}

void TCustomForm::SetIcon(const rtl::TBitmap& icon) {
    fIcon = icon;
    PeerChanged(TPeerChange::Icon);
}

void TCustomForm::SetVisible(bool v) {
    if (v) ShowForm();
    else HideForm();
}

void TCustomForm::ShowForm() {
    if (!fVisible) {
        // Centred when asked, on the screen's work area or on the main form; a centred window
        // stays inside the work area (its title bar never above or left of it).
        TPoint centre;
        bool centred = false;
        // Both screen positions centre on the work area: a 320 x 240 form in a 1920 x 1040 area at
        // (0, 0) lands at (800, 400).
        if (Screen && (Position == poScreenCenter || Position == poDesktopCenter)) {
            const TRect a = Screen->WorkAreaRect();
            centre = Point(a.Left + (a.Width() - Width()) / 2, a.Top + (a.Height() - Height()) / 2);
            centred = true;
        } else if (Position == poMainFormCenter && Application && Application->MainForm() &&
                   Application->MainForm() != this) {
            const TCustomForm* m = Application->MainForm();
            centre = Point(m->Left() + (m->Width() - Width()) / 2, m->Top() + (m->Height() - Height()) / 2);
            centred = true;
        }
        if (centred) {
            if (Screen) {
                const TRect a = Screen->WorkAreaRect();
                // Clamps into the work area, with Left and Top winning when the form is larger. A
                // 2000-wide form in 0..1920 gives min(-40, -80) = -80, then max(0, -80) = 0.
                centre.X = std::max(a.Left, std::min(centre.X, a.Right - Width()));
                centre.Y = std::max(a.Top, std::min(centre.Y, a.Bottom - Height()));
            }
            SetBounds(centre.X, centre.Y, Width(), Height());
        }
        fVisible = true;
        // Peers are made on the first show, and only once a factory is installed; headless they
        // stay absent.
        if (!Peer() && HasPeerFactory()) CreatePeers();
        Realign();
        DoShow();
        PeerChanged(TPeerChange::Visible);
    }
    // Runs even when the form was already visible, so showing a visible form just activates it.
    Activate();
}

void TCustomForm::HideForm() {
    if (!fVisible) return;
    fVisible = false;
    // The peer learns the form is hidden before OnHide fires.
    PeerChanged(TPeerChange::Visible);
    DoHide();
    if (fActive) {
        Deactivate();
        // The window below takes over: the main form, else the newest visible form.
        if (Screen) {
            TCustomForm* next = nullptr;
            // A visible main form is preferred; otherwise the newest visible form in Screen's list
            // is chosen, searching from the end.
            if (Application && Application->MainForm() && Application->MainForm() != this &&
                Application->MainForm()->Visible())
                next = Application->MainForm();
            for (int i = Screen->FormCount() - 1; i >= 0 && !next; --i)
                if (Screen->Forms(i) != this && Screen->Forms(i)->Visible()) next = Screen->Forms(i);
            // A modal form activates nothing here; ShowModal's finish reactivates the form that
            // was active below it.
            if (next && !fModal) next->Activate();
        }
    }
}

void TCustomForm::Activate() {
    // Already active: nothing happens, so OnActivate cannot fire twice in a row.
    if (fActive) return;
    if (Screen) {
        TCustomForm* prev = Screen->fActiveForm;
        // The previous form's OnDeactivate runs before this form's OnActivate.
        if (prev && prev != this) prev->Deactivate();
        Screen->fActiveForm = this;
    }
    fActive = true;
    OnActivate(this);
}

void TCustomForm::Deactivate() {
    if (!fActive) return;
    fActive = false;
    // A press in a window that loses activation never sees its release.
    if (Mouse && Mouse->Capture() && ContainsControl(Mouse->Capture())) Mouse->SetCapture(nullptr);
    // Only clears Screen's active form when it is this one, so deactivating a form that another
    // has already replaced leaves that replacement alone.
    if (Screen && Screen->fActiveForm == this) Screen->fActiveForm = nullptr;
    OnDeactivate(this);
}

void TCustomForm::SetActiveControl(TWinControl* c) {
    if (c == fActiveControl) return;
    // Throws before anything changes, so the old control keeps the focus.
    if (c && !ContainsControl(c)) throw rtl::Exception("Invalid active control");
    TWinControl* old = fActiveControl;
    // Set before the handlers run, so DoExit and DoEnter already see the new active control. The
    // old control exits before the new one enters.
    fActiveControl = c;
    if (old) {
        old->DoExit();
        old->PeerChanged(TPeerChange::Focus);
    }
    if (c) {
        c->DoEnter();
        c->PeerChanged(TPeerChange::Focus);
    }
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::Close() {
    // A modal form is not closed here: mrCancel ends ShowModal's loop, which then asks
    // OnCloseQuery and OnClose itself.
    if (fModal) {
        SetModalResult(mrCancel);
        return;
    }
    // fClosing stops a Close from inside OnClose from running again; it is reset on an exception
    // too, so a later Close still works.
    if (fClosing || !CloseQuery()) return;
    TCloseAction action = caHide;
    fClosing = true;
    try {
        OnClose(this, action);
    } catch (...) {
        fClosing = false;
        throw;
    }
    fClosing = false;
    if (action == caNone) return;
    // For the main form any action but caNone hides it and stops the loop; the form is not
    // released.
    if (Application && Application->MainForm() == this) {
        HideForm();
        Application->Terminate();
        return;
    }
    if (action == caHide || action == caMinimize) HideForm();
    else if (action == caFree) {
        HideForm();
        // Freeing waits for the next pass of pending work, so the form is not deleted under its
        // own handler.
        Release();
    }
}

void TCustomForm::SetModalResult(TModalResult r) { fModalResult = r; }

void TCustomForm::Release() {
    if (!Application) return;
    auto& r = Application->fReleased;
    // Releasing twice queues the form once.
    if (std::find(r.begin(), r.end(), this) == r.end()) r.push_back(this);
}

TModalResult TCustomForm::ShowModal() {
    if (fVisible || !Enabled() || fModal) throw rtl::Exception("Cannot make a visible window modal");
    // Remembered so that the form active before the modal one can be activated again when it ends.
    TCustomForm* below = Screen ? Screen->ActiveForm() : nullptr;
    TDialogAnswer answer;
    // The scripted answer is taken before any state changes. With no answer and no toolkit loop
    // the call throws while the form is still untouched.
    const bool scripted = DialogScript().Take(TDialogKind::Modal, Caption(), ClassName(), answer);
    if (!scripted && !(Application && Application->Backend()))
        throw EHeadlessDialog("No answer for the modal form \"" + Caption() + "\"");

    fModalResult = mrNone;
    fModal = true;
    if (Application) ++Application->fModalLevel;
    TCloseAction action = caHide;
    // Undoes the modal state in reverse. It runs exactly once, on the normal path or before an
    // exception propagates.
    const auto finish = [&] {
        fModal = false;
        HideForm();
        if (Application) --Application->fModalLevel;
        // The window below gets the focus back: OnActivate fires again.
        if (below && below != this && below->Visible()) below->Activate();
    };
    try {
        ShowForm();
        if (scripted && answer.OnModal) {
            const TModalResult r = answer.OnModal(*this);
            // An OnModal that returns mrNone leaves the result to whatever the form's own code
            // set.
            if (r != mrNone) fModalResult = r;
        }
        for (;;) {
            if (fModalResult == mrNone) {
                // Terminate ends a modal loop as a cancel. With a toolkit, one loop pass runs per
                // round; headless, one pass of pending work runs, and a result that is still unset
                // after it throws, because nothing else could ever set it.
                if (Application && Application->Terminated()) fModalResult = mrCancel;
                else if (Application && Application->Backend()) Application->HandleMessage();
                else {
                    if (Application) Application->ProcessPendingWork();
                    if (fModalResult == mrNone)
                        throw EHeadlessDialog("The script left the modal form \"" + Caption() + "\" open");
                }
                continue;
            }
            // Closing: OnCloseQuery may refuse, OnClose may keep it (caNone).
            action = caHide;
            // A refused close becomes caNone: the result is reset and the loop waits again, except
            // headless, where it throws.
            if (CloseQuery()) OnClose(this, action);
            else action = caNone;
            if (action != caNone) break;
            fModalResult = mrNone;
            if (!(Application && Application->Backend()))
                throw EHeadlessDialog("The modal form \"" + Caption() + "\" refused to close");
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // caFree queues the form only after finish has hidden it and restored the form below.
    if (action == caFree) Release();
    return fModalResult;
}

namespace {

// The first button of the form's control tree (depth first) with the given flag set.
TButton* FindFlaggedButton(const TWinControl* form, bool TButton::*flag) {
    // Uses an explicit stack. The direct children of each popped control are all checked before
    // any nested control, and windowed children are explored last-pushed first.
    std::vector<const TWinControl*> stack{form};
    while (!stack.empty()) {
        const TWinControl* w = stack.back();
        stack.pop_back();
        for (int i = 0; i < w->ControlCount(); ++i) {
            TControl* c = w->Controls(i);
            if (auto* b = dynamic_cast<TButton*>(c); b && b->*flag) return b;
            if (auto* cw = dynamic_cast<TWinControl*>(c)) stack.push_back(cw);
        }
    }
    return nullptr;
}

} // namespace

TButton* TCustomForm::DefaultButton() const { return FindFlaggedButton(this, &TButton::Default); }

TButton* TCustomForm::CancelButton() const { return FindFlaggedButton(this, &TButton::Cancel); }

void TCustomForm::KeyDown(uint16_t& key, TShiftState shift) {
    // Base handling runs first. If a handler zeroes the key, it no longer matches Enter or Esc, so
    // no button clicks.
    TWinControl::KeyDown(key, shift);
    // Ctrl and Alt combinations never trigger the dialog buttons.
    if (shift & (ssCtrl | ssAlt)) return;
    TButton* b = nullptr;
    if (key == VK_RETURN) {
        // A focused button answers Enter itself; otherwise the default button does.
        b = dynamic_cast<TButton*>(fActiveControl);
        if (!b) b = DefaultButton();
    } else if (key == VK_ESCAPE) {
        b = CancelButton();
    }
    // The key is zeroed before Click, so the caller sees it as taken.
    if (b && b->IsReachable() && b->Enabled()) {
        key = 0;
        b->Click();
    }
}

bool TCustomForm::SendKey(uint16_t key, TShiftState shift) {
    TWinControl* target = fActiveControl ? fActiveControl : this;
    // The preview runs only when a control is the target; when the form itself is the target, its
    // KeyDown at the end handles the key.
    if (KeyPreview && target != this) {
        OnKeyDown(this, key, shift);
        if (key == 0) return true;
    }
    // Menu shortcuts are checked after the preview and before the focused control.
    if (Menu && Menu->IsShortCut(key, shift)) return true;
    if (target != this) {
        target->KeyDown(key, shift);
        if (key == 0) return true;
        // Dialog keys go on to the form without its OnKeyDown running a second time.
        if (key == VK_RETURN || key == VK_ESCAPE) {
            // OnKeyDown is put back on every way out, including an exception from KeyDown.
            TKeyEvent saved = OnKeyDown;
            OnKeyDown = nullptr;
            try {
                KeyDown(key, shift);
            } catch (...) {
                OnKeyDown = saved;
                throw;
            }
            OnKeyDown = saved;
        }
        return key == 0;
    }
    KeyDown(key, shift);
    return key == 0;
}

TPoint TCustomForm::ClientOrigin() const {
    // Headless the delta stays (0, 0), giving (Left, Top). Once the toolkit reports an origin, the
    // offset follows the form when it moves.
    return Point(Left() + fScreenOriginDelta.X, Top() + fScreenOriginDelta.Y);
}

void TCustomForm::SetScreenClientOrigin(const TPoint& p) {
    fHasScreenOrigin = true;
    fScreenOriginDelta = Point(p.X - Left(), p.Y - Top());
}

// ---- TApplication ----

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
    char buf[4096];
    // readlink writes no terminator and returns the length; leaving one byte spare is not needed
    // for that. A failure (-1) leaves fExeName empty.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) fExeName.assign(buf, static_cast<size_t>(n));
}

TApplication::~TApplication() = default;

std::string TApplication::ExeName() const { return fExeName; }

std::string TApplication::Title() const {
    if (fTitleSet) return fTitle;
    const size_t slash = fExeName.find_last_of('/');
    // For "/opt/app/tool.bin" the result is "tool". The dot > 0 test keeps a name such as ".tool"
    // whole; an empty exe name gives "".
    std::string name = slash == std::string::npos ? fExeName : fExeName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

void TApplication::DestroyComponents() {
    while (ComponentCount() > 0) Components(ComponentCount() - 1)->Free();
    fMainForm = nullptr;
    fTerminated = false;
    fReleased.clear();
}

void TApplication::Run() {
    // Cleared so Run can be called again after an earlier Terminate.
    fTerminated = false;
    if (fMainForm && ShowMainForm) {
        try {
            fMainForm->ShowForm();
        } catch (...) {
            // A failure while showing the main form is reported, and the loop still runs.
            HandleException(this);
        }
    }
    while (!fTerminated) HandleMessage();
}

namespace {

// One pass: the toolkit's events of the given kind, then our own pending work.
void PassWith(TApplication& app, void (TMessageLoopBackend::*events)()) {
    if (TMessageLoopBackend* backend = app.Backend()) {
        try {
            (backend->*events)();
        } catch (...) {
            // An exception from the toolkit's events is reported, and the pending work still runs
            // in the same pass.
            app.HandleException(&app);
        }
    }
    app.ProcessPendingWork();
}

} // namespace

void TApplication::ProcessMessages() { PassWith(*this, &TMessageLoopBackend::ProcessEvents); }

void TApplication::SetIcon(const rtl::TBitmap& icon) {
    fIcon = icon;
    if (fBackend) fBackend->ShowApplicationIcon(fIcon);
}

void TApplication::SetBackend(TMessageLoopBackend* b) {
    fBackend = b;
    // An icon set before the backend exists is handed to it when it arrives.
    if (fBackend && !fIcon.Empty()) fBackend->ShowApplicationIcon(fIcon);
}

bool TApplication::RunReleases() {
    if (fReleased.empty()) return false;
    std::vector<TCustomForm*> forms;
    // Swapping in an empty list means forms released while these are freed wait for the next pass,
    // and each destructor's erase works on the new list.
    forms.swap(fReleased);
    for (TCustomForm* f : forms) {
        try {
            f->Free();
        } catch (...) {
            // Each failure is reported on its own, and the remaining forms are still freed.
            HandleException(this);
        }
    }
    return true;
}

bool TApplication::RunTimers() {
    if (fTimers.empty()) return false;
    // One clock reading serves every timer in the pass.
    const uint32_t now = rtl::GetTickCount();
    bool fired = false;
    // A handler may free timers or create new ones: each is looked up again before it runs.
    const std::vector<TTimer*> timers = fTimers;
    for (TTimer* t : timers) {
        if (std::find(fTimers.begin(), fTimers.end(), t) == fTimers.end()) continue;
        try {
            if (t->CheckDue(now)) fired = true;
        } catch (...) {
            // A timer whose handler throws still counts as having run.
            fired = true;
            HandleException(t);
        }
    }
    return fired;
}

void TApplication::ProcessMessagesExcludingInput() { PassWith(*this, &TMessageLoopBackend::ProcessEventsExcludingInput); }

bool TApplication::ProcessPendingWork() {
    bool ran = false;
    for (;;) {
        try {
            // After an exception the call is repeated, so queued calls left behind it still run in
            // this pass; a normal return ends the loop.
            if (rtl::TThread::CheckSynchronize()) ran = true;
            break;
        } catch (...) {
            ran = true;
            HandleException(this);
        }
    }
    if (RunTimers()) ran = true;
    // Releases come last, so forms queued by timers or synchronised calls in this pass are freed
    // in it.
    if (RunReleases()) ran = true;
    return ran;
}

namespace {

// Real milliseconds until the next running timer is due (by the clock in use).
int MsUntilNextTimer(const std::vector<TTimer*>& timers, int cap) {
    const uint32_t now = rtl::GetTickCount();
    int best = cap;
    for (const TTimer* t : timers) {
        if (!t->Running()) continue;
        // DueTick minus Interval is when the current interval began. With Interval 100, DueTick
        // 1100 and now 1030, waited is 30 and 70 ms remain; an overdue timer gives 0. cap bounds
        // the result when no timer is sooner.
        const uint32_t waited = rtl::TicksBetween(t->DueTick() - t->Interval(), now);
        const int left = waited >= t->Interval() ? 0 : static_cast<int>(t->Interval() - waited);
        best = std::min(best, left);
    }
    return best;
}

} // namespace

void TApplication::HandleMessage(int waitMs) {
    ProcessMessages();
    // A pending synchronised call means no waiting, so it runs on the next pass.
    if (rtl::TThread::SynchronizePending()) return;
    const int wait = MsUntilNextTimer(fTimers, waitMs);
    // A timer that is already due skips both the wait and OnIdle.
    if (wait <= 0) return;
    if (fBackend) {
        try {
            fBackend->WaitForEvents(wait);
        } catch (...) {
            HandleException(this);
        }
    } else {
        // Headless the wait is at most 1 ms, so pending work is polled often.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 1)));
    }
    if (OnIdle.Assigned()) {
        try {
            OnIdle(this);
        } catch (...) {
            HandleException(this);
        }
    }
}

void TApplication::HandleException(TObject* sender) {
    // Outside a catch block there is nothing to report, so the call does nothing.
    std::exception_ptr p = std::current_exception();
    if (!p) return;
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        if (OnException.Assigned()) {
            try {
                OnException(sender, e);
            } catch (const std::exception& inner) {
                ShowException(inner);
            }
        } else {
            ShowException(e);
        }
    } catch (...) {
        // An exception not derived from std::exception is reported as "Unknown exception".
        const rtl::Exception e("Unknown exception");
        if (OnException.Assigned()) OnException(sender, e);
        else ShowException(e);
    }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
    return vcl::MessageBox(text, caption, flags);
}

std::string PlainExceptionText(const std::exception& e) {
    // A size past what a container can hold asks for memory as surely as a failed allocation.
    if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e))
        return "Not enough memory to finish this action";
    const std::string text = e.what();
    // The runtime's own texts are names, not sentences: "std::bad_function_call",
    // "bad_optional_access", "vector::_M_range_check: __n (which is 5) >= this->size() ...".
    const bool spaced = text.find(' ') != std::string::npos;
    // "vector::_M_range_check: ..." contains spaces but also "::_M_", so it becomes the generic
    // sentence. "bad_optional_access" has no space and starts with "bad_", so it does too. "File
    // not found" has spaces and is returned as is.
    if (text.empty() || text.rfind("std::", 0) == 0 || text.find("::_M_") != std::string::npos ||
        (!spaced && (text.find("::") != std::string::npos || text.rfind("bad_", 0) == 0)))
        return "This action could not be finished because of an internal error";
    return text;
}

void TApplication::ShowException(const std::exception& e) {
    const std::string text = PlainExceptionText(e);
    // Recorded for the dialog script before any box shows. Errors from the box are swallowed, so
    // reporting an exception cannot raise another one.
    DialogScript().Record(TDialogKind::Exception, Title(), text);
    if (DialogBackend()) {
        try {
            DialogBackend()->ShowMessage(Title(), text, mtError);
        } catch (...) {
        }
    }
}

// ---- TScreen ----

TCustomForm* TScreen::Forms(int i) const {
    if (i < 0 || i >= FormCount()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return fForms[static_cast<size_t>(i)];
}

TRect TScreen::WorkAreaRect() const {
    // An empty work area falls back to the whole screen, by default (0, 0, 1920, 1080).
    return WorkArea.Width() > 0 && WorkArea.Height() > 0 ? WorkArea : Rect(0, 0, Width, Height);
}

TWinControl* TScreen::ActiveControl() const { return fActiveForm ? fActiveForm->ActiveControl() : nullptr; }

void TScreen::AddForm(TCustomForm* f) { fForms.push_back(f); }

void TScreen::RemoveForm(TCustomForm* f) {
    fForms.erase(std::remove(fForms.begin(), fForms.end(), f), fForms.end());
    // Removing the active form leaves no form active.
    if (fActiveForm == f) fActiveForm = nullptr;
}

void TScreen::SetCursor(TCursor c) {
    // Setting the current cursor again does not reach the peer.
    if (c == fCursor) return;
    fCursor = c;
    if (Peer) Peer->CursorChanged(c);
}

void TScreen::SetCursors(TCursor n, std::shared_ptr<const TCursorImage> image) {
    // A null image removes the custom cursor.
    if (image) fCursors[n] = std::move(image);
    else fCursors.erase(n);
}

const TCursorImage* TScreen::Cursors(TCursor n) const {
    auto it = fCursors.find(n);
    return it == fCursors.end() ? nullptr : it->second.get();
}

TCursor TScreen::ResolveCursor(TCursor n) const {
    // Numbers from crDefault down to crSizeAll are standard and pass through; any other number
    // needs a registered image, else crArrow shows.
    if (n <= crDefault && n >= crSizeAll) return n;
    return fCursors.count(n) ? n : crArrow;
}

// ---- Busy cursor ----

TBusyCursor::TBusyCursor(TCursor busy) : fSaved(Screen ? Screen->Cursor() : crDefault) {
    // The cursor saved in the initializer is put back by the destructor. Without a Screen, nothing
    // is set or restored.
    if (Screen) Screen->SetCursor(busy);
}

TBusyCursor::~TBusyCursor() {
    if (Screen) Screen->SetCursor(fSaved);
}

// ---- StepUntil ----

namespace {

// The earliest deadline on the settable clock that something waits for: a parked worker or a
// running timer.
bool NextDeadline(uint64_t& deadline, const std::vector<TTimer*>& timers) {
    // Starts from a parked worker's deadline, if there is one; any timer due earlier replaces it.
    bool have = rtl::NextParkedDeadline(deadline);
    const uint64_t now = rtl::GetTickCount64();
    for (const TTimer* t : timers) {
        if (!t->Running()) continue;
        const uint32_t waited = rtl::TicksBetween(t->DueTick() - t->Interval(), static_cast<uint32_t>(now));
        // The remaining time is measured on the 32-bit tick, then added to the 64-bit now.
        const uint64_t due = now + (waited >= t->Interval() ? 0 : t->Interval() - waited);
        if (!have || due < deadline) {
            deadline = due;
            have = true;
        }
    }
    return have;
}

} // namespace

void StepUntil(const std::function<bool()>& pred, int watchdogMs) {
    // The watchdog uses real time, so jumps of the settable clock do not count toward it.
    const auto start = std::chrono::steady_clock::now();
    const auto overdue = [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(watchdogMs);
    };
    const auto timeout = [&] {
        return rtl::ETimeout("StepUntil: the condition did not come true within " + std::to_string(watchdogMs) +
                             " ms");
    };
    for (;;) {
        // Checked first, so a condition that already holds returns without pumping.
        if (pred()) return;
        if (overdue()) throw timeout();
        const bool manual = rtl::ManualClockActive();
        // On the settable clock, let every released worker run until it waits again, so that
        // the pass below sees all they asked for, whatever the speed of the threads.
        while (manual && !rtl::threadstate::AllWorkersWaiting()) {
            if (overdue()) throw timeout();
            // Polls every 50 microseconds until each worker is parked again.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (Application) {
            Application->ProcessMessages();
            // Checked again after the pass, so a condition met by pending work returns before the
            // clock moves.
            if (pred()) return;
        }
        // Only when every worker waits for the clock or for us may the clock move on.
        if (manual && rtl::threadstate::AllWorkersWaiting() && !rtl::TThread::SynchronizePending()) {
            uint64_t deadline = 0;
            if (NextDeadline(deadline, Application ? Application->Timers() : std::vector<TTimer*>{})) {
                const uint64_t now = rtl::GetTickCount64();
                // A deadline that is not in the future moves nothing; the loop still goes round,
                // and the pass runs again.
                if (deadline > now) rtl::AdvanceManualClock(deadline - now);
                continue;
            }
        }
        // On the real clock, or when something is still pending, the loop waits a little real time
        // before trying again.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace vcl
