// The cut-out window's artwork: tool glyphs drawn in code and the about picture drawn at build
// time (generate_splash_art), no outside images.
#pragma once

#include "platform/rtl/Graphics.h"

namespace snipvex {

enum class TGlyph {
    Hand, Cut, Rectangle, Ellipse, Lasso, Wand, WandSettings, Feather, Inverse, Deselect, Open, Save, Restore, Eraser
};

// A size x size pf32bit glyph, transparent around the shape.
rtl::TBitmap DrawGlyph(TGlyph glyph, int size);

// The about picture (646 x 367) as JPEG bytes.
struct TAboutPicture {
    const unsigned char* Data;
    unsigned long Size;
};
TAboutPicture AboutPicture();
// The about box's own window icon (drawn at build time): a blue-green square with a white "i",
// apart from the program's icon.
rtl::TBitmap AboutIcon();

} // namespace snipvex
