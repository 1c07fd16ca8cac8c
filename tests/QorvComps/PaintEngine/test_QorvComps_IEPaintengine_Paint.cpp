// Colour, texture, clone and restore-layer painting. Every dab of the engine is checked byte for
// byte against a plain transcription of the routines' step order kept here (random layers, soft
// brushes, dabs at the edges and corners, every blend mode family, alpha editing on and off,
// selections, selectivity); beside it, hand-worked cases that do not lean on the transcription,
// and whole strokes through the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StrokeHarness.h"

using namespace qorvcomps;
using pehar::ProbeHarness;
using pehar::TEngineProbe;
using pictor::TIEBitmap;

namespace {

struct Lcg {
    uint32_t s;
    uint8_t Next() { return static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24); }
};

// A 2 x 2 brush (radius 1) of one transparency cell: a dab at (x, y) covers x - 1 .. x, y - 1 .. y.
struct CellBrush {
    TIEBitmap bmp{2, 2, pictor::ie24RGB};
    explicit CellBrush(uint8_t cell) { bmp.Fill(double(uint32_t(cell) * 0x010101u)); }
};

void FillRandom(TIEBitmap& b, Lcg& rnd) {
    const int bytes = b.PixelFormat() == pictor::ie8p ? 1 : 3;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width() * bytes; ++x) b.ScanLine(y)[x] = rnd.Next();
}

// Alpha with every kind of pixel: fully transparent, opaque and in between.
void FillRandomAlpha(TIEBitmap& b, Lcg& rnd) {
    TIEBitmap& a = *b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t v = rnd.Next();
            a.ScanLine(y)[x] = v < 40 ? 0 : v > 215 ? 255 : v;
        }
}

// ---- The transcription ----

enum class Src { Airbrush, Texture, Clone, SelfClone };

// What one engine does to one layer, written out plainly from the routines' steps.
struct Reference {
    // Inputs.
    int W = 0, H = 0, shift = 3, readby = 2;
    bool buffered = false, editAlpha = false, selective = false;
    int T = 0;
    Tbeblendmode blend = blmnormal;
    Src source = Src::Airbrush;
    TbeBGRAbytearray colour{};
    const TIEBitmap* texture = nullptr;
    const TIEBitmap* clone = nullptr;
    int64_t dx = 0, dy = 0;
    bool cloneMap = false; // the source's alpha weighs the clone
    const pictor::TIEMask* mask = nullptr;
    // State: the layer, its alpha and the session buffer with its marks.
    std::vector<uint8_t> px, al, buf, bufAl, markRGB, markA;
    TpeBitmapEditor ed;

    void Capture(const TIEBitmap& layer) {
        W = layer.Width();
        H = layer.Height();
        shift = layer.PixelFormat() == pictor::ie8p ? 1 : 3;
        readby = std::min(shift - 1, 2);
        px.assign(size_t(W) * H * shift, 0);
        for (int y = 0; y < H; ++y) std::copy_n(layer.ScanLine(y), W * shift, px.begin() + ptrdiff_t(y) * W * shift);
        al.clear();
        if (layer.HasAlphaChannel()) {
            auto& a = *const_cast<TIEBitmap&>(layer).AlphaChannel();
            for (int y = 0; y < H; ++y) al.insert(al.end(), a.ScanLine(y), a.ScanLine(y) + W);
        }
    }
    void StartSession() {
        buf = px;
        bufAl = al;
        markRGB.assign(size_t(W) * H, 0);
        markA.assign(size_t(W) * H, 0);
    }
    uint8_t* P(int x, int y) { return px.data() + (ptrdiff_t(y) * W + x) * shift; }

