/*
 * Maps the font names forms use to desktop families through a case-folded lookup in kFontTable,
 * and turns a TFont's Height or Size and Style into a TFontRequest. It also holds the process-wide
 * text service as one atomic pointer, and exposes a bitmap's pixel rows as a text target.
 * ResolveFont gets its family through FontFamilyKind, which walks the table with SameNameFolded.
 */
#include "Fonts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <iterator>

namespace vcl {

namespace {

// The names the forms use, shown with the desktop's families: the Windows interface fonts all
// become the desktop's sans, so a caption reads like the rest of the desktop.
constexpr TFontMapEntry kFontTable[] = {
    {"MS Sans Serif", TFontFamilyKind::Sans},
    {"Microsoft Sans Serif", TFontFamilyKind::Sans},
    {"MS Shell Dlg", TFontFamilyKind::Sans},
    {"MS Shell Dlg 2", TFontFamilyKind::Sans},
    {"Tahoma", TFontFamilyKind::Sans},
    {"Segoe UI", TFontFamilyKind::Sans},
    {"Arial", TFontFamilyKind::Sans},
    {"Verdana", TFontFamilyKind::Sans},
    {"Calibri", TFontFamilyKind::Sans},
    {"Trebuchet MS", TFontFamilyKind::Sans},
    {"Times New Roman", TFontFamilyKind::Serif},
    {"Georgia", TFontFamilyKind::Serif},
    {"Courier New", TFontFamilyKind::Mono},
    {"Courier", TFontFamilyKind::Mono},
    {"Consolas", TFontFamilyKind::Mono},
    {"Lucida Console", TFontFamilyKind::Mono},
};

// Compares byte by byte after tolower, casting each byte to unsigned char so bytes above 127 never
// reach tolower as negative values. The names match only when both end at the same index: "Arial"
// against "arial black" stops at 5 with a ended but b not, so the result is false.
bool SameNameFolded(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return !a[i] && i == b.size();
}

std::atomic<const TTextService*> gService{nullptr};

} // namespace

const TFontMapEntry* FontTable(size_t& count) {
    count = std::size(kFontTable);
    return kFontTable;
}

TFontFamilyKind FontFamilyKind(const std::string& name) {
    for (const TFontMapEntry& e : kFontTable)
        if (SameNameFolded(e.Name, name)) return e.Kind;
    // The first matching entry wins, so a name listed twice takes its earlier kind.
    return TFontFamilyKind::AsNamed;
}

TFontRequest ResolveFont(const TFont& font, int pixelsPerInch) {
    TFontRequest r;
    r.Kind = FontFamilyKind(font.Name);
    r.Family = font.Name;
    if (font.Height < 0) {
        // A negative Height is negated into the em size: -13 gives PixelSize 13 with CellHeight
        // left false.
        r.PixelSize = -font.Height;
    } else if (font.Height > 0) {
        r.PixelSize = font.Height;
        r.CellHeight = true;
    } else {
        // Points to pixels: Size 9 at 96 ppi gives 9 * 96 / 72 = 12, and Size 10 gives 13.33,
        // which rounds to 13. With Size 0 and ppi 0 the fallbacks give 8 * 96 / 72, about 10.67,
        // which rounds to 11. The max keeps tiny results such as 1 point at 1 ppi (0.014) from
        // becoming 0.
        const int points = font.Size >= 1 ? font.Size : 8;
        const int ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
        r.PixelSize = std::max(1, static_cast<int>(std::nearbyint(points * static_cast<double>(ppi) / 72.0)));
    }
    r.Bold = font.Style & fsBold;
    r.Italic = font.Style & fsItalic;
    r.Underline = font.Style & fsUnderline;
    r.StrikeOut = font.Style & fsStrikeOut;
    return r;
}

// Release here pairs with the acquire in TextService, so a thread that reads the pointer also sees
// the service's construction.
void SetTextService(const TTextService* service) { gService.store(service, std::memory_order_release); }

const TTextService* TextService() { return gService.load(std::memory_order_acquire); }

TTextTarget TextTargetOf(TBitmap& bitmap) {
    TTextTarget t;
    // A bitmap with no pixels yields the default target: null Rows and zero width and height.
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return t;
    t.Rows = bitmap.ScanLine(0);
    t.Stride = static_cast<ptrdiff_t>(bitmap.RowBytes());
    t.Width = bitmap.Width();
    t.Height = bitmap.Height();
    // Any format other than pf32bit is taken as 3 bytes per pixel.
    t.BytesPerPixel = bitmap.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    return t;
}

} // namespace vcl
