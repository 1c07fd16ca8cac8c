// Offscreen smoke test of the histogram box's Qt peer: a new measurement shows in the widget
// (its grab equals the painted surface) and the user's press picks a level in the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <string>

#include "platform/pictor/IEHistogramBox.h"
#include "platform/pictor/qt/PictorWidgetsQt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "processing/PictorProc.h"

using namespace pictor;

namespace {

// Passes the Pictor widget initialiser to the shared test-application helper; SetUp calls it
// before it creates any form or box.
QApplication* App() { return qttest::App("test_IEHistogramBox_qt", ieqt::InitPictorWidgetsQt); }

using qttest::Pump;

struct HistogramBoxQtTest : ::testing::Test {
    vcl::TForm* form = nullptr;
    THistogramBox* box = nullptr;
    TPictorProc proc;
    TIEBitmap img{16, 16, ie24RGB};
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 200);
        box = new THistogramBox(form);
        box->SetParent(form);
        // The 256-pixel width gives one column per level, which is why a click at x 77 picks level
        // 77 below; the height of 101 makes y 100 the bottom row the first test samples.
        box->SetBounds(5, 5, 256, 101);
        // Every pixel is (200, 200, 200), so a measurement has a single level, 200.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) img.Pixels_ie24RGB(x, y) = TRGB{200, 200, 200};
        proc.SetAttachedIEBitmap(&img);
        box->SetAttachedProc(&proc);
        form->Show();
        Pump();
    }
    void TearDown() override {
        box->SetAttachedProc(nullptr);
        if (form) form->Free();
        Pump();
        // Runs the deleteLater requests left by freeing the form, so this test's Qt widgets are
        // gone before the next test builds its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* Widget() { return vclqt::WidgetOf(box); }
};

} // namespace

TEST_F(HistogramBoxQtTest, AMeasurementShowsInTheWidget) {
    QWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    box->GrayColor = rtl::clBlue;
    // Before Update nothing is measured, so the box shows only its white background.
    EXPECT_EQ(w->grab().toImage().pixel(200, 100), qRgb(255, 255, 255)) << "nothing measured yet";
    box->Update();
    Pump();
    // After Update the single level 200 is drawn in GrayColor in column 200 down to the bottom
    // row; column 199 stays white because no pixel has level 199.
    EXPECT_EQ(w->grab().toImage().pixel(200, 100), qRgb(0, 0, 255));
    EXPECT_EQ(w->grab().toImage().pixel(199, 100), qRgb(255, 255, 255));
    // RGB888 gives the grab three bytes per pixel, the same stride the surface's scan lines are
    // read with below.
    const QImage g = w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const rtl::TBitmap& s = box->Surface();
    ASSERT_EQ(g.width(), s.Width());
    ASSERT_EQ(g.height(), s.Height());
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            const uint8_t* f = s.ScanLine(y) + 3 * x;
            const uchar* q = g.constScanLine(y) + 3 * x;
            // The surface stores each pixel blue first, so the grab's red byte q[0] is compared
            // with f[2].
            ASSERT_TRUE(q[0] == f[2] && q[1] == f[1] && q[2] == f[0]) << x << "," << y;
        }
}

TEST_F(HistogramBoxQtTest, APressPicksALevel) {
    QWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    int changes = 0;
    box->OnSelectionChange = [&](rtl::TObject*) { ++changes; };
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(77, 50));
    EXPECT_EQ(box->MinSelected(), 0) << "no interaction set";
    box->MouseInteract = mhSelectValue;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(77, 50));
    EXPECT_EQ(box->MinSelected(), 77);
    EXPECT_EQ(box->MaxSelected(), 77);
    // Only the second click counts, because the first came before MouseInteract was set.
    EXPECT_EQ(changes, 1);
    Pump();
    // After the pump the picked level's marker shows as a red pixel at the top of column 77.
    EXPECT_EQ(w->grab().toImage().pixel(77, 0), qRgb(255, 0, 0)) << "the picked level's line";
}
