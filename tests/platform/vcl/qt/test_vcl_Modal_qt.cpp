// Offscreen tests of modal windows on the desktop: a form shown modally is a modal window from
// the moment it shows and is transient for the window it opened over (the owner its code names,
// else the active form, else the main form; a nested one for the modal window below it), the
// windows below take no clicks, modeless forms stay modeless, and the window's close button ends
// a modal form with the cancel result and gives the window below its activation back once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"

using namespace vcl;

namespace {

QApplication* App() { return qttest::App("test_vcl_Modal_qt"); }

QWindow* WindowOf(const TControl* c) {
    QWidget* w = vclqt::WidgetOf(c);
    return w ? w->windowHandle() : nullptr;
}

// A click on the control the way the window system delivers a user's: Qt's own modality check
// decides whether the window gets it.
void UserClick(TControl* c) {
    QWidget* w = vclqt::WidgetOf(c);
    ASSERT_NE(w, nullptr);
    QWindow* window = w->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF at = w->mapTo(w->window(), QPoint(w->width() / 2, w->height() / 2));
    const QPointF global = window->mapToGlobal(at.toPoint());
    using Wsi = QWindowSystemInterface;
    Wsi::handleMouseEvent<Wsi::SynchronousDelivery>(window, at, global, Qt::LeftButton, Qt::LeftButton,
                                                    QEvent::MouseButtonPress);
    Wsi::handleMouseEvent<Wsi::SynchronousDelivery>(window, at, global, Qt::NoButton, Qt::LeftButton,
                                                    QEvent::MouseButtonRelease);
}

// What a modal window looked like while it was up.
struct TSeen {
    bool shown = false;
    bool modal = false;         // its window's modality is application modal
    bool qtModal = false;       // Qt took it as the modal window (input to the others blocked)
    QWindow* transientParent = nullptr;
};

TSeen Look(QWidget* w) {
    TSeen s;
    if (!w || !w->isVisible() || !w->windowHandle()) return s;
    s.shown = true;
    s.modal = w->windowHandle()->modality() == Qt::ApplicationModal;
    s.qtModal = QGuiApplication::modalWindow() == w->windowHandle();
    s.transientParent = w->windowHandle()->transientParent();
    return s;
}

// Runs whileUp once the form's window is up in its modal loop, then closes the window the way
// the window manager's close button does (unless whileUp ended it); returns ShowModal's result.
TModalResult RunModal(TForm* f, const std::function<void()>& whileUp) {
    QTimer poll;
    poll.setInterval(5);
    bool ran = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = vclqt::WidgetOf(f);
        if (ran || !w || !w->isVisible()) return;
        ran = true;
        poll.stop();
        whileUp();
        if (f->Modal() && f->ModalResult() == mrNone && w->windowHandle())
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(w->windowHandle());
    });
    poll.start();
    const TModalResult r = f->ShowModal();
    EXPECT_TRUE(ran) << f->Caption();
    return r;
}

struct ModalTest : ::testing::Test {
    std::vector<TForm*> forms;
    TCustomForm* savedMain = nullptr;
    void SetUp() override {
        App();
        DialogScript().Clear();
        savedMain = Application->MainForm();
    }
    void TearDown() override { FreeForms(); }
    // Frees the forms made so far (newest first) and puts the application back as SetUp found it,
    // so that a test may start afresh within itself.
    void FreeForms() {
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) (*it)->Free();
        forms.clear();
        Application->SetMainForm(savedMain);
        SetDialogBackend(nullptr);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TForm* NewForm(const std::string& caption, TComponent* owner = nullptr, int left = 10) {
        TForm* f = CreateForm<TForm>(owner);
        f->SetCaption(caption);
        f->SetBounds(left, 10, 300, 200);
        if (!owner) forms.push_back(f); // an owner frees its own
        return f;
    }
    TButton* AddButton(TForm* f, int* clicks) {
        auto* b = new TButton(f);
        b->SetParent(f);
        b->SetBounds(20, 20, 100, 30);
        b->OnClick = [clicks](rtl::TObject*) { ++*clicks; };
        return b;
    }
};

} // namespace

