// The curves dialog on the offscreen Qt platform: the generic peers show it, the curve area's
// widget shows what the model drew, and a pointer move without a button reaches the crosshair.
// With CURVES_SCREENSHOT set, the whole dialog is saved there as a PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pictor/IEView.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "support/TestImages.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;

TEST(CurvesDialogQt, ShowsTheCurveAreaAndFollowsThePointer) {
    qttest::App("test_uCurvesCorrection_qt", ieqt::InitIEViewQt);
    testimg::TempDir dir;
    const std::string savedExe = vcl::Application->ExeName();
    vcl::Application->SetExeName(dir.path() + "/Tonvale_64");
    pictor::TPictorView main;
    main.SetClientSize(800, 600);
    main.IEBitmap()->Assign(*testimg::PhotoLike(900, 600));
    auto* d = vcl::CreateForm<TFormCurvesCorrection>(nullptr, &main);
    d->LoadImage(*main.IEBitmap());
    d->SetCurve("0,0,70,110,180,200,255,255|0,0,255,255|0,0,255,255|0,0,255,255");
    d->Show();
    qttest::Pump(50);
    QWidget* curve = vclqt::WidgetOf(d->imgCurve);
    ASSERT_NE(curve, nullptr);
    EXPECT_TRUE(curve->hasMouseTracking());
    QTest::mouseMove(curve, QPoint(8 + 128, 100));
    qttest::Pump(20);
    EXPECT_EQ(CrossX, 128);
    d->imgCurve->PaintControl();
    EXPECT_EQ(qttest::CompareGrab(curve, d->imgCurve->Surface()), "");
    // The preset label shows its text without the accelerator mark, clear of its combo box.
    EXPECT_EQ(d->labPreset->Lines(), std::vector<std::string>{"Preset:"});
    EXPECT_LE(d->labPreset->Left() + d->labPreset->Width(), d->cbPreset->Left());
    if (const char* out = std::getenv("CURVES_SCREENSHOT"))
        vclqt::WidgetOf(d)->grab().toImage().save(QString::fromUtf8(out));
    d->Free();
    qttest::Pump();
    vcl::Application->SetExeName(savedExe);
}
