// The one-shot operations: each runs its catalogue filter once through the component, with the
// arguments written unchanged, one undo step captioned with the filter's name, and the same
// pixels as the filter run through the engine directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;

namespace {

// One row per operation. The call runs it on the component. The className, id and caption are what
// OnDebug must observe and what the undo step must be captioned. The written list holds each
// parameter the operation sets, with its value. That list is used both to check the captured
// parameters and to configure the direct engine run.
struct OneShotCase {
    const char* op;
    std::function<void(TIEProc_EX&)> call;
    const char* className;
    int32_t id;
    const char* caption;
    // The lookup in the table test matches by name, so order only matters when RunThroughEngine
    // writes the values. If a name were listed twice, the later entry would win in both places.
    std::vector<std::pair<const char*, Variant>> written; // in the order the operation writes them
};

Variant R(double v) { return Variant(v); }
Variant I(int v) { return Variant(static_cast<int32_t>(v)); }
Variant B(bool v) { return Variant(v); }

// Values off the defaults, some outside the parameters' bounds (passed on unchanged).
std::vector<OneShotCase> Cases() {
    using P = TIEProc_EX;
    // Exactly 24 rows, which the first test checks. Class names and captions are compared as exact
    // strings, so mixed spellings such as "IE_HSLVar", "IE_Negative" and "..._Grayworld" must stay
    // as written.
    return {
        {"Contrast", [](P& p) { p.Contrast(37.5); }, "TIEProc_EX_Filter_IE_Contrast", 1000008, "IE_CONTRAST",
         {{"AMOUNT", R(37.5)}}},
        {"Contrast2", [](P& p) { p.Contrast2(0.3); }, "TIEProc_EX_Filter_IE_Contrast2", 1000009, "IE_CONTRAST2",
         {{"AMOUNT", R(0.3)}}},
        {"Contrast3", [](P& p) { p.Contrast3(40, 300, true, false, true); }, "TIEProc_EX_Filter_IE_Contrast3", 1000010,
         "IE_CONTRAST3",
         {{"CHANGE", I(40)}, {"MIDPOINT", I(300)}, {"DORED", B(true)}, {"DOGREEN", B(false)}, {"DOBLUE", B(true)}}},
        {"GammaCorrect", [](P& p) { p.GammaCorrect(2.2, pictor::IEChannelsOf({pictor::iecRed})); },
         "TIEProc_EX_Filter_IE_GammaCorrect", 1000011, "IE_GAMMACORRECT",
         {{"GAMMA", R(2.2)}, {"DORED", B(true)}, {"DOGREEN", B(false)}, {"DOBLUE", B(false)}}},
        {"UnsharpMask", [](P& p) { p.UnsharpMask(4, 1, 0.05); }, "TIEProc_EX_Filter_IE_UnsharpMask", 1000001,
         "IE_UNSHARPMASK", {{"RADIUS", R(4)}, {"AMOUNT", R(1)}, {"THRESHOLD", R(0.05)}}},
        {"WhiteBalance_AutoWhite", [](P& p) { p.WhiteBalance_AutoWhite(); },
         "TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite", 1000022, "IE_WHITEBALANCE_AUTOWHITE", {}},
        {"WhiteBalance_coef", [](P& p) { p.WhiteBalance_coef(1.1, 0.9, 1.25); },
         "TIEProc_EX_Filter_IE_WhiteBalance_coef", 1000019, "IE_WHITEBALANCE_COEF",
         {{"RED", R(1.1)}, {"GREEN", R(0.9)}, {"BLUE", R(1.25)}}},
        {"WhiteBalance_GrayWorld", [](P& p) { p.WhiteBalance_GrayWorld(); },
         "TIEProc_EX_Filter_IE_WhiteBalance_Grayworld", 1000020, "IE_WHITEBALANCE_GRAYWORLD", {}},
        {"WhiteBalance_WhiteAt", [](P& p) { p.WhiteBalance_WhiteAt(3, 4); },
         "TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt", 1000021, "IE_WHITEBALANCE_WHITEAT",
         {{"WHITEX", I(3)}, {"WHITEY", I(4)}}},
        {"HSLvar", [](P& p) { p.HSLvar(10, -20, 5); }, "TIEProc_EX_Filter_IE_HSLVar", 1000003, "IE_HSLVar",
         {{"Hue", I(10)}, {"Sat", I(-20)}, {"Lum", I(5)}}},
        {"HSVvar", [](P& p) { p.HSVvar(30, 10, -10); }, "TIEProc_EX_Filter_IE_HSVVar", 1000004, "IE_HSVVAR",
         {{"Hue", I(30)}, {"Sat", I(10)}, {"VALUE", I(-10)}}},
        {"Intensity", [](P& p) { p.Intensity(10, 200, 30, false, true, true, false); },
         "TIEProc_EX_Filter_IE_Intensity", 1000007, "IE_INTENSITY",
         {{"LOLIMIT", I(10)}, {"HILIMIT", I(200)}, {"CHANGE", I(30)}, {"USEAVERAGERGB", B(false)},
          {"DORED", B(true)}, {"DOGREEN", B(true)}, {"DOBLUE", B(false)}}},
        {"IntensityRGBAll", [](P& p) { p.IntensityRGBAll(10, -5, 300); }, "TIEProc_EX_Filter_IE_IntensityRGBAll",
         1000006, "IE_INTENSITYRGBALL", {{"INTENSITYRED", I(10)}, {"INTENSITYGREEN", I(-5)}, {"INTENSITYBLUE", I(300)}}},
        {"Negative", [](P& p) { p.Negative(); }, "TIEProc_EX_Filter_IE_Negative", 1000005, "IE_Negative", {}},
        {"AdjustBrightnessContrastSaturation", [](P& p) { p.AdjustBrightnessContrastSaturation(10, 20, -30); },
         "TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation", 1000014, "IE_BRIGHTNESS_CONTRAST_SATURATION",
         {{"BRIGHTNESS", I(10)}, {"CONTRAST", I(20)}, {"SAT", I(-30)}}},
        {"AdjustLumSatHistogram", [](P& p) { p.AdjustLumSatHistogram(0.25, 0.5); },
         "TIEProc_EX_Filter_IE_AdjustLumSatHistogram", 1000018, "IE_ADJUST_LUM_SAT_HISTOGRAM",
         {{"LUM", R(0.5)}, {"SAT", R(0.25)}}}, // the luminance (second argument) goes first
        {"AdjustSaturation", [](P& p) { p.AdjustSaturation(150); }, "TIEProc_EX_Filter_IE_AdjustSaturation", 1000016,
         "IE_ADJUST_SATURATION", {{"AMOUNT", I(150)}}},
        {"AdjustTemperature", [](P& p) { p.AdjustTemperature(5000); }, "TIEProc_EX_Filter_IE_AdjustTemperature",
         1000017, "IE_ADJUST_TEMPERATURE", {{"AMOUNT", I(5000)}}},
        {"AdjustTint", [](P& p) { p.AdjustTint(40); }, "TIEProc_EX_Filter_IE_AdjustTint", 1000015, "IE_ADJUST_TINT",
         {{"AMOUNT", I(40)}}},
        {"AutoImageEnhance1", [](P& p) { p.AutoImageEnhance1(40, 30, 20, 3); },
         "TIEProc_EX_Filter_IE_AutoImageEnhance1", 1000023, "IE_AUTOIMAGEENHANCE1",
         {{"SUBSAMPLEDSIZE", I(40)}, {"SLOPE", I(30)}, {"CUT", I(20)}, {"NEIGHBOUR", I(3)}}},
        {"AutoImageEnhance2", [](P& p) { p.AutoImageEnhance2(2, 1, 1.5, 180, false); },
         "TIEProc_EX_Filter_IE_AutoImageEnhance2", 1000024, "IE_AUTOIMAGEENHANCE2",
         {{"SCALECOUNT", I(2)}, {"SCALECURVE", I(1)}, {"VARIANCE", R(1.5)}, {"SCALEHIGH", I(180)},
          {"LUMINANCE", B(false)}}},
        {"AutoImageEnhance3", [](P& p) { p.AutoImageEnhance3(0.4, 60); }, "TIEProc_EX_Filter_IE_AutoImageEnhance3",
         1000025, "IE_AUTOIMAGEENHANCE3", {{"GAMMA", R(0.4)}, {"SATURATION", I(60)}}},
        {"AutoSharp", [](P& p) { p.AutoSharp(30, 0.5); }, "TIEProc_EX_Filter_IE_AutoSharp", 1000012, "IE_AUTOSHARP",
         {{"INTENSITY", I(30)}, {"RATE", R(0.5)}}},
        {"Blur", [](P& p) { p.Blur(1.5); }, "TIEProc_EX_Filter_IE_Blur", 1000002, "IE_BLUR", {{"RADIUS", R(1.5)}}},
    };
}

// The catalogue filter with the same values, run by an engine of its own as a full apply.
std::unique_ptr<TIEBitmap> RunThroughEngine(const OneShotCase& c, const TIEBitmap& source) {
    // Uses the same catalogue id the component is expected to use. The component's filter and this
    // one therefore start from the same constructed parameters.
    auto filter = CreateCatalogueFilter(c.id);
    // Only the listed values are written; every other parameter keeps its constructed value, just
    // as the table test expects of the component's filter.
    for (const auto& [name, value] : c.written) filter->SetParamValue(name, value);
    // The three flags are written after the case's values. They mark a full apply with a null
    // preview ID and a scale of 1.0. They are not part of the captured parameters, which OnDebug
    // copies before flags are set.
    filter->SetParamValue(FlagParam_FullApply, Variant(true));
    filter->SetParamValue(FlagParam_PreviewID, Variant(rtl::GUIDToString(rtl::GUID_NULL)));
    filter->SetParamValue(FlagParam_PreviewScale, Variant(1.0));
    auto out = std::make_unique<TIEBitmap>();
    // The filter runs on a copy, so the caller's source picture stays untouched.
    out->Assign(source);
    TBE engine;
    rtl::TObject sender;
    // The rectangle ends at Width()-1 and Height()-1. For the 23 by 17 test picture that is {0, 0,
    // 22, 16}.
    engine.ExecFilter(&sender, filter.get(), out.get(), TRect{0, 0, out->Width() - 1, out->Height() - 1});
    return out;
}

} // namespace

