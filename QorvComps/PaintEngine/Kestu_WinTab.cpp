/*
 * Binds the tablet driver library at run time, opens one context on the owner form's window, and
 * turns the driver's window messages into the component's events. TestActive(true) loads the
 * library, resolves the entry points by name, and subclasses the form's window procedure. It then
 * opens a context built from the driver's default with messages turned on; any failure on the way
 * unwinds through ReleaseBinding. Deactivate undoes this in a fixed order: disable, close, restore
 * the window procedure, release. Information queries ask WTInfoA for an item's size first and then
 * read it into a buffer of that size, capped at 64 KiB.
 */
#include "Kestu_WinTab.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"

namespace kestu {

// This is the fallback text that the name queries return while the component is inactive.
const char* const SNoActiveTablet = "No active Tablet found";
const char* const WintabLibraryName = "wintab32.dll";

namespace {
// Larger items are not believed.
constexpr uint32_t kMaxInfoSize = 64 * 1024;

// For example, 0x00030001 gives a LoWord of 1 and a HiWord of 3.
uint16_t LoWord(vcl::LPARAM v) { return static_cast<uint16_t>(static_cast<uintptr_t>(v) & 0xFFFF); }
uint16_t HiWord(vcl::LPARAM v) { return static_cast<uint16_t>((static_cast<uintptr_t>(v) >> 16) & 0xFFFF); }
} // namespace

// The form's handle is read once here. All later subclassing and context opening use this stored
// value.
TKestuWinTab::TKestuWinTab(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
    if (AOwner) {
        auto* form = dynamic_cast<vcl::TCustomForm*>(AOwner);
        if (!form) throw rtl::EInvalidCast("Invalid class typecast");
        FParent = form->Handle();
    }
}

TKestuWinTab::~TKestuWinTab() { Deactivate(false); }

// ---- Activation ----

void TKestuWinTab::TestActive(bool value) {
    // Deactivate(true) fires OnStop even when the component was already inactive.
    if (!value) {
        Deactivate(true);
        return;
    }
    // Already active, or no window: nothing happens, so a repeated SetActive(true) never binds
    // twice.
    if (fActive.load() || !FParent) return;
    FKnihovna = rtl::LoadLibraryW(WintabLibraryName);
    if (!FKnihovna) return;
    // Every listed name is bound, including ones never called. A missing export leaves a null
    // entry.
    for (size_t i = 0; i < fEntries.size(); ++i) fEntries[i] = rtl::GetProcAddress(FKnihovna, WintabEntryPointNames[i]);
    fWTInfoA = reinterpret_cast<TWTInfoA>(fEntries[epWTInfoA]);
    fWTOpenA = reinterpret_cast<TWTOpenA>(fEntries[epWTOpenA]);
    fWTClose = reinterpret_cast<TWTClose>(fEntries[epWTClose]);
    fWTPacket = reinterpret_cast<TWTPacket>(fEntries[epWTPacket]);
    fWTEnable = reinterpret_cast<TWTEnable>(fEntries[epWTEnable]);
    fWTGetA = reinterpret_cast<TWTGetA>(fEntries[epWTGetA]);
    fWTSetA = reinterpret_cast<TWTSetA>(fEntries[epWTSetA]);
    // A driver without one of the entry points we call counts as no driver.
    if (!fWTInfoA || !fWTOpenA || !fWTClose || !fWTPacket || !fWTEnable || !fWTGetA || !fWTSetA) {
        ReleaseBinding();
        return;
    }
    // The thunk captures this. ReleaseBinding frees it, and that must happen only after the form's
    // procedure no longer points at it.
    FNewWndProc = vcl::MakeObjectInstance([this](vcl::TMessage& m) { WndProc(m); });
    // The procedure is installed before the context opens, so messages posted while opening
    // already reach WndProc.
    FOldWndProc = vcl::SetWindowLongPtrW(FParent, vcl::GWLP_WNDPROC, reinterpret_cast<vcl::LONG_PTR>(FNewWndProc));
    // This must come before OpenTablet, which does nothing while fActive is false.
    fActive.store(true);
    // The context starts from the driver's default context record.
    DefaultCTX(FWorkCTX);
    FWorkCTX.lcOptions |= CXO_SYSTEM | CXO_MESSAGES | CXO_CSRMESSAGES;
    // This selects exactly the fields TTabletPacket lays out, so WTPacket fills it in place.
    FWorkCTX.lcPktData = PK_ALL_USED;
    FWorkCTX.lcBtnDnMask = 255;
    FWorkCTX.lcBtnUpMask = 255;
    // WndProc compares against the fixed WT_ numbers, which are only correct while the base stays
    // WT_DEFBASE.
    FWorkCTX.lcMsgBase = WT_DEFBASE;
    OpenTablet(FWorkCTX, true);
    if (!FCTXHandle) {
        // No context: nothing would ever arrive; undo the activation.
        vcl::SetWindowLongPtrW(FParent, vcl::GWLP_WNDPROC, FOldWndProc);
        fActive.store(false);
        ReleaseBinding();
        return;
    }
    // OnStart fires only after every step has succeeded.
    OnStart(this);
}

// The context is disabled and closed before the old procedure comes back. The restore must precede
// ReleaseBinding, which zeroes FOldWndProc.
void TKestuWinTab::Deactivate(bool fireStop) {
    if (fActive.load()) {
        fWTEnable(FCTXHandle, 0);
        fWTClose(FCTXHandle);
        FCTXHandle = nullptr;
        vcl::SetWindowLongPtrW(FParent, vcl::GWLP_WNDPROC, FOldWndProc);
    }
    fActive.store(false);
    ReleaseBinding();
    if (fireStop) OnStop(this);
}

// This works on a partly bound state too: each resource is freed only if it is set, and every
// pointer is reset so later null and fActive checks see nothing bound.
void TKestuWinTab::ReleaseBinding() {
    if (FNewWndProc) vcl::FreeObjectInstance(FNewWndProc);
    FNewWndProc = nullptr;
    FOldWndProc = 0;
    if (FKnihovna) rtl::FreeLibrary(FKnihovna);
    FKnihovna = nullptr;
    fEntries.fill(nullptr);
    fWTInfoA = nullptr;
    fWTOpenA = nullptr;
    fWTClose = nullptr;
    fWTPacket = nullptr;
    fWTEnable = nullptr;
    fWTGetA = nullptr;
    fWTSetA = nullptr;
}

// ---- Operations ----

void TKestuWinTab::OpenTablet(const TLogContextA& Context, bool Enable) {
    // The driver takes a non-const pointer, so it gets a copy. The caller's record stays as
    // passed.
    if (!fActive.load()) return;
    TLogContextA copy = Context;
    FCTXHandle = fWTOpenA(FParent, &copy, Enable ? 1 : 0);
}

// FCTXHandle and the active state are left as they are.
void TKestuWinTab::CloseTablet() {
    if (fWTClose) fWTClose(FCTXHandle);
}

void TKestuWinTab::DefaultCTX(TLogContextA& Context) {
    // Without a bound driver the record is left untouched. Otherwise ReadInfoBytes zero-fills it
    // first, so a short or missing item leaves zeros.
    if (!fWTInfoA) return;
    ReadInfoBytes(WTI_DEFCONTEXT, 0, &Context, sizeof Context);
}

std::vector<uint8_t> TKestuWinTab::GetInfoAsData(uint32_t Category, uint32_t Index) {
    std::vector<uint8_t> data;
    if (!fActive.load() || !fWTInfoA) return data;
    // The first call passes a null buffer and returns the size the item needs.
    const uint32_t size = fWTInfoA(Category, Index, nullptr);
    if (size == 0 || size > kMaxInfoSize) return data;
    data.resize(size);
    const uint32_t written = fWTInfoA(Category, Index, data.data());
    // The data is trimmed to what the driver actually wrote. For example, a reported 40 with 32
    // written leaves 32 bytes.
    data.resize(std::min(written, size));
    return data;
}

// The output is zeroed first, so every failure path leaves zeros. For example, with n = 4 and a
// 2-byte item, bytes 2 and 3 stay zero. The result is true only when the driver wrote something.
bool TKestuWinTab::ReadInfoBytes(uint32_t category, uint32_t index, void* out, size_t n) {
    std::memset(out, 0, n);
    if (!fWTInfoA) return false;
    // Through a buffer of the driver's own size: a larger item never overruns the target.
    const uint32_t size = fWTInfoA(category, index, nullptr);
    if (size == 0 || size > kMaxInfoSize) return false;
    std::vector<uint8_t> buf(size);
    const uint32_t written = std::min(fWTInfoA(category, index, buf.data()), size);
    std::memcpy(out, buf.data(), std::min<size_t>(written, n));
    return written > 0;
}

// A missing item or an unbound driver reads as 0.
uint32_t TKestuWinTab::InfoNumber(uint32_t category, uint32_t index) {
    uint32_t v = 0;
    ReadInfoBytes(category, index, &v, sizeof v);
    return v;
}

std::string TKestuWinTab::InfoText(uint32_t category, uint32_t index) {
    const std::vector<uint8_t> data = GetInfoAsData(category, index);
    // The text stops at the first NUL. Without one, the whole buffer becomes the string.
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), end);
}

