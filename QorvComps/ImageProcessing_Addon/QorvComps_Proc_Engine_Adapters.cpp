// Pack-operation adapters: one row per filter ID (parameters read and converted, the operation
// called), and the rectangle routines written once: plain, whole image (full copy or reduced
// preview copy) and white point.
#include <algorithm>
#include <cmath>
#include <functional>

#include "QorvComps_Proc_Engine.h"
#include "processing/PictorProc.h"

namespace qorvcomps {

using pictor::TPictorProc;
using pictor::TIEChannels;
using pictor::IEChannelsOf;
using pictor::iecRed;
using pictor::iecGreen;
using pictor::iecBlue;

// The longer side becomes 400 and the other keeps the aspect ratio, so small images are enlarged
// as well. For 1000 by 501 the height is 400 * 501 / 1000 = 200.4, which becomes 200. Equal sides
// take the else branch, so 300 by 300 gives 400 by 400.
void ReducedCopySize(int width, int height, int& newWidth, int& newHeight) {
    // Integer product, double division, half to even; a side of 0 (ratio beyond 800:1) is 1.
    auto other = [](int shortSide, int longSide) {
        // The 64-bit product cannot overflow for any int side. The max with 1 only matters when
        // both sides are 0, where the else branch divides by the height.
        const double v = static_cast<double>(400LL * shortSide) / std::max(longSide, 1);
        return std::max(1, static_cast<int>(std::nearbyint(v)));
    };
    if (width > height) {
        newWidth = 400;
        newHeight = other(height, width);
    } else {
        newHeight = 400;
        newWidth = other(width, height);
    }
}

namespace {

// The kind decides how ExecKnownFilter maps the edit rectangle onto the bitmap. Plain kinds run on
// the bitmap or on a copy of the rectangle. The three Whole kinds let the operation see the full
// image, on the image itself or on a reduced copy. WhitePoint also passes a pixel position, scaled
// to the copy it runs on.
enum class RectKind : uint8_t { Plain, PlainZeroTest, WholeResampled, WholeResampledShortcut, WholeStretched, WhitePoint };

// The operation with its arguments already read; the white point is passed separately.
using OpCall = std::function<void(TPictorProc& proc, int whiteX, int whiteY)>;

// The id is matched against the filter's ID. Only PlainZeroTest rows may have read return a null
// call, meaning there is nothing to do.
struct AdapterRow {
    int32_t id;
    RectKind kind;
    OpCall (*read)(const TIEProc_EX_Filter& f);
};

// The three readers fetch the named parameter through RequireParam and return its qt_Value as int,
// double or bool.
int I(const TIEProc_EX_Filter& f, const char* n) { return RequireParam(&f, n).GetValue_int(qt_Value); }
double D(const TIEProc_EX_Filter& f, const char* n) { return RequireParam(&f, n).GetValue_double(qt_Value); }
bool B(const TIEProc_EX_Filter& f, const char* n) { return RequireParam(&f, n).GetValue_bool(qt_Value); }

// Each row's read turns the filter's parameters into values captured by copy, so the returned call
// no longer refers to the filter. The ids run from 1000001 to 1000025 with no repeats.
const AdapterRow kAdapters[] = {
    {1000001, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double r = D(f, "RADIUS"), a = D(f, "AMOUNT"), t = D(f, "THRESHOLD");
         return [=](TPictorProc& p, int, int) { p.UnsharpMask(r, a, t); };
     }},
    {1000002, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double r = D(f, "RADIUS");
         return [=](TPictorProc& p, int, int) { p.Blur(r); };
     }},
    {1000003, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int h = I(f, "Hue"), s = I(f, "Sat"), l = I(f, "Lum");
         return [=](TPictorProc& p, int, int) { p.HSLvar(h, s, l); };
     }},
    {1000004, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int h = I(f, "Hue"), s = I(f, "Sat"), v = I(f, "VALUE");
         return [=](TPictorProc& p, int, int) { p.HSVvar(h, s, v); };
     }},
    {1000005, RectKind::Plain, [](const TIEProc_EX_Filter&) -> OpCall {
         return [](TPictorProc& p, int, int) { p.Negative(); };
     }},
    {1000006, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int r = I(f, "INTENSITYRED"), g = I(f, "INTENSITYGREEN"), b = I(f, "INTENSITYBLUE");
         return [=](TPictorProc& p, int, int) { p.IntensityRGBAll(r, g, b); };
     }},
    {1000007, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int lo = I(f, "LOLIMIT"), hi = I(f, "HILIMIT"), ch = I(f, "CHANGE");
         const bool avg = B(f, "USEAVERAGERGB"), r = B(f, "DORED"), g = B(f, "DOGREEN"), b = B(f, "DOBLUE");
         return [=](TPictorProc& p, int, int) { p.Intensity(lo, hi, ch, avg, r, g, b); };
     }},
    {1000008, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double a = D(f, "AMOUNT");
         return [=](TPictorProc& p, int, int) { p.Contrast(a); };
     }},
    {1000009, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double a = D(f, "AMOUNT");
         return [=](TPictorProc& p, int, int) { p.Contrast2(a); };
     }},
    {1000010, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int c = I(f, "CHANGE"), m = I(f, "MIDPOINT");
         const bool r = B(f, "DORED"), g = B(f, "DOGREEN"), b = B(f, "DOBLUE");
         return [=](TPictorProc& p, int, int) { p.Contrast3(c, m, r, g, b); };
     }},
    {1000011, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double gamma = D(f, "GAMMA");
         // Each set flag adds its channel to the mask. With no flag set, a mask of 0 reaches
         // GammaCorrect.
         TIEChannels ch = 0;
         if (B(f, "DORED")) ch |= IEChannelsOf({iecRed});
         if (B(f, "DOGREEN")) ch |= IEChannelsOf({iecGreen});
         if (B(f, "DOBLUE")) ch |= IEChannelsOf({iecBlue});
         return [=](TPictorProc& p, int, int) { p.GammaCorrect(gamma, ch); };
     }},
    {1000012, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int i = I(f, "INTENSITY");
         const double r = D(f, "RATE");
         return [=](TPictorProc& p, int, int) { p.AutoSharp(i, r); };
     }},
    {1000013, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int h = I(f, "Hue"), s = I(f, "Sat");
         const double l = D(f, "Lum");
         return [=](TPictorProc& p, int, int) { p.Colorize(h, s, l); };
     }},
    {1000014, RectKind::PlainZeroTest, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int b = I(f, "BRIGHTNESS"), c = I(f, "CONTRAST"), s = I(f, "SAT");
         // All three amounts at 0 yield a null call. ExecKnownFilter then returns true without
         // touching pixels or firing progress.
         if (b == 0 && c == 0 && s == 0) return nullptr;
         return [=](TPictorProc& p, int, int) { p.AdjustBrightnessContrastSaturation(b, c, s); };
     }},
    {1000015, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int a = I(f, "AMOUNT");
         return [=](TPictorProc& p, int, int) { p.AdjustTint(a); };
     }},
    {1000016, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int a = I(f, "AMOUNT");
         return [=](TPictorProc& p, int, int) { p.AdjustSaturation(a); };
     }},
    {1000017, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int a = I(f, "AMOUNT");
         return [=](TPictorProc& p, int, int) { p.AdjustTemperature(a); };
     }},
    {1000018, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double s = D(f, "SAT"), l = D(f, "LUM");
         return [=](TPictorProc& p, int, int) { p.AdjustLumSatHistogram(s, l); };
     }},
    {1000019, RectKind::Plain, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double r = D(f, "RED"), g = D(f, "GREEN"), b = D(f, "BLUE");
         return [=](TPictorProc& p, int, int) { p.WhiteBalance_coef(r, g, b); };
     }},
    {1000020, RectKind::WholeResampledShortcut, [](const TIEProc_EX_Filter&) -> OpCall {
         return [](TPictorProc& p, int, int) { p.WhiteBalance_GrayWorld(); };
     }},
    {1000021, RectKind::WhitePoint, [](const TIEProc_EX_Filter&) -> OpCall {
         return [](TPictorProc& p, int x, int y) { p.WhiteBalance_WhiteAt(x, y); };
     }},
    {1000022, RectKind::WholeResampled, [](const TIEProc_EX_Filter&) -> OpCall {
         return [](TPictorProc& p, int, int) { p.WhiteBalance_AutoWhite(); };
     }},
    {1000023, RectKind::WholeStretched, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int s = I(f, "SUBSAMPLEDSIZE"), sl = I(f, "SLOPE"), c = I(f, "CUT"), n = I(f, "NEIGHBOUR");
         return [=](TPictorProc& p, int, int) { p.AutoImageEnhance1(s, sl, c, n); };
     }},
    {1000024, RectKind::WholeStretched, [](const TIEProc_EX_Filter& f) -> OpCall {
         const int count = I(f, "SCALECOUNT"), curve = I(f, "SCALECURVE");
         const double variance = D(f, "VARIANCE");
         const int high = I(f, "SCALEHIGH");
         const bool luminance = B(f, "LUMINANCE");
         return [=](TPictorProc& p, int, int) { p.AutoImageEnhance2(count, curve, variance, high, luminance); };
     }},
    {1000025, RectKind::WholeStretched, [](const TIEProc_EX_Filter& f) -> OpCall {
         const double gamma = D(f, "GAMMA");
         const int saturation = I(f, "SATURATION");
         return [=](TPictorProc& p, int, int) { p.AutoImageEnhance3(gamma, saturation); };
     }},
};

