#include <gtest/gtest.h>

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/rtl/SysUtils.h"

namespace {

TEST(CPUCount, TestOverridePinsTheCountAndZeroRestoresIt) {
    const int own = rtl::CPUCount();
    EXPECT_GE(own, 1);
    rtl::SetCPUCountOverride(1);
    EXPECT_EQ(rtl::CPUCount(), 1);
    rtl::SetCPUCountOverride(6);
    EXPECT_EQ(rtl::CPUCount(), 6);
    rtl::SetCPUCountOverride(-3); // no sensible count: back to the machine's own
    EXPECT_EQ(rtl::CPUCount(), own);
    rtl::SetCPUCountOverride(4);
    rtl::SetCPUCountOverride(0);
    EXPECT_EQ(rtl::CPUCount(), own);
}

#if defined(__linux__)
// The count is of the processors the process may use, not of the machine: restricted to one, the
// calling thread counts one (each worker would otherwise take turns with the others).
TEST(CPUCount, CountsTheProcessorsThisThreadMayRunOn) {
    cpu_set_t old;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof old, &old));
    EXPECT_EQ(rtl::CPUCount(), CPU_COUNT(&old));
    int first = 0;
    while (!CPU_ISSET(first, &old)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    const int counted = rtl::CPUCount();
    sched_setaffinity(0, sizeof old, &old);
    EXPECT_EQ(counted, 1);
}
#endif

} // namespace
