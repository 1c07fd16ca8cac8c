#include "SyncObjs.h"

#include <chrono>

namespace rtl {

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fSignaled = true;
    }
    fCond.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(fMutex);
    fSignaled = false;
}

void TEvent::WaitFor() {
    std::unique_lock<std::mutex> lock(fMutex);
    fCond.wait(lock, [this] { return fSignaled; });
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(fMutex);
    const bool ok = fCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return fSignaled; });
    return ok ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSignaled;
}

} // namespace rtl
