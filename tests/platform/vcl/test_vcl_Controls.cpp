// Controls: alignment and anchors, reachability, coordinates, the control under a point,
// parents and peers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

struct FormFixture : ::testing::Test {
    TForm* form = nullptr;
    void SetUp() override {
        form = CreateForm<TForm>(nullptr);
        form->SetBounds(100, 50, 400, 300);
    }
    void TearDown() override {
        if (form) form->Free();
    }
    template <typename T>
    T* Add(TWinControl* parent, int l, int t, int w, int h) {
        T* c = new T(form);
        c->SetParent(parent);
        c->SetBounds(l, t, w, h);
        return c;
    }
};

} // namespace

using ControlsAlign = FormFixture;

// Each aligned group takes its edge in the order of its position; alClient fills the rest.
TEST_F(ControlsAlign, GroupsShareTheClientAreaEdgeByEdge) {
    auto* top2 = Add<TPanel>(form, 0, 50, 10, 30);
    auto* top1 = Add<TPanel>(form, 0, 0, 10, 20);
    auto* bottom = Add<TPanel>(form, 0, 0, 10, 40);
    auto* left = Add<TPanel>(form, 0, 0, 60, 10);
    auto* right = Add<TPanel>(form, 0, 0, 70, 10);
    auto* client = Add<TPanel>(form, 0, 0, 1, 1);
    top2->SetAlign(alTop);
    top1->SetAlign(alTop);
    bottom->SetAlign(alBottom);
    left->SetAlign(alLeft);
    right->SetAlign(alRight);
    client->SetAlign(alClient);

    EXPECT_EQ(top1->BoundsRect(), Rect(0, 0, 400, 20));
    EXPECT_EQ(top2->BoundsRect(), Rect(0, 20, 400, 50));
    EXPECT_EQ(bottom->BoundsRect(), Rect(0, 260, 400, 300));
    EXPECT_EQ(left->BoundsRect(), Rect(0, 50, 60, 260));
    EXPECT_EQ(right->BoundsRect(), Rect(330, 50, 400, 260));
    EXPECT_EQ(client->BoundsRect(), Rect(60, 50, 330, 260));

    // A resized parent re-aligns; a hidden control gives its room back.
    form->SetWidth(500);
    EXPECT_EQ(right->BoundsRect(), Rect(430, 50, 500, 260));
    EXPECT_EQ(client->BoundsRect(), Rect(60, 50, 430, 260));
    left->Hide();
    EXPECT_EQ(client->BoundsRect(), Rect(0, 50, 430, 260));
}

// A tool bar 54 high with margins on keeps 3 pixels free around it; padding narrows the area
// the parent shares out.
TEST_F(ControlsAlign, MarginsAndPaddingKeepSpaceFree) {
    auto* bar = Add<TPanel>(form, 0, 0, 10, 54);
    bar->SetAlignWithMargins(true);
    bar->SetAlign(alTop);
    auto* client = Add<TPanel>(form, 0, 0, 10, 10);
    client->SetAlign(alClient);
    EXPECT_EQ(bar->BoundsRect(), Rect(3, 3, 397, 57));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 60, 400, 300));
    bar->SetMargins(TMargins{0, 5, 10, 1});
    EXPECT_EQ(bar->BoundsRect(), Rect(0, 5, 390, 59));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 60, 400, 300));
    form->SetPadding(TMargins{4, 0, 4, 8});
    EXPECT_EQ(bar->BoundsRect(), Rect(4, 5, 386, 59));
    EXPECT_EQ(client->BoundsRect(), Rect(4, 60, 396, 292));
}

TEST_F(ControlsAlign, AnchorsKeepDistancesToTheirEdges) {
    struct Case {
        TAnchors anchors;
        TRect after; // original 10, 20, 110, 70 in a 400 x 300 client, which grows to 500 x 360
    };
    const Case cases[] = {
        {akLeft | akTop, Rect(10, 20, 110, 70)},
        {akRight | akTop, Rect(110, 20, 210, 70)},
        {akLeft | akRight | akTop, Rect(10, 20, 210, 70)},
        {akLeft | akBottom, Rect(10, 80, 110, 130)},
        {akLeft | akTop | akRight | akBottom, Rect(10, 20, 210, 130)},
        {0, Rect(10, 20, 110, 70)},
    };
    for (const Case& c : cases) {
        form->SetBounds(100, 50, 400, 300);
        auto* p = Add<TPanel>(form, 10, 20, 100, 50);
        p->SetAnchors(c.anchors);
        form->SetBounds(100, 50, 500, 360);
        EXPECT_EQ(p->BoundsRect(), c.after) << int(c.anchors);
        // Back to the first size, back to the first place.
        form->SetBounds(100, 50, 400, 300);
        EXPECT_EQ(p->BoundsRect(), Rect(10, 20, 110, 70)) << int(c.anchors);
        p->Free();
    }
}

