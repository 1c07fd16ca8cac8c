// The pen on the cut-out window, offscreen: tablet events queued through Qt's platform interface
// (as the window system delivers a pen's) reach the tablet component through the driver module
// that lies beside the program. Without a pen device the component stays inactive; with one it
// activates on the window, its packets carry the pen's pressure, buttons and position, proximity
// arrives, a pen's press still reaches the window once, as the mouse press Qt makes of it (with
// the pen's pressure already known), and an eraser stroke whose pressure rises along it erases a
// band that widens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointingDevice>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <dlfcn.h>

#include <memory>
#include <string>

#include "QorvComps/PaintEngine/StrokeHarness.h"
#include "platform/rtl/Libraries.h"
#include "platform/wintab/WintabHost.h"
#include "snipvex/ProgramMain.h"
#include "support/QtTestSupport.h"
#include "../SnipvexTestSupport.h"

using namespace snipvex;

namespace {

struct Pen : snipvextest::WindowTest {
    std::unique_ptr<QPointingDevice> pen;
    QWindow* window = nullptr;

    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' own dlopen hides the program's run path from the loader, so a bare
        // name would not find the module beside the test; loaded once by path, the name (the
        // module's soname) finds it in the process.
        static void* const preloaded = dlopen(WINTAB_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(preloaded, nullptr);
#endif
        qttest::App("Snipvex_64", snipvex::InitProgramPeers);
        snipvextest::WindowTest::SetUp();
        // Each test starts from a feed that has seen no pen (the module forgets the last one).
        vclqt::RemoveTabletFeed();
        vclqt::InstallTabletFeed();
        // The tests drive the view's strokes themselves: no mouse events made from the pen's.
        QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTabletEvents, false);
    }
    void TearDown() override {
        if (f && f->KestuWinTab1) f->KestuWinTab1->SetActive(false);
        snipvextest::WindowTest::TearDown();
        pen.reset();
        QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTabletEvents, true);
    }
    void Show() {
        f->Show();
        qttest::Pump();
        window = vclqt::WidgetOf(f) ? vclqt::WidgetOf(f)->windowHandle() : nullptr;
        ASSERT_NE(window, nullptr);
    }
    void PlugInPen() {
        using Cap = QInputDevice::Capability;
        pen = std::make_unique<QPointingDevice>(
            "Test Pen", 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
            Cap::Position | Cap::Pressure | Cap::XTilt | Cap::YTilt | Cap::Rotation, 1, 3);
        QWindowSystemInterface::registerInputDevice(pen.get());
    }
    void Proximity(bool near) {
        QWindowSystemInterface::handleTabletEnterLeaveProximityEvent(window, pen.get(), near);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
    // A pen sample over the window at its local (x, y); only window-system events are handled,
    // so a worker waiting for the main thread stays waiting.
    void Feed(double x, double y, double pressure, Qt::MouseButtons buttons = Qt::LeftButton) {
        const QPointF local(x, y);
        QWindowSystemInterface::handleTabletEvent(window, pen.get(), local, window->mapToGlobal(local), buttons,
                                                  pressure, 0, 0, 0.0, 0.0, 0);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
};

TEST_F(Pen, WithoutAPenDeviceTheComponentStaysInactive) {
    HandIn(*snipvextest::GreenPhoto(40, 30));
    Create();
    Show();
    int started = 0;
    f->KestuWinTab1->OnStart = [&](rtl::TObject*) { ++started; };
    f->KestuWinTab1->SetActive(true);
    EXPECT_FALSE(f->KestuWinTab1->Active());
    EXPECT_EQ(started, 0);
    EXPECT_EQ(f->KestuWinTab1->DeviceName(), "No active Tablet found");
    EXPECT_EQ(f->KestuWinTab1->NDevices(), 0u);
    // The module was there, answered as no driver, and was let go.
    EXPECT_EQ(rtl::LibraryUseCount(wintab::ModuleName), 0);
}

TEST_F(Pen, PacketsCarryThePensPressureButtonsAndPositionAndProximityArrives) {
    HandIn(*snipvextest::GreenPhoto(40, 30));
    Create();
    Show();
    PlugInPen();
    Proximity(true);
    kestu::TKestuWinTab& tab = *f->KestuWinTab1;
    int packets = 0, proximities = 0;
    bool lastNear = false;
    tab.OnPacket = [&](rtl::TObject*, vcl::WPARAM, vcl::LPARAM, const kestu::TTabletPacket&) { ++packets; };
    tab.OnProximity = [&](rtl::TObject*, vcl::WPARAM, bool near) {
        ++proximities;
        lastNear = near;
    };
    tab.SetActive(true);
    ASSERT_TRUE(tab.Active());
    EXPECT_EQ(tab.DeviceName(), "Test Pen");
    EXPECT_EQ(tab.Pressure().axMax, static_cast<int32_t>(wintab::PressureMax));
    EXPECT_EQ(tab.SpecVersion(), "1.4");
    // Opened while the pen is near: the component hears so at once.
    qttest::Pump();
    EXPECT_TRUE(tab.InProximity());

    Feed(12, 9, 0.75, Qt::LeftButton | Qt::RightButton);
    ASSERT_EQ(packets, 1);
    const kestu::TTabletPacket& p = tab.CurrentPacket();
    EXPECT_EQ(p.pkPressure, 767u); // 0.75 x 1023 = 767.25
    EXPECT_EQ(tab.CurrentPressure(), 767u);
    EXPECT_EQ(p.pkButtons, 1 | 4);
    const QPoint g = window->mapToGlobal(QPoint(12, 9));
    EXPECT_EQ(p.pkPosition.X, g.x());
    EXPECT_EQ(p.pkPosition.Y, g.y());
    Feed(13, 9, 0.0, Qt::NoButton);
    EXPECT_EQ(packets, 2);
    EXPECT_EQ(tab.CurrentPressure(), 0u);

    Proximity(false);
    EXPECT_FALSE(tab.InProximity());
    EXPECT_FALSE(lastNear);
    EXPECT_GE(proximities, 2);

    // Inactive, the window hears no more of the pen.
    tab.SetActive(false);
    Feed(14, 9, 0.5);
    EXPECT_EQ(packets, 2);
}

TEST_F(Pen, APensPressArrivesOnceAsAMousePressWithItsPressureAlreadyKnown) {
    HandIn(*snipvextest::GreenPhoto(40, 30));
    Create();
    Show();
    OneToOne();
    PlugInPen();
    Proximity(true);
    f->KestuWinTab1->SetActive(true);
    ASSERT_TRUE(f->KestuWinTab1->Active());
    QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTabletEvents, true);
    int downs = 0;
    uint32_t pressureAtDown = 0;
    auto handler = f->PictorView1->OnMouseDown;
    f->PictorView1->OnMouseDown = [&](rtl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        ++downs;
        pressureAtDown = f->KestuWinTab1->CurrentPressure();
        handler(s, b, sh, x, y);
    };
    QWidget* view = vclqt::WidgetOf(f->PictorView1);
    ASSERT_NE(view, nullptr);
    const QPointF at = view->mapTo(vclqt::WidgetOf(f), QPointF(10, 10));
    // Either the window system sends the pen's press as a mouse press too, or Qt makes one.
    for (bool qtMakesTheMousePress : {false, true}) {
        SCOPED_TRACE(qtMakesTheMousePress);
        QWindowSystemInterfacePrivate::TabletEvent::setPlatformSynthesizesMouse(!qtMakesTheMousePress);
        downs = 0;
        pressureAtDown = 0;
        Feed(at.x(), at.y(), 0.5, Qt::LeftButton);
        if (!qtMakesTheMousePress)
            QWindowSystemInterface::handleMouseEvent(window, at, window->mapToGlobal(at), Qt::LeftButton,
                                                     Qt::LeftButton, QEvent::MouseButtonPress);
        qttest::Pump();
        Feed(at.x(), at.y(), 0.0, Qt::NoButton);
        if (!qtMakesTheMousePress)
            QWindowSystemInterface::handleMouseEvent(window, at, window->mapToGlobal(at), Qt::NoButton,
                                                     Qt::LeftButton, QEvent::MouseButtonRelease);
        qttest::Pump();
        EXPECT_EQ(downs, 1);
        EXPECT_EQ(pressureAtDown, 512u);
    }
    QWindowSystemInterfacePrivate::TabletEvent::setPlatformSynthesizesMouse(true);
}

