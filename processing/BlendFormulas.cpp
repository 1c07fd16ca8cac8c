/*
 * Blends a source RGB pixel into a destination pixel by one render operation, for single pixels,
 * RGBA pixels and whole rows. Each operation is a template instantiation, and two compile-time
 * arrays, one per pixel and one per row, are indexed by the operation number, so dispatch is one
 * indirect call. Channel-wise formulas share Channel. The row path serves the branching, dividing
 * or floating-point ones from a 64 KiB table of all source/destination byte pairs, built on first
 * use. MakeContext gathers the few extra inputs an operation needs once per call.
 */
#include "processing/BlendFormulas.h"

#include <cmath>
#include <numbers>
#include <cstdlib>
#include <utility>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"

namespace pictor {

const std::array<int, 256>& IECosineTab() {
    // A function-local static is built once, thread-safely, on first use.
    static const std::array<int, 256> tab = [] {
        std::array<int, 256> t{};
        // Rises from 0 at i = 0 to 128 at i = 255 along a half cosine; i = 128 gives 64 - 64
        // cos(1.577), about 64.4, rounded to 64.
        for (int i = 0; i < 256; ++i) t[i] = IERound(64.0 - 64.0 * std::cos(i * std::numbers::pi / 255.0));
        return t;
    }();
    return tab;
}

namespace {

// What a formula may need besides the two pixels; filled once per call or per row span.
struct BlendContext {
    // Read only by the stereo even/odd operations, which test its parity.
    int parameter = 0;
    int redCoef = 0, greenCoef = 0, blueCoef = 0; // ielStereoBW only
    const int* cosTab = nullptr;                  // ielInterpolation only
};

// Plain narrowing cast with no clamping, so every formula fed through it must already yield
// 0..255.
inline uint8_t B8(int v) { return static_cast<uint8_t>(v); }

// Formulas that treat each channel alone: S is the source channel, D the destination's.
template <int Op>
inline int Channel(int S, int D, const BlendContext& c) {
    (void)c;
    if constexpr (Op == ielAdd) return blimit(D + S);
    else if constexpr (Op == ielSub) return std::abs(D - S);
    else if constexpr (Op == ielDiv) return blimit(D / imax(S, 1));
    else if constexpr (Op == ielMul) return (D * S) >> 8;
    else if constexpr (Op == ielOR) return D | S;
    else if constexpr (Op == ielAND) return D & S;
    else if constexpr (Op == ielXOR) return D ^ S;
    else if constexpr (Op == ielMAX) return imax(D, S);
    else if constexpr (Op == ielMIN) return imin(D, S);
    else if constexpr (Op == ielAverage) return (D + S) >> 1;
    else if constexpr (Op == ielScreen) {
        // The product stays an integer; the division and subtraction are in double.
        const int product = (255 - D) * (255 - S);
        // E.g. S = D = 128: 127 * 127 = 16129, / 255 = 63.25, 255 - 63.25 = 191.75, truncated to
        // 191.
        return IETrunc(255.0 - product / 255.0);
    } else if constexpr (Op == ielNegation) return 255 - std::abs(255 - S - D);
    else if constexpr (Op == ielExclusion) return S + D - ((S * D) >> 7);
    else if constexpr (Op == ielOverlay) return D < 128 ? (S * D) >> 7 : 255 - (((255 - S) * (255 - D)) >> 7);
    else if constexpr (Op == ielHardLight) return S < 128 ? (S * D) >> 7 : 255 - (((255 - S) * (255 - D)) >> 7);
    else if constexpr (Op == ielSoftLight) {
        const double a = S / 255.0;
        const double b = D / 255.0;
        const double v = a < 0.5 ? 2 * a * b + b * b * (1 - 2 * a) : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
        return IETrunc(v * 255);
    } else if constexpr (Op == ielXFader) {
        const int m = (D * S) >> 8;
        // E.g. S = D = 255: m = 254, the inner term 0, so 255 * (255 - 254) >> 8 = 0 and the
        // result is 254.
        return m + ((D * (255 - ((((255 - D) * (255 - S)) >> 8) + m))) >> 8);
    } else if constexpr (Op == ielColorEdge) return S == 255 ? 255 : imin(255, (D * 256) / (255 - S));
    else if constexpr (Op == ielColorBurn) return S == 0 ? 0 : imax(0, 255 - ((255 - D) * 256) / S);
    else if constexpr (Op == ielInverseColorDodge) return D == 255 ? 255 : imin(255, (S * 256) / (255 - D));
    else if constexpr (Op == ielInverseColorBurn) return D == 0 ? 0 : imax(0, 255 - ((255 - S) * 256) / D);
    else if constexpr (Op == ielSoftDodge) {
        // In this branch S can be 255 only when D is 0; the guard keeps the divisor 255 - S
        // nonzero.
        if (D + S < 256) return S == 255 ? 255 : imin(255, (D * 128) / (255 - S));
        return imax(0, 255 - ((255 - S) * 128) / D); // D > 0 here since D + S >= 256
    } else if constexpr (Op == ielSoftBurn) {
        if (D + S < 256) return D == 255 ? 255 : imin(255, (S * 128) / (255 - D));
        // S > 0 here because D + S >= 256 with D at most 255.
        return imax(0, 255 - ((255 - D) * 128) / S);
    } else if constexpr (Op == ielReflect) return S == 255 ? 255 : imin(255, (D * D) / (255 - S));
    else if constexpr (Op == ielGlow) return D == 255 ? 255 : imin(255, (S * S) / (255 - D));
    else if constexpr (Op == ielFreeze) return S == 0 ? 0 : imax(0, 255 - ((255 - D) * (255 - D)) / S);
    else if constexpr (Op == ielEat) return D == 0 ? 0 : imax(0, 255 - ((255 - S) * (255 - S)) / D);
    else if constexpr (Op == ielSubtractive) return blimit(D + S - 256);
    else if constexpr (Op == ielInterpolation) return imin(255, c.cosTab[S] + c.cosTab[D]);
    else if constexpr (Op == ielStamp) return blimit(D + 2 * S - 256);
    else static_assert(Op < 0, "not a channel-wise operation");
}

// Relies on the enumeration placing exactly the operations that Channel handles contiguously from
// ielAdd to ielStamp; an operation in that range without a branch trips the static_assert at
// compile time.
constexpr bool IsChannelWise(int op) { return op >= ielAdd && op <= ielStamp; }

// Rounds before clamping, since the matrix can leave the byte range, e.g. a pure blue source 255
// gives 1.2264 * 255 = 312.7, rounded to 313 and clamped to 255.
inline uint8_t Dubois(double v) { return B8(blimit(IERound(v))); }

// One pixel. s is a copy, so a destination that aliases the source is read before it is written.
template <int Op>
inline void Pixel(const TRGB s, TRGB& d, const BlendContext& c) {
    if constexpr (Op == ielNormal) {
        d = s;
    } else if constexpr (IsChannelWise(Op)) {
        d.r = B8(Channel<Op>(s.r, d.r, c));
        d.g = B8(Channel<Op>(s.g, d.g, c));
        d.b = B8(Channel<Op>(s.b, d.b, c));
    } else if constexpr (Op == ielRed) {
        d.r = s.r;
    } else if constexpr (Op == ielGreen) {
        d.g = s.g;
    } else if constexpr (Op == ielBlue) {
        d.b = s.b;
    } else if constexpr (Op >= ielHue && Op <= ielLuminosity) {
        double hs, ss, ls, hd, sd, ld;
        RGB2HSL(s, hs, ss, ls);
        RGB2HSL(d, hd, sd, ld);
        if constexpr (Op == ielHue) HSL2RGB(d, hs, sd, ld);
        else if constexpr (Op == ielSaturation) HSL2RGB(d, hd, ss, ld);
        else if constexpr (Op == ielColor) HSL2RGB(d, hs, ss, ld);
        else HSL2RGB(d, hd, sd, ls);
    } else if constexpr (Op == ielStereoBW) {
        // Clamped: the weights are settings and need not sum to 100.
        const int gs = blimit((s.r * c.redCoef + s.g * c.greenCoef + s.b * c.blueCoef) / 100);
        // Red carries the destination's grey and green and blue the source's, each grey weighted
        // by the global grey coefficients.
        const int gd = blimit((d.r * c.redCoef + d.g * c.greenCoef + d.b * c.blueCoef) / 100);
        d.r = B8(gd);
        d.g = B8(gs);
        d.b = B8(gs);
    } else if constexpr (Op == ielStereoColor) {
        // Destination red is kept; only green and blue come from the source.
        d.g = s.g;
        d.b = s.b;
    } else if constexpr (Op == ielStereoColorDubois) {
        const double Dr = d.r, Dg = d.g, Db = d.b, Sr = s.r, Sg = s.g, Sb = s.b;
        const double red = 0.4561 * Dr + 0.500484 * Dg + 0.176381 * Db - 0.0434706 * Sr - 0.0879388 * Sg -
                           0.00155529 * Sb;
        const double green = -0.0400822 * Dr - 0.0378246 * Dg - 0.0157589 * Db + 0.378476 * Sr + 0.73364 * Sg -
                             0.0184503 * Sb;
        const double blue = -0.0152161 * Dr - 0.0205971 * Dg - 0.00546856 * Db - 0.0721527 * Sr - 0.112961 * Sg +
                            1.2264 * Sb;
        d.r = Dubois(red);
        d.g = Dubois(green);
        d.b = Dubois(blue);
    } else if constexpr (Op == ielStereoEven) {
        // An even parameter takes the whole source pixel, an odd one leaves the destination as it
        // is; ielStereoOdd below is the reverse.
        if (c.parameter % 2 == 0) d = s;
    } else if constexpr (Op == ielStereoOdd) {
        if (c.parameter % 2 != 0) d = s;
    } else if constexpr (Op == ielLuminosity2) {
        int ys, cbs, crs, yd, cbd, crd;
        IERGB2YCbCr(s, ys, cbs, crs);
        IERGB2YCbCr(d, yd, cbd, crd);
        // Source luma combined with the destination's chroma.
        IEYCbCr2RGB(d, ys, cbd, crd);
    } else {
        static_assert(Op < 0, "unknown operation");
    }
}

BlendContext MakeContext(int op, int parameter) {
    BlendContext c;
    c.parameter = parameter;
    // Only these two operations read the extra fields; for all others they stay zero or null.
    if (op == ielStereoBW) {
        c.redCoef = RedToGrayCoef;
        c.greenCoef = GreenToGrayCoef;
        c.blueCoef = BlueToGrayCoef;
    } else if (op == ielInterpolation) {
        // The pointer stays valid for the program's lifetime because the table is a function-local
        // static.
        c.cosTab = IECosineTab().data();
    }
    return c;
}

using PixelFn = void (*)(const TRGB&, TRGB&, const BlendContext&);
using RowFn = void (*)(const TRGB*, TRGB*, int, const BlendContext&);

template <int Op>
void PixelEntry(const TRGB& s, TRGB& d, const BlendContext& c) {
    // Adapts Pixel, which takes its source by value, to the by-reference pointer type; the copy
    // still happens inside Pixel, so aliased calls keep working.
    Pixel<Op>(s, d, c);
}

// Channel-wise rows with branches, divisions or floating point go through a table of all
// 65536 (S, D) pairs, built once from the same formula on first use; the plain integer rows
// are cheaper computed.
constexpr bool UsesPairTable(int op) {
    // Must list only channel-wise operations, because PairTable instantiates Channel for them.
    return op == ielDiv || op == ielScreen || op == ielOverlay || op == ielHardLight || op == ielSoftLight ||
           op == ielXFader || (op >= ielColorEdge && op <= ielEat) || op == ielInterpolation;
}

template <int Op>
const uint8_t* PairTable() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        // Parameter 0 is enough, since no operation in this list reads it; ielInterpolation gets
        // its cosine table from MakeContext.
        const BlendContext c = MakeContext(Op, 0);
        for (int S = 0; S < 256; ++S)
            for (int D = 0; D < 256; ++D) t[(S << 8) | D] = B8(Channel<Op>(S, D, c));
        return t;
    }();
    return table.data();
}

