// The engine's own filters: tone-masked smart flash, reduce highlights, fill / back light and
// midtones (IDs 1 to 4), the colour balance through per-channel tables (ID 5) and the switch entry
// of the automatic colour (ID 6, with the casts).
#include <algorithm>
#include <array>

#include "QorvComps_Proc_Engine.h"
#include "platform/pictor/IEParallel.h"

namespace qorvcomps {

namespace {

int ReadInt(const TIEProc_EX_Filter* f, const char* name) { return RequireParam(f, name).GetValue_int(qt_Value); }

} // namespace

bool TBE::ExecOwnFilter(TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                        const pictor::TIEProgressEvent& FilterProgress) {
    switch (theFilter->ID) {
    case 1: case 2: case 4: {
        const int amount = ReadInt(theFilter, "Amount"), radius = ReadInt(theFilter, "Radius");
        const rtl::TGUID id = FilterPreviewID(theFilter);
        if (theFilter->ID == 1) Exec_SmartFlash(bitmap, EditRect, amount, radius, id, FilterProgress);
        else if (theFilter->ID == 2) Exec_ReduceHighlights(bitmap, EditRect, amount, radius, id, FilterProgress);
        else Exec_Midtones(bitmap, EditRect, amount, radius, id, FilterProgress);
        return true;
    }
    case 3: {
        const int fill = ReadInt(theFilter, "Fill Light Amount"), back = ReadInt(theFilter, "Back Light Amount");
        const int radius = ReadInt(theFilter, "Radius");
        Exec_FillBackLight(bitmap, EditRect, fill, back, radius, FilterPreviewID(theFilter), FilterProgress);
        return true;
    }
    case 5: {
        // Read in the tabled order: red, green, blue per zone, then Uniform.
        std::array<std::array<int, 4>, 4> sets{};
        const char* zones[] = {"SH", "MID", "HI", "ALL"};
        for (int i = 0; i < 4; ++i) {
            const std::string z = std::string("Amount_") + zones[i] + "_";
            const int r = ReadInt(theFilter, (z + "Red").c_str());
            const int g = ReadInt(theFilter, (z + "Green").c_str());
            const int b = ReadInt(theFilter, (z + "Blue").c_str());
            sets[static_cast<size_t>(i)] = {b, g, r, 0};
        }
        const bool uniform = RequireParam(theFilter, "Uniform").GetValue_bool(qt_Value);
        Exec_ColorBalance(bitmap, EditRect, uniform, sets[0], sets[1], sets[2], sets[3], FilterProgress);
        return true;
    }
    case 6:
        Exec_AutoColor(bitmap, EditRect, ReadInt(theFilter, "Strength"), FilterProgress);
        return true;
    default:
        return false;
    }
}

// ---- Tone-masked filters ----

void TBE::ToneBody(TIEBitmap* bitmap, int amount, int backAmount, int radius, const rtl::TGUID& previewID,
                   TBEMaskSmartMode mode, const pictor::TIEProgressEvent& FilterProgress) {
    if (!IsBitmapProcessable(bitmap)) {
        FireProgress(this, FilterProgress, 100);
        return;
    }
    FireProgress(this, FilterProgress, 10);
    const int r = std::max(radius, 1);
    const bool running = fMultiIsRunning.load();
    const bool useCache = !(previewID == rtl::GUID_NULL) && !running;
    const std::string key = MakeSmartMaskID(static_cast<uint8_t>(mode), r, false);
    TBEMask* mask = useCache ? fPreviewMasks->RequireMask(previewID, key) : nullptr;
    // A fresh mask is held here from the start, so it is saved or freed on every path.
    std::unique_ptr<TBEMask> fresh;
    if (!mask) {
        fresh = std::make_unique<TBEMask>();
        fresh->GetFromBMPTones(fMultiThreadEnabled && !running, mode, bitmap, r, false);
        mask = fresh.get();
    }
    struct Handback {
        TBE* engine;
        std::unique_ptr<TBEMask>& fresh;
        bool cache;
        const rtl::TGUID& id;
        const std::string& key;
        ~Handback() {
            if (fresh && cache) engine->fPreviewMasks->SaveMask(id, key, std::move(fresh));
        }
    } handback{this, fresh, useCache, previewID, key};

    // Each half maps the bitmap through its curve and blends it back through the mask in one pass
    // (the same bytes as a curved copy blended with CopyBitmap).
    FireProgress(this, FilterProgress, 50);
    TbeLUT lut;
    if (mode != sm_shadows_midtones) {
        BuildLUTFromFunc(lut, mode == sm_shadows ? SmartFlashCurve : mode == sm_hilights ? ReduceHighlightsCurve
                                                                                         : MidtoneCurve);
        mask->CopyCurvedBitmap(bitmap, lut, amount, false);
    } else {
        if (amount > 0) {
            BuildLUTFromFunc(lut, FillLightCurve);
            mask->CopyCurvedBitmap(bitmap, lut, amount, false);
        }
        FireProgress(this, FilterProgress, 75);
        if (backAmount > 0) {
            BuildLUTFromFunc(lut, BackLightCurve);
            mask->CopyCurvedBitmap(bitmap, lut, backAmount, true);
        }
    }
    FireProgress(this, FilterProgress, 100);
}

void TBE::ToneRect(TIEBitmap* bitmap, const TRect& rect, int amount, int backAmount, int radius,
                   const rtl::TGUID& previewID, TBEMaskSmartMode mode, const pictor::TIEProgressEvent& FilterProgress) {
    if (!IsBitmapProcessable(bitmap)) {
        FireProgress(this, FilterProgress, 100);
        return;
    }
    if (IsWholeBitmapRect(rect, bitmap->Width(), bitmap->Height())) {
        ToneBody(bitmap, amount, backAmount, radius, previewID, mode, FilterProgress);
        return;
    }
    auto copy = std::make_unique<TIEBitmap>();
    CopyRectToBitmap(bitmap, rect, copy);
    if (!copy) {
        FireProgress(this, FilterProgress, 100); // nothing of the rectangle is on the bitmap
        return;
    }
    ToneBody(copy.get(), amount, backAmount, radius, previewID, mode, FilterProgress);
    CopyBitmapAt(copy.get(), bitmap, std::max(rect.Left, 0), std::max(rect.Top, 0));
}

void TBE::Exec_SmartFlash(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius, const rtl::TGUID& previewID,
                          const pictor::TIEProgressEvent& FilterProgress) {
    ToneRect(bitmap, rect, Amount, 0, Radius, previewID, sm_shadows, FilterProgress);
}

void TBE::Exec_ReduceHighlights(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius,
                                const rtl::TGUID& previewID, const pictor::TIEProgressEvent& FilterProgress) {
    ToneRect(bitmap, rect, Amount, 0, Radius, previewID, sm_hilights, FilterProgress);
}

void TBE::Exec_FillBackLight(TIEBitmap* bitmap, const TRect& rect, int FillAmount, int BackAmount, int Radius,
                             const rtl::TGUID& previewID, const pictor::TIEProgressEvent& FilterProgress) {
    ToneRect(bitmap, rect, FillAmount, BackAmount, Radius, previewID, sm_shadows_midtones, FilterProgress);
}

void TBE::Exec_Midtones(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius, const rtl::TGUID& previewID,
                        const pictor::TIEProgressEvent& FilterProgress) {
    ToneRect(bitmap, rect, Amount, 0, Radius, previewID, sm_midtones, FilterProgress);
}

// ---- Colour balance ----

void TBE::Exec_ColorBalance(TIEBitmap* bitmap, const TRect& rect, bool Uniform, const std::array<int, 4>& shadows,
                            const std::array<int, 4>& midtones, const std::array<int, 4>& highlights,
                            const std::array<int, 4>& all, const pictor::TIEProgressEvent& FilterProgress) {
    if (!bitmap) return;
    std::array<bool, 3> skip{};
    for (size_t k = 0; k < 3; ++k) skip[k] = shadows[k] == 0 && midtones[k] == 0 && highlights[k] == 0 && all[k] == 0;
    if (skip[0] && skip[1] && skip[2]) {
        FireProgress(this, FilterProgress, 100);
        return;
    }
    std::array<TbeLUT, 3> tables{};
    for (size_t k = 0; k < 3; ++k)
        if (!skip[k]) BuildColorBalanceLUT(tables[k], shadows[k], midtones[k], highlights[k], all[k]);
    const uint8_t kind = PixelKindOf(bitmap);
    if ((kind != PixelKind24 && kind != PixelKind32) || bitmap->Width() < 1 || bitmap->Height() < 1) return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ClampRectToBitmap(x1, y1, x2, y2, rect, bitmap->Width(), bitmap->Height());
    const int bpp = kind == PixelKind24 ? 3 : 4;
    // Per channel and level: the kept part of the change (all of it, or half when Uniform) and the
    // share handed to the other two channels, (p - out) div 4; a skipped channel keeps p and hands
    // nothing. Each pixel then adds three table entries.
    std::array<std::array<int, 256>, 3> kept{}, handed{};
    for (size_t k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v) {
            int out = skip[k] ? v : tables[k][static_cast<size_t>(v)];
            int shift = 0;
            if (!skip[k] && Uniform) {
                out = (v + out) / 2;
                shift = (v - out) / 4;
            }
            kept[k][static_cast<size_t>(v)] = out;
            handed[k][static_cast<size_t>(v)] = shift;
        }
    // Rows are independent: on every processor for a large rectangle, the progress in row order.
    // Each band works from its own copy of the tables, which the pixel stores cannot alias.
    const int64_t pixels = int64_t(x2 - x1 + 1) * (y2 - y1 + 1);
    pictor::IEParallelRows(y1, y2 + 1, pixels, [&, x1 = x1, x2 = x2, bpp = bpp](int b0, int b1) {
        const std::array<std::array<int, 256>, 3> k = kept, s = handed;
        for (int y = b0; y < b1; ++y) {
            uint8_t* p = bitmap->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
            if (!Uniform) {
                for (int x = x1; x <= x2; ++x, p += bpp) {
                    p[0] = static_cast<uint8_t>(k[0][p[0]]);
                    p[1] = static_cast<uint8_t>(k[1][p[1]]);
                    p[2] = static_cast<uint8_t>(k[2][p[2]]);
                }
                continue;
            }
            for (int x = x1; x <= x2; ++x, p += bpp) {
                const int s0 = s[0][p[0]], s1 = s[1][p[1]], s2 = s[2][p[2]];
                const int o0 = k[0][p[0]] + s1 + s2, o1 = k[1][p[1]] + s0 + s2, o2 = k[2][p[2]] + s0 + s1;
                p[0] = Clamp255(o0);
                p[1] = Clamp255(o1);
                p[2] = Clamp255(o2);
            }
        }
    }, [&](int y) {
        if ((y - y1) % 100 == 0 && OnProgress.Assigned())
            FireProgress(this, FilterProgress,
                         static_cast<int>(static_cast<int64_t>(y - y1) * 100 / std::max(y2 - y1, 1)));
    });
    FireProgress(this, FilterProgress, 100);
}

} // namespace qorvcomps
