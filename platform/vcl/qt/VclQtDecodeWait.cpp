// The program's windows while the GUI thread waits for the decoding helper: they repaint and
// answer the window manager under the busy cursor, and nothing of the program's own runs until
// the wait is over.
//
// Why this is safe: a pass of the wait processes the toolkit's events without user input
// (ExcludeUserInputEvents keeps the window system's input, and its close requests, queued where
// they are, in order, for the loop after the wait) and without socket notifiers. What else a
// pass would deliver goes through the filter below first, which lets through what only draws or
// lays out (paint, expose, resize, move, a window's own update timer, the toolkit's internal
// queued calls) and holds what reaches the program: input posted by code, activation changes (a
// form's OnActivate), close and quit requests and deferred deletes are held and posted again after
// the wait, in the order they came; timers are dropped and simply fire again. The program's own
// queued work holds itself: the threads' Synchronize and Queue calls, its timers and form
// releases run from RunPending, which does nothing while a wait holds, and the work the peers
// post (PostToMainLoop) is put back in the queue after the wait.
#include "VclQt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <vector>

#include "platform/pictor/IEDecodeWait.h"
#include "platform/rtl/SysUtils.h"

namespace vclqt {

namespace {

// What a pass of the wait does with an event.
enum class TDuringWait { Deliver, Replay, Drop, DeleteLater };

TDuringWait DuringWait(const QObject* receiver, const QEvent* e) {
    switch (e->type()) {
    // A window's update timer is what brings an update() to paint; any other timer comes round
    // again after the wait.
    case QEvent::Timer: return receiver->isWindowType() ? TDuringWait::Deliver : TDuringWait::Drop;
    case QEvent::DeferredDelete: return TDuringWait::DeleteLater;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::NativeGesture:
    case QEvent::Close:
    case QEvent::Quit:
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: return TDuringWait::Replay;
    default: return TDuringWait::Deliver;
    }
}

class TQtDecodeWait final : public QObject, public pictor::TDecodeWaitHandler {
public:
    // Only the GUI thread's waits keep windows alive: a worker's wait (a batch) is left alone.
    void Begin() override {
        if (!OnGuiThread()) return;
        if (fDepth++ == 0) {
            qApp->installEventFilter(this);
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        }
        Pass(); // the busy cursor and what waits to be painted show at once
    }
    void Tick() override {
        if (OnGuiThread() && fDepth > 0) Pass();
    }
    void End() override {
        if (!OnGuiThread() || fDepth == 0 || --fDepth > 0) return;
        qApp->removeEventFilter(this);
        QGuiApplication::restoreOverrideCursor();
        std::vector<std::function<void()>> held;
        held.swap(fHeld);
        for (const auto& replay : held) replay();
        // The loop after the wait takes up the input it left queued: the toolkit's dispatcher
        // leaves that until something wakes it once passes without input have run.
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    }
    bool Holding() const { return fDepth > 0 && OnGuiThread(); }
    void Hold(std::function<void()> replay) { fHeld.push_back(std::move(replay)); }

protected:
    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (fDepth == 0) return false;
        switch (DuringWait(receiver, e)) {
        case TDuringWait::Deliver: return false;
        case TDuringWait::Drop: return true;
        case TDuringWait::DeleteLater:
            // Asked again from a queued call, inside an event as it first was: the toolkit keeps
            // a delete asked for outside any event for an event loop the forms' loop never starts.
            Hold([r = QPointer<QObject>(receiver)] {
                QMetaObject::invokeMethod(
                    qApp, [r] { if (r) r->deleteLater(); }, Qt::QueuedConnection);
            });
            return true;
        case TDuringWait::Replay:
            if (e->type() == QEvent::Close) {
                // Refused for now (its sender keeps the window), asked again from the loop: a
                // close event alone would not hide a widget.
                e->ignore();
                Hold([r = QPointer<QObject>(receiver)] {
                    QMetaObject::invokeMethod(
                        qApp, [r] { CloseAgain(r); }, Qt::QueuedConnection);
                });
            } else {
                // Taken, so that the toolkit does not offer it to the receiver's parents as well.
                e->accept();
                Hold([r = QPointer<QObject>(receiver), copy = std::shared_ptr<QEvent>(e->clone())] {
                    if (r) QCoreApplication::postEvent(r, copy->clone());
                });
            }
            return true;
        }
        return false;
    }

private:
    static void CloseAgain(QObject* r) {
        if (auto* w = qobject_cast<QWidget*>(r)) w->close();
        else if (auto* window = qobject_cast<QWindow*>(r)) window->close();
        else if (r) QCoreApplication::postEvent(r, new QCloseEvent());
    }
    static bool OnGuiThread() { return rtl::IsMainThread() && qApp; }
    static void Pass() {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    }
    int fDepth = 0;
    std::vector<std::function<void()>> fHeld;
};

TQtDecodeWait* gWait = nullptr;

} // namespace

void InstallDecodeWaitHandler() {
    if (gWait) return;
    gWait = new TQtDecodeWait();
    pictor::SetDecodeWaitHandler(gWait);
}

void RemoveDecodeWaitHandler() {
    if (!gWait) return;
    if (pictor::DecodeWaitHandler() == gWait) pictor::SetDecodeWaitHandler(nullptr);
    delete gWait;
    gWait = nullptr;
}

bool DecodeWaitHolds() { return gWait && gWait->Holding(); }

void PostToMainLoop(std::function<void()> f) {
    QMetaObject::invokeMethod(
        qApp,
        [f = std::move(f)]() mutable {
            if (DecodeWaitHolds()) gWait->Hold([f = std::move(f)]() mutable { PostToMainLoop(std::move(f)); });
            else Guarded(nullptr, f);
        },
        Qt::QueuedConnection);
}

} // namespace vclqt
