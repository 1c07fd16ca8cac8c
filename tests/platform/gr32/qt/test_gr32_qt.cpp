// Offscreen smoke test of the image controls' Qt peer: the model's picture shows in the widget
// and follows a bitmap change; the user's press and wheel reach the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "platform/gr32/GR32_Image.h"
#include "platform/gr32/qt/GR32Qt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "platform/vcl/qt/VclQtSurface.h"
#include "support/QtTestSupport.h"

using namespace gr32;

namespace {

// Every test uses the application from qttest::App, passed this suite's name and
// gr32qt::InitGr32Qt.
QApplication* App() { return qttest::App("test_gr32_qt", gr32qt::InitGr32Qt); }

// Each test gets a 300 x 200 form and builds its controls on it. Tear-down frees the form, then
// drains pending events and Qt's deferred deletions, so the widgets are destroyed before the next
// test starts.
struct Gr32Peers : ::testing::Test {
    vcl::TForm* form = nullptr;
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 200);
    }
    void TearDown() override {
        if (form) form->Free();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Only the red, green and blue components are kept, giving an opaque QColor comparable with the
// pixels of a grabbed widget.
QColor Qc(TColor32 c) { return QColor(RedComponent(c), GreenComponent(c), BlueComponent(c)); }

} // namespace

// A 10 x 10 bitmap at scale 2 covers 20 x 20 pixels. Centred in 100 x 80 that gives offset
// ((100-20)/2, (80-20)/2) = (40, 30), so the image spans x 40..59 and y 30..49, and x 39 and x 60
// show the 0x272727 background.
TEST_F(Gr32Peers, TheViewShowsItsBitmapCentredAndFollowsChanges) {
    auto* view = new TImgView32(form);
    view->SetParent(form);
    view->SetBounds(0, 0, 100, 80);
    view->SetColor(0x272727);
    view->Bitmap()->SetSize(10, 10);
    view->Bitmap()->Clear(Color32(200, 30, 40));
    view->SetScale(2);
    form->Show();
    QWidget* w = vclqt::WidgetOf(view);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(dynamic_cast<vclqt::TSurfacePeer*>(view->Peer()), nullptr) << "the image controls' own peer";
    EXPECT_EQ(w->size(), QSize(100, 80));
    QImage shot = w->grab().toImage();
    // 20 x 20 in the middle: offset (40, 30).
    EXPECT_EQ(shot.pixelColor(50, 40), Qc(Color32(200, 30, 40)));
    EXPECT_EQ(shot.pixelColor(39, 40), QColor(0x27, 0x27, 0x27));
    EXPECT_EQ(shot.pixelColor(59, 49), Qc(Color32(200, 30, 40)));
    EXPECT_EQ(shot.pixelColor(60, 40), QColor(0x27, 0x27, 0x27));

    // Bitmap pixels 5..9 map to control pixels 40 + 2 × 5 = 50..59 and 30 + 10 = 40..49. The grab
    // must show the new blue there without any explicit repaint call, while (41, 31) keeps the
    // red.
    view->Bitmap()->FillRect(5, 5, 10, 10, Color32(1, 2, 250));
    shot = w->grab().toImage();
    EXPECT_EQ(shot.pixelColor(58, 48), Qc(Color32(1, 2, 250)));
    EXPECT_EQ(shot.pixelColor(41, 31), Qc(Color32(200, 30, 40)));
}

// The same 10 x 10 bitmap at scale 2 sits at offset (40, 30). A click at (43, 37) maps to
// ((43-40)/2, (37-30)/2) = (1, 3) inside the image. A click at (5, 5) is beside the image and is
// reported as outside.
TEST_F(Gr32Peers, APressReachesTheModelWhichNamesThePixelOrOutside) {
    auto* view = new TImgView32(form);
    view->SetParent(form);
    view->SetBounds(0, 0, 100, 80);
    view->Bitmap()->SetSize(10, 10);
    view->SetScale(2);
    std::vector<std::pair<TPoint, bool>> picks;
    view->OnMouseDown = [&](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int x, int y) {
        EXPECT_EQ(b, vcl::mbLeft);
        bool outside;
        const TPoint p = view->ControlToBitmap(rtl::Point(x, y), outside);
        picks.push_back({p, outside});
    };
    int clicks = 0;
    view->OnClick = [&](rtl::TObject*) { ++clicks; };
    form->Show();
    QWidget* w = vclqt::WidgetOf(view);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(43, 37));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].first, rtl::Point(1, 3));
    EXPECT_FALSE(picks[0].second);
    EXPECT_TRUE(picks[1].second) << "beside the image";
    // Each press-and-release also fires OnClick, including the one beside the image.
    EXPECT_EQ(clicks, 2);
}

// A 300 x 300 bitmap cannot fit a 60 x 60 view. One wheel notch downward (angle delta -120 on the
// vertical axis) must scroll vertically only.
TEST_F(Gr32Peers, TheWheelScrollsALargeImage) {
    auto* view = new TImgView32(form);
    view->SetParent(form);
    view->SetBounds(0, 0, 60, 60);
    view->Bitmap()->SetSize(300, 300);
    form->Show();
    QWidget* w = vclqt::WidgetOf(view);
    const QPoint local(20, 20);
    QWheelEvent wheel(QPointF(local), QPointF(w->mapToGlobal(local)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event is delivered synchronously, so the scroll position can be read right after.
    QApplication::sendEvent(w, &wheel);
    EXPECT_GT(view->ScrollY(), 0);
    EXPECT_EQ(view->ScrollX(), 0);
}

// smStretch spreads the 2 x 1 bitmap over 40 x 20, so each source pixel covers a 20 x 20 half: x
// 0..19 red and x 20..39 blue. Changed follows the direct pixel writes.
TEST_F(Gr32Peers, APlainImageStretchesItsBitmap) {
    auto* img = new TImage32(form);
    img->SetParent(form);
    img->SetBounds(0, 0, 40, 20);
    img->Bitmap()->SetSize(2, 1);
    img->Bitmap()->SetPixel(0, 0, Color32(255, 0, 0));
    img->Bitmap()->SetPixel(1, 0, Color32(0, 0, 255));
    img->Bitmap()->Changed();
    img->SetScaleMode(smStretch);
    form->Show();
    const QImage shot = vclqt::WidgetOf(img)->grab().toImage();
    EXPECT_EQ(shot.pixelColor(19, 19), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(20, 0), QColor(0, 0, 255));
}
