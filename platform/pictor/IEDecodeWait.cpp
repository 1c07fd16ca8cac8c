/*
 * Each wait reads the process-wide handler once, so its Begin, Tick and End reach the same handler
 * even if another is set meanwhile; exceptions from the handler are swallowed.
 */
#include "IEDecodeWait.h"

#include <atomic>
#include <chrono>

namespace pictor {

namespace {
std::atomic<TDecodeWaitHandler*> gHandler{nullptr};
}

void SetDecodeWaitHandler(TDecodeWaitHandler* handler) { gHandler.store(handler); }
TDecodeWaitHandler* DecodeWaitHandler() { return gHandler.load(); }

// A handler that throws must not leave the helper unwatched: its failure is the handler's.
TDecodeWaiting::TDecodeWaiting() : fHandler(gHandler.load()) {
    if (fHandler) try {
            fHandler->Begin();
        } catch (...) {
        }
}

TDecodeWaiting::~TDecodeWaiting() {
    if (fHandler) try {
            fHandler->End();
        } catch (...) {
        }
}

void TDecodeWaiting::Tick() {
    if (!fHandler) return;
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // With DecodeWaitTickMs at 50 the handler's Tick runs at most once every 10,000,000 ns,
    // however often the waiting code wakes.
    if (now - fLastTickNs < DecodeWaitTickMs * 1000000LL / 5) return;
    fLastTickNs = now;
    try {
        fHandler->Tick();
    } catch (...) {
    }
}

} // namespace pictor
