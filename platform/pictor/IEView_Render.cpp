// The view's rendering: the back buffer over the background, the layers composited through
// precomputed position maps (IEComposite.cpp), the drawing events, the front buffer, presenting,
// and the update and paint locks.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../processing/BlendFormulas.h"
#include "IEParallel.h"
#include "IEView.h"
#include "IEViewCursors.h"

namespace pictor {

using rtl::Rect;
using rtl::TRect;

// ---- Background ----

TRGB IEChessboardAt(int x, int y) {
    constexpr TRGB light{255, 255, 255}, dark{192, 192, 192};
    // Floor division keeps the squares whole left of and above the origin.
    const int sx = (x >= 0 ? x : x - IEChessSquare + 1) / IEChessSquare;
    const int sy = (y >= 0 ? y : y - IEChessSquare + 1) / IEChessSquare;
    return ((sx + sy) & 1) ? dark : light;
}

namespace {

constexpr int kShadowSize = 6; // the photo-like style's shadow beside and under the image

TRGB RGBOf(rtl::TColor c) {
    const rtl::TColor v = rtl::ColorToRGB(c);
    return TRGB{static_cast<uint8_t>((v >> 16) & 255), static_cast<uint8_t>((v >> 8) & 255),
                static_cast<uint8_t>(v & 255)};
}

} // namespace

// ---- The render ----

void TPictorView::RenderInit() {
    IERegisterViewCursors();
    Canvas()->OnChange = [this](rtl::TObject*) { FrontBufferChanged(); };
}

void TPictorView::ComposeArea(rtl::TBitmap& dst, int dx, int dy, int w, int h, int cx, int cy) const {
    if (w <= 0 || h <= 0) return;
    const TRGB bg = RGBOf(Background);
    const TIELayer& base = *Layers(0);
    const int iw = base.Width(), ih = base.Height();
    // An emptied view (its one layer cleared to a pixel) is its background only.
    const bool image = iw > 0 && ih > 0 && !ShowsNothing();
    // The image area in client coordinates (for the photo-like shadow).
    const int ix1 = OffsetX() - ViewX(), iy1 = OffsetY() - ViewY();
    const int ix2 = ix1 + ExtentX(), iy2 = iy1 + ExtentY();

    // Screen to layer-0 positions once per pass, through the geometry's own mapping.
    std::vector<int> colPos(static_cast<size_t>(w), IENoPos), rowPos(static_cast<size_t>(h), IENoPos);
    int ia = w, ib = w; // the columns showing the image: ia .. ib - 1
    if (image) {
        for (int i = 0; i < w; ++i) {
            const int b = XScr2Bmp(cx + i);
            if (b < 0 || b >= iw) continue;
            colPos[static_cast<size_t>(i)] = b + base.PosX;
            if (ia == w) ia = i;
            ib = i + 1;
        }
        for (int j = 0; j < h; ++j) {
            const int b = YScr2Bmp(cy + j);
            rowPos[static_cast<size_t>(j)] = b >= 0 && b < ih ? b + base.PosY : IENoPos;
        }
    }
    // An opaque base layer drawn at full weight in the normal way covers the image area: the
    // background is only filled around it.
    const TIEBitmap* bb = base.Bitmap();
    const bool covered = image && base.Visible && !base.IsMask && bb && !bb->IsEmpty() && !bb->HasAlphaChannel() &&
                         base.Operation == ielNormal && base.Transparency >= 255 && base.Opacity >= 1.0 &&
                         !(LayersCount() > 1 && Layers(1)->IsMask);

    std::vector<TRGB> solid(static_cast<size_t>(w), bg);
    const TRGB shade{static_cast<uint8_t>(bg.b / 2), static_cast<uint8_t>(bg.g / 2), static_cast<uint8_t>(bg.r / 2)};
    const auto fill = [&](TRGB* row, int y, int i0, int i1) {
        if (i1 <= i0) return;
        switch (BackgroundStyle) {
        case iebsChessboard:
            for (int i = i0; i < i1; ++i) row[i] = IEChessboardAt(cx + i, y);
            break;
        case iebsPhotoLike:
            std::memcpy(row + i0, solid.data(), static_cast<size_t>(i1 - i0) * sizeof(TRGB));
            if (!image || y < iy1 + kShadowSize || y >= iy2 + kShadowSize) break;
            for (int i = i0; i < i1; ++i) {
                const int x = cx + i;
                if (x >= ix1 + kShadowSize && x < ix2 + kShadowSize && (x >= ix2 || y >= iy2)) row[i] = shade;
            }
            break;
        default: std::memcpy(row + i0, solid.data(), static_cast<size_t>(i1 - i0) * sizeof(TRGB)); break;
        }
    };
    for (int j = 0; j < h; ++j) {
        TRGB* row = reinterpret_cast<TRGB*>(dst.ScanLine(dy + j)) + dx;
        const int y = cy + j;
        if (rowPos[static_cast<size_t>(j)] != IENoPos) {
            fill(row, y, 0, ia);
            fill(row, y, ib, w);
            // Whatever the style, what the layers leave transparent shows the chessboard: a
            // cut-out must not look like white (or whatever colour lies around the image).
            if (!covered)
                for (int i = ia; i < ib; ++i) row[i] = IEChessboardAt(cx + i, y);
        } else {
            fill(row, y, 0, w);
        }
    }
    if (!image) return;

    std::vector<std::pair<const TIELayer*, const TIELayer*>> drawn; // layer and its mask layer
    const int n = LayersCount();
    for (int i = 0; i < n; ++i) {
        const TIELayer& l = *Layers(i);
        if (!l.Visible || l.IsMask) continue;
        drawn.emplace_back(&l, (i + 1 < n && Layers(i + 1)->IsMask) ? Layers(i + 1) : nullptr);
    }
    // Bands of rows, every layer over one band before the next: the band's target rows stay in
    // the cache between layers, and bands are independent, so threads give the same pixels.
    uint8_t* bits = dst.ScanLine(dy) + static_cast<ptrdiff_t>(dx) * 3;
    const ptrdiff_t stride = dst.RowBytes();
    constexpr int kBandRows = 32;
    const int bands = (h + kBandRows - 1) / kBandRows;
    IEParallelFor(bands, IEWorkerCount(bands, int64_t(w) * h >= IEViewParallelPixels), [&](int band) {
        const int y0 = band * kBandRows;
        TIECompositeTarget t;
        t.bits = bits + y0 * stride;
        t.stride = stride;
        t.width = w;
        t.height = std::min(kBandRows, h - y0);
        // The blend's row parameter is the client row, the same in a render and in DrawTo.
        for (const auto& [l, m] : drawn) IECompositeLayerMapped(t, colPos.data(), rowPos.data() + y0, cy + y0, *l, m);
    });
}

void TPictorView::RenderRect(TRect r) {
    if (fPaintLock > 0) return;
    const int cw = ClientWidth(), ch = ClientHeight();
    const TRect client = Rect(0, 0, cw, ch);
    if (fBackBuffer.PixelFormat() != rtl::TPixelFormat::pf24bit) fBackBuffer.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    // Both buffers are emptied before they take a new size: their content is drawn anew, and
    // the bitmap's resize would copy rows of a side of 0 (a null row) otherwise.
    if (fBackBuffer.Width() != cw || fBackBuffer.Height() != ch) {
        fBackBuffer.SetSize(0, 0);
        fBackBuffer.SetSize(cw, ch);
        r = client; // a new buffer holds nothing yet
    }
    if (FrontBuffer().Width() != cw || FrontBuffer().Height() != ch) {
        Canvas()->Target()->SetSize(0, 0);
        r = client;
    }
    TRect clipped;
    if (!rtl::IntersectRect(clipped, r, client)) clipped = Rect(0, 0, 0, 0);
    struct Scope {
        int& n;
        explicit Scope(int& c) : n(c) { ++n; }
        ~Scope() { --n; }
    } scope(fRendering);
    fRenderRect = clipped;
    if (clipped == client) fInvalidatePosted = false; // a pending invalidate is served by this render
    ComposeArea(fBackBuffer, clipped.Left, clipped.Top, clipped.Width(), clipped.Height(), clipped.Left,
                clipped.Top);
    OnDrawBackBuffer(this);
    PaintControl(); // front buffer sized to the client, then Paint: copy and OnDrawCanvas
    ++fRenderCount;
    Present(clipped);
}

void TPictorView::Paint() {
    // Outside a render PaintControl comes from an expose of a generic peer: never render from
    // there (in the flat preview a render runs a filter pass and asks for the next render).
    if (fRendering == 0) return;
    const TRect r = fRenderRect;
    rtl::TBitmap& front = *Canvas()->Target();
    if (front.PixelFormat() != rtl::TPixelFormat::pf24bit) front.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    for (int y = r.Top; y < r.Bottom; ++y)
        std::memcpy(front.ScanLine(y) + r.Left * 3, fBackBuffer.ScanLine(y) + r.Left * 3,
                    static_cast<size_t>(r.Width()) * 3);
    OnDrawCanvas(this, Canvas(), r);
}

void TPictorView::Present(const TRect& r) {
    if (fPresenter) fPresenter->Present(r);
    else PeerChanged(vcl::TPeerChange::Repaint);
}

void TPictorView::FrontBufferChanged() {
    if (fRendering > 0 || fPresentPosted) return; // a render presents at its end
    fPresentPosted = true;
    const rtl::TLifetimeToken alive = LifetimeToken();
    Scheduler().Post([this, alive] {
        if (!alive.Alive() || !fPresentPosted) return;
        fPresentPosted = false;
        Present(ClientRect());
    });
}

void TPictorView::SetScheduler(TIEViewScheduler* scheduler) {
    fScheduler = scheduler;
    if (scheduler && scheduler != &fOwnScheduler)
        for (auto& f : fOwnScheduler.TakePending()) scheduler->Post(std::move(f));
}

// Writes one outermost call to the view's call log.
struct TIEViewCallRecord {
    TPictorView& v;
    TIEViewCallRecord(TPictorView& view, const std::string& call) : v(view) {
        if (v.CallLog && v.fCallDepth == 0) v.CallLog->push_back(call);
        ++v.fCallDepth;
    }
    ~TIEViewCallRecord() { --v.fCallDepth; }
    TIEViewCallRecord(const TIEViewCallRecord&) = delete;
    TIEViewCallRecord& operator=(const TIEViewCallRecord&) = delete;
};

namespace {
std::string RectArgs(const char* name, const TRect& r) {
    return std::string(name) + "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
           std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ")";
}
} // namespace

void TPictorView::SetZoomFilter(TResampleFilter filter) {
    if (filter == fZoomFilter) return;
    fZoomFilter = filter;
    Update();
}

void TPictorView::LockUpdate() {
    TIEViewCallRecord rec(*this, "LockUpdate");
    ++fUpdateLock;
}

void TPictorView::LockPaint() {
    TIEViewCallRecord rec(*this, "LockPaint");
    ++fPaintLock;
}

void TPictorView::Repaint() {
    TIEViewCallRecord rec(*this, "Repaint");
    RenderRect(ClientRect());
}

void TPictorView::Invalidate() {
    if (fInvalidatePosted) return;
    fInvalidatePosted = true;
    const rtl::TLifetimeToken alive = LifetimeToken();
    Scheduler().Post([this, alive] {
        if (!alive.Alive() || !fInvalidatePosted) return;
        fInvalidatePosted = false;
        RenderRect(ClientRect());
    });
}

void TPictorView::Update() {
    TIEViewCallRecord rec(*this, "Update");
    TIEView::Update();
    if (fUpdateLock > 0) {
        fUpdateHeld = true;
        return;
    }
    UpdateNoPaint();
    Repaint();
}

void TPictorView::UpdateNoPaint() {
    const int ox = ViewX(), oy = ViewY();
    ClampView();
    if (ViewX() != ox || ViewY() != oy) OnViewChange(this, 0);
}

int TPictorView::UnLockUpdate() {
    TIEViewCallRecord rec(*this, "UnLockUpdate");
    if (fUpdateLock > 0) --fUpdateLock;
    if (fUpdateLock == 0) {
        fUpdateHeld = false;
        Update();
    }
    return fUpdateLock;
}

int TPictorView::UnLockUpdateEx() {
    TIEViewCallRecord rec(*this, "UnLockUpdateEx");
    if (fUpdateLock > 0) --fUpdateLock;
    if (fUpdateLock == 0 && fUpdateHeld) {
        // Its callers repaint themselves right after: only the layout of the held update runs,
        // so the unlock never renders (a render inside a preview pass would ask for another).
        fUpdateHeld = false;
        UpdateNoPaint();
    }
    return fUpdateLock;
}

int TPictorView::UnLockPaint() {
    TIEViewCallRecord rec(*this, "UnLockPaint");
    if (fPaintLock > 0) --fPaintLock;
    return fPaintLock;
}

void TPictorView::UpdateRect(const TRect& r, bool) {
    TIEViewCallRecord rec(*this, RectArgs("UpdateRect", r));
    TRect clipped;
    if (rtl::IntersectRect(clipped, r, ClientRect())) RenderRect(clipped);
}

void TPictorView::PaintRect(const TRect& r) {
    TIEViewCallRecord rec(*this, RectArgs("PaintRect", r));
    UpdateRect(r, false);
}

void TPictorView::DrawTo(rtl::TBitmap& target) const {
    if (target.PixelFormat() != rtl::TPixelFormat::pf24bit) target.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    ComposeArea(target, 0, 0, target.Width(), target.Height(), OffsetX(), OffsetY());
}

void TPictorView::DrawTo(vcl::TCanvas* canvas) const {
    if (canvas && canvas->Target()) DrawTo(*canvas->Target());
}

} // namespace pictor
