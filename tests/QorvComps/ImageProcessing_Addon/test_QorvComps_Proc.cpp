// The processing component: the apply core's order, flags, preview scale and radius, selected
// apply, progress and completion, the preview registration and lock, lifetimes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using pictor::TIEMask;
using pictor::TPictorView;
using rtl::TGUID;

namespace {

// What a probe saw of its own parameters while the engine ran it.
struct ProbeSeen {
    int calls = 0;
    bool fullApply = false;
    std::string previewID;
    double previewScale = 0;
    double scaleArg = 0;
    TRect rect{};
    int radius = 0;
};

// A custom filter that the engine hands to Process (its ID is none the engine knows).
// It inverts the rectangle's bytes (ie24RGB), reports progress steps and can fail.
class ProbeFilter : public TIEProc_EX_Filter_BaseCustom {
public:
    explicit ProbeFilter(int id = 9100001) {
        ID = id;
        Name = "PROBE";
        UserCaption = "Probe caption";
        Params()->AddParam("Radius", pt_Int, Variant(int32_t(10)));
    }
    std::string ClassName() const override { return "ProbeFilter"; }
    void Process(TIEBitmap* bitmap, const TRect& r, double scale, const pictor::TIEProgressEvent& progress) override {
        ++seen.calls;
        seen.fullApply = Params()->Param_Byname(FlagParam_FullApply)->GetValue_bool(qt_Value);
        seen.previewID = Params()->Param_Byname(FlagParam_PreviewID)->GetValue_string(qt_Value);
        seen.previewScale = Params()->Param_Byname(FlagParam_PreviewScale)->GetValue_double(qt_Value);
        seen.radius = Params()->Param_Byname("Radius")->GetValue_int(qt_Value);
        seen.scaleArg = scale;
        seen.rect = r;
        if (onProcess) onProcess();
        if (invert && bitmap)
            for (int y = r.Top; y <= r.Bottom; ++y)
                for (int x = r.Left; x <= r.Right; ++x) {
                    pictor::TRGB& p = bitmap->Pixels_ie24RGB(x, y);
                    p.r = static_cast<uint8_t>(255 - p.r);
                    p.g = static_cast<uint8_t>(255 - p.g);
                    p.b = static_cast<uint8_t>(255 - p.b);
                }
        for (int per : steps)
            if (progress.Assigned()) progress(nullptr, per);
        if (fail) throw std::runtime_error("probe failed");
    }
    ProbeSeen seen;
    bool invert = false;
    bool fail = false;
    std::vector<int> steps;
    std::function<void()> onProcess;
};

std::unique_ptr<TPictorView> MakeView(int w, int h, uint32_t seed = 3) {
    auto view = std::make_unique<TPictorView>();
    view->Layers(0)->SetBitmap(testimg::PhotoLike(w, h, seed));
    return view;
}

pictor::TRGB Px(const TIEBitmap& b, int x, int y) { return const_cast<TIEBitmap&>(b).Pixels_ie24RGB(x, y); }

// The flag parameters set to values other than their construction state, so a test can tell
// "put back" from "reset".
void SetOddFlags(TIEProc_EX_Filter& f) {
    f.Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(true), pt_boolean);
    f.Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant("{11111111-2222-3333-4444-555555555555}"),
                                                           pt_string);
    f.Params()->Param_Byname(FlagParam_PreviewScale)->SetValue(Variant(7.5), pt_double);
}

void ExpectOddFlags(const TIEProc_EX_Filter& f) {
    EXPECT_TRUE(f.Params()->Param_Byname(FlagParam_FullApply)->GetValue_bool(qt_Value));
    EXPECT_EQ(f.Params()->Param_Byname(FlagParam_PreviewID)->GetValue_string(qt_Value),
              "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(f.Params()->Param_Byname(FlagParam_PreviewScale)->GetValue_double(qt_Value), 7.5);
    EXPECT_EQ(f.Params()->Param_Byname(FlagParam_PreviewScale)->ValueType(), pt_double);
}

const TGUID kPreviewGUID = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

} // namespace

// ---- Construction and properties ----

TEST(TIEProc_EX, StartsWithTheDocumentedDefaults) {
    TIEProc_EX proc;
    EXPECT_FALSE(proc.MultiThreadEnabled());
    EXPECT_EQ(proc.MultiThreadNrThreads(), 2u);
    EXPECT_EQ(proc.MultiThreadDefOverlapMethod(), omAddExtraThreads);
    EXPECT_TRUE(proc.UseFastPreview());
    EXPECT_EQ(proc.PreviewMode(), pm_Auto);
    EXPECT_EQ(proc.PreviewApplyCtr(), 0);
    EXPECT_FALSE(proc.ProgressRcd().Enabled);
    EXPECT_FALSE(proc.Engine()->OnProgress.Assigned());
    EXPECT_EQ(proc.IEViewDisplay(), nullptr);
    EXPECT_EQ(proc.PreviewFilter(), nullptr);
    EXPECT_EQ(proc.PreviewFilterList(), nullptr);
    EXPECT_FALSE(proc.AutoUndo);
    rtl::TComponent owner;
    auto* owned = new TIEProc_EX(&owner);
    EXPECT_TRUE(owned->AutoUndo);
}

TEST(TIEProc_EX, PropertiesAreStoredInTheEngineAndTheHandler) {
    TIEProc_EX proc;
    proc.SetMultiThreadEnabled(true);
    proc.SetMultiThreadNrThreads(0);
    proc.SetMultiThreadDefOverlapMethod(omAddExtraPixels);
    proc.SetUseFastPreview(false);
    proc.SetPreviewMode(pm_Flat);
    EXPECT_TRUE(proc.Engine()->MultiThreadEnabled());
    EXPECT_EQ(proc.Engine()->MultiThreadNrThreads(), 1u); // 0 stores 1
    EXPECT_EQ(proc.Engine()->MultiThreadDefOverlapMethod(), omAddExtraPixels);
    EXPECT_FALSE(proc.PreviewHandler()->UseFastPreview());
    EXPECT_EQ(proc.PreviewHandler()->PreviewMode(), pm_Flat);
    int custom = 0;
    proc.SetOnFilter_CustomMultiThreadInfo(TIEProc_Ex_CustomMultiThreadInfoEvent([&](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled&, uint32_t&,
                                               uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) { ++custom; }));
    EXPECT_TRUE(proc.Engine()->OnFilter_CustomMultiThreadInfo.Assigned());
}

