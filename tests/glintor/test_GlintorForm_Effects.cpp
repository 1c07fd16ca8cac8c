// The effect library's commands: the double-click of each category lays its overlay with the
// category's blend over the photo's rectangle and replaces the effect layer; the Effect Style
// mask and its replacement; delete; overlays and masks that cannot be read change nothing; the
// right-button hand-off to a recording editor.
#include <filesystem>
#include <string>
#include <vector>

#include "GlintorTestSupport.h"
#include "platform/automation/OpenScript.h"
#include "processing/BlendFormulas.h"

using namespace glintor;
using namespace glintortest;

namespace {

// Each category's named handlers, called through plain functions (a member-pointer call trips the
// sanitizer build's type check).
using TDblClick = void (*)(TfrmGlintor&);
// Entry i calls category i's handler, so DblClick(i) and kEffectViews[i] match only while both
// keep the library's order.
const TDblClick kDblClicks[kEffectCategoryCount] = {
    [](TfrmGlintor& g) { g.iemMultipleDblClick(&g); },
    [](TfrmGlintor& g) { g.iemScreenDblClick(&g); },
    [](TfrmGlintor& g) { g.iemHardLightDblClick(&g); },
    [](TfrmGlintor& g) { g.iemSoftLightDblClick(&g); },
    [](TfrmGlintor& g) { g.imeXFedarDblClick(&g); },
    [](TfrmGlintor& g) { g.imeBurnColourDblClick(&g); },
    [](TfrmGlintor& g) { g.imeInverseColourBurnDblClick(&g); },
    [](TfrmGlintor& g) { g.imeRedDblClick(&g); },
    [](TfrmGlintor& g) { g.imeGreenDblClick(&g); },
    [](TfrmGlintor& g) { g.imeBlueDblClick(&g); },
    [](TfrmGlintor& g) { g.imeHueDblClick(&g); },
    [](TfrmGlintor& g) { g.imeColorDblClick(&g); },
    [](TfrmGlintor& g) { g.imeColorizeDblClick(&g); },
};
using TMouseUp = void (*)(TfrmGlintor&, vcl::TMouseButton);
// Only the button varies between calls. Every entry passes the same shift and point.
const TMouseUp kMouseUps[kEffectCategoryCount] = {
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.iemMultipleMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.iemScreenMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.iemHardLightMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.iemSoftLightMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeXFedarMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeBurnColourMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeInverseColourBurnMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeRedMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeGreenMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeBlueMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeHueMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeColorMouseUp(&g, b, 0, 1, 1); },
    [](TfrmGlintor& g, vcl::TMouseButton b) { g.imeColorizeMouseUp(&g, b, 0, 1, 1); },
};

// Indexes into kEffectViews: 1 is Cool Random with Screen, and 2 is Painting Effect with
// HardLight.
constexpr int kScreen = 1, kHardLight = 2;

struct Effects : WindowTest {
    // The photo that each test hands in, kept so that layer 0 can be compared with it afterwards.
    std::unique_ptr<pictor::TIEBitmap> photo = testimg::PhotoLike(60, 40, 11);
    // Every category gets one effect; the overlay is smaller than the photo, so placing it
    // stretched is visible in the layer's display size.
    void Library() {
        // Seeds 100 + i give each category its own overlay, so a layer read from the wrong folder
        // fails the comparison.
        for (int i = 0; i < kEffectCategoryCount; ++i) AddEffect(i, "fx", *testimg::PhotoLike(30, 20, 100 + i));
        AddStyle("fade", *HalfWhiteMask(30, 20));
    }
    void CreateWithPhoto() {
        Library();
        HandIn(*photo);
        Create();
    }
    void DblClick(int category) { kDblClicks[category](*f); }
    // An effect or mask layer takes the photo layer's rectangle: origin 0,0 and a 60 x 40 display
    // size.
    void ExpectPhotoRectangle(const pictor::TIELayer* l) {
        EXPECT_EQ(l->PosX, 0);
        EXPECT_EQ(l->PosY, 0);
        EXPECT_EQ(l->Width(), 60);
        EXPECT_EQ(l->Height(), 40);
    }
};

