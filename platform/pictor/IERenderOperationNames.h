// The blend operations' names as the windows' blend lists show them: line i names operation i,
// from ielNormal to ielLuminosity; the six members above it have no line.
#pragma once

#include "IETypes.h"

namespace pictor {

inline constexpr int kIEListedRenderOperations = ielLuminosity + 1;

inline constexpr const char* IERenderOperationNames[kIEListedRenderOperations] = {
    "Normal",         "Add (Additive)", "Sub (Difference)",  "Div",        "Mul",        "OR",
    "AND",            "XOR",            "MAX (Lighten)",     "MIN (Darken)", "Average",  "Screen",
    "Negation",       "Exclusion",      "Overlay",           "HardLight",  "SoftLight",  "XFader",
    "ColorEdge",      "ColorBurn",      "InverseColorDodge", "InverseColorBurn", "SoftDodge", "SoftBurn",
    "Reflect",        "Glow",           "Freeze",            "Eat",        "Subtractive", "Interpolation",
    "Stamp",          "Red",            "Green",             "Blue",       "Hue",        "Saturation",
    "Color",          "Luminosity"};

} // namespace pictor
