// Worker threads and the main thread's queue of synchronised calls.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "Classes.h"

namespace rtl {

namespace {

struct TSyncCall {
    TThread* Thread = nullptr;
    std::function<void()> Method;
    const char* Name = nullptr;
    bool Waiting = false; // Synchronize (true) or Queue (false)
    bool Done = false;
    std::exception_ptr Error;
    threadstate::TWaitHandle Wait; // the waiting worker, released the moment its call is done
};

std::mutex gSyncMutex;
std::condition_variable gSyncCv;
std::deque<std::shared_ptr<TSyncCall>> gSyncQueue;
std::function<void()> gWake;
std::function<void()> gQueuedExceptionHandler;
std::atomic<bool> gWakePending{false};
thread_local TThread* tCurrentThread = nullptr;

void WakeMainThread() {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        wake = gWake;
    }
    gSyncCv.notify_all();
    threadstate::NotifyWaiters();
    // One wake-up per burst: the main thread clears the flag when it drains the queue.
    if (wake && !gWakePending.exchange(true)) wake();
}

} // namespace

namespace {
std::atomic<int> gStartsLeft{-1}; // -1: as many as the system gives
} // namespace

std::thread StartThread(std::function<void()> fn) {
    for (int left = gStartsLeft.load(); left >= 0;) {
        if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (gStartsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return std::thread(std::move(fn));
}

TThreadStartRefusal::TThreadStartRefusal(int allowed) : fBefore(gStartsLeft.exchange(allowed < 0 ? 0 : allowed)) {}
TThreadStartRefusal::~TThreadStartRefusal() { gStartsLeft.store(fBefore); }

TThread::TThread() = default;

TThread::~TThread() {
    if (fStarted && !fJoined) {
        Terminate();
        WaitFor();
    }
    RemoveQueuedEvents(this);
}

void TThread::Start() {
    if (fStarted) throw Exception("Cannot call Start on a running or suspended thread");
    fStarted = true;
    threadstate::WorkerStarted();
    try {
        fThread = StartThread([this] { Run(); });
    } catch (...) {
        threadstate::WorkerEnded();
        fStarted = false;
        throw;
    }
}

void TThread::Run() {
    tCurrentThread = this;
    try {
        Execute();
    } catch (...) {
        fFatal = std::current_exception();
    }
    try {
        if (OnTerminate.Assigned()) Synchronize(this, [this] { OnTerminate(this); });
    } catch (...) {
        if (!fFatal) fFatal = std::current_exception();
    }
    fFinished.store(true);
    threadstate::WorkerEnded();
    gSyncCv.notify_all();
}

int TThread::WaitFor() {
    if (!fStarted || fJoined) return ReturnValue;
    if (std::this_thread::get_id() == fThread.get_id()) throw Exception("A thread cannot wait for itself");
    std::exception_ptr pending;
    if (IsMainThread()) {
        // Pumps while waiting: the worker may need the main thread to finish.
        while (!fFinished.load()) {
            try {
                CheckSynchronize();
            } catch (...) {
                if (!pending) pending = std::current_exception();
            }
            std::unique_lock<std::mutex> lock(gSyncMutex);
            gSyncCv.wait_for(lock, std::chrono::milliseconds(5),
                             [this] { return fFinished.load() || !gSyncQueue.empty(); });
        }
    } else {
        const threadstate::TWaitHandle w = threadstate::EnterWait();
        while (!fFinished.load()) {
            std::unique_lock<std::mutex> lock(gSyncMutex);
            gSyncCv.wait_for(lock, std::chrono::milliseconds(5), [this] { return fFinished.load(); });
        }
        threadstate::LeaveWait(w);
    }
    fThread.join();
    fJoined = true;
    if (pending) std::rethrow_exception(pending);
    return ReturnValue;
}

void TThread::Synchronize(TThread* thread, const std::function<void()>& method) {
    Synchronize(thread, nullptr, method);
}

void TThread::Synchronize(TThread* thread, const char* name, const std::function<void()>& method) {
    if (IsMainThread()) {
        method();
        return;
    }
    auto call = std::make_shared<TSyncCall>();
    call->Thread = thread;
    call->Method = method;
    call->Name = name;
    call->Waiting = true;
    {
        // Counted as waiting and queued in one step: a test that saw every worker waiting but
        // no call pending would move the clock on before this call ran.
        std::lock_guard<std::mutex> lock(gSyncMutex);
        call->Wait = threadstate::EnterWait();
        gSyncQueue.push_back(call);
    }
    WakeMainThread();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(gSyncMutex);
        gSyncCv.wait(lock, [&] { return call->Done; });
        error = std::move(call->Error);
    }
    threadstate::LeaveWait(call->Wait);
    if (error) std::rethrow_exception(error);
}

void TThread::Queue(TThread* thread, std::function<void()> method) {
    if (IsMainThread()) {
        method();
        return;
    }
    auto call = std::make_shared<TSyncCall>();
    call->Thread = thread;
    call->Method = std::move(method);
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        gSyncQueue.push_back(call);
    }
    WakeMainThread();
}

