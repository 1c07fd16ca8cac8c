// The curves dialog driven headless: mouse sequences in the curve area, channel radios, reset,
// the preview, Apply / Ok / Cancel in every order, and the opening's undo step and lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "QorvComps/ImageProcessing_Addon/QorvComps_IEUtils_Previews.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorProcCore.h"
#include "processing/PictorProc.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/TestImages.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;
using vcl::DialogScript;

namespace {

// Fixture that points the program's path into a temporary folder, gives the view a 300 x 200
// photo-like image and attaches a processor to it. The image is set before the processor is
// attached, and TearDown frees the processor before the view because the processor keeps a pointer
// to that view.
struct CurvesDialogTest : ::testing::Test {
    testimg::TempDir dir;
    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<qorvcomps::TIEProc_EX> proc;
    std::string savedExe;

    void SetUp() override {
        // Scripted dialog answers and the message log are shared by every test, so they are
        // emptied here and again in TearDown.
        DialogScript().Clear();
        savedExe = vcl::Application->ExeName();
        // The dialog places its presets folder beside the program, as the presets tests check, so
        // this keeps any folder it creates inside the temporary directory.
        vcl::Application->SetExeName(dir.path() + "/Tonvale_64");
        view = std::make_unique<pictor::TPictorView>();
        view->SetClientSize(800, 600);
        view->Proc().UndoLimit = 99; // as the main window keeps it
        SetImage(*testimg::PhotoLike(300, 200));
        proc = std::make_unique<qorvcomps::TIEProc_EX>();
        proc->SetAttachedPictor(view.get());
    }
    void TearDown() override {
        // The processor holds the view's address from SetAttachedPictor, so it goes first; in the
        // other order it would briefly point at a freed view.
        proc.reset();
        view.reset();
        vcl::Application->SetExeName(savedExe);
        vcl::Application->DestroyComponents();
        DialogScript().Clear();
    }
    void SetImage(const pictor::TIEBitmap& b) {
        // Assign copies the bitmap into the view's layer; Update then refreshes the view so the
        // dialog and processor see the new image.
        view->IEBitmap()->Assign(b);
        view->Update();
    }
    // A dialog on the view, as the opening makes it, without showing it.
    TFormCurvesCorrection* NewDialog() {
        // The view is passed as the dialog's view and no owner is given. LoadImage then builds the
        // preview source and the histograms just as the opening does, so curve edits can be tested
        // without a modal loop.
        auto* d = vcl::CreateForm<TFormCurvesCorrection>(nullptr, view.get());
        d->LoadImage(*view->IEBitmap());
        return d;
    }
    // The number of locks on the processor's preview handler; an opening must raise it by one
    // while the dialog is shown and lower it again on every way out.
    int Locks() const { return proc->PreviewHandler()->LockCount(); }
    // Opens the dialog through the opener; act runs on the shown dialog.
    void Open(const std::function<void(TFormCurvesCorrection&)>& act) {
        // The scripted handler runs when the next modal form is shown. It returns mrNone rather
        // than a result of its own, so the outcome is whatever the buttons or keys clicked inside
        // act set on the dialog.
        DialogScript().Modal([act](vcl::TCustomForm& f) {
            auto* d = dynamic_cast<TFormCurvesCorrection*>(&f);
            // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
            // returning void, and this lambda returns a modal result.
            EXPECT_NE(d, nullptr);
            if (d) act(*d);
            return vcl::mrNone;
        });
        OpenCurvesDialog(nullptr, *view, *proc);
    }
    bool MessageShown(const std::string& text) const {
        // Exact text match against each logged message or input box; a message that only contains
        // the text does not count.
        for (const auto& e : DialogScript().Log())
            if (e.Text == text) return true;
        return false;
    }
};

// Mouse positions in the curve area for a curve point.
int MX(int x) { return x + 8; }
// The plot's origin is at the bottom left with an 8-pixel margin, so curve value 0 lies at pixel
// row 263 and 255 at row 8. For example the point (64, 100) is pressed at pixel (72, 163).
int MY(int y) { return 263 - y; }

void Press(TFormCurvesCorrection& d, int x, int y, vcl::TMouseButton b = vcl::mbLeft) {
    // The shift state given matches the button, because the dialog may look at either one.
    d.imgCurve->MouseDown(b, b == vcl::mbLeft ? vcl::ssLeft : vcl::ssRight, MX(x), MY(y));
}
void Drag(TFormCurvesCorrection& d, int x, int y) { d.imgCurve->MouseMove(vcl::ssLeft, MX(x), MY(y)); }
void Release(TFormCurvesCorrection& d, int x, int y) { d.imgCurve->MouseUp(vcl::mbLeft, 0, MX(x), MY(y)); }

std::vector<std::pair<int, int>> PointsOf(const TFormCurvesCorrection& d, int k = 0) {
    std::vector<std::pair<int, int>> p;
    // Curve points are stored from index 1 up to nPts[k]. Slot 0 is never read here, so the
    // returned list starts at the first real point.
    for (int i = 1; i <= d.Curves.nPts[k]; ++i) p.emplace_back(d.Curves.ptX[k][i], d.Curves.ptY[k][i]);
    return p;
}
using P = std::vector<std::pair<int, int>>;

// Builds the expected table for a list of points with the dialog's own BuildCurveTable, on a fresh
// set where only the master curve differs from identity.
std::array<uint8_t, 256> TableThrough(const P& pts) {
    TCurveSet c;
    c.ResetAll();
    c.nPts[0] = static_cast<int>(pts.size());
    for (size_t j = 0; j < pts.size(); ++j) {
        c.ptX[0][j + 1] = pts[j].first;
        c.ptY[0][j + 1] = pts[j].second;
    }
    BuildCurveTable(c);
    return c.CurveLUT[0];
}

std::unique_ptr<pictor::TIEBitmap> Mapped(const pictor::TIEBitmap& src, const TCurveLUTs& lut, int times = 1) {
    // Maps a clone so the source stays unchanged for later comparisons.
    auto b = testimg::Clone(src);
    for (int i = 0; i < times; ++i) ApplyCurveLUT(lut, *b);
    return b;
}

} // namespace

