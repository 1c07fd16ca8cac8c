/*
 * Generates the two cut-out scenes from the shared photo. Each pixel is tested against a noisily
 * edged ellipse centred on the image, then painted by a scene-specific rule: kept from the photo
 * or replaced with noisy key green. One Rng stream is consumed in pixel order by both the edge
 * test and the paint rule, so each scene is reproducible as long as that order is kept. Each scene
 * is built once, on first call, into a function-local static.
 */
#include "support/GreenScreen.h"

#include <cmath>
#include <memory>

#include "support/BenchImages.h"

using namespace pictor;

namespace benchimg {

const TRGB GreenKey = CreateRGB(40, 180, 50);

namespace {

constexpr int W = PhotoWidth, H = PhotoHeight;

// Deterministic noise.
struct Rng {
    uint32_t s = 2463534242u;
    uint32_t Next() { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }
    // The range is inclusive: Int(-12, 12) is -12 plus Next() % 25.
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// The photo with a ragged ellipse of radii rx, ry centred on it: edge(angle) scales the outline
// (plus a little noise per pixel), paint(inside, photo pixel, rng) gives each pixel.
template <typename Edge, typename Paint>
std::unique_ptr<TIEBitmap> RaggedBlob(double rx, double ry, Edge edge, Paint paint) {
    const TIEBitmap& photo = Photo24MP();
    auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
    Rng rng;
    for (int y = 0; y < H; ++y) {
        TRGB* row = b->Row<TRGB>(y);
        const TRGB* src = photo.Row<TRGB>(y);
        for (int x = 0; x < W; ++x) {
            const double dx = (x - W / 2) / rx, dy = (y - H / 2) / ry;
            const double e = edge(std::atan2(dy, dx));
            // dx and dy are normalised so the plain ellipse is dx*dx + dy*dy = 1; the noise term
            // moves that threshold by at most 0.02 either way.
            const bool inside = dx * dx + dy * dy < e * e + (rng.Int(0, 100) - 50) * 0.0004;
            row[x] = paint(inside, src[x], rng);
        }
    }
    return b;
}

TRGB NoisyGreen(Rng& rng, int spread) {
    return CreateRGB(static_cast<uint8_t>(GreenKey.r + rng.Int(-spread, spread)),
                     static_cast<uint8_t>(GreenKey.g + rng.Int(-spread, spread)),
                     static_cast<uint8_t>(GreenKey.b + rng.Int(-spread, spread)));
}

} // namespace

const TIEBitmap& GreenScreen() {
    static std::unique_ptr<TIEBitmap> image = RaggedBlob(
        1800.0, 1300.0, [](double a) { return 1 + 0.08 * std::sin(a * 23) + 0.02 * std::sin(a * 211); },
        [](bool subject, TRGB src, Rng& rng) {
            if (subject) return src;
            // Int(0, 999) below 3 turns about 3 backdrop pixels in 1000 red.
            if (rng.Int(0, 999) < 3) return CreateRGB(200, 40, 30); // specks the key leaves behind
            return NoisyGreen(rng, 12);
        });
    return *image;
}

const TIEBitmap& WandImage() {
    static std::unique_ptr<TIEBitmap> image = RaggedBlob(
        2950.0, 1980.0, [](double a) { return 0.97 + 0.03 * std::sin(a * 37) + 0.01 * std::sin(a * 301); },
        [](bool blob, TRGB src, Rng& rng) { return blob ? NoisyGreen(rng, 7) : src; });
    return *image;
}

} // namespace benchimg