// Checks the table's size and that no operation name repeats. A duplicated row would leave the set
// at 23 while the vector stays at 24.
TEST(TIEProc_EX_OneShots, TwentyFourOperationsInTheirOrder) {
    const auto cases = Cases();
    // ASSERT stops the test here, so the set check only runs on a table of the right size.
    ASSERT_EQ(cases.size(), 24u);
    std::set<std::string> ops;
    for (const auto& c : cases) ops.insert(c.op);
    EXPECT_EQ(ops.size(), 24u);
}

// Every case gets its own owner, component and picture, so undo counts and captions never carry
// over between rows.
TEST(TIEProc_EX_OneShots, TableOfFilterValuesCaptionAndPixels) {
    for (const OneShotCase& c : Cases()) {
        SCOPED_TRACE(c.op);
        rtl::TComponent owner;
        auto* proc = new TIEProc_EX(&owner);
        auto bmp = testimg::PhotoLike(23, 17, 5);
        TIEBitmap before;
        // This copy serves twice: to show the operation changed pixels, and as the untouched input
        // for the direct engine run.
        before.Assign(*bmp);
        proc->AttachTarget(bmp.get());

        // What the component runs, seen from OnDebug (before the flags are set).
        int runs = 0;
        std::string className, caption;
        int32_t id = 0;
        std::vector<std::pair<std::string, Variant>> values;
        std::vector<TIEProc_EX_Filter_Param_Type> types;
        std::unique_ptr<TIEProc_EX_Filter_Params> all;
        // The component hands the filter it runs to OnDebug. An ASSERT inside this lambda only
        // leaves the lambda. A failed cast then skips ++runs, which the check on runs below
        // catches.
        proc->OnDebug = [&](rtl::TObject* s) {
            auto* f = dynamic_cast<TIEProc_EX_Filter*>(s);
            ASSERT_NE(f, nullptr);
            ++runs;
            className = f->ClassName();
            caption = f->UserCaption;
            id = f->ID;
            // The parameters are copied rather than pointed to, so they stay readable after the
            // filter is gone. A second run would replace them, but runs then fails.
            all = std::make_unique<TIEProc_EX_Filter_Params>();
            all->Assign(f->Params());
        };
        int finished = 0;
        proc->SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
        // The checks right after this call rely on OnDebug and the completion having fired before
        // it returns.
        c.call(*proc);

        // ASSERT, not EXPECT, because the loop below dereferences all, which is still null if
        // OnDebug never ran.
        ASSERT_EQ(runs, 1);
        EXPECT_EQ(className, c.className);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(finished, 1);
        // Exactly one undo step, captioned like the filter.
        EXPECT_EQ(proc->UndoCount(), 1);
        EXPECT_EQ(proc->UndoCaptions(0), c.caption);

        // Written values unchanged, each kept in its declared type; the rest as constructed.
        auto fresh = CreateCatalogueFilter(c.id);
        // Parameters are compared by position against a freshly constructed filter. Their count,
        // order and names must match the catalogue's.
        ASSERT_EQ(all->Count(), fresh->Params()->Count());
        for (int i = 0; i < all->Count(); ++i) {
            const TIEProc_EX_Filter_Param* got = all->GetParam(i);
            const TIEProc_EX_Filter_Param* orig = fresh->Params()->GetParam(i);
            SCOPED_TRACE(got->Name);
            EXPECT_EQ(got->Name, orig->Name);
            EXPECT_EQ(got->ValueType(), orig->ValueType());
            // Each parameter starts out expecting its constructed value and switches to the
            // written value if the case lists its name.
            const Variant* want = &orig->Value();
            for (const auto& [name, value] : c.written)
                if (got->Name == name) want = &value;
            // Both values are printed as strings when they differ.
            EXPECT_TRUE(got->Value().SameValue(*want)) << got->Value().AsString() << " vs " << want->AsString();
        }

        // The same pixels as the filter run through the engine directly; every case's values
        // change the picture, so the comparison is not between two untouched copies.
        EXPECT_NE(testimg::CompareBitmaps(before, *bmp), "");
        // The direct run starts from the saved copy, the same pixels the component saw before it
        // ran.
        auto direct = RunThroughEngine(c, before);
        EXPECT_EQ(testimg::CompareBitmaps(*direct, *bmp), "");
    }
}

