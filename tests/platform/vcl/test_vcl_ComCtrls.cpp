// Track bars, up-down buttons, page controls, progress bars and tool buttons.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ComCtrls.h"

using namespace vcl;

namespace {
using Strings = std::vector<std::string>;
} // namespace

// Each step acts on a bar that starts at 0..10, position 0; the table gives the state after it
// and whether OnChange fired.
TEST(TTrackBar, LimitsAndPositionFollowTheirRules) {
    struct Step {
        const char* what;
        std::function<void(TTrackBar&)> act;
        int min, max, position;
        bool changed;
    };
    const Step steps[] = {
        {"position inside", [](TTrackBar& t) { t.SetPosition(4); }, 0, 10, 4, true},
        {"same position", [](TTrackBar& t) { t.SetPosition(4); }, 0, 10, 4, false},
        {"position above max clamps", [](TTrackBar& t) { t.SetPosition(25); }, 0, 10, 10, true},
        {"clamped again: no change", [](TTrackBar& t) { t.SetPosition(30); }, 0, 10, 10, false},
        {"position below min clamps", [](TTrackBar& t) { t.SetPosition(-3); }, 0, 10, 0, true},
        {"min above max is ignored", [](TTrackBar& t) { t.SetMin(11); }, 0, 10, 0, false},
        {"max below min is ignored", [](TTrackBar& t) { t.SetMax(-1); }, 0, 10, 0, false},
        {"new min pushes the position", [](TTrackBar& t) { t.SetMin(1); }, 1, 10, 1, true},
        {"min equal to max", [](TTrackBar& t) { t.SetMin(10); }, 10, 10, 10, true},
        {"max up leaves the position", [](TTrackBar& t) { t.SetMax(1000); }, 10, 1000, 10, false},
        {"user move", [](TTrackBar& t) { t.UserSetPosition(500); }, 10, 1000, 500, true},
        {"new max pushes the position", [](TTrackBar& t) { t.SetMax(400); }, 10, 400, 400, true},
    };
    // The steps run in order on one bar, so each starts from the state the previous step left; for
    // example "new min pushes the position" starts at 0..10 with position 0, and SetMin(1) moves
    // the position to 1, which fires OnChange.
    TTrackBar bar;
    int changes = 0;
    bar.OnChange = [&](rtl::TObject*) { ++changes; };
    for (const Step& s : steps) {
        // Counting from the total before the step means each step must fire OnChange exactly once
        // or not at all; two events fail even where changed is true.
        const int before = changes;
        s.act(bar);
        EXPECT_EQ(bar.Min(), s.min) << s.what;
        EXPECT_EQ(bar.Max(), s.max) << s.what;
        EXPECT_EQ(bar.Position(), s.position) << s.what;
        EXPECT_EQ(changes - before, s.changed ? 1 : 0) << s.what;
    }
}

// A 1..1000 bar set up in the order a form sets it: the designer's position survives the range.
TEST(TTrackBar, FormOrderOfLimitsThenPosition) {
    TTrackBar t;
    Strings log;
    t.OnChange = [&](rtl::TObject*) { log.push_back(std::to_string(t.Position())); };
    // Max goes up first, so position 0 stays inside 0..1000 and no event fires.
    t.SetMax(1000);
    t.SetMin(1); // pushes 0 up to 1
    t.SetPosition(1);
    t.SetPosition(0); // below the minimum: stays 1, no event
    // Only SetMin(1)'s push from 0 to 1 is logged; SetPosition(1) leaves the position unchanged
    // and is silent.
    EXPECT_EQ(log, Strings{"1"});
    EXPECT_EQ(t.Position(), 1);
}

TEST(TUpDown, AssociateShowsThePositionAndArrowsAreTheUsers) {
    TEdit edit;
    TUpDown ud;
    ud.SetMin(0);
    ud.SetMax(100);
    Strings log;
    edit.OnChange = [&](rtl::TObject*) { log.push_back("edit " + edit.Text()); };
    ud.OnChanging = [&](rtl::TObject*, bool&) { log.push_back("changing"); };
    ud.OnClick = [&](rtl::TObject*, TUDBtnType b) { log.push_back(b == btNext ? "click up" : "click down"); };
    ud.SetAssociate(&edit); // writes the position at once
    ud.SetPosition(2);
    ud.SetPosition(2); // unchanged: nothing written
    ud.UserClick(btNext);
    ud.SetPosition(500); // clamped to 100
    // Order traced: SetAssociate writes 0, SetPosition(2) writes 2, the user's click asks
    // OnChanging before stepping to 3, the edit is written before OnClick, and the clamped
    // SetPosition(500) writes 100; code changes call neither OnChanging nor OnClick.
    EXPECT_EQ(log, (Strings{"edit 0", "edit 2", "changing", "edit 3", "click up", "edit 100"}));
    // OnChanging may refuse the user's step.
    log.clear();
    // With allow set to false the step from 100 down to 99 is dropped: no edit write, no OnClick,
    // and the position stays 100.
    ud.OnChanging = [&](rtl::TObject*, bool& allow) { allow = false; };
    ud.UserClick(btPrev);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ud.Position(), 100);
}

