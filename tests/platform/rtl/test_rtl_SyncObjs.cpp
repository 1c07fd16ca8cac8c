/*
 * Tests the event and the critical section of the threading wrappers. The event starts
 * unsignalled, is manual-reset, and once set lets every current and later waiter through until
 * ResetEvent; WaitFor with a count times out, while WaitFor without one blocks. The critical
 * section may be entered again by its holder and must be left as often as entered before another
 * thread's TryEnter succeeds. The guard leaves it on scope exit, including by exception, and can
 * adopt an entry already made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/rtl/SyncObjs.h"

using rtl::TCriticalSection;
using rtl::TCriticalSectionGuard;
using rtl::TEvent;
using rtl::TWaitResult;

namespace {

TEST(TEvent, StartsUnsignalled) {
    TEvent e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.WaitFor(0u), TWaitResult::wrTimeout);
    EXPECT_EQ(e.WaitFor(20u), TWaitResult::wrTimeout);
}

TEST(TEvent, SetReleasesEveryWaiterAndLaterWaitersUntilReset) {
    TEvent e;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            e.WaitFor();
            ++released;
        });
    // Nobody passes before the event is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The pause gives the waiters time to block; a count of zero here shows none passed before
    // SetEvent.
    EXPECT_EQ(released.load(), 0);
    e.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);

    // Manual reset: still signalled for later waiters, also after a second SetEvent.
    e.WaitFor();
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0u), TWaitResult::wrSignaled);
    e.ResetEvent();
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.WaitFor(10u), TWaitResult::wrTimeout);
}

TEST(TCriticalSection, IsReentrantOnItsOwnThreadAndExclusiveAcrossThreads) {
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter()); // the holder may enter again
    bool otherGot = true;
    // TryEnter runs on a fresh thread because on the holder's own thread it would succeed by
    // reentry; the thread leaves again if it got in, so the section's count is left as it was.
    std::thread([&] { otherGot = cs.TryEnter(); if (otherGot) cs.Leave(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    std::thread([&] { otherGot = cs.TryEnter(); if (otherGot) cs.Leave(); }).join();
    EXPECT_FALSE(otherGot); // entered twice, left once: still held
    cs.Leave();
    std::thread([&] { otherGot = cs.TryEnter(); if (otherGot) cs.Leave(); }).join();
    EXPECT_TRUE(otherGot);
}

TEST(TCriticalSection, GuardLeavesOnEveryPath) {
    TCriticalSection cs;
    auto freeForOthers = [&] {
        bool got = false;
        std::thread([&] { got = cs.TryEnter(); if (got) cs.Leave(); }).join();
        return got;
    };
    try {
        TCriticalSectionGuard g(cs);
        EXPECT_FALSE(freeForOthers());
        throw std::runtime_error("leave by exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForOthers());

    ASSERT_TRUE(cs.TryEnter());
    {
        // AdoptTag takes over the entry TryEnter just made instead of entering again; Release
        // leaves it before the scope ends, and the check after the block finds the section still
        // free.
        TCriticalSectionGuard g(cs, TCriticalSectionGuard::AdoptTag{});
        EXPECT_FALSE(freeForOthers());
        g.Release();
        EXPECT_TRUE(freeForOthers());
    }
    EXPECT_TRUE(freeForOthers());
}

TEST(TCriticalSection, KeepsACounterConsistent) {
    TCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                TCriticalSectionGuard g(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

} // namespace
