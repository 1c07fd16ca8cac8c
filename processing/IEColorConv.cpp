#include "IEColorConv.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEICC.h"
#include "processing/IEMath.h"

namespace pictor {

// ---------------------------------------------------------------- HSL

void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L) {
    const double r = rgb.r / 255.0;
    const double g = rgb.g / 255.0;
    const double b = rgb.b / 255.0;
    const double vmax = std::fmax(r, std::fmax(g, b));
    const double vmin = std::fmin(r, std::fmin(g, b));
    L = (vmax + vmin) / 2;
    if (vmax == vmin) {
        S = 0;
        H = 0;
        return;
    }
    const double d = vmax - vmin;
    S = L < 0.5 ? d / (vmax + vmin) : d / (2 - (vmax + vmin));
    double h;
    if (r == vmax)
        h = (g - b) / d;
    else if (g == vmax)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    H = h / 6;
    if (H < 0) H = H + 1;
}

// Brings a hue one turn closer to 0..1; hues further off are the caller's to avoid.
static inline double WrapHueOnce(double h) {
    if (h < 0) return h + 1;
    if (h > 1) return h - 1;
    return h;
}

double HueToRGB(double m1, double m2, double h) {
    h = WrapHueOnce(h);
    if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
    if (2 * h < 1) return m2;
    if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
    return m1;
}

void HSL2RGB(TRGB& rgb, double H, double S, double L) {
    H = WrapHueOnce(H);
    S = S < 0 ? 0 : (S > 1 ? 1 : S);
    L = L < 0 ? 0 : (L > 1 ? 1 : L);
    double r, g, b;
    if (S == 0) {
        r = g = b = L;
    } else {
        const double m2 = L <= 0.5 ? L * (S + 1) : L + S - L * S;
        const double m1 = 2 * L - m2;
        r = HueToRGB(m1, m2, H + 1.0 / 3.0);
        g = HueToRGB(m1, m2, H);
        b = HueToRGB(m1, m2, H - 1.0 / 3.0);
    }
    rgb.r = static_cast<uint8_t>(blimit(IERound(r * 255)));
    rgb.g = static_cast<uint8_t>(blimit(IERound(g * 255)));
    rgb.b = static_cast<uint8_t>(blimit(IERound(b * 255)));
}

// ---------------------------------------------------------------- HSV and HSB

// The hue of the integer models: degrees from the largest channel v, the spread d > 0.
static inline int HueOf(int r, int g, int b, int v, int d) {
    int h;
    if (r == v)
        h = ((g - b) * 60) / d;
    else if (g == v)
        h = ((b - r) * 60) / d + 120;
    else
        h = ((r - g) * 60) / d + 240;
    if (h < 0) h += 360;
    return h;
}

// A byte on the 0..99 scale, round((v / 255) * 99), worked out once for each of the 256
// bytes. Built on first use so that a conversion run from another unit's start-up finds it.
static const uint8_t* Scale99() {
    struct TTable {
        uint8_t level[256];
        TTable() {
            for (int v = 0; v < 256; ++v) level[v] = static_cast<uint8_t>(IERound((v / 255.0) * 99));
        }
    };
    static const TTable table;
    return table.level;
}

void RGB2HSV(const TRGB& rgb, int& H, int& S, int& V) {
    // Channels go to the 0..99 scale first; everything after is integer.
    const uint8_t* scale = Scale99();
    const int r = scale[rgb.r];
    const int g = scale[rgb.g];
    const int b = scale[rgb.b];
    int vmin, vmax;
    MinMaxInt(r, g, b, vmin, vmax);
    const int d = vmax - vmin;
    V = vmax;
    S = vmax == 0 ? 0 : (d * 99) / vmax;
    H = S == 0 ? 0 : HueOf(r, g, b, vmax, d);
}

// The six hue sectors shared by HSV and HSB: channels from the sector i, the brightness v
// and the three ramps p, q, t. False, with nothing written, for a sector outside 0..5.
template <typename T>
static inline bool SectorToRGB(int i, T v, T p, T q, T t, T& r, T& g, T& b) {
    switch (i) {
    case 0: r = v; g = t; b = p; return true;
    case 1: r = q; g = v; b = p; return true;
    case 2: r = p; g = v; b = t; return true;
    case 3: r = p; g = q; b = v; return true;
    case 4: r = t; g = p; b = v; return true;
    case 5: r = v; g = p; b = q; return true;
    default: return false;
    }
}

