// Offscreen tests of how the peers present windows and controls: a maximised form opens
// maximised whatever its centring, border styles give their window hints, dialogs are wide
// enough for their texts, multi-line page controls lay out all their tabs, arrows and glyphs
// show under the application's style sheet, check boxes stay inside their bounds, and message
// boxes, the input box and labels show their text as plain text.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtInkSupport.h"
#include "support/QtTestSupport.h"

using namespace vcl;

namespace {

QApplication* App() { return qttest::App("test_vcl_Windows_qt"); }

struct WindowsTest : ::testing::Test {
    std::vector<TForm*> forms;
    void SetUp() override {
        App();
        DialogScript().Clear();
        TStyleManager::TrySetStyle("Windows");
    }
    void TearDown() override {
        for (TForm* f : forms) f->Free();
        TStyleManager::TrySetStyle("Windows");
        SetDialogBackend(nullptr);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TForm* NewForm(int w = 400, int h = 300) {
        TForm* f = CreateForm<TForm>(nullptr);
        f->SetBounds(10, 10, w, h);
        forms.push_back(f);
        return f;
    }
    template <typename T>
    T* Add(TForm* f, int l, int t, int w, int h) {
        T* c = new T(f);
        c->SetParent(f);
        c->SetBounds(l, t, w, h);
        return c;
    }
};

// Pixels of an image darker than below: ink on a light face (the style sheet's button borders
// are about 165 grey).
int DarkPixels(const QImage& image, const QRect& area, int below = 110) {
    int n = 0;
    const QImage g = image.convertToFormat(QImage::Format_RGB32);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(g.pixel(x, y)) < below) ++n;
    return n;
}

// The rightmost column holding dark ink, or -1.
int LastInkColumn(const QImage& image) {
    const QImage g = image.convertToFormat(QImage::Format_RGB32);
    for (int x = g.width() - 1; x >= 0; --x)
        for (int y = 0; y < g.height(); ++y)
            if (qGray(g.pixel(x, y)) < 110) return x;
    return -1;
}

// A dialog's frame: a title and a close button, no minimise or maximise.
void ExpectDialogHints(QWidget* w) { EXPECT_EQ(qttest::DialogFrameFaults(w), "") << w->windowTitle().toStdString(); }

} // namespace

TEST_F(WindowsTest, AMaximisedFormOpensMaximisedWhateverItsCentring) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (TPosition position : {poDesigned, poScreenCenter, poDesktopCenter}) {
        TForm* f = NewForm(available.width() / 2, available.height() / 2);
        f->Position = position;
        f->WindowState = wsMaximized;
        f->Show();
        qttest::Pump(20);
        QWidget* w = vclqt::WidgetOf(f);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isMaximized()) << "position " << position;
        EXPECT_TRUE(available.contains(w->frameGeometry())) << "position " << position;
        EXPECT_GE(w->width(), available.width() * 9 / 10) << "position " << position;
        EXPECT_EQ(f->WindowState, wsMaximized);
        // The model follows the window's size.
        EXPECT_EQ(f->Width(), w->width()) << "position " << position;
        f->Hide();
    }
}

TEST_F(WindowsTest, ACentredFormLiesInsideTheWorkArea) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int width, height;
    };
    // Smaller than the work area, and larger than it both ways.
    for (const Case c : {Case{available.width() / 2, available.height() / 3}, Case{available.width() + 200, available.height() + 100}}) {
        TForm* f = NewForm(c.width, c.height);
        f->Position = poScreenCenter;
        f->Show();
        qttest::Pump();
        QWidget* w = vclqt::WidgetOf(f);
        EXPECT_GE(w->x(), available.left()) << c.width;
        EXPECT_GE(w->y(), available.top()) << c.width;
        if (c.width < available.width()) {
            EXPECT_NEAR(w->x() - available.left(), available.right() + 1 - (w->x() + w->width()), 1);
        }
        f->Hide();
    }
}

