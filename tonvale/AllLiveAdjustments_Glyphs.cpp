// The pictures of the toolbar's and the layer panel's buttons, which carry hints but no captions.
// Each is a 16 x 16 picture written as text (one letter per pixel), drawn at twice its size
// on the toolbar.
#include <cstring>

#include "AllLiveAdjustments.h"

namespace tonvale {

namespace {

using TGlyphArt = const char* const[16];

// '.' is transparent.
uint32_t ArtColour(char c) {
    // Returns ARGB with alpha in the top byte. Any letter not listed, '.' included, gives 0, which
    // is fully transparent.
    switch (c) {
        case 'X': return 0xFF3C4650; // outline
        case 'o': return 0xFFE8B850; // yellow
        case 'b': return 0xFF3A78C8; // blue
        case 'w': return 0xFFFAFAFA; // white
        case 'r': return 0xFFD04838; // red
        case 'g': return 0xFF9AA4AE; // grey
        default: return 0;
    }
}

// Enlarges the art by pixel replication: output pixel (x, y) takes art[y / scale][x / scale]. With
// scale 2, x = 5 reads column 2, so the result is 32 x 32.
rtl::TBitmap GlyphOf(TGlyphArt art, int scale) {
    rtl::TBitmap bmp(16 * scale, 16 * scale, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < 16 * scale; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        const char* line = art[y / scale];
        const size_t len = std::strlen(line);
        for (int x = 0; x < 16 * scale; ++x) {
            const size_t i = static_cast<size_t>(x / scale);
            // A row shorter than 16 letters is padded with transparent pixels instead of being
            // read past its end.
            const uint32_t argb = i < len ? ArtColour(line[i]) : 0;
            uint8_t* p = row + 4 * x;
            // The bytes are written low first (blue, green, red, then alpha), the same order the
            // disc glyphs in BuildForm use.
            p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = uint8_t(argb >> 24);
        }
    }
    return bmp;
}

// Each picture must have 16 rows. Letters beyond the sixteenth in a row are never read.
TGlyphArt OpenFolderArt = {
    "................", "................", "................", ".XXXXX..........",
    ".XoooX..........", ".XoooXXXXXXXXX..", ".XoooooooooooX..", ".XoXXXXXXXXXXXXX",
    ".XoXoooooooooooX", ".XXoooooooooooX.", ".XXoooooooooooX.", ".XoooooooooooX..",
    ".XXXXXXXXXXXXX..", "................", "................", "................"};
TGlyphArt SaveArt = {
    "................", ".XXXXXXXXXXXXX..", ".XbwwwwwwwwwbX..", ".XbwwwwwwwwwbX..",
    ".XbwgggggggwbX..", ".XbwwwwwwwwwbX..", ".XbbbbbbbbbbbX..", ".XbbbbbbbbbbbX..",
    ".XbbXXXXXXXbbX..", ".XbbXwwXXXXbbX..", ".XbbXwwXXXXbbX..", ".XbbXwwXXXXbbX..",
    ".XXXXXXXXXXXXX..", "................", "................", "................"};
// Three sliders: the colour corrections.
TGlyphArt AllCorrectionArt = {
    "................", "....bbb.........", "XXXXbbbXXXXXXXXX", "....bbb.........",
    "................", "................", "..........rrr...", "XXXXXXXXXXrrrXXX",
    "..........rrr...", "................", "................", ".......ooo......",
    "XXXXXXXooooXXXXX", ".......ooo......", "................", "................"};
// A sparkle: the effects.
TGlyphArt EffectArt = {
    ".......X........", ".......X........", "......XoX.......", "......XoX.......",
    ".....XoooX......", "XXXXXoooooXXXXX.", ".XXoooooooooXX..", "...XXoooooXX....",
    "....XoooooX.....", "...XooXXXooX....", "...XoX...XoX....", "..XoX.....XoX...",
    "..XX.......XX...", "............b...", "...........bbb..", "............b..."};
TGlyphArt HandArt = {
    "......XX........", ".....XwwXXX.....", ".....XwwXwwX....", "..XX.XwwXwwXXX..",
    ".XwwXXwwXwwXwwX.", ".XwwXXwwXwwXwwX.", "..XwwXwwwwwXwwX.", "..XwwXwwwwwwwwX.",
    "...XwwwwwwwwwwX.", "...XwwwwwwwwwX..", "....XwwwwwwwwX..", "....XwwwwwwwX...",
    ".....XwwwwwwX...", ".....XwwwwwwX...", ".....XXXXXXXX...", "................"};
TGlyphArt UndoArt = {
    "................", "................", ".....X..........", "....XX..........",
    "...XbXXXXXXX....", "..XbbbbbbbbbXX..", "...XbXXXXXXbbbX.", "....XX.....XbbX.",
    ".....X......XbX.", "............XbX.", "...........XbbX.", "....XXXXXXXbbX..",
    "....XbbbbbbbX...", "....XXXXXXXX....", "................", "................"};
TGlyphArt DeleteArt = {
    "................", "......XXXX......", "..XXXXXXXXXXXX..", "..XggggggggggX..",
    "..XXXXXXXXXXXX..", "...XwwwwwwwwX...", "...XwgwgwgwwX...", "...XwgwgwgwwX...",
    "...XwgwgwgwwX...", "...XwgwgwgwwX...", "...XwgwgwgwwX...", "...XwgwgwgwwX...",
    "...XwwwwwwwwX...", "...XXXXXXXXXX...", "................", "................"};
TGlyphArt DuplicateArt = {
    "................", ".XXXXXXXXX......", ".XwwwwwwwX......", ".XwwwwwwwX......",
    ".XwwwXXXXXXXXX..", ".XwwwXbbbbbbbX..", ".XwwwXbbbbbbbX..", ".XwwwXbbbbbbbX..",
    ".XXXXXbbbbbbbX..", ".....XbbbbbbbX..", ".....XbbbbbbbX..", ".....XbbbbbbbX..",
    ".....XXXXXXXXX..", "................", "................", "................"};
TGlyphArt MergeArt = {
    "................", ".XXXXX...XXXXX..", ".XwwwX...XbbbX..", ".XwwwX...XbbbX..",
    ".XXXXX...XXXXX..", "...XX.....XX....", "....XX...XX.....", ".....XX.XX......",
    "......XXX.......", "....XXXXXXX.....", "....XwwbbbX.....", "....XwwbbbX.....",
    "....XwwbbbX.....", "....XXXXXXX.....", "................", "................"};

} // namespace

// Called at the end of BuildForm, once every listed button exists. Toolbar art is drawn at scale 2
// (32 x 32 on 48-pixel buttons) and layer-panel art at scale 1 (16 x 16 on 30 x 28 buttons).
void TPellumin::LoadButtonGlyphs() {
    struct Row {
        vcl::TSpeedButton* button;
        TGlyphArt* art;
        int scale;
    };
    // Holds a pointer to each picture, so the art arrays are not copied.
    const Row rows[] = {
        {btnBrowseFolder, &OpenFolderArt, 2}, {btnSave, &SaveArt, 2},
        {btn2, &AllCorrectionArt, 2},        {btn3, &EffectArt, 2},
        {btn4, &HandArt, 2},                 {btnSkinSpeedButton4, &UndoArt, 2},
        {btnSkinSpeedButton3, &DeleteArt, 1}, {btnDuplicateLayer, &DuplicateArt, 1},
        {btnSkinSpeedButton6, &MergeArt, 1},
    };
    // Each button's glyph is replaced with a freshly drawn bitmap.
    for (const Row& r : rows) r.button->Glyph = GlyphOf(*r.art, r.scale);
}

} // namespace tonvale