TEST_F(CurvesDialogTest, AClickOnEmptySpaceAddsAPointAndTheTableFollows) {
    auto* d = NewDialog();
    EXPECT_EQ(d->Caption(), "Curve tool");
    Press(*d, 64, 100);
    // The new point is inserted between the two ends in input order, and SelPoint is its 1-based
    // index, here 2.
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {64, 100}, {255, 255}}));
    EXPECT_EQ(d->SelPoint, 2);
    EXPECT_EQ(d->Curves.CurveLUT[0], TableThrough({{0, 0}, {64, 100}, {255, 255}}));
    Release(*d, 64, 100);
    // Releasing the button drops the selection, which is -1 when nothing is held.
    EXPECT_EQ(d->SelPoint, -1);
    // Presses at the plot's edges are ignored; positions beyond it are limited to 0..255.
    d->imgCurve->MouseDown(vcl::mbLeft, vcl::ssLeft, 8, 100);
    d->imgCurve->MouseDown(vcl::mbLeft, vcl::ssLeft, 263, 100);
    EXPECT_EQ(d->Curves.nPts[0], 3);
    d->imgCurve->MouseDown(vcl::mbLeft, vcl::ssLeft, 200, 400); // y below the plot: 0
    // x is 200 - 8 = 192, and y is 263 - 400 = -137, limited to 0. The point lands third in input
    // order, between 64 and 255.
    EXPECT_EQ(PointsOf(*d)[2], std::make_pair(192, 0));
}

TEST_F(CurvesDialogTest, ThirtyOnePointsAtMost) {
    auto* d = NewDialog();
    // Inputs 8, 16 … 232 give 29 new points, which makes 31 with the two ends.
    for (int i = 1; i <= 29; ++i) Press(*d, 8 * i, 10); // 8 apart: never within the hit radius
    EXPECT_EQ(d->Curves.nPts[0], 31);
    // 240 is 8 from every existing point, so only the 31-point limit stops it from being added.
    Press(*d, 240, 10);
    EXPECT_EQ(d->Curves.nPts[0], 31);
    const P pts = PointsOf(*d);
    // Inputs stay strictly increasing, so the table build never sees two points with the same
    // input.
    for (size_t j = 1; j < pts.size(); ++j) EXPECT_LT(pts[j - 1].first, pts[j].first);
}

