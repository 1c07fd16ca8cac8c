// The levels dialog driven headless inside the colour-correction window: its launcher (empty
// view, layers, Cancel, OK with and without a change, alpha, lock balance), the redraw bits, the
// triangle drags, the number boxes, the pickers, channel and histogram, Preview, the clip bars,
// the automatic corrections and zoom.
#include <cmath>
#include <functional>
#include <stdexcept>

#include "../TonvaleTestSupport.h"
#include "processing/IEMath.h"
#include "tonvale/levels/ToneLevelsToolDialog.h"

using namespace tonvale;
using namespace tonvaletest;
using gr32::TBitmap32;
using pictor::TIEBitmap;

namespace {

// Fixture over the colour-correction window test base; the tests below reach the dialog only
// through Open, so each run goes through the real launcher with its locking, copying and undo
// handling.
struct LevelsDialog : WindowTest {
    // Opens the dialog through the hidden button; act runs on the shown dialog and returns the
    // result to close it with.
    void Open(const std::function<vcl::TModalResult(TfrmToneLevelsToolDialog&)>& act) {
        // The handler is queued before the click so that the launcher's modal call runs it in
        // place of showing the dialog; act's return value becomes the modal result.
        vcl::DialogScript().Modal([act](vcl::TCustomForm& form) {
            // On any other form the expectation fails and mrCancel closes it, so act is never
            // called with a null dialog.
            auto* d = dynamic_cast<TfrmToneLevelsToolDialog*>(&form);
            EXPECT_NE(d, nullptr);
            return d ? act(*d) : vcl::mrCancel;
        });
        f->btnLevels->Click();
        // A handler still pending means the launcher returned before reaching its modal call, so
        // act never ran and its expectations were never checked.
        EXPECT_EQ(vcl::DialogScript().Pending(), 0);
    }
    // Read before and after an Open to count how many undo steps the launcher saved.
    int UndoCount() const { return f->PictorView1->Proc().UndoCount(); }
};

// The working copy as the launcher makes it: the layer through a 24-bit bitmap, opaque.
std::unique_ptr<TBitmap32> CopyOf(const TIEBitmap& layer) {
    // Copying through the rtl bitmap first means the expected copy matches the launcher's working
    // copy, including the dropped alpha.
    rtl::TBitmap b;
    layer.CopyToTBitmap(b);
    auto copy = std::make_unique<TBitmap32>();
    copy->Assign(b);
    return copy;
}

// What the tool maps the copy to, with the given levels applied to a fresh tool.
std::unique_ptr<TBitmap32> Mapped(const TBitmap32& source, const std::function<void(TgmLevelsTool&)>& set) {
    // A fresh tool per call keeps earlier settings from leaking into the expected result; set sees
    // the tool at its defaults.
    TgmLevelsTool tool(source);
    set(tool);
    auto out = std::make_unique<TBitmap32>();
    // Only the three colour channels are mapped, so this matches what the dialog shows and
    // delivers.
    tool.Map(*out, TgmChannelSet{csRed, csGreen, csBlue});
    return out;
}

// Full 32-bit values are compared, alpha included; a size mismatch returns false before any pixel
// is read.
bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

// The layer's colour bytes against a 32-bit result (alpha of the result ignored).
bool LayerHolds(const TIEBitmap& layer, const TBitmap32& expected) {
    // The size check comes first so that ScanLine and Pixel are never read past the smaller
    // bitmap.
    if (layer.Width() != expected.Width() || layer.Height() != expected.Height()) return false;
    for (int y = 0; y < layer.Height(); ++y)
        for (int x = 0; x < layer.Width(); ++x) {
            // The layer is read as packed 3-byte BGR pixels, so x steps 3 bytes along the row.
            const uint8_t* p = layer.ScanLine(y) + 3 * x;
            // The layer bytes give an opaque colour, so the expected pixel is given alpha 255 and
            // only the colour can differ.
            if (gr32::Color32FromBGR(p) != gr32::SetAlpha(expected.Pixel(x, y), 255)) return false;
        }
    return true;
}

// The five level values as the tool's own getters report them; used to check that the automatic
// corrections leave the input levels alone.
struct Levels {
    int lowIn, highIn, lowOut, highOut;
    double gamma;
};
Levels LevelsOf(const TgmLevelsTool& t) {
    return {t.LevelsLowInput(), t.LevelsHighInput(), t.LevelsLowOutput(), t.LevelsHighOutput(), t.LevelsGamma()};
}

// Triangle positions as the tool drew them last.
int Pos(const TfrmToneLevelsToolDialog& d, int i) { return d.LevelsTool()->GetSliderPos(i); }

// Press, one move and release at y 15, inside the 20-pixel-high bar; the remap happens only on the
// release.
void DragInput(TfrmToneLevelsToolDialog& d, int from, int to) {
    d.imgInputBar->MouseDown(vcl::mbLeft, vcl::ssLeft, from, 15);
    d.imgInputBar->MouseMove(vcl::ssLeft, to, 15);
    d.imgInputBar->MouseUp(vcl::mbLeft, 0, to, 15);
}
// The press position picks the nearest output triangle, which the move then drags.
void DragOutput(TfrmToneLevelsToolDialog& d, int from, int to) {
    d.imgOutputBar->MouseDown(vcl::mbLeft, vcl::ssLeft, from, 15);
    d.imgOutputBar->MouseMove(vcl::ssLeft, to, 15);
    d.imgOutputBar->MouseUp(vcl::mbLeft, 0, to, 15);
}

// ---- Launcher ----

TEST_F(LevelsDialog, NothingOnAnEmptyView) {
    Create();
    const int locks = Locks(); // the start-up lock stays until a photo shows
    f->btnLevels->Click();     // no scripted dialog: reaching ShowModal would raise
    // An unchanged lock count shows the launcher gave up before taking its lock.
    EXPECT_EQ(Locks(), locks);
    // No working copy is made without a photo.
    EXPECT_EQ(f->OriginalBitmap(), nullptr);
    EXPECT_FALSE(f->btnLevels->Visible());
    EXPECT_EQ(f->btnLevels->Caption(), "Levels");
}

TEST_F(LevelsDialog, CancelAndEarlyOkLeaveTheLayerButKeepTheUndoStep) {
    Create();
    auto photo = testimg::PhotoLike(40, 24, 3);
    photo->ConvertTo(pictor::ie8g); // another format survives an OK without result untouched
    OpenPhoto(*photo);
    const auto before = testimg::Clone(*f->PictorView1->IEBitmap());
    for (vcl::TModalResult close : {vcl::mrCancel, vcl::mrOk}) {
        const int undo = UndoCount();
        Open([&](TfrmToneLevelsToolDialog& d) {
            // While the dialog is up, exactly one lock is held and the working copy exists.
            EXPECT_EQ(Locks(), 1);
            EXPECT_NE(f->OriginalBitmap(), nullptr);
            // act returns mrNone so that the dialog's own button decides how it closes.
            if (close == vcl::mrOk) d.btbtnOK->Click();
            else d.btbtnCancel->Click();
            // Even after OK, no result is delivered when no level was changed.
            EXPECT_FALSE(d.ResultDelivered());
            return vcl::mrNone;
        });
        // CompareBitmaps gives an empty string for equal bitmaps; the streamed result names the
        // failing pass.
        EXPECT_EQ(testimg::CompareBitmaps(*f->PictorView1->IEBitmap(), *before), "") << close;
        // Both passes add one undo step, so the step is saved on opening, not on delivery.
        EXPECT_EQ(UndoCount(), undo + 1) << close;
        EXPECT_EQ(Locks(), 0);
        // After either close, the lock is gone and the working copy is freed.
        EXPECT_EQ(f->OriginalBitmap(), nullptr);
    }
}

TEST_F(LevelsDialog, OkAfterAChangeWritesTheMappingAndKeepsAlpha) {
    Create();
    OpenPhoto(*AlphaPhoto());
    TIEBitmap* layer = f->PictorView1->IEBitmap();
    // The alpha is kept aside because the working copy is opaque, so the dialog never sees it.
    const auto alphaBefore = testimg::Clone(*layer->AlphaChannel());
    const auto source = CopyOf(*layer);
    // The expectation comes from a fresh tool applying the same two levels to the same copy.
    const auto expected = Mapped(*source, [](TgmLevelsTool& t) {
        t.SetLevelsLowInput(30);
        t.SetLevelsHighOutput(200);
    });
    Open([&](TfrmToneLevelsToolDialog& d) {
        d.updwnLevelsLowInput->SetPosition(30); // through the joined box's change
        d.updwnLevelsHighOutput->SetPosition(200);
        // Setting the positions only changes the tool; releasing the up-down is what maps the copy
        // into FProcessedBmp.
        d.updwnLevelsHighOutput->MouseUp(vcl::mbLeft, 0, 1, 1);
        EXPECT_TRUE(SamePixels(*d.FProcessedBmp, *expected));
        d.btbtnOK->Click();
        EXPECT_TRUE(d.ResultDelivered());
        // OK writes the mapped pixels into the launcher's working copy, which is then carried to
        // the layer.
        EXPECT_TRUE(SamePixels(*f->OriginalBitmap(), *expected));
        return vcl::mrNone;
    });
    // Rendering first so that the layer read below reflects the delivered result.
    Render();
    TPreviewLock lock(*f->IEProcEX1);
    layer = f->PictorView1->IEBitmap();
    // The layer's colour now equals the mapping, and the alpha checked below is as before the
    // dialog.
    EXPECT_TRUE(LayerHolds(*layer, *expected));
    ASSERT_TRUE(layer->HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*layer->AlphaChannel(), *alphaBefore), "");
}

