/*
 * Exercises the filter parameter, parameter list, filter and filter collection types with
 * GoogleTest. It checks how a parameter stores, converts and compares variant values, and how a
 * list owns, looks up, clears and deep-copies parameters along with its no-change subset. For
 * filters it checks the three flag parameters they start with, how update events depend on the
 * active state and the lock count, how they copy and clone, and the strip-processing hints they
 * report per ID. For collections it checks how they own and replace filters. Every object lives on
 * the stack, so destructors run at the end of each test, and MessageOf turns an expected exception
 * into message text that can be compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Types.h"
#include "platform/pictor/IEBitmap.h"

using namespace qorvcomps;
using rtl::TVarKind;
using rtl::Variant;

namespace {

// Runs f and returns the message of the exception of type E it raises ("" when none).
template <class E, class F>
std::string MessageOf(F&& f) {
    // Only E is caught, so an exception of any other type escapes the helper and gtest reports it
    // as an unexpected throw.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    // Also reached when f returns normally, so a test that compares the result with a message also
    // catches a missing throw.
    return "";
}

// Used for assertion messages, whose full text also carries the assertion prefix and the source
// unit name, so only their stable parts are checked.
bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// ---- Parameters ----

TEST(FilterParam, CreateStoresTheDefaultWhateverItsFlagSays) {
    // The fifth argument decides only Has_Default; the default value is kept either way, as noDef
    // below shows. The current value stays empty until SetValue is called.
    TIEProc_EX_Filter_Param withDef(false, "Amount", pt_Int, Variant(7), true);
    EXPECT_EQ(withDef.Name, "Amount");
    EXPECT_EQ(withDef.ID, 0);
    EXPECT_EQ(withDef.UserCaption, "");
    EXPECT_FALSE(withDef.IsFlag());
    EXPECT_EQ(withDef.ValueType(), pt_Int);
    EXPECT_TRUE(withDef.Has_Default());
    EXPECT_FALSE(withDef.Has_Min());
    EXPECT_FALSE(withDef.Has_Max());
    EXPECT_TRUE(withDef.Value().IsEmpty());
    EXPECT_EQ(withDef.DefValue().AsInteger(), 7);

    // The first argument makes this a flag parameter.
    TIEProc_EX_Filter_Param noDef(true, "F", pt_double, Variant(3.5), false);
    EXPECT_TRUE(noDef.IsFlag());
    EXPECT_FALSE(noDef.Has_Default());
    EXPECT_EQ(noDef.DefValue().AsDouble(), 3.5);
}

TEST(FilterParam, SetValueChangesTheDeclaredTypeAndSetMinMaxRequireIt) {
    TIEProc_EX_Filter_Param p(false, "X", pt_Int, Variant(0), true);
    // SetValue replaces the declared type with the one passed, so from here on the bounds must be
    // given as pt_double.
    p.SetValue(Variant(2.5), pt_double);
    EXPECT_EQ(p.ValueType(), pt_double);
    EXPECT_EQ(p.Value().Kind(), TVarKind::Double);

    // A bound whose type differs from the declared one fails an assertion and is not stored, as
    // the Has_Min, Has_Max and Min checks below confirm.
    const std::string msg = MessageOf<rtl::EAssertionFailed>([&] { p.SetMin(Variant(1), pt_Int); });
    EXPECT_TRUE(Contains(msg, "Assertion failure")) << msg;
    EXPECT_TRUE(Contains(msg, "QorvComps_Proc_Filter_Types")) << msg;
    EXPECT_THROW(p.SetMax(Variant(9), pt_Int), rtl::EAssertionFailed);
    EXPECT_FALSE(p.Has_Min());
    EXPECT_FALSE(p.Has_Max());
    EXPECT_TRUE(p.Min().IsEmpty());

    p.SetMin(Variant(-1.0), pt_double);
    p.SetMax(Variant(9.0), pt_double);
    EXPECT_TRUE(p.Has_Min());
    EXPECT_TRUE(p.Has_Max());
    // Bounds never limit the value.
    p.SetValue(Variant(100.0), pt_double);
    EXPECT_EQ(p.GetValue_double(qt_Value), 100.0);
}

TEST(FilterParam, GettersConvertValueMinAndMax) {
    // No default and an empty value; each case overwrites the value but keeps pt_double as the
    // declared type, so every getter converts from the variant's own kind.
    TIEProc_EX_Filter_Param p(false, "X", pt_double, Variant(), false);
    struct Case {
        Variant v;
        int32_t asInt;
        uint8_t asByte;
        uint32_t asCardinal;
    };
    // Doubles round half to even: 2.5 gives 2 and 3.5 gives 4. The byte and Cardinal readings keep
    // the low bits of the integer, so -2 becomes 254 and 4294967294. true reads like -1,
    // Fixed(25000) reads as 2, and the string "7" parses to 7.
    const Case cases[] = {
        {Variant(2.5), 2, 2, 2},
        {Variant(3.5), 4, 4, 4},
        {Variant(-2.5), -2, 254, 4294967294u},
        {Variant(300), 300, 44, 300},          // low 8 bits, no clamping
        {Variant(-1), -1, 255, 4294967295u},   // reinterpreted as unsigned
        {Variant(true), -1, 255, 4294967295u},
        {Variant::Fixed(25000), 2, 2, 2},
        {Variant("7"), 7, 7, 7},
    };
    for (const auto& c : cases) {
        p.SetValue(c.v, pt_double);
        EXPECT_EQ(p.GetValue_int(qt_Value), c.asInt) << c.v.AsString();
        EXPECT_EQ(p.GetValue_byte(qt_Value), c.asByte) << c.v.AsString();
        EXPECT_EQ(p.GetValue_Cardinal(qt_Value), c.asCardinal) << c.v.AsString();
    }

    // 0.1 still compares equal after narrowing to float, prints back as "0.1" and reads as true.
    p.SetValue(Variant(0.1), pt_double);
    EXPECT_EQ(p.GetValue_single(qt_Value), 0.1f);
    EXPECT_EQ(p.GetValue_double(qt_Value), 0.1);
    EXPECT_EQ(p.GetValue_string(qt_Value), "0.1");
    EXPECT_TRUE(p.GetValue_bool(qt_Value));

    // Unset bounds read as the empty variant.
    EXPECT_EQ(p.GetValue_int(qt_Min), 0);
    EXPECT_EQ(p.GetValue_double(qt_Max), 0.0);
    EXPECT_FALSE(p.GetValue_bool(qt_Min));
    EXPECT_EQ(p.GetValue_string(qt_Max), "");
    // Preset to non-zero values so the test proves that GetMinMax_double overwrites both with the
    // empty-variant reading and clears ok when no bounds are set.
    double lo = 5, hi = 5;
    bool ok = true;
    p.GetMinMax_double(lo, hi, ok);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
    EXPECT_FALSE(ok);

    // Once both bounds are set, ok turns true and each GetMinMax form converts the bounds the same
    // way the single getters do.
    p.SetMin(Variant(-10), pt_double);
    p.SetMax(Variant(300), pt_double);
    int32_t ilo = 0, ihi = 0;
    p.GetMinMax_int(ilo, ihi, ok);
    EXPECT_EQ(ilo, -10);
    EXPECT_EQ(ihi, 300);
    EXPECT_TRUE(ok);
    uint8_t blo = 0, bhi = 0;
    // -10 and 300 as bytes become 246 and 44, their low 8 bits, with no clamping.
    p.GetMinMax_byte(blo, bhi, ok);
    EXPECT_EQ(blo, 246);
    EXPECT_EQ(bhi, 44);
    std::string slo, shi;
    p.GetMinMax_string(slo, shi, ok);
    EXPECT_EQ(slo, "-10");
    EXPECT_EQ(shi, "300");

    // A query value outside the three reads nothing.
    const auto bogus = static_cast<TIEProc_EX_Filter_Param_QueryType>(7);
    EXPECT_EQ(p.GetValue_int(bogus), 0);
    EXPECT_EQ(p.GetValue_string(bogus), "");

    // Conversion failures reach the caller.
    p.SetValue(Variant("wide"), pt_string);
    // A non-numeric string raises EConvertError, while 1e12 parses but exceeds int32 and raises
    // ERangeError.
    EXPECT_THROW(p.GetValue_int(qt_Value), rtl::EConvertError);
    p.SetValue(Variant(1e12), pt_double);
    EXPECT_THROW(p.GetValue_int(qt_Value), rtl::ERangeError);
}

TEST(FilterParam, GuidAlwaysReadsTheValue) {
    // The GUID getter ignores the query type: Max holds a non-GUID string and Min is empty, yet
    // both reads return the value's GUID.
    TIEProc_EX_Filter_Param p(true, "Flags_ID2_PreviewID", pt_string, Variant(), false);
    rtl::TGUID g;
    g.D1 = 0x12345678;
    g.D2 = 0x9abc;
    g.D4[7] = 0x42;
    p.SetValue(Variant(rtl::GUIDToString(g)), pt_string);
    p.SetMax(Variant("not a guid"), pt_string);
    EXPECT_EQ(p.GetValue_GUID(qt_Max), g);
    EXPECT_EQ(p.GetValue_GUID(qt_Min), g);
    // Only the braced form that GUIDToString produces parses; without braces the conversion
    // throws.
    p.SetValue(Variant("12345678-9abc-0000-0000-000000000042"), pt_string); // no braces
    EXPECT_THROW(p.GetValue_GUID(qt_Value), rtl::EConvertError);
}

TEST(FilterParam, ValueIsDefaultIsNumericSameValueIsKindStrict) {
    // Declared with default 0 but never given a value, so ValueIsDefault is false. After SetValue,
    // 0.0 counts as equal to the default 0 even though the kinds differ, while 0.5 does not.
    TIEProc_EX_Filter_Param p(false, "X", pt_Int, Variant(0), true);
    EXPECT_FALSE(p.ValueIsDefault()); // never given a value
    p.SetValue(Variant(0.0), pt_Int);
    EXPECT_TRUE(p.ValueIsDefault());
    p.SetValue(Variant(0.5), pt_Int);
    EXPECT_FALSE(p.ValueIsDefault());

    // Without Has_Default, ValueIsDefault stays false even when the value equals the stored
    // default.
    TIEProc_EX_Filter_Param noDef(false, "Y", pt_Int, Variant(0), false);
    noDef.SetValue(Variant(0), pt_Int);
    EXPECT_FALSE(noDef.ValueIsDefault());

    // SameValue compares the variants strictly by kind, so 1 and 1.0 differ. The declared types
    // (pt_Int against pt_double) play no part, and a nullptr argument gives false.
    TIEProc_EX_Filter_Param a(false, "A", pt_Int, Variant(), false), b(false, "B", pt_Int, Variant(), false);
    a.SetValue(Variant(1), pt_Int);
    b.SetValue(Variant(1.0), pt_Int);
    EXPECT_FALSE(a.SameValue(&b));
    b.SetValue(Variant(1), pt_double);
    EXPECT_TRUE(a.SameValue(&b));
    EXPECT_FALSE(a.SameValue(nullptr));
}

TEST(FilterParam, AssignCopiesEveryFieldAndRefusesOtherSources) {
    // Every field gets a non-default value so that Assign's copy of each one can be seen.
    TIEProc_EX_Filter_Param src(true, "Src", pt_single, Variant(1.5), true);
    src.ID = 42;
    src.UserCaption = "Caption";
    src.SetValue(Variant(2.5), pt_single);
    src.SetMin(Variant(0.0), pt_single);
    src.SetMax(Variant(9.0), pt_single);

    TIEProc_EX_Filter_Param dst;
    dst.Assign(&src);
    EXPECT_TRUE(dst.IsFlag());
    EXPECT_EQ(dst.Name, "Src");
    EXPECT_EQ(dst.ID, 42);
    EXPECT_EQ(dst.UserCaption, "Caption");
    EXPECT_EQ(dst.ValueType(), pt_single);
    EXPECT_TRUE(dst.Value().SameValue(Variant(2.5)));
    EXPECT_TRUE(dst.Min().SameValue(Variant(0.0)));
    EXPECT_TRUE(dst.Max().SameValue(Variant(9.0)));
    EXPECT_TRUE(dst.DefValue().SameValue(Variant(1.5)));
    EXPECT_TRUE(dst.Has_Min() && dst.Has_Max() && dst.Has_Default() && dst.ValueAssigned());

    // Any source that is not a parameter, nullptr included, raises Exception with the same text
    // and leaves dst unchanged; assigning dst to itself keeps it intact.
    pictor::TIEBitmap notAParam;
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(&notAParam); }), "Source is not a TIEProc_EX_Filter_Param");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(nullptr); }), "Source is not a TIEProc_EX_Filter_Param");
    EXPECT_EQ(dst.Name, "Src");
    dst.Assign(&dst);
    EXPECT_EQ(dst.Name, "Src");
}

// ---- Parameter lists ----

TEST(FilterParams, AddParamForms) {
    // The plain form has no default and no value, so ValueAssigned is false. The default form sets
    // the value to the default, so ValueIsDefault holds. The flag form has no default. GetParam
    // indexes in insertion order.
    TIEProc_EX_Filter_Params l;
    auto* plain = l.AddParam("Plain", pt_Int);
    auto* withDef = l.AddParam("WithDef", pt_double, Variant(2.5));
    auto* flag = l.AddFlagParam("Flag", pt_boolean);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_FALSE(plain->Has_Default());
    EXPECT_FALSE(plain->ValueAssigned());
    EXPECT_TRUE(plain->Value().IsEmpty());
    EXPECT_TRUE(withDef->Has_Default());
    EXPECT_TRUE(withDef->ValueAssigned());
    EXPECT_TRUE(withDef->ValueIsDefault());
    EXPECT_EQ(withDef->GetValue_double(qt_Value), 2.5);
    EXPECT_TRUE(flag->IsFlag());
    EXPECT_FALSE(flag->Has_Default());
    EXPECT_EQ(l.GetParam(0), plain);
    EXPECT_EQ(l.GetParam(2), flag);
}

TEST(FilterParams, LookupIsExactAndFindsTheFirst) {
    // Duplicate names are accepted; lookup returns the first match, is exact about case and
    // trailing spaces, and gives nullptr on an empty list.
    TIEProc_EX_Filter_Params l;
    EXPECT_EQ(l.Param_Byname("Radius"), nullptr);
    auto* first = l.AddParam("Radius", pt_Int, Variant(1));
    l.AddParam("Radius", pt_Int, Variant(2));
    EXPECT_EQ(l.Param_Byname("Radius"), first);
    EXPECT_EQ(l.Param_Byname("radius"), nullptr);
    EXPECT_EQ(l.Param_Byname("RADIUS"), nullptr);
    EXPECT_EQ(l.Param_Byname("Radius "), nullptr);
}

TEST(FilterParams, ClearParamsByKind) {
    struct Case {
        bool flags, normal;
        std::vector<std::string> left;
    };
    // Each case says which kinds ClearParams removes (flags, normal) and which names remain, in
    // their original order.
    const Case cases[] = {
        {true, false, {"A", "B"}},
        {false, true, {"F1", "F2", "F3"}},
        {true, true, {}},
        {false, false, {"F1", "A", "F2", "B", "F3"}},
    };
    for (const auto& c : cases) {
        TIEProc_EX_Filter_Params l;
        l.AddFlagParam("F1", pt_boolean);
        auto* a = l.AddParam("A", pt_Int, Variant(0));
        l.AddFlagParam("F2", pt_string);
        l.AddParam("B", pt_Int, Variant(1));
        auto* f3 = l.AddFlagParam("F3", pt_double);
        f3->SetDefValue(Variant(1.0));
        // a and f3 (a flag given a default) are the no-change parameters, one of each kind. Each
        // cleared kind therefore drops one entry: clearing both leaves 0 and clearing neither
        // leaves 2.
        const std::vector<TIEProc_EX_Filter_Param*> nc{a, f3};
        l.DefineDefNoChangesParams(&nc);

        l.ClearParams(c.flags, c.normal);
        ASSERT_EQ(l.Count(), static_cast<int>(c.left.size()));
        for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(l.GetParam(i)->Name, c.left[static_cast<size_t>(i)]);
        // A cleared no-change parameter leaves the no-change list with it.
        EXPECT_EQ(l.DefaultNoChangeParams().size(),
                  static_cast<size_t>((c.normal ? 0 : 1) + (c.flags ? 0 : 1)));
    }
}

TEST(FilterParams, DefineDefNoChangesParamsIsAllOrNothing) {
    // noDefault lacks a default and foreign belongs to another list, so both are refused below.
    TIEProc_EX_Filter_Params l;
    auto* a = l.AddParam("A", pt_Int, Variant(0));
    auto* b = l.AddParam("B", pt_Int, Variant(0));
    auto* noDefault = l.AddParam("C", pt_Int);
    TIEProc_EX_Filter_Params other;
    auto* foreign = other.AddParam("A", pt_Int, Variant(0));

    const std::vector<TIEProc_EX_Filter_Param*> first{a};
    l.DefineDefNoChangesParams(&first);
    EXPECT_TRUE(l.IsParamDefNoChange(a));

    const std::vector<TIEProc_EX_Filter_Param*> lacksDefault{b, noDefault};
    // A list holding an item without a default, an item not in this list, or a null pointer fails
    // an assertion and leaves the earlier list {a} in force. b is not added, even though it was
    // valid and checked first.
    const std::string m1 = MessageOf<rtl::EAssertionFailed>([&] { l.DefineDefNoChangesParams(&lacksDefault); });
    EXPECT_TRUE(Contains(m1, "Parameter has no default Value")) << m1;
    const std::vector<TIEProc_EX_Filter_Param*> notPresent{b, foreign};
    const std::string m2 = MessageOf<rtl::EAssertionFailed>([&] { l.DefineDefNoChangesParams(&notPresent); });
    EXPECT_TRUE(Contains(m2, "Parameter not present")) << m2;
    const std::string m3 = MessageOf<rtl::EAssertionFailed>([&] { l.DefineDefNoChangesParams(nullptr); });
    EXPECT_TRUE(Contains(m3, "Assertion failure")) << m3;
    // Every failure kept the list in force, and b (checked before the failing item) is not in it.
    EXPECT_TRUE(l.IsParamDefNoChange(a));
    EXPECT_FALSE(l.IsParamDefNoChange(b));
    ASSERT_EQ(l.DefaultNoChangeParams().size(), 1u);

    const std::vector<TIEProc_EX_Filter_Param*> both{b, a};
    // A valid call replaces the whole list and keeps the order given, b before a.
    l.DefineDefNoChangesParams(&both);
    EXPECT_EQ(l.DefaultNoChangeParams(), both);
}

TEST(FilterParams, AssignMakesAnIndependentDeepCopy) {
    TIEProc_EX_Filter_Params src;
    src.AddFlagParam("Flag", pt_boolean)->SetValue(Variant(true), pt_boolean);
    auto* a = src.AddParam("A", pt_Int, Variant(0));
    auto* b = src.AddParam("B", pt_double, Variant(1.0));
    auto* c = src.AddParam("C", pt_Int, Variant(5));
    const std::vector<TIEProc_EX_Filter_Param*> nc{c, a}; // not in parameter order
    src.DefineDefNoChangesParams(&nc);

    TIEProc_EX_Filter_Params dst;
    dst.AddParam("Old", pt_Int);
    TIEProc_EX_Filter_Param* oldFirst = dst.GetParam(0);
    // Assign replaces dst's own parameters, oldFirst included, with new copies of src's. It
    // rebuilds the no-change list from those copies in parameter order, so A comes before C and no
    // pointer into src remains.
    dst.Assign(&src);
    ASSERT_EQ(dst.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(dst.GetParam(i), src.GetParam(i));
        EXPECT_NE(dst.GetParam(i), oldFirst);
        EXPECT_EQ(dst.GetParam(i)->Name, src.GetParam(i)->Name);
    }
    // The no-change list follows parameter order and holds exactly the copies.
    ASSERT_EQ(dst.DefaultNoChangeParams().size(), 2u);
    EXPECT_EQ(dst.DefaultNoChangeParams()[0], dst.Param_Byname("A"));
    EXPECT_EQ(dst.DefaultNoChangeParams()[1], dst.Param_Byname("C"));
    EXPECT_FALSE(dst.IsParamDefNoChange(dst.Param_Byname("B")));
    EXPECT_FALSE(dst.IsParamDefNoChange(a));
    EXPECT_TRUE(dst.Param_Byname("A")->Has_Default());

    // Changes on either side do not reach the other list.
    dst.Param_Byname("B")->SetValue(Variant(9.0), pt_double);
    EXPECT_EQ(b->GetValue_double(qt_Value), 1.0);
    src.Param_Byname("A")->SetValue(Variant(3), pt_Int);
    EXPECT_EQ(dst.Param_Byname("A")->GetValue_int(qt_Value), 0);

    // Assigning again replaces the parameter objects once more.
    TIEProc_EX_Filter_Param* before = dst.GetParam(1);
    dst.Assign(&src);
    EXPECT_NE(dst.GetParam(1), before);

    // Self-assignment changes nothing.
    TIEProc_EX_Filter_Param* keep = dst.GetParam(1);
    dst.Assign(&dst);
    EXPECT_EQ(dst.GetParam(1), keep);
    EXPECT_EQ(dst.DefaultNoChangeParams().size(), 2u);

    // A wrong source leaves everything in place.
    TIEProc_EX_Filter_Param single;
    // A source that is not a list, or nullptr, raises Exception with this text, and dst keeps its
    // count and objects.
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(&single); }), "Cannot assign to a TIEProc_EX_Filter_Params");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(nullptr); }), "Cannot assign to a TIEProc_EX_Filter_Params");
    EXPECT_EQ(dst.Count(), 4);
    EXPECT_EQ(dst.GetParam(1), keep);
}

TEST(FilterParams, IndexFailuresAndSetParam) {
    TIEProc_EX_Filter_Params l;
    auto* a = l.AddParam("A", pt_Int, Variant(1));
    // An index equal to Count fails an assertion, while a negative index raises EListError, so the
    // two out-of-range sides fail differently.
    EXPECT_THROW(l.GetParam(1), rtl::EAssertionFailed);
    EXPECT_THROW(l.GetParam(-1), rtl::EListError);
    TIEProc_EX_Filter_Param other(false, "Other", pt_double, Variant(2.0), true);
    EXPECT_THROW(l.SetParam(1, &other), rtl::EAssertionFailed);
    EXPECT_THROW(l.SetParam(-1, &other), rtl::EListError);

    // SetParam copies other's content into the existing object at index 0, so later changes to
    // other do not reach it.
    l.SetParam(0, &other);
    EXPECT_EQ(l.GetParam(0), a); // same object, new content
    EXPECT_EQ(a->Name, "Other");
    EXPECT_EQ(a->ValueType(), pt_double);
    other.Name = "Changed";
    EXPECT_EQ(a->Name, "Other");
}

// ---- Filters ----

TEST(Filter, NewFilterCarriesTheThreeFlagParameters) {
    // A fresh filter has ID 0, empty names, Active true, no lock, the red, green and blue
    // channels, and exactly the three flag parameters checked below.
    TIEProc_EX_Filter f;
    EXPECT_EQ(f.ID, 0);
    EXPECT_EQ(f.Name, "");
    EXPECT_EQ(f.UserCaption, "");
    EXPECT_TRUE(f.Active);
    EXPECT_FALSE(f.Locked());
    EXPECT_EQ(f.Channels_Flags, ChannelsSet({ch_Red, ch_Green, ch_Blue}));
    ASSERT_EQ(f.Params()->Count(), 3);
    const char* names[] = {"Flags_ID1_FullApply", "Flags_ID2_PreviewID", "Flags_ID3_PreviewScale"};
    const TIEProc_EX_Filter_Param_Type types[] = {pt_boolean, pt_string, pt_double};
    for (int i = 0; i < 3; ++i) {
        const TIEProc_EX_Filter_Param* p = f.Params()->GetParam(i);
        EXPECT_EQ(p->Name, names[i]);
        EXPECT_EQ(p->ValueType(), types[i]);
        EXPECT_TRUE(p->IsFlag());
        EXPECT_FALSE(p->Has_Default());
        EXPECT_FALSE(p->Has_Min() || p->Has_Max());
    }
    // Their initial values are true, the null GUID as a braced string, and 1.0 stored as a Fixed4
    // variant.
    EXPECT_TRUE(f.Params()->GetParam(0)->GetValue_bool(qt_Value));
    EXPECT_EQ(f.Params()->GetParam(1)->GetValue_string(qt_Value), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(rtl::IsNullGUID(f.Params()->GetParam(1)->GetValue_GUID(qt_Value)));
    const TIEProc_EX_Filter_Param* scale = f.Params()->GetParam(2);
    EXPECT_EQ(scale->Value().Kind(), TVarKind::Fixed4);
    EXPECT_EQ(scale->GetValue_double(qt_Value), 1.0);
}

TEST(Filter, UpdateNeedsActiveUnlockedAndAssigned) {
    // Update calls OnFilterUpdate, with the filter as sender, only when a handler is set, Active
    // is true and the lock count is zero.
    TIEProc_EX_Filter f;
    int fired = 0;
    rtl::TObject* sender = nullptr;
    f.Update(); // unassigned: nothing
    f.OnFilterUpdate = [&](rtl::TObject* s) { ++fired; sender = s; };
    f.Update();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sender, &f);
    f.Active = false;
    f.Update();
    EXPECT_EQ(fired, 1);
    f.Active = true;

    // Locks nest, so two locks need two unlocks, and Update_Unlock(true) fires once the count
    // reaches zero. Extra unlocks with false at zero keep the count at zero rather than below it,
    // which is why the final lock still blocks Update.
    f.Update_Lock();
    f.Update_Lock();
    f.Update();
    EXPECT_EQ(fired, 1);
    f.Update_Unlock(true);
    EXPECT_EQ(fired, 1); // still locked once
    f.Update_Unlock(true);
    EXPECT_EQ(fired, 2);
    f.Update_Unlock(false);
    f.Update_Unlock(false);
    f.Update_Unlock(true); // fires at count 0
    EXPECT_EQ(f.UpdateLockCount(), 0);
    EXPECT_EQ(fired, 3);
    f.Update_Lock(); // an earlier unbalanced unlock did not make this one ineffective
    f.Update();
    EXPECT_EQ(fired, 3);
}

TEST(Filter, ClearFlagsAndClearParams) {
    // ClearParams removes only the non-flag parameters and keeps the three flags; ClearFlags on a
    // fresh filter removes the flags and leaves an empty list.
    TIEProc_EX_Filter f;
    f.Params()->AddParam("Amount", pt_Int, Variant(0));
    f.Params()->AddParam("Radius", pt_Int, Variant(3));
    f.ClearParams();
    ASSERT_EQ(f.Params()->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.Params()->GetParam(i)->IsFlag());

    TIEProc_EX_Filter g;
    g.ClearFlags();
    EXPECT_EQ(g.Params()->Count(), 0);
}

TEST(Filter, SetParamValueKeepsTheDeclaredType) {
    TIEProc_EX_Filter f;
    // SetParamValue stores the variant as given but keeps the declared pt_Int, so 3.7 stays a
    // Double and reads as 4 through the int getter. Lookup is exact, so "amount" matches nothing
    // and adds nothing, leaving three flags plus AMOUNT.
    f.Params()->AddParam("AMOUNT", pt_Int, Variant(0));
    f.SetParamValue("AMOUNT", Variant(3.7));
    const TIEProc_EX_Filter_Param* p = f.Params()->Param_Byname("AMOUNT");
    EXPECT_EQ(p->ValueType(), pt_Int);
    EXPECT_EQ(p->Value().Kind(), TVarKind::Double);
    EXPECT_EQ(p->GetValue_double(qt_Value), 3.7);
    EXPECT_EQ(p->GetValue_int(qt_Value), 4);
    f.SetParamValue("amount", Variant(1)); // unknown name: nothing
    EXPECT_EQ(p->GetValue_double(qt_Value), 3.7);
    EXPECT_EQ(f.Params()->Count(), 4);
}

TEST(Filter, AssignCopiesContentButNotCaptionOrLocks) {
    // src differs from a fresh filter in every copied field, is locked and has both handlers set.
    TIEProc_EX_Filter src;
    src.ID = 1000006;
    src.Name = "Intensity";
    src.UserCaption = "Source caption";
    src.Active = false;
    src.Channels_Flags = ChannelsSet({ch_Alpha});
    src.Params()->AddParam("R", pt_Int, Variant(5));
    int progressCalls = 0, updates = 0;
    src.OnFilterProgress = [&](int) { ++progressCalls; };
    src.OnFilterUpdate = [&](rtl::TObject*) { ++updates; };
    src.Update_Lock();

    TIEProc_EX_Filter dst;
    dst.UserCaption = "Mine";
    // Assign copies ID, Name, Active, channels, both handlers and the parameters (as new objects),
    // but keeps dst's own caption and lock state.
    dst.Assign(&src);
    EXPECT_EQ(dst.ID, 1000006);
    EXPECT_EQ(dst.Name, "Intensity");
    EXPECT_FALSE(dst.Active);
    EXPECT_EQ(dst.Channels_Flags, ChannelsSet({ch_Alpha}));
    EXPECT_EQ(dst.UserCaption, "Mine");
    EXPECT_FALSE(dst.Locked());
    ASSERT_EQ(dst.Params()->Count(), 4);
    EXPECT_NE(dst.Params()->Param_Byname("R"), src.Params()->Param_Byname("R"));
    dst.OnFilterProgress(3);
    EXPECT_EQ(progressCalls, 1);
    dst.Active = true;
    dst.Update();
    EXPECT_EQ(updates, 1);

    // A source that is not a filter, or nullptr, raises Exception with this text; assigning dst to
    // itself leaves its parameter objects in place.
    pictor::TIEBitmap bmp;
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(&bmp); }), "Cannot assign to a TIEProc_EX_Filter");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { dst.Assign(nullptr); }), "Cannot assign to a TIEProc_EX_Filter");
    EXPECT_EQ(dst.Name, "Intensity");
    TIEProc_EX_Filter_Param* keep = dst.Params()->GetParam(3);
    dst.Assign(&dst);
    EXPECT_EQ(dst.Params()->GetParam(3), keep);
}

// The constructor adds a fourth parameter, and Clone goes through CloneAs with this type so the
// copy stays a TTestCustomFilter.
class TTestCustomFilter : public TIEProc_EX_Filter_BaseCustom {
public:
    TTestCustomFilter() {
        ID = 77;
        Name = "Custom";
        Params()->AddParam("Strength", pt_Int, Variant(4));
    }
    std::string ClassName() const override { return "TTestCustomFilter"; }
    std::unique_ptr<TIEProc_EX_Filter> Clone() const override { return CloneAs<TTestCustomFilter>(); }
};

TEST(Filter, CloneKeepsTheClassAndCopiesDeeply) {
    TTestCustomFilter f;
    f.UserCaption = "Caption";
    f.SetParamValue("Strength", Variant(9));
    f.Update_Lock();
    // Unlike Assign, Clone copies the caption; like Assign, it does not carry the lock over.
    std::unique_ptr<TIEProc_EX_Filter> c = f.Clone();
    ASSERT_NE(dynamic_cast<TTestCustomFilter*>(c.get()), nullptr);
    EXPECT_EQ(c->ID, 77);
    EXPECT_EQ(c->UserCaption, "Caption");
    EXPECT_FALSE(c->Locked());
    // The constructor's parameters are replaced by the copy, not added to.
    ASSERT_EQ(c->Params()->Count(), 4);
    EXPECT_EQ(c->Params()->Param_Byname("Strength")->GetValue_int(qt_Value), 9);
    // Changing the clone leaves the original's value at 9.
    c->SetParamValue("Strength", Variant(1));
    EXPECT_EQ(f.Params()->Param_Byname("Strength")->GetValue_int(qt_Value), 9);

    // The base classes clone to their own exact types.
    TIEProc_EX_Filter plain;
    EXPECT_EQ(typeid(*plain.Clone()), typeid(TIEProc_EX_Filter));
    TIEProc_EX_Filter_BaseCustom custom;
    EXPECT_EQ(typeid(*custom.Clone()), typeid(TIEProc_EX_Filter_BaseCustom));
    // The base Process leaves the bitmap alone.
    pictor::TIEBitmap bmp(3, 2, pictor::ie24RGB);
    // Marks one byte in the second row so the check after Process can show it was left alone.
    bmp.ScanLine(1)[2] = 9;
    custom.Process(&bmp, rtl::Rect(0, 0, 2, 1), 1.0, pictor::TIEProgressEvent());
    EXPECT_EQ(bmp.ScanLine(1)[2], 9);
}

// ---- Strip hints ----

struct MtCase {
    // One row of GetMultiThreadInfo input and expected output; a null radiusName means no radius
    // parameter is added.
    int32_t id;
    const char* radiusName; // parameter added, or null
    Variant radius;
    TRect rect;
    TIEProc_EX_Filter_MultiThreadEnabled mt;
    uint32_t overlap;
    bool autoOverlap;
};

TEST(Filter, GetMultiThreadInfoByIdentifier) {
    const TRect big = rtl::Rect(0, 0, 999, 599);     // w + h = 1600: S100 16, S50 32
    const TRect moved = rtl::Rect(10, 20, 1009, 619); // same size elsewhere
    const TRect small = rtl::Rect(0, 0, 9, 9);        // S100 0, S50 0
    const TRect square = rtl::Rect(0, 0, 99, 99);     // S50 4
    // For IDs 1 to 4 the expected overlaps are the radius times 1.1 rounded half to even. 25 gives
    // 27.500000000000004, hence 28, and 15 gives 16.5, hence 16. On big no row goes below 16:
    // radius 10 gives 11, yet 16 is expected. 2147483647 gives 2362232012, past int32, hence the
    // uint32_t field.
    const MtCase cases[] = {
        {1, "Radius", Variant(10), big, mtEnabledExceptPreview, 16, true},   // R1 = 11 < S100
        {2, "Radius", Variant(20), big, mtEnabledExceptPreview, 22, true},   // R1 = 22
        {3, "Radius", Variant(20), moved, mtEnabledExceptPreview, 22, true},
        {4, "Radius", Variant(15), small, mtEnabledExceptPreview, 16, true}, // 16.5: half to even
        {4, "Radius", Variant(5), small, mtEnabledExceptPreview, 6, true},   // 5.5 up to the even 6
        {1, "Radius", Variant(25), small, mtEnabledExceptPreview, 28, true}, // 27.500000000000004
        {1, "Radius", Variant(15.5), small, mtEnabledExceptPreview, 18, true}, // read as 16, 17.6
        {1, "Radius", Variant(1), small, mtEnabledExceptPreview, 5, true},
        {2, "Radius", Variant(2147483647), small, mtEnabledExceptPreview, 2362232012u, true}, // past int32
        {1000001, "RADIUS", Variant(2147483647), small, mtAlwaysEnabled, 2147483647u, true},
        {3, "Radius", Variant(-40), big, mtEnabledExceptPreview, 16, true},
        {5, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {6, nullptr, Variant(), big, mtDisabled, 32, false},
        {6, nullptr, Variant(), small, mtDisabled, 10, false},
        {1000001, "RADIUS", Variant(30), big, mtAlwaysEnabled, 30, true},
        {1000002, "RADIUS", Variant(10), big, mtAlwaysEnabled, 16, true},
        {1000002, "RADIUS", Variant(6.5), small, mtAlwaysEnabled, 6, true}, // 6.5 reads as 6
        {1000002, "RADIUS", Variant(2.5), small, mtAlwaysEnabled, 5, true},
        {1000003, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {1000011, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {1000012, nullptr, Variant(), big, mtAlwaysEnabled, 5, true},
        {1000012, nullptr, Variant(), small, mtAlwaysEnabled, 5, true},
        {1000013, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {1000019, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {1000020, nullptr, Variant(), big, mtDisabled, 0, false},
        {1000021, nullptr, Variant(), big, mtAlwaysEnabled, 0, false},
        {1000022, nullptr, Variant(), big, mtDisabled, 0, false},
        {1000023, nullptr, Variant(), big, mtDisabled, 0, false},
        {1000024, nullptr, Variant(), big, mtDisabled, 0, false},
        {1000025, nullptr, Variant(), square, mtAlwaysEnabled, 10, true},
        {1000025, nullptr, Variant(), big, mtAlwaysEnabled, 32, true},
        {0, nullptr, Variant(), big, mtDisabled, 0, false},
        {7, nullptr, Variant(), big, mtDisabled, 0, false},
        {1000026, nullptr, Variant(), big, mtDisabled, 0, false},
    };
    // Each row uses a fresh filter, so parameters added for one ID never leak into the next.
    for (const auto& c : cases) {
        TIEProc_EX_Filter f;
        f.ID = c.id;
        if (c.radiusName) f.Params()->AddParam(c.radiusName, pt_Int, c.radius);
        // The outputs start at values that differ from the expected ones, so each row proves the
        // call writes all three.
        TIEProc_EX_Filter_MultiThreadEnabled mt = mtAlwaysEnabled;
        uint32_t overlap = 999;
        bool autoOverlap = false;
        f.GetMultiThreadInfo(c.rect, mt, overlap, autoOverlap);
        EXPECT_EQ(mt, c.mt) << "ID " << c.id << " radius " << c.radius.AsString();
        EXPECT_EQ(overlap, c.overlap) << "ID " << c.id << " radius " << c.radius.AsString();
        EXPECT_EQ(autoOverlap, c.autoOverlap) << "ID " << c.id;
    }
}

TEST(Filter, GetMultiThreadInfoWithoutTheRadiusParameterAsserts) {
    // IDs that read a radius assert when the exact expected name is missing: IDs 1 to 3 need
    // "Radius" and 1000001 and 1000002 need "RADIUS", so a name in the wrong case counts as
    // absent.
    struct Case {
        int32_t id;
        const char* present;
    };
    const Case cases[] = {{1, nullptr}, {2, "radius"}, {3, "RADIUS"}, {1000001, "Radius"}, {1000002, nullptr}};
    for (const auto& c : cases) {
        TIEProc_EX_Filter f;
        f.ID = c.id;
        if (c.present) f.Params()->AddParam(c.present, pt_Int, Variant(10));
        TIEProc_EX_Filter_MultiThreadEnabled mt;
        uint32_t overlap;
        bool autoOverlap;
        const std::string m = MessageOf<rtl::EAssertionFailed>(
            [&] { f.GetMultiThreadInfo(rtl::Rect(0, 0, 99, 99), mt, overlap, autoOverlap); });
        EXPECT_TRUE(Contains(m, "Parameter not present")) << c.id << ": " << m;
    }
}

// ---- Collections ----

TEST(FilterCollection, AddAndReplaceOwnFilters) {
    // AddFilter appends a default filter that the collection owns.
    TIEProc_EX_Filter_Collection col;
    EXPECT_EQ(col.Count(), 0);
    TIEProc_EX_Filter* placeholder = col.AddFilter();
    EXPECT_EQ(col.Count(), 1);
    EXPECT_EQ(placeholder->ID, 0);
    EXPECT_EQ(placeholder->Params()->Count(), 3);

    // Once SetFilter accepts f, the collection frees the filter it replaced and owns f.
    auto* f = new TTestCustomFilter();
    col.SetFilter(0, f); // frees the placeholder (the sanitizer build would catch a leak or double free)
    EXPECT_EQ(col.GetFilter(0), f);
    col.SetFilter(0, f); // the same object again: nothing, and it stays alive
    EXPECT_EQ(col.GetFilter(0)->Name, "Custom");

    TIEProc_EX_Filter* second = col.AddFilter();
    // A filter already held at another index, a null filter, or an index equal to Count fails an
    // assertion, while a negative index raises EListError. A refused filter stays the caller's, so
    // spare is deleted here.
    EXPECT_THROW(col.SetFilter(1, f), rtl::EAssertionFailed); // held at index 0
    EXPECT_EQ(col.GetFilter(0), f);
    EXPECT_EQ(col.GetFilter(1), second);
    EXPECT_THROW(col.SetFilter(1, nullptr), rtl::EAssertionFailed);
    EXPECT_EQ(col.GetFilter(1), second);

    auto* spare = new TIEProc_EX_Filter();
    EXPECT_THROW(col.SetFilter(2, spare), rtl::EAssertionFailed);
    EXPECT_THROW(col.SetFilter(-1, spare), rtl::EListError);
    delete spare; // refused: still the caller's
    EXPECT_THROW(col.GetFilter(2), rtl::EAssertionFailed);
    EXPECT_THROW(col.GetFilter(-1), rtl::EListError);
}

TEST(FilterCollection, UpdateIgnoresActiveAndHonoursLocks) {
    // Unlike a filter, the collection's Update fires even though its only filter is inactive. Lock
    // handling matches the filter's, and extra unlocks leave the count at zero.
    TIEProc_EX_Filter_Collection col;
    col.AddFilter()->Active = false;
    int fired = 0;
    rtl::TObject* sender = nullptr;
    col.Update();
    col.OnFilterUpdate = [&](rtl::TObject* s) { ++fired; sender = s; };
    col.Update();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sender, &col);
    col.Update_Lock();
    col.Update_Lock();
    col.Update_Unlock(true);
    EXPECT_EQ(fired, 1);
    col.Update_Unlock(true);
    EXPECT_EQ(fired, 2);
    col.Update_Unlock(false);
    col.Update_Unlock(false);
    col.Update_Unlock(false);
    EXPECT_EQ(col.UpdateLockCount(), 0);
    EXPECT_FALSE(col.Locked());
}

TEST(FilterCollection, AssignDeepCopiesThroughClone) {
    // The second filter is replaced by a custom one, so Assign must keep its class.
    TIEProc_EX_Filter_Collection src;
    src.Name = "Source";
    src.UserCaption = "Source caption";
    src.AddFilter()->Name = "Plain";
    src.AddFilter();
    src.SetFilter(1, new TTestCustomFilter());
    int fired = 0;
    src.OnFilterUpdate = [&](rtl::TObject*) { ++fired; };

    TIEProc_EX_Filter_Collection dst;
    dst.Name = "Mine";
    dst.AddFilter();
    dst.AddFilter();
    dst.AddFilter();
    // Assign drops dst's three filters and clones each of src's. It also copies the update
    // handler, but keeps dst's own Name and caption.
    dst.Assign(&src);
    EXPECT_EQ(dst.Name, "Mine");
    EXPECT_EQ(dst.UserCaption, "");
    ASSERT_EQ(dst.Count(), 2);
    EXPECT_NE(dst.GetFilter(0), src.GetFilter(0));
    EXPECT_EQ(dst.GetFilter(0)->Name, "Plain");
    ASSERT_NE(dynamic_cast<TTestCustomFilter*>(dst.GetFilter(1)), nullptr);
    dst.GetFilter(1)->SetParamValue("Strength", Variant(2));
    // The clones are independent: src's Strength stays at its constructor default of 4.
    EXPECT_EQ(src.GetFilter(1)->Params()->Param_Byname("Strength")->GetValue_int(qt_Value), 4);
    dst.Update();
    EXPECT_EQ(fired, 1);

    // Self-assignment keeps the same filter objects. A source that is not a collection, or
    // nullptr, raises EConvertError naming the source kind and leaves the filters in place.
    TIEProc_EX_Filter* keep = dst.GetFilter(0);
    dst.Assign(&dst);
    EXPECT_EQ(dst.GetFilter(0), keep);
    EXPECT_EQ(dst.Count(), 2);

    TIEProc_EX_Filter notACollection;
    EXPECT_EQ(MessageOf<rtl::EConvertError>([&] { dst.Assign(&notACollection); }),
              "Cannot assign a TIEProc_EX_Filter to a TIEProc_EX_Filter_Collection");
    EXPECT_EQ(MessageOf<rtl::EConvertError>([&] { dst.Assign(nullptr); }),
              "Cannot assign a nil to a TIEProc_EX_Filter_Collection");
    EXPECT_EQ(dst.GetFilter(0), keep);

    // Both collections free their own filters (checked by the sanitizer build).
}

} // namespace
