// Photoshop documents, our own reader and writer: 8-bit RGB with layers (name, position, opacity,
// visibility, blend key, transparency), channels raw, PackBits or ZIP, and the merged image.
// Layers are bottom-to-top in the file as in the view. On reading, groups, user masks and
// clipping are resolved into each layer's visibility, opacity and alpha, since the view has no
// such structures (a group that fades or blends as a whole becomes one layer); on writing, what the view shows (mask layers, transparency, display size)
// is resolved the same way.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "processing/IEMath.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/pictor/PictorProcCore.h"

namespace pictor::io {

namespace {

using detail::ByteReader;
using detail::ByteWriter;
using detail::Fail;
using detail::TWorkBudget;

// Rows decoded or composited between two reports of work to the budget.
constexpr int BudgetRows = 64;

// What a layer's pixels must be paid with. A layer is paid for up to 64 pixels a byte of its
// channels: PackBits, the run-length coding PSD writers use for 8-bit layers, packs at most 128
// samples into 2 bytes, while deflate packs about a thousand zeros into a byte (zlib writes a
// flat 316 x 316 channel in about a hundred bytes), too dense to pay for their decoding and
// compositing. Beyond what the bytes pay, eight canvases (as the other bounds of layers past the
// canvas and merged groups) and 16 megapixels of layers are free, for honest documents of many
// flat layers: 168 flat deflated layers of 316 x 316 (16 megapixels) took 0.25 s read into a
// bitmap and 0.7-0.85 s into a view, within the budget's base of 2 s.
constexpr uint64_t PaidPixelsPerByte = 64;
constexpr int64_t FreeLayerCanvases = 8;
constexpr int64_t FreeLayerPixels = int64_t(16) << 20;

// FlattenLayersOver with the load's budget looked at after each band of rows (none: no limit).
std::unique_ptr<TIEBitmap> FlattenOver(const std::vector<const TIELayer*>& layers, int left, int top, int width,
                                       int height, TWorkBudget* budget);
// FlattenOver in two steps, for a canvas that layers are composited onto as they are read: the
// transparent canvas, then layers composited onto it (its alpha's Full flag left false).
std::unique_ptr<TIEBitmap> TransparentCanvas(int width, int height);
void CompositeOnto(TIEBitmap& canvas, int left, int top, const std::vector<const TIELayer*>& layers,
                   TWorkBudget* budget);

struct TBlendKeyEntry {
    char key[5];
    TIERenderOperation op;
};

// Keys whose formula is one of our render operations.
constexpr TBlendKeyEntry BlendKeys[] = {
    {"norm", ielNormal},    {"diff", ielSub},       {"smud", ielExclusion}, {"dark", ielMIN},
    {"lite", ielMAX},       {"div ", ielColorEdge}, {"idiv", ielColorBurn}, {"lddg", ielAdd},
    {"mul ", ielMul},       {"scrn", ielScreen},    {"over", ielOverlay},   {"hLit", ielHardLight},
    {"sLit", ielSoftLight}, {"hue ", ielHue},       {"sat ", ielSaturation}, {"colr", ielColor},
    {"lum ", ielLuminosity},
};

// The merged image is stored matted against white where it is partly transparent, as PSD
// readers expect: colour' = colour x a/255 + 255 x (1 - a/255), rounded half to even.
uint8_t AddWhiteMatte(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>(IERoundDiv(int(c) * a + 255 * (255 - a), 255));
}
// The inverse where a > 0 (limited to 0..255); fully transparent pixels keep what was stored.
uint8_t RemoveWhiteMatte(uint8_t c, uint8_t a) {
    if (a == 0 || a == 255) return c;
    return static_cast<uint8_t>(std::clamp(IERoundDiv(255 * (int(c) + a - 255), a), 0, 255));
}

// ---- text: UTF-8 inside, Latin-1 and UTF-16BE in the file ----

std::vector<char32_t> DecodeUTF8(const std::string& s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra <= 0 ? c : c & (0x3F >> extra);
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000}; // shorter forms are overlong
        if (!ok || cp < minimum[extra < 0 ? 0 : extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

void AppendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Latin1ToUTF8(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) AppendUTF8(out, p[i]);
    return out;
}

// UTF-16BE code units to UTF-8; stops at a NUL; unpaired surrogates become U+FFFD.
std::string UTF16BEToUTF8(const uint8_t* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        char32_t u = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t lo = static_cast<char32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUTF8(out, u);
    }
    return out;
}

// ---- PackBits ----

// Decodes one row of w bytes into dst (every step-th byte). A row that ends short is corrupt;
// bytes beyond the row are ignored.
void UnpackRow(const uint8_t* src, size_t n, uint8_t* dst, int w, int step) {
    size_t i = 0;
    int x = 0;
    while (i < n && x < w) {
        const auto c = static_cast<int8_t>(src[i++]);
        if (c >= 0) {
            const int count = c + 1;
            if (static_cast<size_t>(count) > n - i) Fail("corrupt PSD RLE data");
            for (int k = 0; k < count && x < w; ++k) dst[static_cast<size_t>(x++) * step] = src[i + static_cast<size_t>(k)];
            i += static_cast<size_t>(count);
        } else if (c != -128) {
            if (i >= n) Fail("corrupt PSD RLE data");
            const uint8_t v = src[i++];
            for (int k = 0; k < 1 - c && x < w; ++k) dst[static_cast<size_t>(x++) * step] = v;
        }
    }
    if (x < w) Fail("corrupt PSD RLE data");
}

// Encodes n bytes (every step-th byte of src): runs of 3 or more repeat, the rest literal.
void PackRow(const uint8_t* src, int n, int step, std::vector<uint8_t>& out) {
    auto at = [&](int i) { return src[static_cast<size_t>(i) * step]; };
    int i = 0;
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 128 && at(i + run) == at(i)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(at(i));
            i += run;
            continue;
        }
        const int start = i;
        while (i < n && i - start < 128) {
            if (i + 2 < n && at(i) == at(i + 1) && at(i) == at(i + 2)) break;
            ++i;
        }
        out.push_back(static_cast<uint8_t>(i - start - 1));
        for (int k = start; k < i; ++k) out.push_back(at(k));
    }
}

// One channel of a layer as stored: compression 1, the row byte counts, the packed rows.
std::vector<uint8_t> PackChannel(const uint8_t* base, size_t stride, int step, int w, int h) {
    std::vector<uint8_t> out;
    if (w == 0 || h == 0) {
        out = {0, 0}; // raw, no data
        return out;
    }
    out.resize(2 + 2 * static_cast<size_t>(h));
    out[1] = 1;
    for (int y = 0; y < h; ++y) {
        const size_t before = out.size();
        PackRow(base + stride * static_cast<size_t>(y), w, step, out);
        const size_t n = out.size() - before;
        out[2 + 2 * static_cast<size_t>(y)] = static_cast<uint8_t>(n >> 8);
        out[3 + 2 * static_cast<size_t>(y)] = static_cast<uint8_t>(n);
    }
    return out;
}

// ---- reading ----

