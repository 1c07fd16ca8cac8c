// Offscreen smoke test of the thumbnail grid's Qt peer: model changes show in the widget (its
// grab equals the painted surface), the scroll bar mirrors the model without echo and the user's
// moves reach it, clicks select with the left button only, and thumbnails decoded on worker
// threads arrive through the Qt loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "platform/pictor/IEMView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/qt/PictorWidgetsQt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Passes the Pictor widget initialiser to the shared test-application helper; SetUp calls it
// before it creates any form or view.
QApplication* App() { return qttest::App("test_IEMView_qt", ieqt::InitPictorWidgetsQt); }

using qttest::Pump;

// Returns an owned bitmap; AddColours passes it with get(), so it is destroyed at the end of that
// statement.
std::unique_ptr<TIEBitmap> Uniform(int w, int h, TRGB c) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}

// Each call grabs the widget anew, so the pixel reflects the latest paint.
QRgb GrabPixel(QWidget* w, int x, int y) { return w->grab().toImage().pixel(x, y); }

struct MViewQtTest : ::testing::Test {
    vcl::TForm* form = nullptr;
    TPictorMView* view = nullptr;
    void SetUp() override {
        App();
        form = vcl::CreateForm<vcl::TForm>(nullptr);
        form->SetBounds(10, 10, 300, 220);
        view = new TPictorMView(form);
        view->SetParent(form);
        // With no worker threads, files are decoded in the calling thread; the last test depends
        // on this and the threaded test sets 2 itself.
        view->SetThreadCount(0);
        view->SetThumbSize(60, 60);
        view->SetBorders(4, 4);
        // Cells are 64 pixels (a thumb of 60 plus a border of 4): three cells and a leading border
        // of 4 fill 196 pixels, with the scroll bar beside them; the height of 68 fits exactly one
        // row.
        view->SetBounds(5, 5, 4 + 3 * 64 + TPictorMView::ScrollBarSize, 68);
        form->Show();
        Pump();
    }
    void TearDown() override {
        if (form) form->Free();
        Pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ieqt::TSurfaceWidget* Widget() { return dynamic_cast<ieqt::TSurfaceWidget*>(vclqt::WidgetOf(view)); }
    QScrollBar* Bar() {
        // Returns null when the view's peer is not a TMViewPeer, which the first scroll test
        // asserts against.
        auto* p = dynamic_cast<ieqt::TMViewPeer*>(view->Peer());
        return p ? p->ScrollBar() : nullptr;
    }
    void AddColours(int n) {
        for (int i = 0; i < n; ++i) {
            const int idx = view->AppendImage();
            // TRGB lists blue first, so image 0 (0, 0, 255) is red, as the first test checks; the
            // green byte rises by 40 per index, giving distinct colours up to index 6.
            view->SetIEBitmap(idx, Uniform(54, 54, TRGB{0, static_cast<uint8_t>(40 * i), 255}).get());
        }
    }
};

} // namespace

TEST_F(MViewQtTest, ModelChangesShowInTheWidget) {
    ieqt::TSurfaceWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width(), view->Width());
    view->SelectionColor = rtl::clLime;
    AddColours(3);
    view->SetSelectedImage(1);
    Pump();
    // CompareGrab returns an empty string when the grab matches the view's surface pixel for
    // pixel.
    EXPECT_EQ(qttest::CompareGrab(w, view->Surface(), true), "");
    const rtl::TRect r1 = view->ThumbRect(1), r0 = view->ThumbRect(0);
    // The selection frame starts at the cell's top-left corner and is drawn in SelectionColor,
    // here lime.
    EXPECT_EQ(GrabPixel(w, r1.Left, r1.Top), qRgb(0, 255, 0)) << "selection frame";
    EXPECT_EQ(GrabPixel(w, r0.Left + 30, r0.Top + 30), qRgb(255, 0, 0)) << "first picture: red";
    // A change while updates are locked shows only once unlocked.
    view->LockUpdate();
    view->SetSelectedImage(2);
    Pump();
    // While locked, the frame stays on image 1 even after the pump.
    EXPECT_EQ(GrabPixel(w, r1.Left, r1.Top), qRgb(0, 255, 0));
    view->UnlockUpdate();
    Pump();
    // Unlocking repaints, and the frame has left image 1.
    EXPECT_NE(GrabPixel(w, r1.Left, r1.Top), qRgb(0, 255, 0));
    EXPECT_EQ(qttest::CompareGrab(w, view->Surface(), true), "");
}