TEST_F(WindowsTest, BorderStylesGiveTheirWindowHints) {
    struct Case {
        TFormBorderStyle style;
        bool frameless, minMax, tool;
    };
    const Case cases[] = {{bsNone, true, false, false},
                          {bsDialog, false, false, false},
                          {bsToolWindow, false, false, true},
                          {bsSizeToolWin, false, false, true},
                          {bsSingle, false, true, false},
                          {bsSizeable, false, true, false}};
    for (const Case& c : cases) {
        TForm* f = NewForm(200, 100);
        f->BorderStyle = c.style;
        f->Show();
        qttest::Pump();
        QWidget* w = vclqt::WidgetOf(f);
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_TRUE(w->isVisible()) << "style " << c.style;
        EXPECT_EQ(bool(flags & Qt::FramelessWindowHint), c.frameless) << "style " << c.style;
        EXPECT_EQ(w->windowType() == Qt::Tool, c.tool) << "style " << c.style;
        if (!c.minMax && !c.frameless) {
            EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "style " << c.style;
            EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << "style " << c.style;
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << "style " << c.style;
            EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << "style " << c.style;
        }
        if (c.minMax) {
            EXPECT_FALSE(flags & Qt::CustomizeWindowHint) << "style " << c.style; // the desktop's full frame
        }
        f->Hide();
    }
}

TEST_F(WindowsTest, MessageBoxesAndTheInputBoxHaveNoMinimiseOrMaximise) {
    const auto dialogHints = ExpectDialogHints;
    qttest::WithModalDialog([] { MessageDlg("Delete the layer?", mtConfirmation, mbYes | mbNo); },
                    [&](QWidget* w) {
                        EXPECT_NE(qobject_cast<QMessageBox*>(w), nullptr);
                        dialogHints(w);
                    });
    qttest::WithModalDialog([] { ShowMessage("There is no image to hand back."); }, dialogHints);
    std::string name = "Curve";
    qttest::WithModalDialog([&] { InputQuery("Give the curve a name", "Please type a name ", name); },
                    [&](QWidget* w) {
                        EXPECT_NE(qobject_cast<QInputDialog*>(w), nullptr);
                        dialogHints(w);
                    });
}

// A file name or a decoder's message may hold markup and control characters: every box shows it
// as plain text, as it was written, never as rich text.
TEST_F(WindowsTest, MessagesShowTheirTextAsPlainText) {
    const std::string text = "Cannot open \"<b>bold</b> & <img src=x>\x01.jp2\":\nthe decoder said <br>no";
    const QString shown = QString::fromStdString(text);
    ASSERT_TRUE(Qt::mightBeRichText(shown)); // what a label would take for rich text left to itself
    std::string value = "Curve";
    struct Case {
        const char* box;
        std::function<void()> show;
        bool messageBox; // a QMessageBox, whose own text is the message
    };
    const Case cases[] = {
        {"ShowMessage", [&] { ShowMessage(text); }, true},
        {"MessageDlg", [&] { MessageDlg(text, mtError, mbYes | mbNo); }, true},
        {"MessageBox", [&] { MessageBox(text, "<b>caption</b>", MB_OK); }, true},
        {"InputQuery", [&] { InputQuery("Name", text, value); }, false},
    };
    for (const Case& c : cases) {
        qttest::WithModalDialog(c.show, [&](QWidget* w) {
            QLabel* label = nullptr;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text() == shown) label = l;
            ASSERT_NE(label, nullptr) << c.box << ": no label holds the text as written";
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.box;
            if (c.messageBox) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr) << c.box;
                EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.box;
                EXPECT_EQ(box->text(), shown) << c.box;
            }
        });
    }
    // A label's caption, too, for whoever reads the label's text.
    TForm* f = NewForm();
    auto* l = Add<TLabel>(f, 10, 10, 300, 40);
    l->SetCaption(text);
    f->Show();
    qttest::Pump();
    auto* label = qobject_cast<QLabel*>(vclqt::WidgetOf(l));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), shown);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    f->Hide();
}

