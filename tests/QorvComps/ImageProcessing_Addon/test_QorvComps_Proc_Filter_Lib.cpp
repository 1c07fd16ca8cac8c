/*
 * Pins down the filter catalogue. Each of the 28 catalogue classes is checked against the
 * independent table Expected() for its identity, parameter order, stored value kinds, limits,
 * defaults and no-change marks. ForEachClass walks the AllClasses tuple at compile time and builds
 * each class with its own constructor; ExpectedFor finds its table row by ID. The later tests
 * check how the engine treats these filters: they compare engine runs with the same operation
 * called directly through Direct, check that Clone and collection copies keep the dynamic type,
 * and compare single-thread with eight-thread strip runs. CompareBitmaps returns an empty string
 * for identical bitmaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"
#include "EngineTestSupport.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TPictorProc;
using rtl::TVarKind;
using testimg::CompareBitmaps;

namespace {

// ---- The catalogue as the filters must have it, written out independently of the code's table ----

// A constant with the kind it must be stored as; nullopt = never set.
using V = std::optional<Variant>;
V Int(int32_t v) { return Variant(v); }
V Bool(bool v) { return Variant(v); }
// Fix takes a scaled integer with four decimal places, as the getter tests show: Fix(200) reads
// back as 0.02, Fix(18000) as 1.8, Fix(3500) as 0.35 and Fix(1) as 0.0001.
V Fix(int64_t scaled) { return Variant::Fixed(scaled); }
// For min, max and default, unset means the parameter must not have that limit. A value is always
// expected to be set.
const V unset = std::nullopt;

// noChange says whether the parameter must appear in the filter's default no-change list. Such a
// list makes the engine skip a fresh filter.
struct ExpParam {
    const char* name;
    TIEProc_EX_Filter_Param_Type type;
    V value, min, max, def;
    bool noChange;
};

struct ExpClass {
    int32_t id;
    const char* name;
    const char* className;
    std::vector<ExpParam> params;
};

// Rows are in catalogue order, since TableListsEachClassOnceWithItsLiveChainMark compares
// FilterCatalogue() with this table index by index. IDs 4, 5 and 1000013 are absent on purpose.
const std::vector<ExpClass>& Expected() {
    static const std::vector<ExpClass> table = {
        {1, "Smart Flash", "TIEProc_EX_Filter_SmartFlash",
         {{"Amount", pt_Int, Int(0), Int(0), Int(255), Int(0), true},
          {"Radius", pt_Int, Int(0), Int(1), unset, unset, false}}},
        {2, "Reduce Highlights", "TIEProc_EX_Filter_ReduceHighlights",
         {{"Amount", pt_Int, Int(0), Int(0), Int(255), Int(0), true},
          {"Radius", pt_Int, Int(1), Int(1), unset, unset, false}}},
        {3, "Fill / Back Light", "TIEProc_EX_Filter_FillBackLight",
         {{"Fill Light Amount", pt_Int, Int(0), Int(0), Int(255), Int(0), true},
          {"Back Light Amount", pt_Int, Int(0), Int(0), Int(255), Int(0), true},
          {"Radius", pt_Int, Int(1), Int(1), unset, unset, false}}},
        {6, "AutoColor", "TIEProc_EX_Filter_AutoColor", {{"Strength", pt_Int, Int(4), Int(1), Int(10), unset, false}}},
        {1000001, "IE_UNSHARPMASK", "TIEProc_EX_Filter_IE_UnsharpMask",
         {{"AMOUNT", pt_double, Int(0), Int(0), Int(5), Int(0), true},
          {"RADIUS", pt_double, Int(1), Int(1), unset, unset, false},
          {"THRESHOLD", pt_double, Int(0), Int(0), Int(1), unset, false}}},
        {1000002, "IE_BLUR", "TIEProc_EX_Filter_IE_Blur", {{"RADIUS", pt_double, Int(0), Int(0), unset, Int(0), true}}},
        {1000003, "IE_HSLVar", "TIEProc_EX_Filter_IE_HSLVar",
         {{"Hue", pt_Int, Int(0), Int(0), Int(360), Int(0), true},
          {"Sat", pt_Int, Int(0), Int(0), Int(100), Int(0), true},
          {"Lum", pt_Int, Int(0), Int(0), Int(100), Int(0), true}}},
        {1000004, "IE_HSVVAR", "TIEProc_EX_Filter_IE_HSVVar",
         {{"Hue", pt_Int, Int(0), Int(0), Int(360), Int(0), true},
          {"Sat", pt_Int, Int(0), Int(0), Int(100), Int(0), true},
          {"VALUE", pt_Int, Int(0), Int(0), Int(100), Int(0), true}}},
        {1000005, "IE_Negative", "TIEProc_EX_Filter_IE_Negative", {}},
        {1000006, "IE_INTENSITYRGBALL", "TIEProc_EX_Filter_IE_IntensityRGBAll",
         {{"INTENSITYRED", pt_Int, Int(0), Int(-255), Int(255), Int(0), true},
          {"INTENSITYGREEN", pt_Int, Int(0), Int(-255), Int(255), Int(0), true},
          {"INTENSITYBLUE", pt_Int, Int(0), Int(-255), Int(255), Int(0), true}}},
        {1000007, "IE_INTENSITY", "TIEProc_EX_Filter_IE_Intensity",
         {{"LOLIMIT", pt_Int, Int(0), Int(0), Int(255), unset, false},
          {"HILIMIT", pt_Int, Int(0), Int(0), Int(255), unset, false},
          {"CHANGE", pt_Int, Int(-255), Int(-255), Int(255), unset, false},
          {"USEAVERAGERGB", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DORED", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOGREEN", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOBLUE", pt_boolean, Bool(true), unset, unset, unset, false}}},
        {1000008, "IE_CONTRAST", "TIEProc_EX_Filter_IE_Contrast",
         {{"AMOUNT", pt_double, Int(-100), Int(-100), Int(100), Int(-100), true}}},
        {1000009, "IE_CONTRAST2", "TIEProc_EX_Filter_IE_Contrast2",
         {{"AMOUNT", pt_double, Int(0), Int(0), Int(1), Int(0), true}}},
        {1000010, "IE_CONTRAST3", "TIEProc_EX_Filter_IE_Contrast3",
         {{"CHANGE", pt_Int, Int(-255), Int(-255), Int(255), Int(-255), true},
          {"MIDPOINT", pt_Int, Int(-100), Int(-100), Int(100), unset, false},
          {"DORED", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOGREEN", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOBLUE", pt_boolean, Bool(true), unset, unset, unset, false}}},
        {1000011, "IE_GAMMACORRECT", "TIEProc_EX_Filter_IE_GammaCorrect",
         {{"GAMMA", pt_double, Int(1), Fix(200), Int(10), Int(1), true},
          {"DORED", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOGREEN", pt_boolean, Bool(true), unset, unset, unset, false},
          {"DOBLUE", pt_boolean, Bool(true), unset, unset, unset, false}}},
        {1000012, "IE_AUTOSHARP", "TIEProc_EX_Filter_IE_AutoSharp",
         {{"INTENSITY", pt_Int, Int(0), Int(0), Int(100), unset, false},
          {"RATE", pt_double, Int(0), Int(0), Int(1), unset, false}}},
        {1000014, "IE_BRIGHTNESS_CONTRAST_SATURATION", "TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation",
         {{"BRIGHTNESS", pt_Int, Int(0), Int(-100), Int(512), Int(0), true},
          {"CONTRAST", pt_Int, Int(0), Int(-100), Int(100), Int(0), true},
          {"SAT", pt_Int, Int(0), Int(0), Int(512), Int(0), true}}},
        {1000015, "IE_ADJUST_TINT", "TIEProc_EX_Filter_IE_AdjustTint",
         {{"AMOUNT", pt_Int, Int(0), Int(-180), Int(180), Int(0), true}}},
        {1000016, "IE_ADJUST_SATURATION", "TIEProc_EX_Filter_IE_AdjustSaturation",
         {{"AMOUNT", pt_Int, Int(0), Int(-100), Int(100), Int(0), true}}},
        {1000017, "IE_ADJUST_TEMPERATURE", "TIEProc_EX_Filter_IE_AdjustTemperature",
         {{"AMOUNT", pt_Int, Int(7100), Int(1000), Int(40000), Int(7100), true}}},
        {1000018, "IE_ADJUST_LUM_SAT_HISTOGRAM", "TIEProc_EX_Filter_IE_AdjustLumSatHistogram",
         {{"LUM", pt_double, Int(0), Int(0), Int(1), Int(0), true},
          {"SAT", pt_double, Int(0), Int(0), Int(1), Int(0), true}}},
        {1000019, "IE_WHITEBALANCE_COEF", "TIEProc_EX_Filter_IE_WhiteBalance_coef",
         {{"RED", pt_double, Int(1), Int(0), Int(1), Int(1), true},
          {"GREEN", pt_double, Int(1), Int(0), Int(1), Int(1), true},
          {"BLUE", pt_double, Int(1), Int(0), Int(1), Int(1), true}}},
        {1000020, "IE_WHITEBALANCE_GRAYWORLD", "TIEProc_EX_Filter_IE_WhiteBalance_Grayworld", {}},
        {1000021, "IE_WHITEBALANCE_WHITEAT", "TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt",
         {{"WHITEX", pt_Int, Int(0), Int(0), unset, unset, false},
          {"WHITEY", pt_Int, Int(0), Int(0), unset, unset, false}}},
        {1000022, "IE_WHITEBALANCE_AUTOWHITE", "TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite", {}},
        {1000023, "IE_AUTOIMAGEENHANCE1", "TIEProc_EX_Filter_IE_AutoImageEnhance1",
         {{"SUBSAMPLEDSIZE", pt_Int, Int(60), Int(20), unset, unset, false},
          {"SLOPE", pt_Int, Int(20), Int(0), Int(90), unset, false},
          {"CUT", pt_Int, Int(25), Int(0), Int(100), unset, false},
          {"NEIGHBOUR", pt_Int, Int(2), Int(1), unset, unset, false}}},
        {1000024, "IE_AUTOIMAGEENHANCE2", "TIEProc_EX_Filter_IE_AutoImageEnhance2",
         {{"SCALECOUNT", pt_Int, Int(3), Int(1), unset, unset, false},
          {"SCALECURVE", pt_Int, Int(2), Int(0), Int(2), unset, false},
          {"VARIANCE", pt_double, Fix(18000), Int(0), unset, unset, false},
          {"SCALEHIGH", pt_Int, Int(200), Int(16), Int(250), unset, false},
          {"LUMINANCE", pt_boolean, Bool(true), Bool(false), Bool(true), unset, false}}},
        {1000025, "IE_AUTOIMAGEENHANCE3", "TIEProc_EX_Filter_IE_AutoImageEnhance3",
         {{"GAMMA", pt_double, Fix(3500), Fix(1), unset, unset, false},
          {"SATURATION", pt_Int, Int(80), Int(-100), Int(100), unset, false}}},
    };
    return table;
}

// Same kind and same value (an integer 1 and a fixed-point 1.0000 differ).
void ExpectVariant(const Variant& got, const V& want, const std::string& what) {
    // An unset expectation fails here, so callers test has_value before passing a min, max or
    // default.
    ASSERT_TRUE(want.has_value()) << what;
    // Comparing kind names first makes Int(1) and a fixed-point 1.0000 count as different even
    // though they are numerically equal.
    EXPECT_EQ(Variant::KindName(got.Kind()), std::string(Variant::KindName(want->Kind()))) << what;
    EXPECT_TRUE(got.SameValue(*want)) << what << ": " << got.AsString() << " vs " << want->AsString();
}

// Every catalogue class, for the typed checks.
using AllClasses = std::tuple<
    TIEProc_EX_Filter_SmartFlash, TIEProc_EX_Filter_ReduceHighlights, TIEProc_EX_Filter_FillBackLight,
    TIEProc_EX_Filter_AutoColor, TIEProc_EX_Filter_IE_UnsharpMask, TIEProc_EX_Filter_IE_Blur,
    TIEProc_EX_Filter_IE_HSLVar, TIEProc_EX_Filter_IE_HSVVar, TIEProc_EX_Filter_IE_Negative,
    TIEProc_EX_Filter_IE_IntensityRGBAll, TIEProc_EX_Filter_IE_Intensity, TIEProc_EX_Filter_IE_Contrast,
    TIEProc_EX_Filter_IE_Contrast2, TIEProc_EX_Filter_IE_Contrast3, TIEProc_EX_Filter_IE_GammaCorrect,
    TIEProc_EX_Filter_IE_AutoSharp, TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation,
    TIEProc_EX_Filter_IE_AdjustTint, TIEProc_EX_Filter_IE_AdjustSaturation, TIEProc_EX_Filter_IE_AdjustTemperature,
    TIEProc_EX_Filter_IE_AdjustLumSatHistogram, TIEProc_EX_Filter_IE_WhiteBalance_coef,
    TIEProc_EX_Filter_IE_WhiteBalance_Grayworld, TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt,
    TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite, TIEProc_EX_Filter_IE_AutoImageEnhance1,
    TIEProc_EX_Filter_IE_AutoImageEnhance2, TIEProc_EX_Filter_IE_AutoImageEnhance3>;

// Calls fn(filter created by its own class's constructor, class name) for every class.
template <size_t I = 0>
void ForEachClass(const std::function<void(std::unique_ptr<TIEProc_EX_Filter>, const std::type_info&)>& fn) {
    if constexpr (I < std::tuple_size_v<AllClasses>) {
        using T = std::tuple_element_t<I, AllClasses>;
        // The static type_info goes along so callers can compare it with the dynamic type of a
        // clone.
        fn(std::make_unique<T>(), typeid(T));
        ForEachClass<I + 1>(fn);
    }
}

// Linear search by ID. Returns nullptr for an ID not in the table.
const ExpClass* ExpectedFor(int32_t id) {
    for (const ExpClass& c : Expected())
        if (c.id == id) return &c;
    return nullptr;
}

using enginetest::Direct;

using enginetest::ProgressLog;

// Rectangles are inclusive, so the right and bottom edges are Width - 1 and Height - 1.
TRect Whole(const TIEBitmap& b) { return rtl::Rect(0, 0, b.Width() - 1, b.Height() - 1); }

} // namespace

// ---- The catalogue ----

TEST(FilterCatalogue, EveryClassCarriesItsIdentityAndParametersAsCatalogued) {
    int seen = 0;
    ForEachClass([&](std::unique_ptr<TIEProc_EX_Filter> f, const std::type_info&) {
        ++seen;
        // The ID alone selects the expected row. An ID missing from the table stops this class's
        // checks.
        const ExpClass* exp = ExpectedFor(f->ID);
        ASSERT_NE(exp, nullptr) << "unexpected ID " << f->ID;
        SCOPED_TRACE(exp->className);
        EXPECT_EQ(f->ClassName(), exp->className);
        EXPECT_EQ(f->Name, exp->name);
        EXPECT_EQ(f->UserCaption, exp->name);
        EXPECT_TRUE(f->Active);
        EXPECT_EQ(f->Channels_Flags, ChannelsSet({ch_Red, ch_Green, ch_Blue}));
        EXPECT_FALSE(f->Locked());

        const TIEProc_EX_Filter_Params* ps = f->Params();
        // Each class has the base's three flag parameters followed by its own catalogued
        // parameters, in table order.
        ASSERT_EQ(ps->Count(), 3 + static_cast<int>(exp->params.size()));
        // The base's three flag parameters come first, unchanged.
        EXPECT_EQ(ps->GetParam(0)->Name, "Flags_ID1_FullApply");
        EXPECT_EQ(ps->GetParam(1)->Name, "Flags_ID2_PreviewID");
        EXPECT_EQ(ps->GetParam(2)->Name, "Flags_ID3_PreviewScale");
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(ps->GetParam(i)->IsFlag());
        // A fresh filter is a full apply (FullApply true) at preview scale 1.0.
        EXPECT_TRUE(ps->GetParam(0)->GetValue_bool(qt_Value));
        EXPECT_DOUBLE_EQ(ps->GetParam(2)->GetValue_double(qt_Value), 1.0);

        size_t expectedNoChange = 0;
        for (size_t i = 0; i < exp->params.size(); ++i) {
            const ExpParam& e = exp->params[i];
            const TIEProc_EX_Filter_Param* p = ps->GetParam(3 + static_cast<int>(i));
            const std::string what = std::string(exp->name) + "." + e.name;
            EXPECT_EQ(p->Name, e.name) << what;
            EXPECT_FALSE(p->IsFlag()) << what;
            EXPECT_EQ(p->UserCaption, "") << what;
            EXPECT_EQ(p->ID, 0) << what;
            EXPECT_EQ(p->ValueType(), e.type) << what;
            EXPECT_TRUE(p->ValueAssigned()) << what;
            ExpectVariant(p->Value(), e.value, what + " value");
            EXPECT_EQ(p->Has_Min(), e.min.has_value()) << what;
            if (e.min) ExpectVariant(p->Min(), e.min, what + " min");
            EXPECT_EQ(p->Has_Max(), e.max.has_value()) << what;
            if (e.max) ExpectVariant(p->Max(), e.max, what + " max");
            EXPECT_EQ(p->Has_Default(), e.def.has_value()) << what;
            if (e.def) ExpectVariant(p->DefValue(), e.def, what + " default");
            // Checks each parameter's membership in the no-change list and counts the marked ones.
            // The list's total size must then match that count, so no extra entries slip in.
            EXPECT_EQ(ps->IsParamDefNoChange(p), e.noChange) << what;
            if (e.noChange) ++expectedNoChange;
        }
        EXPECT_EQ(ps->DefaultNoChangeParams().size(), expectedNoChange);
    });
    // 28 is the number of types in AllClasses.
    EXPECT_EQ(seen, 28);
}

TEST(FilterCatalogue, TableListsEachClassOnceWithItsLiveChainMark) {
    const auto cat = FilterCatalogue();
    ASSERT_EQ(cat.size(), Expected().size());
    // The fourteen classes of the colour-correction window's chain.
    const std::vector<int32_t> live = {1,       2,       3,       6,       1000006, 1000011, 1000012,
                                       1000014, 1000015, 1000017, 1000022, 1000023, 1000024, 1000025};
    int liveCount = 0;
    for (size_t i = 0; i < cat.size(); ++i) {
        // Catalogue order must match the table row for row.
        EXPECT_EQ(cat[i].ID, Expected()[i].id);
        EXPECT_STREQ(cat[i].ClassName, Expected()[i].className);
        const bool isLive = std::find(live.begin(), live.end(), cat[i].ID) != live.end();
        EXPECT_EQ(cat[i].LiveChain, isLive) << cat[i].Name;
        liveCount += cat[i].LiveChain;
        // The factory builds the class the entry names.
        auto f = CreateCatalogueFilter(cat[i].ID);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ClassName(), cat[i].ClassName);
        EXPECT_EQ(FindCatalogueEntry(cat[i].ID), &cat[i]);
    }
    EXPECT_EQ(liveCount, 14);
    // IDs the engine knows without a class, and unknown IDs.
    for (int32_t id : {0, 4, 5, 7, 1000000, 1000013, 1000026}) {
        EXPECT_EQ(FindCatalogueEntry(id), nullptr) << id;
        EXPECT_EQ(CreateCatalogueFilter(id), nullptr) << id;
    }
}

TEST(FilterCatalogue, ValuesReadThroughTheGettersAsUsersSeeThem) {
    TIEProc_EX_Filter_IE_GammaCorrect g;
    const TIEProc_EX_Filter_Param* gamma = g.Params()->Param_Byname("GAMMA");
    ASSERT_NE(gamma, nullptr);
    double lo = 0, hi = 0;
    bool ok = false;
    gamma->GetMinMax_double(lo, hi, ok);
    // The minimum stored as Fix(200) reads back through the double getter as 0.02.
    EXPECT_DOUBLE_EQ(lo, 0.02);
    EXPECT_DOUBLE_EQ(hi, 10.0);
    EXPECT_TRUE(gamma->ValueIsDefault());

    TIEProc_EX_Filter_IE_AutoImageEnhance2 e2;
    EXPECT_DOUBLE_EQ(e2.Params()->Param_Byname("VARIANCE")->GetValue_double(qt_Value), 1.8);
    TIEProc_EX_Filter_IE_AutoImageEnhance3 e3;
    EXPECT_DOUBLE_EQ(e3.Params()->Param_Byname("GAMMA")->GetValue_double(qt_Value), 0.35);
    EXPECT_DOUBLE_EQ(e3.Params()->Param_Byname("GAMMA")->GetValue_double(qt_Min), 0.0001);
    EXPECT_EQ(e3.Params()->Param_Byname("GAMMA")->GetValue_int(qt_Value), 0); // 0.35 rounds to 0

    // A pt_double parameter holding the integer 0 until set, and reading as 0.0.
    TIEProc_EX_Filter_IE_UnsharpMask u;
    const TIEProc_EX_Filter_Param* amount = u.Params()->Param_Byname("AMOUNT");
    // The stored kind stays Integer even though the parameter's type is pt_double. The double
    // getter converts it on read.
    EXPECT_EQ(amount->Value().Kind(), TVarKind::Integer);
    EXPECT_DOUBLE_EQ(amount->GetValue_double(qt_Value), 0.0);
    // Set to 0.0 as a real, it still equals its integer default.
    u.SetParamValue("AMOUNT", Variant(0.0));
    // ValueIsDefault compares numerically across kinds, so a real 0.0 matches the integer default
    // 0.
    EXPECT_TRUE(u.Params()->Param_Byname("AMOUNT")->ValueIsDefault());

    // Smart Flash "Radius" starts below its own minimum: nothing clamps.
    TIEProc_EX_Filter_SmartFlash sf;
    // The stored value 0 lies below the minimum of 1, and neither construction nor reading clamps
    // it.
    EXPECT_EQ(sf.Params()->Param_Byname("Radius")->GetValue_int(qt_Value), 0);
    EXPECT_EQ(sf.Params()->Param_Byname("Radius")->GetValue_int(qt_Min), 1);
}

TEST(FilterCatalogue, NamesAreCaseSensitive) {
    TIEProc_EX_Filter_IE_HSLVar hsl;
    // Lookup is exact: the HSL filter's "Lum" is found while "LUM" is not, even though other
    // filters use upper case.
    EXPECT_NE(hsl.Params()->Param_Byname("Lum"), nullptr);
    EXPECT_EQ(hsl.Params()->Param_Byname("LUM"), nullptr);
    TIEProc_EX_Filter_IE_HSVVar hsv;
    EXPECT_NE(hsv.Params()->Param_Byname("VALUE"), nullptr);
    EXPECT_EQ(hsv.Params()->Param_Byname("Value"), nullptr);
    TIEProc_EX_Filter_SmartFlash sf;
    EXPECT_EQ(sf.Params()->Param_Byname("RADIUS"), nullptr);
    // A name that is not the filter's does nothing through SetParamValue.
    sf.SetParamValue("amount", Variant(int32_t(50)));
    EXPECT_EQ(sf.Params()->Param_Byname("Amount")->GetValue_int(qt_Value), 0);
}

TEST(FilterCatalogue, ClearParamsLeavesOnlyTheFlags) {
    TIEProc_EX_Filter_IE_Intensity f;
    // ClearParams drops the class's own parameters but keeps the three flags, and it also empties
    // the no-change list.
    f.ClearParams();
    ASSERT_EQ(f.Params()->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.Params()->GetParam(i)->IsFlag());
    TIEProc_EX_Filter_IE_IntensityRGBAll g;
    g.ClearParams();
    EXPECT_TRUE(g.Params()->DefaultNoChangeParams().empty());
}

// ---- Class identity ----

TEST(FilterCatalogue, CloneKeepsClassAndContent) {
    ForEachClass([](std::unique_ptr<TIEProc_EX_Filter> f, const std::type_info& type) {
        SCOPED_TRACE(f->ClassName());
        // Changed content must travel with the copy.
        f->Active = false;
        f->UserCaption = "caption of " + f->Name;
        // Only classes with their own parameters get one changed. The first own parameter is set
        // to 7 in its own declared type, so the copy has non-default content to carry.
        if (f->Params()->Count() > 3) {
            TIEProc_EX_Filter_Param* own = f->Params()->GetParam(3);
            own->SetValue(Variant(int32_t(7)), own->ValueType());
        }
        std::unique_ptr<TIEProc_EX_Filter> c = f->Clone();
        ASSERT_NE(c, nullptr);
        const TIEProc_EX_Filter& cref = *c;
        EXPECT_TRUE(typeid(cref) == type);
        EXPECT_EQ(c->ClassName(), f->ClassName());
        EXPECT_EQ(c->ID, f->ID);
        EXPECT_EQ(c->Name, f->Name);
        EXPECT_EQ(c->UserCaption, f->UserCaption);
        EXPECT_FALSE(c->Active);
        // Every parameter must be a separate object with an equal value and the same no-change
        // membership.
        ASSERT_EQ(c->Params()->Count(), f->Params()->Count());
        for (int i = 0; i < f->Params()->Count(); ++i) {
            EXPECT_NE(c->Params()->GetParam(i), f->Params()->GetParam(i)); // a deep copy
            EXPECT_TRUE(c->Params()->GetParam(i)->SameValue(f->Params()->GetParam(i)));
            EXPECT_EQ(c->Params()->IsParamDefNoChange(c->Params()->GetParam(i)),
                      f->Params()->IsParamDefNoChange(f->Params()->GetParam(i)));
        }
        // A copy of the copy still is the class.
        std::unique_ptr<TIEProc_EX_Filter> cc = c->Clone();
        const TIEProc_EX_Filter& ccref = *cc;
        EXPECT_TRUE(typeid(ccref) == type);
    });
}

TEST(FilterCatalogue, DynamicCastFindsTheClassAfterCloneAndCollectionCopy) {
    TIEProc_EX_Filter_Collection col;
    col.AddFilter();
    col.SetFilter(0, new TIEProc_EX_Filter_IE_GammaCorrect());
    col.AddFilter();
    col.SetFilter(1, new TIEProc_EX_Filter_SmartFlash());
    TIEProc_EX_Filter_Collection copy;
    // Assign on the collection must clone each filter so the concrete classes survive the copy.
    copy.Assign(&col);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_NE(dynamic_cast<TIEProc_EX_Filter_IE_GammaCorrect*>(copy.GetFilter(0)), nullptr);
    EXPECT_EQ(dynamic_cast<TIEProc_EX_Filter_SmartFlash*>(copy.GetFilter(0)), nullptr);
    EXPECT_NE(dynamic_cast<TIEProc_EX_Filter_SmartFlash*>(copy.GetFilter(1)), nullptr);
    // Catalogue classes are plain filters, not custom ones the engine would call Process on.
    EXPECT_EQ(dynamic_cast<TIEProc_EX_Filter_BaseCustom*>(copy.GetFilter(1)), nullptr);
}

// ---- Which fresh filters the engine skips and which it runs ----

TEST(FilterCatalogue, FreshFiltersWithANoChangeListAreSkipped) {
    // 18 is the number of classes in the table with at least one noChange parameter.
    auto bmp = testimg::PhotoLike(24, 16);
    int skipped = 0;
    ForEachClass([&](std::unique_ptr<TIEProc_EX_Filter> f, const std::type_info&) {
        if (f->Params()->DefaultNoChangeParams().empty()) return;
        SCOPED_TRACE(f->ClassName());
        ++skipped;
        // Each such fresh filter counts as no-change, so the engine leaves the bitmap untouched
        // and reports only 100.
        EXPECT_TRUE(IsFilterNoChange(f.get()));
        auto work = testimg::Clone(*bmp);
        TBE e;
        ProgressLog log;
        e.OnProgress = log.Event();
        e.ExecFilter(nullptr, f.get(), work.get(), Whole(*work));
        EXPECT_EQ(CompareBitmaps(*work, *bmp), "");
        EXPECT_EQ(log.calls, std::vector<int>{100});
    });
    EXPECT_EQ(skipped, 18);
}

TEST(FilterCatalogue, SkipHoldsEvenWhereTheDefaultWouldChangePixels) {
    // "IE_CONTRAST" at -100 and "IE_CONTRAST3" at -255 are no-change marks, though the operations
    // at those values flatten the picture.
    struct Case {
        std::unique_ptr<TIEProc_EX_Filter> filter;
        std::function<void(TPictorProc&)> op;
        const char* param;
        Variant runValue;
    };
    std::vector<Case> cases;
    // Each case pairs a filter with the direct operation at its default value, the parameter to
    // move, and a value that takes it off the default.
    cases.push_back({std::make_unique<TIEProc_EX_Filter_IE_Contrast>(), [](TPictorProc& p) { p.Contrast(-100); },
                     "AMOUNT", Variant(0.0)});
    cases.push_back({std::make_unique<TIEProc_EX_Filter_IE_Contrast3>(),
                     [](TPictorProc& p) { p.Contrast3(-255, -100, true, true, true); }, "CHANGE", Variant(int32_t(0))});
    auto bmp = testimg::PhotoLike(20, 12);
    for (Case& c : cases) {
        SCOPED_TRACE(c.filter->ClassName());
        auto direct = testimg::Clone(*bmp);
        Direct(*direct, c.op);
        // Without a visible change from the direct call, the skip below would prove nothing.
        ASSERT_NE(CompareBitmaps(*direct, *bmp), "") << "the fixture must show the skip";
        auto work = testimg::Clone(*bmp);
        TBE e;
        e.ExecFilter(nullptr, c.filter.get(), work.get(), Whole(*work));
        EXPECT_EQ(CompareBitmaps(*work, *bmp), "");
        // Off its default, the filter runs.
        c.filter->SetParamValue(c.param, c.runValue);
        EXPECT_FALSE(IsFilterNoChange(c.filter.get()));
    }
}

TEST(FilterCatalogue, GammaCorrectIsSkippedUntilGammaDiffersFromOne) {
    auto bmp = testimg::Gradient(16, 8);
    TIEProc_EX_Filter_IE_GammaCorrect f;
    TBE e;
    auto work = testimg::Clone(*bmp);
    f.SetParamValue("GAMMA", Variant(1.0)); // a real 1.0 still equals the integer default
    e.ExecFilter(nullptr, &f, work.get(), Whole(*work));
    EXPECT_EQ(CompareBitmaps(*work, *bmp), "");
    // At 1.2 the filter runs and must equal GammaCorrect on the red, green and blue channels, as
    // the direct call does.
    f.SetParamValue("GAMMA", Variant(1.2));
    e.ExecFilter(nullptr, &f, work.get(), Whole(*work));
    auto direct = testimg::Clone(*bmp);
    Direct(*direct, [](TPictorProc& p) {
        p.GammaCorrect(1.2, pictor::IEChannelsOf({pictor::iecRed, pictor::iecGreen, pictor::iecBlue}));
    });
    EXPECT_NE(CompareBitmaps(*direct, *bmp), "");
    EXPECT_EQ(CompareBitmaps(*work, *direct), "");
}

// These nine classes, with AutoColor tested next, are the ten that have no no-change list. Each
// must run at once with its catalogued values, for example IE_AUTOIMAGEENHANCE2's VARIANCE
// Fix(18000) reaching the operation as 1.8.
TEST(FilterCatalogue, FreshFiltersWithoutANoChangeListRunTheirOperationAtOnce) {
    // The catalogued initial values handed to the operation; a fresh filter is a full apply
    // (FullApply True, null preview GUID), so whole-image operations run on the bitmap itself.
    const std::vector<std::pair<int32_t, std::function<void(TPictorProc&)>>> runs = {
        {1000005, [](TPictorProc& p) { p.Negative(); }},
        {1000007, [](TPictorProc& p) { p.Intensity(0, 0, -255, true, true, true, true); }},
        {1000012, [](TPictorProc& p) { p.AutoSharp(0, 0.0); }},
        {1000020, [](TPictorProc& p) { p.WhiteBalance_GrayWorld(); }},
        {1000021, [](TPictorProc& p) { p.WhiteBalance_WhiteAt(0, 0); }},
        {1000022, [](TPictorProc& p) { p.WhiteBalance_AutoWhite(); }},
        {1000023, [](TPictorProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); }},
        {1000024, [](TPictorProc& p) { p.AutoImageEnhance2(3, 2, 1.8, 200, true); }},
        {1000025, [](TPictorProc& p) { p.AutoImageEnhance3(0.35, 80); }},
    };
    auto bmp = testimg::PhotoLike(40, 30, 11);
    int changed = 0;
    for (const auto& [id, op] : runs) {
        auto f = CreateCatalogueFilter(id);
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(f->ClassName());
        EXPECT_TRUE(f->Params()->DefaultNoChangeParams().empty());
        EXPECT_FALSE(IsFilterNoChange(f.get()));
        auto work = testimg::Clone(*bmp);
        TBE e;
        e.ExecFilter(nullptr, f.get(), work.get(), Whole(*work));
        auto direct = testimg::Clone(*bmp);
        Direct(*direct, op);
        EXPECT_EQ(CompareBitmaps(*work, *direct), "");
        // Counts the runs that changed the picture. Some operations may leave it as it was, so
        // only a lower bound is checked afterwards.
        changed += CompareBitmaps(*work, *bmp) != "";
    }
    // Most of them visibly change a photo-like picture (which ones is the operations' business).
    EXPECT_GE(changed, 5);
}

TEST(FilterCatalogue, FreshAutoColorRuns) {
    TIEProc_EX_Filter_AutoColor f;
    EXPECT_TRUE(f.Params()->DefaultNoChangeParams().empty());
    EXPECT_FALSE(IsFilterNoChange(&f));
    // A nearly neutral picture with a slight warm cast: the pixels whose cast stays under the
    // tolerance steer the zone estimates, so the colour balance gets shifts to apply.
    auto bmp = std::make_unique<TIEBitmap>(48, 32, pictor::ie24RGB);
    testimg::Rng rng(9);
    for (int y = 0; y < bmp->Height(); ++y) {
        uint8_t* row = bmp->ScanLine(y);
        for (int x = 0; x < bmp->Width(); ++x) {
            // A horizontal ramp from 20 at x = 0 to 235 at x = 47. The first byte sits 6 below it
            // and the third 6 above, each with noise of plus or minus 2, clamped to 0..255.
            const int g = 20 + (x * 215) / (bmp->Width() - 1);
            row[3 * x + 0] = static_cast<uint8_t>(std::max(0, g - 6 + rng.Int(-2, 2)));
            row[3 * x + 1] = static_cast<uint8_t>(g + rng.Int(-2, 2));
            row[3 * x + 2] = static_cast<uint8_t>(std::min(255, g + 6 + rng.Int(-2, 2)));
        }
    }
    auto work = testimg::Clone(*bmp);
    TBE e;
    ProgressLog log;
    e.OnProgress = log.Event();
    e.ExecFilter(nullptr, &f, work.get(), Whole(*work));
    EXPECT_NE(CompareBitmaps(*work, *bmp), "");
    ASSERT_FALSE(log.calls.empty());
    // Progress may include intermediate steps, but it must end at 100.
    EXPECT_EQ(log.calls.back(), 100);
}

// ---- Pointwise filters on one and on eight strip threads ----

TEST(FilterCatalogue, PointwiseFiltersGiveTheSameResultOnOneAndEightThreads) {
    struct Setting {
        int32_t id;
        std::vector<std::pair<const char*, Variant>> values;
    };
    const std::vector<Setting> settings = {
        {1000003, {{"Hue", Variant(int32_t(40))}, {"Sat", Variant(int32_t(20))}, {"Lum", Variant(int32_t(10))}}},
        {1000004, {{"Hue", Variant(int32_t(300))}, {"Sat", Variant(int32_t(30))}, {"VALUE", Variant(int32_t(15))}}},
        {1000005, {}},
        {1000006,
         {{"INTENSITYRED", Variant(int32_t(10))}, {"INTENSITYGREEN", Variant(int32_t(0))},
          {"INTENSITYBLUE", Variant(int32_t(-10))}}},
        {1000007, {{"LOLIMIT", Variant(int32_t(40))}, {"HILIMIT", Variant(int32_t(200))}, {"CHANGE", Variant(int32_t(30))}}},
        {1000010, {{"CHANGE", Variant(int32_t(60))}, {"MIDPOINT", Variant(int32_t(10))}}},
        {1000011, {{"GAMMA", Variant(1.2)}, {"DOGREEN", Variant(false)}}},
        {1000014,
         {{"BRIGHTNESS", Variant(int32_t(15))}, {"CONTRAST", Variant(int32_t(20))}, {"SAT", Variant(int32_t(30))}}},
        {1000015, {{"AMOUNT", Variant(int32_t(20))}}},
        {1000016, {{"AMOUNT", Variant(int32_t(-40))}}},
        {1000017, {{"AMOUNT", Variant(int32_t(6000))}}},
        {1000019, {{"RED", Variant(0.9)}, {"GREEN", Variant(0.8)}, {"BLUE", Variant(0.7)}}},
    };
    // Odd sizes so that eight strips cannot split the rows evenly.
    auto bmp = testimg::PhotoLike(37, 83, 3);
    // Whole bitmap and a partial rectangle whose strips do not start on row 0.
    const std::vector<TRect> rects = {Whole(*bmp), rtl::Rect(5, 7, 30, 70)};
    for (const Setting& s : settings) {
        auto f = CreateCatalogueFilter(s.id);
        ASSERT_NE(f, nullptr);
        for (const auto& [name, value] : s.values) {
            ASSERT_NE(f->Params()->Param_Byname(name), nullptr) << name;
            f->SetParamValue(name, value);
        }
        // Each setting must take the filter off its no-change state, or the engine would skip it
        // and the comparison would be trivial.
        ASSERT_FALSE(IsFilterNoChange(f.get())) << f->ClassName();
        for (const TRect& r : rects) {
            SCOPED_TRACE(f->ClassName() + " rect top " + std::to_string(r.Top));
            auto single = testimg::Clone(*bmp);
            TBE one;
            one.ExecFilter(nullptr, f.get(), single.get(), r);
            EXPECT_NE(CompareBitmaps(*single, *bmp), "") << "the setting must change the fixture";

            auto multi = testimg::Clone(*bmp);
            TBE eight;
            eight.SetMultiThreadEnabled(true);
            eight.SetMultiThreadNrThreads(8);
            // With eight threads and omAddExtraThreads set on the engine, the custom thread-info
            // event below records what the engine decided for this filter.
            eight.SetMultiThreadDefOverlapMethod(omAddExtraThreads);
            TIEProc_EX_Filter_MultiThreadEnabled decided = mtDisabled;
            uint32_t threads = 0;
            eight.OnFilter_CustomMultiThreadInfo = TIEProc_Ex_CustomMultiThreadInfoEvent(
                [&](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t& n, uint32_t&, bool&,
                    TIEMultiProc_EX_OverlapMethod&) {
                    decided = mt;
                    threads = n;
                });
            bool sawStripRun = false;
            eight.OnProgress = pictor::TIEProgressEvent(
                [&](rtl::TObject*, int) { sawStripRun = sawStripRun || eight.MultiIsRunning(); });
            eight.ExecFilter(nullptr, f.get(), multi.get(), r);
            EXPECT_EQ(decided, mtAlwaysEnabled);
            EXPECT_EQ(threads, 8u);
            EXPECT_TRUE(sawStripRun) << "the filter must have run in strips";
            // The strip run must give exactly the single-thread result, including on the partial
            // rectangle whose strips start at row 7.
            EXPECT_EQ(CompareBitmaps(*multi, *single), "");
        }
    }
}

// ---- Every catalogue filter carries what its routine reads ----

TEST(FilterCatalogue, EveryFilterMovedOffItsDefaultsRunsInFullApplyAndPreview) {
    // The engine asserts "Parameter not present" when a routine reads a name the filter lacks:
    // the catalogue's names must be the ones the adapters and own filters read.
    auto bmp = testimg::PhotoLike(40, 30, 13);
    int changedFull = 0;
    ForEachClass([&](std::unique_ptr<TIEProc_EX_Filter> f, const std::type_info&) {
        SCOPED_TRACE(f->ClassName());
        // Each no-change parameter to a bound that is not its default, else one above it.
        for (TIEProc_EX_Filter_Param* p : f->Params()->DefaultNoChangeParams()) {
            // The fallback target is the current value plus one. Max is preferred when it differs
            // from the default, then Min. For example, IE_CONTRAST's AMOUNT with default -100 goes
            // to its max of 100, while IE_BLUR's RADIUS, with no max and a min equal to its
            // default 0, falls back to 1.
            Variant target(p->GetValue_int(qt_Value) + 1);
            if (p->Has_Max() && !p->Max().NumericEquals(p->DefValue())) target = p->Max();
            else if (p->Has_Min() && !p->Min().NumericEquals(p->DefValue())) target = p->Min();
            // The value is stored in the parameter's own declared type.
            p->SetValue(target, p->ValueType());
        }
        // Every parameter from the no-change list has moved, so the filter must now run.
        EXPECT_FALSE(IsFilterNoChange(f.get()));

        auto full = testimg::Clone(*bmp);
        TBE e;
        ProgressLog log;
        e.OnProgress = log.Event();
        EXPECT_NO_THROW(e.ExecFilter(nullptr, f.get(), full.get(), Whole(*full)));
        changedFull += CompareBitmaps(*full, *bmp) != "";

        // A preview pass: its GUID, no full apply, half scale, on a partial rectangle.
        f->SetParamValue(FlagParam_FullApply, Variant(false));
        f->SetParamValue(FlagParam_PreviewID, Variant("{12345678-1234-1234-1234-123456789ABC}"));
        f->SetParamValue(FlagParam_PreviewScale, Variant(0.5));
        auto preview = testimg::Clone(*bmp);
        // The rectangle covers rows 2 to 25 and columns 3 to 30. The loop below checks every pixel
        // of rows 0, 1, 26 and 29, assuming 3 bytes per pixel.
        EXPECT_NO_THROW(e.ExecFilter(nullptr, f.get(), preview.get(), rtl::Rect(3, 2, 30, 25)));
        // Outside the rectangle nothing moves.
        for (int y : {0, 1, 26, 29})
            for (int x = 0; x < preview->Width(); ++x)
                ASSERT_EQ(std::memcmp(preview->ScanLine(y) + 3 * x, bmp->ScanLine(y) + 3 * x, 3), 0)
                    << "pixel " << x << "," << y;
    });
    // Pushed off their defaults, the filters change a photo-like picture; only the two whose
    // catalogued values do nothing on it may keep it (IE_INTENSITY's level range 0..0 and
    // IE_AUTOSHARP at intensity 0).
    EXPECT_GE(changedFull, 26);
}
