// Erase and history painting, each with and without the session buffer: the per-pixel results
// for given dab transparencies, the session targets that dabs approach and never pass, colour
// only on a layer without alpha, the 1-bit and 8-bit selection gates, and every byte of the four
// routines against a plain pixel-by-pixel transcription.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::CellBrush;
using pehar::ProbeHarness;

namespace {

// Every erase and history test below starts from this helper. It binds the engine to the harness
// view in the given mode, then sets the session mode, the stroke transparence and the one-value
// brush. Radius 1 gives a dab that covers a 2 by 2 block, for example (4, 4) to (5, 5) for a
// centre of (5, 5).
void Prepare(ProbeHarness& h, tpemode mode, tPeSessionMode session, uint8_t transparence, CellBrush& brush) {
    auto& p = *h.e().Params_Paint();
    h.e().Init(h.view.get(), mode);
    p.SetSessionMode(session);
    p.SetTransp(transparence);
    p.Setbrushbitmap(&brush.bmp);
    p.SetRadius(1);
}

// Writes straight into the layer's alpha scanline, so the layer must still have its alpha channel
// when this is called.
void SetAlpha(ProbeHarness& h, int x, int y, uint8_t a) { h.layer().AlphaChannel()->ScanLine(y)[x] = a; }

} // namespace

// With the session buffer, a pixel's target is fixed the first time a dab touches it, as max(0,
// alpha + T - 255). Each dab then blends the current alpha toward that fixed target, so repeated
// dabs converge on it and never go below it.
TEST(PaintEngineErase, WithBufferApproachesTheSessionTargetAndNeverPassesIt) {
    struct Case {
        uint8_t cell;
        uint8_t transparence;
        std::vector<int> afterDabs; // alpha after 1, 2, 3 dabs, from 200
    };
    // For the cell 128 case, the second and third values come from (122 * 128 + 45 * 127) div 255
    // = 83 and (83 * 128 + 45 * 127) div 255 = 64. Cell 255 is full brush transparency, so alpha
    // stays at 200.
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
        // {10, 20, 30} is the colour the harness layer starts with, as the untouched pixel check
        // in a later test also shows. Erasing changes alpha only.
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

// Without the buffer there is no floor. Each dab folds the stroke transparence into the cell value
// and multiplies the alpha again, so repeated dabs keep erasing.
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

// The eraser skips any pixel on a layer without alpha. It must neither add an alpha channel nor
// touch the colour, whichever session mode is set.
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

// An 8-bit mask weights the dab transparency toward 255 by the mask value. A 1-bit mask only lets
// a pixel through or skips it. At transparence 0 without the buffer, t equals the cell value
// before the mask weighting.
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
        // Without a selected pixel somewhere, the engine would see no selection at all and the
        // zero mask cases would prove nothing. The assertion on HasSelection below depends on this
        // pixel.
        mask.SetPixel(0, 0, 255); // something else is selected, so a selection exists
        mask.SetPixel(4, 4, c.maskValue);
        h.view->SelectMask(mask);
        CellBrush brush(c.cell);
        Prepare(h, pemEraseLayer, sm_IgnoreSessionMemory, 0, brush);
        ASSERT_TRUE(h.e().Begin());
        ASSERT_TRUE(h.e().fPeIEViewStatus.HasSelection);
        // (5, 5) is left unselected in every case, so its starting alpha of 255 must survive even
        // where (4, 4) is erased.
        h.e().DabAt(5, 5); // covers (4, 4) .. (5, 5)
        EXPECT_EQ(h.alpha(4, 4), c.alpha) << c.depth << " " << int(c.maskValue);
        EXPECT_EQ(h.alpha(5, 5), 255) << c.depth; // not selected
    }
}

// History painting without the buffer blends the layer toward the history at each dab, so dabs
// compound. With cell 128 at transparence 0, colour goes (100 * 128 + 200 * 127) div 255 = 149,
// then (149 * 128 + 200 * 127) div 255 = 174. Alpha goes 127, then (127 * 128 + 255 * 127) div 255
// = 190.
TEST(PaintEngineHistory, NoBufferBlendsTheHistoryPixelEachDab) {
    ProbeHarness h(8, 8);
    pictor::TIEBitmap hist(8, 8, pictor::ie24RGB);
    hist.Fill(double(0xC8C8C8)); // 200 in every channel
    // Because the history has alpha, the layer's alpha is blended toward 255 along with the
    // colour.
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

// The colour target is fixed from the layer colour and the history the first time a pixel is
// touched. The alpha target is (history alpha * (255 - T) + layer alpha * T) div 255, also taken
// at first touch. Each dab blends toward these fixed targets.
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
        // These are the targets given in the comment above. After seven dabs the value must lie
        // between the first dab's result and the target.
        const uint8_t targetColour = c.transparence == 0 ? 200 : 160, targetAlpha = c.transparence == 0 ? 255 : 155;
        EXPECT_LE(h.layer().Pixels_ie24RGB(4, 4).r, targetColour);
        EXPECT_LE(h.alpha(4, 4), targetAlpha);
        EXPECT_GE(h.layer().Pixels_ie24RGB(4, 4).r, c.colour);
    }
}

