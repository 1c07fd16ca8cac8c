// The effect library's commands: the effect double-click (one routine for the thirteen
// categories), the Effect Style mask, deleting a layer, and the right-button hand-off of a
// thumbnail to the outside image editor.
#include <exception>

#include "glintor/GlintorForm.h"
#include "platform/automation/Automation.h"
#include "platform/automation/EditorServer.h"
#include "platform/automation/OpenScript.h"
#include "platform/rtl/ScopedValue.h"
#include "platform/vcl/Dialogs.h"

namespace glintor {

// ---- Effect double-click ----

void TfrmGlintor::LayEffect(int index) {
    pictor::TPictorView& view = *PictorView1;
    if (view.IsEmpty()) return;
    const std::string thumbnail = SelectedThumbnail(*EffectView(index));
    if (thumbnail.empty()) return;
    const std::string overlayPath = OverlayFileName(thumbnail);
    if (overlayPath.empty()) {
        vcl::ShowMessage("The effect \"" + thumbnail + "\" has no overlay file beside it.");
        return;
    }
    // Decoded before anything is removed: an overlay that cannot be read leaves the layers.
    std::unique_ptr<pictor::TIEBitmap> overlay = ReadProgramJpeg(overlayPath);
    if (!overlay) return;

    // The old effect (or its mask) on top goes only once nothing more can fail for want of memory:
    // the new one is laid over the layer below it and its preview copy made first, so that a
    // shortage leaves the old one for the command to keep.
    pictor::TIEUpdateLock lock(view);
    const int old = view.LayersCount() > 1 ? view.LayersCount() - 1 : -1;
    if (old > 0) view.SetLayersCurrent(old - 1);
    pictor::TIELayer* layer = AddLayerOverCurrent(std::move(overlay));
    const pictor::TIERenderOperation operation = kEffectViews[index].Operation;
    layer->Operation = operation;
    ShowLayerPreview(view.LayersCurrent());
    if (old > 0) {
        view.LayersRemove(old);
        view.SetLayersCurrent(view.LayersCount() - 1);
    }
    cboBlendModes->SetItemIndex(operation);
    // The new layer is opaque and shown: the opacity bar and the Preview box say so too.
    {
        rtl::TScopedValue barEvent(tbTransparency->OnChange);
        rtl::TScopedValue boxEvent(cxVisible->OnClick);
        tbTransparency->SetPosition(100);
        cxVisible->SetChecked(true);
    }
    lock.Release();
    ListLayerNames();
}

void TfrmGlintor::iemMultipleDblClick(rtl::TObject*) { LayEffect(0); }
void TfrmGlintor::iemScreenDblClick(rtl::TObject*) { LayEffect(1); }
void TfrmGlintor::iemHardLightDblClick(rtl::TObject*) { LayEffect(2); }
void TfrmGlintor::iemSoftLightDblClick(rtl::TObject*) { LayEffect(3); }
void TfrmGlintor::imeXFedarDblClick(rtl::TObject*) { LayEffect(4); }
void TfrmGlintor::imeBurnColourDblClick(rtl::TObject*) { LayEffect(5); }
void TfrmGlintor::imeInverseColourBurnDblClick(rtl::TObject*) { LayEffect(6); }
void TfrmGlintor::imeRedDblClick(rtl::TObject*) { LayEffect(7); }
void TfrmGlintor::imeGreenDblClick(rtl::TObject*) { LayEffect(8); }
void TfrmGlintor::imeBlueDblClick(rtl::TObject*) { LayEffect(9); }
void TfrmGlintor::imeHueDblClick(rtl::TObject*) { LayEffect(10); }
void TfrmGlintor::imeColorDblClick(rtl::TObject*) { LayEffect(11); }
void TfrmGlintor::imeColorizeDblClick(rtl::TObject*) { LayEffect(12); }

// ---- Effect Style ----

std::unique_ptr<pictor::TIEBitmap> TfrmGlintor::ReadEffectStyleThumbnail() {
    const std::string thumbnail = SelectedThumbnail(*iemEffectStyle);
    return thumbnail.empty() ? nullptr : ReadProgramJpeg(thumbnail);
}

void TfrmGlintor::AddMaskLayer(std::unique_ptr<pictor::TIEBitmap> mask) {
    pictor::TIEUpdateLock lock(*PictorView1);
    pictor::TIELayer* layer = AddLayerOverCurrent(std::move(mask));
    layer->IsMask = true;
    layer->Visible = false;
}

void TfrmGlintor::iemEffectStyleDblClick(rtl::TObject*) {
    pictor::TPictorView& view = *PictorView1;
    if (view.IsEmpty() || view.LayersCount() <= 1) return;
    // Read before anything goes: a mask that cannot be read leaves the layers as they are.
    std::unique_ptr<pictor::TIEBitmap> mask = ReadEffectStyleThumbnail();
    if (!mask) return;
    // The mask always shapes the top layer, whatever layer is current (the Preview box makes the
    // effect layer current): only an old mask on top is replaced, never the effect layer itself.
    const int top = view.LayersCount() - 1;
    view.SetLayersCurrent(top);
    const bool replace = view.LayersCount() > 2 && view.Layers(top)->IsMask;
    // The new mask is laid over the old one and its preview made before the old one goes, so that
    // a shortage on the way leaves the old mask for the command to keep; then the two change places
    // and the old one, on top, goes alone.
    AddMaskLayer(std::move(mask));
    ShowLayerPreview(view.LayersCurrent());
    if (replace) {
        view.LayersMove(top + 1, top);
        view.LayersRemove(top + 1);
    }
    ListLayerNames();
}

void TfrmGlintor::SpeedButton4Click(rtl::TObject*) {
    if (std::unique_ptr<pictor::TIEBitmap> mask = ReadEffectStyleThumbnail()) AddMaskLayer(std::move(mask));
}

void TfrmGlintor::Button_DeleteLayerClick(rtl::TObject*) {
    if (PictorView1->LayersCount() < 1) return;
    PictorView1->LayersRemove(PictorView1->LayersCurrent());
    RefreshLayerList();
}

// ---- Right-button hand-off ----

void TfrmGlintor::HandOffThumbnail(int index, vcl::TMouseButton button) {
    if (button != vcl::mbRight) return;
    const std::string thumbnail = SelectedThumbnail(*EffectView(index));
    if (thumbnail.empty()) return;
    try {
        std::unique_ptr<automation::TAutomationObject> editor =
            automation::CreateOleObject(automation::kEditorProgId);
        editor->DoJavaScript(automation::BuildOpenScript(thumbnail));
    } catch (const rtl::Exception& e) {
        vcl::ShowMessage(e.Message());
    }
}

#define GLINTOR_MOUSE_UP(name, index)                                                                   \
    void TfrmGlintor::name##MouseUp(rtl::TObject*, vcl::TMouseButton Button, vcl::TShiftState, int, int) { \
        HandOffThumbnail(index, Button);                                                                \
    }
GLINTOR_MOUSE_UP(iemMultiple, 0)
GLINTOR_MOUSE_UP(iemScreen, 1)
GLINTOR_MOUSE_UP(iemHardLight, 2)
GLINTOR_MOUSE_UP(iemSoftLight, 3)
GLINTOR_MOUSE_UP(imeXFedar, 4)
GLINTOR_MOUSE_UP(imeBurnColour, 5)
GLINTOR_MOUSE_UP(imeInverseColourBurn, 6)
GLINTOR_MOUSE_UP(imeRed, 7)
GLINTOR_MOUSE_UP(imeGreen, 8)
GLINTOR_MOUSE_UP(imeBlue, 9)
GLINTOR_MOUSE_UP(imeHue, 10)
GLINTOR_MOUSE_UP(imeColor, 11)
GLINTOR_MOUSE_UP(imeColorize, 12)
#undef GLINTOR_MOUSE_UP

} // namespace glintor