void HSV2RGB(TRGB& rgb, int H, int S, int V) {
    if (H < 0)
        H += 360;
    else if (H > 359)
        H -= 360;
    S = ilimit(S, 0, 99);
    V = ilimit(V, 0, 99);
    int r, g, b;
    if (S == 0) {
        r = g = b = V;
    } else {
        if (H == 360) H = 0;
        // A hue still off the circle after one wrap has no sector: leave the pixel alone
        // rather than build channels from a negative or oversized remainder.
        if (H < 0 || H > 359) return;
        const int f = H % 60;
        const int i = H / 60;
        const int sv = V * S;
        const int p = V - sv / 99;
        const int q = V - (sv * f) / 5940;
        const int t = V - (sv * (60 - f)) / 5940;
        if (!SectorToRGB(i, V, p, q, t, r, g, b)) return;
    }
    rgb.r = static_cast<uint8_t>(IERound((r / 99.0) * 255));
    rgb.g = static_cast<uint8_t>(IERound((g / 99.0) * 255));
    rgb.b = static_cast<uint8_t>(IERound((b / 99.0) * 255));
}

void IERGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br) {
    uint8_t vmin, vmax;
    MinMaxByte(R, G, B, vmin, vmax);
    const int d = vmax - vmin;
    const int s = vmax == 0 ? 0 : (d * 255) / vmax;
    Br = vmax;
    S = static_cast<uint16_t>(s);
    H = static_cast<uint16_t>(s == 0 ? 0 : HueOf(R, G, B, vmax, d));
}

void IEHSBtoRGB(uint16_t H, uint16_t S, uint16_t B, uint8_t& R, uint8_t& G, uint8_t& Bl) {
    if (S == 0) {
        R = G = Bl = static_cast<uint8_t>(B & 0xFF);
        return;
    }
    if (H == 360) H = 0;
    // 64-bit: S and B beyond 255 must not overflow; only the low byte is stored anyway.
    const int64_t f = H % 60;
    const int i = H / 60;
    const int64_t sv = static_cast<int64_t>(B) * S;
    const int64_t p = B - sv / 255;
    const int64_t q = B - (sv * f) / 15300;
    const int64_t t = B - (sv * (60 - f)) / 15300;
    int64_t r, g, b;
    if (!SectorToRGB<int64_t>(i, B, p, q, t, r, g, b)) return;
    R = static_cast<uint8_t>(r);
    G = static_cast<uint8_t>(g);
    Bl = static_cast<uint8_t>(b);
}

// ---------------------------------------------------------------- YCbCr

// ---------------------------------------------------------------- CIE L*a*b*

