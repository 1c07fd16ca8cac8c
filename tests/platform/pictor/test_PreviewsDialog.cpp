// The previews dialog driven headless through the dialog script: every page's OK against the
// operation called directly, one undo step, Cancel, Reset, the pages shown and where, typed
// values clamped, the scaled preview, the filter files, and an image that cannot open it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/pictor/PreviewsDialog.h"
#include "platform/vcl/Dialogs.h"
#include "processing/Distortion.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

using Values = std::vector<std::pair<const char*, int>>;

// Builds a view over a w by h photo-like test image, with AutoUndo on and room for ten steps. The
// tests call it again to get an untouched reference, so they rely on each call with the same
// arguments producing the same pixels.
std::unique_ptr<TPictorView> MakeView(int w = 40, int h = 30, bool select = true) {
    auto v = std::make_unique<TPictorView>();
    v->Layers(0)->SetBitmap(testimg::PhotoLike(w, h));
    // With the default select, both the dialog run and the direct operation work inside the same
    // rectangle from (3, 2) to (25, 19). The reset and preview tests pass false so that the whole
    // layer is used.
    if (select) v->SelectRect(3, 2, 25, 19);
    v->Proc().AutoUndo = true;
    v->Proc().UndoLimit = 10;
    return v;
}

// Opens the dialog on proc with the given pages; act runs on the shown dialog, then it closes
// with result.
bool OpenDialog(TPictorProc& proc, TPreviewEffects pages, std::function<void(TPreviewsDialog&)> act,
         vcl::TModalResult result = vcl::mrOk) {
    // Queues a handler for the next modal form, so it must come before DoPreviews, which shows
    // that form. The handler runs act on the live dialog, and its return value becomes the modal
    // result.
    vcl::DialogScript().Modal([act, result](vcl::TCustomForm& f) {
        // A reference dynamic_cast throws std::bad_cast if some other form is shown, so a wrong
        // dialog fails the test instead of running act on it.
        act(dynamic_cast<TPreviewsDialog&>(f));
        return result;
    });
    // DoPreviews reports true on OK and false on Cancel, as the assertions below expect.
    return proc.DoPreviews(pages);
}

// One page run: the control values typed into the dialog, the direct calls that should give the
// same pixels, and the caption the single undo step must carry.
struct PageCase {
    TPreviewEffect page;
    // Control names paired with the raw integers the dialog holds; several are scaled before
    // reaching the operation.
    Values values;
    std::function<void(TPictorProc&)> direct; // the operation with the same values
    std::string caption;
};