// Compressed channel data: zlib streams, optionally with per-row differences of the samples.
class TInflater {
public:
    TInflater(const uint8_t* src, size_t n) {
        if (inflateInit(&fZ) != Z_OK) detail::FailShortOfMemory();
        fZ.next_in = const_cast<Bytef*>(src);
        fLeft = n;
        Refill();
    }
    ~TInflater() { inflateEnd(&fZ); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Exactly n bytes of output, or "shorter than the channel".
    void Read(uint8_t* dst, size_t n) {
        while (n > 0) {
            const uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
            fZ.next_out = dst;
            fZ.avail_out = chunk;
            const int ret = inflate(&fZ, Z_NO_FLUSH);
            const size_t got = chunk - fZ.avail_out;
            dst += got;
            n -= got;
            Refill();
            if (n == 0) break;
            if (ret == Z_STREAM_END || (ret == Z_BUF_ERROR && fZ.avail_in == 0))
                Fail("PSD ZIP data shorter than the channel");
            if (ret != Z_OK && ret != Z_BUF_ERROR) Fail("corrupt PSD ZIP data");
        }
    }
    // The stream must end here: more output is as wrong as less.
    void Finish() {
        uint8_t extra;
        fZ.next_out = &extra;
        fZ.avail_out = 1;
        const int ret = inflate(&fZ, Z_NO_FLUSH);
        if (fZ.avail_out == 0) Fail("PSD ZIP data longer than the channel");
        if (ret != Z_STREAM_END) Fail("corrupt PSD ZIP data");
    }

private:
    void Refill() {
        if (fZ.avail_in > 0 || fLeft == 0) return;
        const uInt n = static_cast<uInt>(std::min<size_t>(fLeft, 1u << 30));
        fZ.avail_in = n;
        fLeft -= n;
    }
    z_stream fZ{};
    size_t fLeft = 0;
};

// Undoes the per-row horizontal differences of w samples of 1 or 2 bytes (big-endian words).
void Unpredict(uint8_t* row, int w, int bytes = 1) {
    if (bytes == 1) {
        for (int x = 1; x < w; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
        return;
    }
    unsigned previous = unsigned(row[0] << 8 | row[1]);
    for (int x = 1; x < w; ++x) {
        const unsigned v = (unsigned(row[2 * x] << 8 | row[2 * x + 1]) + previous) & 0xFFFFu;
        row[2 * x] = static_cast<uint8_t>(v >> 8);
        row[2 * x + 1] = static_cast<uint8_t>(v);
        previous = v;
    }
}

// Samples x0..x0+n of a row of 1- or 2-byte samples into every step-th byte of dst; 16-bit
// samples rounded to 8 bits (v x 255 / 65535 never falls halfway).
void PutSamples(const uint8_t* row, int x0, int n, int bytes, uint8_t* dst, int step) {
    if (bytes == 1) {
        for (int x = 0; x < n; ++x) dst[static_cast<size_t>(x) * step] = row[x0 + x];
        return;
    }
    for (int x = 0; x < n; ++x) {
        const uint8_t* s = row + 2 * static_cast<size_t>(x0 + x);
        const unsigned v = unsigned(s[0] << 8 | s[1]);
        dst[static_cast<size_t>(x) * step] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
    }
}

enum : unsigned { CompRaw = 0, CompRLE = 1, CompZip = 2, CompZipPredicted = 3 };

struct TChannelInfo {
    int16_t id;
    uint64_t length;
    size_t offset = 0; // of its data in the file
};

// A rectangle as the file stores it (top, left, bottom, right), in canvas coordinates.
struct TPsdRect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t Width() const { return int64_t(right) - left; }
    int64_t Height() const { return int64_t(bottom) - top; }
};

TPsdRect ReadRect(ByteReader& r) {
    TPsdRect k;
    k.top = r.I32BE();
    k.left = r.I32BE();
    k.bottom = r.I32BE();
    k.right = r.I32BE();
    return k;
}

// A layer mask's rectangle, the value outside it and its flags.
struct TMaskRect : TPsdRect {
    uint8_t defaultColor = 0;
    uint8_t flags = 0;
};
constexpr uint8_t MaskDisabled = 0x02; // bit 0 only says the mask moves with the layer

// Section divider kinds ('lsct'): 1 and 2 open a group (its record sits above its layers), 3 closes it.
enum : int { SectionNone = -1, SectionOther = 0, SectionOpen = 1, SectionClosed = 2, SectionEnd = 3 };

struct TLayerRecord : TPsdRect {
    std::vector<TChannelInfo> channels;
    char key[4] = {'n', 'o', 'r', 'm'};
    uint8_t opacity = 255, clipping = 0, flags = 0;
    std::string name;
    bool hasMask = false;
    TMaskRect mask;     // describes channel -2
    bool hasRealMask = false;
    TMaskRect realMask; // describes channel -3 (the user mask when a vector mask is present too)
    int section = SectionNone;
    char sectionKey[4] = {'p', 'a', 's', 's'};
    bool vectorMask = false, adjustment = false, smartObject = false;
    uint8_t fillOpacity = 255;
    std::vector<std::string> effects; // the layer effects the record carries, by name
    const TChannelInfo* Channel(int16_t id) const {
        for (const TChannelInfo& c : channels)
            if (c.id == id) return &c;
        return nullptr;
    }
    bool IsSection() const { return section == SectionOpen || section == SectionClosed || section == SectionEnd; }
};

// How a document stores its samples: its colour mode (1 grey, 3 RGB, 4 CMYK, 7 multichannel),
// 8 or 16 bits a sample, and for a large document (PSB) 8-byte section and channel lengths,
// 4-byte PackBits row counts and sides of up to 300000.
struct TPsdForm {
    unsigned mode = 3;
    int bytes = 1;
    bool big = false;
    int64_t maxSide = PSDMaxSide;
    // The pixel format channels are decoded into before they become ie24RGB, and its bytes a pixel.
    TIEPixelFormat Format() const { return mode == 1 ? ie8g : mode == 3 ? ie24RGB : ieCMYK; }
    int PixelBytes() const { return mode == 1 ? 1 : mode == 3 ? 3 : 4; }
    // The byte of a pixel of Format() that colour channel id fills; -1 for other channels. CMYK and
    // multichannel inks are stored as their complements, as ieCMYK keeps them.
    int Slot(int id) const {
        if (mode == 1) return id == 0 ? 0 : -1;
        if (mode == 3) return id >= 0 && id <= 2 ? 2 - id : -1;
        return id >= 0 && id <= 3 ? id : -1;
    }
};

constexpr int64_t PSBMaxSide = 300000;

uint64_t ReadLength(ByteReader& r, bool big) {
    if (!big) return r.U32BE();
    const uint64_t high = r.U32BE();
    return high << 32 | r.U32BE();
}

// A decoded bitmap of form.Format() as ie24RGB (the pack's conversions; alpha kept).
void ToRGB(TIEBitmap& bmp) {
    if (bmp.PixelFormat() != ie24RGB && !bmp.IsEmpty()) bmp.ConvertTo(ie24RGB);
}

// A bitmap of form.Format() whose inks, when it has some, start as none (complement 255).
std::unique_ptr<TIEBitmap> ColourBitmap(int w, int h, const TPsdForm& form) {
    auto bmp = std::make_unique<TIEBitmap>(w, h, form.Format());
    if (form.Format() == ieCMYK)
        for (int y = 0; y < h; ++y) std::memset(bmp->ScanLine(y), 255, static_cast<size_t>(w) * 4);
    return bmp;
}

// Checks that a channel holds enough data for w x h samples before anything is allocated: raw
// needs every sample, PackBits at least two bytes for every 128 of a row, deflate one byte for
// every MaxDeflateRatio.
void CheckChannel(const uint8_t* data, const TChannelInfo& c, int64_t w, int64_t h, const TPsdForm& form) {
    if (w == 0 || h == 0) return;
    if (c.length < 2) Fail("truncated PSD data");
    const unsigned comp = unsigned(data[c.offset] << 8 | data[c.offset + 1]);
    const uint64_t body = c.length - 2;
    const int64_t rowBytes = w * form.bytes;
    const uint64_t samples = uint64_t(rowBytes) * uint64_t(h);
    if (comp == CompRaw) {
        if (body < samples) Fail("truncated PSD data");
    } else if (comp == CompRLE) {
        if (body < uint64_t(h) * (form.big ? 4 : 2) + uint64_t(h) * 2 * uint64_t((rowBytes + 127) / 128))
            Fail("truncated PSD data");
    } else if (comp == CompZip || comp == CompZipPredicted) {
        if (samples > body * detail::MaxDeflateRatio + 1024) Fail("truncated PSD data");
    } else {
        Fail("unsupported PSD compression " + std::to_string(comp));
    }
}

// The part of a w x h channel that is decoded: columns x..x+w, rows y..y+h.
struct TPart {
    int x = 0, y = 0, w = 0, h = 0;
};

// Decodes the part of a w x h channel into dst (every step-th byte, rows stride apart). Rows
// above the part are skipped (inflated into one scratch row when deflated, since a stream can
// only be read in order), rows below it are not read and columns beside it are dropped: nothing
// outside the part is decoded into pixels.
void DecodeChannel(const uint8_t* data, const TChannelInfo& c, int w, int h, const TPart& part, const TPsdForm& form,
                   uint8_t* dst, size_t stride, int step, TWorkBudget& budget) {
    if (part.w <= 0 || part.h <= 0) return;
    ByteReader r(data + c.offset, c.length, "PSD");
    const unsigned comp = r.U16BE();
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(form.bytes);
    const uint64_t bandWork = uint64_t(rowBytes) * BudgetRows;
    auto put = [&](int y, const uint8_t* row) {
        if ((y - part.y) % BudgetRows == 0) budget.Check(bandWork);
        PutSamples(row, part.x, part.w, form.bytes, dst + stride * static_cast<size_t>(y - part.y), step);
    };
    const int end = part.y + part.h;
    if (comp == CompRaw) {
        r.Skip(rowBytes * static_cast<size_t>(part.y));
        for (int y = part.y; y < end; ++y) put(y, r.Take(rowBytes));
        return;
    }
    std::vector<uint8_t> row(rowBytes);
    if (comp == CompZip || comp == CompZipPredicted) {
        TInflater z(r.Here(), r.Remaining());
        for (int y = 0; y < end; ++y) {
            z.Read(row.data(), row.size());
            if (y < part.y) {
                if (y % BudgetRows == 0) budget.Check(bandWork);
                continue;
            }
            if (comp == CompZipPredicted) Unpredict(row.data(), w, form.bytes);
            put(y, row.data());
        }
        if (end == h) z.Finish();
        return;
    }
    std::vector<uint32_t> counts(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) counts[static_cast<size_t>(y)] = form.big ? r.U32BE() : r.U16BE();
    for (int y = 0; y < part.y; ++y) r.Skip(counts[static_cast<size_t>(y)]);
    for (int y = part.y; y < end; ++y) {
        const size_t n = counts[static_cast<size_t>(y)];
        UnpackRow(r.Take(n), n, row.data(), static_cast<int>(rowBytes), 1);
        put(y, row.data());
    }
}

// The part of the rectangle inner (canvas coordinates) that lies inside outer, in inner's own
// coordinates; empty (w or h 0) when they do not meet.
TPart PartInside(const TPsdRect& inner, const TPsdRect& outer) {
    const int64_t left = std::max<int64_t>(inner.left, outer.left), top = std::max<int64_t>(inner.top, outer.top);
    const int64_t right = std::min<int64_t>(inner.right, outer.right), bottom = std::min<int64_t>(inner.bottom, outer.bottom);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left - inner.left), static_cast<int>(top - inner.top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

void CheckSide(int64_t w, int64_t h, const char* what, int64_t maxSide) {
    if (w < 0 || h < 0) Fail(std::string("invalid PSD ") + what + " bounds");
    // Layers and masks may reach past the canvas, but not past what a canvas can be.
    if (w > maxSide || h > maxSide)
        Fail(std::string("PSD ") + what + " too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
}

// The layer mask block: rectangle, default colour, flags, optional parameters, and the real
// user mask's own rectangle when a vector mask shares the layer.
void ReadMaskData(const uint8_t* p, size_t n, TLayerRecord& rec) {
    if (n == 0) return;
    ByteReader m(p, n, "PSD layer mask");
    static_cast<TPsdRect&>(rec.mask) = ReadRect(m);
    rec.mask.defaultColor = m.U8();
    rec.mask.flags = m.U8();
    rec.hasMask = true;
    if (rec.mask.flags & 0x10) { // mask parameters: densities and feathers, not applied
        const uint8_t params = m.U8();
        if (params & 1) m.Skip(1);
        if (params & 2) m.Skip(8);
        if (params & 4) m.Skip(1);
        if (params & 8) m.Skip(8);
    }
    if (m.Remaining() >= 18) {
        rec.realMask.flags = m.U8();
        rec.realMask.defaultColor = m.U8();
        static_cast<TPsdRect&>(rec.realMask) = ReadRect(m);
        rec.hasRealMask = true;
    }
}

bool KeyIs(const char* key, const char* name) { return std::memcmp(key, name, 4) == 0; }

// Additional layer information whose content is not pixels we can show.
bool IsAdjustmentKey(const char* k) {
    static const char* const keys[] = {"levl", "curv", "brit", "blnc", "hue ", "hue2", "selc", "mixr", "grdm",
                                       "phfl", "expA", "vibA", "thrs", "nvrt", "post", "blwh", "clrL", "SoCo",
                                       "GdFl", "PtFl"};
    for (const char* a : keys)
        if (KeyIs(k, a)) return true;
    return false;
}

// Layer effects by their keys: in the descriptor of 'lfx2' and 'lmfx' blocks, and the older
// 'lrFX' records.
struct TEffectName {
    const char* described;
    const char* old;
    const char* name;
};
constexpr TEffectName EffectNames[] = {
    {"DrSh", "dsdw", "drop shadow"},    {"IrSh", "isdw", "inner shadow"}, {"OrGl", "oglw", "outer glow"},
    {"IrGl", "iglw", "inner glow"},     {"ebbl", "bevl", "bevel and emboss"}, {"ChFX", nullptr, "satin"},
    {"SoFi", "sofi", "colour overlay"}, {"GrFl", nullptr, "gradient overlay"},
    {"patternFill", nullptr, "pattern overlay"}, {"FrFX", nullptr, "stroke"},
};

void AddEffect(std::vector<std::string>& effects, const char* name) {
    if (std::find(effects.begin(), effects.end(), name) == effects.end()) effects.push_back(name);
}

// 'lrFX': version, count, then per effect '8BIM', key, length and its data.
void AddOldEffects(const uint8_t* p, size_t n, std::vector<std::string>& effects) {
    ByteReader r(p, n, "PSD");
    if (r.Remaining() < 4) return;
    r.Skip(2);
    const unsigned count = r.U16BE();
    for (unsigned i = 0; i < count && r.Remaining() >= 12; ++i) {
        r.Skip(4);
        const uint8_t* key = r.Take(4);
        const uint32_t length = r.U32BE();
        for (const TEffectName& e : EffectNames)
            if (e.old && std::memcmp(key, e.old, 4) == 0) AddEffect(effects, e.name);
        if (length > r.Remaining()) return;
        r.Skip(length);
    }
}

// 'lfx2' and 'lmfx' hold a descriptor whose items are named by length-prefixed keys (length 0
// for a four-character one): each effect is an item of its own.
void AddDescribedEffects(const uint8_t* p, size_t n, std::vector<std::string>& effects) {
    for (const TEffectName& e : EffectNames) {
        const size_t len = std::strlen(e.described);
        std::vector<uint8_t> key(4, 0);
        if (len != 4)
            for (int i = 0; i < 4; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (24 - 8 * i));
        key.insert(key.end(), e.described, e.described + len);
        if (std::search(p, p + n, key.begin(), key.end()) != p + n) AddEffect(effects, e.name);
    }
}

// Keys whose additional information has an 8-byte length in a large document.
bool HasLongLength(const char* k) {
    static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* a : keys)
        if (KeyIs(k, a)) return true;
    return false;
}

TLayerRecord ReadLayerRecord(ByteReader& r, const TPsdForm& form) {
    TLayerRecord rec;
    static_cast<TPsdRect&>(rec) = ReadRect(r);
    CheckSide(rec.Width(), rec.Height(), "layer", form.maxSide);
    const unsigned channelCount = r.U16BE();
    if (channelCount > 56) Fail("invalid PSD channel count");
    for (unsigned i = 0; i < channelCount; ++i) {
        TChannelInfo c;
        c.id = r.I16BE();
        c.length = ReadLength(r, form.big);
        rec.channels.push_back(c);
    }
    const uint8_t* sig = r.Take(4);
    if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) Fail("corrupt PSD layer record");
    std::memcpy(rec.key, r.Take(4), 4);
    rec.opacity = r.U8();
    rec.clipping = r.U8();
    rec.flags = r.U8();
    r.Skip(1); // filler
    const uint32_t extraLength = r.U32BE();
    r.Need(extraLength);
    const size_t extraEnd = r.Pos() + extraLength;
    ByteReader x(r.Here(), extraLength, "PSD");
    const uint32_t maskLength = x.U32BE();
    ReadMaskData(x.Take(maskLength), maskLength, rec);
    x.Skip(x.U32BE()); // blending ranges
    const size_t nameLength = x.U8();
    rec.name = Latin1ToUTF8(x.Take(nameLength), nameLength);
    const size_t padded = (1 + nameLength + 3) / 4 * 4;
    x.Skip(std::min(padded - 1 - nameLength, x.Remaining()));
    // Additional layer information: the Unicode name wins over the Pascal one.
    while (x.Remaining() >= 12) {
        const uint8_t* blockSig = x.Take(4);
        if (std::memcmp(blockSig, "8BIM", 4) != 0 && std::memcmp(blockSig, "8B64", 4) != 0) break;
        char key[4];
        std::memcpy(key, x.Take(4), 4);
        const uint64_t length = ReadLength(x, form.big && HasLongLength(key));
        if (length > x.Remaining()) Fail("truncated PSD data");
        const uint8_t* block = x.Take(length);
        ByteReader b(block, length, "PSD");
        if (KeyIs(key, "luni") && length >= 4) {
            const uint32_t units = b.U32BE();
            if (units <= (length - 4) / 2) rec.name = UTF16BEToUTF8(block + 4, units);
        } else if (KeyIs(key, "lsct") || KeyIs(key, "lsdk")) {
            const uint32_t type = b.U32BE();
            rec.section = type <= 3 ? static_cast<int>(type) : SectionOther;
            if (length >= 12 && std::memcmp(b.Take(4), "8BIM", 4) == 0) std::memcpy(rec.sectionKey, b.Take(4), 4);
        } else if (KeyIs(key, "vmsk") || KeyIs(key, "vsms")) {
            rec.vectorMask = true;
        } else if (KeyIs(key, "SoLd") || KeyIs(key, "PlLd") || KeyIs(key, "SoLE")) {
            rec.smartObject = true;
        } else if (IsAdjustmentKey(key)) {
            rec.adjustment = true;
        } else if (KeyIs(key, "iOpa") && length >= 1) {
            rec.fillOpacity = block[0];
        } else if (KeyIs(key, "lrFX")) {
            AddOldEffects(block, length, rec.effects);
        } else if (KeyIs(key, "lfx2") || KeyIs(key, "lmfx")) {
            AddDescribedEffects(block, length, rec.effects);
        }
    }
    r.Seek(extraEnd);
    return rec;
}

// The user mask in force for a record: channel -3 with the real rectangle when a vector mask
// shares the layer, else channel -2. Null without one or when it is disabled.
const TChannelInfo* UserMask(const TLayerRecord& rec, const TMaskRect*& rect) {
    if (const TChannelInfo* real = rec.Channel(-3); real && rec.hasRealMask) {
        rect = &rec.realMask;
        return (rect->flags & MaskDisabled) ? nullptr : real;
    }
    const TChannelInfo* c = rec.Channel(-2);
    if (!c || !rec.hasMask) return nullptr;
    rect = &rec.mask;
    return (rect->flags & MaskDisabled) ? nullptr : c;
}

// Multiplies the user mask into the alpha of the shown part of a layer (at canvas position
// shown.left, shown.top): mask values inside its rectangle, its default colour outside. Only the
// part of the mask that meets the shown layer is decoded.
void ApplyUserMask(const uint8_t* data, const TLayerRecord& rec, const TPsdRect& shown, const TPsdForm& form,
                   TIEBitmap& alpha, TWorkBudget& budget) {
    const TMaskRect* rect = nullptr;
    const TChannelInfo* c = UserMask(rec, rect);
    if (!c) return;
    const TPart part = PartInside(*rect, shown);
    std::vector<uint8_t> values(static_cast<size_t>(part.w) * static_cast<size_t>(part.h));
    DecodeChannel(data, *c, static_cast<int>(rect->Width()), static_cast<int>(rect->Height()), part, form,
                  values.data(), static_cast<size_t>(part.w), 1, budget);
    // The part's rectangle in the alpha's coordinates.
    const int64_t px = int64_t(rect->left) + part.x - shown.left, py = int64_t(rect->top) + part.y - shown.top;
    for (int y = 0; y < alpha.Height(); ++y) {
        uint8_t* a = alpha.ScanLine(y);
        const int64_t my = y - py;
        for (int x = 0; x < alpha.Width(); ++x) {
            const int64_t mx = x - px;
            const unsigned m = my >= 0 && my < part.h && mx >= 0 && mx < part.w
                                   ? values[static_cast<size_t>(my) * static_cast<size_t>(part.w) + static_cast<size_t>(mx)]
                                   : rect->defaultColor;
            a[x] = static_cast<uint8_t>(IERoundDiv(int(a[x]) * int(m), 255));
        }
    }
}

// The pixels of a record inside shown (its whole rectangle, or the part of it on the canvas):
// colour, transparency and user mask. What lies outside shown is never decoded.
std::unique_ptr<TIEBitmap> DecodeLayerPixels(const uint8_t* data, const TLayerRecord& rec, const TPsdRect& shown,
                                             const TPsdForm& form, TWorkBudget& budget) {
    const int w = static_cast<int>(shown.Width()), h = static_cast<int>(shown.Height());
    if (w == 0 || h == 0) return std::make_unique<TIEBitmap>(w, h, ie24RGB);
    auto bmp = ColourBitmap(w, h, form);
    auto alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    alpha->Fill(255);
    const TPart part = PartInside(rec, shown);
    const int rw = static_cast<int>(rec.Width()), rh = static_cast<int>(rec.Height());
    for (const TChannelInfo& c : rec.channels) {
        const int slot = form.Slot(c.id);
        if (slot >= 0)
            DecodeChannel(data, c, rw, rh, part, form, bmp->ScanLine(0) + slot, static_cast<size_t>(bmp->RowLen()),
                          form.PixelBytes(), budget);
        else if (c.id == -1)
            DecodeChannel(data, c, rw, rh, part, form, alpha->ScanLine(0), static_cast<size_t>(alpha->RowLen()), 1, budget);
    }
    ToRGB(*bmp);
    ApplyUserMask(data, rec, shown, form, *alpha, budget);
    alpha->SyncFull();
    if (!alpha->Full) bmp->ReplaceAlphaChannel(std::move(alpha));
    return bmp;
}

TIERenderOperation OperationOf(const char* key, std::string& unknownKey) {
    for (const TBlendKeyEntry& e : BlendKeys)
        if (std::memcmp(e.key, key, 4) == 0) return e.op;
    unknownKey.assign(key, 4);
    return ielNormal;
}

// A clipped layer shows only where its base shows: its alpha times the base's (0 outside the
// base, 255 where the base has no alpha). Row by row over the columns the two share.
void ClipToBase(TIELayer& layer, const TIELayer& base) {
    TIEBitmap* b = layer.Bitmap();
    if (!b || b->IsEmpty()) return;
    TIEBitmap* a = b->AlphaChannel();
    const TIEBitmap* bb = base.Bitmap();
    const int64_t bw = bb ? bb->Width() : 0, bh = bb ? bb->Height() : 0;
    TIEBitmap* baseAlpha = bb && bb->HasAlphaChannel() ? const_cast<TIEBitmap*>(bb)->AlphaChannel() : nullptr;
    const int w = a->Width();
    // Layer column x lies over base column x + dx; x0..x1 are the layer's columns over the base.
    const int64_t dx = int64_t(layer.PosX) - base.PosX, dy = int64_t(layer.PosY) - base.PosY;
    const int x0 = static_cast<int>(std::clamp<int64_t>(-dx, 0, w));
    const int x1 = std::max(x0, static_cast<int>(std::clamp<int64_t>(bw - dx, 0, w)));
    for (int y = 0; y < a->Height(); ++y) {
        uint8_t* row = a->ScanLine(y);
        const int64_t by = y + dy;
        if (by < 0 || by >= bh || x0 == x1) {
            std::memset(row, 0, static_cast<size_t>(w));
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(x0));
        std::memset(row + x1, 0, static_cast<size_t>(w - x1));
        if (!baseAlpha) continue;
        const uint8_t* over = baseAlpha->ScanLine(static_cast<int>(by)) + (x0 + dx);
        for (int x = x0; x < x1; ++x) row[x] = static_cast<uint8_t>(IERoundDiv(int(row[x]) * int(over[x - x0]), 255));
    }
    a->SyncFull();
    if (a->Full) b->RemoveAlphaChannel();
}

// The image data section: checks that it holds all its rows (every channel), reading the
// compression and, for PackBits, the row byte counts. Returns the compression.
unsigned CheckMerged(ByteReader& r, int w, int h, int channels, const TPsdForm& form, std::vector<uint32_t>& counts) {
    const unsigned comp = r.U16BE();
    const size_t rows = static_cast<size_t>(h) * static_cast<size_t>(channels);
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(form.bytes);
    if (comp == CompRaw) {
        r.Need(rowBytes * rows);
    } else if (comp == CompRLE) {
        r.Need(rows * (form.big ? 4 : 2));
        counts.resize(rows);
        uint64_t total = 0;
        for (size_t i = 0; i < rows; ++i) total += counts[i] = form.big ? r.U32BE() : r.U16BE();
        if (total > r.Remaining()) r.Truncated();
        if (total < rows * 2 * uint64_t((rowBytes + 127) / 128)) Fail("truncated PSD data");
    } else if (comp == CompZip || comp == CompZipPredicted) {
        if (uint64_t(rowBytes) * rows > uint64_t(r.Remaining()) * detail::MaxDeflateRatio + 1024) Fail("truncated PSD data");
    } else {
        Fail("unsupported PSD compression " + std::to_string(comp));
    }
    return comp;
}

// Which channels of the merged image are read: the colours, then (but in multichannel documents)
// the first extra channel as alpha.
struct TMergedLayout {
    int colours = 0, used = 0;
    bool alpha = false;
};
TMergedLayout MergedLayout(int channels, const TPsdForm& form) {
    TMergedLayout m;
    m.colours = form.mode == 1 ? 1 : form.mode == 3 ? 3 : 4;
    m.used = form.mode == 7 ? std::min(channels, 4) : std::min(channels, m.colours + 1);
    m.alpha = form.mode != 7 && m.used == m.colours + 1;
    return m;
}

// What reading the merged image holds at its peak: the channels decoded in the document's form
// beside their conversion to ie24RGB, and the alpha.
uint64_t MergedImageBytes(int w, int h, int channels, const TPsdForm& form) {
    uint64_t bytes = detail::BitmapBytes(w, h, form.Format());
    if (form.Format() != ie24RGB) bytes += detail::BitmapBytes(w, h, ie24RGB);
    if (MergedLayout(channels, form).alpha) bytes += detail::BitmapBytes(w, h, ie8g);
    return bytes;
}

// The merged image: the colour channels plus, after them, the first extra channel as alpha
// (multichannel documents have no alpha: every channel is an ink, the first four are read). Where
// the alpha is partial the colour was stored matted against white: the matte is taken out again.
std::unique_ptr<TIEBitmap> ReadMerged(ByteReader& r, int w, int h, int channels, const TPsdForm& form,
                                      TWorkBudget& budget) {
    std::vector<uint32_t> counts;
    const unsigned comp = CheckMerged(r, w, h, channels, form, counts);
    const TMergedLayout layout = MergedLayout(channels, form);
    const int colours = layout.colours, used = layout.used;
    auto bmp = ColourBitmap(w, h, form);
    const int pixelBytes = form.PixelBytes();
    std::unique_ptr<TIEBitmap> alpha;
    if (layout.alpha) alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    std::unique_ptr<TInflater> z;
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(form.bytes);
    std::vector<uint8_t> row(rowBytes);
    if (comp == CompZip || comp == CompZipPredicted) z = std::make_unique<TInflater>(r.Here(), r.Remaining());
    for (int c = 0; c < (z ? channels : used); ++c) {
        const bool kept = c < used;
        const bool colour = c < colours;
        uint8_t* base = !kept ? nullptr : colour ? bmp->ScanLine(0) + form.Slot(c) : alpha->ScanLine(0);
        const size_t stride = !kept ? 0 : static_cast<size_t>(colour ? bmp->RowLen() : alpha->RowLen());
        const int step = colour ? pixelBytes : 1;
        for (int y = 0; y < h; ++y) {
            if (y % BudgetRows == 0) budget.Check(uint64_t(rowBytes) * BudgetRows);
            const uint8_t* s = row.data();
            if (comp == CompRaw) {
                s = r.Take(rowBytes);
            } else if (comp == CompRLE) {
                const size_t n = counts[static_cast<size_t>(c) * h + static_cast<size_t>(y)];
                UnpackRow(r.Take(n), n, row.data(), static_cast<int>(rowBytes), 1);
            } else {
                z->Read(row.data(), row.size());
                if (kept && comp == CompZipPredicted) Unpredict(row.data(), w, form.bytes);
            }
            if (kept) PutSamples(s, 0, w, form.bytes, base + stride * static_cast<size_t>(y), step);
        }
    }
    if (z) z->Finish();
    if (alpha)
        for (int y = 0; y < h; ++y) {
            uint8_t* px = bmp->ScanLine(y);
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < pixelBytes; ++k)
                    px[pixelBytes * x + k] = RemoveWhiteMatte(px[pixelBytes * x + k], a[x]);
        }
    ToRGB(*bmp);
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

// ---- writing ----

std::string LatinName(const std::string& utf8) {
    std::string out;
    for (char32_t cp : DecodeUTF8(utf8)) {
        if (out.size() == 255) break;
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    return out;
}

std::vector<uint8_t> UTF16BE(const std::string& utf8) {
    std::vector<uint8_t> out;
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
    };
    for (char32_t cp : DecodeUTF8(utf8)) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Always four bytes: a key read from a file goes back as it came, zero bytes included.
std::string KeyFor(const TIELayer& layer) {
    if (layer.Operation == ielNormal && layer.BlendKey.size() == 4) return layer.BlendKey;
    for (const TBlendKeyEntry& e : BlendKeys)
        if (e.op == layer.Operation) return std::string(e.key, 4);
    return "norm";
}

uint8_t OpacityByte(double opacity) {
    if (!(opacity > 0.0)) return 0;
    if (opacity >= 1.0) return 255;
    return static_cast<uint8_t>(std::nearbyint(opacity * 255.0));
}

// A layer ready to write: its channels packed in the order -1 (transparency), 0, 1, 2.
struct TPackedLayer {
    const TIELayer* layer;
    int width = 0, height = 0;
    uint8_t opacity = 255;
    std::vector<std::vector<uint8_t>> channels;
};

// The pixels as the view shows them: at the display size (a stretched layer resampled with
// rfFastLinear), in ie24RGB, with the grey of the mask layer above multiplied into the alpha
// (nothing shows outside the mask layer). Null when the bitmap can be written as it is.
std::unique_ptr<TIEBitmap> ShownPixels(const TIELayer& layer, const TIELayer* mask) {
    const TIEBitmap& bmp = *layer.Bitmap();
    const int w = layer.Width(), h = layer.Height();
    const bool stretched = w != bmp.Width() || h != bmp.Height();
    if (!stretched && !mask && bmp.PixelFormat() == ie24RGB) return nullptr;
    std::unique_ptr<TIEBitmap> out = std::make_unique<TIEBitmap>();
    if (stretched) {
        out->Allocate(w, h, bmp.PixelFormat());
        _IEResampleIEBitmap(bmp, *out, rfFastLinear, TIEProgressEvent(), nullptr);
    } else {
        out->Assign(bmp);
    }
    if (out->PixelFormat() != ie24RGB) out->ConvertTo(ie24RGB);
    if (!mask) return out;
    TIEBitmap* a = out->AlphaChannel();
    const TIEBitmap* mb = mask->Bitmap();
    const int mw = mb ? mb->Width() : 0, mh = mb ? mb->Height() : 0;
    const int dw = mask->Width(), dh = mask->Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = a->ScanLine(y);
        const int64_t py = int64_t(layer.PosY) + y - mask->PosY;
        const bool rowIn = mh > 0 && dh > 0 && py >= 0 && py < dh;
        for (int x = 0; x < w; ++x) {
            const int64_t px = int64_t(layer.PosX) + x - mask->PosX;
            unsigned m = 0;
            if (rowIn && mw > 0 && dw > 0 && px >= 0 && px < dw)
                m = IEMaskGrey(*mb, static_cast<int>(px * mw / dw), static_cast<int>(py * mh / dh));
            row[x] = static_cast<uint8_t>(IERoundDiv(int(row[x]) * int(m), 255));
        }
    }
    a->SyncFull();
    return out;
}

TPackedLayer PackLayer(const TIELayer& layer, const TIELayer* mask) {
    TPackedLayer p{&layer, 0, 0, 255, {}};
    p.opacity = OpacityByte(layer.Opacity * std::clamp(layer.Transparency, 0, 255) / 255.0);
    const TIEBitmap* bmp = layer.Bitmap();
    if (bmp && !bmp->IsEmpty()) {
        p.width = layer.Width();
        p.height = layer.Height();
    }
    if (p.width > PSDMaxSide || p.height > PSDMaxSide)
        Fail("layer too large for PSD (at most 30000 pixels a side)");
    if (int64_t(layer.PosX) + p.width > INT32_MAX || int64_t(layer.PosY) + p.height > INT32_MAX)
        Fail("layer position out of range");
    if (p.width == 0 || p.height == 0) {
        p.width = p.height = 0;
        for (int i = 0; i < 4; ++i) p.channels.push_back(PackChannel(nullptr, 0, 1, 0, 0));
        return p;
    }
    const std::unique_ptr<TIEBitmap> shown = ShownPixels(layer, mask);
    const TIEBitmap& rgb = shown ? *shown : *bmp;
    std::vector<uint8_t> opaque;
    if (rgb.HasAlphaChannel()) {
        const TIEBitmap* a = const_cast<TIEBitmap&>(rgb).AlphaChannel();
        p.channels.push_back(PackChannel(a->ScanLine(0), static_cast<size_t>(a->RowLen()), 1, p.width, p.height));
    } else {
        opaque.assign(static_cast<size_t>(p.width), 255);
        p.channels.push_back(PackChannel(opaque.data(), 0, 1, p.width, p.height));
    }
    for (int c = 0; c < 3; ++c)
        p.channels.push_back(PackChannel(rgb.ScanLine(0) + (2 - c), static_cast<size_t>(rgb.RowLen()), 3, p.width, p.height));
    return p;
}

// The bytes a layer's bitmap and its alpha hold.
uint64_t HeldBytes(const TIELayer& l) {
    const TIEBitmap* b = l.Bitmap();
    if (!b || b->IsEmpty()) return 0;
    uint64_t bytes = detail::BitmapBytes(b->Width(), b->Height(), b->PixelFormat());
    if (b->HasAlphaChannel()) bytes += detail::BitmapBytes(b->Width(), b->Height(), ie8g);
    return bytes;
}

// Whether a layer adds anything to a composite.
bool Shows(const TIELayer& l) { return l.Visible && l.Bitmap() && !l.Bitmap()->IsEmpty(); }

// The canvas rectangle a group's layers (layers from begin on) show in.
struct TSpan {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t Area() const { return right > left && bottom > top ? (right - left) * (bottom - top) : 0; }
};
TSpan GroupSpan(const std::vector<std::unique_ptr<TIELayer>>& layers, size_t begin, size_t end) {
    TSpan span;
    bool any = false;
    for (size_t i = begin; i < end; ++i) {
        const TIELayer& l = *layers[i];
        if (!Shows(l)) continue;
        const TSpan s{l.PosX, l.PosY, int64_t(l.PosX) + l.Width(), int64_t(l.PosY) + l.Height()};
        if (!any) span = s;
        span = {std::min(span.left, s.left), std::min(span.top, s.top), std::max(span.right, s.right),
                std::max(span.bottom, s.bottom)};
        any = true;
    }
    return span;
}
TSpan GroupSpan(const std::vector<std::unique_ptr<TIELayer>>& layers, size_t begin) {
    return GroupSpan(layers, begin, layers.size());
}

TSpan Intersection(const TSpan& a, const TSpan& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The pixels compositing layers over a rectangle draws: the rectangle itself, cleared, and the
// part of each shown layer inside it.
int64_t CompositeWork(const std::vector<const TIELayer*>& layers, const TSpan& over) {
    int64_t work = over.Area();
    for (const TIELayer* l : layers)
        if (Shows(*l))
            work += Intersection(over, {l->PosX, l->PosY, int64_t(l->PosX) + l->Width(), int64_t(l->PosY) + l->Height()})
                        .Area();
    return work;
}

// The group's layers (layers from begin on) composited on their own over a transparent canvas
// of the rectangle they span, as one layer in their place (removed from layers); the caller
// gives it the group's name, opacity, visibility and blend.
std::unique_ptr<TIELayer> MergeGroup(std::vector<std::unique_ptr<TIELayer>>& layers, size_t begin,
                                     TWorkBudget& budget) {
    const TSpan span = GroupSpan(layers, begin);
    std::unique_ptr<TIEBitmap> pixels;
    if (span.Area() == 0) {
        pixels = std::make_unique<TIEBitmap>();
    } else {
        // The members are dropped afterwards, so they are moved to the span's origin in place.
        std::vector<const TIELayer*> members;
        for (size_t i = begin; i < layers.size(); ++i) {
            if (!Shows(*layers[i])) continue;
            layers[i]->PosX = static_cast<int>(layers[i]->PosX - span.left);
            layers[i]->PosY = static_cast<int>(layers[i]->PosY - span.top);
            members.push_back(layers[i].get());
        }
        pixels = FlattenOver(members, 0, 0, static_cast<int>(span.right - span.left),
                             static_cast<int>(span.bottom - span.top), &budget);
    }
    layers.resize(begin);
    auto merged = std::make_unique<TIELayer>(std::move(pixels));
    merged->PosX = static_cast<int>(span.left);
    merged->PosY = static_cast<int>(span.top);
    return merged;
}

} // namespace

namespace {

TPSDImage ReadDocument(const uint8_t* data, size_t size, int64_t memoryAllowance, bool flatten);

} // namespace

TPSDImage ReadPSD(const uint8_t* data, size_t size) { return ReadPSD(data, size, IEPictureMemory()); }

TPSDImage ReadPSD(const uint8_t* data, size_t size, int64_t memoryAllowance) {
    return ReadDocument(data, size, memoryAllowance, false);
}

TPSDImage ReadPSDFlattened(const uint8_t* data, size_t size) {
    return ReadDocument(data, size, IEPictureMemory(), true);
}

TPSDImage ReadPSDFlattened(const uint8_t* data, size_t size, int64_t memoryAllowance) {
    return ReadDocument(data, size, memoryAllowance, true);
}

namespace {

TPSDImage ReadDocument(const uint8_t* data, size_t size, int64_t memoryAllowance, bool flatten) {
    if (size < 4 || std::memcmp(data, "8BPS", 4) != 0) Fail("not a PSD file");
    ByteReader r(data, size, "PSD");
    r.Skip(4);
    const unsigned version = r.U16BE();
    if (version != 1 && version != 2) Fail("unsupported PSD version " + std::to_string(version));
    r.Skip(6);
    const unsigned channels = r.U16BE();
    const uint32_t height = r.U32BE();
    const uint32_t width = r.U32BE();
    const unsigned depth = r.U16BE();
    const unsigned mode = r.U16BE();
    TPsdForm form;
    form.mode = mode;
    form.bytes = depth == 16 ? 2 : 1;
    form.big = version == 2;
    form.maxSide = form.big ? PSBMaxSide : PSDMaxSide;
    if (depth != 8 && depth != 16) Fail("unsupported PSD bit depth " + std::to_string(depth) + " (8 or 16 bits)");
    if (mode != 1 && mode != 3 && mode != 4 && mode != 7)
        Fail("unsupported PSD colour mode " + std::to_string(mode) + " (grey, RGB, CMYK or multichannel)");
    const unsigned least = mode == 3 ? 3 : mode == 4 ? 4 : 1;
    if (channels < least || channels > 56) Fail("invalid PSD channel count");
    detail::CheckImageSize(width, height, "PSD");
    if (width > form.maxSide || height > form.maxSide) Fail("invalid PSD image size");
    // Grown by the layers' pixels once their records are read: their channels pay for them.
    TWorkBudget budget("PSD", int64_t(width) * height);
    r.Skip(r.U32BE()); // colour mode data
    r.Skip(r.U32BE()); // image resources

    TPSDImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // What was converted for the pack's 8-bit RGB.
    if (depth == 16) image.notes.push_back("16-bit document converted to 8 bits");
    if (mode == 1) image.notes.push_back("greyscale document converted to RGB");
    if (mode == 4) image.notes.push_back("CMYK document converted to RGB");
    if (mode == 7) image.notes.push_back("multichannel document: its first four channels read as CMYK inks, converted to RGB");

    std::vector<TLayerRecord> records;
    // A layer information block (count, records, channel data) from start to end.
    const auto readLayerInfo = [&](size_t start, size_t end) {
        ByteReader li(data, end, "PSD");
        li.Seek(start);
        const int count = std::abs(static_cast<int>(li.I16BE()));
        for (int i = 0; i < count; ++i) {
            if (i % 256 == 255) budget.Check();
            records.push_back(ReadLayerRecord(li, form));
        }
        // Channel data follows the records in the same order; all of it is checked first.
        for (TLayerRecord& rec : records) {
            for (TChannelInfo& c : rec.channels) {
                c.offset = li.Pos();
                if (c.length > li.Remaining()) li.Truncated();
                li.Skip(static_cast<size_t>(c.length));
            }
            if (rec.IsSection()) continue;
            for (const TChannelInfo& c : rec.channels)
                if (form.Slot(c.id) >= 0 || c.id == -1) CheckChannel(data, c, rec.Width(), rec.Height(), form);
            const TMaskRect* rect = nullptr;
            if (const TChannelInfo* m = UserMask(rec, rect)) {
                CheckSide(rect->Width(), rect->Height(), "layer mask", form.maxSide);
                CheckChannel(data, *m, rect->Width(), rect->Height(), form);
            }
        }
    };
    const uint64_t layerMaskLength = ReadLength(r, form.big);
    if (layerMaskLength > r.Remaining()) r.Truncated();
    const size_t layerMaskEnd = r.Pos() + static_cast<size_t>(layerMaskLength);
    // The layer information's own length takes 8 bytes in a PSB: a shorter section holds none.
    if (layerMaskLength >= (form.big ? 8u : 4u)) {
        const uint64_t layerInfoLength = ReadLength(r, form.big);
        if (layerInfoLength > layerMaskEnd - r.Pos()) Fail("truncated PSD data");
        const size_t layerInfoEnd = r.Pos() + static_cast<size_t>(layerInfoLength);
        if (layerInfoLength >= 2) readLayerInfo(r.Pos(), layerInfoEnd);
        // 16-bit documents keep their layers in an 'Lr16' block after the global mask information.
        if (records.empty() && form.bytes == 2 && layerMaskEnd - layerInfoEnd >= 4) {
            ByteReader g(data, layerMaskEnd, "PSD");
            g.Seek(layerInfoEnd);
            g.Skip(g.U32BE()); // global layer mask information
            while (g.Remaining() >= 12) {
                const uint8_t* sig = g.Take(4);
                if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
                char key[4];
                std::memcpy(key, g.Take(4), 4);
                const uint64_t length = ReadLength(g, form.big && HasLongLength(key));
                if (length > g.Remaining()) g.Truncated();
                if (KeyIs(key, "Lr16")) {
                    if (length >= 2) readLayerInfo(g.Pos(), g.Pos() + static_cast<size_t>(length));
                    break;
                }
                g.Skip(static_cast<size_t>(length));
            }
        }
    }

    // Groups: the records run bottom-up, so walking down from the top meets a group's own record
    // first and its closing divider last.
    const size_t n = records.size();
    size_t open = 0;
    for (size_t k = n; k-- > 0;) {
        if (records[k].section == SectionOpen || records[k].section == SectionClosed) {
            ++open;
        } else if (records[k].section == SectionEnd) {
            if (open == 0) Fail("inconsistent PSD layer groups");
            --open;
        }
    }
    if (open != 0) Fail("inconsistent PSD layer groups");

    // A layer keeps its own rectangle, past the canvas included, as long as what lies beyond the
    // canvas, for all layers together, stays within eight canvases plus a pixel for every byte of
    // the layers' channel data: a small file cannot make the reader decode layers far larger than
    // its canvas. A layer past that is cut to the canvas as it is read, and noted.
    const TPsdRect canvas{0, 0, static_cast<int32_t>(height), static_cast<int32_t>(width)};
    const auto Shown = [&canvas](const TPsdRect& rec) {
        const TPart part = PartInside(rec, canvas);
        TPsdRect shown;
        shown.left = static_cast<int32_t>(rec.left + part.x);
        shown.top = static_cast<int32_t>(rec.top + part.y);
        shown.right = shown.left + part.w;
        shown.bottom = shown.top + part.h;
        return shown;
    };
    const int64_t canvasArea = int64_t(width) * height;
    uint64_t channelBytes = 0;
    for (const TLayerRecord& rec : records)
        if (!rec.IsSection())
            for (const TChannelInfo& c : rec.channels) channelBytes += c.length;
    const int64_t beyondAllowed =
        8 * canvasArea + static_cast<int64_t>(std::min<uint64_t>(channelBytes, uint64_t(1) << 62));
    // What each layer record becomes, settled before any pixel is decoded so that the memory the
    // whole read takes is known first: the part of it that is read and, without colour channels,
    // no pixels at all.
    struct TLayerPlan {
        TPsdRect kept;
        bool decoded = false, cut = false;
        bool Pixels() const { return decoded && kept.Width() > 0 && kept.Height() > 0; }
    };
    std::vector<TLayerPlan> plans(n);
    int64_t beyondKept = 0;
    for (size_t k = 0; k < n; ++k) {
        const TLayerRecord& rec = records[k];
        TLayerPlan& plan = plans[k];
        plan.kept = rec;
        if (rec.IsSection()) continue;
        bool colour = false;
        for (const TChannelInfo& c : rec.channels) colour = colour || form.Slot(c.id) >= 0;
        // An empty rectangle is decoded (as an empty bitmap) whatever its channels.
        plan.decoded = colour || rec.Width() == 0 || rec.Height() == 0;
        if (!plan.decoded) continue;
        const int64_t whole = rec.Width() * rec.Height();
        const TPsdRect shown = Shown(rec);
        const int64_t beyond = whole - shown.Width() * shown.Height();
        if (beyond <= 0) continue;
        if (whole <= TIEBitmap::MaxPixels && beyond <= beyondAllowed - beyondKept) {
            beyondKept += beyond;
        } else {
            plan.kept = shown;
            plan.cut = true;
        }
    }
    const bool anyPixels = std::any_of(plans.begin(), plans.end(), [](const TLayerPlan& p) { return p.Pixels(); });
    int64_t plannedArea = 0, paidArea = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!plans[k].Pixels()) continue;
        const int64_t area = plans[k].kept.Width() * plans[k].kept.Height();
        uint64_t bytes = 0;
        for (const TChannelInfo& c : records[k].channels) bytes += c.length;
        plannedArea += area;
        paidArea += std::min<uint64_t>(uint64_t(area), std::min<uint64_t>(bytes, uint64_t(1) << 40) * PaidPixelsPerByte);
    }
    // Every pixel of a layer is decoded and composited whatever its bytes: thousands of flat
    // deflated layers on a small canvas (600 of 316 x 316 in 104 KB, 5800 in 1 MB) had cost
    // seconds to minutes and a layer's memory each. Layers past what their bytes and the free
    // allowance pay for are refused before anything is decoded, so that the budget grows only by
    // layers that are paid for.
    if (plannedArea > paidArea + FreeLayerCanvases * canvasArea + FreeLayerPixels)
        Fail("PSD layers hold more pixels than their data pays for");
    budget.Grow(int64_t(width) * height + plannedArea);