// Writing either progress (or finish) property sets both slots, so the pack operations run on
// the component report to the same handler.
TEST(TIEProc_EX, EitherProgressOrFinishPropertySetsBothSlots) {
    struct Case {
        bool viaFilterName;
    };
    for (Case c : {Case{false}, Case{true}}) {
        TIEProc_EX proc;
        auto bmp = testimg::Gradient(6, 5);
        proc.AttachTarget(bmp.get());
        std::vector<int> progress;
        int finished = 0;
        pictor::TIEProgressEvent pe([&](rtl::TObject* s, int p) {
            EXPECT_EQ(s, &proc);
            progress.push_back(p);
        });
        rtl::TNotifyEvent fe([&](rtl::TObject*) { ++finished; });
        if (c.viaFilterName) {
            proc.SetOnFilter_Progress(pe);
            proc.SetOnFilter_FinishWork(fe);
        } else {
            proc.SetOnProgress(pe);
            proc.SetOnFinishWork(fe);
        }
        EXPECT_TRUE(proc.OnProgress().Assigned());
        EXPECT_TRUE(proc.OnFilter_Progress().Assigned());
        EXPECT_TRUE(proc.OnFinishWork().Assigned());
        EXPECT_TRUE(proc.OnFilter_FinishWork().Assigned());
        // The pack's own operation, reached through the base class.
        pictor::TPictorProc& base = proc;
        base.Negative();
        EXPECT_FALSE(progress.empty());
        EXPECT_EQ(finished, 1);
        // And a framework run.
        progress.clear();
        ProbeFilter f;
        f.steps = {40};
        proc.Process_Apply(&f);
        EXPECT_EQ(progress, std::vector<int>{40});
        EXPECT_EQ(finished, 2);
    }
}

// ---- The apply core ----

TEST(TIEProc_EX_ApplyCore, InactiveOrNilFilterDoesNothingAtAll) {
    TIEProc_EX proc;
    int debug = 0;
    proc.OnDebug = [&](rtl::TObject*) { ++debug; };
    auto bmp = testimg::Gradient(5, 4);
    ProbeFilter f;
    f.Active = false;
    proc.ApplyFilterToBitmap(rtl::GUID_NULL, &f, bmp.get(), nullptr, TRect{0, 0, 4, 3}, false, false, true);
    proc.ApplyFilterToBitmap(rtl::GUID_NULL, nullptr, bmp.get(), nullptr, TRect{0, 0, 4, 3}, false, false, true);
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(f.seen.calls, 0);
}

// OnDebug comes before the flags are set; the engine sees them set; afterwards they read what
// they read before (not their construction values), and the radius is the user's again.
TEST(TIEProc_EX_ApplyCore, DebugThenFlagsThenEngineThenParametersBack) {
    TIEProc_EX proc;
    auto bmp = testimg::Gradient(8, 6);
    ProbeFilter f;
    SetOddFlags(f);
    std::vector<std::string> order;
    proc.OnDebug = [&](rtl::TObject* s) {
        EXPECT_EQ(s, &f);
        order.push_back("debug");
        ExpectOddFlags(f); // not yet set
    };
    f.onProcess = [&] { order.push_back("engine"); };
    proc.ApplyFilterToBitmap(kPreviewGUID, &f, bmp.get(), nullptr, TRect{1, 1, 6, 4}, false, true, false);
    EXPECT_EQ(order, (std::vector<std::string>{"debug", "engine"}));
    EXPECT_FALSE(f.seen.fullApply);
    EXPECT_EQ(f.seen.previewID, rtl::GUIDToString(kPreviewGUID));
    EXPECT_EQ(f.seen.previewID.size(), 38u);
    EXPECT_EQ(f.seen.previewScale, 1.0); // no view registered
    EXPECT_EQ(f.seen.scaleArg, 1.0);
    EXPECT_EQ(f.seen.rect, (TRect{1, 1, 6, 4}));
    ExpectOddFlags(f);
    EXPECT_EQ(f.Params()->Param_Byname("Radius")->GetValue_int(qt_Value), 10);
}

TEST(TIEProc_EX_ApplyCore, FullApplyRunSetsTrueAndTheNullGuid) {
    TIEProc_EX proc;
    auto bmp = testimg::Gradient(5, 5);
    proc.AttachTarget(bmp.get());
    ProbeFilter f;
    SetOddFlags(f);
    f.Params()->Param_Byname(FlagParam_FullApply)->SetValue(Variant(false), pt_boolean);
    proc.Process_Apply(&f);
    EXPECT_TRUE(f.seen.fullApply);
    EXPECT_EQ(f.seen.previewID, rtl::GUIDToString(rtl::GUID_NULL));
    EXPECT_EQ(f.seen.previewScale, 1.0);
    EXPECT_EQ(f.seen.rect, (TRect{0, 0, 4, 4}));
    EXPECT_FALSE(f.Params()->Param_Byname(FlagParam_FullApply)->GetValue_bool(qt_Value));
}

// A failing engine run still puts every parameter back before the failure reaches the caller.
TEST(TIEProc_EX_ApplyCore, ParametersComeBackWhenTheRunFails) {
    TIEProc_EX proc;
    auto view = MakeView(40, 8);
    ProbeFilter f;
    SetOddFlags(f);
    proc.Preview_Register(view.get(), &f);
    proc.SetPreviewMode(pm_FullUpdate);
    f.fail = true; // after the registration's own passes
    TIEBitmap small;
    small.Allocate(10, 2, pictor::ie24RGB);
    EXPECT_THROW(proc.PreviewApplyChanges(kPreviewGUID, &small, nullptr, TRect{0, 0, 9, 1}, false), std::runtime_error);
    EXPECT_EQ(f.seen.previewScale, 0.25); // 10 of 40 columns
    EXPECT_EQ(f.seen.radius, 10);         // an ID without radius scaling
    ExpectOddFlags(f);
    EXPECT_EQ(f.Params()->Param_Byname("Radius")->GetValue_int(qt_Value), 10);
    proc.Preview_Unregister();
}

// ---- Preview scale and radius ----

namespace {

// A plain filter of an engine ID with its radius parameter (and what the engine reads besides).
std::unique_ptr<TIEProc_EX_Filter> EngineFilter(int id, const char* radiusName, const Variant& radius,
                                                TIEProc_EX_Filter_Param_Type type) {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = id;
    if (id >= 1 && id <= 4) {
        f->Params()->AddParam("Amount", pt_Int, Variant(int32_t(0)));
        f->Params()->AddParam("Fill Light Amount", pt_Int, Variant(int32_t(0)));
        f->Params()->AddParam("Back Light Amount", pt_Int, Variant(int32_t(0)));
    }
    if (id == 1000001) {
        f->Params()->AddParam("AMOUNT", pt_double, Variant(0.0));
        f->Params()->AddParam("THRESHOLD", pt_double, Variant(0.0));
    }
    f->Params()->AddParam(radiusName, type, radius);
    return f;
}

// Reads the filter's parameters at the moment the engine decides about strips (inside the run),
// and keeps the run on the calling thread.
struct RunSpy {
    explicit RunSpy(TIEProc_EX& proc, const char* name) {
        proc.SetMultiThreadEnabled(true);
        proc.SetOnFilter_CustomMultiThreadInfo(TIEProc_Ex_CustomMultiThreadInfoEvent(
            [this, name](TIEProc_EX_Filter* f, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&, uint32_t&, bool&,
                         TIEMultiProc_EX_OverlapMethod&) {
                ++calls;
                const TIEProc_EX_Filter_Param* p = f->Params()->Param_Byname(name);
                value = p->Value();
                type = p->ValueType();
                scale = f->Params()->Param_Byname(FlagParam_PreviewScale)->GetValue_double(qt_Value);
                mt = mtDisabled;
            }));
    }
    int calls = 0;
    Variant value;
    TIEProc_EX_Filter_Param_Type type = pt_Variant;
    double scale = 0;
};

} // namespace

