// The effects window's button pictures, drawn in code on a canvas (no outside images).
#pragma once

#include "platform/rtl/Graphics.h"

namespace glintor {

enum class TCommandGlyph { Open, Save, HandBack, Reset, Corrections, Rotate, Inverse, Close, Undo, Redo };

// A size x size pf32bit picture, transparent around the drawing.
rtl::TBitmap DrawCommandGlyph(TCommandGlyph glyph, int size = 32);

} // namespace glintor
