// Selection operations of the view on the mask in the current layer's coordinates.
#include <algorithm>
#include <cmath>

#include "../../processing/GaussianBlur.h"
#include "IEView.h"

namespace pictor {

// Sets to 255 every mask pixel whose three channels each lie within the inclusive lo to hi range.
// Without add, the old selection is cleared first. fSelected becomes true even when nothing
// matched or there is no bitmap.
void TPictorView::SelectColors(TRGB lo, TRGB hi, bool add) {
    ShownStateChanged();
    if (!add) Deselect();
    FitMask();
    const TIEBitmap* b = IEBitmap();
    fSelected = true;
    // The polygon outline no longer describes the selection.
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
    // With nothing selected, the mask is cleared first so the negative selects every pixel.
    if (!fSelected) fMask.Clear(); // nothing selected inverts to everything
    fMask.Negative();
    fMask.SyncRect();
    fSelected = true;
    fPolySel.clear();
}

void TPictorView::MakeSelectionFeather(double radius) {
    // A radius that is zero, negative, NaN or infinite, or the lack of a selection, leaves
    // everything as it is.
    if (!(radius > 0) || !std::isfinite(radius) || !fSelected) return;
    ShownStateChanged();
    FitMask();
    const int w = fMask.Width(), h = fMask.Height();
    if (w == 0 || h == 0) return;
    // The mask is copied to an 8-bit grey bitmap, blurred over its whole area (corners inclusive)
    // and copied back, so edges end up with values between 0 and 255.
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
    // Only the mask's box is visited. The mask value weighs the new alpha against the old one: m =
    // 255 sets a, m = 0 keeps the old value, and m = 128, a = 0 on an old value of 255 gives 127 *
    // 255 / 255 = 127.
    for (int y = fMask.fY1; y <= fMask.fY2; ++y) {
        uint8_t* row = ch->ScanLine(y);
        for (int x = fMask.fX1; x <= fMask.fX2; ++x) {
            const int m = fMask.GetPixel(x, y);
            row[x] = static_cast<uint8_t>((m * a + (255 - m) * row[x]) / 255);
        }
    }
    ch->SyncFull();
}

// Covers outline runs with rectangles to repaint. Each run is cut into boxes whose thinner side
// stays within IEAntBandThin; each box is widened by margin and clipped to the client. When there
// are more than IEAntBandMost bands, or they cover over half the client, the whole client is
// returned instead.
std::vector<rtl::TRect> IEOutlineBands(const std::vector<std::vector<TPoint>>& runs, int clientWidth,
                                       int clientHeight, int margin) {
    std::vector<rtl::TRect> bands;
    if (clientWidth <= 0 || clientHeight <= 0) return bands;
    const rtl::TRect client = rtl::Rect(0, 0, clientWidth, clientHeight);
    int64_t area = 0;
    bool whole = false;
    // A box of corner points (inclusive) widened and clipped; nothing when out of sight.
    const auto emit = [&](int x1, int y1, int x2, int y2) {
        rtl::TRect r = rtl::Rect(x1 - margin, y1 - margin, x2 + margin + 1, y2 + margin + 1);
        if (!rtl::IntersectRect(r, r, client)) return;
        bands.push_back(r);
        area += int64_t(r.Width()) * r.Height();
        whole = whole || bands.size() > size_t(IEAntBandMost) || 2 * area > int64_t(clientWidth) * clientHeight;
    };
    for (const std::vector<TPoint>& run : runs) {
        // Once the whole client is chosen, the remaining runs are skipped.
        if (run.empty() || whole) continue;
        int x1 = run[0].x, y1 = run[0].y, x2 = x1, y2 = y1;
        for (size_t i = 1; i < run.size() && !whole; ++i) {
            const TPoint p = run[i];
            const int nx1 = std::min(x1, p.x), ny1 = std::min(y1, p.y), nx2 = std::max(x2, p.x), ny2 = std::max(y2, p.y);
            // Along a straight or nearly straight stretch, one box grows. A diagonal makes both
            // sides grow, so it is cut into many small boxes instead of one large one.
            if (std::min(nx2 - nx1, ny2 - ny1) <= IEAntBandThin) {
                x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
                continue;
            }
            emit(x1, y1, x2, y2);
            // The next box starts with the step that did not fit.
            const TPoint q = run[i - 1];
            x1 = std::min(q.x, p.x), y1 = std::min(q.y, p.y), x2 = std::max(q.x, p.x), y2 = std::max(q.y, p.y);
        }
        // The run's last box.
        if (!whole) emit(x1, y1, x2, y2);
    }
    if (whole) return {client};
    return bands;
}

} // namespace pictor
