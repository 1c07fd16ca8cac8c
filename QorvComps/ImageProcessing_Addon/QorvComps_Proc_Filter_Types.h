// Filter model: named, typed variant parameters, their owning lists, filters with flag
// parameters, update locks and strip hints, and owning filter collections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/IETypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Variants.h"

namespace pictor { class TIEBitmap; }

namespace qorvcomps {

using rtl::TRect;
using rtl::Variant;

// ---- Parameters ----

// The declared type; stored beside the value, never enforced on it.
enum TIEProc_EX_Filter_Param_Type : uint8_t {
    pt_boolean, pt_byte, pt_Int, pt_Cardinal, pt_single, pt_double, pt_string, pt_Variant
};
enum TIEProc_EX_Filter_Param_QueryType : uint8_t { qt_Value, qt_Min, qt_Max };

// One named parameter: a value with optional minimum, maximum and default. The bounds only
// inform callers (track-bar ranges); SetValue stores anything.
class TIEProc_EX_Filter_Param : public rtl::TPersistent {
public:
    TIEProc_EX_Filter_Param() = default;
    // The default is stored whatever bHasDefValue says; Has_Default reports bHasDefValue.
    TIEProc_EX_Filter_Param(bool bIsFlag, std::string theName, TIEProc_EX_Filter_Param_Type theValueType,
                            const Variant& theDefValue, bool bHasDefValue);

    std::string ClassName() const override { return "TIEProc_EX_Filter_Param"; }

    int32_t ID = 0;
    std::string Name;        // lookup is exact and case-sensitive
    std::string UserCaption;

    TIEProc_EX_Filter_Param_Type ValueType() const { return fValueType; }
    bool IsFlag() const { return fIsFlag; }
    bool Has_Min() const { return fMinAssigned; }
    bool Has_Max() const { return fMaxAssigned; }
    bool Has_Default() const { return fDefValueAssigned; }
    bool ValueAssigned() const { return fValueAssigned; }
    const Variant& Value() const { return fValue; }
    const Variant& DefValue() const { return fDefValue; }
    const Variant& Min() const { return fMin; }
    const Variant& Max() const { return fMax; }

    // Stores the value and makes theType the declared type.
    void SetValue(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType);
    // theType must be the declared type (assertion); nothing is stored otherwise.
    void SetMin(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType);
    void SetMax(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType);
    void SetDefValue(const Variant& theValue);

    // Read Value, Min or Max converted by the variant's rules; an unset bound reads as empty.
    bool GetValue_bool(TIEProc_EX_Filter_Param_QueryType qt) const;
    uint8_t GetValue_byte(TIEProc_EX_Filter_Param_QueryType qt) const;       // low 8 bits of the integer
    int32_t GetValue_int(TIEProc_EX_Filter_Param_QueryType qt) const;
    uint32_t GetValue_Cardinal(TIEProc_EX_Filter_Param_QueryType qt) const;  // the integer's 32 bits unsigned
    float GetValue_single(TIEProc_EX_Filter_Param_QueryType qt) const;      // the double narrowed
    double GetValue_double(TIEProc_EX_Filter_Param_QueryType qt) const;
    std::string GetValue_string(TIEProc_EX_Filter_Param_QueryType qt) const;
    // Always reads Value (qt is ignored), as braced GUID text; EConvertError otherwise.
    rtl::TGUID GetValue_GUID(TIEProc_EX_Filter_Param_QueryType qt) const;

    // theMin and theMax read Min and Max; bSuccess tells whether both bounds were set.
    void GetMinMax_bool(bool& theMin, bool& theMax, bool& bSuccess) const;
    void GetMinMax_byte(uint8_t& theMin, uint8_t& theMax, bool& bSuccess) const;
    void GetMinMax_int(int32_t& theMin, int32_t& theMax, bool& bSuccess) const;
    void GetMinMax_Cardinal(uint32_t& theMin, uint32_t& theMax, bool& bSuccess) const;
    void GetMinMax_single(float& theMin, float& theMax, bool& bSuccess) const;
    void GetMinMax_double(double& theMin, double& theMax, bool& bSuccess) const;
    void GetMinMax_string(std::string& theMin, std::string& theMax, bool& bSuccess) const;

    // A default exists, a value was set, and the two are equal as numbers (integer 0 equals 0.0).
    bool ValueIsDefault() const;
    // The two values have the same kind and are equal (integer 1 and 1.0 are not).
    bool SameValue(const TIEProc_EX_Filter_Param* theParam) const;

    // Copies every field from another parameter; anything else raises "Source is not a ...".
    void Assign(const rtl::TObject* source);

private:
    const Variant& Query(TIEProc_EX_Filter_Param_QueryType qt) const;

