// Pixel memory's arena policy: threads that allocate side by side share malloc's arenas instead of
// each reserving address space of its own. (The blocks themselves: test_IEPixelMemory.cpp.)
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/rtl/PixelMemory.h"
#include "support/ChildProcess.h"

namespace {

constexpr int kThreads = 16;

// In a child: how many MB the address space grew while kThreads threads each allocated a little
// at the same time, all of them joined again; 255 at most (an exit code). share: arenas allowed,
// 0 for malloc's own default.
int AddressSpaceGrowthMB(int share) {
    return testchild::Run(
        [share] {
            if (share > 0) rtl::ShareMallocArenas(share);
            const long before = testchild::StatusKiB("VmSize:");
            std::barrier allHaveAllocated(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&] {
                    void* p = std::malloc(64);
                    allHaveAllocated.arrive_and_wait();
                    std::free(p);
                });
            for (auto& t : threads) t.join();
            const long grewMB = (testchild::StatusKiB("VmSize:") - before) / 1024;
            return static_cast<int>(std::min(grewMB, 255L));
        },
        [] {});
}

} // namespace

TEST(rtlPixelMemory, ThreadsAllocatingTogetherShareTheArenasTheyAreAllowed) {
    if (testchild::SanitizerReservesAddressSpace()) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    // Malloc's default: an arena of 64 MB reserved for new threads, which stays after they are
    // gone. How many depends on the arenas the forked test process already had free and on what
    // the machine's environment caps (MALLOC_ARENA_MAX, GLIBC_TUNABLES); where the default
    // already keeps to an arena or so, sharing has nothing to show.
    const int unshared = AddressSpaceGrowthMB(0);
    if (unshared < 128)
        GTEST_SKIP() << "malloc here reserves no arena per thread: " << unshared << " MB by default";
    // Two arenas: the main one and one more; what stays besides it is glibc's cache of stacks.
    EXPECT_LT(AddressSpaceGrowthMB(2), 128);
}