// Whichever window it opened over, a modal form is modal before it shows (so Qt blocks the
// others) and transient for that window; a click on the main window's button goes nowhere.
TEST_F(ModalTest, AModalFormIsModalAndTransientForTheWindowItOpenedOver) {
    enum TOwnerCase { NamedOwner, ActiveForm, MainFormOnly };
    for (TOwnerCase c : {NamedOwner, ActiveForm, MainFormOnly}) {
        SCOPED_TRACE(c == NamedOwner ? "named owner" : c == ActiveForm ? "active form" : "main form");
        TForm* main = NewForm("Main", nullptr, 10);
        int mainClicks = 0;
        TButton* mainButton = AddButton(main, &mainClicks);
        Application->SetMainForm(main);
        TForm* owner = NewForm("Owner", nullptr, 320);
        TForm* tool = NewForm("Tool", nullptr, 630);
        main->Show();
        owner->Show();
        tool->Show();
        qttest::Pump(20);
        tool->Activate();
        ASSERT_EQ(Screen->ActiveForm(), tool);
        // Clicks reach the main window while nothing modal is up.
        UserClick(mainButton);
        ASSERT_EQ(mainClicks, 1);
        if (c == MainFormOnly) tool->Deactivate();

        TForm* dialog = NewForm("Dialog", c == NamedOwner ? owner : nullptr, 200);
        dialog->BorderStyle = bsDialog;
        TSeen seen;
        int clicksWhileUp = -1;
        const TModalResult r = RunModal(dialog, [&] {
            seen = Look(vclqt::WidgetOf(dialog));
            UserClick(mainButton);
            clicksWhileUp = mainClicks - 1;
        });
        EXPECT_EQ(r, mrCancel);
        EXPECT_TRUE(seen.shown);
        EXPECT_TRUE(seen.modal);
        EXPECT_TRUE(seen.qtModal);
        QWindow* expected = WindowOf(c == NamedOwner ? static_cast<TForm*>(owner) : c == ActiveForm ? tool : main);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(seen.transientParent, expected)
            << (seen.transientParent ? seen.transientParent->title().toStdString() : std::string("none"));
        EXPECT_EQ(clicksWhileUp, 0);
        // Closed, it lets go: no modal window is left and the main window takes clicks again.
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        UserClick(mainButton);
        EXPECT_EQ(mainClicks, 2);
        FreeForms();
    }
}

// A modal window opened from a modal window stacks on it, whatever owner its code names, and a
// message box over it does the same; the outer one takes no clicks meanwhile and is the modal
// window again once the inner one has gone.
TEST_F(ModalTest, NestedModalWindowsStackOnTheOuterOne) {
    TForm* main = NewForm("Main");
    Application->SetMainForm(main);
    main->Show();
    qttest::Pump(10);
    TForm* outer = NewForm("Previews", main, 100);
    int outerClicks = 0;
    TButton* outerButton = AddButton(outer, &outerClicks);
    TForm* inner = NewForm("Options", main, 200);
    TSeen innerSeen, boxSeen;
    bool outerModalAgain = false;
    int outerClicksUnderInner = -1, boxAnswer = -1;
    const TModalResult outerResult = RunModal(outer, [&] {
        const TModalResult innerResult = RunModal(inner, [&] {
            innerSeen = Look(vclqt::WidgetOf(inner));
            UserClick(outerButton);
            outerClicksUnderInner = outerClicks;
        });
        EXPECT_EQ(innerResult, mrCancel);
        outerModalAgain = QGuiApplication::modalWindow() == WindowOf(outer);

        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            poll.stop();
            boxSeen = Look(box);
            box->reject();
        });
        poll.start();
        SetDialogBackend(vclqt::QtDialogBackend());
        boxAnswer = MessageDlg("Apply the effect?", mtConfirmation, mbYes | mbNo);
        SetDialogBackend(nullptr);
    });
    EXPECT_EQ(outerResult, mrCancel);
    EXPECT_TRUE(innerSeen.shown);
    EXPECT_TRUE(innerSeen.qtModal);
    EXPECT_EQ(innerSeen.transientParent, WindowOf(outer));
    EXPECT_EQ(outerClicksUnderInner, 0);
    EXPECT_TRUE(outerModalAgain);
    EXPECT_TRUE(boxSeen.shown);
    EXPECT_TRUE(boxSeen.qtModal);
    EXPECT_EQ(boxSeen.transientParent, WindowOf(outer));
    EXPECT_NE(boxAnswer, mrYes);
}

// Message boxes, the input box and the file dialogs belong to the window they opened over.
TEST_F(ModalTest, TheToolkitsDialogsAreTransientForTheWindowBelow) {
    TForm* main = NewForm("Main");
    Application->SetMainForm(main);
    main->Show();
    qttest::Pump(10);
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    std::string typed = "x";
    TOpenDialog open(nullptr);
    const Case cases[] = {
        {"message", [] { ShowMessage("There is no image to hand back."); }},
        {"question", [] { MessageDlg("Delete the layer?", mtConfirmation, mbYes | mbNo); }},
        {"input", [&] { InputQuery("Give the curve a name", "Please type a name", typed); }},
        {"open", [&] { open.Execute(); }},
    };
    for (const Case& c : cases) {
        TSeen seen;
        qttest::WithModalDialog(c.show, [&](QWidget* modal) { seen = Look(modal); });
        EXPECT_TRUE(seen.shown) << c.name;
        EXPECT_TRUE(seen.qtModal) << c.name;
        EXPECT_EQ(seen.transientParent, WindowOf(main)) << c.name;
    }
}