TEST_F(LevelsDialog, ThreeLayersMergeTheCurrentIntoTheOneBelowFirst) {
    Create();
    OpenPhoto(*testimg::PhotoLike(30, 20, 4));
    f->cmdDuplicateLayeryClick(f);
    f->cmdDuplicateLayeryClick(f);
    // Filling the top layer gives the merge a visible effect.
    f->PictorView1->Layers(2)->Bitmap()->Fill(0x00103050);
    ASSERT_EQ(f->PictorView1->LayersCount(), 3);
    ASSERT_EQ(f->PictorView1->LayersCurrent(), 2);
    Open([&](TfrmToneLevelsToolDialog&) {
        // Inside the dialog there are already two layers, so the launcher merged before opening.
        EXPECT_EQ(f->PictorView1->LayersCount(), 2);
        // The dialog works on the merged layer.
        EXPECT_TRUE(LayerHolds(*f->PictorView1->CurrentLayer()->Bitmap(), *f->OriginalBitmap()));
        return vcl::mrCancel;
    });
    // The merge stays after Cancel; only the levels are dropped.
    EXPECT_EQ(f->PictorView1->LayersCount(), 2);
    EXPECT_EQ(Locks(), 0);
}

TEST_F(LevelsDialog, AFailureInsideFreesTheDialogAndTheCopyAndUnlocks) {
    Create();
    OpenPhoto(*testimg::PhotoLike(20, 10, 5));
    // The handler throws in place of the modal run, so the failure happens while the dialog is
    // open.
    vcl::DialogScript().Modal([](vcl::TCustomForm&) -> vcl::TModalResult { throw std::runtime_error("boom"); });
    // The click handler is called directly, so the exception is observed here.
    EXPECT_THROW(f->btnLevelsClick(f), std::runtime_error);
    EXPECT_EQ(Locks(), 0);
    EXPECT_EQ(f->OriginalBitmap(), nullptr);
    // The dialog is no longer found among the window's components once the exception has passed
    // through the launcher.
    EXPECT_EQ(f->FindComponent("frmToneLevelsToolDialog"), nullptr);
}

