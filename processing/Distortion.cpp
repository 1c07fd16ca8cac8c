/*
 * Three distortions of a TIEBitmap, each reached from a TPictorProc method that hands
 * IERunProcessing a lambda building a progress record with the processor as sender. Bump mapping
 * greys the clipped rectangle into a relief buffer, derives a normal from each pixel's relief
 * neighbours less a per-column and per-row tilt toward the light, and looks up the light's
 * intensity in a shared environment map and then each channel's new level in per-channel tables.
 * The lens and the wave both read from an unchanged copy of their pixels: the lens fills a region
 * buffer and copies it back at the end, and the wave copies the whole image first. Only bump
 * mapping uses the processing rectangle.
 */
#include "processing/Distortion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/IEColorConv.h"
#include "processing/IEGrayWeights.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// The light's intensity over the normal's tilt, entry [i][j] for u = (i - 128) / 128 and
// v = (j - 128) / 128, stored as bytes; the centre's 256 does not fit and takes the mean of its
// diagonal neighbours. The same for every call, so it is made once.
const std::array<uint8_t, 256 * 256>& EnvMap() {
    // A function-local static is initialised once, on first use, even with concurrent callers.
    static const std::array<uint8_t, 256 * 256> env = [] {
        std::array<uint8_t, 256 * 256> e{};
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                const double u = (i - 128) / 128.0, v = (j - 128) / 128.0;
                // Distance of (u, v) from the centre, turned into brightness that falls to 0 at
                // radius 1 and stays 0 beyond.
                const double s = std::max(0.0, 1 - std::sqrt(u * u + v * v));
                e[static_cast<size_t>(i * 256 + j)] = static_cast<uint8_t>(IETrunc(s * 256));
            }
        // At the centre s = 1 gives 256, which the byte cast turns into 0. Both diagonal
        // neighbours are trunc((1 - sqrt(2) / 128) * 256) = 253, so the centre becomes 253.
        e[128 * 256 + 128] = static_cast<uint8_t>((e[129 * 256 + 129] + e[127 * 256 + 127]) >> 1);
        return e;
    }();
    return env;
}

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// trunc(offset / reach * 128) for an integer offset taken in 64 bits.
int TiltTerm(int64_t offset, int reach) {
    return IETrunc(static_cast<double>(offset) / static_cast<double>(reach) * 128);
}

} // namespace

// ---------------------------------------------------------------- Bump mapping

