// TIEBitmap pixel access by TRGB, pixel-format conversion, the format check of the operation frame,
// and Fill. Conversions between formats without a rule of their own go through ie24RGB (ie48RGB
// between two 16-bit formats); every span is converted with one inner loop per format.
#include "IEBitmap_Convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "IEGlobals.h"
#include "../../processing/IEColorConv.h"
#include "../../processing/IEMath.h"
#include "../../processing/IERowKernel.h"
#include "IEParallel.h"

namespace pictor {

namespace {

// The grey rows: 16-bit lanes when no weight is negative and a white pixel's sum fits 16 bits (the
// usual weights add up to 100), else 32-bit lanes, unsigned when no weight is negative, else signed.
// Whole blocks go through kernels of a fixed length, which the compiler vectorises; the tail of a
// row through the same loop unvectorised.
constexpr int kGrayBlock = 32;

inline void Gray16(const uint8_t* __restrict p, int n, uint8_t* __restrict out, uint16_t wr, uint16_t wg, uint16_t wb) {
    for (int i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(p[3 * i] * wb + p[3 * i + 1] * wg + p[3 * i + 2] * wr);
        const uint16_t q = v / 100u;
        out[i] = static_cast<uint8_t>(q > 255u ? 255u : q);
    }
}

inline void GrayUnsigned(const uint8_t* __restrict p, int n, uint8_t* __restrict out, uint32_t wr, uint32_t wg,
                         uint32_t wb) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v = (p[3 * i] * wb + p[3 * i + 1] * wg + p[3 * i + 2] * wr) / 100u;
        out[i] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
}

inline void GraySigned(const uint8_t* __restrict p, int n, uint8_t* __restrict out, int32_t wr, int32_t wg,
                       int32_t wb) {
    for (int i = 0; i < n; ++i) {
        const int32_t v = (p[3 * i] * wb + p[3 * i + 1] * wg + p[3 * i + 2] * wr) / 100;
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

IE_ROW_KERNEL void GrayBlock16(const uint8_t* __restrict p, uint8_t* __restrict out, uint16_t wr, uint16_t wg,
                               uint16_t wb) {
    Gray16(p, kGrayBlock, out, wr, wg, wb);
}

IE_ROW_KERNEL void GrayPlanesBlock16(const uint8_t* __restrict b, const uint8_t* __restrict g, const uint8_t* __restrict r,
                                    uint8_t* __restrict out, uint16_t wr, uint16_t wg, uint16_t wb) {
    for (int i = 0; i < kGrayBlock; ++i) {
        const uint16_t v = static_cast<uint16_t>(b[i] * wb + g[i] * wg + r[i] * wr);
        const uint16_t q = v / 100u;
        out[i] = static_cast<uint8_t>(q > 255u ? 255u : q);
    }
}

IE_ROW_KERNEL void GrayBlockUnsigned(const uint8_t* __restrict p, uint8_t* __restrict out, uint32_t wr, uint32_t wg,
                                     uint32_t wb) {
    GrayUnsigned(p, kGrayBlock, out, wr, wg, wb);
}

IE_ROW_KERNEL void GrayBlockSigned(const uint8_t* __restrict p, uint8_t* __restrict out, int32_t wr, int32_t wg,
                                   int32_t wb) {
    GraySigned(p, kGrayBlock, out, wr, wg, wb);
}

} // namespace

void IEGrayRow8(const TRGB* in, int n, uint8_t* out, int32_t wr, int32_t wg, int32_t wb) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
    const int blocks = n / kGrayBlock * kGrayBlock;
    if (wr >= 0 && wg >= 0 && wb >= 0 && 255 * (int64_t(wr) + wg + wb) <= 65535) {
        const auto r = static_cast<uint16_t>(wr), g = static_cast<uint16_t>(wg), b = static_cast<uint16_t>(wb);
        for (int i = 0; i < blocks; i += kGrayBlock) GrayBlock16(p + 3 * i, out + i, r, g, b);
        Gray16(p + 3 * blocks, n - blocks, out + blocks, r, g, b);
    } else if (wr >= 0 && wg >= 0 && wb >= 0) {
        const auto r = static_cast<uint32_t>(wr), g = static_cast<uint32_t>(wg), b = static_cast<uint32_t>(wb);
        for (int i = 0; i < blocks; i += kGrayBlock) GrayBlockUnsigned(p + 3 * i, out + i, r, g, b);
        GrayUnsigned(p + 3 * blocks, n - blocks, out + blocks, r, g, b);
    } else {
        for (int i = 0; i < blocks; i += kGrayBlock) GrayBlockSigned(p + 3 * i, out + i, wr, wg, wb);
        GraySigned(p + 3 * blocks, n - blocks, out + blocks, wr, wg, wb);
    }
}

void IEGrayPlanes8(const uint8_t* b, const uint8_t* g, const uint8_t* r, int n, uint8_t* out, int64_t wr, int64_t wg,
                   int64_t wb) {
    int done = 0;
    if (wr >= 0 && wg >= 0 && wb >= 0 && 255 * (wr + wg + wb) <= 65535) {
        const auto wr16 = static_cast<uint16_t>(wr), wg16 = static_cast<uint16_t>(wg), wb16 = static_cast<uint16_t>(wb);
        for (; done + kGrayBlock <= n; done += kGrayBlock)
            GrayPlanesBlock16(b + done, g + done, r + done, out + done, wr16, wg16, wb16);
    }
    for (int i = done; i < n; ++i) {
        const int64_t v = (r[i] * wr + g[i] * wg + b[i] * wb) / 100;
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

namespace {

// ---------------------------------------------------------------- channel scales

// 0..1 float to 0..255 / 0..65535: clamped, then rounded; NaN counts as 0. The product is
// exact in double (24-bit mantissa times a 16-bit factor), so the rounding sees the true value.
inline float UnitOfByte(int v) { return static_cast<float>(v) / 255.0f; }
inline float UnitOfWord(int v) { return static_cast<float>(v) / 65535.0f; }
inline uint16_t WordOfByte(int v) { return static_cast<uint16_t>(v * 257); }

inline bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void PutBit(uint8_t* row, int x, bool v) {
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    row[x >> 3] = v ? static_cast<uint8_t>(row[x >> 3] | bit) : static_cast<uint8_t>(row[x >> 3] & ~bit);
}

inline bool IsGreyFormat(TIEPixelFormat f) { return f == ie1g || f == ie8g || f == ie16g || f == ie32f; }

// ---------------------------------------------------------------- grey weights

// The global grey weights as one conversion reads them. Sums are 64-bit so any weights are safe;
// the result is clamped because weights need not add up to 100.
struct TGrayWeights {
    int64_t r, g, b;
    // Weights this small keep an 8-bit weighted sum within 32 bits.
    bool fitsInt32;

    static TGrayWeights Current() {
        TGrayWeights w;
        w.r = RedToGrayCoef.load();
        w.g = GreenToGrayCoef.load();
        w.b = BlueToGrayCoef.load();
        constexpr int64_t lim = int64_t(1) << 20;
        w.fitsInt32 = std::llabs(w.r) <= lim && std::llabs(w.g) <= lim && std::llabs(w.b) <= lim;
        return w;
    }
    uint16_t Gray16(int r16, int g16, int b16) const {
        const int64_t v = (r16 * r + g16 * g + b16 * b) / 100;
        return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    // The products v * weight of each channel (red, green, blue blocks of 256), built on first use.
    const int32_t* Products() {
        if (products.empty()) {
            products.resize(768);
            for (int v = 0; v < 256; ++v) {
                products[static_cast<size_t>(v)] = static_cast<int32_t>(v * r);
                products[static_cast<size_t>(256 + v)] = static_cast<int32_t>(v * g);
                products[static_cast<size_t>(512 + v)] = static_cast<int32_t>(v * b);
            }
        }
        return products.data();
    }

private:
    std::vector<int32_t> products;
};

inline uint8_t ClampGray8(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Below this a span multiplies instead of building the product tables.
constexpr int GrayTableMinPixels = 64;

// Grey of a span of TRGB, handed to out(i, grey).
template <typename Out>
inline void GraySpan(const TRGB* in, int n, TGrayWeights& w, Out out) {
    if (!w.fitsInt32) {
        for (int i = 0; i < n; ++i) out(i, ClampGray8((in[i].r * w.r + in[i].g * w.g + in[i].b * w.b) / 100));
    } else if (n < GrayTableMinPixels) {
        const int32_t wr = static_cast<int32_t>(w.r), wg = static_cast<int32_t>(w.g), wb = static_cast<int32_t>(w.b);
        for (int i = 0; i < n; ++i) out(i, ClampGray8((in[i].r * wr + in[i].g * wg + in[i].b * wb) / 100));
    } else {
        const int32_t* t = w.Products();
        for (int i = 0; i < n; ++i) out(i, ClampGray8((t[in[i].r] + t[256 + in[i].g] + t[512 + in[i].b]) / 100));
    }
}

// ---------------------------------------------------------------- cache of a pure 3-byte colour function

// Direct-mapped cache in front of a pure conversion of a 3-byte pixel. Neighbouring pixels of a
// photo repeat a small set of colours, so most pixels skip the (pow-heavy) library function and the
// result stays that function's own, bit for bit. Small enough to stay in the processor cache.
template <typename In, typename Out>
class TColourCache {
    static_assert(sizeof(In) == 3 && sizeof(Out) <= 4);

public:
    explicit TColourCache(int bits) : fShift(32 - bits), fSlots(size_t(1) << bits) {}
    template <typename Fn>
    Out Get(const In& c, Fn fn) {
        uint8_t k[3];
        std::memcpy(k, &c, 3);
        // The flag bit marks a filled slot, so a zeroed slot never matches.
        const uint32_t tag = k[0] | (uint32_t(k[1]) << 8) | (uint32_t(k[2]) << 16) | 0x1000000u;
        Slot& s = fSlots[(tag * 2654435761u) >> fShift];
        if (s.tag != tag) {
            s.tag = tag;
            s.value = fn(c);
        }
        return s.value;
    }

private:
    struct Slot {
        uint32_t tag = 0;
        Out value{};
    };
    int fShift;
    std::vector<Slot> fSlots;
};

using TLabFromRGBCache = TColourCache<TRGB, TCIELab>;
using TRGBFromLabCache = TColourCache<TCIELab, TRGB>;

// ---------------------------------------------------------------- nearest palette entry

inline uint32_t KeyOf(const TRGB& c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// Nearest entry of a 256-colour palette by squared RGB distance, the lowest index on a tie.
// The colour cube is cut into cells; for each cell (built when first hit) only the entries that
// can be nearest to some colour in it are kept: those whose least distance to the cell is within
// the smallest farthest-distance of any entry. Ties survive that test, and candidates are kept in
// index order, so the result equals a full scan.
class TPaletteMatcher {
public:
    // cellShift: log2 of the cell edge (3 for whole images, larger for a few pixels).
    TPaletteMatcher(const std::array<TRGB, 256>& palette, int cellShift)
        : fShift(cellShift), fPerAxis(256 >> cellShift),
          fCells(static_cast<size_t>(fPerAxis) * static_cast<size_t>(fPerAxis) * static_cast<size_t>(fPerAxis)) {
        // A colour repeated later in the palette can never win over its first occurrence.
        for (int i = 0; i < 256; ++i) {
            const TRGB& c = palette[static_cast<size_t>(i)];
            bool repeated = false;
            for (const Entry& e : fUnique)
                if (e.r == c.r && e.g == c.g && e.b == c.b) { repeated = true; break; }
            if (!repeated) fUnique.push_back({c.r, c.g, c.b, i});
        }
    }

    uint8_t Nearest(const TRGB& c) {
        const size_t cell = (static_cast<size_t>(c.r >> fShift) * static_cast<size_t>(fPerAxis) +
                             static_cast<size_t>(c.g >> fShift)) * static_cast<size_t>(fPerAxis) +
                            static_cast<size_t>(c.b >> fShift);
        Cell& cl = fCells[cell];
        if (cl.count < 0) Build(cl, c);
        const Entry* cand = fCandidates.data() + cl.first;
        int best = 1 << 30, bestIndex = 0;
        for (int i = 0; i < cl.count; ++i) {
            const int dr = cand[i].r - c.r, dg = cand[i].g - c.g, db = cand[i].b - c.b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < best) { // strict: the earlier (lower) index keeps a tie
                best = d;
                bestIndex = cand[i].index;
            }
        }
        return static_cast<uint8_t>(bestIndex);
    }

private:
    struct Entry {
        int r, g, b, index;
    };
    struct Cell {
        int first = 0, count = -1; // count -1: not built yet
    };

    void Build(Cell& cl, const TRGB& c) {
        const int lo[3] = {(c.r >> fShift) << fShift, (c.g >> fShift) << fShift, (c.b >> fShift) << fShift};
        const int hi[3] = {lo[0] + (1 << fShift) - 1, lo[1] + (1 << fShift) - 1, lo[2] + (1 << fShift) - 1};
        std::vector<int> least(fUnique.size());
        int bound = 1 << 30;
        for (size_t k = 0; k < fUnique.size(); ++k) {
            const int v[3] = {fUnique[k].r, fUnique[k].g, fUnique[k].b};
            int dmin = 0, dmax = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int below = v[ch] < lo[ch] ? lo[ch] - v[ch] : v[ch] > hi[ch] ? v[ch] - hi[ch] : 0;
                const int far = std::max(std::abs(v[ch] - lo[ch]), std::abs(v[ch] - hi[ch]));
                dmin += below * below;
                dmax += far * far;
            }
            least[k] = dmin;
            bound = std::min(bound, dmax);
        }
        cl.first = static_cast<int>(fCandidates.size());
        for (size_t k = 0; k < fUnique.size(); ++k)
            if (least[k] <= bound) fCandidates.push_back(fUnique[k]);
        cl.count = static_cast<int>(fCandidates.size()) - cl.first;
    }

    int fShift, fPerAxis;
    std::vector<Entry> fUnique; // palette entries, first occurrences only, in index order
    std::vector<Cell> fCells;
    std::vector<Entry> fCandidates;
};

// ---------------------------------------------------------------- conversion context

// The L*a*b* caches of the calling thread. The functions are pure, so a cache kept from one
// conversion to the next cannot change a result, and row-by-row callers start warm.
constexpr int LabCacheBits = 16; // 512 KB each
TLabFromRGBCache& LabFromRGBCache() {
    thread_local TLabFromRGBCache cache(LabCacheBits);
    return cache;
}
TRGBFromLabCache& RGBFromLabCache() {
    thread_local TRGBFromLabCache cache(LabCacheBits);
    return cache;
}
// Below this many pixels a call goes straight to the function (single pixels, tiny spans).
constexpr int LabCacheMinPixels = 16;

// What one conversion call reads or builds once: the grey weights and the matcher of an ie8p
// destination.
struct TConvertContext {
    TGrayWeights weights = TGrayWeights::Current();
    std::unique_ptr<TPaletteMatcher> matcher;

    TPaletteMatcher& Matcher(const TIEBitmap& dst, int cellShift) {
        if (!matcher) matcher = std::make_unique<TPaletteMatcher>(dst.Palette(), cellShift);
        return *matcher;
    }
};

// ---------------------------------------------------------------- any format -> TRGB

void ReadRGB(const TIEBitmap& src, int y, int x, int n, TRGB* out) {
    const uint8_t* row = src.ScanLine(y);
    switch (src.PixelFormat()) {
        case ie1g:
            for (int i = 0; i < n; ++i) {
                const uint8_t v = GetBit(row, x + i) ? 255 : 0;
                out[i].r = out[i].g = out[i].b = v;
            }
            break;
        case ie8p: {
            const std::array<TRGB, 256>& pal = src.Palette();
            const uint8_t* s = row + x;
            for (int i = 0; i < n; ++i) out[i] = pal[s[i]];
            break;
        }
        case ie8g: {
            const uint8_t* s = row + x;
            for (int i = 0; i < n; ++i) out[i].r = out[i].g = out[i].b = s[i];
            break;
        }
        case ie16g: {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(row) + x;
            for (int i = 0; i < n; ++i) out[i].r = out[i].g = out[i].b = static_cast<uint8_t>(s[i] >> 8);
            break;
        }
        case ie24RGB:
            std::memmove(out, reinterpret_cast<const TRGB*>(row) + x, static_cast<size_t>(n) * sizeof(TRGB));
            break;
        case ie32f: {
            const float* s = reinterpret_cast<const float*>(row) + x;
            for (int i = 0; i < n; ++i) out[i].r = out[i].g = out[i].b = IEByteOfUnit(s[i]);
            break;
        }
        case ieCMYK: {
            const TCMYK* s = reinterpret_cast<const TCMYK*>(row) + x;
            for (int i = 0; i < n; ++i) out[i] = IECMYK2RGB(s[i]);
            break;
        }
        case ie48RGB: {
            const TRGB48* s = reinterpret_cast<const TRGB48*>(row) + x;
            for (int i = 0; i < n; ++i) {
                out[i].r = static_cast<uint8_t>(s[i].r >> 8);
                out[i].g = static_cast<uint8_t>(s[i].g >> 8);
                out[i].b = static_cast<uint8_t>(s[i].b >> 8);
            }
            break;
        }
        case ieCIELab: {
            const TCIELab* s = reinterpret_cast<const TCIELab*>(row) + x;
            if (n >= LabCacheMinPixels) {
                TRGBFromLabCache& cache = RGBFromLabCache();
                for (int i = 0; i < n; ++i) out[i] = cache.Get(s[i], IECIELAB2RGB);
            } else {
                for (int i = 0; i < n; ++i) out[i] = IECIELAB2RGB(s[i]);
            }
            break;
        }
        case ie32RGB: {
            const TRGBA* s = reinterpret_cast<const TRGBA*>(row) + x;
            for (int i = 0; i < n; ++i) {
                out[i].b = s[i].b;
                out[i].g = s[i].g;
                out[i].r = s[i].r;
            }
            break;
        }
        default:
            for (int i = 0; i < n; ++i) out[i] = TRGB{};
            break;
    }
}

// ---------------------------------------------------------------- TRGB -> any format

void WriteRGB(const TRGB* in, int n, TIEBitmap& dst, int y, int x, TConvertContext& ctx) {
    uint8_t* row = dst.ScanLine(y);
    switch (dst.PixelFormat()) {
        case ie1g:
            GraySpan(in, n, ctx.weights, [row, x](int i, uint8_t v) { PutBit(row, x + i, v >= 128); });
            break;
        case ie8p: {
            TPaletteMatcher& m = ctx.Matcher(dst, n >= 256 ? 4 : 6);
            uint8_t* d = row + x;
            for (int i = 0; i < n; ++i) d[i] = m.Nearest(in[i]);
            break;
        }
        case ie8g: {
            uint8_t* d = row + x;
            const TGrayWeights& w = ctx.weights;
            if (w.fitsInt32)
                IEGrayRow8(in, n, d, static_cast<int32_t>(w.r), static_cast<int32_t>(w.g), static_cast<int32_t>(w.b));
            else
                GraySpan(in, n, ctx.weights, [d](int i, uint8_t v) { d[i] = v; });
            break;
        }
        case ie16g: {
            // The 8-bit grey widened, as for every 8-bit to 16-bit step.
            uint16_t* d = reinterpret_cast<uint16_t*>(row) + x;
            GraySpan(in, n, ctx.weights, [d](int i, uint8_t v) { d[i] = WordOfByte(v); });
            break;
        }
        case ie24RGB:
            std::memmove(reinterpret_cast<TRGB*>(row) + x, in, static_cast<size_t>(n) * sizeof(TRGB));
            break;
        case ie32f: {
            float* d = reinterpret_cast<float*>(row) + x;
            GraySpan(in, n, ctx.weights, [d](int i, uint8_t v) { d[i] = UnitOfByte(v); });
            break;
        }
        case ieCMYK: {
            TCMYK* d = reinterpret_cast<TCMYK*>(row) + x;
            for (int i = 0; i < n; ++i) d[i] = IERGB2CMYK(in[i]);
            break;
        }
        case ie48RGB: {
            TRGB48* d = reinterpret_cast<TRGB48*>(row) + x;
            for (int i = 0; i < n; ++i) {
                d[i].r = WordOfByte(in[i].r);
                d[i].g = WordOfByte(in[i].g);
                d[i].b = WordOfByte(in[i].b);
            }
            break;
        }
        case ieCIELab: {
            TCIELab* d = reinterpret_cast<TCIELab*>(row) + x;
            if (n >= LabCacheMinPixels) {
                TLabFromRGBCache& cache = LabFromRGBCache();
                for (int i = 0; i < n; ++i) d[i] = cache.Get(in[i], IERGB2CIELAB);
            } else {
                for (int i = 0; i < n; ++i) d[i] = IERGB2CIELAB(in[i]);
            }
            break;
        }
        case ie32RGB: {
            TRGBA* d = reinterpret_cast<TRGBA*>(row) + x;
            for (int i = 0; i < n; ++i) {
                d[i].b = in[i].b;
                d[i].g = in[i].g;
                d[i].r = in[i].r;
                d[i].a = 255;
            }
            break;
        }
        default:
            break;
    }
}

// ---------------------------------------------------------------- direct pairs

void CopySameFormat(const TIEBitmap& src, int sy, int sx, TIEBitmap& dst, int dy, int dx, int n) {
    const TIEPixelFormat f = src.PixelFormat();
    if (f == ie1g) {
        const uint8_t* s = src.ScanLine(sy);
        uint8_t* d = dst.ScanLine(dy);
        if ((sx & 7) == 0 && (dx & 7) == 0) {
            std::memmove(d + (dx >> 3), s + (sx >> 3), static_cast<size_t>(n >> 3));
            for (int i = n & ~7; i < n; ++i) PutBit(d, dx + i, GetBit(s, sx + i));
        } else if (&src == &dst && sy == dy && dx > sx) {
            for (int i = n - 1; i >= 0; --i) PutBit(d, dx + i, GetBit(s, sx + i));
        } else {
            for (int i = 0; i < n; ++i) PutBit(d, dx + i, GetBit(s, sx + i));
        }
        return;
    }
    const size_t bpp = static_cast<size_t>(TIEBitmap::BitCountOf(f) / 8);
    if (bpp == 0) return;
    std::memmove(dst.ScanLine(dy) + static_cast<size_t>(dx) * bpp, src.ScanLine(sy) + static_cast<size_t>(sx) * bpp,
                 static_cast<size_t>(n) * bpp);
}

// Between ie1g, ie8g, ie16g and ie32f: each value rescaled; 1-bit is set from 128 (8-bit scale) up.
void ConvertGreySpan(const TIEBitmap& src, int sy, int sx, TIEBitmap& dst, int dy, int dx, int n) {
    const uint8_t* srow = src.ScanLine(sy);
    uint8_t* drow = dst.ScanLine(dy);
    const uint8_t* s8 = srow + sx;
    const uint16_t* s16 = reinterpret_cast<const uint16_t*>(srow) + sx;
    const float* s32 = reinterpret_cast<const float*>(srow) + sx;
    const TIEPixelFormat sf = src.PixelFormat();
    switch (dst.PixelFormat()) {
        case ie1g:
            for (int i = 0; i < n; ++i) {
                const int v = sf == ie8g ? s8[i] : sf == ie16g ? s16[i] >> 8 : IEByteOfUnit(s32[i]);
                PutBit(drow, dx + i, v >= 128);
            }
            break;
        case ie8g: {
            uint8_t* d = drow + dx;
            if (sf == ie1g)
                for (int i = 0; i < n; ++i) d[i] = GetBit(srow, sx + i) ? 255 : 0;
            else if (sf == ie16g)
                for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s16[i] >> 8);
            else
                for (int i = 0; i < n; ++i) d[i] = IEByteOfUnit(s32[i]);
            break;
        }
        case ie16g: {
            uint16_t* d = reinterpret_cast<uint16_t*>(drow) + dx;
            if (sf == ie1g)
                for (int i = 0; i < n; ++i) d[i] = GetBit(srow, sx + i) ? 65535 : 0;
            else if (sf == ie8g)
                for (int i = 0; i < n; ++i) d[i] = WordOfByte(s8[i]);
            else
                for (int i = 0; i < n; ++i) d[i] = IEWordOfUnit(s32[i]);
            break;
        }
        case ie32f: {
            float* d = reinterpret_cast<float*>(drow) + dx;
            if (sf == ie1g)
                for (int i = 0; i < n; ++i) d[i] = GetBit(srow, sx + i) ? 1.0f : 0.0f;
            else if (sf == ie8g)
                for (int i = 0; i < n; ++i) d[i] = UnitOfByte(s8[i]);
            else
                for (int i = 0; i < n; ++i) d[i] = UnitOfWord(s16[i]);
            break;
        }
        default:
            break;
    }
}

void ConvertSpan(const TIEBitmap& src, int sy, int sx, TIEBitmap& dst, int dy, int dx, int n, TConvertContext& ctx) {
    if (n <= 0) return;
    const TIEPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
    if (sf == ienull || df == ienull) return;
    if (sf == df) {
        CopySameFormat(src, sy, sx, dst, dy, dx, n);
        return;
    }
    if (IsGreyFormat(sf) && IsGreyFormat(df)) {
        ConvertGreySpan(src, sy, sx, dst, dy, dx, n);
        return;
    }
    // Between the two 16-bit formats the words are kept.
    if (sf == ie16g && df == ie48RGB) {
        const uint16_t* s = src.Row<uint16_t>(sy) + sx;
        TRGB48* d = dst.Row<TRGB48>(dy) + dx;
        for (int i = 0; i < n; ++i) d[i].r = d[i].g = d[i].b = s[i];
        return;
    }
    if (sf == ie48RGB && df == ie16g) {
        const TRGB48* s = src.Row<TRGB48>(sy) + sx;
        uint16_t* d = dst.Row<uint16_t>(dy) + dx;
        for (int i = 0; i < n; ++i) d[i] = ctx.weights.Gray16(s[i].r, s[i].g, s[i].b);
        return;
    }
    if (sf == ie24RGB) {
        WriteRGB(src.Row<TRGB>(sy) + sx, n, dst, dy, dx, ctx);
        return;
    }
    if (df == ie24RGB) {
        ReadRGB(src, sy, sx, n, dst.Row<TRGB>(dy) + dx);
        return;
    }
    constexpr int Chunk = 1024;
    TRGB buf[Chunk];
    for (int done = 0; done < n; done += Chunk) {
        const int m = std::min(Chunk, n - done);
        ReadRGB(src, sy, sx + done, m, buf);
        WriteRGB(buf, m, dst, dy, dx + done, ctx);
    }
}

// ---------------------------------------------------------------- ie8p quantisation

struct TColourCount {
    uint32_t key; // r << 16 | g << 8 | b
    uint32_t count;
};

inline int Channel(uint32_t key, int ch) { return static_cast<int>((key >> (16 - 8 * ch)) & 255); } // 0 r, 1 g, 2 b

// The distinct colours of the image with their pixel counts, in key order.
std::vector<TColourCount> CountColours(const TIEBitmap& src) {
    const int w = src.Width(), h = src.Height();
    std::vector<TRGB> buf(static_cast<size_t>(w));
    std::vector<TColourCount> colours;
    const int64_t pixels = int64_t(w) * h;
    if (pixels >= (int64_t(1) << 20)) {
        // Large images: one counter per possible colour beats sorting every pixel.
        std::vector<uint32_t> counts(size_t(1) << 24, 0);
        for (int y = 0; y < h; ++y) {
            ReadRGB(src, y, 0, w, buf.data());
            for (int x = 0; x < w; ++x) ++counts[KeyOf(buf[static_cast<size_t>(x)])];
        }
        for (uint32_t k = 0; k < (uint32_t(1) << 24); ++k)
            if (counts[k]) colours.push_back({k, counts[k]});
    } else {
        std::vector<uint32_t> keys;
        keys.reserve(static_cast<size_t>(pixels));
        for (int y = 0; y < h; ++y) {
            ReadRGB(src, y, 0, w, buf.data());
            for (int x = 0; x < w; ++x) keys.push_back(KeyOf(buf[static_cast<size_t>(x)]));
        }
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size();) {
            size_t j = i;
            while (j < keys.size() && keys[j] == keys[i]) ++j;
            colours.push_back({keys[i], static_cast<uint32_t>(j - i)});
            i = j;
        }
    }
    return colours;
}

// Median cut to at most 256 colours, deterministic: the box with the widest channel range is split
// (the earliest box on a tie) at the pixel-weighted median of that channel (red, green, blue
// preferred in that order on a tie); each box becomes the rounded weighted mean of its colours.
std::vector<TRGB> MedianCut(std::vector<TColourCount> colours) {
    struct Box {
        size_t begin, end;
        int lo[3], hi[3];
        int Extent(int& channel) const {
            int best = -1;
            for (int ch = 0; ch < 3; ++ch)
                if (hi[ch] - lo[ch] > best) {
                    best = hi[ch] - lo[ch];
                    channel = ch;
                }
            return best;
        }
    };
    auto makeBox = [&colours](size_t begin, size_t end) {
        Box b{begin, end, {255, 255, 255}, {0, 0, 0}};
        for (size_t i = begin; i < end; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                b.lo[ch] = std::min(b.lo[ch], Channel(colours[i].key, ch));
                b.hi[ch] = std::max(b.hi[ch], Channel(colours[i].key, ch));
            }
        return b;
    };
    std::vector<Box> boxes;
    if (!colours.empty()) boxes.push_back(makeBox(0, colours.size()));
    while (boxes.size() < 256) {
        int pick = -1, pickExtent = 0, pickChannel = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            int ch = 0;
            const int e = boxes[i].Extent(ch);
            if (boxes[i].end - boxes[i].begin >= 2 && e > pickExtent) {
                pick = static_cast<int>(i);
                pickExtent = e;
                pickChannel = ch;
            }
        }
        if (pick < 0) break; // every box is one colour
        Box& b = boxes[static_cast<size_t>(pick)];
        const int ch = pickChannel;
        std::sort(colours.begin() + static_cast<ptrdiff_t>(b.begin), colours.begin() + static_cast<ptrdiff_t>(b.end),
                  [ch](const TColourCount& a, const TColourCount& c) {
                      const int va = Channel(a.key, ch), vc = Channel(c.key, ch);
                      return va != vc ? va < vc : a.key < c.key;
                  });
        uint64_t total = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += colours[i].count;
        uint64_t run = 0;
        size_t split = b.begin + 1;
        for (size_t i = b.begin; i < b.end; ++i) {
            run += colours[i].count;
            if (run * 2 >= total) {
                split = i + 1;
                break;
            }
        }
        // Keep both halves non-empty; the extent is > 0, so the two ends differ in the channel.
        split = std::clamp(split, b.begin + 1, b.end - 1);
        const size_t begin = b.begin, end = b.end;
        b = makeBox(begin, split);
        boxes.push_back(makeBox(split, end));
    }
    std::vector<TRGB> palette;
    palette.reserve(boxes.size());
    for (const Box& b : boxes) {
        double sum[3] = {0, 0, 0}, total = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int ch = 0; ch < 3; ++ch) sum[ch] += double(Channel(colours[i].key, ch)) * colours[i].count;
            total += colours[i].count;
        }
        palette.push_back(CreateRGB(static_cast<uint8_t>(IERound(sum[0] / total)),
                                    static_cast<uint8_t>(IERound(sum[1] / total)),
                                    static_cast<uint8_t>(IERound(sum[2] / total))));
    }
    return palette;
}

