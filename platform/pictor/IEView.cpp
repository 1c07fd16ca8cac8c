// The image view model: layers, current layer, selection mask and polygon, update counters.
#include "IEView.h"

#include <algorithm>
#include <cmath>

#include "../../processing/BlendFormulas.h"
#include "../../processing/PictorProc.h"
#include "IEParallel.h"
#include "PictorIO.h"

namespace pictor {

// ---- Compositing ----

namespace {

// Draws src over the whole of dst: target column x shows layer-0 position cols[x], row y rows[y],
// the blend's row parameter y + rowOrigin. Rows are independent: bands of them on the processor
// count give the same pixels.
void CompositeOver(TIEBitmap& dst, const std::vector<int>& cols, const std::vector<int>& rows, int rowOrigin,
                   const TIELayer& src, const TIELayer* mask) {
    TIEBitmap* dalpha = dst.HasAlphaChannel() ? dst.AlphaChannel() : nullptr;
    uint8_t* const bits = dst.ScanLine(0);
    uint8_t* const alpha = dalpha ? dalpha->ScanLine(0) : nullptr;
    const int h = dst.Height();
    constexpr int kBandRows = 64;
    const int bands = (h + kBandRows - 1) / kBandRows;
    IEParallelFor(bands, IEWorkerCount(bands, int64_t(dst.Width()) * h >= 256 * 1024), [&](int band) {
        const int y0 = band * kBandRows;
        TIECompositeTarget t;
        t.bits = bits + static_cast<ptrdiff_t>(y0) * dst.RowLen();
        t.stride = dst.RowLen();
        t.alpha = alpha ? alpha + static_cast<ptrdiff_t>(y0) * dalpha->RowLen() : nullptr;
        t.alphaStride = dalpha ? dalpha->RowLen() : 0;
        t.width = dst.Width();
        t.height = std::min(kBandRows, h - y0);
        IECompositeLayerMapped(t, cols.data(), rows.data() + y0, rowOrigin + y0, src, mask);
    });
    if (dalpha) dalpha->SyncFull();
}

// count positions from origin spread evenly over display.
std::vector<int> Spread(int count, int origin, int display) {
    std::vector<int> pos(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int64_t p = int64_t(origin) + int64_t(i) * display / count;
        pos[static_cast<size_t>(i)] = p > INT32_MIN && p <= INT32_MAX ? static_cast<int>(p) : IENoPos;
    }
    return pos;
}

} // namespace

// Target column i shows layer-0 position dstX + floor(i * dstW / width): the bitmap covers the
// rectangle evenly. The weights and rounding are IECompositeLayerMapped's.
void IECompositeLayer(TIEBitmap& dst, int dstX, int dstY, int dstW, int dstH, const TIELayer& src,
                      const TIELayer* mask) {
    if (dst.IsEmpty() || dst.PixelFormat() != ie24RGB) return;
    CompositeOver(dst, Spread(dst.Width(), dstX, dstW), Spread(dst.Height(), dstY, dstH), 0, src, mask);
}

// ---- TIEView ----

void TIEView::Update() { ++fUpdateCount; }

void TIEView::ImageChange() {
    ++fImageChangeCount;
    OnImageChange(this);
}

// ---- TPictorView ----

TPictorView::TPictorView(rtl::TComponent* owner) : TIEView(owner) {
    fLayers.Add(new TIELayer());
    RenderInit();
}

TPictorView::~TPictorView() {
    // Linked components hear of the end while the whole view still exists, also on a plain delete.
    if (!Destroying()) BeforeDestruction();
    // The helpers point at this view: they go before the layers they work on.
    fProc.reset();
    fIO.reset();
}

int TPictorView::LayersAdd(std::unique_ptr<TIEBitmap> bitmap) {
    const int index = fLayers.Add(new TIELayer(std::move(bitmap)));
    SetCurrentNotify(index);
    return index;
}

int TPictorView::LayersInsert(int index, std::unique_ptr<TIEBitmap> bitmap) {
    auto layer = std::make_unique<TIELayer>(std::move(bitmap));
    fLayers.Insert(index, layer.get()); // raises on a bad index, the layer is then freed here
    layer.release();
    SetCurrentNotify(index);
    return index;
}

void TPictorView::SetCurrentNotify(int index) {
    const bool changed = index != fCurrent;
    fCurrent = index;
    // A layer added at the current index is a change of layer although the index stays.
    (void)changed;
    DoLayerNotify(fCurrent, ielSelected);
}

namespace {
// A sole layer keeps its size and turns white (no alpha, no mask role).
void ClearToWhite(TIELayer& layer) {
    TIEBitmap* b = layer.Bitmap();
    const int w = b ? b->Width() : 0, h = b ? b->Height() : 0;
    auto white = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    white->Fill(rtl::clWhite);
    layer.SetBitmap(std::move(white));
    layer.IsMask = false;
}
} // namespace

void TPictorView::LayersRemove(int index) { LayersRemove(index, nullptr); }

void TPictorView::LayersRemove(int index, std::vector<std::unique_ptr<TIELayer>>* removedOut) {
    if (index < 0 || index >= fLayers.Count()) return;
    if (fLayers.Count() == 1) {
        ClearToWhite(*fLayers.Items(0));
        fCurrent = 0;
        ShownStateChanged();
        return;
    }
    // A mask belongs to the layer below it: it goes with that layer.
    const int count = (index + 1 < fLayers.Count() && fLayers.Items(index + 1)->IsMask) ? 2 : 1;
    if (count == fLayers.Count()) { // the layer and its mask are all there is
        fLayers.Delete(1);
        ClearToWhite(*fLayers.Items(0));
        SetCurrentNotify(0);
        return;
    }
    const int old = fCurrent;
    if (removedOut) removedOut->reserve(removedOut->size() + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (removedOut) removedOut->emplace_back(fLayers.Extract(index));
        else fLayers.Delete(index);
    }
    int current = old;
    if (old >= index + count) current = old - count;
    else if (old >= index) current = std::max(index - 1, 0);
    current = std::min(current, fLayers.Count() - 1);
    fCurrent = current;
    if (old != current || (old >= index && old < index + count)) DoLayerNotify(fCurrent, ielSelected);
    else ShownStateChanged();
}

void TPictorView::LayersClear() {
    fLayers.Clear();
    fLayers.Add(new TIELayer());
    fCurrent = 0;
    DoLayerNotify(0, ielSelected);
}

void TPictorView::Blank() {
    auto white = std::make_unique<TIEBitmap>(1, 1, ie24RGB);
    white->Fill(rtl::clWhite);
    CurrentLayer()->SetBitmap(std::move(white));
    CurrentLayer()->ResetDisplaySize();
    Deselect();
    ShownStateChanged();
}

void TPictorView::ClearAll() {
    LayersClear();
    Blank();
}

bool TPictorView::LayersMerge(int lower, int upper) { return LayersMerge(lower, upper, nullptr); }

bool TPictorView::LayersMerge(int lower, int upper, std::vector<std::unique_ptr<TIELayer>>* removedOut) {
    const int n = fLayers.Count();
    if (lower < 0 || upper <= lower || upper >= n) return false;
    TIELayer& lo = *fLayers.Items(lower);
    TIELayer& up = *fLayers.Items(upper);
    if (!lo.Bitmap()) return false;
    const TIELayer* mask = (upper + 1 < n && fLayers.Items(upper + 1)->IsMask) ? fLayers.Items(upper + 1) : nullptr;
    TIEBitmap& dst = *lo.Bitmap();
    if (dst.PixelFormat() != ie24RGB) dst.ConvertTo(ie24RGB);
    if (up.Visible && !up.IsMask) IECompositeLayer(dst, lo.PosX, lo.PosY, lo.Width(), lo.Height(), up, mask);
    const int removed = mask ? 2 : 1;
    if (removedOut) removedOut->reserve(removedOut->size() + static_cast<size_t>(removed));
    for (int i = 0; i < removed; ++i) {
        if (removedOut) removedOut->emplace_back(fLayers.Extract(upper));
        else fLayers.Delete(upper);
    }
    const int old = fCurrent;
    if (old >= upper + removed) fCurrent = old - removed;
    else if (old >= upper) fCurrent = lower;
    if (fCurrent != old || old == upper) DoLayerNotify(fCurrent, ielSelected);
    else ShownStateChanged();
    return true;
}

bool TPictorView::LayersMerge() { return LayersMerge(fCurrent - 1, fCurrent); }

std::unique_ptr<TIEBitmap> TPictorView::Flatten(bool alpha) const {
    const TIELayer& base = *fLayers.Items(0);
    auto out = std::make_unique<TIEBitmap>();
    FlattenRows(alpha, 0, base.Height(), *out);
    return out;
}

// The canvas's rows from firstRow on, each composited as the whole canvas would have it (the same
// positions and blend row parameters), so that a flattening made band by band is the same
// picture.
void TPictorView::FlattenRows(bool alpha, int firstRow, int rows, TIEBitmap& band) const {
    const TIELayer& base = *fLayers.Items(0);
    const int w = base.Width();
    band.RemoveAlphaChannel(); // made afresh at the band's size below
    band.Allocate(w, rows, ie24RGB); // black
    if (w <= 0 || rows <= 0) return;
    const rtl::TColor bg = rtl::ColorToRGB(Background);
    const TRGB fill{static_cast<uint8_t>((bg >> 16) & 255), static_cast<uint8_t>((bg >> 8) & 255),
                    static_cast<uint8_t>(bg & 255)};
    if (fill.r != 0 || fill.g != 0 || fill.b != 0)
        for (int y = 0; y < rows; ++y) std::fill_n(band.Row<TRGB>(y), w, fill);
    if (alpha) {
        TIEBitmap* a = band.AlphaChannel();
        a->Fill(0);
        a->Full = false;
    }
    const std::vector<int> cols = Spread(w, base.PosX, w), rowPos = Spread(rows, base.PosY + firstRow, rows);
    const int n = fLayers.Count();
    for (int i = 0; i < n; ++i) {
        const TIELayer& l = *fLayers.Items(i);
        if (!l.Visible || l.IsMask) continue;
        const TIELayer* mask = (i + 1 < n && fLayers.Items(i + 1)->IsMask) ? fLayers.Items(i + 1) : nullptr;
        CompositeOver(band, cols, rowPos, firstRow, l, mask);
    }
}

std::unique_ptr<TIEBitmap> TPictorView::FlattenReduced(int width, int height) const {
    const TIELayer& base = *fLayers.Items(0);
    auto out = std::make_unique<TIEBitmap>(std::max(1, width), std::max(1, height), ie24RGB);
    const rtl::TColor bg = rtl::ColorToRGB(Background);
    const TRGB fill{static_cast<uint8_t>((bg >> 16) & 255), static_cast<uint8_t>((bg >> 8) & 255),
                    static_cast<uint8_t>(bg & 255)};
    for (int y = 0; y < out->Height(); ++y) std::fill_n(out->Row<TRGB>(y), out->Width(), fill);
    TIEBitmap* a = out->AlphaChannel();
    a->Fill(0);
    a->Full = false;
    const int n = fLayers.Count();
    for (int i = 0; i < n; ++i) {
        const TIELayer& l = *fLayers.Items(i);
        if (!l.Visible || l.IsMask) continue;
        const TIELayer* mask = (i + 1 < n && fLayers.Items(i + 1)->IsMask) ? fLayers.Items(i + 1) : nullptr;
        IECompositeLayer(*out, base.PosX, base.PosY, base.Width(), base.Height(), l, mask);
    }
    return out;
}

void TPictorView::LayersMergeAll(bool alpha) {
    std::unique_ptr<TIEBitmap> flat = Flatten(alpha);
    TIELayer& base = *fLayers.Items(0);
    base.SetBitmap(std::move(flat));
    base.ResetDisplaySize();
    base.Visible = true;
    base.Opacity = 1.0;
    base.Transparency = 255;
    base.Operation = ielNormal;
    base.IsMask = false;
    while (fLayers.Count() > 1) fLayers.Delete(fLayers.Count() - 1);
    const int old = fCurrent;
    fCurrent = 0;
    if (old != 0) DoLayerNotify(0, ielSelected);
    else ShownStateChanged();
}

int TPictorView::LayersCreateFromSelection() {
    TIELayer& cur = *CurrentLayer();
    const TIEBitmap* src = cur.Bitmap();
    if (!src || src->IsEmpty()) return -1;
    int x1 = 0, y1 = 0, x2 = src->Width() - 1, y2 = src->Height() - 1;
    TIEMask* mask = SelectionMask();
    const bool useMask = fSelected && !mask->IsEmpty();
    if (fSelected && !useMask) return -1; // a selection that covers nothing gives no layer
    if (useMask) {
        x1 = mask->fX1; y1 = mask->fY1; x2 = mask->fX2; y2 = mask->fY2;
    }
    auto bmp = std::make_unique<TIEBitmap>(*src, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    if (useMask) {
        TIEBitmap* a = bmp->AlphaChannel();
        for (int y = y1; y <= y2; ++y) {
            uint8_t* row = a->ScanLine(y - y1);
            for (int x = x1; x <= x2; ++x) {
                const int v = mask->GetPixel(x, y);
                const int m = mask->BitsPerPixel() == 1 && v ? 255 : v;
                row[x - x1] = static_cast<uint8_t>(row[x - x1] * m / 255);
            }
        }
        a->SyncFull();
    }
    // Placed over the pixels it came from (layer-0 space; a stretched layer maps through its scale).
    const int px = cur.PosX + static_cast<int>(int64_t(x1) * cur.Width() / src->Width());
    const int py = cur.PosY + static_cast<int>(int64_t(y1) * cur.Height() / src->Height());
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    const bool stretched = cur.Width() != src->Width() || cur.Height() != src->Height();
    const int index = fLayers.Add(new TIELayer(std::move(bmp)));
    TIELayer& nl = *fLayers.Items(index);
    nl.PosX = px;
    nl.PosY = py;
    if (stretched) {
        nl.SetWidth(static_cast<int>(int64_t(w) * cur.Width() / src->Width()));
        nl.SetHeight(static_cast<int>(int64_t(h) * cur.Height() / src->Height()));
    }
    SetCurrentNotify(index);
    return index;
}

int TPictorView::FindLayerByGUID(const rtl::TGUID& guid) const {
    for (int i = 0; i < fLayers.Count(); ++i)
        if (fLayers.Items(i)->GUID() == guid) return i;
    return -1;
}

bool TPictorView::IsEmpty() const {
    const TIEBitmap* b = IEBitmap();
    return !b || b->IsEmpty() || (b->Width() <= 1 && b->Height() <= 1);
}

bool TPictorView::IsEmpty2() const {
    const TIEBitmap* b = IEBitmap();
    return !b || b->Width() == 0 || b->Height() == 0;
}

TPictorView::TLayersMark TPictorView::MarkLayers() const {
    TLayersMark mark;
    for (int i = 0; i < fLayers.Count(); ++i) {
        const TIELayer& l = *fLayers.Items(i);
        auto settings = std::make_unique<TIELayer>(nullptr);
        settings->AssignSettings(l);
        mark.Layers.emplace_back(l.GUID(), std::move(settings));
    }
    mark.Current = CurrentLayer()->GUID();
    return mark;
}

void TPictorView::RestoreLayers(TLayersMark& mark, const std::function<void()>& beforeRemoving) {
    // The kept layers back on top first, so that every layer of the mark and every layer made
    // since is there for beforeRemoving (the command's undo steps, each into its own layer).
    for (auto& r : mark.Removed)
        if (r) fLayers.Add(r.release());
    mark.Removed.clear();
    if (beforeRemoving) beforeRemoving();
    std::vector<TIELayer*> order;
    for (const auto& [guid, settings] : mark.Layers) {
        const int i = FindLayerByGUID(guid);
        if (i < 0) continue;
        TIELayer* l = fLayers.Items(i);
        l->AssignSettings(*settings);
        order.push_back(l);
    }
    // The marked layers out (kept), what is left over freed, then the marked ones back in order.
    for (TIELayer* l : order) fLayers.Extract(fLayers.IndexOf(l));
    fLayers.Clear();
    for (TIELayer* l : order) fLayers.Add(l);
    if (fLayers.Count() == 0) fLayers.Add(new TIELayer());
    fCurrent = std::max(0, FindLayerByGUID(mark.Current));
    DoLayerNotify(fCurrent, ielSelected);
}

void TPictorView::LayersMove(int from, int to) {
    TIELayer* current = CurrentLayer();
    fLayers.Move(from, to);
    fCurrent = fLayers.IndexOf(current);
    ShownStateChanged();
}

void TPictorView::LayersReplace(std::vector<std::unique_ptr<TIELayer>> layers, int current) {
    fLayers.Clear();
    for (auto& l : layers)
        if (l) fLayers.Add(l.release());
    if (fLayers.Count() == 0) fLayers.Add(new TIELayer());
    fCurrent = std::clamp(current, 0, fLayers.Count() - 1);
    ShownStateChanged();
}

std::vector<std::unique_ptr<TIELayer>> TPictorView::TakeLayers(int* current) {
    if (current) *current = fCurrent;
    std::vector<std::unique_ptr<TIELayer>> out;
    out.reserve(static_cast<size_t>(fLayers.Count()));
    while (fLayers.Count() > 0) out.emplace_back(fLayers.Extract(0));
    fLayers.Add(new TIELayer());
    fCurrent = 0;
    Deselect();
    DoLayerNotify(0, ielSelected);
    return out;
}

void TPictorView::SetLayersCurrent(int index) {
    if (index < 0 || index >= fLayers.Count() || index == fCurrent) return;
    fCurrent = index;
    DoLayerNotify(fCurrent, ielSelected);
}

TIELayer* TPictorView::CurrentLayer() const { return fLayers.Items(fCurrent); }

TIEBitmap* TPictorView::IEBitmap() const { return CurrentLayer()->Bitmap(); }

bool TPictorView::IEBitmapValid() const { return IEBitmap() != nullptr; }

// Keeps the mask at the current layer's size and depth. A size change drops the selection
// (it no longer fits); a depth change alone keeps the selected pixels.
void TPictorView::FitMask() {
    const TIELayer* layer = CurrentLayer();
    const int w = layer->BitmapWidth(), h = layer->BitmapHeight();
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
    fMask = std::move(fitted); // a photo-sized mask: its block moves, no second copy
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
    ShownStateChanged();
    // The outline runs on pixel corners, around the selected pixels.
    fPolySel = {TPoint{x1, y1}, TPoint{x2 + 1, y1}, TPoint{x2 + 1, y2 + 1}, TPoint{x1, y2 + 1}};
}

void TPictorView::SelectPolygon(const std::vector<TPoint>& pts) {
    Deselect();
    FitMask();
    fSelected = true;
    fPolySel = pts;
    // Even-odd rule sampled at pixel centres: a pixel is in when its centre is.
    IEFillPolygon(fMask, pts, 255);
    ShownStateChanged();
}

void TPictorView::SelectMask(const TIEMask& mask) {
    ShownStateChanged(); // a later render: the order within the call does not matter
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
    const bool had = fSelected || !fPolySel.empty();
    fSelected = false;
    fPolySel.clear();
    fMask.Clear();
    if (had) ShownStateChanged();
}

void TPictorView::ShownStateChanged() {
    if (fRendering == 0) Invalidate();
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