TEST(TIEProc_EX_ApplyCore, PreviewScalesTheRadiusByIdAndPutsItBack) {
    struct Case {
        int id;
        const char* name;
        Variant value;
        TIEProc_EX_Filter_Param_Type type;
        Variant expected;
        TIEProc_EX_Filter_Param_Type expectedType;
    };
    const Case cases[] = {
        {1, "Radius", Variant(int32_t(10)), pt_Int, Variant(int32_t(2)), pt_Int},   // 2.5 -> 2
        {2, "Radius", Variant(int32_t(6)), pt_Int, Variant(int32_t(2)), pt_Int},    // 1.5 -> 2
        {4, "Radius", Variant(int32_t(14)), pt_Int, Variant(int32_t(4)), pt_Int},   // 3.5 -> 4
        {3, "Radius", Variant(int32_t(2)), pt_Int, Variant(int32_t(0)), pt_Int},    // 0.5 -> 0
        {1, "Radius", Variant(9.75), pt_double, Variant(int32_t(2)), pt_Int},       // read as integer 10
        {1000001, "RADIUS", Variant(6.0), pt_double, Variant(1.5), pt_double},      // real, unrounded
        {1000002, "RADIUS", Variant(6.0), pt_double, Variant(1.5), pt_double},
        {1000002, "RADIUS", Variant(int32_t(5)), pt_Int, Variant(1.25), pt_double}, // stored as real
        {1000005, "RADIUS", Variant(6.0), pt_double, Variant(6.0), pt_double},      // not a radius ID
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TIEProc_EX proc;
        auto view = MakeView(40, 6);
        auto f = EngineFilter(c.id, c.name, c.value, c.type);
        proc.Preview_Register(view.get(), f.get());
        proc.SetPreviewMode(pm_FullUpdate);
        RunSpy spy(proc, c.name);
        auto copy = testimg::Gradient(10, 2); // a quarter-width preview copy
        proc.PreviewApplyChanges(kPreviewGUID, copy.get(), nullptr, TRect{0, 0, 9, 1}, false);
        ASSERT_EQ(spy.calls, 1);
        EXPECT_EQ(spy.scale, 0.25);
        EXPECT_TRUE(spy.value.SameValue(c.expected)) << spy.value.AsString();
        EXPECT_EQ(spy.type, c.expectedType);
        const TIEProc_EX_Filter_Param* after = f->Params()->Param_Byname(c.name);
        EXPECT_TRUE(after->Value().SameValue(c.value));
        EXPECT_EQ(after->ValueType(), c.type);
        proc.Preview_Unregister();
    }
}

// Outside a preview the scale is 1: an integer radius goes back as the same integer.
TEST(TIEProc_EX_ApplyCore, FullApplyKeepsTheRadius) {
    TIEProc_EX proc;
    auto view = MakeView(40, 6);
    auto f = EngineFilter(1, "Radius", Variant(int32_t(7)), pt_Int);
    proc.Preview_Register(view.get(), f.get());
    RunSpy spy(proc, "Radius");
    proc.Process_Apply(f.get());
    ASSERT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.scale, 1.0);
    EXPECT_TRUE(spy.value.SameValue(Variant(int32_t(7))));
}

TEST(TIEProc_EX_PreviewScale, FollowsTheBitmapOfThePass) {
    TIEProc_EX proc;
    auto view = MakeView(40, 6);
    ProbeFilter f;
    proc.Preview_Register(view.get(), &f);
    proc.SetPreviewMode(pm_FullUpdate);
    EXPECT_EQ(proc.CurrentPreviewScale(), 1.0); // no run under way
    struct Case {
        int width;
        double expected;
    };
    for (Case c : {Case{40, 1.0}, Case{20, 0.5}, Case{10, 0.25}, Case{13, 13.0 / 40.0}}) {
        TIEBitmap copy;
        copy.Allocate(c.width, 3, pictor::ie24RGB);
        proc.PreviewApplyChanges(kPreviewGUID, &copy, nullptr, TRect{0, 0, c.width - 1, 2}, false);
        EXPECT_EQ(f.seen.previewScale, c.expected);
        EXPECT_EQ(f.seen.scaleArg, c.expected);
    }
    EXPECT_EQ(proc.CurrentPreviewScale(), 1.0);
    proc.Preview_Unregister();
}

// A flat pass on an image area clipped by the client gets the visible part only: the scale is
// the screen's (zoom times display width over bitmap width), not the part's width.
TEST(TIEProc_EX_PreviewScale, FlatKindOnAClippedAreaUsesTheZoom) {
    struct Case {
        int clientW, clientH;
        double zoom;
        int passWidth;
        double expected;
    };
    const Case cases[] = {
        {60, 60, 50, 60, 0.5},     // clipped: 60 / 200 would be 0.3
        {300, 300, 50, 100, 0.5},  // not clipped: the pass's width, 100 / 200
        {30, 300, 200, 30, 2.0},   // clipped across
        {300, 30, 25, 50, 0.25},   // clipped down only: still the zoom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passWidth);
        TIEProc_EX proc;
        auto view = MakeView(200, 120);
        view->SetClientSize(c.clientW, c.clientH);
        view->SetZoom(c.zoom);
        ProbeFilter f;
        proc.Preview_Register(view.get(), &f); // one layer, no alpha: pm_Auto gives the flat kind
        ASSERT_EQ(proc.PreviewHandler()->Preview()->PreviewKind(), pk_Flat);
        TIEBitmap copy;
        copy.Allocate(c.passWidth, 4, pictor::ie24RGB);
        proc.PreviewApplyChanges(kPreviewGUID, &copy, nullptr, TRect{0, 0, c.passWidth - 1, 3}, false);
        EXPECT_DOUBLE_EQ(f.seen.previewScale, c.expected);
        proc.Preview_Unregister();
    }
}

