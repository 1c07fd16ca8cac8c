// Colour, texture, clone and restore-layer painting. Every dab of the engine is checked byte for
// byte against a plain transcription of the routines' step order kept here (random layers, soft
// brushes, dabs at the edges and corners, every blend mode family, alpha editing on and off,
// selections, selectivity); beside it, hand-worked cases that do not lean on the transcription,
// and whole strokes through the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::CellBrush;
using pehar::FillRandom;
using pehar::Lcg;
using pehar::ProbeHarness;
using pehar::TEngineProbe;
using pictor::TIEBitmap;

namespace {

// Alpha with every kind of pixel: fully transparent, opaque and in between.
void FillRandomAlpha(TIEBitmap& b, Lcg& rnd) {
    // Only the alpha channel is written; the colour bytes are left as they are.
    TIEBitmap& a = *b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t v = rnd.Next();
            // Values 0 to 39 become 0 and values 216 to 255 become 255, which is 40 values each
            // out of 256, so clear, opaque and partial pixels all occur.
            a.ScanLine(y)[x] = v < 40 ? 0 : v > 215 ? 255 : v;
        }
}

// ---- The transcription ----

enum class Src { Airbrush, Texture, Clone, SelfClone };

// What one engine does to one layer, written out plainly from the routines' steps.
struct Reference {
    // Inputs.
    int W = 0, H = 0, shift = 3, readby = 2;
    // buffered stands for kept session memory, editAlpha for alpha editing, and selective for the
    // weighting through the engine's GetNewTranspbySelectivity.
    bool buffered = false, editAlpha = false, selective = false;
    // T is the stroke transparence: 0 paints fully and 255 changes nothing.
    int T = 0;
    Tbeblendmode blend = blmnormal;
    Src source = Src::Airbrush;
    TbeBGRAbytearray colour{};
    const TIEBitmap* texture = nullptr;
    const TIEBitmap* clone = nullptr;
    // This is the clone offset, source minus target, held in 64 bits so that adding it to a pixel
    // position cannot overflow 32 bits.
    int64_t dx = 0, dy = 0;
    bool cloneMap = false; // the source's alpha weighs the clone
    // This is the selection, or null when there is none.
    const pictor::TIEMask* mask = nullptr;
    // State: the layer, its alpha and the session buffer with its marks.
    std::vector<uint8_t> px, al, buf, bufAl, markRGB, markA;
    // The editor is used only for its blend routines and the red-eye grey constants.
    TpeBitmapEditor ed;

    void Capture(const TIEBitmap& layer) {
        W = layer.Width();
        H = layer.Height();
        // shift is the number of bytes per pixel, 1 for ie8p and 3 otherwise; readby is the last
        // channel index blended, so 0 or 2.
        shift = layer.PixelFormat() == pictor::ie8p ? 1 : 3;
        readby = std::min(shift - 1, 2);
        px.assign(size_t(W) * H * shift, 0);
        // Rows are copied packed at W * shift bytes each, so nothing past that width in a bitmap
        // row is kept.
        for (int y = 0; y < H; ++y) std::copy_n(layer.ScanLine(y), W * shift, px.begin() + ptrdiff_t(y) * W * shift);
        al.clear();
        // al stays empty for a layer without alpha, and RestoreDab and Diff take an empty al as no
        // alpha at all.
        if (layer.HasAlphaChannel()) {
            auto& a = *const_cast<TIEBitmap&>(layer).AlphaChannel();
            for (int y = 0; y < H; ++y) al.insert(al.end(), a.ScanLine(y), a.ScanLine(y) + W);
        }
    }
    void StartSession() {
        // The session buffer starts as a copy of the layer; a mark records that its pixel has
        // already been blended toward the target in this session.
        buf = px;
        bufAl = al;
        markRGB.assign(size_t(W) * H, 0);
        markA.assign(size_t(W) * H, 0);
    }
    uint8_t* P(int x, int y) { return px.data() + (ptrdiff_t(y) * W + x) * shift; }

    // BlendDirect as the editor specifies it: Colorize and red-eye pixel by pixel, the other
    // modes channel by channel (the table holds the same bytes).
    void Blend(uint8_t* dest, const uint8_t* src, int t, Tbeblendmode m) {
        // These two modes read every channel at once, so they go through Blendpixel on the
        // gathered bytes.
        if (m == blmColorize || m == blmredeye) {
            TbeBGRAbytearray b{}, f{};
            for (int k = 0; k <= readby; ++k) b[size_t(k)] = dest[k], f[size_t(k)] = src[k];
            const TbeBGRAbytearray r = ed.Blendpixel(b, f, uint8_t(t), m, readby);
            for (int k = 0; k <= readby; ++k) dest[k] = r[size_t(k)];
        } else {
            for (int k = 0; k <= readby; ++k) dest[k] = TpeBitmapEditor::Blendchannel(dest[k], src[k], uint8_t(t), m);
        }
    }
    // The result is the source's alpha at the pixel's source position, or 0 when that position
    // lies outside the source, so an outside pixel counts as clear.
    int MapValue(int x, int y) const {
        const int64_t sx = x + dx, sy = y + dy;
        if (sx < 0 || sy < 0 || sx >= clone->Width() || sy >= clone->Height()) return 0;
        if (source == Src::SelfClone) return al[size_t(sy * W + sx)]; // as this dab left it
        return const_cast<TIEBitmap*>(clone)->AlphaChannel()->ScanLine(int(sy))[sx];
    }

