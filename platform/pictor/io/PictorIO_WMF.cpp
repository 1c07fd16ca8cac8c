// Windows Metafile (.wmf) through libwmf: the picture drawn at 96 dpi on white, 24-bit.
//
// The picture's frame is the metafile's own: the window its leading records set (origin and
// extent) or, without one, the placeable header's bounding box; the size is the placeable
// header's box at 96 dpi (libwmf's own size for a plain metafile). libwmf places drawing in
// device units of its own and, asked as documented, draws only the box of what the records
// cover, stretched to the size: a picture that leaves its margins empty would come out enlarged
// and distorted. So the frame's corners are put through the library first (a probe metafile with
// the file's leading records and one pixel at a corner; the centre of what it covers is the
// corner), and the picture is played into that box.
//
// libwmf is an old library with a history of faults on hostile files, and it writes its
// complaints to the terminal: TPictorIO runs it in the decoding helper process
// (detail::DecodeInHelper), limited in CPU time (the budget of "Windows Metafile": every record
// can cover the whole raster, so a small hostile file could otherwise draw for minutes) and in
// memory (the picture's canvas, the library's raster and a base, asked before drawing). The record
// structure is walked first, so a cut or malformed file is refused by its reason before the
// library sees it.
//
// libwmf reads its fonts' map and faces from files while it plays the records. The helper lets it
// read those files only (MetafileFontFiles); where the system cannot limit reading to them, the
// helper opens no file at all, and the faces the library may pick are loaded before
// (LoadMetafileFontsAhead).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

extern "C" {
#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>
}

