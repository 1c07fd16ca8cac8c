// Offscreen smoke test of the program's real start-up on the Qt peers: the splash is gone before
// the loop, the window is maximised with its regions at the model's sizes and its hidden
// controls unseen, the view's widget shows its front buffer, a drag of "Saturation" reaches the
// chain, and "Save To Vemora" writes the hand-back and ends the loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "snipvex/ProgramMain.h"
#include "support/ChildProcess.h"
#include "support/QtTestSupport.h"
#include "tonvale/TonvaleStartup.h"
#include "../TonvaleTestSupport.h"

using namespace tonvale;

namespace {

using TonvaleQt = tonvaletest::WindowTest;

// The main path both window tests drive: the view drawn and its grab compared with the front
// buffer (grab: "" when they match), a drag of the Saturation bar's handle to 64 (sat: what the
// filter then holds), and a click on "Save To Vemora".
void DrawDragSaturationAndSave(TPellumin* f, std::string& grab, int& sat) {
    f->PictorView1->Repaint();
    qttest::Pump();
    grab = qttest::CompareGrab(vclqt::WidgetOf(f->PictorView1), f->PictorView1->FrontBuffer());
    f->pgcSkinPageControl1->SetActivePage(f->tsSkinTabSheet2);
    qttest::Pump();
    if (auto* slider = dynamic_cast<QSlider*>(vclqt::WidgetOf(f->TrackBar_Satu))) {
        slider->setSliderDown(true);
        slider->setSliderPosition(64);
        slider->setSliderDown(false);
        qttest::Pump();
    }
    sat = f->ABrightContrastSatFilter->Params()->Param_Byname("SAT")->GetValue_int(qt_Value);
    QTest::mouseClick(vclqt::WidgetOf(f->btnSaveToVemora), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
}

TEST_F(TonvaleQt, StartsMaximisedShowsTheViewDragsABarAndHandsBack) {
    qttest::App("Tonvale_64", snipvex::InitProgramPeers);
    tonvaletest::WritePNG(ProgramFile("image.png"), *testimg::PhotoLike(64, 48, 3));
    bool splashGone = false, maximised = false, hiddenUnseen = true, regionsMatch = true;
    std::string grab = "not checked", regionMismatch;
    int sat = -1;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* f = dynamic_cast<TPellumin*>(vcl::Application->MainForm());
        if (!f || ++pass < 3) return; // let the window settle at its maximised size
        if (pass > 3) return;
        splashGone = snipvex::SplashForm == nullptr;
        QWidget* window = vclqt::WidgetOf(f);
        maximised = window && window->isMaximized();
        for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{f->pnlSkinScrollPanel1, f->spSkinExPanel3,
                                                                     f->pnlNavbar, f->Panel2, f->PictorView1}) {
            QWidget* w = vclqt::WidgetOf(c);
            if (!w || w->width() != c->Width() || w->height() != c->Height()) {
                regionsMatch = false;
                regionMismatch += c->Name + " ";
            }
        }
        for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{f->btnLassoSelection, f->btnZoom,
                                                                     f->TrackBar_SF_Radius, f->chkAutoColorCorrection})
            if (QWidget* w = vclqt::WidgetOf(c); w && w->isVisible()) hiddenUnseen = false;
        DrawDragSaturationAndSave(f, grab, sat);
    };
    const int exitCode = snipvex::RunStartup(TonvaleStartupPlan());
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(splashGone);
    EXPECT_TRUE(maximised);
    EXPECT_TRUE(regionsMatch) << regionMismatch;
    EXPECT_TRUE(hiddenUnseen);
    EXPECT_EQ(grab, "");
    EXPECT_EQ(sat, 64);
    EXPECT_TRUE(std::filesystem::exists(ProgramFile("Temp.png")));
    qttest::Pump();
}

// Run out of room for threads after the program has started (its pool's threads held at start, as
// the program's main does), the program draws its picture, takes a drag of a bar, saves through its
// button and closes, in a fresh copy of the test program stopped should it hang: Qt's styled
// scroll bars fill their track on its thread pool and wait for it.
struct TonvaleQtNoThreadsDeathTest : TonvaleQt {
    int DrawDragSaveClose() {
        ::alarm(60);
        qttest::App("Tonvale_64", snipvex::InitProgramPeers);
        if (vclqt::ReservePaintThreads() < 1) return 5;
        testchild::NoThreadToBeHad();
        tonvaletest::WritePNG(ProgramFile("image.png"), *testimg::PhotoLike(640, 480, 3));
        std::string grab = "not checked";
        int sat = -1, pass = 0;
        vcl::Application->OnIdle = [&](rtl::TObject*) {
            auto* f = dynamic_cast<TPellumin*>(vcl::Application->MainForm());
            if (!f || ++pass != 3) return;
            DrawDragSaturationAndSave(f, grab, sat);
        };
        const int code = snipvex::RunStartup(TonvaleStartupPlan());
        const bool saved = std::filesystem::exists(ProgramFile("Temp.png"));
        const bool ok = code == 0 && grab.empty() && sat == 64 && saved;
        if (!ok) std::fprintf(stderr, "exit %d, grab '%s', sat %d, saved %d\n", code, grab.c_str(), sat, saved);
        return ok ? 0 : 3;
    }
    // With no thread to be had from the start, the pool cannot be held: the program says so and
    // gives up (false) instead of going on to hang in its first paint.
    int RefusesWithAMessage() {
        ::alarm(60);
        qttest::App("Tonvale_64", snipvex::InitProgramPeers);
        testchild::NoThreadToBeHad();
        std::string said;
        QTimer::singleShot(100, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                said = box->text().toStdString();
                box->accept();
            }
        });
        const bool went = vclqt::ReservePaintThreadsOrSay("Tonvale_64");
        const bool ok = !went && said == "Not enough system resources to start Tonvale_64.";
        if (!ok) std::fprintf(stderr, "went on %d, said '%s'\n", went, said.c_str());
        return ok ? 0 : 3;
    }
};

TEST_F(TonvaleQtNoThreadsDeathTest, DrawsTakesABarSavesAndClosesWhenThreadsRunOutMidRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(DrawDragSaveClose()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TonvaleQtNoThreadsDeathTest, SaysItCannotStartWhenNoThreadCanStartAtAll) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RefusesWithAMessage()), ::testing::ExitedWithCode(0), "");
}

} // namespace
