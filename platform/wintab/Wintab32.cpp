// The tablet driver module the tablet component loads as "wintab32.dll": the driver entry points
// it calls, answered from the pen the desktop reports through the host (the forms' Qt peers).
// Until the host has seen a pen device the module answers as a missing driver does (no
// information, no context), so the component stays inactive. Everything runs on the main thread;
// the lock only keeps a message delivered at once (which may call WTPacket) from finding the
// state half written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/Kestu_WinTab_Const.h"
#include "platform/wintab/WintabHost.h"

using namespace kestu;

namespace {

// Device items the module answers beyond those the component names.
constexpr uint32_t DVC_X = 12;
constexpr uint32_t DVC_Y = 13;
constexpr uint32_t DVC_TPRESSURE = 16;
constexpr uint32_t DVC_ORIENTATION = 17;
constexpr uint32_t DVC_ROTATION = 18;
// Packet status: the eraser end of the pen.
constexpr uint32_t TPS_INVERT = 0x0010;
constexpr uint16_t SpecVersion = 0x0104;
constexpr uint16_t ImplVersion = 0x0100;
constexpr uint32_t MaxContexts = 16;
// The desktop does not say how often a pen reports; this is what the default context claims.
constexpr uint32_t NominalPacketRate = 100;
constexpr uint32_t FixOne = 0x10000; // 1.0 in the driver's 16.16 fixed point
constexpr const char* InterfaceId = "Desktop tablet layer on the toolkit's tablet events";
constexpr const char* CursorNames[] = {"Puck", "Pressure Stylus", "Eraser"};

struct TQueued {
    uint32_t serial;
    TTabletPacket packet;
};

struct TContext {
    TWTWindow wnd = nullptr;
    TLogContextA ctx{};
    bool enabled = false;
    std::deque<TQueued> queue;
};

struct TPost {
    TWTWindow wnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

struct TDriver {
    std::recursive_mutex lock;
    bool hasHost = false;
    TWintabHost host{};
    bool hasDevice = false;
    TWintabHostDevice device{};
    std::map<uintptr_t, TContext> contexts;
    uintptr_t nextHandle = 1;
    uint32_t nextSerial = 0;
    // The cursor last reported, so that a change sends its own message; none after a leave.
    int64_t lastCursor = -1;
    // A context opened while the pen is near hears so at once.
    bool inProximity = false;
};

TDriver& Driver() {
    static TDriver d;
    return d;
}

int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

void DesktopRect(const TDriver& d, int32_t r[4]) {
    r[0] = r[1] = 0;
    r[2] = r[3] = 1;
    if (d.hasHost && d.host.desktop) d.host.desktop(d.host.user, r);
    r[2] = std::max(r[2], 1);
    r[3] = std::max(r[3], 1);
}

TLogContextA DefaultContext(const TDriver& d) {
    int32_t r[4];
    DesktopRect(d, r);
    TLogContextA c{};
    std::strncpy(c.lcName, "Desktop tablet", LC_NAMELEN - 1);
    c.lcMsgBase = WT_DEFBASE;
    c.lcPktRate = NominalPacketRate;
    c.lcPktData = PK_ALL_USED;
    c.lcMoveMask = PK_ALL_USED;
    c.lcBtnDnMask = c.lcBtnUpMask = 0xFFFFFFFFu;
    // Tablet units are desktop pixels: input and output areas both cover the desktop.
    c.lcInOrgX = c.lcOutOrgX = c.lcSysOrgX = r[0];
    c.lcInOrgY = c.lcOutOrgY = c.lcSysOrgY = r[1];
    c.lcInExtX = c.lcOutExtX = c.lcSysExtX = r[2];
    c.lcInExtY = c.lcOutExtY = c.lcSysExtY = r[3];
    c.lcInExtZ = c.lcOutExtZ = 0;
    c.lcSensX = c.lcSensY = c.lcSensZ = FixOne;
    c.lcSysSensX = c.lcSysSensY = FixOne;
    return c;
}

// An axis scaled from the context's input area to its output area (truncated toward zero).
int32_t MapAxis(double in, int32_t inOrg, int32_t inExt, int32_t outOrg, int32_t outExt) {
    if (inExt == 0) return outOrg;
    const int64_t delta = static_cast<int64_t>(Round(in)) - inOrg;
    return static_cast<int32_t>(outOrg + delta * outExt / inExt);
}

template <class T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// The item's bytes; empty when the driver has no such item.
std::vector<uint8_t> InfoItem(TDriver& d, uint32_t category, uint32_t index) {
    switch (category) {
    case WTI_INTERFACE:
        switch (index) {
        case IFC_WINTABID: return Text(InterfaceId);
        case IFC_SPECVERSION: return Bytes(SpecVersion);
        case IFC_IMPLVERSION: return Bytes(ImplVersion);
        case IFC_NDEVICES: return Bytes(uint32_t{1});
        case IFC_NCURSORS: return Bytes(static_cast<uint32_t>(std::size(CursorNames)));
        case IFC_NCONTEXTS: return Bytes(MaxContexts);
        }
        return {};
    case WTI_STATUS:
        if (index == STA_CONTEXTS) return Bytes(static_cast<uint32_t>(d.contexts.size()));
        if (index == STA_PKTRATE) return Bytes(NominalPacketRate);
        return {};
    case WTI_DEFCONTEXT:
        return index == 0 ? Bytes(DefaultContext(d)) : std::vector<uint8_t>{};
    case WTI_DEVICES: {
        int32_t r[4];
        DesktopRect(d, r);
        switch (index) {
        case DVC_NAME: return Text(d.device.name);
        case DVC_X: return Bytes(TAxis{r[0], r[0] + r[2] - 1, 0, 0});
        case DVC_Y: return Bytes(TAxis{r[1], r[1] + r[3] - 1, 0, 0});
        case DVC_NPRESSURE:
            return d.device.hasPressure ? Bytes(TAxis{0, static_cast<int32_t>(wintab::PressureMax), 0, 0})
                                        : std::vector<uint8_t>{};
        case DVC_TPRESSURE:
            return d.device.hasTangentialPressure
                       ? Bytes(TAxis{0, static_cast<int32_t>(wintab::TangentialMax), 0, 0})
                       : std::vector<uint8_t>{};
        case DVC_ORIENTATION:
        case DVC_ROTATION: {
            if (!d.device.hasTilt && !d.device.hasRotation) return {};
            // Tenths of a degree: azimuth (or pitch), altitude (or roll), twist (or yaw).
            const TAxis axes[3] = {{0, 3599, 0, 0}, {-900, 900, 0, 0}, {0, 3599, 0, 0}};
            std::vector<uint8_t> b(sizeof axes);
            std::memcpy(b.data(), axes, sizeof axes);
            return b;
        }
        }
        return {};
    }
    }
    if (category >= WTI_CURSORS && category < WTI_CURSORS + std::size(CursorNames) && index == CSR_NAME)
        return Text(CursorNames[category - WTI_CURSORS]);
    return {};
}

TContext* Find(TDriver& d, HCTX h) {
    const auto it = d.contexts.find(reinterpret_cast<uintptr_t>(h));
    return it == d.contexts.end() ? nullptr : &it->second;
}

uint32_t LoHiWord(uint16_t lo, uint16_t hi) { return static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16); }

// Sends the collected messages with the lock released: the host delivers them at once, and the
// component then calls back into the module.
void Deliver(const std::vector<TPost>& posts) {
    TDriver& d = Driver();
    TWintabHost host;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        if (!d.hasHost || !d.host.post) return;
        host = d.host;
    }
    for (const TPost& p : posts) host.post(host.user, p.wnd, p.msg, p.wParam, p.lParam);
}

