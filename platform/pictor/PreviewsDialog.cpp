// The previews dialog: the page tables with their run functions, the form built from them, the
// live preview and OK, and TPictorProc::DoPreviews.
#include "PreviewsDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "../vcl/Dialogs.h"
#include "../vcl/ExtCtrls.h"
#include "IEGlobals.h"

namespace pictor {

using K = TPreviewParamKind;

namespace {

constexpr const char* kColours = "Black|White|Grey|Red|Green|Blue|Yellow";
constexpr rtl::TColor kColourValues[] = {0x000000, 0xFFFFFF, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};

// Multiplies out 10 to the power of decimals. A count of 0 or less gives 1. Decimals 2 gives 100,
// which turns a step value of 135 into 1.35 in Real and FormatSteps.
int Pow10(int decimals) {
    int p = 1;
    for (int i = 0; i < decimals; ++i) p *= 10;
    return p;
}

// The operation's caption is its message text, looked up through the message number in the
// operation's info entry.
std::string OpCaption(TIEOp op) { return iemsg(IEOpInfo(op).msgNumber); }

// ---- Corrections ----

constexpr TPreviewParam kContrast[] = {
    {"Contrast", "Contrast", K::Slider, -100, 100, 0},
    {"Brightness", "Brightness", K::Slider, -255, 255, 0},
};
// The contrast runs first. Then the one brightness value is added to all three channels through
// IntensityRGBAll, which is called even when brightness is 0.
void RunContrast(TPictorProc& p, const TPreviewArgs& a) {
    p.Contrast(a.Int(0));
    const int b = a.Int(1);
    p.IntensityRGBAll(b, b, b);
}

constexpr TPreviewParam kHSV[] = {
    {"Hue", "Hue", K::Slider, -180, 180, 0},
    {"Saturation", "Saturation", K::Slider, -99, 99, 0},
    {"Value", "Value", K::Slider, -99, 99, 0},
};
void RunHSV(TPictorProc& p, const TPreviewArgs& a) { p.HSVvar(a.Int(0), a.Int(1), a.Int(2)); }

constexpr TPreviewParam kHSL[] = {
    {"Hue", "Hue", K::Slider, -180, 180, 0},
    {"Saturation", "Saturation", K::Slider, -100, 100, 0},
    {"Luminosity", "Luminosity", K::Slider, -100, 100, 0},
};
void RunHSL(TPictorProc& p, const TPreviewArgs& a) { p.HSLvar(a.Int(0), a.Int(1), a.Int(2)); }

constexpr TPreviewParam kRGB[] = {
    {"Red", "Red", K::Slider, -255, 255, 0},
    {"Green", "Green", K::Slider, -255, 255, 0},
    {"Blue", "Blue", K::Slider, -255, 255, 0},
};
void RunRGB(TPictorProc& p, const TPreviewArgs& a) { p.IntensityRGBAll(a.Int(0), a.Int(1), a.Int(2)); }

// Low and High are used only by the choice "Between two levels". UpdateEnabled greys them out
// otherwise. The two clip levels apply under every choice.
constexpr TPreviewParam kEqualize[] = {
    {"Equalize", "Equalize", K::Choice, 0, 2, 0, 0, false, "None|Automatic|Between two levels"},
    {"Low", "Low level", K::Slider, 0, 255, 0},
    {"High", "High level", K::Slider, 0, 255, 255},
    {"Black", "Black clip", K::Slider, 0, 255, 0},
    {"White", "White clip", K::Slider, 0, 255, 255},
};
// Choice 0 equalises nothing. The clip step runs under every choice unless the levels are still 0
// and 255. For example, Black 20 and White 255 call Threshold with levels (20,20,20) and
// (255,255,255), with black and white as the outputs.
void RunEqualize(TPictorProc& p, const TPreviewArgs& a) {
    if (a.Int(0) == 1) {
        p.HistAutoEqualize();
    } else if (a.Int(0) == 2) {
        // The slider range 0..255 keeps these casts from wrapping.
        const uint8_t lo = uint8_t(a.Int(1)), hi = uint8_t(a.Int(2));
        p.HistEqualize(TRGB{lo, lo, lo}, TRGB{hi, hi, hi});
    }
    const uint8_t k = uint8_t(a.Int(3)), w = uint8_t(a.Int(4));
    if (k != 0 || w != 255) p.Threshold(TRGB{k, k, k}, TRGB{w, w, w}, TRGB{0, 0, 0}, TRGB{255, 255, 255});
}
// Choice 0 still captions the step as Threshold, the only operation that choice can run.
std::string EqualizeCaption(const TPreviewArgs& a) {
    return a.Int(0) == 1 ? OpCaption(opHistAutoEqualize) : a.Int(0) == 2 ? OpCaption(opHistEqualize) : OpCaption(opThreshold);
}

// The cut is a percentage of the spectrum's half sides, so the preview's smaller transform cuts
// the same frequencies relative to its size.
constexpr TPreviewParam kFFT[] = {
    {"Image", "Transform", K::Choice, 0, 1, 0, 0, false, "RGB|Grey"},
    {"Cut", "Cut", K::Choice, 0, 1, 0, 0, false, "Inside the ellipse|Outside the ellipse"},
    {"Width", "Ellipse width %", K::Slider, 0, 100, 0},
    {"Height", "Ellipse height %", K::Slider, 0, 100, 0},
};
// Builds an RGB or grey transform, clears an ellipse in it, then writes the inverse transform back
// into the image. When no transform is made, the image is left as it is.
void RunFFT(TPictorProc& p, const TPreviewArgs& a) {
    std::unique_ptr<TIEFtImage> ft = p.FTCreateImage(a.Int(0) == 1 ? ieitGrayscale : ieitRGB, -1, -1);
    if (!ft) return;
    const bool inside = a.Int(1) == 0;
    // An inside cut with a zero width or height clears nothing, so it is skipped. An outside cut
    // always runs. The radii are percentages of half the spectrum sides: 50% of a spectrum 256
    // wide gives a radius of 64.
    if (!inside || (a.Int(2) > 0 && a.Int(3) > 0))
        ft->ClearEllipse(a.Int(2) / 100.0 * (ft->ComplexWidth() / 2), a.Int(3) / 100.0 * (ft->ComplexHeight() / 2),
                         inside);
    // The spectrum is drawn through a second processing object attached to the caller's bitmap.
    // This happens before FTConvertFrom rewrites p's image.
    if (a.Spectrum) {
        TPictorProc shown;
        shown.SetAttachedIEBitmap(a.Spectrum);
        shown.FTDisplayFrom(ft.get());
    }
    p.FTConvertFrom(ft.get());
}
std::string FFTCaption(const TPreviewArgs&) { return "Fourier filter"; }

constexpr TPreviewParam kGamma[] = {
    {"Gamma", "Gamma", K::Slider, 10, 500, 100, 2},
    {"Red", "Red", K::Check, 0, 1, 1},
    {"Green", "Green", K::Check, 0, 1, 1},
    {"Blue", "Blue", K::Check, 0, 1, 1},
};
// Each ticked box adds its channel to the set. With none ticked, no gamma correction runs.
void RunGamma(TPictorProc& p, const TPreviewArgs& a) {
    TIEChannels ch = 0;
    if (a.Bool(1)) ch |= IEChannelsOf({iecRed});
    if (a.Bool(2)) ch |= IEChannelsOf({iecGreen});
    if (a.Bool(3)) ch |= IEChannelsOf({iecBlue});
    // The gamma slider has two decimals, so its steps 10..500 read as 0.10..5.00. The default 100
    // reads as 1.00.
    if (ch) p.GammaCorrect(a.Real(0), ch);
}

constexpr TPreviewParam kSharpen[] = {
    {"Intensity", "Intensity", K::Slider, 0, 100, 0},
    {"Neighbourhood", "Neighbourhood", K::Slider, 2, 20, 4, 0, true},
};
// Len scales the neighbourhood by the preview's reduction, with a floor of 1 because the minimum
// is 2. For example, 4 at scale 0.25 gives 1.
void RunSharpen(TPictorProc& p, const TPreviewArgs& a) { p.Sharpen(a.Int(0), a.Len(1)); }

// Method 1 and method 3 with the defaults of the filter catalogue's entries for the two
// operations; the upper bounds the catalogue leaves open are ours. Working sizes of the
// operations, not lengths of the image: not scaled.
constexpr TPreviewParam kAutoEnhance[] = {
    {"Method", "Method", K::Choice, 0, 1, 0, 0, false, "Colour equalisation (1)|Luminance and saturation (3)"},
    {"SUBSAMPLEDSIZE", "Subsampled size", K::Slider, 20, 400, 60},
    {"SLOPE", "Slope", K::Slider, 0, 90, 20},
    {"CUT", "Cut", K::Slider, 0, 100, 25},
    {"NEIGHBOUR", "Neighbour", K::Slider, 1, 10, 2},
    {"GAMMA", "Gamma", K::Slider, 1, 300, 35, 2},
    {"SATURATION", "Saturation", K::Slider, -100, 100, 80},
};
// Method 0 reads parameters 1 to 4 and method 1 reads 5 and 6, which matches the split that
// UpdateEnabled greys out. GAMMA has two decimals, so 35 reads as 0.35.
void RunAutoEnhance(TPictorProc& p, const TPreviewArgs& a) {
    if (a.Int(0) == 0)
        p.AutoImageEnhance1(a.Int(1), a.Int(2), a.Int(3), a.Int(4));
    else
        p.AutoImageEnhance3(a.Real(5), a.Int(6));
}

// ---- Effects ----

constexpr TPreviewParam kUserFilt[] = {
    {"W11", "", K::Edit, -999, 999, 0}, {"W12", "", K::Edit, -999, 999, 0}, {"W13", "", K::Edit, -999, 999, 0},
    {"W21", "", K::Edit, -999, 999, 0}, {"W22", "", K::Edit, -999, 999, 1}, {"W23", "", K::Edit, -999, 999, 0},
    {"W31", "", K::Edit, -999, 999, 0}, {"W32", "", K::Edit, -999, 999, 0}, {"W33", "", K::Edit, -999, 999, 0},
    {"Divisor", "Divisor", K::Edit, -999, 999, 1},
};
// The first nine values fill the 3 by 3 grid row by row, so value 5 goes to Values[1][2]. The
// tenth is the divisor. The table's defaults give a centre weight of 1 over a divisor of 1.
TGraphFilter FilterFromArgs(const TPreviewArgs& a) {
    TGraphFilter f{};
    for (int i = 0; i < 9; ++i) f.Values[i / 3][i % 3] = a.Int(i);
    f.Divisor = a.Int(9);
    return f;
}
void RunUserFilt(TPictorProc& p, const TPreviewArgs& a) { p.ApplyFilter(FilterFromArgs(a)); }

constexpr TPreviewParam kBumpMap[] = {
    {"LightX", "Light X", K::Slider, 0, 0, 0, 0, true, "", ivLastColumn, ivHalfWidth},
    {"LightY", "Light Y", K::Slider, 0, 0, 0, 0, true, "", ivLastRow, ivHalfHeight},
    {"LampX", "Light reach X", K::Slider, 1, 0, 0, 0, true, "", ivWidth, ivHalfWidth},
    {"LampY", "Light reach Y", K::Slider, 1, 0, 0, 0, true, "", ivHeight, ivHalfHeight},
    {"Keep", "Own colour %", K::Slider, 0, 100, 100},
    {"Colour", "Light colour", K::Choice, 0, 6, 1, 0, false, kColours},
};
// The colour choice is an index into kColourValues. PreviewColour turns it into a TColor, which
// TColor2TRGB then converts.
void RunBumpMap(TPictorProc& p, const TPreviewArgs& a) {
    p.BumpMapping(a.Len(0), a.Len(1), a.Len(2), a.Len(3), a.Int(4), TColor2TRGB(PreviewColour(a.Int(5))));
}

constexpr TPreviewParam kLens[] = {
    {"CenterX", "Centre X", K::Slider, 0, 0, 0, 0, true, "", ivLastColumn, ivHalfWidth},
    {"CenterY", "Centre Y", K::Slider, 0, 0, 0, 0, true, "", ivLastRow, ivHalfHeight},
    {"Width", "Lens width", K::Slider, 1, 0, 0, 0, true, "", ivWidth, ivHalfWidth},
    {"Height", "Lens height", K::Slider, 1, 0, 0, 0, true, "", ivHeight, ivHalfHeight},
    {"Refraction", "Refraction", K::Slider, -100, 100, 0, 1},
};
void RunLens(TPictorProc& p, const TPreviewArgs& a) { p.Lens(a.Len(0), a.Len(1), a.Len(2), a.Len(3), a.Real(4)); }

constexpr TPreviewParam kWave[] = {
    {"Amplitude", "Amplitude", K::Slider, 0, 100, 0, 0, true},
    {"Wavelength", "Wavelength", K::Slider, 1, 200, 20, 0, true},
    {"Phase", "Phase", K::Slider, 0, 359, 0},
    {"Reflective", "Reflective", K::Check, 0, 1, 0},
};
void RunWave(TPictorProc& p, const TPreviewArgs& a) { p.Wave(a.Len(0), a.Len(1), a.Int(2), a.Bool(3)); }

constexpr TPreviewParam kMorph[] = {
    {"Operation", "Operation", K::Choice, 0, 3, 0, 0, false, "Maximum|Minimum|Opening|Closing"},
    {"WindowSize", "Window size", K::Slider, 0, 20, 0, 0, true},
};
// Runs in the same order as the Operation choice's items, so an item index picks both the
// operation and its caption.
constexpr TIEOp kMorphOps[] = {opMaximum, opMinimum, opOpening, opClosing};
// An index outside 0..2 falls to Closing.
void RunMorph(TPictorProc& p, const TPreviewArgs& a) {
    const int w = a.Len(1);
    switch (a.Int(0)) {
    case 0: p.Maximum(w); break;
    case 1: p.Minimum(w); break;
    case 2: p.Opening(w); break;
    default: p.Closing(w); break;
    }
}
// The clamp keeps the index inside the four-entry table.
std::string MorphCaption(const TPreviewArgs& a) { return OpCaption(kMorphOps[std::clamp(a.Int(0), 0, 3)]); }

// The angle slider has one decimal, so its steps -1800..1800 read as -180.0..180.0 degrees.
constexpr TPreviewParam kRotate[] = {
    {"Angle", "Angle", K::Slider, -1800, 1800, 0, 1},
    {"Background", "Background", K::Choice, 0, 6, 0, 0, false, kColours},
    {"Smooth", "Smooth edges", K::Check, 0, 1, 1},
};
void RunRotate(TPictorProc& p, const TPreviewArgs& a) {
    // Zero steps skip the rotation, which leaves the image unchanged. Smooth edges picks bilinear
    // sampling (ierFast) and otherwise nearest pixel (ierNone).
    if (a.Int(0) != 0) p.Rotate(a.Real(0), a.Bool(2) ? ierFast : ierNone, PreviewColour(a.Int(1)));
}
std::string RotateCaption(const TPreviewArgs&) { return "Rotate"; }

// Runs in the same order as the Filter choice's items, so the item index picks the filter.
constexpr TResampleFilter kResampleFilters[] = {rfFastLinear, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3,
                                                rfMitchell, rfNearest, rfLinear, rfBilinear, rfBicubic};
constexpr TPreviewParam kResize[] = {
    {"Width", "Width", K::Slider, 1, 0, 0, 0, true, "", ivWidthX4, ivWidth},
    {"Height", "Height", K::Slider, 1, 0, 0, 0, true, "", ivHeightX4, ivHeight},
    {"KeepAspect", "Keep aspect ratio", K::Check, 0, 1, 1},
    {"Filter", "Filter", K::Choice, 0, 10, 0, 0, false,
     "Fast linear|Triangle|Hermite|Bell|B-spline|Lanczos 3|Mitchell|Nearest|Linear|Bilinear|Bicubic"},
};
// The sides come through Len, scaled to the preview in the dialog and unscaled when OK applies. A
// size equal to the current one resamples nothing.
void RunResize(TPictorProc& p, const TPreviewArgs& a) {
    const TIEBitmap* b = p.IEBitmap();
    const int w = a.Len(0), h = a.Len(1);
    if (!b || (w == b->Width() && h == b->Height())) return;
    // The page keeps the two sides in ratio itself; the resampler then takes them as they are.
    p.Resample(w, h, kResampleFilters[std::clamp(a.Int(3), 0, 10)], false);
}
std::string ResizeCaption(const TPreviewArgs&) { return "Resample"; }

constexpr TPreviewParam kSoftShadow[] = {
    {"Radius", "Radius", K::Slider, 0, 50, 4, 0, true},
    {"OffsetX", "Offset X", K::Slider, -50, 50, 4, 0, true},
    {"OffsetY", "Offset Y", K::Slider, -50, 50, 4, 0, true},
    {"Colour", "Shadow colour", K::Choice, 0, 6, 0, 0, false, kColours},
    {"Intensity", "Intensity", K::Slider, 0, 100, 80},
    {"Enlarge", "Enlarge the image", K::Check, 0, 1, 1},
};
void RunSoftShadow(TPictorProc& p, const TPreviewArgs& a) {
    // AddSoftShadow takes radius, offsets, the enlarge flag, colour and intensity in that order,
    // which differs from the table's order.
    p.AddSoftShadow(a.Len(0), a.Len(1), a.Len(2), a.Bool(5), PreviewColour(a.Int(3)), a.Int(4));
}

// Left and Top default to 0, and Right and Bottom to the last column and row. The default
// rectangle is therefore the whole image, which Crop leaves unchanged.
constexpr TPreviewParam kCrop[] = {
    {"Left", "Left", K::Slider, 0, 0, 0, 0, true, "", ivLastColumn, ivFixed},
    {"Top", "Top", K::Slider, 0, 0, 0, 0, true, "", ivLastRow, ivFixed},
    {"Right", "Right", K::Slider, 0, 0, 0, 0, true, "", ivLastColumn, ivLastColumn},
    {"Bottom", "Bottom", K::Slider, 0, 0, 0, 0, true, "", ivLastRow, ivLastRow},
};
// Reads the corners unscaled with Int. The crop never runs on the reduced preview (UpdatePreview
// skips it), only through OK on the full image.
void RunCrop(TPictorProc& p, const TPreviewArgs& a) { p.Crop(a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }
std::string CropCaption(const TPreviewArgs&) { return "Crop"; }

// One instantiation per operation gives the page table a plain function for each fixed caption.
template <TIEOp op>
std::string Caption(const TPreviewArgs&) {
    return OpCaption(op);
}

// Entry i must describe effect i, because PreviewPageDef indexes this table by the effect's value.
// The two static_asserts below check the count and the order.
constexpr TPreviewPageDef kPages[] = {
    {peContrast, "Contrast", kContrast, RunContrast, Caption<opContrast>},
    {peHSV, "HSV", kHSV, RunHSV, Caption<opHSVvar>},
    {peHSL, "HSL", kHSL, RunHSL, Caption<opHSLvar>},
    {peRGB, "RGB", kRGB, RunRGB, Caption<opIntensityRGBAll>},
    {peEqualize, "Equalization", kEqualize, RunEqualize, EqualizeCaption},
    {peFFT, "FFT", kFFT, RunFFT, FFTCaption},
    {peGamma, "Gamma", kGamma, RunGamma, Caption<opGammaCorrect>},
    {peSharpen, "Sharpen", kSharpen, RunSharpen, Caption<opSharpen>},
    {peAutoEnhance, "Auto-Enhance", kAutoEnhance, RunAutoEnhance, Caption<opAutoImageEnhance1>},
    {peUserFilt, "User filter", kUserFilt, RunUserFilt, Caption<opApplyFilter>},
    {peBumpMap, "Bump map", kBumpMap, RunBumpMap, Caption<opBumpMapping>},
    {peLens, "Lens", kLens, RunLens, Caption<opLens>},
    {peWave, "Wave", kWave, RunWave, Caption<opWave>},
    {peMorph, "Morphing", kMorph, RunMorph, MorphCaption},
    {peRotate, "Rotate", kRotate, RunRotate, RotateCaption},
    {peResize, "Resize", kResize, RunResize, ResizeCaption},
    {peSoftShadow, "Soft shadow", kSoftShadow, RunSoftShadow, Caption<opAddSoftShadow>},
    {peCrop, "Crop", kCrop, RunCrop, CropCaption},
};
static_assert(std::size(kPages) == IEPreviewEffectCount);

// Runs at compile time and fails when any entry's Effect is not its own index.
constexpr bool PagesInEffectOrder() {
    for (int i = 0; i < IEPreviewEffectCount; ++i)
        if (kPages[i].Effect != i) return false;
    return true;
}
static_assert(PagesInEffectOrder());

// Gives a bound or default taken from the image size, or, for ivFixed, the table's own number. For
// example, with a 640 by 480 image ivLastColumn gives 639, ivHalfHeight 240 and ivWidthX4 2560.
// With a 0 by 0 image the last column and row stay at 0.
int ImageValue(TPreviewImageValue v, int w, int h, int fixed) {
    switch (v) {
    case ivWidth: return w;
    case ivHeight: return h;
    case ivHalfWidth: return w / 2;
    case ivHalfHeight: return h / 2;
    case ivLastColumn: return std::max(0, w - 1);
    case ivLastRow: return std::max(0, h - 1);
    case ivWidthX4: return 4 * w;
    case ivHeightX4: return 4 * h;
    case ivFixed: break;
    }
    return fixed;
}

// Splits a choice's item list at '|'. For example, "A|B" gives two items, and "A||B" keeps the
// empty middle one. A trailing '|' adds no empty item.
std::vector<std::string> SplitItems(const char* items) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = items; *c; ++c) {
        if (*c == '|') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Writes integer steps as a decimal number. For example, 135 with 2 decimals gives "1.35". For 5
// with 2 decimals, 5 % 100 + 100 = 105, whose "05" gives "0.05". For -5 with 1 decimal the result
// is "-0.5", the sign added after the digits are built from the absolute value.
std::string FormatSteps(int v, int decimals) {
    if (decimals == 0) return std::to_string(v);
    const int p = Pow10(decimals);
    std::string s = std::to_string(std::abs(v) / p) + "." + std::to_string(std::abs(v) % p + p).substr(1);
    return v < 0 ? "-" + s : s;
}

// Typed text as steps: a number with an optional fraction; anything unreadable counts as 0.
int ParseSteps(const std::string& text, int decimals) {
    // strtod reads the longest number at the start, so "12x" gives 12. It also takes leading
    // blanks and exponents.
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(d)) return 0;
    // For example, "1.35" with 2 decimals gives 135 steps. nearbyint rounds in the current
    // rounding mode. The clamp to ±1e9 keeps the int conversion in range, and SetValue later
    // clamps to the parameter's own range.
    const double steps = std::nearbyint(d * Pow10(decimals));
    return static_cast<int>(std::clamp(steps, -1e9, 1e9));
}

} // namespace

// Turns steps back into the real value. For example, gamma steps of 35 with 2 decimals give 0.35.
double TPreviewArgs::Real(int i) const { return Values[size_t(i)] / static_cast<double>(Pow10(Params[size_t(i)].Decimals)); }

int TPreviewArgs::Len(int i) const {
    // Rounds the value scaled to the preview. For example, 100 at scale 0.25 gives 25. When OK
    // applies, the scale is 1.0 and the value passes unchanged.
    const int v = static_cast<int>(std::nearbyint(Values[size_t(i)] * Scale));
    // A length that must be at least 1 stays so in the reduced preview.
    return Params[size_t(i)].Min >= 1 ? std::max(v, 1) : v;
}

// Direct indexing, valid because the static_asserts fix the table's order to the effects' values.
const TPreviewPageDef& PreviewPageDef(TPreviewEffect e) { return kPages[e]; }
// The slice from SUBSAMPLEDSIZE to NEIGHBOUR, which are method 1's parameters.
std::span<const TPreviewParam> AutoEnhance1PageParams() { return std::span(kAutoEnhance).subspan(1, 4); }
// The slice GAMMA and SATURATION, which are method 3's parameters.
std::span<const TPreviewParam> AutoEnhance3PageParams() { return std::span(kAutoEnhance).subspan(5, 2); }
// An index outside 0..6 is clamped to the nearest end of the colour list.
rtl::TColor PreviewColour(int index) { return kColourValues[std::clamp(index, 0, 6)]; }

// ---- The form ----

void TPreviewsDialog::Resize() {
    // The parameter pane and the preview share what the dialog grows beyond its first width.
    if (fPageControl) fPageControl->SetWidth(PaneWidth + std::max(0, ClientWidth() - DefaultWidth) / 2);
    vcl::TForm::Resize();
}

TPreviewsDialog::TPreviewsDialog(rtl::TComponent* owner, TPictorProc& proc, TPreviewEffects pages)
    : vcl::TForm(owner), fProc(proc) {
    // fBuilding stays set while the controls are made. Their change events and SetValue therefore
    // skip the preview until the single UpdatePreview at the end.
    fBuilding = true;
    SetCaption("Previews");
    SetBounds(0, 0, DefaultWidth, DefaultHeight);
    // The image size is read once here. Every page's image-derived ranges and defaults are taken
    // from it, and clicks are mapped back with it.
    const TIEBitmap* image = proc.IEBitmap();
    fImageWidth = image ? image->Width() : 0;
    fImageHeight = image ? image->Height() : 0;

    fButtons = new vcl::TPanel(this);
    fButtons->SetParent(this);
    fButtons->SetAlign(vcl::alBottom);
    fButtons->SetHeight(44);
    fButtons->SetCaption("");
    fOk = new vcl::TButton(this);
    fOk->SetParent(fButtons);
    fOk->SetCaption("OK");
    fOk->Default = true;
    fOk->ModalResult = vcl::mrOk;
    fOk->SetAnchors(vcl::akRight | vcl::akTop);
    fCancel = new vcl::TButton(this);
    fCancel->SetParent(fButtons);
    fCancel->SetCaption("Cancel");
    fCancel->Cancel = true;
    fCancel->ModalResult = vcl::mrCancel;
    fCancel->SetAnchors(vcl::akRight | vcl::akTop);
    // Placed from the first width and anchored right, so both buttons follow the right edge when
    // the dialog is resized.
    fOk->SetBounds(DefaultWidth - 184, 8, 84, 28);
    fCancel->SetBounds(DefaultWidth - 92, 8, 84, 28);

    fPageControl = new vcl::TPageControl(this);
    fPageControl->SetParent(this);
    fPageControl->SetAlign(vcl::alLeft);
    fPageControl->SetWidth(PaneWidth);
    // Every page's tab shows whole, in as many rows as the pane's width needs.
    fPageControl->SetMultiLine(true);
    // A tab change rebuilds the preview from the newly active page's values.
    fPageControl->OnChange = [this](rtl::TObject*) { UpdatePreview(); };

    fPreview = new TPictorView(this);
    fPreview->SetParent(this);
    fPreview->SetAlignWithMargins(true);
    fPreview->SetMargins(vcl::TMargins{8, 8, 8, 8});
    fPreview->SetAlign(vcl::alClient);
    fPreview->Background = rtl::clBtnFace;
    fPreview->Hint = "Preview";
    fPreview->OnMouseDown = [this](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
        PreviewMouseDown(x, y);
    };
    fPreview->OnMouseUp = [this](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
        PreviewMouseUp(x, y);
    };

    // The presets are loaded before the pages are built, so the user filter page's preset list is
    // filled.
    if (IEGetFiltersCount() == 0) IEInitFilterPresets();
    // Pages are built in table order, and only those in the requested set. The tab index therefore
    // need not equal the effect.
    for (const TPreviewPageDef& def : kPages)
        if (PreviewEffectsHas(pages, def.Effect)) BuildPage(def);
    if (!fPages.empty()) fPageControl->SetActivePageIndex(0);

    // The preview: the layer reduced to fit the preview box (never enlarged).
    if (image && !image->IsEmpty()) {
        // The reduction fits both box sides and never enlarges. For example, a 1600 by 1200 image
        // in a 400 by 300 box gives 0.25.
        fScale = std::min({1.0, double(PreviewBoxWidth) / fImageWidth, double(PreviewBoxHeight) / fImageHeight});
        const int pw = std::max(1, static_cast<int>(std::nearbyint(fImageWidth * fScale)));
        const int ph = std::max(1, static_cast<int>(std::nearbyint(fImageHeight * fScale)));
        // The scale is recomputed from the rounded preview width. Len and the click mapping then
        // use the preview's real ratio, for example 401/1600 rather than 0.25.
        fScale = double(pw) / fImageWidth;
        // Only a reduced copy is made here. The processing object's own bitmap stays untouched
        // until OK.
        proc.ResampleTo(fReduced, pw, ph, rfFastLinear);
    }
    // With no reduced image there is no preview, so OK is disabled. ApplyActivePage refuses the
    // same case.
    fOk->SetEnabled(!fReduced.IsEmpty());
    fBuilding = false;
    UpdatePreview();
}

TPreviewsDialog::~TPreviewsDialog() = default;

TPreviewsDialog::TPage& TPreviewsDialog::ActivePage() {
    // An index of -1 (no active tab) is read as 0. at() throws when there are no pages, which is
    // why callers test fPages first.
    const int i = std::max(0, fPageControl->ActivePageIndex());
    return *fPages.at(size_t(i));
}

TPreviewsDialog::TPage* TPreviewsDialog::FindPage(TPreviewEffect e) {
    for (auto& p : fPages)
        if (p->Def->Effect == e) return p.get();
    return nullptr;
}

void TPreviewsDialog::BuildPage(const TPreviewPageDef& def) {
    // The page lives on the heap, so the pg reference and the &pg captured by the lambdas below
    // stay valid as fPages grows.
    auto page = std::make_unique<TPage>();
    TPage& pg = *page;
    pg.Def = &def;
    pg.Sheet = new vcl::TTabSheet(this);
    pg.Sheet->SetPageControl(fPageControl);
    pg.Sheet->SetCaption(def.Caption);
    fPages.push_back(std::move(page));
    const size_t n = def.Params.size();
    pg.Values.resize(n);
    pg.Defaults.resize(n);
    pg.Mins.resize(n);
    pg.Maxs.resize(n);
    pg.Controls.resize(n);
    int top = 12;
    for (size_t i = 0; i < n; ++i) {
        const TPreviewParam& prm = def.Params[i];
        pg.Mins[i] = prm.Min;
        // The maximum is never below the minimum. For example, with an empty image ivWidth gives
        // 0, but a minimum of 1 makes the maximum 1.
        pg.Maxs[i] = std::max(prm.Min, ImageValue(prm.MaxFrom, fImageWidth, fImageHeight, prm.Max));
        // Defaults taken from the image are clamped into the range, so the first value shown is
        // always valid.
        pg.Defaults[i] = std::clamp(ImageValue(prm.DefaultFrom, fImageWidth, fImageHeight, prm.Default), pg.Mins[i],
                                    pg.Maxs[i]);
        pg.Values[i] = pg.Defaults[i];
        TParamControls& c = pg.Controls[i];
        const int idx = static_cast<int>(i);
        if (prm.Kind == K::Edit) {
            // The filter grid: nine weights in three rows, then the divisor.
            const int row = idx < 9 ? idx / 3 : 3, col = idx < 9 ? idx % 3 : 0;
            if (idx == 0 || idx == 9) {
                c.Label = new vcl::TLabel(this);
                c.Label->SetParent(pg.Sheet);
                c.Label->SetCaption(idx == 0 ? "Weights" : "Divisor");
                c.Label->SetBounds(12, 16 + row * 32, 124, 20);
            }
            c.Edit = new vcl::TEdit(this);
            c.Edit->SetParent(pg.Sheet);
            c.Edit->SetBounds(140 + col * 70, 12 + row * 32, 60, 26);
            c.Edit->Hint = prm.Name;
            // The next control starts below the row just placed.
            top = 12 + (row + 1) * 32;
        } else if (prm.Kind == K::Check) {
            c.Check = new vcl::TCheckBox(this);
            c.Check->SetParent(pg.Sheet);
            c.Check->SetCaption(prm.Caption);
            c.Check->SetBounds(140, top, 272, 24);
            top += 32;
        } else {
            c.Label = new vcl::TLabel(this);
            c.Label->SetParent(pg.Sheet);
            c.Label->SetCaption(prm.Caption);
            c.Label->SetBounds(12, top + 4, 124, 20);
            if (prm.Kind == K::Choice) {
                c.Combo = new vcl::TComboBox(this);
                c.Combo->SetParent(pg.Sheet);
                c.Combo->Style = vcl::csDropDownList;
                c.Combo->Items.Assign(SplitItems(prm.Items));
                c.Combo->SetBounds(140, top, 272, 26);
            } else {
                c.Bar = new vcl::TTrackBar(this);
                c.Bar->SetParent(pg.Sheet);
                c.Bar->SetParams(pg.Values[i], pg.Mins[i], pg.Maxs[i]);
                c.Bar->TickStyle = vcl::tsNone;
                c.Bar->SetBounds(140, top, 200, 26);
                c.Edit = new vcl::TEdit(this);
                c.Edit->SetParent(pg.Sheet);
                c.Edit->SetBounds(348, top, 64, 26);
            }
            top += 32;
        }
        if (c.Bar)
            c.Bar->OnChange = [this, &pg, idx](rtl::TObject*) {
                // The bar's position is stored and shown back in the edit with updateControls
                // true.
                if (!fBuilding) SetValue(pg, idx, pg.Controls[size_t(idx)].Bar->Position(), true);
            };
        if (c.Edit) {
            // Each keystroke is parsed and stored without rewriting the edit (updateControls
            // false), so the typing is not disturbed. Only the bar follows.
            c.Edit->OnChange = [this, &pg, idx](rtl::TObject*) {
                if (fBuilding) return;
                const TPreviewParam& p = pg.Def->Params[size_t(idx)];
                SetValue(pg, idx, ParseSteps(pg.Controls[size_t(idx)].Edit->Text(), p.Decimals), false);
            };
            // What was typed shows clamped once the edit is left.
            c.Edit->OnExit = [this, &pg, idx](rtl::TObject*) { ShowValue(pg, idx); };
        }
        if (c.Combo)
            c.Combo->OnChange = [this, &pg, idx](rtl::TObject*) {
                if (!fBuilding) SetValue(pg, idx, pg.Controls[size_t(idx)].Combo->ItemIndex(), true);
            };
        if (c.Check)
            c.Check->OnClick = [this, &pg, idx](rtl::TObject*) {
                if (!fBuilding) SetValue(pg, idx, pg.Controls[size_t(idx)].Check->Checked() ? 1 : 0, true);
            };
    }
    // The earlier fBuilding is kept, because the constructor has it set already. Showing the
    // values must fire no change events that could reach SetValue.
    const bool building = fBuilding;
    fBuilding = true;
    for (size_t i = 0; i < n; ++i) ShowValue(pg, static_cast<int>(i));
    UpdateEnabled(pg);
    fBuilding = building;
    // The preset, load and save row sits below the grid. top is moved past its three rows.
    if (def.Effect == peUserFilt) {
        BuildFilterExtras(pg, top + 8);
        top += 8 + 3 * 34;
    }
    // The FFT page gets its own small view. UpdatePreview fills it from the spectrum that RunFFT
    // draws.
    if (def.Effect == peFFT) {
        auto* caption = new vcl::TLabel(this);
        caption->SetParent(pg.Sheet);
        caption->SetCaption("Spectrum");
        caption->SetBounds(12, top + 4, 124, 20);
        pg.SpectrumView = new TPictorView(this);
        pg.SpectrumView->SetParent(pg.Sheet);
        pg.SpectrumView->SetBounds(140, top, 200, 150);
        pg.SpectrumView->Background = rtl::clBtnFace;
        top += 158;
    }
    pg.Reset = new vcl::TButton(this);
    pg.Reset->SetParent(pg.Sheet);
    pg.Reset->SetCaption("Reset");
    pg.Reset->SetBounds(12, top + 8, 84, 28);
    // Reset puts back the defaults this page computed from the image when it was built.
    pg.Reset->OnClick = [this, &pg](rtl::TObject*) { ResetPage(pg); };
}

void TPreviewsDialog::BuildFilterExtras(TPage& pg, int top) {
    auto* presetsLabel = new vcl::TLabel(this);
    presetsLabel->SetParent(pg.Sheet);
    presetsLabel->SetCaption("Preset");
    presetsLabel->SetBounds(12, top + 4, 124, 20);
    pg.Presets = new vcl::TComboBox(this);
    pg.Presets->SetParent(pg.Sheet);
    pg.Presets->Style = vcl::csDropDownList;
    pg.Presets->SetBounds(140, top, 200, 26);
    for (int i = 0; i < IEGetFiltersCount(); ++i) pg.Presets->Items.Add(IEGetFilterName(i));
    // Picking a preset copies its weights and divisor into the grid through SetFilterGrid, which
    // clamps them and refreshes once.
    pg.Presets->OnChange = [this, &pg](rtl::TObject*) {
        const int i = pg.Presets->ItemIndex();
        if (i >= 0 && i < IEGetFiltersCount()) SetFilterGrid(pg, *IEGetFilter(i));
    };
    pg.LoadButton = new vcl::TButton(this);
    pg.LoadButton->SetParent(pg.Sheet);
    pg.LoadButton->SetCaption("Load...");
    pg.LoadButton->SetBounds(140, top + 34, 96, 28);
    pg.LoadButton->OnClick = [this](rtl::TObject*) { LoadFilterClick(); };
    pg.SaveButton = new vcl::TButton(this);
    pg.SaveButton->SetParent(pg.Sheet);
    pg.SaveButton->SetCaption("Save...");
    pg.SaveButton->SetBounds(244, top + 34, 96, 28);
    pg.SaveButton->OnClick = [this](rtl::TObject*) { SaveFilterClick(); };
    pg.FilterLabel = new vcl::TLabel(this);
    pg.FilterLabel->SetParent(pg.Sheet);
    pg.FilterLabel->SetBounds(12, top + 72, 400, 20);
    // The label shows the grid as a filter string. SetValue and ResetPage keep it current.
    pg.FilterLabel->SetCaption("Filter " + IEGraphFilterToString(FilterOf(pg)));
}

// Finds a parameter by its table Name. An unknown name throws rather than returning an index.
int TPreviewsDialog::ParamIndex(const TPage& page, const std::string& name) const {
    for (size_t i = 0; i < page.Def->Params.size(); ++i)
        if (name == page.Def->Params[i].Name) return static_cast<int>(i);
    throw rtl::Exception("No parameter " + name + " on the page " + page.Def->Caption);
}

void TPreviewsDialog::ShowValue(TPage& pg, int i) {
    const TParamControls& c = pg.Controls[size_t(i)];
    const int v = pg.Values[size_t(i)];
    const bool building = fBuilding;
    // The edit is rewritten only when its text differs, so a value already shown is left in place.
    fBuilding = true; // the controls' own change events must not come back here
    if (c.Bar) c.Bar->SetPosition(v);
    if (c.Edit) {
        const std::string text = FormatSteps(v, pg.Def->Params[size_t(i)].Decimals);
        if (c.Edit->Text() != text) c.Edit->SetText(text);
    }
    // The index is set without a range check here, since SetValue has clamped the value to the
    // choice's items.
    if (c.Combo) c.Combo->SetItemIndex(v);
    if (c.Check) c.Check->SetChecked(v != 0);
    fBuilding = building;
}

void TPreviewsDialog::SetValue(TPage& pg, int i, int v, bool updateControls) {
    // Values outside the range are clamped. For example, 300 typed on a 0..255 slider stores 255,
    // while the edit keeps "300" until it is left.
    v = std::clamp(v, pg.Mins[size_t(i)], pg.Maxs[size_t(i)]);
    const bool changed = pg.Values[size_t(i)] != v;
    pg.Values[size_t(i)] = v;
    if (updateControls) {
        ShowValue(pg, i);
    } else if (pg.Controls[size_t(i)].Bar) {
        const bool building = fBuilding;
        fBuilding = true;
        // The bar moves under fBuilding so that its change event does not call back and rewrite
        // the edit being typed in.
        pg.Controls[size_t(i)].Bar->SetPosition(v);
        fBuilding = building;
    }
    // An unchanged value stops here: no ratio update, no label update and no new preview.
    if (!changed) return;
    // The resize page keeps the other side in the image's ratio while the lock is on.
    if (pg.Def->Effect == peResize && (i == 0 || i == 1) && pg.Values[2] && fImageWidth > 0 && fImageHeight > 0) {
        const int other = 1 - i;
        const double ratio = i == 0 ? double(fImageHeight) / fImageWidth : double(fImageWidth) / fImageHeight;
        const int ov = std::clamp(static_cast<int>(std::nearbyint(v * ratio)), pg.Mins[size_t(other)],
                                  pg.Maxs[size_t(other)]);
        pg.Values[size_t(other)] = ov;
        ShowValue(pg, other);
    }
    if (pg.FilterLabel) pg.FilterLabel->SetCaption("Filter " + IEGraphFilterToString(FilterOf(pg)));
    UpdateEnabled(pg);
    // Only a change on the active page, outside a batch, rebuilds the preview.
    if (!fBuilding && &pg == &ActivePage()) UpdatePreview();
}

// Parameters that the page's current choice does not use are greyed out.
void TPreviewsDialog::UpdateEnabled(TPage& pg) {
    auto enable = [&](size_t i, bool on) {
        const TParamControls& c = pg.Controls[i];
        for (vcl::TControl* ctl : {static_cast<vcl::TControl*>(c.Label), static_cast<vcl::TControl*>(c.Bar),
                                   static_cast<vcl::TControl*>(c.Edit), static_cast<vcl::TControl*>(c.Combo),
                                   static_cast<vcl::TControl*>(c.Check)})
            if (ctl) ctl->SetEnabled(on);
    };
    if (pg.Def->Effect == peAutoEnhance)
        for (size_t i = 1; i < pg.Values.size(); ++i) enable(i, (i <= 4) == (pg.Values[0] == 0));
    if (pg.Def->Effect == peEqualize)
        for (size_t i = 1; i <= 2; ++i) enable(i, pg.Values[0] == 2);
}

void TPreviewsDialog::ResetPage(TPage& pg) {
    // All values are reset in one batch. The preview then updates once at the end, and fBuilding
    // ends cleared.
    fBuilding = true;
    pg.Values = pg.Defaults;
    for (size_t i = 0; i < pg.Values.size(); ++i) ShowValue(pg, static_cast<int>(i));
    // A reset grid no longer matches a chosen preset, so the preset selection is cleared.
    if (pg.Presets) pg.Presets->SetItemIndex(-1);
    if (pg.FilterLabel) pg.FilterLabel->SetCaption("Filter " + IEGraphFilterToString(FilterOf(pg)));
    UpdateEnabled(pg);
    fBuilding = false;
    UpdatePreview();
}

TGraphFilter TPreviewsDialog::FilterOf(const TPage& pg) const {
    // The filter is built from the unscaled stored values, the same way RunUserFilt builds it.
    return FilterFromArgs(TPreviewArgs{pg.Def->Params, pg.Values});
}

void TPreviewsDialog::SetFilterGrid(TPage& pg, const TGraphFilter& f) {
    fBuilding = true;
    // Each weight and the divisor go through SetValue, so they are clamped to -999..999. The batch
    // suppresses ten previews for the one below.
    for (int i = 0; i < 9; ++i) SetValue(pg, i, f.Values[i / 3][i % 3], true);
    SetValue(pg, 9, f.Divisor, true);
    fBuilding = false;
    if (&pg == &ActivePage()) UpdatePreview();
}

// Reads from the active page only. A name that page lacks throws.
int TPreviewsDialog::Value(const std::string& name) {
    TPage& pg = ActivePage();
    return pg.Values[size_t(ParamIndex(pg, name))];
}

void TPreviewsDialog::UserSet(const std::string& name, int value) {
    TPage& pg = ActivePage();
    const int i = ParamIndex(pg, name);
    const TParamControls& c = pg.Controls[size_t(i)];
    // Goes through each control's user-input path, so the normal change handlers store, clamp and
    // preview the value. A check box is toggled only when its state differs.
    if (c.Bar) c.Bar->UserSetPosition(value);
    else if (c.Edit) c.Edit->UserEdit(FormatSteps(value, pg.Def->Params[size_t(i)].Decimals));
    else if (c.Combo) c.Combo->UserSelect(value);
    else if (c.Check && c.Check->Checked() != (value != 0)) c.Check->UserToggle();
}

void TPreviewsDialog::UserType(const std::string& name, const std::string& text) {
    TPage& pg = ActivePage();
    const int i = ParamIndex(pg, name);
    vcl::TEdit* e = pg.Controls[size_t(i)].Edit;
    if (!e) throw rtl::Exception("The parameter " + name + " has no edit");
    // The text is typed, then the edit is left, so the clamped value shows as it would after real
    // typing.
    e->UserEdit(text);
    e->DoExit();
}

TPreviewArgs TPreviewsDialog::ActiveArgs(double scale) {
    TPage& pg = ActivePage();
    return TPreviewArgs{pg.Def->Params, pg.Values, scale};
}

void TPreviewsDialog::UpdatePreview() {
    // Nothing is drawn while building, without pages or without a reduced image.
    if (fBuilding || fPages.empty() || fReduced.IsEmpty()) return;
    TPage& pg = ActivePage();
    auto work = std::make_unique<TIEBitmap>();
    // Every preview starts from a fresh copy of the reduced image, so the effects never build up
    // on each other.
    work->Assign(fReduced);
    // A 1 by 1 placeholder, passed to the run function only on the FFT page, where RunFFT redraws
    // it.
    TIEBitmap spectrum(1, 1, ie24RGB);
    TPreviewArgs args{pg.Def->Params, pg.Values, fScale};
    if (pg.SpectrumView) args.Spectrum = &spectrum;
    // The crop page shows the whole image with the rectangle selected.
    if (pg.Def->Effect != peCrop) {
        TPictorProc proc;
        proc.SetAttachedIEBitmap(work.get());
        try {
            pg.Def->Run(proc, args);
        } catch (const std::exception&) {
            // The preview keeps its last picture. OK reports the failure.
            return; // the preview keeps its last picture; OK reports the failure
        }
    }
    fPreview->Deselect();
    // The view's first layer takes ownership of the new bitmap.
    fPreview->Layers(0)->SetBitmap(std::move(work));
    fPreview->Layers(0)->ResetDisplaySize();
    if (pg.Def->Effect == peCrop)
        fPreview->SelectRect(args.Len(0), args.Len(1), args.Len(2), args.Len(3));
    fPreview->Fit(false);
    fPreview->Update();
    if (pg.SpectrumView) {
        auto shown = std::make_unique<TIEBitmap>();
        shown->Assign(spectrum);
        pg.SpectrumView->Layers(0)->SetBitmap(std::move(shown));
        pg.SpectrumView->Layers(0)->ResetDisplaySize();
        pg.SpectrumView->Fit(true);
        pg.SpectrumView->Update();
    }
    // Counts the previews actually drawn.
    ++fPreviewUpdates;
}

// Preview clicks, in image pixels: the bump map's light, the lens's centre, the crop's corners.
void TPreviewsDialog::PreviewMouseDown(int x, int y) {
    if (fPages.empty() || fScale <= 0) return;
    // Screen to preview bitmap, then back to full-image pixels through fScale. For example,
    // preview x 50 at scale 0.25 gives 200.
    fDragX = static_cast<int>(std::nearbyint(fPreview->XScr2Bmp(x) / fScale));
    fDragY = static_cast<int>(std::nearbyint(fPreview->YScr2Bmp(y) / fScale));
    TPage& pg = ActivePage();
    const TPreviewEffect e = pg.Def->Effect;
    // A click on the bump map or lens page moves the light or centre there. SetValue clamps it
    // into the image.
    if (e == peBumpMap || e == peLens) {
        SetValue(pg, 0, fDragX, true);
        SetValue(pg, 1, fDragY, true);
    }
}

// A drag on the crop page sets the rectangle from the press and release points.
void TPreviewsDialog::PreviewMouseUp(int x, int y) {
    if (fPages.empty() || fScale <= 0) return;
    TPage& pg = ActivePage();
    if (pg.Def->Effect != peCrop) return;
    const int ux = static_cast<int>(std::nearbyint(fPreview->XScr2Bmp(x) / fScale));
    const int uy = static_cast<int>(std::nearbyint(fPreview->YScr2Bmp(y) / fScale));
    fBuilding = true;
    // min and max order the corners whichever way the drag ran. The batch keeps the four changes
    // to one preview.
    SetValue(pg, 0, std::min(fDragX, ux), true);
    SetValue(pg, 1, std::min(fDragY, uy), true);
    SetValue(pg, 2, std::max(fDragX, ux), true);
    SetValue(pg, 3, std::max(fDragY, uy), true);
    fBuilding = false;
    UpdatePreview();
}

bool TPreviewsDialog::ApplyActivePage() {
    if (fPages.empty() || fReduced.IsEmpty()) return false;
    TPage& pg = ActivePage();
    // OK runs on the full image, scale 1.0, so Len passes the values unscaled.
    const TPreviewArgs args{pg.Def->Params, pg.Values, 1.0};
    const std::string caption = pg.Def->UndoCaption(args);
    const bool autoUndo = fProc.AutoUndo;
    bool saved = false;
    std::string failure;
    try {
        if (autoUndo) {
            // The single undo step is saved before anything changes. saved records whether it
            // exists, so failure handling knows whether to undo.
            fProc.SaveUndo(caption);
            saved = true;
        }
        // The page's operations run as one step: their own steps are off until they end.
        fProc.AutoUndo = false;
        pg.Def->Run(fProc, args);
        fProc.AutoUndo = autoUndo;
        return true;
    } catch (const std::bad_alloc&) {
        failure = "Not enough memory for " + caption + ": the image was left as it was.";
    } catch (const std::exception& e) {
        failure = caption + " failed: " + e.what();
    }
    // Both failure paths restore AutoUndo.
    fProc.AutoUndo = autoUndo;
    if (saved) {
        // Back to the image as it was, and no step left behind.
        fProc.Undo();
        fProc.ClearUndo();
    }
    vcl::ShowMessage(failure);
    return false;
}

void TPreviewsDialog::LoadFilterClick() {
    TPage* pg = FindPage(peUserFilt);
    if (!pg) return;
    vcl::TOpenDialog dlg;
    dlg.Filter = "Filter (*.flt)|*.flt";
    dlg.DefaultExt = "flt";
    if (!dlg.Execute()) return;
    // Loading starts from the current grid. When the file cannot be read as a filter, the grid is
    // left unchanged.
    TGraphFilter f = FilterOf(*pg);
    try {
        if (!LoadFilterFromFile(dlg.FileName, f)) {
            vcl::ShowMessage("\"" + dlg.FileName + "\" is not a filter file.");
            return;
        }
    } catch (const std::exception& e) {
        vcl::ShowMessage("Cannot read \"" + dlg.FileName + "\": " + e.what());
        return;
    }
    // A loaded grid matches no preset, so the preset selection is cleared first.
    if (pg->Presets) pg->Presets->SetItemIndex(-1);
    SetFilterGrid(*pg, f);
}

void TPreviewsDialog::SaveFilterClick() {
    TPage* pg = FindPage(peUserFilt);
    if (!pg) return;
    vcl::TSaveDialog dlg;
    dlg.Filter = "Filter (*.flt)|*.flt";
    dlg.DefaultExt = "flt";
    dlg.Options |= vcl::ofOverwritePrompt;
    if (!dlg.Execute()) return;
    try {
        // The default extension is added when the chosen name lacks one. Write errors are reported
        // and not thrown.
        SaveFilterToFile(dlg.WithDefaultExt(dlg.FileName), FilterOf(*pg));
    } catch (const std::exception& e) {
        vcl::ShowMessage("Cannot save \"" + dlg.FileName + "\": " + e.what());
    }
}

// ---- The entry point ----

bool TPictorProc::DoPreviews(TPreviewEffects pages, bool resizable, int left, int top, int width, int height) {
    TIEBitmap* image = IEBitmap();
    // Without a working bitmap there is nothing to preview.
    if (!image) return false;
    // With a view attached, the view's emptiness decides. Otherwise the bitmap's does.
    if (TPictorView* view = AttachedPictor(); view ? view->IsEmpty() : image->IsEmpty()) return false;
    TPreviewsDialog* dlg = vcl::CreateForm<TPreviewsDialog>(nullptr, *this, pages);
    // Frees the dialog on every return path, exceptions included.
    struct FreeGuard {
        TPreviewsDialog* d;
        ~FreeGuard() { d->Free(); }
    } guard{dlg};
    // A width or height of 0 or less falls back to the dialog's defaults.
    const int w = width > 0 ? width : TPreviewsDialog::DefaultWidth;
    const int h = height > 0 ? height : TPreviewsDialog::DefaultHeight;
    // Without a screen object, a 1920 by 1080 screen is assumed for centring.
    const int sw = vcl::Screen ? vcl::Screen->Width : 1920, sh = vcl::Screen ? vcl::Screen->Height : 1080;
    dlg->BorderStyle = resizable ? vcl::bsSizeable : vcl::bsDialog;
    // Centred only when both left and top are negative. Either side given on its own is kept, and
    // the other is centred by SetBounds.
    dlg->Position = left < 0 && top < 0 ? vcl::poScreenCenter : vcl::poDesigned;
    dlg->SetBounds(left >= 0 ? left : std::max(0, (sw - w) / 2), top >= 0 ? top : std::max(0, (sh - h) / 2), w, h);
    // Cancel leaves the image untouched and returns false. With OK the result is whether the
    // page's operations ran.
    if (dlg->ShowModal() != vcl::mrOk) return false;
    return dlg->ApplyActivePage();
}

} // namespace pictor
