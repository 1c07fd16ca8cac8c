// The hidden developer commands headless: their controls, the message sequences, the band table
// both ways, "Defrent Shado high", the selections on a small skin/hair fixture, the portrait
// set-up, the batch copy in temporary folders, the lock balance and real pixels on two layers.
#include <cmath>
#include <filesystem>
#include <limits>

#include "TonvaleTestSupport.h"
#include "platform/pictor/PictorIO.h"
#include "processing/PictorProc.h"
#include "support/PreviewsScript.h"

using namespace tonvale;
using namespace tonvaletest;
using pictor::THistogramItem;
using pictor::TIEBitmap;
namespace fs = std::filesystem;

namespace {

// ---- Rules ----

TEST(DeveloperRules, BandsAreHalfOpenAndAHundredIsInNone) {
    // Bands are half-open: 0 to below 5 is band 0, 5 to below 10 is band 1, 10 to below 20 is band
    // 2, then one band per ten up to 90 to below 100 as band 10, so 55 falls in band 6; 100, any
    // negative value and NaN give -1.
    const struct { double d; int band; } cases[] = {
        {0, 0},     {4.999, 0}, {5, 1},      {9.999, 1}, {10, 2},   {19.99, 2}, {20, 3},
        {55, 6},    {89.99, 9}, {90, 10},    {99.99, 10}, {100, -1}, {-0.01, -1}, {-40, -1},
        {std::numeric_limits<double>::quiet_NaN(), -1}};
    for (const auto& c : cases) EXPECT_EQ(DifferenceBand(c.d), c.band) << c.d;
    // BandUpperBound(k) is the excluded top of band k, so band 10 ends at 100, which the table
    // above puts in no band.
    const int bounds[11] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(BandUpperBound(k), bounds[k]) << k;
}

TEST(DeveloperRules, SharesIn64BitsAndTheAmountsTable) {
    std::array<THistogramItem, 256> h{};
    double dark = -1, light = -1;
    // An all-zero histogram has no pixels to share out, so GrayShares reports failure.
    EXPECT_FALSE(GrayShares(h.data(), dark, light));
    // Beyond 21,474,836 pixels in one half a 32-bit product would overflow.
    h[128].Gray = 30000000;
    h[129].Gray = 10000000;
    ASSERT_TRUE(GrayShares(h.data(), dark, light));
    EXPECT_DOUBLE_EQ(dark, 75.0);
    EXPECT_DOUBLE_EQ(light, 25.0);
    // In the rows shown, a darker image raises SmartFlash with the band (60, 68, 78, 85) at
    // ReduceHighlight 50, a lighter one raises ReduceHighlight (40, 50, 60, 65, 105) at SmartFlash
    // 60, and Low steps 5, 10, 15 as the band grows.
    const struct { int band; bool lighter; int sf, rh, low; } rows[] = {
        {0, false, 60, 50, 5},  {0, true, 60, 40, 5},   {3, false, 68, 50, 5}, {4, true, 60, 50, 10},
        {7, false, 78, 50, 10}, {8, true, 60, 60, 15},  {9, true, 60, 65, 15}, {10, false, 85, 50, 15},
        {10, true, 60, 105, 15}};
    for (const auto& r : rows) {
        const TShadowHighAmounts a = ShadowHighAmounts(r.band, r.lighter);
        EXPECT_EQ(a.SmartFlash, r.sf) << r.band << r.lighter;
        EXPECT_EQ(a.ReduceHighlight, r.rh) << r.band << r.lighter;
        EXPECT_EQ(a.Low, r.low) << r.band << r.lighter;
    }
    // Only bands 0 to 10 have amounts, so the -1 that DifferenceBand returns for "no band" is not
    // a valid input here.
    EXPECT_THROW(ShadowHighAmounts(11, false), rtl::ERangeError);
    EXPECT_THROW(ShadowHighAmounts(-1, true), rtl::ERangeError);
}

// ---- The window ----

struct Developer : WindowTest {
    // Keeps only the texts of the logged message dialogs, dropping folder pickers and modal forms,
    // so the tests compare what the user was told.
    std::vector<std::string> Messages() const {
        std::vector<std::string> m;
        for (const auto& e : vcl::DialogScript().Log())
            if (e.Kind != vcl::TDialogKind::SelectDirectory && e.Kind != vcl::TDialogKind::Modal) m.push_back(e.Text);
        return m;
    }
    // Rows of two grey levels: `darkRows` of level lo, the rest of level hi.
    void OpenTwoLevels(int darkRows, int rows, uint8_t lo, uint8_t hi, const std::string& name = "levels.png") {
        // The bitmap is 10 pixels wide in 24-bit RGB, so 30 bytes per scan line: writing all 30
        // gives every pixel the same value in each channel, a pure grey.
        auto b = std::make_unique<TIEBitmap>(10, rows, pictor::ie24RGB);
        for (int y = 0; y < rows; ++y) {
            const uint8_t v = y < darkRows ? lo : hi;
            for (int x = 0; x < 30; ++x) b->ScanLine(y)[x] = v;
        }
        OpenPhoto(*b, name);
    }
};

TEST_F(Developer, SeventeenHiddenControlsWithTheirCaptions) {
    Create();
    const struct { vcl::TControl* c; const char* caption; } controls[] = {
        {f->btnAutoLevel1, "Auto Level 1"},           {f->SpeedButton2, "Fill / Back Light"},
        {f->Button50, "Green Hair"},                  {f->Button53, "Skin Imprv.."},
        {f->chkAutoColorCorrection, "Auto Color Correction"}, {f->BtnNewAutoCorrection, "NewAutoCorrection"},
        {f->btnSkinSelection1, "Skin Selection"},     {f->btnHairSelection1, "Hair Selection"},
        {f->btnSkinSpeedButton7, " Protret Front Eff"}, {f->btnSkinSpeedButton19, " Protret Back Eff"},
        {f->btnSkinSpeedButton20, " Protret Back Eff"}, {f->SpeedButton1, "Histigram"},
        {f->SpeedButton3, "skin"},                    {f->SpeedButton4, "Defrent"},
        {f->SpeedButton6, "Defrent Shado high"},      {f->SpeedButton13, "skin"},
        {f->btnApplyChannelOffset, "   Apply"}};
    for (const auto& c : controls) {
        EXPECT_EQ(c.c->Caption(), c.caption) << c.c->Name;
        EXPECT_FALSE(c.c->Visible()) << c.c->Name;
    }
    // The check box sits on the view itself, not on a panel.
    EXPECT_EQ(f->chkAutoColorCorrection->Parent(), f->PictorView1);
    EXPECT_FALSE(f->chkAutoColorCorrection->Checked());
    EXPECT_EQ(f->chkAutoColorCorrection->Font.Name, "Tahoma");
    EXPECT_EQ(f->spSkinTrackEdit3->Value(), 35);
    EXPECT_EQ(f->spSkinTrackEdit4->Value(), 10);
    EXPECT_EQ(f->spSkinTrackEdit3->MinValue, 10);
    EXPECT_EQ(f->spSkinTrackEdit4->MaxValue, 255);
    EXPECT_FALSE(f->spSkinTrackEdit3->Visible());
    // The chain switches.
    f->chkAutoColorCorrection->SetChecked(true);
    // The box is checked and then clicked, so the filter is expected on only after the click
    // handler has run with the box checked.
    f->chkAutoColorCorrection->Click();
    EXPECT_TRUE(f->fAutoColorFilter->Active);
    // The filter is switched off first so the next assertion shows that the button turned it on.
    f->fFBFilter->Active = false;
    f->SpeedButton2->Click();
    EXPECT_TRUE(f->fFBFilter->Active);
}

TEST_F(Developer, HistigramShowsItsTenMessages) {
    Create();
    // 20 rows of 10 pixels: the "Total Gray: 200" message must match this count.
    OpenTwoLevels(20, 20, 128, 128); // 200 pixels, all at level 128
    vcl::DialogScript().ClearLog();
    f->SpeedButton1->Click();
    // The fifth message depends on the histogram box, so it is read from the box rather than
    // written out.
    const std::string max = std::to_string(f->HistogramBoxGray->MaxSelected());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Average Gray: 0", "Lowest Gray: 81", "Lowest Gray: 81",
                                                    "Lowest Gray: 81", max, "Total Gray: 200", "Average Gray: 1",
                                                    "Lowest Gray: 41", "LowestGray: 1", "HighestGray: 1"}));
    EXPECT_EQ(Locks(), 0);
    // On an empty view still ten, from an empty histogram.
    WindowTest::TearDown();
    WindowTest::SetUp();
    Create();
    f->SpeedButton1->Click();
    EXPECT_EQ(Messages().size(), 10u);
    EXPECT_EQ(Messages()[5], "Total Gray: 0");
}