TTabletPacket MakePacket(const TContext& c, HCTX h, const TWintabHostSample& s) {
    TTabletPacket p{};
    p.pkContext = h;
    p.pkStatus = s.cursor == whcEraser ? TPS_INVERT : 0;
    p.pkCursor = s.cursor;
    p.pkButtons = static_cast<int32_t>(s.buttons);
    p.pkPosition.X = MapAxis(s.screenX, c.ctx.lcInOrgX, c.ctx.lcInExtX, c.ctx.lcOutOrgX, c.ctx.lcOutExtX);
    p.pkPosition.Y = MapAxis(s.screenY, c.ctx.lcInOrgY, c.ctx.lcInExtY, c.ctx.lcOutOrgY, c.ctx.lcOutExtY);
    p.pkPressure = static_cast<uint32_t>(Round(std::clamp(s.pressure, 0.0, 1.0) * wintab::PressureMax));
    p.pkTangPress = static_cast<uint32_t>(
        Round((std::clamp(s.tangentialPressure, -1.0, 1.0) + 1.0) * 0.5 * wintab::TangentialMax));
    // Orientation from the two tilts: the azimuth is the direction the pen leans, clockwise from
    // the top of the tablet; the altitude its angle above the tablet (900 upright).
    constexpr double deg = 3.14159265358979323846 / 180.0;
    const double tx = std::tan(std::clamp(s.xTilt, -89.0, 89.0) * deg);
    const double ty = std::tan(std::clamp(s.yTilt, -89.0, 89.0) * deg);
    const double lean = std::sqrt(tx * tx + ty * ty);
    double azimuth = lean > 0 ? std::atan2(tx, -ty) / deg : 0.0;
    if (azimuth < 0) azimuth += 360.0;
    double twist = std::fmod(s.rotation, 360.0);
    if (twist < 0) twist += 360.0;
    p.pkOrientation.orAzimuth = Round(azimuth * 10) % 3600;
    p.pkOrientation.orAltitude = Round(std::atan2(1.0, lean) / deg * 10);
    p.pkOrientation.orTwist = Round(twist * 10) % 3600;
    p.pkRotation.roPitch = Round(s.yTilt * 10);
    p.pkRotation.roRoll = Round(s.xTilt * 10);
    p.pkRotation.roYaw = p.pkOrientation.orTwist;
    return p;
}

