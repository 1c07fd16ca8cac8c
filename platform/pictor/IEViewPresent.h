// Where a view's deferred work runs and where its finished frames go: a scheduler (deferred
// repaints, presents) and a presenter (shows a rectangle of the front buffer). The Qt peer
// posts to its event loop and updates its widget; tests use the manual and recording kinds.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "../rtl/Types.h"

namespace pictor {

class TIEViewScheduler {
public:
    virtual ~TIEViewScheduler() = default;
    // Runs f later on the main thread, never inside the call.
    virtual void Post(std::function<void()> f) = 0;
};

// Holds posted work until runPending() runs it (work posted meanwhile runs in the same call,
// so the queue drains).
class TIEManualScheduler : public TIEViewScheduler {
public:
    void Post(std::function<void()> f) override { fQueue.push_back(std::move(f)); }
    // Returns how many items ran.
    int runPending() {
        int ran = 0;
        for (size_t i = 0; i < fQueue.size(); ++i) {
            std::function<void()> f = std::move(fQueue[i]);
            ++ran;
            f();
        }
        fQueue.clear();
        return ran;
    }
    size_t Pending() const { return fQueue.size(); }
    // Hands the waiting work over (to run elsewhere) and forgets it.
    std::vector<std::function<void()>> TakePending() {
        std::vector<std::function<void()>> taken;
        taken.swap(fQueue);
        return taken;
    }

private:
    std::vector<std::function<void()>> fQueue;
};

class TIEViewPresenter {
public:
    virtual ~TIEViewPresenter() = default;
    // The front buffer's pixels in r (client coordinates) are ready to be shown.
    virtual void Present(const rtl::TRect& r) = 0;
};

// Remembers every presented rectangle.
class TIERecordingPresenter : public TIEViewPresenter {
public:
    void Present(const rtl::TRect& r) override {
        Presented.push_back(r);
        if (OnPresent) OnPresent(r);
    }
    std::vector<rtl::TRect> Presented;
    std::function<void(const rtl::TRect&)> OnPresent;
};

} // namespace pictor