std::vector<PageCase> Cases() {
    // Both the bump-map case and its direct call take the colour from PreviewColour(3), so combo
    // index 3 on that page must mean this colour.
    const TRGB light = TColor2TRGB(PreviewColour(3));
    // Raw values map to arguments as follows: Gamma 180 becomes 1.8, and Green 0 leaves only red
    // and blue. Refraction -25 becomes -2.5, and Angle 305 becomes 30.5 degrees. Background 1
    // gives white and Smooth 0 gives ierNone. GAMMA 50 becomes 0.5. Resize Width 52 on a 40 by 30
    // image gives height 52 * 30 / 40 = 39.
    return {
        {peContrast, {{"Contrast", 30}, {"Brightness", -20}},
         [](TPictorProc& p) { p.Contrast(30); p.IntensityRGBAll(-20, -20, -20); }, "Contrast"},
        {peHSV, {{"Hue", 40}, {"Saturation", -30}, {"Value", 12}}, [](TPictorProc& p) { p.HSVvar(40, -30, 12); },
         "Adjust HSV"},
        {peHSL, {{"Hue", -60}, {"Saturation", 25}, {"Luminosity", -10}}, [](TPictorProc& p) { p.HSLvar(-60, 25, -10); },
         "Adjust HSL"},
        {peRGB, {{"Red", 30}, {"Green", -40}, {"Blue", 255}}, [](TPictorProc& p) { p.IntensityRGBAll(30, -40, 255); },
         "Adjust RGB"},
        {peEqualize, {{"Equalize", 2}, {"Low", 20}, {"High", 230}, {"Black", 30}, {"White", 200}},
         [](TPictorProc& p) {
             // Equalize mode 2 runs two operations: HistEqualize with the Low and High values as
             // grey bounds, then Threshold with the Black and White values.
             p.HistEqualize(TRGB{20, 20, 20}, TRGB{230, 230, 230});
             p.Threshold(TRGB{30, 30, 30}, TRGB{200, 200, 200}, TRGB{0, 0, 0}, TRGB{255, 255, 255});
         },
         "Equalization"},
        {peEqualize, {{"Equalize", 1}}, [](TPictorProc& p) { p.HistAutoEqualize(); }, "Auto-Equalization"},
        {peFFT, {{"Image", 1}, {"Cut", 1}, {"Width", 40}, {"Height", 60}},
         [](TPictorProc& p) {
             // The Fourier page builds a greyscale transform of the image and then clears an
             // ellipse in it.
             auto ft = p.FTCreateImage(ieitGrayscale, -1, -1);
             // Width 40 and Height 60 act as percentages of half the complex size: 0.4 and 0.6 of
             // each half.
             ft->ClearEllipse(0.4 * (ft->ComplexWidth() / 2), 0.6 * (ft->ComplexHeight() / 2), false);
             // Converts the filtered transform back into the image, which is the result the dialog
             // must match.
             p.FTConvertFrom(ft.get());
         },
         "Fourier filter"},
        {peGamma, {{"Gamma", 180}, {"Green", 0}},
         [](TPictorProc& p) { p.GammaCorrect(1.8, IEChannelsOf({iecRed, iecBlue})); }, "Gamma correction"},
        {peSharpen, {{"Intensity", 30}, {"Neighbourhood", 6}}, [](TPictorProc& p) { p.Sharpen(30, 6); }, "Sharpen"},
        {peAutoEnhance, {}, [](TPictorProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); }, "Auto-Enhance"},
        {peAutoEnhance, {{"Method", 1}, {"GAMMA", 50}, {"SATURATION", 40}},
         [](TPictorProc& p) { p.AutoImageEnhance3(0.5, 40); }, "Auto-Enhance"},
        {peUserFilt, {{"W11", -1}, {"W22", 5}, {"W33", -1}, {"Divisor", 3}},
         [](TPictorProc& p) { p.ApplyFilter(TGraphFilter{{{-1, 0, 0}, {0, 5, 0}, {0, 0, -1}}, 3}); }, "Filter"},
        {peBumpMap, {{"LightX", 5}, {"LightY", 7}, {"LampX", 30}, {"LampY", 12}, {"Keep", 40}, {"Colour", 3}},
         [light](TPictorProc& p) { p.BumpMapping(5, 7, 30, 12, 40, light); }, "Bump Map"},
        {peLens, {{"CenterX", 14}, {"CenterY", 10}, {"Width", 16}, {"Height", 12}, {"Refraction", -25}},
         [](TPictorProc& p) { p.Lens(14, 10, 16, 12, -2.5); }, "Lens"},
        {peWave, {{"Amplitude", 3}, {"Wavelength", 7}, {"Phase", 45}, {"Reflective", 1}},
         [](TPictorProc& p) { p.Wave(3, 7, 45, true); }, "Wave"},
        {peMorph, {{"Operation", 3}, {"WindowSize", 2}}, [](TPictorProc& p) { p.Closing(2); }, "Closing"},
        {peRotate, {{"Angle", 305}, {"Background", 1}, {"Smooth", 0}},
         [](TPictorProc& p) { p.Rotate(30.5, ierNone, rtl::clWhite); }, "Rotate"},
        {peResize, {{"Width", 52}, {"Filter", 5}},
         [](TPictorProc& p) { p.Resample(52, 39, rfLanczos3, false); }, "Resample"},
        {peSoftShadow, {{"Radius", 3}, {"OffsetX", -2}, {"OffsetY", 5}, {"Colour", 5}, {"Intensity", 60}, {"Enlarge", 0}},
         [](TPictorProc& p) { p.AddSoftShadow(3, -2, 5, false, PreviewColour(5), 60); }, "Add Soft Shadow"},
        {peCrop, {{"Left", 4}, {"Top", 3}, {"Right", 30}, {"Bottom", 20}},
         [](TPictorProc& p) { p.Crop(4, 3, 30, 20); }, "Crop"},
    };
}

} // namespace

