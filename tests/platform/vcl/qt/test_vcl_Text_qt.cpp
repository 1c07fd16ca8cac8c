// Offscreen: the class library measures text with the desktop's fonts, auto-sized labels hold
// their whole caption on screen, and canvas text on bitmaps is the desktop's text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Fonts.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/qt/VclQt.h"
#include "support/QtTestSupport.h"

using namespace vcl;

namespace {

QApplication* App() { return qttest::App("test_vcl_Text_qt"); }

TFont MakeFont(const std::string& name, int size, int height, TFontStyles style = 0) {
    TFont f;
    f.Name = name;
    f.Size = size;
    f.Height = height;
    f.Style = style;
    return f;
}

// Where a grab differs clearly from its most common colour (the background): the text's ink.
struct Ink {
    int Left = -1, Top = -1, Right = -1, Bottom = -1; // inclusive; -1 when there is none
    int Count = 0;
};

Ink InkOf(const QImage& grab) {
    const QImage g = grab.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) ++counts[g.pixel(x, y)];
    const QRgb bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    Ink ink;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const QRgb p = g.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(bg)), std::abs(qGreen(p) - qGreen(bg)), std::abs(qBlue(p) - qBlue(bg))});
            if (d <= 48) continue;
            ink.Left = ink.Count ? std::min(ink.Left, x) : x;
            ink.Right = ink.Count ? std::max(ink.Right, x) : x;
            ink.Top = ink.Count ? std::min(ink.Top, y) : y;
            ink.Bottom = ink.Count ? std::max(ink.Bottom, y) : y;
            ++ink.Count;
        }
    return ink;
}

struct TextTest : ::testing::Test {
    TForm* form = nullptr;
    void SetUp() override {
        App();
        form = CreateForm<TForm>(nullptr);
        form->SetBounds(20, 20, 640, 420);
        form->SetCaption("Text");
    }
    void TearDown() override {
        if (form) form->Free();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

struct LabelCase {
    const char* Caption;
    TFont Font;
};

} // namespace

TEST_F(TextTest, TheServiceIsInstalledWithTheQtLayer) {
    const TTextService* s = TextService();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->PixelsPerInch(), 96); // the offscreen screen
    // Not the built-in 6 x 8 cells: the desktop font answers, proportional and taller.
    const TTextMetrics m = s->Measure(MakeFont("MS Sans Serif", 8, -11), "Brightness");
    EXPECT_GT(s->Measure(MakeFont("MS Sans Serif", 8, -11), "WWWW").Width,
              s->Measure(MakeFont("MS Sans Serif", 8, -11), "iiii").Width + 8);
    EXPECT_GE(m.Height, 13);
    EXPECT_GT(m.Ascent, 0);
    EXPECT_LT(m.Ascent, m.Height);
    // One line height for every string of a font; longer text is wider; bold is wider still.
    EXPECT_EQ(s->Measure(MakeFont("Tahoma", 8, -11), "gjp").Height, s->Measure(MakeFont("Tahoma", 8, -11), "ABC").Height);
    EXPECT_EQ(s->Measure(MakeFont("Tahoma", 8, -11), "").Width, 0);
    EXPECT_LT(s->Measure(MakeFont("Tahoma", 8, -11), "Brightnes").Width, m.Width);
    EXPECT_GT(s->Measure(MakeFont("Tahoma", 8, -11, fsBold), "Brightness").Width, m.Width);
    // A 14 point font is 19 pixels: taller lines than -11.
    EXPECT_GT(s->Measure(MakeFont("Tahoma", 14, 0), "Brightness").Height, m.Height);
}

TEST_F(TextTest, FontsMapToTheDesktopFamilyAndPixelSize) {
    const QString sans = vclqt::QtFont(MakeFont("Tahoma", 8, 0)).family();
    for (const char* name : {"MS Sans Serif", "Segoe UI", "Arial", "tahoma"}) {
        const QFont f = vclqt::QtFont(MakeFont(name, 8, -11));
        EXPECT_EQ(f.family(), sans) << name;
        EXPECT_EQ(f.pixelSize(), 11) << name;
    }
    EXPECT_EQ(vclqt::QtFont(MakeFont("Tahoma", 14, 0)).pixelSize(), 19);
    const QFont styled = vclqt::QtFont(MakeFont("Tahoma", 8, -13, fsBold | fsItalic | fsUnderline | fsStrikeOut));
    EXPECT_TRUE(styled.bold());
    EXPECT_TRUE(styled.italic());
    EXPECT_TRUE(styled.underline());
    EXPECT_TRUE(styled.strikeOut());
    // A positive height is the cell: ascent plus descent come out at it (within the rounding of
    // the character height).
    const QFontMetrics cell(vclqt::QtFont(MakeFont("Tahoma", 8, 20)));
    EXPECT_NEAR(cell.height(), 20, 1);
}

