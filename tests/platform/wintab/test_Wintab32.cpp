// The tablet driver module on its own, loaded from its file as the tablet component loads it,
// with a host of the test's: it answers as a missing driver until a pen device is reported;
// then it answers the information queries, opens contexts on windows, turns each sample on a
// context's window into a queued packet in the context's units and posts the driver's messages.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "QorvComps/PaintEngine/Kestu_WinTab_Const.h"
#include "platform/wintab/WintabHost.h"

using namespace kestu;

namespace {

// One message that the module asked the host to post, recorded so that tests can check its target,
// code and parameters.
struct TPosted {
    void* wnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

// A global, because host.post is a captureless lambda converted to a function pointer and cannot
// reach the fixture. Tests clear it before the messages they check.
std::vector<TPosted> gPosted;

// Two distinct non-null window values that the tests pass to open and sample, and then compare
// against the targets of posted messages.
void* const WndA = reinterpret_cast<void*>(0xA0);
void* const WndB = reinterpret_cast<void*>(0xB0);

// Loads the module afresh for each test, resolves its exports, and builds a host that records
// posts and reports a 1920 x 1080 desktop.
struct Module : ::testing::Test {
    void* so = nullptr;
    TWTInfoA info = nullptr;
    TWTOpenA open = nullptr;
    TWTClose close = nullptr;
    TWTPacket packet = nullptr;
    TWTEnable enable = nullptr;
    TWTGetA get = nullptr;
    TWTSetA set = nullptr;
    TWTHostAttach attach = nullptr;
    TWTHostDevice device = nullptr;
    TWTHostProximity proximity = nullptr;
    TWTHostSample sample = nullptr;
    TWintabHost host{};

