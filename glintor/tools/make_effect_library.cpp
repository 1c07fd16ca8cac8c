// Draws the effects program's small effect library: for each of the thirteen categories three
// overlays "NAME.efc" (JPEG, 1200 x 800) with their thumbnails "NAME.jpg", and four grey Effect
// Style masks. Every picture is our own drawing from fixed seeds, so the output is byte-identical
// from run to run. Usage: make_effect_library PROGRAM_FOLDER (writes PROGRAM_FOLDER/Effect/...).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glintor/EffectLibrary.h"
#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"

using pictor::TIEBitmap;

namespace {

// Overlays must be exactly five times the thumbnail on each side: Thumbnail reads rows up to
// 159*5+4 = 799 and columns up to 239*5+4 = 1199.
constexpr int kW = 1200, kH = 800;       // overlays
constexpr int kThumbW = 240, kThumbH = 160; // thumbnails: a 5 x 5 average of the overlay
constexpr int kMaskW = 360, kMaskH = 260;   // Effect Style masks (their own thumbnails)

struct RGB {
    double r, g, b;
};

// Deterministic noise: a hash of the lattice point and seed, smoothly interpolated.
double Hash(int x, int y, unsigned seed) {
    // Unsigned multiplication wraps modulo 2^32, so negative coordinates and large seeds are well
    // defined.
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}
// Smoothstep: 0 stays 0, 1 stays 1 and 0.5 stays 0.5, with zero slope at both ends so neighbouring
// cells join without creases.
double Smooth(double t) { return t * t * (3 - 2 * t); }
double ValueNoise(double x, double y, unsigned seed) {
    // floor, not truncation, keeps negative inputs in the right cell: x = -0.25 gives ix = -1 and
    // a fraction of 0.75.
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = Smooth(x - ix), fy = Smooth(y - iy);
    const double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed), c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}
