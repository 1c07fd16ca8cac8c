#include "IEParallel.h"
#include "IEFreshPool.h"

#include <condition_variable>
#include <deque>

#include <unistd.h>

#include "../rtl/Classes.h"

namespace pictor {
namespace {

// Set once the pool is gone at process exit: later calls run on their caller's thread.
std::atomic<bool> gPoolClosed{false};

// Threads started once and kept for every later call. A call queues one job with the number of
// helpers it wants; idle threads take a helper's place each, the caller works too, and on
// finishing its share the caller withdraws the places nobody took and waits only for the helpers
// already at work. So a call never waits for a busy thread, and calls from inside an item (or from
// several threads at once) cannot deadlock: at worst the caller does all the work itself.
class TWorkerPool {
public:
    TWorkerPool() = default;
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    ~TWorkerPool() {
        if (!Owned()) {
            // A forked child: the threads are the parent's, and the lock may be held by one of them.
            for (std::thread& t : fThreads) t.detach();
            return;
        }
        {
            std::lock_guard<std::mutex> g(fLock);
            fStop = true;
        }
        fWork.notify_all();
        for (std::thread& t : fThreads) t.join();
    }

    // False in a child forked from the process that made the pool: it has none of the threads, and
    // the lock and wake-ups keep the state they had at the fork (a wake-up there could wait for
    // good for the parent's idle threads), so the child leaves them alone.
    bool Owned() const { return ::getpid() == fOwner; }

    void Run(int helpers, TIEPoolTask task, void* context) {
        if (!Owned()) {
            task(context, true);
            return;
        }
        TJob job{task, context, helpers, 0};
        int threads;
        {
            std::lock_guard<std::mutex> g(fLock);
            Grow(helpers);
            threads = static_cast<int>(fThreads.size());
            if (threads > 0 && !fStop) fQueue.push_back(&job);
        }
        if (threads > 0)
            for (int i = 0; i < std::min(helpers, threads); ++i) fWork.notify_one();
        task(context, true);
        std::unique_lock<std::mutex> lk(fLock);
        if (job.places > 0) {
            const auto it = std::find(fQueue.begin(), fQueue.end(), &job);
            if (it != fQueue.end()) fQueue.erase(it);
            job.places = 0;
        }
        fDone.wait(lk, [&] { return job.working == 0; });
    }

    int Started() {
        if (!Owned()) return 0;
        std::lock_guard<std::mutex> g(fLock);
        return static_cast<int>(fThreads.size());
    }

private:
    struct TJob {
        TIEPoolTask task;
        void* context;
        int places;  // helpers still wanted; guarded by fLock
        int working; // helpers at work; guarded by fLock
    };

    // Up to `helpers` threads in all (fewer if the system refuses more). Called under fLock.
    void Grow(int helpers) {
        constexpr int kMostThreads = 255;
        while (static_cast<int>(fThreads.size()) < std::min(helpers, kMostThreads) && !fStop) {
            try {
                fThreads.push_back(rtl::StartThread([this] { Work(); }));
            } catch (...) {
                return; // the threads there are (or the caller alone) share the work
            }
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lk(fLock);
        for (;;) {
            fWork.wait(lk, [&] { return fStop || !fQueue.empty(); });
            if (fQueue.empty()) return;
            TJob* job = fQueue.front();
            if (--job->places == 0) fQueue.pop_front();
            ++job->working;
            lk.unlock();
            job->task(job->context, false);
            lk.lock();
            if (--job->working == 0) fDone.notify_all();
        }
    }

    const pid_t fOwner = ::getpid();
    std::mutex fLock;
    std::condition_variable fWork, fDone;
    std::deque<TJob*> fQueue;
    std::vector<std::thread> fThreads;
    bool fStop = false;
};

// The process's pool: once it is gone at exit, later calls run on their caller's thread.
struct TProcessPool : TWorkerPool {
    ~TProcessPool() { gPoolClosed.store(true); }
};

TWorkerPool& Pool() {
    static TProcessPool pool;
    return pool;
}

std::atomic<TWorkerPool*> gFreshPool{nullptr};

} // namespace

void IERunOnPool(int helpers, TIEPoolTask task, void* context) {
    if (TWorkerPool* fresh = gFreshPool.load(); fresh && helpers > 0) {
        fresh->Run(helpers, task, context);
        return;
    }
    if (helpers <= 0 || gPoolClosed.load()) {
        task(context, true);
        return;
    }
    Pool().Run(helpers, task, context);
}

int IEPoolThreads() {
    if (TWorkerPool* fresh = gFreshPool.load()) return fresh->Started();
    return gPoolClosed.load() ? 0 : Pool().Started();
}

TIEFreshPool::TIEFreshPool() : fBefore(gFreshPool.exchange(new TWorkerPool)) {}

TIEFreshPool::~TIEFreshPool() { delete gFreshPool.exchange(static_cast<TWorkerPool*>(fBefore)); }

} // namespace pictor
