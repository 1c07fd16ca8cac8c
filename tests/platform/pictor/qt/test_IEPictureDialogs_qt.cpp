// Offscreen test of the picture dialogs' Qt peer: the file dialog shows a preview (the save
// dialog's image, the open dialog's selected file), its "Advanced" button opens the chosen
// format's options with the model's values and writes them back on OK only; Execute goes
// through the peer and starts in the model's folder.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>

#include "platform/pictor/IEPictureDialogs.h"
#include "platform/pictor/qt/IEPictureDialogsQt.h"
#include "support/QtInkSupport.h"
#include "support/QtTestSupport.h"
#include "support/TestImageFiles.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

QApplication* App() { return qttest::App("test_IEPictureDialogs_qt", ieqt::InitPictureDialogsQt); }

const TIEFormatOption& OptionOf(const std::string& key) {
    for (const TIEFormatOption& o : IEFormatOptions())
        if (o.Key == key) return o;
    throw std::runtime_error("no option " + key);
}

int FilterEntryOf(const TOpenPictorDialog& d, const std::string& mask) {
    const std::vector<vcl::TFilterEntry> e = vcl::ParseFilter(d.Filter);
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].Masks[0] == mask) return static_cast<int>(i) + 1;
    return 0;
}

// The colour of the preview's picture at (x, y) of its pixmap.
QColor PreviewPixel(QLabel* preview, int x, int y) { return preview->pixmap().toImage().pixelColor(x, y); }

struct PictureDialogsQt : ::testing::Test {
    testimg::TempDir dir;
    void SetUp() override {
        App();
        vcl::DialogScript().Clear();
    }
    void TearDown() override {
        vcl::DialogScript().Clear();
        qttest::Pump();
    }
};

} // namespace

TEST_F(PictureDialogsQt, TheSaveDialogPreviewsItsImageAndOffersTheChosenFormatsOptions) {
    TSavePictorDialog model;
    model.AdvancedOptions = true;
    model.FilterIndex = FilterEntryOf(model, "*.jpg");
    auto img = testimg::Gradient(400, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x) img->Pixels_ie24RGB(x, y) = TRGB{20, 40, 220}; // red
    model.PreviewImage = img.get();
    ieqt::TPictureFileDialog dlg(model);
    ASSERT_NE(dlg.Preview(), nullptr);
    const QPixmap shown = dlg.Preview()->pixmap();
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(shown.width(), ieqt::TPictureFileDialog::PreviewSize);
    EXPECT_EQ(shown.width(), 2 * shown.height()); // the picture's aspect
    EXPECT_EQ(PreviewPixel(dlg.Preview(), 5, 5), QColor(220, 40, 20));

    // JPEG chosen: the button is there and its dialog shows the model's quality.
    ASSERT_NE(dlg.AdvancedButton(), nullptr);
    EXPECT_EQ(dlg.AdvancedButton()->text(), "Advanced");
    EXPECT_EQ(dlg.ChosenFileType(), ioJPEG);
    EXPECT_TRUE(dlg.AdvancedButton()->isEnabled());
    const TIEFormatOption& quality = OptionOf("JPEG_Quality");
    {
        ieqt::TFormatOptionsDialog options(model, ioJPEG);
        auto* spin = qobject_cast<QSpinBox*>(options.Editor(quality));
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->value(), 90);
        EXPECT_EQ(spin->minimum(), 1);
        EXPECT_EQ(spin->maximum(), 100);
        spin->setValue(35);
        options.reject(); // cancel keeps the model's value
    }
    EXPECT_EQ(model.OptionValue(quality), 90);
    {
        ieqt::TFormatOptionsDialog options(model, ioJPEG);
        qobject_cast<QSpinBox*>(options.Editor(quality))->setValue(35);
        options.accept();
    }
    EXPECT_EQ(model.OptionValue(quality), 35);

    // A typed name of another format decides; a format without options disables the button.
    auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText("out.tif");
    EXPECT_EQ(dlg.ChosenFileType(), ioTIFF);
    EXPECT_TRUE(dlg.AdvancedButton()->isEnabled());
    edit->setText("out.bmp");
    EXPECT_EQ(dlg.ChosenFileType(), ioBMP);
    EXPECT_FALSE(dlg.AdvancedButton()->isEnabled());
    edit->setText("out.tga");
    EXPECT_EQ(dlg.ChosenFileType(), ioTGA);
    EXPECT_TRUE(dlg.AdvancedButton()->isEnabled());
    edit->setText("out.pcx");
    EXPECT_EQ(dlg.ChosenFileType(), ioPCX);
    EXPECT_FALSE(dlg.AdvancedButton()->isEnabled());
    for (const char* name : {"out.gif", "out.jp2", "out.j2k"}) {
        edit->setText(name);
        EXPECT_TRUE(dlg.AdvancedButton()->isEnabled()) << name;
    }
}