// With no alpha on the layer, only colour is written. Cell 0 at transparence 0 takes the history
// colour exactly. Pixel (2, 2) lies outside the dab and keeps the starting colour.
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
    // The history was built without its alpha channel being requested. Painting from it must not
    // give it one.
    EXPECT_FALSE(hist.HasAlphaChannel());
}

// In object stamp mode a dab writes nothing to the layer, with or without the buffer.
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

// A dab of radius 8 at (12, 12) covers x and y from 4 to 19. BrushArray is therefore indexed from
// 4 here, which also shows the dab is not cut at any edge.
TEST(PaintEngineHistory, EveryPixelOfADabMatchesTheEditorsBlend) {
    // Random layer and history, a soft brush: each pixel against the bitmap editor's own channel
    // blend at the pixel's folded transparency (normal inline, the other modes through the editor).
    for (const auto mode : {blmnormal, blmmultiply, blmscreen}) {
        ProbeHarness h(24, 24);
        pictor::TIEBitmap hist(24, 24, pictor::ie24RGB);
        // The result is unused. The call gives the history an alpha channel, which the layer's
        // alpha blend below reads from.
        hist.AlphaChannel();
        uint32_t seed = 7;
        // A linear congruential generator that keeps the top 8 bits. A fixed seed makes the noise
        // the same on every run.
        const auto next = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
                hist.Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
            }
        // A snapshot of the layer before the dab, since the check needs each pixel's old value as
        // the blend's first operand.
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
                // The unbuffered history routine maps the cell through TranspTable and then blends
                // channel by channel. With no selection or selectivity, this is the whole
                // transparency.
                const uint8_t t = h.e().TranspTable[brush[size_t(y - 4)][size_t(x - 4)]];
                const uint8_t* b = before->ScanLine(y) + 3 * x;
                const uint8_t* f = hist.ScanLine(y) + 3 * x;
                const uint8_t* got = h.layer().ScanLine(y) + 3 * x;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k], TpeBitmapEditor::Blendchannel(b[k], f[k], t, mode)) << int(mode) << " " << x << "," << y;
            }
    }
}

// ---- The routines against their plain transcription ----

namespace {

// The four routines as their steps read, pixel by pixel, on copies of the layer and of the
// session buffer: nothing taken per row, no shortcut for a dab transparency of 255. The brush,
// the tables, the dab rectangle and the selectivity test are the engine's own.
struct PlainRoutines {
    // layer mirrors the engine's layer. buf holds the session targets.
    pictor::TIEBitmap layer, buf;
    // A mark of 1 means that pixel's target has already been fixed in this session. Colour and
    // alpha targets have separate marks.
    std::vector<uint8_t> rgbMark, alphaMark; // the session marks, [y * width + x]
    // Both copies come from the layer as it is at construction. A colour target is therefore built
    // from the layer's value before any dab, as long as the object is built after Begin and before
    // the first dab.
    explicit PlainRoutines(pictor::TIEBitmap& src) {
        layer.Assign(src);
        buf.Assign(src);
        rgbMark.assign(size_t(src.Width()) * size_t(src.Height()), 0);
        alphaMark = rgbMark;
    }

