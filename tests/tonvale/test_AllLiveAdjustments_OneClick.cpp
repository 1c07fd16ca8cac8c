// The one-click corrections headless: the computed rules on crafted histograms and averages,
// each fixed correction against its operation run directly, undo, the lock balance, the
// two-layer preview case, the layer handling of "AutoContrast" and "Auto Brightness", and the
// automatic lighting with alpha and a grey layer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TonvaleTestSupport.h"
#include "platform/pictor/IEGlobals.h"
#include "processing/PictorProc.h"

using namespace tonvale;
using namespace tonvaletest;
using pictor::THistogramItem;
using pictor::TIEBitmap;

namespace {

using Bins = std::array<uint32_t, 256>;

// ---- The computed rules ----

// The one-pass stretch of a 24-bit layer gives, in the layer and in the viewer's bitmap, exactly
// what the copies give: the layer's colours into the viewer, the correction there, the colours
// back. Odd widths (padded rows), alpha kept, a layer with nothing to stretch, and a viewer that
// starts empty, larger or the same size with other pixels.
TEST(AutoRules, OnePassStretchMatchesTheCopiesThroughTheViewer) {
    std::vector<std::unique_ptr<TIEBitmap>> layers;
    uint32_t seed = 30;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 9}, {9, 1}, {13, 7}, {37, 23}}) {
        layers.push_back(testimg::PhotoLike(w, h, seed));
        testimg::AddRandomAlpha(*layers.back(), seed++);
    }
    layers.push_back(std::make_unique<TIEBitmap>(11, 5, pictor::ie24RGB));
    layers.back()->Fill(double(rtl::RGBColor(40, 90, 200))); // one colour: nothing to stretch
    const float percents[][2] = {{0.77f, 0.77f}, {2.0f, 2.0f}, {9.99f, 0.0f}};
    for (const auto& layer : layers)
        for (bool levels : {true, false})
            for (const auto& pct : percents)
                for (int start : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << layer->Width() << "x" << layer->Height() << " levels " << levels
                                                    << " " << pct[0] << "/" << pct[1] << " view " << start);
                    TgmLinearAutoLevel level;
                    TgmLinearAutoContrast contrast;
                    TgmLinearClipPercents& correction = levels ? static_cast<TgmLinearClipPercents&>(level) : contrast;
                    correction.SetShadowsClipPercent(pct[0]);
                    correction.SetHighlightsClipPercent(pct[1]);
                    TIEBitmap expectedLayer;
                    expectedLayer.Assign(*layer);
                    gr32::TBitmap32 expectedView;
                    expectedView.AssignColours(expectedLayer);
                    correction.Execute(&expectedView);
                    expectedView.ColoursTo(expectedLayer);

                    TIEBitmap actualLayer;
                    actualLayer.Assign(*layer);
                    gr32::TBitmap32 view;
                    if (start == 1) view.SetSize(layer->Width() + 5, layer->Height() + 3);
                    if (start == 2) view.SetSize(layer->Width(), layer->Height());
                    if (start) view.Clear(0x12345678u);
                    int changes = 0;
                    view.OnChange = [&](rtl::TObject*) { ++changes; };
                    StretchColoursInto(correction, actualLayer, view);
                    EXPECT_GE(changes, 1);
                    EXPECT_EQ(testimg::CompareBitmaps(actualLayer, expectedLayer, true), "");
                    ASSERT_EQ(view.Width(), expectedView.Width());
                    ASSERT_EQ(view.Height(), expectedView.Height());
                    for (int y = 0; y < view.Height(); ++y)
                        for (int x = 0; x < view.Width(); ++x)
                            ASSERT_EQ(view.Pixel(x, y), expectedView.Pixel(x, y)) << x << "," << y;
                }
    // Another format is refused before anything changes.
    TIEBitmap grey(4, 3, pictor::ie8g);
    gr32::TBitmap32 view(2, 2);
    view.Clear(0xFF010203u);
    EXPECT_THROW(StretchColoursInto(TgmLinearAutoLevel(), grey, view), pictor::EIEException);
    EXPECT_EQ(view.Width(), 2);
    EXPECT_EQ(view.Pixel(1, 1), 0xFF010203u);
}

