// The histogram box: measuring through the attached processing object (whole image or the
// view's selection, grey or hue, deep channels folded), the selected levels and their bounds,
// picking by mouse, the column mapping, and what the painted bars show.
#include <gtest/gtest.h>

#include "platform/pictor/IEHistogramBox.h"
#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Left half black, right half white, 20 x 10.
std::unique_ptr<TIEBitmap> Halves() {
    // Ten black columns and ten white ones over ten rows: 100 pixels of each.
    auto b = std::make_unique<TIEBitmap>(20, 10, ie24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t v = x < 10 ? 0 : 255;
            b->Pixels_ie24RGB(x, y) = TRGB{v, v, v};
        }
    return b;
}

std::unique_ptr<TIEBitmap> Uniform(int w, int h, TRGB c) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = c;
    return b;
}

struct HistogramBoxTest : ::testing::Test {
    THistogramBox box;
    TPictorProc proc;
    // 256 columns give one column per level, and 101 rows leave 100 rows for the tallest bar plus
    // the top row, which stays unpainted.
    void SetUp() override { box.SetBounds(0, 0, 256, 101); }
};

TEST_F(HistogramBoxTest, MeasuresTheAttachedBitmapPerLevel) {
    auto img = Halves();
    proc.SetAttachedIEBitmap(img.get());
    box.SetAttachedProc(&proc);
    box.Update();
    ASSERT_EQ(box.Histogram().size(), 256u);
    EXPECT_EQ(box.Count(hkGray, 0), 100u);
    EXPECT_EQ(box.Count(hkGray, 255), 100u);
    // White has red 255, so the red count matches the grey one.
    EXPECT_EQ(box.Count(hkRed, 255), 100u);
    uint64_t total = 0;
    for (int l = 0; l < 256; ++l) total += box.Count(hkGray, l);
    EXPECT_EQ(total, 200u);
    // Levels outside 0..255 count as zero instead of failing.
    EXPECT_EQ(box.Count(hkGray, -1), 0u);
    EXPECT_EQ(box.Count(hkGray, 256), 0u);
    // The same counts as the statistics routine on a noisy image.
    auto noise = testimg::Noise(37, 23);
    proc.SetAttachedIEBitmap(noise.get());
    box.Update();
    // The box's counts must equal a direct IEGetHistogram call over the whole 37 x 23 rectangle,
    // with red, green, blue and grey requested.
    const TIEHistogram ref =
        IEGetHistogram(*noise, 0, 0, 37, 23, nullptr, IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray}));
    ASSERT_EQ(box.Histogram().size(), ref.size());
    for (size_t l = 0; l < ref.size(); ++l) {
        ASSERT_EQ(box.Histogram()[l].Gray, ref[l].Gray) << l;
        ASSERT_EQ(box.Histogram()[l].B, ref[l].B) << l;
    }
}

TEST_F(HistogramBoxTest, OnlyTheViewsSelectionCounts) {
    TPictorView view;
    view.Layers(0)->SetBitmap(Halves());
    proc.SetAttachedPictor(&view);
    box.SetAttachedProc(&proc);
    box.Update();
    EXPECT_EQ(box.Count(hkGray, 0), 100u);
    // SelectRect takes inclusive corners: x 0..4 over y 0..9 is 5 x 10 = 50 black pixels.
    view.SelectRect(0, 0, 4, 9); // five black columns
    box.Update();
    EXPECT_EQ(box.Count(hkGray, 0), 50u);
    EXPECT_EQ(box.Count(hkGray, 255), 0u);
    // x 8..11 on row 2: columns 8 and 9 are black, 10 and 11 are white.
    view.SelectRect(8, 2, 11, 2); // two black and two white pixels of one row
    box.Update();
    EXPECT_EQ(box.Count(hkGray, 0), 2u);
    EXPECT_EQ(box.Count(hkGray, 255), 2u);
}