    // One dab over the engine's rectangle and brush, with the engine's tables and selectivity.
    void Dab(TEngineProbe& e) {
        const auto& st = e.fpeStatus;
        const auto& br = e.fpeBrushStatus;
        // This gives the brush cell under a pixel: the rectangle's first column and row map to
        // brush cells OffSetX and OffSetY, so a rectangle clipped at a layer edge still uses the
        // matching part of the brush.
        const auto cell = [&](int x, int y) {
            return int(br.BrushArray[size_t(y - st.yret1 + br.OffSetY)][size_t(x - st.xret1 + br.OffSetX)]);
        };
        // Both tables hold 256 entries for each transparency t, indexed by the alpha c.
        const auto bta = [&](int t, int c) { return int(e.BlendToAlphaTable[size_t(t * 256 + c)]); };
        const auto pta = [&](int t, int c) { return int(e.PaintToAlphaTable[size_t(t * 256 + c)]); };
        // Red-eye takes its grey constants from the paint colour, rebuilt as 0x00BBGGRR from the
        // stored blue, green and red bytes; the other sources leave the constants alone.
        if (source == Src::Airbrush && blend == blmredeye) ed.SetRedEyeGrayConsts(rtl::TColor(colour[2] | colour[1] << 8 | colour[0] << 16));
        pehar::ReferenceGate gate{mask};
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                uint8_t srcBytes[3] = {};
                int ac_map = 255;
                // The source colour and the skips before the selection gate.
                if (source == Src::Airbrush) {
                    std::copy_n(colour.data(), 3, srcBytes);
                } else if (source == Src::Texture) {
                    // The texture tiles from the layer origin: layer pixel (13, 4) reads texel (3,
                    // 4) of a texture 10 pixels wide.
                    const uint8_t* t = texture->ScanLine(y % texture->Height()) + (x % texture->Width()) * shift;
                    std::copy_n(t, readby + 1, srcBytes);
                } else {
                    const int64_t sy = y + dy, sx = x + dx;
                    if (sy < 0 || sy >= clone->Height()) continue; // the whole row
                    // When buffered with a map, a clear source pixel is skipped before the column
                    // test; MapValue already returns 0 for an outside column, so the column test
                    // only decides anything when there is no map.
                    if (buffered && cloneMap) {
                        ac_map = MapValue(x, y);
                        if (ac_map == 0) continue;
                    }
                    if (sx < 0 || sx >= clone->Width()) continue;
                    const uint8_t* s = source == Src::SelfClone ? P(int(sx), int(sy))
                                                                : clone->ScanLine(int(sy)) + sx * shift;
                    std::copy_n(s, readby + 1, srcBytes);
                }
                // The selection gate.
                if (!gate.Through(x, y)) continue;
                const auto bySelectivity = [&](int t) {
                    // Selectivity is looked up by the byte offset in the row, x * shift, not by
                    // the pixel index.
                    return selective ? int(e.GetNewTranspbySelectivity(uint8_t(t), x * shift, y)) : t;
                };
                if (buffered) {
                    // The buffered form starts from the raw brush cell, weighed by the selection.
                    int inttras = gate.Weigh(cell(x, y));
                    // The map pulls the transparency toward 255 as the source clears: cell 0 under
                    // map 128 gives (0 + 255 * 127) / 255 = 127.
                    if (cloneMap) inttras = (inttras * ac_map + 255 * (255 - ac_map)) / 255;
                    // Here selectivity comes after the map; the unbuffered form applies it before.
                    inttras = bySelectivity(inttras);
                    // ib carries the dab from the buffer to the layer, and ibb carries the stroke
                    // transparence from the source to the buffer; with alpha edited, both go
                    // through the blend-to-alpha table at the pixel's alpha.
                    int ac = 255, ib = inttras, ibb = T;
                    if (editAlpha) {
                        ac = al[i];
                        ib = bta(inttras, ac);
                        ibb = bta(T, ac);
                    }
                    uint8_t* b = buf.data() + i * size_t(shift);
                    // The buffer pixel takes the source at T only on its first touch in the
                    // session, and later dabs only move the layer toward that fixed target, so
                    // repeated dabs can reach the target but never pass it (58 in the hand-worked
                    // airbrush case).
                    if (!markRGB[i]) {
                        markRGB[i] = 1;
                        // A pixel with alpha 0 gets the normal blend, whatever the mode.
                        Blend(b, srcBytes, ibb, ac != 0 ? blend : blmnormal);
                    }
                    Blend(P(x, y), b, ib, blmnormal);
                    // Opaque pixels keep their alpha, and the others move toward a target fixed at
                    // first touch: alpha 60 with T 100 aims at min(255, 60 + 155) = 215.
                    if (editAlpha && ac != 255) {
                        const int ia = pta(inttras, ac);
                        if (!markA[i]) {
                            markA[i] = 1;
                            bufAl[i] = uint8_t(std::min(255, ac + 255 - T));
                        }
                        // The new alpha is a weighted mean of the current alpha and the target,
                        // and ia 255 keeps the current alpha.
                        al[i] = uint8_t((ac * ia + bufAl[i] * (255 - ia)) / 255);
                    }
                } else {
                    // Unbuffered, the cell goes through the engine's TranspTable first.
                    int inttras = gate.Weigh(e.TranspTable[size_t(cell(x, y))]);
                    inttras = bySelectivity(inttras);
                    if (cloneMap) {
                        ac_map = MapValue(x, y);
                        // Map 0 gives 255, which leaves the pixel as it is instead of skipping it
                        // the way the buffered form does.
                        inttras = ac_map == 0 ? 255 : (inttras * ac_map + 255 * (255 - ac_map)) / 255;
                    }
                    int ac = 255, ib = inttras;
                    if (editAlpha) {
                        ac = al[i];
                        // The alpha is raised first, and the colour weight is then taken at the
                        // new alpha.
                        if (ac != 255) {
                            const int ia = pta(inttras, ac);
                            ac = (ac * ia + 255 * (255 - ia)) / 255;
                            al[i] = uint8_t(ac);
                        }
                        ib = bta(inttras, ac);
                    }
                    // Each dab blends the source straight into the layer, so repeated dabs
                    // compound.
                    Blend(P(x, y), srcBytes, ib, ac != 0 ? blend : blmnormal);
                }
            }
    }

    // The restore-layer routines (the map is always empty in this mode).
    void RestoreDab(TEngineProbe& e) {
        // There is nothing to restore without an alpha channel.
        if (al.empty()) return;
        const auto& st = e.fpeStatus;
        const auto& br = e.fpeBrushStatus;
        pehar::ReferenceGate gate{mask};
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                if (!gate.Through(x, y)) continue;
                const int ac = al[i];
                // Opaque pixels are left alone, so alpha can only rise.
                if (ac == 255) continue;
                int inttras = br.BrushArray[size_t(y - st.yret1 + br.OffSetY)][size_t(x - st.xret1 + br.OffSetX)];
                if (buffered) {
                    // Buffered, the raw cell is weighed and the alpha moves toward its first-touch
                    // target.
                    inttras = gate.Weigh(inttras);
                    if (!markA[i]) {
                        markA[i] = 1;
                        bufAl[i] = uint8_t(std::min(255, ac + 255 - T));
                    }
                    al[i] = uint8_t((ac * inttras + bufAl[i] * (255 - inttras)) / 255);
                } else {
                    // Unbuffered, T is folded into the cell first: cell 128 with T 0 stays 128 and
                    // turns alpha 60 into (60 * 128 + 255 * 127) / 255 = 157, while T 255 gives
                    // 255 and no change.
                    inttras = 255 - (255 - inttras) * (255 - T) / 255;
                    inttras = gate.Weigh(inttras);
                    al[i] = uint8_t((ac * inttras + 255 * (255 - inttras)) / 255);
                }
            }
    }

    // The first differing byte, or "".
    std::string Diff(const TIEBitmap& layer) const {
        // Colour bytes are compared before alpha, and the message names the first mismatch with
        // both values.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * shift; ++x)
                if (layer.ScanLine(y)[x] != px[size_t(y) * W * shift + x]) {
                    std::ostringstream o;
                    o << "colour byte " << x << "," << y << ": engine " << int(layer.ScanLine(y)[x]) << " reference "
                      << int(px[size_t(y) * W * shift + x]);
                    return o.str();
                }
        // Alpha is compared only when the layer had alpha at capture.
        if (!al.empty()) {
            auto& a = *const_cast<TIEBitmap&>(layer).AlphaChannel();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (a.ScanLine(y)[x] != al[size_t(y) * W + x]) {
                        std::ostringstream o;
                        o << "alpha " << x << "," << y << ": engine " << int(a.ScanLine(y)[x]) << " reference "
                          << int(al[size_t(y) * W + x]);
                        return o.str();
                    }
        }
        return "";
    }
};

} // namespace