uint32_t Queue(TDriver& d, TContext& c, const TTabletPacket& p) {
    if (++d.nextSerial == 0) d.nextSerial = 1; // serial 0 is never handed out
    c.queue.push_back({d.nextSerial, p});
    while (c.queue.size() > wintab::QueueLength) c.queue.pop_front();
    return d.nextSerial;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t WTInfoA(uint32_t wCategory, uint32_t nIndex, void* lpOutput) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    if (!d.hasHost || !d.hasDevice) return 0;
    const std::vector<uint8_t> item = InfoItem(d, wCategory, nIndex);
    if (lpOutput && !item.empty()) std::memcpy(lpOutput, item.data(), item.size());
    return static_cast<uint32_t>(item.size());
}

__attribute__((visibility("default"))) HCTX WTOpenA(TWTWindow hWnd, TLogContextA* lpLogCtx, WTBOOL fEnable) {
    TDriver& d = Driver();
    std::vector<TPost> posts;
    HCTX handle = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        if (!d.hasHost || !d.hasDevice || !hWnd || !lpLogCtx || d.contexts.size() >= MaxContexts) return nullptr;
        const uintptr_t h = d.nextHandle++;
        TContext& c = d.contexts[h];
        c.wnd = hWnd;
        c.ctx = *lpLogCtx;
        c.enabled = fEnable != 0;
        handle = reinterpret_cast<HCTX>(h);
        posts.push_back({hWnd, c.ctx.lcMsgBase + (WT_CTXOPEN - WT_DEFBASE), h, 0});
        if (d.inProximity && c.enabled)
            posts.push_back({hWnd, c.ctx.lcMsgBase + (WT_PROXIMITY - WT_DEFBASE), h, static_cast<intptr_t>(LoHiWord(1, 1))});
    }
    Deliver(posts);
    return handle;
}

__attribute__((visibility("default"))) WTBOOL WTClose(HCTX hCtx) {
    TDriver& d = Driver();
    std::vector<TPost> posts;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        TContext* c = Find(d, hCtx);
        if (!c) return 0;
        posts.push_back({c->wnd, c->ctx.lcMsgBase + (WT_CTXCLOSE - WT_DEFBASE), reinterpret_cast<uintptr_t>(hCtx), 0});
        d.contexts.erase(reinterpret_cast<uintptr_t>(hCtx));
    }
    Deliver(posts);
    return 1;
}

