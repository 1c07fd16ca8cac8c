// The desktop's pen events for the tablet driver module: once a pen device is seen (at start or
// with its first event) the module beside the program is loaded and lent this host; each tablet
// event on a form's window then becomes a sample for that form's window, proximity for all. The
// events go on unaccepted, so Qt still makes its mouse events from them and the programs handle
// the pen's press as the mouse press they know; the driver's message for a sample is delivered
// before that mouse event, so a stroke's first dab already has the pen's pressure.
#include <QGuiApplication>
#include <QInputDevice>
#include <QPointingDevice>
#include <QScreen>
#include <QTabletEvent>
#include <QWindow>

#include <cstring>
#include <set>

#include "VclQt.h"
#include "platform/rtl/Libraries.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WinProcs.h"
#include "platform/wintab/WintabHost.h"

namespace vclqt {

namespace {

bool IsPen(const QInputDevice* d) {
    if (!d) return false;
    const QInputDevice::DeviceType t = d->type();
    return t == QInputDevice::DeviceType::Stylus || t == QInputDevice::DeviceType::Airbrush ||
           t == QInputDevice::DeviceType::Puck;
}

class TTabletFeed : public QObject {
public:
    TTabletFeed() {
        for (const QInputDevice* d : QInputDevice::devices()) Seen(d);
    }
    ~TTabletFeed() override {
        if (!fModule) return;
        fAttach(nullptr);
        rtl::FreeLibrary(fModule);
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::TabletEnterProximity:
        case QEvent::TabletLeaveProximity:
            if (Seen(static_cast<QTabletEvent*>(e)->pointingDevice()))
                fProximity(e->type() == QEvent::TabletEnterProximity ? 1 : 0);
            break;
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease: {
            // The window hears the event first and passes it to a widget: take it once, there.
            auto* window = qobject_cast<QWindow*>(watched);
            auto* t = static_cast<QTabletEvent*>(e);
            if (!window || !Seen(t->pointingDevice())) break;
            if (vcl::HWND wnd = FormWindow(window)) {
                const TWintabHostSample s = Sample(*t);
                fSample(wnd, &s);
            }
            break;
        }
        default: break;
        }
        return false;
    }

private:
    // True when the device is a pen and the module is there to hear of it.
    bool Seen(const QInputDevice* d) {
        if (!IsPen(d) || !LoadModule()) return false;
        if (fReported.insert(d->systemId()).second) {
            TWintabHostDevice info{};
            std::strncpy(info.name, d->name().toUtf8().constData(), sizeof info.name - 1);
            const QInputDevice::Capabilities caps = d->capabilities();
            info.hasPressure = caps.testFlag(QInputDevice::Capability::Pressure);
            info.hasTilt = caps.testFlag(QInputDevice::Capability::XTilt) || caps.testFlag(QInputDevice::Capability::YTilt);
            info.hasRotation = caps.testFlag(QInputDevice::Capability::Rotation);
            info.hasTangentialPressure = caps.testFlag(QInputDevice::Capability::TangentialPressure);
            fDevice(&info);
        }
        return true;
    }

    bool LoadModule() {
        if (fModule) return true;
        if (fModuleMissing) return false;
        fModule = rtl::LoadLibraryW(wintab::ModuleName);
        if (fModule) {
            fAttach = reinterpret_cast<TWTHostAttach>(rtl::GetProcAddress(fModule, "WTHostAttach"));
            fDevice = reinterpret_cast<TWTHostDevice>(rtl::GetProcAddress(fModule, "WTHostDevice"));
            fProximity = reinterpret_cast<TWTHostProximity>(rtl::GetProcAddress(fModule, "WTHostProximity"));
            fSample = reinterpret_cast<TWTHostSample>(rtl::GetProcAddress(fModule, "WTHostSample"));
        }
        if (!fModule || !fAttach || !fDevice || !fProximity || !fSample) {
            // Not our module (or none): the pen stays unheard, as without a driver.
            if (fModule) rtl::FreeLibrary(fModule);
            fModule = nullptr;
            fModuleMissing = true;
            return false;
        }
        fHost.user = this;
        fHost.post = [](void*, void* wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
            Guarded(nullptr, [&] { vcl::SendMessageW(static_cast<vcl::HWND>(wnd), msg, wParam, lParam); });
        };
        fHost.desktop = [](void*, int32_t r[4]) {
            const QScreen* s = QGuiApplication::primaryScreen();
            const QRect g = s ? s->virtualGeometry() : QRect(0, 0, 1, 1);
            r[0] = g.x();
            r[1] = g.y();
            r[2] = g.width();
            r[3] = g.height();
        };
        fAttach(&fHost);
        return true;
    }

    // The window handle of the form shown in that window; null for other windows.
    static vcl::HWND FormWindow(const QWindow* window) {
        for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
            vcl::TCustomForm* form = vcl::Screen->Forms(i);
            const QWidget* w = WidgetOf(form);
            if (w && w->windowHandle() == window) return form->Handle();
        }
        return nullptr;
    }

    static TWintabHostSample Sample(const QTabletEvent& t) {
        TWintabHostSample s{};
        s.screenX = t.globalPosition().x();
        s.screenY = t.globalPosition().y();
        s.pressure = t.pressure();
        s.tangentialPressure = t.tangentialPressure();
        s.xTilt = t.xTilt();
        s.yTilt = t.yTilt();
        s.rotation = t.rotation();
        const Qt::MouseButtons b = t.buttons();
        s.buttons = (b.testFlag(Qt::LeftButton) ? 1u : 0u) | (b.testFlag(Qt::MiddleButton) ? 2u : 0u) |
                    (b.testFlag(Qt::RightButton) ? 4u : 0u);
        switch (t.pointerType()) {
        case QPointingDevice::PointerType::Eraser: s.cursor = whcEraser; break;
        case QPointingDevice::PointerType::Cursor: s.cursor = whcPuck; break;
        default: s.cursor = whcPen; break;
        }
        return s;
    }

    rtl::HMODULE fModule = nullptr;
    bool fModuleMissing = false;
    TWintabHost fHost{};
    TWTHostAttach fAttach = nullptr;
    TWTHostDevice fDevice = nullptr;
    TWTHostProximity fProximity = nullptr;
    TWTHostSample fSample = nullptr;
    std::set<qint64> fReported;
};

TTabletFeed* gFeed = nullptr;

} // namespace

void InstallTabletFeed() {
    if (gFeed) return;
    gFeed = new TTabletFeed();
    qApp->installEventFilter(gFeed);
}

void RemoveTabletFeed() {
    delete gFeed; // removes itself from the application's filters
    gFeed = nullptr;
}

} // namespace vclqt
