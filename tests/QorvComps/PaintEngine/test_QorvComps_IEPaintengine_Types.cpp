/*
 * Tests for the paint engine's parameter groups: enum ordinals, session copies, initial values,
 * setter clamping, the change request each setter reports, `Assign` between groups, the tablet
 * group's saved tags and the cloning source. `Recorder` hooks a group's `OnChanged` and collects
 * every request in order. Most tests build a fresh group, attach a recorder, call one setter and
 * then check both the stored value and the request. `Take` and `None` empty the list, so each
 * check sees only the calls made since the previous check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintengine_Types.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEView.h"

using namespace qorvcomps;

namespace {

// Records every OnChanged of a group.
struct Recorder {
    std::vector<tpeNewSessionRequest> requests;
    void Attach(tPeCustomParams& g) {
        // The handler captures the group by reference, so the group must outlive every setter call
        // made while it is attached. The sender check proves that the group passes itself, not
        // some other object.
        g.OnChanged = [this, &g](rtl::TObject* sender, tpeNewSessionRequest r) {
            EXPECT_EQ(sender, &g);
            requests.push_back(r);
        };
    }
    // The one request since the last call; fails when there were none or several.
    tpeNewSessionRequest Take() {
        // If several events arrived, the last one is returned. If none arrived, the failed
        // expectation already marks the test, and `ns_AskUser` is returned only so the caller
        // still gets a value to compare.
        EXPECT_EQ(requests.size(), 1u);
        const tpeNewSessionRequest r = requests.empty() ? ns_AskUser : requests.back();
        requests.clear();
        return r;
    }
    bool None() {
        // Clearing here as well means a `None` check resets the log, just as `Take` does.
        const bool none = requests.empty();
        requests.clear();
        return none;
    }
};

// Pins ordinals that other code may store or compare, and checks that `tpemode` fits in one byte.
// The pressure-dynamics set maps opacity to bit value 1 and radius to 2, so both together give 3.
TEST(Enumerations, OrdinalsAndTheOneByteSet) {
    EXPECT_EQ(pemObjectStamp, 8);
    EXPECT_EQ(sm_KeepSessionMemory_UntilManualReset, 2);
    EXPECT_EQ(ns_AskUser, 2);
    EXPECT_EQ(rk_Custom, 8);
    EXPECT_EQ(dk_Pinch, 3);
    EXPECT_EQ(cst_IEBitmap, 2);
    EXPECT_EQ(blmredeye, 8);
    EXPECT_EQ(bepfother, 4);
    EXPECT_EQ(upLow, 2);
    EXPECT_EQ(sizeof(tpemode), 1u);
    TPETabletPressureDynamics both{pdBrushOpacity, pdBrushRadius};
    EXPECT_EQ(both.Bits, 3);
    TPETabletPressureDynamics radius{pdBrushRadius};
    EXPECT_EQ(radius.Bits, 2);
    EXPECT_TRUE(radius.Contains(pdBrushRadius));
    EXPECT_FALSE(radius.Contains(pdBrushOpacity));
}

TEST(Session, StartsNewWithEmptyFlagsAndAssignsFromSessionsOnly) {
    TPESession s;
    EXPECT_TRUE(s.New());
    EXPECT_EQ(s.Flags().Count(), 0);
    EXPECT_EQ(s.LastFlag, "");
    TPESession src;
    src.SetNew(false);
    src.Flags().Add("a");
    src.Flags().Add("b");
    src.LastFlag = "b";
    s.Flags().Add("old");
    // `Assign` replaces the flag list rather than appending to it: "old" is gone and the count is
    // 2.
    s.Assign(&src);
    EXPECT_FALSE(s.New());
    ASSERT_EQ(s.Flags().Count(), 2);
    EXPECT_EQ(s.Flags().Strings(1), "b");
    EXPECT_EQ(s.LastFlag, "b");
    src.Flags().Add("c");
    EXPECT_EQ(s.Flags().Count(), 2);  // its own list, a copy
    tPeColorParams other;
    s.SetNew(true);
    // A non-session source and a null source are both ignored: `New` and the two copied flags stay
    // as they were.
    s.Assign(&other);
    s.Assign(nullptr);
    EXPECT_TRUE(s.New());
    EXPECT_EQ(s.Flags().Count(), 2);
}

TEST(PaintParams, InitialValues) {
    tPePaintParams p;
    EXPECT_EQ(p.Mode(), pemColor);
    EXPECT_EQ(p.SessionMode(), sm_KeepSessionMemory_UntilNext);
    EXPECT_TRUE(p.ShowBrushShape);
    EXPECT_FALSE(p.ShowBrushWhenNotRunning);
    EXPECT_EQ(p.Precision(), 50u);
    EXPECT_EQ(p.Step, 10u);
    EXPECT_TRUE(p.EnableEditAlphaChannel());
    EXPECT_EQ(p.Transparence(), 0);
    EXPECT_EQ(p.Radius(), 10u);
    EXPECT_EQ(p.Feather(), 20u);
    EXPECT_EQ(p.Gradation(), 50u);
    EXPECT_EQ(p.Dithering(), 100u);
    EXPECT_EQ(p.BlendMode(), blmnormal);
    EXPECT_EQ(p.SelTolerance(), 20);
    EXPECT_EQ(p.BrushBitmap(), nullptr);
    tPeTabletParams t;
    EXPECT_EQ(t.PressureVar(), 800);
    EXPECT_EQ(t.PressureUnlinearStrength(), 20u);
    EXPECT_TRUE(t.PressureSensitive());
    EXPECT_EQ(t.PressureMode(), pmLinear);
    EXPECT_EQ(t.PressureDynamics().Bits, 3);
    TPeDeformationParams d;
    EXPECT_EQ(d.Step(), 10);
    EXPECT_EQ(d.StepTime(), 100u);
    TPeRetouchParams r;
    EXPECT_EQ(r.Kind(), rk_Custom);
    EXPECT_FALSE(r.RetouchCustom().Assigned());
    tPeCloningParams c;
    EXPECT_EQ(c.SrcType(), cst_IEBitmap);
    EXPECT_FALSE(c.IsSrcPointAssigned());
}

// Each row is one setter call and the single request it must fire. Radius stops at 400 with no
// lower bound, since 0 is kept. Precision, feather, gradation and dithering stop at 100, even for
// an unsigned 4000000000. Radius and the clamped values report `ns_NotNeeded` even when the value
// changes. Mode, blend mode, alpha editing, transparency and session mode report `ns_Needed` only
// when the value differs.
TEST(PaintParams, SettersClampAndAskAsTabled) {
    struct Case {
        const char* name;
        std::function<void(tPePaintParams&)> write;
        std::function<uint32_t(const tPePaintParams&)> read;
        uint32_t stored;
        tpeNewSessionRequest request;
    };
    const Case cases[] = {
        {"Radius 500", [](auto& p) { p.SetRadius(500); }, [](auto& p) { return p.Radius(); }, 400, ns_NotNeeded},
        {"Radius 0", [](auto& p) { p.SetRadius(0); }, [](auto& p) { return p.Radius(); }, 0, ns_NotNeeded},
        {"Radius 200", [](auto& p) { p.SetRadius(200); }, [](auto& p) { return p.Radius(); }, 200, ns_NotNeeded},
        {"Precision", [](auto& p) { p.SetPrecision(101); }, [](auto& p) { return p.Precision(); }, 100, ns_NotNeeded},
        {"Feather", [](auto& p) { p.SetFeather(1000); }, [](auto& p) { return p.Feather(); }, 100, ns_NotNeeded},
        {"Gradation", [](auto& p) { p.SetGradation(250); }, [](auto& p) { return p.Gradation(); }, 100, ns_NotNeeded},
        {"Dithering", [](auto& p) { p.SetDithering(4000000000u); }, [](auto& p) { return p.Dithering(); }, 100, ns_NotNeeded},
        {"Dithering 40", [](auto& p) { p.SetDithering(40); }, [](auto& p) { return p.Dithering(); }, 40, ns_NotNeeded},
        {"Mode same", [](auto& p) { p.SetMode(pemColor); }, [](auto& p) { return uint32_t(p.Mode()); }, pemColor, ns_NotNeeded},
        {"Mode new", [](auto& p) { p.SetMode(pemClone); }, [](auto& p) { return uint32_t(p.Mode()); }, pemClone, ns_Needed},
        {"Blend same", [](auto& p) { p.SetBlendmode(blmnormal); }, [](auto& p) { return uint32_t(p.BlendMode()); }, blmnormal, ns_NotNeeded},
        {"Blend new", [](auto& p) { p.SetBlendmode(blmscreen); }, [](auto& p) { return uint32_t(p.BlendMode()); }, blmscreen, ns_Needed},
        {"Alpha same", [](auto& p) { p.SetEnableEditAlphaChannel(true); }, [](auto& p) { return uint32_t(p.EnableEditAlphaChannel()); }, 1, ns_NotNeeded},
        {"Alpha new", [](auto& p) { p.SetEnableEditAlphaChannel(false); }, [](auto& p) { return uint32_t(p.EnableEditAlphaChannel()); }, 0, ns_Needed},
        {"Transp same", [](auto& p) { p.SetTransp(0); }, [](auto& p) { return uint32_t(p.Transparence()); }, 0, ns_NotNeeded},
        {"Transp new", [](auto& p) { p.SetTransp(255); }, [](auto& p) { return uint32_t(p.Transparence()); }, 255, ns_Needed},
        {"Session new", [](auto& p) { p.SetSessionMode(sm_IgnoreSessionMemory); }, [](auto& p) { return uint32_t(p.SessionMode()); }, sm_IgnoreSessionMemory, ns_Needed},
    };
    for (const Case& c : cases) {
        tPePaintParams p;
        Recorder rec;
        rec.Attach(p);
        c.write(p);
        EXPECT_EQ(c.read(p), c.stored) << c.name;
        // `Take` also checks that exactly one event fired, so an unchanged value such as "Mode
        // same" must still report `ns_NotNeeded` once rather than stay silent.
        EXPECT_EQ(rec.Take(), c.request) << c.name;
    }
}

TEST(PaintParams, SilentWritesAndUnassignedEvent) {
    tPePaintParams p;
    Recorder rec;
    rec.Attach(p);
    // `SetSessionMode` with an equal value fires nothing, unlike `SetMode` with an equal value,
    // which fires `ns_NotNeeded`.
    p.SetSessionMode(sm_KeepSessionMemory_UntilNext);  // equal: nothing
    EXPECT_TRUE(rec.None());
    // Selection tolerance is clamped to 0..255: -5 becomes 0 and 300 becomes 255. Neither write
    // fires an event.
    p.SetSelTolerance(-5);
    EXPECT_EQ(p.SelTolerance(), 0);
    p.SetSelTolerance(300);
    EXPECT_EQ(p.SelTolerance(), 255);
    EXPECT_TRUE(rec.None());
    pictor::TIEBitmap bmp;
    p.Setbrushbitmap(&bmp);
    EXPECT_EQ(p.BrushBitmap(), &bmp);
    EXPECT_EQ(rec.Take(), ns_NotNeeded);
    // With no handler attached, setters still clamp and store: 1000 becomes 400.
    tPePaintParams quiet;  // no handler: setters still store
    quiet.SetRadius(1000);
    EXPECT_EQ(quiet.Radius(), 400u);
}

TEST(TabletParams, ClampsHighThenLowAndAlwaysNotNeeded) {
    struct Case {
        int32_t var;
        int32_t stored;
    };
    // Pressure variation is clamped to 100..1000, so 50 and `INT32_MIN` give 100 and 5000 gives
    // 1000. Every write fires `ns_NotNeeded`, whether or not the value changed.
    for (const Case c : {Case{50, 100}, Case{5000, 1000}, Case{INT32_MIN, 100}, Case{700, 700}}) {
        tPeTabletParams t;
        Recorder rec;
        rec.Attach(t);
        t.SetTabletPressureVariation(c.var);
        EXPECT_EQ(t.PressureVar(), c.stored);
        EXPECT_EQ(rec.Take(), ns_NotNeeded);
    }
    tPeTabletParams t;
    Recorder rec;
    rec.Attach(t);
    t.SetTabletPressureUnlinearStrength(250);
    EXPECT_EQ(t.PressureUnlinearStrength(), 100u);
    EXPECT_EQ(rec.Take(), ns_NotNeeded);
    t.SetTablet_PressureSensitive(false);
    t.SetTablet_PressureMode(pmUnlinear);
    t.SetTablet_PressureDynamics(TPETabletPressureDynamics{pdBrushRadius});
    t.SetTablet(nullptr);
    // Each of the four setters fires one `ns_NotNeeded`, including `SetTablet` with a null tablet.
    EXPECT_EQ(rec.requests, std::vector<tpeNewSessionRequest>(4, ns_NotNeeded));
}

// Saving writes only the start and end tag lines, with no fields between them. Loading them back
// changes nothing, so the default of 800 remains. A null parser on save returns without fault.
TEST(TabletParams, SavesExactlyTheTwoTagLines) {
    TQorvComps_DataParser dp(false);
    tPeTabletParams t;
    t.SaveToDataParser(&dp);
    ASSERT_EQ(dp.Lines().Count(), 2);
    EXPECT_EQ(dp.Lines().Strings(0), "TAG_PARAMS_TABLET_TAG_START");
    EXPECT_EQ(dp.Lines().Strings(1), "TAG_PARAMS_TABLET_TAG_END");
    EXPECT_TRUE(dp.TagExists("TAG_PARAMS_TABLET"));
    t.LoadFromDataParser(&dp);  // reads nothing
    EXPECT_EQ(t.PressureVar(), 800);
    t.SaveToDataParser(nullptr);
}

TEST(OtherGroups, ColourDeformationRetouchRequests) {
    tPeColorParams col;
    Recorder rc;
    rc.Attach(col);
    EXPECT_EQ(col.Color(), 0);
    // Setting colour 0 onto the default 0 reports `ns_NotNeeded`, while 0x0000FF reports
    // `ns_Needed`.
    col.SetColor(0);
    EXPECT_EQ(rc.Take(), ns_NotNeeded);
    col.SetColor(0x0000FF);
    EXPECT_EQ(rc.Take(), ns_Needed);

    TPeDeformationParams d;
    Recorder rd;
    rd.Attach(d);
    // For the deformation group, kind and amount ask for a new session only when they differ from
    // the stored value. Step and step time always report `ns_NotNeeded`.
    d.SetKind(dk_WhirlCW);
    EXPECT_EQ(rd.Take(), ns_NotNeeded);
    d.SetKind(dk_Bulge);
    EXPECT_EQ(rd.Take(), ns_Needed);
    d.SetAmount(0);
    EXPECT_EQ(rd.Take(), ns_NotNeeded);
    d.SetAmount(-4);
    EXPECT_EQ(rd.Take(), ns_Needed);
    d.SetStep(3);
    EXPECT_EQ(rd.Take(), ns_NotNeeded);
    d.SetStepTime(5);
    EXPECT_EQ(rd.Take(), ns_NotNeeded);

    TPeRetouchParams r;
    Recorder rr;
    rr.Attach(r);
    // The retouch group follows the same rule for kind and amount: the same value reports
    // `ns_NotNeeded`, a new value reports `ns_Needed`.
    r.SetKind(rk_Custom);
    EXPECT_EQ(rr.Take(), ns_NotNeeded);
    r.SetKind(rk_blur);
    EXPECT_EQ(rr.Take(), ns_Needed);
    r.SetAmount(0);
    EXPECT_EQ(rr.Take(), ns_NotNeeded);
    r.SetAmount(7);
    EXPECT_EQ(rr.Take(), ns_Needed);

    pictor::TIEBitmap bmp;
    tPeTextureParams tex;
    tPeHistoryParams his;
    tPeObjectStampParams obj;
    Recorder rt, rh, ro;
    rt.Attach(tex);
    rh.Attach(his);
    ro.Attach(obj);
    // The three bitmap setters each report `ns_NotNeeded` and store the pointer they are given.
    tex.SetTexturebitmap(&bmp);
    his.SetHistorybitmap(&bmp);
    obj.SetObjectbitmap(&bmp);
    EXPECT_EQ(rt.Take(), ns_NotNeeded);
    EXPECT_EQ(rh.Take(), ns_NotNeeded);
    EXPECT_EQ(ro.Take(), ns_NotNeeded);
    EXPECT_EQ(tex.TextureBitmap(), &bmp);
    EXPECT_EQ(his.HistoryBitmap(), &bmp);
    EXPECT_EQ(obj.ObjectBitmap(), &bmp);
}

// Both methods share one signature, and `add` is per instance, so a result shows which method and
// which object are bound. The byte casts wrap on overflow, and alpha (index 3) always passes
// through unchanged.
struct Brightener {
    int add = 0;
    TbeBGRAbytearray Apply(const TbeBGRAbytearray& in) {
        return {uint8_t(in[0] + add), uint8_t(in[1] + add), uint8_t(in[2] + add), in[3]};
    }
    TbeBGRAbytearray Invert(const TbeBGRAbytearray& in) {
        return {uint8_t(255 - in[0]), uint8_t(255 - in[1]), uint8_t(255 - in[2]), in[3]};
    }
};

// A custom retouch function counts as changed only when its code changes. Binding `Apply` to
// another object reports `ns_NotNeeded`, yet the new instance is still stored: 10 plus b's 2 gives
// 12. A different method, or an empty function, reports `ns_Needed`.
TEST(RetouchCustom, ComparesCodeNotInstance) {
    Brightener a{1}, b{2};
    TPeRetouchParams r;
    Recorder rec;
    rec.Attach(r);
    r.SetRetouchCustom(TPERetouchCustomFunction(&a, &Brightener::Apply));
    EXPECT_EQ(rec.Take(), ns_Needed);
    ASSERT_TRUE(r.RetouchCustom().Assigned());
    EXPECT_EQ(r.RetouchCustom()({10, 20, 30, 40}), (TbeBGRAbytearray{11, 21, 31, 40}));
    r.SetRetouchCustom(TPERetouchCustomFunction(&b, &Brightener::Apply));  // same code, other object
    EXPECT_EQ(rec.Take(), ns_NotNeeded);
    EXPECT_EQ(r.RetouchCustom()({10, 20, 30, 40}), (TbeBGRAbytearray{12, 22, 32, 40}));  // instance stored
    r.SetRetouchCustom(TPERetouchCustomFunction(&b, &Brightener::Invert));
    EXPECT_EQ(rec.Take(), ns_Needed);
    r.SetRetouchCustom(TPERetouchCustomFunction());
    EXPECT_EQ(rec.Take(), ns_Needed);
    EXPECT_FALSE(r.RetouchCustom().Assigned());
}

TEST(Cloning, PointsAskUntilAssignedThenOnChange) {
    tPeCloningParams c;
    Recorder rec;
    rec.Attach(c);
    // The first source point asks for a new session even at {0,0}, because no point was assigned
    // yet. After that, only a different point asks. The target point follows the same rule.
    c.SetSrcPoint({0, 0});
    EXPECT_EQ(rec.Take(), ns_Needed);
    EXPECT_TRUE(c.IsSrcPointAssigned());
    c.SetSrcPoint({0, 0});
    EXPECT_EQ(rec.Take(), ns_NotNeeded);
    c.SetSrcPoint({3, 0});
    EXPECT_EQ(rec.Take(), ns_Needed);
    EXPECT_FALSE(c.IsTgtPointAssigned());
    c.SetTgtPoint({0, 0});
    EXPECT_EQ(rec.Take(), ns_Needed);
    c.SetTgtPoint({0, 0});
    EXPECT_EQ(rec.Take(), ns_NotNeeded);
    EXPECT_EQ(c.SrcPoint(), (rtl::TPoint{3, 0}));
}

TEST(Cloning, SourceViewAndSourceBitmap) {
    pictor::TPictorView view;
    view.IEBitmap()->Allocate(10, 10, pictor::ie24RGB);
    view.CurrentLayer()->PosX = 7;
    view.CurrentLayer()->PosY = -3;
    tPeCloningParams c;
    Recorder rec;
    rec.Attach(c);
    // A null view while the source is already `cst_IEBitmap` fires nothing.
    c.SetSourcePictorView(nullptr);
    EXPECT_TRUE(rec.None());
    EXPECT_EQ(c.SrcType(), cst_IEBitmap);
    // Attaching a view sets the type to `cst_Pictor`, takes the view's bitmap and copies the
    // current layer's position (7, -3). No image layer is set.
    c.SetSourcePictorView(&view);
    EXPECT_EQ(rec.Take(), ns_Needed);
    EXPECT_EQ(c.SrcType(), cst_Pictor);
    EXPECT_EQ(c.SrcPictor(), &view);
    EXPECT_EQ(c.SrcIeBitmap(), view.IEBitmap());
    EXPECT_EQ(c.SrcLayerPos_X(), 7);
    EXPECT_EQ(c.SrcLayerPos_Y(), -3);
    EXPECT_EQ(c.SrcImageLayer(), nullptr);
    c.SetSourcePictorView(&view);  // nothing relevant changed
    // Setting the same view again fires `ns_AskUser`, not `ns_NotNeeded`.
    EXPECT_EQ(rec.Take(), ns_AskUser);

    pictor::TIEBitmap other;
    // A plain source bitmap detaches the view, zeroes the layer offsets and reports `ns_AskUser`.
    // Re-attaching the view then reports `ns_Needed`, because the stored bitmap differs from the
    // view's.
    c.SetSourcebitmap(&other);
    EXPECT_EQ(rec.Take(), ns_AskUser);
    EXPECT_EQ(c.SrcPictor(), nullptr);
    EXPECT_EQ(c.SrcType(), cst_IEBitmap);
    EXPECT_EQ(c.SrcLayerPos_X(), 0);
    EXPECT_EQ(c.SrcLayerPos_Y(), 0);
    c.SetSourcePictorView(&view);  // the stored bitmap is not the view's: needed
    EXPECT_EQ(rec.Take(), ns_Needed);
}

// `Assign` copies values without firing the target's event and keeps the target's own handler. A
// source of another class, or a null source, leaves the target unchanged. Each group copies only
// some fields: cloning skips `ShowBrush`, deformation skips `CurrentStep`, and retouch copies the
// bound function together with its object. A derived class is accepted as a source.
TEST(Assign, PerClassCopiesWithoutClampOrEvent) {
    // Paint: every property, no event even when Mode differs.
    tPePaintParams src, dst;
    src.SetMode(pemHistory);
    src.SetRadius(300);
    src.SetTransp(9);
    src.SetSelTolerance(44);
    src.Step = 77;
    src.ContinuousPainting = true;
    Recorder rec;
    rec.Attach(dst);
    dst.Assign(&src);
    EXPECT_TRUE(rec.None());
    EXPECT_EQ(dst.Mode(), pemHistory);
    EXPECT_EQ(dst.Radius(), 300u);
    EXPECT_EQ(dst.Transparence(), 9);
    EXPECT_EQ(dst.SelTolerance(), 44);
    EXPECT_EQ(dst.Step, 77u);
    EXPECT_TRUE(dst.ContinuousPainting);
    EXPECT_TRUE(dst.OnChanged.Assigned());  // its own handler stays

    // Another class changes nothing.
    tPeColorParams colour;
    colour.SetColor(0x123456);
    dst.Assign(&colour);
    EXPECT_EQ(dst.Mode(), pemHistory);
    tPeColorParams colour2;
    colour2.Assign(&src);
    EXPECT_EQ(colour2.Color(), 0);
    colour2.Assign(&colour);
    EXPECT_EQ(colour2.Color(), 0x123456);

    // Cloning: not ShowBrush.
    tPeCloningParams c1, c2;
    c1.SetSrcPoint({4, 5});
    c1.ShowBrush = true;
    c2.Assign(&c1);
    EXPECT_EQ(c2.SrcPoint(), (rtl::TPoint{4, 5}));
    EXPECT_TRUE(c2.IsSrcPointAssigned());
    EXPECT_FALSE(c2.ShowBrush);

    // Deformation: not CurrentStep.
    TPeDeformationParams d1, d2;
    d1.SetKind(dk_Pinch);
    d1.SetStep(3);
    d1.CurrentStep = 9;
    d2.CurrentStep = 1;
    d2.Assign(&d1);
    EXPECT_EQ(d2.Kind(), dk_Pinch);
    EXPECT_EQ(d2.Step(), 3);
    EXPECT_EQ(d2.CurrentStep, 1);

    // Retouch: the function with its instance.
    Brightener b{5};
    TPeRetouchParams r1, r2;
    r1.SetRetouchCustom(TPERetouchCustomFunction(&b, &Brightener::Apply));
    r1.SetKind(rk_dodge);
    r2.Assign(&r1);
    EXPECT_EQ(r2.Kind(), rk_dodge);
    EXPECT_EQ(r2.RetouchCustom()({0, 0, 0, 0}), (TbeBGRAbytearray{5, 5, 5, 0}));

    // Tablet: every field, unclamped copy of whatever is stored.
    tPeTabletParams t1, t2;
    t1.SetTabletPressureVariation(150);
    t1.SetTablet_PressureDynamics(TPETabletPressureDynamics{});
    t2.Assign(&t1);
    EXPECT_EQ(t2.PressureVar(), 150);
    EXPECT_EQ(t2.PressureDynamics().Bits, 0);

    // Bitmap groups: the reference; a descendant class is taken too.
    struct MyHistory : tPeHistoryParams {};
    pictor::TIEBitmap bmp;
    MyHistory mh;
    mh.SetHistorybitmap(&bmp);
    tPeHistoryParams h;
    h.Assign(&mh);
    EXPECT_EQ(h.HistoryBitmap(), &bmp);
    h.Assign(nullptr);
    EXPECT_EQ(h.HistoryBitmap(), &bmp);
}

} // namespace
