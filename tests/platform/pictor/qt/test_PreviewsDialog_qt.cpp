// Offscreen smoke test of the previews dialog: the generic peers show the form with its pages,
// the chosen page's captioned controls and the painted preview. With PREVIEWS_DIALOG_GRAB set to
// a file name the dialog's picture is saved there (for looking at it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <cstdlib>
#include <set>

#include "platform/pictor/PreviewsDialog.h"
#include "platform/pictor/qt/IEViewQt.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

QApplication* App() { return qttest::App("test_PreviewsDialog_qt", ieqt::InitIEViewQt); }

} // namespace

TEST(PreviewsDialogQt, ShowsTheChosenPageWithCaptionsAndAPaintedPreview) {
    App();
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::PhotoLike(640, 480));
    const TPreviewEffects correction =
        PreviewEffects({peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen, peAutoEnhance});
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, view.Proc(), correction);
    d->SetBounds(40, 40, TPreviewsDialog::DefaultWidth, TPreviewsDialog::DefaultHeight);
    d->Show();
    d->PageControl()->UserSelectPage(1); // HSV
    d->UserSet("Hue", 90);
    d->UserSet("Saturation", 40);
    qttest::Pump(100);

    QWidget* form = vclqt::WidgetOf(d);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // The tabs are the pages, in order, with the chosen one current.
    QTabBar* tabs = form->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 9);
    EXPECT_EQ(tabs->tabText(0), "Contrast");
    EXPECT_EQ(tabs->tabText(8), "Auto-Enhance");
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The page's controls carry their captions.
    std::set<QString> labels;
    for (QLabel* l : form->findChildren<QLabel*>())
        if (l->isVisible()) labels.insert(l->text());
    for (const char* c : {"Hue", "Saturation", "Value"}) EXPECT_TRUE(labels.count(c)) << c;
    std::set<QString> buttons;
    for (QPushButton* b : form->findChildren<QPushButton*>())
        if (b->isVisible()) buttons.insert(b->text());
    for (const char* c : {"OK", "Cancel", "Reset"}) EXPECT_TRUE(buttons.count(c)) << c;

    // The preview shows what the view rendered, and it is the picture, not an empty area.
    QWidget* preview = vclqt::WidgetOf(d->PreviewView());
    ASSERT_NE(preview, nullptr);
    d->PreviewView()->Repaint();
    qttest::Pump(50);
    EXPECT_EQ(qttest::CompareGrab(preview, d->PreviewView()->FrontBuffer()), "");
    const QImage shot = preview->grab().toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50u);

    if (const char* file = std::getenv("PREVIEWS_DIALOG_GRAB")) form->grab().save(file);
    d->Free();
    qttest::Pump();
}
