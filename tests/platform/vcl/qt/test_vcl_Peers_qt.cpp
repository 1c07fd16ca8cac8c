// Offscreen smoke tests of the Qt peers: a model change shows in the widget, the user's input
// on the widget reaches the model (once: no echo), and the loop runs our pending work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"
#include "platform/rtl/Sanitizer.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"

using namespace vcl;

namespace {

QApplication* App() { return qttest::App("test_vcl_Peers_qt"); }

struct PeersTest : ::testing::Test {
    TForm* form = nullptr;
    void SetUp() override {
        App();
        DialogScript().Clear();
        form = CreateForm<TForm>(nullptr);
        form->SetBounds(10, 10, 400, 300);
        form->SetCaption("Smoke");
    }
    void TearDown() override {
        if (form) form->Free();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename T>
    T* Add(int l, int t, int w, int h, TWinControl* parent = nullptr) {
        T* c = new T(form);
        c->SetParent(parent ? parent : form);
        c->SetBounds(l, t, w, h);
        return c;
    }
    template <typename W>
    W* Widget(TControl* c) {
        return qobject_cast<W*>(vclqt::WidgetOf(c));
    }
};

} // namespace

TEST_F(PeersTest, FormShowsMovesAndClosesThroughTheModel) {
    form->Show();
    QWidget* w = vclqt::WidgetOf(form);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Smoke");
    EXPECT_EQ(w->size(), QSize(400, 300));
    form->SetCaption("Renamed");
    EXPECT_EQ(w->windowTitle(), "Renamed");
    form->SetWidth(500);
    EXPECT_EQ(w->width(), 500);
    int closes = 0;
    form->OnClose = [&](rtl::TObject*, TCloseAction&) { ++closes; };
    w->close(); // the window's close button asks the model
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PeersTest, TheMainMenuShowsAsABarAboveTheClientArea) {
    auto* menu = new TMainMenu(form);
    auto* file = new TMenuItem(form);
    file->Caption = "&File";
    menu->Items()->Add(file);
    auto* open = new TMenuItem(form);
    open->Caption = "&Open File";
    open->ShortCut = ShortCut('O', ssCtrl);
    file->Add(open);
    auto* line = new TMenuItem(form);
    line->Caption = "-";
    file->Add(line);
    auto* hidden = new TMenuItem(form);
    hidden->Caption = "Hidden";
    hidden->Visible = false;
    file->Add(hidden);
    auto* help = new TMenuItem(form);
    help->Caption = "&Help";
    menu->Items()->Add(help);
    auto* about = new TMenuItem(form);
    about->Caption = "&About...";
    help->Add(about);
    form->Menu = menu;
    auto* b = Add<TButton>(10, 10, 80, 25);
    int opened = 0;
    open->OnClick = [&](rtl::TObject*) { ++opened; };
    form->Show();
    QWidget* w = vclqt::WidgetOf(form);
    auto* bar = w->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "&File");
    EXPECT_EQ(bar->actions()[1]->text(), "&Help");
    QMenu* fileMenu = bar->actions()[0]->menu();
    ASSERT_NE(fileMenu, nullptr);
    ASSERT_EQ(fileMenu->actions().size(), 2); // the hidden item is left out
    EXPECT_EQ(fileMenu->actions()[0]->text(), "&Open File\tCtrl+O");
    EXPECT_TRUE(fileMenu->actions()[1]->isSeparator());
    // The client area lies below the bar: the model's sizes stay the client's.
    const int top = vclqt::ClientTop(w);
    EXPECT_GT(top, 0);
    EXPECT_EQ(bar->height(), top);
    EXPECT_EQ(Widget<QPushButton>(b)->geometry(), QRect(10, 10 + top, 80, 25));
    EXPECT_EQ(w->height(), 300 + top);
    EXPECT_EQ(form->Height(), 300);
    fileMenu->actions()[0]->trigger();
    EXPECT_EQ(opened, 1);
    // A form without a menu has no bar and no offset.
    form->Hide();
    form->Menu = nullptr;
    form->Show();
    EXPECT_EQ(w->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(vclqt::ClientTop(w), 0);
    EXPECT_EQ(Widget<QPushButton>(b)->geometry(), QRect(10, 10, 80, 25));
}

// A point of the screen turns, through the model, into the client point of the widget that lies
// under it (the pointer a paint stroke samples): below a menu bar, after one goes, and after a move.
TEST_F(PeersTest, AScreenPointMapsToTheClientPointOfTheWidgetUnderIt) {
    auto* menu = new TMainMenu(form);
    auto* file = new TMenuItem(form);
    file->Caption = "&File";
    menu->Items()->Add(file);
    auto* panel = Add<TPanel>(30, 40, 200, 150);
    auto* b = Add<TButton>(12, 14, 80, 25, panel);
    const struct {
        bool menu;
        int left, top;
    } cases[] = {{true, 10, 10}, {false, 10, 10}, {true, 10, 10}, {true, 60, 35}};
    for (const auto& c : cases) {
        form->Hide();
        form->Menu = c.menu ? menu : nullptr;
        form->SetBounds(c.left, c.top, 400, 300);
        form->Show();
        QCoreApplication::processEvents();
        QWidget* w = vclqt::WidgetOf(b);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(vclqt::ClientTop(vclqt::WidgetOf(form)) > 0, c.menu);
        const QPoint g = w->mapToGlobal(QPoint(7, 9));
        EXPECT_EQ(b->ScreenToClient(rtl::Point(g.x(), g.y())), rtl::Point(7, 9)) << c.menu << " " << c.left;
        EXPECT_EQ(b->ClientToScreen(rtl::Point(7, 9)), rtl::Point(g.x(), g.y())) << c.menu << " " << c.left;
    }
    form->Menu = nullptr;
}

TEST_F(PeersTest, ButtonMirrorsItsCaptionAndReportsClicks) {
    auto* b = Add<TButton>(10, 10, 80, 25);
    form->Show();
    auto* w = Widget<QPushButton>(b);
    ASSERT_NE(w, nullptr);
    b->SetCaption("Apply");
    EXPECT_EQ(w->text(), "Apply");
    EXPECT_EQ(w->geometry(), QRect(10, 10, 80, 25));
    int clicks = 0;
    b->OnClick = [&](rtl::TObject*) { ++clicks; };
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    b->SetEnabled(false);
    EXPECT_FALSE(w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PeersTest, CheckAndRadioButtonsFireOncePerChange) {
    auto* cb = Add<TCheckBox>(10, 10, 100, 20);
    auto* r1 = Add<TRadioButton>(10, 40, 100, 20);
    auto* r2 = Add<TRadioButton>(10, 70, 100, 20);
    form->Show();
    int cbClicks = 0, r1Clicks = 0, r2Clicks = 0;
    cb->OnClick = [&](rtl::TObject*) { ++cbClicks; };
    r1->OnClick = [&](rtl::TObject*) { ++r1Clicks; };
    r2->OnClick = [&](rtl::TObject*) { ++r2Clicks; };
    cb->SetChecked(true);
    EXPECT_TRUE(Widget<QCheckBox>(cb)->isChecked());
    EXPECT_EQ(cbClicks, 1);
    // On the box itself: a button without text has no other hit area.
    QTest::mouseClick(Widget<QCheckBox>(cb), Qt::LeftButton, {}, QPoint(6, 10));
    EXPECT_FALSE(cb->Checked());
    EXPECT_FALSE(Widget<QCheckBox>(cb)->isChecked());
    EXPECT_EQ(cbClicks, 2);
    r1->SetChecked(true);
    QTest::mouseClick(Widget<QRadioButton>(r2), Qt::LeftButton, {}, QPoint(6, 10));
    EXPECT_TRUE(r2->Checked());
    EXPECT_FALSE(r1->Checked());
    EXPECT_FALSE(Widget<QRadioButton>(r1)->isChecked());
    EXPECT_EQ(r1Clicks, 1);
    EXPECT_EQ(r2Clicks, 1);
}

TEST_F(PeersTest, EditTypingReachesTheModelOncePerKey) {
    auto* e = Add<TEdit>(10, 10, 120, 22);
    form->Show();
    auto* w = Widget<QLineEdit>(e);
    int changes = 0;
    e->OnChange = [&](rtl::TObject*) { ++changes; };
    e->SetText("4");
    EXPECT_EQ(w->text(), "4");
    EXPECT_EQ(changes, 1);
    w->setFocus();
    QTest::keyClicks(w, "27");
    EXPECT_EQ(e->Text(), "427");
    EXPECT_EQ(changes, 3);
    auto* s = Add<TSpinEdit>(10, 40, 60, 22);
    auto* sw = Widget<QLineEdit>(s);
    ASSERT_NE(sw, nullptr);
    s->SetValue(12);
    EXPECT_EQ(sw->text(), "12");
}

TEST_F(PeersTest, ComboFromCodeIsSilentAndTheUsersChoiceIsHeard) {
    auto* c = Add<TComboBox>(10, 10, 150, 22);
    c->Style = csDropDownList;
    c->Items.Assign({"None", "Low", "High"});
    form->Show();
    auto* w = Widget<QComboBox>(c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->count(), 3);
    int changes = 0;
    c->OnChange = [&](rtl::TObject*) { ++changes; };
    c->SetItemIndex(2);
    EXPECT_EQ(w->currentIndex(), 2);
    EXPECT_EQ(changes, 0);
    // The user picks with the keyboard.
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Up);
    EXPECT_EQ(c->ItemIndex(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(PeersTest, ListBoxClicksComeFromTheUser) {
    auto* l = Add<TListBox>(10, 10, 150, 100);
    l->Items.Assign({"a", "b", "c"});
    form->Show();
    auto* w = Widget<QListWidget>(l);
    ASSERT_NE(w, nullptr);
    int clicks = 0;
    l->OnClick = [&](rtl::TObject*) { ++clicks; };
    l->SetItemIndex(2);
    EXPECT_EQ(w->currentRow(), 2);
    EXPECT_EQ(clicks, 0);
    const QRect r = w->visualItemRect(w->item(1));
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(l->ItemIndex(), 1);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PeersTest, TrackBarFiresOnceForAUserStepAndNotForItsOwnMirror) {
    auto* t = Add<TTrackBar>(10, 10, 200, 30);
    t->SetMax(100);
    form->Show();
    auto* w = Widget<QSlider>(t);
    ASSERT_NE(w, nullptr);
    std::vector<int> seen;
    t->OnChange = [&](rtl::TObject*) { seen.push_back(t->Position()); };
    t->SetPosition(40);
    EXPECT_EQ(w->value(), 40);
    EXPECT_EQ(w->maximum(), 100);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(t->Position(), 41);
    EXPECT_EQ(seen, (std::vector<int>{40, 41}));
    t->SetMax(30); // the new limit pushes the position: one event, mirrored silently
    EXPECT_EQ(w->value(), 30);
    EXPECT_EQ(seen.back(), 30);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(PeersTest, UpDownArrowsMoveThePositionAndTheEdit) {
    auto* e = Add<TEdit>(10, 10, 50, 22);
    auto* u = Add<TUpDown>(60, 10, 17, 22);
    u->SetAssociate(e);
    form->Show();
    int clicks = 0;
    u->OnClick = [&](rtl::TObject*, TUDBtnType) { ++clicks; };
    QWidget* w = vclqt::WidgetOf(u);
    ASSERT_NE(w, nullptr);
    auto* up = w->findChild<QToolButton*>("up");
    ASSERT_NE(up, nullptr);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(u->Position(), 1);
    EXPECT_EQ(Widget<QLineEdit>(e)->text(), "1");
    EXPECT_EQ(clicks, 1);
}

TEST_F(PeersTest, ProgressPagesAndSpeedButtons) {
    auto* p = Add<TProgressBar>(10, 10, 100, 16);
    auto* pc = Add<TPageControl>(10, 40, 300, 150);
    auto* s1 = new TTabSheet(form);
    s1->SetCaption("Layers");
    s1->SetPageControl(pc);
    auto* s2 = new TTabSheet(form);
    s2->SetCaption("Photos");
    s2->SetPageControl(pc);
    auto* sb = Add<TSpeedButton>(10, 200, 40, 40);
    sb->SetGroupIndex(1);
    sb->SetAllowAllUp(true);
    form->Show();
    p->SetPosition(60);
    EXPECT_EQ(Widget<QProgressBar>(p)->value(), 60);
    auto* tabs = vclqt::WidgetOf(pc)->findChild<QTabBar*>("tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Photos");
    int changes = 0;
    pc->OnChange = [&](rtl::TObject*) { ++changes; };
    pc->SetActivePage(s2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(changes, 0);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(pc->ActivePage(), s1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(vclqt::WidgetOf(s1)->isVisible());
    EXPECT_FALSE(vclqt::WidgetOf(s2)->isVisible());
    auto* tw = Widget<QToolButton>(sb);
    QTest::mouseClick(tw, Qt::LeftButton);
    EXPECT_TRUE(sb->Down());
    EXPECT_TRUE(tw->isChecked());
    QTest::mouseClick(tw, Qt::LeftButton);
    EXPECT_FALSE(sb->Down());
}

TEST_F(PeersTest, GlyphsShowWithTheirTransparencyAndPaddedTabsFitSideBySide) {
    // A 24-bit glyph is transparent where it has its lower-left pixel's colour; a 32-bit glyph
    // with alpha keeps its alpha. Only the first of NumGlyphs pictures is shown.
    auto* plain = Add<TSpeedButton>(10, 10, 40, 40);
    plain->Glyph = TBitmap(20, 10, rtl::TPixelFormat::pf24bit);
    plain->NumGlyphs = 2;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t* px = plain->Glyph.ScanLine(y) + 3 * x;
            const bool mark = x == 4 && y == 4;
            px[0] = mark ? 200 : 0, px[1] = mark ? 10 : 255, px[2] = mark ? 10 : 0; // green key
        }
    auto* alpha = Add<TSpeedButton>(60, 10, 40, 40);
    alpha->Glyph = TBitmap(8, 8, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* px = alpha->Glyph.ScanLine(y) + 4 * x;
            px[0] = 0, px[1] = 0, px[2] = 255, px[3] = x < 4 ? 255 : 0;
        }
    auto* bit = Add<TBitBtn>(110, 10, 80, 30);
    bit->Glyph = plain->Glyph;
    bit->NumGlyphs = 2;
    // Three captions padded with blanks, too wide side by side with their blanks.
    auto* pc = Add<TPageControl>(10, 60, 389, 150);
    for (const char* caption : {"       Live Correction       ", "       Auto Correction      ", "Batch Correction"}) {
        auto* sheet = new TTabSheet(form);
        sheet->SetCaption(caption);
        sheet->SetPageControl(pc);
    }
    pc->SetActivePage(pc->Pages(2));
    form->SetBounds(10, 10, 420, 260);
    form->Show();
    qttest::Pump();

    auto* pw = Widget<QToolButton>(plain);
    EXPECT_EQ(pw->iconSize(), QSize(10, 10));
    const QImage pi = pw->icon().pixmap(QSize(10, 10)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(pi.size(), QSize(10, 10));
    EXPECT_EQ(qAlpha(pi.pixel(0, 9)), 0);
    EXPECT_EQ(qAlpha(pi.pixel(4, 4)), 255);
    EXPECT_EQ(qRed(pi.pixel(4, 4)), 10);
    EXPECT_EQ(qBlue(pi.pixel(4, 4)), 200);
    const QImage ai =
        Widget<QToolButton>(alpha)->icon().pixmap(QSize(8, 8)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(ai.pixel(1, 1)), 255);
    EXPECT_EQ(qRed(ai.pixel(1, 1)), 255);
    EXPECT_EQ(qAlpha(ai.pixel(6, 1)), 0);
    auto* bw = Widget<QPushButton>(bit);
    EXPECT_FALSE(bw->icon().isNull());
    EXPECT_EQ(bw->iconSize(), QSize(10, 10));

    // All three tabs lie within the control, the first from its left edge.
    auto* tabs = vclqt::WidgetOf(pc)->findChild<QTabBar*>("tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_GE(tabs->tabRect(0).left(), 0);
    EXPECT_LE(tabs->tabRect(2).right(), pc->Width());
    EXPECT_EQ(tabs->tabText(0).trimmed(), "Live Correction");
    EXPECT_EQ(pc->Pages(0)->Caption(), "       Live Correction       "); // the model keeps its caption
    // Captions that fit keep their blanks.
    pc->SetBounds(10, 60, 1200, 150);
    qttest::Pump();
    EXPECT_EQ(tabs->tabText(0), "       Live Correction       ");
}

// A self-drawn control shows exactly its painted surface.
TEST_F(PeersTest, ImageWidgetShowsThePictureUnstretchedAndClipped) {
    auto* img = Add<TImage>(0, 0, 6, 4);
    TBitmap pic(8, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) SetBitmapPixel(pic, x, y, static_cast<TColor>(0x102030 * (x + 1) + y));
    img->Picture()->SetGraphic(&pic);
    form->Show();
    const QImage shot = vclqt::WidgetOf(img)->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(6, 4));
    img->PaintControl();
    const TBitmap& s = img->Surface();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const TColor c = BitmapPixel(pic, x, y);
            EXPECT_EQ(shot.pixelColor(x, y), QColor(rtl::GetRValue(c), rtl::GetGValue(c), rtl::GetBValue(c)))
                << x << "," << y;
            EXPECT_EQ(BitmapPixel(s, x, y), c);
        }
}

TEST_F(PeersTest, ControlsWithAMoveHandlerHearMovesWithoutAButton) {
    auto* img = Add<TImage>(0, 0, 40, 30);
    auto* plain = Add<TImage>(50, 0, 40, 30);
    std::vector<std::pair<int, int>> moves;
    img->OnMouseMove = [&](TObject*, TShiftState shift, int x, int y) {
        EXPECT_EQ(shift, 0);
        moves.emplace_back(x, y);
    };
    form->Show();
    qttest::Pump();
    QWidget* w = vclqt::WidgetOf(img);
    ASSERT_NE(w, nullptr);
    // The handler came after the widget: the pointer entering turns tracking on.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(w->hasMouseTracking());
    QEnterEvent enterPlain(QPointF(5, 5), QPointF(55, 5), QPointF(55, 5));
    QCoreApplication::sendEvent(vclqt::WidgetOf(plain), &enterPlain);
    EXPECT_FALSE(vclqt::WidgetOf(plain)->hasMouseTracking());
    // Qt drops a move to where it last saw the pointer, which an earlier test (or an earlier
    // run of this one) may have left at the very spot: two moves, the last one a change.
    QTest::mouseMove(w, QPoint(3, 3));
    QTest::mouseMove(w, QPoint(12, 7));
    qttest::Pump();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), std::make_pair(12, 7));
    // A peer made after the handler tracks from the start.
    auto* late = new TImage(form);
    late->OnMouseMove = [](TObject*, TShiftState, int, int) {};
    late->SetParent(form);
    EXPECT_TRUE(vclqt::WidgetOf(late)->hasMouseTracking());
}

TEST_F(PeersTest, EnterOnTheFormClicksTheDefaultButton) {
    auto* e = Add<TEdit>(10, 10, 100, 22);
    auto* ok = Add<TButton>(10, 50, 80, 25);
    ok->Default = true;
    form->Show();
    int clicks = 0;
    ok->OnClick = [&](rtl::TObject*) { ++clicks; };
    e->SetFocus();
    QTest::keyClick(Widget<QLineEdit>(e), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    // Each key reaches the model once, however far Qt passes it on.
    int formKeys = 0, editKeys = 0;
    form->KeyPreview = true;
    form->OnKeyDown = [&](rtl::TObject*, uint16_t&, TShiftState) { ++formKeys; };
    e->OnKeyDown = [&](rtl::TObject*, uint16_t&, TShiftState) { ++editKeys; };
    QTest::keyClick(Widget<QLineEdit>(e), Qt::Key_A);
    QTest::keyClick(Widget<QLineEdit>(e), Qt::Key_F5);
    EXPECT_EQ(formKeys, 2);
    EXPECT_EQ(editKeys, 2);
    EXPECT_EQ(e->Text(), "a");
}

TEST_F(PeersTest, BusyCursorPairsTheOverrideAndStylesApply) {
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TBusyCursor busy;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(TStyleManager::TrySetStyle("Windows"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// Under the style sheet a caption keeps its own colour and stands on its parent's background.
TEST_F(PeersTest, StyledCaptionsKeepTheirColourOverTheirParentsBackground) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    auto* panel = Add<TPanel>(10, 10, 200, 80);
    panel->SetColor(rtl::TColor(0x333333));
    panel->SetCaption("");
    auto* label = Add<TLabel>(10, 10, 100, 20, panel);
    label->SetCaption("MMMM");
    label->Font.Color = rtl::clWhite;
    label->FontChanged();
    auto* radio = Add<TRadioButton>(10, 40, 100, 20, panel);
    radio->SetCaption("MMMM");
    radio->Font.Color = rtl::clWhite;
    radio->FontChanged();
    form->Show();
    qttest::Pump();
    const QImage img = vclqt::WidgetOf(panel)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    for (TControl* c : {static_cast<TControl*>(label), static_cast<TControl*>(radio)}) {
        const QRect r = vclqt::WidgetOf(c)->geometry();
        int brightest = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) brightest = std::max(brightest, qGray(img.pixel(x, y)));
        EXPECT_GT(brightest, 200) << c->ClassName(); // white text
        EXPECT_EQ(qRed(img.pixel(r.right(), r.bottom())), 0x33) << c->ClassName(); // the panel shows through
    }
    EXPECT_TRUE(TStyleManager::TrySetStyle("Windows"));
}

// A bevel on the Qt peer shows only its lines: its interior is the panel's colour beneath, with
// and without the program's style sheet.
TEST_F(PeersTest, ABevelsInteriorShowsItsParent) {
    for (const char* style : {"Windows", "Aqua Light Slate"}) {
        ASSERT_TRUE(TStyleManager::TrySetStyle(style));
        auto* panel = Add<TPanel>(10, 10, 200, 100);
        panel->SetColor(rtl::TColor(0x996633)); // blue 0x99, green 0x66, red 0x33
        panel->SetCaption("");
        panel->BevelOuter = bvNone;
        auto* bevel = Add<TBevel>(20, 20, 120, 60, panel);
        form->Show();
        qttest::Pump();
        const QImage img = vclqt::WidgetOf(panel)->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb shadow = vclqt::QtColor(rtl::clBtnShadow).rgb(), light = vclqt::QtColor(rtl::clBtnHighlight).rgb();
        // The panel's own colour, or the style's for panels, as beside the bevel.
        const QRgb beneath = img.pixel(160, 50);
        if (std::string(style) == "Windows") {
            EXPECT_EQ(beneath, qRgb(0x33, 0x66, 0x99));
        }
        EXPECT_NE(beneath, qRgb(0, 0, 0)) << style;
        EXPECT_EQ(img.pixel(80, 50), beneath) << style;
        EXPECT_EQ(img.pixel(21, 21), beneath) << style;
        EXPECT_EQ(img.pixel(20, 50), shadow) << style;  // lowered box: dark at the left
        EXPECT_EQ(img.pixel(139, 50), light) << style; // light at the right
        bevel->Free();
        panel->Free();
        form->SetVisible(false);
    }
    EXPECT_TRUE(TStyleManager::TrySetStyle("Windows"));
}

// Under the style sheet the check and radio indicators still draw: an unchecked box shows its
// frame, a checked one its frame and mark, on the form's background and on a dark panel alike.
TEST_F(PeersTest, StyledCheckAndRadioIndicatorsDrawWhetherCheckedOrNot) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate"));
    auto* panel = Add<TPanel>(200, 10, 180, 120);
    panel->SetColor(rtl::TColor(0x333333));
    panel->SetCaption("");
    struct Case {
        TButtonControl* box;
        TWinControl* parent;
        bool checked;
    };
    std::vector<Case> cases;
    for (TWinControl* parent : {static_cast<TWinControl*>(form), static_cast<TWinControl*>(panel)}) {
        int top = 5;
        for (bool radio : {false, true})
            for (bool checked : {false, true}) {
                TButtonControl* box = nullptr;
                if (radio) {
                    auto* r = Add<TRadioButton>(10, top, 150, 20, parent);
                    r->SetChecked(checked);
                    box = r;
                } else {
                    auto* c = Add<TCheckBox>(10, top, 150, 20, parent);
                    c->SetChecked(checked);
                    box = c;
                }
                box->SetCaption("");
                cases.push_back({box, parent, checked});
                top += 25;
            }
    }
    form->Show();
    qttest::Pump();
    // The indicator's square at the left of each box, and its largest difference from the
    // background (no caption: the box's far corner shows the plain background).
    const auto indicator = [&](const Case& c) {
        const QRect r = vclqt::WidgetOf(c.box)->geometry();
        return vclqt::WidgetOf(c.parent)->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(r.left(), r.top(), 20, r.height());
    };
    const auto difference = [](const QImage& a, const QImage& b) {
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            }
        return most;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QImage square = indicator(c);
        const QRect r = vclqt::WidgetOf(c.box)->geometry();
        QImage background(square.size(), QImage::Format_RGB32);
        background.fill(vclqt::WidgetOf(c.parent)->grab().toImage().pixel(r.right(), r.bottom()));
        const std::string what = std::string(vclqt::WidgetOf(c.box)->metaObject()->className()) +
                                 (c.checked ? " checked" : " unchecked") + (c.parent == panel ? " on the dark panel" : " on the form");
        EXPECT_GT(difference(square, background), 40) << what; // a frame or fill shows
        if (c.checked) { // and the mark: unlike its unchecked neighbour
            EXPECT_GT(difference(square, indicator(cases[i - 1])), 100) << what;
        }
    }
    EXPECT_TRUE(TStyleManager::TrySetStyle("Windows"));
}

// The application's icon reaches the window system: every window without one of its own shows
// it, with its pixels and alpha; an empty icon takes it away again.
TEST_F(PeersTest, TheApplicationsIconShowsOnItsWindows) {
    rtl::TBitmap icon(64, 64, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = icon.ScanLine(y) + 4 * x;
            p[0] = static_cast<uint8_t>(4 * x), p[1] = static_cast<uint8_t>(4 * y), p[2] = 200;
            p[3] = x < 8 ? 0 : 255; // a clear left edge
        }
    Application->SetIcon(icon);
    form->Show();
    qttest::Pump();
    for (const QIcon& shown : {QGuiApplication::windowIcon(), vclqt::WidgetOf(form)->windowIcon()}) {
        ASSERT_FALSE(shown.isNull());
        const QImage img = shown.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(img.size(), QSize(64, 64));
        EXPECT_EQ(qAlpha(img.pixel(3, 30)), 0);
        EXPECT_EQ(img.pixel(40, 20), qRgba(200, 80, 160, 255));
    }
    Application->SetIcon(rtl::TBitmap());
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
}

// A form's own icon shows on its window instead of the application's, whether set before the
// window exists or while it is shown; emptied, the window shows the application's again.
// (Qt keeps a window's icon once set, even a null one: the fall-back is ours.)
TEST_F(PeersTest, AFormsOwnIconShowsInsteadOfTheApplications) {
    const auto solid = [](uint8_t b, uint8_t g, uint8_t r) {
        rtl::TBitmap icon(32, 32, rtl::TPixelFormat::pf32bit);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* p = icon.ScanLine(y) + 4 * x;
                p[0] = b, p[1] = g, p[2] = r, p[3] = x < 4 ? 0 : 255;
            }
        return icon;
    };
    const auto shownAt = [](TCustomForm* f, int x, int y) {
        const QIcon icon = vclqt::WidgetOf(f)->windowIcon();
        return icon.isNull() ? QRgb(0) : icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
    };
    Application->SetIcon(solid(0, 0, 200)); // red
    TForm* own = CreateForm<TForm>(nullptr);
    own->SetIcon(solid(200, 0, 0)); // blue, before the peer exists
    own->Show();
    form->Show();
    qttest::Pump();
    EXPECT_EQ(shownAt(own, 20, 10), qRgba(0, 0, 200, 255));
    EXPECT_EQ(qAlpha(shownAt(own, 1, 10)), 0);
    EXPECT_EQ(shownAt(form, 20, 10), qRgba(200, 0, 0, 255)); // no icon of its own
    own->SetIcon(solid(0, 200, 0)); // while shown
    EXPECT_EQ(shownAt(own, 20, 10), qRgba(0, 200, 0, 255));
    own->SetIcon(rtl::TBitmap());
    EXPECT_EQ(shownAt(own, 20, 10), qRgba(200, 0, 0, 255));
    Application->SetIcon(solid(0, 100, 100)); // and follows the application's from then on
    EXPECT_EQ(shownAt(own, 20, 10), qRgba(100, 100, 0, 255));
    EXPECT_EQ(shownAt(form, 20, 10), qRgba(100, 100, 0, 255));
    own->Free();
    Application->SetIcon(rtl::TBitmap());
}

// The Qt side of the pass without input runs the toolkit's posted work, due timers and queued
// calls, as a long command's progress needs.
TEST_F(PeersTest, APassWithoutInputRunsPostedWorkTimersAndQueuedCalls) {
    form->Show();
    qttest::Pump();
    rtl::SetManualClock(1000);
    int ticks = 0, queued = 0, posted = 0;
    auto* timer = new TTimer(form);
    timer->SetInterval(10);
    timer->OnTimer = [&](rtl::TObject*) { ++ticks; };
    rtl::AdvanceManualClock(20);
    rtl::TThread::Queue(nullptr, [&] { ++queued; });
    QMetaObject::invokeMethod(qApp, [&] { ++posted; }, Qt::QueuedConnection);
    Application->ProcessMessagesExcludingInput();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(posted, 1);
    timer->Free();
    rtl::ReleaseManualClock();
}

// A key and a click that the window system has queued (the way a user's arrive) wait while the
// pass without input runs, which still runs posted work; they stay queued for the next full send.
TEST_F(PeersTest, APassWithoutInputHoldsQueuedUserInput) {
    auto* e = Add<TEdit>(10, 10, 100, 22);
    auto* b = Add<TButton>(10, 50, 80, 25);
    form->Show();
    qttest::Pump();
    e->SetFocus();
    QWidget* top = vclqt::WidgetOf(form);
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr);
    int keys = 0, clicks = 0, posted = 0;
    e->OnKeyDown = [&](rtl::TObject*, uint16_t&, TShiftState) { ++keys; };
    b->OnClick = [&](rtl::TObject*) { ++clicks; };

    using Wsi = QWindowSystemInterface;
    Wsi::handleKeyEvent<Wsi::AsynchronousDelivery>(window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    Wsi::handleKeyEvent<Wsi::AsynchronousDelivery>(window, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    const QPointF at = Widget<QPushButton>(b)->mapTo(top, QPoint(40, 12));
    const QPointF global = window->mapToGlobal(at.toPoint());
    Wsi::handleMouseEvent<Wsi::AsynchronousDelivery>(window, at, global, Qt::LeftButton, Qt::LeftButton,
                                                     QEvent::MouseButtonPress);
    Wsi::handleMouseEvent<Wsi::AsynchronousDelivery>(window, at, global, Qt::NoButton, Qt::LeftButton,
                                                     QEvent::MouseButtonRelease);
    QMetaObject::invokeMethod(qApp, [&] { ++posted; }, Qt::QueuedConnection);

    Application->ProcessMessagesExcludingInput();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(e->Text(), "");
    Application->ProcessMessagesExcludingInput(); // held however often it runs
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(clicks, 0);

    // Held, not dropped: all four wait in the window system's queue and arrive intact when it
    // is next sent in full.
    EXPECT_EQ(QWindowSystemInterface::windowSystemEventsQueued(), 4);
    QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(e->Text(), "a");
}

namespace {
class TSyncWorker : public rtl::TThread {
public:
    std::atomic<int> done{0};
    int onMain = 0;
    ~TSyncWorker() override { TerminateAndWait(); }
protected:
    void Execute() override {
        for (int i = 0; i < 3; ++i) Synchronize([this] { ++onMain; });
        done = 1;
    }
};
} // namespace

// A worker's Synchronize is run by the Qt loop through one queued wake-up, no pump needed.
TEST_F(PeersTest, TheQtLoopRunsSynchronisedCalls) {
    TSyncWorker w;
    w.Start();
    for (int i = 0; i < 500 && !w.done; ++i) QTest::qWait(5);
    EXPECT_EQ(w.done.load(), 1);
    EXPECT_EQ(w.onMain, 3);
    w.WaitFor();
}

// An exception from a handler that Qt calls reaches the message box, not Qt.
TEST_F(PeersTest, HandlerExceptionsGoToTheApplication) {
    auto* b = Add<TButton>(10, 10, 80, 25);
    form->Show();
    b->OnClick = [](rtl::TObject*) { throw rtl::Exception("handler failed"); };
    QTest::mouseClick(Widget<QPushButton>(b), Qt::LeftButton);
    ASSERT_FALSE(DialogScript().Log().empty());
    EXPECT_EQ(DialogScript().Log().back().Kind, TDialogKind::Exception);
    EXPECT_EQ(DialogScript().Log().back().Text, "handler failed");
}

// The leak check's list, as the sanitizer reads it. The sanitizer build's test programs bring a
// list of their own, which replaces the Qt peers' weak one: when it dropped the peers' entries,
// Qt's fontconfig block failed the leak check of every Qt test program at its exit.
extern "C" const char* __lsan_default_suppressions();

TEST(PeersLeakCheck, LeavesOutQtsOwnBlocksBesideTheTestProgramsEntries) {
    const std::string list = __lsan_default_suppressions();
    EXPECT_NE(list.find("leak:libfontconfig\n"), std::string::npos) << list;
    EXPECT_NE(list.find("leak:libdbus-1\n"), std::string::npos) << list;
    if (rtl::AddressSanitizerOn) {
        EXPECT_NE(list.find("leak:libjpegxr.so\n"), std::string::npos) << list;
    }
}