TEST_F(WindowsTest, TheFileDialogsHaveNoMinimiseOrMaximise) {
    TOpenDialog open;
    qttest::WithModalDialog([&] { EXPECT_FALSE(open.Execute()); },
                    [](QWidget* w) {
                        EXPECT_NE(qobject_cast<QFileDialog*>(w), nullptr);
                        ExpectDialogHints(w);
                    });
    TSaveDialog save;
    qttest::WithModalDialog([&] { EXPECT_FALSE(save.Execute()); }, ExpectDialogHints);
}

// The side bar shows its entries ("Computer", the home folder) whole, also after the splitter
// was dragged, or a width was saved, narrower than they are; it can still be made wider.
TEST_F(WindowsTest, TheFileDialogsSideBarShowsItsEntriesWhole) {
    const auto inspect = [](QWidget* w) {
        auto* side = w->findChild<QAbstractItemView*>("sidebar");
        auto* splitter = w->findChild<QSplitter*>("splitter");
        ASSERT_NE(side, nullptr);
        ASSERT_NE(splitter, nullptr);
        ASSERT_GE(side->model()->rowCount(side->rootIndex()), 1);
        const int icon = side->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, side);
        for (int narrow : {0, 20, 60}) {
            SCOPED_TRACE(narrow);
            splitter->setSizes({narrow, splitter->width() - narrow});
            qttest::Pump();
            const QFontMetrics fm(side->font());
            for (int i = 0; i < side->model()->rowCount(side->rootIndex()); ++i) {
                const QString entry = side->model()->index(i, 0, side->rootIndex()).data().toString();
                // The icon, its gap and the whole caption: an elided "Com..." needs less.
                EXPECT_GE(side->viewport()->width(), icon + 4 + fm.horizontalAdvance(entry)) << entry.toStdString();
            }
        }
        splitter->setSizes({260, splitter->width() - 260});
        qttest::Pump();
        EXPECT_GE(side->width(), 250) << "the side bar can be made wider";
    };
    TOpenDialog open;
    qttest::WithModalDialog([&] { EXPECT_FALSE(open.Execute()); }, inspect);
    TSaveDialog save;
    qttest::WithModalDialog([&] { EXPECT_FALSE(save.Execute()); }, inspect);
}

TEST_F(WindowsTest, TheInputBoxIsWideEnoughForItsTitleAndPrompt) {
    struct Case {
        const char* caption;
        const char* prompt;
    };
    const Case cases[] = {{"Give the curve a name", "Please type a name "},
                          {"Name", "A prompt much longer than any title a window manager would show in full"}};
    for (const Case& c : cases) {
        std::string value;
        qttest::WithModalDialog([&] { InputQuery(c.caption, c.prompt, value); },
                        [&](QWidget* w) {
                            const QFontMetrics fm(w->font());
                            // The title beside the frame's icon and three buttons of about 24 px.
                            EXPECT_GE(w->width(), fm.horizontalAdvance(c.caption) + 4 * 24) << c.caption;
                            EXPECT_GT(w->width(), fm.horizontalAdvance(c.prompt)) << c.caption;
                            EXPECT_EQ(w->windowTitle(), QString(c.caption));
                        });
    }
}

