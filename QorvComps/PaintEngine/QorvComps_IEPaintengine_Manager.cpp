// The paint-engine component: owns the engine for its whole life and guards the writes hosts
// make between strokes.
#include "QorvComps_IEPaintengine_Manager.h"

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

TPictorPaintEngineManager::TPictorPaintEngineManager(rtl::TComponent* AOwner, bool designing)
    : rtl::TComponent(AOwner), fDesigning(designing) {
    fPe = std::make_unique<TPictorPaintEngine>(!designing);
}

TPictorPaintEngineManager::~TPictorPaintEngineManager() { EndEngine(); }

void TPictorPaintEngineManager::BeforeDestruction() {
    // The engine ends while the whole component (and a bound view) still exists.
    EndEngine();
    rtl::TComponent::BeforeDestruction();
}

void TPictorPaintEngineManager::EndEngine() {
    if (!fPe) return;
    if (fBoundView) {
        fBoundView->RemoveFreeNotification(this);
        fBoundView = nullptr;
    }
    // A stroke drawn on this thread (no worker could start) is still on the stack below: it
    // ends now and its frame frees the engine on the way out.
    if (fPe->StrokeOnCaller()) {
        fPe.release()->FreeWhenCallerStrokeReturns();
        return;
    }
    // Stop, terminate, join (pumping the worker's synchronised calls), free: the engine's
    // destructor does all four; a running stroke ends through its tear-down.
    fPe.reset();
}

void TPictorPaintEngineManager::Notification(rtl::TComponent* c, rtl::TOperation op) {
    if (op == rtl::opRemove && c && c == fBoundView && fPe) {
        // The view goes first: end its stroke the normal way, then let go of it.
        fPe->EndStrokeAndWait();
        fBoundView = nullptr;
        fPe->Init(nullptr, fPe->Params_Paint()->Mode());
    }
    rtl::TComponent::Notification(c, op);
}

void TPictorPaintEngineManager::Init(pictor::TPictorView* thePictor, tpemode theMode) {
    Params_Paint()->SetMode(theMode);
    if (thePictor != fBoundView) {
        if (fBoundView) fBoundView->RemoveFreeNotification(this);
        fBoundView = thePictor;
        if (fBoundView) fBoundView->FreeNotification(this);
    }
    fPe->Init(thePictor, theMode);
}

void TPictorPaintEngineManager::StartPainting() {
    switch (Params_Paint()->SessionMode()) {
    case sm_IgnoreSessionMemory:
    case sm_KeepSessionMemory_UntilNext:
        fPe->StartPainting(true);
        break;
    case sm_KeepSessionMemory_UntilManualReset:
        fPe->StartPainting(fPe->Session()->New());
        break;
    }
}

void TPictorPaintEngineManager::StartPainting(bool ForceNewSession) { fPe->StartPainting(ForceNewSession); }

void TPictorPaintEngineManager::StopPainting() { fPe->StopPainting(); }

bool TPictorPaintEngineManager::IsRunning() const { return fPe->IsRunning(); }

// No sleep after it: the worker reads the switch at its next idle cycle.
void TPictorPaintEngineManager::CleanUp() { fPe->CleanUp(); }

void TPictorPaintEngineManager::Session_Reset() {
    if (!IsRunning()) fPe->Session()->SetNew(true);
}

int TPictorPaintEngineManager::Session_FindFlag(const std::string& theFlagName) const {
    const rtl::TStringList& flags = fPe->Session()->Flags();
    for (int i = 0; i < flags.Count(); ++i)
        if (flags.Strings(i) == theFlagName) return i;
    return -1;
}

void TPictorPaintEngineManager::Session_AddFlag(const std::string& theFlagName) {
    if (Session_FindFlag(theFlagName) == -1) fPe->Session()->Flags().Add(theFlagName);
    fPe->Session()->LastFlag = theFlagName;
}

void TPictorPaintEngineManager::Session_RemoveFlag(const std::string& theFlagName) {
    const int i = Session_FindFlag(theFlagName);
    if (i == -1) return;
    fPe->Session()->Flags().Delete(i);
    fPe->Session()->LastFlag.clear();
}

#define QORV_GROUP_SETTER(Name, Type, Getter)                                                                         \
    void TPictorPaintEngineManager::Name(const Type* value) {                                                         \
        if (!IsRunning() && value) Getter()->Assign(value);                                                           \
    }
QORV_GROUP_SETTER(SetpeParams_Tablet, tPeTabletParams, Params_Tablet)
QORV_GROUP_SETTER(SetpeParams_Paint, tPePaintParams, Params_Paint)
QORV_GROUP_SETTER(SetpeParams_Color, tPeColorParams, Params_Color)
QORV_GROUP_SETTER(SetpeParams_Texture, tPeTextureParams, Params_Texture)
QORV_GROUP_SETTER(SetpeParams_History, tPeHistoryParams, Params_History)
QORV_GROUP_SETTER(SetpeParams_Cloning, tPeCloningParams, Params_Cloning)
QORV_GROUP_SETTER(SetpeParams_Warp, TPeDeformationParams, Params_Warp)
QORV_GROUP_SETTER(SetpeParams_Retouch, TPeRetouchParams, Params_Retouch)
#undef QORV_GROUP_SETTER

void TPictorPaintEngineManager::SetUpdateMode(TPEUpdateMode value) {
    if (!IsRunning()) fPe->UpdateMode = value;
}

void TPictorPaintEngineManager::SetUpdatePriority(TPEUpdatePriority value) {
    if (!IsRunning()) fPe->UpdatePriority = value;
}

} // namespace qorvcomps
