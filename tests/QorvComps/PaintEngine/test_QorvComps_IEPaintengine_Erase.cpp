// Erase and history painting, each with and without the session buffer: the per-pixel results
// for given dab transparencies, the session targets that dabs approach and never pass, colour
// only on a layer without alpha, and the 1-bit and 8-bit selection gates.
#include <gtest/gtest.h>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::CellBrush;
using pehar::ProbeHarness;

namespace {

void Prepare(ProbeHarness& h, tpemode mode, tPeSessionMode session, uint8_t transparence, CellBrush& brush) {
    auto& p = *h.e().Params_Paint();
    h.e().Init(h.view.get(), mode);
    p.SetSessionMode(session);
    p.SetTransp(transparence);
    p.Setbrushbitmap(&brush.bmp);
    p.SetRadius(1);
}

void SetAlpha(ProbeHarness& h, int x, int y, uint8_t a) { h.layer().AlphaChannel()->ScanLine(y)[x] = a; }

} // namespace

TEST(PaintEngineErase, WithBufferApproachesTheSessionTargetAndNeverPassesIt) {
    struct Case {
        uint8_t cell;
        uint8_t transparence;
        std::vector<int> afterDabs; // alpha after 1, 2, 3 dabs, from 200
    };
    const Case cases[] = {
        {0, 100, {45, 45, 45}},     // target max(0, 200 + 100 - 255) = 45
        {128, 100, {122, 83, 64}},  // (200 * 128 + 45 * 127) div 255 = 122, ...
        {255, 100, {200, 200, 200}},
        {128, 0, {100, 50, 25}},    // target 0: each dab alpha * 128 div 255
    };
    for (const Case& c : cases) {
        ProbeHarness h(8, 8);
        CellBrush brush(c.cell);
        Prepare(h, pemEraseLayer, sm_KeepSessionMemory_UntilNext, c.transparence, brush);
        SetAlpha(h, 4, 4, 200);
        ASSERT_TRUE(h.e().Begin());
        for (size_t i = 0; i < c.afterDabs.size(); ++i) {
            h.e().DabAt(4, 4);
            EXPECT_EQ(h.alpha(4, 4), c.afterDabs[i]) << int(c.cell) << " dab " << i;
        }
        EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{10, 20, 30})); // colour untouched
    }
    // Zero stays zero.
    ProbeHarness h(8, 8);
    CellBrush brush(0);
    Prepare(h, pemEraseLayer, sm_KeepSessionMemory_UntilNext, 0, brush);
    SetAlpha(h, 4, 4, 0);
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(4, 4);
    EXPECT_EQ(h.alpha(4, 4), 0);
}

TEST(PaintEngineErase, NoBufferDabsCompound) {
    struct Case {
        uint8_t cell;
        std::vector<int> afterDabs; // from 200 at Transparence 100
    };
    // cell 0 folds to 100: 200 * 100 div 255 = 78, then 30; cell 128 folds to 178: 139, 97.
    for (const Case& c : {Case{0, {78, 30}}, Case{128, {139, 97}}, Case{255, {200, 200}}}) {
        ProbeHarness h(8, 8);
        CellBrush brush(c.cell);
        Prepare(h, pemEraseLayer, sm_IgnoreSessionMemory, 100, brush);
        SetAlpha(h, 4, 4, 200);
        ASSERT_TRUE(h.e().Begin());
        for (size_t i = 0; i < c.afterDabs.size(); ++i) {
            h.e().DabAt(4, 4);
            EXPECT_EQ(h.alpha(4, 4), c.afterDabs[i]) << int(c.cell) << " dab " << i;
        }
    }
}

TEST(PaintEngineErase, ALayerWithoutAlphaIsLeftAlone) {
    for (const auto session : {sm_IgnoreSessionMemory, sm_KeepSessionMemory_UntilNext}) {
        ProbeHarness h(8, 8);
        h.layer().RemoveAlphaChannel();
        CellBrush brush(0);
        Prepare(h, pemEraseLayer, session, 0, brush);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(4, 4);
        EXPECT_FALSE(h.layer().HasAlphaChannel());
        EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{10, 20, 30}));
    }
}