// ---- The dialog ----

TEST_F(LevelsDialog, CreationAndShowingSetTheControls) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 6));
    Open([&](TfrmToneLevelsToolDialog& d) {
        EXPECT_EQ(d.Caption(), "Levels Dlg");
        // The layout numbers pin the drawing: each colour bar is 6 pixels narrower than its bar
        // bitmap (314 - 308 and 312 - 306), which leaves a 3-pixel margin at each end where the
        // triangles start.
        EXPECT_EQ(d.ClientWidth(), 1094);
        EXPECT_EQ(d.imgInputBar->Bitmap()->Width(), 314);
        EXPECT_EQ(d.imgInputBar->Bitmap()->Height(), 20);
        EXPECT_EQ(d.imgOutputBar->Bitmap()->Width(), 312);
        EXPECT_EQ(d.pnlInputArea->Width(), 318);
        EXPECT_EQ(d.pnlInputArea->Height(), 32);
        EXPECT_EQ(d.imgHistogram->Width(), 313);
        EXPECT_EQ(d.imgHistogram->Height(), 104);
        EXPECT_EQ(d.FInputColorBarBmp->Width(), 308);
        EXPECT_EQ(d.FOutputColorBarBmp->Width(), 306);
        EXPECT_EQ(d.FOutputColorBarBmp->Height(), 12);
        EXPECT_EQ(d.cmbbxChannel->ItemIndex(), 0);
        // Zoom index 3 is scale 1.0 under the (i + 1) x 0.25 rule checked at the end of the file.
        EXPECT_EQ(d.cmbbxZoom->ItemIndex(), 3);
        EXPECT_TRUE(d.cmbbxZoom->Enabled());
        EXPECT_DOUBLE_EQ(d.imgViewer->Scale(), 1.0);
        // The gamma up-down counts tenths: position 10 is gamma 1, and its range 1..100 spans
        // 0.1..10.
        EXPECT_EQ(d.updwnLevelsGamma->Position(), 10);
        EXPECT_EQ(d.updwnLevelsGamma->Min(), 1);
        EXPECT_EQ(d.updwnLevelsGamma->Max(), 100);
        const std::pair<vcl::TEdit*, const char*> boxes[] = {{d.edtLevelsLowInput, "0"},
                                                             {d.edtLevelsGamma, "1"},
                                                             {d.edtLevelsHighInput, "255"},
                                                             {d.edtLevelsLowOutput, "0"},
                                                             {d.edtLevelsHighOutput, "255"}};
        for (const auto& [box, text] : boxes) EXPECT_EQ(box->Text(), text) << box->Name;
        const std::pair<vcl::TLabel*, const char*> labels[] = {{d.lblShadowsClip, "Shadows Clip: 0.10%"},
                                                               {d.lblHighlightsClip, "Highlights Clip: 0.10%"},
                                                               {d.lblShadowsClip2, "Shadows Clip: 0.10%"},
                                                               {d.lblHighlightsClip2, "Highlights Clip: 0.10%"}};
        for (const auto& [label, text] : labels) EXPECT_EQ(label->Caption(), text) << label->Name;
        EXPECT_FALSE(d.btnResetChannel->Visible());
        EXPECT_FALSE(d.lblInputLevels->Visible());
        // Nothing has been mapped on opening; the viewer shows the unchanged working copy.
        EXPECT_TRUE(d.FProcessedBmp->Empty());
        EXPECT_TRUE(SamePixels(*d.imgViewer->Bitmap(), *f->OriginalBitmap()));
        // The histogram picture is that of the working copy's value channel, black columns.
        TgmToneHistogram h;
        // Line colour 0 draws the columns in black, as the dialog's own histogram does.
        h.SetLineColor(0);
        h.tone_histogram_calculate(f->OriginalBitmap());
        // Channel 0 is the value channel, the one selected on opening.
        h.tone_histogram_view_expose(0);
        EXPECT_TRUE(SamePixels(*d.imgHistogram->Bitmap(), *h.HistogramMap()));
        // Triangles: black at level 0, white at 255 (placed with 256 over the 308 pixels).
        EXPECT_EQ(Pos(d, 0), 3);
        EXPECT_EQ(Pos(d, 2), 310); // 3 + round(255 x 308 / 256) = 3 + 307
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, LevelsUpdateRedrawsOnlyWhatItsBitsName) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 7));
    Open([&](TfrmToneLevelsToolDialog& d) {
        TgmLevelsTool& t = *d.LevelsTool();
        // Each case pairs an update bit with a tool change and a check of the box that bit should
        // refresh.
        struct Case {
            int bit;
            std::function<void()> change;
            std::function<bool()> shown;
        };
        const Case cases[] = {
            {luLowInput, [&] { t.SetLevelsLowInput(12); }, [&] { return d.edtLevelsLowInput->Text() == "12"; }},
            {luGamma, [&] { t.SetLevelsGamma(0.73); },
             [&] { return d.edtLevelsGamma->Text() == "0.73" && d.updwnLevelsGamma->Position() == 7; }},
            {luHighInput, [&] { t.SetLevelsHighInput(240); }, [&] { return d.edtLevelsHighInput->Text() == "240"; }},
            {luLowOutput, [&] { t.SetLevelsLowOutput(9); }, [&] { return d.edtLevelsLowOutput->Text() == "9"; }},
            {luHighOutput, [&] { t.SetLevelsHighOutput(201); },
             [&] { return d.edtLevelsHighOutput->Text() == "201"; }},
        };
        // Each change is first followed by an update with unrelated bits to show the box stays
        // stale, then by the case's own bit.
        for (const Case& c : cases) {
            c.change();
            d.LevelsUpdate(luInputBar | luOutputTriangles);
            EXPECT_FALSE(c.shown()) << c.bit;
            d.LevelsUpdate(c.bit);
            EXPECT_TRUE(c.shown()) << c.bit;
            // The guard that stops box change handlers from writing back is on again after every
            // update.
            EXPECT_TRUE(d.FCanChange);
        }
        // The box changes made by the update wrote nothing back into the tool.
        EXPECT_EQ(t.LevelsLowInput(), 12);
        // Gamma 1.25 shows position 12 (12.5 halves to even); 1.35 shows 14.
        t.SetLevelsGamma(1.25);
        d.LevelsUpdate(luGamma);
        EXPECT_EQ(d.updwnLevelsGamma->Position(), 12);
        // A negative zero is shown without its sign.
        t.SetLevelsGamma(-0.0);
        d.LevelsUpdate(luGamma);
        EXPECT_EQ(d.edtLevelsGamma->Text(), "0");
        // Input triangles follow bit 7: the low one moves to its new level.
        const int before = Pos(d, 0);
        // The low input is still 12 from the first case, and none of the earlier bits moved the
        // input triangles, so this update moves the low one right.
        d.LevelsUpdate(luInputTriangles);
        EXPECT_GT(Pos(d, 0), before);
        // The output bar is a ramp of the channel with the face colour below it.
        const TBitmap32& out = *d.imgOutputBar->Bitmap();
        // x 3 is the first column of the ramp, black for the value channel.
        EXPECT_EQ(out.Pixel(3, 0) & 0xFFFFFF, 0x000000u);
        // x 308 is the last of the 306 ramp columns, white.
        EXPECT_EQ(out.Pixel(3 + 305, 11) & 0xFFFFFF, 0xFFFFFFu);
        // The 3-pixel margin left of the ramp keeps the button face colour.
        EXPECT_EQ(out.Pixel(0, 5), gr32::Color32(rtl::clBtnFace));
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, DragsClampMoveTheGammaAndMapOnlyAtRelease) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 8));
    Open([&](TfrmToneLevelsToolDialog& d) {
        TgmLevelsTool& t = *d.LevelsTool();
        // The low-input triangle dragged past the high one stops at the high input.
        t.SetLevelsHighInput(200);
        // The full redraw places the triangles at the new high input before the press.
        d.LevelsUpdate(luAll);
        // Pressing on the low triangle makes it the active slider and starts the drag.
        d.imgInputBar->MouseDown(vcl::mbLeft, vcl::ssLeft, Pos(d, 0), 15);
        EXPECT_EQ(t.ActiveSlider(), 0);
        EXPECT_TRUE(d.FDrawing);
        // x 310 is level 255, but the low input stops at the high input of 200.
        d.imgInputBar->MouseMove(vcl::ssLeft, 310, 15);
        EXPECT_EQ(t.LevelsLowInput(), 200);
        EXPECT_EQ(d.edtLevelsLowInput->Text(), "0"); // boxes follow at release
        // Nothing is mapped during the drag.
        EXPECT_TRUE(d.FProcessedBmp->Empty());
        d.imgInputBar->MouseUp(vcl::mbLeft, 0, 310, 15);
        EXPECT_FALSE(d.FDrawing);
        EXPECT_EQ(d.edtLevelsLowInput->Text(), "200");
        EXPECT_FALSE(d.FProcessedBmp->Empty());
        // A move without a press does nothing.
        d.imgInputBar->MouseMove(0, 3, 15);
        EXPECT_EQ(t.LevelsLowInput(), 200);

        // v = (x - 3) / 308 x 255: x = 157 gives 127.5 -> 128 (half to even).
        t.SetLevelsLowInput(0);
        t.SetLevelsHighInput(255);
        d.LevelsUpdate(luAll);
        // x 157: (157 - 3) / 308 x 255 = 127.5, which rounds to 128.
        DragInput(d, Pos(d, 2), 157);
        EXPECT_EQ(t.LevelsHighInput(), 128);

        // Gamma: onto the black triangle 10, onto the white 0.1, midway 1.
        t.SetLevelsHighInput(255);
        d.LevelsUpdate(luAll);
        const int p0 = Pos(d, 0), p2 = Pos(d, 2);
        // With the triangles at x 3 and 310, the half-span used for gamma below is 153.5 and the
        // middle is 156.5.
        EXPECT_EQ(p2 - p0, 307);
        // Positions at or beyond the black triangle clamp to gamma 10, and positions at or beyond
        // the white one clamp to 0.1.
        const struct { int x; double gamma; } gammas[] = {
            {p0, 10.0}, {p0 - 50, 10.0}, {p2, 0.1}, {p2 + 50, 0.1},
            {156, 1.01},  // mid 156.5: 0.1 ^ (-0.5 / 153.5) = 1.0075 -> 1.01
            {157, 0.99}}; // 0.1 ^ (0.5 / 153.5) = 0.9925 -> 0.99
        for (const auto& g : gammas) {
            t.SetLevelsGamma(1.0); // the gamma triangle away from the others
            d.LevelsUpdate(luAll);
            // The press lands on the gamma triangle, which must become slider 1 for the move to
            // change the gamma.
            d.imgInputBar->MouseDown(vcl::mbLeft, vcl::ssLeft, Pos(d, 1), 15);
            EXPECT_EQ(t.ActiveSlider(), 1);
            d.imgInputBar->MouseMove(vcl::ssLeft, g.x, 15);
            d.imgInputBar->MouseUp(vcl::mbLeft, 0, g.x, 15);
            EXPECT_DOUBLE_EQ(t.LevelsGamma(), g.gamma) << g.x;
        }
        // A quarter of the way: 0.1 ^ -0.5 = 3.1622... -> 3.16.
        const double d2 = (p2 - p0) / 2.0;
        // int(76.75) gives x 79, so the exponent is -77.5 / 153.5, about 3.20 after rounding; the
        // expectation repeats the formula rather than the figure.
        const int quarter = p0 + static_cast<int>(d2 / 2);
        t.SetLevelsGamma(1.0);
        d.LevelsUpdate(luAll);
        DragInput(d, Pos(d, 1), quarter);
        EXPECT_DOUBLE_EQ(t.LevelsGamma(), std::nearbyint(pictor::power(0.1, (quarter - (p0 + d2)) / d2) * 100) / 100);
        // Black and white at one place: the gamma stays.
        t.SetLevelsGamma(1.5);
        t.SetLevelsLowInput(100);
        t.SetLevelsHighInput(100);
        d.LevelsUpdate(luAll);
        // All three input triangles sit at one place, so the slider is set directly instead of by
        // a press.
        t.SetActiveSlider(1);
        d.imgInputBar->MouseMove(0, 3, 15);
        // FDrawing is raised by hand so that the move takes the drag path without a press.
        d.FDrawing = true;
        d.imgInputBar->MouseMove(vcl::ssLeft, 40, 15);
        d.FDrawing = false;
        // With no span between black and white, the gamma move is skipped.
        EXPECT_DOUBLE_EQ(t.LevelsGamma(), 1.5);

        // Output triangles: each one 0..255, independent of the other.
        DragOutput(d, Pos(d, 4), 3);
        EXPECT_EQ(t.LevelsHighOutput(), 0);
        EXPECT_EQ(t.ActiveSlider(), 4);
        EXPECT_EQ(Pos(d, 3), Pos(d, 4));
        DragOutput(d, Pos(d, 3) + 1, 400); // equally near: the first of the two
        EXPECT_EQ(t.ActiveSlider(), 3);
        // The low output goes to 255 above the high output; the output triangles are not ordered.
        EXPECT_EQ(t.LevelsLowOutput(), 255);
        EXPECT_EQ(d.edtLevelsLowOutput->Text(), "255");
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, UpDownsSetLevelsAndGammaAndMapOnRelease) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 9));
    Open([&](TfrmToneLevelsToolDialog& d) {
        TgmLevelsTool& t = *d.LevelsTool();
        // No order between low and high here.
        d.updwnLevelsHighInput->SetPosition(100);
        d.updwnLevelsLowInput->SetPosition(150);
        EXPECT_EQ(t.LevelsLowInput(), 150);
        EXPECT_EQ(t.LevelsHighInput(), 100);
        d.updwnLevelsLowOutput->SetPosition(40);
        EXPECT_EQ(t.LevelsLowOutput(), 40);
        // Setting the positions does not map.
        EXPECT_TRUE(d.FProcessedBmp->Empty());
        // Releasing any of the level up-downs maps with all three values set above.
        d.updwnLevelsLowInput->MouseUp(vcl::mbLeft, 0, 1, 1);
        const auto expected = Mapped(*f->OriginalBitmap(), [](TgmLevelsTool& m) {
            m.SetLevelsLowInput(150);
            m.SetLevelsHighInput(100);
            m.SetLevelsLowOutput(40);
        });
        EXPECT_TRUE(SamePixels(*d.FProcessedBmp, *expected));
        EXPECT_TRUE(SamePixels(*d.imgViewer->Bitmap(), *expected));

        // Each row starts the gamma up-down at a position, presses once, and expects the tool's
        // gamma and the box text; the first row's gamma is the floating result while the box shows
        // 0.1.
        const struct { int start; vcl::TUDBtnType press; double gamma; const char* text; } gammas[] = {
            {2, vcl::btPrev, 0.09999999999999998, "0.1"}, {99, vcl::btNext, 10.0, "10"},
            {10, vcl::btNext, 1.1, "1.1"}, {10, vcl::btPrev, 0.9, "0.9"}};
        for (const auto& g : gammas) {
            d.updwnLevelsGamma->SetPosition(g.start); // free up-down: silent
            // UserClick takes one step and fires the change the way a real press would, unlike
            // SetPosition.
            d.updwnLevelsGamma->UserClick(g.press);
            EXPECT_DOUBLE_EQ(t.LevelsGamma(), g.gamma) << g.text;
            EXPECT_EQ(d.edtLevelsGamma->Text(), g.text);
        }
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, PickersAreExclusiveAndPickTheShownPixel) {
    Create();
    auto photo = testimg::PhotoLike(40, 30, 10);
    photo->SetPixels(7, 5, pictor::TRGB{60, 40, 20}); // b, g, r: red 20, green 40, blue 60
    OpenPhoto(*photo);
    Open([&](TfrmToneLevelsToolDialog& d) {
        TgmLevelsTool& t = *d.LevelsTool();
        d.tlbtnBlackPicker->UserClick();
        EXPECT_EQ(t.ActivePicker(), lapBlack);
        d.tlbtnGrayPicker->UserClick();
        EXPECT_EQ(t.ActivePicker(), lapGray);
        // The picker buttons work as a group: pressing grey releases black.
        EXPECT_FALSE(d.tlbtnBlackPicker->Down());
        EXPECT_TRUE(d.tlbtnGrayPicker->Down());
        // Pressing the active picker again turns all pickers off.
        d.tlbtnGrayPicker->UserClick();
        EXPECT_EQ(t.ActivePicker(), lapNone);
        EXPECT_FALSE(d.tlbtnGrayPicker->Down());

        // No picker: a click in the image does nothing.
        d.imgViewer->SetBounds(0, 0, 400, 300);
        const rtl::TPoint at = d.imgViewer->BitmapToControl(rtl::TPoint{7, 5});
        d.imgViewer->MouseDown(vcl::mbLeft, vcl::ssLeft, at.X, at.Y);
        EXPECT_TRUE(d.FProcessedBmp->Empty());

        d.tlbtnBlackPicker->UserClick();
        // The reference tool receives the same red 20, green 40, blue 60 that the click should
        // pick from the shown pixel.
        TgmLevelsTool reference(*f->OriginalBitmap());
        reference.SetActivePicker(lapBlack);
        reference.ColorPicked(gr32::Color32(20, 40, 60));
        d.imgViewer->MouseDown(vcl::mbLeft, vcl::ssLeft, at.X, at.Y);
        // All five channels are compared, so the pick must not touch any channel other than the
        // one the reference changes.
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(t.Levels()->GetLowInput(c), reference.Levels()->GetLowInput(c)) << c;
            EXPECT_EQ(t.Levels()->GetHighInput(c), reference.Levels()->GetHighInput(c)) << c;
        }
        // Channel 1 is red, so the black picker sets its low input to the pixel's red of 20.
        EXPECT_EQ(t.Levels()->GetLowInput(1), 20);
        EXPECT_EQ(t.ActivePicker(), lapBlack); // stays active
        EXPECT_FALSE(d.FProcessedBmp->Empty());
        // Beside the image: nothing.
        t.Levels()->SetLowInput(1, 0);
        const gr32::TRect r = d.imgViewer->GetBitmapRect();
        // A point right of the bitmap rectangle picks nothing, so the reset low input stays 0.
        d.imgViewer->MouseDown(vcl::mbLeft, vcl::ssLeft, r.Right + 5, r.Top);
        EXPECT_EQ(t.Levels()->GetLowInput(1), 0);
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, ChannelAndHistogramScaleRedrawWithoutRemapping) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 11));
    Open([&](TfrmToneLevelsToolDialog& d) {
        TgmLevelsTool& t = *d.LevelsTool();
        // Index 1 selects red; only the histogram and the bars are redrawn.
        d.cmbbxChannel->UserSelect(1);
        EXPECT_EQ(t.Channel(), 1);
        EXPECT_TRUE(d.FProcessedBmp->Empty()); // not remapped
        TgmToneHistogram h;
        h.SetLineColor(0);
        h.tone_histogram_calculate(f->OriginalBitmap());
        h.tone_histogram_view_expose(1);
        EXPECT_TRUE(SamePixels(*d.imgHistogram->Bitmap(), *h.HistogramMap()));
        // The output bar runs from black to red.
        const TBitmap32& out = *d.imgOutputBar->Bitmap();
        EXPECT_EQ(out.Pixel(3, 0) & 0xFFFFFF, 0x000000u);
        // For red, the last ramp column is pure red.
        EXPECT_EQ(out.Pixel(3 + 305, 0) & 0xFFFFFF, 0xFF0000u);
        // The logarithmic button draws that channel logarithmically, whatever its state after.
        d.spdbtnLogarithmicHistogram->UserClick();
        h.SetScale(TONE_HISTOGRAM_SCALE_LOGARITHMIC);
        h.tone_histogram_view_expose(1);
        EXPECT_TRUE(SamePixels(*d.imgHistogram->Bitmap(), *h.HistogramMap()));
        d.spdbtnLogarithmicHistogram->UserClick(); // up again: still logarithmic
        EXPECT_EQ(d.FHistogram->Scale(), TONE_HISTOGRAM_SCALE_LOGARITHMIC);
        d.spdbtnLinearHistogram->UserClick();
        // Only the linear button turns the scale back.
        EXPECT_EQ(d.FHistogram->Scale(), TONE_HISTOGRAM_SCALE_LINEAR);
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, WithoutPreviewTheViewerStaysButOkDeliversTheMapping) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 12));
    const auto source = CopyOf(*f->PictorView1->IEBitmap());
    Open([&](TfrmToneLevelsToolDialog& d) {
        // With Preview off, the drag below maps into FProcessedBmp but leaves the viewer alone.
        d.chckbxPreview->SetChecked(false);
        DragInput(d, Pos(d, 2), 200);
        EXPECT_NE(d.edtLevelsHighInput->Text(), "255");
        EXPECT_TRUE(SamePixels(*d.imgViewer->Bitmap(), *source));
        EXPECT_FALSE(SamePixels(*d.FProcessedBmp, *source));
        d.btbtnOK->Click();
        // OK delivers the mapped bitmap, not what the viewer shows.
        EXPECT_TRUE(SamePixels(*f->OriginalBitmap(), *d.FProcessedBmp));
        return vcl::mrNone;
    });
    // The layer changed even though the viewer never showed the mapping.
    EXPECT_FALSE(LayerHolds(*f->PictorView1->IEBitmap(), *source));
}