namespace {

// ---- Fixtures ----

enum class AlphaKind { Edited, NotEdited, NoAlpha };
enum class MaskKind { None, Soft8, Gate1 };

// This holds one run's settings; the defaults give an unbuffered airbrush in normal mode with
// alpha edited and no selection.
struct Config {
    bool buffered = false;
    Src source = Src::Airbrush;
    Tbeblendmode blend = blmnormal;
    AlphaKind alpha = AlphaKind::Edited;
    MaskKind mask = MaskKind::None;
    int T = 0;
    bool selective = false;
    bool restore = false; // the restore-layer mode instead of the colour family
    bool indexed = false; // an ie8p layer (one byte a pixel)
    bool wide = false;    // a layer and dab wide enough for whole-row blends of many bytes
    int cloneDx = -4, cloneDy = 2; // source minus target
    // The name labels the run in failure messages.
    std::string Name() const {
        std::ostringstream o;
        o << (restore ? "restore" : "colour") << " buffered=" << buffered << " source=" << int(source)
          << " blend=" << int(blend) << " alpha=" << int(alpha) << " mask=" << int(mask) << " T=" << T
          << " selective=" << selective << " indexed=" << indexed << " wide=" << wide;
        return o.str();
    }
};

// The colour is filled at random, and so is the alpha when asked.
std::unique_ptr<TIEBitmap> RandomBitmap(int w, int h, pictor::TIEPixelFormat pf, Lcg& rnd, bool alpha) {
    auto b = std::make_unique<TIEBitmap>(w, h, pf);
    FillRandom(*b, rnd);
    if (alpha) FillRandomAlpha(*b, rnd);
    return b;
}

// Runs dabs at the centre, the corners and past each edge, comparing every byte after each.
void RunAgainstReference(const Config& c, uint32_t seed) {
    // Layers are small by default; the wide layer is 97 x 45, so a dab of radius 30 spans many
    // bytes of a row.
    const int W = c.wide ? 97 : 23, H = c.wide ? 45 : 19;
    ProbeHarness h(W, H);
    Lcg rnd{seed};
    const pictor::TIEPixelFormat pf = c.indexed ? pictor::ie8p : pictor::ie24RGB;
    h.view->Layers(0)->SetBitmap(RandomBitmap(W, H, pf, rnd, c.alpha != AlphaKind::NoAlpha));
    // The 7 x 5 texture is smaller than the layer in both directions, so its tiling wraps inside a
    // single dab.
    auto texture = RandomBitmap(7, 5, pf, rnd, false);
    // A source smaller than the layer, with transparency for the clone with an alpha map.
    auto cloneSrc = RandomBitmap(c.wide ? 80 : 15, c.wide ? 30 : 11, pf, rnd, c.source == Src::Clone);
    // Gate1 masks are 1 bit deep, with values under 80 of 256 closed; Soft8 masks close values
    // under 60 and keep the rest as weights.
    pictor::TIEMask mask(W, H, c.mask == MaskKind::Gate1 ? 1 : 8);
    if (c.mask != MaskKind::None) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t v = rnd.Next();
                mask.SetPixel(x, y, c.mask == MaskKind::Gate1 ? (v < 80 ? 0 : 1) : (v < 60 ? 0 : v));
            }
        // The view's mask depth is set to match before the mask is selected.
        h.view->SelectionMaskDepth = c.mask == MaskKind::Gate1 ? 1 : 8;
        h.view->SelectMask(mask);
    }
    TEngineProbe& e = h.e();
    // The mode follows the source, and Src::SelfClone is a clone whose source is the layer itself.
    e.Init(h.view.get(), c.restore ? pemRestoreLayer
                         : c.source == Src::Airbrush ? pemColor
                         : c.source == Src::Texture  ? pemTexture
                                                     : pemClone);
    auto& p = *e.Params_Paint();
    // Buffered runs keep session memory until the next stroke, and unbuffered runs ignore it.
    p.SetSessionMode(c.buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
    p.SetTransp(uint8_t(c.T));
    p.SetBlendmode(c.blend);
    p.SetRadius(c.wide ? 30 : 6);
    p.SetFeather(60);
    p.SetEnableEditAlphaChannel(c.alpha == AlphaKind::Edited);
    p.Selective = c.selective;
    p.SetSelTolerance(90);
    // A random colour is built as 0x00BBGGRR.
    const rtl::TColor colour = rtl::TColor(rnd.Next() | rnd.Next() << 8 | rnd.Next() << 16);
    e.Params_Color()->SetColor(colour);
    e.Params_Texture()->SetTexturebitmap(texture.get());
    e.Params_Cloning()->SetSourcebitmap(c.source == Src::SelfClone ? &h.layer() : cloneSrc.get());
    // Source point minus target point is (cloneDx, cloneDy), the same offset the reference adds.
    e.Params_Cloning()->SetSrcPoint(rtl::Point(9 + c.cloneDx, 1 + c.cloneDy));
    e.Params_Cloning()->SetTgtPoint(rtl::Point(9, 1));
    // Begin must accept the setup before any dab is made.
    ASSERT_TRUE(e.Begin()) << c.Name();

    Reference ref;
    // The reference copies the layer after Begin, so the engine and the reference start from the
    // same bytes.
    ref.Capture(h.layer());
    ref.StartSession();
    ref.buffered = c.buffered;
    ref.editAlpha = c.alpha == AlphaKind::Edited;
    ref.selective = c.selective;
    ref.T = c.T;
    ref.blend = c.blend;
    ref.source = c.source;
    // The colour is stored as blue, green, red, the layer's byte order.
    ref.colour = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
    ref.texture = texture.get();
    ref.clone = c.source == Src::SelfClone ? &h.layer() : cloneSrc.get();
    ref.dx = c.cloneDx;
    ref.dy = c.cloneDy;
    // Cloning the layer onto itself weighs by the layer's own alpha, as painted so far.
    ref.cloneMap = c.source == Src::Clone || (c.source == Src::SelfClone && c.alpha != AlphaKind::NoAlpha);
    // The reference reads the same mask through its own gate.
    ref.mask = c.mask == MaskKind::None ? nullptr : &mask;
    // The list covers the centre, edges, corners and points past every edge; the repeated centres
    // check that buffered dabs stay capped while unbuffered ones compound.
    const std::vector<std::array<int, 2>> centres =
        c.wide ? std::vector<std::array<int, 2>>{{48, 22}, {0, 0}, {96, 44}, {110, 10}, {-8, 20}, {50, 22}, {48, 22}, {20, -12}}
               : std::vector<std::array<int, 2>>{{11, 9}, {0, 0}, {22, 18}, {26, 5}, {-2, 10}, {12, 9}, {11, 9}, {11, 9}, {5, -3}};
    for (const auto& xy : centres) {
        // The engine dabs first, because the reference then reads the rectangle and brush the
        // engine has just used.
        e.DabAt(xy[0], xy[1]);
        if (c.restore) ref.RestoreDab(e);
        else ref.Dab(e);
        const std::string diff = ref.Diff(h.layer());
        // ASSERT stops at the first mismatch, since later dabs would only differ further.
        ASSERT_EQ(diff, "") << c.Name() << " dab at " << xy[0] << "," << xy[1];
    }
}

} // namespace