TEST_F(Developer, DefrentShowsTheBandsOfBothDifferences) {
    Create();
    // Rows of level 40 against level 200, 5% per row; the message names the upper bound of the
    // difference's band: 14 rows give 70 / 30, a difference of 40, band 4, bound 50, so "Dark 50";
    // equal shares give difference 0 in band 0 for both sides.
    const struct { int darkRows; std::vector<std::string> shown; } cases[] = {
        {20, {}},                        // all dark: a difference of 100 is in no band
        {10, {"Dark 5", "LIGHT 5"}},     // equal shares
        {14, {"Dark 50"}},               // 70 / 30: 40
        {6, {"LIGHT 50"}},
        {11, {"Dark 20"}},               // 55 / 45: 10
        {0, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        OpenTwoLevels(c.darkRows, 20, 40, 200, "d" + std::to_string(n++) + ".png");
        vcl::DialogScript().ClearLog();
        f->SpeedButton4->Click();
        EXPECT_EQ(Messages(), c.shown) << c.darkRows;
        // Each run must leave the preview lock at zero.
        EXPECT_EQ(Locks(), 0);
    }
}

TEST_F(Developer, DefrentShadoHighEqualizesByTheBandsThenAppliesTheChain) {
    Create();
    // Counts the undo steps that one click of the command adds to a freshly opened two-level
    // photo.
    auto stepsFor = [&](int darkRows, const std::string& name) {
        OpenTwoLevels(darkRows, 20, 40, 200, name);
        const int before = f->PictorView1->Proc().UndoCount();
        f->SpeedButton6->Click();
        EXPECT_EQ(Locks(), 0);
        EXPECT_EQ(f->TrackBar_RH_Amt->Position(), 0); // the chain is reset after it applied
        return f->PictorView1->Proc().UndoCount() - before;
    };
    const int allDark = stepsFor(20, "a.png");  // no band: the chain and the saturation only
    const int equal = stepsFor(10, "b.png");    // both bands: two equalizations more
    const int darker = stepsFor(14, "c.png");   // one band
    // Equal shares fall in band 0 on both sides, so a dark and a light equalization each add a
    // step; 70 / 30 puts only the dark side in a band.
    EXPECT_EQ(equal - allDark, 2);
    EXPECT_EQ(darker - allDark, 1);
    // The equalization of a darker image (70 / 30, band 4): low 10.
    OpenTwoLevels(14, 20, 40, 200, "e.png");
    TIEBitmap expected;
    {
        // Copied under the lock so the expected pixels are the layer's real ones, with no preview
        // drawn in.
        TPreviewLock lock(*f->IEProcEX1);
        expected.Assign(*f->PictorView1->IEBitmap());
    }
    pictor::TPictorProc bare;
    // A bare processor applies the same equalization, low 10 to high 255 in every channel, to the
    // copy, giving the reference result.
    bare.SetAttachedIEBitmap(&expected);
    bare.HistEqualize(pictor::TRGB{10, 10, 10}, pictor::TRGB{255, 255, 255});
    // Detached so the processor no longer points at the local bitmap.
    bare.SetAttachedIEBitmap(nullptr);
    // Stop after the equalization: the step saved by the chain's Apply holds its result.
    f->SpeedButton6->Click();
    f->PictorView1->Proc().ClearUndo(); // the saturation's step dropped: the newest holds the chain's input
    f->PictorView1->Proc().Undo();
    // Read under the lock, as above, so the comparison sees the stored pixels and not a preview.
    TPreviewLock lock(*f->IEProcEX1);
    EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), expected, false), "");
}

