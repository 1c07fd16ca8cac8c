// A value held for a scope: given back on leaving it normally, by an exception, and when
// scopes nest; an event detached for a scope fires nothing and is attached again afterwards.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/rtl/Events.h"
#include "platform/rtl/ScopedValue.h"

TEST(rtlScopedValue, GivesTheOldValueBackOnEveryPath) {
    bool flag = false;
    {
        rtl::TScopedValue raised(flag, true);
        EXPECT_TRUE(flag);
        {
            rtl::TScopedValue lowered(flag, false);
            EXPECT_FALSE(flag);
        }
        EXPECT_TRUE(flag);
    }
    EXPECT_FALSE(flag);
    int depth = 3;
    EXPECT_THROW(
        {
            rtl::TScopedValue zero(depth);
            EXPECT_EQ(depth, 0);
            throw std::runtime_error("left early");
        },
        std::runtime_error);
    EXPECT_EQ(depth, 3);
}

TEST(rtlScopedValue, AnEventDetachedForAScope) {
    int fired = 0;
    rtl::TNotifyEvent onChange;
    onChange = [&](rtl::TObject*) { ++fired; };
    {
        rtl::TScopedValue detached(onChange);
        EXPECT_FALSE(onChange.Assigned());
        onChange(nullptr);
    }
    EXPECT_EQ(fired, 0);
    onChange(nullptr);
    EXPECT_EQ(fired, 1);
}