TEST(PaintEngineErase, SelectionMasksGateAndWeight) {
    struct Case {
        int depth;
        uint8_t maskValue;
        uint8_t cell;
        int alpha; // from 255, NoBuffer at Transparence 0
    };
    const Case cases[] = {
        {8, 0, 0, 255},     // outside: skipped
        {8, 128, 40, 147},  // (40 * 128 + 255 * 127) div 255 = 147
        {8, 255, 40, 40},
        {1, 255, 40, 40},   // a 1-bit mask only gates
        {1, 0, 40, 255},
    };
    for (const Case& c : cases) {
        ProbeHarness h(8, 8);
        h.view->SelectionMaskDepth = c.depth;
        pictor::TIEMask mask(8, 8, c.depth);
        mask.SetPixel(0, 0, 255); // something else is selected, so a selection exists
        mask.SetPixel(4, 4, c.maskValue);
        h.view->SelectMask(mask);
        CellBrush brush(c.cell);
        Prepare(h, pemEraseLayer, sm_IgnoreSessionMemory, 0, brush);
        ASSERT_TRUE(h.e().Begin());
        ASSERT_TRUE(h.e().fPeIEViewStatus.HasSelection);
        h.e().DabAt(5, 5); // covers (4, 4) .. (5, 5)
        EXPECT_EQ(h.alpha(4, 4), c.alpha) << c.depth << " " << int(c.maskValue);
        EXPECT_EQ(h.alpha(5, 5), 255) << c.depth; // not selected
    }
}

TEST(PaintEngineHistory, NoBufferBlendsTheHistoryPixelEachDab) {
    ProbeHarness h(8, 8);
    pictor::TIEBitmap hist(8, 8, pictor::ie24RGB);
    hist.Fill(double(0xC8C8C8)); // 200 in every channel
    hist.AlphaChannel()->Fill(255);
    CellBrush brush(128);
    Prepare(h, pemHistory, sm_IgnoreSessionMemory, 0, brush);
    h.e().Params_History()->SetHistorybitmap(&hist);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{100, 100, 100};
    SetAlpha(h, 4, 4, 0);
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(4, 4);
    EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{149, 149, 149}));
    EXPECT_EQ(h.alpha(4, 4), 127);
    h.e().DabAt(4, 4);
    EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{174, 174, 174}));
    EXPECT_EQ(h.alpha(4, 4), 190);
    EXPECT_EQ(hist.Pixels_ie24RGB(4, 4), (pictor::TRGB{200, 200, 200})); // the history stays as it was
}

TEST(PaintEngineHistory, WithBufferRestoresTowardTheSessionTarget) {
    struct Case {
        uint8_t cell, transparence;
        uint8_t colour, alpha; // after one dab, from colour 100 / alpha 0 toward 200 / 255
    };
    // Transparence 0: the targets are the history exactly; cell 0 restores at once.
    // Transparence 100: targets (100 * 100 + 200 * 155) div 255 = 160 and 255 * 155 div 255 = 155.
    for (const Case& c : {Case{0, 0, 200, 255}, Case{128, 0, 149, 127}, Case{0, 100, 160, 155}}) {
        ProbeHarness h(8, 8);
        pictor::TIEBitmap hist(8, 8, pictor::ie24RGB);
        hist.Fill(double(0xC8C8C8));
        hist.AlphaChannel()->Fill(255);
        CellBrush brush(c.cell);
        Prepare(h, pemHistory, sm_KeepSessionMemory_UntilNext, c.transparence, brush);
        h.e().Params_History()->SetHistorybitmap(&hist);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{100, 100, 100};
        SetAlpha(h, 4, 4, 0);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(4, 4);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4).r, c.colour) << int(c.cell) << " " << int(c.transparence);
        EXPECT_EQ(h.alpha(4, 4), c.alpha) << int(c.cell) << " " << int(c.transparence);
        // Further dabs approach the same targets and never pass them.
        for (int i = 0; i < 6; ++i) h.e().DabAt(4, 4);
        const uint8_t targetColour = c.transparence == 0 ? 200 : 160, targetAlpha = c.transparence == 0 ? 255 : 155;
        EXPECT_LE(h.layer().Pixels_ie24RGB(4, 4).r, targetColour);
        EXPECT_LE(h.alpha(4, 4), targetAlpha);
        EXPECT_GE(h.layer().Pixels_ie24RGB(4, 4).r, c.colour);
    }
}