// The steps share one dialog and run in order: each one starts from the points the previous one
// left, so reordering them changes every expectation after it.
TEST_F(CurvesDialogTest, PressesAndDragsKeepPointsBetweenTheirNeighbours) {
    auto* d = NewDialog();
    ASSERT_TRUE(d->SetCurve("0,0,128,128,255,255|0,0,255,255|0,0,255,255|0,0,255,255"));
    struct Step {
        const char* what;
        char kind; // p press, d drag, r release
        int x, y;
        P expected;
    } steps[] = {
        {"press near the middle point takes both", 'p', 130, 126, {{0, 0}, {130, 126}, {255, 255}}},
        {"drag within the neighbours", 'd', 200, 40, {{0, 0}, {200, 40}, {255, 255}}},
        {"drag onto the last point's x: y only", 'd', 255, 60, {{0, 0}, {200, 60}, {255, 255}}},
        {"drag left of the first: y only, limited", 'd', -30, 300, {{0, 0}, {200, 255}, {255, 255}}},
        {"release", 'r', 0, 0, {{0, 0}, {200, 255}, {255, 255}}},
        {"press at the first point moves it below X[2]", 'p', 3, 2, {{3, 2}, {200, 255}, {255, 255}}},
        {"drag the first point past the second: y only", 'd', 220, 9, {{3, 9}, {200, 255}, {255, 255}}},
        {"release", 'r', 0, 0, {{3, 9}, {200, 255}, {255, 255}}},
        {"press on the last point moves nothing", 'p', 253, 252, {{3, 9}, {200, 255}, {255, 255}}},
        {"until the drag", 'd', 240, 230, {{3, 9}, {200, 255}, {240, 230}}},
        {"not left of its neighbour", 'd', 150, 220, {{3, 9}, {200, 255}, {240, 220}}},
    };
    // SCOPED_TRACE names the failing step in gtest's output, since every step uses the same
    // EXPECT.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.kind == 'p') Press(*d, s.x, s.y);
        else if (s.kind == 'd') Drag(*d, s.x, s.y);
        else Release(*d, s.x, s.y);
        EXPECT_EQ(PointsOf(*d), s.expected);
    }
    // Any press or drag that moved a point marks the curves as changed since the last Apply.
    EXPECT_TRUE(d->CurvesChangedSinceApply);
}

TEST_F(CurvesDialogTest, ADragOverAPointPicksItUp) {
    auto* d = NewDialog();
    ASSERT_TRUE(d->SetCurve("0,0,128,128,255,255|0,0,255,255|0,0,255,255|0,0,255,255"));
    // Pixel 4 lies left of the 8-pixel margin, so nothing is selected.
    d->imgCurve->MouseDown(vcl::mbLeft, vcl::ssLeft, 4, 100); // outside the plot: ignored
    EXPECT_EQ(d->SelPoint, -1);
    Drag(*d, 60, 60); // over nothing: nothing moves
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {128, 128}, {255, 255}}));
    // (126, 131) is within the hit radius of (128, 128), so a drag with no selection picks that
    // point up, as a press would.
    Drag(*d, 126, 131); // over the middle point: picked up
    EXPECT_EQ(d->SelPoint, 2);
    Drag(*d, 100, 20);
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {100, 20}, {255, 255}}));
}

TEST_F(CurvesDialogTest, APressAtAnExistingInputSelectsThatPoint) {
    auto* d = NewDialog();
    ASSERT_TRUE(d->SetCurve("0,0,128,128,255,255|0,0,255,255|0,0,255,255|0,0,255,255"));
    // A press at an input that already has a point selects that point and moves its output. It
    // does not insert a second point with an equal input.
    Press(*d, 128, 20); // far from the point, same input
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {128, 20}, {255, 255}}));
    EXPECT_EQ(d->SelPoint, 2);
    Drag(*d, 140, 30); // the drag carries it on
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {140, 30}, {255, 255}}));
    Release(*d, 140, 30);
    // The last point too (here at 200, reachable).
    ASSERT_TRUE(d->SetCurve("0,0,200,180|0,0,255,255|0,0,255,255|0,0,255,255"));
    Press(*d, 200, 30);
    EXPECT_EQ(PointsOf(*d), (P{{0, 0}, {200, 30}}));
    // Past the last point the table holds that point's output, 30, all the way to 255.
    for (int v = 201; v < 256; ++v) EXPECT_EQ(d->Curves.CurveLUT[0][static_cast<size_t>(v)], 30);
}