TEST(TUpDown, ThousandsAreGroupedAndAFreedEditIsForgotten) {
    TUpDown ud;
    ud.SetMax(100000);
    auto* edit = new TEdit(nullptr);
    ud.SetAssociate(edit);
    ud.SetPosition(12345);
    // Thousands is not touched before this point, so grouping with a comma is its starting value.
    EXPECT_EQ(edit->Text(), "12,345");
    ud.Thousands = false;
    ud.SetPosition(1234);
    EXPECT_EQ(edit->Text(), "1234");
    edit->Free();
    // Freeing the edit resets Associate to null, so the later SetPosition has no edit to write
    // into.
    EXPECT_EQ(ud.Associate(), nullptr);
    ud.SetPosition(5); // nothing to write into any more
    EXPECT_EQ(ud.Position(), 5);
}

TEST(TUpDown, WrapGoesRoundAtTheEnds) {
    TUpDown ud;
    ud.SetMin(0);
    ud.SetMax(3);
    ud.Wrap = true;
    ud.SetPosition(3);
    // With Wrap, a step past Max goes to Min and a step below Min goes to Max; without it, a step
    // up from Max stays at 3.
    ud.UserClick(btNext);
    EXPECT_EQ(ud.Position(), 0);
    ud.UserClick(btPrev);
    EXPECT_EQ(ud.Position(), 3);
    ud.Wrap = false;
    ud.UserClick(btNext);
    EXPECT_EQ(ud.Position(), 3);
}

TEST(TPageControl, ActivePageFromCodeShowsItSilently) {
    TPageControl pc;
    pc.SetBounds(0, 0, 300, 200);
    TTabSheet a, b, c;
    a.SetPageControl(&pc);
    b.SetPageControl(&pc);
    c.SetPageControl(&pc);
    Strings log;
    pc.OnChange = [&](rtl::TObject*) { log.push_back("change"); };
    pc.OnChanging = [&](rtl::TObject*, bool&) { log.push_back("changing"); };
    EXPECT_EQ(pc.ActivePage(), &a); // the first page comes first
    // Setting the page from code hides the other sheets and fires neither OnChanging nor OnChange,
    // which the empty log checks.
    pc.SetActivePage(&c);
    EXPECT_EQ(pc.ActivePageIndex(), 2);
    EXPECT_TRUE(c.Visible());
    EXPECT_FALSE(a.Visible());
    EXPECT_TRUE(log.empty());
    // The page fills the control below the tabs.
    EXPECT_EQ(c.BoundsRect(), Rect(0, pc.TabHeight, 300, 200));
    // A user's choice asks OnChanging first, then reports OnChange.
    pc.UserSelectPage(1);
    EXPECT_EQ(log, (Strings{"changing", "change"}));
    EXPECT_EQ(pc.ActivePage(), &b);
    // A handler that clears allow keeps page b active.
    pc.OnChanging = [&](rtl::TObject*, bool& allow) { allow = false; };
    pc.UserSelectPage(0);
    EXPECT_EQ(pc.ActivePage(), &b);
    // Taking the active page away shows a neighbour.
    b.SetPageControl(nullptr);
    EXPECT_EQ(pc.PageCount(), 2);
    EXPECT_EQ(pc.ActivePage(), &c);
    // An index past the end, 5 of 2 pages, throws EListError.
    EXPECT_THROW(pc.Pages(5), rtl::EListError);
}

