// Offscreen smoke test of the effects program's real start-up on the Qt peers: the thirteen tabs
// and the Effect Style column show, the reachable command bar controls are on screen and the
// others not, a double-click on a thumbnail's widget lays the effect layer, and closing the
// window joins the idle paint worker, ten times over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include <string>
#include <vector>

#include <unistd.h>

#include "glintor/GlintorStartup.h"
#include "snipvex/ProgramMain.h"
#include "support/ChildProcess.h"
#include "support/QtTestSupport.h"
#include "../GlintorTestSupport.h"

using namespace glintor;

namespace {

struct GlintorQt : glintortest::WindowTest {
    void SetUp() override {
        qttest::App("Glintor_64", snipvex::InitProgramPeers, QSize(1920, 1080)); // maximised: all of the 1366 x 786 form
        glintortest::WindowTest::SetUp();
    }
};

TEST_F(GlintorQt, TabsColumnBarAndADoubleClickOnAThumbnail) {
    AddEffect(1, "glow", *testimg::PhotoLike(24, 16, 2));
    AddStyle("fade", *glintortest::HalfWhiteMask(24, 16));
    HandIn(*testimg::PhotoLike(64, 48, 3));
    std::vector<std::string> tabs;
    std::string shownWrong;
    bool columnShown = false;
    int layersAfter = 0;
    pictor::TIERenderOperation op = pictor::ielNormal;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* g = dynamic_cast<TfrmGlintor*>(vcl::Application->MainForm());
        if (!g || ++pass != 3) return;
        f = g;
        if (auto* bar = vclqt::WidgetOf(g->PageControl1)->findChild<QTabBar*>("tabs"))
            for (int i = 0; i < bar->count(); ++i) tabs.push_back(bar->tabText(i).toStdString());
        QWidget* column = vclqt::WidgetOf(g->iemEffectStyle);
        columnShown = column && column->isVisible() && vclqt::WidgetOf(g->scExPanel1)->isVisible();
        // What the bar's 63 pixels let through is on screen; what lies below is not reachable.
        for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{
                 g->cxVisible, g->btnBrowseFolder, g->btnSave, g->SpeedButton2, g->SpeedButton5, g->btn2,
                 g->SpeedButton30, g->spSkinSpeedButton8, g->tbTransparency}) {
            QWidget* w = vclqt::WidgetOf(c);
            if (!w || !w->isVisible() || !c->IsReachable()) shownWrong += c->Name + " ";
        }
        for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{g->ListBox1, g->cboBlendModes,
                                                                     g->Button_DeleteLayer, g->cmdMergeLayersClick})
            if (c->IsReachable()) shownWrong += c->Name + " ";
        // A double-click on the first thumbnail of "Cool Random".
        g->PageControl1->SetActivePage(g->CategorySheets[1]);
        qttest::Pump();
        QWidget* thumbs = vclqt::WidgetOf(g->iemScreen);
        const rtl::TRect cell = g->iemScreen->ThumbRect(0);
        if (thumbs) {
            const QPoint at((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
            QTest::mouseDClick(thumbs, Qt::LeftButton, Qt::NoModifier, at);
            qttest::Pump();
        }
        layersAfter = g->PictorView1->LayersCount();
        if (layersAfter > 1) op = g->PictorView1->Layers(1)->Operation;
        g->Close();
    };
    EXPECT_EQ(snipvex::RunStartup(GlintorStartupPlan()), 0);
    ASSERT_EQ(tabs.size(), 13u);
    EXPECT_EQ(tabs[0], "Light Photo Eff");
    EXPECT_EQ(tabs[12], "Colorize");
    EXPECT_TRUE(columnShown);
    EXPECT_EQ(shownWrong, "");
    EXPECT_EQ(layersAfter, 2);
    EXPECT_EQ(op, pictor::ielScreen);
    qttest::Pump();
}

TEST_F(GlintorQt, ClosingTheWindowJoinsTheIdlePaintWorkerTenTimesOver) {
    HandIn(*testimg::PhotoLike(32, 24, 4));
    for (int i = 0; i < 10; ++i) {
        Create();
        f->Show();
        qttest::Pump();
        EXPECT_FALSE(f->PE_MANAGER->IsRunning()) << i;
        f->Close();
        vcl::Application->DestroyComponents();
        EXPECT_EQ(frmGlintor, nullptr) << i;
        f = nullptr;
        qttest::Pump();
    }
}

// Run out of room for threads after the program has started (its pool's threads held at start, as
// the program's main does), the program draws its picture, turns to a tab, lays an effect by a
// double-click on its thumbnail and closes, in a fresh copy of the test program stopped should it
// hang: Qt's styled scroll bars fill their track on its thread pool and wait for it.
struct GlintorQtNoThreadsDeathTest : GlintorQt {
    int DrawLayCloseInAProcessWithoutThreads() {
        ::alarm(60);
        if (vclqt::ReservePaintThreads() < 1) return 5;
        testchild::NoThreadToBeHad();
        AddEffect(1, "glow", *testimg::PhotoLike(24, 16, 2));
        HandIn(*testimg::PhotoLike(640, 480, 3));
        std::string grab = "not checked";
        int layersAfter = 0, pass = 0;
        vcl::Application->OnIdle = [&](rtl::TObject*) {
            auto* g = dynamic_cast<TfrmGlintor*>(vcl::Application->MainForm());
            if (!g || ++pass != 3) return;
            f = g;
            g->PictorView1->Repaint();
            qttest::Pump();
            grab = qttest::CompareGrab(vclqt::WidgetOf(g->PictorView1), g->PictorView1->FrontBuffer());
            g->PageControl1->SetActivePage(g->CategorySheets[1]);
            qttest::Pump();
            const rtl::TRect cell = g->iemScreen->ThumbRect(0);
            if (QWidget* thumbs = vclqt::WidgetOf(g->iemScreen)) {
                QTest::mouseDClick(thumbs, Qt::LeftButton, Qt::NoModifier,
                                   QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
                qttest::Pump();
            }
            layersAfter = g->PictorView1->LayersCount();
            g->Close();
        };
        const int code = snipvex::RunStartup(GlintorStartupPlan());
        const bool ok = code == 0 && grab.empty() && layersAfter == 2;
        if (!ok) std::fprintf(stderr, "exit %d, grab '%s', layers %d\n", code, grab.c_str(), layersAfter);
        return ok ? 0 : 3;
    }
};

TEST_F(GlintorQtNoThreadsDeathTest, DrawsLaysAnEffectAndClosesWhenThreadsRunOutMidRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(DrawLayCloseInAProcessWithoutThreads()), ::testing::ExitedWithCode(0), "");
}

} // namespace