void _BumpMapping(TIEBitmap& Bitmap, int LightX, int LightY, int LAmpX, int LAmpY, int pcf, const TRGB& Color,
                  int fselx1, int fsely1, int fselx2, int fsely2, TProgressRec& Progress) {
    // LAmpX and LAmpY are the divisors of TiltTerm, so a reach of 0 is refused here.
    if (Bitmap.PixelFormat() != ie24RGB || LAmpX == 0 || LAmpY == 0) return;
    if (!IEClipRect(Bitmap, fselx1, fsely1, fselx2, fsely2)) return;
    const int ww = fselx2 - fselx1, hh = fsely2 - fsely1;
    const std::array<uint8_t, 256 * 256>& env = EnvMap();

    // The relief: the rectangle's grey.
    const auto relief = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ww) * static_cast<size_t>(hh));
    // A single weighting object serves every pixel of the relief.
    const TIEGrayWeights gray;
    for (int j = 0; j < hh; ++j) {
        const TRGB* p = Bitmap.Row<TRGB>(fsely1 + j) + fselx1;
        uint8_t* r = relief.get() + static_cast<size_t>(j) * ww;
        for (int x = 0; x < ww; ++x) r[x] = gray(p[x]);
    }

    // Each channel's result depends only on its old level and the map entry: one table per
    // channel, each entry the formula itself, so the loop looks values up.
    const double keep = pcf / 100.0, light = (100.0 - pcf) / 100.0;
    // Ordered b, g, r to match the channel index 0, 1, 2 used when the tables are read below.
    const double colour[3] = {Color.b / 255.0, Color.g / 255.0, Color.r / 255.0};
    // 3 * 256 * 256 bytes. For example, pcf 50, Color.r 255, entry 200 and old red 100 give
    // round(100 * 0.5 + 200 * 0.5 * 1) = 150.
    std::vector<uint8_t> result(3 * 256 * 256); // [channel][map entry][old level]
    for (int e = 0; e < 256; ++e) {
        const double L = e * light;
        for (int ch = 0; ch < 3; ++ch) {
            const double lc = L * colour[ch];
            uint8_t* t = result.data() + (static_cast<size_t>(ch) * 256 + static_cast<size_t>(e)) * 256;
            for (int old = 0; old < 256; ++old) t[old] = static_cast<uint8_t>(blimit(IERound(old * keep + lc)));
        }
    }

    // The tilt terms of the columns do not change from row to row.
    std::vector<int> tiltX(static_cast<size_t>(ww));
    // The sum is taken in 64 bits so that a far light cannot overflow it. For example, with LAmpX
    // 64 and an offset of 32, trunc(32 / 64 * 128) = 64.
    for (int x = 0; x < ww; ++x) tiltX[static_cast<size_t>(x)] = TiltTerm(int64_t(fselx1) + x - LightX, LAmpX);

    // Reports rows fsely1 .. fsely2 - 1, the same row numbers that Row is given below.
    const TIERowsProgress progress(Progress.fOnProgress, Progress.Sender, fsely1, fsely2 - 1);
    for (int j = 0; j < hh; ++j) {
        // The first and last rows use themselves as their missing neighbour, so the relief never
        // reads outside the rectangle.
        const uint8_t* above = relief.get() + static_cast<size_t>(std::max(j - 1, 0)) * ww;
        const uint8_t* here = relief.get() + static_cast<size_t>(j) * ww;
        const uint8_t* below = relief.get() + static_cast<size_t>(std::min(j + 1, hh - 1)) * ww;
        const int tiltY = TiltTerm(int64_t(fsely1) + j - LightY, LAmpY);
        TRGB* p = Bitmap.Row<TRGB>(fsely1 + j) + fselx1;
        for (int x = 0; x < ww; ++x) {
            const int left = std::max(x - 1, 0), right = std::min(x + 1, ww - 1);
            // Horizontal slope minus tilt, centred on 128 and clamped to a map index. A flat
            // relief with the light straight above gives 128 on both axes, the map's centre value
            // 253.
            const int64_t nx = Clamp64(int64_t(here[right]) - here[left] - tiltX[static_cast<size_t>(x)] + 128, 0, 255);
            const int64_t ny = Clamp64(int64_t(below[x]) - above[x] - tiltY + 128, 0, 255);
            const size_t e = env[static_cast<size_t>(nx * 256 + ny)];
            p[x].b = result[(0 * 256 + e) * 256 + p[x].b];
            p[x].g = result[(1 * 256 + e) * 256 + p[x].g];
            p[x].r = result[(2 * 256 + e) * 256 + p[x].r];
        }
        progress.Row(fsely1 + j);
    }
}

// ---------------------------------------------------------------- Lens

void find_projected_pos(double refraction, double a, double b, double x, double y, double& projx, double& projy) {
    // The ray comes from outside with index 1; the lens has index |refraction|.
    const double ri1 = 1, ri2 = std::fabs(refraction);
    const double c = std::min(a, b);
    // Height of an ellipsoid with depth c above (x, y). The caller passes only points strictly
    // inside the ellipse, so the root's argument is positive.
    double n2 = std::sqrt((1 - ((x * x) / (a * a) + (y * y) / (b * b))) * (c * c));
    if (refraction <= 0) n2 = -n2;

    // Angle of incidence and refraction by Snell's law; asin needs sin * 1 / ri2 <= 1, which
    // |refraction| >= 1 keeps.
    const double nxangle = std::acos(x / std::sqrt(x * x + n2 * n2));
    const double theta1x = kHalfPi - nxangle;
    const double theta2x = std::asin(std::sin(theta1x) * ri1 / ri2);
    projx = x - std::tan(kHalfPi - (nxangle + theta2x)) * n2;

    const double nyangle = std::acos(y / std::sqrt(y * y + n2 * n2));
    const double theta1y = kHalfPi - nyangle;
    const double theta2y = std::asin(std::sin(theta1y) * ri1 / ri2);
    projy = y - std::tan(kHalfPi - (nyangle + theta2y)) * n2;
}

