// The component a form puts down to paint with the engine: it owns one engine (its worker thread
// idles until a stroke starts), publishes the engine's parameter groups, update settings and
// events, and offers the calls a host needs: bind, start, stop, ask, and manage the session.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/rtl/Classes.h"
#include "QorvComps_IEPaintengine.h"

namespace qorvcomps {

class TPictorPaintEngineManager : public rtl::TComponent {
public:
    // designing: the form designer's instance, whose engine never paints (no component state
    // tells it here, so the creator says so).
    explicit TPictorPaintEngineManager(rtl::TComponent* AOwner = nullptr, bool designing = false);
    // Stops a running stroke (its tear-down runs), ends the worker and frees the engine.
    ~TPictorPaintEngineManager() override;
    void BeforeDestruction() override;
    std::string ClassName() const { return "TPictorPaintEngineManager"; }
    // A view freed while bound: its stroke ends through the tear-down and the engine lets go.
    void Notification(rtl::TComponent* c, rtl::TOperation op) override;

    bool Designing() const { return fDesigning; }

    // Binds the view and the mode (the mode goes through the paint group's setter first).
    // Passes on "Pixel Format not supported"; Init(nullptr, mode) unbinds.
    void Init(pictor::TPictorView* thePictor, tpemode theMode);
    void StartPainting();
    void StartPainting(bool ForceNewSession);
    void StopPainting();
    bool IsRunning() const;
    void CleanUp();
    void Session_Reset();
    void Session_AddFlag(const std::string& theFlagName);
    void Session_RemoveFlag(const std::string& theFlagName);

    // The engine's groups; writing a whole group copies it while no stroke runs.
    tPeTabletParams* Params_Tablet() const { return fPe->PArams_Tablet(); }
    tPePaintParams* Params_Paint() const { return fPe->Params_Paint(); }
    tPeColorParams* Params_Color() const { return fPe->Params_Color(); }
    tPeTextureParams* Params_Texture() const { return fPe->Params_Texture(); }
    tPeHistoryParams* Params_History() const { return fPe->Params_History(); }
    tPeCloningParams* Params_Cloning() const { return fPe->Params_Cloning(); }
    TPeDeformationParams* Params_Warp() const { return fPe->Params_Warp(); }
    TPeRetouchParams* Params_Retouch() const { return fPe->Params_Retouch(); }
    void SetpeParams_Tablet(const tPeTabletParams* value);
    void SetpeParams_Paint(const tPePaintParams* value);
    void SetpeParams_Color(const tPeColorParams* value);
    void SetpeParams_Texture(const tPeTextureParams* value);
    void SetpeParams_History(const tPeHistoryParams* value);
    void SetpeParams_Cloning(const tPeCloningParams* value);
    void SetpeParams_Warp(const TPeDeformationParams* value);
    void SetpeParams_Retouch(const TPeRetouchParams* value);

    TPEUpdateMode UpdateMode() const { return fPe->UpdateMode; }
    void SetUpdateMode(TPEUpdateMode value);
    TPEUpdatePriority UpdatePriority() const { return fPe->UpdatePriority; }
    void SetUpdatePriority(TPEUpdatePriority value);
    rtl::TRect EditedRect() const { return fPe->EditedRect(); }

    // Events live in the engine; Sender is the engine.
    rtl::TNotifyEvent OnStartedPainting() const { return fPe->OnStartedPainting; }
    template <typename F> void SetOnStartedPainting(F&& e) { fPe->OnStartedPainting = std::forward<F>(e); }
    tpeNotifyEvent OnPainting() const { return fPe->OnPainting; }
    template <typename F> void SetOnPainting(F&& e) { fPe->OnPainting = std::forward<F>(e); }
    rtl::TNotifyEvent OnFinishedPainting() const { return fPe->OnFinishedPainting; }
    template <typename F> void SetOnFinishedPainting(F&& e) { fPe->OnFinishedPainting = std::forward<F>(e); }
    tPeParamsSessionEvent OnSessionEvent() const { return fPe->OnSessionEvent; }
    template <typename F> void SetOnSessionEvent(F&& e) { fPe->OnSessionEvent = std::forward<F>(e); }
    tPeGetRadiusEvent OnGetRadiusValue() const { return fPe->OnGetRadiusValue; }
    template <typename F> void SetOnGetRadiusValue(F&& e) { fPe->OnGetRadiusValue = std::forward<F>(e); }

    // The engine itself (tests and the engine's own units).
    TPictorPaintEngine* Engine() const { return fPe.get(); }

protected:
    int Session_FindFlag(const std::string& theFlagName) const;

private:
    void EndEngine();
    bool fDesigning = false;
    std::unique_ptr<TPictorPaintEngine> fPe;
    pictor::TPictorView* fBoundView = nullptr;
};

} // namespace qorvcomps