TEST(PaintEngineColour, EveryDabMatchesTheTranscriptionByteForByte) {
    // Each source and form in each blend-mode family; alpha editing, selections, the stroke
    // transparency and selectivity rotate through the runs.
    const Tbeblendmode blends[] = {blmnormal, blmoverlay, blmColorize, blmredeye, blmdifference, blmmultiply};
    const AlphaKind alphas[] = {AlphaKind::Edited, AlphaKind::NotEdited, AlphaKind::NoAlpha};
    const MaskKind masks[] = {MaskKind::None, MaskKind::Soft8, MaskKind::Gate1};
    const int transparences[] = {0, 90, 255};
    // Each run gets its own seed, so layers, masks and colours differ from run to run but stay the
    // same each time the test is run.
    uint32_t seed = 1;
    int run = 0;
    // 2 forms x 4 sources x 6 modes x 3 variants make 144 runs, and run counts them all.
    for (const bool buffered : {true, false})
        for (const Src source : {Src::Airbrush, Src::Texture, Src::Clone, Src::SelfClone})
            for (const Tbeblendmode blend : blends)
                for (int variant = 0; variant < 3; ++variant, ++run) {
                    Config c;
                    c.buffered = buffered;
                    c.source = source;
                    c.blend = blend;
                    // The alpha kinds, masks and transparences shift with run and variant, so run
                    // 0 has alpha edited, no mask and T 0.
                    c.alpha = alphas[(run + variant) % 3];
                    c.mask = masks[(run / 3 + variant) % 3];
                    // A transparence of 255 is kept only in the third variant, and the other two
                    // turn it into 0, so most runs paint.
                    c.T = transparences[(run / 2 + variant) % 3] == 255 && variant != 2 ? 0
                                                                                         : transparences[(run / 2 + variant) % 3];
                    // Every fifth run, run 0 among them, uses selectivity.
                    c.selective = run % 5 == 0;
                    RunAgainstReference(c, seed++);
                    // A failed ASSERT inside the helper only returns from the helper, so the loop
                    // has to stop here by hand.
                    if (HasFatalFailure()) return;
                }
}

TEST(PaintEngineColour, WideDabsMatchTheTranscriptionByteForByte) {
    // Dabs more than a hundred bytes wide: their rows are blended many bytes at a time after the
    // step has worked out each pixel's transparency (the clone from the layer itself blends each
    // pixel as it goes). Both forms, every source, alpha edited or not, a soft selection.
    uint32_t seed = 300;
    // 2 forms x 4 sources x 2 alpha kinds make 16 runs at T 70.
    for (const bool buffered : {true, false})
        for (const Src source : {Src::Airbrush, Src::Texture, Src::Clone, Src::SelfClone})
            for (const AlphaKind alpha : {AlphaKind::Edited, AlphaKind::NotEdited}) {
                Config c;
                c.wide = true;
                c.buffered = buffered;
                c.source = source;
                c.alpha = alpha;
                // Normal mode is used with alpha edited, and overlay without.
                c.blend = alpha == AlphaKind::Edited ? blmnormal : blmoverlay;
                // Every third seed, 300 among them, adds a soft selection.
                c.mask = seed % 3 == 0 ? MaskKind::Soft8 : MaskKind::None;
                c.T = 70;
                RunAgainstReference(c, seed++);
                if (HasFatalFailure()) return;
            }
    // Cloning the layer onto itself from the left on the same row and from rows above: the
    // source pixels are ones this dab has just painted.
    for (const bool buffered : {true, false})
        for (const auto& d : {std::array<int, 2>{-3, 0}, std::array<int, 2>{-1, 0}, std::array<int, 2>{5, -1}, std::array<int, 2>{-2, -3}}) {
            Config c;
            c.wide = true;
            c.buffered = buffered;
            c.source = Src::SelfClone;
            // The offsets reach up to three pixels back on the row or three rows up, and (5, -1)
            // reads ahead on the row above.
            c.cloneDx = d[0];
            c.cloneDy = d[1];
            c.T = 20;
            RunAgainstReference(c, seed++);
            if (HasFatalFailure()) return;
        }
    for (const bool buffered : {true, false}) { // one byte a pixel
        Config c;
        c.wide = true;
        c.indexed = true;
        c.buffered = buffered;
        c.source = Src::Texture;
        RunAgainstReference(c, seed++);
        if (HasFatalFailure()) return;
    }
}

