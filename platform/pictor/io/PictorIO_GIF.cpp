// GIF through giflib. Reading takes the first image of the file (an animation's first frame) and
// draws it on the logical screen; its transparent index becomes alpha 0, as does any part of the
// screen the frame leaves uncovered. Writing quantises to at most 256 colours (a file with few
// colours keeps them exactly) and gives alpha below 128 one transparent index.
//
// giflib reports every failure through return codes and an error number (it never prints or
// jumps): each call is checked here and turned into EIEException with giflib's own reason.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// GIF sizes are 16-bit.
constexpr int GifMaxSide = 65535;

// Screen pixels beyond the first frame's area that are always allowed (a small first frame of an
// animation on its screen): the background they take costs 64 MB at most.
constexpr uint64_t UncoveredScreenAllowance = uint64_t(1) << 24;

// Longest string an LZW code can stand for: the table has 4096 entries, and each entry is one
// pixel longer than the entry it extends.
constexpr unsigned MaxLzwCodePixels = 4096;

// How many pixels the LZW data of a frame stands for, followed up to `wanted`: `at` is the frame's
// code size byte, its sub-blocks follow. Only the codes before the end code (or the empty sub-block
// that ends the data) count, so bytes after a frame's pixels pay for nothing. Only code lengths are
// tracked, not pixels: the walk costs no more than reading the bytes. A code the table does not
// hold yet (giflib still decodes one) counts as the longest any code can be, and so does the
// entry it adds, so the figure never falls below what the decoder makes of the data.
uint64_t FramePixels(const uint8_t* data, size_t size, size_t at, uint64_t wanted) {
    if (at >= size) return 0;
    const unsigned minSize = data[at++];
    if (minSize < 1 || minSize > 8) return 0;
    const unsigned clear = 1u << minSize, end = clear + 1;
    std::vector<uint16_t> length(4096, 1);
    unsigned next = clear + 2, width = minSize + 1;
    int prev = -1;
    uint64_t pixels = 0;
    uint32_t bits = 0;
    unsigned held = 0;
    size_t blockLeft = 0;
    while (pixels < wanted) {
        while (held < width) {
            if (blockLeft == 0) {
                if (at >= size || data[at] == 0) return pixels;
                blockLeft = data[at++];
            }
            if (at >= size) return pixels;
            bits |= uint32_t(data[at++]) << held;
            held += 8;
            --blockLeft;
        }
        const unsigned code = bits & ((1u << width) - 1u);
        bits >>= width;
        held -= width;
        if (code == clear) {
            next = clear + 2;
            width = minSize + 1;
            prev = -1;
            continue;
        }
        if (code == end) return pixels;
        // The entry a code after another adds: the previous string and one pixel.
        const unsigned grown = prev < 0 ? 1u : std::min(length[static_cast<size_t>(prev)] + 1u, MaxLzwCodePixels);
        unsigned n;
        if (code < clear) n = 1;
        else if (prev >= 0 && code < next) n = length[code];
        else if (prev >= 0 && code == next) n = grown; // the entry this very code adds
        else n = MaxLzwCodePixels;                      // a code the table does not hold
        pixels += n;
        if (prev >= 0 && next < 4096) {
            length[next] = static_cast<uint16_t>(code > next ? MaxLzwCodePixels : grown);
            // Codes widen when the next entry needs another bit, up to 12 bits.
            if (++next == (1u << width) && width < 12) ++width;
        }
        prev = static_cast<int>(code);
    }
    return pixels;
}

[[noreturn]] void FailGif(int error) {
    const char* text = GifErrorString(error);
    Fail(std::string("GIF: ") + (text ? text : "unknown error"));
}

