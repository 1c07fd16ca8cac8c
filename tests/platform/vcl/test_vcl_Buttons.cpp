// Speed buttons in groups and bitmap buttons.
#include <gtest/gtest.h>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"

using namespace vcl;

namespace {

// Three buttons share group index 1 and loose is given none; only hand's OnClick is counted, so
// each test can tell which calls fire the handler.
struct Group : ::testing::Test {
    TPanel panel;
    TSpeedButton hand, lasso, wand, loose;
    int handClicks = 0;
    void SetUp() override {
        for (TSpeedButton* b : {&hand, &lasso, &wand}) {
            b->SetParent(&panel);
            b->SetGroupIndex(1);
        }
        loose.SetParent(&panel);
        hand.OnClick = [this](rtl::TObject*) { ++handClicks; };
    }
};

} // namespace

TEST_F(Group, UserClicksPushOneDownAndTheOthersUp) {
    struct Step {
        TSpeedButton* clicked;
        bool hand, lasso, wand;
    };
    // Each entry is one UserClick and the Down state of all three buttons after it; the repeated
    // lasso click shows a down button is not released without AllowAllUp, and hand is clicked
    // once, so handClicks ends at 1.
    const Step steps[] = {
        {&hand, true, false, false},
        {&lasso, false, true, false},
        {&lasso, false, true, false}, // the last one down stays down
        {&wand, false, false, true},
    };
    for (const Step& s : steps) {
        s.clicked->UserClick();
        EXPECT_EQ(hand.Down(), s.hand);
        EXPECT_EQ(lasso.Down(), s.lasso);
        EXPECT_EQ(wand.Down(), s.wand);
    }
    EXPECT_EQ(handClicks, 1);
}

TEST_F(Group, AllowAllUpLetsTheLastOneUpForTheWholeGroup) {
    hand.SetAllowAllUp(true); // "may be released"
    // The flag is set on hand but read back from wand, so it applies to the whole group.
    EXPECT_TRUE(wand.AllowAllUp());
    hand.UserClick();
    hand.UserClick();
    EXPECT_FALSE(hand.Down());
    EXPECT_EQ(handClicks, 2);
}

TEST_F(Group, DownFromCodeIsSilentAndClickRunsOnlyTheHandler) {
    hand.SetDown(true);
    EXPECT_EQ(handClicks, 0);
    lasso.SetDown(true);
    EXPECT_FALSE(hand.Down());
    lasso.SetDown(false); // refused without AllowAllUp
    EXPECT_TRUE(lasso.Down());
    // Click runs OnClick only; hand stays up because lasso is still the group's down button.
    hand.Click();
    EXPECT_EQ(handClicks, 1);
    EXPECT_FALSE(hand.Down());
    // Outside a group a button never stays down.
    loose.SetDown(true);
    EXPECT_FALSE(loose.Down());
    loose.UserClick();
    EXPECT_FALSE(loose.Down());
}

TEST(TBitBtn, KindSetsCaptionResultAndFlags) {
    TBitBtn b;
    b.SetKind(bkCancel);
    EXPECT_EQ(b.Caption(), "Cancel");
    EXPECT_EQ(b.ModalResult, mrCancel);
    EXPECT_TRUE(b.Cancel);
    b.SetKind(bkOK);
    EXPECT_EQ(b.ModalResult, mrOk);
    EXPECT_TRUE(b.Default);
}