TEST_F(CurvesDialogTest, RightPressDeletesOrSaysTwoPointsMustStay) {
    auto* d = NewDialog();
    // With only two points a right press shows the message before any hit test, even though (100,
    // 30) touches no point.
    Press(*d, 100, 30, vcl::mbRight);
    EXPECT_TRUE(MessageShown("At least two points must exist."));
    DialogScript().ClearLog();
    Press(*d, 255 - 3, 255 - 3, vcl::mbRight); // on the last point: still only two
    EXPECT_TRUE(MessageShown("At least two points must exist."));
    EXPECT_EQ(d->Curves.nPts[0], 2);
    DialogScript().ClearLog();
    Press(*d, 64, 100);
    // With three points, a right press that hits no point changes nothing and shows no message.
    Press(*d, 150, 20, vcl::mbRight); // three points, nothing hit: nothing
    EXPECT_EQ(d->Curves.nPts[0], 3);
    EXPECT_TRUE(DialogScript().Log().empty());
    // (1, 2) is within reach of the point at (0, 0). Deleting it leaves 64 as the lowest input,
    // and the table repeats that point's output, 100, for every input below it.
    Press(*d, 1, 2, vcl::mbRight); // the point at 0 goes; the table runs flat left of the next one
    EXPECT_EQ(PointsOf(*d), (P{{64, 100}, {255, 255}}));
    for (int v = 0; v < 64; ++v) EXPECT_EQ(d->Curves.CurveLUT[0][static_cast<size_t>(v)], 100);
}

TEST_F(CurvesDialogTest, ChannelRadiosAndResetByTag) {
    auto* d = NewDialog();
    // RGB is the master curve, channel 0; the red, green and blue radios select channels 1 to 3.
    EXPECT_TRUE(d->rbRGB->Checked());
    d->rbRed->UserClick();
    EXPECT_EQ(d->Curves.CurChannel, 1);
    Press(*d, 128, 200);
    // Each channel keeps its own points, so adding one to red leaves the master curve's two points
    // as they were.
    EXPECT_EQ(d->Curves.nPts[1], 3);
    EXPECT_EQ(d->Curves.nPts[0], 2);
    d->rbGreen->UserClick();
    EXPECT_EQ(d->Curves.CurChannel, 2);
    // The histogram shows the green channel's colours now: bars in (235, 244, 235).
    bool greenBars = false;
    // Row 262 is the plot's bottom row, where every non-empty bar has at least one pixel. The
    // colour is the green tint blended 30% toward white, as the drawing tests work out.
    for (int x = 9; x < 263 && !greenBars; ++x)
        greenBars = vcl::BitmapPixel(*d->HistBmp, x, 262) == rtl::RGBColor(235, 244, 235);
    EXPECT_TRUE(greenBars);
    Press(*d, 50, 10);
    d->rbBlue->UserClick();
    Press(*d, 60, 90);
    // The hidden channel box: item 3 is the master curve.
    d->cbChannel->UserSelect(3);
    EXPECT_EQ(d->Curves.CurChannel, 0);
    d->cbChannel->UserSelect(0);
    EXPECT_EQ(d->Curves.CurChannel, 1);

    auto* untagged = new vcl::TButton(d); // owned and freed by the dialog
    untagged->Tag = 0;
    // Reset1Click reads the sender's Tag: 0 resets only the channel shown, which is red after the
    // combo box selected item 0.
    d->Reset1Click(untagged); // Tag 0: only the current (red) curve
    EXPECT_EQ(d->Curves.nPts[1], 2);
    EXPECT_EQ(d->Curves.nPts[2], 3);
    EXPECT_EQ(d->Curves.nPts[3], 3);
    // ResetAll1 carries Tag 1, so all four curves go back to the two end points and their tables
    // back to identity.
    d->ResetAll1->Click(); // Tag 1: all four
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(PointsOf(*d, k), (P{{0, 0}, {255, 255}}));
        for (int v = 0; v < 256; ++v) EXPECT_EQ(d->Curves.CurveLUT[static_cast<size_t>(k)][static_cast<size_t>(v)], v);
    }
}

