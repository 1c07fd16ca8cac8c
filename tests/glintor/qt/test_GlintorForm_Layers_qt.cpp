// Offscreen smoke test of the effect layer's controls on the Qt peers: a drag of the opacity
// slider reaches layer 1, the "All Correction " button opens the previews dialog, whose Cancel
// leaves the layer, and a click on "Rotate Effect" turns the effect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <string>

#include "glintor/GlintorStartup.h"
#include "platform/pictor/PreviewsDialog.h"
#include "snipvex/ProgramMain.h"
#include "support/QtTestSupport.h"
#include "../GlintorTestSupport.h"

using namespace glintor;

namespace {

struct GlintorLayersQt : glintortest::WindowTest {
    void SetUp() override {
        qttest::App("Glintor_64", snipvex::InitProgramPeers, QSize(1920, 1080)); // maximised: all of the 1366 x 786 form
        glintortest::WindowTest::SetUp();
    }
};

TEST_F(GlintorLayersQt, TheSliderReachesTheEffectLayerAndThePreviewsDialogCancels) {
    AddEffect(1, "glow", *testimg::PhotoLike(24, 16, 2));
    HandIn(*testimg::PhotoLike(64, 48, 3));
    double opacity = -1;
    bool dialogShown = false, layerKept = false;
    int turnedWidth = 0;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* g = dynamic_cast<TfrmGlintor*>(vcl::Application->MainForm());
        if (!g || ++pass != 3) return;
        f = g;
        g->iemScreenDblClick(g);
        if (auto* slider = qobject_cast<QSlider*>(vclqt::WidgetOf(g->tbTransparency))) {
            slider->setSliderDown(true);
            slider->setSliderPosition(37);
            slider->setSliderDown(false);
            qttest::Pump();
        }
        opacity = g->PictorView1->Layers(1)->Opacity;
        const auto before = testimg::Clone(*g->PictorView1->Layers(1)->Bitmap());
        vcl::DialogScript().Modal([&](vcl::TCustomForm& form) {
            auto* d = dynamic_cast<pictor::TPreviewsDialog*>(&form);
            dialogShown = d != nullptr;
            if (!d) return vcl::mrCancel;
            d->CancelButton()->Click();
            return d->ModalResult();
        });
        QTest::mouseClick(vclqt::WidgetOf(g->btn2), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        qttest::Pump();
        layerKept = testimg::CompareBitmaps(*g->PictorView1->Layers(1)->Bitmap(), *before) == "";
        QTest::mouseClick(vclqt::WidgetOf(g->SpeedButton30), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        qttest::Pump();
        turnedWidth = g->PictorView1->Layers(1)->BitmapWidth();
        g->Close();
    };
    EXPECT_EQ(snipvex::RunStartup(GlintorStartupPlan()), 0);
    EXPECT_DOUBLE_EQ(opacity, 0.37);
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(layerKept);
    EXPECT_EQ(turnedWidth, 16);
    qttest::Pump();
}

} // namespace
