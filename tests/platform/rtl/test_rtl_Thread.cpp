// Worker threads: Synchronize and Queue (order, inline on the main thread, exceptions, the
// pumping WaitFor), joining by the owner, the settable clock and parked sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;

namespace {

// A worker that runs a function.
class TFuncThread : public TThread {
public:
    explicit TFuncThread(std::function<void(TFuncThread&)> body) : fBody(std::move(body)) {}
    // The destructor calls TerminateAndWait, so a worker still running when the object leaves
    // scope is stopped and joined before the locals its body captured by reference go away.
    ~TFuncThread() override { TerminateAndWait(); }
    using TThread::Terminated;
protected:
    // The body gets the thread itself so it can call Queue, Synchronize and Terminated on it.
    void Execute() override { fBody(*this); }
private:
    std::function<void(TFuncThread&)> fBody;
};

// Runs the main thread's check points until done() or the watchdog.
void PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // CheckSynchronize is the check point where workers' queued and synchronised calls run on
        // the main thread; a worker blocked in Synchronize resumes only once this runs.
        TThread::CheckSynchronize();
        // An ASSERT inside a void helper returns only from PumpUntil, failing the test once ms
        // (default 5000) has passed.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << "watchdog";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace

TEST(Synchronize, RunsInlineOnTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    int ran = 0;
    // On the main thread both calls run at once, so ran is 2 straight away and nothing is left
    // pending.
    TThread::Synchronize(nullptr, [&] { ++ran; });
    TThread::Queue(nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(TThread::SynchronizePending());
}

TEST(Synchronize, CallsWaitForACheckPointAndRunInOrder) {
    std::vector<std::string> log;
    std::atomic<int> stage{0};
    TFuncThread t([&](TFuncThread& self) {
        self.Queue([&] { log.push_back("queued 1"); });
        self.Synchronize([&] {
            EXPECT_TRUE(IsMainThread());
            log.push_back("sync 1");
        });
        stage = 1;
        self.Queue([&] { log.push_back("queued 2"); });
        self.Synchronize([&] { log.push_back("sync 2"); });
        stage = 2;
    });
    t.Start();
    // Nothing runs on the main thread until it reaches a check point.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The empty log after 20 ms shows the worker's calls wait for a check point instead of running
    // on the worker.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(stage.load(), 0);
    PumpUntil([&] { return stage.load() == 2; });
    // Queue and Synchronize share one queue in call order, so "queued 1" runs before "sync 1" even
    // though the worker does not wait for it.
    EXPECT_EQ(log, (std::vector<std::string>{"queued 1", "sync 1", "queued 2", "sync 2"}));
    t.WaitFor();
}

TEST(Synchronize, NamedCallsShowWhileWaitingAndPumpOneRunsOnlyTheOldest) {
    // With nothing waiting, the pending name is empty and PumpOne returns false.
    EXPECT_EQ(TThread::PendingSynchronizeName(), "");
    EXPECT_FALSE(TThread::PumpOne());
    std::vector<std::string> log;
    std::atomic<int> stage{0};
    TFuncThread t([&](TFuncThread& self) {
        TThread::Synchronize(&self, "First", [&] { log.push_back("first"); });
        stage = 1;
        self.Queue([&] { log.push_back("queued"); });
        TThread::Synchronize(&self, "Second", [&] { log.push_back("second"); });
        stage = 2;
        self.Synchronize([&] { log.push_back("unnamed"); });
        stage = 3;
    });
    t.Start();
    const auto waitName = [](const std::string& name) {
        // Polls up to 50000 times 100 µs, about 5 s, for the oldest pending call to carry the
        // given name.
        for (int i = 0; i < 50000 && TThread::PendingSynchronizeName() != name; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(TThread::PendingSynchronizeName(), name);
    };
    waitName("First");
    EXPECT_TRUE(log.empty());
    // PumpOne runs only the oldest entry, "First", which releases the worker.
    EXPECT_TRUE(TThread::PumpOne());
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    // The worker goes on to queue a nameless call, then waits at "Second" behind it.
    for (int i = 0; i < 50000 && stage.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Waits for the next entry, the queued call, to appear before pumping it.
    for (int i = 0; i < 50000 && !TThread::SynchronizePending(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_TRUE(TThread::PumpOne()); // the queued call, which went in before "Second"
    waitName("Second");
    EXPECT_EQ(log.back(), "queued");
    EXPECT_TRUE(TThread::PumpOne());
    EXPECT_EQ(log.back(), "second");
    for (int i = 0; i < 50000 && !TThread::SynchronizePending(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // A call from the one-argument Synchronize has no name, so the name is empty even though a
    // call waits.
    EXPECT_EQ(TThread::PendingSynchronizeName(), "");
    EXPECT_TRUE(TThread::PumpOne());
    PumpUntil([&] { return stage.load() == 3; });
    EXPECT_EQ(log, (std::vector<std::string>{"first", "queued", "second", "unnamed"}));
    t.WaitFor();
}

TEST(Synchronize, AnExceptionIsRaisedAgainInTheWorker) {
    std::string caught;
    TFuncThread t([&](TFuncThread& self) {
        try {
            // The exception thrown in the call on the main thread is carried back and raised again
            // here in the worker; because it is caught, FatalException stays empty.
            self.Synchronize([] { throw EConvertError("bad value"); });
        } catch (const EConvertError& e) {
            caught = e.Message();
        }
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(caught, "bad value");
    EXPECT_FALSE(t.FatalException());
}

// Without a handler installed, WaitFor still joins and then raises what a queued call raised.
TEST(Synchronize, WaitForJoinsBeforeRaisingAQueuedCallsException) {
    std::vector<int> ran;
    TFuncThread t([&](TFuncThread& self) {
        self.Queue([&] { ran.push_back(1); });
        self.Queue([] { throw std::runtime_error("queued failure"); });
        self.Synchronize([&] { ran.push_back(3); });
    });
    t.Start();
    // WaitFor pumps the calls, so the queued call's exception comes out of WaitFor after the join,
    // as Finished shows.
    EXPECT_THROW(t.WaitFor(), std::runtime_error);
    EXPECT_TRUE(t.Finished());
    // Call 3 still ran: the failure ended one check point, and the later synchronised call ran on
    // a following one.
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(Synchronize, AnInstalledHandlerTakesQueuedExceptionsAndThePumpGoesOn) {
    std::vector<std::string> seen;
    // The handler is run while the exception is active, so a bare throw inside it raises it again
    // to read its message.
    TThread::SetQueuedExceptionHandler([&] {
        try {
            throw;
        } catch (const std::exception& e) {
            seen.push_back(e.what());
        }
    });
    std::vector<int> ran;
    TFuncThread t([&](TFuncThread& self) {
        self.Queue([] { throw std::runtime_error("first"); });
        self.Queue([&] { ran.push_back(2); });
        self.Queue([] { throw std::runtime_error("third"); });
    });
    t.Start();
    t.WaitFor();
    TThread::CheckSynchronize();
    // Cleared so later tests get the default behaviour, where WaitFor raises a queued call's
    // exception.
    TThread::SetQueuedExceptionHandler(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(Synchronize, ExceptionOfAQueuedCallStopsThatCheckPointOnly) {
    std::vector<int> ran;
    std::atomic<bool> queued{false};
    std::atomic<bool> release{false};
    TFuncThread t([&](TFuncThread& self) {
        self.Queue([&] { ran.push_back(1); });
        self.Queue([] { throw std::runtime_error("queued failure"); });
        self.Queue([&] { ran.push_back(3); });
        queued = true;
        while (!release) std::this_thread::yield();
    });
    t.Start();
    while (!queued) std::this_thread::yield();
    // The first check point runs call 1, and the throw ends that pass, leaving call 3 queued.
    EXPECT_THROW(TThread::CheckSynchronize(), std::runtime_error);
    EXPECT_EQ(ran, std::vector<int>{1});
    // The next check point goes on with call 3 and returns true after running it.
    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // The worker spins on release so it is still alive while the main thread checks; release lets
    // it end.
    release = true;
    t.WaitFor();
}

// A worker that synchronises on its way out cannot deadlock an owner waiting on the main thread.
TEST(ThreadLife, WaitForOnTheMainThreadKeepsRunningSynchronisedCalls) {
    int onMain = 0;
    int terminated = 0;
    TFuncThread t([&](TFuncThread& self) {
        for (int i = 0; i < 5; ++i) self.Synchronize([&] { ++onMain; });
    });
    // OnTerminate runs once on the main thread with the thread as sender.
    t.OnTerminate = [&](TObject* sender) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_EQ(sender, &t);
        ++terminated;
    };
    t.ReturnValue = 7;
    t.Start();
    // WaitFor returns the ReturnValue set before Start, and it keeps running the five synchronised
    // calls while it waits; a plain join would deadlock.
    EXPECT_EQ(t.WaitFor(), 7);
    EXPECT_EQ(onMain, 5);
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(t.Finished());
}

// The owner stops, joins and deletes: no thread frees itself.
TEST(ThreadLife, OwnerTerminatesJoinsAndDeletes) {
    std::atomic<int> cycles{0};
    auto* t = new TFuncThread([&](TFuncThread& self) {
        // The worker ends only when its loop sees Terminated, so Terminate followed by WaitFor
        // ends it.
        while (!self.Terminated()) {
            ++cycles;
            rtl::Sleep(1);
        }
    });
    t->Start();
    while (cycles.load() < 3) std::this_thread::yield();
    t->Terminate();
    t->WaitFor();
    EXPECT_TRUE(t->Finished());
    delete t;
    // A thread still running when deleted is stopped and joined by the destructor.
    auto* u = new TFuncThread([&](TFuncThread& self) {
        while (!self.Terminated()) rtl::Sleep(1);
    });
    u->Start();
    // Deleting a running thread relies on the destructor's TerminateAndWait.
    delete u;
    SUCCEED();
}

TEST(ThreadLife, AnExceptionEscapingExecuteIsKept) {
    TFuncThread t([](TFuncThread&) { throw EListError("lost"); });
    t.Start();
    t.WaitFor();
    // The escaped exception is kept as an exception_ptr, and raising it again gives its original
    // type.
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), EListError);
    // Starting a thread that has already run raises Exception.
    EXPECT_THROW(t.Start(), Exception);
}

TEST(ThreadLife, RemovedCallsReleaseTheirWaiters) {
    std::atomic<bool> waiting{false};
    int ran = 0;
    TFuncThread t([&](TFuncThread& self) {
        waiting = true;
        self.Synchronize([&] { ++ran; });
    });
    t.Start();
    while (!TThread::SynchronizePending()) std::this_thread::yield();
    // Removing t's pending call releases its waiting Synchronize without running it, so ran stays
    // 0 and WaitFor returns.
    TThread::RemoveQueuedEvents(&t);
    t.WaitFor();
    EXPECT_EQ(ran, 0);
}

// ---- The settable clock ----

struct ManualClock : ::testing::Test {
    // Each test starts the clock at 1000 ms; TearDown releases it so other tests run on real time.
    void SetUp() override { SetManualClock(1000); }
    void TearDown() override { ReleaseManualClock(); }
};

TEST_F(ManualClock, TickCountsFollowTheClockAndWrapUnsigned) {
    EXPECT_EQ(GetTickCount64(), 1000u);
    AdvanceManualClock(5);
    EXPECT_EQ(GetTickCount(), 1005u);
    // 0xFFFFFFFF - 10 is 4294967285; adding 30 wraps the 32-bit count to 19, and the unsigned
    // difference 19 - 4294967285 modulo 2^32 is 30.
    SetManualClock(0xFFFFFFFFull - 10);
    uint32_t before = GetTickCount();
    AdvanceManualClock(30);
    uint32_t after = GetTickCount();
    EXPECT_LT(after, before); // the 32-bit count wrapped
    EXPECT_EQ(TicksBetween(before, after), 30u);
    EXPECT_EQ(TicksSince(before), 30u);
    // Past 2^31 milliseconds (24.8 days) a signed difference goes negative; the unsigned one does not.
    SetManualClock(0x7FFFFFF0ull);
    before = GetTickCount();
    AdvanceManualClock(30);
    after = GetTickCount();
    // 0x7FFFFFF0 is 2147483632; adding 30 gives 2147483662, which as int32 is -2147483634, so the
    // signed difference is negative.
    const int64_t signedDiff = static_cast<int64_t>(static_cast<int32_t>(after)) - static_cast<int32_t>(before);
    EXPECT_LT(signedDiff, 0);
    EXPECT_EQ(TicksBetween(before, after), 30u);
}

TEST_F(ManualClock, AWorkersSleepParksUntilTheClockReachesItsDeadline) {
    std::atomic<int> woke{0};
    TFuncThread t([&](TFuncThread&) {
        rtl::Sleep(40);
        woke = 1;
        rtl::Sleep(40);
        woke = 2;
    });
    t.Start();
    uint64_t deadline = 0;
    while (!NextParkedDeadline(deadline)) std::this_thread::yield();
    // The deadline is the clock at the call, 1000, plus the 40 ms sleep.
    EXPECT_EQ(deadline, 1040u);
    // A parked sleeper counts as waiting.
    EXPECT_TRUE(threadstate::AllWorkersWaiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // real time does not wake it
    EXPECT_EQ(woke.load(), 0);
    // At 1039 the deadline is not reached; the next step to 1040 wakes the sleeper.
    AdvanceManualClock(39);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(woke.load(), 0);
    AdvanceManualClock(1);
    while (woke.load() != 1) std::this_thread::yield();
    while (!NextParkedDeadline(deadline)) std::this_thread::yield();
    // The second sleep counts from the clock when it woke: 1040 + 40 = 1080.
    EXPECT_EQ(deadline, 1080u);
    ReleaseManualClock(); // releasing wakes every sleeper
    t.WaitFor();
    EXPECT_EQ(woke.load(), 2);
}

TEST_F(ManualClock, TheMainThreadsSleepMovesTheClockItself) {
    // The main thread's Sleep moves the clock 200 ms forward instead of waiting: 1000 to 1200.
    rtl::Sleep(200);
    EXPECT_EQ(GetTickCount64(), 1200u);
}

TEST_F(ManualClock, EventWaitsWithATimeoutRunOnTheClock) {
    TEvent e;
    std::atomic<int> result{-1};
    TFuncThread t([&](TFuncThread&) { result = e.WaitFor(100) == TWaitResult::wrSignaled ? 1 : 0; });
    t.Start();
    uint64_t deadline = 0;
    while (!NextParkedDeadline(deadline)) std::this_thread::yield();
    // WaitFor(100) parks the worker until 1000 + 100.
    EXPECT_EQ(deadline, 1100u);
    AdvanceManualClock(100);
    t.WaitFor();
    // Reaching the deadline with no signal gives a result other than wrSignaled.
    EXPECT_EQ(result.load(), 0);
    TFuncThread u([&](TFuncThread&) { result = e.WaitFor(100) == TWaitResult::wrSignaled ? 1 : 0; });
    u.Start();
    while (!NextParkedDeadline(deadline)) std::this_thread::yield();
    // Signalled before the clock moves, the second wait ends as wrSignaled.
    e.SetEvent();
    u.WaitFor();
    EXPECT_EQ(result.load(), 1);
}

// A waiter released because its condition held, which no longer holds when it wakes (another
// waiter took the job), parks again: the test's stepping must see every worker waiting.
TEST_F(ManualClock, AWaiterWhoseConditionFadedBeforeItWokeParksAgain) {
    std::mutex m;
    int tokens = 0;
    bool stop = false;
    std::atomic<int> checks{0};
    // Read with the clock's lock held: the first check after a token is put down takes it, so
    // the check the main thread's release makes consumes it before the worker wakes.
    const std::function<bool()> done = [&] {
        std::lock_guard<std::mutex> g(m);
        ++checks;
        if (stop) return true;
        if (tokens > 0) {
            --tokens;
            return true;
        }
        return false;
    };
    std::atomic<bool> returned{false};
    TFuncThread t([&](TFuncThread&) {
        // With a UINT64_MAX deadline the worker waits until done returns true.
        threadstate::WaitOnClock(done, UINT64_MAX);
        returned = true;
    });
    t.Start();
    // Waits until the worker is parked and has run done at least once, so the token is not taken
    // by its first check.
    PumpUntil([&] { return threadstate::AllWorkersWaiting() && checks.load() > 0; });
    {
        std::lock_guard<std::mutex> g(m);
        tokens = 1;
    }
    const int before = checks.load();
    threadstate::NotifyWaiters(); // releases the worker and consumes the token in its check
    // The rise in checks shows the main thread ran done during NotifyWaiters, taking the token.
    ASSERT_GT(checks.load(), before);
    // Woken with no token left, the worker parks again instead of returning.
    PumpUntil([&] { return threadstate::AllWorkersWaiting(); });
    EXPECT_FALSE(returned.load());
    {
        std::lock_guard<std::mutex> g(m);
        // Setting stop makes every check true, so the next notify lets the worker return.
        stop = true;
    }
    threadstate::NotifyWaiters();
    t.WaitFor();
    EXPECT_TRUE(returned.load());
}
