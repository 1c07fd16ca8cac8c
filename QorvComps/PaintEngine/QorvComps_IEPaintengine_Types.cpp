/*
 * Holds the parameter groups of a stroke. Each setter clamps its value, stores it and calls
 * Changed with a request that says whether a new session is needed, not needed or must be asked of
 * the user; NeededIf asks for one only when the value differs. Assign copies the fields of a
 * source of the same type and ignores any other source; it writes fields directly and calls no
 * Changed. Tablet parameters write only an empty tag pair and read nothing.
 */
#include "QorvComps_IEPaintengine_Types.h"

#include <algorithm>

#include "QorvComps_DataParser.h"
#include "platform/pictor/IEView.h"

namespace qorvcomps {

namespace {
// The tag that brackets the tablet parameters written by SaveToDataParser.
const char* const kTabletTag = "TAG_PARAMS_TABLET";
} // namespace

// ---- Session ----

void TPESession::Assign(const rtl::TObject* Source) {
    // A source that is not a session, or this session itself, is ignored. fNew is read with
    // load(), and the flag list is rebuilt string by string from the source.
    const auto* src = dynamic_cast<const TPESession*>(Source);
    if (!src || src == this) return;
    fNew = src->fNew.load();
    fFlags.Clear();
    for (int i = 0; i < src->fFlags.Count(); ++i) fFlags.Add(src->fFlags.Strings(i));
    LastFlag = src->LastFlag;
}

// ---- Base ----

void tPeCustomParams::SaveToDataParser(TQorvComps_DataParser*) {}
// The base save and load do nothing; the derived versions call them first.
void tPeCustomParams::LoadFromDataParser(TQorvComps_DataParser*) {}

// ---- Tablet ----

void tPeTabletParams::Assign(const rtl::TObject* Source) {
    const auto* src = dynamic_cast<const tPeTabletParams*>(Source);
    if (!src) return;
    fTablet = src->fTablet;
    fPressureVar = src->fPressureVar;
    fPressureSensitive = src->fPressureSensitive;
    fPressureMode = src->fPressureMode;
    fPressureUnlinearStrength = src->fPressureUnlinearStrength;
    fPressureDynamics = src->fPressureDynamics;
}

// Writes only an open and close tag pair. If opening throws, the close tag is still added before
// the exception is rethrown.
void tPeTabletParams::SaveToDataParser(TQorvComps_DataParser* dp) {
    tPeCustomParams::SaveToDataParser(dp);
    if (!dp) return;
    try {
        dp->AddOpenTag(kTabletTag);
    } catch (...) {
        dp->AddCloseTag(kTabletTag);
        throw;
    }
    dp->AddCloseTag(kTabletTag);
}

// Reads nothing beyond the base call.
void tPeTabletParams::LoadFromDataParser(TQorvComps_DataParser* dp) { tPeCustomParams::LoadFromDataParser(dp); }

void tPeTabletParams::SetTablet(kestu::TKestuWinTab* value) {
    fTablet = value;
    Changed(ns_NotNeeded);
}

// Kept within 100..1000; for example, 50 is stored as 100 and 5000 as 1000.
void tPeTabletParams::SetTabletPressureVariation(int32_t value) {
    if (value > 1000) value = 1000;
    if (value < 100) value = 100;
    fPressureVar = value;
    Changed(ns_NotNeeded);
}

// Capped at 100.
void tPeTabletParams::SetTabletPressureUnlinearStrength(uint32_t value) {
    fPressureUnlinearStrength = std::min<uint32_t>(value, 100);
    Changed(ns_NotNeeded);
}

void tPeTabletParams::SetTablet_PressureSensitive(bool value) {
    fPressureSensitive = value;
    Changed(ns_NotNeeded);
}

void tPeTabletParams::SetTablet_PressureMode(TPETabletPressureMode value) {
    fPressureMode = value;
    Changed(ns_NotNeeded);
}

void tPeTabletParams::SetTablet_PressureDynamics(TPETabletPressureDynamics value) {
    fPressureDynamics = value;
    Changed(ns_NotNeeded);
}

// ---- Paint ----

void tPePaintParams::Assign(const rtl::TObject* Source) {
    // Copies every paint field, reading the atomic ShowBrushWhenNotRunning with load().
    const auto* src = dynamic_cast<const tPePaintParams*>(Source);
    if (!src) return;
    fMode = src->fMode;
    fSessionMode = src->fSessionMode;
    ShowBrushShape = src->ShowBrushShape;
    ShowBrushWhenNotRunning = src->ShowBrushWhenNotRunning.load();
    fPrecision = src->fPrecision;
    Step = src->Step;
    fEnableEditAlphaChannel = src->fEnableEditAlphaChannel;
    fTransparence = src->fTransparence;
    fRadius = src->fRadius;
    fFeather = src->fFeather;
    fGradation = src->fGradation;
    fDithering = src->fDithering;
    fBlendMode = src->fBlendMode;
    EnableAutoScroll = src->EnableAutoScroll;
    LargeSteps = src->LargeSteps;
    Selective = src->Selective;
    fSelTolerance = src->fSelTolerance;
    RotateBrush = src->RotateBrush;
    ContinuousPainting = src->ContinuousPainting;
    fBrushBitmap = src->fBrushBitmap;
}

// Changed runs even when the value is the same, but it asks for a new session only on a real
// change.
void tPePaintParams::SetMode(tpemode value) {
    const tpeNewSessionRequest r = NeededIf(value != fMode);
    fMode = value;
    Changed(r);
}

// An unchanged value returns before any Changed call; a new one always needs a new session.
void tPePaintParams::SetSessionMode(tPeSessionMode value) {
    if (value == fSessionMode) return;
    fSessionMode = value;
    Changed(ns_Needed);
}

// Capped at 100; AcquirePositions uses it as a percentage.
void tPePaintParams::SetPrecision(uint32_t value) {
    fPrecision = std::min<uint32_t>(value, 100);
    Changed(ns_NotNeeded);
}

void tPePaintParams::SetEnableEditAlphaChannel(bool value) {
    const tpeNewSessionRequest r = NeededIf(value != fEnableEditAlphaChannel);
    fEnableEditAlphaChannel = value;
    Changed(r);
}

void tPePaintParams::SetTransp(uint8_t value) {
    const tpeNewSessionRequest r = NeededIf(value != fTransparence);
    fTransparence = value;
    Changed(r);
}

// Capped at 400, the same 400 that AcquirePositions divides the radius by.
void tPePaintParams::SetRadius(uint32_t value) {
    fRadius = std::min<uint32_t>(value, 400);
    Changed(ns_NotNeeded);
}

void tPePaintParams::SetFeather(uint32_t value) {
    fFeather = std::min<uint32_t>(value, 100);
    Changed(ns_NotNeeded);
}

void tPePaintParams::SetGradation(uint32_t value) {
    fGradation = std::min<uint32_t>(value, 100);
    Changed(ns_NotNeeded);
}

void tPePaintParams::SetDithering(uint32_t value) {
    fDithering = std::min<uint32_t>(value, 100);
    Changed(ns_NotNeeded);
}

void tPePaintParams::SetBlendmode(Tbeblendmode value) {
    const tpeNewSessionRequest r = NeededIf(value != fBlendMode);
    fBlendMode = value;
    Changed(r);
}

// Clamped to 0..255 without a Changed call.
void tPePaintParams::SetSelTolerance(int32_t value) { fSelTolerance = std::clamp<int32_t>(value, 0, 255); }

void tPePaintParams::Setbrushbitmap(pictor::TIEBitmap* value) {
    fBrushBitmap = value;
    Changed(ns_NotNeeded);
}

// ---- Colour, texture, history, object stamp ----

void tPeColorParams::Assign(const rtl::TObject* Source) {
    if (const auto* src = dynamic_cast<const tPeColorParams*>(Source)) fColor = src->fColor;
}

// A new colour asks for a new session only when it differs.
void tPeColorParams::SetColor(rtl::TColor value) {
    const tpeNewSessionRequest r = NeededIf(value != fColor);
    fColor = value;
    Changed(r);
}

void tPeTextureParams::Assign(const rtl::TObject* Source) {
    if (const auto* src = dynamic_cast<const tPeTextureParams*>(Source)) fTextureBitmap = src->fTextureBitmap;
}

void tPeTextureParams::SetTexturebitmap(pictor::TIEBitmap* value) {
    fTextureBitmap = value;
    Changed(ns_NotNeeded);
}

void tPeHistoryParams::Assign(const rtl::TObject* Source) {
    if (const auto* src = dynamic_cast<const tPeHistoryParams*>(Source)) fHistoryBitmap = src->fHistoryBitmap;
}

void tPeHistoryParams::SetHistorybitmap(pictor::TIEBitmap* value) {
    fHistoryBitmap = value;
    Changed(ns_NotNeeded);
}

void tPeObjectStampParams::Assign(const rtl::TObject* Source) {
    if (const auto* src = dynamic_cast<const tPeObjectStampParams*>(Source)) fObjectBitmap = src->fObjectBitmap;
}

void tPeObjectStampParams::SetObjectbitmap(pictor::TIEBitmap* value) {
    fObjectBitmap = value;
    Changed(ns_NotNeeded);
}

// ---- Cloning ----

void tPeCloningParams::Assign(const rtl::TObject* Source) {
    // Copies the source and target points with their assigned flags, plus the whole source
    // description.
    const auto* src = dynamic_cast<const tPeCloningParams*>(Source);
    if (!src) return;
    fIsSrcPointAssigned = src->fIsSrcPointAssigned;
    fIsTgtPointAssigned = src->fIsTgtPointAssigned;
    fSrcPoint = src->fSrcPoint;
    fTgtPoint = src->fTgtPoint;
    fSrcType = src->fSrcType;
    fSrcPictor = src->fSrcPictor;
    fSrcImageLayer = src->fSrcImageLayer;
    fSrcIeBitmap = src->fSrcIeBitmap;
    fSrcLayerPos_X = src->fSrcLayerPos_X;
    fSrcLayerPos_Y = src->fSrcLayerPos_Y;
}

void tPeCloningParams::SetSrcPoint(const rtl::TPoint& value) {
    // The first assignment always needs a new session, even for an equal point; after that, only a
    // different point does.
    const tpeNewSessionRequest r = (fIsSrcPointAssigned && value == fSrcPoint) ? ns_NotNeeded : ns_Needed;
    fSrcPoint = value;
    fIsSrcPointAssigned = true;
    Changed(r);
}

void tPeCloningParams::SetTgtPoint(const rtl::TPoint& value) {
    const tpeNewSessionRequest r = (fIsTgtPointAssigned && value == fTgtPoint) ? ns_NotNeeded : ns_Needed;
    fTgtPoint = value;
    fIsTgtPointAssigned = true;
    Changed(r);
}

// Switches the clone source to a plain bitmap: the view and layer references are cleared, the
// layer offset is zeroed and the user is always asked.
void tPeCloningParams::SetSourcebitmap(pictor::TIEBitmap* value) {
    fSrcIeBitmap = value;
    fSrcPictor = nullptr;
    fSrcImageLayer = nullptr;
    fSrcType = cst_IEBitmap;
    fSrcLayerPos_X = 0;
    fSrcLayerPos_Y = 0;
    Changed(ns_AskUser);
}

void tPeCloningParams::SetSourcePictorView(pictor::TPictorView* value) {
    // A null view is ignored. The source bitmap and offset come from the view's current layer, or
    // null and 0 without one. The same view with the same bitmap asks the user; anything else
    // needs a new session.
    if (!value) return;
    const pictor::TIELayer* layer = value->CurrentLayer();
    pictor::TIEBitmap* bitmap = layer ? layer->Bitmap() : nullptr;
    const tpeNewSessionRequest r = (value == fSrcPictor && bitmap == fSrcIeBitmap) ? ns_AskUser : ns_Needed;
    fSrcPictor = value;
    fSrcImageLayer = nullptr;
    fSrcType = cst_Pictor;
    fSrcIeBitmap = bitmap;
    fSrcLayerPos_X = layer ? layer->PosX : 0;
    fSrcLayerPos_Y = layer ? layer->PosY : 0;
    Changed(r);
}

// ---- Deformation ----

void TPeDeformationParams::Assign(const rtl::TObject* Source) {
    const auto* src = dynamic_cast<const TPeDeformationParams*>(Source);
    if (!src) return;
    fKind = src->fKind;
    fStep = src->fStep;
    fStepTime = src->fStepTime;
    fAmount = src->fAmount;
}

void TPeDeformationParams::SetKind(TpeDeformationKind value) {
    const tpeNewSessionRequest r = NeededIf(value != fKind);
    fKind = value;
    Changed(r);
}

// Step and step time change without asking for a new session.
void TPeDeformationParams::SetStep(uint8_t value) {
    fStep = value;
    Changed(ns_NotNeeded);
}

void TPeDeformationParams::SetStepTime(uint32_t value) {
    fStepTime = value;
    Changed(ns_NotNeeded);
}

void TPeDeformationParams::SetAmount(int32_t value) {
    const tpeNewSessionRequest r = NeededIf(value != fAmount);
    fAmount = value;
    Changed(r);
}

// ---- Retouch ----

void TPeRetouchParams::Assign(const rtl::TObject* Source) {
    const auto* src = dynamic_cast<const TPeRetouchParams*>(Source);
    if (!src) return;
    fRetouchCustom = src->fRetouchCustom;
    fKind = src->fKind;
    fAmount = src->fAmount;
}

void TPeRetouchParams::SetKind(TpeRetouchKind value) {
    const tpeNewSessionRequest r = NeededIf(value != fKind);
    fKind = value;
    Changed(r);
}

// A changed retouch amount needs a new session; the pixel functions receive it as their amount
// argument.
void TPeRetouchParams::SetAmount(int32_t value) {
    const tpeNewSessionRequest r = NeededIf(value != fAmount);
    fAmount = value;
    Changed(r);
}

void TPeRetouchParams::SetRetouchCustom(const TPERetouchCustomFunction& value) {
    // The custom function counts as changed only when SameCode reports different code.
    const tpeNewSessionRequest r = NeededIf(!value.SameCode(fRetouchCustom));
    fRetouchCustom = value;
    Changed(r);
}

} // namespace qorvcomps