TEST_F(PictureDialogsQt, TheChoiceOptionsStartAtThePacksDefault) {
    struct Case {
        TIOFileType type;
        const char* key;
        const char* title;
        const char* shown; // the pack's default
        const char* chosen;
        int value;
    };
    const Case cases[] = {{ioTIFF, "TIFF_Compression", "TIF Options", "Deflate (ZIP)", "LZW", ioTIFF_LZW},
                          {ioTGA, "TGA_Compressed", "TGA Options", "RLE", "None", 0},
                          {ioGIF, "GIF_Dithering", "GIF Options", "Error diffusion", "None", 0},
                          {ioJP2, "J2000_Lossless", "JP2 Options", "No", "Yes", 1},
                          {ioJ2K, "J2000_Lossless", "J2K Options", "No", "Yes", 1},
                          // A number row: the rate in per cent of the uncompressed size.
                          {ioJ2K, "J2000_Rate", "J2K Options", "100", "15", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.key);
        TSavePictorDialog model;
        const TIEFormatOption& option = OptionOf(c.key);
        ieqt::TFormatOptionsDialog options(model, c.type);
        EXPECT_EQ(options.windowTitle(), c.title);
        QWidget* editor = nullptr;
        for (const TIEFormatOption* row : IEFormatOptionsOf(c.type))
            if (std::string(row->Key) == c.key) editor = options.Editor(*row);
        ASSERT_NE(editor, nullptr);
        if (option.Choices.empty()) {
            auto* spin = qobject_cast<QSpinBox*>(editor);
            ASSERT_NE(spin, nullptr);
            EXPECT_EQ(spin->minimum(), option.Min);
            EXPECT_EQ(spin->maximum(), option.Max);
            EXPECT_EQ(spin->text(), c.shown);
            spin->setValue(QString(c.chosen).toInt());
        } else {
            auto* combo = qobject_cast<QComboBox*>(editor);
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->count(), static_cast<int>(option.Choices.size()));
            EXPECT_EQ(combo->currentText(), c.shown);
            combo->setCurrentText(c.chosen);
        }
        EXPECT_EQ(options.Editor(OptionOf("JPEG_Quality")), nullptr);
        options.accept();
        EXPECT_EQ(model.OptionValue(option), c.value);
        // The value reaches the writer's field.
        TPictorIO io(static_cast<TIEBitmap*>(nullptr));
        model.ApplyOptions(io);
        EXPECT_EQ(option.Get(io), c.value);
    }
}

TEST_F(PictureDialogsQt, TheOpenDialogPreviewsTheSelectedFileAndNothingElse) {
    auto img = testimg::Gradient(60, 120);
    testimg::WritePNG(dir.file("tall.png"), *img);
    testimg::WriteFileText(dir.file("broken.png"), "not a picture");
    TOpenPictorDialog model;
    ieqt::TPictureFileDialog dlg(model);
    ASSERT_NE(dlg.Preview(), nullptr);
    EXPECT_EQ(dlg.AdvancedButton(), nullptr); // nothing to set when reading
    emit dlg.currentChanged(QString::fromStdString(dir.file("tall.png")));
    ASSERT_FALSE(dlg.Preview()->pixmap().isNull());
    EXPECT_EQ(dlg.Preview()->pixmap().height(), 120);
    EXPECT_EQ(dlg.Preview()->pixmap().width(), 60);
    emit dlg.currentChanged(QString::fromStdString(dir.file("broken.png")));
    EXPECT_TRUE(dlg.Preview()->pixmap().isNull());
    EXPECT_EQ(dlg.Preview()->text(), "No preview");
    emit dlg.currentChanged(QString::fromStdString(dir.path())); // a folder
    EXPECT_TRUE(dlg.Preview()->pixmap().isNull());

    model.ShowPreview = false;
    ieqt::TPictureFileDialog plain(model);
    EXPECT_EQ(plain.Preview(), nullptr);
}

TEST_F(PictureDialogsQt, ThePictureDialogsHaveATitleAndACloseButtonOnly) {
    // The open dialog as Execute shows it.
    TOpenPictorDialog open;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<ieqt::TPictureFileDialog*>(w) && w->isVisible()) shown = w;
        }
        ASSERT_NE(shown, nullptr);
        seen = true;
        EXPECT_EQ(qttest::DialogFrameFaults(shown), "") << "open";
        static_cast<QDialog*>(shown)->reject();
    });
    EXPECT_FALSE(open.Execute());
    EXPECT_TRUE(seen);
    TSavePictorDialog save;
    save.AdvancedOptions = true;
    ieqt::TPictureFileDialog saveDialog(save);
    EXPECT_EQ(qttest::DialogFrameFaults(&saveDialog), "") << "save";
    ieqt::TFormatOptionsDialog options(save, ioJPEG, &saveDialog);
    EXPECT_EQ(qttest::DialogFrameFaults(&options), "") << "options";
}