std::string TKestuWinTab::InfoVersion(uint32_t category, uint32_t index) {
    uint16_t v = 0;
    ReadInfoBytes(category, index, &v, sizeof v);
    // The high byte is the major version and the low byte the minor. For example, 0x0104 becomes
    // "1.4".
    return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

std::string TKestuWinTab::GetInfoAsString(uint32_t Category, uint32_t Index, uint8_t DataType) {
    if (!fActive.load()) return std::string();
    try {
        switch (DataType) {
        case 1: return InfoText(Category, Index);
        case 2: return InfoVersion(Category, Index);
        // The same bits are read as signed: 0xFFFFFFFF gives "-1" here and "4294967295" in the
        // default case.
        case 3: return std::to_string(static_cast<int32_t>(InfoNumber(Category, Index)));
        default: return std::to_string(InfoNumber(Category, Index));
        }
    } catch (...) {
        // Any exception while building the text becomes an empty string.
        return std::string();
    }
}

// ---- Properties ----

TLogContextA TKestuWinTab::Context() {
    TLogContextA ctx{};
    // When inactive, a zeroed record is returned.
    if (fActive.load()) fWTGetA(FCTXHandle, &ctx);
    return ctx;
}

void TKestuWinTab::SetContext(const TLogContextA& value) {
    if (!fActive.load()) return;
    TLogContextA copy = value;
    fWTSetA(FCTXHandle, &copy);
}

bool TKestuWinTab::Enabled() {
    // The result is the success of WTGetA. As a side effect, FWorkCTX is overwritten with the
    // current context.
    return fActive.load() && fWTGetA(FCTXHandle, &FWorkCTX) != 0;
}

void TKestuWinTab::SetEnabled(bool value) {
    if (fActive.load()) fWTEnable(FCTXHandle, value ? 1 : 0);
}

TAxis TKestuWinTab::Pressure() {
    TAxis axis{};
    const std::vector<uint8_t> data = GetInfoAsData(WTI_DEVICES, DVC_NPRESSURE);
    // Data shorter than a TAxis leaves the zeroed axis. An inactive component gets empty data and
    // therefore zeros.
    if (data.size() >= sizeof axis) std::memcpy(&axis, data.data(), sizeof axis);
    return axis;
}

std::string TKestuWinTab::WinTabId() {
    return fActive.load() ? InfoText(WTI_INTERFACE, IFC_WINTABID) : std::string(SNoActiveTablet);
}
std::string TKestuWinTab::SpecVersion() {
    return fActive.load() ? InfoVersion(WTI_INTERFACE, IFC_SPECVERSION) : std::string("0");
}
std::string TKestuWinTab::ImplVersion() {
    return fActive.load() ? InfoVersion(WTI_INTERFACE, IFC_IMPLVERSION) : std::string("0");
}
uint32_t TKestuWinTab::NDevices() { return fActive.load() ? InfoNumber(WTI_INTERFACE, IFC_NDEVICES) : 0; }
uint32_t TKestuWinTab::NCursors() { return fActive.load() ? InfoNumber(WTI_INTERFACE, IFC_NCURSORS) : 0; }
uint32_t TKestuWinTab::NContexts() { return fActive.load() ? InfoNumber(WTI_INTERFACE, IFC_NCONTEXTS) : 0; }
uint32_t TKestuWinTab::Contexts() { return fActive.load() ? InfoNumber(WTI_STATUS, STA_CONTEXTS) : 0; }
uint32_t TKestuWinTab::PktRate() { return fActive.load() ? InfoNumber(WTI_STATUS, STA_PKTRATE) : 0; }
std::string TKestuWinTab::DeviceName() {
    return fActive.load() ? InfoText(WTI_DEVICES, DVC_NAME) : std::string(SNoActiveTablet);
}
std::string TKestuWinTab::CursorName() {
    return fActive.load() ? InfoText(WTI_CURSORS, CSR_NAME) : std::string(SNoActiveTablet);
}
std::string TKestuWinTab::ExtensionName() {
    return fActive.load() ? InfoText(WTI_EXTENSIONS, EXT_NAME) : std::string(SNoActiveTablet);
}

// ---- Messages ----

void TKestuWinTab::ReadPacket(const vcl::TMessage& Message, const TPacketEvent& event) {
    TTabletPacket pkt{};
    // LParam carries the context handle and WParam the packet serial. If WTPacket fails, no event
    // fires and FPacket keeps the previous packet.
    if (!fWTPacket(reinterpret_cast<HCTX>(Message.LParam), static_cast<uint32_t>(Message.WParam), &pkt)) return;
    FPacket = pkt;
    // Pressure is also stored atomically, for readers off the main thread.
    fPressure.store(pkt.pkPressure);
    event(this, Message.WParam, Message.LParam, FPacket);
}

void TKestuWinTab::WndProc(vcl::TMessage& Message) {
    // The procedure that chained us, taken before a handler might deactivate the component.
    const vcl::LONG_PTR previous = FOldWndProc;
    // The window handle is taken here too, before handlers run.
    const vcl::HWND wnd = FParent;
    // While inactive, every message goes straight to the previous procedure.
    if (fActive.load()) {
        switch (Message.Msg) {
        case WT_PACKET: ReadPacket(Message, OnPacket); break;
        case WT_CSRCHANGE: ReadPacket(Message, OnCSRChange); break;
        case WT_CTXOPEN:
            OnContextOpen(this, static_cast<uint32_t>(Message.WParam), static_cast<uint32_t>(Message.LParam));
            break;
        case WT_CTXCLOSE:
            OnContextClose(this, static_cast<uint32_t>(Message.WParam), static_cast<uint32_t>(Message.LParam));
            break;
        case WT_CTXUPDATE:
            OnContextUpdate(this, static_cast<uint32_t>(Message.WParam), static_cast<uint32_t>(Message.LParam));
            break;
        case WT_CTXOVERLAP:
            OnContextOverlap(this, static_cast<uint32_t>(Message.WParam), static_cast<uint32_t>(Message.LParam));
            break;
        case WT_PROXIMITY:
            // A nonzero low word counts as in proximity. That stored state is what the event
            // receives.
            fInProximity.store(LoWord(Message.LParam) != 0);
            OnProximity(this, Message.WParam, fInProximity.load());
            break;
        // The low and high words of LParam are passed on as the two numbers.
        case WT_INFOCHANGE: OnInfoChange(this, Message.WParam, LoWord(Message.LParam), HiWord(Message.LParam)); break;
        default: break;
        }
    }
    // Tablet messages are chained as well, and the previous procedure's result is what the window
    // returns.
    Message.Result = vcl::CallWindowProcW(reinterpret_cast<void*>(previous), wnd, Message.Msg, Message.WParam,
                                          Message.LParam);
}

} // namespace kestu
