// The per-pixel colour formulas of the 44 layer blend operations. Alpha, opacity and the
// weighting against the lower layer belong to the compositor; here only the colours are mixed.
#pragma once

#include <array>

#include "platform/pictor/IETypes.h"

namespace pictor {

// Blends the upper (source) pixel into the lower (destination) pixel; the source is never
// changed and may be the destination itself. parameter is the destination row index (only
// ielStereoEven and ielStereoOdd read it). An operation above 43 leaves the destination as it was.
void IEBlend(const TRGB& source, TRGB& destination, TIERenderOperation operation, int parameter);

// IEBlend on the b, g, r bytes; both alpha bytes stay as they are.
void IEBlendRGBA(const TRGBA& source, TRGBA& destination, TIERenderOperation operation, int parameter);

// IEBlend over count pixels of one row, the formula chosen once for the whole span. The two
// spans are either the same memory or disjoint. Gives exactly IEBlend's result per pixel.
void IEBlendRow(const TRGB* source, TRGB* destination, int count, TIERenderOperation operation,
                int parameter);

// The cosine table of ielInterpolation: T[i] = round(64 - 64 cos(i pi / 255)), built once.
const std::array<int, 256>& IECosineTab();

} // namespace pictor
