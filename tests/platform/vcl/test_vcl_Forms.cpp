// Forms and the application: life-cycle events, activation, modal forms, dialog keys, the
// exception guard, the title, timers and the busy cursor.
#include <gtest/gtest.h>

#include <errno.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Records the form events in order, by name.
class TLogForm : public TForm {
public:
    // Wires every life-cycle event to Add, so the shared log records each one as "<Name>.<Event>"
    // in the order the form fires them; the log vector must outlive the form.
    explicit TLogForm(rtl::TComponent* owner, std::vector<std::string>* log, const std::string& name)
        : TForm(owner), fLog(log) {
        Name = name;
        OnCreate = [this](rtl::TObject*) { Add("Create"); };
        OnShow = [this](rtl::TObject*) { Add("Show"); };
        OnHide = [this](rtl::TObject*) { Add("Hide"); };
        OnActivate = [this](rtl::TObject*) { Add("Activate"); };
        OnDeactivate = [this](rtl::TObject*) { Add("Deactivate"); };
        OnClose = [this](rtl::TObject*, TCloseAction&) { Add("Close"); };
        OnDestroy = [this](rtl::TObject*) { Add("Destroy"); };
    }
    void Add(const std::string& e) { fLog->push_back(Name + "." + e); }
private:
    std::vector<std::string>* fLog;
};

// Each test starts with an empty dialog script, and teardown frees every component the application
// owns, clears the script and unhooks OnException, so forms, scripted answers and handlers from
// one test never reach the next.
struct FormsTest : ::testing::Test {
    void SetUp() override { DialogScript().Clear(); }
    void TearDown() override {
        Application->DestroyComponents();
        DialogScript().Clear();
        Application->OnException = nullptr;
    }
};

using Strings = std::vector<std::string>;

} // namespace

using FormLife = FormsTest;

TEST_F(FormLife, EventsComeInTheirOrder) {
    Strings log;
    TLogForm* main = CreateForm<TLogForm>(nullptr, &log, "Main");
    EXPECT_EQ(log, Strings{"Main.Create"});
    EXPECT_FALSE(main->Visible()); // forms start hidden
    main->Show();
    main->Show(); // already shown and active: nothing new
    // Closing a shown form that is not the main form logs Close, then Hide, then Deactivate; Free
    // adds Destroy last.
    main->Close();
    main->Free();
    EXPECT_EQ(log, (Strings{"Main.Create", "Main.Show", "Main.Activate", "Main.Close", "Main.Hide",
                            "Main.Deactivate", "Main.Destroy"}));
}

TEST_F(FormLife, CloseQueryAndCloseActionsDecide) {
    Strings log;
    TLogForm* f = CreateForm<TLogForm>(nullptr, &log, "F");
    f->Show();
    bool allow = false;
    f->OnCloseQuery = [&](rtl::TObject*, bool& can) { can = allow; };
    // OnCloseQuery answers false, so Close is refused and the form stays shown.
    f->Close();
    EXPECT_TRUE(f->Visible());
    allow = true;
    TCloseAction action = caNone;
    f->OnClose = [&](rtl::TObject*, TCloseAction& a) { a = action; };
    // An allowed close whose OnClose sets caNone still leaves the form visible.
    f->Close();
    EXPECT_TRUE(f->Visible());
    action = caFree;
    // caFree hides the form at once but puts off freeing it.
    f->Close();
    EXPECT_FALSE(f->Visible());
    // Freed at the next loop pass, outside its own handlers.
    rtl::TLifetimeToken alive = f->LifetimeToken();
    EXPECT_TRUE(alive.Alive());
    Application->ProcessMessages();
    EXPECT_FALSE(alive.Alive());
    EXPECT_EQ(log.back(), "F.Destroy");
}

TEST_F(FormLife, ApplicationOwnsItsFormsAndTheFirstIsMain) {
    TForm* a = nullptr;
    TForm* b = nullptr;
    Application->CreateForm(a);
    Application->CreateForm(b);
    // CreateForm fills the pointer it is given; the first form created through the application
    // becomes MainForm, and the application owns each form.
    EXPECT_EQ(Application->MainForm(), a);
    EXPECT_EQ(a->Owner(), Application);
    // Closing the main form ends the loop.
    a->Show();
    // With no loop running, closing the main form only sets Terminated.
    a->Close();
    EXPECT_TRUE(Application->Terminated());
    // Destroying the application's components clears MainForm and leaves the screen with no forms.
    Application->DestroyComponents();
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Screen->FormCount(), 0);
}