// Multi-line tabs wrap into rows of TabHeight as their captions need, and the pages start
// below the last row; one row otherwise, however long.
TEST(TPageControl, MultiLineTabsWrapIntoRowsAboveThePages) {
    TPageControl pc;
    pc.SetBounds(0, 0, 200, 300);
    std::vector<std::unique_ptr<TTabSheet>> sheets;
    for (const char* caption : {"First", "Second", "Third", "Fourth", "Fifth", "Sixth", "Seventh"}) {
        sheets.push_back(std::make_unique<TTabSheet>());
        sheets.back()->SetPageControl(&pc);
        sheets.back()->SetCaption(caption);
    }
    // Sheet 3 (Fourth) is hidden from the tab row but keeps its slot in TabRects, with zero width.
    sheets[3]->TabVisible = false;
    // For each visible tab, check requires a width of its caption's text width in the control's
    // font plus TabMargin on both sides, a height of one TabHeight, a top on a row boundary, no
    // overlap with earlier tabs, and in multi-line mode no tab past the right edge; the row count
    // times TabHeight must equal the lowest tab bottom, where the first sheet starts and then
    // fills the remaining height.
    const auto check = [&](bool multiLine) {
        const std::vector<TRect> tabs = pc.TabRects();
        ASSERT_EQ(tabs.size(), sheets.size());
        TCanvas measure;
        measure.Font = pc.Font;
        int lastBottom = 0;
        for (size_t i = 0; i < tabs.size(); ++i) {
            const TRect& r = tabs[i];
            if (i == 3) {
                EXPECT_EQ(r.Width(), 0); // hidden tab
                continue;
            }
            EXPECT_EQ(r.Width(), measure.TextWidth(sheets[i]->Caption()) + 2 * TPageControl::TabMargin) << i;
            EXPECT_EQ(r.Height(), pc.TabHeight);
            EXPECT_EQ(r.Top % pc.TabHeight, 0);
            if (multiLine) {
                EXPECT_LE(r.Right, pc.Width()) << i;
            } else {
                EXPECT_EQ(r.Top, 0) << i;
            }
            for (size_t j = 0; j < i; ++j) {
                const TRect& o = tabs[j];
                // Two rectangles are apart when one lies wholly left, right, above or below the
                // other; touching edges count as apart.
                const bool apart = o.Right <= r.Left || r.Right <= o.Left || o.Bottom <= r.Top || r.Bottom <= o.Top;
                EXPECT_TRUE(apart) << i << " and " << j;
            }
            lastBottom = std::max(lastBottom, static_cast<int>(r.Bottom));
        }
        EXPECT_EQ(pc.TabRowCount() * pc.TabHeight, lastBottom);
        EXPECT_EQ(sheets[0]->Top(), lastBottom);
        EXPECT_EQ(sheets[0]->Height(), pc.Height() - lastBottom);
    };
    check(false);
    EXPECT_EQ(pc.TabRowCount(), 1);
    pc.SetMultiLine(true);
    check(true);
    EXPECT_GT(pc.TabRowCount(), 1);
    const int rows = pc.TabRowCount();
    // A longer caption re-measures the rows.
    sheets[0]->SetCaption("A caption that fills one row");
    // The longer caption needs more room, so TabRowCount grows past the earlier count.
    EXPECT_GT(pc.TabRowCount(), rows);
    check(true);
    pc.SetWidth(2000);
    // At width 2000 every tab fits in one row again.
    EXPECT_EQ(pc.TabRowCount(), 1);
    check(true);
}

TEST(TProgressBar, PositionStaysInItsRange) {
    TProgressBar p;
    p.SetMax(50);
    p.StepIt();
    p.StepIt();
    // Two StepIt calls reach 20, so each step here is 10.
    EXPECT_EQ(p.Position(), 20);
    p.StepBy(100);
    // StepBy(100) from 20 would reach 120 and is held at Max 50.
    EXPECT_EQ(p.Position(), 50);
    p.SetMax(30);
    // Lowering Max below the position pulls the position down to the new Max, 30.
    EXPECT_EQ(p.Position(), 30);
}

TEST(TToolButton, GroupedCheckButtonsWorkLikeOneGroup) {
    TToolBar bar;
    TToolButton a, b, plain;
    for (TToolButton* t : {&a, &b}) {
        t->Style = tbsCheck;
        t->Grouped = true;
        t->SetParent(&bar);
    }
    plain.SetParent(&bar);
    int clicks = 0;
    a.OnClick = [&](rtl::TObject*) { ++clicks; };
    a.UserClick();
    EXPECT_TRUE(a.Down());
    b.UserClick();
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    b.UserClick(); // the last one down stays down
    EXPECT_TRUE(b.Down());
    a.SetDown(true); // from code
    // SetDown from code still releases b, the other grouped check button.
    EXPECT_FALSE(b.Down());
    a.AllowAllUp = true;
    a.UserClick();
    EXPECT_FALSE(a.Down());
    a.Click(); // code: OnClick only
    EXPECT_FALSE(a.Down());
    // a's two UserClicks and one Click make 3; Click left a up.
    EXPECT_EQ(clicks, 3);
    plain.UserClick();
    // plain keeps its starting Style and Grouped, and a UserClick leaves it up.
    EXPECT_FALSE(plain.Down());
}