// Up to 256 distinct colours in first-seen order (row by row); false when there are more.
bool FirstSeenColours(const TIEBitmap& src, std::vector<TRGB>& found) {
    constexpr uint32_t Slots = 1024; // open addressing, at most a quarter full
    std::vector<uint32_t> table(Slots, 0); // key + 1; 0 is empty
    std::vector<TRGB> buf(static_cast<size_t>(src.Width()));
    for (int y = 0; y < src.Height(); ++y) {
        ReadRGB(src, y, 0, src.Width(), buf.data());
        for (const TRGB& c : buf) {
            const uint32_t key = KeyOf(c) + 1;
            uint32_t s = (key * 2654435761u) >> 22;
            while (table[s] != 0 && table[s] != key) s = (s + 1) & (Slots - 1);
            if (table[s] == key) continue;
            if (found.size() == 256) return false;
            table[s] = key;
            found.push_back(c);
        }
    }
    return true;
}

// Fills dst (ie8p, same size) from src: the exact palette for up to 256 colours, else a median cut;
// every pixel takes its nearest palette entry (its own colour, in the exact case). No dither.
void QuantizeTo(const TIEBitmap& src, TIEBitmap& dst, TConvertContext& ctx) {
    std::vector<TRGB> palette;
    if (!FirstSeenColours(src, palette)) palette = MedianCut(CountColours(src));
    for (int i = 0; i < 256; ++i)
        dst.SetPalette(i, static_cast<size_t>(i) < palette.size() ? palette[static_cast<size_t>(i)] : TRGB{});
    TPaletteMatcher& m = ctx.Matcher(dst, 3);
    std::vector<TRGB> buf(static_cast<size_t>(src.Width()));
    for (int y = 0; y < src.Height(); ++y) {
        ReadRGB(src, y, 0, src.Width(), buf.data());
        uint8_t* d = dst.ScanLine(y);
        for (int x = 0; x < src.Width(); ++x) d[x] = m.Nearest(buf[static_cast<size_t>(x)]);
    }
}