namespace pictor::io {

namespace {

using detail::Fail;

constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr size_t PlaceableSize = 22;
constexpr size_t MetaHeaderSize = 18;
// The picture is drawn at 96 dpi. At most 2^24 pixels (16 MP, a poster of about 42 x 42 inches):
// the library draws into 4 bytes a pixel and the pixels come back at 3, so a header that asks for
// a larger raster is refused before anything is drawn.
constexpr double WmfDpi = 96.0;
constexpr uint64_t MaxWmfPixels = uint64_t(1) << 24;
// Record functions.
enum : uint16_t {
    wmfEOF = 0x0000,
    wmfSetPixel = 0x041F,
    wmfSetWindowOrg = 0x020B,
    wmfSetWindowExt = 0x020C,
};

// Records that draw (rather than set up state or objects): the frame is taken from the state the
// records before the first of these leave.
bool Draws(uint16_t function) {
    switch (function) {
        case 0x0213: // LineTo
        case 0x0418: // Ellipse
        case 0x0419: // FloodFill
        case 0x041B: // Rectangle
        case 0x041F: // SetPixel
        case 0x0228: // FillRegion
        case 0x0429: // FrameRegion
        case 0x012A: // InvertRegion
        case 0x012B: // PaintRegion
        case 0x0324: // Polygon
        case 0x0325: // Polyline
        case 0x0521: // TextOut
        case 0x0538: // PolyPolygon
        case 0x0548: // ExtFloodFill
        case 0x061C: // RoundRect
        case 0x061D: // PatBlt
        case 0x0626: // Escape
        case 0x0817: // Arc
        case 0x081A: // Pie
        case 0x0830: // Chord
        case 0x0922: // BitBlt
        case 0x0940: // DIBBitBlt
        case 0x0A32: // ExtTextOut
        case 0x0B23: // StretchBlt
        case 0x0B41: // DIBStretchBlt
        case 0x0D33: // SetDIBitsToDevice
        case 0x0F43: // StretchDIBits
            return true;
        default: return false;
    }
}

// What the walk over the records finds.
struct TWmfLayout {
    bool placeable = false;
    int left = 0, top = 0, right = 0, bottom = 0; // placeable box, metafile units
    unsigned inch = 0;                            // metafile units an inch
    size_t header = 0;                            // offset of the metafile header
    size_t prefixEnd = 0;                         // end of the records before the first drawing
    uint32_t largest = 3;                         // words of the largest record
    bool windowOrg = false, windowExt = false;
    int orgX = 0, orgY = 0, extX = 0, extY = 0;
};

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

TWmfLayout Walk(const uint8_t* data, size_t size) {
    detail::ByteReader r(data, size, "Windows Metafile");
    TWmfLayout l;
    if (size >= 4 && r.U32LE() == PlaceableKey) {
        l.placeable = true;
        r.Skip(2); // handle
        const uint8_t* box = r.Take(8);
        l.left = I16(box);
        l.top = I16(box + 2);
        l.right = I16(box + 4);
        l.bottom = I16(box + 6);
        l.inch = r.U16LE();
        r.Skip(6); // reserved, checksum (often wrong in files other programs accept)
        if (l.inch == 0 || l.right == l.left || l.bottom == l.top) Fail("invalid Windows Metafile header");
        l.header = PlaceableSize;
    }
    r.Seek(l.header);
    const unsigned type = r.U16LE();
    const unsigned headerWords = r.U16LE();
    if ((type != 1 && type != 2) || headerWords != MetaHeaderSize / 2) Fail("not a Windows Metafile");
    r.Seek(l.header + MetaHeaderSize);
    bool drawn = false;
    for (;;) {
        if (r.Remaining() == 0) r.Truncated(); // no end record
        const size_t at = r.Pos();
        const uint32_t words = r.U32LE();
        const uint16_t function = r.U16LE();
        if (words < 3) Fail("invalid Windows Metafile record at byte " + std::to_string(at));
        if (uint64_t(words) * 2 > uint64_t(size - at)) r.Truncated();
        const uint8_t* params = r.Here();
        l.largest = std::max(l.largest, words);
        if (function == wmfEOF) break;
        if (!drawn && Draws(function)) {
            drawn = true;
            l.prefixEnd = at;
        }
        if (!drawn && words >= 5 && (function == wmfSetWindowOrg || function == wmfSetWindowExt)) {
            // Parameters in reverse order: y, then x.
            (function == wmfSetWindowOrg ? l.orgY : l.extY) = I16(params);
            (function == wmfSetWindowOrg ? l.orgX : l.extX) = I16(params + 2);
            (function == wmfSetWindowOrg ? l.windowOrg : l.windowExt) = true;
        }
        r.Seek(at + size_t(words) * 2);
    }
    if (!drawn) l.prefixEnd = r.Pos() - 6;
    if (l.windowExt && (l.extX == 0 || l.extY == 0)) l.windowExt = false;
    return l;
}

// The raster size a placeable header asks for at 96 dpi, checked against the bound.
void CheckRaster(double width, double height) {
    if (!(width >= 1 && height >= 1) || width * height > double(MaxWmfPixels))
        Fail("Windows Metafile picture size (" + std::to_string(std::llround(std::min(width, 1e12))) + " x " +
             std::to_string(std::llround(std::min(height, 1e12))) + " pixels at 96 dpi) is beyond the limit of " +
             std::to_string(MaxWmfPixels) + " pixels");
}

// The metafile header's size of the largest record, in words, set to what the records really
// hold: the library allocates its record buffer by that field, and a header that claims 3 GB for
// a file of 80 bytes would have it reserve them.
void SetLargestRecord(std::vector<uint8_t>& bytes, const TWmfLayout& l, uint32_t words) {
    for (int i = 0; i < 4; ++i) bytes[l.header + 12 + i] = static_cast<uint8_t>(words >> (8 * i));
}

// What the library allocates to draw a picture of width x height: its raster of 4 bytes a pixel
// with a pointer a row.
uint64_t WmfRasterBytes(uint64_t width, uint64_t height) { return width * height * 4 + height * 8; }

// The gd image the library draws into is the caller's to free (wmf_api_destroy leaves it, and
// the library exports no gdImageDestroy): its fields, as its header lays them out, each a block
// of its own.
void FreeGdImage(void* image) {
    auto* im = static_cast<gdImagePtr>(image);
    if (!im) return;
    if (im->pixels) {
        for (int y = 0; y < im->sy; ++y) std::free(im->pixels[y]);
        std::free(im->pixels);
    }
    std::free(im->tpixels); // row pointers into _tpixels
    std::free(im->_tpixels);
    std::free(im->polyInts);
    std::free(im->style);
    if (im->clip) {
        std::free(im->clip->list);
        std::free(im->clip);
    }
    std::free(im);
}

// A libwmf instance drawing through its gd device (nullptr when the library cannot start).
wmfAPI* CreateWmfApi() {
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return nullptr;
    }
    return api;
}

// The instance whose faces were loaded ahead (LoadMetafileFontsAhead): kept as long as the process.
wmfAPI* gFontsAhead = nullptr;

// Maps a font as the library does, through the instance that holds the faces loaded ahead, whose
// cache has them: nothing is opened.
void MapToFontAhead(wmfAPI*, wmfFont* font) { wmf_ipa_font_map(gFontsAhead, font); }

// One libwmf instance drawing through its gd device; destroyed with everything it allocated.
struct TWmf {
    wmfAPI* api = nullptr;
    std::vector<uint8_t> bytes; // the library takes a writable buffer; it never writes to it
    explicit TWmf(std::vector<uint8_t> data) : bytes(std::move(data)) {
        api = CreateWmfApi();
        if (!api) Fail("Windows Metafile: cannot start the library");
        if (gFontsAhead) wmf_ipa_font_map_set(api, MapToFontAhead);
        if (wmf_mem_open(api, bytes.data(), static_cast<long>(bytes.size())) != wmf_E_None)
            Fail("Windows Metafile: cannot open the data");
    }
    ~TWmf() {
        if (!api) return;
        void* image = WMF_GD_GetData(api)->gd_image;
        wmf_api_destroy(api);
        FreeGdImage(image);
    }
    TWmf(const TWmf&) = delete;
    TWmf& operator=(const TWmf&) = delete;
    wmfD_Rect Scan() {
        wmfD_Rect box{};
        Check(wmf_scan(api, 0, &box), "invalid metafile records");
        return box;
    }
    void Check(wmf_error_t err, const char* what) {
        if (err == wmf_E_InsMem) throw std::bad_alloc();
        if (err != wmf_E_None) Fail(std::string("Windows Metafile: ") + what + " (error " + std::to_string(err) + ")");
    }
};

void PutU16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Where libwmf puts the logical point (x, y) in the state the leading records leave: the centre
// of what one pixel drawn there covers (the library widens it alike on every side).
wmfD_Coord DevicePoint(const uint8_t* data, const TWmfLayout& l, int x, int y) {
    std::vector<uint8_t> probe(data, data + l.header + MetaHeaderSize);
    probe.insert(probe.end(), data + l.header + MetaHeaderSize, data + l.prefixEnd);
    const uint16_t pixel[] = {7, 0, wmfSetPixel, 0, 0, static_cast<uint16_t>(y), static_cast<uint16_t>(x)};
    for (uint16_t v : pixel) PutU16(probe, v);
    for (uint16_t v : {3, 0, 0}) PutU16(probe, v);
    // The header's size of the file and of its largest record, in words.
    const uint32_t words = static_cast<uint32_t>((probe.size() - l.header) / 2);
    for (int i = 0; i < 4; ++i) probe[l.header + 6 + i] = static_cast<uint8_t>(words >> (8 * i));
    SetLargestRecord(probe, l, std::max<uint32_t>(7, l.largest));
    TWmf wmf(std::move(probe));
    const wmfD_Rect box = wmf.Scan();
    return wmfD_Coord{(box.TL.x + box.BR.x) / 2, (box.TL.y + box.BR.y) / 2};
}

void RenderInto(const uint8_t* data, size_t size, const TWmfLayout& l, const detail::TPixelCanvas& canvas) {
    // The frame in device units, when the metafile names one.
    bool framed = false;
    wmfD_Rect frame{};
    if (l.placeable || l.windowExt) {
        const int x0 = l.windowExt ? l.orgX : l.left, y0 = l.windowExt ? l.orgY : l.top;
        const int x1 = l.windowExt ? l.orgX + l.extX : l.right, y1 = l.windowExt ? l.orgY + l.extY : l.bottom;
        if (x0 >= -32768 && x0 <= 32767 && x1 >= -32768 && x1 <= 32767 && y0 >= -32768 && y0 <= 32767 &&
            y1 >= -32768 && y1 <= 32767) {
            const wmfD_Coord a = DevicePoint(data, l, x0, y0), b = DevicePoint(data, l, x1, y1);
            frame.TL = {std::min(a.x, b.x), std::min(a.y, b.y)};
            frame.BR = {std::max(a.x, b.x), std::max(a.y, b.y)};
            framed = frame.BR.x > frame.TL.x && frame.BR.y > frame.TL.y && std::isfinite(frame.BR.x - frame.TL.x) &&
                     std::isfinite(frame.BR.y - frame.TL.y);
        }
    }
    std::vector<uint8_t> bytes(data, data + size);
    SetLargestRecord(bytes, l, l.largest);
    TWmf wmf(std::move(bytes));
    const wmfD_Rect drawn = wmf.Scan();
    unsigned w = 0, h = 0;
    if (l.placeable) {
        const double pw = std::abs(l.right - l.left) * WmfDpi / l.inch, ph = std::abs(l.bottom - l.top) * WmfDpi / l.inch;
        CheckRaster(pw, ph);
        w = static_cast<unsigned>(std::max(1.0, std::nearbyint(pw)));
        h = static_cast<unsigned>(std::max(1.0, std::nearbyint(ph)));
    } else {
        wmf.Check(wmf_display_size(wmf.api, &w, &h, WmfDpi, WmfDpi), "invalid picture size");
        CheckRaster(w, h);
    }
    // Room is asked before drawing, so that a picture too large for the memory is refused before
    // the library allocates its raster.
    uint8_t* out = canvas(static_cast<int>(w), static_cast<int>(h), 3, size_t(w) * 3, h, WmfRasterBytes(w, h));
    wmf_gd_t* device = WMF_GD_GetData(wmf.api);
    device->type = wmf_gd_image;
    device->width = w;
    device->height = h;
    device->bbox = framed ? frame : drawn;
    wmfD_Rect box = device->bbox;
    wmf.Check(wmf_play(wmf.api, 0, &box), "cannot draw the picture");
    if (!device->gd_image) Fail("Windows Metafile: cannot draw the picture");
    const int* px = wmf_gd_image_pixels(device->gd_image);
    if (!px) Fail("Windows Metafile: cannot draw the picture");
    // gd's true colour: 0xAARRGGBB, alpha 0 opaque to 127 transparent; the image starts white, and
    // what is drawn half transparent is put over white.
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i, out += 3) {
        const unsigned v = static_cast<unsigned>(px[i]);
        const unsigned a = 127 - ((v >> 24) & 0x7F);
        const auto over = [a](unsigned c) { return static_cast<uint8_t>((c * a + 255 * (127 - a) + 63) / 127); };
        out[0] = over((v >> 16) & 0xFF);
        out[1] = over((v >> 8) & 0xFF);
        out[2] = over(v & 0xFF);
    }
}

} // namespace