TEST_F(PictureDialogsQt, TheOpenDialogFitsTheScreenWhateverTheLengthOfItsFilters) {
    TOpenPictorDialog model; // every format the pack reads, all of them in the first entry
    ieqt::TPictureFileDialog dlg(model);
    auto* types = dlg.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    int longest = 0;
    for (int i = 0; i < types->count(); ++i)
        longest = std::max(longest, types->fontMetrics().horizontalAdvance(types->itemText(i)));
    ASSERT_GT(longest, screen.width()) << "the filters would fit anyway: nothing to show";
    dlg.show();
    qttest::Pump();
    // The size the desktop gives the window when it is first shown.
    EXPECT_LE(dlg.sizeHint().width(), screen.width());
    EXPECT_LE(types->sizeHint().width(), screen.width() / 2);
    // As shown: the dialog inside the screen, the closed type list inside the dialog.
    EXPECT_TRUE(screen.contains(dlg.frameGeometry())) << dlg.frameGeometry().width();
    EXPECT_LE(types->width(), dlg.width());
    EXPECT_TRUE(dlg.rect().contains(QRect(types->mapTo(&dlg, QPoint(0, 0)), types->size())));
    // Dropped down, the entry of every format, wider than the screen, is cut at the right: its
    // row reads as the entry from its start nearly to its end (a cut in the middle would stray
    // from halfway on).
    types->setCurrentIndex(1);
    types->showPopup();
    qttest::Pump();
    QAbstractItemView* list = types->view();
    ASSERT_TRUE(list->isVisible());
    const QRect row = list->visualRect(list->model()->index(0, 0)) & list->viewport()->rect();
    const std::vector<int> shown = qttest::InkColumns(list->viewport()->grab().toImage().copy(row.adjusted(2, 2, -2, -2)));
    const std::vector<int> whole = qttest::TextInk(list->font(), types->itemText(0), row.height());
    const int span = (qttest::LastInk(shown) - qttest::FirstInk(shown)) * 9 / 10;
    ASSERT_GT(span, screen.width() / 2);
    int ink = 0;
    const int diff = qttest::InkDifference(shown, whole, span, &ink);
    EXPECT_LE(diff, ink / 5) << "of " << ink;
    types->hidePopup();
    // The side bar beside the preview: its entries whole ("Computer", not "Com...").
    auto* side = dlg.findChild<QAbstractItemView*>("sidebar");
    ASSERT_NE(side, nullptr);
    const int icon = side->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, side);
    for (int i = 0; i < side->model()->rowCount(side->rootIndex()); ++i) {
        const QString entry = side->model()->index(i, 0, side->rootIndex()).data().toString();
        EXPECT_GE(side->viewport()->width(), icon + 4 + side->fontMetrics().horizontalAdvance(entry)) << entry.toStdString();
    }
    // The entries themselves stay whole: each shows its description once, as the filter gives
    // it (the descriptions name their patterns already; Qt's own repeat of them is hidden).
    const std::vector<vcl::TFilterEntry> entries = vcl::ParseFilter(model.Filter);
    ASSERT_EQ(static_cast<size_t>(types->count()), entries.size());
    for (int i = 0; i < types->count(); ++i)
        EXPECT_EQ(types->itemText(i).toStdString(), entries[size_t(i)].Description);
    // An entry picked in the list is still read back as that entry of the filter.
    for (int i : {0, 1, 2, types->count() - 1}) {
        types->setCurrentIndex(i);
        EXPECT_EQ(vcl::FilterIndexFromQt(model.Filter, dlg.selectedNameFilter().toStdString()), i + 1) << i;
    }
    dlg.hide();
}

TEST_F(PictureDialogsQt, ExecuteShowsThePeerInTheModelsFolderAndTakesItsAnswer) {
    std::filesystem::create_directory(dir.file("photos"));
    TSavePictorDialog model;
    model.StartInFolderOf(dir.file("photos/a.jpg"));
    model.FilterIndex = FilterEntryOf(model, "*.png");
    QString seenFolder;
    QTimer::singleShot(0, [&] {
        auto* shown = dynamic_cast<ieqt::TPictureFileDialog*>(QApplication::activeModalWidget());
        if (!shown) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<ieqt::TPictureFileDialog*>(w); d && d->isVisible()) shown = d;
        }
        ASSERT_NE(shown, nullptr);
        seenFolder = shown->directory().absolutePath();
        shown->selectFile(QString::fromStdString(dir.file("photos/result")));
        static_cast<QDialog*>(shown)->accept(); // the file dialog's own accept takes the name
    });
    ASSERT_TRUE(model.Execute());
    EXPECT_EQ(seenFolder.toStdString(), dir.file("photos"));
    EXPECT_EQ(model.FileName, dir.file("photos/result.png"));
}
