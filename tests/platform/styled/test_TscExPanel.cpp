// TscExPanel: rolling up and down re-aligns the parent's other aligned controls, children hide
// while rolled, the events, and the user's buttons, clicks and edge drags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/styled/scExPanel.h"
#include "platform/vcl/ExtCtrls.h"
#include "support/FakeTextService.h"

using namespace styled;
using vcl::TPanel;

namespace {

// A 400 x 300 host whose children the tests align.
class Host : public ::testing::Test {
protected:
    // Every test aligns its controls inside this 400 x 300 host.
    Host() { host.SetBounds(0, 0, 400, 300); }
    // The host owns the new control. Bounds are set before the parent and the alignment, so
    // alignment starts from those sizes. top lets a strip begin below a top panel, which keeps
    // their order under alignment.
    template <typename T>
    T* Add(vcl::TAlign align, int w, int h, vcl::TWinControl* parent = nullptr, int top = 0) {
        auto* c = new T(&host);
        c->SetBounds(0, top, w, h);
        c->SetParent(parent ? parent : &host);
        c->SetAlign(align);
        return c;
    }
    // The 24-pixel bar is the rolled size unless a test changes the caption height.
    TscExPanel* AddExPanel(vcl::TAlign align, int w, int h, TscExPanelRollKind kind = rkRollVertical) {
        auto* p = Add<TscExPanel>(align, w, h);
        p->SetCaptionHeight(24);
        p->SetRollKind(kind);
        return p;
    }
    // Simulates a left press at down, a drag to up and a release there. The panel decides from
    // both points whether this was a click, a button press or a drag.
    static void Press(vcl::TControl* c, const TPoint& down, const TPoint& up) {
        c->MouseDown(vcl::mbLeft, vcl::ssLeft, down.X, down.Y);
        c->MouseMove(vcl::ssLeft, up.X, up.Y);
        c->MouseUp(vcl::mbLeft, 0, up.X, up.Y);
    }
    // Centre of a rectangle, used to hit a button squarely.
    static TPoint Middle(const TRect& r) { return rtl::Point((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
    TPanel host;
};

} // namespace

// Rolling from 100 to 24 lifts the strip by 76 to y 24, and the client then starts at 24 + 50 =
// 74. Unrolling restores both.
TEST_F(Host, RollingATopPanelMovesTheControlsBelowAndGivesTheRestBack) {
    TscExPanel* top = AddExPanel(vcl::alTop, 400, 100);
    TPanel* strip = Add<TPanel>(vcl::alTop, 400, 50, nullptr, 100); // below the roll-up panel
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    ASSERT_EQ(strip->Top(), 100);
    ASSERT_EQ(rest->BoundsRect(), rtl::Rect(0, 150, 400, 300));

    top->SetRollUpState(true);
    EXPECT_EQ(top->Height(), 24);
    EXPECT_EQ(top->Width(), 400);
    EXPECT_EQ(strip->Top(), 24);
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(0, 74, 400, 300));

    top->SetRollUpState(false);
    EXPECT_EQ(top->Height(), 100);
    EXPECT_EQ(strip->Top(), 100);
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(0, 150, 400, 300));
}

// With rkRollHorizontal the left column narrows to the 24-pixel bar, the client grows from
// 200..350 to 24..350 and the right panel stays at 350. RestoredSize keeps the 200 to unroll to.
TEST_F(Host, RollingSidewaysNarrowsALeftPanelToTheBarAndWidensTheClient) {
    TscExPanel* left = AddExPanel(vcl::alLeft, 200, 300, rkRollHorizontal);
    TPanel* right = Add<TPanel>(vcl::alRight, 50, 300);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    ASSERT_EQ(rest->BoundsRect(), rtl::Rect(200, 0, 350, 300));

    left->SetRollUpState(true);
    EXPECT_EQ(left->BoundsRect(), rtl::Rect(0, 0, 24, 300));
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(24, 0, 350, 300));
    EXPECT_EQ(right->Left(), 350);
    EXPECT_EQ(left->RestoredSize(), 200);

    left->SetRollUpState(false);
    EXPECT_EQ(left->Width(), 200);
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(200, 0, 350, 300));
}