    bool fIsFlag = false;
    TIEProc_EX_Filter_Param_Type fValueType = pt_Variant;
    Variant fValue, fMin, fMax, fDefValue;
    bool fValueAssigned = false;
    bool fDefValueAssigned = false;
    bool fMinAssigned = false;
    bool fMaxAssigned = false;
};

// The parameters of one filter in insertion order (owned), plus the no-change subset: the
// parameters whose defaults together mean the filter changes nothing.
class TIEProc_EX_Filter_Params : public rtl::TPersistent {
public:
    TIEProc_EX_Filter_Params() = default;
    ~TIEProc_EX_Filter_Params() override;
    TIEProc_EX_Filter_Params(const TIEProc_EX_Filter_Params&) = delete;
    TIEProc_EX_Filter_Params& operator=(const TIEProc_EX_Filter_Params&) = delete;

    std::string ClassName() const override { return "TIEProc_EX_Filter_Params"; }

    // No default, no value.
    TIEProc_EX_Filter_Param* AddParam(const std::string& theName, TIEProc_EX_Filter_Param_Type theValueType);
    // With a default, and the value set to it.
    TIEProc_EX_Filter_Param* AddParam(const std::string& theName, TIEProc_EX_Filter_Param_Type theValueType,
                                      const Variant& theDefValue);
    TIEProc_EX_Filter_Param* AddFlagParam(const std::string& theName, TIEProc_EX_Filter_Param_Type theValueType);

    // The first parameter of exactly this name (case-sensitive); null when there is none.
    TIEProc_EX_Filter_Param* Param_Byname(const std::string& paramname) const;
    void ClearParams(bool bClearFlags, bool bClearNormalParams);
    // Replaces the no-change list; every item must have a default and belong to this list,
    // else an assertion fails and the previous no-change list stays.
    void DefineDefNoChangesParams(const std::vector<TIEProc_EX_Filter_Param*>* listOfDefNoChanges);
    bool IsParamDefNoChange(const TIEProc_EX_Filter_Param* param) const;
    const std::vector<TIEProc_EX_Filter_Param*>& DefaultNoChangeParams() const { return fDefaultNoChangeParams; }

    // Deep copy: new parameter objects, the no-change list rebuilt in parameter order.
    void Assign(const rtl::TObject* source);

    TIEProc_EX_Filter_Param* GetParam(int idx) const;
    // Copies theParam into the parameter at idx; the object at idx stays.
    void SetParam(int idx, const TIEProc_EX_Filter_Param* theParam);
    int Count() const { return fParamsList.Count(); }

private:
    void CheckIndex(int idx) const;
    void RemoveFromNoChange(const TIEProc_EX_Filter_Param* p);

    rtl::TObjectList<TIEProc_EX_Filter_Param> fParamsList{true};
    std::vector<TIEProc_EX_Filter_Param*> fDefaultNoChangeParams; // owns nothing
};

// ---- Filters ----

enum TIEProc_EX_Filter_MultiThreadEnabled : uint8_t { mtAlwaysEnabled, mtEnabledExceptPreview, mtDisabled };

enum TIEProc_EX_Filter_Channels_Flags : uint8_t { ch_Red, ch_Green, ch_Blue, ch_Alpha };
// Bit n stands for the n-th flag.
using TIEProc_EX_Filter_Channels_Flags_Set = uint8_t;
constexpr TIEProc_EX_Filter_Channels_Flags_Set ChannelsSet(std::initializer_list<TIEProc_EX_Filter_Channels_Flags> flags) {
    TIEProc_EX_Filter_Channels_Flags_Set s = 0;
    for (auto f : flags) s = static_cast<TIEProc_EX_Filter_Channels_Flags_Set>(s | (1u << f));
    return s;
}

using TIEProc_EX_Filter_Progress_Event = rtl::TMethodEvent<int>;

// The flag parameters every filter starts with; the processing component sets them before a run.
inline constexpr const char* FlagParam_FullApply = "Flags_ID1_FullApply";
inline constexpr const char* FlagParam_PreviewID = "Flags_ID2_PreviewID";
inline constexpr const char* FlagParam_PreviewScale = "Flags_ID3_PreviewScale";

class TIEProc_EX_Filter : public rtl::TPersistent {
public:
    // ID 0, empty name, active, red/green/blue channels, and the three flag parameters.
    TIEProc_EX_Filter();
    ~TIEProc_EX_Filter() override;
    TIEProc_EX_Filter(const TIEProc_EX_Filter&) = delete;
    TIEProc_EX_Filter& operator=(const TIEProc_EX_Filter&) = delete;

    std::string ClassName() const override { return "TIEProc_EX_Filter"; }
    // A new filter of the same class with the same content (UserCaption included, lock count 0).
    // Every derived class overrides it, usually as `return CloneAs<ThisClass>();`.
    virtual std::unique_ptr<TIEProc_EX_Filter> Clone() const;

