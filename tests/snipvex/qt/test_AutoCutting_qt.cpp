// Offscreen smoke test of the cut-out program's real start-up on the Qt peers: the menu bar
// shows the form's main menu, the mode radios and the tolerance slider mirror the model, a click
// on a radio and a slider drag reach it, the wand dialog opens modally and closes with Esc, the
// about box shows its own icon, and "Save To Vemora" writes the hand-back and ends the loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "snipvex/About.h"
#include "snipvex/MagicWandSettings.h"
#include "snipvex/SnipvexArt.h"
#include "snipvex/SnipvexStartup.h"
#include "snipvex/ProgramMain.h"
#include "support/ChildProcess.h"
#include "support/QtTestSupport.h"
#include "../SnipvexTestSupport.h"

using namespace snipvex;

namespace {

struct SnipvexQt : snipvextest::WindowTest {
    void SetUp() override {
        qttest::App("Snipvex_64", snipvex::InitProgramPeers);
        snipvextest::WindowTest::SetUp();
        rtl::ReleaseManualClock(); // the real loop runs on the real clock
    }
};

TEST_F(SnipvexQt, MenuBarRadiosSliderWandDialogAndHandBack) {
    HandIn(*snipvextest::GreenPhoto(80, 60));
    std::vector<std::string> menus, fileItems;
    int modeAfterClick = -1, radioChecked = -1, toleranceAfterDrag = -1, sliderMax = -1;
    bool wandWasModal = false, wandClosed = false, aboutIconShown = false, aboutDiffers = false;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* f = dynamic_cast<TfrmAutoCutting*>(vcl::Application->MainForm());
        if (!f || ++pass != 3) return;
        QWidget* window = vclqt::WidgetOf(f);
        if (auto* bar = window->findChild<QMenuBar*>()) {
            for (QAction* a : bar->actions()) menus.push_back(a->text().toStdString());
            if (!bar->actions().empty() && bar->actions()[0]->menu())
                for (QAction* a : bar->actions()[0]->menu()->actions())
                    if (!a->isSeparator()) fileItems.push_back(a->text().toStdString());
        }
        // The radios mirror the model; a click on the first reaches it.
        auto* group = qobject_cast<QGroupBox*>(vclqt::WidgetOf(f->rgModes));
        QList<QRadioButton*> radios = group ? group->findChildren<QRadioButton*>() : QList<QRadioButton*>();
        for (int i = 0; i < radios.size(); ++i)
            if (radios[i]->isChecked()) radioChecked = i;
        if (!radios.isEmpty()) QTest::mouseClick(radios[0], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        modeAfterClick = f->rgModes->ItemIndex();
        // A drag of the tolerance slider reaches the bar.
        if (auto* slider = qobject_cast<QSlider*>(vclqt::WidgetOf(f->trkTolerance))) {
            sliderMax = slider->maximum();
            slider->setSliderDown(true);
            slider->setSliderPosition(420);
            slider->setSliderDown(false);
            qttest::Pump();
        }
        toleranceAfterDrag = f->trkTolerance->Position();
        // The wand dialog: modal, closed by Esc.
        QTimer::singleShot(50, [&] {
            QWidget* modal = nullptr;
            for (int i = 0; i < vcl::Screen->FormCount(); ++i)
                if (auto* d = dynamic_cast<TfrmMagicWandSettings*>(vcl::Screen->Forms(i))) {
                    modal = vclqt::WidgetOf(d);
                    wandWasModal = d->Modal() && modal && modal->isVisible() &&
                                   modal->windowModality() == Qt::ApplicationModal;
                }
            if (modal) QTest::keyClick(modal, Qt::Key_Escape);
        });
        f->spSkinSpeedButton7Click(f);
        wandClosed = true;
        // The about box's window shows its own icon, the main window the program's; the
        // window's close button ends it.
        QTimer::singleShot(50, [&] {
            QWidget* about = AboutBox ? vclqt::WidgetOf(AboutBox) : nullptr;
            if (!about) return;
            const auto image = [](const QIcon& icon) {
                return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
            };
            const QImage shown = image(about->windowIcon());
            const rtl::TBitmap own = AboutIcon();
            aboutIconShown = about->isVisible() && shown.size() == QSize(64, 64);
            for (int y = 0; y < 64 && aboutIconShown; ++y)
                for (int x = 0; x < 64 && aboutIconShown; ++x) {
                    const uint8_t* p = own.ScanLine(y) + 4 * x;
                    if (p[3] == 255) aboutIconShown = shown.pixel(x, y) == qRgba(p[2], p[1], p[0], 255);
                }
            aboutDiffers = shown != image(window->windowIcon());
            about->close();
        });
        f->HelpAboutItemClick(f);
        QTest::mouseClick(vclqt::WidgetOf(f->SpeedButton21), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    };
    EXPECT_EQ(RunStartup(SnipvexStartupPlan()), 0);
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&Select", "&Help"}));
    EXPECT_EQ(fileItems, (std::vector<std::string>{"&Open File\tCtrl+O", "Save Psd\tCtrl+S", "Save To Vemora",
                                                   "&Close\tCtrl+W", "E&xit\tAlt+F4"}));
    EXPECT_EQ(radioChecked, 1);
    EXPECT_EQ(modeAfterClick, 0);
    EXPECT_EQ(sliderMax, 1000);
    EXPECT_EQ(toleranceAfterDrag, 420);
    EXPECT_TRUE(aboutIconShown);
    EXPECT_TRUE(aboutDiffers);
    EXPECT_TRUE(wandWasModal);
    EXPECT_TRUE(wandClosed);
    EXPECT_TRUE(std::filesystem::exists(ProgramFile("Temp.png"))) << LastMessage();
    qttest::Pump();
}

TEST_F(SnipvexQt, ClosingTheWindowDuringAStrokeJoinsThePaintWorkerTenTimesOver) {
    HandIn(*snipvextest::GreenPhoto(80, 60));
    for (int i = 0; i < 10; ++i) {
        Create();
        f->Show();
        qttest::Pump();
        f->TBPaintUndoClick(f);
        // A press on the view's widget starts a stroke; the window goes while it runs.
        QWidget* view = vclqt::WidgetOf(f->PictorView1);
        ASSERT_NE(view, nullptr);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
        EXPECT_TRUE(f->StrokeBusy()) << i;
        qttest::Pump(20);
        f->Close();
        vcl::Application->DestroyComponents();
        EXPECT_EQ(frmAutoCutting, nullptr);
        f = nullptr;
        qttest::Pump();
    }
}

// With no thread to be had (a fresh copy of the test program in which no new thread finds room
// for its stack, stopped should it hang), the program opens a photo large enough for Qt to spread
// its conversions over threads, draws it, paints an eraser stroke (on the window's own thread: the
// paint engine's worker cannot start) whose dab lies under the pointer, takes it back through its
// Edit menu and closes.
struct SnipvexQtNoThreadsDeathTest : SnipvexQt {
    // The child's part: 0 when every step did what it should.
    int OpenDrawPaintUndoClose() {
        ::alarm(60);
        testchild::NoThreadToBeHad();
        HandIn(*snipvextest::GreenPhoto(700, 500));
        std::string grab = "not checked", menu = "not chosen", strokeError = "none";
        int undoAfterStroke = -1, undoAfterMenu = -1;
        bool erased = false, restored = false, busyAfter = true;
        rtl::TPoint underPointer{-1, -1};
        rtl::TRect erasedBox{-1, -1, -1, -1};
        int pass = 0;
        vcl::Application->OnIdle = [&](rtl::TObject*) {
            auto* f = dynamic_cast<TfrmAutoCutting*>(vcl::Application->MainForm());
            if (!f || ++pass != 3) return;
            f->PictorView1->Repaint();
            qttest::Pump();
            grab = qttest::CompareGrab(vclqt::WidgetOf(f->PictorView1), f->PictorView1->FrontBuffer());
            // A press and, a moment later, the release: the stroke runs inside the press.
            f->TBPaintUndoClick(f);
            QWidget* view = vclqt::WidgetOf(f->PictorView1);
            const QPoint at(view->width() / 2, view->height() / 2);
            const int undoBefore = f->PictorView1->Proc().UndoCount();
            QTimer::singleShot(150, [&] { QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at); });
            QTest::mouseMove(view, at);
            QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
            qttest::Pump();
            busyAfter = f->StrokeBusy();
            // The one dab of a stroke that did not move lies on the bitmap's pixel under the pointer.
            underPointer = rtl::TPoint{f->PictorView1->XScr2Bmp(at.x()), f->PictorView1->YScr2Bmp(at.y())};
            if (const std::exception_ptr e = f->PEM1->Engine()->LastError()) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    strokeError = x.what();
                } catch (...) {
                    strokeError = "unknown";
                }
            }
            pictor::TIEBitmap* layer = f->PictorView1->IEBitmap();
            // How many pixels are erased, and the box around them.
            const auto erasedPixels = [&](rtl::TRect& box) {
                int n = 0;
                box = rtl::TRect{layer->Width(), layer->Height(), -1, -1};
                if (layer->HasAlphaChannel())
                    for (int y = 0; y < layer->Height(); ++y)
                        for (int x = 0; x < layer->Width(); ++x)
                            if (layer->AlphaChannel()->ScanLine(y)[x] < 255) {
                                ++n;
                                box = rtl::TRect{std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x),
                                                 std::max(box.Bottom, y)};
                            }
                return n;
            };
            erased = erasedPixels(erasedBox) > 0 &&
                     std::abs((erasedBox.Left + erasedBox.Right) / 2 - underPointer.X) <= 2 &&
                     std::abs((erasedBox.Top + erasedBox.Bottom) / 2 - underPointer.Y) <= 2;
            undoAfterStroke = f->PictorView1->Proc().UndoCount() - undoBefore;
            menu = qttest::ChooseMenuItem(vclqt::WidgetOf(f), "&Edit", "&Undo\tCtrl+Z");
            rtl::TRect afterUndo;
            restored = erasedPixels(afterUndo) == 0;
            undoAfterMenu = f->PictorView1->Proc().UndoCount() - undoBefore;
            f->Close();
        };
        const int code = RunStartup(SnipvexStartupPlan());
        const bool ok = code == 0 && grab.empty() && menu.empty() && erased && restored && !busyAfter &&
                        undoAfterStroke == 1 && undoAfterMenu == 0;
        if (!ok)
            std::fprintf(stderr,
                         "exit %d, grab '%s', menu '%s', erased %d (box %d,%d-%d,%d, pointer on %d,%d), stroke error "
                         "'%s', restored %d, busy %d, undo %d %d\n",
                         code, grab.c_str(), menu.c_str(), erased, erasedBox.Left, erasedBox.Top, erasedBox.Right,
                         erasedBox.Bottom, underPointer.X, underPointer.Y, strokeError.c_str(), restored, busyAfter,
                         undoAfterStroke, undoAfterMenu);
        return ok ? 0 : 3;
    }
};

TEST_F(SnipvexQtNoThreadsDeathTest, OpensDrawsPaintsAnswersItsMenuAndCloses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(OpenDrawPaintUndoClose()), ::testing::ExitedWithCode(0), "");
}

} // namespace