// A Fill value as a TColor; NaN and values outside the 32-bit range give black.
TRGB ColourOfValue(double value) {
    uint32_t c = 0;
    if (value > -2147483649.0 && value < 4294967296.0) c = static_cast<uint32_t>(static_cast<int64_t>(value));
    return CreateRGB(static_cast<uint8_t>(c & 255), static_cast<uint8_t>((c >> 8) & 255),
                     static_cast<uint8_t>((c >> 16) & 255));
}

template <typename T>
void FillSpanT(uint8_t* row, int x, int w, const T& v) {
    T* d = reinterpret_cast<T*>(row) + x;
    std::fill(d, d + w, v);
}

// Preference lists of the format check, by current format.
const std::vector<TIEPixelFormat>& PreferenceList(TIEPixelFormat f) {
    static const std::vector<TIEPixelFormat> lists[IEPixelFormatCount] = {
        {},
        {ie8g, ie16g, ie32f, ie24RGB},
        {ie24RGB, ieCMYK, ie48RGB, ieCIELab},
        {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB},
        {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK},
        {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g},
        {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab},
        {ie24RGB, ie48RGB, ieCIELab, ie8g},
        {ie24RGB, ieCMYK, ieCIELab, ie16g},
        {ie24RGB, ieCMYK, ie48RGB, ie8g},
        {ie24RGB, ieCMYK, ie48RGB, ie8g},
    };
    static const std::vector<TIEPixelFormat> none;
    return f < IEPixelFormatCount ? lists[f] : none;
}

} // namespace