    // BlendDirect as the editor specifies it: Colorize and red-eye pixel by pixel, the other
    // modes channel by channel (the table holds the same bytes).
    void Blend(uint8_t* dest, const uint8_t* src, int t, Tbeblendmode m) {
        if (m == blmColorize || m == blmredeye) {
            TbeBGRAbytearray b{}, f{};
            for (int k = 0; k <= readby; ++k) b[size_t(k)] = dest[k], f[size_t(k)] = src[k];
            const TbeBGRAbytearray r = ed.Blendpixel(b, f, uint8_t(t), m, readby);
            for (int k = 0; k <= readby; ++k) dest[k] = r[size_t(k)];
        } else {
            for (int k = 0; k <= readby; ++k) dest[k] = TpeBitmapEditor::Blendchannel(dest[k], src[k], uint8_t(t), m);
        }
    }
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
        const auto cell = [&](int x, int y) {
            return int(br.BrushArray[size_t(y - st.yret1 + br.OffSetY)][size_t(x - st.xret1 + br.OffSetX)]);
        };
        const auto bta = [&](int t, int c) { return int(e.BlendToAlphaTable[size_t(t * 256 + c)]); };
        const auto pta = [&](int t, int c) { return int(e.PaintToAlphaTable[size_t(t * 256 + c)]); };
        if (source == Src::Airbrush && blend == blmredeye) ed.SetRedEyeGrayConsts(rtl::TColor(colour[2] | colour[1] << 8 | colour[0] << 16));
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                uint8_t srcBytes[3] = {};
                int ac_map = 255;
                // The source colour and the skips before the selection gate.
                if (source == Src::Airbrush) {
                    std::copy_n(colour.data(), 3, srcBytes);
                } else if (source == Src::Texture) {
                    const uint8_t* t = texture->ScanLine(y % texture->Height()) + (x % texture->Width()) * shift;
                    std::copy_n(t, readby + 1, srcBytes);
                } else {
                    const int64_t sy = y + dy, sx = x + dx;
                    if (sy < 0 || sy >= clone->Height()) continue; // the whole row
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
                int mv = 255;
                if (mask) {
                    const int v = mask->GetPixel(x, y);
                    mv = mask->BitsPerPixel() == 1 ? (v > 0 ? 1 : 0) : mask->BitsPerPixel() == 8 ? v : 255;
                    if (mv == 0) continue;
                }
                const auto byMask = [&](int t) {
                    if (!mask) return t;
                    return mask->BitsPerPixel() == 8 ? (t * mv + 255 * (255 - mv)) / 255 : t;
                };
                const auto bySelectivity = [&](int t) {
                    return selective ? int(e.GetNewTranspbySelectivity(uint8_t(t), x * shift, y)) : t;
                };
                if (buffered) {
                    int inttras = byMask(cell(x, y));
                    if (cloneMap) inttras = (inttras * ac_map + 255 * (255 - ac_map)) / 255;
                    inttras = bySelectivity(inttras);
                    int ac = 255, ib = inttras, ibb = T;
                    if (editAlpha) {
                        ac = al[i];
                        ib = bta(inttras, ac);
                        ibb = bta(T, ac);
                    }
                    uint8_t* b = buf.data() + i * size_t(shift);
                    if (!markRGB[i]) {
                        markRGB[i] = 1;
                        Blend(b, srcBytes, ibb, ac != 0 ? blend : blmnormal);
                    }
                    Blend(P(x, y), b, ib, blmnormal);
                    if (editAlpha && ac != 255) {
                        const int ia = pta(inttras, ac);
                        if (!markA[i]) {
                            markA[i] = 1;
                            bufAl[i] = uint8_t(std::min(255, ac + 255 - T));
                        }
                        al[i] = uint8_t((ac * ia + bufAl[i] * (255 - ia)) / 255);
                    }
                } else {
                    int inttras = byMask(e.TranspTable[size_t(cell(x, y))]);
                    inttras = bySelectivity(inttras);
                    if (cloneMap) {
                        ac_map = MapValue(x, y);
                        inttras = ac_map == 0 ? 255 : (inttras * ac_map + 255 * (255 - ac_map)) / 255;
                    }
                    int ac = 255, ib = inttras;
                    if (editAlpha) {
                        ac = al[i];
                        if (ac != 255) {
                            const int ia = pta(inttras, ac);
                            ac = (ac * ia + 255 * (255 - ia)) / 255;
                            al[i] = uint8_t(ac);
                        }
                        ib = bta(inttras, ac);
                    }
                    Blend(P(x, y), srcBytes, ib, ac != 0 ? blend : blmnormal);
                }
            }
    }

    // The restore-layer routines (the map is always empty in this mode).
    void RestoreDab(TEngineProbe& e) {
        if (al.empty()) return;
        const auto& st = e.fpeStatus;
        const auto& br = e.fpeBrushStatus;
        for (int y = st.yret1; y <= st.yret2; ++y)
            for (int x = st.xret1; x <= st.xret2; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                int mv = 255;
                if (mask) {
                    const int v = mask->GetPixel(x, y);
                    mv = mask->BitsPerPixel() == 1 ? (v > 0 ? 1 : 0) : v;
                    if (mv == 0) continue;
                }
                const auto byMask = [&](int t) {
                    if (!mask) return t;
                    return mask->BitsPerPixel() == 8 ? (t * mv + 255 * (255 - mv)) / 255 : t;
                };
                const int ac = al[i];
                if (ac == 255) continue;
                int inttras = br.BrushArray[size_t(y - st.yret1 + br.OffSetY)][size_t(x - st.xret1 + br.OffSetX)];
                if (buffered) {
                    inttras = byMask(inttras);
                    if (!markA[i]) {
                        markA[i] = 1;
                        bufAl[i] = uint8_t(std::min(255, ac + 255 - T));
                    }
                    al[i] = uint8_t((ac * inttras + bufAl[i] * (255 - inttras)) / 255);
                } else {
                    inttras = 255 - (255 - inttras) * (255 - T) / 255;
                    inttras = byMask(inttras);
                    al[i] = uint8_t((ac * inttras + 255 * (255 - inttras)) / 255);
                }
            }
    }

    // The first differing byte, or "".
    std::string Diff(const TIEBitmap& layer) const {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * shift; ++x)
                if (layer.ScanLine(y)[x] != px[size_t(y) * W * shift + x]) {
                    std::ostringstream o;
                    o << "colour byte " << x << "," << y << ": engine " << int(layer.ScanLine(y)[x]) << " reference "
                      << int(px[size_t(y) * W * shift + x]);
                    return o.str();
                }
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
    std::string Name() const {
        std::ostringstream o;
        o << (restore ? "restore" : "colour") << " buffered=" << buffered << " source=" << int(source)
          << " blend=" << int(blend) << " alpha=" << int(alpha) << " mask=" << int(mask) << " T=" << T
          << " selective=" << selective << " indexed=" << indexed;
        return o.str();
    }
};