TEST(PreviewsDialog, EveryPageOkEqualsTheOperationWithOneUndoStepAndCancelChangesNothing) {
    for (const PageCase& c : Cases()) {
        // Labels any failure inside the loop with the page caption, since one test covers every
        // page.
        SCOPED_TRACE(PreviewPageDef(c.page).Caption);
        auto view = MakeView();
        auto expected = MakeView();
        // The reference view must collect no steps of its own, and Contrast and Equalization each
        // make two calls here.
        expected->Proc().AutoUndo = false;
        c.direct(expected->Proc());
        ASSERT_TRUE(OpenDialog(view->Proc(), PreviewEffects({c.page}), [&](TPreviewsDialog& d) {
            ASSERT_EQ(d.PageCount(), 1);
            // Reading every value back after setting them all checks that no control changed or
            // clamped another's value.
            for (const auto& [name, value] : c.values) d.UserSet(name, value);
            for (const auto& [name, value] : c.values) ASSERT_EQ(d.Value(name), value) << name;
        }));
        // CompareBitmaps gives an empty string when the bitmaps match, as each comparison here
        // expects.
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *expected->IEBitmap()), "");
        // Exactly one step even for pages that run two operations directly, such as Contrast with
        // brightness, or Equalization.
        ASSERT_EQ(view->Proc().UndoCount(), 1);
        EXPECT_EQ(view->Proc().UndoCaptions(0), c.caption);
        EXPECT_TRUE(view->Proc().AutoUndo) << "automatic undo is restored";
        // The step brings the image back.
        auto untouched = MakeView();
        // Undo must restore the image built by MakeView, not just some earlier state.
        view->Proc().Undo();
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *untouched->IEBitmap()), "");

        // Cancel with the same values: nothing changes, no step.
        auto cancelled = MakeView();
        // Cancel after the same edits must return false and leave the pixels and the undo list as
        // they were.
        EXPECT_FALSE(OpenDialog(cancelled->Proc(), PreviewEffects({c.page}), [&](TPreviewsDialog& d) {
            for (const auto& [name, value] : c.values) d.UserSet(name, value);
        }, vcl::mrCancel));
        EXPECT_EQ(testimg::CompareBitmaps(*cancelled->IEBitmap(), *untouched->IEBitmap()), "");
        EXPECT_EQ(cancelled->Proc().UndoCount(), 0);
    }
    // Each case queued two handlers, one for OK and one for Cancel. None may be left unused, which
    // shows that every open showed the dialog.
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
}

TEST(PreviewsDialog, ResetRestoresTheStartValuesAndStartValuesChangeNothing) {
    // No selection here, so the preview covers the whole layer.
    auto view = MakeView(40, 30, false);
    std::vector<PageCase> cases = Cases();
    TPreviewEffects all = 0;
    // Sets one bit per effect value from 0 to IEPreviewEffectCount - 1, so every page is present.
    for (int e = 0; e < IEPreviewEffectCount; ++e) all |= 1u << e;
    // Created directly rather than through DoPreviews, so it is never shown modally and must be
    // freed by hand at the end.
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, view->Proc(), all);
    ASSERT_EQ(d->PageCount(), IEPreviewEffectCount);
    for (const PageCase& c : cases) {
        SCOPED_TRACE(PreviewPageDef(c.page).Caption);
        // Pages appear in effect order, so with every page present the effect value is also the
        // page index. The assert on the next lines checks this.
        d->PageControl()->UserSelectPage(c.page);
        TPreviewsDialog::TPage& pg = d->ActivePage();
        ASSERT_EQ(pg.Def->Effect, c.page);
        const std::vector<int> start = pg.Values;
        for (const auto& [name, value] : c.values) d->UserSet(name, value);
        // The first auto-enhance case sets nothing, so its values are not expected to move.
        if (!c.values.empty()) {
            EXPECT_NE(pg.Values, start);
        }
        pg.Reset->Click();
        EXPECT_EQ(pg.Values, start);
        // Every control shows its start value again.
        for (size_t i = 0; i < start.size(); ++i) {
            const auto& ctl = pg.Controls[i];
            // A parameter may be shown by a track bar, a combo or a check box, and each present
            // control is checked in its own terms.
            if (ctl.Bar) {
                EXPECT_EQ(ctl.Bar->Position(), start[i]);
            }
            if (ctl.Combo) {
                EXPECT_EQ(ctl.Combo->ItemIndex(), start[i]);
            }
            if (ctl.Check) {
                EXPECT_EQ(ctl.Check->Checked(), start[i] != 0);
            }
        }
    }
    // The start values of these pages leave the preview as the reduced image.
    for (TPreviewEffect e : {peContrast, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen, peUserFilt,
                             peBumpMap, peLens, peWave, peMorph, peRotate, peResize, peCrop}) {
        SCOPED_TRACE(PreviewPageDef(e).Caption);
        d->PageControl()->UserSelectPage(e);
        EXPECT_EQ(testimg::CompareBitmaps(*d->PreviewView()->IEBitmap(), d->Reduced()), "");
    }
    d->Free();
}

