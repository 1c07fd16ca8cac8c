/*
 * Implements the seven tablet driver entry points over one process-wide TFakeState, together with
 * control functions that let tests preload information items, claimed sizes and packets, switch
 * failures on, and read back a call log. Each entry point appends its log line first and then
 * answers from the state maps. Context handles are counted up from 0x51 and stay in contexts and
 * enabled until WTClose removes them. FakeWintab_Reset replaces the whole state; otherwise it
 * persists from one test to the next.
 */
#include "FakeWintab.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keys are (category, index) for items, serial for packets and the handle's integer value for
// contexts; claimed overrides the size reported for an item without changing the bytes held.
struct TFakeState {
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> info;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> claimed;
    std::map<uint32_t, kestu::TTabletPacket> packets;
    std::map<uintptr_t, kestu::TLogContextA> contexts;
    std::map<uintptr_t, bool> enabled;
    // Post-incremented by each successful WTOpenA, so the first context after a reset is 0x51, the
    // next 0x52, and handles are not reused until reset.
    uintptr_t nextContext = 0x51;
    bool failOpen = false;
    bool failPacket = false;
    std::string log;
    kestu::TLogContextA lastOpened{};
    kestu::TWTWindow lastWindow = nullptr;
};

TFakeState& State() {
    // A function-local static is built on first use, so the entry points work from any test, and
    // in the module build, with no dependence on static initialisation order.
    static TFakeState s;
    return s;
}

void Log(const std::string& line) { State().log += line + "\n"; }

} // namespace

extern "C" {

uint32_t WTInfoA(uint32_t wCategory, uint32_t nIndex, void* lpOutput) {
    TFakeState& s = State();
    // A null output buffer is a size query and is logged with a trailing " size", e.g. "WTInfoA 3
    // 0 size".
    Log("WTInfoA " + std::to_string(wCategory) + " " + std::to_string(nIndex) + (lpOutput ? "" : " size"));
    const auto it = s.info.find({wCategory, nIndex});
    if (it == s.info.end()) return 0;
    const auto claim = s.claimed.find({wCategory, nIndex});
    // Held 3 bytes with a claimed 1<<20: the size query answers 1048576, while a read copies and
    // returns just 3.
    const uint32_t size = claim != s.claimed.end() ? claim->second : static_cast<uint32_t>(it->second.size());
    if (!lpOutput) return size;
    // Writes what it holds, never more than it claimed.
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(it->second.size()));
    std::memcpy(lpOutput, it->second.data(), n);
    return n;
}

kestu::HCTX WTOpenA(kestu::TWTWindow hWnd, kestu::TLogContextA* lpLogCtx, kestu::WTBOOL fEnable) {
    TFakeState& s = State();
    Log("WTOpenA " + std::to_string(fEnable));
    // Recorded before the failure check, so a test can still inspect what a refused open was
    // given.
    s.lastOpened = *lpLogCtx;
    s.lastWindow = hWnd;
    if (s.failOpen) return nullptr;
    const uintptr_t h = s.nextContext++;
    s.contexts[h] = *lpLogCtx;
    s.enabled[h] = fEnable != 0;
    return reinterpret_cast<kestu::HCTX>(h);
}

kestu::WTBOOL WTClose(kestu::HCTX hCtx) {
    TFakeState& s = State();
    Log("WTClose");
    // Only a handle still open counts; closing the same handle again returns 0.
    const bool known = s.contexts.erase(reinterpret_cast<uintptr_t>(hCtx)) != 0;
    s.enabled.erase(reinterpret_cast<uintptr_t>(hCtx));
    return known ? 1 : 0;
}

kestu::WTBOOL WTPacket(kestu::HCTX hCtx, uint32_t wSerial, void* lpPkt) {
    TFakeState& s = State();
    Log("WTPacket " + std::to_string(wSerial));
    const auto it = s.packets.find(wSerial);
    // Fails when the switch is on, the serial was never set, or the handle is not open; the log
    // line is written even then.
    if (s.failPacket || it == s.packets.end() || !s.contexts.count(reinterpret_cast<uintptr_t>(hCtx))) return 0;
    std::memcpy(lpPkt, &it->second, sizeof(kestu::TTabletPacket));
    return 1;
}

kestu::WTBOOL WTEnable(kestu::HCTX hCtx, kestu::WTBOOL fEnable) {
    TFakeState& s = State();
    Log("WTEnable " + std::to_string(fEnable));
    // The enabled map holds exactly the open handles, so an unknown or closed handle returns 0.
    const auto it = s.enabled.find(reinterpret_cast<uintptr_t>(hCtx));
    if (it == s.enabled.end()) return 0;
    it->second = fEnable != 0;
    return 1;
}

kestu::WTBOOL WTGetA(kestu::HCTX hCtx, kestu::TLogContextA* lpLogCtx) {
    TFakeState& s = State();
    Log("WTGetA");
    const auto it = s.contexts.find(reinterpret_cast<uintptr_t>(hCtx));
    if (it == s.contexts.end()) return 0;
    *lpLogCtx = it->second;
    return 1;
}

kestu::WTBOOL WTSetA(kestu::HCTX hCtx, kestu::TLogContextA* lpLogCtx) {
    TFakeState& s = State();
    Log("WTSetA");
    const auto it = s.contexts.find(reinterpret_cast<uintptr_t>(hCtx));
    if (it == s.contexts.end()) return 0;
    it->second = *lpLogCtx;
    return 1;
}

// Assigning a fresh state clears items, packets, contexts, switches and log, and restarts handles
// at 0x51.
void FakeWintab_Reset() { State() = TFakeState{}; }

void FakeWintab_SetInfo(uint32_t category, uint32_t index, const void* data, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Copies size bytes and replaces any earlier item under that key; a claimed size set before
    // stays in force.
    State().info[{category, index}] = std::vector<uint8_t>(p, p + size);
}

void FakeWintab_SetClaimedSize(uint32_t category, uint32_t index, uint32_t size) {
    State().claimed[{category, index}] = size;
}

// Copied by value, so the caller's packet need not outlive the call.
void FakeWintab_SetPacket(uint32_t serial, const kestu::TTabletPacket* packet) { State().packets[serial] = *packet; }
void FakeWintab_FailOpen(int fail) { State().failOpen = fail != 0; }
void FakeWintab_FailPacket(int fail) { State().failPacket = fail != 0; }
// The pointer is invalidated by the next logged call or reset, since both modify the string.
const char* FakeWintab_Log() { return State().log.c_str(); }

void FakeWintab_LastOpened(kestu::TLogContextA* ctx, kestu::TWTWindow* wnd) {
    *ctx = State().lastOpened;
    *wnd = State().lastWindow;
}

// Contexts opened and not yet closed.
int FakeWintab_OpenContexts() { return static_cast<int>(State().contexts.size()); }

} // extern "C"