TEST_F(Pen, AnEraserStrokeWidensAsThePressureRises) {
    HandIn(*snipvextest::GreenPhoto(160, 48));
    Create();
    Show();
    OneToOne();
    PlugInPen();
    Proximity(true);
    f->TBPaintUndoClick(f); // the eraser
    f->tbRadius->SetPosition(12);
    f->KestuWinTab1->SetActive(true);
    ASSERT_TRUE(f->KestuWinTab1->Active());
    ASSERT_TRUE(f->KestuWinTab1->InProximity());

    const int y = 24;
    Feed(0, 0, 0.05);
    vcl::Mouse->SetCursorPos(f->PictorView1->ClientToScreen(rtl::Point(16, y)));
    f->PictorView1->MouseDown(vcl::mbLeft, 0, 16, y);
    pehar::Pump([&] { return f->PEM1->IsRunning(); });
    for (int x = 16, i = 0; x <= 144; x += 8, ++i) {
        pehar::HoldAt("ReadPointer");
        Feed(0, 0, 0.05 + 0.95 * i / 16.0);
        vcl::Mouse->SetCursorPos(f->PictorView1->ClientToScreen(rtl::Point(x, y)));
        rtl::TThread::PumpOne();
    }
    f->PictorView1->MouseUp(vcl::mbLeft, 0, 144, y);
    pehar::Pump([&] { return !f->StrokeBusy(); });

    // The band's height where something was erased, at columns along the stroke.
    auto height = [&](int x) {
        int n = 0;
        for (int row = 0; row < Layer0().Height(); ++row) n += Layer0().AlphaChannel()->Pixels_ie8(x, row) < 255;
        return n;
    };
    const int early = height(32), middle = height(80), late = height(128);
    EXPECT_GT(early, 0);
    EXPECT_LT(early, middle) << early << " " << middle << " " << late;
    EXPECT_LT(middle, late) << early << " " << middle << " " << late;
    // The light start also erased less deeply than the firm end.
    EXPECT_GT(Layer0().AlphaChannel()->Pixels_ie8(32, y), Layer0().AlphaChannel()->Pixels_ie8(128, y));
}

} // namespace
