// The effect library: the fourteen thumbnail views of the effects window, each with its tab
// caption, its folder under "Effect" beside the program, and what a double-click lays (an overlay
// blended with the category's fixed operation, or for Effect Style a mask layer). The operation
// belongs to the category, not to the folder's name ("BurnColour" blends with HardLight).
#pragma once

#include <string>

#include "platform/pictor/IETypes.h"

namespace glintor {

struct TEffectView {
    const char* Name;    // the thumbnail view's component name
    const char* Caption; // its tab caption, blanks kept
    const char* Folder;  // below the program folder, "/"-joined, exact case
    bool IsMask;         // Effect Style: the thumbnail becomes a mask layer
    pictor::TIERenderOperation Operation; // for the thirteen categories
};

constexpr int kEffectViewCount = 14;
constexpr int kEffectCategoryCount = 13; // the tabs; the last view is the Effect Style column

inline constexpr TEffectView kEffectViews[kEffectViewCount] = {
    {"iemMultiple", "Light Photo Eff", "Effect/Multiple", false, pictor::ielMul},
    {"iemScreen", "Cool Random", "Effect/Screen", false, pictor::ielScreen},
    {"iemHardLight", "Painting  Effect", "Effect/HardLight", false, pictor::ielHardLight},
    {"iemSoftLight", "Soft Light  ", "Effect/SoftLight", false, pictor::ielSoftLight},
    {"imeXFedar", "Canvas Effect", "Effect/XFedar", false, pictor::ielXFader},
    {"imeBurnColour", "Wood Effect", "Effect/BurnColour", false, pictor::ielHardLight},
    {"imeInverseColourBurn", "Multy Color Tone", "Effect/InverseColourBurn", false, pictor::ielXFader},
    {"imeRed", "Red", "Effect/Red", false, pictor::ielRed},
    {"imeGreen", "Green", "Effect/Green", false, pictor::ielGreen},
    {"imeBlue", "Blue", "Effect/Blue", false, pictor::ielBlue},
    {"imeHue", "ColorTone", "Effect/Hue", false, pictor::ielHue},
    {"imeColor", "Double Color", "Effect/Color", false, pictor::ielHue},
    {"imeColorize", "Colorize", "Effect/Colorize", false, pictor::ielColor},
    {"iemEffectStyle", "                 Effect Style                                ", "Effect/EffectStyle", true,
     pictor::ielNormal},
};

// The view of the Effect Style column.
inline constexpr const TEffectView& kEffectStyleView = kEffectViews[kEffectViewCount - 1];

// programFolder (with or without a trailing "/") joined with the view's folder.
std::string EffectFolderPath(const std::string& programFolder, const TEffectView& view);

// The overlay beside a thumbnail: its final ".jpg" (any case) replaced by ".efc" ("Sky.JPG" gives
// "Sky.efc"); "" when the name does not end in ".jpg", so a stray file has no overlay.
std::string OverlayFileName(const std::string& thumbnail);

} // namespace glintor