TEST_F(LevelsDialog, ClipBarsAndTheAutomaticCorrections) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 13));
    Open([&](TfrmToneLevelsToolDialog& d) {
        const struct { vcl::TTrackBar* bar; vcl::TLabel* label; std::function<float()> stored; const char* text; } bars[] = {
            {d.ggbrShadowsClip, d.lblShadowsClip, [&] { return d.FFilterAutoLevels->ShadowsClipPercent(); },
             "Shadows Clip: 9.99%"},
            {d.ggbrHighlightsClip, d.lblHighlightsClip, [&] { return d.FFilterAutoLevels->HighlightsClipPercent(); },
             "Highlights Clip: 9.99%"},
            {d.ggbrShadowsClip2, d.lblShadowsClip2, [&] { return d.FFilterAutoContrast->ShadowsClipPercent(); },
             "Shadows Clip: 9.99%"},
            {d.ggbrHighlightsClip2, d.lblHighlightsClip2,
             [&] { return d.FFilterAutoContrast->HighlightsClipPercent(); }, "Highlights Clip: 9.99%"},
        };
        for (const auto& b : bars) {
            // The track bar counts hundredths of a percent: 999 is 9.99 % and 125 is 1.25 %.
            b.bar->UserSetPosition(999);
            EXPECT_EQ(b.stored(), 9.99f);
            EXPECT_EQ(b.label->Caption(), b.text);
            b.bar->UserSetPosition(125);
            EXPECT_EQ(b.stored(), 1.25f);
        }
        // The label follows the current decimal separator; it is restored at once so that later
        // code reads dots.
        rtl::FormatSettings.DecimalSeparator = ",";
        d.ggbrShadowsClip->UserSetPosition(3);
        rtl::FormatSettings.DecimalSeparator = ".";
        EXPECT_EQ(d.lblShadowsClip->Caption(), "Shadows Clip: 0,03%");

        // Each automatic correction shows its result whatever Preview says, levels untouched.
        d.chckbxPreview->SetChecked(false);
        const Levels before = LevelsOf(*d.LevelsTool());
        const struct { vcl::TSpeedButton* button; bool levels; } runs[] = {
            {d.btnApplyAutoLevels, true}, {d.btnApplyAutoContrast, false}};
        for (const auto& r : runs) {
            // The expectation runs the same correction object on a copy of the working bitmap.
            TBitmap32 expected;
            expected.Assign(*f->OriginalBitmap());
            if (r.levels) d.FFilterAutoLevels->Execute(&expected);
            else d.FFilterAutoContrast->Execute(&expected);
            r.button->Click();
            EXPECT_TRUE(SamePixels(*d.FProcessedBmp, expected)) << r.levels;
            EXPECT_TRUE(SamePixels(*d.imgViewer->Bitmap(), expected)) << r.levels;
            // The cursor is back to default once each correction ends.
            EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
        }
        // Only the input levels are compared; the corrections write pixels, not levels.
        EXPECT_EQ(LevelsOf(*d.LevelsTool()).lowIn, before.lowIn);
        EXPECT_EQ(LevelsOf(*d.LevelsTool()).highIn, before.highIn);

        // "Auto" stretches with the histogram of the opening.
        TgmLevelsTool reference(*f->OriginalBitmap());
        // The reference stretches with the dialog's histogram, which was computed on opening.
        reference.LevelsStretch(d.FHistogram.get());
        d.btnAutoAdjustment->Click();
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(d.LevelsTool()->Levels()->GetLowInput(c), reference.Levels()->GetLowInput(c)) << c;
            EXPECT_EQ(d.LevelsTool()->Levels()->GetHighInput(c), reference.Levels()->GetHighInput(c)) << c;
        }
        // Reset and the hidden Reset Channel both reset all five channels and map again.
        for (vcl::TButton* reset : {d.btnResetLevelsTool, d.btnResetChannel}) {
            d.LevelsTool()->Levels()->SetLowInput(2, 50);
            // This sets the high input of the tool's current channel, in addition to channel 2's
            // low input above.
            d.LevelsTool()->SetLevelsHighInput(90);
            reset->Click();
            EXPECT_EQ(d.LevelsTool()->Levels()->GetLowInput(2), 0);
            EXPECT_EQ(d.LevelsTool()->LevelsHighInput(), 255);
            // With every channel at its defaults, the mapping reproduces the working copy.
            EXPECT_TRUE(SamePixels(*d.FProcessedBmp, *f->OriginalBitmap()));
        }
        return vcl::mrCancel;
    });
}

TEST_F(LevelsDialog, ZoomScalesTheViewerByQuarters) {
    Create();
    OpenPhoto(*testimg::PhotoLike(40, 30, 14));
    Open([&](TfrmToneLevelsToolDialog& d) {
        for (int i = 0; i < 8; ++i) {
            d.cmbbxZoom->UserSelect(i);
            // Each of the eight entries scales by a quarter step, from 0.25 at index 0 to 2.0 at
            // index 7.
            EXPECT_DOUBLE_EQ(d.imgViewer->Scale(), (i + 1) * 0.25) << i;
        }
        return vcl::mrCancel;
    });
}

} // namespace