TEST(AutoRules, ReferenceSumGrowsOnlyByStrictlyGreaterBins) {
    const struct { std::vector<std::pair<int, uint32_t>> set; uint64_t S; } cases[] = {
        {{}, 0},
        {{{0, 5}}, 5},
        {{{0, 5}, {1, 5}}, 5},          // equal to S: not added
        {{{0, 5}, {1, 6}}, 11},
        {{{0, 5}, {1, 6}, {2, 11}}, 11}, // equal again
        {{{3, 1}, {9, 2}, {200, 4}, {255, 8}}, 15},
        {{{0, 4000000000u}, {1, 4000000001u}}, 8000000001ull}, // beyond 32 bits
    };
    for (const auto& c : cases) {
        Bins bins{};
        for (const auto& [i, v] : c.set) bins[static_cast<size_t>(i)] = v;
        EXPECT_EQ(AutoReferenceSum(bins), c.S) << c.S;
    }
}

TEST(AutoRules, ThresholdRoundsHalvesToEvenAndCountsNBelowOneAsOne) {
    const struct { uint64_t S; int N; int64_t T; } cases[] = {
        {100, 10, 5}, {50, 10, 2},  // 2.5 -> 2
        {70, 10, 4},                // 3.5 -> 4
        {30, 4, 4},                 // 3.75
        {7, 1, 4},                  // 3.5 -> 4
        {5, 1, 2},                  // 2.5 -> 2
        {9, 0, 4},                  // N 0 counts as 1: 4.5 -> 4
        {9, -3, 4},
        {0, 1000, 0},
        {8000000000ull, 1, 4000000000ll},
    };
    for (const auto& c : cases) EXPECT_EQ(AutoThreshold(c.S, c.N), c.T) << c.S << "/" << c.N;
}

TEST(AutoRules, CountsAreBinsAtMostTNotRuns) {
    Bins bins{};
    bins.fill(100);
    bins[0] = 3;
    bins[2] = 3;   // separated by a full bin: still counted
    bins[30] = 4;  // equal to T: counted
    bins[31] = 0;  // outside 0..30
    EXPECT_EQ(CountBinsAtMost(bins, 0, 30, 4), 3);
    EXPECT_EQ(CountBinsAtMost(bins, 0, 30, 3), 2);
    EXPECT_EQ(CountBinsAtMost(bins, 225, 255, 99), 0);
    EXPECT_EQ(CountBinsAtMost(bins, 225, 255, 100), 31);
}

// A histogram with the given bins in one channel (0 red, 1 green, 2 blue, 3 grey), 1000 elsewhere.
std::array<THistogramItem, 256> Crafted(int channel, const std::function<uint32_t(int)>& bin) {
    std::array<THistogramItem, 256> h{};
    for (int i = 0; i < 256; ++i) {
        THistogramItem& it = h[static_cast<size_t>(i)];
        it.R = it.G = it.B = it.Gray = 1000;
        uint32_t* field = channel == 0 ? &it.R : channel == 1 ? &it.G : channel == 2 ? &it.B : &it.Gray;
        *field = bin(i);
    }
    return h;
}

