// Parameter groups of a brush stroke and the session that carries the new-session request to
// the next stroke. Setters clamp silently and tell OnChanged whether the change needs a new
// session; each group's Assign copies fields as they stand (no clamp, no event).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"
#include "QorvComps_IEPaintEngine_Utils.h"

namespace pictor {
class TIEBitmap;
class TIELayer;
class TPictorView;
} // namespace pictor
namespace kestu { class TKestuWinTab; }

namespace qorvcomps {

class TQorvComps_DataParser;

// ---- Enumerations ----
enum tpemode : uint8_t {
    pemColor, pemRetouch, pemHistory, pemClone, pemTexture, pemDeformations, pemEraseLayer, pemRestoreLayer,
    pemObjectStamp
};
enum tPeSessionMode : uint8_t {
    sm_IgnoreSessionMemory, sm_KeepSessionMemory_UntilNext, sm_KeepSessionMemory_UntilManualReset
};
enum tpeNewSessionRequest : uint8_t { ns_Needed, ns_NotNeeded, ns_AskUser };
enum TPETabletPressureMode : uint8_t { pmLinear, pmUnlinear };
enum TPETabletPressureDynamic : uint8_t { pdBrushOpacity, pdBrushRadius };
enum tpeCloneSrcType : uint8_t { cst_Pictor, cst_IELayer, cst_IEBitmap };
enum TpeDeformationKind : uint8_t { dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch };
enum TpeRetouchKind : uint8_t {
    rk_blur, rk_Sharpen, rk_dodge, rk_burn, rk_Lighten, rk_Darken, rk_Saturate, rk_Desaturate, rk_Custom
};

// A set of TPETabletPressureDynamic in one byte: bit 0 opacity, bit 1 radius.
struct TPETabletPressureDynamics {
    uint8_t Bits = 0;
    constexpr TPETabletPressureDynamics() = default;
    // Sets one bit per listed item, so a repeated item changes nothing. For example,
    // {pdBrushOpacity, pdBrushRadius} gives Bits 3.
    constexpr TPETabletPressureDynamics(std::initializer_list<TPETabletPressureDynamic> items) {
        for (TPETabletPressureDynamic d : items) Bits = static_cast<uint8_t>(Bits | (1u << d));
    }
    // Shifts the byte right by the enum value and keeps the lowest bit, so a value of 8 or more
    // always reads as absent.
    constexpr bool Contains(TPETabletPressureDynamic d) const { return (Bits >> d) & 1u; }
    constexpr void Include(TPETabletPressureDynamic d) { Bits = static_cast<uint8_t>(Bits | (1u << d)); }
    // Clears only that item's bit, so excluding an item that is not in the set leaves Bits
    // unchanged.
    constexpr void Exclude(TPETabletPressureDynamic d) { Bits = static_cast<uint8_t>(Bits & ~(1u << d)); }
    // Compares Bits alone, so two sets are equal exactly when they hold the same items.
    constexpr bool operator==(const TPETabletPressureDynamics&) const = default;
};
// Keeps the set one byte wide, which holds while every TPETabletPressureDynamic value stays below
// 8.
static_assert(sizeof(TPETabletPressureDynamics) == 1);

class tPeCustomParams;
class TPESession;

// ---- Event and function types ----
using tPeParamsChangedEvent = rtl::TMethodEvent<rtl::TObject*, tpeNewSessionRequest>;
using tPeParamsSessionEvent = rtl::TMethodEvent<tPeCustomParams*, TPESession*>;
using tpeNotifyEvent = rtl::TMethodEvent<rtl::TObject*, int32_t&, int32_t&>;
using tPeGetRadiusEvent = rtl::TMethodEvent<uint32_t&>;

// A method over one pixel (B, G, R, A), bound to its object. Kept as code and instance so two
// values compare by code alone, as a method pointer does: the same method of another object is
// the same code.
class TPERetouchCustomFunction {
public:
    TPERetouchCustomFunction() = default;
    template <typename C>
    TPERetouchCustomFunction(C* instance, TbeBGRAbytearray (C::*method)(const TbeBGRAbytearray&)) {
        using M = decltype(method);
        // The memcpy round trip needs the member pointer to be trivially copyable and to fit in
        // two pointer-sized words.
        static_assert(sizeof(M) <= sizeof(fCode) && std::is_trivially_copyable_v<M>);
        // fCode starts zeroed, so any bytes past sizeof(M) stay zero and the memcmp in SameCode
        // sees only the method's bytes.
        std::memcpy(fCode, &method, sizeof(M));
        fInvoke = [](const unsigned char* code, void* data, const TbeBGRAbytearray& in) {
            M m;
            std::memcpy(&m, code, sizeof(M));
            return (static_cast<C*>(data)->*m)(in);
        };
        fData = instance;
    }
    // A default-constructed value has no invoker, and operator() does not test for one, so callers
    // must check Assigned before calling.
    bool Assigned() const { return fInvoke != nullptr; }
    TbeBGRAbytearray operator()(const TbeBGRAbytearray& inputBGRA) const { return fInvoke(fCode, fData, inputBGRA); }
    // The code identity: which method of which class (not the object).
    bool SameCode(const TPERetouchCustomFunction& o) const {
        // Two unassigned values compare equal, since both fields are null or zero. fData is left
        // out, so binding the same method to another object gives the same code.
        return fInvoke == o.fInvoke && std::memcmp(fCode, o.fCode, sizeof fCode) == 0;
    }
    void* Data() const { return fData; }

private:
    using Invoke = TbeBGRAbytearray (*)(const unsigned char*, void*, const TbeBGRAbytearray&);
    // Aligned for a pointer so the bytes can hold a member pointer of up to two words.
    alignas(void*) unsigned char fCode[2 * sizeof(void*)] = {};
    Invoke fInvoke = nullptr;
    void* fData = nullptr;
};

// ---- Session ----
class TPESession : public rtl::TPersistent {
public:
    TPESession() = default;
    std::string ClassName() const override { return "TPESession"; }
    // Copies from a session (or a descendant); anything else changes nothing.
    void Assign(const rtl::TObject* Source);

