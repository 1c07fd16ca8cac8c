/*
 * Simulates window handles and procedure subclassing without a real window system. Each handle is
 * a number from a counter, mapped to a record holding its current procedure. SetWindowLongPtrW
 * swaps that procedure, SendMessageW looks it up and CallWindowProcW runs it. CallWindowProcW
 * tells object instances from MakeObjectInstance apart from plain procedures by their membership
 * in a registered set. One mutex guards the records, the counter and the set, and it is released
 * before any procedure runs.
 */
#include "WinProcs.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vcl {

namespace {

struct TWindowRecord {
    void* proc = nullptr;
};

struct TObjectInstance {
    TWndMethod method;
};

std::mutex gLock;
std::map<uintptr_t, TWindowRecord> gWindows;
// Starts above zero so no handle is null; each allocation takes the next value.
uintptr_t gNextWindow = 0x1000;
std::set<const void*> gInstances;

LRESULT FormWndProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

TWindowRecord* Find(HWND wnd) {
    const auto it = gWindows.find(reinterpret_cast<uintptr_t>(wnd));
    return it == gWindows.end() ? nullptr : &it->second;
}

} // namespace

HWND AllocateWindowHandle() {
    std::lock_guard<std::mutex> lock(gLock);
    const uintptr_t id = gNextWindow++;
    gWindows[id].proc = reinterpret_cast<void*>(&FormWndProc);
    return reinterpret_cast<HWND>(id);
}

void DeallocateWindowHandle(HWND wnd) {
    std::lock_guard<std::mutex> lock(gLock);
    gWindows.erase(reinterpret_cast<uintptr_t>(wnd));
}

bool IsWindow(HWND wnd) {
    std::lock_guard<std::mutex> lock(gLock);
    return Find(wnd) != nullptr;
}

LONG_PTR SetWindowLongPtrW(HWND wnd, int index, LONG_PTR newLong) {
    std::lock_guard<std::mutex> lock(gLock);
    TWindowRecord* w = Find(wnd);
    // Only GWLP_WNDPROC is stored; any other index or an unknown handle changes nothing.
    if (index != GWLP_WNDPROC || !w) return 0;
    void* old = w->proc;
    w->proc = reinterpret_cast<void*>(newLong);
    return reinterpret_cast<LONG_PTR>(old);
}

LONG_PTR GetWindowLongPtrW(HWND wnd, int index) {
    std::lock_guard<std::mutex> lock(gLock);
    const TWindowRecord* w = Find(wnd);
    if (index != GWLP_WNDPROC || !w) return 0;
    return reinterpret_cast<LONG_PTR>(w->proc);
}

LRESULT CallWindowProcW(void* proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    TWndMethod method;
    {
        std::lock_guard<std::mutex> lock(gLock);
        // A copy: the method may free its own instance while it runs.
        if (gInstances.count(proc)) method = static_cast<TObjectInstance*>(proc)->method;
    }
    // An empty method means proc is not a registered instance.
    if (method) {
        TMessage m{msg, wParam, lParam, 0};
        method(m);
        return m.Result;
    }
    return reinterpret_cast<WNDPROC>(proc)(wnd, msg, wParam, lParam);
}

LRESULT SendMessageW(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LONG_PTR proc = GetWindowLongPtrW(wnd, GWLP_WNDPROC);
    return proc ? CallWindowProcW(reinterpret_cast<void*>(proc), wnd, msg, wParam, lParam) : 0;
}

void* MakeObjectInstance(TWndMethod method) {
    auto* inst = new TObjectInstance{std::move(method)};
    std::lock_guard<std::mutex> lock(gLock);
    gInstances.insert(inst);
    return inst;
}

void FreeObjectInstance(void* objectInstance) {
    {
        std::lock_guard<std::mutex> lock(gLock);
        // A pointer not in the set (never made, or freed already) is ignored, so a second free
        // does nothing.
        if (!gInstances.erase(objectInstance)) return;
    }
    delete static_cast<TObjectInstance*>(objectInstance);
}

} // namespace vcl