struct TMemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* in = static_cast<TMemoryInput*>(gif->UserData);
    if (len <= 0) return 0;
    const size_t n = std::min(static_cast<size_t>(len), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

struct TGifReader {
    GifFileType* gif = nullptr;
    ~TGifReader() {
        if (gif) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
};

struct TGifWriter {
    GifFileType* gif = nullptr;
    ~TGifWriter() {
        if (gif) {
            int error = 0;
            EGifCloseFile(gif, &error);
        }
    }
};

int WriteToVector(GifFileType* gif, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadGIF(const uint8_t* data, size_t size) {
    TMemoryInput in{data, size};
    TGifReader r;
    int error = 0;
    r.gif = DGifOpen(&in, ReadFromMemory, &error);
    if (!r.gif) FailGif(error);
    GifFileType* gif = r.gif;

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) FailGif(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) Fail("GIF file without an image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) FailGif(gif->Error);
            // The graphic control block before the first image holds its transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) FailGif(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) FailGif(gif->Error);
        break;
    }

    const GifImageDesc& desc = gif->Image;
    const int64_t left = desc.Left, top = desc.Top, fw = desc.Width, fh = desc.Height;
    detail::CheckImageSize(fw, fh, "GIF");
    // The logical screen, grown to hold the frame when it lies outside.
    const int64_t cw = std::max<int64_t>(gif->SWidth, left + fw), ch = std::max<int64_t>(gif->SHeight, top + fh);
    detail::CheckImageSize(cw, ch, "GIF");
    // The frame is filled by its own codes only (giflib refuses a frame they leave short, once the
    // picture is made), and the screen around it is background: it may exceed the frame by the
    // allowance alone. Extensions, later frames, bytes after the trailer and bytes after the
    // frame's end code fill nothing.
    const uint64_t frameArea = static_cast<uint64_t>(fw * fh);
    // giflib takes code sizes up to 8; 0 leaves no room for the clear and end codes.
    if (in.pos == 0 || data[in.pos - 1] == 0) Fail("corrupt GIF image data (LZW code size 0)");
    if (FramePixels(data, size, in.pos - 1, frameArea) < frameArea)
        Fail("GIF frame size (" + std::to_string(fw) + " x " + std::to_string(fh) + ") larger than its data can fill");
    if (static_cast<uint64_t>(cw * ch) > frameArea + UncoveredScreenAllowance)
        Fail("GIF image size (" + std::to_string(cw) + " x " + std::to_string(ch) +
             ") larger than its data can fill");
    // The screen and its alpha as built, and giflib's row of indices.
    detail::CheckImageMemory(cw, ch,
                             detail::BitmapBytes(cw, ch, ie24RGB) + detail::BitmapBytes(cw, ch, ie8g) +
                                 static_cast<uint64_t>(fw),
                             "GIF");

    detail::TWorkBudget budget("GIF", cw * ch);

    // A file without any colour table shows its indices as greys.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    std::array<TRGB, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        if (map && i < map->ColorCount) {
            palette[i].r = map->Colors[i].Red;
            palette[i].g = map->Colors[i].Green;
            palette[i].b = map->Colors[i].Blue;
        } else if (!map) {
            palette[i].r = palette[i].g = palette[i].b = static_cast<uint8_t>(i);
        }
    }
    const int w = static_cast<int>(cw), h = static_cast<int>(ch);
    const int x0 = static_cast<int>(left), y0 = static_cast<int>(top);
    const int frameW = static_cast<int>(fw), frameH = static_cast<int>(fh);
    const bool covers = x0 == 0 && y0 == 0 && frameW == w && frameH == h;

    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    auto alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    if (!covers) {
        // The uncovered screen: the background colour, transparent.
        const TRGB bg = palette[static_cast<size_t>(gif->SBackGroundColor & 255)];
        for (int y = 0; y < h; ++y) std::fill_n(bmp->Row<TRGB>(y), w, bg);
    }
    std::vector<GifByteType> line(static_cast<size_t>(frameW));
    // Interlaced images come in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    static const int passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? passStart[pass] : 0, step = desc.Interlace ? passStep[pass] : 1;
        for (int fy = start; fy < frameH; fy += step) {
            if (DGifGetLine(gif, line.data(), frameW) == GIF_ERROR) FailGif(gif->Error);
            budget.Check(uint64_t(frameW));
            TRGB* d = bmp->Row<TRGB>(y0 + fy) + x0;
            uint8_t* a = alpha->ScanLine(y0 + fy) + x0;
            for (int x = 0; x < frameW; ++x) {
                d[x] = palette[line[static_cast<size_t>(x)]];
                a[x] = line[static_cast<size_t>(x)] == transparent ? 0 : 255;
            }
        }
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

namespace gifquant {

namespace {

// Colours are gathered in a histogram of 32 levels a channel; each cell keeps its pixel count and
// the sums of its exact colours, so a palette entry is the true mean of the pixels it stands for.
constexpr int Levels = 32;
constexpr int Cells = Levels * Levels * Levels;
inline int CellOf(unsigned r, unsigned g, unsigned b) { return int((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); }

struct TCell {
    uint64_t n = 0, r = 0, g = 0, b = 0;
    double sq = 0; // sum of r^2 + g^2 + b^2
};

struct TMoments {
    double n = 0, r = 0, g = 0, b = 0, sq = 0;
    void Add(const TCell& c) { n += double(c.n); r += double(c.r); g += double(c.g); b += double(c.b); sq += c.sq; }
    void Add(const TMoments& m) { n += m.n; r += m.r; g += m.g; b += m.b; sq += m.sq; }
    TMoments Minus(const TMoments& m) const { return {n - m.n, r - m.r, g - m.g, b - m.b, sq - m.sq}; }
    // Sum of squared distances of the pixels to their mean.
    double Error() const { return n > 0 ? sq - (r * r + g * g + b * b) / n : 0; }
};

// A box of cells, lo inclusive, hi exclusive, per channel.
struct TBox {
    int lo[3], hi[3];
    TMoments m;
    double error = 0;
};

TMoments BoxMoments(const std::vector<TCell>& hist, const TBox& box) {
    TMoments m;
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
        for (int g = box.lo[1]; g < box.hi[1]; ++g)
            for (int b = box.lo[2]; b < box.hi[2]; ++b) m.Add(hist[size_t(r << 10 | g << 5 | b)]);
    return m;
}

// The cut of the box (axis, first cell of the upper part) that leaves the least total error;
// false when the box is one cell or holds one colour's worth of pixels.
bool BestCut(const std::vector<TCell>& hist, const TBox& box, int& axis, int& at) {
    double best = -1;
    for (int a = 0; a < 3; ++a) {
        const int len = box.hi[a] - box.lo[a];
        if (len < 2) continue;
        std::vector<TMoments> slices(static_cast<size_t>(len));
        for (int r = box.lo[0]; r < box.hi[0]; ++r)
            for (int g = box.lo[1]; g < box.hi[1]; ++g)
                for (int b = box.lo[2]; b < box.hi[2]; ++b) {
                    const int k = a == 0 ? r : a == 1 ? g : b;
                    slices[size_t(k - box.lo[a])].Add(hist[size_t(r << 10 | g << 5 | b)]);
                }
        TMoments lower;
        for (int k = 1; k < len; ++k) {
            lower.Add(slices[size_t(k - 1)]);
            if (lower.n == 0 || lower.n == box.m.n) continue;
            const double e = lower.Error() + box.m.Minus(lower).Error();
            if (best < 0 || e < best) {
                best = e;
                axis = a;
                at = box.lo[a] + k;
            }
        }
    }
    return best >= 0;
}

} // namespace

std::vector<TRGB> MakePalette(const TIEBitmap& rgb, const TIEBitmap* alpha, int maxColours) {
    std::vector<TCell> hist(Cells);
    const int w = rgb.Width(), h = rgb.Height();
    for (int y = 0; y < h; ++y) {
        const TRGB* s = rgb.Row<TRGB>(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (a && a[x] < 128) continue;
            TCell& c = hist[size_t(CellOf(s[x].r, s[x].g, s[x].b))];
            ++c.n;
            c.r += s[x].r;
            c.g += s[x].g;
            c.b += s[x].b;
            c.sq += double(s[x].r * s[x].r + s[x].g * s[x].g + s[x].b * s[x].b);
        }
    }
    std::vector<TBox> boxes;
    TBox all{{0, 0, 0}, {Levels, Levels, Levels}, {}, 0};
    all.m = BoxMoments(hist, all);
    if (all.m.n == 0) return {};
    all.error = all.m.Error();
    boxes.push_back(all);
    // Splits the box that holds the most error until there are enough boxes or none can split.
    while (static_cast<int>(boxes.size()) < maxColours) {
        int pick = -1, axis = 0, at = 0;
        std::vector<size_t> order(boxes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].error > boxes[b].error; });
        for (size_t i : order) {
            if (boxes[i].error <= 0) break;
            if (BestCut(hist, boxes[i], axis, at)) {
                pick = static_cast<int>(i);
                break;
            }
            boxes[i].error = 0; // cannot split: never tried again
        }
        if (pick < 0) break;
        TBox upper = boxes[size_t(pick)];
        TBox& lower = boxes[size_t(pick)];
        lower.hi[axis] = at;
        upper.lo[axis] = at;
        lower.m = BoxMoments(hist, lower);
        upper.m = BoxMoments(hist, upper);
        lower.error = lower.m.Error();
        upper.error = upper.m.Error();
        boxes.push_back(upper);
    }
    std::vector<TRGB> palette;
    for (const TBox& b : boxes) {
        if (b.m.n <= 0) continue;
        TRGB c;
        c.r = static_cast<uint8_t>(std::nearbyint(b.m.r / b.m.n));
        c.g = static_cast<uint8_t>(std::nearbyint(b.m.g / b.m.n));
        c.b = static_cast<uint8_t>(std::nearbyint(b.m.b / b.m.n));
        palette.push_back(c);
    }
    return palette;
}

// Nearest palette entry (squared distance, first of equals) of colours at 64 levels a channel,
// found on first use.
class TNearest {
public:
    explicit TNearest(const std::vector<TRGB>& palette) : fPalette(palette), fTable(size_t(1) << 18, -1) {}
    int operator()(int r, int g, int b) {
        int16_t& e = fTable[size_t((r >> 2) << 12 | (g >> 2) << 6 | (b >> 2))];
        if (e < 0) e = static_cast<int16_t>(Search((r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2));
        return e;
    }
    int Search(int r, int g, int b) const {
        int best = 0, bestD = 1 << 30;
        for (size_t i = 0; i < fPalette.size(); ++i) {
            const int dr = r - fPalette[i].r, dg = g - fPalette[i].g, db = b - fPalette[i].b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestD) {
                bestD = d;
                best = static_cast<int>(i);
            }
        }
        return best;
    }

private:
    const std::vector<TRGB>& fPalette;
    std::vector<int16_t> fTable;
};

// A colour's index in a small open-addressing table; false once more than `limit` colours show.
bool ExactColours(const TIEBitmap& rgb, const TIEBitmap* alpha, int limit, std::vector<TRGB>& palette,
                  std::vector<uint8_t>& indices) {
    constexpr size_t Slots = 1024;
    std::vector<int32_t> keys(Slots, -1);
    std::vector<uint8_t> values(Slots, 0);
    const int w = rgb.Width(), h = rgb.Height();
    indices.assign(size_t(w) * size_t(h), 0);
    palette.clear();
    for (int y = 0; y < h; ++y) {
        const TRGB* s = rgb.Row<TRGB>(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* out = indices.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (a && a[x] < 128) continue;
            const int32_t key = int32_t(s[x].r) << 16 | int32_t(s[x].g) << 8 | s[x].b;
            size_t slot = (uint32_t(key) * 2654435761u) >> 22;
            while (keys[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (Slots - 1);
            if (keys[slot] < 0) {
                if (static_cast<int>(palette.size()) == limit) return false;
                keys[slot] = key;
                values[slot] = static_cast<uint8_t>(palette.size());
                palette.push_back(s[x]);
            }
            out[x] = values[slot];
        }
    }
    return true;
}

void MapToPalette(const TIEBitmap& rgb, const TIEBitmap* alpha, const std::vector<TRGB>& palette, bool dither,
                  std::vector<uint8_t>& indices, int transparentIndex) {
    const int w = rgb.Width(), h = rgb.Height();
    indices.assign(size_t(w) * size_t(h), 0);
    TNearest nearest(palette);
    // Floyd-Steinberg: the error of each pixel goes 7/16 right, 3/16 below left, 5/16 below,
    // 1/16 below right; errors are kept in sixteenths.
    std::vector<int> cur(size_t(w + 2) * 3, 0), next(size_t(w + 2) * 3, 0);
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < h; ++y) {
        const TRGB* s = rgb.Row<TRGB>(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* out = indices.data() + size_t(y) * size_t(w);
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            if (a && a[x] < 128) {
                out[x] = static_cast<uint8_t>(transparentIndex);
                continue;
            }
            int* e = &cur[size_t(x + 1) * 3];
            int r = s[x].r, g = s[x].g, b = s[x].b;
            if (dither) {
                r = clamp(r + (e[0] + 8) / 16);
                g = clamp(g + (e[1] + 8) / 16);
                b = clamp(b + (e[2] + 8) / 16);
            }
            const int i = nearest(r, g, b);
            out[x] = static_cast<uint8_t>(i);
            if (!dither) continue;
            const int er = r - palette[size_t(i)].r, eg = g - palette[size_t(i)].g, eb = b - palette[size_t(i)].b;
            const int err[3] = {er, eg, eb};
            int* right = &cur[size_t(x + 2) * 3];
            int* below = &next[size_t(x) * 3];
            for (int c = 0; c < 3; ++c) {
                right[c] += 7 * err[c];
                below[c] += 3 * err[c];
                below[3 + c] += 5 * err[c];
                below[6 + c] += err[c];
            }
        }
        std::swap(cur, next);
    }
}

} // namespace gifquant

std::vector<uint8_t> WriteGIF(const TIEBitmap& bitmap, bool dithering) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > GifMaxSide || bitmap.Height() > GifMaxSide)
        Fail("image too large for GIF (at most 65535 pixels a side)");
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap& rgb = detail::InFormat(bitmap, ie24RGB, holder);
    const TIEBitmap* alpha = detail::CarriesTransparency(bitmap) ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    bool anyTransparent = false;
    if (alpha)
        for (int y = 0; y < alpha->Height() && !anyTransparent; ++y)
            for (int x = 0; x < alpha->Width(); ++x)
                if (alpha->ScanLine(y)[x] < 128) { anyTransparent = true; break; }
    if (!anyTransparent) alpha = nullptr;
    const int maxColours = alpha ? 255 : 256;

    std::vector<TRGB> palette;
    std::vector<uint8_t> indices;
    if (!gifquant::ExactColours(rgb, alpha, maxColours, palette, indices)) {
        palette = gifquant::MakePalette(rgb, alpha, maxColours);
        gifquant::MapToPalette(rgb, alpha, palette, dithering, indices, static_cast<int>(palette.size()));
    } else if (alpha) {
        // The transparent pixels were skipped: they take the index after the colours.
        const int w = rgb.Width();
        for (int y = 0; y < rgb.Height(); ++y) {
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (a[x] < 128) indices[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(palette.size());
        }
    }
    const int transparentIndex = alpha ? static_cast<int>(palette.size()) : -1;
    const int used = static_cast<int>(palette.size()) + (alpha ? 1 : 0);
    int mapSize = 2;
    while (mapSize < used) mapSize *= 2;

    std::vector<uint8_t> out;
    TGifWriter wr;
    int error = 0;
    wr.gif = EGifOpen(&out, WriteToVector, &error);
    if (!wr.gif) FailGif(error);
    GifFileType* gif = wr.gif;
    ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
    if (!map) detail::FailShortOfMemory();
    for (int i = 0; i < mapSize; ++i) {
        const TRGB c = i < static_cast<int>(palette.size()) ? palette[size_t(i)] : TRGB{};
        map->Colors[i] = GifColorType{c.r, c.g, c.b};
    }
    EGifSetGifVersion(gif, alpha != nullptr);
    const int put = EGifPutScreenDesc(gif, rgb.Width(), rgb.Height(), 8, 0, map);
    GifFreeMapObject(map);
    if (put == GIF_ERROR) FailGif(gif->Error);
    if (alpha) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = transparentIndex;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR) FailGif(gif->Error);
    }
    if (EGifPutImageDesc(gif, 0, 0, rgb.Width(), rgb.Height(), false, nullptr) == GIF_ERROR) FailGif(gif->Error);
    const int w = rgb.Width();
    for (int y = 0; y < rgb.Height(); ++y)
        if (EGifPutLine(gif, indices.data() + size_t(y) * size_t(w), w) == GIF_ERROR) FailGif(gif->Error);
    wr.gif = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) FailGif(error);
    return out;
}

} // namespace pictor::io