// ---------------------------------------------------------------- public

void IEConvertRow(const TIEBitmap& src, int srcY, int srcX, TIEBitmap& dst, int dstY, int dstX, int count) {
    TConvertContext ctx;
    ConvertSpan(src, srcY, srcX, dst, dstY, dstX, count, ctx);
}

void IEFillRect(TIEBitmap& bmp, int x, int y, int w, int h, double value) {
    const int x1 = std::max(0, x), y1 = std::max(0, y);
    const int x2 = static_cast<int>(std::min<int64_t>(bmp.Width(), int64_t(x) + std::max(0, w)));
    const int y2 = static_cast<int>(std::min<int64_t>(bmp.Height(), int64_t(y) + std::max(0, h)));
    if (x2 <= x1 || y2 <= y1) return;
    const int n = x2 - x1;
    const TIEPixelFormat f = bmp.PixelFormat();
    const size_t bpp = static_cast<size_t>(TIEBitmap::BitCountOf(f) / 8);
    // The first row is written by format; the others copy it.
    uint8_t* first = bmp.ScanLine(y1);
    switch (f) {
        case ie1g:
            for (int i = 0; i < n; ++i) PutBit(first, x1 + i, value != 0);
            break;
        case ie8p:
        case ie8g:
            std::memset(first + x1, ilimit(IETrunc(value), 0, 255), static_cast<size_t>(n));
            break;
        case ie16g:
            FillSpanT<uint16_t>(first, x1, n, static_cast<uint16_t>(ilimit(IETrunc(value), 0, 65535)));
            break;
        case ie32f:
            FillSpanT<float>(first, x1, n, static_cast<float>(value));
            break;
        case ie24RGB: case ieCMYK: case ie48RGB: case ieCIELab: case ie32RGB: {
            // One pixel through the ordinary conversion, then repeated.
            const TRGB c = ColourOfValue(value);
            TConvertContext ctx;
            WriteRGB(&c, 1, bmp, y1, x1, ctx);
            uint8_t* p = first + static_cast<size_t>(x1) * bpp;
            for (int i = 1; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * bpp, p, bpp);
            break;
        }
        default:
            return;
    }
    for (int row = y1 + 1; row < y2; ++row) {
        if (f == ie1g) {
            CopySameFormat(bmp, y1, x1, bmp, row, x1, n);
        } else {
            std::memcpy(bmp.ScanLine(row) + static_cast<size_t>(x1) * bpp, first + static_cast<size_t>(x1) * bpp,
                        static_cast<size_t>(n) * bpp);
        }
    }
}