TEST(PaintEngineColour, IndexedLayersPaintTheirRawBytes) {
    // One byte a pixel: the colour's blue byte, the texture's and the source's raw indices.
    uint32_t seed = 500;
    // 2 forms x 3 sources x 2 alpha kinds; the clone from the layer itself is not among them.
    for (const bool buffered : {true, false})
        for (const Src source : {Src::Airbrush, Src::Texture, Src::Clone})
            for (const AlphaKind alpha : {AlphaKind::Edited, AlphaKind::NoAlpha}) {
                Config c;
                c.buffered = buffered;
                c.source = source;
                c.alpha = alpha;
                // Colorize is used with alpha edited, and screen on layers without alpha.
                c.blend = alpha == AlphaKind::Edited ? blmColorize : blmscreen;
                c.T = 40;
                c.indexed = true;
                RunAgainstReference(c, seed++);
                if (HasFatalFailure()) return;
            }
}

TEST(PaintEngineRestoreLayer, EveryDabMatchesTheTranscriptionByteForByte) {
    uint32_t seed = 900;
    // 2 forms x 3 mask kinds x 3 transparences make 18 runs.
    for (const bool buffered : {true, false})
        for (const MaskKind mask : {MaskKind::None, MaskKind::Soft8, MaskKind::Gate1})
            for (const int T : {0, 100, 255}) {
                Config c;
                c.restore = true;
                c.buffered = buffered;
                c.mask = mask;
                c.T = T;
                RunAgainstReference(c, seed++);
                if (HasFatalFailure()) return;
            }
}

// ---- Hand-worked cases ----

namespace {

// Init comes before the parameter writes, and each hand-worked case then paints with a radius of 1
// and the given brush bitmap.
void Prepare(ProbeHarness& h, tpemode mode, bool buffered, uint8_t transparence, CellBrush& brush) {
    auto& p = *h.e().Params_Paint();
    h.e().Init(h.view.get(), mode);
    p.SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
    p.SetTransp(transparence);
    p.Setbrushbitmap(&brush.bmp);
    p.SetRadius(1);
}

void SetAlpha(ProbeHarness& h, int x, int y, uint8_t a) { h.layer().AlphaChannel()->ScanLine(y)[x] = a; }

// Blue 90, green 60, red 30 as 0x00BBGGRR.
constexpr rtl::TColor kPaint = 0x005A3C1E;

// Every colour row is taken in full, RowLen bytes, followed by the alpha rows when present, so two
// calls compare a whole bitmap.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
    std::vector<uint8_t> v;
    for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.ScanLine(y), b.ScanLine(y) + b.RowLen());
    if (b.HasAlphaChannel())
        for (int y = 0; y < b.Height(); ++y)
            v.insert(v.end(), b.AlphaChannel()->ScanLine(y), b.AlphaChannel()->ScanLine(y) + b.Width());
    return v;
}

} // namespace

TEST(PaintEngineColour, AirbrushTargetCapsTheSessionAndNoBufferCompounds) {
    struct Case {
        bool buffered;
        uint8_t cell, transparence;
        std::vector<int> blue; // after each dab, from blue 10 toward 90
    };
    // Unbuffered with T 100, the second dab gives (58 * 100 + 90 * 155) / 255 = 77 and the third
    // 84; unbuffered cell 128 matches its buffered case because with T 0 the target is the colour
    // itself; a cell of 255 leaves the pixel at 10.
    const Case cases[] = {
        {true, 0, 0, {90, 90}},       // the colour exactly
        {true, 128, 0, {49, 69, 79}}, // (10 * 128 + 90 * 127) div 255 = 49, toward 90
        {true, 0, 100, {58, 58, 58}}, // target (10 * 100 + 90 * 155) div 255 = 58, never passed
        {false, 0, 100, {58, 77, 84}},  // the stroke transparency folded into every dab: compounds
        {false, 128, 0, {49, 69, 79}},
        {true, 255, 0, {10}},
    };
    for (const Case& c : cases) {
        ProbeHarness h(8, 8);
        CellBrush brush(c.cell);
        Prepare(h, pemColor, c.buffered, c.transparence, brush);
        // Alpha editing is off, so the alpha has to stay 255.
        h.e().Params_Paint()->SetEnableEditAlphaChannel(false);
        h.e().Params_Color()->SetColor(kPaint);
        ASSERT_TRUE(h.e().Begin());
        for (size_t i = 0; i < c.blue.size(); ++i) {
            h.e().DabAt(4, 4);
            EXPECT_EQ(h.layer().Pixels_ie24RGB(3, 3).b, c.blue[i]) << c.buffered << " " << int(c.cell) << " dab " << i;
            EXPECT_EQ(h.alpha(3, 3), 255);
        }
        EXPECT_EQ(h.layer().Pixels_ie24RGB(5, 5), (pictor::TRGB{10, 20, 30})); // outside the dab
    }
}