void _lens(TIEBitmap& Bitmap, int xx, int yy, int width, int height, double refraction, TProgressRec& Progress) {
    // The negated test also refuses a NaN refraction, which would fail every comparison.
    if (Bitmap.PixelFormat() != ie24RGB || !(std::fabs(refraction) >= 1) || Bitmap.IsEmpty()) return;
    const int W = Bitmap.Width(), H = Bitmap.Height();
    // Ends by div toward zero, in 64 bits so that no centre or size can overflow.
    const int x1 = static_cast<int>(Clamp64(int64_t(xx) - width / 2, 0, W - 1));
    const int y1 = static_cast<int>(Clamp64(int64_t(yy) - height / 2, 0, H - 1));
    const int x2 = static_cast<int>(Clamp64(int64_t(xx) + width / 2, 0, W - 1));
    const int y2 = static_cast<int>(Clamp64(int64_t(yy) + height / 2, 0, H - 1));
    const int rw = x2 - x1, rh = y2 - y1;
    if (rw <= 0 || rh <= 0) return; // a negative size would make a negative bitmap
    const double a = rw / 2.0, b = rh / 2.0, asqr = a * a, bsqr = b * b;

    // The result goes to a region buffer; the bitmap is read unchanged until it is written back.
    TIEBitmap* alpha = Bitmap.HasAlphaChannel() ? Bitmap.AlphaChannel() : nullptr;
    // Left uninitialised: every entry is written before the copy back.
    const size_t count = static_cast<size_t>(rw) * static_cast<size_t>(rh);
    const auto destBytes = std::make_unique_for_overwrite<uint8_t[]>(count * sizeof(TRGB));
    TRGB* dest = reinterpret_cast<TRGB*>(destBytes.get());
    const auto destAlpha = std::make_unique_for_overwrite<uint8_t[]>(alpha ? count : 0);
    // Progress rises with each finished column, per * (col + 1).
    const double per = 100.0 / (rw - 1 + 0.5);
    // Columns are done in strips, rows inner within a strip, so that neighbouring reads share cache
    // lines; each strip's columns then report their progress in order.
    constexpr int kStrip = 64;
    for (int c0 = 0; c0 < rw; c0 += kStrip) {
        const int c1 = std::min(c0 + kStrip, rw);
        for (int row = 0; row < rh; ++row) {
            // y grows upward from the centre, which is why dy is negated again after the
            // projection.
            const double y = -0.5 - (row - b), ysqr = y * y;
            for (int col = c0; col < c1; ++col) {
                const double x = col - a + 0.5, xsqr = x * x;
                int sx = x1 + col, sy = y1 + row;
                // Equivalent to x^2 / a^2 + y^2 / b^2 < 1: only pixels strictly inside the
                // inscribed ellipse are refracted.
                if (ysqr < bsqr - bsqr * xsqr / asqr) {
                    double dx = 0, dy = 0;
                    find_projected_pos(refraction, a, b, x, y, dx, dy);
                    dy = -dy;
                    // Offsets are clamped so that the source stays between the region's start and
                    // the bitmap's last row or column.
                    sy = y1 + ilimit(IETrunc(dy + b), 0, H - 1 - y1);
                    sx = x1 + ilimit(IETrunc(dx + a), 0, W - 1 - x1);
                }
                const size_t d = static_cast<size_t>(row) * rw + static_cast<size_t>(col);
                // Bitmap is not written until the copy back, so every read sees the original
                // pixels.
                dest[d] = Bitmap.Pixels_ie24RGB(sx, sy);
                if (alpha) destAlpha[d] = alpha->Pixels_ie8(sx, sy);
            }
        }
        if (Progress.fOnProgress.Assigned())
            for (int col = c0; col < c1; ++col) Progress.fOnProgress(Progress.Sender, IETrunc(per * (col + 1)));
    }
    // Writes the region back row by row, together with the alpha taken from the same source
    // pixels.
    for (int row = 0; row < rh; ++row) {
        std::memcpy(Bitmap.Row<TRGB>(y1 + row) + x1, dest + static_cast<size_t>(row) * rw,
                    static_cast<size_t>(rw) * sizeof(TRGB));
        if (alpha)
            std::memcpy(alpha->ScanLine(y1 + row) + x1, destAlpha.get() + static_cast<size_t>(row) * rw,
                        static_cast<size_t>(rw));
    }
    if (alpha) alpha->SyncFull();
}

// ---------------------------------------------------------------- Wave

