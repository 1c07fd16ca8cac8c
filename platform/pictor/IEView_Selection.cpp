// Selection operations of the view on the mask in the current layer's coordinates.
#include <algorithm>
#include <cmath>

#include "../../processing/GaussianBlur.h"
#include "IEView.h"

namespace pictor {

void TPictorView::SelectColors(TRGB lo, TRGB hi, bool add) {
    ShownStateChanged();
    if (!add) Deselect();
    FitMask();
    const TIEBitmap* b = IEBitmap();
    fSelected = true;
    fPolySel.clear();
    if (!b) return;
    auto in = [](uint8_t v, uint8_t l, uint8_t h) { return v >= l && v <= h; };
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) {
            const TRGB c = b->GetPixels(x, y);
            if (in(c.r, lo.r, hi.r) && in(c.g, lo.g, hi.g) && in(c.b, lo.b, hi.b)) fMask.SetPixel(x, y, 255);
        }
}

void TPictorView::InvertSelection() {
    ShownStateChanged();
    FitMask();
    if (!fSelected) fMask.Clear(); // nothing selected inverts to everything
    fMask.Negative();
    fMask.SyncRect();
    fSelected = true;
    fPolySel.clear();
}

void TPictorView::MakeSelectionFeather(double radius) {
    if (!(radius > 0) || !std::isfinite(radius) || !fSelected) return;
    ShownStateChanged();
    FitMask();
    const int w = fMask.Width(), h = fMask.Height();
    if (w == 0 || h == 0) return;
    TIEBitmap grey(w, h, ie8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey.ScanLine(y)[x] = static_cast<uint8_t>(fMask.GetPixel(x, y));
    _IEGBlurRect8(grey, 0, 0, w - 1, h - 1, radius);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fMask.SetPixel(x, y, grey.ScanLine(y)[x]);
    fMask.SyncRect();
}

void TPictorView::SetSelectedAreaAlpha(int alpha) {
    TIEBitmap* b = IEBitmap();
    if (!b || b->IsEmpty() || !fSelected) return;
    FitMask();
    if (fMask.IsEmpty()) return;
    const int a = std::clamp(alpha, 0, 255);
    TIEBitmap* ch = b->AlphaChannel();
    for (int y = fMask.fY1; y <= fMask.fY2; ++y) {
        uint8_t* row = ch->ScanLine(y);
        for (int x = fMask.fX1; x <= fMask.fX2; ++x) {
            const int m = fMask.GetPixel(x, y);
            row[x] = static_cast<uint8_t>((m * a + (255 - m) * row[x]) / 255);
        }
    }
    ch->SyncFull();
}

} // namespace pictor