    // Reads the dab rectangle, the brush offsets and the view status that the engine left from its
    // own DabAt. It must run right after the engine's dab at the same centre. Offsets let a dab
    // that is cut at an edge still index the brush from its true corner.
    void Dab(pehar::TEngineProbe& e, pictor::TIEBitmap& hist) {
        const auto& st = e.fpeStatus;
        const auto& brush = e.fpeBrushStatus;
        const auto& vs = e.fPeIEViewStatus;
        const auto& paint = e.fStroke.Paint;
        const bool buffered = st.UseBuffer, history = paint.Mode() == pemHistory;
        const int T = paint.Transparence();
        const bool alphaEdit = paint.EnableEditAlphaChannel() && layer.HasAlphaChannel();
        const bool histAlpha = paint.EnableEditAlphaChannel() && hist.HasAlphaChannel();
        const pictor::TIEMask* mask = vs.HasSelection ? vs.SelMask : nullptr;
        const int w = layer.Width();
        pehar::ReferenceGate gate{mask};
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                if (!gate.Through(x, y)) continue;
                const int cell = brush.BrushArray[size_t(y - st.yret1 + brush.OffSetY)][size_t(x - st.xret1 + brush.OffSetX)];
                // The pen pressure formula with full pressure 255. It reduces to t = cell.
                int t = 255 - (255 - cell) * 255 / 255; // no pen pressure
                const size_t m = size_t(y) * size_t(w) + size_t(x);
                uint8_t* colour = layer.ScanLine(y) + 3 * x;
                const uint8_t* h = history ? hist.ScanLine(y) + 3 * x : nullptr;
                // This sits after the gate and the cell lookup, but before any write, so an erase
                // on a layer without alpha changes nothing.
                if (!history && !layer.HasAlphaChannel()) continue; // the eraser needs alpha
                uint8_t* alpha = layer.HasAlphaChannel() ? layer.AlphaChannel()->ScanLine(y) + x : nullptr;
                // Reads 0 when painting history from a bitmap without alpha. That value is used
                // only if alpha editing is on.
                const int histA = history && hist.HasAlphaChannel() ? hist.AlphaChannel()->ScanLine(y)[x] : 0;
                // Buffered erase: the mask weights t, then the first touch fixes the floor. For
                // example, alpha 200 at T 100 gives a floor of 45, which later dabs never
                // recompute from the eroded alpha.
                if (!history && buffered) {
                    t = gate.Weigh(t);
                    uint8_t& target = buf.AlphaChannel()->ScanLine(y)[x];
                    if (!alphaMark[m]) {
                        alphaMark[m] = 1;
                        target = uint8_t(std::max(0, *alpha + T - 255));
                    }
                    *alpha = uint8_t((*alpha * t + target * (255 - t)) / 255);
                } else if (!history) {
                    // Unbuffered erase folds T into t. For example, cell 0 at T 100 gives 255 -
                    // 255 * 155 div 255 = 100, and alpha 200 becomes 200 * 100 div 255 = 78.
                    t = 255 - (255 - t) * (255 - T) / 255;
                    t = gate.Weigh(t);
                    *alpha = uint8_t(*alpha * t / 255);
                } else if (buffered) {
                    t = gate.Weigh(t);
                    // With alpha editing off, or the layer without alpha, both alpha values read
                    // as 0 and no alpha is written.
                    const int ac = alphaEdit ? *alpha : 0, ac_hist = alphaEdit ? histA : 0;
                    uint8_t* target = buf.ScanLine(y) + 3 * x;
                    if (!rgbMark[m]) {
                        rgbMark[m] = 1;
                        // At first touch each colour byte of the target becomes BlendLut[layer
                        // byte at session start][history byte]. At T 100, layer 100 and history
                        // 200 give 160, as the history test expects.
                        for (int k = 0; k < 3; ++k) target[k] = e.fpeBe->BlendLut()[target[k]][h[k]];
                    }
                    // Selectivity comes after the mask weighting. It is handed the byte offset 3 *
                    // x of the pixel in its row.
                    if (paint.Selective) t = e.GetNewTranspbySelectivity(uint8_t(t), 3 * x, y);
                    for (int k = 0; k < 3; ++k) colour[k] = uint8_t((colour[k] * t + target[k] * (255 - t)) / 255);
                    if (alphaEdit) {
                        uint8_t& at = buf.AlphaChannel()->ScanLine(y)[x];
                        if (!alphaMark[m]) {
                            // The alpha target mixes history and layer alpha by T. For example,
                            // history 255 and layer 0 at T 100 give 155.
                            at = uint8_t((ac_hist * (255 - T) + ac * T) / 255);
                            alphaMark[m] = 1;
                        }
                        *alpha = uint8_t((ac * t + at * (255 - t)) / 255);
                    }
                } else {
                    // Unbuffered history: TranspTable first, then the mask, then selectivity. The
                    // result drives the editor's channel blend in the current blend mode. Alpha
                    // changes only when both the layer and the history have it.
                    t = e.TranspTable[size_t(t)];
                    t = gate.Weigh(t);
                    if (paint.Selective) t = e.GetNewTranspbySelectivity(uint8_t(t), 3 * x, y);
                    const int ac = alphaEdit ? *alpha : 0;
                    for (int k = 0; k < 3; ++k)
                        colour[k] = TpeBitmapEditor::Blendchannel(colour[k], h[k], uint8_t(t), paint.BlendMode());
                    if (alphaEdit && histAlpha) *alpha = uint8_t((ac * t + histA * (255 - t)) / 255);
                }
            }
    }
};