TEST(AutoRules, AutoColorAndAutoLevelsCountsOnCraftedHistograms) {
    // Red: bin 0 is 1 (S = 1), bin 1 is 2 (S = 3), the other 2s are not greater, bin 128 is
    // 10000 (S = 10003).
    const auto h = Crafted(0, [](int i) { return i == 0 ? 1u : i == 128 ? 10000u : 2u; });
    // N = 1000: T = round(5.0015) = 5: every 2 and the 1 count.
    TAutoColorCounts c = AutoColorCounts(h.data(), 1000);
    EXPECT_EQ(c.Low[0], 31);
    EXPECT_EQ(c.High[0], 31);
    // Green and blue: all 1000, S = 1000 + ... only the first counts (later ones are not
    // greater): S = 1000, T = round(500 / 1000) = 0 (0.5 halves to 0): nothing counted.
    EXPECT_EQ(c.Low[1], 0);
    EXPECT_EQ(c.High[2], 0);
    // N = 10000: T = round(0.50015) = 1: only bin 0 of red.
    c = AutoColorCounts(h.data(), 10000);
    EXPECT_EQ(c.Low[0], 1);
    EXPECT_EQ(c.High[0], 0);

    // Grey: 41 bins each side; ties at T count.
    const auto g = Crafted(3, [](int i) { return i <= 40 || i >= 215 ? (i % 2 ? 7u : 8u) : 64u; });
    // S: 8 (bin 0) + 64 (bin 41) = 72; N = 4: T = 9: every bin of both ends.
    int lo = -1, hi = -1;
    AutoLevelsCounts(g.data(), 4, lo, hi);
    EXPECT_EQ(lo, 41);
    EXPECT_EQ(hi, 41);
    // N = 5: T = round(7.2) = 7: only the odd bins (7).
    AutoLevelsCounts(g.data(), 5, lo, hi);
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(hi, 21); // odd among 215..255: 215, 217, ..., 255
    // N = 0 counts as 1; the grey channel only.
    AutoLevelsCounts(Crafted(0, [](int) { return 0u; }).data(), 0, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST(AutoRules, AutoColorOffsetsForEveryOrderAndTie) {
    const struct { int R, G, B, p; std::array<int, 3> offsets; } cases[] = {
        {200, 150, 100, 25, {-25, 12, 25}},   // 12.5 -> 12
        {100, 150, 200, 25, {25, 12, -25}},
        {150, 100, 200, 25, {12, 25, -25}},
        {150, 200, 100, 25, {12, -25, 25}},
        {200, 100, 150, 25, {-25, 25, 12}},
        {100, 200, 150, 25, {25, -25, 12}},
        {120, 120, 120, 25, {0, 0, 0}},       // all equal
        {150, 150, 100, 50, {-25, 0, 25}},    // R = G high: red highest, green middle (D2 = 0)
        {100, 150, 150, 50, {25, -25, 0}},    // G = B high: green highest, blue middle
        {100, 100, 150, 50, {25, 25, -25}},   // R = G low: red lowest, green middle (D2 = 50 x 0.5)
        {200, 150, 100, 0, {0, 0, 0}},
        {200, 150, 100, -25, {25, -12, -25}}, // any integer p
        {255, 0, 0, 1000, {-255, 255, 255}},  // limited to +-255
        {201, 150, 100, 25, {-25, 13, 25}},   // 25.25 -> 25, 12.75 -> 13
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoColorOffsets(c.R, c.G, c.B, c.p), c.offsets) << c.R << "," << c.G << "," << c.B << " p " << c.p;
}

// ---- The window ----

struct OneClick : WindowTest {
    // A photo opened, a bare processing object on a copy of its layer for the expectation.
    std::unique_ptr<TIEBitmap> Expected(const std::function<void(qorvcomps::TIEProc_EX&)>& op) {
        TPreviewLock lock(*f->IEProcEX1);
        auto copy = testimg::Clone(*f->PictorView1->CurrentLayer()->Bitmap());
        qorvcomps::TIEProc_EX bare;
        bare.SetAttachedIEBitmap(copy.get());
        op(bare);
        bare.SetAttachedIEBitmap(nullptr);
        return copy;
    }
    std::string LayerAgainst(const TIEBitmap& expected, bool alpha = true) {
        TPreviewLock lock(*f->IEProcEX1);
        return testimg::CompareBitmaps(*f->PictorView1->CurrentLayer()->Bitmap(), expected, alpha);
    }
};

struct Fixed {
    const char* caption;
    std::function<vcl::TSpeedButton*(TPellumin&)> button;
    std::function<void(qorvcomps::TIEProc_EX&)> op;
};

std::vector<Fixed> FixedCorrections() {
    using P = qorvcomps::TIEProc_EX;
    const pictor::TIEChannels rgb = pictor::iecAllChannels;
    return {
        {"Red Plus", [](TPellumin& f) { return f.btnRedPlus1y; }, [](P& p) { p.IntensityRGBAll(15, 0, 0); }},
        {"Red Min", [](TPellumin& f) { return f.btnRedMin1y; }, [](P& p) { p.IntensityRGBAll(-15, 0, 0); }},
        {"Maganta Plus", [](TPellumin& f) { return f.btnMagantaPlus1y; }, [](P& p) { p.IntensityRGBAll(0, -15, 0); }},
        {"Maganta Min", [](TPellumin& f) { return f.btnMagantaMiny; }, [](P& p) { p.IntensityRGBAll(0, 15, 0); }},
        {"Yellow Plus", [](TPellumin& f) { return f.btnYellowPlus1y; }, [](P& p) { p.IntensityRGBAll(0, 0, -15); }},
        {"Yellow Min", [](TPellumin& f) { return f.btnYellowMin1y; }, [](P& p) { p.IntensityRGBAll(0, 0, 15); }},
        {"White Plus", [](TPellumin& f) { return f.btnWhitPlus1y; }, [rgb](P& p) { p.GammaCorrect(1.3, rgb); }},
        {"Black Plus", [](TPellumin& f) { return f.btnBlackPlus1y; },
         [](P& p) { p.HistEqualize(pictor::TRGB{15, 15, 15}, pictor::TRGB{255, 255, 255}); }},
        {"Clear Image 1", [](TPellumin& f) { return f.btnSkinSpeedButton17; }, [](P& p) { p.UnsharpMask(2, 0.9, 0.05); }},
        {"Clear Image 2", [](TPellumin& f) { return f.btnSkinSpeedButton22; }, [](P& p) { p.UnsharpMask(4, 1, 0.05); }},
        {"Clear Image 3", [](TPellumin& f) { return f.btnSkinSpeedButton18; }, [](P& p) { p.AutoSharp(68, 0.035); }},
        {"Gray Balance", [](TPellumin& f) { return f.btnSkinSpeedButton14; }, [](P& p) { p.WhiteBalance_GrayWorld(); }},
    };
}

TEST_F(OneClick, EachFixedCorrectionIsItsOperationAndUndoesInOnePress) {
    Create();
    OpenPhoto(*testimg::PhotoLike(37, 23, 1));
    for (const Fixed& c : FixedCorrections()) {
        vcl::TSpeedButton* b = c.button(*f);
        EXPECT_EQ(b->Caption(), c.caption);
        EXPECT_TRUE(b->Visible());
        const auto before = Expected([](qorvcomps::TIEProc_EX&) {});
        const auto expected = Expected(c.op);
        b->Click();
        EXPECT_EQ(LayerAgainst(*expected), "") << c.caption;
        EXPECT_EQ(Locks(), 0) << c.caption;
        EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
        f->btnSkinSpeedButton4Click(f); // the toolbar's Undo
        EXPECT_EQ(LayerAgainst(*before), "") << c.caption;
        // "Red Plus" on (250, 100, 100) gives (255, 100, 100): expected carries the clamp.
    }
}

// On a machine whose undo budget is smaller than one step of the photo, the toolbar's Undo still
// takes back the last command: the newest step is always kept.
TEST_F(OneClick, UndoTakesBackTheLastCommandWhenOneStepExceedsTheBudget) {
    struct Budget {
        int64_t old = pictor::UndoMemoryBudget.load();
        ~Budget() { pictor::UndoMemoryBudget = old; }
    } keep;
    pictor::UndoMemoryBudget = 1;
    Create();
    OpenPhoto(*testimg::PhotoLike(37, 23, 4));
    f->btnRedPlus1y->Click();
    f->btnYellowPlus1y->Click();
    const auto beforeLast = Expected([](qorvcomps::TIEProc_EX&) {});
    f->btnWhitPlus1y->Click();
    EXPECT_NE(LayerAgainst(*beforeLast), "");
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), 1);
    f->btnSkinSpeedButton4Click(f);
    EXPECT_EQ(LayerAgainst(*beforeLast), "");
    EXPECT_EQ(Locks(), 0);
}