TEST(PaintEngineColour, AFullyTransparentPixelTakesThePlainColour) {
    // Buffered: the session target of a pixel whose alpha is 0 is the normal blend whatever the
    // mode; an opaque neighbour gets the mode.
    std::vector<uint8_t> results[2];
    // The same pixels are painted in normal and in multiply mode, and the results are compared.
    for (const Tbeblendmode mode : {blmnormal, blmmultiply}) {
        ProbeHarness h(8, 8);
        CellBrush brush(0);
        Prepare(h, pemColor, true, 0, brush);
        h.e().Params_Paint()->SetBlendmode(mode);
        h.e().Params_Color()->SetColor(kPaint);
        // Pixel (3, 3) is made clear, while its neighbour (4, 3) stays opaque.
        SetAlpha(h, 3, 3, 0);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(4, 4);
        const pictor::TRGB clear = h.layer().Pixels_ie24RGB(3, 3), opaque = h.layer().Pixels_ie24RGB(4, 3);
        // The layout is the clear pixel's blue, green and red, then the opaque pixel's blue, green
        // and red, then the clear pixel's alpha.
        results[mode == blmnormal ? 0 : 1] = {clear.b, clear.g, clear.r, opaque.b, opaque.g, opaque.r, h.alpha(3, 3)};
    }
    // The clear pixel's colour is the same in both modes.
    EXPECT_EQ(std::vector<uint8_t>(results[0].begin(), results[0].begin() + 3),
              std::vector<uint8_t>(results[1].begin(), results[1].begin() + 3));
    // Its new alpha is the same in both modes as well.
    EXPECT_EQ(results[0][6], results[1][6]);
    EXPECT_GT(results[0][6], 0); // the alpha rose
    EXPECT_EQ(results[0][3], 90);                 // normal: the colour
    EXPECT_EQ(results[1][3], 10 * 90 / 255);      // multiply: 3
}

TEST(PaintEngineTexture, TilesFromTheLayerOrigin) {
    for (const bool buffered : {true, false}) {
        ProbeHarness h(30, 30);
        Lcg rnd{77};
        TIEBitmap tex(10, 10, pictor::ie24RGB);
        FillRandom(tex, rnd);
        CellBrush brush(0);
        Prepare(h, pemTexture, buffered, 0, brush);
        h.e().Params_Paint()->SetEnableEditAlphaChannel(false);
        h.e().Params_Texture()->SetTexturebitmap(&tex);
        ASSERT_TRUE(h.e().Begin());
        // Each dab is centred one pixel down and right of the point checked, as in the other
        // hand-worked cases.
        for (const auto& xy : {rtl::Point(3, 4), rtl::Point(13, 4), rtl::Point(3, 14), rtl::Point(29, 29)})
            h.e().DabAt(xy.X + 1, xy.Y + 1);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(3, 4), tex.Pixels_ie24RGB(3, 4)) << buffered;
        // 13 mod 10 is 3, so the tile repeats along x, and the next line checks y the same way.
        EXPECT_EQ(h.layer().Pixels_ie24RGB(13, 4), tex.Pixels_ie24RGB(3, 4));
        EXPECT_EQ(h.layer().Pixels_ie24RGB(3, 14), tex.Pixels_ie24RGB(3, 4));
        // (29, 29) reads texel (9, 9), the last one of the tile.
        EXPECT_EQ(h.layer().Pixels_ie24RGB(29, 29), tex.Pixels_ie24RGB(9, 9));
        // (14, 5) lies under the second dab, which is centred there.
        EXPECT_EQ(h.layer().Pixels_ie24RGB(14, 5), tex.Pixels_ie24RGB(4, 5));
    }
    // A 1 x 1 texture paints its one texel everywhere.
    ProbeHarness h(8, 8);
    TIEBitmap tex(1, 1, pictor::ie24RGB);
    tex.Pixels_ie24RGB(0, 0) = pictor::TRGB{1, 2, 3};
    CellBrush brush(0);
    Prepare(h, pemTexture, false, 0, brush);
    h.e().Params_Texture()->SetTexturebitmap(&tex);
    ASSERT_TRUE(h.e().Begin());
    h.e().DabAt(6, 6);
    EXPECT_EQ(h.layer().Pixels_ie24RGB(5, 5), (pictor::TRGB{1, 2, 3}));
    EXPECT_EQ(h.layer().Pixels_ie24RGB(6, 6), (pictor::TRGB{1, 2, 3}));
}

TEST(PaintEngineClone, CopiesAtTheOffsetAndSkipsWhereTheSourceIsClear) {
    for (const bool buffered : {true, false}) {
        ProbeHarness h(40, 40);
        Lcg rnd{5};
        auto src = RandomBitmap(130, 90, pictor::ie24RGB, rnd, false);
        src->AlphaChannel()->Fill(255);
        src->AlphaChannel()->ScanLine(72)[112] = 0; // lands on (32, 32)
        CellBrush brush(0);
        Prepare(h, pemClone, buffered, 0, brush);
        h.e().Params_Paint()->SetEnableEditAlphaChannel(false);
        h.e().Params_Cloning()->SetSourcebitmap(src.get());
        // Source minus target is (80, 40), so layer (30, 30) reads source (110, 70).
        h.e().Params_Cloning()->SetSrcPoint(rtl::Point(100, 50));
        h.e().Params_Cloning()->SetTgtPoint(rtl::Point(20, 10));
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(31, 31);
        h.e().DabAt(33, 33);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(30, 30), src->Pixels_ie24RGB(110, 70)) << buffered;
        EXPECT_EQ(h.layer().Pixels_ie24RGB(31, 31), src->Pixels_ie24RGB(111, 71));
        EXPECT_EQ(h.layer().Pixels_ie24RGB(32, 32), (pictor::TRGB{10, 20, 30})); // source alpha 0
        EXPECT_EQ(h.layer().Pixels_ie24RGB(33, 32), src->Pixels_ie24RGB(113, 72));
        EXPECT_EQ(h.layer().Pixels_ie24RGB(29, 29), (pictor::TRGB{10, 20, 30})); // no dab there
    }
}