TEST_F(HistogramBoxTest, HueKindCountsDegrees) {
    auto img = std::make_unique<TIEBitmap>(3, 1, ie24RGB);
    // TRGB lists blue first, so {0,0,255} is pure red.
    img->Pixels_ie24RGB(0, 0) = TRGB{0, 0, 255}; // red: 0 degrees
    img->Pixels_ie24RGB(1, 0) = TRGB{0, 255, 0}; // green: 120
    img->Pixels_ie24RGB(2, 0) = TRGB{255, 0, 0}; // blue: 240
    proc.SetAttachedIEBitmap(img.get());
    box.SetAttachedProc(&proc);
    box.SetHistogramKind(HistKind({hkHue}));
    EXPECT_TRUE(box.IsHue());
    EXPECT_EQ(box.Levels(), 360);
    box.Update();
    ASSERT_EQ(box.Histogram().size(), 360u);
    EXPECT_EQ(box.Count(hkHue, 0), 1u);
    EXPECT_EQ(box.Count(hkHue, 120), 1u);
    EXPECT_EQ(box.Count(hkHue, 240), 1u);
    EXPECT_EQ(box.Count(hkHue, 60), 0u);
    // Back to grey: measured again, not read from the hue counts.
    box.SetHistogramKind(0);
    EXPECT_EQ(box.HistogramKind(), HistKind({hkGray}));
    EXPECT_TRUE(box.Histogram().empty());
}

TEST_F(HistogramBoxTest, SixteenBitGreyFoldsInto256Levels) {
    TIEBitmap img(4, 2, ie16g);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<uint16_t*>(img.ScanLine(y))[x] = x < 2 ? 0x8000 : 0x80FF;
    proc.SetAttachedIEBitmap(&img);
    box.SetAttachedProc(&proc);
    box.Update();
    ASSERT_EQ(box.Histogram().size(), 256u);
    EXPECT_EQ(box.Count(hkGray, 128), 8u) << "0x8000..0x80FF all fall into level 128";
}

TEST_F(HistogramBoxTest, NothingToMeasureGivesAnEmptyHistogram) {
    box.Update(); // no object
    EXPECT_TRUE(box.Histogram().empty());
    box.SetAttachedProc(&proc); // an object without an image
    EXPECT_NO_THROW(box.Update());
    EXPECT_TRUE(box.Histogram().empty());
    EXPECT_EQ(box.Count(hkGray, 0), 0u);
    // A freed object is dropped.
    auto owned = std::make_unique<TPictorProc>();
    // Free disposes of the object itself, so the unique_ptr gives it up with release; the box must
    // notice the free and drop its pointer.
    box.SetAttachedProc(owned.get());
    owned->Free();
    owned.release();
    EXPECT_EQ(box.AttachedProc(), nullptr);
    EXPECT_NO_THROW(box.Update());
}

TEST_F(HistogramBoxTest, SelectedLevelsStayInRangeAndInOrder) {
    EXPECT_EQ(box.MinSelected(), 0);
    EXPECT_EQ(box.MaxSelected(), 255);
    struct Step {
        bool setMin;
        int value, min, max;
    };
    // Setting min above max pulls max up, setting max below min pulls min down, and values are
    // clamped to 0..255. For example, min 30 with max 20 gives 30/30, and max 999 gives 255.
    const Step steps[] = {
        {true, 10, 10, 255}, {false, 20, 10, 20}, {true, 30, 30, 30},   {false, 5, 5, 5},
        {false, 999, 5, 255}, {true, -7, 0, 255}, {true, 300, 255, 255}, {false, -1, 0, 0},
    };
    for (const Step& s : steps) {
        if (s.setMin) box.SetMinSelected(s.value);
        else box.SetMaxSelected(s.value);
        EXPECT_EQ(box.MinSelected(), s.min) << (s.setMin ? "min " : "max ") << s.value;
        EXPECT_EQ(box.MaxSelected(), s.max) << (s.setMin ? "min " : "max ") << s.value;
    }
    // Hue degrees reach 359; leaving hue brings them back into 0..255.
    box.SetHistogramKind(HistKind({hkHue}));
    box.MouseInteract = mhSelectValue;
    box.SetMinSelected(300);
    EXPECT_EQ(box.MinSelected(), 300);
    // Leaving hue clamps the 300 back to 255 on both ends, since max had been raised to 300 with
    // it.
    box.SetHistogramKind(HistKind({hkGray, hkRed}));
    EXPECT_EQ(box.MinSelected(), 255);
    EXPECT_EQ(box.MaxSelected(), 255);
}