TEST_F(FormLife, CentredFormsArePlacedWhenShown) {
    TForm* f = CreateForm<TForm>(nullptr);
    f->SetBounds(0, 0, 640, 367);
    f->Position = poScreenCenter;
    f->Show();
    // Placement is done at Show from the screen size; on a 1920-wide screen, for instance, left =
    // (1920-640)/2 = 640.
    EXPECT_EQ(f->Left(), (Screen->Width - 640) / 2);
    EXPECT_EQ(f->Top(), (Screen->Height - 367) / 2);
    f->Free();
}

// A centred form lies inside the work area the desktop's panels leave: centred in it, or at
// its top-left corner when it is larger; a form centred on the main form is pushed back in.
TEST_F(FormLife, CentredFormsStayInsideTheWorkArea) {
    const TRect saved = Screen->WorkArea;
    // Panels take 30 pixels at the top and 30 at the bottom, so the work area starts at y=30 and
    // is Screen->Height-60 high.
    Screen->WorkArea = Rect(0, 30, Screen->Width, Screen->Height - 30);
    TForm* main = CreateForm<TForm>(nullptr);
    Application->SetMainForm(main);
    // The 300x200 main form sits in the bottom-right corner, so a form centred on it would run
    // past the screen's edges.
    main->SetBounds(Screen->Width - 300, Screen->Height - 200, 300, 200);
    main->Show();
    struct Case {
        TPosition position;
        int width, height;
        int left, top;
    };
    // Screen-centred uses the work area's height, so top = 30 + (H-60-700)/2; a desktop-centred
    // form larger than the screen goes to the work area's corner (0,30); an 800x600 form centred
    // on the main form would start at left W-150-400 = W-550, and the right edge pushes it back to
    // W-800, with its bottom held at H-30.
    const Case cases[] = {
        {poScreenCenter, 1200, 700, (Screen->Width - 1200) / 2, 30 + (Screen->Height - 60 - 700) / 2},
        {poDesktopCenter, Screen->Width + 100, Screen->Height, 0, 30},
        {poMainFormCenter, 800, 600, Screen->Width - 800, Screen->Height - 30 - 600},
        {poDesigned, 800, 600, 1500, 900}, // placed by the form itself: left alone
    };
    for (const Case& c : cases) {
        TForm* f = CreateForm<TForm>(nullptr);
        // Every case starts at (1500,900), so a position that is left alone shows in the result.
        f->SetBounds(1500, 900, c.width, c.height);
        f->Position = c.position;
        f->Show();
        EXPECT_EQ(f->Left(), c.left) << "position " << c.position;
        EXPECT_EQ(f->Top(), c.top) << "position " << c.position;
        f->Free();
    }
    // The screen and the application are shared by all tests, so the main form and the work area
    // are reset before leaving.
    Application->SetMainForm(nullptr);
    main->Free();
    Screen->WorkArea = saved;
}

using FormActivation = FormsTest;

// OnActivate fires on every activation, also when a modal form above closes.
TEST_F(FormActivation, EveryActivationFiresIncludingAfterAModalForm) {
    Strings log;
    TLogForm* main = CreateForm<TLogForm>(nullptr, &log, "Main");
    TLogForm* dlg = CreateForm<TLogForm>(nullptr, &log, "Dlg");
    main->Show();
    log.clear();
    // The script answers the next modal form with mrOk in place of a user.
    DialogScript().Modal([](TCustomForm&) { return mrOk; });
    // ShowModal deactivates the main form under the dialog, and once the dialog closes it
    // activates the main form again, so OnActivate fires a second time.
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_EQ(log, (Strings{"Dlg.Show", "Main.Deactivate", "Dlg.Activate", "Dlg.Close", "Dlg.Hide",
                            "Dlg.Deactivate", "Main.Activate"}));
    EXPECT_EQ(Screen->ActiveForm(), main);
    // The toolkit reports focus moves the same way.
    log.clear();
    // Deactivate and Activate each fire one event; a second Activate on a form that is already
    // active adds nothing.
    main->Deactivate();
    main->Activate();
    main->Activate();
    EXPECT_EQ(log, (Strings{"Main.Deactivate", "Main.Activate"}));
    dlg->Free();
    main->Free();
}

