// Shared by the offscreen smoke tests of the Qt peers: the program's one QApplication, pumping
// the Qt loop, a widget's grab compared with the model's painted surface, and a dialog's frame.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSize>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

#include "platform/rtl/Graphics.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/qt/VclQt.h"

namespace qttest {

// Created on first use, offscreen: the class library's peers first, then initPeers (the peers
// of another folder, or null), each kind once however many test files of one program ask for
// it. Message boxes go to the headless backend: a real one would wait for a user. A screen size
// other than 0 x 0 replaces the offscreen platform's 800 x 600 screen (a maximised window takes
// the screen's size: a desktop-sized form needs a desktop's screen); the first call decides.
inline QApplication* App(const char* programName, void (*initPeers)() = nullptr, QSize screen = QSize()) {
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    static QApplication* app = [screen] {
        QByteArray platform = "offscreen";
        QTemporaryFile config;
        if (!screen.isEmpty() && config.open()) {
            config.write(QString(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                             .arg(screen.width())
                             .arg(screen.height())
                             .toUtf8());
            config.flush();
            platform += ":configfile=" + config.fileName().toUtf8();
        }
        qputenv("QT_QPA_PLATFORM", platform);
        auto* a = new QApplication(argc, argv);
        vclqt::InitVclQt();
        vcl::SetDialogBackend(nullptr);
        return a;
    }();
    static std::set<void (*)()> initialised;
    if (initPeers && initialised.insert(initPeers).second) {
        initPeers();
        vcl::SetDialogBackend(nullptr);
    }
    return app;
}

// The file dialog that is up, if any (offscreen, a modal dialog is not always the active one).
inline QFileDialog* ShownFileDialog() {
    if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) return fd;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* fd = qobject_cast<QFileDialog*>(w); fd && fd->isVisible()) return fd;
    return nullptr;
}

// Runs `answer` on the file dialog once it is up (the dialog's own loop runs the timer).
inline void WhenTheFileDialogShows(const std::function<void(QFileDialog&)>& answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QFileDialog* fd = ShownFileDialog();
        if (!fd) return;
        poll->stop();
        poll->deleteLater();
        answer(*fd);
    });
    poll->start(10);
}

// Runs show() (which opens a modal dialog of the toolkit's dialog backend) and hands the dialog
// to inspect before it is cancelled.
inline void WithModalDialog(const std::function<void()>& show, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        poll.stop();
        seen = true;
        inspect(modal);
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        else modal->close();
    });
    poll.start();
    vcl::SetDialogBackend(vclqt::QtDialogBackend());
    show();
    vcl::SetDialogBackend(nullptr);
    EXPECT_TRUE(seen);
}

// Runs the Qt loop once, or for at least ms milliseconds.
inline void Pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
    } while (t.elapsed() < ms);
}

// The widget's grab against a b, g, r surface pixel by pixel; "" when equal. With wider allowed
// the grab may extend to the right of the surface (a strip the model does not paint).
inline std::string CompareGrab(QWidget* w, const rtl::TBitmap& surface, bool widerAllowed = false) {
    // Read in the grab's own 32-bit format: a conversion of a large grab runs on Qt's thread pool,
    // which a test with no thread to be had must not wait for.
    QImage g = w->grab().toImage();
    if (g.depth() != 32) g = g.convertToFormat(QImage::Format_RGB32);
    const bool sizeOk = g.height() == surface.Height() &&
                        (widerAllowed ? g.width() >= surface.Width() : g.width() == surface.Width());
    if (!sizeOk) return "size " + std::to_string(g.width()) + "x" + std::to_string(g.height());
    const size_t step = surface.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < surface.Height(); ++y) {
        const QRgb* q = reinterpret_cast<const QRgb*>(g.constScanLine(y));
        const uint8_t* f = surface.ScanLine(y);
        for (int x = 0; x < surface.Width(); ++x) {
            const uint8_t* p = f + step * size_t(x);
            if (qRed(q[x]) != p[2] || qGreen(q[x]) != p[1] || qBlue(q[x]) != p[0])
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    }
    return "";
}

// Opens the window's menu `menu` from its menu bar, then chooses `item` in it as a click would;
// "" when both were there and the menu showed, else what was missing.
inline std::string ChooseMenuItem(QWidget* window, const std::string& menu, const std::string& item) {
    QMenuBar* bar = window ? window->findChild<QMenuBar*>() : nullptr;
    if (!bar) return "no menu bar";
    for (QAction* m : bar->actions()) {
        if (m->text().toStdString() != menu || !m->menu()) continue;
        QMenu* popup = m->menu();
        popup->popup(bar->mapToGlobal(bar->actionGeometry(m).bottomLeft()));
        Pump();
        const bool shown = popup->isVisible();
        for (QAction* a : popup->actions())
            if (a->text().toStdString() == item) {
                popup->hide();
                a->trigger();
                Pump();
                return shown ? "" : "menu " + menu + " did not show";
            }
        popup->hide();
        return "no item " + item;
    }
    return "no menu " + menu;
}

// What a dialog's frame has that it should not, or lacks: "" for a title and a close button
// only (without the customise hint the desktop adds every button).
inline std::string DialogFrameFaults(const QWidget* w) {
    const Qt::WindowFlags flags = w->windowFlags();
    std::string faults;
    if (!(flags & Qt::CustomizeWindowHint)) faults += " not customised";
    if (!(flags & Qt::WindowTitleHint)) faults += " no title";
    if (!(flags & Qt::WindowCloseButtonHint)) faults += " no close";
    if (flags & Qt::WindowMinimizeButtonHint) faults += " minimise";
    if (flags & Qt::WindowMaximizeButtonHint) faults += " maximise";
    return faults;
}

} // namespace qttest