double Fractal(double x, double y, unsigned seed) {
    double sum = 0, amp = 0.5, freq = 1;
    // Four octaves, each at double the frequency, half the amplitude and its own seed (seed,
    // seed+1, seed+2, seed+3).
    for (int o = 0; o < 4; ++o, amp *= 0.5, freq *= 2) sum += amp * ValueNoise(x * freq, y * freq, seed + o);
    // The amplitudes sum to 0.5+0.25+0.125+0.0625 = 0.9375, so dividing by it brings the result
    // back to 0..1.
    return sum / 0.9375;
}
RGB Mix(RGB a, RGB b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
RGB HueColour(double h) { // h in 0..1 around the colour circle, full saturation
    // Each channel is a clamped triangle over h: h = 0 gives (255, 0, 0), and h = 1/3 gives h*6 =
    // 2 and so (0, 255, 0).
    const double r = Clamp01(std::fabs(h * 6 - 3) - 1), g = Clamp01(2 - std::fabs(h * 6 - 2)), b = Clamp01(2 - std::fabs(h * 6 - 4));
    return {r * 255, g * 255, b * 255};
}

// (u, v) in 0..1 across the picture -> colour 0..255.
using Pattern = std::function<RGB(double u, double v)>;

// Darker towards the edges: for multiplying.
Pattern Vignette(RGB centre, RGB edge, double strength) {
    return [=](double u, double v) {
        // Horizontal distance counts 1.5 times: at a corner d is about 0.79 and (d*1.6)^2 about
        // 1.6, so any strength from about 0.63 reaches the edge colour there, while the centre
        // always keeps the centre colour.
        const double d = std::sqrt((u - 0.5) * (u - 0.5) * 1.5 + (v - 0.5) * (v - 0.5));
        return Mix(centre, edge, Clamp01(std::pow(d * 1.6, 2.0) * strength));
    };
}
// Warm glows on black: for screening.
Pattern LightLeak(unsigned seed, RGB tint) {
    return [=](double u, double v) {
        // The glow's centre depends only on the seed, within 0.15..0.85 across and 0.2..0.8 down,
        // and is the same for every pixel.
        const double cx = 0.15 + 0.7 * Hash(1, 2, seed), cy = 0.2 + 0.6 * Hash(3, 4, seed);
        const double d = std::sqrt((u - cx) * (u - cx) + (v - cy) * (v - cy));
        const double glow = std::exp(-d * d * 9) + 0.5 * std::exp(-std::pow(u - v * 0.6 - 0.1, 2) * 40);
        return Mix({0, 0, 0}, tint, Clamp01(glow));
    };
}
// Soft discs of light: for screening.
Pattern Bokeh(unsigned seed, RGB tint) {
    return [=](double u, double v) {
        double light = 0;
        for (int i = 0; i < 24; ++i) {
            // Each of the 24 discs takes its place, a radius of 0.03..0.09 and a brightness weight
            // from its own hash rows.
            const double cx = Hash(i, 0, seed), cy = Hash(i, 1, seed), rad = 0.03 + 0.06 * Hash(i, 2, seed);
            // u differences are scaled by 2.25 = 1.5^2 because the overlay is 1.5 times as wide as
            // it is high, which keeps the discs round in pixels.
            const double d = std::sqrt((u - cx) * (u - cx) * 2.25 + (v - cy) * (v - cy)) / rad;
            // Full inside d <= 0.2, fading to nothing at d = 1.2; overlapping discs add up, and
            // the total is clamped below.
            light += 0.55 * Clamp01(1.2 - d) * (0.5 + 0.5 * Hash(i, 3, seed));
        }
        return Mix({0, 0, 0}, tint, Clamp01(light));
    };
}
// Grain around mid grey: for the contrast blends.
Pattern Texture(unsigned seed, double scale, RGB low, RGB high) {
    return [=](double u, double v) { return Mix(low, high, Fractal(u * scale * 1.5, v * scale, seed)); };
}
// Brush-stroke canvas: crossed fine threads.
Pattern Canvas(unsigned seed) {
    return [=](double u, double v) {
        // The sine product draws the crossed threads; stretched noise, 30 across by 4 down, adds
        // streaks of up to 0.15 either way.
        const double t = 0.5 + 0.18 * std::sin(u * 900) * std::sin(v * 600) + 0.3 * (Fractal(u * 30, v * 4, seed) - 0.5);
        return Mix({70, 64, 56}, {200, 192, 178}, Clamp01(t));
    };
}
// Wood grain: rings bent by noise.
Pattern Wood(unsigned seed, RGB dark, RGB light) {
    return [=](double u, double v) {
        // Fourteen rings from top to bottom, each a full sine period, shifted by 0 to 2.5 rings of
        // noise.
        const double ring = std::sin((v * 14 + 2.5 * Fractal(u * 3, v * 2, seed)) * 3.14159265358979 * 2);
        return Mix(dark, light, 0.5 + 0.5 * ring * (0.7 + 0.3 * Fractal(u * 40, v * 3, seed + 9)));
    };
}
// Diagonal colour bands.
Pattern Bands(double hueStart, double hueSpan, double turns) {
    return [=](double u, double v) {
        // t runs along the diagonal; the sine makes turns full swings between hueStart and
        // hueStart + hueSpan.
        const double t = u * 0.7 + v * 0.3;
        // fmod wraps hues past 1: Sunset's 0.95 + 0.2 = 1.15 becomes 0.15.
        return HueColour(std::fmod(hueStart + hueSpan * (0.5 + 0.5 * std::sin(t * turns * 6.28318530717959)), 1.0));
    };
}
// A two-colour gradient along a direction.
Pattern Duotone(RGB a, RGB b, double angle) {
    const double cx = std::cos(angle), cy = std::sin(angle);
    // A projection onto the direction: the picture's centre is always the half mix, and points far
    // enough along it clamp to a or b.
    return [=](double u, double v) { return Mix(a, b, Clamp01(0.5 + (u - 0.5) * cx + (v - 0.5) * cy)); };
}
// One channel's gradient with a little grain.
Pattern Channel(int channel, unsigned seed) {
    return [=](double u, double v) {
        // t rises from 0.25 at the left to 0.85 at the right, give or take 0.075 of noise.
        const double t = Clamp01(0.25 + 0.6 * u + 0.15 * (Fractal(u * 6, v * 6, seed) - 0.5));
        // Channel 0 is red, 1 is green and any other value is blue; the chosen channel runs
        // 60..255 while the other two stay at 40.
        RGB c{40, 40, 40};
        (channel == 0 ? c.r : channel == 1 ? c.g : c.b) = 60 + 195 * t;
        return c;
    };
}

std::unique_ptr<TIEBitmap> Draw(int w, int h, const Pattern& p) {
    auto out = std::make_unique<TIEBitmap>(w, h, pictor::ie24RGB);
    TIEBitmap& bmp = *out;
    for (int y = 0; y < h; ++y) {
        auto* row = bmp.Row<pictor::TRGB>(y);
        for (int x = 0; x < w; ++x) {
            // Sampling at pixel centres: for w = 1200, x = 0 gives u = 0.5/1200, so u never
            // reaches 0 or 1.
            const RGB c = p((x + 0.5) / w, (y + 0.5) / h);
            // Each channel is clamped and rounded: 300 becomes 255, -5 becomes 0, 127.6 becomes
            // 128.
            row[x].r = static_cast<uint8_t>(std::nearbyint(Clamp01(c.r / 255) * 255));
            row[x].g = static_cast<uint8_t>(std::nearbyint(Clamp01(c.g / 255) * 255));
            row[x].b = static_cast<uint8_t>(std::nearbyint(Clamp01(c.b / 255) * 255));
        }
    }
    return out;
}

// An exact 5 x 5 box average (the overlay is five times the thumbnail on each side).
std::unique_ptr<TIEBitmap> Thumbnail(const TIEBitmap& big) {
    auto out = std::make_unique<TIEBitmap>(kThumbW, kThumbH, pictor::ie24RGB);
    TIEBitmap& small = *out;
    for (int y = 0; y < kThumbH; ++y)
        for (int x = 0; x < kThumbW; ++x) {
            unsigned r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 5; ++dy)
                for (int dx = 0; dx < 5; ++dx) {
                    const pictor::TRGB& p = big.Row<pictor::TRGB>(y * 5 + dy)[x * 5 + dx];
                    r += p.r;
                    g += p.g;
                    b += p.b;
                }
            pictor::TRGB& t = small.Row<pictor::TRGB>(y)[x];
            // Adding 12 before dividing by 25 rounds to nearest: a sum of 37 (mean 1.48) gives 1,
            // 38 (mean 1.52) gives 2, and the largest, 6375, gives 255.
            t.r = static_cast<uint8_t>((r + 12) / 25);
            t.g = static_cast<uint8_t>((g + 12) / 25);
            t.b = static_cast<uint8_t>((b + 12) / 25);
        }
    return out;
}