TEST_F(CurvesDialogTest, PreviewIsAMappedCopyAndTheHistogramStaysFromTheOpening) {
    SetImage(*testimg::PhotoLike(1200, 900));
    auto* d = NewDialog();
    EXPECT_EQ(d->imgView->ClientWidth(), 552);
    // 1200 x 900 scaled by min(552 / 1200, 558 / 900) = 0.46 gives 552 x 414.
    EXPECT_EQ(d->PreviewSrc->Width(), 552); // FitSize of 1200 x 900 in 552 x 558
    EXPECT_EQ(d->PreviewSrc->Height(), 414);
    const auto source = testimg::Clone(*d->PreviewSrc);
    const TCurveHistograms histogram = d->ChanHist;
    ASSERT_TRUE(d->SetCurve("0,0,100,200,255,255|0,40,255,255|0,0,255,255|0,0,200,255"));
    Press(*d, 30, 90);
    // The preview source is never changed. The view shows a copy of it mapped once through the
    // current tables.
    EXPECT_EQ(testimg::CompareBitmaps(*d->PreviewSrc, *source), "");
    EXPECT_EQ(testimg::CompareBitmaps(*d->imgView->IEBitmap(), *Mapped(*source, d->Curves.CurveLUT)), "");
    // The histogram is taken once, when the image is loaded; curve edits do not recompute it.
    EXPECT_EQ(d->ChanHist.Bins, histogram.Bins);
    // Before and after: a press on the preview shows it unprocessed, the release processed.
    d->imgView->MouseDown(vcl::mbLeft, vcl::ssLeft, 10, 10);
    EXPECT_EQ(testimg::CompareBitmaps(*d->imgView->IEBitmap(), *source), "");
    d->imgView->MouseUp(vcl::mbLeft, 0, 10, 10);
    d->imgView->MouseUp(vcl::mbLeft, 0, 10, 10); // a release without its press maps it only once
    EXPECT_EQ(testimg::CompareBitmaps(*d->imgView->IEBitmap(), *Mapped(*source, d->Curves.CurveLUT)), "");
    // The wheel does nothing to the preview.
    const double zoom = d->imgView->Zoom();
    // True means the wheel event was consumed, so it never reaches the view's zoom.
    EXPECT_TRUE(d->imgView->MouseWheel(0, 120, rtl::Point(10, 10)));
    EXPECT_EQ(d->imgView->Zoom(), zoom);
}

TEST_F(CurvesDialogTest, SmallImagesAreNeverEnlargedAndTinyOnesHaveNoPreview) {
    SetImage(*testimg::PhotoLike(120, 80));
    auto* d = NewDialog();
    // 120 x 80 already fits the 552 x 558 area, so it keeps its size.
    EXPECT_EQ(d->PreviewSrc->Width(), 120);
    EXPECT_EQ(d->PreviewSrc->Height(), 80);
    d->Free();

    SetImage(*testimg::PhotoLike(1, 300));
    const auto before = testimg::Clone(*view->IEBitmap());
    d = NewDialog();
    // A one-pixel-wide image gets an empty preview source, yet the dialog still works on the
    // layer.
    EXPECT_TRUE(d->PreviewSrc->IsEmpty());
    ASSERT_TRUE(d->SetCurve("0,255,255,0|0,0,255,255|0,0,255,255|0,0,255,255"));
    d->Apply1->Click(); // Apply still maps the layer
    EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *Mapped(*before, d->Curves.CurveLUT)), "");
}

