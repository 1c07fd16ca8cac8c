/*
 * Tests TKestuWinTab against the FakeWintab entry points, registered in process as the library
 * named WintabLibraryName. The fixture loads a driver default context and interface, status,
 * device, cursor and extension items, creates a form and installs PreviousProc as its window
 * procedure, so every test can see which messages the component passes on and whether the
 * procedure is restored. Tests check the call sequence and context fields on activation, the query
 * answers and their formatting, bounds on driver-reported sizes, message chaining and events, and
 * the failure and teardown paths. Each path must leave the library use count at zero and the
 * window procedure restored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeWintab.h"
#include "QorvComps/PaintEngine/Kestu_WinTab.h"
#include "platform/rtl/Libraries.h"
#include "platform/vcl/Forms.h"

using namespace kestu;

namespace {

// The owner window's procedure before the component: records and answers 1000 + number.
std::vector<vcl::UINT> gPrevSeen;
// The answer encodes which message arrived, offset from WT_DEFBASE (WT_PACKET gives 1000,
// WT_PROXIMITY 1005 in these tests), so a returned value proves the component chained the call and
// passed the result back.
vcl::LRESULT PreviousProc(vcl::HWND, vcl::UINT msg, vcl::WPARAM, vcl::LPARAM) {
    gPrevSeen.push_back(msg);
    return 1000 + static_cast<vcl::LRESULT>(msg - WT_DEFBASE);
}

// Without WTPacket the map mimics a driver missing one entry point the component calls.
std::map<std::string, rtl::FARPROC> InProcessSymbols(bool withPacket) {
    std::map<std::string, rtl::FARPROC> s = {
        {"WTInfoA", reinterpret_cast<rtl::FARPROC>(&WTInfoA)},   {"WTOpenA", reinterpret_cast<rtl::FARPROC>(&WTOpenA)},
        {"WTClose", reinterpret_cast<rtl::FARPROC>(&WTClose)},   {"WTEnable", reinterpret_cast<rtl::FARPROC>(&WTEnable)},
        {"WTGetA", reinterpret_cast<rtl::FARPROC>(&WTGetA)},     {"WTSetA", reinterpret_cast<rtl::FARPROC>(&WTSetA)},
    };
    if (withPacket) s["WTPacket"] = reinterpret_cast<rtl::FARPROC>(&WTPacket);
    return s;
}

// Distinctive values in fields the component should leave as the driver gave them, so the opened
// context can be compared field by field; lcMsgBase is the one expected to change.
TLogContextA DriverDefault() {
    TLogContextA c{};
    std::strcpy(c.lcName, "Default");
    c.lcOptions = 0x40;
    c.lcPktData = 0x1;
    c.lcMsgBase = 0x1234;
    c.lcInExtX = 15200;
    c.lcOutExtY = -9600;
    c.lcSysSensY = 0x10000;
    return c;
}

// Versions are stored as two bytes and numbers as four; text includes its terminator, so "Pad" is
// stored as 4 bytes.
void SetVersion(uint32_t cat, uint32_t idx, uint16_t v) { FakeWintab_SetInfo(cat, idx, &v, sizeof v); }
void SetNumber(uint32_t cat, uint32_t idx, uint32_t v) { FakeWintab_SetInfo(cat, idx, &v, sizeof v); }
void SetText(uint32_t cat, uint32_t idx, const std::string& t) {
    FakeWintab_SetInfo(cat, idx, t.c_str(), static_cast<uint32_t>(t.size() + 1));
}

struct TabletFixture : ::testing::Test {
    vcl::TForm* form = nullptr;
    std::vector<std::string> events;

    void SetUp() override {
        // Reset first, so items and the log from an earlier test do not leak; the library is
        // registered only after its items exist.
        FakeWintab_Reset();
        const TLogContextA def = DriverDefault();
        FakeWintab_SetInfo(WTI_DEFCONTEXT, 0, &def, sizeof def);
        SetText(WTI_INTERFACE, IFC_WINTABID, "Fake Tablet Interface");
        SetVersion(WTI_INTERFACE, IFC_SPECVERSION, 0x0104);
        SetVersion(WTI_INTERFACE, IFC_IMPLVERSION, 0x010A);
        SetNumber(WTI_INTERFACE, IFC_NDEVICES, 1);
        SetNumber(WTI_INTERFACE, IFC_NCURSORS, 3);
        SetNumber(WTI_INTERFACE, IFC_NCONTEXTS, 16);
        SetNumber(WTI_STATUS, STA_CONTEXTS, 2);
        SetNumber(WTI_STATUS, STA_PKTRATE, 133);
        SetText(WTI_DEVICES, DVC_NAME, "Pad");
        SetText(WTI_CURSORS, CSR_NAME, "Pen");
        SetText(WTI_EXTENSIONS, EXT_NAME, "Ext");
        // The second field is what Pressure().axMax returns, 1023 here.
        const TAxis pressure{0, 1023, 0, 0};
        FakeWintab_SetInfo(WTI_DEVICES, DVC_NPRESSURE, &pressure, sizeof pressure);
        rtl::RegisterFakeLibrary(WintabLibraryName, InProcessSymbols(true));
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        // gPrevSeen is a global and survives between tests, so it is cleared once the procedure is
        // about to be installed.
        gPrevSeen.clear();
        // Installed after the form exists, so the component's subclassing chains to PreviousProc
        // instead of the form's own procedure.
        vcl::SetWindowLongPtrW(form->Handle(), vcl::GWLP_WNDPROC, reinterpret_cast<vcl::LONG_PTR>(&PreviousProc));
    }
    void TearDown() override {
        // Freeing the form also frees every tablet created by NewTablet, since they are owned by
        // it; a test that frees the form itself sets form to null.
        if (form) form->Free();
        rtl::UnregisterFakeLibrary(WintabLibraryName);
        // Every test must have released each load of the library it caused.
        EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    }
    TKestuWinTab* NewTablet() {
        // Owned by the form; OnStart and OnStop append to events, so tests can check their order
        // and count.
        auto* t = new TKestuWinTab(form);
        t->OnStart = [this](rtl::TObject*) { events.push_back("start"); };
        t->OnStop = [this](rtl::TObject*) { events.push_back("stop"); };
        return t;
    }
    // Synchronous, so the return value is whatever the component's subclass, or PreviousProc
    // directly, answered.
    vcl::LRESULT Send(vcl::UINT msg, vcl::WPARAM w, vcl::LPARAM l) { return vcl::SendMessageW(form->Handle(), msg, w, l); }
    std::string Log() const { return FakeWintab_Log(); }
};

// The answers of a component with no driver: fixed placeholder text, versions "0", zero counts and
// axis, not enabled, and empty raw data.
void ExpectInactiveAnswers(TKestuWinTab& t) {
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.WinTabId(), "No active Tablet found");
    EXPECT_EQ(t.DeviceName(), "No active Tablet found");
    EXPECT_EQ(t.CursorName(), "No active Tablet found");
    EXPECT_EQ(t.ExtensionName(), "No active Tablet found");
    EXPECT_EQ(t.SpecVersion(), "0");
    EXPECT_EQ(t.ImplVersion(), "0");
    EXPECT_EQ(t.NDevices(), 0u);
    EXPECT_EQ(t.NCursors(), 0u);
    EXPECT_EQ(t.NContexts(), 0u);
    EXPECT_EQ(t.Contexts(), 0u);
    EXPECT_EQ(t.PktRate(), 0u);
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.Pressure().axMax, 0);
    EXPECT_EQ(t.GetInfoAsString(WTI_INTERFACE, IFC_WINTABID, 1), "");
    EXPECT_TRUE(t.GetInfoAsData(WTI_INTERFACE, IFC_WINTABID).empty());
}

TEST_F(TabletFixture, WithoutTheLibraryItStaysInactive) {
    rtl::UnregisterFakeLibrary(WintabLibraryName);
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ExpectInactiveAnswers(*t);
    EXPECT_EQ(events, std::vector<std::string>{});
    // With no library, activation does not subclass the window, so PreviousProc answers directly
    // and the component never sees proximity.
    EXPECT_EQ(Send(WT_PROXIMITY, 0, 1), 1005);  // the window is not subclassed
    EXPECT_FALSE(t->InProximity());
    t->SetActive(false);
    EXPECT_EQ(events, std::vector<std::string>{"stop"});  // once, even inactive
    // No driver entry point was ever called.
    EXPECT_EQ(Log(), "");
}

TEST_F(TabletFixture, ActivationOpensOneContextWithTheComponentsFields) {
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(events, std::vector<std::string>{"start"});
    // Activation asks the driver for an item's size, then reads it, then opens the context
    // enabled.
    EXPECT_EQ(Log(), "WTInfoA 3 0 size\nWTInfoA 3 0\nWTOpenA 1\n");
    TLogContextA opened{};
    TWTWindow wnd = nullptr;
    FakeWintab_LastOpened(&opened, &wnd);
    EXPECT_EQ(wnd, form->Handle());
    const TLogContextA def = DriverDefault();
    // The component ORs its own bits into the driver's options, and sets packet data, button masks
    // and message base outright.
    EXPECT_EQ(opened.lcOptions, def.lcOptions | 0x0D);
    EXPECT_EQ(opened.lcPktData, 0x3DE3u);
    EXPECT_EQ(opened.lcBtnDnMask, 255u);
    EXPECT_EQ(opened.lcBtnUpMask, 255u);
    EXPECT_EQ(opened.lcMsgBase, 0x7FF0u);
    EXPECT_STREQ(opened.lcName, "Default");  // the rest keeps the driver's defaults
    EXPECT_EQ(opened.lcInExtX, def.lcInExtX);
    EXPECT_EQ(opened.lcOutExtY, def.lcOutExtY);
    EXPECT_EQ(opened.lcSysSensY, def.lcSysSensY);
    // The library stays loaded once while a context is open.
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 1);

    t->SetActive(true);  // already active: nothing
    EXPECT_EQ(FakeWintab_OpenContexts(), 1);
    EXPECT_EQ(events, std::vector<std::string>{"start"});

    t->SetActive(false);
    // Deactivation disables the context before closing it, and releases the library and the window
    // procedure.
    EXPECT_EQ(Log(), "WTInfoA 3 0 size\nWTInfoA 3 0\nWTOpenA 1\nWTEnable 0\nWTClose\n");
    EXPECT_EQ(FakeWintab_OpenContexts(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    EXPECT_EQ(vcl::GetWindowLongPtrW(form->Handle(), vcl::GWLP_WNDPROC), reinterpret_cast<vcl::LONG_PTR>(&PreviousProc));
}

TEST_F(TabletFixture, QueriesWhileActive) {
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->WinTabId(), "Fake Tablet Interface");
    // A version word is major in the high byte and minor in the low byte: 0x0104 reads "1.4" and
    // 0x010A reads "1.10", the minor printed in decimal.
    EXPECT_EQ(t->SpecVersion(), "1.4");
    EXPECT_EQ(t->ImplVersion(), "1.10");  // unpadded
    EXPECT_EQ(t->NDevices(), 1u);
    EXPECT_EQ(t->NCursors(), 3u);
    EXPECT_EQ(t->NContexts(), 16u);
    EXPECT_EQ(t->Contexts(), 2u);
    EXPECT_EQ(t->PktRate(), 133u);
    EXPECT_EQ(t->DeviceName(), "Pad");
    EXPECT_EQ(t->CursorName(), "Pen");
    EXPECT_EQ(t->ExtensionName(), "Ext");
    EXPECT_EQ(t->Pressure().axMax, 1023);
    SetVersion(WTI_INTERFACE, 9, 0x0101);
    // The third argument picks the format as shown: 2 version, 3 signed (0xFFFFFFFE reads -2), 4
    // and 0 unsigned, 1 text.
    EXPECT_EQ(t->GetInfoAsString(WTI_INTERFACE, 9, 2), "1.1");
    SetNumber(WTI_INTERFACE, 10, 0xFFFFFFFEu);
    EXPECT_EQ(t->GetInfoAsString(WTI_INTERFACE, 10, 3), "-2");
    EXPECT_EQ(t->GetInfoAsString(WTI_INTERFACE, 10, 4), "4294967294");
    EXPECT_EQ(t->GetInfoAsString(WTI_INTERFACE, 10, 0), "4294967294");
    EXPECT_EQ(t->GetInfoAsString(WTI_DEVICES, DVC_NAME, 1), "Pad");
    // Raw data is the driver's bytes including the terminator.
    EXPECT_EQ(t->GetInfoAsData(WTI_DEVICES, DVC_NAME).size(), 4u);
    EXPECT_TRUE(t->GetInfoAsData(77, 77).empty());

    EXPECT_TRUE(t->Enabled());
    TLogContextA c = t->Context();
    EXPECT_EQ(c.lcPktData, 0x3DE3u);
    c.lcPktRate = 50;
    // SetContext writes through to the driver, and Context reads it back from there.
    t->SetContext(c);
    EXPECT_EQ(t->Context().lcPktRate, 50u);
    t->SetEnabled(false);
    EXPECT_NE(Log().find("WTEnable 0"), std::string::npos);
    t->SetWinTabId("stored only");
    // While active, WinTabId comes from the driver, not from the stored value.
    EXPECT_EQ(t->WinTabId(), "Fake Tablet Interface");
}

TEST_F(TabletFixture, DriverSizesAreNeverOverread) {
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    // A pressure item shorter than an axis: a zero axis.
    const int32_t shortAxis[2] = {0, 1023};
    FakeWintab_SetInfo(WTI_DEVICES, DVC_NPRESSURE, shortAxis, sizeof shortAxis);
    // Eight bytes are too few for an axis, so the whole axis reads as zero instead of partly from
    // the driver.
    EXPECT_EQ(t->Pressure().axMax, 0);
    // Text without a terminator is bounded by the driver's size.
    FakeWintab_SetInfo(WTI_DEVICES, DVC_NAME, "ABCD", 3);
    // Three bytes "ABC" with no terminator come back as "ABC".
    EXPECT_EQ(t->DeviceName(), "ABC");
    // A claimed size above 64 KiB is not believed.
    FakeWintab_SetClaimedSize(WTI_CURSORS, CSR_NAME, 1u << 20);
    // 1<<20 is 1048576, above the 65536 limit, so the read is refused and the name is empty.
    EXPECT_EQ(t->CursorName(), "");
    // A number item larger than 32 bits reads its first four bytes; a one-byte one its byte.
    const uint8_t wide[8] = {7, 0, 0, 0, 9, 9, 9, 9};
    FakeWintab_SetInfo(WTI_INTERFACE, IFC_NDEVICES, wide, sizeof wide);
    EXPECT_EQ(t->NDevices(), 7u);
    const uint8_t one = 5;
    FakeWintab_SetInfo(WTI_INTERFACE, IFC_NCURSORS, &one, 1);
    EXPECT_EQ(t->NCursors(), 5u);
    FakeWintab_SetInfo(WTI_INTERFACE, IFC_SPECVERSION, &one, 1);
    // A one-byte version reads as a word with a zero high byte: major 0, minor 5.
    EXPECT_EQ(t->SpecVersion(), "0.5");
}

TEST_F(TabletFixture, EveryMessageIsChainedAndRaisesItsEvent) {
    TKestuWinTab* t = NewTablet();
    std::vector<std::string> seen;
    t->OnPacket = [&](rtl::TObject*, vcl::WPARAM serial, vcl::LPARAM ctx, const TTabletPacket& p) {
        seen.push_back("packet " + std::to_string(serial) + " " + std::to_string(ctx) + " " + std::to_string(p.pkPressure));
    };
    t->OnCSRChange = [&](rtl::TObject*, vcl::WPARAM serial, vcl::LPARAM, const TTabletPacket& p) {
        seen.push_back("csr " + std::to_string(serial) + " " + std::to_string(p.pkCursor));
    };
    auto ctxEvent = [&](const char* name) {
        return [&, name](rtl::TObject*, uint32_t a, uint32_t b) {
            seen.push_back(std::string(name) + " " + std::to_string(a) + " " + std::to_string(b));
        };
    };
    t->OnContextOpen = ctxEvent("open");
    t->OnContextClose = ctxEvent("close");
    t->OnContextUpdate = ctxEvent("update");
    t->OnContextOverlap = ctxEvent("overlap");
    t->OnProximity = [&](rtl::TObject*, vcl::WPARAM ctx, bool enter) {
        seen.push_back("proximity " + std::to_string(ctx) + " " + std::to_string(enter));
    };
    t->OnInfoChange = [&](rtl::TObject*, vcl::WPARAM mgr, uint32_t cat, uint32_t idx) {
        seen.push_back("info " + std::to_string(mgr) + " " + std::to_string(cat) + " " + std::to_string(idx));
    };
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    // 0x51 is 81, the number printed in the expected packet line.
    const vcl::LPARAM ctx = 0x51;  // the fake's first context
    TTabletPacket pkt{};
    pkt.pkPressure = 512;
    pkt.pkCursor = 2;
    FakeWintab_SetPacket(7, &pkt);

    // On WT_PACKET the component fetches the packet by serial and context, keeps it as the current
    // packet, raises OnPacket, and still returns the previous procedure's answer.
    EXPECT_EQ(Send(WT_PACKET, 7, ctx), 1000);
    EXPECT_EQ(t->CurrentPacket().pkPressure, 512u);
    EXPECT_EQ(t->CurrentPressure(), 512u);
    // WT_CSRCHANGE fetches the packet the same way and raises OnCSRChange with it.
    EXPECT_EQ(Send(WT_CSRCHANGE, 7, ctx), 1007);
    // 0x1'0000'0005 and 0x2'0000'0006 reach the event as 5 and 6.
    EXPECT_EQ(Send(WT_CTXOPEN, 0x1'0000'0005, 0x2'0000'0006), 1001);  // 32-bit values
    EXPECT_EQ(Send(WT_CTXCLOSE, 1, 2), 1002);
    EXPECT_EQ(Send(WT_CTXUPDATE, 3, 4), 1003);
    EXPECT_EQ(Send(WT_CTXOVERLAP, 5, 6), 1004);
    EXPECT_EQ(Send(WT_PROXIMITY, 9, 1), 1005);
    EXPECT_TRUE(t->InProximity());
    // 65536 has a zero low word, so this is leaving proximity even though the value is non-zero.
    EXPECT_EQ(Send(WT_PROXIMITY, 9, 65536), 1005);  // low word 0: out
    EXPECT_FALSE(t->InProximity());
    // The low word of lParam is the category and the high word the index: (300 << 16) | 2 gives
    // category 2 and index 300.
    EXPECT_EQ(Send(WT_INFOCHANGE, 4, (300 << 16) | 2), 1006);
    EXPECT_EQ(Send(WT_DEFBASE + 8, 0, 0), 1008);  // not ours, still passed on
    FakeWintab_FailPacket(1);
    // The fetch fails, so no event is raised and the current packet is left unchanged by it.
    EXPECT_EQ(Send(WT_PACKET, 7, ctx), 1000);  // failed fetch: no event, still chained
    EXPECT_EQ(Send(WT_PACKET, 99, ctx), 1000);
    const std::vector<std::string> expected = {
        "packet 7 81 512", "csr 7 2", "open 5 6", "close 1 2", "update 3 4", "overlap 5 6",
        "proximity 9 1", "proximity 9 0", "info 4 2 300"};
    EXPECT_EQ(seen, expected);
    // All twelve messages sent in this test reached PreviousProc, including the failed fetches and
    // the foreign message.
    EXPECT_EQ(gPrevSeen.size(), 12u);
}

TEST_F(TabletFixture, AMissingCalledEntryPointCountsAsNoDriver) {
    // Re-registering replaces the full symbol map with one that lacks WTPacket.
    rtl::RegisterFakeLibrary(WintabLibraryName, InProcessSymbols(false));
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ExpectInactiveAnswers(*t);
    // The whole driver is refused before any entry point is called: no log line, no load kept,
    // window untouched.
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    EXPECT_EQ(events, std::vector<std::string>{});
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(vcl::GetWindowLongPtrW(form->Handle(), vcl::GWLP_WNDPROC), reinterpret_cast<vcl::LONG_PTR>(&PreviousProc));
}

TEST_F(TabletFixture, AFailedOpenUndoesTheActivation) {
    FakeWintab_FailOpen(1);
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    // A refused open leaves nothing behind: no start event, library released, original procedure
    // back in place.
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(events, std::vector<std::string>{});
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    EXPECT_EQ(vcl::GetWindowLongPtrW(form->Handle(), vcl::GWLP_WNDPROC), reinterpret_cast<vcl::LONG_PTR>(&PreviousProc));
    EXPECT_EQ(Send(WT_PROXIMITY, 0, 1), 1005);
    EXPECT_FALSE(t->InProximity());
    FakeWintab_FailOpen(0);
    // Nothing from the failed try blocks a later activation.
    t->SetActive(true);  // a later try works
    EXPECT_TRUE(t->Active());
}

TEST_F(TabletFixture, DestroyingAnActiveComponentDeactivatesWithoutStop) {
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    // Freeing while active closes the context, releases the library and restores the procedure,
    // but does not raise OnStop.
    t->Free();
    EXPECT_EQ(events, std::vector<std::string>{"start"});
    EXPECT_EQ(FakeWintab_OpenContexts(), 0);
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    EXPECT_EQ(vcl::GetWindowLongPtrW(form->Handle(), vcl::GWLP_WNDPROC), reinterpret_cast<vcl::LONG_PTR>(&PreviousProc));
    // The window is no longer subclassed, so the message goes straight to PreviousProc.
    EXPECT_EQ(Send(WT_PROXIMITY, 0, 1), 1005);  // no call into the freed component
}

TEST_F(TabletFixture, TheFormFreesAnActiveComponent) {
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    form->Free();
    // Cleared so TearDown does not free the form a second time.
    form = nullptr;
    EXPECT_EQ(FakeWintab_OpenContexts(), 0);
    EXPECT_EQ(events, std::vector<std::string>{"start"});
}

TEST(TabletOwner, NotAFormRaisesAndNoOwnerStaysInactive) {
    rtl::TComponent notAForm;
    // The constructor insists on a form owner and raises EInvalidCast for any other component.
    EXPECT_THROW(TKestuWinTab t(&notAForm), rtl::EInvalidCast);
    rtl::RegisterFakeLibrary(WintabLibraryName, InProcessSymbols(true));
    // Without an owner there is no window to subclass, so activation fails and the library is not
    // kept loaded.
    TKestuWinTab lone(nullptr);
    int stops = 0;
    lone.OnStop = [&](rtl::TObject*) { ++stops; };
    lone.SetActive(true);
    EXPECT_FALSE(lone.Active());
    EXPECT_EQ(rtl::LibraryUseCount(WintabLibraryName), 0);
    lone.SetActive(false);
    // OnStop is still raised once on deactivation.
    EXPECT_EQ(stops, 1);
    // This test has no fixture, so it removes its own registration.
    rtl::UnregisterFakeLibrary(WintabLibraryName);
}

TEST(TabletProduction, NoDriverLibraryIsFound) {
    // With no library registered under that name, loading it finds nothing in the test
    // environment.
    EXPECT_EQ(rtl::LoadLibraryW(WintabLibraryName), nullptr);
}

#ifdef FAKE_WINTAB_MODULE
// The same fake built as a module, loaded by path and bound through the loader.
TEST_F(TabletFixture, TheModuleByPath) {
    // FAKE_WINTAB_MODULE names the module built from the same FakeWintab source.
    rtl::HMODULE m = rtl::LoadLibraryW(FAKE_WINTAB_MODULE);
    ASSERT_NE(m, nullptr) << FAKE_WINTAB_MODULE;
    std::map<std::string, rtl::FARPROC> symbols;
    // Binds each entry point the module exports; it must export all seven and nothing of the
    // manager interface.
    for (const char* name : WintabEntryPointNames)
        if (rtl::FARPROC p = rtl::GetProcAddress(m, name)) symbols[name] = p;
    EXPECT_EQ(symbols.size(), 7u);
    EXPECT_EQ(rtl::GetProcAddress(m, "WTMgrOpen"), nullptr);
    // A different address shows the module has its own copy, with its own state apart from the
    // in-process one.
    EXPECT_NE(symbols["WTInfoA"], reinterpret_cast<rtl::FARPROC>(&WTInfoA));  // its own copy
    auto reset = reinterpret_cast<void (*)()>(rtl::GetProcAddress(m, "FakeWintab_Reset"));
    auto setInfo = reinterpret_cast<void (*)(uint32_t, uint32_t, const void*, uint32_t)>(
        rtl::GetProcAddress(m, "FakeWintab_SetInfo"));
    auto log = reinterpret_cast<const char* (*)()>(rtl::GetProcAddress(m, "FakeWintab_Log"));
    ASSERT_TRUE(reset && setInfo && log);
    // The module's state is separate, so it needs its own reset and items.
    reset();
    const TLogContextA def = DriverDefault();
    setInfo(WTI_DEFCONTEXT, 0, &def, sizeof def);
    // "Module Pad" is 10 characters, so 11 bytes with the terminator.
    setInfo(WTI_DEVICES, DVC_NAME, "Module Pad", 11);
    // The component under test now calls into the module's entry points instead of the in-process
    // ones.
    rtl::RegisterFakeLibrary(WintabLibraryName, symbols);
    TKestuWinTab* t = NewTablet();
    t->SetActive(true);
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->DeviceName(), "Module Pad");
    EXPECT_EQ(std::string(log()).substr(0, 17), "WTInfoA 3 0 size\n");
    // Only the module's log saw the activation calls.
    EXPECT_EQ(Log(), "");  // the in-process fake heard nothing
    t->SetActive(false);
    EXPECT_TRUE(rtl::FreeLibrary(m));
    // After the component has released its load, one FreeLibrary releases the test's load, and the
    // test expects a second call to fail.
    EXPECT_FALSE(rtl::FreeLibrary(m));
}
#endif

} // namespace