// The 63-high panel sits at 300 - 63 = 237. Rolled, it keeps its bottom edge and moves to 300 - 24
// = 276.
TEST_F(Host, RollingABottomPanelKeepsItOnTheBottomEdge) {
    TscExPanel* bottom = AddExPanel(vcl::alBottom, 400, 63);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    ASSERT_EQ(bottom->Top(), 237);
    bottom->SetRollUpState(true);
    EXPECT_EQ(bottom->BoundsRect(), rtl::Rect(0, 276, 400, 300));
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(0, 0, 400, 276));
    bottom->SetRollUpState(false);
    EXPECT_EQ(bottom->BoundsRect(), rtl::Rect(0, 237, 400, 300));
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(0, 0, 400, 237));
}

TEST_F(Host, ARolledSideStaysAtTheBarWhateverTheParentsAlignmentAsks) {
    // Aligned left but rolled vertically: the column keeps its width, the panel only the bar's height.
    TscExPanel* left = AddExPanel(vcl::alLeft, 150, 300);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    left->SetRollUpState(true);
    // The width stays 150, so the client still starts at 150.
    EXPECT_EQ(left->BoundsRect(), rtl::Rect(0, 0, 150, 24));
    EXPECT_EQ(rest->Left(), 150);
    host.SetBounds(0, 0, 500, 400); // a new parent size re-aligns everything
    EXPECT_EQ(left->Height(), 24);
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(150, 0, 500, 400));
    left->SetRollUpState(false);
    EXPECT_EQ(left->Height(), 400) << "unrolled, the alignment gives the full height again";
}

// Children start below the bar, and a new caption height re-aligns them at once.
TEST_F(Host, ChildrenAlignBelowTheCaptionBar) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 120);
    auto* inner = Add<TPanel>(vcl::alClient, 10, 10, p);
    EXPECT_EQ(inner->BoundsRect(), rtl::Rect(0, 24, 400, 120));
    p->SetCaptionHeight(30);
    EXPECT_EQ(inner->BoundsRect(), rtl::Rect(0, 30, 400, 120));
}

// Rolling remembers which children it hid, and unrolling shows only those, so b, already hidden,
// stays hidden. With HideControlsInRollUpState off, a roll leaves children visible.
TEST_F(Host, ChildrenHideWhileRolledAndOnlyThoseComeBack) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 120);
    auto* a = Add<TPanel>(vcl::alNone, 10, 10, p);
    auto* b = Add<TPanel>(vcl::alNone, 10, 10, p);
    b->Hide(); // hidden by its owner before the roll
    p->SetRollUpState(true);
    EXPECT_FALSE(a->Visible());
    EXPECT_FALSE(b->Visible());
    p->SetRollUpState(false);
    EXPECT_TRUE(a->Visible());
    EXPECT_FALSE(b->Visible()) << "a control hidden before rolling stays hidden";

    p->HideControlsInRollUpState = false;
    p->SetRollUpState(true);
    EXPECT_TRUE(a->Visible());
}

// A child deleted while rolled must leave the set of controls to re-show. Unrolling then touches
// only b, and the count shows the deleted child left the panel.
TEST_F(Host, AChildFreedWhileRolledIsNotTouchedOnUnrolling) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 120);
    auto* a = Add<TPanel>(vcl::alNone, 10, 10, p);
    auto* b = Add<TPanel>(vcl::alNone, 10, 10, p);
    p->SetRollUpState(true);
    delete a;
    p->SetRollUpState(false);
    EXPECT_TRUE(b->Visible());
    EXPECT_EQ(p->ControlCount(), 1);
}

// Setting the state the panel already has fires nothing, so four calls give two events. The
// handler also checks that each event fires after the resize.
TEST_F(Host, RollStateEventsFireOncePerChange) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 100);
    std::vector<bool> seen;
    p->OnChangeRollUpState = [&](TObject* sender) {
        EXPECT_EQ(sender, p);
        seen.push_back(p->RollUpState());
        EXPECT_EQ(p->Height(), p->RollUpState() ? 24 : 100) << "the event comes after the new size";
    };
    p->SetRollUpState(true);
    p->SetRollUpState(true);
    p->SetRollUpState(false);
    p->SetRollUpState(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// OnCanResize is asked with the rolled size 400 x 24 before anything changes. Refusing it leaves
// the state, the height, the neighbour and the event count untouched.
TEST_F(Host, CanResizeMayRefuseARollAndThenNothingChanges) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 100);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    int asked = 0, changes = 0;
    p->OnChangeRollUpState = [&](TObject*) { ++changes; };
    p->OnCanResize = [&](TObject*, int& w, int& h, bool& resize) {
        ++asked;
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 24);
        resize = false;
    };
    p->SetRollUpState(true);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(p->RollUpState());
    EXPECT_EQ(p->Height(), 100);
    EXPECT_EQ(rest->Top(), 100);
    EXPECT_EQ(changes, 0);
}

