// Text as the desktop shows it: the one table that maps the font names our forms use to the
// desktop's families, the pixel size a TFont asks for, and the text service behind the canvas
// and the controls. The toolkit installs the service; without it (headless) the canvas keeps its
// built-in 5 x 7 font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Graphics.h"

namespace vcl {

// The desktop family a font name stands for; AsNamed hands the name to the toolkit unchanged.
enum class TFontFamilyKind { Sans, Serif, Mono, AsNamed };

struct TFontMapEntry {
    const char* Name;
    TFontFamilyKind Kind;
};

// The font table: every name the forms use, and the desktop family each is shown with.
const TFontMapEntry* FontTable(size_t& count);
// By the table, names compared without case; a name not in it is AsNamed.
TFontFamilyKind FontFamilyKind(const std::string& name);

// What a TFont asks of the desktop.
struct TFontRequest {
    TFontFamilyKind Kind = TFontFamilyKind::Sans;
    std::string Family; // the TFont's name
    // Character (em) height in pixels; with CellHeight, ascent plus descent in pixels instead.
    int PixelSize = 11;
    bool CellHeight = false;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

// A negative Height is pixels of character height, a positive one pixels of cell height; a
// Height of 0 takes Size in points at pixelsPerInch (a Size below 1 counts as 8 points).
TFontRequest ResolveFont(const TFont& font, int pixelsPerInch);

struct TTextMetrics {
    int Width = 0;  // the advance, widened to hold every pixel of ink (plus one clear column)
    int Height = 0; // the font's line: the same for every string of the font
    int Ascent = 0; // top of the line to the baseline
};

// Rows of b, g, r (and a fourth byte) pixels to draw text on.
struct TTextTarget {
    uint8_t* Rows = nullptr; // the first row
    ptrdiff_t Stride = 0;
    int Width = 0, Height = 0;
    int BytesPerPixel = 3; // 3 or 4
};

// Measures and draws text with the desktop's fonts. Draw puts the top of the line at y and the
// text in the font's colour, antialiased over what is there, only inside clip; a 4-byte target
// keeps its fourth byte. Called from any thread.
class TTextService {
public:
    virtual ~TTextService() = default;
    virtual int PixelsPerInch() const = 0;
    virtual TTextMetrics Measure(const TFont& font, const std::string& text) const = 0;
    virtual void Draw(const TTextTarget& target, const TRect& clip, int x, int y, const TFont& font,
                      const std::string& text) const = 0;
};

// The installed service (null headless). The installer keeps it alive until it installs null.
void SetTextService(const TTextService* service);
const TTextService* TextService();

// The rows of a pf24bit or pf32bit bitmap as a text target.
TTextTarget TextTargetOf(TBitmap& bitmap);

} // namespace vcl