// All thirteen categories are double-clicked in turn on one form. Each one replaces the effect
// before it, so the count stays at 2, and cboBlendModes takes the operation's number, e.g. 11 for
// Screen.
TEST_F(Effects, EachCategoryLaysItsOverlayWithItsOwnBlend) {
    CreateWithPhoto();
    for (int i = 0; i < kEffectCategoryCount; ++i) {
        SCOPED_TRACE(kEffectViews[i].Name);
        DblClick(i);
        ASSERT_EQ(Layers(), 2); // each replaces the one before
        const pictor::TIELayer* l = View().Layers(1);
        EXPECT_EQ(View().LayersCurrent(), 1);
        EXPECT_EQ(l->Operation, kEffectViews[i].Operation);
        EXPECT_EQ(f->cboBlendModes->ItemIndex(), static_cast<int>(kEffectViews[i].Operation));
        ExpectPhotoRectangle(l);
        EXPECT_EQ(l->BitmapWidth(), 30); // drawn stretched, not resampled
        EXPECT_FALSE(l->IsMask);
        EXPECT_TRUE(l->Visible);
        // The layer holds the .efc overlay as read from the category's folder, not the thumbnail.
        EXPECT_EQ(testimg::CompareBitmaps(*l->Bitmap(), *ReadJPEG(EffectFolder(i) + "/fx.efc")), "");
        EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer1", "Layer0"}));
        // A count of zero means every update lock taken while laying the layer was released.
        EXPECT_EQ(View().LockUpdateCount(), 0);
    }
    // After thirteen replacements, the photo layer is still the handed-in photo.
    EXPECT_EQ(testimg::CompareBitmaps(*View().Layers(0)->Bitmap(), *photo, false), "");
}

// DblClick on the view fires its event, so each view is wired to its own category's handler and
// not only callable by name.
TEST_F(Effects, TheViewsDoubleClickEventRunsItsCategory) {
    CreateWithPhoto();
    f->iemHardLight->DblClick();
    ASSERT_EQ(Layers(), 2);
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielHardLight);
    f->imeColorize->DblClick();
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielColor);
}

// With no hand-in, the effect takes the 1250 x 1250 square of the start canvas.
TEST_F(Effects, OnTheStartCanvasTheOverlayCoversItsWholeSquare) {
    Library();
    Create();
    DblClick(kScreen);
    ASSERT_EQ(Layers(), 2);
    const pictor::TIELayer* l = View().Layers(1);
    EXPECT_EQ(l->PosX, 0);
    EXPECT_EQ(l->Width(), 1250);
    EXPECT_EQ(l->Height(), 1250);
}

// The bar and box are moved off their defaults first, with counting handlers attached. Laying the
// effect resets them to 100 and checked without firing either handler, and afterwards both
// handlers fire again.
TEST_F(Effects, OpacityBarAndPreviewBoxShowTheNewLayerWithoutFiring) {
    CreateWithPhoto();
    int barEvents = 0, boxEvents = 0;
    f->tbTransparency->OnChange = [&](rtl::TObject*) { ++barEvents; };
    f->cxVisible->OnClick = [&](rtl::TObject*) { ++boxEvents; };
    f->tbTransparency->SetPosition(30);
    f->cxVisible->SetChecked(false);
    barEvents = boxEvents = 0;
    DblClick(kScreen);
    EXPECT_EQ(f->tbTransparency->Position(), 100);
    EXPECT_TRUE(f->cxVisible->Checked());
    EXPECT_EQ(barEvents + boxEvents, 0);
    EXPECT_DOUBLE_EQ(View().Layers(1)->Opacity, 1.0);
    // Attached again.
    f->tbTransparency->SetPosition(50);
    f->cxVisible->SetChecked(false);
    EXPECT_EQ(barEvents, 1);
    EXPECT_EQ(boxEvents, 1);
}