    // The engine's worker clears it at a stroke's end while the host may set it: atomic.
    bool New() const { return fNew.load(); }
    // Stored atomically because the host thread may set it while the worker reads or clears it.
    void SetNew(bool value) { fNew.store(value); }
    rtl::TStringList& Flags() { return fFlags; }
    const rtl::TStringList& Flags() const { return fFlags; }
    // A plain string, not atomic like fNew, so it is not protected when two threads touch it.
    std::string LastFlag;

private:
    // Starts true, so the first stroke after construction begins a new session.
    std::atomic<bool> fNew{true};
    rtl::TStringList fFlags;
};

// ---- Groups ----
class tPeCustomParams : public rtl::TPersistent {
public:
    tPeCustomParams() = default;
    std::string ClassName() const override { return "tPeCustomParams"; }
    virtual void SaveToDataParser(TQorvComps_DataParser* dp);
    virtual void LoadFromDataParser(TQorvComps_DataParser* dp);
    tPeParamsChangedEvent OnChanged;

protected:
    // Fires OnChanged on every call with this group as the sender. Deciding whether anything
    // changed is left to the setter.
    void Changed(tpeNewSessionRequest request) { OnChanged(this, request); }
    // A setter passes whether its value really changed. For example, setting the same radius gives
    // false, which becomes ns_NotNeeded.
    static tpeNewSessionRequest NeededIf(bool changed) { return changed ? ns_Needed : ns_NotNeeded; }
};

class tPeTabletParams : public tPeCustomParams {
public:
    tPeTabletParams() = default;
    std::string ClassName() const override { return "tPeTabletParams"; }
    void Assign(const rtl::TObject* Source);
    // Writes the empty tag pair "TAG_PARAMS_TABLET"; the close line even when the open failed.
    void SaveToDataParser(TQorvComps_DataParser* dp) override;
    void LoadFromDataParser(TQorvComps_DataParser* dp) override;

    kestu::TKestuWinTab* Tablet() const { return fTablet; }
    int32_t PressureVar() const { return fPressureVar; }
    uint32_t PressureUnlinearStrength() const { return fPressureUnlinearStrength; }
    bool PressureSensitive() const { return fPressureSensitive; }
    TPETabletPressureMode PressureMode() const { return fPressureMode; }
    TPETabletPressureDynamics PressureDynamics() const { return fPressureDynamics; }