    // The memory the read holds: with layers, each layer as built (ie24RGB, and its alpha when it
    // has transparency, a user mask or a clipping base to take it from) and the flattened canvas
    // made of them, plus the largest of what one layer needs for a moment beside them (its alpha
    // before it is found opaque, the document's own form before it becomes ie24RGB, the values of
    // its user mask, the composite of a group it is clipped to); without, the merged image. A
    // document of one plain layer over the canvas is that layer, with no canvas made beside it.
    uint64_t memoryHeld = 0;
    const bool onePlainLayer = n == 1 && plans[0].Pixels() && plans[0].kept.left == 0 && plans[0].kept.top == 0 &&
                               plans[0].kept.right == canvas.right && plans[0].kept.bottom == canvas.bottom &&
                               (records[0].flags & 0x02) == 0 && records[0].opacity == 255 &&
                               records[0].fillOpacity == 255;
    if (anyPixels) {
        uint64_t moment = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!plans[k].Pixels()) continue;
            const TLayerRecord& rec = records[k];
            const int64_t w = plans[k].kept.Width(), h = plans[k].kept.Height();
            const TMaskRect* maskRect = nullptr;
            const bool masked = UserMask(rec, maskRect) != nullptr;
            const uint64_t alpha = detail::BitmapBytes(w, h, ie8g);
            const bool alphaKept = rec.Channel(-1) || masked || rec.clipping != 0;
            memoryHeld += detail::BitmapBytes(w, h, ie24RGB) + (alphaKept ? alpha : 0);
            uint64_t now = alphaKept ? 0 : alpha;
            if (form.Format() != ie24RGB) now += detail::BitmapBytes(w, h, form.Format());
            if (masked) now += uint64_t(w) * uint64_t(h);
            if (rec.clipping != 0) now += detail::BitmapBytes(w, h, ie24RGB) + alpha;
            moment = std::max(moment, now);
        }
        if (!onePlainLayer)
            memoryHeld += detail::BitmapBytes(width, height, ie24RGB) + detail::BitmapBytes(width, height, ie8g);
        memoryHeld += moment;
    } else {
        memoryHeld = MergedImageBytes(image.width, image.height, static_cast<int>(channels), form);
    }
    detail::CheckImageMemory(width, height, memoryHeld, "PSD", memoryAllowance);

    const TIELayer* base = nullptr; // the layer a clipped layer above it is clipped to
    // A group right below a clipped layer is its base: the composite of the group's layers
    // (image.layers from groupBegin to groupEnd), made once for the run of layers clipped to it
    // over the part of the group those layers cover, and let go at the run's end.
    std::vector<size_t> groupStarts;
    bool groupBelow = false, groupBelowShown = true;
    size_t groupBegin = 0, groupEnd = 0;
    std::unique_ptr<TIELayer> runComposite;
    bool compositeEachLayer = false; // the run's composite did not fit in memory
    // What clipping to groups composites is bounded by the pixels the layers pay for, since
    // nested pass-through groups, each with a run clipped to it, composite their layers once a
    // level (and a run short of memory, its group once a layer); past that the file is refused.
    const int64_t clipWorkAllowed = 8 * canvasArea + 4 * plannedArea;
    const auto chargeClipping = [&](const std::vector<const TIELayer*>& members, const TSpan& over) {
        image.clippingPixels += CompositeWork(members, over);
        if (image.clippingPixels > clipWorkAllowed) Fail("PSD layers clipped to groups need too much compositing");
    };
    // Merging a group costs the rectangle its layers span. What may be spent on that grows with
    // the pixels decoded, so a file of many sparse or deeply nested groups cannot make the reader
    // fill canvas after canvas, nor take more memory than the picture may have; past either a
    // group is faded layer by layer, and noted.
    int64_t decodedArea = 0, mergedArea = 0;
    const uint64_t memoryAllowed = static_cast<uint64_t>(std::max<int64_t>(memoryAllowance, 0));
    // Read flattened, the layers are composited onto the canvas and let go as soon as nothing
    // later refers to them: at the top level, when a record that is not clipped comes (no base
    // nor group below is then looked at again). Only once two layers are there, so that a
    // document of one layer stays that layer, as the layered read gives it.
    std::unique_ptr<TIEBitmap> canvasFlat;
    bool flattened = false;
    const auto flush = [&](size_t count) {
        std::vector<const TIELayer*> done;
        for (size_t i = 0; i < count; ++i) done.push_back(image.layers[i].get());
        if (!canvasFlat) canvasFlat = TransparentCanvas(image.width, image.height);
        CompositeOnto(*canvasFlat, 0, 0, done, &budget);
        image.layers.erase(image.layers.begin(), image.layers.begin() + static_cast<ptrdiff_t>(count));
        flattened = true;
    };
    const bool flattenAsRead = flatten && anyPixels && !onePlainLayer;
    for (size_t k = 0; k < n; ++k) {
        budget.Check();
        const TLayerRecord& rec = records[k];
        if (rec.IsSection() || rec.clipping == 0) {
            runComposite.reset();
            compositeEachLayer = false;
            if (flattenAsRead && groupStarts.empty() && (rec.section == SectionEnd || !rec.IsSection()) &&
                (flattened || image.layers.size() >= 2)) {
                base = nullptr;
                groupBelow = false;
                flush(image.layers.size());
            }
        }
        if (rec.IsSection()) {
            base = nullptr; // clipping stays inside its group
            groupBelow = false;
            if (rec.section == SectionEnd) {
                groupStarts.push_back(image.layers.size());
                continue;
            }
            groupBegin = groupStarts.back();
            groupStarts.pop_back();
            const bool shown = (rec.flags & 0x02) == 0;
            const std::string quoted = "group \"" + rec.name + "\": ";
            // A pass-through group at full opacity leaves its layers as they are, but for its
            // visibility. Any other group is composited on its own and then faded (or blended) as
            // a whole: the view has no groups, so its layers become one layer.
            if (groupBegin == image.layers.size()) {
                // An empty group shows nothing.
            } else if (rec.opacity < 255 || !KeyIs(rec.sectionKey, "pass")) {
                const TSpan span = GroupSpan(image.layers, groupBegin);
                const int64_t area = span.Area();
                const uint64_t spanBytes = detail::BitmapBytes(span.right - span.left, span.bottom - span.top, ie24RGB) +
                                           detail::BitmapBytes(span.right - span.left, span.bottom - span.top, ie8g);
                const bool withinPixels = area <= 8 * canvasArea + 2 * decodedArea - mergedArea;
                if (withinPixels && memoryHeld + spanBytes <= memoryAllowed) {
                    mergedArea += area;
                    uint64_t membersBytes = 0;
                    for (size_t i = groupBegin; i < image.layers.size(); ++i) membersBytes += HeldBytes(*image.layers[i]);
                    auto merged = MergeGroup(image.layers, groupBegin, budget);
                    memoryHeld = memoryHeld + spanBytes - std::min(membersBytes, memoryHeld + spanBytes);
                    merged->Name = rec.name;
                    merged->Opacity = rec.opacity / 255.0;
                    merged->Visible = shown;
                    if (!KeyIs(rec.sectionKey, "pass")) merged->Operation = OperationOf(rec.sectionKey, merged->BlendKey);
                    image.layers.push_back(std::move(merged));
                    image.notes.push_back(quoted + "its layers merged into one layer, faded and blended as a whole");
                } else {
                    for (size_t i = groupBegin; i < image.layers.size(); ++i) {
                        image.layers[i]->Opacity *= rec.opacity / 255.0;
                        image.layers[i]->Visible = image.layers[i]->Visible && shown;
                    }
                    image.notes.push_back(quoted +
                                          (withinPixels ? "too large to merge in the memory the picture may have"
                                                        : "too many groups to merge") +
                                          ": its opacity applied to each of its layers" +
                                          (KeyIs(rec.sectionKey, "pass") ? "" : ", its blend mode not applied"));
                }
            } else {
                for (size_t i = groupBegin; i < image.layers.size(); ++i)
                    image.layers[i]->Visible = image.layers[i]->Visible && shown;
            }
            groupEnd = image.layers.size();
            groupBelow = true;
            groupBelowShown = shown;
            continue;
        }
        const std::string quoted = "layer \"" + rec.name + "\": ";
        std::unique_ptr<TIEBitmap> bmp;
        const TPsdRect kept = plans[k].kept;
        if (!plans[k].decoded) {
            bmp = std::make_unique<TIEBitmap>();
            image.notes.push_back(quoted + "no pixel data, loaded empty");
        } else {
            if (plans[k].cut)
                image.notes.push_back(quoted + "cut to the canvas: the layers reach too far past it to be kept whole");
            bmp = DecodeLayerPixels(data, rec, kept, form, budget);
        }
        decodedArea += int64_t(bmp->Width()) * bmp->Height();
        if (rec.vectorMask) image.notes.push_back(quoted + "vector mask ignored");
        if (rec.adjustment) image.notes.push_back(quoted + "adjustment or fill layer not applied");
        if (rec.smartObject) image.notes.push_back(quoted + "smart object loaded as its pixels");
        if (!rec.effects.empty()) {
            std::string names;
            for (const std::string& e : rec.effects) names += (names.empty() ? "" : ", ") + e;
            image.notes.push_back(quoted + "layer effects not applied (" + names + ")");
        }
        auto layer = std::make_unique<TIELayer>(std::move(bmp));
        layer->Name = rec.name;
        layer->PosX = kept.Width() > 0 && kept.Height() > 0 ? kept.left : rec.left;
        layer->PosY = kept.Width() > 0 && kept.Height() > 0 ? kept.top : rec.top;
        // Fill opacity fades the layer's own pixels as its opacity does. The groups around the
        // layer add theirs as each is closed.
        layer->Opacity = rec.opacity / 255.0 * (rec.fillOpacity / 255.0);
        layer->Visible = (rec.flags & 0x02) == 0;
        layer->Operation = OperationOf(rec.key, layer->BlendKey);
        // What the group shows where the clipped layers are, past the canvas too, is all the
        // clipping needs: one composite over the part of the group's span that the run's layers
        // cover, made at the run's first layer, whatever the run's length (a composite for each
        // clipped layer had composited every member of the group again for each). Where that
        // does not fit beside the picture in memory, each layer gets one over its own rectangle,
        // held only while it is clipped.
        std::unique_ptr<TIELayer> groupComposite;
        if (rec.clipping != 0 && groupBelow) {
            const auto composite = [&](const TSpan& over) {
                std::vector<const TIELayer*> members;
                for (size_t i = groupBegin; i < groupEnd; ++i) members.push_back(image.layers[i].get());
                chargeClipping(members, over);
                auto c = std::make_unique<TIELayer>(
                    over.Area() > 0 ? FlattenOver(members, static_cast<int>(over.left), static_cast<int>(over.top),
                                                  static_cast<int>(over.right - over.left),
                                                  static_cast<int>(over.bottom - over.top), &budget)
                                    : std::make_unique<TIEBitmap>());
                c->PosX = static_cast<int>(over.left);
                c->PosY = static_cast<int>(over.top);
                c->Visible = groupBelowShown;
                return c;
            };
            if (!runComposite && !compositeEachLayer) {
                TSpan cover;
                bool any = false;
                for (size_t j = k; j < n && !records[j].IsSection() && records[j].clipping != 0; ++j) {
                    if (!plans[j].Pixels()) continue;
                    const TPsdRect& p = plans[j].kept;
                    const TSpan s{p.left, p.top, p.right, p.bottom};
                    cover = any ? TSpan{std::min(cover.left, s.left), std::min(cover.top, s.top),
                                        std::max(cover.right, s.right), std::max(cover.bottom, s.bottom)}
                                : s;
                    any = true;
                }
                const TSpan over = any ? Intersection(cover, GroupSpan(image.layers, groupBegin, groupEnd)) : TSpan{};
                const int64_t w = std::max<int64_t>(over.right - over.left, 0), h = std::max<int64_t>(over.bottom - over.top, 0);
                const uint64_t bytes = detail::BitmapBytes(w, h, ie24RGB) + detail::BitmapBytes(w, h, ie8g);
                if (memoryHeld + bytes <= memoryAllowed) runComposite = composite(over);
                else compositeEachLayer = true;
            }
            if (runComposite) {
                base = runComposite.get();
            } else {
                const TIEBitmap* own = layer->Bitmap();
                const int64_t w = own ? own->Width() : 0, h = own ? own->Height() : 0;
                groupComposite = composite({layer->PosX, layer->PosY, layer->PosX + w, layer->PosY + h});
                base = groupComposite.get();
            }
        }
        if (rec.clipping == 0) {
            base = layer.get();
            groupBelow = false;
        } else if (base) {
            ClipToBase(*layer, *base);
            if (!base->Visible) layer->Visible = false;
            if (groupComposite) base = nullptr; // the next clipped layer composites the group anew
        } else {
            image.notes.push_back(quoted + "clipping base not found, drawn unclipped");
        }
        image.layers.push_back(std::move(layer));
    }

    r.Seek(layerMaskEnd);
    if (flattenAsRead && (flattened || image.layers.size() >= 2)) {
        flush(image.layers.size());
        canvasFlat->AlphaChannel()->SyncFull();
        detail::AttachAlphaIfTransparent(*canvasFlat, canvasFlat->DetachAlphaChannel());
        image.merged = std::move(canvasFlat);
    }
    if (!anyPixels) {
        // Layer records without pixels (or none): the merged image is the picture.
        image.layers.clear();
        image.merged = ReadMerged(r, image.width, image.height, static_cast<int>(channels), form, budget);
    } else {
        // The layers are the picture: the merged image is only checked for its size. A deflated
        // one is not inflated, since nothing uses it.
        std::vector<uint32_t> counts;
        CheckMerged(r, image.width, image.height, static_cast<int>(channels), form, counts);
    }
    return image;
}

} // namespace