template <int Op>
void RowEntry(const TRGB* s, TRGB* d, int n, const BlendContext& c) {
    if constexpr (UsesPairTable(Op)) {
        const uint8_t* t = PairTable<Op>();
        for (int i = 0; i < n; ++i) {
            // The source pixel is copied, and each destination channel is read into the index
            // before it is overwritten, so source and destination may be the same row.
            const TRGB a = s[i];
            TRGB& b = d[i];
            b.r = t[(a.r << 8) | b.r];
            b.g = t[(a.g << 8) | b.g];
            b.b = t[(a.b << 8) | b.b];
        }
    } else {
        // All other operations, channel-wise or not, run the per-pixel template.
        for (int i = 0; i < n; ++i) Pixel<Op>(s[i], d[i], c);
    }
}

template <size_t... I>
constexpr std::array<PixelFn, sizeof...(I)> MakePixelTable(std::index_sequence<I...>) {
    return {&PixelEntry<static_cast<int>(I)>...};
}
template <size_t... I>
constexpr std::array<RowFn, sizeof...(I)> MakeRowTable(std::index_sequence<I...>) {
    return {&RowEntry<static_cast<int>(I)>...};
}

// Entry i is the instantiation for operation value i, so every value from 0 to
// IERenderOperationCount - 1 must match a branch in Pixel or the build fails.
constexpr auto PixelTable = MakePixelTable(std::make_index_sequence<IERenderOperationCount>{});
constexpr auto RowTable = MakeRowTable(std::make_index_sequence<IERenderOperationCount>{});

