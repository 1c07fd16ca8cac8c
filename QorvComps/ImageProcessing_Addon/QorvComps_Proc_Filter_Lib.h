// The filter catalogue: the 28 ready-made filters. Each class only fills in its identity and its
// parameters from one constant table (type, initial value, bounds, default, no-change mark); what
// a filter does is decided by its ID in the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "QorvComps_Proc_Filter_Types.h"

namespace qorvcomps {

// ---- The table ----

// How a catalogue constant is stored in its variant: whole numbers as integers whatever the
// declared type, True/False as booleans, fractions as four-decimal fixed point. None = not set.
enum class TIEProc_EX_CatalogueValueKind : uint8_t { None, Integer, Boolean, Fixed4 };

struct TIEProc_EX_CatalogueValue {
    TIEProc_EX_CatalogueValueKind Kind = TIEProc_EX_CatalogueValueKind::None;
    int64_t Raw = 0; // the integer, 0/1 for a boolean, or the fixed-point value scaled by 10000

    bool IsSet() const { return Kind != TIEProc_EX_CatalogueValueKind::None; }
    // The variant the constructor stores (empty for None).
    Variant ToVariant() const;
};

struct TIEProc_EX_CatalogueParam {
    const char* Name;
    TIEProc_EX_Filter_Param_Type Type;
    TIEProc_EX_CatalogueValue Initial, Min, Max, Default;
    bool NoChange; // listed among the parameters whose defaults mean "no change"
};

struct TIEProc_EX_CatalogueEntry {
    int32_t ID;
    const char* Name;      // also the UserCaption; case-sensitive
    const char* ClassName; // the class that builds this entry
    std::span<const TIEProc_EX_CatalogueParam> Params; // own parameters, in creation order
    bool LiveChain;        // used by the colour-correction window's chain
    std::unique_ptr<TIEProc_EX_Filter> (*Create)(); // a fresh filter of that class
};

// All 28 entries in catalogue order.
std::span<const TIEProc_EX_CatalogueEntry> FilterCatalogue();
// The entry of a catalogue ID; null for any other ID (4, 5 and 1000013 have no class).
const TIEProc_EX_CatalogueEntry* FindCatalogueEntry(int32_t id);
// A fresh filter of the catalogue class of this ID; null for an ID without class.
std::unique_ptr<TIEProc_EX_Filter> CreateCatalogueFilter(int32_t id);

// Fills a freshly constructed filter from its entry: identity, own parameters after the three
// flag parameters, then the no-change list. Called by every catalogue constructor.
void BuildCatalogueFilter(TIEProc_EX_Filter& filter, const TIEProc_EX_CatalogueEntry& entry);

// ---- The classes ----

// Each class derives directly from TIEProc_EX_Filter, adds nothing but its constructor, and
// clones through CloneAs so a copy keeps its class (dynamic_cast still finds it).
#define QORV_CATALOGUE_FILTER(ClassIdent, FilterID)                                                      \
    class ClassIdent : public TIEProc_EX_Filter {                                                        \
    public:                                                                                              \
        static constexpr int32_t CatalogueID = FilterID;                                                 \
        ClassIdent() { BuildCatalogueFilter(*this, *FindCatalogueEntry(FilterID)); }                     \
        std::string ClassName() const override { return #ClassIdent; }                                   \
        std::unique_ptr<TIEProc_EX_Filter> Clone() const override { return CloneAs<ClassIdent>(); }     \
    }

QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_SmartFlash, 1);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_ReduceHighlights, 2);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_FillBackLight, 3);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_AutoColor, 6);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_UnsharpMask, 1000001);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Blur, 1000002);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_HSLVar, 1000003);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_HSVVar, 1000004);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Negative, 1000005);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_IntensityRGBAll, 1000006);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Intensity, 1000007);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Contrast, 1000008);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Contrast2, 1000009);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_Contrast3, 1000010);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_GammaCorrect, 1000011);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AutoSharp, 1000012);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation, 1000014);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AdjustTint, 1000015);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AdjustSaturation, 1000016);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AdjustTemperature, 1000017);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AdjustLumSatHistogram, 1000018);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_WhiteBalance_coef, 1000019);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_WhiteBalance_Grayworld, 1000020);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt, 1000021);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite, 1000022);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AutoImageEnhance1, 1000023);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AutoImageEnhance2, 1000024);
QORV_CATALOGUE_FILTER(TIEProc_EX_Filter_IE_AutoImageEnhance3, 1000025);

#undef QORV_CATALOGUE_FILTER

} // namespace qorvcomps