std::vector<uint8_t> WritePSD(const std::vector<const TIELayer*>& layers, int width, int height,
                              const TIEBitmap& merged) {
    if (width <= 0 || height <= 0) Fail("empty image");
    if (width > PSDMaxSide || height > PSDMaxSide) Fail("image too large for PSD (at most 30000 pixels a side)");
    if (merged.Width() != width || merged.Height() != height) Fail("merged image does not fit the canvas");
    if (layers.size() > 32767) Fail("too many layers for PSD");

    std::vector<TPackedLayer> packed;
    // Mask layers are not written: each is folded into the alpha of the layer it masks.
    for (size_t i = 0; i < layers.size(); ++i) {
        const TIELayer* l = layers[i];
        if (!l || l->IsMask) continue;
        const TIELayer* mask = i + 1 < layers.size() && layers[i + 1] && layers[i + 1]->IsMask ? layers[i + 1] : nullptr;
        packed.push_back(PackLayer(*l, mask));
    }

    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.Text("8BPS");
    w.U16BE(1);
    w.Zeros(6);
    w.U16BE(4); // r, g, b and the transparency of the merged image
    w.U32BE(static_cast<uint32_t>(height));
    w.U32BE(static_cast<uint32_t>(width));
    w.U16BE(8);
    w.U16BE(3); // RGB
    w.U32BE(0); // colour mode data
    w.U32BE(0); // image resources

    const size_t layerMaskPos = w.Pos();
    w.U32BE(0);
    const size_t layerInfoPos = w.Pos();
    w.U32BE(0);
    if (!packed.empty()) {
        // Negative: the first alpha channel of the merged image is its transparency.
        w.U16BE(static_cast<uint16_t>(-static_cast<int16_t>(packed.size())));
        for (const TPackedLayer& p : packed) {
            const TIELayer& l = *p.layer;
            w.U32BE(static_cast<uint32_t>(l.PosY));
            w.U32BE(static_cast<uint32_t>(l.PosX));
            w.U32BE(static_cast<uint32_t>(l.PosY + p.height));
            w.U32BE(static_cast<uint32_t>(l.PosX + p.width));
            w.U16BE(4);
            static const int16_t ids[4] = {-1, 0, 1, 2};
            for (int c = 0; c < 4; ++c) {
                w.U16BE(static_cast<uint16_t>(ids[c]));
                w.U32BE(static_cast<uint32_t>(p.channels[static_cast<size_t>(c)].size()));
            }
            w.Text("8BIM");
            const std::string key = KeyFor(l);
            w.Bytes(key.data(), 4);
            w.U8(p.opacity);
            w.U8(0);                    // clipping: base
            w.U8(l.Visible ? 0 : 0x02); // bit 1: hidden
            w.U8(0);
            const size_t extraPos = w.Pos();
            w.U32BE(0);
            w.U32BE(0); // no layer mask
            w.U32BE(0); // no blending ranges
            const std::string latin = LatinName(l.Name);
            w.U8(static_cast<unsigned>(latin.size()));
            w.Bytes(latin.data(), latin.size());
            w.Zeros((1 + latin.size() + 3) / 4 * 4 - 1 - latin.size());
            const std::vector<uint8_t> units = UTF16BE(l.Name);
            const size_t luniLength = 4 + units.size(); // even, as the block lengths must be
            w.Text("8BIMluni");
            w.U32BE(static_cast<uint32_t>(luniLength));
            w.U32BE(static_cast<uint32_t>(units.size() / 2));
            w.Bytes(units.data(), units.size());
            w.PatchU32BE(extraPos, static_cast<uint32_t>(w.Pos() - extraPos - 4));
        }
        for (const TPackedLayer& p : packed)
            for (const auto& c : p.channels) w.Bytes(c.data(), c.size());
        if ((w.Pos() - layerInfoPos - 4) % 2) w.U8(0);
        w.PatchU32BE(layerInfoPos, static_cast<uint32_t>(w.Pos() - layerInfoPos - 4));
    }
    w.U32BE(0); // global layer mask info
    if (w.Pos() - layerMaskPos - 4 > 0xFFFFFFFFull) Fail("image too large for PSD");
    w.PatchU32BE(layerMaskPos, static_cast<uint32_t>(w.Pos() - layerMaskPos - 4));

    // Merged image: PackBits, all row counts of the four channels first, then their rows; colour
    // matted against white where the alpha is partial.
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap& rgb = detail::InFormat(merged, ie24RGB, holder);
    std::vector<uint8_t> opaque;
    const uint8_t* alphaBase;
    size_t alphaStride;
    if (merged.HasAlphaChannel()) {
        const TIEBitmap* a = const_cast<TIEBitmap&>(merged).AlphaChannel();
        alphaBase = a->ScanLine(0);
        alphaStride = static_cast<size_t>(a->RowLen());
    } else {
        opaque.assign(static_cast<size_t>(width), 255);
        alphaBase = opaque.data();
        alphaStride = 0;
    }
    w.U16BE(1);
    const size_t countsPos = w.Pos();
    w.Zeros(static_cast<size_t>(height) * 4 * 2);
    std::vector<uint8_t> row;
    std::vector<uint8_t> matted(alphaStride ? static_cast<size_t>(width) * 3 : 0);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < height; ++y) {
            row.clear();
            const uint8_t* colour = rgb.ScanLine(y);
            if (c < 3 && alphaStride) {
                const uint8_t* a = alphaBase + alphaStride * static_cast<size_t>(y);
                for (int x = 0; x < width; ++x) matted[static_cast<size_t>(x) * 3 + static_cast<size_t>(2 - c)] =
                    AddWhiteMatte(colour[3 * x + 2 - c], a[x]);
                colour = matted.data();
            }
            if (c < 3) PackRow(colour + (2 - c), width, 3, row);
            else PackRow(alphaBase + alphaStride * static_cast<size_t>(y), width, 1, row);
            const size_t at = countsPos + 2 * (static_cast<size_t>(c) * height + static_cast<size_t>(y));
            out[at] = static_cast<uint8_t>(row.size() >> 8);
            out[at + 1] = static_cast<uint8_t>(row.size());
            w.Bytes(row.data(), row.size());
        }
    return out;
}