// Overlays and thumbnails are both JPEG bytes at quality 90; only the extension main passes
// differs.
void Write(const std::string& file, const TIEBitmap& bmp) {
    const std::vector<uint8_t> bytes = pictor::io::WriteJPEG(bmp, 90);
    rtl::WriteFileAtomic(file, bytes.data(), bytes.size());
}

struct Effect {
    const char* name;
    Pattern pattern;
};

// Three effects per category, in the order of the library's table.
std::vector<std::vector<Effect>> Categories() {
    const RGB white{255, 255, 255}, cream{250, 238, 215};
    return {
        {{"SoftVignette", Vignette(white, {60, 50, 45}, 1.0)},
         {"WarmVignette", Vignette(cream, {90, 40, 20}, 1.2)},
         {"PaperGrain", Texture(11, 24, {205, 200, 190}, white)}}, // multiply
        {{"SunLeak", LightLeak(21, {255, 170, 60})},
         {"CoolLeak", LightLeak(22, {80, 170, 255})},
         {"Bokeh", Bokeh(23, {255, 235, 190})}}, // screen
        {{"CanvasStrokes", Canvas(31)},
         {"Grunge", Texture(32, 10, {60, 55, 50}, {200, 195, 185})},
         {"ColourBands", Bands(0.05, 0.25, 2)}}, // hard light
        {{"GoldenHour", Duotone({255, 200, 120}, {110, 80, 160}, 0.8)},
         {"MistyBlue", Duotone({200, 220, 255}, {90, 110, 140}, 2.0)},
         {"SoftFocus", Vignette({190, 180, 170}, {70, 60, 60}, 0.9)}}, // soft light
        {{"Linen", Canvas(51)},
         {"Plaster", Texture(52, 16, {120, 115, 105}, {230, 225, 215})},
         {"Watercolour", Texture(53, 5, {150, 170, 190}, {240, 225, 205})}}, // cross-fade
        {{"Oak", Wood(61, {90, 55, 25}, {200, 150, 95})},
         {"Walnut", Wood(62, {50, 30, 15}, {140, 95, 55})},
         {"Pine", Wood(63, {170, 120, 60}, {235, 200, 140})}}, // hard light
        {{"Rainbow", Bands(0.0, 1.0, 1)},
         {"Sunset", Bands(0.95, 0.2, 1.5)},
         {"Ocean", Bands(0.45, 0.25, 2)}}, // cross-fade
        {{"RedRise", Channel(0, 71)}, {"RedGrain", Channel(0, 72)}, {"RedFade", Duotone({255, 30, 30}, {60, 0, 0}, 0.3)}},
        {{"GreenRise", Channel(1, 81)}, {"GreenGrain", Channel(1, 82)}, {"GreenFade", Duotone({30, 255, 30}, {0, 60, 0}, 0.3)}},
        {{"BlueRise", Channel(2, 91)}, {"BlueGrain", Channel(2, 92)}, {"BlueFade", Duotone({30, 30, 255}, {0, 0, 60}, 0.3)}},
        {{"Teal", Duotone({0, 160, 160}, {0, 110, 150}, 1.0)},
         {"Amber", Duotone({255, 170, 0}, {220, 120, 0}, 1.0)},
         {"Violet", Duotone({150, 60, 220}, {90, 40, 180}, 1.0)}}, // hue
        {{"TealOrange", Duotone({0, 150, 160}, {255, 140, 40}, 0.6)},
         {"PinkBlue", Duotone({255, 90, 170}, {60, 110, 255}, 1.6)},
         {"LimePurple", Duotone({170, 255, 60}, {120, 40, 200}, 2.6)}}, // hue, two colours
        {{"Sepia", Duotone({112, 66, 20}, {160, 110, 60}, 1.0)},
         {"Cyanotype", Duotone({20, 70, 140}, {60, 120, 190}, 1.0)},
         {"Rose", Duotone({200, 80, 110}, {230, 130, 150}, 1.0)}}, // colour
    };
}