TEST(PreviewsDialog, ShowsExactlyThePagesPassedInOrderAtTheGivenOrDefaultPlace) {
    auto view = MakeView();
    std::vector<std::string> captions;
    int left = 0, top = 0, width = 0, height = 0;
    vcl::TFormBorderStyle border = vcl::bsNone;
    auto record = [&](TPreviewsDialog& d) {
        captions.clear();
        for (int i = 0; i < d.PageCount(); ++i) captions.push_back(d.PageControl()->Pages(i)->Caption());
        left = d.Left();
        top = d.Top();
        width = d.Width();
        height = d.Height();
        border = d.BorderStyle;
        // The dialog always opens on the first page with OK enabled, whichever pages are given.
        EXPECT_EQ(d.PageControl()->ActivePageIndex(), 0);
        EXPECT_TRUE(d.OkButton()->Enabled());
    };
    vcl::DialogScript().Modal([&](vcl::TCustomForm& f) { record(dynamic_cast<TPreviewsDialog&>(f)); return vcl::mrCancel; });
    // The extra arguments give an explicit position and size of 30, 40, 700 and 500.
    EXPECT_FALSE(view->Proc().DoPreviews(PreviewEffects({peCrop, peWave, peContrast, peFFT}), false, 30, 40, 700, 500));
    // Captions follow effect order, not the order passed: Crop was passed first but shows last.
    EXPECT_EQ(captions, (std::vector<std::string>{"Contrast", "FFT", "Wave", "Crop"}));
    EXPECT_EQ(left, 30);
    EXPECT_EQ(top, 40);
    EXPECT_EQ(width, 700);
    EXPECT_EQ(height, 500);
    // With these arguments the border is bsDialog; with the defaults below it is bsSizeable.
    EXPECT_EQ(border, vcl::bsDialog);

    vcl::DialogScript().Modal([&](vcl::TCustomForm& f) { record(dynamic_cast<TPreviewsDialog&>(f)); return vcl::mrCancel; });
    view->Proc().DoPreviews(PreviewEffects({peUserFilt, peBumpMap, peLens, peWave, peMorph, peRotate, peResize,
                                            peSoftShadow, peCrop}));
    EXPECT_EQ(captions, (std::vector<std::string>{"User filter", "Bump map", "Lens", "Wave", "Morphing", "Rotate",
                                                  "Resize", "Soft shadow", "Crop"}));
    EXPECT_EQ(width, TPreviewsDialog::DefaultWidth);
    EXPECT_EQ(height, TPreviewsDialog::DefaultHeight);
    // Without a given place the dialog is centred, for example (1920 - width) / 2 on a screen 1920
    // pixels wide.
    EXPECT_EQ(left, (vcl::Screen->Width - width) / 2);
    EXPECT_EQ(top, (vcl::Screen->Height - height) / 2);
    EXPECT_EQ(border, vcl::bsSizeable);
}

