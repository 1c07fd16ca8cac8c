/*
 * Tests how the TBE engine dispatches filters. It covers skipping a filter whose parameters are at
 * their no-change defaults, ignoring unknown IDs, calling custom filters, and deciding whether to
 * split the work into threaded strips. It also checks that a worker's exception reaches the
 * caller, and it tests the rectangle-copy, whole-rectangle and preview-mask-cache helpers. The
 * adapter tests map each filter ID and its named parameters onto one TPictorProc operation. Each
 * result is compared bit-exactly against that operation run directly, either on the whole bitmap,
 * on a copied sub-rectangle, or on the 400-pixel stretched preview copy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"
#include "EngineTestSupport.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TPictorProc;
using testimg::CompareBitmaps;

namespace {

using testimg::Clone;

using enginetest::Direct;

using enginetest::ProgressLog;

// A custom filter that records who ran it.
class RecordingFilter : public TIEProc_EX_Filter_BaseCustom {
public:
    // The mode GetMultiThreadInfo reports; with the default mtDisabled the filter runs as a single
    // call.
    TIEProc_EX_Filter_MultiThreadEnabled Mt = mtDisabled;
    // Counts Process calls, which is one per strip; it is atomic because strips may run
    // concurrently.
    std::atomic<int> Calls{0};
    // Written by every strip thread: atomic, so the recorder itself is race-free.
    std::atomic<double> LastScale{-1};
    void GetMultiThreadInfo(const TRect&, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled, uint32_t& theOverlap,
                            bool& bAutoOverlap) override {
        MtEnabled = Mt;
        // No overlap and no automatic overlap are requested.
        theOverlap = 0;
        bAutoOverlap = false;
    }
    void Process(pictor::TIEBitmap*, const TRect&, double scale, const pictor::TIEProgressEvent&) override {
        ++Calls;
        LastScale.store(scale);
    }
};

// A well-formed GUID string used as a filter's preview ID and as a mask-cache key.
const char* kPreviewGUID = "{12345678-1234-1234-1234-123456789ABC}";

} // namespace

TEST(EngineDispatch, NoChangeTestReportsOnceAndLeavesBitmap) {
    auto bmp = testimg::Noise(8, 6);
    auto before = Clone(*bmp);
    TIEProc_EX_Filter f;
    f.ID = 1000005; // negative would change every pixel
    auto* p = f.Params()->AddParam("X", pt_Int, Variant(int32_t(0)));
    std::vector<TIEProc_EX_Filter_Param*> nc{p};
    // X at its default 0 is registered as the no-change state. While X holds that value, dispatch
    // skips the filter, leaves the bitmap unchanged and reports progress 100 exactly once.
    f.Params()->DefineDefNoChangesParams(&nc);
    TBE e;
    ProgressLog log;
    // Rectangles are inclusive: (0,0,7,5) covers the whole 8×6 bitmap.
    e.ExecFilter_Dispatch(nullptr, &f, bmp.get(), rtl::Rect(0, 0, 7, 5), log.Event());
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
    EXPECT_EQ(log.calls, std::vector<int>{100});

    // Moved off its default: the filter runs.
    p->SetValue(Variant(int32_t(1)), pt_Int);
    e.ExecFilter(nullptr, &f, bmp.get(), rtl::Rect(0, 0, 7, 5));
    // The reference is the direct Negative applied to the untouched copy.
    Direct(*before, [](TPictorProc& pp) { pp.Negative(); });
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
}

TEST(EngineDispatch, UnknownIdsAndCustomFilters) {
    auto bmp = testimg::Noise(5, 5);
    auto before = Clone(*bmp);
    TIEProc_EX_Filter plain;
    plain.ID = 424242;
    TBE e;
    ProgressLog log;
    // An unknown ID on a plain filter does nothing and reports no progress at all.
    e.ExecFilter_Dispatch(nullptr, &plain, bmp.get(), rtl::Rect(0, 0, 4, 4), log.Event());
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
    EXPECT_TRUE(log.calls.empty());

    RecordingFilter c;
    c.ID = 77;
    // The value of the preview-scale flag parameter arrives as the scale argument of Process.
    c.Params()->Param_Byname(FlagParam_PreviewScale)->SetValue(Variant(0.25), pt_double);
    e.ExecFilter(nullptr, &c, bmp.get(), rtl::Rect(0, 0, 4, 4));
    EXPECT_EQ(c.Calls.load(), 1);
    EXPECT_DOUBLE_EQ(c.LastScale.load(), 0.25);

    // A null filter fails with an assertion exception.
    EXPECT_THROW(e.ExecFilter(nullptr, nullptr, bmp.get(), rtl::Rect(0, 0, 4, 4)), rtl::EAssertionFailed);
}

TEST(EngineDispatch, StripDecision) {
    auto bmp = testimg::Noise(40, 60);
    struct Case { bool enabled; TIEProc_EX_Filter_MultiThreadEnabled mt; bool preview; bool strips; };
    // Strips are used only when the engine enables threading and the filter allows it;
    // mtEnabledExceptPreview refuses once a preview ID is set. With 3 threads, a strip run calls
    // Process three times.
    const Case cases[] = {
        {false, mtAlwaysEnabled, false, false},      {true, mtAlwaysEnabled, true, true},
        {true, mtEnabledExceptPreview, false, true}, {true, mtEnabledExceptPreview, true, false},
        {true, mtDisabled, false, false},
    };
    for (const auto& cs : cases) {
        TBE e;
        e.SetMultiThreadEnabled(cs.enabled);
        e.SetMultiThreadNrThreads(3);
        e.SetMultiThreadDefOverlapMethod(omAddExtraPixels);
        RecordingFilter f;
        f.ID = 99;
        f.Mt = cs.mt;
        if (cs.preview) f.Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant(kPreviewGUID), pt_string);
        e.ExecFilter(nullptr, &f, bmp.get(), rtl::Rect(0, 0, 39, 59));
        EXPECT_EQ(f.Calls.load(), cs.strips ? 3 : 1) << cs.enabled << " " << int(cs.mt) << " " << cs.preview;
        // After ExecFilter returns, no strip work is still running.
        EXPECT_FALSE(e.MultiIsRunning());
    }
    // The owner's handler may set the thread count to 0: one strip.
    TBE e;
    e.SetMultiThreadEnabled(true);
    e.SetMultiThreadDefOverlapMethod(omAddExtraPixels);
    // The owner's handler overrides the filter's answer: it forces threading on but asks for zero
    // threads.
    e.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t& n,
                                          uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) {
        mt = mtAlwaysEnabled;
        n = 0;
    };
    RecordingFilter f;
    f.ID = 99;
    e.ExecFilter(nullptr, &f, bmp.get(), rtl::Rect(0, 0, 39, 59));
    EXPECT_EQ(f.Calls.load(), 1);
    e.SetMultiThreadNrThreads(0);
    // A thread count of 0 is stored as 1.
    EXPECT_EQ(e.MultiThreadNrThreads(), 1u);

    // A malformed preview GUID is a conversion error before anything runs.
    RecordingFilter bad;
    bad.ID = 99;
    bad.Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant("not a guid"), pt_string);
    // The preview GUID is parsed before Process runs, so the conversion error leaves Calls at 0.
    EXPECT_THROW(e.ExecFilter(nullptr, &bad, bmp.get(), rtl::Rect(0, 0, 39, 59)), rtl::EConvertError);
    EXPECT_EQ(bad.Calls.load(), 0);
}

namespace {
class ThrowingFilter : public TIEProc_EX_Filter_BaseCustom {
public:
    void GetMultiThreadInfo(const TRect&, TIEProc_EX_Filter_MultiThreadEnabled& m, uint32_t&, bool&) override {
        // It always asks for strips, and every strip throws.
        m = mtAlwaysEnabled;
    }
    void Process(pictor::TIEBitmap*, const TRect&, double, const pictor::TIEProgressEvent&) override {
        throw rtl::Exception("strip failed");
    }
};
} // namespace

TEST(EngineDispatch, WorkerErrorReachesCaller) {
    auto bmp = testimg::Noise(20, 20);
    TBE e;
    e.SetMultiThreadEnabled(true);
    ThrowingFilter f;
    f.ID = 99;
    EXPECT_THROW(e.ExecFilter(nullptr, &f, bmp.get(), rtl::Rect(0, 0, 19, 19)), rtl::Exception);
    // The engine is not left running after a worker fails.
    EXPECT_FALSE(e.MultiIsRunning());
}

// A pointwise filter must give identical output on one thread and on eight, so strip boundaries
// must not affect pixels.
TEST(EngineDispatch, PointwiseSameOnOneAndEightThreads) {
    auto src = testimg::Noise(64, 80, pictor::ie24RGB, 9);
    TIEProc_EX_Filter f;
    f.ID = 1000006;
    f.Params()->AddParam("INTENSITYRED", pt_Int, Variant(int32_t(30)));
    f.Params()->AddParam("INTENSITYGREEN", pt_Int, Variant(int32_t(-20)));
    f.Params()->AddParam("INTENSITYBLUE", pt_Int, Variant(int32_t(5)));
    auto one = Clone(*src), eight = Clone(*src);
    TBE e1, e8;
    e8.SetMultiThreadEnabled(true);
    e8.SetMultiThreadNrThreads(8);
    e8.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&,
                                           uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) { mt = mtAlwaysEnabled; };
    // The rectangle is offset from every edge, so strips start away from row 0.
    e1.ExecFilter(nullptr, &f, one.get(), rtl::Rect(3, 2, 60, 77));
    e8.ExecFilter(nullptr, &f, eight.get(), rtl::Rect(3, 2, 60, 77));
    EXPECT_EQ(CompareBitmaps(*one, *eight), "");
}

TEST(EngineDispatch, StatisticsFiltersStayOnCallingThread) {
    // Contrast stretches on statistics of the whole rectangle: strips would each find their own.
    auto src = testimg::Gradient(50, 90, pictor::ie24RGB);
    TIEProc_EX_Filter f;
    // Even with the handler forcing mtAlwaysEnabled, the output must equal one direct Contrast2
    // over the whole rectangle.
    f.ID = 1000009;
    f.Params()->AddParam("AMOUNT", pt_double, Variant(0.6));
    TBE e;
    e.SetMultiThreadEnabled(true);
    e.SetMultiThreadNrThreads(4);
    e.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&,
                                          uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) { mt = mtAlwaysEnabled; };
    auto got = Clone(*src);
    e.ExecFilter(nullptr, &f, got.get(), rtl::Rect(0, 0, 49, 89));
    Direct(*src, [](TPictorProc& p) { p.Contrast2(0.6); });
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
}

TEST(EngineHelpers, CopyRectToBitmapAndWholeRect) {
    auto src = testimg::Noise(100, 100, pictor::ie24RGB, 4);
    // Alpha is added so the copy can be shown to drop it.
    testimg::AddRandomAlpha(*src, 3);
    auto dst = std::make_unique<TIEBitmap>();
    // The rectangle is clipped to the bitmap: -5..9 becomes 0..9, giving 10×10. Byte 29 of row 9
    // is channel 2 of pixel 9 (9·3+2).
    CopyRectToBitmap(src.get(), rtl::Rect(-5, -5, 9, 9), dst);
    ASSERT_TRUE(dst);
    EXPECT_EQ(dst->Width(), 10);
    EXPECT_EQ(dst->Height(), 10);
    EXPECT_FALSE(dst->HasAlphaChannel());
    EXPECT_EQ(dst->ScanLine(9)[29], src->ScanLine(9)[29]);
    CopyRectToBitmap(src.get(), rtl::Rect(90, 90, 120, 120), dst);
    EXPECT_EQ(dst->Width(), 10);
    // The rectangle 90..120 is clipped to 90..99; destination byte 0 corresponds to source pixel
    // 90, which is byte 270.
    EXPECT_EQ(dst->ScanLine(0)[0], src->ScanLine(90)[270]);

    std::unique_ptr<TIEBitmap> none;
    // A null target pointer throws instead of being allocated.
    EXPECT_THROW(CopyRectToBitmap(src.get(), rtl::Rect(0, 0, 1, 1), none), rtl::Exception);
    TIEBitmap g16(4, 4, pictor::ie16g);
    // An ie16g source leaves the destination exactly as it was.
    CopyRectToBitmap(&g16, rtl::Rect(0, 0, 1, 1), dst);
    ASSERT_TRUE(dst); // unprocessable source: left as it was
    EXPECT_EQ(dst->Width(), 10);
    TIEBitmap empty;
    CopyRectToBitmap(&empty, rtl::Rect(0, 0, 1, 1), dst);
    // An empty source, or a rectangle entirely outside the source, resets the destination to null.
    EXPECT_FALSE(dst);
    dst = std::make_unique<TIEBitmap>();
    CopyRectToBitmap(src.get(), rtl::Rect(200, 200, 300, 300), dst);
    EXPECT_FALSE(dst);

    EXPECT_TRUE(IsWholeBitmapRect(rtl::Rect(0, 0, 99, 49), 100, 50));
    // Only (0,0,w−1,h−1) counts as whole; a rectangle reaching w,h does not.
    EXPECT_FALSE(IsWholeBitmapRect(rtl::Rect(0, 0, 100, 50), 100, 50));
}

TEST(EngineHelpers, MaskCacheRules) {
    // The cache holds masks for one preview ID at a time, keyed by case-sensitive name. Saving an
    // existing key replaces it in place. Requesting or saving under another preview ID discards
    // the earlier entries first.
    TbePreviewMasks cache;
    const rtl::TGUID a = rtl::StringToGUID(kPreviewGUID);
    const rtl::TGUID b = rtl::StringToGUID("{87654321-1234-1234-1234-123456789ABC}");
    auto m1 = std::make_unique<TBEMask>();
    TBEMask* p1 = m1.get();
    // The cache takes ownership; p1 is kept only to compare identity.
    cache.SaveMask(a, "SmartID->030", std::move(m1));
    cache.SaveMask(a, "SmartID->130", std::make_unique<TBEMask>());
    EXPECT_EQ(cache.RequireMask(a, "SmartID->030"), p1);
    EXPECT_EQ(cache.RequireMask(a, "smartid->030"), nullptr); // case-sensitive
    auto m3 = std::make_unique<TBEMask>();
    TBEMask* p3 = m3.get();
    cache.SaveMask(a, "SmartID->030", std::move(m3)); // replaces at the same index
    ASSERT_EQ(cache.Count(), 2);
    EXPECT_EQ(cache.Item(0)->Mask(), p3);
    EXPECT_EQ(cache.RequireMask(b, "SmartID->130"), nullptr); // another preview empties the cache
    EXPECT_EQ(cache.Count(), 0);
    // Saving under b drops a's entry, leaving only b's.
    cache.SaveMask(a, "k", std::make_unique<TBEMask>());
    cache.SaveMask(b, "k", std::make_unique<TBEMask>());
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(cache.Item(0)->PreviewID(), b);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
}

// ---- Adapters ----

namespace {

struct AdapterCase {
    // The filter ID, the named parameters in the order they are added, and the equivalent direct
    // TPictorProc call.
    int32_t id;
    std::vector<std::pair<const char*, Variant>> params;
    std::function<void(TPictorProc&)> op;
    bool changesNothing = false; // an empty channel set
};

// Filter 1000011 appears twice: once with green only, and once with no channel selected, where the
// picture must stay the same.
std::vector<AdapterCase> PlainCases() {
    using V = Variant;
    return {
        {1000001, {{"RADIUS", V(2.0)}, {"AMOUNT", V(1.5)}, {"THRESHOLD", V(0.0)}}, [](TPictorProc& p) { p.UnsharpMask(2.0, 1.5, 0.0); }},
        {1000002, {{"RADIUS", V(1.5)}}, [](TPictorProc& p) { p.Blur(1.5); }},
        {1000003, {{"Hue", V(int32_t(20))}, {"Sat", V(int32_t(-10))}, {"Lum", V(int32_t(5))}}, [](TPictorProc& p) { p.HSLvar(20, -10, 5); }},
        {1000004, {{"Hue", V(int32_t(-30))}, {"Sat", V(int32_t(10))}, {"VALUE", V(int32_t(7))}}, [](TPictorProc& p) { p.HSVvar(-30, 10, 7); }},
        {1000005, {}, [](TPictorProc& p) { p.Negative(); }},
        {1000006, {{"INTENSITYRED", V(int32_t(10))}, {"INTENSITYGREEN", V(int32_t(-5))}, {"INTENSITYBLUE", V(int32_t(3))}}, [](TPictorProc& p) { p.IntensityRGBAll(10, -5, 3); }},
        {1000007, {{"LOLIMIT", V(int32_t(20))}, {"HILIMIT", V(int32_t(200))}, {"CHANGE", V(int32_t(15))}, {"USEAVERAGERGB", V(false)}, {"DORED", V(true)}, {"DOGREEN", V(false)}, {"DOBLUE", V(true)}},
         [](TPictorProc& p) { p.Intensity(20, 200, 15, false, true, false, true); }},
        {1000008, {{"AMOUNT", V(25.0)}}, [](TPictorProc& p) { p.Contrast(25.0); }},
        {1000009, {{"AMOUNT", V(0.4)}}, [](TPictorProc& p) { p.Contrast2(0.4); }},
        {1000010, {{"CHANGE", V(int32_t(30))}, {"MIDPOINT", V(int32_t(120))}, {"DORED", V(true)}, {"DOGREEN", V(true)}, {"DOBLUE", V(false)}},
         [](TPictorProc& p) { p.Contrast3(30, 120, true, true, false); }},
        {1000011, {{"GAMMA", V(1.4)}, {"DORED", V(false)}, {"DOGREEN", V(true)}, {"DOBLUE", V(false)}},
         [](TPictorProc& p) { p.GammaCorrect(1.4, pictor::IEChannelsOf({pictor::iecGreen})); }},
        {1000011, {{"GAMMA", V(1.4)}, {"DORED", V(false)}, {"DOGREEN", V(false)}, {"DOBLUE", V(false)}},
         [](TPictorProc& p) { p.GammaCorrect(1.4, 0); }, true},
        {1000012, {{"INTENSITY", V(int32_t(20))}, {"RATE", V(0.1)}}, [](TPictorProc& p) { p.AutoSharp(20, 0.1); }},
        {1000013, {{"Hue", V(int32_t(100))}, {"Sat", V(int32_t(80))}, {"Lum", V(1.1)}}, [](TPictorProc& p) { p.Colorize(100, 80, 1.1); }},
        {1000014, {{"BRIGHTNESS", V(int32_t(10))}, {"CONTRAST", V(int32_t(0))}, {"SAT", V(int32_t(-20))}},
         [](TPictorProc& p) { p.AdjustBrightnessContrastSaturation(10, 0, -20); }},
        {1000015, {{"AMOUNT", V(int32_t(25))}}, [](TPictorProc& p) { p.AdjustTint(25); }},
        {1000016, {{"AMOUNT", V(int32_t(40))}}, [](TPictorProc& p) { p.AdjustSaturation(40); }},
        {1000017, {{"AMOUNT", V(int32_t(6000))}}, [](TPictorProc& p) { p.AdjustTemperature(6000); }},
        {1000018, {{"SAT", V(0.5)}, {"LUM", V(0.3)}}, [](TPictorProc& p) { p.AdjustLumSatHistogram(0.5, 0.3); }},
        {1000019, {{"RED", V(1.1)}, {"GREEN", V(0.9)}, {"BLUE", V(1.0)}}, [](TPictorProc& p) { p.WhiteBalance_coef(1.1, 0.9, 1.0); }},
    };
}

std::unique_ptr<TIEProc_EX_Filter> MakeFilter(const AdapterCase& c) {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = c.id;
    // Parameters are added as pt_Variant, so each one's type comes from its Variant.
    for (const auto& [n, v] : c.params) f->Params()->AddParam(n, pt_Variant, v);
    return f;
}

} // namespace

TEST(EngineAdapters, PlainEqualsOperationWholeAndPartial) {
    auto src = testimg::PhotoLike(37, 29, 3);
    for (const auto& c : PlainCases()) {
        auto f = MakeFilter(c);
        TBE e;
        // Whole rectangle: the operation on the bitmap itself.
        auto got = Clone(*src), want = Clone(*src);
        e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 36, 28));
        Direct(*want, c.op);
        EXPECT_EQ(CompareBitmaps(*got, *want), "") << c.id;
        // The picture must change unless the row is marked changesNothing.
        EXPECT_EQ(CompareBitmaps(*got, *src) == "", c.changesNothing) << c.id;
        // Partial: the operation on a copy of the rectangle (last row and column included).
        got = Clone(*src);
        // The inclusive rectangle (5,4)–(30,20) is 26×17, the size of the reference copy.
        e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(5, 4, 30, 20));
        TIEBitmap part(26, 17, src->PixelFormat());
        src->CopyRectTo(part, 5, 4, 0, 0, 26, 17, false);
        Direct(part, c.op);
        want = Clone(*src);
        part.CopyRectTo(*want, 0, 0, 5, 4, 26, 17, false);
        EXPECT_EQ(CompareBitmaps(*got, *want), "") << c.id << " partial";
    }
}

TEST(EngineAdapters, GreyBitmapPartialRectKeepsFormat) {
    auto src = testimg::Gradient(20, 16, pictor::ie8g);
    TIEProc_EX_Filter f;
    f.ID = 1000016;
    f.Params()->AddParam("AMOUNT", pt_Int, Variant(int32_t(40)));
    TBE e;
    auto got = Clone(*src);
    e.ExecFilter(nullptr, &f, got.get(), rtl::Rect(2, 3, 12, 10));
    EXPECT_EQ(got->PixelFormat(), pictor::ie8g);
    // Outside the rectangle nothing changed.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            if (x < 2 || x > 12 || y < 3 || y > 10) {
                ASSERT_EQ(got->ScanLine(y)[x], src->ScanLine(y)[x]);
            }
}

TEST(EngineAdapters, ZeroTestUnsupportedAndMissingParameter) {
    auto src = testimg::Noise(10, 10);
    TBE e;
    ProgressLog log;
    TIEProc_EX_Filter bcs;
    bcs.ID = 1000014;
    // When every parameter is zero, the bitmap stays unchanged and, unlike the no-change skip, no
    // progress is reported.
    for (const char* n : {"BRIGHTNESS", "CONTRAST", "SAT"}) bcs.Params()->AddParam(n, pt_Int, Variant(int32_t(0)));
    auto got = Clone(*src);
    e.ExecFilter_Dispatch(nullptr, &bcs, got.get(), rtl::Rect(0, 0, 9, 9), log.Event());
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
    EXPECT_TRUE(log.calls.empty());

    TIEProc_EX_Filter neg;
    neg.ID = 1000005;
    TIEBitmap deep(6, 6, pictor::ie48RGB);
    // ie48RGB is not handled by this operation; dispatch still reports progress 100.
    e.ExecFilter_Dispatch(nullptr, &neg, &deep, rtl::Rect(0, 0, 5, 5), log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});

    TIEProc_EX_Filter lacking;
    lacking.ID = 1000002; // no "RADIUS"
    // A missing parameter throws an assertion exception before any pixel is written.
    EXPECT_THROW(e.ExecFilter(nullptr, &lacking, got.get(), rtl::Rect(0, 0, 9, 9)), rtl::EAssertionFailed);
    EXPECT_EQ(CompareBitmaps(*got, *src), "");

    TIEProc_EX_Filter text;
    text.ID = 1000002;
    // Text that cannot convert to a double throws a conversion error.
    text.Params()->AddParam("RADIUS", pt_double, Variant("abc"));
    EXPECT_THROW(e.ExecFilter(nullptr, &text, got.get(), rtl::Rect(0, 0, 9, 9)), rtl::EConvertError);
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
}

TEST(EngineAdapters, ReducedCopyGeometry) {
    struct Case { int w, h, rw, rh; };
    // The longer side becomes 400 and the other side is scaled and rounded: 1200×800 gives 266.67,
    // which becomes 267, and 3000 tall gives 133.33 wide, which becomes 133. Smaller images are
    // enlarged, and a side of 1 stays 1.
    const Case cases[] = {{200, 100, 400, 200}, {1000, 3000, 133, 400}, {1200, 800, 400, 267},
                          {100, 100, 400, 400}, {1000, 1, 400, 1},      {1, 2000, 1, 400}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        ReducedCopySize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.rh) << c.w << "x" << c.h;
    }
}

TEST(EngineAdapters, WholeImageFullApplyPartialSeesWholeImage) {
    auto src = testimg::PhotoLike(60, 40, 5);
    struct Case { int32_t id; std::function<void(TPictorProc&)> op; };
    // These operations read statistics of the whole image.
    const Case cases[] = {{1000020, [](TPictorProc& p) { p.WhiteBalance_GrayWorld(); }},
                          {1000022, [](TPictorProc& p) { p.WhiteBalance_AutoWhite(); }}};
    for (const auto& c : cases) {
        TIEProc_EX_Filter f;
        f.ID = c.id;
        TBE e;
        auto whole = Clone(*src);
        Direct(*whole, c.op);
        auto got = Clone(*src);
        e.ExecFilter(nullptr, &f, got.get(), rtl::Rect(0, 0, 59, 39));
        EXPECT_EQ(CompareBitmaps(*got, *whole), "") << c.id;
        got = Clone(*src);
        // With full apply, a partial rectangle gets the whole-image result inside it and the
        // source everywhere else.
        e.ExecFilter(nullptr, &f, got.get(), rtl::Rect(10, 5, 40, 30));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60 * 3; ++x) {
                // x is a byte offset in a 24-bit row, so x/3 is the pixel column.
                const bool inside = x / 3 >= 10 && x / 3 <= 40 && y >= 5 && y <= 30;
                ASSERT_EQ(got->ScanLine(y)[x], (inside ? whole : src)->ScanLine(y)[x]) << c.id;
            }
        // A preview of a partial rectangle goes through the reduced copy: only the rectangle may change.
        f.Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(false), pt_boolean);
        got = Clone(*src);
        e.ExecFilter(nullptr, &f, got.get(), rtl::Rect(10, 5, 40, 30));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60 * 3; ++x)
                if (!(x / 3 >= 10 && x / 3 <= 40 && y >= 5 && y <= 30)) {
                    ASSERT_EQ(got->ScanLine(y)[x], src->ScanLine(y)[x]);
                }
    }
}

TEST(EngineAdapters, WhitePointAndEnhancementWholeRect) {
    auto src = testimg::PhotoLike(50, 30, 8);
    TBE e;
    TIEProc_EX_Filter wp;
    wp.ID = 1000021;
    wp.Params()->AddParam("WHITEX", pt_Int, Variant(int32_t(20)));
    wp.Params()->AddParam("WHITEY", pt_Int, Variant(int32_t(10)));
    auto got = Clone(*src), want = Clone(*src);
    e.ExecFilter(nullptr, &wp, got.get(), rtl::Rect(0, 0, 49, 29));
    // The white point is taken at pixel (20,10) of the whole bitmap.
    Direct(*want, [](TPictorProc& p) { p.WhiteBalance_WhiteAt(20, 10); });
    EXPECT_EQ(CompareBitmaps(*got, *want), "");
    // A partial rectangle goes through the reduced copy: nothing outside it changes.
    got = Clone(*src);
    e.ExecFilter(nullptr, &wp, got.get(), rtl::Rect(4, 4, 20, 20));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 150; ++x)
            if (!(x / 3 >= 4 && x / 3 <= 20 && y >= 4 && y <= 20)) {
                ASSERT_EQ(got->ScanLine(y)[x], src->ScanLine(y)[x]);
            }

    TIEProc_EX_Filter ace;
    ace.ID = 1000023;
    ace.Params()->AddParam("SUBSAMPLEDSIZE", pt_Int, Variant(int32_t(60)));
    ace.Params()->AddParam("SLOPE", pt_Int, Variant(int32_t(20)));
    ace.Params()->AddParam("CUT", pt_Int, Variant(int32_t(25)));
    ace.Params()->AddParam("NEIGHBOUR", pt_Int, Variant(int32_t(2)));
    got = Clone(*src);
    want = Clone(*src);
    e.ExecFilter(nullptr, &ace, got.get(), rtl::Rect(0, 0, 49, 29));
    // With the whole rectangle, the enhancement equals the direct AutoImageEnhance1 call.
    Direct(*want, [](TPictorProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); });
    EXPECT_EQ(CompareBitmaps(*got, *want), "");
}

namespace {

// The reduced-copy path written out: the whole bitmap stretched (Lanczos 3) to the reduced size,
// the operation on a copy of that, the change carried over to the rectangle.
std::unique_ptr<TIEBitmap> ThroughStretchedCopy(const TIEBitmap& src, const TRect& rect,
                                                const std::function<void(TPictorProc&)>& op) {
    int w = 0, h = 0;
    ReducedCopySize(src.Width(), src.Height(), w, h);
    // u stays unprocessed and is passed to TransferFromPreviewCopy as the baseline beside the
    // processed copy p.
    TIEBitmap u(w, h, src.PixelFormat());
    src.StretchRectTo(u, 0, 0, w, h, 0, 0, src.Width(), src.Height(), pictor::rfLanczos3, 255, 1.0);
    auto p = Clone(u);
    Direct(*p, op);
    auto want = Clone(src);
    TransferFromPreviewCopy(want.get(), p.get(), &u, rect);
    return want;
}

std::vector<AdapterCase> EnhancementCases() {
    using V = Variant;
    return {
        {1000024, {{"SCALECOUNT", V(int32_t(3))}, {"SCALECURVE", V(int32_t(2))}, {"VARIANCE", V(180.0)}, {"SCALEHIGH", V(int32_t(200))}, {"LUMINANCE", V(true)}},
         [](TPictorProc& p) { p.AutoImageEnhance2(3, 2, 180.0, 200, true); }},
        {1000024, {{"SCALECOUNT", V(int32_t(2))}, {"SCALECURVE", V(int32_t(0))}, {"VARIANCE", V(120.0)}, {"SCALEHIGH", V(int32_t(100))}, {"LUMINANCE", V(false)}},
         [](TPictorProc& p) { p.AutoImageEnhance2(2, 0, 120.0, 100, false); }},
        {1000025, {{"GAMMA", V(0.35)}, {"SATURATION", V(int32_t(80))}}, [](TPictorProc& p) { p.AutoImageEnhance3(0.35, 80); }},
        {1000025, {{"GAMMA", V(0.8)}, {"SATURATION", V(int32_t(-40))}}, [](TPictorProc& p) { p.AutoImageEnhance3(0.8, -40); }},
    };
}

} // namespace

TEST(EngineAdapters, EnhancementsTwoAndThreeEqualTheirOperations) {
    auto src = testimg::PhotoLike(60, 40, 9);
    const TRect whole = rtl::Rect(0, 0, 59, 39), part = rtl::Rect(10, 5, 40, 30);
    auto inside = [](int x, int y) { return x >= 10 && x <= 40 && y >= 5 && y <= 30; };
    for (const auto& c : EnhancementCases()) {
        auto f = MakeFilter(c);
        TBE e;
        // Full apply of the whole rectangle: the operation on the bitmap itself.
        auto want = Clone(*src);
        Direct(*want, c.op);
        // This guard makes sure each row actually changes the picture, so equality below proves
        // something.
        EXPECT_NE(CompareBitmaps(*want, *src), "") << c.id << " the case must change the picture";
        auto got = Clone(*src);
        e.ExecFilter(nullptr, f.get(), got.get(), whole);
        EXPECT_EQ(CompareBitmaps(*got, *want), "") << c.id;
        // Full apply of a partial rectangle: the whole image seen, only the rectangle written.
        got = Clone(*src);
        e.ExecFilter(nullptr, f.get(), got.get(), part);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60 * 3; ++x)
                ASSERT_EQ(got->ScanLine(y)[x], (inside(x / 3, y) ? want : src)->ScanLine(y)[x]) << c.id;
        // Previews, the whole rectangle included, run on the stretched 400-pixel copy.
        f->Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(false), pt_boolean);
        // With full apply off, even the whole rectangle goes through the stretched copy.
        for (const TRect& r : {whole, part}) {
            got = Clone(*src);
            e.ExecFilter(nullptr, f.get(), got.get(), r);
            EXPECT_EQ(CompareBitmaps(*got, *ThroughStretchedCopy(*src, r, c.op)), "") << c.id << " preview";
        }
    }
}

TEST(EngineAdapters, EnhancementPreviewOnOtherFormatsAndBadInput) {
    // Row 2 is filter 1000025 with gamma 0.35 and saturation 80.
    const auto c = EnhancementCases()[2];
    auto f = MakeFilter(c);
    f->Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(false), pt_boolean);
    TBE e;
    // ie32RGB: the copy is processed, but the transfer leaves such a bitmap unchanged.
    auto rgba = testimg::Noise(30, 20, pictor::ie32RGB, 4);
    auto got = Clone(*rgba);
    e.ExecFilter(nullptr, f.get(), got.get(), rtl::Rect(0, 0, 29, 19));
    EXPECT_EQ(CompareBitmaps(*got, *rgba), "");
    // ie48RGB: unchanged, progress 100.
    ProgressLog log;
    TIEBitmap deep(6, 6, pictor::ie48RGB);
    e.ExecFilter_Dispatch(nullptr, f.get(), &deep, rtl::Rect(0, 0, 5, 5), log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});
    // The full-apply flag is read first, then the rows' parameters in their order.
    TIEProc_EX_Filter lacking;
    lacking.ID = 1000024;
    // A full-apply flag of "abc" fails conversion before the missing SCALECOUNT is ever looked at.
    lacking.Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant("abc"), pt_string);
    auto src = testimg::PhotoLike(20, 10, 2);
    got = Clone(*src);
    EXPECT_THROW(e.ExecFilter(nullptr, &lacking, got.get(), rtl::Rect(0, 0, 19, 9)), rtl::EConvertError);
    lacking.Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(true), pt_boolean);
    lacking.Params()->AddParam("SCALECOUNT", pt_Int, Variant(int32_t(3)));
    lacking.Params()->AddParam("SCALECURVE", pt_Int, Variant(int32_t(2)));
    // With a valid flag, the text VARIANCE fails conversion before SCALEHIGH and LUMINANCE, which
    // are missing, are checked.
    lacking.Params()->AddParam("VARIANCE", pt_double, Variant("x"));
    EXPECT_THROW(e.ExecFilter(nullptr, &lacking, got.get(), rtl::Rect(0, 0, 19, 9)), rtl::EConvertError);
    TIEProc_EX_Filter noGamma;
    noGamma.ID = 1000025;
    // Filter 1000025 with no GAMMA asserts; after all three failures the bitmap still equals the
    // source.
    EXPECT_THROW(e.ExecFilter(nullptr, &noGamma, got.get(), rtl::Rect(0, 0, 19, 9)), rtl::EAssertionFailed);
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
}
