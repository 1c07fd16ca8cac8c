// Pen-tablet component: while active it holds the tablet driver library and one context open
// on its owner form's window, hears the driver's messages through that window's procedure
// (each passed on to the previous one), keeps the last packet and the proximity state, and
// answers information queries. Without the driver it stays inactive and answers the fixed
// texts and zeros.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestu_WinTab_Const.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Libraries.h"
#include "platform/vcl/WinProcs.h"

namespace kestu {

using TPacketEvent = rtl::TMethodEvent<rtl::TObject*, vcl::WPARAM, vcl::LPARAM, const TTabletPacket&>;
using TCTXEvent = rtl::TMethodEvent<rtl::TObject*, uint32_t, uint32_t>;
using TProximityEvent = rtl::TMethodEvent<rtl::TObject*, vcl::WPARAM, bool>;
using TInfoChangedEvent = rtl::TMethodEvent<rtl::TObject*, vcl::WPARAM, uint32_t, uint32_t>;

// "No active Tablet found"
extern const char* const SNoActiveTablet;
// The driver library's name.
extern const char* const WintabLibraryName;

class TKestuWinTab : public rtl::TComponent {
public:
    // The owner must be a form (EInvalidCast otherwise); without an owner the component has
    // no window and stays inactive.
    explicit TKestuWinTab(rtl::TComponent* AOwner);
    // Deactivates first (no OnStop), so the form's procedure never points at a freed component.
    ~TKestuWinTab() override;

    // The paint engine's worker reads these three while the main thread writes them.
    bool Active() const { return fActive.load(); }
    void SetActive(bool value) { TestActive(value); }
    bool InProximity() const { return fInProximity.load(); }
    uint32_t CurrentPressure() const { return fPressure.load(); }
    // Main thread only.
    const TTabletPacket& CurrentPacket() const { return FPacket; }

    TLogContextA Context();
    void SetContext(const TLogContextA& value);
    bool Enabled();
    void SetEnabled(bool value);
    TAxis Pressure();
    std::string WinTabId();
    void SetWinTabId(const std::string& value) { FWinTabID = value; }
    std::string SpecVersion();
    std::string ImplVersion();
    uint32_t NDevices();
    uint32_t NCursors();
    uint32_t NContexts();
    uint32_t Contexts();
    uint32_t PktRate();
    std::string DeviceName();
    std::string CursorName();
    std::string ExtensionName();

    rtl::TNotifyEvent OnStart;
    rtl::TNotifyEvent OnStop;
    TPacketEvent OnPacket;
    TPacketEvent OnCSRChange;
    TCTXEvent OnContextOpen;
    TCTXEvent OnContextClose;
    TCTXEvent OnContextUpdate;
    TCTXEvent OnContextOverlap;
    TProximityEvent OnProximity;
    TInfoChangedEvent OnInfoChange;

    void OpenTablet(const TLogContextA& Context, bool Enable);
    void CloseTablet();
    void DefaultCTX(TLogContextA& Context);
    // The item's bytes (at most 64 KiB); empty when inactive or when the driver has none.
    std::vector<uint8_t> GetInfoAsData(uint32_t Category, uint32_t Index);
    // 1 text, 2 version "major.minor", 3 signed number, else unsigned; empty when inactive or
    // on any error.
    std::string GetInfoAsString(uint32_t Category, uint32_t Index, uint8_t DataType);

    vcl::HWND ParentWindow() const { return FParent; }

protected:
    void TestActive(bool value);
    void WndProc(vcl::TMessage& Message);

private:
    void Deactivate(bool fireStop);
    void ReleaseBinding();
    void ReadPacket(const vcl::TMessage& Message, const TPacketEvent& event);
    // The first n bytes of an item, zero-filled when the driver gives fewer.
    bool ReadInfoBytes(uint32_t category, uint32_t index, void* out, size_t n);
    uint32_t InfoNumber(uint32_t category, uint32_t index);
    std::string InfoText(uint32_t category, uint32_t index);
    std::string InfoVersion(uint32_t category, uint32_t index);

    std::atomic<bool> fInProximity{false};
    std::atomic<bool> fActive{false};
    std::atomic<uint32_t> fPressure{0};
    vcl::HWND FParent = nullptr;
    void* FNewWndProc = nullptr;
    vcl::LONG_PTR FOldWndProc = 0;
    TLogContextA FWorkCTX{};
    TTabletPacket FPacket{};
    std::string FWinTabID;
    rtl::HMODULE FKnihovna = nullptr;
    HCTX FCTXHandle = nullptr;
    // The driver's entry points, bound by name in WintabEntryPointNames order.
    std::array<rtl::FARPROC, WintabEntryPointNames.size()> fEntries{};
    TWTInfoA fWTInfoA = nullptr;
    TWTOpenA fWTOpenA = nullptr;
    TWTClose fWTClose = nullptr;
    TWTPacket fWTPacket = nullptr;
    TWTEnable fWTEnable = nullptr;
    TWTGetA fWTGetA = nullptr;
    TWTSetA fWTSetA = nullptr;
};

} // namespace kestu