// Parent resizes ask OnCanResize for the column's new size, so going from 300 to 350 asks for 200
// x 350. Refused at 320, the panel stays 350 high, yet the client still re-aligns to the new 320.
TEST_F(Host, CanResizeIsAskedOnAlignmentAndMayRefuseIt) {
    TscExPanel* p = AddExPanel(vcl::alLeft, 200, 300);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    std::vector<std::pair<int, int>> asked;
    bool allow = true;
    p->OnCanResize = [&](TObject*, int& w, int& h, bool& resize) {
        asked.push_back({w, h});
        resize = allow;
    };
    host.SetBounds(0, 0, 400, 350);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), (std::pair<int, int>{200, 350}));
    EXPECT_EQ(p->Height(), 350);
    allow = false;
    host.SetBounds(0, 0, 400, 320);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(p->Height(), 350) << "refused: the panel keeps its size";
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(200, 0, 400, 320));
    allow = true;
    host.SetBounds(0, 0, 380, 320); // a width change of the parent only asks for the left column's height
    EXPECT_EQ(asked.back(), (std::pair<int, int>{200, 320}));
    EXPECT_EQ(p->Height(), 320);
}

// The roll button is the 24 x 24 square at the bar's right end, starting at 400 - 24 = 376. It
// acts only when both the press and the release are on it, and it never fires OnClick.
TEST_F(Host, TheRollButtonRollsOnAReleaseOverItself) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 100);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    int clicks = 0;
    p->OnClick = [&](TObject*) { ++clicks; };
    const TRect roll = p->RollButtonRect();
    ASSERT_EQ(roll, rtl::Rect(376, 0, 400, 24));
    Press(p, Middle(roll), Middle(roll));
    EXPECT_TRUE(p->RollUpState());
    EXPECT_EQ(rest->Top(), 24);
    // Pressed on the button, released off it: nothing.
    Press(p, Middle(p->RollButtonRect()), rtl::Point(10, 10));
    EXPECT_TRUE(p->RollUpState());
    Press(p, Middle(p->RollButtonRect()), Middle(p->RollButtonRect()));
    EXPECT_FALSE(p->RollUpState());
    EXPECT_EQ(rest->Top(), 100);
    EXPECT_EQ(clicks, 0) << "the buttons do not click the panel";
}

// A left press and release anywhere on the panel clicks it, even after a small move. Releasing off
// the panel, or using the right button, does not.
TEST_F(Host, AClickOnTheBodyOrTheBarClicksThePanel) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 100);
    int clicks = 0;
    p->OnClick = [&](TObject*) { ++clicks; };
    Press(p, rtl::Point(50, 10), rtl::Point(52, 11));
    Press(p, rtl::Point(50, 60), rtl::Point(50, 60));
    EXPECT_EQ(clicks, 2);
    Press(p, rtl::Point(50, 60), rtl::Point(50, 160)); // released off the panel
    EXPECT_EQ(clicks, 2);
    p->MouseDown(vcl::mbRight, vcl::ssRight, 50, 60);
    p->MouseUp(vcl::mbRight, 0, 50, 60);
    EXPECT_EQ(clicks, 2) << "the right button does not click";
    EXPECT_FALSE(p->RollUpState());
}

// On a 225-wide panel the roll button spans 201..225 and the close button sits at 177..201.
// OnClose fires while the panel is still visible. The panel then hides, and the client takes the
// full 400 width.
TEST_F(Host, TheCloseButtonFiresOnCloseHidesThePanelAndReAligns) {
    TscExPanel* p = AddExPanel(vcl::alRight, 225, 300, rkRollHorizontal);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    EXPECT_TRUE(rtl::IsRectEmpty(p->CloseButtonRect())) << "hidden by default";
    p->SetShowCloseButton(true);
    const TRect close = p->CloseButtonRect();
    EXPECT_EQ(close, rtl::Rect(177, 0, 201, 24)) << "left of the roll button";
    bool visibleDuringEvent = false;
    int closes = 0;
    p->OnClose = [&](TObject*) {
        ++closes;
        visibleDuringEvent = p->Visible();
    };
    Press(p, Middle(close), Middle(close));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(visibleDuringEvent);
    EXPECT_FALSE(p->Visible());
    EXPECT_EQ(rest->BoundsRect(), rtl::Rect(0, 0, 400, 300));
}