// Compares 3 bytes per pixel of colour and 1 of alpha, row by row, using a's size. A difference in
// whether alpha is present counts as a mismatch.
bool SameBytes(pictor::TIEBitmap& a, pictor::TIEBitmap& b) {
    if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
        if (a.HasAlphaChannel() &&
            std::memcmp(a.AlphaChannel()->ScanLine(y), b.AlphaChannel()->ScanLine(y), size_t(a.Width())) != 0)
            return false;
    }
    return true;
}

} // namespace

namespace {

struct RoutineCase {
    tpemode mode;
    tPeSessionMode session;
    // 1 and 8 are the mask depths used.
    int maskDepth; // 0: no selection
    bool selective;
    Tbeblendmode blend;
    bool layerAlpha;
    // false turns off alpha editing while the layer keeps its alpha.
    bool editAlpha = true;
};

// A noise layer, history and alpha, a soft brush of the given radius laid at the given centres;
// after each dab the layer (and at the end the session targets) must be the transcription's.
void CheckAgainstPlain(const RoutineCase& c, int W, int H, uint32_t radius,
                       const std::vector<std::pair<int, int>>& centres) {
    const auto keep = sm_KeepSessionMemory_UntilNext;
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " session " << int(c.session) << " mask "
                                      << c.maskDepth << " selective " << c.selective << " blend " << int(c.blend)
                                      << " alpha " << c.layerAlpha << " edit alpha " << c.editAlpha << " radius "
                                      << radius);
    ProbeHarness h(W, H);
    // Each pixel draws three layer bytes, then three history bytes, then two alphas, and then the
    // mask. The draw order fixes the noise, and the engine and the transcription share it.
    uint32_t seed = 12345;
    const auto next = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
    pictor::TIEBitmap hist(W, H, pictor::ie24RGB);
    // The history gets alpha only when the layer keeps alpha, so the no-alpha cases have neither.
    if (!c.layerAlpha) h.layer().RemoveAlphaChannel();
    else hist.AlphaChannel();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            h.layer().Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
            hist.Pixels_ie24RGB(x, y) = pictor::TRGB{next(), next(), next()};
            if (c.layerAlpha) {
                SetAlpha(h, x, y, next());
                hist.AlphaChannel()->ScanLine(y)[x] = next();
            }
        }
    if (c.maskDepth) {
        h.view->SelectionMaskDepth = c.maskDepth;
        pictor::TIEMask mask(W, H, c.maskDepth);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t v = next();
                // Below 60 a pixel is unselected, 60 to 89 is fully selected, and anything else
                // keeps its value as a partial weight for 8-bit masks.
                mask.SetPixel(x, y, v < 60 ? 0 : v < 90 ? 255 : v);
            }
        h.view->SelectMask(mask);
    }
    // Init comes first, and every paint parameter is set after it.
    h.e().Init(h.view.get(), c.mode);
    auto& p = *h.e().Params_Paint();
    p.SetSessionMode(c.session);
    p.SetRadius(radius);
    p.SetFeather(60);
    p.SetTransp(40);
    p.SetBlendmode(c.blend);
    p.Selective = c.selective;
    p.SetSelTolerance(90);
    p.SetEnableEditAlphaChannel(c.editAlpha);
    h.e().Params_History()->SetHistorybitmap(&hist);
    ASSERT_TRUE(h.e().Begin());
    // The noise mask always has selected pixels, so a selection must exist exactly when a mask was
    // given.
    ASSERT_EQ(h.e().fPeIEViewStatus.HasSelection, c.maskDepth != 0);
    // Built after Begin and before any dab, so its buffer starts from the layer as the session
    // found it.
    PlainRoutines plain(h.layer());
    for (const auto& [x, y] : centres) {
        h.e().DabAt(x, y);
        plain.Dab(h.e(), hist);
        ASSERT_TRUE(SameBytes(h.layer(), plain.layer)) << "dab at " << x << "," << y;
    }
    // The buffer exists only in the keep mode. Comparing it checks the targets fixed at first
    // touch as well as the pixels.
    if (c.session == keep) {
        EXPECT_TRUE(SameBytes(*h.e().fpeStatus.Buffer, plain.buf)); // the same session targets
    }
}

} // namespace

