// The view's geometry: zoom, fit, scrolling, centring and the screen/bitmap mapping.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "IEView.h"

namespace pictor {

namespace {

// A quotient that is a whole number in exact arithmetic (e.g. 100 / 33.33 * 33.33) may land a
// hair below it in double; floor/ceil allow this much before moving to the next integer.
constexpr double kEps = 1e-7;

// The zoom steps of ZoomIn/ZoomOut, in percent.
constexpr double kZoomSteps[] = {1,   2,   3,   5,   6.25, 8.33, 12.5, 16.67, 25,   33.33, 50,  66.67,
                                 100, 150, 200, 300, 400,  600,  800,  1200,  1600, 2400,  3200};

// Saturates a double to the int range and truncates toward zero; callers floor or ceil first. NaN
// fails the first test and gives INT32_MIN.
int ClampToInt(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN; // NaN too
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

// Client pixel to bitmap pixel: add the scroll, remove the centring offset, scale by 100 / zoom,
// then floor. Example: s = 50, offset 0, view 100, zoom 200 gives 150 * 100 / 200 = 75.
int ScrToBmp(int s, int offset, int view, double zoom) {
    return ClampToInt(std::floor((double(s) - offset + view) * 100.0 / zoom + kEps));
}

// The inverse, taken with ceil: the first client pixel of bitmap position b. Example: b = 75, zoom
// 200 gives 150 - 100 = 50.
int BmpToScr(int b, int offset, int view, double zoom) {
    return ClampToInt(std::ceil(double(b) * zoom / 100.0 - kEps) + offset - view);
}

// The image side in screen pixels, floored. For example, 1000 at 33.33 % gives 333.3, so 333.
int Extent(int size, double zoom) { return ClampToInt(std::floor(double(size) * zoom / 100.0 + kEps)); }

} // namespace

void TPictorView::SetZoom(double zoom) {
    if (!(zoom > 0) || !std::isfinite(zoom)) return;
    // Fit mode survives a zoom equal to the fit zoom, its truncation or its rounding. For a fit
    // zoom of 62.7, that is 62.7, 62 or 63, so a caller that sets back a rounded reading stays in
    // fit mode. This runs before the equality test, so a call with the current zoom can still end
    // fit mode.
    if (fFitMode && zoom != fFitZoom && zoom != std::trunc(fFitZoom) && zoom != std::nearbyint(fFitZoom))
        fFitMode = false;
    if (zoom == fZoom) return;
    fZoom = zoom;
    ClampView();
    // The codes passed in this file: 0 on scroll, 1 on zoom, 2 on resize.
    OnViewChange(this, 1);
    Invalidate();
}

void TPictorView::Fit(bool enlarge) {
    fFitMode = true;
    fFitEnlarge = enlarge;
    ApplyFit();
}

void TPictorView::ApplyFit() {
    const TIELayer& base = *Layers(0);
    const int iw = base.Width(), ih = base.Height();
    if (iw <= 0 || ih <= 0 || ClientWidth() <= 0 || ClientHeight() <= 0 || ShowsNothing()) return;
    // The largest zoom at which the whole image fits both ways. Example: 800 x 600 in a 400 x 400
    // client gives min(0.5, 0.667) * 100 = 50.
    double z = std::min(double(ClientWidth()) / iw, double(ClientHeight()) / ih) * 100.0;
    if (!fFitEnlarge && z > 100.0) z = 100.0;
    fFitZoom = z; // before SetZoom, which keeps the mode for it
    fViewX = fViewY = 0;
    if (z != fZoom) SetZoom(z);
    else ClampView();
}

void TPictorView::ZoomIn() {
    fFitMode = false;
    for (double s : kZoomSteps)
        if (s > fZoom + kEps) {
            SetZoom(s);
            return;
        }
}

void TPictorView::ZoomOut() {
    fFitMode = false;
    // Scans from the top down for the first step below the current zoom; below 1 nothing changes.
    for (int i = static_cast<int>(std::size(kZoomSteps)) - 1; i >= 0; --i)
        if (kZoomSteps[i] < fZoom - kEps) {
            SetZoom(kZoomSteps[i]);
            return;
        }
}

void TPictorView::SetClientSize(int width, int height) {
    // The view has no border: its client is its whole size.
    SetBounds(Left(), Top(), std::max(width, 0), std::max(height, 0));
}

void TPictorView::Resize() {
    ClampView();
    OnViewChange(this, 2);
    // After the resize, the fit zoom is worked out again for the new client size.
    if (fFitMode) ApplyFit();
    TIEView::Resize();
    Invalidate();
}

void TPictorView::ClampView() {
    // The scroll range is 0 to extent minus client side, and just 0 when the image is smaller than
    // the client.
    fViewX = std::clamp(fViewX, 0, std::max(ExtentX() - ClientWidth(), 0));
    fViewY = std::clamp(fViewY, 0, std::max(ExtentY() - ClientHeight(), 0));
}

void TPictorView::SetViewXY(int x, int y) {
    if (CallLog && fCallDepth == 0)
        CallLog->push_back("SetViewXY(" + std::to_string(x) + "," + std::to_string(y) + ")");
    const int ox = fViewX, oy = fViewY;
    fViewX = x;
    fViewY = y;
    ClampView();
    // The event and repaint happen only when the clamped position really moved.
    if (fViewX != ox || fViewY != oy) {
        OnViewChange(this, 0);
        Invalidate();
    }
}

void TPictorView::SetViewX(int v) { SetViewXY(v, fViewY); }
void TPictorView::SetViewY(int v) { SetViewXY(fViewX, v); }

int TPictorView::ExtentX() const { return Extent(Layers(0)->Width(), fZoom); }
int TPictorView::ExtentY() const { return Extent(Layers(0)->Height(), fZoom); }

// Centres an image smaller than the client. For example, client 500 and extent 300 give an offset
// of 100.
int TPictorView::OffsetX() const { return ExtentX() < ClientWidth() ? (ClientWidth() - ExtentX()) / 2 : 0; }
int TPictorView::OffsetY() const { return ExtentY() < ClientHeight() ? (ClientHeight() - ExtentY()) / 2 : 0; }

int TPictorView::XScr2Bmp(int x) const { return ScrToBmp(x, OffsetX(), fViewX, fZoom); }
int TPictorView::YScr2Bmp(int y) const { return ScrToBmp(y, OffsetY(), fViewY, fZoom); }
int TPictorView::XBmp2Scr(int x) const { return BmpToScr(x, OffsetX(), fViewX, fZoom); }
int TPictorView::YBmp2Scr(int y) const { return BmpToScr(y, OffsetY(), fViewY, fZoom); }

} // namespace pictor