namespace detail {

std::vector<std::string> MetafileFontFiles() {
    // The font maps libwmf reads as it starts, its own and ghostscript's, where it is built to.
    std::vector<std::string> files = {"/etc/libwmf.fontmap", "/var/lib/ghostscript/fonts/Fontmap"};
    wmfAPI* api = CreateWmfApi();
    if (!api) return files;
    // The folder of a face's file: an absolute path of a file in a folder, never the root.
    const auto folderOf = [&](const std::string& path) {
        const size_t slash = path.find_last_of('/');
        if (path.size() < 2 || path[0] != '/' || slash == 0 || slash == std::string::npos) return;
        files.push_back(path.substr(0, slash));
    };
    const auto* map = static_cast<const wmfFontmapData*>(static_cast<const wmfFontData*>(api->font_data)->user_data);
    if (map) {
        // Its font folders, and the folders of the faces its maps name by path.
        for (char** dir = map->fontdirs; dir && *dir; ++dir) files.emplace_back(*dir);
        // Ghostscript's map names a file in parentheses, another font by /name.
        for (unsigned i = 0; i < map->GS.len; ++i) {
            const std::string alias = map->GS.FI[i].alias ? map->GS.FI[i].alias : "";
            if (alias.size() > 2 && alias.front() == '(' && alias.back() == ')') folderOf(alias.substr(1, alias.size() - 2));
        }
        for (unsigned i = 0; i < map->FD.len; ++i) {
            if (map->FD.FI[i].glyphs) folderOf(map->FD.FI[i].glyphs);
            if (map->FD.FI[i].metrics) folderOf(map->FD.FI[i].metrics);
        }
    }
    wmf_api_destroy(api);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

void LoadMetafileFontsAhead() {
    if (gFontsAhead) return;
    gFontsAhead = CreateWmfApi();
    if (!gFontsAhead) return;
    const auto* map =
        static_cast<const wmfFontmapData*>(static_cast<const wmfFontData*>(gFontsAhead->font_data)->user_data);
    if (!map) return;
    // Every face the library maps a metafile's font to: each family of its table in its four
    // styles. The library keeps what it loads in its cache, where MapToFontAhead finds it.
    for (const wmfFontMap* family = map->wmf; family && family->name; ++family)
        for (const int style : {0, 1, 2, 3}) {
            std::string name = family->name;
            wmfFont font{};
            font.lfFaceName = name.data();
            font.lfWeight = style & 1 ? 700 : 400;
            font.lfItalic = style & 2 ? 1 : 0;
            wmf_ipa_font_map(gFontsAhead, &font);
        }
}

} // namespace detail

std::unique_ptr<TIEBitmap> ReadWMF(const uint8_t* data, size_t size) {
    const TWmfLayout l = Walk(data, size);
    if (l.placeable) CheckRaster(std::abs(l.right - l.left) * WmfDpi / l.inch, std::abs(l.bottom - l.top) * WmfDpi / l.inch);
    return detail::DecodeOnCanvas("Windows Metafile",
                                  [&](const detail::TPixelCanvas& canvas) { RenderInto(data, size, l, canvas); });
}

} // namespace pictor::io