// Bitmap routine: the operation through a processing object without owner attached to the bitmap.
void RunOnBitmap(rtl::TObject* engine, TIEBitmap* bitmap, const OpCall& call, int whiteX, int whiteY,
                 const pictor::TIEProgressEvent& progress) {
    // A bitmap that cannot be processed still reports completion at 100 and is left unchanged.
    if (!IsBitmapProcessable(bitmap)) {
        FireProgress(engine, progress, 100);
        return;
    }
    // The processing object has no owner and keeps no undo. Progress events go to the caller's
    // handler for the whole run.
    TPictorProc proc(nullptr);
    proc.AutoUndo = false;
    proc.SetAttachedIEBitmap(bitmap);
    proc.OnProgress = progress;
    call(proc, whiteX, whiteY);
}

// The reduced copy of the whole bitmap: resampled through a processing object of its own
// (nothing stays attached to a freed copy) or stretched, 400 side set first.
std::unique_ptr<TIEBitmap> ReducedCopy(const TIEBitmap& bitmap, bool resampled) {
    int w = 0, h = 0;
    ReducedCopySize(bitmap.Width(), bitmap.Height(), w, h);
    auto u = std::make_unique<TIEBitmap>();
    if (resampled) {
        // The full copy is resampled in place to the reduced size with fast linear filtering.
        u->Assign(bitmap);
        TPictorProc proc(nullptr);
        proc.AutoUndo = false;
        proc.SetAttachedIEBitmap(u.get());
        proc.Resample(w, h, pictor::rfFastLinear, false);
        // The copy is detached before the processing object goes out of scope.
        proc.SetAttachedIEBitmap(nullptr);
    } else {
        // For palette images the 256 entries are copied so that the stretched indices keep their
        // colours.
        if (bitmap.PixelFormat() == pictor::ie8p)
            for (int i = 0; i < 256; ++i) u->SetPalette(i, bitmap.GetPalette(i));
        u->Allocate(w, h, bitmap.PixelFormat());
        bitmap.StretchRectTo(*u, 0, 0, w, h, 0, 0, bitmap.Width(), bitmap.Height(), pictor::rfLanczos3, 255, 1.0);
    }
    return u;
}

} // namespace