// A one-shot whose parameters mean "no change" changes no pixel, yet saves its undo step and
// fires the completion.
TEST(TIEProc_EX_OneShots, NoChangeValuesStillSaveAnUndoStep) {
    struct Case {
        const char* name;
        std::function<void(TIEProc_EX&)> call;
        const char* caption;
    };
    // Each case's values leave the picture unchanged: radius 0, amount 0, and a temperature of
    // 7100.
    const Case cases[] = {
        {"Blur 0", [](TIEProc_EX& p) { p.Blur(0); }, "IE_BLUR"},
        {"UnsharpMask amount 0", [](TIEProc_EX& p) { p.UnsharpMask(4, 0, 0.05); }, "IE_UNSHARPMASK"},
        {"AdjustTemperature 7100", [](TIEProc_EX& p) { p.AdjustTemperature(7100); }, "IE_ADJUST_TEMPERATURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtl::TComponent owner;
        auto* proc = new TIEProc_EX(&owner);
        auto bmp = testimg::PhotoLike(11, 9, 2);
        TIEBitmap before;
        before.Assign(*bmp);
        proc->AttachTarget(bmp.get());
        int finished = 0;
        proc->SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
        c.call(*proc);
        // The pixels are identical to the copy, yet the undo step and the completion below are
        // still expected.
        EXPECT_EQ(testimg::CompareBitmaps(before, *bmp), "");
        EXPECT_EQ(proc->UndoCount(), 1);
        EXPECT_EQ(proc->UndoCaptions(0), c.caption);
        EXPECT_EQ(finished, 1);
    }
}

// Inside a selection of the attached view: only the selected pixels are inverted, blended at a
// feathered edge.
TEST(TIEProc_EX_OneShots, NegativeInsideAFeatheredSelection) {
    // Built on the stack without an owner, unlike the other tests.
    TIEProc_EX proc;
    TPictorView view;
    view.Layers(0)->SetBitmap(testimg::PhotoLike(12, 10, 9));
    TIEMask m(12, 10, 8);
    for (int y = 3; y <= 7; ++y)
        for (int x = 2; x <= 9; ++x) m.SetPixel(x, y, (x == 2 || x == 9) ? 100 : (y == 5 && x == 5 ? 0 : 255));
    view.SelectMask(m);
    proc.AttachTarget(&view);
    TIEBitmap before;
    before.Assign(*view.IEBitmap());
    proc.Negative();
    // The view's own mask is read after the operation. Its fX1..fY2 box bounds where blending is
    // expected.
    const TIEMask& vm = *view.SelectionMask();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // Only the green channel is compared.
            const uint8_t o = before.Pixels_ie24RGB(x, y).g, a = view.IEBitmap()->Pixels_ie24RGB(x, y).g;
            const int mv = vm.GetPixel(x, y);
            const int w = 255 - mv; // weight of the saved pixel
            const bool inBox = x >= vm.fX1 && x <= vm.fX2 && y >= vm.fY1 && y <= vm.fY2;
            // Worked example with o = 40. A mask value of 255 gives w = 0 and want = 215, fully
            // inverted. A mask value of 100 gives w = 155, so (40*155 + 215*100)/255 = 108 after
            // integer division. A mask value of 0 keeps 40. Outside the box the pixel must stay o.
            const int want = inBox ? (o * w + (255 - o) * (255 - w)) / 255 : o;
            // Stops at the first mismatch and reports its coordinates.
            ASSERT_EQ(a, want) << x << "," << y;
        }
}