using FormModal = FormsTest;

TEST_F(FormModal, HeadlessWithoutAnAnswerRaisesInsteadOfWaiting) {
    TForm* dlg = CreateForm<TForm>(nullptr);
    dlg->SetCaption("Levels");
    // With no scripted answer, a headless ShowModal throws EHeadlessDialog instead of blocking,
    // and it undoes its state: the form is hidden, not modal, and the modal level is back to 0.
    EXPECT_THROW(dlg->ShowModal(), EHeadlessDialog);
    EXPECT_FALSE(dlg->Visible());
    EXPECT_FALSE(dlg->Modal());
    EXPECT_EQ(Application->ModalLevel(), 0);
    // A script that leaves the form open is refused too.
    DialogScript().Modal([](TCustomForm&) { return mrNone; });
    EXPECT_THROW(dlg->ShowModal(), EHeadlessDialog);
    EXPECT_FALSE(dlg->Visible());
    dlg->Free();
}

TEST_F(FormModal, TheScriptActsOnTheFormAndItsButtonsSetTheResult) {
    TForm* dlg = CreateForm<TForm>(nullptr);
    dlg->SetCaption("Curves");
    auto* ok = new TButton(dlg);
    ok->SetParent(dlg);
    ok->ModalResult = mrOk;
    auto* edit = new TEdit(dlg);
    edit->SetParent(dlg);
    int clicks = 0;
    ok->OnClick = [&](rtl::TObject*) { ++clicks; };
    // Inside the script the form is shown and modal at level 1; typing and clicking here act as a
    // user would before ShowModal returns.
    DialogScript().Modal([&](TCustomForm& f) {
        EXPECT_TRUE(f.Visible());
        EXPECT_TRUE(f.Modal());
        EXPECT_EQ(Application->ModalLevel(), 1);
        edit->SetText("typed");
        // Clicking a button whose ModalResult is mrOk sets the form's result and ends the modal
        // run, so the script's mrNone does not keep the form open.
        ok->Click();
        return mrNone; // the button's own result closes it
    });
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->Text(), "typed");
    // The dialog script logs each modal run with its kind and the form's caption.
    ASSERT_EQ(DialogScript().Log().size(), 1u);
    EXPECT_EQ(DialogScript().Log()[0].Kind, TDialogKind::Modal);
    EXPECT_EQ(DialogScript().Log()[0].Caption, "Curves");
    // Close on a modal form answers Cancel.
    DialogScript().Modal([](TCustomForm& f) {
        f.Close();
        return mrNone;
    });
    // Close during a modal run ends it with mrCancel.
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    dlg->Free();
}

TEST_F(FormModal, ShowingAVisibleFormModallyIsRefused) {
    TForm* f = CreateForm<TForm>(nullptr);
    f->Show();
    DialogScript().Modal([](TCustomForm&) { return mrOk; });
    // A form already shown modeless cannot be made modal, and the queued answer is never used.
    EXPECT_THROW(f->ShowModal(), rtl::Exception);
    f->Free();
}

using FormKeys = FormsTest;

TEST_F(FormKeys, EnterClicksTheDefaultAndEscTheCancelButton) {
    TForm* f = CreateForm<TForm>(nullptr);
    f->Show();
    auto* okB = new TButton(f);
    okB->SetParent(f);
    okB->Default = true;
    auto* cancelB = new TButton(f);
    cancelB->SetParent(f);
    cancelB->SetTop(40);
    cancelB->Cancel = true;
    auto* edit = new TEdit(f);
    edit->SetParent(f);
    edit->SetTop(80);
    Strings log;
    okB->OnClick = [&](rtl::TObject*) { log.push_back("ok"); };
    cancelB->OnClick = [&](rtl::TObject*) { log.push_back("cancel"); };
    edit->SetFocus();
    // With an edit focused, Enter goes to the Default button and Esc goes to the Cancel button.
    f->SendKey(VK_RETURN);
    f->SendKey(VK_ESCAPE);
    // A focused button answers Enter itself.
    cancelB->SetFocus();
    // A focused button takes Enter itself, so cancelB is clicked rather than the default okB.
    f->SendKey(VK_RETURN);
    // A handler that eats the key stops it; a disabled default button does nothing.
    edit->SetFocus();
    // Setting key to 0 in OnKeyDown eats Enter before it reaches the default button.
    edit->OnKeyDown = [](rtl::TObject*, uint16_t& key, TShiftState) { if (key == VK_RETURN) key = 0; };
    f->SendKey(VK_RETURN);
    edit->OnKeyDown = nullptr;
    okB->SetEnabled(false);
    // A disabled default button ignores Enter, so the expected log has no entry for either of the
    // last two keys.
    f->SendKey(VK_RETURN);
    EXPECT_EQ(log, (Strings{"ok", "cancel", "cancel"}));
    f->Free();
}