void TThread::RemoveQueuedEvents(TThread* thread) {
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        for (auto it = gSyncQueue.begin(); it != gSyncQueue.end();) {
            if ((*it)->Thread == thread) {
                threadstate::ReleaseWait((*it)->Wait);
                (*it)->Done = true;
                it = gSyncQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    gSyncCv.notify_all();
}

namespace {

// Runs one call taken off the queue: a waiting worker is released with the call's exception;
// a queued call's exception goes to the handler or propagates. False when the handler took one.
void RunCall(const std::shared_ptr<TSyncCall>& call) {
    std::exception_ptr error;
    try {
        call->Method();
    } catch (...) {
        error = std::current_exception();
    }
    if (call->Waiting) {
        threadstate::ReleaseWait(call->Wait);
        {
            std::lock_guard<std::mutex> lock(gSyncMutex);
            // Moved, not copied: the worker takes the only reference, so the exception dies on
            // the thread that caught it last rather than on whichever thread lets go last.
            call->Error = std::move(error);
            call->Done = true;
        }
        gSyncCv.notify_all();
    } else if (error) {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(gSyncMutex);
            handler = gQueuedExceptionHandler;
        }
        if (handler) {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                handler();
            }
            return;
        }
        if (TThread::SynchronizePending()) WakeMainThread();
        std::rethrow_exception(error);
    }
}

std::shared_ptr<TSyncCall> TakeFront() {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    if (gSyncQueue.empty()) return nullptr;
    std::shared_ptr<TSyncCall> call = gSyncQueue.front();
    gSyncQueue.pop_front();
    return call;
}

} // namespace

bool TThread::CheckSynchronize() {
    if (!IsMainThread()) throw Exception("CheckSynchronize called from a thread other than the main thread");
    gWakePending.store(false);
    size_t count;
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        count = gSyncQueue.size();
    }
    // Only the calls present now: a call that queues another leaves it for the next check point.
    bool ran = false;
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<TSyncCall> call = TakeFront();
        if (!call) break;
        ran = true;
        RunCall(call);
    }
    return ran;
}

bool TThread::PumpOne() {
    if (!IsMainThread()) throw Exception("PumpOne called from a thread other than the main thread");
    std::shared_ptr<TSyncCall> call = TakeFront();
    if (!call) return false;
    RunCall(call);
    return true;
}

std::string TThread::PendingSynchronizeName() {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    if (gSyncQueue.empty() || !gSyncQueue.front()->Name) return "";
    return gSyncQueue.front()->Name;
}

void TThread::SetQueuedExceptionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gQueuedExceptionHandler = std::move(handler);
}

bool TThread::SynchronizePending() {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    return !gSyncQueue.empty();
}

void TThread::SetWakeMainThread(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gWake = std::move(wake);
    gWakePending.store(false);
}

TThread* TThread::CurrentThread() { return tCurrentThread; }

} // namespace rtl
