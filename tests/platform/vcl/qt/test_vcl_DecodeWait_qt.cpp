// Offscreen tests of the windows while the GUI thread waits for the decoding helper (the tests'
// helper, whose "sleep" decoder never finishes and is ended once it has stalled): the windows repaint
// and take their new size meanwhile, under the busy cursor, which goes once the decode returns
// or fails; user input, timers, the threads' queued calls, the peers' posted work, deferred
// deletes and a close of a window all wait for the end of the wait and then happen, once each, in
// order; a wait on a worker thread holds nothing of the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictor/IEDecodeWait.h"
#include "platform/pictor/IETypes.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/Classes.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"

using namespace pictor;

namespace {

QApplication* App() { return qttest::App("test_vcl_DecodeWait_qt"); }

// A window that counts what reaches it: paints, resizes, the keys and presses it is given (in
// order), closes.
class TCountingWidget : public QWidget {
public:
    int paints = 0, resizes = 0, closes = 0;
    std::vector<std::string> input;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void resizeEvent(QResizeEvent*) override { ++resizes; }
    void keyPressEvent(QKeyEvent* e) override { input.push_back("key " + e->text().toStdString()); }
    void mousePressEvent(QMouseEvent* e) override {
        input.push_back("press " + std::to_string(int(e->position().x())));
    }
    void closeEvent(QCloseEvent* e) override {
        ++closes;
        QWidget::closeEvent(e);
    }
};

// Stands between the waiting code and the handler under test, and lets the test act and look
// at the steps of a wait: after the handler's Begin, after its first Tick, before its End.
struct TWatch : TDecodeWaitHandler {
    TDecodeWaitHandler* inner = nullptr;
    std::function<void()> afterBegin, afterFirstTick, beforeEnd;
    int ticks = 0;
    void Begin() override {
        inner->Begin();
        if (afterBegin) afterBegin();
    }
    void Tick() override {
        inner->Tick();
        if (++ticks == 1 && afterFirstTick) afterFirstTick();
    }
    void End() override {
        if (beforeEnd) beforeEnd();
        inner->End();
    }
};

// Sets a watch around the peers' handler (or around another) while it lives.
struct TScopedWatch {
    TWatch watch;
    TDecodeWaitHandler* saved;
    explicit TScopedWatch(TDecodeWaitHandler* inner = DecodeWaitHandler()) : saved(DecodeWaitHandler()) {
        watch.inner = inner;
        SetDecodeWaitHandler(&watch);
    }
    ~TScopedWatch() { SetDecodeWaitHandler(saved); }
    TScopedWatch(const TScopedWatch&) = delete;
    TScopedWatch& operator=(const TScopedWatch&) = delete;
};

const std::string Stalled = "Test: the decoder stopped responding";

// Decodes in the tests' helper; the refusal's message, "" when a picture came back. Budgets are
// cut to a fiftieth and a helper that uses no CPU time is ended after 1.5 s, so that the sleeping
// decoder is ended after a second or two.
std::string DecodeInTestHelper(const std::string& decoder, const std::string& bytes) {
    const io::detail::TScopedBudgetScale scale(0.02);
    const double stall = io::detail::HelperStallSeconds();
    io::detail::SetHelperStallSeconds(1.5);
    const io::detail::THelperCall call{decoder, "Test", "pictor_decoder_test"};
    std::string refusal;
    try {
        io::detail::DecodeInHelper(call, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const EIEException& e) {
        refusal = e.Message();
    }
    io::detail::SetHelperStallSeconds(stall);
    return refusal;
}

std::string DecodeThatSleeps() { return DecodeInTestHelper("sleep", "x"); }

struct DecodeWaitTest : ::testing::Test {
    std::unique_ptr<TCountingWidget> widget;
    void SetUp() override {
        App();
        ASSERT_NE(DecodeWaitHandler(), nullptr) << "the peers set no handler";
        widget = std::make_unique<TCountingWidget>();
        widget->setGeometry(40, 40, 200, 120);
        widget->show();
        widget->activateWindow();
        widget->setFocus();
        qttest::Pump(50);
        widget->paints = widget->resizes = 0;
        widget->input.clear();
    }
    void TearDown() override {
        widget.reset();
        qttest::Pump();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
};

// Runs f inside an event sent to it.
struct TInsideAnEvent : QObject {
    std::function<void()> f;
    explicit TInsideAnEvent(std::function<void()> run) : f(std::move(run)) {}
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        f();
        return true;
    }
};

// A handler that does nothing: what a wait looked like before the peers had one.
struct TIdleHandler : TDecodeWaitHandler {};

TEST_F(DecodeWaitTest, TheWindowRepaintsAndTakesItsSizeWhileADecodeRuns) {
    struct Case {
        const char* handler;
        bool alive; // the window repaints during the wait
    };
    TIdleHandler idle;
    for (const Case& c : {Case{"the peers'", true}, Case{"none", false}}) {
        TScopedWatch scoped(c.alive ? DecodeWaitHandler() : &idle);
        int paintsDuringWait = -1, resizesDuringWait = -1;
        bool returned = false;
        // A repaint asked for, and the window manager's new size for the window.
        scoped.watch.afterFirstTick = [&] {
            widget->update();
            QWindowSystemInterface::handleGeometryChange(widget->windowHandle(), QRect(widget->pos(), QSize(260, 150)));
        };
        scoped.watch.beforeEnd = [&] {
            paintsDuringWait = widget->paints;
            resizesDuringWait = widget->resizes;
            returned = true;
        };
        EXPECT_EQ(DecodeThatSleeps(), Stalled) << c.handler;
        ASSERT_TRUE(returned) << c.handler;
        EXPECT_GT(scoped.watch.ticks, 5) << c.handler; // the wait lasted: the first tick was long before its end
        if (c.alive) {
            EXPECT_GT(paintsDuringWait, 0) << c.handler;
            EXPECT_GT(resizesDuringWait, 0) << c.handler;
        } else {
            EXPECT_EQ(paintsDuringWait, 0) << c.handler;
            EXPECT_EQ(resizesDuringWait, 0) << c.handler;
        }
        qttest::Pump(20);
        EXPECT_GT(widget->paints, 0) << c.handler;
        EXPECT_EQ(widget->size(), QSize(260, 150)) << c.handler;
        widget->resize(200, 120);
        qttest::Pump(20);
        widget->paints = widget->resizes = 0;
    }
}

TEST_F(DecodeWaitTest, UserInputDuringTheWaitIsDeliveredAfterItInOrder) {
    struct Case {
        const char* route;
        std::function<void(QWidget*)> send; // two pieces of input: A, then a press at x = 7 or B
        std::vector<std::string> delivered;
    };
    const auto key = [](QWidget* w, const char* text, int qtKey) {
        QWindowSystemInterface::handleKeyEvent(w->windowHandle(), QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    };
    const Case cases[] = {
        {"the window system",
         [&](QWidget* w) {
             key(w, "a", Qt::Key_A);
             key(w, "b", Qt::Key_B);
         },
         {"key a", "key b"}},
        {"posted by code",
         [](QWidget* w) {
             QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
             const QPointF at(7, 9);
             QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
         },
         {"key a", "press 7"}},
    };
    for (const Case& c : cases) {
        widget->input.clear();
        TScopedWatch scoped;
        std::vector<std::string> duringWait{"not seen"};
        scoped.watch.afterFirstTick = [&] { c.send(widget.get()); };
        // By then the wait's passes would have delivered it many times over.
        scoped.watch.beforeEnd = [&] { duringWait = widget->input; };
        EXPECT_EQ(DecodeThatSleeps(), Stalled) << c.route;
        EXPECT_EQ(duringWait, std::vector<std::string>{}) << c.route;
        qttest::Pump(30);
        EXPECT_EQ(widget->input, c.delivered) << c.route;
    }
}

// Everything of the program's own that comes due during a wait: none of it runs in the wait, all
// of it once after.
TEST_F(DecodeWaitTest, NothingOfTheProgramRunsDuringTheWaitAndAllOfItRunsAfter) {
    struct TWork {
        const char* what;
        std::function<void()> start; // called on the wait's first tick
        int ran = 0;
        int ranDuringWait = -1;
    };
    std::vector<TWork> work;
    work.reserve(8);
    QTimer qtTimer;
    qtTimer.setSingleShot(true);
    qtTimer.setInterval(5);
    vcl::TTimer modelTimer(nullptr);
    modelTimer.SetEnabled(false);
    modelTimer.SetInterval(5);
    std::thread worker;
    QPointer<QObject> doomed = new QObject;
    auto* closing = new TCountingWidget;
    closing->setGeometry(300, 40, 100, 80);
    closing->show();
    qttest::Pump(20);

    work.push_back({"a timer of the toolkit", [&] { qtTimer.start(); }});
    work.push_back({"a timer of the forms", [&] { modelTimer.SetEnabled(true); }});
    work.push_back({"a worker's queued call", [&] {
                        TWork* w = &work[2];
                        worker = std::thread([w] { rtl::TThread::Queue(nullptr, [w] { ++w->ran; }); });
                        worker.join(); // queued (and its wake posted) well within the wait
                    }});
    work.push_back({"the peers' posted work", [&] { vclqt::PostToMainLoop([&] { ++work[3].ran; }); }});
    // Asked for inside an event, as a handler would: the toolkit deletes it at its next pass.
    work.push_back({"a deferred delete", [&] {
                        TInsideAnEvent asker([&] { doomed->deleteLater(); });
                        QEvent go(QEvent::User);
                        QCoreApplication::sendEvent(&asker, &go);
                    }});
    work.push_back({"the window manager's close", [&] {
                        QWindowSystemInterface::handleCloseEvent(closing->windowHandle());
                    }});
    QObject::connect(&qtTimer, &QTimer::timeout, [&] { ++work[0].ran; });
    modelTimer.OnTimer = [&](rtl::TObject*) {
        ++work[1].ran;
        modelTimer.SetEnabled(false);
    };
    QObject::connect(doomed, &QObject::destroyed, [&] { ++work[4].ran; });

    {
        TScopedWatch scoped;
        scoped.watch.afterFirstTick = [&] {
            for (TWork& w : work) w.start();
        };
        scoped.watch.beforeEnd = [&] {
            work[5].ran = closing->closes; // a close that ran shows as a close event taken
            for (TWork& w : work) w.ranDuringWait = w.ran;
        };
        EXPECT_EQ(DecodeThatSleeps(), Stalled);
    }
    EXPECT_TRUE(closing->isVisible()) << "closed during the wait";
    // The loop after the wait, as the program's own runs it.
    for (int i = 0; i < 20; ++i) {
        vcl::Application->ProcessMessages();
        qttest::Pump(5);
    }
    work[5].ran = closing->closes;
    for (const TWork& w : work) {
        EXPECT_EQ(w.ranDuringWait, 0) << w.what;
        EXPECT_EQ(w.ran, 1) << w.what;
    }
    EXPECT_TRUE(doomed.isNull());
    EXPECT_FALSE(closing->isVisible()) << "the close was not honoured after the wait";
    delete closing;
}

TEST_F(DecodeWaitTest, TheBusyCursorShowsForTheWaitAndGoesAfterItWhetherTheDecodeFailsOrNot) {
    struct Case {
        const char* decode;
        std::function<std::string()> run;
        bool fails;
    };
    const Case cases[] = {
        {"a decode that fails", DecodeThatSleeps, true},
        {"a decode that opens", [] { return DecodeInTestHelper("painted", "1 8 8 0"); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.decode;
        TScopedWatch scoped;
        int atBegin = -1, atEnd = -1;
        const auto shape = [] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            return cursor ? int(cursor->shape()) : -1;
        };
        scoped.watch.afterBegin = [&] { atBegin = shape(); };
        scoped.watch.beforeEnd = [&] { atEnd = shape(); };
        const std::string refusal = c.run();
        EXPECT_EQ(refusal.empty(), !c.fails) << c.decode << ": " << refusal;
        EXPECT_EQ(atBegin, int(Qt::WaitCursor)) << c.decode;
        EXPECT_EQ(atEnd, int(Qt::WaitCursor)) << c.decode;
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.decode;
    }
}

// The cursor the program set for itself (the forms' Screen.Cursor) is back after the wait.
TEST_F(DecodeWaitTest, TheProgramsOwnCursorIsBackAfterTheWait) {
    vcl::Screen->SetCursor(vcl::crCross);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    int during = -1;
    {
        TScopedWatch scoped;
        scoped.watch.afterBegin = [&] { during = int(QGuiApplication::overrideCursor()->shape()); };
        EXPECT_EQ(DecodeInTestHelper("painted", "1 8 8 0"), "");
    }
    EXPECT_EQ(during, int(Qt::WaitCursor));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    vcl::Screen->SetCursor(vcl::crDefault);
}

// A batch decodes on a worker: its wait leaves the GUI thread as it is, running its timers with no
// busy cursor.
TEST_F(DecodeWaitTest, AWaitOnAWorkerThreadHoldsNothing) {
    TScopedWatch scoped;
    std::atomic<bool> waiting{false}, done{false};
    scoped.watch.afterBegin = [&] { waiting = true; };
    std::string refusal;
    std::thread worker([&] {
        refusal = DecodeThatSleeps();
        done = true;
    });
    int timerRuns = 0;
    bool cursorSeen = false, held = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerRuns; });
    timer.start(5);
    while (!done) {
        qttest::Pump(5);
        if (!waiting) continue;
        cursorSeen = cursorSeen || QGuiApplication::overrideCursor() != nullptr;
        held = held || vclqt::DecodeWaitHolds();
    }
    worker.join();
    EXPECT_EQ(refusal, Stalled);
    EXPECT_FALSE(cursorSeen);
    EXPECT_FALSE(held);
    EXPECT_GT(timerRuns, 5);
}

} // namespace