// With every page the tabs wrap into rows inside the pane, none past its right edge; a larger
// dialog gives both the pane and the preview more room, and the rows reflow.
TEST(PreviewsDialog, EveryTabShowsWholeAndResizingGrowsThePaneAndThePreview) {
    auto view = MakeView();
    const TPreviewEffects all = PreviewEffects({peUserFilt, peBumpMap, peLens, peWave, peMorph, peRotate, peResize,
                                                peSoftShadow, peCrop, peContrast, peHSV, peHSL, peRGB, peEqualize,
                                                peFFT, peGamma, peSharpen, peAutoEnhance});
    bool seen = false;
    vcl::DialogScript().Modal([&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TPreviewsDialog&>(f);
        seen = true;
        vcl::TPageControl* pc = d.PageControl();
        EXPECT_TRUE(pc->MultiLine());
        // Every tab must have a width and must fit inside the pane and the band of tab rows. The
        // active sheet must start just below the last row.
        const auto tabsInside = [&] {
            const std::vector<rtl::TRect> tabs = pc->TabRects();
            EXPECT_EQ(static_cast<int>(tabs.size()), d.PageCount());
            for (const rtl::TRect& r : tabs) {
                EXPECT_GT(r.Width(), 0);
                EXPECT_LE(r.Right, pc->ClientWidth());
                EXPECT_LE(r.Bottom, pc->TabRowCount() * pc->TabHeight);
            }
            EXPECT_EQ(d.ActivePage().Sheet->Top(), pc->TabRowCount() * pc->TabHeight);
        };
        tabsInside();
        EXPECT_GT(pc->TabRowCount(), 1);
        const int pane = pc->Width(), preview = d.PreviewView()->Width(), previewHeight = d.PreviewView()->Height();
        const int rows = pc->TabRowCount();
        // Grows the dialog by 400 by 200 while it is shown, to check that the layout follows.
        d.SetBounds(d.Left(), d.Top(), d.Width() + 400, d.Height() + 200);
        EXPECT_GT(pc->Width(), pane);
        EXPECT_GT(d.PreviewView()->Width(), preview);
        EXPECT_GT(d.PreviewView()->Height(), previewHeight);
        // The pane and the preview fill the client width, apart from 16 pixels of margin around
        // the preview.
        EXPECT_EQ(pc->Width() + d.PreviewView()->Width() + 16, d.ClientWidth()); // the preview's margins
        // A wider pane can only fit the same tabs into as many rows or fewer.
        EXPECT_LE(pc->TabRowCount(), rows);
        tabsInside();
        return vcl::mrCancel;
    });
    EXPECT_FALSE(view->Proc().DoPreviews(all));
    EXPECT_TRUE(seen);
}

TEST(PreviewsDialog, AnEmptyImageOpensNothingAndAnEmptyLayerDisablesOk) {
    TPictorView empty;
    // Clears the script so that the pending count below counts only this handler.
    vcl::DialogScript().Clear();
    vcl::DialogScript().Modal([](vcl::TCustomForm&) { return vcl::mrOk; });
    EXPECT_FALSE(empty.Proc().DoPreviews(PreviewEffects({peContrast})));
    // The handler is still waiting, which shows that DoPreviews returned false without opening a
    // dialog for a view with no image.
    EXPECT_EQ(vcl::DialogScript().Pending(), 1) << "no dialog was shown";
    vcl::DialogScript().Clear();

    // An empty bitmap attached to a bare proc is a layer with nothing in it.
    TIEBitmap none;
    TPictorProc proc;
    proc.SetAttachedIEBitmap(&none);
    EXPECT_FALSE(proc.DoPreviews(PreviewEffects({peContrast})));
    // The dialog can still be built directly, but OK stays disabled and applying the page does
    // nothing.
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, proc, PreviewEffects({peContrast}));
    EXPECT_FALSE(d->OkButton()->Enabled());
    EXPECT_FALSE(d->ApplyActivePage());
    d->Free();
}

TEST(PreviewsDialog, TypedValuesAreClampedToThePageRange) {
    auto view = MakeView();
    TPreviewsDialog* d =
        vcl::CreateForm<TPreviewsDialog>(nullptr, view->Proc(), PreviewEffects({peContrast, peGamma, peCrop}));
    struct Case {
        TPreviewEffect page;
        const char* name;
        const char* typed;
        int value;
        const char* shown;
    };
    const Case cases[] = {
        {peContrast, "Contrast", "500", 100, "100"},   {peContrast, "Brightness", "-999", -255, "-255"},
        {peContrast, "Contrast", "abc", 0, "0"},       {peGamma, "Gamma", "9.5", 500, "5.00"},
        {peGamma, "Gamma", "0.014", 10, "0.10"},       {peGamma, "Gamma", "2.125", 212, "2.12"},
        {peCrop, "Right", "100000", 39, "39"},         {peCrop, "Left", "-3", 0, "0"},
    };
    for (const Case& c : cases) {
        // Selects the page by the index of its sheet, since only three pages are present here.
        d->PageControl()->UserSelectPage(d->FindPage(c.page)->Sheet->PageIndex());
        // Typed text is parsed, clamped to the parameter range and shown again. Gamma is held as
        // hundredths: 9.5 gives 950, clamped to 500, shown as "5.00". 0.014 gives 1, raised to 10.
        // 2.125 lands on 212. Crop Right is limited to 39, one less than the 40-pixel width. "abc"
        // reads as 0.
        d->UserType(c.name, c.typed);
        EXPECT_EQ(d->Value(c.name), c.value) << c.typed;
        // Finds the control index of the parameter by name on the active page.
        const int i = [&] {
            auto& pg = d->ActivePage();
            for (size_t k = 0; k < pg.Def->Params.size(); ++k)
                if (std::string(pg.Def->Params[k].Name) == c.name) return int(k);
            return -1;
        }();
        // The edit box shows the stored value in its page's format, and the bar follows it.
        EXPECT_EQ(d->ActivePage().Controls[size_t(i)].Edit->Text(), c.shown) << c.typed;
        EXPECT_EQ(d->ActivePage().Controls[size_t(i)].Bar->Position(), c.value) << c.typed;
    }
    d->Free();
}