void IEWave(TIEBitmap& Bitmap, int amplitude, int wavelength, int phase, bool reflective, TProgressRec& Progress) {
    // A wavelength of 0 would make the divisor twiceWave 0.
    if (amplitude == 0 || wavelength == 0) return;
    const TIEPixelFormat pf = Bitmap.PixelFormat();
    if (pf != ie8g && pf != ie24RGB && pf != ieCMYK && pf != ie32RGB) return;
    const int W = Bitmap.Width(), H = Bitmap.Height();
    if (W < 2 || H < 2) return; // the sampling needs a 2 x 2 neighbourhood
    // The alpha channel has none of its own, so this goes one level deep.
    if (Bitmap.HasAlphaChannel()) {
        TIEBitmap* alpha = Bitmap.AlphaChannel();
        // The alpha pass also reports progress, so the callback runs through its rows before the
        // image's rows.
        IEWave(*alpha, amplitude, wavelength, phase, reflective, Progress);
        alpha->SyncFull();
    }

    // The four accepted formats are whole bytes per pixel, so each byte is waved as its own
    // channel.
    const int bpp = Bitmap.BitCount() / 8;
    const size_t rowBytes = static_cast<size_t>(W) * static_cast<size_t>(bpp);
    // A full copy, so every bilinear sample reads unwaved values.
    const auto src = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) std::memcpy(src.get() + rowBytes * static_cast<size_t>(y), Bitmap.ScanLine(y), rowBytes);

    const double fphase = phase * kPi / 180;
    const double cen_x = (W - 1) / 2.0, cen_y = (H - 1) / 2.0;
    const double xhsiz = W / 2.0, yhsiz = H / 2.0;
    double xscale = 1, yscale = 1;
    // The shorter half-size is scaled up so that the rings stay circular. For example, W 200 and H
    // 100 give yscale 2.
    if (xhsiz < yhsiz) xscale = yhsiz / xhsiz;
    else if (xhsiz > yhsiz) yscale = xhsiz / yhsiz;
    // Doubled in 64 bits, so a large wavelength cannot overflow.
    const double twiceWave = static_cast<double>(int64_t(wavelength) * 2);

    for (int y = 0; y < H; ++y) {
        uint8_t* out = Bitmap.ScanLine(y);
        const double dy = (y - cen_y) * yscale;
        for (int x = 0; x < W; ++x) {
            const double dx = (x - cen_x) * xscale;
            // One full sine period per 2 * wavelength of scaled distance. For example, wavelength
            // 10 means a distance of 20 adds 2 pi.
            const double d = std::sqrt(dx * dx + dy * dy) / twiceWave * kTwoPi;
            double needx, needy;
            if (reflective) {
                const double amnt = amplitude * std::fabs(std::sin(d + fphase));
                // The radial offset is multiplied by amnt: with amnt 1 a pixel samples itself, and
                // with amnt 0 it samples the centre.
                needx = amnt * dx / xscale + cen_x;
                needy = amnt * dy / yscale + cen_y;
            } else {
                const double amnt = amplitude * std::sin(d + fphase);
                // The same sine shift is added to both offsets before they are unscaled.
                needx = (amnt + dx) / xscale + cen_x;
                needy = (amnt + dy) / yscale + cen_y;
            }
            // Clamped before use: the corners (xi, yi) .. (xi + 1, yi + 1) are always inside.
            const int xi = ilimit(IETrunc(needx), 0, W - 2), yi = ilimit(IETrunc(needy), 0, H - 2);
            const uint8_t* top = src.get() + rowBytes * static_cast<size_t>(yi) + static_cast<size_t>(xi) * bpp;
            const uint8_t* bottom = top + rowBytes;
            for (int k = 0; k < bpp; ++k)
                out[x * bpp + k] = static_cast<uint8_t>(
                    blimit(IEBilinear(needx, needy, top[k], top[bpp + k], bottom[k], bottom[bpp + k])));
        }
        // Reported after each row as trunc(100 / H * y), which gives 0 after the first row.
        if (Progress.fOnProgress.Assigned()) Progress.fOnProgress(Progress.Sender, IETrunc(100.0 / H * y));
    }
}

// ---------------------------------------------------------------- Operations

namespace {
// Each operation gets a progress record whose sender is the processor and whose callback is its
// OnProgress.
TProgressRec ProgressOf(TPictorProc& proc) {
    TProgressRec p;
    p.fOnProgress = proc.OnProgress;
    p.Sender = &proc;
    return p;
}
} // namespace

void TPictorProc::BumpMapping(int LightX, int LightY, int LampX, int LampY, int pcf, const TRGB& Color) {
    IERunProcessing(*this, opBumpMapping, [&](TIEBitmap& bmp, TIERect r) {
        TProgressRec progress = ProgressOf(*this);
        _BumpMapping(bmp, LightX, LightY, LampX, LampY, pcf, Color, r.x1, r.y1, r.x2, r.y2, progress);
    });
}

void TPictorProc::Lens(int cx, int cy, int Width, int Height, double Refraction) {
    // The rectangle is ignored: the lens places itself by its own centre and size within the whole
    // bitmap.
    IERunProcessing(*this, opLens, [&](TIEBitmap& bmp, TIERect) {
        TProgressRec progress = ProgressOf(*this);
        _lens(bmp, cx, cy, Width, Height, Refraction, progress);
    });
}

void TPictorProc::Wave(int amplitude, int wavelength, int phase, bool reflective) {
    // The rectangle is ignored here as well; the wave covers the whole bitmap and its alpha
    // channel.
    IERunProcessing(*this, opWave, [&](TIEBitmap& bmp, TIERect) {
        TProgressRec progress = ProgressOf(*this);
        IEWave(bmp, amplitude, wavelength, phase, reflective, progress);
    });
}

} // namespace pictor