TEST_F(OneClick, OnTwoLayersWithALiveSettingTheResultHoldsNoPreview) {
    Create();
    OpenPhoto(*testimg::PhotoLike(30, 20, 2));
    f->cmdDuplicateLayeryClick(f);
    f->TrackBar_Red->SetPosition(80); // live: written into the layer's pixels with two layers
    Render();
    EXPECT_EQ(Locks(), 0);
    for (const Fixed& c : FixedCorrections()) {
        const auto expected = Expected(c.op);
        c.button(*f)->Click();
        Render();
        EXPECT_EQ(LayerAgainst(*expected), "") << c.caption;
        EXPECT_EQ(Locks(), 0) << c.caption;
    }
}

TEST_F(OneClick, EveryCommandOnAnEmptyViewChangesNothingAndLeavesTheLock) {
    Create();
    const int locks = Locks();
    std::vector<vcl::TSpeedButton*> all = {
        f->btnRedPlus1y, f->btnRedMin1y, f->btnMagantaPlus1y, f->btnMagantaMiny, f->btnYellowPlus1y,
        f->btnYellowMin1y, f->btnWhitPlus1y, f->btnBlackPlus1y, f->btnSkinSpeedButton17, f->btnSkinSpeedButton22,
        f->btnSkinSpeedButton18, f->btnSkinSpeedButton14, f->btnSkinSpeedButton16, f->btnSkinSpeedButton15,
        f->btnSkinSpeedButton10, f->btnSkinSpeedButton12, f->btnSkinSpeedButton11, f->btnSkinSpeedButton13,
        f->btnSkinSpeedButton8, f->btnSkinSpeedButton9, f->btnSkinSpeedButton1, f->btnSkinSpeedButton2,
        f->BtnAutoColor, f->SpeedButton5, f->btnAutoLevelBatch, f->btnAutoContrastBatch};
    for (vcl::TSpeedButton* b : all) {
        b->Click();
        EXPECT_EQ(Locks(), locks) << b->Name;
        EXPECT_EQ(f->PictorView1->LayersCount(), 1) << b->Name;
        EXPECT_EQ(f->PictorView1->Proc().UndoCount(), 0) << b->Name;
    }
}