TRGB TIEBitmap::GetPixels(int x, int y) const {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !fBits) return TRGB{};
    TRGB c;
    ReadRGB(*this, y, x, 1, &c);
    return c;
}

void TIEBitmap::SetPixels(int x, int y, const TRGB& c) {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !fBits) return;
    TConvertContext ctx;
    WriteRGB(&c, 1, *this, y, x, ctx);
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat format) { ConvertTo(format); }

void TIEBitmap::ConvertTo(TIEPixelFormat format) {
    if (format == fPixelFormat) return;
    if (format >= IEPixelFormatCount) throw EIEException("Unknown pixel format");
    if (IsEncapsulated())
        throw EIEException("Cannot convert a bitmap wrapped around a TBitmap to " + std::string(PixelFormatName(format)));
    if (format == ienull) {
        FreeImage();
        return;
    }
    TIEBitmap converted(fWidth, fHeight, format);
    if (!IsEmpty() && fPixelFormat != ienull) {
        TConvertContext ctx;
        if (format == ie8p) {
            QuantizeTo(*this, converted, ctx);
        } else {
            // Rows are independent; each band has its own context (the lazily built tables).
            const TGrayWeights weights = ctx.weights;
            IEParallelRows(0, fHeight, int64_t(fWidth) * fHeight, [&](int y0, int y1) {
                TConvertContext band;
                band.weights = weights;
                for (int y = y0; y < y1; ++y) ConvertSpan(*this, y, 0, converted, y, 0, fWidth, band);
            });
        }
    }
    // Take over the converted pixels; the alpha channel stays as it is.
    fOwned = std::move(converted.fOwned);
    fBits = fOwned.get();
    fRowLen = converted.fRowLen;
    fPixelFormat = format;
    if (format == ie8p) fPalette = converted.fPalette;
}

TIEPixelFormat TIEBitmap::ConversionTarget(TIEPixelFormat current, TIEPixelFormatSet allowed) {
    if (allowed == 0 || PFSetHas(allowed, current)) return current;
    for (TIEPixelFormat f : PreferenceList(current))
        if (PFSetHas(allowed, f)) return f;
    for (int f = ie32RGB; f >= ienull; --f)
        if (PFSetHas(allowed, static_cast<TIEPixelFormat>(f))) return static_cast<TIEPixelFormat>(f);
    return current; // only bits beyond the known formats: nothing to convert to
}

bool TIEBitmap::CheckFormat(TIEPixelFormatSet allowed, bool autoConvert) {
    if (allowed == 0 || PFSetHas(allowed, fPixelFormat)) return true;
    if (!autoConvert) return false;
    const TIEPixelFormat target = ConversionTarget(fPixelFormat, allowed);
    if (!PFSetHas(allowed, target)) return false;
    if (OnBeforeConvert) OnBeforeConvert(target);
    ConvertTo(target);
    return true;
}

void TIEBitmap::Fill(double value) { IEFillRect(*this, 0, 0, fWidth, fHeight, value); }

} // namespace pictor