inline bool KnownOperation(TIERenderOperation op) {
    // An out-of-range operation leaves the destination untouched instead of indexing past the
    // tables.
    const int v = static_cast<int>(op);
    return v >= 0 && v < IERenderOperationCount;
}

} // namespace

void IEBlend(const TRGB& source, TRGB& destination, TIERenderOperation operation, int parameter) {
    if (!KnownOperation(operation)) return;
    PixelTable[operation](source, destination, MakeContext(operation, parameter));
}

void IEBlendRGBA(const TRGBA& source, TRGBA& destination, TIERenderOperation operation, int parameter) {
    if (!KnownOperation(operation)) return;
    // Alpha is not passed to the formula, and the destination's alpha is never written, so it is
    // kept.
    const TRGB s = CreateRGB(source.r, source.g, source.b);
    TRGB d = CreateRGB(destination.r, destination.g, destination.b);
    PixelTable[operation](s, d, MakeContext(operation, parameter));
    destination.b = d.b;
    destination.g = d.g;
    destination.r = d.r;
}

void IEBlendRow(const TRGB* source, TRGB* destination, int count, TIERenderOperation operation, int parameter) {
    if (!KnownOperation(operation) || count <= 0) return;
    // The context, and for ielInterpolation the cosine table lookup, is prepared once for the
    // whole row instead of per pixel.
    RowTable[operation](source, destination, count, MakeContext(operation, parameter));
}

} // namespace pictor
