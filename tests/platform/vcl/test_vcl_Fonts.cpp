// The font table, the pixel size a font asks for, and the canvas and labels going through an
// installed text service (a fake one here: headless tests never start the toolkit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Fonts.h"
#include "platform/vcl/StdCtrls.h"
#include "support/FakeTextService.h"

using namespace vcl;

namespace {

TFont MakeFont(const std::string& name, int size, int height, TFontStyles style = 0) {
    TFont f;
    f.Name = name;
    f.Size = size;
    f.Height = height;
    f.Style = style;
    return f;
}

using WithService = fakes::WithFakeTextService;

} // namespace

TEST(FontTable, MapsTheFormsNamesToTheDesktopFamilies) {
    size_t n = 0;
    const TFontMapEntry* table = FontTable(n);
    ASSERT_GT(n, 0u);
    // Every row is found by its own name, in any case, and no name is listed twice.
    for (size_t i = 0; i < n; ++i) {
        std::string upper = table[i].Name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(FontFamilyKind(table[i].Name), table[i].Kind) << table[i].Name;
        EXPECT_EQ(FontFamilyKind(upper), table[i].Kind) << upper;
        for (size_t j = i + 1; j < n; ++j) EXPECT_STRNE(table[i].Name, table[j].Name);
    }
    const struct {
        const char* Name;
        TFontFamilyKind Kind;
    } cases[] = {
        {"MS Sans Serif", TFontFamilyKind::Sans},   {"Tahoma", TFontFamilyKind::Sans},
        {"Segoe UI", TFontFamilyKind::Sans},        {"Arial", TFontFamilyKind::Sans},
        {"segoe ui", TFontFamilyKind::Sans},        {"Courier New", TFontFamilyKind::Mono},
        {"Times New Roman", TFontFamilyKind::Serif}, {"DejaVu Sans", TFontFamilyKind::AsNamed},
        {"Tahoma Bold", TFontFamilyKind::AsNamed},  {"", TFontFamilyKind::AsNamed},
    };
    for (const auto& c : cases) EXPECT_EQ(FontFamilyKind(c.Name), c.Kind) << c.Name;
}

TEST(FontTable, ResolvesHeightsSizesAndStyles) {
    const struct {
        TFont Font;
        int Ppi;
        int Pixels;
        bool Cell;
    } cases[] = {
        {MakeFont("MS Sans Serif", 8, -11), 96, 11, false}, // character height in pixels
        {MakeFont("Segoe UI", 8, -12), 96, 12, false},
        {MakeFont("Tahoma", 8, -16), 144, 16, false},       // pixels do not scale with the screen
        {MakeFont("Tahoma", 8, 15), 96, 15, true},          // a positive height is the cell
        {MakeFont("Tahoma", 8, 0), 96, 11, false},          // 10.67 rounds to 11
        {MakeFont("Tahoma", 14, 0), 96, 19, false},         // 18.67
        {MakeFont("Tahoma", 9, 0), 96, 12, false},
        {MakeFont("Tahoma", 9, 0), 120, 15, false},         // the screen's resolution for points
        {MakeFont("Tahoma", 3, 0), 96, 4, false},
        {MakeFont("Tahoma", 0, 0), 96, 11, false},          // no size: 8 points
        {MakeFont("Tahoma", -5, 0), 96, 11, false},
        {MakeFont("Tahoma", 8, 0), 0, 11, false},           // no resolution: 96
    };
    for (const auto& c : cases) {
        const TFontRequest r = ResolveFont(c.Font, c.Ppi);
        EXPECT_EQ(r.PixelSize, c.Pixels) << c.Font.Name << " " << c.Font.Size << " " << c.Font.Height << " @" << c.Ppi;
        EXPECT_EQ(r.CellHeight, c.Cell);
        EXPECT_EQ(r.Family, c.Font.Name);
    }
    const TFontRequest plain = ResolveFont(TFont(), 96);
    EXPECT_FALSE(plain.Bold || plain.Italic || plain.Underline || plain.StrikeOut);
    for (TFontStyles s : {fsBold, fsItalic, fsUnderline, fsStrikeOut}) {
        const TFontRequest r = ResolveFont(MakeFont("Tahoma", 8, 0, s), 96);
        EXPECT_EQ(r.Bold, s == fsBold);
        EXPECT_EQ(r.Italic, s == fsItalic);
        EXPECT_EQ(r.Underline, s == fsUnderline);
        EXPECT_EQ(r.StrikeOut, s == fsStrikeOut);
    }
}

TEST(FontTable, HeadlessTheBuiltInFontStays) {
    ASSERT_EQ(TextService(), nullptr);
    TCanvas cv;
    EXPECT_EQ(cv.TextExtent("Radius"), (TSize{36, 8}));
    cv.Font.Height = -17; // pixels scale the 8-pixel cells too
    EXPECT_EQ(cv.TextExtent("Radius"), (TSize{72, 16}));
}