// Grey masks: white keeps the effect, black hides it.
std::vector<Effect> Masks() {
    const RGB black{0, 0, 0}, white{255, 255, 255};
    return {
        {"Oval", [=](double u, double v) {
             // Both axes count four times, so d = 1 at the middle of each side: white for d <=
             // 0.75, black from d >= 1.
             const double d = std::sqrt((u - 0.5) * (u - 0.5) * 4 + (v - 0.5) * (v - 0.5) * 4);
             return Mix(white, black, Clamp01((d - 0.75) * 4));
         }},
        {"Frame", [=](double u, double v) {
             // e is the distance to the nearest side: black within 0.06, rising to white by about
             // 0.14.
             const double e = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
             return Mix(black, white, Clamp01((e - 0.06) * 12));
         }},
        {"FadeLeft", [=](double u, double) { return Mix(white, black, Clamp01(u * 1.2 - 0.1)); }},
        {"FadeTop", [=](double, double v) { return Mix(white, black, Clamp01(v * 1.2 - 0.1)); }},
    };
}

} // namespace

int main(int argc, char** argv) {
    // Exit status is 2 for wrong usage, 1 for any std::exception, and 0 when everything was
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    try {
        const auto categories = Categories();
        for (int c = 0; c < glintor::kEffectViewCount; ++c) {
            const glintor::TEffectView& view = glintor::kEffectViews[c];
            const std::string folder = glintor::EffectFolderPath(root, view);
            // An existing folder is fine; a failure throws and ends the run through the catch
            // below.
            std::filesystem::create_directories(folder);
            if (view.IsMask) {
                for (const Effect& m : Masks()) {
                    std::unique_ptr<TIEBitmap> grey = Draw(kMaskW, kMaskH, m.pattern);
                    grey->SetPixelFormat(pictor::ie8g); // the pack's grey conversion
                    Write(folder + "/" + m.name + ".jpg", *grey);
                }
                // A mask view gets only its masks: no overlay, no thumbnail, and its entry in
                // categories is never read.
                continue;
            }
            for (const Effect& e : categories[static_cast<size_t>(c)]) {
                const std::unique_ptr<TIEBitmap> overlay = Draw(kW, kH, e.pattern);
                Write(folder + "/" + e.name + ".efc", *overlay);
                Write(folder + "/" + e.name + ".jpg", *Thumbnail(*overlay));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_effect_library: %s\n", e.what());
        return 1;
    }
    return 0;
}