TEST(TIEProc_EX_PreviewScale, FlatKindOnALayerDrawnStretched) {
    TIEProc_EX proc;
    auto view = MakeView(200, 100);
    view->LayersAdd(testimg::Gradient(50, 20));
    view->CurrentLayer()->SetWidth(100); // 50 bitmap columns over 100 image columns
    view->SetClientSize(40, 40);
    view->SetZoom(200);
    ProbeFilter f;
    proc.SetPreviewMode(pm_Flat);
    proc.Preview_Register(view.get(), &f);
    TIEBitmap copy;
    copy.Allocate(40, 4, pictor::ie24RGB);
    proc.PreviewApplyChanges(kPreviewGUID, &copy, nullptr, TRect{0, 0, 39, 3}, false);
    EXPECT_DOUBLE_EQ(f.seen.previewScale, 4.0); // 2 screen pixels per image pixel, 2 image per bitmap
    proc.Preview_Unregister();
}

// ---- Selected apply ----

namespace {

// Plain transcription of the write-back: inside the mask's box each byte is the blend of the
// saved and the processed byte with weight 255 - m on the saved one; outside the box the saved
// pixel stays. The probe's processing is inversion.
void ExpectSelectedInversion(const TIEBitmap& before, const TIEBitmap& after, const TIEMask& m) {
    for (int y = 0; y < before.Height(); ++y)
        for (int x = 0; x < before.Width(); ++x) {
            const pictor::TRGB o = Px(before, x, y), a = Px(after, x, y);
            const bool inBox = x >= m.fX1 && x <= m.fX2 && y >= m.fY1 && y <= m.fY2;
            const int mv = m.GetPixel(x, y);
            auto expect = [&](int ob) {
                if (!inBox) return ob;
                const int w = 255 - mv;
                return (ob * w + (255 - ob) * (255 - w)) / 255;
            };
            ASSERT_EQ(a.b, expect(o.b)) << x << "," << y;
            ASSERT_EQ(a.g, expect(o.g)) << x << "," << y;
            ASSERT_EQ(a.r, expect(o.r)) << x << "," << y;
        }
}

} // namespace

TEST(TIEProc_EX_Selection, OneBitSelectionProcessesOnlyTheSelectedRectangle) {
    TIEProc_EX proc;
    auto view = MakeView(12, 9);
    view->SelectionMaskDepth = 1;
    view->SelectRect(2, 3, 7, 6);
    proc.AttachTarget(view.get());
    TIEBitmap before;
    before.Assign(*view->IEBitmap());
    ProbeFilter f;
    f.invert = true;
    proc.Process_Apply(&f);
    EXPECT_EQ(f.seen.rect, (TRect{2, 3, 7, 6})); // restricted to the mask's box
    ASSERT_EQ(view->SelectionMask()->BitsPerPixel(), 1);
    ExpectSelectedInversion(before, *view->IEBitmap(), *view->SelectionMask());
    EXPECT_EQ(Px(*view->IEBitmap(), 2, 3).r, 255 - Px(before, 2, 3).r);
    EXPECT_EQ(Px(*view->IEBitmap(), 1, 3).r, Px(before, 1, 3).r);
}

TEST(TIEProc_EX_Selection, FeatheredSelectionBlendsTheEdgeAndKeepsZeroPixels) {
    TIEProc_EX proc;
    auto view = MakeView(13, 10);
    TIEMask m(13, 10, 8);
    const int values[] = {0, 1, 77, 128, 200, 254, 255};
    for (int y = 2; y <= 7; ++y)
        for (int x = 1; x <= 10; ++x) m.SetPixel(x, y, values[(x * 3 + y) % 7]);
    m.SetPixel(5, 5, 0); // a hole inside the box
    view->SelectMask(m);
    proc.AttachTarget(view.get());
    TIEBitmap before;
    before.Assign(*view->IEBitmap());
    ProbeFilter f;
    f.invert = true;
    proc.Process_Apply(&f);
    const TIEMask& vm = *view->SelectionMask();
    EXPECT_EQ(f.seen.rect, (TRect{vm.fX1, vm.fY1, vm.fX2, vm.fY2}));
    ExpectSelectedInversion(before, *view->IEBitmap(), vm);
    EXPECT_EQ(Px(*view->IEBitmap(), 5, 5).g, Px(before, 5, 5).g);
}

// A preview pass gets no selection handling, even with a mask and bUseMask True.
TEST(TIEProc_EX_Selection, PreviewPassIgnoresTheMask) {
    TIEProc_EX proc;
    auto bmp = testimg::Gradient(8, 8);
    TIEMask m(8, 8, 8);
    m.FillRect(2, 2, 3, 3, 255);
    ProbeFilter f;
    f.invert = true;
    TIEBitmap before;
    before.Assign(*bmp);
    proc.ApplyFilterToBitmap(kPreviewGUID, &f, bmp.get(), &m, TRect{0, 0, 7, 7}, true, true, false);
    EXPECT_EQ(f.seen.rect, (TRect{0, 0, 7, 7}));
    EXPECT_EQ(Px(*bmp, 0, 0).r, 255 - Px(before, 0, 0).r);
}

// A run that fails still puts the unprocessed pixels back outside the selection.
TEST(TIEProc_EX_Selection, FailedRunStillRestoresOutsideTheSelection) {
    TIEProc_EX proc;
    auto view = MakeView(10, 8);
    TIEMask m(10, 8, 8);
    m.SetPixel(1, 1, 255);
    m.SetPixel(8, 6, 255); // the box 1..8 x 1..6 is mostly unselected
    view->SelectMask(m);
    proc.AttachTarget(view.get());
    TIEBitmap before;
    before.Assign(*view->IEBitmap());
    int finished = 0;
    proc.SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
    ProbeFilter f;
    f.invert = true;
    f.fail = true;
    SetOddFlags(f);
    EXPECT_THROW(proc.Process_Apply(&f), std::runtime_error);
    ExpectSelectedInversion(before, *view->IEBitmap(), *view->SelectionMask());
    EXPECT_EQ(Px(*view->IEBitmap(), 4, 3).b, Px(before, 4, 3).b);
    ExpectOddFlags(f);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(proc.ProgressRcd().Enabled);
    EXPECT_FALSE(proc.Engine()->OnProgress.Assigned());
}