TEST_F(FormKeys, KeyPreviewAndMenuShortcutsComeFirst) {
    TForm* f = CreateForm<TForm>(nullptr);
    f->Show();
    auto* edit = new TEdit(f);
    edit->SetParent(f);
    edit->SetFocus();
    auto* menu = new TMainMenu(f);
    f->Menu = menu;
    auto* zoomIn = new TMenuItem(f);
    zoomIn->ShortCut = ShortCut(VK_OEM_6, ssCtrl);
    menu->Items()->Add(zoomIn);
    Strings log;
    zoomIn->OnClick = [&](rtl::TObject*) { log.push_back("zoom"); };
    f->OnKeyDown = [&](rtl::TObject*, uint16_t& k, TShiftState) { log.push_back("form " + std::to_string(k)); };
    edit->OnKeyDown = [&](rtl::TObject*, uint16_t& k, TShiftState) { log.push_back("edit " + std::to_string(k)); };
    // Without KeyPreview only the focused edit sees the key.
    f->SendKey('A');
    f->KeyPreview = true;
    // With KeyPreview the form's OnKeyDown runs before the edit's.
    f->SendKey('A');
    // A key that matches a menu item's ShortCut goes through the form's preview and then clicks
    // the item; the edit never sees it.
    f->SendKey(VK_OEM_6, ssCtrl);
    EXPECT_EQ(log, (Strings{"edit 65", "form 65", "edit 65", "form 221", "zoom"}));
    f->Free();
}

using AppGuard = FormsTest;

TEST_F(AppGuard, AnExceptionFromAHandlerShowsAMessageAndTheLoopGoesOn) {
    TTimer* t = new TTimer(nullptr);
    t->SetInterval(1);
    int ticks = 0;
    // A settable clock makes timer due times exact; it is released at the end so that later tests
    // use the real clock.
    rtl::SetManualClock(1000);
    t->OnTimer = [&](rtl::TObject*) {
        ++ticks;
        throw rtl::Exception("Broken handler");
    };
    // Turning the timer off and on restarts its interval from the settable clock's value of 1000.
    t->SetEnabled(false);
    t->SetEnabled(true);
    rtl::AdvanceManualClock(1);
    // Each pass after a one-unit advance fires the timer once. The loop catches the thrown
    // exception and logs it as an exception box whose caption is the application title, and the
    // next pass still runs.
    Application->ProcessMessages();
    rtl::AdvanceManualClock(1);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(DialogScript().Log().size(), 2u);
    EXPECT_EQ(DialogScript().Log()[0].Kind, TDialogKind::Exception);
    EXPECT_EQ(DialogScript().Log()[0].Text, "Broken handler");
    EXPECT_EQ(DialogScript().Log()[0].Caption, Application->Title());
    // OnException takes over when assigned.
    std::string seen;
    // Once OnException is assigned, it receives the exception and no box is added, so the log
    // stays at two entries.
    Application->OnException = [&](rtl::TObject*, const std::exception& e) { seen = e.what(); };
    rtl::AdvanceManualClock(1);
    Application->ProcessMessages();
    EXPECT_EQ(seen, "Broken handler");
    EXPECT_EQ(DialogScript().Log().size(), 2u);
    delete t;
    rtl::ReleaseManualClock();
}

TEST_F(AppGuard, GuardRoutesToHandleException) {
    // Guard runs the callable and hands any exception to the same handling, which here shows a box
    // with the message.
    Application->Guard(nullptr, [] { throw std::runtime_error("from the toolkit"); });
    ASSERT_EQ(DialogScript().Log().size(), 1u);
    EXPECT_EQ(DialogScript().Log()[0].Text, "from the toolkit");
    // Outside a catch block HandleException does nothing.
    Application->HandleException(nullptr);
    EXPECT_EQ(DialogScript().Log().size(), 1u);
}

