// The image view model: layers, current layer, selection mask and polygon, update counters.
#include "IEView.h"

#include <algorithm>
#include <cmath>

#include "../../processing/PictorProc.h"
#include "PictorIO.h"

namespace pictor {

// ---- TIELayer ----

TIELayer::TIELayer() : fBitmap(std::make_unique<TIEBitmap>(0, 0, ie24RGB)) {}

TIELayer::TIELayer(std::unique_ptr<TIEBitmap> bitmap) : fBitmap(std::move(bitmap)) {}

TIELayer::~TIELayer() = default;

int TIELayer::Width() const { return fBitmap ? fBitmap->Width() : 0; }
int TIELayer::Height() const { return fBitmap ? fBitmap->Height() : 0; }

// ---- TIEView ----

void TIEView::Update() { ++fUpdateCount; }

void TIEView::ImageChange() {
    ++fImageChangeCount;
    OnImageChange(this);
}

// ---- TPictorView ----

TPictorView::TPictorView(rtl::TComponent* owner) : TIEView(owner) { fLayers.Add(new TIELayer()); }

TPictorView::~TPictorView() {
    // The helpers point at this view: they go before the layers they work on.
    fProc.reset();
    fIO.reset();
}

int TPictorView::LayersAdd(std::unique_ptr<TIEBitmap> bitmap) {
    fCurrent = fLayers.Add(new TIELayer(std::move(bitmap)));
    return fCurrent;
}

int TPictorView::LayersInsert(int index, std::unique_ptr<TIEBitmap> bitmap) {
    auto layer = std::make_unique<TIELayer>(std::move(bitmap));
    fLayers.Insert(index, layer.get()); // raises on a bad index, the layer is then freed here
    layer.release();
    fCurrent = index;
    return index;
}

void TPictorView::LayersRemove(int index) {
    if (fLayers.Count() == 1) {
        fLayers.Items(index); // same range check as for several layers
        fLayers.SetItem(0, new TIELayer());
        fCurrent = 0;
        return;
    }
    fLayers.Delete(index);
    if (fCurrent > index || fCurrent >= fLayers.Count()) --fCurrent;
}

void TPictorView::LayersClear() {
    fLayers.Clear();
    fLayers.Add(new TIELayer());
    fCurrent = 0;
}

void TPictorView::LayersMove(int from, int to) {
    TIELayer* current = CurrentLayer();
    fLayers.Move(from, to);
    fCurrent = fLayers.IndexOf(current);
}

void TPictorView::LayersReplace(std::vector<std::unique_ptr<TIELayer>> layers, int current) {
    fLayers.Clear();
    for (auto& l : layers)
        if (l) fLayers.Add(l.release());
    if (fLayers.Count() == 0) fLayers.Add(new TIELayer());
    fCurrent = std::clamp(current, 0, fLayers.Count() - 1);
}

void TPictorView::SetLayersCurrent(int index) {
    fLayers.Items(index); // raises EListError when out of range
    fCurrent = index;
}

TIELayer* TPictorView::CurrentLayer() const { return fLayers.Items(fCurrent); }

TIEBitmap* TPictorView::IEBitmap() const { return CurrentLayer()->Bitmap(); }

bool TPictorView::IEBitmapValid() const { return IEBitmap() != nullptr; }

// Keeps the mask at the current layer's size and depth. A size change drops the selection
// (it no longer fits); a depth change alone keeps the selected pixels.
void TPictorView::FitMask() {
    const TIELayer* layer = CurrentLayer();
    const int w = layer->Width(), h = layer->Height();
    const int bpp = SelectionMaskDepth == 1 ? 1 : 8;
    if (fMask.Width() == w && fMask.Height() == h && fMask.BitsPerPixel() == bpp) return;
    TIEMask fitted(w, h, bpp);
    if (fSelected && fMask.Width() == w && fMask.Height() == h && !fMask.IsEmpty()) {
        for (int y = fMask.fY1; y <= fMask.fY2; ++y)
            for (int x = fMask.fX1; x <= fMask.fX2; ++x)
                if (const int v = fMask.GetPixel(x, y)) fitted.SetPixel(x, y, bpp == 1 ? 255 : v);
    } else if (fMask.Width() != w || fMask.Height() != h) {
        fSelected = false;
        fPolySel.clear();
    }
    fMask.Assign(fitted);
}

TIEMask* TPictorView::SelectionMask() {
    FitMask();
    return &fMask;
}

void TPictorView::SelectRect(int x1, int y1, int x2, int y2) {
    Deselect();
    FitMask();
    // A marquee may be dragged either way: the corners are ordered first.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, fMask.Width() - 1);
    y2 = std::min(y2, fMask.Height() - 1);
    fSelected = true;
    if (x2 < x1 || y2 < y1) return; // wholly outside: a selection that covers nothing
    fMask.FillRect(x1, y1, x2, y2, 255);
    // The outline runs on pixel corners, around the selected pixels.
    fPolySel = {TPoint{x1, y1}, TPoint{x2 + 1, y1}, TPoint{x2 + 1, y2 + 1}, TPoint{x1, y2 + 1}};
}

void TPictorView::SelectPolygon(const std::vector<TPoint>& pts) {
    Deselect();
    FitMask();
    fSelected = true;
    fPolySel = pts;
    const int n = static_cast<int>(pts.size());
    if (n < 3) return;
    // Even-odd rule sampled at pixel centres: a pixel is in when its centre is.
    std::vector<double> xs;
    for (int y = 0; y < fMask.Height(); ++y) {
        const double yc = y + 0.5;
        xs.clear();
        for (int i = 0, j = n - 1; i < n; j = i++) {
            const TPoint& a = pts[static_cast<size_t>(i)];
            const TPoint& b = pts[static_cast<size_t>(j)];
            if ((a.y > yc) == (b.y > yc)) continue;
            xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Columns whose centre x + 0.5 lies in [xs[k], xs[k+1]).
            const double from = std::ceil(xs[k] - 0.5), to = std::ceil(xs[k + 1] - 0.5) - 1;
            const int xa = static_cast<int>(std::max(from, 0.0));
            const int xb = static_cast<int>(std::min(to, static_cast<double>(fMask.Width() - 1)));
            if (xa <= xb) fMask.FillRect(xa, y, xb, y, 255);
        }
    }
}

void TPictorView::SelectMask(const TIEMask& mask) {
    if (&mask == &fMask) { // handing back our own mask keeps its pixels
        FitMask();
        fSelected = true;
        fPolySel.clear();
        return;
    }
    Deselect();
    FitMask();
    fSelected = true;
    if (mask.Width() == fMask.Width() && mask.Height() == fMask.Height() &&
        mask.BitsPerPixel() == fMask.BitsPerPixel()) {
        fMask.Assign(mask);
        fMask.SyncRect();
        return;
    }
    if (mask.IsEmpty()) return;
    const int x2 = std::min(mask.fX2, fMask.Width() - 1), y2 = std::min(mask.fY2, fMask.Height() - 1);
    for (int y = std::max(mask.fY1, 0); y <= y2; ++y)
        for (int x = std::max(mask.fX1, 0); x <= x2; ++x)
            if (const int v = mask.GetPixel(x, y)) fMask.SetPixel(x, y, fMask.BitsPerPixel() == 1 ? 255 : v);
}

void TPictorView::Deselect() {
    fSelected = false;
    fPolySel.clear();
    fMask.Clear();
}

TPictorIO& TPictorView::IO() {
    if (!fIO) fIO = std::make_unique<TPictorIO>(this);
    return *fIO;
}

// The view keeps its processing object in a unique_ptr, so it is made without a component owner
// (an owner would free it a second time); undo is switched on as for an owned object.
TPictorProc& TPictorView::Proc() {
    if (!fProc) {
        fProc = std::make_unique<TPictorProc>(nullptr);
        fProc->AutoUndo = true;
        fProc->UndoLimit = 1;
        fProc->SetAttachedPictor(this);
    }
    return *fProc;
}

} // namespace pictor
