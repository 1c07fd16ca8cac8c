#include "processing/SoftShadow.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "processing/GaussianBlur.h"
#include "processing/GraphFilter.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Raises, as the allocation would, when the enlarged bitmap cannot exist; checked before anything
// is touched.
void CheckEnlargement(const TIEBitmap& bitmap, int sz) {
    const int64_t w = int64_t(bitmap.Width()) + sz, h = int64_t(bitmap.Height()) + sz;
    if (w > INT_MAX || h > INT_MAX || w * h > TIEBitmap::MaxPixels)
        throw EIEException("Bitmap too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
}

// Puts the alpha channel back as it was (none, or its Full flag) unless the routine got through.
class TAlphaRestore {
public:
    explicit TAlphaRestore(TIEBitmap& bitmap)
        : fBitmap(bitmap), fHad(bitmap.HasAlphaChannel()), fFull(fHad && bitmap.AlphaChannel()->Full) {}
    ~TAlphaRestore() {
        if (fDone) return;
        if (!fHad) fBitmap.RemoveAlphaChannel();
        else fBitmap.AlphaChannel()->Full = fFull;
    }
    void Done() { fDone = true; }

private:
    TIEBitmap& fBitmap;
    bool fHad, fFull, fDone = false;
};

// The alpha channel with its Full flag cleared (an opaque one made when there is none).
TIEBitmap& ClearedAlpha(TIEBitmap& bitmap) {
    TIEBitmap& alpha = *bitmap.AlphaChannel();
    alpha.Full = false;
    return alpha;
}

// Lays the shadow held in the (blurred, moved) alpha under the pixels of the inclusive rectangle
// cx1..cx2, cy1..cy2, with old the alpha before blurring over that rectangle (stride cx2 - cx1 + 1).
// ie24RGB and ie1g; divide1g: the ie1g shadow's alpha is divided by dint as on colour images.
class TShadowComposite {
public:
    TShadowComposite(int Intensity, const TRGB& shadow, bool divide1g) : fShadow(shadow), fDivide1g(divide1g) {
        const int i = Intensity < 0 ? 0 : (Intensity > 100 ? 100 : Intensity);
        const double dint = 3 - 2.0 * i / 100;
        const bool bint = dint != 1;
        for (int n = 0; n < 256; ++n) fDivided[n] = static_cast<uint8_t>(bint ? IETrunc(n / dint) : n);
    }

    void Run(TIEBitmap& bitmap, TIEBitmap& alpha, const uint8_t* old, int cx1, int cy1, int cx2, int cy2) const {
        const int cw = cx2 - cx1 + 1;
        const bool colour = bitmap.PixelFormat() == ie24RGB;
        for (int y = cy1; y <= cy2; ++y) {
            const uint8_t* o = old + static_cast<size_t>(y - cy1) * static_cast<size_t>(cw);
            uint8_t* n = alpha.ScanLine(y) + cx1;
            if (colour) {
                TRGB* p = bitmap.Row<TRGB>(y) + cx1;
                for (int i = 0; i < cw; ++i) n[i] = Colour(p[i], o[i], n[i]);
            } else {
                for (int i = 0; i < cw; ++i) {
                    if (o[i] == 0 && n[i] != 0) {
                        bitmap.SetPixels_ie1g(cx1 + i, y, false);
                        if (fDivide1g) n[i] = fDivided[n[i]];
                    } else {
                        n[i] = o[i];
                    }
                }
            }
        }
    }

private:
    // The new alpha of a colour pixel, whose colour is updated.
    uint8_t Colour(TRGB& p, uint8_t o, uint8_t n) const {
        if (o == 0 && n != 0) {
            // The shadow falls on a transparent pixel.
            p = fShadow;
            return fDivided[n];
        }
        if (o == 0 || o == 255) return o;
        // A partly transparent pixel: the shadow over its colour, then the colour over that.
        const double ao = o / 255.0, an = n / 255.0;
        auto mix = [&](uint8_t& c, uint8_t s) {
            const int under = IETrunc(s * an + (1 - an) * c);
            c = static_cast<uint8_t>(IETrunc(c * ao + (1 - ao) * under));
        };
        mix(p.r, fShadow.r);
        mix(p.g, fShadow.g);
        mix(p.b, fShadow.b);
        return static_cast<uint8_t>(IETrunc((ao + an * (1 - ao)) * 255));
    }

    TRGB fShadow;
    bool fDivide1g;
    uint8_t fDivided[256];
};

// A copy of the inclusive rectangle of an ie8g bitmap, rows one after the other.
std::unique_ptr<uint8_t[]> CopyBytes(const TIEBitmap& bmp, int x1, int y1, int x2, int y2) {
    const size_t w = static_cast<size_t>(x2 - x1 + 1);
    auto out = std::make_unique_for_overwrite<uint8_t[]>(w * static_cast<size_t>(y2 - y1 + 1));
    for (int y = y1; y <= y2; ++y) std::memcpy(out.get() + static_cast<size_t>(y - y1) * w, bmp.ScanLine(y) + x1, w);
    return out;
}

bool WalksPixels(const TIEBitmap& bitmap) {
    return bitmap.PixelFormat() == ie24RGB || bitmap.PixelFormat() == ie1g;
}

} // namespace