std::unique_ptr<TIEBitmap> RandomBitmap(int w, int h, pictor::TIEPixelFormat pf, Lcg& rnd, bool alpha) {
    auto b = std::make_unique<TIEBitmap>(w, h, pf);
    FillRandom(*b, rnd);
    if (alpha) FillRandomAlpha(*b, rnd);
    return b;
}

// Runs dabs at the centre, the corners and past each edge, comparing every byte after each.
void RunAgainstReference(const Config& c, uint32_t seed) {
    constexpr int W = 23, H = 19;
    ProbeHarness h(W, H);
    Lcg rnd{seed};
    const pictor::TIEPixelFormat pf = c.indexed ? pictor::ie8p : pictor::ie24RGB;
    h.view->Layers(0)->SetBitmap(RandomBitmap(W, H, pf, rnd, c.alpha != AlphaKind::NoAlpha));
    auto texture = RandomBitmap(7, 5, pf, rnd, false);
    // A source smaller than the layer, with transparency for the clone with an alpha map.
    auto cloneSrc = RandomBitmap(15, 11, pf, rnd, c.source == Src::Clone);
    pictor::TIEMask mask(W, H, c.mask == MaskKind::Gate1 ? 1 : 8);
    if (c.mask != MaskKind::None) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t v = rnd.Next();
                mask.SetPixel(x, y, c.mask == MaskKind::Gate1 ? (v < 80 ? 0 : 1) : (v < 60 ? 0 : v));
            }
        h.view->SelectionMaskDepth = c.mask == MaskKind::Gate1 ? 1 : 8;
        h.view->SelectMask(mask);
    }
    TEngineProbe& e = h.e();
    e.Init(h.view.get(), c.restore ? pemRestoreLayer
                         : c.source == Src::Airbrush ? pemColor
                         : c.source == Src::Texture  ? pemTexture
                                                     : pemClone);
    auto& p = *e.Params_Paint();
    p.SetSessionMode(c.buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
    p.SetTransp(uint8_t(c.T));
    p.SetBlendmode(c.blend);
    p.SetRadius(6);
    p.SetFeather(60);
    p.SetEnableEditAlphaChannel(c.alpha == AlphaKind::Edited);
    p.Selective = c.selective;
    p.SetSelTolerance(90);
    const rtl::TColor colour = rtl::TColor(rnd.Next() | rnd.Next() << 8 | rnd.Next() << 16);
    e.Params_Color()->SetColor(colour);
    e.Params_Texture()->SetTexturebitmap(texture.get());
    e.Params_Cloning()->SetSourcebitmap(c.source == Src::SelfClone ? &h.layer() : cloneSrc.get());
    e.Params_Cloning()->SetSrcPoint(rtl::Point(5, 3));
    e.Params_Cloning()->SetTgtPoint(rtl::Point(9, 1));
    ASSERT_TRUE(e.Begin()) << c.Name();

    Reference ref;
    ref.Capture(h.layer());
    ref.StartSession();
    ref.buffered = c.buffered;
    ref.editAlpha = c.alpha == AlphaKind::Edited;
    ref.selective = c.selective;
    ref.T = c.T;
    ref.blend = c.blend;
    ref.source = c.source;
    ref.colour = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
    ref.texture = texture.get();
    ref.clone = c.source == Src::SelfClone ? &h.layer() : cloneSrc.get();
    ref.dx = 5 - 9;
    ref.dy = 3 - 1;
    // Cloning the layer onto itself weighs by the layer's own alpha, as painted so far.
    ref.cloneMap = c.source == Src::Clone || (c.source == Src::SelfClone && c.alpha != AlphaKind::NoAlpha);
    ref.mask = c.mask == MaskKind::None ? nullptr : &mask;
    const int centres[][2] = {{11, 9}, {0, 0}, {22, 18}, {26, 5}, {-2, 10}, {12, 9}, {11, 9}, {11, 9}, {5, -3}};
    for (const auto& xy : centres) {
        e.DabAt(xy[0], xy[1]);
        if (c.restore) ref.RestoreDab(e);
        else ref.Dab(e);
        const std::string diff = ref.Diff(h.layer());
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
    uint32_t seed = 1;
    int run = 0;
    for (const bool buffered : {true, false})
        for (const Src source : {Src::Airbrush, Src::Texture, Src::Clone, Src::SelfClone})
            for (const Tbeblendmode blend : blends)
                for (int variant = 0; variant < 3; ++variant, ++run) {
                    Config c;
                    c.buffered = buffered;
                    c.source = source;
                    c.blend = blend;
                    c.alpha = alphas[(run + variant) % 3];
                    c.mask = masks[(run / 3 + variant) % 3];
                    c.T = transparences[(run / 2 + variant) % 3] == 255 && variant != 2 ? 0
                                                                                         : transparences[(run / 2 + variant) % 3];
                    c.selective = run % 5 == 0;
                    RunAgainstReference(c, seed++);
                    if (HasFatalFailure()) return;
                }
}

TEST(PaintEngineColour, IndexedLayersPaintTheirRawBytes) {
    // One byte a pixel: the colour's blue byte, the texture's and the source's raw indices.
    uint32_t seed = 500;
    for (const bool buffered : {true, false})
        for (const Src source : {Src::Airbrush, Src::Texture, Src::Clone})
            for (const AlphaKind alpha : {AlphaKind::Edited, AlphaKind::NoAlpha}) {
                Config c;
                c.buffered = buffered;
                c.source = source;
                c.alpha = alpha;
                c.T = 40;
                c.indexed = true;
                RunAgainstReference(c, seed++);
                if (HasFatalFailure()) return;
            }
}

TEST(PaintEngineRestoreLayer, EveryDabMatchesTheTranscriptionByteForByte) {
    uint32_t seed = 900;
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
