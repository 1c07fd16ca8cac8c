// Offscreen test of the cut-out program's Open dialog on the Qt peers: its filter is the
// program's own, and files of the formats it names beside the common ones (Targa, PCX, icon and
// Windows Metafile), chosen in the dialog the user sees, open in the view by their content.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/WmfFixtures.h"
#include "snipvex/ProgramMain.h"
#include "snipvex/SnipvexStartup.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "../SnipvexTestSupport.h"

using namespace snipvex;

namespace {

struct SnipvexFilesQt : snipvextest::WindowTest {
    void SetUp() override {
        qttest::App("Snipvex_64", snipvex::InitProgramPeers);
        snipvextest::WindowTest::SetUp();
        rtl::ReleaseManualClock();
        // The dialogs the user sees, not the script's answers.
        vcl::SetDialogBackend(vclqt::QtDialogBackend());
    }
    void TearDown() override {
        vcl::SetDialogBackend(nullptr);
        snipvextest::WindowTest::TearDown();
    }
};

TEST_F(SnipvexFilesQt, OurOwnFormatsOpenThroughTheOpenDialog) {
    HandIn(*snipvextest::GreenPhoto(40, 30));
    auto photo = testimg::PhotoLike(23, 17, 5);
    struct Opened {
        std::string file;
        std::vector<uint8_t> bytes;
        const pictor::TIEBitmap* expected;
        std::string difference = "not loaded";
    };
    // A GIF holds at most 256 colours: a two-colour picture comes back exactly.
    auto twoColours = testimg::Checkerboard(23, 17, 4);
    const std::vector<uint8_t> icon = iotest::IconOfPng(pictor::io::WritePNG(*photo), 23, 17);
    // The metafile draws the photo's size in one colour.
    wmffixture::TWmfWriter flat;
    flat.Brush(200, 100, 50).Pen(5, 0, 0, 0, 0).Rectangle(-5, -5, 30, 30);
    pictor::TIEBitmap flatColour(23, 17, pictor::ie24RGB);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) flatColour.Row<pictor::TRGB>(y)[x] = pictor::TRGB{50, 100, 200};
    std::vector<Opened> opened = {{dir.file("photo.tga"), pictor::io::WriteTGA(*photo, true), photo.get()},
                                  {dir.file("photo.pcx"), pictor::io::WritePCX(*photo), photo.get()},
                                  {dir.file("photo.ico"), icon, photo.get()},
                                  {dir.file("flat.wmf"), flat.Bytes(0, 0, 23, 17, 96), &flatColour},
                                  {dir.file("two.gif"), pictor::io::WriteGIF(*twoColours, false), twoColours.get()}};
    for (const Opened& o : opened) iotest::WriteBytes(o.file, o.bytes);
    QStringList filters;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* s = dynamic_cast<TfrmAutoCutting*>(vcl::Application->MainForm());
        if (!s || ++pass != 3) return;
        f = s;
        for (Opened& o : opened) {
            qttest::WhenTheFileDialogShows([&o, &filters](QFileDialog& fd) {
                filters = fd.nameFilters();
                fd.selectFile(QString::fromStdString(o.file));
                static_cast<QDialog&>(fd).accept();
            });
            s->SpeedButton7Click(s);
            qttest::Pump();
            o.difference = testimg::CompareBitmaps(*s->PictorView1->Layers(0)->Bitmap(), *o.expected, false);
        }
        s->Close();
    };
    EXPECT_EQ(RunStartup(SnipvexStartupPlan()), 0);
    // The program's own list, in its order.
    const QStringList expected = {"All graphics (*.jpg *.jpeg *.gif *.tif *.tiff *.pcx *.png *.bmp *.wmf *.emf *.ico *.cur *.avi)",
                                  "JPEG Bitmap (JPG;JPEG) (*.jpg *.jpeg)",
                                  "CompuServe Bitmap (GIF) (*.gif)",
                                  "TIFF Bitmap (TIF;TIFF) (*.tif *.tiff)",
                                  "PaintBrush (PCX) (*.pcx)",
                                  "Portable Network Graphics (PNG) (*.png)",
                                  "Windows Bitmap (BMP) (*.bmp)",
                                  "OS/2 Bitmap (BMP) (*.bmp)",
                                  "Enhanced Windows Metafile (EMF) (*.emf)",
                                  "Windows Metafile (WMF) (*.wmf)",
                                  "Icon resource (ICO) (*.ico)",
                                  "Cursor Resource (CUR) (*.cur)",
                                  "Video for Windows (AVI) (*.avi)"};
    EXPECT_EQ(filters, expected);
    for (const Opened& o : opened) EXPECT_EQ(o.difference, "") << o.file;
    qttest::Pump();
}

} // namespace