// Rolled into a 24-wide strip, the buttons stack downwards and the bar fills the strip. Unrolling
// restores width 225 at the right edge, starting at 400 - 225 = 175.
TEST_F(Host, ButtonsStackOnAStripRolledSideways) {
    TscExPanel* p = AddExPanel(vcl::alRight, 225, 300, rkRollHorizontal);
    p->SetShowCloseButton(true);
    p->SetRollUpState(true);
    EXPECT_EQ(p->RollButtonRect(), rtl::Rect(0, 0, 24, 24));
    EXPECT_EQ(p->CloseButtonRect(), rtl::Rect(0, 24, 24, 48));
    EXPECT_EQ(p->CaptionRect(), rtl::Rect(0, 0, 24, 300));
    Press(p, Middle(p->RollButtonRect()), Middle(p->RollButtonRect()));
    EXPECT_FALSE(p->RollUpState());
    EXPECT_EQ(p->BoundsRect(), rtl::Rect(175, 0, 400, 300));
}

// Each case grips the edge facing the client and drags it. For example, the left column widens
// from 200 by 50 to 250 and ignores the sideways 7, while a drag of -500 stops at the 24-pixel
// bar.
TEST_F(Host, ASizeablePanelFollowsADragOfItsFreeEdge) {
    struct Case {
        vcl::TAlign align;
        int w, h;
        TPoint grip;  // a point on the free edge
        TPoint drag;  // how far the pointer moves
        TRect expected;
    };
    const Case cases[] = {
        {vcl::alLeft, 200, 300, {198, 150}, {50, 7}, {0, 0, 250, 300}},
        {vcl::alRight, 200, 300, {1, 150}, {-30, 0}, {170, 0, 400, 300}},
        {vcl::alTop, 400, 100, {200, 98}, {0, 40}, {0, 0, 400, 140}},
        {vcl::alBottom, 400, 100, {200, 1}, {0, 25}, {0, 225, 400, 300}},
        {vcl::alLeft, 200, 300, {198, 150}, {-500, 0}, {0, 0, 24, 300}}, // never below the bar
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "align " << k.align);
        TPanel box;
        box.SetBounds(0, 0, 400, 300);
        TscExPanel p;
        p.SetBounds(0, 0, k.w, k.h);
        p.SetCaptionHeight(24);
        p.SetParent(&box);
        p.SetAlign(k.align);
        p.SetSizeable(true);
        TPanel rest;
        rest.SetParent(&box);
        rest.SetAlign(vcl::alClient);
        // The grip must lie in the grip area, or the press would not start a drag.
        ASSERT_TRUE(rtl::PtInRect(p.SizeGripRect(), k.grip));
        p.MouseDown(vcl::mbLeft, vcl::ssLeft, k.grip.X, k.grip.Y);
        // The pointer's client position moves with the panel when its left or top edge moves.
        const TPoint screen = p.ClientToScreen(k.grip);
        // Going through screen coordinates gives the client point that lies the drag distance from
        // the grip.
        const TPoint target = p.ScreenToClient(rtl::Point(screen.X + k.drag.X, screen.Y + k.drag.Y));
        p.MouseMove(vcl::ssLeft, target.X, target.Y);
        p.MouseUp(vcl::mbLeft, 0, target.X, target.Y);
        EXPECT_EQ(p.BoundsRect(), k.expected);
        TRect restBox = rest.BoundsRect();
        TRect overlap;
        EXPECT_FALSE(rtl::IntersectRect(overlap, restBox, p.BoundsRect())) << "the client re-aligned beside it";
        p.SetParent(nullptr);
        rest.SetParent(nullptr);
    }
}

// A grip exists only while the panel is sizeable and unrolled. Without a grip, a drag from the
// edge leaves the width alone.
TEST_F(Host, NoGripWhenNotSizeableOrRolled) {
    TscExPanel* p = AddExPanel(vcl::alLeft, 200, 300);
    EXPECT_TRUE(rtl::IsRectEmpty(p->SizeGripRect()));
    Press(p, rtl::Point(198, 150), rtl::Point(260, 150));
    EXPECT_EQ(p->Width(), 200);
    p->SetSizeable(true);
    EXPECT_FALSE(rtl::IsRectEmpty(p->SizeGripRect()));
    p->SetRollUpState(true);
    EXPECT_TRUE(rtl::IsRectEmpty(p->SizeGripRect()));
}