// The write-back covers the mask's box as far as it lies on the bitmap, also when the mask is
// larger than the bitmap or the rectangle smaller than the box.
TEST(TIEProc_EX_Selection, MaskBoxBeyondTheBitmapOrTheRectangle) {
    struct Case {
        const char* name;
        int maskSize;
        TRect rect;
        TRect processed;
    };
    const Case cases[] = {
        {"mask larger than the bitmap", 12, TRect{0, 0, 7, 7}, TRect{3, 2, 7, 7}},
        {"rectangle inside the box", 8, TRect{4, 4, 6, 5}, TRect{4, 4, 6, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEProc_EX proc;
        auto bmp = testimg::PhotoLike(8, 8, 11);
        TIEBitmap before;
        before.Assign(*bmp);
        TIEMask m(c.maskSize, c.maskSize, 8);
        for (int y = 2; y < c.maskSize - 1; ++y)
            for (int x = 3; x < c.maskSize - 1; ++x) m.SetPixel(x, y, (x + y) % 3 == 0 ? 0 : 90 + x * 10);
        ProbeFilter f;
        f.invert = true;
        proc.ApplyFilterToBitmap(rtl::GUID_NULL, &f, bmp.get(), &m, c.rect, true, false, true);
        EXPECT_EQ(f.seen.rect, c.processed);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool processed =
                    x >= c.processed.Left && x <= c.processed.Right && y >= c.processed.Top && y <= c.processed.Bottom;
                const int o = Px(before, x, y).r, w = 255 - m.GetPixel(x, y);
                const int want = processed ? (o * w + (255 - o) * (255 - w)) / 255 : o;
                ASSERT_EQ(Px(*bmp, x, y).r, want) << x << "," << y;
            }
    }
}

// A selection that misses the rectangle leaves nothing to do: the engine is not called, the
// filter's share is reported as done and no pixel changes.
TEST(TIEProc_EX_Selection, SelectionOutsideTheRectangleSkipsTheEngine) {
    TIEProc_EX proc;
    auto host = testimg::Gradient(4, 4);
    proc.AttachTarget(host.get());
    auto bmp = testimg::Gradient(10, 10);
    TIEBitmap before;
    before.Assign(*bmp);
    TIEMask m(10, 10, 8);
    m.FillRect(6, 6, 8, 8, 255);
    ProbeFilter outer, empty;
    empty.invert = true;
    SetOddFlags(empty);
    std::vector<int> progress;
    proc.SetOnProgress(pictor::TIEProgressEvent([&](rtl::TObject*, int p) { progress.push_back(p); }));
    // Run inside a full apply, so the progress share is reported.
    proc.OnDebug = [&](rtl::TObject* s) {
        if (s == &outer)
            proc.ApplyFilterToBitmap(rtl::GUID_NULL, &empty, bmp.get(), &m, TRect{0, 0, 3, 3}, true, false, true);
    };
    proc.Process_Apply(&outer);
    EXPECT_EQ(empty.seen.calls, 0);
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_EQ(testimg::CompareBitmaps(before, *bmp), "");
    ExpectOddFlags(empty);
}

// ---- Progress and completion ----

namespace {

struct ChainCase {
    const char* name;
    int length;
    std::vector<int> steps;  // what each filter reports
    int inactiveAt = -1;     // index of an inactive filter
    int failingAt = -1;      // index of a failing filter
    bool target = true;      // a bitmap is attached
    int finishes;            // completion events expected
};

// Reference of the combined percentage.
int Combined(int idx, int tot, int per) { return (idx - 1) * (100 / tot) + per / tot; }

} // namespace

TEST(TIEProc_EX_Progress, ChainsAsATable) {
    const ChainCase cases[] = {
        {"one filter", 1, {0, 40, 100}, -1, -1, true, 1},
        {"three filters", 3, {0, 50, 100}, -1, -1, true, 1},
        {"fourteen filters", 14, {50, 100}, -1, -1, true, 1},
        {"inactive last", 3, {0, 100}, 2, -1, true, 1},
        {"inactive first", 3, {0, 100}, 0, -1, true, 1},
        {"failing last", 3, {0, 100}, -1, 2, true, 1},
        {"failing middle", 3, {0, 100}, -1, 1, true, 0},
        {"empty collection", 0, {}, -1, -1, true, 0},
        {"no target", 2, {0, 100}, -1, -1, false, 1},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        rtl::TComponent owner;
        auto* proc = new TIEProc_EX(&owner);
        auto bmp = testimg::Gradient(6, 4);
        if (c.target) proc->AttachTarget(bmp.get());
        TIEProc_EX_Filter_Collection chain;
        chain.UserCaption = "Chain caption";
        std::vector<ProbeFilter*> probes;
        for (int i = 0; i < c.length; ++i) {
            chain.AddFilter();
            auto* p = new ProbeFilter;
            p->steps = c.steps;
            p->Active = i != c.inactiveAt;
            p->fail = i == c.failingAt;
            chain.SetFilter(i, p);
            probes.push_back(p);
        }
        std::vector<int> progress;
        std::vector<int> finishAfter; // progress count when each completion fired
        proc->SetOnProgress(pictor::TIEProgressEvent([&](rtl::TObject* s, int per) {
            EXPECT_EQ(s, proc);
            progress.push_back(per);
        }));
        proc->SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject* s) {
            EXPECT_EQ(s, proc);
            finishAfter.push_back(static_cast<int>(progress.size()));
        }));
        std::vector<int> expected;
        const int lastRun = c.failingAt >= 0 ? c.failingAt : c.length - 1;
        if (c.target)
            for (int i = 0; i <= lastRun; ++i)
                if (i != c.inactiveAt)
                    for (int per : c.steps) expected.push_back(Combined(i + 1, c.length, per));
        if (c.failingAt >= 0) {
            EXPECT_THROW(proc->Process_Apply(&chain), std::runtime_error);
        } else {
            proc->Process_Apply(&chain);
        }
        EXPECT_EQ(progress, expected);
        ASSERT_EQ(static_cast<int>(finishAfter.size()), c.finishes);
        if (c.finishes == 1) {
            EXPECT_EQ(finishAfter[0], static_cast<int>(expected.size())); // after the last
        }
        EXPECT_FALSE(proc->ProgressRcd().Enabled);
        EXPECT_FALSE(proc->Engine()->OnProgress.Assigned());
        // One undo step for the whole chain, also for an empty one.
        if (c.target) {
            EXPECT_EQ(proc->UndoCount(), 1);
            EXPECT_EQ(proc->UndoCaptions(0), "Chain caption");
        }
    }
}

TEST(TIEProc_EX_Progress, WorkedExamples) {
    EXPECT_EQ(Combined(1, 1, 40), 40);
    // The reference against the component on the examples: third of 14 at 50, last of 14 at 100.
    for (auto [idx, per, want] : {std::tuple{3, 50, 17}, std::tuple{14, 100, 98}}) {
        TIEProc_EX proc;
        auto bmp = testimg::Gradient(3, 3);
        proc.AttachTarget(bmp.get());
        TIEProc_EX_Filter_Collection chain;
        for (int i = 0; i < 14; ++i) {
            chain.AddFilter();
            auto* p = new ProbeFilter;
            p->Active = i == idx - 1;
            p->steps = {per};
            chain.SetFilter(i, p);
        }
        std::vector<int> progress;
        proc.SetOnProgress(pictor::TIEProgressEvent([&](rtl::TObject*, int p) { progress.push_back(p); }));
        proc.Process_Apply(&chain);
        EXPECT_EQ(progress, std::vector<int>{want});
        EXPECT_EQ(proc.ProgressRcd().Progress, want);
    }
}