TEST(PaintEngineHistory, WithBufferOnALayerWithoutAlphaPaintsColourOnly) {
    ProbeHarness h(8, 8);
    h.layer().RemoveAlphaChannel();
    pictor::TIEBitmap hist(8, 8, pictor::ie24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) hist.Pixels_ie24RGB(x, y) = pictor::TRGB{90, 80, 70};
    CellBrush brush(0);
    Prepare(h, pemHistory, sm_KeepSessionMemory_UntilNext, 0, brush);
    h.e().Params_History()->SetHistorybitmap(&hist);
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(4, 4);
    EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{90, 80, 70}));
    EXPECT_EQ(h.layer().Pixels_ie24RGB(2, 2), (pictor::TRGB{10, 20, 30}));
    EXPECT_FALSE(h.layer().HasAlphaChannel());
    EXPECT_FALSE(hist.HasAlphaChannel());
}

TEST(PaintEngineHistory, ObjectStampLeavesTheLayerUnchanged) {
    for (const auto session : {sm_IgnoreSessionMemory, sm_KeepSessionMemory_UntilNext}) {
        ProbeHarness h(8, 8);
        CellBrush brush(0);
        Prepare(h, pemObjectStamp, session, 0, brush);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(4, 4);
        EXPECT_EQ(h.alpha(4, 4), 255);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(4, 4), (pictor::TRGB{10, 20, 30}));
    }
}

TEST(PaintEngineHistory, EveryPixelOfADabMatchesTheEditorsBlend) {
    // Random layer and history, a soft brush: each pixel against the bitmap editor's own channel
    // blend at the pixel's folded transparency (normal inline, the other modes through the editor).
    for (const auto mode : {blmnormal, blmmultiply, blmscreen}) {
        ProbeHarness h(24, 24);
        pictor::TIEBitmap hist(24, 24, pictor::ie24RGB);
        hist.AlphaChannel();
        uint32_t seed = 7;
        const auto next = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
                hist.Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
            }
        const std::unique_ptr<pictor::TIEBitmap> before = std::make_unique<pictor::TIEBitmap>(h.layer(), 0, 0, 24, 24);
        h.e().Init(h.view.get(), pemHistory);
        auto& p = *h.e().Params_Paint();
        p.SetSessionMode(sm_IgnoreSessionMemory);
        p.SetRadius(8);
        p.SetTransp(70);
        p.SetBlendmode(mode);
        p.SetFeather(60);
        h.e().Params_History()->SetHistorybitmap(&hist);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(12, 12);
        const auto& brush = h.e().fpeBrushStatus.BrushArray;
        for (int y = 4; y < 20; ++y)
            for (int x = 4; x < 20; ++x) {
                const uint8_t t = h.e().TranspTable[brush[size_t(y - 4)][size_t(x - 4)]];
                const uint8_t* b = before->ScanLine(y) + 3 * x;
                const uint8_t* f = hist.ScanLine(y) + 3 * x;
                const uint8_t* got = h.layer().ScanLine(y) + 3 * x;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k], TpeBitmapEditor::Blendchannel(b[k], f[k], t, mode)) << int(mode) << " " << x << "," << y;
            }
    }
}