// The cases cover 16 combinations on a 27 by 21 layer with radius 7. Centres (0, 0), (26, 20) and
// (-3, 6) are cut at an edge, (60, 60) lies wholly off the layer, and (14, 9) and (16, 11) overlap
// the first dab.
TEST(PaintEngineRoutines, EachRoutineWritesTheBytesOfItsPlainTranscription) {
    // Noise layer, history and alpha, a soft brush laid in overlapping dabs (some cut at the
    // edges, one wholly off), over no selection, a 1-bit and a soft 8-bit one, with and without
    // the session buffer, selectivity, another blend mode and a layer without alpha.
    const auto ignore = sm_IgnoreSessionMemory, keep = sm_KeepSessionMemory_UntilNext;
    const RoutineCase cases[] = {
        {pemEraseLayer, ignore, 0, false, blmnormal, true}, {pemEraseLayer, keep, 0, false, blmnormal, true},
        {pemEraseLayer, ignore, 1, false, blmnormal, true}, {pemEraseLayer, keep, 8, false, blmnormal, true},
        {pemEraseLayer, ignore, 8, false, blmnormal, true}, {pemHistory, ignore, 0, false, blmnormal, true},
        {pemHistory, keep, 0, false, blmnormal, true},      {pemHistory, ignore, 8, false, blmnormal, true},
        {pemHistory, keep, 1, false, blmnormal, true},      {pemHistory, keep, 8, true, blmnormal, true},
        {pemHistory, ignore, 0, true, blmnormal, true},     {pemHistory, ignore, 0, false, blmmultiply, true},
        {pemHistory, keep, 0, false, blmscreen, true},      {pemHistory, keep, 0, false, blmnormal, false},
        {pemHistory, ignore, 8, false, blmnormal, false},   {pemHistory, keep, 0, false, blmnormal, true, false},
    };
    for (const RoutineCase& c : cases)
        CheckAgainstPlain(c, 27, 21, 7, {{13, 10}, {16, 11}, {0, 0}, {26, 20}, {-3, 6}, {60, 60}, {14, 9}});
}

// Each case runs with both radii on a 431 by 97 layer. Centres near every edge cut the dabs, and
// (215, 47) and (233, 50) overlap the first dab.
TEST(PaintEngineRoutines, WideDabsWriteTheBytesOfThePlainTranscription) {
    // Dabs whose rows run past the routines' blocks and pieces of a row (radius 40: 80 pixels,
    // 240 colour bytes; radius 150: 300 pixels, more than one piece), overlapping so that a dab
    // meets pixels the session has reached and pixels it has not, cut at every edge.
    const auto ignore = sm_IgnoreSessionMemory, keep = sm_KeepSessionMemory_UntilNext;
    const RoutineCase cases[] = {
        {pemHistory, keep, 0, false, blmnormal, true},       {pemHistory, keep, 0, false, blmnormal, false},
        {pemHistory, keep, 0, false, blmnormal, true, false}, {pemHistory, keep, 8, false, blmnormal, true},
        {pemHistory, keep, 0, true, blmnormal, true},        {pemHistory, ignore, 0, false, blmnormal, true},
        {pemEraseLayer, keep, 0, false, blmnormal, true},    {pemEraseLayer, ignore, 0, false, blmnormal, true},
    };
    for (const RoutineCase& c : cases)
        for (const uint32_t radius : {40u, 150u})
            CheckAgainstPlain(c, 431, 97, radius, {{200, 48}, {233, 50}, {5, 3}, {425, 90}, {-30, 40}, {215, 47}});
}

// Checks all 65536 cell and pressure pairs. For example, cell 0 at pressure 0 gives 255, and cell
// 0 at 255 gives 0. The transcription relies on pressure 255 leaving the cell unchanged.
TEST(PaintEngineRoutines, BrushTransparencyUnderPenPressureIsTheFormula) {
    for (int cell = 0; cell < 256; ++cell)
        for (int tp = 0; tp < 256; ++tp)
            ASSERT_EQ(pehar::TEngineProbe::BrushTras(uint8_t(cell), uint8_t(tp)), 255 - (255 - cell) * tp / 255)
                << cell << " " << tp;
}