// With only the photo there is nothing to mask, so nothing is added. After an effect, the style
// adds a hidden mask on top at index 2, in the photo's rectangle, and the blend list keeps 11.
TEST_F(Effects, EffectStyleMasksTheEffectAndReplacesOnlyTheMask) {
    CreateWithPhoto();
    f->iemEffectStyleDblClick(f); // the photo alone: nothing to mask
    EXPECT_EQ(Layers(), 1);
    DblClick(kScreen);
    f->iemEffectStyleDblClick(f);
    ASSERT_EQ(Layers(), 3);
    const pictor::TIELayer* mask = View().Layers(2);
    EXPECT_TRUE(mask->IsMask);
    EXPECT_FALSE(mask->Visible);
    ExpectPhotoRectangle(mask);
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielScreen);
    EXPECT_EQ(f->cboBlendModes->ItemIndex(), 11); // the blend list stays
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer2", "Layer1", "Layer0"}));
    // Again: the mask is replaced, not stacked.
    const rtl::TGUID first = mask->GUID();
    f->iemEffectStyleDblClick(f);
    ASSERT_EQ(Layers(), 3);
    EXPECT_TRUE(View().Layers(2)->IsMask);
    EXPECT_NE(View().Layers(2)->GUID(), first);
    // With the effect layer current (the Preview box makes it so), still only the mask goes.
    View().SetLayersCurrent(1);
    f->iemEffectStyleDblClick(f);
    ASSERT_EQ(Layers(), 3);
    EXPECT_FALSE(View().Layers(1)->IsMask);
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielScreen);
    EXPECT_TRUE(View().Layers(2)->IsMask);
}

// With a mask on top, a new effect removes only that mask. It keeps the old Screen effect at 1 and
// adds the HardLight one at 2, made current.
TEST_F(Effects, AnEffectOverAMaskRemovesOnlyTheMaskAndStacksAbove) {
    CreateWithPhoto();
    DblClick(kScreen);
    View().Layers(1)->PosX = 5; // the old effect moved: the new one takes its rectangle
    View().Layers(1)->SetWidth(33);
    f->iemEffectStyleDblClick(f);
    DblClick(kHardLight);
    ASSERT_EQ(Layers(), 3);
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielScreen);
    EXPECT_FALSE(View().Layers(2)->IsMask);
    EXPECT_EQ(View().Layers(2)->Operation, pictor::ielHardLight);
    EXPECT_EQ(View().Layers(2)->PosX, 5);
    EXPECT_EQ(View().Layers(2)->Width(), 33);
    EXPECT_EQ(View().LayersCurrent(), 2);
}

// SpeedButton4 adds a mask even with no effect below it, and it leaves the layer list as it was.
TEST_F(Effects, TheHiddenMaskButtonAddsWithoutChecksOrListRefresh) {
    CreateWithPhoto();
    f->SpeedButton4Click(f);
    ASSERT_EQ(Layers(), 2);
    EXPECT_TRUE(View().Layers(1)->IsMask);
    EXPECT_FALSE(View().Layers(1)->Visible);
    ExpectPhotoRectangle(View().Layers(1));
    EXPECT_TRUE(ListLines().empty()); // never refreshed yet
    EXPECT_EQ(View().LockUpdateCount(), 0);
}

// The first delete removes the current effect layer. The second, with only the photo left, keeps
// one layer and clears it to white at the photo's 60 width.
TEST_F(Effects, DeleteRemovesTheCurrentLayerAndClearsASoleOne) {
    CreateWithPhoto();
    DblClick(kScreen);
    f->Button_DeleteLayerClick(f);
    ASSERT_EQ(Layers(), 1);
    EXPECT_EQ(ListLines(), (std::vector<std::string>{"Layer0"}));
    f->Button_DeleteLayerClick(f);
    ASSERT_EQ(Layers(), 1);
    const pictor::TIEBitmap* sole = View().Layers(0)->Bitmap();
    EXPECT_EQ(sole->Width(), 60); // the pack clears a sole layer to white
    const pictor::TRGB c = const_cast<pictor::TIEBitmap*>(sole)->Pixels_ie24RGB(10, 10);
    EXPECT_EQ(c.r + c.g + c.b, 3 * 255);
}

// After ClearAll, both commands add nothing and show no message.
TEST_F(Effects, AnEmptyViewTakesNoEffectAndNoMask) {
    CreateWithPhoto();
    View().ClearAll();
    ASSERT_TRUE(View().IsEmpty());
    DblClick(kScreen);
    EXPECT_EQ(Layers(), 1);
    f->iemEffectStyleDblClick(f);
    EXPECT_EQ(Layers(), 1);
    EXPECT_EQ(Messages(), 0u);
}