    void SetTablet(kestu::TKestuWinTab* value);
    void SetTabletPressureVariation(int32_t value);      // 100..1000
    void SetTabletPressureUnlinearStrength(uint32_t value);  // at most 100
    void SetTablet_PressureSensitive(bool value);
    void SetTablet_PressureMode(TPETabletPressureMode value);
    void SetTablet_PressureDynamics(TPETabletPressureDynamics value);

private:
    kestu::TKestuWinTab* fTablet = nullptr;
    // Default 800, inside the 100..1000 range the setter keeps.
    int32_t fPressureVar = 800;
    uint32_t fPressureUnlinearStrength = 20;
    bool fPressureSensitive = true;
    TPETabletPressureMode fPressureMode = pmLinear;
    // Both dynamics start on, so Bits is 3.
    TPETabletPressureDynamics fPressureDynamics{pdBrushOpacity, pdBrushRadius};
};

class tPePaintParams : public tPeCustomParams {
public:
    tPePaintParams() = default;
    std::string ClassName() const override { return "tPePaintParams"; }
    void Assign(const rtl::TObject* Source);

    tpemode Mode() const { return fMode; }
    tPeSessionMode SessionMode() const { return fSessionMode; }
    uint32_t Precision() const { return fPrecision; }
    bool EnableEditAlphaChannel() const { return fEnableEditAlphaChannel; }
    uint8_t Transparence() const { return fTransparence; }
    uint32_t Radius() const { return fRadius; }
    uint32_t Feather() const { return fFeather; }
    uint32_t Gradation() const { return fGradation; }
    uint32_t Dithering() const { return fDithering; }
    Tbeblendmode BlendMode() const { return fBlendMode; }
    int32_t SelTolerance() const { return fSelTolerance; }
    pictor::TIEBitmap* BrushBitmap() const { return fBrushBitmap; }

    void SetMode(tpemode value);
    void SetSessionMode(tPeSessionMode value);
    void SetPrecision(uint32_t value);              // at most 100
    void SetEnableEditAlphaChannel(bool value);
    void SetTransp(uint8_t value);
    void SetRadius(uint32_t value);                 // at most 400; always ns_NotNeeded
    void SetFeather(uint32_t value);                // at most 100
    void SetGradation(uint32_t value);              // at most 100
    void SetDithering(uint32_t value);              // at most 100
    void SetBlendmode(Tbeblendmode value);
    void SetSelTolerance(int32_t value);            // 0..255, fires nothing
    void Setbrushbitmap(pictor::TIEBitmap* value);

    // Plain: written directly, nothing fires.
    bool ShowBrushShape = true;
    // Atomic because the idle worker reads it while the main thread may write it.
    std::atomic<bool> ShowBrushWhenNotRunning{false}; // the idle worker reads it
    uint32_t Step = 10;
    bool EnableAutoScroll = false;
    bool LargeSteps = false;
    bool Selective = false;
    bool RotateBrush = false;
    bool ContinuousPainting = false;

private:
    tpemode fMode = pemColor;
    // By default session memory is kept until the next session.
    tPeSessionMode fSessionMode = sm_KeepSessionMemory_UntilNext;
    uint32_t fPrecision = 50;
    bool fEnableEditAlphaChannel = true;
    uint8_t fTransparence = 0;
    uint32_t fRadius = 10;
    uint32_t fFeather = 20;
    uint32_t fGradation = 50;
    uint32_t fDithering = 100;
    Tbeblendmode fBlendMode = blmnormal;
    int32_t fSelTolerance = 20;
    pictor::TIEBitmap* fBrushBitmap = nullptr;
};

class tPeColorParams : public tPeCustomParams {
public:
    tPeColorParams() = default;
    std::string ClassName() const override { return "tPeColorParams"; }
    void Assign(const rtl::TObject* Source);
    rtl::TColor Color() const { return fColor; }
    void SetColor(rtl::TColor value);

private:
    rtl::TColor fColor = 0;
};

class tPeTextureParams : public tPeCustomParams {
public:
    tPeTextureParams() = default;
    std::string ClassName() const override { return "tPeTextureParams"; }
    void Assign(const rtl::TObject* Source);
    pictor::TIEBitmap* TextureBitmap() const { return fTextureBitmap; }
    void SetTexturebitmap(pictor::TIEBitmap* value);

private:
    pictor::TIEBitmap* fTextureBitmap = nullptr;
};

class tPeHistoryParams : public tPeCustomParams {
public:
    tPeHistoryParams() = default;
    std::string ClassName() const override { return "tPeHistoryParams"; }
    void Assign(const rtl::TObject* Source);
    pictor::TIEBitmap* HistoryBitmap() const { return fHistoryBitmap; }
    void SetHistorybitmap(pictor::TIEBitmap* value);

private:
    pictor::TIEBitmap* fHistoryBitmap = nullptr;
};

class tPeObjectStampParams : public tPeCustomParams {
public:
    tPeObjectStampParams() = default;
    std::string ClassName() const override { return "tPeObjectStampParams"; }
    void Assign(const rtl::TObject* Source);
    pictor::TIEBitmap* ObjectBitmap() const { return fObjectBitmap; }
    void SetObjectbitmap(pictor::TIEBitmap* value);

private:
    pictor::TIEBitmap* fObjectBitmap = nullptr;
};

class tPeCloningParams : public tPeCustomParams {
public:
    tPeCloningParams() = default;
    std::string ClassName() const override { return "tPeCloningParams"; }
    // Copies everything but ShowBrush.
    void Assign(const rtl::TObject* Source);