TEST_F(ControlsAlign, OnResizeFiresOnlyWhenTheSizeChanges) {
    auto* p = Add<TPanel>(form, 0, 0, 50, 50);
    int resized = 0;
    p->OnResize = [&](rtl::TObject*) { ++resized; };
    p->SetBounds(10, 10, 50, 50);
    EXPECT_EQ(resized, 0);
    p->SetWidth(60);
    EXPECT_EQ(resized, 1);
    p->SetAlign(alClient);
    EXPECT_EQ(resized, 2);
    EXPECT_EQ(p->BoundsRect(), Rect(0, 0, 400, 300));
}

using ControlsReach = FormFixture;

// A 63-pixel bar that never grows: controls whose top edge lies inside it can be reached.
TEST_F(ControlsReach, TopEdgeMustLieInsideEveryParent) {
    form->Show();
    auto* bar = Add<TPanel>(form, 0, 0, 685, 63);
    struct Case {
        int left, top;
        bool reachable;
    };
    const Case cases[] = {
        {6, 27, true},    // a check box in the bar
        {80, 20, true},   // a glyph button whose bottom is cut off
        {10, 62, true},   // last row inside
        {10, 63, false},  // first row below
        {10, 100, false}, // far below
        {10, -5, false},  // above
        {390, 10, true},  // the form (400 wide) still shows its first columns
        {400, 10, false}, // inside the bar, but right of the form
    };
    for (const Case& c : cases) {
        auto* b = Add<TButton>(bar, c.left, c.top, 44, 36);
        EXPECT_EQ(b->IsReachable(), c.reachable) << c.left << "," << c.top;
        b->Free();
    }
    auto* inside = Add<TButton>(bar, 6, 6, 44, 36);
    EXPECT_TRUE(inside->IsReachable());
    inside->Hide();
    EXPECT_FALSE(inside->IsReachable());
    inside->Show();
    bar->Hide();
    EXPECT_FALSE(inside->IsReachable());
    bar->Show();
    form->Hide();
    EXPECT_FALSE(inside->IsReachable());
}

using ControlsCoords = FormFixture;

TEST_F(ControlsCoords, ScreenAndClientPointsGoThroughTheFormOrigin) {
    form->Show();
    auto* panel = Add<TPanel>(form, 20, 30, 200, 100);
    auto* button = Add<TButton>(panel, 5, 7, 50, 20);
    EXPECT_EQ(button->ClientToScreen(Point(1, 2)), Point(100 + 20 + 5 + 1, 50 + 30 + 7 + 2));
    EXPECT_EQ(button->ScreenToClient(Point(126, 89)), Point(1, 2));
    // The toolkit reports where the client area really is (below a title bar, say).
    form->SetScreenClientOrigin(Point(108, 81));
    EXPECT_EQ(button->ScreenToClient(Point(134, 120)), Point(1, 2));
    // Moving the form moves the origin with it.
    form->SetLeft(200);
    EXPECT_EQ(button->ClientToScreen(Point(0, 0)), Point(208 + 25, 81 + 37));
    EXPECT_EQ(button->ClientToParent(Point(1, 1), form), Point(26, 38));
}

TEST_F(ControlsCoords, FindControlGivesTheDeepestEnabledControlUnderThePoint) {
    form->Show();
    auto* panel = Add<TPanel>(form, 20, 30, 200, 100);
    auto* button = Add<TButton>(panel, 5, 7, 50, 20);
    auto* label = Add<TLabel>(panel, 100, 7, 50, 20);
    EXPECT_EQ(FindControl(Point(100 + 20 + 5, 50 + 30 + 7)), button);
    EXPECT_EQ(FindControl(Point(100 + 20 + 101, 50 + 30 + 8)), label);
    EXPECT_EQ(FindControl(Point(100 + 20 + 80, 50 + 30 + 8)), panel);
    EXPECT_EQ(FindControl(Point(100 + 1, 50 + 1)), form);
    EXPECT_EQ(FindControl(Point(99, 50)), nullptr);
    button->SetEnabled(false);
    EXPECT_EQ(FindControl(Point(100 + 20 + 5, 50 + 30 + 7)), panel);
    EXPECT_EQ(FindDragTarget(Point(100 + 20 + 5, 50 + 30 + 7), true), button);
    form->Hide();
    EXPECT_EQ(FindControl(Point(100 + 1, 50 + 1)), nullptr);
}