// A progress handler that starts another apply on the same component: no deadlock, and the
// outer run keeps reporting after the inner one ended.
TEST(TIEProc_EX_Progress, NestedApplyFromTheProgressHandler) {
    TIEProc_EX proc;
    auto bmp = testimg::Gradient(5, 5);
    proc.AttachTarget(bmp.get());
    TIEProc_EX_Filter_Collection chain;
    for (int i = 0; i < 2; ++i) {
        chain.AddFilter();
        auto* p = new ProbeFilter;
        p->steps = {50, 100};
        chain.SetFilter(i, p);
    }
    ProbeFilter inner;
    inner.steps = {100};
    std::vector<int> progress;
    int finishes = 0;
    bool nested = false;
    proc.SetOnProgress(pictor::TIEProgressEvent([&](rtl::TObject*, int p) {
        progress.push_back(p);
        if (!nested) {
            nested = true;
            proc.Process_Apply(&inner);
        }
    }));
    proc.SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finishes; }));
    proc.Process_Apply(&chain);
    EXPECT_EQ(progress, (std::vector<int>{25, 100, 50, 75, 100}));
    EXPECT_EQ(finishes, 2);
    EXPECT_FALSE(proc.ProgressRcd().Enabled);
}

// Preview passes run with the engine's progress unhooked.
TEST(TIEProc_EX_Progress, PreviewPassesReportNothing) {
    TIEProc_EX proc;
    auto view = MakeView(8, 6);
    ProbeFilter f;
    f.steps = {10, 100};
    proc.Preview_Register(view.get(), &f);
    int calls = 0, finishes = 0;
    proc.SetOnProgress(pictor::TIEProgressEvent([&](rtl::TObject*, int) { ++calls; }));
    proc.SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finishes; }));
    auto copy = testimg::Gradient(8, 6);
    proc.PreviewApplyChanges(kPreviewGUID, copy.get(), nullptr, TRect{0, 0, 7, 5}, false);
    EXPECT_EQ(f.seen.calls, 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(finishes, 0);
    proc.Preview_Unregister();
}

// ---- Targets ----

TEST(TIEProc_EX_Targets, AttachedBitmapIsProcessedWholeWhateverTheViewSelects) {
    TIEProc_EX proc;
    auto view = MakeView(9, 7);
    view->SelectRect(1, 1, 2, 2);
    ProbeFilter reg;
    proc.Preview_Register(view.get(), &reg);
    EXPECT_EQ(proc.AttachedPictor(), view.get());
    auto bmp = testimg::Gradient(6, 5);
    proc.AttachTarget(bmp.get());
    ProbeFilter f;
    proc.Process_Apply(&f);
    EXPECT_EQ(f.seen.rect, (TRect{0, 0, 5, 4}));
    // Preview_Apply still runs on the registered view, inside its selection.
    proc.Preview_Apply();
    EXPECT_EQ(reg.seen.rect, (TRect{1, 1, 2, 2}));
    proc.Preview_Unregister();
}

TEST(TIEProc_EX_Targets, AttachedTBitmapHoldsTheResult) {
    TIEProc_EX proc;
    rtl::TBitmap vb(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) vb.ScanLine(y)[x] = static_cast<uint8_t>(x * 10 + y);
    proc.AttachTarget(&vb);
    ProbeFilter f;
    f.invert = true;
    proc.Process_Apply(&f);
    EXPECT_EQ(f.seen.rect, (TRect{0, 0, 3, 2}));
    EXPECT_EQ(vb.ScanLine(2)[5], 255 - (5 * 10 + 2));
}

TEST(TIEProc_EX_Targets, AnotherClassIsIgnoredAndNothingAttachedRunsNothing) {
    TIEProc_EX proc;
    auto bmp = testimg::Gradient(4, 4);
    proc.AttachTarget(bmp.get());
    rtl::TComponent other;
    proc.AttachTarget(&other);
    EXPECT_EQ(proc.AttachedIEBitmap(), bmp.get());
    proc.AttachTarget(static_cast<rtl::TObject*>(nullptr));
    EXPECT_EQ(proc.AttachedIEBitmap(), bmp.get());

    TIEProc_EX bare;
    ProbeFilter f;
    int finished = 0;
    bare.SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
    bare.Process_Apply(&f);
    EXPECT_EQ(f.seen.calls, 0);
    EXPECT_EQ(finished, 1);
}

// Process_Apply of a collection applies that collection, whatever is registered.
TEST(TIEProc_EX_Targets, ProcessApplyUsesItsOwnCollection) {
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    auto view = MakeView(6, 6);
    ProbeFilter reg;
    proc->Preview_Register(view.get(), &reg);
    TIEProc_EX_Filter_Collection other;
    other.UserCaption = "Other chain";
    other.AddFilter();
    auto* p = new ProbeFilter;
    other.SetFilter(0, p);
    proc->Process_Apply(&other);
    EXPECT_EQ(p->seen.calls, 1);
    EXPECT_EQ(reg.seen.calls, 0);
    EXPECT_EQ(proc->UndoCaptions(0), "Other chain");
    proc->Process_ApplyCurrent();
    EXPECT_EQ(reg.seen.calls, 1);
    EXPECT_EQ(proc->UndoCaptions(0), "Probe caption");
    proc->Preview_Unregister();
}

// ---- Preview registration, apply, lock ----

TEST(TIEProc_EX_Preview, ApplyWithoutRegisteredViewRaisesAndSavesNothing) {
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    auto bmp = testimg::Gradient(4, 4);
    proc->AttachTarget(bmp.get());
    try {
        proc->Preview_Apply();
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "No Display for Preview is Attached");
    }
    EXPECT_EQ(proc->UndoCount(), 0);
    EXPECT_EQ(proc->PreviewHandler()->LockCount(), 0);
}

TEST(TIEProc_EX_Preview, RegisterSetsTheChainTheHookAndTheTarget) {
    TIEProc_EX proc;
    auto view = MakeView(6, 5);
    TIEProc_EX_Filter_Collection chain;
    chain.AddFilter();
    auto* inner = new ProbeFilter;
    int innerUpdates = 0;
    inner->OnFilterUpdate = [&](rtl::TObject*) { ++innerUpdates; };
    chain.SetFilter(0, inner);
    ProbeFilter single;
    proc.Preview_Register(view.get(), &single);
    proc.Preview_Register(view.get(), &chain);
    EXPECT_EQ(proc.PreviewFilter(), nullptr);
    EXPECT_EQ(proc.PreviewFilterList(), &chain);
    EXPECT_EQ(proc.IEViewDisplay(), view.get());
    EXPECT_EQ(proc.AttachedPictor(), view.get());
    EXPECT_TRUE(proc.PreviewHandler()->Registered());
    EXPECT_TRUE(chain.OnFilterUpdate.Assigned());
    inner->Update();
    EXPECT_EQ(innerUpdates, 1); // the filters inside keep their own events
    proc.Preview_Register(view.get(), &single);
    EXPECT_EQ(proc.PreviewFilter(), &single);
    EXPECT_EQ(proc.PreviewFilterList(), nullptr);
    proc.Preview_Unregister();
}