// Shown modally, a form of any border style is a window the desktop stacks over its owner (a
// dialog or a tool window, whose owner the desktop is told) with the frame its style gives.
TEST_F(ModalTest, AModalFormOfAnyStyleIsADialogWithItsStylesFrame) {
    TForm* main = NewForm("Main");
    Application->SetMainForm(main);
    main->Show();
    qttest::Pump(10);
    struct Case {
        TFormBorderStyle style;
        bool frameless, minMax;
    };
    const Case cases[] = {{bsSizeable, false, true}, {bsSingle, false, true},   {bsDialog, false, false},
                          {bsNone, true, false},     {bsToolWindow, false, false}};
    for (const Case& c : cases) {
        TForm* f = NewForm("Styled", main, 100);
        f->BorderStyle = c.style;
        Qt::WindowType type = Qt::Widget;
        Qt::WindowFlags flags;
        QWindow* owner = nullptr;
        EXPECT_EQ(RunModal(f, [&] {
                      QWidget* w = vclqt::WidgetOf(f);
                      type = w->windowType();
                      flags = w->windowFlags();
                      owner = w->windowHandle()->transientParent();
                  }),
                  mrCancel);
        EXPECT_TRUE(type == Qt::Dialog || type == Qt::Tool) << "style " << c.style;
        EXPECT_EQ(bool(flags & Qt::FramelessWindowHint), c.frameless) << "style " << c.style;
        if (!c.frameless) {
            EXPECT_TRUE(flags & Qt::WindowTitleHint) << "style " << c.style;
            EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << "style " << c.style;
            EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), c.minMax) << "style " << c.style;
            EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.minMax) << "style " << c.style;
        }
        EXPECT_EQ(owner, WindowOf(main)) << "style " << c.style;
        // Shown again without ShowModal it is the plain window of its style once more.
        f->Show();
        qttest::Pump();
        EXPECT_EQ(vclqt::WidgetOf(f)->windowType() == Qt::Dialog, c.style == bsDialog) << "style " << c.style;
        EXPECT_EQ(vclqt::WidgetOf(f)->windowHandle()->transientParent(), nullptr) << "style " << c.style;
        f->Hide();
    }
}

// Forms shown with Show stay modeless (splash and main windows among them), also after the same
// form was once shown modally.
TEST_F(ModalTest, ModelessFormsStayModeless) {
    TForm* main = NewForm("Main");
    Application->SetMainForm(main);
    TForm* splash = NewForm("Splash", nullptr, 400);
    splash->BorderStyle = bsNone;
    main->Show();
    splash->Show();
    qttest::Pump(10);
    TForm* both = NewForm("Both ways", nullptr, 200);
    EXPECT_EQ(RunModal(both, [] {}), mrCancel);
    both->Show();
    qttest::Pump(10);
    for (TForm* f : {main, splash, both}) {
        QWidget* w = vclqt::WidgetOf(f);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_TRUE(w->isVisible()) << f->Caption();
        EXPECT_EQ(w->windowModality(), Qt::NonModal) << f->Caption();
        EXPECT_EQ(w->windowHandle()->modality(), Qt::NonModal) << f->Caption();
        EXPECT_EQ(w->windowHandle()->transientParent(), nullptr) << f->Caption();
    }
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
}

// The window manager's close button ends a modal form with the cancel result; the window it
// opened over is the active one again and hears its activation once.
TEST_F(ModalTest, TheCloseButtonCancelsAndTheWindowBelowIsActivatedOnce) {
    TForm* main = NewForm("Main");
    Application->SetMainForm(main);
    int activations = 0;
    main->OnActivate = [&](rtl::TObject*) { ++activations; };
    main->Show();
    qttest::Pump(20);
    ASSERT_EQ(Screen->ActiveForm(), main);
    TForm* dialog = NewForm("Curves", main, 100);
    bool closeQueried = false;
    dialog->OnCloseQuery = [&](rtl::TObject*, bool&) { closeQueried = true; };
    activations = 0;
    EXPECT_EQ(RunModal(dialog, [] {}), mrCancel);
    EXPECT_TRUE(closeQueried);
    qttest::Pump(50); // the window system's late activation news changes nothing
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(Screen->ActiveForm(), main);
    EXPECT_FALSE(vclqt::WidgetOf(dialog)->isVisible());
}
