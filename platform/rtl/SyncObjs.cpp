#include "SyncObjs.h"

#include <chrono>

#include "SysUtils.h"

namespace rtl {

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fSignaled = true;
    }
    fCond.notify_all();
    threadstate::NotifyWaiters();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(fMutex);
    fSignaled = false;
}

void TEvent::WaitFor() {
    // On the settable clock the waiter is parked, so a test knows it waits for us.
    while (ManualClockActive())
        if (threadstate::WaitOnClock([this] { return IsSet(); }, UINT64_MAX)) return;
    const threadstate::TWaitHandle w = threadstate::EnterWait();
    std::unique_lock<std::mutex> lock(fMutex);
    fCond.wait(lock, [this] { return fSignaled; });
    lock.unlock();
    threadstate::LeaveWait(w);
}

// On the settable clock the timeout runs in its time: the waiter parks like a sleeper.
TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    if (ManualClockActive() && timeoutMs > 0) {
        const bool ok = threadstate::WaitOnClock([this] { return IsSet(); }, GetTickCount64() + timeoutMs);
        return ok ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
    }
    std::unique_lock<std::mutex> lock(fMutex);
    const bool ok = fCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return fSignaled; });
    return ok ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSignaled;
}

} // namespace rtl