namespace {

// IECompositeLayer at one to one over the canvas, but only over the part of the canvas the layer
// covers (nothing is drawn beside a layer, and a mask layer only takes away): a small layer costs
// its own size, not the canvas's. Bands of rows on every processor; the alpha's Full flag is left
// to the caller.
// The canvas bitmap covers the rectangle from (left, top) of canvas coordinates; the blend's row
// parameter is the row in canvas coordinates.
void CompositeOverItsRectangle(TIEBitmap& canvas, int left, int top, const TIELayer& layer, const TIELayer* mask,
                               TWorkBudget* budget) {
    const int64_t x0 = std::max<int64_t>(layer.PosX, left), y0 = std::max<int64_t>(layer.PosY, top);
    const int64_t x1 = std::min<int64_t>(int64_t(layer.PosX) + layer.Width(), int64_t(left) + canvas.Width());
    const int64_t y1 = std::min<int64_t>(int64_t(layer.PosY) + layer.Height(), int64_t(top) + canvas.Height());
    if (x1 <= x0 || y1 <= y0) return;
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    std::vector<int> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    for (int i = 0; i < w; ++i) cols[static_cast<size_t>(i)] = static_cast<int>(x0) + i;
    for (int i = 0; i < h; ++i) rows[static_cast<size_t>(i)] = static_cast<int>(y0) + i;
    TIEBitmap* alpha = canvas.AlphaChannel();
    constexpr int kBandRows = BudgetRows;
    const int bands = (h + kBandRows - 1) / kBandRows;
    // The budget is the loading thread's: it is looked at after each band that thread composites.
    const auto check = [budget, w](int) {
        if (budget) budget->Check(uint64_t(w) * kBandRows);
    };
    IEParallelFor(bands, IEWorkerCount(bands, int64_t(w) * h >= 256 * 1024), [&](int band) {
        const int row = static_cast<int>(y0 - top) + band * kBandRows; // in the canvas bitmap
        const int column = static_cast<int>(x0 - left);
        TIECompositeTarget t;
        t.bits = canvas.ScanLine(row) + 3 * static_cast<ptrdiff_t>(column);
        t.stride = canvas.RowLen();
        t.alpha = alpha->ScanLine(row) + column;
        t.alphaStride = alpha->RowLen();
        t.width = w;
        t.height = std::min(kBandRows, static_cast<int>(y1 - top) - row);
        IECompositeLayerMapped(t, cols.data(), rows.data() + band * kBandRows, row + top, layer, mask);
    }, check);
}

std::unique_ptr<TIEBitmap> TransparentCanvas(int width, int height) {
    auto canvas = std::make_unique<TIEBitmap>(width, height, ie24RGB);
    TIEBitmap* canvasAlpha = canvas->AlphaChannel();
    canvasAlpha->Fill(0);
    canvasAlpha->Full = false;
    return canvas;
}

void CompositeOnto(TIEBitmap& canvas, int left, int top, const std::vector<const TIELayer*>& layers,
                   TWorkBudget* budget) {
    const size_t n = layers.size();
    for (size_t i = 0; i < n; ++i) {
        const TIELayer* l = layers[i];
        if (!l || !l->Visible || l->IsMask) continue;
        const TIELayer* mask = i + 1 < n && layers[i + 1] && layers[i + 1]->IsMask ? layers[i + 1] : nullptr;
        CompositeOverItsRectangle(canvas, left, top, *l, mask, budget);
    }
}

std::unique_ptr<TIEBitmap> FlattenOver(const std::vector<const TIELayer*>& layers, int left, int top, int width,
                                       int height, TWorkBudget* budget) {
    auto canvas = TransparentCanvas(width, height);
    CompositeOnto(*canvas, left, top, layers, budget);
    canvas->AlphaChannel()->SyncFull();
    return canvas;
}

} // namespace

// The view's own compositing (TPictorView::Flatten's: blend operation, alpha, opacity,
// transparency and the mask layer above) over a transparent canvas, so a saved file's merged
// image is what the view shows.
std::unique_ptr<TIEBitmap> FlattenLayers(const std::vector<const TIELayer*>& layers, int width, int height) {
    return FlattenLayersOver(layers, 0, 0, width, height);
}

std::unique_ptr<TIEBitmap> FlattenLayersOver(const std::vector<const TIELayer*>& layers, int left, int top, int width,
                                             int height) {
    return FlattenOver(layers, left, top, width, height, nullptr);
}

} // namespace pictor::io
