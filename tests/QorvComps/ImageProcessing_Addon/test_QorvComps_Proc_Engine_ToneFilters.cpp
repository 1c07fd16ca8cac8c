/*
 * Checks the engine's tone filters (IDs 1 to 4) and its colour balance filter (ID 5) against
 * expectations built by hand. ToneFilter builds a bare filter carrying just the named parameters
 * each ID reads. ReferenceTone recomputes the expected picture from the mask, curve and blend
 * primitives. Each test runs the engine on a clone of a generated picture and compares with
 * CompareBitmaps, where an empty string means the bitmaps match. Progress is captured through
 * ProgressLog or the engine's OnProgress so that the exact sequence of percentages is pinned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"
#include "EngineTestSupport.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using testimg::CompareBitmaps;

namespace {

using testimg::Clone;

using enginetest::ProgressLog;

// ID 3 reads two amounts, "Fill Light Amount" and "Back Light Amount"; every other ID reads a
// single "Amount". All IDs also get "Radius". The back argument is used only for ID 3.
std::unique_ptr<TIEProc_EX_Filter> ToneFilter(int id, int amount, int radius, int back = 0) {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = id;
    if (id == 3) {
        f->Params()->AddParam("Fill Light Amount", pt_Int, Variant(int32_t(amount)));
        f->Params()->AddParam("Back Light Amount", pt_Int, Variant(int32_t(back)));
    } else {
        f->Params()->AddParam("Amount", pt_Int, Variant(int32_t(amount)));
    }
    f->Params()->AddParam("Radius", pt_Int, Variant(int32_t(radius)));
    return f;
}

// The tone filter written out: mask of the bitmap, curve on a copy, blend through the mask.
void ReferenceTone(TIEBitmap& b, TBEMaskSmartMode mode, TbeCurveFunction curve, int amount, int radius,
                   TbeCurveFunction back = nullptr, int backAmount = 0) {
    TBEMask m;
    // The mask is built once from the untouched bitmap and serves both blend passes. A radius
    // below 1 is raised to 1.
    m.GetFromBMPTones(false, mode, &b, std::max(radius, 1), false);
    const TRect whole = rtl::Rect(0, 0, b.Width() - 1, b.Height() - 1);
    // The main pass runs when amount is positive or when there is no back curve. So a single-curve
    // filter at Amount 0 still blends at strength 0. ID 3 with a fill amount of 0 skips straight
    // to the back light pass, which is what the second ID 3 case relies on.
    if (amount > 0 || !back) {
        TIEBitmap c;
        c.Assign(b);
        ApplyToneCurves(&c, whole, nullptr, nullptr, nullptr, curve);
        // Blends the curved copy back into b through the mask at strength amount. The last
        // argument is false here and true in the back pass below.
        m.CopyBitmap(&b, &c, amount, false, false);
    }
    // The back pass copies b after the fill pass has changed it, so the fill curve must be applied
    // first to match the engine.
    if (back && backAmount > 0) {
        TIEBitmap c;
        c.Assign(b);
        ApplyToneCurves(&c, whole, nullptr, nullptr, nullptr, back);
        m.CopyBitmap(&b, &c, backAmount, false, true);
    }
}

// A preview GUID string. It only has to differ from the second GUID set in
// PreviewMasksAreCachedPerGuid.
const char* kPreview = "{12345678-1234-1234-1234-123456789ABC}";

} // namespace

TEST(EngineToneFilters, EachFilterIsItsMaskCurveAndBlend) {
    // Pins the CPU count to one for the whole loop. It is reset to 0 at the end of the test.
    rtl::SetCPUCountOverride(1);
    auto src = testimg::PhotoLike(48, 36, 2);
    // progress lists the percentages the engine must report. The ID 3 cases expect an extra 75
    // step, which lines up with their back light pass.
    struct Case { int id; TBEMaskSmartMode mode; TbeCurveFunction curve; int amount, back; TbeCurveFunction backCurve; std::vector<int> progress; };
    const Case cases[] = {
        {1, sm_shadows, SmartFlashCurve, 200, 0, nullptr, {10, 50, 100}},
        {2, sm_hilights, ReduceHighlightsCurve, 255, 0, nullptr, {10, 50, 100}},
        {4, sm_midtones, MidtoneCurve, 128, 0, nullptr, {10, 50, 100}},
        {3, sm_shadows_midtones, FillLightCurve, 100, 60, BackLightCurve, {10, 50, 75, 100}},
        {3, sm_shadows_midtones, FillLightCurve, 0, 80, BackLightCurve, {10, 50, 75, 100}},
    };
    for (const auto& c : cases) {
        // Radius 3 is used both here and in the reference call, so the masks agree.
        auto f = ToneFilter(c.id, c.amount, 3, c.back);
        TBE e;
        ProgressLog log;
        auto got = Clone(*src);
        e.ExecFilter_Dispatch(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 47, 35), log.Event());
        auto want = Clone(*src);
        ReferenceTone(*want, c.mode, c.curve, c.amount, 3, c.backCurve, c.back);
        EXPECT_EQ(CompareBitmaps(*got, *want), "") << c.id;
        // Guards against a trivial match: every case must actually change the picture.
        EXPECT_NE(CompareBitmaps(*got, *src), "") << c.id;
        EXPECT_EQ(log.calls, c.progress) << c.id;
        EXPECT_EQ(e.PreviewMasks()->Count(), 0); // a full apply stores no mask
    }
    // Midtones with Amount 0 still runs (no no-change mark here) and changes nothing.
    auto f = ToneFilter(4, 0, 3);
    // Amount 0 for ID 4 goes through the same curve-and-blend path, and the result must equal the
    // source exactly.
    TBE e;
    auto got = Clone(*src);
    e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 47, 35));
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
    rtl::SetCPUCountOverride(0);
}

// The engine masks only the rectangle's own pixels. Rect(5, 6, 24, 21) is inclusive, so it covers
// 24-5+1 = 20 columns and 21-6+1 = 16 rows. The expected result is built by cutting out that 20 by
// 16 piece, toning it alone and pasting it back at (5, 6).
TEST(EngineToneFilters, PartialRectangleUsesMaskOfTheCopy) {
    auto src = testimg::PhotoLike(40, 30, 4);
    auto f = ToneFilter(1, 255, 2);
    TBE e;
    auto got = Clone(*src);
    e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(5, 6, 24, 21));
    TIEBitmap part(20, 16, pictor::ie24RGB);
    src->CopyRectTo(part, 5, 6, 0, 0, 20, 16, false);
    ReferenceTone(part, sm_shadows, SmartFlashCurve, 255, 2);
    auto want = Clone(*src);
    part.CopyRectTo(*want, 0, 0, 5, 6, 20, 16, false);
    EXPECT_EQ(CompareBitmaps(*got, *want), "");
}

TEST(EngineToneFilters, PreviewMasksAreCachedPerGuid) {
    auto src = testimg::PhotoLike(30, 20, 6);
    auto f = ToneFilter(1, 255, 2);
    // Setting a preview GUID makes the run store its mask in the engine's preview cache.
    f->Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant(kPreview), pt_string);
    TBE e;
    auto a = Clone(*src);
    e.ExecFilter(nullptr, f.get(), a.get(), rtl::Rect(0, 0, 29, 19));
    ASSERT_EQ(e.PreviewMasks()->Count(), 1);
    EXPECT_EQ(e.PreviewMasks()->Item(0)->MaskID(), "SmartID->020");
    const TBEMask* first = e.PreviewMasks()->Item(0)->Mask();
    // Same preview: the cached mask serves again, even on a changed picture.
    auto b = testimg::Noise(30, 20, pictor::ie24RGB, 8);
    auto bWant = Clone(*b);
    e.ExecFilter(nullptr, f.get(), b.get(), rtl::Rect(0, 0, 29, 19));
    EXPECT_EQ(e.PreviewMasks()->Item(0)->Mask(), first);
    TIEBitmap curved;
    curved.Assign(*bWant);
    ApplyToneCurves(&curved, rtl::Rect(0, 0, 29, 19), nullptr, nullptr, nullptr, SmartFlashCurve);
    // The expected result is blended through the first run's cached mask, not a mask of b.
    // Equality therefore proves the cache was reused.
    first->CopyBitmap(bWant.get(), &curved, 255, false, false);
    EXPECT_EQ(CompareBitmaps(*b, *bWant), "");
    // Another preview: the cache is emptied and holds the new mask alone.
    f->Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant("{87654321-1234-1234-1234-123456789ABC}"), pt_string);
    auto c = Clone(*src);
    // The new GUID's mask is built from src again, so the output equals the first run's output a.
    // A count of 1 shows the old entry was replaced rather than kept.
    e.ExecFilter(nullptr, f.get(), c.get(), rtl::Rect(0, 0, 29, 19));
    ASSERT_EQ(e.PreviewMasks()->Count(), 1);
    EXPECT_EQ(CompareBitmaps(*c, *a), "");
}

TEST(EngineToneFilters, UnprocessableBitmapReports100) {
    auto f = ToneFilter(2, 100, 3);
    TBE e;
    ProgressLog log;
    // A 48-bit RGB bitmap is not processed. The filter still ends with a single 100 report.
    TIEBitmap deep(5, 5, pictor::ie48RGB);
    e.ExecFilter_Dispatch(nullptr, f.get(), &deep, rtl::Rect(0, 0, 4, 4), log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});
}

namespace {

// Twelve zero amounts, one per zone (SH, MID, HI, ALL) and channel, plus the Uniform switch.
// All-zero amounts make the filter leave a picture unchanged.
std::unique_ptr<TIEProc_EX_Filter> BalanceFilter(bool uniform) {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = 5;
    for (const char* z : {"SH", "MID", "HI", "ALL"})
        for (const char* c : {"Red", "Green", "Blue"})
            f->Params()->AddParam(std::string("Amount_") + z + "_" + c, pt_Int, Variant(int32_t(0)));
    f->Params()->AddParam("Uniform", pt_boolean, Variant(uniform));
    return f;
}

} // namespace

TEST(EngineToneFilters, ColorBalance) {
    TIEBitmap b(3, 2, pictor::ie32RGB);
    // Four bytes per 32-bit pixel. Every pixel of the 3 by 2 bitmap is filled with the same
    // values.
    const uint8_t px[4] = {50, 100, 250, 77};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 4; ++k) b.ScanLine(y)[x * 4 + k] = px[k];
    TBE e;
    ProgressLog log;
    auto f = BalanceFilter(false);
    auto got = Clone(b);
    // With every amount at zero the bitmap is unchanged, yet 100 is still reported.
    e.ExecFilter_Dispatch(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 2, 1), log.Event());
    EXPECT_EQ(CompareBitmaps(*got, b), "");
    EXPECT_EQ(log.calls, std::vector<int>{100});

    f->SetParamValue("Amount_ALL_Red", Variant(int32_t(10)));
    e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 2, 1));
    // Points at the last pixel of row 1: x = 2 at 4 bytes per pixel gives offset 8. Red is byte 2,
    // so 250 + 10 overflows and is clamped.
    const uint8_t* p = got->ScanLine(1) + 8;
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 255); // 260 clamped
    EXPECT_EQ(p[3], 77);  // the fourth byte is left alone

    auto u = BalanceFilter(true);
    u->SetParamValue("Amount_ALL_Red", Variant(int32_t(10)));
    // Uniform is on here. The same Red +10 moves red only from 150 to 155 and lowers the other two
    // bytes by 1 each, as the checks below show.
    TIEBitmap mid(1, 1, pictor::ie24RGB);
    mid.ScanLine(0)[0] = 50;
    mid.ScanLine(0)[1] = 100;
    mid.ScanLine(0)[2] = 150;
    e.ExecFilter(nullptr, u.get(), &mid, rtl::Rect(0, 0, 0, 0));
    EXPECT_EQ(mid.ScanLine(0)[2], 155);
    EXPECT_EQ(mid.ScanLine(0)[0], 49);
    EXPECT_EQ(mid.ScanLine(0)[1], 99);

    // 8-bit: nothing changes and nothing is reported.
    auto g = testimg::Gradient(4, 4, pictor::ie8g);
    // An 8-bit grey bitmap is left as it was. Unlike the zero-amount 32-bit run, it reports no
    // progress at all.
    auto gBefore = Clone(*g);
    log.calls.clear();
    e.ExecFilter_Dispatch(nullptr, f.get(), g.get(), rtl::Rect(0, 0, 3, 3), log.Event());
    EXPECT_EQ(CompareBitmaps(*g, *gBefore), "");
    EXPECT_TRUE(log.calls.empty());
}

// Rows 300 to 999 inclusive, 700 rows in all. With the engine's own OnProgress set, per-row
// progress arrives with the engine as sender.
TEST(EngineToneFilters, ColorBalanceRowProgressOnlyWithEngineHandler) {
    TIEBitmap b(1, 1000, pictor::ie24RGB);
    auto f = BalanceFilter(false);
    f->SetParamValue("Amount_SH_Green", Variant(int32_t(5)));
    TBE e;
    std::vector<int> seen;
    e.OnProgress = [&](rtl::TObject* s, int p) {
        EXPECT_EQ(s, &e);
        seen.push_back(p);
    };
    e.ExecFilter(nullptr, f.get(), &b, rtl::Rect(0, 300, 0, 999));
    // The eight steps are k*100/7 rounded down for k = 0 to 7, for example 3*100/7 = 42.
    EXPECT_EQ(seen, (std::vector<int>{0, 14, 28, 42, 57, 71, 85, 100}));
    TBE quiet;
    ProgressLog log;
    // A second engine with only the dispatch event given reports just the final 100.
    quiet.ExecFilter_Dispatch(nullptr, f.get(), &b, rtl::Rect(0, 300, 0, 999), log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});
}