// Hands out the packet of that serial and drops it and every older one, as the driver's queue
// does; false when the context does not hold it.
__attribute__((visibility("default"))) WTBOOL WTPacket(HCTX hCtx, uint32_t wSerial, void* lpPkt) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    TContext* c = Find(d, hCtx);
    if (!c) return 0;
    const auto it = std::find_if(c->queue.begin(), c->queue.end(), [&](const TQueued& q) { return q.serial == wSerial; });
    if (it == c->queue.end()) return 0;
    if (lpPkt) std::memcpy(lpPkt, &it->packet, sizeof(TTabletPacket));
    c->queue.erase(c->queue.begin(), it + 1);
    return 1;
}

__attribute__((visibility("default"))) WTBOOL WTEnable(HCTX hCtx, WTBOOL fEnable) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    TContext* c = Find(d, hCtx);
    if (!c) return 0;
    c->enabled = fEnable != 0;
    if (!c->enabled) c->queue.clear();
    return 1;
}

__attribute__((visibility("default"))) WTBOOL WTGetA(HCTX hCtx, TLogContextA* lpLogCtx) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    TContext* c = Find(d, hCtx);
    if (!c || !lpLogCtx) return 0;
    *lpLogCtx = c->ctx;
    return 1;
}

__attribute__((visibility("default"))) WTBOOL WTSetA(HCTX hCtx, TLogContextA* lpLogCtx) {
    TDriver& d = Driver();
    std::vector<TPost> posts;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        TContext* c = Find(d, hCtx);
        if (!c || !lpLogCtx) return 0;
        c->ctx = *lpLogCtx;
        posts.push_back({c->wnd, c->ctx.lcMsgBase + (WT_CTXUPDATE - WT_DEFBASE), reinterpret_cast<uintptr_t>(hCtx), 0});
    }
    Deliver(posts);
    return 1;
}

// ---- The host's side ----

__attribute__((visibility("default"))) void WTHostAttach(const TWintabHost* host) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    d.hasHost = host != nullptr;
    d.host = host ? *host : TWintabHost{};
    if (!host) {
        // Without a host nothing can be delivered: the driver goes back to "no tablet".
        d.hasDevice = false;
        d.contexts.clear();
        d.lastCursor = -1;
        d.inProximity = false;
    }
}

__attribute__((visibility("default"))) void WTHostDevice(const TWintabHostDevice* device) {
    TDriver& d = Driver();
    std::lock_guard<std::recursive_mutex> g(d.lock);
    if (!device) return;
    d.device = *device;
    d.device.name[sizeof d.device.name - 1] = 0;
    d.hasDevice = true;
}

__attribute__((visibility("default"))) void WTHostProximity(int32_t enter) {
    TDriver& d = Driver();
    std::vector<TPost> posts;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        d.inProximity = enter != 0;
        if (!enter) d.lastCursor = -1;
        // Every context hears it (the low word: in the context; the high word: in hardware range).
        for (auto& [h, c] : d.contexts)
            if (c.enabled)
                posts.push_back({c.wnd, c.ctx.lcMsgBase + (WT_PROXIMITY - WT_DEFBASE), h,
                                 static_cast<intptr_t>(LoHiWord(enter ? 1 : 0, enter ? 1 : 0))});
    }
    Deliver(posts);
}

__attribute__((visibility("default"))) void WTHostSample(void* wnd, const TWintabHostSample* sample) {
    TDriver& d = Driver();
    std::vector<TPost> posts;
    {
        std::lock_guard<std::recursive_mutex> g(d.lock);
        if (!sample) return;
        const bool cursorChanged = d.lastCursor != static_cast<int64_t>(sample->cursor);
        d.lastCursor = sample->cursor;
        for (auto& [h, c] : d.contexts) {
            if (c.wnd != wnd || !c.enabled || !(c.ctx.lcOptions & CXO_MESSAGES)) continue;
            const HCTX handle = reinterpret_cast<HCTX>(h);
            const TTabletPacket p = MakePacket(c, handle, *sample);
            if (cursorChanged && (c.ctx.lcOptions & CXO_CSRMESSAGES))
                posts.push_back({c.wnd, c.ctx.lcMsgBase + (WT_CSRCHANGE - WT_DEFBASE), Queue(d, c, p),
                                 static_cast<intptr_t>(h)});
            posts.push_back({c.wnd, c.ctx.lcMsgBase + (WT_PACKET - WT_DEFBASE), Queue(d, c, p), static_cast<intptr_t>(h)});
        }
    }
    Deliver(posts);
}

} // extern "C"