// The form a new user would make: labels of many captions and fonts, auto-sized, a check box,
// two buttons and a view beside them. Every label is as large as the service measures its
// caption, and its grab shows the whole caption: ink nowhere on the last row or column, and
// ink out to the end of the measured width.
TEST_F(TextTest, AutoSizedLabelsShowTheirWholeCaption) {
    const std::vector<LabelCase> cases = {
        {"Brightness", MakeFont("MS Sans Serif", 8, -11)},
        {"Contrast", MakeFont("MS Sans Serif", 8, -11, fsBold)},
        {"Saturation and vibrance", MakeFont("Tahoma", 14, 0)},
        {"Hue", MakeFont("Segoe UI", 8, -12)},
        {"Auto Color Correction", MakeFont("Tahoma", 8, -13)},
        {"Layers: 12", MakeFont("Tahoma", 8, -16)},
        {"Shadows / Highlights", MakeFont("Arial", 9, 0, fsItalic)},
        {"Gamma", MakeFont("Tahoma", 10, 0, fsUnderline)},
        {"W", MakeFont("Tahoma", 8, 15)},
        {"Temperature (K): 6500, jpg", TFont()},
    };
    std::vector<TLabel*> labels;
    int top = 8;
    for (const LabelCase& c : cases) {
        auto* l = new TLabel(form);
        l->SetParent(form);
        l->SetLeft(8);
        l->SetTop(top);
        l->Font = c.Font;
        l->FontChanged();
        l->SetCaption(c.Caption);
        labels.push_back(l);
        top += l->Height() + 6;
    }
    auto* check = new TCheckBox(form);
    check->SetParent(form);
    check->SetBounds(8, top, 180, 21);
    check->SetCaption("Auto Color Correction");
    auto* ok = new TButton(form);
    ok->SetParent(form);
    ok->SetBounds(8, top + 28, 75, 25);
    ok->SetCaption("OK");
    auto* cancel = new TButton(form);
    cancel->SetParent(form);
    cancel->SetBounds(90, top + 28, 75, 25);
    cancel->SetCaption("Cancel");
    auto* view = new TPanel(form);
    view->SetParent(form);
    view->SetBounds(330, 8, 300, 300);
    view->SetCaption("View");
    form->Show();
    qttest::Pump(50);

    for (size_t i = 0; i < cases.size(); ++i) {
        TLabel* l = labels[i];
        SCOPED_TRACE(cases[i].Caption);
        const TTextMetrics m = TextService()->Measure(cases[i].Font, cases[i].Caption);
        EXPECT_EQ(l->Width(), m.Width);
        EXPECT_EQ(l->Height(), m.Height);
        QWidget* w = vclqt::WidgetOf(l);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->size(), QSize(m.Width, m.Height));
        EXPECT_EQ(w->font(), vclqt::QtFont(cases[i].Font));
        const Ink ink = InkOf(w->grab().toImage());
        ASSERT_GT(ink.Count, 0);
        EXPECT_LT(ink.Right, m.Width - 1);
        EXPECT_LT(ink.Bottom, m.Height - 1);
        // "Brightnes" for "Brightness" would leave a glyph's width of the measure empty.
        EXPECT_GE(ink.Right, m.Width - 4);
    }
    if (const char* png = std::getenv("TEXT_FORM_PNG")) vclqt::WidgetOf(form)->grab().save(png);
}