TEST_F(OneClick, AutoColorAndAutoLevelsEqualizeByTheirCounts) {
    Create();
    OpenPhoto(*testimg::PhotoLike(64, 40, 3));
    f->spSkinTrackEdit1->SetValue(40);
    auto hist = [&] {
        TPreviewLock lock(*f->IEProcEX1);
        std::array<THistogramItem, 256> h{};
        f->PictorView1->Proc().GetHistogram(
            h.data(), pictor::IEHistContent({pictor::iehcRed, pictor::iehcGreen, pictor::iehcBlue, pictor::iehcGray}));
        return h;
    };
    auto h = hist();
    const TAutoColorCounts c = AutoColorCounts(h.data(), 40);
    auto expected = Expected([&](qorvcomps::TIEProc_EX& p) {
        auto b = [](int v) { return static_cast<uint8_t>(v); };
        p.HistEqualize(pictor::TRGB{b(c.Low[2]), b(c.Low[1]), b(c.Low[0])},
                       pictor::TRGB{b(255 - c.High[2]), b(255 - c.High[1]), b(255 - c.High[0])});
    });
    const int undo = f->PictorView1->Proc().UndoCount();
    f->btnSkinSpeedButton1->Click();
    EXPECT_EQ(LayerAgainst(*expected), "");
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo + 2); // its own step and the operation's
    EXPECT_EQ(Locks(), 0);

    // Auto Levels: grey only; an empty spin edit counts as N = 1.
    f->spSkinTrackEdit5->SetText("");
    h = hist();
    int lo = 0, hi = 0;
    AutoLevelsCounts(h.data(), 1, lo, hi);
    expected = Expected([&](qorvcomps::TIEProc_EX& p) {
        const auto l = static_cast<uint8_t>(lo), u = static_cast<uint8_t>(255 - hi);
        p.HistEqualize(pictor::TRGB{l, l, l}, pictor::TRGB{u, u, u});
    });
    f->btnSkinSpeedButton2->Click();
    EXPECT_EQ(LayerAgainst(*expected), "");
    EXPECT_EQ(Locks(), 0);

    // A flat image has every bin at 0 but one: all the end bins count and stretch it.
    auto flat = std::make_unique<TIEBitmap>(20, 20, pictor::ie24RGB);
    flat->Fill(0x00808080);
    OpenPhoto(*flat, "flat.png");
    const auto before = Expected([](qorvcomps::TIEProc_EX&) {});
    f->spSkinTrackEdit1->SetValue(10);
    expected = Expected([](qorvcomps::TIEProc_EX& p) {
        p.HistEqualize(pictor::TRGB{31, 31, 31}, pictor::TRGB{224, 224, 224});
    });
    f->btnSkinSpeedButton1->Click();
    EXPECT_EQ(LayerAgainst(*expected), "");
    (void)before;
}

