// Offscreen smoke test of the image view's Qt peer: a model change shows in the widget (its grab
// equals the front buffer), exposes and ant ticks never render, deferred renders run on the Qt
// loop, a resize and synthetic input reach the model, our cursors show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/IEViewCursors.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

QApplication* App() { return qttest::App("test_IEView_qt", ieqt::InitIEViewQt); }

using qttest::Pump;

struct ViewQtTest : ::testing::Test {
    vcl::TForm* form = nullptr;
    TPictorView* view = nullptr;
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 220);
        view = new TPictorView(form);
        view->SetParent(form);
        view->SetBounds(5, 5, 160, 120);
        form->Show();
        Pump();
    }
    void TearDown() override {
        if (form) form->Free();
        Pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ieqt::TIEViewWidget* Widget() { return dynamic_cast<ieqt::TIEViewWidget*>(vclqt::WidgetOf(view)); }
};


} // namespace

TEST_F(ViewQtTest, TheWidgetShowsTheFrontBuffer) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width(), 160);
    view->Layers(0)->SetBitmap(testimg::Noise(90, 70, ie24RGB, 3));
    view->Background = rtl::TColor(0x00204060);
    view->Repaint();
    Pump();
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
    // Drawing on the front-buffer canvas outside a render shows after the loop ran.
    view->Canvas()->Brush.Color = rtl::clYellow;
    view->Canvas()->FillRect(rtl::Rect(0, 0, 20, 20));
    Pump();
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
}

TEST_F(ViewQtTest, ExposesBlitWithoutRenderingAndInvalidateRendersOnTheLoop) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Repaint();
    Pump();
    const int renders = view->RenderCount(), paints = w->PaintCount;
    w->repaint();
    w->update();
    Pump();
    EXPECT_GT(w->PaintCount, paints);
    EXPECT_EQ(view->RenderCount(), renders);
    view->Invalidate();
    view->Invalidate();
    EXPECT_EQ(view->RenderCount(), renders); // deferred
    Pump();
    EXPECT_EQ(view->RenderCount(), renders + 1); // once
}

TEST_F(ViewQtTest, AResizeReachesTheModelBeforeItsRender) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(50, 50));
    std::vector<int> kinds;
    view->OnViewChange = [&](rtl::TObject*, int k) { kinds.push_back(k); };
    const int renders = view->RenderCount();
    w->resize(140, 100);
    EXPECT_EQ(view->ClientWidth(), 140);
    EXPECT_EQ(view->ClientHeight(), 100);
    EXPECT_EQ(kinds, (std::vector<int>{2}));
    Pump();
    EXPECT_EQ(view->RenderCount(), renders + 1);
    EXPECT_EQ(qttest::CompareGrab(w, view->FrontBuffer()), "");
}

TEST_F(ViewQtTest, SyntheticInputReachesTheModel) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    std::vector<std::string> log;
    view->OnMouseDown = [&](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int x, int y) {
        log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    view->OnMouseUp = [&](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
        log.push_back("up " + std::to_string(x) + "," + std::to_string(y));
    };
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(12, 34));
    Pump();
    EXPECT_EQ(log, (std::vector<std::string>{"down 1 12,34", "up 12,34"}));
}

TEST_F(ViewQtTest, AntsMarchWithoutRenderingAndTheOutlineIsTracedOnce) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->Layers(0)->SetBitmap(testimg::Gradient(100, 80));
    view->SelectRect(10, 10, 40, 30);
    view->VisibleSelection = true;
    view->SelectionOptions |= iesoAnimated;
    view->Repaint();
    Pump();
    auto* peer = dynamic_cast<ieqt::TIEViewPeer*>(view->Peer());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->OutlineCount(), 1);
    const int renders = view->RenderCount(), phase = peer->AntPhase(), paints = w->PaintCount;
    Pump(350);
    EXPECT_NE(peer->AntPhase(), phase);
    EXPECT_GT(w->PaintCount, paints);
    EXPECT_EQ(view->RenderCount(), renders);
    // The ants are drawn over the front buffer: the grab differs on the outline only.
    const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const int ox = view->XBmp2Scr(10), oy = view->YBmp2Scr(10);
    int changed = 0;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const uchar* q = g.constScanLine(y) + 3 * x;
            const uint8_t* f = view->FrontBuffer().ScanLine(y) + 3 * x;
            if (q[0] != f[2] || q[1] != f[1] || q[2] != f[0]) {
                ++changed;
                EXPECT_TRUE(x >= ox - 1 && x <= ox + 31 && y >= oy - 1 && y <= oy + 21) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 0);
    // Another repaint with the same selection traces nothing new; a new selection does.
    view->Repaint();
    Pump();
    EXPECT_EQ(peer->OutlineCount(), 1);
    view->SelectRect(0, 0, 5, 5);
    view->Repaint();
    Pump();
    EXPECT_EQ(peer->OutlineCount(), 2);
}

TEST_F(ViewQtTest, OurCursorsShow) {
    ieqt::TIEViewWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->SetCursor(static_cast<vcl::TCursor>(crIEHand));
    Pump();
    EXPECT_EQ(w->cursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(w->cursor().pixmap().isNull());
}