TEST_F(TextTest, WrappedLabelsGrowDownAndKeepEachLineWhole) {
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->WordWrap = true;
    l->SetBounds(10, 10, 120, 10);
    l->Font = MakeFont("MS Sans Serif", 8, -11);
    l->SetCaption("Moves the white point of the picture towards the colour you click");
    form->Show();
    qttest::Pump(20);
    const std::vector<std::string> lines = l->Lines();
    ASSERT_GE(lines.size(), 3u);
    const TTextMetrics line = TextService()->Measure(l->Font, "");
    EXPECT_EQ(l->Width(), 120);
    EXPECT_EQ(l->Height(), static_cast<int>(lines.size()) * line.Height);
    std::string joined;
    for (const std::string& s : lines) {
        EXPECT_LE(TextService()->Measure(l->Font, s).Width, 120) << s;
        joined += (joined.empty() ? "" : " ") + s;
    }
    EXPECT_EQ(joined, l->Caption());
    const Ink ink = InkOf(vclqt::WidgetOf(l)->grab().toImage());
    EXPECT_LT(ink.Bottom, l->Height() - 1);
    EXPECT_GE(ink.Bottom, l->Height() - line.Height); // the last line is drawn
}

TEST_F(TextTest, FontChangesReachTheWidgetAndTheSize) {
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->SetCaption("Radius");
    form->Show();
    const int before = l->Width();
    l->Font.Height = -20;
    l->Font.Color = rtl::clRed;
    l->FontChanged();
    QWidget* w = vclqt::WidgetOf(l);
    EXPECT_GT(l->Width(), before);
    EXPECT_EQ(w->width(), l->Width());
    EXPECT_EQ(w->font().pixelSize(), 20);
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    l->Font.Color = rtl::clWindowText; // back to the desktop's text colour
    l->FontChanged();
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QGuiApplication::palette().color(QPalette::WindowText));

    // A fixed-size control keeps its size with any font: the caption may clip, as designed.
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetBounds(0, 40, 40, 20);
    b->SetCaption("A long caption");
    b->Font = MakeFont("Tahoma", 8, -13, fsBold);
    b->FontChanged();
    EXPECT_EQ(b->Width(), 40);
    EXPECT_EQ(qobject_cast<QPushButton*>(vclqt::WidgetOf(b))->font(), vclqt::QtFont(b->Font));
}

// Our style sheet sets colours, never fonts: under it the widgets keep their controls' fonts and
// a label's auto size still holds its caption.
TEST_F(TextTest, TheStyleKeepsTheControlsFonts) {
    ASSERT_TRUE(TStyleManager::TrySetStyle("Aqua Light Slate", false));
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->Font = MakeFont("Tahoma", 8, -13, fsBold);
    l->SetCaption("Auto Color Correction");
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetBounds(0, 30, 120, 25);
    b->SetCaption("Apply");
    b->Font = MakeFont("Segoe UI", 8, -12);
    form->Show();
    qttest::Pump(20);
    EXPECT_EQ(vclqt::WidgetOf(l)->font(), vclqt::QtFont(l->Font));
    EXPECT_EQ(vclqt::WidgetOf(b)->font(), vclqt::QtFont(b->Font));
    const Ink ink = InkOf(vclqt::WidgetOf(l)->grab().toImage());
    EXPECT_GT(ink.Count, 0);
    EXPECT_LT(ink.Right, l->Width() - 1);
    EXPECT_GE(ink.Right, l->Width() - 4);
    TStyleManager::TrySetStyle("Windows", false);
}

namespace {

// The desktop drawing a string: a white widget with a label at (x, y) in the font's colour.
QImage DesktopText(const TFont& font, const std::string& text, int width, int height, int x, int y) {
    QWidget back;
    back.setAutoFillBackground(true);
    QPalette p = back.palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, vclqt::QtColor(font.Color));
    back.setPalette(p);
    back.resize(width, height);
    auto* label = new QLabel(QString::fromStdString(text), &back);
    label->setFont(vclqt::QtFont(font));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(x, y);
    label->resize(width - x, height - y);
    return back.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void Fill(TBitmap& b, uint8_t fourth) {
    const int bpp = b.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            row[x * bpp] = row[x * bpp + 1] = row[x * bpp + 2] = 255;
            if (bpp == 4) row[x * bpp + 3] = fourth;
        }
    }
}

// Largest channel difference between a bitmap and an image, over the rectangle.
int MaxDifference(const TBitmap& b, const QImage& img, const TRect& r) {
    int worst = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const TColor c = BitmapPixel(b, x, y);
            const QRgb q = img.pixel(x, y);
            worst = std::max({worst, std::abs(static_cast<int>(c & 0xFF) - qRed(q)),
                              std::abs(static_cast<int>((c >> 8) & 0xFF) - qGreen(q)),
                              std::abs(static_cast<int>((c >> 16) & 0xFF) - qBlue(q))});
        }
    return worst;
}

} // namespace