TEST_F(WithService, TheCanvasMeasuresAndDrawsThroughTheService) {
    TBitmap b;
    b.SetPixelFormat(rtl::TPixelFormat::pf32bit);
    b.SetSize(120, 30);
    TCanvas cv(&b);
    cv.Font = MakeFont("Tahoma", 8, -22);
    EXPECT_EQ(cv.TextExtent("abcd"), (TSize{56, 27}));
    EXPECT_EQ(cv.TextWidth("abcd"), 56);
    EXPECT_EQ(cv.TextHeight("abcd"), 27);

    // The brush fills the service's extent, clipped, before the service draws over it.
    cv.Brush.Color = rtl::clRed;
    cv.TextOut(100, 10, "ab");
    ASSERT_EQ(service.Draws.size(), 1u);
    const auto& d = service.Draws[0];
    EXPECT_EQ(d.Target.Rows, b.ScanLine(0));
    EXPECT_EQ(d.Target.Stride, b.RowBytes());
    EXPECT_EQ(d.Target.BytesPerPixel, 4);
    EXPECT_EQ(d.Target.Width, 120);
    EXPECT_EQ(d.Target.Height, 30);
    EXPECT_EQ(d.Clip, Rect(0, 0, 120, 30));
    EXPECT_EQ(d.X, 100);
    EXPECT_EQ(d.Y, 10);
    EXPECT_EQ(d.Font, cv.Font);
    EXPECT_EQ(d.Text, "ab");
    EXPECT_EQ(cv.PenPos, Point(128, 10));
    EXPECT_EQ(BitmapPixel(b, 100, 10), rtl::clRed);
    EXPECT_EQ(BitmapPixel(b, 119, 29), rtl::clRed);
    EXPECT_NE(BitmapPixel(b, 99, 10), rtl::clRed);
    EXPECT_NE(BitmapPixel(b, 100, 9), rtl::clRed);

    // TextRect hands its rectangle (within the bitmap) as the clip.
    cv.Brush.Style = bsClear;
    cv.TextRect(Rect(-5, 2, 40, 12), 0, 0, "clip");
    ASSERT_EQ(service.Draws.size(), 2u);
    EXPECT_EQ(service.Draws[1].Clip, Rect(0, 2, 40, 12));
    // Nothing to draw on: nothing drawn.
    TCanvas none;
    none.TextOut(0, 0, "x");
    EXPECT_EQ(service.Draws.size(), 2u);
}

TEST_F(WithService, LabelsSizeByTheServicesMeasure) {
    TLabel l;
    l.Font = MakeFont("MS Sans Serif", 8, -11);
    l.SetCaption("Brightness");
    EXPECT_EQ(l.Width(), 70);  // 10 x 7
    EXPECT_EQ(l.Height(), 13); // 11 x 5 / 4
    // A font set after the caption counts once it is announced, or at the latest when the
    // label's peer is made.
    l.Font.Height = -22;
    l.FontChanged();
    EXPECT_EQ(l.Width(), 140);
    EXPECT_EQ(l.Height(), 27);
    // Lines split at line breaks; the widest sets the width.
    l.SetCaption("ab\r\nabcdef\nabc");
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"ab", "abcdef", "abc"}));
    EXPECT_EQ(l.Width(), 84);
    EXPECT_EQ(l.Height(), 3 * 27);
    // Without AutoSize the label keeps its size.
    l.AutoSize = false;
    l.SetCaption("a");
    EXPECT_EQ(l.Width(), 84);
}

TEST_F(WithService, WordWrapBreaksAtSpacesToTheWidth) {
    TLabel l;
    l.Font = MakeFont("Tahoma", 8, -11); // 7 pixels a character, lines 13 high
    l.WordWrap = true;
    l.SetBounds(0, 0, 70, 5); // ten characters to a line
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {""}},
        {"short", {"short"}},
        {"exactly 10", {"exactly 10"}},
        {"one two three four", {"one two", "three four"}},
        {"averyveryverylongword and", {"averyveryverylongword", "and"}}, // too wide: a line of its own
        {"a\nb c", {"a", "b c"}},
        {"ab cd ef gh ij", {"ab cd ef", "gh ij"}},
    };
    for (const Case& c : cases) {
        l.SetCaption(c.Text);
        EXPECT_EQ(l.Lines(), c.Lines) << c.Text;
        EXPECT_EQ(l.Width(), 70) << c.Text;
        EXPECT_EQ(l.Height(), 13 * static_cast<int>(c.Lines.size())) << c.Text;
    }
    // A new width rewraps and the height follows.
    l.SetCaption("one two three four");
    l.SetWidth(200);
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"one two three four"}));
    EXPECT_EQ(l.Height(), 13);
    // Alignment places each line by its own width.
    l.SetWidth(70);
    l.Alignment = taRight;
    EXPECT_EQ(l.LineLeft("one two"), 70 - 49);
    l.Alignment = taCenter;
    EXPECT_EQ(l.LineLeft("one two"), (70 - 49) / 2);
}
