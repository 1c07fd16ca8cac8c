// The window's "  Curve" button: the curves dialog on the current layer's real pixels, one undo
// step in the view's own list, the live preview locked while it is open and released after.
#include <stdexcept>

#include "TonvaleTestSupport.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;
using namespace tonvaletest;

namespace {

using CurveButton = WindowTest;

// The master curve that inverts, the three channel curves identity.
constexpr const char* Invert = "0,255,255,0|0,0,255,255|0,0,255,255|0,0,255,255";

// What the inverting master curve makes of a bitmap (alpha untouched).
std::unique_ptr<pictor::TIEBitmap> Inverted(const pictor::TIEBitmap& b) {
    auto out = testimg::Clone(b);
    TCurveSet c;
    c.ResetAll();
    c.nPts[0] = 2;
    c.ptX[0][1] = 0, c.ptY[0][1] = 255, c.ptX[0][2] = 255, c.ptY[0][2] = 0;
    BuildAllCurveTables(c);
    ApplyCurveLUT(c.CurveLUT, *out);
    return out;
}

TEST_F(CurveButton, SitsInTheAutoLightingGroupAndDoesNothingOnAnEmptyView) {
    Create();
    ASSERT_EQ(f->FindComponent("btnCurve"), f->btnCurve);
    EXPECT_EQ(f->btnCurve->Caption(), "  Curve");
    EXPECT_EQ(f->btnCurve->Parent(), f->spSkinExPanel4);
    EXPECT_EQ(f->spSkinExPanel4->Parent(), f->tsSkinTabSheet1);
    EXPECT_EQ(f->spSkinExPanel4->Caption(), std::string(25, ' ') + "Auto Lighting ");
    EXPECT_TRUE(f->btnCurve->Visible());
    // No photo yet: no dialog, no undo step, the start-up lock as it was.
    bool shown = false;
    vcl::DialogScript().Modal([&](vcl::TCustomForm&) {
        shown = true;
        return vcl::mrCancel;
    });
    f->btnCurve->Click();
    EXPECT_FALSE(shown);
    EXPECT_EQ(vcl::DialogScript().Pending(), 1);
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), 0);
    EXPECT_EQ(Locks(), 1);
}

// With two layers the live preview is written into the current layer: the dialog must still see
// and map the real pixels, and Undo must give them back.
TEST_F(CurveButton, OpensOnTheCurrentLayersRealPixelsAsOneUndoStep) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 3));
    f->cmdDuplicateLayeryClick(f);
    ASSERT_EQ(f->PictorView1->LayersCount(), 2);
    ASSERT_EQ(f->PictorView1->LayersCurrent(), 1);
    const auto real = testimg::Clone(*f->PictorView1->IEBitmap());
    f->TrackBar_Red->SetPosition(70); // a live correction over the layer
    Render();
    ASSERT_EQ(Locks(), 0);
    const int undo = f->PictorView1->Proc().UndoCount();

    int locksInside = -1;
    vcl::DialogScript().Modal([&](vcl::TCustomForm& form) {
        auto* d = dynamic_cast<TFormCurvesCorrection*>(&form);
        EXPECT_NE(d, nullptr);
        if (!d) return vcl::mrCancel;
        locksInside = Locks();
        EXPECT_EQ(d->Owner(), f);
        EXPECT_EQ(testimg::CompareBitmaps(*d->TheImage, *real, false), "");
        EXPECT_TRUE(d->SetCurve(Invert));
        d->Ok1->Click();
        return d->ModalResult();
    });
    f->btnCurve->Click();
    EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    EXPECT_EQ(locksInside, 1);
    EXPECT_EQ(Locks(), 0);
    EXPECT_EQ(f->PictorView1->Proc().UndoCount(), undo + 1);
    // The layer holds the curve's result on the real pixels (read under the lock: the preview
    // of the red bar is drawn into the layer again).
    {
        TPreviewLock lock(*f->IEProcEX1);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *Inverted(*real), false), "");
    }
    // The bar is still set: the live correction goes on over the mapped layer.
    EXPECT_EQ(f->TrackBar_Red->Position(), 70);
    // Undo gives the layer back as it was before the opening.
    f->btnSkinSpeedButton4Click(f);
    Render();
    {
        TPreviewLock lock(*f->IEProcEX1);
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *real, false), "");
    }
    EXPECT_EQ(Locks(), 0);
}

TEST_F(CurveButton, TheLockComesBackToItsLevelWhicheverWayTheDialogEnds) {
    Create();
    OpenPhoto(*AlphaPhoto());
    ASSERT_EQ(Locks(), 0);
    const auto real = testimg::Clone(*f->PictorView1->IEBitmap());
    struct Ending {
        const char* name;
        void (*act)(TFormCurvesCorrection&);
        bool changed;
    };
    const Ending endings[] = {
        {"cancel", [](TFormCurvesCorrection& d) { d.Cancel1->Click(); }, false},
        {"ok without edits", [](TFormCurvesCorrection& d) { d.Ok1->Click(); }, false},
        {"apply then cancel",
         [](TFormCurvesCorrection& d) {
             d.SetCurve(Invert);
             d.Apply1->Click();
             d.Cancel1->Click();
         },
         true},
        {"fails", [](TFormCurvesCorrection&) { throw std::runtime_error("boom"); }, false},
    };
    for (const Ending& e : endings) {
        vcl::DialogScript().Modal([&](vcl::TCustomForm& form) {
            auto* d = dynamic_cast<TFormCurvesCorrection*>(&form);
            if (d) e.act(*d);
            return d ? d->ModalResult() : vcl::mrCancel;
        });
        try {
            f->btnCurveClick(f);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(Locks(), 0) << e.name;
        EXPECT_EQ(FormCurvesCorrection, nullptr) << e.name;
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), e.changed ? *Inverted(*real) : *real),
                  "")
            << e.name;
        // Cancel keeps what Apply wrote; the opening's step gives the photo back.
        if (e.changed) f->btnSkinSpeedButton4Click(f);
    }
}

} // namespace