TEST_F(CurvesDialogTest, ApplyOkAndCancelInEveryOrder) {
    const auto original = testimg::Clone(*view->IEBitmap());
    const std::string curveA = "0,0,128,200,255,255|0,0,255,255|0,0,255,255|0,0,255,255";
    const std::string curveB = "0,0,255,255|0,30,255,255|0,0,100,50,255,255|0,0,255,255";
    TCurveLUTs a{}, b{};
    {
        // A throwaway dialog turns both curve texts into tables through the same SetCurve path the
        // cases use, so the expected images use exactly the dialog's tables.
        auto* probe = NewDialog();
        probe->SetCurve(curveA);
        a = probe->Curves.CurveLUT;
        probe->SetCurve(curveB);
        b = probe->Curves.CurveLUT;
        probe->Free();
    }
    struct Case {
        const char* what;
        std::string script; // A set curve A, B set curve B, p Apply, o Ok, c Cancel, E Enter, X Esc
        // The tables expected on the layer, in the order they were written; nullptr stands for
        // identity, written after a reset.
        std::vector<const TCurveLUTs*> applied;
    } cases[] = {
        {"fresh Ok maps the identity", "o", {}},
        {"change, Ok", "Ao", {&a}},
        {"change, Apply, Ok without edits: once", "Apo", {&a}},
        {"Apply twice applies twice", "Appo", {&a, &a}},
        {"change after Apply is applied by Ok", "ApBo", {&a, &b}},
        {"reset after Apply counts as a change", "ApRo", {&a, nullptr}},
        {"Cancel keeps what Apply wrote", "Apc", {&a}},
        {"change, Cancel", "Ac", {}},
        {"Enter is Apply, Esc is Cancel", "AEX", {&a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the original image, and the undo count is measured afresh, because
        // the previous case undid its own step.
        SetImage(*original);
        const int undoBefore = view->Proc().UndoCount();
        vcl::TModalResult result = vcl::mrNone;
        Open([&](TFormCurvesCorrection& d) {
            for (char k : c.script) {
                switch (k) {
                    case 'A': d.SetCurve(curveA); break;
                    case 'B': d.SetCurve(curveB); break;
                    case 'R': d.ResetAll1->Click(); break;
                    case 'p': d.Apply1->Click(); break;
                    case 'o': d.Ok1->Click(); break;
                    case 'c': d.Cancel1->Click(); break;
                    case 'E': d.SendKey(vcl::VK_RETURN); break;
                    case 'X': d.SendKey(vcl::VK_ESCAPE); break;
                }
            }
            result = d.ModalResult();
        });
        // Only Ok gives mrOk. Cancel and Esc both end in mrCancel, even when an earlier Apply
        // already wrote to the layer.
        EXPECT_EQ(result, c.script.back() == 'o' ? vcl::mrOk : vcl::mrCancel);
        auto expected = testimg::Clone(*original);
        // Applying the listed tables in turn rebuilds the expected image. "ApRo" maps through a
        // and then through identity, which leaves the pixels as a made them.
        for (const TCurveLUTs* t : c.applied) {
            TCurveLUTs identity{};
            for (auto& ch : identity)
                for (int v = 0; v < 256; ++v) ch[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
            ApplyCurveLUT(t ? *t : identity, *expected);
        }
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *expected), "");
        // One undo step per opening, however many times Apply ran.
        EXPECT_EQ(view->Proc().UndoCount(), undoBefore + 1);
        // The opening's single step takes back every Apply and the Ok together.
        view->Proc().Undo(); // the opening's step restores the image as it was
        EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *original), "");
    }
}