TEST_F(MViewQtTest, ClicksSelectWithTheLeftButtonOnly) {
    ieqt::TSurfaceWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    AddColours(3);
    Pump();
    std::vector<int> selects;
    std::vector<vcl::TMouseButton> ups;
    int dbl = 0;
    view->OnImageSelect = [&](rtl::TObject*, int i) { selects.push_back(i); };
    view->OnMouseUp = [&](rtl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int, int) { ups.push_back(b); };
    view->OnDblClick = [&](rtl::TObject*) { ++dbl; };
    const rtl::TRect r2 = view->ThumbRect(2), r0 = view->ThumbRect(0);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(r2.Left + 10, r2.Top + 10));
    EXPECT_EQ(view->SelectedImage(), 2);
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(r0.Left + 10, r0.Top + 10));
    // A right press does not move the selection from 2.
    EXPECT_EQ(view->SelectedImage(), 2);
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(r2.Left + 10, r2.Top + 10));
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(view->SelectedImage(), 2);
    ASSERT_FALSE(selects.empty());
    // Every OnImageSelect call reported image 2, including the one from the double click.
    for (int i : selects) EXPECT_EQ(i, 2) << "the right press selected nothing";
    ASSERT_GE(ups.size(), 2u);
    // The first mouse-up is the left click's and the second is the right click's, so OnMouseUp
    // fires for both buttons.
    EXPECT_EQ(ups[0], vcl::mbLeft);
    EXPECT_EQ(ups[1], vcl::mbRight);
    // The press took the keyboard: an arrow key moves the selection as the user.
    EXPECT_EQ(form->ActiveControl(), view);
    QTest::keyClick(w, Qt::Key_Left);
    // From image 2 the Left key selects image 1 and reports it through OnImageSelect like a click.
    EXPECT_EQ(view->SelectedImage(), 1);
    EXPECT_EQ(selects.back(), 1);
}

TEST_F(MViewQtTest, ScrollBarMirrorsTheModelAndMovesIt) {
    ASSERT_NE(Bar(), nullptr);
    AddColours(9); // three rows: 196 high in a client of 68
    Pump();
    int changes = 0;
    view->OnViewChange = [&](rtl::TObject*) { ++changes; };
    QScrollBar* bar = Bar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), view->MaxViewY());
    // The bar sits just to the right of the client area, at x equal to ClientWidth.
    EXPECT_EQ(bar->x(), view->ClientWidth());
    view->SetViewY(50);
    EXPECT_EQ(bar->value(), 50);
    // SetViewY fires OnViewChange once; moving the bar to mirror the value does not trigger a
    // second change.
    EXPECT_EQ(changes, 1) << "the mirrored value did not come back";
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); // the user's arrow
    // A single step scrolls one cell row, 64 pixels.
    EXPECT_EQ(view->ViewY(), 50 + 64);
    EXPECT_EQ(changes, 2);
    Pump();
    EXPECT_EQ(qttest::CompareGrab(Widget(), view->Surface(), true), "");
    // The wheel over the cells scrolls one row up per notch.
    QWheelEvent wheel(QPointF(20, 20), QPointF(Widget()->mapToGlobal(QPoint(20, 20))), QPoint(0, 0), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle delta of +120 is one notch upward, so ViewY goes from 114 back to 50 and the bar
    // follows.
    QApplication::sendEvent(Widget(), &wheel);
    EXPECT_EQ(view->ViewY(), 50);
    EXPECT_EQ(bar->value(), 50);
    view->SetScrollBarVisible(false);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(MViewQtTest, ThreadedThumbnailsArriveThroughTheLoop) {
    testimg::TempDir dir;
    for (int i = 0; i < 3; ++i) {
        TIEBitmap img;
        img.Assign(*Uniform(30, 30, TRGB{255, 0, 0})); // blue
        TPictorIO io(&img);
        io.SaveToFile(dir.file("p" + std::to_string(i) + ".png"));
    }
    // Two worker threads decode the files, and their results reach the view through the Qt event
    // loop.
    view->SetThreadCount(2);
    view->FillFromDirectory(dir.path());
    view->ShowText = false;
    Pump();
    QElapsedTimer t;
    t.start();
    while (!(view->ThumbState(0) == iemtsLoaded && view->ThumbState(2) == iemtsLoaded) && t.elapsed() < 20000) Pump(5);
    ASSERT_EQ(view->ThumbState(0), iemtsLoaded);
    ASSERT_EQ(view->ThumbState(2), iemtsLoaded);
    Pump(20);
    const rtl::TRect r2 = view->ThumbRect(2);
    // The centre of the third cell is blue, matching the colour saved to its file.
    EXPECT_EQ(GrabPixel(Widget(), r2.Left + 30, r2.Top + 30), qRgb(0, 0, 255));
    EXPECT_EQ(qttest::CompareGrab(Widget(), view->Surface(), true), "");
}

TEST_F(MViewQtTest, ASynchronousDecodeInsideAPaintNeedsNoSecondPaint) {
    testimg::TempDir dir;
    for (int i = 0; i < 2; ++i) {
        TIEBitmap img;
        img.Assign(*Uniform(30, 30, TRGB{0, 255, 0}));
        TPictorIO io(&img);
        io.SaveToFile(dir.file("g" + std::to_string(i) + ".bmp"));
    }
    ieqt::TSurfaceWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    view->ShowText = false;
    Pump(20);
    // Snapshot of the widget's paint count before the files are added.
    const int renders = w->Renders;
    view->FillFromDirectory(dir.path());
    Pump(20);
    EXPECT_EQ(view->ThumbState(1), iemtsLoaded);
    // With no worker threads the thumbnails are decoded inside the one paint that shows them, and
    // that decode must not schedule a second paint.
    EXPECT_EQ(w->Renders, renders + 1) << "the thumbnails decoded while painting asked for no other paint";
    const rtl::TRect r1 = view->ThumbRect(1);
    EXPECT_EQ(GrabPixel(w, r1.Left + 30, r1.Top + 30), qRgb(0, 255, 0));
}
