// Offscreen test of the effects program's file dialogs on the Qt peers: the Open and Save dialogs
// the user sees list exactly the program's entries in its order, and files of our own small
// formats and a Windows Metafile chosen in the Open dialog open in the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "glintor/GlintorStartup.h"
#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "platform/pictor/WmfFixtures.h"
#include "platform/vcl/Dialogs.h"
#include "snipvex/ProgramMain.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"
#include "../GlintorTestSupport.h"

using namespace glintor;

namespace {

const std::vector<std::string> OpenEntries = {
    "File grafici comuni", "Tutti", "JPEG Bitmap", "TIFF Bitmap", "CompuServe Bitmap", "PaintBrush",
    "Windows Bitmap", "Windows Icon", "Windows Cursor", "Portable Network Graphics", "DICOM Bitmap",
    "Windows Metafile", "Enhanced Windows Metafile", "Targa Bitmap", "Portable Pixmap/GrayMap/BitMap",
    "Wireless Bitmap", "JPEG2000", "JPEG2000 Code Stream", "Multipage PCX", "Camera RAW", "Photoshop PSD",
    "Vectorial objects", "Layers", "Layers and objects", "Microsoft HD Photo", "Video for Windows", "Mpeg",
    "Windows Media Video"};

const std::vector<std::string> SaveEntries = {
    "JPEG Bitmap (JPG) (*.jpg)",        "CompuServe Bitmap (GIF) (*.gif)", "TIFF Bitmap (TIF) (*.tif)",
    "PaintBrush (PCX) (*.pcx)",         "Portable Network Graphics (PNG) (*.png)",
    "Windows Bitmap (BMP) (*.bmp)",     "OS/2 Bitmap (BMP) (*.bmp)",       "Targa Bitmap (TGA) (*.tga)",
    "Portable PixMap (PXM) (*.pxm)",    "Portable PixMap (PPM) (*.ppm)",   "Portable GreyMap (PGM) (*.pgm)",
    "Portable Bitmap (PBM) (*.pbm)",    "JPEG2000 (JP2) (*.jp2)",          "JPEG2000 Code Stream (J2K) (*.j2k)",
    "Multipage PCX (DCX) (*.dcx)"};

struct GlintorFilesQt : glintortest::WindowTest {
    void SetUp() override {
        qttest::App("Glintor_64", snipvex::InitProgramPeers, QSize(1920, 1080)); // maximised: all of the 1366 x 786 form
        glintortest::WindowTest::SetUp();
        // The dialogs the user sees, not the script's answers.
        vcl::SetDialogBackend(vclqt::QtDialogBackend());
    }
    void TearDown() override {
        vcl::SetDialogBackend(nullptr);
        glintortest::WindowTest::TearDown();
    }
};

TEST_F(GlintorFilesQt, TheDialogsListTheFormatsInOrderAndOurOwnFormatsOpen) {
    HandIn(*testimg::PhotoLike(40, 30, 3));
    auto photo = testimg::PhotoLike(23, 17, 5);
    // A GIF holds at most 256 colours: a two-colour picture comes back exactly.
    auto twoColours = testimg::Checkerboard(23, 17, 4);
    struct Opened {
        std::string file;
        const pictor::TIEBitmap* expected = nullptr;
        int width = 0, height = 0;
        std::string difference = "not loaded";
    };
    std::vector<Opened> opened;
    for (const char* ext : {"tga", "pcx", "dcx", "gif"}) {
        pictor::TIEBitmap* picture = std::string(ext) == "gif" ? twoColours.get() : photo.get();
        opened.push_back({dir.file(std::string("photo.") + ext), picture});
        pictor::TPictorIO(picture).SaveToFile(opened.back().file);
    }
    const std::string metafile = dir.file("picture.wmf");
    iotest::WriteBytes(metafile, wmffixture::Picture(1).Bytes(0, 0, 200, 100, 96));
    pictor::TRGB metafileInside{}, metafileOutside{};
    int metafileWidth = 0, metafileHeight = 0;
    QStringList openFilters, saveFilters;
    int pass = 0;
    vcl::Application->OnIdle = [&](rtl::TObject*) {
        auto* g = dynamic_cast<TfrmGlintor*>(vcl::Application->MainForm());
        if (!g || ++pass != 3) return;
        f = g;
        for (Opened& o : opened) {
            qttest::WhenTheFileDialogShows([&](QFileDialog& fd) {
                openFilters = fd.nameFilters();
                fd.selectFile(QString::fromStdString(o.file));
                static_cast<QDialog&>(fd).accept();
            });
            g->btnBrowseFolderClick(g);
            qttest::Pump();
            pictor::TIEBitmap* shown = g->PictorView1->IEBitmap();
            o.width = shown->Width();
            o.height = shown->Height();
            o.difference = testimg::CompareBitmaps(*shown, *o.expected, false);
        }
        qttest::WhenTheFileDialogShows([&](QFileDialog& fd) {
            fd.selectFile(QString::fromStdString(metafile));
            static_cast<QDialog&>(fd).accept();
        });
        g->btnBrowseFolderClick(g);
        qttest::Pump();
        if (pictor::TIEBitmap* shown = g->PictorView1->IEBitmap(); shown->Width() == 200 && shown->Height() == 100) {
            metafileWidth = shown->Width();
            metafileHeight = shown->Height();
            metafileInside = shown->Row<pictor::TRGB>(40)[70];
            metafileOutside = shown->Row<pictor::TRGB>(5)[5];
        }
        qttest::WhenTheFileDialogShows([&](QFileDialog& fd) {
            saveFilters = fd.nameFilters();
            static_cast<QDialog&>(fd).reject();
        });
        g->btnSaveClick(g);
        qttest::Pump();
        g->Close();
    };
    EXPECT_EQ(snipvex::RunStartup(GlintorStartupPlan()), 0);
    // What the dialogs show is the pack's table, in the program's order.
    auto shown = [](const QStringList& l) {
        std::vector<std::string> v;
        for (const QString& s : l) v.push_back(s.toStdString());
        return v;
    };
    EXPECT_EQ(shown(openFilters), vcl::FilterToQt(pictor::IEOpenDialogFilter()));
    EXPECT_EQ(shown(saveFilters), vcl::FilterToQt(pictor::IESaveDialogFilter()));
    // The Open dialog: the program's 28 captions in order, each with its patterns in parentheses.
    const std::vector<vcl::TFilterEntry> open = vcl::ParseFilter(pictor::IEOpenDialogFilter());
    ASSERT_EQ(open.size(), OpenEntries.size());
    ASSERT_EQ(openFilters.size(), qsizetype(OpenEntries.size()));
    for (size_t i = 0; i < OpenEntries.size(); ++i)
        EXPECT_EQ(open[i].Description.rfind(OpenEntries[i] + " (", 0), 0u) << i << ": " << open[i].Description;
    EXPECT_EQ(open[1].Description, "Tutti (*.*)");
    // The common entry holds every format's patterns, the metafile's among them.
    for (const char* pattern : {"*.jpg", "*.wmf", "*.emf", "*.tga", "*.psd", "*.wmv"})
        EXPECT_NE(open[0].Description.find(pattern), std::string::npos) << pattern;
    EXPECT_EQ(open[11].Description, "Windows Metafile (*.wmf)");
    EXPECT_EQ(open[11].Masks, std::vector<std::string>{"*.wmf"});
    EXPECT_EQ(open[12].Description, "Enhanced Windows Metafile (*.emf)");
    // The Save dialog: exactly the program's 15 entries.
    EXPECT_EQ(shown(saveFilters), SaveEntries);
    for (const Opened& o : opened) {
        EXPECT_EQ(o.width, 23) << o.file;
        EXPECT_EQ(o.height, 17) << o.file;
        EXPECT_EQ(o.difference, "") << o.file;
    }
    // The metafile: its picture at its own size, red inside the rectangle, white in the margin.
    EXPECT_EQ(metafileWidth, 200);
    EXPECT_EQ(metafileHeight, 100);
    EXPECT_EQ(metafileInside, (pictor::TRGB{0, 0, 255}));
    EXPECT_EQ(metafileOutside, (pictor::TRGB{255, 255, 255}));
    qttest::Pump();
}

} // namespace