TEST_F(CurvesDialogTest, OpeningLocksThePreviewAroundItsUndoStepOnEveryPath) {
    // An empty view: nothing at all.
    pictor::TPictorView empty;
    // A view without an image opens nothing, so no scripted handler is consumed and none is left
    // waiting.
    OpenCurvesDialog(nullptr, empty, *proc);
    EXPECT_EQ(DialogScript().Pending(), 0);

    const int locks = Locks();
    const int undo = view->Proc().UndoCount();
    int locksInside = -1, undoInside = -1;
    Open([&](TFormCurvesCorrection& d) {
        // Read inside the modal loop: the lock and the undo step both exist before the dialog is
        // shown.
        locksInside = Locks();
        undoInside = view->Proc().UndoCount();
        // FormCurvesCorrection points at the shown dialog for as long as it is open, and is null
        // again once it closes.
        EXPECT_EQ(FormCurvesCorrection, &d);
        EXPECT_TRUE(d.ImgLoaded);
        EXPECT_TRUE(d.imgView->Enabled());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(PointsOf(d, k), (P{{0, 0}, {255, 255}}));
        d.Ok1->Click();
    });
    EXPECT_EQ(locksInside, locks + 1);
    EXPECT_EQ(undoInside, undo + 1);
    EXPECT_EQ(Locks(), locks);
    EXPECT_EQ(FormCurvesCorrection, nullptr);

    // A failure inside: the dialog is freed and the preview unlocked all the same.
    DialogScript().Modal([](vcl::TCustomForm&) -> vcl::TModalResult { throw std::runtime_error("boom"); });
    EXPECT_THROW(OpenCurvesDialog(nullptr, *view, *proc), std::runtime_error);
    EXPECT_EQ(Locks(), locks);
    EXPECT_EQ(FormCurvesCorrection, nullptr);
}

TEST_F(CurvesDialogTest, ALayerOfAnotherFormatIsConvertedAndUndoRestoresIt) {
    // An 8-bit grey layer: the opening converts it to 24-bit RGB before mapping.
    auto grey = testimg::Noise(64, 48, pictor::ie8g, 4);
    SetImage(*grey);
    Open([&](TFormCurvesCorrection& d) {
        d.SetCurve("0,255,255,0|0,0,255,255|0,0,255,255|0,0,255,255");
        d.Ok1->Click();
    });
    ASSERT_EQ(view->IEBitmap()->PixelFormat(), pictor::ie24RGB);
    const auto table = TableThrough({{0, 255}, {255, 0}});
    // A sparse grid, every 7th row and 5th column, is enough to catch a wrong table or a wrong
    // conversion.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 5) {
            // Only the master curve is inverted; red, green and blue are identity, so each channel
            // of the result is the grey value looked up once in the master table.
            const uint8_t t = table[grey->Pixels_ie8(x, y)];
            EXPECT_EQ(view->IEBitmap()->Pixels_ie24RGB(x, y), pictor::CreateRGB(t, t, t));
        }
    // The undo step was taken before the conversion, so undoing brings back the 8-bit layer
    // itself, not an RGB copy of it.
    view->Proc().Undo();
    EXPECT_EQ(testimg::CompareBitmaps(*view->IEBitmap(), *grey), "");
}

TEST_F(CurvesDialogTest, CrossXFollowsTheMouseAndOutlivesTheDialog) {
    Open([](TFormCurvesCorrection& d) {
        // CrossX is the pointer's x minus the 8-pixel margin: 108 gives 100.
        d.imgCurve->MouseMove(0, 108, 50);
        EXPECT_EQ(CrossX, 100);
        // The guide lines go through the table's value at 100.
        EXPECT_EQ(vcl::BitmapPixel(*d.imgCurve->Picture()->Bitmap(), 108, 30), rtl::clSilver);
        d.imgCurve->MouseMove(0, 400, 50);
        // Pixel 400 would give 392, which is limited to 255.
        EXPECT_EQ(CrossX, 255);
        d.imgCurve->MouseMove(0, 3, 50);
        EXPECT_EQ(CrossX, -5); // no lower limit: the lines are hidden
        d.imgCurve->MouseMove(0, 58, 50);
        d.Cancel1->Click();
    });
    // The last position, 58 - 8 = 50, is kept after the dialog closes and is seen by the next
    // opening.
    EXPECT_EQ(CrossX, 50);
    Open([](TFormCurvesCorrection& d) {
        EXPECT_EQ(CrossX, 50);
        d.SetCurve("0,0,128,200,255,255|0,0,255,255|0,0,255,255|0,0,255,255");
        d.Cancel1->Click();
    });
    // Curves start again from identity at the next opening.
    Open([](TFormCurvesCorrection& d) {
        EXPECT_EQ(PointsOf(d), (P{{0, 0}, {255, 255}}));
        d.Cancel1->Click();
    });
}