static inline double SRGBToLinear(uint8_t channel) {
    const double v = channel / 255.0;
    return v > 0.04045 ? power((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

// The cube-root branch of L*a*b*; the linear branch below the threshold.
static inline double LabF(double t) {
    return t > 0.008856 ? power(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}

TCIELab IERGB2CIELAB(const TRGB& rgb) {
    const double r = SRGBToLinear(rgb.r);
    const double g = SRGBToLinear(rgb.g);
    const double b = SRGBToLinear(rgb.b);
    const double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
    const double fy = LabF(Y);
    const double L = Y > 0.008856 ? 116 * fy - 16 : 903.3 * Y;
    const double fx = LabF(X);
    const double fz = LabF(Z);
    // Through int: a and b of real colours lie within the signed byte.
    const int l = IETrunc(L * 2.55);
    const int a = IETrunc((fx - fy) * 500);
    const int bb = IETrunc((fy - fz) * 200);
    TCIELab lab;
    lab.l = static_cast<uint8_t>(l);
    lab.a = static_cast<int8_t>(a);
    lab.b = static_cast<int8_t>(bb);
    return lab;
}

static inline double LabFInverse(double f) {
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}

static inline uint8_t LinearToSRGB(double v) {
    v = v > 0.0031308 ? 1.055 * power(v, 0.41666666667) - 0.055 : 12.92 * v;
    return static_cast<uint8_t>(blimit(IERound(v * 255)));
}

TRGB IECIELAB2RGB(const TCIELab& lab) {
    const double fy = (lab.l * 0.39215686275 + 16) / 116;
    const double fx = lab.a / 500.0 + fy;
    const double fz = fy - lab.b / 200.0;
    const double X = LabFInverse(fx) * 0.95047;
    const double Y = LabFInverse(fy);
    const double Z = LabFInverse(fz) * 1.08883;
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double b = 0.0557 * X - 0.204 * Y + 1.057 * Z;
    TRGB rgb;
    rgb.r = LinearToSRGB(r);
    rgb.g = LinearToSRGB(g);
    rgb.b = LinearToSRGB(b);
    return rgb;
}

// ---------------------------------------------------------------- CMYK

namespace {

// The pack's colour profiles, set up on the first conversion that asks for them and kept
// until the program ends. cmyk translates to sRGB, srgb to CMYK.
struct TCMYKProfiles {
    TIEICC cmyk;
    TIEICC srgb;
};

TCMYKProfiles& CMYKProfiles() {
    static std::once_flag once;
    static TCMYKProfiles profiles;
    std::call_once(once, [] {
        if (profiles.cmyk.Assign_CMYKProfile()) {
            profiles.srgb.Assign_sRGBProfile();
            profiles.cmyk.InitTransform(profiles.srgb, TIEICCLayout::CMYK16, TIEICCLayout::RGB16);
            profiles.srgb.InitTransform(profiles.cmyk, TIEICCLayout::RGB16, TIEICCLayout::CMYK16);
        }
    });
    return profiles;
}

} // namespace

TCMYK IERGB2CMYK(const TRGB& rgb) {
    if (UseCMYKProfile) {
        const TCMYKProfiles& p = CMYKProfiles();
        if (p.cmyk.IsValid()) {
            const uint16_t in[3] = {static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
                                    static_cast<uint16_t>(rgb.b * 257)};
            uint16_t out[4] = {0, 0, 0, 0};
            if (p.srgb.TranslateColors(in, out, 1)) {
                // Inks come back as amounts; the stored bytes are their complements.
                TCMYK c;
                c.c = static_cast<uint8_t>((out[0] >> 8) ^ 0xFF);
                c.m = static_cast<uint8_t>((out[1] >> 8) ^ 0xFF);
                c.y = static_cast<uint8_t>((out[2] >> 8) ^ 0xFF);
                c.k = static_cast<uint8_t>((out[3] >> 8) ^ 0xFF);
                return c;
            }
        }
    }
    TCMYK c;
    const int k = imax(rgb.r, imax(rgb.g, rgb.b));
    if (k > 0) {
        c.c = static_cast<uint8_t>((rgb.r * 255) / k);
        c.m = static_cast<uint8_t>((rgb.g * 255) / k);
        c.y = static_cast<uint8_t>((rgb.b * 255) / k);
        c.k = static_cast<uint8_t>(k);
    } else {
        c.c = c.m = c.y = 255;
        c.k = 0;
    }
    return c;
}

TRGB IECMYK2RGB(const TCMYK& cmyk) {
    if (UseCMYKProfile) {
        const TCMYKProfiles& p = CMYKProfiles();
        if (p.cmyk.IsValid()) {
            const uint16_t in[4] = {
                static_cast<uint16_t>((255 - cmyk.c) * 257), static_cast<uint16_t>((255 - cmyk.m) * 257),
                static_cast<uint16_t>((255 - cmyk.y) * 257), static_cast<uint16_t>((255 - cmyk.k) * 257)};
            uint16_t out[3] = {0, 0, 0};
            if (p.cmyk.TranslateColors(in, out, 1))
                return CreateRGB(static_cast<uint8_t>(out[0] >> 8), static_cast<uint8_t>(out[1] >> 8),
                                 static_cast<uint8_t>(out[2] >> 8));
        }
    }
    return CreateRGB(static_cast<uint8_t>((cmyk.k * cmyk.c) / 255), static_cast<uint8_t>((cmyk.k * cmyk.m) / 255),
                     static_cast<uint8_t>((cmyk.k * cmyk.y) / 255));
}

// ---------------------------------------------------------------- helpers

bool IERGBColorsMatch(const TRGB& c1, const TRGB& c2, int tolerance) {
    return std::abs(c1.r - c2.r) <= tolerance && std::abs(c1.g - c2.g) <= tolerance &&
           std::abs(c1.b - c2.b) <= tolerance;
}

int IEBilinear(double x, double y, int topLeft, int topRight, int bottomLeft, int bottomRight) {
    double fx = x - std::trunc(x);
    if (fx < 0) fx += 1;
    double fy = y - std::trunc(y);
    if (fy < 0) fy += 1;
    return IETrunc((1 - fy) * ((1 - fx) * topLeft + fx * topRight) +
                   fy * ((1 - fx) * bottomLeft + fx * bottomRight));
}

} // namespace pictor