TEST_F(OneClick, AutoColorOffsetsReachTheOperationAndAutoCorrectionRunsBoth) {
    Create();
    auto photo = std::make_unique<TIEBitmap>(8, 8, pictor::ie24RGB);
    photo->Fill(0x00649AC8); // TColor 0x00BBGGRR: red 200, green 154, blue 100
    OpenPhoto(*photo);
    // D1 = 100, D2 = 46, p = 25: red -25, blue +25, green +round(11.5) = +12.
    auto expected = Expected([](qorvcomps::TIEProc_EX& p) { p.IntensityRGBAll(-25, 12, 25); });
    f->BtnAutoColor->Click();
    EXPECT_EQ(LayerAgainst(*expected), "");
    EXPECT_EQ(Locks(), 0);
    // Non-numeric p reads 0: nothing moves.
    f->Edit1A->SetText("x");
    const auto same = Expected([](qorvcomps::TIEProc_EX&) {});
    f->BtnAutoColor->Click();
    EXPECT_EQ(LayerAgainst(*same), "");

    // "Auto Correction": AutoColor, then Auto Levels.
    f->Edit1A->SetText("25");
    OpenPhoto(*testimg::PhotoLike(40, 30, 4), "b.png");
    expected = Expected([&](qorvcomps::TIEProc_EX& p) {
        const pictor::TRGB avg = p.CalcAverageRGB(0);
        const auto o = AutoColorOffsets(avg.r, avg.g, avg.b, 25);
        p.IntensityRGBAll(o[0], o[1], o[2]);
        std::array<THistogramItem, 256> h{};
        p.GetHistogram(h.data(), pictor::IEHistContent({pictor::iehcRed, pictor::iehcGreen, pictor::iehcBlue,
                                                         pictor::iehcGray}));
        int lo = 0, hi = 0;
        AutoLevelsCounts(h.data(), 50, lo, hi);
        const auto l = static_cast<uint8_t>(lo), u = static_cast<uint8_t>(255 - hi);
        p.HistEqualize(pictor::TRGB{l, l, l}, pictor::TRGB{u, u, u});
    });
    f->SpeedButton5->Click();
    EXPECT_EQ(LayerAgainst(*expected), "");
    EXPECT_EQ(Locks(), 0);
}

TEST_F(OneClick, AutoContrastAndAutoBrightnessAverageACopyIntoTheLayerBelow) {
    Create();
    OpenPhoto(*testimg::PhotoLike(24, 16, 5));
    // One layer: duplicated, processed, merged back with Average.
    const auto original = Expected([](qorvcomps::TIEProc_EX&) {});
    f->btnSkinSpeedButton16->Click();
    EXPECT_EQ(f->PictorView1->LayersCount(), 1);
    EXPECT_NE(LayerAgainst(*original, false), "");
    EXPECT_EQ(Locks(), 0);
    // The average of the original and the processed copy, per byte within one.
    {
        const auto processed = [&] {
            auto c = testimg::Clone(*original);
            qorvcomps::TIEProc_EX bare;
            bare.SetAttachedIEBitmap(c.get());
            bare.Contrast2(0.3);
            bare.SetAttachedIEBitmap(nullptr);
            return c;
        }();
        TPreviewLock lock(*f->IEProcEX1);
        const TIEBitmap& got = *f->PictorView1->CurrentLayer()->Bitmap();
        for (int y = 0; y < got.Height(); ++y)
            for (int x = 0; x < 3 * got.Width(); ++x) {
                const int avg = (original->ScanLine(y)[x] + processed->ScanLine(y)[x]) / 2;
                EXPECT_LE(std::abs(got.ScanLine(y)[x] - avg), 1) << x << "," << y;
            }
    }
    // Auto Brightness with two layers and the upper current: no layer added, merged into one.
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(f->PictorView1->LayersCount(), 2);
    f->btnSkinSpeedButton15->Click();
    EXPECT_EQ(f->PictorView1->LayersCount(), 1);
    // With the bottom layer current nothing lies below: nothing changes.
    f->cmdDuplicateLayeryClick(f);
    f->iemLayersImageSelect(f, 0);
    const auto bottom = Expected([](qorvcomps::TIEProc_EX&) {});
    const int undo = f->PictorView1->Proc().UndoCount();
    f->btnSkinSpeedButton15->Click();
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    EXPECT_EQ(LayerAgainst(*bottom), "");
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo);
    EXPECT_EQ(f->PictorView1->Layers(0)->Operation, pictor::ielNormal);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(OneClick, LiveChainShortcutsApplyOnceAndResetTheChain) {
    Create();
    OpenPhoto(*testimg::PhotoLike(30, 20, 6));
    const struct { vcl::TSpeedButton* TPellumin::*button; const char* caption; } cases[] = {
        {&TPellumin::btnSkinSpeedButton10, "Auto Enhance 1"}, {&TPellumin::btnSkinSpeedButton12, "Auto Enhance 2"},
        {&TPellumin::btnSkinSpeedButton11, "Auto Enhance 3"}, {&TPellumin::btnSkinSpeedButton13, "Auto Enhance 4"},
        {&TPellumin::btnSkinSpeedButton8, "Auto Smart Flash"}, {&TPellumin::btnSkinSpeedButton9, "Reduce Highlight"}};
    for (const auto& c : cases) {
        EXPECT_EQ((f->*c.button)->Caption(), c.caption);
        const int undo = f->PictorView1->Proc().UndoCount();
        (f->*c.button)->Click();
        Render();
        EXPECT_EQ(Locks(), 0) << c.caption;
        EXPECT_GT(f->PictorView1->Proc().UndoCount(), undo) << c.caption;
        EXPECT_FALSE(f->Auto1Filter->Active) << c.caption; // reset switches them off again
        EXPECT_EQ(f->TrackBar_SF_Amt->Position(), 0) << c.caption;
        EXPECT_EQ(f->cmdUndo->Hint, "Smart");
    }
}

