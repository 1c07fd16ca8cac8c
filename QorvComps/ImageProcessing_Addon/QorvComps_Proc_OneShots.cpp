// The one-shot operations: each runs one catalogue filter once on the attached target through
// Process_Apply, so it gets the undo step captioned with the filter's name, the selection, the
// engine's no-change test, combined progress and the completion event.
#include "QorvComps_Proc.h"
#include "QorvComps_Proc_Filter_Lib.h"

namespace qorvcomps {

namespace {

// Real, Int and Bool pick the Variant constructor for each parameter's type; Int narrows the
// argument to int32_t before wrapping it.
Variant Real(double v) { return Variant(v); }
Variant Int(int v) { return Variant(static_cast<int32_t>(v)); }
Variant Bool(bool v) { return Variant(v); }

} // namespace

// Values pass on unchanged (no bounds): the routine that runs the filter decides. The filter
// is freed on every path; a failed apply then reaches the caller.
void TIEProc_EX::RunOneShot(std::unique_ptr<TIEProc_EX_Filter> filter,
                            std::initializer_list<std::pair<const char*, Variant>> values) {
    // Values are set in list order. With an empty list, as for the parameterless filters, the
    // filter runs with whatever values it was created with.
    for (const auto& [name, value] : values) filter->SetParamValue(name, value);
    // The filter is held by the unique_ptr and freed when RunOneShot returns or unwinds.
    // Process_Apply only borrows it through the raw pointer.
    Process_Apply(filter.get());
}

// The vv argument is sent as the filter's AMOUNT value.
void TIEProc_EX::Contrast(double vv) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Contrast>(), {{"AMOUNT", Real(vv)}});
}

void TIEProc_EX::Contrast2(double Amount) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Contrast2>(), {{"AMOUNT", Real(Amount)}});
}

// Each colour is switched on or off by its own flag, so all three false passes a request that
// touches no channel.
void TIEProc_EX::Contrast3(int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Contrast3>(),
               {{"CHANGE", Int(Change)}, {"MIDPOINT", Int(Midpoint)}, {"DORED", Bool(DoRed)},
                {"DOGREEN", Bool(DoGreen)}, {"DOBLUE", Bool(DoBlue)}});
}

void TIEProc_EX::GammaCorrect(double Gamma, pictor::TIEChannels Channel) {
    // The channel set is split into three flags. For example, a set of red and blue gives DORED
    // true, DOGREEN false and DOBLUE true.
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_GammaCorrect>(),
               {{"GAMMA", Real(Gamma)},
                {"DORED", Bool(pictor::IEChannelsHas(Channel, pictor::iecRed))},
                {"DOGREEN", Bool(pictor::IEChannelsHas(Channel, pictor::iecGreen))},
                {"DOBLUE", Bool(pictor::IEChannelsHas(Channel, pictor::iecBlue))}});
}

void TIEProc_EX::UnsharpMask(double Radius, double Amount, double Threshold) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_UnsharpMask>(),
               {{"RADIUS", Real(Radius)}, {"AMOUNT", Real(Amount)}, {"THRESHOLD", Real(Threshold)}});
}

void TIEProc_EX::WhiteBalance_AutoWhite() {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>(), {});
}

void TIEProc_EX::WhiteBalance_coef(double Red, double Green, double Blue) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_WhiteBalance_coef>(),
               {{"RED", Real(Red)}, {"GREEN", Real(Green)}, {"BLUE", Real(Blue)}});
}

void TIEProc_EX::WhiteBalance_GrayWorld() {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>(), {});
}

// The pixel coordinates pass on unchanged as WHITEX and WHITEY. No check against the image size
// happens here.
void TIEProc_EX::WhiteBalance_WhiteAt(int WhiteX, int WhiteY) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>(),
               {{"WHITEX", Int(WhiteX)}, {"WHITEY", Int(WhiteY)}});
}

void TIEProc_EX::HSLvar(int oHue, int oSat, int oLum) {
    // The parameter names are passed exactly as spelled here, mixed case included, to
    // SetParamValue.
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_HSLVar>(),
               {{"Hue", Int(oHue)}, {"Sat", Int(oSat)}, {"Lum", Int(oLum)}});
}

void TIEProc_EX::HSVvar(int oHue, int oSat, int oVal) {
    // Hue and Sat use the same names as HSLvar, but the third value goes under VALUE.
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_HSVVar>(),
               {{"Hue", Int(oHue)}, {"Sat", Int(oSat)}, {"VALUE", Int(oVal)}});
}

void TIEProc_EX::Intensity(int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                           bool DoBlue) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Intensity>(),
               {{"LOLIMIT", Int(LoLimit)}, {"HILIMIT", Int(HiLimit)}, {"CHANGE", Int(Change)},
                {"USEAVERAGERGB", Bool(UseAverageRGB)}, {"DORED", Bool(DoRed)}, {"DOGREEN", Bool(DoGreen)},
                {"DOBLUE", Bool(DoBlue)}});
}

void TIEProc_EX::IntensityRGBAll(int r, int g, int b) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_IntensityRGBAll>(),
               {{"INTENSITYRED", Int(r)}, {"INTENSITYGREEN", Int(g)}, {"INTENSITYBLUE", Int(b)}});
}

void TIEProc_EX::Negative() { RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Negative>(), {}); }

// The Saturation argument is sent under the shorter name SAT.
void TIEProc_EX::AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>(),
               {{"BRIGHTNESS", Int(Brightness)}, {"CONTRAST", Int(Contrast)}, {"SAT", Int(Saturation)}});
}

// The luminance is written first.
void TIEProc_EX::AdjustLumSatHistogram(double Saturation, double Luminance) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>(),
               {{"LUM", Real(Luminance)}, {"SAT", Real(Saturation)}});
}

void TIEProc_EX::AdjustSaturation(int Amount) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AdjustSaturation>(), {{"AMOUNT", Int(Amount)}});
}

// The temperature is sent under the generic name AMOUNT, like the saturation and tint adjustments.
void TIEProc_EX::AdjustTemperature(int temperature) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AdjustTemperature>(), {{"AMOUNT", Int(temperature)}});
}

void TIEProc_EX::AdjustTint(int Amount) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AdjustTint>(), {{"AMOUNT", Int(Amount)}});
}

void TIEProc_EX::AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AutoImageEnhance1>(),
               {{"SUBSAMPLEDSIZE", Int(SubsampledSize)}, {"SLOPE", Int(Slope)}, {"CUT", Int(Cut)},
                {"NEIGHBOUR", Int(Neighbour)}});
}

// Variance is the only real-valued parameter here. Luminance is sent as a flag.
void TIEProc_EX::AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AutoImageEnhance2>(),
               {{"SCALECOUNT", Int(ScaleCount)}, {"SCALECURVE", Int(ScaleCurve)}, {"VARIANCE", Real(Variance)},
                {"SCALEHIGH", Int(ScaleHigh)}, {"LUMINANCE", Bool(Luminance)}});
}

void TIEProc_EX::AutoImageEnhance3(double Gamma, int Saturation) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AutoImageEnhance3>(),
               {{"GAMMA", Real(Gamma)}, {"SATURATION", Int(Saturation)}});
}

// Intensity travels as an integer and rate as a real.
void TIEProc_EX::AutoSharp(int Intensity, double rate) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_AutoSharp>(), {{"INTENSITY", Int(Intensity)}, {"RATE", Real(rate)}});
}

void TIEProc_EX::Blur(double radius) {
    RunOneShot(std::make_unique<TIEProc_EX_Filter_IE_Blur>(), {{"RADIUS", Real(radius)}});
}

} // namespace qorvcomps