    bool ShowBrush = false;  // plain

    rtl::TPoint SrcPoint() const { return fSrcPoint; }
    rtl::TPoint TgtPoint() const { return fTgtPoint; }
    tpeCloneSrcType SrcType() const { return fSrcType; }
    pictor::TIEBitmap* SrcIeBitmap() const { return fSrcIeBitmap; }
    pictor::TPictorView* SrcPictor() const { return fSrcPictor; }
    pictor::TIELayer* SrcImageLayer() const { return fSrcImageLayer; }
    int32_t SrcLayerPos_X() const { return fSrcLayerPos_X; }
    int32_t SrcLayerPos_Y() const { return fSrcLayerPos_Y; }
    bool IsSrcPointAssigned() const { return fIsSrcPointAssigned; }
    bool IsTgtPointAssigned() const { return fIsTgtPointAssigned; }

    void SetSrcPoint(const rtl::TPoint& value);
    void SetTgtPoint(const rtl::TPoint& value);
    void SetSourcebitmap(pictor::TIEBitmap* value);
    // A null view is ignored.
    void SetSourcePictorView(pictor::TPictorView* value);

private:
    rtl::TPoint fSrcPoint{};
    rtl::TPoint fTgtPoint{};
    // The source type starts as cst_IEBitmap with no source view. The view's clone outline needs
    // SrcPictor to be set, so no clone outline is drawn until one is given.
    tpeCloneSrcType fSrcType = cst_IEBitmap;
    pictor::TIEBitmap* fSrcIeBitmap = nullptr;
    pictor::TPictorView* fSrcPictor = nullptr;
    pictor::TIELayer* fSrcImageLayer = nullptr;
    int32_t fSrcLayerPos_X = 0;
    int32_t fSrcLayerPos_Y = 0;
    // Both flags start false, so neither point counts as set on a new group.
    bool fIsSrcPointAssigned = false;
    bool fIsTgtPointAssigned = false;
};

class TPeDeformationParams : public tPeCustomParams {
public:
    TPeDeformationParams() = default;
    std::string ClassName() const override { return "TPeDeformationParams"; }
    // Copies everything but CurrentStep.
    void Assign(const rtl::TObject* Source);

    TpeDeformationKind Kind() const { return fKind; }
    uint8_t Step() const { return fStep; }
    uint32_t StepTime() const { return fStepTime; }
    int32_t Amount() const { return fAmount; }
    void SetKind(TpeDeformationKind value);
    void SetStep(uint8_t value);
    void SetStepTime(uint32_t value);
    void SetAmount(int32_t value);

    uint8_t CurrentStep = 0;  // plain; the engine's step counter

private:
    TpeDeformationKind fKind = dk_WhirlCW;
    uint8_t fStep = 10;
    uint32_t fStepTime = 100;
    int32_t fAmount = 0;
};

class TPeRetouchParams : public tPeCustomParams {
public:
    TPeRetouchParams() = default;
    std::string ClassName() const override { return "TPeRetouchParams"; }
    void Assign(const rtl::TObject* Source);

    TpeRetouchKind Kind() const { return fKind; }
    int32_t Amount() const { return fAmount; }
    const TPERetouchCustomFunction& RetouchCustom() const { return fRetouchCustom; }
    void SetKind(TpeRetouchKind value);
    void SetAmount(int32_t value);
    // ns_Needed when the code differs (the object is not compared).
    void SetRetouchCustom(const TPERetouchCustomFunction& value);

private:
    // Starts as rk_Custom while fRetouchCustom is still unassigned, so callers check
    // RetouchCustom().Assigned() before using it.
    TpeRetouchKind fKind = rk_Custom;
    int32_t fAmount = 0;
    TPERetouchCustomFunction fRetouchCustom;
};

} // namespace qorvcomps