TEST_F(OneClick, AutomaticLightingKeepsAlphaAndGreyLayersComeBackAs24Bit) {
    Create();
    OpenPhoto(*AlphaPhoto());
    EXPECT_EQ(f->AuHilight->Position(), 77);
    EXPECT_EQ(f->TrackBar1->Position(), 200);
    const auto before = Expected([](qorvcomps::TIEProc_EX&) {});
    for (bool levels : {true, false}) {
        rtl::TBitmap b;
        before->CopyToTBitmap(b);
        gr32::TBitmap32 expected;
        expected.Assign(b);
        if (levels) {
            TgmLinearAutoLevel l;
            l.SetShadowsClipPercent(0.77f);
            l.SetHighlightsClipPercent(0.77f);
            l.Execute(&expected);
            f->btnAutoLevelBatch->Click();
        } else {
            TgmLinearAutoContrast c;
            c.SetShadowsClipPercent(2.0f);
            c.SetHighlightsClipPercent(2.0f);
            c.Execute(&expected);
            f->btnAutoContrastBatch->Click();
        }
        EXPECT_EQ(Locks(), 0);
        EXPECT_EQ(f->OriginalBitmap(), nullptr);
        EXPECT_EQ(f->FProcessedBmp, nullptr);
        TPreviewLock lock(*f->IEProcEX1);
        TIEBitmap& layer = *f->PictorView1->CurrentLayer()->Bitmap();
        for (int y = 0; y < layer.Height(); ++y)
            for (int x = 0; x < layer.Width(); ++x)
                ASSERT_EQ(gr32::Color32FromBGR(layer.ScanLine(y) + 3 * x), gr32::SetAlpha(expected.Pixel(x, y), 255))
                    << levels << " " << x << "," << y;
        EXPECT_EQ(testimg::CompareBitmaps(*layer.AlphaChannel(), *before->AlphaChannel()), "");
        // imgViewer keeps the result.
        EXPECT_EQ(f->imgViewer->Bitmap()->Pixel(3, 2), expected.Pixel(3, 2));
        f->btnSkinSpeedButton4Click(f);
    }
    // A grey layer comes back as 24-bit; the undo step restores it exactly.
    auto grey = testimg::PhotoLike(20, 12, 7);
    grey->ConvertTo(pictor::ie8g);
    OpenPhoto(*grey, "grey.png");
    const auto greyBefore = Expected([](qorvcomps::TIEProc_EX&) {});
    ASSERT_EQ(greyBefore->PixelFormat(), pictor::ie8g);
    f->btnAutoLevelBatch->Click();
    EXPECT_EQ(f->PictorView1->IEBitmap()->PixelFormat(), pictor::ie24RGB);
    f->btnSkinSpeedButton4Click(f);
    EXPECT_EQ(LayerAgainst(*greyBefore), "");
}

} // namespace
