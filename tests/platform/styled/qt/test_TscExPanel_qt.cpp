// Offscreen smoke test of the roll-up panel's Qt peer: a roll from code shows in the widgets,
// and the user's press on the roll button rolls the model, which re-aligns its neighbours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/styled/qt/StyledQt.h"
#include "platform/styled/scExPanel.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"

using namespace styled;

namespace {

// Shared application object, obtained through the test support with the styled Qt initialiser.
// SetUp calls it first so Qt is ready before any form is built.
QApplication* App() { return qttest::App("test_TscExPanel_qt", styledqt::InitStyledQt); }

// A shown 300 x 200 form holds a top-aligned 300 x 120 panel with a 24-pixel caption bar. One
// client panel sits inside it and another beside it, and showing the form gives every Qt peer real
// geometry.
struct PanelPeer : ::testing::Test {
    vcl::TForm* form = nullptr;
    TscExPanel* panel = nullptr;
    vcl::TPanel* inner = nullptr;
    vcl::TPanel* rest = nullptr;
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 200);
        panel = new TscExPanel(form);
        panel->SetParent(form);
        panel->SetBounds(0, 0, 300, 120);
        panel->SetAlign(vcl::alTop);
        panel->SetCaptionHeight(24);
        panel->SetCaption("Eraser Setting");
        panel->SetColor(0x00C000);
        inner = new vcl::TPanel(form);
        inner->SetParent(panel);
        inner->SetAlign(vcl::alClient);
        rest = new vcl::TPanel(form);
        rest->SetParent(form);
        rest->SetAlign(vcl::alClient);
        form->Show();
    }
    // Posted deferred deletes are delivered here so widgets scheduled for deletion are gone before
    // the next test starts.
    void TearDown() override {
        if (form) form->Free();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(PanelPeer, TheWidgetsMirrorARollFromCode) {
    QWidget* w = vclqt::WidgetOf(panel);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(0, 0, 300, 120));
    EXPECT_EQ(vclqt::WidgetOf(inner)->parentWidget(), w) << "children live inside the panel's widget";
    // The inner widget fills the panel below the 24-pixel bar: 120 - 24 leaves 96.
    EXPECT_EQ(vclqt::WidgetOf(inner)->geometry(), QRect(0, 24, 300, 96));
    const QImage shot = w->grab().toImage();
    // Pixel (5, 5) lies in the caption bar, so it must differ from the panel's face colour.
    EXPECT_NE(shot.pixelColor(5, 5), QColor(0, 0xC0, 0)) << "the caption bar is drawn";

    // Rolled up, the widget shrinks to the bar, the inner widget hides and the neighbour moves up
    // to y 24.
    panel->SetRollUpState(true);
    EXPECT_EQ(w->geometry(), QRect(0, 0, 300, 24));
    EXPECT_FALSE(vclqt::WidgetOf(inner)->isVisible());
    EXPECT_EQ(vclqt::WidgetOf(rest)->geometry().top(), 24);
    panel->SetRollUpState(false);
    EXPECT_EQ(w->geometry(), QRect(0, 0, 300, 120));
    EXPECT_TRUE(vclqt::WidgetOf(inner)->isVisible());
}

TEST_F(PanelPeer, TheUsersPressOnTheRollButtonRollsTheModelOnce) {
    int changes = 0, clicks = 0;
    panel->OnChangeRollUpState = [&](rtl::TObject*) { ++changes; };
    panel->OnClick = [&](rtl::TObject*) { ++clicks; };
    QWidget* w = vclqt::WidgetOf(panel);
    // The button rect is in panel coordinates, which are the widget's own coordinates, so its
    // centre can be clicked directly.
    const TRect roll = panel->RollButtonRect();
    const QPoint at((roll.Left + roll.Right) / 2, (roll.Top + roll.Bottom) / 2);
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    EXPECT_TRUE(panel->RollUpState());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(w->height(), 24);
    EXPECT_EQ(vclqt::WidgetOf(rest)->geometry().top(), 24);

    // (40, 10) is on the bar away from the roll button, so this press clicks the panel without
    // rolling it.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(clicks, 1) << "a press on the bar clicks the panel once";
    EXPECT_TRUE(panel->RollUpState());
}