// Changing the kind while rolled re-rolls along the other axis, so 200 x 24 becomes 24 x 100.
// Unrolling restores both sizes.
TEST_F(Host, ChangingTheRollKindWhileRolledRollsTheOtherWay) {
    TscExPanel* p = AddExPanel(vcl::alNone, 200, 100);
    p->SetRollUpState(true);
    EXPECT_EQ(p->BoundsRect(), rtl::Rect(0, 0, 200, 24));
    p->SetRollKind(rkRollHorizontal);
    EXPECT_TRUE(p->RollUpState());
    EXPECT_EQ(p->BoundsRect(), rtl::Rect(0, 0, 24, 100));
    p->SetRollUpState(false);
    EXPECT_EQ(p->BoundsRect(), rtl::Rect(0, 0, 200, 100));
}

// While rolled, a new bar height becomes the panel's height at once and the client follows. The
// unrolled height 100 is kept.
TEST_F(Host, ACaptionHeightChangeWhileRolledResizesTheBar) {
    TscExPanel* p = AddExPanel(vcl::alTop, 400, 100);
    TPanel* rest = Add<TPanel>(vcl::alClient, 10, 10);
    p->SetRollUpState(true);
    p->SetCaptionHeight(15);
    EXPECT_EQ(p->Height(), 15);
    EXPECT_EQ(rest->Top(), 15);
    p->SetRollUpState(false);
    EXPECT_EQ(p->Height(), 100);
}

// Pixel (50, 50) is in the face below the 24-pixel bar, and (2, 2) is in the bar. Rolled, the
// surface is only as high as the bar.
TEST_F(Host, PaintShowsTheBarAndTheFace) {
    TscExPanel* p = AddExPanel(vcl::alTop, 100, 60);
    p->SetColor(0x00FF00);
    p->PaintControl();
    const rtl::TBitmap& s = p->Surface();
    EXPECT_EQ(vcl::BitmapPixel(s, 50, 50), 0x00FF00);
    EXPECT_NE(vcl::BitmapPixel(s, 2, 2), 0x00FF00) << "the bar has its own colour";
    p->SetRollUpState(true);
    p->PaintControl();
    EXPECT_EQ(p->Surface().Height(), 24);
}

// With the desktop's text service the header is measured and drawn in the panel's own font,
// centred in the bar and stopping short of the buttons.
struct HeaderText : fakes::WithFakeTextService {};

// Lines are 15 high, so the text is centred at (24 - 15) / 2 = 4 in the bar. The clip spans the
// bar's height and ends at the leftmost visible button, here the roll button, since the close
// button is hidden by default.
TEST_F(HeaderText, TheHeaderUsesThePanelsFontShortOfItsButtons) {
    TPanel host;
    host.SetBounds(0, 0, 400, 300);
    auto* p = new TscExPanel(&host);
    p->SetParent(&host);
    p->SetBounds(0, 0, 200, 60);
    p->SetCaptionHeight(24);
    p->Font.Name = "Segoe UI";
    p->Font.Height = -12; // lines 15 high
    p->SetCaption("Levels");
    p->PaintControl();
    ASSERT_EQ(service.Draws.size(), 1u);
    const auto& d = service.Draws[0];
    EXPECT_EQ(d.Text, "Levels");
    EXPECT_EQ(d.Font.Name, "Segoe UI");
    EXPECT_EQ(d.Font.Height, -12);
    EXPECT_EQ(d.Font.Color, rtl::clBtnHighlight);
    EXPECT_EQ(d.X, 4);
    EXPECT_EQ(d.Y, (24 - 15) / 2);
    const TRect bar = p->CaptionRect();
    EXPECT_EQ(d.Clip.Top, bar.Top);
    EXPECT_EQ(d.Clip.Bottom, bar.Bottom);
    int right = bar.Right;
    // Empty rects are skipped, so a hidden close button does not cut the clip.
    for (const TRect& b : {p->RollButtonRect(), p->CloseButtonRect()})
        if (!rtl::IsRectEmpty(b)) right = std::min(right, b.Left);
    EXPECT_EQ(d.Clip.Right, right);
    EXPECT_LT(right, bar.Right) << "the roll button is on the bar";
}