TEST(PreviewsDialog, ThePreviewIsTheReducedLayerWithLengthsScaled) {
    // A 1200 by 900 image, much larger than the preview area.
    auto view = MakeView(1200, 900, false);
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, view->Proc(), PreviewEffects({peWave, peResize}));
    // Reduced to fit 360 x 300 by the fast linear resampler.
    TIEBitmap reduced;
    // A 1200 by 900 image fitted into 360 by 300: the width limits, at 360 / 1200 = 0.3, which
    // gives 360 by 270.
    view->Proc().ResampleTo(reduced, 360, 270, rfFastLinear);
    EXPECT_EQ(testimg::CompareBitmaps(d->Reduced(), reduced), "");
    EXPECT_DOUBLE_EQ(d->PreviewScale(), 0.3);
    // Counts preview refreshes, to prove that changing a value redraws the preview.
    const int before = d->PreviewUpdates();
    d->UserSet("Amplitude", 20);
    d->UserSet("Wavelength", 50);
    EXPECT_GT(d->PreviewUpdates(), before);
    TIEBitmap expected;
    expected.Assign(reduced);
    TProgressRec progress;
    // Lengths are scaled by the preview factor: amplitude 20 * 0.3 = 6 and wavelength 50 * 0.3 =
    // 15.
    IEWave(expected, 6, 15, 0, false, progress); // 20 and 50 pixels at 0.3
    EXPECT_EQ(testimg::CompareBitmaps(*d->PreviewView()->IEBitmap(), expected), "");
    // The resize page keeps the ratio while locked, and shows the reduced result.
    d->PageControl()->UserSelectPage(1);
    // While the ratio is locked, width 600 gives height 600 * 900 / 1200 = 450, and the preview
    // shows 600 * 0.3 = 180 by 450 * 0.3 = 135.
    d->UserSet("Width", 600);
    EXPECT_EQ(d->Value("Height"), 450);
    EXPECT_EQ(d->PreviewView()->IEBitmap()->Width(), 180);
    EXPECT_EQ(d->PreviewView()->IEBitmap()->Height(), 135);
    // Unlocked, changing the width leaves the height at 450.
    d->UserSet("KeepAspect", 0);
    d->UserSet("Width", 300);
    EXPECT_EQ(d->Value("Height"), 450);
    d->Free();
}

TEST(PreviewsDialog, PreviewClicksPlaceTheLightAndDragTheCropRectangle) {
    auto view = MakeView(400, 300, false);
    TPreviewsDialog* d =
        vcl::CreateForm<TPreviewsDialog>(nullptr, view->Proc(), PreviewEffects({peBumpMap, peCrop}));
    TPictorView* pv = d->PreviewView();
    // A 360 by 270 client at 100% zoom. Reducing 400 by 300 into 360 by 300 gives a scale of 0.9.
    pv->SetClientSize(360, 270);
    pv->SetZoom(100);
    const double s = d->PreviewScale();
    // Converts preview bitmap coordinates to client coordinates, the inverse of what the click
    // handler uses.
    auto client = [&](int bx, int by) { return std::pair<int, int>{pv->XBmp2Scr(bx), pv->YBmp2Scr(by)}; };
    // Preview point (90, 45) divided by 0.9 is about (100, 50) in the image.
    auto [x, y] = client(90, 45);
    pv->OnMouseDown(pv, vcl::mbLeft, 0, x, y);
    // A click stores the preview bitmap position divided by the scale, rounded to the nearest
    // integer.
    EXPECT_EQ(d->Value("LightX"), int(std::nearbyint(pv->XScr2Bmp(x) / s)));
    EXPECT_EQ(d->Value("LightY"), int(std::nearbyint(pv->YScr2Bmp(y) / s)));
    EXPECT_NEAR(d->Value("LightX"), 100, 2);
    d->PageControl()->UserSelectPage(1);
    // Dragging from bottom-right (180, 135) to top-left (45, 27) still gives an ordered rectangle.
    // Dividing by 0.9 gives left 50, top 30, right 200 and bottom 150.
    auto [x1, y1] = client(180, 135);
    auto [x2, y2] = client(45, 27);
    pv->OnMouseDown(pv, vcl::mbLeft, 0, x1, y1);
    pv->OnMouseUp(pv, vcl::mbLeft, 0, x2, y2);
    EXPECT_NEAR(d->Value("Left"), 50, 2);
    EXPECT_NEAR(d->Value("Top"), 30, 2);
    EXPECT_NEAR(d->Value("Right"), 200, 2);
    EXPECT_NEAR(d->Value("Bottom"), 150, 2);
    // The dragged rectangle also shows as a selection in the preview.
    EXPECT_TRUE(pv->Selected());
    d->Free();
}

