// The previews dialog on a real X display with a window manager: opened from the star button, it
// stays above the main window when the user clicks the main window beside it, the click does not
// reach the view (no zoom), and once it is cancelled the main window has the focus again and its
// activation has run once. The test starts its own X server (Xvfb, on a display number the
// server picks) and window manager (openbox), runs the program's start-up in a child process on
// that display (this process's toolkit is the offscreen one) and stops both afterwards. Where the
// tools are not installed it is skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pictor/PreviewsDialog.h"
#include "snipvex/ProgramMain.h"
#include "support/QtTestSupport.h"
#include "tonvale/TonvaleStartup.h"
#include "../TonvaleTestSupport.h"

extern char** environ;

namespace {

const char* const ChildMark = "TONVALE_DESKTOP_CHILD";

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string file = dirs.substr(start, end - start) + "/" + tool;
        if (end > start && ::access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The current environment with the given variables added or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : set) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Ends a process this test started and reaps it.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The exit code of a process, or -1 when it did not exit by itself within the time given (it is
// killed then).
int WaitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop(pid);
    return -1;
}

// Output of a tool run on the display (empty when it failed; ok tells whether it ran).
// Started with posix_spawn, not QProcess: Qt starts a process by clone(CLONE_VM | CLONE_VFORK),
// which the thread sanitizer's clone hook takes for a fork, running its forked-child code in the
// memory the child shares with this process. From then on the sanitizer ignores the main thread's
// locks and accesses, so every later hand-over of its data to a pool thread (IEParallelFor) is
// reported as a race with a write it made before, and a thread started later ends the process.
QString RunOn(const QString& display, const QString& tool, const QStringList& args, bool* ok = nullptr) {
    if (ok) *ok = false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argv{tool.toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const pid_t pid = Spawn(argv, EnvironmentWith({{"DISPLAY", display.toStdString()}}), &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (char buf[4096]; pid > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue; // the child's end is signalled meanwhile
        if (ready != 1) break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const bool ran = pid > 0 && WaitFor(pid, 10) == 0;
    if (ok) *ok = ran;
    return ran ? QString::fromStdString(text) : QString();
}

// The window ids of an xprop line "NAME(WINDOW): window id # 0x1, 0x2".
std::vector<unsigned long> WindowIds(const QString& line) {
    std::vector<unsigned long> ids;
    const int hash = line.indexOf('#');
    if (hash < 0) return ids;
    for (const QString& part : line.mid(hash + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const unsigned long id = part.trimmed().toULong(&ok, 16);
        if (ok) ids.push_back(id);
    }
    return ids;
}

using TonvaleDesktop = tonvaletest::WindowTest;

// In the child, on the display the parent started: the program's start-up, the star button, a
// click on the view beside the dialog, then the window manager's stacking and the view's zoom.
void RunOnTheDesktop(tonvaletest::WindowTest& t) {
    static int argc = 1;
    static char name[] = "Tonvale_64";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives to the end of the process, as the program's does
    vclqt::InitVclQt();
    snipvex::InitProgramPeers();
    tonvaletest::WritePNG(t.ProgramFile("image.png"), *testimg::PhotoLike(640, 480, 3));
    const QString display = qEnvironmentVariable("DISPLAY");

    bool dialogUp = false, mapped = false, transientForMain = false, modalState = false, outside = false,
         clicked = false;
    std::vector<unsigned long> stacking;
    unsigned long mainId = 0, dialogId = 0;
    double zoomBefore = -1, zoomAfter = -2;
    int pass = 0, activations = 0;
    bool mainActive = false;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* f = dynamic_cast<tonvale::TPellumin*>(vcl::Application->MainForm());
        if (!f || ++pass != 3) return;
        QTimer::singleShot(0, [&, f] {
            pictor::TPreviewsDialog* dialog = nullptr;
            for (int i = 0; i < vcl::Screen->FormCount(); ++i)
                if (auto* d = dynamic_cast<pictor::TPreviewsDialog*>(vcl::Screen->Forms(i))) dialog = d;
            QWidget* dialogWindow = dialog ? vclqt::WidgetOf(dialog) : nullptr;
            QWidget* mainWindow = vclqt::WidgetOf(f);
            QWidget* view = vclqt::WidgetOf(f->PictorView1);
            dialogUp = dialogWindow && dialogWindow->isVisible() && mainWindow && view;
            if (!dialogUp) return;
            mainId = mainWindow->winId();
            dialogId = dialogWindow->winId();
            // Until the window manager manages (and so has placed) the dialog.
            for (int i = 0; i < 200 && !mapped; ++i) {
                const std::vector<unsigned long> managed =
                    WindowIds(RunOn(display, "xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
                mapped = std::find(managed.begin(), managed.end(), dialogId) != managed.end() &&
                         dialogWindow->windowHandle()->isExposed();
                qttest::Pump(mapped ? 300 : 50);
            }
            const QString hex = "0x" + QString::number(dialogId, 16);
            transientForMain = WindowIds(RunOn(display, "xprop", {"-id", hex, "WM_TRANSIENT_FOR"})) ==
                               std::vector<unsigned long>{mainId};
            modalState = RunOn(display, "xprop", {"-id", hex, "_NET_WM_STATE"}).contains("_NET_WM_STATE_MODAL");

            // On the view, left of the dialog's frame.
            const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
            const QRect frame = dialogWindow->frameGeometry();
            const QPoint at(std::max(viewRect.left() + 10, frame.left() - 40), viewRect.center().y());
            outside = viewRect.contains(at) && !frame.adjusted(-5, -5, 5, 5).contains(at);
            zoomBefore = f->PictorView1->Zoom();
            RunOn(display, "xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"},
                  &clicked);
            qttest::Pump(800);
            zoomAfter = f->PictorView1->Zoom();
            stacking = WindowIds(RunOn(display, "xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
            dialog->SetModalResult(vcl::mrCancel);
        });
        // The main window's activation runs once when the dialog has gone, and it has the focus.
        const vcl::TNotifyEvent formActivate = f->OnActivate;
        f->OnActivate = [&activations, formActivate](rtl::TObject* sender) {
            ++activations;
            formActivate(sender);
        };
        f->btn3Click(f);
        qttest::Pump(800);
        mainActive = vcl::Screen->ActiveForm() == f && QGuiApplication::focusWindow() &&
                     QGuiApplication::focusWindow() == vclqt::WidgetOf(f)->windowHandle();
        f->OnActivate = formActivate;
        vcl::Application->Terminate();
    };
    EXPECT_EQ(snipvex::RunStartup(tonvale::TonvaleStartupPlan()), 0);
    ASSERT_TRUE(dialogUp);
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(transientForMain);
    EXPECT_TRUE(modalState);
    EXPECT_TRUE(outside);
    EXPECT_EQ(zoomAfter, zoomBefore);
    // The dialog is the topmost client, above the main window.
    ASSERT_FALSE(stacking.empty());
    EXPECT_EQ(stacking.back(), dialogId);
    EXPECT_NE(std::find(stacking.begin(), stacking.end(), mainId), stacking.end());
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(mainActive);
}

TEST_F(TonvaleDesktop, ThePreviewsDialogStaysAboveTheMainWindowClickedBesideIt) {
    if (std::getenv(ChildMark)) {
        RunOnTheDesktop(*this);
        return;
    }
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";

    // The server picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const pid_t server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                "-nolisten", "tcp"},
                               EnvironmentWith({}));
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (server > 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        Stop(server);
        GTEST_SKIP() << "no X server could be started";
    }
    const std::string display = ":" + number;
    const pid_t wm = Spawn({"openbox"}, EnvironmentWith({{"DISPLAY", display}}));
    bool wmUp = false;
    for (int i = 0; i < 100 && wm > 0 && !wmUp; ++i) {
        wmUp = RunOn(QString::fromStdString(display), "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                   .contains("window id #");
        if (!wmUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int code = -1;
    if (wmUp) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const pid_t child = Spawn({"/proc/self/exe",
                                   std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                                  EnvironmentWith({{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {ChildMark, "1"}}));
        code = child > 0 ? WaitFor(child, 120) : -1;
    }
    Stop(wm);
    Stop(server);
    ASSERT_TRUE(wmUp) << "openbox did not come up on " << display;
    EXPECT_EQ(code, 0) << "the run on the desktop failed (its output is above)";
}

// A tool run on the display gets the display, its output and its status reach the test, and the
// run leaves the thread sanitizer seeing the main thread: a value written before the run and
// handed to a waiting thread through a lock after it is not taken for a race (nor does the
// sanitizer end the process when that thread was started).
TEST(TonvaleDesktopTools, ARunGivesTheOutputAndStatusAndLeavesTheMainThreadsHandOversOrdered) {
    std::mutex lock;
    std::condition_variable handedOver;
    const long* handed = nullptr;
    long seen = 0;
    std::thread reader([&] {
        std::unique_lock<std::mutex> g(lock);
        handedOver.wait(g, [&] { return handed != nullptr; });
        seen = *handed;
    });
    long written = 0;
    written = 42;
    bool ok = false;
    EXPECT_EQ(RunOn(":97", "sh", {"-c", "echo \"$DISPLAY\"; echo done"}, &ok), QString(":97\ndone\n"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(RunOn(":97", "sh", {"-c", "echo partial; exit 3"}, &ok), QString());
    EXPECT_FALSE(ok);
    {
        std::lock_guard<std::mutex> g(lock);
        handed = &written;
    }
    handedOver.notify_one();
    reader.join();
    EXPECT_EQ(seen, 42);
}

} // namespace