// A parameter change reaches the handler as a refresh, unless the preview is locked.
TEST(TIEProc_EX_Preview, FilterUpdateRefreshesWhenUnlocked) {
    TIEProc_EX proc;
    auto view = MakeView(6, 5);
    ProbeFilter f;
    proc.Preview_Register(view.get(), &f);
    int updates = 0;
    proc.PreviewHandler()->OnUpdateNeeded = [&](rtl::TObject*) { ++updates; };
    f.Update();
    EXPECT_EQ(updates, 1);
    proc.Preview_Lock();
    f.Update();
    EXPECT_EQ(updates, 1);
    proc.Preview_Unlock(); // the unlock repaints, and the repaint asks for a pass
    EXPECT_EQ(updates, 2);
    f.Update();
    EXPECT_EQ(updates, 3);
    proc.Preview_Unregister();
    f.Update();
    EXPECT_EQ(updates, 3);
}

// The scoped lock: nested scopes count up and down, and a scope left by an exception unlocks too.
TEST(TIEProc_EX_Preview, ScopedLockNestsAndUnlocksOnEveryWayOut) {
    TIEProc_EX proc;
    auto view = MakeView(6, 5);
    ProbeFilter f;
    proc.Preview_Register(view.get(), &f);
    const int level = proc.PreviewHandler()->LockCount();
    {
        TPreviewLock outer(proc);
        EXPECT_EQ(proc.PreviewHandler()->LockCount(), level + 1);
        {
            TPreviewLock inner(proc);
            EXPECT_EQ(proc.PreviewHandler()->LockCount(), level + 2);
        }
        EXPECT_EQ(proc.PreviewHandler()->LockCount(), level + 1);
        EXPECT_THROW(
            {
                TPreviewLock failing(proc);
                throw rtl::Exception("command failed");
            },
            rtl::Exception);
        EXPECT_EQ(proc.PreviewHandler()->LockCount(), level + 1);
    }
    EXPECT_EQ(proc.PreviewHandler()->LockCount(), level);
    proc.Preview_Unregister();
}

TEST(TIEProc_EX_Preview, ApplyRunsTheChainAsFullApplyWithOneUndoStep) {
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    auto view = MakeView(7, 6);
    TIEProc_EX_Filter_Collection chain;
    chain.UserCaption = "Live chain";
    std::vector<ProbeFilter*> probes;
    for (int i = 0; i < 2; ++i) {
        chain.AddFilter();
        probes.push_back(new ProbeFilter);
        chain.SetFilter(i, probes.back());
    }
    proc->Preview_Register(view.get(), &chain);
    const TGUID guidBefore = proc->PreviewHandler()->Preview()->PreviewGUID();
    int bufferRequests = 0;
    proc->PreviewHandler()->OnUpdateBufferNeeded = [&](rtl::TObject* s) {
        EXPECT_EQ(s, proc->PreviewHandler());
        ++bufferRequests;
    };
    // During the run a preview request is ignored, and any other run is a full apply.
    ProbeFilter other;
    probes[0]->onProcess = [&] {
        EXPECT_EQ(proc->PreviewApplyCtr(), 1);
        auto copy = testimg::Gradient(7, 6);
        proc->PreviewApplyChanges(kPreviewGUID, copy.get(), nullptr, TRect{0, 0, 6, 5}, false);
        proc->ApplyFilterToBitmap(kPreviewGUID, &other, copy.get(), nullptr, TRect{0, 0, 6, 5}, false, true, false);
    };
    proc->Preview_Apply();
    EXPECT_EQ(probes[0]->seen.calls, 1); // not run again by the ignored preview request
    EXPECT_EQ(probes[1]->seen.calls, 1);
    EXPECT_TRUE(probes[1]->seen.fullApply);
    EXPECT_EQ(probes[1]->seen.previewID, rtl::GUIDToString(rtl::GUID_NULL));
    EXPECT_TRUE(other.seen.fullApply);
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->UndoCaptions(0), "Live chain");
    EXPECT_EQ(proc->PreviewApplyCtr(), 0);
    EXPECT_EQ(bufferRequests, 1);
    EXPECT_NE(proc->PreviewHandler()->Preview()->PreviewGUID(), guidBefore);
    proc->Preview_Unregister();
}

// Preview_Apply locks the preview itself for the run and unlocks on every path; callers that
// lock first keep their own lock.
TEST(TIEProc_EX_Preview, ApplyLocksItselfAndAlwaysUnlocks) {
    struct Case {
        bool callerLocks;
        bool fail;
    };
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(c.callerLocks * 2 + c.fail);
        TIEProc_EX proc;
        auto view = MakeView(5, 5);
        ProbeFilter f;
        f.fail = c.fail;
        proc.Preview_Register(view.get(), &f);
        int bufferRequests = 0;
        proc.PreviewHandler()->OnUpdateBufferNeeded = [&](rtl::TObject*) { ++bufferRequests; };
        const int base = c.callerLocks ? 1 : 0;
        if (c.callerLocks) proc.Preview_Lock();
        int lockDuringRun = -1;
        f.onProcess = [&] { lockDuringRun = proc.PreviewHandler()->LockCount(); };
        if (c.fail) {
            EXPECT_THROW(proc.Preview_Apply(), std::runtime_error);
        } else {
            proc.Preview_Apply();
        }
        EXPECT_EQ(lockDuringRun, base + 1);
        EXPECT_EQ(proc.PreviewHandler()->LockCount(), base);
        EXPECT_EQ(proc.PreviewApplyCtr(), 0);
        EXPECT_EQ(bufferRequests, c.fail ? 0 : 1); // no buffer request after a failed run
        if (c.callerLocks) proc.Preview_Unlock();
        EXPECT_EQ(proc.PreviewHandler()->LockCount(), 0);
        proc.Preview_Unregister();
    }
}

TEST(TIEProc_EX_Preview, LockCountsAndToggleIsStored) {
    TIEProc_EX proc;
    proc.Preview_Lock();
    proc.Preview_Lock();
    proc.Preview_Unlock();
    EXPECT_EQ(proc.PreviewHandler()->LockCount(), 1);
    proc.Preview_Unlock();
    proc.Preview_Unlock(); // never below 0
    EXPECT_EQ(proc.PreviewHandler()->LockCount(), 0);
    proc.Preview_Toggle(false);
    EXPECT_FALSE(proc.PreviewHandler()->PreviewToggleOn());
    proc.Preview_Toggle(true);
    EXPECT_TRUE(proc.PreviewHandler()->PreviewToggleOn());
}