// Calling twice makes two filters and two undo steps; the pack's own operation stays reachable
// through the base class, with its own caption.
TEST(TIEProc_EX_OneShots, EachCallIsItsOwnStepAndThePackOperationIsHiddenNotReplaced) {
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    // A limit of 3 keeps all three steps made below.
    proc->UndoLimit = 3;
    auto bmp = testimg::PhotoLike(8, 6, 4);
    TIEBitmap before;
    before.Assign(*bmp);
    proc->AttachTarget(bmp.get());
    std::vector<rtl::TObject*> filters;
    proc->OnDebug = [&](rtl::TObject* s) { filters.push_back(s); };
    // Two inversions restore each channel, 255 - (255 - v) = v, which is why the picture compares
    // equal afterwards.
    proc->Negative();
    proc->Negative();
    EXPECT_EQ(filters.size(), 2u);
    EXPECT_EQ(proc->UndoCount(), 2);
    EXPECT_EQ(proc->UndoCaptions(0), "IE_Negative");
    EXPECT_EQ(proc->UndoCaptions(1), "IE_Negative");
    EXPECT_EQ(testimg::CompareBitmaps(before, *bmp), "");

    // Called through a TPictorProc reference, Negative resolves to the base version. No filter
    // reaches OnDebug, so filters stays at 2.
    pictor::TPictorProc& base = *proc;
    base.Negative(); // the pack's operation: no filter, its own caption
    EXPECT_EQ(filters.size(), 2u);
    EXPECT_EQ(proc->UndoCount(), 3);
    // Two of the three steps are "IE_Negative". Index 0 differing from it shows index 0 holds the
    // step just made by the base call.
    EXPECT_NE(proc->UndoCaptions(0), "IE_Negative");
    // An odd number of inversions leaves red at (1,1) inverted.
    EXPECT_EQ(bmp->Pixels_ie24RGB(1, 1).r, 255 - before.Pixels_ie24RGB(1, 1).r);

    // The pack's other AdjustTint overloads are still there beside the one-shot.
    proc->AdjustTint(10, pictor::TRGB{0, 0, 0}, pictor::TRGB{10, 10, 10});
    EXPECT_EQ(filters.size(), 2u);
}

// A failed apply reaches the caller after the filter is freed; the undo step and the
// completion are there.
TEST(TIEProc_EX_OneShots, FailureReachesTheCaller) {
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    auto bmp = testimg::PhotoLike(8, 6, 4);
    proc->AttachTarget(bmp.get());
    int finished = 0;
    proc->SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
    // Throwing from OnDebug makes the apply fail while the filter is being run.
    proc->OnDebug = [](rtl::TObject*) { throw std::runtime_error("stop"); };
    EXPECT_THROW(proc->Blur(2.0), std::runtime_error);
    // Even on failure the completion fires once and the undo step stays saved with the filter's
    // caption.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->UndoCaptions(0), "IE_BLUR");
}