TEST(PaintEngineClone, SourcesOutsideOrFarAwayChangeNothing) {
    // Offsets at the ends of the 32-bit range, and a 3 x 3 source under a larger layer: no wrap,
    // nothing read outside the source (the sanitizer pass watches the reads).
    struct Case {
        rtl::TPoint src, tgt;
    };
    const Case cases[] = {
        {{INT32_MAX, INT32_MAX}, {-10, -10}},
        {{INT32_MIN, 0}, {INT32_MAX, 0}},
        {{0, INT32_MIN}, {0, 5}},
        {{500, 0}, {0, 0}},
        {{0, -500}, {0, 0}},
    };
    for (const bool buffered : {true, false})
        for (const Case& c : cases) {
            ProbeHarness h(8, 8);
            TIEBitmap src(3, 3, pictor::ie24RGB);
            // The source is black and opaque against the harness layer's colour (10, 20, 30), so
            // any cloned pixel would show.
            src.Fill(0);
            src.AlphaChannel()->Fill(255);
            CellBrush brush(0);
            Prepare(h, pemClone, buffered, 0, brush);
            h.e().Params_Cloning()->SetSourcebitmap(&src);
            h.e().Params_Cloning()->SetSrcPoint(c.src);
            h.e().Params_Cloning()->SetTgtPoint(c.tgt);
            ASSERT_TRUE(h.e().Begin());
            const std::vector<uint8_t> before = Bytes(h.layer());
            // Dabs fall on every other pixel up to 8, one past the last column and row.
            for (int y = 0; y <= 8; y += 2)
                for (int x = 0; x <= 8; x += 2) h.e().DabAt(x, y);
            EXPECT_EQ(Bytes(h.layer()), before) << c.src.X << "," << c.src.Y << " " << buffered;
        }
    // The small source at offset 0 reaches only its own 3 x 3 corner.
    ProbeHarness h(8, 8);
    TIEBitmap src(3, 3, pictor::ie24RGB);
    src.Fill(0);
    CellBrush brush(0);
    // The default source and target points give an offset of 0.
    Prepare(h, pemClone, false, 0, brush);
    h.e().Params_Cloning()->SetSourcebitmap(&src);
    ASSERT_TRUE(h.e().Begin());
    for (int y = 0; y <= 8; ++y)
        for (int x = 0; x <= 8; ++x) h.e().DabAt(x, y);
    // Only the 3 x 3 corner that the source covers turns black.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(h.layer().Pixels_ie24RGB(x, y), (x < 3 && y < 3 ? pictor::TRGB{0, 0, 0} : pictor::TRGB{10, 20, 30}))
                << x << "," << y;
}

TEST(PaintEngineColour, OpacityZeroChangesNothingInAnyMode) {
    // Transparence 255: neither the colour family nor the restore layer changes a byte.
    for (const tpemode mode : {pemColor, pemTexture, pemClone, pemRestoreLayer})
        for (const bool buffered : {true, false}) {
            ProbeHarness h(8, 8);
            Lcg rnd{11};
            FillRandom(h.layer(), rnd);
            FillRandomAlpha(h.layer(), rnd);
            auto other = RandomBitmap(8, 8, pictor::ie24RGB, rnd, true);
            CellBrush brush(0);
            Prepare(h, mode, buffered, 255, brush);
            // Overlay, a random alpha and a random source make any change visible.
            h.e().Params_Paint()->SetBlendmode(blmoverlay);
            h.e().Params_Color()->SetColor(kPaint);
            h.e().Params_Texture()->SetTexturebitmap(other.get());
            h.e().Params_Cloning()->SetSourcebitmap(other.get());
            ASSERT_TRUE(h.e().Begin());
            const std::vector<uint8_t> before = Bytes(h.layer());
            // Three dabs land on one spot, so at T 255 neither the kept target nor compounding may
            // move a byte.
            for (int i = 0; i < 3; ++i) h.e().DabAt(4, 4);
            EXPECT_EQ(Bytes(h.layer()), before) << int(mode) << " " << buffered;
        }
}

TEST(PaintEngineRestoreLayer, RaisesAlphaOnlyTowardOpaque) {
    struct Case {
        bool buffered;
        uint8_t cell, transparence;
        std::vector<int> alpha; // from 60
    };
    // Buffered cell 128 with T 100 gives (60 * 128 + 215 * 127) / 255 = 137, then 175 and 194 as
    // it nears 215; unbuffered cell 128 with T 0 gives 157, then (157 * 128 + 255 * 127) / 255 =
    // 205.
    const Case cases[] = {
        {false, 128, 0, {157, 205}}, // (60 * 128 + 255 * 127) div 255 = 157, then compounding
        {false, 0, 0, {255, 255}},
        {true, 0, 100, {215, 215, 215}},   // target min(255, 60 + 155)
        {true, 128, 100, {137, 175, 194}}, // toward 215, never above it
        {true, 0, 0, {255}},
    };
    for (const Case& c : cases) {
        ProbeHarness h(8, 8);
        CellBrush brush(c.cell);
        Prepare(h, pemRestoreLayer, c.buffered, c.transparence, brush);
        SetAlpha(h, 3, 3, 60);
        ASSERT_TRUE(h.e().Begin());
        for (size_t i = 0; i < c.alpha.size(); ++i) {
            h.e().DabAt(4, 4);
            EXPECT_EQ(h.alpha(3, 3), c.alpha[i]) << c.buffered << " " << int(c.cell) << " dab " << i;
        }
        // (4, 4) starts opaque and is skipped.
        EXPECT_EQ(h.alpha(4, 4), 255);
        EXPECT_EQ(h.layer().Pixels_ie24RGB(3, 3), (pictor::TRGB{10, 20, 30})); // colour never touched
    }
    // A layer without alpha is left alone and gains no alpha channel.
    for (const bool buffered : {true, false}) {
        ProbeHarness h(8, 8);
        // With the alpha channel removed first, the restore dab must neither add one nor touch the
        // colour.
        h.layer().RemoveAlphaChannel();
        CellBrush brush(0);
        Prepare(h, pemRestoreLayer, buffered, 0, brush);
        ASSERT_TRUE(h.e().Begin());
        h.e().DabAt(4, 4);
        EXPECT_FALSE(h.layer().HasAlphaChannel());
        EXPECT_EQ(h.layer().Pixels_ie24RGB(3, 3), (pictor::TRGB{10, 20, 30}));
    }
}

// ---- Whole strokes and engines side by side ----