// Left half skin (200, 120, 90), right half hair (40, 100, 100); wide enough for the feathers.
std::unique_ptr<TIEBitmap> SkinAndHair() {
    // Columns 0 to 99 are skin and 100 to 199 are hair, every row alike.
    auto b = std::make_unique<TIEBitmap>(200, 20, pictor::ie24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            b->SetPixels(x, y, x < 100 ? pictor::TRGB{90, 120, 200} : pictor::TRGB{100, 100, 40});
    return b;
}

TEST_F(Developer, SelectionsTakeTheirColourRanges) {
    Create();
    OpenPhoto(*SkinAndHair());
    // Members are named by pointer-to-member so each button is taken from the live window at run
    // time.
    const struct { vcl::TSpeedButton* TPellumin::*button; bool skin; } cases[] = {
        {&TPellumin::btnSkinSelection1, true}, {&TPellumin::btnHairSelection1, false}, {&TPellumin::SpeedButton13, true}};
    for (const auto& c : cases) {
        // Cleared first so each selection comes from that button alone.
        f->PictorView1->Deselect();
        (f->*c.button)->Click();
        EXPECT_EQ(Locks(), 0);
        ASSERT_TRUE(f->PictorView1->Selected()) << c.skin;
        pictor::TIEMask* mask = f->PictorView1->SelectionMask();
        // Samples at x 2 and 197, far from the seam at 100, so any feathering of the edge does not
        // reach them.
        EXPECT_EQ(mask->GetPixel(2, 10) != 0, c.skin);
        EXPECT_EQ(mask->GetPixel(197, 10) != 0, !c.skin);
        EXPECT_EQ(f->PictorView1->SelectionMaskDepth, 8);
    }
    // "Green Hair": a copy layer on top, green -12 on the hair, contrast over the whole layer.
    f->PictorView1->Deselect();
    // Expected: a copy layer on top, green lowered on the hair, contrast over the whole layer.
    f->Button50->Click();
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    EXPECT_FALSE(f->PictorView1->Selected());
    EXPECT_EQ(Locks(), 0);
    TPreviewLock lock(*f->IEProcEX1);
    // The hair's green differs in the top copy while the bottom layer keeps the original pixel.
    const pictor::TRGB hair = f->PictorView1->Layers(1)->Bitmap()->GetPixels(197, 10);
    EXPECT_NE(hair.g, 100);
    EXPECT_EQ(f->PictorView1->Layers(0)->Bitmap()->GetPixels(197, 10), (pictor::TRGB{100, 100, 40}));
}

TEST_F(Developer, PortraitCommandsSetUpTheCopyLayerAndBalanceEveryLock) {
    Create();
    // Without a photo the command adds no layer and asks for no dialog.
    f->btnSkinSpeedButton7->Click(); // empty view: nothing, no dialog asked
    EXPECT_EQ(f->PictorView1->LayersCount(), 1);
    OpenPhoto(*SkinAndHair());
    int shown = 0;
    // Scripts one cancelled dialog that checks the preview is locked and a selection exists while
    // the dialog is open.
    auto previews = [&] {
        vcl::DialogScript().Modal([&](vcl::TCustomForm&) {
            ++shown;
            EXPECT_EQ(Locks(), 1);
            EXPECT_TRUE(f->PictorView1->Selected());
            return vcl::mrCancel;
        });
    };
    const int undo = f->PictorView1->Proc().UndoCount();
    previews();
    f->btnSkinSpeedButton7->Click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(f->PictorView1->LayersCount(), 2); // one layer: duplicated
    EXPECT_EQ(f->PictorView1->LayersCurrent(), 1);
    EXPECT_GT(f->PictorView1->Proc().UndoCount(), undo);
    EXPECT_FALSE(f->PictorView1->Selected());
    // Several layers: the top one becomes current, no layer added.
    f->cmdDuplicateLayeryClick(f);
    // The bottom layer is made current, so the command must move to the top one itself.
    f->iemLayersImageSelect(f, 0);
    previews();
    f->btnSkinSpeedButton19->Click();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(f->PictorView1->LayersCount(), 3);
    EXPECT_EQ(f->PictorView1->LayersCurrent(), 2);
    // The third keeps its selection.
    f->btnSkinSpeedButton20->Click();
    EXPECT_TRUE(f->PictorView1->Selected());
    EXPECT_EQ(f->PictorView1->LayersCount(), 3);
    EXPECT_EQ(Locks(), 0);
    // The view's own update and paint locks must be balanced too, not just the preview lock.
    EXPECT_EQ(f->PictorView1->LockUpdateCount(), 0);
    EXPECT_EQ(f->PictorView1->LockPaintCount(), 0);
}

TEST_F(Developer, APortraitPageAppliedShowsInTheLayerList) {
    Create();
    f->Show();
    OpenPhoto(*SkinAndHair());
    // Scripts the previews dialog to be confirmed with a page, so the command applies a change.
    testimg::ScriptPreviewsOk(pictor::peRGB, "Red", 120);
    f->btnSkinSpeedButton7->Click();
    ASSERT_EQ(vcl::DialogScript().Pending(), 0);
    ASSERT_EQ(f->PictorView1->LayersCount(), 2);
    ASSERT_EQ(f->iemLayers->ImageCount(), 2);
    std::unique_ptr<TIEBitmap> copy, photo;
    {
        TPreviewLock lock(*f->IEProcEX1);
        // Fresh thumbnails of both layers, taken under the lock so they show real pixels.
        copy = FreshThumbnail(1);
        photo = FreshThumbnail(0);
    }
    ASSERT_TRUE(copy && photo && f->iemLayers->Thumbnail(1));
    EXPECT_NE(testimg::CompareBitmaps(*copy, *photo), "") << "the page changed nothing";
    // The window's activation on the dialog's closing came before the page was applied.
    EXPECT_EQ(testimg::CompareBitmaps(*f->iemLayers->Thumbnail(1), *copy), "");
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Developer, EveryCommandLeavesTheLocksAsItFoundThem) {
    Create();
    OpenPhoto(*SkinAndHair());
    f->cmdDuplicateLayeryClick(f);
    f->TrackBar_Red->SetPosition(40);
    Render();
    const std::vector<vcl::TControl*> commands = {
        f->btnAutoLevel1, f->SpeedButton2, f->Button50, f->Button53, f->chkAutoColorCorrection,
        f->BtnNewAutoCorrection, f->btnSkinSelection1, f->btnHairSelection1, f->btnSkinSpeedButton7,
        f->btnSkinSpeedButton19, f->btnSkinSpeedButton20, f->SpeedButton1, f->SpeedButton4, f->SpeedButton6,
        f->SpeedButton13, f->SpeedButton3};
    for (vcl::TControl* c : commands) {
        // Commands that open a dialog get a scripted answer, so nothing stays pending;
        // SpeedButton3 gets a cancelled folder pick.
        if (c == f->btnSkinSpeedButton7 || c == f->btnSkinSpeedButton19)
            vcl::DialogScript().Modal([](vcl::TCustomForm&) { return vcl::mrCancel; });
        if (c == f->SpeedButton3) vcl::DialogScript().Directory("", false);
        c->Click();
        EXPECT_EQ(vcl::DialogScript().Pending(), 0) << c->Name;
        EXPECT_EQ(Locks(), 0) << c->Name;
        EXPECT_EQ(f->PictorView1->LockUpdateCount(), 0) << c->Name;
        EXPECT_EQ(f->PictorView1->LockPaintCount(), 0) << c->Name;
        // Busy cursors must be put back on both the screen and the window.
        EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault) << c->Name;
        EXPECT_EQ(f->Cursor(), vcl::crDefault) << c->Name;
    }
    // "   Apply" ends the window.
    f->btnApplyChannelOffset->Click();
    // This button closes the window with mrOk.
    EXPECT_EQ(f->ModalResult(), vcl::mrOk);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(Developer, CommandsSeeRealPixelsWhileThePreviewLivesInTheLayer) {
    Create();
    // Opens, duplicates the layer, optionally leaves a live green preview in it, runs "Green Hair"
    // and returns a copy of the top layer read under the lock; the bar is reset for the next run.
    auto run = [&](bool live, const std::string& name) {
        OpenPhoto(*SkinAndHair(), name);
        f->cmdDuplicateLayeryClick(f);
        if (live) {
            f->TrackBar_Green->SetPosition(90);
            Render();
        }
        f->Button50->Click(); // selection by colour, then pixels changed inside it
        Render();
        TPreviewLock lock(*f->IEProcEX1);
        auto top = testimg::Clone(*f->PictorView1->Layers(f->PictorView1->LayersCount() - 1)->Bitmap());
        f->TrackBar_Green->SetPosition(0);
        return top;
    };
    const auto plain = run(false, "p.png");
    const auto previewed = run(true, "q.png");
    // Equal results show that the command worked on the real pixels, not on the previewed ones.
    EXPECT_EQ(testimg::CompareBitmaps(*previewed, *plain, false), "");
}

TEST_F(Developer, BatchCopyIntoItsOwnFolder) {
    Create();
    OpenPhoto(*testimg::PhotoLike(12, 8, 1));
    // Source and target folders both live in the fixture's temporary directory.
    const std::string src = dir.path() + "/photos";
    fs::create_directory(src);
    f->BatchCopyFolder = dir.path() + "/copies";
    // Cancel only unlocks: the view keeps its photo, nothing is said.
    vcl::DialogScript().ClearLog();
    vcl::DialogScript().Directory(src, false);
    f->SpeedButton3->Click();
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(f->PictorView1->IsEmpty());
    EXPECT_EQ(f->PictorView1->LockUpdateCount(), 0);
    // No JPEGs.
    vcl::DialogScript().Directory(src);
    f->SpeedButton3->Click();
    EXPECT_EQ(Messages(), std::vector<std::string>{"There are no Files in Source Folder to Process"});
    // The "Correction" subfolder is made in the source even when there is nothing to process,
    // while the target folder is not.
    EXPECT_TRUE(fs::is_directory(src + "/Correction"));
    EXPECT_FALSE(fs::exists(f->BatchCopyFolder));
    // Two photos and a damaged one.
    WriteJPEG(src + "/a.jpg", *testimg::PhotoLike(12, 8, 2));
    // An upper-case extension is still picked up; the broken file has a .jpg name but no image
    // data.
    WriteJPEG(src + "/c.JPG", *testimg::PhotoLike(12, 8, 3));
    WriteBytes(src + "/b.jpg", "broken");
    vcl::DialogScript().ClearLog();
    vcl::DialogScript().Directory(src);
    f->SpeedButton3->Click();
    const auto m = Messages();
    ASSERT_EQ(m.size(), 2u);
    // The first message must begin with the error text (rfind at 0 tests a prefix) and name the
    // broken file.
    EXPECT_EQ(m[0].rfind("Error while Saving Image.\r", 0), 0u);
    EXPECT_NE(m[0].find("b.jpg"), std::string::npos);
    EXPECT_EQ(m[1], "Process Completed");
    EXPECT_TRUE(fs::is_regular_file(f->BatchCopyFolder + "/a.jpg"));
    EXPECT_TRUE(fs::is_regular_file(f->BatchCopyFolder + "/c.JPG"));
    EXPECT_FALSE(fs::exists(f->BatchCopyFolder + "/b.jpg"));
    // Nothing is left in the "Correction" subfolder after the run.
    EXPECT_TRUE(fs::is_empty(src + "/Correction"));
    // The batch run leaves the view with no photo.
    EXPECT_TRUE(f->PictorView1->IsEmpty());
    EXPECT_EQ(f->PictorView1->LockUpdateCount(), 0);
    EXPECT_EQ(Locks(), 0);
    EXPECT_EQ(f->Cursor(), vcl::crDefault);
    // The copy is the photo decoded and written again: same size.
    const auto copy = ReadFile(f->BatchCopyFolder + "/a.jpg");
    // The copy decodes at the source's 12 by 8 size.
    EXPECT_EQ(copy->Width(), 12);
    EXPECT_EQ(copy->Height(), 8);
}

} // namespace