// A box never shows a runtime's type name: memory running out reads as a sentence saying so, and
// the other names of the runtime as a plain sentence; a message of our own stays as written.
TEST_F(AppGuard, MessageBoxesShowSentencesNotTypeNames) {
    struct Case {
        std::function<void()> fail;
        const char* shown;
    };
    const char* memory = "Not enough memory to finish this action";
    const char* internal = "This action could not be finished because of an internal error";
    // bad_alloc, bad_array_new_length and the std::length_error that a resize past max_size()
    // throws all read as the memory sentence. The bad_function_call of an empty std::function, the
    // out_of_range of vector::at and the runtime_error cases here, empty or naming a type, read as
    // the internal sentence. rtl::Exception keeps its own text.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, memory},
        {[] { throw std::bad_array_new_length(); }, memory},
        {[] { std::vector<int> v; v.resize(v.max_size() + 1); }, memory},
        {[] { std::function<void()>()(); }, internal},
        {[] { throw std::runtime_error("std::bad_optional_access"); }, internal},
        {[] { (void)std::vector<int>().at(5); }, internal},
        {[] { throw std::runtime_error(""); }, internal},
        {[] { throw rtl::Exception("Cannot open \"a.png\": file not found"); }, "Cannot open \"a.png\": file not found"},
        {[] { throw rtl::Exception("Cancelled"); }, "Cancelled"},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case, so entry 0 is that case's box.
        DialogScript().Clear();
        Application->Guard(nullptr, c.fail);
        ASSERT_EQ(DialogScript().Log().size(), 1u);
        EXPECT_EQ(DialogScript().Log()[0].Text, c.shown);
    }
}

TEST_F(AppGuard, TitleIsTheExecutableNameUntilSet) {
    // An application object of its own: the program's one may have been given a title by a test
    // before this one.
    TApplication app;
    const std::string exe = app.ExeName();
    // Without a slash, find_last_of returns npos and npos + 1 wraps to 0, so the whole name is
    // kept.
    const std::string base = exe.substr(exe.find_last_of('/') + 1);
    EXPECT_EQ(app.Title(), base);
    // program_invocation_short_name is glibc's short name of the running program, the same base
    // name.
    EXPECT_EQ(base, program_invocation_short_name);
    app.SetTitle("Tonvale");
    EXPECT_EQ(app.Title(), "Tonvale");
    app.SetTitle("");
    // An empty title set on purpose stays empty instead of falling back to the executable name.
    EXPECT_EQ(app.Title(), ""); // set to empty stays empty
}

using AppTimers = FormsTest;

TEST_F(AppTimers, TicksOncePerPassWhenDueAndRestartOnReenable) {
    // The count starts 16 below the 32-bit limit, so it wraps during the 35-unit step below, and
    // due times must still be met across the wrap.
    rtl::SetManualClock(0xFFFFFFF0u); // the 32-bit count wraps during the test
    TTimer t(nullptr);
    t.SetInterval(10);
    int ticks = 0;
    t.OnTimer = [&](rtl::TObject*) { ++ticks; };
    t.SetEnabled(false);
    t.SetEnabled(true);
    struct Step {
        uint32_t advance;
        int ticksAfter;
    };
    // With an interval of 10, +9 fires nothing and +10 fires once. A jump to 45 fires only once in
    // its pass, and the next tick is due 10 after that pass, at 55, so 54 is quiet and 55 fires.
    const Step steps[] = {{9, 0}, {1, 1}, {0, 1}, {35, 2}, {0, 2}, {9, 2}, {1, 3}};
    for (const Step& s : steps) {
        rtl::AdvanceManualClock(s.advance);
        Application->ProcessMessages();
        EXPECT_EQ(ticks, s.ticksAfter) << "after +" << s.advance;
    }
    // Disable and enable: the interval starts again from now.
    rtl::AdvanceManualClock(8);
    // Re-enabling at 63 restarts the interval, so at 71, though 16 past the last tick at 55,
    // nothing fires, and at 73 the timer does fire.
    t.SetEnabled(false);
    t.SetEnabled(true);
    rtl::AdvanceManualClock(8);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 3);
    rtl::AdvanceManualClock(2);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 4);
    // Disabled or without interval it never ticks.
    t.SetEnabled(false);
    // A disabled timer stays quiet however far the clock moves.
    rtl::AdvanceManualClock(100);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 4);
    rtl::ReleaseManualClock();
}