// A nil view or filter is refused by assertion and changes nothing.
TEST(TIEProc_EX_Preview, RegisterWithNilIsAnAssertionAndChangesNothing) {
    TIEProc_EX proc;
    auto view = MakeView(5, 5);
    ProbeFilter f, g;
    TIEProc_EX_Filter_Collection chain;
    proc.Preview_Register(view.get(), &f);
    EXPECT_THROW(proc.Preview_Register(nullptr, &g), rtl::EAssertionFailed);
    EXPECT_THROW(proc.Preview_Register(view.get(), static_cast<TIEProc_EX_Filter*>(nullptr)), rtl::EAssertionFailed);
    EXPECT_THROW(proc.Preview_Register(nullptr, &chain), rtl::EAssertionFailed);
    EXPECT_THROW(proc.Preview_Register(view.get(), static_cast<TIEProc_EX_Filter_Collection*>(nullptr)),
                 rtl::EAssertionFailed);
    EXPECT_EQ(proc.PreviewFilter(), &f);
    EXPECT_EQ(proc.PreviewFilterList(), nullptr);
    EXPECT_EQ(proc.IEViewDisplay(), view.get());
    EXPECT_FALSE(g.OnFilterUpdate.Assigned());
    EXPECT_FALSE(chain.OnFilterUpdate.Assigned());
    EXPECT_TRUE(f.OnFilterUpdate.Assigned());
    proc.Preview_Unregister();
}

// Unregistering forgets the chain and the view and disconnects the update event; a later
// Preview_Apply raises. A handler the caller put in the filter afterwards stays.
TEST(TIEProc_EX_Preview, UnregisterForgetsEverything) {
    TIEProc_EX proc;
    auto view = MakeView(5, 5);
    TIEProc_EX_Filter_Collection chain;
    proc.Preview_Register(view.get(), &chain);
    proc.Preview_Unregister();
    EXPECT_EQ(proc.PreviewFilter(), nullptr);
    EXPECT_EQ(proc.PreviewFilterList(), nullptr);
    EXPECT_EQ(proc.IEViewDisplay(), nullptr);
    EXPECT_FALSE(chain.OnFilterUpdate.Assigned());
    EXPECT_FALSE(proc.PreviewHandler()->Registered());
    EXPECT_THROW(proc.Preview_Apply(), rtl::Exception);

    ProbeFilter f;
    proc.Preview_Register(view.get(), &f);
    int mine = 0;
    f.OnFilterUpdate = [&](rtl::TObject*) { ++mine; };
    proc.Preview_Unregister();
    f.Update();
    EXPECT_EQ(mine, 1);
}

// An empty view (one empty layer): registration, lock, unlock and apply raise nothing and run
// nothing; the completion still comes.
TEST(TIEProc_EX_Preview, EmptyViewRunsNothing) {
    TIEProc_EX proc;
    TPictorView view;
    ProbeFilter f;
    int finished = 0;
    proc.SetOnFinishWork(rtl::TNotifyEvent([&](rtl::TObject*) { ++finished; }));
    proc.Preview_Register(&view, &f);
    proc.Preview_Lock();
    proc.Preview_Apply();
    proc.Preview_Unlock();
    proc.Process_Apply(&f);
    EXPECT_EQ(f.seen.calls, 0);
    EXPECT_EQ(finished, 2);
    view.Layers(0)->SetBitmap(nullptr); // a layer without bitmap
    proc.Preview_Apply();
    EXPECT_EQ(f.seen.calls, 0);
    EXPECT_EQ(finished, 3);
    proc.Preview_Unregister();
}

// ---- Lifetimes (also run under the address sanitizer) ----

TEST(TIEProc_EX_Lifetime, ComponentFirstThenFilterAndView) {
    auto view = MakeView(6, 6);
    auto chain = std::make_unique<TIEProc_EX_Filter_Collection>();
    auto proc = std::make_unique<TIEProc_EX>();
    proc->Preview_Register(view.get(), chain.get());
    proc.reset();
    chain->Update(); // the hook outlives the component and calls nothing
    chain.reset();
    view.reset();
}

TEST(TIEProc_EX_Lifetime, FilterFirstThenComponent) {
    auto view = MakeView(6, 6);
    auto proc = std::make_unique<TIEProc_EX>();
    auto f = std::make_unique<ProbeFilter>();
    proc->Preview_Register(view.get(), f.get());
    f.reset();
    proc.reset(); // must not touch the freed filter
    view.reset();
}

TEST(TIEProc_EX_Lifetime, ViewFirstClearsThePointers) {
    auto proc = std::make_unique<TIEProc_EX>();
    ProbeFilter f;
    {
        auto view = MakeView(6, 6);
        proc->Preview_Register(view.get(), &f);
    }
    EXPECT_EQ(proc->IEViewDisplay(), nullptr);
    EXPECT_EQ(proc->AttachedPictor(), nullptr);
    EXPECT_FALSE(proc->PreviewHandler()->Registered());
    EXPECT_EQ(proc->PreviewHandler()->AttachedIEView(), nullptr);
    EXPECT_THROW(proc->Preview_Apply(), rtl::Exception);
    proc->Process_Apply(&f);
    EXPECT_EQ(f.seen.calls, 0);
    f.Update(); // the handler forgot the view: nothing happens
    proc.reset();
}

TEST(TIEProc_EX_Lifetime, OwnedComponentFreedByItsOwner) {
    auto view = MakeView(6, 6);
    ProbeFilter f;
    {
        rtl::TComponent owner;
        auto* proc = new TIEProc_EX(&owner);
        proc->Preview_Register(view.get(), &f);
    }
    f.Update();
    view->Free();
    view.release();
}

TEST(TIEProc_EX_Lifetime, RegisteringAnotherViewLetsTheFirstGo) {
    TIEProc_EX proc;
    ProbeFilter f;
    auto first = MakeView(6, 6);
    auto second = MakeView(8, 8);
    proc.Preview_Register(first.get(), &f);
    proc.Preview_Register(second.get(), &f);
    EXPECT_EQ(proc.IEViewDisplay(), second.get());
    EXPECT_EQ(proc.PreviewHandler()->AttachedIEView(), second.get());
    first.reset(); // not ours any more
    EXPECT_EQ(proc.IEViewDisplay(), second.get());
    EXPECT_TRUE(proc.PreviewHandler()->Registered());
    proc.Preview_Apply();
    EXPECT_EQ(f.seen.rect, (TRect{0, 0, 7, 7}));
    proc.Preview_Unregister();
}