// A drop-down list is as wide as its longest item under either style, each item shown whole;
// the closed box shows its item from the first character, cut at the right where it must be.
// The lists of the cut-out window's chroma-key panel: its box is 176 pixels wide.
TEST_F(WindowsTest, ADropDownListIsAsWideAsItsLongestItem) {
    const std::vector<const char*> items = {"Click on Background", "Select Region of Background",
                                            "Select Foreground (subject)"};
    for (const char* style : {"Windows", "Aqua Light Slate"}) {
        SCOPED_TRACE(style);
        ASSERT_TRUE(TStyleManager::TrySetStyle(style));
        TForm* f = NewForm(420, 200);
        struct Box {
            TComboBox* combo;
            int width;
        };
        std::vector<Box> boxes;
        int top = 10;
        for (int width : {176, 112, 60}) {
            auto* combo = Add<TComboBox>(f, 10, top, width, 21);
            combo->Style = csDropDownList;
            for (const char* item : items) combo->Items.Add(item);
            combo->Items.Add(width == 112 ? "InverseColorDodge" : "Red");
            combo->SetItemIndex(1);
            boxes.push_back({combo, width});
            top += 30;
        }
        // A larger font set after the items: the list follows it.
        boxes[1].combo->Font.Name = "Tahoma";
        boxes[1].combo->Font.Height = -16;
        boxes[1].combo->FontChanged();
        f->Show();
        qttest::Pump();
        for (const Box& box : boxes) {
            auto* w = qobject_cast<QComboBox*>(vclqt::WidgetOf(box.combo));
            ASSERT_NE(w, nullptr);
            SCOPED_TRACE(box.width);
            EXPECT_EQ(w->width(), box.width); // the box keeps the form's width

            // Closed: the ink starts at the text field's left with the item's first letters.
            QStyleOptionComboBox opt;
            opt.initFrom(w);
            opt.editable = false;
            // Inside the frame's edge, which may run through the field's outer pixels.
            const QRect field = w->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w).adjusted(2, 2, -2, -2);
            const std::vector<int> shown = qttest::InkColumns(w->grab().toImage().copy(field));
            const int first = qttest::FirstInk(shown);
            ASSERT_GE(first, 0);
            EXPECT_LE(first, 4) << "the text starts at the left";
            const QString head = w->currentText().left(3); // "Sel", not an ellipsis
            const std::vector<int> want = qttest::TextInk(w->font(), head, field.height());
            int ink = 0;
            const int diff = qttest::InkDifference(shown, want, INT_MAX, &ink);
            EXPECT_LE(diff, ink / 3) << "the box starts with \"" << head.toStdString() << "\"";

            // Dropped down: each item's row shows all of the item's ink.
            w->showPopup();
            qttest::Pump();
            QAbstractItemView* view = w->view();
            ASSERT_TRUE(view->isVisible());
            const QImage rows = view->viewport()->grab().toImage();
            for (int i = 0; i < w->count(); ++i) {
                const QString text = w->itemText(i);
                SCOPED_TRACE(text.toStdString());
                const QRect r = view->visualRect(view->model()->index(i, 0)) & view->viewport()->rect();
                EXPECT_GE(view->viewport()->width(), QFontMetrics(view->font()).horizontalAdvance(text));
                // Inside the current item's frame.
                const std::vector<int> row = qttest::InkColumns(rows.copy(r.adjusted(2, 2, -2, -2)));
                const std::vector<int> full = qttest::TextInk(view->font(), text, r.height());
                using qttest::FirstInk;
                using qttest::LastInk;
                ASSERT_GE(FirstInk(row), 0);
                // An elided item ("Select Regio...f Background") is narrower than the whole one.
                EXPECT_GE(LastInk(row) - FirstInk(row), LastInk(full) - FirstInk(full) - 1);
                EXPECT_LT(r.left() + 2 + LastInk(row), view->viewport()->width() - 1);
            }
            w->hidePopup();
            qttest::Pump();
        }
    }
}