TEST(PaintEngineStroke, AnAirbrushStrokePaintsItsPathInEitherForm) {
    for (const bool buffered : {true, false}) {
        pehar::StrokeHarness h(40, 30);
        CellBrush brush(0);
        h.pem->Init(h.view.get(), pemColor);
        auto& p = *h.pem->Params_Paint();
        p.SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
        p.Setbrushbitmap(&brush.bmp);
        p.SetRadius(1);
        p.SetEnableEditAlphaChannel(false);
        h.pem->Params_Color()->SetColor(kPaint);
        h.Press(5, 10);
        // Five points are sampled along row 10, with gaps of up to 8 pixels between them that the
        // path has to fill.
        for (const int x : {5, 12, 20, 28, 35}) h.Sample(x, 10);
        h.Release();
        // Every pixel from 5 to 35 on the row gets the exact colour.
        for (int x = 5; x <= 35; ++x) {
            EXPECT_EQ(h.layer().Pixels_ie24RGB(x, 10), (pictor::TRGB{90, 60, 30})) << x << " " << buffered;
        }
        // Two rows off the path nothing changes at radius 1.
        EXPECT_EQ(h.layer().Pixels_ie24RGB(20, 12), (pictor::TRGB{10, 20, 30}));
        EXPECT_EQ(h.layer().Pixels_ie24RGB(20, 8), (pictor::TRGB{10, 20, 30}));
        EXPECT_EQ(h.layer().Pixels_ie24RGB(37, 10), (pictor::TRGB{10, 20, 30})); // past the end
        EXPECT_EQ(h.alpha(20, 10), 255);
    }
}

TEST(PaintEngineStroke, ACloneFromAnotherViewCarriesItsTransparency) {
    // The source view's layer is clear left of x = 20: only its right part is cloned.
    for (const bool buffered : {true, false}) {
        pehar::StrokeHarness h(40, 30);
        pictor::TPictorView source;
        source.LayersClear();
        Lcg rnd{21};
        auto bmp = RandomBitmap(40, 30, pictor::ie24RGB, rnd, false);
        bmp->AlphaChannel()->Fill(255);
        // The first 20 columns of every row are made clear.
        for (int y = 0; y < 30; ++y) std::fill_n(bmp->AlphaChannel()->ScanLine(y), 20, uint8_t{0});
        source.Layers(0)->SetBitmap(std::move(bmp));
        CellBrush brush(0);
        h.pem->Init(h.view.get(), pemClone);
        auto& p = *h.pem->Params_Paint();
        p.SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
        p.Setbrushbitmap(&brush.bmp);
        p.SetRadius(1);
        p.SetEnableEditAlphaChannel(false);
        h.pem->Params_Cloning()->SetSourcePictorView(&source);
        // The offset is (3, 2), so layer (x, 10) reads source (x + 3, 12).
        h.pem->Params_Cloning()->SetSrcPoint(rtl::Point(3, 2));
        h.pem->Params_Cloning()->SetTgtPoint(rtl::Point(0, 0));
        h.Press(5, 10);
        for (const int x : {12, 20, 28, 35}) h.Sample(x, 10);
        h.Release();
        TIEBitmap& src = *source.IEBitmap();
        for (int x = 5; x <= 35; ++x) {
            // Where the source is clear, the layer keeps its colour (10, 20, 30).
            const pictor::TRGB want = x + 3 < 20 ? pictor::TRGB{10, 20, 30} : src.Pixels_ie24RGB(x + 3, 12);
            EXPECT_EQ(h.layer().Pixels_ie24RGB(x, 10), want) << x << " " << buffered;
        }
    }
}

TEST(PaintEngineStroke, TwoEnginesPaintAtOnceIndependently) {
    // Red-eye airbrushes of two different eye colours, each engine with its own editor and
    // weights, dabbing at the same time on their own views: each ends exactly as it does alone.
    constexpr int W = 48, H = 40;
    const rtl::TColor colours[2] = {0x00FF0010, 0x000010FF}; // blue eye, red eye
    struct Side {
        std::unique_ptr<pictor::TPictorView> view;
        std::unique_ptr<TEngineProbe> probe;
    };
    // The clock stays fixed for the whole test, from the lone runs to the shared one.
    rtl::SetManualClock(3000000);
    const auto make = [&](int i) {
        Side s;
        s.view = std::make_unique<pictor::TPictorView>();
        s.view->LayersClear();
        Lcg rnd{uint32_t(40 + i)};
        s.view->Layers(0)->SetBitmap(RandomBitmap(W, H, pictor::ie24RGB, rnd, true));
        s.view->SetBounds(0, 0, W, H);
        s.probe = std::make_unique<TEngineProbe>();
        s.probe->Init(s.view.get(), pemColor);
        auto& p = *s.probe->Params_Paint();
        // Engine 0 paints unbuffered and engine 1 buffered.
        p.SetSessionMode(i == 0 ? sm_IgnoreSessionMemory : sm_KeepSessionMemory_UntilNext);
        p.SetBlendmode(blmredeye);
        p.SetRadius(7);
        p.SetFeather(50);
        p.SetDithering(0); // the brush's dither follows the clock: the same brush in every run
        p.SetTransp(30);
        s.probe->Params_Color()->SetColor(colours[i]);
        EXPECT_TRUE(s.probe->Begin());
        return s;
    };
    const auto paint = [](TEngineProbe& e) {
        // Sixty dabs follow a fixed pattern, ((k * 7) mod 48, (k * 11) mod 40).
        for (int k = 0; k < 60; ++k) e.DabAt((k * 7) % W, (k * 11) % H);
    };
    std::vector<uint8_t> alone[2];
    // Each engine first paints alone, one after the other, to give the expected bytes.
    for (int i = 0; i < 2; ++i) {
        Side s = make(i);
        paint(*s.probe);
        alone[i] = Bytes(*s.view->IEBitmap());
    }
    Side a = make(0), b = make(1);
    // Then both paint at once, each on its own thread.
    std::thread ta([&] { paint(*a.probe); }), tb([&] { paint(*b.probe); });
    ta.join();
    tb.join();
    EXPECT_EQ(Bytes(*a.view->IEBitmap()), alone[0]);
    EXPECT_EQ(Bytes(*b.view->IEBitmap()), alone[1]);
    // The two results differ, so matching each of them is not trivial.
    EXPECT_NE(alone[0], alone[1]);
    // Both sides are freed while the manual clock is still set.
    a = {};
    b = {};
    rtl::ReleaseManualClock();
}