    int32_t ID = 0;
    std::string Name;
    std::string UserCaption;
    bool Active = true;
    TIEProc_EX_Filter_Channels_Flags_Set Channels_Flags = ChannelsSet({ch_Red, ch_Green, ch_Blue});
    TIEProc_EX_Filter_Progress_Event OnFilterProgress;
    rtl::TNotifyEvent OnFilterUpdate;

    TIEProc_EX_Filter_Params* Params() const { return fParams.get(); }
    bool Locked() const { return fUpdLock > 0; }
    int UpdateLockCount() const { return fUpdLock; }

    void ClearFlags();   // deletes the flag parameters
    void ClearParams();  // deletes every other parameter
    // SetValue of the named parameter with its own declared type; an unknown name does nothing.
    void SetParamValue(const std::string& theParamName, const Variant& theValue);
    void AssignParams(const TIEProc_EX_Filter_Params* srcparams);
    // Params (deep), Name, ID, Channels_Flags, Active and both events; not UserCaption nor the
    // lock count. Anything but a filter raises "Cannot assign to a TIEProc_EX_Filter".
    void Assign(const rtl::TObject* source);

    // Fires OnFilterUpdate when active, unlocked and assigned.
    void Update();
    void Update_Lock();
    // The count never drops below 0; DoUpdate calls Update even at 0.
    void Update_Unlock(bool DoUpdate);

    // How the engine may split the filter into strips, by ID (inclusive rectangle).
    virtual void GetMultiThreadInfo(const TRect& EditedRect, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled,
                                    uint32_t& theOverlap, bool& bAutoOverlap);

protected:
    template <class T>
    std::unique_ptr<TIEProc_EX_Filter> CloneAs() const {
        auto c = std::make_unique<T>();
        CopyInto(*c);
        return c;
    }
    void CopyInto(TIEProc_EX_Filter& dest) const;

private:
    std::unique_ptr<TIEProc_EX_Filter_Params> fParams;
    int fUpdLock = 0;
};

// Extension point: the engine calls Process for filters of this family whose ID it does not know.
class TIEProc_EX_Filter_BaseCustom : public TIEProc_EX_Filter {
public:
    std::string ClassName() const override { return "TIEProc_EX_Filter_BaseCustom"; }
    std::unique_ptr<TIEProc_EX_Filter> Clone() const override { return CloneAs<TIEProc_EX_Filter_BaseCustom>(); }
    // Runs the filter on the inclusive rectangle of the bitmap in place; the base does nothing.
    virtual void Process(pictor::TIEBitmap* bitmap, const TRect& EditRect, double previewScaleFactor,
                         const pictor::TIEProgressEvent& FilterProgress);
    virtual void Abort() {}
};

// ---- Collections ----

// Filters in chain order, owned.
class TIEProc_EX_Filter_Collection : public rtl::TPersistent {
public:
    TIEProc_EX_Filter_Collection() = default;
    ~TIEProc_EX_Filter_Collection() override;
    TIEProc_EX_Filter_Collection(const TIEProc_EX_Filter_Collection&) = delete;
    TIEProc_EX_Filter_Collection& operator=(const TIEProc_EX_Filter_Collection&) = delete;

    std::string ClassName() const override { return "TIEProc_EX_Filter_Collection"; }

    std::string Name;
    std::string UserCaption;
    rtl::TNotifyEvent OnFilterUpdate;

    // Appends a plain filter (a placeholder that SetFilter may replace) and returns it.
    TIEProc_EX_Filter* AddFilter();
    TIEProc_EX_Filter* GetFilter(int idx) const;
    // Puts theFilter at idx and frees the one that stood there; the collection owns theFilter
    // from then on. The filter already at idx changes nothing; a null filter or one held at
    // another index is refused by assertion (and stays with its owner).
    void SetFilter(int idx, TIEProc_EX_Filter* theFilter);
    int Count() const { return fFilters.Count(); }
    bool Locked() const { return fUpdLock > 0; }
    int UpdateLockCount() const { return fUpdLock; }

    // Fires OnFilterUpdate when unlocked and assigned, whatever the filters' Active flags.
    void Update();
    void Update_Lock();
    void Update_Unlock(bool DoUpdate);

    // From another collection: a deep copy of its filters (Clone) and its OnFilterUpdate; name,
    // caption and lock count stay. Any other source raises the class library's assignment error.
    void Assign(const rtl::TPersistent* Source) override;

private:
    void CheckIndex(int idx) const;

    rtl::TObjectList<TIEProc_EX_Filter> fFilters{true};
    int fUpdLock = 0;
};

} // namespace qorvcomps