TEST_F(TextTest, CanvasTextIsTheDesktopsText) {
    App();
    struct Case {
        TFont Font;
        TColor Color;
        const char* Text;
    };
    const std::vector<Case> cases = {
        {MakeFont("Tahoma", 8, -13), rtl::clBlack, "Brightness 123 gjpq"},
        {MakeFont("MS Sans Serif", 8, -11, fsBold), rtl::clNavy, "Histogram: 0..255"},
        {MakeFont("Segoe UI", 14, 0, fsItalic), rtl::clRed, "640x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TFont font = c.Font;
        font.Color = c.Color;
        const int w = 260, h = 40, x = 3, y = 5;
        TBitmap b24;
        b24.SetPixelFormat(rtl::TPixelFormat::pf24bit);
        b24.SetSize(w, h);
        Fill(b24, 0);
        TCanvas cv(&b24);
        cv.Font = font;
        cv.Brush.Style = bsClear;
        cv.TextOut(x, y, c.Text);
        const QImage desk = DesktopText(font, c.Text, w, h, x, y);
        EXPECT_LE(MaxDifference(b24, desk, Rect(0, 0, w, h)), 16);
        const Ink ink = InkOf(vclqt::ImageOf(b24).copy());
        EXPECT_GT(ink.Count, 20);
        EXPECT_LT(ink.Right, x + cv.TextWidth(c.Text) - 1);
        EXPECT_LE(ink.Bottom, y + cv.TextHeight(c.Text) - 1);

        // A 32-bit target: the same colours, the fourth byte untouched.
        TBitmap b32;
        b32.SetPixelFormat(rtl::TPixelFormat::pf32bit);
        b32.SetSize(w, h);
        Fill(b32, 0x5A);
        TCanvas cv32(&b32);
        cv32.Font = font;
        cv32.Brush.Style = bsClear;
        cv32.TextOut(x, y, c.Text);
        bool fourthKept = true, same = true;
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                fourthKept &= b32.ScanLine(yy)[xx * 4 + 3] == 0x5A;
                same &= BitmapPixel(b32, xx, yy) == BitmapPixel(b24, xx, yy);
            }
        EXPECT_TRUE(fourthKept);
        EXPECT_TRUE(same);

        // TextRect: nothing outside its rectangle, inside the same pixels as the whole string.
        TBitmap clipped;
        clipped.SetPixelFormat(rtl::TPixelFormat::pf24bit);
        clipped.SetSize(w, h);
        Fill(clipped, 0);
        TCanvas cc(&clipped);
        cc.Font = font;
        cc.Brush.Style = bsClear;
        const TRect clip = Rect(x + 10, y + 4, x + 50, y + 12);
        cc.TextRect(clip, x, y, c.Text);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                const bool inside = xx >= clip.Left && xx < clip.Right && yy >= clip.Top && yy < clip.Bottom;
                ASSERT_EQ(BitmapPixel(clipped, xx, yy), inside ? BitmapPixel(b24, xx, yy) : rtl::clWhite)
                    << xx << "," << yy;
            }
    }
}

TEST_F(TextTest, TheBrushFillsTheMeasuredExtent) {
    TBitmap b;
    b.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    b.SetSize(200, 40);
    Fill(b, 0);
    TCanvas cv(&b);
    cv.Font = MakeFont("Tahoma", 8, -11);
    cv.Brush.Color = rtl::clYellow;
    cv.TextOut(4, 6, "Levels");
    const TSize e = cv.TextExtent("Levels");
    EXPECT_EQ(cv.PenPos, Point(4 + e.cx, 6));
    EXPECT_EQ(BitmapPixel(b, 4 + e.cx - 1, 6), rtl::clYellow);
    EXPECT_EQ(BitmapPixel(b, 4, 6 + e.cy - 1), rtl::clYellow);
    EXPECT_EQ(BitmapPixel(b, 4 + e.cx, 6), rtl::clWhite);
    EXPECT_EQ(BitmapPixel(b, 4, 6 + e.cy), rtl::clWhite);
    EXPECT_EQ(BitmapPixel(b, 3, 6), rtl::clWhite);
}