    template <class F>
    F Sym(const char* name) {
        // A missing export is reported by name as a nonfatal failure, and a null pointer of type F
        // is returned.
        void* p = dlsym(so, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here with
        // dlerror's text and not at a later call.
        so = dlopen(WINTAB_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(so, nullptr) << dlerror();
        info = Sym<TWTInfoA>("WTInfoA");
        open = Sym<TWTOpenA>("WTOpenA");
        close = Sym<TWTClose>("WTClose");
        packet = Sym<TWTPacket>("WTPacket");
        enable = Sym<TWTEnable>("WTEnable");
        get = Sym<TWTGetA>("WTGetA");
        set = Sym<TWTSetA>("WTSetA");
        attach = Sym<TWTHostAttach>("WTHostAttach");
        device = Sym<TWTHostDevice>("WTHostDevice");
        proximity = Sym<TWTHostProximity>("WTHostProximity");
        sample = Sym<TWTHostSample>("WTHostSample");
        host.post = [](void*, void* wnd, uint32_t msg, uintptr_t w, intptr_t l) { gPosted.push_back({wnd, msg, w, l}); };
        // The desktop rectangle 0, 0, 1920, 1080 becomes the default context's input and output
        // extents.
        host.desktop = [](void*, int32_t r[4]) {
            r[0] = 0;
            r[1] = 0;
            r[2] = 1920;
            r[3] = 1080;
        };
        attach(nullptr); // the module's state lives as long as the process: start from none
        gPosted.clear();
    }
    void TearDown() override {
        // Guarded because SetUp may have failed before the module was loaded or attach was
        // resolved.
        if (attach) attach(nullptr);
        if (so) dlclose(so);
    }
    // Host attached and a pen with every axis reported.
    void Pen() {
        attach(&host);
        TWintabHostDevice d{};
        std::strcpy(d.name, "Test Pen");
        // The chained assignment sets all three capability flags to 1.
        d.hasPressure = d.hasTilt = d.hasRotation = 1;
        device(&d);
    }
    TLogContextA Default() {
        TLogContextA c{};
        // Returns the number of bytes written. Getting sizeof c means the whole context was
        // filled, while with no pen the answer is 0.
        EXPECT_EQ(info(WTI_DEFCONTEXT, 0, &c), sizeof c);
        return c;
    }
    // The options are ORed onto the default context's options, so passing 0 keeps the defaults.
    // The silent context relies on the defaults not including CXO_MESSAGES.
    HCTX Open(void* wnd, uint32_t options = CXO_SYSTEM | CXO_MESSAGES | CXO_CSRMESSAGES) {
        TLogContextA c = Default();
        c.lcOptions |= options;
        return open(wnd, &c, 1);
    }
    // Every sample built here has button 1 pressed.
    static TWintabHostSample At(double x, double y, double pressure, uint32_t cursor = whcPen) {
        TWintabHostSample s{};
        s.screenX = x;
        s.screenY = y;
        s.pressure = pressure;
        s.cursor = cursor;
        s.buttons = 1;
        return s;
    }
    std::vector<TPosted> Posted(uint32_t msg) {
        std::vector<TPosted> r;
        for (const TPosted& p : gPosted)
            if (p.msg == msg) r.push_back(p);
        return r;
    }
    std::string Text(uint32_t category, uint32_t index) {
        // The first call, with a null buffer, gives the length. The extra zeroed byte keeps the
        // string terminated.
        std::vector<char> b(info(category, index, nullptr) + 1, 0);
        info(category, index, b.data());
        return b.data();
    }
};

TEST_F(Module, AnswersAsAMissingDriverUntilAPenIsReported) {
    TLogContextA c{};
    // The first pass runs with no host, and the second with a host but no device. Both must answer
    // as a missing driver.
    for (int hostAttached = 0; hostAttached < 2; ++hostAttached) {
        if (hostAttached) attach(&host);
        EXPECT_EQ(info(WTI_INTERFACE, IFC_WINTABID, nullptr), 0u);
        EXPECT_EQ(info(WTI_DEFCONTEXT, 0, &c), 0u);
        EXPECT_EQ(info(WTI_DEVICES, DVC_NPRESSURE, nullptr), 0u);
        EXPECT_EQ(open(WndA, &c, 1), nullptr);
    }
    Pen();
    EXPECT_GT(info(WTI_INTERFACE, IFC_WINTABID, nullptr), 0u);
    // Detaching the host takes the pen away again.
    attach(nullptr);
    EXPECT_EQ(info(WTI_INTERFACE, IFC_WINTABID, nullptr), 0u);
    EXPECT_TRUE(gPosted.empty());
}

TEST_F(Module, InformationItemsAndTheDefaultContext) {
    Pen();
    uint16_t version = 0;
    EXPECT_EQ(info(WTI_INTERFACE, IFC_SPECVERSION, &version), 2u);
    EXPECT_EQ(version, 0x0104);
    uint32_t n = 0;
    info(WTI_INTERFACE, IFC_NDEVICES, &n);
    EXPECT_EQ(n, 1u);
    info(WTI_INTERFACE, IFC_NCURSORS, &n);
    // Three cursors; the names of the second and third are read at WTI_CURSORS + 1 and + 2.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Text(WTI_DEVICES, DVC_NAME), "Test Pen");
    EXPECT_EQ(Text(WTI_CURSORS + 1, CSR_NAME), "Pressure Stylus");
    EXPECT_EQ(Text(WTI_CURSORS + 2, CSR_NAME), "Eraser");
    EXPECT_EQ(info(WTI_EXTENSIONS, EXT_NAME, nullptr), 0u);
    TAxis axis{};
    ASSERT_EQ(info(WTI_DEVICES, DVC_NPRESSURE, &axis), sizeof axis);
    EXPECT_EQ(axis.axMin, 0);
    EXPECT_EQ(axis.axMax, static_cast<int32_t>(wintab::PressureMax));
    const TLogContextA c = Default();
    EXPECT_EQ(c.lcMsgBase, WT_DEFBASE);
    EXPECT_EQ(c.lcPktData, PK_ALL_USED);
    EXPECT_EQ(c.lcInExtX, 1920);
    EXPECT_EQ(c.lcOutExtY, 1080);
    // A pen without pressure has no pressure axis.
    TWintabHostDevice flat{};
    std::strcpy(flat.name, "Puck");
    // Reporting a device replaces the previous one. flat sets none of the capability flags.
    device(&flat);
    EXPECT_EQ(info(WTI_DEVICES, DVC_NPRESSURE, nullptr), 0u);
}

TEST_F(Module, ASampleOnTheContextsWindowBecomesOnePacketInTheContextsUnits) {
    Pen();
    TLogContextA c = Default();
    c.lcOptions |= CXO_MESSAGES;
    // Output at half the desktop's scale, origin moved.
    c.lcOutOrgX = 100;
    // An output extent of 960 over an input extent of 1920 halves x. The extent of 540 over 1080
    // halves y.
    c.lcOutExtX = 960;
    c.lcOutExtY = 540;
    const HCTX h = open(WndA, &c, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Posted(WT_CTXOPEN).size(), 1u);
    EXPECT_EQ(Posted(WT_CTXOPEN)[0].wnd, WndA);
    gPosted.clear();

    TWintabHostSample s = At(401.0, 301.0, 0.5);
    s.xTilt = 30;
    s.rotation = 45;
    s.buttons = 1 | 4;
    sample(WndA, &s);
    const std::vector<TPosted> packets = Posted(WT_PACKET);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].wnd, WndA);
    EXPECT_EQ(packets[0].lParam, reinterpret_cast<intptr_t>(h));
    TTabletPacket p{};
    // The wParam of WT_PACKET is the packet's serial. Fetching it with packet returns 1, and the
    // packet is then gone.
    ASSERT_EQ(packet(h, static_cast<uint32_t>(packets[0].wParam), &p), 1);
    EXPECT_EQ(p.pkContext, h);
    EXPECT_EQ(p.pkPressure, 512u); // 0.5 x 1023 = 511.5, rounded half to even
    // 100 + 401 * 960 / 1920 = 100 + 200, since integer division drops the half, giving 300.
    EXPECT_EQ(p.pkPosition.X, 100 + 401 * 960 / 1920);
    // 301 * 540 / 1080 = 150.
    EXPECT_EQ(p.pkPosition.Y, 301 * 540 / 1080);
    // The buttons 1 | 4 come back as 5.
    EXPECT_EQ(p.pkButtons, 5);
    EXPECT_EQ(p.pkCursor, static_cast<uint32_t>(whcPen));
    EXPECT_EQ(p.pkOrientation.orAzimuth, 900); // leaning to the right
    // Angles are in tenths of a degree: tilt 30 gives altitude (90 - 30) * 10 = 600 and roll 300,
    // and rotation 45 gives twist 450.
    EXPECT_EQ(p.pkOrientation.orAltitude, 600);
    EXPECT_EQ(p.pkOrientation.orTwist, 450);
    EXPECT_EQ(p.pkRotation.roRoll, 300);
    // A packet is handed out once.
    EXPECT_EQ(packet(h, static_cast<uint32_t>(packets[0].wParam), &p), 0);
}

TEST_F(Module, OnlyEnabledContextsThatAskForMessagesOnTheirOwnWindowHearSamples) {
    Pen();
    const HCTX onA = Open(WndA);
    const HCTX silent = Open(WndA, 0); // no CXO_MESSAGES
    const HCTX onB = Open(WndB);
    gPosted.clear();
    TWintabHostSample s = At(10, 10, 1.0);
    sample(WndA, &s);
    std::vector<TPosted> packets = Posted(WT_PACKET);
    ASSERT_EQ(packets.size(), 1u);
    // Only onA hears the sample: silent did not ask for messages, and onB is on another window.
    EXPECT_EQ(packets[0].lParam, reinterpret_cast<intptr_t>(onA));
    (void)silent;
    (void)onB;
    // Disabled, the context hears nothing; closed, it is gone.
    EXPECT_EQ(enable(onA, 0), 1);
    gPosted.clear();
    sample(WndA, &s);
    EXPECT_TRUE(Posted(WT_PACKET).empty());
    EXPECT_EQ(close(onA), 1);
    // A second close fails, and so does get, because the handle is no longer known.
    EXPECT_EQ(close(onA), 0);
    TLogContextA got{};
    EXPECT_EQ(get(onA, &got), 0);
    EXPECT_EQ(get(onB, &got), 1);
    got.lcOutExtX = 77;
    gPosted.clear();
    // set succeeds, posts exactly one WT_CTXUPDATE, and a later get returns the new extent.
    EXPECT_EQ(set(onB, &got), 1);
    EXPECT_EQ(Posted(WT_CTXUPDATE).size(), 1u);
    TLogContextA again{};
    get(onB, &again);
    EXPECT_EQ(again.lcOutExtX, 77);
}

TEST_F(Module, ACursorChangeIsReportedBeforeItsPacketAndTheEraserIsMarked) {
    Pen();
    const HCTX h = Open(WndA);
    gPosted.clear();
    TWintabHostSample s = At(5, 5, 0.25);
    sample(WndA, &s);
    sample(WndA, &s);
    s.cursor = whcEraser;
    sample(WndA, &s);
    // A cursor change precedes the first packet. The second sample with the same cursor posts only
    // a packet, and the switch to the eraser posts another change first.
    ASSERT_EQ(gPosted.size(), 5u);
    const uint32_t expected[] = {WT_CSRCHANGE, WT_PACKET, WT_PACKET, WT_CSRCHANGE, WT_PACKET};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(gPosted[i].msg, expected[i]) << i;
    TTabletPacket p{};
    ASSERT_EQ(packet(h, static_cast<uint32_t>(gPosted[4].wParam), &p), 1);
    EXPECT_EQ(p.pkCursor, static_cast<uint32_t>(whcEraser));
    // The eraser's packet has bit 0x10 set in pkStatus.
    EXPECT_EQ(p.pkStatus & 0x10u, 0x10u);
    // Reading a packet drops the older ones with it.
    EXPECT_EQ(packet(h, static_cast<uint32_t>(gPosted[2].wParam), &p), 0);
}

TEST_F(Module, ProximityReachesEveryEnabledContextAndAContextOpenedNearThePen) {
    Pen();
    const HCTX a = Open(WndA);
    const HCTX b = Open(WndB);
    // b is disabled, so entering proximity reaches only a.
    enable(b, 0);
    gPosted.clear();
    proximity(1);
    std::vector<TPosted> near = Posted(WT_PROXIMITY);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].wParam, reinterpret_cast<uintptr_t>(a));
    // The low word of lParam is 1 on entering and 0 on leaving.
    EXPECT_EQ(near[0].lParam & 0xFFFF, 1);
    gPosted.clear();
    // A context opened while the pen is near gets its own WT_PROXIMITY when it opens.
    const HCTX c = Open(WndB);
    near = Posted(WT_PROXIMITY);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].wParam, reinterpret_cast<uintptr_t>(c));
    gPosted.clear();
    proximity(0);
    // Leaving reaches a and c, but not the disabled b.
    ASSERT_EQ(Posted(WT_PROXIMITY).size(), 2u);
    EXPECT_EQ(Posted(WT_PROXIMITY)[0].lParam & 0xFFFF, 0);
}

TEST_F(Module, AnUnreadQueueKeepsOnlyItsNewestPackets) {
    Pen();
    const HCTX h = Open(WndA);
    gPosted.clear();
    const TWintabHostSample s = At(1, 1, 0.1);
    // QueueLength + 44 samples overflow the unread queue by 44 packets.
    const unsigned n = wintab::QueueLength + 44;
    for (unsigned i = 0; i < n; ++i) sample(WndA, &s);
    const std::vector<TPosted> packets = Posted(WT_PACKET);
    ASSERT_EQ(packets.size(), n);
    TTabletPacket p{};
    // The oldest packet was dropped.
    EXPECT_EQ(packet(h, static_cast<uint32_t>(packets[0].wParam), &p), 0);
    // The oldest packet still kept is the one at n - QueueLength, the first of the newest
    // QueueLength.
    EXPECT_EQ(packet(h, static_cast<uint32_t>(packets[n - wintab::QueueLength].wParam), &p), 1);
    EXPECT_EQ(packet(h, static_cast<uint32_t>(packets[n - 1].wParam), &p), 1);
}

} // namespace
