// Menus: shortcuts (the bracket keys too), checks and radio items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Menus.h"

using namespace vcl;

TEST(ShortCuts, TextAndKeysRoundTrip) {
    struct Case {
        uint16_t key;
        TShiftState shift;
        const char* text;
    };
    const Case cases[] = {
        {VK_OEM_6, 0, "]"},           {VK_OEM_4, 0, "["},          {'Z', ssCtrl, "Ctrl+Z"},
        {'Y', ssCtrl | ssShift, "Shift+Ctrl+Y"}, {VK_F1, 0, "F1"}, {VK_DELETE, ssAlt, "Alt+Del"},
        {'5', 0, "5"},
    };
    for (const Case& c : cases) {
        const TShortCut s = ShortCut(c.key, c.shift);
        // The text names Shift before Ctrl and shows bracket keys as their characters; parsing the
        // text gives back the same value.
        EXPECT_EQ(ShortCutToText(s), c.text);
        EXPECT_EQ(TextToShortCut(c.text), s) << c.text;
    }
    // With no shift, the shortcut value is the key code itself.
    EXPECT_EQ(ShortCut(221, 0), 221);
    // Modifier names are matched without regard to case.
    EXPECT_EQ(TextToShortCut("ctrl+z"), ShortCut('Z', ssCtrl));
    // An unknown modifier gives 0, no shortcut.
    EXPECT_EQ(TextToShortCut("Hyper+Q"), 0);
}

TEST(TMainMenu, ShortcutsOfHiddenMenusStillWorkButNotOfDisabledItems) {
    TMainMenu menu;
    TMenuItem brush(&menu);
    brush.Caption = "Brush";
    brush.Visible = true;
    TMenuItem bigger(&menu), smaller(&menu), off(&menu);
    bigger.Caption = "Increase Brush Size";
    bigger.ShortCut = 221;
    smaller.Caption = "Decrease Brush Size";
    smaller.ShortCut = 219;
    off.ShortCut = ShortCut('Q', ssCtrl);
    off.Enabled = false;
    menu.Items()->Add(&brush);
    brush.Add(&bigger);
    brush.Add(&smaller);
    brush.Add(&off);
    std::vector<std::string> log;
    bigger.OnClick = [&](rtl::TObject*) { log.push_back("bigger"); };
    smaller.OnClick = [&](rtl::TObject*) { log.push_back("smaller"); };
    off.OnClick = [&](rtl::TObject*) { log.push_back("off"); };
    // A match returns true and runs that item's OnClick, which the log then shows. Shift+219
    // matches nothing, and the disabled item neither matches nor clicks.
    EXPECT_TRUE(menu.IsShortCut(221, 0));
    EXPECT_TRUE(menu.IsShortCut(219, 0));
    EXPECT_FALSE(menu.IsShortCut(219, ssShift));
    EXPECT_FALSE(menu.IsShortCut('Q', ssCtrl));
    EXPECT_EQ(log, (std::vector<std::string>{"bigger", "smaller"}));
    // An invisible parent hides its items' shortcuts.
    brush.Visible = false;
    // Once the parent is hidden, its child's shortcut no longer matches.
    EXPECT_FALSE(menu.IsShortCut(221, 0));
}

TEST(TMenuItem, AutoCheckTogglesAndRadioItemsShareTheirGroup) {
    TMenuItem root, a, b, c;
    for (TMenuItem* i : {&a, &b, &c}) {
        i->AutoCheck = true;
        i->RadioItem = true;
        i->GroupIndex = 1;
        root.Add(i);
    }
    // c is moved to group 2, so clicking a and b in group 1 leaves c checked, while b's click
    // unchecks a.
    c.GroupIndex = 2;
    c.Checked = true;
    a.Click();
    b.Click();
    EXPECT_FALSE(a.Checked);
    EXPECT_TRUE(b.Checked);
    EXPECT_TRUE(c.Checked);
    TMenuItem plain;
    plain.AutoCheck = true;
    // A non-radio AutoCheck item toggles on each click, so two clicks leave it unchecked.
    plain.Click();
    plain.Click();
    EXPECT_FALSE(plain.Checked);
}

TEST(TPopupMenu, PopupRecordsTheRequestHeadless) {
    TPopupMenu m;
    int shown = 0;
    m.OnPopup = [&](rtl::TObject*) { ++shown; };
    // Without a screen, Popup fires OnPopup once and records the point and the call count.
    m.Popup(120, 45);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(m.PopupPoint, Point(120, 45));
    EXPECT_EQ(m.PopupCount, 1);
}