TEST_F(HistogramBoxTest, ColumnsMapToLevels) {
    struct Case {
        int width;
        int x, level;
    };
    // The level is x·256/width, truncated and clamped to 0..255: width 512 at x 3 gives 768/512 =
    // 1, and width 100 at x 99 gives 25344/100 = 253.
    const Case cases[] = {{256, 0, 0}, {256, 255, 255}, {512, 3, 1}, {512, 511, 255}, {128, 1, 2},
                          {100, 99, 253}, {256, -5, 0}, {256, 400, 255}};
    for (const Case& c : cases) {
        box.SetBounds(0, 0, c.width, 50);
        EXPECT_EQ(box.LevelAtX(c.x), c.level) << c.width << " " << c.x;
    }
    // XOfLevel finds the first column of a level.
    for (int width : {256, 512, 300, 100}) {
        box.SetBounds(0, 0, width, 50);
        for (int l = 0; l < 256; ++l) {
            const int x = box.XOfLevel(l);
            // A level past the last column has no column of its own.
            if (x >= width) continue;
            EXPECT_GE(box.LevelAtX(x), l) << width << " " << l;
            if (x > 0) {
                EXPECT_LT(box.LevelAtX(x - 1), l) << width << " " << l;
            }
            // Below 256 columns some levels share no column, so only wider boxes map each level's
            // first column exactly back to it.
            if (width >= 256) {
                EXPECT_EQ(box.LevelAtX(x), l) << width << " " << l;
            }
        }
    }
}

TEST_F(HistogramBoxTest, MousePicksAValueOrARange) {
    // With 512 columns, level = x / 2: x 100 is level 50, x 140 is level 70.
    box.SetBounds(0, 0, 512, 50); // two columns per level
    int changes = 0;
    box.OnSelectionChange = [&](rtl::TObject*) { ++changes; };
    box.MouseDown(vcl::mbLeft, vcl::ssLeft, 100, 10);
    EXPECT_EQ(box.MinSelected(), 0) << "no interaction: nothing selected";
    EXPECT_EQ(changes, 0);
    box.MouseUp(vcl::mbLeft, 0, 100, 10);

    box.MouseInteract = mhSelectValue;
    box.MouseDown(vcl::mbLeft, vcl::ssLeft, 100, 10);
    EXPECT_EQ(box.MinSelected(), 50);
    EXPECT_EQ(box.MaxSelected(), 50);
    // Column 101 is still level 50, so no change is reported.
    box.MouseMove(vcl::ssLeft, 101, 10); // same level: no news
    EXPECT_EQ(changes, 1);
    box.MouseMove(vcl::ssLeft, 140, 10);
    EXPECT_EQ(box.MinSelected(), 70);
    EXPECT_EQ(changes, 2);
    box.MouseUp(vcl::mbLeft, 0, 140, 10);
    box.MouseMove(0, 300, 10); // released: moving picks nothing
    EXPECT_EQ(box.MinSelected(), 70);
    box.MouseDown(vcl::mbRight, vcl::ssRight, 300, 10);
    EXPECT_EQ(box.MinSelected(), 70) << "only the left button picks";

    box.MouseInteract = mhSelectRange;
    // The press at level 100 anchors the range, and dragging left to level 30 still gives min 30
    // and max 100, in order.
    box.MouseDown(vcl::mbLeft, vcl::ssLeft, 200, 10);
    box.MouseMove(vcl::ssLeft, 60, 10);
    EXPECT_EQ(box.MinSelected(), 30);
    EXPECT_EQ(box.MaxSelected(), 100);
    // Dragging past the right edge clamps to 255, and the range becomes anchor..255.
    box.MouseMove(vcl::ssLeft, 1000, 10); // beyond the edge: the last level
    EXPECT_EQ(box.MinSelected(), 100);
    EXPECT_EQ(box.MaxSelected(), 255);
    box.MouseUp(vcl::mbLeft, 0, 1000, 10);
}

