// The filter catalogue's one table and the construction every catalogue class shares.
#include "QorvComps_Proc_Filter_Lib.h"

#include <vector>

namespace qorvcomps {

// Turns kind-tagged catalogue values into variants and builds filters from the constant table
// below. Each table entry pairs a filter ID, a display name, a class name, a span of parameter
// rows, a flag and a factory. Each row holds a name, a type and up to four values whose Kind tells
// how Raw is read. BuildCatalogueFilter walks an entry's rows, creating each parameter and
// applying bounds and a default only where the row has them, while FindCatalogueEntry scans the
// table by ID. This method narrows an Integer to int32_t, reads any nonzero Boolean as true,
// passes a Fixed4 Raw to Variant::Fixed, and gives an empty Variant for None.
Variant TIEProc_EX_CatalogueValue::ToVariant() const {
    switch (Kind) {
    case TIEProc_EX_CatalogueValueKind::Integer: return Variant(static_cast<int32_t>(Raw));
    case TIEProc_EX_CatalogueValueKind::Boolean: return Variant(Raw != 0);
    case TIEProc_EX_CatalogueValueKind::Fixed4: return Variant::Fixed(Raw);
    case TIEProc_EX_CatalogueValueKind::None: break;
    }
    return Variant();
}

namespace {

using K = TIEProc_EX_CatalogueValueKind;
// Used in every column a row leaves empty; BuildCatalogueFilter tests those columns with IsSet
// before applying them.
constexpr TIEProc_EX_CatalogueValue unset{};
// Whole numbers are stored as int64_t here but narrowed to int32_t by ToVariant. The helper is
// also used for pt_double rows, since the row's Type is passed alongside the variant whenever a
// value is applied.
constexpr TIEProc_EX_CatalogueValue I(int64_t v) { return {K::Integer, v}; }
// Stores true as 1 and false as 0, which ToVariant reads back through Raw != 0.
constexpr TIEProc_EX_CatalogueValue B(bool v) { return {K::Boolean, v ? 1 : 0}; }
// Fixed point given in ten-thousandths: F(200) is 0.02.
constexpr TIEProc_EX_CatalogueValue F(int64_t scaled) { return {K::Fixed4, scaled}; }

// Rows marked NC are gathered by BuildCatalogueFilter into the list handed to
// DefineDefNoChangesParams.
constexpr bool NC = true;  // default means no change
// A RUN row is left out of that list.
constexpr bool RUN = false;

// Columns: name, type, initial value, minimum, maximum, default, no change.
constexpr TIEProc_EX_CatalogueParam pSmartFlash[] = {
    {"Amount", pt_Int, I(0), I(0), I(255), I(0), NC},
    {"Radius", pt_Int, I(0), I(1), unset, unset, RUN}, // starts below its own minimum
};
constexpr TIEProc_EX_CatalogueParam pReduceHighlights[] = {
    {"Amount", pt_Int, I(0), I(0), I(255), I(0), NC},
    {"Radius", pt_Int, I(1), I(1), unset, unset, RUN},
};
// Both amount rows are marked NC and enter the no-change list together, while Radius does not.
constexpr TIEProc_EX_CatalogueParam pFillBackLight[] = {
    {"Fill Light Amount", pt_Int, I(0), I(0), I(255), I(0), NC},
    {"Back Light Amount", pt_Int, I(0), I(0), I(255), I(0), NC},
    {"Radius", pt_Int, I(1), I(1), unset, unset, RUN},
};
// Strength has no default, so SetDefValue is never called for it, and with no NC row this filter's
// no-change list stays empty.
constexpr TIEProc_EX_CatalogueParam pAutoColor[] = {
    {"Strength", pt_Int, I(4), I(1), I(10), unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pUnsharpMask[] = {
    {"AMOUNT", pt_double, I(0), I(0), I(5), I(0), NC},
    {"RADIUS", pt_double, I(1), I(1), unset, unset, RUN},
    {"THRESHOLD", pt_double, I(0), I(0), I(1), unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pBlur[] = {
    {"RADIUS", pt_double, I(0), I(0), unset, I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pHSLVar[] = {
    {"Hue", pt_Int, I(0), I(0), I(360), I(0), NC},
    {"Sat", pt_Int, I(0), I(0), I(100), I(0), NC},
    {"Lum", pt_Int, I(0), I(0), I(100), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pHSVVar[] = {
    {"Hue", pt_Int, I(0), I(0), I(360), I(0), NC},
    {"Sat", pt_Int, I(0), I(0), I(100), I(0), NC},
    {"VALUE", pt_Int, I(0), I(0), I(100), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pIntensityRGBAll[] = {
    {"INTENSITYRED", pt_Int, I(0), I(-255), I(255), I(0), NC},
    {"INTENSITYGREEN", pt_Int, I(0), I(-255), I(255), I(0), NC},
    {"INTENSITYBLUE", pt_Int, I(0), I(-255), I(255), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pIntensity[] = {
    {"LOLIMIT", pt_Int, I(0), I(0), I(255), unset, RUN},
    {"HILIMIT", pt_Int, I(0), I(0), I(255), unset, RUN},
    {"CHANGE", pt_Int, I(-255), I(-255), I(255), unset, RUN},
    {"USEAVERAGERGB", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DORED", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOGREEN", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOBLUE", pt_boolean, B(true), unset, unset, unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pContrast[] = {
    {"AMOUNT", pt_double, I(-100), I(-100), I(100), I(-100), NC}, // no change at the minimum
};
constexpr TIEProc_EX_CatalogueParam pContrast2[] = {
    {"AMOUNT", pt_double, I(0), I(0), I(1), I(0), NC},
};
// CHANGE takes its minimum, -255, as both its initial value and its no-change default, while
// MIDPOINT has no default at all.
constexpr TIEProc_EX_CatalogueParam pContrast3[] = {
    {"CHANGE", pt_Int, I(-255), I(-255), I(255), I(-255), NC},
    {"MIDPOINT", pt_Int, I(-100), I(-100), I(100), unset, RUN},
    {"DORED", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOGREEN", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOBLUE", pt_boolean, B(true), unset, unset, unset, RUN},
};
// The minimum is the only fixed-point value in this row; the initial value, the maximum and the
// default are whole numbers. GAMMA therefore spans 0.02 to 10, with 1 as its no-change value.
constexpr TIEProc_EX_CatalogueParam pGammaCorrect[] = {
    {"GAMMA", pt_double, I(1), F(200), I(10), I(1), NC},
    {"DORED", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOGREEN", pt_boolean, B(true), unset, unset, unset, RUN},
    {"DOBLUE", pt_boolean, B(true), unset, unset, unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pAutoSharp[] = {
    {"INTENSITY", pt_Int, I(0), I(0), I(100), unset, RUN},
    {"RATE", pt_double, I(0), I(0), I(1), unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pBrightnessContrastSaturation[] = {
    {"BRIGHTNESS", pt_Int, I(0), I(-100), I(512), I(0), NC},
    {"CONTRAST", pt_Int, I(0), I(-100), I(100), I(0), NC},
    {"SAT", pt_Int, I(0), I(0), I(512), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pAdjustTint[] = {
    {"AMOUNT", pt_Int, I(0), I(-180), I(180), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pAdjustSaturation[] = {
    {"AMOUNT", pt_Int, I(0), I(-100), I(100), I(0), NC},
};
// Unlike most rows, here the no-change value is not 0: the initial value and the default are both
// 7100, inside the range 1000 to 40000.
constexpr TIEProc_EX_CatalogueParam pAdjustTemperature[] = {
    {"AMOUNT", pt_Int, I(7100), I(1000), I(40000), I(7100), NC},
};
constexpr TIEProc_EX_CatalogueParam pAdjustLumSatHistogram[] = {
    {"LUM", pt_double, I(0), I(0), I(1), I(0), NC},
    {"SAT", pt_double, I(0), I(0), I(1), I(0), NC},
};
constexpr TIEProc_EX_CatalogueParam pWhiteBalanceCoef[] = {
    {"RED", pt_double, I(1), I(0), I(1), I(1), NC},
    {"GREEN", pt_double, I(1), I(0), I(1), I(1), NC},
    {"BLUE", pt_double, I(1), I(0), I(1), I(1), NC},
};
// Both coordinates get a lower bound of 0 but no maximum, so only SetMin is called for them.
constexpr TIEProc_EX_CatalogueParam pWhiteBalanceWhiteAt[] = {
    {"WHITEX", pt_Int, I(0), I(0), unset, unset, RUN},
    {"WHITEY", pt_Int, I(0), I(0), unset, unset, RUN},
};
constexpr TIEProc_EX_CatalogueParam pAutoImageEnhance1[] = {
    {"SUBSAMPLEDSIZE", pt_Int, I(60), I(20), unset, unset, RUN},
    {"SLOPE", pt_Int, I(20), I(0), I(90), unset, RUN},
    {"CUT", pt_Int, I(25), I(0), I(100), unset, RUN},
    {"NEIGHBOUR", pt_Int, I(2), I(1), unset, unset, RUN},
};
// VARIANCE starts at F(18000), which in ten-thousandths is 18000 / 10000 = 1.8.
constexpr TIEProc_EX_CatalogueParam pAutoImageEnhance2[] = {
    {"SCALECOUNT", pt_Int, I(3), I(1), unset, unset, RUN},
    {"SCALECURVE", pt_Int, I(2), I(0), I(2), unset, RUN},
    {"VARIANCE", pt_double, F(18000), I(0), unset, unset, RUN},
    {"SCALEHIGH", pt_Int, I(200), I(16), I(250), unset, RUN},
    {"LUMINANCE", pt_boolean, B(true), B(false), B(true), unset, RUN}, // the one boolean with bounds
};
// GAMMA starts at F(3500), which is 0.35, has F(1), which is 0.0001, as its minimum, and has no
// maximum.
constexpr TIEProc_EX_CatalogueParam pAutoImageEnhance3[] = {
    {"GAMMA", pt_double, F(3500), F(1), unset, unset, RUN},
    {"SATURATION", pt_Int, I(80), I(-100), I(100), unset, RUN},
};

// Each instantiation is an argument-free factory that only default-constructs T. An entry stores
// it as its Create member, and CreateCatalogueFilter calls it.
template <class T>
std::unique_ptr<TIEProc_EX_Filter> Make() {
    return std::make_unique<T>();
}

// Used for filters without parameters. BuildCatalogueFilter's loop then adds nothing and leaves
// the no-change list empty.
constexpr std::span<const TIEProc_EX_CatalogueParam> none{};

// Lookup scans this array from the start, so the order matters only if two entries share an ID; in
// that case the earlier one is always returned. Each entry refers to a constexpr row array with
// static storage, so its parameter span stays valid.
const TIEProc_EX_CatalogueEntry kCatalogue[] = {
    {1, "Smart Flash", "TIEProc_EX_Filter_SmartFlash", pSmartFlash, true, Make<TIEProc_EX_Filter_SmartFlash>},
    {2, "Reduce Highlights", "TIEProc_EX_Filter_ReduceHighlights", pReduceHighlights, true,
     Make<TIEProc_EX_Filter_ReduceHighlights>},
    {3, "Fill / Back Light", "TIEProc_EX_Filter_FillBackLight", pFillBackLight, true,
     Make<TIEProc_EX_Filter_FillBackLight>},
    {6, "AutoColor", "TIEProc_EX_Filter_AutoColor", pAutoColor, true, Make<TIEProc_EX_Filter_AutoColor>},
    {1000001, "IE_UNSHARPMASK", "TIEProc_EX_Filter_IE_UnsharpMask", pUnsharpMask, false,
     Make<TIEProc_EX_Filter_IE_UnsharpMask>},
    {1000002, "IE_BLUR", "TIEProc_EX_Filter_IE_Blur", pBlur, false, Make<TIEProc_EX_Filter_IE_Blur>},
    {1000003, "IE_HSLVar", "TIEProc_EX_Filter_IE_HSLVar", pHSLVar, false, Make<TIEProc_EX_Filter_IE_HSLVar>},
    {1000004, "IE_HSVVAR", "TIEProc_EX_Filter_IE_HSVVar", pHSVVar, false, Make<TIEProc_EX_Filter_IE_HSVVar>},
    {1000005, "IE_Negative", "TIEProc_EX_Filter_IE_Negative", none, false, Make<TIEProc_EX_Filter_IE_Negative>},
    {1000006, "IE_INTENSITYRGBALL", "TIEProc_EX_Filter_IE_IntensityRGBAll", pIntensityRGBAll, true,
     Make<TIEProc_EX_Filter_IE_IntensityRGBAll>},
    {1000007, "IE_INTENSITY", "TIEProc_EX_Filter_IE_Intensity", pIntensity, false,
     Make<TIEProc_EX_Filter_IE_Intensity>},
    {1000008, "IE_CONTRAST", "TIEProc_EX_Filter_IE_Contrast", pContrast, false, Make<TIEProc_EX_Filter_IE_Contrast>},
    {1000009, "IE_CONTRAST2", "TIEProc_EX_Filter_IE_Contrast2", pContrast2, false,
     Make<TIEProc_EX_Filter_IE_Contrast2>},
    {1000010, "IE_CONTRAST3", "TIEProc_EX_Filter_IE_Contrast3", pContrast3, false,
     Make<TIEProc_EX_Filter_IE_Contrast3>},
    {1000011, "IE_GAMMACORRECT", "TIEProc_EX_Filter_IE_GammaCorrect", pGammaCorrect, true,
     Make<TIEProc_EX_Filter_IE_GammaCorrect>},
    {1000012, "IE_AUTOSHARP", "TIEProc_EX_Filter_IE_AutoSharp", pAutoSharp, true,
     Make<TIEProc_EX_Filter_IE_AutoSharp>},
    {1000014, "IE_BRIGHTNESS_CONTRAST_SATURATION", "TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation",
     pBrightnessContrastSaturation, true, Make<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>},
    {1000015, "IE_ADJUST_TINT", "TIEProc_EX_Filter_IE_AdjustTint", pAdjustTint, true,
     Make<TIEProc_EX_Filter_IE_AdjustTint>},
    {1000016, "IE_ADJUST_SATURATION", "TIEProc_EX_Filter_IE_AdjustSaturation", pAdjustSaturation, false,
     Make<TIEProc_EX_Filter_IE_AdjustSaturation>},
    {1000017, "IE_ADJUST_TEMPERATURE", "TIEProc_EX_Filter_IE_AdjustTemperature", pAdjustTemperature, true,
     Make<TIEProc_EX_Filter_IE_AdjustTemperature>},
    {1000018, "IE_ADJUST_LUM_SAT_HISTOGRAM", "TIEProc_EX_Filter_IE_AdjustLumSatHistogram", pAdjustLumSatHistogram,
     false, Make<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>},
    {1000019, "IE_WHITEBALANCE_COEF", "TIEProc_EX_Filter_IE_WhiteBalance_coef", pWhiteBalanceCoef, false,
     Make<TIEProc_EX_Filter_IE_WhiteBalance_coef>},
    {1000020, "IE_WHITEBALANCE_GRAYWORLD", "TIEProc_EX_Filter_IE_WhiteBalance_Grayworld", none, false,
     Make<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>},
    {1000021, "IE_WHITEBALANCE_WHITEAT", "TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt", pWhiteBalanceWhiteAt, false,
     Make<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>},
    {1000022, "IE_WHITEBALANCE_AUTOWHITE", "TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite", none, true,
     Make<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>},
    {1000023, "IE_AUTOIMAGEENHANCE1", "TIEProc_EX_Filter_IE_AutoImageEnhance1", pAutoImageEnhance1, true,
     Make<TIEProc_EX_Filter_IE_AutoImageEnhance1>},
    {1000024, "IE_AUTOIMAGEENHANCE2", "TIEProc_EX_Filter_IE_AutoImageEnhance2", pAutoImageEnhance2, true,
     Make<TIEProc_EX_Filter_IE_AutoImageEnhance2>},
    {1000025, "IE_AUTOIMAGEENHANCE3", "TIEProc_EX_Filter_IE_AutoImageEnhance3", pAutoImageEnhance3, true,
     Make<TIEProc_EX_Filter_IE_AutoImageEnhance3>},
};

} // namespace

// The span covers the whole array, whose static storage outlives any caller.
std::span<const TIEProc_EX_CatalogueEntry> FilterCatalogue() { return kCatalogue; }

// Returns a pointer into the static table, valid for the program's life, or nullptr when no entry
// carries the ID.
const TIEProc_EX_CatalogueEntry* FindCatalogueEntry(int32_t id) {
    for (const TIEProc_EX_CatalogueEntry& e : kCatalogue)
        if (e.ID == id) return &e;
    return nullptr;
}

// An unknown ID returns an empty pointer without calling any factory, while a known one returns a
// freshly constructed filter owned by the caller.
std::unique_ptr<TIEProc_EX_Filter> CreateCatalogueFilter(int32_t id) {
    const TIEProc_EX_CatalogueEntry* e = FindCatalogueEntry(id);
    return e ? e->Create() : nullptr;
}

// Overwrites Name, UserCaption and ID, then appends one parameter per row in table order.
// Parameters already in the list are not removed here.
void BuildCatalogueFilter(TIEProc_EX_Filter& filter, const TIEProc_EX_CatalogueEntry& entry) {
    // Marked parameters are collected during the loop and passed in one call at the end, so
    // DefineDefNoChangesParams receives every NC row of the entry together.
    std::vector<TIEProc_EX_Filter_Param*> noChange;
    filter.Name = entry.Name;
    filter.UserCaption = filter.Name;
    filter.ID = entry.ID;
    TIEProc_EX_Filter_Params* params = filter.Params();
    for (const TIEProc_EX_CatalogueParam& row : entry.Params) {
        TIEProc_EX_Filter_Param* p = params->AddParam(row.Name, row.Type);
        // The initial value is applied in the row's own type before any bound is set. Smart
        // Flash's Radius, for example, is given 0 before its minimum of 1.
        p->SetValue(row.Initial.ToVariant(), row.Type);
        // Bounds and the default are applied only when their column holds a value. An unset column
        // leads to no call at all.
        if (row.Min.IsSet()) p->SetMin(row.Min.ToVariant(), row.Type);
        if (row.Max.IsSet()) p->SetMax(row.Max.ToVariant(), row.Type);
        if (row.Default.IsSet()) p->SetDefValue(row.Default.ToVariant());
        // Stores the pointer AddParam returned, so the list names exactly the parameters created
        // by this call.
        if (row.NoChange) noChange.push_back(p);
    }
    // Classes without marked parameters keep an empty list: they always run.
    if (!noChange.empty()) params->DefineDefNoChangesParams(&noChange);
}

} // namespace qorvcomps