TEST_F(WindowsTest, AMultiLinePageControlShowsEveryTabInRows) {
    TForm* f = NewForm(700, 400);
    auto* pc = Add<TPageControl>(f, 0, 0, 681, 380);
    pc->Style = tsButtons;
    pc->SetMultiLine(true);
    const char* captions[] = {"Light Photo Eff", "Cool Random", "Painting  Effect", "Soft Light  ", "Canvas Effect",
                              "Wood Effect", "Multy Color Tone", "Red", "Green", "Blue", "ColorTone", "Double Color",
                              "Colorize"};
    for (const char* caption : captions) {
        auto* sheet = new TTabSheet(f);
        sheet->SetPageControl(pc);
        sheet->SetCaption(caption);
    }
    pc->SetActivePageIndex(2);
    f->Show();
    qttest::Pump();
    QWidget* pw = vclqt::WidgetOf(pc);
    const int n = static_cast<int>(std::size(captions));
    std::vector<QRect> tabs;
    int bottom = 0;
    for (int i = 0; i < n; ++i) {
        auto* b = pw->findChild<QToolButton*>(QString("tab%1").arg(i));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_TRUE(b->isVisible()) << captions[i];
        EXPECT_EQ(b->text(), QString(captions[i]));
        EXPECT_EQ(b->isChecked(), i == 2) << captions[i];
        const QRect r = b->geometry();
        EXPECT_TRUE(pw->rect().contains(r)) << captions[i];
        EXPECT_GE(r.width(), b->fontMetrics().horizontalAdvance(b->text()) + 2) << captions[i];
        for (const QRect& other : tabs) EXPECT_FALSE(other.intersects(r)) << captions[i];
        tabs.push_back(r);
        bottom = std::max(bottom, r.bottom() + 1);
    }
    EXPECT_GT(pc->TabRowCount(), 1);
    EXPECT_EQ(bottom, pc->TabRowCount() * pc->TabHeight);
    // The page starts below the last row and fills the rest.
    QWidget* page = vclqt::WidgetOf(pc->Pages(2));
    EXPECT_EQ(page->geometry().top(), bottom);
    EXPECT_EQ(page->geometry().bottom(), pw->height() - 1);
    EXPECT_FALSE(pw->findChild<QTabBar*>("tabs")->isVisible());
    // A click on a tab of the last row shows its page.
    pw->findChild<QToolButton*>(QString("tab%1").arg(n - 1))->click();
    EXPECT_EQ(pc->ActivePageIndex(), n - 1);
    EXPECT_TRUE(pw->findChild<QToolButton*>(QString("tab%1").arg(n - 1))->isChecked());
    EXPECT_FALSE(pw->findChild<QToolButton*>("tab2")->isChecked());
    // Wider, the same tabs need fewer rows and the page grows upwards.
    const int rows = pc->TabRowCount();
    pc->SetWidth(1600);
    qttest::Pump();
    EXPECT_LT(pc->TabRowCount(), rows);
    EXPECT_EQ(vclqt::WidgetOf(pc->Pages(n - 1))->geometry().top(), pc->TabRowCount() * pc->TabHeight);
}

TEST_F(WindowsTest, ArrowsAndGlyphsShowUnderTheStyleSheet) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    TForm* f = NewForm(400, 300);
    // Up-down arrows of the size the forms give them.
    auto* ud = Add<TUpDown>(f, 224, 32, 16, 21);
    // A single-row tab row too long for its control scrolls, with arrows on its buttons.
    auto* pc = Add<TPageControl>(f, 10, 100, 200, 120);
    for (int i = 0; i < 12; ++i) {
        auto* sheet = new TTabSheet(f);
        sheet->SetPageControl(pc);
        sheet->SetCaption("Category " + std::to_string(i));
    }
    // A 24 x 24 glyph in a 30 x 30 speed button: a solid dark square.
    auto* open = Add<TSpeedButton>(f, 8, 5, 30, 30);
    open->Glyph = TBitmap(24, 24, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            uint8_t* px = open->Glyph.ScanLine(y) + 4 * x;
            px[0] = px[1] = px[2] = 20, px[3] = 255;
        }
    f->Show();
    qttest::Pump();

    QWidget* udw = vclqt::WidgetOf(ud);
    for (const char* name : {"up", "down"}) {
        auto* b = udw->findChild<QToolButton*>(name);
        ASSERT_NE(b, nullptr);
        const QImage g = b->grab().toImage();
        EXPECT_GE(DarkPixels(g, g.rect(), 150), 3) << name << " arrow";
    }
    auto* tabs = vclqt::WidgetOf(pc)->findChild<QTabBar*>("tabs");
    QToolButton *left = nullptr, *right = nullptr;
    for (QToolButton* b : tabs->findChildren<QToolButton*>()) {
        if (b->isVisible() && b->arrowType() == Qt::LeftArrow) left = b;
        if (b->isVisible() && b->arrowType() == Qt::RightArrow) right = b;
    }
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    // Scrolled once, both can be pressed and both show their arrow.
    right->click();
    qttest::Pump();
    for (QToolButton* b : {left, right}) {
        EXPECT_TRUE(b->isEnabled());
        const QImage g = b->grab().toImage();
        EXPECT_GE(DarkPixels(g, g.rect(), 150), 3) << "tab scroll arrow " << b->arrowType();
    }
    // The glyph at its own size: a dark square 24 pixels across, not shrunk into the padding.
    const QImage g = vclqt::WidgetOf(open)->grab().toImage();
    int widest = 0;
    for (int y = 0; y < g.height(); ++y) widest = std::max(widest, DarkPixels(g, QRect(0, y, g.width(), 1), 60));
    EXPECT_GE(widest, 22);
}