TEST(ControlsMouse, CursorPositionIsGlobalAndReadableFromAnyThread) {
    Mouse->SetCursorPos(Point(-5, 1234567));
    EXPECT_EQ(Mouse->CursorPos(), Point(-5, 1234567));
    EXPECT_EQ(rtl::GetCursorPos(), Point(-5, 1234567));
    // A reader on another thread sees whole positions only.
    Mouse->SetCursorPos(Point(0, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const TPoint p = Mouse->CursorPos();
            if (p.X != -p.Y) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) Mouse->SetCursorPos(Point(i, -i));
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    Mouse->SetCursorPos(Point(0, 0));
}

TEST(ControlsMouse, CaptureIsForgottenWhenItsControlGoes) {
    auto* p = new TPanel(nullptr);
    Mouse->SetCapture(p);
    EXPECT_EQ(Mouse->Capture(), p);
    p->Free();
    EXPECT_EQ(Mouse->Capture(), nullptr);
}

using ControlsParents = FormFixture;

TEST_F(ControlsParents, ReparentingMovesTheControlAndRefusesCycles) {
    auto* a = Add<TPanel>(form, 0, 0, 50, 50);
    auto* b = Add<TPanel>(a, 0, 0, 20, 20);
    EXPECT_EQ(a->ControlCount(), 1);
    b->SetParent(form);
    EXPECT_EQ(a->ControlCount(), 0);
    EXPECT_EQ(form->ControlCount(), 2);
    b->SetParent(a);
    EXPECT_THROW(a->SetParent(b), rtl::Exception);
    EXPECT_THROW(a->SetParent(a), rtl::Exception);
    EXPECT_EQ(a->Parent(), form);
    // Freeing a parent that does not own its child leaves the child without a parent.
    auto* loose = new TPanel(nullptr);
    loose->SetParent(b);
    b->Free();
    EXPECT_EQ(loose->Parent(), nullptr);
    delete loose;
}

TEST_F(ControlsParents, BringToFrontDecidesWhichControlIsHit) {
    form->Show();
    auto* a = Add<TPanel>(form, 0, 0, 50, 50);
    auto* b = Add<TPanel>(form, 0, 0, 50, 50);
    EXPECT_EQ(form->ControlAtPos(Point(10, 10)), b);
    a->BringToFront();
    EXPECT_EQ(form->ControlAtPos(Point(10, 10)), a);
    a->SendToBack();
    EXPECT_EQ(form->ControlAtPos(Point(10, 10)), b);
}

namespace {

struct RecordingPeer : TControlPeer {
    std::vector<TPeerChange> changes;
    bool destroyed = false;
    void ModelChanged(TControl*, TPeerChange what) override { changes.push_back(what); }
    void ModelDestroying(TControl*) override { destroyed = true; }
};

} // namespace

TEST_F(ControlsParents, PeersHearChangesAndTheEnd) {
    std::vector<std::unique_ptr<RecordingPeer>> peers;
    SetPeerFactory([&](TControl*) -> TControlPeer* {
        peers.push_back(std::make_unique<RecordingPeer>());
        return peers.back().get();
    });
    auto* button = Add<TButton>(form, 0, 0, 50, 20);
    EXPECT_TRUE(peers.empty()); // no peers before the form is shown
    form->Show();
    ASSERT_EQ(peers.size(), 2u);
    RecordingPeer& bp = *peers[1];
    button->SetCaption("OK");
    button->SetEnabled(false);
    EXPECT_EQ(bp.changes, (std::vector<TPeerChange>{TPeerChange::Text, TPeerChange::Enabled}));
    // A control added to a shown form gets its peer at once.
    auto* label = Add<TLabel>(form, 0, 30, 50, 20);
    EXPECT_EQ(peers.size(), 3u);
    label->Free();
    EXPECT_TRUE(peers[2]->destroyed);
    SetPeerFactory(nullptr);
    form->Free(); // while the peers still exist
    form = nullptr;
    EXPECT_TRUE(peers[0]->destroyed);
}