TEST_F(AppTimers, RunEndsWhenTheMainFormCloses) {
    rtl::SetManualClock(0);
    TForm* main = nullptr;
    Application->CreateForm(main);
    // The main form owns the timer, so it is freed with the form at teardown.
    TTimer* t = new TTimer(main);
    t->SetInterval(50);
    int ticks = 0;
    t->OnTimer = [&](rtl::TObject*) {
        // The third tick closes the main form, and that ends Run.
        if (++ticks == 3) main->Close();
    };
    // The loop needs time to pass: a helper thread moves the settable clock on.
    std::atomic<bool> stop{false};
    // Run waits on the settable clock, which does not move by itself, so this thread moves it 10
    // units per millisecond; it is stopped and joined after Run returns and before the clock is
    // released.
    std::thread clock([&] {
        while (!stop) {
            rtl::AdvanceManualClock(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Application->Run();
    stop = true;
    clock.join();
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(Application->Terminated());
    rtl::ReleaseManualClock();
}

using Cursors = FormsTest;

namespace {
struct CursorPeer : TScreenPeer {
    std::vector<TCursor> seen;
    // Records every cursor change that the screen passes to its peer.
    void CursorChanged(TCursor c) override { seen.push_back(c); }
};
} // namespace

TEST_F(Cursors, BusyCursorIsRestoredOnEveryPath) {
    CursorPeer peer;
    Screen->Peer = &peer;
    {
        TBusyCursor busy;
        EXPECT_EQ(Screen->Cursor(), crHourGlass);
        {
            // A nested busy cursor while one is already active makes no change, and the peer sees
            // no extra switch.
            TBusyCursor inner;
            EXPECT_EQ(Screen->Cursor(), crHourGlass);
        }
        // Leaving the inner scope keeps the hourglass; only the outermost busy cursor restores the
        // default.
        EXPECT_EQ(Screen->Cursor(), crHourGlass);
    }
    EXPECT_EQ(Screen->Cursor(), crDefault);
    try {
        // The destructor runs during unwinding, so a throw restores the cursor too.
        TBusyCursor busy;
        throw std::runtime_error("failed");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // Every change reached the toolkit, paired.
    EXPECT_EQ(peer.seen, (std::vector<TCursor>{crHourGlass, crDefault, crHourGlass, crDefault}));
    // Screen is shared and the peer is a local, so the peer must be unhooked before it goes out of
    // scope.
    Screen->Peer = nullptr;
}

TEST_F(Cursors, UnknownNumbersShowTheArrow) {
    EXPECT_EQ(Screen->ResolveCursor(crCross), crCross);
    EXPECT_EQ(Screen->ResolveCursor(crSizeAll), crSizeAll);
    // Numbers with no built-in cursor and no registered image resolve to crArrow, negative numbers
    // included.
    EXPECT_EQ(Screen->ResolveCursor(1785), crArrow);
    EXPECT_EQ(Screen->ResolveCursor(-40), crArrow);
    auto img = std::make_shared<TCursorImage>();
    img->Image.SetPixelFormat(TPixelFormat::pf32bit);
    img->Image.SetSize(32, 32);
    img->HotSpot = Point(15, 15);
    // Registering an image under a number makes that number resolve to itself; registering nullptr
    // removes it again.
    Screen->SetCursors(1785, img);
    EXPECT_EQ(Screen->ResolveCursor(1785), 1785);
    ASSERT_NE(Screen->Cursors(1785), nullptr);
    EXPECT_EQ(Screen->Cursors(1785)->HotSpot, Point(15, 15));
    Screen->SetCursors(1785, nullptr);
    EXPECT_EQ(Screen->ResolveCursor(1785), crArrow);
}

// ---- StepUntil ----

namespace {

class TCycleThread : public rtl::TThread {
public:
    // Execute runs the given body with the thread itself, so a test can poll Terminated and call
    // Synchronize or Queue.
    explicit TCycleThread(std::function<void(TCycleThread&)> body) : fBody(std::move(body)) {}
    // The destructor terminates and joins, so a thread left running by a failed assertion does not
    // outlive the test's captured locals.
    ~TCycleThread() override { TerminateAndWait(); }
    using rtl::TThread::Terminated;
protected:
    void Execute() override { fBody(*this); }
private:
    std::function<void(TCycleThread&)> fBody;
};

} // namespace

using Stepping = FormsTest;

// A worker with a 40 ms cycle and a 100 ms timer interleave by the clock alone, whatever the
// speed of the machine (run it many times: the order never changes).
TEST_F(Stepping, TheClockJumpsToTheNextDeadlineOnlyWhenEveryoneWaits) {
    rtl::SetManualClock(0);
    Strings log;
    TTimer timer(nullptr);
    timer.SetInterval(100);
    timer.OnTimer = [&](rtl::TObject*) { log.push_back("timer " + std::to_string(rtl::GetTickCount())); };
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    TCycleThread worker([&](TCycleThread& self) {
        while (!self.Terminated()) {
            rtl::Sleep(40);
            self.Synchronize([&] { log.push_back("cycle " + std::to_string(rtl::GetTickCount())); });
        }
    });
    worker.Start();
    // StepUntil moves the settable clock to the next deadline only when the worker sleeps and no
    // timer is due, so both log at exact times: the worker every 40 and the timer every 100.
    StepUntil([&] { return log.size() >= 7; });
    // At 200 both are due: the pass runs the worker's waiting call before the timers.
    EXPECT_EQ(log, (Strings{"cycle 40", "cycle 80", "timer 100", "cycle 120", "cycle 160", "cycle 200",
                            "timer 200"}));
    worker.Terminate();
    // The worker sleeps on the settable clock, so the clock must still be stepped for the worker
    // to see Terminated and finish before WaitFor.
    StepUntil([&] { return worker.Finished(); });
    worker.WaitFor();
    rtl::ReleaseManualClock();
}

TEST_F(Stepping, AConditionThatNeverComesTrueTripsTheWatchdog) {
    // The watchdog limit of 50 makes a condition that never holds throw ETimeout rather than hang.
    EXPECT_THROW(StepUntil([] { return false; }, 50), rtl::ETimeout);
    int calls = 0;
    // A condition that is already true is checked once and returns with no pumping.
    StepUntil([&] { return ++calls > 0; }); // true at once: no pumping needed
    EXPECT_EQ(calls, 1);
}

TEST_F(Stepping, PumpsQueuedCallsOfAWorker) {
    int got = 0;
    TCycleThread worker([&](TCycleThread& self) {
        for (int i = 0; i < 3; ++i) self.Queue([&] { ++got; });
    });
    worker.Start();
    // Queued calls run only when the main thread pumps, and StepUntil pumps until all three have
    // run.
    StepUntil([&] { return got == 3; });
    worker.WaitFor();
    EXPECT_EQ(got, 3);
}

// The no-input pump asks the toolkit for everything but user input and runs our own pending work.
TEST_F(AppTimers, TheNoInputPumpHoldsUserInputButRunsTheRest) {
    // Stands in for the toolkit's loop and records which of its entry points are called.
    struct TRecordingLoop : TMessageLoopBackend {
        Strings calls;
        void ProcessEvents() override { calls.push_back("all"); }
        void WaitForEvents(int) override { calls.push_back("wait"); }
        void ProcessEventsExcludingInput() override { calls.push_back("no input"); }
    } loop;
    TMessageLoopBackend* saved = Application->Backend();
    Application->SetBackend(&loop);
    rtl::SetManualClock(0);
    TTimer t(nullptr);
    t.SetInterval(10);
    int ticks = 0;
    t.OnTimer = [&](rtl::TObject*) { ++ticks; };
    // The timer was made at clock 0 with an interval of 10, so it is due after this advance.
    rtl::AdvanceManualClock(10);
    int queued = 0;
    rtl::TThread::Queue(nullptr, [&] { ++queued; });
    Application->ProcessMessagesExcludingInput();
    // The recorder is a local, so the saved backend goes back before the recorder goes out of
    // scope.
    Application->SetBackend(saved);
    // Only the no-input entry point was called, yet the due timer fired and the queued call ran.
    EXPECT_EQ(loop.calls, Strings{"no input"});
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(queued, 1);
}