TEST_F(WindowsTest, TheFileDialogsToolButtonsShowTheirIcons) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    QFileDialog dialog(nullptr, "Open");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    qttest::Pump();
    int checked = 0;
    for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton",
                             "detailModeButton"}) {
        auto* b = dialog.findChild<QToolButton*>(name);
        if (!b || !b->isVisible()) continue;
        ++checked;
        const QImage g = b->grab().toImage();
        // The icon's pixels differ from the button's own face at its centre.
        EXPECT_GE(DarkPixels(g, g.rect(), 150), 4) << name;
    }
    EXPECT_GT(checked, 0);
    dialog.hide();
}

TEST_F(WindowsTest, ACheckBoxDrawsItsIndicatorAndCaptionInsideItsBounds) {
    struct Case {
        int width, height;
        const char* caption;
    };
    // The live correction page's row of four, a short box, and one lower than the indicator.
    const Case cases[] = {{94, 20, "Auto Enhan 1"}, {94, 20, "Auto Enhan 4"}, {61, 17, "Preview"}, {120, 11, "Small box"}};
    for (const Case& c : cases) {
        TForm* f = NewForm(400, 100);
        f->Font.Name = "MS Sans Serif";
        f->Font.Height = -11;
        auto* box = Add<TCheckBox>(f, 4, 10, c.width, c.height);
        box->SetCaption(c.caption);
        box->SetChecked(true);
        // The same caption with room to spare: where its ink ends when nothing cuts it.
        auto* wide = Add<TCheckBox>(f, 4, 50, 380, c.height);
        wide->SetCaption(c.caption);
        wide->SetChecked(true);
        f->Show();
        qttest::Pump();
        auto* w = qobject_cast<QCheckBox*>(vclqt::WidgetOf(box));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->size(), QSize(c.width, c.height));
        const QImage g = w->grab().toImage();
        const QImage gw = vclqt::WidgetOf(wide)->grab().toImage();
        const int ink = LastInkColumn(g), wideInk = LastInkColumn(gw);
        ASSERT_GE(wideInk, 0) << c.caption;
        // Not cut: the caption ends before the right edge, no further left than with room;
        // scaling the indicator down may only move it left.
        EXPECT_LE(ink, c.width - 1 - 3) << c.caption; // a small gap before a neighbour
        EXPECT_LE(ink, wideInk) << c.caption;
        EXPECT_GE(ink, wideInk - 8) << c.caption;
        // A click on the caption's end toggles the box.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(std::max(0, ink - 2), c.height / 2));
        EXPECT_FALSE(box->Checked()) << c.caption;
        f->Hide();
    }
}