// Overlays and masks that cannot be read: the layers stay, the display is released, and the
// message names the file.
TEST_F(Effects, AnOverlayThatCannotBeReadChangesNothing) {
    // Three kinds of damage are each tried against a laid Screen effect. Every failure adds
    // exactly one message containing the path, keeps the Screen layer (same GUID) and leaves no
    // update lock.
    CreateWithPhoto();
    DblClick(kScreen);
    const rtl::TGUID effect = View().Layers(1)->GUID();
    const std::string hard = EffectFolder(kHardLight) + "/fx.efc";
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(hard); }},
        {"not a JPEG", [&] { WritePNG(hard, *testimg::Gradient(8, 8)); }},
        {"cut short", [&] {
             WriteJPEG(hard, *testimg::PhotoLike(30, 20, 3));
             // Halving the file keeps a valid JPEG start but cuts its body short.
             std::filesystem::resize_file(hard, std::filesystem::file_size(hard) / 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const size_t before = Messages();
        DblClick(kHardLight);
        ASSERT_EQ(Messages(), before + 1);
        EXPECT_NE(LastMessage().find(hard), std::string::npos) << LastMessage();
        ASSERT_EQ(Layers(), 2);
        EXPECT_EQ(View().Layers(1)->GUID(), effect);
        EXPECT_EQ(View().LockUpdateCount(), 0);
    }
    // A mask that cannot be read leaves the effect and its mask as well.
    f->iemEffectStyleDblClick(f);
    ASSERT_EQ(Layers(), 3);
    // Deleting the selected style file makes the mask unreadable. The style double-click and
    // SpeedButton4 each report once, and three layers stay.
    std::filesystem::remove(f->iemEffectStyle->ImageFileName(0));
    const size_t before = Messages();
    f->iemEffectStyleDblClick(f);
    EXPECT_EQ(Messages(), before + 1);
    EXPECT_EQ(Layers(), 3);
    f->SpeedButton4Click(f);
    EXPECT_EQ(Messages(), before + 2);
    EXPECT_EQ(Layers(), 3);
    EXPECT_EQ(View().LockUpdateCount(), 0);
}

// Each view keeps its own selection, so Screen, HardLight and the style column are each
// deselected. The double-clicks, the mask button and a right-click then do nothing and say
// nothing.
TEST_F(Effects, NoThumbnailSelectedDoesNothingSilently) {
    CreateWithPhoto();
    f->iemScreen->Deselect();
    f->iemEffectStyle->Deselect();
    DblClick(kScreen);
    EXPECT_EQ(Layers(), 1);
    f->iemHardLight->Deselect();
    DblClick(kHardLight);
    f->SpeedButton4Click(f);
    kMouseUps[kScreen](*f, vcl::mbRight);
    EXPECT_EQ(Layers(), 1);
    EXPECT_EQ(Messages(), 0u);
}

// "0stray.png" sorts before "fx.jpg", so it is thumbnail 0 and selected. OverlayFileName gives an
// empty name for it, so the double-click reports that file and adds no layer.
TEST_F(Effects, AThumbnailWithoutItsJpgNameHasNoOverlay) {
    Library();
    // A stray PNG is listed by the view but names no overlay.
    WritePNG(EffectFolder(kScreen) + "/0stray.png", *testimg::Gradient(8, 8));
    HandIn(*photo);
    Create();
    ASSERT_EQ(f->iemScreen->ImageFileName(0), EffectFolder(kScreen) + "/0stray.png");
    DblClick(kScreen);
    EXPECT_EQ(Layers(), 1);
    EXPECT_NE(LastMessage().find("0stray.png"), std::string::npos) << LastMessage();
}

// The composite: the overlay blends by its category's formula where the mask is white, and
// the photo shows unchanged where it is black.
TEST_F(Effects, TheMaskShapesTheBlendedOverlay) {
    // A flat overlay under a half-white mask lets each sample column be predicted from the photo
    // alone.
    const pictor::TRGB overlay{40, 120, 220};
    AddEffect(kScreen, "flat", *Uniform(60, 40, overlay));
    AddStyle("half", *HalfWhiteMask(60, 40));
    HandIn(*photo);
    Create();
    DblClick(kScreen);
    f->iemEffectStyleDblClick(f);
    std::unique_ptr<pictor::TIEBitmap> flat = View().Flatten(false);
    // The overlay colour is read back from the layer, since JPEG storage may shift the flat
    // colour.
    const pictor::TRGB seenOverlay = View().Layers(1)->Bitmap()->Pixels_ie24RGB(30, 20);
    for (int y : {2, 20, 37})
        for (int x : {3, 20, 40, 56}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            pictor::TRGB expected = photo->Pixels_ie24RGB(x, y);
            // Left of x 26 the mask is white, so the photo pixel is blended with the overlay by
            // Screen. Right of 34 the mask is black, so the photo pixel stays as it is.
            if (x < 30 - 4) pictor::IEBlend(seenOverlay, expected, pictor::ielScreen, y);
            if (x > 30 - 4 && x < 30 + 4) continue; // JPEG's edge between white and black
            const pictor::TRGB got = flat->Pixels_ie24RGB(x, y);
            EXPECT_EQ(got.r, expected.r);
            EXPECT_EQ(got.g, expected.g);
            EXPECT_EQ(got.b, expected.b);
        }
}

// ---- Right-button hand-off ----

TEST_F(Effects, ARightClickHandsTheSelectedThumbnailToTheEditor) {
    // "second" sorts after "fx", so it is thumbnail 1, which SetSelectedImage(1) picks.
    Library();
    AddEffect(kScreen, "second", *testimg::PhotoLike(30, 20, 9));
    HandIn(*photo);
    Create();
    RegisterRecordingEditor();
    f->iemScreen->SetSelectedImage(1);
    const std::string path = f->iemScreen->ImageFileName(1);
    kMouseUps[kScreen](*f, vcl::mbLeft); // only the right button acts
    EXPECT_TRUE(editor.scripts.empty());
    // The view's own mouse-up event, wherever the pointer is: the selected one goes.
    f->iemScreen->MouseUp(vcl::mbRight, 0, 2, 2);
    ASSERT_EQ(editor.scripts.size(), 1u);
    // The script must equal BuildOpenScript(path) exactly, and it must also parse back to the same
    // path.
    EXPECT_EQ(editor.scripts[0], automation::BuildOpenScript(path));
    std::string decoded;
    ASSERT_TRUE(automation::ParseOpenScript(editor.scripts[0], decoded));
    EXPECT_EQ(decoded, path);
    EXPECT_EQ(Layers(), 1);
    // Every category hands off through its own handler.
    for (int i = 0; i < kEffectCategoryCount; ++i) kMouseUps[i](*f, vcl::mbRight);
    EXPECT_EQ(editor.scripts.size(), 1u + kEffectCategoryCount);
    // The Effect Style column has no hand-off.
    f->iemEffectStyle->MouseUp(vcl::mbRight, 0, 2, 2);
    EXPECT_EQ(editor.scripts.size(), 1u + kEffectCategoryCount);
}

TEST_F(Effects, AHostileThumbnailNameReachesTheEditorAsOneLiteral) {
    Library();
    // The name holds a backslash, quotes, parentheses and a semicolon. The parsed script must
    // still give back the whole path unchanged.
    const std::string hostile = "a\\b\"); app.quit(); (\"c";
    AddEffect(kScreen, hostile, *testimg::PhotoLike(30, 20, 4));
    HandIn(*photo);
    Create();
    RegisterRecordingEditor();
    f->iemScreen->SetSelectedImage(0);
    const std::string path = f->iemScreen->ImageFileName(0);
    ASSERT_NE(path.find(hostile), std::string::npos);
    f->iemScreenMouseUp(f, vcl::mbRight, 0, 0, 0);
    ASSERT_EQ(editor.scripts.size(), 1u);
    std::string decoded;
    ASSERT_TRUE(automation::ParseOpenScript(editor.scripts[0], decoded));
    EXPECT_EQ(decoded, path);
}

// With no editor registered, the class error text is shown. With an editor that refuses, its
// refusal text is shown. In both cases the effect and the layer count stay.
TEST_F(Effects, NoEditorOrARefusalShowsTheErrorAndChangesNothing) {
    CreateWithPhoto();
    DblClick(kScreen);
    f->iemScreenMouseUp(f, vcl::mbRight, 0, 0, 0);
    EXPECT_EQ(LastMessage(), "Class not registered: Photoshop.Application");
    RegisterRecordingEditor();
    editor.refuseWith = "The editor accepts only its open-file script.";
    f->iemScreenMouseUp(f, vcl::mbRight, 0, 0, 0);
    EXPECT_EQ(LastMessage(), editor.refuseWith);
    EXPECT_EQ(Layers(), 2);
    EXPECT_EQ(View().Layers(1)->Operation, pictor::ielScreen);
}

} // namespace
