#include <gtest/gtest.h>

#include <thread>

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

} // namespace
