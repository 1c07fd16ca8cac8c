/*
 * Implements the filter model declared in the header. A parameter holds a variant value, minimum,
 * maximum and default, each with its own assigned flag. A parameter list owns its parameters and
 * keeps a non-owning no-change subset of them. A filter starts with three flag parameters and
 * counts update locks. A collection owns filters in chain order. Copying flows downward: a
 * collection clones each filter, a filter's Assign deep-copies its list, and the list copies each
 * parameter through the parameter's Assign. Update events fire only while the lock count is zero,
 * and GetMultiThreadInfo derives strip hints from the filter ID and radius parameters.
 */
#include "QorvComps_Proc_Filter_Types.h"

#include <algorithm>
#include <cmath>

namespace qorvcomps {

// ---- TIEProc_EX_Filter_Param ----

TIEProc_EX_Filter_Param::TIEProc_EX_Filter_Param(bool bIsFlag, std::string theName,
                                                 TIEProc_EX_Filter_Param_Type theValueType,
                                                 const Variant& theDefValue, bool bHasDefValue)
    : Name(std::move(theName)), fIsFlag(bIsFlag), fValueType(theValueType), fDefValue(theDefValue),
      fDefValueAssigned(bHasDefValue) {}

// The declared type is overwritten here, so SetMin or SetMax called afterwards must pass this new
// type or their assertion fails. When bounds are set, SetValue has to come first.
void TIEProc_EX_Filter_Param::SetValue(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType) {
    fValue = theValue;
    fValueType = theType;
    fValueAssigned = true;
}

// Checked against the declared type at call time. Min and Max are never compared with the value or
// with each other.
void TIEProc_EX_Filter_Param::SetMin(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType) {
    RTL_ASSERT(theType == fValueType);
    fMin = theValue;
    fMinAssigned = true;
}

void TIEProc_EX_Filter_Param::SetMax(const Variant& theValue, TIEProc_EX_Filter_Param_Type theType) {
    RTL_ASSERT(theType == fValueType);
    fMax = theValue;
    fMaxAssigned = true;
}

// Marks the default as present (Has_Default becomes true) but leaves the current value and the
// declared type untouched.
void TIEProc_EX_Filter_Param::SetDefValue(const Variant& theValue) {
    fDefValue = theValue;
    fDefValueAssigned = true;
}

// Returns a reference. An unset bound is a default-constructed Variant and therefore reads as
// empty; an out-of-range query value gets the shared static empty variant.
const Variant& TIEProc_EX_Filter_Param::Query(TIEProc_EX_Filter_Param_QueryType qt) const {
    static const Variant kNothing;
    switch (qt) {
        case qt_Value: return fValue;
        case qt_Min: return fMin;
        case qt_Max: return fMax;
    }
    return kNothing; // a query value outside the three reads nothing
}

bool TIEProc_EX_Filter_Param::GetValue_bool(TIEProc_EX_Filter_Param_QueryType qt) const {
    return Query(qt).AsBoolean();
}

// Keeps only the low 8 bits of the integer: 300 reads as 44 (300 - 256), and -1 reads as 255.
uint8_t TIEProc_EX_Filter_Param::GetValue_byte(TIEProc_EX_Filter_Param_QueryType qt) const {
    return static_cast<uint8_t>(static_cast<uint32_t>(Query(qt).AsInteger()) & 0xFFu);
}

int32_t TIEProc_EX_Filter_Param::GetValue_int(TIEProc_EX_Filter_Param_QueryType qt) const {
    return Query(qt).AsInteger();
}

// Reinterprets the 32-bit integer as unsigned, so -1 reads as 4294967295.
uint32_t TIEProc_EX_Filter_Param::GetValue_Cardinal(TIEProc_EX_Filter_Param_QueryType qt) const {
    return static_cast<uint32_t>(Query(qt).AsInteger());
}

float TIEProc_EX_Filter_Param::GetValue_single(TIEProc_EX_Filter_Param_QueryType qt) const {
    return static_cast<float>(Query(qt).AsDouble());
}

double TIEProc_EX_Filter_Param::GetValue_double(TIEProc_EX_Filter_Param_QueryType qt) const {
    return Query(qt).AsDouble();
}

std::string TIEProc_EX_Filter_Param::GetValue_string(TIEProc_EX_Filter_Param_QueryType qt) const {
    return Query(qt).AsString();
}

rtl::TGUID TIEProc_EX_Filter_Param::GetValue_GUID(TIEProc_EX_Filter_Param_QueryType) const {
    return rtl::StringToGUID(fValue.AsString());
}

// Both outputs are written even when bSuccess is false; in that case they hold conversions of
// empty variants.
void TIEProc_EX_Filter_Param::GetMinMax_bool(bool& theMin, bool& theMax, bool& bSuccess) const {
    theMin = GetValue_bool(qt_Min);
    theMax = GetValue_bool(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_byte(uint8_t& theMin, uint8_t& theMax, bool& bSuccess) const {
    theMin = GetValue_byte(qt_Min);
    theMax = GetValue_byte(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_int(int32_t& theMin, int32_t& theMax, bool& bSuccess) const {
    theMin = GetValue_int(qt_Min);
    theMax = GetValue_int(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_Cardinal(uint32_t& theMin, uint32_t& theMax, bool& bSuccess) const {
    theMin = GetValue_Cardinal(qt_Min);
    theMax = GetValue_Cardinal(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_single(float& theMin, float& theMax, bool& bSuccess) const {
    theMin = GetValue_single(qt_Min);
    theMax = GetValue_single(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_double(double& theMin, double& theMax, bool& bSuccess) const {
    theMin = GetValue_double(qt_Min);
    theMax = GetValue_double(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

void TIEProc_EX_Filter_Param::GetMinMax_string(std::string& theMin, std::string& theMax, bool& bSuccess) const {
    theMin = GetValue_string(qt_Min);
    theMax = GetValue_string(qt_Max);
    bSuccess = fMinAssigned && fMaxAssigned;
}

// A parameter added without a default always answers false, even when its value happens to be 0.
bool TIEProc_EX_Filter_Param::ValueIsDefault() const {
    return fDefValueAssigned && fValueAssigned && fValue.NumericEquals(fDefValue);
}

// A null parameter compares as different.
bool TIEProc_EX_Filter_Param::SameValue(const TIEProc_EX_Filter_Param* theParam) const {
    return theParam && fValue.SameValue(theParam->fValue);
}

// Also copies ID, Name and UserCaption, unlike the filter's Assign, which leaves UserCaption
// alone. Self-assignment returns early.
void TIEProc_EX_Filter_Param::Assign(const rtl::TObject* source) {
    const auto* src = dynamic_cast<const TIEProc_EX_Filter_Param*>(source);
    if (!src) throw rtl::Exception("Source is not a TIEProc_EX_Filter_Param");
    if (src == this) return;
    fIsFlag = src->fIsFlag;
    fValueType = src->fValueType;
    fValue = src->fValue;
    fMin = src->fMin;
    fMax = src->fMax;
    fDefValue = src->fDefValue;
    fValueAssigned = src->fValueAssigned;
    fDefValueAssigned = src->fDefValueAssigned;
    fMinAssigned = src->fMinAssigned;
    fMaxAssigned = src->fMaxAssigned;
    ID = src->ID;
    Name = src->Name;
    UserCaption = src->UserCaption;
}

// ---- TIEProc_EX_Filter_Params ----

TIEProc_EX_Filter_Params::~TIEProc_EX_Filter_Params() {
    // The non-owning no-change list is emptied first, so it never holds pointers to parameters
    // that the owning list is about to free.
    fDefaultNoChangeParams.clear();
    fParamsList.Clear();
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddParam(const std::string& theName,
                                                            TIEProc_EX_Filter_Param_Type theValueType) {
    // The Variant(0) default is stored but flagged as absent, so Has_Default is false and the
    // value stays unassigned.
    auto* p = new TIEProc_EX_Filter_Param(false, theName, theValueType, Variant(0), false);
    fParamsList.Add(p);
    return p;
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddParam(const std::string& theName,
                                                            TIEProc_EX_Filter_Param_Type theValueType,
                                                            const Variant& theDefValue) {
    auto* p = new TIEProc_EX_Filter_Param(false, theName, theValueType, theDefValue, true);
    fParamsList.Add(p);
    // The value starts equal to the default, so ValueIsDefault is true right after creation.
    p->SetValue(theDefValue, theValueType);
    return p;
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddFlagParam(const std::string& theName,
                                                                TIEProc_EX_Filter_Param_Type theValueType) {
    // Flag parameters start with no default and no value; the filter constructor assigns their
    // values.
    auto* p = new TIEProc_EX_Filter_Param(true, theName, theValueType, Variant(0), false);
    fParamsList.Add(p);
    return p;
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::Param_Byname(const std::string& paramname) const {
    // A linear scan where the first match wins, so a later parameter with a duplicate name can
    // never be found.
    for (int i = 0; i < fParamsList.Count(); ++i)
        if (fParamsList[i]->Name == paramname) return fParamsList[i];
    return nullptr;
}

void TIEProc_EX_Filter_Params::RemoveFromNoChange(const TIEProc_EX_Filter_Param* p) {
    // The erase-remove idiom drops every occurrence of p, not just the first one.
    fDefaultNoChangeParams.erase(std::remove(fDefaultNoChangeParams.begin(), fDefaultNoChangeParams.end(), p),
                                 fDefaultNoChangeParams.end());
}

void TIEProc_EX_Filter_Params::ClearParams(bool bClearFlags, bool bClearNormalParams) {
    // Runs backwards so that Delete(i) shifting later items never skips one. Passing false for
    // both arguments deletes nothing.
    for (int i = fParamsList.Count() - 1; i >= 0; --i) {
        TIEProc_EX_Filter_Param* p = fParamsList[i];
        if ((bClearFlags && p->IsFlag()) || (bClearNormalParams && !p->IsFlag())) {
            // Taken out of the no-change list before deletion so that list keeps no dangling
            // pointer.
            RemoveFromNoChange(p);
            fParamsList.Delete(i);
        }
    }
}

void TIEProc_EX_Filter_Params::DefineDefNoChangesParams(
    const std::vector<TIEProc_EX_Filter_Param*>* listOfDefNoChanges) {
    RTL_ASSERT(listOfDefNoChanges != nullptr);
    // Every item is checked before anything changes, so a failure keeps the old list.
    for (TIEProc_EX_Filter_Param* p : *listOfDefNoChanges) {
        RTL_ASSERT_MSG(p != nullptr && p->Has_Default(), "Parameter has no default Value");
        RTL_ASSERT_MSG(fParamsList.IndexOf(p) >= 0, "Parameter not present");
    }
    fDefaultNoChangeParams = *listOfDefNoChanges;
}

bool TIEProc_EX_Filter_Params::IsParamDefNoChange(const TIEProc_EX_Filter_Param* param) const {
    return std::find(fDefaultNoChangeParams.begin(), fDefaultNoChangeParams.end(), param) !=
           fDefaultNoChangeParams.end();
}

// Self-assignment returns early. A source that is not a parameter list throws before anything
// changes.
void TIEProc_EX_Filter_Params::Assign(const rtl::TObject* source) {
    const auto* src = dynamic_cast<const TIEProc_EX_Filter_Params*>(source);
    if (!src) throw rtl::Exception("Cannot assign to a TIEProc_EX_Filter_Params");
    if (src == this) return;
    // Build the copy aside first: nothing here keeps a pointer into the old list.
    std::vector<std::unique_ptr<TIEProc_EX_Filter_Param>> copies;
    std::vector<TIEProc_EX_Filter_Param*> noChange;
    copies.reserve(static_cast<size_t>(src->Count()));
    for (int i = 0; i < src->Count(); ++i) {
        const TIEProc_EX_Filter_Param* sp = src->fParamsList[i];
        auto np = std::make_unique<TIEProc_EX_Filter_Param>();
        np->Assign(sp);
        // The source's no-change entries point at the source's objects, so membership is rebuilt
        // from the new copies in parameter order.
        if (src->IsParamDefNoChange(sp)) {
            np->SetDefValue(sp->DefValue());
            noChange.push_back(np.get());
        }
        copies.push_back(std::move(np));
    }
    // Old parameters are freed only once every copy exists; release then hands each copy to the
    // owning list.
    fDefaultNoChangeParams.clear();
    fParamsList.Clear();
    for (auto& c : copies) fParamsList.Add(c.release());
    fDefaultNoChangeParams = std::move(noChange);
}

// Only the upper bound is asserted; a negative index throws, e.g. "List index out of bounds (-1)".
void TIEProc_EX_Filter_Params::CheckIndex(int idx) const {
    RTL_ASSERT(idx < Count());
    if (idx < 0) throw rtl::EListError("List index out of bounds (" + std::to_string(idx) + ")");
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::GetParam(int idx) const {
    CheckIndex(idx);
    return fParamsList[idx];
}

void TIEProc_EX_Filter_Params::SetParam(int idx, const TIEProc_EX_Filter_Param* theParam) {
    CheckIndex(idx);
    // Copies into the existing object, so pointers held in the no-change list stay valid. A null
    // source or a non-parameter throws from the parameter's Assign.
    fParamsList[idx]->Assign(theParam);
}

// ---- TIEProc_EX_Filter ----

TIEProc_EX_Filter::TIEProc_EX_Filter() : fParams(std::make_unique<TIEProc_EX_Filter_Params>()) {
    // The three flags are created before anything else, so any parameter added later follows them.
    // FullApply starts true, PreviewID starts as the null GUID's text, and PreviewScale starts at
    // 1.0.
    fParams->AddFlagParam(FlagParam_FullApply, pt_boolean)->SetValue(Variant(true), pt_boolean);
    fParams->AddFlagParam(FlagParam_PreviewID, pt_string)
        ->SetValue(Variant(rtl::GUIDToString(rtl::GUID_NULL)), pt_string);
    // Fixed point 1.0, read as a double.
    fParams->AddFlagParam(FlagParam_PreviewScale, pt_double)->SetValue(Variant::Fixed(10000), pt_double);
}

TIEProc_EX_Filter::~TIEProc_EX_Filter() = default;

// The base clone, which yields a plain TIEProc_EX_Filter.
std::unique_ptr<TIEProc_EX_Filter> TIEProc_EX_Filter::Clone() const { return CloneAs<TIEProc_EX_Filter>(); }

void TIEProc_EX_Filter::CopyInto(TIEProc_EX_Filter& dest) const {
    // Assign skips UserCaption, so it is copied here. The destination's lock count is left as it
    // is (0 for a fresh object).
    dest.Assign(this);
    dest.UserCaption = UserCaption;
}

void TIEProc_EX_Filter::ClearFlags() { fParams->ClearParams(true, false); }

void TIEProc_EX_Filter::ClearParams() { fParams->ClearParams(false, true); }

void TIEProc_EX_Filter::SetParamValue(const std::string& theParamName, const Variant& theValue) {
    // An unknown name is silently ignored. Passing the parameter's own type keeps its declared
    // type unchanged.
    if (TIEProc_EX_Filter_Param* p = fParams->Param_Byname(theParamName)) p->SetValue(theValue, p->ValueType());
}

void TIEProc_EX_Filter::AssignParams(const TIEProc_EX_Filter_Params* srcparams) { fParams->Assign(srcparams); }

void TIEProc_EX_Filter::Assign(const rtl::TObject* source) {
    const auto* src = dynamic_cast<const TIEProc_EX_Filter*>(source);
    if (!src) throw rtl::Exception("Cannot assign to a TIEProc_EX_Filter");
    if (src == this) return;
    // Parameters are deep-copied first; the event handlers are then shared, so the copy notifies
    // the same receivers.
    AssignParams(src->Params());
    Name = src->Name;
    ID = src->ID;
    Channels_Flags = src->Channels_Flags;
    Active = src->Active;
    OnFilterProgress = src->OnFilterProgress;
    OnFilterUpdate = src->OnFilterUpdate;
}

void TIEProc_EX_Filter::Update() {
    if (Active && !Locked() && OnFilterUpdate.Assigned()) OnFilterUpdate(this);
}

void TIEProc_EX_Filter::Update_Lock() { ++fUpdLock; }

// Clamped at 0, so extra unlocks are harmless. With DoUpdate, Update still fires nothing while
// other locks remain.
void TIEProc_EX_Filter::Update_Unlock(bool DoUpdate) {
    fUpdLock = std::max(0, fUpdLock - 1);
    if (DoUpdate) Update();
}

void TIEProc_EX_Filter::GetMultiThreadInfo(const TRect& EditedRect, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled,
                                           uint32_t& theOverlap, bool& bAutoOverlap) {
    // Widths in 64 bits: a rectangle near the int32 limits must not overflow.
    const int64_t w = int64_t(EditedRect.Right) - EditedRect.Left + 1;
    // Inclusive sizes: for a rectangle from (0,0) to (999,499), w is 1000 and h is 500, so s100 is
    // 15 and s50 is 30.
    const int64_t h = int64_t(EditedRect.Bottom) - EditedRect.Top + 1;
    const int64_t s100 = (w + h) / 100;
    const int64_t s50 = (w + h) / 50;
    // The lookup is case-sensitive: IDs 1 to 4 need "Radius", while 1000001 and 1000002 need
    // "RADIUS".
    auto radiusOf = [this](const char* name) -> const TIEProc_EX_Filter_Param* {
        const TIEProc_EX_Filter_Param* p = fParams->Param_Byname(name);
        RTL_ASSERT_MSG(p != nullptr, "Parameter not present");
        return p;
    };
    auto toOverlap = [](int64_t v) -> uint32_t {
        // Clamps into the uint32 range, so a negative or huge value cannot wrap.
        return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
    };

    // These defaults stand for any ID that no branch below matches.
    MtEnabled = mtDisabled;
    theOverlap = 0;
    bAutoOverlap = false;
    const int32_t id = ID;
    if (id >= 1 && id <= 4) {
        // The radius is widened by 10% and rounded. With Radius 20 and the rectangle above, r1 is
        // 22 and the overlap is max(5, 15, 22) = 22; with Radius 3, r1 is 3 and the overlap is 15.
        const double r1 = std::nearbyint(static_cast<double>(radiusOf("Radius")->GetValue_int(qt_Value)) * 1.1);
        MtEnabled = mtEnabledExceptPreview;
        theOverlap = toOverlap(std::max({int64_t(5), s100, static_cast<int64_t>(r1)}));
        bAutoOverlap = true;
    } else if (id == 5) {
        // Strips are allowed with no overlap and no auto overlap.
        MtEnabled = mtAlwaysEnabled;
    } else if (id == 6) {
        // An overlap is reported, but MtEnabled stays mtDisabled and bAutoOverlap stays false.
        theOverlap = toOverlap(std::max(int64_t(10), s50));
    } else if (id == 1000001 || id == 1000002) {
        const int64_t r2 = radiusOf("RADIUS")->GetValue_int(qt_Value);
        MtEnabled = mtAlwaysEnabled;
        // The radius is used unwidened: RADIUS 40 with the rectangle above gives max(5, 15, 40) =
        // 40.
        theOverlap = toOverlap(std::max({int64_t(5), s100, r2}));
        bAutoOverlap = true;
    } else if ((id >= 1000003 && id <= 1000011) || (id >= 1000013 && id <= 1000019) || id == 1000021) {
        MtEnabled = mtAlwaysEnabled;
    } else if (id == 1000012) {
        MtEnabled = mtAlwaysEnabled;
        theOverlap = 5;
        bAutoOverlap = true;
    } else if (id == 1000025) {
        MtEnabled = mtAlwaysEnabled;
        theOverlap = toOverlap(std::max(int64_t(10), s50));
        bAutoOverlap = true;
    }
    // 1000020, 1000022..1000024 and every other ID: disabled, 0, False.
}

// The base implementation leaves the bitmap unchanged.
void TIEProc_EX_Filter_BaseCustom::Process(pictor::TIEBitmap*, const TRect&, double, const pictor::TIEProgressEvent&) {}

// ---- TIEProc_EX_Filter_Collection ----

TIEProc_EX_Filter_Collection::~TIEProc_EX_Filter_Collection() = default;

TIEProc_EX_Filter* TIEProc_EX_Filter_Collection::AddFilter() {
    // The new filter has ID 0, is owned by the collection and keeps only its three flag
    // parameters.
    auto* f = new TIEProc_EX_Filter();
    fFilters.Add(f);
    return f;
}

void TIEProc_EX_Filter_Collection::CheckIndex(int idx) const {
    RTL_ASSERT(idx < Count());
    if (idx < 0) throw rtl::EListError("List index out of bounds (" + std::to_string(idx) + ")");
}

TIEProc_EX_Filter* TIEProc_EX_Filter_Collection::GetFilter(int idx) const {
    CheckIndex(idx);
    return fFilters[idx];
}

void TIEProc_EX_Filter_Collection::SetFilter(int idx, TIEProc_EX_Filter* theFilter) {
    CheckIndex(idx);
    // Checked before the assertions, so re-setting the filter already at idx is a no-op even for
    // the same pointer.
    if (fFilters[idx] == theFilter) return; // freeing it would leave the list pointing at freed memory
    RTL_ASSERT(theFilter != nullptr);
    RTL_ASSERT(fFilters.IndexOf(theFilter) < 0); // one filter, one owner, one place
    fFilters.SetItem(idx, theFilter);
}

void TIEProc_EX_Filter_Collection::Update() {
    // Does not consult any filter's Active flag.
    if (!Locked() && OnFilterUpdate.Assigned()) OnFilterUpdate(this);
}

void TIEProc_EX_Filter_Collection::Update_Lock() { ++fUpdLock; }

void TIEProc_EX_Filter_Collection::Update_Unlock(bool DoUpdate) {
    fUpdLock = std::max(0, fUpdLock - 1);
    if (DoUpdate) Update();
}

void TIEProc_EX_Filter_Collection::Assign(const rtl::TPersistent* Source) {
    const auto* src = dynamic_cast<const TIEProc_EX_Filter_Collection*>(Source);
    // Non-collections are passed to the base TPersistent::Assign.
    if (!src) {
        rtl::TPersistent::Assign(Source);
        return;
    }
    if (src == this) return;
    // Copies made first: a failing Clone leaves this collection as it was.
    std::vector<std::unique_ptr<TIEProc_EX_Filter>> copies;
    copies.reserve(static_cast<size_t>(src->Count()));
    // The virtual Clone keeps each filter's class, so catalogue filters stay findable by
    // dynamic_cast.
    for (int i = 0; i < src->Count(); ++i) copies.push_back(src->fFilters[i]->Clone());
    // The old filters are freed only after every clone succeeded. Name and UserCaption are not
    // copied.
    fFilters.Clear();
    for (auto& c : copies) fFilters.Add(c.release());
    OnFilterUpdate = src->OnFilterUpdate;
}

} // namespace qorvcomps