// Returns false only when neither the engine's own filters nor the table know the ID. Every
// handled path returns true, including those that change nothing.
bool TBE::ExecKnownFilter(TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                          const pictor::TIEProgressEvent& FilterProgress) {
    // The engine's own filters take precedence over any table row with the same ID.
    if (ExecOwnFilter(theFilter, bitmap, EditRect, FilterProgress)) return true;
    const AdapterRow* row = nullptr;
    // The scan does not stop at a match, so a repeated ID would resolve to its last row.
    for (const auto& r : kAdapters)
        if (r.id == theFilter->ID) row = &r;
    if (!row) return false;

    // Every parameter is read (and converted) before any pixel changes; the full-apply flag of the
    // whole-image rows first, as the rows list it.
    const bool wholeImage = row->kind == RectKind::WholeResampled || row->kind == RectKind::WholeResampledShortcut ||
                            row->kind == RectKind::WholeStretched;
    // Only the whole-image rows read the full-apply flag, and they read it before their own
    // parameters.
    const bool fullApply = wholeImage ? B(*theFilter, FlagParam_FullApply) : false;
    const OpCall call = row->read(*theFilter);
    int whiteX = 0, whiteY = 0;
    if (row->kind == RectKind::WhitePoint) {
        whiteX = I(*theFilter, "WHITEX");
        whiteY = I(*theFilter, "WHITEY");
    }

    // This check comes after all parameter reads, so parameters are read even for a bitmap that is
    // then left alone.
    if (!IsBitmapProcessable(bitmap)) {
        FireProgress(this, FilterProgress, 100);
        return true;
    }
    if (row->kind == RectKind::PlainZeroTest && !call) return true; // no progress either
    const int W = bitmap->Width(), H = bitmap->Height();
    // The clamped corners are inclusive, so a rectangle's width is x2 - x1 + 1.
    const bool whole = IsWholeBitmapRect(EditRect, W, H);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ClampRectToBitmap(x1, y1, x2, y2, EditRect, W, H);
    // A whole-bitmap rectangle skips this test. A partial one that clamps to nothing only reports
    // progress.
    if (!whole && (x1 > x2 || y1 > y2)) {
        FireProgress(this, FilterProgress, 100); // nothing of the rectangle is on the bitmap
        return true;
    }

    switch (row->kind) {
    case RectKind::Plain:
    case RectKind::PlainZeroTest: {
        if (whole) {
            RunOnBitmap(this, bitmap, call, 0, 0, FilterProgress);
            return true;
        }
        // A partial rectangle is processed on a separate copy, and the result is pasted back with
        // its corner at x1, y1.
        auto copy = std::make_unique<TIEBitmap>();
        CopyRectToBitmap(bitmap, EditRect, copy);
        // If CopyRectToBitmap leaves no bitmap, the call ends here with no processing and no
        // progress.
        if (!copy) return true;
        RunOnBitmap(this, copy.get(), call, 0, 0, FilterProgress);
        CopyBitmapAt(copy.get(), bitmap, x1, y1);
        return true;
    }
    case RectKind::WholeResampled:
    case RectKind::WholeResampledShortcut:
    case RectKind::WholeStretched: {
        // The full-apply flag turns any whole-image kind into a direct run when the rectangle
        // covers the bitmap.
        const bool shortcut = row->kind == RectKind::WholeResampledShortcut || fullApply;
        if (whole && shortcut) {
            RunOnBitmap(this, bitmap, call, 0, 0, FilterProgress);
            return true;
        }
        // With full apply and a partial rectangle, the operation runs on a full-size copy so it
        // measures the whole image. Only the rectangle is copied back: x1 = 10 and x2 = 19 give 10
        // columns.
        if (fullApply) {
            TIEBitmap c;
            c.Assign(*bitmap);
            RunOnBitmap(this, &c, call, 0, 0, FilterProgress);
            c.CopyRectTo(*bitmap, x1, y1, x1, y1, x2 - x1 + 1, y2 - y1 + 1, false);
            return true;
        }
        // Without full apply, the operation runs on a copy of a reduced image at most 400 on a
        // side. The processed copy, the unprocessed reduced image and the edit rectangle go to
        // TransferFromPreviewCopy. Resampled kinds resample the image and the stretched kind
        // stretches it.
        auto u = ReducedCopy(*bitmap, row->kind != RectKind::WholeStretched);
        TIEBitmap p;
        p.Assign(*u);
        RunOnBitmap(this, &p, call, 0, 0, FilterProgress);
        TransferFromPreviewCopy(bitmap, &p, u.get(), EditRect);
        return true;
    }
    case RectKind::WhitePoint: {
        if (whole) {
            RunOnBitmap(this, bitmap, call, whiteX, whiteY, FilterProgress);
            return true;
        }
        // A partial white-point edit always uses the stretched reduced copy.
        auto u = ReducedCopy(*bitmap, false);
        TIEBitmap p;
        p.Assign(*u);
        // The position is scaled in 64 bits to the reduced size, rounded, and clamped so the int
        // conversion is defined. For example, x = 500 on a 2000-wide image with a 400-wide copy
        // gives 500 * 400 / 2000 = 100.
        auto scale = [](int v, int side, int full) {
            const double s = std::nearbyint(static_cast<double>(static_cast<int64_t>(v) * side) / std::max(full, 1));
            return static_cast<int>(std::clamp(s, -2147483648.0, 2147483647.0));
        };
        RunOnBitmap(this, &p, call, scale(whiteX, p.Width(), W), scale(whiteY, p.Height(), H), FilterProgress);
        TransferFromPreviewCopy(bitmap, &p, u.get(), EditRect);
        return true;
    }
    }
    // Each of the six kinds returns inside the switch, so this line is reached only by a value
    // outside them.
    return true;
}

} // namespace qorvcomps