int IESoftShadowSize(double Radius, int OffSetX, int OffSetY) {
    const int64_t omax = std::max(std::llabs(int64_t(OffSetX)), std::llabs(int64_t(OffSetY)));
    const int64_t sz = 2 * omax + IETrunc(Radius * 5);
    return static_cast<int>(Clamp64(sz, 1, INT_MAX));
}

void _IEAddSoftShadow(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, int Intensity, bool AdaptBitmap,
                      const TRGB& ShadowColor, const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (!std::isfinite(radius) || bitmap.IsEmpty()) return;
    if (AdaptBitmap) {
        const int sz = IESoftShadowSize(radius, OffSetX, OffSetY);
        CheckEnlargement(bitmap, sz);
        TAlphaRestore restore(bitmap);
        ClearedAlpha(bitmap);
        bitmap.Resize(bitmap.Width() + sz, bitmap.Height() + sz, 0, 0, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
        restore.Done();
    }
    TIEBitmap& alpha = ClearedAlpha(bitmap);
    // Only the formats whose pixels take the shadow get one: elsewhere blurring and moving the
    // alpha would replace the image's own transparency.
    if (!WalksPixels(bitmap)) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    const std::unique_ptr<uint8_t[]> old = CopyBytes(alpha, 0, 0, W - 1, H - 1);
    _IEGBlur(alpha, radius, fOnProgress, Sender);
    if (OffSetX != 0 || OffSetY != 0) alpha.MoveRegion(0, 0, W - 1, H - 1, OffSetX, OffSetY, 0);
    TShadowComposite(Intensity, ShadowColor, true).Run(bitmap, alpha, old.get(), 0, 0, W - 1, H - 1);
}

void _IEAddInnerShadow(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, const TRGB& ShadowColor,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (!std::isfinite(radius) || bitmap.IsEmpty()) return;
    const int sz = IESoftShadowSize(radius, OffSetX, OffSetY);
    CheckEnlargement(bitmap, sz);
    TAlphaRestore restore(bitmap);
    TIEBitmap tmp;
    tmp.Assign(ClearedAlpha(bitmap));
    tmp.Resize(tmp.Width() + sz, tmp.Height() + sz, 0, 0, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
    restore.Done();
    _IEGBlur(tmp, radius, fOnProgress, Sender);
    if (OffSetX != 0 || OffSetY != 0) tmp.MoveRegion(0, 0, tmp.Width() - 1, tmp.Height() - 1, OffSetX, OffSetY, 0);
    if (bitmap.PixelFormat() != ie24RGB) return;
    // The image sits at (sz div 2, sz div 2) of the enlarged copy.
    const int half = sz / 2;
    const int sr = ShadowColor.r, sg = ShadowColor.g, sb = ShadowColor.b;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* t = tmp.ScanLine(y + half) + half;
        TRGB* p = bitmap.Row<TRGB>(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const int a = (255 - t[x]) * 1024;
            // >> on the signed product: a division by 2^18 rounding toward minus infinity.
            p[x].r = static_cast<uint8_t>(p[x].r + (((sr - p[x].r) * a) >> 18));
            p[x].g = static_cast<uint8_t>(p[x].g + (((sg - p[x].g) * a) >> 18));
            p[x].b = static_cast<uint8_t>(p[x].b + (((sb - p[x].b) * a) >> 18));
        }
    }
}

int _IEAddSoftShadowRect(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, int Intensity,
                         const TRGB& ShadowColor, int x1, int y1, int x2, int y2) {
    const bool filt = radius == 0;
    const int sz = IESoftShadowSize(filt ? 2.0 : radius, OffSetX, OffSetY);
    const int half = sz / 2;
    if (!std::isfinite(radius) || bitmap.IsEmpty()) return sz;
    TIEBitmap& alpha = ClearedAlpha(bitmap);
    if (x1 > x2 || y1 > y2 || !WalksPixels(bitmap)) return sz;
    const int W = bitmap.Width(), H = bitmap.Height();
    auto clampX = [W](int64_t v) { return static_cast<int>(Clamp64(v, 0, W - 1)); };
    auto clampY = [H](int64_t v) { return static_cast<int>(Clamp64(v, 0, H - 1)); };
    // Blur rectangle widened by half, composite rectangle by sz.
    const int xx1 = clampX(int64_t(x1) - half), yy1 = clampY(int64_t(y1) - half);
    const int xx2 = clampX(int64_t(x2) + half), yy2 = clampY(int64_t(y2) + half);
    const int cx1 = clampX(int64_t(x1) - sz), cy1 = clampY(int64_t(y1) - sz);
    const int cx2 = clampX(int64_t(x2) + sz), cy2 = clampY(int64_t(y2) + sz);
    const std::unique_ptr<uint8_t[]> old = CopyBytes(alpha, cx1, cy1, cx2, cy2);
    if (filt)
        // Read end-exclusive by the filter: the last row and column keep their values.
        _ApplyFilter8g(alpha, IEBuiltinFilterPresets[1], xx1, yy1, xx2, yy2);
    else
        _IEGBlurRect8(alpha, xx1, yy1, xx2, yy2, radius);
    if (OffSetX != 0 || OffSetY != 0)
        alpha.MoveRegion(xx1, yy1, xx2, yy2, static_cast<int>(Clamp64(int64_t(xx1) + OffSetX, INT_MIN, INT_MAX)),
                         static_cast<int>(Clamp64(int64_t(yy1) + OffSetY, INT_MIN, INT_MAX)), 0);
    TShadowComposite(Intensity, ShadowColor, false).Run(bitmap, alpha, old.get(), cx1, cy1, cx2, cy2);
    return sz;
}

void TPictorProc::AddSoftShadow(double radius, int OffSetX, int OffSetY, bool AdaptSize, rtl::TColor ShadowColor,
                                int Intensity) {
    IERunWholeImage(*this, opAddSoftShadow, [&](TIEBitmap& bmp, TIERect) {
        _IEAddSoftShadow(bmp, radius, OffSetX, OffSetY, Intensity, AdaptSize, TColor2TRGB(ShadowColor), OnProgress,
                         this);
    });
}

void TPictorProc::AddInnerShadow(double radius, int OffSetX, int OffSetY, rtl::TColor ShadowColor) {
    IERunWholeImage(*this, opAddInnerShadow, [&](TIEBitmap& bmp, TIERect) {
        _IEAddInnerShadow(bmp, radius, OffSetX, OffSetY, TColor2TRGB(ShadowColor), OnProgress, this);
    });
}

} // namespace pictor