TEST_F(HistogramBoxTest, PaintedBarsAndSelection) {
    // 100 pixels of grey 128 and 50 of grey 64: the highest bar fills the height less one row.
    auto img = std::make_unique<TIEBitmap>(150, 1, ie24RGB);
    // The tallest bar (100 pixels at level 128) is scaled to 100 rows, so the 50 pixels at level
    // 64 fill rows 51..100.
    for (int x = 0; x < 150; ++x) img->Pixels_ie24RGB(x, 0) = x < 100 ? TRGB{128, 128, 128} : TRGB{64, 64, 64};
    proc.SetAttachedIEBitmap(img.get());
    box.SetAttachedProc(&proc);
    box.GrayColor = rtl::clBlue;
    box.Update();
    const vcl::TBitmap& s = box.Surface();
    ASSERT_EQ(s.Width(), 256);
    ASSERT_EQ(s.Height(), 101);
    EXPECT_EQ(vcl::BitmapPixel(s, 128, 100), rtl::clBlue);
    EXPECT_EQ(vcl::BitmapPixel(s, 128, 1), rtl::clBlue);
    EXPECT_EQ(vcl::BitmapPixel(s, 128, 0), rtl::clWhite);
    // Half the count: 50 of the 100 rows.
    EXPECT_EQ(vcl::BitmapPixel(s, 64, 51), rtl::clBlue);
    EXPECT_EQ(vcl::BitmapPixel(s, 64, 50), rtl::clWhite);
    EXPECT_EQ(vcl::BitmapPixel(s, 10, 100), rtl::clWhite);
    // A selected range shows behind the bars when ranges are picked.
    box.SetMinSelected(100);
    box.SetMaxSelected(130);
    box.Repaint();
    // In the default mouse mode, setting a range paints no background.
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 100, 0), rtl::clWhite) << "not without range picking";
    box.MouseInteract = mhSelectRange;
    box.SetMinSelected(100);
    box.SetMaxSelected(130);
    box.Repaint();
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 100, 0), rtl::clSilver);
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 130, 0), rtl::clSilver);
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 131, 0), rtl::clWhite);
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 99, 0), rtl::clWhite);
    // The bars are painted over the silver range.
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 128, 50), rtl::clBlue);
    // A picked value is a line.
    box.MouseInteract = mhSelectValue;
    box.SetMinSelected(20);
    box.Repaint();
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 20, 0), rtl::clRed);
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 21, 0), rtl::clWhite);
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 110, 0), rtl::clWhite) << "no range behind a picked value";
}

TEST_F(HistogramBoxTest, HueBarsInTheirOwnColour) {
    auto img = Uniform(4, 4, TRGB{0, 255, 0}); // green, 120 degrees
    proc.SetAttachedIEBitmap(img.get());
    box.SetAttachedProc(&proc);
    box.SetHistogramKind(HistKind({hkHue}));
    box.SetBounds(0, 0, 360, 51);
    box.Update();
    // TColor holds red in its low byte and green in the next one.
    const rtl::TColor c = vcl::BitmapPixel(box.Surface(), 120, 50);
    EXPECT_LT(c & 0xFF, 16) << "hardly any red";
    EXPECT_GT((c >> 8) & 0xFF, 200) << "green";
    // No pixel has hue 119, so its column stays blank.
    EXPECT_EQ(vcl::BitmapPixel(box.Surface(), 119, 50), rtl::clWhite);
}

} // namespace