TEST(PreviewsDialog, FilterFilesLoadSaveAndFailWithAMessageLeavingTheGridAlone) {
    testimg::TempDir dir;
    auto view = MakeView();
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, view->Proc(), PreviewEffects({peUserFilt}));
    auto& pg = d->ActivePage();
    // A preset fills the grid and the label.
    pg.Presets->UserSelect(4); // High Pass 1
    const TGraphFilter highPass = *IEGetFilter(4);
    const std::vector<int> grid = pg.Values;
    // The grid values are row-major: entry i is row i / 3, column i % 3.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(grid[size_t(i)], highPass.Values[i / 3][i % 3]);
    EXPECT_EQ(pg.FilterLabel->Caption(), "Filter " + IEGraphFilterToString(highPass));

    const std::string good = dir.file("mine.flt");
    vcl::DialogScript().Clear();
    // The save dialog returns a name without an extension, and the saved file is expected under
    // that name with .flt added.
    vcl::DialogScript().File(vcl::TDialogKind::Save, dir.file("mine"));
    d->SaveFilterClick();
    TGraphFilter back{};
    ASSERT_TRUE(LoadFilterFromFile(good, back)) << "saved with the .flt extension";
    EXPECT_EQ(back, highPass);

    {
        // A four-byte file and a 43-byte file with a different leading byte, both expected to be
        // rejected.
        std::ofstream(dir.file("short.flt"), std::ios::binary) << std::string("\x01\x03\x03\x00", 4);
        std::string wrong(43, '\0');
        wrong[0] = 7;
        std::ofstream(dir.file("wrong.flt"), std::ios::binary) << wrong;
    }
    // A missing, a short or a wrong file must each leave the grid unchanged and log a message
    // naming the file, after the open dialog.
    for (const std::string& name : {dir.file("missing.flt"), dir.file("short.flt"), dir.file("wrong.flt")}) {
        vcl::DialogScript().Clear();
        vcl::DialogScript().File(vcl::TDialogKind::Open, name);
        d->LoadFilterClick();
        EXPECT_EQ(pg.Values, grid) << name;
        ASSERT_EQ(vcl::DialogScript().Log().size(), 2u) << name; // the file dialog, then the message
        EXPECT_NE(vcl::DialogScript().Log()[1].Text.find(name), std::string::npos) << name;
    }
    vcl::DialogScript().Clear();
    // Saving into a folder that does not exist must show a "Cannot save" message after the save
    // dialog.
    vcl::DialogScript().File(vcl::TDialogKind::Save, dir.file("no/such/folder/x.flt"));
    d->SaveFilterClick();
    ASSERT_EQ(vcl::DialogScript().Log().size(), 2u);
    EXPECT_NE(vcl::DialogScript().Log()[1].Text.find("Cannot save"), std::string::npos);

    // A good file replaces the grid.
    d->UserSet("W22", 9);
    vcl::DialogScript().Clear();
    vcl::DialogScript().File(vcl::TDialogKind::Open, good);
    d->LoadFilterClick();
    EXPECT_EQ(pg.Values, grid);
    vcl::DialogScript().Clear();
    // The form was created directly, so it is freed by hand.
    d->Free();
}
